"""Solves every MPS file of a folder with bench_lp and with clp, side by side for each
method asked (Method 1 against clp's dual, Method 0 against its primal, Method 2 against its
barrier; one thread), and
prints per model the status, objective, relative error against the published optimum,
iterations and time of both and the time ratio (ours / clp), then per side the geometric
mean of the ratios and the ratio of the total times over the models both decided the same way,
the models above 1.5 times clp's time and our largest relative error.
Times are processor times of the solve alone: ours around QRXoptimize, clp's the time
of its "Optimal objective ... time T" line (its presolve included), with 1 ms as the
smallest time counted. Iteration counts are those each solver reports (ours without
the bound flips of the long step, clp's as it prints them). With NOPRESOLVE=1 in the
environment both solve without presolve (ours Presolve 0, clp -presolve off): the
simplex methods alone on the same models.
Because clp prints its time in steps of 10 ms, the small models are also compared by the
processor time of the whole process of each solver (reading and start-up included, taken
from the operating system's child accounting): the "proc" columns and ratio. A model above
1.5 times a clp time under its 10 ms step is listed apart, with its whole-process ratio."""
import math
import os
import resource
import pathlib
import re
import subprocess
import sys


def optima(path):
    known = {}
    if path.exists():
        for line in path.read_text().splitlines()[1:]:
            f = line.split("\t")
            if len(f) >= 6:
                known[f[1]] = float(f[5])
    return known


NOPRESOLVE = os.environ.get("NOPRESOLVE", "0") == "1"
# clp prints its time in steps of 10 ms: a smaller printed time only says "under 10 ms".
CLP_STEP = 0.010


def run_counted(args, timeout):
    """subprocess.run with the processor time (user + system) the child used."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return out, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def ours(runner, model, method, timeout):
    args = [runner, str(model), str(method)] + (["0"] if NOPRESOLVE else [])
    try:
        out, proc = run_counted(args, timeout)
    except subprocess.TimeoutExpired:
        return "timeout", None, float(timeout), None, None
    parts = out.stdout.split()
    if len(parts) < 3 or parts[0] == "error":
        return "error", None, None, None, None
    status = {"2": "optimal", "3": "infeasible", "4": "inf_or_unbd", "5": "unbounded"}.get(parts[0], "status" + parts[0])
    iters = int(float(parts[3])) if len(parts) > 3 else None
    return status, float(parts[1]) if parts[0] == "2" else None, float(parts[2]), iters, proc


def clp(model, timeout, method=1):
    # clp runs the same method as ours: its primal for Method 0, its barrier for Method 2,
    # else its dual.
    algorithm = {0: "-primalsimplex", 2: "-barrier"}.get(method, "-dualsimplex")
    try:
        out, proc = run_counted(["clp", str(model)] + (["-presolve", "off"] if NOPRESOLVE else []) + [algorithm],
                                timeout)
    except subprocess.TimeoutExpired:
        return "timeout", None, float(timeout), None, None
    m = re.search(r"(Optimal|PrimalInfeasible|DualInfeasible|Infeasible|Unbounded)\s+objective\s+(\S+)\s+-\s+(\d+)"
                  r"\s+iterations\s+time\s+(\S+)", out.stdout)
    if m:
        # clp's "dual infeasible" is an unbounded primal
        status = {"Optimal": "optimal", "DualInfeasible": "unbounded", "Unbounded": "unbounded"}.get(m.group(1),
                                                                                                     "infeasible")
        return (status, float(m.group(2)) if status == "optimal" else None, float(m.group(4).rstrip(",")),
                int(m.group(3)), proc)
    if "nbounded" in out.stdout or "ual infeasible" in out.stdout:
        return "unbounded", None, None, None, None
    if "nfeasible" in out.stdout:
        return "infeasible", None, None, None, None
    return "error", None, None, None, None


def best(run, repeat):
    """The first run's status, objective and iterations with the smallest solve time and
    the smallest process time of all runs."""
    first = run()
    status, obj, t, iters, proc = first
    for _ in range(repeat - 1):
        if t is None:
            break
        again = run()
        if again[2] is not None:
            t = min(t, again[2])
        if again[4] is not None and proc is not None:
            proc = min(proc, again[4])
    return status, obj, t, iters, proc


def rel_err(obj, known):
    return abs(obj - known) / max(1.0, abs(known))


def main():
    runner, data = sys.argv[1], pathlib.Path(sys.argv[2])
    methods = [int(m) for m in sys.argv[3].split(",")] if len(sys.argv) > 3 else [1, 0]
    timeout = int(sys.argv[4]) if len(sys.argv) > 4 else 600
    repeat = int(sys.argv[5]) if len(sys.argv) > 5 else 5
    # A sixth argument names the optima file (default: optima.tsv beside the folder).
    known = optima(pathlib.Path(sys.argv[6]) if len(sys.argv) > 6 else data.parent / "optima.tsv")
    files = sorted(p for p in data.iterdir() if p.name.endswith((".mps", ".mps.gz", ".lp")))
    if not files:
        print(f"no MPS or LP files in {data}")
        return 1
    side = {1: "dual", 0: "primal", 2: "barrier"}
    # Times of a loaded machine are not comparable with those of an idle one.
    print("load average at start: " + " ".join(f"{v:.1f}" for v in os.getloadavg()))
    print(f"{'model':<10} {'side':<6} {'status':<10} {'objective':>18} {'rel.err':>8} {'iters':>7} {'time':>8}   "
          f"{'clp status':<10} {'clp objective':>18} {'rel.err':>8} {'iters':>7} {'clp time':>8} {'ratio':>6}   "
          f"{'proc':>7} {'clp proc':>8} {'p.ratio':>7}")
    # per method: log ratios, our total time, clp's total time, worst ratio and its model,
    # the models above 1.5 times clp's time, our largest relative error and its model
    # and the models above 1.5 whose clp time lies under its 10 ms step
    sums = {m: [[], 0.0, 0.0, 0.0, "", [], -1.0, "", []] for m in methods}
    # per method: models with a published optimum, those ours and clp's solved to 1e-6 of it
    solved = {m: [0, 0, 0] for m in methods}
    # per method, whole-process times: log ratios, our total, clp's total, the models above 1.5
    procs = {m: [[], 0.0, 0.0, []] for m in methods}
    for f in files:
        name = f.name.split(".")[0]
        for method in methods:
            s, obj, t, it, pt = best(lambda: ours(runner, f, method, timeout), repeat)
            cs, cobj, ct, cit, cpt = best(lambda: clp(f, timeout, method), repeat)
            err = f"{rel_err(obj, known[name]):.1e}" if obj is not None and name in known else ""
            if obj is not None and name in known and rel_err(obj, known[name]) > sums[method][6]:
                sums[method][6], sums[method][7] = rel_err(obj, known[name]), name
            cerr = f"{rel_err(cobj, known[name]):.1e}" if cobj is not None and name in known else ""
            if name in known:
                solved[method][0] += 1
                solved[method][1] += obj is not None and s == "optimal" and rel_err(obj, known[name]) <= 1e-6
                solved[method][2] += cobj is not None and cs == "optimal" and rel_err(cobj, known[name]) <= 1e-6
            ratio = ""
            # Both decided the same way (optimal, infeasible or unbounded; optimal to the same
            # value): the times compare.
            same = s == cs and s in ("optimal", "infeasible", "unbounded")
            if same and s == "optimal" and obj is not None and cobj is not None:
                same = abs(obj - cobj) <= 1e-6 * max(1.0, abs(cobj))
            if same and t is not None and ct is not None:
                a, b = max(t, 1e-3), max(ct, 1e-3)
                r = a / b
                acc = sums[method]
                acc[0].append(math.log(r))
                acc[1] += a
                acc[2] += b
                if r > acc[3]:
                    acc[3], acc[4] = r, name
                ratio = f"{r:.2f}"
            pratio = ""
            pr = None
            if same and pt is not None and cpt is not None and pt > 0 and cpt > 0:
                pr = pt / cpt
                acc = procs[method]
                acc[0].append(math.log(pr))
                acc[1] += pt
                acc[2] += cpt
                if pr > 1.5:
                    acc[3].append(f"{name} {pr:.2f}")
                pratio = f"{pr:.2f}"
            if ratio and r > 1.5:
                # A clp time below its 10 ms step says only "under 10 ms": such a model is
                # judged by the whole-process ratio and listed apart.
                if ct < CLP_STEP and pr is not None:
                    sums[method][8].append(f"{name} {r:.2f} (whole process {pr:.2f})")
                else:
                    sums[method][5].append(f"{name} {r:.2f}")
            fmt = lambda v: f"{v:.10g}" if v is not None else "-"
            tm = lambda v: f"{v:.3f}" if v is not None else "-"
            cnt = lambda v: str(v) if v is not None else "-"
            print(f"{name:<10} {side.get(method, method):<6} {s:<10} {fmt(obj):>18} {err:>8} {cnt(it):>7} {tm(t):>8}   "
                  f"{cs:<10} {fmt(cobj):>18} {cerr:>8} {cnt(cit):>7} {tm(ct):>8} {ratio:>6}   "
                  f"{tm(pt):>7} {tm(cpt):>8} {pratio:>7}", flush=True)
    for method in methods:
        logs, tot, ctot, worst, wname, slow, emax, ename, stepped = sums[method]
        if logs:
            print(f"{side.get(method, method)}: {len(logs)} models, time ratio (ours / clp) geometric mean "
                  f"{math.exp(sum(logs) / len(logs)):.2f}, total {tot:.2f} s / {ctot:.2f} s = {tot / ctot:.2f}, "
                  f"largest {worst:.2f} ({wname}); above 1.5: {', '.join(slow) if slow else 'none'}")
            if stepped:
                print(f"{side.get(method, method)}: above 1.5 against a clp time under its 10 ms step: "
                      f"{', '.join(stepped)}")
        plogs, ptot, pctot, pslow = procs[method]
        if plogs:
            print(f"{side.get(method, method)}: whole-process time ratio geometric mean "
                  f"{math.exp(sum(plogs) / len(plogs)):.2f}, total {ptot:.2f} s / {pctot:.2f} s = {ptot / pctot:.2f}; "
                  f"above 1.5: {', '.join(pslow) if pslow else 'none'}")
        if solved[method][0]:
            print(f"{side.get(method, method)}: solved to 1e-6 of the published optimum: ours {solved[method][1]}, "
                  f"clp {solved[method][2]} of {solved[method][0]}")
        if emax >= 0:
            print(f"{side.get(method, method)}: largest relative error against the published optimum "
                  f"{emax:.1e} ({ename})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
