#pragma once
// A validated Vulkan device on lavapipe for each test, chosen through VK_ICD_FILENAMES, or an
// OpenGL device on llvmpipe through EGL's surfaceless platform (GpuBackendTest takes the backend
// as its parameter). Any message of the validation layer fails the test; a missing driver or
// layer fails it naming the Debian package.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "vantrel/gpu/device.hpp"
#include "vantrel/gpu/instance.hpp"

class GpuTest : public ::testing::Test {
protected:
    static constexpr const char* kIcdFolder = "/usr/share/vulkan/icd.d";

    // Mesa's lavapipe ICD file, named after the machine's architecture; empty when absent.
    static std::string lavapipe_icd() {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(kIcdFolder, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("lvp_icd.") && name.ends_with(".json")) return entry.path().string();
        }
        return {};
    }

    // The backend the device is made on.
    virtual vantrel::gpu::Backend backend() const { return vantrel::gpu::Backend::Vulkan; }

    void SetUp() override {
        if (backend() == vantrel::gpu::Backend::Gl) return set_up_gl();
#ifdef _WIN32
        // Under Wine the host's loader takes lavapipe from the environment Wine started with
        // (scripts/test-windows sets it), and Wine offers no validation layer.
        auto instance = vantrel::gpu::Instance::create({.validation = false});
#else
        // lavapipe, whatever else the machine has, so every machine draws the same pictures.
        const std::string icd = lavapipe_icd();
        ASSERT_FALSE(icd.empty()) << "no lavapipe ICD file (lvp_icd.*.json) in " << kIcdFolder
                                  << ": install the Debian package mesa-vulkan-drivers";
        ::setenv("VK_ICD_FILENAMES", icd.c_str(), 1);
        auto instance = vantrel::gpu::Instance::create({.validation = true});
#endif
        ASSERT_TRUE(instance) << instance.error().short_form();
        open_device(std::move(*instance));
    }

    // The instance's best adapter and a device on it.
    void open_device(vantrel::gpu::Instance instance) {
        instance_ = std::move(instance);
        auto adapter = instance_->request_adapter();
        ASSERT_TRUE(adapter) << adapter.error().short_form();
        adapter_ = std::move(*adapter);
        auto device = adapter_->request_device();
        ASSERT_TRUE(device) << device.error().short_form();
        device_ = std::move(*device);
    }

    void set_up_gl() {
#ifdef _WIN32
        FAIL() << "no headless OpenGL context in the Windows build";
#else
        // Mesa's llvmpipe, whatever else the machine has, so every machine draws the same pictures.
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        auto instance = vantrel::gpu::Instance::create({.backend = vantrel::gpu::Backend::Gl});
        ASSERT_TRUE(instance) << instance.error().short_form()
                              << " (install the Debian packages libegl1, libegl-mesa0 and libgl1-mesa-dri)";
        open_device(std::move(*instance));
        if (!device_) return;
        // OpenGL has no validation layer: every GL error the backend meets is an internal error,
        // and the test fails on any (TearDown).
        device_->push_error_scope(vantrel::gpu::ErrorFilter::Internal);
        gl_scope_ = true;
#endif
    }

    // Closes the scope that collects OpenGL's errors, failing the test on any (a test of the
    // scopes themselves closes it first).
    void close_gl_scope() {
        if (!gl_scope_ || !device_) return;
        gl_scope_ = false;
        device_->wait_for(std::numeric_limits<std::uint64_t>::max());
        auto errors = device_->pop_error_scope();
        ASSERT_TRUE(errors) << errors.error().message();
        for (const auto& e : *errors) ADD_FAILURE() << "OpenGL: " << e.message();
    }

    void TearDown() override {
        close_gl_scope();
        // Dropped first, so what the layer says while the device goes is seen too.
        device_.reset();
        adapter_.reset();
        if (instance_) {
            for (const auto& m : instance_->validation_messages()) ADD_FAILURE() << "validation: " << m;
        }
    }

    const vantrel::gpu::Device& device() const { return *device_; }

    static vantrel::gpu::TextureDesc texture_desc(std::string label, std::uint32_t width, std::uint32_t height,
                                                  vantrel::gpu::TextureFormat format, std::uint32_t usage,
                                                  std::uint32_t samples = 1, std::uint32_t mip_levels = 1) {
        vantrel::gpu::TextureDesc d;
        d.label = std::move(label);
        d.width = width;
        d.height = height;
        d.format = format;
        d.usage = usage;
        d.samples = samples;
        d.mip_levels = mip_levels;
        return d;
    }

    static vantrel::gpu::RenderPassDesc pass_desc(const vantrel::gpu::TextureView& target,
                                                  std::array<double, 4> clear) {
        vantrel::gpu::RenderPassDesc d;
        d.label = "pass";
        d.colour.view = target;
        d.colour.clear = clear;
        return d;
    }

    std::optional<vantrel::gpu::Instance> instance_;
    std::optional<vantrel::gpu::Adapter> adapter_;
    std::optional<vantrel::gpu::Device> device_;
    bool gl_scope_ = false;
};

// The same cases on each backend.
class GpuBackendTest : public GpuTest, public ::testing::WithParamInterface<vantrel::gpu::Backend> {
protected:
    vantrel::gpu::Backend backend() const override { return GetParam(); }
    bool on_gl() const { return GetParam() == vantrel::gpu::Backend::Gl; }
};

inline std::string backend_case_name(const ::testing::TestParamInfo<vantrel::gpu::Backend>& info) {
    return vantrel::gpu::backend_name(info.param);
}

// Every backend the tests can open here: OpenGL needs EGL, which the Windows build lacks.
#ifdef _WIN32
#define VANTREL_GPU_TEST_BACKENDS ::testing::Values(vantrel::gpu::Backend::Vulkan)
#else
#define VANTREL_GPU_TEST_BACKENDS ::testing::Values(vantrel::gpu::Backend::Vulkan, vantrel::gpu::Backend::Gl)
#endif
