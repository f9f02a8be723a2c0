#!/bin/sh
# The email-json tool reads Outlook message files: both compound-file versions
# give the message, an item saved in the non-Unicode format reads in its code
# page, and a damaged one is reported as unreadable.
set -u
tool="$1"
samples="$(dirname "$0")/../fuzz/seeds"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

expected='{"subject":"Seed subject","from":"Ann <ann@example.com>","to":"Bob","cc":"","date":"2003-07-01T10:52:37+02:00","html":"<p>Hi <img src=\"data:image/png;base64,iVBORw==\"></p>","text":null,"attachments":[{"name":"big.bin","size":5000,"mime":"application/octet-stream"}],"remoteContent":false}'
for version in v3 v4; do
  out="$("$tool" "$samples/message-$version.msg")" || fail "$version message gave exit $?"
  [ "$out" = "$expected" ] || fail "unexpected output for $version: $out"
done

expected='{"subject":"日本語 Non Unicode タイトル","from":"Ren� <rene@example.com>","to":"","cc":"","date":null,"html":null,"text":"あ�� text","attachments":[{"name":"タ.txt","size":1,"mime":"application/octet-stream"}],"remoteContent":false}'
out="$("$tool" "$samples/code-page-932.msg")" || fail "code page item gave exit $?"
[ "$out" = "$expected" ] || fail "unexpected output for the code page item: $out"

head -c 600 "$samples/message-v3.msg" > "$work/damaged.eml"
"$tool" "$work/damaged.eml" > "$work/out" 2> "$work/err"
status=$?
[ "$status" -eq 1 ] || fail "damaged file gave exit $status"
[ ! -s "$work/out" ] || fail "damaged file printed on standard output"
grep -q "could not read this file as an email" "$work/err" || fail "no message on standard error"
echo "email-json with .msg files: 4 passed, 0 failed"
