#!/bin/sh
# Runs "$@" with a /dev of its own: a fresh tmpfs holding the usual device nodes (bound from the real
# /dev), the system's pseudo-terminals and a private /dev/shm. Serial-port names a test links there
# (/dev/ttyUSB0 -> /dev/pts/7) are seen only by what runs inside, never by other programs or tests.
set -eu
unshare -m --propagation private sh -eu -c '
  dev=$(mktemp -d /tmp/qm-dev.XXXXXX)
  mount -t tmpfs -o mode=755 qm-dev "$dev"
  for node in null zero full random urandom tty; do
    touch "$dev/$node"
    mount --bind "/dev/$node" "$dev/$node"
  done
  mkdir "$dev/pts" "$dev/shm"
  mount --bind /dev/pts "$dev/pts"
  ln -s pts/ptmx "$dev/ptmx"
  mount -t tmpfs -o mode=1777 qm-shm "$dev/shm"
  ln -s /proc/self/fd "$dev/fd"
  ln -s /proc/self/fd/0 "$dev/stdin"
  ln -s /proc/self/fd/1 "$dev/stdout"
  ln -s /proc/self/fd/2 "$dev/stderr"
  if [ -d /dev/dri ]; then mkdir "$dev/dri"; mount --rbind /dev/dri "$dev/dri"; fi
  mount --move "$dev" /dev
  rmdir "$dev"
  exec "$@"' sh "$@"
