#pragma once
// The quadratic constraints of a presolved MIP model in the search's form.
struct SolverModel;

// *convex = 1 when quadratic constraint k of model is convex on its side (a '>' row
// read negated; an equality only without quadratic terms). 0, 10001 or the test's error;
// a limit stop of the test leaves *convex 0 and the status in model->Status.
[[nodiscard]] int qcpconvert_constraint_convex(SolverModel* model, int k, int* convex);
// The close of presolve for the quadratic parts of model->Presolved (the user model's
// presolved model), which it changes but never frees: up to three rebuild runs
// (qcpconvert_rebuild.h), the envelope rows of bilinear constraints, the cone form by
// PreMIQCPForm (-1: by the forms and free columns of the constraints), the rotated-cone
// split of long sums of squares less one product, and the row-wise matrix rebuilt. The
// columns added are counted in the presolve state. effort: the rebuild's effort level.
// 0, 3 (infeasible), 10001, 10020, 10021, a limit status or a building call's error.
[[nodiscard]] int qcpconvert_reformulate_presolved(SolverModel* model, int effort);

// Form codes of quadratic constraints with at most two linear and two quadratic terms.
inline constexpr int kQcFormNone = 0;
inline constexpr int kQcFormRatio = 1;             // x + f y - f x y = 0
inline constexpr int kQcFormRatioIndicator = 2;    // form 1 whose x has a switching binary
inline constexpr int kQcFormProductBound = 4;      // -x y (sense) r, r < 0, a factor not continuous
inline constexpr int kQcFormSquareBelow = 5;       // q x^2 - t (sense) 0
inline constexpr int kQcFormSquareIndicator = 6;   // form 5 whose x has a switching binary
inline constexpr int kQcFormPerspective = 7;       // q x^2 - z t with z the switching binary of x
inline constexpr int kQcFormBinarySquare = 8;      // -x y + q z^2 (sense) 0 with z binary
struct QcFormCounts {
  int count[9];
};
// Writes a form code per quadratic constraint (forms, NumQConstrs entries) and counts
// them; normalises forms 4, 5 and 8 in place (the chosen coefficient becomes -1).
// indicator: per column the binary that switches it off (-1 none), or NULL to build it
// from the rows x - a z <= 0 with a > 0. work (may be NULL) grows. 0 or 10001.
[[nodiscard]] int qcpconvert_classify(SolverModel* model, int* forms, QcFormCounts* counts, const int* indicator,
                                      double* work);
