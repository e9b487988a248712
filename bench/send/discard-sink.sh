# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the benchmarks that send to bench/send/discard_sink.py.
#
# start_discard_sink WORK: starts the sink with its output in WORK, sets
# sink_pid and port, and arranges that the sink is stopped and WORK removed
# when the script exits. Ends the script when the sink does not start.
start_discard_sink() {
    sink_work=$1
    sink_pid=
    trap '[ -n "$sink_pid" ] && kill "$sink_pid" 2>/dev/null && wait "$sink_pid" 2>/dev/null; rm -rf "$sink_work"' EXIT
    /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/discard_sink.py" >"$sink_work/sink.out" 2>"$sink_work/sink.err" &
    sink_pid=$!
    for _ in $(seq 100); do
        grep -q READY "$sink_work/sink.out" 2>/dev/null && break
        sleep 0.1
    done
    port=$(awk '/READY/ {print $2}' "$sink_work/sink.out")
    [ -n "$port" ] || { echo "the sink did not start" >&2; cat "$sink_work/sink.err" >&2; exit 1; }
}
