# Gives the calling script an X display: the caller's own, or a private Xvfb stopped on exit. The server
# picks its own display number (-displayfd), so scripts started together never share one.
ensure_display() {
  if [[ -n ${DISPLAY:-} ]] && xdpyinfo >/dev/null 2>&1; then return; fi
  local number_file
  number_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
  QM_XVFB_PID=$!
  trap 'kill $QM_XVFB_PID 2>/dev/null || true' EXIT
  # The number is written once the server accepts clients.
  while [[ ! -s $number_file ]] && kill -0 "$QM_XVFB_PID" 2>/dev/null; do sleep 0.1; done
  if [[ ! -s $number_file ]]; then
    rm -f "$number_file"
    echo "could not start Xvfb" >&2
    return 1
  fi
  export DISPLAY=":$(head -n 1 "$number_file")"
  rm -f "$number_file"
}
