#!/bin/sh
# Vantrel issue mark 7 (2025-01-02 03:04:05 UTC, stage drive): renders the marked tick again,
# headless, from the recorded inputs (docs/marks.md). Compare with screenshot.png
# (the window may have shown a frame between two ticks).
#   ./reproduce.sh          writes replay.ppm
set -eu
cd "$(dirname "$0")"
# The settings come from the flags below only.
for v in $(env | sed -n 's/^\(VANTREL_[A-Z0-9_]*\)=.*/\1/p'); do unset "$v"; done
VANTREL=${VANTREL:-/opt/vantrel/bin/vantrel}
case "${1:-}" in
*)
    exec "$VANTREL" \
        --data '/games/data dir' \
        play 3 \
        --difficulty hard \
        --save eeprom.dat \
        --lang en \
        --one-line-captions \
        --staff-kanji \
        --landmark-names \
        --dreamcast-plates \
        --board-names \
        --subtitles \
        --font '/fonts/my font.ttf' \
        --hud-layout original \
        --ui-scaling smooth \
        --wide-menus \
        --no-hud-upscale \
        --interpolate \
        --vsync \
        --no-fullscreen \
        --movie-scaling smooth \
        --wide-visibility \
        --no-square-pixels \
        --no-stable-track-variants \
        --no-texture-filtering \
        --anisotropic 1 \
        --msaa 4 \
        --no-ground-variation \
        --no-ground-detiling \
        --fog \
        --wide-weather \
        --wide-coupling-band \
        --cab-fov-fixed \
        --far-traffic \
        --max-lod \
        --even-track-width \
        --early-activation \
        --draw-distance 2x \
        --distance-fade \
        --fine-depth \
        --master-volume 100 \
        --audio-resampler sinc \
        --no-smooth-volume \
        --no-extra-sound-voices \
        --save-on-change \
        --save-timed-out-names \
        --hybrid-input \
        --keyboard-with-controller \
        --exit-no-to-menu \
        --movie-in-menu \
        --unique-routes \
        --no-pc-start-times \
        --pc-result-monitor \
        --pc-station-caption \
        --locale-dir /loc \
        --size 1280x960 \
        --inputs inputs.txt \
        --shot 120:replay.ppm
    ;;
esac
