// The heuristic dispatcher (see heur.h). Budgets are work units, so the same run takes
// the same decisions: the root effort scales Heuristics by the nearest reference model
// size, node budgets by the share of the root gap the search has closed, and the
// rotating list's budget A and the RINS family's cap B by the total work. Heuristics
// run through the table of heurtable.cpp; stand-in rows run nothing.
//
// The node calls run on the thread that finishes nodes (the search merges worker
// results there), so the shared state they touch is written by one thread only.
#include "heuristics/heur.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "mip/heursource.h"
#include "mip/heursubmit.h"
#include "heuristics/improve.h"
#include "heuristics/minrel.h"
#include "heuristics/nlpheur.h"
#include "heuristics/rins.h"
#include "mip/context.h"
#include "mip/node.h"
#include "mip/roothelper.h"
#include "model/mipquality.h"
#include "model/classify.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kRowHeuristics = param_row("Heuristics");
constexpr int kRowRootHeurMult = param_row("QUOR_PAR_ROOTHEURMULT");
constexpr int kRowMIPFocus = param_row("MIPFocus");
constexpr int kRowImproveMethod = param_row("QUOR_PAR_IMPROVEMETHOD");
constexpr int kRowDualReductions = param_row("DualReductions");
constexpr int kRowForceHeur = param_row("QUOR_PAR_FORCEHEUR");
constexpr int kRowBinHeur = param_row("QUOR_PAR_BINHEUR");
constexpr int kRowGreedyHeur = param_row("QUOR_PAR_GREEDYHEUR");
constexpr int kRowHailMary = param_row("QUOR_PAR_HAILMARY");
constexpr int kRowInt2BinNodes = param_row("QUOR_PAR_INT2BINNODES");
constexpr int kRowLurkBdHeur = param_row("QUOR_PAR_LURKBDHEUR");
constexpr int kRowRINS = param_row("RINS");
constexpr int kRowRinsDive = param_row("QUOR_PAR_RINSDIVE");
constexpr int kRowCardTwoOpt = param_row("QUOR_PAR_CARDTWOOPT");
constexpr int kRowSolutionLimit = param_row("SolutionLimit");
constexpr int kRowPumpPasses = param_row("PumpPasses");
constexpr int kRowSlamHeur = param_row("QUOR_PAR_SLAMHEUR");
constexpr int kRowMinRelNodes = param_row("MinRelNodes");
constexpr int kRowZeroObjNodes = param_row("ZeroObjNodes");
constexpr int kRowSeed = param_row("Seed");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowPartitionPlace = param_row("PartitionPlace");
constexpr int kRowPartRelaxAndFix = param_row("QUOR_PAR_PARTRELAXANDFIXHEUR");

// Reference sizes of the root effort: rows, columns and the effort multiple.
constexpr double kSrows[6] = {796, 1810, 10700, 35800, 103000, 192000};
constexpr double kScols[6] = {783, 3910, 22500, 68900, 245000, 230000};
constexpr double kSmult[6] = {1, 1, 2, 3, 3, 3};
// Extra budget at the top level and inside sub-MIPs.
constexpr double kExtraTop = 1e7;
constexpr double kExtraSub = 1e5;
// The default Heuristics value at which the quick-dive switch cancels the budgets.
constexpr double kDefaultHeuristics = 0.05;
// Slack added to an entry's budget.
constexpr double kEntrySlack = 1e10;
// Rotating list, in its listed order (ties of the work sort keep it).
constexpr int kRotating[11] = {kHeurLagrange,   kHeurFixLpPoint, kHeurGreedy,      kHeurRoundRepair,
                               kHeurRinsDive,   kHeurFixDive0,   kHeurFixDive1,    kHeurFixDive2,
                               kHeurFixRootRange, kHeurImprove,  kHeurCardTwoOpt};
// The forced block, in order.
constexpr int kForced[14] = {kHeurFixLpPoint, kHeurFixContinuous, kHeurShort,    kHeurFixIntegral, kHeurFixBranchScores,
                             kHeurLagrange,   kHeurGreedy,        kHeurRinsDive, kHeurFixDive0,    kHeurFixDive1,
                             kHeurFixDive2,   kHeurHailMary,      kHeurFixRootRange, kHeurLurkingBound};
// Sub-MIP level from which sub-MIP heuristics stay off (no nesting past it).
constexpr int kNoSubmipLevel = 2;

double* work_of(WorkTimer* t) { return t ? &t->work : nullptr; }
unsigned as_count(double n) { return n <= 0 ? 0u : n >= 4294967295.0 ? 4294967295u : static_cast<unsigned>(n); }

struct Dispatch {
  HeurLookupFn lookup;
  MipNode* node;
  WorkerContext* worker;
  Relaxation* rel;
  MipState* s;
  WorkMeter* phase;
  WorkMeter* heur;
  double* stats;
  WorkTimer* work;
  std::uint64_t gen;
  int final_root;
  bool stop = false;   // a heuristic failed or proved the model infeasible
  int rc = 0;          // what the dispatcher returns

  double* base() { return work_of(work); }
  bool go_on() { return !stop && tree_check_termination(s, work) == kMipInProgress; }
  double w(int source) { return meter_current_work(&heur[source], base()); }
  double pw(int p) { return meter_current_work(&phase[p], base()); }

  // Runs source's table row with the call's arguments on its meter (and phase meter
  // p, started first and stopped last, when p >= 0), counting it. The best objective.
  double run(int source, int mode, double fraction, double budget, int* step = nullptr, int p = -1) {
    const HeurEntry* e = lookup(source);
    if (!e || !e->run || stop) return 1e100;
    HeurCall c{node, worker, rel, &gen, heur, stats, work, source, final_root, mode, fraction, budget, step, 1e100, 0};
    const bool ptimed = p >= 0 && !meter_is_running(&phase[p]);
    if (ptimed) meter_start(&phase[p], base());
    const bool timed = !meter_is_running(&heur[source]);
    if (timed) meter_start(&heur[source], base());
    const int r = e->run(&c);
    if (timed) meter_stop(&heur[source], base());
    if (ptimed) meter_stop(&phase[p], base());
    stats[kHeurStatCalls + source] += 1;
    if (c.best < 1e100) stats[kHeurStatFound + source] += 1;
    if (r != 0) {
      stop = true;
      rc = r == 10001 || r == 10011 ? r : 0;
    } else if (c.infeasible) {
      MipState* root = s->root ? s->root : s;
      // Workers may prove it at once; the first proof sets the word.
      int running = kMipInProgress;
      std::atomic_ref<int>(root->status).compare_exchange_strong(running, kMipInfeasible);
      stop = true;
    }
    return c.best;
  }
};

// The rotating list's order: by the work on each entry's meter, listed order on ties.
void rotating_order(Dispatch& dp, int* order) {
  double key[11];
  for (int i = 0; i < 11; ++i) {
    order[i] = i;
    key[i] = dp.w(kRotating[i]);
  }
  // Insertion sort: stable, and no scratch memory.
  for (int i = 1; i < 11; ++i)
    for (int j = i; j > 0 && key[order[j]] < key[order[j - 1]]; --j) std::swap(order[j], order[j - 1]);
  for (int i = 0; i < 11; ++i) order[i] = kRotating[order[i]];
}

}  // namespace

int heur_reference_size(double rows, double cols) {
  int k = 0;
  double best = 1e300;
  for (int t = 0; t < 6; ++t) {
    const double d = (kSrows[t] - rows) * (kSrows[t] - rows) + (kScols[t] - cols) * (kScols[t] - cols);
    if (d <= best) {
      best = d;
      k = t;
    }
  }
  return k;
}

HeurBudgets heur_budgets(double H, double root_mult, int quick_dive, int root, double rows, double cols, double W,
                         double h, double n, double g, double d, int level) {
  HeurBudgets r{0, 0, 0, 0};
  if (root) {
    r.a = r.b = root_mult * kSmult[heur_reference_size(rows, cols)] * H;
  } else if (H >= 0.25) {
    r.a = 0.5 * H;
    r.b = std::max(0.5 * H, W > 0 ? H - h / W : H);
  } else if (g < 0.01) {
    r.a = H;
    r.b = 4 * H;
  } else if (g < 0.05) {
    r.a = H;
    r.b = 2 * H;
  } else if (g < 0.1) {
    r.a = r.b = H;
  } else if (d <= 10000) {
    r.a = 0.5 * H;
    r.b = 0.5 * H + 0.05 * (n > 0 ? std::min(1.0, 10000 / n) : 1.0);
  } else {
    r.a = r.b = 0.5 * H;
  }
  if (H == kDefaultHeuristics && quick_dive) return {r.a, r.b, 0, 0};
  const double E = level == 0 ? kExtraTop : kExtraSub;
  r.A = r.a * W + (r.a > 0 ? E : 0);
  r.B = r.b * W + (r.b > 0 ? E : 0);
  return r;
}

int heur_rotating_gate(int s, int root, int final_root, double nd) {
  const unsigned n = as_count(nd);
  const bool small = nd <= 1000;
  switch (s) {
    case kHeurRinsDive:
      return root ? final_root : (nd <= 100 && n % 9 == 0) || (small && n % 101 == 0) || (!small && n % 1002 == 0);
    case kHeurFixLpPoint:
      return root || (small && n % 11 == 4) || (!small && n % 97 == 4);
    case kHeurGreedy:
      return root || (small ? n % 11 == 7 : n % 97 == 7);
    case kHeurRoundRepair:
      return root || (small && n % 91 == 0);
    case kHeurLagrange:
      return root || n % 97 == 0;
    case kHeurFixDive0:
    case kHeurFixDive1:
    case kHeurFixDive2: {
      const unsigned k = 3u * static_cast<unsigned>(s - kHeurFixDive0);
      return root ? final_root : (nd <= 100 && n % 8 == k) || (small && n % 94 == k) || n % 997 == k;
    }
    case kHeurFixRootRange:
      return root ? final_root : (small && n % 97 == 9) || (!small && n % 983 == 9);
    case kHeurImprove:
      return root || (small && n % 93 == 1) || (!small && n % 979 == 1);
    case kHeurCardTwoOpt:
      return root || (small ? n % 93 == 3 : n % 979 == 3);
    default:
      return 0;
  }
}

int heur_forced(int f, int s) {
  if (f == 0) return 0;
  for (int t : kForced)
    if (t == s) return f == -1 || f == s;
  return 0;
}

int heur_bandit_choose(double s0, double s1, double c0, double c1) {
  if (c1 == 0) return 1;
  if (c0 == 0) return 0;
  const double N = c0 + c1;
  return s0 / c0 + std::sqrt(2 * std::log(N) / c0) < s1 / c1 + std::sqrt(2 * std::log(N) / c1) ? 1 : 0;
}

int heur_dispatch(MipNode* node, WorkerContext* worker, Relaxation* rel, int ignored, int final_root, int* rins_step,
                  RinsSwitches* sw, int* guided_step, double nd, WorkMeter* phase, WorkMeter* heur, double* stats,
                  WorkTimer* work) {
  return heur_dispatch_rows(heur_entry, node, worker, rel, ignored, final_root, rins_step, sw, guided_step, nd, phase,
                            heur, stats, work);
}

int heur_dispatch_rows(HeurLookupFn lookup, MipNode* node, WorkerContext* worker, Relaxation* rel, int,
                       int final_root, int* rins_step, RinsSwitches* sw, int* guided_step, double nd,
                       WorkMeter* phase, WorkMeter* heur, double* stats, WorkTimer* work) {
  MipState* s = node->owner;
  MipState* root = s->root ? s->root : s;
  SolverEnv* env = s->model->Env;
  const ModelData* md = s->model->Data;
  double* base = work_of(work);
  node->heur_events = 0;
  const double H = param_dbl<kRowHeuristics>(env);
  if (H == 0) {
    meter_stop_if_running(&phase[kHeurPhaseMeter], base);
    return 0;
  }
  // One generator per call, drawn from the seed and the node's repeatable key (not its
  // id, which follows thread timing), so a run repeats exactly.
  const std::uint64_t seed = static_cast<std::uint64_t>(param_int<kRowSeed>(env));
  Dispatch dp{lookup, node, worker, rel, s, phase, heur, stats, work,
              seed * 0x9E3779B97F4A7C15ull + node_repeatable_key(node) * 7 + static_cast<std::uint64_t>(nd) + 1, final_root};
  if (!dp.go_on()) return 0;
  const bool root_call = node == s->root_node;
  const bool final_call = root_call && final_root;
  // In a round the states are only read: the RINS runs' node counts are recorded at the
  // node's finish, and the incumbent node the last pool-average run saw is the worker's.
  const bool deferred = tree_defers_global_changes(s) != 0;
  double* pool_seen = deferred && worker ? &worker->pool_average_seen : &s->pool_average_seen;
  const int level = env->SubMipLevel;
  const unsigned n = as_count(nd);
  if (root_call) {
    if (s->first_root_obj <= -1e100) s->first_root_obj = node->lp_obj;
    s->latest_root_obj = node->lp_obj;
  }

  // Effort.
  double W = 0;
  for (int k = 0; k < kMipSearchMeters; ++k) W += dp.pw(k);
  const double h0 = dp.pw(kHeurPhaseMeter);
  const double d = tree_pool_entry_count(s) == 0 ? 1e100 : nd - tree_incumbent_found_at_node(s);
  const double cbb = context_best_bound(worker, s);
  const double lr = s->latest_root_obj;
  double g = 1;
  if (!root_call && std::fabs(cbb - lr) > 1e-9 * (1 + std::fabs(cbb))) g = (tree_best_bound(s, 0) - lr) / (cbb - lr);
  const HeurBudgets bud = heur_budgets(H, param_dbl<kRowRootHeurMult>(env), s->quick_dive, root_call,
                                       md->NumConstrs, md->NumVars, W, h0, nd, g, d, level);
  const double A = bud.A, B = bud.B;
  // The search's total: a restarted state's own meters stop at its root loop, as its
  // nodes are booked on the root state's. Its root work is what its root loop summed.
  const double T = tree_search_meter_work(s, base);
  const double R = root_call || s->root_total_work <= 0 ? T : s->root_total_work;
  const bool start_vec = tree_has_start_vector(s) != 0;
  const bool incumbent = cbb <= 5e99;
  const int rins = param_int<kRowRINS>(env);

  const bool timed = !meter_is_running(&phase[kHeurPhaseMeter]);
  if (timed) meter_start(&phase[kHeurPhaseMeter], base);
  auto finish = [&]() {
    meter_stop_if_running(&phase[kHeurPhaseMeter], base);
    return dp.rc;
  };

  // 1-2: the roundings.
  dp.run(kHeurRoundLp, root_call || n % 137 == 13 ? 1 : 0, 0, 1e100);
  if (!dp.go_on()) return finish();
  dp.run(kHeurRoundRepair, 0, 0, 1e100);
  if (!dp.go_on()) return finish();
  // 3: lower-bound fixing at the root.
  if (root_call) {
    dp.run(kHeurLowerBoundFix, 0, 0.95, 1e100);
    if (!dp.go_on()) return finish();
  }
  // 4: QUBO search.
  if (misc_model_is_qubo(s->model) && start_vec) {
    const double w47 = dp.w(kHeurQubo);
    if ((nd < 1000 && w47 < 0.1 * T) || (nd < 10000 && w47 < 0.05 * T) || (nd < 100000 && w47 < 0.02 * T))
      dp.run(kHeurQubo, 0, 0, 1e100);
    if (!dp.go_on()) return finish();
  }
  // 5: short rows.
  if (md->NumVars > 10.0 * md->NumConstrs && dp.w(kHeurShort) < 0.001 * W) dp.run(kHeurShort, 0, 0, 1e100);
  if (!dp.go_on()) return finish();

  // 6: the rotating list.
  {
    int order[11];
    rotating_order(dp, order);
    for (int s_id : order) {
      const double h = dp.pw(kHeurPhaseMeter);
      if (A <= h) {
        if (!(final_call && !incumbent)) break;
        if (s_id < kHeurFixDive0 || s_id > kHeurFixDive2) continue;
      }
      const double ws = dp.w(s_id);
      const double budget = A - ws + kEntrySlack;
      const double calls = stats[kHeurStatCalls + s_id];
      if (calls > 0 && budget < 2 * ws / calls) continue;
      if (!heur_rotating_gate(s_id, root_call, final_root, nd)) continue;
      if (s_id == kHeurRinsDive && !(param_int<kRowRinsDive>(env) && start_vec)) continue;
      if ((s_id == kHeurImprove || s_id == kHeurCardTwoOpt) && !tree_pool_has_vector(s)) continue;
      if (s_id == kHeurCardTwoOpt && param_int<kRowCardTwoOpt>(env) == 0) continue;
      if (s_id == kHeurFixLpPoint && level >= kNoSubmipLevel) continue;
      switch (s_id) {
        case kHeurRinsDive: dp.run(s_id, 0, 0, 0.5 * W); break;
        case kHeurFixLpPoint: dp.run(s_id, 0, root_call ? 0.9 : 0.95, budget); break;
        case kHeurRoundRepair: dp.run(s_id, 1, 0, budget); break;
        default: dp.run(s_id, 0, 0, budget); break;
      }
      if (!dp.go_on()) return finish();
    }
  }

  // 7: the improvement phase.
  if (param_int<kRowMIPFocus>(env) == 4 && param_int<kRowImproveMethod>(env) != 0) {
    if (start_vec && !root_call && level == 0) {
      const int v = heur_bandit_choose(stats[kHeurStatGuidedFound], stats[kHeurStatGuidedFound + 1],
                                       stats[kHeurStatGuidedCalls], stats[kHeurStatGuidedCalls + 1]);
      const bool was_stopped = dp.stop;
      const double best = dp.run(kHeurGuidedRins, v, 0, R, guided_step, kHeurPhaseGuided);
      if (!was_stopped && dp.rc == 0 && !dp.stop) {
        stats[kHeurStatGuidedCalls + v] += 1;
        if (best < 1e100) stats[kHeurStatGuidedFound + v] += 1;
      }
      (void)dp.go_on();
      return finish();
    }
  }
  const int dual = param_int<kRowDualReductions>(env);
  // 8: the reduced-cost variant of the zero-objective heuristic on QPs at the root.
  if (misc_model_is_qp(s->model) && dual == 1 && level == 0 && param_int<kRowZeroObjNodes>(env) > 0 && root_call &&
      s->zero_obj_root_runs == 0 && node->result && node->result->solution) {
    dp.run(kHeurZeroObj, 1, 0, W * 4 * H);
    ++s->zero_obj_root_runs;
    if (!dp.go_on()) return finish();
  }
  // 9: the forced block.
  const int f = param_int<kRowForceHeur>(env);
  if (root_call && f != 0) {
    double smallest = 1e100;
    for (int src : kForced) {
      if (!heur_forced(f, src)) continue;
      double b = 1e100, fr = 0;
      switch (src) {
        case kHeurFixLpPoint: fr = 0.9; break;
        case kHeurFixContinuous: fr = 1.0; break;
        case kHeurFixIntegral: fr = 0.8; break;
        case kHeurFixBranchScores: fr = 0.9; break;
        case kHeurRinsDive: b = 0.5 * T; break;
        default: break;
      }
      if (src == kHeurRinsDive && !start_vec) continue;
      smallest = std::min(smallest, dp.run(src, 0, fr, b));
      if (dp.stop) return finish();
    }
    if (smallest < 1e100) dp.run(kHeurRins, 0, 0.9, R, rins_step, kHeurPhaseRins);
  }
  // 10: binary heuristic.
  if (!dp.go_on()) return finish();
  if (param_int<kRowBinHeur>(env) > 1) dp.run(kHeurBinary, param_int<kRowBinHeur>(env), 0, 1e100);
  // 11: fixing by branching scores.
  if (!dp.go_on()) return finish();
  if (final_call) dp.run(kHeurFixBranchScores, 0, 0.9, 1e100);
  // 12: greedy by its parameter.
  if (!dp.go_on()) return finish();
  const int gh = param_int<kRowGreedyHeur>(env);
  if (gh > 0 && (root_call || n % static_cast<unsigned>(gh) == 0)) dp.run(kHeurGreedy, 0, 0, 1e100);
  if (!dp.go_on()) return finish();
  // 13: hints.
  if (s->hint_val) {
    if (final_root) dp.run(kHeurHint, 1, 0, 1e100);
    if (root_call || n % 89 == 0) dp.run(kHeurHint, 0, 0, 1e100);
  }
  // 14: fixed charge at nodes.
  if (std::atomic_ref<int>(s->fixed_charge).load(std::memory_order_relaxed) && !root_call &&
      !(worker && worker->fixed_charge_off == s) &&
      ((nd <= 600 && n % 2 == 0) || (nd <= 5000 && n % 29 == 0) || (nd > 5000 && n % 1231 == 0)))
    dp.run(kHeurFixedCharge, 0, 0, 1e100);
  // 15: the final root call's no-incumbent block.
  if (final_call) {
    if (dual && param_int<kRowHailMary>(env) && context_best_bound(worker, s) > 5e99) dp.run(kHeurHailMary, 0, 0, 1e100);
    if (!dp.go_on()) return finish();
    if (dual && context_best_bound(worker, s) > 5e99) dp.run(kHeurFixIntegral, 0, 0.8, 1e100);
    if (!dp.go_on()) return finish();
    if (dual && level == 0 && param_int<kRowInt2BinNodes>(env)) dp.run(kHeurIntToBin, 0, 0, W * 3 * H);
    if (!dp.go_on()) return finish();
    if (param_int<kRowLurkBdHeur>(env)) dp.run(kHeurLurkingBound, 0, 0, 1e100);
  }
  if (!dp.go_on()) return finish();
  // 16-17: zero objective, pump.
  if (s->obj_step >= 0 && final_call && dual == 1 && node_bound_plus_margin(s) > 5e99 &&
      context_best_bound(worker, s) > 5e99) {
    const double m = level > 0 ? 1 : root->restart_count == 0 ? 4 : 30;
    dp.run(kHeurZeroObj, 0, 0, W * m * H);
    if (dp.stop) return finish();
  }
  if (final_call && root->explored == 0 && level == 0) {
    if (param_int<kRowPumpPasses>(env) != 0) dp.run(kHeurPump, 0, 0, 1e100);
    if (root->explored == 0 && param_int<kRowSlamHeur>(env) == 1 && dp.go_on()) dp.run(kHeurPump, 1, 0, 1e100);
  }
  // 18: MinRel with MinRelNodes as its node count, or under -1 with the automatic count
  // an in-tree restart left pending (granted here once; a later grant runs with
  // MIPFocus 1). Both reach the sub-MIP as arguments, never through the environment.
  if (!dp.go_on()) return finish();
  const int minrel_nodes = param_int<kRowMinRelNodes>(env);
  if (minrel_nodes > 0 && level == 0 && final_call && root->explored == 0 && context_best_bound(worker, s) > 5e99) {
    dp.run(kHeurMinRel, minrel_nodes, -1, 1e100);
    if (dp.stop) return finish();
  } else if (minrel_nodes == -1) {
    int focus = -1;
    if (const int p = minrel_auto_grant(root, &focus); p > 0) {
      dp.run(kHeurMinRel, p, focus, 1e100);
      if (dp.stop) return finish();
    }
  }
  // 19: objective fixing.
  if (!dp.go_on()) return finish();
  if (s->obj_step >= 0 && final_call && std::fabs(s->first_root_obj - s->latest_root_obj) < 1e-10)
    dp.run(kHeurObjFix, 0, 0, W);
  // 20: infeasibility improvement.
  if (!dp.go_on()) return finish();
  if (!root_call && level == 0 && !start_vec && root->restart_count >= 1 && s->obj_step != -1e100 &&
      dp.w(kHeurInfImprove) < 0.05 * T)
    dp.run(kHeurInfImprove, 0, 0, R);
  // 21: set partitioning, on models the root found to be pure set partitioning, once
  // the tree has solved enough nodes to have something to recombine.
  if (!dp.go_on()) return finish();
  if (worker && root->finished >= 100 && param_int<kRowBinHeur>(env) > 0 && s->set_partitioning) {
    const double b = 0.5 * W - dp.w(kHeurSetPartition);
    if (b >= 1e8) dp.run(kHeurSetPartition, 0, 0, std::min(b, 1e9));
    if (!dp.go_on()) return finish();
  }

  // 22-26: the RINS family, on its own phases.
  meter_stop_if_running(&phase[kHeurPhaseMeter], base);
  // 22: the NLP heuristic, for models with bilinear rows, timed on its phase.
  if (stats[kHeurStatNlpMark] == 0 && param_int<param_row("NLPHeur")>(env) != 0 && level == 0 && H > 0 &&
      dp.w(kHeurShort) < 0.5 * A && md->NumBilinear > 0) {
    if (!dp.go_on()) return finish();
    dp.run(kHeurNlp, 0, 0, 1e100, nullptr, kHeurPhaseNlp);
  }
  if (start_vec && rins != 0) {
    if (!dp.go_on()) return finish();
    const double c = B / 3;
    const double w5 = dp.pw(kHeurPhaseRins);
    const double last1 = root->rins_last_node[1], last0 = root->rins_last_node[0];
    if (w5 < 2 * c && sw->rins1 && ((root_call && s->root_cycle % 2 == 0) || (!root_call && nd - last1 >= 27))) {
      dp.run(kHeurRins, 1, 0, std::max(w5, R), rins_step, kHeurPhaseRins);
      if ((node->heur_events & kNodeEventRins1) && !deferred) root->rins_last_node[1] = nd;
      if (!dp.go_on()) return finish();
    }
    const double w5b = dp.pw(kHeurPhaseRins);
    if (w5b < 1.1 * 2 * c && sw->rins0) {
      const double e = nd - last0;
      double fr = -1;
      if (root_call) {
        if ((final_root && level == 0) || md->NumVars <= 100) fr = 0.75;
      } else if (H >= 0.5 && e >= 101) {
        fr = 0.01;
      } else if (nd <= 10000 && e >= 993) {
        fr = 0.75;
      } else if (e >= 5071) {
        fr = 0.01;
      }
      if (fr >= 0) {
        dp.run(kHeurRins, 0, fr, std::max(w5b, R), rins_step, kHeurPhaseRins);
        if ((node->heur_events & kNodeEventRins0) && !deferred) root->rins_last_node[0] = nd;
        if (!dp.go_on()) return finish();
      }
    }
    if (!root_call && dp.pw(kHeurPhaseRinsRandom) < s->rins_share[0]) {
      dp.run(kHeurRinsRandom, 0, 0, std::max(dp.pw(kHeurPhaseRinsRandom), R), rins_step, kHeurPhaseRinsRandom);
      if (!dp.go_on()) return finish();
    }
    if (!root_call && dp.pw(kHeurPhaseRins2) < s->rins_share[1]) {
      dp.run(kHeurRins2, 0, 0.01, std::max(dp.pw(kHeurPhaseRins2), R), nullptr, kHeurPhaseRins2);
    }
  }
  if (!dp.go_on()) return finish();
  // 24: the incumbent neighbourhood of the pool's best solutions.
  const double inc_node = tree_incumbent_found_at_node(s);
  if (!root_call && level == 0 && dp.w(kHeurPoolAverage) < 0.05 * T && tree_pool_entry_count(s) > 2 &&
      root->explored >= inc_node + 1000 && *pool_seen < inc_node) {
    dp.run(kHeurPoolAverage, 0, 0, R, nullptr, kHeurPhasePoolAverage);
    *pool_seen = inc_node;
  }
  // 25: RINS at a fixed node frequency.
  if (!dp.go_on()) return finish();
  if (start_vec && rins > 0 && level == 0 && (final_call || (!root_call && n % static_cast<unsigned>(rins) == 0)))
    dp.run(kHeurRins, 0, 0.01, 1e100, rins_step, kHeurPhaseRins);
  // 26: guided RINS with the bandit.
  if (start_vec && rins != 0 && dp.pw(kHeurPhaseGuided) < B / 3 && sw->guided &&
      ((root_call && s->root_cycle % 2 == 1) || (!root_call && nd - root->rins_last_node[2] >= 26))) {
    const int v = heur_bandit_choose(stats[kHeurStatGuidedFound], stats[kHeurStatGuidedFound + 1],
                                     stats[kHeurStatGuidedCalls], stats[kHeurStatGuidedCalls + 1]);
    const double best = dp.run(kHeurGuidedRins, v, 0, R, guided_step, kHeurPhaseGuided);
    if ((node->heur_events & kNodeEventGuided) && !deferred) root->rins_last_node[2] = nd;
    if (dp.rc == 0 && !dp.stop) {
      stats[kHeurStatGuidedCalls + v] += 1;
      if (best < 1e100) stats[kHeurStatGuidedFound + v] += 1;
    }
    if (!dp.go_on()) return finish();
  }
  // 27-30.
  if (dp.stop) return finish();
  meter_start(&phase[kHeurPhaseMeter], base);
  if (param_int<kRowSolutionLimit>(env) == 1 && final_root && level == 0) {
    dp.run(kHeurFixIntegral, 1, 0, 1e100);
    if (!dp.go_on()) return finish();
  }
  // The partition heuristics: the node variant, relax-and-fix in the final root call,
  // and the partition waves at the root.
  if (s->partition) {
    const int place = param_int<kRowPartitionPlace>(env);
    const int relax_fix = param_int<kRowPartRelaxAndFix>(env);
    const double w49 = dp.w(kHeurPartition);
    if (!root_call && start_vec && rins != 0 && w49 < 0.1 * W && (place & 2)) {
      dp.run(kHeurPartition, 1, 0, std::max(R, w49));
      if (!dp.go_on()) return finish();
    }
    if (root_call && relax_fix != 0 && final_call && level == 0 && root->restart_count == 0) {
      if (relax_fix & 1) dp.run(kHeurRelaxAndFix, 1, 0, 1e100);
      if (!dp.go_on()) return finish();
      if (relax_fix & 2) dp.run(kHeurRelaxAndFix, -1, 0, 1e100);
      if (!dp.go_on()) return finish();
    }
    if (root_call && !tree_defers_global_changes(s) && tree_pool_has_vector(s) && root->restart_count == 0 &&
        ((s->root_cycle == 1 && (place & 8)) || (final_call && (place & 4)))) {
      dp.run(kHeurPartition, 0, 0, 1e100);
      if (!dp.go_on()) return finish();
    }
  }
  (void)dp.go_on();
  return finish();
}

namespace {

// The root's last chance for models with bilinear rows whose relaxation gave no usable
// bound: the NLP heuristic, once, on its own phase meter.
int root_nlp_call(MipNode* node, WorkerContext* worker, WorkTimer* work) {
  MipState* s = node->owner;
  MipState* root = s->root ? s->root : s;
  SolverEnv* env = s->model->Env;
  if (node != s->root_node || roothelper_in_helper(s) || s->restart_level != 0 || env->SubMipLevel != 0) return 0;
  if (root->stats[kHeurStatNlpMark] != 0 || param_int<param_row("NLPHeur")>(env) == 0 ||
      !(param_dbl<kRowHeuristics>(env) > 0) || s->model->Data->NumBilinear == 0)
    return 0;
  double* base = work_of(work);
  WorkMeter* meter = &root->meters[kHeurPhaseNlp];
  meter_start(meter, base);
  const int rc = nlpheur_heuristic(node, worker, root->stats, nullptr, work);
  meter_stop(meter, base);
  return rc;
}

}  // namespace

int heur_dispatch_node(MipNode* node, WorkerContext* worker, int final_root, WorkTimer* work) {
  if (final_root && node->status == NodeStatus::Postponed) return root_nlp_call(node, worker, work);
  const NodeLpResult* r = node->result;
  if (!r || !r->solution || r->lp_status != kNodeLpOptimal) return 0;
  if (node->status != NodeStatus::Fractional && node->status != NodeStatus::Copied) return 0;
  MipState* s = node->owner;
  MipState* root = s->root ? s->root : s;
  int rins_step = 0, guided_step = 0;
  const bool root_call = node == s->root_node;
  if (root_call) ++s->root_cycle;
  // A tree node's call works on its worker's meters, statistics and RINS switches
  // (merged into the state after the node or round); the root's on the state's, with
  // every switch on.
  RinsSwitches all_on{1, 1, 1, 1};
  const bool own = !root_call && worker;
  WorkMeter* meters = own ? worker->meters : root->meters;
  double* stats = own ? worker->stats : root->stats;
  RinsSwitches* sw = own ? &worker->rins_switches : &all_on;
  // The worker's count of nodes done at this node: a round finishes its nodes after
  // the worker has gone on, so the count is the node's own sequence, not the worker's.
  const double count = own ? node->seq + 1 : 0.0;
  const int rc = heur_dispatch(node, worker, worker ? worker->relax : nullptr, 0, final_root, &rins_step, sw,
                               &guided_step, count, meters, meters + kHeurMeterBase, stats, work);
  // The effort is the state's: in a round its workers leave it alone.
  if (rc == 0 && (root_call || !tree_defers_global_changes(s))) rins_update_effort(s, rins_step, guided_step);
  return rc;
}

double heur_before_limit(double T, double nonzeros, double rows, double cols) {
  return T + 1e4 * nonzeros + 1e5 * (rows + cols);
}

int heur_run_before_relaxation(MipNode* node, WorkerContext* worker, int binheur, WorkMeter* heur, double* stats,
                               WorkTimer* work) {
  MipState* s = node->owner;
  MipState* root = s->root ? s->root : s;
  SolverEnv* env = s->model->Env;
  const ModelData* md = s->model->Data;
  double* base = work_of(work);
  double T = 0;
  for (int k = 0; k < kMipSearchMeters; ++k) T += meter_current_work(&s->meters[k], base);
  const double L = heur_before_limit(T, static_cast<double>(md->NumNZs), md->NumConstrs, md->NumVars);
  WorkMeter allowance;
  meter_init_start(&allowance, base, 0);
  meter_set_limit(&allowance, L);
  if (param_dbl<kRowHeuristics>(env) == 0) return 0;
  Dispatch dp{heur_entry, node, worker, nullptr, s, s->meters, heur, stats, work,
              static_cast<std::uint64_t>(param_int<kRowSeed>(env)) * 0x9E3779B97F4A7C15ull + 5, 0};
  auto between = [&]() { return dp.go_on() && !meter_limit_reached(&allowance, base); };
  const NodeLpResult* r = node->result;
  if (tree_pool_has_vector(s) && env->SubMipLevel == 0 && root->restart_count == 0 && r && !r->solution) {
    dp.run(kHeurImprove, 0, 0, L);
    if (dp.stop) return dp.rc == 10001 ? 10001 : 0;
    if (!between()) return 0;
  }
  if (context_best_bound(worker, s) <= 5e99) return 0;
  const int bh = param_int<kRowBinHeur>(env);
  if (bh != 0 && binheur) dp.run(kHeurBinary, bh, 0, L);
  if (dp.stop) return dp.rc == 10001 ? 10001 : 0;
  if (r && r->lp_status == 4) {
    int running = kMipInProgress;
    std::atomic_ref<int>(root->status).compare_exchange_strong(running, kMipInfeasible);
  }
  for (int v = 4; v >= 0; --v) {
    if (!between()) return 0;
    dp.run(kHeurBlind, v, 0, L - meter_current_work(&allowance, base));
    if (dp.stop) return dp.rc == 10001 ? 10001 : 0;
  }
  return 0;
}

int heur_submit_repaired_vector(SolverModel* model, MipState* s, MipNode* node, const double* x0, WorkTimer* work) {
  SolverEnv* env = s->model->Env;
  const int n = s->model->Data->NumVars;
  const double* glb = tree_local_lower_bounds(s);
  const double* gub = tree_local_upper_bounds(s);
  if (!glb || !gub) return 0;
  EnvBuffer<double> v;
  if (!v.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
  for (int j = 0; j < n; ++j) v[j] = x0[j];
  int changes = 0;
  tree_clip_solution(s, v.data(), glb, gub, &changes);
  if (changes == 0) return 0;
  double row = 0, integrality = 0;
  if (int rc = quality_violations(model ? model : s->model, v.data(), 0, &row, &integrality); rc != 0) return rc;
  if (row > 1e-6 || integrality > param_dbl<kRowIntFeasTol>(env)) {
    double z = 1e101;
    if (int rc = improve_repair_solution(s, v.data(), &z, work); rc != 0) return rc;
    if (z >= 1e101) return 0;
  }
  const double z = quality_objective_value(s->model, v.data());
  return sideeffect_submit_heuristic_solution(node, nullptr, v.data(), z, kHeurRepaired, nullptr, work);
}
