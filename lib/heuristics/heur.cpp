// The heuristic dispatcher (see heur.h). Budgets are work units, so the same run takes
// the same decisions: the root effort scales Heuristics by the nearest reference model
// size, and the rotating list's budget A by the search's total work.
//
// Not built yet (each only weakens: fewer or later solutions): every heuristic of the
// sequence but the two roundings (steps 1 and 2, at every call) and the completion of
// the relaxation point (source 8, at the final root call, outside sub-MIPs of
// sub-MIPs); node budgets; the RINS family and its effort update.
#include "heuristics/heur.h"

#include <cmath>

#include "heuristics/fixanddive.h"
#include "heuristics/greedy.h"
#include "heuristics/heursource.h"
#include "heuristics/pump.h"
#include "heuristics/pump2.h"
#include "heuristics/rinsdive.h"
#include "heuristics/round.h"
#include "mip/context.h"
#include "mip/node.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/meter.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kRowHeuristics = param_row("Heuristics");
constexpr int kRowRootHeurMult = param_row("QUOR_PAR_ROOTHEURMULT");

// Reference sizes of the root effort: rows, columns and the effort multiple.
constexpr double kSrows[6] = {796, 1810, 10700, 35800, 103000, 192000};
constexpr double kScols[6] = {783, 3910, 22500, 68900, 245000, 230000};
constexpr double kSmult[6] = {1, 1, 2, 3, 3, 3};
// Extra budget of the rotating list at the top level and inside sub-MIPs.
constexpr double kExtraTop = 1e7;
constexpr double kExtraSub = 1e5;
// The default Heuristics value at which the quick-dive switch cancels the budgets.
constexpr double kDefaultHeuristics = 0.05;
// Slack added to an entry's budget.
constexpr double kEntrySlack = 1e10;
// Fraction of the relaxation point's completion at the root.
constexpr double kRootFixFraction = 0.9;
// Node tests of the first rounding's repair flag.
constexpr unsigned kRepairModulus = 137;
constexpr unsigned kRepairResidue = 13;
// Sub-MIP level from which sub-MIP heuristics stay off (no nesting past it).
constexpr int kNoSubmipLevel = 2;

double* work_of(WorkTimer* t) { return t ? &t->work : nullptr; }

// Index of the nearest reference size (a later equal distance wins).
int nearest_reference(double rows, double cols) {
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

struct Dispatch {
  MipNode* node;
  WorkerContext* worker;
  MipState* s;
  WorkMeter* phase;
  WorkMeter* heur;
  double* stats;
  WorkTimer* work;

  // Runs one heuristic on the meter of its source and counts it. The error to return
  // (10001, 10011) or 0; *stop is set when the dispatcher must end.
  template <class F>
  int run(int source, F&& call, bool* stop) {
    double* base = work_of(work);
    double best = 1e100;
    const bool timed = !meter_is_running(&heur[source]);
    if (timed) meter_start(&heur[source], base);
    const int rc = call(&best);
    if (timed) meter_stop(&heur[source], base);
    stats[kHeurStatCalls + source] += 1;
    if (best < 1e100) stats[kHeurStatFound + source] += 1;
    if (rc != 0) {
      *stop = true;
      return rc == 10001 || rc == 10011 ? rc : 0;
    }
    return 0;
  }
  bool go_on() { return tree_check_termination(s, work) == kMipInProgress; }
};

}  // namespace

int heur_bandit_choose(double s0, double s1, double c0, double c1) {
  if (c1 == 0) return 1;
  if (c0 == 0) return 0;
  const double N = c0 + c1;
  return s0 / c0 + std::sqrt(2 * std::log(N) / c0) < s1 / c1 + std::sqrt(2 * std::log(N) / c1) ? 1 : 0;
}

int heur_dispatch(MipNode* node, WorkerContext* worker, Relaxation*, int, int final_root, int*, RinsSwitches*, int*,
                  double node_count, WorkMeter* phase, WorkMeter* heur, double* stats, WorkTimer* work) {
  MipState* s = node->owner;
  SolverEnv* env = s->model->Env;
  double* base = work_of(work);
  const double H = param_dbl<kRowHeuristics>(env);
  if (H == 0) {
    meter_stop_if_running(&phase[kHeurPhaseMeter], base);
    return 0;
  }
  Dispatch dp{node, worker, s, phase, heur, stats, work};
  if (!dp.go_on()) return 0;
  const bool root_call = node == s->root_node;
  const int level = env->SubMipLevel;

  // Effort: the rotating list's budget A at a root call.
  double W = 0;
  for (int k = 0; k < kMipSearchMeters; ++k) W += meter_current_work(&phase[k], base);
  double a = 0;
  if (root_call) {
    const int k = nearest_reference(s->model->Data->NumConstrs, s->model->Data->NumVars);
    a = param_dbl<kRowRootHeurMult>(env) * kSmult[k] * H;
  }
  double A = 0;
  if (!(H == kDefaultHeuristics && s->quick_dive)) A = a * W + (a > 0 ? (level == 0 ? kExtraTop : kExtraSub) : 0);

  const bool timed = !meter_is_running(&phase[kHeurPhaseMeter]);
  if (timed) meter_start(&phase[kHeurPhaseMeter], base);
  bool stop = false;
  int rc = 0;
  const unsigned n = static_cast<unsigned>(node_count);
  const int repair = root_call || n % kRepairModulus == kRepairResidue ? 1 : 0;
  rc = dp.run(kHeurRoundLp, [&](double* best) { return round_lp_solution(node, worker, best, repair, work); }, &stop);
  if (!stop && dp.go_on()) {
    rc = dp.run(kHeurRoundRepair, [&](double* best) { return round_and_repair(node, worker, 0, best, work, 1e100); },
                &stop);
  } else {
    stop = true;
  }
  // The relaxation point's completion, as the rotating list's entry at a root call.
  if (!stop && final_root && root_call && level < kNoSubmipLevel && dp.go_on()) {
    const double h = meter_current_work(&phase[kHeurPhaseMeter], base);
    const double w8 = meter_current_work(&heur[kHeurFixLpPoint], base);
    const double calls = stats[kHeurStatCalls + kHeurFixLpPoint];
    const double budget = A - w8 + kEntrySlack;
    const bool within = A > h || tree_incumbent_vector(s) == nullptr;
    if (within && !(calls > 0 && budget < 2 * w8 / calls))
      rc = dp.run(
          kHeurFixLpPoint,
          [&](double* best) { return round_fix_lp_point(node, worker, best, work, kRootFixFraction, budget); },
          &stop);
  }
  // ---- Dives and fallbacks: calls to move into the heuristic table ----
  if (!stop && final_root && root_call && level < kNoSubmipLevel) {
    constexpr double kLowerBoundShare = 0.95;
    if (dp.go_on())
      rc = dp.run(
          kHeurLowerBoundFix,
          [&](double* b) { return greedy_lower_bound_heuristic(node, worker, b, work, kLowerBoundShare, nullptr); },
          &stop);
    if (!stop && param_int<param_row("PumpPasses")>(env) != 0 && dp.go_on())
      rc = dp.run(kHeurPump, [&](double* b) { return pump_heuristic(node, worker, b, work, nullptr); }, &stop);
    for (int src = kHeurFixDive0; src <= kHeurFixDive2 && !stop && !tree_incumbent_vector(s) && dp.go_on(); ++src)
      rc = dp.run(
          src,
          [&](double* b) { return fixanddive_heuristic(node, worker, nullptr, stats, src, b, work, 1e100, nullptr); },
          &stop);
    if (!stop && param_int<param_row("QUOR_PAR_RINSDIVE")>(env) && tree_has_start_vector(s) && dp.go_on())
      rc = dp.run(
          kHeurRinsDive, [&](double* b) { return rinsdive_heuristic(node, worker, b, work, 1e100, nullptr); }, &stop);
    if (!stop && param_int<param_row("QUOR_PAR_GREEDYHEUR")>(env) > 0 && dp.go_on())
      rc = dp.run(
          kHeurGreedy, [&](double* b) { return greedy_heuristic(node, worker, 0, b, work, 1e100, nullptr); }, &stop);
    if (!stop && param_int<param_row("QUOR_PAR_SLAMHEUR")>(env) == 1 && dp.go_on())
      rc = dp.run(kHeurPump, [&](double* b) { return pump2_heuristic(node, worker, b, work, nullptr); }, &stop);
  }
  // ---- end of dives and fallbacks ----
  if (timed) meter_stop(&phase[kHeurPhaseMeter], base);
  return rc;
}

int heur_dispatch_node(MipNode* node, WorkerContext* worker, int final_root, WorkTimer* work) {
  const NodeLpResult* r = node->result;
  if (!r || !r->solution || r->lp_status != kNodeLpOptimal) return 0;
  if (node->status != NodeStatus::Fractional && node->status != NodeStatus::Copied) return 0;
  MipState* s = node->owner;
  MipState* root = s->root ? s->root : s;
  RinsSwitches sw{1, 1, 1, 1};
  int rins_step = 0, guided_step = 0;
  const double count = node == s->root_node || !worker ? 0.0 : worker->node_counter;
  return heur_dispatch(node, worker, nullptr, 0, final_root, &rins_step, &sw, &guided_step, count, root->meters,
                       root->meters + kHeurMeterBase, root->stats, work);
}
