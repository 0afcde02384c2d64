"""The MIP benchmark's two modes over every MIP file of a folder (or the models named).

Solver mode (default): bench_mip on one thread beside cbc (-threads 0, its cuts and
heuristics, its time limit in elapsed seconds) and glpsol (its defaults), the same time limit and relative gap, the three
run one after another on each model before the next model starts. Per model and
solver: status, objective, time, nodes and the share of the root gap closed,
(bound after the root - relaxation) / (optimum - relaxation), the relaxation being the
continuous relaxation's optimum computed by bench_mip beside its solve and the optimum
the published one (optima.tsv) or else the best proven one of the run. Then per solver
the models solved (optimal and matching the published optimum), the shifted geometric
mean of time (shift 10 s, an unsolved model counted at the limit) and its ratio to
cbc's, and the geometric mean and total-time ratios over the models solved alike.
Our time is that of QRXoptimize alone; cbc's is its "Total time ... (Wallclock
seconds)" figure; glpsol's the wall time around the process (it prints tenths of a
second). --first adds the table of time to the first solution with our defaults
against Heuristics=0 (a second solve of ours per model) and cbc's first "Integer
solution ... found". --tsv writes one line per model and solver.

Compare mode (--compare B): two builds (runners) or two parameter sets of ours, A
(the runner given first with --params-a) and B (runner --compare with --params-b),
over --runs rounds; in each round every model runs with A and with B back to back,
the order alternating from round to round, so the machine's drifting load falls on
both alike. Per model: status, nodes, work and time of both, and the ratios B / A of
time (geometric mean over the rounds), nodes and work; a node count or work that
differs between the rounds of one side is flagged (the search is deterministic).
Then per round and over all rounds: solved counts and the shifted geometric mean of
time per side and their ratio, and the geometric means of the node and work ratios
over the models both sides solved. --jobs N solves N models at once (a model's two
solves still back to back): faster, with noisier times; nodes and work are unchanged.

Usage: compare.py <bench_mip> <folder> [limit seconds] [gap] [optima.tsv] [options]"""
import argparse
import concurrent.futures
import math
import os
import pathlib
import re
import subprocess
import sys
import time

# Shift of the shifted geometric mean of times, seconds.
SHIFT = 10.0
# Shift of the shifted geometric mean of work units (a unit is about a second or less).
COUNT_SHIFT = 1.0
# An optimal answer within this relative distance of the published optimum counts as
# that optimum (the solves stop at a relative gap of 1e-6).
OPT_TOL = 1e-5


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


def run_ours(runner, model, limit, rel_gap, params=None, root=False):
    """One solve of ours: a dict of status, obj, bound, gap, nodes, time, work, iters,
    first, first_node, root_bound, relaxation (None where unknown)."""
    env = dict(os.environ)
    if params is not None:
        env["QRX_BENCH_PARAMS"] = (env.get("QRX_BENCH_PARAMS", "") + " " + params).strip()
    if root:
        env["QRX_BENCH_ROOT"] = "1"
    r = dict(status="error", obj=None, bound=None, gap=None, nodes=None, time=None, work=None, iters=None,
             first=None, first_node=None, root_bound=None, relaxation=None)
    try:
        threads = os.environ.get("THREADS", "1")
        out = subprocess.run([runner, str(model), threads, str(limit), str(rel_gap)], capture_output=True, text=True,
                             timeout=limit + 120, env=env)
    except subprocess.TimeoutExpired:
        r.update(status="timeout", time=float(limit))
        return r
    except OSError as e:  # a runner being rebuilt meanwhile, say
        print(f"{runner}: {e}", file=sys.stderr)
        return r
    p = out.stdout.split()
    if len(p) < 7 or p[0] == "error":
        return r
    num = lambda s: float(s)
    r["status"] = {"2": "optimal", "3": "infeasible", "9": "time", "16": "work"}.get(p[0], "status" + p[0])
    r["obj"] = num(p[1]) if num(p[1]) < 1e99 else None
    r["bound"] = num(p[2]) if abs(num(p[2])) < 1e99 else None
    r["gap"] = gap(r["obj"], num(p[2]))
    r["time"], r["nodes"], r["iters"], r["work"] = num(p[3]), int(num(p[4])), int(num(p[5])), num(p[6])
    if len(p) > 8:
        r["first"] = num(p[7]) if num(p[7]) >= 0 else None
        r["first_node"] = int(num(p[8])) if num(p[8]) >= 0 else None
    if len(p) > 11:
        r["root_bound"] = num(p[10]) if abs(num(p[10])) < 1e99 else None
        r["relaxation"] = num(p[11]) if abs(num(p[11])) < 1e99 else None
        # A model closed before the tree (presolve, the root) makes no report of its own.
        if r["root_bound"] is None and r["status"] == "optimal" and r["nodes"] == 0:
            r["root_bound"] = r["obj"]
    FIRST[(str(model), params)] = r["first"]
    FIRST_NODE[(str(model), params)] = r["first_node"]
    return r


def ours(runner, model, limit, rel_gap, params=None):
    """status, objective, gap, nodes, seconds of one solve of ours."""
    r = run_ours(runner, model, limit, rel_gap, params)
    return r["status"], r["obj"], r["gap"], r["nodes"], r["time"]


CBC_ROOT = {}


def cbc(model, limit, rel_gap, threads=0):
    try:
        # Elapsed time mode: cbc's limit counts processor seconds by default, which on a
        # loaded machine lets it run far past the wall-clock limit the others keep.
        out = subprocess.run(["cbc", str(model), "-timeMode", "elapsed", "-threads", str(threads), "-sec", str(limit),
                              "-ratioGap", str(rel_gap), "-solve", "-quit"], capture_output=True, text=True,
                             timeout=limit + 120)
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
    # The bound after the root: the root cut loop's last objective, or the optimum when
    # the root closed the model; without either line, unknown.
    m = re.search(r"Cuts at root node changed objective from \S+ to (\S+)", text)
    root = float(m.group(1)) if m else None
    if status == "optimal" and nodes == 0:
        root = obj
    CBC_ROOT[str(model)] = root
    return status, obj, g, nodes, t


GLPSOL_ROOT = {}


def glpsol(model, limit, rel_gap):
    """glpsol's result: free MPS first, fixed MPS when the free reader refuses the file."""
    text = ""
    t = None
    for fmt_flag in ("--freemps", "--mps"):
        start = time.monotonic()
        try:
            out = subprocess.run(["glpsol", fmt_flag, str(model), "--tmlim", str(int(math.ceil(limit))), "--mipgap", str(rel_gap)],
                                 capture_output=True, text=True, timeout=limit + 120)
        except subprocess.TimeoutExpired:
            return "timeout", None, None, None, float(limit)
        t = time.monotonic() - start
        text = out.stdout
        if "records were read" in text:  # the reader took the file
            break
    status = "error"
    # Stopping at the requested relative gap is how the others end as well.
    if "INTEGER OPTIMAL SOLUTION FOUND" in text or "RELATIVE MIP GAP TOLERANCE REACHED" in text:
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
    # glpsol adds no cuts by default: its root bound is its last LP objective before the
    # integer search.
    lp = re.findall(r"^\*?\s*\d+: obj =\s+(\S+)", text.split("Integer optimization begins")[0], re.M)
    GLPSOL_ROOT[str(model)] = float(lp[-1]) if lp and "OPTIMAL LP SOLUTION FOUND" in text else None
    return status, obj, g, nodes, t


def closed_share(root, relaxation, optimum):
    """The share of the root gap closed, or None where a figure is missing or there is no gap."""
    if root is None or relaxation is None or optimum is None:
        return None
    den = optimum - relaxation
    if abs(den) <= 1e-9 * max(1.0, abs(optimum)):
        return None
    return max(0.0, min(1.0, (root - relaxation) / den))


def matches(obj, opt):
    return obj is not None and opt is not None and abs(obj - opt) <= OPT_TOL * max(1.0, abs(opt))


def solved(status, obj, opt):
    """Optimal, and at the published optimum when one is known."""
    return status == "optimal" and (opt is None or matches(obj, opt))


def sgm(values, shift):
    if not values:
        return None
    return math.exp(sum(math.log(v + shift) for v in values) / len(values)) - shift


def geo(ratios):
    return math.exp(sum(math.log(r) for r in ratios) / len(ratios)) if ratios else None


def fmt(v, f):
    return format(v, f) if v is not None else "-"


def model_files(data, names):
    files = sorted(p for p in data.iterdir() if p.name.endswith((".mps", ".mps.gz")))
    if names:
        wanted = set(names)
        files = [f for f in files if f.name.split(".")[0] in wanted]
    return files


def solver_mode(args, files, known):
    solvers = [s for s in args.solvers.split(",") if s]
    for s in solvers:
        if s not in ("quorix", "cbc", "glpsol"):
            print(f"unknown solver {s}: pick from quorix, cbc, glpsol", file=sys.stderr)
            return 2
    limit, rel_gap = args.limit, args.gap
    print(f"load average at start: " + " ".join(f"{v:.1f}" for v in os.getloadavg()))
    print(f"{len(files)} models, time limit {limit:g} s, relative gap {rel_gap:g}, one thread each"
          + (f", QRX_BENCH_PARAMS={os.environ['QRX_BENCH_PARAMS']!r}" if os.environ.get("QRX_BENCH_PARAMS") else ""))
    head = f"{'model':<10}"
    for s in solvers:
        head += f" | {s:<8} {'time':>8} {'nodes':>9} {'root%':>6}"
    print(head + " | objective")
    rows = []
    tsv = []
    heur_rows = []
    for f in files:
        name = f.name.split(".")[0]
        res = {}
        for s in solvers:
            if s == "quorix":
                r = run_ours(args.runner, f, limit, rel_gap, root=True)
                res[s] = dict(status=r["status"], obj=r["obj"], gap=r["gap"], nodes=r["nodes"], time=r["time"],
                              root=r["root_bound"], work=r["work"], relaxation=r["relaxation"])
            elif s == "cbc":
                st, obj, g, nodes, t = cbc(f, limit, rel_gap)
                res[s] = dict(status=st, obj=obj, gap=g, nodes=nodes, time=t, root=CBC_ROOT.get(str(f)), work=None)
            else:
                st, obj, g, nodes, t = glpsol(f, limit, rel_gap)
                res[s] = dict(status=st, obj=obj, gap=g, nodes=nodes, time=t, root=GLPSOL_ROOT.get(str(f)), work=None)
        if args.first and "quorix" in res:
            hr = run_ours(args.runner, f, limit, rel_gap, "Heuristics=0")
            q = res["quorix"]
            c = res.get("cbc", {})
            heur_rows.append((name, FIRST.get((str(f), None)), hr["first"], FIRST.get((str(f), "cbc")),
                              q["time"] if q["status"] == "optimal" else None,
                              hr["time"] if hr["status"] == "optimal" else None,
                              c.get("time") if c.get("status") == "optimal" else None,
                              FIRST_NODE.get((str(f), None)), hr["first_node"], FIRST_NODE.get((str(f), "cbc")),
                              q["nodes"], hr["nodes"], c.get("nodes")))
        opt = known.get(name)
        if opt is None:
            proven = [r["obj"] for r in res.values() if r["status"] == "optimal" and r["obj"] is not None]
            opt = proven[0] if proven else None
        relaxation = res.get("quorix", {}).get("relaxation")
        line = f"{name:<10}"
        for s in solvers:
            r = res[s]
            r["solved"] = solved(r["status"], r["obj"], known.get(name))
            r["wrong"] = r["status"] == "optimal" and not r["solved"]
            r["closed"] = closed_share(r["root"], relaxation, opt)
            st = "WRONG" if r["wrong"] else r["status"]
            line += (f" | {st:<8} {fmt(r['time'], '.2f'):>8} {fmt(r['nodes'], 'd'):>9} "
                     f"{fmt(None if r['closed'] is None else 100 * r['closed'], '.1f'):>6}")
            tsv.append([name, s, r["status"], "1" if r["solved"] else "0", fmt(r["obj"], ".12g"), fmt(r["gap"], ".3e"),
                        fmt(r["time"], ".4f"), fmt(r["nodes"], "d"), fmt(r["work"], ".4f"), fmt(r["root"], ".12g"),
                        fmt(relaxation, ".12g"), fmt(r["closed"], ".4f"), fmt(opt, ".12g")])
        objs = sorted({fmt(r["obj"], ".10g") for r in res.values() if r["obj"] is not None})
        print(line + " | " + " ".join(objs), flush=True)
        rows.append((name, res))
    print()
    print(f"{'solver':<8} {'solved':>7} {'sgm time':>9} {'ratio':>7}   (shift {SHIFT:g} s; unsolved at {limit:g} s; "
          f"ratio to {'cbc' if 'cbc' in solvers else solvers[0]})")
    sg = {}
    for s in solvers:
        times = [min(r[s]["time"], limit) if r[s]["solved"] and r[s]["time"] is not None else limit for _, r in rows]
        sg[s] = sgm(times, SHIFT)
    base = "cbc" if "cbc" in solvers else solvers[0]
    for s in solvers:
        n = sum(1 for _, r in rows if r[s]["solved"])
        wrong = sum(1 for _, r in rows if r[s]["wrong"])
        print(f"{s:<8} {n:>4}/{len(rows):<2} {sg[s]:>9.3f} {sg[s] / sg[base]:>7.2f}" +
              (f"   {wrong} WRONG" if wrong else ""))
    for s in solvers:
        if s == base:
            continue
        logs = [math.log(max(r[s]["time"], 1e-3) / max(r[base]["time"], 1e-3)) for _, r in rows
                if r[s]["solved"] and r[base]["solved"]]
        tot = [(r[s]["time"], r[base]["time"]) for _, r in rows if r[s]["solved"] and r[base]["solved"]]
        if logs:
            print(f"{s} / {base} over the {len(logs)} models both solved: geometric mean ratio "
                  f"{math.exp(sum(logs) / len(logs)):.2f}, total-time ratio "
                  f"{sum(a for a, _ in tot) / max(sum(b for _, b in tot), 1e-3):.2f}")
    if heur_rows:
        first_table(heur_rows)
    if args.tsv:
        # Its folder may not exist yet (the default build folder when --a and --b name builds).
        pathlib.Path(args.tsv).parent.mkdir(parents=True, exist_ok=True)
        with open(args.tsv, "w") as out:
            out.write("\t".join(["model", "solver", "status", "solved", "objective", "gap", "time", "nodes", "work",
                                 "root_bound", "relaxation", "root_closed", "optimum"]) + "\n")
            for row in tsv:
                out.write("\t".join(row) + "\n")
        print(f"wrote {args.tsv}")
    return 0


def first_table(heur_rows):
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


def compare_mode(args, files, known):
    limit, rel_gap = args.limit, args.gap
    sides = {"A": (args.runner, args.params_a), "B": (args.compare, args.params_b)}
    print("load average at start: " + " ".join(f"{v:.1f}" for v in os.getloadavg()))
    for k, (runner, params) in sides.items():
        print(f"{k}: {runner}" + (f"  params: {params}" if params else ""))
    print(f"{len(files)} models, {args.runs} rounds, time limit {limit:g} s, relative gap {rel_gap:g}, "
          f"Threads {os.environ.get('THREADS', '1')}")
    # res[name][side] is the list of the rounds' results
    res = {f.name.split(".")[0]: {"A": [], "B": []} for f in files}
    tsv = []
    def pair(f, rnd, order):
        """One model's solves of a round, in the round's side order."""
        name = f.name.split(".")[0]
        out = {}
        for side in order:
            runner, params = sides[side]
            r = run_ours(runner, f, limit, rel_gap, params or None)
            r["solved"] = solved(r["status"], r["obj"], known.get(name))
            out[side] = r
        return name, out

    for rnd in range(args.runs):
        order = ("A", "B") if rnd % 2 == 0 else ("B", "A")
        # With several jobs, models run side by side; a model's two solves stay back to back.
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            for name, out in pool.map(lambda f: pair(f, rnd, order), files):
                for side in ("A", "B"):
                    r = out[side]
                    res[name][side].append(r)
                    tsv.append([name, side, str(rnd + 1), r["status"], "1" if r["solved"] else "0",
                                fmt(r["obj"], ".12g"), fmt(r["time"], ".4f"), fmt(r["nodes"], "d"), fmt(r["work"], ".4f"),
                                fmt(r["iters"], "d")])
                a, b = out["A"], out["B"]
                print(f"round {rnd + 1} {name:<10} A {a['status']:<8} {fmt(a['time'], '.2f'):>7} s "
                      f"{fmt(a['nodes'], 'd'):>8} nodes   B {b['status']:<8} {fmt(b['time'], '.2f'):>7} s "
                      f"{fmt(b['nodes'], 'd'):>8} nodes", flush=True)
    print()
    print(f"{'model':<10} {'A status':<8} {'A time':>8} {'A nodes':>9} {'A work':>9}   "
          f"{'B status':<8} {'B time':>8} {'B nodes':>9} {'B work':>9}   {'time B/A':>8} {'nodes':>7} {'work':>7}")
    t_ratios, n_ratios, w_ratios = [], [], []
    for name, sides_res in res.items():
        a_runs, b_runs = sides_res["A"], sides_res["B"]
        flag = ""
        for side, runs in (("A", a_runs), ("B", b_runs)):
            if len({(r["nodes"], r["work"]) for r in runs if r["solved"]}) > 1:
                flag += f" {side}:nodes/work differ between rounds"
        a, b = a_runs[0], b_runs[0]
        both = all(r["solved"] for r in a_runs + b_runs)
        tr = nr = wr = None
        if both:
            tr = geo([max(y["time"], 1e-3) / max(x["time"], 1e-3) for x, y in zip(a_runs, b_runs)])
            nr = (b["nodes"] + 1) / (a["nodes"] + 1)
            wr = max(b["work"], 1e-6) / max(a["work"], 1e-6)
            t_ratios.append(tr)
            n_ratios.append(nr)
            w_ratios.append(wr)
        at = geo([max(r["time"], 1e-3) for r in a_runs if r["time"] is not None]) if a_runs else None
        bt = geo([max(r["time"], 1e-3) for r in b_runs if r["time"] is not None]) if b_runs else None
        ast = "WRONG" if a["status"] == "optimal" and not a["solved"] else a["status"]
        bst = "WRONG" if b["status"] == "optimal" and not b["solved"] else b["status"]
        print(f"{name:<10} {ast:<8} {fmt(at, '.2f'):>8} {fmt(a['nodes'], 'd'):>9} {fmt(a['work'], '.2f'):>9}   "
              f"{bst:<8} {fmt(bt, '.2f'):>8} {fmt(b['nodes'], 'd'):>9} {fmt(b['work'], '.2f'):>9}   "
              f"{fmt(tr, '.3f'):>8} {fmt(nr, '.3f'):>7} {fmt(wr, '.3f'):>7}{flag}")
    print()
    print(f"{'round':<6} {'A solved':>8} {'B solved':>8} {'A sgm':>8} {'B sgm':>8} {'B/A':>7}   "
          f"(shifted geometric mean of time, shift {SHIFT:g} s, unsolved at {limit:g} s)")
    all_a, all_b = [], []
    for rnd in range(args.runs):
        ta = [r["A"][rnd]["time"] if r["A"][rnd]["solved"] else limit for r in res.values()]
        tb = [r["B"][rnd]["time"] if r["B"][rnd]["solved"] else limit for r in res.values()]
        all_a += ta
        all_b += tb
        na = sum(1 for r in res.values() if r["A"][rnd]["solved"])
        nb = sum(1 for r in res.values() if r["B"][rnd]["solved"])
        sa, sb = sgm(ta, SHIFT), sgm(tb, SHIFT)
        print(f"{rnd + 1:<6} {na:>8} {nb:>8} {sa:>8.3f} {sb:>8.3f} {sb / sa:>7.3f}")
    sa, sb = sgm(all_a, SHIFT), sgm(all_b, SHIFT)
    print(f"{'all':<6} {'':>8} {'':>8} {sa:>8.3f} {sb:>8.3f} {sb / sa:>7.3f}")
    if n_ratios:
        print(f"over the {len(n_ratios)} models both sides solved in every round: geometric mean ratio B/A of time "
              f"{geo(t_ratios):.3f}, nodes {geo(n_ratios):.3f}, work {geo(w_ratios):.3f}")
        solved_both = [r for r in res.values() if all(x["solved"] for x in r["A"] + r["B"])]
        wa = sgm([r["A"][0]["work"] for r in solved_both], COUNT_SHIFT)
        wb = sgm([r["B"][0]["work"] for r in solved_both], COUNT_SHIFT)
        print(f"shifted geometric mean of work (shift {COUNT_SHIFT:g}): A {wa:.3f}, B {wb:.3f}, B/A {wb / wa:.3f}")
    if args.tsv:
        # Its folder may not exist yet (the default build folder when --a and --b name builds).
        pathlib.Path(args.tsv).parent.mkdir(parents=True, exist_ok=True)
        with open(args.tsv, "w") as out:
            out.write("\t".join(["model", "side", "round", "status", "solved", "objective", "time", "nodes", "work",
                                 "iterations"]) + "\n")
            for row in tsv:
                out.write("\t".join(row) + "\n")
        print(f"wrote {args.tsv}")
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("runner", help="bench_mip (side A in compare mode)")
    ap.add_argument("data", type=pathlib.Path, help="folder of MPS files")
    ap.add_argument("limit", nargs="?", type=float, default=60.0, help="seconds per solve")
    ap.add_argument("gap", nargs="?", type=float, default=1e-6, help="relative gap")
    ap.add_argument("optima", nargs="?", type=pathlib.Path, help="optima.tsv (default beside the folder)")
    ap.add_argument("--models", default="", help="names of the models to run, separated by spaces or commas")
    ap.add_argument("--solvers", default="quorix,cbc,glpsol", help="solver mode: which solvers, in run order")
    ap.add_argument("--first", action="store_true", help="solver mode: add the first-solution table")
    ap.add_argument("--tsv", help="write the results to this file")
    ap.add_argument("--compare", metavar="RUNNER_B", help="compare mode: the bench_mip of side B")
    ap.add_argument("--params-a", default="", help="compare mode: parameters of side A (name=value ...)")
    ap.add_argument("--params-b", default="", help="compare mode: parameters of side B (name=value ...)")
    ap.add_argument("--runs", type=int, default=3, help="compare mode: rounds")
    ap.add_argument("--jobs", type=int, default=1,
                    help="compare mode: models solved at the same time (times get noisier; nodes and work do not)")
    args = ap.parse_args()
    known = optima(args.optima if args.optima else args.data.parent / "optima.tsv")
    files = model_files(args.data, args.models.replace(",", " ").split())
    if not files:
        print(f"no MPS files in {args.data}" + (f" named {args.models}" if args.models else ""))
        return 1
    if args.compare:
        if args.runs < 1:
            print("--runs must be at least 1", file=sys.stderr)
            return 2
        return compare_mode(args, files, known)
    return solver_mode(args, files, known)


if __name__ == "__main__":
    sys.exit(main())
