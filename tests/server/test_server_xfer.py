"""The search-state transfers of a distributed MIP run on a model of the compute server
(each a routine call the job process serves) and on the same model built locally: the
same statistics, chain records, pseudocosts, cuts, node blocks and counts, and the same
resumed search (tests/server/xfer_calls.cpp prints each step)."""
import subprocess

import pytest

from conftest import BUILD, CLIENT_PASSWORD, ROOT

XFER = BUILD / "server" / "server_xfer"
P0033 = ROOT / "tests" / "data" / "miplib" / "p0033.mps.gz"


def steps(url):
    r = subprocess.run([str(XFER), str(P0033), url], input=CLIENT_PASSWORD + "\n" if url else "",
                       capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stderr
    return [tuple(line.split("\t", 1)) for line in r.stdout.splitlines()]


@pytest.mark.skipif(not XFER.exists(), reason="server_xfer is not built")
def test_remote_transfers_equal_the_local_ones(cluster, no_proxy):
    local = steps("")
    remote = steps(cluster.url)
    assert [name for name, _ in remote] == [name for name, _ in local]
    for (name, got), (_, want) in zip(remote, local):
        assert got == want, name
    done = dict(local)
    assert done["optimize"] == "rc=0 status=8"
    assert done["nodes junk"] == "refused=1"
    assert done["resumed"].startswith("rc=0 status=2 obj=3089 ")
