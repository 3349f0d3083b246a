#pragma once
// Files the game writes while it plays (the save after a change, the replays, config.toml,
// joystick.dat), written behind it by one thread of the process, each atomically and in the
// order they were handed over, so that a frame never waits for the disk to flush them. A
// write that fails tells its callback, on that thread. Whatever writes one of these files
// directly first waits for the writes handed over before it, so that an older image never
// lands after a newer one; the thread finishes its queue before the program ends.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/base/error.hpp"

namespace vantrel {

void write_behind(std::filesystem::path target, std::vector<std::uint8_t> bytes, std::function<void(Error)> failed);
// Runs `job` on the same thread once every write and job handed over before it is done: a
// change that reads the file it rewrites (config.toml's one-key edit) then reads what the
// writes before it left.
void run_behind(std::function<void()> job);
// Waits until every file handed over so far is written or has failed.
void wait_for_writes_behind();
// The newest bytes handed over for `target` that are not yet on the disk, for a reader that
// must see the file as the game last wrote it.
std::optional<std::vector<std::uint8_t>> bytes_behind(const std::filesystem::path& target);

// The writes of one owner (the game, the play window) done behind it whose outcome its own
// thread hands on: what each had to say goes to the stream it was handed over with (null:
// standard error), in the order they were handed over, when the owner collects them at the
// end of a redraw; a write whose failure ends the game gives that error then. A dropped owner
// waits for its writes and prints what they said.
class WritesBehind {
public:
    struct Outcome {
        std::string said;           // whole lines
        std::optional<Error> fatal;
    };

    WritesBehind();
    WritesBehind(WritesBehind&&) noexcept = default;
    WritesBehind& operator=(WritesBehind&& other) noexcept;
    ~WritesBehind();

    // Runs `job` behind the game (run_behind); an exception it throws is its fatal error.
    void post(std::function<Outcome()> job, std::ostream* err);
    // Writes `bytes` behind the game (write_behind, so that bytes_behind sees them until they
    // are on the disk); `outcome` then tells what the write's result means.
    void write(std::filesystem::path target, std::vector<std::uint8_t> bytes,
               std::function<Outcome(std::expected<void, Error>)> outcome, std::ostream* err);
    // What the writes finished since the last call said, printed; the first fatal error among
    // them (the lines of the later ones are printed all the same).
    std::expected<void, Error> collect();
    // Waits for every write handed over, then collects.
    std::expected<void, Error> finish();
    // Handed over and not yet collected.
    std::size_t pending() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace vantrel
