// The quadratic parts of a presolved MIP model at the close of presolve: the rebuild
// runs, bilinear envelope rows, the cone decision, and the convexity verdict on single
// constraints.
#include "barrier/qcpconvert_mip.h"

#include <cmath>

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

int qcpconvert_reformulate_presolved(SolverModel* model, int effort) {
  SolverModel* pm = model->Presolved;
  if (!pm || pm->Data->NumQConstrs == 0) return 0;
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
  if (int rc = misc_build_row_matrix(pm); rc != 0) return rc;
  return preputil_sort_model_rows_binaries(pm, pm->Data->VType, nullptr);
}
