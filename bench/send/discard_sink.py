#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A fast SMTP sink for the send benchmarks: answers every command, reads
DATA to its closing dot and throws the letter away. One thread per
connection, loopback only. Prints "READY <port>" once listening."""

import argparse
import socket
import sys
import threading


def serve(conn):
    with conn:
        conn.sendall(b"220 sink ESMTP\r\n")
        pending = b""
        while True:
            while b"\r\n" not in pending:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                pending += chunk
            line, pending = pending.split(b"\r\n", 1)
            verb = line[:4].upper()
            if verb in (b"EHLO", b"HELO"):
                conn.sendall(b"250-sink\r\n250-8BITMIME\r\n250 SIZE 0\r\n")
            elif verb == b"DATA":
                conn.sendall(b"354 go ahead\r\n")
                # The end mark may straddle two reads: keep the last bytes.
                data = b"\r\n" + pending
                while b"\r\n.\r\n" not in data:
                    chunk = conn.recv(1 << 20)
                    if not chunk:
                        return
                    data = data[-4:] + chunk
                pending = data.split(b"\r\n.\r\n", 1)[1]
                conn.sendall(b"250 discarded\r\n")
            elif verb == b"QUIT":
                conn.sendall(b"221 bye\r\n")
                return
            else:
                conn.sendall(b"250 ok\r\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(64)
    print("READY %d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
