#!/usr/bin/env python3
"""LP presolve figures per netlib model next to clp's presolve on the same file.

    lp_compare.py <bench_lp_presolve binary> <data folder>

Per model: rows, columns and nonzeros removed by our LP presolve and by `clp -presolve on`
("Presolve X (-a) rows, Y (-b) columns and Z (-c) elements"), our presolve time, our solve
time with Presolve -1 and 0, the clean-up iterations of the postsolved basis, and clp's
solve time, the dependent rows the rank-revealing LU removed and the time it added to the
presolve. Closes with the removed rows plus columns summed over the models (ours, clp's)
and the geometric means of time(-1)/time(0) and of our time(-1) over
clp's.
"""
import math
import re
import subprocess
import sys
import time
from pathlib import Path

PRESOLVE = re.compile(r"Presolve (\d+) \(-(\d+)\) rows, (\d+) \(-(\d+)\) columns and (\d+) \(-(\d+)\) elements")


def clp_figures(path):
    start = time.perf_counter()
    try:
        out = subprocess.run(["clp", str(path), "-presolve", "on", "-solve"], capture_output=True, text=True,
                             timeout=600).stdout
    except (OSError, subprocess.TimeoutExpired):
        return None
    ms = (time.perf_counter() - start) * 1000
    m = PRESOLVE.search(out)
    removed = (int(m.group(2)), int(m.group(4)), int(m.group(6))) if m else (0, 0, 0)
    return removed, ms


def gmean(values):
    values = [v for v in values if v > 0]
    return math.exp(sum(math.log(v) for v in values) / len(values)) if values else float("nan")


def main():
    binary, data = sys.argv[1], Path(sys.argv[2])
    out = subprocess.run([binary, str(data)], capture_output=True, text=True, check=True).stdout
    print(f"{'model':10} {'rows':>6} {'cols':>6} {'nnz':>7} | {'-rows':>6} {'-cols':>6} {'-nnz':>7} | "
          f"{'clp-r':>6} {'clp-c':>6} {'clp-nz':>7} | {'pre ms':>8} {'ms(-1)':>9} {'ms(0)':>9} {'clp ms':>9} "
          f"{'clean-up':>8} {'dep':>4} {'dep ms':>7} obj(-1) obj(0)")
    ratio_on_off, ratio_clp = [], []
    removed_ours = removed_clp = 0
    for line in out.splitlines():
        f = line.split()
        if len(f) != 16:
            print(line)
            continue
        name = f[0]
        rows, cols, nnz, dr, dc, dn = map(int, f[1:7])
        pre_ms, obj_on, ms_on, obj_off, ms_off, iters = map(float, f[8:14])
        dep, dep_ms = int(f[14]), float(f[15])
        files = sorted(data.glob(name + ".mps*"))
        clp = clp_figures(files[0]) if files else None
        (cr, cc, cn), cms = clp if clp else ((0, 0, 0), float("nan"))
        print(f"{name:10} {rows:6} {cols:6} {nnz:7} | {dr:6} {dc:6} {dn:7} | {cr:6} {cc:6} {cn:7} | "
              f"{pre_ms:8.2f} {ms_on:9.2f} {ms_off:9.2f} {cms:9.2f} {iters:8.0f} {dep:4} {dep_ms:7.2f} "
              f"{obj_on:.10g} {obj_off:.10g}")
        ratio_on_off.append(ms_on / ms_off if ms_off > 0 else 0)
        removed_ours += dr + dc
        removed_clp += cr + cc
        if clp:
            ratio_clp.append(ms_on / cms if cms > 0 else 0)
    print(f"removed rows plus columns: ours {removed_ours}, clp {removed_clp}")
    print(f"geometric mean time(-1)/time(0): {gmean(ratio_on_off):.3f}")
    print(f"geometric mean time(-1)/clp: {gmean(ratio_clp):.3f}")


if __name__ == "__main__":
    main()
