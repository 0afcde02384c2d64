#pragma once
// The warm start a model carries into its next LP solve (basis statuses, primal and
// dual start values, dual pricing norms, and the bound shift vector an update leaves
// for a simplex work area kept in place), its setters, and the two direct setters that
// replace all bounds or the whole linear objective of a model in stored form.
//
// Statuses follow the VBasis/CBasis convention in the user's orientation of every
// column: 0 or above basic, -1 at lower, -2 at upper, -3 nonbasic free; -10 means
// that no status was given. A start value of 1e100 or more means none was given.
struct SolverEnv;
struct SolverModel;

// Basis kinds.
inline constexpr int kWarmBasisNone = 0;
inline constexpr int kWarmBasisUser = 1;       // set by the caller, not yet validated
inline constexpr int kWarmBasisValid = 2;      // validated by the next update
inline constexpr int kWarmBasisCarried = 3;    // made by an update
// Start kinds.
inline constexpr int kWarmStartNone = 0;
inline constexpr int kWarmStartUser = 1;
inline constexpr int kWarmStartBoth = 2;
inline constexpr int kWarmStartPrimal = 3;
inline constexpr int kWarmStartDual = 4;
inline constexpr int kWarmNoStatus = -10;

// The bound shift vector over the rows; Count -1 while it is kept dense in Value.
struct WarmShift {
  int Count;
  int* Index;
  double* Value;
};

struct WarmStart {
  int Size;          // elements the arrays cover (variables then constraints); negative while invalid
  int RowCount;      // rows of the bound shift vector; negative while invalid
  int BasisKind;
  int Adjusted;      // the basis came through a coefficient change in a basic column
  int StartKind;
  int* Basis;        // |Size| statuses
  double* Values;    // primal values of the variables, then duals of the constraints
  double* DualNorms; // |Size| entries, zeroed when made
  // Bound shift vector over the rows: for every nonbasic variable whose bound moved
  // while the simplex work area stayed, (bound change) x (its column), in stored form.
  WarmShift Shift;
};

// Frees the shift vector's arrays (the vector becomes empty).
void model_free_warm_shift(SolverEnv* env, WarmShift* v);
// The kind of start vectors the next solve can use: StartKind of a record with start
// values over its valid size, else kWarmStartNone.
int model_warm_start_kind(const SolverModel* model);

// Makes the record fit NumVars + NumConstrs (discarding its content when it must grow).
// 0 or 10001.
[[nodiscard]] int model_resize_warm_start(SolverModel* model);
// Marks the record unusable: kinds 0, start values and dual norms freed, size and row
// count negative.
void model_invalidate_warm_start(SolverEnv* env, WarmStart* ws);
// 1 when the model holds a usable basis (kind 2 or 3).
int model_has_warm_basis(const SolverModel* model);
// 1 when the warm start holds LP start vectors (both, primal only or dual only);
// else 0 (also for a null model).
int model_has_lp_start(const SolverModel* model);
// 1 when the warm start holds both a primal and a dual start; else 0.
int model_has_primal_dual_start(const SolverModel* model);
// The warm start's primal and dual start vectors (null when absent). 0 or 10005.
int model_get_lp_starts(SolverModel* model, const double** primal, const double** dual);
// 1 when usable dual norms are held (every basic element's norm positive); drops the
// norm array when one is not.
int model_validate_dual_norms(SolverModel* model);
// Frees the warm start's dual norms (nothing without a record).
void model_drop_dual_norms(SolverModel* model);

// The setters behind VBasis, CBasis, PStart, DStart, VDualNorm and CDualNorm (range or
// list forms; a negative count means the whole vector). Under UpdateMode 1 with queued
// additions they store nothing (after a one-time warning). 0, 10001, or 10003 for dual
// norms without a basis.
[[nodiscard]] int model_set_warm_basis(SolverModel* model, const int* vbasis, const int* cbasis);
[[nodiscard]] int model_set_warm_vbasis_elems(SolverModel* model, int start, int count, const int* list,
                                              const int* v);
[[nodiscard]] int model_set_warm_cbasis_elems(SolverModel* model, int start, int count, const int* list,
                                              const int* v);
// kind 1 primal (PStart), 2 dual (DStart). count < 0 with values NULL drops the starts.
[[nodiscard]] int model_set_warm_starts(SolverModel* model, int kind, int start, int count,
                                        const int* list, const double* v);
[[nodiscard]] int model_set_warm_dual_norms(SolverModel* model, int start, int count, const int* list,
                                            const double* v, int forConstraints);

// What the next LP solve uses: bit 1 the basis, bit 2 the start vectors.
int model_lp_warm_start_mode(const SolverEnv* env, const SolverModel* model);

// Validation of a caller's warm start by the update: start kind 1 becomes 2, 3 or 4,
// basis kind 1 becomes 2, or each stays 1 with its warning.
void model_validate_user_warm_start(SolverModel* model);

// The simplex work area's statuses in the user's orientation (n, then m entries); 0 when
// the model has no work area with statuses that fit its current size.
int model_work_statuses(const SolverModel* model, int* vstat, int* cstat);
// Carries the basis of the simplex work area (in the user's orientation) into a record
// of kind 3 over the current elements and frees the work area. 0 or 10001.
[[nodiscard]] int model_carry_work_basis(SolverModel* model);

// Replace every variable bound (caller's terms, full arrays) or every linear objective
// coefficient in the stored form, without the change queue; results and derived models
// are dropped and the status becomes LOADED. 0 or 10001.
[[nodiscard]] int model_set_bounds_direct(SolverModel* model, const double* lb, const double* ub);
// The same for the listed columns only (count of them in cols), the others being known to
// hold their stored bounds already.
[[nodiscard]] int model_set_bounds_direct_cols(SolverModel* model, const double* lb, const double* ub, int count,
                                               const int* cols);
[[nodiscard]] int model_set_objective_direct(SolverModel* model, const double* obj);
