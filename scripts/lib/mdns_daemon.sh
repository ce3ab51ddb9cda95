# Whether avahi-daemon answers on the system bus, as the program's discovery needs; starts it where it
# can. Asks over D-Bus only: nothing is sent on the network.
mdns_daemon_answers() {
  dbus-send --system --print-reply --reply-timeout=5000 --dest=org.freedesktop.Avahi / \
    org.freedesktop.Avahi.Server.GetVersionString >/dev/null 2>&1
}

ensure_mdns_daemon() {
  if mdns_daemon_answers; then
    echo "run: the mDNS daemon (avahi-daemon) answers"
    return 0
  fi
  echo "run: the mDNS daemon (avahi-daemon) does not answer; starting it"
  if [[ $(id -u) -eq 0 ]]; then
    if [[ -d /run/systemd/system ]]; then
      systemctl start avahi-daemon >/dev/null 2>&1 || true
    elif command -v service >/dev/null; then
      # Without systemd (a container), the daemon needs the system bus first.
      service dbus start >/dev/null 2>&1 || true
      service avahi-daemon start >/dev/null 2>&1 || true
    fi
    for _ in $(seq 50); do
      mdns_daemon_answers && { echo "run: avahi-daemon started"; return 0; }
      sleep 0.1
    done
  fi
  local how="sudo systemctl start avahi-daemon"
  [[ -d /run/systemd/system ]] || how="sudo service dbus start && sudo service avahi-daemon start"
  echo "run: avahi-daemon is not running, and without it no device is ever found. Start it ($how), then run make run again." >&2
  return 1
}
