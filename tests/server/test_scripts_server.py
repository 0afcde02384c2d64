"""scripts/server as a user runs it: start, a Python solve against the printed URL with
the password shown once, stop, and nothing left running; restarts of what is missing; and
a full disk under a running solve."""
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
        assert len(pids) == 5  # Redis, its watcher, the manager, two nodes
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


def folder_processes(data):
    """Processes of a server folder by command line: (Redis, managers, nodes)."""
    redis, managers, nodes = [], [], []
    for proc in pathlib.Path("/proc").iterdir():
        if not proc.name.isdigit():
            continue
        try:
            line = (proc / "cmdline").read_bytes().replace(b"\0", b" ").decode()
        except OSError:
            continue
        if line.startswith("redis-server") and str(data) in line:
            redis.append(int(proc.name))
        elif "quorix_server" in line and "--data-dir %s " % data in line and alive(int(proc.name)):
            (managers if "--role manager " in line else nodes if "--role node " in line else []).append(int(proc.name))
    return redis, managers, nodes


def test_a_start_after_a_killed_manager_restarts_only_the_manager(tmp_path, no_proxy):
    data = tmp_path / "srv"
    port = free_port()
    env = dict(os.environ, QRX_SERVER_DIR=str(data), QRX_SERVER_BIN=str(SERVER_BIN))
    script = str(ROOT / "scripts" / "server")
    args = [script, "--nodes", "2", "--slots", "1", "--port", str(port)]
    try:
        first = subprocess.run(args, env=env, capture_output=True, text=True, timeout=120)
        assert first.returncode == 0, first.stderr
        password = first.stdout.splitlines()[1].split("(shown once): ")[1]
        redis_pid = int((data / "redis.pid").read_text())
        os.kill(int((data / "manager.pid").read_text()), 9)
        again = subprocess.run(args, env=env, capture_output=True, text=True, timeout=120)
        assert again.returncode == 0, again.stderr
        # Only the manager started again: the same Redis, one manager, the two nodes.
        redis, managers, nodes = folder_processes(data)
        assert (redis, len(managers), len(nodes)) == ([redis_pid], 1, 2)
        os.kill(int((data / "manager.pid").read_text()), 9)
        # A large append-only file: Redis answers LOADING for a while after its start.
        r = subprocess.run(["redis-cli", "-s", str(data / "redis.sock"), "--pipe"], capture_output=True,
                           input=b"".join(b"*3\r\n$3\r\nSET\r\n$%d\r\n%s\r\n$64\r\n%s\r\n" % (len(k), k, b"v" * 64)
                                          for k in (b"qrx:test:%d" % i for i in range(300000))), timeout=120)
        assert r.returncode == 0, r.stderr
        # Redis with its watcher (which would start it again itself).
        os.kill(int((data / "redis-watch.pid").read_text()), 9)
        os.kill(int((data / "redis.pid").read_text()), 9)
        again = subprocess.run(args, env=env, capture_output=True, text=True, timeout=120)
        assert again.returncode == 0, again.stderr
        assert "shown once" not in again.stdout
        third = subprocess.run(args, env=env, capture_output=True, text=True, timeout=120)
        assert third.returncode != 0 and "already running" in third.stderr
        redis, managers, nodes = folder_processes(data)
        assert (len(redis), len(managers), len(nodes)) == (1, 1, 2)
        e = quorixpy.Env(params={"ComputeServer": "http://127.0.0.1:%d" % port, "ServerPassword": password,
                                 "OutputFlag": 0})
        e.dispose()
    finally:
        stop = subprocess.run([script, "stop"], env=env, capture_output=True, text=True, timeout=120)
        assert stop.returncode == 0
    assert folder_processes(data) == ([], [], [])


def test_a_full_disk_refuses_new_jobs_keeps_running_solves_and_recovers(tmp_path, no_proxy):
    """The server's folder on a small file system that fills up under a running solve:
    Redis stops at its first write that fails (so it acknowledged nothing it did not
    write), new jobs are refused with a clear error, the running solve goes on for longer
    than the manager waits for a store, and once there is room again Redis is back (started
    by its watcher) and new jobs run."""
    import threading
    import time
    from conftest import wait_for
    disk = tmp_path / "disk"
    disk.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m,mode=0700", "tmpfs", str(disk)],
                      capture_output=True).returncode != 0:
        pytest.skip("mounting a small file system needs root")
    data = disk / "srv"
    port = free_port()
    env = dict(os.environ, QRX_SERVER_DIR=str(data), QRX_SERVER_BIN=str(SERVER_BIN))
    script = str(ROOT / "scripts" / "server")
    filler = disk / "filler"
    try:
        out = subprocess.run([script, "--nodes", "1", "--slots", "2", "--port", str(port)], env=env,
                             capture_output=True, text=True, timeout=120)
        assert out.returncode == 0, out.stderr
        url, password = out.stdout.splitlines()[0], out.stdout.splitlines()[1].split("(shown once): ")[1]
        params = {"ComputeServer": url, "ServerPassword": password, "OutputFlag": 0, "Threads": 1}
        e = quorixpy.Env(params=params)
        try:
            e2 = quorixpy.Env(params=params)
            e2.dispose()
        except quorixpy.QuorixError:
            pytest.skip("this build has no job process")
        # A solve that waits in its callback (the job then waits for the client) while the
        # disk fills.
        m = quorixpy.read(str(ROOT / "tests" / "data" / "miplib" / "p0033.mps.gz"), env=e)
        m.Params.LazyConstraints = 1
        held, release, result = threading.Event(), threading.Event(), {}

        def cb(model, where):
            if where == quorixpy.QRX.Callback.MIPSOL and not release.is_set():
                held.set()
                release.wait(120)

        def run():
            try:
                m.optimize(cb)
            except quorixpy.QuorixError as err:
                result["error"] = err

        t = threading.Thread(target=run)
        t.start()
        assert held.wait(60)
        redis_pid = int((data / "redis.pid").read_text())
        fd = os.open(str(filler), os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            for chunk in (1 << 20, 4096, 1):
                while True:
                    try:
                        os.write(fd, b"\0" * chunk)
                    except OSError:
                        break
        finally:
            os.close(fd)
        # A node's heartbeat is a write: Redis stops at it.
        assert wait_for(lambda: not alive(redis_pid), 15)
        with pytest.raises(quorixpy.QuorixError) as refused:
            quorixpy.Env(params=params)
        assert "Job store unavailable: no new jobs until it can write again" in str(refused.value)
        # Longer than the manager holds a request for a store that does not answer.
        time.sleep(22)
        release.set()
        t.join(120)
        assert not t.is_alive() and "error" not in result, result
        assert m.ObjVal == pytest.approx(3089, rel=1e-8)
        filler.unlink()
        # Redis is back: new jobs run, and so does the old session.
        assert wait_for(lambda: subprocess.run(["redis-cli", "-s", str(data / "redis.sock"), "PING"],
                                               capture_output=True, text=True).stdout.strip() == "PONG", 60)
        assert int((data / "redis.pid").read_text()) != redis_pid
        quorixpy.Env(params=params).dispose()
        m2 = quorixpy.read(str(ROOT / "tests" / "data" / "netlib" / "afiro.mps.gz"), env=e)
        m2.optimize()
        assert m2.ObjVal == pytest.approx(-464.75314286, rel=1e-8)
        m2.dispose()
        m.dispose()
        e.dispose()
    finally:
        if filler.exists():
            filler.unlink()
        subprocess.run([script, "stop"], env=env, capture_output=True, text=True, timeout=120)
        subprocess.run(["umount", "-l", str(disk)], capture_output=True)
