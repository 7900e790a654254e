#!/usr/bin/env bash
# Checks that every source file and every header compiles on its own, as a
# plain "cmake -S . -B build" builds them (one file at a time, the default
# compiler), not only inside the unity batches of the presets, which hide a
# missing include.
#
# Configures build/standalone without unity batches, then has the compiler
# check the syntax of each .cpp of the compilation database, and of each
# header in a file that includes only that header, with the flags of a .cpp
# that includes it (or, for a header only other headers include, of a .cpp
# of its folder or the nearest one above). A header whose own .cpp includes
# it first, as is the custom, is checked by that .cpp.
#
# Syntax only: no code is generated and nothing is built, so this costs far
# less than a build. A file that includes its own "X.moc" gets an empty
# one: moc's output holds only definitions and comes after everything else.
#
# Usage: scripts/check-standalone.sh [jobs]   (default: the number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${1:-$(nproc)}
source_dir=$PWD
build=$source_dir/build/standalone
trees=(Sources pbxtool app tests benchmarks)

cmake -S . -B "$build" -G Ninja -DCMAKE_UNITY_BUILD=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

work=$build/standalone-check
rm -rf "$work"
mkdir -p "$work/headers" "$work/moc"
grep -rhoE --include='*.cpp' '^#include "[^"/]+\.moc"' "${trees[@]}" |
    sed 's/^#include "\(.*\)"$/\1/' | while IFS= read -r moc; do : >"$work/moc/$moc"; done

# The sources of the database: "<file>\t<folder to run in>\t<command>", the
# command without its output and source file, file paths relative.
awk -v source="$source_dir/" -v build="$build/" '
function unescaped(text) {
    gsub(/\\\\/, "\001", text); gsub(/\\"/, "\"", text); gsub(/\001/, "\\", text)
    return text
}
function value(line) { sub(/^[^:]*: "/, "", line); sub(/",?$/, "", line); return unescaped(line) }
/^  "directory": / { directory = value($0) }
/^  "command": /   { command = value($0) }
/^  "file": /      { file = value($0) }
/^}/ {
    if (index(file, source) == 1 && index(file, build) != 1 && file ~ /\.cpp$/) {
        sub(/ -o [^ ]+ -c [^ ]+$/, "", command)
        printf "%s\t%s\t%s -I%sstandalone-check/moc\n", substr(file, length(source) + 1), directory, command, build
    }
    directory = command = file = ""
}' "$build/compile_commands.json" >"$work/sources"

find "${trees[@]}" -name '*.h' | sort >"$work/headers.list"
grep -rnE --include='*.cpp' --include='*.h' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "${trees[@]}" \
    >"$work/includes" || true

# The compilations: "<file>\t<folder to run in>\t<command>".
awk -v work="$work" -v source="$source_dir/" '
function dirOf(path) { if (path !~ /\//) return "."; sub(/\/[^\/]*$/, "", path); return path }
# Where an include of "<path>" in <file> leads among the headers: beside the
# file, or from one of the trees the targets take includes from.
function resolved(file, path,    roots, n, i, candidate) {
    n = split(dirOf(file) " Sources app pbxtool tests", roots, " ")
    for (i = 1; i <= n; ++i) {
        candidate = roots[i] "/" path
        if (candidate in isHeader) return candidate
    }
    return ""
}
FILENAME == work "/sources" {
    split($0, f, "\t")
    flags[f[1]] = f[2] "\t" f[3]
    if (!(dirOf(f[1]) in folderSource)) folderSource[dirOf(f[1])] = f[1]
    printf "%s\t%s\t%s -fsyntax-only -c %s\n", f[1], f[2], f[3], source f[1]
    next
}
FILENAME == work "/headers.list" { isHeader[$0] = 1; headers[++headerCount] = $0; next }
{
    file = $0; sub(/:.*/, "", file)
    path = $0; sub(/^[^"]*"/, "", path); sub(/".*/, "", path)
    if (!(file in flags)) next
    first = !(file in seen)
    seen[file] = 1
    header = resolved(file, path)
    if (header == "") next
    own = file; sub(/\.cpp$/, ".h", own)
    if (first && header == own) { checked[header] = 1; next }
    if (!(header in includer)) includer[header] = file
}
END {
    for (i = 1; i <= headerCount; ++i) {
        header = headers[i]
        if (header in checked) continue
        from = includer[header]
        for (folder = dirOf(header); from == "" && folder != "."; folder = dirOf(folder))
            if (folder in folderSource) from = folderSource[folder]
        if (from == "") { print "no compiled file near " header ": it is not checked" > "/dev/stderr"; failed = 1; continue }
        name = header
        gsub(/\//, "_", name)
        unit = work "/headers/" name ".cpp"
        printf "#include \"%s%s\"\n", source, header > unit
        close(unit)
        split(flags[from], f, "\t")
        printf "%s\t%s\t%s -fsyntax-only -c %s\n", header, f[1], f[2], unit
    }
    exit failed
}' "$work/sources" "$work/headers.list" "$work/includes" >"$work/jobs"

check() {
    local file directory command output
    IFS=$'\t' read -r file directory command <<<"$1"
    if ! output=$(cd "$directory" && eval "$command" 2>&1); then
        printf 'does not compile on its own: %s\n%s\n' "$file" "$output"
        return 1
    fi
    [ -z "$output" ] || printf '%s\n%s\n' "$file" "$output"
}
export -f check

count=$(wc -l <"$work/jobs")
status=0
tr '\n' '\0' <"$work/jobs" | xargs -0 -P "$jobs" -n 1 bash -c 'check "$1"' _ || status=$?
if [ "$status" -ne 0 ]; then
    echo "Some of the $count files checked do not compile on their own (see above)."
    exit 1
fi
echo "All $count files checked (sources, and headers not checked by their own source) compile on their own."
