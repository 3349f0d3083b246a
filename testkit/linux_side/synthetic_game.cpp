// Writes the synthetic game whose screens show as a game folder, FOLDER/shown, for the tests of
// the release packages, which play it with the packaged programs (packaging/test-deb and
// packaging/test-zip).
//
//   vantrel_synthetic_game FOLDER

#include <cstdio>
#include <exception>
#include <filesystem>

#include "vantrel/testkit/synthetic_game.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: vantrel_synthetic_game FOLDER\n", stderr);
        return 2;
    }
    try {
        const std::filesystem::path root = std::filesystem::path(argv[1]) / "shown";
        std::filesystem::remove_all(root);
        vantrel::testkit::shown_game().write_to(root);
        std::printf("%s\n", root.string().c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantrel_synthetic_game: %s\n", e.what());
        return 1;
    }
}
