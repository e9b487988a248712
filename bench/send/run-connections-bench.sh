#!/usr/bin/env bash
# tarnwick-send itself, whole processes timed from outside:
#  1. the send rate over 1, 2, 4, 8, 16 and 32 connections against the test
#     peer answering every reply after DELAY seconds (a distant server);
#  2. the same pinned to one CPU core;
#  3. STARTTLS + AUTH, one connection at a time, against Python's smtplib
#     doing the same work on the same peer;
#  4. a dry run of 10,000 letters.
# Usage: bench/send/run-connections-bench.sh [PER_CONNECTION] [DELAY] [TLS_COUNT] [DRY_COUNT]
# (after `cmake --build build --target tarnwick-send`). PER_CONNECTION letters
# per connection (default 20) keep every row of the curve about as long.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
# TARNWICK_SEND: another build of it, to compare two versions on one machine.
send=${TARNWICK_SEND:-$root/build/src/cli/tarnwick-send}
per=${1:-20}
delay=${2:-0.05}
tlsCount=${3:-100}
dryCount=${4:-10000}
[ -x "$send" ] || send=$(find "$root/build" -name tarnwick-send -type f -perm -u+x | head -1)
[ -x "$send" ] || { echo "build first: tarnwick-send is missing" >&2; exit 1; }

work=$(mktemp -d)
. "$root/bench/test-peer.sh"
# A settings folder of its own: the user's settings and trust stay out of it.
export XDG_CONFIG_HOME="$work/config" HOME="$work/home"
mkdir -p "$XDG_CONFIG_HOME" "$HOME"
printf 'Здравствуйте!\nЭто проверочное письмо.\n' >"$work/letter.txt"
list() { seq "$1" | awk '{printf "rcpt%d@example.test\n", $1}' >"$work/list.txt"; }
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", b - a}'; }
common=(--letter "$work/letter.txt" --list "$work/list.txt" --from bench@example.test --subject "Проверка"
    --host 127.0.0.1 --pause 0 --per-hour 0 --retries 0 --yes)

curve() { # $1: a prefix command (or empty) and a title
    local prefix=$1 title=$2 base=
    echo "== $title: $per letters per connection, reply delay ${delay}s"
    for n in 1 2 4 8 16 32; do
        list $((per * n))
        local t0 t1 rate
        t0=$(now)
        $prefix "$send" "${common[@]}" --port "$port" --security none --connections "$n" >"$work/out" 2>&1 \
            || { tail -5 "$work/out"; exit 1; }
        t1=$(now)
        rate=$(awk -v c=$((per * n)) -v s="$(seconds "$t0" "$t1")" 'BEGIN {printf "%.1f", c / s}')
        [ -n "$base" ] || base=$rate
        echo "connections $n: $((per * n)) letters in $(seconds "$t0" "$t1") s, $rate letters/s" \
            "($(awk -v a="$rate" -v b="$base" 'BEGIN {printf "%.2f", a / b}')x)"
    done
}

start_peer --reply-delay "$delay"
curve "" "all cores"
curve "taskset -c 0" "one core (taskset -c 0)"
stop_peer

echo "== STARTTLS + AUTH, $tlsCount letters one connection at a time, against smtplib"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
    -subj /CN=127.0.0.1 2>/dev/null
start_peer --tls-cert "$work/cert.pem" --tls-key "$work/key.pem" --auth-user bench --auth-password secret
export TARNWICK_PASSWORD=secret
fingerprint=$(openssl x509 -noout -fingerprint -sha256 -in "$work/cert.pem" | cut -d= -f2)
list "$tlsCount"
for round in 1 2 3; do
    t0=$(now)
    "$send" "${common[@]}" --port "$port" --security starttls --login bench \
        --trust-fingerprint "$fingerprint" >"$work/out" 2>&1 || { tail -5 "$work/out"; exit 1; }
    t1=$(now)
    "$python" "$here/smtplib_loop.py" --port "$port" --count "$tlsCount" --starttls --login bench >"$work/out" \
        || { tail -5 "$work/out"; exit 1; }
    t2=$(now)
    echo "round $round: tarnwick-send $(seconds "$t0" "$t1") s, smtplib $(seconds "$t1" "$t2") s," \
        "ratio $(awk -v a="$(seconds "$t0" "$t1")" -v b="$(seconds "$t1" "$t2")" 'BEGIN {printf "%.2f", b / a}')"
done
echo "TLS handshakes: $(grep -c full "$work/saved/tls.log") full, $(grep -c reused "$work/saved/tls.log") resumed"
stop_peer

echo "== dry run of $dryCount letters"
list "$dryCount"
t0=$(now)
"$send" "${common[@]}" --dry-run "$work/dry" >"$work/out" 2>&1 || { tail -5 "$work/out"; exit 1; }
t1=$(now)
echo "dry run: $(ls "$work/dry" | wc -l) files in $(seconds "$t0" "$t1") s"
