"""The barrier against the dual simplex on the models of a folder: per model the simplex
(Method 1) status and objective, then the barrier (Method 2) with Crossover 0 and at
its default, each with Presolve 0 and -1: status, objective, relative difference to the
simplex objective, iterations and processor time. A row agrees when both reach the same
status (an unbounded verdict agrees with "infeasible or unbounded") and optimal
objectives differ by at most 1e-6 relative. The closing line counts the rows that do not."""
import pathlib
import re
import subprocess
import sys

STATUS = {"2": "optimal", "3": "infeasible", "4": "inf_or_unbd", "5": "unbounded"}


def run(args, timeout):
    try:
        out = subprocess.run(["timeout", str(timeout)] + args, capture_output=True, text=True).stdout.split()
    except OSError:
        return None
    return out if len(out) >= 4 and out[0] != "error" else None


def agree(a, b):
    if a[0] in ("4", "5") and b[0] in ("4", "5"):
        return True
    if a[0] != b[0]:
        return False
    if a[0] != "2":
        return True
    x, y = float(a[1]), float(b[1])
    return abs(x - y) <= 1e-6 * (1 + abs(y))


def main():
    lp_runner, bar_runner, folder, timeout = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3]), int(sys.argv[4])
    models = sorted(p for p in folder.iterdir() if re.search(r"\.(mps|lp)(\.gz|\.bz2)?$", p.name))
    bad = 0
    print("%-22s %-9s %-11s %8s %-11s %18s %9s %5s %9s" % ("model", "crossover", "presolve", "", "status",
                                                           "objective", "rel diff", "iters", "time"))
    for path in models:
        ref = run([lp_runner, str(path), "1"], timeout)
        if ref is None:
            print("%-22s simplex failed" % path.name)
            bad += 1
            continue
        print("%-22s %-9s %-11s %8s %-11s %18.10g %9s %5s %9.3f" % (path.name, "-", "default", "Method 1",
                                                                   STATUS.get(ref[0], ref[0]), float(ref[1]), "-",
                                                                   ref[3], float(ref[2])))
        for crossover in (0, -1):
            for presolve in (0, -1):
                r = run([bar_runner, str(path), str(crossover), str(presolve)], timeout)
                if r is None:
                    print("%-22s %-9d %-11d %8s failed" % ("", crossover, presolve, "Method 2"))
                    bad += 1
                    continue
                ok = agree(r, ref)
                bad += 0 if ok else 1
                diff = abs(float(r[1]) - float(ref[1])) / (1 + abs(float(ref[1]))) if r[0] == "2" == ref[0] else None
                print("%-22s %-9d %-11d %8s %-11s %18.10g %9s %5s %9.3f%s" % (
                    "", crossover, presolve, "Method 2", STATUS.get(r[0], r[0]), float(r[1]),
                    "%.1e" % diff if diff is not None else "-", r[3], float(r[2]), "" if ok else "  DISAGREES"),
                    flush=True)
    print("rows that disagree: %d" % bad)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
