// The MIP solve entry. A call resumes the state kept on the model or builds a new one
// (which processes the root), runs the tree search unless a termination test already
// ends it, maps the state's outcome into the solution record (final status, bounds,
// counts, solution), prints the cut summary, and frees the state only when an error
// ended the call.
#include "mip/mipsolve.h"
#include "mip/mipops.h"

#include <algorithm>
#include <cstring>

#include "barrier/nlp.h"
#include "mip/boundset.h"
#include "mip/context.h"
#include "mip/cutset.h"
#include "mip/miplog.h"
#include "mip/lazy.h"
#include "mip/roothelper.h"
#include "mip/start.h"
#include "mip/node.h"
#include "mip/nodeset.h"
#include "mip/pcostset.h"
#include "mip/reliab.h"
#include "mip/restart.h"
#include "mip/root.h"
#include "mip/scenserv.h"
#include "model/savedsols.h"
#include "mip/solutionset.h"
#include "mip/tree.h"
#include "mip/concurrent_mip.h"
#include "model/poll_model.h"
#include "model/scenarios.h"
#include "model/classify.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "runtime/poll.h"

namespace {
constexpr int kRowSolutionTarget = param_row("QUOR_PAR_SOLUTIONTARGET");
constexpr int kRowDualReductions = param_row("DualReductions");
constexpr int kRowCutoff = param_row("Cutoff");
constexpr int kRowMIPFocus = param_row("MIPFocus");
constexpr int kRowHeuristics = param_row("Heuristics");
constexpr int kRowRINS = param_row("RINS");
constexpr int kRowImproveStartTime = param_row("ImproveStartTime");
constexpr int kRowImproveStartGap = param_row("ImproveStartGap");
constexpr int kRowImproveStartNodes = param_row("ImproveStartNodes");

// MIPFocus that asks for better solutions rather than a better bound.
constexpr int kFocusImprove = 4;
// PoolSearchMode from which the pool's own bound is reported.
constexpr int kPoolCompletionMode = 2;

// Settings the entry changes for its own duration and puts back on every path.
class EntryScope {
 public:
  explicit EntryScope(SolverEnv* env)
      : env_(env),
        target_(param_int<kRowSolutionTarget>(env)),
        dual_(param_int<kRowDualReductions>(env)) {
    param_int<kRowSolutionTarget>(env) = -1;
  }
  ~EntryScope() {
    param_int<kRowSolutionTarget>(env_) = target_;
    param_int<kRowDualReductions>(env_) = dual_;
    env_->PollFunc = nullptr;
    env_->PollModel = nullptr;
    env_->PollData = nullptr;
  }
  EntryScope(const EntryScope&) = delete;
  EntryScope& operator=(const EntryScope&) = delete;

 private:
  SolverEnv* env_;
  int target_;
  int dual_;
};

// 1 when a row that the search keeps is a lazy constraint.
bool has_lazy_rows(const SolverModel* m) {
  for (int i = 0; m->Lazy && i < m->Data->NumConstrs; ++i)
    if (m->Lazy[i] >= 1) return true;
  return false;
}

// A kept search resumes: the node log prints a line at its first node, a lowered
// Cutoff tightens the pool, and the root is redone when it never finished.
int resume(MipState* s, WorkTimer* work) {
  SolverEnv* env = s->model->Env;
  s->status = kMipInProgress;
  s->forced_line_nodes = s->explored;
  if (s->workers && s->workers[0]) s->workers[0]->timer = work ? work : &s->workers[0]->own_timer;
  const double cutoff = param_dbl<kRowCutoff>(env);
  if (cutoff < kSolverInfinity) {
    SolutionPool* p = s->pool;
    p->cutoff = std::min(p->cutoff, solutionset_cutoff_for_objective(s, cutoff));
    log_printf(env, "\n");
  }
  if (param_int<kRowMIPFocus>(env) == kFocusImprove) {
    log_printf(env, "Resetting heuristic parameters to focus on improving solution\n");
    log_printf(env, "(using Heuristics=0.5 and RINS=10)...\n");
    s->root->improve_mark = 2;
  } else {
    log_printf(env, "Continuing optimization...\n");
  }
  log_printf(env, "\n");
  const MipState* o = s->origin;
  if (o && !o->root_finished && s->root->explored <= 1) {
    s->explored = 0;
    if (int rc = tree_redo_root(s, work); rc != 0) return rc;
  }
  s->status = tree_check_termination(s, work);
  return 0;
}

// The pool's solutions enter the model's saved list, which the solution-pool
// attributes read once the state is gone.
int save_pool_solutions(SolverModel* m, MipState* s) {
  SavedSolutionStore* rec = m->Saved;
  for (int k = 0; k < s->pool->count; ++k) {
    const double* x = s->pool->entries[k].x;
    if (!x) continue;
    if (int rc = savedsols_add_solution(m, x, nullptr); rc != 0) return rc;
  }
  if (rec->Count > 0) rec->SolCount = rec->Count;
  return 0;
}

// Every node goes when the global domain is proven empty.
int drop_open_nodes_if_infeasible(MipState* s) {
  MipState* r = s->root;
  const MipState* o = s->origin;
  if (!r->nodes || !o || !boundset_is_infeasible(o->domain)) return 0;
  for (int k = 0; r->workers && k < r->workers_created; ++k) {
    if (int rc = context_return_nodes(r->workers[k]); rc != 0) return rc;
  }
  nodeset_prune_by_cutoff(r, -kSolverInfinity);
  // A node holding a result survives the pruning, but no point lies below it either:
  // the tree is closed and the bound is the incumbent's.
  r->nodes->global_bound = kSolverInfinity;
  return 0;
}

}  // namespace

int mipsolve_finish(SolverModel* m, MipState* s, int rc) {
  SolverEnv* env = m->Env;
  SavedSolutionStore* rec = m->Saved;
  if (s->root->root_iters >= 0 || s->root_branch_rounds > 0 || s->root->restart_count > 0)
    s->explored = std::max(s->explored, 1.0);
  const double inc = tree_incumbent_objective(s);
  const int sol = s->pool ? s->pool->count : 0;
  const int sense = m->Data->ObjSense;

  int status = s->status;
  if (status == kMipInProgress && tree_open_node_count(s) == 0) status = sol > 0 ? kMipOptimal : kMipInfeasible;
  // Nodes set aside unsettled leave no proof of infeasibility.
  if (status == kMipInfeasible && sol == 0 && s->nodes && s->nodes->postponed > 0) status = kMipSuboptimal;
  // A root helper's search hands on its final bound: its incumbent once no open node
  // is left (a gap-closed search keeps its bound).
  if (rc == 0) {
    const bool closed = status == kMipOptimal && tree_open_node_count(s) == 0;
    roothelper_record_bound(s, nullptr, closed ? inc : tree_best_bound(s, 0));
  }
  if (status == kMipInfeasible && sol > 0) {
    if (s->root->nodes) s->root->nodes->global_bound = kSolverInfinity;
    status = kMipOptimal;
  }
  const double cutoff = param_dbl<kRowCutoff>(env);
  if ((status == kMipOptimal || status == kMipInfeasible) && cutoff < kSolverInfinity && sol == 0)
    status = kMipCutoff;
  s->status = status;

  rec->Status = status;
  rec->NodeCount = s->explored;
  rec->OpenNodeCount = tree_unexplored_node_count(s);
  rec->TOpen = tree_open_node_count(s);
  rec->IterCount = tree_iteration_count(s);
  rec->IterCount0 = s->iters_at_root_end;
  rec->BarIterCount = static_cast<int>(tree_barrier_iteration_count(s));
  rec->Threads = s->thread_count;
  rec->ObjBound = sense * std::min(inc, tree_best_bound(s, 2));
  rec->ObjBoundC = sense * std::min(inc, tree_best_bound(s, 0));
  rec->PoolObjBound = sense * tree_best_bound(s, 2);
  rec->SolCount = 0;
  rec->FirstSolNode = std::min(rec->FirstSolNode, tree_first_solution_node(s));
  if (s->pool_mode < kPoolCompletionMode) rec->PoolObjBound = rec->ObjBound;
  // A cutoff outcome reports the Cutoff as set, in the caller's sense.
  if (status == kMipCutoff) rec->ObjBound = rec->ObjBoundC = rec->PoolObjBound = sense * cutoff;
  // An unbounded model has no bound, though the node whose ray proved it closed the tree.
  if (status == kMipUnbounded) rec->ObjBound = rec->ObjBoundC = rec->PoolObjBound = -sense * kSolverInfinity;

  if (sol > 0) {
    rec->ObjVal = sense * inc;
    const int n = m->Data->NumVars;
    bool stored = true;
    if (s->pool->entries[0].x) {
      malloc_free(env, rec->X);
      rec->X = nullptr;
      if (n > 0) {
        rec->X = static_cast<double*>(malloc_alloc(env, sizeof(double) * static_cast<std::size_t>(n)));
        if (rec->X) {
          std::memcpy(rec->X, s->pool->entries[0].x, sizeof(double) * static_cast<std::size_t>(n));
        } else {
          stored = false;
          if (rc == 0) rc = 10001;
        }
      }
    }
    if (stored) {
      rec->SolCount = sol;
      // A failed solve keeps its pool readable too; a partial copy counts what it holds.
      const int saved = save_pool_solutions(m, s);
      if (saved != 0) rec->SolCount = std::max(1, rec->Count);
      if (rc == 0) rc = saved;
    }
  }

  // An extended multi-scenario model keeps one result per scenario.
  if (rc == 0) rc = scenarios_save_results(m);

  const MipState* o = s->origin;
  if (o && status != kMipImproveSwitch && o->cuts && o->cuts->active.count > 0) {
    int counts[kNumCutTypes];
    cutset_count_active(o->cuts, counts);
    miplog_print_cut_summary(env, counts);
  }
  if (rc != 0) {
    // A failed solve is interrupted, whatever its search had reached. Without the state
    // the attributes read the saved list: X is its first solution, so that Xn 0 and X
    // agree (while the state lives they read its pool, whose first entry X is).
    rec->Status = kMipInterrupted;
    tree_free_mip_state(env, &m->Mip);
    const int n = m->Data->NumVars;
    if (rec->X && rec->Count > 0 && n > 0)
      std::memcpy(rec->X, rec->Vectors[0], sizeof(double) * static_cast<std::size_t>(n));
  }
  return rc;
}

int mipsolve_tree_search(MipState* state, WorkTimer* work) {
  const MipState* r = state->root ? state->root : state;
  if (!r->node_proc) {
    // Without a node processor no node can be solved: no status may be claimed.
    errors_printf(state->model->Env, 10024, 1, "MIP optimization is not available in this build");
    return 10024;
  }
  return mipsolve_run_tree_search(state, work);
}

int mipsolve_optimize(SolverModel* model, WorkTimer* work) {
  SolverModel* m = model->Presolved ? model->Presolved : model;
  SolverEnv* env = m->Env;
  // The relaxation and the branching see only the linear objective: piecewise-linear
  // terms must have become columns and SOS rows first, or the search would optimise
  // another objective and call its answer optimal.
  if (m->Data->NumPWLInUse > 0) {
    errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1,
                  "The MIP search over piecewise-linear objective terms (their conversion to SOS) is not "
                  "available in this build");
    return QRX_ERROR_NOT_SUPPORTED;
  }
  // Nor do they know a semi-continuous or semi-integer column's zero side: such columns
  // must have been split off binary indicators first (the presolved model's form), or the
  // search would hold them between their bounds.
  if (misc_model_has_semi_columns(m)) {
    errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1,
                  "The MIP search over semi-continuous or semi-integer variables without their split into "
                  "indicator variables is not available in this build");
    return QRX_ERROR_NOT_SUPPORTED;
  }
  // A continuous model on this road with QUOR_PAR_SOLUTIONTARGET 0 goes to the local
  // nonlinear solver instead of the search.
  if (!tree_model_mip(m) && misc_model_is_continuous(m)) return nlp_optimize_local(m, work);
  // Lazy rows leave the working model before anything of the search exists: the
  // deletion drops the model's solve state.
  LazyHeld held(env);
  if (!tree_model_mip(m)) {
    if (int rc = lazy_extract_rows(model, &held); rc != 0) return rc;
  }
  if (!m->Saved) {
    if (int rc = savedsols_create(env, &m->Saved); rc != 0) return rc;
    // No bound proven yet, in the model's sense.
    m->Saved->ObjBound = m->Saved->ObjBoundC = m->Saved->PoolObjBound = -m->Data->ObjSense * kSolverInfinity;
  }
  SavedSolutionStore* rec = m->Saved;
  rec->Status = kMipInProgress;
  // A search of a concurrent run shares its incumbent and bound with the others.
  concurrent_mip_bind(model, m);
  EntryScope scope(env);
  poll_capture_parent(m);
  // Reductions that keep only some optimal solution would lose scenarios of an
  // extended model: each of its scenarios needs its own optimum.
  // The rows held out above count too: their extraction already took them out of the
  // presolve's row map.
  if (held.count() > 0 || has_lazy_rows(m) || lazy_model_has_lazy_rows(model) || scenarios_marker(m, nullptr) > 0)
    param_int<kRowDualReductions>(env) = 0;

  int rc = 0;
  MipState* s = tree_model_mip(m);
  if (s) {
    rc = resume(s, work);
  } else {
    rc = tree_setup_mip_state(m, nullptr, 0, 0, &s, work);
    if (rc == 0) {
      m->Mip = s;
      // The held-out lazy rows and the user-cut rows join the pool.
      rc = lazy_crush_user_cuts(s, model, &held, work ? &work->work : nullptr);
      // The solutions loaded from the user's starts enter the search.
      if (rc == 0) rc = start_submit_loaded(model, s, work);
      if (rc == 0) rc = start_prepare_retry(model, s);
      // The root runs on the caller's thread, so its sub-solves poll the user.
      // (A start that closes the search may have taken the root already.)
      if (rc == 0 && s->root_node) s->root_node->callback_mark = 1;
      if (rc == 0) rc = node_install_processor(s);
      // A limit reached already leaves the root unsolved.
      if (rc == 0 && misc_check_limits(env, work) == 0) rc = root_solve_root(s, work);
      if (rc == 0 && mip_ops.partition_keep_relaxation) rc = mip_ops.partition_keep_relaxation(s);
      // The bound of the solved root counts before any node is searched.
      if (s->root->nodes) nodeset_update_best_bound(nullptr, s->root->nodes);
      if (rc == 0 && s->scen) {
        (void)scenarios_report_solved(s, nullptr, work ? &work->work : nullptr);
        s->scen->open_at_root = scenarios_count_open(s);
      }
      if (rc == 0) s->status = tree_check_termination(s, work);
      if (s->status == kMipInProgress) reliab_enter_tree(s->pcost[0]);
    } else {
      s = nullptr;
    }
  }
  if (rc == 0 && s->status == kMipInProgress && !s->root->node_proc) rc = node_install_processor(s);
  if (rc == 0 && s->status == kMipInProgress) rc = restart_run_search(s, work);
  if (rc == 0 && mip_ops.partition_after_search) rc = mip_ops.partition_after_search(s, work);
  if (rc == 0) rc = drop_open_nodes_if_infeasible(s);

  if (!s) {
    rec->Status = kMipInterrupted;
    return rc;
  }
  if (rc != 0 && s->status == kMipInProgress) s->status = kMipInterrupted;
  return mipsolve_finish(m, s, rc);
}

int mipsolve_optimize_improve(SolverModel* model, WorkTimer* work) {
  SolverModel* m = model->Presolved ? model->Presolved : model;
  SolverEnv* env = m->Env;
  concurrent_mip_bind(model, m);
  m->SolveKind = 1;
  const double heuristics = param_dbl<kRowHeuristics>(env);
  const int rins = param_int<kRowRINS>(env);
  const int focus = param_int<kRowMIPFocus>(env);
  const double start_time = param_dbl<kRowImproveStartTime>(env);
  const double start_gap = param_dbl<kRowImproveStartGap>(env);
  const double start_nodes = param_dbl<kRowImproveStartNodes>(env);
  param_dbl<kRowHeuristics>(env) = 0.5;
  param_int<kRowRINS>(env) = 10;
  param_int<kRowMIPFocus>(env) = kFocusImprove;
  param_dbl<kRowImproveStartTime>(env) = kSolverInfinity;
  param_dbl<kRowImproveStartGap>(env) = 0.0;
  param_dbl<kRowImproveStartNodes>(env) = kSolverInfinity;
  const int rc = mipsolve_optimize(model, work);
  param_dbl<kRowHeuristics>(env) = heuristics;
  param_int<kRowRINS>(env) = rins;
  param_int<kRowMIPFocus>(env) = focus;
  param_dbl<kRowImproveStartTime>(env) = start_time;
  param_dbl<kRowImproveStartGap>(env) = start_gap;
  param_dbl<kRowImproveStartNodes>(env) = start_nodes;
  return rc;
}
