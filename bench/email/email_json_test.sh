#!/bin/sh
# The email-json tool: prints the model of a readable message, and for a file that is no
# e-mail prints a line on standard error and exits with 1.
set -u
tool="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

printf 'Subject: Hi\nFrom: Ann <ann@example.org>\n\nbody\n' > "$work/plain.msg"
out="$("$tool" "$work/plain.msg")" || fail "readable message gave exit $?"
expected='{"subject":"Hi","from":"Ann <ann@example.org>","to":"","cc":"","date":null,"html":null,"text":"body\n","attachments":[],"remoteContent":false}'
[ "$out" = "$expected" ] || fail "unexpected output: $out"

: > "$work/empty.eml"
"$tool" "$work/empty.eml" > "$work/out" 2> "$work/err"
status=$?
[ "$status" -eq 1 ] || fail "empty file gave exit $status"
[ ! -s "$work/out" ] || fail "empty file printed on standard output"
[ "$(wc -l < "$work/err")" -eq 1 ] || fail "expected one line on standard error"

"$tool" "$work/missing.eml" 2>/dev/null && fail "missing file gave exit 0"
echo "email-json: 3 passed, 0 failed"
