#!/usr/bin/env python3
"""Loopback test server of the remote transport tests.

Listens on 127.0.0.1 on a free port (HTTP/1.1, or HTTPS with --tls and a certificate
made for this run in a temporary directory) and answers each request from scripts the
test hands it on standard input, one JSON object per line:

  {"cmd": "script", "method": "PUT", "path": "/api/v1/jobs/j1/worker",
   "query": "sync=true", "answers": [ANSWER, ...]}   queue answers for a route (a request
                                                    takes a script of its exact query
                                                    first, else one whose query is in it)
  {"cmd": "echo", "lib": path}                      echo-solve mode (below)
  {"cmd": "log"}                                    every request so far, decoded
  {"cmd": "stop"}                                   shut down (so does end of input)

An ANSWER holds "status", and optionally "headers" (a dict), "delay" (seconds before
answering), "repeat" (how many requests it serves), and its body as one of "text",
"size" (that many bytes of a JSON string document), "b64" (raw bytes, base64), "replies" (routine-call replies,
each {"routine": id, "args": [{"type": t, "values": [...] | "text": s | "hex": h |
"zeros": n, "deflate": bool}]}) or "stream" (records of a streamed file, each {"text": s,
"deflate": bool}); with "drop" the connection is closed (after the delay) without any answer. Raw header fields may be forced with "length", "count" or "wire_type"
on an argument. Without a script, a GET of ?all=true is held about 0.5 s and answered
204, anything else 404.

In echo-solve mode, routine calls on the worker route that no script answers are
served by the library at "lib" (through ctypes): routine 3 makes the model from its
arrays, 9 optimizes it (the final reply waits for the next collect), 13 and 14 read
attributes of the solved model, 5 frees it, 24 and 25 look names up; the server's
error text (15), parameter changes (16), the end of a block (8, in a batch) and the
rest of a session's routines get plain answers. Sub-records of update blocks are not
applied.

A JSON request body is logged with "json_ok" telling whether it parses; a gzip body
that is not a routine call also with its inflated text ("gunzip").

The first line on standard output is {"port": N, "cafile": path-or-null}. Every answer
carries Content-Length, so Expect: 100-continue and persistent connections work;
chunked request bodies are decoded. Standard library only.
"""
import base64
import gzip
import http.server
import json
import os
import shutil
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib

COUNT_BIAS = 2147483612
LOCK = threading.Lock()
SCRIPTS = []  # [method, path, query, [answers]]
LOG = []

INT_TYPES = {1: ">i", 7: ">i"}
LONG_TYPES = {4: ">q", 10: ">q", 5: ">q", 11: ">q"}
DOUBLE_TYPES = {2: ">d", 8: ">d"}


def encode_arg(arg):
    t = arg["type"]
    if "values" in arg:
        fmt = INT_TYPES.get(t) or LONG_TYPES.get(t) or DOUBLE_TYPES.get(t)
        payload = b"".join(struct.pack(fmt, v) for v in arg["values"])
        count = len(arg["values"])
    elif "text" in arg:
        payload = arg["text"].encode() + b"\0"
        count = len(payload)
    elif "hex" in arg:
        payload = bytes.fromhex(arg["hex"])
        count = len(payload)
    else:
        payload = bytes(arg.get("zeros", 0))
        count = len(payload)
    wire = t
    if arg.get("deflate"):
        payload = zlib.compress(payload, 1)
        wire = t + 100
    wire = arg.get("wire_type", wire)
    count = arg.get("count", count)
    length = arg.get("length", len(payload) + 12)
    return struct.pack(">QIQ", length, wire, count + COUNT_BIAS) + payload


def encode_replies(replies):
    out = b""
    for r in replies:
        args = r.get("args", [])
        nargs = r.get("nargs", len(args))
        out += struct.pack(">QIQ", 12, r["routine"], nargs + COUNT_BIAS)
        out += b"".join(encode_arg(a) for a in args)
    return out


def encode_stream(records):
    out = b""
    for rec in records:
        payload = rec["text"].encode()
        t = 6
        if rec.get("deflate"):
            count = len(payload)
            payload = zlib.compress(payload, 1)
            t = 106
        else:
            count = len(payload)
        out += struct.pack(">QIQ", len(payload) + 12, t, count + COUNT_BIAS) + payload
    # The terminating chunk: one NUL byte.
    out += struct.pack(">QIQ", 13, 6, 1 + COUNT_BIAS) + b"\0"
    return out


def decode_call(body):
    """A request body of a routine call (little-endian headers) as a dict."""
    try:
        length, routine, field = struct.unpack_from("<QIQ", body, 0)
        nargs = field - COUNT_BIAS
        pos = 20
        args = []
        for _ in range(nargs):
            length, t, field = struct.unpack_from("<QIQ", body, pos)
            pos += 20
            payload = body[pos:pos + length - 12]
            pos += length - 12
            count = field - COUNT_BIAS
            entry = {"type": t, "count": count, "bytes": len(payload)}
            if t >= 100:
                payload = zlib.decompress(payload)
                t -= 100
                entry["inflated"] = len(payload)
            if t in (1, 7):
                entry["values"] = list(struct.unpack("<%di" % (len(payload) // 4), payload))
            elif t in (4, 10, 5, 11):
                entry["values"] = list(struct.unpack("<%dq" % (len(payload) // 8), payload))
            elif t in (2, 8):
                entry["values"] = list(struct.unpack("<%dd" % (len(payload) // 8), payload))
            elif t == 3:
                entry["text"] = payload.rstrip(b"\0").decode(errors="replace")
            elif t == 6:
                entry["zeros"] = payload.count(0)
                if ECHO is not None:
                    entry["raw"] = payload
            args.append(entry)
        return {"routine": routine, "nargs": nargs, "args": args, "rest": len(body) - pos}
    except (struct.error, zlib.error) as e:
        return {"error": str(e)}


ECHO = None  # the echo-solve state once switched on


class Echo:
    """Answers routine calls with the library itself (see the module text)."""

    def __init__(self, lib):
        import ctypes
        self.c = ctypes
        self.lib = ctypes.CDLL(lib)
        self.env = ctypes.c_void_p()
        assert self.lib.QRXemptyenv(ctypes.byref(self.env)) == 0
        self.lib.QRXsetintparam(self.env, b"OutputFlag", 0)
        assert self.lib.QRXstartenv(self.env) == 0
        self.models = {}
        self.next_id = 11
        self.pending = []  # replies waiting for a collect

    @staticmethod
    def values(args, k):
        return args[k].get("values", [])

    @staticmethod
    def names(arg, n):
        raw = arg.get("raw", b"")
        parts = raw.split(b"\0")[:n] if raw else []
        return [p if p else None for p in parts] if parts else None

    def arr(self, ctype, vals):
        return (ctype * len(vals))(*vals) if vals else None

    def new_model(self, a):
        c = self.c
        n, m = a[2]["values"][0], a[3]["values"][0]
        name = a[1].get("text", "").encode() or None
        sense = a[7].get("raw", b"")
        vtype = a[15].get("raw", b"")
        vn = self.names(a[20], n)
        cn = self.names(a[21], m)
        model = c.c_void_p()
        rc = self.lib.QRXXloadmodel(
            self.env, c.byref(model), name, n, m, a[4]["values"][0], c.c_double(a[5]["values"][0]),
            self.arr(c.c_double, self.values(a, 6)), c.c_char_p(sense) if sense else None,
            self.arr(c.c_double, self.values(a, 8)), self.arr(c.c_int64, self.values(a, 9)),
            self.arr(c.c_int, self.values(a, 10)), self.arr(c.c_int, self.values(a, 11)),
            self.arr(c.c_double, self.values(a, 12)), self.arr(c.c_double, self.values(a, 13)),
            self.arr(c.c_double, self.values(a, 14)), c.c_char_p(vtype) if vtype else None,
            self.arr(c.c_char_p, vn) if vn else None, self.arr(c.c_char_p, cn) if cn else None)
        if rc:
            return [{"routine": 3, "args": [{"type": 1, "values": [rc]}, {"type": 1, "values": [0]},
                                            {"type": 1, "values": [0]}]}]
        mid = self.next_id
        self.next_id += 1
        self.models[mid] = model
        return [{"routine": 3, "args": [{"type": 1, "values": [0]}, {"type": 1, "values": [mid]},
                                        {"type": 1, "values": [mid + 100]}]}]

    def get_attr(self, a):
        c = self.c
        model = self.models.get(a[0]["values"][0])
        t = a[1]["values"][0]
        name = a[2]["text"].encode()
        if t == 1:
            v = c.c_int()
            rc = self.lib.QRXgetintattr(model, name, c.byref(v))
            val = {"type": 1, "values": [v.value]}
        elif t == 2:
            v = c.c_double()
            rc = self.lib.QRXgetdblattr(model, name, c.byref(v))
            val = {"type": 2, "values": [v.value]}
        else:
            v = c.c_char_p()
            rc = self.lib.QRXgetstrattr(model, name, c.byref(v))
            val = {"type": 3, "text": (v.value or b"").decode()}
        args = [{"type": 1, "values": [rc]}] + ([val] if rc == 0 else [{"type": 1, "values": [0]}])
        return [{"routine": 13, "args": args}]

    def get_attr_array(self, a):
        c = self.c
        model = self.models.get(a[0]["values"][0])
        t = a[1]["values"][0]
        name = a[2]["text"].encode()
        start, length = a[3]["values"][0], a[4]["values"][0]
        if t == 1:
            buf = (c.c_int * max(length, 1))()
            rc = self.lib.QRXgetintattrarray(model, name, start, length, buf)
            val = {"type": 7, "values": list(buf)[:length]}
        else:
            buf = (c.c_double * max(length, 1))()
            rc = self.lib.QRXgetdblattrarray(model, name, start, length, buf)
            val = {"type": 8, "values": list(buf)[:length]}
        args = [{"type": 1, "values": [rc]}] + ([val] if rc == 0 else [{"type": 1, "values": [0]}])
        return [{"routine": 14, "args": args}]

    def by_name(self, routine, a):
        c = self.c
        model = self.models.get(a[0]["values"][0])
        v = c.c_int(-1)
        fn = self.lib.QRXgetvarbyname if routine == 24 else self.lib.QRXgetconstrbyname
        rc = fn(model, a[1]["text"].encode(), c.byref(v))
        return [{"routine": routine, "args": [{"type": 1, "values": [rc]}, {"type": 1, "values": [v.value]}]}]

    def counts(self, mid):
        c = self.c
        model = self.models.get(mid)
        out = [0]
        for name in (b"NumConstrs", b"NumVars", b"NumSOS", b"NumQConstrs"):
            v = c.c_int()
            self.lib.QRXgetintattr(model, name, c.byref(v))
            out.append(v.value)
        return out + [0] * (15 - len(out))

    def call(self, routine, args, sync):
        """The replies of a call (sync: answered now; else queued for collects)."""
        a = args
        if routine == 3:
            out = self.new_model(a)
        elif routine == 13:
            out = self.get_attr(a)
        elif routine == 14:
            out = self.get_attr_array(a)
        elif routine in (24, 25):
            out = self.by_name(routine, a)
        elif routine == 5:
            model = self.models.pop(a[0]["values"][0], None)
            if model is not None:
                self.lib.QRXfreemodel(model)
            out = [{"routine": 5, "args": []}]
        elif routine == 9:
            rc = self.lib.QRXoptimize(self.models.get(a[0]["values"][0]))
            out = [{"routine": 9, "args": [{"type": 1, "values": [rc]}]}]
        elif routine == 15:
            out = [{"routine": 15, "args": [{"type": 3, "text": "echo server error"}]}]
        elif routine == 67:
            routines = a[1]["values"]
            ints = a[6]["values"] if len(a) > 6 else []
            out = []
            if 8 in routines and ints:
                out = [{"routine": 8, "args": [{"type": 1, "values": [v]} for v in self.counts(ints[0])]}]
        elif routine == 2:
            out = [{"routine": 2, "args": []}]
        elif routine == 30:
            out = []
        else:
            out = [{"routine": routine, "args": [{"type": 1, "values": [0]}]}]
        if sync:
            return out
        self.pending.extend(out)
        return []


def take_answer(method, path, query):
    """The next scripted answer of the route: a script for exactly this query first,
    else the first whose query is part of it."""
    with LOCK:
        live = [s for s in SCRIPTS if s[0] == method and s[1] == path and s[3]]
        exact = [s for s in live if s[2] == query]
        for s in exact or [s for s in live if s[2] in query]:
            a = s[3][0]
            left = a.get("repeat", 1) - 1
            if left <= 0:
                s[3].pop(0)
            else:
                a["repeat"] = left
            return a
    return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        n = int(self.headers.get("Content-Length", "0") or 0)
        return self.rfile.read(n) if n > 0 else b""

    def answer(self, status, body=b"", headers=None):
        self.send_response_only(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body:
            self.wfile.write(body)
        self.wfile.flush()

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        body = self.read_body()
        entry = {"method": self.command, "path": url.path, "query": url.query,
                 "headers": {k.lower(): v for k, v in self.headers.items()}, "body_len": len(body)}
        if self.headers.get("Content-Type") == "application/octet-stream" and body:
            entry["call"] = decode_call(body)
            if "error" in entry["call"]:  # not a routine call: a stored object's bytes
                entry["body"] = body.decode(errors="replace")
                if body[:2] == b"\x1f\x8b":
                    try:
                        entry["gunzip"] = gzip.decompress(body).decode(errors="replace")
                    except (OSError, EOFError) as e:
                        entry["gunzip_error"] = str(e)
        elif body:
            entry["body"] = body.decode(errors="replace")
            if "json" in self.headers.get("Content-Type", ""):
                try:
                    json.loads(entry["body"])
                    entry["json_ok"] = True
                except ValueError:
                    entry["json_ok"] = False
        with LOCK:
            LOG.append(entry)
        a = take_answer(self.command, url.path, url.query)
        if a is None and ECHO is not None and url.path.endswith("/worker"):
            with LOCK:
                if self.command == "GET":
                    replies, ECHO.pending = ECHO.pending, []
                elif "call" in entry and "error" not in entry["call"]:
                    call = entry["call"]
                    replies = ECHO.call(call["routine"], call["args"], "sync=true" in url.query)
                else:
                    replies = []
            if self.command == "GET" and not replies:
                time.sleep(0.02)
                self.answer(204)
            else:
                self.answer(200, encode_replies(replies) if replies else b"")
            return
        if a is None:
            if self.command == "GET" and "all=true" in url.query:
                time.sleep(0.5)
                self.answer(204)
            else:
                self.answer(404, b'{"message": "no such route"}', {"Content-Type": "application/json"})
            return
        time.sleep(a.get("delay", 0))
        if a.get("drop"):
            self.close_connection = True
            return
        if "replies" in a:
            data = encode_replies(a["replies"])
        elif "stream" in a:
            data = encode_stream(a["stream"])
        elif "size" in a:
            n = a["size"]
            data = b'{"message": "' + b"x" * (n - 16) + b'"}'
            data = data + b" " * (n - len(data))
        elif "b64" in a:
            data = base64.b64decode(a["b64"])
        else:
            data = a.get("text", "").encode()
        self.answer(a["status"], data, a.get("headers"))

    do_GET = do_PUT = do_POST = do_DELETE = handle_any


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A client that refuses our certificate or hangs up is part of the tests.
        pass


def make_certificate(directory):
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def main():
    tls = "--tls" in sys.argv[1:]
    workdir = tempfile.mkdtemp(prefix="qrx-loopback-")
    server = Server(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    cafile = None
    if tls:
        cafile, key = make_certificate(workdir)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cafile, key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"port": server.server_address[1], "cafile": cafile}), flush=True)
    try:
        for line in sys.stdin:
            if not line.strip():
                continue
            cmd = json.loads(line)
            if cmd["cmd"] == "script":
                with LOCK:
                    SCRIPTS.append([cmd["method"], cmd["path"], cmd.get("query", ""), list(cmd["answers"])])
                print(json.dumps({"ok": True}), flush=True)
            elif cmd["cmd"] == "echo":
                global ECHO
                with LOCK:
                    ECHO = Echo(cmd["lib"])
                print(json.dumps({"ok": True}), flush=True)
            elif cmd["cmd"] == "log":
                with LOCK:
                    print(json.dumps({"log": LOG}, separators=(",", ":"), default=lambda o: None), flush=True)
            elif cmd["cmd"] == "stop":
                break
    finally:
        server.shutdown()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
