#!/usr/bin/env python3
"""Runs the network simplex, the dual simplex (Method 1) and clp on each MPS file of a
folder and prints status, objective, seconds and the time ratios side by side.

Usage: compare.py <bench_network binary> <folder> [timeout seconds] [repeat]
"""
import math
import os
import re
import subprocess
import sys


def ours(binary, path, mode, timeout):
    try:
        out = subprocess.run([binary, path, mode], capture_output=True, text=True, timeout=timeout).stdout.split()
    except subprocess.TimeoutExpired:
        return None
    if len(out) < 4 or out[0] == "error":
        return None
    return int(out[0]), float(out[1]), float(out[2])


def clp(path, timeout):
    try:
        text = subprocess.run(["clp", path, "-solve", "-quit"], capture_output=True, text=True, timeout=timeout).stdout
    except subprocess.TimeoutExpired:
        return None
    m = re.search(r"Optimal objective\s+(\S+)\s+-\s+\d+ iterations time\s+([0-9.]+)", text)
    if not m:
        return (3, 0.0, 0.0) if "infeasible" in text.lower() else None
    return 2, float(m.group(1)), float(m.group(2))


def best(runs):
    runs = [r for r in runs if r]
    return min(runs, key=lambda r: r[2]) if runs else None


def main():
    binary, folder = sys.argv[1], sys.argv[2]
    timeout = float(sys.argv[3]) if len(sys.argv) > 3 else 600
    repeat = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    files = sorted((f for f in os.listdir(folder) if f.endswith(".mps")),
                   key=lambda f: int(re.sub(r"\D", "", f) or 0))
    print(f"{'model':<12} {'net s':>9} {'dual s':>9} {'clp s':>9} {'dual/net':>9} {'clp/net':>9}  objectives agree")
    ratios = {"dual": [], "clp": []}
    for f in files:
        path = os.path.join(folder, f)
        net = best([ours(binary, path, "net", timeout) for _ in range(repeat)])
        dual = best([ours(binary, path, "dual", timeout) for _ in range(repeat)])
        ref = best([clp(path, timeout) for _ in range(repeat)])

        def secs(r):
            return f"{r[2]:9.3f}" if r else f"{'-':>9}"

        def ratio(r, key):
            if not r or not net or net[2] <= 0:
                return f"{'-':>9}"
            q = max(r[2], 1e-6) / max(net[2], 1e-6)
            ratios[key].append(q)
            return f"{q:9.2f}"

        objs = [r[1] for r in (net, dual, ref) if r and r[0] == 2]
        agree = bool(objs) and all(abs(o - objs[0]) <= 1e-6 * (1 + abs(objs[0])) for o in objs) and len(objs) == 3
        print(f"{f[:-4]:<12} {secs(net)} {secs(dual)} {secs(ref)} {ratio(dual, 'dual')} {ratio(ref, 'clp')}  "
              f"{'yes' if agree else 'NO ' + str([r[:2] if r else None for r in (net, dual, ref)])}")
    for key, qs in ratios.items():
        if qs:
            g = math.exp(sum(math.log(q) for q in qs) / len(qs))
            print(f"geometric mean {key}/net: {g:.2f}")


if __name__ == "__main__":
    main()
