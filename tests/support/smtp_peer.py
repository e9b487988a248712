#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A small SMTP server on 127.0.0.1 for tests, benchmarks and trial runs.

Saves every accepted message as N.eml (the bytes as received, dots already
unstuffed) and N.json (the envelope, whether TLS and AUTH were used, and the
message parsed back with Python's email package). Every AUTH command the
client sends, accepted or not, adds a line "tls" or "clear" to auth.log.
With --oauth-tokens the server offers XOAUTH2 alone and accepts the bearer
tokens that file lists ("token expiry-epoch user" lines, as the test OAuth
provider writes them) until they expire; each try adds "ok" or "refused" to
xoauth2.log.
Every TLS handshake adds "full" or "reused" (a resumed session) to tls.log.
The most sessions ever open at once are in sessions.peak. Prints
"READY <port>" once listening. Stops on SIGTERM or SIGINT.
"""

import argparse
import asyncio
import hashlib
import json
import logging
import os
import signal
import ssl
import sys
import time
import warnings
from base64 import b64decode
from email import policy
from email.header import decode_header, make_header
from email.parser import BytesParser

from aiosmtpd.smtp import MISSING, SMTP, AuthResult


def decoded(value):
    if value is None:
        return None
    return str(make_header(decode_header(str(value))))


def describe(raw):
    """The parts of a message as the tests check them."""
    message = BytesParser(policy=policy.compat32).parsebytes(raw)
    lines = raw.split(b"\r\n")
    info = {
        "headers": [name for name, _ in message.items()],
        "subject": decoded(message.get("Subject")),
        "raw_subject": message.get("Subject"),
        "from": decoded(message.get("From")),
        "to": decoded(message.get("To")),
        "to_count": len(message.get_all("To", [])),
        "date": message.get("Date"),
        "message_id": message.get("Message-Id"),
        "content_type": message.get_content_type(),
        "bare_lf": b"\n" in raw.replace(b"\r\n", b""),
        "bare_cr": b"\r" in raw.replace(b"\r\n", b""),
        "max_line": max(len(line) for line in lines),
        "parts": [],
    }
    # A letter of one part is that part itself.
    for part in message.get_payload() if message.is_multipart() else [message]:
        payload = part.get_payload(decode=True) or b""
        entry = {
            "content_type": part.get_content_type(),
            "charset": part.get_content_charset(),
            "encoding": part.get("Content-Transfer-Encoding"),
            "raw_filename": part.get_param("filename", header="Content-Disposition"),
            "raw_name": part.get_param("name"),
            "filename": decoded(part.get_param("filename", header="Content-Disposition")),
            "name": decoded(part.get_param("name")),
            "size": len(payload),
            "sha256": hashlib.sha256(payload).hexdigest(),
        }
        if part.get_content_maintype() == "text" and not entry["filename"]:
            entry["text"] = payload.decode(part.get_content_charset() or "ascii", "replace")
        info["parts"].append(entry)
    return info


class Handler:
    def __init__(self, args):
        self.args = args
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in (a.lower() for a in self.args.refuse_rcpt):
            return "550 5.1.1 <%s>: mailbox unavailable" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.args.data_reply:
            return self.args.data_reply
        self.count += 1
        base = os.path.join(self.args.save_dir, "%06d" % self.count)
        raw = envelope.original_content
        if not self.args.no_parse:
            summary = describe(raw)
        else:
            summary = {}
        summary.update({
            "mail_from": envelope.mail_from,
            "mail_options": envelope.mail_options,
            "rcpt_tos": envelope.rcpt_tos,
            # STARTTLS sets session.ssl; an implicit-TLS listener does not.
            "tls": session.ssl is not None or server.transport.get_extra_info("ssl_object") is not None,
            "starttls": session.ssl is not None,
            "auth_user": session.auth_data.decode() if isinstance(session.auth_data, bytes)
            else session.auth_data,
            "helo": session.host_name,
            "size": len(raw),
        })
        with open(base + ".eml.part", "wb") as f:
            f.write(raw)
        with open(base + ".json.part", "w", encoding="utf-8") as f:
            json.dump(summary, f, ensure_ascii=False, indent=1)
        # Whole files only: readers look for *.json, written last.
        os.replace(base + ".eml.part", base + ".eml")
        os.replace(base + ".json.part", base + ".json")
        # The letter is kept; what the client hears of it is up to the test.
        if self.args.silent_after_save:
            await asyncio.sleep(3600)
        if self.args.drop_after_save:
            server.transport.close()
            await asyncio.sleep(3600)
        if self.args.data_reply_delay > 0:
            await asyncio.sleep(self.args.data_reply_delay)
        return "250 2.0.0 Message accepted"


class Sessions:
    """Counts the sessions open at once, and keeps the highest count."""
    open = 0
    peak = 0

    @classmethod
    def opened(cls, save_dir):
        cls.open += 1
        if cls.open > cls.peak:
            cls.peak = cls.open
            with open(os.path.join(save_dir, "sessions.peak.part"), "w") as f:
                f.write("%d\n" % cls.peak)
            os.replace(os.path.join(save_dir, "sessions.peak.part"), os.path.join(save_dir, "sessions.peak"))

    @classmethod
    def closed(cls):
        cls.open -= 1


class PeerSMTP(SMTP):
    """aiosmtpd's server plus the misbehaviours the tests ask for."""

    behaviour = None
    _in_reply = False
    _counted = False
    _refused = False
    # Not "_closed": asyncio's stream protocol keeps a future by that name.
    _session_ended = False

    def connection_made(self, transport):
        if not self._counted:
            self._counted = True
            limit = self.behaviour.max_sessions
            if limit and Sessions.open >= limit:
                # Turned away before the greeting, as a busy server does.
                self._refused = True
                transport.write(b"421 4.7.0 Too many connections, try again later\r\n")
                transport.close()
                return
            Sessions.opened(self.behaviour.save_dir)
        super().connection_made(transport)
        ssl_object = transport.get_extra_info("ssl_object")
        if ssl_object is not None:
            with open(os.path.join(self.behaviour.save_dir, "tls.log"), "a") as f:
                f.write("reused\n" if ssl_object.session_reused else "full\n")
            if self.behaviour.one_ticket:
                # The ticket of the first handshake is the only one handed out.
                ssl_object.context.num_tickets = 0

    def _session_over(self):
        if self._counted and not self._refused and not self._session_ended:
            self._session_ended = True
            Sessions.closed()

    def connection_lost(self, error):
        if self._refused:
            return
        self._session_over()
        super().connection_lost(error)

    def data_received(self, data):
        # Seen here, before aiosmtpd may refuse the command: what matters is
        # whether the client let the credentials out, not what the server did.
        if any(line.strip().upper().startswith(b"AUTH") for line in data.split(b"\n")):
            tls = self._tls_protocol is not None or (
                self.transport is not None and self.transport.get_extra_info("ssl_object") is not None)
            with open(os.path.join(self.behaviour.save_dir, "auth.log"), "a") as f:
                f.write("tls\n" if tls else "clear\n")
        if any(line.strip().upper() == b"DATA" for line in data.split(b"\n")):
            with open(os.path.join(self.behaviour.save_dir, "data.log"), "a") as f:
                f.write("DATA\n")
        super().data_received(data)

    async def push(self, status):
        # aiosmtpd announces an empty "AUTH" even with every mechanism
        # excluded; a server without authentication announces none.
        if (self.behaviour.auth_user is None and self.behaviour.oauth_tokens is None
                and status.startswith("250-AUTH")):
            return
        # The delay comes before each reply, not before each of its lines.
        if self.behaviour.reply_delay > 0 and not self._in_reply:
            await asyncio.sleep(self.behaviour.reply_delay)
        self._in_reply = len(status) > 3 and status[3] == "-"
        await super().push(status)

    def token_valid(self, user, token):
        try:
            with open(self.behaviour.oauth_tokens) as f:
                lines = f.read().split("\n")
        except OSError:
            return False
        for line in lines:
            fields = line.split(" ")
            if len(fields) == 3 and fields[0] == token and fields[2] == user:
                return float(fields[1]) > time.time()
        return False

    async def auth_XOAUTH2(self, _, args):
        # "user=<login>\x01auth=Bearer <token>\x01\x01", base64, in the
        # command or after an empty challenge.
        if len(args) == 1:
            blob = await self.challenge_auth("")
            if blob is MISSING:
                return AuthResult(success=False, handled=True)
        else:
            try:
                blob = b64decode(args[1], validate=True)
            except Exception:
                await self.push("501 5.5.2 Can't decode base64")
                return AuthResult(success=False, handled=True)
        fields = blob.decode("utf-8", "replace").split("\x01")
        user = next((f[5:] for f in fields if f.startswith("user=")), "")
        token = next((f[12:] for f in fields if f.startswith("auth=Bearer ")), "")
        ok = self.token_valid(user, token)
        with open(os.path.join(self.behaviour.save_dir, "xoauth2.log"), "a") as f:
            f.write("ok\n" if ok else "refused\n")
        if ok:
            return AuthResult(success=True, auth_data=user)
        return AuthResult(success=False, handled=False,
                          message="535 5.7.8 Username and Password not accepted")

    async def smtp_EHLO(self, hostname):
        if self.behaviour.silent_after_greeting:
            await asyncio.sleep(3600)
            return
        if self.behaviour.silent_mid_ehlo:
            # The first line of a multi-line answer, then nothing.
            await self.push("250-peer.test")
            await asyncio.sleep(3600)
            return
        await super().smtp_EHLO(hostname)

    async def smtp_HELO(self, hostname):
        if self.behaviour.silent_after_greeting:
            await asyncio.sleep(3600)
            return
        await super().smtp_HELO(hostname)

    async def smtp_QUIT(self, arg):
        # The client may close without waiting for the answer and open its
        # next session at once: this one is over as QUIT comes, not when the
        # loop gets round to the closed socket.
        self._session_over()
        if self.behaviour.silent_on_quit:
            await asyncio.sleep(3600)
            return
        await super().smtp_QUIT(arg)

    async def smtp_DATA(self, arg):
        if self.behaviour.drop_during_data:
            await self.push("354 End data with <CR><LF>.<CR><LF>")
            await self._reader.readline()
            self.transport.close()
        elif self.behaviour.silent_during_data:
            # Takes a first piece of the data, then neither reads nor answers.
            await self.push("354 End data with <CR><LF>.<CR><LF>")
            await self._reader.readline()
            self.transport.pause_reading()
            await asyncio.sleep(3600)
        elif self.behaviour.silent_after_data:
            # Reads the whole letter but never answers its closing ".".
            await self.push("354 End data with <CR><LF>.<CR><LF>")
            while await self._reader.readline() not in (b".\r\n", b""):
                pass
            await asyncio.sleep(3600)
        else:
            await super().smtp_DATA(arg)
            # The letter is answered and the client closes without waiting
            # for more: its next session may open before the loop gets round
            # to this one's QUIT or closed socket.
            self._session_over()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--save-dir", required=True)
    parser.add_argument("--auth-user")
    parser.add_argument("--auth-password")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--refuse-rcpt", action="append", default=[])
    parser.add_argument("--implicit-tls", action="store_true",
                        help="TLS from the first byte (port 465 style) instead of STARTTLS")
    parser.add_argument("--require-starttls", action="store_true",
                        help="refuse every command but EHLO, NOOP, STARTTLS and QUIT before STARTTLS")
    parser.add_argument("--reply-delay", type=float, default=0.0, metavar="SECONDS",
                        help="wait this long before every reply")
    parser.add_argument("--silent-mid-ehlo", action="store_true",
                        help="send the first line of the EHLO answer, then nothing")
    parser.add_argument("--drop-during-data", action="store_true")
    parser.add_argument("--silent-during-data", action="store_true")
    parser.add_argument("--silent-after-data", action="store_true")
    parser.add_argument("--silent-after-greeting", action="store_true")
    parser.add_argument("--silent-after-save", action="store_true",
                        help="save the letter, then never answer its closing \".\"")
    parser.add_argument("--drop-after-save", action="store_true",
                        help="save the letter, then close the connection without an answer")
    parser.add_argument("--data-reply-delay", type=float, default=0.0, metavar="SECONDS",
                        help="save the letter, then wait this long before answering its closing \".\"")
    parser.add_argument("--data-reply", metavar="REPLY",
                        help="answer the closing \".\" with this reply (e.g. \"451 4.3.0 Later\") "
                             "instead of saving the letter")
    parser.add_argument("--silent-on-quit", action="store_true", help="never answer QUIT")
    parser.add_argument("--no-parse", action="store_true", help="save only (for benchmarks)")
    parser.add_argument("--oauth-tokens", metavar="FILE",
                        help="offer XOAUTH2 only and accept the bearer tokens this file lists")
    parser.add_argument("--max-sessions", type=int, default=0, metavar="N",
                        help="answer 421 and close a connection when N sessions are already open")
    parser.add_argument("--smtputf8", action="store_true", help="offer SMTPUTF8")
    parser.add_argument("--size-limit", type=int, default=0, metavar="BYTES",
                        help="announce SIZE with this limit and refuse larger letters")
    parser.add_argument("--one-ticket", action="store_true",
                        help="hand out one TLS session ticket, at the first handshake, and none after")
    args = parser.parse_args()
    # aiosmtpd warns about AUTH without TLS, which these tests do on purpose.
    warnings.simplefilter("ignore")
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    os.makedirs(args.save_dir, exist_ok=True)

    tls = None
    if args.tls_cert:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(args.tls_cert, args.tls_key)
        if args.one_ticket:
            tls.num_tickets = 1

    authenticator = None
    if args.auth_user is not None:
        def authenticator(server, session, envelope, mechanism, auth_data):
            ok = (auth_data.login.decode() == args.auth_user
                  and auth_data.password.decode() == (args.auth_password or ""))
            return AuthResult(success=ok, handled=False, auth_data=auth_data.login if ok else None)

    if args.oauth_tokens is not None:
        def authenticator(server, session, envelope, mechanism, auth_data):
            return AuthResult(success=False, handled=False)

    PeerSMTP.behaviour = args
    handler = Handler(args)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    implicit = tls if args.implicit_tls else None
    starttls = None if args.implicit_tls else tls

    def factory():
        return PeerSMTP(handler, hostname="peer.test", tls_context=starttls, require_starttls=args.require_starttls,
                        authenticator=authenticator,
                        auth_required=authenticator is not None, auth_require_tls=False,
                        # Without a user, announce no AUTH at all.
                        auth_exclude_mechanism=["LOGIN", "PLAIN"] if args.oauth_tokens or not authenticator
                        else ["XOAUTH2"],
                        data_size_limit=args.size_limit or None, enable_SMTPUTF8=args.smtputf8, loop=loop)

    server = loop.run_until_complete(loop.create_server(factory, "127.0.0.1", args.port, ssl=implicit))
    port = server.sockets[0].getsockname()[1]
    print("READY %d" % port, flush=True)
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, loop.stop)
    try:
        loop.run_forever()
    finally:
        server.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
