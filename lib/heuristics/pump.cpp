// The feasibility pump (see pump.h).
//
// The pump LP is a relaxation model of the state's own (its columns continuous with the
// global bounds, its rows), solved by the primal simplex under an iteration limit of
// rows + 100 per pass; only its objective and a few upper bounds change between
// passes. Each general integer with more than two values gets a twin column (same
// coefficients, bounds [0, 0] unless in use): a target r strictly inside the range caps
// the column at r and lets the twin take the excess, so -w x_j + w twin measures the
// distance to r. A rounding that is neither a cycle nor a perturbation is first moved
// toward the rows by the Lagrangian penalty search.
#include "heuristics/pump.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "mip/basis.h"
#include "mip/heursource.h"
#include "heuristics/lagrange.h"
#include "heuristics/submip.h"
#include "lp/lpsol.h"
#include "lp/soptrun.h"
#include "mip/node.h"
#include "mip/relsolve.h"
#include "mip/tree.h"
#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/warmstart.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "quorix_c.h"
#include "simplex/work.h"

namespace {

constexpr int kRowPumpPasses = param_row("PumpPasses");
constexpr int kRowSeed = param_row("Seed");
constexpr int kRowMethod = param_row("Method");
constexpr int kRowOutputFlag = param_row("OutputFlag");
constexpr int kRowCutoff = param_row("Cutoff");
constexpr int kRowIterationLimit = param_row("IterationLimit");
constexpr int kRowDisplayInterval = param_row("DisplayInterval");

// Seed offset of the pump's generator.
constexpr int kPumpSeedOffset = 123;
// Integral within this for the pump.
constexpr double kIntegral = 1e-5;
// Flips: up to (random + 0.5) x kFlipSpan columns, the flips end below kFlipFrac.
constexpr double kFlipSpan = 20;
constexpr double kFlipFrac = 0.02;
// Passes without a better violation before a perturbation; its base probability.
constexpr int kStallPasses = 70;
// Rounds of the penalty search that repairs a rounding.
constexpr int kRepairRounds = 50;
constexpr double kPerturbBase = 0.02;
// Distance costs: 1 plus a little noise; the weight of a twin pair 1 plus more.
constexpr double kCostNoise = 1e-5;
constexpr double kTwinNoise = 0.1;
// Extra iterations of a pump LP beyond its rows.
constexpr double kExtraIterations = 100;
// A column stable since the last check carries this mark when it has moved.
constexpr double kMoved = 1e100;
// Stable-column checks: every kCheckEvery passes; the shares that start a sub-MIP, and
// the pass multiples at which the lower shares apply.
constexpr int kCheckEvery = 10;
constexpr double kStableShares[3] = {0.95, 0.8, 0.5};
constexpr int kStableMultiples[3] = {10, 100, 500};
// Simplex outcomes of a pump LP that give a point.
constexpr int kLpOptimal = 2;
constexpr int kLpIterationLimit = 7;
// The simplex run's answer for a warm basis that went singular.
constexpr int kSingularWarmBasis = 100001;
// Basis status of a column nonbasic at its lower bound.
constexpr int kNonbasicAtLower = -1;

double rounded(double v) { return std::floor(v + 0.5); }
double clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

double pump_int_violation(int count, int mode, const char* types, const double* values) {
  double v = 0;
  for (int j = 0; j < count; ++j)
    if (types[j] == 'B' || (mode == 2 && types[j] == 'I')) v += std::fabs(values[j] - rounded(values[j]));
  return v;
}

int pump_is_integral(const double* values, int count, const char* types) {
  for (int j = 0; j < count; ++j)
    if (types[j] != 'C' && std::fabs(values[j] - rounded(values[j])) > kIntegral) return 0;
  return 1;
}

int pump_heuristic(MipNode* node, WorkerContext* worker, double* best, WorkTimer* work, HeurOutcome* outcome,
                   std::uint64_t* gen, PumpPath* path) {
  PumpPath path_local;
  if (!path) path = &path_local;
  double best_local = 1e100;
  if (!best) best = &best_local;
  *best = 1e100;
  if (outcome) *outcome = HeurOutcome::DidNotRun;
  MipState* s = node->owner;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* md = model->Data;
  const int n = md->NumVars, m = md->NumConstrs;
  const int P = param_int<kRowPumpPasses>(env);
  if (P < 1 || 2.0 * n > 2e9) return 0;
  if (md->NumSOS > 0) {
    log_printf(env, "Feasibility pump skipped - SOS constraints in model\n");
    return 0;
  }
  if (misc_model_is_qcp(model)) {
    log_printf(env, "Feasibility pump skipped - quadratic constraints in model\n");
    return 0;
  }
  const NodeLpResult* res = node->result;
  const double* glb = tree_local_lower_bounds(s);
  const double* gub = tree_local_upper_bounds(s);
  if (!res || !res->solution || res->lp_status != kNodeLpOptimal || !glb || !gub) return 0;
  if (outcome) *outcome = HeurOutcome::NotFound;
  const char* types = s->col_types;
  double last_line = submip_elapsed(work);
  std::uint64_t rng = static_cast<std::uint64_t>(param_int<kRowSeed>(env)) + kPumpSeedOffset;

  const std::size_t nm = static_cast<std::size_t>(n) + static_cast<std::size_t>(m);
  EnvBuffer<double> x, r, p, obj, lb, ub, frac_key;
  EnvBuffer<int> ints;
  if (!x.alloc_zeroed(env, n + 1) || !r.alloc_zeroed(env, n + 1) || !p.alloc_zeroed(env, n + 1) ||
      !obj.alloc_zeroed(env, n + 1) || !lb.alloc_zeroed(env, nm + 1) || !ub.alloc_zeroed(env, nm + 1) ||
      !frac_key.alloc_zeroed(env, n + 1) || !ints.alloc_zeroed(env, n + 1))
    return 10001;
  int I = 0;
  for (int j = 0; j < n; ++j)
    if (types[j] != 'C') ints[I++] = j;
  std::copy(res->solution, res->solution + n, x.data());

  SolverModel* lp = nullptr;
  // A pump model that cannot be made ends the pump without a pass.
  if (relsolve_build_relaxation(s, 1, 0, &lp) != 0) return 0;
  struct LpFree {
    SolverModel** lp;
    ~LpFree() { model_free(lp); }
  } lp_free{&lp};
  // Twin columns of the general integers with more than two values. A failed addition
  // leaves the pump with the twins made so far.
  EnvBuffer<int> twin;
  if (!twin.alloc_zeroed(env, n + 1)) return 10001;
  {
    auto* q = reinterpret_cast<QRXmodel*>(lp);
    EnvBuffer<int> rows;
    EnvBuffer<double> vals;
    if (!rows.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) || !vals.alloc_zeroed(env, static_cast<std::size_t>(m) + 1))
      return 10001;
    int added = 0;
    bool ok = true;
    for (int j = 0; j < n; ++j) {
      twin[j] = -1;
      if (!ok || types[j] != 'I' || !(gub[j] > glb[j] + 1)) continue;
      int cnt = 0;
      for (std::int64_t t = md->ColStart[j]; t < md->ColStart[j] + md->ColLen[j]; ++t) {
        const int i = md->RowIndex[t];
        double v = 0;
        if (QRXgetcoeff(q, i, j, &v) != 0) {
          ok = false;
          break;
        }
        rows[cnt] = i;
        vals[cnt++] = v;
      }
      if (ok && QRXaddvar(q, cnt, rows.data(), vals.data(), 0.0, 0.0, 0.0, 'C', nullptr) != 0) ok = false;
      if (ok) twin[j] = n + added++;
    }
    path->twins = added;
    if (added > 0 && QRXupdatemodel(q) != 0) return 0;
  }
  const int N = lp->Data->NumVars;
  SolverEnv* le = lp->Env;
  param_int<kRowMethod>(le) = 0;
  param_int<kRowOutputFlag>(le) = 0;
  param_dbl<kRowCutoff>(le) = 1e100;
  param_dbl<kRowIterationLimit>(le) = lp->Data->NumConstrs + kExtraIterations;
  EnvBuffer<double> slack, plb, pub;  // the pump LP's rows (the model's and its cuts); its bounds
  if (!slack.alloc_zeroed(env, static_cast<std::size_t>(lp->Data->NumConstrs) + 1) ||
      !plb.alloc_zeroed(env, static_cast<std::size_t>(N) + 1) || !pub.alloc_zeroed(env, static_cast<std::size_t>(N) + 1) ||
      !x.resize(static_cast<std::size_t>(N) + 1) || !obj.resize(static_cast<std::size_t>(N) + 1))
    return 10001;
  for (int j = 0; j < n; ++j) plb[j] = glb[j], pub[j] = gub[j];
  // The first pass starts from the node's basis when it fits the pump LP's rows (the
  // twins nonbasic at their zero bound); later passes go on from the previous one.
  EnvBuffer<int> start_basis;
  const NodeData* nd = node->data;
  const int lp_rows = lp->Data->NumConstrs;
  bool warm = basis_node_basis_fits(node, lp);
  if (warm && !start_basis.alloc_zeroed(env, static_cast<std::size_t>(N) + lp_rows + 1)) return 10001;
  if (warm) {
    std::copy(nd->col_basis, nd->col_basis + n, start_basis.data());
    std::fill(start_basis.data() + n, start_basis.data() + N, kNonbasicAtLower);
    std::copy(nd->col_basis + n, nd->col_basis + n + lp_rows, start_basis.data() + N);
  }

  // Sub-MIP over the global box with the columns in fix (k of them) fixed at vals.
  const auto submip_fixed = [&](const double* vals, bool all) {
    for (std::size_t q = 0; q < nm; ++q) lb[q] = glb[q], ub[q] = gub[q];
    for (int j = 0; j < n; ++j) {
      if (all) {
        lb[j] = ub[j] = vals[j];
      } else if (types[j] != 'C' && vals[j] != kMoved) {
        lb[j] = ub[j] = clamp(rounded(vals[j]), glb[j], gub[j]);
      }
    }
    double b = 1e100;
    const int rc = submip_solve(kHeurPump, node, worker, lb.data(), ub.data(), -1, 1, &b, 1e100, nullptr, nullptr,
                                nullptr, work);
    *best = std::min(*best, b);
    return rc;
  };

  int rc = 0;
  int k = 1;
  EnvBuffer<double> repaired;
  if (!repaired.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
  std::uint64_t own_gen = static_cast<std::uint64_t>(param_int<kRowSeed>(env));
  std::uint64_t* repair_gen = gen ? gen : &own_gen;
  if (P > 1) {
    int phase = 1, L = 0;
    double V = 1e100, H = 1e100;
    for (;;) {
      bool last_pass = false;
      (void)misc_rand_double(&rng);
      double h = 0;
      for (int j = 0; j < n; ++j) {
        if (types[j] == 'C') {
          r[j] = x[j];
        } else {
          r[j] = rounded(x[j]);
          h += (r[j] + 0.5) * (j + 1);
        }
        r[j] = clamp(r[j], glb[j], gub[j]);
      }
      if (h == H || h == 1e100) {
        // A cycle: flip the most fractional columns toward their relaxation values.
        EnvBuffer<int> order;
        if (!order.alloc_zeroed(env, I + 1)) return 10001;
        for (int q = 0; q < I; ++q) order[q] = ints[q];
        const auto frac = [&](int j) { return std::fabs(x[j] - rounded(x[j])); };
        std::stable_sort(order.data(), order.data() + I, [&](int a, int b) { return frac(a) > frac(b); });
        const int T = std::min(I, static_cast<int>((misc_rand_double(&rng) + 0.5) * kFlipSpan));
        int flips = 0;
        for (int q = 0; q < T; ++q, ++flips) {
          const int j = order[q];
          if (q > 0 && frac(j) < kFlipFrac) break;
          r[j] = clamp(r[j] < x[j] ? r[j] + 1 : r[j] - 1, glb[j], gub[j]);
        }
        if (path->cycles++ == 0) path->first_flips = flips;
        h = 1e100;
      } else if (k - L > kStallPasses) {
        for (int q = 0; q < I; ++q) {
          const int j = ints[q];
          if (gub[j] - glb[j] != 1) continue;
          if (misc_rand_double(&rng) < std::fabs(x[j] - rounded(x[j])) + kPerturbBase)
            r[j] = r[j] < gub[j] ? r[j] + 1 : (r[j] > glb[j] ? r[j] - 1 : r[j]);
        }
        L = k;
      } else {
        // The rounding moved toward the rows before the LP looks for the point nearest
        // it: what breaks the cycles of general integers that flips alone repeat.
        std::copy(r.data(), r.data() + n, repaired.data());
        int count = 0;
        if ((rc = lagrange_penalty_search(model, repair_gen, repaired.data(), types, glb, gub, r.data(), &count, 1e100,
                                          kRepairRounds, nullptr, work ? &work->work : nullptr)) != 0)
          return rc;
      }
      // The distance objective, with the twins' caps.
      std::fill(obj.data(), obj.data() + N, 0.0);
      for (int j = 0; j < n; ++j) {
        if (twin[j] < 0) continue;
        pub[j] = gub[j];
        pub[twin[j]] = 0;
      }
      for (int q = 0; q < I; ++q) {
        const int j = ints[q];
        if (gub[j] != glb[j] + 1 && phase != 2) continue;
        if (r[j] == glb[j]) {
          obj[j] = 1 + kCostNoise * misc_rand_double(&rng);
        } else if (r[j] == gub[j]) {
          obj[j] = -1 - kCostNoise * misc_rand_double(&rng);
        } else if (twin[j] >= 0) {
          const double wgt = 1 + kTwinNoise * misc_rand_double(&rng);
          pub[j] = r[j];
          pub[twin[j]] = gub[j] - r[j];
          obj[j] = -wgt;
          obj[twin[j]] = wgt;
        }
      }
      if ((rc = model_set_objective_direct(lp, obj.data())) != 0) return rc;
      if ((rc = model_set_bounds_direct(lp, plb.data(), pub.data())) != 0) return rc;
      lp->Status = 1;
      rc = sopt_simplex_run(lp, 0, warm ? start_basis.data() : nullptr, warm ? start_basis.data() + N : nullptr,
                            nullptr, nullptr, nullptr, nullptr, work);
      warm = false;
      ++path->lp_solves;
      if (rc == kSingularWarmBasis) {
        // The warm basis went singular: from scratch.
        work_release(&lp->Simplex);
        lp->Status = 1;
        rc = sopt_simplex_run(lp, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, work);
      }
      if (rc == kSingularWarmBasis) lp->Status = 0;
      else if (rc != 0) return rc;
      if (lp->Status == kLpOptimal || lp->Status == kLpIterationLimit) {
        if ((rc = lpsol_get_x_slack(lp, x.data(), slack.data())) != 0) return rc;
        for (int j = 0; j < n; ++j)
          if (twin[j] >= 0) x[j] += x[twin[j]];
      } else {
        last_pass = true;
      }
      if (pump_is_integral(x.data(), n, types)) {
        if ((rc = submip_fixed(x.data(), true)) != 0) return rc;
        goto report;
      }
      {
        const double Bv = pump_int_violation(n, 1, types, x.data());
        const double G = pump_int_violation(n, 2, types, x.data());
        if (G < V) V = G, L = k;
        if (phase == 1 && Bv < kIntegral) phase = 2;
      }
      for (int q = 0; q < I; ++q) {
        const int j = ints[q];
        if (std::fabs(x[j] - p[j]) > kIntegral) p[j] = kMoved;
      }
      if (k % kCheckEvery == 0) {
        int S = 0;
        for (int q = 0; q < I; ++q) S += p[ints[q]] != kMoved ? 1 : 0;
        bool go = false;
        for (int t = 0; t < 3; ++t) go = go || (k % kStableMultiples[t] == 0 && S > kStableShares[t] * I);
        if (go) {
          if ((rc = submip_fixed(p.data(), false)) != 0) return rc;
          if (*best < 1e100) break;
        }
        std::copy(x.data(), x.data() + n, p.data());
      }
      {
        const double E = submip_elapsed(work);
        const double D = param_int<kRowDisplayInterval>(env);
        if (static_cast<long long>(E / D) != static_cast<long long>(last_line / D) || k == 1) {
          log_printf(env, "Feasibility pump: pass %d, min int violation %.3f, total elapsed time %.0fs\n", k, V, E);
          last_line = E;
        }
      }
      if (last_pass || tree_check_termination(s, work) != kMipInProgress) break;
      if (++k == P) break;
      H = h;
    }
  }
  if (*best >= 1e100 && pump_is_integral(x.data(), n, types)) {
    if ((rc = submip_fixed(x.data(), true)) != 0) return rc;
  }
report:
  path->passes = k;
  if (*best < 1e100) log_printf(env, "Feasibility pump: pass %d, found feasible solution\n", k);
  else log_printf(env, "Feasibility pump: no solution found in %d passes\n", k);
  if (outcome) *outcome = heur_outcome_of(*best);
  return 0;
}
