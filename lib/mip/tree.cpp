// Set-up and release of a MIP state.
//
// Set-up, in order: the record with its defaults and links; the parameters the search
// reads (thread counts, cut-family levels and settings, tolerances); meters; copies of
// the row senses and column types; the objective floor of a quadratic objective; the
// node store, global domain, pools and pseudocost tables; the QP root warning; the
// worker contexts; the objective step; the quadratic-constraint method; the root node;
// the per-column inputs (priorities, hints, partitions); the "Variable types" line;
// restart events; the root loop; registration with the root state; and the root node
// queued on the store. Any failure releases what was built and returns its code.
//
// Structures that later parts of the search detect at set-up (switch variables,
// fixed-charge structure, row classes, cliques, implied bounds, symmetry, network
// columns, pair variables) are not detected yet: the state holds none of them, which
// only weakens the search.
#include "mip/tree.h"

#include "mip/adaptcons.h"
#include "mip/productset.h"
#include "mip/bilinear.h"
#include "mip/tree_detect.h"
#include "mip/mipops.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "mip/heursubmit.h"
#include "mip/boundset.h"
#include "mip/cliqueset.h"
#include "mip/boundstr.h"
#include "mip/context.h"
#include "mip/ctype.h"
#include "mip/cutset.h"
#include "mip/decomp.h"
#include "mip/node.h"
#include "mip/nodeset.h"
#include "mip/probe.h"
#include "mip/pcostset.h"
#include "mip/root.h"
#include "mip/scenserv.h"
#include "mip/solutionset.h"
#include "mip/switchnet.h"
#include "mip/symmetry.h"
#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "presolve/prepadd.h"
#include "presolve/preplog.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/mutex.h"
#include "runtime/param.h"
#include "runtime/thread.h"
#include "runtime/timer.h"

namespace {

constexpr int kRowCuts = param_row("Cuts");
// The search clique table may hold nonzeros / 5 plus this many members.
constexpr std::int64_t kCliqueLimitBase = 10000;
constexpr int kRowGomoryPasses = param_row("GomoryPasses");
constexpr int kRowCutAggPasses = param_row("CutAggPasses");
constexpr int kRowCutLift = param_row("QUOR_PAR_CUTLIFT");
constexpr int kRowVarBranch = param_row("VarBranch");
constexpr int kRowSymmetry = param_row("Symmetry");
constexpr int kRowDualReductions = param_row("DualReductions");
constexpr int kRowPreSymmPasses = param_row("QUOR_PAR_PRESYMMPASSES");
constexpr int kRowSolReduction = param_row("QUOR_PAR_SOLREDUCTION");
constexpr int kRowFixedCharge = param_row("QUOR_PAR_FIXEDCHARGE");
constexpr int kRowWeakSymmCut = param_row("QUOR_PAR_WEAKSYMMCUT");
constexpr int kRowPreQLinearize = param_row("PreQLinearize");
constexpr int kRowInfProof = param_row("QUOR_PAR_INFPROOF");
constexpr int kRowPoolSearchMode = param_row("PoolSearchMode");
constexpr int kRowQuad = param_row("Quad");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowOptTol = param_row("OptimalityTol");
constexpr int kRowMarkowitzTol = param_row("MarkowitzTol");
constexpr int kRowMIQCPMethod = param_row("MIQCPMethod");
constexpr int kRowMethod = param_row("Method");
constexpr int kRowNodeMethod = param_row("NodeMethod");
constexpr int kRowInfBound = param_row("QUOR_PAR_INFBOUND");
constexpr int kRowMipLim = param_row("QUOR_PAR_MIPLIM");
constexpr int kRowRootRepre = param_row("QUOR_PAR_ROOTREPRE");
constexpr int kRowQuickDive = param_row("QUOR_PAR_QUICKDIVE");

// One cut family: its parameter and its level for Cuts -1, 0, 1 and 2 (3 reads as 2).
struct CutFamilyRow {
  int param;
  int by_cuts[4];
};
constexpr CutFamilyRow kCutFamilies[kNumCutFamilies] = {
    {param_row("CoverCuts"), {2, 0, 1, 2}},
    {param_row("CliqueCuts"), {1, 0, 1, 2}},
    {param_row("ImpliedCuts"), {2, 0, 1, 2}},
    {param_row("ProjImpliedCuts"), {0, 0, 0, 1}},
    {param_row("MIRCuts"), {1, 0, 1, 2}},
    {param_row("StrongCGCuts"), {1, 0, 1, 2}},
    {param_row("FlowCoverCuts"), {1, 0, 1, 2}},
    {param_row("FlowPathCuts"), {1, 0, 1, 2}},
    {param_row("GUBCoverCuts"), {1, 0, 1, 2}},
    {param_row("MIPSepCuts"), {0, 0, 1, 2}},
    {param_row("QUOR_PAR_QRXCUT1"), {0, 0, 0, 2}},
    {param_row("InfProofCuts"), {2, 0, 1, 2}},
    {param_row("RLTCuts"), {1, 0, 1, 2}},
    {param_row("RelaxLiftCuts"), {1, 0, 1, 2}},
    {param_row("BQPCuts"), {1, 0, 1, 2}},
    {param_row("PSDCuts"), {1, 0, 1, 2}},
    {param_row("LiftProjectCuts"), {-1, 0, 1, 2}},
    {param_row("QUOR_PAR_SYMMCUT"), {1, 1, 1, 2}},
    {param_row("QUOR_PAR_PAIRVARCUT"), {1, 0, 1, 2}},
    {param_row("SubMIPCuts"), {0, 0, 0, 1}},
    {param_row("QUOR_PAR_RELSUBMIPCUTS"), {1, 0, 1, 2}},
    {param_row("ZeroHalfCuts"), {1, 0, 1, 2}},
    {param_row("ModKCuts"), {1, 0, 1, 2}},
    {param_row("NetworkCuts"), {1, 0, 1, 2}},
};
consteval bool cut_families_are_int() {
  for (const CutFamilyRow& r : kCutFamilies)
    if (parinit[r.param].type != kParamInt) return false;
  return true;
}
static_assert(cut_families_are_int(), "every cut-family parameter is an int parameter");

// The environment keeps no sub-MIP level yet: every solve in this build is a user's.
constexpr int kSubMipLevel = 0;

// Models with fewer rows keep the aggregation length they were given.
constexpr int kAggDetectRows = 200;

// Restart limits: fewer restarts where the relaxation is harder to rebuild.
constexpr int kRestartLimitLinear = 50;
constexpr int kRestartLimitOther = 10;
// Open nodes dealt to each worker in the first round; the search grows the share.
constexpr double kRoundSizeFactor = 1.0;
// Unreached fractional counts.
constexpr int kNoCount = 2000000000;

template <typename T>
T* alloc_array(SolverEnv* env, std::size_t n) {
  return static_cast<T*>(malloc_alloc(env, sizeof(T) * (n ? n : 1)));
}

// Minimum over [l, u] of c x + q x^2 / 2 (the model keeps quadratic objective terms
// with a factor 1/2); an integer column takes the better of the two integers around an
// inner vertex. -1e100 when the minimum needs an infinite bound.
double column_floor(double c, double q, double l, double u, bool integral, double inf) {
  const bool lo_inf = l <= -inf, up_inf = u >= inf;
  const auto f = [&](double x) { return c * x + 0.5 * q * x * x; };
  if (q == 0.0) {
    if (c > 0) return lo_inf ? -kSolverInfinity : f(l);
    if (c < 0) return up_inf ? -kSolverInfinity : f(u);
    return 0.0;
  }
  if (q > 0) {
    const double v = -c / q;
    if ((lo_inf || v > l) && (up_inf || v < u)) {
      if (!integral) return f(v);
      double best = kSolverInfinity;
      for (double x : {std::floor(v), std::ceil(v)})
        if ((lo_inf || x >= l) && (up_inf || x <= u)) best = std::min(best, f(x));
      return best;
    }
    return v <= l ? f(l) : f(u);
  }
  if (lo_inf || up_inf) return -kSolverInfinity;
  return std::min(f(l), f(u));
}

// The root state's copies of per-column inputs, through the identity column map (the
// search runs on the model itself until presolve maps columns).
int copy_inputs(MipState* s) {
  SolverModel* m = s->model;
  SolverEnv* env = m->Env;
  const int n = m->Data->NumVars;
  const std::size_t nn = static_cast<std::size_t>(n);
  if (m->BranchPriority && n > 0) {
    s->branch_priority = alloc_array<int>(env, nn);
    if (!s->branch_priority) return 10001;
    std::memcpy(s->branch_priority, m->BranchPriority, sizeof(int) * nn);
  }
  bool any_hint = false;
  for (int j = 0; m->VarHintVal && j < n; ++j) any_hint |= m->VarHintVal[j] < 1e101;
  if (any_hint) {
    s->hint_val = alloc_array<double>(env, nn);
    s->hint_pri = alloc_array<int>(env, nn);
    if (!s->hint_val || !s->hint_pri) return 10001;
    std::memcpy(s->hint_val, m->VarHintVal, sizeof(double) * nn);
    for (int j = 0; j < n; ++j) s->hint_pri[j] = m->VarHintPri ? m->VarHintPri[j] : 0;
  }
  bool any_part = false;
  for (int j = 0; m->Partition && j < n; ++j) any_part |= m->Partition[j] != -1;
  if (any_part) {
    s->partition = alloc_array<int>(env, nn);
    if (!s->partition) return 10001;
    std::memcpy(s->partition, m->Partition, sizeof(int) * nn);
  }
  return 0;
}

// The automatic MIQCPMethod: outer approximation (1) for models with bilinear entries
// or few quadratic constraints per integer column, else 0. The classification of
// quadratic constraints into special forms finds none yet.
int setup_quadratic_rows(MipState* s) {
  SolverModel* m = s->model;
  SolverEnv* env = m->Env;
  const ModelData* d = m->Data;
  if (d->NumQConstrs <= 0 || d->NumGenConstrs != 0) return 0;
  s->qc_class = static_cast<int*>(malloc_calloc(env, static_cast<std::size_t>(d->NumQConstrs), sizeof(int)));
  s->vub_binary = alloc_array<int>(env, static_cast<std::size_t>(d->NumVars));
  if (!s->qc_class || !s->vub_binary) return 10001;
  boundset_map_vub_binaries(s, s->vub_binary, d->NumVars);
  s->special_forms = 0;
  // The automatic choice keeps the quadratic constraints in the relaxation: held out,
  // an integral point that no cut separates (or an unbounded relaxation) would end its
  // node, so outer approximation runs only when asked for or with bilinear rows.
  if (s->miqcp_method == -1) s->miqcp_method = d->NumBilinear > 0 ? 1 : 0;
  return 0;
}

// A nested level presolved from its parent: the column map up (presolved column ->
// the parent's column, -1 for columns presolve added), the crush tables built once
// (later crushes only read them), and the parent's per-column inputs taken over for
// the columns that stay.
int map_parent_columns(MipState* s, const MipState* parent) {
  PresolveState* st = s->presolve;
  if (!st) return 0;
  SolverEnv* env = s->model->Env;
  const int n = s->model->Data->NumVars;
  const int up_n = parent->model->Data->NumVars;
  const std::size_t nn = static_cast<std::size_t>(n);
  if (int rc = prepadd_build_inverse_column_map(env, st, n); rc != 0) return rc;
  if (int rc = prepadd_build_crush_map(env, st); rc != 0) return rc;
  if (int rc = prepadd_ensure_flat_records(env, st); rc != 0) return rc;
  s->col_up = alloc_array<int>(env, nn + 1);
  if (!s->col_up) return 10001;
  for (int j = 0; j < n; ++j) {
    const int u = st->inv_col_map ? st->inv_col_map[j] : -1;
    s->col_up[j] = u >= 0 && u < up_n ? u : -1;
  }
  if (parent->branch_priority && n > 0) {
    s->branch_priority = alloc_array<int>(env, nn);
    if (!s->branch_priority) return 10001;
    for (int j = 0; j < n; ++j) s->branch_priority[j] = s->col_up[j] >= 0 ? parent->branch_priority[s->col_up[j]] : 0;
  }
  bool any_hint = false;
  for (int j = 0; parent->hint_val && j < n; ++j) any_hint |= s->col_up[j] >= 0 && parent->hint_val[s->col_up[j]] < 1e101;
  if (any_hint) {
    s->hint_val = alloc_array<double>(env, nn);
    s->hint_pri = alloc_array<int>(env, nn);
    if (!s->hint_val || !s->hint_pri) return 10001;
    for (int j = 0; j < n; ++j) {
      const int u = s->col_up[j];
      s->hint_val[j] = u >= 0 ? parent->hint_val[u] : 1e101;
      s->hint_pri[j] = u >= 0 && parent->hint_pri ? parent->hint_pri[u] : 0;
    }
  }
  bool any_part = false;
  for (int j = 0; parent->partition && j < n; ++j) any_part |= s->col_up[j] >= 0 && parent->partition[s->col_up[j]] != -1;
  if (any_part) {
    s->partition = alloc_array<int>(env, nn);
    if (!s->partition) return 10001;
    for (int j = 0; j < n; ++j) s->partition[j] = s->col_up[j] >= 0 ? parent->partition[s->col_up[j]] : -1;
  }
  return 0;
}

void log_variable_types(const MipState* s) {
  const ModelData* d = s->model->Data;
  int integer = 0, binary = 0;
  for (int j = 0; j < d->NumVars; ++j) {
    const char t = s->model_col_types[j];
    integer += t == 'B' || t == 'I';
    binary += t == 'B';
  }
  log_printf(s->model->Env, "Variable types: %d continuous, %d integer (%d binary)\n", d->NumVars - integer,
             integer, binary);
}

// Builds everything but the registration and the queued root; on failure the caller
// releases the partial state.
int build(MipState* s, SolverModel* model, MipState* parent, int carry, WorkTimer* work) {
  // Everything is sized and typed by the working model: a restart hands over the
  // restart model with its presolved model, whose columns and rows differ from it.
  SolverModel* work_model = s->model;
  SolverEnv* env = work_model->Env;
  const ModelData* d = work_model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  double scratch_work = 0.0;
  double* w = work ? &work->work : &scratch_work;

  if (int rc = mutex_create(env, &s->node_mutex); rc != 0) return rc;

  if (!parent) {
    s->thread_count = thread_default_threads(env);
    s->workers_created = thread_default_threads_mip(env);
    s->workers_in_use = s->thread_count;
    tree_cut_settings(env, kSubMipLevel, &s->cut);
    s->fixed_charge = kSubMipLevel == 0 && param_int<kRowFixedCharge>(env) != 0 ? 1 : 0;
    s->preqlinearize = param_int<kRowPreQLinearize>(env);
    s->infproof = param_int<kRowInfProof>(env);
    s->pool_mode = param_int<kRowPoolSearchMode>(env);
    s->quad = param_int<kRowQuad>(env);
    s->feastol = param_dbl<kRowFeasTol>(env);
    s->opttol = param_dbl<kRowOptTol>(env);
    s->markowitz = param_dbl<kRowMarkowitzTol>(env);
    s->miqcp_method = param_int<kRowMIQCPMethod>(env);
    s->round_size = kRoundSizeFactor;
  } else {
    s->thread_count = parent->thread_count;
    s->workers_created = parent->workers_created;
    s->workers_in_use = parent->workers_in_use;
    s->cut = parent->cut;
    s->fixed_charge = parent->fixed_charge;
    s->preqlinearize = parent->preqlinearize;
    s->infproof = parent->infproof;
    s->pool_mode = parent->pool_mode;
    s->quad = parent->quad;
    s->feastol = parent->feastol;
    s->opttol = parent->opttol;
    s->markowitz = parent->markowitz;
    s->miqcp_method = parent->miqcp_method;
    s->round_size = parent->round_size;
  }
  const bool quadratic = misc_model_is_qp(work_model) || misc_model_is_qcp(work_model);
  s->restart_limit = !quadratic && d->NumSOS == 0 ? kRestartLimitLinear : kRestartLimitOther;

  for (WorkMeter& meter : s->meters) meter_init(&meter, 1);
  meter_start(&s->meters[kMipMeterSetup], w);

  // Copies of the row senses and column types (row slacks are continuous).
  s->row_senses = alloc_array<char>(env, static_cast<std::size_t>(m));
  s->col_types = alloc_array<char>(env, static_cast<std::size_t>(n) + static_cast<std::size_t>(m));
  s->model_col_types = alloc_array<char>(env, static_cast<std::size_t>(n));
  if (!s->row_senses || !s->col_types || !s->model_col_types) return 10001;
  if (m > 0) std::memcpy(s->row_senses, d->Sense, static_cast<std::size_t>(m));
  // A presolved working model holds only '<' and '=' rows, which the cut code relies on.
  // The search runs on the user's model itself until presolve is built.
  for (int i = 0; s->model != model && i < m; ++i) assert(d->Sense[i] != '>');
  for (int j = 0; j < n; ++j) s->col_types[j] = s->model_col_types[j] = d->VType ? d->VType[j] : 'C';
  for (int i = 0; i < m; ++i) s->col_types[n + i] = 'C';
  *w += n + m;

  if (misc_model_treat_as_qp(work_model)) s->obj_floor = tree_objective_floor(work_model);

  if (!parent) {
    if (int rc = nodeset_create_store(env, &s->nodes); rc != 0) return rc;
  }
  if (int rc = boundset_create_domain(s, w); rc != 0) return rc;
  s->fixed_at_setup = s->domain->fixed;
  // Scenarios the domain already closed keep no bound of their own.
  scenarios_close_root_entries(s);
  // Column types and implied bounds before anything reads the types.
  if (param_int<param_row("QUOR_PAR_IMPLIEDINT")>(env) != 0) {
    if (int rc = netdetect_network_columns(s, w); rc != 0) return rc;
    if (int rc = ctype_relax_equation_integers(s); rc != 0) return rc;
  }
  if (int rc = ctype_row_implied_bounds(s, w); rc != 0) return rc;
  if (param_int<param_row("DualReductions")>(env) != 0) {
    if (int rc = ctype_singleton_implied_bounds(s, w); rc != 0) return rc;
  }
  if (int rc = tree_detect_structure(s, w); rc != 0) return rc;
  // Long chains of flow rows ask for longer aggregation paths.
  if (env->SubMipLevel == 0 && param_int<kRowCutAggPasses>(env) == -1 && 2.0 * n <= 2e9 && m >= kAggDetectRows) {
    const int restarted = parent && tree_root_state(parent)->restart_count > 0;
    if (int rc = tree_detect_aggregation_length(s, restarted, &s->cut.agg_passes, w); rc != 0) return rc;
  }
  if (int rc = cutset_create_pool(s); rc != 0) return rc;
  if (int rc = cliqueset_create(&s->cliques, s, m, d->NumNZs / 5 + kCliqueLimitBase); rc != 0) return rc;
  if (int rc = cliqueset_create(&s->row_cliques, s, m, d->NumNZs + kCliqueLimitBase); rc != 0) return rc;
  if (int rc = cliqueset_extract_row_cliques(s->row_cliques, s, nullptr); rc != 0) return rc;
  if (int rc = cutset_add_received_cuts(s, w); rc != 0) return rc;
  if (int rc = solutionset_create_pool(s); rc != 0) return rc;
  for (PseudocostTable*& t : s->pcost) {
    if (int rc = pcostset_create(s, nullptr, nullptr, &t); rc != 0) return rc;
  }
  if (int rc = tree_setup_lp_ranges(s); rc != 0) return rc;
  if (env->SubMipLevel == 0 && mip_ops.pairvars_setup) {
    if (int rc = mip_ops.pairvars_setup(s, w); rc != 0) return rc;
  }
  // Row pairs wait for the pair-variable step in a top-level solve.
  if (!(param_int<kRowCuts>(env) == 0 && d->NumNZs > 2000000000) &&
      !(env->SubMipLevel == 0 && param_int<param_row("QUOR_PAR_PAIRVARS")>(env) != 0)) {
    if (int rc = probe_combine_row_pairs(s, w); rc != 0) return rc;
  }

  if (!parent && d->NumQNZs > 0 && d->NumQConstrs == 0) {
    const int method = param_int<kRowMethod>(env);
    if (method != -1 && method != 0 && method != 1 && param_int<kRowNodeMethod>(env) != 2) {
      log_printf(env, "Warning: %s not supported for solving QP root relaxation\n",
                 method == 2 ? "Barrier" : "Concurrent");
      log_printf(env, "         Using dual simplex\n");
    }
  }

  if (s->workers_in_use >= 1 && s->workers_created > 0) {
    s->workers = static_cast<WorkerContext**>(
        malloc_calloc(env, static_cast<std::size_t>(s->workers_created), sizeof(WorkerContext*)));
    if (!s->workers) return 10001;
    for (int k = 0; k < s->workers_created; ++k) {
      if (int rc = context_create(s, k, &s->workers[k], work); rc != 0) return rc;
    }
  }

  double norm = 0.0;
  for (int j = 0; j < n; ++j) norm += d->Obj[j] * d->Obj[j];
  s->obj_norm = std::sqrt(norm);
  // With implied-integer detection on, the type detection computed the step over the
  // types it found.
  if (param_int<param_row("QUOR_PAR_IMPLIEDINT")>(env) == 0) {
    if (int rc = tree_compute_objective_step(s); rc != 0) return rc;
  }

  if (int rc = setup_quadratic_rows(s); rc != 0) return rc;
  if (param_dbl<param_row("Heuristics")>(env) != 0) {
    if (int rc = tree_setup_repair_levels(s, w); rc != 0) return rc;
  }

  if (int rc = switchnet_detect(s); rc != 0) return rc;
  if (int rc = node_create_child(s, nullptr, &s->root_node); rc != 0) return rc;
  s->root_node->dive_start = 1;
  if (parent) {
    if (int rc = map_parent_columns(s, parent); rc != 0) return rc;
  }
  if (parent && carry) {
    if (int rc = tree_detect_crush_parent_cuts(s, parent, w); rc != 0) return rc;
  }

  if (!parent) {
    if (int rc = copy_inputs(s); rc != 0) return rc;
  }

  if (!parent && kSubMipLevel == 0) log_variable_types(s);

  if (s->domain->fixed > n / 5 + 10) s->restart_level = std::max(s->restart_level, 1);
  if (!parent && param_int<kRowRootRepre>(env) != 0) s->restart_level = std::max(s->restart_level, 1);

  meter_stop(&s->meters[kMipMeterSetup], w);
  if (!(s->restart_level == 1 && !parent && param_dbl<kRowMipLim>(env) < kSolverInfinity)) {
    if (int rc = root_process_root(&s->root_node, work); rc != 0) return rc;
  }
  s->root_node->status = NodeStatus::New;
  s->root_node->seq = 0;
  s->root_node->worker = -1;
  return 0;
}

}  // namespace

int tree_cut_family_param(int family) { return kCutFamilies[family].param; }

void tree_cut_settings(SolverEnv* env, int submip_level, CutSettings* out) {
  const int cuts = param_int<kRowCuts>(env);
  const int column = std::min(cuts, 2) + 1;
  for (int f = 0; f < kNumCutFamilies; ++f) {
    const int own = env->Param[kCutFamilies[f].param].i;
    out->level[f] = own >= 0 ? own : kCutFamilies[f].by_cuts[column];
  }
  out->weak_symmetry = std::max(param_int<kRowWeakSymmCut>(env), 0);
  int gomory = param_int<kRowGomoryPasses>(env);
  if (gomory < 0) {
    if (cuts == 0) gomory = 0;
    else if (cuts == 2) gomory = 5;
    else if (cuts == 3) gomory = -3;
  }
  out->gomory = gomory;
  out->agg_passes = param_int<kRowCutAggPasses>(env);
  out->lifting = std::max(param_int<kRowCutLift>(env), 0);
  out->var_branch = param_int<kRowVarBranch>(env);
  out->symmetry = param_int<kRowDualReductions>(env) == 0 ? 0 : param_int<kRowSymmetry>(env);
  out->symmetry_passes = submip_level == 0 ? param_int<kRowPreSymmPasses>(env) : 0;
  out->solution_reduction =
      param_int<kRowSolReduction>(env) == 0 ? 0 : (param_int<kParOutputFlag>(env) < 1 ? 1 : 2);
}

double tree_objective_floor(const SolverModel* model) {
  const ModelData* d = model->Data;
  const double inf = param_dbl<kRowInfBound>(model->Env);
  const int n = d->NumVars;
  double floor = d->ObjCon;
  // Diagonal terms gather per column; each off-diagonal term is bounded at the corners.
  for (int j = 0; j < n; ++j) {
    double q = 0.0;
    for (int k = 0; k < d->NumQNZs; ++k)
      if (d->QRow[k] == j && d->QCol[k] == j) q += d->QVal[k];
    const char t = d->VType ? d->VType[j] : 'C';
    const double f = column_floor(d->Obj[j], q, d->Lb[j], d->Ub[j], t == 'B' || t == 'I', inf);
    if (f <= -kSolverInfinity) return -kSolverInfinity;
    floor += f;
  }
  for (int k = 0; k < d->NumQNZs; ++k) {
    const int r = d->QRow[k], c = d->QCol[k];
    if (r == c) continue;
    const double lr = d->Lb[r], ur = d->Ub[r], lc = d->Lb[c], uc = d->Ub[c];
    if (lr <= -inf || ur >= inf || lc <= -inf || uc >= inf) return -kSolverInfinity;
    const double v = d->QVal[k];
    floor += 0.5 * std::min({v * lr * lc, v * lr * uc, v * ur * lc, v * ur * uc});
  }
  return floor;
}

int tree_setup_mip_state(SolverModel* model, MipState* parent, int carry, int own, MipState** slot, WorkTimer* work) {
  SolverModel* m = model->Presolved ? model->Presolved : model;
  SolverEnv* env = m->Env;
  auto* s = static_cast<MipState*>(malloc_calloc(env, 1, sizeof(MipState)));
  if (!s) return 10001;
  s->model = m;
  s->presolve = preplog_model_presolve(model);
  s->improve_mark = 1;
  s->status = kMipInProgress;
  s->root_iters = -1.0;
  s->first_root_frac = s->latest_root_frac = kNoCount;
  s->root_status = -1;
  s->effort[0] = s->effort[1] = 0.9;
  s->first_root_obj = s->latest_root_obj = -kSolverInfinity;
  s->pool_average_seen = -1.0;
  s->improved_obj = 1e101;
  s->card_two_opt_obj = 1e101;
  s->local_workers = 1;
  s->thread_count = 1;
  s->helper_index = -1;
  s->explored_at_restart = -1.0;
  s->restart_limit = kNoCount;
  s->obj_floor = -kSolverInfinity;
  s->bound_floor = -kSolverInfinity;
  s->user_cut_node = -1.0;
  s->lazy_gate = -1.0;
  s->rc_version = -1;
  s->rc_base = -kSolverInfinity;
  s->best_candidate_obj = kSolverInfinity;
  s->stats[0] = s->stats[1] = kSolverInfinity;
  s->branch_bound = s->root_lp_obj = s->root_bound_after_cuts = -kSolverInfinity;
  if (!parent) {
    s->root = s;
    s->origin = s;
    meter_init(&s->search_meter, 1);
    meter_start(&s->search_meter, work ? &work->work : nullptr);
    if (work) {
      const double since = work->start >= 0 ? malloc_wallclock() - work->start : 0.0;
      meter_add(&s->search_meter, since, work->work);
    }
    meter_set_active(&s->search_meter);
  } else {
    s->parent = parent;
    s->root = parent->root;
    s->origin = s;
  }
  s->quick_dive = param_int<kRowQuickDive>(env);

  // The scenario records exist before the first solution can arrive.
  int rc = scenarios_setup_search(s);
  // Bilinear constraints are relaxed by rows the model gets before anything is sized by
  // it: only a model of the search's own (the presolved one); the user's model is never
  // changed, and without its rows the relaxation refuses it.
  if (rc == 0 && m != model) rc = bilinear_add_linearizations(m, work ? &work->work : nullptr);
  if (rc == 0) rc = build(s, model, parent, carry, work);
  if (rc == 0) rc = bilinear_setup_senses(env, s, work ? &work->work : nullptr);
  if (rc == 0) rc = bilinear_register_adaptive_rows(env, s, work ? &work->work : nullptr);
  if (rc == 0) {
    // Register a nested state with the root; the node store then takes the root node.
    if (parent) {
      MipState* r = s->root;
      auto* grown = static_cast<MipState**>(
          malloc_realloc(env, r->helpers, sizeof(MipState*) * static_cast<std::size_t>(r->num_helpers + 1)));
      if (!grown) {
        rc = 10001;
      } else {
        r->helpers = grown;
        s->helper_index = r->num_helpers;
        r->helpers[r->num_helpers++] = s;
        s->origin = parent->origin;
        for (MipState* a = parent; a; a = a->parent) a->origin = s;
      }
    }
  }
  if (rc == 0) {
    rc = nodeset_push_open_node(s, s->root_node);
    if (rc == 0) {
      s->root_queued = 1;
    } else if (parent) {
      MipState* r = s->root;
      --r->num_helpers;
    }
  }
  if (rc != 0) {
    tree_free_mip_state(env, &s);
    return rc;
  }
  if (own) {
    model->Presolved = nullptr;
    model->Presolve = nullptr;
    s->owns_model = 1;
  }
  *slot = s;
  return 0;
}

void tree_free_mip_state(SolverEnv* env, MipState** slot) {
  if (!slot || !*slot) return;
  MipState* s = *slot;
  if (s->workers) {
    for (int k = s->workers_created - 1; k >= 0; --k) context_free(env, &s->workers[k]);
    malloc_free(env, s->workers);
    // The nested states freed below look for their rows in the root's workers.
    s->workers = nullptr;
  }
  // Learned rows of a nested state go with it (a later state may reuse its address).
  if (MipState* r = s->root; r && r != s && r->workers) {
    for (int k = 0; k < r->workers_created; ++k) {
      WorkerContext* w = r->workers[k];
      if (!w) continue;
      if (w->conflicts && w->conflicts->owner == s) context_free_conflicts(env, &w->conflicts);
      if (w->trail && w->trail->owner == s) boundstr_trail_free(env, &w->trail);
      if (w->activity && w->activity->owner == s) boundstr_activity_free(env, &w->activity);
    }
  }
  switchnet_free(env, s);
  malloc_free(env, s->bilinear_senses);
  adaptcons_free_set(env, &s->adapt_set);
  productset_free(env, &s->product_set);
  boundstr_rows_free(env, &s->prop_rows);
  decomp_free_row_cache(env, &s->decomp_rows);
  tree_free_structure(env, &s->structure);
  nodeset_free_store(env, &s->nodes);
  if (!s->root_queued) node_release(env, &s->root_node);
  for (int k = 0; s->root == s && k < s->num_helpers; ++k) tree_free_mip_state(env, &s->helpers[k]);
  if (s->pairs && mip_ops.pairvars_free) mip_ops.pairvars_free(env, &s->pairs);
  boundset_free_domain(env, &s->domain);
  cutset_free_pool(env, &s->cuts);
  cutset_free_pool(env, &s->cuts2);
  cliqueset_free(env, &s->cliques);
  cliqueset_free(env, &s->row_cliques);
  malloc_free(env, s->link_col);
  malloc_free(env, s->link_mult);
  malloc_free(env, s->link_offset);
  heursubmit_free_fingerprints(env, &s->fixing_prints);
  for (PseudocostTable*& t : s->pcost) pcostset_free(env, &t);
  solutionset_free_pool(env, &s->pool);
  scenarios_free_search(env, &s->scen);
  symmetry_free_state(env, &s->symm);
  malloc_free(env, s->best_candidate);
  malloc_free(env, s->start_retry);
  malloc_free(env, s->partition_relax);
  mutex_destroy(env, s->node_mutex);
  malloc_free(env, s->helpers);
  malloc_free(env, s->col_types);
  malloc_free(env, s->model_col_types);
  malloc_free(env, s->relax_col_types);
  malloc_free(env, s->row_senses);
  malloc_free(env, s->qc_class);
  malloc_free(env, s->vub_binary);
  malloc_free(env, s->branch_priority);
  malloc_free(env, s->hint_val);
  malloc_free(env, s->hint_pri);
  malloc_free(env, s->partition);
  malloc_free(env, s->col_up);
  model_free(&s->restart_kept);
  malloc_free(env, s->lp_min);
  malloc_free(env, s->lp_max);
  malloc_free(env, s->lp_range_copy);
  malloc_free(env, s->repair_row_level);
  malloc_free(env, s->repair_col_dir);
  SolverModel* owned = s->owns_model ? s->model : nullptr;
  // A search that took the presolved model also took its presolve state.
  if (s->owns_model) preputil_free_presolve_state(env, &s->presolve);
  if (s->model && s->model->Mip == s) s->model->Mip = nullptr;
  malloc_free(env, s);
  if (owned) model_free(&owned);
  *slot = nullptr;
}

int tree_setup_mip_state(SolverModel* model, MipState* parent, int carry, int own, void** slot, WorkTimer* work) {
  MipState* s = static_cast<MipState*>(*slot);
  const int rc = tree_setup_mip_state(model, parent, carry, own, &s, work);
  *slot = s;
  return rc;
}

void tree_free_mip_state(SolverEnv* env, void** slot) {
  if (!slot) return;
  MipState* s = static_cast<MipState*>(*slot);
  tree_free_mip_state(env, &s);
  *slot = s;
}

MipState* tree_model_mip(const SolverModel* m) { return static_cast<MipState*>(m->Mip); }
