#!/usr/bin/env bash
# Against a local Postfix: tarnwick-send itself (whole processes, journal on,
# as users run it) beside the tools people would use instead, interleaved
# round by round, with per-round ratios and their medians:
#   1. COUNT small letters: tarnwick-send, the raw-socket floor
#      (tarnwick-raw-floor) and Python's smtplib loop;
#   2. COUNT merged letters (a CSV list with a name field): tarnwick-send and
#      mailmerge, run from its source;
#   3. a dry run of DRY merged letters: tarnwick-send --dry-run and
#      mailmerge's own dry run (--dry-run --no-limit).
# The server is the private Postfix of the tests (tests/support/
# postfix_server.sh) on a free loopback port: it writes every letter to its
# queue on disk and delivers it to a Maildir, and that work is part of every
# figure. It relays nothing and asks no DNS. Its master needs root.
# mailmerge is not part of Tarnwick: MAILMERGE_SRC names a checkout of its
# source (https://github.com/awdeorio/mailmerge), run with Debian's Python
# and the packages scripts/packages.txt lists; without it parts 2 and 3 are
# left out.
# Usage: [MAILMERGE_SRC=DIR] bench/send/run-postfix-bench.sh [COUNT] [ROUNDS] [DRY]
#        (defaults 200, 5, 2000; build tarnwick-send and tarnwick-raw-floor first)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
# TARNWICK_SEND: another build of it, to compare two versions on one machine.
send=${TARNWICK_SEND:-$root/build/src/cli/tarnwick-send}
floor="$root/build/bench/tarnwick-raw-floor"
python=/usr/bin/python3
count=${1:-200}
rounds=${2:-5}
dry=${3:-2000}
mailmerge_src=${MAILMERGE_SRC:-}
for tool in "$send" "$floor"; do
    [ -x "$tool" ] || { echo "build first: $tool is missing" >&2; exit 1; }
done
[ "$(id -u)" = 0 ] || { echo "run as root: Postfix's master needs it" >&2; exit 1; }
if [ -n "$mailmerge_src" ] && [ ! -f "$mailmerge_src/mailmerge/__main__.py" ]; then
    echo "MAILMERGE_SRC=$mailmerge_src holds no mailmerge/__main__.py" >&2
    exit 1
fi

work=$(mktemp -d)
chmod 755 "$work"
postfix_dir="$work/postfix"
cleanup() {
    "$root/tests/support/postfix_server.sh" stop "$postfix_dir" || true
    rm -rf "$work"
}
trap cleanup EXIT
# A settings and data folder of its own: the user's settings and journals
# stay out of it.
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" HOME="$work/home"
export DBUS_SESSION_BUS_ADDRESS=disabled:
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$HOME" "$postfix_dir"

# Every recipient is a known user, so nothing bounces during a round.
port=$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
users=(bench)
for i in $(seq "$count"); do users+=("rcpt$i"); done
"$root/tests/support/postfix_server.sh" start "$postfix_dir" "$port" example.test \
    "$(id -u nobody)" "$(id -g nobody)" "${users[@]}" >/dev/null
echo "Postfix $(/usr/sbin/postconf -d -h mail_version) on 127.0.0.1:$port, queue in $postfix_dir/spool"
# The machine's load beside the figures: on a shared machine it moves them.
load() { echo "load average ($1): $(cut -d' ' -f1-3 /proc/loadavg)"; }
load start
trap 'load end; cleanup' EXIT

now() { date +%s.%N; }
rate() { awk '/^messages\/s:/ {print $2}' "$1"; }
per_second() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN {printf "%.1f", n / (b - a)}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0) ? a / b : 0}'; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
# Runs a command, its output to a file; stops the benchmark if it fails.
run() { # output file, command...
    local out=$1; shift
    "$@" >"$out" 2>&1 || { echo "failed: $*" >&2; tail -5 "$out" >&2; exit 1; }
}
# The letters Postfix has taken so far, from its log.
accepted() { grep -c 'postfix/qmgr.*from=<bench@example.test>' "$postfix_dir/postfix.log" || true; }
check_accepted() { # expected so far
    local got
    for _ in $(seq 100); do
        got=$(accepted)
        [ "$got" -ge "$1" ] && return 0
        sleep 0.1
    done
    echo "Postfix took $got letters, $1 expected" >&2
    exit 1
}

seq "$count" | awk '{printf "rcpt%d@example.test\n", $1}' >"$work/list.txt"
printf 'Здравствуйте!\nЭто проверочное письмо.\n' >"$work/letter.txt"
common=(--from bench@example.test --host 127.0.0.1 --port "$port" --security none --pause 0 --per-hour 0
    --retries 0 --yes)
expected=0

echo "== $count small letters, $rounds rounds (letters/s; ratio = tarnwick-send / the other)"
ours=(); floors=(); theirs=(); to_floor=(); to_smtplib=()
for round in $(seq "$rounds"); do
    t0=$(now)
    run "$work/ours" "$send" --letter "$work/letter.txt" --list "$work/list.txt" --subject "Проверка" "${common[@]}"
    t1=$(now)
    run "$work/floor" "$floor" --host 127.0.0.1 --port "$port" --count "$count"
    run "$work/theirs" "$python" "$here/smtplib_loop.py" --port "$port" --count "$count"
    expected=$((expected + 3 * count))
    check_accepted "$expected"
    ours+=("$(per_second "$count" "$t0" "$t1")"); floors+=("$(rate "$work/floor")"); theirs+=("$(rate "$work/theirs")")
    to_floor+=("$(ratio "${ours[-1]}" "${floors[-1]}")"); to_smtplib+=("$(ratio "${ours[-1]}" "${theirs[-1]}")")
    echo "round $round: tarnwick-send ${ours[-1]}, raw floor ${floors[-1]}, smtplib ${theirs[-1]};" \
        "ratio to the floor ${to_floor[-1]}, to smtplib ${to_smtplib[-1]}"
done
echo "median: tarnwick-send $(median "${ours[@]}"), raw floor $(median "${floors[@]}"), smtplib $(median "${theirs[@]}");" \
    "ratio to the floor $(median "${to_floor[@]}"), to smtplib $(median "${to_smtplib[@]}")"

if [ -z "$mailmerge_src" ]; then
    echo "MAILMERGE_SRC is not set: the merged letters and the dry run against mailmerge are left out"
    exit 0
fi

# The same merged letter for both: a CSV list with a name field, the name in
# the subject and the text.
merge_list() { # rows, file
    { echo "email,name"; seq "$1" | awk '{printf "rcpt%d@example.test,Получатель %d\n", $1, $1}'; } >"$2"
}
merge_list "$count" "$work/people.csv"
merge_list "$dry" "$work/people-dry.csv"
printf 'Здравствуйте, {{name}}!\nЭто проверочное письмо.\n' >"$work/merge-letter.txt"
cat >"$work/mailmerge_template.txt" <<'TEMPLATE'
TO: {{email}}
SUBJECT: Привет, {{name}}
FROM: bench@example.test

Здравствуйте, {{name}}!
Это проверочное письмо.
TEMPLATE
cat >"$work/mailmerge_server.conf" <<CONF
[smtp_server]
host = 127.0.0.1
port = $port
CONF
mailmerge() { # database, extra options...
    local database=$1; shift
    # Its __main__ module calls main() before the functions below it are
    # defined when run with -m, so it is imported instead, as its installed
    # entry point does.
    PYTHONPATH="$mailmerge_src" "$python" -c 'import sys; from mailmerge.__main__ import main; sys.exit(main())' \
        --template "$work/mailmerge_template.txt" \
        --database "$database" --config "$work/mailmerge_server.conf" --output-format raw --no-limit "$@"
}

echo "== $count merged letters, $rounds rounds (letters/s; ratio = tarnwick-send / mailmerge)"
ours=(); theirs=(); ratios=()
for round in $(seq "$rounds"); do
    t0=$(now)
    run "$work/ours" "$send" --letter "$work/merge-letter.txt" --list "$work/people.csv" \
        --subject "Привет, {{name}}" "${common[@]}"
    t1=$(now)
    run "$work/theirs" mailmerge "$work/people.csv" --no-dry-run
    t2=$(now)
    expected=$((expected + 2 * count))
    check_accepted "$expected"
    ours+=("$(per_second "$count" "$t0" "$t1")"); theirs+=("$(per_second "$count" "$t1" "$t2")")
    ratios+=("$(ratio "${ours[-1]}" "${theirs[-1]}")")
    echo "round $round: tarnwick-send ${ours[-1]}, mailmerge ${theirs[-1]}; ratio ${ratios[-1]}"
done
echo "median: tarnwick-send $(median "${ours[@]}"), mailmerge $(median "${theirs[@]}"); ratio $(median "${ratios[@]}")"

echo "== dry run of $dry merged letters, $rounds rounds (seconds; ratio = mailmerge's time / tarnwick-send's)"
ours=(); theirs=(); ratios=()
for round in $(seq "$rounds"); do
    rm -rf "$work/eml"
    t0=$(now)
    run "$work/ours" "$send" --letter "$work/merge-letter.txt" --list "$work/people-dry.csv" \
        --subject "Привет, {{name}}" --from bench@example.test --yes --dry-run "$work/eml"
    t1=$(now)
    run "$work/theirs" mailmerge "$work/people-dry.csv" --dry-run
    t2=$(now)
    written=$(find "$work/eml" -name '*.eml' | wc -l)
    [ "$written" = "$dry" ] || { echo "tarnwick-send wrote $written letters, $dry expected" >&2; exit 1; }
    ours+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.2f", b - a}')")
    theirs+=("$(awk -v a="$t1" -v b="$t2" 'BEGIN {printf "%.2f", b - a}')")
    ratios+=("$(ratio "${theirs[-1]}" "${ours[-1]}")")
    echo "round $round: tarnwick-send ${ours[-1]} s, mailmerge ${theirs[-1]} s; ratio ${ratios[-1]}"
done
echo "median: tarnwick-send $(median "${ours[@]}") s, mailmerge $(median "${theirs[@]}") s; ratio $(median "${ratios[@]}")"
