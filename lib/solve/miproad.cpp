// The MIP road after its presets: a fresh solution record, the outcomes that need no
// search, the main presolve, the MIP solve entry on the presolved model with its
// solution mapped back, the report into the result attributes and the closing summary.
// MIP starts and the pre-presolve heuristic are not in this build.
#include <cmath>

#include "mip/mipsolve.h"
#include "mip/savedsols.h"
#include "mip/solutionset.h"
#include "mip/standin_quality.h"
#include "mip/tree.h"
#include "model/attributes.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "presolve/lppost.h"
#include "presolve/mipprep.h"
#include "presolve/preplog.h"
#include "runtime/env.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "solve/solvelog.h"
#include "solve/standins.h"

namespace {

constexpr int kRowSolutionLimit = param_row("SolutionLimit");
constexpr int kStatusSolutionLimit = 10;
constexpr int kRowPresolve = param_row("Presolve");
constexpr int kRowPreProbe = param_row("QUOR_PAR_PREPROBE");
constexpr int kRowPoolSolutions = param_row("PoolSolutions");

// The search reports its solutions to callbacks, starts, hints, priorities and the
// solution pool by column: the presolved model serves only where none of them is at
// hand, until they are crushed into it.
bool presolve_applies(const SolverModel* model) {
  const SolverEnv* env = model->Env;
  if (param_int<kRowPresolve>(env) == 0 || env->UserCallback) return false;
  if (model->NumStart > 0 || model->Lazy || model->VarHintVal || model->VarHintPri || model->BranchPriority ||
      model->Partition || model->Mip)
    return false;
  return param_int<kRowPoolSolutions>(env) <= 1;
}

// The presolved model's outcome as the model's: counts and bounds as they are, the
// solution through postsolve.
int take_presolved_results(SolverModel* model) {
  SolverEnv* env = model->Env;
  SavedSolutionStore* rec = model->Saved;
  SolverModel* pm = model->Presolved;
  const SavedSolutionStore* pre = pm ? pm->Saved : nullptr;
  const int n = model->Data->NumVars;
  if (pre) {
    // Counts, bounds and status as they are; the saved list holds presolved columns and
    // stays with the presolved model, which frees it.
    double* x = rec->X;
    *rec = *pre;
    rec->X = x;
    rec->LargestCount = rec->Count = rec->Capacity = rec->ScenCount = 0;
    rec->Vectors = rec->ScenVectors = nullptr;
    rec->Sums = rec->Objs = rec->ScenObjs = nullptr;
  }
  if (pre && !(pre->SolCount > 0 && pre->X)) return 0;
  // Without a presolved model every column follows from postsolve alone.
  if (!rec->X) {
    rec->X = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(n) + 1, sizeof(double)));
    if (!rec->X) return 10001;
  }
  double dummy = 0;
  if (int rc = lppost_uncrush_primal(env, model->Presolve, pre ? pre->X : &dummy, rec->X, n); rc != 0) return rc;
  // The model's own list holds the mapped solution, so that Xn 0 and X agree.
  if (int rc = savedsols_add_solution(model, rec->X, nullptr); rc != 0) return rc;
  if (!pre) {
    const ModelData* d = model->Data;
    double obj = d->ObjCon;
    for (int j = 0; j < n; ++j) obj += d->Obj[j] * rec->X[j];
    rec->Status = kStatusOptimal;
    rec->SolCount = 1;
    rec->ObjVal = rec->ObjBound = rec->ObjBoundC = rec->PoolObjBound = d->ObjSense * obj;
  }
  return 0;
}

// Points the result attributes at the solution record and gives the model its status.
void report_results(SolverModel* model) {
  SavedSolutionStore* rec = model->Saved;
  const auto bind = [&](const char* name, void* address) { attributes_bind_value(model, name, address); };
  rec->MIPGap = quality_mip_gap(model->Data->ObjSense, rec->ObjBound, rec->ObjVal);
  const bool solution = rec->SolCount > 0;
  bind("ObjVal", solution ? &rec->ObjVal : nullptr);
  bind("X", rec->X ? &rec->X : nullptr);
  bind("ObjBound", &rec->ObjBound);
  bind("ObjBoundC", &rec->ObjBoundC);
  bind("PoolObjBound", &rec->PoolObjBound);
  bind("MIPGap", &rec->MIPGap);
  bind("NodeCount", &rec->NodeCount);
  bind("OpenNodeCount", &rec->OpenNodeCount);
  bind("TOpen", &rec->TOpen);
  bind("IterCount", &rec->IterCount);
  bind("IterCount0", &rec->IterCount0);
  bind("BarIterCount", &rec->BarIterCount);
  bind("SolCount", &rec->SolCount);
  bind("FirstSolNode", &rec->FirstSolNode);
  model->Status = rec->Status;
}

void log_summary(SolverModel* model, WorkTimer* timer, int error) {
  SolverEnv* env = model->Env;
  const SavedSolutionStore* rec = model->Saved;
  if (!rec || !solve_mip_summary_wanted(env)) return;
  const int sense = model->Data->ObjSense;
  // The pool's values in pool order, in the user's sense (the summary shows the first
  // three and the last of a long list). Without a search state (presolve solved the
  // model, or the search state went with a failed or presolved solve) the saved list
  // holds them.
  EnvVector<double> listed{EnvAllocator<double>(env)};
  const MipState* s = model->Mip;
  try {
    if (s && s->pool) {
      for (int k = 0; k < s->pool->count; ++k) listed.push_back(sense * s->pool->entries[k].obj);
    } else {
      for (int k = 0; k < rec->Count; ++k) listed.push_back(sense * rec->Objs[k]);
      if (listed.empty() && rec->SolCount > 0) listed.push_back(rec->ObjVal);
    }
  } catch (const std::bad_alloc&) {
    listed.clear();
  }
  MipSummary sum{};
  sum.nodes = rec->NodeCount;
  sum.iterations = rec->IterCount;
  sum.runtime = timer && timer->start >= 0 ? malloc_wallclock() - timer->start : 0.0;
  sum.work = timer ? timer->work / 1e9 : 0.0;
  sum.distributed_jobs = rec->DistributedJobs;
  sum.concurrent_jobs = rec->ConcurrentJobs;
  sum.threads = rec->Threads;
  sum.processors = env->NumLogical;
  sum.sol_count = rec->SolCount;
  sum.listed = listed.data();
  sum.num_listed = static_cast<int>(listed.size());
  sum.from_pool = 1;
  sum.sense = sense;
  sum.objval = rec->SolCount > 0 ? rec->ObjVal : sense * kSolverInfinity;
  sum.objbound = rec->ObjBound;
  sum.pool_bound = rec->PoolObjBound;
  sum.status = rec->Status;
  sum.error = error;
  solve_log_mip_summary_head(env, sum);
  solve_log_mip_summary_best(env, sum);
}

}  // namespace

int solve_mip_search(SolverModel* model, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  model_free_solution_record(model);
  if (int rc = savedsols_create(env, &model->Saved); rc != 0) return rc;
  SavedSolutionStore* rec = model->Saved;
  int rc = 0;
  if (param_int<kRowSolutionLimit>(env) <= rec->SolCount) {
    rec->Status = kStatusSolutionLimit;
  } else {
    bool presolved = false;
    int pstatus = 0;
    model_free(&model->Presolved);
    if (presolve_applies(model)) {
      rc = mipprep_presolve(model, param_int<kRowPreProbe>(env), nullptr, timer, &pstatus);
      if (rc == 0 && pstatus != 0) rec->Status = pstatus;
      presolved = rc == 0 && pstatus == 0;
    }
    if (presolved && !model->Presolved) {
      log_printf(env, "Presolve: All rows and columns removed\n");
      rc = take_presolved_results(model);
    } else if (rc == 0 && pstatus == 0) {
      rc = mipsolve_optimize(model, timer);
      SavedSolutionStore* r = model->Presolved ? model->Presolved->Saved : rec;
      if (rc == 0 && r && r->Status == kMipImproveSwitch) rc = mipsolve_optimize_improve(model, timer);
      if (presolved) {
        if (int e = take_presolved_results(model); rc == 0) rc = e;
      }
    }
    if (presolved) {
      model_free(&model->Presolved);
      preputil_free_presolve_state(env, &model->Presolve);
    }
  }
  report_results(model);
  if (model->Status == kStatusInfOrUnbd && rec->SolCount > 0) model->Status = rec->Status = kStatusUnbounded;
  log_summary(model, timer, rc);
  return rc;
}
