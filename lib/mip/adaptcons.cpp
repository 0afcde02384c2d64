// Adaptive rows (see adaptcons.h): the set of items and its column index, the big-M
// items found at the end of the root, the bilinear items, a relaxation's pending items
// and bound snapshots, and the refresh that rewrites the rows from a node's bounds.
#include "mip/adaptcons.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mip/bilinear.h"
#include "mip/boundset.h"
#include "mip/relsolve.h"
#include "mip/tree.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

// Read only by adaptcons_finish_root, where the level sets how eagerly big-M rows are taken.
// Registration of bilinear items does not look at it.
constexpr int kRowAdaptCons = param_row("QUOR_PAR_ADAPTCONS");
// A bound that moves by more than this makes its items pending again.
constexpr double kBoundMove = 1e-10;
// A node bound tighter than the global (or model) one by more than this makes the rows local (changed).
constexpr double kTighter = 1e-10;
// A range at most this wide is fixed.
constexpr double kFixedRange = 1e-10;
// Big-M rows: the coefficient of y must lie within these magnitudes.
constexpr double kMinCoef = 1e-4;
// Both limits apply to the unscaled |a|, which adaptcons_finish_root divides by, so the normalised
// slope and right-hand side stay within a factor 1e4 of the row's own numbers.
constexpr double kMaxCoef = 1e4;

// Resizes an array from old_cap to cap elements and zeroes the new tail. On failure p is untouched
// and still owned by the caller, so capacity fields may be advanced only after success. Elements
// are moved and cleared as raw bytes, so T must be a plain type.
template <class T>
bool grow(SolverEnv* env, T*& p, int old_cap, int cap) {
  auto* q = static_cast<T*>(malloc_realloc(env, p, sizeof(T) * static_cast<std::size_t>(cap)));
  if (!q) return false;
  if (cap > old_cap) std::memset(static_cast<void*>(q + old_cap), 0, sizeof(T) * static_cast<std::size_t>(cap - old_cap));
  p = q;
  return true;
}

// Appends a copy of the item; its index is then count - 1, which callers store in row_map.
// Capacity doubles from zero as 1, 2, 4, 8. The argument must not refer into set->items, because
// growing may move that array.
int add_item(SolverEnv* env, AdaptiveRowSet* set, const AdaptiveItem& it) {
  if (set->count + 1 > set->cap) {
    const int cap = std::max(2 * set->cap, set->count + 1);
    if (!grow(env, set->items, set->cap, cap)) return 10001;
    set->cap = cap;
  }
  set->items[set->count++] = it;
  return 0;
}

// Extends the map to cover the given number of rows, and never shrinks it. New entries must become
// -1 because the zero left by grow would name item 0 as their owner.
int grow_row_map(SolverEnv* env, AdaptiveRowSet* set, int rows) {
  if (rows <= set->map_size) return 0;
  if (!grow(env, set->row_map, set->map_size, rows)) return 10001;
  std::fill(set->row_map + set->map_size, set->row_map + rows, -1);
  set->map_size = rows;
  return 0;
}

// The columns whose bounds an item reads.
int item_columns(const AdaptiveItem& it, const ModelData* d, int* cols) {
  if (it.kind == kAdaptBigM) {
    // Under z as well: a node that fixes z takes the row back to its root form.
    cols[0] = it.y;
    cols[1] = it.z;
    return 2;
  }
  // A square term has the same column twice and is reported once; otherwise the item would appear
  // twice in that column's list. The caller's array needs room for two entries in either case.
  cols[0] = d->BLVar1[it.k];
  cols[1] = d->BLVar2[it.k];
  return cols[0] == cols[1] ? 1 : 2;
}

// Builds the column-to-items lists by counting sort: count the items per column, turn counts into
// starts, then place the items in increasing order. The old index is dropped first, so after a
// failure col_start is null and the marking functions do nothing. It must be rebuilt whenever
// items are added.
int build_column_index(SolverEnv* env, AdaptiveRowSet* set, const ModelData* d) {
  malloc_free(env, set->col_start);
  malloc_free(env, set->col_items);
  set->col_start = nullptr;
  set->col_items = nullptr;
  const int n = set->ncols;
  auto* start = static_cast<std::int64_t*>(malloc_calloc(env, static_cast<std::size_t>(n) + 2, sizeof(std::int64_t)));
  // An item reads at most two columns, so twice the item count is enough; the extra element keeps
  // the request above zero bytes.
  auto* items = static_cast<int*>(malloc_calloc(env, 2 * static_cast<std::size_t>(set->count) + 1, sizeof(int)));
  if (!start || !items) {
    malloc_free(env, start);
    malloc_free(env, items);
    return 10001;
  }
  int cols[2];
  for (int t = 0; t < set->count; ++t) {
    const int c = item_columns(set->items[t], d, cols);
    for (int q = 0; q < c; ++q) ++start[cols[q] + 1];
  }
  // Counts were stored one place to the right, so the running sum gives the starts directly:
  // columns with 2, 0 and 1 items hold 0, 2, 0, 1 before and 0, 2, 2, 3 after.
  for (int j = 0; j < n; ++j) start[j + 1] += start[j];
  EnvBuffer<std::int64_t> pos;
  if (!pos.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) {
    malloc_free(env, start);
    malloc_free(env, items);
    return 10001;
  }
  // The filling pass advances a copy of the starts, since start itself must keep the first
  // position of each column.
  std::copy(start, start + n, pos.data());
  for (int t = 0; t < set->count; ++t) {
    const int c = item_columns(set->items[t], d, cols);
    for (int q = 0; q < c; ++q) items[pos[static_cast<std::size_t>(cols[q])]++] = t;
  }
  set->col_start = start;
  set->col_items = items;
  return 0;
}

// Puts an item on the stack unless it is there already. This is what bounds npending by the item
// count, so pending, sized once in adaptcons_create_state, cannot overflow.
void push(AdaptiveRowState* st, int t) {
  if (st->queued[t]) return;
  st->queued[t] = 1;
  st->pending[st->npending++] = t;
}

void push_column(AdaptiveRowState* st, const AdaptiveRowSet* set, int j) {
  for (std::int64_t p = set->col_start[j]; p < set->col_start[j + 1]; ++p) push(st, set->col_items[p]);
}

// Records one coefficient change for the batch call in adaptcons_refresh. The three arrays share
// coef_cap, which moves only after all three have grown; if a later one fails, the next attempt
// simply resizes again from the old capacity.
int queue_coef(SolverEnv* env, AdaptiveRowState* st, int row, int col, double val) {
  if (st->ncoef + 1 > st->coef_cap) {
    const int cap = std::max(2 * st->coef_cap, 16);
    if (!grow(env, st->coef_row, st->coef_cap, cap) || !grow(env, st->coef_col, st->coef_cap, cap) ||
        !grow(env, st->coef_val, st->coef_cap, cap))
      return 10001;
    st->coef_cap = cap;
  }
  st->coef_row[st->ncoef] = row;
  st->coef_col[st->ncoef] = col;
  st->coef_val[st->ncoef++] = val;
  return 0;
}

int queue_rhs(SolverEnv* env, AdaptiveRowState* st, int row, double val) {
  if (st->nrhs + 1 > st->rhs_cap) {
    const int cap = std::max(2 * st->rhs_cap, 16);
    if (!grow(env, st->rhs_row, st->rhs_cap, cap) || !grow(env, st->rhs_val, st->rhs_cap, cap)) return 10001;
    st->rhs_cap = cap;
  }
  st->rhs_row[st->nrhs] = row;
  st->rhs_val[st->nrhs++] = val;
  return 0;
}

// A big-M item's z coefficient and right-hand side at the node.
int refresh_big_m(SolverEnv* env, const AdaptiveItem& it, AdaptiveRowState* st, int t, const SolverModel* lp,
                  const double* glb, const double* gub, const double* lb, const double* ub) {
  double L = lb[it.y], U = ub[it.y];
  // Binary z counts as fixed when a bound has crossed 0.5, which tolerates small deviations from 0
  // and 1.
  const bool z_fixed = lb[it.z] > 0.5 || ub[it.z] < 0.5;
  const bool y_fixed = U - L <= kFixedRange;
  // When y's node bound already reaches the tight bound h, the recomputed coefficient would vanish
  // or change sign, so the item falls through to its root form.
  const bool no_cut = it.sense == '<' ? U - it.h <= kFixedRange : it.h - L <= kFixedRange;
  const bool equality = lp->Data->Sense[it.row] == '=';
  // The fallback uses the bounds stored with the item, not r and u as found, so the row is valid
  // globally and the local test below does not flag it.
  if (z_fixed || y_fixed || no_cut || equality) {
    L = it.glb;
    U = it.gub;
  }
  double coef = 0.0, rhs = 0.0;
  // The row must give h at z = side and y's own bound at the other value. With s = 1, h = 10, side
  // 1 and node bound U = 40, it becomes y + 30 z <= 40: y <= 10 at z = 1 and y <= 40 at z = 0.
  // With side 0 it becomes y - 30 z <= 10, the same with z reversed.
  if (it.sense == '<') {
    coef = it.side == 1 ? it.s * (U - it.h) : it.s * (it.h - U);
    rhs = it.side == 1 ? it.s * U : it.s * it.h;
  } else {
    // Lower-bound rows are written as -s y + coef z <= rhs. With s = 1, h = 50, side 1 and L = 20,
    // this gives -y + 30 z <= -20: y >= 50 at z = 1 and y >= 20 at z = 0.
    coef = it.side == 1 ? it.s * (it.h - L) : it.s * (L - it.h);
    rhs = it.side == 1 ? -it.s * L : -it.s * it.h;
  }
  if (int rc = queue_coef(env, st, it.row, it.z, it.sign * coef); rc != 0) return rc;
  if (int rc = queue_rhs(env, st, it.row, it.sign * rhs); rc != 0) return rc;
  // Only the bound of y that entered the row matters: L for '>' and U for '<'. A row built from a
  // bound no tighter than the global one holds everywhere.
  st->local[t] = it.sense == '>' ? (L - glb[it.y] > kTighter) : (gub[it.y] - U > kTighter);
  st->changed[t] = std::fabs(coef - it.r) > kTighter || std::fabs(rhs - it.u) > kTighter;
  return 0;
}

// Recomputes the envelope of one product from the node bounds and queues the coefficients and
// right-hand side of each flagged row. Rows are matched by position: the flagged ones take
// consecutive relaxation rows from it.row, so an unflagged one does not advance row.
int refresh_bilinear(SolverEnv* env, const AdaptiveItem& it, AdaptiveRowState* st, int t, const ModelData* d,
                     const double* glb, const double* gub, const double* lb, const double* ub) {
  BilinearEnvelope e;
  bilinear_envelope(d, lb, ub, it.k, it.a, it.b, 0, &e);
  const int x = d->BLVar1[it.k], y = d->BLVar2[it.k];
  int row = it.row;
  for (int r = 0; r < kEnvelopeRows; ++r) {
    if (!e.flag[r]) continue;
    if (int rc = queue_coef(env, st, row, x, e.xcoef[r]); rc != 0) return rc;
    // For a square both product columns are the same, and a second entry would address the same
    // matrix position again.
    if (y != x) {
      if (int rc = queue_coef(env, st, row, y, e.ycoef[r]); rc != 0) return rc;
    }
    if (d->BLAuxCol > 0) {
      if (int rc = queue_coef(env, st, row, d->BLAuxCol, e.auxcoef[r]); rc != 0) return rc;
    }
    if (int rc = queue_rhs(env, st, row, e.rhs[r]); rc != 0) return rc;
    ++row;
  }
  // Any of the four bounds being tighter is enough. The same test runs against the global domain
  // for local and against the model's bounds for changed, so a root tightening can make a row
  // changed without making it local.
  auto tighter = [&](const double* l, const double* u, double thr) {
    return lb[x] - l[x] > thr || u[x] - ub[x] > thr || lb[y] - l[y] > thr || u[y] - ub[y] > thr;
  };
  st->local[t] = tighter(glb, gub, kTighter) ? 1 : 0;
  st->changed[t] = tighter(d->Lb, d->Ub, kTighter) ? 1 : 0;
  return 0;
}

}  // namespace

// The zeroed structure is a valid empty set: null arrays, zero capacities, and no column index
// until build_column_index runs.
int adaptcons_create_set(SolverEnv* env, AdaptiveRowSet** slot, int ncols) {
  *slot = nullptr;
  auto* set = static_cast<AdaptiveRowSet*>(malloc_calloc(env, 1, sizeof(AdaptiveRowSet)));
  if (!set) return 10001;
  set->ncols = ncols;
  *slot = set;
  return 0;
}

void adaptcons_free_set(SolverEnv* env, AdaptiveRowSet** slot) {
  if (!slot || !*slot) return;
  AdaptiveRowSet* set = *slot;
  malloc_free(env, set->row_map);
  malloc_free(env, set->items);
  malloc_free(env, set->col_start);
  malloc_free(env, set->col_items);
  malloc_free(env, set);
  *slot = nullptr;
}

// Appends one item per bilinear constraint and maps all rows from BLFirstRow[k] up to BLFirstRow[k
// + 1] to it. Nothing checks for items registered earlier, so a second call on the same set would
// add them again.
int bilinear_register_adaptive_rows(SolverEnv* env, MipState* s, double* work) {
  const ModelData* d = s->model->Data;
  if (d->NumBilinear == 0 || !d->BLFirstRow) return 0;
  if (!s->adapt_set) {
    if (int rc = adaptcons_create_set(env, &s->adapt_set, d->NumVars); rc != 0) return rc;
  }
  AdaptiveRowSet* set = s->adapt_set;
  if (int rc = grow_row_map(env, set, d->NumConstrs); rc != 0) return rc;
  for (int k = 0; k < d->NumBilinear; ++k) {
    AdaptiveItem it{};
    it.kind = kAdaptBilinear;
    it.row = d->BLFirstRow[k];
    it.k = k;
    bilinear_product_coefficients(d, k, &it.a, &it.b);
    if (int rc = add_item(env, set, it); rc != 0) return rc;
    for (int i = d->BLFirstRow[k]; i < d->BLFirstRow[k + 1]; ++i) set->row_map[i] = set->count - 1;
  }
  if (work) *work += 2.0 * d->NumBilinear;
  return build_column_index(env, set, d);
}

int adaptcons_create_state(SolverEnv* env, AdaptiveRowState** slot, const AdaptiveRowSet* set, const double* lb,
                           const double* ub) {
  *slot = nullptr;
  // No state is a normal outcome here: the slot stays null with return 0, and the other functions
  // accept a null state.
  if (!set || set->count == 0) return 0;
  auto* st = static_cast<AdaptiveRowState*>(malloc_calloc(env, 1, sizeof(AdaptiveRowState)));
  if (!st) return 10001;
  const std::size_t c = static_cast<std::size_t>(set->count) + 1, n = static_cast<std::size_t>(set->ncols) + 1;
  st->count = set->count;
  st->local = static_cast<int*>(malloc_calloc(env, c, sizeof(int)));
  st->changed = static_cast<int*>(malloc_calloc(env, c, sizeof(int)));
  st->pending = static_cast<int*>(malloc_calloc(env, c, sizeof(int)));
  st->queued = static_cast<char*>(malloc_calloc(env, c, 1));
  st->lb = static_cast<double*>(malloc_calloc(env, n, sizeof(double)));
  st->ub = static_cast<double*>(malloc_calloc(env, n, sizeof(double)));
  if (!st->local || !st->changed || !st->pending || !st->queued || !st->lb || !st->ub) {
    // The structure came zeroed, so arrays that were not obtained are null and the ordinary
    // release handles a half-built state.
    adaptcons_free_state(env, &st);
    return 10001;
  }
  std::copy(lb, lb + set->ncols, st->lb);
  std::copy(ub, ub + set->ncols, st->ub);
  // Pushed in reverse because the stack is popped from its end: with three items the order in is
  // 2, 1, 0 and the first refresh handles 0, 1, 2.
  for (int t = set->count - 1; t >= 0; --t) push(st, t);
  *slot = st;
  return 0;
}

void adaptcons_free_state(SolverEnv* env, AdaptiveRowState** slot) {
  if (!slot || !*slot) return;
  AdaptiveRowState* st = *slot;
  malloc_free(env, st->local);
  malloc_free(env, st->changed);
  malloc_free(env, st->pending);
  malloc_free(env, st->queued);
  malloc_free(env, st->lb);
  malloc_free(env, st->ub);
  malloc_free(env, st->coef_row);
  malloc_free(env, st->coef_col);
  malloc_free(env, st->coef_val);
  malloc_free(env, st->rhs_row);
  malloc_free(env, st->rhs_val);
  malloc_free(env, st);
  *slot = nullptr;
}

// Has to run before adaptcons_refresh, which looks only at pending items. Columns without items
// are skipped, and their snapshots are left as they were.
void adaptcons_mark_node_bounds(AdaptiveRowState* st, const AdaptiveRowSet* set, const double* lb, const double* ub,
                                double* work) {
  if (!st || !set || !set->col_start) return;
  for (int j = 0; j < set->ncols; ++j) {
    if (set->col_start[j] == set->col_start[j + 1]) continue;
    // The snapshot is replaced only when a move counts, so small drifts add up: two steps of
    // 0.6e-10 leave the first unnoticed, but the second is seen as 1.2e-10 and queues the items.
    if (std::fabs(lb[j] - st->lb[j]) > kBoundMove || std::fabs(ub[j] - st->ub[j]) > kBoundMove) {
      push_column(st, set, j);
      st->lb[j] = lb[j];
      st->ub[j] = ub[j];
    }
  }
  if (work) *work += set->ncols;
}

// Cheaper than a full scan when the changes are known. If a column occurs more than once, each
// entry is compared with the snapshot left by the previous one, so the last value stands; push
// keeps its items from being queued twice.
void adaptcons_mark_changed_bounds(AdaptiveRowState* st, const AdaptiveRowSet* set, int count, const int* cols,
                                   const char* senses, const double* vals, double* work) {
  if (!st || !set || !set->col_start) return;
  for (int q = 0; q < count; ++q) {
    const int j = cols[q];
    if (set->col_start[j] == set->col_start[j + 1]) continue;
    const bool lower = senses[q] == '>' || senses[q] == '=';
    const bool upper = senses[q] == '<' || senses[q] == '=';
    bool moved = false;
    if (lower && std::fabs(vals[q] - st->lb[j]) > kBoundMove) st->lb[j] = vals[q], moved = true;
    if (upper && std::fabs(vals[q] - st->ub[j]) > kBoundMove) st->ub[j] = vals[q], moved = true;
    if (moved) push_column(st, set, j);
  }
  if (work) *work += count;
}

// Pops the pending items, queues their new numbers, then sends them to lp in batches. Items not
// pending keep both their rows and their flags from the previous refresh.
int adaptcons_refresh(SolverEnv* env, const AdaptiveRowSet* set, AdaptiveRowState* st, SolverModel* lp,
                      const SolverModel* model, const double* glb, const double* gub, const double* lb,
                      const double* ub, int* changed, double* work) {
  *changed = 0;
  if (!set || set->count == 0 || !st) return 0;
  if (work) *work += 2.0 * st->npending;
  st->ncoef = st->nrhs = 0;
  const ModelData* d = model->Data;
  while (st->npending > 0) {
    const int t = st->pending[--st->npending];
    // Cleared before the recomputation, since push ignores an item still marked as queued and the
    // error path below relies on pushing it back.
    st->queued[t] = 0;
    st->local[t] = st->changed[t] = 0;
    const AdaptiveItem& it = set->items[t];
    const int rc = it.kind == kAdaptBigM ? refresh_big_m(env, it, st, t, lp, glb, gub, lb, ub)
                                         : refresh_bilinear(env, it, st, t, d, glb, gub, lb, ub);
    if (rc != 0) {
      // The item stays pending: the next refresh recomputes it.
      push(st, t);
      return rc;
    }
  }
  auto* q = reinterpret_cast<QRXmodel*>(lp);
  if (st->ncoef > 0) {
    if (int rc = QRXXchgcoeffs(q, static_cast<std::size_t>(st->ncoef), st->coef_row, st->coef_col, st->coef_val);
        rc != 0)
      return rc;
    *changed = 1;
  }
  if (st->nrhs > 0) {
    if (int rc = QRXsetdblattrlist(q, "RHS", st->nrhs, st->rhs_row, st->rhs_val); rc != 0) return rc;
  }
  // Taken before the counters are reset. One model update covers both batches and is skipped when
  // nothing was queued; a change of right-hand sides alone updates the model but leaves *changed
  // at 0.
  const bool any = st->ncoef > 0 || st->nrhs > 0;
  st->ncoef = st->nrhs = 0;
  return any ? QRXupdatemodel(q) : 0;
}

int adaptcons_refresh_relaxation(Relaxation* rel, const double* lb, const double* ub, double* work) {
  MipState* s = rel->owner;
  const AdaptiveRowSet* set = s->adapt_set;
  if (!set || set->count == 0) return 0;
  SolverEnv* env = s->model->Env;
  const double* glb = s->domain ? s->domain->lb : s->model->Data->Lb;
  const double* gub = s->domain ? s->domain->ub : s->model->Data->Ub;
  // A state's arrays are sized by the item count at its creation. If the set has gained items
  // since, the state is dropped and rebuilt with every item pending.
  if (rel->adapt && rel->adapt->count != set->count) adaptcons_free_state(env, &rel->adapt);
  if (!rel->adapt) {
    if (int rc = adaptcons_create_state(env, &rel->adapt, set, glb, gub); rc != 0) return rc;
  }
  // Needed even for a new state, whose snapshots hold the global bounds: they must move to this
  // node's bounds so that the next node is compared with what the rows were built from.
  adaptcons_mark_node_bounds(rel->adapt, set, lb, ub, work);
  int changed = 0;
  if (int rc = adaptcons_refresh(env, set, rel->adapt, rel->model, s->model, glb, gub, lb, ub, &changed, work); rc != 0)
    return rc;
  // The rewritten model keeps no factor of its own: the node starts from the basis it holds.
  if (changed) rel->basis_id = -1;
  return 0;
}

// Scans the relaxation for inequality rows with one binary and one other column, where one value
// of z gives y a real bound and the other leaves it free. Matching rows become items; the
// relaxation's state is rebuilt only if some were added.
int adaptcons_finish_root(SolverEnv* env, Relaxation* rel, MipState* s, double* work) {
  const int level = param_int<kRowAdaptCons>(env);
  if (level == 0) return 0;
  // Level 1 takes only rows whose tight bound practically sits on y's opposite bound over a range
  // of at least 1e6. Level 2 allows a gap of 10% of the range and ranges from 1e3. Any other
  // nonzero level takes nearly every range and gap.
  const double gap_frac = level == 1 ? 1e-10 : level == 2 ? 0.1 : 0.9999999999;
  const double min_range = level == 1 ? 1e6 : level == 2 ? 1e3 : 1e-10;
  SolverModel* lp = rel->model;
  const ModelData* ld = lp->Data;
  // The rows are read in the model's own terms: a scaled relaxation holds r_i a_ij c_j
  // and r_i rhs_i, with negated columns turned.
  const double* cscale = ld->ColScale;
  const double* rscale = ld->RowScale;
  auto coef_of = [&](int i, int j, double v) {
    if (ld->NegatedCols == 1 && ld->ColNegated && ld->ColNegated[j] == 1) v = -v;
    return cscale ? v / (rscale[i] * cscale[j]) : v;
  };
  const bool fresh = !s->adapt_set;
  if (fresh) {
    if (int rc = adaptcons_create_set(env, &s->adapt_set, ld->NumVars); rc != 0) return rc;
  }
  AdaptiveRowSet* set = s->adapt_set;
  if (int rc = grow_row_map(env, set, ld->NumConstrs); rc != 0) return rc;
  const double* glb = s->domain ? s->domain->lb : s->model->Data->Lb;
  const double* gub = s->domain ? s->domain->ub : s->model->Data->Ub;
  const int before = set->count;
  // Two-entry rows, read off the column-wise store (the relaxation is unscaled).
  EnvBuffer<int> cnt, c0, c1;
  EnvBuffer<double> v0, v1;
  const int m = ld->NumConstrs, n = ld->NumVars;
  if (!cnt.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) || !c0.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !c1.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) || !v0.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !v1.alloc_zeroed(env, static_cast<std::size_t>(m) + 1))
    return 10001;
  for (int j = 0; j < n && j < s->model->Data->NumVars; ++j)
    for (std::int64_t p = ld->ColStart[j]; p < ld->ColStart[j] + ld->ColLen[j]; ++p) {
      const std::size_t i = static_cast<std::size_t>(ld->RowIndex[p]);
      // The counter runs past two while only two entries are kept, so longer rows are recognised
      // by their count and skipped below.
      const int c = cnt[i]++;
      if (c == 0) c0[i] = j, v0[i] = coef_of(static_cast<int>(i), j, ld->ColValue[p]);
      else if (c == 1) c1[i] = j, v1[i] = coef_of(static_cast<int>(i), j, ld->ColValue[p]);
    }
  if (work) *work += static_cast<double>(ld->NumNZs);
  const int mrows = std::min(m, s->model->Data->NumConstrs);
  for (int i = 0; i < mrows; ++i) {
    const std::size_t ii = static_cast<std::size_t>(i);
    // Rows already owned, such as those of bilinear items, must keep their owner.
    if (cnt[ii] != 2 || ld->Sense[i] == '=' || set->row_map[i] >= 0) continue;
    const bool b0 = s->col_types[c0[ii]] == 'B', b1 = s->col_types[c1[ii]] == 'B';
    if (b0 == b1) continue;
    const int z = b0 ? c0[ii] : c1[ii], y = b0 ? c1[ii] : c0[ii];
    double a = b0 ? v1[ii] : v0[ii], r = b0 ? v0[ii] : v1[ii], u = cscale ? ld->Rhs[i] / rscale[i] : ld->Rhs[i];
    // Rows are read in their '<' form: '>' rows are stored negated already.
    if (model_greater_unturned(ld, ld->Sense[i])) a = -a, r = -r, u = -u;
    if (glb[z] > 0.5 || gub[z] < 0.5) continue;
    const double Ly = glb[y], Uy = gub[y];
    if (Uy - Ly < min_range || std::fabs(a) < kMinCoef || std::fabs(a) > kMaxCoef) continue;
    // Divided by |a|, the row reads y <= W - S z for positive a and y >= S z - W for negative a.
    // The tight side is z = 1 when S is positive and z = 0 otherwise.
    const double S = r / std::fabs(a), W = u / std::fabs(a);
    const int v = S > 0 ? 1 : 0;
    AdaptiveItem it{};
    it.kind = kAdaptBigM;
    it.row = i;
    it.z = z;
    it.y = y;
    it.side = v;
    it.glb = Ly;
    it.gub = Uy;
    it.r = r;
    it.u = u;
    it.s = std::fabs(a);
    double gap = 0.0;
    if (a > 0) {
      it.sense = '<';
      it.h = W - S * v;
      const double loose = W - S * (1 - v);
      // The bound at side must cut into y's range and the other must not. For y + 90 z <= 100 with
      // y in [0, 100], S = 90 and W = 100 give h = 10 and loose = 100, so the row qualifies with
      // gap 10. With S = 0 both bounds coincide and the row is rejected.
      if (!(Uy - it.h > 1e-6 * (1 + std::fabs(it.h)) && Uy - loose <= 1e-10 * (1 + std::fabs(loose)))) continue;
      gap = it.h - Ly;
    } else {
      it.sense = '>';
      it.h = S * v - W;
      const double loose = S * (1 - v) - W;
      if (!(it.h - Ly > 1e-6 * (1 + std::fabs(it.h)) && loose - Ly <= 1e-10 * (1 + std::fabs(loose)))) continue;
      gap = Uy - it.h;
    }
    if (!(gap <= gap_frac * (Uy - Ly))) continue;
    it.sign = ld->Sense[i] == '>' ? -1.0 : 1.0;
    if (int rc = add_item(env, set, it); rc != 0) return rc;
    set->row_map[i] = set->count - 1;
  }
  // Freed so that a null set keeps meaning that there is nothing adaptive, which
  // adaptcons_refresh_relaxation tests first.
  if (set->count == 0) {
    adaptcons_free_set(env, &s->adapt_set);
    adaptcons_free_state(env, &rel->adapt);
    return 0;
  }
  // Without new items the column index and the relaxation's state still match the set.
  if (set->count == before) return 0;
  if (int rc = build_column_index(env, set, s->model->Data); rc != 0) return rc;
  // The relaxation's state restarts over every item: its rows are rewritten at the next solve.
  adaptcons_free_state(env, &rel->adapt);
  return adaptcons_create_state(env, &rel->adapt, set, glb, gub);
}

int adaptcons_count(const AdaptiveRowSet* set) { return set ? set->count : 0; }

// Rows beyond the map, for example ones added to the relaxation after it was sized, count as not
// adaptive.
int adaptcons_contains(const AdaptiveRowSet* set, int row) {
  return set && row >= 0 && row < set->map_size && set->row_map[row] >= 0 ? 1 : 0;
}

int adaptcons_row_of(const AdaptiveRowSet* set, const AdaptiveRowState*, int rows, int i) {
  return i < rows ? adaptcons_contains(set, i) : 0;
}

int adaptcons_row_local_flag(const AdaptiveRowSet* set, const AdaptiveRowState* st, int row) {
  if (!adaptcons_contains(set, row) || !st) return 0;
  const int t = set->row_map[row];
  // A state older than the latest items has no flag for them; they read as not local until the
  // state is rebuilt.
  return t < st->count ? st->local[t] : 0;
}

int adaptcons_row_changed_flag(const AdaptiveRowSet* set, const AdaptiveRowState* st, int row) {
  if (!adaptcons_contains(set, row) || !st) return 0;
  const int t = set->row_map[row];
  return t < st->count ? st->changed[t] : 0;
}

const std::int64_t* adaptcons_column_starts(const AdaptiveRowSet* set) {
  return set && set->count > 0 ? set->col_start : nullptr;
}

// Reports the flags as the last refresh left them, so it describes the node whose bounds that
// refresh used.
int adaptcons_any_local(const AdaptiveRowSet* set, const AdaptiveRowState* st) {
  if (!set || set->count == 0 || !st) return 0;
  for (int t = 0; t < st->count; ++t)
    if (st->local[t]) return 1;
  return 0;
}
