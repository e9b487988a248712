#!/usr/bin/env bash
# tarnwick-send itself, whole processes timed from outside, against the
# aiosmtpd test peer: COUNT plain letters one connection at a time beside
# Python's smtplib doing the same work (ROUNDS rounds), then the peak memory
# of a run with a 50 MiB attachment and of one without.
# Usage: bench/send/run-program-send-bench.sh [COUNT] [ROUNDS]
# (after `cmake --build build --target tarnwick-send`).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
# TARNWICK_SEND: another build of it, to compare two versions on one machine.
send=${TARNWICK_SEND:-$root/build/src/cli/tarnwick-send}
count=${1:-300}
rounds=${2:-3}
[ -x "$send" ] || { echo "build first: tarnwick-send is missing" >&2; exit 1; }

work=$(mktemp -d)
. "$root/bench/test-peer.sh"
# A settings folder of its own: the user's settings stay out of it.
export XDG_CONFIG_HOME="$work/config" HOME="$work/home"
mkdir -p "$XDG_CONFIG_HOME" "$HOME"
printf 'Здравствуйте!\nЭто проверочное письмо.\n' >"$work/letter.txt"
list() { seq "$1" | awk '{printf "rcpt%d@example.test\n", $1}' >"$work/list.txt"; }
now() { date +%s.%N; }
start_peer
common=(--letter "$work/letter.txt" --list "$work/list.txt" --from bench@example.test --subject "Проверка"
    --host 127.0.0.1 --port "$port" --security none --pause 0 --per-hour 0 --retries 0 --yes)

list "$count"
for round in $(seq "$rounds"); do
    t0=$(now)
    "$send" "${common[@]}" >"$work/out" 2>&1 || { tail -5 "$work/out"; exit 1; }
    t1=$(now)
    "$python" "$here/smtplib_loop.py" --port "$port" --count "$count" >"$work/out" || { tail -5 "$work/out"; exit 1; }
    t2=$(now)
    awk -v n="$count" -v a="$t0" -v b="$t1" -v c="$t2" -v r="$round" 'BEGIN {
        printf "round %d: tarnwick-send %.0f letters/s, smtplib %.0f letters/s, ratio %.2f\n",
            r, n / (b - a), n / (c - b), (c - b) / (b - a) }'
done

head -c 52428800 /dev/urandom >"$work/big.bin"
list 3
/usr/bin/time -f "50 MiB attachment, 3 letters: %e s, peak RSS %M KB" -o "$work/time" \
    "$send" "${common[@]}" --attach "$work/big.bin" >"$work/out" 2>&1 || { tail -5 "$work/out"; exit 1; }
cat "$work/time"
list "$count"
/usr/bin/time -f "no attachment, $count letters: peak RSS %M KB" -o "$work/time" \
    "$send" "${common[@]}" >"$work/out" 2>&1 || { tail -5 "$work/out"; exit 1; }
cat "$work/time"
