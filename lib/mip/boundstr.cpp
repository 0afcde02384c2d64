// Node domain propagation (see boundstr.h): the rows it reads, the trail, single bound
// changes, linear rows and SOS constraints, the propagation loop and its node driver.
//
// The early stop in a row's non-binary part relies on its order: no later entry can
// move once |a| x (model range) fits into the slack, which holds while no bound is wider
// than the model's (asserted in debug builds when a node box is built).
#include "mip/boundstr.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "mip/consset.h"
#include "mip/context.h"
#include "mip/node.h"
#include "mip/tree.h"
#include "mip/tree_detect.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "runtime/intstack.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "runtime/poll.h"
#include "runtime/timer.h"

namespace {

constexpr int kRowIntFeasTolNode = param_row("IntFeasTol");
constexpr int kRowInfBoundNode = param_row("QUOR_PAR_INFBOUND");
// Stands in for the range of a column with an infinite side. It is large enough that such a
// column, unless its coefficient is vanishingly small, sorts ahead of the finite ones in its row
// and does not trigger the early stop.
constexpr double kInf = 1e100;
constexpr double kNoChangeTol = 1e-10;   // a bound this close to the current one changes nothing
constexpr double kMoveTol = 1e-6;        // a coefficient or a bound move below this counts as none
constexpr double kSlackInf = 1e12;       // a row with this much slack propagates nothing
constexpr double kWorkPerNonzero = 100;  // work limit of one propagation per model nonzero
constexpr double kDriftShare = 1e-11;    // a kept activity drifting further (per its size) is summed afresh

void charge(double* work, double units) {
  if (work) *work += units;
}

// Asks for at least one element, so callers can read a null return as out of memory even when the
// model has no rows, no SOS constraints or no quadratic rows. Callers also rely on zeroed memory:
// the row lengths in boundstr_rows_build are counted straight into start.
template <class T>
T* take(SolverEnv* env, std::size_t count) {
  return static_cast<T*>(malloc_calloc(env, count ? count : 1, sizeof(T)));
}

double model_range(const NodePropRows* pr, int j) {
  const double l = pr->model_lb[j], u = pr->model_ub[j];
  if (l <= -kRowInfiniteBound || u >= kRowInfiniteBound) return kInf;
  return u - l;
}

}  // namespace

// ---- Rows ----

QuadRowView boundstr_quad_row(const NodePropRows* pr, int q) { return boundstr_model_quad_row(pr->data, q); }

namespace {

// Per column the SOS constraints and the quadratic rows (each once, in increasing
// order) that hold it: read from the model data's occurrence lists when its row-wise
// copy is built, else made here from the same lists.
int column_lists(SolverEnv* env, const ModelData* d, NodePropRows* pr) {
  const int n = pr->n, nq = pr->nq1 + pr->nq2;
  const int* sos_start = d->SOSAux1;
  const int* sos_in = d->SOSAux2;
  int* own_start = nullptr;
  int* own_in = nullptr;
  // The model's own lists are used when present; otherwise the transpose is built here and owned
  // by this call. own_start and own_in stay null in the first case, so the frees below do not
  // touch model memory.
  if (pr->nsos > 0 && !sos_start) {
    if (int rc = misc_transpose_selected(env, n, pr->nsos, d->SOSType, d->SOSStart, nullptr, d->SOSMember,
                                         &own_start, &own_in);
        rc != 0)
      return rc;
    sos_start = own_start;
    sos_in = own_in;
  }
  const int nsos_in = sos_start ? sos_start[n] : 0;
  // Without SOS constraints all n + 1 offsets are written as 0, so loops over a column's SOS list
  // simply run empty and need no separate test.
  for (int j = 0; j <= n; ++j) pr->sos_start[j] = sos_start ? sos_start[j] : 0;
  pr->sos_list = take<int>(env, static_cast<std::size_t>(nsos_in));
  if (pr->sos_list && nsos_in > 0) std::copy(sos_in, sos_in + nsos_in, pr->sos_list);
  // Freed before the allocation check, so the failure return below does not leak the transpose.
  malloc_free(env, own_start);
  malloc_free(env, own_in);
  if (!pr->sos_list) return 10001;

  VarOccurrences occ = misc_model_occurrences(d), own{};
  if (nq > 0 && !occ.Start) {
    if (int rc = misc_build_model_occurrences(env, d, &own); rc != 0) return rc;
    occ = own;
  }
  // A column's occurrences run in constraint order, so repeats of one row are adjacent.
  const auto each_row = [&](int j, auto&& f) {
    for (int p = occ.Start[j]; p < occ.Start[j + 1]; ++p)
      if (p == occ.Start[j] || occ.Constr[p] != occ.Constr[p - 1]) f(occ.Constr[p]);
  };
  // Two passes over the same occurrences: the first counts distinct rows per column, the second
  // fills. A column occurring in constraints 2, 2, 5 adds 2 to total and stores 2, 5. The fill
  // uses one running index over all columns, so it lands on the q_start offsets just because both
  // passes visit columns and rows in the same order.
  int total = 0;
  for (int j = 0; j < n; ++j) {
    pr->q_start[j] = total;
    if (occ.Start) each_row(j, [&](int) { ++total; });
  }
  pr->q_start[n] = total;
  pr->q_list = take<int>(env, static_cast<std::size_t>(total));
  if (pr->q_list && occ.Start)
    for (int j = 0, w = 0; j < n; ++j) each_row(j, [&](int q) { pr->q_list[w++] = q; });
  misc_free_occurrences(env, &own);
  return pr->q_list ? 0 : 10001;
}

}  // namespace

// Builds the row-wise, sorted copy that row propagation scans. On success the caller owns *out and
// releases it with boundstr_rows_free; on failure *out stays null and what was built is freed. The
// result keeps the pointer d, and boundstr_change_bound reads columns through it, so the model
// data must outlive the rows and keep its matrix unchanged.
int boundstr_rows_build(SolverEnv* env, const ModelData* d, const char* types, const int* q_flag,
                        NodePropRows** out) {
  *out = nullptr;
  auto* pr = take<NodePropRows>(env, 1);
  if (!pr) return 10001;
  const int n = d->NumVars, m = d->NumConstrs;
  pr->data = d;
  pr->n = n;
  pr->m = m;
  pr->nsos = d->NumSOS;
  pr->nq1 = d->NumQConstrs;
  pr->nq2 = d->NumBilinear;
  // Counted from the column lengths because a column's entries end at ColStart + ColLen, which
  // need not be where the next column starts.
  std::int64_t nnz = 0;
  for (int j = 0; j < n; ++j) nnz += d->ColLen[j];
  pr->nnz = nnz;
  pr->types = take<char>(env, static_cast<std::size_t>(n));
  pr->model_lb = take<double>(env, static_cast<std::size_t>(n));
  pr->model_ub = take<double>(env, static_cast<std::size_t>(n));
  pr->range = take<double>(env, static_cast<std::size_t>(n));
  pr->start = take<std::int64_t>(env, static_cast<std::size_t>(m) + 1);
  pr->general = take<int>(env, static_cast<std::size_t>(m));
  pr->ind = take<int>(env, static_cast<std::size_t>(nnz));
  pr->val = take<double>(env, static_cast<std::size_t>(nnz));
  pr->rhs = take<double>(env, static_cast<std::size_t>(m));
  pr->sense = take<char>(env, static_cast<std::size_t>(m));
  pr->sos_start = take<int>(env, static_cast<std::size_t>(n) + 1);
  pr->q_start = take<int>(env, static_cast<std::size_t>(n) + 1);
  const int nq = pr->nq1 + pr->nq2;
  pr->q_flag = take<int>(env, static_cast<std::size_t>(nq));
  if (!pr->types || !pr->model_lb || !pr->model_ub || !pr->range || !pr->start || !pr->general || !pr->ind || !pr->val ||
      !pr->rhs || !pr->sense || !pr->sos_start || !pr->q_start || !pr->q_flag) {
    boundstr_rows_free(env, &pr);
    return 10001;
  }
  for (int j = 0; j < n; ++j) {
    // Types given by the caller take precedence over the model's. Anything other than 'C' or 'B'
    // is stored as 'I', so the propagation can test for != 'C' to decide on rounding and for 'B'
    // to find the binary part of a row.
    const char t = types ? types[j] : d->VType[j];
    pr->types[j] = t == 'C' ? 'C' : (t == 'B' ? 'B' : 'I');
    pr->model_lb[j] = d->Lb[j];
    pr->model_ub[j] = d->Ub[j];
    pr->range[j] = model_range(pr, j);
  }
  // Row-wise copy from the stored columns ('>' rows are stored negated already).
  for (int j = 0; j < n; ++j)
    for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) pr->start[d->RowIndex[k] + 1] += 1;
  // Turns the lengths, counted one slot to the right, into offsets: rows of length 2, 0 and 3 give
  // 0, 2, 2, 5.
  for (int i = 0; i < m; ++i) pr->start[i + 1] += pr->start[i];
  // The fill positions are a copy, as start itself must survive. Columns are visited in increasing
  // order, so a row's entries arrive sorted by column, and the stable sort below keeps that order
  // among equal keys.
  std::vector<std::int64_t> fill(pr->start, pr->start + m);
  for (int j = 0; j < n; ++j)
    for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) {
      const std::int64_t at = fill[static_cast<std::size_t>(d->RowIndex[k])]++;
      pr->ind[at] = j;
      pr->val[at] = d->ColValue[k];
    }
  std::vector<int> order;
  std::vector<int> tmp_ind;
  std::vector<double> tmp_val;
  for (int i = 0; i < m; ++i) {
    pr->rhs[i] = d->Rhs[i];
    pr->sense[i] = d->Sense[i] == '=' ? '=' : '<';
    const std::int64_t b = pr->start[i];
    const int len = static_cast<int>(pr->start[i + 1] - b);
    order.resize(static_cast<std::size_t>(len));
    std::iota(order.begin(), order.end(), 0);
    const int* ri = pr->ind + b;
    const double* rv = pr->val + b;
    // Sort key, largest first: how far an entry can move the row's activity over the model box, or
    // just |a| for a binary. For 3x + 2b + y with x in [0,10], y in [0,5] and b binary, the keys
    // are 30, 2 and 5; with non-binaries placed first the order becomes x, y, b.
    auto key = [&](int p) {
      const int j = ri[p];
      return pr->types[j] == 'B' ? std::fabs(rv[p]) : std::fabs(rv[p]) * model_range(pr, j);
    };
    std::stable_sort(order.begin(), order.end(), [&](int a, int c) {
      const bool ba = pr->types[ri[a]] == 'B', bc = pr->types[ri[c]] == 'B';
      if (ba != bc) return !ba;
      return key(a) > key(c);
    });
    // The sorted row overwrites the place it is read from, so the entries are copied out first. ri
    // and rv also feed the comparator, which is why the sort permutes positions and leaves the
    // arrays alone until it is done.
    tmp_ind.assign(ri, ri + len);
    tmp_val.assign(rv, rv + len);
    // Becomes the number of leading non-binary entries, because the sort puts them all ahead of
    // the binaries. In the example above, general is 2. The row scans switch from the range test
    // to the plain coefficient test at this index.
    int g = 0;
    for (int p = 0; p < len; ++p) {
      const int q = order[static_cast<std::size_t>(p)];
      pr->ind[b + p] = tmp_ind[static_cast<std::size_t>(q)];
      pr->val[b + p] = tmp_val[static_cast<std::size_t>(q)];
      if (pr->types[pr->ind[b + p]] != 'B') g = p + 1;
    }
    pr->general[i] = g;
  }
  // Bit 1 of a row's flag later picks between the two bounding routines in propagate_quad_row.
  // Without flags from the caller each row is tested here; mark starts at -1, which is no row
  // number, and each row passes its own number q.
  if (q_flag) {
    std::copy(q_flag, q_flag + nq, pr->q_flag);
  } else if (nq > 0) {
    std::vector<int> mark(static_cast<std::size_t>(n), -1);
    for (int q = 0; q < nq; ++q) pr->q_flag[q] = tree_quad_pair_test(boundstr_quad_row(pr, q), mark.data(), q, nullptr);
  }
  if (int rc = column_lists(env, d, pr); rc != 0) {
    boundstr_rows_free(env, &pr);
    return rc;
  }
  *out = pr;
  return 0;
}

// Accepts a partly built object, since boundstr_rows_build calls it on its failure paths. The
// model data behind pr->data is left alone: it is borrowed, not owned.
void boundstr_rows_free(SolverEnv* env, NodePropRows** slot) {
  if (!slot || !*slot) return;
  NodePropRows* pr = *slot;
  for (void* p : {static_cast<void*>(pr->types), static_cast<void*>(pr->model_lb), static_cast<void*>(pr->model_ub),
                  static_cast<void*>(pr->range),
                  static_cast<void*>(pr->start), static_cast<void*>(pr->general), static_cast<void*>(pr->ind),
                  static_cast<void*>(pr->val), static_cast<void*>(pr->rhs), static_cast<void*>(pr->sense),
                  static_cast<void*>(pr->sos_start), static_cast<void*>(pr->sos_list), static_cast<void*>(pr->q_start),
                  static_cast<void*>(pr->q_list), static_cast<void*>(pr->q_flag)})
    malloc_free(env, p);
  malloc_free(env, pr);
  *slot = nullptr;
}

// ---- Trail ----

int boundstr_trail_create(SolverEnv* env, const MipState* owner, int n, int limit, PropagationTrail** out) {
  *out = nullptr;
  auto* t = take<PropagationTrail>(env, 1);
  if (!t) return 10001;
  t->owner = owner;
  t->n = n;
  t->cap = 256;
  t->limit = limit;
  const std::size_t n2 = 2 * static_cast<std::size_t>(n), nn = static_cast<std::size_t>(n);
  // One slot per bound: the upper bound of column j is at j, its lower bound at n + j.
  // boundstr_change_bound uses the same code for its entries.
  t->last = take<int>(env, n2);
  t->prev = take<int>(env, 256);
  t->reason = take<int>(env, 256);
  t->old_value = take<double>(env, 256);
  t->code = take<int>(env, 256);
  t->mult = take<double>(env, nn);
  t->list = take<int>(env, nn);
  t->pending = take<int>(env, n2);
  t->lbw = take<double>(env, nn);
  t->ubw = take<double>(env, nn);
  t->saved_mult = take<double>(env, nn);
  t->saved_list = take<int>(env, nn);
  if (!t->last || !t->prev || !t->reason || !t->old_value || !t->code || !t->mult || !t->list || !t->pending ||
      !t->lbw || !t->ubw || !t->saved_mult || !t->saved_list) {
    boundstr_trail_free(env, &t);
    return 10001;
  }
  // Zero is a valid entry index and also a valid row number, so the zeroed memory would not do: -1
  // marks a bound without an entry and a trail without a conflict.
  for (std::size_t k = 0; k < n2; ++k) t->last[k] = -1;
  t->conflict_reason = -1;
  *out = t;
  return 0;
}

void boundstr_trail_free(SolverEnv* env, PropagationTrail** slot) {
  if (!slot || !*slot) return;
  PropagationTrail* t = *slot;
  for (void* p : {static_cast<void*>(t->last), static_cast<void*>(t->prev), static_cast<void*>(t->reason),
                  static_cast<void*>(t->old_value), static_cast<void*>(t->code), static_cast<void*>(t->mult),
                  static_cast<void*>(t->list), static_cast<void*>(t->pending), static_cast<void*>(t->lbw),
                  static_cast<void*>(t->ubw), static_cast<void*>(t->saved_mult), static_cast<void*>(t->saved_list)})
    malloc_free(env, p);
  malloc_free(env, t);
  *slot = nullptr;
}

// Empties the trail at the cheaper of two costs. With many entries the whole last array is swept;
// otherwise just the slots named by the entries are cleared. For n = 1000 the switch comes above
// 250 entries. The second way is complete because trail_record writes last only together with an
// entry carrying that code.
void boundstr_trail_reset(PropagationTrail* t, double* work) {
  if (t->count > t->n / 4) {
    for (int k = 0; k < 2 * t->n; ++k) t->last[k] = -1;
    charge(work, t->n);
  } else {
    for (int e = 0; e < t->count; ++e) t->last[t->code[e]] = -1;
    charge(work, 2.0 * t->count);
  }
  t->count = 0;
  t->conflict_reason = -1;
  t->conflict_dir = 0;
}

// Reuses the trail, with whatever capacity it has grown to, when it belongs to the same owner and
// column count; otherwise it is replaced. Entries from the earlier use are dropped either way, so
// a conflict must be analysed before the next acquire.
int boundstr_trail_acquire(SolverEnv* env, PropagationTrail** slot, const MipState* owner, int n, int limit,
                           double* work) {
  if (*slot && ((*slot)->owner != owner || (*slot)->n != n)) boundstr_trail_free(env, slot);
  if (!*slot) return boundstr_trail_create(env, owner, n, limit, slot);
  (*slot)->limit = limit;
  boundstr_trail_reset(*slot, work);
  return 0;
}

namespace {

// Records a change in the trail; 10001 when it cannot grow.
int trail_record(SolverEnv* env, PropagationTrail* t, int code, double old, int reason, double d) {
  // A full trail is not an error: the change goes unrecorded, the bound itself stays changed and
  // propagation continues. An allocation failure is the one case that returns nonzero.
  if (t->count >= t->limit) return 0;
  if (t->count == t->cap) {
    const int cap = std::max(2 * t->cap, t->cap + 1);
    const std::size_t c = static_cast<std::size_t>(cap);
    // Each array is stored back as soon as it has grown, and cap is raised last. If a later one
    // fails, the trail still holds valid pointers with at least cap elements each and can be freed
    // as usual.
    auto* prev = static_cast<int*>(malloc_realloc(env, t->prev, sizeof(int) * c));
    if (!prev) return 10001;
    t->prev = prev;
    auto* reason_a = static_cast<int*>(malloc_realloc(env, t->reason, sizeof(int) * c));
    if (!reason_a) return 10001;
    t->reason = reason_a;
    auto* old_a = static_cast<double*>(malloc_realloc(env, t->old_value, sizeof(double) * c));
    if (!old_a) return 10001;
    t->old_value = old_a;
    auto* code_a = static_cast<int*>(malloc_realloc(env, t->code, sizeof(int) * c));
    if (!code_a) return 10001;
    t->code = code_a;
    t->cap = cap;
  }
  const int e = t->count++;
  // Links the entry to the previous one for the same bound, so the history of a bound can be
  // walked backwards from last[code] until -1.
  t->prev[e] = t->last[code];
  // The row's direction is packed into the sign. The complement is used instead of a minus because
  // row 0 must differ in both directions: row 0 gives 0 or -1, row 3 gives 3 or -4.
  t->reason[e] = d > 0 ? reason : ~reason;
  t->old_value[e] = old;
  t->code[e] = code;
  t->last[code] = e;
  return 0;
}

}  // namespace

// ---- Single changes ----

int boundstr_change_mode(double old, double w, double l, double u) {
  // Decides whether a change is big enough to propagate further: more than 1% of the box width, or
  // more than the size of the old bound. In [0,100], lowering the upper bound to 99.5 is just
  // recorded, while 98 is followed. In a box 1000 wide, going from 0.5 to -0.2 is followed by the
  // second test. This keeps long runs of tiny tightenings from refilling the stacks.
  const double delta = std::fabs(w - old);
  return (delta > 0.01 * (u - l + 1e-6) || delta > std::max(std::fabs(old), 1e-4)) ? kPropFollow : kPropRecordOnly;
}

// The central routine through which propagation changes a bound: it updates the box, the kept
// activities, the changed list and the trail, then pushes the constraints that may now propagate.
// Sense '<' means the upper bound. d is the direction in which the row `reason` was read; a
// negative reason leaves no trail entry. Infeasibility is reported through *infeasible with a
// return of 0, so callers must test both.
int boundstr_change_bound(PropScope* p, int j, char sense, double w, double d, int reason, int mode,
                          int* infeasible) {
  *infeasible = 0;
  double* lb = p->lb;
  double* ub = p->ub;
  const int n = p->pr->n;
  const int code = sense == '<' ? j : n + j;
  PropagationTrail* t = p->trail;
  // A forced change may also loosen a bound. Once the trail holds an entry for this bound, it is
  // treated as an ordinary tightening instead.
  if (mode == kPropForce && t && t->last[code] >= 0) mode = kPropFollow;
  double old;
  if (sense == '<') {
    old = ub[j];
    if (mode != kPropForce && w >= ub[j] - kNoChangeTol) return 0;
    ub[j] = mode == kPropForce ? w : std::min(ub[j], w);
    // The kept activities are sums over this box, so each write to a bound has to be paired with a
    // move from the old to the new value. A write without it would leave the sums describing
    // another box.
    if (p->act) boundstr_activity_move(p->act, j, 1, old, ub[j]);
  } else {
    old = lb[j];
    if (mode != kPropForce && w <= lb[j] + kNoChangeTol) return 0;
    lb[j] = mode == kPropForce ? w : std::max(lb[j], w);
    if (p->act) boundstr_activity_move(p->act, j, 0, old, lb[j]);
  }
  if (p->changed) {
    charge(p->work, 5);
    // The mark keeps a column from entering the list twice, however often its bounds move.
    if (!p->changed->mark[j]) {
      p->changed->mark[j] = 1;
      p->changed->list[p->changed->count++] = j;
    }
  }
  // The bounds really cross. The row is noted as the start of the conflict analysis, and the
  // function leaves before recording the change, with the crossed bounds still in the box.
  if (lb[j] > ub[j] + kPropCrossTol) {
    if (t && reason >= 0) {
      t->conflict_reason = reason;
      t->conflict_dir = d;
    }
    *infeasible = 1;
    return 0;
  }
  // A crossing within the tolerance counts as rounding: the bound just moved is put onto the other
  // one, which fixes the column. The activity move comes first because it needs the value about to
  // be overwritten.
  if (lb[j] > ub[j]) {
    if (sense == '<') {
      if (p->act) boundstr_activity_move(p->act, j, 1, ub[j], lb[j]);
      ub[j] = lb[j];
    } else {
      if (p->act) boundstr_activity_move(p->act, j, 0, lb[j], ub[j]);
      lb[j] = ub[j];
    }
  }
  if (t && reason >= 0) {
    if (int rc = trail_record(p->env, t, code, old, reason, d); rc != 0) return rc;
  }
  // A small change ends here: the box and the trail have it, but no constraint is pushed on its
  // account.
  if (mode == kPropRecordOnly) return 0;
  const ModelData* md = p->pr->data;
  const int m = p->pr->m;
  if (p->rows) {
    const std::int64_t begin = md->ColStart[j], end = begin + md->ColLen[j];
    const int* row = md->RowIndex;
    const double* value = md->ColValue;
    const char* row_sense = p->pr->sense;
    IntStack* rows = p->rows;
    for (std::int64_t k = begin; k < end; ++k) {
      const int i = row[k];
      // Flipping the sign for a lower bound lets both cases share the tests. A row can propagate
      // more only if its minimum activity rose. A falling upper bound does that where a < 0, and,
      // for an equation read negated, where a > 0. The negated reading is stored as i - m: with m
      // = 10, row 3 is pushed as -7, and boundstr_propagate adds m to get 3 back.
      const double a = sense == '<' ? value[k] : -value[k];
      if (a < 0) intstack_push(rows, i);
      else if (a > 0 && row_sense[i] == '=') intstack_push(rows, i - m);
    }
    charge(p->work, 5.0 * md->ColLen[j]);
    // An SOS constraint can act on others only through a member that must be nonzero, so it is
    // pushed when this column's box excludes zero by more than the tolerance. Its ids follow the
    // model rows, from m upwards.
    if (p->pr->nsos > 0 && (lb[j] > p->int_tol || ub[j] < -p->int_tol)) {
      for (int q = p->pr->sos_start[j]; q < p->pr->sos_start[j + 1]; ++q) {
        const int id = m + p->pr->sos_list[q];
        intstack_push(p->rows, id);
      }
      charge(p->work, p->pr->sos_start[j + 1] - p->pr->sos_start[j]);
    }
  }
  if (p->pool && p->conflicts) {
    const ConflictStore* cs = p->pool->store;
    if (cs) {
      int count = 0;
      const int* rows = nullptr;
      const double* vals = nullptr;
      consset_get_column(cs, j, &count, &rows, &vals);
      for (int k = 0; k < count; ++k) {
        // Conflict rows are read in one direction, as <= rows, so there is no counterpart to the
        // negated equations above.
        const double a = sense == '<' ? vals[k] : -vals[k];
        if (a < 0) intstack_push(p->conflicts, rows[k]);
      }
      charge(p->work, 4.0 * count);
    }
  }
  // Quadratic rows are pushed whatever the sign of the change, since with products either bound
  // may affect the row's activity.
  if (p->quads && p->pr->nq1 + p->pr->nq2 > 0) {
    for (int q = p->pr->q_start[j]; q < p->pr->q_start[j + 1]; ++q)
      intstack_push(p->quads, p->pr->q_list[q]);
    charge(p->work, p->pr->q_start[j + 1] - p->pr->q_start[j]);
  }
  return 0;
}

// ---- Rows ----

namespace {

// The bound changes s.a.x <= s.b implies over the box given its minimum activity minact
// there (finite): the row's part after its activity is summed.
int propagate_row_at(PropScope* p, int len, int g, const int* ind, const double* val, double b, double s,
                     double minact, int reason, int* infeasible, int* changed) {
  double* lb = p->lb;
  double* ub = p->ub;
  const char* types = p->pr->types;
  // For 3x + 2y <= 12 with integers x, y in [0,10] the minimum activity is 0 and the slack 12,
  // giving x <= 4 and y <= 6. The slack stays valid through the scans: a tightening here moves the
  // bound the minimum activity does not use.
  double slack = s * b - minact;
  // Even the smallest activity exceeds the right-hand side, so no point of the box satisfies the
  // row.
  if (slack < -kPropCrossTol) {
    if (p->trail) {
      p->trail->conflict_reason = reason;
      p->trail->conflict_dir = s;
    }
    *infeasible = 1;
    if (changed) *changed = 1;
    return 0;
  }
  if (slack >= kSlackInf) return 0;
  // A slack just below zero is treated as zero; otherwise the divisions below would yield bounds
  // slightly past the opposite ones.
  slack = std::max(slack, 0.0);
  // The scans below count their work in a register and hand it over before each bound
  // change and at every exit: the meter read through a pointer would serialise the loop.
  // An integer count: a double sum of the same small integers is exact, but its
  // additions would chain the loop on their latency.
  std::int64_t scanned = 0;
  const auto flush = [&] {
    charge(p->work, static_cast<double>(scanned));
    scanned = 0;
  };
  const double* range = p->pr->range;
  for (int k = 0; k < g; ++k) {
    scanned += 8;
    const int j = ind[k];
    const double a = s * val[k];
    const double l = lb[j], u = ub[j];
    // Cheap filter before the division: the implied bound can beat the current one by more than
    // kMoveTol only if the entry's reach over the present box exceeds the slack. With x above, 3 x
    // 10 > 12, so w = 12 / 3 + 0 = 4.
    if (std::fabs(a) * (u - l - kMoveTol) > slack) {
      if (a > kMoveTol) {
        double w = slack / a + l;
        // The tolerance is added before rounding down so that a value meant to be integral is not
        // cut by one: 3.9999999 becomes 4, not 3, with a tolerance of 1e-5. The lower bound below
        // mirrors this.
        if (types[j] != 'C') w = std::floor(w + p->int_tol);
        if (w < u - kMoveTol) {
          flush();
          if (int rc = boundstr_change_bound(p, j, '<', w, s, reason, boundstr_change_mode(u, w, l, u), infeasible);
              rc != 0)
            return rc;
          if (changed) *changed = 1;
          if (*infeasible) return 0;
        }
      } else if (a < -kMoveTol) {
        double w = slack / a + u;
        if (types[j] != 'C') w = std::ceil(w - p->int_tol);
        if (w > l + kMoveTol) {
          flush();
          if (int rc = boundstr_change_bound(p, j, '>', w, s, reason, boundstr_change_mode(l, w, l, u), infeasible);
              rc != 0)
            return rc;
          if (changed) *changed = 1;
          if (*infeasible) return 0;
        }
      }
    } else if (std::fabs(a) * (range[j] - kMoveTol) <= slack) {
      break;
    }
  }
  // A binary whose |a| exceeds the slack cannot leave the bound the minimum activity uses. With
  // slack 1 and entries 3b1 - 2b2 + 0.5b3, b1 is fixed to 0, b2 to 1, and b3 ends the scan, as
  // coefficients only get smaller from there.
  for (int k = g; k < len; ++k) {
    scanned += 4;
    const int j = ind[k];
    const double a = s * val[k];
    if (std::fabs(a) < slack + kMoveTol) break;
    if (lb[j] == ub[j]) continue;
    flush();
    if (a > 0) {
      if (int rc = boundstr_change_bound(p, j, '<', lb[j], s, reason, kPropFollow, infeasible); rc != 0) return rc;
    } else {
      if (int rc = boundstr_change_bound(p, j, '>', ub[j], s, reason, kPropFollow, infeasible); rc != 0) return rc;
    }
    if (changed) *changed = 1;
    if (*infeasible) return 0;
  }
  flush();
  return 0;
}

// The minimum activity of model row i in direction s as the summing propagation would
// find it, read from the kept activities when their sum is exact (any order of summing
// gives the same value). The summing starts at +0, so an exact zero is +0. 0 when the
// row is to be summed.
int kept_min_activity(const PropScope* p, int i, double s, double* minact) {
  // The second side of a row holds its largest activity: the minimum of the negated row is minus
  // that. If x + y is at most 8, direction -1 gets -8. A side with infinite terms or an inexact
  // sum is refused, and the caller then sums the row itself.
  const RowActivity* act = p->act;
  if (!act || !act->valid) return 0;
  const RowActivitySide& side = act->side[2 * static_cast<std::size_t>(i) + (s > 0 ? 0 : 1)];
  if (side.inf != 0 || !boundstr_activity_exact(side)) return 0;
  *minact = side.sum == 0 ? 0.0 : s * side.sum;
  return 1;
}

}  // namespace

// Sums the minimum activity and propagates. Entries must be ordered as in boundstr_rows_build,
// non-binaries first and each part by falling key, because the scans stop early. A negative g
// means the length of the non-binary part is unknown and is counted here. `changed`, which may be
// null, is also set when the row proves infeasibility.
int boundstr_propagate_linear_row(PropScope* p, int len, int g, const int* ind, const double* val, double b,
                                  double s, int reason, int* infeasible, int* changed) {
  *infeasible = 0;
  if (changed) *changed = 0;
  const double* lb = p->lb;
  const double* ub = p->ub;
  const char* types = p->pr->types;
  if (g < 0) {
    g = 0;
    while (g < len && types[ind[g]] != 'B') ++g;
    charge(p->work, 2.0 * g);
  }
  // Terms at a zero bound add nothing (the sum starts at +0, so no -0 can arise): only
  // the others wait on the sum, which on long rows of binaries is a short chain.
  double minact = 0;
  for (int k = 0; k < len; ++k) {
    const double a = s * val[k];
    const double bound = a > 0 ? lb[ind[k]] : ub[ind[k]];
    if (a == 0) continue;
    // One infinite term makes the minimum activity minus infinity, so the row is given up as a
    // whole, including for the column that has this term.
    if (std::fabs(bound) >= kRowInfiniteBound) return 0;
    if (bound != 0) minact += a * bound;
  }
  charge(p->work, 3.0 * len);
  return propagate_row_at(p, len, g, ind, val, b, s, minact, reason, infeasible, changed);
}

int boundstr_propagate_model_row(PropScope* p, int i, double s, int* infeasible) {
  *infeasible = 0;
  const NodePropRows* pr = p->pr;
  const std::int64_t b = pr->start[i];
  const int len = static_cast<int>(pr->start[i + 1] - b);
  double minact;
  if (!kept_min_activity(p, i, s, &minact))
    return boundstr_propagate_linear_row(p, len, pr->general[i], pr->ind + b, pr->val + b, pr->rhs[i], s, i,
                                         infeasible, nullptr);
  // Charged as if the row had been summed, so the work count, and with it the point where the work
  // limit stops propagation, does not depend on which path supplied the activity.
  charge(p->work, 3.0 * len);
  return propagate_row_at(p, len, pr->general[i], pr->ind + b, pr->val + b, pr->rhs[i], s, minact, i, infeasible,
                          nullptr);
}

namespace {

// The quiet test of s.a.x <= s.b (len entries, the first g general) on its kept side,
// which holds no infinite term. pre: the work the summing propagation charges before
// its sum (counting the general entries; < 0 none), charged with the rest on 1.
int quiet_over_side(PropScope* p, const RowActivitySide& side, int len, int g, const int* ind, const double* val,
                    double b, double s, double pre) {
  const NodePropRows* pr = p->pr;
  const double sb = s * b;
  const double sum = s > 0 ? side.sum : -side.sum;
  const double slack = sb - sum;
  const double margin = boundstr_activity_margin(side, len, sb, sum);
  // The fresh slack lies in [lo, hi]: every test below is taken only when it comes out
  // the same anywhere in that range, and as the summing propagation takes it at a
  // slack that moves nothing.
  const double lo = slack - margin, hi = slack + margin;
  // The row might be infeasible somewhere in the slack interval, so the full propagation has to
  // decide. Returning 0 charges nothing here, as that propagation charges its own work.
  if (!(lo <= hi) || lo < -kPropCrossTol) return 0;  // the first also turns NaN away
  const double sum_work = 3.0 * len;
  if (lo >= kSlackInf) {
    if (pre >= 0) charge(p->work, pre);
    charge(p->work, sum_work);
    return 1;
  }
  // The interval straddles the limit above which a row is skipped, so it is unclear whether the
  // summing propagation would scan it.
  if (hi >= kSlackInf) return 0;
  const double slo = std::max(lo, 0.0), shi = std::max(hi, 0.0);
  const double* lb = p->lb;
  const double* ub = p->ub;
  const double* range = pr->range;
  std::int64_t scanned = 0;  // counted as in propagate_row_at
  for (int k = 0; k < g; ++k) {
    scanned += 8;
    const int j = ind[k];
    const double a = s * val[k];
    // The smaller slack is used because it is the one at which an entry would move first; if
    // nothing moves there, nothing moves at a larger one.
    if (std::fabs(a) * (ub[j] - lb[j] - kMoveTol) > slo) return 0;
    // The scan may stop only where the summing propagation would too. With a slack interval of
    // [11.9, 12.1], a reach of 11.8 stops, 30 goes on to the next entry, and 12.05 lies in
    // between, so the row is handed back as undecided.
    const double reach = std::fabs(a) * (range[j] - kMoveTol);
    if (reach <= slo) break;
    if (reach <= shi) return 0;
  }
  for (int k = g; k < len; ++k) {
    scanned += 4;
    const int j = ind[k];
    const double a = std::fabs(s * val[k]);
    if (a < slo + kMoveTol) break;
    if (a < shi + kMoveTol) return 0;
    // Above both thresholds the binary would be fixed, so the row is quiet only if it is fixed
    // already.
    if (lb[j] != ub[j]) return 0;
  }
  if (pre >= 0) charge(p->work, pre);
  charge(p->work, sum_work);
  charge(p->work, static_cast<double>(scanned));
  return 1;
}

}  // namespace

// Returns 1 when the kept activities prove that propagating the row in direction s would change
// nothing, with the matching work already charged. A return of 0 means just that this was not
// shown: the caller then has to run boundstr_propagate_model_row.
int boundstr_row_quiet(PropScope* p, int i, double s) {
  RowActivity* act = p->act;
  if (!act || !act->valid) return 0;
  const NodePropRows* pr = p->pr;
  const std::int64_t b = pr->start[i];
  const int len = static_cast<int>(pr->start[i + 1] - b), g = pr->general[i];
  RowActivitySide* side = &act->side[2 * static_cast<std::size_t>(i) + (s > 0 ? 0 : 1)];
  // An infinite term stops the summing propagation before it charges anything.
  if (side->inf > 0) return 1;
  // Repeated moves add rounding error, tracked in drift. Past its allowance, about 1e-5 for abs =
  // 1e6, the row is summed anew; side points into the kept array and so sees the fresh values.
  if (side->drift > kDriftShare * (1 + side->abs)) boundstr_activity_refresh_row(act, i);
  return quiet_over_side(p, *side, len, g, pr->ind + b, pr->val + b, pr->rhs[i], s, -1.0);
}

int boundstr_conflict_row_quiet(PropScope* p, int c, int len, const int* ind, const double* val, double rhs) {
  RowActivity* act = p->act;
  const ConflictStore* cs = p->pool ? p->pool->store : nullptr;
  // The kept sides belong to one store under one numbering. If either differs, or the row is newer
  // than what is tracked, index c could refer to another row, so the row is left to the summing
  // propagation.
  if (!act || !act->valid || !cs || act->conf_store != cs || act->conf_numbering != cs->numbering ||
      c >= act->conf_rows)
    return 0;
  RowActivitySide* side = &act->conf_side[c];
  if (!act->conf_ok[c] || side->drift > kDriftShare * (1 + side->abs)) boundstr_activity_refresh_conflict_row(act, c);
  // The summing propagation first counts the leading non-binary entries; an infinite
  // term then stops it.
  const char* types = p->pr->types;
  int g = 0;
  while (g < len && types[ind[g]] != 'B') ++g;
  if (side->inf > 0) {
    charge(p->work, 2.0 * g);
    return 1;
  }
  // The 2g is what boundstr_propagate_linear_row charges for counting the non-binary part when it
  // is called with g < 0, as it is for conflict rows.
  return quiet_over_side(p, *side, len, g, ind, val, rhs, 1.0, 2.0 * g);
}

// Finds the first and last member whose box excludes zero, derives the window of positions that
// may still be nonzero, and fixes the members outside it to zero. These fixings carry reason -1,
// so they leave no trail entry, and an infeasibility found here gives no starting row for conflict
// analysis.
void boundstr_propagate_sos(PropScope* p, int k, int* infeasible) {
  *infeasible = 0;
  const ModelData* d = p->pr->data;
  const int* mem = d->SOSMember + d->SOSStart[k];
  const int len = d->SOSStart[k + 1] - d->SOSStart[k];
  const double tol = p->int_tol;
  auto forced = [&](int q) {
    const int j = mem[q];
    return p->lb[j] > tol || p->ub[j] < -tol;
  };
  charge(p->work, 3);
  int first = -1, last = -1;
  for (int q = 0; q < len && first < 0; ++q) {
    charge(p->work, 3);
    if (forced(q)) first = q;
  }
  if (first < 0) return;
  for (int q = len - 1; q >= 0 && last < 0; --q) {
    charge(p->work, 3);
    if (forced(q)) last = q;
  }
  int lo, hi;
  const int type = d->SOSType[k];
  if (type == 1) {
    if (first != last) {
      *infeasible = 1;
      return;
    }
    lo = hi = first;
  } else if (type == 2) {
    // Type 2 allows two adjacent nonzeros. Among positions 0 to 4, a forced 2 leaves the window 1
    // to 3, forced 2 and 3 leave just those two, and forced 1 and 3 are infeasible. At an end of
    // the list the window may reach one position past it, which is harmless as lo and hi are only
    // compared with q.
    if (last > first + 1) {
      *infeasible = 1;
      return;
    }
    if (last == first + 1) lo = first, hi = last;
    else lo = first - 1, hi = first + 1;
  } else {
    return;
  }
  for (int q = 0; q < len; ++q) {
    if (q >= lo && q <= hi) continue;
    charge(p->work, 3);
    const int j = mem[q];
    if (p->ub[j] > 0) {
      if (int rc = boundstr_change_bound(p, j, '<', 0.0, 1.0, -1, kPropFollow, infeasible); rc != 0 || *infeasible)
        return;
    }
    if (p->lb[j] < 0) {
      if (int rc = boundstr_change_bound(p, j, '>', 0.0, 1.0, -1, kPropFollow, infeasible); rc != 0 || *infeasible)
        return;
    }
  }
}

namespace {

// One quadratic row in the directions its sense allows.
int propagate_quad_row(PropScope* p, int q, QuadScratch* scratch, QuadChanges* ch, int* infeasible) {
  const QuadRowView v = boundstr_quad_row(p->pr, q);
  // Unlike the linear rows, quadratic rows keep their '>' sense: direction -1 serves '>' rows, +1
  // serves '<' rows, and an equation is handled in both.
  for (const double dir : {-1.0, 1.0}) {
    if (dir < 0 && v.sense == '<') continue;
    if (dir > 0 && v.sense == '>') continue;
    ch->count = 0;
    int inf = 0;
    if (p->pr->q_flag[q] & 1)
      boundstr_bilinear_row_bounds(p->lb, p->ub, p->pr->types, v, p->inf_bound, p->int_tol, dir, &inf, nullptr, ch,
                                   p->work);
    else
      boundstr_quadratic_row_bounds(p->lb, p->ub, p->pr->types, v, p->inf_bound, p->int_tol, dir, scratch, &inf,
                                    nullptr, ch, p->work);
    if (inf) {
      *infeasible = 1;
      return 0;
    }
    // The bounding routine collects its results in ch, and they are applied after it returns, so
    // the whole row is evaluated over one unchanged box.
    for (int k = 0; k < ch->count; ++k) {
      const int j = ch->cols[k];
      const double l = p->lb[j], u = p->ub[j];
      charge(p->work, 3);
      if (ch->upper[k] < u - kMoveTol) {
        if (int rc = boundstr_change_bound(p, j, '<', ch->upper[k], 1.0, -1, boundstr_change_mode(u, ch->upper[k], l, u),
                                           infeasible);
            rc != 0)
          return rc;
        if (*infeasible) return 0;
      }
      if (ch->lower[k] > p->lb[j] + kMoveTol) {
        if (int rc = boundstr_change_bound(p, j, '>', ch->lower[k], 1.0, -1, boundstr_change_mode(l, ch->lower[k], l, u),
                                           infeasible);
            rc != 0)
          return rc;
        if (*infeasible) return 0;
      }
    }
  }
  return 0;
}

}  // namespace

// Works the stacks until they are empty, the box proves infeasible or the work limit is reached.
// Each step takes one item, preferring linear rows and SOS constraints, then conflict rows, then
// quadratic rows, so whatever a costlier row pushes back is handled before the next such row.
// Stopping at the limit leaves a box that is valid but perhaps not fully tightened.
int boundstr_propagate(PropScope* p, int* infeasible) {
  *infeasible = 0;
  const NodePropRows* pr = p->pr;
  const int m = pr->m, n = pr->n;
  // The limit counts from the meter's present value: with 1000 nonzeros this call may add about
  // 100000 units. Without a meter there is no limit.
  const double limit = (p->work ? *p->work : 0.0) + kWorkPerNonzero * static_cast<double>(pr->nnz);
  const bool quads = p->quads && pr->nq1 + pr->nq2 > 0;
  EnvBuffer<int> qlist;
  EnvBuffer<double> qarr;
  QuadScratch scratch{};
  QuadChanges ch{};
  if (quads) {
    if (!qlist.alloc_zeroed(p->env, 2 * static_cast<std::size_t>(n) + 1) ||
        !qarr.alloc_zeroed(p->env, 6 * static_cast<std::size_t>(n) + 1))
      return 10001;
    // Two buffers are cut into pieces of length n: two integer pieces and six double pieces,
    // shared between the scratch space and the change list. All of them are reused for each
    // quadratic row.
    scratch = QuadScratch{qlist.data(), qarr.data(), qarr.data() + n, qarr.data() + 2 * n, qarr.data() + 3 * n};
    ch = QuadChanges{0, qlist.data() + n, qarr.data() + 4 * n, qarr.data() + 5 * n};
  }
  double items = 0;
  int rc = 0;
  while (rc == 0 && !*infeasible && (!p->work || *p->work < limit)) {
    if (p->rows && intstack_count(p->rows) > 0) {
      const int r = intstack_pop(p->rows);
      // Undoes the encoding used when pushing: r >= m is SOS constraint r - m, 0 <= r < m is row r
      // as stored, and a negative r is row r + m read negated.
      if (r >= m) {
        boundstr_propagate_sos(p, r - m, infeasible);
      } else {
        const int i = r >= 0 ? r : r + m;
        if (!boundstr_row_quiet(p, i, r >= 0 ? 1.0 : -1.0))
          rc = boundstr_propagate_model_row(p, i, r >= 0 ? 1.0 : -1.0, infeasible);
      }
    } else if (p->conflicts && p->pool && p->pool->store && intstack_count(p->conflicts) > 0) {
      const int c = intstack_pop(p->conflicts);
      double rhs;
      int len, tag;
      const int* ind;
      const double* val;
      consset_get_row(p->pool->store, c, &rhs, &len, &ind, &val, &tag);
      int changed = 0;
      if (!boundstr_conflict_row_quiet(p, c, len, ind, val, rhs))
        rc = boundstr_propagate_linear_row(p, len, -1, ind, val, rhs, 1.0, m + c, infeasible, &changed);
      p->pool->propagated += 1;
      if (changed) p->pool->tightened += 1;
    } else if (quads && intstack_count(p->quads) > 0) {
      rc = propagate_quad_row(p, intstack_pop(p->quads), &scratch, &ch, infeasible);
    } else {
      break;
    }
    items += 1;
  }
  charge(p->work, 2.0 * items);
  // A conflict needs a starting row. SOS and quadratic rows change bounds with reason -1 and set
  // none, so infeasibility they detect ends the node without an analysis.
  if (rc == 0 && *infeasible && p->trail && p->trail->conflict_reason >= 0 && p->worker)
    rc = boundstr_analyze_conflict(p);
  return rc;
}

// ---- Node propagation ----

namespace {

constexpr int kTrailEntriesPerItem = 10;  // trail entries per column bound and nonzero of the model

// The three stacks of one node propagation: the worker's, kept with its activities
// from node to node and emptied here, or made for this call (freed with it).
struct NodeScratch {
  SolverEnv* env;
  IntStack* own[3] = {nullptr, nullptr, nullptr};
  IntStack* rows = nullptr;
  IntStack* conflicts = nullptr;
  IntStack* quads = nullptr;
  ~NodeScratch() {
    for (IntStack*& st : own) intstack_free(env, &st);
  }
  // 0 or 10001.
  int acquire(RowActivity* act, const NodePropRows* pr, bool with_conflicts) {
    const int m = pr->m, nq = pr->nq1 + pr->nq2;
    // Stacks made in the activities' slots stay with the worker, and the destructor frees just
    // those in own. A slot is created the first time it is needed and found again at later nodes.
    IntStack** slot = act ? act->stacks : own;
    if (!slot[0] && intstack_create(env, -m, m + pr->nsos, &slot[0], nullptr) != 0) return 10001;
    if (with_conflicts && !slot[1] && intstack_create(env, 0, kConflictPoolRows + 1, &slot[1], nullptr) != 0)
      return 10001;
    if (nq > 0 && !slot[2] && intstack_create(env, 0, nq, &slot[2], nullptr) != 0) return 10001;
    // A previous propagation that ended on infeasibility or on the work limit may have left items
    // behind, and they refer to that node's box.
    for (int k = 0; k < 3; ++k)
      if (slot[k]) intstack_clear(slot[k], nullptr);
    rows = slot[0];
    conflicts = with_conflicts ? slot[1] : nullptr;
    quads = nq > 0 ? slot[2] : nullptr;
    return 0;
  }
};

// The node's own changes (general, zero list, one list) applied to the box.
int apply_own_changes(PropScope* p, MipNode* node, int* infeasible) {
  // The changes go through boundstr_change_bound with kPropFollow, which is what fills the stacks
  // for an incremental node. Reason -1 keeps them out of the trail: they are decisions, not
  // consequences of a row. A general change whose sense is neither '<' nor '>' sets both bounds.
  const NodeChange* g = node_general_changes(node);
  for (int k = 0; k < node->ngen && !*infeasible; ++k) {
    if (g[k].sense != '>') {
      if (int rc = boundstr_change_bound(p, g[k].col, '<', g[k].value, 1.0, -1, kPropFollow, infeasible); rc != 0)
        return rc;
    }
    if (g[k].sense != '<' && !*infeasible) {
      if (int rc = boundstr_change_bound(p, g[k].col, '>', g[k].value, 1.0, -1, kPropFollow, infeasible); rc != 0)
        return rc;
    }
  }
  charge(p->work, 3.0 * node->ngen + 2.0 * (node->nzero + node->none));
  const int* z = node_zero_list(node);
  for (int k = 0; k < node->nzero && !*infeasible; ++k)
    if (int rc = boundstr_change_bound(p, z[k], '<', 0.0, 1.0, -1, kPropFollow, infeasible); rc != 0) return rc;
  const int* o = node_one_list(node);
  for (int k = 0; k < node->none && !*infeasible; ++k)
    if (int rc = boundstr_change_bound(p, o[k], '>', 1.0, 1.0, -1, kPropFollow, infeasible); rc != 0) return rc;
  return 0;
}

}  // namespace

// Sets up the node's box, seeds the stacks, runs boundstr_propagate and writes the tightenings
// back into the node. A node without bound arrays is left untouched. *tightened receives the
// number of changes recorded; when the node is infeasible nothing is written back and the count
// stays 0.
int boundstr_propagate_node(MipNode* node, WorkerContext* worker, int* infeasible, int* tightened,
                            double* work) {
  *infeasible = 0;
  *tightened = 0;
  MipState* s = node->owner;
  SolverEnv* env = s->model->Env;
  NodeData* nd = node->data;
  if (!nd || !nd->bounds) return 0;
  // Built at the first node that needs it and kept in the MipState, so later nodes share the rows.
  if (!s->prop_rows) {
    if (int rc = boundstr_rows_build(env, s->model->Data, s->col_types, tree_quad_flags(s), &s->prop_rows); rc != 0) return rc;
  }
  const NodePropRows* pr = s->prop_rows;
  const int n = pr->n, m = pr->m;
  if (n == 0) return 0;
  const double* glb = tree_local_lower_bounds(s);
  const double* gub = tree_local_upper_bounds(s);
  // The box: the worker's, whose row activities follow it from node to node (the
  // columns that differ from the last node's box move them), else one of its own.
  RowActivity* act = nullptr;
  EnvBuffer<double> box;
  if (worker) {
    if (int rc = boundstr_activity_acquire(env, &worker->activity, s, pr); rc != 0) return rc;
    act = worker->activity;
  } else if (!box.alloc_zeroed(env, 2 * static_cast<std::size_t>(n))) {
    return 10001;
  }
  // Without infproof the propagation runs with neither trail nor conflict rows. The pool is used
  // only if this same MipState owns it, as its rows are written in that model's columns.
  WorkerContext* w = s->infproof != 0 ? worker : nullptr;
  ConflictPool* pool = w && w->conflicts && w->conflicts->owner == s ? w->conflicts : nullptr;
  // The conflict rows' sides follow the box from here, so the store is synced first.
  if (act)
    if (int rc = boundstr_activity_track_conflicts(env, act, pool ? pool->store : nullptr); rc != 0) return rc;
  double* lb = act ? act->lb : box.data();
  double* ub = act ? act->ub : box.data() + n;
  // Moving many columns one by one costs more than summing every row again.
  const double move_limit = 0.5 * static_cast<double>(pr->nnz);
  double moved = 0;
  const ModelData* md = pr->data;
  // Replaces one column's box and moves the kept activities along. Once the moved columns hold
  // more than half the model's nonzeros, say over 500 of 1000, the sums are marked invalid and the
  // remaining moves skipped; they are then rebuilt in one go after the loop. The bounds are
  // written in both cases.
  const auto set_box = [&](int j, double l, double u) {
    if (act && act->valid && (l != lb[j] || u != ub[j])) {
      moved += md->ColLen[j];
      if (moved > move_limit) {
        act->valid = 0;
      } else {
        boundstr_activity_move(act, j, 0, lb[j], l);
        boundstr_activity_move(act, j, 1, ub[j], u);
      }
    }
    lb[j] = l;
    ub[j] = u;
  };
  // Incremental: a parent that keeps its propagated box; only the node's own changes
  // (and the conflict rows new since) are propagated from it.
  const NodeData* pd = node->parent ? node->parent->data : nullptr;
  const bool incremental = pd && pd->bounds;
  const double* base = incremental ? pd->bounds : nd->bounds;
  for (int j = 0; j < n; ++j) {
    set_box(j, std::max(glb[j], base[j]), std::min(gub[j], base[n + j]));
    assert(glb[j] >= pr->model_lb[j] - 1e-9 && gub[j] <= pr->model_ub[j] + 1e-9);
    // The box is empty before any propagation. Leaving here mid-loop keeps the worker's state
    // usable: for the columns done so far the sums have followed the box or been marked invalid,
    // and the next node starts from there.
    if (lb[j] > ub[j] + kMoveTol) {
      *infeasible = 1;
      return 0;
    }
  }
  if (act && !act->valid) boundstr_activity_refresh(act);
  charge(work, 6.0 * n);
  PropagationTrail* trail = nullptr;
  // Bound codes run up to 2n - 1 and must fit an int. The entry limit grows with the model: 1000
  // columns and 5000 nonzeros allow 10 x 7000 = 70000 entries.
  if (w && 2.0 * n <= 2e9) {
    const double items = 2.0 * n + static_cast<double>(pr->nnz);
    const int limit = static_cast<int>(std::min(kTrailEntriesPerItem * items, 1e9));
    if (int rc = boundstr_trail_acquire(env, &w->trail, s, n, limit, work); rc != 0) return rc;
    trail = w->trail;
  }
  NodeScratch st{env};
  if (st.acquire(act, pr, pool != nullptr) != 0) return 10001;
  PropScope p{};
  p.env = env;
  p.pr = pr;
  p.pool = pool;
  p.trail = trail;
  p.lb = lb;
  p.ub = ub;
  p.rows = st.rows;
  p.conflicts = st.conflicts;
  p.quads = st.quads;
  p.int_tol = param_dbl<kRowIntFeasTolNode>(env);
  p.inf_bound = param_dbl<kRowInfBoundNode>(env);
  p.work = work;
  p.worker = w;
  p.node = node;
  p.act = act;
  if (pool) {
    const int rows = consset_row_count(pool->store);
    // Stamps are compared with the parent's sequence number only if this worker handled the
    // parent. Rows no newer than that need no push here, as a bound change pushes them again when
    // it matters. Otherwise the threshold of -1 brings in the rows with any nonnegative stamp.
    const bool same = node->parent && node->parent->worker == worker->index;
    const double since = same ? node->parent->seq : -1.0;
    for (int c = 0; c < rows; ++c)
      if (pool->stamps[c] > since) intstack_push(st.conflicts, c);
    charge(work, (same ? 3.0 : 2.0) * rows);
  }
  if (incremental) {
    if (int rc = apply_own_changes(&p, node, infeasible); rc != 0) return rc;
    // The node's arrays may hold more than its own changes (global tightenings, fixings).
    for (int j = 0; j < n && !*infeasible; ++j) {
      if (nd->bounds[n + j] < ub[j] - kMoveTol) {
        if (int rc = boundstr_change_bound(&p, j, '<', nd->bounds[n + j], 1.0, -1, kPropFollow, infeasible); rc != 0)
          return rc;
      }
      if (!*infeasible && nd->bounds[j] > lb[j] + kMoveTol) {
        if (int rc = boundstr_change_bound(&p, j, '>', nd->bounds[j], 1.0, -1, kPropFollow, infeasible); rc != 0)
          return rc;
      }
    }
  } else {
    // With no parent box to build on, nothing is known to be propagated yet, so all constraints
    // are pushed, equations once per direction.
    for (int i = 0; i < m; ++i) {
      intstack_push(st.rows, i);
      if (pr->sense[i] == '=') intstack_push(st.rows, i - m);
    }
    for (int k = 0; k < pr->nsos; ++k) intstack_push(st.rows, m + k);
    for (int q = 0; st.quads && q < pr->nq1 + pr->nq2; ++q) intstack_push(st.quads, q);
    charge(work, m);
  }
  int rc = 0;
  if (!*infeasible) rc = boundstr_propagate(&p, infeasible);
  if (rc == 0 && !*infeasible) {
    // Tightenings beyond the integrality tolerance go into the node's arrays.
    BoundChangeList* list = nullptr;
    for (int j = 0; j < n && rc == 0; ++j) {
      // A result is compared with what the node and the global bounds already say together, so a
      // bound that merely repeats a global one is not stored again.
      const double l0 = std::max(glb[j], nd->bounds[j]), u0 = std::min(gub[j], nd->bounds[n + j]);
      if (lb[j] > l0 + p.int_tol) {
        const char sense = '>';
        rc = node_record_bound_changes(node, &list, 1, &j, &lb[j], &sense, 0, work);
      }
      if (rc == 0 && ub[j] < u0 - p.int_tol) {
        const char sense = '<';
        rc = node_record_bound_changes(node, &list, 1, &j, &ub[j], &sense, 0, work);
      }
    }
    charge(work, 6.0 * n);
    // The count must be read before the list is freed; it stays 0 if nothing was recorded, as the
    // list is then null.
    if (list) *tightened = list->count;
    node_free_bound_change_list(env, &list);
  }
  return rc;
}

// Returns 1 when a limit is hit and 0 otherwise. The limits are those of the root search, so a
// nested state asks its root. The callback is polled only when a node is given.
int boundstr_check_limits(MipState* state, MipNode* node, double* work) {
  MipState* r = state->root ? state->root : state;
  SolverEnv* env = r->model->Env;
  if (node) poll_callback(env, nullptr);
  // The time and work limits are read against a timer: the worker's own when the
  // counter is its timer's (so its clock-reading pace holds), else one that starts with
  // the search's first worker and stands at the caller's count.
  WorkTimer* own = nullptr;
  const WorkTimer* first = nullptr;
  for (int k = 0; r->workers && k < r->workers_created && !own; ++k) {
    WorkTimer* t = r->workers[k] ? r->workers[k]->timer : nullptr;
    if (!t) continue;
    if (!first) first = t;
    // Compares addresses, not values: the caller's meter is a worker's own only if it is the very
    // field inside that worker's timer.
    if (work && &t->work == work) own = t;
  }
  if (own) return misc_check_limits(env, own) != 0 ? 1 : 0;
  if (!work) return misc_check_limits(env, nullptr) != 0 ? 1 : 0;
  WorkTimer local{*work, first ? first->start : -1.0, 0.0, 0.0};
  return misc_check_limits(env, &local) != 0 ? 1 : 0;
}
