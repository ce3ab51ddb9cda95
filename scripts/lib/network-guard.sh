# Runs a command where no test traffic can leave the machine: a network namespace that holds only
# loopback, and a private /etc/resolv.conf naming a loopback DNS stub that answers every query with
# NXDOMAIN and logs its name. Afterwards any logged name the suite does not own fails the run, since
# outside the guard that query would have gone to the machine's real resolver.
#
# Tests that build network namespaces of their own (scripts/testnet) work inside: theirs nest in the
# guard's. Without root there are no namespaces to make; the command then runs unguarded, with a note.

# Names the suite may look up through the system resolver (extended regular expression, whole name
# with its final dot). Names a test owns belong in a hosts file or resolver of its own, so this is empty.
QM_GUARD_OWNED_NAMES=${QM_GUARD_OWNED_NAMES:-'^$'}
QM_GUARD_DNS_STUB="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/dns-stub.py"

network_guarded() {
  if [[ $(id -u) -ne 0 ]]; then
    echo "network guard: skipped, it needs root for its namespaces; running without it" >&2
    "$@"
    return
  fi
  local dir status=0
  dir=$(mktemp -d "${TMPDIR:-/tmp}/qm-network-guard-XXXXXX")
  unshare --net --mount --propagation private bash -c '
    set -euo pipefail
    dir=$1; stub=$2; shift 2
    ip link set lo up
    printf "nameserver 127.0.0.53\noptions timeout:1 attempts:1\n" >"$dir/resolv.conf"
    mount --bind "$dir/resolv.conf" /etc/resolv.conf
    /usr/bin/python3 "$stub" 127.0.0.53 "$dir/queries" "$dir/ready" &
    stub_pid=$!
    for _ in $(seq 100); do [[ -e $dir/ready ]] && break; sleep 0.1; done
    if [[ ! -e $dir/ready ]]; then echo "network guard: the DNS stub did not start" >&2; exit 1; fi
    status=0
    "$@" || status=$?
    kill "$stub_pid"
    wait "$stub_pid" 2>/dev/null || true
    exit "$status"
  ' network-guard "$dir" "$QM_GUARD_DNS_STUB" "$@" || status=$?
  local outside
  outside=$(grep -Ev "$QM_GUARD_OWNED_NAMES" "$dir/queries" 2>/dev/null | sort | uniq -c || true)
  if [[ -n $outside ]]; then
    echo "network guard: the run asked the system resolver for names it does not own (count, name):" >&2
    echo "$outside" >&2
    status=1
  fi
  rm -rf "$dir"
  return "$status"
}
