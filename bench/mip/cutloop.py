"""The cut loop at defaults against Cuts 0 and GomoryPasses 0 (see bench/mip/cutloop)."""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import compare  # noqa: E402  (the runner and cbc readers)
import mirfamily  # noqa: E402

SETTINGS = [("default", ""), ("Cuts 0", "Cuts=0"), ("Gomory 0", "GomoryPasses=0")]


def main():
    runner, data, limit = sys.argv[1], pathlib.Path(sys.argv[2]), int(sys.argv[3])
    known = compare.optima(pathlib.Path(sys.argv[4]))
    head = f"{'model':10}" + "".join(f" {n + ' closed':>16} {n + ' nodes':>15} {n + ' s':>11}" for n, _ in SETTINGS)
    print(head + f" {'cbc nodes':>10} {'cbc s':>8}")
    for model in sorted(data.glob("*.mps*")):
        name = model.name.split(".")[0]
        opt = known.get(name)
        lp = mirfamily.run(runner, model, limit, "Cuts=0 CutPasses=0 NodeLimit=1")
        line = f"{name:10}"
        for _, params in SETTINGS:
            root = mirfamily.run(runner, model, limit, params + " NodeLimit=1")
            full = mirfamily.run(runner, model, limit, params)
            closed = "-"
            if root and lp and opt is not None and abs(opt - lp["bound"]) > 1e-9:
                closed = f"{100 * (root['bound'] - lp['bound']) / (opt - lp['bound']):.1f}%"
            nodes = f"{full['nodes']:.0f}" if full else "error"
            secs = f"{full['secs']:.2f}" if full else "-"
            if full and full["status"] != 2:
                nodes += "*"  # not solved within the limit
            line += f" {closed:>16} {nodes:>15} {secs:>11}"
        _status, _obj, _gap, cbc_nodes, cbc_secs = compare.cbc(model, limit, 1e-6)
        line += f" {cbc_nodes if cbc_nodes is not None else '-':>10} {cbc_secs if cbc_secs is not None else '-':>8}"
        print(line, flush=True)


if __name__ == "__main__":
    main()
