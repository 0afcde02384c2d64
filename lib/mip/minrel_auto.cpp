// The automatic MinRel schedule (see minrel_auto.h).
#include "mip/minrel_auto.h"

#include <atomic>

#include "mip/tree.h"
#include "model/model.h"
#include "runtime/param.h"

namespace {

constexpr int kRowMinRelNodes = param_row("MinRelNodes");

}  // namespace

int minrel_auto_request(MipState* root, const MipState* t, double since_restart) {
  const SolverEnv* env = t->model->Env;
  const ModelData* d = t->model->Data;
  if (!(since_restart > kMinRelAutoNodes) || param_int<kRowMinRelNodes>(env) != -1 || t->obj_step != -1e100 ||
      !t->root_node || tree_incumbent_objective(t) <= 5e99 ||
      !(d->NumIntVars - d->NumBinVars > 0.01 * d->NumVars))
    return 0;
  if (root->minrel_granted == 0) {
    root->minrel_pending = kMinRelAutoFirst;
    return 1;
  }
  if (root->minrel_granted <= kMinRelAutoSecond - 1 && since_restart >= 5.0 * root->minrel_granted) {
    root->minrel_pending = kMinRelAutoSecond;
    return 1;
  }
  return 0;
}

int minrel_auto_grant(MipState* root, int* focus) {
  *focus = -1;
  // Node calls of several workers may meet the same pending count: the exchange gives
  // it to one of them, and only that one touches the granted total.
  const int p = std::atomic_ref<int>(root->minrel_pending).exchange(0);
  if (p <= 0) return 0;
  std::atomic_ref<int> granted(root->minrel_granted);
  if (granted.load() > 0) *focus = 1;
  granted.fetch_add(p);
  return p;
}
