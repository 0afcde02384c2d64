"""The manager against hostile and careless clients: failed logins that back off per
account without locking good clients out, who may end a job, login tokens that expire and
can be revoked, error texts that quote ids harmlessly, bounded keep-alives, TLS 1.2 or
later with forward secrecy only, slow connections that are cut while normal clients go on,
many idle sessions from one address, and sessions bounded per account."""
import json
import resource
import socket
import ssl
import threading
import time

import pytest

from conftest import CLIENT_PASSWORD, CLUSTER_TOKEN, USER_PASSWORD, Cluster, wait_for
from test_server_http import SPEC, clear_failures, new_job

JSON = {"Content-Type": "application/json"}


def login(cluster, user, password):
    st, hdrs, body = cluster.request("POST", "/api/v1/auth/login", json.dumps({"username": user, "password": password}),
                                     JSON)
    return st, hdrs.get("X-Quorix-Jwt"), hdrs


def kill(cluster, jid, headers):
    return cluster.request("DELETE", "/api/v1/cluster/jobs/%s/processing" % jid, None, headers)


def test_stale_passwords_and_concurrent_logins_lock_no_good_client_out(cluster):
    clear_failures(cluster)
    try:
        results = []
        lock = threading.Lock()

        def good():
            st = login(cluster, "alice", USER_PASSWORD)[0]
            with lock:
                results.append(st)

        def stale():
            for _ in range(6):
                st = login(cluster, "alice", "last-years-password")[0]
                with lock:
                    results.append(("stale", st))

        # Checks still running are nobody's failure, and a stale password repeated is one
        # failure, not a guess each time: every good login goes through.
        threads = [threading.Thread(target=good) for _ in range(16)] + [threading.Thread(target=stale)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert sorted(r for r in results if r in (200, 401, 429)) == [200] * 16
        assert [r[1] for r in results if isinstance(r, tuple)] == [401] * 6
    finally:
        clear_failures(cluster)


def test_a_guesser_backs_off_its_account_only_and_not_for_long(cluster):
    clear_failures(cluster)
    try:
        statuses = [login(cluster, "alice", "guess-%d" % i)[0] for i in range(10)]
        assert statuses == [401] * 10
        st, _, hdrs = login(cluster, "alice", USER_PASSWORD)
        assert st == 429 and 1 <= int(hdrs["Retry-After"]) <= 2
        # Another account from the same address is not held.
        assert new_job(cluster)[0]["jobId"]
        # The backoff is short, not a lock: once it has passed the right password works.
        time.sleep(int(hdrs["Retry-After"]) + 0.2)
        assert login(cluster, "alice", USER_PASSWORD)[0] == 200
    finally:
        clear_failures(cluster)


def test_only_the_jobs_session_an_administrator_or_the_cluster_end_a_job(cluster):
    clear_failures(cluster)
    cluster.admin(["user", "add", "root"], "root-pw-Zz1")
    cluster.admin(["user", "admin", "root"])
    admin_token = login(cluster, "root", "root-pw-Zz1")[1]
    alice_token = login(cluster, "alice", USER_PASSWORD)[1]
    try:
        jobs = [new_job(cluster) for _ in range(4)]
        (a, sid_a), (b, sid_b) = jobs[0], jobs[1]
        refused = [
            ("the client password", {"X-QUORIX-CSPASSWORD": CLIENT_PASSWORD}, 403),
            ("a user's login token", {"X-QUORIX-JWT": alice_token}, 403),
            ("another job's session", {"X-QUORIX-CSSESSIONID": sid_b}, 401),
            ("a wrong cluster token", {"X-Quorix-Cluster-Token": "ctk-" + "0" * 60}, 401),
        ]
        for what, headers, want in refused:
            st, _, body = kill(cluster, a["jobId"], headers)
            assert st == want, (what, body)
            assert json.loads(body)["message"]
        clear_failures(cluster)
        allowed = [("its own session", jobs[0], {"X-QUORIX-CSSESSIONID": sid_a}),
                   ("an administrator", jobs[1], {"X-QUORIX-JWT": admin_token}),
                   ("the cluster", jobs[2], {"X-Quorix-Cluster-Token": CLUSTER_TOKEN}),
                   ("its own session again", jobs[3], {"X-QUORIX-CSSESSIONID": jobs[3][1]})]
        for what, (job, _), headers in allowed:
            assert kill(cluster, job["jobId"], headers)[0] == 200, what
    finally:
        clear_failures(cluster)


def test_a_password_does_not_stand_in_for_a_jobs_worker_token(cluster):
    clear_failures(cluster)
    job, sid = new_job(cluster)
    try:
        spec = dict(json.loads(SPEC), parentID=job["jobId"])
        st, _, body = cluster.request("POST", "/api/v1/cluster/jobs", json.dumps(spec),
                                      dict(JSON, **{"X-QUORIX-CSPASSWORD": CLIENT_PASSWORD}))
        assert st == 401, body
    finally:
        kill(cluster, job["jobId"], {"X-QUORIX-CSSESSIONID": sid})
        clear_failures(cluster)


def test_login_tokens_expire_and_can_be_revoked(cluster):
    clear_failures(cluster)
    r = cluster.redis()
    try:
        first = login(cluster, "alice", USER_PASSWORD)[1]
        second = login(cluster, "alice", USER_PASSWORD)[1]
        import hashlib
        ttl = r.cmd("TTL", "qrx:token:" + hashlib.blake2b(first.encode(), digest_size=32).hexdigest())
        assert 0 < ttl <= 8 * 3600
        # Logging out ends that token only.
        assert cluster.status("DELETE", "/api/v1/auth/login", headers={"X-QUORIX-JWT": first}) == 204
        assert cluster.status("GET", "/api/v1/batches/none", headers={"X-QUORIX-JWT": first}) == 401
        assert cluster.status("GET", "/api/v1/batches/none", headers={"X-QUORIX-JWT": second}) == 404
        # An administrator revokes every token of a user.
        assert " login tokens of alice revoked" in cluster.admin(["user", "revoke", "alice"])
        assert cluster.status("GET", "/api/v1/batches/none", headers={"X-QUORIX-JWT": second}) == 401
    finally:
        r.close()
        clear_failures(cluster)


def test_error_texts_quote_a_short_escaped_prefix_of_ids(cluster):
    clear_failures(cluster)
    long_id = "a" * 10000
    cases = [
        ("GET", "/api/v1/jobs/%s/keepalive" % long_id, 404),
        ("DELETE", "/api/v1/cluster/jobs/%s/processing" % long_id, 404),
        ("GET", "/api/v1/jobs/%s/worker?all=true" % "%ff%fe%22%5c%0a", 404),
        ("GET", "/api/v1/cluster/jobs/%s/queue" % ("%c3%28" * 30), 404),
    ]
    for method, path, want in cases:
        st, _, body = cluster.request(method, path, None, {"X-QUORIX-CSSESSIONID": "x"})
        assert st == want, (path[:40], body[:200])
        text = json.loads(body.decode("utf-8"))["message"]  # strict UTF-8 JSON
        assert len(text) < 120, text
        assert "\n" not in text and '"' not in text.replace("Job ", "")
    clear_failures(cluster)


def test_keep_alives_are_capped(cluster):
    clear_failures(cluster)
    spec = dict(json.loads(SPEC), keepAliveTimeout=2 ** 31 - 1)
    st, hdrs, body = cluster.request("POST", "/api/v1/cluster/jobs", json.dumps(spec),
                                     dict(JSON, **{"X-QUORIX-CSPASSWORD": CLIENT_PASSWORD}))
    assert st == 201
    jid = json.loads(body)["jobId"]
    r = cluster.redis()
    try:
        # A client that vanished frees its slot within ten minutes.
        assert r.cmd("HGET", "qrx:job:" + jid, "keepAliveTimeout") == b"600"
    finally:
        r.close()
        kill(cluster, jid, {"X-QUORIX-CSSESSIONID": hdrs["X-Quorix-Cssessionid"]})


def test_tls_below_1_2_and_key_exchange_without_forward_secrecy_are_refused():
    c = Cluster(nodes=0, tls=True)
    try:
        def handshake(configure):
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            ctx.load_verify_locations(str(c.cert))
            configure(ctx)
            try:
                with socket.create_connection(("127.0.0.1", c.port), timeout=5) as raw:
                    with ctx.wrap_socket(raw, server_hostname="127.0.0.1") as s:
                        return s.version(), s.cipher()[0]
            except (ssl.SSLError, ConnectionError):
                return None

        def old(ctx):
            ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
            ctx.minimum_version = ssl.TLSVersion.TLSv1
            ctx.maximum_version = ssl.TLSVersion.TLSv1_1

        def rsa_kx(ctx):
            ctx.maximum_version = ssl.TLSVersion.TLSv1_2
            ctx.set_ciphers("AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA")

        assert handshake(old) is None
        assert handshake(rsa_kx) is None
        version, cipher = handshake(lambda ctx: setattr(ctx, "maximum_version", ssl.TLSVersion.TLSv1_2))
        assert version == "TLSv1.2" and cipher.startswith(("ECDHE-", "DHE-"))
        assert handshake(lambda ctx: None)[0] == "TLSv1.3"
    finally:
        c.stop()


def slow_connection(port, source, body):
    """A connection from source that sends part of a request and then trickles."""
    s = socket.socket()
    s.bind((source, 0))
    s.settimeout(5)
    s.connect(("127.0.0.1", port))
    if body:
        s.sendall(b"POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                  b"Content-Length: 1000\r\n\r\n{\"user")
    else:
        s.sendall(b"GET /api/v1/ping HTTP/1.1\r\nHost: x\r\n")
    return s


def test_slow_connections_are_cut_while_a_normal_client_goes_on(no_proxy):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, 4096)), hard))
    c = Cluster(nodes=1, slots=1)
    conns = []
    try:
        quorixpy = pytest.importorskip("quorixpy")
        from test_server_jobs import SMALL_NETLIB
        # 1,000 connections from 20 addresses, half stuck in their head, half in their body.
        for i in range(1000):
            conns.append(slow_connection(c.port, "127.0.0.%d" % (2 + i % 20), body=i % 2 == 1))
        t0 = time.time()
        env = quorixpy.Env(params={"ComputeServer": c.url, "ServerPassword": CLIENT_PASSWORD, "OutputFlag": 0})
        try:
            m = quorixpy.read(SMALL_NETLIB[0], env=env)
            m.optimize()
            assert m.Status == 2
            m.dispose()
        finally:
            env.dispose()
        assert time.time() - t0 < 8, "a normal client waited on slow connections"
        # A trickle buys no time: each is cut within the head or body time (10 s).
        for s in conns:
            try:
                s.send(b"x")
            except OSError:
                pass
        deadline = time.time() + 15
        cut = 0
        for s in conns:
            s.settimeout(max(0.01, deadline - time.time()))
            try:
                data = s.recv(4096)
                cut += data == b"" or data.startswith(b"HTTP/1.1 4")
            except ConnectionError:
                cut += 1
            except socket.timeout:
                pass
        assert cut == len(conns)
    finally:
        for s in conns:
            s.close()
        c.stop()


def test_a_hundred_idle_sessions_from_one_address_stay(no_proxy):
    import http.client
    c = Cluster(nodes=2, slots=50)
    sessions, pairs = [], []

    def keep_alive(jid, sid, conn):
        conn.request("POST", "/api/v1/jobs/%s/keepalive" % jid, body=b"", headers={"X-QUORIX-CSSESSIONID": sid})
        resp = conn.getresponse()
        resp.read()
        return resp.status

    try:
        spec = json.dumps(dict(json.loads(SPEC), keepAliveTimeout=8))

        def open_session(_):
            st, hdrs, body = c.request("POST", "/api/v1/cluster/jobs", spec,
                                       dict(JSON, **{"X-QUORIX-CSPASSWORD": CLIENT_PASSWORD}))
            assert st == 201, body
            jid, sid = json.loads(body)["jobId"], hdrs["X-Quorix-Cssessionid"]
            # Each session holds two connections open (its calls and its keep-alives), as
            # a client library does.
            calls, keep = (http.client.HTTPConnection("127.0.0.1", c.port, timeout=30) for _ in range(2))
            calls.request("GET", "/api/v1/cluster/jobs/%s/queue" % jid, headers={"X-QUORIX-CSSESSIONID": sid})
            assert calls.getresponse().read() is not None
            assert keep_alive(jid, sid, keep) == 200
            return (jid, sid), (calls, keep)

        # Sessions already open keep alive while the others open (every 2 s, a quarter of
        # their time-out); then all of them for longer than the time-out.
        lock = threading.Lock()
        refused = []
        opening = [True]

        def keep_all():
            while opening[0]:
                with lock:
                    held = list(zip(sessions, pairs))
                refused.extend(j for (j, s), (_, k) in held if keep_alive(j, s, k) != 200)
                time.sleep(2)

        from concurrent.futures import ThreadPoolExecutor
        keeper = threading.Thread(target=keep_all)
        keeper.start()
        try:
            with ThreadPoolExecutor(10) as pool:
                for session, conns in pool.map(open_session, range(100)):
                    with lock:
                        sessions.append(session)
                        pairs.append(conns)
        finally:
            opening[0] = False
            keeper.join()
        assert not refused
        # Keep-alives go on for longer than the time-out: none is refused, none is dropped.
        for _ in range(3):
            for (jid, sid), (_, keep) in zip(sessions, pairs):
                assert keep_alive(jid, sid, keep) == 200, jid
            time.sleep(3)
        assert c.status("GET", "/api/v1/ping") == 200
        r = c.redis()
        assert all(r.cmd("HGET", "qrx:job:" + jid, "state") == b"running" for jid, _ in sessions)
        r.close()
    finally:
        for calls, keep in pairs:
            calls.close()
            keep.close()
        for jid, sid in sessions:
            kill(c, jid, {"X-QUORIX-CSSESSIONID": sid})
        c.stop()


def test_sessions_are_bounded_per_account_and_others_go_on(no_proxy):
    """An account at its session limit is refused with a clear error, whichever of its
    credentials it uses; other accounts on the same address go on, and a session it ends
    makes room at once."""
    c = Cluster(nodes=1, slots=2, manager_args=["--sessions-per-account", "3"])
    held = []
    try:
        c.admin(["user", "add", "bob"], "bob-" + USER_PASSWORD)
        out = c.admin(["apikey", "create", "alice"])
        key = {"X-QUORIX-ACCESS-ID": out.split("Access ID: ")[1].split()[0],
               "X-QUORIX-SECRET-KEY": out.split("Secret key: ")[1].split()[0]}
        alice = {"X-QUORIX-JWT": login(c, "alice", USER_PASSWORD)[1]}
        bob = {"X-QUORIX-JWT": login(c, "bob", "bob-" + USER_PASSWORD)[1]}

        def job(headers):
            st, hdrs, body = c.request("POST", "/api/v1/cluster/jobs", SPEC, dict(JSON, **headers))
            if st == 201:
                held.append((json.loads(body)["jobId"], hdrs["X-Quorix-Cssessionid"]))
            return st, json.loads(body)

        # Three sessions (two running, one queued), by login token and by API key alike.
        assert [job(h)[0] for h in (alice, key, alice)] == [201] * 3
        for h in (alice, key):
            st, body = job(h)
            assert st == 429
            assert body["message"] == ("Session limit reached: user 'alice' holds 3 sessions (at most 3 at "
                                       "once); end one or try again later")
        # The others on this address go on: another user, the client password.
        assert job(bob)[0] == 201
        assert job({"X-QUORIX-CSPASSWORD": CLIENT_PASSWORD})[0] == 201
        # One of alice's ends: she may open another at once, and no more.
        jid, sid = held.pop(0)
        assert kill(c, jid, {"X-QUORIX-CSSESSIONID": sid})[0] == 200
        assert job(alice)[0] == 201
        assert job(key)[0] == 429
        # The library hands the refusal on as the server worded it.
        quorixpy = pytest.importorskip("quorixpy")
        with pytest.raises(quorixpy.QuorixError) as e:
            quorixpy.Env(params={"CSManager": c.url, "Username": "alice", "ServerPassword": USER_PASSWORD, "OutputFlag": 0})
        assert "Session limit reached: user 'alice' holds 3 sessions" in str(e.value)
    finally:
        for jid, sid in held:
            kill(c, jid, {"X-QUORIX-CSSESSIONID": sid})
        c.stop()
