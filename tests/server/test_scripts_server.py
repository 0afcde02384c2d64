"""scripts/server as a user runs it: start, a Python solve against the printed URL with
the password shown once, stop, and nothing left running."""
import os
import pathlib
import socket
import subprocess

import pytest

from conftest import ROOT, SERVER_BIN, free_port

quorixpy = pytest.importorskip("quorixpy")


def alive(pid):
    try:
        stat = pathlib.Path("/proc/%d/stat" % pid).read_text()
    except OSError:
        return False
    return stat.split(")")[1].split()[0] != "Z"


def test_start_solve_stop(tmp_path, no_proxy):
    data = tmp_path / "srv"
    port = free_port()
    env = dict(os.environ, QRX_SERVER_DIR=str(data), QRX_SERVER_BIN=str(SERVER_BIN))
    script = str(ROOT / "scripts" / "server")
    out = subprocess.run([script, "--nodes", "2", "--slots", "1", "--port", str(port)], env=env,
                         capture_output=True, text=True, timeout=120)
    pids = []
    try:
        assert out.returncode == 0, out.stderr
        lines = out.stdout.splitlines()
        assert lines[0] == "http://127.0.0.1:%d" % port
        password = lines[1].split("(shown once): ")[1]
        pids = [int(p.read_text()) for p in data.glob("*.pid")]
        assert len(pids) == 4  # Redis, the manager, two nodes
        assert oct(data.stat().st_mode & 0o777) == "0o700"
        e = quorixpy.Env(params={"ComputeServer": lines[0], "ServerPassword": password, "OutputFlag": 0})
        m = quorixpy.Model(env=e)
        x = m.addVar(ub=2)
        m.setObjective(x, quorixpy.QRX.MAXIMIZE)
        m.optimize()
        assert x.X == 2
        m.dispose()
        e.dispose()
        # A second start of a running server refuses; the password is not shown again.
        again = subprocess.run([script, "--port", str(port)], env=env, capture_output=True, text=True, timeout=60)
        assert again.returncode != 0 and password not in again.stdout + again.stderr
    finally:
        stop = subprocess.run([script, "stop"], env=env, capture_output=True, text=True, timeout=120)
        assert stop.returncode == 0
    assert not [p for p in pids if alive(p)]
    assert password.encode() not in b"".join(f.read_bytes() for f in data.rglob("*") if f.is_file())


def test_start_fails_loudly_when_the_manager_never_answers(tmp_path):
    data = tmp_path / "srv"
    env = dict(os.environ, QRX_SERVER_DIR=str(data), QRX_SERVER_BIN=str(SERVER_BIN))
    script = str(ROOT / "scripts" / "server")
    # The port is taken (bound, not listening): the manager cannot listen and nothing answers.
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        port = taken.getsockname()[1]
        out = subprocess.run([script, "--nodes", "1", "--port", str(port)], env=env,
                             capture_output=True, text=True, timeout=120)
    assert out.returncode != 0
    assert "http://" not in out.stdout and "shown once" not in out.stdout
    assert "Unable to listen" in out.stderr  # the tail of manager.log
    assert not list(data.glob("*.pid"))
    # The password was never shown, so the next start makes a new one.
    assert not (data / "client.password.set").exists()
