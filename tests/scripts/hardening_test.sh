#!/usr/bin/env bash
# The program files carry the hardening the build asks for, read back with readelf.
# Usage: hardening_test.sh PROGRAM [OPTIMISED_PROGRAM]; the second, when it exists, must also use the
# checked buffer functions (_FORTIFY_SOURCE).
set -uo pipefail
failures=0

check() {
  local program=$1 what=$2 pattern=$3 text=$4
  if grep -qE "$pattern" <<<"$text"; then
    echo "ok: $what"
  else
    echo "FAIL: $program: $what"
    failures=$((failures + 1))
  fi
}

inspect() {
  local program=$1 fortified=$2
  echo "== $program"
  local header dynamic segments symbols
  header=$(readelf -h "$program") dynamic=$(readelf -d "$program") segments=$(readelf -lW "$program")
  symbols=$(readelf --dyn-syms -W "$program")
  check "$program" "position-independent program" 'Type:[[:space:]]+DYN' "$header"
  check "$program" "PIE flag" 'FLAGS_1.*PIE' "$dynamic"
  check "$program" "RELRO segment" 'GNU_RELRO' "$segments"
  check "$program" "immediate binding (-z now)" 'BIND_NOW|FLAGS_1.*NOW' "$dynamic"
  check "$program" "stack protector" '__stack_chk_fail' "$symbols"
  local own
  own=$(awk '$5 != "LOCAL" && $7 != "UND" && $8 != "" && $8 !~ /^__(lsan|asan|ubsan)_default_/ {print $8}' <<<"$symbols" | grep -vc '^Name$')
  check "$program" "no function of its own exported ($own exported)" '^0$' "$own"
  # Debian 12's C start-up files carry no control-flow property, so the linker drops it from the
  # program; our own objects (the static libraries the program is linked from) must carry it.
  local build archive members marked
  build=$(dirname "$(dirname "$program")")
  for archive in $(find "$build" -name 'libqm_*.a' -o -name 'lib*.a' -path '*/packages/*'); do
    members=$(ar t "$archive" | wc -l)
    marked=$(readelf -n "$archive" | grep -c 'x86 feature: IBT, SHSTK')
    check "$archive" "control-flow protection (IBT and SHSTK) in $marked of $members objects" \
      "^$members\$" "$marked"
  done
  if [[ $fortified == yes ]]; then
    check "$program" "checked buffer functions" '__[a-z0-9_]+_chk@' "$symbols"
  fi
}

inspect "$1" no
if [[ -n ${2:-} ]]; then
  if [[ -x $2 ]]; then
    inspect "$2" yes
  else
    echo "skipped: no optimised program at $2 (make program builds it)"
  fi
fi
exit $((failures > 0))
