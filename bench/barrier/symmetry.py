"""The symmetry reduction on generated symmetric LPs at growing sizes: transportation from
k identical sources, assignment of jobs to identical machines with overtime, and the
LP relaxation of bin covering. Each model is written as free MPS into a folder and
solved by the barrier of this library with QUOR_PAR_PRESYMMPASSES 0 (no reduction) and
1 (reduced), without crossover and with it, beside clp -barrier on the same file. Per
model: our status and processor seconds for the four runs, the speed-up of the
reduction, clp's seconds, and whether every objective agrees with the unreduced one
within 1e-6 (relative)."""
import pathlib
import sys

from compare import clp, run_measured


def write_mps(path, name, obj, lb, ub, rows, sense_max=False):
    """Fixed-format MPS. rows: list of (sense, rhs, [(col, val), ...]); columns C<j>, rows R<i>."""
    def line(f1, f2, f3="", f4=""):
        return (" %-2s %-8s  %-8s  %s" % (f1, f2, f3, f4)).rstrip()

    cols = [[] for _ in obj]
    for i, (_, _, entries) in enumerate(rows):
        for j, v in entries:
            cols[j].append((i, v))
    out = ["NAME %s" % name]
    if sense_max:
        out += ["OBJSENSE", "    MAX"]
    out.append("ROWS")
    out.append(line("N", "OBJ"))
    for i, (s, _, _) in enumerate(rows):
        out.append(line({"<": "L", ">": "G", "=": "E"}[s], "R%d" % i))
    out.append("COLUMNS")
    for j, c in enumerate(obj):
        if c != 0:
            out.append(line("", "C%d" % j, "OBJ", "%.12g" % c))
        for i, v in cols[j]:
            out.append(line("", "C%d" % j, "R%d" % i, "%.12g" % v))
    out.append("RHS")
    for i, (_, r, _) in enumerate(rows):
        if r != 0:
            out.append(line("", "RHS", "R%d" % i, "%.12g" % r))
    out.append("BOUNDS")
    for j in range(len(obj)):
        if lb[j] != 0:
            out.append(line("LO", "BND", "C%d" % j, "%.12g" % lb[j]))
        if ub[j] is not None:  # no upper bound: the MPS default
            out.append(line("UP", "BND", "C%d" % j, "%.12g" % ub[j]))
    out.append("ENDATA")
    path.write_text("\n".join(out) + "\n")


def transportation(k, d):
    obj, lb, ub, rows = [], [], [], []
    for _ in range(k):
        for j in range(d):
            obj.append(1.0 + j % 3 + 0.25 * j)
            lb.append(0)
            ub.append(None)
    supply = 2.0 * sum(3.0 + j for j in range(d)) / k
    for i in range(k):
        rows.append(("<", supply, [(i * d + j, 1.0) for j in range(d)]))
    for j in range(d):
        rows.append((">", 3.0 + j, [(i * d + j, 1.0) for i in range(k)]))
    return obj, lb, ub, rows, False


def assignment(jobs, machines):
    obj, lb, ub, rows = [], [], [], []
    for i in range(jobs):
        for _ in range(machines):
            obj.append(1.0 + i % 17)
            lb.append(0)
            ub.append(1)
    for _ in range(machines):
        obj.append(7.0)
        lb.append(0)
        ub.append(None)
    total = sum(2.0 + i % 13 for i in range(jobs))
    for i in range(jobs):
        rows.append(("=", 1.0, [(i * machines + k, 1.0) for k in range(machines)]))
    for k in range(machines):
        rows.append(("<", 0.8 * total / machines,
                     [(i * machines + k, 2.0 + i % 13) for i in range(jobs)] + [(jobs * machines + k, -1.0)]))
    return obj, lb, ub, rows, False


def bin_covering(items, bins):
    obj, lb, ub, rows = [], [], [], []
    for _ in range(items):
        for _ in range(bins):
            obj.append(0.0)
            lb.append(0)
            ub.append(1)
    for _ in range(bins):
        obj.append(1.0)
        lb.append(0)
        ub.append(1)
    for i in range(items):
        rows.append(("<", 1.0, [(i * bins + b, 1.0) for b in range(bins)]))
    for b in range(bins):
        rows.append((">", 0.0, [(i * bins + b, 1.0 + 0.5 * (i % 11)) for i in range(items)] + [(items * bins + b, -10.0)]))
    return obj, lb, ub, rows, True


SIZES = {
    "transportation": (transportation, [(20, 50), (50, 200), (100, 500)]),
    "assignment": (assignment, [(50, 20), (200, 50), (500, 100)]),
    "bincovering": (bin_covering, [(50, 20), (200, 50), (500, 100)]),
}


def ours(runner, path, crossover, passes, timeout):
    out, _ = run_measured(["timeout", str(timeout), runner, str(path), str(crossover), "-1", str(passes)], timeout)
    parts = out.split()
    if len(parts) < 3 or parts[0] == "error":
        return None, None, "error"
    return (float(parts[1]) if parts[0] == "2" else None), float(parts[2]), parts[0]


def main():
    runner, folder, timeout = sys.argv[1], pathlib.Path(sys.argv[2]), int(sys.argv[3])
    folder.mkdir(parents=True, exist_ok=True)
    print("%-26s %8s %8s %7s %8s %8s %7s %8s %s" % ("model", "plain", "reduced", "gain", "plainX", "reducedX",
                                                      "gainX", "clp", "agree"))
    for family, (make, sizes) in SIZES.items():
        for a, b in sizes:
            obj, lb, ub, rows, is_max = make(a, b)
            name = "%s_%d_%d" % (family, a, b)
            path = folder / (name + ".mps")
            write_mps(path, name, obj, lb, ub, rows, is_max)
            runs = [ours(runner, path, x, p, timeout) for x, p in ((0, 0), (0, 1), (-1, 0), (-1, 1))]
            c = clp(path, True, timeout)
            base = runs[0][0]
            agree = base is not None and all(r[0] is not None and abs(r[0] - base) <= 1e-6 * max(1, abs(base))
                                             for r in runs)

            def t(r):
                return "%.3f" % r[1] if r[1] is not None else r[2]

            def gain(p, q):
                return "%.1f" % (max(p[1], 1e-3) / max(q[1], 1e-3)) if p[1] is not None and q[1] is not None else "-"

            print("%-26s %8s %8s %7s %8s %8s %7s %8s %s" % (
                name, t(runs[0]), t(runs[1]), gain(runs[0], runs[1]), t(runs[2]), t(runs[3]), gain(runs[2], runs[3]),
                "%.3f" % c["time"] if "time" in c else c["status"], "yes" if agree else "NO"), flush=True)


if __name__ == "__main__":
    main()
