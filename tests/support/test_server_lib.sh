# SPDX-License-Identifier: GPL-3.0-or-later
# Shell functions the private test servers' scripts (postfix_server.sh,
# dovecot_server.sh) source.

# Whether a process runs; one that has ended but that no parent has reaped
# yet (a zombie) does not.
alive() {
    kill -0 "$1" 2>/dev/null || return 1
    state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)
    [ -n "$state" ] && [ "$state" != Z ]
}

# announce_when_ready PORT GREETING GOODBYE SCRIPT DIR
# Waits, ten seconds at most, until the server on 127.0.0.1:PORT greets with
# a line that starts with GREETING (answered with GOODBYE). Then, when OWNER
# (the test's process id) is set, a watcher runs "SCRIPT stop DIR" once that
# process is gone, even if it crashed or was killed at a time limit; and
# "READY PORT" is printed. Returns 1 when the server never greets.
announce_when_ready() {
    ready_port=$1
    ready_greeting=$2
    ready_goodbye=$3
    ready_script=$4
    ready_dir=$5
    ready_tries=0
    while [ $ready_tries -lt 200 ]; do
        if python3 - "$ready_port" "$ready_greeting" "$ready_goodbye" <<'PY' 2>/dev/null
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=2)
s.settimeout(5)
ok = s.recv(512).startswith(sys.argv[2].encode())
s.sendall(sys.argv[3].encode() + b"\r\n")
sys.exit(0 if ok else 1)
PY
        then
            if [ -n "${OWNER:-}" ]; then
                nohup sh -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done; rm -f "$3/watcher.pid"; sh "$2" stop "$3"' \
                    watcher "$OWNER" "$ready_script" "$ready_dir" </dev/null >/dev/null 2>&1 &
                echo $! > "$ready_dir/watcher.pid"
            fi
            echo "READY $ready_port"
            return 0
        fi
        sleep 0.05
        ready_tries=$((ready_tries + 1))
    done
    return 1
}
