#pragma once
// Aggregation of symmetry classes and the colour refinement behind it.
//
// The refinement partitions the rows and the columns of a sparse matrix into classes of
// interchangeable lines (an equitable partition): two lines stay in one class only while
// they see the same classes on the other side with the same coefficients. Its operations
// are declared here one by one so that the refinement loop and its users share them.
#include <cstdint>

#include "presolve/prepwork.h"

struct IntStack;
struct SolverModel;
struct WorkTimer;

// The symmetric aggregation pass on the working model: an equitable partition of the
// live rows and continuous columns (ratio, work_limit and max_rounds go to the
// refinement); *status_out its status (0 when nothing was tried). With aggregate set and
// status 1 or 2, every class of two or more columns becomes its first member (a type-18
// record each, the others substituted x_j = x_first) and the rows of each class but the
// first are removed; *merged the classes merged (may be NULL). In compressed storage
// the columns are compacted in place first. 0, 10001, a limit status of the refinement,
// or an error of the substitution or a record push.
[[nodiscard]] int symmagg_aggregate_classes(SolverEnv* env, PresolveWork* w, int max_rounds, int aggregate,
                                            int* status_out, double ratio, double work_limit, int* merged);

// Coefficients closer than this are equal in every comparison of the refinement.
inline constexpr double kSymmTol = 1e-9;

// One side's adjacency: line l's entries are [start[l], start[l + 1]); code holds the
// integer coefficients, value the real ones (either may be absent where unused).
struct SymmAdjacency {
  const std::int64_t* start;
  const int* index;
  const std::int64_t* code;
  const double* value;
};

// One side's partition: class per line, the lines grouped by class (each class one
// contiguous run of order), the start of each class's run (count + 1 entries while the
// refinement runs; freed by the renumbering) and the class count. Arrays are tracked.
struct SymmPartition {
  int* cls;
  int* order;
  int* cstart;
  int count;
};

// Integer codes of the n real coefficients a (and of the same matrix in another order,
// b): all integral within 1e-9 gives scale 1, else 1 / the common divisor of the distinct
// magnitudes (at most 99999 of them) or 2^48 / max |a|; codes round(scale x v) saturated,
// then shifted right by the trailing zero bits common to all codes of a. 0 or 10001.
[[nodiscard]] int symmagg_integer_coefficients(SolverEnv* env, std::int64_t n, const double* a, const double* b,
                                               std::int64_t* code_a, std::int64_t* code_b, double* work);

// Sum over the line's entries of code x hash(partner class), modulo 2^64. Work 4 per entry.
std::uint64_t symmagg_line_signature(const SymmAdjacency& adj, const std::uint64_t* hash, const int* partner_cls,
                                     int line, double* work);

// The partner side as a split sees it: its signatures (updated) and classes and its
// work stack (classes pushed when a moved line touches them).
struct SymmPartner {
  std::uint64_t* sig;
  const int* cls;
  IntStack* stack;
};

// Pops the side's work stack until it is empty and splits each class by signature: the
// first run of largest degree sum keeps the class number, the others get new numbers
// from the class count; moved lines update the partner signatures by hash differences
// and push the partner classes. Runs of one line are marked on the stack and counted in
// *singletons and *singleton_entries. scratch: one int per line of the side.
void symmagg_split_classes(int nlines, const SymmAdjacency& adj, const std::uint64_t* sig, SymmPartition* part,
                           IntStack* stack, int* singletons, std::int64_t* singleton_entries, const SymmPartner& partner,
                           const std::uint64_t* hash, int* scratch, double* work);

// The adjacency a side uses while refining: *in_use points at the caller's arrays until
// the first compaction, then at the call's own copy (start_copy, index_copy), which is
// allocated then. Entries whose partner class is marked on marks are removed (keeping
// order, codes alongside) once *marked_entries exceeds a fifth of the entries in use;
// *marked_entries is then reset. The caller's arrays are never changed. 0 or 10001.
struct SymmWorkingAdjacency {
  SymmAdjacency in_use;
  std::int64_t* start_copy;
  int* index_copy;
  std::int64_t* code_copy;
};
[[nodiscard]] int symmagg_drop_marked_entries(SolverEnv* env, int nlines, SymmWorkingAdjacency* adj,
                                              const int* partner_cls, const IntStack* marks,
                                              std::int64_t* marked_entries, double* work);

// Renumbers the classes in order of their smallest line (from 0), each run sorted by
// line; the class and order arrays are replaced, cstart freed and cleared. 0 or 10001.
[[nodiscard]] int symmagg_renumber_classes(SolverEnv* env, int nlines, SymmPartition* part, double* work);

// Compares every member of each class of two or more with its first member: up to three
// real attributes and one character attribute (each may be NULL) and the sums of real
// coefficients per partner class, all within 1e-9. sums (reals) and slot (ints filled
// with -1) hold one entry per partner class; used (ints) the same size. *differ 1 at the
// first difference.
void symmagg_check_classes(int nlines, const SymmAdjacency& adj, const double* const attr[3], const char* chr,
                           const int* partner_cls, int npartner_classes, const SymmPartition& part, double* sums,
                           int* slot, int* used, int* differ, double* work);

// Exact check of a partition (classes as contiguous runs of the order arrays): rows
// first (row_attr, row_chr), then columns. *result 1 both agree; on a difference -1 when
// the partition passes as approximate (QUOR_PAR_PRESYMMPASSES > 0, or small class
// counts: 20 x (classes - base) <= lines - base and classes - base <= 100 on both sides,
// base the removed lines), else 0. 0 or 10001.
[[nodiscard]] int symmagg_verify_partition(SolverEnv* env, int nrows, int ncols, int row_base, int col_base,
                                           const SymmAdjacency& rows, const SymmAdjacency& cols,
                                           const double* const row_attr[3], const char* row_chr,
                                           const double* const col_attr[3], const char* col_chr,
                                           const SymmPartition& row_part, const SymmPartition& col_part, double* work,
                                           int* result);

// Outcome of the refinement (status below).
inline constexpr int kSymmNone = 0;         // no worthwhile structure; no output
inline constexpr int kSymmFound = 1;        // partition found and checked exactly
inline constexpr int kSymmCoarse = 2;       // as kSymmFound, class counts below a fifth of the lines
inline constexpr int kSymmApproximate = -1; // the exact check failed but the partition passes
inline constexpr int kSymmFailed = -2;      // the exact check failed; no output

// Equitable partition of the rows and columns of the column-wise matrix (col_len may be
// NULL). Rows start in two classes (equations, other rows), columns in one, split by
// right-hand side, then objective, lower and upper bound (within 1e-9); classes then
// split by hashes of their neighbours' classes until a round changes no class count,
// max_rounds rounds ran or work_limit (1e100: none) is spent; an early exact check after
// round check_round (0: none) may end the rounds. A settled partition that fails the
// exact check is tried again with new weights, at most twice. Removed columns or rows
// (status < 0), columns of a type other than 'C' and columns with a non-zero flag stay
// alone in their classes. *status: kSymmNone, kSymmFound, kSymmCoarse, kSymmApproximate
// or kSymmFailed; outputs (each may be NULL) are tracked arrays the caller then owns,
// written for status 1, 2 and -1 (class arrays renumbered in order of the smallest
// member). ratio: the refinement goes on only while the classes of live rows and
// eligible columns together, times ratio, stay below their number. Returns 0, 10001 or a limit status of
// misc_check_limits (9, 11, 16); work is counted in timer->work when timer is given.
[[nodiscard]] int symmagg_refine_partition(SolverEnv* env, int ncols, int nrows, const std::int64_t* col_start,
                                           const int* col_len, const int* row_index, const double* value,
                                           const double* obj, double ratio, double work_limit, const double* lb,
                                           const double* ub, const double* rhs, const char* sense,
                                           const int* col_status, const int* row_status, const char* col_type,
                                           const unsigned* col_flags, int max_rounds, int check_round,
                                           int* out_ncol_classes, int** out_col_class, int** out_col_order,
                                           int* out_nrow_classes, int** out_row_class, int** out_row_order,
                                           int* status, WorkTimer* timer);
