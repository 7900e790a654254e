#!/usr/bin/env bash
# One application per support folder, failing closed, with the built
# application started as a user starts it (offscreen, in a fresh HOME):
#
#   instance-check.sh <application> [seconds to come up] [seconds a start may take]
#
# 1. A lock that cannot be held ("instance.lock" is a folder, a symbolic link,
#    or a file of another user left by a run with sudo): two starts at once
#    both refuse with a sentence naming the file, neither runs (no store is
#    made), and what is at the path stays as it was.
# 2. A running application that is stopped (SIGSTOP): a dozen starts at once,
#    more than its socket's queue holds, each end in time (10 s; a sanitizer
#    build on a busy machine needs longer only to load and tear down) and say
#    that it did not answer; once it runs again, it ends cleanly on SIGTERM.
# 3. A home folder whose path is long (a full name in Cyrillic), with its own
#    runtime folder and without one, and a short one: the first start says
#    nothing about its socket, and a second start brings it forward.
set -uo pipefail

app=${1:?usage: instance-check.sh <application> [up-seconds]}
up_seconds=${2:-60}
start_seconds=${3:-10}

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvelo-instance.XXXXXX")
chmod 0755 "$work"
running=""
# The application's fallback socket folder: the starts below without a
# runtime folder of their own make it; it goes at the end when this check
# made it and it is empty (the applications it started remove their sockets
# when they end; another start running meanwhile keeps it).
fallback=/tmp/tarvelo-divozuved-$(id -u)
if [ -e "$fallback" ]; then fallback_made=0; else fallback_made=1; fi
cleanup() {
  if [ -n "$running" ] && kill -0 "$running" 2>/dev/null; then
    kill -CONT "$running" 2>/dev/null
    kill -KILL "$running" 2>/dev/null
  fi
  rm -rf "$work"
  if [ "$fallback_made" = 1 ]; then
    rmdir "$fallback" 2>/dev/null || true
  fi
}
trap cleanup EXIT

fail() {
  echo "instance check: $*" >&2
  exit 1
}

# Starts the application in HOME $1 (as user $2 when given), output to $3;
# its runtime folder is $runtime ("$1/runtime" unless set; "unset": none).
runtime=""
start_app() {
  local home=$1 user=$2 log=$3
  local variable="XDG_RUNTIME_DIR=${runtime:-$home/runtime}"
  [ "$runtime" != unset ] || variable="-u XDG_RUNTIME_DIR"
  if [ -n "$user" ]; then
    env $variable HOME="$home" QT_QPA_PLATFORM=offscreen \
      setpriv --reuid="$user" --regid="$user" --clear-groups "$app" >"$log" 2>&1 &
  else
    env $variable HOME="$home" QT_QPA_PLATFORM=offscreen "$app" >"$log" 2>&1 &
  fi
}

# The name of the socket of support folder $1: a hash of its real path.
socket_name() {
  echo "tarvelo-divozuved-$(printf %s "$(realpath "$1")" | sha256sum | cut -c1-16).socket"
}

# Where the application of support folder $1 listens when it has no runtime
# folder of its own, started as user id $2: a folder of the user's under
# /tmp.
fallback_socket() {
  echo "/tmp/tarvelo-divozuved-$2/$(socket_name "$1")"
}

# Where the running application of support folder $1 says (in its lock
# file) that it listens; "" before it has said so.
recorded_socket() {
  sed -n 2p "$1/instance.lock" 2>/dev/null
}

# Waits for process $1 to end within $2 seconds; its status (or "timeout")
# goes to $ended.
ended=""
wait_for_end() {
  local pid=$1 seconds=$2 started=$SECONDS
  while kill -0 "$pid" 2>/dev/null; do
    if [ $((SECONDS - started)) -ge "$seconds" ]; then
      kill -KILL "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
      ended=timeout
      return
    fi
    sleep 0.1
  done
  wait "$pid"
  ended=$?
}

# ---- 1. A lock that cannot be held.
user=""
if [ "$(id -u)" -eq 0 ]; then
  # The starts run as "nobody", the lock file belongs to root.
  user=$(id -u nobody 2>/dev/null) || fail "no user \"nobody\" to start the application as"
fi
for kind in folder link foreign; do
  home="$work/home-$kind"
  support="$home/Library/Tarvelo/TarveloDivozuved"
  lock="$support/instance.lock"
  mkdir -p "$support"
  echo "the user's" >"$home/mine.txt"
  case $kind in
    folder) mkdir "$lock"; echo mine >"$lock/notes.txt" ;;
    link) ln -s "$home/mine.txt" "$lock" ;;
    foreign)
      # Left by a run as root; without root, a file its owner cannot open
      # stands in for it.
      : >"$lock"
      if [ -n "$user" ]; then chmod 0600 "$lock"; else chmod 0000 "$lock"; fi ;;
  esac
  [ -n "$user" ] && chown -R "$user:$user" "$home" && chown -h root:root "$lock"
  before=$(stat -c '%i %f %u' "$lock")
  start_app "$home" "$user" "$home/first.log"; first=$!
  start_app "$home" "$user" "$home/second.log"; second=$!
  for which in first second; do
    pid=${!which}
    wait_for_end "$pid" "$up_seconds"; status=$ended
    [ "$status" = 1 ] || { cat "$home/$which.log" >&2; fail "$kind: the $which start ended with status $status, not refused"; }
    grep -q "Tarvelo Divozuved cannot start: its lock file $lock " "$home/$which.log" ||
      { cat "$home/$which.log" >&2; fail "$kind: the $which start did not name the lock file"; }
  done
  [ ! -e "$support/Model.sqlite" ] || fail "$kind: a refused start opened the store"
  [ ! -e "$support/ownership.journal" ] || fail "$kind: a refused start began its journal"
  [ ! -e "$home/runtime/$(socket_name "$support")" ] && [ ! -e "$(fallback_socket "$support" "${user:-$(id -u)}")" ] ||
    fail "$kind: a refused start listened"
  [ "$(stat -c '%i %f %u' "$lock")" = "$before" ] || fail "$kind: what was at the lock's path changed"
  [ "$(cat "$home/mine.txt")" = "the user's" ] || fail "$kind: the user's file changed"
  [ "$kind" != folder ] || [ "$(cat "$lock/notes.txt")" = mine ] || fail "$kind: the folder's contents changed"
  echo "instance check: $kind at the lock's path refused both starts"
done

# ---- 2. A stopped running application.
home="$work/home-stopped"
mkdir -p "$home"
store="$home/Library/Tarvelo/TarveloDivozuved/Model.sqlite"
start_app "$home" "" "$home/running.log"; running=$!
deadline=$((SECONDS + up_seconds))
until [ -f "$store" ] && [ -S "$(recorded_socket "$home/Library/Tarvelo/TarveloDivozuved")" ]; do
  kill -0 "$running" 2>/dev/null || { cat "$home/running.log" >&2; fail "the application ended before it came up"; }
  [ "$SECONDS" -lt "$deadline" ] || fail "the application did not come up within ${up_seconds} s"
  sleep 0.2
done
kill -STOP "$running"
starts=()
for index in $(seq 1 12); do
  start_app "$home" "" "$home/start-$index.log"
  starts+=($!)
done
for index in $(seq 1 12); do
  wait_for_end "${starts[$((index - 1))]}" "$start_seconds"; status=$ended
  log="$home/start-$index.log"
  [ "$status" = 0 ] || { cat "$log" >&2; fail "start $index beside a stopped application ended with $status"; }
  grep -q "but it did not answer within 2 seconds" "$log" ||
    { cat "$log" >&2; fail "start $index did not say that the running one did not answer"; }
done
echo "instance check: 12 starts beside a stopped application each ended within ${start_seconds} s"
kill -CONT "$running"
kill -TERM "$running"
wait_for_end "$running" 30; status=$ended
running=""
[ "$status" = 0 ] || fail "the application ended with status $status after SIGCONT and SIGTERM"

# ---- 3. Long home folders and a short one.
# Fontconfig leaks at the end of a run with a HOME this long; a sanitizer
# build would end with a failure for it.
export LSAN_OPTIONS="suppressions=$(dirname "$0")/fontconfig-leak.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
cyrillic="Александра Константиновна Преображенская-Рождественская"
for kind in long-own-runtime long-no-runtime short; do
  case $kind in
    short) home="$work/home-short"; runtime=unset ;;
    long-own-runtime) home="$work/$cyrillic 1"; runtime="$work/runtime"; mkdir -m 0700 "$runtime" ;;
    long-no-runtime) home="$work/$cyrillic 2"; runtime=unset ;;
  esac
  support="$home/Library/Tarvelo/TarveloDivozuved"
  mkdir -p "$home"
  start_app "$home" "" "$home/first.log"; running=$!
  deadline=$((SECONDS + up_seconds))
  until [ -f "$support/Model.sqlite" ] && [ -S "$(recorded_socket "$support")" ]; do
    kill -0 "$running" 2>/dev/null || { cat "$home/first.log" >&2; fail "$kind: the application ended before it came up"; }
    [ "$SECONDS" -lt "$deadline" ] || { cat "$home/first.log" >&2; fail "$kind: the application did not come up within ${up_seconds} s"; }
    sleep 0.2
  done
  socket=$(recorded_socket "$support")
  case $kind in
    long-own-runtime) [ "${socket%/*}" = "$runtime" ] || fail "$kind: the socket $socket is not in its runtime folder" ;;
    *) [ "$socket" = "$(fallback_socket "$support" "$(id -u)")" ] || fail "$kind: the socket $socket is not in the folder under /tmp" ;;
  esac
  start_app "$home" "" "$home/second.log"; second=$!
  wait_for_end "$second" "$up_seconds"; status=$ended
  [ "$status" = 0 ] || { cat "$home/second.log" >&2; fail "$kind: the second start ended with $status"; }
  grep -q "Tarvelo Divozuved is running already with the support folder $support (process $running); its window was brought forward." "$home/second.log" ||
    { cat "$home/second.log" >&2; fail "$kind: the second start did not bring the first forward"; }
  if grep -q "A later start cannot bring this one forward" "$home/first.log"; then
    cat "$home/first.log" >&2; fail "$kind: the first start noted that it cannot be brought forward"
  fi
  kill -0 "$running" 2>/dev/null || fail "$kind: the first ended when the second start was refused"
  kill -TERM "$running"
  wait_for_end "$running" 30; status=$ended
  running=""
  [ "$status" = 0 ] || fail "$kind: the application ended with status $status after SIGTERM"
  [ ! -e "$socket" ] || fail "$kind: the socket $socket stayed after an orderly end"
  echo "instance check: $kind home: a second start brought the first forward"
done
runtime=""
echo "instance check: every start refused or ended in time"
