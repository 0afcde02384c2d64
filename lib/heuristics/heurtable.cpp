// The table of heuristics the dispatcher runs by source id. A built heuristic has an
// adapter from HeurCall to its own arguments; a heuristic not built yet has a stand-in
// row (built 0) that runs nothing and reports no solution, which only means fewer
// solutions. To add a heuristic, write its adapter and put it in its row.
#include <cstddef>

#include "heuristics/binheur.h"
#include "heuristics/blind.h"
#include "heuristics/cardtwoopt.h"
#include "heuristics/fixanddive.h"
#include "heuristics/fixedcharge.h"
#include "heuristics/greedy.h"
#include "heuristics/hailmary.h"
#include "heuristics/heur.h"
#include "heuristics/hintheur.h"
#include "mip/context.h"
#include "mip/heursource.h"
#include "heuristics/improve.h"
#include "heuristics/infimprove.h"
#include "heuristics/inttobin.h"
#include "heuristics/lagrange.h"
#include "heuristics/lurkheur.h"
#include "heuristics/minrel.h"
#include "heuristics/nlpheur.h"
#include "heuristics/partition.h"
#include "heuristics/partrelaxandfix.h"
#include "heuristics/pump.h"
#include "heuristics/pump2.h"
#include "heuristics/qubo.h"
#include "heuristics/relax.h"
#include "heuristics/rins.h"
#include "heuristics/rinsdive.h"
#include "heuristics/round.h"
#include "heuristics/setpart.h"
#include "heuristics/short.h"
#include "heuristics/zeroobj.h"
#include "mip/node.h"
#include "mip/tree.h"

namespace {

int standin(HeurCall*) { return 0; }

int run_round_lp(HeurCall* c) { return round_lp_solution(c->node, c->worker, &c->best, c->mode, c->work); }
int run_round_repair(HeurCall* c) {
  return round_and_repair(c->node, c->worker, c->mode, &c->best, c->work, c->budget);
}
int run_fix_lp_point(HeurCall* c) {
  return round_fix_lp_point(c->node, c->worker, &c->best, c->work, c->fraction, c->budget);
}
int run_fix_continuous(HeurCall* c) {
  return round_fix_continuous_by_reduced_cost(c->node, c->worker, &c->best, c->work, c->fraction);
}
// Mode 0: integral columns first; mode 1: at the global bounds.
int run_fix_integral(HeurCall* c) {
  if (c->mode == 1) return round_fix_at_global_bounds(c->node, c->worker, &c->best, c->work);
  return round_fix_integral_first(c->node, c->worker, &c->best, c->work, c->fraction);
}
int run_fix_branch_scores(HeurCall* c) {
  return round_fix_by_branching_scores(c->node, c->worker, &c->best, c->work, c->fraction);
}
int run_fix_root_range(HeurCall* c) { return round_fix_to_root_range(c->node, c->worker, &c->best, c->work); }
// The relaxation point as start vector, 100 rounds.
int run_lagrange(HeurCall* c) {
  const NodeLpResult* r = c->node->result;
  if (!r || !r->solution) return 0;
  return lagrange_heuristic(c->node, c->worker, c->gen, r->solution, nullptr, kLagrangeDispatchRounds, c->work,
                            c->budget, &c->best);
}
// Variants 0 and 1 (mode) of source 23.
int run_rins(HeurCall* c) {
  return rins_heuristic(c->node, c->worker, c->gen, c->mode, c->step, &c->best, c->work, c->fraction, c->budget);
}
int run_rins2(HeurCall* c) {
  return rins_heuristic(c->node, c->worker, c->gen, 2, c->step, &c->best, c->work, c->fraction, c->budget);
}
int run_rins_random(HeurCall* c) {
  return rins_random_order_heuristic(c->node, c->worker, c->gen, c->step, &c->best, c->work, c->budget);
}
int run_pool_average(HeurCall* c) {
  return rins_pool_average_heuristic(c->node, c->worker, c->gen, &c->best, c->work, c->budget);
}
int run_guided(HeurCall* c) {
  return rins_guided_heuristic(c->node, c->worker, c->gen, c->mode, c->step, &c->best, c->work, c->budget);
}
// The share of columns at their lower bounds comes as the fraction.
int run_lower_bound_fix(HeurCall* c) {
  return greedy_lower_bound_heuristic(c->node, c->worker, &c->best, c->work, c->fraction, nullptr);
}
int run_greedy(HeurCall* c) {
  return greedy_heuristic(c->node, c->worker, c->mode, &c->best, c->work, c->budget, nullptr);
}
// Mode 0: the hint completion; mode 1: the hint dive.
int run_hint(HeurCall* c) {
  if (c->mode == 1) return hintheur_dive(c->node, c->worker, c->gen, &c->best, c->work);
  return hintheur_heuristic(c->node, c->worker, c->gen, c->final_root, &c->best, c->work);
}
// Mode 0: the partition waves; mode 1: the node variant.
int run_partition(HeurCall* c) {
  if (c->mode == 1) return partition_node_heuristic(c->node, c->worker, c->gen, &c->best, c->work, c->budget);
  return partition_run(c->node, &c->best, c->work);
}
// The mode is the direction (1 increasing, -1 decreasing partition numbers).
int run_relax_fix(HeurCall* c) {
  return partrelaxandfix_heuristic(c->node, c->worker, c->mode, &c->best, c->work);
}
int run_rins_dive(HeurCall* c) { return rinsdive_heuristic(c->node, c->worker, &c->best, c->work, c->budget, nullptr); }
// Sources 19, 20 and 21 are the three strategy orders of one dive.
int run_fix_dive(HeurCall* c) {
  return fixanddive_heuristic(c->node, c->worker, c->rel, c->stats, c->source, &c->best, c->work, c->budget, nullptr);
}
// Mode 0: the feasibility pump; mode 1: the voting rounding (both report as source 28).
int run_pump(HeurCall* c) {
  if (c->mode == 1) return pump2_heuristic(c->node, c->worker, &c->best, c->work, nullptr);
  return pump_heuristic(c->node, c->worker, &c->best, c->work, nullptr, c->gen);
}
int run_hail_mary(HeurCall* c) { return hailmary_heuristic(c->node, c->worker, c->gen, &c->best, c->work); }
// Mode 0: the zero-objective variant; mode 1: the reduced-cost variant.
int run_zero_obj(HeurCall* c) {
  return zeroobj_heuristic(c->node, c->worker, &c->infeasible, &c->best, c->mode, c->work, c->budget);
}
// The node count comes as the mode and the sub-MIP's MIPFocus as the fraction (-1:
// its own): the dispatcher resolves MinRelNodes for the call, so the shared
// environment is never changed.
int run_min_rel(HeurCall* c) {
  return minrel_heuristic(c->node, c->worker, c->mode, &c->infeasible, &c->best, c->work, c->budget,
                          static_cast<int>(c->fraction));
}
// The variant comes as the mode and the caller's remaining allowance as the budget.
int run_blind(HeurCall* c) {
  return blind_heuristic(c->node, c->worker, c->mode, &c->best, c->budget, c->work);
}
int run_binary(HeurCall* c) { return binheur_heuristic(c->node, c->worker, c->mode, &c->best, c->work); }
int run_int_to_bin(HeurCall* c) { return inttobin_heuristic(c->node, c->worker, &c->best, c->work, c->budget); }
int run_relax(HeurCall* c) { return relax_heuristic(c->node, c->work, c->budget); }
int run_lurking(HeurCall* c) { return lurkheur_heuristic(c->node, &c->best, c->work); }
int run_obj_fix(HeurCall* c) {
  return round_fix_by_objective_submip(c->node, c->worker, c->rel, &c->best, c->work, c->budget);
}
int run_short(HeurCall* c) { return short_heuristic(c->node, c->worker, &c->best, c->work); }
int run_set_partition(HeurCall* c) {
  return binheur_setpart_search(c->node, c->worker, &c->best, c->work, c->budget);
}
int run_fixed_charge(HeurCall* c) {
  return fixedcharge_node_heuristic(c->node, c->worker, &c->best, c->work);
}
int run_card_two_opt(HeurCall* c) {
  MipState* s = c->node->owner;
  double* last = tree_defers_global_changes(s) && c->worker ? &c->worker->card_two_opt_obj : &s->card_two_opt_obj;
  return cardtwoopt_heuristic(c->node, c->worker, &c->heur[kHeurCardTwoOpt], last, &c->best, c->work, c->budget);
}
int run_nlp(HeurCall* c) { return nlpheur_heuristic(c->node, c->worker, c->stats, &c->best, c->work); }
int run_infimprove(HeurCall* c) {
  return infimprove_heuristic(c->node, c->worker, c->gen, &c->best, c->work, c->budget);
}
int run_qubo(HeurCall* c) { return qubo_heuristic(c->node, c->worker, c->gen, &c->best, c->work); }
int run_improve(HeurCall* c) {
  MipState* s = c->node->owner;
  // In a round each worker takes each incumbent once: which worker came first must not
  // decide what runs.
  double* last = tree_defers_global_changes(s) && c->worker ? &c->worker->improved_obj : &s->improved_obj;
  return improve_incumbent(c->node, c->worker, &c->heur[kHeurImprove], last, &c->best, c->work, c->budget);
}

constexpr HeurEntry kEntries[kHeurSourceCount] = {
    {0, nullptr, nullptr, 0},
    {1, nullptr, nullptr, 0},
    {2, nullptr, nullptr, 0},
    {3, nullptr, nullptr, 0},
    {4, nullptr, nullptr, 0},
    {kHeurBlind, "blind", run_blind, 1},
    {kHeurRoundLp, "round lp", run_round_lp, 1},
    {kHeurRoundRepair, "round and repair", run_round_repair, 1},
    {kHeurFixLpPoint, "fix lp point", run_fix_lp_point, 1},
    {kHeurFixContinuous, "fix by reduced cost", run_fix_continuous, 1},
    {kHeurShort, "short", run_short, 1},
    {kHeurBinary, "binary", run_binary, 1},
    {kHeurFixIntegral, "fix integral", run_fix_integral, 1},
    {kHeurLowerBoundFix, "lower-bound fixing", run_lower_bound_fix, 1},
    {kHeurFixBranchScores, "fix by branching scores", run_fix_branch_scores, 1},
    {kHeurLagrange, "lagrangian", run_lagrange, 1},
    {kHeurGreedy, "greedy", run_greedy, 1},
    {kHeurHint, "hints", run_hint, 1},
    {kHeurRinsDive, "rins dive", run_rins_dive, 1},
    {kHeurFixDive0, "fix and dive 0", run_fix_dive, 1},
    {kHeurFixDive1, "fix and dive 1", run_fix_dive, 1},
    {kHeurFixDive2, "fix and dive 2", run_fix_dive, 1},
    {kHeurHailMary, "hail mary", run_hail_mary, 1},
    {kHeurRins, "rins", run_rins, 1},
    {kHeurRinsRandom, "rins random", run_rins_random, 1},
    {kHeurRins2, "rins 2", run_rins2, 1},
    {kHeurPoolAverage, "pool average", run_pool_average, 1},
    {kHeurNoRel, "norel", standin, 0},
    {kHeurPump, "pump", run_pump, 1},
    {kHeurZeroObj, "zero objective", run_zero_obj, 1},
    {kHeurObjFix, "objective fixing", run_obj_fix, 1},
    {kHeurMinRel, "minrel", run_min_rel, 1},
    {kHeurComponents, nullptr, nullptr, 0},
    {kHeurRepaired, nullptr, nullptr, 0},
    {kHeurFixedCharge, "fixed charge", run_fixed_charge, 1},
    {kHeurIntToBin, "int2bin", run_int_to_bin, 1},
    {36, nullptr, nullptr, 0},
    {kHeurRelax, "relaxation", run_relax, 1},
    {kHeurFixRootRange, "fix root range", run_fix_root_range, 1},
    {kHeurLurkingBound, "lurking bound", run_lurking, 1},
    {kHeurGuidedRins, "guided rins", run_guided, 1},
    {kHeurScenarios, nullptr, nullptr, 0},
    {kHeurCardTwoOpt, "cardinality 2-opt", run_card_two_opt, 1},
    {kHeurImprove, "improve incumbent", run_improve, 1},
    {kHeurRelaxAndFix, "relax and fix", run_relax_fix, 1},
    {kHeurInfImprove, "infeasibility improvement", run_infimprove, 1},
    {kHeurSetPartition, "set partitioning", run_set_partition, 1},
    {kHeurQubo, "qubo", run_qubo, 1},
    {kHeurNlp, "nlp", run_nlp, 1},
    {kHeurPartition, "partition", run_partition, 1},
    {kHeurDegenMoves, nullptr, nullptr, 0},
};

constexpr bool rows_in_order() {
  for (int s = 0; s < kHeurSourceCount; ++s)
    if (kEntries[s].source != s) return false;
  return true;
}
static_assert(rows_in_order(), "heuristic table rows must sit at their source id");

}  // namespace

const HeurEntry* heur_entry(int source) {
  if (source < 0 || source >= kHeurSourceCount || !kEntries[source].run) return nullptr;
  return &kEntries[source];
}
