"""Writes QPs of the structure of the Maros-Meszaros liswet family: fit a sequence
x_1..x_n to data d in least squares, min 1/2 |x - d|^2, subject to the k-th differences
of x being at least zero (the family has k = 2, a convex sequence: n - 2 rows of
1 -2 1). All columns are free and Q is the identity; the data are a smooth shape plus
a fast wiggle, as in the published models. The multipliers of such rows grow like
n^k, which makes the models numerically hard.

usage: liswet.py OUTDIR [N ...]  (default N: 2002 10002; K=3 in the environment
writes third differences instead). Writes OUTDIR/liswet_<shape>_k<k>_<n>.mps for three
shapes."""
import math
import os
import pathlib
import sys

SHAPES = {
    # the shape of liswet7's data: a bump of height about 1.1
    "bump": lambda t: 4.4 * t * (1 - t),
    "sine": lambda t: math.sin(3 * math.pi * t),
    "kink": lambda t: abs(t - 0.3) - 0.5 * t * t,
}


def field(v):
    # fixed MPS: a value fits in 12 characters
    return f"{v:.5e}" if v != int(v) else str(int(v))


def line(a, b, c=""):
    # fixed MPS positions: names from columns 5 and 15, the value from column 25
    return f"    {a:<8}  {b:<8}  {c:>12}".rstrip()


def write(path, n, k, shape):
    coef = [(-1) ** (k - l) * math.comb(k, l) for l in range(k + 1)]
    d = [SHAPES[shape](i / (n - 1)) + 0.1 * math.sin(i + 1) for i in range(n)]
    d = [float(field(v)) for v in d]  # the data as written
    m = n - k
    lines = [f"NAME          LISW{shape[0].upper()}{k}", "ROWS", " N  OBJ"]
    lines += [f" G  R{i}" for i in range(m)]
    lines.append("COLUMNS")
    for j in range(n):
        lines.append(line(f"C{j}", "OBJ", field(-d[j])))
        for l, a in enumerate(coef):
            i = j - l
            if 0 <= i < m:
                lines.append(line(f"C{j}", f"R{i}", field(a)))
    # constant 1/2 |d|^2: the objective is 1/2 |x - d|^2
    lines += ["RHS", line("RHS", "OBJ", field(-0.5 * sum(v * v for v in d))), "BOUNDS"]
    lines += [f" FR BND       C{j}" for j in range(n)]
    lines.append("QUADOBJ")
    lines += [line(f"C{j}", f"C{j}", "1") for j in range(n)]
    lines.append("ENDATA")
    path.write_text("\n".join(lines) + "\n")


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    sizes = [int(a) for a in sys.argv[2:]] or [2002, 10002]
    k = int(os.environ.get("K", "2"))
    for n in sizes:
        for shape in SHAPES:
            write(out / f"liswet_{shape}_k{k}_{n}.mps", n, k, shape)


if __name__ == "__main__":
    main()
