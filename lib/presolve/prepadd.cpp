// Crush: flat records, the crush map, LP and MIP starts, sparse rows and the per-column
// presolve statuses.
#include "presolve/prepadd.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "model/model.h"
#include "presolve/lppost.h"
#include "presolve/preplog.h"
#include "runtime/malloc.h"

namespace {
// Turns the linked list of presolve records into arrays and replays them to carry data from the
// model before presolve to the presolved one. Starts and rows are walked oldest record first, so
// each record sees values as they stood when it was pushed; the crush map alone is built newest
// first. The flat arrays, both crush maps and the inverse column map are cached in the state and
// built on first need. Values are worked on in a scratch copy indexed by working column or row,
// and reach the presolved positions through col_map or row_map. Functions that return a code give
// 0 on success.
constexpr int kOutOfMemory = 10001;
constexpr int kNoData = 10005;
constexpr int kNotExpressible = 20000;
constexpr double kNonzero = 1e-10;
constexpr int kInexpressible = -2;

// Compares exactly with the 1e101 marker, so it must be asked before any arithmetic: a marker that
// has been scaled, say to 2e101, would pass as a real value.
bool avail(double v) { return v != kCrushUnavailable; }

template <class T>
T* alloc(SolverEnv* env, int n) {
  // At least one element is requested even for n = 0, so that an empty model does not depend on
  // what a zero-byte request returns; callers read null as out of memory.
  return static_cast<T*>(malloc_alloc(env, sizeof(T) * static_cast<std::size_t>(std::max(n, 1))));
}

// The type-2 record just before flat position i, or null.
const RecSubstituted* substitution_before(const PresolveState* st, int i) {
  if (i == 0 || st->flat_types[i - 1] != kRecSubstituted) return nullptr;
  return static_cast<const RecSubstituted*>(st->flat_payloads[i - 1]);
}

// x[c] of a type-10 slack column from its type-2 record: (x[c] - constant - other
// terms) / c's own coefficient; 1e101 when a value is missing.
double solve_for_own(const RecSubstituted* p, const double* x) {
  // With x[c] = 10, constant 1, a term 2 x[a] at x[a] = 3 and own coefficient 3, the result is (10
  // - 1 - 6) / 3 = 1.
  const int c = p->col;
  if (!avail(x[c])) return kCrushUnavailable;
  double rest = x[c] - p->constant, own = 0.0;
  for (int k = 0; k < p->count; ++k) {
    // The column itself may be among the terms; its coefficients are summed as the divisor instead
    // of being moved to the other side.
    if (p->cols[k] == c) {
      own += p->coefs[k];
      continue;
    }
    if (!avail(x[p->cols[k]])) return kCrushUnavailable;
    rest -= p->coefs[k] * x[p->cols[k]];
  }
  // Without a term of its own the column cannot be solved for, so the division is avoided and the
  // value counts as missing.
  return own != 0.0 ? rest / own : kCrushUnavailable;
}

// What a row leaves for its slack: rhs 10 with one term 2 x and x = 3 gives 4, and an empty row
// gives rhs itself. One missing value makes the whole result 1e101.
double row_rest(double rhs, int count, const int* cols, const double* coefs, const double* x) {
  double v = rhs;
  for (int k = 0; k < count; ++k) {
    if (!avail(x[cols[k]])) return kCrushUnavailable;
    v -= coefs[k] * x[cols[k]];
  }
  return v;
}
}  // namespace

int prepadd_flatten_records(SolverEnv* env, PresolveState* st) {
  int n = 0;
  for (const ReductionRecord* r = st->head; r; r = r->next) ++n;
  if (n > 0) {
    st->flat_types = alloc<int>(env, n);
    st->flat_payloads = alloc<void*>(env, n);
    if (!st->flat_types || !st->flat_payloads) {
      // Both pointers are released and cleared, and n_flat keeps its former value, so a state that
      // was not flattened still counts as such and a later call can try again.
      malloc_free(env, st->flat_types);
      malloc_free(env, st->flat_payloads);
      st->flat_types = nullptr;
      st->flat_payloads = nullptr;
      return kOutOfMemory;
    }
    // The list starts at the newest record, so the arrays are filled from the back: with three
    // records the head lands at index 2 and the oldest at 0.
    int i = n;
    for (const ReductionRecord* r = st->head; r; r = r->next) {
      --i;
      st->flat_types[i] = r->type;
      st->flat_payloads[i] = r->payload;
    }
  }
  // Set last, and also for an empty list: 0 means flattened with no records, while a negative
  // value means not flattened yet.
  st->n_flat = n;
  return 0;
}

int prepadd_ensure_flat_records(SolverEnv* env, PresolveState* st) {
  // A null state is accepted as nothing to do, so success here does not prove that a state exists.
  if (!st || st->n_flat >= 0) return 0;
  return prepadd_flatten_records(env, st);
}

namespace {

// The crush map of the records, newest first: substitutions inherit inexpressibility
// from their terms, row-defined and split parallel columns are inexpressible. The
// constraint map (objective false) also marks columns forced by a row and counts the
// affine, slack and class records; the objective's map lets a merged column follow
// its target instead. Each map has its own slot in the state.
int build_crush_map(SolverEnv* env, PresolveState* st, bool objective) {
  // A reference to the pointer in the state, so the assignment at the end publishes the finished
  // map there; the early returns leave it null.
  int*& slot = objective ? st->obj_crush_map : st->crush_map;
  if (slot) return 0;
  if (int rc = prepadd_ensure_flat_records(env, st); rc != 0) return rc;
  int* map = alloc<int>(env, st->work_cols);
  if (!map) return kOutOfMemory;
  // Surviving columns start with their presolved index and removed ones with -1; the walk below
  // only ever lowers entries to -2.
  for (int j = 0; j < st->work_cols; ++j) map[j] = st->col_map[j] >= 0 ? st->col_map[j] : -1;
  if (!objective) st->n_type9 = st->n_type10 = st->n_type18 = 0;
  // Newest first, because the columns a record refers to may have been touched by later records,
  // and their verdict has to be known before it is passed on.
  for (int i = st->n_flat - 1; i >= 0; --i) {
    const void* pl = st->flat_payloads[i];
    switch (st->flat_types[i]) {
      case kRecSubstituted: {
        const auto* p = static_cast<const RecSubstituted*>(pl);
        // Only the compact form passes the mark on from its terms; a column already marked needs
        // no second look.
        if (p->form != kFormCompact || map[p->col] == kInexpressible) break;
        for (int k = 0; k < p->count; ++k)
          if (map[p->cols[k]] == kInexpressible) map[p->col] = kInexpressible;
        break;
      }
      case kRecRowDefined:
        map[static_cast<const RecRowDefined*>(pl)->col] = kInexpressible;
        break;
      case kRecParallelCols: {
        const auto* p = static_cast<const RecParallelCols*>(pl);
        // Both columns are marked, so the kept one loses its presolved index in this map although
        // col_map may still hold one.
        map[p->kept] = map[p->gone] = kInexpressible;
        break;
      }
      case kRecForcingRow: {
        if (objective) break;
        const auto* p = static_cast<const RecForcingRow*>(pl);
        // The forced columns lie behind the first nkeep entries of cols: nkeep 2 and nforced 3
        // means positions 2 to 4. Negative entries name no column and are skipped.
        for (int k = 0; k < p->nforced; ++k)
          if (p->cols[p->nkeep + k] >= 0) map[p->cols[p->nkeep + k]] = kInexpressible;
        break;
      }
      case kRecMergedColumns: {
        if (!objective) break;
        const auto* p = static_cast<const RecMergedColumns*>(pl);
        if (map[p->a_to] == kInexpressible) map[p->a] = kInexpressible;
        if (map[p->b_to] == kInexpressible) map[p->b] = kInexpressible;
        break;
      }
      case kRecAffineColumn:
        if (!objective) ++st->n_type9;
        break;
      case kRecSlackColumn:
        if (!objective) ++st->n_type10;
        break;
      case kRecClassAggregated:
        if (!objective) ++st->n_type18;
        break;
      default:
        break;
    }
  }
  // Counted from the finished map rather than during the walk, since several records can mark the
  // same column.
  int& inexpressible = objective ? st->n_obj_inexpressible : st->n_inexpressible;
  inexpressible = 0;
  for (int j = 0; j < st->work_cols; ++j) inexpressible += map[j] == kInexpressible;
  slot = map;
  return 0;
}

}  // namespace

int prepadd_build_crush_map(SolverEnv* env, PresolveState* st) { return build_crush_map(env, st, false); }

int prepadd_crush_dual_start(SolverEnv* env, PresolveState* st, const double* y, double* out) {
  // A state rebuilt from a transfer record has no row map to crush rows with.
  if (st->primal_only) return kNoData;
  if (int rc = prepadd_ensure_flat_records(env, st); rc != 0) return rc;
  int first = -1;
  // Looks for the oldest record that changes a dual. Without one, y can be mapped directly and no
  // scratch copy is needed.
  for (int i = 0; i < st->n_flat && first < 0; ++i) {
    const int t = st->flat_types[i];
    if (t == kRecSubstituted || t == kRecDualHandover || t == kRecParallelRows) first = i;
  }
  if (first >= 0) {
    double* w = alloc<double>(env, st->work_rows);
    if (!w) return kOutOfMemory;
    std::copy(y, y + st->work_rows, w);
    for (int i = first; i < st->n_flat; ++i) {
      const void* pl = st->flat_payloads[i];
      switch (st->flat_types[i]) {
        case kRecSubstituted: {
          const auto* p = static_cast<const RecSubstituted*>(pl);
          if (p->form != kFormFull || p->row < 0) break;
          // The dual changes sign only for these two pairs of marker and pivot sign: other = -1
          // with pivot -2 turns 3 into -3, while other = -1 with pivot 2 leaves it.
          if ((p->other == -1 && p->pivot < 0) || (p->other == -2 && p->pivot > 0)) w[p->row] = -w[p->row];
          break;
        }
        case kRecDualHandover: {
          // The inverse of the postsolve rule y[other] = y[row] / factor.
          const auto* p = static_cast<const RecDualHandover*>(pl);
          // With y[row] = 1, y[other] = 3 and factor 2 the row ends at 7. Entry other stays as it
          // is, so a later record can still read it.
          w[p->row] += w[p->other] * p->factor;
          break;
        }
        case kRecParallelRows: {
          const auto* p = static_cast<const RecParallelRows*>(pl);
          w[p->row] += w[p->other] / p->ratio;
          break;
        }
        default:
          break;
      }
    }
    // Rows without a presolved index are dropped only now, after their duals have been handed on
    // by the records.
    for (int i = 0; i < st->work_rows; ++i)
      if (st->row_map[i] >= 0) out[st->row_map[i]] = w[i];
    malloc_free(env, w);
    return 0;
  }
  for (int i = 0; i < st->work_rows; ++i)
    if (st->row_map[i] >= 0) out[st->row_map[i]] = y[i];
  return 0;
}

int prepadd_crush_primal_start(SolverEnv* env, PresolveState* st, const double* x, double* out) {
  if (int rc = prepadd_ensure_flat_records(env, st); rc != 0) return rc;
  double* w = alloc<double>(env, st->work_cols);
  if (!w) return kOutOfMemory;
  // The records overwrite values, so they work on a copy and the caller's x stays intact.
  std::copy(x, x + st->work_cols, w);
  for (int i = 0; i < st->n_flat; ++i) {
    const void* pl = st->flat_payloads[i];
    switch (st->flat_types[i]) {
      case kRecSlackColumn:
        // The slack record carries no formula of its own; it is resolved only if the record pushed
        // directly before it is a substitution of the same column.
        if (const RecSubstituted* p = substitution_before(st, i))
          if (p->col == static_cast<const RecSlackColumn*>(pl)->col) w[p->col] = solve_for_own(p, w);
        break;
      case kRecParallelRows: {
        const auto* p = static_cast<const RecParallelRows*>(pl);
        // Slacks of split rows sit behind the kept columns, so split 0 goes to n_kept_cols. The
        // row is evaluated here, in mid-walk, with the column values as of this record.
        out[st->n_kept_cols + p->split] = row_rest(p->rhs, p->count, p->cols, p->coefs, w);
        break;
      }
      case kRecParallelCols: {
        const auto* p = static_cast<const RecParallelCols*>(pl);
        // The merged column takes over both parts: kept 1, gone 2 and scale 3 give 7.
        w[p->kept] += p->scale * w[p->gone];
        break;
      }
      default:
        break;
    }
  }
  for (int j = 0; j < st->work_cols; ++j)
    if (st->col_map[j] >= 0) out[st->col_map[j]] = w[j];
  malloc_free(env, w);
  return 0;
}

int prepadd_crush_primal(SolverEnv* env, PresolveState* st, void* /*tree*/, SolverModel* /*completion*/,
                         const double* x, double* out, int* incomplete, WorkTimer* /*timer*/) {
  *incomplete = 0;
  // Has to run before the test below, which reads n_inexpressible, n_type10 and n_type18; the walk
  // that builds the map sets them.
  if (int rc = prepadd_build_crush_map(env, st); rc != 0) return rc;
  // The full replay is needed once some column is inexpressible, was added, or gets its value from
  // others. Affine columns alone do not force it, as the short path can rescale them in place.
  const bool full = st->n_inexpressible || st->n_semicont || st->n_split_slacks || st->n_ineq_slacks ||
                    st->n_added_reform || st->n_added_qconv || st->n_added_lp || st->n_type18 || st->n_type10 ||
                    st->n_kept_cols < st->n_presolved_cols || st->orig_cols < st->work_cols;
  if (!full) {
    for (int j = 0; j < st->orig_cols; ++j) {
      if (st->col_map[j] < 0) continue;
      out[st->col_map[j]] = x[j];
      if (!avail(x[j])) *incomplete = 1;
    }
    // Inverts x = scale x' + offset directly in the output: 7 with offset 1 and scale 2 becomes 3.
    // Push order matters when one column was rescaled more than once.
    if (st->n_type9)
      for (int i = 0; i < st->n_flat; ++i) {
        if (st->flat_types[i] != kRecAffineColumn) continue;
        const auto* p = static_cast<const RecAffineColumn*>(st->flat_payloads[i]);
        const int c = st->col_map[p->col];
        if (c >= 0 && avail(out[c])) out[c] = (out[c] - p->offset) / p->scale;
      }
    return 0;
  }
  double* w = alloc<double>(env, st->work_cols);
  if (!w) return kOutOfMemory;
  // Working columns past the user's own have no given value, so they start as missing until a
  // record supplies one.
  for (int j = 0; j < st->work_cols; ++j) w[j] = j < st->orig_cols ? x[j] : kCrushUnavailable;
  // Presolved positions that the records set, kept from the closing fill.
  std::vector<char> set(static_cast<std::size_t>(std::max(st->n_presolved_cols, 0)), 0);
  // Writes the value and remembers the position; without the flag the closing fill would overwrite
  // a slack or indicator with the missing marker.
  auto put = [&](int c, double v) {
    out[c] = v;
    if (c < static_cast<int>(set.size())) set[c] = 1;
  };
  for (int i = 0; i < st->n_flat; ++i) {
    const void* pl = st->flat_payloads[i];
    switch (st->flat_types[i]) {
      case kRecParallelCols: {
        const auto* p = static_cast<const RecParallelCols*>(pl);
        // Both parts are tested first, because adding to a marker would give a number that no
        // longer reads as missing.
        w[p->kept] = avail(w[p->kept]) && avail(w[p->gone]) ? w[p->kept] + p->scale * w[p->gone] : kCrushUnavailable;
        break;
      }
      case kRecAffineColumn: {
        const auto* p = static_cast<const RecAffineColumn*>(pl);
        if (avail(w[p->col])) w[p->col] = (w[p->col] - p->offset) / p->scale;
        break;
      }
      case kRecSlackColumn:
        if (const RecSubstituted* p = substitution_before(st, i))
          if (p->col == static_cast<const RecSlackColumn*>(pl)->col) w[p->col] = solve_for_own(p, w);
        break;
      case kRecSemicontSplit: {
        const auto* p = static_cast<const RecSemicontSplit*>(pl);
        const double v = w[p->col];
        // The indicator follows from the column's value alone: 0.5 gives 0 in form 1 and 1
        // otherwise, and anything up to 1e-10 counts as zero.
        if (!avail(v)) put(p->indicator, kCrushUnavailable);
        else if (p->form == 1) put(p->indicator, v > kNonzero ? 0.0 : 1.0);  // 1 is "off" in the SOS1 form
        else put(p->indicator, v > kNonzero ? 1.0 : 0.0);
        break;
      }
      case kRecParallelRows: {
        const auto* p = static_cast<const RecParallelRows*>(pl);
        put(st->n_kept_cols + p->split, row_rest(p->rhs, p->count, p->cols, p->coefs, w));
        break;
      }
      case kRecIneqSlack: {
        const auto* p = static_cast<const RecIneqSlack*>(pl);
        put(p->slack, row_rest(p->rhs, p->count, p->cols, p->coefs, w));
        break;
      }
      case kRecClassAggregated: {
        const auto* p = static_cast<const RecClassAggregated*>(pl);
        double sum = 0.0;
        bool ok = true;
        // Members 1, 2 and 6 all become 3. One missing member, or an empty class, makes the value
        // missing for the whole class, since no mean can be formed.
        for (int k = 0; k < p->count && ok; ++k) {
          ok = avail(w[p->members[k]]);
          sum += w[p->members[k]];
        }
        const double v = ok && p->count > 0 ? sum / p->count : kCrushUnavailable;
        // Each member gets the mean, so it does not matter here which of them has a presolved
        // index.
        for (int k = 0; k < p->count; ++k) w[p->members[k]] = v;
        break;
      }
      default:
        break;
    }
  }
  int last = -1;
  for (int j = 0; j < st->work_cols; ++j) {
    const int c = st->col_map[j];
    if (c < 0) continue;
    out[c] = w[j];
    if (c < static_cast<int>(set.size())) set[c] = 1;
    // The highest presolved index that a working column maps to; positions beyond it can only have
    // been set by records.
    last = std::max(last, c);
  }
  malloc_free(env, w);
  for (int c = 0; c < st->n_presolved_cols; ++c) {
    // Positions behind the mapped columns that no record set are marked as missing, which then
    // raises the incomplete flag.
    if (c > last && !set[c]) out[c] = kCrushUnavailable;
    if (!avail(out[c])) *incomplete = 1;
  }
  // No partial-start completion exists yet: an incomplete start stays incomplete.
  return 0;
}

namespace {
// The sparse-row crush; objective: the objective's crush map and the merged-column rule.
int crush_row(SolverEnv* env, PresolveState* st, bool objective, int count, const int* cols, const double* coefs,
              int* out_count, double* constant, int* out_cols, double* out_coefs, double* dense) {
  *out_count = 0;
  *constant = 0.0;
  // Without a state there is nothing to map through, so the row is reported as inexpressible
  // rather than as an error of memory.
  if (!st) return kNotExpressible;
  if (int rc = build_crush_map(env, st, objective); rc != 0) return rc;
  const int* map = objective ? st->obj_crush_map : st->crush_map;
  // Refuses before dense is touched, so this return needs no clean-up. The count spares the scan
  // when no column is marked.
  if ((objective ? st->n_obj_inexpressible : st->n_inexpressible) > 0)
    for (int k = 0; k < count; ++k)
      if (map[cols[k]] == kInexpressible) return kNotExpressible;
  std::vector<int> joined;
  // The marker tells a column that never entered the row from one whose coefficient cancelled to
  // 0. Each column is listed in joined when it first enters, and repeated columns in the input add
  // up.
  auto add = [&](int j, double v) {
    if (dense[j] == kCrushEmpty) {
      dense[j] = 0.0;
      joined.push_back(j);
    }
    dense[j] += v;
  };
  for (int k = 0; k < count; ++k) add(cols[k], coefs[k]);
  // Restores the caller's all-empty dense by visiting only the columns touched, not every working
  // column.
  auto reset = [&] {
    for (int j : joined) dense[j] = kCrushEmpty;
  };
  double c0 = 0.0;
  // Push order: a column's records before it joined the row do not concern it.
  for (int i = 0; i < st->n_flat; ++i) {
    const void* pl = st->flat_payloads[i];
    switch (st->flat_types[i]) {
      case kRecFixed: {
        const auto* p = static_cast<const RecFixed*>(pl);
        if (dense[p->col] == kCrushEmpty) break;
        c0 += dense[p->col] * p->value;
        // Zero rather than the empty marker: the column stays listed in joined, and would be
        // listed twice if a later term brought it back.
        dense[p->col] = 0.0;
        break;
      }
      case kRecSubstituted: {
        const auto* p = static_cast<const RecSubstituted*>(pl);
        if (dense[p->col] == kCrushEmpty || std::fabs(dense[p->col]) <= kNonzero) break;
        const double a = dense[p->col];
        c0 += a * p->constant;
        // Cleared before the terms are added, because the column can be one of its own terms. With
        // coefficient 2, constant 3 and own coefficient 4, the constant grows by 6 and the column
        // ends at 8.
        dense[p->col] = 0.0;
        for (int k = 0; k < p->count; ++k) add(p->cols[k], a * p->coefs[k]);
        break;
      }
      case kRecAffineColumn: {
        const auto* p = static_cast<const RecAffineColumn*>(pl);
        if (dense[p->col] == kCrushEmpty) break;
        // The constant must take the old coefficient, before it is scaled: coefficient 2, offset 5
        // and scale 3 give 10 for the constant and 6 for the column.
        c0 += dense[p->col] * p->offset;
        dense[p->col] *= p->scale;
        break;
      }
      case kRecQuadraticDef:
        // Membership decides, not size: a column in the row makes it inexpressible even if its
        // coefficient has dropped to 0.
        if (dense[static_cast<const RecQuadraticDef*>(pl)->col] == kCrushEmpty) break;
        reset();
        *constant = c0;
        return kNotExpressible;
      case kRecClassAggregated: {
        const auto* p = static_cast<const RecClassAggregated*>(pl);
        // The collection runs only if the class's own column is in the row; otherwise the members
        // keep their coefficients.
        if (dense[p->col] == kCrushEmpty) break;
        double sum = 0.0;
        for (int k = 0; k < p->count; ++k) {
          const int m = p->members[k];
          if (m == p->col || dense[m] == kCrushEmpty) continue;
          sum += dense[m];
          dense[m] = 0.0;
        }
        // Coefficients 2 on the class column and 3 and 4 on members become 9 on the class column
        // and 0 on the members.
        dense[p->col] += sum;
        break;
      }
      case kRecMergedColumns: {
        if (!objective) break;
        const auto* p = static_cast<const RecMergedColumns*>(pl);
        // Treats the two columns alike, a first and then b. A coefficient 4 with ratio 0.5 leaves
        // its column and adds 2 to the target, which joins the row if it was not in it.
        for (const auto& [from, to, ratio] : {std::tuple{p->a, p->a_to, p->ratio_a}, std::tuple{p->b, p->b_to, p->ratio_b}}) {
          if (dense[from] == kCrushEmpty || std::fabs(dense[from]) <= kNonzero) continue;
          const double a = dense[from];
          dense[from] = 0.0;
          add(to, ratio * a);
        }
        break;
      }
      default:
        break;
    }
  }
  int n = 0;
  // The output follows the order in which columns joined, not ascending index. Each entry of dense
  // is emptied as it is read, so the normal exit needs no reset.
  for (int j : joined) {
    const double v = dense[j];
    dense[j] = kCrushEmpty;
    // Cancelled and negligible coefficients are dropped before the column map is consulted, so a
    // removed column with coefficient 0 does no harm.
    if (std::fabs(v) <= kNonzero) continue;
    if (st->col_map[j] < 0) {  // removed without a record that maps it: not expressible
      for (int r : joined) dense[r] = kCrushEmpty;
      *out_count = 0;
      return kNotExpressible;
    }
    out_cols[n] = st->col_map[j];
    out_coefs[n++] = v;
  }
  *out_count = n;
  *constant = c0;
  return 0;
}
}  // namespace

int prepadd_crush_sparse_row(SolverEnv* env, PresolveState* st, int count, const int* cols, const double* coefs,
                             int* out_count, double* constant, int* out_cols, double* out_coefs, double* dense) {
  return crush_row(env, st, false, count, cols, coefs, out_count, constant, out_cols, out_coefs, dense);
}

int prepadd_crush_objective(SolverEnv* env, PresolveState* st, int count, const int* cols, const double* coefs,
                            int* out_count, double* constant, int* out_cols, double* out_coefs, double* dense) {
  return crush_row(env, st, true, count, cols, coefs, out_count, constant, out_cols, out_coefs, dense);
}

int prepadd_build_inverse_column_map(SolverEnv* env, PresolveState* st, int npresolved) {
  // A map built (or received) over fewer columns is built again over the ones asked for.
  if (st->inv_col_map && st->n_inv_cols >= npresolved) return 0;
  int* inv = alloc<int>(env, npresolved);
  if (!inv) return kOutOfMemory;
  std::fill(inv, inv + std::max(npresolved, 0), -1);
  for (int j = 0; j < st->work_cols; ++j)
    if (st->col_map[j] >= 0 && st->col_map[j] < npresolved) inv[st->col_map[j]] = j;
  // The old map goes only after the new one is complete, so a failed allocation leaves the state
  // with a usable map.
  malloc_free(env, st->inv_col_map);
  st->inv_col_map = inv;
  st->n_inv_cols = std::max(npresolved, 0);
  return 0;
}

int prepadd_var_prestat(SolverModel* model, int first, int count, const int* list, int* out) {
  PresolveState* st = preplog_model_presolve(model);
  if (!st) return kNoData;
  if (int rc = prepadd_build_crush_map(model->Env, st); rc != 0) return rc;
  for (int k = 0; k < count; ++k) {
    // A list takes precedence and first is then ignored.
    const int j = list ? list[k] : first + k;
    const int c = st->col_map[j];
    // The presolved index wins over the crush map: a surviving column reports its index even where
    // that map says -2.
    if (c >= 0) out[k] = c;
    else if (st->crush_map[j] == kInexpressible || c < -2) out[k] = -2;
    else out[k] = -1;
  }
  return 0;
}

int prepadd_pre_fix_val(SolverModel* model, int first, int count, const int* list, double* out) {
  PresolveState* st = preplog_model_presolve(model);
  if (!st) return kNoData;
  SolverEnv* env = model->Env;
  int* stat = alloc<int>(env, count);
  // An all-zero presolved solution is sent through postsolve, so what comes back for a removed
  // column is its constant part: x = 3 + 2 y yields 3.
  double* zero = static_cast<double*>(
      malloc_calloc(env, static_cast<std::size_t>(std::max(st->n_presolved_cols, 1)), sizeof(double)));
  double* x = static_cast<double*>(
      malloc_calloc(env, static_cast<std::size_t>(std::max(st->work_cols, 1)), sizeof(double)));
  // Preset to the allocation error, so a failed buffer falls through to the shared release below
  // with the right code.
  int rc = kOutOfMemory;
  if (stat && zero && x) {
    rc = prepadd_var_prestat(model, first, count, list, stat);
    if (rc == 0) {
      lppost_uncrush_primal_full(env, st, zero, x);
      // Survivors and inexpressible columns get the missing marker; only status -1 has a value
      // that postsolve derives from the zeros.
      for (int k = 0; k < count; ++k) out[k] = stat[k] == -1 ? x[list ? list[k] : first + k] : kCrushUnavailable;
    }
  }
  malloc_free(env, stat);
  malloc_free(env, zero);
  malloc_free(env, x);
  return rc;
}
