"""A small linear program solved from Python.

    minimize    2 x + 3 y + 4 z
    subject to  c0: x +   y + z >= 4
                c1: x + 3 y     >= 6
                c2: x       + z <= 10
                x, y, z >= 0

Prints the status, the objective value, the variable values with their reduced costs
and the constraints with their duals and slacks.
"""

from quorixpy import QRX, Env, Model, quicksum


def main():
    env = Env(params={"OutputFlag": 0})
    m = Model("lp", env)
    x, y, z = [m.addVar(name=name) for name in ("x", "y", "z")]
    m.addConstr(quicksum([x, y, z]) >= 4, "c0")
    m.addConstr(x + 3 * y >= 6, "c1")
    m.addConstr(x + z <= 10, "c2")
    m.setObjective(2 * x + 3 * y + 4 * z, QRX.MINIMIZE)
    m.optimize()

    if m.Status != QRX.OPTIMAL:
        print("Status:", m.Status)
        return 1
    print("Status: optimal")
    print("Objective: %g" % m.ObjVal)
    # Adding 0.0 shows a negative zero as 0.
    for v in m.getVars():
        print("  %-3s = %-8g reduced cost %g" % (v.VarName, v.X + 0.0, v.RC + 0.0))
    for c in m.getConstrs():
        print("  %-3s dual %-8g slack %g" % (c.ConstrName, c.Pi + 0.0, c.Slack + 0.0))
    m.dispose()
    env.dispose()
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
