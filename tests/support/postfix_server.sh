#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# A private Postfix for tests: its own configuration, queue and data under
# DIR, SMTP on 127.0.0.1:PORT only, and one mail domain whose known users get
# their mail in Maildirs under DIR/mail. A letter to an unknown user of the
# domain is accepted and then bounced, so its sender gets a real delivery
# status notification. Nothing is relayed: every other domain is refused at
# RCPT, and no DNS is asked.
#
#   postfix_server.sh start DIR PORT DOMAIN MAILUID MAILGID USER...
#   postfix_server.sh stop DIR
#
# OWNER in the environment: a process id; the server stops when it ends.
# "start" prints "READY PORT" once the server answers, or the reason and the
# server's log on standard error, and exits non-zero. Runs as root (Postfix's
# master needs it); the mail is written as MAILUID:MAILGID.
set -eu

postfix=/usr/sbin/postfix
postconf=/usr/sbin/postconf

cmd=${1:-}
dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR ..." >&2; exit 2; }
conf="$dir/etc"

script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
. "$(dirname "$script")/test_server_lib.sh"

if [ "$cmd" = stop ]; then
    watcher=$(cat "$dir/watcher.pid" 2>/dev/null || true)
    [ -z "$watcher" ] || kill "$watcher" 2>/dev/null || true
    rm -f "$dir/watcher.pid"
    [ -f "$conf/main.cf" ] || exit 0
    pidfile="$dir/spool/pid/master.pid"
    pid=$(tr -d ' ' < "$pidfile" 2>/dev/null || true)
    "$postfix" -c "$conf" stop >/dev/null 2>&1 || true
    # The master ends its children before it goes; wait for it, bounded.
    if [ -n "$pid" ]; then
        i=0
        while alive "$pid" && [ $i -lt 100 ]; do
            sleep 0.05
            i=$((i + 1))
        done
        kill -9 "$pid" 2>/dev/null || true
    fi
    exit 0
fi

[ "$cmd" = start ] && [ $# -ge 7 ] || { echo "usage: $0 start DIR PORT DOMAIN MAILUID MAILGID USER..." >&2; exit 2; }
port=$3
domain=$4
mailuid=$5
mailgid=$6
shift 6

if [ ! -x "$postfix" ]; then
    echo "Postfix is not installed (apt-get install postfix; see scripts/packages.txt)" >&2
    exit 1
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "A private Postfix needs root to start its master" >&2
    exit 1
fi

mkdir -p "$conf" "$dir/spool" "$dir/data" "$dir/mail"
# Postfix's daemons and the mail user must reach their folders below DIR.
chmod 755 "$dir" "$dir/spool"
chown "$mailuid:$mailgid" "$dir/mail"
chown postfix "$dir/data"
chmod 700 "$dir/data"
# The queue as Postfix's own install lays it out (postfix-files), made here
# so that the start can skip its integrity checks, seconds of work.
q="$dir/spool"
for sub in active bounce corrupt defer deferred flush hold incoming private saved trace; do
    mkdir -p "$q/$sub"
    chown postfix "$q/$sub"
    chmod 700 "$q/$sub"
done
mkdir -p "$q/maildrop" "$q/public" "$q/pid"
chown postfix:postdrop "$q/maildrop" "$q/public"
chmod 730 "$q/maildrop"
chmod 710 "$q/public"
chmod 755 "$q/pid"
touch "$q/quick-start"
log="$dir/postfix.log"
: > "$log"

: > "$conf/vmailbox"
for user in "$@"; do
    printf '%s@%s %s/%s/\n' "$user" "$domain" "$domain" "$user" >> "$conf/vmailbox"
done

cat > "$conf/main.cf" <<CONF
compatibility_level = 3.6
config_directory = $conf
queue_directory = $dir/spool
data_directory = $dir/data
meta_directory = /etc/postfix
maillog_file = $log
maillog_file_prefixes = $dir
mail_owner = postfix
setgid_group = postdrop
myhostname = mail.$domain
mydomain = $domain
myorigin = $domain
inet_interfaces = loopback-only
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
mydestination =
# Known users of the domain get Maildirs; unknown ones are accepted at RCPT
# and bounced by the delivery agent, as a real provider's DSN.
virtual_mailbox_domains = $domain
virtual_mailbox_base = $dir/mail
virtual_mailbox_maps = texthash:$conf/vmailbox
virtual_uid_maps = static:$mailuid
virtual_gid_maps = static:$mailgid
virtual_minimum_uid = 1
smtpd_reject_unlisted_recipient = no
# Nothing leaves: other domains are refused at RCPT, and what would still go
# elsewhere (a bounce to a foreign sender) fails at once.
smtpd_relay_restrictions = reject_unauth_destination
relayhost =
default_transport = error:no mail leaves the test server
relay_transport = error:no mail leaves the test server
local_transport = error:no local delivery on the test server
alias_maps =
alias_database =
smtp_dns_support_level = disabled
smtp_host_lookup = native
disable_dns_lookups = yes
smtpd_peername_lookup = no
lmtp_host_lookup = native
biff = no
# Letters of a benchmark arrive fast from one client.
smtpd_client_connection_rate_limit = 0
smtpd_client_message_rate_limit = 0
anvil_rate_time_unit = 60s
smtpd_error_sleep_time = 0
smtpd_soft_error_limit = 1000
smtpd_hard_error_limit = 1000
# Bounces go out at once, not after a queue run.
bounce_queue_lifetime = 0
maximal_queue_lifetime = 0
delay_warning_time = 0
CONF

cat > "$conf/master.cf" <<CONF
127.0.0.1:$port inet n - n - - smtpd
pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
virtual   unix  -       n       n       -       -       virtual
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
CONF

if ! "$postfix" -c "$conf" start >> "$dir/start.out" 2>&1; then
    echo "Postfix did not start:" >&2
    cat "$dir/start.out" "$log" >&2
    exit 1
fi

# The master binds the port before it returns, but smtpd answers once spawned.
if announce_when_ready "$port" "220" "QUIT" "$script" "$dir"; then
    exit 0
fi
echo "Postfix does not answer on 127.0.0.1:$port:" >&2
cat "$dir/start.out" "$log" >&2
exit 1
