// The root loop and the root LP step (see root.h).
//
// The loop: the root relaxation is created; each cut pass solves the root LP, measures
// the progress against the stall rule, promotes pool candidates into the LP (re-solving
// while they pay), and runs a separation pass whose cuts enter the pool as candidates;
// after the loop, probe-only branching tries turn failed sides into global bounds;
// the final root LP closes the root. Cut rows enter the relaxation model as they enter
// the pool's active list, in the same order, and leave it together when the root LP
// drops basic slack cuts.
//
// A restart request ends the passes (level 4 right after the root LP that
// asked, any level at the next pass) and skips probing, the branching tries, the
// after-root heuristics and, at level 4, the final root LP: the restart root does
// them again.
//
// Helper threads (mip/roothelper.h) run beside the loop: the parallel presolve helper
// from the start, the feasibility helper before the cut loop, root helpers from the
// first root LP on. The loop merges their results after each root LP and each
// separation pass, always at its own work count, and stops them all when its cut
// passes end and on every exit.
#include "mip/root.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "mip/boundset.h"
#include "mip/branch.h"
#include "mip/context.h"
#include "mip/cut_shared.h"
#include "mip/cutset.h"
#include "mip/decomp.h"
#include "mip/degen.h"
#include "mip/miplog.h"
#include "mip/mipops.h"
#include "mip/start.h"
#include "mip/node.h"
#include "mip/nodeset.h"
#include "mip/pcostset.h"
#include "mip/rc.h"
#include "mip/roothelper.h"
#include "mip/scenserv.h"
#include "mip/probe.h"
#include "mip/relsolve.h"
#include "mip/restart.h"
#include "mip/adaptcons.h"
#include "mip/productset.h"
#include "mip/pwlrc.h"
#include "mip/solutionset.h"
#include "mip/standin_sideeffect.h"
#include "mip/symmetry.h"
#include "mip/tree.h"
#include "lp/lpsol.h"
#include "model/classify.h"
#include "model/lifecycle.h"
#include "mip/qcprelax.h"
#include "model/model.h"
#include "presolve/propset.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "runtime/querycb.h"

namespace {
int root_run_loop(MipNode** slot, WorkTimer* work);
}  // namespace

namespace {

constexpr int kRowCutPasses = param_row("CutPasses");
constexpr int kRowPartitionPlace = param_row("PartitionPlace");
// PartitionPlace bit: the partition waves at the start of the root loop.
constexpr int kPartitionAtRootStart = 16;
constexpr int kRowCuts = param_row("Cuts");
constexpr int kRowDegenMoves = param_row("DegenMoves");
constexpr int kRowDualDegenMoves = param_row("QUOR_PAR_DUALDEGENMOVES");
constexpr int kRowRootProbe = param_row("QUOR_PAR_ROOTPROBE");
constexpr int kRowMinRootPasses = param_row("QUOR_PAR_MINROOTCUTPASSES");
constexpr int kRowOptTol = param_row("OptimalityTol");
constexpr int kRowMarkowitzTol = param_row("MarkowitzTol");
constexpr int kRowDisconnected = param_row("Disconnected");
constexpr int kRowSubMIPNodes = param_row("SubMIPNodes");
constexpr int kRowRootHelper = param_row("QUOR_PAR_ROOTHELPER");
constexpr int kRowUnitCommitment = param_row("QUOR_PAR_UNITCOMMITMENT");
constexpr int kRowIgnoreHints = param_row("QUOR_PAR_IGNOREHINTS");
constexpr int kRowPwlRc = param_row("QUOR_PAR_PWLRC");
constexpr int kRowFeasHelper = param_row("QUOR_PAR_FEASHELPER");
constexpr int kRowParPre = param_row("QUOR_PAR_PARPRE");
constexpr int kRowDistributed = param_row("QUOR_PAR_DISTRIBUTED");
constexpr int kRowDualReductions = param_row("DualReductions");
constexpr int kRowForceQP = param_row("QUOR_PAR_FORCEQP");
constexpr int kRowHeuristics = param_row("Heuristics");
constexpr int kRowMethod = param_row("Method");
constexpr int kRowAggregate = param_row("Aggregate");
// Root helpers need more threads than this; the feasibility helper under its
// automatic setting too.
constexpr int kHelperMinThreads = 3;
// Root helpers the root LP step keeps running at most (more only for scenarios after
// a restart).
constexpr int kRootLpHelpers = 2;
// The automatic feasibility helper: the least Heuristics, the most cut passes that
// still count as few, and the most columns per row.
constexpr double kFeasMinHeuristics = 0.025;
constexpr unsigned kFeasFewCutPasses = 4;
constexpr int kFeasColumnsPerRow = 100;
// The fractional count of a state whose root LP was never solved.
constexpr int kNoFracCount = 2000000000;

// The relaxation model's status after an optimal solve.
constexpr int kLpOptimal = 2;
// API status of a search that ends with an infeasible-or-unbounded root relaxation.
constexpr int kMipInfOrUnbd = 4;
constexpr double kNoBound = -1e100;
// A set-partitioning model's incumbent counts as one objective step above the bound
// within this distance; its right-hand sides and coefficients are 1 within the second.
constexpr double kSetPartitionTol = 1e-6;
constexpr double kSetPartitionCoefTol = 1e-10;
// Cut passes when CutPasses is automatic.
constexpr int kAutoPassLimit = 100;
// Re-solves of one root LP step while bound changes move the LP point.
constexpr int kMaxResolves = 9;
// Stall passes allowed (after a restart: more).
constexpr int kStallLimit = 5;
constexpr int kStallLimitRestarted = 10;
// Progress weight of the stall rule on a fresh search.
constexpr double kFreshWeight = 0.01;
// The stall rule after a restart: the weight and factor when neither the tree nor the
// first root's cuts gained and the restarted state had symmetry; the weight when both
// gained little (below 1e-4 of the bound) or the objective moves in steps and the
// cuts gained nothing; otherwise the weight per unit of the factor, and the factor's
// range (ten times the tree's gain over the cuts').
constexpr double kSymmetricWeight = 4e-5;
constexpr double kSymmetricFactor = 0.2;
constexpr double kRestartWeight = 2e-4;
constexpr double kRestartSmallGain = 1e-4;
constexpr double kRestartTinyGain = 1e-10;
constexpr double kRestartStepFloor = 0.001;
constexpr double kRestartFactorMin = 0.02;
constexpr double kRestartFactorMax = 100.0;
// A pass after a restart must gain this share of the search's accumulated restart
// gain; its LP may lie below the helpers' proven bound by this relative amount.
constexpr double kRestartGainShare = 0.05;
constexpr double kHelperBoundTol = 1e-6;
// Relative improvement that, before any in-tree restart, counts as progress however
// small: the loop stops only once the bound stands still or the loop tails off.
constexpr double kStallImprovementTol = 1e-13;
// Tail-off: once the cut loop has spent this many times the first root LP's simplex
// iterations, the last passes must together move the bound by at least this share of
// the loop's whole movement for a tiny improvement still to count as progress. A
// loop whose passes each cost a full re-solve otherwise runs to the pass limit on
// gains the tree makes far more cheaply.
constexpr double kTailLpShare = 5.0;
constexpr double kTailGainShare = 0.05;

// Passes the slack-cut countdown starts from after progress, and the relative
// improvement that counts as progress.
constexpr int kSlackCountdown = 3;
constexpr double kProgressTol = 1e-10;
// Numeric caution: MarkowitzTol's default (the only value under which the root
// raises it), the finite-bound limit, the bound size from which the basis condition
// is asked, and the bound-times-condition products that raise the caution.
constexpr double kDefaultMarkowitz = 0.0078125;
constexpr double kFiniteBound = 1e30;
constexpr double kKappaBoundFloor = 100000.00000000001;
constexpr double kCautionHighProduct = 1e18;
constexpr double kCautionLowProduct = 1e15;
constexpr double kCautionHigh = 0.5;
constexpr double kCautionLow = 0.1;
// The last pass number a root branching try may take.
constexpr int kLastTryPass = 99;
// The tries stop once they have taken this share of the root's simplex iterations
// before them (of the floor on a root solved in fewer).
constexpr double kTryIterShare = 2.0;
constexpr double kTryIterFloor = 1000.0;
// VarBranch chosen at the root: pseudocosts (0) unless few columns carry a reduced cost
// (at most this share of columns plus rows), then 1.
constexpr int kRcShareDivisor = 5;
constexpr double kRcOptFactor = 10.0;

double* work_of(WorkTimer* t) { return t ? &t->work : nullptr; }

// The root's branching tries probe on the root relaxation, which the first worker
// holds for them; its own comes back on every path.
struct RelaxationLoan {
  WorkerContext* worker;
  Relaxation* saved;
  RelaxationLoan(WorkerContext* w, Relaxation* rel) : worker(w), saved(w->relax) { w->relax = rel; }
  ~RelaxationLoan() { worker->relax = saved; }
  RelaxationLoan(const RelaxationLoan&) = delete;
  RelaxationLoan& operator=(const RelaxationLoan&) = delete;
};

// Numeric caution after the cut loop, under the default MarkowitzTol only: huge finite
// bounds on an ill-conditioned root basis, or a root relaxation without a usable
// result, make the search careful (the improved reduced costs stop).
void root_numeric_caution(MipState* s, const MipNode* node, Relaxation* rel) {
  if (param_dbl<kRowMarkowitzTol>(s->model->Env) != kDefaultMarkowitz) return;
  if (node->status == NodeStatus::Postponed) {
    s->markowitz = std::max(s->markowitz, kCautionHigh);
    return;
  }
  if (node->status != NodeStatus::Fractional) return;
  const ModelData* d = s->model->Data;
  double big = 0.0;
  for (int j = 0; j < d->NumVars; ++j) {
    if (d->Lb[j] > -kFiniteBound) big = std::max(big, std::fabs(d->Lb[j]));
    if (d->Ub[j] < kFiniteBound) big = std::max(big, std::fabs(d->Ub[j]));
  }
  double kappa = 1.0;
  // The condition estimate is asked only where the bounds alone could not reach the
  // thresholds; a model that cannot answer counts as well conditioned.
  if (big > kKappaBoundFloor && (lpsol_kappa(rel->model, &kappa, nullptr) != 0 || !(kappa > 0))) kappa = 1.0;
  const double v = big * kappa;
  if (v > kCautionHighProduct) s->markowitz = std::max(s->markowitz, kCautionHigh);
  else if (v > kCautionLowProduct) s->markowitz = std::max(s->markowitz, kCautionLow);
}

// An automatic VarBranch is decided once the root relaxation is known.
void decide_var_branch(MipState* s, const MipNode* node) {
  MipState* r = s->root;
  if (r->cut.var_branch != -1) return;
  const ModelData* d = s->model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  const NodeLpResult* res = node->result;
  if (!res || !res->solution || res->lp_status != kNodeLpOptimal) {
    r->cut.var_branch = 1;
    return;
  }
  if (d->NumQNZs > 0) {
    r->cut.var_branch = 0;
    return;
  }
  const double* rc = res->solution + n + res->rows;
  const double tol = kRcOptFactor * param_dbl<kRowOptTol>(s->model->Env);
  long long count = 0;
  for (int j = 0; j < n; ++j) count += std::fabs(rc[j]) > tol ? 1 : 0;
  r->cut.var_branch = kRcShareDivisor * count <= static_cast<long long>(n) + m ? 1 : 0;
}

// Stores the termination test's result as the root state's status; 1 to go on.
int check_termination(MipState* s, WorkTimer* work) {
  MipState* r = s->root;
  if (r->status != kMipInProgress) return r->status;
  r->status = tree_check_termination(s, work);
  return r->status;
}


// The cuts a separation pass handed to the node enter the pool as candidates.
int apply_side_cuts(MipState* s, MipNode* node, int* applied, double* work) {
  *applied = 0;
  SideEffectCuts* list = node->side_cuts;
  if (!list) return 0;
  int rc = 0;
  for (int k = 0; k < list->count && rc == 0; ++k) {
    const SideCut& c = list->cuts[k];
    const int before = s->cuts->candidates.count + s->cuts->direct.count;
    rc = cutset_add_global_cut(s, c.len, c.ind, c.val, c.sense, c.type, c.rank, c.lazy_level < 0 ? 0 : c.lazy_level,
                               c.rhs, nullptr, work);
    if (s->cuts->candidates.count + s->cuts->direct.count > before) ++*applied;
  }
  sideeffect_clear_cuts(list);
  return rc;
}

// Puts the active cuts the relaxation does not hold yet into its model, and the
// state's row arrays level with them.
int sync_cut_rows(MipState* s, Relaxation* rel) {
  if (rel->model->Data->NumConstrs - s->model->Data->NumConstrs >= s->cuts->active.count) return 0;
  if (int rc = cutset_index_cut_columns(s, &s->cuts->active); rc != 0) return rc;
  if (int rc = relsolve_add_cut_rows(s, rel->model); rc != 0) return rc;
  // The model's bounds no longer belong to a solved node.
  rel->loaded_id = -1;
  return 0;
}

// Whether the relaxation still holds the optimum of the node's last solve: its model
// optimal (a row added or deleted, a bound or the objective set clears that), its basis
// and bounds the node's, the node fractional below the cutoff with a result over the
// model's rows. Quadratic and QCP relaxations and adaptive rows (rewritten before each
// solve) always solve.
bool relaxation_still_solved(const MipNode* node, const Relaxation* rel) {
  const NodeLpResult* res = node->result;
  if (rel->quadratic || rel->qcp || rel->adapt || !res || !res->solution) return false;
  if (rel->model->Status != kLpOptimal || rel->basis_id != node->id || rel->loaded_id != node->id) return false;
  return node->status == NodeStatus::Fractional && res->lp_status == kNodeLpOptimal &&
         res->rows == rel->model->Data->NumConstrs && node->lp_obj < tree_cutoff_value(node->owner);
}

// The node line of the root, once its relaxation was solved.
void print_root_line(MipNode* node, WorkTimer* work) {
  if (node->result && node->result->lp_status != kNodeLpNew) miplog_print_node_line_when_due(node, work);
}

// Applies the node head's changes to the global domain and empties the head.
void head_changes_to_global(MipNode* node, double* work) {
  MipState* s = node->owner;
  NodeChange* g = node_general_changes(node);
  for (int k = 0; k < node->ngen; ++k) {
    if (g[k].sense != '>') (void)boundset_tighten_bound(s, g[k].col, '<', work, g[k].value);
    if (g[k].sense != '<') (void)boundset_tighten_bound(s, g[k].col, '>', work, g[k].value);
  }
  const int* z = node_zero_list(node);
  for (int k = 0; k < node->nzero; ++k) (void)boundset_tighten_bound(s, z[k], '<', work, 0.0);
  const int* o = node_one_list(node);
  for (int k = 0; k < node->none; ++k) (void)boundset_tighten_bound(s, o[k], '>', work, 1.0);
  node->ngen = node->nzero = node->none = 0;
}

}  // namespace

namespace {
// Whether the objectives in the stall rule's ring, the oldest to obj, moved the bound
// by less than a small share of what the loop moved it since its first root LP.
bool window_moved_little(const RootStall* st, double obj) {
  if (st->tail_count < RootStall::kTailPasses) return false;
  const double oldest = st->tail_obj[st->tail_next];
  const double moved = obj - st->first_bound;
  return moved > 0 && obj - oldest < kTailGainShare * moved;
}
}  // namespace

bool root_tailing_off(const RootStall* st, double obj) {
  return st->lp_share >= kTailLpShare && window_moved_little(st, obj);
}

bool root_restart_pays_off(const MipState* s) {
  const GlobalDomain* g = s->domain;
  if (!g || !g->engine) return false;
  long long removable = static_cast<long long>(propset_change_count(g->engine)) + s->link_count;
  // Presolve merges the columns the row-disjoint and continuous generators move.
  if (param_int<kRowAggregate>(s->model->Env) != 0) {
    if (const SymmetryStructure* st = symmetry_structure_of(s))
      removable += static_cast<long long>(st->moved_by_kind[0]) + st->moved_by_kind[1] + st->moved_by_kind[2];
  }
  return removable > s->model->Data->NumVars / 5 + 10;
}

void root_stall_after_restart(RootStall* st, double prior, double delta, double gain, bool parent_orbits,
                              double obj_step, bool tree_restarted) {
  st->prior_bound = prior;
  st->watch = true;
  const double small = kRestartSmallGain * (std::fabs(prior) + 1.0);
  if (gain < kRestartTinyGain && delta < kRestartTinyGain && parent_orbits) {
    st->w = kSymmetricWeight;
    st->f = kSymmetricFactor;
  } else if ((gain < small && delta < small) || (obj_step > kRestartStepFloor && delta < kRestartSmallGain)) {
    st->w = kRestartWeight;
    st->f = 1.0;
  } else {
    double f = 10.0 * (gain + kRestartTinyGain) / std::max(delta, kRestartTinyGain);
    f = std::clamp(f, kRestartFactorMin, kRestartFactorMax);
    // After a restart in the tree the tree's gain no longer speeds the stall up.
    if (f > 1.0 && tree_restarted) f = 1.0;
    st->f = f;
    st->w = kRestartWeight * f;
  }
}

void root_stall_constants(const MipState* s, RootStall* st) {
  const MipState* r = s->root;
  st->w = kFreshWeight;
  st->f = 1.0;
  st->prior_bound = kNoBound;
  st->watch = false;
  st->restart_gain = misc_model_is_qcp(r->model) ? 0.0 : r->restart_gain;
  if (const NodeStore* store = r->nodes; store && s->model->Data->NumBilinear == 0) st->ref_bound = store->helper_bound;
  if (!s->parent || r->restart_count < 1) return;
  if (r->root_lp_obj <= kNoBound) {
    st->w = kRestartWeight;
    return;
  }
  const SymmetryStructure* orbits = symmetry_structure_of(s->parent);
  root_stall_after_restart(st, tree_best_bound(r, 0),
                           r->root_bound_after_cuts - r->root_lp_obj, s->parent->restart_gain,
                           orbits && orbits->gen_count > 0, s->obj_step, r->tree_restarts > 0);
}

bool root_cuts_gained_little(double first, double latest, double prior, double root_latest) {
  if (first <= kNoBound || latest <= kNoBound) return false;
  return latest - first < (prior - root_latest + kHelperBoundTol) / 2.0;
}

int root_stall_step(RootStall* st, double prev_obj, double obj, int frac, double growth, int pass, int min_passes) {
  const bool tailing = root_tailing_off(st, obj);
  st->tail_obj[st->tail_next] = obj;
  st->tail_next = (st->tail_next + 1) % RootStall::kTailPasses;
  if (st->tail_count < RootStall::kTailPasses) ++st->tail_count;
  const double G = growth * st->f;
  const double D = std::max(obj, st->prior_bound) - st->first_bound;
  const double gain = obj - prev_obj;
  const double scale = std::fabs(prev_obj) + 1.0;
  // After a restart the weights let almost any gain count: once the last passes moved
  // the bound by only a small share of the loop's movement, a pass is no progress
  // however cheap the loop was.
  const bool window_stalls = st->watch && window_moved_little(st, obj);
  if (!window_stalls && gain > (G + 0.1) * 2e-5 * scale && gain > st->w * (G + 0.1) * D &&
      gain > kRestartGainShare * st->restart_gain && obj - st->ref_bound >= -kHelperBoundTol * scale) {
    st->stall = 0;
    st->frac_ref = frac;
    return 0;
  }
  if (st->fresh_tree && !tailing && gain / scale > kStallImprovementTol) {
    st->stall = 0;
    st->frac_ref = frac;
    return 0;
  }
  if (frac < 0.9 * st->frac_ref) {
    st->frac_ref = frac;
    return 0;
  }
  if (pass < min_passes) return 0;
  st->stall += 1;
  const int limit = st->restarts > 0 ? kStallLimitRestarted : kStallLimit;
  return st->stall > st->restarts && limit <= st->stall * (pass / 10 + 1 + 10.0 * G) ? 1 : 0;
}

int root_slack_countdown(int countdown, double improvement, double obj_step) {
  if (improvement >= kProgressTol) return kSlackCountdown;
  if (obj_step > 0 && obj_step - std::floor(obj_step + kProgressTol) < kProgressTol) return 0;
  return countdown == 0 ? 1 : countdown - 1;
}

int root_report_root_node(MipState* state, int node_cb, WorkTimer* work) {
  MipState* r = state->root;
  SolverEnv* env = r->model->Env;
  if (!env->UserCallback) return 0;
  CbMipState mip{};
  node_fill_cb_state(r, &mip);
  mip.phase = 1;  // the root's report comes before the search phase
  CbReport report{};
  report.mip = &mip;
  double* w = work_of(work);
  if (int rc = querycb_invoke(env, &report, kCbMip, w); rc != 0) return rc;
  MipNode* node = state->root_node;
  if (!node_cb || !node || !node->result || !node->result->solution) return 0;
  CbMipNode cn{};
  cn.has_relaxation = 1;
  cn.relax_state = 2;
  cn.relax_value = node->lp_obj;
  cn.lp_status = 2;
  node_cb_log_figures(node, &cn.stat[0], &cn.stat[1]);
  // A nested level's root point is in its own columns; the callback reads the first state's.
  double* mapped = nullptr;
  const double* lp_x = nullptr;
  if (int rc = node_point_in_root(state, node->result->solution, &mapped, &lp_x); rc != 0) return rc;
  cn.lp_x = lp_x;
  cn.branch_var = -1;
  cn.search_node = node;
  report.node = &cn;
  const int rc = querycb_invoke(env, &report, kCbMipNode, w);
  malloc_free(env, mapped);
  return rc;
}

int root_spare_helper_threads(const MipState* state, int method) {
  int spare = state->thread_count - 1;
  // A concurrent first root LP holds threads of its own.
  if (state->latest_root_frac == kNoFracCount && method >= 3 && method <= 5) --spare;
  spare -= roothelper_held_threads(state);
  return std::max(spare, 0);
}

namespace {

// Whether the root LP step may start root helpers in this solve.
bool helpers_allowed(const MipState* s, const SolverEnv* env) {
  return !roothelper_in_helper(s) && s->thread_count > kHelperMinThreads &&
         param_int<kRowDistributed>(env) != 2 && env->SubMipLevel == 0;
}

// Whether the root loop starts the hint-fixing helper (mode 7).
bool hint_helper_wanted(const MipState* s, const SolverEnv* env) {
  const ModelData* d = s->model->Data;
  const bool qp = (d->NumQNZs > 0 && d->NumQConstrs == 0) || param_int<kRowForceQP>(env) != 0;
  return (param_int<kRowUnitCommitment>(env) != 0 && s->hint_val && param_int<kRowIgnoreHints>(env) == 0) || qp;
}

// The root LP step's helpers: after its first relaxation solve, up to two run.
int start_root_lp_helpers(MipState* s, Relaxation* rel, int setting, WorkTimer* work) {
  SolverEnv* env = s->model->Env;
  if (setting == 0 || !helpers_allowed(s, env)) return 0;
  const RootHelperSet* set = roothelper_set_of(s);
  const int counted = set ? set->slot_count : 0;
  if (counted >= kRootLpHelpers) return 0;
  const int n = root_spare_helper_threads(s, param_int<kRowMethod>(rel->model->Env));
  if (n <= 0) return 0;
  // After restarts a scenario search gives every spare thread a scenario helper.
  const MipState* r = s->root ? s->root : s;
  const int count = r->restart_count > 0 && scenarios_count_open(s) > 1 ? n : std::min(n, kRootLpHelpers - counted);
  return roothelper_start_helpers(s, setting, count, work);
}

// The conditions of the feasibility helper before the cut loop.
bool feasibility_helper_wanted(MipState* s, WorkTimer* work) {
  SolverEnv* env = s->model->Env;
  const ModelData* d = s->model->Data;
  const int setting = param_int<kRowFeasHelper>(env);
  if (param_int<kRowDualReductions>(env) == 0 || env->SubMipLevel != 0 || roothelper_in_helper(s)) return false;
  if (s->obj_step < 0 && s->root != s) return false;
  if (d->NumQConstrs > 0 || d->NumSOS > 0 || s->thread_count <= 1 || setting == 0) return false;
  if (tree_incumbent_objective(s) < 5e99 || !(node_bound_plus_margin(s) > 5e99)) return false;
  if (check_termination(s, work) != kMipInProgress) return false;
  if (setting == 1) return true;
  const bool qp = (d->NumQNZs > 0 && d->NumQConstrs == 0) || param_int<kRowForceQP>(env) != 0;
  return s->thread_count > kHelperMinThreads && !qp && param_dbl<kRowHeuristics>(env) > kFeasMinHeuristics &&
         param_int<kRowCuts>(env) != 0 && static_cast<unsigned>(param_int<kRowCutPasses>(env)) > kFeasFewCutPasses &&
         d->NumVars < kFeasColumnsPerRow * static_cast<long long>(d->NumConstrs);
}

}  // namespace

int root_rebuild_relaxation(MipState* state, Relaxation* rel, WorkTimer* work) {
  MipState* r = state->root ? state->root : state;
  state->miqcp_method = 0;
  state->status = kMipInProgress;
  r->status = kMipInProgress;
  state->root_relax_status = -1;
  if (int rc = cutset_drop_qc_cuts(state, work_of(work)); rc != 0) return rc;
  SolverModel* fresh = nullptr;
  if (int rc = relsolve_build_relaxation(state, 0, 1, &fresh); rc != 0) return rc;
  model_free(&rel->model);
  rel->model = fresh;
  rel->qcp = fresh->Data->NumQConstrs > 0 ? 1 : 0;
  rel->quadratic = fresh->Data->NumQNZs > 0 && !rel->qcp ? 1 : 0;
  rel->root_algo = rel->node_algo = 2;
  rel->loaded_id = rel->basis_id = -1;
  return 0;
}

namespace {


// Whether the root's relaxation, holding the quadratic constraints out, goes back to
// the QCP relaxation: on numerical trouble, or on a direction no quadratic row cuts,
// when the model has a quadratic objective as well or MIQCPMethod is automatic.
bool root_wants_qcp_relaxation(const MipState* s, const MipNode* node, const Relaxation* rel) {
  const ModelData* d = s->model->Data;
  const NodeLpResult* res = node->result;
  if (!res || d->NumQConstrs == 0 || rel->qcp || !qcprelax_outer_mode(s)) return false;
  if (res->lp_status != kNodeLpNumeric && res->lp_status != kNodeLpUnbounded) return false;
  return d->NumQNZs > 0 || param_int<param_row("MIQCPMethod")>(s->model->Env) == -1;
}

}  // namespace

int root_solve_root_lp(MipNode* node, Relaxation* rel, int degen_setting, int pass, int final, int helper,
                       int slack_countdown, WorkTimer* work) {
  MipState* s = node->owner;
  MipState* r = s->root;
  SolverEnv* env = s->model->Env;
  double* w = work_of(work);
  // The root keeps its slot through the branching tries (they only probe), so its
  // head holds only globally valid changes.
  assert(node->parent == nullptr);
  // Node bounds: the root's own changes are global.
  if (int rc = node_setup_bounds(node, w); rc != 0) return rc;
  node->data->keeps_bounds = 1;
  if (node->ngen + node->nzero + node->none > 0) head_changes_to_global(node, w);
  if (int rc = boundset_propagate_all(env, s->domain, w); rc != 0) return rc;
  if (int rc = root_report_root_node(s, 0, work); rc != 0) return rc;
  node_absorb_global_bounds(node, nullptr);
  if (int rc = sync_cut_rows(s, rel); rc != 0) return rc;
  if (int rc = relsolve_load_node_bounds(node, rel, w); rc != 0) return rc;

  for (int loop = 0;; ++loop) {
    const int st = check_termination(s, work);
    if (st != kMipInProgress) break;
    // A relaxation that nothing changed since this node's last solve (no row, bound or
    // objective: each of those clears the model's status) answers as before: solving it
    // again would only factor the same basis twice for no pivot. Degenerate moves start
    // from a fresh solve: they read the state the simplex leaves, which a solve renews.
    const bool degen_now = loop == 0 && degen_setting != 0;
    // Relaxation solves run on the search's relaxation meter: the heuristic budgets are
    // shares of the metered work.
    if (degen_now || !relaxation_still_solved(node, rel)) {
      const int rc = meter_run(&s->meters[kMipMeterRelaxation], w, [&] {
        return roothelper_solve_root_relaxation(node, rel, work);
      });
      if (rc != 0) return rc;
    }
    if (root_wants_qcp_relaxation(s, node, rel)) {
      if (int rc = root_rebuild_relaxation(s, rel, work); rc != 0) return rc;
      if (int rc = relsolve_load_node_bounds(node, rel, w); rc != 0) return rc;
      const int rc =
          meter_run(&s->meters[kMipMeterRelaxation], w, [&] { return relsolve_solve_relaxation(node, rel, work); });
      if (rc != 0) return rc;
    }
    // Degenerate moves on the first solve of the call only.
    if (node->status == NodeStatus::Fractional) {
      WorkerContext* w0 = r->workers && r->workers_created > 0 ? r->workers[0] : nullptr;
      if (int rc = degen_moves(node, w0, rel, loop == 0 ? degen_setting : 0, work); rc != 0) return rc;
      if (int rc = degen_shift_to_bounds(node, rel, work); rc != 0) return rc;
    }
    NodeLpResult* res = node->result;
    s->simplex_iters += res->simplex_iters;
    res->simplex_iters = 0;
    if (res->frac_count >= 0) {
      if (s->first_root_frac < 0 || s->first_root_frac >= 2000000000) s->first_root_frac = res->frac_count;
      s->latest_root_frac = res->frac_count;
    }
    if (node->status == NodeStatus::Integral || node->status == NodeStatus::Fractional)
      tree_raise_best_bound(s, node->lp_obj);
    if (check_termination(s, work) != kMipInProgress) break;
    // What the helpers found up to this work; their bounds join at the re-solve below.
    if (loop == 0) {
      if (int rc = roothelper_collect(s, work); rc != 0) return rc;
      if (check_termination(s, work) != kMipInProgress) break;
    }
    if (node->status == NodeStatus::InfOrUnbd) {
      if (r->status == kMipInProgress) r->status = kMipInfOrUnbd;
      return 0;
    }
    if (node->status != NodeStatus::Fractional) break;
    // The final root LP moves within its cone of directions in place of probing.
    const int dual_degen = param_int<kRowDualDegenMoves>(env);
    if (final && dual_degen != 0 && loop == 0) {
      const int moves = param_int<kRowDegenMoves>(env);
      const int count = dual_degen != -1 ? dual_degen : moves != -1 ? moves : 5;
      if (int rc = degen_dual_moves(node, rel, count, work); rc != 0) return rc;
      if (boundset_is_infeasible(s->domain)) {
        node_set_status(node, NodeStatus::Infeasible);
        break;
      }
    }
    if (!final) {
      int records = 0;
      if (int rc = rc_root_fixing(node, rel, &records, w); rc != 0) return rc;
      if (param_int<kRowRootProbe>(env) != 0) {
        if (int rc = probe_probe_columns(node, nullptr, w); rc != 0) return rc;
      }
      if (param_int<kRowRootProbe>(env) > 1 && env->SubMipLevel == 0 && node->status == NodeStatus::Fractional)
        if (int rc = probe_probe_single_domain(node, nullptr, w); rc != 0) return rc;
      // Finished blocks of the root solution are fixed; over a relaxation with cut rows
      // only once the search has restarted in the tree, and while the relaxation still
      // holds the solution's rows.
      const int m = s->model->Data->NumConstrs, n = s->model->Data->NumVars;
      if (param_int<kRowDisconnected>(env) != 0 && env->SubMipLevel == 0 && node->result &&
          node->result->solution) {
        const int rows = node->result->rows;
        const double* sol = node->result->solution;
        const MipState* first = s->root ? s->root : s;
        if (rows == m && rel->model->Data->NumConstrs == m) {
          if (int rc = decomp_fix_solved_blocks(node, -1, sol, sol + n + m, w); rc != 0) return rc;
        } else if (rows > m && first->tree_restarts > 0 && rel->model->Data->NumConstrs == rows) {
          if (int rc = decomp_fix_solved_blocks(node, rows, sol, sol + n + rows, w); rc != 0) return rc;
        }
      }
    }
    // The global domain takes the relaxation's duals as its reduced-cost row.
    if (int rc = boundset_save_root_reduced_costs(node, w); rc != 0) return rc;
    // Bounds the fixing (or earlier work) tightened globally come into the node and the
    // LP is solved again: a point still inside them would do for the bound, but the
    // separators that read the basis (Gomory, lift-and-project) need the relaxation
    // optimal over the bounds it holds.
    int changed = 0;
    node_absorb_global_bounds(node, &changed);
    if (changed == 0 || loop >= kMaxResolves) break;
    if (int rc = relsolve_load_node_bounds(node, rel, w); rc != 0) return rc;
  }
  const bool recorded = node->status != NodeStatus::New && node->status != NodeStatus::Postponed &&
                        node->status != NodeStatus::Interrupted;
  if (recorded) {
    s->root_bound_after_cuts = node->lower_bound;
    tree_raise_best_bound(s, node->lower_bound);
    roothelper_record_bound(s, w, tree_best_bound(s, 0));
  }
  if (int rc = root_report_root_node(s, pass > 0, work); rc != 0) return rc;
  print_root_line(node, work);
  if (check_termination(s, work) != kMipInProgress) return 0;
  if (node->status == NodeStatus::Fractional) {
    if (int rc = start_root_lp_helpers(s, rel, helper, work); rc != 0) return rc;
  }
  if (pass > 0 && slack_countdown != 0 && recorded) {
    if (int rc = cutset_drop_slack_root_cuts(node, rel, work); rc != 0) return rc;
  }
  if (node->status == NodeStatus::Fractional && node->result) tree_note_lp_values(s, nullptr, node->result->solution);
  if (boundset_is_infeasible(s->domain)) node_set_status(node, NodeStatus::Infeasible);
  return boundset_clean_implied_bounds(s);
}

namespace {
// The progress check of a root after a restart (see the call). A further restart
// when this root's cuts outgain the search is not asked for: the restart model leaves
// the pool's cuts behind, so each new root gains over its first bound again and the
// restarts chain, each with heavier cut levels for the tree.
void root_check_restart_gain(MipState* s, const RootStall& st) {
  const MipState* r = s->root;
  const double F = st.first_bound, L = s->root_bound_after_cuts;
  SolverEnv* env = s->model->Env;
  const CutSettings& c = s->cut;
  if (param_int<kRowCuts>(env) != -1 || c.level[kCutMIR] >= 2 || c.level[kCutStrongCG] >= 2 ||
      c.level[kCutFlowCover] >= 2 || c.level[kCutZeroHalf] >= 2 ||
      !root_cuts_gained_little(F, L, st.prior_bound, r->root_bound_after_cuts))
    return;
  // The pending candidates count as handled, the cheap families stay at most at 1 and
  // the LP takes a fifth of the rows in cuts beyond those it holds.
  CutPool* pool = s->cuts;
  pool->candidates.start = pool->candidates.count;
  for (const int family : {kCutCover, kCutImplied, kCutInfProof})
    if (env->Param[tree_cut_family_param(family)].i == -1) s->cut.level[family] = std::min(s->cut.level[family], 1);
  pool->row_limit = pool->active.count + s->model->Data->NumConstrs / 5;
}

int root_run_loop(MipNode** slot, WorkTimer* work) {
  MipNode* node = *slot;
  MipState* s = node->owner;
  MipState* r = s->root;
  SolverEnv* env = s->model->Env;
  double* w = work_of(work);
  int rc = 0;
  Relaxation* rel = nullptr;
  WorkerContext* w0 = r->workers && r->workers_created > 0 ? r->workers[0] : nullptr;
  // Without a worker (a search that cannot solve nodes) the root is left to the caller.
  if (!w0 || !s->domain || !s->cuts) {
    s->root_finished = 1;
    return 0;
  }
  if (int e = relsolve_create(s, 0, &rel); e != 0) return e;
  param_int<kParThreads>(rel->model->Env) = 1;
  SideEffectCuts* own_cuts = nullptr;
  const bool give_list = node->side_cuts == nullptr;

  const int cut_passes = param_int<kRowCutPasses>(env);
  int pass_limit = cut_passes == -1 ? kAutoPassLimit : cut_passes;
  if (param_int<kRowCuts>(env) == -1 && s->quick_dive) pass_limit = 0;
  const int min_root = param_int<kRowMinRootPasses>(env);
  const int min_passes = min_root == -1 ? 2 : min_root + 1;
  // The explored count at the last restart stays -1 until the first restart.
  RootStall st{kFreshWeight, 1.0, kNoBound, kNoBound, s->model->Data->NumVars + 1, 0, r->restart_count,
               r->explored_at_restart == -1.0};
  root_stall_constants(s, &st);
  double prev_obj = kNoBound;
  bool stalled_pass = false;  // the last pass did not move the bound
  int pass = 0;
  bool lp_solved = false;
  double first_iters = 0.0;  // simplex iterations after the first root LP
  int slack_countdown = kSlackCountdown;
  int symm_done = 0;
  CutPool* pool = s->cuts;
  const int helper_setting = param_int<kRowRootHelper>(env);

  if (param_int<kRowParPre>(env) != 0 && s->root == s && s->thread_count > 1 && !roothelper_in_helper(s) &&
      (rc = roothelper_start_parallel_presolve(s, work)) != 0)
    goto done;
  if ((rc = node_release(env, node, nullptr, 6)) != 0) goto done;
  if (give_list) {
    if ((rc = sideeffect_create_cuts(env, &own_cuts)) != 0) goto done;
    node->side_cuts = own_cuts;
  }
  if ((rc = root_report_root_node(s, 0, work)) != 0) goto done;
  if (check_termination(s, work) != kMipInProgress) goto done;
  if ((param_int<kRowPartitionPlace>(env) & kPartitionAtRootStart) && s->partition &&
      (rc = mip_ops.partition_run(node, nullptr, work)) != 0)
    goto done;
  if ((rc = mip_ops.heur_run_before_relaxation(node, w0, 1, s->meters + kHeurMeterBase, s->stats, work)) != 0) goto done;
  if (check_termination(s, work) != kMipInProgress) goto done;
  if ((rc = mip_ops.norel_root_step(node, w0, work)) != 0) goto done;
  if (check_termination(s, work) != kMipInProgress) goto done;
  if (feasibility_helper_wanted(s, work) && (rc = roothelper_start_feasibility_helper(s, rel->model, work)) != 0)
    goto done;
  // A helper that fixes the hinted columns (unit commitment) or solves a QP copy.
  if (helper_setting == -1 && helpers_allowed(s, env) &&
      root_spare_helper_threads(s, param_int<kRowMethod>(rel->model->Env)) > 0 && hint_helper_wanted(s, env) &&
      (rc = roothelper_start_helpers(s, 7, 1, work)) != 0)
    goto done;

  // Piecewise-linear reduced costs of singleton-column rows, for the fixing after each
  // relaxation.
  if (env->SubMipLevel == 0 && param_int<kRowPwlRc>(env) != 0 && (rc = pwlrc_build(s, w)) != 0) goto done;

  // Implied products for the RLT and BQP separators, once per state.
  if (!s->product_set && (s->cut.level[kCutRLT] != 0 || s->cut.level[kCutBQP] != 0)) {
    if ((rc = productset_build(&s->product_set, s, w)) != 0) goto done;
    if (check_termination(s, work) != kMipInProgress) goto done;
  }

  // The cut loop.
  while (pass < pass_limit) {
    if (check_termination(s, work) != kMipInProgress) goto done;
    // A restart asked for by the last pass ends the passes: the restart root cuts again.
    if (s->restart_level != 0) break;
    int moved = 0;
    if ((rc = cutset_flush_candidates(s, &moved, w)) != 0) goto done;
    // The pass goes on while it adds to the LP's rows or the direct list.
    const int active_at_start = pool->active.count, direct_at_start = pool->direct.count;
    if (pass == 0 && (rc = symmetry_root_continuous_step(node, w)) != 0) goto done;
    {
      const int degen = pass == 0 || stalled_pass || s->cut.gomory == -3 ? param_int<kRowDegenMoves>(env) : 0;
      if ((rc = root_solve_root_lp(*slot, rel, degen, pass, 0, helper_setting, slack_countdown, work)) != 0)
        goto done;
    }
    node = *slot;
    lp_solved = true;
    if (pass == 0 && mip_ops.relax_root_call && (rc = mip_ops.relax_root_call(node, work)) != 0) goto done;
    if (pass == 0) first_iters = s->simplex_iters;
    // The first start once more, now that the root LP can order its fixings.
    if (pass == 0 && node->status == NodeStatus::Fractional && env->SubMipLevel == 0 &&
        (rc = start_retry_at_root(s, node, w0, work)) != 0)
      goto done;
    if (check_termination(s, work) != kMipInProgress) goto done;
    if (node->status != NodeStatus::Fractional || s->restart_level == 4) break;
    if ((rc = symmetry_root_step(slot, pass, 0, &symm_done, w)) != 0) goto done;
    node = *slot;
    if (node->status != NodeStatus::Fractional || check_termination(s, work) != kMipInProgress) goto done;
    const double obj = node->lp_obj;
    if (pass == 0) st.first_bound = obj;
    if (st.frac_ref > s->model->Data->NumVars) st.frac_ref = std::max(node->result->frac_count, 0);
    st.lp_share = (s->simplex_iters - first_iters) / std::max(first_iters, kTryIterFloor);
    // The stall rule applies to automatic passes only.
    if (r->nodes && s->model->Data->NumBilinear == 0) st.ref_bound = r->nodes->helper_bound;
    if (pass >= 1 && cut_passes == -1 &&
        root_stall_step(&st, prev_obj, obj, std::max(node->result->frac_count, 0),
                        cutset_relaxation_growth(s, rel->model), pass, min_passes))
      break;
    slack_countdown = root_slack_countdown(slack_countdown, (obj - prev_obj) / (std::fabs(prev_obj) + 1.0),
                                           s->obj_step);
    stalled_pass = prev_obj != kNoBound && obj - prev_obj <= 1e-10;
    prev_obj = obj;
    // The pass's heuristics, once the pass goes on: a pass that ends the loop leaves its
    // relaxation to the final call after the loop.
    if ((rc = mip_ops.heur_dispatch_node(node, w0, 0, work)) != 0) goto done;
    if (check_termination(s, work) != kMipInProgress) goto done;
    if (node->status != NodeStatus::Fractional) break;

    // Pool cuts: promoted while they move the bound enough.
    if (pass >= 1) {
      double min_gain = -1.0;
      const double before_first = node->lp_obj;
      for (int it = 0;; ++it) {
        int added = 0;
        const double before = node->lp_obj;
        if ((rc = cutset_promote_pool_cuts(node, 0, nullptr, &added, nullptr, w)) != 0) goto done;
        if (added == 0) break;
        if ((rc = root_solve_root_lp(*slot, rel, 0, pass, 0, 0, slack_countdown, work)) != 0) goto done;
        node = *slot;
        if (check_termination(s, work) != kMipInProgress) goto done;
        if (it == 0) {
          const double G = cutset_relaxation_growth(s, rel->model) * st.f;
          const double scale = std::fabs(before_first) + 1.0;
          min_gain = 0.1 * std::max({(G + 0.1) * 1e-5 * scale, st.w * (G + 0.1) * (before_first - st.first_bound),
                                     kRestartGainShare * st.restart_gain});
          if (min_gain <= 100.0 * param_dbl<kRowOptTol>(env)) break;
        }
        if (node->status != NodeStatus::Fractional || rel->model->Status != 2) break;
        if (node->lp_obj - before < min_gain) break;
      }
    }
    if (node->status != NodeStatus::Fractional) break;
    if (check_termination(s, work) != kMipInProgress) goto done;

    // Separation: the cuts come back through the node's list and enter the pool.
    {
      int found = 0, applied = 0;
      rc = meter_run(&s->meters[kMipMeterSeparation], w, [&] {
        return mip_ops.cut_separation_pass(node, rel, w0, pass, &found, &s->meters[kCutMeterBase], s->stats, work);
      });
      if (rc != 0) goto done;
      if ((rc = roothelper_collect(s, work)) != 0) goto done;
      if ((rc = apply_side_cuts(s, node, &applied, w)) != 0) goto done;
      if ((rc = cutset_index_cut_columns(s, &pool->active)) != 0) goto done;
      if ((rc = cutset_clean_pool(env, s, w)) != 0) goto done;
      if ((rc = boundset_propagate_all(env, s->domain, w)) != 0) goto done;
      if (found == 0 && applied == 0 && pool->active.count <= active_at_start &&
          pool->direct.count <= direct_at_start)
        break;
      if (cutset_pool_overflow(pool)) break;
    }
    // Enough columns fixed for presolve to shrink the model: the next pass hands the
    // root to a restart instead of cutting on.
    if (s->restart_level == 0 && root_restart_pays_off(s)) restart_note_event_level(s, 1);
    if ((rc = roothelper_collect_parallel_presolve(s, 0, work)) != 0) goto done;
    if ((rc = roothelper_poll_feasibility_helper(s, nullptr, 0, nullptr, work)) != 0) goto done;
    if (check_termination(s, work) != kMipInProgress) goto done;
    ++pass;
  }

  // The helpers end with the cut passes: a last merge, then the presolve helper's and
  // the feasibility helper's results.
  if ((rc = roothelper_collect(s, work)) != 0) goto done;
  roothelper_reap_finished(s);
  if ((rc = roothelper_collect_parallel_presolve(s, 1, work)) != 0) goto done;
  if ((rc = roothelper_poll_feasibility_helper(s, nullptr, 1, nullptr, work)) != 0) goto done;

  root_numeric_caution(s, node, rel);

  // Probing once more on the last cut pass's point, with bound probing outside sub-MIPs.
  if (param_int<kRowRootProbe>(env) != 0 && node->status == NodeStatus::Fractional && node->result &&
      s->restart_level == 0 && check_termination(s, work) == kMipInProgress) {
    if ((rc = probe_probe_columns(node, nullptr, w)) != 0) goto done;
    // Its probing cuts join the pool for the tree.
    int probe_applied = 0;
    if ((rc = apply_side_cuts(s, node, &probe_applied, w)) != 0) goto done;
    if (env->SubMipLevel == 0 && node->status == NodeStatus::Fractional &&
        (rc = probe_probe_single_domain(node, w0, w)) != 0)
      goto done;
  }

  // After a restart: a root whose cuts gained little against what the search had
  // gained leaves the tree few cuts.
  if (st.watch && s->restart_level == 0) root_check_restart_gain(s, st);

  // Root branching tries: probe-only branchings whose failed sides give the root
  // global bounds, re-solved while they find some.
  if (node->status == NodeStatus::Fractional && node->result && s->restart_level == 0 && node_needs_branching(node)) {
    decide_var_branch(s, node);
    (void)pcostset_reliability_count(
        s, s->pcost[0], static_cast<int>(std::min(2.0 * first_iters / 3 + s->simplex_iters / 3, 2e9)),
        s->model->Data->NumConstrs, std::max(node->result->frac_count, 0));
    RelaxationLoan loan(w0, rel);
    const double iters_before = s->simplex_iters;
    const double try_iters = kTryIterShare * std::max(iters_before, kTryIterFloor);
    while (node->status == NodeStatus::Fractional && s->simplex_iters - iters_before <= try_iters) {
      if (++pass > kLastTryPass) break;
      MipNode* children[2] = {nullptr, nullptr};
      int made = 0;
      if ((rc = branch_node(slot, w0, children, &made, 0, w)) != 0) goto done;
      node = *slot;
      if (check_termination(s, work) != kMipInProgress) goto done;
      if (node->ngen + node->nzero + node->none < 1) break;
      if ((rc = root_solve_root_lp(*slot, rel, 0, pass, 0, 0, slack_countdown, work)) != 0) goto done;
      node = *slot;
      if (check_termination(s, work) != kMipInProgress) goto done;
    }
    pass = std::min(pass, kLastTryPass);
  }

  // A restart asked for at level 4 leaves the root without its final LP.
  if (s->restart_level == 4) goto done;
  // The final root LP (the first one when no pass ran).
  if (check_termination(s, work) != kMipInProgress) goto done;
  {
    int moved = 0;
    if ((rc = cutset_flush_candidates(s, &moved, w)) != 0) goto done;
  }
  if ((rc = root_solve_root_lp(*slot, rel, 0, lp_solved ? pass + 1 : 0, 1, 0, 1, work)) != 0) goto done;
  node = *slot;
  // The after-root heuristics wait for the restart root when one is asked for.
  if (s->restart_level == 0 && (rc = mip_ops.heur_dispatch_node(node, w0, 1, work)) != 0) goto done;
  if (node->status == NodeStatus::Fractional && check_termination(s, work) == kMipInProgress) {
    if ((rc = symmetry_root_step(slot, pass, 1, &symm_done, w)) != 0) goto done;
    node = *slot;
    if (node->status == NodeStatus::Infeasible) goto done;
  }
  if ((rc = boundset_clean_implied_bounds(s)) != 0) goto done;
  // Big-M rows become adaptive for the tree: each node rewrites them from its own bounds.
  if (node->status == NodeStatus::Fractional && s->restart_level == 0 &&
      (rc = adaptcons_finish_root(env, rel, s, w)) != 0)
    goto done;
  s->set_partitioning = root_set_partitioning_flag(s, node->lower_bound);
  // The incumbent pushed into the tightened global bounds, repaired if that broke it.
  if (const double* inc = tree_incumbent_vector(s)) {
    EnvBuffer<double> copy;
    const int n = s->model->Data->NumVars;
    if (!copy.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) {
      rc = 10001;
      goto done;
    }
    for (int j = 0; j < n; ++j) copy[j] = inc[j];
    if ((rc = mip_ops.heur_submit_repaired_vector(s->model, s, node, copy.data(), work)) != 0) goto done;
  }
  // Independent pieces of what the root left are solved apart.
  if (env->SubMipLevel == 0 && param_int<kRowDisconnected>(env) != 0 && param_int<kRowSubMIPNodes>(env) > 0 &&
      s->restart_level == 0 && check_termination(s, work) == kMipInProgress &&
      (rc = decomp_solve_components(s, rel, work)) != 0)
    goto done;
  if (s->restart_level == 0 && root_restart_pays_off(s)) restart_note_event_level(s, 1);
  (void)check_termination(s, work);

done:
  {
    // Helpers end on every path; a final poll may still decide the search.
    const int e = roothelper_poll_feasibility_helper(s, nullptr, 1, nullptr, work);
    if (rc == 0) rc = e;
    // A presolved copy the presolve helper kept waits for the restart it asked for.
    if (RootHelperSet* set = roothelper_set_of(s); set && set->kept_model) {
      model_free(&s->restart_kept);
      s->restart_kept = set->kept_model;
      set->kept_model = nullptr;
    }
    roothelper_release(s);
  }
  node = *slot;
  if (node && own_cuts) {
    node->side_cuts = nullptr;
    sideeffect_free_cuts(&own_cuts);
  }
  // The tree search solves the root again on a worker's relaxation: it must not take the
  // root relaxation's basis (the node basis matches the rows that relaxation will have).
  relsolve_free(env, &rel);
  s->root_finished = 1;
  s->iters_at_root_end = s->simplex_iters;
  s->work_at_root_end = work ? work->work : 0.0;
  s->root_total_work = tree_sum_work_timers(s, w);
  return rc;
}
}  // namespace

int root_set_partitioning_flag(const MipState* s, double root_bound) {
  const ModelData* d = s->model->Data;
  if (d->NumConstrs == 0 || d->NumSOS > 0 || d->NumQConstrs > 0) return 0;
  // The exact-cover search only pays when any cover is optimal: no objective, or an
  // incumbent one step above the bound (a better cover would be the optimum).
  const double step = s->obj_step;
  const bool no_objective = step <= kNoBound;
  const bool one_step_left = step > 0 && root_bound > kNoBound &&
                             std::fabs(step + root_bound - tree_incumbent_objective(s)) < kSetPartitionTol;
  if (!no_objective && !one_step_left) return 0;
  for (int j = 0; j < d->NumVars; ++j) {
    const char t = s->model_col_types[j];  // declared: implied binaries do not count
    if (t == 'C' || d->Lb[j] < 0 || d->Ub[j] > 1) return 0;
  }
  for (int i = 0; i < d->NumConstrs; ++i)
    if (d->Sense[i] != '=' || std::fabs(d->Rhs[i] - 1.0) > kSetPartitionCoefTol) return 0;
  for (int j = 0; j < d->NumVars; ++j)
    for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k)
      if (std::fabs(d->ColValue[k] - 1.0) > kSetPartitionCoefTol) return 0;
  return 1;
}

int root_process_root(MipNode** slot, WorkTimer* work) {
  MipState* s = (*slot)->owner;
  s->root_finished = 1;
  s->iters_at_root_end = s->simplex_iters;
  s->work_at_root_end = work ? work->work : 0.0;
  s->root_total_work = tree_sum_work_timers(s, work ? &work->work : nullptr);
  return 0;
}

int root_solve_root(MipState* s, WorkTimer* work) {
  if (!s->root_node || s->root_iters >= 0 || !s->workers || s->workers_created < 1) return 0;
  WorkerContext* w0 = s->workers[0];
  if (work) w0->timer = work;
  if (int rc = root_run_loop(&s->root_node, work); rc != 0) return rc;
  // The workers' relaxations take the cut rows the root added; the root's basis (over
  // the same rows) starts the search at the root.
  for (int k = 0; k < s->workers_created; ++k) {
    Relaxation* rel = s->workers[k] ? s->workers[k]->relax : nullptr;
    if (!rel || rel->owner != s) continue;
    if (int rc = relsolve_add_cut_rows(s, rel->model); rc != 0) return rc;
    rel->loaded_id = rel->basis_id = -1;
  }
  MipNode* root = s->root_node;
  s->root_status = static_cast<int>(root->status);
  if (root->status == NodeStatus::InfOrUnbd && s->status == kMipInProgress) s->status = kMipInfOrUnbd;
  // The root goes to the search as a new node.
  if (s->status == kMipInProgress) root->status = NodeStatus::New;
  return 0;
}
