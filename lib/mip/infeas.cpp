// Infeasible node relaxations (see infeas.h). The certificate's row combines rows
// that hold for the whole search (the model's rows and the pool's global cuts), so
// the conflict row and every bound drawn from it hold for the whole search too.
#include "mip/infeas.h"

#include "mip/context.h"
#include "mip/cutset.h"
#include "mip/mipops.h"
#include "mip/node.h"
#include "mip/relsolve.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"

namespace {

// What the dual simplex leaves on an infeasible relaxation model.
constexpr int kLpInfeasible = 3;
// Dual simplex runs the proof may use and the magnitude below which a multiplier is 0.
constexpr int kProofRounds = 2;
constexpr double kProofZeroTol = 1e-10;
// The proof routine's outcome for a proof made.
constexpr int kProofMade = 0;
// Rank of a cut or conflict row drawn straight from a proof.
constexpr int kProofRank = 1;

}  // namespace

int infeas_node_proof(MipNode* node, WorkerContext* worker, Relaxation* rel, int* learned, double* work) {
  if (learned) *learned = 0;
  MipState* s = node->owner;
  const NodeLpResult* res = node->result;
  if (s->infproof == 0 || !rel || !rel->model || !res || res->lp_status != kNodeLpInfeasible) return 0;
  SolverModel* lp = rel->model;
  const int n = s->model->Data->NumVars;
  if (lp->Status != kLpInfeasible || rel->loaded_id != node->id || lp->Data->NumVars != n || !mip_ops.farkas_proof)
    return 0;
  SolverEnv* env = s->model->Env;
  EnvBuffer<double> coef;
  if (!coef.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
  double rhs = 0, violation = 0;
  int status = -1;
  if (int rc = mip_ops.farkas_proof(lp, kProofRounds, kProofZeroTol, coef.data(), &rhs, &violation, &status, work);
      rc != 0)
    return rc;
  if (status != kProofMade || !(violation >= kProofMinViolation)) return 0;
  if (learned) *learned = 1;
  const CutPool* pool = s->cuts;
  if (s->cut.level[kCutInfProof] != 0 && mip_ops.infeascut_separate &&
      (!pool || pool->active.count < pool->row_limit))
    if (int rc = mip_ops.infeascut_separate(node, coef.data(), rhs, kProofRank - 1, work); rc != 0) return rc;
  int added = 0, infeasible = 0;
  return context_analyze_conflict(worker, node, coef.data(), n, nullptr, kProofRank, &added, &infeasible, rhs, 1.0,
                                  work);
}
