"""Env, ClientEnv and CloudEnv connecting to the loopback test server of the C tests
(tests/c/remote/loopback_server.py, plain http on 127.0.0.1): the session starts with
its job request, routine 66 and the batch closed by 65, and no secret shows in a repr,
a log or an error."""
import json
import os
import warnings

import pytest

from quorixpy import Env, QuorixError, QRX

from loopback import Loopback

SECRET = "pw-Zq81-secret"
CLOUD_SECRET = "cloud-Kx7-secret"


def _script_session(server):
    one = lambda routine, values: [{"status": 200, "repeat": 20, "replies": [
        {"routine": routine, "args": [{"type": 1, "values": [v]} for v in values]}]}]
    server.script("POST", "/api/v1/cluster/jobs", "", [{
        "status": 201, "repeat": 5, "headers": {"X-Quorix-Cssessionid": "s1"},
        "text": json.dumps({"jobId": "j1", "queueIndex": -1, "address": server.url})}])
    server.script("PUT", "/api/v1/jobs/j1/worker", "cmd=66", one(66, [0, 4]))
    server.script("PUT", "/api/v1/jobs/j1/worker", "cmd=67", one(67, [0]))
    server.script("PUT", "/api/v1/jobs/j1/worker", "cmd=16", one(16, [0]))
    server.script("PUT", "/api/v1/jobs/j1/worker", "sync=true&cmd=2",
                [{"status": 200, "repeat": 5, "replies": [{"routine": 2, "args": []}]}])
    server.script("PUT", "/api/v1/jobs/j1/worker", "cmd=30", [{"status": 200, "repeat": 5}])


@pytest.fixture
def server(monkeypatch):
    for name in ("HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy", "QRX_TLS_INSECURE"):
        monkeypatch.delenv(name, raising=False)
    s = Loopback()
    _script_session(s)
    yield s
    s.stop()


def _started(log):
    calls = [(r["method"], r["path"], r["query"]) for r in log]
    assert calls[0] == ("POST", "/api/v1/cluster/jobs", "")
    assert calls[1] == ("PUT", "/api/v1/jobs/j1/worker", "sync=true&cmd=66")
    assert calls[2][2].startswith("sync=true&cmd=67-") and calls[2][2].endswith("65")
    return log


def test_env_with_params_connects_and_ends_its_session(server, tmp_path, capfd):
    logfile = tmp_path / "env.log"
    env = Env(str(logfile), params={"ComputeServer": server.url, "ServerPassword": SECRET,
                                    "CSAppName": "py"})
    log = _started(server.log())
    assert log[0]["headers"]["x-quorix-cspassword"] == SECRET
    assert json.loads(log[0]["body"])["appName"] == "py"
    assert SECRET not in repr(env)
    env.setParam("Threads", 1)
    assert server.log()[-1]["query"] == "sync=true&cmd=16"
    env.dispose()
    text = logfile.read_text()
    assert "Compute Server job ID: j1" in text
    assert "Compute Server communication statistics:" in text
    assert SECRET not in text and SECRET not in capfd.readouterr().out


def test_deprecated_client_env_connects(server):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        env = Env.ClientEnv("", server.url, password=SECRET)
    _started(server.log())
    assert SECRET not in repr(env)
    env.dispose()


def test_deprecated_cloud_env_launches_then_connects(server, monkeypatch):
    cloud = Loopback()
    try:
        cloud.script("POST", "/api/v2/pools/p1/machines", "", [{"status": 200, "text": json.dumps(
            {"computeServers": [{"machineId": "m", "DNSName": server.url, "distributedWorkers": []}],
             "router": ""})}])
        monkeypatch.setenv("QRX_CLOUD_HOST", cloud.url)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            env = Env.CloudEnv("", "acc-9", CLOUD_SECRET, pool="p1")
        launch = cloud.log()
        assert [(r["method"], r["path"]) for r in launch] == [("POST", "/api/v2/pools/p1/machines")]
        assert launch[0]["headers"]["x-quorix-secret-key"] == CLOUD_SECRET
        log = _started(server.log())
        assert json.loads(log[0]["body"])["idleTimeout"] == 1800
        text = repr(env)
        assert CLOUD_SECRET not in text and "acc-9" not in text
        env.dispose()
    finally:
        cloud.stop()


def test_refused_job_raises_with_the_servers_message(monkeypatch):
    monkeypatch.delenv("HTTP_PROXY", raising=False)
    monkeypatch.delenv("http_proxy", raising=False)
    s = Loopback()
    try:
        s.script("POST", "/api/v1/cluster/jobs", "",
                 [{"status": 403, "text": json.dumps({"message": "not allowed"})}])
        with pytest.raises(QuorixError) as excinfo:
            Env(params={"ComputeServer": s.url, "ServerPassword": SECRET})
        assert excinfo.value.errno == QRX.ERROR_SECURITY
        assert excinfo.value.message == "not allowed"
        assert SECRET not in str(excinfo.value)
    finally:
        s.stop()
