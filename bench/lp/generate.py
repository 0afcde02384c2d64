"""Writes larger random LPs in LP format to a folder (default build-bench-lp/generated),
for bench/lp/run with DATA set to that folder: a bounded one with mixed row senses and
free-looking wide boxes, the same with free columns (unbounded), and the bounded one
with two contradicting rows (infeasible). Rows are met by a known point, so the
bounded model is feasible. Usage: generate.py [folder] [rows] [columns]."""
import pathlib
import random
import sys


def write(path, m, n, free, contradiction, seed=11):
    rnd = random.Random(seed)
    rows = [[] for _ in range(m)]
    x0 = [rnd.uniform(0, 5) for _ in range(n)]
    for j in range(n):
        for i in rnd.sample(range(m), 6):
            rows[i].append((j, rnd.randint(-9, 9) or 1))
    costs = [rnd.randint(-20, 20) for _ in range(n)]
    with open(path, "w") as f:
        f.write("Minimize\n obj: " + " + ".join(f"{c} x{j}" for j, c in enumerate(costs)).replace("+ -", "- ") + "\n")
        f.write("Subject To\n")
        for i in range(m):
            act = sum(v * x0[j] for j, v in rows[i])
            terms = " + ".join(f"{v} x{j}" for j, v in rows[i]).replace("+ -", "- ") or "0 x0"
            sense = rnd.choice(["<=", ">=", "="])
            rhs = act if sense == "=" else (act + rnd.uniform(0, 5) if sense == "<=" else act - rnd.uniform(0, 5))
            f.write(f" c{i}: {terms} {sense} {rhs:.6f}\n")
        if contradiction:
            f.write(" z1: x1 + x2 + x3 <= 1\n z2: x1 + x2 + x3 >= 2\n")
        f.write("Bounds\n")
        for j in range(n):
            if j % 10 == 0:
                f.write(f" x{j} free\n" if free else f" -20 <= x{j} <= 20\n")
            else:
                f.write(f" 0 <= x{j} <= {rnd.randint(6, 15)}\n")
        f.write("End\n")


def main():
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build-bench-lp/generated")
    m = int(sys.argv[2]) if len(sys.argv) > 2 else 4000
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 8000
    folder.mkdir(parents=True, exist_ok=True)
    write(folder / "rand_bounded.lp", m, n, free=False, contradiction=False)
    write(folder / "rand_unbounded.lp", m, n, free=True, contradiction=False)
    write(folder / "rand_infeasible.lp", m, n, free=False, contradiction=True)
    print(f"wrote 3 models of {m} rows and {n} columns to {folder}")


if __name__ == "__main__":
    main()
