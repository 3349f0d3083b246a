#!/usr/bin/env bash
# Runs the manifest command of the Linux program and of the Windows program (under Wine) on
# one folder and wants the two documents byte for byte equal.
#   same_manifest.sh LINUX_PROGRAM WINDOWS_PROGRAM WINE_COMMAND...
# The folder is handed to the Windows program as a drive-letter path with back-slashes.
set -euo pipefail
linux=$1 windows=$2
shift 2
for tool in "$linux" "$1"; do
  [ -x "$tool" ] || { echo "missing program: $tool" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/release"
mkdir -p "$root/DATA/sub" "$root/BIN" "$root/日本" "$root/with space"
printf 'some bytes\n' > "$root/plain.bin"
: > "$root/DATA/empty"
head -c 1000 /dev/zero > "$root/DATA/zeros.dat"
# More than one read chunk, and not a multiple of it.
head -c 2500000 /dev/urandom > "$root/BIN/big.bin"
for name in A.TXT b.txt B.txt a.txt "é.txt" "日本.txt" "～tilde" "😀smile" "with space/x y.txt" \
            "日本/カナ.dat" "DATA/sub/nested.bin" "v1.2.tar"; do
  printf '%s' "$name" > "$root/$name"
done

"$linux" manifest "$root" pc > "$work/linux.toml"
"$@" "$windows" manifest "Z:${root//\//\\}" pc > "$work/windows.toml"
if ! cmp "$work/linux.toml" "$work/windows.toml"; then
  diff "$work/linux.toml" "$work/windows.toml" >&2 || true
  exit 1
fi
grep -c '^path = ' "$work/linux.toml"
