"""One thread against four: every MIP file of a folder solved by bench_mip with
Threads 1 and with Threads 4, beside cbc (-threads 4) and glpsol (its defaults,
single-threaded), all in one run under the same time limit and relative gap. Prints a
row per model (status and time of each), then for each solver the models it solved
(optimal with the published optimum where one is known) and the shifted geometric
mean of its times (unsolved models count at the limit; shift SHIFT seconds, default
10), and the load average before and after, since the machine may be shared."""
import math
import os
import pathlib
import sys

import compare


def solved(status, obj, known):
    if status != "optimal" or obj is None:
        return False
    return known is None or abs(obj - known) <= 1e-6 * max(1.0, abs(known))


def shifted_geomean(times, shift):
    return math.exp(sum(math.log(t + shift) for t in times) / len(times)) - shift


def main():
    runner, data = sys.argv[1], pathlib.Path(sys.argv[2])
    limit = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    rel_gap = float(sys.argv[4]) if len(sys.argv) > 4 else 1e-6
    known = compare.optima(pathlib.Path(sys.argv[5]) if len(sys.argv) > 5 else data.parent / "optima.tsv")
    shift = float(os.environ.get("SHIFT", "10"))
    files = sorted(p for p in data.iterdir() if p.name.endswith((".mps", ".mps.gz")))
    if not files:
        print(f"no MPS files in {data}")
        return 1
    print("load average at start: " + " ".join(f"{v:.1f}" for v in os.getloadavg()))
    names = ["ours T1", "ours T4", "cbc T4", "glpsol"]
    print(f"{'model':<10}" + "".join(f" {n:>9} {'time':>7}" for n in names))
    times = {n: [] for n in names}
    counts = {n: 0 for n in names}
    for f in files:
        name = f.name.split(".")[0]
        opt = known.get(name)
        runs = []
        for threads in ("1", "4"):
            os.environ["THREADS"] = threads
            s, obj, _g, _nodes, t = compare.ours(runner, f, limit, rel_gap)
            runs.append((s, obj, t))
        s, obj, _g, _nodes, t = compare.cbc(f, limit, rel_gap, threads=4)
        runs.append((s, obj, t))
        s, obj, _g, _nodes, t = compare.glpsol(f, limit, rel_gap)
        runs.append((s, obj, t))
        row = f"{name:<10}"
        for n, (s, obj, t) in zip(names, runs):
            ok = solved(s, obj, opt)
            counts[n] += 1 if ok else 0
            tt = min(t, limit) if ok and t is not None else float(limit)
            times[n].append(tt)
            mark = s if ok or s != "optimal" else "wrong"
            row += f" {mark:>9} {tt:7.2f}"
        print(row, flush=True)
    print()
    print(f"{len(files)} models, limit {limit} s, shift {shift:g} s")
    for n in names:
        print(f"{n:<8} solved {counts[n]:>3}   shifted geometric mean {shifted_geomean(times[n], shift):7.2f} s")
    base = shifted_geomean(times["ours T1"], shift)
    for n in names[1:]:
        print(f"ratio {n} / ours T1: {shifted_geomean(times[n], shift) / base:.2f}")
    print("load average at end: " + " ".join(f"{v:.1f}" for v in os.getloadavg()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
