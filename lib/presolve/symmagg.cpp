// The colour refinement of the symmetric aggregation: its operations and a short
// refinement loop over them.
//
// The loop, in order: first classes of equal keys (columns: objective and bounds; rows:
// right-hand side and sense), the row-wise copy and the integer codes, one random hash
// per class number, line signatures, then rounds of class splits (columns, then rows)
// until both work stacks are empty or the round limit is reached, the renumbering and
// the exact check. Signatures change by hash differences when a line moves, and only
// classes whose partners moved are examined again. Every array is tracked and owned by
// the call until handed to the caller.
#include "presolve/symmagg.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/intstack.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kParPreSymmPasses = param_row("QUOR_PAR_PRESYMMPASSES");
// The generator behind the class hashes starts here on every call: same input, same run.
constexpr std::uint64_t kHashSeed = 20090626;
// Scale of non-integral coefficients without a common divisor: 48 bits of the largest.
constexpr double kCodeScale = 281474976710656.0;  // 2^48
// More distinct magnitudes than this are not searched for a common divisor.
constexpr std::int64_t kMaxDivisorValues = 99999;
// Entries into singleton classes are dropped once they exceed this share of the entries.
constexpr double kDropShare = 0.2;
// A partition failing the exact check still passes as an approximation when each side
// keeps at most this many classes and a twentieth of its lines.
constexpr int kApproxMaxClasses = 100;
constexpr int kApproxLineShare = 20;
// A coarse partition keeps fewer classes than a fifth of the lines on both sides.
constexpr int kCoarseShare = 5;

void add_work(double* work, double w) {
  if (work) *work += w;
}

std::int64_t saturated_round(double v) {
  constexpr double kMax = 9.2e18;
  if (v >= kMax) return std::numeric_limits<std::int64_t>::max();
  if (v <= -kMax) return std::numeric_limits<std::int64_t>::min();
  return std::llround(v);
}

// Equal within the refinement's tolerance, relative for large values (where the order
// of a summation alone moves the last bits).
bool same_value(double a, double b) { return std::fabs(a - b) <= kSymmTol * std::max(1.0, std::fabs(a)); }

// The tracked arrays of one partition, freed on every path unless handed out.
struct PartitionOwner {
  SolverEnv* env = nullptr;
  SymmPartition p{nullptr, nullptr, nullptr, 0};
  ~PartitionOwner() {
    malloc_free(env, p.cls);
    malloc_free(env, p.order);
    malloc_free(env, p.cstart);
  }
  bool alloc(SolverEnv* e, int n) {
    env = e;
    const auto u = static_cast<std::size_t>(n) + 1;
    p.cls = static_cast<int*>(malloc_calloc(e, u, sizeof(int)));
    p.order = static_cast<int*>(malloc_calloc(e, u, sizeof(int)));
    p.cstart = static_cast<int*>(malloc_calloc(e, u + 1, sizeof(int)));
    return p.cls && p.order && p.cstart;
  }
};

struct StackOwner {
  SolverEnv* env = nullptr;
  IntStack* s = nullptr;
  ~StackOwner() { intstack_free(env, &s); }
};

struct WorkingOwner {
  SolverEnv* env = nullptr;
  SymmWorkingAdjacency a{{nullptr, nullptr, nullptr, nullptr}, nullptr, nullptr, nullptr};
  ~WorkingOwner() {
    malloc_free(env, a.start_copy);
    malloc_free(env, a.index_copy);
    malloc_free(env, a.code_copy);
  }
};

// First classes: the given lines sorted by their keys (ties by index), one class per run
// of equal keys; the other lines follow, each alone. Singletons are marked on the stack.
template <class Less, class Equal>
void initial_classes(int n, const bool* eligible, Less less, Equal equal, SymmPartition* p, int* singletons,
                     double* work) {
  int k = 0;
  for (int l = 0; l < n; ++l)
    if (eligible[l]) p->order[k++] = l;
  const int live = k;
  std::sort(p->order, p->order + live, [&](int a, int b) { return less(a, b) || (!less(b, a) && a < b); });
  for (int l = 0; l < n; ++l)
    if (!eligible[l]) p->order[k++] = l;
  p->count = 0;
  *singletons = 0;
  for (int s = 0; s < n;) {
    int e = s + 1;
    if (s < live)
      while (e < live && equal(p->order[s], p->order[e])) ++e;
    p->cstart[p->count] = s;
    for (int q = s; q < e; ++q) p->cls[p->order[q]] = p->count;
    if (e - s == 1) ++*singletons;
    ++p->count;
    s = e;
  }
  p->cstart[p->count] = n;
  add_work(work, 4.0 * n);
}

}  // namespace

int symmagg_integer_coefficients(SolverEnv* env, std::int64_t n, const double* a, const double* b,
                                 std::int64_t* code_a, std::int64_t* code_b, double* work) {
  double big = kSymmTol;
  bool integral = true;
  for (std::int64_t k = 0; k < n; ++k) {
    const double v = std::fabs(a[k]);
    big = std::max(big, v);
    if (v - std::floor(v + kSymmTol) >= kSymmTol) integral = false;
  }
  add_work(work, 2.0 * static_cast<double>(n));
  double scale = 1.0;
  if (!integral) {
    EnvBuffer<double> mags;
    if (!mags.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
    for (std::int64_t k = 0; k < n; ++k) mags[static_cast<std::size_t>(k)] = std::fabs(a[k]);
    std::sort(mags.data(), mags.data() + n, [](double x, double y) { return x > y; });
    std::int64_t kept = 0;
    for (std::int64_t k = 0; k < n; ++k)
      if (kept == 0 || mags[static_cast<std::size_t>(k)] < mags[static_cast<std::size_t>(kept - 1)] - kSymmTol)
        mags[static_cast<std::size_t>(kept++)] = mags[static_cast<std::size_t>(k)];
    add_work(work, 2.0 * static_cast<double>(n));
    scale = kCodeScale / big;
    if (kept <= kMaxDivisorValues)
      if (const double d = misc_common_divisor(static_cast<int>(kept), mags.data()); d != 0) scale = 1.0 / d;
  }
  std::uint64_t bits = 0;
  for (std::int64_t k = 0; k < n; ++k) {
    code_a[k] = saturated_round(scale * a[k]);
    code_b[k] = saturated_round(scale * b[k]);
    bits |= static_cast<std::uint64_t>(code_a[k]);
  }
  add_work(work, 4.0 * static_cast<double>(n));
  if (bits != 0) {
    const int shift = std::countr_zero(bits);
    if (shift > 0) {
      for (std::int64_t k = 0; k < n; ++k) {
        code_a[k] >>= shift;
        code_b[k] >>= shift;
      }
      add_work(work, 2.0 * static_cast<double>(n));
    }
  }
  return 0;
}

std::uint64_t symmagg_line_signature(const SymmAdjacency& adj, const std::uint64_t* hash, const int* partner_cls,
                                     int line, double* work) {
  std::uint64_t sig = 0;
  const std::int64_t b = adj.start[line], e = adj.start[line + 1];
  for (std::int64_t k = b; k < e; ++k)
    sig += static_cast<std::uint64_t>(adj.code[k]) * hash[partner_cls[adj.index[k]]];
  add_work(work, 4.0 * static_cast<double>(e - b));
  return sig;
}

void symmagg_split_classes(int nlines, const SymmAdjacency& adj, const std::uint64_t* sig, SymmPartition* part,
                           IntStack* stack, int* singletons, std::int64_t* singleton_entries, const SymmPartner& partner,
                           const std::uint64_t* hash, int* scratch, double* work) {
  auto degree = [&](int l) { return adj.start[l + 1] - adj.start[l]; };
  for (int c = intstack_pop(stack); c != kIntStackEmpty; c = intstack_pop(stack)) {
    int* order = part->order;
    const int b = part->cstart[c];
    int e = b;
    bool equal = true;
    while (e < nlines && part->cls[order[e]] == c) {
      equal = equal && sig[order[e]] == sig[order[b]];
      ++e;
    }
    add_work(work, 3.0 * (e - b));
    if (equal) continue;
    std::sort(order + b, order + e, [&](int x, int y) { return sig[x] < sig[y] || (sig[x] == sig[y] && x < y); });
    // Runs of equal signature; the first run of largest degree sum keeps the number.
    int nruns = 0, keep = -1;
    std::int64_t best = -1;
    for (int s = b; s < e;) {
      int t = s + 1;
      while (t < e && sig[order[t]] == sig[order[s]]) ++t;
      std::int64_t deg = 0;
      for (int q = s; q < t; ++q) deg += degree(order[q]);
      if (deg > best) best = deg, keep = s;
      scratch[nruns++] = s;
      s = t;
    }
    add_work(work, 4.0 * (e - b));
    for (int r = 0; r < nruns; ++r) {
      const int s = scratch[r], t = r + 1 < nruns ? scratch[r + 1] : e;
      const int id = s == keep ? c : part->count++;
      part->cstart[id] = s;
      if (t - s == 1) {
        ++*singletons;
        *singleton_entries += degree(order[s]);
        intstack_mark(stack, id);
      }
      if (id == c) continue;
      const std::uint64_t delta = hash[id] - hash[c];
      for (int q = s; q < t; ++q) {
        const int l = order[q];
        for (std::int64_t k = adj.start[l]; k < adj.start[l + 1]; ++k) {
          const int p = adj.index[k];
          partner.sig[p] += delta * static_cast<std::uint64_t>(adj.code[k]);
          intstack_push(partner.stack, partner.cls[p]);
        }
        add_work(work, 4.0 * static_cast<double>(degree(l)) + 3.0);
        part->cls[l] = id;
      }
    }
    part->cstart[part->count] = nlines;
  }
}

int symmagg_drop_marked_entries(SolverEnv* env, int nlines, SymmWorkingAdjacency* adj, const int* partner_cls,
                                const IntStack* marks, std::int64_t* marked_entries, double* work) {
  const SymmAdjacency in = adj->in_use;
  const std::int64_t entries = in.start[nlines] - in.start[0];
  if (static_cast<double>(*marked_entries) <= kDropShare * static_cast<double>(entries)) return 0;
  if (!adj->start_copy) {
    const auto un = static_cast<std::size_t>(nlines) + 1, ue = static_cast<std::size_t>(entries) + 1;
    adj->start_copy = static_cast<std::int64_t*>(malloc_calloc(env, un, sizeof(std::int64_t)));
    adj->index_copy = static_cast<int*>(malloc_calloc(env, ue, sizeof(int)));
    adj->code_copy = static_cast<std::int64_t*>(malloc_calloc(env, ue, sizeof(std::int64_t)));
    if (!adj->start_copy || !adj->index_copy || !adj->code_copy) {
      malloc_free(env, adj->start_copy);
      malloc_free(env, adj->index_copy);
      malloc_free(env, adj->code_copy);
      adj->start_copy = nullptr;
      adj->index_copy = nullptr;
      adj->code_copy = nullptr;
      return QRX_ERROR_OUT_OF_MEMORY;
    }
  }
  // Writing never overtakes reading, so the copy may also be the adjacency in use.
  std::int64_t w = 0, from = in.start[0];
  for (int l = 0; l < nlines; ++l) {
    const std::int64_t to = in.start[l + 1];
    adj->start_copy[l] = w;
    for (std::int64_t k = from; k < to; ++k) {
      if (intstack_is_marked(marks, partner_cls[in.index[k]])) continue;
      adj->index_copy[w] = in.index[k];
      adj->code_copy[w] = in.code[k];
      ++w;
    }
    from = to;
  }
  adj->start_copy[nlines] = w;
  add_work(work, 3.0 * static_cast<double>(entries) + nlines);
  adj->in_use = {adj->start_copy, adj->index_copy, adj->code_copy, nullptr};
  *marked_entries = 0;
  return 0;
}

int symmagg_renumber_classes(SolverEnv* env, int nlines, SymmPartition* part, double* work) {
  const auto u = static_cast<std::size_t>(nlines) + 1;
  EnvBuffer<int> map, fill;
  int* cls = static_cast<int*>(malloc_calloc(env, u, sizeof(int)));
  int* order = static_cast<int*>(malloc_calloc(env, u, sizeof(int)));
  if (!cls || !order || !map.alloc_zeroed(env, static_cast<std::size_t>(part->count) + 1) ||
      !fill.alloc_zeroed(env, static_cast<std::size_t>(part->count) + 2)) {
    malloc_free(env, cls);
    malloc_free(env, order);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  for (int c = 0; c < part->count; ++c) map[static_cast<std::size_t>(c)] = -1;
  int next = 0;
  for (int l = 0; l < nlines; ++l) {
    int& m = map[static_cast<std::size_t>(part->cls[l])];
    if (m < 0) m = next++;
    cls[l] = m;
    ++fill[static_cast<std::size_t>(m) + 1];
  }
  for (int c = 0; c < next; ++c) fill[static_cast<std::size_t>(c) + 1] += fill[static_cast<std::size_t>(c)];
  // Lines in index order land in index order inside their class's run.
  for (int l = 0; l < nlines; ++l) order[fill[static_cast<std::size_t>(cls[l])]++] = l;
  add_work(work, 5.0 * nlines);
  malloc_free(env, part->cls);
  malloc_free(env, part->order);
  malloc_free(env, part->cstart);
  part->cls = cls;
  part->order = order;
  part->cstart = nullptr;
  part->count = next;
  return 0;
}

void symmagg_check_classes(int nlines, const SymmAdjacency& adj, const double* const attr[3], const char* chr,
                           const int* partner_cls, int npartner_classes, const SymmPartition& part, double* sums,
                           int* slot, int* used, int* differ, double* work) {
  *differ = 0;
  double* ref = sums;
  double* cur = sums + npartner_classes;
  int nused = 0;
  auto take = [&](int k) {
    if (slot[k] >= 0) return;
    slot[k] = nused;
    used[nused++] = k;
    ref[k] = cur[k] = 0;
  };
  for (int s = 0; s < nlines && !*differ;) {
    const int first = part.order[s];
    const int c = part.cls[first];
    int e = s + 1;
    while (e < nlines && part.cls[part.order[e]] == c) ++e;
    add_work(work, 2.0 * (e - s));
    if (e - s >= 2) {
      nused = 0;
      for (std::int64_t k = adj.start[first]; k < adj.start[first + 1]; ++k) {
        const int pc = partner_cls[adj.index[k]];
        take(pc);
        ref[pc] += adj.value[k];
      }
      add_work(work, 7.0 * static_cast<double>(adj.start[first + 1] - adj.start[first]));
      for (int q = s + 1; q < e && !*differ; ++q) {
        const int l = part.order[q];
        for (int a = 0; a < 3; ++a)
          if (attr[a] && !same_value(attr[a][first], attr[a][l])) *differ = 1;
        if (chr && chr[first] != chr[l]) *differ = 1;
        for (int t = 0; t < nused; ++t) cur[used[t]] = 0;
        for (std::int64_t k = adj.start[l]; k < adj.start[l + 1]; ++k) {
          const int pc = partner_cls[adj.index[k]];
          take(pc);
          cur[pc] += adj.value[k];
        }
        for (int t = 0; t < nused; ++t)
          if (!same_value(ref[used[t]], cur[used[t]])) *differ = 1;
        add_work(work, 5.0 * static_cast<double>(adj.start[l + 1] - adj.start[l]) + 2.0 * nused + 5.0);
      }
      for (int t = 0; t < nused; ++t) slot[used[t]] = -1;
      add_work(work, 2.0 * nused);
    }
    s = e;
  }
}

int symmagg_verify_partition(SolverEnv* env, int nrows, int ncols, int row_base, int col_base,
                             const SymmAdjacency& rows, const SymmAdjacency& cols, const double* const row_attr[3],
                             const char* row_chr, const double* const col_attr[3], const char* col_chr,
                             const SymmPartition& row_part, const SymmPartition& col_part, double* work,
                             int* result) {
  *result = 0;
  const int most = std::max(row_part.count, col_part.count);
  EnvBuffer<double> sums;
  EnvBuffer<int> slot, used;
  if (!sums.alloc_zeroed(env, 2 * static_cast<std::size_t>(most) + 2) ||
      !slot.alloc_zeroed(env, static_cast<std::size_t>(most) + 1) ||
      !used.alloc_zeroed(env, static_cast<std::size_t>(most) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  std::fill(slot.data(), slot.data() + most + 1, -1);
  int differ = 0;
  symmagg_check_classes(ncols, cols, col_attr, col_chr, row_part.cls, row_part.count, col_part, sums.data(),
                        slot.data(), used.data(), &differ, work);
  if (differ) return 0;
  symmagg_check_classes(nrows, rows, row_attr, row_chr, col_part.cls, col_part.count, row_part, sums.data(),
                        slot.data(), used.data(), &differ, work);
  if (!differ) {
    *result = 1;
    return 0;
  }
  const int dc = col_part.count - col_base, dr = row_part.count - row_base;
  if (param_int<kParPreSymmPasses>(env) > 0 ||
      (dc * kApproxLineShare <= ncols - col_base && dr * kApproxLineShare <= nrows - row_base &&
       dc <= kApproxMaxClasses && dr <= kApproxMaxClasses))
    *result = -1;
  return 0;
}

int symmagg_refine_partition(SolverEnv* env, int ncols, int nrows, const std::int64_t* col_start, const int* col_len,
                             const int* row_index, const double* value, const double* obj, double ratio,
                             double work_limit, const double* lb, const double* ub, const double* rhs,
                             const char* sense, const int* col_status, const int* row_status, const char* col_type,
                             const unsigned* col_flags, int max_rounds, int /*check_round*/, int* out_ncol_classes,
                             int** out_col_class, int** out_col_order, int* out_nrow_classes, int** out_row_class,
                             int** out_row_order, int* status, WorkTimer* timer) {
  // The stand-in loop checks the whole partition only at the end, so an early check
  // round has nothing to shorten.
  if (out_ncol_classes) *out_ncol_classes = 0;
  if (out_nrow_classes) *out_nrow_classes = 0;
  for (int** o : {out_col_class, out_col_order, out_row_class, out_row_order})
    if (o) *o = nullptr;
  *status = kSymmNone;
  if (ncols <= 0 || nrows <= 0) return 0;
  double* work = timer ? &timer->work : nullptr;
  const double work0 = timer ? timer->work : 0.0;
  const auto un = static_cast<std::size_t>(ncols) + 1, um = static_cast<std::size_t>(nrows) + 1;

  // Eligible lines.
  EnvBuffer<bool> col_ok, row_ok;
  if (!col_ok.alloc_zeroed(env, un) || !row_ok.alloc_zeroed(env, um)) return QRX_ERROR_OUT_OF_MEMORY;
  int live_rows = 0, eligible_cols = 0;
  for (int i = 0; i < nrows; ++i) live_rows += (row_ok[static_cast<std::size_t>(i)] = !row_status || row_status[i] >= 0);
  for (int j = 0; j < ncols; ++j)
    eligible_cols += (col_ok[static_cast<std::size_t>(j)] = (!col_status || col_status[j] >= 0) &&
                                                          (!col_type || col_type[j] == 'C') &&
                                                          (!col_flags || col_flags[j] == 0));
  if (live_rows == 0 || eligible_cols < 2) return 0;

  // The column-wise matrix without gaps, and its row-wise copy.
  EnvBuffer<std::int64_t> cbeg, rbeg, ccode, rcode;
  EnvBuffer<int> cind, rind, rfill;
  EnvBuffer<double> cval, rval;
  if (!cbeg.alloc_zeroed(env, un)) return QRX_ERROR_OUT_OF_MEMORY;
  for (int j = 0; j < ncols; ++j) {
    const std::int64_t len = col_len ? col_len[j] : col_start[j + 1] - col_start[j];
    cbeg[static_cast<std::size_t>(j) + 1] = cbeg[static_cast<std::size_t>(j)] + len;
  }
  const std::int64_t nnz = cbeg[static_cast<std::size_t>(ncols)];
  if (nnz == 0) return 0;
  const auto ue = static_cast<std::size_t>(nnz) + 1;
  if (!cind.alloc_zeroed(env, ue) || !cval.alloc_zeroed(env, ue) || !rind.alloc_zeroed(env, ue) ||
      !rval.alloc_zeroed(env, ue) || !rbeg.alloc_zeroed(env, um) || !rfill.alloc_zeroed(env, um) ||
      !ccode.alloc_zeroed(env, ue) || !rcode.alloc_zeroed(env, ue))
    return QRX_ERROR_OUT_OF_MEMORY;
  for (int j = 0; j < ncols; ++j) {
    const std::int64_t len = cbeg[static_cast<std::size_t>(j) + 1] - cbeg[static_cast<std::size_t>(j)];
    for (std::int64_t k = 0; k < len; ++k) {
      const auto dst = static_cast<std::size_t>(cbeg[static_cast<std::size_t>(j)] + k);
      cind[dst] = row_index[col_start[j] + k];
      cval[dst] = value[col_start[j] + k];
      ++rbeg[static_cast<std::size_t>(cind[dst]) + 1];
    }
  }
  for (int i = 0; i < nrows; ++i) rbeg[static_cast<std::size_t>(i) + 1] += rbeg[static_cast<std::size_t>(i)];
  for (int i = 0; i < nrows; ++i) rfill[static_cast<std::size_t>(i)] = static_cast<int>(rbeg[static_cast<std::size_t>(i)]);
  for (int j = 0; j < ncols; ++j)
    for (std::int64_t k = cbeg[static_cast<std::size_t>(j)]; k < cbeg[static_cast<std::size_t>(j) + 1]; ++k) {
      const auto dst = static_cast<std::size_t>(rfill[static_cast<std::size_t>(cind[static_cast<std::size_t>(k)])]++);
      rind[dst] = j;
      rval[dst] = cval[static_cast<std::size_t>(k)];
    }
  add_work(work, 4.0 * static_cast<double>(nnz) + ncols + nrows);
  if (int rc = misc_check_limits(env, timer); rc != 0) return rc;
  if (int rc = symmagg_integer_coefficients(env, nnz, cval.data(), rval.data(), ccode.data(), rcode.data(), work);
      rc != 0)
    return rc;

  // First classes.
  PartitionOwner cols, rows;
  if (!cols.alloc(env, ncols) || !rows.alloc(env, nrows)) return QRX_ERROR_OUT_OF_MEMORY;
  int col_single = 0, row_single = 0;
  initial_classes(
      ncols, col_ok.data(),
      [&](int a, int b) {
        if (obj[a] != obj[b]) return obj[a] < obj[b];
        if (lb[a] != lb[b]) return lb[a] < lb[b];
        return ub[a] < ub[b];
      },
      [&](int a, int b) { return obj[a] == obj[b] && lb[a] == lb[b] && ub[a] == ub[b]; }, &cols.p, &col_single, work);
  initial_classes(
      nrows, row_ok.data(),
      [&](int a, int b) { return sense[a] != sense[b] ? sense[a] < sense[b] : rhs[a] < rhs[b]; },
      [&](int a, int b) { return sense[a] == sense[b] && rhs[a] == rhs[b]; }, &rows.p, &row_single, work);
  const int col_base = ncols - eligible_cols, row_base = nrows - live_rows;
  // A column partition no coarser than this is not worth refining.
  auto columns_pay = [&]() { return (cols.p.count - col_base) * ratio < eligible_cols; };
  if (!columns_pay()) return 0;

  // Class hashes, signatures and the work stacks.
  const int ids = std::max(ncols, nrows) + 1;
  EnvBuffer<std::uint64_t> hash, csig, rsig;
  EnvBuffer<int> scratch;
  if (!hash.alloc_zeroed(env, static_cast<std::size_t>(ids)) || !csig.alloc_zeroed(env, un) ||
      !rsig.alloc_zeroed(env, um) || !scratch.alloc_zeroed(env, std::max(un, um)))
    return QRX_ERROR_OUT_OF_MEMORY;
  std::uint64_t state = kHashSeed;
  for (int c = 0; c < ids; ++c) {
    const auto hi = static_cast<std::uint64_t>(misc_rand_next(&state));
    hash[static_cast<std::size_t>(c)] = (hi << 32) + static_cast<std::uint64_t>(misc_rand_next(&state));
  }
  add_work(work, ids);
  const SymmAdjacency cadj{cbeg.data(), cind.data(), ccode.data(), cval.data()};
  const SymmAdjacency radj{rbeg.data(), rind.data(), rcode.data(), rval.data()};
  for (int j = 0; j < ncols; ++j) csig[static_cast<std::size_t>(j)] = symmagg_line_signature(cadj, hash.data(), rows.p.cls, j, work);
  for (int i = 0; i < nrows; ++i) rsig[static_cast<std::size_t>(i)] = symmagg_line_signature(radj, hash.data(), cols.p.cls, i, work);
  StackOwner cstack{env}, rstack{env};
  if (int rc = intstack_create(env, 0, ncols + 1, &cstack.s, work); rc != 0) return rc;
  if (int rc = intstack_create(env, 0, nrows + 1, &rstack.s, work); rc != 0) return rc;
  std::int64_t col_single_entries = 0, row_single_entries = 0;
  auto seed_stack = [](const SymmPartition& p, const SymmAdjacency& adj, IntStack* st, std::int64_t* entries) {
    for (int c = 0; c < p.count; ++c) {
      if (p.cstart[c + 1] - p.cstart[c] >= 2) {
        intstack_push(st, c);
        continue;
      }
      intstack_mark(st, c);
      const int l = p.order[p.cstart[c]];
      *entries += adj.start[l + 1] - adj.start[l];
    }
  };
  seed_stack(cols.p, cadj, cstack.s, &col_single_entries);
  seed_stack(rows.p, radj, rstack.s, &row_single_entries);

  // Rounds: columns split by their signatures, then rows by theirs.
  WorkingOwner cwork{env}, rwork{env};
  cwork.a.in_use = cadj;
  rwork.a.in_use = radj;
  for (int round = 0; round < max_rounds; ++round) {
    if (int rc = misc_check_limits(env, timer); rc != 0) return rc;
    if (int rc = symmagg_drop_marked_entries(env, ncols, &cwork.a, rows.p.cls, rstack.s, &row_single_entries, work);
        rc != 0)
      return rc;
    symmagg_split_classes(ncols, cwork.a.in_use, csig.data(), &cols.p, cstack.s, &col_single, &col_single_entries,
                          {rsig.data(), rows.p.cls, rstack.s}, hash.data(), scratch.data(), work);
    if (!columns_pay()) return 0;
    if (int rc = misc_check_limits(env, timer); rc != 0) return rc;
    if (int rc = symmagg_drop_marked_entries(env, nrows, &rwork.a, cols.p.cls, cstack.s, &col_single_entries, work);
        rc != 0)
      return rc;
    symmagg_split_classes(nrows, rwork.a.in_use, rsig.data(), &rows.p, rstack.s, &row_single, &row_single_entries,
                          {csig.data(), cols.p.cls, cstack.s}, hash.data(), scratch.data(), work);
    if (intstack_count(cstack.s) == 0 && intstack_count(rstack.s) == 0) break;
    if (work_limit < 1e100 && timer && timer->work - work0 >= work_limit) break;
  }
  if (cols.p.count == ncols) return 0;
  if (int rc = misc_check_limits(env, timer); rc != 0) return rc;

  if (int rc = symmagg_renumber_classes(env, ncols, &cols.p, work); rc != 0) return rc;
  if (int rc = symmagg_renumber_classes(env, nrows, &rows.p, work); rc != 0) return rc;
  const double* const col_attr[3] = {obj, lb, ub};
  const double* const row_attr[3] = {rhs, nullptr, nullptr};
  int verdict = 0;
  if (int rc = symmagg_verify_partition(env, nrows, ncols, row_base, col_base, radj, cadj, row_attr, sense, col_attr,
                                        nullptr, rows.p, cols.p, work, &verdict);
      rc != 0)
    return rc;
  // Only an exact partition reduces: an approximate one would change the optimum.
  if (verdict != 1) {
    *status = kSymmFailed;
    return 0;
  }
  const bool coarse = cols.p.count < (ncols - col_base) / kCoarseShare && rows.p.count < (nrows - row_base) / kCoarseShare;
  *status = coarse ? kSymmCoarse : kSymmFound;
  if (out_ncol_classes) *out_ncol_classes = cols.p.count;
  if (out_nrow_classes) *out_nrow_classes = rows.p.count;
  auto hand = [](int** out, int*& mine) {
    if (!out) return;
    *out = mine;
    mine = nullptr;
  };
  hand(out_col_class, cols.p.cls);
  hand(out_col_order, cols.p.order);
  hand(out_row_class, rows.p.cls);
  hand(out_row_order, rows.p.order);
  return 0;
}
