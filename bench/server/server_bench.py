"""Load on a compute server of this machine: Redis, a manager and NODES nodes of SLOTS
slots each on loopback (the test fixture's cluster), JOBS small jobs (afiro and p0033
alternated) from THREADS client threads. Prints the throughput and the 50th, 90th and
99th percentiles of the job start (environment start: credentials, queue, job process,
set-up), of one routine-call round trip (a name look-up) and of the solve."""
import os
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "server"))

from conftest import BUILD, CLIENT_PASSWORD, Cluster  # noqa: E402
import loadgen  # noqa: E402


def main():
    jobs = int(os.environ.get("JOBS", 200))
    threads = int(os.environ.get("THREADS", 8))
    nodes = int(os.environ.get("NODES", 4))
    slots = int(os.environ.get("SLOTS", 2))
    libpath = BUILD / "python" / ".libs" / "libquorix95.so"
    c = Cluster(nodes=nodes, slots=slots)
    try:
        results, wall = loadgen.run(libpath, c.url, CLIENT_PASSWORD, jobs=jobs, threads=threads)
    finally:
        c.stop()
    good = [r for r in results if r and r["ok"]]
    print("%d jobs, %d threads, %d nodes x %d slots: %d right, %d failed" %
          (jobs, threads, nodes, slots, len(good), jobs - len(good)))
    for r in results:
        if not (r and r["ok"]):
            print("  failed:", r)
            break
    print("wall %.2f s, %.2f jobs per second" % (wall, len(good) / wall if wall > 0 else 0.0))
    print("%-22s %9s %9s %9s" % ("ms", "p50", "p90", "p99"))
    for key, label in (("start", "job start"), ("call", "routine-call round trip"), ("solve", "solve")):
        values = [1000.0 * r[key] for r in good]
        print("%-22s %9.1f %9.1f %9.1f" % (label[:22], loadgen.percentile(values, 50), loadgen.percentile(values, 90),
                                           loadgen.percentile(values, 99)))
    return 0 if len(good) == jobs else 1


if __name__ == "__main__":
    sys.exit(main())
