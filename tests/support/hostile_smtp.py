#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A hostile SMTP server on 127.0.0.1 for tests: it never ends a reply.

Each connection gets the behaviour --mode names:
  greeting-line   a greeting that is one line without end
  greeting-lines  a greeting of "220-" lines without end
  ehlo-lines      a proper greeting, then an EHLO answer of "250-" lines
                  without end
  mail-line       greeting and EHLO answered, then an answer to MAIL that is
                  one line without end
  mail-lines      the same with "250-" lines without end
  silent          accepts the connection, reads and never sends a byte (a TLS
                  port whose handshake never completes)
The endless part stops after --bytes bytes; the server then keeps the
connection open and silent until the client goes. Prints "READY <port>" once
listening. Stops on SIGTERM or SIGINT.
"""

import argparse
import signal
import socket
import sys
import threading

CHUNK = 64 * 1024


def read_line(connection):
    line = b""
    while not line.endswith(b"\n"):
        byte = connection.recv(1)
        if not byte:
            raise ConnectionError("client gone")
        line += byte
    return line


def endless(connection, start, filler, budget):
    """Sends start, then filler over and over, budget bytes in all."""
    connection.sendall(start)
    sent = len(start)
    block = filler * max(1, CHUNK // len(filler))
    while sent < budget:
        piece = block[: budget - sent]
        connection.sendall(piece)
        sent += len(piece)


def serve(connection, mode, budget):
    try:
        if mode == "silent":
            pass
        elif mode == "greeting-line":
            endless(connection, b"220 ", b"x", budget)
        elif mode == "greeting-lines":
            endless(connection, b"", b"220-hostile.test greets at length\r\n", budget)
        else:
            connection.sendall(b"220 hostile.test ESMTP\r\n")
            read_line(connection)  # EHLO
            if mode == "ehlo-lines":
                endless(connection, b"", b"250-HOSTILE-EXTENSION\r\n", budget)
            else:
                connection.sendall(b"250 hostile.test\r\n")
                read_line(connection)  # MAIL
                if mode == "mail-line":
                    endless(connection, b"250 ", b"x", budget)
                else:
                    endless(connection, b"", b"250-more to come\r\n", budget)
        # Silent until the client goes.
        while connection.recv(CHUNK):
            pass
    except OSError:
        pass
    finally:
        connection.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--mode", required=True,
                        choices=["greeting-line", "greeting-lines", "ehlo-lines", "mail-line", "mail-lines",
                                 "silent"])
    parser.add_argument("--bytes", type=int, default=64 * 1024 * 1024)
    args = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print("READY %d" % listener.getsockname()[1], flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        while True:
            connection, _ = listener.accept()
            threading.Thread(target=serve, args=(connection, args.mode, args.bytes), daemon=True).start()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
