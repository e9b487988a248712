#!/usr/bin/env bash
# STARTTLS + AUTH against a real SMTP server of your own (a private Postfix
# that discards what it takes, say): COUNT letters one connection at a time,
# tarnwick-send against Python's smtplib, whole processes timed from outside.
# Usage: TARNWICK_PASSWORD=... bench/send/run-server-tls-bench.sh HOST PORT LOGIN CERT.pem [COUNT] [ROUNDS]
# (after `cmake --build build --target tarnwick-send`). CERT.pem is the
# server's certificate, pinned for the run as the window's prompt would.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
send="$root/build/src/cli/tarnwick-send"
[ $# -ge 4 ] || { sed -n 2,7p "$0" >&2; exit 2; }
host=$1 port=$2 login=$3 cert=$4 count=${5:-100} rounds=${6:-3}
[ -x "$send" ] || { echo "build first: tarnwick-send is missing" >&2; exit 1; }
: "${TARNWICK_PASSWORD:?the server password goes in TARNWICK_PASSWORD}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A settings folder of its own: the user's settings and trust stay out of it.
export XDG_CONFIG_HOME="$work/config" HOME="$work/home"
mkdir -p "$XDG_CONFIG_HOME" "$HOME"
printf 'Здравствуйте!\nЭто проверочное письмо.\n' >"$work/letter.txt"
seq "$count" | awk '{printf "rcpt%d@example.test\n", $1}' >"$work/list.txt"
fingerprint=$(openssl x509 -noout -fingerprint -sha256 -in "$cert" | cut -d= -f2)
now() { date +%s.%N; }

for round in $(seq "$rounds"); do
    t0=$(now)
    "$send" --letter "$work/letter.txt" --list "$work/list.txt" --from bench@example.test --subject "Проверка" \
        --host "$host" --port "$port" --security starttls --login "$login" --trust-fingerprint "$fingerprint" \
        --pause 0 --per-hour 0 --retries 0 --yes >"$work/out" 2>&1 || { tail -5 "$work/out"; exit 1; }
    t1=$(now)
    /usr/bin/python3 "$here/smtplib_loop.py" --host "$host" --port "$port" --count "$count" --starttls \
        --login "$login" >"$work/out" || { tail -5 "$work/out"; exit 1; }
    t2=$(now)
    awk -v a="$t0" -v b="$t1" -v c="$t2" -v r="$round" \
        'BEGIN {printf "round %d: tarnwick-send %.2f s, smtplib %.2f s, ratio %.2f\n", r, b - a, c - b, (c - b) / (b - a)}'
done
