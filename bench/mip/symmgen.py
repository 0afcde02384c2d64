"""Writes symmetric MIP models as free-format MPS files into a folder: bin packing
(items into interchangeable bins, minimise the bins used) and pigeonholes (p pigeons,
h holes, one row per hole and pair of pigeons, so that the relaxation stays feasible),
with their optima known by construction (bins: the size bound is reached; pigeons:
infeasible). Usage: symmgen.py FOLDER"""
import pathlib
import sys


def field(a, b, c="", d=""):
    """One data line in the fixed columns 2-3, 5-12, 15-22, 25-36 (names of at most 8)."""
    return f" {a:<2} {b:<8}  {c:<8}  {d}".rstrip()


def write_mps(path, name, cols, rows, obj, vtype):
    """cols: name -> list of (row, value); rows: list of (name, sense, rhs)."""
    lines = [f"NAME          {name}", "ROWS", field("N", "obj")]
    for r, sense, _ in rows:
        lines.append(field(dict(zip("<>=", "LGE"))[sense], r))
    lines.append("COLUMNS")
    marker = False
    for c, entries in cols.items():
        integer = vtype[c] != "C"
        if integer and not marker:
            lines.append(field("", "M1", "'MARKER'", "'INTORG'"))
            marker = True
        if not integer and marker:
            lines.append(field("", "M2", "'MARKER'", "'INTEND'"))
            marker = False
        if obj.get(c, 0):
            lines.append(field("", c, "obj", obj[c]))
        for r, v in entries:
            lines.append(field("", c, r, v))
    if marker:
        lines.append(field("", "M2", "'MARKER'", "'INTEND'"))
    lines.append("RHS")
    for r, _, b in rows:
        if b:
            lines.append(field("", "rhs", r, b))
    lines.append("BOUNDS")
    for c in cols:
        lines.append(field("UP", "bnd", c, 1))
    lines.append("ENDATA")
    path.write_text("\n".join(lines) + "\n")


def bin_packing(folder, bins, cap, sizes):
    cols, rows, obj, vt = {}, [], {}, {}
    for i in range(len(sizes)):
        rows.append((f"item{i}", "=", 1))
    for b in range(bins):
        rows.append((f"bin{b}", "<", 0))
    for i, s in enumerate(sizes):
        for b in range(bins):
            cols[f"x{i}_{b}"] = [(f"item{i}", 1), (f"bin{b}", s)]
            vt[f"x{i}_{b}"] = "B"
    for b in range(bins):
        cols[f"y{b}"] = [(f"bin{b}", -cap)]
        obj[f"y{b}"] = 1
        vt[f"y{b}"] = "B"
    name = f"binpack{bins}_{len(sizes)}"
    write_mps(folder / f"{name}.mps", name, cols, rows, obj, vt)


def pigeons(folder, p, h):
    cols, rows, vt = {}, [], {}
    for i in range(p):
        rows.append((f"pigeon{i}", "=", 1))
    for k in range(h):
        for i in range(p):
            for q in range(i + 1, p):
                rows.append((f"h{k}_{i}_{q}", "<", 1))
    for i in range(p):
        for k in range(h):
            c = f"x{i}_{k}"
            vt[c] = "B"
            cols[c] = [(f"pigeon{i}", 1)] + [(f"h{k}_{min(i, q)}_{max(i, q)}", 1) for q in range(p) if q != i]
    name = f"pigeon{p}_{h}"
    write_mps(folder / f"{name}.mps", name, cols, rows, {}, vt)


if __name__ == "__main__":
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    bin_packing(out, 7, 10, [6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 2, 1])
    bin_packing(out, 9, 20, [9, 8, 7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 2, 1, 1])
    pigeons(out, 8, 7)
    pigeons(out, 9, 8)
