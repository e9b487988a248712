#!/usr/bin/env bash
# Compares tarnwick-send-bench with a Python smtplib loop against the same
# local aiosmtpd peer, then measures the memory of a 50 MB attachment run.
# Usage: bench/send/run-send-bench.sh [COUNT]   (after building the project)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
bench="$root/build/bench/tarnwick-send-bench"
count=${1:-300}
[ -x "$bench" ] || { echo "build first: $bench is missing" >&2; exit 1; }

work=$(mktemp -d)
. "$root/bench/test-peer.sh"

rate() { awk '/^messages\/s:/ {print $2}'; }

# The machine may be busy with other work: alternate the two clients over
# several rounds against the same peer and compare the medians.
rounds=${ROUNDS:-3}
start_peer
echo "== $count messages per round, one connection each, $rounds rounds, peer on 127.0.0.1:$port"
ours=(); theirs=()
for round in $(seq "$rounds"); do
    out=$("$bench" --host 127.0.0.1 --port "$port" --count "$count") || { echo "$out"; exit 1; }
    ours+=("$(echo "$out" | rate)")
    out=$("$python" "$here/smtplib_loop.py" --port "$port" --count "$count") || { echo "$out"; exit 1; }
    theirs+=("$(echo "$out" | rate)")
    echo "round $round: tarnwick-send-bench ${ours[-1]} messages/s, smtplib ${theirs[-1]} messages/s"
done
stop_peer
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
r1=$(median "${ours[@]}"); r2=$(median "${theirs[@]}")
echo "median: tarnwick-send-bench $r1 messages/s, smtplib $r2 messages/s, ratio $(awk -v a="$r1" -v b="$r2" 'BEGIN {printf "%.2f", a / b}')"

echo "== $count messages over STARTTLS to a self-signed certificate accepted by its fingerprint"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
fingerprint=$(openssl x509 -noout -fingerprint -sha256 -in "$work/cert.pem" | cut -d= -f2)
start_peer --tls-cert "$work/cert.pem" --tls-key "$work/key.pem"
"$bench" --host 127.0.0.1 --port "$port" --count "$count" --security starttls \
    --trust-fingerprint "$fingerprint" | tail -3
stop_peer

echo "== one message with a 50 MB attachment"
head -c $((50 * 1024 * 1024)) /dev/urandom >"$work/attachment.bin"
start_peer
"$bench" --host 127.0.0.1 --port "$port" --count 2 --attach "$work/attachment.bin" | tail -3
stop_peer
