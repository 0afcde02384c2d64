// Solution-quality attributes computed on demand, the table through which the layers
// below the analysis tools reach its quality measures, and the MIP gap.
#include "model/solquality.h"

#include <cmath>

#include "model/attributes.h"
#include "model/model.h"
#include "model/quality.h"
#include "model/mipquality.h"
#include "model/savedsols.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

QualityOps quality_ops{};

double quality_mip_gap(double sense, double bound, double objective) {
  if (bound == 1e101) return 1e101;
  if (std::fabs(objective) >= 1e100 || std::fabs(bound) >= 1e100) return 1e100;
  if (sense * bound > sense * objective - 1e-10) return 0.0;
  if (std::fabs(objective) < 1e-6) return 1e100;
  return std::fabs(objective - bound) / std::fabs(objective);
}

namespace {

struct Bind {
  const char* name;
  int pos;
};
constexpr Bind kPrimal[] = {
    {"MaxVio", kQMaxVio},
    {"BoundVio", kQBoundVio},
    {"BoundSVio", kQBoundSVio},
    {"ConstrVio", kQConstrVio},
    {"ConstrSVio", kQConstrSVio},
    {"ConstrResidual", kQConstrResidual},
    {"ConstrSResidual", kQConstrSResidual},
    {"BoundVioSum", kQBoundVioSum},
    {"BoundSVioSum", kQBoundSVioSum},
    {"ConstrVioSum", kQConstrVioSum},
    {"ConstrSVioSum", kQConstrSVioSum},
    {"ConstrResidualSum", kQConstrResidualSum},
    {"ConstrSResidualSum", kQConstrSResidualSum},
};
constexpr Bind kPrimalIndex[] = {
    {"BoundVioIndex", kQBoundVioIndex},         {"BoundSVioIndex", kQBoundSVioIndex},
    {"ConstrVioIndex", kQConstrVioIndex},       {"ConstrSVioIndex", kQConstrSVioIndex},
    {"ConstrResidualIndex", kQConstrResidualIndex}, {"ConstrSResidualIndex", kQConstrSResidualIndex},
};
constexpr Bind kDual[] = {
    {"DualVio", kQDualVio},       {"DualSVio", kQDualSVio},         {"DualResidual", kQDualResidual},
    {"DualSResidual", kQDualSResidual}, {"ComplVio", kQComplVio},   {"DualVioSum", kQDualVioSum},
    {"DualSVioSum", kQDualSVioSum}, {"DualResidualSum", kQDualResidualSum},
    {"DualSResidualSum", kQDualSResidualSum}, {"ComplVioSum", kQComplVioSum},
};
constexpr Bind kDualIndex[] = {
    {"DualVioIndex", kQDualVioIndex},           {"DualSVioIndex", kQDualSVioIndex},
    {"DualResidualIndex", kQDualResidualIndex}, {"DualSResidualIndex", kQDualSResidualIndex},
    {"ComplVioIndex", kQComplVioIndex},
};

// OutputFlag is silenced for the computation and put back on every path.
struct Silence {
  SolverEnv* env;
  int saved;
  explicit Silence(SolverEnv* e) : env(e), saved(param_int<kParOutputFlag>(e)) { param_int<kParOutputFlag>(e) = -1; }
  ~Silence() { param_int<kParOutputFlag>(env) = saved; }
  Silence(const Silence&) = delete;
  Silence& operator=(const Silence&) = delete;
};

// The solution values the model holds, read through its attributes: x is required,
// the others are taken when present. Duals and reduced costs go to the minimisation
// form (Pi = -sense y, RC = sense d).
int measure(SolverModel* model, SolveStats* st) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs, nq = d->NumQConstrs;
  EnvBuffer<double> x, s, y, rc;
  // Slacks and duals continue over the quadratic constraints.
  const std::size_t rows = static_cast<std::size_t>(m) + static_cast<std::size_t>(nq) + 1;
  if (!x.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !s.alloc_zeroed(env, rows) ||
      !y.alloc_zeroed(env, rows) || !rc.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  if (attributes_read_dbl_array(model, "X", 0, n, x.data()) != 0) return QRX_ERROR_DATA_NOT_AVAILABLE;
  const bool haveS = attributes_read_dbl_array(model, "Slack", 0, m, s.data()) == 0 &&
                     (nq == 0 || attributes_read_dbl_array(model, "QCSlack", 0, nq, s.data() + m) == 0);
  const bool haveY = attributes_read_dbl_array(model, "Pi", 0, m, y.data()) == 0 &&
                     (nq == 0 || attributes_read_dbl_array(model, "QCPi", 0, nq, y.data() + m) == 0);
  const bool haveD = haveY && attributes_read_dbl_array(model, "RC", 0, n, rc.data()) == 0;
  for (int i = 0; haveY && i < m + nq; ++i) y[static_cast<std::size_t>(i)] *= -d->ObjSense;
  for (int j = 0; haveD && j < n; ++j) rc[static_cast<std::size_t>(j)] *= d->ObjSense;
  // A solution without a basis behind it is measured for complementarity too.
  const int withCompl = model->Simplex == nullptr ? 1 : 0;
  // Bilinear rows have no duals to measure; quadratic rows need the reduced costs.
  const bool duals = haveY && d->NumBilinear == 0 && (nq == 0 || haveD);
  return quality_compute_residuals(model, x.data(), duals ? y.data() : nullptr, haveS ? s.data() : nullptr,
                                   haveD ? rc.data() : nullptr, st, withCompl);
}

// Indices of the linked model that this model has no element for go to -1. Constraint
// indices run over rows, quadratic constraints, bilinear rows, SOS and general
// constraints of the linked model.
void clear_foreign_indices(const ModelData* own, const ModelData* linked, SavedSolutionStore* rec) {
  if (rec->BoundVioIndex >= own->NumVars) rec->BoundVioIndex = -1;
  if (rec->IntVioIndex >= own->NumVars) rec->IntVioIndex = -1;
  const int theirs[] = {linked->NumConstrs, linked->NumQConstrs, linked->NumBilinear, linked->NumSOS,
                        linked->NumGenConstrs};
  const int ours[] = {own->NumConstrs, own->NumQConstrs, own->NumBilinear, own->NumSOS, own->NumGenConstrs};
  int at = rec->ConstrVioIndex;
  if (at < 0) return;
  for (int g = 0; g < 5; ++g) {
    if (at < theirs[g]) {
      if (at >= ours[g]) rec->ConstrVioIndex = -1;
      return;
    }
    at -= theirs[g];
  }
}

// The violations of the MIP solution, measured again on every request: a model linked
// to the one it was derived from measures that model's solution.
int measure_mip(SolverModel* model) {
  SavedSolutionStore* rec = model->Saved;
  SolverModel* linked = model->Root;
  if (linked && linked != model && linked->Data) {
    SolverEnv* lenv = linked->Env;
    const int n = linked->Data->NumVars;
    EnvBuffer<double> x;
    if (!x.alloc_zeroed(model->Env, static_cast<std::size_t>(n) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
    if (int rc = attributes_read_dbl_array(linked, "X", 0, n, x.data()); rc != 0) return rc;
    // The linked model logs to its own environment: silent too.
    const int saved = param_int<kParOutputFlag>(lenv);
    param_int<kParOutputFlag>(lenv) = -1;
    const int rc = quality_report_violations(linked, x.data(), rec);
    param_int<kParOutputFlag>(lenv) = saved;
    if (rc != 0) return rc;
    clear_foreign_indices(model->Data, linked->Data, rec);
  } else {
    if (model->Status == kStatusLoaded || !rec->X || rec->SolCount <= 0) return QRX_ERROR_DATA_NOT_AVAILABLE;
    if (int rc = quality_report_violations(model, rec->X, rec); rc != 0) return rc;
  }
  attributes_bind_value(model, "MaxVio", &rec->MaxVio);
  attributes_bind_value(model, "BoundVio", &rec->BoundVio);
  attributes_bind_value(model, "ConstrVio", &rec->ConstrVio);
  attributes_bind_value(model, "IntVio", &rec->IntVio);
  attributes_bind_value(model, "BoundVioSum", &rec->BoundVioSum);
  attributes_bind_value(model, "ConstrVioSum", &rec->ConstrVioSum);
  attributes_bind_value(model, "IntVioSum", &rec->IntVioSum);
  attributes_bind_value(model, "BoundVioIndex", &rec->BoundVioIndex);
  attributes_bind_value(model, "ConstrVioIndex", &rec->ConstrVioIndex);
  attributes_bind_value(model, "IntVioIndex", &rec->IntVioIndex);
  return 0;
}

}  // namespace

int solquality_ondemand(SolverModel* model, int, int, const int*, const void*) {
  Silence quiet(model->Env);
  if (model->Saved) return measure_mip(model);
  SolveStats* st = model->Stats;
  if (!st || !model->Data || model->Status == kStatusLoaded) return QRX_ERROR_DATA_NOT_AVAILABLE;
  if (!quality_record_is_current(model->Env, st)) {
    if (int rc = measure(model, st); rc != 0) return rc;
  }
  if (st->QualityState == 0) return QRX_ERROR_DATA_NOT_AVAILABLE;
  for (const Bind& b : kPrimal) attributes_bind_value(model, b.name, &st->Quality[b.pos]);
  for (const Bind& b : kPrimalIndex) attributes_bind_value(model, b.name, &st->QualityIndex[b.pos]);
  if (st->Quality[kQDualVio] > -1) {
    for (const Bind& b : kDual) attributes_bind_value(model, b.name, &st->Quality[b.pos]);
    for (const Bind& b : kDualIndex) attributes_bind_value(model, b.name, &st->QualityIndex[b.pos]);
  }
  return 0;
}
