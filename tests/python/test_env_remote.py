"""The deprecated remote constructors Env.ClientEnv and Env.CloudEnv, tested without a
network: the warning, the parameters they set with OutputFlag held at 0, the start's
failure, and that no credential is shown."""
import math
import warnings

import pytest

import quorixpy
from quorixpy import Env, QRX, QuorixError

SECRET = "s3cr3t-Pa55"
# A loopback port that nothing listens on.
CLOSED = "http://127.0.0.1:1"


class SubEnv(Env):
    pass


@pytest.fixture
def unstarted(monkeypatch):
    """Env.start does nothing: the constructors run to their end on a local Env."""
    monkeypatch.setattr(Env, "start", lambda self: self)


def _text(path):
    return path.read_text() if path.exists() else ""


def _value(env, name):
    return env._getParamInfo(name)[2]


def test_client_env_sets_the_remote_parameters(unstarted, tmp_path, capsys):
    with pytest.warns(DeprecationWarning) as record:
        env = SubEnv.ClientEnv(str(tmp_path / "c.log"), "server:61000", password=SECRET,
                               priority=5)
    assert [str(w.message) for w in record] == [
        "ClientEnv is deprecated, use Env(params={...}) instead"]
    # Attributed to the caller's line, not to the module.
    assert record[0].filename == __file__
    assert type(env) is Env and env._user and not env._default
    assert [_value(env, name) for name in ("ComputeServer", "CSRouter", "ServerPassword",
                                           "CSGroup", "CSTLSInsecure", "CSPriority",
                                           "CSQueueTimeout", "OutputFlag")] == [
        "server:61000", "", SECRET, "", 0, 5, math.inf, 1]
    assert SECRET not in repr(env)
    assert SECRET not in _text(tmp_path / "c.log")
    assert "server:61000" not in capsys.readouterr().out
    env.dispose()


def test_cloud_env_sets_the_cloud_parameters(unstarted):
    with pytest.warns(DeprecationWarning) as record:
        env = Env.CloudEnv(b"", "access-ID", SECRET, pool="pool7", priority=3)
    assert [str(w.message) for w in record] == [
        "CloudEnv is deprecated, use Env(params={...}) instead"]
    assert record[0].filename == __file__
    assert [_value(env, name) for name in ("CloudAccessID", "CloudSecretKey", "CloudPool",
                                           "OutputFlag")] == [
        "access-ID", SECRET, "pool7", 1]
    text = repr(env)
    assert SECRET not in text and "access-ID" not in text
    env.dispose()


@pytest.mark.parametrize("make", [
    lambda log: Env.ClientEnv(log, CLOSED, password=SECRET),
    lambda log: Env.CloudEnv(log, "id", SECRET),
], ids=["client", "cloud"])
def test_failed_start_raises_the_library_code(tmp_path, capsys, monkeypatch, make):
    # A closed port answers the client; without a cloud host the launcher stops at once.
    monkeypatch.delenv("QRX_CLOUD_HOST", raising=False)
    log = str(tmp_path / "remote.log")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        with pytest.raises(QuorixError) as excinfo:
            make(log)
    assert excinfo.value.errno in (QRX.ERROR_NETWORK, QRX.ERROR_CLOUD)
    assert excinfo.value.message
    assert SECRET not in capsys.readouterr().out
    assert SECRET not in _text(tmp_path / "remote.log")


def test_argument_errors(unstarted):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        with pytest.raises(AttributeError):
            Env.ClientEnv(None, "server")
        with pytest.raises(TypeError):
            Env.ClientEnv("")
        with pytest.raises(TypeError):
            Env.CloudEnv("", "id", "key", port=1)
        with pytest.raises(QuorixError) as excinfo:
            Env.ClientEnv("", "server", priority=101)
        assert excinfo.value.errno == QRX.ERROR_VALUE_OUT_OF_RANGE
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning):
            Env.CloudEnv("", "id", "key")
