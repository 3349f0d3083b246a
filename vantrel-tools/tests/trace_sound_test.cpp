// trace-sound end to end over engine-written traces of the drivable synthetic stage: the
// voice columns come from a small voice model fed with the system's own commands (a Play
// takes the first free voice of its group until a Release or a StopAll), so the traces prove
// the command's logic and texts, not fidelity to the source game. Also the stage sound
// capture itself.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "drive_trace_writer.hpp"
#include "main/tools_main.hpp"
#include "sound_fixtures.hpp"
#include "test_env.hpp"
#include "trace/demo_replay.hpp"
#include "trace/drive/drive_replay.hpp"
#include "trace/drive/replay_engine.hpp"
#include "trace/sound/sound_capture.hpp"
#include "trace/sound/sound_compare.hpp"
#include "trace/sound/sound_log.hpp"
#include "vantrel/audio/stage_sound.hpp"
#include "vantrel/play/sound/sound.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/synth_sound_tables.hpp"

namespace vantrel::tools {
namespace {

using test::SoundCommand;
using test::SoundCommandKind;

// Sequence 3 plays 0x30, then 0x31 one sub-step later.
testkit::SynthSoundTables sound_tables() {
    // Only sequence 3 is replaced; the other entries keep what distinct() gives them. Both steps
    // carry 0 as their second number, yet they sound on consecutive ticks, which
    // ASequenceStepCountsOnTheNextTickedRow relies on when it plays 0x1003.
    testkit::SynthSoundTables t = testkit::SynthSoundTables::distinct();
    t.sequences[3] = {{0x30, 0}, {0x31, 0}};
    return t;
}

// One index across the three arrays is one voice, and an id of 0 marks it free. Voices 0..7 serve
// codes below 0x197 and voices 8..9 the rest, so a code can only land in its own group.
struct VoiceModel {
    std::array<std::uint16_t, 10> id{};
    std::array<std::int16_t, 10> pitch{};
    std::array<std::int16_t, 10> volume{};

    void apply(const SoundCommand& c) {
        // The half-open range [first, end) is the group of the code: 0x30 searches voices 0..7,
        // 0x197 searches 8..9. Only Play uses it; the other commands look at all ten voices.
        const std::size_t first = c.id() < 0x197 ? 0 : 8;
        const std::size_t end = c.id() < 0x197 ? 8 : 10;
        switch (static_cast<SoundCommandKind>(c.kind_byte())) {
        case SoundCommandKind::Play: {
            std::optional<std::size_t> at;
            // A voice that already holds the code wins over a free one, so a replayed code
            // restarts in place and does not take a second voice. With voice 0 released and 0x31
            // on voice 1, another Play of 0x31 stays on voice 1.
            for (std::size_t k = first; k < end && !at; ++k)
                if (id[k] == c.id()) at = k;
            for (std::size_t k = first; k < end && !at; ++k)
                if (id[k] == 0) at = k;
            // When the group is full and none of its voices holds the code, the Play is dropped;
            // no sounding voice is displaced.
            if (at) {
                id[*at] = c.id();
                // A restart resets pitch and volume too, so values set for the earlier play of the
                // same code do not carry over.
                pitch[*at] = 0;
                volume[*at] = 127;
            }
            break;
        }
        case SoundCommandKind::Release:
            // Clearing the id is what frees the voice; pitch and volume go to 0 with it, so a
            // released voice reads the same as one never used.
            for (std::size_t k = 0; k < 10; ++k)
                if (id[k] == c.id()) id[k] = pitch[k] = volume[k] = 0;
            break;
        case SoundCommandKind::StopAll: *this = VoiceModel{}; break;
        case SoundCommandKind::SetPitch:
        case SoundCommandKind::SetVolume:
            // Kind byte 3 writes the pitch, the other kind sharing this case writes the volume.
            // The check for id 0 matters because free voices hold 0 and would otherwise all match.
            // The value is stored as signed 16 bits, so 0xffff becomes -1.
            for (std::size_t k = 0; k < 10; ++k)
                if (id[k] == c.id() && c.id() != 0)
                    (c.kind_byte() == 3 ? pitch[k] : volume[k]) = static_cast<std::int16_t>(c.value);
            break;
        default: break;
        }
    }
};

// The trace with voice0..9, vpitch0..9 and vvol0..9 as the model holds them after each row's
// commands; a row without commands keeps the voices of the row before.
testkit::OracleCsv with_voices(const testkit::OracleCsv& csv, const std::vector<trace::RowCommands>& rows) {
    std::vector<std::string> columns = csv.columns();
    // Only missing columns are appended, so a trace that already has voice columns, as the one
    // from logged_drive does, keeps its column order and has those cells overwritten below.
    for (const auto& c : test::voice_columns(true))
        if (std::find(columns.begin(), columns.end(), c) == columns.end()) columns.push_back(c);
    testkit::OracleCsv out(columns);
    // The command list need not cover every row, hence the lookup by row number. The map holds
    // pointers into the caller's list, which must stay alive and unchanged during the loop; if a
    // row is listed twice, the later entry wins.
    std::map<std::uint64_t, const trace::RowCommands*> by_row;
    for (const auto& r : rows) by_row[r.row] = &r;
    // The model lives outside the row loop, which is what carries a sounding voice from one row to
    // the next.
    VoiceModel model;
    for (std::size_t r = 0; r < csv.rows(); ++r) {
        out.add_row();
        // Cells are copied as text, so the trace's own values reach the output without a round
        // trip through a number format.
        for (const auto& c : csv.columns()) out.set_text(r, c, csv.cell(r, c));
        // All commands of a row are applied before the voices are sampled. A code that is played
        // and released within one row therefore never shows in the columns.
        if (const auto it = by_row.find(r); it != by_row.end())
            for (const SoundCommand& c : it->second->commands) model.apply(c);
        for (int k = 0; k < 10; ++k) {
            out.set(r, fmt::format("voice{}", k), std::int64_t{model.id[k]});
            out.set(r, fmt::format("vpitch{}", k), std::int64_t{model.pitch[k]});
            out.set(r, fmt::format("vvol{}", k), std::int64_t{model.volume[k]});
        }
    }
    return out;
}

// What one run of the command returned and printed. The two streams are kept apart because the
// tests expect the report on one and the final error line on the other.
struct TraceSoundOutcome {
    int status = 0;
    std::string out;
    std::string err;
};

// The fixture behind each test: a synthetic game on disk, its parsed image, a replay engine and
// the sound hook. Setup failures throw, since gtest's fatal assertions return from a void function
// and cannot be used in a constructor or in helpers that return a value.
struct SoundRoot {
    testkit::TempDir dir;
    test::DrivableGame game{[](testkit::SynthExe& e) { testkit::write_sound_tables(e, sound_tables()); }};
    // Has to stay below game: members are initialised in declaration order, and the constructor
    // parses this image out of game.exe.
    PeImage image;
    trace::ReplayEngine engine;
    trace::SoundHook hook;

    SoundRoot() : image(*PeImage::parse(game.exe)) {
        // The files have to be on disk before any replay, because data() hands out the DATA folder
        // below this directory.
        game.game.write_to(dir / "install/Program_Executable_Files");
        auto built = trace::build_replay_engine(image);
        if (!built) throw std::runtime_error(built.error().long_form());
        engine = std::move(*built);
        auto tables = audio::SoundTables::load(image);
        if (!tables) throw std::runtime_error("synthetic sound tables do not load");
        // Copies of the hook share this one table set, and the pointer to const keeps a capture
        // from changing it for the next.
        hook.tables = std::make_shared<const audio::SoundTables>(std::move(*tables));
        // The record is that of stage 0, so the drives and demos captured through this hook have
        // to run on that stage.
        auto record = audio::StageSound::load_stage(image, 0);
        if (!record) throw std::runtime_error("stage 0's sound record: " + record.error().message());
        hook.record = std::move(*record);
    }
    std::filesystem::path data() const { return dir / "install/Program_Executable_Files/DATA"; }

    // Replays the trace with an observer attached and returns the commands the sound system
    // issued, by row. Only a replay that cannot run throws here; the report's own findings are not
    // looked at, so a caller that needs a matching drive has to check that separately.
    std::vector<trace::RowCommands> capture_drive(const testkit::OracleCsv& csv) const {
        trace::CaptureObserver capture(hook, false);
        std::ostringstream quiet;
        auto report = trace::run_drive_replay(test::parsed_trace(csv), engine, data(), false, &capture, quiet);
        if (!report) throw std::runtime_error(report.error().long_form());
        return capture.take_rows();
    }

    // The demo counterpart of capture_drive: it first finds the demo's rows, then replays just
    // that window with the demo data from the image. The observer's second argument is true here
    // and false for a drive.
    std::vector<trace::RowCommands> capture_demo(const testkit::OracleCsv& csv) const {
        const trace::OracleTrace t = test::parsed_trace(csv);
        auto windows = trace::find_demo_windows(t);
        auto demo = engine::DemoDrive::load(image);
        // Exactly one window is required, because only the front one is replayed. A trace with two
        // demos throws, which is why DemoReportsWaitForEveryReplay does not use this helper.
        if (!windows || windows->size() != 1 || !demo) throw std::runtime_error("not one demo window");
        trace::CaptureObserver capture(hook, true);
        std::ostringstream quiet;
        auto report = trace::replay_demo_drive(t, engine, *demo, data(), windows->front(), false, &capture, quiet);
        if (!report) throw std::runtime_error(report.error().long_form());
        return capture.take_rows();
    }

    std::string write(const std::string& name, const std::string& text) const {
        const auto path = dir / name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the caller can pass the path on. Binary mode keeps the line ends as
        // written. Writing a name again replaces the file.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    TraceSoundOutcome run(std::vector<std::string> args) const {
        // The data directory setting lasts until this function returns, so it covers the whole
        // command and does not leak into the next run.
        test::ScopedDataDir env(dir.path().string());
        std::ostringstream out, err;
        TraceSoundOutcome o;
        o.status = run_tools(args, out, err);
        o.out = out.str();
        o.err = err.str();
        return o;
    }
};

// The first row on which a voice starts a code other than the draw-step sound, away from the
// result screens.
std::optional<std::size_t> first_start(const testkit::OracleCsv& csv) {
    // Starts at row 1 because a start is a change against the row before. If voice2 reads 0 on row
    // 11 and 48 on row 12, the result is 12.
    for (std::size_t r = 1; r < csv.rows(); ++r) {
        if (std::stoll(csv.cell(r, "phase_flags")) & 0x40) continue;
        for (int k = 0; k < 10; ++k) {
            const std::string name = fmt::format("voice{}", k);
            // Cells hold decimal text, so the excluded code 51 is 0x33. Going from one code
            // straight to another counts as a start, while falling to 0 does not.
            if (csv.cell(r, name) != "0" && csv.cell(r, name) != csv.cell(r - 1, name) && csv.cell(r, name) != "51")
                return r;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> result_screen_row(const testkit::OracleCsv& csv) {
    // Voice7 must be free on the row and on the one before it, so a code the test writes there is
    // a new start and hides no sound. Row 0 has no row before it and needs only itself free.
    for (std::size_t r = 0; r < csv.rows(); ++r)
        if (std::stoll(csv.cell(r, "phase_flags")) & 0x40 && csv.cell(r, "voice7") == "0" &&
            (r == 0 || csv.cell(r - 1, "voice7") == "0"))
            return r;
    return std::nullopt;
}

TEST(SoundCapture, RecordsEveryTickedRowFromAStopAll) {
    const SoundRoot root;
    const test::WholeDrive wd = test::whole_drive_trace(root.game);
    const std::vector<trace::RowCommands> rows = root.capture_drive(wd.csv);
    // One entry per tick is expected, including ticks that issue no command; the entry count is
    // not the number of sounding rows.
    ASSERT_EQ(rows.size(), wd.ticks);
    // Fatal on purpose: front() on an empty command list in the next check would be undefined
    // behaviour.
    ASSERT_FALSE(rows.front().commands.empty());
    EXPECT_EQ(rows.front().commands.front(), test::stop_all());
    std::size_t plays = 0;
    for (const auto& r : rows)
        for (const auto& c : r.commands) plays += c.kind_byte() == 0 ? 1 : 0;
    EXPECT_GT(plays, 0u) << "the synthetic stage plays nothing: the test proves little";

    // Without a capture the report holds no sounds.
    std::ostringstream quiet;
    // The same trace and engine with a null observer: sounds are gathered only on request.
    const auto plain = trace::run_drive_replay(test::parsed_trace(wd.csv), root.engine, root.data(), false, nullptr, quiet);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->sounds.empty());
}

TEST(SoundCapture, ASequenceStepCountsOnTheNextTickedRow) {
    const SoundRoot root;
    engine::Drive d = root.game.drive();
    trace::SoundCapture capture = trace::SoundCapture::start(root.hook, d);
    // The request goes in before the first tick, so that the first captured row already carries
    // the sequence's first step.
    capture.system().play(0x1003);
    // The snapshot has to be taken before d.tick(), which advances d in place; capture.tick()
    // receives the state from before the tick next to the drive as it stands after it.
    const auto before = audio::CueSnapshot::capture(d);
    const engine::TickOutput out = d.tick(engine::DriveInput::make(0, 0, 0, 0, 0));
    capture.tick(7, d, before, out, false);
    // Kept as its own statement: C++ leaves the order of call arguments open, so a snapshot
    // written inside the call below could be taken after the tick.
    const auto before2 = audio::CueSnapshot::capture(d);
    // Row 9 follows row 7 on purpose. The second step still arrives here, which shows that steps
    // advance with ticks and not with row numbers.
    capture.tick(9, d, before2, d.tick(engine::DriveInput::make(0, 0, 0, 0, 0)), false);
    const auto has = [](const trace::RowCommands& r, std::uint16_t id) {
        return std::find(r.commands.begin(), r.commands.end(), test::play(id)) != r.commands.end();
    };
    ASSERT_EQ(capture.rows().size(), 2u);
    EXPECT_EQ(capture.rows()[0].row, 7u);
    EXPECT_TRUE(has(capture.rows()[0], 0x30));
    EXPECT_FALSE(has(capture.rows()[0], 0x31));
    EXPECT_EQ(capture.rows()[1].row, 9u);
    EXPECT_TRUE(has(capture.rows()[1], 0x31));
}

TEST(SoundCapture, StoppedHornRetriesReportNoSounds) {
    const SoundRoot root;
    trace::CaptureObserver observer(root.hook, false);
    engine::Drive d = root.game.drive();
    observer.start(d);
    observer.before_tick(d);
    const engine::TickOutput out = d.tick(engine::DriveInput::make(0, 0, 0, 0, 0));
    observer.after_tick(0, d, out, false);
    // A full start, before, after round has been recorded by now, so the empty result below comes
    // from clear() and not from an observer that saw nothing.
    observer.clear();
    EXPECT_TRUE(observer.take_rows().empty());
}

TEST(TraceSound, DriveReplay) {
    const SoundRoot root;
    const test::WholeDrive wd = test::whole_drive_trace(root.game);
    // The voices come from the port's own commands, so the unchanged trace has to compare without
    // a difference. Each case below then changes a few cells of this good trace.
    const testkit::OracleCsv csv = with_voices(wd.csv, root.capture_drive(wd.csv));
    const std::string path = root.write("drive.csv", csv.text());

    const TraceSoundOutcome ok = root.run({"trace-sound", path, "-v"});
    EXPECT_EQ(ok.status, 0) << ok.err << ok.out;
    EXPECT_NE(ok.out.find("parameters: "), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find(" wrong\n"), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("\nsound: "), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find(", 0 displaced, 0 missing;"), std::string::npos) << ok.out;
    // Guards against an empty comparison passing as a match. The leading space keeps a count such
    // as 10 starts from being taken for 0 starts.
    EXPECT_EQ(ok.out.find(" 0 starts in the original"), std::string::npos) << ok.out;

    // A start the port does not make.
    const auto start = first_start(csv);
    ASSERT_TRUE(start);
    testkit::OracleCsv changed = csv;
    // Only this row changes; the next one returns to the model's voices. Codes that differ from
    // the row before read as starts, although the port played neither here.
    changed.set(*start, "voice0", std::int64_t{0x3c});
    changed.set(*start, "voice1", std::int64_t{0x3d});
    const TraceSoundOutcome bad = root.run({"trace-sound", root.write("changed.csv", changed.text())});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "Error: sound mismatch\n");
    EXPECT_NE(bad.out.find(fmt::format("  row {} (gt ", *start)), std::string::npos) << bad.out;

    // A start on a result-screen row is set aside.
    const auto screen = result_screen_row(csv);
    ASSERT_TRUE(screen);
    testkit::OracleCsv on_screen = csv;
    // Same kind of unmatched start as above, but on a row with flag 0x40, so the run must still
    // succeed and merely list the code as not compared.
    on_screen.set(*screen, "voice7", std::int64_t{0x3e});
    const TraceSoundOutcome aside = root.run({"trace-sound", root.write("screen.csv", on_screen.text())});
    EXPECT_EQ(aside.status, 0) << aside.err << aside.out;
    EXPECT_NE(aside.out.find("  not compared: 1 starts on result-screen rows (the game's screens play them): 0x3e×1\n"),
              std::string::npos)
        << aside.out;

    // A drive that does not replay is not compared.
    testkit::OracleCsv off = csv;
    // One wrong speed cell is enough to break the replay. The command must then stop before the
    // sound comparison, so the output names the column and has no sound line.
    off.set(*start, "speed", 123.0f);
    const TraceSoundOutcome drive = root.run({"trace-sound", root.write("off.csv", off.text())});
    EXPECT_EQ(drive.status, 1);
    EXPECT_EQ(drive.err, "Error: the drive replay does not match the trace; its sounds cannot be compared\n");
    EXPECT_NE(drive.out.find("speed"), std::string::npos) << drive.out;
    EXPECT_EQ(drive.out.find("sound: "), std::string::npos) << drive.out;

    // Without demos.
    const TraceSoundOutcome demo = root.run({"trace-sound", path, "--demo"});
    EXPECT_EQ(demo.status, 1);
    EXPECT_EQ(demo.out, "no demo drive in the trace\n");
    EXPECT_EQ(demo.err, "Error: sound mismatch\n");
}

TEST(TraceSound, DemoReplay) {
    const SoundRoot root;
    const testkit::OracleCsv base = test::demo_trace(root.game, 0, 600);
    const testkit::OracleCsv csv = with_voices(base, root.capture_demo(base));
    const TraceSoundOutcome ok = root.run({"trace-sound", root.write("demo.csv", csv.text()), "--demo"});
    EXPECT_EQ(ok.status, 0) << ok.err << ok.out;
    // The demo window opens at row 2 and runs to the last row, so the last number is the row count
    // less one.
    const std::string head = fmt::format("Route demo, stage 0, rows 2..={}:\n", csv.rows() - 1);
    EXPECT_TRUE(ok.out.starts_with(head)) << ok.out;
    EXPECT_NE(ok.out.find("\nsound: "), std::string::npos) << ok.out;

    testkit::OracleCsv off = csv;
    // Row 100 lies inside the demo window, so the change is seen by the replay; a row before the
    // window would not test this.
    off.set(100, "speed", 123.0f);
    const TraceSoundOutcome bad = root.run({"trace-sound", root.write("off.csv", off.text()), "--demo"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, fmt::format("Error: the demo at rows 2..={} does not replay; its sounds cannot be compared\n",
                                   csv.rows() - 1));
    EXPECT_EQ(bad.out.find("sound: "), std::string::npos) << bad.out;
}

TEST(TraceSound, DemoReportsWaitForEveryReplay) {
    const SoundRoot root;
    const testkit::OracleCsv one = test::demo_trace(root.game, 0, 200);
    // Two demos, the second with a cell the engine does not reach.
    testkit::OracleCsv both = one;
    // Appending a copy of every row gives a second demo window with the same content as the first.
    for (std::size_t r = 0; r < one.rows(); ++r) {
        const std::size_t row = both.add_row();
        for (const auto& c : one.columns()) both.set_text(row, c, one.cell(r, c));
    }
    // This is row 100 of the second copy; the first demo is left intact and still replays.
    both.set(one.rows() + 100, "speed", 123.0f);
    // No commands are passed, so all voices stay silent. That is enough here, because the run has
    // to fail before any sounds are compared.
    const testkit::OracleCsv csv = with_voices(both, {});
    const auto windows = trace::find_demo_windows(test::parsed_trace(csv));
    ASSERT_TRUE(windows);
    ASSERT_EQ(windows->size(), 2u);
    const TraceSoundOutcome r = root.run({"trace-sound", root.write("two.csv", csv.text()), "--demo"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, fmt::format("Error: the demo at rows {}..={} does not replay; its sounds cannot be compared\n",
                                 (*windows)[1].first, (*windows)[1].last));
    // The first demo replays, yet its heading must not appear: nothing is reported until every
    // demo has been replayed.
    EXPECT_EQ(r.out.find("demo, stage"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("sound: "), std::string::npos) << r.out;
}

// A headless drive of the synthetic stage with the game's own sound front writing its sound
// log, and the trace of the same drive (one row a tick, the voices from the log's commands).
// The log's first number is the app tick (the row), the second the drive tick
// counted from the trace's pre-departure row.
struct LoggedDrive {
    testkit::OracleCsv csv{test::voice_columns(true)};
    std::string log;
};

// Drives the stage for the given number of ticks. Without pre, every drive tick in the log is 0;
// GameSoundLog uses such a run to find the row, then repeats the drive with it.
LoggedDrive logged_drive(const SoundRoot& root, std::size_t ticks, std::optional<std::uint64_t> pre) {
    LoggedDrive out;
    const testkit::TempDir dir;
    const auto path = dir / "sound.log";
    {
        // The variable must be set before the sound front is created. The enclosing block ends
        // both before the log is read below, so the file is complete by then.
        testkit::ScopedEnv env("VANTREL_SOUND_LOG", path.string());
        engine::Drive d = root.game.drive();
        auto sound = vantrel::sound::Sound::silent(root.image);
        if (!sound) throw std::runtime_error("silent sound: " + sound.error().message());
        if (!sound->start_stage(root.image, d)) throw std::runtime_error("start_stage");
        // A line ahead of the first tick, holding what start_stage issued. The log therefore has
        // one line more than the trace has rows, and row i's tick is on line i + 1.
        sound->write_sound_log_line(0, 0);
        for (std::size_t i = 0; i < ticks; ++i) {
            // An arrived drive has to be finished at the station before it can go on; otherwise
            // the remaining ticks would not be driving.
            if (d.phase() == engine::DrivePhase::Arrived && !d.finish_station()) throw std::runtime_error("finish");
            const audio::CueSnapshot prev = audio::CueSnapshot::capture(d);
            const engine::DriveInput input = testkit::test_driver(d);
            const engine::TickOutput tick = d.tick(input);
            // The tick's events are handed over before tick_stage(), and the log line is written
            // only after both, so that it holds this tick's commands.
            sound->push_events(tick.events);
            sound->tick_stage(d, prev, input.horn_held(), tick.restart ? 1 : 0);
            const std::size_t row = out.csv.add_row();
            std::int64_t flags = test::engine_flags(d);
            if (d.phase() == engine::DrivePhase::Arrived) flags |= 0x40;
            out.csv.set(row, "phase_flags", flags).set(row, "game_flags", std::int64_t{0});
            out.csv.set(row, "global_tick", static_cast<std::int64_t>(d.global_tick));
            // Counts from 1 at the pre-departure row. With pre = 5, row 4 logs 0, row 5 logs 1 and
            // row 8 logs 4.
            const std::uint64_t drive_tick = pre && row >= *pre ? row - *pre + 1 : 0;
            sound->write_sound_log_line(static_cast<std::uint32_t>(row), drive_tick);
        }
    }
    std::ifstream in(path, std::ios::binary);
    out.log.assign(std::istreambuf_iterator<char>(in), {});
    return out;
}

TEST(TraceSound, GameSoundLog) {
    const SoundRoot root;
    // Two passes are needed because the log's drive tick depends on a row that is known only from
    // a finished trace. This works because both runs drive the same ticks with the same test
    // driver.
    const LoggedDrive first = logged_drive(root, 2500, std::nullopt);
    const auto pre = trace::pre_departure_row(test::parsed_trace(first.csv));
    ASSERT_TRUE(pre) << pre.error().message();
    const LoggedDrive run = logged_drive(root, 2500, *pre);
    // The trace's voices: line i + 1 is row i's; its commands on the row, the queued ones on
    // the next, after what was queued there.
    auto lines = trace::parse_sound_log(run.log);
    ASSERT_TRUE(lines) << lines.error().long_form();
    // Fatal because the loop below reads line r + 1 for every row r.
    ASSERT_EQ(lines->size(), run.csv.rows() + 1);
    std::vector<trace::RowCommands> list;
    for (std::uint64_t r = 0; r < run.csv.rows(); ++r) {
        trace::RowCommands e{r, {}};
        for (const auto& c : (*lines)[r].commands)
            if (c.queued && r > 0) e.commands.push_back(SoundCommand::make(c.kind, c.id, static_cast<std::uint16_t>(c.value)));
        for (const auto& c : (*lines)[r + 1].commands)
            if (!c.queued) e.commands.push_back(SoundCommand::make(c.kind, c.id, static_cast<std::uint16_t>(c.value)));
        list.push_back(std::move(e));
    }
    const testkit::OracleCsv csv = with_voices(run.csv, list);
    const std::string trace_path = root.write("logged.csv", csv.text());
    const std::string log_path = root.write("sound.log", run.log);

    const TraceSoundOutcome by_drive = root.run({"trace-sound", trace_path, "--log", log_path});
    EXPECT_EQ(by_drive.status, 0) << by_drive.err << by_drive.out;
    EXPECT_NE(by_drive.out.find(", 0 displaced, 0 missing;"), std::string::npos) << by_drive.out;
    EXPECT_EQ(by_drive.out.find(" 0 starts in the original"), std::string::npos) << by_drive.out;
    // The same log is now aligned by its app tick instead of its drive tick, so both numbers
    // written by logged_drive are put to use.
    const TraceSoundOutcome by_global = root.run({"trace-sound", trace_path, "--log", log_path, "--global"});
    EXPECT_EQ(by_global.status, 0) << by_global.err << by_global.out;
    EXPECT_TRUE(by_global.out.starts_with("boot offset: port app tick + ")) << by_global.out;

    // A start on a result-screen row is compared from a log.
    testkit::OracleCsv on_screen = csv;
    const std::size_t screen = static_cast<std::size_t>(*pre) + 20;
    ASSERT_EQ(csv.cell(screen, "voice7"), "0");
    // The flag is added to the existing bits, and the voice was checked to be free, so the code
    // written next is a real start. Unlike in DriveReplay, it must be reported as missing.
    on_screen.set(screen, "phase_flags", std::int64_t{std::stoll(csv.cell(screen, "phase_flags")) | 0x40});
    on_screen.set(screen, "voice7", std::int64_t{0x3e});
    const TraceSoundOutcome compared = root.run({"trace-sound", root.write("screen.csv", on_screen.text()), "--log", log_path});
    EXPECT_EQ(compared.status, 1) << compared.out;
    EXPECT_NE(compared.out.find("  missing: 0x3e×1\n"), std::string::npos) << compared.out;

    const TraceSoundOutcome unreadable = root.run({"trace-sound", trace_path, "--log", (root.dir / "absent.log").string()});
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_NE(unreadable.err.find("absent.log"), std::string::npos) << unreadable.err;

    // A log without a line compares nothing, and fails.
    const TraceSoundOutcome empty =
        root.run({"trace-sound", trace_path, "--log", root.write("empty.log", "")});
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.err.find("nothing was compared: "), std::string::npos) << empty.err;
}

TEST(TraceSound, HandWrittenLog) {
    const SoundRoot root;
    std::vector<test::VoiceRow> rows(5);
    // The code stands on row 3 alone, which makes it the trace's single start.
    rows[3].voices[0] = 0x1a;
    rows[2].flags = 0x800;
    const std::string trace_path = root.write("small.csv", test::voice_csv(rows).text());
    // Pre-departure row 0; drive tick 4 is row 3. Global ticks are 1000 + row.
    const TraceSoundOutcome drive = root.run({"trace-sound", trace_path, "--log", root.write("a.log", "7 4 P1a\n")});
    EXPECT_EQ(drive.status, 0) << drive.err;
    EXPECT_EQ(drive.out,
              "sound: 4 rows, 1 starts in the original: 1 on the port's row, 0 displaced, 0 missing; 0 port restarts "
              "of sounding codes, 0 extra plays\n");
    // App tick 7 plus 996 is 1003, the global tick of row 3, where 0x1a starts. App tick 8 then
    // falls on row 4, where no voice takes 0x2b, so that play is extra and fails the run. The
    // drive ticks are 0, so they cannot help the alignment.
    const TraceSoundOutcome global = root.run({"trace-sound", trace_path, "--log", root.write("b.log", "7 0 P1a\n8 0 P2b\n"), "--global"});
    EXPECT_EQ(global.status, 1);
    EXPECT_EQ(global.out,
              "boot offset: port app tick + 996 = the capture's global tick\n"
              "sound: 4 rows, 1 starts in the original: 1 on the port's row, 0 displaced, 0 missing; 0 port restarts "
              "of sounding codes, 1 extra plays\n"
              "  extra: 0x2b×1\n"
              "  row 4 (gt 1004): 0x2b played by the port, starts nothing in the original\n");
    EXPECT_EQ(global.err, "Error: sound mismatch\n");
}

}  // namespace
}  // namespace vantrel::tools
