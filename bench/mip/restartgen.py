"""Restart cross-check on small seeded MIPs: each model is solved with restarts off
(QUOR_PAR_MIPLIM=1e100), with a restart after the first nodes (QUOR_PAR_MIPLIM 1, 3
and 20), at the default budget with one and four threads, with a restart after the
first node under four threads, and with presolve off; every solve must end with the same status and, when optimal, the same objective
(relative 1e-6). Models mix knapsack rows over binaries, set-cover rows, and general
integer rows with a few continuous columns (10 to 40 columns); some are infeasible,
which every setting must then say.

Usage: restartgen.py BENCH_MIP FIRST_SEED COUNT [FOLDER]
BENCH_MIP is a built bench_mip; models are written to FOLDER (default a temporary
folder), a model that disagrees is kept there as rnd<seed>.mps and named on standard
output. Exit status 1 when any model disagrees."""
import concurrent.futures
import os
import pathlib
import random
import subprocess
import sys
import tempfile

SETTINGS = [
    ("off", "QUOR_PAR_MIPLIM=1e100", 1),
    ("lim1", "QUOR_PAR_MIPLIM=1", 1),
    ("lim3", "QUOR_PAR_MIPLIM=3", 1),
    ("lim20", "QUOR_PAR_MIPLIM=20", 1),
    ("default", "", 1),
    ("default-t4", "", 4),
    ("lim1-t4", "QUOR_PAR_MIPLIM=1", 4),
    ("presolve0", "Presolve=0 QUOR_PAR_MIPLIM=1", 1),
]


def make_model(seed):
    """Rows [(coefs {col: a}, sense, rhs)], objective {col: c}, types, bounds."""
    rng = random.Random(seed)
    n = rng.randint(10, 40)
    kind = rng.choice(["knapsack", "cover", "general", "mixed", "share", "symmetric"])
    vtype, lb, ub = {}, {}, {}
    for j in range(n):
        c = f"x{j}"
        if kind in ("knapsack", "cover", "share"):
            vtype[c], lb[c], ub[c] = "B", 0, 1
        else:
            r = rng.random()
            if r < 0.45:
                vtype[c], lb[c], ub[c] = "B", 0, 1
            elif r < 0.85:
                vtype[c], lb[c], ub[c] = "I", rng.choice([0, 0, -3]), rng.randint(2, 12)
            else:
                vtype[c], lb[c], ub[c] = "C", 0, rng.choice([rng.randint(5, 30), None])
    cols = list(vtype)
    rows, obj = [], {}
    integral_obj = rng.random() < 0.6
    for c in cols:
        v = rng.randint(1, 30) if integral_obj else round(rng.uniform(1, 30), 3)
        obj[c] = v
    if kind in ("knapsack", "mixed"):
        # Knapsacks over binaries: maximise profit (weights close to the profits keep
        # the tree busy).
        for _ in range(rng.randint(1, 6)):
            coefs = {}
            for c in cols:
                if vtype[c] == "B" and rng.random() < 0.9:
                    coefs[c] = max(1, int(abs(obj[c])) * 3 + rng.randint(-9, 9))
            if coefs:
                rows.append((coefs, "<", sum(coefs.values()) // 2 + rng.randint(0, 5)))
        for c in cols:
            obj[c] = -obj[c]
    if kind == "share":
        # Market-share rows: binaries hit a target, two slack columns per row priced.
        cols = cols[: min(len(cols), 18)]
        for c in list(vtype):
            if c not in cols:
                del vtype[c], lb[c], ub[c], obj[c]
        for c in cols:
            obj[c] = 0
        for i in range(rng.randint(2, 3)):
            coefs = {c: rng.randint(1, 99) for c in cols}
            rhs = sum(coefs.values()) // 2
            for side, a in (("p", 1), ("m", -1)):
                s = f"s{i}{side}"
                vtype[s], lb[s], ub[s], obj[s] = "C", 0, None, 1
                coefs[s] = a
            rows.append((coefs, "=", rhs))
        cols = list(vtype)
    if kind == "symmetric":
        # Identical machines: each job goes to one machine (binaries), a machine's load
        # stays within its capacity and a continuous overflow per machine is priced, so
        # permuting the machines keeps the model, and the tree must handle its orbits.
        jobs, machines = rng.randint(4, 7), rng.randint(3, 5)
        vtype, lb, ub, obj = {}, {}, {}, {}
        size = [rng.randint(3, 20) for _ in range(jobs)]
        cap = sum(size) // machines + rng.randint(-3, 3)
        for i in range(machines):
            for k in range(jobs):
                c = f"x{i}_{k}"
                vtype[c], lb[c], ub[c], obj[c] = "B", 0, 1, 0
            o = f"o{i}"
            vtype[o], lb[o], ub[o], obj[o] = "C", 0, None, rng.choice([1, 3])
            u = f"u{i}"
            vtype[u], lb[u], ub[u], obj[u] = "B", 0, 1, rng.randint(1, 10)
        for i in range(1, machines):
            obj[f"o{i}"], obj[f"u{i}"] = obj["o0"], obj["u0"]
        for k in range(jobs):
            rows.append(({f"x{i}_{k}": 1 for i in range(machines)}, "=", 1))
        for i in range(machines):
            coefs = {f"x{i}_{k}": size[k] for k in range(jobs)}
            coefs[f"o{i}"] = -1
            coefs[f"u{i}"] = -cap
            rows.append((coefs, "<", 0))
            for k in range(jobs):
                rows.append(({f"x{i}_{k}": 1, f"u{i}": -1}, "<", 0))
        cols = list(vtype)
    if kind == "cover":
        for _ in range(rng.randint(n // 2, 2 * n)):
            k = rng.randint(2, 5)
            coefs = {c: 1 for c in rng.sample(cols, k)}
            rows.append((coefs, ">", 1))
    if kind in ("general", "mixed"):
        for _ in range(rng.randint(3, 12)):
            k = rng.randint(2, min(8, n))
            coefs = {c: rng.choice([-1, 1]) * rng.randint(1, 9) for c in rng.sample(cols, k)}
            # A random point keeps most rows satisfiable; equations stay rare.
            sense = rng.choice("<<<>>=")
            mid = sum(a * rng.randint(lb[c], ub[c] if ub[c] is not None else 10) for c, a in coefs.items())
            rhs = mid + (rng.randint(0, 6) if sense == "<" else -rng.randint(0, 6) if sense == ">" else 0)
            rows.append((coefs, sense, rhs))
        if kind == "general" and rng.random() < 0.5:
            for c in cols:
                obj[c] = -obj[c] if rng.random() < 0.5 else obj[c]
    return cols, rows, obj, vtype, lb, ub


def write_mps(path, seed, model):
    cols, rows, obj, vtype, lb, ub = model
    lines = [f"NAME rnd{seed}", "ROWS", " N obj"]
    for i, (_, sense, _) in enumerate(rows):
        lines.append(f" {dict(zip('<>=', 'LGE'))[sense]} r{i}")
    lines.append("COLUMNS")
    marker = False
    for c in cols:
        integer = vtype[c] != "C"
        if integer != marker:
            kind = "'INTORG'" if integer else "'INTEND'"
            lines.append(f" M{len(lines)} 'MARKER' {kind}")
            marker = integer
        lines.append(f" {c} obj {obj[c]:.12g}")
        for i, (coefs, _, _) in enumerate(rows):
            if c in coefs:
                lines.append(f" {c} r{i} {coefs[c]:.12g}")
    if marker:
        lines.append(f" M{len(lines)} 'MARKER' 'INTEND'")
    lines.append("RHS")
    for i, (_, _, b) in enumerate(rows):
        if b:
            lines.append(f" rhs r{i} {b:.12g}")
    lines.append("BOUNDS")
    for c in cols:
        if lb[c] != 0:
            lines.append(f" LO bnd {c} {lb[c]:.12g}")
        if ub[c] is None:
            lines.append(f" PL bnd {c}")
        else:
            lines.append(f" UP bnd {c} {ub[c]:.12g}")
    lines.append("ENDATA")
    path.write_text("\n".join(lines) + "\n")


# Settings every solve of a model shares, by seed: a weaker root leaves a tree to
# restart from; the others steer the restart's own choices (cut levels, presolve's
# probing level, the objective cut).
COMMON = ["", "Heuristics=0", "Cuts=0", "Cuts=0 Heuristics=0", "Cuts=2", "Presolve=2 Heuristics=0",
          "QUOR_PAR_OBJCUT=1", "QUOR_PAR_OBJCUT=1 Cuts=0 Heuristics=0", "MIPFocus=2 Heuristics=0",
          "Cuts=1 Heuristics=0"]


def solve(binary, path, params, threads, common):
    env = dict(os.environ, QRX_BENCH_PARAMS=f"{common} {params}")
    try:
        out = subprocess.run([binary, str(path), str(threads), "20", "0"], env=env, capture_output=True,
                             text=True, timeout=120)
    except subprocess.TimeoutExpired:
        return ("timeout", None, 0)
    line = (out.stdout.strip().splitlines() or [""])[-1].split()
    if out.returncode != 0 or not line or line[0] == "error":
        return (f"crash rc={out.returncode} {' '.join(line)} {out.stderr.strip()[-200:]}", None, 0)
    return (line[0], float(line[1]), int(float(line[4])))


def check(binary, folder, seed):
    path = folder / f"rnd{seed}.mps"
    write_mps(path, seed, make_model(seed))
    common = COMMON[seed % len(COMMON)]
    results = [(name, *solve(binary, path, params, threads, common)) for name, params, threads in SETTINGS]
    decided = [(n, s, o) for n, s, o, _ in results if s in ("2", "3")]
    bad = any(not s.isdigit() for _, s, _, _ in results)
    if decided:
        _, s0, o0 = decided[0]
        for _, s, o in decided[1:]:
            if s != s0 or (s == "2" and abs(o - o0) > 1e-6 * max(1.0, abs(o0))):
                bad = True
    if not bad:
        path.unlink()
    return seed, bad, results, max(r[3] for r in results)


def main():
    binary, first, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    folder = pathlib.Path(sys.argv[4] if len(sys.argv) > 4 else tempfile.mkdtemp(prefix="restartgen"))
    folder.mkdir(parents=True, exist_ok=True)
    failures = trees = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=int(os.environ.get("JOBS", "2"))) as pool:
        for seed, bad, results, nodes in pool.map(lambda s: check(binary, folder, s), range(first, first + count)):
            trees += nodes > 1
            if bad:
                failures += 1
                print(f"rnd{seed} [{COMMON[seed % len(COMMON)]}]: " + "; ".join(f"{n} {s} {o} ({k} nodes)" for n, s, o, k in results), flush=True)
    print(f"models with a tree: {trees}")
    print(f"{count - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
