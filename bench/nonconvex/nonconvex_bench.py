"""Seeded nonconvex QPs, QCPs and MIQCPs with global optima known exactly, solved with
NonConvex 2. Each family's optimum comes from a finite candidate set that must hold the
optimum, enumerated here:

  bilinear-box   min x'Ay + c'x over a box: multilinear, so a vertex of the box is optimal;
                 all 2^(2n) vertices are enumerated.
  concave-poly   min -sum d_i (x_i - p_i)^2 over a box cut by two rows (n = 2, 3): a
                 concave function is least at a vertex of the polytope; the vertices are
                 enumerated from every n-subset of active bounds and rows.
  outside-disk   min c'x over a box with (x - a)^2 + (y - b)^2 >= r^2 (QCP): a linear
                 function over a box less a disk is least at a box vertex outside the
                 disk or where the circle meets an edge; those candidates are enumerated.
  integer-qc     max c'x (+ d y) with sum q_ij x_i x_j + e y x_0 <= b, x integer in
                 [0, 3]^n, y in [0, U] (MIQCP): every integer point is enumerated and y,
                 alone in one row, is set to its best value in closed form.

Prints one line per model (family, seed, status, objective, optimum, error, time) and a
closing line with the solved count (OPTIMAL within 1e-6 of the optimum, relative to
max(1, |opt|)) and the total and largest time."""
import itertools
import sys
import time

import numpy as np
import quorixpy as qp
from quorixpy import QRX


def bilinear_box(rng, n):
    A = rng.integers(-5, 6, size=(n, n)).astype(float)
    c = rng.integers(-3, 4, size=2 * n).astype(float)
    lo = rng.integers(-3, 1, size=2 * n).astype(float)
    hi = lo + rng.integers(1, 5, size=2 * n)

    def f(v):
        x, y = v[:n], v[n:]
        return float(x @ A @ y + c @ v)

    best = min(f(np.array(v)) for v in itertools.product(*[(lo[j], hi[j]) for j in range(2 * n)]))

    def build(m):
        v = [m.addVar(lb=lo[j], ub=hi[j]) for j in range(2 * n)]
        obj = qp.QuadExpr()
        for i in range(n):
            for k in range(n):
                if A[i, k]:
                    obj += A[i, k] * v[i] * v[n + k]
        obj += qp.quicksum(c[j] * v[j] for j in range(2 * n))
        m.setObjective(obj)
    return build, best


def concave_poly(rng, n):
    d = rng.integers(1, 4, size=n).astype(float)
    p = rng.uniform(0, 3, size=n).round(2)
    R = rng.integers(1, 4, size=(2, n)).astype(float)
    b = np.array([R[k].sum() * 2.0 for k in range(2)])  # the box corner 3 is cut off
    lo, hi = np.zeros(n), np.full(n, 3.0)
    # Halfspaces g'x <= h: the box and the two rows.
    G = [np.eye(n)[j] for j in range(n)] + [-np.eye(n)[j] for j in range(n)] + [R[0], R[1]]
    H = list(hi) + list(-lo) + list(b)
    best = None
    for rows in itertools.combinations(range(len(G)), n):
        M = np.array([G[k] for k in rows])
        if abs(np.linalg.det(M)) < 1e-9:
            continue
        x = np.linalg.solve(M, np.array([H[k] for k in rows]))
        if all(G[k] @ x <= H[k] + 1e-9 for k in range(len(G))):
            v = float(-(d * (x - p) ** 2).sum())
            best = v if best is None else min(best, v)

    def build(m):
        x = [m.addVar(lb=0, ub=3) for _ in range(n)]
        m.setObjective(-qp.quicksum(d[j] * (x[j] - p[j]) * (x[j] - p[j]) for j in range(n)))
        for k in range(2):
            m.addConstr(qp.quicksum(R[k, j] * x[j] for j in range(n)) <= b[k])
    return build, best


def outside_disk(rng):
    # The disk covers the corner (0, 0) that the positive costs prefer: the optimum is
    # where the circle meets an edge.
    c = rng.integers(1, 5, size=2).astype(float)
    a, bc = rng.uniform(0.2, 1.0, size=2).round(2)
    r = round(float(rng.uniform(1.3, 2.0)), 2)
    U = 3.0
    inside = lambda x, y: (x - a) ** 2 + (y - bc) ** 2 < r * r - 1e-12
    cand = [(x, y) for x in (0.0, U) for y in (0.0, U) if not inside(x, y)]
    for fixed in (0.0, U):
        s = r * r - (fixed - bc) ** 2  # x on the edge y = fixed
        if s >= 0:
            cand += [(a + sg * s ** 0.5, fixed) for sg in (-1, 1) if 0 <= a + sg * s ** 0.5 <= U]
        s = r * r - (fixed - a) ** 2  # y on the edge x = fixed
        if s >= 0:
            cand += [(fixed, bc + sg * s ** 0.5) for sg in (-1, 1) if 0 <= bc + sg * s ** 0.5 <= U]
    best = min(c[0] * x + c[1] * y for x, y in cand)

    def build(m):
        x = m.addVar(ub=U)
        y = m.addVar(ub=U)
        m.setObjective(c[0] * x + c[1] * y)
        m.addQConstr((x - a) * (x - a) + (y - bc) * (y - bc) >= r * r)
    return build, best


def integer_qc(rng, n):
    Q = rng.integers(-2, 4, size=(n, n)).astype(float)
    Q = np.triu(Q)
    c = rng.integers(1, 6, size=n).astype(float)
    dy, e, U = float(rng.integers(1, 4)), float(rng.integers(1, 3)), 4.0
    b = float(rng.integers(6, 15))
    best = None
    for x in itertools.product(range(4), repeat=n):
        x = np.array(x, dtype=float)
        base = float(x @ Q @ x)
        room = b - base  # e y x0 <= room
        if x[0] == 0:
            if room < 0:
                continue
            y = U
        else:
            if room < 0:
                continue
            y = min(U, room / (e * x[0]))
        v = float(c @ x + dy * y)
        best = v if best is None else max(best, v)

    def build(m):
        x = [m.addVar(ub=3, vtype=QRX.INTEGER) for _ in range(n)]
        y = m.addVar(ub=U)
        m.setObjective(qp.quicksum(c[j] * x[j] for j in range(n)) + dy * y, QRX.MAXIMIZE)
        q = qp.QuadExpr()
        for i in range(n):
            for k in range(i, n):
                if Q[i, k]:
                    q += Q[i, k] * x[i] * x[k]
        q += e * y * x[0]
        m.addQConstr(q <= b)
    return build, best


def models():
    out = []
    for seed in range(6):
        rng = np.random.default_rng(seed)
        out.append(("bilinear-box", seed, *bilinear_box(rng, 2 + seed % 3)))
    for seed in range(6):
        rng = np.random.default_rng(100 + seed)
        out.append(("concave-poly", seed, *concave_poly(rng, 2 + seed % 2)))
    for seed in range(6):
        rng = np.random.default_rng(200 + seed)
        out.append(("outside-disk", seed, *outside_disk(rng)))
    for seed in range(6):
        rng = np.random.default_rng(300 + seed)
        out.append(("integer-qc", seed, *integer_qc(rng, 3 + seed % 2)))
    return out


def main():
    limit = float(sys.argv[1]) if len(sys.argv) > 1 else 60.0
    threads = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    env = qp.Env(params={"OutputFlag": 0})
    solved, total, worst = 0, 0.0, 0.0
    cases = models()
    print("%-13s %4s %7s %14s %14s %9s %8s" % ("family", "seed", "status", "objective", "optimum", "error", "time"))
    for fam, seed, build, best in cases:
        m = qp.Model(fam, env)
        m.Params.NonConvex = 2
        m.Params.MIPGap = 1e-6
        m.Params.TimeLimit = limit
        m.Params.Threads = threads
        build(m)
        t0 = time.perf_counter()
        status, obj = "error", float("nan")
        try:
            m.optimize()
            status = {QRX.OPTIMAL: "optimal", QRX.TIME_LIMIT: "limit"}.get(m.Status, str(m.Status))
            obj = m.ObjVal if m.SolCount else float("nan")
        except qp.QuorixError as e:
            status = "err%d" % e.errno
        t = time.perf_counter() - t0
        err = abs(obj - best) / max(1.0, abs(best)) if obj == obj else float("inf")
        ok = status == "optimal" and err <= 1e-6
        solved += ok
        total += t
        worst = max(worst, t)
        print("%-13s %4d %7s %14.7f %14.7f %9.1e %8.3f%s" % (fam, seed, status, obj, best, err, t, "" if ok else "  !"))
        m.dispose()
    print("solved %d of %d at the optimum; total %.2f s, largest %.2f s" % (solved, len(cases), total, worst))
    env.dispose()
    return 0 if solved == len(cases) else 1


if __name__ == "__main__":
    sys.exit(main())
