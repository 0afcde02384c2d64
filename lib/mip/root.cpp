// The root of a MIP search (see root.h).
#include "mip/root.h"

#include "mip/context.h"
#include "mip/node.h"
#include "mip/relsolve.h"
#include "mip/tree.h"
#include "runtime/timer.h"

namespace {
// API status of a search that ends with an infeasible-or-unbounded root relaxation.
constexpr int kMipInfOrUnbd = 4;
}  // namespace

int root_process_root(MipNode** slot, WorkTimer* work) {
  MipState* s = (*slot)->owner;
  s->root_finished = 1;
  s->iters_at_root_end = s->simplex_iters;
  s->work_at_root_end = work ? work->work : 0.0;
  return 0;
}

int root_solve_root(MipState* s, WorkTimer* work) {
  if (!s->root_node || s->root_iters >= 0 || !s->workers || s->workers_created < 1) return 0;
  WorkerContext* w0 = s->workers[0];
  if (!w0->relax) {
    if (int rc = relsolve_create(s, 0, &w0->relax); rc != 0) return rc;
  }
  if (work) w0->timer = work;
  if (int rc = node_solve(&s->root_node, w0, w0->relax); rc != 0) return rc;
  MipNode* root = s->root_node;
  if (root->result) {
    s->simplex_iters += root->result->simplex_iters;
    root->result->simplex_iters = 0;
    if (root->result->frac_count >= 0) s->first_root_frac = s->latest_root_frac = root->result->frac_count;
  }
  s->root_status = static_cast<int>(root->status);
  if (root->status == NodeStatus::InfOrUnbd && s->status == kMipInProgress) s->status = kMipInfOrUnbd;
  // The root goes to the search as a new node; its solve is kept by the relaxation.
  if (s->status == kMipInProgress) root->status = NodeStatus::New;
  s->iters_at_root_end = s->simplex_iters;
  s->work_at_root_end = work ? work->work : 0.0;
  return 0;
}
