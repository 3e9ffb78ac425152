#!/usr/bin/env bash
# Installs Debian's INN (inn2) for the tests that feed batches to a real news
# server, without letting it serve anything beyond this machine: the package
# is installed with service starts refused, and its inn.conf is then set to
# bind 127.0.0.1 only (and no IPv6 address). The tests never start this
# server: each starts a private one of its own on 127.0.0.1. As root.
set -euo pipefail

conf=/etc/news/inn.conf
state=$(dpkg-query -W -f '${db:Status-Abbrev}' inn2 2>/dev/null || true)
if [ "$state" != "ii " ]; then
    export DEBIAN_FRONTEND=noninteractive
    # No service may start while the package is installed.
    made_policy=
    if [ ! -e /usr/sbin/policy-rc.d ]; then
        printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
        chmod 755 /usr/sbin/policy-rc.d
        made_policy=1
    fi
    # The package's own set-up stops where the machine's name has no
    # domain; it is finished below, once inn.conf names one.
    apt-get update
    apt-get install -y --no-install-recommends inn2 || true
fi

set_conf() { # NAME VALUE: one setting of inn.conf, in the place of the stock one
    sed -i -E "/^#?$1:/d" "$conf"
    printf '%s: %s\n' "$1" "$2" >> "$conf"
}
[ -f "$conf" ] || { echo "install_inn: $conf is missing" >&2; exit 1; }
set_conf bindaddress 127.0.0.1
sed -i -E "/^#?bindaddress6:/d" "$conf"   # an IPv4 address alone: no IPv6 socket
grep -q '^domain:' "$conf" || case "$(hostname -f 2>/dev/null || hostname)" in
    *.*) ;;
    *) set_conf domain localdomain ;;
esac
if [ "$(dpkg-query -W -f '${db:Status-Abbrev}' inn2)" != "ii " ]; then
    DEBIAN_FRONTEND=noninteractive dpkg --configure inn2
fi
[ -z "${made_policy:-}" ] || rm -f /usr/sbin/policy-rc.d
