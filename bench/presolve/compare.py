"""Runs bench_presolve on a folder of MIP models and cbc's preprocessing on each model
(cbc <model> -maxNodes 0 -solve -quit, whose "processed model has R rows, C columns
... and N elements" line is read), and prints both sizes side by side with the ratios
ours / cbc and their geometric means. Our time is that of the main presolve alone; the
last columns are the probing pass run once on the unpresolved model (time, columns fixed,
columns substituted)."""
import math
import re
import subprocess
import sys
import pathlib


def cbc_sizes(model):
    try:
        out = subprocess.run(["cbc", str(model), "-maxNodes", "0", "-solve", "-quit"], capture_output=True,
                             text=True, timeout=300)
    except subprocess.TimeoutExpired:
        return None
    m = re.search(r"processed model has (\d+) rows, (\d+) columns.* and (\d+) elements", out.stdout)
    t = re.search(r"Total time.*Wallclock seconds\):\s+(\S+)", out.stdout)
    if not m:
        return None
    return int(m.group(1)), int(m.group(2)), int(m.group(3)), float(t.group(1)) if t else None


def main():
    runner, data = sys.argv[1], pathlib.Path(sys.argv[2])
    out = subprocess.run([runner, str(data)], capture_output=True, text=True, check=True).stdout
    files = {p.name.split(".")[0]: p for p in data.iterdir() if p.name.endswith((".mps", ".mps.gz"))}
    print(f"{'model':<10} {'rows':>6} {'cols':>6} {'nnz':>7} | {'ours r':>6} {'c':>6} {'nz':>7} {'ms':>8} | "
          f"{'cbc r':>6} {'c':>6} {'nz':>7} | {'r/r':>5} {'c/c':>5} {'nz/nz':>5} | {'probe ms':>8} {'fix':>5} {'subst':>5}")
    logs = [[], [], []]
    for line in out.splitlines():
        f = line.split()
        if len(f) != 12:
            print(line)
            continue
        name, r, c, z, pr, pc, pz, status, ms = f[0], *map(int, f[1:8]), float(f[8])
        probe = f"{float(f[9]):>8.1f} {int(f[10]):>5} {int(f[11]):>5}"
        cb = cbc_sizes(files[name]) if name in files else None
        cbs = f"{cb[0]:>6} {cb[1]:>6} {cb[2]:>7}" if cb else f"{'-':>6} {'-':>6} {'-':>7}"
        ratios = []
        if cb:
            for k, (a, b) in enumerate(((pr, cb[0]), (pc, cb[1]), (pz, cb[2]))):
                if a > 0 and b > 0:
                    logs[k].append(math.log(a / b))
                ratios.append(f"{a / b:5.2f}" if b > 0 else f"{'-':>5}")
        else:
            ratios = [f"{'-':>5}"] * 3
        note = "" if status == 0 else f"  (status {status})"
        print(f"{name:<10} {r:>6} {c:>6} {z:>7} | {pr:>6} {pc:>6} {pz:>7} {ms:>8.1f} | {cbs} | {' '.join(ratios)} | {probe}{note}")
    means = [f"{math.exp(sum(l) / len(l)):5.2f}" if l else f"{'-':>5}" for l in logs]
    print(f"geometric mean of the size ratios ours / cbc: rows {means[0]}, columns {means[1]}, nonzeros {means[2]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
