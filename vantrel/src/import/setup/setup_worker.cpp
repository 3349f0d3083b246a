// The setup screen's import worker and the progress record it shares with the screen.

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "vantrel/import/setup/setup_screen.hpp"

namespace vantrel::setup {

void SharedProgress::replace(const ImportProgress& progress) {
    const std::lock_guard guard(lock_);
    value_ = progress;
}

ImportProgress SharedProgress::read() const {
    const std::lock_guard guard(lock_);
    return value_;
}

ImportWorker::ImportWorker(ImportFunction import, ImportSource source, std::shared_ptr<SharedProgress> progress)
    : slot_(std::make_shared<Slot>()) {
    try {
        // The thread owns what it reads, so a worker left running after the screen is gone
        // (the program ending mid-import) touches nothing of the screen's.
        thread_ = std::thread([slot = slot_, import = std::move(import), source = std::move(source),
                               progress = std::move(progress)] {
            try {
                const ProgressSink sink = [&progress](const ImportProgress& p) { progress->replace(p); };
                slot->outcome.result = import(source, sink);
            } catch (...) {
                slot->outcome.result.reset();
            }
            slot->finished.store(true, std::memory_order_release);
        });
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "the import thread starts: %s\n", e.what());
        std::abort();
    }
}

ImportWorker::~ImportWorker() {
    if (!thread_.joinable()) return;
    if (finished()) thread_.join();
    else thread_.detach();
}

bool ImportWorker::finished() const { return slot_->finished.load(std::memory_order_acquire); }

ImportWorker::Outcome ImportWorker::take() {
    if (thread_.joinable()) thread_.join();
    return std::move(slot_->outcome);
}

}  // namespace vantrel::setup
