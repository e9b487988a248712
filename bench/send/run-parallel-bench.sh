#!/usr/bin/env bash
# The send rate over 1, 2, 4 and 8 connections at once against the local
# aiosmtpd peer answering every command after a delay, as a distant server
# would. Usage: bench/send/run-parallel-bench.sh [COUNT] [DELAY]
# (after building tarnwick-send-bench)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
bench="$root/build/bench/tarnwick-send-bench"
count=${1:-300}
delay=${2:-0.05}
[ -x "$bench" ] || { echo "build first: $bench is missing" >&2; exit 1; }

work=$(mktemp -d)
. "$root/bench/test-peer.sh"
start_peer --reply-delay "$delay"

echo "== $count messages, reply delay ${delay}s, peer on 127.0.0.1:$port"
base=
for n in 1 2 4 8; do
    out=$("$bench" --host 127.0.0.1 --port "$port" --count "$count" --connections "$n") || { echo "$out"; exit 1; }
    r=$(echo "$out" | awk '/^messages\/s:/ {print $2}')
    [ -n "$base" ] || base=$r
    echo "connections $n: $r messages/s ($(awk -v a="$r" -v b="$base" 'BEGIN {printf "%.2f", a / b}')x)"
done
