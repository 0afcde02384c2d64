"""A synchronous call whose reply is not there within the node's hold answers 204, and
the reply waits for the client's next collect. The hold is shortened to nothing for the
test (the node takes no longer hold than its default of 25 s)."""
import struct

import pytest

from conftest import CLIENT_PASSWORD, ROOT, Cluster
from test_server_http import BIAS, call_body, new_job

quorixpy = pytest.importorskip("quorixpy")
from quorixpy import Env, read  # noqa: E402


@pytest.fixture(scope="module")
def impatient():
    c = Cluster(nodes=1, slots=1, node_args=["--sync-hold-ms", "0"])
    yield c
    c.stop()


def replies(body):
    """(routine, argument count) of each reply in a body: big-endian records."""
    out, pos = [], 0
    while pos < len(body):
        size, routine, n = struct.unpack(">QIQ", body[pos:pos + 20])
        pos += 8 + size
        n -= BIAS
        out.append((routine, n))
        for _ in range(n):
            size, _, _ = struct.unpack(">QIQ", body[pos:pos + 20])
            pos += 8 + size
    return out


def test_held_reply_comes_with_the_next_collect(impatient):
    job, sid = new_job(impatient)
    jid = job["jobId"]
    h = {"X-QUORIX-CSSESSIONID": sid, "Content-Type": "application/octet-stream"}
    address = job["address"].encode() + b"\0"
    seen_204 = 0
    for routine, args in [(66, [(3, address, len(address))]), (15, [(1, struct.pack("<i", 1), 1)]),
                          (15, [(1, struct.pack("<i", 1), 1)])]:
        st, _, body = impatient.request("PUT", "/api/v1/jobs/%s/worker?sync=true&cmd=%d" % (jid, routine),
                                        call_body(routine, args), h)
        assert st in (200, 204), (routine, st, body)
        if st == 204:
            seen_204 += 1
            assert body == b""
            st, _, body = impatient.request("GET", "/api/v1/jobs/%s/worker?all=true" % jid, None, h)
            assert st == 200
        # Exactly the reply of this call, in either way.
        assert replies(body) == [(routine, 2 if routine == 66 else 1)]
    # A reply written within microseconds of its call may still beat the empty hold.
    assert seen_204 >= 1
    impatient.request("DELETE", "/api/v1/cluster/jobs/%s/processing" % jid, None, {"X-QUORIX-CSSESSIONID": sid})


def test_a_client_solves_through_held_replies(impatient, no_proxy):
    path = str(ROOT / "tests" / "data" / "netlib" / "afiro.mps.gz")
    local = Env(params={"OutputFlag": 0, "Threads": 1})
    remote = Env(params={"ComputeServer": impatient.url, "ServerPassword": CLIENT_PASSWORD, "OutputFlag": 0,
                         "Threads": 1})
    try:
        got = []
        for env in (local, remote):
            m = read(path, env=env)
            m.optimize()
            got.append((m.Status, m.ObjVal, m.IterCount, m.getAttr("X", m.getVars())))
        assert got[1] == got[0]
    finally:
        remote.dispose()
        local.dispose()
