#pragma once
// The presolve working model: the copy of a model that every presolve pass reduces.
//
// Invariants kept by every operation here:
// - A matrix entry whose column is -1 is deleted; it stays linked in its lists (and in
//   `nnz`) until a purge unlinks it, while `row_len` / `col_len` drop at once.
// - A removed row or column keeps its index with a negative length; nothing is ever
//   renumbered while the working model lives.
// - Per-column arrays have `col_capacity` entries, per-row arrays `row_capacity`; the
//   dimension scratch covers the largest of the row, column, SOS and quadratic-row
//   capacities. The zero-kept scratch arrays are all zero between uses.
// - Every node is in the matrix, on the deleted list or on the free list.
// - Arrays the model does not need (no SOS, no Q, ...) are null and every operation
//   tests for that.
#include <cstdint>

#include "runtime/meter.h"

struct SolverEnv;
struct SolverModel;
struct WorkTimer;
struct PresolveMarks;
struct ReductionPool;
struct ReductionRecord;

// One matrix entry; 32 bytes, taken from node blocks. Free nodes chain through next_in_col.
struct MatrixNode {
  double value;
  int row;
  int col;  // -1: deleted
  MatrixNode* next_in_row;
  MatrixNode* next_in_col;
};
static_assert(sizeof(MatrixNode) == 32, "matrix nodes are packed in 32 bytes");

// A node block added after the build.
struct NodeBlockLink {
  MatrixNode* block;
  NodeBlockLink* next;
};

// Column flag bits.
constexpr std::uint32_t kColSos1 = 0x1;           // member of a type-1 SOS
constexpr std::uint32_t kColSos2 = 0x2;           // member of a type-2 SOS
constexpr std::uint32_t kColSemicont = 0x4;       // semi-continuous / semi-integer with threshold
constexpr std::uint32_t kColQuadObj = 0x8;        // has a quadratic objective term
constexpr std::uint32_t kColQrowQuad = 0x10;      // in a quadratic term of a quadratic row
constexpr std::uint32_t kColQrowLin = 0x20;       // in the linear part of a quadratic row
constexpr std::uint32_t kColProtected = 0x40;     // branching priority at or above MINBPFORBID
constexpr std::uint32_t kColPwl = 0x80;           // piecewise-linear objective
constexpr std::uint32_t kColGenOperand = 0x100;   // operand of a general constraint
constexpr std::uint32_t kColGenOperand2 = 0x200;  // operand of general constraints more than once
constexpr std::uint32_t kColScenario = 0x400;     // scenario-selector column

// Length codes of removed objects that this layer sets.
constexpr int kRowRemovedAtBuild = -2;
constexpr int kColSubstituted = -3;

// Nodes added to the pool when an entry is added on an empty free list (at least).
constexpr int kNodeGrowthMin = 3000;

// The dimension scratch: arrays sized by the largest capacity D.
struct DimScratch {
  std::int64_t dim;      // D
  int* int_a;            // D + 2
  int* int_b;            // D + 1
  double* dbl_a;         // D + 2
  double* dbl_b;         // D
  int* int_zero;         // D, kept all zero between uses
  double* dbl_zero;      // D, kept all zero between uses
  int* int_c;            // D
};

struct PresolveWork {
  // Sizes and storage mode
  SolverModel* model;
  int matrix_class;
  int num_cols, num_rows;
  int col_capacity, row_capacity;
  std::int64_t* crow_start;  // compressed rows (derived unless compressed_only)
  int* crow_len;
  int* crow_col;  // negative: deleted
  double* crow_val;
  std::int64_t* ccol_start;  // compressed columns
  int* ccol_len;
  int* ccol_row;  // negative: deleted
  double* ccol_val;
  int* row_len;  // live entries; negative: removed
  int* col_len;
  int* row_max_inf;  // infinite contributions to the maximal / minimal activity
  int* row_min_inf;
  double* col_min_scale;  // range of factors of the columns substituted into this one
  double* col_max_scale;
  double* row_max_act;  // finite part of the activity bounds minus the rhs
  double* row_min_act;
  double* lb;
  double* ub;
  double* obj;
  double* rhs;
  char* sense;  // '<' or '='
  double obj_const;
  std::int64_t compressed_entries;
  std::int64_t nnz;  // nodes linked in column lists, deleted ones until purged
  int compressed_only;
  int orig_rows, orig_cols;
  int extra_count;
  int num_binary, num_integer;
  int binary_heavy;
  int is_mip;
  int barrier_only;

  // Time, node storage and scratch
  WorkMeter clock_meter;
  double last_report_time;
  char* vtype;  // 'C', 'B', 'I'; null in the LP presolve until a column is appended
  std::int64_t node_block_len;
  MatrixNode* nodes;
  unsigned char* col_scratch_flags;
  std::uint32_t* col_flags;
  MatrixNode** row_head;
  MatrixNode** col_head;
  std::int64_t deleted_count;
  MatrixNode* deleted_head;  // unlinked from columns, maybe still in a row list
  std::int64_t free_count;  // free_head's list plus the untouched tail
  MatrixNode* free_head;
  // Nodes of the first block never handed out: the free list's tail, linked only as
  // they are taken, so a large pool costs no memory it never uses.
  MatrixNode* fresh_next;
  MatrixNode* fresh_end;
  std::int64_t free_at_compaction;
  std::int64_t* wide_scratch;  // max(row cap, col cap + 1), zeroed
  NodeBlockLink* node_blocks;
  int* col_scratch2;
  int* row_scratch2;  // row capacity + 2
  int deprow_flag;
  int pass_limit;  // -1 once the work budget is spent
  int precrush;
  double int_feas_tol;
  double work_budget;

  // Special ordered sets (members of set s: sos_member[sos_begin[s] .. sos_end[s]))
  int num_sos, sos_capacity, sos_member_capacity;
  int* sos_type;  // 1 or 2; <= 0 removed
  int* sos_begin;  // capacity + 1
  int* sos_end;
  int* sos_member;

  // Semi-continuous columns (held with bounds [0, u])
  int num_semicont;
  int* semicont_cols;
  double* semicont_threshold;
  // Columns held negated (x = -x') by the build, for readers of the model's own column
  // data such as the general-constraint translation.
  int num_negated;
  int* negated_cols;

  // Model-level counts
  int num_genconstrs;
  int num_scenario_cols;
  int has_parent_mip;

  // Quadratic objective 1/2 x'Qx, off-diagonal part stored symmetrically
  double* q_diag;
  int* q_begin;  // capacity + 1
  int* q_len;
  int* q_index;
  double* q_value;

  // Quadratic rows
  int has_quad_rows, num_quad_rows, quad_row_capacity;
  int* qrow_origin;
  int* qrow_lin_begin;  // capacity + 1
  int* qrow_lin_end;
  int* qrow_lin_col;
  double* qrow_lin_val;
  int* qrow_quad_begin;  // capacity + 1
  int* qrow_quad_end;
  int* qrow_quad_col1;
  int* qrow_quad_col2;
  double* qrow_quad_val;
  char* qrow_sense;
  double* qrow_rhs;
  int rowdef_mode;
  double rowdef_value;

  // Piecewise-linear objective
  int num_pwl_cols;
  int* pwl_begin;
  int* pwl_count;
  double* pwl_slope;
  double* pwl_intercept;
  double* pwl_start;

  // Reduction log
  std::int64_t pool_chunk;
  ReductionPool* pool;
  ReductionRecord* stack_head;

  // Scratch
  int* row_scratch;
  int* col_scratch;
  DimScratch dim;
  int* restart_colvec;
  double* restart_x[2];
  PresolveMarks* marks;
  int* parallel_row;
  double* parallel_rhs;

  // Counters
  int tightened_bounds, modified_coefs, eq_from_ineq, removed_rows, removed_cols;
  int unit_scaled_cols, removed_sos, shrunk_sos, removed_quad_rows, quad_reductions;
  int pwl_reductions, num_parallel_rows;
  int pwl_moved_bounds;  // bounds the piecewise-linear pass snapped onto a breakpoint
  int objdep_flag;
  int qobj_pass_flag, qrow_pass_value;

  // Work accounting
  double work_weight;
  double start_work;
  WorkTimer* work_counter;  // may be null: no work counted

  // Outcome slots (-1 when unset)
  int bad_col, bad_col2, bad_row, bad_row2, bad_sos;
  int agg_state;

  // Objective information
  double obj_cutoff;
  double obj_step;
  double obj_offset;
  double genconstr_state;
  int genconstr_phase;
};

// Adds units x work_weight to the working model's work counter (when it has one).
void prepwork_add_work(PresolveWork* w, double units);

// The work weight for a matrix of nnz entries: 1 up to 1e5, else sqrt(log10(nnz / 1e4)).
double prepwork_weight(std::int64_t nnz);
