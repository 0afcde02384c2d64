"""Solves every MPS file of a folder with bench_lp twice, Presolve -1 and Presolve 0 (Method
1, one thread), and prints per model both statuses, objectives and times and the cost of
the presolve frame (time with presolve over time without), then the geometric mean and
the ratio of the total times over the models both runs solved to the same optimum."""
import math
import pathlib
import subprocess
import sys

from compare import best


def main():
    runner, data = sys.argv[1], pathlib.Path(sys.argv[2])
    timeout = int(sys.argv[3]) if len(sys.argv) > 3 else 600
    repeat = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    files = sorted(p for p in data.iterdir() if p.name.endswith((".mps", ".mps.gz", ".lp")))
    if not files:
        print(f"no MPS or LP files in {data}")
        return 1
    print(f"{'model':<10} {'status':<10} {'objective':>18} {'presolve':>9}   {'status':<10} {'objective':>18} "
          f"{'no presolve':>11} {'ratio':>6}")
    logs, tot, tot0 = [], 0.0, 0.0
    for f in files:
        name = f.name.split(".")[0]
        s, obj, t = best(lambda: ours_presolve(runner, f, -1, timeout), repeat)
        s0, obj0, t0 = best(lambda: ours_presolve(runner, f, 0, timeout), repeat)
        ratio = ""
        if s == s0 == "optimal" and abs(obj - obj0) <= 1e-6 * max(1.0, abs(obj0)) and t is not None and t0 is not None:
            a, b = max(t, 1e-3), max(t0, 1e-3)
            logs.append(math.log(a / b))
            tot += a
            tot0 += b
            ratio = f"{a / b:.2f}"
        fmt = lambda v: f"{v:.10g}" if v is not None else "-"
        tm = lambda v: f"{v:.3f}" if v is not None else "-"
        print(f"{name:<10} {s:<10} {fmt(obj):>18} {tm(t):>9}   {s0:<10} {fmt(obj0):>18} {tm(t0):>11} {ratio:>6}",
              flush=True)
    if logs:
        print(f"{len(logs)} models, time ratio (Presolve -1 / Presolve 0) geometric mean "
              f"{math.exp(sum(logs) / len(logs)):.2f}, total {tot:.2f} s / {tot0:.2f} s = {tot / tot0:.2f}")
    return 0


def bench_lp_run(runner, model, args, timeout):
    # One bench_lp run (arguments after the model: method, presolve, ...): status,
    # objective when optimal, seconds.
    try:
        out = subprocess.run([runner, str(model)] + [str(a) for a in args], capture_output=True, text=True,
                             timeout=timeout)
    except subprocess.TimeoutExpired:
        return "timeout", None, float(timeout)
    parts = out.stdout.split()
    if len(parts) < 3 or parts[0] == "error":
        return "error", None, None
    status = {"2": "optimal", "3": "infeasible", "4": "inf_or_unbd", "5": "unbounded"}.get(parts[0], "status" + parts[0])
    return status, float(parts[1]) if parts[0] == "2" else None, float(parts[2])


def ours_presolve(runner, model, presolve, timeout):
    # bench_lp takes the method second and the presolve setting third.
    return bench_lp_run(runner, model, [1, presolve], timeout)

if __name__ == "__main__":
    sys.exit(main())
