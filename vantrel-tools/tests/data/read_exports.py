# Reads back every PNG and WAV under an export folder with independent readers (PIL, wave):
# prints one line per file, sorted by path, and writes the decoded pixels or sample frames to
# DUMP/<path>.raw for the test to compare.
#   read_exports.py OUT DUMP
import os
import sys
import wave

from PIL import Image

out, dump = sys.argv[1], sys.argv[2]
lines = []
for folder, _, files in os.walk(out):
    for name in files:
        path = os.path.join(folder, name)
        rel = os.path.relpath(path, out).replace(os.sep, "/")
        if name.endswith(".png"):
            with Image.open(path) as im:
                im.load()
                lines.append(f"png {rel} {im.mode} {im.width} {im.height}")
                data = im.tobytes()
        elif name.endswith(".wav"):
            with wave.open(path, "rb") as w:
                lines.append(f"wav {rel} {w.getnchannels()} {w.getsampwidth() * 8} {w.getframerate()} {w.getnframes()}")
                data = w.readframes(w.getnframes())
        else:
            continue
        target = os.path.join(dump, rel + ".raw")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)
for line in sorted(lines):
    print(line)
