# Shared part of the stand-in scripts. A stand-in sources this file and calls
# standin_record, then answers with standin_answer (or its own logic).
#
# Everything lives under $HOME/.standin/<tool>/:
#   calls/<n>/argv   the arguments of call n (1, 2, ...), each ended by a NUL
#   calls/<n>/cwd    the working folder of call n
#   stdout, stderr   fixture texts printed by standin_answer (optional)
#   status           fixture exit status (optional, default 0)
#
# Tests run thousands of stand-in calls: the helpers use shell built-ins
# where a program would only repeat what the shell does.

standin_tool="${STANDIN_TOOL:-${0##*/}}"
standin_dir="$HOME/.standin/$standin_tool"
# The number of this call (its folder under calls/), set by standin_record.
standin_call=

standin_record() {
    [ -d "$standin_dir/calls" ] || mkdir -p "$standin_dir/calls"
    # The first number after the calls already recorded; mkdir is atomic, so
    # parallel calls still get distinct numbers.
    local n=1 existing
    for existing in "$standin_dir/calls"/*; do
        [ -e "$existing" ] && n=$((n + 1))
    done
    while ! mkdir "$standin_dir/calls/$n" 2>/dev/null; do
        n=$((n + 1))
    done
    standin_call=$n
    : > "$standin_dir/calls/$n/argv"
    local argument
    for argument in "$@"; do
        printf '%s\0' "$argument" >> "$standin_dir/calls/$n/argv"
    done
    pwd > "$standin_dir/calls/$n/cwd"
}

# Prints a fixture file; nothing for a missing or empty one.
standin_print() {
    if [ -s "$1" ]; then
        cat "$1"
    fi
}

# Sets standin_status to the status in a fixture file (its first line), 0
# without the file.
standin_read_status() {
    standin_status=0
    if [ -f "$1" ]; then
        read -r standin_status < "$1" || true
    fi
}

# Holds the answer back while a file "hold" lies in the folder: a test
# makes an answer land after what it does meanwhile, and removes the file
# to let it through. Not for ever: after two minutes it answers anyway.
standin_hold() {
    local waited=0
    while [ -e "$1/hold" ] && [ "$waited" -lt 2400 ]; do
        sleep 0.05
        waited=$((waited + 1))
    done
}

# Answers from the fixtures of a folder: prints its stdout and stderr and
# sets standin_status from its status.
standin_answer_from() {
    standin_print "$1/stdout"
    standin_print "$1/stderr" >&2
    standin_read_status "$1/status"
}

# Answers from the tool-wide fixtures and exits with their status.
standin_answer() {
    standin_answer_from "$standin_dir"
    exit "$standin_status"
}
