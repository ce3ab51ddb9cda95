#!/usr/bin/env bash
# `make run`'s check of the mDNS daemon (scripts/run --check), with fakes of the programs it uses first
# on PATH: a daemon that answers is used; one that does not is started (as root) where that works, after
# the system bus it needs; otherwise the check says which command starts it and fails, so the window
# never waits for ever, and a bus it started for a daemon that failed is stopped again.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
chmod 755 "$work"
trap 'bus_stop; rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL ($1): $2"
  failures=$((failures + 1))
}

mkdir -p "$work/bin"
# The daemon answers once $work/running exists; the system bus while the process named in $work/bus_pid
# lives. The fake dbus-daemon starts such a process; the fake avahi-daemon "starts" when $work/startable
# exists and otherwise fails with a text of its own. Every call is recorded in $work/calls.
cat >"$work/bin/dbus-send" <<EOF
#!/bin/sh
case "\$*" in
  *org.freedesktop.Avahi*) [ -e "$work/running" ] ;;
  *) [ -s "$work/bus_pid" ] && kill -0 "\$(cat "$work/bus_pid")" 2>/dev/null ;;
esac
EOF
cat >"$work/bin/dbus-daemon" <<EOF
#!/bin/sh
echo "dbus-daemon \$*" >>"$work/calls"
sleep 600 >/dev/null 2>&1 &
echo \$! >"$work/bus_pid"
echo \$!
EOF
cat >"$work/bin/avahi-daemon" <<EOF
#!/bin/sh
echo "avahi-daemon \$*" >>"$work/calls"
[ -e "$work/startable" ] && touch "$work/running" && exit 0
echo "no interface to run on" >&2
exit 1
EOF
printf '#!/bin/sh\necho "systemctl $*" >>"%s/calls"\n' "$work" >"$work/bin/systemctl"
chmod +x "$work/bin/"*

bus_running() { [[ -s $work/bus_pid ]] && kill -0 "$(cat "$work/bus_pid")" 2>/dev/null; }
bus_start() { sleep 600 >/dev/null 2>&1 & echo $! >"$work/bus_pid"; }
bus_stop() { bus_running && kill "$(cat "$work/bus_pid")"; rm -f "$work/bus_pid"; }
# The process a killed bus was may linger for a moment until it is reaped.
bus_gone() {
  for _ in $(seq 1200); do bus_running || return 0; sleep 0.1; done
  return 1
}

# As root the check runs in a mount namespace of its own with an empty /run, so that what it does to
# /run/dbus stays there and no systemd is seen.
as_root_without_systemd() {
  unshare -m --propagation private sh -c 'mount -t tmpfs none /run && exec "$@"' sh "$@"
}

check() {  # NAME EXPECTED_STATUS EXPECTED_TEXT [COMMAND PREFIX...]
  local name=$1 status=$2 text=$3
  shift 3
  "$@" env PATH="$work/bin:$PATH" timeout 120 "$repo/scripts/run" --check >"$work/out" 2>&1
  local got=$?
  [[ $got == "$status" ]] || fail "$name" "exit status $got, expected $status: $(cat "$work/out")"
  grep -qF -- "$text" "$work/out" || fail "$name" "no \"$text\" in: $(cat "$work/out")"
}
called() { grep -qF -- "$1" "$work/calls" 2>/dev/null; }
reset() { bus_stop; rm -f "$work/running" "$work/startable" "$work/calls"; }

touch "$work/running"
check "answering daemon" 0 "the mDNS daemon (avahi-daemon) answers"
[[ -e $work/calls ]] && fail "answering daemon" "tried to start it: $(cat "$work/calls")"

if [[ $(id -u) -eq 0 ]]; then
  reset
  touch "$work/startable"
  check "bus and daemon started" 0 "avahi-daemon started" as_root_without_systemd
  called "dbus-daemon --system --fork" || fail "bus and daemon started" "no bus started: $(cat "$work/calls")"
  called "avahi-daemon -D" || fail "bus and daemon started" "no daemon started: $(cat "$work/calls")"

  reset
  bus_start
  touch "$work/startable"
  check "daemon started on the running bus" 0 "avahi-daemon started" as_root_without_systemd
  called "dbus-daemon" && fail "daemon started on the running bus" "started a second bus: $(cat "$work/calls")"

  reset
  check "daemon that cannot start" 1 "Start it (mkdir -p /run/dbus && dbus-daemon --system --fork && avahi-daemon -D)" \
    as_root_without_systemd
  grep -qF "avahi-daemon -D did not start the daemon: no interface to run on" "$work/out" ||
    fail "daemon that cannot start" "the daemon's own text is not shown: $(cat "$work/out")"
  called "dbus-daemon --system --fork" || fail "daemon that cannot start" "no bus started: $(cat "$work/calls")"
  bus_gone || fail "daemon that cannot start" "the bus started for it is still running"

  reset
  bus_start
  check "daemon that cannot start on the running bus" 1 "Start it (avahi-daemon -D)" as_root_without_systemd
  bus_running || fail "daemon that cannot start on the running bus" "stopped a bus it had not started"

  # Without root the check only says how, with sudo before each command.
  reset
  check "not root" 1 \
    "Start it (sudo mkdir -p /run/dbus && sudo dbus-daemon --system --fork && sudo avahi-daemon -D)" \
    setpriv --reuid=65534 --regid=65534 --clear-groups
  [[ -e $work/calls ]] && fail "not root" "tried to start it: $(cat "$work/calls")"
else
  rm -f "$work/running"
  check "daemon that cannot start" 1 "avahi-daemon is not running, and without it no device is ever found. Start it (sudo "
fi

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "the mDNS daemon check: all good"
