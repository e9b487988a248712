#!/usr/bin/env bash
# Ten thousand recipients: runs tarnwick-scale-bench (load, settings dialog,
# a run over the instant delivery and, unless PEER=0, a run against the SMTP
# test peer on loopback), then times `tarnwick-send --dry-run` over a list of
# as many lines with GNU time. Builds nothing: build the two targets first.
# Usage: bench/scale/run-scale-bench.sh [COUNT]   (default 10000)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
bench="$root/build/bench/tarnwick-scale-bench"
send="$root/build/src/cli/tarnwick-send"
count=${1:-10000}
for program in "$bench" "$send"; do
    [ -x "$program" ] || { echo "build first: $program is missing" >&2; exit 1; }
done

export QT_QPA_PLATFORM=offscreen
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

work=$(mktemp -d)
. "$root/bench/test-peer.sh"

echo "== tarnwick-scale-bench, $count entries, instant delivery, settings dialog open"
"$bench" --count "$count"

if [ "${PEER:-1}" != 0 ]; then
    start_peer
    echo "== tarnwick-scale-bench, $count entries, SMTP test peer on 127.0.0.1:$port"
    "$bench" --count "$count" --port "$port"
    echo "files the peer saved: $(find "$work/saved" -type f | wc -l)"
    stop_peer
    rm -rf "$work/saved"
fi

echo "== tarnwick-send --dry-run over a $count-line list"
mkdir -p "$work/home/config" "$work/home/data" "$work/home/state"
for i in $(seq 0 $((count - 1))); do echo "rcpt$i@example.test[Получатель $i]"; done >"$work/list.txt"
printf '<html><body><p>Здравствуйте!</p><p>Это <b>проверочное</b> письмо.</p></body></html>\n' >"$work/letter.html"
XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" XDG_STATE_HOME="$work/home/state" DBUS_SESSION_BUS_ADDRESS=disabled: \
    /usr/bin/time -v -o "$work/time.txt" "$send" --letter "$work/letter.html" --list "$work/list.txt" \
    --subject 'Проверка' --from sender@example.test --yes --results "$work/results.csv" \
    --dry-run "$work/eml" >"$work/send.out" 2>&1 || { tail -5 "$work/send.out"; exit 1; }
echo "letters written: $(find "$work/eml" -name '*.eml' | wc -l)"
grep -E 'Elapsed \(wall clock\)|Maximum resident set size|User time|System time' "$work/time.txt" | sed 's/^\s*//'
rm -rf "$work/eml"
