"""The cut loop at defaults against Cuts 0 and GomoryPasses 0 (see bench/mip/cutloop), beside
cbc, with the ratios of time, nodes and root gap closed to cbc's. The root gap closed is
measured from each solver's own root LP: ours from the bound of a run without cut passes,
cbc's from its "Continuous objective value" to the objective after its root cuts."""
import math
import pathlib
import re
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import compare  # noqa: E402  (the runner and cbc readers)
import mirfamily  # noqa: E402

SETTINGS = [("default", ""), ("Cuts 0", "Cuts=0"), ("Gomory 0", "GomoryPasses=0")]


def cbc_run(model, limit, rel_gap):
    """status, nodes, seconds and root gap closed (or None) of a cbc solve."""
    out = subprocess.run(["cbc", str(model), "-threads", "0", "-sec", str(limit), "-ratioGap", str(rel_gap),
                          "-solve", "-quit"], capture_output=True, text=True, timeout=limit + 60).stdout
    status = "optimal" if "Result - Optimal solution found" in out else "other"
    nodes = re.search(r"Enumerated nodes:\s+(\d+)", out)
    secs = re.search(r"Total time.*Wallclock seconds\):\s+(\S+)", out)
    lp = re.search(r"Continuous objective value is (\S+)", out)
    root = re.search(r"Cuts at root node changed objective from (\S+) to (\S+)", out)
    obj = re.search(r"Objective value:\s+(\S+)", out)
    closed = None
    if lp and obj:
        lo, best = float(lp.group(1)), float(obj.group(1))
        after = float(root.group(2)) if root else lo
        if abs(best - lo) > 1e-9:
            closed = (after - lo) / (best - lo)
    return (status, int(nodes.group(1)) if nodes else None, float(secs.group(1)) if secs else None, closed)


def ratio(a, b, floor=1e-3):
    if a is None or b is None:
        return None
    return max(a, floor) / max(b, floor)


def main():
    runner, data, limit = sys.argv[1], pathlib.Path(sys.argv[2]), int(sys.argv[3])
    known = compare.optima(pathlib.Path(sys.argv[4]))
    extra = sys.argv[5] if len(sys.argv) > 5 else ""  # settings for every run
    fmt = lambda v, f: format(v, f) if v is not None else "-"
    pct = lambda v: f"{100 * v:.1f}%" if v is not None else "-"
    head = f"{'model':10}" + "".join(f" {n + ' closed':>16} {n + ' nodes':>15} {n + ' s':>11}" for n, _ in SETTINGS)
    print(head + f" {'cbc closed':>11} {'cbc nodes':>10} {'cbc s':>8}")
    rows = []
    for model in sorted(data.glob("*.mps*")):
        name = model.name.split(".")[0]
        opt = known.get(name)
        lp = mirfamily.run(runner, model, limit, f"{extra} Cuts=0 CutPasses=0 NodeLimit=1")
        line = f"{name:10}"
        got = []
        for _, params in SETTINGS:
            root = mirfamily.run(runner, model, limit, f"{extra} {params} NodeLimit=1")
            full = mirfamily.run(runner, model, limit, f"{extra} {params}")
            closed = None
            if root and lp and opt is not None and abs(opt - lp["bound"]) > 1e-9:
                closed = (root["bound"] - lp["bound"]) / (opt - lp["bound"])
            nodes = f"{full['nodes']:.0f}" if full else "error"
            if full and full["status"] != 2:
                nodes += "*"  # not solved within the limit
            line += f" {pct(closed):>16} {nodes:>15} {fmt(full and full['secs'], '.2f'):>11}"
            got.append((closed, full["nodes"] if full else None, full["secs"] if full else None))
        cstatus, cnodes, csecs, cclosed = cbc_run(model, limit, 1e-6)
        line += f" {pct(cclosed):>11} {fmt(cnodes, 'd'):>10} {fmt(csecs, '.2f'):>8}"
        if cstatus != "optimal":
            line += "*"
        print(line, flush=True)
        rows.append((name, got, (cclosed, cnodes, csecs)))
    print()
    print("ratios to cbc (time, nodes with 1 as the smallest count, root gap closed)")
    print(f"{'model':10}" + "".join(f" {n + ' t':>11} {n + ' n':>11} {n + ' gap':>13}" for n, _ in SETTINGS))
    logs = [[[], [], []] for _ in SETTINGS]
    for name, got, (cclosed, cnodes, csecs) in rows:
        line = f"{name:10}"
        for k, (closed, nodes, secs) in enumerate(got):
            r = (ratio(secs, csecs), ratio(nodes, cnodes, 1.0), ratio(closed, cclosed, 1e-3) if cclosed else None)
            for q, v in enumerate(r):
                if v is not None and v > 0:
                    logs[k][q].append(math.log(v))
            line += f" {fmt(r[0], '.2f'):>11} {fmt(r[1], '.2f'):>11} {fmt(r[2], '.2f'):>13}"
        print(line)
    line = f"{'geo. mean':10}"
    for k in range(len(SETTINGS)):
        for q, w in enumerate((11, 11, 13)):
            v = math.exp(sum(logs[k][q]) / len(logs[k][q])) if logs[k][q] else None
            line += f" {fmt(v, '.2f'):>{w}}"
    print(line)


if __name__ == "__main__":
    main()
