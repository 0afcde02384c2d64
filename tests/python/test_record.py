"""Recording from Python and replay of the recording in a fresh process. The files are
read here by their byte layout (big-endian u32 header fields and call records), not
through the library."""
import ctypes
import os
import pathlib
import stat
import struct
import subprocess
import sys

import pytest

import quorixpy
from quorixpy import QRX

MODULE_DIR = pathlib.Path(quorixpy.__file__).resolve().parent
LIB = MODULE_DIR / ".libs" / "libquorix95.so"
SECRET = "S3cr3t-7781"

# Element sizes of the argument types in a recording; 0 for raw bytes.
WIDTH = {1: 4, 7: 4, 2: 8, 4: 8, 5: 8, 8: 8, 10: 8, 11: 8, 12: 8}
FORMAT = {1: ">i", 7: ">i", 2: ">d", 8: ">d", 4: ">q", 5: ">q", 10: ">q", 11: ">q", 12: ">Q"}


def parse(data):
    """(header, records); each record (routine, [(type, count, values)])."""
    at = 0

    def u32():
        nonlocal at
        (v,) = struct.unpack_from(">I", data, at)
        at += 4
        return v

    def text():
        nonlocal at
        n = u32()
        s = data[at:at + n]
        at += n
        assert s.endswith(b"\0")
        return s[:-1].decode()

    header = [text(), text()] + [u32() for _ in range(5)]
    records = []
    while at < len(data):
        routine, nargs = u32(), u32()
        args = []
        for _ in range(nargs):
            t, n = u32(), u32()
            w = WIDTH.get(t, 0)
            if w:
                vals = [struct.unpack_from(FORMAT[t], data, at + w * k)[0] for k in range(n)]
                at += w * n
            else:
                vals = data[at:at + n]
                at += n
            args.append((t, n, vals))
        records.append((routine, args))
    return header, records


def string(arg):
    return arg[2].rstrip(b"\0").decode()


def build_lp(env, target):
    """max 2x + 3y, x + y <= 4, x + 3y <= 6: optimum 9 at (3, 1)."""
    m = quorixpy.Model("rec", env=env)
    x = m.addVar(name="x")
    y = m.addVar(name="y")
    m.addConstr(x + y <= 4, "c0")
    m.addConstr(x + 3 * y <= 6, "c1")
    m.setObjective(2 * x + 3 * y, QRX.MAXIMIZE)
    m.optimize()
    assert m.Status == 2 and m.ObjVal == pytest.approx(9.0)
    m.write(target)
    m.dispose()


def record_session(workdir):
    (workdir / "out").mkdir(exist_ok=True)
    cwd = os.getcwd()
    os.chdir(workdir)
    try:
        env = quorixpy.Env(empty=True)
        env.setParam("Record", 1)
        env.setParam("LogFile", "run.log")
        env.setParam("ServerPassword", SECRET)
        env.start()
        build_lp(env, "out/model.lp")
        env.dispose()
    finally:
        os.chdir(cwd)


def replay(path, cwd):
    """QRXreplay in a fresh process through the library itself: (result, stdout)."""
    code = ("import ctypes, sys\n"
            f"lib = ctypes.CDLL({str(LIB)!r})\n"
            "lib.QRXreplay.argtypes = [ctypes.c_char_p]\n"
            "rc = lib.QRXreplay(sys.argv[1].encode())\n"
            "sys.stdout.flush()\n"
            "print('RESULT', rc)\n")
    done = subprocess.run([sys.executable, "-c", code, str(path)], cwd=cwd, capture_output=True, text=True,
                          timeout=300)
    lines = done.stdout.splitlines()
    assert lines and lines[-1].startswith("RESULT"), done.stdout + done.stderr
    return int(lines[-1].split()[1]), done.stdout


@pytest.fixture
def recorded(tmp_path):
    record_session(tmp_path)
    return tmp_path


def test_python_recording_holds_the_session_and_no_secret(recorded):
    path = recorded / "recording000.qrxr"
    assert stat.S_IMODE(path.stat().st_mode) == 0o600
    data = path.read_bytes()
    assert SECRET.encode() not in data
    header, records = parse(data)
    lib = ctypes.CDLL(str(LIB))
    lib.QRXplatform.restype = lib.QRXplatformext.restype = ctypes.c_char_p
    assert header[0]
    assert header[1] == (lib.QRXplatform() + lib.QRXplatformext()).decode()
    assert header[2:] == [9, 5, 1, 0, 9377]
    routines = [r for r, _ in records]
    assert routines[:2] == [1, 58]
    params = {string(a[1]): string(a[2]) for r, a in records if r == 16}
    assert params["Record"] == "1"
    assert params["LogFile"] == "replay.log"
    assert params["ServerPassword"] == "dummy"
    assert routines.index(3) < routines.index(40)
    opt = routines.index(9)
    begin = max(k for k in range(opt) if routines[k] == 7)
    end = routines.index(8, begin)
    assert end < opt
    block = {r: a for r, a in records[begin:end]}
    assert block[101][0][2] == [2] and block[102][0][2] == [2]
    assert routines[opt + 1:opt + 3] == [2000, 2001]
    results = records[opt + 2][1]
    assert results[1][2] == [2] and results[2][2] == [9.0]
    writes = [a for r, a in records if r == 10]
    assert [string(a[1]) for a in writes] == ["result.lp"]
    assert routines[-3:] == [5, 2, 41]
    log = (recorded / "run.log").read_text()
    for line in ["*** Start recording in file recording000.qrxr",
                 'Recording stores parameter LogFile "replay.log"',
                 'Recording stores filename "result.lp" instead of "out/model.lp"',
                 "Change of opaque parameter ServerPassword not recorded",
                 "*** Recording complete - close file recording000.qrxr"]:
        assert line in log
    assert SECRET not in log


def test_a_second_recording_takes_the_next_name_and_leaves_the_first(recorded):
    first = (recorded / "recording000.qrxr").read_bytes()
    record_session(recorded)
    assert (recorded / "recording001.qrxr").exists()
    assert (recorded / "recording000.qrxr").read_bytes() == first


def test_replay_in_another_directory_repeats_the_session(recorded, tmp_path_factory):
    elsewhere = tmp_path_factory.mktemp("replay")
    rc, out = replay(recorded / "recording000.qrxr", elsewhere)
    assert rc == 0, out
    for line in ["*Replay* Add 2 new variables", "*Replay* Add 2 new constraints", "*Replay* Optimize",
                 "*Replay* Write to file 'result.lp'", "*Replay* Replay complete"]:
        assert line in out
    assert "mismatch" not in out
    assert SECRET not in out
    env = quorixpy.Env(empty=True)
    env.setParam("OutputFlag", 0)
    env.start()
    original = quorixpy.read(str(recorded / "out" / "model.lp"), env=env)
    again = quorixpy.read(str(elsewhere / "result.lp"), env=env)
    for m in (original, again):
        m.optimize()
    assert again.NumVars == original.NumVars and again.NumConstrs == original.NumConstrs
    assert again.ObjVal == pytest.approx(original.ObjVal)
    assert [v.VarName for v in again.getVars()] == [v.VarName for v in original.getVars()]
    original.dispose()
    again.dispose()
    env.dispose()
