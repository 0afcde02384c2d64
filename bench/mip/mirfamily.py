"""Root bound and search with and without the MIR family (see bench/mip/mirfamily)."""
import os
import pathlib
import subprocess
import sys

BASE = "Presolve=0 Heuristics=0 Cuts=0"
FAMILY = BASE + " MIRCuts=2 FlowCoverCuts=2 StrongCGCuts=2 CutAggPasses=5"


def optima(path):
    known = {}
    for line in path.read_text().splitlines():
        parts = line.split("\t")
        if len(parts) >= 6 and not line.startswith("#"):
            try:
                known[parts[1]] = float(parts[5])
            except ValueError:
                pass
    return known


def run(runner, model, limit, params):
    env = dict(os.environ, QRX_BENCH_PARAMS=params)
    out = subprocess.run([runner, str(model), "1", str(limit), "1e-6"], env=env, capture_output=True, text=True)
    fields = out.stdout.split()
    if len(fields) < 7 or fields[0] == "error":
        return None
    status, obj, bound, secs, nodes, _iters, work = fields[:7]
    return {"status": int(status), "obj": float(obj), "bound": float(bound), "secs": float(secs),
            "nodes": float(nodes), "work": float(work)}


def main():
    runner, data, limit = sys.argv[1], pathlib.Path(sys.argv[2]), int(sys.argv[3])
    known = optima(pathlib.Path(sys.argv[4]))
    print(f"{'model':10} {'root none':>14} {'root MIR':>14} {'closed':>8} {'nodes none':>11} {'nodes MIR':>10} "
          f"{'s none':>8} {'s MIR':>8}")
    for model in sorted(data.glob("*.mps*")):
        name = model.name.split(".")[0]
        r0 = run(runner, model, limit, BASE + " NodeLimit=1")
        r1 = run(runner, model, limit, FAMILY + " NodeLimit=1")
        s0 = run(runner, model, limit, BASE)
        s1 = run(runner, model, limit, FAMILY)
        if not (r0 and r1 and s0 and s1):
            print(f"{name:10} error")
            continue
        opt = known.get(name)
        closed = "-"
        if opt is not None and abs(opt - r0["bound"]) > 1e-9:
            closed = f"{100 * (r1['bound'] - r0['bound']) / (opt - r0['bound']):.1f}%"
        print(f"{name:10} {r0['bound']:14.6g} {r1['bound']:14.6g} {closed:>8} {s0['nodes']:11.0f} "
              f"{s1['nodes']:10.0f} {s0['secs']:8.2f} {s1['secs']:8.2f}")


if __name__ == "__main__":
    main()
