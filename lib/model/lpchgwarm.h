#pragma once
// The steps of the update that keep the basis and the solver form of the data: the
// keep level (0 nothing carried, 1 basis carried into the warm start, 2 simplex work
// area left in place), bound changes applied to a kept work area with the bound shift
// vector, the carrying of the basis over deleted and added elements, and the decision
// whether the data stays scaled, is unscaled with its factors saved, or plainly.
#include <cstdint>

struct SolverEnv;
struct SolverModel;

// What the batch holds, as far as these steps look at it.
struct WarmChanges {
  int rows, ranges, cols;      // queued rows (ranges among them) and columns
  int delRows, delCols;        // constraints and variables marked for deletion
  int vtypes, objs, pwlMarks;  // variables with VType, Obj, piecewise-linear marks
  int rhs, senses;             // constraints with RHS, Sense marks
  std::int64_t coeffs, qterms;
  int bounds;                  // LB plus UB changes
  int sos, modelSense, gcStructural, delq, objectives;
};

// Factors saved by the scaling decision, handed back to the data after all changes.
struct SavedScale {
  SolverEnv* env = nullptr;
  double* factors = nullptr;
  int method = 0;
  double objScale = 1.0;
  int firstNewRow = -1;   // rows from here on get their factors computed
  SavedScale() = default;
  SavedScale(const SavedScale&) = delete;
  SavedScale& operator=(const SavedScale&) = delete;
  ~SavedScale();
};

// Early additions (UpdateMode 1): carries a usable basis over, unscales, appends the
// queued columns and rows, and leaves a warm start of kind 3 over the new elements.
// 0 or an error code.
int lpchg_warm_append_early(SolverModel* model);

// Decides the keep level, logs and drops LP start values, applies bound changes to a
// work area kept in place (level 2) or carries the basis into the warm start (level 1).
// *keep receives the level. 0 or an error code.
int lpchg_warm_keep(SolverModel* model, const WarmChanges& c, int* keep);

// Step after the derived data is gone: unscales (saving factors for reuse when the
// changes allow) unless the data may stay in solver form. 0 or 10001.
int lpchg_warm_scaling(SolverModel* model, const WarmChanges& c, int keep, SavedScale* saved);

// Saved factors become the data's kept factors (new rows get theirs computed).
void lpchg_warm_restore_scaling(SolverModel* model, SavedScale* saved);
