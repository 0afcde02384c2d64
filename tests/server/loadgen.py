"""Many small jobs against a compute server from several client threads, through the C
interface (ctypes drops the interpreter lock around each call, so the threads overlap).

Each job starts an environment on the server, reads a model, makes one routine call
(a name look-up), optimizes, checks the objective against the known optimum and ends.
The tests use it for correctness under load; bench/server/run for its timings."""
import ctypes
import pathlib
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]

# (file, optimum): an LP and a MIP, alternated. Optima from tests/data/optima.tsv.
MODELS = [
    (ROOT / "tests" / "data" / "netlib" / "afiro.mps.gz", -464.75314286),
    (ROOT / "tests" / "data" / "miplib" / "p0033.mps.gz", 3089.0),
]


class Lib:
    def __init__(self, path):
        lib = ctypes.CDLL(str(path))
        vp = ctypes.c_void_p
        lib.QRXemptyenv.argtypes = [ctypes.POINTER(vp)]
        lib.QRXsetstrparam.argtypes = [vp, ctypes.c_char_p, ctypes.c_char_p]
        lib.QRXsetintparam.argtypes = [vp, ctypes.c_char_p, ctypes.c_int]
        lib.QRXstartenv.argtypes = [vp]
        lib.QRXreadmodel.argtypes = [vp, ctypes.c_char_p, ctypes.POINTER(vp)]
        lib.QRXoptimize.argtypes = [vp]
        lib.QRXgetintattr.argtypes = [vp, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)]
        lib.QRXgetdblattr.argtypes = [vp, ctypes.c_char_p, ctypes.POINTER(ctypes.c_double)]
        lib.QRXgetvarbyname.argtypes = [vp, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)]
        lib.QRXgeterrormsg.argtypes = [vp]
        lib.QRXgeterrormsg.restype = ctypes.c_char_p
        lib.QRXfreemodel.argtypes = [vp]
        lib.QRXfreeenv.argtypes = [vp]
        lib.QRXfreeenv.restype = None
        self.lib = lib


def one_job(lib, url, password, model_path, optimum):
    """Runs one job; a dict of its timings (seconds) and whether its answer was right."""
    c = ctypes
    out = {"model": model_path.name, "ok": False, "error": None}
    env = c.c_void_p()
    model = c.c_void_p()
    try:
        t0 = time.perf_counter()
        if lib.QRXemptyenv(c.byref(env)) != 0:
            out["error"] = "emptyenv"
            return out
        lib.QRXsetstrparam(env, b"ComputeServer", url.encode())
        lib.QRXsetstrparam(env, b"ServerPassword", password.encode())
        lib.QRXsetintparam(env, b"OutputFlag", 0)
        lib.QRXsetintparam(env, b"Threads", 1)
        rc = lib.QRXstartenv(env)
        out["start"] = time.perf_counter() - t0
        if rc != 0:
            out["error"] = "start %d %s" % (rc, lib.QRXgeterrormsg(env))
            return out
        if (rc := lib.QRXreadmodel(env, str(model_path).encode(), c.byref(model))) != 0:
            out["error"] = "read %d %s" % (rc, lib.QRXgeterrormsg(env))
            return out
        index = c.c_int()
        t1 = time.perf_counter()
        rc = lib.QRXgetvarbyname(model, b"no such variable", c.byref(index))
        out["call"] = time.perf_counter() - t1
        if rc != 0:
            out["error"] = "call %d %s" % (rc, lib.QRXgeterrormsg(env))
            return out
        t2 = time.perf_counter()
        rc = lib.QRXoptimize(model)
        out["solve"] = time.perf_counter() - t2
        status, obj = c.c_int(), c.c_double()
        if rc != 0 or lib.QRXgetintattr(model, b"Status", c.byref(status)) != 0 or status.value != 2 \
                or lib.QRXgetdblattr(model, b"ObjVal", c.byref(obj)) != 0:
            out["error"] = "optimize %d status %d %s" % (rc, status.value, lib.QRXgeterrormsg(env))
            return out
        out["objval"] = obj.value
        out["ok"] = abs(obj.value - optimum) <= 1e-6 * max(1.0, abs(optimum))
        return out
    finally:
        if model:
            lib.QRXfreemodel(model)
        if env:
            lib.QRXfreeenv(env)


def run(libpath, url, password, jobs=200, threads=8):
    """Runs the jobs from the threads; (results in job order, wall seconds)."""
    lib = Lib(libpath).lib
    results = [None] * jobs
    next_job = [0]
    lock = threading.Lock()

    def worker():
        while True:
            with lock:
                k = next_job[0]
                next_job[0] += 1
            if k >= jobs:
                return
            path, optimum = MODELS[k % len(MODELS)]
            try:
                results[k] = one_job(lib, url, password, path, optimum)
            except Exception as e:  # a fault of the harness itself still counts as a failed job
                results[k] = {"model": path.name, "ok": False, "error": repr(e)}

    start = time.perf_counter()
    pool = [threading.Thread(target=worker) for _ in range(threads)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    return results, time.perf_counter() - start


def percentile(values, q):
    """The q-th percentile (0-100) by nearest rank."""
    v = sorted(values)
    if not v:
        return float("nan")
    k = max(0, min(len(v) - 1, int(round(q / 100.0 * len(v) + 0.5)) - 1))
    return v[k]
