#!/bin/sh
# Runs a Windows program of the cross build under Wine, for CTest and the test discovery.
# Wine's server quits a few seconds after its last program, and a program that starts while
# it quits fails ("recvmsg: Connection reset by peer"); so the first run of a test session
# starts a server that stays 30 seconds after the last one, and later runs find it there. The
# server keeps no file of ours open: with the run's standard output it would hold CTest's pipe of
# that test until it quits, and the test (and the step after the last one) would last 30 s more.
/usr/lib/wine/wineserver -p30 </dev/null >/dev/null 2>&1 || true
exec /usr/lib/wine/wine64 "$@"
