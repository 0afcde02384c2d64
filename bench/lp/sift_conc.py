"""Two cost comparisons with bench_lp, printed per model with the ratio and summed up.

sifting: writes wide covering LPs (rows sum a_ij x_j >= 1 with seeded 0/1 coefficients,
costs in [1, 2]; m rows and 500 m columns for each m of ROWS) to a folder and solves each
with Sifting 1 and with Sifting 0 (Method 1, Presolve 0, one thread); processor times.

concurrent: solves every MPS or LP file of a folder with the concurrent simplex
(QUOR_PAR_SPXCONCURRENT 1 on two threads) and with the dual simplex alone (Method 1,
one thread); wall times, since the concurrent simplex spends two processors.
method5: the same folder with the deterministic concurrent LP optimizer on two threads
(Method 5: primal and dual simplex side by side) beside the dual simplex alone (Method 1,
one thread); wall times.

Usage: sift_conc.py sifting <bench_lp> <folder to write> <timeout> <repeat> [rows,...]
       sift_conc.py concurrent <bench_lp> <model folder> <timeout> <repeat>
       sift_conc.py method5 <bench_lp> <model folder> <timeout> <repeat>"""
import math
import pathlib
import random
import subprocess
import sys


def bench(runner, model, args, timeout, wall):
    # status, objective when optimal, seconds (processor, or wall with wall set), iterations
    try:
        out = subprocess.run([runner, str(model)] + [str(a) for a in args], capture_output=True, text=True,
                             timeout=timeout)
    except subprocess.TimeoutExpired:
        return "timeout", None, float(timeout), None
    p = out.stdout.split()
    if len(p) < 5 or p[0] == "error":
        return "error", None, None, None
    status = {"2": "optimal", "3": "infeasible", "4": "inf_or_unbd", "5": "unbounded"}.get(p[0], "status" + p[0])
    return status, float(p[1]) if p[0] == "2" else None, float(p[4] if wall else p[2]), p[3]


def best(run, repeat):
    first = run()
    t = first[2]
    for _ in range(repeat - 1):
        if t is None:
            break
        t2 = run()[2]
        if t2 is not None:
            t = min(t, t2)
    return first[0], first[1], t, first[3]


def write_covering(path, m, n, seed):
    rnd = random.Random(seed)
    rows = [[] for _ in range(m)]
    costs = [rnd.uniform(1, 2) for _ in range(n)]
    for j in range(n):
        for i in range(m):
            if rnd.random() < 0.5 or j % m == i:
                rows[i].append(j)
    with open(path, "w") as f:
        f.write("Minimize\n obj: " + " + ".join(f"{c:.6f} x{j}" for j, c in enumerate(costs)) + "\n")
        f.write("Subject To\n")
        for i in range(m):
            f.write(f" c{i}: " + " + ".join(f"x{j}" for j in rows[i]) + " >= 1\n")
        f.write("End\n")


def compare(pairs, runner, timeout, repeat, label_a, args_a, label_b, args_b, wall):
    fmt = lambda v: f"{v:.10g}" if v is not None else "-"
    tm = lambda v: f"{v:.3f}" if v is not None else "-"
    print(f"{'model':<14} {'status':<10} {'objective':>18} {label_a:>12} {'iters':>8}   {'status':<10} "
          f"{'objective':>18} {label_b:>12} {'iters':>8} {'ratio':>6}")
    logs, tot_a, tot_b = [], 0.0, 0.0
    for name, f in pairs:
        s, obj, t, it = best(lambda: bench(runner, f, args_a, timeout, wall), repeat)
        s0, obj0, t0, it0 = best(lambda: bench(runner, f, args_b, timeout, wall), repeat)
        ratio = ""
        if s == s0 == "optimal" and abs(obj - obj0) <= 1e-6 * max(1.0, abs(obj0)) and t is not None and t0 is not None:
            a, b = max(t, 1e-3), max(t0, 1e-3)
            logs.append(math.log(a / b))
            tot_a += a
            tot_b += b
            ratio = f"{a / b:.2f}"
        print(f"{name:<14} {s:<10} {fmt(obj):>18} {tm(t):>12} {it or '-':>8}   {s0:<10} {fmt(obj0):>18} "
              f"{tm(t0):>12} {it0 or '-':>8} {ratio:>6}", flush=True)
    if logs:
        print(f"{len(logs)} models, time ratio ({label_a} / {label_b}) geometric mean "
              f"{math.exp(sum(logs) / len(logs)):.2f}, total {tot_a:.2f} s / {tot_b:.2f} s = {tot_a / tot_b:.2f}")


def main():
    mode, runner, folder = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
    timeout = int(sys.argv[4]) if len(sys.argv) > 4 else 600
    repeat = int(sys.argv[5]) if len(sys.argv) > 5 else 3
    # bench_lp arguments after the model: method, presolve, predual, sifting, threads, concurrent
    if mode == "sifting":
        sizes = [int(r) for r in (sys.argv[6] if len(sys.argv) > 6 else "20,50,100").split(",")]
        folder.mkdir(parents=True, exist_ok=True)
        pairs = []
        for m in sizes:
            path = folder / f"cover{m}x{500 * m}.lp"
            if not path.exists():
                write_covering(path, m, 500 * m, seed=m)
            pairs.append((path.stem, path))
        compare(pairs, runner, timeout, repeat, "Sifting 1", [1, 0, -1, 1, 1, 0], "Sifting 0", [1, 0, -1, 0, 1, 0],
                False)
    elif mode in ("concurrent", "method5"):
        files = sorted(p for p in folder.iterdir() if p.name.endswith((".mps", ".mps.gz", ".lp")))
        if not files:
            print(f"no MPS or LP files in {folder}")
            return 1
        pairs = [(f.name.split(".")[0], f) for f in files]
        if mode == "concurrent":
            compare(pairs, runner, timeout, repeat, "concurrent", [1, -1, -1, -1, 2, 1], "dual",
                    [1, -1, -1, -1, 1, 0], True)
        else:
            compare(pairs, runner, timeout, repeat, "Method 5", [5, -1, -1, -1, 2, 0], "Method 1",
                    [1, -1, -1, -1, 1, 0], True)
    else:
        print(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
