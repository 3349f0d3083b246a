/*
 * Checks the interpreter that recovers a table of 32-bit values from x86 code storing them on the
 * stack after `sub esp`. Hand-made byte strings pin its results and error texts. Longer programs
 * are assembled by nasm, interpreted, and compared both with the values put into the source and
 * with the instruction offsets ndisasm finds in the same binary, so those tests need both tools on
 * the machine. The last test goes through synthetic PE images, where the table is either run from
 * code in .text or read ready-made from .vtrdc.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vantrel/formats/stack_tables.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synth_pe.hpp"

namespace vantrel {
namespace {

using testkit::Bytes;

// Reduces an error to the detail text the cases compare. Another kind of error comes back with a
// "not Invalid: " prefix, so it matches no expected detail and the failure still shows its
// message. The check of `what` is an EXPECT because gtest's ASSERT macros need a function
// returning void.
std::string detail_of(const FormatError& e) {
    if (!e.is<FormatError::Invalid>()) return "not Invalid: " + e.message();
    EXPECT_STREQ(e.as<FormatError::Invalid>().what, "stack table code");
    return e.as<FormatError::Invalid>().detail;
}

TEST(StackTables, SmallCodeFixtures) {
    struct Case {
        const char* name;
        Bytes code;
        // Number of 32-bit slots in the table; a store is in range only if it hits one of them
        // exactly, so offset 2 is refused as well as offset 4 of a one-entry table.
        std::size_t entries;
        std::vector<std::uint32_t> values;
        const char* error;  // empty: expect `values`
    };
    // sub esp, 0x50; mov dword [esp+4], 7; mov dword [esp], 1. The last store uses the short form
    // with no displacement byte, which ends the run instead of filling slot 0.
    const Bytes mod0_second_store = {0x83, 0xEC, 0x50, 0xC7, 0x44, 0x24, 0x04, 0x07, 0x00,
                                     0x00, 0x00, 0xC7, 0x04, 0x24, 0x01, 0x00, 0x00, 0x00};
    // Offsets are judged from where esp stood after the prologue, not from the current esp. After
    // `sub esp, 0x10` and one push, [esp+0] lies 4 bytes below the table and is refused. The final
    // case pushes three times, 12 bytes whatever the operand size, so its store to [esp+0x0C]
    // lands on slot 0. That case also ends in a bare E8: the opcode alone stops the run, before
    // its missing operand could count as truncated.
    const Case cases[] = {
        {"[esp] without displacement stops; slot 0 unwritten", mod0_second_store, 2, {},
         "entry not written"},
        {"store at offset 4 of a one-entry table", mod0_second_store, 1, {},
         "store outside the table"},
        {"one immediate store, then ret",
         {0x83, 0xEC, 0x10, 0xC7, 0x44, 0x24, 0x00, 0x2A, 0x00, 0x00, 0x00, 0xC3}, 1, {42}, ""},
        {"a push moves the table away from esp",
         {0x83, 0xEC, 0x10, 0x50, 0xC7, 0x44, 0x24, 0x00, 0x2A, 0x00, 0x00, 0x00, 0xC3}, 1, {},
         "store outside the table"},
        {"xor clears a register that is then stored",
         {0x83, 0xEC, 0x08, 0x33, 0xC0, 0x89, 0x44, 0x24, 0x00, 0x89, 0x44, 0x24, 0x04, 0xC3}, 2,
         {0, 0}, ""},
        {"a register loaded from memory is unknown",
         {0x83, 0xEC, 0x08, 0x8B, 0x05, 0x00, 0x10, 0x40, 0x00, 0x89, 0x44, 0x24, 0x00, 0x89,
          0x44, 0x24, 0x04, 0xC3},
         2, {}, "unknown register"},
        {"the code ends without a stopping instruction",
         {0x83, 0xEC, 0x08, 0xB8, 0x05, 0x00, 0x00, 0x00, 0x89, 0x44, 0x24, 0x04}, 2, {},
         "truncated"},
        {"the prologue alone", {0x81, 0xEC, 0x00, 0x01, 0x00, 0x00}, 0, {}, "truncated"},
        {"a store two bytes into the table",
         {0x83, 0xEC, 0x08, 0xC7, 0x44, 0x24, 0x02, 0x01, 0x00, 0x00, 0x00, 0xC3}, 2, {},
         "store outside the table"},
        {"a negative displacement",
         {0x83, 0xEC, 0x08, 0xC7, 0x44, 0x24, 0xFC, 0x01, 0x00, 0x00, 0x00, 0xC3}, 2, {},
         "store outside the table"},
        {"a frame set-up instead of sub esp", {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x08}, 1, {},
         "no sub esp prologue"},
        {"a single byte", {0x83}, 1, {}, "no sub esp prologue"},
        {"sub from another register", {0x83, 0xE8, 0x08, 0xC3}, 0, {}, "no sub esp prologue"},
        {"mov r32, imm32 cut short", {0x83, 0xEC, 0x08, 0xB9, 0x01, 0x02}, 1, {}, "truncated"},
        {"0F as the last byte", {0x83, 0xEC, 0x08, 0x0F}, 1, {}, "truncated"},
        {"xor without its ModRM", {0x83, 0xEC, 0x08, 0x33}, 1, {}, "truncated"},
        {"store without its SIB", {0x83, 0xEC, 0x08, 0xC7, 0x44}, 1, {}, "truncated"},
        {"store without its displacement", {0x83, 0xEC, 0x08, 0xC7, 0x84, 0x24, 0x00, 0x00}, 1,
         {}, "truncated"},
        {"store without its whole immediate",
         {0x83, 0xEC, 0x08, 0xC7, 0x44, 0x24, 0x00, 0x01, 0x00, 0x00}, 1, {}, "truncated"},
        {"xor of two known registers, stored through a 32-bit displacement",
         {0x83, 0xEC, 0x08, 0xB8, 0x0F, 0x00, 0x00, 0x00, 0xB9, 0xF0, 0x00, 0x00, 0x00,  //
          0x33, 0xC1,                                                                      //
          0x89, 0x84, 0x24, 0x04, 0x00, 0x00, 0x00, 0xC7, 0x44, 0x24, 0x00, 0x09, 0x00,
          0x00, 0x00, 0xCC},
         2, {9, 0xFF}, ""},
        {"xor with an unknown register leaves it unknown",
         {0x83, 0xEC, 0x08, 0x8B, 0x0D, 0x00, 0x10, 0x40, 0x00, 0xB8, 0x0F, 0x00, 0x00, 0x00,
          0x33, 0xC1, 0x89, 0x44, 0x24, 0x00, 0xC3},
         1, {}, "unknown register"},
        {"C7 with a non-zero reg field stops",
         {0x83, 0xEC, 0x08, 0xC7, 0x4C, 0x24, 0x00, 0x01, 0x00, 0x00, 0x00}, 1, {},
         "entry not written"},
        {"a store through another base register stops",
         {0x83, 0xEC, 0x08, 0xC7, 0x45, 0x00, 0x01, 0x00, 0x00, 0x00}, 1, {},
         "entry not written"},
        {"a load with a register base stops the run",
         {0x83, 0xEC, 0x04, 0xC7, 0x44, 0x24, 0x00, 0x05, 0x00, 0x00, 0x00, 0x8B, 0x01, 0x00},
         1, {5}, ""},
        {"movsx through [index*scale + disp32], then pushes of every size",
         {0x83, 0xEC, 0x04, 0x0F, 0xBF, 0x14, 0x85, 0x00, 0x10, 0x40, 0x00, 0x52, 0x68, 0x01,
          0x00, 0x00, 0x00, 0x6A, 0x01, 0xC7, 0x44, 0x24, 0x0C, 0x05, 0x00, 0x00, 0x00, 0xE8},
         1, {5}, ""},
    };
    for (const auto& c : cases) {
        auto got = run_stack_table_code(c.code, c.entries);
        if (*c.error) {
            // An ASSERT, because error() may only be called on a result that holds no value.
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(detail_of(got.error()), c.error) << c.name;
        } else {
            ASSERT_TRUE(got) << c.name << ": " << got.error().message();
            EXPECT_EQ(*got, c.values) << c.name;
        }
    }
}

// Full-size tables assembled by nasm, with every instruction boundary checked against
// ndisasm.
class AssembledTable {
public:
    explicit AssembledTable(std::string source) : source_(std::move(source)) {}

    // Leaves table.asm and table.bin in `dir` and returns the binary. disassembled_offsets reads
    // table.bin from the same directory, so it has to be called after this one and with the same
    // `dir`; a second assemble there replaces the binary.
    Bytes assemble(const testkit::TempDir& dir) const {
        const auto asm_path = dir / "table.asm";
        const auto bin_path = dir / "table.bin";
        testkit::write_file(asm_path, testkit::ascii(source_));
        // Starts as a failure, so the check below passes only if run_command stores 0.
        int status = -1;
        // With 2>&1 the diagnostics of nasm end up in `out`, and a failed check prints them.
        const std::string out = testkit::run_command(
            "nasm -f bin -o '" + bin_path.string() + "' '" + asm_path.string() + "' 2>&1",
            &status);
        EXPECT_EQ(status, 0) << out;
        return testkit::read_file(bin_path);
    }

    // The offset of every instruction that ndisasm finds.
    static std::vector<std::size_t> disassembled_offsets(const testkit::TempDir& dir) {
        int status = -1;
        const std::string out = testkit::run_command(
            "ndisasm -b32 '" + (dir / "table.bin").string() + "'", &status);
        EXPECT_EQ(status, 0);
        std::vector<std::size_t> offsets;
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            // Continuation lines of long instructions start with blanks.
            if (line.size() < 8 || line[0] == ' ') continue;
            // ndisasm begins each instruction with its offset as eight hex digits, so "0000000B"
            // becomes 11.
            offsets.push_back(std::stoul(line.substr(0, 8), nullptr, 16));
        }
        return offsets;
    }

private:
    std::string source_;
};

// Compares instruction starts one by one. With a 3-byte prologue and 8-byte stores, ndisasm gives
// 0, 3, 11, 19 and the interpreter 3, 11, 19, so entry i pairs with entry i + 1. The first
// difference means that the instruction before it was given a wrong length. The size check comes
// first because the loop indexes up to interpreted.size().
void expect_lengths_agree(const std::vector<std::size_t>& interpreted,
                          const std::vector<std::size_t>& disassembled,
                          std::size_t prologue_len) {
    // ndisasm starts with the prologue; the interpreter lists what follows it, up to and
    // including the instruction it stopped on.
    ASSERT_GE(disassembled.size(), interpreted.size() + 1);
    EXPECT_EQ(disassembled[0], 0u);
    EXPECT_EQ(disassembled[1], prologue_len);
    for (std::size_t i = 0; i < interpreted.size(); ++i)
        ASSERT_EQ(interpreted[i], disassembled[i + 1]) << "instruction " << i;
}

TEST(StackTables, TwentyEntryTableInItsCodeLength) {
    const StackTableSite site = stage_intro_stack_table;
    std::string src = "bits 32\nsub esp, byte 0x50\n";
    std::vector<std::uint32_t> want;
    for (std::uint32_t i = 0; i < site.entries; ++i) {
        // The varying part is at most 0x30 + 250, below 0x1000, so the bits above it hold the slot
        // number and a value in the wrong slot shows up. For i = 1, 7919 % 251 is 138 and v is
        // 0x10BA.
        const std::uint32_t v = 0x1000u * i + 0x30u + (i * 7919u) % 251u;
        want.push_back(v);
        // nasm drops a zero displacement unless told to keep a byte; [esp] alone would stop
        // the interpreter.
        src += fmt::format("mov dword [byte esp+{}], {:#x}\n", 4 * i, v);
    }
    src += "ret\n";
    const testkit::TempDir dir;
    Bytes code = AssembledTable(src).assemble(dir);
    // Checked before the resize, which would otherwise cut the code short. Each store takes 8
    // bytes (opcode, ModRM, SIB, disp8, imm32), so twenty of them with the 3-byte prologue and the
    // ret come to 164.
    ASSERT_LE(code.size(), site.code_len);
    code.resize(site.code_len, 0xCC);  // what follows the function

    std::vector<std::size_t> offsets;
    auto got = run_stack_table_code(code, site.entries, offsets);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, want);
    // One offset for each store and one for the ret that ends the run.
    EXPECT_EQ(offsets.size(), site.entries + 1);
    expect_lengths_agree(offsets, AssembledTable::disassembled_offsets(dir), 3);
}

TEST(StackTables, FullSizeTableWithEveryInstructionForm) {
    const StackTableSite site = cab_hud_stack_table;
    std::string src = "bits 32\nsub esp, 0x580\n";
    std::vector<std::uint32_t> want(site.entries);
    // Bytes pushed so far. Each push moves esp down by 4, so the same slot is 4 bytes further from
    // esp afterwards.
    unsigned depth = 0;
    // Captures `depth` by reference and so gives the address valid at the current point of the
    // source; call it in the order the instructions are emitted. The explicit size makes both
    // encodings appear: a signed byte reaches 127, so without pushes entry 31 (124) gets disp8 and
    // entry 32 (128) gets disp32.
    auto addr = [&](std::size_t entry) {
        const std::size_t disp = 4 * entry + depth;
        return disp < 128 ? fmt::format("[byte esp+{}]", disp) : fmt::format("[dword esp+{}]", disp);
    };
    for (std::size_t i = 0; i < site.entries; ++i) {
        // Never zero, so a stored value cannot be mistaken for the cleared register of case 5. For
        // i = 100 it is 0x20000 + 301 = 0x2012D.
        const auto v = static_cast<std::uint32_t>(0x00010000u * (i % 7) + 3u * i + 1u);
        // Case 7 loads ecx with an immediate before using it again, so the unknown value never
        // reaches a store. `nosplit` keeps edx*2 a scaled index; nasm may otherwise encode it as
        // edx+edx, whose base register would stop the run.
        if (i == 100 || i == 300) {
            // Loads whose values stay unknown, into registers that are not stored.
            src += "mov ecx, [0x463c18]\nmov edi, [nosplit ecx*4+0x463c18]\n"
                   "movsx ebp, word [0x46a000]\nmovsx eax, word [nosplit edx*2+0x46a000]\n";
        }
        switch (i % 12) {
        case 3:
            // A register store of an immediate loaded just before.
            src += fmt::format("mov edx, {:#x}\nmov {}, edx\n", v, addr(i));
            want[i] = v;
            break;
        case 5:
            // xor r32, r/m32 (opcode 33; nasm itself picks the 31 form).
            src += "db 0x33, 0xF6\n";  // xor esi, esi
            src += fmt::format("mov {}, esi\n", addr(i));
            // Nothing in this source loads esi, so the zero must come from recognising a register
            // xored with itself, not from a known value.
            want[i] = 0;
            break;
        case 7:
            // For i = 7, v is 0x16 and the stored result 0xFF00FF16.
            src += fmt::format("mov ebx, {:#x}\nmov ecx, 0xFF00FF00\ndb 0x33, 0xD9\n", v);  // xor ebx, ecx
            src += fmt::format("mov {}, ebx\n", addr(i));
            want[i] = v ^ 0xFF00FF00u;
            break;
        default:
            src += fmt::format("mov dword {}, {:#x}\n", addr(i), v);
            want[i] = v;
        }
        // The three pushes use different encodings of 1, 5 and 2 bytes, and all move esp by 4.
        // They come after the store of their own entry: entry 40 is still addressed with depth 0,
        // entry 41 with depth 4.
        if (i == 40) src += "push ebx\n", depth += 4;
        if (i == 150) src += "push dword 0x12345678\n", depth += 4;
        if (i == 260) src += "push byte 1\n", depth += 4;
    }
    // Once all three pushes are done, esp+12 is the start of the table again. The lea ends the
    // run, so the call after it is never interpreted.
    src += "lea ecx, [esp+12]\ncall $+5\n";
    const testkit::TempDir dir;
    Bytes code = AssembledTable(src).assemble(dir);
    ASSERT_LE(code.size(), site.code_len);
    code.resize(site.code_len, 0xCC);

    std::vector<std::size_t> offsets;
    auto got = run_stack_table_code(code, site.entries, offsets);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, want);
    // 0x580 does not fit a signed byte, so this prologue is the 6-byte form with a 32-bit
    // immediate.
    expect_lengths_agree(offsets, AssembledTable::disassembled_offsets(dir), 6);
    // The run stopped on the lea.
    EXPECT_EQ(code[offsets.back()], 0x8D);
}

// Gives success a text too, so an unexpected success fails the comparison instead of reaching
// error().
std::string message_of(const std::expected<std::vector<std::uint32_t>, FormatError>& got) {
    return got ? "succeeded" : got.error().message();
}

TEST(StackTables, ImagesOfBothReleases) {
    using testkit::ByteWriter;
    // PC layout: the function's code at its address in .text.
    ByteWriter text;
    // Zeros up to the function put its first byte at its own address: 0x408f40 - 0x401000 = 0x7F40
    // bytes.
    text.zeros(stage_intro_stack_table.va - 0x401000);
    // Slot 1 is written before slot 0, so the expected {1, 2} proves that values are ordered by
    // slot, not by store.
    text.bytes({0x83, 0xEC, 0x08, 0xC7, 0x44, 0x24, 0x04, 0x02, 0x00, 0x00, 0x00, 0xC7, 0x44,
                0x24, 0x00, 0x01, 0x00, 0x00, 0x00, 0xC3});
    // The 20 bytes of code and these 200 make the 165 bytes asked for below available in the file;
    // a length of 0x10000 still runs past them.
    text.zeros(200);
    const Bytes pc = testkit::SynthPe().section(".text", 0x401000, text.take()).bytes();
    auto pc_image = PeImage::parse(pc);
    ASSERT_TRUE(pc_image) << pc_image.error().message();
    auto two = stack_table(*pc_image, stage_intro_stack_table.va, 165, 2);
    ASSERT_TRUE(two) << two.error().message();
    EXPECT_EQ(*two, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(message_of(stack_table(*pc_image, stage_intro_stack_table.va, 165, 3)),
              "stack table code: entry not written");
    EXPECT_EQ(message_of(stack_table(*pc_image, stage_intro_stack_table)),
              "stack table code: entry not written");
    // Address errors come back as the image gives them.
    EXPECT_EQ(message_of(stack_table(*pc_image, 0x500000, 165, 2)),
              "PE: VA 0x500000 not in any section");
    EXPECT_EQ(message_of(stack_table(*pc_image, stage_intro_stack_table.va, 0x10000, 2)),
              "PE: VA 0x408f40+0x10000 not backed by file data in .text");

    // Dreamcast layout: the finished entries at the function's address in .vtrdc, whatever
    // code the image holds elsewhere and whatever code length is asked for.
    ByteWriter values;
    values.zeros(stage_intro_stack_table.va - 0x408000);
    for (std::uint32_t i = 0; i < 20; ++i) values.u32(0xA0000000u + i);
    const Bytes dc = testkit::SynthPe()
                         .section(".text", 0x401000, Bytes(0x100, 0xCC))
                         .section(".vtrdc", 0x408000, values.take())
                         .bytes();
    auto dc_image = PeImage::parse(dc);
    ASSERT_TRUE(dc_image) << dc_image.error().message();
    // The lengths 0 and 2^30 would fail if this layout used them to fetch code, as 0x10000 does in
    // the PC image.
    for (std::size_t code_len : {std::size_t{0}, std::size_t{165}, std::size_t{1} << 30}) {
        auto got = stack_table(*dc_image, stage_intro_stack_table.va, code_len, 20);
        ASSERT_TRUE(got) << got.error().message();
        ASSERT_EQ(got->size(), 20u);
        EXPECT_EQ((*got)[0], 0xA0000000u);
        EXPECT_EQ((*got)[19], 0xA0000013u);
    }
    // The section's file data ends at 0x409000.
    EXPECT_EQ(message_of(stack_table(*dc_image, stage_intro_stack_table.va, 165, 49)),
              "PE: VA 0x408f40+0xc4 not backed by file data in .vtrdc");
}

}  // namespace
}  // namespace vantrel
