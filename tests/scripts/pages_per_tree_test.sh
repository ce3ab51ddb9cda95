#!/usr/bin/env bash
# Two build trees that build their pages at the same time, each with a distribution host of its own
# (as the debug and release presets do), each get pages naming their own host only: every tree has a
# pages folder and a work folder of its own (web/build-pages.sh).
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trees="$repo/web/.svelte-kit-trees"
trap 'rm -rf "$work" "$trees/test-one-$$" "$trees/test-two-$$"' EXIT
node_dir=$repo/.tools/node/bin
[[ -x $node_dir/node ]] || node_dir=$(dirname "$(command -v node)")

for tree in one two; do
  QM_UPDATE_HOST="$tree.pages.invalid" "$repo/web/build-pages.sh" "$node_dir" "$work/$tree/pages" \
    "$trees/test-$tree-$$" "$work/$tree/log" &
done
status=0
wait %1 || status=1
wait %2 || status=1
((status == 0)) || { echo "FAIL: a build failed"; exit 1; }

failures=0
for tree in one two; do
  other=$([[ $tree == one ]] && echo two || echo one)
  [[ -f $work/$tree/pages/index.html ]] || { echo "FAIL ($tree): no index.html"; failures=$((failures + 1)); continue; }
  grep -rqF "$tree.pages.invalid" "$work/$tree/pages" || { echo "FAIL ($tree): its host is missing"; failures=$((failures + 1)); }
  grep -rqF "$other.pages.invalid" "$work/$tree/pages" && { echo "FAIL ($tree): names the other tree's host"; failures=$((failures + 1)); }
done
((failures == 0)) || exit 1
echo "two page builds at once: each has its own pages"
