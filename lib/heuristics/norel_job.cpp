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
#include "mip/bilinear.h"
#include "mip/stronger.h"
#include "mip/tree.h"
#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/lpchg.h"
#include "model/lpchgquad.h"
#include "model/mipquality.h"
#include "model/misc_model.h"
#include "model/model.h"
#include "mip/node.h"
#include "model/poll_model.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/misc_clean.h"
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
constexpr int kRowUpdateMode = param_row("UpdateMode");
constexpr int kRowPrePower = param_row("QUOR_PAR_PREPOWER");
// Entries of a quadratic or bilinear constraint at most this large are dropped.
constexpr double kTinyEntry = 1e-13;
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
    int mapped = 0;
    map = w.map_id.data();
    rc = norel_build_submodel(model, c->types, ref, &copy, &mapped, map, w.lb.data(), w.ub.data(), &timer->work);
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

// The slack coefficient of a constraint of the given sense whose activity at the
// reference vector is act: -1 above its right-hand side, +1 below it, 0 when it holds.
double elastic_coef(char sense, double act, double rhs) {
  if (sense != '>' && act > rhs + kImproveTol) return -1.0;
  if (sense != '<' && act < rhs - kImproveTol) return 1.0;
  return 0.0;
}

// 1 when a constraint left without entries cannot hold.
bool empty_violated(char sense, double rhs, double tol) {
  return (rhs > tol && sense != '<') || (rhs < -tol && sense != '>');
}

// The elastic copy under construction: the box, the column map (-1: left out at the
// lower bound), scratch for one constraint over model columns, and the slack each
// constraint takes.
struct ElasticBuild {
  SolverEnv* env = nullptr;
  const SolverModel* model = nullptr;
  const ModelData* d = nullptr;
  const double* x = nullptr;
  const double* lb = nullptr;
  const double* ub = nullptr;
  const char* types = nullptr;
  const int* map = nullptr;
  double* work = nullptr;
  int prepower = 0;
  double feastol = 0;
  SolverModel* copy = nullptr;
  EnvBuffer<int> ind, q1, q2;
  EnvBuffer<double> val, qv, dense;
  EnvBuffer<char> seen;

  bool alloc(std::size_t width, std::size_t n) {
    return ind.alloc_zeroed(env, width) && val.alloc_zeroed(env, width) && q1.alloc_zeroed(env, width) &&
           q2.alloc_zeroed(env, width) && qv.alloc_zeroed(env, width) && dense.alloc_zeroed(env, n) &&
           seen.alloc_zeroed(env, n);
  }
  // Adds v to model column j's linear entry of the constraint at hand (k entries).
  void add_linear(int j, double v, int* k) {
    if (!seen[static_cast<std::size_t>(j)]) {
      seen[static_cast<std::size_t>(j)] = 1;
      ind[static_cast<std::size_t>(*k)] = j;
      ++*k;
    }
    dense[static_cast<std::size_t>(j)] += v;
  }
  // Gathers the k accumulated entries into val, merged and cleaned (1e-13).
  void gather(int* k) {
    for (int p = 0; p < *k; ++p) {
      const auto j = static_cast<std::size_t>(ind[static_cast<std::size_t>(p)]);
      val[static_cast<std::size_t>(p)] = dense[j];
      dense[j] = 0.0;
      seen[j] = 0;
    }
    misc_clean_sparse_vector(k, ind.data(), val.data(), nullptr, kTinyEntry);
  }
  // A '<' constraint's linear entries (model columns) strengthened over the box. 0 or 10001.
  int strengthen(int* k, double* rhs) {
    if (*k == 0) return 0;
    int changed = 0;
    return stronger_strengthen_row(env, k, ind.data(), val.data(), rhs, lb, ub, types, prepower, 1, &changed, work);
  }
  // The entries moved to copy columns, with the slack column appended when there is one.
  int finish_linear(int k, int slack_col, double slack) {
    for (int p = 0; p < k; ++p) ind[static_cast<std::size_t>(p)] = map[ind[static_cast<std::size_t>(p)]];
    if (slack == 0) return k;
    ind[static_cast<std::size_t>(k)] = slack_col;
    val[static_cast<std::size_t>(k)] = slack;
    return k + 1;
  }
};

// Activity at the reference and slack coefficient of every quadratic constraint, then
// of every bilinear row (coef: nq + nb entries). Returns the slack count.
int quadratic_slacks(const ModelData* d, const double* x, double* coef, double* work) {
  const int nq = d->NumQConstrs, nb = d->NumBilinear;
  int slacks = 0;
  for (int q = 0; q < nq; ++q) {
    double act = 0.0;
    for (int k = d->QCLinStart[q]; k < d->QCLinStart[q + 1]; ++k) act += d->QCLinVal[k] * x[d->QCLinInd[k]];
    for (int k = d->QCQuadStart[q]; k < d->QCQuadStart[q + 1]; ++k)
      act += d->QCQuadVal[k] * x[d->QCQuadRow[k]] * x[d->QCQuadCol[k]];
    coef[q] = elastic_coef(d->QCSense[q], act, d->QCRhs[q]);
    slacks += coef[q] != 0 ? 1 : 0;
  }
  for (int r = 0; r < nb; ++r) {
    double act = d->BLCoef[r] * x[d->BLVar1[r]] * x[d->BLVar2[r]];
    for (int k = d->BLStart[r]; k < d->BLStart[r + 1]; ++k) act += d->BLVal[k] * x[d->BLInd[k]];
    coef[nq + r] = elastic_coef(d->BLSense[r], act, d->BLRhs[r]);
    slacks += coef[nq + r] != 0 ? 1 : 0;
  }
  if (work) *work += (nq > 0 ? d->QCLinStart[nq] + d->QCQuadStart[nq] : 0) + (nb > 0 ? d->BLStart[nb] : 0) + nq + nb;
  return slacks;
}

// Adds count slack columns of cost 1 in [0, 1e100], each with the one entry
// (rows[k], coefs[k]) when rows is given. 0 or a model-building error.
int add_slack_columns(SolverModel* copy, int count, const int* rows, const double* coefs) {
  if (count == 0) return 0;
  SolverEnv* env = copy->Env;
  EnvBuffer<double> one, zero, inf;
  EnvBuffer<int> beg;
  if (!one.alloc_zeroed(env, static_cast<std::size_t>(count)) || !zero.alloc_zeroed(env, static_cast<std::size_t>(count)) ||
      !inf.alloc_zeroed(env, static_cast<std::size_t>(count)) || !beg.alloc_zeroed(env, static_cast<std::size_t>(count) + 1))
    return 10001;
  std::fill(one.data(), one.data() + count, 1.0);
  std::fill(inf.data(), inf.data() + count, 1e100);
  for (int k = 0; k < count; ++k) beg[static_cast<std::size_t>(k)] = rows ? k : 0;
  if (int rc = QRXaddvars(reinterpret_cast<QRXmodel*>(copy), count, rows ? count : 0, rows ? beg.data() : nullptr,
                          const_cast<int*>(rows), const_cast<double*>(coefs), one.data(), zero.data(), inf.data(),
                          nullptr, nullptr);
      rc != 0)
    return rc;
  return QRXupdatemodel(reinterpret_cast<QRXmodel*>(copy));
}

// The linear rows (envelope rows of bilinear rows left out, fixed columns substituted,
// '<' rows the reference satisfies strengthened, broken ones given a slack column).
// *bad when a row cannot hold. 0 or an error code.
int elastic_linear_rows(ElasticBuild& b, bool* bad) {
  const ModelData* d = b.d;
  const int n = d->NumVars, m = d->NumConstrs;
  EnvBuffer<std::int64_t> start;
  EnvBuffer<int> col, marks, srow;
  EnvBuffer<double> coef, act, scoef;
  std::int64_t nz = 0;
  for (int j = 0; j < n; ++j) nz += d->ColLen[j];
  if (!start.alloc_zeroed(b.env, static_cast<std::size_t>(m) + 2) || !col.alloc_zeroed(b.env, nz + 1) ||
      !coef.alloc_zeroed(b.env, nz + 1) || !marks.alloc_zeroed(b.env, static_cast<std::size_t>(m) + 1) ||
      !act.alloc_zeroed(b.env, static_cast<std::size_t>(m) + 1) || !srow.alloc_zeroed(b.env, static_cast<std::size_t>(m) + 1) ||
      !scoef.alloc_zeroed(b.env, static_cast<std::size_t>(m) + 1))
    return 10001;
  for (int j = 0; j < n; ++j)
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) {
      start[static_cast<std::size_t>(d->RowIndex[q]) + 2]++;
      act[static_cast<std::size_t>(d->RowIndex[q])] += d->ColValue[q] * b.x[j];
    }
  for (int i = 0; i < m; ++i) start[static_cast<std::size_t>(i) + 2] += start[static_cast<std::size_t>(i) + 1];
  for (int j = 0; j < n; ++j)
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) {
      const std::int64_t p = start[static_cast<std::size_t>(d->RowIndex[q]) + 1]++;
      col[p] = j;
      coef[p] = d->ColValue[q];
    }
  if (b.work) *b.work += 2.0 * static_cast<double>(nz) + n + m;
  bilinear_mark_added_rows(b.model, marks.data());
  int rows = 0, slacks = 0;
  for (int i = 0; i < m; ++i) {
    if (marks[static_cast<std::size_t>(i)]) continue;
    const char sense = d->Sense[i] == '=' ? '=' : '<';
    double rhs = d->Rhs[i];
    int k = 0;
    for (std::int64_t p = start[static_cast<std::size_t>(i)]; p < start[static_cast<std::size_t>(i) + 1]; ++p) {
      const int j = col[p];
      if (b.map[j] < 0) {
        rhs -= coef[p] * b.lb[j];
      } else {
        b.ind[static_cast<std::size_t>(k)] = j;
        b.val[static_cast<std::size_t>(k++)] = coef[p];
      }
    }
    if (b.work) *b.work += static_cast<double>(start[static_cast<std::size_t>(i) + 1] - start[static_cast<std::size_t>(i)]);
    const double a = act[static_cast<std::size_t>(i)];
    const double slack = elastic_coef(sense, a, d->Rhs[i]);
    if (sense == '<' && slack == 0 && k > 0) {
      if (int rc = b.strengthen(&k, &rhs); rc != 0) return rc;
      if (k == 0 && rhs < -b.feastol) {
        *bad = true;
        return 0;
      }
    }
    if (k == 0 && slack == 0) {
      // Nothing left: the fixings alone decide the row.
      if (empty_violated(sense == '=' ? '=' : '<', rhs, b.feastol)) {
        *bad = true;
        return 0;
      }
      continue;
    }
    for (int p = 0; p < k; ++p) b.ind[static_cast<std::size_t>(p)] = b.map[b.ind[static_cast<std::size_t>(p)]];
    if (int rc = QRXaddconstr(reinterpret_cast<QRXmodel*>(b.copy), k, b.ind.data(), b.val.data(), sense, rhs, nullptr);
        rc != 0)
      return rc;
    if (slack != 0) {
      srow[static_cast<std::size_t>(slacks)] = rows;
      scoef[static_cast<std::size_t>(slacks++)] = slack;
    }
    ++rows;
  }
  if (int rc = QRXupdatemodel(reinterpret_cast<QRXmodel*>(b.copy)); rc != 0) return rc;
  return add_slack_columns(b.copy, slacks, srow.data(), scoef.data());
}

// The quadratic constraints, then the bilinear rows: fixed columns substituted (a
// product with one fixed factor becomes a linear term, with two a constant), entries
// cleaned, broken ones given a slack column (added before them); a constraint left
// linear is strengthened like a linear row. *bad when an emptied one cannot hold.
// 0 or an error code.
int elastic_quadratic_rows(ElasticBuild& b, bool* bad) {
  const ModelData* d = b.d;
  const int nq = d->NumQConstrs, nb = d->NumBilinear;
  if (nq + nb == 0) return 0;
  EnvBuffer<double> coef;
  if (!coef.alloc_zeroed(b.env, static_cast<std::size_t>(nq + nb) + 1)) return 10001;
  const int slacks = quadratic_slacks(d, b.x, coef.data(), b.work);
  int next = b.copy->Data->NumVars;
  if (int rc = add_slack_columns(b.copy, slacks, nullptr, nullptr); rc != 0) return rc;
  auto* cm = reinterpret_cast<QRXmodel*>(b.copy);
  for (int t = 0; t < nq + nb; ++t) {
    const bool is_qc = t < nq;
    const int r = is_qc ? t : t - nq;
    const char sense = is_qc ? d->QCSense[r] : d->BLSense[r];
    double rhs = is_qc ? d->QCRhs[r] : d->BLRhs[r];
    const double slack = coef[static_cast<std::size_t>(t)];
    int k = 0, nqq = 0;
    auto product = [&](int i, int j, double q) {
      if (b.map[i] < 0 && b.map[j] < 0) {
        rhs -= q * b.lb[i] * b.lb[j];
      } else if (b.map[i] < 0) {
        b.add_linear(j, q * b.lb[i], &k);
      } else if (b.map[j] < 0) {
        b.add_linear(i, q * b.lb[j], &k);
      } else {
        b.q1[static_cast<std::size_t>(nqq)] = i;
        b.q2[static_cast<std::size_t>(nqq)] = j;
        b.qv[static_cast<std::size_t>(nqq++)] = q;
      }
    };
    const int lb0 = is_qc ? d->QCLinStart[r] : d->BLStart[r];
    const int le0 = is_qc ? d->QCLinStart[r + 1] : d->BLStart[r + 1];
    for (int p = lb0; p < le0; ++p) {
      const int j = is_qc ? d->QCLinInd[p] : d->BLInd[p];
      const double v = is_qc ? d->QCLinVal[p] : d->BLVal[p];
      if (b.map[j] < 0) rhs -= v * b.lb[j];
      else b.add_linear(j, v, &k);
    }
    if (is_qc) {
      for (int p = d->QCQuadStart[r]; p < d->QCQuadStart[r + 1]; ++p)
        product(d->QCQuadRow[p], d->QCQuadCol[p], d->QCQuadVal[p]);
    } else {
      product(d->BLVar1[r], d->BLVar2[r], d->BLCoef[r]);
    }
    b.gather(&k);
    if (nqq > 0) misc_clean_sparse_triplets(&nqq, b.q1.data(), b.q2.data(), b.qv.data(), nullptr, kTinyEntry);
    const int slack_col = slack != 0 ? next++ : -1;
    if (nqq == 0) {
      if (sense == '<' && slack == 0 && k > 0) {
        if (int rc = b.strengthen(&k, &rhs); rc != 0) return rc;
        if (k == 0 && rhs < -b.feastol) *bad = true;
      }
      if (k == 0 && slack == 0) {
        if (empty_violated(sense, rhs, kImproveTol)) *bad = true;
        continue;
      }
      if (*bad) continue;
      const int len = b.finish_linear(k, slack_col, slack);
      if (int rc = QRXaddconstr(cm, len, b.ind.data(), b.val.data(), sense, rhs, nullptr); rc != 0) return rc;
      continue;
    }
    if (*bad) continue;
    const int len = b.finish_linear(k, slack_col, slack);
    for (int p = 0; p < nqq; ++p) {
      b.q1[static_cast<std::size_t>(p)] = b.map[b.q1[static_cast<std::size_t>(p)]];
      b.q2[static_cast<std::size_t>(p)] = b.map[b.q2[static_cast<std::size_t>(p)]];
    }
    int rc = 0;
    if (is_qc || nqq > 1)
      rc = QRXaddqconstr(cm, len, b.ind.data(), b.val.data(), nqq, b.q1.data(), b.q2.data(), b.qv.data(), sense, rhs,
                         nullptr);
    else
      rc = lpchg_add_qconstr_core(b.copy->Env, b.copy, len, b.ind.data(), b.val.data(), b.q1[0], b.q2[0], sense,
                                  b.qv[0], rhs, nullptr, 0);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

int norel_build_submodel(SolverModel* model, const char* types, const double* x, SolverModel** out, int* mapped,
                         int* map, const double* lb, const double* ub, double* work) {
  *out = nullptr;
  *mapped = 0;
  const ModelData* d = model->Data;
  SolverEnv* env = model->Env;
  const int n = d->NumVars;
  int nc = 0;
  for (int j = 0; j < n; ++j) {
    const double r = ub[j] - lb[j];
    if (r < -kCrossRange) return 0;
    map[j] = r > kFreeRange ? nc++ : -1;
  }
  // An SOS the box does not settle keeps every member.
  EnvBuffer<char> keep_sos;
  if (!keep_sos.alloc_zeroed(env, static_cast<std::size_t>(d->NumSOS) + 1)) return 10001;
  for (int k = 0; k < d->NumSOS; ++k) {
    if (misc_sos_bounds_satisfied(model, k, lb, ub)) continue;
    keep_sos[static_cast<std::size_t>(k)] = 1;
    for (int p = d->SOSStart[k]; p < d->SOSStart[k + 1]; ++p)
      if (map[d->SOSMember[p]] < 0) map[d->SOSMember[p]] = nc++;
  }
  if (work) *work += n;
  EnvBuffer<double> zero, clb, cub;
  EnvBuffer<char> ctype;
  if (!zero.alloc_zeroed(env, static_cast<std::size_t>(nc) + 1) || !clb.alloc_zeroed(env, static_cast<std::size_t>(nc) + 1) ||
      !cub.alloc_zeroed(env, static_cast<std::size_t>(nc) + 1) || !ctype.alloc_zeroed(env, static_cast<std::size_t>(nc) + 1))
    return 10001;
  for (int j = 0; j < n; ++j) {
    const int c = map[j];
    if (c < 0) continue;
    clb[static_cast<std::size_t>(c)] = lb[j];
    cub[static_cast<std::size_t>(c)] = ub[j];
    ctype[static_cast<std::size_t>(c)] = types[j];
  }
  SolverModel* copy = nullptr;
  if (int rc = model_new_core(env, &copy, 0, "norel", nc, zero.data(), clb.data(), cub.data(), ctype.data(), nullptr);
      rc != 0)
    return rc;
  SubmipModelOwner owner{copy};
  param_int<kRowUpdateMode>(copy->Env) = 1;

  ElasticBuild b;
  b.env = env;
  b.model = model;
  b.d = d;
  b.x = x;
  b.lb = lb;
  b.ub = ub;
  b.types = types;
  b.map = map;
  b.work = work;
  b.copy = copy;
  b.prepower = param_int<kRowPrePower>(env);
  b.feastol = param_dbl<kRowFeasTol>(env);
  std::size_t width = static_cast<std::size_t>(n) + 2;
  if (d->NumQConstrs > 0) width += static_cast<std::size_t>(d->QCLinStart[d->NumQConstrs]) + d->QCQuadStart[d->NumQConstrs];
  if (!b.alloc(width, static_cast<std::size_t>(n) + 1)) return 10001;

  bool bad = false;
  if (int rc = elastic_linear_rows(b, &bad); rc != 0) return rc;
  if (bad) return 0;
  for (int k = 0; k < d->NumSOS; ++k) {
    if (!keep_sos[static_cast<std::size_t>(k)]) continue;
    const int s0 = d->SOSStart[k], e = d->SOSStart[k + 1];
    int beg = 0, type = d->SOSType[k];
    for (int p = s0; p < e; ++p) {
      b.ind[static_cast<std::size_t>(p - s0)] = map[d->SOSMember[p]];
      b.val[static_cast<std::size_t>(p - s0)] = d->SOSWeight ? d->SOSWeight[p] : p - s0 + 1;
    }
    if (int rc = QRXaddsos(reinterpret_cast<QRXmodel*>(copy), 1, e - s0, &type, &beg, b.ind.data(), b.val.data());
        rc != 0)
      return rc;
  }
  if (int rc = elastic_quadratic_rows(b, &bad); rc != 0) return rc;
  if (bad) return 0;
  if (int rc = lpchg_update_model(copy); rc != 0) return rc;
  *mapped = nc;
  *out = copy;
  owner.model = nullptr;
  return 0;
}
