#!/usr/bin/env bash
# Runs a local capture SMTP server on 127.0.0.1:PORT (default 2525) that
# accepts every letter and saves it as a .eml file instead of delivering it,
# so a mailing run can be tried safely: set the SMTP server to 127.0.0.1 and
# the port to PORT. Stop it with Ctrl+C.
# Usage: scripts/capture-smtp.sh [PORT] [FOLDER]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
port=${1:-2525}
folder=${2:-$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-capture.XXXXXX")}
echo "Saving received letters in: $folder"
echo "Listening on 127.0.0.1:$port (Ctrl+C to stop)"
exec /usr/bin/python3 "$root/tests/support/smtp_peer.py" --port "$port" --save-dir "$folder"
