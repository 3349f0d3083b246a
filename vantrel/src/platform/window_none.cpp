// The Windows cross build has no SDL2: no event loop starts, and the message box is the
// system's own.

#include "vantrel/platform/window.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vantrel::platform {

std::expected<std::unique_ptr<EventLoop>, std::string> create_sdl_event_loop() {
    return std::unexpected(std::string("this build has no windowing library"));
}

#ifdef _WIN32
namespace {

std::wstring wide(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

}  // namespace

bool show_error_box(const std::string& title, const std::string& text) {
    return MessageBoxW(nullptr, wide(text).c_str(), wide(title).c_str(), MB_OK | MB_ICONERROR) != 0;
}
#else
bool show_error_box(const std::string&, const std::string&) { return false; }
#endif

}  // namespace vantrel::platform
