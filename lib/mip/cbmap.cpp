// Vectors of callback reports mapped to the user's columns (see cbmap.h).
#include "mip/cbmap.h"

#include <algorithm>
#include <cstring>

#include "mip/sideeffect.h"
#include "mip/tree.h"
#include "model/model.h"
#include "presolve/lppost.h"
#include "presolve/preplog.h"
#include "runtime/querycb.h"

namespace {

// Entries the user cannot be given.
constexpr double kNotGiven = 1e101;

int columns_of(const SolverModel* m) { return m && m->Data ? m->Data->NumVars : 0; }

int map_to_user(CbMipState* mip, const double* x, double* out) {
  const auto* r = static_cast<const MipState*>(mip->ctx);
  const CallbackState* st = r->model->Env->CbState;
  return cbmap_to_user(r, x, out, columns_of(st ? st->model : nullptr));
}

constexpr CbMipOps kOps{map_to_user, map_to_user, sideeffect_cb_queue_solution, nullptr, nullptr,
                        sideeffect_cb_flush_solutions};

}  // namespace

SolverModel* cbmap_user_model(const MipState* r) {
  SolverModel* m = r->model;
  const CallbackState* st = m->Env->CbState;
  SolverModel* user = st ? st->model : nullptr;
  return user && user != m && user->Presolved == m && user->Presolve ? user : nullptr;
}

int cbmap_to_user(const MipState* r, const double* x, double* out, int n) {
  if (n <= 0) return 0;
  if (const SolverModel* user = cbmap_user_model(r)) return lppost_uncrush_primal(user->Env, preplog_model_presolve(user), x, out, n);
  const int m = std::min(n, columns_of(r->model));
  if (m > 0) std::memcpy(out, x, sizeof(double) * static_cast<std::size_t>(m));
  std::fill(out + std::max(m, 0), out + n, kNotGiven);
  return 0;
}

const CbMipOps* cbmap_ops() { return &kOps; }
