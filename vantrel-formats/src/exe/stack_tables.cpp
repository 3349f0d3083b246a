/*
 * Recovers a table of 32-bit constants that a piece of x86 code builds on its stack, by
 * interpreting that code instead of executing it. The Interpreter checks the prologue, then
 * handles one instruction at a time in a straight line, following register constants and storing
 * them into table slots by their stack offset. The first instruction it does not handle ends the
 * run, and the result is returned only if every slot has been written by then. For a Dreamcast
 * image nothing is interpreted and the entries are read directly from the address.
 */
#include "vantrel/formats/stack_tables.hpp"

#include <array>
#include <limits>
#include <optional>

namespace vantrel {

namespace {

constexpr const char* kStackTablesWhat = "stack table code";

FormatError code_error(const char* detail) { return FormatError::invalid(kStackTablesWhat, detail); }

// A 32-bit value that counts only while `known` is true. Registers and table entries both use it,
// so a value left over in an unknown slot must not be read as a result.
struct Slot {
    bool known = false;
    std::uint32_t value = 0;
};

// The interpreter's state. Registers are indexed in x86 encoding order (eax, ecx, edx, ebx,
// esp, ebp, esi, edi).
class Interpreter {
public:
    // The code bytes are held as a span, not copied, so they must outlive the interpreter.
    // `offsets` may be null, which turns the recording off.
    Interpreter(std::span<const std::uint8_t> code, std::size_t entries,
                std::vector<std::size_t>* offsets)
        : code_(code), table_(entries), offsets_(offsets) {}

    std::expected<std::vector<std::uint32_t>, FormatError> run() {
        // 81 EC is sub esp with a 4-byte immediate, 6 bytes in all, and 83 EC has a 1-byte
        // immediate, 3 bytes in all. If the code ends inside the prologue, the loop below is not
        // entered and the result is the truncated error.
        if (code_.size() < 2 || (code_[0] != 0x81 && code_[0] != 0x83) || code_[1] != 0xEC)
            return std::unexpected(code_error("no sub esp prologue"));
        // The amount subtracted does not matter: the table starts at the stack pointer as it
        // is right after the prologue.
        pos_ = code_[0] == 0x81 ? 6 : 3;
        // A step that returns true has moved pos_ forward, so the loop ends. Running off the end
        // is an error even with a full table: success needs an instruction that stops the run.
        while (pos_ < code_.size()) {
            // Recorded before the step, so the list also holds the offset of the instruction that
            // stopped the run or failed.
            if (offsets_) offsets_->push_back(pos_);
            auto step = this->step();
            if (!step) return std::unexpected(std::move(step.error()));
            if (!*step) return finish();
        }
        return std::unexpected(code_error("truncated"));
    }

private:
    // Compares by subtraction, after checking `at`, so that neither `at + n` nor the difference
    // can wrap.
    bool has(std::size_t at, std::size_t n) const {
        return at <= code_.size() && code_.size() - at >= n;
    }
    // Does no bounds check: call has(at, 4) first.
    std::uint32_t u32(std::size_t at) const { return load_le32(code_.data() + at); }

    // One instruction at pos_: true to go on, false to stop the run.
    std::expected<bool, FormatError> step() {
        const std::uint8_t op = code_[pos_];
        // Push forms differ only in length: 1 byte for a register, 5 for an imm32, 2 for an imm8.
        // The value pushed is not tracked, only the move of the stack pointer.
        if (op >= 0x50 && op <= 0x57) return push(1);
        if (op == 0x68) return push(5);
        if (op == 0x6A) return push(2);
        if (op >= 0xB8 && op <= 0xBF) {
            if (!has(pos_ + 1, 4)) return std::unexpected(code_error("truncated"));
            // mov reg, imm32 carries the register number in the opcode: BA is 0xBA - 0xB8 = 2,
            // edx.
            regs_[op - 0xB8] = {true, u32(pos_ + 1)};
            pos_ += 5;
            return true;
        }
        switch (op) {
        case 0x33: return xor_reg();
        case 0x8B: return load(pos_ + 1);
        case 0x0F:
            if (!has(pos_ + 1, 1)) return std::unexpected(code_error("truncated"));
            // 0F BF is a sign-extending 16-bit load. Its ModRM byte comes one byte later than that
            // of 8B, hence pos_ + 2.
            if (code_[pos_ + 1] != 0xBF) return false;
            return load(pos_ + 2);
        case 0x89:
        case 0xC7: return store(op);
        default: return false;
        }
    }

    // Does not check that the operand is there: a push cut short takes pos_ past the end, and
    // run() then reports the code as truncated.
    bool push(std::size_t len) {
        depth_ += 4;
        pos_ += len;
        return true;
    }

    std::expected<bool, FormatError> xor_reg() {
        if (!has(pos_ + 1, 1)) return std::unexpected(code_error("truncated"));
        const std::uint8_t modrm = code_[pos_ + 1];
        // Below 0xC0 the ModRM byte names a memory operand, which is not followed here, so the run
        // stops.
        if (modrm < 0xC0) return false;
        const unsigned reg = (modrm >> 3) & 7;
        const unsigned rm = modrm & 7;
        // A register xored with itself is zero whatever it held, so an unknown register becomes
        // known. With two different registers the result is known only if both were.
        if (reg == rm) {
            regs_[reg] = {true, 0};
        } else {
            regs_[reg] = {regs_[reg].known && regs_[rm].known, regs_[reg].value ^ regs_[rm].value};
        }
        pos_ += 2;
        return true;
    }

    // A load from memory whose value cannot be known: only the destination register changes.
    bool load(std::size_t modrm_at) {
        if (modrm_at >= code_.size()) return false;
        const std::uint8_t modrm = code_[modrm_at];
        // Only mod 0 forms with a bare 32-bit displacement are taken: rm 5, or an SIB byte whose
        // base field is 5, which in mod 0 means disp32 with no base register. Other forms stop the
        // run.
        if ((modrm >> 6) != 0) return false;
        const unsigned reg = (modrm >> 3) & 7;
        const unsigned rm = modrm & 7;
        std::size_t len = 0;
        if (rm == 5) {
            len = 5;  // ModRM, disp32
        } else if (rm == 4) {
            if (modrm_at + 1 >= code_.size()) return false;
            if ((code_[modrm_at + 1] & 7) != 5) return false;
            len = 6;  // ModRM, SIB, disp32
        } else {
            return false;
        }
        // Forgets the old constant. Were it kept, a later store of this register would put a stale
        // value in the table without an error.
        regs_[reg] = {};
        pos_ = modrm_at + len;
        return true;
    }

    // Handles mov [esp + disp], reg (89) and mov [esp + disp], imm32 (C7). An addressing form it
    // does not take stops the run, while a store that is understood but has an unknown value or a
    // bad offset fails it.
    std::expected<bool, FormatError> store(std::uint8_t op) {
        const std::size_t modrm_at = pos_ + 1;
        if (!has(modrm_at, 1)) return std::unexpected(code_error("truncated"));
        const std::uint8_t modrm = code_[modrm_at];
        if ((modrm & 7) != 4) return false;
        if (!has(modrm_at + 1, 1)) return std::unexpected(code_error("truncated"));
        if (code_[modrm_at + 1] != 0x24) return false;  // SIB of [esp + disp]
        const unsigned mod = modrm >> 6;
        const std::size_t disp_at = modrm_at + 2;
        std::int64_t disp = 0;
        std::size_t len = 0;
        if (mod == 1) {
            if (!has(disp_at, 1)) return std::unexpected(code_error("truncated"));
            // The displacement is signed, so it is widened through int8_t: the byte FC means -4,
            // not 252.
            disp = static_cast<std::int8_t>(code_[disp_at]);
            // Opcode, ModRM, SIB and disp8 make 4 bytes; with a disp32 it is 7. For C7 this is
            // also where the immediate begins.
            len = 4;
        } else if (mod == 2) {
            if (!has(disp_at, 4)) return std::unexpected(code_error("truncated"));
            disp = static_cast<std::int32_t>(u32(disp_at));
            len = 7;
        } else {
            return false;  // [esp] without displacement, or a register operand
        }
        const unsigned reg = (modrm >> 3) & 7;
        std::uint32_t value = 0;
        if (op == 0x89) {
            if (!regs_[reg].known) return std::unexpected(code_error("unknown register"));
            value = regs_[reg].value;
        } else {
            // C7 is a mov only when the reg field is 0.
            if (reg != 0) return false;
            if (!has(pos_ + len, 4)) return std::unexpected(code_error("truncated"));
            value = u32(pos_ + len);
            len += 4;
        }
        // Pushes since the prologue moved the stack pointer below the table.
        const std::int64_t off = disp - depth_;
        // With two pushes depth_ is 8, so a store to [esp + 0x10] has off 8 and fills entry 2. The
        // negative case is tested first because the cast to unsigned would turn it into a huge
        // index.
        if (off < 0 || off % 4 != 0 || static_cast<std::uint64_t>(off / 4) >= table_.size())
            return std::unexpected(code_error("store outside the table"));
        // A second store to the same entry replaces the first, as it would in memory.
        table_[static_cast<std::size_t>(off / 4)] = {true, value};
        pos_ += len;
        return true;
    }

    std::expected<std::vector<std::uint32_t>, FormatError> finish() const {
        std::vector<std::uint32_t> out;
        out.reserve(table_.size());
        for (const Slot& s : table_) {
            // A gap means the run stopped before the table was complete, so no partial table is
            // returned.
            if (!s.known) return std::unexpected(code_error("entry not written"));
            out.push_back(s.value);
        }
        return out;
    }

    std::span<const std::uint8_t> code_;
    std::vector<Slot> table_;  // `known` marks a written entry
    std::array<Slot, 8> regs_{};
    // Bytes pushed since the prologue. It only grows, as no handled instruction raises the stack
    // pointer.
    std::int64_t depth_ = 0;
    std::size_t pos_ = 0;
    std::vector<std::size_t>* offsets_;
};

}  // namespace

std::expected<std::vector<std::uint32_t>, FormatError> run_stack_table_code(
    std::span<const std::uint8_t> code, std::size_t entries) {
    return Interpreter(code, entries, nullptr).run();
}

std::expected<std::vector<std::uint32_t>, FormatError> run_stack_table_code(
    std::span<const std::uint8_t> code, std::size_t entries,
    std::vector<std::size_t>& instruction_offsets) {
    // Offsets from an earlier call are dropped. If the run fails, the list keeps those reached up
    // to the failure.
    instruction_offsets.clear();
    return Interpreter(code, entries, &instruction_offsets).run();
}

std::expected<std::vector<std::uint32_t>, FormatError> stack_table(const PeImage& image,
                                                                   std::uint32_t va,
                                                                   std::size_t code_len,
                                                                   std::size_t entries) {
    // code_len plays no part on this path. The byte length is capped rather than multiplied
    // blindly: with a 32-bit size_t, 2^30 entries would wrap to a length of 0 and the loop would
    // read past the bytes looked up.
    if (image.is_dreamcast()) {
        // The conversion stored the finished entries at the function's address.
        const std::size_t len = entries <= std::numeric_limits<std::size_t>::max() / 4
                                    ? entries * 4
                                    : std::numeric_limits<std::size_t>::max();
        auto bytes = image.bytes_at_va(va, len);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        std::vector<std::uint32_t> out;
        out.reserve(entries);
        for (std::size_t i = 0; i < entries; ++i) out.push_back(load_le32(bytes->data() + 4 * i));
        return out;
    }
    auto code = image.bytes_at_va(va, code_len);
    if (!code) return std::unexpected(std::move(code.error()));
    return run_stack_table_code(*code, entries);
}

std::expected<std::vector<std::uint32_t>, FormatError> stack_table(const PeImage& image,
                                                                   const StackTableSite& site) {
    return stack_table(image, site.va, site.code_len, site.entries);
}

}  // namespace vantrel
