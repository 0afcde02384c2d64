// The second try with a MIP start after the root LP (see start.h). The first try ran
// before presolve on the user's model; this one works in the search's columns and lets
// the root relaxation decide the order of the fixings: values the LP agrees with go
// first, the others by their distance from the LP point.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "mip/heursource.h"
#include "mip/mipops.h"
#include "mip/node.h"
#include "mip/start.h"
#include "mip/tree.h"
#include "model/mipquality.h"
#include "model/model.h"
#include "presolve/prepadd.h"
#include "presolve/preplog.h"
#include "runtime/log.h"
#include "runtime/malloc.h"

namespace {

constexpr double kNone = 1e100;
// A start value this close to the root LP value agrees with it.
constexpr double kAgree = 1e-5;
// The start must beat the incumbent by this share of (1 + |objective|).
constexpr double kBetterShare = 1e-6;
// Presolve reports that it cannot map a start yet.
constexpr int kCrushNotNow = 20000;

}  // namespace

int start_prepare_retry(SolverModel* user, MipState* s) {
  if (user->NumStart <= 0 || !user->Starts || !user->Starts[0] || s->start_retry) return 0;
  SolverEnv* env = s->model->Env;
  const ModelData* d = user->Data;
  const int n = d->NumVars;
  const double* start = user->Starts[0];
  std::vector<double> x(static_cast<std::size_t>(n) + 1, 0.0);
  bool complete = true, any = false;
  for (int j = 0; j < n; ++j) {
    double v = start[j];
    if (v >= kStartUndefined) {
      complete = false;
      v = d->Lb[j];
    } else {
      any = true;
    }
    x[static_cast<std::size_t>(j)] = std::min(std::max(v, d->Lb[j]), d->Ub[j]);
  }
  if (!any) return 0;
  const int pn = s->model->Data->NumVars;
  auto* out = static_cast<double*>(malloc_alloc(env, sizeof(double) * (static_cast<std::size_t>(pn) + 1)));
  if (!out) return 10001;
  PresolveState* st = s->model != user ? preplog_model_presolve(user) : nullptr;
  if (st) {
    for (int j = 0; j < pn; ++j) out[j] = kStartUndefined;
    int incomplete = 0;
    const int rc = prepadd_crush_primal(env, st, nullptr, nullptr, x.data(), out, &incomplete, nullptr);
    if (rc != 0) {
      malloc_free(env, out);
      return rc == kCrushNotNow ? 0 : rc;
    }
  } else if (pn == n) {
    std::memcpy(out, x.data(), sizeof(double) * static_cast<std::size_t>(n));
  } else {
    malloc_free(env, out);
    return 0;
  }
  s->start_retry = out;
  s->start_retry_obj = complete ? quality_objective_value(user, x.data()) : kNone;
  return 0;
}

int start_retry_at_root(MipState* s, MipNode* root, WorkerContext* worker, WorkTimer* work) {
  double* start = s->start_retry;
  const NodeLpResult* r = root->result;
  if (!start || !r || !r->solution) return 0;
  SolverEnv* env = s->model->Env;
  // One try only: the vector goes whatever happens below.
  struct Release {
    SolverEnv* env;
    MipState* s;
    ~Release() {
      malloc_free(env, s->start_retry);
      s->start_retry = nullptr;
    }
  } release{env, s};
  double effort = 0.5;
  if (tree_incumbent_vector(s)) {
    const double z = s->start_retry_obj;
    const double inc = tree_incumbent_objective(s);
    if (!(z < kNone && z < inc - kBetterShare * (1 + std::fabs(z)))) return 0;
    effort = 1.0;
  }
  const ModelData* d = s->model->Data;
  const int n = d->NumVars;
  const double* lp = r->solution;
  std::vector<int> cols;
  std::vector<double> vals, dist;
  try {
    cols.reserve(static_cast<std::size_t>(n));
    vals.reserve(static_cast<std::size_t>(n));
    dist.reserve(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    return 10001;
  }
  int agree = 0;
  std::vector<int> rest;
  for (int j = 0; j < n; ++j) {
    if (s->col_types[j] == 'C' || start[j] >= kStartUndefined) continue;
    const double v = std::floor(start[j] + 0.5);
    start[j] = v;
    if (std::fabs(v - lp[j]) <= kAgree) {
      cols.push_back(j);
      vals.push_back(v);
      ++agree;
    } else {
      rest.push_back(j);
    }
  }
  // The others by their distance from the LP point, nearest first; equal distances in
  // column order.
  std::stable_sort(rest.begin(), rest.end(),
                   [&](int a, int b) { return std::fabs(start[a] - lp[a]) < std::fabs(start[b] - lp[b]); });
  for (int j : rest) {
    cols.push_back(j);
    vals.push_back(start[j]);
  }
  log_printf(env, "Another try with MIP start\n");
  // A search linked without the heuristics has no completion to run.
  if (cols.empty() || !mip_ops.fix_and_complete) return 0;
  return mip_ops.fix_and_complete(kHeurMipStart, root, worker, static_cast<int>(cols.size()), cols.data(), nullptr,
                                  vals.data(), agree, effort, kNone, 0, 0, nullptr, nullptr, nullptr, work);
}
