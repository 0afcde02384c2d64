// Root helpers (see roothelper.h): start, the helper thread's body, the recording
// hooks of a helper's own search, the merge on the main thread, and the release.
//
// A record is made whole on the main thread (queues, the copy, the copy's settings)
// and only then handed to a pool thread, so a failure in the start frees everything
// it made and the source model is never read by two threads. The helper thread then
// writes the queue entries and the counts that publish them; the main thread reads
// the counts and consumes the entries in order.
#include "mip/roothelper.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "barrier/subsolve.h"
#include "mip/boundset.h"
#include "mip/cutset.h"
#include "mip/node.h"
#include "mip/nodeset.h"
#include "mip/relsolve.h"
#include "mip/roothelper_impl.h"
#include "mip/scenserv.h"
#include "mip/solutionset.h"
#include "mip/tree.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/scenarios.h"
#include "model/transform.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "runtime/thread.h"
#include "runtime/timer.h"

int (*roothelper_test_start_fault)(int step) = nullptr;
void (*roothelper_test_on_start)(int mode) = nullptr;
void (*roothelper_test_on_merge)(int kind) = nullptr;
void (*roothelper_test_on_solution)(const MipState* state, const double* x) = nullptr;
void (*roothelper_test_on_adopt)(const MipState* state, const RootHelperRecord* h) = nullptr;

namespace {

constexpr int kRowLazyConstraints = param_row("LazyConstraints");
constexpr int kRowSeed = param_row("Seed");
constexpr int kRowPresolve = param_row("Presolve");
constexpr int kRowPreQLinearize = param_row("PreQLinearize");
constexpr int kRowVarBranch = param_row("VarBranch");
constexpr int kRowDegenMoves = param_row("DegenMoves");
constexpr int kRowMipLim = param_row("QUOR_PAR_MIPLIM");
constexpr int kRowStartNumber = param_row("StartNumber");
constexpr int kRowNoRelHeurTime = param_row("NoRelHeurTime");
constexpr int kRowNoRelHeurWork = param_row("NoRelHeurWork");
constexpr int kRowPartitionPlace = param_row("PartitionPlace");
constexpr int kRowDisconnected = param_row("Disconnected");
constexpr int kRowDump = param_row("QUOR_PAR_DUMP");
constexpr int kRowNLPHeur = param_row("NLPHeur");
constexpr int kRowNodeLimit = param_row("NodeLimit");
constexpr int kRowAspire = param_row("QUOR_PAR_ASPIRE");
constexpr int kRowMIPGap = param_row("MIPGap");
constexpr int kRowSymmetry = param_row("Symmetry");
constexpr int kRowCuts = param_row("Cuts");
constexpr int kRowCutPasses = param_row("CutPasses");
constexpr int kRowHeuristics = param_row("Heuristics");
constexpr int kRowCutBasis = param_row("QUOR_PAR_CUTBASIS");
constexpr int kRowCloseCuts = param_row("QUOR_PAR_CLOSECUTS");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
// An indicator whose upper bound is below this belongs to a closed scenario.
constexpr double kScenarioOpen = 0.5;
// A scenario's own bound is set to this once it is closed.
constexpr double kClosedBound = 1e100;

// The cut families a mode-2 helper switches off (with Cuts itself).
constexpr int kCutFamilyRows[] = {
    param_row("CoverCuts"),          param_row("CliqueCuts"),           param_row("ImpliedCuts"),
    param_row("ProjImpliedCuts"),    param_row("MIRCuts"),              param_row("StrongCGCuts"),
    param_row("FlowCoverCuts"),      param_row("FlowPathCuts"),         param_row("GUBCoverCuts"),
    param_row("MIPSepCuts"),         param_row("QUOR_PAR_QRXCUT1"),     param_row("InfProofCuts"),
    param_row("RLTCuts"),            param_row("RelaxLiftCuts"),        param_row("BQPCuts"),
    param_row("PSDCuts"),            param_row("QUOR_PAR_SYMMCUT"),     param_row("QUOR_PAR_WEAKSYMMCUT"),
    param_row("QUOR_PAR_PAIRVARCUT"), param_row("SubMIPCuts"),          param_row("QUOR_PAR_RELSUBMIPCUTS"),
    param_row("ZeroHalfCuts"),       param_row("ModKCuts"),             param_row("NetworkCuts"),
    param_row("LiftProjectCuts"),    param_row("GomoryPasses"),         param_row("CutPasses"),
};

// Automatic helpers run only on models with 10 x rows + nonzeros at most this.
constexpr double kAutoSizeLimit = 1e6;
// Queue sizes beyond the model's: bound changes columns + this, cuts 3 x rows + this.
constexpr int kQueueSlack = 1000;
// Seed offset of a helper's copy (with its slot and the restart count).
constexpr std::uint32_t kSeedOffset = 1912;
// A bound no better than the last recorded one for the same scenario by this much is
// not recorded again.
constexpr double kBoundRepeatTol = 1e-10;
// The merge point of a model with quadratic constraints lags the caller's work: their
// helpers' searches count work in larger steps.
constexpr double kQuadLagShare = 0.1;
constexpr double kQuadLagFixed = 1e7;
// Result codes after which a finished helper is simply freed.
bool normal_end(int rc) { return rc == 0 || rc == kStatusInterrupted || rc == QRX_ERROR_Q_NOT_PSD; }

double work_value(const WorkTimer* t) { return t ? t->work : 0.0; }

void note_merge(int kind) {
  if (roothelper_test_on_merge) roothelper_test_on_merge(kind);
}

// The helper this thread runs (set for the duration of its solve).
thread_local RootHelperRecord* tls_helper = nullptr;
// The helper sets of the root loops this thread runs.
thread_local RootHelperSet* tls_sets = nullptr;

// The record of the helper whose own search state belongs to, or NULL: the calling
// thread runs that helper and state's root state searches its copy (a sub-MIP inside
// the helper's search has a model of its own).
RootHelperRecord* own_link(const MipState* state) {
  RootHelperRecord* h = tls_helper;
  if (!h || !state) return nullptr;
  const MipState* r = state->root ? state->root : state;
  return r->model == h->copy ? h : nullptr;
}

// A stamp never below what the helper has published, so that every entry stamped at
// most w is visible once the helper has published a work count above w.
double next_stamp(RootHelperRecord* h, double given) {
  h->last_work = std::max(h->last_work, given);
  return h->last_work;
}

void publish_progress(RootHelperRecord* h) { h->progress.store(h->last_work, std::memory_order_release); }

int mode_choice(const MipState* s, int mode, int i) {
  if (mode >= 1 && mode <= 8) return mode;
  if (mode != -1) return 0;
  if (const int open = s->scen ? scenarios_count_open(s) : 0; open > 1 && i < open) return 8;
  const MipState* r = s->root ? s->root : s;
  if (r->restart_count > 0) return r->restart_count == 1 && i == 1 ? 5 : 3;
  const ModelData* d = s->model->Data;
  if (10.0 * d->NumConstrs + static_cast<double>(d->NumNZs) <= kAutoSizeLimit) return i == 1 ? 4 : 2;
  return 0;
}

// Parts of a model no helper copy takes yet: they start no helper (only fewer helpers).
// Scenario searches take only mode 8, which solves them one scenario at a time.
bool copy_supported(const MipState* s) {
  const ModelData* d = s->model->Data;
  if (d->NumQNZs > 0 || d->NumQConstrs > 0 || d->NumBilinear > 0 || d->NumScenarios > 0) return false;
  // The copy is the state's own model: a nested state's bounds and bound values live
  // in a restarted space.
  return s->root == s || s->root == nullptr;
}

bool mode_supported(const MipState* s, int mode) { return (mode == 8) == (s->scen != nullptr); }

void spin_wait(const std::atomic<int>& a, const std::atomic<int>& b) {
  for (long polls = 0; a.load(std::memory_order_acquire) == 0 && b.load(std::memory_order_acquire) == 0; ++polls) {
    if (polls < kWaitSpinPolls) {
      thread_spin_pause();
    } else {
      timespec ts{0, kWaitSleepNanos};
      nanosleep(&ts, nullptr);
    }
  }
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

// The copy's settings common to modes 1 to 6, then the mode's own.
void set_helper_params(RootHelperRecord* h, SolverEnv* env, SolverEnv* ce, const MipState* s) {
  const MipState* r = s->root ? s->root : s;
  log_silence_copy(ce, env);
  const std::uint32_t seed = static_cast<std::uint32_t>(param_int<kRowSeed>(ce)) + kSeedOffset +
                             static_cast<std::uint32_t>(h->index) + static_cast<std::uint32_t>(r->restart_count);
  param_int<kRowSeed>(ce) = static_cast<std::int32_t>(seed & 0x7fffffffu);
  // The helper's errors leave no text: the message buffer is the master's.
  ce->ErrorMsg = nullptr;
  param_int<kParThreads>(ce) = 1;
  param_int<kRowPresolve>(ce) = 0;
  param_int<kRowPreQLinearize>(ce) = 0;
  param_int<kParOutputFlag>(ce) = -1;
  param_int<kRowVarBranch>(ce) = 1;
  param_int<kRowDegenMoves>(ce) = 0;
  param_dbl<kRowMipLim>(ce) = 1e100;
  param_int<kRowStartNumber>(ce) = 0;
  misc_reset_terminate(ce);
  param_dbl<kRowNoRelHeurTime>(ce) = 0;
  param_dbl<kRowNoRelHeurWork>(ce) = 0;
  param_int<kRowPartitionPlace>(ce) = 0;
  param_int<kRowDisconnected>(ce) = 0;
  param_int<kRowDump>(ce) = 0;
  param_int<kRowNLPHeur>(ce) = 0;
  param_dbl<kRowNodeLimit>(ce) = 1e100;
  if ((h->index - h->batch_first) % 2 == 0) param_dbl<kRowAspire>(ce) = param_dbl<kRowMIPGap>(env);
  param_int<kRowSymmetry>(ce) = 0;

  const bool cuts_on = param_int<kRowCuts>(env) != 0;
  switch (h->mode) {
    case 2:
      for (int row : kCutFamilyRows) ce->Param[row].i = 0;
      param_int<kRowCuts>(ce) = 0;
      break;
    case 6:
      if (cuts_on) param_int<kRowCuts>(ce) = 2;
      param_dbl<kRowHeuristics>(ce) = 0;
      param_dbl<kRowAspire>(ce) = 0.01;
      if (param_int<kRowCutBasis>(env) == -1) param_int<kRowCutBasis>(ce) = 1;
      break;
    default:  // 1, 3, 4, 5
      if (cuts_on) param_int<kRowCuts>(ce) = 1;
      if (param_int<kRowCutPasses>(env) != 0) {
        if (h->mode == 4) param_int<kRowCutPasses>(ce) = 2;
        if (h->mode == 5) param_int<kRowCutPasses>(ce) = 10;
      }
      if (param_int<kRowCloseCuts>(env) == -1 && r->restart_count > 0) param_int<kRowCloseCuts>(ce) = 1;
      if (param_int<kRowCutBasis>(env) == -1) param_int<kRowCutBasis>(ce) = 1;
      break;
  }
}

// Seed offsets of the fixing helpers (modes 7 and 8).
constexpr std::uint32_t kFixingSeedStep = 782562;
constexpr std::uint32_t kFixingSeedOffset = 23742;
// A hint within this of the global domain fixes its column when its priority is above
// kHintMinPriority.
constexpr double kHintBoundTol = 1e-6;
constexpr int kHintMinPriority = 1;
constexpr int kPreQLinearizeAuto = -2;

// The copy's settings of modes 7 and 8.
void set_fixing_params(RootHelperRecord* h, SolverEnv* env, SolverEnv* ce) {
  log_silence_copy(ce, env);
  const std::uint32_t seed = static_cast<std::uint32_t>(param_int<kRowSeed>(ce)) +
                             static_cast<std::uint32_t>(h->index - h->batch_first) * kFixingSeedStep +
                             kFixingSeedOffset;
  param_int<kRowSeed>(ce) = static_cast<std::int32_t>(seed & 0x7fffffffu);
  ce->ErrorMsg = nullptr;
  param_int<kParThreads>(ce) = 1;
  param_int<kParOutputFlag>(ce) = -1;
  // The recording hooks read the copy's own columns: its search runs unpresolved, as
  // in modes 1 to 6.
  param_int<kRowPresolve>(ce) = 0;
  misc_reset_terminate(ce);
  param_int<kRowDisconnected>(ce) = 0;
  param_int<kRowDump>(ce) = 0;
  param_int<kRowNLPHeur>(ce) = 0;
  param_dbl<kRowNodeLimit>(ce) = 1e100;
  if (h->mode == 7) {
    param_int<kRowDegenMoves>(ce) = 0;
    param_int<kRowVarBranch>(ce) = 1;
    param_int<kRowPreQLinearize>(ce) = kPreQLinearizeAuto;
    param_dbl<kRowMipLim>(ce) = 1e100;
  }
}

// Mode 7: the copy's columns with a strong hint inside the global domain are fixed at
// it; the copy's bounds then no longer prove anything for the parent.
int fix_hinted_columns(RootHelperRecord* h, const MipState* s) {
  if (!s->hint_val || !s->hint_pri) return 0;
  const double* lb = tree_local_lower_bounds(s);
  const double* ub = tree_local_upper_bounds(s);
  auto* copy = reinterpret_cast<QRXmodel*>(h->copy);
  bool any = false;
  for (int j = 0; j < h->ncols; ++j) {
    const double v = s->hint_val[j];
    if (s->hint_pri[j] <= kHintMinPriority || v < lb[j] - kHintBoundTol || v > ub[j] + kHintBoundTol) continue;
    if (int rc = QRXsetdblattrelement(copy, "LB", j, v); rc != 0) return rc;
    if (int rc = QRXsetdblattrelement(copy, "UB", j, v); rc != 0) return rc;
    any = true;
  }
  if (!any) return 0;
  h->bounds_valid = 0;
  return QRXupdatemodel(copy);
}

// Mode 8: the order in which this helper takes the scenarios, and each one's own start
// (its incumbent in the parent), read here on the thread that owns the parent.
int prepare_scenarios(RootHelperRecord* h, const MipState* s) {
  const ScenarioSearch* sc = s->scen;
  const int count = sc->count;
  SolverEnv* env = h->env;
  EnvBuffer<int> scratch;
  if (!scratch.alloc_zeroed(env, static_cast<std::size_t>(std::max(count, 1)))) return QRX_ERROR_OUT_OF_MEMORY;
  h->scen_order = static_cast<int*>(malloc_alloc(env, sizeof(int) * static_cast<std::size_t>(std::max(count, 1))));
  h->scen_start = static_cast<double**>(malloc_calloc(env, static_cast<std::size_t>(std::max(count, 1)), sizeof(double*)));
  if (!h->scen_order || !h->scen_start) return QRX_ERROR_OUT_OF_MEMORY;
  h->scen_total = count;
  const MipState* r = s->root ? s->root : s;
  // Only the scenarios still open are shared out, among the batch's mode-8 helpers.
  h->scen_count = roothelper_scenario_order(sc->bound, count, r->restart_count, h->scen_helpers, h->scen_rank,
                                            scratch.data(), h->scen_order);
  for (int c = 0; c < h->scen_count; ++c) {
    const int e = h->scen_order[c];
    if (sc->x && sc->x[e] && sc->obj[e] < 1e100) {
      auto* v = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(std::max(h->ncols, 1)), sizeof(double)));
      if (!v) return QRX_ERROR_OUT_OF_MEMORY;
      std::memcpy(v, sc->x[e], sizeof(double) * static_cast<std::size_t>(std::min(h->ncols, sc->n)));
      h->scen_start[e] = v;
    }
  }
  h->scen_first = sc->first;
  // The copy is an extended model of its own: its search keeps per-scenario records.
  return scenarios_set_marker(h->copy, sc->first, count);
}

void free_queues(SolverEnv* env, RootHelperRecord* h) {
  for (int k = h->sol_taken; k < h->sol_queued.load(std::memory_order_acquire); ++k) malloc_free(env, h->sol[k].x);
  for (int k = h->cut_taken; k < h->cut_queued.load(std::memory_order_acquire); ++k) {
    malloc_free(env, h->cut[k].ind);
    malloc_free(env, h->cut[k].val);
  }
  malloc_free(env, h->bnd);
  malloc_free(env, h->cut);
  malloc_free(env, h->hist);
  h->bnd = nullptr;
  h->cut = nullptr;
  h->hist = nullptr;
  for (int e = 0; h->scen_start && e < h->scen_total; ++e) malloc_free(env, h->scen_start[e]);
  malloc_free(env, h->scen_start);
  malloc_free(env, h->scen_order);
  malloc_free(env, h->start);
  malloc_free(env, h->root_basis);
  h->root_basis = nullptr;
  h->scen_start = nullptr;
  h->scen_order = nullptr;
  h->start = nullptr;
}

// Frees a record that was never handed to a thread (or whose thread was joined).
void release_record(SolverEnv* env, RootHelperRecord* h) {
  if (!h) return;
  free_queues(env, h);
  model_free(&h->copy);
  h->~RootHelperRecord();
  malloc_free(env, h);
}

// The parent root's basis, when it covers exactly the model's rows (no cut rows yet:
// the copy has none of them), unpacked from either form; its root iteration reference
// and its resolved cut levels. Read here, on the thread that owns the parent.
int take_root_start(RootHelperRecord* h, const MipState* s) {
  h->iter_ref = s->root_iters;
  h->cut_levels = s->cut;
  const MipNode* node = s->root_node;
  const NodeData* nd = node ? node->data : nullptr;
  const int n = h->ncols, m = h->nrows;
  if (!nd || nd->basis_rows != m || (!nd->col_basis && !nd->packed_basis)) return 0;
  const std::size_t nm = static_cast<std::size_t>(n) + static_cast<std::size_t>(m);
  h->root_basis = static_cast<int*>(malloc_alloc(h->env, sizeof(int) * std::max<std::size_t>(nm, 1)));
  if (!h->root_basis) return QRX_ERROR_OUT_OF_MEMORY;
  h->root_basis_rows = m;
  if (nd->col_basis) {
    std::memcpy(h->root_basis, nd->col_basis, sizeof(int) * nm);
    return 0;
  }
  // Packed: 2 bits per column (status -code), then 1 bit per row (1: nonbasic), read
  // from the most significant bit of each word.
  const std::uint32_t* wd = nd->packed_basis;
  auto bits = [wd](std::size_t at, int width) {
    const std::uint32_t word = wd[at / 32];
    const int shift = 32 - width - static_cast<int>(at % 32);
    return static_cast<int>((word >> shift) & ((1u << width) - 1u));
  };
  for (int j = 0; j < n; ++j) h->root_basis[j] = -bits(2 * static_cast<std::size_t>(j), 2);
  for (int i = 0; i < m; ++i) h->root_basis[n + i] = -bits(2 * static_cast<std::size_t>(n) + i, 1);
  return 0;
}

bool start_fault(int step) { return roothelper_test_start_fault && roothelper_test_start_fault(step) != 0; }

// A record made whole for slot index of the batch [first, end). 0 or an error.
// scen_helpers and scen_rank: the batch's mode-8 helpers and this one's place among them.
int make_record(MipState* s, int mode, int first, int end, int index, int scen_helpers, int scen_rank, WorkTimer* work,
                RootHelperRecord** out) {
  *out = nullptr;
  SolverEnv* env = s->model->Env;
  void* block = start_fault(0) ? nullptr : malloc_calloc(env, 1, sizeof(RootHelperRecord));
  if (!block) return QRX_ERROR_OUT_OF_MEMORY;
  auto* h = new (block) RootHelperRecord();
  h->parent = s;
  h->env = env;
  h->mode = mode;
  h->batch_first = first;
  h->batch_end = end;
  h->index = index;
  h->scen_helpers = scen_helpers;
  h->scen_rank = scen_rank;
  h->bounds_valid = 1;
  h->best_queued = 1e100;
  h->ncols = s->model->Data->NumVars;
  h->nrows = s->model->Data->NumConstrs;
  h->bnd_cap = h->ncols + kQueueSlack;
  h->cut_cap = 3 * h->nrows + kQueueSlack;
  h->bnd = start_fault(1) ? nullptr
                          : static_cast<QueuedBound*>(malloc_alloc(env, sizeof(QueuedBound) * static_cast<std::size_t>(h->bnd_cap)));
  h->cut = start_fault(2) ? nullptr
                          : static_cast<QueuedCut*>(malloc_alloc(env, sizeof(QueuedCut) * static_cast<std::size_t>(h->cut_cap)));
  h->hist = static_cast<QueuedBoundValue*>(malloc_alloc(env, sizeof(QueuedBoundValue) * kBoundHistory));
  if (!h->bnd || !h->cut || !h->hist) {
    release_record(env, h);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  if (int rc = start_fault(3) ? QRX_ERROR_OUT_OF_MEMORY : transform_copy_model(s->model, env, &h->copy); rc != 0) {
    release_record(env, h);
    return rc;
  }
  // The state's model lacks the lazy rows its pool holds: without them the copy's
  // solutions, bounds and cuts would belong to a relaxation of the model.
  if (int rc = roothelper_add_lazy_rows(h->copy, s->model, s->cuts); rc != 0) {
    release_record(env, h);
    return rc;
  }
  SolverEnv* ce = h->copy->Env;
  h->current_scenario = -1;
  if (mode >= 7) {
    int rc = mode == 7 ? fix_hinted_columns(h, s) : prepare_scenarios(h, s);
    if (rc == 0 && start_fault(5)) rc = QRX_ERROR_OUT_OF_MEMORY;
    if (rc != 0) {
      release_record(env, h);
      return rc;
    }
    set_fixing_params(h, env, ce);
  } else {
    set_helper_params(h, env, ce, s);
    if (int rc = take_root_start(h, s); rc != 0) {
      release_record(env, h);
      return rc;
    }
  }
  // The incumbent starts the copy (a mode-8 helper keeps it for its scenarios' starts).
  if (const double* inc = tree_incumbent_vector(s); inc && h->ncols > 0 && mode == 8) {
    h->start = static_cast<double*>(malloc_alloc(env, sizeof(double) * static_cast<std::size_t>(h->ncols)));
    if (!h->start) {
      release_record(env, h);
      return QRX_ERROR_OUT_OF_MEMORY;
    }
    std::memcpy(h->start, inc, sizeof(double) * static_cast<std::size_t>(h->ncols));
  } else if (inc && h->ncols > 0) {
    if (int rc = QRXsetdblattrarray(reinterpret_cast<QRXmodel*>(h->copy), "Start", 0, h->ncols, const_cast<double*>(inc));
        rc != 0) {
      release_record(env, h);
      return rc;
    }
  }
  timer_copy(&h->timer, work);
  h->start_work = work_value(work);
  h->last_work = h->start_work;
  h->progress.store(h->start_work, std::memory_order_relaxed);
  *out = h;
  return 0;
}

void helper_main(void* arg) {
  auto* h = static_cast<RootHelperRecord*>(arg);
  tls_helper = h;
  h->started.store(1, std::memory_order_release);
  const int rc = subsolve_ops.solve_model(h->copy, &h->timer);
  tls_helper = nullptr;
  h->last_work = std::max(h->last_work, h->timer.work);
  h->result = rc;
  publish_progress(h);
  h->done.store(1, std::memory_order_release);
}

// Modes 7 and 8: the copy solved once (mode 7), or once per scenario with that
// scenario's indicator held at 1 (mode 8), in the order made at the start.
int fixing_solves(RootHelperRecord* h) {
  auto* copy = reinterpret_cast<QRXmodel*>(h->copy);
  if (h->mode != 8) return subsolve_ops.solve_model(h->copy, &h->timer);
  for (int c = 0; c < h->scen_count; ++c) {
    const int e = h->scen_order[c];
    const int y = h->scen_first + e;
    double up = 0.0;
    if (int rc = QRXgetdblattrelement(copy, "UB", y, &up); rc != 0) return rc;
    if (up < kScenarioOpen) continue;  // closed in the copy already
    if (int rc = QRXsetdblattrelement(copy, "LB", y, 1.0); rc != 0) return rc;
    if (const double* x = h->scen_start[e] ? h->scen_start[e] : h->start)
      if (int rc = QRXsetdblattrarray(copy, "Start", 0, h->ncols, const_cast<double*>(x)); rc != 0) return rc;
    if (int rc = QRXupdatemodel(copy); rc != 0) return rc;
    h->current_scenario = e;
    // Each scenario is its own search: its solutions need only beat that scenario's.
    h->best_queued = 1e100;
    if (int rc = subsolve_ops.solve_model(h->copy, &h->timer); rc != 0) return rc;
    int status = 0;
    if (int rc = QRXgetintattr(copy, "Status", &status); rc != 0) return rc;
    h->current_scenario = -1;
    if (status == kStatusInterrupted) return 0;
    if (int rc = QRXsetdblattrelement(copy, "LB", y, 0.0); rc != 0) return rc;
    if (int rc = QRXupdatemodel(copy); rc != 0) return rc;
  }
  return 0;
}

void fixing_helper_main(void* arg) {
  auto* h = static_cast<RootHelperRecord*>(arg);
  tls_helper = h;
  h->started.store(1, std::memory_order_release);
  const int rc = fixing_solves(h);
  tls_helper = nullptr;
  h->last_work = std::max(h->last_work, h->timer.work);
  h->result = rc;
  publish_progress(h);
  h->done.store(1, std::memory_order_release);
}

RootHelperSet* helper_set(const MipState* s) { return roothelper_set_of(s); }

// Waits until the helper has published a work count above w or has finished.
void wait_for_work(const RootHelperRecord* h, double w) {
  for (long polls = 0;
       !(h->progress.load(std::memory_order_acquire) > w) && h->done.load(std::memory_order_acquire) == 0; ++polls) {
    if (polls < kWaitSpinPolls) {
      thread_spin_pause();
    } else {
      timespec ts{0, kWaitSleepNanos};
      nanosleep(&ts, nullptr);
    }
  }
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

// One helper's results up to merge point w. *finished: done within w.
int merge_helper(MipState* s, RootHelperRecord* h, double w, WorkTimer* work, bool* finished) {
  SolverEnv* env = s->model->Env;
  double* wk = work ? &work->work : nullptr;
  wait_for_work(h, w);
  const int done = h->done.load(std::memory_order_acquire);
  *finished = done != 0 && w >= h->progress.load(std::memory_order_acquire);

  // Solutions, in stamp order.
  const int sq = h->sol_queued.load(std::memory_order_acquire);
  while (h->sol_taken < sq && w >= h->sol[h->sol_taken].stamp) {
    HelperSolution& q = h->sol[h->sol_taken];
    int rc = 0;
    if (q.x) {
      int result = 0;
      if (roothelper_test_on_solution) roothelper_test_on_solution(s, q.x);
      rc = solutionset_install_incumbent(s, nullptr, q.x, 0, kRootHelperSourceBase + q.source, 0, 0, 0, &result, work);
      malloc_free(h->env, q.x);
      q.x = nullptr;
      note_merge(0);
    }
    ++h->sol_taken;
    if (rc != 0) return rc;
    if (s->status != kMipInProgress) return 0;
  }

  // Bound changes and cuts found after a solution the state has not accepted wait for
  // the cutoff to reach it: they may rest on it.
  const int bq = h->bnd_queued.load(std::memory_order_acquire);
  const int cq = h->cut_queued.load(std::memory_order_acquire);
  double c = -1.0;
  if (h->bnd_taken < bq || h->cut_taken < cq) {
    c = w;
    const double cutoff = tree_cutoff_value(s);
    for (int k = h->sol_taken - 1; k >= 0 && cutoff > h->sol[k].obj; --k) c = std::min(c, h->sol[k].stamp - 0.5);
  }
  bool tightened = false;
  const double itol = param_dbl<kRowIntFeasTol>(env);
  while (h->bnd_taken < bq && c >= h->bnd[h->bnd_taken].stamp) {
    const QueuedBound& q = h->bnd[h->bnd_taken++];
    const bool lower = q.col >= 0;
    const int j = lower ? q.col : ~q.col;
    double v = q.value;
    if (s->col_types && s->col_types[j] != 'C') v = lower ? std::ceil(v - itol) : std::floor(v + itol);
    (void)boundset_tighten_bound(s, j, lower ? '>' : '<', wk, v);
    tightened = true;
    note_merge(1);
  }
  if (tightened) {
    if (int rc = boundset_propagate_all(env, s->domain, wk); rc != 0) return rc;
  }
  while (h->cut_taken < cq && c >= h->cut[h->cut_taken].stamp) {
    QueuedCut& q = h->cut[h->cut_taken++];
    const int rc = s->cuts ? cutset_add_global_cut(s, q.len, q.ind, q.val, q.sense, q.type, q.rank, 0, q.rhs, nullptr, wk)
                           : 0;
    malloc_free(h->env, q.ind);
    malloc_free(h->env, q.val);
    q.ind = nullptr;
    q.val = nullptr;
    if (rc != 0) return rc;
    note_merge(2);
  }

  // Proven bounds of the whole model raise the state's bound.
  const int hq = h->hist_queued.load(std::memory_order_acquire);
  while (h->hist_taken < hq && w >= h->hist[h->hist_taken].stamp) {
    const QueuedBoundValue& q = h->hist[h->hist_taken++];
    if (q.scenario < 0) {
      tree_raise_best_bound(s, q.value);
      if (NodeStore* store = s->root->nodes; store && q.value > store->helper_bound) store->helper_bound = q.value;
    } else if (ScenarioSearch* sc = s->scen; sc && q.scenario < sc->count && sc->bound[q.scenario] < kClosedBound) {
      // A bound of the copy's search with one scenario's indicator held at 1.
      sc->bound[q.scenario] = std::max(sc->bound[q.scenario], q.value);
    }
    note_merge(3);
  }
  return 0;
}

}  // namespace

int roothelper_add_lazy_rows(SolverModel* copy, const SolverModel* model, const CutPool* pool) {
  if (!pool) return 0;
  // The held-out rows (taken ones too: their copies in the LP are the state's, not the
  // model's) and lazy rows of the direct list that are no such copy.
  auto wanted = [](const CutRecord* c, bool held) { return held || c->lazy_level > 0; };
  std::int64_t nz = 0;
  int count = 0;
  for (int held = 1; held >= 0; --held) {
    const CutList& l = held ? pool->lazy : pool->direct;
    for (int k = 0; k < l.count; ++k)
      if (wanted(l.records[k], held != 0)) nz += l.records[k]->len, ++count;
  }
  if (count == 0) return 0;
  SolverEnv* env = model->Env;
  EnvBuffer<int> beg, ind, lazy;
  EnvBuffer<double> val, rhs;
  EnvBuffer<char> sense;
  const auto n = static_cast<std::size_t>(count);
  const auto z = static_cast<std::size_t>(std::max<std::int64_t>(nz, 1));
  if (!beg.alloc_zeroed(env, n + 1) || !ind.alloc_zeroed(env, z) || !val.alloc_zeroed(env, z) ||
      !rhs.alloc_zeroed(env, n) || !sense.alloc_zeroed(env, n) || !lazy.alloc_zeroed(env, n))
    return QRX_ERROR_OUT_OF_MEMORY;
  int r = 0, q = 0;
  for (int held = 1; held >= 0; --held) {
    const CutList& l = held ? pool->lazy : pool->direct;
    for (int k = 0; k < l.count; ++k) {
      const CutRecord* c = l.records[k];
      if (!wanted(c, held != 0)) continue;
      // Records are kept divided by their scale.
      beg[static_cast<std::size_t>(r)] = q;
      for (int e = 0; e < c->len; ++e, ++q) {
        ind[static_cast<std::size_t>(q)] = c->ind[e];
        val[static_cast<std::size_t>(q)] = c->val[e] * c->scale;
      }
      rhs[static_cast<std::size_t>(r)] = c->rhs * c->scale;
      sense[static_cast<std::size_t>(r)] = c->sense;
      lazy[static_cast<std::size_t>(r)] = 3;
      ++r;
    }
  }
  auto* m = reinterpret_cast<QRXmodel*>(copy);
  const int first = copy->Data->NumConstrs;
  if (int rc = QRXaddconstrs(m, count, q, beg.data(), ind.data(), val.data(), sense.data(), rhs.data(), nullptr);
      rc != 0)
    return rc;
  if (int rc = QRXupdatemodel(m); rc != 0) return rc;
  if (int rc = QRXsetintattrarray(m, "Lazy", first, count, lazy.data()); rc != 0) return rc;
  return QRXupdatemodel(m);
}

int roothelper_adopt_cut_levels(MipState* s, Relaxation* rel, WorkTimer* work) {
  RootHelperRecord* h = own_link(s);
  MipNode* node = s->root_node;
  if (!h || !node || !node->data) return relsolve_solve_relaxation(node, rel, work);
  NodeData* nd = node->data;
  SolverEnv* env = s->model->Env;
  const int n = s->model->Data->NumVars;
  const int mrel = rel->model->Data->NumConstrs;
  // The basis fits only the copy's own columns and at least its rows; otherwise the
  // root starts as any root does.
  if (h->root_basis && n == h->ncols && mrel >= h->root_basis_rows && !nd->col_basis && !nd->packed_basis) {
    const std::size_t size = static_cast<std::size_t>(n) + static_cast<std::size_t>(mrel);
    auto* b = static_cast<int*>(malloc_alloc(env, sizeof(int) * (size + 1)));
    if (!b) return QRX_ERROR_OUT_OF_MEMORY;
    const std::size_t given = static_cast<std::size_t>(n) + static_cast<std::size_t>(h->root_basis_rows);
    std::memcpy(b, h->root_basis, sizeof(int) * given);
    // Rows past the parent's (the lazy rows the copy took in) start basic.
    for (std::size_t e = given; e < size; ++e) b[e] = 0;
    nd->col_basis = b;
    nd->basis_rows = mrel;
    nd->basis_epoch = node->owner->cut_epoch;
  }
  malloc_free(h->env, h->root_basis);
  h->root_basis = nullptr;
  if (h->mode == 1 || h->mode == 3 || h->mode == 4 || h->mode == 5) {
    CutSettings& c = s->cut;
    for (int f = 0; f < kNumCutFamilies; ++f) c.level[f] = h->cut_levels.level[f];
    c.weak_symmetry = h->cut_levels.weak_symmetry;
    c.gomory = h->cut_levels.gomory;
    c.agg_passes = h->cut_levels.agg_passes;
    // Families whose rows pay off only in the parent's own search.
    for (int f : {kCutImplied, kCutGUBCover, kCutMIPSep, kCutProbeLift, kCutModK, kCutLiftProject}) c.level[f] = 0;
    c.lifting = 0;
  }
  if (roothelper_test_on_adopt) roothelper_test_on_adopt(s, h);
  const int rc = relsolve_solve_relaxation(node, rel, work);
  // Its limits scale with the parent's root relaxation, not with the warm-started one
  // (set after the solve, which records its own root figures first).
  if (h->iter_ref >= 0) s->root_iters = h->iter_ref;
  return rc;
}

int roothelper_solve_root_relaxation(MipNode* node, Relaxation* rel, WorkTimer* work) {
  MipState* s = node->owner;
  const RootHelperRecord* h = own_link(s);
  const bool first_state = s->root == s || s->root == nullptr;
  if (h && h->root_basis && first_state && node == s->root_node && node->data && !node->data->col_basis &&
      !node->data->packed_basis)
    return roothelper_adopt_cut_levels(s, rel, work);
  return relsolve_solve_relaxation(node, rel, work);
}

int roothelper_start_helpers(MipState* s, int mode, int count, WorkTimer* work) {
  SolverEnv* env = s->model->Env;
  if (param_int<kRowLazyConstraints>(env) != 0 || mode == 0 || count <= 0) return 0;
  if (roothelper_in_helper(s) || !copy_supported(s)) return 0;
  RootHelperSet* set = nullptr;
  if (int rc = roothelper_ensure_set(s, &set); rc != 0) return rc;
  const int first = set->slot_count;
  const int end = std::min(first + count, kRootHelperSlots);
  int scen_helpers = 0, scen_rank = 0;
  for (int i = 0; first + i < end; ++i) scen_helpers += mode_choice(s, mode, i) == 8 && mode_supported(s, 8) ? 1 : 0;
  for (int i = 0; first + i < end; ++i) {
    const int index = first + i;
    const int m = mode_choice(s, mode, i);
    set->slot_count = index + 1;
    if (m < 1 || m > 8 || !mode_supported(s, m)) continue;
    RootHelperRecord* h = nullptr;
    if (int rc = make_record(s, m, first, end, index, scen_helpers, m == 8 ? scen_rank++ : 0, work, &h); rc != 0)
      return rc;
    h->task = start_fault(4) ? nullptr
                             : thread_pool_submit(env, model_pool(s->model), m >= 7 ? fixing_helper_main : helper_main, h);
    if (!h->task) {
      release_record(env, h);
      return QRX_ERROR_OUT_OF_MEMORY;
    }
    spin_wait(h->started, h->done);
    set->slot[index] = h;
    if (roothelper_test_on_start) roothelper_test_on_start(m);
  }
  return 0;
}

int roothelper_collect(MipState* s, WorkTimer* work) {
  RootHelperSet* set = helper_set(s);
  if (!set) return 0;
  const double w = work_value(work);
  for (int k = 0; k < set->slot_count; ++k) {
    RootHelperRecord* h = set->slot[k];
    if (!h) continue;
    double wp = w;
    if (s->model->Data->NumQConstrs > 0) wp = w - kQuadLagShare * (w - h->start_work) - kQuadLagFixed;
    bool finished = false;
    if (int rc = merge_helper(s, h, wp, work, &finished); rc != 0) return rc;
    if (finished) {
      if (!normal_end(h->result)) return h->result;
      roothelper_free_helper(s->model->Env, &set->slot[k]);
    }
    if (s->status != kMipInProgress) return 0;
  }
  return 0;
}

void roothelper_free_helper(SolverEnv* env, RootHelperRecord** slot) {
  RootHelperRecord* h = slot ? *slot : nullptr;
  if (!h) return;
  if (h->task) {
    if (h->done.load(std::memory_order_acquire) == 0) misc_terminate_env(h->copy->Env);
    thread_pool_wait(env, h->task);
    h->task = nullptr;
  }
  release_record(env, h);
  *slot = nullptr;
}

void roothelper_reap_finished(MipState* s) {
  RootHelperSet* set = s ? helper_set(s) : nullptr;
  if (!set) return;
  SolverEnv* env = s->model->Env;
  // Every helper is told to stop first, so that they wind down together.
  for (RootHelperRecord* h : set->slot)
    if (h && h->task && h->done.load(std::memory_order_acquire) == 0) misc_terminate_env(h->copy->Env);
  for (RootHelperRecord*& h : set->slot) roothelper_free_helper(env, &h);
  set->slot_count = 0;
}

RootHelperSet* roothelper_set_of(const MipState* s) {
  for (RootHelperSet* set = tls_sets; set; set = set->next)
    if (set->owner == s) return set;
  return nullptr;
}

int roothelper_ensure_set(MipState* s, RootHelperSet** out) {
  *out = roothelper_set_of(s);
  if (*out) return 0;
  void* block = malloc_calloc(s->model->Env, 1, sizeof(RootHelperSet));
  if (!block) return QRX_ERROR_OUT_OF_MEMORY;
  auto* set = static_cast<RootHelperSet*>(block);
  set->owner = s;
  set->next = tls_sets;
  tls_sets = set;
  *out = set;
  return 0;
}

void roothelper_release(MipState* s) {
  RootHelperSet* set = roothelper_set_of(s);
  if (!set) return;
  SolverEnv* env = s->model->Env;
  roothelper_reap_finished(s);
  roothelper_free_feasibility_helper(s);
  roothelper_free_parallel_presolve(s);
  model_free(&set->kept_model);
  for (RootHelperSet** p = &tls_sets; *p; p = &(*p)->next)
    if (*p == set) {
      *p = set->next;
      break;
    }
  malloc_free(env, set);
}

int roothelper_held_threads(const MipState* s) {
  const RootHelperSet* set = s ? roothelper_set_of(s) : nullptr;
  if (!set) return 0;
  int held = 0;
  for (const RootHelperRecord* h : set->slot) held += h ? 1 : 0;
  return held + (set->feas ? 1 : 0) + (set->presolve ? 1 : 0);
}

int roothelper_in_helper(const MipState* s) { return own_link(s) ? 1 : 0; }

int roothelper_mode(const MipState* s) {
  const RootHelperRecord* h = own_link(s);
  return h ? h->mode : 0;
}

void roothelper_record_solution(MipState* s, const double* x, int source, double obj, double stamp) {
  RootHelperRecord* h = own_link(s);
  if (!h || !x) return;
  const int k = h->sol_queued.load(std::memory_order_relaxed);
  if (!(obj < h->best_queued)) return;
  if (k >= kSolutionQueue) {
    // A solution the main search will not see: what may rest on it stays back too.
    h->dropped = 1;
    return;
  }
  const MipState* r = s->root ? s->root : s;
  auto* v = static_cast<double*>(malloc_alloc(h->env, sizeof(double) * static_cast<std::size_t>(std::max(h->ncols, 1))));
  bool usable = v != nullptr;
  if (usable && r != s) {
    usable = tree_uncrush_solution(s, x, v) == 0;
    for (int j = 0; usable && j < h->ncols; ++j) usable = v[j] < 1e100;
  } else if (usable) {
    std::memcpy(v, x, sizeof(double) * static_cast<std::size_t>(h->ncols));
  }
  if (!usable) {
    malloc_free(h->env, v);
    h->dropped = 1;
    return;
  }
  HelperSolution& q = h->sol[k];
  q.x = v;
  q.obj = obj;
  q.source = source;
  q.stamp = next_stamp(h, stamp);
  h->best_queued = obj;
  h->sol_queued.store(k + 1, std::memory_order_release);
  publish_progress(h);
}

void roothelper_record_bound_change(MipState* s, int j, char sense, const double* work, double value) {
  RootHelperRecord* h = own_link(s);
  if (!h || h->dropped || h->mode > 6 || (s->root && s->root != s)) return;
  const int k = h->bnd_queued.load(std::memory_order_relaxed);
  if (k >= h->bnd_cap || j < 0 || j >= h->ncols) return;
  QueuedBound& q = h->bnd[k];
  q.col = sense == '>' ? j : ~j;
  q.value = value;
  q.stamp = next_stamp(h, work ? *work : 0.0);
  h->bnd_queued.store(k + 1, std::memory_order_release);
  publish_progress(h);
}

void roothelper_record_cut(MipState* s, int len, const int* ind, const double* val, char sense, int type, int rank,
                           double rhs, const double* work) {
  RootHelperRecord* h = own_link(s);
  if (!h || h->dropped || h->mode > 6 || (s->root && s->root != s)) return;
  if (cutset_type_unchecked(type) || len < 0) return;
  const int k = h->cut_queued.load(std::memory_order_relaxed);
  if (k >= h->cut_cap) return;
  for (int p = 0; p < len; ++p)
    if (ind[p] < 0 || ind[p] >= h->ncols) return;
  QueuedCut& q = h->cut[k];
  const std::size_t n = static_cast<std::size_t>(std::max(len, 1));
  q.ind = static_cast<int*>(malloc_alloc(h->env, sizeof(int) * n));
  q.val = static_cast<double*>(malloc_alloc(h->env, sizeof(double) * n));
  if (!q.ind || !q.val) {
    malloc_free(h->env, q.ind);
    malloc_free(h->env, q.val);
    return;
  }
  if (len > 0) {
    std::memcpy(q.ind, ind, sizeof(int) * static_cast<std::size_t>(len));
    std::memcpy(q.val, val, sizeof(double) * static_cast<std::size_t>(len));
  }
  q.len = len;
  q.sense = sense;
  q.type = type;
  q.rank = rank;
  q.rhs = rhs;
  q.stamp = next_stamp(h, work ? *work : 0.0);
  h->cut_queued.store(k + 1, std::memory_order_release);
  publish_progress(h);
}

void roothelper_record_bound(MipState* s, const double* work, double bound) {
  RootHelperRecord* h = own_link(s);
  if (!h) return;
  const double stamp = next_stamp(h, work ? *work : 0.0);
  const double value = std::min(bound, tree_incumbent_objective(s));
  const int k = h->hist_queued.load(std::memory_order_relaxed);
  const int scen = h->current_scenario;
  bool record = h->bounds_valid != 0 && k < kBoundHistory && value > -1e100 && value < 1e100;
  if (record && k > 0 && h->hist[k - 1].scenario == scen && value <= h->hist[k - 1].value + kBoundRepeatTol)
    record = false;
  if (record) {
    h->hist[k] = QueuedBoundValue{value, stamp, scen};
    h->hist_queued.store(k + 1, std::memory_order_release);
  }
  publish_progress(h);
}

int roothelper_scenario_order(const double* bound, int count, int restarts, int a, int k, int* scratch, int* order) {
  // scratch: the open scenarios in turn, each -1 once taken.
  int open = 0;
  for (int e = 0; e < count; ++e)
    if (bound[e] < kClosedBound) scratch[open++] = e;
  if (open == 0 || a <= 0) return 0;
  const int tries = (open + a - 1) / a;
  int taken = 0;
  for (long long c = 0;; ++c) {
    long long p = static_cast<long long>(open) - 1 - k - a * c - static_cast<long long>(a) * restarts;
    int pick = -1;
    for (int t = 0; t < tries && pick < 0; ++t, p -= a) {
      p %= open;
      if (p < 0) p += open;
      if (scratch[p] >= 0) {
        pick = scratch[p];
        scratch[p] = -1;
      }
    }
    if (pick < 0) return taken;
    order[taken++] = pick;
  }
}
