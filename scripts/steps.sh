# Per-step timing for the build and test scripts, sourced by them.
#
#   step NAME COMMAND...   runs COMMAND and records when it started (seconds into the run),
#                          its wall time and the processor time (user and system) of everything
#                          it started and waited for
#   steps_report           prints the table of the steps recorded so far
#
# The steps go to the file VANTREL_STEP_LOG names; the outermost script that sources this file
# sets it, so the steps of the scripts it calls land in the same table.
if [ -z "${VANTREL_STEP_LOG:-}" ]; then
  VANTREL_STEP_LOG=$(mktemp "${TMPDIR:-/tmp}/vantrel-steps.XXXXXX")
  export VANTREL_STEP_LOG
  VANTREL_STEP_OWNER=$$
  printf '%s %s\n' "$(date +%s.%N)" "$(cut -d' ' -f1-3 /proc/loadavg)" >"$VANTREL_STEP_LOG.start"
fi

# The children's processor time so far, in seconds: "user system". `times` runs in this shell
# (a subshell starts with no children's time of its own); the file carries its answer out. The
# files are the shell's own (its process id), since steps may run at once in two shells.
_steps_children() {
  local own="$VANTREL_STEP_LOG.$BASHPID.times"
  times >"$own"
  awk -v l="$(sed -n 2p "$own")" 'BEGIN {
    n = split(l, f, " ")
    for (i = 1; i <= 2; i++) { split(f[i], p, "m"); sub("s", "", p[2]); t[i] = p[1] * 60 + p[2] }
    printf "%.1f %.1f\n", t[1], t[2] }'
}

step() {
  local name=$1 t0 t1 u0 s0 u1 s1 rc=0
  shift
  t0=$(date +%s.%N)
  _steps_children >"$VANTREL_STEP_LOG.$BASHPID.t0"; read -r u0 s0 <"$VANTREL_STEP_LOG.$BASHPID.t0"
  "$@" || rc=$?
  t1=$(date +%s.%N)
  _steps_children >"$VANTREL_STEP_LOG.$BASHPID.t1"; read -r u1 s1 <"$VANTREL_STEP_LOG.$BASHPID.t1"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.1f", b-a}')" \
    "$(awk -v a="$u0" -v b="$u1" 'BEGIN{printf "%.1f", b-a}')" \
    "$(awk -v a="$s0" -v b="$s1" 'BEGIN{printf "%.1f", b-a}')" \
    "$(cut -d' ' -f1 /proc/loadavg)" "$rc" "$t0" >>"$VANTREL_STEP_LOG"
  return "$rc"
}

steps_report() {
  [ -f "$VANTREL_STEP_LOG" ] || return 0
  local start load now
  read -r start load <"$VANTREL_STEP_LOG.start"
  now=$(date +%s.%N)
  echo
  echo "step timing (wall and processor seconds; start: seconds into the run; load: the 1-minute"
  echo "average as the step ended)"
  awk -F'\t' -v start="$start" -v now="$now" -v load="$load" -v cores="$(nproc)" '
    BEGIN { printf "  %-26s %8s %8s %8s %8s %6s\n", "step", "start", "wall", "user", "system", "load" }
    { printf "  %-26s %8.1f %8.1f %8.1f %8.1f %6s%s\n", $1, $7 - start, $2, $3, $4, $5, ($6 == 0 ? "" : "  FAILED")
      u += $3; s += $4 }
    END { printf "  %-26s %8s %8.1f %8.1f %8.1f\n", "all", "", now - start, u, s
          printf "  (%d cores; load at the start %s)\n", cores, load }' "$VANTREL_STEP_LOG"
}

# The outermost script prints the table when it ends, however it ends.
if [ "${VANTREL_STEP_OWNER:-}" = $$ ]; then
  trap 'rc=$?; steps_report; rm -f "$VANTREL_STEP_LOG" "$VANTREL_STEP_LOG".*; exit $rc' EXIT
fi
