/*
 * Answers yes-or-no questions about a model from the counts and arrays in its ModelData and from
 * parameters read through its environment. The categories overlap, and a forcing parameter can
 * turn a quadratic or conic answer to 1 whatever the data holds. The questions take a const model,
 * except misc_model_objective_bounded, which scans the columns once and keeps its verdict in
 * ObjBounded. Code that changes the objective or the bounds must therefore set that field to
 * something other than 0 or 1.
 */
#include "model/classify.h"

#include "model/model.h"
#include "model/modelparam.h"
#include "model/scenarios.h"

namespace {
const ModelData* data_of(const SolverModel* m) { return m ? m->Data : nullptr; }
}  // namespace

int misc_model_is_mip(const SolverModel* model) {
  const ModelData* d = data_of(model);
  if (!d) return 0;
  return d->SolveAsMip || d->NumIntVars > 0 || d->NumSOS > 0 || d->NumPWLDiscontinuous > 0 ||
                 d->NumBilinear > 0 || d->NumGenConstrs > 0 || d->MultiObj || d->NumScenarios > 0 ||
                 d->SubMipFlag
             ? 1
             : 0;
}

int misc_model_is_qp(const SolverModel* model) {
  const ModelData* d = data_of(model);
  if (!d) return 0;
  // Quadratic constraints or bilinear terms rule the data test out, but the forcing parameter
  // below still gives 1.
  if (d->NumQNZs > 0 && d->NumQConstrs == 0 && d->NumBilinear == 0) return 1;
  return mparam_force_qp(model->Env) ? 1 : 0;
}

int misc_model_treat_as_qp(const SolverModel* model) {
  const ModelData* d = data_of(model);
  if (!d) return 0;
  return d->NumQNZs > 0 || mparam_force_qp(model->Env) ? 1 : 0;
}

int misc_model_is_qcp(const SolverModel* model) {
  const ModelData* d = data_of(model);
  if (!d) return 0;
  return d->NumCones > 0 || d->NumQConstrs > 0 || d->NumBilinear > 0 || mparam_force_socp(model->Env)
             ? 1
             : 0;
}

int misc_model_is_quadratic(const SolverModel* model) {
  const ModelData* d = data_of(model);
  if (!d) return 0;
  return d->NumQNZs > 0 || mparam_force_qp(model->Env) || misc_model_is_qcp(model) ? 1 : 0;
}

int misc_model_is_qubo(const SolverModel* model) {
  const ModelData* d = data_of(model);
  if (!d) return 0;
  return mparam_qubo(model->Env) && d->NumQNZs > 0 && d->NumConstrs == 0 && d->NumSOS == 0 &&
                 d->NumQConstrs == 0 && d->NumBilinear == 0 && d->NumBinVars == d->NumVars
             ? 1
             : 0;
}

int misc_model_is_continuous(const SolverModel* model) {
  const ModelData* d = data_of(model);
  if (!d) return 0;
  // Not the complement of misc_model_is_mip: a discontinuous PWL objective without integer columns
  // or SOS can answer 1 to both.
  return mparam_solution_target(model->Env) == 0 && d->NumIntVars == 0 && d->NumSOS == 0 ? 1 : 0;
}

int misc_model_has_aux_parts(const SolverModel* model) {
  const ModelData* d = data_of(model);
  if (!d) return 0;
  // The presolve result's count joins this test once presolve keeps a result.
  return d->NumScenarios > 0 || scenarios_marker(model, nullptr) > 0 ? 1 : 0;
}

int misc_model_is_bounds_only(const SolverModel* model) {
  const ModelData* d = data_of(model);
  if (!d) return 0;
  if (d->NumConstrs != 0 || misc_model_is_qcp(model)) return 0;
  // The negated comparison also rejects NaN bounds. Crossed bounds pass within 1e-10: Lb 1 with Ub
  // 1 - 5e-11 is accepted, Ub 0.9 is not.
  for (int j = 0; j < d->NumVars; ++j)
    if (!(d->Ub[j] >= d->Lb[j] - 1e-10)) return 0;
  return 1;
}

int misc_model_has_semi_columns(const SolverModel* model) {
  const ModelData* d = data_of(model);
  if (!d || !d->VType) return 0;
  for (int j = 0; j < d->NumVars; ++j)
    if (d->VType[j] == 'S' || d->VType[j] == 'N') return 1;
  return 0;
}

int misc_model_objective_bounded(SolverModel* model) {
  ModelData* d = model ? model->Data : nullptr;
  if (!d) return 0;
  if (d->ObjBounded == 0 || d->ObjBounded == 1) return d->ObjBounded;
  // Stored first, so that each early return below leaves 0 cached.
  d->ObjBounded = 0;
  const double inf = mparam_inf_bound(model->Env);
  for (int j = 0; j < d->NumVars; ++j) {
    if (d->Obj[j] > 0 && d->Lb[j] <= -inf) return 0;
    if (d->Obj[j] < 0 && d->Ub[j] >= inf) return 0;
  }
  // Stricter than the linear test: one infinite bound on either column of a term answers 0,
  // whatever the sign of its coefficient.
  for (int k = 0; k < d->NumQNZs; ++k) {
    const int a = d->QRow[k], b = d->QCol[k];
    if (d->Lb[a] <= -inf || d->Ub[a] >= inf || d->Lb[b] <= -inf || d->Ub[b] >= inf) return 0;
  }
  d->ObjBounded = 1;
  if (d->PWLSegCount && d->PWLSegStart && d->PWLSlope) {
    for (int j = 0; j < d->NumVars; ++j) {
      const int n = d->PWLSegCount[j];
      if (n <= 0) continue;
      const double first = d->PWLSlope[d->PWLSegStart[j]];
      const double last = d->PWLSlope[d->PWLSegStart[j] + n - 1];
      // Only the end slopes matter at infinity. Slopes 1, 2 with no lower bound fall without limit
      // to the left; slopes -1, 2 rise on both sides.
      if ((d->Lb[j] <= -inf && first > 0) || (d->Ub[j] >= inf && last < 0)) {
        d->ObjBounded = 0;
        return 0;
      }
    }
  }
  return 1;
}
