# Whether avahi-daemon answers on the system bus, as the program's discovery needs; starts it where it
# can. Asks over D-Bus only: nothing is sent on the network.
mdns_daemon_answers() {
  dbus-send --system --print-reply --reply-timeout=5000 --dest=org.freedesktop.Avahi / \
    org.freedesktop.Avahi.Server.GetVersionString >/dev/null 2>&1
}

# avahi-daemon registers on the system bus, so that one has to run first.
system_bus_answers() {
  dbus-send --system --print-reply --reply-timeout=5000 --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetId >/dev/null 2>&1
}

# Where systemd runs, it starts the daemon. Without it (a container, WSL) Debian's avahi-daemon has no
# init script: the daemon is started itself, after the system bus it registers on.
mdns_start_command() {
  if [[ -d /run/systemd/system ]]; then
    echo "systemctl start avahi-daemon"
  elif system_bus_answers; then
    echo "avahi-daemon -D"
  else
    echo "mkdir -p /run/dbus && dbus-daemon --system --fork && avahi-daemon -D"
  fi
}

mdns_daemon_answers_soon() {
  for _ in $(seq 50); do
    mdns_daemon_answers && return 0
    sleep 0.1
  done
  return 1
}

# As root: starts the daemon (and the system bus where none runs). A bus started here for a daemon that
# then does not answer is stopped again, so a failed start leaves nothing behind.
start_mdns_daemon() {
  if [[ -d /run/systemd/system ]]; then
    systemctl start avahi-daemon >/dev/null 2>&1 || true
    mdns_daemon_answers_soon
    return
  fi
  local bus_pid="" said
  if ! system_bus_answers; then
    mkdir -p /run/dbus
    # A pid file left by a bus that has gone stops a new one from starting.
    if [[ -f /run/dbus/pid ]] && ! kill -0 "$(cat /run/dbus/pid)" 2>/dev/null; then rm -f /run/dbus/pid; fi
    if said=$(dbus-daemon --system --fork --print-pid 2>&1); then
      bus_pid=${said##*$'\n'}
    else
      echo "run: dbus-daemon --system --fork failed: $said" >&2
    fi
  fi
  if said=$(avahi-daemon -D 2>&1 >/dev/null) && mdns_daemon_answers_soon; then return 0; fi
  echo "run: avahi-daemon -D did not start the daemon${said:+: $said}" >&2
  if [[ $bus_pid =~ ^[0-9]+$ ]]; then
    kill "$bus_pid" 2>/dev/null
    rm -f /run/dbus/pid
  fi
  return 1
}

ensure_mdns_daemon() {
  if mdns_daemon_answers; then
    echo "run: the mDNS daemon (avahi-daemon) answers"
    return 0
  fi
  echo "run: the mDNS daemon (avahi-daemon) does not answer; starting it"
  # What starts it, as things stand before anything is tried.
  local how
  how=$(mdns_start_command)
  if [[ $(id -u) -eq 0 ]] && start_mdns_daemon; then
    echo "run: avahi-daemon started"
    return 0
  fi
  [[ $(id -u) -eq 0 ]] || how="sudo ${how//'&& '/'&& sudo '}"
  echo "run: avahi-daemon is not running, and without it no device is ever found. Start it ($how), then run make run again." >&2
  return 1
}
