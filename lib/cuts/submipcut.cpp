// Cuts harvested from the root solves of auxiliary MIPs (see submipcut.h).
//
// The reduced-cost MIP: the model's rows and columns with the global bounds, the node
// LP's reduced costs as objective, and a slack column for each inequality row whose
// slack is priced; its root cut loop works on a point the node LP makes optimal, so
// the cuts it finds tend to cut the node's point too. Its cuts are stated over the
// model's columns and its slacks; a slack is replaced by its row (s = b - a.x over the
// stored row, which reads a.x <= b with '>' rows negated), which keeps the cut valid
// for the model. Solutions it finds are solutions of the model.
//
// The relaxed MIP: the node's relaxation with its integer columns restored, shrunk to
// the rows whose duals are nonzero; the cuts active in its root relaxation go to the
// node. Both auxiliary models are solved without presolve, one thread and one node,
// and are freed on every path.
#include "cuts/submipcut.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "barrier/subsolve.h"
#include "mip/cut_shared.h"
#include "mip/cutset.h"
#include "mip/heursubmit.h"
#include "mip/node.h"
#include "mip/relsolve.h"
#include "mip/standin_sideeffect.h"
#include "mip/tree.h"
#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/mipquality.h"
#include "model/model.h"
#include "model/poll_model.h"
#include "model/rowmatrix.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

// A slack is priced (gets a column) above this reduced cost.
constexpr double kPricedSlack = 1e-6;
// Candidate cuts violated by less than this at the extended point are not mapped.
constexpr double kMinViolation = 0.01;
// Terms of a mapped cut at most this large are dropped.
constexpr double kDropTerm = 1e-10;
// The mapped cut's violation test: relative factor 0, per-term factor.
constexpr double kTermFactor = 1e-4;
// Row duals smaller than this are zero: the relaxed MIP drops those rows.
constexpr double kZeroDual = 1e-10;
// Work allowance of an auxiliary solve: a base and a share of the main meter's work
// (reduced-cost MIP) or of the MIP's total work (relaxed MIP).
constexpr double kWorkBase = 1e8;
constexpr double kMainShare = 0.01;
constexpr double kTotalShare = 0.1;
// Seed of an auxiliary solve: S + base + a + 1928 b + 92371821 d in 32 bits.
constexpr std::uint32_t kSeedBase = 19750807u;
constexpr std::uint32_t kSeedPass = 1928u;
constexpr std::uint32_t kSeedDepth = 92371821u;
// Solutions the reduced-cost MIP offers carry this source.
constexpr int kSourceSubMip = 1;
constexpr double kInf = 1e100;

constexpr int kRowSeed = param_row("Seed");

struct ModelOwner {
  SolverModel* m = nullptr;
  ~ModelOwner() { model_free(&m); }
};

int seed_of(const SolverEnv* env, const MipNode* node) {
  const MipState* s = node->owner;
  const std::uint32_t a = static_cast<std::uint32_t>(s->root->root_cycle);
  // The per-node integer: the node's id, which the search gives every node.
  const std::uint32_t b = static_cast<std::uint32_t>(static_cast<std::int64_t>(node->id));
  const std::uint32_t d = static_cast<std::uint32_t>(node->depth);
  const std::uint32_t v = static_cast<std::uint32_t>(param_int<kRowSeed>(env)) + kSeedBase + a + kSeedPass * b +
                          kSeedDepth * d;
  return static_cast<int>(v & 0x7fffffffu);
}

// The parameter table of the two auxiliary solves (relaxed: the second column).
void setup_aux_env(SolverEnv* senv, const SolverEnv* parent, const MipNode* node, bool relaxed, double limit) {
  const int seed = seed_of(senv, node);
  param_int<param_row("OutputFlag")>(senv) = relaxed ? 0 : -1;
  param_dbl<param_row("Heuristics")>(senv) = 0.0;
  if (!relaxed) param_int<param_row("Cuts")>(senv) = 3;
  param_int<param_row("CutPasses")>(senv) = 3;
  if (relaxed) param_int<param_row("GomoryPasses")>(senv) = 0;
  param_dbl<param_row("NodeLimit")>(senv) = 1.0;
  param_int<param_row("Presolve")>(senv) = 0;
  param_int<param_row("DualReductions")>(senv) = 0;
  param_int<param_row("DegenMoves")>(senv) = 0;
  param_int<param_row("LazyConstraints")>(senv) = 0;
  param_int<param_row("LiftProjectCuts")>(senv) = 0;
  if (!relaxed) {
    param_int<param_row("SubMIPCuts")>(senv) = 0;
    param_int<param_row("MIPSepCuts")>(senv) = 0;
    param_int<param_row("QUOR_PAR_NODEPRE")>(senv) = 0;
    param_int<param_row("QUOR_PAR_DUMP")>(senv) = 0;
    param_int<param_row("QUOR_PAR_CUTBASIS")>(senv) = 1;
    param_dbl<param_row("BestBdStop")>(senv) = kInf;
    param_dbl<param_row("BestObjStop")>(senv) = -kInf;
  }
  param_dbl<param_row("QUOR_PAR_MIPLIM")>(senv) = 0.0;
  param_int<param_row("VarBranch")>(senv) = 1;
  param_int<param_row("Threads")>(senv) = 1;
  param_dbl<param_row("Cutoff")>(senv) = kInf;
  param_int<param_row("QUOR_PAR_NOSOLCUTOFF")>(senv) = 1;
  senv->SubMipLevel = relaxed ? 1 : std::max(parent->SubMipLevel, 1);
  param_int<kRowSeed>(senv) = seed;
  double& vlimit = param_dbl<param_row("QUOR_PAR_VTIMELIMIT")>(senv);
  vlimit = std::min(vlimit, limit);
}

// Solves the auxiliary model on the caller's work counter.
int solve_aux(SolverModel* aux, double* work) {
  WorkTimer timer{};
  timer_init(&timer, 0);
  timer.work = work ? *work : 0.0;
  const int rc = subsolve_ops.solve_model(aux, &timer);
  if (work) *work = timer.work;
  return rc;
}

}  // namespace

int submipcut_separate(MipNode* node, WorkerContext* worker, int* cut_count, double* work) {
  if (!node || !node->owner || !node->result) return 0;
  MipState* s = node->owner;
  SolverModel* model = s->model;
  const NodeLpResult* res = node->result;
  // Only with the node LP's point and its reduced costs.
  if (!res->solution || res->rows < model->Data->NumConstrs) return 0;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  if (n == 0) return 0;
  const double* x = res->solution;
  const double* dcol = x + n + res->rows;      // reduced costs of the columns
  const double* drow = dcol + n;               // of the row slacks: the row duals
  const double* lb = tree_local_lower_bounds(s);
  const double* ub = tree_local_upper_bounds(s);
  if (!d->RowStart)
    if (int rc = misc_build_row_matrix(model); rc != 0) return rc;

  EnvBuffer<char> types, senses;
  if (!types.alloc_zeroed(env, static_cast<std::size_t>(n)) ||
      !senses.alloc_zeroed(env, static_cast<std::size_t>(std::max(m, 1))))
    return QRX_ERROR_OUT_OF_MEMORY;
  for (int j = 0; j < n; ++j) types[static_cast<std::size_t>(j)] = s->col_types[j] == 'C' ? 'C' : s->col_types[j];
  // The stored rows read a.x <= b ('>' rows negated) or a.x = b.
  for (int i = 0; i < m; ++i) senses[static_cast<std::size_t>(i)] = d->Sense[i] == '=' ? '=' : '<';
  ModelOwner aux;
  if (int rc = model_load_quiet(env, &aux.m, 1, 0, "submipcut", n, m, 1, d->ObjCon, d->Obj, senses.data(), d->Rhs,
                                d->ColStart, d->ColLen, d->RowIndex, d->ColValue, lb, ub, types.data(), 0, nullptr,
                                nullptr, nullptr, nullptr, nullptr, 0);
      rc != 0)
    return rc;

  // Slack columns of the priced inequality rows, with the sign that keeps s >= 0.
  EnvBuffer<int> slack_row, vbeg, vind, eq_rows;
  EnvBuffer<double> vval, obj;
  EnvBuffer<char> eq;
  const std::size_t mc = static_cast<std::size_t>(std::max(m, 1));
  if (!slack_row.alloc_zeroed(env, mc) || !vbeg.alloc_zeroed(env, mc) || !vind.alloc_zeroed(env, mc) ||
      !vval.alloc_zeroed(env, mc) || !eq_rows.alloc_zeroed(env, mc) || !eq.alloc_zeroed(env, mc) ||
      !obj.alloc_zeroed(env, static_cast<std::size_t>(n) + mc))
    return QRX_ERROR_OUT_OF_MEMORY;
  int k = 0;
  for (int i = 0; i < m; ++i) {
    if (d->Sense[i] == '=' || !(drow[i] > kPricedSlack)) continue;
    const std::size_t q = static_cast<std::size_t>(k);
    slack_row[q] = i;
    vbeg[q] = k;
    vind[q] = i;
    vval[q] = 1.0;
    eq_rows[q] = i;
    eq[q] = '=';
    ++k;
  }
  if (k > 0) {
    if (int rc = QRXaddvars(aux.m, k, k, vbeg.data(), vind.data(), vval.data(), nullptr, nullptr, nullptr, nullptr,
                            nullptr);
        rc != 0)
      return rc;
    if (int rc = QRXupdatemodel(aux.m); rc != 0) return rc;
    if (int rc = QRXsetcharattrlist(aux.m, "Sense", k, eq_rows.data(), eq.data()); rc != 0) return rc;
  }
  for (int j = 0; j < n; ++j) obj[static_cast<std::size_t>(j)] = dcol[j];
  for (int t = 0; t < k; ++t) obj[static_cast<std::size_t>(n + t)] = drow[slack_row[static_cast<std::size_t>(t)]];
  if (int rc = QRXsetdblattrarray(aux.m, "Obj", 0, n + k, obj.data()); rc != 0) return rc;
  if (int rc = QRXupdatemodel(aux.m); rc != 0) return rc;

  const double main_work = tree_sum_work_timers(s->root, work);
  setup_aux_env(aux.m->Env, env, node, false, (work ? *work : 0.0) + kWorkBase + kMainShare * main_work);
  if (node->callback_mark)
    if (int rc = poll_forward_to_submodel(model, aux.m); rc != 0) return rc;
  if (int rc = solve_aux(aux.m, work); rc != 0) return rc;

  int sols = 0;
  if (int rc = QRXgetintattr(aux.m, "SolCount", &sols); rc != 0) return rc;
  if (sols > 0 && d->NumSOS == 0 && d->NumBilinear == 0) {
    EnvBuffer<double> xs;
    if (!xs.alloc_zeroed(env, static_cast<std::size_t>(n) + static_cast<std::size_t>(k) + 1))
      return QRX_ERROR_OUT_OF_MEMORY;
    if (QRXgetdblattrarray(aux.m, "X", 0, n, xs.data()) == 0) {
      WorkTimer t{};
      timer_init(&t, 0);
      t.work = work ? *work : 0.0;
      const int rc = sideeffect_submit_heuristic_solution(node, worker, xs.data(), quality_objective_value(model, xs.data()),
                                                          kSourceSubMip, nullptr, &t);
      if (work) *work = t.work;
      if (rc != 0) return rc;
    }
  }

  const MipState* as = tree_model_mip(aux.m);
  if (!as || !as->cuts || as->cuts->candidates.count == 0) return 0;
  // The point with the slack values of the stored rows.
  const int width = n + k;
  EnvBuffer<double> xe, dense;
  EnvBuffer<int> ind;
  EnvBuffer<char> used;
  if (!xe.alloc_zeroed(env, static_cast<std::size_t>(width)) || !dense.alloc_zeroed(env, static_cast<std::size_t>(n)) ||
      !ind.alloc_zeroed(env, static_cast<std::size_t>(n)) || !used.alloc_zeroed(env, static_cast<std::size_t>(n)))
    return QRX_ERROR_OUT_OF_MEMORY;
  for (int j = 0; j < n; ++j) xe[static_cast<std::size_t>(j)] = x[j];
  for (int t = 0; t < k; ++t) {
    const int i = slack_row[static_cast<std::size_t>(t)];
    xe[static_cast<std::size_t>(n + t)] = x[n + i];
  }
  const CutList& list = as->cuts->candidates;
  for (int c = 0; c < list.count; ++c) {
    const CutRecord* r = list.records[c];
    if (!r || r->sense == '>' || r->len == 0) continue;
    bool inside = true;
    double act = 0.0;
    for (int p = 0; p < r->len && inside; ++p) {
      if (r->ind[p] >= width) inside = false;
      else act += r->val[p] * xe[static_cast<std::size_t>(r->ind[p])];
    }
    if (!inside) continue;
    const double viol = r->sense == '=' ? std::fabs(act - r->rhs) : act - r->rhs;
    if (viol < kMinViolation) continue;
    // Slack terms become their rows.
    double rhs = r->rhs;
    int len = 0;
    auto add = [&](int j, double v) {
      if (!used[static_cast<std::size_t>(j)]) {
        used[static_cast<std::size_t>(j)] = 1;
        ind[static_cast<std::size_t>(len++)] = j;
      }
      dense[static_cast<std::size_t>(j)] += v;
    };
    for (int p = 0; p < r->len; ++p) {
      const int j = r->ind[p];
      const double v = r->val[p];
      if (j < n) {
        add(j, v);
        continue;
      }
      const int i = slack_row[static_cast<std::size_t>(j - n)];
      // v s = v b - v a.x over the stored row.
      const double sign = -1.0;
      for (std::int64_t q = d->RowStart[i]; q < d->RowEnd[i]; ++q) add(d->RowColIndex[q], sign * v * d->RowValue[q]);
      rhs += sign * v * d->Rhs[i];
    }
    int kept = 0;
    EnvBuffer<double> val;
    if (!val.alloc_zeroed(env, static_cast<std::size_t>(std::max(len, 1)))) return QRX_ERROR_OUT_OF_MEMORY;
    for (int p = 0; p < len; ++p) {
      const int j = ind[static_cast<std::size_t>(p)];
      const double v = dense[static_cast<std::size_t>(j)];
      dense[static_cast<std::size_t>(j)] = 0.0;
      used[static_cast<std::size_t>(j)] = 0;
      if (std::fabs(v) <= kDropTerm) continue;
      ind[static_cast<std::size_t>(kept)] = j;
      val[static_cast<std::size_t>(kept++)] = v;
    }
    if (kept == 0) continue;
    if (!cut_row_violation(kept, ind.data(), val.data(), r->sense, lb, ub, x, rhs, 0.0, kTermFactor)) continue;
    if (int rc = sideeffect_add_cut(node, kept, ind.data(), val.data(), r->sense, r->type, r->level, work, rhs, 1.0);
        rc != 0)
      return rc;
    ++*cut_count;
  }
  return 0;
}

int submipcut_relaxed_applies(int R, int z) {
  // At least half of the rows go, and at least two stay.
  return z >= R / 2 && z < R - 1 ? 1 : 0;
}

int submipcut_separate_relaxed(MipNode* node, Relaxation* rel, int* cut_count, double* work) {
  if (!node || !node->owner || !node->result || !rel || !rel->model) return 0;
  MipState* s = node->owner;
  SolverModel* model = s->model;
  const NodeLpResult* res = node->result;
  SolverModel* lp = rel->model;
  const ModelData* ld = lp->Data;
  const int n = model->Data->NumVars, R = ld->NumConstrs, nl = ld->NumVars;
  // Only with the node LP's point and row duals, over the MIP's own columns.
  if (!res->solution || res->rows != R || nl != n || model->Data->NumQConstrs > 0 || model->Data->NumQNZs > 0)
    return 0;
  const double* x = res->solution;
  const double* pi = x + nl + R + nl;
  int z = 0;
  for (int i = 0; i < R; ++i) z += std::fabs(pi[i]) < kZeroDual ? 1 : 0;
  if (!submipcut_relaxed_applies(R, z)) return 0;
  SolverEnv* env = model->Env;
  const double* lb = tree_local_lower_bounds(s);
  const double* ub = tree_local_upper_bounds(s);

  // The copy: the MIP's columns with their types and global bounds; of the
  // relaxation's rows (the model's rows, then the pool's active cuts in LP order) those
  // with a nonzero dual. Both come from the unscaled records, not from the LP model,
  // whose data a solve may have scaled in place.
  const ModelData* d = model->Data;
  const int m = d->NumConstrs;
  const CutList* cuts = s->cuts ? &s->cuts->active : nullptr;
  if (R - m > (cuts ? cuts->count : 0)) return 0;
  if (!d->RowStart)
    if (int rc = misc_build_row_matrix(model); rc != 0) return rc;
  EnvBuffer<int> keep, vlen, vind, rbeg, rind;
  EnvBuffer<std::int64_t> vbeg;
  EnvBuffer<double> vval, rhs, rval;
  EnvBuffer<char> types, sense;
  const std::size_t nc = static_cast<std::size_t>(std::max(n, 1)), rcap = static_cast<std::size_t>(std::max(R, 1));
  std::int64_t nnz = 0;
  for (int i = 0; i < R; ++i) {
    if (std::fabs(pi[i]) < kZeroDual) continue;
    nnz += i < m ? d->RowEnd[i] - d->RowStart[i] : cuts->records[i - m]->len;
  }
  const std::size_t nzc = static_cast<std::size_t>(std::max<std::int64_t>(nnz, 1));
  if (!keep.alloc_zeroed(env, rcap) || !rbeg.alloc_zeroed(env, rcap + 1) || !rind.alloc_zeroed(env, nzc) ||
      !rval.alloc_zeroed(env, nzc) || !rhs.alloc_zeroed(env, rcap) || !types.alloc_zeroed(env, nc) ||
      !sense.alloc_zeroed(env, rcap) || !vlen.alloc_zeroed(env, nc) || !vbeg.alloc_zeroed(env, nc + 1) ||
      !vind.alloc_zeroed(env, nzc) || !vval.alloc_zeroed(env, nzc))
    return QRX_ERROR_OUT_OF_MEMORY;
  int kept_rows = 0;
  int p = 0;
  for (int i = 0; i < R; ++i) {
    if (std::fabs(pi[i]) < kZeroDual) continue;
    const std::size_t r = static_cast<std::size_t>(kept_rows);
    rbeg[r] = p;
    if (i < m) {
      sense[r] = d->Sense[i] == '=' ? '=' : '<';
      rhs[r] = d->Rhs[i];
      for (std::int64_t q = d->RowStart[i]; q < d->RowEnd[i]; ++q) {
        rind[static_cast<std::size_t>(p)] = d->RowColIndex[q];
        rval[static_cast<std::size_t>(p++)] = d->RowValue[q];
      }
    } else {
      const CutRecord* c = cuts->records[i - m];
      sense[r] = c->sense;
      rhs[r] = c->rhs;
      for (int q = 0; q < c->len; ++q) {
        rind[static_cast<std::size_t>(p)] = c->ind[q];
        rval[static_cast<std::size_t>(p++)] = c->val[q];
      }
    }
    ++kept_rows;
  }
  rbeg[static_cast<std::size_t>(kept_rows)] = p;
  // Column-wise for the load.
  for (int k = 0; k < p; ++k) {
    const int j = rind[static_cast<std::size_t>(k)];
    if (j < 0 || j >= n) return 0;  // a cut on a row slack: not this copy's
    ++vlen[static_cast<std::size_t>(j)];
  }
  for (int j = 0; j < n; ++j) vbeg[static_cast<std::size_t>(j) + 1] = vbeg[static_cast<std::size_t>(j)] + vlen[static_cast<std::size_t>(j)];
  {
    EnvBuffer<std::int64_t> fill;
    if (!fill.alloc_zeroed(env, nc)) return QRX_ERROR_OUT_OF_MEMORY;
    std::copy(vbeg.data(), vbeg.data() + n, fill.data());
    for (int r = 0; r < kept_rows; ++r)
      for (int k = rbeg[static_cast<std::size_t>(r)]; k < rbeg[static_cast<std::size_t>(r) + 1]; ++k) {
        const std::int64_t at = fill[static_cast<std::size_t>(rind[static_cast<std::size_t>(k)])]++;
        vind[static_cast<std::size_t>(at)] = r;
        vval[static_cast<std::size_t>(at)] = rval[static_cast<std::size_t>(k)];
      }
  }
  for (int j = 0; j < n; ++j) types[static_cast<std::size_t>(j)] = s->col_types[j] != 'C' ? s->col_types[j] : 'C';
  ModelOwner aux;
  if (int rc = model_load_quiet(env, &aux.m, 1, 0, "relsubmip", n, kept_rows, 1, d->ObjCon, d->Obj, sense.data(),
                                rhs.data(), vbeg.data(), vlen.data(), vind.data(), vval.data(), lb, ub, types.data(),
                                0, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
      rc != 0)
    return rc;
  // Total work units of the MIP: its search meters.
  const double total = tree_sum_work_timers(s->root, work);
  setup_aux_env(aux.m->Env, env, node, true, (work ? *work : 0.0) + kWorkBase + kTotalShare * total);
  if (!misc_model_is_mip(aux.m)) return 0;
  if (int rc = solve_aux(aux.m, work); rc != 0) return rc;
  double bound = 0.0;
  if (int rc = QRXgetdblattr(aux.m, "ObjBoundC", &bound); rc != 0 && rc != QRX_ERROR_DATA_NOT_AVAILABLE) return rc;

  const MipState* as = tree_model_mip(aux.m);
  if (!as || !as->cuts || as->cuts->active.count == 0) return 0;
  int rank = 0;
  if (s->cuts)
    for (int c = 0; c < s->cuts->active.count; ++c)
      if (const CutRecord* r = s->cuts->active.records[c]) rank = std::max(rank, r->level);
  ++rank;
  const CutList& list = as->cuts->active;
  for (int c = 0; c < list.count; ++c) {
    const CutRecord* r = list.records[c];
    if (!r || r->len == 0) continue;
    bool own = true;
    for (int q = 0; q < r->len && own; ++q) own = r->ind[q] < n;
    if (!own) continue;
    if (int rc = sideeffect_add_cut(node, r->len, r->ind, r->val, r->sense, r->type, rank, work, r->rhs, 1.0); rc != 0)
      return rc;
    ++*cut_count;
  }
  return 0;
}
