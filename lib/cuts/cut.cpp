// The cut separation pass, its work budget and the closing step (see cut.h).
//
// A pass runs in this order: the search's total work and the pool limits; the lazy-row
// check; the early ends; the Gomory pass limit and rank; the family flags; the work
// budgets; the working storage; the shared preparation (implied bounds, the
// bound-substitution table, the GUB structure) inside the preparation meter; phase A
// (up to two sweeps, the first at a point moved towards the incumbent when allowed);
// phase B; the closing step. Every separator call is metered and counted, and after
// every slot of the order the search status is checked.
//
// Until the MIP search keeps them, these answer as stand-ins that only weaken: the
// lazy-row check finds nothing and no cut loop is suspended.
//
// The search's total work W that scales the budgets is the calling thread's work
// counter. Worker timers start each round from the search's counter, so it already
// holds the work of the whole search up to the last merge; adding the other workers'
// live counters would read memory their threads are writing and make which families
// run depend on timing, so the same parameters and thread count would no longer give
// the same search.
#include "cuts/cut.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cuts/bqpcuts.h"
#include "cuts/clique.h"
#include "cuts/cover.h"
#include "cuts/flowpath.h"
#include "cuts/gomory.h"
#include "cuts/gubcov.h"
#include "cuts/implbd.h"
#include "cuts/infproofcuts.h"
#include "cuts/lapcuts.h"
#include "cuts/mipsep.h"
#include "cuts/mir.h"
#include "cuts/modk.h"
#include "cuts/netcut.h"
#include "cuts/pairvars.h"
#include "cuts/probelift.h"
#include "cuts/projimplbd.h"
#include "cuts/qcouter.h"
#include "cuts/relaxliftcuts.h"
#include "cuts/rltcuts.h"
#include "cuts/submipcut.h"
#include "cuts/symmcut.h"
#include "mip/symmetry.h"
#include "cuts/weaksymmcut.h"
#include "cuts/zerohalf.h"
#include "mip/boundset.h"
#include "mip/context.h"
#include "mip/qcprelax.h"
#include "mip/cutset.h"
#include "mip/node.h"
#include "mip/relsolve.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

// Decides which cut families run in one separation pass and calls their separators. Each decision
// narrows in stages: the family's level and the pass number set a flag, the work budget may clear
// it, and the flags left decide which shared arrays are prepared. The running cut count links the
// steps: a rise marks a call as successful, holds back the mod-k calls and cancels the second
// sweep. One work counter feeds the meters, the budgets and the status checks, so it has to be the
// same object throughout a pass.
constexpr int kRowCuts = param_row("Cuts");
constexpr int kRowCoverCuts = param_row("CoverCuts");
constexpr int kRowModKCuts = param_row("ModKCuts");
constexpr int kRowZeroHalfCuts = param_row("ZeroHalfCuts");
constexpr int kRowLiftProjectCuts = param_row("LiftProjectCuts");
constexpr int kRowGomoryPasses = param_row("GomoryPasses");
constexpr int kRowGUBCoverCuts = param_row("GUBCoverCuts");
constexpr int kRowNetworkCuts = param_row("NetworkCuts");
constexpr int kRowSubMIPCuts = param_row("SubMIPCuts");
constexpr int kRowRelSubMIPCuts = param_row("QUOR_PAR_RELSUBMIPCUTS");
constexpr int kRowRelaxLiftCuts = param_row("RelaxLiftCuts");
constexpr int kRowPairVarCut = param_row("QUOR_PAR_PAIRVARCUT");
constexpr int kRowSymmCut = param_row("QUOR_PAR_SYMMCUT");
constexpr int kRowRLTCuts = param_row("RLTCuts");
constexpr int kRowBQPCuts = param_row("BQPCuts");
constexpr int kRowPSDCuts = param_row("PSDCuts");
constexpr int kRowFlowPathCuts = param_row("FlowPathCuts");
constexpr int kRowMIRCuts = param_row("MIRCuts");
constexpr int kRowFlowCoverCuts = param_row("FlowCoverCuts");
constexpr int kRowStrongCGCuts = param_row("StrongCGCuts");
constexpr int kRowDualReductions = param_row("DualReductions");
constexpr int kRowCloseCuts = param_row("QUOR_PAR_CLOSECUTS");
constexpr int kRowFeasTol = param_row("FeasibilityTol");

// Models beyond this many nonzeros are not separated (4e9 / 3).
constexpr double kMaxNonzeros = 4e9 / 3.0;
// Root passes have numbers up to this one.
constexpr int kLastRootPass = 99;
// Weight of the LP point in the shifted point (the rest is the incumbent's).
constexpr double kShiftWeight = 0.8;
// Families of a model with this many times more columns than rows run less.
constexpr int kWideModel = 10;
// The Gomory separator of automatic mode may run one pass further when the bound moved
// by this much relative to the first root bound.
constexpr double kGomoryBoundMove = 1e-4;

// Level 2 and up runs in root and tree passes, level 1 only in passes 0 to 99, and level 0 or
// below not at all. With level 1, pass 99 gives true and pass 100 gives false.
bool root_rule(int level, int pass) { return level >= 2 || (level == 1 && pass <= kLastRootPass); }

bool wide_model(const ModelData* d) {
  // The comparison is strict and done in double, so ten times the row count cannot overflow an
  // int. With 100 rows, 1000 columns are not wide but 1001 are.
  return static_cast<double>(d->NumVars) > static_cast<double>(kWideModel) * d->NumConstrs;
}

// The current work of meter t of every cut meter block the MIP states hold (not the
// worker contexts'): the main state's and the given state's when it is another.
double family_work(const MipState* s, int t, const double* work) {
  // The main state's meter is added once. When s is the main state itself, the second term is
  // skipped, or its work would count twice.
  const MipState* main = tree_root_state(s);
  double f = meter_current_work(&main->meters[kCutMeterBase + t], work);
  if (s != main) f += meter_current_work(&s->meters[kCutMeterBase + t], work);
  return f;
}

// Holds borrowed pointers only and frees nothing. meters and stats may be null and are tested
// before use, while cut_count, work and w are dereferenced unchecked, so callers substitute local
// objects for null arguments first.
struct Pass {
  MipNode* node;
  MipState* s;
  SolverEnv* env;
  const ModelData* d;
  Relaxation* rel;
  WorkerContext* worker;
  int pass;
  int* cut_count;
  WorkMeter* meters;
  double* stats;
  WorkTimer* work;
  double* w;            // the work counter's value

  // Runs one separator call inside family t's meter and counters.
  template <class F>
  int call(int t, F&& separator) {
    // The count is saved before the call, since a success is recognised only by the count having
    // risen. A call that adds seven cuts still adds 1.0 to the successes, which keeps successes
    // divided by calls between 0 and 1.
    const int before = *cut_count;
    if (meters) meter_start(&meters[t], w);
    const int rc = separator();
    // The meter is stopped before the return code is looked at, so a failing separator does not
    // leave its family's meter running.
    if (meters) meter_stop(&meters[t], w);
    if (stats) {
      stats[kCutStatCalls + t] += 1.0;
      if (*cut_count > before) stats[kCutStatSuccess + t] += 1.0;
    }
    return rc;
  }
  // False once the search status left "in progress".
  bool go_on() { return tree_check_termination(s, work) == kMipInProgress; }
};

// Working storage of one pass, freed on every path.
struct PassStorage {
  explicit PassStorage(SolverEnv* e) : env(e) {}
  SolverEnv* env;
  EnvBuffer<int> implied[2];
  EnvBuffer<int> subst[2];
  // These two arrays and the GUB structure are allocated by the preparation calls, not by
  // EnvBuffer, so the destructor has to release them through the same environment. They start as
  // null because a pass can return before they are filled.
  int* table_ind = nullptr;
  double* table_val = nullptr;
  GubStructure* gub = nullptr;
  EnvBuffer<double> shifted;
  EnvBuffer<int> gomory_cand;
  ~PassStorage() {
    malloc_free(env, table_ind);
    malloc_free(env, table_val);
    gubcov_free_structure(env, &gub);
  }
};

// Reads the integer member of the parameter entry, so it fits integer parameters only; the
// feasibility tolerance is read through param_dbl instead.
int param_of(const SolverEnv* env, int row) { return env->Param[row].i; }

}  // namespace

// Compares a family's cost with an allowance that depends on its success rate and on the search's
// total work. It can only clear the flag, never set it, so a family that is already off stays off.
void cut_family_over_budget(const MipState* state, WorkMeter* meters, const double* stats, int t, int* flag,
                            const double* work, double total_work) {
  const double calls = stats[kCutStatCalls + t];
  // A family that has not been called yet has no success rate. Returning here leaves its flag
  // alone and avoids a division by zero.
  if (!(calls > 0)) return;
  const double rate = stats[kCutStatSuccess + t] / calls;
  const double m = meter_current_work(&meters[t], work);
  const double f = family_work(state, t, work);
  const double N = tree_root_state(state)->explored;
  // The share of total work shrinks as explored nodes grow: N = 0 gives 1, N = 1000 gives 0.5, and
  // N = 10000 gives about 0.0099, which the next line raises to the floor of 0.01.
  double e = 1e6 / (N * N + 1e6);
  if (e <= 0.01) e = 0.01;
  // Both the caller's meter and the work summed over the states must exceed their limits. Take 5
  // successes in 1000 calls, N = 1000 and total work 1e9: the rate 0.005 selects the strict
  // branch, so the family goes off once m is above 1e7 and f above 1e7 + 0.1 * 0.5 * 1e9 = 6e7.
  // From a rate of 0.01 upwards, the fixed part is 1e9 and the factor 0.2.
  const bool over = rate < 0.01 ? (m > 1e7 && f > 1e7 + 0.1 * e * total_work)
                                : (m > 1e9 && f > 1e9 + 0.2 * e * total_work);
  if (over) *flag = 0;
}

// The limit is exclusive, as callers test pass < *limit; a limit of 2 therefore means passes 0 and
// 1. Both outputs are zeroed first, so tree passes, and negative settings other than -1, -2 and
// -3, get no Gomory cuts.
void cut_gomory_limits(const MipNode* node, int pass, int* limit, int* max_rank) {
  *limit = 0;
  *max_rank = 0;
  if (pass >= kCutTreePass) return;
  const MipState* s = node->owner;
  const ModelData* d = s->model->Data;
  // Automatic mode (-1) looks at the pool and the model's shape, while the other settings map
  // directly. A setting G of 0 or more is itself the limit, and the rank grows at half speed
  // beyond 5: G = 4 gives rank 4, G = 10 gives 5 + 5 / 2 = 7 in integer division.
  const int G = s->cut.gomory;
  if (G == -1) {
    const CutPool* pool = s->cuts;
    const int active = pool ? pool->active.count : 0;
    int gomory = 0;
    for (int k = 0; k < active; ++k) {
      const int t = pool->active.records[k]->type;
      gomory += t == kCutIdxGomory || t == kCutIdxLiftProject;
    }
    // An empty pool does not qualify: the extension needs evidence that Gomory or lift-and-project
    // cuts alone moved the bound.
    const bool only_gomory = active > 0 && gomory == active;
    const double B = s->root_lp_obj;
    // With a first root bound of 1000 the node's bound must exceed 1000 + 1e-4 * 1001 = 1000.1001.
    // The limit then becomes pass + 1, which lets the current pass run; this matters in pass 2, as
    // pass 1 is already inside the default limit of 2. Otherwise, a wide model whose general
    // integers number less than a tenth of its binaries gets limit 0: with 1000 binaries, 99
    // general integers qualify and 100 do not.
    if (active > 0 && !wide_model(d) && (pass == 1 || pass == 2) &&
        node->lp_obj > B + kGomoryBoundMove * (std::fabs(B) + 1.0) && only_gomory) {
      *limit = pass + 1;
      *max_rank = 2;
    } else if (wide_model(d) && 10 * (d->NumIntVars - d->NumBinVars) < d->NumBinVars) {
      *limit = 0;
      *max_rank = 2;
    } else {
      *limit = 2;
      *max_rank = 2;
    }
  } else if (G == -2) {
    *limit = 1;
    *max_rank = 2;
  } else if (G == -3) {
    *limit = 15;
    *max_rank = 5;
  } else if (G >= 0) {
    *limit = G;
    *max_rank = G <= 5 ? G : 5 + (G - 5) / 2;
  }
}

int cut_separation_pass(MipNode* node, Relaxation* rel, WorkerContext* worker, int pass, int* cut_count,
                        WorkMeter* meters, double* stats, WorkTimer* work) {
  MipState* s = node->owner;
  const MipState* main = tree_root_state(s);
  // Null arguments are replaced by locals so that the steps below can write without testing.
  // Without a timer the total work starts at 0, which leaves just the fixed parts of the budgets.
  WorkTimer scratch_timer{};
  if (!work) work = &scratch_timer;
  int scratch_count = 0;
  if (!cut_count) cut_count = &scratch_count;
  Pass p{node, s, s->model->Env, s->model->Data, rel, worker, pass, cut_count, meters, stats, work, &work->work};
  SolverEnv* env = p.env;
  const ModelData* d = p.d;
  const int n = d->NumVars, m = d->NumConstrs;
  const NodeLpResult* res = node->result;
  // Only with a point to separate.
  if (!res || !res->solution) return 0;
  const double* x = res->solution;
  // The solution array holds n column entries, then res->rows entries, then the values read here.
  // The middle length comes from the LP result, not from the model's row count m, as the two can
  // differ.
  const double* rc = res->solution + n + res->rows;
  const int frac_count = std::max(res->frac_count, 0);
  const int* frac = res->cand;

  // Total work, pool state and limits.
  const double W = work->work;
  const CutPool* pool = s->cuts;
  const int active = pool ? pool->active.count : 0;
  const std::int64_t active_nz = pool ? pool->active.nonzeros : 0;
  const int close_cuts = param_of(env, kRowCloseCuts);
  int row_limit = 0;
  std::int64_t nz_limit = 0;
  cut_pool_limits(s, &row_limit, &nz_limit);

  // Lazy rows: the search checks its lazy rows against each candidate solution; the
  // pass takes none into the LP itself.

  // Early ends.
  const double rel_nz = rel && rel->model && rel->model->Data ? static_cast<double>(rel->model->Data->NumNZs) : 0.0;
  // Each of these ends returns 0 with the cut count untouched, so the caller sees a normal pass
  // that found nothing. The nonzero counts are compared strictly, while a pool that has just
  // reached a limit already stops the pass.
  if (rel_nz > kMaxNonzeros || static_cast<double>(d->NumNZs) > kMaxNonzeros || active_nz >= nz_limit ||
      active >= row_limit || (pool && cutset_pool_overflow(pool)))
    return 0;

  // Gomory pass limit and rank.
  int gomory_limit = 0, gomory_rank = 0;
  // This must come before the family flags, because lift-and-project at level -1 follows the
  // Gomory limit.
  cut_gomory_limits(node, pass, &gomory_limit, &gomory_rank);

  // Family flags.
  const int* L = s->cut.level;
  const int cuts_param = param_of(env, kRowCuts);
  // The flags are ints because the budget check clears them through an int pointer.
  int cover_on = root_rule(L[kCutCover], pass);
  int implied_on = root_rule(L[kCutImplied], pass);
  int projimpl_on = root_rule(L[kCutProjImplied], pass);
  int clique_on = root_rule(L[kCutClique], pass);
  int gub_on = root_rule(L[kCutGUBCover], pass);
  int flowpath_on = root_rule(L[kCutFlowPath], pass);
  // Keeps the level instead of a plain yes or no, since the MIR call receives the number and a 1
  // may later be promoted to 2.
  auto mir_value = [&](int level) { return level >= 2 ? level : (level == 1 && pass <= kLastRootPass ? 1 : 0); };
  int mir_v = mir_value(L[kCutMIR]), flowcov_v = mir_value(L[kCutFlowCover]), scg_v = mir_value(L[kCutStrongCG]);
  int network_on = L[kCutNetwork] > 0 && pass <= kLastRootPass;
  int zerohalf_on = 0;
  if (L[kCutZeroHalf] >= 2) {
    // Even at level 2 or more, tree passes need either the Gomory setting -3 or a Cuts parameter
    // above 1; root passes need neither.
    zerohalf_on = s->cut.gomory == -3 || cuts_param > 1 || pass <= kLastRootPass;
  } else if (L[kCutZeroHalf] == 1) {
    // On a wide model with the parameter left at -1, level 1 stops after pass 2, so only passes 0,
    // 1 and 2 run.
    zerohalf_on = pass <= kLastRootPass &&
                  !(param_of(env, kRowZeroHalfCuts) == -1 && wide_model(d) && pass > 2);
  }
  int modk_on = L[kCutModK] > 0 && s->obj_step >= 0 && pass <= kLastRootPass &&
                !(L[kCutModK] == 1 && param_of(env, kRowModKCuts) == -1 && wide_model(d) && pass > 2);
  const int lap_level = L[kCutLiftProject];
  // A positive level runs in every root pass, while -1 runs only as long as Gomory does. The limit
  // used here is the one before the work budget, so a Gomory family switched off below does not
  // switch this one off.
  int lap_on = lap_level != 0 && pass <= kLastRootPass && (lap_level > 0 || (lap_level == -1 && pass < gomory_limit));
  int pairvars_on = root_rule(L[kCutPairVars], pass) && s->pairs != nullptr;
  int symmetry_on = root_rule(L[kCutSymmetry], pass) && symmetry_structure_of(s) != nullptr;
  const int probelift_on = root_rule(L[kCutProbeLift], pass);
  const int infproof_on = root_rule(L[kCutInfProof], pass) && worker;
  int rlt_on = root_rule(L[kCutRLT], pass);
  int relaxlift_on = root_rule(L[kCutRelaxLift], pass);
  int bqp_on = root_rule(L[kCutBQP], pass);
  int psd_on = root_rule(L[kCutPSD], pass);
  const int sep_level = L[kCutMIPSep];
  // Depends on the level of the cover family, not on its flag, so a cover family stopped by its
  // budget leaves this one running. Level 1 also waits until the main state has restarted at least
  // once.
  const int mipsep_on = pass <= kLastRootPass && L[kCutCover] >= 1 && sep_level >= 1 &&
                        (sep_level != 1 || main->restart_count > 0);
  const int sub_level = L[kCutSubMIP];
  // The SubMipLevel test keeps a nested solve from starting further sub-MIPs of its own. Level 1
  // leaves out passes 0 and 1.
  int submip_on = (sub_level >= 2 || (sub_level == 1 && pass >= 2 && pass <= kLastRootPass)) &&
                  env->SubMipLevel == 0;
  const bool at_root_node = node == s->root_node;
  int relsub_on = L[kCutRelSubMIP] != 0 && pass >= 2 && pass <= kLastRootPass && at_root_node &&
                  env->SubMipLevel == 0;
  const int weaksymm_on = s->cut.weak_symmetry != 0 && pass == 0 && at_root_node && env->SubMipLevel == 0;

  // Work budgets.
  if (meters && stats) {
    auto budget = [&](int t, int level_ok, int param_row_index, int* flag) {
      // Only a family whose own parameter is still -1 can be stopped by its budget; an explicit
      // user setting is kept whatever the family costs.
      if (level_ok && param_of(env, param_row_index) == -1 && *flag)
        cut_family_over_budget(s, meters, stats, t, flag, p.w, W);
    };
    budget(kCutIdxCover, L[kCutCover] > 0, kRowCoverCuts, &cover_on);
    budget(kCutIdxModK, L[kCutModK] > 0, kRowModKCuts, &modk_on);
    budget(kCutIdxZeroHalf, L[kCutZeroHalf] > 0, kRowZeroHalfCuts, &zerohalf_on);
    budget(kCutIdxLiftProject, lap_level != 0, kRowLiftProjectCuts, &lap_on);
    // Gomory has a pass limit instead of a flag, so a local flag takes the verdict and a limit of
    // 0 switches it off. That also keeps the automatic relaxed sub-MIP from running, as it needs a
    // pass of at least 2 and at most limit + 1.
    if (s->cut.gomory < 0 && param_of(env, kRowGomoryPasses) == -1 && pass < gomory_limit) {
      int on = 1;
      cut_family_over_budget(s, meters, stats, kCutIdxGomory, &on, p.w, W);
      if (!on) gomory_limit = 0;
    }
    budget(kCutIdxGUBCover, L[kCutGUBCover] > 0, kRowGUBCoverCuts, &gub_on);
    budget(kCutIdxNetwork, L[kCutNetwork] > 0, kRowNetworkCuts, &network_on);
    budget(kCutIdxSubMIP, sub_level > 0, kRowSubMIPCuts, &submip_on);
    budget(kCutIdxRelSubMIP, L[kCutRelSubMIP] > 0, kRowRelSubMIPCuts, &relsub_on);
    budget(kCutIdxRelaxLift, L[kCutRelaxLift] > 0, kRowRelaxLiftCuts, &relaxlift_on);
    budget(kCutIdxPairVars, L[kCutPairVars] > 0, kRowPairVarCut, &pairvars_on);
    budget(kCutIdxSymmetry, L[kCutSymmetry] > 0, kRowSymmCut, &symmetry_on);
    budget(kCutIdxRLT, L[kCutRLT] > 0, kRowRLTCuts, &rlt_on);
    // Both families share one meter and one pair of counters, so there is a single verdict. It is
    // then applied to each of them separately, depending on whether its own parameter is -1.
    if ((bqp_on && L[kCutBQP] > 0) || (psd_on && L[kCutPSD] > 0)) {
      int on = 1;
      cut_family_over_budget(s, meters, stats, kCutIdxBQP, &on, p.w, W);
      if (!on) {
        if (param_of(env, kRowBQPCuts) == -1) bqp_on = 0;
        if (param_of(env, kRowPSDCuts) == -1) psd_on = 0;
      }
    }
    budget(kCutIdxFlowPath, L[kCutFlowPath] > 0, kRowFlowPathCuts, &flowpath_on);
    // MIR, flow cover and strong CG are also metered as one family: one check, then up to three
    // values cleared.
    if (mir_v || flowcov_v || scg_v) {
      int on = 1;
      cut_family_over_budget(s, meters, stats, kCutIdxMIR, &on, p.w, W);
      if (!on) {
        if (param_of(env, kRowMIRCuts) == -1) mir_v = 0;
        if (param_of(env, kRowFlowCoverCuts) == -1) flowcov_v = 0;
        if (param_of(env, kRowStrongCGCuts) == -1) scg_v = 0;
      }
    }
  }
  const bool gomory_on = pass < gomory_limit;

  // Working storage.
  PassStorage st(env);
  const auto nm = static_cast<std::size_t>(n) + static_cast<std::size_t>(m);
  // The arrays have one entry per column followed by one per row. The three families that need the
  // substitution table below are all in this list, so the table builder always finds the implied
  // arrays allocated.
  const bool want_implied = cover_on || gub_on || zerohalf_on || modk_on || network_on;
  if (want_implied && (!st.implied[0].alloc_zeroed(env, nm) || !st.implied[1].alloc_zeroed(env, nm))) return 10001;
  bool have_subst = pass <= kLastRootPass && (cover_on || gub_on || network_on);
  if (have_subst && (!st.subst[0].alloc_zeroed(env, static_cast<std::size_t>(n)) ||
                     !st.subst[1].alloc_zeroed(env, static_cast<std::size_t>(n))))
    return 10001;

  // Preparation, inside the preparation meter.
  if (meters) meter_start(&meters[kCutMeterPrep], p.w);
  // Errors and stops inside this block are held in prep_rc and stop instead of returning at once,
  // so that the preparation meter is always stopped before the function leaves.
  int prep_rc = 0;
  if (want_implied) {
    if (s->domain) {
      prep_rc = boundset_best_implied_bounds(s, x, st.implied[0].data(), st.implied[1].data(), 0);
    } else {
      // Without a domain nothing can be looked up, so the entries are set to -1 in place of the
      // zeros left by the allocation.
      for (std::size_t k = 0; k < nm; ++k) st.implied[0][k] = st.implied[1][k] = -1;
    }
    *p.w += 2.0 * static_cast<double>(nm);
  }
  if (prep_rc == 0 && have_subst) {
    prep_rc = cover_build_bound_substitution(s, x, 1, st.implied[0].data(), st.implied[1].data(),
                                             st.subst[0].data(), st.subst[1].data(), &st.table_ind, &st.table_val,
                                             p.w);
    // Success without a table means there is nothing to substitute. Dropping both arrays and the
    // flag together makes the separators receive null pointers instead of zero-filled arrays with
    // no table behind them.
    if (prep_rc == 0 && !st.table_ind) {
      st.subst[0].reset();
      st.subst[1].reset();
      have_subst = false;
    }
  }
  bool stop = false;
  if (prep_rc == 0) stop = !p.go_on();
  // Comes after the implied bounds because the structure is built from them; gub_on is one of the
  // conditions that allocate those arrays.
  if (prep_rc == 0 && !stop && gub_on) {
    prep_rc = gubcov_build_structure(s->model, st.implied[0].data(), st.implied[1].data(), s->col_types,
                                     tree_local_lower_bounds(s), tree_local_upper_bounds(s), d->Rhs, &st.gub);
    if (prep_rc == 0) stop = !p.go_on();
  }
  if (meters) meter_stop(&meters[kCutMeterPrep], p.w);
  if (prep_rc != 0) return prep_rc;
  if (stop) return 0;

  // Null tells a separator that the data was not prepared. MIR takes il and iu but does not
  // request them, so it gets null when none of the requesting families is on.
  const int* il = want_implied ? st.implied[0].data() : nullptr;
  const int* iu = want_implied ? st.implied[1].data() : nullptr;
  const int* sl = have_subst ? st.subst[0].data() : nullptr;
  const int* su = have_subst ? st.subst[1].data() : nullptr;
  // The keys stay those of the LP solution even when a sweep separates the shifted point.
  const double* keys = rc;
  double* w = p.w;

  // Phase A: sweep 0 at the shifted point when allowed and a stored solution exists;
  // sweep 1 at the LP point when sweep 0 found nothing at the shifted point.
  const bool shift_allowed = close_cuts == 2 || (close_cuts == 1 && node->depth == 0);
  bool shifted_built = false;
  for (int sweep = 0; sweep < 2; ++sweep) {
    const int sweep_start = *cut_count;
    const double* pt = x;
    // The shifted point needs a stored vector. Without one, sweep 0 falls back to the LP point.
    if (sweep == 0 && shift_allowed && tree_pool_has_vector(s)) {
      const double* inc = tree_incumbent_vector(s);
      if (inc) {
        if (!st.shifted.alloc_zeroed(env, std::max<std::size_t>(nm, 1))) return 10001;
        double* sp = st.shifted.data();
        // Moves a fifth of the way to the incumbent: an LP value of 0.5 and an incumbent value of
        // 1 give 0.4 + 0.2 = 0.6.
        for (int j = 0; j < n; ++j) sp[j] = kShiftWeight * x[j] + (1.0 - kShiftWeight) * inc[j];
        // The row part has to be recomputed for the moved columns: it starts at the right-hand
        // side, and the next loop subtracts each column's contribution. A row with right-hand side
        // 10 and one coefficient 3 on a column at 0.6 ends at 10 - 1.8 = 8.2.
        for (int i = 0; i < m; ++i) sp[n + i] = d->Rhs[i];
        for (int j = 0; j < n; ++j)
          for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q)
            sp[n + d->RowIndex[q]] -= d->ColValue[q] * sp[j];
        *w += static_cast<double>(d->NumNZs) + static_cast<double>(nm);
        shifted_built = true;
        pt = sp;
      }
    }
    int r = 0;
    if (cover_on) {
      r = p.call(kCutIdxCover, [&] {
        return cover_separate(node, s, worker, pt, keys, il, iu, sl, su, st.table_ind, st.table_val, infproof_on,
                              cut_count, w);
      });
      if (r) return r;
    }
    // The status is checked even when the slot before it was off. Stopping returns 0, and the cuts
    // already counted stay counted.
    if (!p.go_on()) return 0;
    if (implied_on) {
      if ((r = p.call(kCutIdxImplied, [&] { return implbd_separate(node, s, pt, cut_count, w); }))) return r;
    }
    if (!p.go_on()) return 0;
    if (projimpl_on) {
      r = p.call(kCutIdxProjImplied,
                 [&] { return projimplbd_separate(node, s, pt, frac_count, frac, cut_count, w); });
      if (r) return r;
    }
    if (!p.go_on()) return 0;
    if (clique_on) {
      if ((r = p.call(kCutIdxClique, [&] { return clique_separate(node, s, pt, keys, cut_count, w); }))) return r;
    }
    if (!p.go_on()) return 0;
    if (gub_on) {
      r = p.call(kCutIdxGUBCover, [&] {
        return gubcov_separate(node, s, pt, st.gub, il, iu, sl, su, st.table_ind, st.table_val, cut_count, w);
      });
      if (r) return r;
    }
    if (!p.go_on()) return 0;
    if (flowpath_on) {
      if ((r = p.call(kCutIdxFlowPath, [&] { return flowpath_separate(node, s, pt, cut_count, w); }))) return r;
    }
    if (!p.go_on()) return 0;
    if (mir_v || flowcov_v || scg_v) {
      // After a restart the root runs the root-only members as if always on.
      const bool promote = node->depth == 0 && main->restart_count > 0;
      // Only a value of 1 is raised; 0 stays off and higher levels pass unchanged. The promotion
      // uses local copies, so the flags keep their values for the second sweep.
      const int mv = promote && mir_v == 1 ? 2 : mir_v;
      const int fv = promote && flowcov_v == 1 ? 2 : flowcov_v;
      const int sv = promote && scg_v == 1 ? 2 : scg_v;
      r = p.call(kCutIdxMIR, [&] {
        return mir_separate(node, s, pt, keys, mv, fv, 0, sv, nullptr, il, iu, cut_count, stats, w);
      });
      if (r) return r;
    }
    if (!p.go_on()) return 0;
    if (network_on) {
      if ((r = p.call(kCutIdxNetwork, [&] { return netcut_separate(node, s, pt, cut_count, w); }))) return r;
    }
    if (!p.go_on()) return 0;
    // The second network separator runs in the same family, so one sweep can add two calls to the
    // network counters.
    if (network_on) {
      r = p.call(kCutIdxNetwork, [&] { return netcut_separate_flow(node, s, pt, il, iu, cut_count, w); });
      if (r) return r;
    }
    if (!p.go_on()) return 0;
    const int before_zerohalf = *cut_count;
    if (zerohalf_on) {
      r = p.call(kCutIdxZeroHalf,
                 [&] { return zerohalf_separate(node, s, pt, il, iu, L[kCutZeroHalf], cut_count, w); });
      if (r) return r;
    }
    if (!p.go_on()) return 0;
    const int before_mod3 = *cut_count;
    // Modulus 3 is tried only if zero-half added nothing, which also holds when zero-half is off.
    // Modulus 5 follows only if modulus 3 found nothing either.
    if (modk_on && *cut_count == before_zerohalf) {
      if ((r = p.call(kCutIdxModK, [&] { return modk_separate(node, s, pt, il, iu, 1, 3, cut_count, w); }))) return r;
    }
    if (!p.go_on()) return 0;
    if (modk_on && *cut_count == before_zerohalf && *cut_count == before_mod3) {
      if ((r = p.call(kCutIdxModK, [&] { return modk_separate(node, s, pt, il, iu, 1, 5, cut_count, w); }))) return r;
    }
    if (!p.go_on()) return 0;
    // If no shifted point was built, sweep 0 has already used the LP point and a second sweep
    // would repeat it. Cuts found at the shifted point also end the loop, so sweep 1 serves only
    // as a fallback.
    if (!(shifted_built && sweep == 0 && *cut_count == sweep_start)) break;
  }

  // Phase B, at the LP point.
  int cand_count = 0;
  // Gomory fills this list with candidates for lift-and-project, which is why Gomory has to run
  // first. No list is made at lift-and-project levels above 1, and the null pointer then selects
  // the full set of fractional variables.
  if (gomory_on && lap_on && lap_level <= 1 && frac_count > 0) {
    if (!st.gomory_cand.alloc_zeroed(env, static_cast<std::size_t>(frac_count))) return 10001;
  }
  int* cand = st.gomory_cand.data();
  int r = 0;
  if (gomory_on) {
    const int dual_red = param_of(env, kRowDualReductions);
    r = p.call(kCutIdxGomory, [&] {
      return gomory_separate(node, rel, x, frac_count, frac, gomory_rank, dual_red, &cand_count, cand, cut_count, w);
    });
    if (r) return r;
  }
  if (!p.go_on()) return 0;
  // With a candidate list, at least 6 entries are needed for the call to be made; 5 or fewer skip
  // it. Without a list there is no such minimum.
  if (lap_on && (!cand || cand_count > 5)) {
    r = p.call(kCutIdxLiftProject, [&] {
      return cand ? lapcuts_separate(node, rel, x, cand_count, cand, 1, pass, cut_count, w)
                  : lapcuts_separate(node, rel, x, frac_count, frac, 0, pass, cut_count, w);
    });
    if (r) return r;
  }
  if (!p.go_on()) return 0;
  if (pairvars_on) {
    if ((r = p.call(kCutIdxPairVars, [&] { return pairvars_separate(node, x, cut_count, w); }))) return r;
  }
  if (!p.go_on()) return 0;
  if (probelift_on) {
    r = p.call(kCutIdxProbeLift, [&] {
      return probelift_separate(node, rel ? rel->model : nullptr, x, pass <= kLastRootPass ? 1 : 0, cut_count, w);
    });
    if (r) return r;
  }
  if (!p.go_on()) return 0;
  if (infproof_on) {
    if ((r = p.call(kCutIdxInfProof, [&] { return infproofcuts_separate(node, s, worker, x, cut_count, w); })))
      return r;
  }
  if (!p.go_on()) return 0;
  if (rlt_on) {
    if ((r = p.call(kCutIdxRLT, [&] { return rltcuts_separate(node, x, cut_count, w); }))) return r;
  }
  if (!p.go_on()) return 0;
  if (relaxlift_on) {
    if ((r = p.call(kCutIdxRelaxLift, [&] { return relaxliftcuts_separate(node, x, cut_count, w); }))) return r;
  }
  if (!p.go_on()) return 0;
  if (bqp_on || psd_on) {
    if ((r = p.call(kCutIdxBQP, [&] { return bqpcuts_separate(node, x, bqp_on, psd_on, cut_count, w); }))) return r;
  }
  if (!p.go_on()) return 0;
  if (mipsep_on) {
    if ((r = p.call(kCutIdxMIPSep, [&] { return mipsep_separate(node, x, cut_count, 2.0, w); }))) return r;
  }
  if (!p.go_on()) return 0;
  if (submip_on) {
    if ((r = p.call(kCutIdxSubMIP, [&] { return submipcut_separate(node, worker, cut_count, w); }))) return r;
  }
  if (!p.go_on()) return 0;
  // When its parameter is -1, this family runs only in the two passes after Gomory ends: with a
  // limit of 2 those are passes 2 and 3. An explicit setting skips this window but still needs the
  // flag.
  if (relsub_on && (param_of(env, kRowRelSubMIPCuts) != -1 || (pass >= gomory_limit && pass <= gomory_limit + 1))) {
    if ((r = p.call(kCutIdxRelSubMIP, [&] { return submipcut_separate_relaxed(node, rel, cut_count, w); }))) return r;
  }
  if (!p.go_on()) return 0;
  if (symmetry_on) {
    if ((r = p.call(kCutIdxSymmetry, [&] { return symmcut_separate(node, x, cut_count, w); }))) return r;
  }
  if (!p.go_on()) return 0;
  if (weaksymm_on) {
    if ((r = p.call(kCutIdxWeakSymm, [&] { return weaksymmcut_separate(node, cut_count, w); }))) return r;
  }
  if (!p.go_on()) return 0;
  if (int rc2 = cut_closing_pass(node, rel, cut_count, meters, stats, work); rc2 != 0) return rc2;
  (void)p.go_on();
  return 0;
}

// Repeats the null checks of the main pass because it can also be called on its own. Its Pass has
// no worker and pass number 0, neither of which the calls below use.
int cut_closing_pass(MipNode* node, Relaxation* rel, int* cut_count, WorkMeter* meters, double* stats,
                     WorkTimer* work) {
  (void)rel;
  MipState* s = node->owner;
  const ModelData* d = s->model->Data;
  if (!node->result || !node->result->solution) return 0;
  const double* x = node->result->solution;
  WorkTimer scratch_timer{};
  if (!work) work = &scratch_timer;
  int scratch_count = 0;
  if (!cut_count) cut_count = &scratch_count;
  Pass p{node, s, s->model->Env, d, rel, nullptr, 0, cut_count, meters, stats, work, &work->work};
  // Quadratic rows held out of the relaxation (outer approximation) get their cuts here.
  if (qcprelax_outer_mode(s)) {
    const bool restarted = tree_root_state(s)->restart_count > 0;
    const bool at_root = node == s->root_node;
    // Small violations are ignored more readily deeper in the tree. With a feasibility tolerance
    // of 1e-6, the root uses 1e-6 and other nodes 1e-4; after a restart the floor is 0 and the
    // parameter alone decides.
    const double floor = restarted ? 0.0 : (at_root ? 1e-6 : 1e-4);
    const double tol = std::max(param_dbl<kRowFeasTol>(p.env), floor);
    const double extra = !restarted && !at_root ? 1e-4 : 0.0;
    // Passes 0 at the root and 1 at other nodes, so the separator can tell the two cases apart.
    const int local = at_root ? 0 : 1;
    if (int r = p.call(kCutIdxClosing,
                       [&] { return qcouter_separate(node, s, x, 2, local, cut_count, p.w, 1e-4, tol, extra); });
        r != 0)
      return r;
  }
  // This call is independent of the outer mode, so one closing step may count two calls for the
  // same family.
  if (d->NumBilinear > 0)
    return p.call(kCutIdxClosing, [&] { return qcouter_separate_constraints(node, x, cut_count, p.w); });
  return 0;
}

bool cut_stored_form_is_plain(const ModelData* d) {
  // A single scaling array, on columns or rows, is enough to make the stored form not plain.
  // Negation counts only when NegatedCols is exactly 1 and the ColNegated array exists.
  return !d->ColScale && !d->RowScale && !(d->NegatedCols == 1 && d->ColNegated);
}
