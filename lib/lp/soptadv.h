#pragma once
// Work with the final basis of a simplex solve in the caller's terms: solves with B
// and B', rows and columns of B^-1 and B^-1 [A L], the basis header, and the
// certificates of an infeasible or unbounded LP. Column j < n of [A L] is column j
// of A; column n + r is the logical of row r: e_r, or -e_r for a row of sense '>'.
// Scaling and the stored signs of the work area never reach the caller.
#include <cstdint>

struct SolverModel;
struct SimplexWork;
template <class Real>
struct SparseVector;

// Farkas certificate of an infeasible LP: y over the rows (null: proof only) in the
// caller's terms and the proof value; *kind -1 dual side, -2 primal side, or the
// column whose bounds cross. 0, 10001, or 10005 when no certificate is at hand.
int soptadv_farkas(SolverModel* model, int* kind, double* y, double* proof);
// The margin by which y (m entries) proves the work area's stored problem [A I] x = b,
// Lower <= x <= Upper, infeasible: how far y'b lies outside the range of y'[A I] x over
// the bounds (zero or negative: y proves nothing). *mag (may be null) receives the
// magnitude of the terms summed, for a rounding allowance.
double soptadv_farkas_margin(const SimplexWork& w, const double* y, double* mag);
// Whether the proof an INFEASIBLE run left stands: the bounds of column StatusIndex, or
// row LeaveRow of B^-1 missing the reachable range by a share of the feasibility
// tolerance. *holds 0 or 1. 0, 10001, or 10005 without an infeasible work area or
// without a row to check.
int soptadv_farkas_holds(SolverModel* model, int* holds);
// Unbounded ray over the n columns (dense, caller's terms). 0, 10001 or 10005.
int soptadv_unbd_ray(SolverModel* model, double* ray);

// Objective increase estimates of one dual simplex step (with bound flipping) that
// forces basic variable j (caller's terms) to x_j <= lo (*down) or x_j >= hi (*up),
// lo < hi; 1e100 when the step finds the branch infeasible; both 0 when j is nonbasic,
// already at or beyond lo or hi, or a free nonbasic variable is in its tableau row.
// Without a work area, or when the tracked allocator refuses the step's lists, both
// are 0. Always 0.
int soptadv_tableau_row(SolverModel* model, int j, double* down, double* up, double* work, double lo, double hi);

// The basic variable of every basis position in the caller's numbering: j < n a column,
// n + i the logical of row i. 0, or 10005 without a work area.
int soptadv_basis_head(SolverModel* model, int* head);
// Row r (a basis position) of B^-1 of [A L] in the caller's terms, unscaled, written
// densely (Count -1) over the m rows into y.Value, in the number type Real whatever the
// work area's (converted when they differ). 0, or 10005 without a work area or when r
// is no basis position.
template <class Real>
int sopt_dispatch_binvi(SolverModel* model, int r, SparseVector<Real>& y, double* work);
