#pragma once
// Structure detections of the MIP set-up over a model's data (tree_detect.cpp,
// setup_detect.cpp). Every array below comes from the tracked allocator.
#include <pthread.h>

#include <cstdint>

#include "kernels/boundstr_quad.h"

struct ModelData;
struct SolverModel;
struct MipState;
struct SolverEnv;

// Counters of SetupStructure::class_count, one per row class (first match wins).
enum RowClassCounter {
  kRowsPartitioning = 0,   // bit 10
  kRowsCovering,           // bit 9
  kRowsPairs,              // bit 8 on a two-entry row a x - b y = 0
  kRowsPacking,            // bit 8 otherwise
  kRowsBinaryEqualEq,      // bits 2 and 3, '=' row
  kRowsBinaryEqual,        // bits 2 and 3, inequality
  kRowsBinaryEq,           // bit 3 without bit 2, '=' row
  kRowsBinary,             // bit 3 without bit 2, inequality
  kRowsUnitEq,             // bit 13
  kRowsUnitUpper,          // bit 12
  kRowsUnitLower,          // bit 11
  kRowsEqualCoefEq,        // bit 2 without bit 6, '=' row
  kRowsEqualCoef,          // bit 2 without bit 6, inequality
  kRowsIntegerEq,          // bit 5 without bit 6, '=' row
  kRowsInteger,            // bit 5 without bit 6, inequality
  kRowsMixed,              // bit 7
  kRowsOther,
  kRowsEquality,           // every '=' row
  kRowClassCounters
};

// Bits of a row class word.
inline constexpr int kClassPositive = 1 << 0;
inline constexpr int kClassNegative = 1 << 1;
inline constexpr int kClassEqualCoef = 1 << 2;
inline constexpr int kClassAllBinary = 1 << 3;
inline constexpr int kClassHasBinary = 1 << 4;
inline constexpr int kClassHasInteger = 1 << 5;
inline constexpr int kClassHasContinuous = 1 << 6;
inline constexpr int kClassMixed = 1 << 7;
inline constexpr int kClassBinaryLower = 1 << 8;
inline constexpr int kClassBinaryUpper = 1 << 9;
inline constexpr int kClassBinaryEq = 1 << 10;
inline constexpr int kClassUnitLower = 1 << 11;
inline constexpr int kClassUnitUpper = 1 << 12;
inline constexpr int kClassUnitEq = 1 << 13;
inline constexpr int kClassCover = 1 << 14;

// The model's rows row-wise (stored values: '>' rows negated): a view of the model's
// own row copy, in its order (a presolved model keeps its binaries last).
struct DetectRows {
  int m;
  const std::int64_t* start;
  const std::int64_t* end;
  const int* ind;
  const double* val;
};
// Builds the model's row copy when it has none. 0 or 10001.
[[nodiscard]] int tree_detect_rows(SolverModel* model, DetectRows* out);

// What set-up finds in a state's model.
struct SetupStructure {
  // Per linear row: class word, smallest and largest absolute coefficient; counters.
  int row_count;
  int* row_class;
  double* row_amin;
  double* row_amax;
  int class_count[kRowClassCounters];
  // Per quadratic constraint, then per bilinear entry: bit 0 when no column of a product
  // term is in the linear part or in an earlier product term.
  int* q_flag;
  int q_count;
  // Per column: the '=' rows holding it (eq_rows[eq_start[j] .. eq_start[j + 1])), its
  // '=' count, its inequality counts with a positive and a negative coefficient, and the
  // same two over rows with the cover bit (14).
  int* eq_start;
  int* eq_rows;
  int* col_eq;
  int* col_pos;
  int* col_neg;
  int* col_pos_cover;
  int* col_neg_cover;
  // Branch sets: set s holds set_members[set_start[s] .. set_start[s + 1]) in chain
  // order. On a model with SOS constraints instead: sos_candidate (per column, 1 for a
  // continuous SOS member).
  int set_count;
  int* set_start;
  int* set_members;
  char* sos_candidate;
  // Columns defined by an '=' row with right-hand side 0, with their rows.
  int defined_count;
  int* defined_cols;
  int* defined_rows;
  // Set once tree_detect_columns filled the per-column counts, branch sets and defined
  // columns, which no search step reads unasked; the mutex guards that fill.
  int columns_ready;
  pthread_mutex_t* mutex;
};
void tree_free_structure(SolverEnv* env, SetupStructure** slot);

// Row classes of the model's linear rows over the bounds lb, ub (types per column).
[[nodiscard]] int tree_detect_row_classes(SolverEnv* env, const ModelData* d, const DetectRows* rows, const char* types,
                                          const double* lb, const double* ub, SetupStructure* out, double* work);
// Bit 0 of a quadratic row's flag: 1 when no column of a product term occurs in the
// linear part or in an earlier product term (a square term's column is tested once).
// mark: per column, never equal to stamp before the call. Charges the scan to *work
// (may be NULL).
int tree_quad_pair_test(const QuadRowView& row, int* mark, int stamp, double* work);
// Quadratic-row flags (charged as the pair tests scan).
[[nodiscard]] int tree_detect_quadratic_flags(SolverEnv* env, const ModelData* d, SetupStructure* out, double* work);
// Per-column row counts; needs the row classes. Product terms count into the first
// three counts by the sign of the coefficient times the partner's range.
[[nodiscard]] int tree_detect_column_counts(SolverEnv* env, const ModelData* d, const double* lb, const double* ub,
                                            SetupStructure* out, double* work);
// Columns defined by an '=' row with right-hand side 0: the unique +1 (else -1) column
// of the row, continuous before integer, or the widest column of a balanced +-1 row of
// at least 4 bounded columns; each column at most once, with its row.
[[nodiscard]] int tree_detect_defined_columns(SolverEnv* env, const ModelData* d, const DetectRows* rows,
                                              const char* types, SetupStructure* out, double* work);
// Branch sets: '=' rows with right-hand side 1 over at least 10 binaries with
// coefficient 1, each member in at most 6 rows and linked to its chain neighbours by
// exactly two small rows. A model with SOS constraints marks its continuous SOS members
// instead.
[[nodiscard]] int tree_detect_branch_sets(SolverEnv* env, const ModelData* d, const DetectRows* rows,
                                          const char* types, SetupStructure* out, double* work);

// Row classes and quadratic-row flags of a state's model, into state->structure. 0 or
// 10001.
[[nodiscard]] int tree_detect_structure(MipState* state, double* work);
// The per-column row counts, branch sets (or SOS candidates) and defined columns of
// state->structure, computed at the first call (any thread: the model is only read;
// later calls return at once). 0 or 10001 (then nothing of them is kept and a later call tries again).
[[nodiscard]] int tree_detect_columns(MipState* state, double* work);
// The parent's active cuts and those an in-tree restart left on it, mapped into the
// state's space and added as global cuts (cuts of types 16 and 17 and rows that cannot
// be mapped are skipped). 0 or an error code.
[[nodiscard]] int tree_detect_crush_parent_cuts(MipState* state, MipState* parent, double* work);
// 1 when the state's model has rows of one of the binary classes (the first eight
// counters).
int tree_has_special_rows(const MipState* state);
// The class word of the state's model row i; 0 when set-up did not classify it.
int tree_row_class(const MipState* state, int i);
// The set-up flags of the state's quadratic rows (see SetupStructure::q_flag); NULL
// when it has none or its model's quadratic rows changed since.
const int* tree_quad_flags(const MipState* state);

// The cut aggregation length that chains of flow rows suggest: '=' rows over continuous
// columns with unit coefficients, linked through their free columns (no binary bounds
// them, at most two nonzeros); walks along the links of more than 10 rows are chains.
// With at least 100 such rows, *length is half the longest chain up to 10 (15 once the
// search restarted); otherwise it is left alone. 0 or 10001.
[[nodiscard]] int tree_detect_aggregation_length(const MipState* state, int restarted, int* length, double* work);
