"""The barrier of this library beside clp's on every model file of a folder, for two
roads: without crossover (ours Crossover 0, clp "-crossover off -barrier") and with it
(ours at the default, clp "-barrier"). One thread each. Per model and road: status,
relative error of the objective against the published optimum, barrier iterations,
processor time of the solve (ours around QRXoptimize, clp's from its "Optimal objective
... time T" line), the time ratio ours / clp (1 ms the smallest time counted), the factor
nonzeros (ours from the statistics block, clp's "elements in sparse Cholesky"), our
ordering time, and the peak resident memory of each process in MB. Closing note per
road: the geometric mean of the time ratios and of the factor-size ratios over the
models both solved to optimality."""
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
            if len(f) >= 6:
                known[f[1]] = float(f[5])
    return known


def run_measured(args, timeout):
    """stdout and the child's peak resident memory in MB (the timeout command bounds the run)."""
    p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    out = p.stdout.read()
    _, _, usage = os.wait4(p.pid, 0)
    p.returncode = 0
    return out, usage.ru_maxrss / 1024.0


def ours(runner, model, crossover, timeout):
    out, mem = run_measured(["timeout", str(timeout), runner, str(model), str(crossover)], timeout)
    parts = out.split()
    if len(parts) < 6 or parts[0] == "error":
        return dict(status="error", mem=mem)
    status = {"2": "optimal", "3": "infeasible", "4": "inf_or_unbd", "5": "unbounded"}.get(parts[0], "status" + parts[0])
    return dict(status=status, obj=float(parts[1]) if parts[0] == "2" else None, time=float(parts[2]),
                iters=int(parts[3]), nz=float(parts[4]), order=float(parts[5]), mem=mem)


def clp(model, crossover, timeout):
    args = ["timeout", str(timeout), "clp", str(model)] + ([] if crossover else ["-crossover", "off"]) + ["-barrier"]
    out, mem = run_measured(args, timeout)
    r = dict(status="error", mem=mem)
    m = re.search(r"([0-9.]+(?:[eE][-+]?[0-9]+)?) elements in sparse Cholesky", out)
    nz = float(m.group(1)) if m else None
    m = re.search(r"(Optimal|PrimalInfeasible|DualInfeasible|Infeasible|Unbounded|Stopped)\s+objective\s+(\S+)"
                  r"\s+-\s+(\d+)\s+iterations\s+time\s+(\S+)", out)
    if m:
        status = {"Optimal": "optimal", "DualInfeasible": "unbounded", "Unbounded": "unbounded",
                  "Stopped": "stopped"}.get(m.group(1), "infeasible")
        r = dict(status=status, obj=float(m.group(2)) if status == "optimal" else None,
                 time=float(m.group(4).rstrip(",")), iters=int(m.group(3)), nz=nz, mem=mem)
    return r


def rel(obj, opt):
    if obj is None or opt is None:
        return "-"
    return "%.1e" % (abs(obj - opt) / max(1.0, abs(opt)))


def fmt(v, f):
    return f % v if v is not None else "-"


def main():
    runner, folder, timeout = sys.argv[1], pathlib.Path(sys.argv[2]), int(sys.argv[3])
    known = optima(folder.parent / "optima.tsv")
    models = sorted(p for p in folder.iterdir() if re.search(r"\.(mps|lp)(\.gz|\.bz2)?$", p.name))
    for crossover, label in ((0, "without crossover"), (-1, "with crossover")):
        print("\nBarrier %s (ours Crossover %d; clp %s)" % (label, crossover,
                                                          "-barrier" if crossover else "-crossover off -barrier"))
        print("%-10s %-9s %-8s %5s %9s %-9s %-8s %5s %9s %7s %10s %10s %7s %7s %7s" % (
            "model", "ours", "err", "iters", "time", "clp", "err", "iters", "time", "ratio", "our nz", "clp nz",
            "order", "MB", "clp MB"))
        ratios, nzratios = [], []
        for path in models:
            name = re.sub(r"\.(mps|lp)(\.gz|\.bz2)?$", "", path.name)
            opt = known.get(name)
            a = ours(runner, path, crossover, timeout)
            b = clp(path, crossover, timeout)
            ratio = None
            if a["status"] == "optimal" and b["status"] == "optimal":
                ratio = max(a["time"], 1e-3) / max(b["time"], 1e-3)
                ratios.append(ratio)
                if a.get("nz", -1) > 0 and b.get("nz"):
                    nzratios.append(a["nz"] / b["nz"])
            print("%-10s %-9s %-8s %5s %9s %-9s %-8s %5s %9s %7s %10s %10s %7s %7s %7s" % (
                name, a["status"], rel(a.get("obj"), opt), fmt(a.get("iters"), "%d"), fmt(a.get("time"), "%.3f"),
                b["status"], rel(b.get("obj"), opt), fmt(b.get("iters"), "%d"), fmt(b.get("time"), "%.3f"),
                fmt(ratio, "%.2f"), fmt(a.get("nz"), "%.0f"), fmt(b.get("nz"), "%.0f"), fmt(a.get("order"), "%.2f"),
                fmt(a.get("mem"), "%.0f"), fmt(b.get("mem"), "%.0f")), flush=True)
        if ratios:
            g = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
            print("geometric mean of the time ratio over %d models both solved: %.2f" % (len(ratios), g))
        if nzratios:
            g = math.exp(sum(math.log(r) for r in nzratios) / len(nzratios))
            print("geometric mean of the factor-size ratio (ours / clp): %.2f" % g)


if __name__ == "__main__":
    main()
