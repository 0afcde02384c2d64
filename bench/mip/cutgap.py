"""The cut loop's worth on every MIP file of a folder: bench_mip on one thread with
Cuts=-1 (defaults) and Cuts=0, each to optimality (time, nodes) and after the root
alone (NodeLimit=1: the bound), the share of the root gap the cuts close
((bound with cuts - bound without) / (optimum - bound without); the models are
minimisations),
and cbc (-threads 0, its defaults) beside them with the time ratios.
Usage: cutgap.py <bench_mip> <folder> [limit seconds] [gap] [optima.tsv]"""
import math
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import compare  # noqa: E402


def main():
    runner, folder = sys.argv[1], pathlib.Path(sys.argv[2])
    limit = float(sys.argv[3]) if len(sys.argv) > 3 else 60.0
    rel_gap = float(sys.argv[4]) if len(sys.argv) > 4 else 1e-6
    known = compare.optima(pathlib.Path(sys.argv[5]) if len(sys.argv) > 5 else folder.parent / "optima.tsv")
    print(f"{'model':10} {'cuts':>5} {'status':>8} {'time':>8} {'nodes':>8} {'root bd':>14} {'closed':>7}"
          f" {'cbc time':>9} {'ratio':>7}")
    for model in sorted(folder.glob("*.mps*")):
        name = model.name.split(".")[0]
        opt = known.get(name)
        cbc_status, _, _, _, cbc_time = compare.cbc(model, limit, rel_gap)
        root = {}
        for cuts in (0, -1):
            # Bound after the root: ObjBound of a NodeLimit=1 run, read from its own line.
            out = compare.subprocess.run([runner, str(model), "1", str(limit), str(rel_gap)], capture_output=True,
                                         text=True, timeout=limit + 60,
                                         env={**compare.os.environ,
                                              "QRX_BENCH_PARAMS": f"Cuts={cuts} NodeLimit=1"}).stdout.split()
            root[cuts] = float(out[2]) if len(out) > 2 else math.nan
        for cuts in (-1, 0):
            status, obj, _, nodes, secs = compare.ours(runner, model, limit, rel_gap, f"Cuts={cuts}")
            closed = ""
            if opt is not None and cuts == -1:
                den = opt - root[0]
                closed = f"{100.0 * (root[-1] - root[0]) / den:6.1f}%" if den > 1e-9 else "   -  "
            ratio = f"{secs / max(cbc_time, 1e-3):7.2f}" if secs and cbc_time else "     - "
            print(f"{name:10} {cuts:5d} {status:>8} {secs if secs is not None else math.nan:8.2f} "
                  f"{nodes if nodes is not None else -1:8d} {root[cuts]:14.6g} {closed:>7} "
                  f"{cbc_time if cbc_time is not None else math.nan:9.2f} {ratio} ({cbc_status})")


if __name__ == "__main__":
    main()
