#!/usr/bin/env bash
# `make run`'s check of the mDNS daemon (scripts/run --check), with fakes of the programs it uses first
# on PATH: a daemon that answers is used; one that does not is started (as root) where that works;
# otherwise the check says how to start it and fails, so the window never waits for ever.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL ($1): $2"
  failures=$((failures + 1))
}

mkdir -p "$work/bin"
# The daemon answers once $work/running exists; `service` and `systemctl` record their calls and
# "start" it when $work/startable exists.
printf '#!/bin/sh\n[ -e "%s/running" ]\n' "$work" >"$work/bin/dbus-send"
for tool in service systemctl; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n[ -e "%s/startable" ] && [ "$*" != "dbus start" ] && touch "%s/running"\nexit 0\n' \
    "$tool" "$work" "$work" "$work" >"$work/bin/$tool"
done
chmod +x "$work/bin/"*

check() {  # NAME EXPECTED_STATUS EXPECTED_TEXT
  PATH="$work/bin:$PATH" timeout 60 "$repo/scripts/run" --check >"$work/out" 2>&1
  local status=$?
  [[ $status == "$2" ]] || fail "$1" "exit status $status, expected $2: $(cat "$work/out")"
  grep -qF -- "$3" "$work/out" || fail "$1" "no \"$3\" in: $(cat "$work/out")"
}

touch "$work/running"
check "answering daemon" 0 "the mDNS daemon (avahi-daemon) answers"
[[ -e $work/calls ]] && fail "answering daemon" "tried to start it: $(cat "$work/calls")"

rm -f "$work/running" "$work/calls"
if [[ $(id -u) -eq 0 ]]; then
  touch "$work/startable"
  check "daemon started" 0 "avahi-daemon started"
  grep -q "avahi-daemon" "$work/calls" 2>/dev/null || fail "daemon started" "no start asked for"
  rm -f "$work/running" "$work/startable" "$work/calls"
fi
check "daemon that cannot start" 1 "avahi-daemon is not running, and without it no device is ever found. Start it ("

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "the mDNS daemon check: all good"
