#!/usr/bin/env bash
# The send rate over 1, 2, 4 and 8 connections at once against the local
# aiosmtpd peer answering every command after a delay, as a distant server
# would. Usage: bench/send/run-parallel-bench.sh [COUNT] [DELAY]
# (after building tarnwick-send-bench)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
bench="$root/build/bench/tarnwick-send-bench"
python=/usr/bin/python3
count=${1:-300}
delay=${2:-0.05}
[ -x "$bench" ] || { echo "build first: $bench is missing" >&2; exit 1; }

work=$(mktemp -d)
peer_pid=
cleanup() {
    [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null && wait "$peer_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$python" "$root/tests/support/smtp_peer.py" --port 0 --save-dir "$work/saved" --no-parse \
    --reply-delay "$delay" >"$work/peer.out" 2>"$work/peer.err" &
peer_pid=$!
for _ in $(seq 100); do
    grep -q READY "$work/peer.out" 2>/dev/null && break
    sleep 0.1
done
port=$(awk '/READY/ {print $2}' "$work/peer.out")
[ -n "$port" ] || { echo "the SMTP peer did not start" >&2; cat "$work/peer.err" >&2; exit 1; }

echo "== $count messages, reply delay ${delay}s, peer on 127.0.0.1:$port"
base=
for n in 1 2 4 8; do
    out=$("$bench" --host 127.0.0.1 --port "$port" --count "$count" --connections "$n") || { echo "$out"; exit 1; }
    r=$(echo "$out" | awk '/^messages\/s:/ {print $2}')
    [ -n "$base" ] || base=$r
    echo "connections $n: $r messages/s ($(awk -v a="$r" -v b="$base" 'BEGIN {printf "%.2f", a / b}')x)"
done
