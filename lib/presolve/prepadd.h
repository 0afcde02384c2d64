#pragma once
// Crush: starts, sparse rows and per-column statuses of the user's model mapped into the
// presolved model by walking the record stack in push order (oldest first).
struct SolverEnv;
struct SolverModel;
struct PresolveState;
struct WorkTimer;

// A value not available in a start.
constexpr double kCrushUnavailable = 1e101;
// The empty marker of the dense work vector of the sparse-row crush.
constexpr double kCrushEmpty = 1e-200;

// Records in push order (flat_types / flat_payloads, n_flat); once per state. 0 or 10001.
[[nodiscard]] int prepadd_flatten_records(SolverEnv* env, PresolveState* st);
[[nodiscard]] int prepadd_ensure_flat_records(SolverEnv* env, PresolveState* st);
// crush_map: presolved index, -1 for a removed column that follows from presolved ones,
// -2 for an inexpressible one. 0 or 10001.
[[nodiscard]] int prepadd_build_crush_map(SolverEnv* env, PresolveState* st);
// LP starts: y per working row into y per presolved row; x per working column into x per
// presolved column. 0 or 10001; the dual start 10005 on a state rebuilt from a transfer record.
[[nodiscard]] int prepadd_crush_dual_start(SolverEnv* env, PresolveState* st, const double* y, double* out);
[[nodiscard]] int prepadd_crush_primal_start(SolverEnv* env, PresolveState* st, const double* x, double* out);
// A MIP start x (user columns; 1e101 where not given) into out (n_presolved_cols). The
// incomplete flag is set when an output value is not available. completion: a model for
// the partial-start completion (none is built yet: an incomplete start stays so).
// 0, 10001 or 20000.
[[nodiscard]] int prepadd_crush_primal(SolverEnv* env, PresolveState* st, void* tree, SolverModel* completion,
                                       const double* x, double* out, int* incomplete, WorkTimer* timer);
// The row sum coefs[k] x[cols[k]] over working columns as constant + sum over presolved
// columns. dense: one double per working column, all kCrushEmpty, returned so. 0, 10001
// or 20000 (inexpressible column or quadratic substitution; out count 0).
[[nodiscard]] int prepadd_crush_sparse_row(SolverEnv* env, PresolveState* st, int count, const int* cols,
                                           const double* coefs, int* out_count, double* constant, int* out_cols,
                                           double* out_coefs, double* dense);
// The objective sum coefs[k] x[cols[k]] as constant + sum over presolved columns: the
// sparse-row contract, with the objective's own crush map when none exists yet and
// merged columns moving their coefficient to their target. 0, 10001 or 20000.
[[nodiscard]] int prepadd_crush_objective(SolverEnv* env, PresolveState* st, int count, const int* cols,
                                          const double* coefs, int* out_count, double* constant, int* out_cols,
                                          double* out_coefs, double* dense);
// inv_col_map over npresolved presolved columns: the working column of each, -1 for
// none; built once. 0 or 10001.
[[nodiscard]] int prepadd_build_inverse_column_map(SolverEnv* env, PresolveState* st, int npresolved);
// VarPreStat of user columns first .. first + count - 1 (or the listed ones): the
// presolved index, -1 (removed, follows from presolved columns) or -2. 0, 10001, or
// 10005 when the model holds no presolve result.
[[nodiscard]] int prepadd_var_prestat(SolverModel* model, int first, int count, const int* list, int* out);
// PreFixVal: the value of each column whose VarPreStat is -1 when every presolved column
// is 0, else 1e101. 0, 10001 or 10005.
[[nodiscard]] int prepadd_pre_fix_val(SolverModel* model, int first, int count, const int* list, double* out);
