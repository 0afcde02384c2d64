// Blocks a relaxation solution has finished (see decomp.h).
//
// Columns are classed by where the solution puts them; whatever is fractional, out of
// its bounds, in a violated or dual-active row, or reachable from those, is the
// unfinished part. The rest falls into blocks grown from unreached rows and SOS: a
// block whose columns are at bounds or continuous between them, integral where needed,
// that touches neither the unfinished part nor a barred column, and whose columns are
// optimal by the duals of its own rows, is fixed at the solution's values. A rejected
// block bars its first-stage columns, so no entry starts two blocks.
//
// The rows are the relaxation's: the model's own, then (at nodes, or when cuts joined
// the root's relaxation) the first active cuts of the pool, which the relaxation holds
// in that order. In a worker round the fixings and the restart request wait in the
// node's side-effect record for the merge.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "mip/boundset.h"
#include "mip/cutset.h"
#include "mip/decomp.h"
#include "mip/node.h"
#include "mip/restart.h"
#include "mip/scratch.h"
#include "mip/sideeffect.h"
#include "mip/symmetry.h"
#include "mip/tree.h"
#include "model/classify.h"
#include "model/mipquality.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/mutex.h"
#include "runtime/param.h"

namespace {

constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowOptTol = param_row("OptimalityTol");
constexpr int kRowDualReductions = param_row("DualReductions");

// Column classes.
constexpr int kFixed = -1;
constexpr int kAtLower = 0;
constexpr int kAtUpper = 1;
constexpr int kBetween = 2;      // continuous, strictly between its bounds
constexpr int kUnfinished = 3;
constexpr int kReached = 4;
constexpr int kBarred = 5;
constexpr int kInBlock = 10;     // added to classes 0 to 2 while in the block under test
constexpr int kAccepted = 14;    // subtracted from in-block classes once accepted
// Entry marks.
constexpr int kUnreached = 0;
constexpr int kSettled = 1;
constexpr int kFirstStage = 2;
constexpr int kSecondStage = 3;

// Bounds closer than this fix a column.
constexpr double kFixedRange = 1e-10;
// At the root, a block column with every row inside must reproduce its reduced cost
// this closely.
constexpr double kRootRcTol = 0.01;
// A fixed point violating the model by more than this many FeasibilityTol is not used.
constexpr double kViolationFactor = 10.0;
// Share of T that linked fixings must pass for a global load without a restart.
constexpr double kLinkedShare = 0.7;
// Bound changes smaller than this are no change.
constexpr double kBoundMove = 1e-6;

struct Csr {
  EnvBuffer<std::int64_t> start;
  EnvBuffer<int> item;
  EnvBuffer<double> val;
};

}  // namespace

// The model's part of the relaxation's rows P, kept with the state: the model does not
// change while its state lives, so only the cut part is built at each call. Row-wise
// the model's rows (columns in increasing order); per column its SOS. Column-wise the
// model part is the stored matrix itself.
struct DecompRowCache {
  const ModelData* data = nullptr;   // the data read (with its arrays, the key)
  const std::int64_t* col_start = nullptr;
  const int* row_index = nullptr;
  const double* col_value = nullptr;
  int n = 0, m0 = 0, ns = 0;
  std::int64_t nz = 0;               // stored entries (the column lengths' sum)
  EnvBuffer<char> sense;             // '<' or '='
  Csr rows;
  Csr col_sos;
};

void decomp_free_row_cache(SolverEnv* env, DecompRowCache** slot) {
  if (!slot || !*slot) return;
  (*slot)->~DecompRowCache();
  malloc_free(env, *slot);
  *slot = nullptr;
}

namespace {

bool cache_matches(const DecompRowCache* c, const ModelData* d) {
  return c && c->data == d && c->col_start == d->ColStart && c->row_index == d->RowIndex &&
         c->col_value == d->ColValue && c->n == d->NumVars && c->m0 == d->NumConstrs && c->ns == d->NumSOS;
}

// Builds the model's part of P. 0 or 10001 (*out untouched).
int build_model_rows(SolverEnv* env, const ModelData* d, DecompRowCache** out) {
  const int n = d->NumVars, m0 = d->NumConstrs, ns = d->NumSOS;
  void* mem = malloc_alloc(env, sizeof(DecompRowCache));
  if (!mem) return QRX_ERROR_OUT_OF_MEMORY;
  auto* c = new (mem) DecompRowCache;
  auto fail = [&] {
    decomp_free_row_cache(env, &c);
    return QRX_ERROR_OUT_OF_MEMORY;
  };
  c->data = d;
  c->col_start = d->ColStart;
  c->row_index = d->RowIndex;
  c->col_value = d->ColValue;
  c->n = n;
  c->m0 = m0;
  c->ns = ns;
  for (int j = 0; j < n; ++j) c->nz += d->ColLen[j];
  const std::size_t nzc = static_cast<std::size_t>(std::max<std::int64_t>(c->nz, 1));
  Csr& rows = c->rows;
  if (!c->sense.alloc_zeroed(env, static_cast<std::size_t>(std::max(m0, 1))) ||
      !rows.start.alloc_zeroed(env, static_cast<std::size_t>(m0) + 1) || !rows.item.alloc_zeroed(env, nzc) ||
      !rows.val.alloc_zeroed(env, nzc))
    return fail();
  for (int i = 0; i < m0; ++i) c->sense[static_cast<std::size_t>(i)] = d->Sense[i] == '=' ? '=' : '<';
  for (int j = 0; j < n; ++j)
    for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k)
      ++rows.start[static_cast<std::size_t>(d->RowIndex[k]) + 1];
  for (int i = 0; i < m0; ++i) rows.start[static_cast<std::size_t>(i) + 1] += rows.start[static_cast<std::size_t>(i)];
  EnvBuffer<std::int64_t> fill;
  if (!fill.alloc_zeroed(env, static_cast<std::size_t>(std::max({m0, n, 1})))) return fail();
  std::copy(rows.start.data(), rows.start.data() + m0, fill.data());
  for (int j = 0; j < n; ++j)
    for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) {
      const std::int64_t pr = fill[static_cast<std::size_t>(d->RowIndex[k])]++;
      rows.item[static_cast<std::size_t>(pr)] = j;
      rows.val[static_cast<std::size_t>(pr)] = d->ColValue[k];
    }
  if (ns > 0) {
    Csr& col_sos = c->col_sos;
    const int members = d->SOSStart[ns];
    if (!col_sos.start.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
        !col_sos.item.alloc_zeroed(env, static_cast<std::size_t>(std::max(members, 1))))
      return fail();
    for (int q = 0; q < members; ++q) ++col_sos.start[static_cast<std::size_t>(d->SOSMember[q]) + 1];
    for (int j = 0; j < n; ++j) col_sos.start[static_cast<std::size_t>(j) + 1] += col_sos.start[static_cast<std::size_t>(j)];
    std::copy(col_sos.start.data(), col_sos.start.data() + n, fill.data());
    for (int t = 0; t < ns; ++t)
      for (int q = d->SOSStart[t]; q < d->SOSStart[t + 1]; ++q)
        col_sos.item[static_cast<std::size_t>(fill[static_cast<std::size_t>(d->SOSMember[q])]++)] = t;
  }
  *out = c;
  return 0;
}

// The state's model part of P, built at the first call (under the state's node lock:
// the root node may be solved in a worker round). NULL when memory runs out.
const DecompRowCache* model_rows_of(MipState* s, const ModelData* d) {
  SolverEnv* env = s->model->Env;
  if (s->node_mutex) mutex_lock(s->node_mutex);
  if (!cache_matches(s->decomp_rows, d)) {
    decomp_free_row_cache(env, &s->decomp_rows);
    DecompRowCache* c = nullptr;
    if (build_model_rows(env, d, &c) == 0) s->decomp_rows = c;
  }
  const DecompRowCache* c = s->decomp_rows;
  if (s->node_mutex) mutex_unlock(s->node_mutex);
  return c;
}

// The relaxation's rows P: the model's part (kept with the state), then cuts
// (borrowed records) with their columns' entries, each row in its '<' or '=' form.
// The cuts' column-wise entries are the active list's own column index while that
// covers the list, else a copy made here.
struct RowSet {
  const DecompRowCache* model = nullptr;
  CutRecord* const* cuts = nullptr;
  int ncuts = 0;
  Csr cut_cols;        // column-wise cut entries: cut index and coefficient
  const std::int64_t* col_start = nullptr;  // the entries read: cut_cols' or the index's
  const int* col_cut = nullptr;
  const double* col_val = nullptr;
};

// Whether the active list's column index covers exactly its records: built over all of
// them (for n columns) and holding their entries.
bool index_covers(const CutList& a, int n) {
  if (!a.col_start || !a.col_cut || !a.col_val || a.indexed != a.count || a.columns != n) return false;
  std::int64_t nz = 0;
  for (int k = 0; k < a.count; ++k) nz += a.records[k]->len;
  return a.col_start[n] == nz;
}

// The cut part of P from the first ncuts records of the pool's active list. 0 or 10001.
int build_cut_cols(SolverEnv* env, int n, const CutList* active, int ncuts, RowSet* p) {
  CutRecord* const* cuts = ncuts > 0 ? active->records : nullptr;
  p->cuts = cuts;
  p->ncuts = ncuts;
  if (ncuts == 0) return 0;
  // The index lists each column's entries by list position, as the copy below does;
  // entries of cuts past ncuts are passed over where read.
  if (index_covers(*active, n)) {
    p->col_start = active->col_start;
    p->col_cut = active->col_cut;
    p->col_val = active->col_val;
    return 0;
  }
  std::int64_t nz = 0;
  for (int k = 0; k < ncuts; ++k) nz += cuts[k]->len;
  const std::size_t nzc = static_cast<std::size_t>(std::max<std::int64_t>(nz, 1));
  Csr& cols = p->cut_cols;
  if (!cols.start.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !cols.item.alloc_zeroed(env, nzc) ||
      !cols.val.alloc_zeroed(env, nzc))
    return QRX_ERROR_OUT_OF_MEMORY;
  for (int k = 0; k < ncuts; ++k)
    for (int e = 0; e < cuts[k]->len; ++e) ++cols.start[static_cast<std::size_t>(cuts[k]->ind[e]) + 1];
  for (int j = 0; j < n; ++j) cols.start[static_cast<std::size_t>(j) + 1] += cols.start[static_cast<std::size_t>(j)];
  EnvBuffer<std::int64_t> cfill;
  if (!cfill.alloc_zeroed(env, static_cast<std::size_t>(std::max(n, 1)))) return QRX_ERROR_OUT_OF_MEMORY;
  std::copy(cols.start.data(), cols.start.data() + n, cfill.data());
  for (int k = 0; k < ncuts; ++k)
    for (int e = 0; e < cuts[k]->len; ++e) {
      const std::int64_t pc = cfill[static_cast<std::size_t>(cuts[k]->ind[e])]++;
      cols.item[static_cast<std::size_t>(pc)] = k;
      cols.val[static_cast<std::size_t>(pc)] = cuts[k]->val[e];
    }
  p->col_start = cols.start.data();
  p->col_cut = cols.item.data();
  p->col_val = cols.val.data();
  return 0;
}

// The entries of the relaxation's rows: the model's stored entries and the cuts'.
std::int64_t entry_count(const ModelData* d, CutRecord* const* cuts, int ncuts) {
  std::int64_t nz = 0;
  for (int j = 0; j < d->NumVars; ++j) nz += d->ColLen[j];
  for (int k = 0; k < ncuts; ++k) nz += cuts[k]->len;
  return nz;
}

// Whether the search's seeds (every row and SOS of an unfinished column, violated and
// dual-active rows) reach every entry, so that no block can form. mark (rows, then
// SOS, all kUnreached) is left kSettled where reached. On false it is left part-way,
// but always with every violated and dual-active row and every model row of an
// unfinished column reached (those two passes end only at the answer true), and only
// with seeds: the search goes on from there.
bool seeds_cover_all(const ModelData* d, CutRecord* const* cuts, int ncuts, const int* cls, int* mark,
                     const double* slack, const double* y, double g, double t) {
  const int n = d->NumVars, m0 = d->NumConstrs, m = m0 + ncuts, ns = d->NumSOS;
  int left = m + ns, leftModel = m0;
  auto reach = [&](int e) {
    if (mark[e] != kUnreached) return;
    mark[e] = kSettled;
    --left;
    if (e < m0) --leftModel;
  };
  // An inequality (stored as a.x <= b, '>' rows negated) with a dual of either sign
  // counts as active: the duals' sign convention is not this code's to rely on, and
  // seeding more only fixes less.
  for (int i = 0; i < m && left > 0; ++i) {
    const bool equality = i < m0 ? d->Sense[i] == '=' : cuts[i - m0]->sense == '=';
    if (slack[i] < -g || (equality && slack[i] > g) || (!equality && std::fabs(y[i]) > t)) reach(i);
  }
  for (int j = 0; j < n && left > 0; ++j) {
    if (cls[j] != kUnfinished) continue;
    for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) reach(d->RowIndex[k]);
  }
  // The model's rows are reached by the two passes above or not at all, and a cut or
  // SOS by its own members or not at all: the first one left out settles the answer,
  // and the dense cut rows need not all be read.
  if (leftModel > 0) return false;
  for (int k = 0; k < ncuts && left > 0; ++k) {
    if (mark[m0 + k] != kUnreached) continue;
    for (int e = 0; e < cuts[k]->len; ++e)
      if (cls[cuts[k]->ind[e]] == kUnfinished) {
        reach(m0 + k);
        break;
      }
    if (mark[m0 + k] == kUnreached) return false;
  }
  for (int t2 = 0; t2 < ns && left > 0; ++t2) {
    for (int q = d->SOSStart[t2]; q < d->SOSStart[t2 + 1]; ++q)
      if (cls[d->SOSMember[q]] == kUnfinished) {
        reach(m + t2);
        break;
      }
    if (mark[m + t2] == kUnreached) return false;
  }
  return left == 0;
}

struct BlockSearch {
  const ModelData* d;
  const RowSet& p;
  int* cls;
  int* mark;
  int m;

  bool equality(int i) const {
    const int m0 = p.model->m0;
    return i < m0 ? p.model->sense[static_cast<std::size_t>(i)] == '=' : p.cuts[i - m0]->sense == '=';
  }
  int base(int j) const { return cls[j] >= kInBlock ? cls[j] - kInBlock : cls[j]; }
  // Row i (coefficient a) links column j in the row-to-column direction.
  bool row_links(int i, int j, double a) const {
    if (equality(i)) return true;
    const int c = base(j);
    return (c == kAtLower && a < 0) || (c == kAtUpper && a > 0) || c == kBetween;
  }
  // Column j links row i (coefficient a) in the column-to-row direction.
  bool col_links(int i, int j, double a) const {
    if (equality(i)) return true;
    const int c = base(j);
    return (c == kAtLower && a <= 0) || (c == kAtUpper && a >= 0) || c == kBetween;
  }
  template <class F>
  void each_in_entry(int e, F&& f) const {
    const int m0 = p.model->m0;
    if (e < m0) {
      const Csr& rows = p.model->rows;
      for (std::int64_t q = rows.start[static_cast<std::size_t>(e)]; q < rows.start[static_cast<std::size_t>(e) + 1]; ++q)
        f(rows.item[static_cast<std::size_t>(q)], rows.val[static_cast<std::size_t>(q)]);
    } else if (e < m) {
      const CutRecord* cut = p.cuts[e - m0];
      for (int q = 0; q < cut->len; ++q) f(cut->ind[q], cut->val[q]);
    } else {
      const int t = e - m;
      for (int q = d->SOSStart[t]; q < d->SOSStart[t + 1]; ++q) f(d->SOSMember[q], 0.0);
    }
  }
  bool entry_links(int e, int j, double a) const { return e < m ? row_links(e, j, a) : base(j) == kBetween; }
  // The rows of column j with their coefficients: the model's in stored order, then
  // the cuts' in pool order.
  template <class F>
  void each_row_of(int j, F&& f) const {
    for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) f(d->RowIndex[k], d->ColValue[k]);
    if (p.ncuts == 0) return;
    const int m0 = p.model->m0;
    for (std::int64_t q = p.col_start[j]; q < p.col_start[j + 1]; ++q)
      if (p.col_cut[q] < p.ncuts) f(m0 + p.col_cut[q], p.col_val[q]);
  }
  // The entries column j stands in: its rows, then (with SOS) its SOS.
  template <class F>
  void each_entry_of(int j, bool with_sos, F&& f) const {
    each_row_of(j, f);
    if (with_sos && d->NumSOS > 0) {
      const Csr& col_sos = p.model->col_sos;
      for (std::int64_t q = col_sos.start[static_cast<std::size_t>(j)]; q < col_sos.start[static_cast<std::size_t>(j) + 1]; ++q)
        f(m + col_sos.item[static_cast<std::size_t>(q)], 0.0);
    }
  }
};

}  // namespace

int decomp_restart_level(int n, int T, int L, bool sos_all_fixed) {
  const double linked = std::min(0.01 * n, 100.0);
  if (T > 0.8 * n) return 3;
  if (T > n / 5 + 10 && L > linked) return 1;
  return sos_all_fixed ? 1 : 0;
}

int decomp_fix_solved_blocks(MipNode* node, int lp_rows, const double* x, const double* dual, double* work,
                             ScratchSet* kept) {
  MipState* s = node->owner;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  if (decomp_fixings_unsafe(s)) return 0;
  if (misc_model_is_qp(model) || misc_model_is_qcp(model) || misc_model_has_aux_parts(model)) return 0;
  if (param_int<kRowDualReductions>(env) == 0) return 0;
  const int n = d->NumVars, m0 = d->NumConstrs, ns = d->NumSOS;
  // The relaxation's cut rows are the pool's first active cuts.
  const bool with_lp = lp_rows >= 0;
  const int ncuts = with_lp ? lp_rows - m0 : 0;
  const CutPool* pool = s->cuts;
  if (ncuts < 0 || (ncuts > 0 && (!pool || ncuts > pool->active.count))) return 0;
  // Only while the pool's active cuts stand in the LP's order; rows read from any other
  // cut would join blocks the relaxation does not join.
  if (ncuts > 0)
    for (int k = 0; k < pool->active.count; ++k)
      if (pool->active.records[k]->lp_slot != k) return 0;
  const int m = m0 + ncuts, ne = m + ns;
  const double* lb = tree_local_lower_bounds(s);
  const double* ub = tree_local_upper_bounds(s);
  const double g = std::min(param_dbl<kRowFeasTol>(env), param_dbl<kRowIntFeasTol>(env));
  const double t = param_dbl<kRowOptTol>(env);
  const double* slack = x + n;
  const double* rc = dual;
  const double* y = dual + n;

  RowSet rows;
  ScratchArray<int> cls, mark;
  EnvBuffer<int> queue, block;
  const std::size_t nc = static_cast<std::size_t>(std::max(n, 1)), ec = static_cast<std::size_t>(std::max(ne, 1));
  if (!cls.get(env, kept, kScratchBlockClasses, nc) || !mark.get(env, kept, kScratchBlockMarks, ec))
    return QRX_ERROR_OUT_OF_MEMORY;

  // Classes: the tests from the last (weakest) to the first, each overriding, so that
  // the pass has no branch on the data.
  const char* const col_types = s->col_types;
  int* const cl = cls.data();
  for (int j = 0; j < n; ++j) {
    const double xj = x[j], l = lb[j], u = ub[j];
    int c = col_types[j] != 'C' ? kUnfinished : kBetween;
    c = xj > u - g ? kAtUpper : c;
    c = xj < l + g ? kAtLower : c;
    c = u - l < kFixedRange ? kFixed : c;
    c = (xj < l - g) | (xj > u + g) ? kUnfinished : c;
    cl[j] = c;
  }
  for (int p = 0; ns > 0 && p < d->SOSStart[ns]; ++p)
    if (std::fabs(x[d->SOSMember[p]]) > g) cls[static_cast<std::size_t>(d->SOSMember[p])] = kUnfinished;

  // At most nodes the seeds alone reach every row and SOS, and no block is left: that
  // is told from the model's columns and the cut records, without the row set. The
  // work charged is the full search's, so the counts stay those of the search.
  if (seeds_cover_all(d, ncuts > 0 ? pool->active.records : nullptr, ncuts, cls.data(), mark.data(), slack, y, g, t)) {
    if (work) *work += static_cast<double>(entry_count(d, ncuts > 0 ? pool->active.records : nullptr, ncuts)) + n + ne;
    return 0;
  }
  rows.model = model_rows_of(s, d);
  if (!rows.model || build_cut_cols(env, n, ncuts > 0 ? &pool->active : nullptr, ncuts, &rows) != 0 ||
      !queue.alloc_unset(env, ec + 1) || !block.alloc_unset(env, nc))
    return QRX_ERROR_OUT_OF_MEMORY;
  BlockSearch b{d, rows, cls.data(), mark.data(), m};

  // Seeds: unfinished columns and the rows they stand in, violated and dual-active rows.
  // The quick test above has reached the rows and part of the rest: the queue starts
  // with what it marked, and the unfinished columns add the cuts and SOS it left.
  int qn = 0;
  for (int e = 0; e < ne; ++e)
    if (mark[static_cast<std::size_t>(e)] != kUnreached) queue[static_cast<std::size_t>(qn++)] = e;
  // Column j joins the reached part with every entry it stands in (as each_entry_of
  // lists them); true once every entry is reached. Written out over local pointers:
  // the marks and the queue would otherwise make every bound a reload.
  int* const mk = mark.data();
  int* const qu = queue.data();
  const std::int64_t* const col_start = d->ColStart;
  const int* const col_len = d->ColLen;
  const int* const row_index = d->RowIndex;
  const std::int64_t* const cut_start = ncuts > 0 ? rows.col_start : nullptr;
  const int* const col_cut = ncuts > 0 ? rows.col_cut : nullptr;
  const std::int64_t* const sos_start = ns > 0 ? rows.model->col_sos.start.data() : nullptr;
  const int* const sos_item = ns > 0 ? rows.model->col_sos.item.data() : nullptr;
  auto absorb = [&, mk, qu](int j) {
    cls[static_cast<std::size_t>(j)] = kReached;
    int qq = qn;
    // Without a branch: the entries met are mostly reached already, in no pattern.
    // The queue has a spare slot for the write past the last entry.
    auto push = [mk, qu, &qq](int f) {
      qu[qq] = f;
      qq += mk[f] == kUnreached;
      mk[f] = kSettled;
    };
    for (std::int64_t k = col_start[j], k1 = col_start[j] + col_len[j]; k < k1; ++k) push(row_index[k]);
    if (cut_start)
      for (std::int64_t q = cut_start[j], q1 = cut_start[j + 1]; q < q1; ++q)
        if (const int c = col_cut[q]; c < ncuts) push(m0 + c);
    if (sos_start)
      for (std::int64_t q = sos_start[j], q1 = sos_start[j + 1]; q < q1; ++q) push(m + sos_item[q]);
    qn = qq;
    return qn == ne;
  };
  for (int j = 0; j < n; ++j)
    if (cls[static_cast<std::size_t>(j)] == kUnfinished) (void)absorb(j);
  // Spread. The closure does not depend on the order, and once every entry is reached
  // (qn == ne) no block can form: the rest of it is not needed, not even the rest of
  // the row at hand. Most entries read are of columns already reached or fixed, or at
  // a bound the row cannot move them off (the cover cuts), so the entry test is one
  // expression without branches of its own; only a joining column, the rare case,
  // branches.
  // Whether a reached row carries its unreached column (class c, coefficient a): in an
  // equation any, else one the row can move off its bound.
  auto eq_joins = [](int c) { return static_cast<unsigned>(c - kAtLower) <= kUnfinished - kAtLower; };
  auto le_joins = [](int c, double a) {
    return (c == kBetween) | ((c == kAtLower) & (a < 0)) | ((c == kAtUpper) & (a > 0));
  };
  // Row entries (columns ind, coefficients val) of a reached row; true once every entry
  // is reached.
  auto spread_row = [&](bool eq, const int* ind, const double* val, std::int64_t len) {
    if (eq) {
      for (std::int64_t q = 0; q < len; ++q)
        if (eq_joins(cls[static_cast<std::size_t>(ind[q])]) && absorb(ind[q])) return true;
    } else {
      for (std::int64_t q = 0; q < len; ++q)
        if (le_joins(cls[static_cast<std::size_t>(ind[q])], val[q]) && absorb(ind[q])) return true;
    }
    return false;
  };
  const Csr& mrows = rows.model->rows;
  bool covered = qn == ne;
  for (int h = 0; h < qn && !covered; ++h) {
    const int e = queue[static_cast<std::size_t>(h)];
    if (e < m0) {
      const std::int64_t q0 = mrows.start[static_cast<std::size_t>(e)];
      covered = spread_row(rows.model->sense[static_cast<std::size_t>(e)] == '=', mrows.item.data() + q0,
                           mrows.val.data() + q0, mrows.start[static_cast<std::size_t>(e) + 1] - q0);
    } else if (e < m) {
      const CutRecord* cut = rows.cuts[e - m0];
      covered = spread_row(cut->sense == '=', cut->ind, cut->val, cut->len);
    } else {
      // An SOS carries only its columns strictly between their bounds.
      const int t2 = e - m;
      for (int q = d->SOSStart[t2]; q < d->SOSStart[t2 + 1] && !covered; ++q)
        if (cls[static_cast<std::size_t>(d->SOSMember[q])] == kBetween) covered = absorb(d->SOSMember[q]);
    }
  }
  if (work) {
    std::int64_t entries = rows.model->nz;
    for (int k = 0; k < ncuts; ++k) entries += rows.cuts[k]->len;
    *work += static_cast<double>(entries) + n + ne;
  }
  bool open = false;
  for (int e = 0; e < ne && !open; ++e) open = mark[static_cast<std::size_t>(e)] == kUnreached;
  if (!open) return 0;

  // The fixed point starts as the solution in the local domain; it is copied in at the
  // first accepted block (most searches accept none).
  EnvBuffer<double> fx, flb, fub;
  if (!fx.alloc_unset(env, nc) || !flb.alloc_unset(env, static_cast<std::size_t>(n + m0) + 1) ||
      !fub.alloc_unset(env, static_cast<std::size_t>(n + m0) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  const bool at_root = node == s->root_node;
  int T = 0, L = 0;

  for (int e0 = 0; e0 < ne; ++e0) {
    if (mark[static_cast<std::size_t>(e0)] != kUnreached) continue;
    int q = 0, bn = 0;
    bool reject = false;
    auto queue_entry = [&](int e, int mk) {
      mark[static_cast<std::size_t>(e)] = mk;
      queue[static_cast<std::size_t>(q++)] = e;
    };
    auto join = [&](int j) {
      cls[static_cast<std::size_t>(j)] += kInBlock;
      block[static_cast<std::size_t>(bn++)] = j;
    };
    // First stage: linked columns and the entries they link.
    queue_entry(e0, kFirstStage);
    for (int h = 0; h < q && !reject; ++h) {
      const int e = queue[static_cast<std::size_t>(h)];
      const int from = bn;
      b.each_in_entry(e, [&](int j, double a) {
        const int c = cls[static_cast<std::size_t>(j)];
        if (c == kBarred) reject = true;
        if (reject || c < kAtLower || c > kBetween || !b.entry_links(e, j, a)) return;
        join(j);
      });
      for (int k = from; k < bn && !reject; ++k) {
        const int j = block[static_cast<std::size_t>(k)];
        b.each_entry_of(j, b.base(j) == kBetween, [&](int f, double a) {
          if (reject || (f < m && !b.col_links(f, j, a))) return;
          if (mark[static_cast<std::size_t>(f)] == kSettled) reject = true;
          else if (mark[static_cast<std::size_t>(f)] == kUnreached) queue_entry(f, kFirstStage);
        });
      }
    }
    const int first_q = q, first_bn = bn;
    // Second stage: every free column of the entries joins; rows it links follow.
    for (int h = 0; h < q && !reject; ++h) {
      const int e = queue[static_cast<std::size_t>(h)];
      const int from = bn;
      b.each_in_entry(e, [&](int j, double) {
        const int c = cls[static_cast<std::size_t>(j)];
        if (c == kBarred) reject = true;
        if (reject || c < kAtLower || c > kBetween) return;
        join(j);
      });
      for (int k = from; k < bn && !reject; ++k) {
        const int j = block[static_cast<std::size_t>(k)];
        b.each_entry_of(j, false, [&](int f, double a) {
          if (reject || !b.col_links(f, j, a)) return;
          if (mark[static_cast<std::size_t>(f)] == kSettled) reject = true;
          else if (mark[static_cast<std::size_t>(f)] == kUnreached) queue_entry(f, kSecondStage);
        });
      }
    }
    // Closure: every column of the entries is in the block or fixed.
    for (int h = 0; h < q && !reject; ++h)
      b.each_in_entry(queue[static_cast<std::size_t>(h)], [&](int j, double) {
        const int c = cls[static_cast<std::size_t>(j)];
        if (c >= 0 && c < kInBlock) reject = true;
      });
    // Reduced costs by the block's own duals.
    bool linked_block = false;
    for (int k = 0; k < bn && !reject; ++k) {
      const int j = block[static_cast<std::size_t>(k)];
      const int c = b.base(j);
      double dj = d->Obj[j];
      bool outside = false;
      b.each_row_of(j, [&](int i, double a) {
        if (reject) return;
        const bool inside = mark[static_cast<std::size_t>(i)] >= kFirstStage;
        const bool may_leave = !b.equality(i) && ((c == kAtLower && a > 0) || (c == kAtUpper && a < 0));
        if (inside) dj += y[i] * a;
        else if (may_leave) outside = true;
        else reject = true;
      });
      if (reject) break;
      const bool linked = !at_root || outside;
      if (linked) {
        linked_block = true;
        if ((c == kAtLower && dj < -t) || (c == kAtUpper && dj > t) || (c == kBetween && std::fabs(dj) > t))
          reject = true;
      } else if (std::fabs(dj - rc[j]) > kRootRcTol) {
        reject = true;
      }
    }
    if (!reject) {
      if (T == 0) {
        std::copy(x, x + n, fx.data());
        std::copy(lb, lb + n + m0, flb.data());
        std::copy(ub, ub + n + m0, fub.data());
      }
      T += bn;
      if (linked_block) L += bn;
      for (int k = 0; k < bn; ++k) {
        const int j = block[static_cast<std::size_t>(k)];
        double v = std::min(std::max(x[j], lb[j]), ub[j]);
        if (s->col_types[j] != 'C') v = std::floor(v + 2 * g);
        fx[static_cast<std::size_t>(j)] = flb[static_cast<std::size_t>(j)] = fub[static_cast<std::size_t>(j)] = v;
        cls[static_cast<std::size_t>(j)] -= kAccepted;
      }
      for (int h = 0; h < q; ++h) mark[static_cast<std::size_t>(queue[static_cast<std::size_t>(h)])] = kSettled;
    } else {
      for (int k = 0; k < bn; ++k) {
        const int j = block[static_cast<std::size_t>(k)];
        cls[static_cast<std::size_t>(j)] = k < first_bn ? kBarred : cls[static_cast<std::size_t>(j)] - kInBlock;
      }
      for (int h = 0; h < q; ++h)
        mark[static_cast<std::size_t>(queue[static_cast<std::size_t>(h)])] = h < first_q ? kSettled : kUnreached;
    }
  }
  if (T == 0) return 0;

  double violation = 0.0, integrality = 0.0;
  if (int rc2 = quality_violations(model, fx.data(), 1, &violation, &integrality); rc2 != 0) return rc2;
  if (violation > kViolationFactor * param_dbl<kRowFeasTol>(env)) return 0;

  bool sos_all_fixed = ns > 0;
  for (int p = 0; ns > 0 && p < d->SOSStart[ns] && sos_all_fixed; ++p)
    sos_all_fixed = cls[static_cast<std::size_t>(d->SOSMember[p])] < 0;
  if (const int level = decomp_restart_level(n, T, L, sos_all_fixed); level > 0)
    if (int rc2 = sideeffect_record_restart_level(node, level); rc2 != 0) return rc2;

  if (with_lp && tree_defers_global_changes(s)) {
    // In a round the global domain is the merge's: the fixings wait at the node.
    for (int j = 0; j < n; ++j) {
      const double nl = flb[static_cast<std::size_t>(j)], nu = fub[static_cast<std::size_t>(j)];
      int rc2 = 0;
      if (nl > lb[j] + kBoundMove) rc2 = sideeffect_record_bound_change(node, j, '>', nl);
      else if (nu < ub[j] - kBoundMove) rc2 = sideeffect_record_bound_change(node, j, '<', nu);
      if (rc2 != 0) return rc2;
    }
    return 0;
  }
  const double linked_floor = std::min(0.01 * n, 100.0);
  if (!with_lp && s->restart_level == 0 && !(L > linked_floor && L > kLinkedShare * T)) return 0;
  if (SymmetryState* sy = symmetry_state_of(s)) ++sy->breaks;
  for (int j = 0; j < n; ++j) {
    if (flb[static_cast<std::size_t>(j)] > lb[j] + kBoundMove) (void)boundset_tighten_bound(s, j, '>', work, flb[static_cast<std::size_t>(j)]);
    if (fub[static_cast<std::size_t>(j)] < ub[j] - kBoundMove) (void)boundset_tighten_bound(s, j, '<', work, fub[static_cast<std::size_t>(j)]);
  }
  (void)boundset_propagate(s, work);
  return 0;
}
