#!/usr/bin/env python3
"""Loopback test server of the remote transport tests.

Listens on 127.0.0.1 on a free port (HTTP/1.1, or HTTPS with --tls and a certificate
made for this run in a temporary directory) and answers each request from scripts the
test hands it on standard input, one JSON object per line:

  {"cmd": "script", "method": "PUT", "path": "/api/v1/jobs/j1/worker",
   "query": "sync=true", "answers": [ANSWER, ...]}   queue answers for a route
  {"cmd": "log"}                                    every request so far, decoded
  {"cmd": "stop"}                                   shut down (so does end of input)

An ANSWER holds "status", and optionally "headers" (a dict), "delay" (seconds before
answering), "repeat" (how many requests it serves), and its body as one of "text",
"size" (that many bytes of a JSON string document), "b64" (raw bytes, base64), "replies" (routine-call replies,
each {"routine": id, "args": [{"type": t, "values": [...] | "text": s | "hex": h |
"zeros": n, "deflate": bool}]}) or "stream" (records of a streamed file, each {"text": s,
"deflate": bool}). Raw header fields may be forced with "length", "count" or "wire_type"
on an argument. Without a script, a GET of ?all=true is held about 0.5 s and answered
204, anything else 404.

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
LONG_TYPES = {4: ">q", 10: ">q"}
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
            elif t in (4, 10):
                entry["values"] = list(struct.unpack("<%dq" % (len(payload) // 8), payload))
            elif t in (2, 8):
                entry["values"] = list(struct.unpack("<%dd" % (len(payload) // 8), payload))
            elif t == 3:
                entry["text"] = payload.rstrip(b"\0").decode(errors="replace")
            elif t == 6:
                entry["zeros"] = payload.count(0)
            args.append(entry)
        return {"routine": routine, "nargs": nargs, "args": args, "rest": len(body) - pos}
    except (struct.error, zlib.error) as e:
        return {"error": str(e)}


def take_answer(method, path, query):
    with LOCK:
        for s in SCRIPTS:
            if s[0] == method and s[1] == path and s[2] in query and s[3]:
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
        if a is None:
            if self.command == "GET" and "all=true" in url.query:
                time.sleep(0.5)
                self.answer(204)
            else:
                self.answer(404, b'{"message": "no such route"}', {"Content-Type": "application/json"})
            return
        time.sleep(a.get("delay", 0))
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
            elif cmd["cmd"] == "log":
                with LOCK:
                    print(json.dumps({"log": LOG}, separators=(",", ":")), flush=True)
            elif cmd["cmd"] == "stop":
                break
    finally:
        server.shutdown()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
