#!/bin/sh
# Runs a Windows program of the cross build under Wine, for CTest and the test discovery.
# Wine's server quits a few seconds after its last program, and a program that starts while
# it quits fails ("recvmsg: Connection reset by peer"); so the first run of a test session
# starts a server that stays 30 seconds after the last one, and later runs find it there.
/usr/lib/wine/wineserver -p30 2>/dev/null || true
exec /usr/lib/wine/wine64 "$@"
