"""Lost jobs and lost nodes where their steps race: a request relayed while its job is
declared lost, a kill crossing the loss, queue polls of a lost job, lost records that
still name their node, a node that starts while the store fails its first answers, and a
claim whose answer never arrived. Nodes that must see the store misbehave reach Redis
through a relay of the test's own that drops or mutes chosen commands."""
import json
import socket
import struct
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

from conftest import Cluster, free_port, wait_for
from test_server_http import new_job, reply_record

LOST = "Compute Server node lost"
# The final reply of an open optimize (routine 9) whose node was lost.
LOST_FINAL = reply_record(9, 1, struct.pack(">i", 10030))


@pytest.fixture(scope="module")
def bare():
    """A manager and Redis with no node: jobs stay queued until a test moves them."""
    c = Cluster(nodes=0)
    yield c
    c.stop()


class FakeNode:
    """An HTTP server standing in for a node; on_request(method, path) -> (status, body)."""

    def __init__(self, on_request):
        outer = self

        class Handler(BaseHTTPRequestHandler):
            def _any(self):
                n = int(self.headers.get("Content-Length") or 0)
                if n:
                    self.rfile.read(n)
                status, body = outer.on_request(self.command, self.path)
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_GET = do_PUT = do_POST = do_DELETE = _any

            def log_message(self, *args):
                pass

        self.on_request = on_request
        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def running_on(cluster, job_id, node):
    """Moves a queued job to running on a node, as a claim and start would."""
    r = cluster.redis()
    try:
        r.cmd("ZREM", "qrx:queue", job_id)
        r.cmd("HSET", "qrx:job:" + job_id, "state", "running", "node", node, "attempt", "1", "open", "9")
    finally:
        r.close()


def state_of(cluster, job_id):
    r = cluster.redis()
    try:
        v = r.cmd("HGET", "qrx:job:" + job_id, "state")
        return v.decode() if v is not None else None
    finally:
        r.close()


def set_lost(cluster, job_id):
    r = cluster.redis()
    try:
        r.cmd("HSET", "qrx:job:" + job_id, "state", "lost")
    finally:
        r.close()


def session(sid):
    return {"X-QUORIX-CSSESSIONID": sid}


def test_queue_poll_of_a_lost_job(bare):
    # A job lost after it started is in no queue: its poll says so instead of "queued".
    job, sid = new_job(bare)
    jid = job["jobId"]
    running_on(bare, jid, "fake1")
    set_lost(bare, jid)
    st, _, body = bare.request("GET", "/api/v1/cluster/jobs/%s/queue" % jid, None, session(sid))
    assert (st, json.loads(body)["message"]) == (503, LOST)
    bare.request("DELETE", "/api/v1/cluster/jobs/%s/processing" % jid, None, session(sid))
    assert state_of(bare, jid) is None


def test_a_kill_crossing_the_loss_of_its_job_leaves_no_record(bare):
    # The node ends the job while the reaper declares it lost.
    job, sid = new_job(bare)
    jid = job["jobId"]

    def on_request(method, path):
        if method == "DELETE":
            set_lost(bare, jid)
        return 200, b"{}"
    fake = FakeNode(on_request)
    r = bare.redis()
    try:
        r.cmd("HSET", "qrx:node:fake2", "url", fake.url, "slots", "1", "free", "0")
        running_on(bare, jid, "fake2")
        st, _, _ = bare.request("DELETE", "/api/v1/cluster/jobs/%s/processing" % jid, None, session(sid))
        assert st == 200
        assert state_of(bare, jid) is None
    finally:
        r.cmd("DEL", "qrx:node:fake2", "qrx:job:" + jid)
        r.close()
        fake.close()


@pytest.mark.parametrize("when", ["node answers 404", "lost between retries"])
def test_a_relayed_request_of_a_job_declared_lost_gets_the_lost_answer(bare, when):
    job, sid = new_job(bare)
    jid = job["jobId"]

    def on_request(method, path):
        if when == "node answers 404":
            # A node restarted under the same id: the release marked the job lost, and the
            # node does not know it.
            set_lost(bare, jid)
            return 404, json.dumps({"message": "Job %s not found" % jid}).encode()
        return 200, b"stale"
    fake = FakeNode(on_request)
    dead = "http://127.0.0.1:%d" % free_port()
    r = bare.redis()
    try:
        r.cmd("HSET", "qrx:node:fake3", "url", fake.url if when == "node answers 404" else dead, "slots", "1")
        running_on(bare, jid, "fake3")
        got = {}

        def collect():
            got["reply"] = bare.request("GET", "/api/v1/jobs/%s/worker?all=true" % jid, None, session(sid))
        t = threading.Thread(target=collect)
        t.start()
        if when == "lost between retries":
            # The manager retries the unreachable node; meanwhile the job is declared lost
            # and the node's address answers again.
            time.sleep(0.6)
            r.cmd("EVAL", "redis.call('HSET', KEYS[1], 'state', 'lost') "
                  "redis.call('HSET', KEYS[2], 'url', ARGV[1]) return 1",
                  "2", "qrx:job:" + jid, "qrx:node:fake3", fake.url)
        t.join(30)
        st, _, body = got["reply"]
        assert (st, body) == (200, LOST_FINAL)
    finally:
        r.cmd("DEL", "qrx:node:fake3", "qrx:job:" + jid)
        r.close()
        fake.close()


def test_the_reaper_releases_a_node_once_not_for_each_lost_record(bare):
    r = bare.redis()
    keys = ["qrx:job:" + c * 32 for c in "ab"]
    try:
        # Neither node has an entry: the one holding a running job is lost; the lost record
        # of the other was released long ago and keeps its node's name only for answers.
        r.cmd("HSET", keys[0], "state", "running", "node", "ghostr", "attempt", "1", "sid", "x")
        r.cmd("HSET", keys[1], "state", "lost", "node", "ghostl", "attempt", "1", "sid", "x")
        assert wait_for(lambda: r.cmd("HGET", keys[0], "state") == b"lost", 20)
        time.sleep(2.5)  # more passes of the reaper
        log = (bare.dir / "manager.log").read_text()
        assert log.count("node ghostr lost") == 1
        assert "node ghostl lost" not in log
        assert r.cmd("EXISTS", "qrx:fence:ghostl") == 0
    finally:
        r.cmd("DEL", *keys, "qrx:fence:ghostr", "qrx:fence:ghostl")
        r.close()


class StoreRelay:
    """A TCP relay in front of Redis. A client chunk holding a marker of drop closes the
    connection unsent (that many times); one holding a marker of mute is sent, and every
    later reply on that connection is withheld (once)."""

    def __init__(self, redis_port):
        self.redis_port = redis_port
        self.drop, self.mute, self.hits = {}, {}, []
        self.lock = threading.Lock()
        self.stopped = False
        self.conns = []
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.stopped:
            try:
                client, _ = self.listener.accept()
            except OSError:
                continue
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _rule(self, data):
        with self.lock:
            for table, action in ((self.drop, "drop"), (self.mute, "mute")):
                for marker, left in table.items():
                    if left > 0 and marker in data:
                        table[marker] = left - 1
                        self.hits.append((action, marker))
                        return action
        return None

    def _serve(self, client):
        try:
            upstream = socket.create_connection(("127.0.0.1", self.redis_port))
        except OSError:
            client.close()
            return
        with self.lock:
            self.conns += [client, upstream]
        muted = threading.Event()

        def down():
            try:
                while True:
                    data = upstream.recv(1 << 16)
                    if not data:
                        break
                    if not muted.is_set():
                        client.sendall(data)
            except OSError:
                pass
            client.close()
        threading.Thread(target=down, daemon=True).start()
        try:
            while True:
                data = client.recv(1 << 20)
                if not data:
                    break
                action = self._rule(data)
                if action == "drop":
                    break
                if action == "mute":
                    muted.set()
                upstream.sendall(data)
        except OSError:
            pass
        for s in (client, upstream):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def close(self):
        self.stopped = True
        self.listener.close()
        with self.lock:
            for s in self.conns:
                try:
                    s.close()
                except OSError:
                    pass


def start_node_via(cluster, relay, name):
    """Starts a one-slot node as the cluster starts its own, its store reached through relay."""
    common, node_args = cluster.common, cluster.node_args
    cluster.common = list(common)
    cluster.common[cluster.common.index("--redis") + 1] = "127.0.0.1:%d" % relay.port
    cluster.node_args = ["--slots", "1", "--threads-per-job", "1"]
    try:
        cluster.start_node(name)
    finally:
        cluster.common, cluster.node_args = common, node_args


def stop_node(cluster, name):
    p = cluster.procs[name]
    p.terminate()
    p.wait(20)


def test_a_starting_node_releases_its_earlier_run_even_when_the_store_fails_first(bare):
    relay = StoreRelay(bare.redis_port)
    r = bare.redis()
    key = "qrx:job:" + "c" * 32
    try:
        # An earlier run of node nodeq was killed; its entry has not expired yet, so the
        # reaper does not take it for lost, and its job is still on record as running.
        r.cmd("HSET", "qrx:node:nodeq", "url", "http://127.0.0.1:1", "slots", "1", "free", "0")
        r.cmd("EXPIRE", "qrx:node:nodeq", "30")
        r.cmd("SADD", "qrx:nodes", "nodeq")
        r.cmd("HSET", key, "state", "running", "node", "nodeq", "attempt", "1", "sid", "x")
        # The release's first answers are lost (each try sent again at most once before).
        relay.drop[b"table.insert(requeued"] = 3
        start_node_via(bare, relay, "nodeq")
        assert wait_for(lambda: r.cmd("HGET", "qrx:node:nodeq", "url") != b"http://127.0.0.1:1", 20)
        assert ("drop", b"table.insert(requeued") in relay.hits
        # Released before the node registered: its old job is lost, not left running.
        assert r.cmd("HGET", key, "state") == b"lost"
    finally:
        if "nodeq" in bare.procs:
            stop_node(bare, "nodeq")
        r.cmd("DEL", key, "qrx:node:nodeq")
        r.cmd("SREM", "qrx:nodes", "nodeq")
        r.close()
        relay.close()


def test_a_claim_whose_answer_was_lost_is_neither_made_twice_nor_left_behind(bare):
    relay = StoreRelay(bare.redis_port)
    r = bare.redis()
    jobs = []
    try:
        # Two jobs wait; the answer of the node's first claim never comes back (the store
        # was slow and the read timed out): the node must neither claim a second job nor
        # forget the first.
        jobs = [new_job(bare) for _ in range(2)]
        first, second = (j["jobId"] for j, _ in jobs)
        relay.mute[b"HINCRBY"] = 1
        start_node_via(bare, relay, "nodep")
        assert wait_for(lambda: relay.hits, 20)
        assert wait_for(lambda: r.cmd("HMGET", "qrx:job:" + first, "state", "node") == [b"claimed", b"nodep"], 5)
        # Past the store time-out the node asks again and takes up the first job.
        assert wait_for(lambda: state_of(bare, first) in ("running", "failed"), 30)
        assert r.cmd("HMGET", "qrx:job:" + first, "node", "attempt") == [b"nodep", b"1"]
        # One slot: the second job waits in the queue, unclaimed.
        assert state_of(bare, second) == "queued"
        assert r.cmd("ZRANK", "qrx:queue", second) == 0
    finally:
        for j, sid in jobs:
            bare.request("DELETE", "/api/v1/cluster/jobs/%s/processing" % j["jobId"], None, session(sid))
        if "nodep" in bare.procs:
            stop_node(bare, "nodep")
        r.close()
        relay.close()
