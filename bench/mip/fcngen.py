"""Writes seeded fixed-charge models as free-format MPS files into a folder:
single-commodity fixed-charge network design (flow x on an arc only when its binary y
is open: x - u y <= 0, node balance rows, fixed plus variable arc costs) and
capacitated single-item lot sizing (stock balance s[t-1] + x[t] - s[t] = d[t],
production x[t] - C y[t] <= 0 with set-up cost). Every network carries a two-way
ring of arcs wide enough for the whole supply, so each model is feasible; optima are
not known in advance (the runner compares the solvers' objectives with each other).
Usage: fcngen.py FOLDER"""
import pathlib
import random
import sys


def write_mps(path, name, cols, rows, obj, vtype, upper):
    """cols: name -> [(row, value)]; rows: [(name, sense, rhs)]; upper: name -> bound."""
    lines = [f"NAME {name}", "ROWS", " N obj"]
    for r, sense, _ in rows:
        lines.append(f" {dict(zip('<>=', 'LGE'))[sense]} {r}")
    lines.append("COLUMNS")
    marker = False
    for c, entries in cols.items():
        integer = vtype[c] != "C"
        if integer != marker:
            kind = "'INTORG'" if integer else "'INTEND'"
            lines.append(f" M{len(lines)} 'MARKER' {kind}")
            marker = integer
        if obj.get(c, 0):
            lines.append(f" {c} obj {obj[c]:g}")
        for r, v in entries:
            lines.append(f" {c} {r} {v:g}")
    if marker:
        lines.append(f" M{len(lines)} 'MARKER' 'INTEND'")
    lines.append("RHS")
    for r, _, b in rows:
        if b:
            lines.append(f" rhs {r} {b:g}")
    lines.append("BOUNDS")
    for c, u in upper.items():
        lines.append(f" UP bnd {c} {u:g}")
    lines.append("ENDATA")
    path.write_text("\n".join(lines) + "\n")


def network(folder, nodes, extra, sources, seed):
    rng = random.Random(seed)
    supply = [0] * nodes
    picks = rng.sample(range(nodes), nodes)
    total = 0
    for i in picks[sources:]:
        d = rng.randint(5, 30)
        supply[i] = -d
        total += d
    share = [rng.random() + 0.5 for _ in range(sources)]
    given = 0
    for k, i in enumerate(picks[:sources]):
        s = total - given if k == sources - 1 else int(total * share[k] / sum(share))
        supply[i] = s
        given += s
    arcs = {}
    for i in range(nodes):
        j = (i + 1) % nodes
        for a, b in ((i, j), (j, i)):
            arcs[(a, b)] = (total, rng.randint(400, 800), rng.randint(4, 9))
    while len(arcs) < 2 * nodes + extra:
        a, b = rng.sample(range(nodes), 2)
        if (a, b) not in arcs:
            cap = rng.randint(total // 4, total)
            arcs[(a, b)] = (cap, rng.randint(40, 300), rng.randint(1, 5))
    cols, obj, vt, up = {}, {}, {}, {}
    rows = [(f"n{i}", "=", supply[i]) for i in range(nodes)]
    for k, ((a, b), (cap, fixed, unit)) in enumerate(sorted(arcs.items())):
        rows.append((f"v{k}", "<", 0))
        cols[f"x{k}"] = [(f"n{a}", 1), (f"n{b}", -1), (f"v{k}", 1)]
        obj[f"x{k}"] = unit
        vt[f"x{k}"] = "C"
        up[f"x{k}"] = cap
        cols[f"y{k}"] = [(f"v{k}", -cap)]
        obj[f"y{k}"] = fixed
        vt[f"y{k}"] = "B"
        up[f"y{k}"] = 1
    name = f"fcn{nodes}_{len(arcs)}_{seed}"
    write_mps(folder / f"{name}.mps", name, cols, rows, obj, vt, up)


def lot_sizing(folder, periods, seed):
    rng = random.Random(seed)
    demand = [rng.randint(0, 60) for _ in range(periods)]
    cap = int(sum(demand) / periods * 2.2)
    cols, obj, vt, up = {}, {}, {}, {}
    rows = []
    for t in range(periods):
        rows.append((f"b{t}", "=", demand[t]))
        rows.append((f"p{t}", "<", 0))
    for t in range(periods):
        cols[f"x{t}"] = [(f"b{t}", 1), (f"p{t}", 1)]
        obj[f"x{t}"] = rng.randint(1, 4)
        vt[f"x{t}"] = "C"
        up[f"x{t}"] = cap
        if t < periods - 1:
            cols[f"s{t}"] = [(f"b{t}", -1), (f"b{t + 1}", 1)]
            obj[f"s{t}"] = 1
            vt[f"s{t}"] = "C"
        cols[f"y{t}"] = [(f"p{t}", -cap)]
        obj[f"y{t}"] = rng.randint(80, 200)
        vt[f"y{t}"] = "B"
        up[f"y{t}"] = 1
    name = f"lots{periods}_{seed}"
    write_mps(folder / f"{name}.mps", name, cols, rows, obj, vt, up)


if __name__ == "__main__":
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for nodes, extra, sources, seed in ((12, 20, 2, 1), (16, 30, 3, 2), (20, 40, 3, 3),
                                        (24, 50, 4, 4), (30, 60, 4, 5), (40, 80, 5, 6)):
        network(out, nodes, extra, sources, seed)
    for periods, seed in ((30, 11), (60, 12), (90, 13)):
        lot_sizing(out, periods, seed)
