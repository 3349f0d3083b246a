// Writes the synthetic game (the shown game: stage 0 drivable, every front-end art number with
// a picture) into a folder, for timing the game program on it: `vantrel_synthetic_game_writer <folder>`.
// The folder is the data folder VANTREL_DATA_DIR then names.

#include <cstdio>
#include <exception>
#include <filesystem>

#include "vantrel/testkit/synthetic_game.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: vantrel_synthetic_game_writer <folder>\n", stderr);
        return 2;
    }
    try {
        vantrel::testkit::shown_game().write_to(std::filesystem::path(argv[1]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
