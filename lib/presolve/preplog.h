#pragma once
// The reduction log: one small typed record per reduction, pushed newest first onto the
// working model's stack and taken from one block pool that is freed as a whole with the
// kept presolve state. Records are never changed after the push: postsolve reads the
// stack newest first, crush oldest first.
//
// Every pusher returns 0, or 10001 when the pool cannot serve the record (then nothing
// is linked). Work is charged as units x work_weight to the working model's counter.
#include <cstdint>

struct SolverEnv;
struct Arena;
struct PresolveWork;
struct SolverModel;

struct ReductionRecord {
  int type;               // 1 .. 20
  void* payload;          // behind the header, in the same pool block
  ReductionRecord* next;  // pushed before this one
};

struct ReductionPool {
  Arena* arena;
};

// Record types.
enum ReductionType {
  kRecFixed = 1,
  kRecSubstituted = 2,
  kRecRowDefined = 3,
  kRecParallelCols = 4,
  kRecDualHandover = 5,
  kRecImpliedBound = 6,
  kRecSingletonRow = 7,
  kRecDualRatio = 8,
  kRecAffineColumn = 9,
  kRecSlackColumn = 10,
  kRecFixedQuadratic = 11,
  kRecSemicontSplit = 12,
  kRecParallelRows = 13,
  kRecIneqSlack = 14,
  kRecQuadraticDef = 15,
  kRecComplementary = 16,
  kRecFunctionDef = 17,
  kRecClassAggregated = 18,
  kRecForcingRow = 19,
  kRecMergedColumns = 20,
};
constexpr int kRecordTypes = 20;

// Types 1 and 2 state which form they hold, so that postsolve can tell them apart.
enum RecordForm { kFormCompact = 0, kFormFull = 1 };

// Type-6 and type-7 flag values.
constexpr int kBoundLower = 1;
constexpr int kBoundUpper = 2;
constexpr int kBoundPwl = 8;

struct RecFixed {  // 1
  int form;
  int col;
  double value;
  double cost;  // full form only, as the fields below
  int status;   // -4 bounds meet, -1 at lower, -2 at upper, -3 between
  int count;
  int* rows;
  double* coefs;
};
struct RecSubstituted {  // 2: col = constant + sum coefs x cols
  int form;
  int col;
  double constant;
  int count;
  int* cols;
  double* coefs;
  int row;  // full form only, as the fields below
  double pivot;
  double cost;
  int other;  // remaining entries copied, or -s for a basis status s
  int* other_rows;
  double* other_vals;
};
struct RecRowDefined {  // 3 and 17
  int col;
  int kind;
  double init;
  int nrows;
  int* begin;  // nrows + 1
  int* rowid;
  int* term_cols;
  double* term_coefs;
  double* rowconst;
};
struct RecParallelCols {  // 4
  int kept, gone;
  double lb_kept, lb_gone, ub_kept, ub_gone, scale;
  int intkind;
};
struct RecDualHandover {  // 5
  int row, other;
  double factor;
};
struct RecImpliedBound {  // 6
  int flags, subst, col, row;
  double aux, coef_subst, coef_col, lb, ub;
};
struct RecSingletonRow {  // 7
  int col, row, flags;
  double coef, bound;
};
struct RecDualRatio {  // 8 (built by the forcing-row pass)
  double mult;
  int row;
  int count;
  int* cols;
  double* coefs;
};
struct RecAffineColumn {  // 9: value before = offset + scale x value after
  int col;
  double offset, scale;
};
struct RecSlackColumn {  // 10
  int row, col;
};
struct RecFixedQuadratic {  // 11
  int col, status, count;
  int* cols;
  double* coefs;
};
struct RecSemicontSplit {  // 12
  int col, indicator;
  int form;  // 1: one row and an SOS1 pair (indicator 1 = off); 2: two big-M rows (indicator 1 = on)
};
struct RecParallelRows {  // 13
  int row, other, split, count;
  double rhs, scaled_rhs, ratio;
  int* cols;
  double* coefs;
};
struct RecIneqSlack {  // 14
  int slack;
  double rhs;
  int count;
  int* cols;
  double* coefs;
};
struct RecQuadraticDef {  // 15
  int col, nlin, nbil;
  double constant;
  int* lin_cols;
  double* lin_coefs;
  int* bil_col1;
  int* bil_col2;
  double* bil_coefs;
};
struct RecComplementary {  // 16
  int first, second;
};
struct RecClassAggregated {  // 18
  int col, count;
  int* members;
};
struct RecForcingRow {  // 19
  int nkeep, nforced;
  double rhs;
  int* cols;
  double* coefs;
  double* lbs;
  double* ubs;
};
struct RecMergedColumns {  // 20
  int row, count_a, count_b, a, b, a_to, b_to;
  double ratio_a, ratio_b, coef_a, coef_b, cost_a, cost_b, ub_a, ub_b;
  int* rows;  // entries of a, then of b, without row
  double* vals;
};

// The kept presolve result.
struct PresolveState {
  int status;
  int orig_cols, orig_rows;
  int work_cols, work_rows;
  int is_quadratic;
  int marked_col_start, marked_col_count;
  int n_tightened, n_coef_changed, n_made_equal, n_rows_removed, n_cols_removed;
  int n_kept_cols, n_presolved_cols, n_semicont;
  int n_added_reform, n_added_qconv, n_split_slacks, n_added_lp, n_ineq_slacks;
  int fn_in_objective;
  int n_added_qobj;  // binaries the expansion of objective integers added to the presolved model
  ReductionPool* pool;
  ReductionRecord* head;
  int* row_map;
  int* col_map;
  int* inv_col_map;
  int n_inv_cols;  // entries of inv_col_map
  int n_inexpressible, n_type9, n_type18, n_type10;
  int* crush_map;
  // The objective's own map: a merged column follows its target there, and forcing rows
  // do not matter, so it must not stand in for the constraint map or the reverse.
  int n_obj_inexpressible;
  int* obj_crush_map;
  int n_flat;
  int* flat_types;
  void** flat_payloads;
  int* chain_head;
  int* chain_next;
  int* visit;
  int cut_cap;
  int* cut_idx;
  double* cut_val;
  double* cut_aux;
  double obj_constant;
  double infbound;
  // Rebuilt from a transfer record: the row map and the rows' dual data are not
  // carried, so only primal postsolve and primal crush may use it.
  int primal_only;
};

// The presolve result a model keeps (NULL: none).
PresolveState* preplog_model_presolve(const SolverModel* m);

// Pool.
[[nodiscard]] int preplog_create_pool(SolverEnv* env, std::int64_t chunk_size, ReductionPool** out);
void* preplog_pool_alloc(SolverEnv* env, ReductionPool* pool, std::int64_t size);
void preplog_free_pool(SolverEnv* env, ReductionPool** pool);
// Clears *slot first, then frees the pool with every record, the maps, the lazily built
// arrays and the state. An empty slot is ignored.
void preputil_free_presolve_state(SolverEnv* env, PresolveState** slot);
// The same for a model's slot (&model->Presolve, which holds the state untyped).
void preputil_free_presolve_state(SolverEnv* env, void** slot);

// 1 when the working model records dual information (LP presolve without quadratic rows).
int preplog_dual_mode(const PresolveWork* w);

// Pushers.
[[nodiscard]] int preputil_push_fixed_column(SolverEnv* env, PresolveWork* w, int col, double value);
[[nodiscard]] int preputil_push_substitution_primal(SolverEnv* env, PresolveWork* w, int col,
                                                    const struct MatrixNode* first, int count,
                                                    double constant, double pivot);
[[nodiscard]] int preputil_push_column_substitution(SolverEnv* env, PresolveWork* w, int status, int col,
                                                    int row, const struct MatrixNode* first, int count,
                                                    double constant, double pivot);
[[nodiscard]] int preputil_push_affine_substitution(SolverEnv* env, PresolveWork* w, int j, int k, double a,
                                                    double value);
[[nodiscard]] int preputil_push_affine_substitution_plain(SolverEnv* env, PresolveWork* w, int j, int k,
                                                          double a, double value);
[[nodiscard]] int preputil_push_row_defined_value(SolverEnv* env, PresolveWork* w, int col, int kind,
                                                  double init);
[[nodiscard]] int preputil_push_parallel_columns(SolverEnv* env, PresolveWork* w, int kept, int gone,
                                                 int intkind, double lb_kept, double lb_gone, double ub_kept,
                                                 double ub_gone, double scale);
[[nodiscard]] int preputil_push_record_5(SolverEnv* env, PresolveWork* w, int row, int other, double factor);
[[nodiscard]] int preputil_push_record_6(SolverEnv* env, PresolveWork* w, int flags, int subst, int col,
                                         int row, double aux, double coef_subst, double coef_col);
[[nodiscard]] int preputil_push_record_7(SolverEnv* env, PresolveWork* w, int col, int row, int flags,
                                         double coef, double bound);
[[nodiscard]] int preputil_push_affine_column(SolverEnv* env, PresolveWork* w, int col, double offset,
                                              double scale);
[[nodiscard]] int preputil_push_record_10(SolverEnv* env, PresolveWork* w, int row, int col);
[[nodiscard]] int preputil_push_fixed_column_quadratic(SolverEnv* env, PresolveWork* w, int col, double value);
[[nodiscard]] int preputil_push_parallel_row(SolverEnv* env, PresolveWork* w, int row, int other, int split,
                                             double b, double c);
[[nodiscard]] int preputil_push_quadratic_substitution(SolverEnv* env, PresolveWork* w, int col, int i, int j,
                                                       double coef, double constant);
// x_col = constant + sum lin_coefs x_lin_cols + sum bil_coefs x_col1 x_col2 (type 15).
[[nodiscard]] int preputil_push_quadratic_definition(SolverEnv* env, PresolveWork* w, int col, double constant,
                                                     int nlin, const int* lin_cols, const double* lin_coefs,
                                                     int nbil, const int* col1, const int* col2,
                                                     const double* bil_coefs);
[[nodiscard]] int preputil_push_record_16(SolverEnv* env, PresolveWork* w, int first, int second);
[[nodiscard]] int preputil_push_genconstr_value(SolverEnv* env, PresolveWork* w, int col, int count,
                                                const int* cols, const double* coefs, int function,
                                                int direction, double init);
[[nodiscard]] int preputil_push_genconstr_value_from_rows(SolverEnv* env, PresolveWork* w, int col, int side);
[[nodiscard]] int preputil_push_index_list(SolverEnv* env, PresolveWork* w, int col, int count,
                                           const int* members);
[[nodiscard]] int preputil_push_forcing_row(SolverEnv* env, PresolveWork* w, int nkeep, int nforced,
                                            const int* cols, const double* coefs, double rhs);
[[nodiscard]] int preputil_push_merged_columns(SolverEnv* env, PresolveWork* w, int row, int a, int a_to,
                                               int b, int b_to, double ratio_a, double ratio_b, double coef_a,
                                               double coef_b);
// Type 12: the semi-continuous column col split off its indicator (a presolved index).
[[nodiscard]] int preputil_push_semicont_split(SolverEnv* env, PresolveWork* w, int col, int indicator, int form);
// Type 14: the slack (a presolved index) of an inequality row; the row's live entries.
[[nodiscard]] int preputil_push_ineq_slack(SolverEnv* env, PresolveWork* w, int slack, int row);
// One block for a type-3 or type-17 payload with nrows record rows and nterms terms,
// linked at the head; the caller fills the arrays and writes begin[nrows] last. Null
// when the pool fails.
RecRowDefined* preputil_alloc_row_defined_record(SolverEnv* env, PresolveWork* w, int type, int nrows,
                                                 int nterms, int col, double init, int kind);
// Replaces every column j with marks[j] != 0 by -x_j (bounds, cost, entries, Q),
// pushes a type-9 record (offset 0, scale -1) for each and lists it in negated_cols.
[[nodiscard]] int preputil_negate_columns(SolverEnv* env, PresolveWork* w, const int* marks,
                                          struct WorkTimer* timer);
