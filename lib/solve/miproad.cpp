// The MIP road after its presets: a fresh solution record, the outcomes that need no
// search, the MIP solve entry, the report into the result attributes and the closing
// summary. MIP starts, the pre-presolve heuristic and the MIP presolve are not in
// this build: the search runs on the model itself, as with Presolve 0.
#include <cmath>

#include "mip/mipsolve.h"
#include "mip/savedsols.h"
#include "mip/solutionset.h"
#include "mip/standin_quality.h"
#include "mip/tree.h"
#include "model/attributes.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "solve/solvelog.h"
#include "solve/standins.h"

namespace {

constexpr int kRowSolutionLimit = param_row("SolutionLimit");
constexpr int kStatusSolutionLimit = 10;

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
  // three and the last of a long list).
  EnvVector<double> listed{EnvAllocator<double>(env)};
  const MipState* s = model->Mip;
  try {
    for (int k = 0; s && s->pool && k < s->pool->count; ++k) listed.push_back(sense * s->pool->entries[k].obj);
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
    rc = mipsolve_optimize(model, timer);
    if (rc == 0 && rec->Status == kMipImproveSwitch) rc = mipsolve_optimize_improve(model, timer);
  }
  report_results(model);
  if (model->Status == kStatusInfOrUnbd && rec->SolCount > 0) model->Status = rec->Status = kStatusUnbounded;
  log_summary(model, timer, rc);
  return rc;
}
