#!/bin/sh
# Vantrel issue mark 7 (2025-01-02 03:04:05 UTC, stage drive): renders the marked tick again,
# headless, from the recorded inputs (docs/marks.md). Compare with screenshot.png
# (the window may have shown a frame between two ticks).
echo 'this mark has no replay (a check aid run)' >&2
exit 1
