// Common sub-expression extraction. Steps: scan the long rows to revisit, cut each into
// term categories (one column type, one sign) and normalise a long category by its
// smallest magnitude into an expression found or stored in a hash table; select the
// expressions whose saving pays in rows they cover; then per selected expression move
// the pivot column's entries of its rows to a new column y, delete the other columns'
// entries there, and add the defining row. Rows left short go to the singleton-row and
// equation-aggregation reductions.
//
// No record is pushed: y and its row are additions of the working model that postsolve
// drops, and the model's own columns keep their values.
#include "presolve/prepsubexpr.h"
#include "presolve/prepsubexpr_common.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "model/utility.h"
#include "presolve/lpprep.h"
#include "presolve/prepmark.h"
#include "presolve/preputil.h"
#include "presolve/preputil_ops.h"
#include "runtime/idxhash.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/param.h"
#include "runtime/sort.h"
#include "runtime/timer.h"

namespace {

constexpr int kOutOfMemory = 10001;
// Rows and categories shorter than this are not scanned.
constexpr int kMinTerms = 20;
// Coefficients at or below this magnitude belong to no category.
constexpr double kTinyTerm = 0.001;
// Values within this are equal in two expressions.
constexpr double kValueTol = 1e-10;
// The least saving an expression must bring, unless AggFill asks for more.
constexpr int kMinFill = 50;
constexpr std::int64_t kMaxEntries = 2000000000;
// Table entries at first.
constexpr int kTableStart = 1024;
// Work between progress polls.
constexpr double kPollWork = 1e7;
// Pending deleted entries beyond the matrix's entry count that trigger a purge.
constexpr std::int64_t kPurgeSlack = 10000;

std::uint32_t saturate_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295U;
  return static_cast<std::uint32_t>(v);
}

// Stored expressions one after another, the probe borrowed from the row being scanned.
struct SubexprStore {
  EnvVector<std::int64_t> start;
  EnvVector<int> idx;
  EnvVector<double> val;
  const int* probe_idx = nullptr;
  const double* probe_val = nullptr;
  int probe_len = 0;
  explicit SubexprStore(SolverEnv* env)
      : start(EnvAllocator<std::int64_t>(env)), idx(EnvAllocator<int>(env)), val(EnvAllocator<double>(env)) {
    start.reserve(1025);
    idx.reserve(65536);
    val.reserve(65536);
    start.push_back(0);
  }
  int count() const { return static_cast<int>(start.size()) - 1; }
  void vector(int id, int* len, const int** i, const double** v) const {
    if (id < 0) {
      *len = probe_len, *i = probe_idx, *v = probe_val;
      return;
    }
    *len = static_cast<int>(start[id + 1] - start[id]);
    *i = idx.data() + start[id];
    *v = val.data() + start[id];
  }
};

int store_hash(void* usr, int id) {
  int len;
  const int* i;
  const double* v;
  static_cast<SubexprStore*>(usr)->vector(id, &len, &i, &v);
  return static_cast<int>(prepsubexpr_vector_hash(len, i, v));
}
int store_equal(void* usr, int a, int b) {
  const auto* s = static_cast<SubexprStore*>(usr);
  int la, lb;
  const int *ia, *ib;
  const double *va, *vb;
  s->vector(a, &la, &ia, &va);
  s->vector(b, &lb, &ib, &vb);
  return prepsubexpr_vector_equal(la, ia, va, lb, ib, vb);
}

struct Occurrence {
  int expr;
  int row;
  double scale;
};

struct Extraction {
  SolverEnv* env;
  PresolveWork* w;
  WorkMeter* meter;
  double work = 0;          // since the last poll
  EnvVector<int> singles;   // rows left with one entry
  EnvVector<int> doubles;   // equality rows left with two
  Extraction(SolverEnv* e, PresolveWork* ww, WorkMeter* m)
      : env(e), w(ww), meter(m), singles(EnvAllocator<int>(e)), doubles(EnvAllocator<int>(e)) {}

  const double* base() const { return w->work_counter ? &w->work_counter->work : nullptr; }
  bool limit_reached() const { return meter && meter_limit_reached(meter, base()); }
  void charge(double units) { work += units * w->work_weight; }

  void row_shrunk(int r) {
    if (w->row_len[r] == 1) singles.push_back(r);
    else if (w->row_len[r] == 2 && w->sense[r] == '=') doubles.push_back(r);
  }

  int run();
};

int Extraction::run() try {
  const int aggfill = param_int<param_row("AggFill")>(env);
  const int fill = aggfill >= kMinFill ? aggfill + 1 : kMinFill;
  if (w->nnz > kMaxEntries) return 0;

  int nlist = 0;
  const int* list = nullptr;
  prepmark_rows_to_revisit_2(w->marks, w, &nlist, &list);

  SubexprStore store(env);
  IdxHashOwner tab{env};
  const std::int64_t buckets = std::clamp<std::int64_t>(w->nnz / 20, 1, kMaxEntries);
  if (idxhash_create(env, &tab.table, std::max(1, std::min(w->num_rows, kTableStart)),
                     static_cast<unsigned>(utility_next_prime(static_cast<int>(buckets))), &store, store_hash,
                     store_equal) != 0)
    return kOutOfMemory;

  // The scan.
  EnvVector<Occurrence> occ{EnvAllocator<Occurrence>(env)};
  occ.reserve(1024);
  EnvVector<int> scanned{EnvAllocator<int>(env)}, row_occ{EnvAllocator<int>(env)};
  EnvVector<int> scratch_col{EnvAllocator<int>(env)};
  EnvVector<double> scratch_val{EnvAllocator<double>(env)};
  int repeats = 0;
  for (int k = 0; k < nlist; ++k) {
    const int i = list[k];
    if (i < 0 || i >= w->num_rows || w->row_len[i] < kMinTerms) continue;
    int cnt[kSubexprCategories] = {0};
    double least[kSubexprCategories];
    std::fill(least, least + kSubexprCategories, HUGE_VAL);
    for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
      if (n->col < 0) continue;
      const int c = prepsubexpr_term_category(w->vtype ? w->vtype[n->col] : 'C', n->value);
      if (c < 0) continue;
      ++cnt[c];
      least[c] = std::min(least[c], std::fabs(n->value));
    }
    charge(4.0 * w->row_len[i]);
    int pos[kSubexprCategories + 1] = {0};
    for (int c = 0; c < kSubexprCategories; ++c) pos[c + 1] = pos[c] + cnt[c];
    if (static_cast<int>(scratch_col.size()) < pos[kSubexprCategories]) {
      scratch_col.resize(pos[kSubexprCategories]);
      scratch_val.resize(pos[kSubexprCategories]);
    }
    int fillpos[kSubexprCategories];
    std::copy(pos, pos + kSubexprCategories, fillpos);
    for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
      if (n->col < 0) continue;
      const int c = prepsubexpr_term_category(w->vtype ? w->vtype[n->col] : 'C', n->value);
      if (c < 0) continue;
      scratch_col[fillpos[c]] = n->col;
      scratch_val[fillpos[c]++] = n->value;
    }
    charge(5.0 * w->row_len[i] + 2.0);
    int found_here = 0;
    for (int c = 0; c < kSubexprCategories; ++c) {
      if (cnt[c] < kMinTerms) continue;
      const double scale = kSubexprCategorySign[c] * least[c];
      int* ci = scratch_col.data() + pos[c];
      double* cv = scratch_val.data() + pos[c];
      for (int t = 0; t < cnt[c]; ++t) cv[t] /= scale;
      charge(cnt[c]);
      sort_int_asc_dbl(cnt[c], ci, cv);
      store.probe_idx = ci;
      store.probe_val = cv;
      store.probe_len = cnt[c];
      int id = idxhash_find(tab.table, -1);
      if (id == kIdxHashMiss) {
        id = store.count();
        store.idx.insert(store.idx.end(), ci, ci + cnt[c]);
        store.val.insert(store.val.end(), cv, cv + cnt[c]);
        store.start.push_back(static_cast<std::int64_t>(store.idx.size()));
        if (idxhash_insert(env, tab.table, id) != 0) return kOutOfMemory;
        charge(2.0 * cnt[c] + 5.0);
      } else {
        // The row is rewritten with the stored coefficients and no record undoes the
        // difference: only an exact repeat may share the expression.
        const std::int64_t at = store.start[static_cast<std::size_t>(id)];
        bool exact = store.start[static_cast<std::size_t>(id) + 1] - at == cnt[c];
        for (int t = 0; exact && t < cnt[c]; ++t)
          exact = store.idx[static_cast<std::size_t>(at + t)] == ci[t] && store.val[static_cast<std::size_t>(at + t)] == cv[t];
        if (!exact) continue;
        ++repeats;
      }
      occ.push_back({id, i, scale});
      ++found_here;
    }
    if (found_here > 0) {
      scanned.push_back(i);
      row_occ.push_back(found_here);
    }
  }
  if (repeats == 0 || limit_reached()) return 0;

  // Occurrences per expression, in scan order.
  const int nexpr = store.count();
  EnvVector<int> ostart(static_cast<std::size_t>(nexpr) + 1, 0, EnvAllocator<int>(env));
  for (const Occurrence& o : occ) ++ostart[o.expr + 1];
  for (int e = 0; e < nexpr; ++e) ostart[e + 1] += ostart[e];
  EnvVector<int> olist(occ.size(), 0, EnvAllocator<int>(env));
  {
    EnvVector<int> at(ostart.begin(), ostart.end() - 1, EnvAllocator<int>(env));
    for (std::size_t k = 0; k < occ.size(); ++k) olist[at[occ[k].expr]++] = static_cast<int>(k);
  }
  charge(1.0 * scanned.size() + 2.0 * occ.size() + 1.0 * nexpr + 3.0 * occ.size());
  auto times = [&](int e) { return ostart[e + 1] - ostart[e]; };
  auto length = [&](int e) { return static_cast<int>(store.start[e + 1] - store.start[e]); };

  // Selection by the rows the expressions cover.
  EnvVector<unsigned char> selected(static_cast<std::size_t>(nexpr), 0, EnvAllocator<unsigned char>(env));
  std::size_t first = 0;
  for (std::size_t k = 0; k < scanned.size(); ++k) {
    const int i = scanned[k], c = row_occ[k];
    const bool eq = w->sense[i] == '=';
    const std::size_t begin = first;
    first += static_cast<std::size_t>(c);
    charge(4.0 * c + 3.0);
    if (c > (eq ? 3 : 2)) continue;
    const int n = w->row_len[i] - (eq && c < 3 ? 1 : 0);
    long sum = 0;
    bool pass = true;
    for (std::size_t t = begin; t < first; ++t) {
      const int e = occ[t].expr, m = times(e), len = length(e);
      if (m < 2 || static_cast<long>(m) * (len - 1) - len - 1 < fill) {
        pass = false;
        break;
      }
      sum += len;
    }
    if (pass && n <= sum)
      for (std::size_t t = begin; t < first; ++t) selected[occ[t].expr] = 1;
  }
  int chosen = 0;
  for (int e = 0; e < nexpr; ++e) {
    if (!selected[e]) continue;
    bool alone = true;
    for (int t = ostart[e]; t < ostart[e + 1] && alone; ++t) alone = w->row_len[occ[olist[t]].row] <= length(e);
    charge(2.0 * times(e) + 4.0);
    if (alone) selected[e] = 0;
    else ++chosen;
  }
  if (chosen == 0 || limit_reached()) return 0;

  // Substitution: each expression gets its column and row when its turn comes, so a
  // limit that ends the loop leaves nothing unused behind.
  EnvVector<double> row_scale(static_cast<std::size_t>(w->num_rows), 0.0, EnvAllocator<double>(env));
  EnvVector<int> occ_rows{EnvAllocator<int>(env)};
  EnvVector<double> coef{EnvAllocator<double>(env)};
  double last_poll = 0;
  std::int64_t pending = 0;
  for (int e = 0; e < nexpr; ++e) {
    if (!selected[e]) continue;
    const int len = length(e), m = times(e);
    int y = -1, q = -1;
    if (int rc = prepsubexpr_append_column(env, w, &y, &q); rc != 0) return rc;
    const int* ecol = store.idx.data() + store.start[e];
    const double* eval = store.val.data() + store.start[e];
    double d = HUGE_VAL;
    long occ_entries = 0;
    for (int k = ostart[e]; k < ostart[e + 1]; ++k) {
      const Occurrence& o = occ[olist[k]];
      row_scale[o.row] = o.scale;
      d = std::min(d, std::fabs(o.scale));
      occ_entries += w->row_len[o.row];
    }
    charge(3.0 * m);
    // Pivot: the expression column with the fewest entries; its entries of the
    // occurrence rows move to y.
    int p = ecol[0];
    long col_entries = 0;
    for (int k = 0; k < len; ++k) {
      col_entries += w->col_len[ecol[k]];
      if (w->col_len[ecol[k]] < w->col_len[p]) p = ecol[k];
    }
    charge(2.0 * len + 5.0 * w->col_len[p]);
    for (MatrixNode** link = &w->col_head[p]; MatrixNode* n = *link;) {
      if (n->col >= 0 && row_scale[n->row] != 0) {
        *link = n->next_in_col;
        n->col = y;
        n->value = row_scale[n->row] / d;
        n->next_in_col = w->col_head[y];
        w->col_head[y] = n;
        --w->col_len[p];
        ++w->col_len[y];
        continue;
      }
      link = &n->next_in_col;
    }
    // The other expression columns leave the occurrence rows.
    const bool by_column = 4.0 * col_entries + 2.0 * len <= 3.0 * m + 4.0 * len + 3.0 * occ_entries;
    charge(by_column ? 4.0 * col_entries : 3.0 * occ_entries + 3.0 * m + 2.0 * len);
    for (int k = 0; k < len; ++k) {
      const int j = ecol[k];
      if (j == p) continue;
      for (MatrixNode* n = w->col_head[j]; n; n = n->next_in_col) {
        if (n->col < 0 || row_scale[n->row] == 0) continue;
        const int r = n->row;
        preputil_delete_entry(w, n);
        ++pending;
        row_shrunk(r);
      }
    }
    for (int k = ostart[e]; k < ostart[e + 1]; ++k) {
      const int r = occ[olist[k]].row;
      row_scale[r] = 0;
      prepmark_mark_row(w->marks, r);
    }
    charge(2.0 * m);
    if (pending > w->nnz - pending + kPurgeSlack) {
      lpprep_purge_deleted_entries(w);
      pending = 0;
    }
    // The defining row d (sum v_j x_j) - y = 0 and the bounds of y.
    coef.clear();
    for (int k = 0; k < len; ++k) coef.push_back(d * eval[k]);
    occ_rows.clear();
    for (int k = ostart[e]; k < ostart[e + 1]; ++k) occ_rows.push_back(occ[olist[k]].row);
    if (int rc = prepsubexpr_define_column(env, w, y, q, len, ecol, coef.data(), static_cast<int>(occ_rows.size()),
                                           occ_rows.data(), false);
        rc != 0)
      return rc;
    charge(14.0 * len);
    if (limit_reached()) break;
    if (work - last_poll > kPollWork) {
      last_poll = work;
      if (int rc = preputil_progress_log(env, w); rc != 0) return rc;
      if (int rc = preputil_check_limits(env, w); rc != 0) return rc;
    }
  }
  charge(6.0 * nexpr);
  if (pending > 0) lpprep_purge_deleted_entries(w);

  // Rows left short: singletons become bounds, two-entry equations are aggregated.
  return prepsubexpr_reduce_short_rows(env, w, static_cast<int>(singles.size()), singles.data(),
                                       static_cast<int>(doubles.size()), doubles.data());
} catch (const std::bad_alloc&) {
  return kOutOfMemory;
}

}  // namespace

int prepsubexpr_term_category(char vtype, double a) {
  if (!(std::fabs(a) > kTinyTerm)) return -1;
  const int neg = a > 0 ? 0 : 1;
  if (vtype == 'I') return 2 + neg;
  if (vtype == 'C') return 4 + neg;
  return neg;
}

std::uint32_t prepsubexpr_vector_hash(int len, const int* idx, const double* val) {
  std::uint32_t h = 0;
  for (int k = 0; k < len; ++k) {
    const std::uint32_t mixed = h * 961U + static_cast<std::uint32_t>(idx[k]) * 31U;
    h = saturate_u32(static_cast<double>(mixed) + std::floor(1e6 * val[k] + 0.5));
  }
  return h;
}

int prepsubexpr_vector_equal(int len1, const int* idx1, const double* val1, int len2, const int* idx2,
                             const double* val2) {
  if (len1 != len2) return 1;
  for (int k = 0; k < len1; ++k)
    if (idx1[k] != idx2[k] || !(std::fabs(val1[k] - val2[k]) <= kValueTol)) return 1;
  return 0;
}

int prepsubexpr_extract_common_terms(SolverEnv* env, PresolveWork* w, WorkMeter* meter) {
  Extraction x(env, w, meter);
  const int rc = x.run();
  if (w->work_counter) w->work_counter->work += x.work;
  return rc;
}
