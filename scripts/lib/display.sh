# Gives the calling script an X display: the caller's own, or a private Xvfb stopped on exit.
ensure_display() {
  if [[ -n ${DISPLAY:-} ]] && xdpyinfo >/dev/null 2>&1; then return; fi
  local n
  for n in $(seq 90 120); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    QM_XVFB_PID=$!
    export DISPLAY=":$n"
    trap 'kill $QM_XVFB_PID 2>/dev/null || true' EXIT
    for _ in $(seq 50); do
      [[ -e /tmp/.X11-unix/X$n ]] && return
      sleep 0.1
    done
  done
  echo "could not start Xvfb" >&2
  return 1
}
