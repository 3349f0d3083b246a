#include "vantrel/modes/command/usage.hpp"

namespace vantrel::entry {

namespace {
// Kept in one piece: -h prints it, and it is the whole message of the usage errors.
constexpr std::string_view kUsage = R"usage(
usage: vantrel [options] [--joystick-dat <file>] [--combo <file>] [--mute]
                [--inputs <script>] [--shot <ticks>:<file.ppm>] [--save <eeprom.dat>]
       vantrel play <stage 0..19> [--difficulty <0..3, default: the save's>] [--station <n>] [--keys <0..6>] [options]
                     [--joystick-dat <file>] [--combo <file>]
                     [--inputs <script>] [--shot <ticks>:<file.ppm>] [--speedometer <0|1|2>]
                     [--save <eeprom.dat>] [--global-tick <n>] [--replay] [--replays <REPLAY.DAT>]
       vantrel view <route.com> [options]
       vantrel shot <route.com> --at <metres> --out <file.ppm> [options]
       vantrel pad <monitor|calibrate|learn> [--mode <4..6>] [--joystick-dat <file>] [--combo <file>]
       vantrel pad rumble [strong weak [ms]]   vibrate the pad (levels 0..1; none: the game's jolts)
       vantrel import <image or folder>
                     import the game data from a disc image (.cue, .mds/.mdf, .bin, .iso), a copy
                     of the disc or a mounted disc, verified, into the port's data folder
       vantrel install-desktop [--exec <path>] [--uninstall]
                     desktop entry + icon under $XDG_DATA_HOME (opt-in; see --help)
       vantrel label-audit [--out <dir>] [--catalogue <en.toml>] [--palette <n>]
                     check the catalogue's regions against the art (report + crops)

options:
  --data <dir>             the extracted disc or installed game (after env VANTREL_DATA_DIR; else
                           data\ next to the exe, else config.toml data_dir, else the imported
                           data; docs/building.md). Without any, a window asks for the disc
  --disc <image or folder> for launchers: import from it on the first start (as `import`), then
                           play; later starts use the import
  --console                Windows: log to the starting shell's console or a new one (every start
                           also writes a log to %APPDATA%\vantrel\logs)
  --speed <km/h>           fly-through speed (default 80)
  --gradient-variant <0|1> sky/ground gradient set (1 = the timed alternate set)
  --fog                    view: linear fog everywhere (off by default); elsewhere the switch
  --hud                    the driving HUD over the view (test values)
  --debug-title            live debug text in the window title (env VANTREL_DEBUG_TITLE=1)
  --size <WxH>             window/frame size (default 1280x800, 16:10)
  --lang <en|ja>           language (ja = the original art; env VANTREL_LANG; remembered in
                           config.toml: on the first start the game asks once)
  --font <files>           TTF/OTF fonts for translated text, primary first, :-separated
                           fallbacks (env VANTREL_FONT; default: bundled M+ 2 Medium)
  --display-font <files>   the same for display text: headers, menu titles, banners
                           (env VANTREL_DISPLAY_FONT; default the --font list)
  --locale-dir <dir>       extra catalogue directory, <dir>/<lang>.toml (env VANTREL_LOCALE_DIR)
  --texture-pack <dir>     replacement 3D texture pages (env VANTREL_TEXTURE_PACK; default: the
                           original textures; docs/texture-packs.md, vantrel-tools upscale-textures)
  --hud-layout <original|enhanced>
                           2D layout (env VANTREL_HUD_LAYOUT; default original = the 4:3 design);
                           enhanced: driving HUD at the window's edges, wider station plates
                           (bilingual with a translation)
  --ui-scaling <smooth|integer|nearest>
                           how the 2D layer reaches the window (env VANTREL_UI_SCALING): smooth =
                           sharp bilinear (default), integer = largest whole multiple, centred,
                           nearest = plain nearest neighbour (uneven pixels)
  --ui-scale <1..4>        fixed 2D canvas multiple (640x480 x n; env VANTREL_UI_SCALE); default:
                           follows the window height (smooth: ceil(h/480), integer: floor(h/480))
  --draw-distance <original|2x|3x|max>
                           the 3D view's far plane (env VANTREL_DRAW_DISTANCE): original 320 m,
                           2x (default), 3x, max 1280 m; scenery and track are built out to it
  --audio-resampler <linear|nearest|sinc>
                           how each sound is resampled to the device rate (env
                           VANTREL_AUDIO_RESAMPLER): sinc (default) = band-limited, no aliasing or
                           images; linear or nearest = the candidates for DirectSound's own
  --master-volume <10..100>
                           the level of all sound in per cent, in steps of 10 (env
                           VANTREL_MASTER_VOLUME; --no-master-volume = 100) [100, the original's]
  --smooth-volume          volume changes ramped over a few ms instead of stepped [off]
  --extra-sound-voices     24 more sound-effect voices, so no sound is dropped [off]
  --movie-scaling <smooth|sharp|nearest>
                           the Komachi movie's filter (env VANTREL_MOVIE_SCALING): smooth =
                           bilinear (default), sharp = sharp bilinear like the UI, nearest
  --hint-device <pad|keyboard>
                           the button hints shown with hybrid input, fixed (env
                           VANTREL_HINT_DEVICE; headless shots have no pad to follow)
  --inputs <script>        scripted keys, notches and gamepad (docs/marks.md, "Input scripts")
  --save <eeprom.dat>      start from this save, read only (an issue mark's replay)
  --replays <REPLAY.DAT>   check aid: read and keep the stored replays (自動運転) in this file,
                           also headless (`play --replay` plays its stage back)
  --global-tick <n>        play: the global tick counter at the start (an issue mark's replay)

switches (docs/settings.md): --<name> turns one on, --no-<name> off; config.toml key <name> with
  _ for -, env VANTREL_<NAME> = 1/0. Off is the original's behaviour. [default]
  --wide-visibility        scenery for the window's wider view [on] (--original-visibility)
  --square-pixels          no 7.9 % horizontal stretch of the 3D view [off]
  --stable-track-variants  side-track models don't switch every point (no flicker) [off]
  --texture-filtering      mipmaps + trilinear filtering (no shimmer; blurs close-ups) [off]
  --ground-variation       soft brightness/tint variation on the ground [off]
  --ground-detiling        ground textures without a regular tile grid [off]
  --anisotropic <1|2|4|8|16>
                           anisotropic filtering with mipmaps, close-ups stay sharp
                           (env VANTREL_ANISOTROPIC; 1 or --no-anisotropic = off) [off]
  --msaa <1|2|4|8>         multisampled 3D view, smooth cut-out edges (env VANTREL_MSAA;
                           1 or --no-msaa = off) [off]
  --fog                    the snow fog of RavloSetting's FOGENABLE [on]
  --wide-weather           raindrops and snow over the whole width [on] (--original-weather)
  --wide-coupling-band     the coupling game's black band over the whole width [on]
  --cab-fov-fixed          the cab view stays at 45° after an obstacle scene, not 30° [on]
  --far-traffic            AI trains drawn to the far plane, not 150 m [on] (--original-traffic)
  --max-lod                track and trains in their most detailed models at any distance [on]
  --even-track-width       rails and ballast of even width, no steps at the joins [on]
  --early-activation       scenery and side tracks activated at the far plane [on]
  --distance-fade          the far edge dissolves into the background [on]
  --fine-depth             depth steps that stay fine with distance (16-bit Z: off) [on]
  --interpolate            camera, trains, wiper, snow, needle between ticks [on]
  --vsync                  present with vsync [on] (--uncapped)
  --fullscreen             borderless full screen; Alt+Enter or F11 switch it [off]
  --wide-menus             menu backdrops to the edges of a wide window [on]
  --hud-upscale            HUD and menu art enlarged with xBRZ edges, not pixel blocks [off]
  --one-line-captions      translation: captions and banners as one line [on]
  --staff-kanji            translation: kanji after the staff roll's names [on]
  --landmark-names         translation: names under the landmark plates [on]
  --dreamcast-plates       Dreamcast data, translation, enhanced HUD: station plates [on]
  --board-names            translation: romaji under the route board's kanji [on]
  --subtitles              translation: English subtitles for the Japanese voices [on]
  --save-on-change         eeprom.dat written after every change, not only at exit [on]
  --save-timed-out-names   a timed-out name entry is saved [on]
  --hybrid-input           keyboard and controller at once in every control mode, hints
                           follow the last device used [on]
  --keyboard-with-controller
                           hybrid input off: keyboard horn and ATS confirm in controller
                           modes [on]
  --exit-no-to-menu        exit dialog No returns to the title menu, not attract [on]
  --movie-in-menu          the Komachi movie as item 6 of the title menu [on]
  --unique-routes          route select lists each stage of a group once [on]
  --pc-start-times         Dreamcast data: the PC's easiest-difficulty start times [off]
  --pc-result-monitor      Dreamcast data: the station result's monitor in the PC's place [on]
  --pc-station-caption     Dreamcast data: the station caption in the PC's place [on]

settings file: $VANTREL_HOME/config.toml, else $XDG_DATA_HOME/vantrel/config.toml, else
  ~/.local/share/vantrel/config.toml (the home folder, docs/building.md; %APPDATA%\vantrel on
  Windows; copied once from the old vtrl folder if only that exists),
  keys lang, hud_layout, ui_scaling, ui_scale, font, display_font, texture_pack and the
  switches above (docs/settings.md, docs/localisation.md). Flags override the environment,
  which overrides the file. Headless --shot runs never read it.

play keys (mode 0): Down/Up power +/-, Right/Left brake +/- (one more press past B8 = EB),
  Space horn, Enter ATS confirm / panel / menu confirm, Esc pause / cancel, Up/Down menu cursor
pad (hybrid input, Xbox layout): d-pad or left stick down/up power +/-, d-pad right/left or
  right stick up/down brake +/-, LT/LB power +/-, RT/RB brake +/-, A ATS confirm / panel /
  confirm, B cancel, X horn, Y R (auto run), Menu pause, View issue mark
issue mark (docs/marks.md): F12, or the pad's View button, saves the frame, the state
  and the inputs so far under $XDG_DATA_HOME/vantrel/marks (%APPDATA%\vantrel\marks)
view keys: Space pause, Up/Down speed, Left/Right jump 100 m, L track lines, F fog, Esc quit)usage";
}  // namespace

// The literal starts with the line feed after its opening delimiter, which is not part of it.
std::string_view usage_text() { return kUsage.substr(1); }

}  // namespace vantrel::entry
