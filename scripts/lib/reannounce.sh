# Reads a device simulator's notices (one JSON object a line, tests/rig/src/cli.ts) and, after each
# factory reset (the `identity` notice), has the test network announce the device under its new host
# name, as a real device's mDNS responder would once it answers by that name. Needs QM_TESTNET.
reannounce_factory_resets() {
  local line new old
  while IFS= read -r line; do
    [[ $line =~ \"event\":\"identity\" ]] || continue
    [[ $line =~ \"hostname\":\"([A-Za-z0-9-]+)\" ]] || continue
    new=${BASH_REMATCH[1]}
    [[ $line =~ \"previous_hostname\":\"([A-Za-z0-9-]+)\" ]] || continue
    old=${BASH_REMATCH[1]}
    [[ $new != "$old" ]] || continue
    if scripts/testnet rename-device "$old" "$new" 2>/dev/null; then
      echo "demo: $old was factory reset and is announced as $new"
    else
      echo "demo: $old was factory reset, but announcing it as $new failed" >&2
    fi
  done
}
