"""Runs bench_presolve on a folder of MIP models with the sparsifying passes off
(PreSparsify=0 QUOR_PAR_PRESS2MIP=0), with the defaults, and with the defaults plus the
binary orientation (QUOR_PAR_SYMMTRANS=2) (or, with "special", the special-row passes
off and on), and prints per model the rows, columns and
nonzeros removed and the presolve time of each run beside what cbc's preprocessing
removes. PreSparsify=0 also switches off the other sparsify pass."""
import pathlib
import subprocess
import sys

from compare import cbc_sizes

RUNS = (("off", ["PreSparsify=0", "QUOR_PAR_PRESS2MIP=0"]), ("on", []), ("on+orient", ["QUOR_PAR_SYMMTRANS=2"]))
# "special" as third argument: the passes on variable-bound, dual-redundant, precedence
# and implication rows off, then on (the defaults).
SPECIAL = ["QUOR_PAR_PREVUBLIFT=0", "QUOR_PAR_PREDUALREDUNDANT=0", "QUOR_PAR_PRETRANSRED=0", "QUOR_PAR_PREMERGEVUBS=0"]
RUN_SETS = {"sparsify": RUNS, "special": (("off", SPECIAL), ("on", []))}


def sizes(runner, data, settings):
    out = subprocess.run([runner, str(data), *settings], capture_output=True, text=True, check=True).stdout
    res = {}
    for line in out.splitlines():
        f = line.split()
        if len(f) == 12:
            res[f[0]] = (*map(int, f[1:8]), float(f[8]))
    return res


def main():
    runner, data = sys.argv[1], pathlib.Path(sys.argv[2])
    run_set = RUN_SETS[sys.argv[3] if len(sys.argv) > 3 else "sparsify"]
    files = {p.name.split(".")[0]: p for p in data.iterdir() if p.name.endswith((".mps", ".mps.gz"))}
    runs = [(name, sizes(runner, data, s)) for name, s in run_set]
    head = " | ".join(f"{name:>9}: {'-r':>5} {'-c':>5} {'-nz':>6} {'ms':>7}" for name, _ in runs)
    print(f"{'model':<10} | {head} | {'cbc':>3}: {'-r':>5} {'-c':>5} {'-nz':>6}")
    totals = [[0, 0, 0, 0.0] for _ in runs]
    for model in sorted(runs[0][1]):
        cells = []
        for k, (name, res) in enumerate(runs):
            r, c, z, pr, pc, pz, status, ms = res[model]
            d = (r - pr, c - pc, z - pz)
            for t in range(3):
                totals[k][t] += d[t]
            totals[k][3] += ms
            cells.append(f"{'':>9}  {d[0]:>5} {d[1]:>5} {d[2]:>6} {ms:>7.1f}" + ("*" if status else ""))
        r, c, z = runs[0][1][model][:3]
        cb = cbc_sizes(files[model]) if model in files else None
        cbs = f"{r - cb[0]:>5} {c - cb[1]:>5} {z - cb[2]:>6}" if cb else f"{'-':>5} {'-':>5} {'-':>6}"
        print(f"{model:<10} | {' | '.join(cells)} |      {cbs}")
    print("totals     | " + " | ".join(f"{'':>9}  {t[0]:>5} {t[1]:>5} {t[2]:>6} {t[3]:>7.1f}" for t in totals))
    print("(* presolve ended with a status: solved or decided)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
