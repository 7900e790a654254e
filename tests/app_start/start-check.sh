#!/usr/bin/env bash
# Starts the application the way a new user does, offscreen, in a fresh HOME
# with an empty store: the index window must come up, and SIGTERM must end the
# program cleanly (status 0) within a few seconds.
#
#   start-check.sh <application> [seconds to come up] [seconds to end]
#
# A second start in the same HOME must say that one is running and end,
# leaving the first running.
#
# The sign that the index window came up is Qt's own painting log: the index
# window's content is drawn and flushed to its window.
set -uo pipefail

app=${1:?usage: start-check.sh <application> [up-seconds] [end-seconds]}
up_seconds=${2:-60}
end_seconds=${3:-5}

home=$(mktemp -d "${TMPDIR:-/tmp}/tarvelo-start.XXXXXX")
log="$home/application.log"
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null
  fi
  rm -rf "$home"
}
trap cleanup EXIT

fail() {
  echo "start check: $*" >&2
  echo "--- last lines of the application's output:" >&2
  grep -v '^qt\.widgets\.painting:' "$log" | tail -40 >&2
  exit 1
}

store="$home/Library/Tarvelo/TarveloDivozuved/Model.sqlite"
HOME="$home" XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen \
  QT_LOGGING_RULES="qt.widgets.painting=true" \
  "$app" >"$log" 2>&1 &
pid=$!

shown() {
  grep -q 'Drawing .* of Tarvelo::IndexListViewController' "$log" &&
    grep -q 'Flushing .* of Tarvelo::PersistentWindowController' "$log"
}
deadline=$((SECONDS + up_seconds))
until shown && [ -f "$store" ]; do
  kill -0 "$pid" 2>/dev/null || { wait "$pid"; fail "the application ended (status $?) before its index window came up"; }
  [ "$SECONDS" -lt "$deadline" ] || fail "no index window within ${up_seconds} s"
  sleep 0.2
done
kill -0 "$pid" 2>/dev/null || fail "the application ended right after its index window came up"

# A second start with the same support folder says that one is running and
# ends at once; the first goes on.
second_log="$home/second.log"
HOME="$home" XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen "$app" >"$second_log" 2>&1 &
second=$!
deadline=$((SECONDS + up_seconds))
while kill -0 "$second" 2>/dev/null; do
  [ "$SECONDS" -lt "$deadline" ] || { kill -KILL "$second"; fail "a second start did not end within ${up_seconds} s"; }
  sleep 0.1
done
wait "$second"
second_status=$?
grep -q 'is running already' "$second_log" || { cat "$second_log" >&2; fail "a second start did not say that one is running"; }
[ "$second_status" -eq 0 ] || fail "a second start ended with status $second_status"
kill -0 "$pid" 2>/dev/null || fail "the application ended when a second start was refused"

kill -TERM "$pid"
deadline=$((SECONDS + end_seconds))
while kill -0 "$pid" 2>/dev/null; do
  [ "$SECONDS" -lt "$deadline" ] || fail "still running ${end_seconds} s after SIGTERM"
  sleep 0.1
done
wait "$pid"
status=$?
pid=""
[ "$status" -eq 0 ] || fail "ended with status $status after SIGTERM"
echo "start check: the index window came up and the application ended cleanly on SIGTERM"
