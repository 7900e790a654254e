#!/usr/bin/env bash
# Checks that the includes of the application's folders point one way: down
# the layers, never up. Each folder has a layer (bottom 0 to top) and a kind:
# "logic" folders use no Qt, "qt" folders are windows, views and the
# Qt-backed platform pieces. A file may include a header of
#   - a folder of a lower layer, or
#   - a folder of the same layer and the same area (its first path part:
#     tasks/ui and tasks, cloudformation and cloudformation/resources),
# and a logic folder includes no header of a qt folder. The libraries under
# Sources/ and pbxtool are checked the same way: they include nothing but
# themselves.
#
# A new folder needs a line in the table below; a file of a folder the table
# does not name fails the check.
set -euo pipefail
cd "$(dirname "$0")/.."

# folder                  layer kind    (app/<folder>, Sources/<folder>, pbxtool/...)
table='
TarveloLib                 0 logic
TarveloThread              0 logic
pbxtool                    0 logic
pbxtool/io                 0 logic
pbxtool/model              0 logic
platform                   1 logic
platform/qt                1 qt
resources                  2 qt
widgets                    3 qt
store                      4 logic
tasks                      5 logic
tasks/ui                   5 qt
package                    6 logic
shell                      7 logic
shell/ui                   7 qt
deploy                     8 logic
deploy/ui                  8 qt
projecteditor              9 logic
projecteditor/ui           9 qt
aws                       10 logic
ec2                       11 logic
ec2/ui                    11 qt
cloudformation            12 logic
cloudformation/resources  12 logic
cloudformation/items      13 logic
cloudformation/editor     14 logic
cloudformation/deployer   15 logic
cloudformation/ui         15 qt
aliyun                    16 logic
aliyun/ui                 16 qt
main                      17 qt
'

# "<file>:<line>:<text>" for every quoted include of the checked trees.
grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' \
    app Sources pbxtool |
awk -v table="$table" '
BEGIN {
    n = split(table, rows, "\n")
    for (i = 1; i <= n; ++i) {
        if (split(rows[i], f, " ") != 3) continue
        layer[f[1]] = f[2] + 0; kind[f[1]] = f[3]
    }
    failures = 0
}
function area(folder) { sub(/\/.*/, "", folder); return folder }
function dirOf(path) { if (path !~ /\//) return ""; sub(/\/[^\/]*$/, "", path); return path }
{
    file = $0; sub(/:.*/, "", file)
    rest = substr($0, length(file) + 2)
    line = rest; sub(/:.*/, "", line)
    included = rest; sub(/^[^"]*"/, "", included); sub(/".*/, "", included)

    # The folder of the including file and the tree its includes start from.
    folder = dirOf(file)
    if (folder ~ /^app\//) { folder = substr(folder, 5) }
    else if (folder ~ /^Sources\//) { folder = substr(folder, 9) }
    if (!(folder in layer)) {
        if (!(folder in unknown)) printf "%s: the folder %s has no layer in scripts/check-layers.sh\n", file, folder
        unknown[folder] = 1; ++failures; next
    }
    target = dirOf(included)
    if (target == "") next  # beside the file
    if (folder ~ /^pbxtool/ && target !~ /^Tarvelo/) target = "pbxtool/" target
    if (!(target in layer)) {
        printf "%s:%s: includes \"%s\" of a folder that has no layer\n", file, line, included
        ++failures; next
    }
    up = layer[target] > layer[folder] || (layer[target] == layer[folder] && area(target) != area(folder))
    qt = kind[folder] == "logic" && kind[target] == "qt"
    if (up || qt) {
        printf "%s:%s: %s (layer %d, %s) includes \"%s\" (layer %d, %s)\n", file, line, folder, layer[folder],
               kind[folder], included, layer[target], kind[target]
        ++failures
    }
}
END {
    if (failures > 0) {
        printf "%d include(s) against the layers (bottom to top, see scripts/check-layers.sh)\n", failures
        exit 1
    }
}'
