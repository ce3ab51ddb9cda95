#!/usr/bin/env bash
# Builds the pages for one build tree (called by web/CMakeLists.txt):
#   web/build-pages.sh NODE_DIR PAGES_DIR WORK_DIR LOG
# with the Node.js in NODE_DIR (put first on PATH, so npm and npx run on it too).
# The pages go to PAGES_DIR and SvelteKit's work files to WORK_DIR (under web/, where its server chunks
# find node_modules), both of the calling build tree's own, so two trees building at once never mix
# their files; Vite's lock against a second build of the same project is therefore bypassed. The bundler's output goes to LOG and is shown only when
# the build fails. Needs QM_UPDATE_HOST (and npm on PATH) from the caller.
set -uo pipefail
[[ $# == 4 ]] || { echo "usage: build-pages.sh NODE_DIR PAGES_DIR WORK_DIR LOG" >&2; exit 2; }
node_dir=$1 pages=$2 work=$3 log=$4
export PATH="$node_dir:$PATH"
cd "$(dirname "$0")"
mkdir -p "$(dirname "$log")"
# web/tsconfig.json extends .svelte-kit/tsconfig.json, which the bundler reads wherever the work files
# go; `svelte-kit sync` writes it (the same for every tree).
if ! { npx --no-install svelte-kit sync && rm -rf "$pages" &&
       QM_PAGES_OUT=$pages QM_PAGES_WORK=$work npm run build -- --bypass-lock; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "pages: the build failed (its output is above and in $log)" >&2
  exit 1
fi
