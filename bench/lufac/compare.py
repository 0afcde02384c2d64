"""Factors the bases dumped by bench_lufac with SciPy's SuperLU (COLAMD ordering,
partial pivoting) and prints its fill and time, counted as in the benchmark:
(nnz(L) without its unit diagonal + nnz(U)) / nnz(B)."""
import pathlib
import sys
import time

try:
    import numpy as np
    import scipy.sparse as sp
    import scipy.sparse.linalg as sla
except ImportError as exc:  # the comparison is optional
    print(f"comparison skipped: {exc}")
    sys.exit(0)


def main(folder):
    print(f"{'basis (SuperLU)':<24} {'rows':>7} {'nnz(B)':>9} {'fill':>6} {'ms/factor':>10}")
    for path in sorted(pathlib.Path(folder).glob("*.txt")):
        with open(path) as f:
            m, _ = (int(x) for x in f.readline().split())
            data = np.loadtxt(f, ndmin=2)
        b = sp.csc_matrix((data[:, 2], (data[:, 0].astype(int), data[:, 1].astype(int))), shape=(m, m))
        reps, t0 = 0, time.perf_counter()
        while True:
            lu = sla.splu(b, permc_spec="COLAMD")
            reps += 1
            if reps >= 3 and time.perf_counter() - t0 > 0.3:
                break
        ms = 1000 * (time.perf_counter() - t0) / reps
        fill = (lu.L.nnz - m + lu.U.nnz) / b.nnz
        print(f"{path.stem:<24} {m:>7} {b.nnz:>9} {fill:>6.2f} {ms:>10.3f}")


if __name__ == "__main__":
    main(sys.argv[1])
