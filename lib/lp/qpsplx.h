#pragma once
// The quadratic-objective simplex: minimise c'x + 1/2 x'Hx over the model's rows and
// bounds (H positive semidefinite), for the LP solve entry. The result is kept on the
// model (SolverModel::QpSol) in the caller's units and signs.
struct SolverModel;
struct WorkTimer;

// A starting basis: statuses in the VBasis/CBasis codes (n, then m; 0 basic, -1 and -2
// at a bound, -3 superbasic or free) and, optionally, values of the columns that are
// not at a bound. All null: the model's warm-start basis, when it holds one.
struct QpStart {
  const int* vbasis = nullptr;
  const int* cbasis = nullptr;
  const double* x = nullptr;
};

// Solves the model's continuous QP. The start is the given basis (or the model's
// warm-start basis, which is then marked used) when it factors and its point is
// feasible; otherwise a vertex found on the linear part by the primal simplex (side 0)
// or the dual simplex (side 1); -1 is 1 unless Method is 0. The solve status lands in
// model->Status; the kept result (for status 2 and the limits with a point) in
// model->QpSol. 0, 10001, or an error of the starting LP solve.
[[nodiscard]] int qpsplx_optimize(SolverModel* model, int side, const QpStart& start, WorkTimer* timer);

// Offers the next qpsplx_optimize without a given start (and without a warm-start
// basis) the statuses vbasis (n), cbasis (m) and column values x, kept in the model's
// quadratic result slot until then (a crossover start from an interior point).
// 0 or 10001.
[[nodiscard]] int qpsplx_offer_start(SolverModel* model, const int* vbasis, const int* cbasis, const double* x);

// Offers the next qpsplx_optimize the statuses of the point x (n columns, the model's
// units, as an interior method or a primal start gives it): a column strictly inside
// its bounds by FeasibilityTol basic or superbasic at its value, any other at its
// nearer bound; a row's logical basic when its slack exceeds FeasibilityTol, else a
// column inside takes its place (each column the tight row of its largest entry not
// yet taken, in column order), and a row no column takes keeps its logical basic.
// When that basis does not factor, the columns keep their statuses over the logical
// basis. 0 or 10001.
[[nodiscard]] int qpsplx_offer_point(SolverModel* model, const double* x);

// True when the model holds a result of the quadratic simplex for its current status
// and that status is final (2 to 5): an unchanged model needs no new solve.
bool qpsplx_result_current(const SolverModel* model);

// True when the model's status comes with a kept point (X, Slack, RC, Pi, bases).
bool qpsplx_has_solution(const SolverModel* model);

// Which vector qpsplx_export reads.
enum QpsplxVector : int { kQpX = 0, kQpSlack = 1, kQpRC = 2, kQpPi = 3 };

// Range or list reads of the kept result (element k is list[k], or start + k).
// 10005 without a kept point.
int qpsplx_export(const SolverModel* model, QpsplxVector what, int start, int count, const int* list, double* out);
// Basis statuses: constr 0 VBasis, 1 CBasis. 10005 without a kept point.
int qpsplx_export_basis(const SolverModel* model, int constr, int start, int count, const int* list, int* out);

// Which sensitivity ranges qpsplx_sa_ranges computes.
enum QpSaKind : int { kQpSaObj = 0, kQpSaBounds = 1, kQpSaRhs = 2 };

// Sensitivity ranges of the kept optimal basis of the quadratic simplex, in user units
// (1e100 / -1e100 for unbounded directions): objective coefficients (a SAObjLow, b
// SAObjUp), bounds (a SALBLow, b SALBUp, c SAUBLow, d SAUBUp) or right-hand sides (a
// SARHSLow, b SARHSUp); element k is object list[k], or start + k, a negative count
// every object. Outputs may be null. 0; 10005 without an optimal kept basis; 10001.
[[nodiscard]] int qpsplx_sa_ranges(SolverModel* model, QpSaKind kind, int start, int count, const int* list,
                                   double* a, double* b, double* c, double* d);
