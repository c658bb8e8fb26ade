#!/usr/bin/env python3
"""A small OAuth 2.0 authorization server for the test mail stack.

Plain http on 127.0.0.1 only, state in memory, python3's standard library only.
mailstack.sh starts it with the mail servers; Dovecot's passdb oauth2 checks
the access tokens the clients offer (XOAUTH2, OAUTHBEARER) against its
/introspect, and the tests drive the rest as a browser and a provider would.

Endpoints:
  GET  /authorize   response_type=code, client_id, redirect_uri (loopback http
                    only), state, code_challenge, code_challenge_method=S256,
                    scope, login_hint: answers 302 to redirect_uri?code=..&state=..
                    (the test plays the browser and follows nothing else)
  POST /token       grant_type authorization_code (PKCE S256 checked, and the
                    redirect_uri against the code's), refresh_token, and
                    urn:ietf:params:oauth:grant-type:device_code; errors as
                    RFC 6749 JSON. The client is named by client_id in the
                    form or HTTP Basic; a client_secret is taken and not checked.
  POST /device      RFC 8628 device authorization
  GET  /activate    the device flow's verification page (text only)
  POST /introspect  RFC 7662, form token=...: active, email, username, scope, exp
  GET  /userinfo    Authorization: Bearer: the e-mail of the token's account

Control endpoints for tests (GET or POST; parameters in the query or a form):
  /control/approve?user_code=X[&account=E]   a pending device code is approved
  /control/deny?user_code=X                  ... answers access_denied
  /control/expire-device?user_code=X         ... answers expired_token
  /control/revoke?refresh_token=X | account=E | all=1   refresh tokens refused
                                             (invalid_grant) from now on, and
                                             their access tokens with them
  /control/expire-access                     every access token expires now
  /control/settings?access_lifetime=S&device_interval=S&device_expires_in=S
                    &slow_down_step=S&token_length=N   (any subset)
  /control/misbehave?mode=M[&seconds=S][&count=N]  the next N (1) /token calls:
                    html (an HTML page, status 200), malformed (broken JSON),
                    partial (JSON cut short), silent (no answer for S seconds,
                    then the connection is closed), slow (S seconds, then the
                    ordinary answer), invalid_grant (that error)
  /control/authorize?mode=M                  the next /authorize: deny
                    (error=access_denied), wrong_state, no_code
  /control/mint?account=E[&lifetime=S]       a fresh access and refresh token as
                    /token would give them, without a browser
  /control/stats                             counters (no tokens)
  /control/reset                             every token, code and setting as at start

Requests are logged to --log (method, path, grant type, account, status):
never a token, code or secret.
"""

import argparse
import base64
import hashlib
import json
import secrets
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEVICE_GRANT = "urn:ietf:params:oauth:grant-type:device_code"
MAX_SLEEP = 120.0


class State:
    def __init__(self, accounts):
        self.lock = threading.Lock()
        self.accounts = accounts
        self.reset()

    def reset(self):
        self.codes = {}  # code -> dict
        self.refresh = {}  # refresh token -> dict(account, client_id, scope, revoked)
        self.access = {}  # access token -> dict(account, scope, exp, client_id)
        self.devices = {}  # device_code -> dict
        self.access_lifetime = 3600
        self.device_interval = 5
        self.device_expires_in = 600
        self.slow_down_step = 5
        self.token_length = 32
        self.misbehave = None  # (mode, seconds)
        self.misbehave_count = 0
        self.authorize_mode = None
        self.stats = {"authorize": 0, "token": 0, "token_refresh": 0, "token_code": 0,
                      "token_device": 0, "introspect": 0, "introspect_active": 0,
                      "device": 0, "userinfo": 0}

    def new_token(self, prefix):
        return prefix + secrets.token_urlsafe(max(8, self.token_length))

    def issue(self, account, client_id, scope, lifetime=None):
        at = self.new_token("at-")
        rt = self.new_token("rt-")
        life = self.access_lifetime if lifetime is None else lifetime
        self.access[at] = {"account": account, "scope": scope, "client_id": client_id,
                           "exp": time.time() + life, "refresh": rt}
        self.refresh[rt] = {"account": account, "scope": scope, "client_id": client_id,
                            "revoked": False}
        return {"access_token": at, "token_type": "Bearer", "expires_in": int(life),
                "refresh_token": rt, "scope": scope}


def b64url_sha256(text):
    digest = hashlib.sha256(text.encode("ascii", "replace")).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


def loopback_redirect(uri):
    try:
        u = urllib.parse.urlsplit(uri)
    except ValueError:
        return False
    return u.scheme == "http" and u.hostname in ("127.0.0.1", "localhost", "::1")


class Handler(BaseHTTPRequestHandler):
    server_version = "qp-authserver/1"
    protocol_version = "HTTP/1.1"

    # --- plumbing -------------------------------------------------------
    def log_message(self, fmt, *args):  # the default goes to stderr with the query
        pass

    def note(self, status, extra=""):
        path = urllib.parse.urlsplit(self.path).path
        line = "%s %s %s %d%s\n" % (time.strftime("%Y-%m-%dT%H:%M:%S"), self.command, path,
                                    status, (" " + extra) if extra else "")
        with self.server.log_lock:
            self.server.log.write(line)
            self.server.log.flush()

    def params(self):
        u = urllib.parse.urlsplit(self.path)
        p = dict(urllib.parse.parse_qsl(u.query, keep_blank_values=True))
        if self.command == "POST":
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length > 0 else b""
            ctype = (self.headers.get("Content-Type") or "").lower()
            if "json" in ctype:
                try:
                    obj = json.loads(body.decode("utf-8") or "{}")
                    if isinstance(obj, dict):
                        p.update({k: str(v) for k, v in obj.items()})
                except ValueError:
                    pass
            else:
                p.update(dict(urllib.parse.parse_qsl(body.decode("utf-8", "replace"),
                                                     keep_blank_values=True)))
        return u.path, p

    def send(self, status, body, ctype="application/json", headers=None, extra=""):
        data = body if isinstance(body, bytes) else body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)
        self.note(status, extra)

    def send_json(self, status, obj, extra=""):
        self.send(status, json.dumps(obj), extra=extra)

    def oauth_error(self, error, description, status=400, extra=""):
        self.send_json(status, {"error": error, "error_description": description},
                       extra=(extra + " " if extra else "") + "error=" + error)

    def do_GET(self):
        self.route()

    def do_POST(self):
        self.route()

    def route(self):
        path, p = self.params()
        st = self.server.state
        routes = {"/authorize": self.authorize, "/token": self.token, "/device": self.device,
                  "/activate": self.activate, "/introspect": self.introspect,
                  "/userinfo": self.userinfo}
        if path in routes:
            routes[path](st, p)
        elif path.startswith("/control/"):
            self.control(st, path[len("/control/"):], p)
        else:
            self.send(404, "not found\n", "text/plain")

    # --- /authorize -----------------------------------------------------
    def authorize(self, st, p):
        redirect = p.get("redirect_uri", "")
        if not loopback_redirect(redirect):
            self.send(400, "redirect_uri must be an http address on loopback\n", "text/plain")
            return
        state = p.get("state", "")
        with st.lock:
            st.stats["authorize"] += 1
            mode, st.authorize_mode = st.authorize_mode, None
            account = p.get("login_hint") or st.accounts[0]
            problem = None
            if p.get("response_type") != "code":
                problem = ("unsupported_response_type", "response_type must be code")
            elif not p.get("client_id"):
                problem = ("invalid_request", "client_id is missing")
            elif p.get("code_challenge_method") != "S256" or not p.get("code_challenge"):
                problem = ("invalid_request", "PKCE with S256 is required")
            elif account not in st.accounts:
                problem = ("access_denied", "unknown account")
            elif mode == "deny":
                problem = ("access_denied", "the user declined")
            query = {}
            if problem:
                query = {"error": problem[0], "error_description": problem[1]}
            elif mode != "no_code":
                code = secrets.token_urlsafe(24)
                st.codes[code] = {"client_id": p["client_id"], "redirect_uri": redirect,
                                  "challenge": p["code_challenge"], "account": account,
                                  "scope": p.get("scope", ""), "exp": time.time() + 600}
                query["code"] = code
        if mode == "wrong_state":
            state = state + "x"
        if state:
            query["state"] = state
        sep = "&" if "?" in redirect else "?"
        target = redirect + sep + urllib.parse.urlencode(query)
        self.send(302, "", "text/plain", {"Location": target},
                  extra="account=%s%s" % (account, " error=" + problem[0] if problem else ""))

    # --- /token ---------------------------------------------------------
    def client_id(self, p):
        auth = self.headers.get("Authorization") or ""
        if auth.lower().startswith("basic "):
            try:
                user = base64.b64decode(auth[6:].strip()).decode("utf-8").split(":", 1)[0]
                return urllib.parse.unquote_plus(user)
            except ValueError:
                return ""
        return p.get("client_id", "")

    def token(self, st, p):
        grant = p.get("grant_type", "")
        with st.lock:
            st.stats["token"] += 1
            mode = None
            if st.misbehave_count > 0:
                mode = st.misbehave
                st.misbehave_count -= 1
        if mode:
            name, seconds = mode
            if name in ("silent", "slow"):
                self.server.stopping.wait(min(seconds, MAX_SLEEP))
                if name == "silent":
                    self.note(0, "grant=%s silent" % grant)
                    self.close_connection = True
                    return
            elif name == "html":
                self.send(200, "<html><body><h1>Service unavailable</h1></body></html>\n",
                          "text/html", extra="grant=%s html" % grant)
                return
            elif name == "malformed":
                self.send(200, '{"access_token": "x", "expires_in": ,}', extra="grant=%s malformed" % grant)
                return
            elif name == "partial":
                body = json.dumps({"access_token": "at-cut", "token_type": "Bearer", "expires_in": 3600})
                self.send(200, body[: len(body) // 2], extra="grant=%s partial" % grant)
                return
            elif name == "invalid_grant":
                self.oauth_error("invalid_grant", "the grant was refused", extra="grant=" + grant)
                return
        client = self.client_id(p)
        if grant == "authorization_code":
            self.token_code(st, p, client)
        elif grant == "refresh_token":
            self.token_refresh(st, p, client)
        elif grant == DEVICE_GRANT:
            self.token_device(st, p, client)
        else:
            self.oauth_error("unsupported_grant_type", "unknown grant_type", extra="grant=" + grant)

    def token_code(self, st, p, client):
        with st.lock:
            st.stats["token_code"] += 1
            c = st.codes.pop(p.get("code", ""), None)  # a code is good once
            if not c or c["exp"] < time.time():
                err = ("invalid_grant", "unknown, used or expired code")
            elif client and client != c["client_id"]:
                err = ("invalid_grant", "the code was issued to another client")
            elif p.get("redirect_uri", "") != c["redirect_uri"]:
                err = ("invalid_grant", "redirect_uri differs from the authorization request's")
            elif b64url_sha256(p.get("code_verifier", "")) != c["challenge"]:
                err = ("invalid_grant", "code_verifier does not match the code_challenge")
            else:
                err = None
                answer = st.issue(c["account"], c["client_id"], c["scope"])
        if err:
            self.oauth_error(err[0], err[1], extra="grant=authorization_code")
        else:
            self.send_json(200, answer, extra="grant=authorization_code account=" + c["account"])

    def token_refresh(self, st, p, client):
        with st.lock:
            st.stats["token_refresh"] += 1
            r = st.refresh.get(p.get("refresh_token", ""))
            if not r or r["revoked"]:
                err = ("invalid_grant", "the refresh token is invalid or was revoked")
            elif client and client != r["client_id"]:
                err = ("invalid_grant", "the refresh token was issued to another client")
            else:
                err = None
                at = st.new_token("at-")
                life = st.access_lifetime
                st.access[at] = {"account": r["account"], "scope": r["scope"],
                                 "client_id": r["client_id"], "exp": time.time() + life,
                                 "refresh": p["refresh_token"]}
                # The same refresh token again: providers may rotate it; the
                # clients must take a new one when given and keep the old otherwise.
                answer = {"access_token": at, "token_type": "Bearer", "expires_in": int(life),
                          "refresh_token": p["refresh_token"], "scope": r["scope"]}
        if err:
            self.oauth_error(err[0], err[1], extra="grant=refresh_token")
        else:
            self.send_json(200, answer, extra="grant=refresh_token account=" + r["account"])

    def token_device(self, st, p, client):
        now = time.time()
        with st.lock:
            st.stats["token_device"] += 1
            d = st.devices.get(p.get("device_code", ""))
            answer = None
            if not d or (client and client != d["client_id"]):
                err = ("invalid_grant", "unknown device_code")
            elif d["status"] == "expired" or d["exp"] < now:
                err = ("expired_token", "the device code expired")
            elif d["status"] == "denied":
                err = ("access_denied", "the user declined")
            elif d["status"] == "used":
                err = ("invalid_grant", "the device code was used already")
            else:
                early = d["last_poll"] is not None and now - d["last_poll"] < d["interval"] * 0.9
                d["last_poll"] = now
                if early:
                    d["interval"] += st.slow_down_step
                    err = ("slow_down", "polled faster than the interval")
                elif d["status"] == "pending":
                    err = ("authorization_pending", "the user has not answered yet")
                else:
                    err = None
                    d["status"] = "used"
                    answer = st.issue(d["account"], d["client_id"], d["scope"])
        if err:
            self.oauth_error(err[0], err[1], extra="grant=device_code")
        else:
            self.send_json(200, answer, extra="grant=device_code account=" + d["account"])

    # --- /device, /activate ---------------------------------------------
    def device(self, st, p):
        client = self.client_id(p)
        if not client:
            self.oauth_error("invalid_client", "client_id is missing", 401)
            return
        with st.lock:
            st.stats["device"] += 1
            code = secrets.token_urlsafe(24)
            raw = "".join(secrets.choice("BCDFGHJKLMNPQRSTVWXZ") for _ in range(8))
            user_code = raw[:4] + "-" + raw[4:]
            st.devices[code] = {"user_code": user_code, "client_id": client,
                                "scope": p.get("scope", ""), "status": "pending",
                                "account": st.accounts[0], "interval": st.device_interval,
                                "exp": time.time() + st.device_expires_in, "last_poll": None}
            base = "http://127.0.0.1:%d" % self.server.server_address[1]
            answer = {"device_code": code, "user_code": user_code,
                      "verification_uri": base + "/activate",
                      "verification_uri_complete": base + "/activate?user_code=" + user_code,
                      "interval": st.device_interval, "expires_in": st.device_expires_in}
        self.send_json(200, answer)

    def activate(self, st, p):
        self.send(200, "Enter the code shown on the device.\n", "text/plain")

    # --- /introspect, /userinfo -----------------------------------------
    def lookup_access(self, st, token):
        a = st.access.get(token)
        if not a or a["exp"] < time.time():
            return None
        r = st.refresh.get(a.get("refresh") or "")
        if r and r["revoked"]:
            return None
        return a

    def introspect(self, st, p):
        with st.lock:
            st.stats["introspect"] += 1
            a = self.lookup_access(st, p.get("token", ""))
            if a:
                st.stats["introspect_active"] += 1
                answer = {"active": True, "email": a["account"], "username": a["account"],
                          "scope": a["scope"], "client_id": a["client_id"],
                          "exp": int(a["exp"]), "token_type": "Bearer"}
            else:
                answer = {"active": False}
        self.send_json(200, answer, extra="active=%s%s" % (
            "true" if a else "false", " account=" + a["account"] if a else ""))

    def userinfo(self, st, p):
        auth = self.headers.get("Authorization") or ""
        token = auth[7:].strip() if auth.lower().startswith("bearer ") else ""
        with st.lock:
            st.stats["userinfo"] += 1
            a = self.lookup_access(st, token)
        if not a:
            self.send_json(401, {"error": "invalid_token"},
                           extra="error=invalid_token")
            return
        self.send_json(200, {"sub": a["account"], "email": a["account"], "email_verified": True})

    # --- /control/... ---------------------------------------------------
    def control(self, st, what, p):
        def find_device():
            uc = p.get("user_code", "")
            dc = p.get("device_code", "")
            for code, d in st.devices.items():
                if code == dc or (uc and d["user_code"] == uc):
                    return d
            return None

        def seconds(key, default=None):
            return float(p[key]) if key in p and p[key] != "" else default

        ok = {"ok": True}
        try:
            with st.lock:
                if what in ("approve", "deny", "expire-device"):
                    d = find_device()
                    if not d:
                        self.send_json(404, {"ok": False, "error": "no such device code"})
                        return
                    if what == "approve":
                        account = p.get("account") or d["account"]
                        if account not in st.accounts:
                            self.send_json(400, {"ok": False, "error": "unknown account"})
                            return
                        d["account"] = account
                        d["status"] = "approved"
                    else:
                        d["status"] = "denied" if what == "deny" else "expired"
                elif what == "revoke":
                    n = 0
                    for rt, r in st.refresh.items():
                        if p.get("all") or rt == p.get("refresh_token") or r["account"] == p.get("account"):
                            r["revoked"] = True
                            n += 1
                    ok = {"ok": True, "revoked": n}
                elif what == "expire-access":
                    past = time.time() - 1
                    for a in st.access.values():
                        a["exp"] = past
                elif what == "settings":
                    st.access_lifetime = seconds("access_lifetime", st.access_lifetime)
                    st.device_interval = int(seconds("device_interval", st.device_interval))
                    st.device_expires_in = int(seconds("device_expires_in", st.device_expires_in))
                    st.slow_down_step = int(seconds("slow_down_step", st.slow_down_step))
                    st.token_length = int(seconds("token_length", st.token_length))
                elif what == "misbehave":
                    mode = p.get("mode", "")
                    if mode not in ("html", "malformed", "partial", "silent", "slow", "invalid_grant", "none"):
                        self.send_json(400, {"ok": False, "error": "unknown mode"})
                        return
                    st.misbehave = (mode, seconds("seconds", 5.0))
                    st.misbehave_count = 0 if mode == "none" else int(p.get("count") or 1)
                elif what == "authorize":
                    mode = p.get("mode", "")
                    if mode not in ("deny", "wrong_state", "no_code", "none"):
                        self.send_json(400, {"ok": False, "error": "unknown mode"})
                        return
                    st.authorize_mode = None if mode == "none" else mode
                elif what == "mint":
                    account = p.get("account") or st.accounts[0]
                    if account not in st.accounts:
                        self.send_json(400, {"ok": False, "error": "unknown account"})
                        return
                    ok = st.issue(account, p.get("client_id", "quillpost-test"),
                                  p.get("scope", ""), seconds("lifetime"))
                elif what == "stats":
                    ok = dict(st.stats)
                    ok["accounts"] = list(st.accounts)
                elif what == "reset":
                    st.reset()
                else:
                    self.send_json(404, {"ok": False, "error": "unknown control"})
                    return
        except ValueError as e:
            self.send_json(400, {"ok": False, "error": str(e)})
            return
        self.send_json(200, ok, extra="control=" + what)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--account", action="append", required=True,
                    help="an e-mail address that can sign in (repeatable; the first is the default)")
    ap.add_argument("--pidfile")
    args = ap.parse_args()

    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.state = State(args.account)
    server.log = open(args.log, "a", encoding="utf-8")
    server.log_lock = threading.Lock()
    server.stopping = threading.Event()
    if args.pidfile:
        import os
        with open(args.pidfile, "w", encoding="ascii") as f:
            f.write("%d\n" % os.getpid())

    import signal

    def stop(*_):
        server.stopping.set()
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    server.log.write("%s start port=%d accounts=%s\n" % (
        time.strftime("%Y-%m-%dT%H:%M:%S"), args.port, ",".join(args.account)))
    server.log.flush()
    server.serve_forever()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
