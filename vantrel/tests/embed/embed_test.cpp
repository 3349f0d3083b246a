/*
 * Compares the built-in PC manifest with its file byte for byte; the other built-in manifest must
 * be empty.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vantrel/import/manifest.hpp"

namespace vantrel {
namespace {

TEST(EmbeddedManifests, CarryTheFilesBytesAndAreEmptyWhenAbsent) {
    // Binary mode stops newline translation from breaking the comparison.
    std::ifstream f(std::filesystem::path(VANTREL_PROBE_MANIFESTS) / "pc.toml", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(builtin_pc_manifest(), file);
    EXPECT_EQ(builtin_dreamcast_manifest(), "");
}

}  // namespace
}  // namespace vantrel
