#!/usr/bin/env bash
# Decodes the sound of the synthetic intro movie with the Linux program and with the Windows
# program (under Wine) and wants the two sample files byte for byte equal: the decoder's float
# arithmetic is the same on both systems, its tables included.
#   same_movie_sound.sh MOVIE LINUX_PROGRAM WINDOWS_PROGRAM WINE_COMMAND...
# The movie is the one the Linux side made with ffmpeg for the Windows tests.
set -euo pipefail
movie=$1 linux=$2 windows=$3
shift 3
for file in "$movie" "$linux" "$1"; do
  [ -e "$file" ] || { echo "missing: $file" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$linux" movie decode "$movie" --audio "$work/linux.f32" >/dev/null
"$@" "$windows" movie decode "Z:${movie//\//\\}" --audio "Z:${work//\//\\}\\windows.f32" >/dev/null
[ -s "$work/linux.f32" ] || { echo "the Linux program wrote no samples" >&2; exit 1; }
cmp "$work/linux.f32" "$work/windows.f32"
echo "$(( $(stat -c %s "$work/linux.f32") / 4 )) samples equal"
