// Solution-quality attributes of a continuous solution, computed on demand.
#include "model/solquality.h"

#include "model/attributes.h"
#include "model/model.h"
#include "model/quality.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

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
  const int n = d->NumVars, m = d->NumConstrs;
  EnvBuffer<double> x, s, y, rc;
  if (!x.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !s.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !y.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) || !rc.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  if (attributes_read_dbl_array(model, "X", 0, n, x.data()) != 0) return QRX_ERROR_DATA_NOT_AVAILABLE;
  const bool haveS = attributes_read_dbl_array(model, "Slack", 0, m, s.data()) == 0;
  const bool haveY = attributes_read_dbl_array(model, "Pi", 0, m, y.data()) == 0;
  const bool haveD = haveY && attributes_read_dbl_array(model, "RC", 0, n, rc.data()) == 0;
  for (int i = 0; haveY && i < m; ++i) y[static_cast<std::size_t>(i)] *= -d->ObjSense;
  for (int j = 0; haveD && j < n; ++j) rc[static_cast<std::size_t>(j)] *= d->ObjSense;
  // A solution without a basis behind it is measured for complementarity too.
  const int withCompl = model->Simplex == nullptr ? 1 : 0;
  return quality_compute_residuals(model, x.data(), haveY ? y.data() : nullptr, haveS ? s.data() : nullptr,
                                   haveD ? rc.data() : nullptr, st, withCompl);
}

}  // namespace

int solquality_ondemand(SolverModel* model, int, int, const int*, const void*) {
  Silence quiet(model->Env);
  if (model->Saved) {
    // MIP solutions are measured by the solution store, which this build does not hold.
    errors_printf(model->Env, QRX_ERROR_NOT_SUPPORTED, 1,
                  "Solution quality of MIP solutions is not available in this build");
    return QRX_ERROR_NOT_SUPPORTED;
  }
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
