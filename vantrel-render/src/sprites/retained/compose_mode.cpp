// The compose mode from the environment and the process-wide permission for GPU composition.

#include <atomic>
#include <cstdlib>
#include <string_view>

#include "vantrel/sprites/retained.hpp"

namespace vantrel::sprites {

namespace {

// Written at program start and when the graphics start-up refuses the adapter, read when a
// compositor is made; atomic so that compositors made on other threads see a whole value.
std::atomic<bool> gpu_allowed{false};

}  // namespace

ComposeMode compose_mode_from_env() {
#if defined(_WIN32)
    // The environment is UTF-16 there; text that is not valid Unicode can equal neither word.
    const wchar_t* value = _wgetenv(L"VANTREL_COMPOSE");
    if (value == nullptr) return ComposeMode::Auto;
    const std::wstring_view v(value);
    if (v == L"cpu") return ComposeMode::Cpu;
    if (v == L"gpu") return ComposeMode::Gpu;
#else
    // Bytes that are not UTF-8 can equal neither word, so they fall to Auto with the rest.
    const char* value = std::getenv("VANTREL_COMPOSE");
    if (value == nullptr) return ComposeMode::Auto;
    const std::string_view v(value);
    if (v == "cpu") return ComposeMode::Cpu;
    if (v == "gpu") return ComposeMode::Gpu;
#endif
    return ComposeMode::Auto;
}

void set_gpu_compose_allowed(bool allowed) { gpu_allowed.store(allowed, std::memory_order_relaxed); }

bool gpu_compose_allowed() { return gpu_allowed.load(std::memory_order_relaxed); }

}  // namespace vantrel::sprites
