# Shared part of the stand-in scripts. A stand-in sources this file and calls
# standin_record, then answers with standin_answer (or its own logic).
#
# Everything lives under $HOME/.standin/<tool>/:
#   calls/<n>/argv   the arguments of call n (1, 2, ...), each ended by a NUL
#   calls/<n>/cwd    the working folder of call n
#   stdout, stderr   fixture texts printed by standin_answer (optional)
#   status           fixture exit status (optional, default 0)

standin_tool="${STANDIN_TOOL:-$(basename "$0")}"
standin_dir="$HOME/.standin/$standin_tool"

standin_record() {
    mkdir -p "$standin_dir/calls"
    local n=1
    # mkdir is atomic, so parallel calls get distinct numbers.
    while ! mkdir "$standin_dir/calls/$n" 2>/dev/null; do
        n=$((n + 1))
    done
    : > "$standin_dir/calls/$n/argv"
    local argument
    for argument in "$@"; do
        printf '%s\0' "$argument" >> "$standin_dir/calls/$n/argv"
    done
    pwd > "$standin_dir/calls/$n/cwd"
}

standin_answer() {
    [ -f "$standin_dir/stdout" ] && cat "$standin_dir/stdout"
    [ -f "$standin_dir/stderr" ] && cat "$standin_dir/stderr" >&2
    local status=0
    [ -f "$standin_dir/status" ] && status=$(cat "$standin_dir/status")
    exit "$status"
}
