#!/usr/bin/env bash
# Peak memory of tarnwick-send when every letter carries a large file of its
# own (--attach-each): measured for a short and a long run, the memory must
# stay flat, as no recipient's encoded file outlives its letter.
# The files are hard links of one random file under a name per recipient, so
# the disk holds one copy; the program still sees a file of its own for each.
# The peer is bench/send/discard_sink.py, which reads each letter and throws
# it away.
# Usage: bench/send/run-personal-attachment-bench.sh [SHORT_COUNT] [LONG_COUNT] [MIB]
#        (build tarnwick-send first)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
send=${TARNWICK_SEND:-$root/build/src/cli/tarnwick-send}
short=${1:-100}
long=${2:-1000}
mib=${3:-5}
[ -x "$send" ] || { echo "build first: $send is missing" >&2; exit 1; }

work=$(mktemp -d)
export XDG_CONFIG_HOME="$work/config" HOME="$work/home" XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data"
mkdir -p "$XDG_CONFIG_HOME" "$HOME" "$work/files"
printf 'Здравствуйте!\nВаш счёт во вложении.\n' >"$work/letter.txt"
. "$here/discard-sink.sh"
start_discard_sink "$work"

head -c $((mib * 1024 * 1024)) /dev/urandom >"$work/one.bin"
for count in "$short" "$long"; do
    printf 'email;Номер\n' >"$work/list.csv"
    for i in $(seq "$count"); do
        printf 'rcpt%d@example.test;%d\n' "$i" "$i" >>"$work/list.csv"
        [ -e "$work/files/Счёт $i.pdf" ] || ln "$work/one.bin" "$work/files/Счёт $i.pdf"
    done
    /usr/bin/time -f $'rss-kb: %M\nwall-s: %e' -o "$work/time" "$send" --letter "$work/letter.txt" \
        --list "$work/list.csv" --from bench@example.test --subject 'Счёт {{Номер}}' --host 127.0.0.1 \
        --port "$port" --security none --pause 0 --per-hour 0 --retries 0 --yes \
        --attach-each "$work/files/Счёт {{Номер}}.pdf" >"$work/out" 2>&1 || { tail -5 "$work/out"; exit 1; }
    awk -v n="$count" -v m="$mib" '/^rss-kb:/ {rss = $2 / 1024} /^wall-s:/ {wall = $2}
        END {printf "%d letters with a %d MiB file each: peak RSS %.1f MB, %.1f s\n", n, m, rss, wall}' "$work/time"
done
