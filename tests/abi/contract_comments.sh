#!/usr/bin/env bash
# Every function the header declares is preceded by its own contract comment: the line before
# the declaration ends a C comment that is not a section heading ("/* ---- ... ---- */") and
# that says something. Prints each function without one.
#   contract_comments.sh HEADER
set -euo pipefail
header=$1
[ -r "$header" ] || { echo "FAIL: cannot read $header" >&2; exit 1; }
awk '
  # Collect the text of the comment that ends on the line before each declaration.
  /\/\*/ { incomment = 1; text = "" }
  incomment { text = text " " $0 }
  /\*\// { incomment = 0; last_comment_end = NR; last_text = text; next }
  /^TALVSAS_API[^;]*\(/ && !/^TALVSAS_API extern/ {
    name = $0; sub(/\(.*/, "", name); n = split(name, w, /[ *]+/); name = w[n]
    functions++
    body = last_text; gsub(/\/\*|\*\/|\*|-/, "", body); gsub(/[ \t]+/, "", body)
    if (last_comment_end != NR - 1) { print "no contract comment before " name; bad++ }
    else if (last_text ~ /\/\* -{4}.*-{4} \*\//) { print "only a section heading before " name; bad++ }
    else if (length(body) < 12) { print "an empty contract comment before " name; bad++ }
    last_comment_end = 0
  }
  # A declaration continued over several lines: its continuation is no comment.
  END {
    if (functions < 100) { print "only " functions " functions found in the header"; bad++ }
    if (bad) exit 1
    print functions " functions, each with its contract comment"
  }' "$header"
