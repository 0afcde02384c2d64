"""The manager's HTTP face without a client library: open ping, credential failures and
the failed-login limit, job requests answered with jobId, queueIndex, address and the
session id header, refused malformed requests (always a 4xx JSON message, the server
still answering), and what must never leak or listen."""
import json
import os
import pathlib
import struct
import time
import zlib

import pytest

from conftest import CLIENT_PASSWORD, CLUSTER_TOKEN, REDIS_PASSWORD, USER_PASSWORD, Cluster, wait_for

BIAS = 2147483612
SPEC = json.dumps({"capacity": 0, "priority": 0, "hostname": "h", "username": "u", "pid": 1})


def call_body(routine, args, count_override=None, nargs=None):
    """A routine call as the client sends it: little-endian headers and values."""
    out = struct.pack("<QIQ", 12, routine, (len(args) if nargs is None else nargs) + BIAS)
    for t, payload, count in args:
        out += struct.pack("<QIQ", len(payload) + 12, t, count + BIAS) + payload
    return out


def reply_record(routine, arg_type, payload):
    """A one-argument reply as the server sends it: big-endian headers and values."""
    return (struct.pack(">QIQ", 12, routine, 1 + BIAS) +
            struct.pack(">QIQ", len(payload) + 12, arg_type, (len(payload) if arg_type == 3 else 1) + BIAS) + payload)


def new_job(cluster, headers=None):
    h = {"X-QUORIX-CSPASSWORD": CLIENT_PASSWORD, "Content-Type": "application/json"}
    h.update(headers or {})
    status, hdrs, body = cluster.request("POST", "/api/v1/cluster/jobs", SPEC, h)
    assert status == 201, body
    return json.loads(body), hdrs["X-Quorix-Cssessionid"]


def clear_failures(cluster):
    r = cluster.redis()
    for k in r.cmd("KEYS", "qrx:fail:*"):
        r.cmd("DEL", k)
    r.close()


def test_ping_is_open_and_jobs_need_credentials(cluster):
    assert cluster.status("GET", "/api/v1/ping") == 200
    status, _, body = cluster.request("POST", "/api/v1/cluster/jobs", SPEC,
                                      {"X-QUORIX-CSPASSWORD": "wrong", "Content-Type": "application/json"})
    assert status == 401
    assert json.loads(body) == {"message": "Authentication failed"}
    clear_failures(cluster)


def test_job_request_answers_address_and_session(cluster):
    job, sid = new_job(cluster)
    assert len(job["jobId"]) == 32 and job["queueIndex"] == -1
    assert job["address"].startswith(cluster.url + "/n/node")
    assert len(sid) == 64
    jid = job["jobId"]
    # Later requests of the job need its session id, compared whole.
    for bad in ("", sid[:-1] + ("0" if sid[-1] != "0" else "1")):
        st, _, body = cluster.request("POST", "/api/v1/jobs/%s/keepalive" % jid, b"",
                                      {"X-QUORIX-CSSESSIONID": bad})
        assert st == 401 and json.loads(body)["message"] == "Authentication failed"
    clear_failures(cluster)
    assert cluster.status("POST", "/n/%s/api/v1/jobs/%s/keepalive" % (job["address"].rsplit("/", 1)[1], jid),
                          body=b"", headers={"X-QUORIX-CSSESSIONID": sid}) == 200
    # Another node's name in the path is not followed.
    other = "node2" if job["address"].endswith("node1") else "node1"
    assert cluster.status("POST", "/n/%s/api/v1/jobs/%s/keepalive" % (other, jid),
                          body=b"", headers={"X-QUORIX-CSSESSIONID": sid}) == 404
    assert cluster.status("DELETE", "/api/v1/cluster/jobs/%s/processing" % jid,
                          headers={"X-QUORIX-CSSESSIONID": sid}) == 200
    r = cluster.redis()
    assert r.cmd("EXISTS", "qrx:job:" + jid) == 0
    r.close()


def test_login_gives_a_token_that_requests_jobs(cluster):
    st, hdrs, _ = cluster.request("POST", "/api/v1/auth/login",
                                  json.dumps({"username": "alice", "password": USER_PASSWORD}),
                                  {"Content-Type": "application/json"})
    assert st == 200
    token = hdrs["X-Quorix-Jwt"]
    assert len(token) == 64
    job, sid = new_job(cluster, {"X-QUORIX-CSPASSWORD": "", "X-QUORIX-JWT": token})
    cluster.request("DELETE", "/api/v1/cluster/jobs/%s/processing" % job["jobId"], None,
                    {"X-QUORIX-CSSESSIONID": sid})
    st, _, body = cluster.request("POST", "/api/v1/auth/login",
                                  json.dumps({"username": "alice", "password": "nope"}),
                                  {"Content-Type": "application/json"})
    assert st == 401 and json.loads(body)["message"] == "Authentication failed"
    clear_failures(cluster)


def test_api_key_shown_once_and_checked(cluster):
    out = cluster.admin(["apikey", "create", "alice"])
    access = out.split("Access ID: ")[1].split()[0]
    secret = out.split("Secret key: ")[1].split()[0]
    r = cluster.redis()
    assert secret.encode() not in r.dump_all()
    r.close()
    job, sid = new_job(cluster, {"X-QUORIX-CSPASSWORD": "", "X-QUORIX-ACCESS-ID": access,
                                 "X-QUORIX-SECRET-KEY": secret})
    cluster.request("DELETE", "/api/v1/cluster/jobs/%s/processing" % job["jobId"], None,
                    {"X-QUORIX-CSSESSIONID": sid})
    st, _, _ = cluster.request("POST", "/api/v1/cluster/jobs", SPEC,
                               {"X-QUORIX-ACCESS-ID": access, "X-QUORIX-SECRET-KEY": secret[:-1] + "x"})
    assert st == 401
    clear_failures(cluster)


def test_eleventh_failed_login_is_refused_with_429(cluster):
    clear_failures(cluster)
    statuses = [cluster.status("POST", "/api/v1/auth/login",
                               body=json.dumps({"username": "alice", "password": "bad%d" % i}),
                               headers={"Content-Type": "application/json"}) for i in range(11)]
    assert statuses == [401] * 10 + [429]
    # The right password of that account waits out the backoff too.
    assert cluster.status("POST", "/api/v1/auth/login", body=json.dumps({"username": "alice", "password": USER_PASSWORD}),
                          headers={"Content-Type": "application/json"}) == 429
    assert cluster.status("GET", "/api/v1/ping") == 200
    clear_failures(cluster)


def deep_json(n):
    return '{"a": ' * n + "1" + "}" * n


MALFORMED_CALLS = {
    "empty body": b"",
    "truncated header": call_body(9, [])[:12],
    "truncated argument": call_body(9, [(1, struct.pack("<i", 5), 1)])[:-2],
    "argument past the body": call_body(9, [(7, struct.pack("<2i", 1, 2), 2)])[:-4],
    "count 2^40": call_body(9, [(7, struct.pack("<i", 1), 1 << 40)]),
    "26 arguments": call_body(9, [(1, struct.pack("<i", 0), 1)] * 26),
    "argument count 2^40": call_body(9, [], nargs=1 << 40),
    "scalar with two values": call_body(9, [(1, struct.pack("<2i", 1, 2), 2)]),
    "type 13": call_body(9, [(13, b"x", 1)]),
    "bad deflate": call_body(9, [(108, b"not zlib at all", 3)]),
    "deflate longer than its count": call_body(9, [(107, zlib.compress(struct.pack("<5i", *range(5))), 2)]),
    "bytes after the call": call_body(9, []) + b"\0" * 3,
}


@pytest.fixture(scope="module")
def job(cluster):
    job, sid = new_job(cluster)
    yield job, sid
    cluster.request("DELETE", "/api/v1/cluster/jobs/%s/processing" % job["jobId"], None,
                    {"X-QUORIX-CSSESSIONID": sid})


@pytest.mark.parametrize("name", sorted(MALFORMED_CALLS))
def test_malformed_routine_call_gets_400_json(cluster, job, name):
    info, sid = job
    path = "/api/v1/jobs/%s/worker?sync=true&cmd=9" % info["jobId"]
    st, hdrs, body = cluster.request("PUT", path,
                                     MALFORMED_CALLS[name],
                                     {"X-QUORIX-CSSESSIONID": sid, "Content-Type": "application/octet-stream"})
    assert st == 400, (name, st, body)
    assert json.loads(body)["message"]
    assert cluster.status("GET", "/api/v1/ping") == 200


@pytest.mark.parametrize("body,status", [
    (deep_json(100), 400),
    ("[" * 100 + "]" * 100, 400),
    ('{"a": "' + "x" * (70 * 1024) + '"}', 413),
    ('{"priority": ', 400),
    ("[1, 2]", 400),
    ('{"a": [' + ",".join(["1"] * 5000) + "]}", 400),
])
def test_malformed_json_gets_4xx_json(cluster, body, status):
    st, hdrs, text = cluster.request("POST", "/api/v1/cluster/jobs", body,
                                     {"X-QUORIX-CSPASSWORD": CLIENT_PASSWORD, "Content-Type": "application/json"})
    assert st == status
    assert hdrs["Content-Type"] == "application/json" and json.loads(text)["message"]
    assert cluster.status("GET", "/api/v1/ping") == 200


def test_nodes_refuse_requests_without_the_cluster_token(cluster):
    r = cluster.redis()
    url = r.cmd("HGET", "qrx:node:node1", "url").decode()
    r.close()
    import urllib.request
    import urllib.error
    for token in (None, CLUSTER_TOKEN[:-1] + "0"):
        req = urllib.request.Request(url + "/api/v1/jobs/x/keepalive", data=b"", method="POST",
                                     headers={"X-Quorix-Cluster-Token": token} if token else {})
        with pytest.raises(urllib.error.HTTPError) as e:
            urllib.request.urlopen(req, timeout=10)
        assert e.value.code == 401


def listening_inodes():
    """inode -> local address of every listening TCP socket."""
    out = {}
    for f, v6 in (("/proc/net/tcp", False), ("/proc/net/tcp6", True)):
        for line in pathlib.Path(f).read_text().splitlines()[1:]:
            parts = line.split()
            if parts[3] == "0A":
                out[parts[9]] = parts[1]
    return out


def test_only_loopback_sockets_listen(cluster):
    listening = listening_inodes()
    pids = [p.pid for p in cluster.procs.values()] + cluster.job_pids()
    seen = 0
    for pid in pids:
        for fd in pathlib.Path("/proc/%d/fd" % pid).iterdir():
            try:
                target = os.readlink(fd)
            except OSError:
                continue
            if target.startswith("socket:["):
                inode = target[8:-1]
                if inode in listening:
                    addr = listening[inode].split(":")[0]
                    assert addr in ("0100007F", "00000000000000000000000001000000"), (pid, listening[inode])
                    seen += 1
    assert seen >= 4  # Redis, the manager and two nodes


def test_no_secret_in_redis_logs_argv_or_environment(cluster):
    job, sid = new_job(cluster)
    st, hdrs, _ = cluster.request("POST", "/api/v1/auth/login",
                                  json.dumps({"username": "alice", "password": USER_PASSWORD}),
                                  {"Content-Type": "application/json"})
    token = hdrs["X-Quorix-Jwt"]
    secrets = [CLIENT_PASSWORD, REDIS_PASSWORD, USER_PASSWORD, CLUSTER_TOKEN, sid, token]
    r = cluster.redis()
    stored = r.dump_all()
    r.close()
    places = {"redis": stored, "logs": cluster.logs()}
    for pid in [p.pid for n, p in cluster.procs.items() if n != "redis"] + cluster.job_pids():
        places["argv %d" % pid] = pathlib.Path("/proc/%d/cmdline" % pid).read_bytes()
        places["environ %d" % pid] = pathlib.Path("/proc/%d/environ" % pid).read_bytes()
    for where, blob in places.items():
        for s in secrets:
            assert s.encode() not in blob, (where, s[:4])
    cluster.request("DELETE", "/api/v1/cluster/jobs/%s/processing" % job["jobId"], None,
                    {"X-QUORIX-CSSESSIONID": sid})


def test_redis_keeps_an_append_only_file(cluster):
    r = cluster.redis()
    assert r.cmd("CONFIG", "GET", "appendfsync")[1] == b"always"
    assert r.cmd("CONFIG", "GET", "appendonly")[1] == b"yes"
    r.close()


def test_a_lost_node_takes_its_jobs_with_it():
    c = Cluster(nodes=1, slots=1)
    try:
        job, sid = new_job(c)
        r = c.redis()
        assert r.cmd("HGET", "qrx:job:" + job["jobId"], "state") == b"running"
        pids = c.job_pids()
        c.procs["node1"].kill()
        c.procs["node1"].wait()
        # The job process dies with its node; its heartbeat expires and the job is lost: the
        # manager answers its client until the client ends it.
        gone = lambda pid: (not pathlib.Path("/proc/%d" % pid).exists() or
                            pathlib.Path("/proc/%d/stat" % pid).read_text().split(")")[1].split()[0] == "Z")
        assert wait_for(lambda: all(gone(p) for p in pids), 5)
        key = "qrx:job:" + job["jobId"]
        assert wait_for(lambda: r.cmd("HGET", key, "state") == b"lost", 15)
        assert r.cmd("EXISTS", "qrx:fence:node1") == 1
        # As if an optimize (routine 9) had been running: its client's requests, in order.
        r.cmd("HSET", key, "open", "9")
        lost = "Compute Server node lost"
        final = reply_record(9, 1, struct.pack(">i", 10030))
        text = reply_record(15, 3, lost.encode() + b"\0")
        worker = "/api/v1/jobs/%s/worker" % job["jobId"]
        steps = [
            ("POST", "/api/v1/jobs/%s/keepalive" % job["jobId"], None, 503, None),
            ("GET", worker + "?all=true", None, 200, final),
            ("GET", worker + "?all=true", None, 200, final),  # no call since: the same again
            ("PUT", worker + "?cmd=64", 64, 200, b""),        # the wait's own request is taken
            ("GET", worker + "?all=true", None, 200, final),
            ("PUT", worker + "?cmd=15", 15, 200, b""),        # the error fetch ...
            ("GET", worker + "?all=true", None, 200, text),   # ... gets its text
            ("GET", worker + "?all=true", None, 503, None),
            ("PUT", worker + "?sync=true&cmd=15-label", 15, 200, text),
            ("PUT", worker + "?sync=true&cmd=13", 13, 503, None),
        ]
        for method, path, routine, status, want in steps:
            body = None if routine is None else call_body(routine, [(1, struct.pack("<i", 1), 1)])
            if method == "POST":
                body = b""
            st, _, got = c.request(method, path, body, {"X-QUORIX-CSSESSIONID": sid})
            assert st == status, (method, path, st, got)
            if want is not None:
                assert got == want, (method, path)
            elif st == 503:
                assert json.loads(got)["message"] == lost
        # Ending the session removes the record.
        st, _, _ = c.request("PUT", worker + "?sync=true&cmd=2", call_body(2, [(1, struct.pack("<i", 1), 1)]),
                             {"X-QUORIX-CSSESSIONID": sid})
        assert st == 503 and r.cmd("EXISTS", key) == 0
        r.close()
    finally:
        c.stop()


def test_idle_timeout_ends_a_job(cluster):
    spec = json.dumps({"capacity": 0, "priority": 0, "hostname": "h", "username": "u", "pid": 1,
                       "idleTimeout": 1})
    st, hdrs, body = cluster.request("POST", "/api/v1/cluster/jobs", spec,
                                     {"X-QUORIX-CSPASSWORD": CLIENT_PASSWORD, "Content-Type": "application/json"})
    assert st == 201
    jid = json.loads(body)["jobId"]
    r = cluster.redis()
    # Keep-alives do not count as use.
    for _ in range(3):
        cluster.request("POST", "/api/v1/jobs/%s/keepalive" % jid, b"",
                        {"X-QUORIX-CSSESSIONID": hdrs["X-Quorix-Cssessionid"]})
        time.sleep(0.5)
    assert wait_for(lambda: r.cmd("EXISTS", "qrx:job:" + jid) == 0, 10)
    r.close()
