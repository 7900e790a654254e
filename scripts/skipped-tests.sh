#!/usr/bin/env bash
# Lists every test that a run skipped, with the reason the test gave, read
# from the GoogleTest XML reports (one per suite) in the folders named.
# A machine that lacks a real part the tests use (moto, cfn-lint, a keyring,
# root for the loopback sshd) shows here instead of passing in silence.
set -euo pipefail

files=()
for folder in "$@"; do
  [ -d "$folder" ] || continue
  for f in "$folder"/*.xml; do
    [ -f "$f" ] && files+=("$f")
  done
done
[ ${#files[@]} -gt 0 ] || exit 0

awk '
  function attribute(line, name,    rest) {
    if (!match(line, " " name "=\"[^\"]*\"")) return ""
    rest = substr(line, RSTART + length(name) + 3, RLENGTH - length(name) - 4)
    return rest
  }
  function plain(text) {
    gsub(/&#x0A;|&#x0D;|&#x09;/, " ", text)
    gsub(/&quot;/, "\"", text); gsub(/&apos;/, "\047", text)
    gsub(/&lt;/, "<", text); gsub(/&gt;/, ">", text); gsub(/&amp;/, "\\&", text)
    return text
  }
  FNR == 1 {
    program = FILENAME
    sub(/.*\//, "", program); sub(/\..*/, "", program)
    # ".../<build>/test-results/<file>": the build the run belongs to.
    build = FILENAME
    sub(/\/test-results\/[^\/]*$/, "", build); sub(/.*\//, "", build)
  }
  /<testcase / {
    test = attribute($0, "classname") "." attribute($0, "name")
    skipped = ($0 ~ / result="skipped"/)
  }
  skipped && /<skipped / {
    message = attribute($0, "message")
    # "file:line" comes first; the reason follows on the next line.
    if (index(message, "&#x0A;") > 0) message = substr(message, index(message, "&#x0A;") + 6)
    reason = plain(message)
    gsub(/^ +| +$/, "", reason)
    if (reason == "") reason = "(no reason given)"
    lines[++count] = "  " build ": " program ": " test ": " reason
    skipped = 0
  }
  END {
    if (count == 0) exit
    print ""
    print "Skipped tests (" count "), each with its reason:"
    for (i = 1; i <= count; i++) print lines[i]
  }
' "${files[@]}"
