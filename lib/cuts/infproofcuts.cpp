// Infeasibility-proof cuts (see infproofcuts.h). The pool's rows are combinations of
// the model's rows and of earlier learned rows, so they hold wherever the search looks
// for improving points and may be added as they are.
#include "cuts/infproofcuts.h"

#include <algorithm>
#include <cmath>

#include "mip/consset.h"
#include "mip/context.h"
#include "mip/node.h"
#include "mip/standin_sideeffect.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/param.h"

namespace {

constexpr int kRowFeasTol = param_row("FeasibilityTol");
// A pool row is a cut when the point violates it by this share of 1 + |rhs|.
constexpr double kRelativeViolation = 1e-4;
constexpr int kCutTypeInfProof = 13;

}  // namespace

int infproofcuts_separate(MipNode* node, MipState* state, WorkerContext* worker, const double* x, int* cut_count,
                          double* work) {
  // Only with a worker whose pool was learned in this state.
  if (!worker || !x || !worker->conflicts || worker->conflicts->owner != state || !worker->conflicts->store) return 0;
  const ConflictStore* cs = worker->conflicts->store;
  const int rows = consset_row_count(cs);
  const double feastol = param_dbl<kRowFeasTol>(state->model->Env);
  int added = 0, rc = 0;
  for (int r = 0; r < rows && rc == 0; ++r) {
    double rhs = 0;
    int len = 0, tag = 0;
    const int* ind = nullptr;
    const double* val = nullptr;
    consset_get_row(cs, r, &rhs, &len, &ind, &val, &tag);
    double act = 0;
    for (int k = 0; k < len; ++k) act += val[k] * x[ind[k]];
    if (work) *work += 2.0 * len;
    if (!(act - rhs > std::max(feastol, kRelativeViolation * (1.0 + std::fabs(rhs))))) continue;
    rc = sideeffect_add_cut(node, len, ind, val, '<', kCutTypeInfProof, tag, work, rhs, 1.0);
    if (rc == 0) ++added;
  }
  if (cut_count) *cut_count += added;
  return rc;
}
