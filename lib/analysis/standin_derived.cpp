// Stand-ins for the remote calls of the in-place derivations until the client carries
// them: they refuse as for any model without a server.
#include "analysis/transform_client.h"
#include "model/model.h"
#include "quorix_c.h"
#include "remote/client.h"
#include "runtime/errors.h"

int client_feasrelax(SolverModel* model, int, int, const double*, const double*, const double*, double*) noexcept {
  return client_not_available(model->Env);
}

int client_convert_to_fixed(SolverModel* model) noexcept { return client_not_available(model->Env); }

int client_presolve_model(SolverModel* model, SolverModel** out) noexcept {
  *out = nullptr;
  return client_not_available(model->Env);
}
