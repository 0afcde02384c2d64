"""Solves on held sessions of a compute server of this machine: SESSIONS client threads,
each with one session, reset and optimize afiro for SECONDS seconds; prints solves per
second, the 50th and 99th percentiles of one reset+optimize round trip, the server's
memory (RSS of manager, nodes and job processes) before and after, and the round trip of
a tiny LP (one session alone, reset+optimize, median of 50). Nothing is timed against a
limit."""
import ctypes
import os
import pathlib
import sys
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "server"))

from conftest import BUILD, CLIENT_PASSWORD, Cluster  # noqa: E402
import loadgen  # noqa: E402

AFIRO = ROOT / "tests" / "data" / "netlib" / "afiro.mps.gz"
AFIRO_OPT = -464.75314286  # tests/data/optima.tsv


def rss_kb(pids):
    total = 0
    for pid in pids:
        try:
            for line in pathlib.Path("/proc/%d/status" % pid).read_text().splitlines():
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def server_pids(c):
    return [p.pid for n, p in c.procs.items() if n != "redis"] + c.job_pids()


def session(lib, url, seconds, times, errors, tiny=False):
    c = ctypes
    env, model = c.c_void_p(), c.c_void_p()
    lib.QRXemptyenv(c.byref(env))
    lib.QRXsetstrparam(env, b"ComputeServer", url.encode())
    lib.QRXsetstrparam(env, b"ServerPassword", CLIENT_PASSWORD.encode())
    lib.QRXsetintparam(env, b"OutputFlag", 0)
    lib.QRXsetintparam(env, b"Threads", 1)
    try:
        if lib.QRXstartenv(env) != 0:
            errors.append(lib.QRXgeterrormsg(env))
            return
        if tiny:
            # max x + y, x + 2y <= 4, 3x + y <= 6: optimum 2.8 at (1.6, 1.2) by hand.
            lib.QRXnewmodel(env, c.byref(model), b"tiny", 2, None, None, None, None, None)
            lib.QRXsetintattr(model, b"ModelSense", -1)
            for k in range(2):
                lib.QRXsetdblattrelement(model, b"Obj", k, 1.0)
            for coef, rhs in (((1.0, 2.0), 4.0), ((3.0, 1.0), 6.0)):
                ind = (c.c_int * 2)(0, 1)
                val = (c.c_double * 2)(*coef)
                lib.QRXaddconstr(model, 2, ind, val, b"<", rhs, None)
            want = 2.8
        else:
            lib.QRXreadmodel(env, str(AFIRO).encode(), c.byref(model))
            want = AFIRO_OPT
        end = time.perf_counter() + seconds
        count = 0
        while time.perf_counter() < end if seconds > 0 else count < 50:
            t = time.perf_counter()
            lib.QRXreset(model, 0)
            rc = lib.QRXoptimize(model)
            obj = c.c_double()
            lib.QRXgetdblattr(model, b"ObjVal", c.byref(obj))
            times.append(time.perf_counter() - t)
            count += 1
            if rc != 0 or abs(obj.value - want) > 1e-6 * max(1, abs(want)):
                errors.append("rc %d obj %r" % (rc, obj.value))
                return
    finally:
        if model:
            lib.QRXfreemodel(model)
        lib.QRXfreeenv(env)


def main():
    sessions = int(os.environ.get("SESSIONS", 16))
    seconds = float(os.environ.get("SECONDS", 20))
    nodes = int(os.environ.get("NODES", 4))
    slots = int(os.environ.get("SLOTS", 4))
    lib = loadgen.Lib(BUILD / "python" / ".libs" / "libquorix95.so").lib
    vp = ctypes.c_void_p
    lib.QRXreset.argtypes = [vp, ctypes.c_int]
    lib.QRXnewmodel.argtypes = [vp, ctypes.POINTER(vp), ctypes.c_char_p, ctypes.c_int, vp, vp, vp, vp, vp]
    lib.QRXsetintattr.argtypes = [vp, ctypes.c_char_p, ctypes.c_int]
    lib.QRXsetdblattrelement.argtypes = [vp, ctypes.c_char_p, ctypes.c_int, ctypes.c_double]
    lib.QRXaddconstr.argtypes = [vp, ctypes.c_int, vp, vp, ctypes.c_char, ctypes.c_double, ctypes.c_char_p]
    c = Cluster(nodes=nodes, slots=slots)
    try:
        tiny, errors = [], []
        session(lib, c.url, 0, tiny, errors, tiny=True)
        mem0 = rss_kb(server_pids(c))
        times = []
        pool = [threading.Thread(target=session, args=(lib, c.url, seconds, times, errors)) for _ in range(sessions)]
        start = time.perf_counter()
        for t in pool:
            t.start()
        time.sleep(seconds * 0.8)
        mem1 = rss_kb(server_pids(c))
        for t in pool:
            t.join()
        wall = time.perf_counter() - start
    finally:
        c.stop()
    print("tiny LP round trip (reset+optimize, one session): median %.2f ms over %d" %
          (1000 * loadgen.percentile(tiny, 50), len(tiny)))
    print("%d sessions on %d nodes x %d slots, %.0f s: %d solves, %.1f solves/s, %d errors" %
          (sessions, nodes, slots, seconds, len(times), len(times) / wall, len(errors)))
    print("round trip ms: p50 %.1f  p99 %.1f" % (1000 * loadgen.percentile(times, 50),
                                                   1000 * loadgen.percentile(times, 99)))
    print("server RSS: %.0f MB idle, %.0f MB under load" % (mem0 / 1024, mem1 / 1024))
    for e in errors[:3]:
        print("  error:", e)
    return 0 if not errors else 1


if __name__ == "__main__":
    sys.exit(main())
