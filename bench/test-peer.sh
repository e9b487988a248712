# Sourced by the bench scripts: starts and stops the aiosmtpd test peer on a
# free loopback port. Needs $root (the checkout) and $work (a scratch folder);
# sets $port and $peer_pid, and stops the peer on exit.
python=/usr/bin/python3
peer_pid=

start_peer() {
    rm -rf "$work/saved"
    "$python" "$root/tests/support/smtp_peer.py" --port 0 --save-dir "$work/saved" --no-parse "$@" \
        >"$work/peer.out" 2>"$work/peer.err" &
    peer_pid=$!
    for _ in $(seq 100); do
        grep -q READY "$work/peer.out" 2>/dev/null && break
        sleep 0.1
    done
    port=$(awk '/READY/ {print $2}' "$work/peer.out")
    [ -n "$port" ] || { echo "the SMTP peer did not start" >&2; cat "$work/peer.err" >&2; exit 1; }
}

stop_peer() {
    kill "$peer_pid"; wait "$peer_pid" 2>/dev/null || true; peer_pid=
}

cleanup() {
    [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null && wait "$peer_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
