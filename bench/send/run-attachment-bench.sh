#!/usr/bin/env bash
# Sending with a large attachment: tarnwick-send itself (a whole process,
# journal and results included) against the raw-socket floor
# (tarnwick-raw-floor, same letter size, no MIME work) and the Python smtplib
# loop, interleaved round by round, with a 5 MiB and a 50 MiB file.
# The peer is bench/send/discard_sink.py, which reads each letter to its end
# and throws it away, so the clients, not the peer, set the pace.
# Usage: bench/send/run-attachment-bench.sh [COUNT_5MIB] [COUNT_50MIB]
#        (ROUNDS=N in the environment; build tarnwick-send and
#        tarnwick-raw-floor first)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
# TARNWICK_SEND: another build of it, to compare two versions on one machine.
send=${TARNWICK_SEND:-$root/build/src/cli/tarnwick-send}
floor="$root/build/bench/tarnwick-raw-floor"
python=/usr/bin/python3
count5=${1:-20}
count50=${2:-4}
rounds=${ROUNDS:-3}
for tool in "$send" "$floor"; do
    [ -x "$tool" ] || { echo "build first: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
# A settings folder of its own: the user's settings stay out of it.
export XDG_CONFIG_HOME="$work/config" HOME="$work/home"
mkdir -p "$XDG_CONFIG_HOME" "$HOME"
printf 'Здравствуйте!\nОтчёт во вложении.\n' >"$work/letter.txt"
. "$here/discard-sink.sh"
start_discard_sink "$work"

rate() { awk '/^messages\/s:/ {print $2}' "$1"; }
# tarnwick-send prints no rate: the letters over the wall clock GNU time gives.
program_rate() { awk -v n="$2" '/^wall-s:/ {printf "%.2f", n / $2}' "$1"; }
# Peak RSS in MB as GNU time reports it (kB).
rss() { awk '/^rss-kb:/ {printf "%.1f", $2 / 1024}' "$1"; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0) ? a / b : 0}'; }
measure() { # output file, command...
    local out=$1; shift
    /usr/bin/time -f $'rss-kb: %M\nwall-s: %e' -o "$out.time" "$@" >"$out" 2>&1 || { tail -5 "$out"; exit 1; }
    cat "$out.time" >>"$out"
}

for mib in 5 50; do
    count=$count5
    [ "$mib" = 50 ] && count=$count50
    file="$work/attachment-$mib.bin"
    head -c $((mib * 1024 * 1024)) /dev/urandom >"$file"
    echo "== ${mib} MiB attachment, $count messages per round, $rounds rounds, sink on 127.0.0.1:$port"
    seq "$count" | awk '{printf "rcpt%d@example.test\n", $1}' >"$work/list.txt"
    ours=(); floors=(); theirs=(); ours_rss=(); floor_rss=(); their_rss=()
    for round in $(seq "$rounds"); do
        measure "$work/ours" "$send" --letter "$work/letter.txt" --list "$work/list.txt" \
            --from bench@example.test --subject "Отчёт" --host 127.0.0.1 --port "$port" --security none \
            --pause 0 --per-hour 0 --retries 0 --yes --attach "$file"
        measure "$work/floor" "$floor" --host 127.0.0.1 --port "$port" --count "$count" --attach "$file"
        measure "$work/theirs" "$python" "$here/smtplib_loop.py" --port "$port" --count "$count" --attach "$file"
        ours+=("$(program_rate "$work/ours" "$count")"); ours_rss+=("$(rss "$work/ours")")
        floors+=("$(rate "$work/floor")"); floor_rss+=("$(rss "$work/floor")")
        theirs+=("$(rate "$work/theirs")"); their_rss+=("$(rss "$work/theirs")")
        echo "round $round: tarnwick ${ours[-1]} msg/s (${ours_rss[-1]} MB), raw floor ${floors[-1]} msg/s" \
            "(${floor_rss[-1]} MB), smtplib ${theirs[-1]} msg/s (${their_rss[-1]} MB)"
    done
    a=$(median "${ours[@]}"); f=$(median "${floors[@]}"); s=$(median "${theirs[@]}")
    echo "median: tarnwick $a msg/s, raw floor $f msg/s, smtplib $s msg/s;" \
        "tarnwick/floor $(ratio "$a" "$f"), tarnwick/smtplib $(ratio "$a" "$s");" \
        "peak RSS MB tarnwick $(median "${ours_rss[@]}"), floor $(median "${floor_rss[@]}")," \
        "smtplib $(median "${their_rss[@]}")"
    rm -f "$file"
done
