// The general IIS: any model (MIPs, SOS, general and quadratic constraints, and every
// model under IISMethod 1 or 2). Two sets over the element index space drive it: the
// candidates (the result's members, so that a computation stopped by a limit leaves
// its current superset on the model) and the known elements (in every IIS inside the
// candidates). The candidates only shrink, the known set only grows:
//   refusals, reuse of a kept minimal result, initial candidates and forces
//   the whole candidate set solved once unless the model is known infeasible
//   start set: quick check (fresh result) or the kept result; LP-relaxation start
//   propagation filter (both row orders)
//   deletion filter: constraint pass, bound filter, bound pass (not under IISMethod 2);
//   each pass removes random groups while that works, then tests single elements,
//   sequential rounds with doubled node limits until every candidate is decided
//   the answer confirmed by test solves before it is called minimal
//   summary line
// An element removed by a test keeps the rest infeasible; an element whose removal
// makes the rest feasible is known. An element made known only because its test met
// non-convex data is not proven necessary: it stays a candidate, undecided, and the
// result is not minimal.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

#include "analysis/iis.h"
#include "analysis/iisrows.h"
#include "analysis/quality.h"
#include "model/attrget.h"
#include "model/classify.h"
#include "model/genconstrs.h"
#include "model/iisresult.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/poll_model.h"
#include "model/transform.h"
#include "model/utility.h"
#include "barrier/subsolve.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/misc_limits.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/status.h"
#include "runtime/thread.h"
#include "runtime/timer.h"

namespace {

constexpr int kRowIisMethod = param_row("IISMethod");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowOutputFlag = param_row("OutputFlag");

constexpr std::uint64_t kSeedBase = 233;
constexpr double kInfBound = 1e30;
constexpr double kNoLimit = 1e100;
constexpr int kNoReference = 2000000000;
constexpr double kMinNodeBase = 100;
constexpr double kNodeRaise = 1.2;      // node limit growth after a node-limit result of a group test
constexpr double kNodeCap = 10;         // group tests stay within this many times the base
constexpr int kGroupStart = 2;
constexpr int kGroupShare = 10;         // groups take at most this share of the undecided candidates
constexpr int kGroupLarge = 30;
constexpr int kGroupMin = 4;            // group sizes at most this end the group phase
constexpr int kGroupWindow = 20;
constexpr int kGroupReset = 5;
constexpr int kGroupSmall = 11;
constexpr int kGroupStall = 10;         // iterations without success before the group shrinks
constexpr int kFewCandidates = 4;
constexpr std::size_t kShortcutMax = 10;  // violated constraints the shortcut still tests one by one
constexpr double kUsableBound = 1e-10;  // an SOS member bound beyond this can take part
constexpr double kPropTol = 1e-6;       // slack of the propagation and bound filters
constexpr double kPropInfeasible = 1e-4;
constexpr double kImpliedTol = 1e-8;
constexpr double kInfActivity = 1e100;
// The run ended without a result and without an error (a limit, an open status).
constexpr int kIisStopped = -1;

// A parallel test result whose feasibility came from non-convex data: not a proof.
constexpr int kUnprovenFeasible = -2;
constexpr int kRoundsPerThread = 4;  // list positions per worker and round

// One worker of the parallel phase: its own full copy of the model, from which each test
// copies again; the shared list, results and sets are only read while workers run.
struct IisWorkItem {
  SolverModel* copy = nullptr;
  const std::int64_t* list = nullptr;
  int* results = nullptr;
  const int* cand = nullptr;
  const int* known = nullptr;
  const int* unproven = nullptr;
  int n = 0;
  double nodes = 0;
  const int* round_end = nullptr;
  std::atomic<int>* next = nullptr;
  WorkTimer timer{};
  int error = 0;
};

// Whether the bound or element that drop names (j lower bound of j, n + j its upper
// bound, n + e element e) is a candidate neither known nor unproven.
bool drop_undecided(const int* cand, const int* known, const int* unproven, std::int64_t n, std::int64_t drop) {
  if (drop < 2 * n) {
    const std::int64_t e = drop < n ? drop : drop - n;
    const int bit = drop < n ? kIisLower : kIisUpper;
    return (cand[e] & bit) && !(known[e] & bit) && !(unproven[e] & bit);
  }
  const std::int64_t e = drop - n;
  return cand[e] > 0 && !known[e] && !unproven[e];
}

bool item_undecided(const IisWorkItem& it, std::int64_t drop) {
  return drop_undecided(it.cand, it.known, it.unproven, it.n, drop);
}

void iis_test_thread(void* arg) {
  auto* it = static_cast<IisWorkItem*>(arg);
  for (;;) {
    const int k = it->next->fetch_add(1);
    if (k >= *it->round_end) return;
    const std::int64_t drop = it->list[k];
    if (!item_undecided(*it, drop)) {
      it->results[k] = kIisNoStatus;
      continue;
    }
    int status = 0, nonconvex = 0;
    const int rc = iis_test_solve(it->copy, it->cand, drop, 0, 1, it->nodes, nullptr, &status, &nonconvex, nullptr,
                                  &it->timer);
    if (rc != 0) {
      it->error = rc;
      return;
    }
    it->results[k] = status == kStatusOptimal && nonconvex ? kUnprovenFeasible : status;
  }
}

bool semi(char t) { return t == 'S' || t == 'N'; }
bool integral(char t) { return t == 'B' || t == 'I' || t == 'N'; }

// Minimum of sum c_k x_k over [lb, ub], -kInfActivity when a needed bound is infinite.
double min_activity(const IisRows& r, std::int64_t b, std::int64_t e, double dir, const EnvVector<double>& lb,
                    const EnvVector<double>& ub) {
  double s = 0;
  for (std::int64_t k = b; k < e; ++k) {
    const double c = dir * r.val[static_cast<std::size_t>(k)];
    const int j = r.ind[static_cast<std::size_t>(k)];
    const double v = c > 0 ? lb[static_cast<std::size_t>(j)] : ub[static_cast<std::size_t>(j)];
    if (c == 0) continue;
    if (std::fabs(v) >= kInfBound) return -kInfActivity;
    s += c * v;
  }
  return s;
}
// Maximum likewise: +kInfActivity for an infinite contribution upwards, -kInfActivity
// when only downward infinite ones exist.
double max_activity(const IisRows& r, std::int64_t b, std::int64_t e, const EnvVector<double>& lb,
                    const EnvVector<double>& ub) {
  double s = 0;
  bool down = false;
  for (std::int64_t k = b; k < e; ++k) {
    const double c = r.val[static_cast<std::size_t>(k)];
    const int j = r.ind[static_cast<std::size_t>(k)];
    if (c == 0) continue;
    const double v = c > 0 ? ub[static_cast<std::size_t>(j)] : lb[static_cast<std::size_t>(j)];
    if (std::fabs(v) >= kInfBound) {
      if (c * v > 0) return kInfActivity;
      down = true;
      continue;
    }
    s += c * v;
  }
  return down ? -kInfActivity : s;
}

struct General {
  SolverModel* model;
  SolverEnv* env;
  WorkTimer* timer;
  IisRows rows;
  int n = 0, m = 0;
  std::int64_t total = 0;
  int method = -1;
  double ftol = 0, itol = 0;
  int* cand = nullptr;              // the result's members
  EnvVector<int> known, unproven;
  EnvVector<int> forced;            // the forced-in elements (never tested)
  int guess[2] = {-1, -1};
  int last = -1;
  double n0 = 0, n1 = 0;
  int ref_max[2] = {kNoReference, kNoReference};
  bool limit = false;

  General(SolverModel* mdl, WorkTimer* t)
      : model(mdl), env(mdl->Env), timer(t), rows(mdl->Env), known(EnvAllocator<int>(mdl->Env)),
        unproven(EnvAllocator<int>(mdl->Env)), forced(EnvAllocator<int>(mdl->Env)) {}

  int run();
  int start_from_relaxation(bool forced_out);
  int propagation_filter(int direction);
  int prune_bound_candidates();
  void bound_filter();
  int pass(int p);
  int group_phase(int p, double base);
  int violated_shortcut(const double* x, double V);
  int parallel_phase(int p);
  int sequential_phase(int p, double base, bool* complete);
  int reference_solve();
  bool quick_needs_filter() const;
  // The bound a column keeps when its own bound is not a candidate: a binary stays in
  // [0, 1] (as in the test solves' copies), any other column is free on that side.
  double free_lb(int j) const { return rows.vtype[static_cast<std::size_t>(j)] == 'B' ? 0.0 : -kInfBound; }
  double free_ub(int j) const { return rows.vtype[static_cast<std::size_t>(j)] == 'B' ? 1.0 : kInfBound; }
  // The candidates' bounds, each other side free (free_lb, free_ub).
  void working_bounds(double* lb, double* ub) const {
    for (int j = 0; j < n; ++j) {
      lb[j] = (cand[j] & kIisLower) ? rows.lb[static_cast<std::size_t>(j)] : free_lb(j);
      ub[j] = (cand[j] & kIisUpper) ? rows.ub[static_cast<std::size_t>(j)] : free_ub(j);
    }
  }
  void counts(int cons[2], int bounds[2]) const { iis_count_result(model, cand, known.data(), cons, bounds); }
  void progress(int force) { iis_progress(model, cand, known.data(), guess, force, &last, timer); }
  bool reached() {
    if (!limit && misc_check_limits(env, timer) != 0) limit = true;
    return limit;
  }
  double base() const { return std::max(kMinNodeBase, 2 * std::max(n0, n1)); }
  // The undecided items of a pass: (element, bit) with bit 0 for a non-bound element.
  void undecided(int p, EnvVector<std::int64_t>* items) const {
    items->clear();
    if (p == 1) {
      for (int j = 0; j < n; ++j)
        for (const int bit : {kIisLower, kIisUpper})
          if ((cand[j] & bit) && !(known[static_cast<std::size_t>(j)] & bit) && !(unproven[static_cast<std::size_t>(j)] & bit))
            items->push_back(bit == kIisLower ? j : static_cast<std::int64_t>(n) + j);
    } else {
      for (std::int64_t e = n; e < total; ++e)
        if (cand[e] > 0 && !known[static_cast<std::size_t>(e)] && !unproven[static_cast<std::size_t>(e)])
          items->push_back(e + n);
    }
  }
  // The drop index of an item and the element and bit it names.
  void locate(std::int64_t drop, std::int64_t* e, int* bit) const {
    if (drop < n) *e = drop, *bit = kIisLower;
    else if (drop < 2 * static_cast<std::int64_t>(n)) *e = drop - n, *bit = kIisUpper;
    else *e = drop - n, *bit = 0;
  }
  bool still_undecided(std::int64_t drop) const {
    return drop_undecided(cand, known.data(), unproven.data(), n, drop);
  }
  void remove(std::int64_t drop) {
    std::int64_t e;
    int bit;
    locate(drop, &e, &bit);
    if (bit) cand[e] &= ~bit;
    else cand[e] = 0;
  }
  void make_known(std::int64_t drop, bool proven) {
    std::int64_t e;
    int bit;
    locate(drop, &e, &bit);
    EnvVector<int>& set = proven ? known : unproven;
    if (bit) set[static_cast<std::size_t>(e)] |= bit;
    else set[static_cast<std::size_t>(e)] = 1;
  }
  void shuffle(EnvVector<std::int64_t>* items) {
    const std::size_t size = items->size();
    for (std::size_t l = 0; l < size; ++l)
      std::swap((*items)[l], (*items)[static_cast<std::size_t>(misc_rand_next(&model->Seed)) % size]);
  }
};

// The quick check reasons over the continuous relaxation: its subsystem is infeasible
// over the integers too, but a smaller part of it may already have no integer
// solution. An inequality keeps one when a column it uses loses a bound (that column
// moves as far as needed); an equation over an integer column need not, and a
// semi-continuous column's rows are read loosely. Such a start set goes through the
// deletion filter, whose test solves decide over the integers.
bool General::quick_needs_filter() const {
  for (int i = 0; i < m; ++i) {
    if (cand[n + i] <= 0) continue;
    const bool eq = rows.sense[static_cast<std::size_t>(i)] == '=';
    for (std::int64_t k = rows.beg[static_cast<std::size_t>(i)]; k < rows.beg[static_cast<std::size_t>(i) + 1]; ++k) {
      const char t = rows.vtype[static_cast<std::size_t>(rows.ind[static_cast<std::size_t>(k)])];
      if (semi(t) || (eq && t != 'C')) return true;
    }
  }
  return false;
}

int General::reference_solve() {
  int cons[2], bounds[2];
  counts(cons, bounds);
  if (cons[1] >= ref_max[0] && bounds[1] >= ref_max[1]) return 0;
  ref_max[0] = cons[1];
  ref_max[1] = bounds[1];
  int status = 0;
  return iis_test_solve(model, cand, -1, 1, 0, kNoLimit, nullptr, &status, nullptr, &n1, timer);
}

int General::prune_bound_candidates() {
  auto mask = iis_vector<int>(env, static_cast<std::size_t>(n) + 1, 0);
  const ModelData* d = model->Data;
  for (int i = 0; i < m; ++i) {
    if (cand[n + i] <= 0) continue;
    const bool eq = rows.sense[static_cast<std::size_t>(i)] == '=';
    for (std::int64_t k = rows.beg[static_cast<std::size_t>(i)]; k < rows.beg[static_cast<std::size_t>(i) + 1]; ++k) {
      const double a = rows.val[static_cast<std::size_t>(k)];
      mask[static_cast<std::size_t>(rows.ind[static_cast<std::size_t>(k)])] |= eq ? 3 : (a > 0 ? kIisLower : kIisUpper);
    }
  }
  std::int64_t base = static_cast<std::int64_t>(n) + m;
  for (int s = 0; s < d->NumSOS; ++s) {
    if (cand[base + s] <= 0) continue;
    for (int k = d->SOSStart[s]; k < d->SOSStart[s + 1]; ++k) {
      const int j = d->SOSMember[k];
      if (rows.lb[static_cast<std::size_t>(j)] > kUsableBound) mask[static_cast<std::size_t>(j)] |= kIisLower;
      if (rows.ub[static_cast<std::size_t>(j)] < -kUsableBound) mask[static_cast<std::size_t>(j)] |= kIisUpper;
    }
  }
  base += d->NumSOS;
  for (int q = 0; q < d->NumQConstrs; ++q) {
    if (cand[base + q] <= 0) continue;
    for (int k = d->QCLinStart[q]; k < d->QCLinStart[q + 1]; ++k) mask[static_cast<std::size_t>(d->QCLinInd[k])] = 3;
    for (int k = d->QCQuadStart[q]; k < d->QCQuadStart[q + 1]; ++k) {
      mask[static_cast<std::size_t>(d->QCQuadRow[k])] = 3;
      mask[static_cast<std::size_t>(d->QCQuadCol[k])] = 3;
    }
  }
  base += d->NumQConstrs;
  if (d->NumGenConstrs > 0) {
    auto flags = iis_vector<int>(env, static_cast<std::size_t>(n) + 1, 0);
    for (int g = 0; g < d->NumGenConstrs; ++g)
      if (cand[base + g] > 0) genconstrs_mark_record_vars(d->GenConstrs[g], flags.data());
    for (int j = 0; j < n; ++j)
      if (flags[static_cast<std::size_t>(j)]) mask[static_cast<std::size_t>(j)] = 3;
  }
  for (int j = 0; j < n; ++j) {
    const char t = rows.vtype[static_cast<std::size_t>(j)];
    if (semi(t)) continue;
    // Bounds that cross, or leave an integral column no integer value, are infeasible
    // on their own: both stay candidates whatever the rows use.
    const double l = rows.lb[static_cast<std::size_t>(j)], u = rows.ub[static_cast<std::size_t>(j)];
    if (l > u + ftol || (integral(t) && std::ceil(l - itol) > std::floor(u + itol)))
      mask[static_cast<std::size_t>(j)] |= kIisLower | kIisUpper;
    cand[j] &= mask[static_cast<std::size_t>(j)] | known[static_cast<std::size_t>(j)];
  }
  return 0;
}

// Rows ordered by length (reversed for direction 1) tighten working bounds built from
// the candidate bounds; a row that can never be violated leaves the candidates, and
// once the rows seen so far are infeasible on their own the rows after them leave.
int General::propagation_filter(int direction) {
  const ModelData* d = model->Data;
  auto order = iis_vector<int>(env, 0);
  for (int i = 0; i < m; ++i)
    if (cand[n + i] > 0) order.push_back(i);
  auto len = [&](int i) { return rows.beg[static_cast<std::size_t>(i) + 1] - rows.beg[static_cast<std::size_t>(i)]; };
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return len(a) < len(b); });
  if (direction == 1) std::reverse(order.begin(), order.end());
  auto lb = iis_vector<double>(env, static_cast<std::size_t>(n) + 1);
  auto ub = iis_vector<double>(env, static_cast<std::size_t>(n) + 1);
  working_bounds(lb.data(), ub.data());
  auto has_semi = iis_vector<char>(env, static_cast<std::size_t>(m) + 1, 0);
  for (int i = 0; i < m; ++i)
    for (std::int64_t k = rows.beg[static_cast<std::size_t>(i)]; k < rows.beg[static_cast<std::size_t>(i) + 1]; ++k)
      if (semi(rows.vtype[static_cast<std::size_t>(rows.ind[static_cast<std::size_t>(k)])])) has_semi[static_cast<std::size_t>(i)] = 1;
  if (d->NumGenConstrs == 0) {
    // A variable whose rows all favour one of its bounds takes that bound (rounded
    // into its type's values) for the never-violated test.
    auto sign = iis_vector<int>(env, static_cast<std::size_t>(n) + 1, 0);  // 1 some positive, 2 blocked
    for (int i = 0; i < m; ++i) {
      if (cand[n + i] <= 0) continue;
      const bool eq = rows.sense[static_cast<std::size_t>(i)] == '=';
      for (std::int64_t k = rows.beg[static_cast<std::size_t>(i)]; k < rows.beg[static_cast<std::size_t>(i) + 1]; ++k) {
        const int j = rows.ind[static_cast<std::size_t>(k)];
        if (eq) sign[static_cast<std::size_t>(j)] |= 2;
        else if (rows.val[static_cast<std::size_t>(k)] > 0) sign[static_cast<std::size_t>(j)] |= 1;
        else if (rows.val[static_cast<std::size_t>(k)] < 0) sign[static_cast<std::size_t>(j)] |= 4;
      }
    }
    for (int s = 0; s < d->NumSOS; ++s)
      for (int k = d->SOSStart[s]; k < d->SOSStart[s + 1]; ++k) sign[static_cast<std::size_t>(d->SOSMember[k])] |= 2;
    for (int q = 0; q < d->NumQConstrs; ++q) {
      for (int k = d->QCLinStart[q]; k < d->QCLinStart[q + 1]; ++k) sign[static_cast<std::size_t>(d->QCLinInd[k])] |= 2;
      for (int k = d->QCQuadStart[q]; k < d->QCQuadStart[q + 1]; ++k) {
        sign[static_cast<std::size_t>(d->QCQuadRow[k])] |= 2;
        sign[static_cast<std::size_t>(d->QCQuadCol[k])] |= 2;
      }
    }
    for (int j = 0; j < n; ++j) {
      const int s = sign[static_cast<std::size_t>(j)];
      const char t = rows.vtype[static_cast<std::size_t>(j)];
      if ((s & 2) || semi(t)) continue;
      double& l = lb[static_cast<std::size_t>(j)];
      double& u = ub[static_cast<std::size_t>(j)];
      if (!(s & 4)) {  // all coefficients positive (or none): the lower bound
        u = integral(t) && std::fabs(l) < kInfBound ? std::ceil(l - itol) : l;
      } else if (!(s & 1)) {
        l = integral(t) && std::fabs(u) < kInfBound ? std::floor(u + itol) : u;
      }
    }
  }
  for (std::size_t p = 0; p < order.size(); ++p) {
    const int i = order[p];
    if (has_semi[static_cast<std::size_t>(i)]) continue;
    const std::int64_t b = rows.beg[static_cast<std::size_t>(i)], e = rows.beg[static_cast<std::size_t>(i) + 1];
    const double rhs = rows.rhs[static_cast<std::size_t>(i)];
    const bool eq = rows.sense[static_cast<std::size_t>(i)] == '=';
    // The never-violated test reads the bounds as they were before this row tightened
    // any: a bound derived through the row itself would make any equation look
    // redundant, and dropping it could leave a feasible set behind.
    if (!known[static_cast<std::size_t>(n + i)]) {
      const double hi = max_activity(rows, b, e, lb, ub);
      if (hi < rhs + kPropTol && (!eq || rhs - kPropTol < min_activity(rows, b, e, 1.0, lb, ub))) {
        cand[n + i] = 0;
        continue;
      }
    }
    for (const double dir : {-1.0, 1.0}) {
      if (dir < 0 && !eq) continue;
      const double L = min_activity(rows, b, e, dir, lb, ub);
      if (L <= -kInfActivity) continue;
      const double slack = dir * rhs - L;
      if (slack < -kPropInfeasible) {
        for (std::size_t q = p + 1; q < order.size(); ++q)
          if (!known[static_cast<std::size_t>(n + order[q])]) cand[n + order[q]] = 0;
        return 0;
      }
      for (std::int64_t k = b; k < e; ++k) {
        const int j = rows.ind[static_cast<std::size_t>(k)];
        const double c = dir * rows.val[static_cast<std::size_t>(k)];
        double& l = lb[static_cast<std::size_t>(j)];
        double& u = ub[static_cast<std::size_t>(j)];
        if (!(slack < std::fabs(c) * (u - l - kPropTol))) continue;
        const bool isint = integral(rows.vtype[static_cast<std::size_t>(j)]);
        if (c > kPropTol) {
          double v = slack / c + l;
          if (isint) v = std::floor(v + itol);
          if (v < u - kPropTol) u = v;
        } else if (c < -kPropTol) {
          double v = slack / c + u;
          if (isint) v = std::ceil(v - itol);
          if (v > l + kPropTol) l = v;
        }
      }
    }
  }
  return 0;
}

// Bounds the remaining rows imply leave the candidates. A bound removed is unusable
// afterwards, and the bounds a removal relied on are protected for the rows that follow.
void General::bound_filter() {
  auto lb = iis_vector<double>(env, static_cast<std::size_t>(n) + 1);
  auto ub = iis_vector<double>(env, static_cast<std::size_t>(n) + 1);
  auto prot = iis_vector<int>(env, static_cast<std::size_t>(n) + 1, 0);
  working_bounds(lb.data(), ub.data());
  for (int j = 0; j < n; ++j) {
    prot[static_cast<std::size_t>(j)] = known[static_cast<std::size_t>(j)];
    if (semi(rows.vtype[static_cast<std::size_t>(j)])) {
      prot[static_cast<std::size_t>(j)] = 3;
      // A semi-continuous column may also sit at 0: its activity range includes 0, or
      // the rows would imply bounds on the other columns that x = 0 does not.
      lb[static_cast<std::size_t>(j)] = std::min(lb[static_cast<std::size_t>(j)], 0.0);
      ub[static_cast<std::size_t>(j)] = std::max(ub[static_cast<std::size_t>(j)], 0.0);
    }
  }
  for (int i = 0; i < m; ++i) {
    if (cand[n + i] <= 0) continue;
    const std::int64_t b = rows.beg[static_cast<std::size_t>(i)], e = rows.beg[static_cast<std::size_t>(i) + 1];
    const bool eq = rows.sense[static_cast<std::size_t>(i)] == '=';
    bool removed = false;
    for (const double dir : {-1.0, 1.0}) {
      if (dir < 0 && !eq) continue;
      const double L = min_activity(rows, b, e, dir, lb, ub);
      if (L <= -kInfActivity) continue;
      const double D = L - dir * rows.rhs[static_cast<std::size_t>(i)];
      for (std::int64_t k = b; k < e; ++k) {
        const int j = rows.ind[static_cast<std::size_t>(k)];
        const double c = dir * rows.val[static_cast<std::size_t>(k)];
        const std::size_t sj = static_cast<std::size_t>(j);
        if (c > kPropTol && lb[sj] - D / c < ub[sj] + kImpliedTol && (cand[j] & kIisUpper) && !(prot[sj] & kIisUpper)) {
          cand[j] &= ~kIisUpper;
          ub[sj] = free_ub(j);
          removed = true;
        } else if (c < -kPropTol && ub[sj] - D / c > lb[sj] - kImpliedTol && (cand[j] & kIisLower) &&
                   !(prot[sj] & kIisLower)) {
          cand[j] &= ~kIisLower;
          lb[sj] = free_lb(j);
          removed = true;
        }
      }
      if (removed) {
        for (std::int64_t k = b; k < e; ++k) {
          const double c = dir * rows.val[static_cast<std::size_t>(k)];
          prot[static_cast<std::size_t>(rows.ind[static_cast<std::size_t>(k)])] |= c > 0 ? kIisLower : kIisUpper;
        }
        break;
      }
    }
  }
}

int General::group_phase(int p, double base) {
  int cons[2], bounds[2];
  counts(cons, bounds);
  int M = p == 0 ? cons[1] : bounds[1];
  int a = M >= kGroupLarge ? M / kGroupShare : kGroupStart;
  int R = kNoReference, e = 0, k = 0, s = 0, iter = 0, last_success = 0;
  double V = base;
  auto items = iis_vector<std::int64_t>(env, 0);
  auto mask = iis_vector<int>(env, static_cast<std::size_t>(total) + 1, 0);
  auto x = iis_vector<double>(env, static_cast<std::size_t>(n) + 1);
  for (;;) {
    if (2 * M < R) {
      R = M;
      e = k = s = 0;
    }
    undecided(p, &items);
    const int U = static_cast<int>(items.size());
    a = std::min(a, U / kGroupShare);
    if (a <= kGroupMin || U == 0) return 0;
    // Selection sampling in index order: exactly a of the U items.
    std::fill(mask.begin(), mask.end(), 0);
    auto chosen = iis_vector<std::int64_t>(env, 0);
    int take = a;
    for (int t = 0; t < U && take > 0; ++t)
      if (misc_rand_double(&model->Seed) * (U - t) < take) {
        chosen.push_back(items[static_cast<std::size_t>(t)]);
        --take;
      }
    for (const std::int64_t drop : chosen) {
      std::int64_t el;
      int bit;
      locate(drop, &el, &bit);
      mask[static_cast<std::size_t>(el)] |= bit ? bit : 1;
    }
    int status = 0;
    if (int rc = iis_test_solve_masked(model, cand, mask.data(), -1, 1, 0, V, x.data(), &status, nullptr, nullptr, timer);
        rc != 0)
      return rc;
    ++e;
    if (status == kStatusInfeasible) {
      for (const std::int64_t drop : chosen) remove(drop);
      if (p == 0)
        if (int rc = prune_bound_candidates(); rc != 0) return rc;
      counts(cons, bounds);
      M = p == 0 ? cons[1] : bounds[1];
      last_success = iter;
      ++s;
    } else if (status == kStatusOptimal) {
      ++k;
    } else if (status == kStatusNodeLimit) {
      V = std::min(kNodeRaise * V, kNodeCap * base);
    }
    counts(cons, bounds);
    iis_update_guess(p, guess, p == 0 ? cons[0] : bounds[0], M, R, e, k, a);
    progress(0);
    if (reached() || M <= kFewCandidates) return 0;
    if (p == 0 && status == kStatusOptimal) {
      if (int rc = violated_shortcut(x.data(), V); rc != 0) return rc;
      counts(cons, bounds);
      M = cons[1];
      if (reached()) return 0;
    }
    if (e > kGroupWindow) {
      if (e < 2 * s) {
        a *= 2;
        R = M;
        last_success = iter;
        e = k = s = 0;
        ++iter;
        continue;
      }
      if (a <= kGroupReset && e > 5 * s) return 0;
    }
    if (iter - last_success > kGroupStall && a != kGroupReset) {
      a = a <= kGroupSmall ? kGroupReset : a / 2;
      R = M;
      last_success = iter;
      e = k = s = 0;
    }
    ++iter;
  }
}

// The solution of a feasible group test violates only constraints of the group: when a
// single one is violated (and no general constraint could be), the rest is feasible
// without it, so it is known; a few are tested one by one.
int General::violated_shortcut(const double* x, double V) {
  const ModelData* d = model->Data;
  auto violated = iis_vector<std::int64_t>(env, 0);
  for (int i = 0; i < m && violated.size() <= kShortcutMax; ++i)
    if (cand[n + i] > 0 && quality_constr_violation(model, x, i) > ftol) violated.push_back(static_cast<std::int64_t>(n) + i);
  const std::int64_t sos0 = static_cast<std::int64_t>(n) + m;
  for (int k = 0; k < d->NumSOS && violated.size() <= kShortcutMax; ++k)
    if (cand[sos0 + k] > 0 && quality_sos_violation(model, x, nullptr, nullptr, k) > ftol) violated.push_back(sos0 + k);
  const std::int64_t qc0 = sos0 + d->NumSOS;
  for (int k = 0; k < d->NumQConstrs && violated.size() <= kShortcutMax; ++k)
    if (cand[qc0 + k] > 0 && quality_qconstr_violation(model, x, k) > ftol) violated.push_back(qc0 + k);
  if (violated.empty() || violated.size() > kShortcutMax) return 0;
  if (violated.size() == 1 && d->NumGenConstrs == 0) {
    if (!known[static_cast<std::size_t>(violated[0])]) known[static_cast<std::size_t>(violated[0])] = 1;
    return 0;
  }
  for (const std::int64_t e : violated) {
    if (cand[e] <= 0 || known[static_cast<std::size_t>(e)] || unproven[static_cast<std::size_t>(e)]) continue;
    int status = 0, nonconvex = 0;
    if (int rc = iis_test_solve(model, cand, e + n, 1, 0, V, nullptr, &status, &nonconvex, nullptr, timer); rc != 0)
      return rc;
    bool made_known = false;
    if (status == kStatusInfeasible) {
      cand[e] = 0;
      if (int rc = prune_bound_candidates(); rc != 0) return rc;
    } else if (status == kStatusOptimal) {
      make_known(e + n, nonconvex == 0);
      made_known = true;
    }
    progress(0);
    if (made_known || reached()) break;
  }
  return 0;
}

int General::sequential_phase(int p, double base, bool* complete) {
  *complete = false;
  double V = -1;
  auto items = iis_vector<std::int64_t>(env, 0);
  for (;;) {
    if (reached()) return 0;
    if (int rc = reference_solve(); rc != 0) return rc;
    V = std::max(2 * V, std::max(kMinNodeBase, 2 * std::max(n0, n1)));
    (void)base;
    undecided(p, &items);
    shuffle(&items);
    int R = kNoReference, tests = 0, ok = 0;
    bool decided = false, node_limited = false;
    for (const std::int64_t drop : items) {
      if (!still_undecided(drop)) continue;
      int cons[2], bounds[2];
      counts(cons, bounds);
      const int M = p == 0 ? cons[1] : bounds[1];
      if (2 * M < R) {
        R = M;
        tests = ok = 0;
      }
      int status = 0, nonconvex = 0;
      if (int rc = iis_test_solve(model, cand, drop, 1, 0, V, nullptr, &status, &nonconvex, nullptr, timer); rc != 0)
        return rc;
      ++tests;
      if (status == kStatusInfeasible) {
        remove(drop);
        decided = true;
        if (p == 0)
          if (int rc = prune_bound_candidates(); rc != 0) return rc;
      } else if (status == kStatusOptimal) {
        make_known(drop, nonconvex == 0);
        decided = true;
        ++ok;
      } else if (status == kStatusNodeLimit) {
        node_limited = true;
      }
      counts(cons, bounds);
      iis_update_guess(p, guess, p == 0 ? cons[0] : bounds[0], p == 0 ? cons[1] : bounds[1], R, tests, ok, 1);
      progress(0);
      if (reached()) return 0;
    }
    undecided(p, &items);
    if (items.empty()) {
      *complete = true;
      return 0;
    }
    // A round that decided nothing and met no node limit would repeat itself.
    if (!decided && !node_limited) return 0;
  }
}

// Single-element tests on several threads while most undecided candidates are likely
// needed: rounds over the shuffled list, each worker testing positions of its own full
// copy; results are taken in list order, with at most one removal per round (a removal
// changes what the other results of the round answer, a known element stays known).
int General::parallel_phase(int p) {
  const int T = thread_default_threads(env);
  int cons[2], bounds[2];
  counts(cons, bounds);
  if (T < 2 || !(guess[p] > (p == 0 ? cons[1] : bounds[1]) / 2)) return 0;
  if (int rc = reference_solve(); rc != 0) return rc;
  auto items = iis_vector<std::int64_t>(env, 0);
  undecided(p, &items);
  shuffle(&items);
  const int size = static_cast<int>(items.size());
  if (size < kRoundsPerThread * T) return 0;
  auto results = iis_vector<int>(env, static_cast<std::size_t>(size) + 1, 0);
  auto work = iis_vector<IisWorkItem>(env, static_cast<std::size_t>(T));
  auto tasks = iis_vector<PoolTask*>(env, static_cast<std::size_t>(T), nullptr);
  std::atomic<int> next{0};
  int round_end = 0;
  struct Copies {
    EnvVector<IisWorkItem>& w;
    ~Copies() {
      for (IisWorkItem& it : w) model_free(&it.copy);
    }
  } copies{work};
  for (int t = 0; t < T; ++t) {
    IisWorkItem& it = work[static_cast<std::size_t>(t)];
    if (int rc = transform_copy_model(model, env, &it.copy); rc != 0) return rc;
    it.list = items.data();
    it.results = results.data();
    it.cand = cand;
    it.known = known.data();
    it.unproven = unproven.data();
    it.n = n;
    it.round_end = &round_end;
    it.next = &next;
  }
  const double V = base();
  int R = kNoReference, tests = 0, ok = 0;
  int rc = 0;
  for (int start = 0; start < size && rc == 0; start = round_end) {
    round_end = std::min(size, start + kRoundsPerThread * T);
    next.store(start);
    const double before = timer ? timer->work : 0.0;
    for (IisWorkItem& it : work) {
      timer_copy(&it.timer, timer);
      it.nodes = V;
      it.error = 0;
    }
    int submitted = 0;
    for (int t = 1; t < T; ++t) {
      tasks[static_cast<std::size_t>(t)] = thread_pool_submit(env, model_pool(model), iis_test_thread, &work[static_cast<std::size_t>(t)]);
      if (!tasks[static_cast<std::size_t>(t)]) break;
      ++submitted;
    }
    iis_test_thread(&work[0]);
    for (int t = 1; t <= submitted; ++t) thread_pool_wait(env, tasks[static_cast<std::size_t>(t)]);
    double gained = 0;
    for (int t = T - 1; t >= 0; --t) {
      const IisWorkItem& it = work[static_cast<std::size_t>(t)];
      if (it.error && rc == 0) rc = it.error;
      gained = std::max(gained, it.timer.work - before);
    }
    if (timer) timer->work = before + gained;
    if (rc != 0) break;
    bool removed = false;
    for (int k = start; k < round_end; ++k) {
      const std::int64_t drop = items[static_cast<std::size_t>(k)];
      const int st = results[static_cast<std::size_t>(k)];
      if (st == kIisNoStatus || !still_undecided(drop)) continue;
      ++tests;
      if (st == kStatusOptimal || st == kUnprovenFeasible) {
        make_known(drop, st == kStatusOptimal);
        ++ok;
      } else if (st == kStatusInfeasible && !removed) {
        remove(drop);
        removed = true;
        if (p == 0)
          if ((rc = prune_bound_candidates()) != 0) break;
      }
    }
    counts(cons, bounds);
    const int M = p == 0 ? cons[1] : bounds[1];
    if (2 * M < R) {
      R = M;
      tests = ok = 0;
    }
    iis_update_guess(p, guess, p == 0 ? cons[0] : bounds[0], M, R, tests, ok, 1);
    progress(0);
    if (reached()) break;
  }
  thread_pool_shutdown(env, model_pool(model), 1);
  return rc;
}

int General::pass(int p) {
  if (int rc = reference_solve(); rc != 0) return rc;
  const double b = base();
  if (int rc = group_phase(p, b); rc != 0) return rc;
  if (reached()) return 0;
  if (int rc = parallel_phase(p); rc != 0) return rc;
  if (reached()) return 0;
  if (int rc = prune_bound_candidates(); rc != 0) return rc;
  bool complete = false;
  if (int rc = sequential_phase(p, b, &complete); rc != 0) return rc;
  guess[p] = -1;
  if (p == 0 && complete && !reached()) bound_filter();
  return 0;
}

// The LP relaxation without objective and quadratic parts: when it is infeasible, its LP
// IIS (within the candidates) becomes the start set.
int General::start_from_relaxation(bool forced_out) {
  SolverModel* relaxed = nullptr;
  CopySwitches sw{};
  sw.Relax = 1;
  sw.NoObjective = 1;
  if (int rc = transform_copy_core(model, env, &relaxed, sw); rc != 0) return rc;
  struct Owner {
    SolverModel* m;
    ~Owner() { model_free(&m); }
  } own{relaxed};
  log_silence_copy(relaxed->Env, env);
  for (int k = 0; k < 3; ++k) relaxed->Env->TerminateFlags[k] = env->TerminateFlags[k];
  const int nq = relaxed->Data->NumQConstrs;
  if (nq > 0) {
    auto all = iis_vector<int>(env, static_cast<std::size_t>(nq));
    for (int q = 0; q < nq; ++q) all[static_cast<std::size_t>(q)] = q;
    if (int rc = QRXdelqconstrs(relaxed, nq, all.data()); rc != 0) return rc;
  }
  if (int rc = QRXupdatemodel(relaxed); rc != 0) return rc;
  if (relaxed->Data->NumVars != n || relaxed->Data->NumConstrs != m) return 0;
  if (int rc = subsolve_ops.solve_model(relaxed, timer); rc != 0) return rc;
  if (relaxed->Status != kStatusInfeasible && relaxed->Status != kStatusInfOrUnbd) return 0;
  if (int rc = iis_compute_lp(relaxed, timer); rc != 0) return rc;
  const IisResult* r = iisresult_of(relaxed);
  if (relaxed->Status != kStatusInfeasible || !r || !r->Members || !r->Minimal) return 0;
  const int* mem = r->Members;
  if (forced_out)
    for (std::int64_t e = 0; e < static_cast<std::int64_t>(n) + m; ++e)
      if (e < n ? (mem[e] & ~cand[e]) != 0 : (mem[e] && cand[e] <= 0)) return 0;
  for (std::int64_t e = 0; e < total; ++e) cand[e] = e < static_cast<std::int64_t>(n) + m ? mem[e] : 0;
  for (int j = 0; j < n; ++j)
    if (rows.vtype[static_cast<std::size_t>(j)] == 'B') {
      if (rows.lb[static_cast<std::size_t>(j)] <= ftol) cand[j] &= ~kIisLower;
      if (rows.ub[static_cast<std::size_t>(j)] >= 1 - ftol) cand[j] &= ~kIisUpper;
    }
  iis_merge_forced(model, cand, known.data(), nullptr);
  return 1;
}

void summary(SolverEnv* env, const int cons[2], const int bounds[2], bool minimal = true) {
  log_printf(env, "\n");
  if (minimal && cons[0] == cons[1] && bounds[0] == bounds[1])
    log_printf(env, "IIS computed: %d constraints, %d bounds\n", cons[1], bounds[1]);
  else
    log_printf(env, "Non-minimal IIS computed: %d constraints, %d bounds\n", cons[1], bounds[1]);
}

int General::run() {
  const ModelData* d = model->Data;
  n = d->NumVars;
  m = d->NumConstrs;
  total = iisresult_space(model);
  method = param_int<kRowIisMethod>(env);
  ftol = param_dbl<kRowFeasTol>(env);
  itol = param_dbl<kRowIntFeasTol>(env);
  if (d->NumBilinear > 0) {
    errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1, "IIS for model with bilinear constraints not supported");
    return QRX_ERROR_NOT_SUPPORTED;
  }
  if (misc_model_has_aux_parts(model)) {
    errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1, "IIS for multi-scenario model not supported");
    return QRX_ERROR_NOT_SUPPORTED;
  }
  known.assign(static_cast<std::size_t>(total) + 1, 0);
  unproven.assign(static_cast<std::size_t>(total) + 1, 0);
  if (iis_result_still_valid(model)) {
    IisResult* r = iisresult_of(model);
    for (std::int64_t e = 0; e < total; ++e) known[static_cast<std::size_t>(e)] = r->Members[e];
    int cons[2], bounds[2];
    iis_count_result(model, r->Members, known.data(), cons, bounds);
    summary(env, cons, bounds);
    return 0;
  }
  if (int rc = iis_read_rows(model, &rows); rc != 0) return rc;
  // Initial candidates and forces.
  auto init = iis_vector<int>(env, static_cast<std::size_t>(total) + 1, 0);
  for (int j = 0; j < n; ++j) {
    const bool bin = rows.vtype[static_cast<std::size_t>(j)] == 'B';
    const double l = rows.lb[static_cast<std::size_t>(j)], u = rows.ub[static_cast<std::size_t>(j)];
    if (l > ftol || (!bin && l > -kInfBound)) init[static_cast<std::size_t>(j)] |= kIisLower;
    if (u < 1 - ftol || (!bin && u < kInfBound)) init[static_cast<std::size_t>(j)] |= kIisUpper;
  }
  for (std::int64_t e = n; e < total; ++e) init[static_cast<std::size_t>(e)] = 1;
  bool forced_out = false, forced_in = false;
  auto force = [&](const int* a, int count, std::int64_t base, int bit) {
    if (!a) return;
    for (int k = 0; k < count; ++k) {
      const std::size_t e = static_cast<std::size_t>(base + k);
      if (a[k] == 0 && (bit ? (init[e] & bit) : init[e])) {
        forced_out = true;
        init[e] = bit ? (init[e] & ~bit) : 0;
      } else if (a[k] == 1) {
        forced_in = true;
        known[e] = bit ? (known[e] | bit) : 1;
      }
    }
  };
  for (int k = 0; k < kIisForceArrayCount; ++k)
    force(model->*kIisForceArrays[k].Source, iis_force_count(d, k), iis_force_base(d, k), kIisForceArrays[k].Bit);
  forced.assign(known.begin(), known.end());
  // A forced-in element is a candidate whatever its bound value.
  for (std::int64_t e = 0; e < total; ++e) {
    const std::size_t se = static_cast<std::size_t>(e);
    if (e < n) init[se] |= known[se];
    else if (known[se]) init[se] = 1;
  }
  IisResult* kept = iisresult_of(model);
  if (kept && (kept->Size != total || !kept->Members)) {
    model_free_iis_result(model);
    kept = nullptr;
  }
  if (kept && forced_out)
    for (std::int64_t e = 0; e < total && kept; ++e) {
      const int v = kept->Members[e];
      if (e < n ? (v & ~init[static_cast<std::size_t>(e)]) != 0 : (v > 0 && !init[static_cast<std::size_t>(e)])) {
        model_free_iis_result(model);
        kept = nullptr;
      }
    }
  if (forced_out || model->Status != kStatusInfeasible) {
    IisResult* aside = model->Iis;
    model->Iis = nullptr;
    const int rc = model_reset_core(model, 0);
    model->Iis = aside;
    if (rc != 0) return rc;
    int status = 0, nonconvex = 0;
    if (int r = iis_test_solve(model, init.data(), -1, 1, 0, kNoLimit, nullptr, &status, &nonconvex, &n0, timer); r != 0)
      return r;
    if (reached()) return kIisStopped;
    if (status == kStatusOptimal) {
      if (nonconvex == QRX_ERROR_Q_NOT_PSD) {
        errors_printf(env, nonconvex, 1, "Q matrix is not positive semi-definite (PSD).");
        return nonconvex;
      }
      if (nonconvex == QRX_ERROR_QCP_EQUALITY_CONSTRAINT) {
        errors_printf(env, nonconvex, 1, "Quadratic equality constraints are non-convex.");
        return nonconvex;
      }
      errors_printf(env, QRX_ERROR_IIS_NOT_INFEASIBLE, 1, "Cannot compute IIS on a feasible model");
      return QRX_ERROR_IIS_NOT_INFEASIBLE;
    }
    if (status != kStatusInfeasible) {
      if (!forced_out) model->Status = status;
      // Only a limit or an interrupt leaves the call without an answer and without an
      // error; a solve that could not decide the model's feasibility is an error.
      if (status == kStatusNumeric || status == kStatusSuboptimal) {
        errors_printf(env, QRX_ERROR_NUMERIC, 1, "Unable to decide the feasibility of the model for the IIS");
        return QRX_ERROR_NUMERIC;
      }
      return kIisStopped;
    }
    model->Status = kStatusInfeasible;
  }
  const bool fresh = kept == nullptr;
  if (fresh)
    if (int rc = iisresult_create(model, total); rc != 0) return rc;
  if (int rc = iis_copy_force_arrays(model); rc != 0) return rc;
  IisResult* res = iisresult_of(model);
  cand = res->Members;
  bool relaxation = !fresh ? false : (method != 1 && method != 2);
  if (fresh) {
    int nb = 0, nc = 0;
    if (int rc = iis_quick_check(model, 1, cand, forced_out ? init.data() : nullptr, &nb, &nc); rc != 0) return rc;
    if (nb + nc > 0) {
      int complete = 1;
      if (forced_in) iis_merge_forced(model, cand, known.data(), &complete);
      if (complete && nb + nc > 1 && quick_needs_filter()) complete = 0;
      if (complete) {
        for (std::int64_t e = 0; e < total; ++e) known[static_cast<std::size_t>(e)] = cand[e];
        res->Minimal = 1;
        model->Status = kStatusInfeasible;
        progress(1);  // the table and the callback see the answer once
        int cons[2], bounds[2];
        counts(cons, bounds);
        summary(env, cons, bounds);
        return 0;
      }
      relaxation = false;
    } else {
      for (std::int64_t e = 0; e < total; ++e) {
        const std::size_t se = static_cast<std::size_t>(e);
        cand[e] = (cand[e] < 0 && !known[se]) ? 0 : init[se];
      }
    }
  } else {
    iis_merge_forced(model, cand, known.data(), nullptr);
  }
  progress(1);
  if (relaxation) {
    const int got = start_from_relaxation(forced_out);
    if (got < 0 || got > 1) return got;
    if (got == 1 && method == 3) {
      int cons[2], bounds[2];
      counts(cons, bounds);
      model->Status = kStatusInfeasible;
      summary(env, cons, bounds);
      return 0;
    }
  }
  progress(0);
  if (int rc = propagation_filter(0); rc != 0) return rc;
  if (int rc = propagation_filter(1); rc != 0) return rc;
  if (int rc = prune_bound_candidates(); rc != 0) return rc;
  if (int rc = pass(0); rc != 0) return rc;
  if (method != 2 && !reached())
    if (int rc = pass(1); rc != 0) return rc;
  int cons[2], bounds[2];
  counts(cons, bounds);
  bool minimal = cons[0] == cons[1] && bounds[0] == bounds[1];
  // Each member was shown needed in a superset of the answer, which proves it needed in
  // the answer only where the solves decide alike; near the tolerances they need not
  // (a superset without the member passes as feasible, the answer without it does not),
  // so the answer itself is confirmed.
  if (minimal) {
    IisConfirmed how = IisConfirmed::Irreducible;
    if (int rc = iis_confirm_members(model, cand, total, forced.data(), &how, timer); rc != 0) return rc;
    minimal = how == IisConfirmed::Irreducible;
    counts(cons, bounds);
  }
  progress(1);
  res->Minimal = minimal ? 1 : 0;
  model->Status = kStatusInfeasible;
  summary(env, cons, bounds, minimal);
  return 0;
}

}  // namespace

namespace {

// For the length of the computation the model reads as a single-objective model under
// the IIS seed, with the polling captured; all of it comes back on every path out.
class GeneralScope {
 public:
  explicit GeneralScope(SolverModel* model)
      : model_(model), d_(model->Data), multi_(d_->MultiObj), nobj_(d_->NumObj), nscen_(d_->NumScenarios),
        poll_func_(model->Env->PollFunc), poll_model_(model->Env->PollModel), poll_data_(model->Env->PollData) {
    model_swap_seed(model, kSeedBase, &seed_);
    d_->MultiObj = 0;
    d_->NumObj = 0;
    poll_capture_parent(model);
  }
  GeneralScope(const GeneralScope&) = delete;
  GeneralScope& operator=(const GeneralScope&) = delete;
  ~GeneralScope() {
    d_->MultiObj = multi_;
    d_->NumObj = nobj_;
    d_->NumScenarios = nscen_;
    model_->Seed = seed_;
    SolverEnv* env = model_->Env;
    env->PollFunc = poll_func_;
    env->PollModel = poll_model_;
    env->PollData = poll_data_;
  }

 private:
  SolverModel* model_;
  ModelData* d_;
  int multi_, nobj_, nscen_;
  std::uint64_t seed_ = 0;
  decltype(SolverEnv::PollFunc) poll_func_;
  decltype(SolverEnv::PollModel) poll_model_;
  decltype(SolverEnv::PollData) poll_data_;
};

}  // namespace

int iis_compute_general(SolverModel* model, WorkTimer* timer) {
  int rc = 0;
  {
    GeneralScope scope(model);
    try {
      General g(model, timer);
      rc = g.run();
    } catch (const std::bad_alloc&) {
      rc = QRX_ERROR_OUT_OF_MEMORY;
    }
  }
  if (rc != 0) model_free_iis_result(model);
  if (rc == kIisStopped) rc = 0;
  return rc;
}
