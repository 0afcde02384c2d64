// Sub-MIP environments, model copies and neighbourhood solves (see submip.h).
//
// submip_solve, in order: the state's cuts may already rule the box out; the box may
// hold only the incumbent or nothing better than it; a box without freedom is one point;
// a box with only continuous freedom too large for an LP is given up; fixings seen
// before are skipped; then the copy is solved (as an LP when nothing integer is open)
// and its vector, expanded to the state's columns, goes through the point evaluation.
//
// At the main state's root a step that added rows to the pool's direct list runs again
// with them in the root relaxation, at most max(5, 100 Heuristics) steps in all.
//
// Source 48 (the NLP heuristic) first solves the model kept from before the nonlinear
// reformulation, restricted to the box, with the local nonlinear solver, and carries
// the point it finds forward (solve_original).
//
// Not built yet here (each only weakens): the bilinear structure (no linear row is
// marked for leaving out, no bilinear row counts as open), row strengthening (rows are
// copied unchanged); on the source-48 road, the release of integer columns that occur
// only in the objective (the heuristic fixes them), and the road after a restart (the
// restarted search's model has no kept original).
#include "heuristics/submip.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mip/heursource.h"
#include "mip/heursubmit.h"
#include "mip/context.h"
#include "mip/basis.h"
#include "mip/cutset.h"
#include "mip/miplog.h"
#include "mip/node.h"
#include "mip/relsolve.h"
#include "model/mipquality.h"
#include "mip/tree.h"
#include "model/lifecycle.h"
#include "model/lpchgquad.h"
#include "model/misc_model.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "runtime/errors.h"
#include "barrier/subsolve.h"
#include "runtime/querycb.h"
#include "quorix_c.h"

namespace {

constexpr int kRowCutoff = param_row("Cutoff");
constexpr int kRowTimeLimit = param_row("TimeLimit");
constexpr int kRowWorkLimit = param_row("WorkLimit");
constexpr int kRowVTimeLimit = param_row("QUOR_PAR_VTIMELIMIT");
constexpr int kRowSeed = param_row("Seed");
constexpr int kRowIntegralityFocus = param_row("IntegralityFocus");
constexpr int kRowOutputFlag = param_row("OutputFlag");
constexpr int kRowThreads = param_row("Threads");
constexpr int kRowNodeLimit = param_row("NodeLimit");
constexpr int kRowPreProbe = param_row("QUOR_PAR_PREPROBE");
constexpr int kRowInfProof = param_row("QUOR_PAR_INFPROOF");
constexpr int kRowQpsdCheck = param_row("QUOR_PAR_QPSDCHECK");
constexpr int kRowDualDegenMoves = param_row("QUOR_PAR_DUALDEGENMOVES");
constexpr int kRowPartitionPlace = param_row("PartitionPlace");
constexpr int kRowMipLim = param_row("QUOR_PAR_MIPLIM");
constexpr int kRowRootQcCutThr = param_row("QUOR_PAR_ROOTQCCUTTHR");
constexpr int kRowLiftProject = param_row("LiftProjectCuts");
constexpr int kRowPrePwlRed = param_row("QUOR_PAR_PREPWLRED");
constexpr int kRowPwlRc = param_row("QUOR_PAR_PWLRC");
constexpr int kRowNonConvex = param_row("NonConvex");
constexpr int kRowNlpAlg = param_row("QUOR_PAR_NLPALG");
constexpr int kRowDump = param_row("QUOR_PAR_DUMP");
constexpr int kRowCuts = param_row("Cuts");
constexpr int kRowNlpNoise = param_row("QUOR_PAR_NLPNOISE");
constexpr int kRowMipGap = param_row("MIPGap");
constexpr int kRowMipGapAbs = param_row("MIPGapAbs");
constexpr int kRowSubMipNodes = param_row("SubMIPNodes");
constexpr int kRowHeuristics = param_row("Heuristics");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowIterationLimit = param_row("IterationLimit");
constexpr int kRowExactNorm = param_row("QUOR_PAR_EXACTNORM");
constexpr int kRowSolutionTarget = param_row("QUOR_PAR_SOLUTIONTARGET");
constexpr int kRowNlBarIterLimit = param_row("QUOR_PAR_NLBARITERLIMIT");
constexpr int kRowForceNlp = param_row("QUOR_PAR_FORCENLP");

// Columns whose range is at most this are fixed; bounds crossing by more admit nothing.
constexpr double kFixedRange = 1e-10;
constexpr double kCrossing = 1e-6;
// Slack ranges below this make a row an equation.
constexpr double kTightSlack = 1e-10;
// Linear entries of a quadratic row at most this large are dropped.
constexpr double kTinyEntry = 1e-13;
// An emptied bilinear row is judged with this fixed tolerance: the products it held
// carry more rounding than a linear row's sum.
constexpr double kBilinearEmpty = 1e-6;
// A cut violated by more than this over the box rules the box out.
constexpr double kCutViolation = 1e-6;
// Below this node limit the copy never restarts.
constexpr double kNoRestartNodes = 2000;
// Infinite bounds of the least-objective sum.
constexpr double kInfBound = 1e30;
// Coefficients above this count in the least objective.
constexpr double kCostZero = 1e-10;
// An LP over only continuous freedom is given up above columns / 4 + this many.
constexpr int kLpFreeExtra = 10000;
// Margin on the cutoff handed to a sub-MIP.
constexpr double kCutoffMargin = 1e-6;
// An LP at a child starts from the node's basis while fewer than this share of the
// columns are fixed; past it the basis is too far off to help.
constexpr double kWarmFixedShare = 0.75;
// A relaxation with more rows than this and no basis to start from is solved on its
// own first.
constexpr int kPlainFirstRows = 10000;
// The local nonlinear solve of the original model: its iteration limit at its default,
// and what it becomes there before and after a restart of the search.
constexpr int kNlIterDefault = 1000;
constexpr int kNlIterFirst = 100;
constexpr int kNlIterRestarted = 3000;

// Sets parameter Row whatever its type.
template <int Row>
void set_num(SolverEnv* env, double v) {
  if constexpr (parinit[Row].type == kParamInt)
    env->Param[Row].i = static_cast<std::int32_t>(v);
  else
    env->Param[Row].d = v;
}
template <int Row>
void copy_param(SolverEnv* dst, const SolverEnv* src) {
  dst->Param[Row] = src->Param[Row];
}

// Errors that leave a heuristic: memory and a callback's; others only end the step.
int pass_on(int rc) { return rc == 10001 || rc == 10011 ? rc : 0; }

// 1 when some active cut's minimum activity over the box exceeds its rhs by 1e-6.
bool box_violates_cut(const MipState* s, const double* lb, const double* ub) {
  if (!s->cuts) return false;
  const CutList& a = s->cuts->active;
  for (int k = 0; k < a.count; ++k) {
    const CutRecord* c = a.records[k];
    double act = 0.0;
    bool finite = true;
    for (int p = 0; p < c->len && finite; ++p) {
      const double v = c->val[p];
      const double bnd = v > 0 ? lb[c->ind[p]] : ub[c->ind[p]];
      if (std::fabs(bnd) >= kInfBound) finite = false;
      else act += v * bnd;
    }
    if (finite && act > c->rhs + kCutViolation) return true;
  }
  return false;
}

// Row-wise view of the source's linear rows (built from its columns).
struct RowView {
  EnvBuffer<int> start, col;
  EnvBuffer<double> val;
  bool build(SolverEnv* env, const ModelData* d) {
    const int m = d->NumConstrs, n = d->NumVars;
    std::int64_t nz = 0;
    for (int j = 0; j < n; ++j) nz += d->ColLen[j];
    if (!start.alloc_zeroed(env, static_cast<std::size_t>(m) + 2) || !col.alloc_zeroed(env, nz + 1) ||
        !val.alloc_zeroed(env, nz + 1))
      return false;
    for (int j = 0; j < n; ++j)
      for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) start[d->RowIndex[k] + 2]++;
    for (int r = 0; r < m; ++r) start[r + 2] += start[r + 1];
    for (int j = 0; j < n; ++j)
      for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) {
        const int p = start[d->RowIndex[k] + 1]++;
        col[p] = j;
        val[p] = d->ColValue[k];
      }
    return true;
  }
};

// Owner of a copy under construction.
struct CopyOwner {
  SolverModel* model = nullptr;
  ~CopyOwner() {
    if (model) model_free(&model);
  }
};

// Moves the summed entries of the nl marked columns from the dense accumulator into
// (li, lv), dropping the tiny ones, and leaves the accumulator and marks clear.
// Returns the number of entries kept.
int compact_row(int* li, double* lv, double* dense, int* mark, int nl) {
  int kept = 0;
  for (int t = 0; t < nl; ++t) {
    const int c = li[t];
    const double v = dense[c];
    dense[c] = 0.0;
    mark[c] = 0;
    if (std::fabs(v) > kTinyEntry) {
      li[kept] = c;
      lv[kept++] = v;
    }
  }
  return kept;
}

}  // namespace

void submip_setup_env(SolverEnv* sub, SolverEnv* parent, int nested, const double* work, double node_limit,
                      double budget, double cutoff) {
  const double c0 = sub->Param[kRowCutoff].d;
  const double tl = sub->Param[kRowTimeLimit].d;
  const double wl = sub->Param[kRowWorkLimit].d;
  const double vtl = sub->Param[kRowVTimeLimit].d;
  const std::int64_t seed = sub->Param[kRowSeed].i;
  // The level first: the reset then leaves the shared parameter table's marks alone.
  sub->SubMipLevel = parent->SubMipLevel > 1 || nested ? 2 : 1;
  (void)param_reset_all(sub);
  copy_param<kRowIntegralityFocus>(sub, parent);
  // The seed stays in the parameter's range.
  std::int64_t s = seed + kSubmipSeedOffset;
  if (s > parinit[kRowSeed].max) s -= static_cast<std::int64_t>(parinit[kRowSeed].max);
  sub->Param[kRowSeed].i = static_cast<std::int32_t>(s);
  sub->Param[kRowOutputFlag].i = -1;
  sub->Param[kRowThreads].i = 1;
  set_num<kRowNodeLimit>(sub, node_limit);
  sub->SubMipLevel = parent->SubMipLevel > 1 || nested ? 2 : 1;
  set_num<kRowPreProbe>(sub, 0);
  set_num<kRowInfProof>(sub, 0);
  sub->Param[kRowCutoff].d = std::min(c0, cutoff);
  set_num<kRowQpsdCheck>(sub, 0);
  set_num<kRowDualDegenMoves>(sub, 0);
  set_num<kRowPartitionPlace>(sub, 0);
  if (node_limit < kNoRestartNodes) set_num<kRowMipLim>(sub, 1e100);
  set_num<kRowRootQcCutThr>(sub, 1e100);
  sub->Param[kRowTimeLimit].d = tl;
  sub->Param[kRowWorkLimit].d = wl;
  sub->Param[kRowVTimeLimit].d = vtl;
  set_num<kRowLiftProject>(sub, 0);
  timer_tighten_vtimelimit(sub, work, budget);
  copy_param<kRowPrePwlRed>(sub, parent);
  copy_param<kRowPwlRc>(sub, parent);
  copy_param<kRowNonConvex>(sub, parent);
  copy_param<kRowNlpAlg>(sub, parent);
}

int submip_copy_model(SolverEnv* env, SolverModel* src, const char* types, const double* slack_ub,
                      const CutList* cuts, const int* row_mask, SolverModel** out, int** colmap, const double* lb,
                      const double* ub, double* work) {
  *out = nullptr;
  *colmap = nullptr;
  const ModelData* d = src->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  const double feastol = param_dbl<kRowFeasTol>(env);

  EnvBuffer<int> map;
  if (!map.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
  int nc = 0;
  for (int j = 0; j < n; ++j) {
    const double r = ub[j] - lb[j];
    if (r < -kCrossing) return 0;
    map[j] = r > kFixedRange ? nc++ : -1;
  }
  if (work) *work += n;
  // SOS the box does not settle keep every member.
  EnvBuffer<char> keep_sos;
  if (!keep_sos.alloc_zeroed(env, static_cast<std::size_t>(d->NumSOS) + 1)) return 10001;
  for (int k = 0; k < d->NumSOS; ++k) {
    if (misc_sos_bounds_satisfied(src, k, lb, ub)) continue;
    keep_sos[k] = 1;
    for (int p = d->SOSStart[k]; p < d->SOSStart[k + 1]; ++p)
      if (map[d->SOSMember[p]] < 0) map[d->SOSMember[p]] = nc++;
  }

  // Columns: objective, types and bounds; fixed columns go into the constant.
  EnvBuffer<double> obj, clb, cub;
  EnvBuffer<char> ctype;
  EnvBuffer<double> fixval;  // value of each column in the substitution (its lower bound)
  if (!obj.alloc_zeroed(env, nc + 1) || !clb.alloc_zeroed(env, nc + 1) || !cub.alloc_zeroed(env, nc + 1) ||
      !ctype.alloc_zeroed(env, nc + 1) || !fixval.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return 10001;
  double con = d->ObjCon;
  for (int j = 0; j < n; ++j) {
    fixval[j] = lb[j];
    const int c = map[j];
    if (c >= 0) {
      obj[c] = d->Obj[j];
      clb[c] = lb[j];
      cub[c] = ub[j];
      ctype[c] = types[j];
    } else {
      con += d->Obj[j] < 0 ? d->Obj[j] * lb[j] : d->Obj[j] * ub[j];
    }
  }
  // Quadratic objective: term q adds q/2 x_r x_c.
  EnvBuffer<int> qr, qc;
  EnvBuffer<double> qv;
  int nq = 0;
  if (d->NumQNZs > 0) {
    if (!qr.alloc_zeroed(env, d->NumQNZs) || !qc.alloc_zeroed(env, d->NumQNZs) || !qv.alloc_zeroed(env, d->NumQNZs))
      return 10001;
    for (int k = 0; k < d->NumQNZs; ++k) {
      const int r = d->QRow[k], c = d->QCol[k];
      const double h = 0.5 * d->QVal[k];
      if (map[r] >= 0 && map[c] >= 0) {
        qr[nq] = map[r];
        qc[nq] = map[c];
        qv[nq++] = h;
      } else if (map[r] >= 0) {
        obj[map[r]] += h * fixval[c];
      } else if (map[c] >= 0) {
        obj[map[c]] += h * fixval[r];
      } else {
        con += h * fixval[r] * fixval[c];
      }
    }
  }

  CopyOwner copy;
  if (int rc = model_new_core(env, &copy.model, 0, "submip", nc, obj.data(), clb.data(), cub.data(), ctype.data(),
                              nullptr);
      rc != 0)
    return rc;
  SolverModel* cm = copy.model;
  if (int rc = QRXsetdblattr(cm, "ObjCon", con); rc != 0) return rc;
  if (nq > 0)
    if (int rc = QRXaddqpterms(cm, nq, qr.data(), qc.data(), qv.data()); rc != 0) return rc;

  // Linear rows in the stored form ('>' rows negated, so every row reads '<' or '=').
  RowView rows;
  if (!rows.build(env, d)) return 10001;
  const int width = std::max(nc, 1);
  EnvBuffer<int> ind;
  EnvBuffer<double> val;
  if (!ind.alloc_zeroed(env, static_cast<std::size_t>(width) + static_cast<std::size_t>(n) + 1) ||
      !val.alloc_zeroed(env, static_cast<std::size_t>(width) + static_cast<std::size_t>(n) + 1))
    return 10001;
  auto add_row = [&](int len, const int* cols, const double* vals, char sense, double rhs, bool* empty_bad) -> int {
    int k = 0;
    for (int p = 0; p < len; ++p) {
      const int c = map[cols[p]];
      if (c < 0) {
        rhs -= vals[p] * fixval[cols[p]];
      } else {
        ind[k] = c;
        val[k++] = vals[p];
      }
    }
    if (work) *work += len;
    if (k == 0) {
      if (rhs < -feastol || (sense == '=' && rhs > feastol)) *empty_bad = true;
      return 0;
    }
    return QRXaddconstr(cm, k, ind.data(), val.data(), sense, rhs, nullptr);
  };
  bool bad = false;
  for (int r = 0; r < m && !bad; ++r) {
    if (row_mask && row_mask[r] == 0) continue;
    char sense = d->Sense[r] == '=' ? '=' : '<';
    if (sense == '<' && slack_ub && slack_ub[r] < kTightSlack) sense = '=';
    const int b = rows.start[r], e = rows.start[r + 1];
    if (int rc = add_row(e - b, rows.col.data() + b, rows.val.data() + b, sense, d->Rhs[r], &bad); rc != 0) return rc;
  }
  for (int k = 0; cuts && k < cuts->count && !bad; ++k) {
    const CutRecord* c = cuts->records[k];
    if (int rc = add_row(c->len, c->ind, c->val, c->sense, c->rhs, &bad); rc != 0) return rc;
  }
  if (bad) return 0;

  // SOS that stay open.
  for (int k = 0; k < d->NumSOS; ++k) {
    if (!keep_sos[k]) continue;
    const int b = d->SOSStart[k], e = d->SOSStart[k + 1];
    int beg = 0, type = d->SOSType[k];
    for (int p = b; p < e; ++p) {
      ind[p - b] = map[d->SOSMember[p]];
      val[p - b] = d->SOSWeight ? d->SOSWeight[p] : p - b + 1;
    }
    if (int rc = QRXaddsos(cm, 1, e - b, &type, &beg, ind.data(), val.data()); rc != 0) return rc;
  }

  // Quadratic constraints: the emptiness test runs over all of them before any is added.
  if (d->NumQConstrs > 0) {
    const int nqc = d->NumQConstrs;
    const int lin = d->QCLinStart[nqc], quad = d->QCQuadStart[nqc];
    const std::size_t cap = static_cast<std::size_t>(lin) + static_cast<std::size_t>(quad) + 1;
    EnvBuffer<int> li, q1, q2;
    EnvBuffer<double> lv, qq, dense;
    EnvBuffer<int> mark;
    if (!li.alloc_zeroed(env, cap) || !lv.alloc_zeroed(env, cap) || !q1.alloc_zeroed(env, cap) ||
        !q2.alloc_zeroed(env, cap) || !qq.alloc_zeroed(env, cap) || !dense.alloc_zeroed(env, nc + 1) ||
        !mark.alloc_zeroed(env, nc + 1))
      return 10001;
    for (int pass = 0; pass < 2; ++pass) {
      for (int q = 0; q < nqc; ++q) {
        double rhs = d->QCRhs[q];
        int nl = 0, nqq = 0;
        auto lin_add = [&](int c, double v) {
          if (!mark[c]) {
            mark[c] = 1;
            li[nl++] = c;
          }
          dense[c] += v;
        };
        for (int p = d->QCLinStart[q]; p < d->QCLinStart[q + 1]; ++p) {
          const int j = d->QCLinInd[p];
          if (map[j] < 0) rhs -= d->QCLinVal[p] * fixval[j];
          else lin_add(map[j], d->QCLinVal[p]);
        }
        for (int p = d->QCQuadStart[q]; p < d->QCQuadStart[q + 1]; ++p) {
          const int r = d->QCQuadRow[p], c = d->QCQuadCol[p];
          const double v = d->QCQuadVal[p];
          if (map[r] < 0 && map[c] < 0) {
            rhs -= v * fixval[r] * fixval[c];
          } else if (map[r] < 0) {
            lin_add(map[c], v * fixval[r]);
          } else if (map[c] < 0) {
            lin_add(map[r], v * fixval[c]);
          } else {
            q1[nqq] = map[r];
            q2[nqq] = map[c];
            qq[nqq++] = v;
          }
        }
        const int kept = compact_row(li.data(), lv.data(), dense.data(), mark.data(), nl);
        const char sense = d->QCSense[q];
        if (pass == 0) {
          if (kept == 0 && nqq == 0 &&
              ((rhs > feastol && sense != '<') || (rhs < -feastol && sense != '>')))
            return 0;
          continue;
        }
        if (nqq > 0) {
          if (int rc = QRXaddqconstr(cm, kept, li.data(), lv.data(), nqq, q1.data(), q2.data(), qq.data(), sense,
                                     rhs, nullptr);
              rc != 0)
            return rc;
        } else if (kept > 0) {
          if (int rc = QRXaddconstr(cm, kept, li.data(), lv.data(), sense, rhs, nullptr); rc != 0) return rc;
        }
      }
    }
  }

  // Bilinear constraints (a linear part and one product term), tested the same way
  // before any is added; a product left open is queued as a one-term quadratic row.
  if (d->NumBilinear > 0) {
    const int nbl = d->NumBilinear;
    const std::size_t cap = static_cast<std::size_t>(d->BLStart[nbl]) + 2;
    EnvBuffer<int> li, mark;
    EnvBuffer<double> lv, dense;
    if (!li.alloc_zeroed(env, cap) || !lv.alloc_zeroed(env, cap) || !dense.alloc_zeroed(env, nc + 1) ||
        !mark.alloc_zeroed(env, nc + 1))
      return 10001;
    for (int pass = 0; pass < 2; ++pass) {
      for (int q = 0; q < nbl; ++q) {
        double rhs = d->BLRhs[q];
        int nl = 0;
        auto lin_add = [&](int c, double v) {
          if (!mark[c]) {
            mark[c] = 1;
            li[nl++] = c;
          }
          dense[c] += v;
        };
        for (int p = d->BLStart[q]; p < d->BLStart[q + 1]; ++p) {
          const int j = d->BLInd[p];
          if (map[j] < 0) rhs -= d->BLVal[p] * fixval[j];
          else lin_add(map[j], d->BLVal[p]);
        }
        const int a = d->BLVar1[q], b = d->BLVar2[q];
        const double coef = d->BLCoef[q];
        bool product = false;
        if (map[a] < 0 && map[b] < 0) rhs -= coef * fixval[a] * fixval[b];
        else if (map[a] < 0) lin_add(map[b], coef * fixval[a]);
        else if (map[b] < 0) lin_add(map[a], coef * fixval[b]);
        else product = true;
        const int kept = compact_row(li.data(), lv.data(), dense.data(), mark.data(), nl);
        const char sense = d->BLSense[q];
        if (pass == 0) {
          if (kept == 0 && !product &&
              ((rhs > kBilinearEmpty && sense != '<') || (rhs < -kBilinearEmpty && sense != '>')))
            return 0;
          continue;
        }
        if (product) {
          if (int rc = lpchg_add_qconstr_core(cm->Env, cm, kept, li.data(), lv.data(), map[a], map[b], sense, coef,
                                              rhs, nullptr, 0);
              rc != 0)
            return rc;
        } else if (kept > 0) {
          if (int rc = QRXaddconstr(cm, kept, li.data(), lv.data(), sense, rhs, nullptr); rc != 0) return rc;
        }
      }
    }
  }

  if (int rc = QRXupdatemodel(cm); rc != 0) return rc;
  set_num<kRowDump>(cm->Env, 0);
  int* cmap = static_cast<int*>(malloc_alloc(env, sizeof(int) * (static_cast<std::size_t>(n) + 1)));
  if (!cmap) return 10001;
  std::memcpy(cmap, map.data(), sizeof(int) * static_cast<std::size_t>(n));
  *colmap = cmap;
  *out = copy.model;
  copy.model = nullptr;
  return 0;
}

namespace {

// The user's callback polled from a sub-MIP. Polling elsewhere drops the user's
// answer; here a nonzero answer stops the sub-MIP (every later report of the copy
// gives it again) and is kept, so the search ends with a callback error instead of
// losing it.
struct SubmipPoll {
  SolverEnv* parent;  // the searched model's environment
  int result;         // the user's first nonzero answer; 0 while none
};

int submip_poll_trampoline(SolverModel*, void*, int, void* usrdata) {
  auto* poll = static_cast<SubmipPoll*>(usrdata);
  if (poll->result == 0) poll->result = querycb_invoke(poll->parent, nullptr, kCbPolling);
  return poll->result;
}

// Forwards polling from the copy to the searched model's callback (its own or the
// one armed in its polling slot). 0 or 10001.
int forward_polling(SolverModel* copy, SubmipPoll* poll) {
  SolverEnv* penv = poll->parent;
  SolverEnv* senv = copy->Env;
  if (senv->UserCallback || senv == penv || !(penv->UserCallback || penv->PollFunc)) return 0;
  return querycb_set_callback(senv, copy, submip_poll_trampoline, nullptr, poll, 1);
}

// Expands the copy's X to the state's columns (fixed columns at their lower bound).
void expand(const int* map, const double* cx, const double* lb, int n, double* x) {
  for (int j = 0; j < n; ++j) x[j] = map[j] >= 0 ? cx[map[j]] : lb[j];
}

int solve_copy(int source, MipNode* node, WorkerContext* worker, const double* lb, const double* ub, int cut_mode,
               int nested, double* best, double budget, int* status, double* node_count, double* bound,
               WorkTimer* work, bool original_road);

// The searched model's columns fixed at the point x0 of the original model's columns
// (clipped into the box, integers rounded), and the columns the reformulation added
// completed within the box: a point, an LP over them, or a sub-MIP when some are
// integer. Whatever that finds goes to the search under source 48.
int complete_original_point(MipNode* node, WorkerContext* worker, const double* lb, const double* ub, int nested,
                            const double* x0, int n0, double* best, double budget, int* status, WorkTimer* work) {
  MipState* s = node->owner;
  SolverEnv* env = s->model->Env;
  const int n = s->model->Data->NumVars;
  EnvBuffer<double> flb, fub;
  if (!flb.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !fub.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return 10001;
  std::copy(lb, lb + n, flb.data());
  std::copy(ub, ub + n, fub.data());
  int free_int = 0, free_cont = 0;
  for (int j = 0; j < n; ++j) {
    if (j < n0) {
      double v = std::min(std::max(x0[j], lb[j]), ub[j]);
      if (s->col_types[j] != 'C') v = std::min(std::max(std::floor(v + 0.5), lb[j]), ub[j]);
      flb[j] = fub[j] = v;
    } else if (ub[j] - lb[j] > kFixedRange) {
      (s->col_types[j] != 'C' ? free_int : free_cont) += 1;
    }
  }
  if (free_int + free_cont == 0) return submip_evaluate_point(kHeurNlp, node, worker, nested, flb.data(), best, work);
  if (free_int == 0)
    return submip_solve_as_lp(kHeurNlp, node, worker, flb.data(), fub.data(), nested, best, nullptr, 1e100, work);
  double count = 0;
  return solve_copy(kHeurNlp, node, worker, flb.data(), fub.data(), 0, nested, best, budget, status, &count, nullptr,
                    work, false);
}

// Hands the copy a start (the columns map names; the others left open), solves it with
// the node's callback polling forwarded and reads its status into *st. A start the copy
// refuses only costs the sub-MIP its head start.
int start_and_solve(SolverEnv* env, MipNode* node, SolverModel* copy, const double* start, const int* map, int n,
                    int nc, WorkTimer* work, int* st) {
  int rc = 0;
  if (start) {
    EnvBuffer<double> sv;
    if (!sv.alloc_zeroed(env, static_cast<std::size_t>(nc) + 1)) return 10001;
    for (int c = 0; c < nc; ++c) sv[c] = 1e101;
    for (int j = 0; j < n; ++j)
      if (map[j] >= 0) sv[map[j]] = start[j];
    if ((rc = QRXsetdblattrarray(copy, "Start", 0, nc, sv.data())) == 10001) return rc;
  }
  SubmipPoll poll{env, 0};
  if (node->callback_mark && (rc = forward_polling(copy, &poll)) != 0) return pass_on(rc);
  rc = subsolve_ops.solve_model(copy, work);
  if (poll.result != 0) {
    errors_printf(env, QRX_ERROR_CALLBACK, 1, "Callback returned %d during a sub-MIP", poll.result);
    return QRX_ERROR_CALLBACK;
  }
  if (rc != 0) return pass_on(rc);
  if ((rc = QRXgetintattr(copy, "Status", st)) != 0) return pass_on(rc);
  return 0;
}

// Source 48 on the model kept from before the nonlinear reformulation (its columns
// are the searched model's first columns, so the box restricted to them is its box):
// the copy for the box, continuous once every integer column is fixed, goes to the
// local nonlinear solver; a point better than the incumbent is carried forward.
// *taken is false when the road does not apply (a copy with open integer columns, SOS
// or general constraints): the caller goes on with the searched model's copy. *status
// the local solve's Status.
int solve_original(MipNode* node, WorkerContext* worker, const double* lb, const double* ub, int nested,
                   double* best, double budget, int* status, WorkTimer* work, bool* taken) {
  *taken = false;
  MipState* s = node->owner;
  SolverModel* model = s->model;
  SolverModel* orig = model->MipPresolveCopy;
  SolverEnv* env = model->Env;
  const int n0 = orig->Data->NumVars;
  if (n0 > model->Data->NumVars) return 0;
  double* w = work ? &work->work : nullptr;
  SolverModel* copy = nullptr;
  int* map = nullptr;
  int rc = submip_copy_model(env, orig, s->col_types, nullptr, nullptr, nullptr, &copy, &map, lb, ub, w);
  CopyOwner owner;
  owner.model = copy;
  SubmipMapOwner map_owner{env, map};
  if (rc != 0) {
    *taken = true;
    return pass_on(rc);
  }
  if (!copy) {
    // The box leaves the original model nothing: no point to carry forward.
    *taken = true;
    return 0;
  }
  const ModelData* cd = copy->Data;
  if (cd->NumIntVars > 0 || cd->NumSOS > 0 || cd->NumGenConstrs > 0) return 0;
  *taken = true;
  const int nc = cd->NumVars;
  EnvBuffer<double> x0;
  if (!x0.alloc_zeroed(env, static_cast<std::size_t>(n0) + 1)) return 10001;
  if (nc == 0) {
    // The box fixes every original column: that point is carried forward as it is.
    expand(map, nullptr, lb, n0, x0.data());
    return complete_original_point(node, worker, lb, ub, nested, x0.data(), n0, best, budget, status, work);
  }

  const double cutoff = std::min(node_bound_plus_margin(s), context_best_bound(worker, s) + kCutoffMargin);
  SolverEnv* senv = copy->Env;
  submip_setup_env(senv, env, nested, w, param_int<kRowSubMipNodes>(env), budget, cutoff);
  // The continuous copy goes to the local nonlinear solver, held to a short run before
  // the search restarted and a longer one after.
  set_num<kRowSolutionTarget>(senv, 0);
  set_num<kRowForceNlp>(senv, 1);
  if (param_int<kRowNlBarIterLimit>(senv) == kNlIterDefault)
    set_num<kRowNlBarIterLimit>(senv, tree_root_state(s)->restart_count > 0 ? kNlIterRestarted : kNlIterFirst);
  senv->OuterLimitLink = env->OuterLimitLink;
  int st = 0, count = 0;
  if ((rc = start_and_solve(env, node, copy, tree_incumbent_vector(s), map, n0, nc, work, &st)) != 0) return rc;
  if (status) *status = st;
  if ((rc = QRXgetintattr(copy, "SolCount", &count)) != 0) return pass_on(rc);
  if (count <= 0) return 0;
  double objval = 1e100;
  if ((rc = QRXgetdblattr(copy, "ObjVal", &objval)) != 0) return pass_on(rc);
  if (objval >= context_best_bound(worker, s)) return 0;
  EnvBuffer<double> cx;
  if (!cx.alloc_zeroed(env, static_cast<std::size_t>(nc) + 1)) return 10001;
  if ((rc = QRXgetdblattrarray(copy, "X", 0, nc, cx.data())) != 0) return pass_on(rc);
  expand(map, cx.data(), lb, n0, x0.data());
  owner.model = nullptr;
  model_free(&copy);
  return complete_original_point(node, worker, lb, ub, nested, x0.data(), n0, best, budget, status, work);
}

// Solves the copy of box lb, ub (its limits set) and submits a better vector. *status
// and the sub-MIP outs as submip_solve describes them. original_road: source 48 may
// take the road over the model kept from before the reformulation.
int solve_copy(int source, MipNode* node, WorkerContext* worker, const double* lb, const double* ub, int cut_mode,
               int nested, double* best, double budget, int* status, double* node_count, double* bound,
               WorkTimer* work, bool original_road) {
  MipState* s = node->owner;
  if (original_road && source == kHeurNlp && s->model->MipPresolveCopy) {
    bool taken = false;
    const int rc = solve_original(node, worker, lb, ub, nested, best, budget, status, work, &taken);
    if (taken) return rc;
  }
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const int n = model->Data->NumVars;
  double* w = work ? &work->work : nullptr;
  const double* start = tree_incumbent_vector(s);
  const CutList* cuts = cut_mode == 1 && s->cuts ? &s->cuts->active : nullptr;

  SolverModel* copy = nullptr;
  int* map = nullptr;
  int rc = submip_copy_model(env, model, s->col_types, nullptr, cuts, nullptr, &copy, &map, lb, ub, w);
  if (rc != 0 || !copy) return pass_on(rc);
  CopyOwner owner;
  owner.model = copy;
  struct MapFree {
    SolverEnv* env;
    int* p;
    ~MapFree() { malloc_free(env, p); }
  } map_free{env, map};
  const int nc = copy->Data->NumVars;
  // A copy that fixed nothing is the model itself (bilinear rows aside).
  if (nc == n && model->Data->NumBilinear == 0) return 0;

  // The worker's queued solutions (not yet merged) bound the copy as the incumbent does.
  const double cutoff = std::min(node_bound_plus_margin(s), context_best_bound(worker, s) + kCutoffMargin);
  SolverEnv* senv = copy->Env;
  submip_setup_env(senv, env, nested, w, param_int<kRowSubMipNodes>(env), budget, cutoff);
  if (cut_mode == 0) set_num<kRowCuts>(senv, 0);
  if (!tree_defers_global_changes(s)) copy_param<kRowNlpNoise>(senv, env);
  if (!nested) {
    senv->Param[kRowMipGap].d = 0.0;
    senv->Param[kRowMipGapAbs].d = 1e-10;
  }
  senv->OuterLimitLink = env->OuterLimitLink;
  int st = 0, count = 0;
  if ((rc = start_and_solve(env, node, copy, start, map, n, nc, work, &st)) != 0) return rc;
  if (status) *status = st;
  double v = 0;
  if (node_count && QRXgetdblattr(copy, "NodeCount", &v) == 0) *node_count += v;
  if (bound && QRXgetdblattr(copy, "ObjBound", &v) == 0) *bound = v;
  if ((rc = QRXgetintattr(copy, "SolCount", &count)) != 0) return pass_on(rc);
  if (count <= 0) return 0;
  double objval = 1e100;
  if ((rc = QRXgetdblattr(copy, "ObjVal", &objval)) != 0) return pass_on(rc);
  if (objval >= context_best_bound(worker, s)) return 0;
  EnvBuffer<double> cx, x;
  if (!cx.alloc_zeroed(env, nc + 1) || !x.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
  if ((rc = QRXgetdblattrarray(copy, "X", 0, nc, cx.data())) != 0) return pass_on(rc);
  expand(map, cx.data(), lb, n, x.data());
  return submip_evaluate_point(source, node, worker, nested, x.data(), best, work);
}

}  // namespace

int submip_auto_cut_mode(int first_count, int latest_count, int root_cycle, double solved_nodes) {
  if (latest_count >= kSubmipNoCount || latest_count <= 1.2 * first_count + 10) return 1;
  return std::fmod(static_cast<double>(root_cycle) + solved_nodes, 5.0) == 0.0 ? 1 : 0;
}

int submip_step_limit(double heuristics) { return std::max(5, static_cast<int>(100.0 * heuristics)); }

int submip_solve(int source, MipNode* node, WorkerContext* worker, const double* lb, const double* ub, int cut_mode,
                 int nested, double* best, double budget, int* status, double* node_count, double* bound,
                 WorkTimer* work) {
  if (node_count) *node_count = -1;
  if (bound) *bound = -1e100;
  double best_local = 1e100;
  if (!best) best = &best_local;
  *best = 1e100;
  int st_local = 0;
  if (!status) status = &st_local;
  *status = kSubmipNothing;
  MipState* s = node->owner;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  if (env->SubMipLevel >= 2) nested = 1;

  if (box_violates_cut(s, lb, ub)) {
    *status = kSubmipInfeasible;
    if (bound) *bound = 1e100;
    return 0;
  }
  if (cut_mode == -1) {
    const MipState* root = s->root ? s->root : s;
    cut_mode = submip_auto_cut_mode(s->first_root_frac, s->latest_root_frac, s->root_cycle, root->finished);
  }

  // Only the incumbent left in the box.
  const double* inc = tree_incumbent_vector(s);
  if (inc && d->NumSOS == 0 && d->NumBilinear == 0) {
    bool only = true;
    for (int j = 0; j < n && only; ++j)
      if (s->col_types[j] != 'C' && (ub[j] - lb[j] > kFixedRange || std::fabs(ub[j] - inc[j]) > kFixedRange))
        only = false;
    if (only) {
      *status = kSubmipCutoff;
      if (bound) *bound = 1e100;
      return 0;
    }
  }

  int free_int = 0, free_cont = 0, open_sos = 0;
  double least = d->ObjCon;
  for (int j = 0; j < n; ++j) {
    if (ub[j] - lb[j] > kFixedRange) (s->col_types[j] != 'C' ? free_int : free_cont) += 1;
    const double c = d->Obj[j];
    if (c > kCostZero) least = lb[j] <= -kInfBound ? -1e100 : least + c * lb[j];
    else if (c < -kCostZero) least = ub[j] >= kInfBound ? -1e100 : least + c * ub[j];
    if (least <= -1e100) least = -1e100;
  }
  for (int k = 0; k < d->NumSOS; ++k) open_sos += misc_sos_bounds_satisfied(model, k, lb, ub) ? 0 : 1;
  if (context_best_bound(worker, s) < least) {
    *status = kSubmipCutoff;
    if (bound) *bound = 1e100;
    return 0;
  }
  if (free_int + free_cont == 0) {
    if (int rc = submip_evaluate_point(source, node, worker, nested, lb, best, work); rc != 0) return pass_on(rc);
    *status = kSubmipOptimal;
    if (bound && *best < 1e100) *bound = *best;
    return 0;
  }
  const bool has_basis = node->data && node->data->col_basis;
  // Source 48 with a kept original model solves that one even without integer freedom:
  // the LP over the envelope rows knows the products only by their relaxation.
  const bool original = source == kHeurNlp && model->MipPresolveCopy;
  if (free_int == 0 && open_sos == 0 && !original && !has_basis && free_cont > n / 4 + kLpFreeExtra) {
    *status = kSubmipNodeLimit;
    return 0;
  }

  if (node_count) *node_count = 0;
  int fresh = 1;
  if (int rc = sideeffect_new_fixing_fingerprint(node, lb, ub, &fresh); rc != 0) return pass_on(rc);
  if (!fresh) return 0;
  // At the main state's root, rows the step added to the pool's direct list (lazy rows
  // a rejected solution brought) enter the root relaxation and the step runs again
  // with them, a bounded number of times.
  const int steps = submip_step_limit(param_dbl<kRowHeuristics>(env));
  const bool at_main_root = s->helper_index < 0 && node == s->root_node && s->cuts;
  const bool as_lp = free_int == 0 && open_sos == 0 && !original;
  for (int step = 1;; ++step) {
    *status = kSubmipNothing;
    const int listed = s->cuts ? s->cuts->direct.count : 0;
    int rc = 0;
    if (as_lp) {
      rc = submip_solve_as_lp(source, node, worker, lb, ub, nested, best, status, budget, work);
    } else {
      rc = solve_copy(source, node, worker, lb, ub, cut_mode, nested, best, budget, status, node_count, bound,
                      work, true);
    }
    if (rc != 0) return pass_on(rc);
    const bool grew = s->cuts && s->cuts->direct.count > listed;
    const bool root_optimal = node->result && node->result->lp_status == kNodeLpOptimal;
    if (!at_main_root || !grew || !root_optimal || step >= steps) break;
    tree_raise_best_bound(s, node->lp_obj);
    miplog_print_node_line(node, work);
    int moved = 0;
    if ((rc = cutset_flush_candidates(s, &moved, work ? &work->work : nullptr)) != 0) return pass_on(rc);
  }
  if (bound) {
    if (*status == kSubmipOptimal && *best < 1e100) *bound = *best;
    else if (*status == kSubmipInfeasible || *status == kSubmipCutoff) *bound = 1e100;
  }
  return 0;
}

int submip_evaluate_point(int source, MipNode* node, WorkerContext* worker, int nested, const double* x,
                          double* best, WorkTimer* work) {
  MipState* s = node->owner;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  const double z = quality_objective_value(model, x);
  if (z > context_best_bound(worker, s)) return 0;
  double vio = 0, ivio = 0;
  if (int rc = quality_violations(model, x, 0, &vio, &ivio); rc != 0) return pass_on(rc);
  if (vio <= param_dbl<kRowFeasTol>(env) && ivio <= param_dbl<kRowIntFeasTol>(env)) {
    int accepted = 0;
    if (int rc = sideeffect_submit_heuristic_solution(node, worker, x, z, source, &accepted, work); rc != 0)
      return pass_on(rc);
    if (accepted && best) *best = std::min(*best, z);
    return 0;
  }
  if (d->NumSOS > 0 || d->NumBilinear > 0) return 0;
  // Integer columns at their rounded values, the continuous rest over the node's box.
  EnvBuffer<double> lb, ub;
  if (!lb.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !ub.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return 10001;
  const double* nlb = node_lower_bounds(node);
  const double* nub = node_upper_bounds(node);
  for (int j = 0; j < n; ++j) {
    if (s->col_types[j] != 'C') {
      const double v = std::min(std::max(std::floor(x[j] + 0.5), nlb[j]), nub[j]);
      lb[j] = ub[j] = v;
    } else {
      lb[j] = nlb[j];
      ub[j] = nub[j];
    }
  }
  return submip_solve_as_lp(source, node, worker, lb.data(), ub.data(), nested, best, nullptr, 1e100, work);
}

namespace {

// The relaxation and the private child of one LP solve, freed on every path.
struct ChildLp {
  SolverEnv* env;
  Relaxation* rel = nullptr;
  MipNode* child = nullptr;
  ~ChildLp() {
    relsolve_free(env, &rel);
    node_release(env, &child);
  }
};

// The node's relaxation solved over the box lb, ub on a child of node that holds the
// box as its own bounds. *status as submip_solve_as_lp gives it.
int child_lp(int source, MipNode* node, WorkerContext* worker, const double* lb, const double* ub, int nested,
             double* best, int* status, double budget, WorkTimer* work) {
  MipState* s = node->owner;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const int n = model->Data->NumVars, m = model->Data->NumConstrs;
  double* w = work ? &work->work : nullptr;
  ChildLp lp{env};

  if (int rc = relsolve_create(s, node->callback_mark ? 0 : 1, &lp.rel); rc != 0) return rc;
  SolverEnv* le = lp.rel->model->Env;
  le->SubMipLevel = nested ? 2 : 1;
  set_num<kRowIterationLimit>(le, static_cast<double>(m) + n);
  set_num<kRowExactNorm>(le, -1);
  timer_tighten_vtimelimit(le, w, budget);
  le->Param[kRowCutoff].d = std::min(le->Param[kRowCutoff].d, node_bound_plus_margin(s));

  if (int rc = node_create_child(s, nullptr, &lp.child); rc != 0) return rc;
  MipNode* child = lp.child;
  child->callback_mark = node->callback_mark;
  NodeData* cd = child->data;
  cd->bounds = static_cast<double*>(malloc_calloc(env, 2 * static_cast<std::size_t>(n) + 1, sizeof(double)));
  if (!cd->bounds) return 10001;
  cd->keeps_bounds = 1;
  std::memcpy(cd->bounds, lb, sizeof(double) * static_cast<std::size_t>(n));
  std::memcpy(cd->bounds + n, ub, sizeof(double) * static_cast<std::size_t>(n));
  if (int rc = relsolve_load_node_bounds(child, lp.rel, w); rc != 0) return rc;

  int fixed = 0;
  for (int j = 0; j < n; ++j) fixed += ub[j] - lb[j] <= kFixedRange;
  const bool node_basis = node->data && (node->data->col_basis || node->data->packed_basis);
  if (node_basis && fixed < kWarmFixedShare * n) {
    if (int rc = basis_copy_node_basis(child, lp.rel, node); rc != 0) return rc;
    if (int rc = basis_pack_node_basis(child); rc != 0) return rc;
  } else if (m > kPlainFirstRows) {
    // A large relaxation without a basis to start from is solved once on its own;
    // the child's solve then starts from what that leaves.
    if (int rc = subsolve_ops.solve_model(lp.rel->model, work); rc != 0) return rc;
    int st = 0;
    if (int rc = QRXgetintattr(lp.rel->model, "Status", &st); rc != 0) return rc;
    if (st != kSubmipOptimal) return 0;
  }

  if (int rc = relsolve_solve_relaxation(child, lp.rel, work); rc != 0) return rc;
  switch (child->status) {
    case NodeStatus::Integral:
    case NodeStatus::Fractional: *status = kSubmipOptimal; break;
    case NodeStatus::Infeasible:
    case NodeStatus::InfOrUnbd: *status = kSubmipInfeasible; break;
    // Stopped at the box's own limit (below the search's cutoff) the box is not empty:
    // nothing is proven.
    case NodeStatus::Cutoff:
      if (child->lower_bound >= tree_cutoff_value(s)) *status = kSubmipInfeasible;
      break;
    case NodeStatus::Interrupted: *status = kSubmipTimeLimit; break;
    default: break;
  }
  if (child->status != NodeStatus::Integral || !child->result || !child->result->solution) return 0;
  const double* x = child->result->solution;
  const double z = quality_objective_value(model, x);
  int accepted = 0;
  if (int rc = sideeffect_submit_heuristic_solution(node, worker, x, z, source, &accepted, work); rc != 0) return rc;
  if (accepted && best) *best = std::min(*best, z);
  return 0;
}

}  // namespace

int submip_solve_as_lp(int source, MipNode* node, WorkerContext* worker, const double* lb, const double* ub,
                       int nested, double* best, int* status, double budget, WorkTimer* work) {
  int st = kSubmipNothing;
  const int rc = child_lp(source, node, worker, lb, ub, nested, best, &st, budget, work);
  if (status) *status = st;
  return pass_on(rc);
}

SubmipModelOwner::~SubmipModelOwner() { model_free(&model); }

SubmipMapOwner::~SubmipMapOwner() { malloc_free(env, map); }

double submip_elapsed(const WorkTimer* t) { return t && t->start >= 0 ? malloc_wallclock() - t->start : 0.0; }
