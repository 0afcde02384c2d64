// Vectors of callback reports mapped to the user's columns (see cbmap.h).
#include "mip/cbmap.h"

#include <algorithm>
#include <cstring>

#include "mip/boundset.h"
#include "mip/cutset.h"
#include "mip/lazy.h"
#include "mip/node.h"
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

// After a restart the nodes belong to a nested state: a lazy row must reach its pool too
// (in its columns), or its relaxations could never take the row in.
int pass_lazy_row(MipState* r, int n, const int* ind, const double* val, char sense, double rhs,
                  double* work) {
  SolverEnv* env = r->model->Env;
  CutRecord* row = nullptr;
  if (int rc = cutset_create_cut(r, &row, n, ind, val, sense, kCutTypeLazy, 1, rhs, 1.0, work); rc != 0) return rc;
  int rc = 0;
  if (cbmap_user_model(r)) {
    // The user's columns to the first state's, as the row itself went.
    CutRecord* crushed = nullptr;
    rc = cutset_crush_cut(r, nullptr, row, &crushed, 1);
    cutset_free_cut(env, &row);
    row = crushed;
  }
  if (rc == 0 && row) rc = lazy_pass_to_search_level(r, row, work);
  cutset_free_cut(env, &row);
  return rc;
}

// A row of the callback model as a global cut of the search: crushed through presolve
// when the search runs on a presolved model, taken as it is on the model's own columns.
int add_user_row(CbMipState* mip, int kind, int n, const int* ind, const double* val, char sense, double rhs) {
  auto* r = static_cast<MipState*>(mip->ctx);
  const CallbackState* st = r->model->Env->CbState;
  SolverModel* user = st ? st->model : nullptr;
  double work = 0.0;
  // The node count marks when the last user row came.
  const double stamp = r->explored;
  int rc;
  if (cbmap_user_model(r)) {
    rc = cutset_add_user_cut(user, r, &stamp, kind, n, ind, val, sense, rhs, &work);
  } else {
    rc = cutset_add_global_cut(r, n, ind, val, sense, kind, 1, 0, rhs, nullptr, &work);
    if (rc == 0) r->user_cut_node = stamp;
  }
  if (rc == 0 && kind == kCbRowLazy && r->origin && r->origin != r) rc = pass_lazy_row(r, n, ind, val, sense, rhs, &work);
  return rc == 20000 ? kCbCutNotCrushable : rc;
}

// After a MIPNODE call that added rows: the node's pool cuts are promoted, the cut list
// indexed and the propagation brought up to date.
int after_user_rows(CbMipState* mip, CbMipNode* cn) {
  auto* r = static_cast<MipState*>(mip->ctx);
  auto* node = cn ? static_cast<MipNode*>(cn->search_node) : nullptr;
  double work = 0.0;
  if (node && node->owner == r && node->result && node->result->solution) {
    int added = 0;
    if (int rc = cutset_promote_pool_cuts(node, 0, nullptr, &added, nullptr, &work); rc != 0) return rc;
  }
  if (int rc = cutset_index_cut_columns(r, &r->cuts->active); rc != 0) return rc;
  return boundset_propagate_all(r->model->Env, r->domain, &work);
}

constexpr CbMipOps kOps{map_to_user, map_to_user, sideeffect_cb_queue_solution, add_user_row, after_user_rows,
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
