// Equal-magnitude group extraction. Steps: peel the rows and columns too short to matter
// off the matrix (columns of at most 3, rows of at most 32 entries) until nothing more
// goes; in every core row cut the eligible entries, by magnitude, into runs of one
// magnitude and store each run of three or more as a sign pattern with an occurrence;
// keep the patterns whose saving pays, search further rows for each by its sparsest
// column, and substitute the best: the first pattern column's entries of the occurrence
// rows move to a new column y, the other pattern columns leave those rows, and a row
// sum sign_j x_j - y = 0 defines y. Rows left short go to the singleton-row and
// equation-aggregation reductions.
//
// No record is pushed: y and its row are additions of the working model that postsolve
// drops. An occurrence row is checked again right before its substitution, so a row an
// earlier group already changed is left out instead of losing entries; magnitudes that
// joined a run without being equal leave their difference in the row.
#include "presolve/prepsubexpr2.h"
#include "presolve/prepsubexpr_common.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "model/utility.h"
#include "presolve/lpprep.h"
#include "presolve/prepmark.h"
#include "presolve/preputil.h"
#include "presolve/preputil_ops.h"
#include "runtime/idxhash.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/sort.h"
#include "runtime/timer.h"

namespace {

constexpr int kOutOfMemory = 10001;
constexpr std::int64_t kMaxItems = 2000000000;
// Peeling: columns with at most this many core entries, rows with at most this many.
constexpr int kPeelCol = 3;
constexpr int kPeelRow = 32;
// Bounds at or beyond this are infinite; such columns join no group.
constexpr double kInf = 1e30;
// Runs below this magnitude end a row's scan; extension multipliers below it are void.
constexpr double kTinyMagnitude = 1e-7;
// Magnitudes of one run lie within this share of the run's first.
constexpr double kRunTol = 1e-12;
// Extension: a row matches when each multiplier lies within this of the first.
constexpr double kMatchTol = 1e-13;
// Candidates need three occurrences and a saving above this.
constexpr int kMinOccurrences = 3;
constexpr long kMinSaving = 47;
// At most this share of the rows become candidates.
constexpr double kCandidateShare = 0.2;
// Extension goes on while a candidate's saving is at least this share of the best.
constexpr double kExtendShare = 0.9 * 0.125;
// Substitution goes on while a candidate's saving is at least this share of the best.
constexpr double kSubstShare = 0.125;
// Candidates kept for the substitution: this many, or this share of the longer rows.
constexpr int kKeepMin = 512;
constexpr double kKeepShare = 0.1;
// Rows searched in the extension hold between l and max(10 l, 8192) entries.
constexpr int kExtendLenFactor = 10;
constexpr int kExtendLenMin = 8192;
// Polls every this many candidates.
constexpr int kPollEvery = 100;
// Deleted entries are purged when the savings exceed both of these.
constexpr long kPurgeSavings = 1024;
constexpr double kPurgeShare = 0.1;

struct OccRecord {
  double scale;
  int next;  // -1 ends
  int row;
};

// Patterns one after another; the probe borrowed from the scratch being added.
struct PatternStore {
  EnvVector<std::int64_t> start;
  EnvVector<int> cols;
  EnvVector<signed char> signs;
  EnvVector<int> count, head;
  EnvVector<OccRecord> occ;
  const int* probe_cols = nullptr;
  const signed char* probe_signs = nullptr;
  int probe_len = 0;
  explicit PatternStore(SolverEnv* env)
      : start(EnvAllocator<std::int64_t>(env)),
        cols(EnvAllocator<int>(env)),
        signs(EnvAllocator<signed char>(env)),
        count(EnvAllocator<int>(env)),
        head(EnvAllocator<int>(env)),
        occ(EnvAllocator<OccRecord>(env)) {
    start.reserve(4097);
    cols.reserve(65536);
    signs.reserve(65536);
    occ.reserve(65536);
    start.push_back(0);
  }
  int patterns() const { return static_cast<int>(start.size()) - 1; }
  void pattern(int id, int* len, const int** c, const signed char** s) const {
    if (id < 0) {
      *len = probe_len, *c = probe_cols, *s = probe_signs;
      return;
    }
    *len = static_cast<int>(start[id + 1] - start[id]);
    *c = cols.data() + start[id];
    *s = signs.data() + start[id];
  }
  int length(int id) const { return static_cast<int>(start[id + 1] - start[id]); }
};

int pattern_hash(void* usr, int id) {
  int len;
  const int* c;
  const signed char* s;
  static_cast<PatternStore*>(usr)->pattern(id, &len, &c, &s);
  return static_cast<int>(prepsubexpr2_pattern_hash(len, c, s));
}
int pattern_equal(void* usr, int a, int b) {
  const auto* st = static_cast<PatternStore*>(usr);
  int la, lb;
  const int *ca, *cb;
  const signed char *sa, *sb;
  st->pattern(a, &la, &ca, &sa);
  st->pattern(b, &lb, &cb, &sb);
  if (la != lb) return 1;
  for (int k = 0; k < la; ++k)
    if (ca[k] != cb[k] || sa[k] != sb[k]) return 1;
  return 0;
}

// (magnitude, row) pairs already occurrences of a candidate.
struct ScaleRows {
  EnvVector<double> mag;
  EnvVector<int> row;
  double probe_mag = 0;
  int probe_row = 0;
  explicit ScaleRows(SolverEnv* env) : mag(EnvAllocator<double>(env)), row(EnvAllocator<int>(env)) {}
  void get(int id, double* m, int* r) const {
    if (id < 0) *m = probe_mag, *r = probe_row;
    else *m = mag[id], *r = row[id];
  }
};

int scale_row_hash(void* usr, int id) {
  double m;
  int r;
  static_cast<ScaleRows*>(usr)->get(id, &m, &r);
  int e = 0;
  const double f = std::frexp(m, &e);
  const double scaled = e > 0 ? f * 1073741824.0 : m * 1073741824.0;
  const std::uint32_t k = scaled >= 4294967295.0 ? 4294967295U : scaled > 0 ? static_cast<std::uint32_t>(scaled) : 0U;
  return static_cast<int>(k - static_cast<std::uint32_t>(r) - 1U);
}
int scale_row_equal(void* usr, int a, int b) {
  const auto* s = static_cast<ScaleRows*>(usr);
  double ma, mb;
  int ra, rb;
  s->get(a, &ma, &ra);
  s->get(b, &mb, &rb);
  return ra == rb && std::fabs(ma - mb) < kMatchTol ? 0 : 1;
}

struct Candidate {
  int pattern;
  long saving;
};

struct GroupPass {
  SolverEnv* env;
  PresolveWork* w;
  WorkMeter* meter;
  double work = 0;  // private, added to the counter at each poll
  PatternStore store;
  IdxHashOwner tab;
  EnvVector<int> scratch_col;
  EnvVector<double> scratch_val;
  EnvVector<signed char> scratch_sign;
  GroupPass(SolverEnv* e, PresolveWork* ww, WorkMeter* m)
      : env(e),
        w(ww),
        meter(m),
        store(e),
        tab(e),
        scratch_col(EnvAllocator<int>(e)),
        scratch_val(EnvAllocator<double>(e)),
        scratch_sign(EnvAllocator<signed char>(e)) {}

  const double* base() const { return w->work_counter ? &w->work_counter->work : nullptr; }
  // Adds the private work to the counter; true when the meter's limit is reached.
  bool poll() {
    if (w->work_counter) w->work_counter->work += work;
    work = 0;
    return meter && meter_limit_reached(meter, base());
  }

  // The scratch segment [0, len) of one run in row r with magnitude m.
  int add_occurrence(int row, int len, double m) {
    int* c = scratch_col.data();
    double* v = scratch_val.data();
    sort_int_asc_dbl(len, c, v);
    if (v[0] < 0) {
      for (int k = 0; k < len; ++k) v[k] = -v[k];
      m = -m;
    }
    for (int k = 0; k < len; ++k) scratch_sign[k] = v[k] > 0 ? 1 : -1;
    store.probe_cols = c;
    store.probe_signs = scratch_sign.data();
    store.probe_len = len;
    work += 2.0 * len;
    int id = idxhash_find(tab.table, -1);
    if (id == kIdxHashMiss) {
      if (store.patterns() >= kMaxItems - 1 || static_cast<std::int64_t>(store.cols.size()) + len > kMaxItems)
        return kOutOfMemory;
      id = store.patterns();
      store.cols.insert(store.cols.end(), c, c + len);
      store.signs.insert(store.signs.end(), scratch_sign.begin(), scratch_sign.begin() + len);
      store.start.push_back(static_cast<std::int64_t>(store.cols.size()));
      store.count.push_back(0);
      store.head.push_back(-1);
      if (idxhash_insert(env, tab.table, id) != 0) return kOutOfMemory;
    }
    if (static_cast<std::int64_t>(store.occ.size()) >= kMaxItems) return kOutOfMemory;
    store.occ.push_back({m, store.head[id], row});
    store.head[id] = static_cast<int>(store.occ.size()) - 1;
    ++store.count[id];
    return 0;
  }

  int run();
};

long saving_of(int len, long count) { return static_cast<long>(len - 1) * count - len - 1; }

int GroupPass::run() try {
  const int ncols = w->num_cols, nrows = w->num_rows;
  if (w->nnz > kMaxItems || w->nnz == 0) return 0;
  if (idxhash_create(env, &tab.table, std::max(1, std::min(nrows, 1024)),
                     static_cast<unsigned>(utility_next_prime(static_cast<int>(std::max<std::int64_t>(w->nnz / 3, 1)))),
                     &store, pattern_hash, pattern_equal) != 0)
    return kOutOfMemory;
  scratch_col.resize(static_cast<std::size_t>(std::max(ncols, 1)));
  scratch_val.resize(static_cast<std::size_t>(std::max(ncols, 1)));
  scratch_sign.resize(static_cast<std::size_t>(std::max(ncols, 1)));

  // Core peeling. An entry is taken once either of its lines is peeled.
  EnvVector<int> core_col(static_cast<std::size_t>(ncols), 0, EnvAllocator<int>(env));
  EnvVector<int> core_row(static_cast<std::size_t>(nrows), 0, EnvAllocator<int>(env));
  EnvVector<unsigned char> col_peeled(static_cast<std::size_t>(ncols), 1, EnvAllocator<unsigned char>(env));
  EnvVector<unsigned char> row_peeled(static_cast<std::size_t>(nrows), 1, EnvAllocator<unsigned char>(env));
  for (int j = 0; j < ncols; ++j)
    if (w->col_len[j] >= 0) core_col[j] = w->col_len[j], col_peeled[j] = 0;
  for (int i = 0; i < nrows; ++i)
    if (w->row_len[i] >= 0) core_row[i] = w->row_len[i], row_peeled[i] = 0;
  // The index sort reads its key by the index itself: the core counts are the keys.
  EnvVector<int> order{EnvAllocator<int>(env)}, core_rows{EnvAllocator<int>(env)};
  const double walk = w->work_weight + 2.0;
  for (bool changed = true; changed;) {
    changed = false;
    order.clear();
    for (int j = 0; j < ncols; ++j)
      if (!col_peeled[j]) order.push_back(j);
    sort_index_by_int_asc(static_cast<int>(order.size()), core_col.data(), order.data());
    for (int j : order) {
      if (core_col[j] > kPeelCol) break;
      col_peeled[j] = 1, changed = true;
      for (const MatrixNode* n = w->col_head[j]; n; n = n->next_in_col) {
        work += walk;
        if (n->col >= 0 && !row_peeled[n->row]) --core_row[n->row];
      }
    }
    order.clear();
    for (int i = 0; i < nrows; ++i)
      if (!row_peeled[i]) order.push_back(i);
    sort_index_by_int_asc(static_cast<int>(order.size()), core_row.data(), order.data());
    core_rows.clear();
    for (int i : order) {
      if (core_row[i] > kPeelRow) {
        core_rows.push_back(i);
        continue;
      }
      row_peeled[i] = 1, changed = true;
      for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
        work += walk;
        if (n->col >= 0 && !col_peeled[n->col]) --core_col[n->col];
      }
    }
    if (poll()) return 0;
    if (int rc = preputil_check_limits(env, w); rc != 0) return rc;
  }

  // Group search in the core rows.
  EnvVector<double> mags{EnvAllocator<double>(env)};
  EnvVector<int> mcols{EnvAllocator<int>(env)};
  for (int i : core_rows) {
    if (static_cast<std::int64_t>(store.occ.size()) >= kMaxItems) break;
    mags.clear(), mcols.clear();
    for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
      work += 2.0 * w->work_weight;
      const int j = n->col;
      if (j < 0 || core_col[j] <= kPeelCol || !(w->lb[j] > -kInf) || !(w->ub[j] < kInf)) continue;
      mags.push_back(n->value);
      mcols.push_back(j);
      work += 2.0;
    }
    const int len = static_cast<int>(mags.size());
    sort_dbl_by_abs_int(len, mags.data(), mcols.data());
    work += len;
    for (int a = 0; a < len;) {
      const double first = std::fabs(mags[a]);
      if (first < kTinyMagnitude) break;
      int b = a + 1;
      while (b < len && prepsubexpr2_same_magnitude(first, std::fabs(mags[b]))) ++b;
      if (b - a >= 3) {
        std::copy(mcols.begin() + a, mcols.begin() + b, scratch_col.begin());
        std::copy(mags.begin() + a, mags.begin() + b, scratch_val.begin());
        if (int rc = add_occurrence(i, b - a, first); rc != 0) return rc;
      }
      a = b;
    }
  }
  if (poll() || store.occ.empty()) return 0;

  // Candidates.
  EnvVector<double> cand_key{EnvAllocator<double>(env)};
  EnvVector<int> cand_id{EnvAllocator<int>(env)};
  for (int p = 0; p < store.patterns(); ++p) {
    const long s = saving_of(store.length(p), store.count[p]);
    if (store.count[p] >= kMinOccurrences && s > kMinSaving) cand_key.push_back(static_cast<double>(s)), cand_id.push_back(p);
  }
  work += 3.0 * store.patterns();
  if (poll() || cand_id.empty()) return 0;
  sort_dbl_desc_int(static_cast<int>(cand_id.size()), cand_key.data(), cand_id.data());
  const std::size_t keep = static_cast<std::size_t>(std::max(1.0, kCandidateShare * nrows));
  if (cand_id.size() > keep) cand_id.resize(keep), cand_key.resize(keep);
  EnvVector<Candidate> cands{EnvAllocator<Candidate>(env)};
  for (std::size_t k = 0; k < cand_id.size(); ++k) cands.push_back({cand_id[k], static_cast<long>(cand_key[k])});
  long best = cands[0].saving;

  // The scale-row table of every candidate's occurrences.
  ScaleRows sr(env);
  IdxHashOwner srtab{env};
  if (idxhash_create(env, &srtab.table, 1024, static_cast<unsigned>(utility_next_prime(static_cast<int>(std::max<std::int64_t>(w->nnz / 3, 1)))),
                     &sr, scale_row_hash, scale_row_equal) != 0)
    return kOutOfMemory;
  auto add_scale_row = [&](double m, int r) -> int {
    sr.mag.push_back(m);
    sr.row.push_back(r);
    return idxhash_insert(env, srtab.table, static_cast<int>(sr.mag.size()) - 1);
  };
  for (const Candidate& c : cands)
    for (int o = store.head[c.pattern]; o >= 0; o = store.occ[o].next) {
      if (int rc = add_scale_row(std::fabs(store.occ[o].scale), store.occ[o].row); rc != 0) return kOutOfMemory;
      work += 11.0;
    }
  work += 2.0 * cands.size();

  // Extension: further rows holding a candidate's group, found from its sparsest column.
  EnvVector<double> row_val(static_cast<std::size_t>(nrows), 0.0, EnvAllocator<double>(env));
  EnvVector<signed char> col_sign(static_cast<std::size_t>(ncols), 0, EnvAllocator<signed char>(env));
  for (std::size_t t = 0; t < cands.size(); ++t) {
    Candidate& c = cands[t];
    if (static_cast<double>(c.saving) < kExtendShare * static_cast<double>(best)) break;
    if (static_cast<std::int64_t>(sr.mag.size()) >= kMaxItems - 1) break;
    const int l = store.length(c.pattern);
    const int* pc = store.cols.data() + store.start[c.pattern];
    const signed char* ps = store.signs.data() + store.start[c.pattern];
    for (int o = store.head[c.pattern]; o >= 0; o = store.occ[o].next) row_val[store.occ[o].row] = store.occ[o].scale;
    int piv = pc[0];
    for (int k = 0; k < l; ++k) {
      col_sign[pc[k]] = ps[k];
      if (w->col_len[pc[k]] < w->col_len[piv]) piv = pc[k];
    }
    work += 12.0 * l;
    const int maxlen = std::max(kExtendLenFactor * l, kExtendLenMin);
    EnvVector<int> found_rows{EnvAllocator<int>(env)};
    for (const MatrixNode* n = w->col_head[piv]; n; n = n->next_in_col) {
      if (n->col < 0) continue;
      const int r = n->row;
      if (row_val[r] != 0 || w->row_len[r] < l || w->row_len[r] > maxlen) continue;
      const double d = n->value / col_sign[piv];
      if (std::fabs(d) < kTinyMagnitude) continue;
      sr.probe_mag = std::fabs(d), sr.probe_row = r;
      if (idxhash_contains(srtab.table, -1)) continue;
      int seen = 0;
      double scale = 0;
      bool ok = true;
      for (const MatrixNode* e = w->row_head[r]; e && ok; e = e->next_in_row) {
        if (e->col < 0 || col_sign[e->col] == 0) continue;
        ok = std::fabs(d - e->value / col_sign[e->col]) <= kMatchTol;
        if (e->col == pc[0]) scale = e->value;
        ++seen;
      }
      if (!ok || seen != l) continue;
      if (add_scale_row(std::fabs(d), r) != 0) return kOutOfMemory;
      if (static_cast<std::int64_t>(store.occ.size()) >= kMaxItems) return kOutOfMemory;
      store.occ.push_back({scale, store.head[c.pattern], r});
      store.head[c.pattern] = static_cast<int>(store.occ.size()) - 1;
      ++store.count[c.pattern];
      c.saving += l - 1;
      found_rows.push_back(r);
    }
    for (int o = store.head[c.pattern]; o >= 0; o = store.occ[o].next) row_val[store.occ[o].row] = 0;
    for (int k = 0; k < l; ++k) col_sign[pc[k]] = 0;
    if ((t + 1) % kPollEvery == 0) {
      if (poll()) return 0;
      if (int rc = preputil_check_limits(env, w); rc != 0) return rc;
    }
  }

  // Substitution of the best.
  cand_key.resize(cands.size()), cand_id.resize(cands.size());
  for (std::size_t k = 0; k < cands.size(); ++k)
    cand_key[k] = static_cast<double>(cands[k].saving), cand_id[k] = static_cast<int>(k);
  sort_dbl_desc_int(static_cast<int>(cands.size()), cand_key.data(), cand_id.data());
  best = static_cast<long>(cand_key[0]);
  int longer = 0;
  for (int i = 0; i < nrows; ++i) longer += w->row_len[i] > 2;
  const int n = static_cast<int>(std::min<std::size_t>(
      cands.size(), static_cast<std::size_t>(std::max<double>(kKeepMin, kKeepShare * longer))));
  EnvVector<int> singles{EnvAllocator<int>(env)}, doubles{EnvAllocator<int>(env)}, occ_rows{EnvAllocator<int>(env)};
  EnvVector<double> mag{EnvAllocator<double>(env)}, coef{EnvAllocator<double>(env)};
  EnvVector<std::pair<int, double>> rest{EnvAllocator<std::pair<int, double>>(env)};
  long saved = 0;
  for (int t = 0; t < n; ++t) {
    const Candidate& c = cands[cand_id[t]];
    if (static_cast<double>(c.saving) < kSubstShare * static_cast<double>(best)) break;
    const int l = store.length(c.pattern);
    const int* pc = store.cols.data() + store.start[c.pattern];
    const signed char* ps = store.signs.data() + store.start[c.pattern];
    for (int k = 0; k < l; ++k) col_sign[pc[k]] = ps[k];
    // Rows an earlier group changed no longer hold this one whole: they are left out.
    // Each row takes the magnitude most of its group's entries carry exactly.
    occ_rows.clear();
    for (int o = store.head[c.pattern]; o >= 0; o = store.occ[o].next) {
      const int r = store.occ[o].row;
      const double s = store.occ[o].scale;
      if (row_val[r] != 0) continue;
      int seen = 0;
      bool ok = true;
      mag.clear();
      for (const MatrixNode* e = w->row_head[r]; e && ok; e = e->next_in_row) {
        if (e->col < 0 || e->col >= ncols || col_sign[e->col] == 0) continue;
        ok = prepsubexpr2_same_magnitude(std::fabs(s), std::fabs(e->value)) && (e->value > 0) == (s * col_sign[e->col] > 0);
        mag.push_back(std::fabs(e->value));
        ++seen;
      }
      if (!ok || seen != l) continue;
      row_val[r] = std::copysign(prepsubexpr2_common_magnitude(l, mag.data()), s);
      occ_rows.push_back(r);
      work += 8.0 + 2.0 * l;
    }
    if (occ_rows.empty()) {
      for (int k = 0; k < l; ++k) col_sign[pc[k]] = 0;
      continue;
    }
    int y = -1, q = -1;
    if (int rc = prepsubexpr_append_column(env, w, &y, &q); rc != 0) return rc;
    // The first pattern column's entries move to y. An entry that differs from the row's
    // magnitude keeps the difference on its own column, so no row moves.
    rest.clear();
    const int first = pc[0];
    for (MatrixNode** link = &w->col_head[first]; MatrixNode* e = *link;) {
      work += 3.0 * w->work_weight;
      // Defining rows of earlier groups lie past row_val.
      if (e->col >= 0 && e->row < nrows && row_val[e->row] != 0) {
        const double s = row_val[e->row];
        if (e->value != s * ps[0]) rest.push_back({e->row, e->value - s * ps[0]});
        *link = e->next_in_col;
        e->col = y;
        e->value = s;
        e->next_in_col = w->col_head[y];
        w->col_head[y] = e;
        --w->col_len[first];
        ++w->col_len[y];
        continue;
      }
      link = &e->next_in_col;
    }
    for (const auto& [r, v] : rest)
      if (int rc = preputil_add_nonzero(env, w, r, first, nullptr, v); rc != 0) return rc;
    bool moved = !rest.empty();
    for (int k = 1; k < l; ++k)
      for (MatrixNode* e = w->col_head[pc[k]]; e; e = e->next_in_col) {
        work += 3.0 * w->work_weight;
        if (e->col < 0 || e->row >= nrows || row_val[e->row] == 0) continue;
        const int r = e->row;
        const double v = e->value - row_val[r] * ps[k];
        if (v != 0) {
          e->value = v;
          moved = true;
          continue;
        }
        preputil_delete_entry(w, e);
        if (w->row_len[r] == 1) singles.push_back(r);
        else if (w->row_len[r] == 2 && w->sense[r] == '=') doubles.push_back(r);
      }
    for (int r : occ_rows) row_val[r] = 0, prepmark_mark_row(w->marks, r);
    // The defining row sum sign_j x_j - y = 0 and the bounds of y.
    coef.clear();
    for (int k = 0; k < l; ++k) col_sign[pc[k]] = 0, coef.push_back(ps[k]);
    if (int rc = prepsubexpr_define_column(env, w, y, q, l, pc, coef.data(), static_cast<int>(occ_rows.size()),
                                           occ_rows.data(), moved);
        rc != 0)
      return rc;
    work += 6.0 * l + 2.0 * occ_rows.size();
    saved += static_cast<long>(l - 1) * static_cast<long>(occ_rows.size()) - l - 1;
    if ((t + 1) % kPollEvery == 0) {
      if (poll()) return 0;
      if (int rc = preputil_check_limits(env, w); rc != 0) return rc;
    }
  }
  poll();
  std::int64_t row_entries = 0;
  for (int i = 0; i < w->num_rows; ++i) row_entries += std::max(w->row_len[i], 0);
  if (saved > kPurgeSavings && static_cast<double>(saved) > kPurgeShare * static_cast<double>(row_entries))
    lpprep_purge_deleted_entries(w);

  // Rows left short.
  return prepsubexpr_reduce_short_rows(env, w, static_cast<int>(singles.size()), singles.data(),
                                       static_cast<int>(doubles.size()), doubles.data());
} catch (const std::bad_alloc&) {
  return kOutOfMemory;
}

}  // namespace

std::uint32_t prepsubexpr2_pattern_hash(int len, const int* cols, const signed char* signs) {
  std::uint32_t h = 0;
  for (int k = 0; k < len; ++k)
    h = h * 7U + (signs[k] > 0 ? 1048576U : 1024U) - static_cast<std::uint32_t>(cols[k]) - 1U;
  return h;
}

bool prepsubexpr2_same_magnitude(double first, double m) { return std::fabs(first - m) <= kRunTol * first; }

double prepsubexpr2_common_magnitude(int len, double* mags) {
  std::sort(mags, mags + len);
  double best = mags[0];
  int best_count = 0;
  for (int a = 0; a < len;) {
    int b = a + 1;
    while (b < len && mags[b] == mags[a]) ++b;
    if (b - a > best_count) best = mags[a], best_count = b - a;
    a = b;
  }
  return best;
}

int prepsubexpr2_extract_equal_magnitude_groups(SolverEnv* env, PresolveWork* w, WorkMeter* meter) try {
  GroupPass g(env, w, meter);
  const int rc = g.run();
  if (w->work_counter) w->work_counter->work += g.work;
  return rc;
} catch (const std::bad_alloc&) {
  return kOutOfMemory;
}
