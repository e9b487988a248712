#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# A private Dovecot IMAP server for tests: its own configuration, runtime and
# state folders and log under DIR, IMAP (with STARTTLS) on 127.0.0.1:PORT and
# IMAP over TLS on 127.0.0.1:TLSPORT, the mailboxes of the users in USERS
# (one "address password" a line) read from the Maildirs under MAILBASE that
# the private Postfix delivers into (MAILBASE/domain/user/). Password login
# is allowed without TLS (loopback only). With INTROSPECT_URL, XOAUTH2 and
# OAUTHBEARER logins are checked against that OAuth token introspection
# address (RFC 7662) of the loopback OAuth provider.
#
#   dovecot_server.sh start DIR PORT TLSPORT MAILBASE MAILUID MAILGID USERS CERT KEY [INTROSPECT_URL]
#   dovecot_server.sh stop DIR
#
# OWNER in the environment: a process id; the server stops when it ends.
# "start" prints "READY PORT" once the server greets, or the reason and the
# server's log on standard error, and exits non-zero.
set -eu

dovecot=/usr/sbin/dovecot

cmd=${1:-}
dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR ..." >&2; exit 2; }
conf="$dir/dovecot.conf"

script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
. "$(dirname "$script")/test_server_lib.sh"

if [ "$cmd" = stop ]; then
    watcher=$(cat "$dir/watcher.pid" 2>/dev/null || true)
    [ -z "$watcher" ] || kill "$watcher" 2>/dev/null || true
    rm -f "$dir/watcher.pid"
    pid=$(cat "$dir/run/master.pid" 2>/dev/null || true)
    [ -n "$pid" ] || exit 0
    kill -TERM "$pid" 2>/dev/null || exit 0
    # The master ends its children before it goes; wait for it, bounded.
    i=0
    while alive "$pid" && [ $i -lt 100 ]; do
        sleep 0.05
        i=$((i + 1))
    done
    kill -9 "$pid" 2>/dev/null || true
    exit 0
fi

[ "$cmd" = start ] && [ $# -ge 10 ] || {
    echo "usage: $0 start DIR PORT TLSPORT MAILBASE MAILUID MAILGID USERS CERT KEY [INTROSPECT_URL]" >&2
    exit 2
}
port=$3
tlsport=$4
mailbase=$5
mailuid=$6
mailgid=$7
users=$8
cert=$9
shift 9
key=$1
introspect=${2:-}

if [ ! -x "$dovecot" ]; then
    echo "Dovecot is not installed (apt-get install dovecot-imapd; see scripts/packages.txt)" >&2
    exit 1
fi

mkdir -p "$dir/run" "$dir/state"
# Dovecot's unprivileged processes read the user list and reach the runtime
# folder below DIR.
chmod 755 "$dir"
log="$dir/dovecot.log"
: > "$log"

passwd="$dir/passwd"
: > "$passwd"
while read -r address password; do
    [ -n "$address" ] || continue
    printf '%s:{PLAIN}%s:%s:%s::%s/%s/%s\n' "$address" "$password" "$mailuid" "$mailgid" \
        "$mailbase" "${address#*@}" "${address%%@*}" >> "$passwd"
done < "$users"
# Readable by the auth process (the dovecot account), not by everyone.
if [ "$(id -u)" -eq 0 ]; then
    chgrp dovecot "$passwd"
    chmod 640 "$passwd"
fi

mechanisms="plain login"
oauth_passdb=
if [ -n "$introspect" ]; then
    mechanisms="$mechanisms xoauth2 oauthbearer"
    cat > "$dir/oauth2.conf" <<CONF
introspection_mode = post
introspection_url = $introspect
force_introspection = yes
username_attribute = email
active_attribute = active
active_value = true
CONF
    oauth_passdb="passdb {
  driver = oauth2
  mechanisms = xoauth2 oauthbearer
  args = $dir/oauth2.conf
}"
fi

cat > "$conf" <<CONF
protocols = imap
listen = 127.0.0.1
instance_name = tarnwick-test-$port
base_dir = $dir/run
state_dir = $dir/state
log_path = $log
info_log_path = $log
auth_verbose = yes
auth_mechanisms = $mechanisms
disable_plaintext_auth = no
ssl = yes
ssl_cert = <$cert
ssl_key = <$key
default_internal_user = dovecot
default_login_user = dovenull
first_valid_uid = 1
first_valid_gid = 1
mail_location = maildir:~
mail_privileged_group =
# Loopback logins are quick, not rate-limited between tests.
auth_failure_delay = 0
passdb {
  driver = passwd-file
  mechanisms = plain login
  args = scheme=PLAIN username_format=%u $passwd
}
$oauth_passdb
userdb {
  driver = passwd-file
  args = username_format=%u $passwd
}
# Failed logins are the point of some tests: no growing delay after them
# (Dovecot's auth penalty is off when its socket cannot be used).
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
service imap-login {
  inet_listener imap {
    address = 127.0.0.1
    port = $port
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = $tlsport
    ssl = yes
  }
}
CONF

if ! "$dovecot" -c "$conf" > "$dir/start.out" 2>&1; then
    echo "Dovecot did not start:" >&2
    cat "$dir/start.out" "$log" >&2
    exit 1
fi

if announce_when_ready "$port" "* OK" "a LOGOUT" "$script" "$dir"; then
    exit 0
fi
echo "Dovecot does not answer on 127.0.0.1:$port:" >&2
cat "$dir/start.out" "$log" >&2
"$0" stop "$dir"
exit 1
