// The blind heuristic (see blind.h). One call:
//   1. gates (quadratic rows, QUOR_PAR_BLINDHEUR) and the work limit g;
//   2. an engine on the global bounds;
//   3. the candidate list in the variant's order, SOS members and the remaining
//      integer columns after it;
//   4. the fixing sweep, with one presolve probe of the partly fixed model at the root
//      of a top-level solve; a failed fixing moves its column to the front and the
//      sweep runs once more from the global bounds;
//   5. dual tightening and the sub-MIP over what is left.
#include "heuristics/blind.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "heuristics/round.h"
#include "heuristics/submip.h"
#include "mip/boundset.h"
#include "mip/heursource.h"
#include "mip/node.h"
#include "mip/tree.h"
#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/poll_model.h"
#include "presolve/mipprep.h"
#include "presolve/preplog.h"
#include "presolve/propset.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kRowBlindHeur = param_row("QUOR_PAR_BLINDHEUR");
constexpr int kRowFeasHelper = param_row("QUOR_PAR_FEASHELPER");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowPreProbe = param_row("QUOR_PAR_PREPROBE");

constexpr int kPollEvery = 100;

bool integer_col(char t) { return t != 'C' && t != 'S'; }

enum ProbeOutcome { kProbeOpen = 1, kProbeInfeasible = 2, kProbeEmpty = 3 };

// Presolves the model under the engine's bounds: infeasible (the last fixing failed),
// no model left (the sweep may end), or open. Only a refused allocation is an error:
// a probe that cannot be made or presolved leaves the sweep as it is. 0 or 10001.
int presolve_probe(MipNode* node, const double* lb, const double* ub, int* outcome, WorkTimer* work) {
  *outcome = kProbeOpen;
  MipState* s = node->owner;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  double* w = work ? &work->work : nullptr;
  SolverModel* copy = nullptr;
  int* map = nullptr;
  if (int rc = submip_copy_model(env, model, s->col_types, nullptr, nullptr, nullptr, &copy, &map, lb, ub, w); rc != 0)
    return rc == 10001 ? rc : 0;
  SubmipMapOwner map_owner{env, map};
  if (!copy) {
    *outcome = kProbeInfeasible;
    return 0;
  }
  SubmipModelOwner owner{copy};
  SolverEnv* senv = copy->Env;
  submip_setup_env(senv, env, 1, w, 0, 1e100, 1e100);
  int rc = node->callback_mark ? poll_forward_to_submodel(model, copy) : 0;
  int pstatus = 0;
  if (rc == 0) rc = mipprep_presolve(copy, param_int<kRowPreProbe>(senv), nullptr, work, &pstatus);
  if (rc == 0 && (pstatus == QRX_INFEASIBLE || pstatus == QRX_INF_OR_UNBD)) *outcome = kProbeInfeasible;
  else if (rc == 0 && pstatus == 0 && !copy->Presolved) *outcome = kProbeEmpty;
  model_free(&copy->Presolved);
  preputil_free_presolve_state(senv, &copy->Presolve);
  return rc == 10001 ? rc : 0;
}

struct EngineOwner {
  SolverEnv* env;
  PropagationSet* e = nullptr;
  ~EngineOwner() { propset_free(env, &e); }
};

}  // namespace

int blind_heuristic(MipNode* node, WorkerContext* worker, int variant, double* best, double allowance,
                    WorkTimer* work, BlindTrace* trace) {
  double best_local = 1e100;
  if (!best) best = &best_local;
  *best = 1e100;
  if (trace) *trace = {-1, 0, 0, 0};
  MipState* s = node->owner;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* md = model->Data;
  const int n = md->NumVars, m = md->NumConstrs;
  if (misc_model_is_qcp(model)) return 0;
  const NodeLpResult* r = node->result;
  const double* rx = r && r->solution ? r->solution : nullptr;
  const int mode = param_int<kRowBlindHeur>(env);
  if (mode == 0 || (mode == 1 && !rx)) return 0;
  if (mode == -1 && !rx && (param_int<kRowFeasHelper>(env) == -2 || env->SubMipLevel != 0)) return 0;
  const double g = mode == -1 ? 1e6 + 100.0 * static_cast<double>(md->NumNZs)
                              : 1e7 + 1000.0 * static_cast<double>(md->NumNZs);
  const double* glb = tree_local_lower_bounds(s);
  const double* gub = tree_local_upper_bounds(s);
  if (!glb || !gub) return 0;
  WorkTimer local{};
  if (!work) work = &local;
  double* w = &work->work;
  const double w0 = *w;
  auto spent = [&]() { return *w - w0; };

  EngineOwner eo{env};
  if (int rc = propset_create(env, s->domain ? s->domain->links : nullptr, model, glb, gub, 1, 2, 1, 0, 0, 0, &eo.e,
                              w);
      rc != 0)
    return rc;
  PropagationSet* e = eo.e;
  if (e->infeasible) return 0;

  // The candidates in the variant's order.
  EnvBuffer<int> list;
  EnvBuffer<double> key;
  EnvBuffer<char> listed;
  if (!list.alloc_zeroed(env, n + 1u) || !key.alloc_zeroed(env, n + 1u) || !listed.alloc_zeroed(env, n + 1u))
    return 10001;
  const char* types = s->col_types;
  auto entries = [&](int j) { return static_cast<double>(md->ColLen[j]); };
  auto candidate = [&](int j) { return integer_col(types[j]) && md->ColLen[j] > 1 && e->lb[j] != e->ub[j]; };
  const double* c = md->Obj;
  int K = 0;
  if (variant == 2) {
    EnvBuffer<double> rowmin;
    if (!rowmin.alloc_zeroed(env, m + 1u)) return 10001;
    for (int i = 0; i < m; ++i) rowmin[i] = 1e300;
    for (int j = 0; j < n; ++j) {
      if (!integer_col(types[j])) continue;
      for (std::int64_t q = md->ColStart[j]; q < md->ColStart[j] + md->ColLen[j]; ++q)
        rowmin[md->RowIndex[q]] = std::min(rowmin[md->RowIndex[q]], std::fabs(md->ColValue[q]));
    }
    double top = 0;
    for (int j = 0; j < n; ++j) {
      key[j] = 0;
      if (!integer_col(types[j])) continue;
      double v = 1.0;
      for (std::int64_t q = md->ColStart[j]; q < md->ColStart[j] + md->ColLen[j]; ++q) {
        const double mr = rowmin[md->RowIndex[q]];
        if (mr > 0 && mr < 1e300) v = std::max(v, std::fabs(md->ColValue[q]) / mr + entries(j) * 1e-10);
      }
      key[j] = v;
      top = std::max(top, v);
    }
    *w += static_cast<double>(md->NumNZs) * 2;
    if (top < 2) return 0;
  }
  for (int j = 0; j < n; ++j) {
    if (!candidate(j)) continue;
    list[K++] = j;
    if (variant == 3) key[j] = entries(j) + c[j] * 1e-12;
    if (variant == 4) key[j] = (e->lb[j] - e->ub[j]) + c[j] * 1e-12;
  }
  if (variant == 4) {
    bool wide = false;
    for (int k = 0; k < K && !wide; ++k) wide = e->ub[list[k]] - e->lb[list[k]] > 1.5;
    if (!wide) return 0;
  }
  if (variant == 1) std::reverse(list.data(), list.data() + K);
  if (variant >= 2)
    std::stable_sort(list.data(), list.data() + K, [&](int a, int b) { return key[a] > key[b]; });
  for (int k = 0; k < K; ++k) listed[list[k]] = 1;
  if (trace) trace->candidates = K;
  int L = K;
  if (md->NumSOS > 0) {
    const int first = L;
    for (int k = 0; k < md->NumSOS; ++k)
      for (int p = md->SOSStart[k]; p < md->SOSStart[k + 1]; ++p) {
        const int j = md->SOSMember[p];
        if (types[j] == 'C' && !listed[j]) listed[j] = 1, list[L++] = j;
      }
    std::stable_sort(list.data() + first, list.data() + L,
                     [&](int a, int b) { return entries(a) - c[a] * 1e-12 > entries(b) - c[b] * 1e-12; });
    for (int j = 0; j < n; ++j)
      if (integer_col(types[j]) && !listed[j] && e->lb[j] != e->ub[j]) listed[j] = 1, list[L++] = j;
  }

  const double int_tol = param_dbl<kRowIntFeasTol>(env);
  // The fixing of column j: 1 when it failed.
  auto fix = [&](int j) -> int {
    if (integer_col(types[j]) && rx && std::fabs(rx[j] - std::floor(rx[j] + 0.5)) <= int_tol) {
      const double v = std::clamp(std::floor(rx[j] + 0.5), e->lb[j], e->ub[j]);
      return round_narrow_to_value(e, j, w, v) || e->infeasible;
    }
    int up = 0, down = 0;
    for (std::int64_t q = md->ColStart[j]; q < md->ColStart[j] + md->ColLen[j]; ++q) {
      const int i = md->RowIndex[q];
      const double a = md->ColValue[q];
      if (e->max_act[i] > 1e-6 || e->max_inf[i] > 0) (a > 0 ? up : down) += 1;
      if (md->Sense[i] == '=' && (e->min_act[i] < -1e-6 || e->min_inf[i] > 0)) (a < 0 ? up : down) += 1;
    }
    *w += 2.0 * md->ColLen[j];
    if (integer_col(types[j])) {
      const bool lower = down < up || c[j] >= 0;
      double t = lower ? e->lb[j] : e->ub[j];
      if (std::fabs(t) > 2e9) t = lower ? e->ub[j] : e->lb[j];
      if (std::fabs(t) > 2e9) t = 0;
      return round_narrow_to_value(e, j, w, t) || e->infeasible;
    }
    // A continuous SOS member: off zero when some row holds it down, else at zero.
    int inf = 0;
    if (down > 0) {
      inf = e->ub[j] < 1e-10 ? propset_tighten(e, j, '<', w, -2e-5) : propset_tighten(e, j, '>', w, 2e-5);
    } else {
      inf = propset_tighten(e, j, '>', w, 0.0) || propset_tighten(e, j, '<', w, 0.0);
    }
    propset_commit(e);
    return inf || e->infeasible;
  };
  // The presolve probe: once per call, at the root of a top-level solve without an
  // incumbent, when the first tenth of the list fixed most columns.
  bool probe = env->SubMipLevel == 0 && node == s->root_node && tree_incumbent_objective(s) >= 1e100;
  // One sweep: -1 stopped (limits), else the failed position or L (the list's end, or
  // a probe that left no model).
  int fixed = 0;
  int probe_rc = 0;
  auto sweep = [&]() -> int {
    if (trace) ++trace->sweeps;
    fixed = 0;
    for (int p = 0; p < L; ++p) {
      const int j = list[p];
      if (e->ub[j] - e->lb[j] > 1e-10) {
        if (fix(j)) return p;
        if (e->ub[j] - e->lb[j] <= 1e-10) ++fixed;
      }
      if (probe && p < 0.1 * L && e->fixed_count > 0.75 * n) {
        probe = false;
        int outcome = 0;
        if ((probe_rc = presolve_probe(node, e->lb, e->ub, &outcome, work)) != 0) return -1;
        if (trace) trace->probe = outcome;
        if (outcome == kProbeInfeasible) return p;
        if (outcome == kProbeEmpty) return L;
      }
      if ((p + 1) % kPollEvery == 0 &&
          (tree_check_termination(s, work) != kMipInProgress || spent() >= g))
        return -1;
    }
    return L;
  };
  int at = sweep();
  if (probe_rc != 0) return probe_rc;
  if (at < 0) return 0;
  if (at < L) {
    // The failing column leads the second and last sweep.
    std::rotate(list.data(), list.data() + at, list.data() + at + 1);
    if (int rc = propset_load_bounds(env, e, glb, gub, 0, w); rc != 0) return rc;
    if (e->infeasible) return 0;
    at = sweep();
    if (probe_rc != 0) return probe_rc;
    if (at != L) return 0;
  }
  if (spent() >= allowance) return 0;
  propset_dual_tighten(e, -1, w);
  if (e->infeasible || fixed == 0) return 0;
  if (trace) trace->submip = 1;
  return submip_solve(kHeurBlind, node, worker, e->lb, e->ub, -1, 1, best, allowance - spent(), nullptr, nullptr,
                      nullptr, work);
}
