// NoRel jobs (see norel_job.h). A job takes one pool entry, fixes a share of its
// columns chosen by the job's strategy, solves the rest as a sub-MIP (elastic in
// phase 1, the plain copy in phase 2), polishes what it finds by pairwise exchanges,
// and leaves an improved vector and its verdict on the neighbourhood in its own slot.
// Random choices come from the job's seed only, so they do not depend on the thread.
#include "heuristics/norel_job.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "barrier/subsolve.h"
#include "heuristics/cardtwoopt.h"
#include "heuristics/qubo.h"
#include "heuristics/submip.h"
#include "mip/tree.h"
#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/lpchgquad.h"
#include "model/mipquality.h"
#include "model/misc_model.h"
#include "model/model.h"
#include "mip/node.h"
#include "model/poll_model.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/misc_numeric.h"
#include "runtime/mutex.h"
#include "runtime/param.h"
#include "runtime/sort.h"

namespace {

constexpr int kRowCutPasses = param_row("CutPasses");
constexpr int kRowVarBranch = param_row("VarBranch");
constexpr int kRowMethod = param_row("Method");
constexpr int kRowNonConvex = param_row("NonConvex");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowCardTwoOpt = param_row("QUOR_PAR_CARDTWOOPT");
// Rounds of the QUBO local search on a job's vector.
constexpr int kQuboRepairs = 5;
// Sub-MIP settings of a job.
constexpr int kJobCutPasses = 3;
constexpr int kJobVarBranch = 1;
// A value counts as an improvement this far below the reference.
constexpr double kImproveTol = 1e-6;
// Ranges: a column is free above the first, bounds cross below minus the second.
constexpr double kFreeRange = 1e-10;
constexpr double kCrossRange = 1e-6;
// Keys of the fix lists: noise width, and the key of a column left out.
constexpr double kNoise = 1e-6;
constexpr double kLeftOut = 1e100;

// Per-loop scratch, owned by one job loop.
struct Scratch {
  EnvBuffer<double> lb, ub, key, sv, cx;
  EnvBuffer<int> list, perm, order, map_id;
  EnvBuffer<char> mark;
  bool alloc(SolverEnv* env, int n, int m) {
    const std::size_t N = static_cast<std::size_t>(n) + 1, M = static_cast<std::size_t>(m) + 1;
    return lb.alloc_zeroed(env, N) && ub.alloc_zeroed(env, N) && key.alloc_zeroed(env, N) && sv.alloc_zeroed(env, N) &&
           cx.alloc_zeroed(env, N) && list.alloc_zeroed(env, N) && perm.alloc_zeroed(env, M) &&
           order.alloc_zeroed(env, N) && map_id.alloc_zeroed(env, N) && mark.alloc_zeroed(env, N);
  }
};

std::uint64_t draw(std::uint64_t* gen, std::uint64_t n) {
  return n == 0 ? 0 : static_cast<std::uint64_t>(misc_rand_next(gen)) % n;
}

// Shuffles list[b, e) in place: each position swaps with one drawn in the group.
void shuffle_group(int* list, int b, int e, std::uint64_t* gen) {
  const int len = e - b;
  for (int p = b; p < e; ++p) std::swap(list[p], list[b + static_cast<int>(draw(gen, static_cast<std::uint64_t>(len)))]);
}

bool is_free(const double* lb, const double* ub, int j) { return ub[j] - lb[j] > kFreeRange; }

// Strategies 0 and 1: rows in random order, each collecting its unmarked free columns.
int list_by_rows(const NoRelContext* c, Scratch& w, int strategy, std::uint64_t* gen) {
  const ModelData* d = c->model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  for (int i = 0; i < m; ++i) w.perm[i] = i;
  for (int i = m - 1; i >= 1; --i) std::swap(w.perm[i], w.perm[draw(gen, static_cast<std::uint64_t>(i) + 1)]);
  for (int j = 0; j < n; ++j) w.mark[j] = strategy == 1 && c->types[j] == 'C' ? 1 : 0;
  int L = 0;
  for (int k = 0; k < m; ++k) {
    const int i = w.perm[k];
    const int b = L;
    for (std::int64_t p = c->row_start[i]; p < c->row_start[i + 1]; ++p) {
      const int j = c->row_col[p];
      if (w.mark[j] || !is_free(w.lb.data(), w.ub.data(), j)) continue;
      w.mark[j] = 1;
      w.list[L++] = j;
    }
    shuffle_group(w.list.data(), b, L, gen);
  }
  // SOS members join as a group of their own.
  for (int k = 0; k < d->NumSOS; ++k) {
    const int b = L;
    for (int p = d->SOSStart[k]; p < d->SOSStart[k + 1]; ++p) {
      const int j = d->SOSMember[p];
      if (w.mark[j] || !is_free(w.lb.data(), w.ub.data(), j)) continue;
      w.mark[j] = 1;
      w.list[L++] = j;
    }
    shuffle_group(w.list.data(), b, L, gen);
  }
  if (d->NumQNZs > 0) {
    const int b = L;
    for (int j = 0; j < n; ++j)
      if (!w.mark[j] && is_free(w.lb.data(), w.ub.data(), j)) {
        w.mark[j] = 1;
        w.list[L++] = j;
      }
    shuffle_group(w.list.data(), b, L, gen);
  }
  return L;
}

// Strategy 2: breadth-first from a random column over shared rows, farthest first.
int list_by_distance(const NoRelContext* c, Scratch& w, std::uint64_t* gen) {
  const ModelData* d = c->model->Data;
  const int n = d->NumVars;
  if (n == 0) return 0;
  std::fill(w.mark.data(), w.mark.data() + n, 0);
  const int start = static_cast<int>(draw(gen, static_cast<std::uint64_t>(n)));
  int L = 0;
  w.mark[start] = 1;
  w.list[L++] = start;
  for (int head = 0; head < L; ++head) {
    const int j = w.list[head];
    const int b = L;
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) {
      const int i = d->RowIndex[q];
      for (std::int64_t p = c->row_start[i]; p < c->row_start[i + 1]; ++p) {
        const int k = c->row_col[p];
        if (w.mark[k] || !is_free(w.lb.data(), w.ub.data(), k)) continue;
        w.mark[k] = 1;
        w.list[L++] = k;
      }
    }
    shuffle_group(w.list.data(), b, L, gen);
  }
  std::reverse(w.list.data(), w.list.data() + L);
  return L;
}

// Strategies 4 and 5: agreement of the reference with the pool's average.
int list_by_agreement(const NoRelContext* c, Scratch& w, int strategy, const NoRelPool& pool, const double* ref,
                      std::uint64_t* gen) {
  const int n = c->model->Data->NumVars;
  for (int j = 0; j < n; ++j) {
    double avg = 0;
    for (int e = 0; e < pool.count; ++e) avg += pool.vectors[e][j];
    avg /= std::max(pool.count, 1);
    const double diff = std::fabs(ref[j] - avg);
    const double u = misc_rand_double(gen) * kNoise;
    if (!is_free(w.lb.data(), w.ub.data(), j)) {
      w.key[j] = kLeftOut;
    } else if (c->types[j] == 'C') {
      w.key[j] = strategy == 5 || diff > kNoise ? kLeftOut : u;
    } else {
      w.key[j] = diff <= kNoise ? u : diff + u;
    }
    w.order[j] = j;
  }
  sort_index_by_dbl_asc(n, w.key.data(), w.order.data());
  int L = 0;
  for (int p = 0; p < n && w.key[w.order[p]] < kLeftOut; ++p) w.list[L++] = w.order[p];
  return L;
}

void record_error(NoRelContext* c, int rc) {
  mutex_lock(c->mutex);
  if (std::atomic_ref<int>(c->error).load(std::memory_order_relaxed) == 0)
    std::atomic_ref<int>(c->error).store(rc, std::memory_order_release);
  mutex_unlock(c->mutex);
}

// One job. Returns an error that ends the loop (a sub-model that cannot be built is none).
int run_job(NoRelContext* c, int jx, Scratch& w, WorkTimer* timer, int main) {
  NoRelJob& job = c->jobs[jx];
  MipState* s = c->s;
  SolverModel* model = c->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  job.factor = 1.0;
  const NoRelPool& pool = c->pools[job.pool];
  const int member = std::min(job.member, std::max(pool.count - 1, 0));
  const double* ref = pool.vectors[member];
  const double r = pool.values[member];
  std::uint64_t gen = job.seed;
  const double w0 = timer->work;
  double exchange_work = 0;
  int improved_submip = 0, exchange_ran = 0, exchange_improved = 0;
  auto finish = [&](int rc) {
    job.work = timer->work - w0;
    job.exchange_work = exchange_work;
    mutex_lock(c->mutex);
    ++c->jobs_done;
    c->jobs_improved += improved_submip;
    c->exchanges_run += exchange_ran;
    c->exchanges_improved += exchange_improved;
    mutex_unlock(c->mutex);
    return rc;
  };
  if (!ref) return finish(0);

  for (int j = 0; j < n; ++j) {
    w.lb[j] = c->lower[j];
    w.ub[j] = c->upper[j];
  }
  int L = 0;
  switch (job.strategy) {
    case 0:
    case 1: L = list_by_rows(c, w, job.strategy, &gen); break;
    case 2: L = list_by_distance(c, w, &gen); break;
    default: L = list_by_agreement(c, w, job.strategy, pool, ref, &gen); break;
  }
  const int k = norel_fix_count(L, c->fixing_fraction[job.strategy]);
  // A column of one row moves only that row; keeping it free costs the sub-MIP little.
  const bool plain = d->NumSOS == 0 && d->NumQConstrs == 0 && d->NumQNZs == 0;
  for (int p = 0; p < k; ++p) {
    const int j = w.list[p];
    if (plain && d->ColLen[j] <= 1) continue;
    double v = std::min(std::max(ref[j], c->lower[j]), c->upper[j]);
    if (c->types[j] != 'C') v = std::min(std::max(std::floor(v + 0.5), std::ceil(c->lower[j] - 1e-9)),
                                         std::floor(c->upper[j] + 1e-9));
    w.lb[j] = w.ub[j] = v;
  }

  SolverModel* copy = nullptr;
  int* map = nullptr;
  int rc = 0;
  if (c->phase == 1) {
    rc = norel_build_submodel(model, c->types, ref, &copy, w.lb.data(), w.ub.data(), &timer->work);
    if (rc == 0 && copy) {
      map = w.map_id.data();
      for (int j = 0; j < n; ++j) map[j] = j;
    }
  } else {
    rc = submip_copy_model(env, model, c->types, nullptr, nullptr, nullptr, &copy, &map, w.lb.data(), w.ub.data(),
                           &timer->work);
  }
  SubmipModelOwner owner{copy};
  SubmipMapOwner map_owner{env, c->phase == 1 ? nullptr : map};
  if (rc != 0) return finish(rc);

  EnvBuffer<double> vec;
  double value = 1e100;
  if (copy) {
    SolverEnv* senv = copy->Env;
    submip_setup_env(senv, env, 1, &timer->work, c->node_limit, c->work_budget, 1e100);
    param_int<kRowCutPasses>(senv) = kJobCutPasses;
    param_int<kRowVarBranch>(senv) = kJobVarBranch;
    param_int<kRowMethod>(senv) = param_int<kRowMethod>(env);
    if (c->phase == 1) param_int<kRowNonConvex>(senv) = 2;
    const int nc = copy->Data->NumVars;
    if (!w.sv.resize(static_cast<std::size_t>(nc) + 1)) return finish(10001);
    std::fill(w.sv.data(), w.sv.data() + nc, 1e101);
    for (int j = 0; j < n; ++j)
      if (map[j] >= 0) w.sv[map[j]] = ref[j];
    if (nc > 0 && (rc = QRXsetdblattrarray(copy, "Start", 0, nc, w.sv.data())) != 0) return finish(rc);
    if (main && c->root->callback_mark && (rc = poll_forward_to_submodel(model, copy)) != 0) return finish(rc);
    if ((rc = subsolve_ops.solve_model(copy, timer)) != 0) return finish(rc);
    int status = 0, count = 0;
    if ((rc = QRXgetintattr(copy, "Status", &status)) != 0) return finish(rc);
    if ((rc = QRXgetintattr(copy, "SolCount", &count)) != 0) return finish(rc);
    double obj = 1e100;
    if (count > 0 && (rc = QRXgetdblattr(copy, "ObjVal", &obj)) != 0) return finish(rc);
    const int improved = count > 0 && obj < r - kImproveTol ? 1 : 0;
    job.factor = norel_job_factor(status, improved, copy->Presolved != nullptr);
    if (improved) {
      improved_submip = 1;
      if (!w.cx.resize(static_cast<std::size_t>(nc) + 1) || !vec.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
        return finish(10001);
      if (nc > 0 && (rc = QRXgetdblattrarray(copy, "X", 0, nc, w.cx.data())) != 0) return finish(rc);
      for (int j = 0; j < n; ++j) vec[j] = map[j] >= 0 ? w.cx[map[j]] : w.lb[j];
      value = obj;
    }
  }
  owner.model = nullptr;
  model_free(&copy);

  // Pairwise exchanges on the result (or on the reference when there is none).
  if (c->phase == 2 && param_int<kRowCardTwoOpt>(env) != 0 && d->NumSOS == 0 && d->NumQConstrs == 0 &&
      d->NumBilinear == 0) {
    const double B = c->exchange_share * (c->submodel_work_total + (timer->work - w0)) - c->exchange_work_total;
    if (B >= 0) {
      if (!vec.data()) {
        if (!vec.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return finish(10001);
        std::copy(ref, ref + n, vec.data());
        value = r;
      }
      const double before = value, e0 = timer->work;
      rc = cardtwoopt_exchange(s, main ? c->root : nullptr, &value, vec.data(), &timer->work, B + 1e8);
      exchange_work = timer->work - e0;
      exchange_ran = 1;
      if (value < before - kImproveTol) exchange_improved = 1;
      if (rc != 0) return finish(rc);
    }
  }

  // A QUBO is polished by its own local search, in either phase.
  if (misc_model_is_qubo(model)) {
    if (!vec.data()) {
      if (!vec.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return finish(10001);
      std::copy(ref, ref + n, vec.data());
      value = r;
    }
    for (int t = 0; t < kQuboRepairs; ++t)
      if ((rc = qubo_local_search(model, vec.data(), &value, 1, &gen, timer)) != 0) return finish(rc);
  }

  if (vec.data() && value < r - kImproveTol) {
    bool accept = c->phase == 1;
    if (!accept) {
      double vio = 0, ivio = 0;
      if ((rc = quality_violations(model, vec.data(), 0, &vio, &ivio)) != 0) return finish(rc);
      accept = vio <= param_dbl<kRowFeasTol>(env) && ivio <= param_dbl<kRowIntFeasTol>(env) &&
               tree_max_lazy_violation(s, vec.data()) <= param_dbl<kRowFeasTol>(env);
    }
    if (accept) {
      job.result = std::move(vec);
      job.result_value = value;
    }
  }
  return finish(0);
}

}  // namespace

void norel_solve_submodel(NoRelContext* c, int main) {
  SolverModel* model = c->model;
  SolverEnv* env = model->Env;
  WorkTimer timer;
  timer_copy(&timer, &c->timer);
  Scratch w;
  if (!w.alloc(env, model->Data->NumVars, model->Data->NumConstrs)) {
    record_error(c, 10001);
    return;
  }
  for (;;) {
    mutex_lock(c->mutex);
    const int j = c->next_job < c->job_count ? c->next_job++ : c->job_count;
    mutex_unlock(c->mutex);
    if (j >= c->job_count) return;
    if (std::atomic_ref<int>(c->error).load(std::memory_order_acquire) != 0) return;
    if (const int rc = run_job(c, j, w, &timer, main); rc != 0) {
      record_error(c, rc);
      return;
    }
  }
}

void norel_thread_entry(void* c) { norel_solve_submodel(static_cast<NoRelContext*>(c), 0); }

namespace {

// The slack coefficient of a row of the given sense whose activity at the reference
// vector is act: -1 above its right-hand side, +1 below it, 0 when it holds.
double elastic_coef(char sense, double act, double rhs) {
  if (sense != '>' && act > rhs + kImproveTol) return -1.0;
  if (sense != '<' && act < rhs - kImproveTol) return 1.0;
  return 0.0;
}

// The quadratic constraints, then the bilinear rows, of model into the elastic copy
// (columns in the model's order): a row violated at x gets a slack column of cost 1
// in its linear part, so the copy minimises the total violation of all rows.
int add_quadratic_rows(SolverModel* model, const double* x, SolverModel* copy, double* work) {
  const ModelData* d = model->Data;
  SolverEnv* env = model->Env;
  const int nq = d->NumQConstrs, nb = d->NumBilinear;
  EnvBuffer<double> coef;
  if (!coef.alloc_zeroed(env, static_cast<std::size_t>(nq + nb) + 1)) return 10001;
  int slacks = 0, longest = 1;
  for (int q = 0; q < nq; ++q) {
    double act = 0.0;
    for (int k = d->QCLinStart[q]; k < d->QCLinStart[q + 1]; ++k) act += d->QCLinVal[k] * x[d->QCLinInd[k]];
    for (int k = d->QCQuadStart[q]; k < d->QCQuadStart[q + 1]; ++k)
      act += d->QCQuadVal[k] * x[d->QCQuadRow[k]] * x[d->QCQuadCol[k]];
    coef[q] = elastic_coef(d->QCSense[q], act, d->QCRhs[q]);
    slacks += coef[q] != 0 ? 1 : 0;
    longest = std::max(longest, d->QCLinStart[q + 1] - d->QCLinStart[q] + 1);
  }
  for (int b = 0; b < nb; ++b) {
    double act = d->BLCoef[b] * x[d->BLVar1[b]] * x[d->BLVar2[b]];
    for (int k = d->BLStart[b]; k < d->BLStart[b + 1]; ++k) act += d->BLVal[k] * x[d->BLInd[k]];
    coef[nq + b] = elastic_coef(d->BLSense[b], act, d->BLRhs[b]);
    slacks += coef[nq + b] != 0 ? 1 : 0;
    longest = std::max(longest, d->BLStart[b + 1] - d->BLStart[b] + 1);
  }
  if (work) *work += (nq > 0 ? d->QCLinStart[nq] + d->QCQuadStart[nq] : 0) + (nb > 0 ? d->BLStart[nb] : 0) + nq + nb;
  int next = copy->Data->NumVars;
  if (slacks > 0) {
    EnvBuffer<double> one, zero, inf;
    if (!one.alloc_zeroed(env, static_cast<std::size_t>(slacks)) || !zero.alloc_zeroed(env, static_cast<std::size_t>(slacks)) ||
        !inf.alloc_zeroed(env, static_cast<std::size_t>(slacks)))
      return 10001;
    std::fill(one.data(), one.data() + slacks, 1.0);
    std::fill(inf.data(), inf.data() + slacks, 1e100);
    if (int rc = QRXaddvars(copy, slacks, 0, nullptr, nullptr, nullptr, one.data(), zero.data(), inf.data(), nullptr,
                            nullptr);
        rc != 0)
      return rc;
    if (int rc = QRXupdatemodel(copy); rc != 0) return rc;
  }
  EnvBuffer<int> ind;
  EnvBuffer<double> val;
  if (!ind.alloc_zeroed(env, static_cast<std::size_t>(longest)) || !val.alloc_zeroed(env, static_cast<std::size_t>(longest)))
    return 10001;
  // Linear part with the row's slack column appended when it has one.
  auto linear = [&](const int* li, const double* lv, int len, double c) {
    std::copy(li, li + len, ind.data());
    std::copy(lv, lv + len, val.data());
    if (c == 0) return len;
    ind[len] = next++;
    val[len] = c;
    return len + 1;
  };
  for (int q = 0; q < nq; ++q) {
    const int b = d->QCLinStart[q], e = d->QCQuadStart[q];
    const int nl = linear(d->QCLinInd + b, d->QCLinVal + b, d->QCLinStart[q + 1] - b, coef[q]);
    const int nqq = d->QCQuadStart[q + 1] - e;
    if (int rc = QRXaddqconstr(copy, nl, ind.data(), val.data(), nqq, d->QCQuadRow + e, d->QCQuadCol + e,
                               d->QCQuadVal + e, d->QCSense[q], d->QCRhs[q], nullptr);
        rc != 0)
      return rc;
  }
  for (int q = 0; q < nb; ++q) {
    const int b = d->BLStart[q];
    const int nl = linear(d->BLInd + b, d->BLVal + b, d->BLStart[q + 1] - b, coef[nq + q]);
    if (int rc = lpchg_add_qconstr_core(copy->Env, copy, nl, ind.data(), val.data(), d->BLVar1[q], d->BLVar2[q],
                                        d->BLSense[q], d->BLCoef[q], d->BLRhs[q], nullptr, 0);
        rc != 0)
      return rc;
  }
  return QRXupdatemodel(copy);
}

}  // namespace

int norel_build_submodel(SolverModel* model, const char* types, const double* x, SolverModel** out,
                         const double* lb, const double* ub, double* work) {
  *out = nullptr;
  const ModelData* d = model->Data;
  SolverEnv* env = model->Env;
  const int n = d->NumVars, m = d->NumConstrs;
  for (int j = 0; j < n; ++j)
    if (ub[j] - lb[j] < -kCrossRange) return 0;
  EnvBuffer<double> zero, act;
  EnvBuffer<char> sense;
  EnvBuffer<int> len;
  if (!zero.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !act.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !sense.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) || !len.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return 10001;
  for (int j = 0; j < n; ++j) {
    len[j] = d->ColLen[j];
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q)
      act[d->RowIndex[q]] += d->ColValue[q] * x[j];
  }
  if (work) *work += static_cast<double>(d->NumNZs) + n;
  for (int i = 0; i < m; ++i) sense[i] = d->Sense[i] == '=' ? '=' : '<';
  SolverModel* copy = nullptr;
  int rc = model_load_quiet(env, &copy, 1, 0, "norel", n, m, QRX_MINIMIZE, 0.0, zero.data(), sense.data(), d->Rhs,
                            d->ColStart, len.data(), d->RowIndex, d->ColValue, lb, ub, types, 0, nullptr, nullptr,
                            nullptr, nullptr, nullptr, 0);
  if (rc != 0) return rc;
  SubmipModelOwner owner{copy};
  for (int i = 0; i < m && rc == 0; ++i) {
    const double excess = act[i] - d->Rhs[i];
    double coef = 0;
    if (excess > kImproveTol) coef = -1.0;
    else if (sense[i] == '=' && excess < -kImproveTol) coef = 1.0;
    if (coef != 0) rc = QRXaddvar(copy, 1, &i, &coef, 1.0, 0.0, 1e100, QRX_CONTINUOUS, nullptr);
  }
  if (rc == 0 && d->NumSOS > 0)
    rc = QRXaddsos(copy, d->NumSOS, d->SOSStart[d->NumSOS], d->SOSType, d->SOSStart, d->SOSMember, d->SOSWeight);
  if (rc == 0) rc = QRXupdatemodel(copy);
  if (rc == 0 && (d->NumQConstrs > 0 || d->NumBilinear > 0)) rc = add_quadratic_rows(model, x, copy, work);
  if (rc != 0) return rc;
  *out = copy;
  owner.model = nullptr;
  return 0;
}
