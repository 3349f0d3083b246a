/*
 * Holds the fixed texts of the tools program and picks out of them the help for a single command.
 * The full usage does double duty: it is printed as it stands, and command_help also reads it line
 * by line, so its indentation is data as well as layout. Four commands bypass that search because
 * they have a help text of their own, two kept here and two fetched from the movie and dreamcast
 * code. The texts kept here are string literals, so their views stay valid for the whole run,
 * while command_help hands back a string that its caller owns.
 */
#include "main/usage.hpp"

#include <algorithm>

#include "dreamcast/dreamcast_command.hpp"
#include "movie/movie.hpp"

namespace vantrel::tools {

// The texts are printed exactly as they stand; the usage has no final newline of its own.
std::string_view usage_text() {
    // The text begins right after the opening delimiter and ends right before the closing one,
    // which keeps stray newlines out of it. An explanation line must stay indented by at least
    // three spaces: with exactly two, command_help would take it for a new command and cut short
    // the help of the command above it.
    return R"usage(usage: vantrel-tools <command> [args]

commands:
  inventory <dir>                 list files with size, magic, hash; extension histogram
  manifest <dir> <variant>        print a data-manifest TOML (hashes only) for <dir>
  pe <file>                       PE sections/entropy, imports, Rich header, resources
  strings <file> [--min N] [--jp] ASCII and Shift-JIS strings with offsets
  pack-rgba <in.png> <out>        run-length pack an image of the port's own art (the logo,
                                  scripts/build-logo.sh) for embedding in the game
  export <what> [--out DIR] [--palette N]
                                  write PNG/WAV from $VANTREL_DATA_DIR to out/export (default)
                                  what: textures | tilemaps | audio | models | routes | all
  frame-report [--hz N] <trace.tsv>...
                                  per-screen frame times of VANTREL_FRAME_TRACE files
                                  (docs/performance.md)
  check [-v]                      Phase 2 exit check: every file in $VANTREL_DATA_DIR parsed or documented
  trace-replay <trace.csv> [-v] [--rules | --drive | --demo]
                                  replay an oracle trace through the engine physics (or, with
                                  --rules, the game rules; with --drive, the whole engine from
                                  the logged notches and buttons only; with --demo, each attract
                                  demo drive from the exe's input tables) and compare
  trace-sound <trace.csv> [--demo | --log <game sound log> [--global]] [--rows A-B] [-v]
                                  replay a trace's drive with the stage sounds and compare the
                                  sound starts with the original's voices (voice0..9 columns);
                                  --rows prints both sides of those rows; --log compares the
                                  game's own run (VANTREL_SOUND_LOG), by drive tick, or with
                                  --global a headless run from boot by global tick; displaced,
                                  missing or extra starts fail it, pitch and volume differences do not
  play-sound <code> [--wav FILE] [--rate HZ] [--seconds S] [--pitch P | --sweep FROM:TO]
                    [--volume V] [--release-after S] [--resampler linear|nearest|sinc]
                                  play a sound code (hex 0x31 / 31h or decimal; 0x1000|n =
                                  sequence n) live, or render it to a WAV (gitignored out/)
  movie <info|decode|compare|png> [file] [...]
                                  decode komachi.dat with our MPEG-1 decoders: facts and speed,
                                  raw dumps, PSNR/SNR against a reference (movie for the options)
  upscale-textures --method <xbrz|esrgan|waifu2x|nearest> [--scale N] [--out DIR] [...]
                                  build a texture pack from $VANTREL_DATA_DIR (upscale-textures
                                  --help for the options; docs/texture-packs.md)
  upscale-sprites [--frame <shot.layer.txt>]... [--out DIR]
                                  contact sheets of the HUD sprites upscaled by every method
                                  (upscale-sprites --help; docs/texture-packs.md)
  dreamcast map <pc-install-dir> <dc-disc-dir> [--out FILE]
                                  derive data-manifest/dreamcast-map.txt from both releases
                                  (maintainers; docs/re/dreamcast.md))usage";
}

// command_help returns this text in place of the command's entry in the usage. The defaults it
// names are plain words here, so a change to the command's defaults has to be repeated in the
// text.
std::string_view upscale_textures_help() {
    return R"help(upscale-textures --method <xbrz|esrgan|waifu2x|nearest> [--scale N] [--out DIR]
                 [--model NAME] [--mask <smooth|nearest>] [--pad N] [--only texr1,textr2]
                 [--tool PATH] [--noise 0..3] [--keep-work]
  builds a texture pack from $VANTREL_DATA_DIR's tex*.rom (default --scale 4, --out
  out/texpacks/<method>[-<model>]). esrgan runs realesrgan-ncnn-vulkan (Vulkan; --model
  realesrgan-x4plus [default], realesrgan-x4plus-anime, realesr-animevideov3), waifu2x runs
  waifu2x-converter-cpp (OpenCL, else CPU); both from PATH or --tool, e.g.
  their release builds unpacked into a folder on PATH (no Debian package has them))help";
}

// Like the texture help, this replaces the command's entry in the usage when command_help is asked
// for it.
std::string_view upscale_sprites_help() {
    return R"help(upscale-sprites [--out DIR] [--frame <shot.layer.txt>]... [--no-external]
                [--esrgan PATH] [--waifu2x PATH]
  contact sheets of the HUD sprites upscaled by every method (default --out
  out/explain/upscale_hud). --frame recomposes a headless shot taken with VANTREL_SHOT_LAYER=1
  (`vantrel play … --shot T:F.ppm` writes F.layer.txt and F.world.ppm) with each method.
  The AI methods need realesrgan-ncnn-vulkan and waifu2x-converter-cpp on PATH (or the
  flags), e.g. their release builds unpacked into a folder on PATH (no Debian package has them);
  --no-external leaves them out.)help";
}

// Commands with a help text of their own are answered first, so their entries in the usage are not
// searched. For the others the usage is scanned once, collecting the matching command line and the
// deeper indented lines that follow it.
std::optional<std::string> command_help(std::string_view command) {
    if (command == "upscale-textures") return std::string(upscale_textures_help());
    if (command == "upscale-sprites") return std::string(upscale_sprites_help());
    if (command == "movie") return movie::movie_usage();
    if (command == "dreamcast") return std::string(dreamcast_usage());
    // A command's line starts with two spaces and its name; the lines under it are indented
    // further.
    const std::string_view usage = usage_text();
    std::string found;
    // True from the matching command's line until the next command line or a line indented by
    // fewer than three spaces.
    bool inside = false;
    for (std::size_t start = 0; start < usage.size();) {
        // The last line has no newline, so find gives npos and min turns that into the text's
        // size. The next start is then one past the size, which ends the loop.
        const std::size_t end = std::min(usage.find('\n', start), usage.size());
        const std::string_view line = usage.substr(start, end - start);
        start = end + 1;
        const bool command_line = line.size() > 2 && line.starts_with("  ") && line[2] != ' ';
        if (command_line) {
            const std::string_view rest = line.substr(2);
            // The name must be followed by a space or the end of the line, so "trace" does not
            // match "trace-replay". An empty name matches nothing either, since the character
            // after the two spaces is not a space.
            inside = rest.starts_with(command) && (rest.size() == command.size() || rest[command.size()] == ' ');
        } else if (!line.starts_with("   ")) {
            // Headings such as "commands:" and blank lines belong to no command and close the
            // entry.
            inside = false;
        }
        if (!inside) continue;
        if (!found.empty()) found += '\n';
        found += line;
    }
    if (found.empty()) return std::nullopt;
    return "usage: vantrel-tools " + found.substr(2);
}

}  // namespace vantrel::tools
