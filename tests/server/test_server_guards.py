"""What the server refuses or cleans up on its own: large bodies only after credentials,
the failed-login backoff under concurrent tries, job records fenced by their attempt (a
node ends a job whose record is gone or taken over, and deletes only its own), a file
fetch with no file pending, failed records that expire, and request text kept harmless
in the log."""
import json
import pathlib
import socket
import threading
import time

from conftest import CLIENT_PASSWORD, CLUSTER_TOKEN, wait_for
from test_server_http import SPEC, clear_failures, new_job


def raw_headers_only(port, method, path, headers, timeout=5):
    """Sends only the head of a request that announces a big body; returns the status line
    the server answers with before any body byte (or None when it waits for the body)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\n" % (method, path)
        head += "".join("%s: %s\r\n" % kv for kv in headers.items())
        s.sendall((head + "\r\n").encode())
        try:
            data = s.recv(4096)
        except socket.timeout:
            return None
        return data.split(b"\r\n", 1)[0].decode()


def alive(pid):
    p = pathlib.Path("/proc/%d/stat" % pid)
    try:
        return p.read_text().split(")")[1].split()[0] != "Z"
    except OSError:
        return False


def test_large_bodies_are_refused_before_credentials(cluster):
    job, sid = new_job(cluster)
    jid = job["jobId"]
    big = {"Content-Length": str(1 << 29), "Content-Type": "application/octet-stream"}
    worker = "/api/v1/jobs/%s/worker?sync=true" % jid
    try:
        cases = [
            ("no session id", worker, {}, " 401 "),
            ("wrong session id", worker, {"X-QUORIX-CSSESSIONID": "0" * 64}, " 401 "),
            ("unknown job", "/api/v1/jobs/%s/worker" % ("f" * 32), {"X-QUORIX-CSSESSIONID": sid}, " 404 "),
        ]
        for name, path, extra, want in cases:
            line = raw_headers_only(cluster.port, "PUT", path, dict(big, **extra))
            assert line is not None and want in line, (name, line)
        # With its session id the call is admitted: the server waits for the body.
        assert raw_headers_only(cluster.port, "PUT", worker, dict(big, **{"X-QUORIX-CSSESSIONID": sid}),
                                timeout=1.5) is None
        # A node reads nothing from a peer without the cluster token.
        r = cluster.redis()
        node_port = int(r.cmd("HGET", "qrx:node:node1", "url").decode().rsplit(":", 1)[1])
        r.close()
        line = raw_headers_only(node_port, "PUT", "/api/v1/jobs/%s/worker" % jid, big)
        assert line is not None and " 401 " in line
        line = raw_headers_only(node_port, "PUT", "/api/v1/jobs/%s/worker" % jid,
                                dict(big, **{"X-Quorix-Cluster-Token": CLUSTER_TOKEN}), timeout=1.5)
        assert line is None
    finally:
        clear_failures(cluster)
        cluster.request("DELETE", "/api/v1/cluster/jobs/%s/processing" % jid, None, {"X-QUORIX-CSSESSIONID": sid})


def test_concurrent_failed_logins_stop_near_ten(cluster):
    clear_failures(cluster)
    statuses = []
    lock = threading.Lock()

    def attempt(i):
        st = cluster.status("POST", "/api/v1/auth/login", body=json.dumps({"username": "alice", "password": "x%d" % i}),
                            headers={"Content-Type": "application/json"})
        with lock:
            statuses.append(st)

    threads = [threading.Thread(target=attempt, args=(i,)) for i in range(24)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    clear_failures(cluster)
    # The backoff is looked at when a check may run: past the tenth failure only the
    # checks already running (four at most) complete.
    assert 10 <= statuses.count(401) <= 13 and statuses.count(429) == 24 - statuses.count(401)


def test_a_node_ends_a_job_whose_record_is_gone_or_taken(cluster):
    r = cluster.redis()
    try:
        for change in ("removed", "taken over"):
            before = set(cluster.job_pids())
            job, sid = new_job(cluster)
            key = "qrx:job:" + job["jobId"]
            assert wait_for(lambda: set(cluster.job_pids()) - before, 5)
            pid = (set(cluster.job_pids()) - before).pop()
            if change == "removed":  # as a kill that raced the start leaves it
                r.cmd("DEL", key)
            else:  # the job went to another node's attempt
                other = "node2" if job["address"].endswith("/n/node1") else "node1"
                r.cmd("HSET", key, "attempt", "99", "node", other)
            assert wait_for(lambda: not alive(pid), 8), change
            time.sleep(0.3)
            if change == "taken over":
                # The node deletes only its own attempt's record.
                assert r.cmd("HGET", key, "attempt") == b"99"
                r.cmd("DEL", key)
            else:
                assert r.cmd("EXISTS", key) == 0
    finally:
        r.close()


def test_file_fetch_with_no_file_pending_ends_at_once(cluster):
    job, sid = new_job(cluster)
    try:
        t = time.time()
        st, _, body = cluster.request("GET", "/api/v1/jobs/%s/worker?stream=true" % job["jobId"], None,
                                      {"X-QUORIX-CSSESSIONID": sid})
        assert st == 204 and body == b""
        assert time.time() - t < 5
    finally:
        cluster.request("DELETE", "/api/v1/cluster/jobs/%s/processing" % job["jobId"], None,
                        {"X-QUORIX-CSSESSIONID": sid})


def test_failed_job_records_expire(cluster):
    r = cluster.redis()
    key = "qrx:job:" + "e" * 32
    r.cmd("HSET", key, "state", "failed", "attempt", "1", "sid", "x")
    try:
        assert wait_for(lambda: r.cmd("TTL", key) > 0, 5)
    finally:
        r.cmd("DEL", key)
        r.close()


def test_request_text_cannot_forge_log_lines(cluster):
    spec = json.loads(SPEC)
    spec["username"] = "mallory\n2026-01-01T00:00:00Z [manager] forged"
    spec["hostname"] = "h\x1b[2J"
    st, hdrs, body = cluster.request("POST", "/api/v1/cluster/jobs", json.dumps(spec),
                                     {"X-QUORIX-CSPASSWORD": CLIENT_PASSWORD, "Content-Type": "application/json"})
    assert st == 201
    jid = json.loads(body)["jobId"]
    cluster.request("DELETE", "/api/v1/cluster/jobs/%s/processing" % jid, None,
                    {"X-QUORIX-CSSESSIONID": hdrs["X-Quorix-Cssessionid"]})
    log = (cluster.dir / "manager.log").read_bytes()
    assert b"mallory\\x0a2026" in log and b"h\\x1b[2J" in log
    assert not any(line.startswith(b"2026-01-01T00:00:00Z") for line in log.splitlines())
