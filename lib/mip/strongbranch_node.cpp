// Strong branching at tree nodes (see strongbranch_node.h).
//
// Steps: prepare the worker's relaxation for the node (its bounds, solved from its
// basis; an infeasible or cut-off node ends here, any other trouble skips strong
// branching); order the candidates; strong-branch them under the search's cutoff; move
// the bound of every failed side into the node; choose or learn.
//
// Everything a worker changes is its own: the relaxation, its round copy of the
// pseudocosts and the node. The candidate order and every tie go by score, then list
// position, so a run repeats itself.
#include "mip/strongbranch_node.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mip/basis.h"
#include "mip/boundset.h"
#include "mip/context.h"
#include "mip/node.h"
#include "mip/pcostset.h"
#include "mip/reliab.h"
#include "mip/relsolve.h"
#include "mip/strongbranch.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kRowCutoff = param_row("Cutoff");
constexpr int kRowIterationLimit = param_row("IterationLimit");
constexpr int kRowSbFix = param_row("QUOR_PAR_SBFIX");

// Floor of a side gain in a score.
constexpr double kGainFloor = 1e-5;
// A score must beat the best by this much to replace it.
constexpr double kScoreMargin = 1e-10;
constexpr double kNoLimit = 1e100;
constexpr double kBoundTol = 1e-6;

// The node's relaxation solved afresh from its basis. *usable false when strong
// branching cannot run; the node is marked when its relaxation is infeasible or cut off.
int prepare(MipNode* node, Relaxation* rel, WorkTimer* timer, bool* usable) {
  *usable = false;
  if (rel->loaded_id == node->id && rel->basis_id == node->id) {
    // The relaxation still holds this node's solve: re-solved only when it is not a
    // clean optimum.
    int outcome = kStrongTrouble;
    if (int rc = strongbranch_serial(node, rel->model, &outcome, timer); rc != 0) return rc;
    if (outcome != kStrongReady && rel->model->Stats) node->result->simplex_iters += rel->model->Stats->IterCount;
    *usable = outcome == kStrongReady || outcome == kStrongChanged || outcome == kStrongRetriesUsed;
    *usable = *usable && strongbranch_relaxation_ready(rel->model);
    return 0;
  }
  MipState* s = node->owner;
  const int n = s->model->Data->NumVars;
  const NodeData* nd = node->data;
  const int* vb = nullptr;
  const int* cb = nullptr;
  if (basis_node_basis_fits(node, rel->model)) {
    vb = nd->col_basis;
    cb = nd->col_basis + n;
  }
  int status = 0;
  double obj = 0.0;
  if (int rc = relsolve_probe(rel, node_lower_bounds(node), node_upper_bounds(node), vb, cb, kNoLimit, &status, &obj,
                              &node->result->simplex_iters, timer);
      rc != 0)
    return rc;
  if (status == kNodeLpInfeasible) node_set_status(node, NodeStatus::Infeasible);
  else if (status == kNodeLpCutoff) node_set_status(node, NodeStatus::Cutoff);
  *usable = status == kNodeLpOptimal && strongbranch_relaxation_ready(rel->model);
  return 0;
}

// Strong-branches cand[0..num) on the prepared relaxation under the cutoff and an
// iteration limit; the relaxation's settings come back afterwards.
int run_block(MipNode* node, WorkerContext* worker, const int* cand, int num, double iter_limit, double* down,
              double* up) {
  MipState* s = node->owner;
  Relaxation* rel = worker->relax;
  SolverEnv* le = rel->model->Env;
  double& cutoff = param_dbl<kRowCutoff>(le);
  double& limit = param_dbl<kRowIterationLimit>(le);
  const double saved_cutoff = cutoff, saved_limit = limit;
  cutoff = tree_cutoff_value(s);
  limit = iter_limit;
  // Copies of the relaxation pay only while no other worker shares the pool.
  const MipState* r = s->root;
  const int threads = r->workers_in_use <= 1 ? std::max(1, param_int<kParThreads>(s->model->Env)) : 1;
  double iters = 0.0;
  const int rc =
      strongbranch_parallel(rel->model, num, cand, threads, nullptr, down, up, &iters, worker->timer);
  cutoff = saved_cutoff;
  limit = saved_limit;
  node->result->simplex_iters += iters;
  rel->loaded_id = rel->basis_id = -1;
  return rc;
}

// The first candidate with a failed side (a side infeasible or at the cutoff):
// *failed its column and *side the failed side (0 down, 1 up). A candidate failing on
// both sides makes the node infeasible (*both).
void find_failures(MipNode* node, const int* cand, int num, const double* down, const double* up, double cutoff,
                   bool* both, int* failed, int* side) {
  *both = false;
  *failed = -1;
  for (int k = 0; k < num; ++k) {
    const bool fd = down[k] >= cutoff, fu = up[k] >= cutoff;
    if (fd && fu) {
      *both = true;
      node_set_status(node, NodeStatus::Infeasible);
      return;
    }
    if ((fd || fu) && *failed < 0) {
      *failed = cand[k];
      *side = fd ? 0 : 1;
    }
  }
}

// Records both sides of a fully strong-branched candidate in the table; a failed side
// counts the cutoff's distance (or the parent's objective scale without one).
void learn(PseudocostTable* t, int j, double x, double z, double down, double up, double cutoff) {
  const double f = x - std::floor(x);
  const double fail_gain = cutoff < 5e99 ? cutoff - z : std::max(1.0, std::fabs(z));
  pcostset_update(t, j, -f, down >= cutoff ? fail_gain : std::max(down - z, 0.0));
  pcostset_update(t, j, 1.0 - f, up >= cutoff ? fail_gain : std::max(up - z, 0.0));
}

// The node's fractional candidates of the highest priority whose both children are
// possible in the node's bounds, into the kept array when a set is given.
int gather(const MipNode* node, ScratchSet* kept, ScratchArray<int>* out, int* count) {
  const MipState* s = node->owner;
  const NodeLpResult* res = node->result;
  *count = 0;
  if (!out->get(s->model->Env, kept, kScratchReliableCands, static_cast<std::size_t>(std::max(res->frac_count, 1))))
    return 10001;
  int top = -2147483647;
  for (int k = 0; k < res->frac_count; ++k)
    top = std::max(top, s->branch_priority ? s->branch_priority[res->cand[k]] : 0);
  const double* lb = node_lower_bounds(node);
  const double* ub = node_upper_bounds(node);
  for (int k = 0; k < res->frac_count; ++k) {
    const int j = res->cand[k];
    if ((s->branch_priority ? s->branch_priority[j] : 0) != top) continue;
    const double x = res->solution[j];
    if (std::floor(x) < lb[j] - kBoundTol || std::floor(x) + 1.0 > ub[j] + kBoundTol) continue;
    (*out)[static_cast<std::size_t>((*count)++)] = j;
  }
  return 0;
}

// The simplex runs of strong branching know linear relaxations only: a quadratic
// objective or quadratic rows held in the relaxation would be read without their terms
// (a row without its square can cut off what the row allows).
bool can_run(const MipNode* node, const WorkerContext* worker) {
  const NodeLpResult* res = node->result;
  const Relaxation* rel = worker ? worker->relax : nullptr;
  return node->status == NodeStatus::Fractional && res && res->solution && res->cand && res->frac_count > 0 && rel &&
         rel->model && !rel->quadratic && !rel->qcp && rel->owner == node->owner;
}

}  // namespace

int strongbranch_node_full(MipNode** slot, WorkerContext* worker, int* chosen, int* failed_side, double* work) {
  *chosen = -1;
  *failed_side = -1;
  MipNode* node = *slot;
  if (!can_run(node, worker)) return 0;
  MipState* s = node->owner;
  SolverEnv* env = s->model->Env;
  ScratchArray<int> cand;
  int num = 0;
  if (int rc = gather(node, nullptr, &cand, &num); rc != 0) return rc;
  if (num < 2) return 0;
  bool usable = false;
  if (int rc = prepare(node, worker->relax, worker->timer, &usable); rc != 0) return rc;
  if (!usable) return 0;
  const double z = worker->relax->model->Stats->ObjVal;
  const double* x = node->result->solution;
  PseudocostTable* t = context_pseudocosts(worker, s);
  // Most promising first: pseudocost score, the list order on ties.
  EnvBuffer<double> score, down, up;
  const auto nc = static_cast<std::size_t>(num);
  if (!score.alloc_zeroed(env, nc) || !down.alloc_zeroed(env, nc) || !up.alloc_zeroed(env, nc)) return 10001;
  for (std::size_t k = 0; k < nc; ++k) {
    double d = 0, u = 0;
    const int j = cand[k];
    pcostset_estimate(worker, t, nullptr, j, &d, &u, x[j]);
    score[k] = std::max(d, kGainFloor) * std::max(u, kGainFloor);
  }
  EnvBuffer<int> order;
  if (!order.alloc_zeroed(env, nc)) return 10001;
  for (std::size_t k = 0; k < nc; ++k) order[k] = static_cast<int>(k);
  std::stable_sort(order.data(), order.data() + nc, [&](int a, int b) {
    return score[static_cast<std::size_t>(a)] > score[static_cast<std::size_t>(b)];
  });
  EnvBuffer<int> sorted;
  if (!sorted.alloc_zeroed(env, nc)) return 10001;
  for (std::size_t k = 0; k < nc; ++k) sorted[k] = cand[static_cast<std::size_t>(order[k])];
  const double cutoff = std::min(tree_cutoff_value(s), 5e99);
  int best = -1;
  double best_score = -1.0;
  for (int b = 0; b < num; b += kStrongBlock) {
    // Each block starts from the parent's solve, which the block before re-solved: when
    // a limit stopped that solve, its objective is no parent's and nothing more is run.
    if (b > 0 && !strongbranch_relaxation_ready(worker->relax->model)) break;
    const int len = std::min(kStrongBlock, num - b);
    int* blk = sorted.data() + b;
    double* bd = down.data() + b;
    double* bu = up.data() + b;
    const double before = node->result->simplex_iters;
    if (int rc = run_block(node, worker, blk, len, kNoLimit, bd, bu); rc != 0) return rc;
    bool both = false;
    int failed = -1;
    if (t) {
      t->total += node->result->simplex_iters - before;
      for (int k = 0; k < len; ++k) learn(t, blk[k], x[blk[k]], z, bd[k], bu[k], cutoff);
    }
    strongbranch_node_root_records(node, blk, len, bd, bu, work);
    find_failures(node, blk, len, bd, bu, cutoff, &both, &failed, failed_side);
    if (both) return 0;
    if (failed >= 0) {
      *chosen = failed;
      return 0;
    }
    bool improved = false;
    for (int k = 0; k < len; ++k) {
      const double sc = std::max(bd[k] - z, kGainFloor) * std::max(bu[k] - z, kGainFloor);
      if (sc > best_score + kScoreMargin) {
        best_score = sc;
        best = blk[k];
        improved = true;
      }
    }
    if (work) *work += 2.0 * len;
    if (!improved) break;
  }
  *chosen = best;
  return 0;
}

int strongbranch_node_reliable(MipNode** slot, WorkerContext* worker, int* chosen, int* failed_side, double* work) {
  *chosen = -1;
  *failed_side = -1;
  MipNode* node = *slot;
  if (!can_run(node, worker)) return 0;
  MipState* s = node->owner;
  SolverEnv* env = s->model->Env;
  PseudocostTable* t = context_pseudocosts(worker, s);
  if (!t) return 0;
  const double search_iters = tree_iteration_count(s->root);
  // An automatic count is capped by how much strong branching has cost so far.
  ReliabilityScope scope(t, search_iters);
  // Most nodes find every candidate reliable: the list is kept with the worker.
  ScratchArray<int> cand;
  int num = 0;
  if (int rc = gather(node, &worker->scratch, &cand, &num); rc != 0) return rc;
  const double* x = node->result->solution;
  // The unreliable candidates first, in list order, the others after them.
  int* list = cand.data();
  int k = 0;
  for (int i = 0; i < num; ++i)
    if (pcostset_is_unreliable(worker, node, t, list[i])) std::swap(list[k++], list[i]);
  if (work) *work += 3.0 * num + 6.0 * k;
  if (reliab_lookahead_due(search_iters, t, scope.count(), k))
    reliab_fill_lookahead(worker, t, x, list, num, &k, work);
  if (k == 0) return 0;
  bool usable = false;
  if (int rc = prepare(node, worker->relax, worker->timer, &usable); rc != 0) return rc;
  if (!usable) return 0;
  const double z = worker->relax->model->Stats->ObjVal;
  const auto nc = static_cast<std::size_t>(k);
  EnvBuffer<double> down, up;
  if (!down.alloc_zeroed(env, nc) || !up.alloc_zeroed(env, nc)) return 10001;
  const double before = node->result->simplex_iters;
  if (int rc = run_block(node, worker, list, k, reliab_side_limit(s, t), down.data(), up.data()); rc != 0) return rc;
  t->total += node->result->simplex_iters - before;
  const double cutoff = std::min(tree_cutoff_value(s), 5e99);
  // A side stopped by the iteration limit counts with the objective it reached, a lower
  // bound of its child's.
  reliab_default_gain(s, t, z, cutoff, down.data(), up.data(), k);
  const double weight = reliab_gain_weight(node->depth, cutoff < 5e99);
  for (std::size_t i = 0; i < nc; ++i)
    if (int rc = reliab_learn(worker, t, list[i], x[list[i]], z, down[i], up[i], cutoff, weight); rc != 0) return rc;
  if (work) *work += 7.0 * k;
  strongbranch_node_root_records(node, list, k, down.data(), up.data(), work);
  bool both = false;
  int failed = -1, side = -1;
  find_failures(node, list, k, down.data(), up.data(), cutoff, &both, &failed, &side);
  if (both) return 0;
  if (failed >= 0 && param_int<kRowSbFix>(env) != 0) {
    *chosen = failed;
    *failed_side = side;
  }
  return 0;
}

void strongbranch_node_root_records(MipNode* node, const int* cand, int num, const double* down, const double* up,
                                    double* work) {
  MipState* s = node->owner;
  if (node->depth != 0 || !s->domain || num <= 0) return;
  const double cutoff = tree_cutoff_value(s);
  const bool fix = param_int<kRowSbFix>(s->model->Env) != 0;
  const double* x = node->result->solution;
  int improved = 0;
  bool tightened = false;
  for (int k = 0; k < num; ++k) {
    const int j = cand[k];
    if (s->col_types[j] == 'C') continue;
    const double lo = std::ceil(x[j]), hi = std::floor(x[j]);
    if (down[k] < cutoff) boundset_record_cutoff_bound(s, j, '>', &improved, down[k], lo);
    else if (fix) tightened = true, (void)boundset_tighten_bound(s, j, '>', work, lo);
    if (up[k] < cutoff) boundset_record_cutoff_bound(s, j, '<', &improved, up[k], hi);
    else if (fix) tightened = true, (void)boundset_tighten_bound(s, j, '<', work, hi);
  }
  if (work) *work += 5.0 * num;
  if (tightened) (void)boundset_propagate(s, work);
}
