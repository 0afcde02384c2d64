// The MIR family's auxiliary LP "cglp" (see mirws.h).
//
// Start rows whose aggregation path ended without a cut get a second chance: over a
// selection of nearly active rows (one per inside pattern, thinned to few columns) an
// LP looks for multipliers of the other rows, with the start row's fixed to 1, that
// cancel every continuous inside column and keep the other inside columns small. The
// combination found is handed to mir_aggregate. The LP is an ordinary model on a
// silent one-thread copy of the environment, built once and freed on every path.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cuts/cut.h"
#include "cuts/mirws.h"
#include "mip/tree.h"
#include "model/lifecycle.h"
#include "model/lpchg.h"
#include "model/model.h"
#include "model/utility.h"
#include "quorix_c.h"
#include "runtime/meter.h"
#include "runtime/misc_limits.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/sort.h"
#include "runtime/timer.h"
#include "barrier/subsolve.h"

namespace {

constexpr int kRowOutputFlag = param_row("OutputFlag");
constexpr int kRowDump = param_row("QUOR_PAR_DUMP");
constexpr int kRowThreads = param_row("Threads");
constexpr int kRowUpdateMode = param_row("UpdateMode");
constexpr int kRowMethod = param_row("Method");

// Statistics entries: auxiliary LPs built and the cuts they led to.
constexpr int kStatLps = 12;
constexpr int kStatCuts = 13;
// Rows whose slack exceeds this at the point are not nearly active.
constexpr double kActiveSlack = 0.1;
// Fewer candidate or selected rows than this: no LP.
constexpr int kMinRows = 10;
// Multiplier bounds and costs of the LP.
constexpr double kMultBound = 1000.0;
constexpr double kMultCost = 0.001;
constexpr double kPairBound = 1e100;
// Multipliers below this leave the combination.
constexpr double kMultTiny = 1e-6;
constexpr double kTiny = 1e-10;
// Work budget: a share of the search's work plus a fixed allowance, below a floor none.
constexpr double kBudgetShare = 0.1;
constexpr double kBudgetBase = 1e8;
constexpr double kBudgetFloor = 1e7;
constexpr std::uint64_t kSeedSelect = 20090626;
constexpr int kOptimal = 2;

bool is_inside(unsigned f) { return (f & 0xa0u) == 0x80u; }

// Fisher-Yates with the given stream.
void shuffle(int* a, int n, std::uint64_t* rng) {
  for (int i = 0; i + 1 < n; ++i) {
    const int k = i + misc_rand_next(rng) % (n - i);
    std::swap(a[i], a[k]);
  }
}

// Frees the LP on every path.
struct LpOwner {
  SolverModel* model = nullptr;
  ~LpOwner() {
    if (model) model_free(&model);
  }
};

template <class T>
bool take(SolverEnv* env, EnvBuffer<T>& b, std::size_t n) {
  return b.alloc_zeroed(env, std::max<std::size_t>(n, 1));
}

}  // namespace

std::uint32_t mir_row_hash(const MirWorkspace& w, int r) {
  const std::int64_t b0 = w.in_start[r];
  const int L = w.in_len[r];
  if (L == 0) return 0u;
  const double s = w.rval[b0] < 0 ? -1.0 : 1.0;
  std::uint32_t h = 0u;
  for (int t = 0; t < L; ++t) {
    const std::uint32_t neg = s * w.rval[b0 + t] < 0 ? static_cast<std::uint32_t>(w.rows) : 0u;
    h = 31u * h + static_cast<std::uint32_t>(w.rind[b0 + t]) + neg;
  }
  return h;
}

int mir_row_equal(const MirWorkspace& w, int r1, int r2) {
  const int L = w.in_len[r1];
  if (L != w.in_len[r2]) return 1;
  if (L == 0) return 0;
  const std::int64_t a = w.in_start[r1], b = w.in_start[r2];
  const double e = w.rval[a] * w.rval[b] < 0 ? -1.0 : 1.0;
  for (int t = 0; t < L; ++t) {
    if (w.rind[a + t] != w.rind[b + t]) return 1;
    if (e * w.rval[a + t] * w.rval[b + t] < 0) return 1;
  }
  return 0;
}

int mir_auxlp_separate(MirWorkspace& w, int* rec, int nrec, double* stats) {
  SolverEnv* env = w.env;
  const MipState* main = w.state->root ? w.state->root : w.state;
  double& work = *w.work;
  std::int64_t inside_entries = 0;
  for (int r = 0; r < w.rows; ++r) inside_entries += w.in_len[r];
  std::uint64_t rng = static_cast<std::uint64_t>(w.n) + static_cast<std::uint64_t>(w.rows) +
                      static_cast<std::uint64_t>(inside_entries) + static_cast<std::uint64_t>(nrec);
  shuffle(rec, nrec, &rng);

  const double budget = kBudgetShare * work + kBudgetBase -
                        meter_current_work(&main->meters[kCutMeterBase + kCutIdxMIR], w.work);
  if (budget < kBudgetFloor) return 0;

  // Nearly active rows with an inside part, in random order.
  EnvBuffer<int> cand, pos, count, cols, head, next, order;
  EnvBuffer<char> listed, covered;
  if (!take(env, cand, static_cast<std::size_t>(w.rows)) || !take(env, pos, static_cast<std::size_t>(w.rows)) ||
      !take(env, count, static_cast<std::size_t>(w.n)) || !take(env, cols, static_cast<std::size_t>(w.n)) ||
      !take(env, next, static_cast<std::size_t>(w.rows)) || !take(env, listed, static_cast<std::size_t>(w.n)) ||
      !take(env, covered, static_cast<std::size_t>(w.rows)))
    return 10001;
  int nc = 0;
  for (int r = 0; r < w.rows; ++r)
    if (w.in_len[r] > 0 && w.x[w.n + r] <= kActiveSlack) cand[nc++] = r;
  work += 3.0 * w.rows;
  if (nc < kMinRows) return 0;
  std::uint64_t rng2 = static_cast<std::uint64_t>(w.n) + kSeedSelect + static_cast<std::uint64_t>(w.rows) +
                       static_cast<std::uint64_t>(nrec);
  shuffle(cand.data(), nc, &rng2);
  work += 2.0 * nc;

  // One row per inside pattern; its columns counted.
  const int buckets = std::max(utility_next_prime(w.rows), 1);
  if (!take(env, head, static_cast<std::size_t>(buckets))) return 10001;
  for (int b = 0; b < buckets; ++b) head[b] = -1;
  for (int r = 0; r < w.rows; ++r) pos[r] = -1;
  int ncols = 0, nsel = 0;
  for (int c = 0; c < nc; ++c) {
    const int r = cand[c];
    sort_int_asc_dbl(w.in_len[r], w.rind.data() + w.in_start[r], w.rval.data() + w.in_start[r]);
    const int b = static_cast<int>(mir_row_hash(w, r) % static_cast<std::uint32_t>(buckets));
    bool dup = false;
    for (int q = head[b]; q >= 0 && !dup; q = next[q]) dup = mir_row_equal(w, q, r) == 0;
    work += 3.0 * w.in_len[r];
    if (dup) continue;
    next[r] = head[b];
    head[b] = r;
    pos[r] = nsel++;
    for (std::int64_t t = w.in_start[r]; t < w.in_start[r] + w.in_len[r]; ++t) {
      const int j = w.rind[t];
      if (!listed[j]) {
        listed[j] = 1;
        cols[ncols++] = j;
      }
      ++count[j];
    }
  }

  // Thinning: drop the rarest columns with the rows that hold them.
  const int T = static_cast<int>(std::floor(std::sqrt(static_cast<double>(w.rows)) + 10.0));
  if (nsel >= kMinRows && ncols > T) {
    std::stable_sort(cols.data(), cols.data() + ncols, [&](int a, int b) { return count[a] < count[b]; });
    int alive = ncols;
    while (alive > T) {
      int pick = -1;
      for (int t = 0; t < ncols; ++t) {
        const int j = cols[t];
        if (count[j] > 0 && (pick < 0 || count[j] < count[pick])) pick = j;
      }
      if (pick < 0) break;
      for (std::int64_t q = w.cstart[pick]; q < w.cstart[pick] + w.clen[pick]; ++q) {
        const int r = w.crow[q];
        if (pos[r] < 0) continue;
        pos[r] = -1;
        --nsel;
        for (std::int64_t t = w.in_start[r]; t < w.in_start[r] + w.in_len[r]; ++t)
          if (--count[w.rind[t]] == 0) --alive;
        work += 2.0 * w.in_len[r];
      }
      work += 5.0 * w.clen[pick];
    }
  }
  if (nsel < kMinRows) return 0;

  // The selected rows get positions 0 .. m-1 in row order.
  const int m = nsel;
  if (!take(env, order, static_cast<std::size_t>(m))) return 10001;
  {
    int k = 0;
    for (int r = 0; r < w.rows; ++r)
      if (pos[r] >= 0) {
        pos[r] = k;
        order[k++] = r;
      }
  }
  work += m;

  // The LP: u then v per selected row, then one equation per remaining column, added
  // row by row, each with a penalty pair when the column need not cancel exactly.
  const int nu = 2 * m;
  EnvBuffer<double> obj, lb, ub, cval;
  EnvBuffer<int> cind;
  EnvBuffer<char> vtype;
  if (!take(env, obj, static_cast<std::size_t>(nu)) || !take(env, lb, static_cast<std::size_t>(nu)) ||
      !take(env, ub, static_cast<std::size_t>(nu)) || !take(env, vtype, static_cast<std::size_t>(nu)) ||
      !take(env, cind, static_cast<std::size_t>(nu)) || !take(env, cval, static_cast<std::size_t>(nu)))
    return 10001;
  for (int v = 0; v < nu; ++v) {
    const int r = order[v < m ? v : v - m];
    const bool open = v < m || (r < w.m && w.sense[r] == '=');
    lb[v] = 0.0;
    ub[v] = open ? kMultBound : 0.0;
    obj[v] = open ? kMultCost : 0.0;
    vtype[v] = 'C';
  }
  LpOwner lp;
  if (int rc = model_new_core(w.state->model->Env, &lp.model, 0, "cglp", nu, obj.data(), lb.data(), ub.data(),
                              vtype.data(), nullptr);
      rc != 0)
    return rc;
  SolverEnv* lenv = lp.model->Env;
  lenv->Param[kRowOutputFlag].i = 0;
  lenv->Param[kRowDump].i = 0;
  lenv->Param[kRowThreads].i = 1;
  lenv->Param[kRowUpdateMode].i = 1;
  auto* qm = reinterpret_cast<QRXmodel*>(lp.model);
  int ncons = 0;
  for (int t = 0; t < ncols; ++t) {
    const int j = cols[t];
    if (count[j] <= 0) continue;
    int nz = 0;
    for (std::int64_t q = w.cstart[j]; q < w.cstart[j] + w.clen[j]; ++q) {
      const int i = pos[w.crow[q]];
      if (i < 0) continue;
      cind[nz] = i;
      cval[nz++] = w.cval[q];
      cind[nz] = m + i;
      cval[nz++] = -w.cval[q];
    }
    work += 5.0 * w.clen[j] + 3.0;
    const std::int64_t beg0 = 0;
    const char eq = '=';
    const double zero = 0.0;
    if (int rc = lpchg_add_constrs_core(lp.model, 1, nz, &beg0, cind.data(), cval.data(), &eq, nullptr, &zero, nullptr);
        rc != 0)
      return rc;
    if ((w.flags[j] & (kMirFlagCont | kMirFlagDefRow)) != kMirFlagCont)
      for (double coef : {-1.0, 1.0})
        if (int rc = QRXaddvar(qm, 1, &ncons, &coef, 1.0, 0.0, kPairBound, 'C', nullptr); rc != 0) return rc;
    ++ncons;
  }
  if (ncons == 0) return 0;
  if (int rc = lpchg_update_model(lp.model); rc != 0) return rc;
  lenv->Param[kRowMethod].i = 1;
  int nv = 0;
  if (int rc = QRXgetintattr(qm, "NumVars", &nv); rc != 0) return rc;
  EnvBuffer<double> sol;
  if (!take(env, sol, static_cast<std::size_t>(nv))) return 10001;
  if (stats) stats[kStatLps] += 1.0;
  WorkTimer timer{};
  timer_init(&timer, 0);

  // One solve per recorded start row still open.
  EnvBuffer<int> aind;
  EnvBuffer<double> aval;
  if (!take(env, aind, static_cast<std::size_t>(w.N)) || !take(env, aval, static_cast<std::size_t>(w.N))) return 10001;
  for (int j = 0; j < w.N; ++j) aval[j] = kMirEmpty;
  int found = 0;
  for (int k = 0; k < nrec; ++k) {
    const int r0 = rec[k];
    const int i0 = pos[r0];
    if (i0 < 0 || covered[r0]) continue;
    if (timer.work >= budget || misc_check_limits(env, nullptr) != 0) break;
    const double v_up = ub[m + i0];
    int rc = QRXsetdblattrelement(qm, "LB", i0, 1.0);
    if (rc == 0) rc = QRXsetdblattrelement(qm, "UB", i0, 1.0);
    if (rc == 0) rc = QRXsetdblattrelement(qm, "UB", m + i0, 0.0);
    if (rc == 0) rc = subsolve_ops.solve_model(lp.model, &timer);
    int status = 0;
    if (rc == 0) rc = QRXgetintattr(qm, "Status", &status);
    if (rc == 0 && status == kOptimal) {
      rc = QRXgetdblattrarray(qm, "X", 0, nv, sol.data());
      int alen = 0, used = 0, rank = 0;
      double arhs = 0.0;
      if (rc == 0) {
        for (int i = 0; i < m; ++i) {
          const double mult = sol[i] - sol[m + i];
          if (!(std::fabs(mult) > kMultTiny)) continue;
          const int r = order[i];
          mir_add_row_times(w, r, mult, aind.data(), aval.data(), &alen);
          arhs += mult * w.rhs[r];
          if (r >= w.m) rank = std::max(rank, w.rank[r]);
          ++used;
          work += 3.0 * w.len[r] + 5.0;
        }
        bool left = false;
        for (int t = 0; t < alen && !left; ++t) {
          const int j = aind[t];
          left = is_inside(w.flags[j]) && std::fabs(aval[j]) > kTiny;
        }
        int result = 0;
        if (used > 0) rc = mir_aggregate(w, alen, aind.data(), aval.data(), rank, used, &result, arhs);
        if (rc == 0 && result > 0) found += result;
        if (!left)
          for (int i = 0; i < m; ++i)
            if (std::fabs(sol[i] - sol[m + i]) > kMultTiny) covered[order[i]] = 1;
        for (int t = 0; t < alen; ++t) aval[aind[t]] = kMirEmpty;
      }
    }
    if (rc == 0) rc = QRXsetdblattrelement(qm, "LB", i0, 0.0);
    if (rc == 0) rc = QRXsetdblattrelement(qm, "UB", i0, kMultBound);
    if (rc == 0) rc = QRXsetdblattrelement(qm, "UB", m + i0, v_up);
    if (rc != 0) {
      if (stats) stats[kStatCuts] += found;
      return rc;
    }
  }
  work += timer.work;
  if (stats) stats[kStatCuts] += found;
  return 0;
}
