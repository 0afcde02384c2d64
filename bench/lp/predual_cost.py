"""Solves every MPS or LP file of a folder with bench_lp under PreDual 1 (the dual LP solved
in place of the model, its basis taken back) and PreDual -1, for each Method given (one
thread), and prints per model both statuses, objectives and times and their ratio, then
per Method the geometric mean and the ratio of the total times over the models both runs
solved to the same optimum."""
import math
import pathlib
import sys

from compare import best
from presolve_cost import bench_lp_run


def run(runner, model, method, predual, timeout):
    # bench_lp takes the method second, presolve third and PreDual fourth.
    return bench_lp_run(runner, model, [method, -1, predual], timeout)

def main():
    runner, data = sys.argv[1], pathlib.Path(sys.argv[2])
    timeout = int(sys.argv[3]) if len(sys.argv) > 3 else 600
    repeat = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    methods = [int(m) for m in (sys.argv[5] if len(sys.argv) > 5 else "1,0").split(",")]
    files = sorted(p for p in data.iterdir() if p.name.endswith((".mps", ".mps.gz", ".lp")))
    if not files:
        print(f"no MPS or LP files in {data}")
        return 1
    fmt = lambda v: f"{v:.10g}" if v is not None else "-"
    tm = lambda v: f"{v:.3f}" if v is not None else "-"
    for method in methods:
        print(f"Method {method}")
        print(f"{'model':<10} {'status':<10} {'objective':>18} {'PreDual 1':>9}   {'status':<10} {'objective':>18} "
              f"{'PreDual -1':>10} {'ratio':>6}")
        logs, tot, tot0 = [], 0.0, 0.0
        for f in files:
            name = f.name.split(".")[0]
            s, obj, t = best(lambda: run(runner, f, method, 1, timeout), repeat)
            s0, obj0, t0 = best(lambda: run(runner, f, method, -1, timeout), repeat)
            ratio = ""
            if s == s0 == "optimal" and abs(obj - obj0) <= 1e-6 * max(1.0, abs(obj0)) and t is not None and t0 is not None:
                a, b = max(t, 1e-3), max(t0, 1e-3)
                logs.append(math.log(a / b))
                tot += a
                tot0 += b
                ratio = f"{a / b:.2f}"
            print(f"{name:<10} {s:<10} {fmt(obj):>18} {tm(t):>9}   {s0:<10} {fmt(obj0):>18} {tm(t0):>10} {ratio:>6}",
                  flush=True)
        if logs:
            print(f"{len(logs)} models, time ratio (PreDual 1 / PreDual -1) geometric mean "
                  f"{math.exp(sum(logs) / len(logs)):.2f}, total {tot:.2f} s / {tot0:.2f} s = {tot / tot0:.2f}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
