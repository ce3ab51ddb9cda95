#!/bin/sh
# Runs "$@" with a name service of its own: HOSTS (a hosts file) bound over /etc/hosts and a
# resolv.conf naming a loopback stub where nothing answers, so a name resolves only as the test says
# and no query leaves the namespace.
#   private_resolver.sh HOSTS CMD...
set -eu
hosts=$1
shift
unshare -m --propagation private sh -eu -c '
  resolv=$(mktemp /tmp/qm-resolv.XXXXXX)
  printf "nameserver 127.0.0.53\noptions timeout:1 attempts:1\n" >"$resolv"
  mount --bind "$resolv" /etc/resolv.conf
  mount --bind "$1" /etc/hosts
  rm "$resolv"
  shift
  exec "$@"' sh "$hosts" "$@"
