#pragma once
// A synthetic executable with the drive tables written into it, parsed, for the table tests.

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "vantrel/formats/pe_image.hpp"
#include "vantrel/testkit/synth_exe.hpp"
#include "vantrel/testkit/synth_exe_drive.hpp"

namespace vantrel::engine::test {

struct ExeImage {
    testkit::BuiltExe built;
    PeImage image;

    // `patch` changes the built image (pokes, holes) before it is parsed.
    static ExeImage make(const testkit::SynthDriveTables& tables,
                         const std::function<void(testkit::BuiltExe&)>& patch = {}) {
        testkit::SynthExe exe;
        tables.write_to(exe);
        ExeImage out{exe.build(), {}};
        if (patch) patch(out.built);
        auto parsed = PeImage::parse(out.built.bytes());
        EXPECT_TRUE(parsed.has_value());
        out.image = *parsed;
        return out;
    }
    ExeImage() = default;
    ExeImage(testkit::BuiltExe b, PeImage i) : built(std::move(b)), image(std::move(i)) {}
    // The image borrows the built bytes: a move keeps their buffer, a copy would not.
    ExeImage(const ExeImage&) = delete;
    ExeImage& operator=(const ExeImage&) = delete;
    ExeImage(ExeImage&&) = default;
    ExeImage& operator=(ExeImage&&) = default;
};

}  // namespace vantrel::engine::test
