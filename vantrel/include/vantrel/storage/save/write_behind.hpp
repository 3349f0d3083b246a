#pragma once
// Files the game writes while it plays (the save after a change, the replays), written behind
// it by one thread of the process, each atomically and in the order they were handed over, so
// that a frame never waits for the disk to flush them. A write that fails tells its callback,
// on that thread. Whatever writes one of these files directly first waits for the writes
// handed over before it, so that an older image never lands after a newer one; the thread
// finishes its queue before the program ends.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "vantrel/base/error.hpp"

namespace vantrel {

void write_behind(std::filesystem::path target, std::vector<std::uint8_t> bytes, std::function<void(Error)> failed);
// Waits until every file handed over so far is written or has failed.
void wait_for_writes_behind();

}  // namespace vantrel
