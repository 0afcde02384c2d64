// The quadratic parts of a presolved MIP model at the close of presolve: the rebuild
// runs, bilinear envelope rows, the cone decision, and the convexity verdict on single
// constraints.
#include "barrier/qcpconvert_mip.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "barrier/barqp.h"
#include "barrier/qcpconvert.h"
#include "barrier/qcpconvert_rebuild.h"
#include "model/classify.h"
#include "model/lpchg.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "presolve/prepops.h"
#include "presolve/preplog.h"
#include "presolve/preputil_rows.h"
#include "runtime/errors.h"
#include "runtime/param.h"
#include "quorix_c.h"
#include "runtime/malloc.h"

namespace {

// Runs of the rebuild: the first, one more for the constraint the objective moved
// into, one more for constraints added back with squares left in them.
constexpr int kRebuildRuns = 3;
// Free columns of the quadratic constraints count at most once each.
constexpr double kFreeBound = 1e30;
// A right-hand side below minus this needs the extra column of the rotated-cone split.
constexpr double kRotatedRhsTol = 1e-10;

// The automatic cone decision: few constraints of the special forms, and enough free
// columns in the quadratic constraints for the cone form to pay.
bool cone_conversion_pays(SolverEnv* env, const ModelData* d, const QcFormCounts& c) {
  const double nqc = d->NumQConstrs;
  const double s = static_cast<double>(c.count[2]) + c.count[4] + c.count[5] + c.count[6] + c.count[7] + c.count[8];
  EnvVector<char> seen(static_cast<std::size_t>(d->NumVars) + 1, 0, EnvAllocator<char>(env));
  double free_cols = 0;
  const auto note = [&](int j) {
    if (seen[static_cast<std::size_t>(j)]) return;
    seen[static_cast<std::size_t>(j)] = 1;
    if (d->Lb[j] <= -kFreeBound && d->Ub[j] >= kFreeBound) free_cols += 1;
  };
  for (int k = 0; k < d->NumQConstrs; ++k) {
    for (int p = d->QCLinStart[k]; p < d->QCLinStart[k + 1]; ++p) note(d->QCLinInd[p]);
    for (int p = d->QCQuadStart[k]; p < d->QCQuadStart[k + 1]; ++p) note(d->QCQuadRow[p]), note(d->QCQuadCol[p]);
  }
  return 2 * s < nqc && 5.0 * free_cols * (1.0 - s / nqc) > d->NumVars;
}

// Long sums of squares less one product (or square) of a column v >= 0 with w, read as
// sum q_k x_k^2 + q0 v w <= r: each square becomes the rotated cone s q_k x_k^2 <= y_k v
// (s = sqrt(n)), r < 0 one more z v >= -s r, and the constraint the row
// s q0 w + sum y_k (+ z) <= 0, which multiplied by v >= 0 gives back the original.
// Only '<' constraints: another sense would not read as such a sum.
int rotated_cone_split(SolverModel* pm) {
  SolverEnv* env = pm->Env;
  const int form = param_int<param_row("PreMIQCPForm")>(env);
  if ((form != 2 && form != -1) || param_int<param_row("QUOR_PAR_SOLUTIONTARGET")>(env) == 0 ||
      env->SubMipLevel != 0)
    return 0;
  const ModelData* d = pm->Data;
  if (d->NumQConstrs == 0) return 0;
  const int least = form == 2 ? 4 : 6;
  struct Split {
    int k, neg, v, w;
  };
  EnvVector<Split> picked{EnvAllocator<Split>(env)};
  int new_vars = 0;
  for (int k = 0; k < d->NumQConstrs; ++k) {
    const int q0 = d->QCQuadStart[k], n = d->QCQuadStart[k + 1] - q0;
    if (n < least || n > d->NumVars || d->QCLinStart[k + 1] > d->QCLinStart[k] || d->QCRhs[k] > 0 ||
        d->QCSense[k] != '<')
      continue;
    int neg = -1;
    bool ok = true;
    for (int t = 0; t < n && ok; ++t) {
      const double q = d->QCQuadVal[q0 + t];
      if (q < 0) {
        ok = neg < 0;
        neg = t;
      } else {
        ok = d->QCQuadRow[q0 + t] == d->QCQuadCol[q0 + t];
      }
    }
    if (!ok || neg < 0) continue;
    const int a = d->QCQuadRow[q0 + neg], b = d->QCQuadCol[q0 + neg];
    if (d->Lb[a] < 0 && d->Lb[b] < 0) continue;
    const int v = d->Lb[a] >= 0 ? a : b;
    picked.push_back({k, neg, v, v == a ? b : a});
    new_vars += n - 1 + (d->QCRhs[k] < -kRotatedRhsTol ? 1 : 0);
  }
  if (picked.empty()) return 0;
  pm->Data->ConeForm = 0;
  const int first = d->NumVars;
  {
    EnvVector<double> zero(static_cast<std::size_t>(new_vars), 0.0, EnvAllocator<double>(env));
    if (int rc = QRXaddvars(pm, new_vars, 0, nullptr, nullptr, nullptr, zero.data(), nullptr, nullptr, nullptr,
                            nullptr);
        rc != 0)
      return rc;
    if (int rc = QRXupdatemodel(pm); rc != 0) return rc;
  }
  d = pm->Data;
  int next = first;
  EnvVector<int> del{EnvAllocator<int>(env)};
  for (const Split& sp : picked) {
    const int q0 = d->QCQuadStart[sp.k], n = d->QCQuadStart[sp.k + 1] - q0;
    const double s = std::sqrt(static_cast<double>(n)), r = d->QCRhs[sp.k];
    EnvVector<int> ind{EnvAllocator<int>(env)};
    EnvVector<double> val{EnvAllocator<double>(env)};
    for (int t = 0; t < n; ++t) {
      if (t == sp.neg) continue;
      int qi[2] = {d->QCQuadRow[q0 + t], next}, qj[2] = {d->QCQuadRow[q0 + t], sp.v};
      double qv[2] = {s * d->QCQuadVal[q0 + t], -1.0};
      if (int rc = QRXaddqconstr(pm, 0, nullptr, nullptr, 2, qi, qj, qv, '<', 0.0, nullptr); rc != 0) return rc;
      ind.push_back(next++);
      val.push_back(1.0);
    }
    if (r < -kRotatedRhsTol) {
      int qi = next, qj = sp.v;
      double qv = -1.0;
      if (int rc = QRXaddqconstr(pm, 0, nullptr, nullptr, 1, &qi, &qj, &qv, '<', s * r, nullptr); rc != 0) return rc;
      ind.push_back(next++);
      val.push_back(1.0);
    }
    ind.push_back(sp.w);
    val.push_back(s * d->QCQuadVal[q0 + sp.neg]);
    if (int rc = QRXaddconstr(pm, static_cast<int>(ind.size()), ind.data(), val.data(), '<', 0.0, nullptr); rc != 0)
      return rc;
    del.push_back(sp.k);
  }
  if (int rc = QRXdelqconstrs(pm, static_cast<int>(del.size()), del.data()); rc != 0) return rc;
  if (int rc = QRXupdatemodel(pm); rc != 0) return rc;
  // A product term first in every two-term constraint.
  ModelData* md = pm->Data;
  for (int k = 0; k < md->NumQConstrs; ++k) {
    const int q0 = md->QCQuadStart[k];
    if (md->QCQuadStart[k + 1] - q0 != 2) continue;
    if (md->QCQuadRow[q0] == md->QCQuadCol[q0] && md->QCQuadCol[q0 + 1] != md->QCQuadRow[q0]) {
      std::swap(md->QCQuadRow[q0], md->QCQuadRow[q0 + 1]);
      std::swap(md->QCQuadCol[q0], md->QCQuadCol[q0 + 1]);
      std::swap(md->QCQuadVal[q0], md->QCQuadVal[q0 + 1]);
    }
  }
  return 0;
}

}  // namespace

int qcpconvert_constraint_convex(SolverModel* model, int k, int* convex) {
  *convex = 0;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int q0 = d->QCQuadStart[k], nq = d->QCQuadStart[k + 1] - q0;
  bool any = false;
  for (int t = 0; t < nq; ++t) any = any || d->QCQuadVal[q0 + t] != 0.0;
  if (!any) {
    *convex = 1;
    return 0;
  }
  // Both sides of an equality would have to be convex: only a linear one is.
  if (d->QCSense[k] == '=') return 0;
  const double sign = d->QCSense[k] == '>' ? -1.0 : 1.0;
  // The test wants a diagonal entry for every variable of the matrix.
  EnvVector<int> tr{EnvAllocator<int>(env)}, tc{EnvAllocator<int>(env)};
  EnvVector<double> tv{EnvAllocator<double>(env)};
  EnvVector<char> seen(static_cast<std::size_t>(d->NumVars) + 1, 0, EnvAllocator<char>(env));
  for (int t = 0; t < nq; ++t) {
    tr.push_back(d->QCQuadRow[q0 + t]);
    tc.push_back(d->QCQuadCol[q0 + t]);
    tv.push_back(sign * d->QCQuadVal[q0 + t]);
    if (tr.back() == tc.back()) seen[static_cast<std::size_t>(tr.back())] = 1;
  }
  for (int t = 0; t < nq; ++t)
    for (const int j : {d->QCQuadRow[q0 + t], d->QCQuadCol[q0 + t]})
      if (!seen[static_cast<std::size_t>(j)]) {
        seen[static_cast<std::size_t>(j)] = 1;
        tr.push_back(j);
        tc.push_back(j);
        tv.push_back(0.0);
      }
  BarQHolder* h = nullptr;
  CholeskyFactor* fac = nullptr;
  const int rc = barqp_check_constraint_psd(model, 0, static_cast<int>(tr.size()), tr.data(), tc.data(), tv.data(),
                                            nullptr, nullptr, &h, &fac, nullptr);
  barqp_free_factor_and_state(env, h, fac);
  if (rc == QRX_ERROR_Q_NOT_PSD) return 0;
  if (rc != 0) return rc;
  *convex = 1;
  return 0;
}

namespace {
int reformulate(SolverModel* model, int effort);
}  // namespace

int qcpconvert_reformulate_presolved(SolverModel* model, int effort) {
  try {
    return reformulate(model, effort);
  } catch (const std::bad_alloc&) {
    return 10001;
  }
}

namespace {
int reformulate(SolverModel* model, int effort) {
  SolverModel* pm = model->Presolved;
  // A model without quadratic constraints comes here only with a nonconvex objective
  // (NonConvex 2), which the rebuild moves into one.
  if (!pm || (pm->Data->NumQConstrs == 0 && pm->Data->NumQNZs == 0)) return 0;
  SolverEnv* env = pm->Env;
  if (int rc = lpchg_update_model(pm); rc != 0) return rc;
  // A continuous model for the local nonlinear solver keeps its quadratic constraints:
  // without bilinear rows nothing of the reformulation applies to it.
  const bool continuous = misc_model_is_continuous(pm);
  if (continuous && pm->Data->NumBilinear == 0) return 0;
  const int n_old = pm->Data->NumVars;
  if (!continuous) {
    int obj_flag = 0, readd_flag = 0, runs = 0;
    do {
      if (int rc = qcpconvert_rebuild(pm, effort, &obj_flag, &readd_flag); rc != 0) return rc;
      ++runs;
    } while (runs < kRebuildRuns && (obj_flag || readd_flag));
    if (obj_flag || readd_flag) {
      errors_printf(env, QRX_ERROR_Q_NOT_PSD, 1, "%s",
                    "Quadratic parts still not in a supported form after their reformulation");
      return QRX_ERROR_Q_NOT_PSD;
    }
  }
  const ModelData* d = pm->Data;
  const int pre_form = param_int<param_row("PreMIQCPForm")>(env);
  const int form = d->NumQConstrs > 0 && d->NumSOS == 0 ? pre_form : 0;
  double work = 0;
  bool convert = form == 1 || form == 2;
  if (d->NumBilinear > 0 || continuous) {
    convert = false;
  } else if (form == -1) {
    EnvVector<int> forms(static_cast<std::size_t>(d->NumQConstrs) + 1, 0, EnvAllocator<int>(env));
    QcFormCounts counts{};
    if (int rc = qcpconvert_classify(pm, forms.data(), &counts, nullptr, &work); rc != 0) return rc;
    d = pm->Data;
    convert = cone_conversion_pays(env, d, counts);
  }
  if (d->NumBilinear > 0 && prep_ops.bilinear_linearize)
    if (int rc = prep_ops.bilinear_linearize(pm, &work); rc != 0) return rc;
  if (convert)
    if (int rc = qcpconvert_to_cones(model, 1, nullptr); rc != 0) return rc;
  pm = model->Presolved;
  if (!pm) return 0;
  if (PresolveState* st = preplog_model_presolve(model)) st->n_added_reform = pm->Data->NumVars - n_old;
  if (int rc = rotated_cone_split(pm); rc != 0) return rc;
  if (int rc = misc_build_row_matrix(pm); rc != 0) return rc;
  return preputil_sort_model_rows_binaries(pm, pm->Data->VType, nullptr);
}
}  // namespace
