#!/usr/bin/env bash
# The man page renders without a single groff warning and covers what --help lists: every
# option and every key; and its PORTS section heads every kind of port the program's table has.
# Usage: man_page_test.sh MAN_PAGE COM1VASK PORT_KINDS_TOOL
set -uo pipefail
page=$1 binary=$2 port_kinds_tool=$3
command -v man >/dev/null && command -v groff >/dev/null || { echo "skipped: man or groff missing"; exit 77; }
fail=0
bad() { echo "FAIL: $*"; fail=1; }

for width in 80 60; do
  warnings=$(MANWIDTH=$width LC_ALL=C.UTF-8 man --warnings=w -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || bad "warnings at width $width:"$'\n'"$warnings"
done
warnings=$(groff -ww -z -man "$page" 2>&1)
[ -z "$warnings" ] || bad "groff -ww:"$'\n'"$warnings"

text=$(MANWIDTH=200 LC_ALL=C.UTF-8 man -E UTF-8 -l "$page" 2>/dev/null | sed 's/\xe2\x80\x90/-/g')
for section in NAME SYNOPSIS DESCRIPTION OPTIONS PORTS KEYS FILES ENVIRONMENT "EXIT STATUS" EXAMPLES; do
  grep -q "^$section\$" <<<"$text" || bad "no section $section"
done

help=$("$binary" --help) || bad "$binary --help failed"
options=$(grep -oE -- '--[a-z0-9][a-z0-9-]*' <<<"$help" | sort -u)
[ -n "$options" ] || bad "no options found in --help"
for o in $options; do
  grep -qE -- "(^|[^a-z0-9-])$o([^a-z0-9-]|\$)" <<<"$text" || bad "option $o is not in the man page"
done
keys=$(sed -n '/^Keys:/,$p' <<<"$help" | grep -oE '(Shift-)?F[0-9]+|ESC' | sort -u)
[ -n "$keys" ] || bad "no keys found in --help"
keys_section=$(sed -n '/^KEYS$/,/^[A-Z]/p' <<<"$text")
for k in $keys; do
  grep -qE "^ +$k( |\$)" <<<"$keys_section" || bad "key $k is not in the man page's KEYS"
done

# The numbers --help gives (from the code's own limits) are the man page's too.
range=$(grep -oE 'rate \([0-9]+ \.\.\. [0-9]+\)' <<<"$help" | grep -oE '[0-9]+ \.\.\. [0-9]+')
if [ -z "$range" ]; then
  bad "--help gives no range for the rate the port starts at"
else
  grep -q "${range%% *} to ${range##* } bit/s" <<<"$text" || bad "the man page's rate range is not ${range%% *} to ${range##* } bit/s"
fi

kinds=$("$port_kinds_tool" manual) || bad "$port_kinds_tool manual failed"
[ -n "$kinds" ] || bad "no kinds of port from $port_kinds_tool"
ports_section=$(sed -n '/^PORTS$/,/^[A-Z]/p' <<<"$text")
while IFS= read -r kind; do
  [ -n "$kind" ] || continue
  awk -v kind="$kind" '{ sub(/^ +/, "") } index($0, kind) == 1 { found = 1 } END { exit !found }' \
    <<<"$ports_section" ||
    bad "port kind $kind is not in the man page's PORTS"
done <<<"$kinds"

[ $fail -eq 0 ] && echo "man page: ok ($(wc -w <<<"$options") options, $(wc -w <<<"$keys") keys, $(wc -l <<<"$kinds") kinds of port)"
exit $fail
