#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A small OAuth 2.0 provider on 127.0.0.1 for tests, without the internet.

GET /authorize answers as a provider whose user allowed the access: a redirect
to redirect_uri with a code and the state (or error=access_denied with --deny;
a changed state with --wrong-state). PKCE with S256 is required. POST /token
takes the authorization_code grant (the verifier must match the challenge) and
the refresh_token grant. Access tokens live --access-lifetime seconds.
POST /introspect (RFC 7662, form field "token") says whether an access token
is live and whose it is, as an IMAP server's OAuth password database asks.

What the SMTP test peer needs goes to files in --state-dir:
  tokens       the access tokens issued, one "token expiry-epoch user" a line
  grants.log   one line per token request: "<grant_type> ok|<error>"
  refresh_tokens  the refresh tokens issued, one a line
  introspect.log  one line per introspection: "active" or "inactive"
and the tests control the provider through it:
  revoked      while this file exists, every refresh token is refused
Prints "READY <port>" once listening. Stops on SIGTERM or SIGINT.
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import secrets
import signal
import sys
import threading
import time
import urllib.parse


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


class Provider:
    def __init__(self, args):
        self.args = args
        self.codes = {}  # code -> (client_id, redirect_uri, challenge)
        self.refresh_tokens = set()
        self.lock = threading.Lock()

    def path(self, name):
        return os.path.join(self.args.state_dir, name)

    def log(self, line):
        with open(self.path("grants.log"), "a") as f:
            f.write(line + "\n")

    def issue(self):
        token = "at-" + secrets.token_urlsafe(18)
        with open(self.path("tokens"), "a") as f:
            f.write("%s %d %s\n" % (token, int(time.time() + self.args.access_lifetime), self.args.user))
        return token


class Handler(http.server.BaseHTTPRequestHandler):
    provider = None

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/json", headers=()):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def error(self, error, description, status=400):
        self.provider.log("%s %s" % (self.grant, error))
        self.reply(status, json.dumps({"error": error, "error_description": description}))

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path != "/authorize":
            return self.reply(404, "not found", "text/plain")
        query = dict(urllib.parse.parse_qsl(url.query))
        p = self.provider
        args = p.args
        redirect = query.get("redirect_uri", "")
        # An unknown application is never sent back to its redirect address.
        if query.get("client_id") != args.client_id:
            return self.reply(400, "unknown client_id", "text/plain")
        if not redirect.startswith("http://127.0.0.1:"):
            return self.reply(400, "redirect_uri must be a loopback address", "text/plain")
        state = query.get("state", "")
        if args.wrong_state:
            state = state + "x"
        answer = {"state": state}
        if query.get("response_type") != "code":
            answer.update(error="unsupported_response_type")
        elif query.get("code_challenge_method") != "S256" or not query.get("code_challenge"):
            answer.update(error="invalid_request", error_description="PKCE code_challenge (S256) required")
        elif args.deny:
            answer.update(error="access_denied", error_description="The user denied access")
        else:
            # Codes like Google's carry "/" and "+", which must arrive intact.
            code = "4/" + secrets.token_urlsafe(12) + "+x"
            with p.lock:
                p.codes[code] = (query["client_id"], redirect, query["code_challenge"])
            answer["code"] = code
        self.reply(302, "", "text/plain", [("Location", redirect + "?" + urllib.parse.urlencode(answer))])

    def do_POST(self):
        self.grant = "unknown"
        path = urllib.parse.urlsplit(self.path).path
        if path not in ("/token", "/introspect"):
            return self.reply(404, "not found", "text/plain")
        length = int(self.headers.get("Content-Length", "0"))
        form = dict(urllib.parse.parse_qsl(self.rfile.read(length).decode()))
        if path == "/introspect":
            return self.introspect(form.get("token", ""))
        p = self.provider
        args = p.args
        self.grant = form.get("grant_type", "")
        if form.get("client_id") != args.client_id or form.get("client_secret", "") != (args.client_secret or ""):
            return self.error("invalid_client", "Unknown client or wrong secret", 401)
        if self.grant == "authorization_code":
            with p.lock:
                entry = p.codes.pop(form.get("code", ""), None)
            if entry is None:
                return self.error("invalid_grant", "Unknown or used code")
            client_id, redirect, challenge = entry
            if form.get("redirect_uri") != redirect:
                return self.error("invalid_grant", "redirect_uri differs")
            verifier = form.get("code_verifier")
            if not verifier:
                return self.error("invalid_grant", "PKCE code_verifier missing")
            if b64url(hashlib.sha256(verifier.encode()).digest()) != challenge:
                return self.error("invalid_grant", "PKCE code_verifier does not match")
            refresh = "rt-" + secrets.token_urlsafe(18) + "/+="
            with p.lock:
                p.refresh_tokens.add(refresh)
            with open(p.path("refresh_tokens"), "a") as f:
                f.write(refresh + "\n")
        elif self.grant == "refresh_token":
            refresh = form.get("refresh_token", "")
            if os.path.exists(p.path("revoked")) or refresh not in p.refresh_tokens:
                return self.error("invalid_grant", "Token has been expired or revoked.")
            if args.rotate_refresh:
                # As providers that hand out a new refresh token with each
                # renewal do: the old one stops working.
                new_refresh = "rt-" + secrets.token_urlsafe(18)
                with p.lock:
                    p.refresh_tokens.discard(refresh)
                    p.refresh_tokens.add(new_refresh)
                refresh = new_refresh
        else:
            return self.error("unsupported_grant_type", self.grant)
        body = {"access_token": p.issue(), "token_type": "Bearer", "expires_in": args.access_lifetime}
        if self.grant == "authorization_code" or args.rotate_refresh:
            body["refresh_token"] = refresh
        p.log("%s ok" % self.grant)
        self.reply(200, json.dumps(body))

    def introspect(self, token):
        """RFC 7662: whether an access token is live, and whose it is."""
        p = self.provider
        answer = {"active": False}
        try:
            with open(p.path("tokens")) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            lines = []
        for line in lines:
            issued, expiry, user = line.split(" ", 2)
            if issued == token and int(expiry) > time.time():
                answer = {"active": True, "email": user, "username": user, "exp": int(expiry),
                          "client_id": p.args.client_id, "token_type": "Bearer"}
        with open(p.path("introspect.log"), "a") as f:
            f.write("%s\n" % ("active" if answer["active"] else "inactive"))
        self.reply(200, json.dumps(answer))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--state-dir", required=True)
    parser.add_argument("--client-id", default="tarnwick-test")
    parser.add_argument("--client-secret", default="")
    parser.add_argument("--user", default="me@example.ru")
    parser.add_argument("--access-lifetime", type=int, default=3600, metavar="SECONDS")
    parser.add_argument("--deny", action="store_true", help="the user refuses the access")
    parser.add_argument("--wrong-state", action="store_true", help="answer with another state")
    parser.add_argument("--rotate-refresh", action="store_true", help="a new refresh token with each renewal")
    args = parser.parse_args()
    os.makedirs(args.state_dir, exist_ok=True)
    Handler.provider = Provider(args)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print("READY %d" % server.server_address[1], flush=True)

    def stop(*_):
        threading.Thread(target=server.shutdown).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
