#!/usr/bin/env python3
"""Writes seeded min-cost-flow instances of growing size as MPS files.

Usage: generate.py <folder> [sizes] [seed]

sizes is a comma list of node counts (default 200,1000,5000,20000). Each instance is a
connected transshipment network: a ring of wide arcs keeps it feasible, about eight
random arcs per node on top (a third of them capacitated, a tenth with a lower bound),
costs 0..100, and supplies and demands spread over a tenth of the nodes. Rows are the
nodes (inflow - outflow = b), columns the arcs (-1 at the tail, +1 at the head).
"""
import os
import random
import sys


def instance(nodes, seed):
    rnd = random.Random(seed)
    arcs = []
    for i in range(nodes):
        arcs.append((i, (i + 1) % nodes, rnd.randint(50, 100), 0, 10 ** 6))
    for _ in range(8 * nodes):
        u = rnd.randrange(nodes)
        v = rnd.randrange(nodes - 1)
        if v >= u:
            v += 1
        lo, up = 0, None
        if rnd.random() < 1 / 3:
            up = rnd.randint(5, 60)
        if rnd.random() < 0.1:
            lo = rnd.randint(1, 3)
            up = lo + rnd.randint(0, 40)
        arcs.append((u, v, rnd.randint(0, 100), lo, up))
    b = [0] * nodes
    for _ in range(max(1, nodes // 10)):
        u, v = rnd.randrange(nodes), rnd.randrange(nodes)
        amount = rnd.randint(1, 50)
        b[u] -= amount
        b[v] += amount
    if all(x <= 0 for x in b):
        b[0] -= 1
        b[1] += 1
    return arcs, b


def write_mps(path, name, arcs, b):
    with open(path, "w") as f:
        f.write(f"NAME          {name}\nROWS\n N  COST\n")
        for i in range(len(b)):
            f.write(f" E  N{i}\n")
        f.write("COLUMNS\n")
        for j, (u, v, c, _, _) in enumerate(arcs):
            f.write(f"    {'A%d' % j:<8}  {'COST':<8}  {c:>12}\n")
            f.write(f"    {'A%d' % j:<8}  {'N%d' % u:<8}  {-1:>12}\n")
            f.write(f"    {'A%d' % j:<8}  {'N%d' % v:<8}  {1:>12}\n")
        f.write("RHS\n")
        for i, x in enumerate(b):
            if x != 0:
                f.write(f"    {'RHS':<8}  {'N%d' % i:<8}  {x:>12}\n")
        f.write("BOUNDS\n")
        for j, (_, _, _, lo, up) in enumerate(arcs):
            if lo:
                f.write(f" LO {'BND':<8}  {'A%d' % j:<8}  {lo:>12}\n")
            if up is not None:
                f.write(f" UP {'BND':<8}  {'A%d' % j:<8}  {up:>12}\n")
        f.write("ENDATA\n")


def main():
    folder = sys.argv[1]
    sizes = [int(s) for s in (sys.argv[2] if len(sys.argv) > 2 else "200,1000,5000,20000").split(",")]
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    os.makedirs(folder, exist_ok=True)
    for k, nodes in enumerate(sizes):
        arcs, b = instance(nodes, seed * 1000 + k)
        name = f"mcf_{nodes}"
        write_mps(os.path.join(folder, name + ".mps"), name, arcs, b)
        print(name)


if __name__ == "__main__":
    main()
