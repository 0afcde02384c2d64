"""The MIP of examples/mip.c solved again from Python, its optimal values read back.

    python3 examples/mip.py [model file]

Reads the model (tests/data/miplib/vpm2.mps.gz unless a file is named), optimizes
it without the log and prints the objective, the bound and every nonzero value by name.
"""

import os
import sys

from quorixpy import QRX, Env, read

DEFAULT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests", "data", "miplib",
                       "vpm2.mps.gz")

SHOWN_PER_LINE = 6


def main(path):
    env = Env(params={"OutputFlag": 0})
    m = read(path, env)
    m.optimize()
    if m.Status != QRX.OPTIMAL:
        print("Status:", m.Status)
        return 1
    print("Model %s: optimal objective %.10g, bound %.10g, %d nodes"
          % (m.ModelName, m.ObjVal, m.ObjBound, int(m.NodeCount)))
    values = m.getAttr("X", m.getVars())
    chosen = [(v.VarName, x) for v, x in zip(m.getVars(), values) if abs(x) > 1e-9]
    print("%d of %d variables are nonzero:" % (len(chosen), m.NumVars))
    for k in range(0, len(chosen), SHOWN_PER_LINE):
        print("  " + "  ".join("%s=%g" % pair for pair in chosen[k:k + SHOWN_PER_LINE]))
    m.dispose()
    env.dispose()
    return 0


if __name__ == "__main__":
    raise SystemExit(main(sys.argv[1] if len(sys.argv) > 1 else DEFAULT))
