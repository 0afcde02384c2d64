// The quadratic constraints of a presolved MIP model at the close of presolve. The
// rebuild's refusals (10020, 10021) come first. A constraint whose quadratic form is
// positive semidefinite on its side ('<' as written, '>' negated) stays as it is: the
// search bounds it by a QCP relaxation or by outer-approximation cuts. Any other
// quadratic constraint would need the product and cone rewrites, which this build
// lacks (10024). The model is only read.
#include "barrier/qcpconvert_mip.h"

#include <cmath>

#include "barrier/barqp.h"
#include "barrier/qcpverdict.h"
#include "model/classify.h"
#include "model/lpchg.h"
#include "model/model.h"
#include "presolve/prepdriver.h"
#include "quorix_c.h"
#include "runtime/malloc.h"

namespace {

// Statuses of a convexity test that stopped at a limit: the presolve ends with them.
bool limit_status(int status) { return status == 9 || status == 11 || status == 16; }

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
  SolverModel* presolved = model->Presolved;
  if (!presolved || presolved->Data->NumQConstrs == 0) return 0;
  if (int rc = qcpverdict_rebuild_refusal(presolved, effort); rc != 0) return rc;
  const ModelData* d = presolved->Data;
  // A continuous model for the local nonlinear solver keeps its quadratic constraints:
  // without bilinear rows nothing of the reformulation applies to it.
  if (misc_model_is_continuous(presolved) && d->NumBilinear == 0) return lpchg_update_model(presolved);
  for (int k = 0; k < d->NumQConstrs; ++k) {
    int convex = 0;
    if (int rc = qcpconvert_constraint_convex(presolved, k, &convex); rc != 0) return rc;
    if (limit_status(presolved->Status)) return presolved->Status;
    if (!convex) return prepdriver_not_available(model->Env, "Reformulation of nonconvex quadratic constraints");
  }
  return 0;
}
