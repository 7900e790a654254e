#!/usr/bin/env bash
# The store's files with the built application started as a user starts it,
# on a private X server (Xvfb with openbox; Quit and Close Window are typed
# with xdotool), each row in a fresh HOME:
#
#   store-files-check.sh <application> [seconds to come up] [seconds to end]
#
# 1. A change, then each orderly end (SIGTERM, Quit, closing the last window):
#    the application ends with status 0 and "Model.sqlite", copied alone into
#    another folder, holds the change; no write-ahead log is left beside it.
#    The change is the first start's root and sections, or a run an earlier
#    process left running, which the start ends as failed.
# 2. A backup copied over "Model.sqlite" while the application is not running
#    is what the next start shows.
# 3. "Model.sqlite" moved to another folder (and "store.path" set to it)
#    leaves nothing behind and carries every change.
# 4. A write-ahead log left by a kill belongs to its store: copied with it, it
#    holds the change; without its "Model.sqlite" the start refuses, naming the
#    files, and neither removes them nor makes a new store; with the file put
#    back, the change is there.
# 5. "Model.sqlite" a link to a missing file: the start refuses, naming the
#    link and its target, and makes nothing there; a link to a store (the
#    control) is used and stays a link.
#
# Without Xvfb, openbox, xdotool or sqlite3 the check is skipped (status 77).
set -uo pipefail

app=${1:?usage: store-files-check.sh <application> [up-seconds] [end-seconds]}
up_seconds=${2:-60}
end_seconds=${3:-10}

for tool in Xvfb openbox xdotool sqlite3; do
  command -v "$tool" >/dev/null || { echo "store files check: $tool is not installed; skipped"; exit 77; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvelo-store-files.XXXXXX")
server=""
manager=""
pid=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  [ -n "$manager" ] && kill "$manager" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "store files check: $row: $*" >&2
  if [ -n "${log:-}" ] && [ -f "$log" ]; then
    echo "--- last lines of the application's output:" >&2
    tail -30 "$log" >&2
  fi
  exit 1
}

# ---- The X session.
row="X session"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
server=$!
deadline=$((SECONDS + 30))
until [ -s "$work/display" ]; do
  kill -0 "$server" 2>/dev/null || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  [ "$SECONDS" -lt "$deadline" ] || fail "Xvfb did not name its display within 30 s"
  sleep 0.1
done
export DISPLAY=":$(cat "$work/display")"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
manager=$!
deadline=$((SECONDS + 30))
until xdotool get_num_desktops >/dev/null 2>&1; do
  [ "$SECONDS" -lt "$deadline" ] || fail "openbox did not take the screen over within 30 s"
  sleep 0.2
done
# The desktop's session bus library leaves an allocation behind at exit; it
# is not the application's.
echo "leak:libdbus-1.so" >"$work/lsan.supp"
export LSAN_OPTIONS="suppressions=$work/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

# ---- Helpers.
support() { echo "$1/Library/Tarvelo/TarveloDivozuved"; }

# Starts the application in HOME $1; its output goes to $log.
start_app() {
  log="$1/application-$((++starts)).log"
  HOME="$1" XDG_RUNTIME_DIR="$1/runtime" QT_QPA_PLATFORM=xcb "$app" >"$log" 2>&1 &
  pid=$!
}
starts=0

# The first visible window of the application titled $1 (a pattern).
window_of() { xdotool search --onlyvisible --pid "$pid" --name "$1" 2>/dev/null | head -1; }

# Waits for the index window.
wait_up() {
  local deadline=$((SECONDS + up_seconds))
  until [ -n "$(window_of '^Tarvelo Divozuved$')" ]; do
    kill -0 "$pid" 2>/dev/null || { wait "$pid"; fail "the application ended (status $?) before its index window came up"; }
    [ "$SECONDS" -lt "$deadline" ] || fail "no index window within ${up_seconds} s"
    sleep 0.2
  done
}

# Ends the application ($1: sigterm, quit, last-window, kill, or alert for the
# alert a refused start shows) and waits; its status goes to $status.
end_app() {
  local how=$1 deadline=$((SECONDS + end_seconds)) next=0 window
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$SECONDS" -ge "$next" ]; then
      # Typed keys reach a window only once it is active: asked again until
      # the application has ended.
      case $how in
        sigterm) kill -TERM "$pid" ;;
        kill) kill -KILL "$pid" ;;
        quit | last-window)
          window=$(window_of '^Tarvelo Divozuved$')
          if [ -n "$window" ]; then
            xdotool windowactivate --sync "$window" >/dev/null 2>&1
            if [ "$how" = quit ]; then xdotool key --clearmodifiers ctrl+q; else xdotool key --clearmodifiers ctrl+w; fi
          fi ;;
        alert)
          window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1)
          [ -n "$window" ] && xdotool windowactivate --sync "$window" >/dev/null 2>&1 && xdotool key Return ;;
      esac
      next=$((SECONDS + 3))
    fi
    [ "$SECONDS" -lt "$deadline" ] || fail "still running ${end_seconds} s after $how"
    sleep 0.2
  done
  # (A kill's "Killed" from the shell is not news here.)
  { wait "$pid"; } 2>/dev/null
  status=$?
  pid=""
}

# Starts the application in HOME $1, waits for its index window and ends it
# the way $2 says (see end_app), which must end it with status 0.
run_and_end() {
  start_app "$1"; wait_up; end_app "$2"
  [ "$status" -eq 0 ] || fail "ended with status $status"
}

# Runs the query $2 on a copy of the file $1 alone, in a folder of its own.
query_alone() {
  local copy
  copy=$(mktemp -d "$work/copy.XXXXXX")
  cp "$1" "$copy/Model.sqlite"
  sqlite3 "$copy/Model.sqlite" "$2" 2>&1
}

# Runs the query $2 on a copy of the store at $1 as the application reads it:
# the file with its write-ahead log, when one is there.
query_store() {
  local copy
  copy=$(mktemp -d "$work/copy.XXXXXX")
  cp "$1" "$copy/Model.sqlite"
  [ -f "$1-wal" ] && cp "$1-wal" "$copy/Model.sqlite-wal"
  sqlite3 "$copy/Model.sqlite" "$2" 2>&1
}

sections="SELECT group_name FROM model_item WHERE entity = 'SectionItem' ORDER BY group_pos"
left_run="SELECT result FROM task_group WHERE name = 'Left running'"

# Nothing but the data file at its path (no write-ahead log with anything in
# it, no shared-memory index): $1 the path.
expect_one_file() {
  if [ -s "$1-wal" ]; then fail "$1-wal holds $(stat -c %s "$1-wal") bytes after the end"; fi
  [ ! -e "$1-shm" ] || fail "$1-shm is left after the end"
}

# A HOME whose store is the template with a run an earlier process left
# running (the start ends it as failed: the change).
seeded_home() {
  local home="$work/$1"
  mkdir -p "$(support "$home")"
  cp "$template" "$(support "$home")/Model.sqlite"
  sqlite3 "$(support "$home")/Model.sqlite" \
    "INSERT INTO task_group (id, name, start_time) VALUES ((SELECT value FROM store_meta WHERE key = 'next_id'), 'Left running', $(date +%s)000000000);
     UPDATE store_meta SET value = value + 1 WHERE key = 'next_id';" || fail "the store could not be seeded"
  echo "$home"
}

# ---- 1. Each orderly end.
row="the first start, then SIGTERM"
home="$work/first"
mkdir -p "$home"
store="$(support "$home")/Model.sqlite"
run_and_end "$home" sigterm
expect_one_file "$store"
[ "$(query_alone "$store" "$sections" | tr '\n' ' ')" = "Projects Deployments " ] ||
  fail "the file alone lacks the sections: $(query_alone "$store" "$sections")"
# The template of the rows below: this store, whole.
mkdir -p "$work/template"
cp "$store" "$work/template/Model.sqlite"
[ -f "$store-wal" ] && cp "$store-wal" "$work/template/Model.sqlite-wal"
sqlite3 "$work/template/Model.sqlite" "PRAGMA user_version" >/dev/null
template="$work/template/Model.sqlite"
echo "store files check: $row: Model.sqlite alone holds the change"

for how in sigterm quit last-window; do
  row="a run left running, then $how"
  home=$(seeded_home "end-$how")
  store="$(support "$home")/Model.sqlite"
  run_and_end "$home" "$how"
  expect_one_file "$store"
  [ "$(query_alone "$store" "$left_run")" = Failure ] ||
    fail "the file alone does not hold the run's end: '$(query_alone "$store" "$left_run")'"
  echo "store files check: $row: Model.sqlite alone holds the change"
done

# ---- 2. A backup put back.
row="a backup copied over the store"
home="$work/restore"
mkdir -p "$home"
store="$(support "$home")/Model.sqlite"
run_and_end "$home" quit
mkdir -p "$work/backup"
cp "$template" "$work/backup/Model.sqlite"
sqlite3 "$work/backup/Model.sqlite" \
  "INSERT INTO model_item (id, entity, group_id, group_pos, project_name, project_location, integrate_xcode)
     VALUES ((SELECT value FROM store_meta WHERE key = 'next_id'), 'ProjectItem',
             (SELECT id FROM model_item WHERE group_name = 'Projects'), 0, 'From the backup', '/src/backup', 0);
   UPDATE store_meta SET value = value + 1 WHERE key = 'next_id';" || fail "the backup could not be made"
cp "$work/backup/Model.sqlite" "$store"
run_and_end "$home" sigterm
# What the application used: the file with whatever log is beside it.
shown=$(query_store "$store" "SELECT project_name FROM model_item WHERE entity = 'ProjectItem'")
[ "$shown" = "From the backup" ] || fail "the store the start used lacks the backup's project: '$shown'"
expect_one_file "$store"
shown=$(query_alone "$store" "SELECT project_name FROM model_item WHERE entity = 'ProjectItem'")
[ "$shown" = "From the backup" ] || fail "the store does not hold the backup's project: '$shown'"
echo "store files check: $row: the backup is what the next start used"

# ---- 3. The store moved.
row="the store moved to another folder"
home=$(seeded_home moved)
old="$(support "$home")/Model.sqlite"
run_and_end "$home" quit
mkdir -p "$home/elsewhere"
mv "$old" "$home/elsewhere/Model.sqlite"
for left in "$old-wal" "$old-shm"; do
  [ ! -e "$left" ] || fail "$left is left at the old path"
done
printf '{"store.path": "%s"}\n' "$home/elsewhere/Model.sqlite" >"$(support "$home")/settings.json"
run_and_end "$home" sigterm
[ ! -e "$old" ] || fail "a store was made at the old path"
[ "$(query_alone "$home/elsewhere/Model.sqlite" "$left_run")" = Failure ] || fail "the moved store lacks the run's end"
lines=$(query_alone "$home/elsewhere/Model.sqlite" \
  "SELECT count(*) FROM task_item WHERE data LIKE 'Ended at quit%'")
[ "$lines" = 1 ] || fail "the run was ended $lines times"
echo "store files check: $row: nothing was left behind and the move carried the change"

# ---- 4. A write-ahead log left by a kill.
row="a write-ahead log left by a kill"
home=$(seeded_home killed)
store="$(support "$home")/Model.sqlite"
start_app "$home"; wait_up; end_app kill
[ -s "$store-wal" ] || fail "the kill left no write-ahead log"
mkdir -p "$work/with-wal"
cp "$store" "$store-wal" "$work/with-wal/"
[ "$(sqlite3 "$work/with-wal/Model.sqlite" "$left_run")" = Failure ] || fail "the file with its log lacks the change"
cp "$store-wal" "$work/wal-before"
mkdir -p "$home/aside"
mv "$store" "$home/aside/Model.sqlite"
start_app "$home"; end_app alert
[ "$status" -eq 1 ] || fail "a start without the data file ended with status $status, not refused"
grep -qF "Unresolved error The application's data file $store could not be opened: it is missing, but its write-ahead log $store-wal and shared-memory index $store-shm are still there" "$log" ||
  fail "the refusal does not name the files"
grep -qF "Put the data file back at $store" "$log" || fail "the refusal does not say what to do"
[ ! -e "$store" ] || fail "a new store was made beside the log"
cmp -s "$store-wal" "$work/wal-before" || fail "the write-ahead log changed"
mv "$home/aside/Model.sqlite" "$store"
run_and_end "$home" sigterm
expect_one_file "$store"
[ "$(query_alone "$store" "$left_run")" = Failure ] || fail "the change in the log was lost"
echo "store files check: $row: it stays with its store, and a start without the store refuses"

# ---- 5. Links.
row="a link to a missing store"
home="$work/dangling"
mkdir -p "$(support "$home")" "$home/disk"
store="$(support "$home")/Model.sqlite"
ln -s "$home/disk/Model.sqlite" "$store"
start_app "$home"; end_app alert
[ "$status" -eq 1 ] || fail "ended with status $status, not refused"
grep -qF "Unresolved error The application's data file $store could not be opened: it is a symbolic link to $home/disk/Model.sqlite, which does not exist" "$log" ||
  fail "the refusal does not name the link and its target"
[ ! -e "$home/disk/Model.sqlite" ] || fail "a store was made at the link's target"
[ -L "$store" ] || fail "the link is gone"
echo "store files check: $row: refused, nothing made"

row="a link to a store"
home="$work/linked"
mkdir -p "$(support "$home")" "$home/disk"
store="$(support "$home")/Model.sqlite"
cp "$template" "$home/disk/Model.sqlite"
ln -s "$home/disk/Model.sqlite" "$store"
run_and_end "$home" quit
[ -L "$store" ] && [ "$(readlink "$store")" = "$home/disk/Model.sqlite" ] || fail "the link was replaced"
expect_one_file "$home/disk/Model.sqlite"
[ "$(query_alone "$home/disk/Model.sqlite" "$sections" | tr '\n' ' ')" = "Projects Deployments " ] ||
  fail "the linked store lost its sections"
echo "store files check: $row: used through the link"
echo "store files check: every row passed"
