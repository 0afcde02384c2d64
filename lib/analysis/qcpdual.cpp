// Duals of a barrier-solved model with quadratic constraints, from one solve of a
// convex QP: the model without its quadratic constraints, each of them replaced by its
// tangent (or, when slack, parallel) plane at the barrier point x*, and the objective
// plus sum (x_j - x*_j)^2. Its row duals and reduced costs are stored in the model's
// barrier result in the internal sign convention.
#include "analysis/qcpdual.h"

#include <cmath>
#include <cstdint>

#include "barrier/subsolve.h"
#include "model/lifecycle.h"
#include "model/mipquality.h"
#include "model/model.h"
#include "model/transform.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kRowQcpDual = param_row("QCPDual");
constexpr int kRowCutoff = param_row("Cutoff");
constexpr int kRowMethod = param_row("Method");
// Barrier-point accuracy needed for the duals to mean anything.
constexpr double kGapTolerance = 1e-5;
constexpr double kViolationTolerance = 1e-4;
// Gradient entries at or below this magnitude are left out of a linearised row.
constexpr double kDropTolerance = 1e-10;
// Method the copy is solved with when its own is automatic or not a continuous one.
constexpr int kMethodBarrier = 2;
constexpr int kMethodLastContinuous = 2;
// Model-kind code of the copy: its logs leave out the count of quadratic terms.
constexpr int kKindQcpDualCopy = 7;

QRXmodel* api(SolverModel* m) { return reinterpret_cast<QRXmodel*>(m); }

// The private copy, freed on every path.
struct CopyOwner {
  SolverModel* model = nullptr;
  ~CopyOwner() { model_free(&model); }
};

enum class Failure { kPlain, kInaccurate, kQuiet };

}  // namespace

int qcpdual_compute(SolverModel* model, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  BarrierResult* r = model->Barrier;
  if (!r) return 0;
  const int n = d->NumVars, m = d->NumConstrs, nq = d->NumQConstrs;
  const int sense = d->ObjSense;
  const bool dual_wanted = param_int<kRowQcpDual>(env) == 1;
  const bool tried = r->QcpDualTried != 0;
  auto fail = [&](int rc, Failure why) {
    malloc_free(env, r->Pi);
    malloc_free(env, r->RC);
    r->Pi = r->RC = nullptr;
    r->PiQc = 0;
    if (why != Failure::kQuiet && dual_wanted && !tried) {
      if (why == Failure::kInaccurate) {
        log_printf(env, "Warning: failed to compute QCP dual solution due to inaccurate barrier solution\n");
        log_printf(env, "         Try decreasing BarQCPConvTol for more accuracy\n");
      } else {
        log_printf(env, "Warning: failed to compute QCP dual solution\n");
      }
    }
    r->QcpDualTried = 1;
    return rc;
  };
  // Refusals. A refusal is told once: a tried result stays quiet.
  if (d->NumPWLObjVars > 0) {
    if (!tried) log_printf(env, "Dual isn't supported for models with both Q constraints and PWL obj.\n");
    return fail(0, Failure::kQuiet);
  }
  if (d->NumBilinear > 0) {
    if (!tried) log_printf(env, "Dual isn't supported for models with bilinear constraints.\n");
    return fail(0, Failure::kPlain);
  }
  if ((model->Status != kStatusOptimal && model->Status != kStatusSuboptimal) || !r->X) return fail(0, Failure::kPlain);
  if (tried) return fail(0, Failure::kQuiet);
  if (r->Pi && r->RC && r->PiQc == nq) return 0;
  // Accuracy of the barrier point.
  double violation = 0;
  if (int rc = quality_violations(model, r->X, 0, &violation, nullptr); rc != 0) return fail(rc, Failure::kPlain);
  const double p = r->ObjPrimal, q = r->ObjDual;
  if (std::fabs(p - q) > kGapTolerance * (1 + std::fabs(p)) || violation > kViolationTolerance)
    return fail(0, Failure::kInaccurate);
  if (!dual_wanted) {
    if (!r->QcpDualWarned) log_printf(env, "Warning: to get QCP duals, please set parameter QCPDual to 1\n");
    r->QcpDualWarned = 1;
    return 0;
  }
  const auto N = static_cast<std::size_t>(n);
  EnvBuffer<double> duals, rcs, grad, vals, obj;
  EnvBuffer<int> cols;
  if (!duals.alloc_zeroed(env, static_cast<std::size_t>(m + nq) + 1) ||
      (n > 0 && (!rcs.alloc_zeroed(env, N) || !grad.alloc_zeroed(env, N) || !vals.alloc_zeroed(env, N) ||
                 !cols.alloc_zeroed(env, N) || !obj.alloc_zeroed(env, N))))
    return fail(QRX_ERROR_OUT_OF_MEMORY, Failure::kPlain);
  // The copy without the quadratic constraints.
  CopyOwner copy;
  {
    const int held = d->NumQConstrs;
    d->NumQConstrs = 0;
    const int rc = transform_copy_model(model, env, &copy.model);
    d->NumQConstrs = held;
    if (rc != 0) return fail(rc, Failure::kPlain);
  }
  QRXmodel* c = api(copy.model);
  const double* xs = r->X;
  for (int i = 0; i < nq; ++i) {
    int count = 0;
    auto add = [&](int j, double v) {
      if (grad[static_cast<std::size_t>(j)] == 0 && v != 0) {
        bool listed = false;
        for (int k = 0; k < count && !listed; ++k) listed = cols[static_cast<std::size_t>(k)] == j;
        if (!listed) cols[static_cast<std::size_t>(count++)] = j;
      }
      grad[static_cast<std::size_t>(j)] += v;
    };
    double lin = 0, quad = 0;
    for (int k = d->QCLinStart[i]; k < d->QCLinStart[i + 1]; ++k) {
      add(d->QCLinInd[k], d->QCLinVal[k]);
      lin += d->QCLinVal[k] * xs[d->QCLinInd[k]];
    }
    for (int k = d->QCQuadStart[i]; k < d->QCQuadStart[i + 1]; ++k) {
      const int a = d->QCQuadRow[k], b = d->QCQuadCol[k];
      const double v = d->QCQuadVal[k];
      add(a, v * xs[b]);
      add(b, v * xs[a]);
      quad += v * xs[a] * xs[b];
    }
    const char s = d->QCSense[i];
    const double slack = d->QCRhs[i] - lin - quad;
    double rhs = lin + 2 * quad;
    if ((s == '<' && slack > 0) || (s == '>' && slack < 0)) rhs += slack;
    int len = 0;
    for (int k = 0; k < count; ++k) {
      const auto j = static_cast<std::size_t>(cols[static_cast<std::size_t>(k)]);
      if (std::fabs(grad[j]) > kDropTolerance) {
        cols[static_cast<std::size_t>(len)] = static_cast<int>(j);
        vals[static_cast<std::size_t>(len++)] = grad[j];
      }
      grad[j] = 0;
    }
    // Entries whose gradient cancelled to zero never got listed; clear them all the same.
    for (int k = d->QCLinStart[i]; k < d->QCLinStart[i + 1]; ++k) grad[static_cast<std::size_t>(d->QCLinInd[k])] = 0;
    for (int k = d->QCQuadStart[i]; k < d->QCQuadStart[i + 1]; ++k) {
      grad[static_cast<std::size_t>(d->QCQuadRow[k])] = 0;
      grad[static_cast<std::size_t>(d->QCQuadCol[k])] = 0;
    }
    if (int rc = QRXaddconstr(c, len, cols.data(), vals.data(), s, rhs, nullptr); rc != 0)
      return fail(rc, Failure::kPlain);
  }
  if (int rc = QRXupdatemodel(c); rc != 0) return fail(rc, Failure::kPlain);
  // Proximal term: in minimisation form + sum (x_j - x*_j)^2 (in the user's sense, its
  // constant carries the sense too).
  double constant = 0;
  if (n > 0) {
    if (int rc = QRXgetdblattrarray(c, "Obj", 0, n, obj.data()); rc != 0) return fail(rc, Failure::kPlain);
    for (int j = 0; j < n; ++j) {
      obj[static_cast<std::size_t>(j)] -= 2.0 * sense * xs[j];
      cols[static_cast<std::size_t>(j)] = j;
      vals[static_cast<std::size_t>(j)] = sense;
      constant += sense * xs[j] * xs[j];
    }
    if (int rc = QRXsetdblattrarray(c, "Obj", 0, n, obj.data()); rc != 0) return fail(rc, Failure::kPlain);
    if (int rc = QRXaddqpterms(c, n, cols.data(), cols.data(), vals.data()); rc != 0) return fail(rc, Failure::kPlain);
  }
  if (int rc = QRXupdatemodel(c); rc != 0) return fail(rc, Failure::kPlain);
  copy.model->Data->ObjCon += constant;
  log_printf(env, "Solving KKT system to obtain QCP duals...\n");
  log_printf(env, "\n");
  SolverEnv* cenv = copy.model->Env;
  param_dbl<kRowCutoff>(cenv) = 1e100;
  std::int32_t& method = param_int<kRowMethod>(cenv);
  if (method == -1 || method > kMethodLastContinuous) method = kMethodBarrier;
  copy.model->Data->Kind = kKindQcpDualCopy;
  if (int rc = subsolve_ops.solve_model(copy.model, timer); rc != 0) return fail(rc, Failure::kPlain);
  int status = 0;
  if (int rc = QRXgetintattr(c, "Status", &status); rc != 0) return fail(rc, Failure::kPlain);
  if (status != kStatusOptimal) return fail(0, Failure::kPlain);
  double objval = 0;
  if (int rc = QRXgetdblattr(c, "ObjVal", &objval); rc != 0) return fail(rc, Failure::kPlain);
  if (m + nq > 0)
    if (int rc = QRXgetdblattrarray(c, "Pi", 0, m + nq, duals.data()); rc != 0) return fail(rc, Failure::kPlain);
  if (n > 0) {
    if (int rc = QRXgetdblattrarray(c, "RC", 0, n, rcs.data()); rc != 0) return fail(rc, Failure::kPlain);
    if (int rc = QRXgetdblattrarray(c, "X", 0, n, vals.data()); rc != 0) return fail(rc, Failure::kPlain);
  }
  // Internal signs: the getters return -sense x Pi and sense x RC.
  for (int i = 0; i < m + nq; ++i) duals[static_cast<std::size_t>(i)] *= -sense;
  for (int j = 0; j < n; ++j) rcs[static_cast<std::size_t>(j)] *= sense;
  malloc_free(env, r->Pi);
  malloc_free(env, r->RC);
  r->Pi = static_cast<double*>(malloc_alloc(env, sizeof(double) * (static_cast<std::size_t>(m + nq) + 1)));
  r->RC = static_cast<double*>(malloc_alloc(env, sizeof(double) * (N + 1)));
  if (!r->Pi || !r->RC) return fail(QRX_ERROR_OUT_OF_MEMORY, Failure::kPlain);
  for (int i = 0; i < m + nq; ++i) r->Pi[i] = duals[static_cast<std::size_t>(i)];
  for (int j = 0; j < n; ++j) r->RC[j] = rcs[static_cast<std::size_t>(j)];
  r->PiQc = nq;
  // Stored in minimisation form, as every other writer of the result does.
  r->ObjDual = sense * objval;
  return 0;
}
