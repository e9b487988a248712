#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt that are not
# installed yet. Quiet and quick when nothing is missing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
list="$here/packages.txt"

missing=()
while read -r pkg; do
    pkg=${pkg%%#*}
    pkg=$(echo "$pkg" | tr -d '[:space:]')
    [ -n "$pkg" ] || continue
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$pkg")
done < "$list"

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    echo "error: these packages are missing and neither root nor sudo is available:" >&2
    echo "  ${missing[*]}" >&2
    echo "Install them as root (apt-get install ${missing[*]}) and run again." >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
# Postfix asks how to configure the system's mail at install; the tests run
# their own instances, so the system's is left without configuration.
echo "postfix postfix/main_mailer_type select No configuration" | "${as_root[@]}" debconf-set-selections

# The system's Postfix and Dovecot must not start while installing: the
# tests need nothing on ports 25/143/993. Debian's policy hook refuses every
# service start for the length of the install (kept if one exists already).
policy=/usr/sbin/policy-rc.d
made_policy=
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" tee "$policy" >/dev/null
    "${as_root[@]}" chmod 755 "$policy"
    made_policy=1
    trap '"${as_root[@]}" rm -f "$policy"' EXIT
fi

"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"

# Newly installed mail servers stay off, now and after a reboot.
for pkg in "${missing[@]}"; do
    case "$pkg" in
        postfix) unit=postfix ;;
        dovecot-imapd) unit=dovecot ;;
        *) continue ;;
    esac
    if [ -d /run/systemd/system ]; then
        "${as_root[@]}" systemctl disable --now "$unit.service" >/dev/null 2>&1 || true
        if [ "$unit" = dovecot ]; then
            "${as_root[@]}" systemctl disable --now dovecot.socket >/dev/null 2>&1 || true
        fi
    else
        # No systemd running (a container): stop it in case a policy let it
        # start, and keep it from starting at a later boot.
        if [ -x "/etc/init.d/$unit" ]; then
            "${as_root[@]}" "/etc/init.d/$unit" stop >/dev/null 2>&1 || true
        fi
        "${as_root[@]}" update-rc.d "$unit" disable >/dev/null 2>&1 || true
        "${as_root[@]}" deb-systemd-helper disable "$unit.service" >/dev/null 2>&1 || true
    fi
done
if [ -n "$made_policy" ]; then
    "${as_root[@]}" rm -f "$policy"
fi
