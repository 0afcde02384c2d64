#pragma once
// The row-wise copy of the nonbasic structural columns (status -1, -2, -3), kept current
// as columns enter and leave the basis, from which pivot rows rho'[N I] are formed.
// In signed mode (Sign -1) the entries of columns at their upper bound are stored
// negated; in plain mode (Sign +1) as they are. Rows where most entries share one
// magnitude may be stored compressed: the row's first RowOtherCount slots hold values,
// the others only a sign (bit 31 of SlotCol) of the common magnitude RowCommonMag.
#include <cstdint>

#include "simplex/work.h"

struct NonbasicRowMatrix {
  int Valid;                       // 1 while the contents match the statuses
  int Rows;                        // m
  int Cols;                        // n
  double Sign;                     // -1 signed mode, +1 plain mode
  const std::int64_t* RowStart;    // the work area's row starts (shared, not owned)
  int* RowLen;                     // m: entries stored in each row
  std::int64_t* SlotOfEntry;       // per entry of the column-wise matrix: its slot while stored
  std::int64_t* EntryOfSlot;       // Nonzeros: the column-wise entry of each slot
  int* SlotCol;                    // Nonzeros: column (bit 31: negative common-magnitude entry)
  double* SlotVal;                 // Nonzeros: stored value; 0 for a common-magnitude entry
  int* RowOtherCount;              // m, optional: slots of the row that hold values
  double* RowCommonMag;            // m, optional: the row's common magnitude, 0 for none
  std::int64_t EntrySlots;         // length of SlotOfEntry
  std::int64_t* FillPos;           // m: the next free slot of each row while a fill runs
};

// Creates the work area's copy (nothing when it exists), not yet valid. 0 or 10001
// (nothing is left behind then).
[[nodiscard]] int rowmat_build(SimplexWork& w, NonbasicRowMatrix** slot);
// Frees the copy and clears the slot; an empty slot is accepted.
void rowmat_free(SolverEnv* env, NonbasicRowMatrix** slot);
// Marks the copy stale; 1 when present and valid. Both accept null.
void rowmat_invalidate(NonbasicRowMatrix* r);
int rowmat_is_valid(const NonbasicRowMatrix* r);
// Rebuilds the contents from VarStatus in signed (1) or plain (0) mode; valid afterwards.
// Adds 2 Nonzeros work units to *work when given.
void rowmat_fill(NonbasicRowMatrix* r, const SimplexWork& w, int signed_mode, double* work);
// The primal's copy: freed with a piecewise-linear objective or PricingScheme 0, else
// built when missing and refilled in plain mode. 0 or 10001.
[[nodiscard]] int rowmat_refresh_primal(SolverEnv* env, SimplexWork& w, double* work);
// Switches a valid copy between signed and plain mode.
void rowmat_set_sign_mode(NonbasicRowMatrix* r, const SimplexWork& w, int signed_mode);
// Column j moved between its bounds: negates its stored entries in signed mode.
void rowmat_flip_column(NonbasicRowMatrix* r, const SimplexWork& w, int j);
// Column j left the basis: stored, times sign in signed mode. No-op on a null or stale copy.
void rowmat_add_column(NonbasicRowMatrix* r, const SimplexWork& w, int j, double sign);
// Column j entered the basis: removed. No-op on a null or stale copy.
void rowmat_remove_column(NonbasicRowMatrix* r, const SimplexWork& w, int j);
// Sum of RowLen over the listed rows; RowLen of one row.
std::int64_t rowmat_sum_row_lengths(const NonbasicRowMatrix* r, int count, const int* rows);
int rowmat_row_length(const NonbasicRowMatrix* r, int row);
// x += delta * (column j of [A I]) on a dense x, and column j's stored entries negated.
template <class Real>
void rowmat_flip_add_dense(NonbasicRowMatrix* r, SparseVector<Real>& x, const SimplexWork& w, int j, double delta);
// The same into an indexed-dense vector (list, values by index, marks); returns the count.
template <class Real>
int rowmat_flip_add_sparse(NonbasicRowMatrix* r, int count, int* list, Real* values, int* marks, const SimplexWork& w,
                           int j, double delta);
// out := s * rho'[N I] (s = -1 with negate) over the stored columns, then the logicals
// n + i with s * rho_i; *structural_count := the structural entries. Entries of magnitude
// at or below tol are dropped (a one-row rho with |v| >= 1 keeps all). Adds the work.
template <class Real>
void rowmat_pivot_row(const NonbasicRowMatrix* r, SimplexWork& w, int dense, std::int64_t rowlen_sum, int negate,
                      const SparseVector<Real>& rho, SparseVector<Real>& out, int* structural_count, double tol,
                      double* work);
// rho'[N I] for objective ranging. Dense form (dense set or rho dense): out is dense over
// n + m (cleared first when its Count is 0), nothing dropped. Sparse form: out lists the
// structural entries above tol in first-touch order, then the logicals n + i. The
// operation count is stored (not added) into *work_out when given.
template <class Real>
void rowmat_sa_pivot_row(int dense, SimplexWork& w, const NonbasicRowMatrix* r, const SparseVector<Real>& rho,
                         SparseVector<Real>& out, double* work_out, double tol);
// d -= y'[N I] over the stored columns and all logicals, for rows with |y_i| > tol.
template <class Real>
void rowmat_subtract_products(const NonbasicRowMatrix* r, Real* d, const Real* y, double tol);
