#!/usr/bin/env bash
# Every script under scripts/: an argument it does not know prints its usage on standard error and
# exits 2 having started nothing; --help prints the usage on standard output and exits 0. The programs a
# script would start (builds, installs, namespaces, displays) are fakes here that record being run.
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
for tool in cmake ctest npm npx node apt-get sudo dpkg-query ip unshare Xvfb xdpyinfo taskset make setpriv \
  avahi-daemon dbus-daemon socat; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/started"\nexit 97\n' "$tool" "$work" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done

scripts=()
for f in "$repo"/scripts/*; do [[ -f $f && -x $f ]] && scripts+=("$f"); done
((${#scripts[@]} >= 8)) || fail scripts "found only ${#scripts[@]} scripts"

for script in "${scripts[@]}"; do
  name=$(basename "$script")
  for argument in --no-such-argument --help; do
    rm -f "$work/started"
    PATH="$work/bin:$PATH" timeout 60 "$script" "$argument" >"$work/out" 2>"$work/err" </dev/null
    status=$?
    if [[ $argument == --help ]]; then expected=0 text=$work/out; else expected=2 text=$work/err; fi
    [[ $status == "$expected" ]] || fail "$name $argument" "exit status $status, expected $expected"
    [[ -e $work/started ]] && fail "$name $argument" "started: $(tr '\n' ';' <"$work/started")"
    # The usage is the script's opening comment: its first line must be there.
    first=$(awk 'NR == 2 { sub(/^# ?/, ""); print; exit }' "$script")
    grep -qF -- "$first" "$text" || fail "$name $argument" "no usage text (expected \"$first\")"
    if [[ $argument == --no-such-argument ]]; then
      [[ -s $work/out ]] && fail "$name $argument" "printed on standard output: $(head -c 200 "$work/out")"
      grep -qF -- "--no-such-argument" "$work/err" || fail "$name $argument" "does not name the argument"
    fi
  done
done

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "usage of ${#scripts[@]} scripts: all good"
