// Result attributes of an LP solve.
#include "lp/lpattr.h"

#include <algorithm>
#include <cmath>

#include "model/attrget.h"
#include "lp/lpsa.h"
#include "lp/lpsol.h"
#include "lp/qpsplx.h"
#include "lp/soptadv.h"
#include "model/attrhooks.h"
#include "model/classify.h"
#include "model/model.h"
#include "model/quality.h"
#include "model/savedsols.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/timer.h"
#include "simplex/work.h"

namespace {

// Answers reads of LP result attributes by choosing which kept result can supply them: the
// quadratic simplex's, the saved solution record, the barrier's, or the one reached through the
// lpsol calls. The vector readers share one convention: a negative count asks for the whole
// vector, a list gives the indices, and otherwise entries start to start+count-1 are written.
// Farkas duals and unbounded rays are computed on first read and kept in the model's Stats, so
// later reads only copy. Readers return 0 or an error code, with kNA when no suitable result
// exists.
constexpr int kNA = QRX_ERROR_DATA_NOT_AVAILABLE;

int var_count(const SolverModel* m) { return m->Data->NumVars; }
int row_count(const SolverModel* m) { return m->Data->NumConstrs; }

// The status must match exactly, so an infeasibility proof cannot be read after an unbounded end
// or the reverse. Callers dereference Stats without a further test because it is checked here.
bool certificate_ready(const SolverModel* model, int status) {
  return model->Status == status && !misc_model_is_qp(model) && model->Simplex && model->Stats;
}

// The kept Farkas dual over the rows, computed on first read.
int farkas_kept(SolverModel* model) {
  SolveStats* st = model->Stats;
  if (st->FarkasDual) return 0;
  const int m = row_count(model);
  // The extra element keeps the request above zero bytes for a model without rows, so a null
  // return can be read as out of memory.
  auto* y = static_cast<double*>(malloc_calloc(model->Env, static_cast<std::size_t>(m) + 1, sizeof(double)));
  if (!y) return QRX_ERROR_OUT_OF_MEMORY;
  int kind = 0;
  double proof = 0;
  // The buffer is attached to Stats only after success. On failure it is freed and FarkasDual
  // stays null, so the next read tries again.
  if (int rc = soptadv_farkas(model, &kind, y, &proof); rc != 0) {
    malloc_free(model->Env, y);
    st->FarkasProof = 0;
    return rc;
  }
  // Stats holds the buffer from here on. The proof comes from the same call, so storing both keeps
  // the vector and its proof consistent.
  st->FarkasDual = y;
  st->FarkasProof = proof;
  return 0;
}

// The quadratic simplex keeps its own result; count < 0 asks for the whole vector.
int qp_values(SolverModel* model, QpsplxVector what, int dim, int start, int count, const int* list, double* out) {
  // A negative count overrides start and list as well: with dim 5, start 2 and count -1, entries 0
  // to 4 are exported.
  if (count < 0) count = dim, start = 0, list = nullptr;
  return qpsplx_export(model, what, start, count, list, out);
}
// Callers pass constr 0 with the column count and 1 with the row count; dim must fit that choice,
// since it becomes the length of a whole read.
int qp_basis(SolverModel* model, int constr, int dim, int start, int count, const int* list, int* out) {
  if (count < 0) count = dim, start = 0, list = nullptr;
  return qpsplx_export_basis(model, constr, start, count, list, out);
}

}  // namespace

int lpattr_x(SolverModel* model, int start, int count, const int* list, double* out) {
  if (model->QpSol) return qp_values(model, kQpX, var_count(model), start, count, list, out);
  if (!lpsol_has_solution(model)) return kNA;
  if (count < 0) return lpsol_get_x_slack(model, out, nullptr);
  return lpsol_export_x(model, start, count, list, out);
}

namespace {

// Row slacks of the MIP record's solution.
int mip_slack(SolverModel* model, int start, int count, const int* list, double* out) {
  const int m = model->Data->NumConstrs;
  // A request for all rows in order can be computed straight into the caller's array, without a
  // temporary copy.
  if (count < 0 || (start == 0 && count == m && !list)) {
    quality_constr_slacks(model, model->Saved->X, out, 1);
    return 0;
  }
  EnvBuffer<double> all;
  // The slacks are computed for the whole model at once, so a partial read goes through a
  // full-length buffer. With start 2 and count 3, rows 2, 3 and 4 are copied out.
  if (!all.alloc_zeroed(model->Env, static_cast<std::size_t>(m) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  quality_constr_slacks(model, model->Saved->X, all.data(), 1);
  for (int k = 0; k < count; ++k) out[k] = all[static_cast<std::size_t>(list ? list[k] : start + k)];
  return 0;
}

}  // namespace

int lpattr_slack(SolverModel* model, int start, int count, const int* list, double* out) {
  if (model->QpSol) return qp_values(model, kQpSlack, row_count(model), start, count, list, out);
  // A saved point takes precedence over the lpsol result. The status test keeps a model that is
  // back in the loaded state from reporting slacks of an earlier point.
  if (model->Saved && model->Saved->X && model->Saved->SolCount > 0 && model->Status != kStatusLoaded)
    return mip_slack(model, start, count, list, out);
  if (!lpsol_has_solution(model)) return kNA;
  if (count < 0) return lpsol_get_x_slack(model, nullptr, out);
  return lpsol_export_slack(model, start, count, list, out);
}

namespace {

// A barrier result of a model with quadratic constraints gets its duals on first read.
int ensure_qcp_duals(SolverModel* model, bool want_pi, bool want_rc) {
  const BarrierResult* r = model->Barrier;
  // Returning 0 here means there is nothing to compute, not that duals exist; each caller still
  // makes its own availability test afterwards.
  if (model->QpSol || model->Simplex || !r || !r->X || model->Data->NumQConstrs == 0 || !attr_result_ops.qcp_duals)
    return 0;
  if ((want_pi && !r->Pi) || (want_rc && !r->RC)) return attr_result_ops.qcp_duals(model, nullptr);
  return 0;
}

}  // namespace

int lpattr_rc(SolverModel* model, int start, int count, const int* list, double* out) {
  if (model->QpSol) return qp_values(model, kQpRC, var_count(model), start, count, list, out);
  // This runs before the solution test and the export, so that reduced costs computed on demand
  // are in place when they are read.
  if (int rc = ensure_qcp_duals(model, false, true); rc != 0) return rc;
  if (!lpsol_has_solution(model)) return kNA;
  if (count < 0) count = var_count(model), start = 0, list = nullptr;
  return lpsol_export_rc(model, start, count, list, out);
}

int lpattr_pi(SolverModel* model, int start, int count, const int* list, double* out) {
  if (model->QpSol) return qp_values(model, kQpPi, row_count(model), start, count, list, out);
  if (int rc = ensure_qcp_duals(model, true, false); rc != 0) return rc;
  if (!lpsol_has_solution(model)) return kNA;
  if (count < 0) count = row_count(model), start = 0, list = nullptr;
  return lpsol_export_pi(model, start, count, list, out);
}

int lpattr_qcpi(SolverModel* model, int start, int count, const int* list, double* out) {
  if (int rc = ensure_qcp_duals(model, true, false); rc != 0) return rc;
  // The barrier result is fetched after ensure_qcp_duals, which may only just have filled Pi.
  const BarrierResult* r = model->Barrier;
  const int nq = model->Data->NumQConstrs;
  // PiQc must equal the current number of quadratic constraints, otherwise indexing the tail of Pi
  // by constraint would not match the model.
  if (model->QpSol || model->Simplex || !r || !r->Pi || r->PiQc != nq || nq == 0) return kNA;
  if (count < 0) count = nq, start = 0, list = nullptr;
  const double sense = model->Data->ObjSense;
  // Pi holds the linear rows first, then the quadratic constraints.
  const double* qpi = r->Pi + model->Data->NumConstrs;
  for (int k = 0; k < count; ++k) {
    // The sign follows the objective sense: a stored 2.5 gives -2.5 for sense 1 and 2.5 for sense
    // -1. A stored 0 can become -0.0, which compares equal to zero and is replaced by plain 0.0 on
    // the next line.
    const double v = -sense * qpi[list ? list[k] : start + k];
    out[k] = v == 0.0 ? 0.0 : v;
  }
  return 0;
}

int lpattr_vbasis(SolverModel* model, int start, int count, const int* list, int* out) {
  if (model->QpSol) return qp_basis(model, 0, var_count(model), start, count, list, out);
  if (!lpsol_has_solution(model)) return kNA;
  if (count < 0) return lpsol_get_basis(model, out, nullptr);
  return attrget_vbasis(model, start, count, list, out);
}

int lpattr_cbasis(SolverModel* model, int start, int count, const int* list, int* out) {
  if (model->QpSol) return qp_basis(model, 1, row_count(model), start, count, list, out);
  if (!lpsol_has_solution(model)) return kNA;
  if (count < 0) return lpsol_get_basis(model, nullptr, out);
  return attrget_cbasis(model, start, count, list, out);
}

int lpattr_hasdualnorm(SolverModel* model, int* out) {
  *out = lpsol_has_dual_norm(model);
  return 0;
}

int lpattr_vdualnorm(SolverModel* model, int start, int count, const int* list, double* out) {
  // The value is kept rather than reduced to a yes or no, because the export needs it as its last
  // argument. The argument before it selects columns (0) or rows (1).
  const int has = lpsol_has_dual_norm(model);
  if (has == 0) return kNA;
  if (count < 0) count = var_count(model), start = 0, list = nullptr;
  return lpsol_export_dual_norms(model, start, count, list, out, 0, has);
}

int lpattr_cdualnorm(SolverModel* model, int start, int count, const int* list, double* out) {
  const int has = lpsol_has_dual_norm(model);
  if (has == 0) return kNA;
  if (count < 0) count = row_count(model), start = 0, list = nullptr;
  return lpsol_export_dual_norms(model, start, count, list, out, 1, has);
}

int lpattr_endpoint_objval(SolverModel* model, double* out) {
  const ModelData* d = model->Data;
  // The simplex work's status must agree with the model's, so a point from a work area whose
  // outcome differs is not evaluated.
  if (!d || !model->Simplex || work_model_simplex(model)->Status != model->Status) return kNA;
  const auto n = static_cast<std::size_t>(d->NumVars);
  EnvBuffer<double> x, c;
  if (!x.alloc_zeroed(model->Env, n) || !c.alloc_zeroed(model->Env, n)) return QRX_ERROR_OUT_OF_MEMORY;
  if (n > 0) {
    if (int rc = lpsol_get_x_slack(model, x.data(), nullptr); rc != 0) return rc;
    attrget_obj(model, 0, d->NumVars, nullptr, c.data());  // answers the count it filled
  }
  // Only the constant part is multiplied by ObjSense; the coefficients are added as attrget_obj
  // delivers them. With sense -1, ObjCon 10 and PWLObjShift 4 the sum starts at -6, which is also
  // the result for a model without variables.
  double sum = d->ObjSense * (d->ObjCon - d->PWLObjShift);
  for (std::size_t j = 0; j < n; ++j) sum += c[j] * x[j];
  *out = sum;
  return 0;
}

// The condition measures are the last solve's basis: a change to the model drops them
// with the other results, although the kept work area still holds that factor.
int lpattr_kappa(SolverModel* model, double* out) {
  if (model->Status == kStatusLoaded) return kNA;
  WorkTimer t;
  timer_init(&t, 0);
  return lpsol_kappa(model, out, &t);
}

int lpattr_kappa_exact(SolverModel* model, double* out) {
  if (model->Status == kStatusLoaded) return kNA;
  WorkTimer t;
  timer_init(&t, 0);
  return lpsol_kappa_exact(model, out, &t);
}

int lpattr_n2kappa(SolverModel* model, double* out) {
  if (model->Status == kStatusLoaded) return kNA;
  return lpsol_n2kappa(model, out);
}

int lpattr_farkasproof(SolverModel* model, double* out) {
  if (!certificate_ready(model, kStatusInfeasible)) return kNA;
  SolveStats* st = model->Stats;
  // Zero stands for a proof not yet computed. Reading the dual vector first also fills it, and
  // then this call is skipped; otherwise a null vector argument asks for the proof alone.
  if (st->FarkasProof == 0) {
    int kind = 0;
    double proof = 0;
    if (int rc = soptadv_farkas(model, &kind, nullptr, &proof); rc != 0) return rc;
    st->FarkasProof = proof;
  }
  *out = st->FarkasProof;
  return 0;
}

int lpattr_farkasdual(SolverModel* model, int start, int count, const int* list, double* out) {
  if (!certificate_ready(model, kStatusInfeasible)) return kNA;
  // Success guarantees that FarkasDual is set, so the copy below needs no null test.
  if (int rc = farkas_kept(model); rc != 0) return rc;
  const double* y = model->Stats->FarkasDual;
  if (count < 0) count = row_count(model), start = 0, list = nullptr;
  for (int k = 0; k < count; ++k) out[k] = y[list ? list[k] : start + k];
  return 0;
}

int lpattr_unbdray(SolverModel* model, int start, int count, const int* list, double* out) {
  if (!certificate_ready(model, kStatusUnbounded)) return kNA;
  SolveStats* st = model->Stats;
  if (!st->UnbdRay) {
    const int n = var_count(model);
    auto* r = static_cast<double*>(malloc_calloc(model->Env, static_cast<std::size_t>(n) + 1, sizeof(double)));
    if (!r) return QRX_ERROR_OUT_OF_MEMORY;
    // As with the Farkas dual, the ray is stored only once it is complete, so a failed attempt
    // leaves UnbdRay null and can be repeated.
    if (int rc = soptadv_unbd_ray(model, r); rc != 0) {
      malloc_free(model->Env, r);
      return rc;
    }
    st->UnbdRay = r;
  }
  if (count < 0) count = var_count(model), start = 0, list = nullptr;
  for (int k = 0; k < count; ++k) out[k] = st->UnbdRay[list ? list[k] : start + k];
  return 0;
}

// A solution store (MIP, multi-objective and scenario solves) gives its count. Otherwise
// a result holding a primal point is one solution: the simplex's at an optimum, the
// quadratic simplex's or the barrier's (with or without crossover) at an optimum or a
// sub-optimal end.
int lpattr_solcount(SolverModel* model, int* out) {
  // An existing store decides the answer even when its count is 0; the status is then not
  // consulted.
  if (model->Saved) {
    *out = model->Saved->SolCount;
    return 0;
  }
  const int s = model->Status;
  bool point = false;
  if (s == kStatusOptimal && model->Simplex) point = true;
  else if (s == kStatusOptimal || s == kStatusSuboptimal)
    point = model->QpSol ? qpsplx_has_solution(model) : model->Barrier && model->Barrier->X;
  *out = point ? 1 : 0;
  return 0;
}

// Which selects one output slot: 0 and 1 are objective ranges, 2 to 5 bound ranges, 6 and 7
// right-hand side ranges. The other slots stay null, so for Which 3 the bound routine receives
// null, out, null, null.
template <int Which>
int lpattr_sa(SolverModel* model, int start, int count, const int* list, double* out) {
  WorkTimer t;
  timer_init(&t, 0);
  double* o[8] = {};
  o[Which] = out;
  if constexpr (Which <= 1) return lpsa_obj_ranges(model, start, count, list, o[0], o[1], &t);
  if constexpr (Which >= 2 && Which <= 5) return lpsa_bound_ranges(model, start, count, list, o[2], o[3], o[4], o[5], &t);
  return lpsa_rhs_ranges(model, start, count, list, o[6], o[7], &t);
}

// The template body lives in this source file, so other files can link only against the
// instantiations listed here. A new index needs a line here, a larger slot array and a branch in
// the body.
template int lpattr_sa<0>(SolverModel*, int, int, const int*, double*);
template int lpattr_sa<1>(SolverModel*, int, int, const int*, double*);
template int lpattr_sa<2>(SolverModel*, int, int, const int*, double*);
template int lpattr_sa<3>(SolverModel*, int, int, const int*, double*);
template int lpattr_sa<4>(SolverModel*, int, int, const int*, double*);
template int lpattr_sa<5>(SolverModel*, int, int, const int*, double*);
template int lpattr_sa<6>(SolverModel*, int, int, const int*, double*);
template int lpattr_sa<7>(SolverModel*, int, int, const int*, double*);
