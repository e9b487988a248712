#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The comparison client: the same letter to N recipients with Python's
smtplib, composing it anew and opening one connection per message."""

import argparse
import mimetypes
import os
import smtplib
import ssl
import sys
import time
from email.message import EmailMessage
from email.utils import formataddr, formatdate, make_msgid


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--count", type=int, default=100)
    parser.add_argument("--attach", action="append", default=[])
    parser.add_argument("--html", action="store_true")
    parser.add_argument("--starttls", action="store_true", help="STARTTLS, certificate not checked")
    parser.add_argument("--login", help="AUTH as this user; the password from TARNWICK_PASSWORD")
    args = parser.parse_args()
    tls = ssl.create_default_context()
    tls.check_hostname = False
    tls.verify_mode = ssl.CERT_NONE

    body = ("<html><body><p>Здравствуйте!</p><p>Это <b>проверочное</b> письмо.</p></body></html>"
            if args.html else "Здравствуйте!\nЭто проверочное письмо.\n")
    sent = 0
    start = time.perf_counter()
    for i in range(1, args.count + 1):
        recipient = "rcpt%d@example.test" % i
        msg = EmailMessage()
        msg["Subject"] = "Проверка скорости"
        msg["From"] = formataddr(("Tarnwick", "bench@example.test"), "windows-1251")
        msg["To"] = formataddr(("Получатель %d" % i, recipient), "windows-1251")
        msg["Date"] = formatdate(localtime=True)
        msg["Message-ID"] = make_msgid(domain="example.test")
        msg.set_content(body, subtype="html" if args.html else "plain", charset="windows-1251")
        for path in args.attach:
            if os.path.isfile(path):
                ctype = mimetypes.guess_type(path)[0] or "application/octet-stream"
                with open(path, "rb") as f:
                    msg.add_attachment(f.read(), maintype=ctype.split("/")[0], subtype=ctype.split("/")[1],
                                       filename=os.path.basename(path))
        try:
            with smtplib.SMTP(args.host, args.port, local_hostname="bench.example.test", timeout=6) as smtp:
                if args.starttls:
                    smtp.starttls(context=tls)
                if args.login:
                    smtp.login(args.login, os.environ.get("TARNWICK_PASSWORD", ""))
                smtp.send_message(msg)
            sent += 1
        except (smtplib.SMTPException, OSError) as error:
            print("failed: %s: %s" % (recipient, error))
    seconds = time.perf_counter() - start
    print("sent: %d/%d" % (sent, args.count))
    print("messages/s: %.1f" % (sent / seconds if seconds else 0))
    return 0 if sent == args.count else 1


if __name__ == "__main__":
    sys.exit(main())
