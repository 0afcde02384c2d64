#pragma once
// Translation of general constraints into the linear, SOS and quadratic structure the
// solvers handle, done on the presolve working model.
struct SolverEnv;
struct SolverModel;
struct PresolveWork;
struct GenConstrRecord;
struct GcAccum;

// Replaces every general constraint of `work` by rows, columns, SOS and quadratic
// constraints of the working model and drops the general constraints. Run only when the
// working model holds at least one. Returns 0, 3 when the model is found infeasible,
// 10001, or 10003 when the piece limit is exceeded.
[[nodiscard]] int genconstrs_presolve_translate(SolverEnv* env, SolverModel* model, PresolveWork* work);

// Flags 0x100 on every column of `work` that a general constraint of d uses (0x200 on
// those used more than once); earlier operand flags are cleared first. The working
// model's build sets them so that no pass changes an operand before the translation.
struct ModelData;
void genconstrs_mark_operands(const ModelData* d, PresolveWork* w);

// The result of genconstrs_presolve_translate when a bound change proves infeasibility.
inline constexpr int kGenTranslateInfeasible = 3;
// More pieces than this for all function constraints together fail the translation.
inline constexpr double kGenPieceLimit = 200000000.0;

// Lock marks of the working model's columns (kLockUp, kLockDown of gcforms.h): what the
// objective, the rows and the special structures ask of each column; 3 everywhere when
// Presolve or DualReductions is 0. marks has num_cols entries.
void genconstrs_lock_marks(SolverEnv* env, const PresolveWork* w, unsigned char* marks);
// Tightens the bounds of x and y of every function constraint from the function; 0,
// or 3 when a bound change proves the model infeasible.
[[nodiscard]] int genconstrs_propagate_functions(SolverEnv* env, SolverModel* model, PresolveWork* w);
// Translates one constraint into acc (MAX .. TAN); 0 or an error code. *infeasible is
// set when a bound change proves the model infeasible; *norm0_upper when a 0-norm
// constraint needed its upper side (the driver then warns).
[[nodiscard]] int genconstrs_translate_one(SolverEnv* env, SolverModel* model, PresolveWork* w,
                                           const GenConstrRecord* rec, const unsigned char* marks, GcAccum* acc,
                                           int* infeasible, int* norm0_upper);
// NORM and INDICATOR (gcnorm.cpp), with the same contract.
[[nodiscard]] int genconstrs_translate_norm(SolverEnv* env, PresolveWork* w, const GenConstrRecord* rec,
                                            const unsigned char* marks, GcAccum* acc, int* infeasible,
                                            int* norm0_upper);
[[nodiscard]] int genconstrs_translate_indicator(SolverEnv* env, PresolveWork* w, const GenConstrRecord* rec,
                                                 GcAccum* acc, int* infeasible);
// Smallest and largest value of a weighted norm over the boxes [l_i, u_i] (norm 0, 1,
// 2, or 1e100 for the infinity norm; tol is the zero tolerance of the 0-norm).
void genconstrs_norm_bounds(double norm, int count, const double* weights, const double* l, const double* u,
                            double tol, double* lo, double* hi);
