// The model-data steps of the update: growing the arrays, appending queued columns
// and rows (with range variables), writing queued linear values in stored form,
// coefficient changes, deletions with renumbering, and the MIP-start vectors.
//
// The matrix is kept packed (column j at ColStart[j] .. ColStart[j]+ColLen[j]-1,
// ColStart[j+1] = ColStart[j] + ColLen[j]) by every step here; data from elsewhere
// may have gaps, so each step that moves entries packs first.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "model/genconstrs.h"
#include "model/lifecycle.h"
#include "model/lpchgquad.h"
#include "model/lpchg.h"
#include "model/marray.h"
#include "model/model.h"
#include "model/modelparam.h"
#include "model/pending.h"
#include "model/rowmatrix.h"
#include "model/scaling.h"
#include "quorix_c.h"
#include "runtime/arrayset.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/strhash.h"
#include "model/multiobj.h"
#include "model/pwapi.h"
#include "model/scenarios.h"
#include "model/workhooks.h"

namespace {

constexpr int kOOM = QRX_ERROR_OUT_OF_MEMORY;

// Room for need entries in both entry arrays, with 1024 to spare so that small additions in a row
// don't each reallocate: a need of 5000 gives a capacity of 6024. NzCap is raised only once both
// arrays have been resized, so a half-finished growth is not recorded as capacity.
int ensure_nz(SolverModel* m, std::int64_t need) {
  ModelData* d = m->Data;
  if (d->NzCap >= need && d->RowIndex && d->ColValue) return 0;
  const std::int64_t cap = need + 1024;
  if (!marray_resize_raw(m->Env, d->RowIndex, cap) || !marray_resize_raw(m->Env, d->ColValue, cap))
    return kOOM;
  d->NzCap = cap;
  return 0;
}

int ensure_cols(SolverModel* m, std::int64_t need) {
  // Keeps need + 256 below within the range of int; a larger count is reported as out of memory.
  if (need > 2147483647 - 256) return kOOM;
  // ColCap alone is not enough: without an Obj array the capacity stands for nothing and the
  // arrays still have to be built.
  if (m->Data->ColCap >= need && m->Data->Obj) return 0;
  return lpchg_grow_col_arrays(m, static_cast<int>(need) + 256);
}

int ensure_rows(SolverModel* m, std::int64_t need) {
  if (need > 2147483647 - 256) return kOOM;
  if (m->Data->RowCap >= need && m->Data->Rhs) return 0;
  return lpchg_grow_row_arrays(m, static_cast<int>(need) + 256);
}

// Columns 0..n-1 moved together in order; ColStart[n] becomes the end.
void pack_columns(ModelData* d, int n) {
  // Columns only move left, since pos cannot pass the start of a column that has not been moved
  // yet; that is why one forward pass works. Source and target can overlap, hence memmove. With
  // ColStart {0, 5} and ColLen {3, 2}, column 1 moves from 5 to 3 and ColStart[2] becomes 5.
  std::int64_t pos = 0;
  for (int j = 0; j < n; ++j) {
    const std::int64_t s = d->ColStart[j];
    const int len = d->ColLen[j];
    if (s != pos) {
      std::memmove(d->RowIndex + pos, d->RowIndex + s, sizeof(int) * static_cast<std::size_t>(len));
      std::memmove(d->ColValue + pos, d->ColValue + s, sizeof(double) * static_cast<std::size_t>(len));
      d->ColStart[j] = pos;
    }
    pos += len;
  }
  d->ColStart[n] = pos;
}

// Opens add[j] free places behind every column j < n (packed first, then moved from
// the last column to the first). Column j's free places then begin at
// ColStart[j] + ColLen[j].
int open_gaps(SolverModel* m, int n, const int* add) {
  // Worked example: ColLen {2, 1} and add {1, 2} give a total of 6. Column 1 goes to 6 - 1 - 2 =
  // 3, column 0 to 3 - 2 - 1 = 0, so place 2 is free for column 0 and places 4 and 5 for column 1.
  // ColLen is left alone; the caller raises it as it fills the places.
  ModelData* d = m->Data;
  pack_columns(d, n);
  std::int64_t extra = 0;
  for (int j = 0; j < n; ++j) extra += add[j];
  // With nothing to insert the matrix is still left packed, which callers may rely on.
  if (extra == 0) return 0;
  const std::int64_t total = d->ColStart[n] + extra;
  if (int rc = ensure_nz(m, total); rc != 0) return rc;
  std::int64_t end = total;
  // Columns move right here, so the last one has to go first; the other direction would overwrite
  // entries of the next column before they had been moved.
  for (int j = n - 1; j >= 0; --j) {
    const int len = d->ColLen[j];
    const std::int64_t dst = end - len - add[j];
    if (dst != d->ColStart[j]) {
      std::memmove(d->RowIndex + dst, d->RowIndex + d->ColStart[j], sizeof(int) * static_cast<std::size_t>(len));
      std::memmove(d->ColValue + dst, d->ColValue + d->ColStart[j], sizeof(double) * static_cast<std::size_t>(len));
      d->ColStart[j] = dst;
    }
    end = dst;
  }
  // The end already counts the free places, so the matrix is packed again only when the caller has
  // filled every one of them.
  d->ColStart[n] = total;
  return 0;
}

// Gives the infinite sides of a bound pair as bits: none for a boxed column, both for a free one.
// The limit itself counts as infinite, so with inf at 1e20 a lower bound of exactly -1e20 sets
// kInfLower.
unsigned char inf_flags(double lb, double ub, double inf) {
  return static_cast<unsigned char>((lb <= -inf ? kInfLower : 0) | (ub >= inf ? kInfUpper : 0));
}

// Appends one column at the end of the packed matrix (capacities planned by the caller).
void push_column(ModelData* d, double obj, double lb, double ub, char type, char* name,
                 unsigned char flags) {
  // The column starts out empty, with its start and end at the current end of the matrix. A caller
  // that adds entries has to write them there and then set ColLen[j] and ColStart[j + 1] itself.
  const int j = d->NumVars;
  d->Obj[j] = obj;
  d->Lb[j] = lb;
  d->Ub[j] = ub;
  d->VType[j] = type;
  d->VarNames[j] = name;
  d->InfFlags[j] = flags;
  if (d->VTags) d->VTags[j] = nullptr;
  d->ColLen[j] = 0;
  d->ColStart[j + 1] = d->ColStart[j];
  d->NumVars = j + 1;
}

}  // namespace

// ---------------------------------------------------------------- capacities

int lpchg_grow_col_arrays(SolverModel* model, int cap) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  // Without an Obj array the recorded capacity is ignored and the arrays are built from size 0.
  const int old = d->Obj ? d->ColCap : 0;
  if (cap <= old) return 0;
  // New places of ColStart are filled with the current end of the matrix, so columns past NumVars
  // read as starting there. ColStart has one place more than the other arrays because it also
  // holds the end of the last column.
  const std::int64_t end = d->ColStart ? d->ColStart[d->NumVars] : 0;
  bool ok = marray_resize(env, d->Obj, old, cap, 0.0) && marray_resize(env, d->Lb, old, cap, 0.0) &&
            marray_resize(env, d->Ub, old, cap, 0.0) &&
            marray_resize(env, d->ColStart, old + 1, cap + 1, end) &&
            marray_resize(env, d->ColLen, old, cap, 0) &&
            marray_resize(env, d->VarNames, old, cap, static_cast<char*>(nullptr)) &&
            marray_resize(env, d->VType, old, cap, 'C') &&
            marray_resize(env, d->InfFlags, old, cap, static_cast<unsigned char>(0));
  // Arrays from here on are optional: one that is absent stays absent, and one that exists must
  // grow with the rest, because code that indexes it by column relies on ColCap alone.
  if (ok && d->VTags) ok = marray_resize(env, d->VTags, old, cap, static_cast<char*>(nullptr));
  if (ok && d->ObjAux) ok = marray_resize(env, d->ObjAux, old, cap, 0.0);
  if (ok && d->ColNegated) ok = marray_resize(env, d->ColNegated, old, cap, static_cast<signed char>(0));
  if (ok && d->PWLCount) ok = marray_resize(env, d->PWLCount, old, cap, 0);
  if (ok && d->PWLStart) ok = marray_resize(env, d->PWLStart, old, cap, 0);
  if (ok && d->PWLSegStart) ok = marray_resize(env, d->PWLSegStart, old, cap, 0);
  if (ok && d->PWLSegCount) ok = marray_resize(env, d->PWLSegCount, old, cap, 0);
  if (ok && d->PWLKind) ok = marray_resize(env, d->PWLKind, old, cap, static_cast<signed char>(0));
  // Objective rows and scenario vectors are as wide as the column capacity.
  if (ok && d->ObjN) ok = arrayset_resize_width(env, d->ObjN, cap) == 0;
  if (ok && d->ScenLB) ok = arrayset_resize_width(env, d->ScenLB, cap) == 0;
  if (ok && d->ScenUB) ok = arrayset_resize_width(env, d->ScenUB, cap) == 0;
  if (ok && d->ScenObj) ok = arrayset_resize_width(env, d->ScenObj, cap) == 0;
  // Per-variable inputs of the model follow the column capacity.
  if (ok && model->BranchPriority) ok = marray_resize(env, model->BranchPriority, old, cap, 0);
  if (ok && model->PoolIgnore) ok = marray_resize(env, model->PoolIgnore, old, cap, 0);
  if (ok && model->IISLBForce) ok = marray_resize(env, model->IISLBForce, old, cap, -1);
  if (ok && model->IISUBForce) ok = marray_resize(env, model->IISUBForce, old, cap, -1);
  if (ok && model->VarHintVal) ok = marray_resize(env, model->VarHintVal, old, cap, kNotAvailable);
  if (ok && model->VarHintPri) ok = marray_resize(env, model->VarHintPri, old, cap, 0);
  if (ok && model->Partition) ok = marray_resize(env, model->Partition, old, cap, -1);
  if (ok && model->ExtraDbl) ok = marray_resize(env, model->ExtraDbl, old, cap, kNotAvailable);
  for (int k = 0; ok && k < model->NumStart; ++k)
    if (model->Starts[k]) ok = marray_resize(env, model->Starts[k], old, cap, kNotAvailable);
  if (ok && model->PrevStart) ok = marray_resize(env, model->PrevStart, old, cap, kNotAvailable);
  // ColCap is raised only after every array has grown. After a failure it still gives the old
  // size, which the arrays that were already enlarged cover too.
  if (!ok) return kOOM;
  d->ColCap = cap;
  return 0;
}

int lpchg_grow_row_arrays(SolverModel* model, int cap) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  // Same scheme as for the columns: Rhs tells whether the arrays exist, optional arrays grow only
  // if present, and RowCap is raised last. New places read as '<' rows with right-hand side 0
  // until a caller writes them.
  const int old = d->Rhs ? d->RowCap : 0;
  if (cap <= old) return 0;
  bool ok = marray_resize(env, d->Rhs, old, cap, 0.0) && marray_resize(env, d->Sense, old, cap, '<') &&
            marray_resize(env, d->ConstrNames, old, cap, static_cast<char*>(nullptr));
  if (ok && d->CTags) ok = marray_resize(env, d->CTags, old, cap, static_cast<char*>(nullptr));
  if (ok && model->Lazy) ok = marray_resize(env, model->Lazy, old, cap, 0);
  if (ok && model->IISConstrForce) ok = marray_resize(env, model->IISConstrForce, old, cap, -1);
  if (ok && d->ScenRHS) ok = arrayset_resize_width(env, d->ScenRHS, cap) == 0;
  if (!ok) return kOOM;
  d->RowCap = cap;
  return 0;
}

// ---------------------------------------------------------------- appending

int model_append_pending(SolverModel* model) {
  // Queued columns go in before queued rows, because the rows may have entries in them; range
  // variables come last. The final column order is therefore the old columns, the F queued ones,
  // then the R range variables.
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  PendingChanges* p = model->Pending;
  PendingColBuffer* cb = p->Cols && p->Cols->NumCols > 0 ? p->Cols : nullptr;
  PendingRowBuffer* rb = p->Rows && p->Rows->NumRows > 0 ? p->Rows : nullptr;
  if (!cb && !rb) return 0;
  const double inf = mparam_inf_bound(env);
  const int nv = d->NumVars, nc = d->NumConstrs;
  const int F = cb ? cb->NumCols : 0, M = rb ? rb->NumRows : 0, R = rb ? rb->NumRanges : 0;
  // Resets the counts but keeps the storage. It runs after success and after failure alike, so the
  // same rows and columns cannot be appended a second time by a later update.
  const auto empty_buffers = [&]() {
    if (p->Cols) {
      p->Cols->NumCols = 0;
      p->Cols->NumNZ = 0;
      p->Cols->Start[0] = 0;
    }
    if (p->Rows) {
      p->Rows->NumRows = p->Rows->NumRanges = 0;
      p->Rows->NumNZ = 0;
      p->Rows->Start[0] = 0;
    }
  };
  // The R at the end is the single entry that each range variable brings.
  const std::int64_t nz_need = (d->ColStart ? d->ColStart[nv] : 0) + (cb ? cb->NumNZ : 0) +
                               (rb ? rb->NumNZ : 0) + R;
  // Besides the F + R new columns this plans one place for every old and new row, which
  // lpchg_refresh_slacks uses behind the last variable. With 10 variables, 4 rows, and 3 columns,
  // 2 rows and 1 range queued, that makes 10 + 4 + 2 + 3 + 1 = 20.
  int rc = ensure_cols(model, static_cast<std::int64_t>(nv) + nc + M + F + R);
  if (rc == 0) rc = ensure_rows(model, static_cast<std::int64_t>(nc) + M);
  if (rc == 0) {
    // Must come after ensure_cols, which makes sure that ColStart exists.
    pack_columns(d, nv);
    rc = ensure_nz(model, nz_need);
  }
  if (rc != 0) {
    empty_buffers();
    return rc;
  }
  // The name tables don't contain the names about to be added, so they are dropped rather than
  // left incomplete.
  strhash_free(env, &d->VarIndex);
  strhash_free(env, &d->ConstrIndex);
  // Senses of the new rows, with '>' rows stored negated.
  const auto row_sense = [&](int i) { return i < nc ? d->Sense[i] : rb->Sense[i - nc]; };
  if (rb)
    for (int k = 0; k < M; ++k)
      if (rb->Sense[k] == '>') {
        // The queued row x - y >= 2 becomes -x + y with right-hand side -2, while its sense stays
        // '>' as the mark that the row is held negated. The change is made in the buffer itself,
        // so it may happen only once per row.
        rb->Rhs[k] = -rb->Rhs[k];
        for (std::int64_t q = rb->Start[k]; q < (k + 1 < M ? rb->Start[k + 1] : rb->NumNZ); ++q)
          rb->Val[q] = -rb->Val[q];
      }
  // New columns at the end, with their own entries.
  if (cb) {
    std::int64_t pos = d->ColStart[nv];
    for (int k = 0; k < F; ++k) {
      const int j = nv + k;
      const std::int64_t b = cb->Start[k], e = k + 1 < F ? cb->Start[k + 1] : cb->NumNZ;
      d->ColStart[j] = pos;
      for (std::int64_t q = b; q < e; ++q) {
        // The row can be an old one or one still in the row buffer (i >= nc); the latter becomes a
        // valid row number only when NumConstrs is raised further down.
        const int i = cb->Ind[q];
        d->RowIndex[pos] = i;
        // Entries that come in through a column need the same negation as their row: a coefficient
        // of 3 in a '>' row is stored as -3.
        d->ColValue[pos] = row_sense(i) == '>' ? -cb->Val[q] : cb->Val[q];
        ++pos;
      }
      d->ColLen[j] = static_cast<int>(e - b);
      // The stored objective is a minimisation, so in a maximisation model a coefficient of 5 is
      // stored as -5.
      d->Obj[j] = d->ObjSense == -1 ? -cb->Obj[k] : cb->Obj[k];
      d->Lb[j] = cb->Lb[k];
      d->Ub[j] = cb->Ub[k];
      d->VType[j] = cb->VType[k];
      d->InfFlags[j] = inf_flags(cb->Lb[k], cb->Ub[k], inf);
      d->VarNames[j] = cb->Names[k];
      if (d->VTags) d->VTags[j] = nullptr;
    }
    d->ColStart[nv + F] = pos;
    d->NumVars = nv + F;
    // In a multi-objective model the objective follows objective 0: a new column's
    // coefficient goes there too (in the user's sign), or the solve would not see it.
    if (d->ObjN && d->NumObj > 0) {
      double* row = nullptr;
      if (int rc = arrayset_checkout_row(env, d->ObjN, 0, 1, &row); rc != 0) {
        empty_buffers();
        return rc;
      }
      for (int k = 0; k < F; ++k) row[nv + k] = cb->Obj[k];
      arrayset_release_row(d->ObjN, &row);
    }
  }
  // New rows woven into the columns.
  if (rb) {
    const int n = d->NumVars;
    EnvBuffer<int> add;
    if (!add.alloc_zeroed(env, static_cast<std::size_t>(std::max(n, 1)))) {
      empty_buffers();
      return kOOM;
    }
    // Counts the new entries per column, so that open_gaps can make exactly the room that the loop
    // below fills.
    for (std::int64_t q = 0; q < rb->NumNZ; ++q) ++add[static_cast<std::size_t>(rb->Ind[q])];
    if (int r2 = open_gaps(model, n, add.data()); r2 != 0) {
      empty_buffers();
      return r2;
    }
    for (int k = 0; k < M; ++k) {
      const int i = nc + k;
      const std::int64_t e = k + 1 < M ? rb->Start[k + 1] : rb->NumNZ;
      for (std::int64_t q = rb->Start[k]; q < e; ++q) {
        const int j = rb->Ind[q];
        // The increment takes the next free place of column j. Since add was counted from the same
        // entries, all gaps are full after the loop and the matrix is packed again, as push_column
        // needs below.
        const std::int64_t at = d->ColStart[j] + d->ColLen[j]++;
        d->RowIndex[at] = i;
        d->ColValue[at] = rb->Val[q];
      }
      d->Rhs[i] = rb->Rhs[k];
      d->Sense[i] = rb->Sense[k];
      d->ConstrNames[i] = rb->Names[k];
      if (d->CTags) d->CTags[i] = nullptr;
    }
    d->NumConstrs = nc + M;
    // Range variables: y with 0 <= y <= upper - lower and coefficient 1 in its row.
    if (R > 0) {
      // Space for the names of the range variables, taken as one block. A row called "cap" needs 6
      // bytes for "Rgcap" and its end mark. An unnamed row is given 15, enough for "RgR", ten
      // digits and the end mark.
      std::int64_t bytes = 0;
      if (d->NameArena)
        for (int k = 0; k < M; ++k)
          if (rb->RangeLo[k] > -kSolverInfinity)
            bytes += 3 + (rb->Names[k] ? static_cast<std::int64_t>(std::strlen(rb->Names[k])) : 12);
      char* block = bytes > 0 ? lpchg_arena_take(env, d->NameArena, bytes) : nullptr;
      if (bytes > 0 && !block) {
        empty_buffers();
        return kOOM;
      }
      for (int k = 0; k < M; ++k) {
        // The test has to match the one that summed up the name space, and NumRanges has to equal
        // the number of rows that pass it, because the column and entry capacities were planned
        // with R.
        if (!(rb->RangeLo[k] > -kSolverInfinity)) continue;
        const int i = nc + k;
        // A range from 2 to 10 arrives with Rhs 10 and RangeLo 2, so its variable gets the bounds
        // 0 and 8.
        double ub = rb->Rhs[k] - rb->RangeLo[k];
        double lb = 0.0;
        if (ub >= kLoadHugeBound) ub = kStoredInfBound;
        // With both sides huge the row restricts nothing: its variable becomes free, and the
        // right-hand side is set to 0 so that no huge number stays in the row.
        if (rb->Rhs[k] >= kLoadHugeBound && rb->RangeLo[k] <= -kLoadHugeBound) {
          lb = -kStoredInfBound;
          ub = kStoredInfBound;
          d->Rhs[i] = 0.0;
        }
        char* name = nullptr;
        if (block) {
          const int len = rb->Names[k] ? std::snprintf(block, static_cast<std::size_t>(bytes), "Rg%s", rb->Names[k])
                                       : std::snprintf(block, 16, "RgR%d", i);
          name = block;
          // Steps past the name and its end mark; bytes shrinks by the same amount and so remains
          // the space left for the next snprintf.
          block += len + 1;
          bytes -= len + 1;
        }
        push_column(d, 0.0, lb, ub, 'C', name, inf_flags(lb, ub, inf));
        const int j = d->NumVars - 1;
        const std::int64_t at = d->ColStart[j];
        d->RowIndex[at] = i;
        d->ColValue[at] = 1.0;
        d->ColLen[j] = 1;
        d->ColStart[j + 1] = at + 1;
      }
    }
  }
  model->UpdateWork += static_cast<double>(d->ColStart[d->NumVars]) + 2.0 * d->NumConstrs + 2.0 * d->NumVars;
  empty_buffers();
  // The counts passed here already include the range variables, so the marks are extended for
  // these columns too.
  return lpchg_extend_marks_to_counts(env, p, d->NumConstrs, d->NumVars);
}

// ---------------------------------------------------------------- linear values

int lpchg_apply_linear_values(SolverModel* model) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  PendingChanges* p = model->Pending;
  const double inf = mparam_inf_bound(env);
  const int m = d->NumConstrs, n = d->NumVars;
  const bool rows = (p->Flags & kPendRowMarks) != 0, cols = (p->Flags & kPendColMarks) != 0;
  // The mark arrays cover only ConstrCap rows and VarCap columns, and without the flag they must
  // not be read at all; a limit of 0 then skips the loops that use them.
  const int mlim = std::min(m, rows ? p->ConstrCap : 0);
  const int nlim = std::min(n, cols ? p->VarCap : 0);
  // Right-hand sides, in the row's current orientation.
  if (p->Rhs)
    for (int i = 0; i < mlim; ++i)
      if (p->ConMarks[i] & kConRhs) d->Rhs[i] = d->Sense[i] == '>' ? -p->Rhs[i] : p->Rhs[i];
  // Senses: rows that enter or leave '>' change the sign of their stored data.
  if (p->Sense) {
    // A right-hand side written just above is still in the old orientation and is flipped here
    // with the rest of its row. If a '<' row gets right-hand side 5 and sense '>', 5 is stored
    // first and then becomes -5. A change between '<' and '=' flips nothing.
    EnvBuffer<unsigned char> flip;
    if (!flip.alloc_zeroed(env, static_cast<std::size_t>(std::max(m, 1)))) return kOOM;
    int flips = 0;
    for (int i = 0; i < mlim; ++i) {
      if (!(p->ConMarks[i] & kConSense)) continue;
      if ((p->Sense[i] == '>') != (d->Sense[i] == '>')) {
        flip[static_cast<std::size_t>(i)] = 1;
        ++flips;
      }
      d->Sense[i] = p->Sense[i];
    }
    // The matrix is held by columns, so finding the entries of even one row takes a pass over all
    // of them. The flips are collected first so that one pass serves every row.
    if (flips > 0) {
      for (int j = 0; j < n; ++j)
        for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q)
          if (flip[static_cast<std::size_t>(d->RowIndex[q])]) d->ColValue[q] = -d->ColValue[q];
      for (int i = 0; i < m; ++i)
        if (flip[static_cast<std::size_t>(i)]) d->Rhs[i] = -d->Rhs[i];
      model->UpdateWork += static_cast<double>(d->NumNZs);
    }
  }
  // Model sense: the stored objective stays a minimisation.
  if (p->ModelSense != 0 && p->ModelSense != d->ObjSense) {
    // A ModelSense of 0 means that no change is queued. Otherwise every stored part of the
    // objective changes sign: linear terms, quadratic terms and constant.
    d->ObjSense = p->ModelSense;
    if (d->ObjCon != 0.0) d->ObjCon = -d->ObjCon;
    if (d->PWLObjShift != 0.0) d->PWLObjShift = -d->PWLObjShift;   // stays the part of ObjCon it was
    for (int j = 0; j < n; ++j) d->Obj[j] = -d->Obj[j];
    for (int k = 0; k < d->NumQNZs; ++k) d->QVal[k] = -d->QVal[k];
    model->UpdateWork += d->NumQNZs + n;
  }
  // Has to follow the change of sense: the coefficients already stored were negated above, while
  // queued ones come in the user's sign and need the new ObjSense. Under maximisation a queued 4
  // is stored as -4.
  if (p->Obj)
    for (int j = 0; j < nlim; ++j)
      if (p->VarMarks[j] & kVarObj) d->Obj[j] = d->ObjSense * p->Obj[j];
  // A value at or above kObjConUnchanged means that no new constant is queued. The stored constant
  // also contains PWLObjShift, which must be added back: 10 under maximisation with a shift of 2
  // gives -10 + 2 = -8. Simplex and Aux, where present, receive the same value.
  if (p->ObjCon < kObjConUnchanged) {
    d->ObjCon = d->ObjSense * p->ObjCon + d->PWLObjShift;
    if (model->Simplex) model_work_ops.set_obj_const(model, d->ObjCon);
    if (model->Aux) model->Aux->ObjCon = d->ObjCon;
  }
  // The counts go to zero together with the arrays, since QCap would otherwise promise room that
  // is gone.
  if (p->DeleteQ && d->NumQNZs > 0) {
    marray_free(env, d->QRow);
    marray_free(env, d->QCol);
    marray_free(env, d->QVal);
    d->NumQNZs = 0;
    d->QCap = 0;
  }
  if (p->VType)
    for (int j = 0; j < nlim; ++j)
      if (p->VarMarks[j] & kVarVType) d->VType[j] = p->VType[j];
  // Bounds, in the stored form: divided by the column's factor while the data is
  // scaled, and a column that enters or leaves the form "only a finite upper bound"
  // changes its orientation while negated columns are in force.
  if (PendingBoundBuffer* b = p->Bounds) {
    // Sets one bound of column j and keeps the other. It works on lo and up in the column's own
    // orientation; a negated column holds them swapped and with changed sign, so an upper bound of
    // 5 is found in Lb as -5.
    const auto store = [&](int j, bool lower, double v) -> int {
      const bool wasNeg = scale_col_negated(d, j) != 0;
      double lo = d->Lb[j], up = d->Ub[j];
      if (wasNeg) {
        lo = -d->Ub[j];
        up = -d->Lb[j];
      }
      const unsigned char bit = lower ? kInfLower : kInfUpper;
      const bool infinite = lower ? v <= -inf : v >= inf;
      // The flags describe the column before negation, whatever orientation Lb and Ub are in; the
      // test for neg below depends on this.
      d->InfFlags[j] = static_cast<unsigned char>((d->InfFlags[j] & ~bit) | (infinite ? bit : 0));
      // A bound of 6 with a column factor of 2 is stored as 3. An infinite bound is not divided,
      // as that could bring it below the limit that makes it infinite.
      const double val = d->ColScale && !infinite ? v / d->ColScale[j] : v;
      (lower ? lo : up) = val;
      // InfFlags equal to kInfLower alone means an infinite lower and a finite upper bound; a free
      // column has both bits set and is not negated.
      const bool neg = d->NegatedCols != 0 && d->InfFlags[j] == kInfLower;
      if (neg != wasNeg) {
        // The toggle swaps the stored bounds itself: store them in the old orientation.
        d->Lb[j] = wasNeg ? -up : lo;
        d->Ub[j] = wasNeg ? -lo : up;
        if (int rc = scale_toggle_column(model, d, j); rc != 0) return rc;
        d->NegatedCols = 1;
      } else {
        d->Lb[j] = neg ? -up : lo;
        d->Ub[j] = neg ? -lo : up;
      }
      return 0;
    };
    // Passes the new stored bounds on to the simplex and Aux copies. Aux may have fewer columns
    // than the model, hence the test on its NumVars.
    const auto copy_out = [&](int j) {
      if (model->Simplex) model_work_ops.copy_col_bounds(model, n, j);
      if (model->Aux && j < model->Aux->NumVars) {
        model->Aux->Lb[j] = d->Lb[j];
        model->Aux->Ub[j] = d->Ub[j];
      }
    };
    // Lower bounds go first, and each store starts from what the previous one left. A column [0,
    // inf] that gets -inf and then 5 is free in between; only the second store makes it "only a
    // finite upper bound" and, while negation is in force, toggles it.
    for (int k = 0; k < b->NumLB; ++k) {
      const int j = b->LBList[k];
      if (j >= n) continue;
      if (int rc = store(j, true, b->LB[j]); rc != 0) return rc;
      // Puts the slot back to its unset mark; together with the list counts reset below, this
      // leaves the buffer ready for new changes.
      b->LB[j] = kLbUnchanged;
      copy_out(j);
    }
    for (int k = 0; k < b->NumUB; ++k) {
      const int j = b->UBList[k];
      if (j >= n) continue;
      if (int rc = store(j, false, b->UB[j]); rc != 0) return rc;
      b->UB[j] = kUbUnchanged;
      copy_out(j);
    }
    b->NumLB = b->NumUB = 0;
  }
  model->UpdateWork += m + 2.0 * n;
  return 0;
}

// ---------------------------------------------------------------- coefficient changes

int lpchg_apply_coeff_changes(SolverModel* model) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  TripletBuffer* t = model->Pending->Coeffs;
  if (!t || t->Count == 0) return 0;
  if (t->Count > 2147483647) return kOOM;   // the sort kernels take int counts
  const int count = static_cast<int>(t->Count);
  // The last change of each (constraint, variable) pair wins.
  EnvBuffer<std::int64_t> perm;
  if (!perm.alloc_zeroed(env, static_cast<std::size_t>(count))) return kOOM;
  // Only the permutation is sorted; the triplets stay in place, so a larger position means a later
  // change.
  for (int k = 0; k < count; ++k) perm[static_cast<std::size_t>(k)] = k;
  sort_index_by_intpair_desc_int64(count, t->First, t->Second, perm.data());
  for (int a = 0; a < count;) {
    int b = a;
    // Finds the largest position in a group of equal pairs, so the order within the group does not
    // matter. If positions 0 and 3 both change pair (2, 5), last becomes 3 and position 0 is
    // dropped by setting its First to -1.
    std::int64_t last = perm[static_cast<std::size_t>(a)];
    const int ci = t->First[last], vj = t->Second[last];
    while (b + 1 < count && t->First[perm[static_cast<std::size_t>(b + 1)]] == ci &&
           t->Second[perm[static_cast<std::size_t>(b + 1)]] == vj) {
      ++b;
      last = std::max(last, perm[static_cast<std::size_t>(b)]);
    }
    for (int k = a; k <= b; ++k)
      if (perm[static_cast<std::size_t>(k)] != last) t->First[perm[static_cast<std::size_t>(k)]] = -1;
    a = b + 1;
  }
  // Gives the permutation's memory back before the next buffer is allocated.
  perm.reset();
  const double zero = mparam_zero(env);
  const int n = d->NumVars;
  EnvBuffer<int> add;
  if (!add.alloc_zeroed(env, static_cast<std::size_t>(std::max(n, 1)))) return kOOM;
  // Overwrites and removals in place; insertions counted per column.
  std::int64_t inserts = 0;
  bool removed = false;
  for (int k = 0; k < count; ++k) {
    const int i = t->First[k], j = t->Second[k];
    // A negative row covers the changes dropped as superseded; rows or columns outside the model
    // are dropped in the same way.
    if (i < 0 || i >= d->NumConstrs || j >= n) {
      t->First[k] = -1;
      continue;
    }
    const double c = t->Val[k];
    const std::int64_t s = d->ColStart[j];
    int len = d->ColLen[j];
    std::int64_t q = s;
    while (q < s + len && d->RowIndex[q] != i) ++q;
    // Four cases: a present entry is removed if the new value is below the zero tolerance and
    // overwritten otherwise; an absent one is counted for insertion, or ignored if the value is
    // that small.
    if (q < s + len) {
      if (std::fabs(c) < zero) {
        // Closes the hole inside the column only. The next column keeps its start, so the matrix
        // has a gap until it is packed below.
        std::memmove(d->RowIndex + q, d->RowIndex + q + 1, sizeof(int) * static_cast<std::size_t>(s + len - q - 1));
        std::memmove(d->ColValue + q, d->ColValue + q + 1, sizeof(double) * static_cast<std::size_t>(s + len - q - 1));
        d->ColLen[j] = len - 1;
        removed = true;
      } else {
        d->ColValue[q] = d->Sense[i] == '>' ? -c : c;
      }
      // Marks the change as done, so that the second pass finds only the insertions.
      t->First[k] = -1;
    } else if (std::fabs(c) >= zero) {
      ++add[static_cast<std::size_t>(j)];
      ++inserts;
    } else {
      t->First[k] = -1;
    }
  }
  if (inserts > 0) {
    // open_gaps packs before it moves anything, so gaps left by removals are closed here as well;
    // a separate pack is needed only when nothing is inserted.
    if (int rc = open_gaps(model, n, add.data()); rc != 0) return rc;
    for (int k = 0; k < count; ++k) {
      const int i = t->First[k];
      if (i < 0) continue;
      const int j = t->Second[k];
      // The pair is known to be absent and appears only once after the duplicates were dropped, so
      // appending cannot create a second entry for the same row.
      const std::int64_t at = d->ColStart[j] + d->ColLen[j]++;
      d->RowIndex[at] = i;
      d->ColValue[at] = d->Sense[i] == '>' ? -t->Val[k] : t->Val[k];
    }
  } else if (removed) {
    pack_columns(d, n);
  }
  t->Count = 0;
  model->UpdateWork += static_cast<double>(count);
  return 0;
}

// ---------------------------------------------------------------- deletions

int lpchg_delete_constrs(SolverModel* model) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  PendingChanges* p = model->Pending;
  if (!(p->Flags & kPendRowMarks)) return 0;
  const int m = d->NumConstrs;
  const int lim = std::min(m, p->ConstrCap);
  // map gives each old row its new number, or -1 if it is deleted: with row 1 of 4 deleted it
  // reads 0, -1, 1, 2. Rows past ConstrCap have no mark and are kept.
  EnvBuffer<int> map;
  if (!map.alloc_zeroed(env, static_cast<std::size_t>(std::max(m, 1)))) return kOOM;
  strhash_free(env, &d->ConstrIndex);
  int kept = 0;
  for (int i = 0; i < m; ++i) {
    if (i < lim && (p->ConMarks[i] & kConDeleted)) {
      map[static_cast<std::size_t>(i)] = -1;
      // The strings themselves are not freed here; the garbage counters only record that they are
      // no longer in use.
      if (d->CTags && d->CTags[i]) ++model->TagGarbage;
      ++model->NameGarbage;
      continue;
    }
    map[static_cast<std::size_t>(i)] = kept;
    // kept does not exceed i, so moving the row data forward in place overwrites no row that is
    // still to be read.
    d->Rhs[kept] = d->Rhs[i];
    d->Sense[kept] = d->Sense[i];
    if (d->ConstrNames) d->ConstrNames[kept] = d->ConstrNames[i];
    if (d->CTags) d->CTags[kept] = d->CTags[i];
    ++kept;
  }
  d->NumConstrs = kept;
  std::int64_t pos = 0;
  for (int j = 0; j < d->NumVars; ++j) {
    // Both ends are read before ColStart[j] is overwritten. The pass writes at or before the place
    // it reads, keeps the order of entries within a column, and leaves the matrix packed even if
    // it had gaps.
    const std::int64_t s = d->ColStart[j], e = s + d->ColLen[j];
    d->ColStart[j] = pos;
    for (std::int64_t q = s; q < e; ++q) {
      const int r = map[static_cast<std::size_t>(d->RowIndex[q])];
      if (r < 0) continue;
      d->RowIndex[pos] = r;
      d->ColValue[pos] = d->ColValue[q];
      ++pos;
    }
    d->ColLen[j] = static_cast<int>(pos - d->ColStart[j]);
  }
  d->ColStart[d->NumVars] = pos;
  if (int rc = scenarios_compact_rows(model, map.data(), m); rc != 0) return rc;
  // Columns still queued refer to rows by their old numbers.
  if (PendingColBuffer* cb = p->Cols; cb && cb->NumCols > 0) {
    std::int64_t w = 0;
    for (int k = 0; k < cb->NumCols; ++k) {
      // Only starts up to k have been rewritten, so Start[k + 1] still holds the old position and
      // marks the true end of column k.
      const std::int64_t s = cb->Start[k], e = k + 1 < cb->NumCols ? cb->Start[k + 1] : cb->NumNZ;
      cb->Start[k] = w;
      for (std::int64_t q = s; q < e; ++q) {
        const int r = map[static_cast<std::size_t>(cb->Ind[q])];
        if (r < 0) continue;
        cb->Ind[w] = r;
        cb->Val[w] = cb->Val[q];
        ++w;
      }
    }
    cb->NumNZ = w;
  }
  model->UpdateWork += static_cast<double>(pos) + m;
  return 0;
}

int lpchg_delete_vars(SolverModel* model) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  PendingChanges* p = model->Pending;
  if (!p || !(p->Flags & kPendColMarks)) return 0;
  const int n = d->NumVars;
  const int lim = std::min(n, p->VarCap);
  // Works like the map for rows: the new number of each old column, or -1. Every part below that
  // names variables by index has to be passed through it exactly once, since a number already
  // translated would be read as an old one.
  EnvBuffer<int> map;
  if (!map.alloc_zeroed(env, static_cast<std::size_t>(std::max(n, 1)))) return kOOM;
  strhash_free(env, &d->VarIndex);
  int kept = 0;
  std::int64_t pos = 0;
  for (int j = 0; j < n; ++j) {
    if (j < lim && (p->VarMarks[j] & kVarDeleted)) {
      map[static_cast<std::size_t>(j)] = -1;
      if (d->VTags && d->VTags[j]) ++model->TagGarbage;
      ++model->NameGarbage;
      continue;
    }
    map[static_cast<std::size_t>(j)] = kept;
    // Start and length are read before ColStart[kept] and ColLen[kept] are written, because kept
    // can equal j. Data moves only towards the front, so columns still to come stay intact.
    const std::int64_t s = d->ColStart[j];
    const int len = d->ColLen[j];
    if (s != pos) {
      std::memmove(d->RowIndex + pos, d->RowIndex + s, sizeof(int) * static_cast<std::size_t>(len));
      std::memmove(d->ColValue + pos, d->ColValue + s, sizeof(double) * static_cast<std::size_t>(len));
    }
    d->ColStart[kept] = pos;
    d->ColLen[kept] = len;
    pos += len;
    d->Lb[kept] = d->Lb[j];
    d->Ub[kept] = d->Ub[j];
    d->Obj[kept] = d->Obj[j];
    d->VarNames[kept] = d->VarNames[j];
    d->VType[kept] = d->VType[j];
    d->InfFlags[kept] = d->InfFlags[j];
    if (d->VTags) d->VTags[kept] = d->VTags[j];
    for (int k = 0; k < model->NumStart; ++k)
      if (model->Starts[k]) model->Starts[k][kept] = model->Starts[k][j];
    if (model->PrevStart) model->PrevStart[kept] = model->PrevStart[j];
    ++kept;
  }
  d->NumVars = kept;
  d->ColStart[kept] = pos;
  // Objective rows, scenario vectors and piecewise-linear terms follow their variables.
  if (int rc = multiobj_compact_columns(model, map.data(), n); rc != 0) return rc;
  // The helpers get n, the old number of columns and the length of map, as NumVars has already
  // been lowered.
  if (int rc = scenarios_compact_columns(model, map.data(), n); rc != 0) return rc;
  if (int rc = pwapi_compact_columns(model, map.data(), n); rc != 0) return rc;
  // Parts that refer to variables by index: quadratic objective, SOS, general
  // constraints, quadratic constraints, bilinear rows and cones.
  const auto remap = [&](int j) { return map[static_cast<std::size_t>(j)]; };
  if (d->NumQNZs > 0) {
    int w = 0;
    for (int k = 0; k < d->NumQNZs; ++k) {
      const int r = remap(d->QRow[k]), c = remap(d->QCol[k]);
      // A product is lost if either of its variables is deleted, so a term in variables 0 and 2
      // goes when only variable 2 does.
      if (r < 0 || c < 0) continue;
      d->QRow[w] = r;
      d->QCol[w] = c;
      d->QVal[w] = d->QVal[k];
      ++w;
    }
    model->UpdateWork += d->NumQNZs;
    d->NumQNZs = w;
  }
  if (d->NumSOS > 0) {
    int w = 0;
    for (int s = 0; s < d->NumSOS; ++s) {
      // The start of the next set is read before the loop rewrites it. A set that loses all its
      // members stays as an empty one, so the numbers of the other sets don't change.
      const int b = d->SOSStart[s], e = d->SOSStart[s + 1];
      d->SOSStart[s] = w;
      for (int k = b; k < e; ++k) {
        const int r = remap(d->SOSMember[k]);
        if (r < 0) continue;
        d->SOSMember[w] = r;
        d->SOSWeight[w] = d->SOSWeight[k];
        ++w;
      }
    }
    d->SOSStart[d->NumSOS] = w;
  }
  if (d->NumGenConstrs > 0)
    if (int rc = genconstrs_remap_vars(model, map.data()); rc != 0) return rc;
  if (d->NumQConstrs > 0) {
    // Linear and quadratic parts are compacted side by side with separate write positions. A
    // constraint stays in its place even if it ends up without terms, which keeps constraint
    // numbers stable.
    int wl = 0, wq = 0;
    for (int c = 0; c < d->NumQConstrs; ++c) {
      const int lb = d->QCLinStart[c], le = d->QCLinStart[c + 1];
      const int qb = d->QCQuadStart[c], qe = d->QCQuadStart[c + 1];
      d->QCLinStart[c] = wl;
      d->QCQuadStart[c] = wq;
      for (int k = lb; k < le; ++k) {
        const int r = remap(d->QCLinInd[k]);
        if (r < 0) continue;
        d->QCLinInd[wl] = r;
        d->QCLinVal[wl++] = d->QCLinVal[k];
      }
      for (int k = qb; k < qe; ++k) {
        const int r = remap(d->QCQuadRow[k]), s = remap(d->QCQuadCol[k]);
        if (r < 0 || s < 0) continue;
        d->QCQuadRow[wq] = r;
        d->QCQuadCol[wq] = s;
        d->QCQuadVal[wq++] = d->QCQuadVal[k];
      }
    }
    d->QCLinStart[d->NumQConstrs] = wl;
    d->QCQuadStart[d->NumQConstrs] = wq;
    // Adds the old number of terms, so it has to come before NumQCNZs is overwritten.
    model->UpdateWork += d->NumQCNZs;
    d->NumQCNZs = wl + wq;
  }
  if (d->NumBilinear > 0) {
    int w = 0;
    for (int c = 0; c < d->NumBilinear; ++c) {
      const int b = d->BLStart[c], e = d->BLStart[c + 1];
      d->BLStart[c] = w;
      for (int k = b; k < e; ++k) {
        const int r = remap(d->BLInd[k]);
        if (r < 0) continue;
        d->BLInd[w] = r;
        d->BLVal[w++] = d->BLVal[k];
      }
      const int v1 = remap(d->BLVar1[c]), v2 = remap(d->BLVar2[c]);
      // A linear term can simply be left out, but the row's product needs both of its variables,
      // so deleting one of them ends the call with an error.
      if (v1 < 0 || v2 < 0) return QRX_ERROR_MODEL_MODIFICATION;
      d->BLVar1[c] = v1;
      d->BLVar2[c] = v2;
    }
    d->BLStart[d->NumBilinear] = w;
  }
  lpchg_remap_cones(model, map.data());
  model->UpdateWork += static_cast<double>(pos) + n;
  return 0;
}

// ---------------------------------------------------------------- MIP starts

int lpchg_apply_starts(SolverModel* model, int n) {
  SolverEnv* env = model->Env;
  PendingChanges* p = model->Pending;
  PendingStartStore* s = p->Starts;
  if (!s) return 0;
  const int cap = model->Data->ColCap;
  int rc = 0;
  if (s->Length < n && s->Length < 2000000000) rc = lpchg_extend_start_vectors(env, s, s->Count, s->Length, n);
  // The model ends up with as many start vectors as the queue has: missing ones are added here,
  // surplus ones are freed in the other branch, where equal counts change nothing.
  if (rc == 0 && s->Count > model->NumStart) {
    if (!marray_resize(env, model->Starts, model->NumStart, s->Count, static_cast<double*>(nullptr))) {
      rc = kOOM;
    } else {
      for (int k = model->NumStart; k < s->Count; ++k) {
        // With a column capacity of 0 there is nothing to allocate and the pointer stays null,
        // which the copy loop below checks for.
        if (cap > 0 && !marray_make(env, model->Starts[k], cap, kNotAvailable)) {
          rc = kOOM;
          break;
        }
        // Raised one vector at a time, so that after a failed allocation NumStart counts only the
        // vectors that were completed.
        model->NumStart = k + 1;
      }
    }
  } else if (rc == 0) {
    for (int k = s->Count; k < model->NumStart; ++k) marray_free(env, model->Starts[k]);
    model->NumStart = s->Count;
  }
  if (rc == 0)
    for (int k = 0; k < s->Count; ++k) {
      if (!s->Vec[k] || !model->Starts[k]) continue;
      // The queued vectors can still be shorter than n, so the copy stops at the smaller length.
      const int len = std::min(n, s->Length);
      // Places without a queued value keep what the model has: a start of 1, 0 with only a 3
      // queued for the second variable becomes 1, 3.
      for (int j = 0; j < len; ++j)
        if (s->Vec[k][j] != kStartNoValue) model->Starts[k][j] = s->Vec[k][j];
      model->UpdateWork += cap;
    }
  // The queue is given up after success and failure alike, so the starts are not applied again by
  // a later update.
  lpchg_free_start_store(env, &p->Starts);
  return rc;
}

void lpchg_refresh_slacks(SolverModel* model) {
  // Describes one slack column per row in the places behind the variables, without counting them
  // in NumVars: with 10 variables, row 2 uses place 12. Appended columns are written over these
  // places, so the slacks have to be set again after a change in the number of variables or in a
  // sense.
  ModelData* d = model->Data;
  if (!d->Obj) return;
  const double inf = mparam_inf_bound(model->Env);
  const std::int64_t end = d->ColStart[d->NumVars];
  for (int i = 0; i < d->NumConstrs; ++i) {
    const int j = d->NumVars + i;
    // Stops at the end of the column arrays; rows beyond that capacity get no slack place.
    if (j >= d->ColCap) break;
    d->Obj[j] = 0.0;
    d->Lb[j] = 0.0;
    // The slack of an '=' row is fixed at 0, others run from 0 upwards. This suits '>' rows too,
    // because they are stored negated and so read as '<' rows.
    d->Ub[j] = d->Sense[i] == '=' ? 0.0 : inf;
    d->InfFlags[j] = d->Sense[i] == '=' ? 0 : kInfUpper;
    d->VType[j] = 'C';
    d->VarNames[j] = nullptr;
    d->ColLen[j] = 0;
    // Slacks have no entries in the matrix, so each of them starts and ends where the last
    // variable's column ends.
    d->ColStart[j + 1] = end;
  }
}
