#pragma once
// What the GPU benchmarks share: Mesa's CPU device (lavapipe), chosen by its ICD file as the
// tests choose it, made once per process; a wait for all submitted work; and a stop with the
// message when a step fails (a benchmark has nothing to go on with).

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "vantrel/base/error.hpp"
#include "vantrel/gpu/device.hpp"
#include "vantrel/gpu/instance.hpp"

namespace vantrel::bench {

[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "benchmark: %s\n", what.c_str());
    std::exit(1);
}

template <class T>
T take(std::expected<T, Error> v) {
    if (!v) fail(v.error().short_form());
    return std::move(*v);
}

struct Gpu {
    std::optional<gpu::Instance> instance;
    std::optional<gpu::Device> device;
};

inline Gpu& lavapipe() {
    static Gpu g = [] {
        std::string icd;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/usr/share/vulkan/icd.d", ec)) {
            const std::string name = e.path().filename().string();
            if (name.starts_with("lvp_icd.") && name.ends_with(".json")) icd = e.path().string();
        }
        if (icd.empty()) fail("no lavapipe ICD file: install the Debian package mesa-vulkan-drivers");
        ::setenv("VK_ICD_FILENAMES", icd.c_str(), 1);
        Gpu out;
        out.instance = take(gpu::Instance::create());
        out.device = take(take(out.instance->request_adapter()).request_device());
        return out;
    }();
    return g;
}

// Waits for everything submitted so far.
inline void finish_gpu(const gpu::Device& device) {
    auto commands = take(device.create_command_encoder("wait").finish());
    device.wait_for(gpu::submit_one(device.queue(), std::move(commands)));
}

}  // namespace vantrel::bench
