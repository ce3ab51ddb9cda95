#!/usr/bin/env bash
# The demo's factory reset: a simulated device on the test network is reset to a new serial number, and
# the demo's notice reader (scripts/lib/reannounce.sh) has the network announce it under its new host
# name, so that the program finds it again. Checked through the host side's avahi-browse: the new name
# resolves to the device's address and the old one is gone. Needs root (network namespaces).
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
cd "$repo"
source scripts/lib/reannounce.sh
patient_steps=1200  # x 0.1 s: only a hung step meets it

if [[ $(id -u) -ne 0 ]]; then
  echo "demo_reannounce_test: needs root for its network namespaces"
  exit 77
fi

rig=""
QM_TESTNET=$(scripts/testnet up) || exit 1
export QM_TESTNET
cleanup() {
  [[ -n $rig ]] && kill "$rig" 2>/dev/null && wait "$rig" 2>/dev/null
  scripts/testnet down >/dev/null 2>&1
}
trap cleanup EXIT
trap 'exit 143' TERM INT

scripts/testnet add-device QM4264R-000101 10.77.0.11 8080 2>/dev/null || exit 1
(cd tests/rig && exec ../../scripts/testnet exec QM4264R-000101 node --import tsx src/cli.ts --host 10.77.0.11 \
  --port 8080 --control-port=-1 --serial 7305519000101 --hostname QM4264R-000101) > >(reannounce_factory_resets) &
rig=$!

# browse_until PATTERN: the host side's resolved announcements, until one line matches.
browsed=""
browse_until() {
  for ((i = 0; i < patient_steps; i++)); do
    browsed=$(scripts/testnet exec-host avahi-browse -r -t -p _qm4200_server._tcp 2>/dev/null | grep '^=')
    grep -qE "$1" <<<"$browsed" && return 0
    sleep 0.1
  done
  return 1
}
answers() {
  scripts/testnet exec-host curl -s -o /dev/null -w '%{http_code}' --max-time 5 "$@" 2>/dev/null
}

browse_until ';QM4264R-000101;_qm4200_server\._tcp;local;QM4264R-000101\.local;10\.77\.0\.11;8080;' ||
  { echo "FAIL: the device was never announced: $browsed"; exit 1; }
for ((i = 0; i < patient_steps; i++)); do
  [[ $(answers http://10.77.0.11:8080/v0/management/info) == 200 ]] && break
  sleep 0.1
done
[[ $(answers -X POST -H 'content-type: application/json' -d '{"confirm":true,"serial_number":"7305519000177"}' \
  http://10.77.0.11:8080/v0/management/factory_reset) == 2* ]] || { echo "FAIL: the reset was refused"; exit 1; }

browse_until ';QM4264R-000177;_qm4200_server\._tcp;local;QM4264R-000177\.local;10\.77\.0\.11;8080;' ||
  { echo "FAIL: the reset device was not announced under its new name: $browsed"; exit 1; }
if grep -q 'QM4264R-000101' <<<"$browsed"; then
  # The goodbye may reach the browser a moment after the new name: wait for the old name to go.
  browse_until '^' && for ((i = 0; i < patient_steps; i++)); do
    browse_until 'QM4264R-000177' && ! grep -q 'QM4264R-000101' <<<"$browsed" && break
  done
  grep -q 'QM4264R-000101' <<<"$browsed" && { echo "FAIL: the old name is still announced: $browsed"; exit 1; }
fi
echo "the reset device is announced as QM4264R-000177 at 10.77.0.11"
