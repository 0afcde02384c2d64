"""Solves every MIP file of a folder with bench_mip (one thread) and with cbc
(-threads 0, the same time limit and relative gap), side by side: status, objective,
relative error against the published optimum, final gap, nodes and time of both, and
the time ratio (ours / cbc), and the same for glpsol (its defaults, the same time limit and
gap; wall time around the process, since it prints tenths of a second); then the geometric mean of the ratios and the ratio of the
total times over the models both solved to the same optimum. Our time is that of
QRXoptimize alone; cbc's is its "Total time ... (Wallclock seconds)" figure, with 1 ms
as the smallest time counted. cbc runs with its cuts and heuristics (its defaults).
A second table sets the time to the first solution (and the node it came at) and to
optimality, and the nodes of the whole solve, with our defaults against Heuristics=0
(the same runner, QRX_BENCH_PARAMS) beside cbc's first "Integer solution ... found"."""
import math
import os
import pathlib
import re
import subprocess
import sys


def optima(path):
    known = {}
    if path.exists():
        for line in path.read_text().splitlines()[1:]:
            f = line.split("\t")
            if len(f) >= 6 and f[0] == "miplib":
                known[f[1]] = float(f[5])
    return known


def gap(obj, bound):
    if obj is None or bound is None:
        return None
    return abs(obj - bound) / max(abs(obj), 1e-10)


FIRST = {}
FIRST_NODE = {}


def ours(runner, model, limit, rel_gap, params=None):
    env = dict(os.environ)
    if params is not None:
        env["QRX_BENCH_PARAMS"] = (env.get("QRX_BENCH_PARAMS", "") + " " + params).strip()
    try:
        threads = os.environ.get("THREADS", "1")
        out = subprocess.run([runner, str(model), threads, str(limit), str(rel_gap)], capture_output=True, text=True,
                             timeout=limit + 60, env=env)
    except subprocess.TimeoutExpired:
        return "timeout", None, None, None, float(limit)
    p = out.stdout.split()
    if len(p) < 7 or p[0] == "error":
        return "error", None, None, None, None
    status = {"2": "optimal", "3": "infeasible", "9": "time", "16": "work"}.get(p[0], "status" + p[0])
    FIRST[(str(model), params)] = float(p[7]) if len(p) > 7 and float(p[7]) >= 0 else None
    FIRST_NODE[(str(model), params)] = int(float(p[8])) if len(p) > 8 and float(p[8]) >= 0 else None
    obj = float(p[1]) if float(p[1]) < 1e99 else None
    return status, obj, gap(obj, float(p[2])), int(float(p[4])), float(p[3])


def cbc(model, limit, rel_gap, threads=0):
    try:
        out = subprocess.run(["cbc", str(model), "-threads", str(threads), "-sec", str(limit), "-ratioGap", str(rel_gap),
                              "-solve", "-quit"], capture_output=True, text=True, timeout=limit + 60)
    except subprocess.TimeoutExpired:
        return "timeout", None, None, None, float(limit)
    text = out.stdout
    status = "error"
    if "Result - Optimal solution found" in text:
        status = "optimal"
    elif "Result - Stopped on time" in text:
        status = "time"
    elif "Result - Problem proven infeasible" in text or "Result - Linear relaxation infeasible" in text:
        status = "infeasible"
    m = re.search(r"Objective value:\s+(\S+)", text)
    obj = float(m.group(1)) if m and status in ("optimal", "time") else None
    m = re.search(r"Lower bound:\s+(\S+)", text)
    g = gap(obj, float(m.group(1))) if m and obj is not None else (0.0 if status == "optimal" else None)
    m = re.search(r"Enumerated nodes:\s+(\d+)", text)
    nodes = int(m.group(1)) if m else None
    m = re.search(r"Total time.*Wallclock seconds\):\s+(\S+)", text)
    t = float(m.group(1)) if m else None
    m = re.search(r"Integer solution of \S+ found .*?\(([0-9.]+) seconds\)", text)
    FIRST[(str(model), "cbc")] = float(m.group(1)) if m else None
    m = re.search(r"Integer solution of \S+ found .*?after \d+ iterations and (\d+) nodes", text)
    FIRST_NODE[(str(model), "cbc")] = int(m.group(1)) if m else None
    return status, obj, g, nodes, t


def glpsol(model, limit, rel_gap):
    """glpsol's result: free MPS first, fixed MPS when the free reader refuses the file."""
    import time
    text = ""
    t = None
    for fmt_flag in ("--freemps", "--mps"):
        start = time.monotonic()
        try:
            out = subprocess.run(["glpsol", fmt_flag, str(model), "--tmlim", str(int(math.ceil(limit))), "--mipgap", str(rel_gap)],
                                 capture_output=True, text=True, timeout=limit + 60)
        except subprocess.TimeoutExpired:
            return "timeout", None, None, None, float(limit)
        t = time.monotonic() - start
        text = out.stdout
        if "records were read" in text:  # the reader took the file
            break
    status = "error"
    if "INTEGER OPTIMAL SOLUTION FOUND" in text:
        status = "optimal"
    elif "TIME LIMIT EXCEEDED" in text:
        status = "time"
    elif "PROBLEM HAS NO" in text:
        status = "infeasible"
    # the last progress line: "+ iters: mip = OBJ >= BOUND GAP (active; done)"
    obj = g = nodes = None
    lines = re.findall(r"^\+\s*\d+: (?:mip =|>>>>>)\s+(\S+)(?: not found yet)?\s*>=\s+(.+?)\s+(?:\S+%\s+)?\((\d+); (\d+)\)",
                       text, re.M)
    if lines:
        o, b, active, done = lines[-1]
        try:
            obj = float(o)
        except ValueError:
            obj = None
        nodes = int(active) + int(done)
        if obj is not None:
            try:
                g = gap(obj, float(b.split()[0]))
            except ValueError:
                g = 0.0 if status == "optimal" else None
    if status == "optimal" and g is None:
        g = 0.0
    return status, obj, g, nodes, t


def main():
    runner, data = sys.argv[1], pathlib.Path(sys.argv[2])
    limit = int(sys.argv[3]) if len(sys.argv) > 3 else 60
    rel_gap = float(sys.argv[4]) if len(sys.argv) > 4 else 1e-6
    known = optima(pathlib.Path(sys.argv[5]) if len(sys.argv) > 5 else data.parent / "optima.tsv")
    files = sorted(p for p in data.iterdir() if p.name.endswith((".mps", ".mps.gz")))
    if not files:
        print(f"no MPS files in {data}")
        return 1
    print("load average at start: " + " ".join(f"{v:.1f}" for v in os.getloadavg()))
    print(f"{'model':<9} {'status':<9} {'objective':>14} {'rel.err':>8} {'gap':>8} {'nodes':>8} {'time':>8}   "
          f"{'cbc':<9} {'objective':>14} {'gap':>8} {'nodes':>8} {'time':>8} {'ratio':>7}")
    logs, total_ours, total_cbc = [], 0.0, 0.0
    glogs, gtotal_ours, gtotal = [], 0.0, 0.0
    glp_rows = []
    heur_rows = []
    fmt = lambda v, f: format(v, f) if v is not None else "-"
    for f in files:
        name = f.name.split(".")[0]
        s, obj, g, nodes, t = ours(runner, f, limit, rel_gap)
        cs, cobj, cg, cnodes, ct = cbc(f, limit, rel_gap)
        gs, gobj, gg, gnodes, gt = glpsol(f, limit, rel_gap)
        gratio = ""
        if s == gs == "optimal" and obj is not None and gobj is not None and \
                abs(obj - gobj) <= 1e-6 * max(1.0, abs(gobj)) and t is not None and gt is not None:
            a, b = max(t, 1e-3), max(gt, 1e-3)
            glogs.append(math.log(a / b))
            gtotal_ours += a
            gtotal += b
            gratio = f"{a / b:.2f}"
        glp_rows.append((name, s, gs, gobj, gg, gnodes, gt, gratio))
        hs, hobj, hg, hnodes, ht = ours(runner, f, limit, rel_gap, "Heuristics=0")
        heur_rows.append((name, FIRST.get((str(f), None)), FIRST.get((str(f), "Heuristics=0")),
                          FIRST.get((str(f), "cbc")), t if s == "optimal" else None,
                          ht if hs == "optimal" else None, ct if cs == "optimal" else None,
                          FIRST_NODE.get((str(f), None)), FIRST_NODE.get((str(f), "Heuristics=0")),
                          FIRST_NODE.get((str(f), "cbc")), nodes, hnodes, cnodes))
        err = abs(obj - known[name]) / max(1.0, abs(known[name])) if obj is not None and name in known else None
        ratio = ""
        if s == cs == "optimal" and obj is not None and cobj is not None and \
                abs(obj - cobj) <= 1e-6 * max(1.0, abs(cobj)) and t is not None and ct is not None:
            a, b = max(t, 1e-3), max(ct, 1e-3)
            logs.append(math.log(a / b))
            total_ours += a
            total_cbc += b
            ratio = f"{a / b:.2f}"
        print(f"{name:<9} {s:<9} {fmt(obj, '.10g'):>14} {fmt(err, '.1e'):>8} {fmt(g, '.1e'):>8} {fmt(nodes, 'd'):>8} "
              f"{fmt(t, '.3f'):>8}   {cs:<9} {fmt(cobj, '.10g'):>14} {fmt(cg, '.1e'):>8} {fmt(cnodes, 'd'):>8} "
              f"{fmt(ct, '.3f'):>8} {ratio:>7}")
    if logs:
        print(f"over {len(logs)} models solved alike: geometric mean ratio {math.exp(sum(logs) / len(logs)):.2f}, "
              f"total-time ratio {total_ours / total_cbc:.2f}")
    else:
        print("no model solved alike by both")
    print()
    print("glpsol (defaults) on the same models, same limit and gap")
    print(f"{'model':<9} {'ours':<9} {'glpsol':<9} {'objective':>14} {'gap':>8} {'nodes':>8} {'time':>8} {'ratio':>7}")
    for name, s0, gs, gobj, gg, gnodes, gt, gratio in glp_rows:
        print(f"{name:<9} {s0:<9} {gs:<9} {fmt(gobj, '.10g'):>14} {fmt(gg, '.1e'):>8} {fmt(gnodes, 'd'):>8} "
              f"{fmt(gt, '.3f'):>8} {gratio:>7}")
    if glogs:
        print(f"over {len(glogs)} models solved alike with glpsol: geometric mean ratio "
              f"{math.exp(sum(glogs) / len(glogs)):.2f}, total-time ratio {gtotal_ours / gtotal:.2f}")
    print()
    print("time to first solution and to optimality: defaults, Heuristics=0, cbc (ratios defaults / Heuristics=0)")
    print(f"{'model':<9} {'first':>8} {'first H0':>8} {'first cbc':>9} {'ratio':>7}   "
          f"{'node':>6} {'node H0':>7} {'node cbc':>8}   "
          f"{'opt':>8} {'opt H0':>8} {'opt cbc':>8} {'ratio':>7}   {'nodes':>8} {'nodes H0':>8} {'nodes cbc':>9}")
    first_logs, opt_logs = [], []
    for name, f0, f1, fc, o0, o1, oc, n0, n1, nc, t0, t1, tc in heur_rows:
        fr = orr = ""
        if f0 is not None and f1 is not None:
            first_logs.append(math.log(max(f0, 1e-3) / max(f1, 1e-3)))
            fr = f"{max(f0, 1e-3) / max(f1, 1e-3):.2f}"
        if o0 is not None and o1 is not None:
            opt_logs.append(math.log(max(o0, 1e-3) / max(o1, 1e-3)))
            orr = f"{max(o0, 1e-3) / max(o1, 1e-3):.2f}"
        print(f"{name:<9} {fmt(f0, '.3f'):>8} {fmt(f1, '.3f'):>8} {fmt(fc, '.3f'):>9} {fr:>7}   "
              f"{fmt(n0, 'd'):>6} {fmt(n1, 'd'):>7} {fmt(nc, 'd'):>8}   "
              f"{fmt(o0, '.3f'):>8} {fmt(o1, '.3f'):>8} {fmt(oc, '.3f'):>8} {orr:>7}   "
              f"{fmt(t0, 'd'):>8} {fmt(t1, 'd'):>8} {fmt(tc, 'd'):>9}")
    if first_logs:
        print(f"geometric mean ratio, first solution {math.exp(sum(first_logs) / len(first_logs)):.2f}" +
              (f", optimality {math.exp(sum(opt_logs) / len(opt_logs)):.2f}" if opt_logs else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
