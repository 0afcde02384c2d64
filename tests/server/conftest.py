"""A compute server for the tests: its own Redis on a free loopback port (password from a
0600 config file, AOF with appendfsync always), a manager and nodes on loopback, all
stopped (and checked gone) when the fixture ends."""
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("QRX_BUILD_DIR", ROOT / "build"))
SERVER_BIN = BUILD / "server" / "quorix_server"
sys.path.insert(0, str(BUILD / "python"))

# Secrets of the test cluster: none of them may show in Redis, a log, argv or environ.
CLIENT_PASSWORD = "cpw-Tq7-Vx92-kkd"
REDIS_PASSWORD = "rpw-Hs3-Lm55-zzq"
USER_PASSWORD = "upw-Nn4-Wq18-ppe"
CLUSTER_TOKEN = "ctk-" + "3f9a" * 15

if not SERVER_BIN.exists():
    pytest.skip("quorix_server is not built", allow_module_level=True)


def _die_with_parent():
    """A test run that is killed takes its servers with it."""
    import ctypes
    ctypes.CDLL(None).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(pred, timeout=10.0, step=0.05):
    end = time.time() + timeout
    while time.time() < end:
        if pred():
            return True
        time.sleep(step)
    return False


class Redis:
    """The few commands the tests need, over RESP."""

    def __init__(self, port, password):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.buf = b""
        if password:
            assert self.cmd("AUTH", password) == "OK"

    def _line(self):
        while b"\r\n" not in self.buf:
            self.buf += self.sock.recv(65536)
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def _read(self):
        line = self._line()
        kind, rest = line[:1], line[1:]
        if kind == b"+":
            return rest.decode()
        if kind == b"-":
            raise RuntimeError(rest.decode())
        if kind == b":":
            return int(rest)
        if kind == b"$":
            n = int(rest)
            if n < 0:
                return None
            while len(self.buf) < n + 2:
                self.buf += self.sock.recv(65536)
            data, self.buf = self.buf[:n], self.buf[n + 2:]
            return data
        if kind == b"*":
            n = int(rest)
            return None if n < 0 else [self._read() for _ in range(n)]
        raise RuntimeError("bad RESP line %r" % line)

    def cmd(self, *args):
        out = b"*%d\r\n" % len(args)
        for a in args:
            a = a if isinstance(a, bytes) else str(a).encode()
            out += b"$%d\r\n%s\r\n" % (len(a), a)
        self.sock.sendall(out)
        return self._read()

    def dump_all(self):
        """Every key and value, as bytes, for secret scans."""
        blob = b""
        for key in self.cmd("KEYS", "*"):
            kind = self.cmd("TYPE", key)
            blob += key + b"\n"
            if kind == "string":
                blob += self.cmd("GET", key) + b"\n"
            elif kind == "hash":
                blob += b"\n".join(self.cmd("HGETALL", key)) + b"\n"
            elif kind == "zset":
                blob += b"\n".join(self.cmd("ZRANGE", key, 0, -1)) + b"\n"
            elif kind == "set":
                blob += b"\n".join(self.cmd("SMEMBERS", key)) + b"\n"
        return blob

    def close(self):
        self.sock.close()


class Cluster:
    """Redis, a manager and nodes in a private directory."""

    def __init__(self, nodes=2, slots=2, tls=False, env=None, manager_args=(), node_args=()):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="qrx-cluster-"))
        os.chmod(self.dir, 0o700)
        self.procs = {}
        self.argv = {}
        self.tls = tls
        self.env = dict(os.environ if env is None else env)
        for k in [k for k in self.env if k.startswith("QRX_")]:
            del self.env[k]
        try:
            self._start(nodes, slots, manager_args, node_args)
        except BaseException:
            # A cluster that did not come up leaves nothing running behind it.
            self.stop()
            raise

    def _start(self, nodes, slots, manager_args, node_args):
        (self.dir / "redis.pw").write_text(REDIS_PASSWORD + "\n")
        (self.dir / "cluster.token").write_text(CLUSTER_TOKEN + "\n")
        for f in ("redis.pw", "cluster.token"):
            os.chmod(self.dir / f, 0o600)
        self._listen("redis", self._start_redis, self._redis_up)
        self.common = ["--data-dir", str(self.dir), "--redis", "127.0.0.1:%d" % self.redis_port,
                       "--redis-password-file", str(self.dir / "redis.pw")]
        self.admin(["passwd", "client"], CLIENT_PASSWORD)
        self.admin(["user", "add", "alice"], USER_PASSWORD)
        extra = []
        if self.tls:
            self.cert, key = self.dir / "cert.pem", self.dir / "key.pem"
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key),
                            "-out", str(self.cert), "-days", "1", "-subj", "/CN=127.0.0.1",
                            "-addext", "subjectAltName=IP:127.0.0.1"],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            extra = ["--tls-cert", str(self.cert), "--tls-key", str(key)]

        def start_manager(port):
            self.port = port
            self.manager_argv = ([str(SERVER_BIN), "--role", "manager", "--port", str(port)] + self.common +
                                 extra + list(manager_args))
            self.url = "%s://127.0.0.1:%d" % ("https" if self.tls else "http", port)
            self._spawn("manager", self.manager_argv)

        self._listen("manager", start_manager, lambda: self.status("GET", "/api/v1/ping") == 200)
        self.node_args = ["--slots", str(slots), "--threads-per-job", "1"] + list(node_args)
        for i in range(nodes):
            self.start_node("node%d" % (i + 1))
        r = self.redis()
        try:
            assert wait_for(lambda: len(r.cmd("KEYS", "qrx:node:*")) == nodes), "nodes did not register"
        finally:
            r.close()

    def _start_redis(self, port):
        self.redis_port = port
        conf = self.dir / "redis.conf"
        conf.write_text("port %d\nbind 127.0.0.1\nrequirepass %s\ndir %s\nappendonly yes\n"
                        "appendfsync always\nsave \"\"\n" % (port, REDIS_PASSWORD, self.dir))
        os.chmod(conf, 0o600)
        self._spawn("redis", ["redis-server", str(conf)])

    def _listen(self, name, start, up, tries=5):
        """Starts a listener on a free port and waits until it answers. A port is free only
        when it is picked: another process (an outgoing connection's own port, say) may take
        it before the listener binds it, and then the listener exits and another is picked."""
        taken = {getattr(self, "redis_port", None)}
        for _ in range(tries):
            port = free_port()
            if port in taken:
                continue
            taken.add(port)
            start(port)
            p = self.procs[name]
            if wait_for(lambda: up() or p.poll() is not None, timeout=30) and up():
                return
            if p.poll() is None:
                break
            p.wait()
        log = (self.dir / ("%s.log" % name)).read_text(errors="replace")[-2000:]
        raise AssertionError("%s did not start:\n%s" % (name, log))

    def start_node(self, name):
        self._spawn(name, [str(SERVER_BIN), "--role", "node", "--node-id", name, "--manager-url", self.url] +
                    self.node_args + self.common)

    def _spawn(self, name, argv, mode="wb"):
        self.argv[name] = argv
        log = open(self.dir / ("%s.log" % name), mode)
        self.procs[name] = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                            env=self.env, cwd=self.dir, preexec_fn=_die_with_parent)
        log.close()

    def respawn(self, name):
        """Starts a stopped or killed process again, as it was started (its log goes on).
        Redis is waited for as at the start: a test's next look at it would otherwise race
        its loading of the append-only file."""
        p = self.procs[name]
        if p.poll() is None:
            p.kill()
        p.wait()
        self._spawn(name, self.argv[name], mode="ab")
        if name == "redis":
            assert wait_for(self._redis_up), "Redis did not start"

    def _redis_up(self):
        try:
            Redis(self.redis_port, REDIS_PASSWORD).close()
            return True
        except OSError:
            return False

    def redis(self):
        return Redis(self.redis_port, REDIS_PASSWORD)

    def admin(self, words, secret=None):
        return subprocess.run([str(SERVER_BIN)] + self.common + words, input=(secret + "\n") if secret else "",
                              capture_output=True, text=True, check=True, env=self.env).stdout

    def request(self, method, path, body=None, headers=None, timeout=60):
        """(status, headers, body bytes) of one request to the manager."""
        data = body if isinstance(body, (bytes, type(None))) else body.encode()
        req = urllib.request.Request(self.url + path, data=data, method=method, headers=headers or {})
        ctx = None
        if self.tls:
            import ssl
            ctx = ssl.create_default_context(cafile=str(self.cert))
        try:
            with urllib.request.urlopen(req, timeout=timeout, context=ctx) as resp:
                return resp.status, dict(resp.headers), resp.read()
        except urllib.error.HTTPError as e:
            return e.code, dict(e.headers), e.read()

    def status(self, method, path, **kw):
        try:
            return self.request(method, path, **kw)[0]
        except OSError:
            return 0

    def job_pids(self):
        """Job processes: children of the node processes."""
        pids = []
        for name, p in self.procs.items():
            if not name.startswith("node"):
                continue
            # Jobs are forked by a node's claiming thread: look at every thread's children.
            for task in pathlib.Path("/proc/%d/task" % p.pid).glob("*"):
                try:
                    pids += [int(k) for k in (task / "children").read_text().split()]
                except OSError:
                    pass
        return sorted(set(pids))

    def logs(self):
        out = b""
        for f in self.dir.rglob("*"):
            if f.is_file() and (f.suffix in (".log", ".out") or f.name == "job.out"):
                out += f.read_bytes()
        return out

    def stop(self):
        leftover = self.job_pids()
        for name in sorted(self.procs, key=lambda n: n == "redis"):
            p = self.procs[name]
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        for pid in leftover:
            assert wait_for(lambda: not pathlib.Path("/proc/%d" % pid).exists() or
                            "Z" in pathlib.Path("/proc/%d/stat" % pid).read_text().split(")")[1][:3], 5), \
                "job process %d outlived its node" % pid
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture(scope="session")
def cluster():
    c = Cluster(nodes=2, slots=2)
    yield c
    c.stop()


@pytest.fixture
def no_proxy(monkeypatch):
    for name in ("HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                 "QRX_TLS_INSECURE", "QRX_CAFILE"):
        monkeypatch.delenv(name, raising=False)


def split_model(env):
    """A market-split model that no solver closes quickly: its time limit ends the run."""
    import random
    import quorixpy
    rnd = random.Random(3)
    m = quorixpy.Model("split", env=env)
    x = [m.addVar(vtype="B", name="x%d" % j) for j in range(40)]
    for _ in range(4):
        a = [rnd.randrange(100) for _ in x]
        m.addConstr(quorixpy.quicksum(a[j] * x[j] for j in range(40)) == sum(a) // 2)
    m.setObjective(quorixpy.quicksum(x))
    x[0].VTag = "x0"
    m.Params.TimeLimit = 6
    return m
