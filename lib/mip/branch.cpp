// Branching choice and children (see branch.h).
//
// The choice reads the node's candidates and the state's pseudocost table, which
// changes only at node finishes (at the merge of a round), so every worker of a
// round sees the same table. Ties go to the more fractional candidate, then to the
// earlier one in the node's list.
#include "mip/branch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "lp/soptadv.h"
#include "mip/basis.h"
#include "mip/boundset.h"
#include "mip/bilinear.h"
#include "mip/context.h"
#include "mip/disjoint.h"
#include "mip/node.h"
#include "mip/nodeset.h"
#include "mip/pcostset.h"
#include "mip/relsolve.h"
#include "mip/scenserv.h"
#include "mip/strongbranch.h"
#include "mip/strongbranch_node.h"
#include "mip/symmetry.h"
#include "mip/tree.h"
#include "mip/tree_detect.h"
#include "model/attrget.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kRowIntFeasTol = param_row("IntFeasTol");

// Floor of a side estimate in a score.
constexpr double kScoreFloor = 1e-5;
// A column is open at a node while its bounds are at least this far apart.
constexpr double kOpenWidth = 1e-10;
// Bound margin of an impossible or implied side.
constexpr double kSideTol = 1e-6;
// Node flag: the node is the single copy of a failed relaxation.
constexpr int kFlagCopy = 1;
constexpr double kInf = 1e100;
// A cutoff value at or above this is none.
constexpr double kNoCutoff = 5e99;
// Side estimate (and smallest side) of a node without candidate estimates.
constexpr double kNoEstimateGain = 1e-6;
// Candidates whose two sides one probe-only call solves.
constexpr int kProbeCandidates = 8;
// Iteration limit of one side's solve: this share of the first root relaxation's
// iterations, at least the minimum (a side that needs more proves nothing).
constexpr double kProbeIterShare = 0.5;
constexpr double kProbeMinIters = 25.0;
// A zero member inside a group's nonzero range adds this to its side.
constexpr double kGroupZeroShare = 3e-6;
// Candidates with larger values go only when no other is left.
constexpr double kHugeValue = 1e6;
// The relaxation's objective within this share of the node's holds the node's solve.
constexpr double kSameObjective = 1e-9;

int columns_of(const MipState* s) { return s->model->Data->NumVars; }

// The selection key of a child: its bound plus a share of at most 2^-48 of it that
// grows with the parent's fractional columns (relative to the root's), so open nodes
// of one bound go fewest fractional columns first. A column child of a dive deeper
// than kDeepKeyColumns times the columns goes after its equals once more.
constexpr double kKeyShare = 0x1p-48;
constexpr double kDeepKeyShare = 0x1p-45;
constexpr double kDeepKeyColumns = 100.0;
// The fractional-count fields read 2e9 before the first root relaxation.
constexpr int kNoFracCount = 2000000000;

double selection_key(const MipNode* node, const MipNode* child, bool column) {
  const MipState* s = node->owner;
  const double z = child->lower_bound;
  const double f = node->result && node->result->frac_count > 0 ? node->result->frac_count : 0.0;
  const int latest = s->latest_root_frac;
  const double d = latest >= 2 && latest < kNoFracCount ? latest : 1.0;
  double key = z + std::min(1.0, f / d) * kKeyShare * std::max(1.0, std::fabs(z));
  if (column && child->depth > kDeepKeyColumns * columns_of(s)) key += kDeepKeyShare * std::max(1.0, std::fabs(key));
  return key;
}

// Mean gain per unit change of the observed columns in direction d (1 without any).
double average_gain(const PseudocostTable* t, int d) {
  double sum = 0, count = 0;
  for (int j = 0; j < t->n; ++j)
    if (t->count[d][j] > 0) {
      sum += t->sum[d][j] / t->count[d][j];
      count += 1;
    }
  return count > 0 ? sum / count : 1.0;
}

// Pseudocost score of column j at value x.
double pcost_score(const PseudocostTable* t, int j, double x, const double avg[2]) {
  const double f = x - std::floor(x);
  const double down = (t->count[0][j] > 0 ? t->sum[0][j] / t->count[0][j] : avg[0]) * f;
  const double up = (t->count[1][j] > 0 ? t->sum[1][j] / t->count[1][j] : avg[1]) * (1.0 - f);
  return std::max(down, kScoreFloor) * std::max(up, kScoreFloor);
}

// The down child's bound of a branch on a column at x: the integer below x. (For a
// fractional value the same as the integer below x + IntFeasTol; for one just below
// an integer, which the rounding test of IntegralityFocus branches on, that integer
// would leave x in the down child.)
double down_side(double x) { return std::floor(x); }

double fractionality(double x) {
  const double f = x - std::floor(x);
  return std::min(f, 1.0 - f);
}

// Copies the node's basis into a child so that its solve starts from it.
int inherit_basis(const MipNode* node, MipNode* child) {
  const NodeData* pd = node->data;
  NodeData* cd = child->data;
  if (!pd || !pd->col_basis || !cd) return 0;
  SolverEnv* env = node->owner->model->Env;
  const std::size_t len = static_cast<std::size_t>(columns_of(node->owner)) + static_cast<std::size_t>(pd->basis_rows);
  cd->basis_rows = pd->basis_rows;
  cd->basis_epoch = pd->basis_epoch;
  // It waits packed, packed straight from the parent's; a child that cannot be packed
  // keeps a plain copy.
  if (basis_pack_statuses(child, pd->col_basis) == 0) return 0;
  cd->col_basis = static_cast<int*>(malloc_alloc(env, sizeof(int) * (len + 1)));
  if (!cd->col_basis) return 10001;
  std::memcpy(cd->col_basis, pd->col_basis, sizeof(int) * len);
  return 0;
}

// A child of node with the given bound changes (none: a plain copy).
int make_child(MipNode* node, int col, double value, char dir, int count, const int* cols, const double* values,
               const char* senses, MipNode** out, double* work) {
  *out = nullptr;
  MipNode* c = nullptr;
  if (int rc = node_create_child(node->owner, node, &c); rc != 0) return rc;
  *out = c;
  c->data->branch_col = col;
  c->data->branch_value = value;
  c->data->branch_dir = dir;
  c->data->key = selection_key(node, c, col >= 0);
  if (count > 0) {
    if (int rc = node_add_bound_changes(out, count, cols, values, senses, 1, work); rc != 0) return rc;
  }
  symmetry_note_branching(*out);
  return inherit_basis(node, *out);
}

// The estimate of a column child on side k (0 down, 1 up): the node's estimate with the
// branched candidate's smaller side replaced by this side's rise (at least the rise
// of the child's bound over the node's objective). Candidate 0 is the branched one
// when the node's estimates are present.
double child_estimate(const MipNode* node, const MipNode* child, int k) {
  const NodeLpResult* res = node->result;
  const bool present = res && res->has_estimates && res->estimates && res->candidates > 0;
  const double m = present ? std::min(res->estimates[0], res->estimates[1]) : kNoEstimateGain;
  const double side = present ? res->estimates[k] : kNoEstimateGain;
  const double rise = node->lp_obj > -kInf ? child->lower_bound - node->lp_obj : -kInf;
  return (node->data->estimate - m) + std::max(rise, side);
}

// Two column children at f: x <= f and x >= f + 1, a side left out when impossible.
// Side skip (0 down, 1 up) is left out as proven empty. Each child's bound is at least
// the cutoff-bound threshold its change contradicts and, with obj, obj[side] (a bound
// of the side's objective).
int column_children(MipNode* node, int j, double x, double f, MipNode** children, int* count, double* work,
                    int skip = -1, const double* obj = nullptr) {
  const double* lb = node_lower_bounds(node);
  const double* ub = node_upper_bounds(node);
  const char senses[2] = {'<', '>'};
  const double values[2] = {f, f + 1.0};
  const bool possible[2] = {skip != 0 && f >= lb[j] - kSideTol, skip != 1 && ub[j] + kSideTol >= f + 1.0};
  const bool implied[2] = {ub[j] - kSideTol < f, f + 1.0 < lb[j] + kSideTol};
  for (int k = 0; k < 2; ++k) {
    if (!possible[k]) continue;
    MipNode** slot = &children[(*count)];
    if (int rc = make_child(node, j, x, senses[k], implied[k] ? 0 : 1, &j, &values[k], &senses[k], slot, work);
        rc != 0) {
      if (*slot) ++*count;
      return rc;
    }
    MipNode* c = *slot;
    double bound = obj ? obj[k] : -kInf;
    if (const GlobalDomain* g = node->owner->domain)
      bound = std::max(bound, boundset_branch_cutoff_threshold(g, j, senses[k], values[k]));
    if (bound > c->lower_bound) {
      c->lower_bound = bound;
      c->data->key = selection_key(node, c, true);
    }
    if (node->data->estimate < kInf) c->data->estimate = child_estimate(node, c, k);
    ++*count;
  }
  return 0;
}

// Two children of an SOS or ordered group (members member[0..len), in order), split
// at the middle of its nonzero range: the first fixes the members before the split to
// 0, the second those from the split on (after it for type 2). The split of a type-1
// range rounds up, so each child fixes a nonzero member.
int split_children(MipNode* node, const int* member, int len, int type, MipNode** children, int* count,
                   double* work) {
  MipState* s = node->owner;
  SolverEnv* env = s->model->Env;
  const double tol = param_dbl<kRowIntFeasTol>(env);
  const double* x = node->result && node->result->solution && node->status == NodeStatus::Fractional
                        ? node->result->solution
                        : nullptr;
  const double* lb = node_lower_bounds(node);
  const double* ub = node_upper_bounds(node);
  const int b = 0, e = len;
  int first = -1, last = -1;
  for (int p = b; p < e; ++p) {
    const int j = member[p];
    const bool nonzero = x ? std::fabs(x[j]) > tol : (ub[j] > tol || lb[j] < -tol);
    if (!nonzero) continue;
    if (first < 0) first = p;
    last = p;
  }
  if (work) *work += 2.0 * len;
  if (first < 0) return 0;
  const int g = type == 1 ? (first + last + 1) / 2 : (first + last) / 2;
  const int ranges[2][2] = {{b, g}, {type == 2 ? g + 1 : g, e}};
  EnvBuffer<int> cols;
  EnvBuffer<double> values;
  EnvBuffer<char> senses;
  const std::size_t size = 2 * static_cast<std::size_t>(len) + 1;
  if (!cols.alloc_zeroed(env, size) || !values.alloc_zeroed(env, size) || !senses.alloc_zeroed(env, size)) return 10001;
  for (int c = 0; c < 2; ++c) {
    int nfix = 0;
    for (int p = ranges[c][0]; p < ranges[c][1]; ++p) {
      const int j = member[p];
      if (ub[j] > 0) {
        cols[static_cast<std::size_t>(nfix)] = j;
        values[static_cast<std::size_t>(nfix)] = 0.0;
        senses[static_cast<std::size_t>(nfix++)] = '<';
      }
      if (lb[j] < 0) {
        cols[static_cast<std::size_t>(nfix)] = j;
        values[static_cast<std::size_t>(nfix)] = 0.0;
        senses[static_cast<std::size_t>(nfix++)] = '>';
      }
    }
    MipNode** slot = &children[*count];
    const int rc = make_child(node, -1, kInf, 'N', nfix, cols.data(), values.data(), senses.data(), slot, work);
    if (*slot) {
      (*slot)->data->symmetry = 0;
      ++*count;
    }
    if (rc != 0) return rc;
  }
  return 0;
}

int sos_children(MipNode* node, int k, MipNode** children, int* count, double* work) {
  const ModelData* d = node->owner->model->Data;
  const int b = d->SOSStart[k];
  return split_children(node, d->SOSMember + b, d->SOSStart[k + 1] - b, d->SOSType[k], children, count, work);
}

// Ordered groups: the branch sets of the state's structure (partitioning rows whose
// binaries form a chain). Group k of the structure, its members in chain order.
int group_children(MipNode* node, int k, MipNode** children, int* count, double* work) {
  const SetupStructure* t = node->owner->structure;
  const int b = t->set_start[k];
  return split_children(node, t->set_members + b, t->set_start[k + 1] - b, 1, children, count, work);
}

// The staged choice's group step: each ordered group whose nonzero range spans more
// than one member scores the product of its two side sums (split as in the children),
// a nonzero member adding max(its down pseudocost estimate, 1e-5), a zero one 3e-6;
// the best positive score wins (*group -1 when none).
void group_choice(MipNode* node, WorkerContext* worker, int* group, double* work) {
  *group = -1;
  MipState* s = node->owner;
  SetupStructure* t = s->structure;
  if (!t || !std::atomic_ref<int>(t->columns_ready).load(std::memory_order_acquire) || t->set_count <= 0) return;
  const double tol = param_dbl<kRowIntFeasTol>(s->model->Env);
  const double* x = node->result->solution;
  const PseudocostTable* pt = context_pseudocosts(worker, s);
  double best = 0.0;
  for (int k = 0; k < t->set_count; ++k) {
    const int* mem = t->set_members + t->set_start[k];
    const int len = t->set_start[k + 1] - t->set_start[k];
    int first = -1, last = -1;
    for (int p = 0; p < len; ++p) {
      if (std::fabs(x[mem[p]]) <= tol) continue;
      if (first < 0) first = p;
      last = p;
    }
    if (work) *work += 2.0 * len;
    if (first < 0 || last == first) continue;
    const int g = (first + last + 1) / 2;
    double side[2] = {0.0, 0.0};
    for (int p = first; p <= last; ++p) {
      const int j = mem[p];
      double dn = 0, up = 0;
      if (std::fabs(x[j]) > tol && pt) pcostset_estimate(worker, pt, nullptr, j, &dn, &up, x[j]);
      side[p < g ? 0 : 1] += std::fabs(x[j]) > tol ? std::max(dn, kScoreFloor) : kGroupZeroShare;
    }
    const double score = side[0] * side[1];
    if (score > best) best = score, *group = k;
  }
}

// The first SOS whose nonzero members at the node's bounds (or values) lie more than
// its type apart; -1 when none.
int violated_sos(const MipNode* node, const double* x) {
  const MipState* s = node->owner;
  const ModelData* d = s->model->Data;
  const double tol = param_dbl<kRowIntFeasTol>(s->model->Env);
  const double* lb = node_lower_bounds(node);
  const double* ub = node_upper_bounds(node);
  for (int k = 0; k < d->NumSOS; ++k) {
    int first = -1, last = -1;
    for (int p = d->SOSStart[k]; p < d->SOSStart[k + 1]; ++p) {
      const int j = d->SOSMember[p];
      const bool nonzero = x ? std::fabs(x[j]) > tol : (ub[j] > tol || lb[j] < -tol);
      if (!nonzero) continue;
      if (first < 0) first = p;
      last = p;
    }
    if (first >= 0 && last - first >= d->SOSType[k]) return k;
  }
  return -1;
}

// Branching of a node without a usable fractional relaxation.
int branch_unsolved(MipNode* node, MipNode** children, int* count, double* work) {
  MipState* s = node->owner;
  const int n = columns_of(s);
  const double* lb = node_lower_bounds(node);
  const double* ub = node_upper_bounds(node);
  if (int k = violated_sos(node, nullptr); k >= 0) return sos_children(node, k, children, count, work);
  int pick = -1;
  bool pick_binary = false;
  for (int j = 0; j < n; ++j) {
    const char t = s->col_types[j];
    if (t == 'C' || ub[j] - lb[j] < kOpenWidth) continue;
    const bool binary = lb[j] >= 0 && ub[j] <= 1;
    if (binary) {
      if (!pick_binary) pick = j, pick_binary = true;
      continue;
    }
    if (!pick_binary && (pick < 0 || ub[j] - lb[j] < ub[pick] - lb[pick])) pick = j;
  }
  if (pick >= 0) {
    const double l = lb[pick], u = ub[pick];
    double v;
    if (l <= -kInf && u >= kInf) v = 0;
    else if (l <= -kInf) v = u < -10000 ? 2 * u : -10000;
    else if (u >= kInf) v = l >= 10000 ? 2 * l : 9999;
    else v = std::floor((l + u) / 2);
    return column_children(node, pick, v, v, children, count, work);
  }
  bool open_continuous = false;
  for (int j = 0; j < n && !open_continuous; ++j) open_continuous = ub[j] - lb[j] >= kOpenWidth;
  if (!open_continuous) {
    // A complete assignment: the node's bounds are its solution, checked at the finish.
    if (int rc = node_create_result(node); rc != 0) return rc;
    NodeLpResult* res = node->result;
    const std::size_t nm = static_cast<std::size_t>(n) + static_cast<std::size_t>(s->model->Data->NumConstrs);
    if (!res->solution) {
      res->solution = static_cast<double*>(malloc_calloc(s->model->Env, 2 * nm + 1, sizeof(double)));
      if (!res->solution) return 10001;
    }
    std::memcpy(res->solution, lb, sizeof(double) * static_cast<std::size_t>(n));
    res->frac_count = res->sos_count = res->bilinear_count = 0;
    node_set_status(node, NodeStatus::Integral);
    return 0;
  }
  if (node->status == NodeStatus::Integral) {
    node_set_status(node, NodeStatus::Cutoff);
    return 0;
  }
  if (node->data->flags & kFlagCopy) {
    // A copy that failed again is postponed, never copied again.
    s->root->nodes->postponed += 1;
    return 0;
  }
  MipNode** slot = &children[*count];
  const int rc = make_child(node, -1, kInf, 'N', 0, nullptr, nullptr, nullptr, slot, work);
  if (*slot) {
    (*slot)->data->flags |= kFlagCopy;
    ++*count;
  }
  if (rc == 0) node_set_status(node, NodeStatus::Copied);
  return rc;
}

// One side of a probe: solves the relaxation with the node's bounds and column j
// restricted to the side. *failed when the side is infeasible or cut off; *gain the
// objective's rise when it was solved (-1 when nothing is known); *child the side's
// objective (kInf when it failed, -kInf when nothing is known).
int probe_side(MipNode* node, Relaxation* rel, double* lb, double* ub, int j, char sense, double value,
               double iter_limit, WorkTimer* timer, bool* failed, double* gain, double* child) {
  const NodeData* nd = node->data;
  const int* vb = nullptr;
  const int* cb = nullptr;
  if (nd->col_basis && nd->basis_rows == rel->model->Data->NumConstrs) {
    vb = nd->col_basis;
    cb = nd->col_basis + columns_of(node->owner);
  }
  double* side = sense == '<' ? &ub[j] : &lb[j];
  const double saved = *side;
  *side = value;
  int status = 0;
  double obj = 0.0;
  // The iterations count as the node's, like those of its own solves.
  const int rc = relsolve_probe(rel, lb, ub, vb, cb, iter_limit, &status, &obj, &node->result->simplex_iters, timer);
  *side = saved;
  *failed = status == kNodeLpInfeasible || status == kNodeLpCutoff;
  *gain = -1.0;
  *child = *failed ? kInf : status == kNodeLpOptimal ? obj : -kInf;
  if (status == kNodeLpOptimal) *gain = std::max(obj - node->lp_obj, 0.0);
  else if (*failed && tree_cutoff_value(node->owner) < 5e99) *gain = tree_cutoff_value(node->owner) - node->lp_obj;
  return rc;
}

// Probe-only branching of a fractional node (see branch.h): the most promising
// candidates by pseudocost score whose pseudocosts are not reliable yet.
int probe_node(MipNode** slot, WorkerContext* worker, double* work) {
  MipNode* node = *slot;
  MipState* s = node->owner;
  const NodeLpResult* res = node->result;
  Relaxation* rel = worker ? worker->relax : nullptr;
  if (node->status != NodeStatus::Fractional || !res || !res->solution || !res->cand || res->frac_count <= 0 ||
      !rel || !rel->model || rel->quadratic)
    return 0;
  SolverEnv* env = s->model->Env;
  const int n = columns_of(s);
  const double* x = res->solution;
  PseudocostTable* t = s->root->pcost[0];
  EnvBuffer<int> order;
  EnvBuffer<double> score, bounds;
  const std::size_t nc = static_cast<std::size_t>(res->frac_count);
  if (!order.alloc_zeroed(env, nc) || !score.alloc_zeroed(env, nc) ||
      !bounds.alloc_zeroed(env, 2 * static_cast<std::size_t>(n) + 1))
    return 10001;
  double avg[2] = {1.0, 1.0};
  if (t) avg[0] = average_gain(t, 0), avg[1] = average_gain(t, 1);
  for (std::size_t k = 0; k < nc; ++k) {
    const int j = res->cand[k];
    order[k] = static_cast<int>(k);
    score[k] = t ? pcost_score(t, j, x[j], avg) : fractionality(x[j]);
  }
  std::stable_sort(order.data(), order.data() + nc, [&](int a, int b) {
    return score[static_cast<std::size_t>(a)] > score[static_cast<std::size_t>(b)];
  });
  double* lb = bounds.data();
  double* ub = bounds.data() + n;
  std::memcpy(lb, node_lower_bounds(node), sizeof(double) * static_cast<std::size_t>(n));
  std::memcpy(ub, node_upper_bounds(node), sizeof(double) * static_cast<std::size_t>(n));
  const double iter_limit = std::max(kProbeMinIters, kProbeIterShare * std::max(s->root->root_iters, 0.0));
  WorkTimer* timer = worker->timer;
  int probed = 0;
  for (std::size_t k = 0; k < nc && probed < kProbeCandidates; ++k) {
    const int j = res->cand[static_cast<std::size_t>(order[k])];
    if (t && !pcostset_is_unreliable(worker, node, t, j)) continue;
    const double v = x[j], down = std::floor(v), up = down + 1.0;
    if (down < lb[j] || up > ub[j]) continue;
    ++probed;
    bool fail[2];
    double gain[2], child[2];
    if (int rc = probe_side(node, rel, lb, ub, j, '<', down, iter_limit, timer, &fail[0], &gain[0], &child[0]);
        rc != 0)
      return rc;
    if (int rc = probe_side(node, rel, lb, ub, j, '>', up, iter_limit, timer, &fail[1], &gain[1], &child[1]);
        rc != 0)
      return rc;
    strongbranch_node_root_records(node, &j, 1, &child[0], &child[1], work);
    if (t) {
      if (gain[0] >= 0) pcostset_update(t, j, down - v, gain[0]);
      if (gain[1] >= 0) pcostset_update(t, j, up - v, gain[1]);
    }
    if (work) *work += 4.0 * n;
    // A failed side proves the other side's bound for the node.
    const int cols[2] = {j, j};
    const double values[2] = {up, down};
    const char senses[2] = {'>', '<'};
    for (int side = 0; side < 2; ++side) {
      if (!fail[side]) continue;
      if (int rc = node_add_bound_changes(slot, 1, &cols[side], &values[side], &senses[side], 1, work); rc != 0)
        return rc;
      node = *slot;
      (side == 0 ? lb : ub)[j] = values[side];
    }
    // Both sides failed: the crossed bounds make the node infeasible.
    if (fail[0] && fail[1]) break;
  }
  return 0;
}

// Pseudocost estimates of the node's fractional candidates (main and reduced-cost
// tables), the chosen column moved to the front; the estimates-present flag is set.
int store_estimates(MipNode* node, WorkerContext* worker, const PseudocostTable* t, int chosen, double* work) {
  NodeLpResult* res = node->result;
  MipState* s = node->owner;
  const int nc = res->frac_count;
  if (nc <= 0) return 0;
  if (!res->estimates) {
    res->estimates = static_cast<double*>(malloc_alloc(s->model->Env, sizeof(double) * 2 * static_cast<std::size_t>(nc)));
    if (!res->estimates) return 10001;
  }
  const double* x = res->solution;
  for (int k = 0; k < nc; ++k) {
    if (res->cand[k] == chosen && k > 0) std::swap(res->cand[k], res->cand[0]);
  }
  const PseudocostTable* second = s->root->pcost[1];
  for (int k = 0; k < nc; ++k) {
    const int j = res->cand[k];
    pcostset_estimate(worker, t, second && second->n == t->n ? second : nullptr, j, &res->estimates[2 * k],
                      &res->estimates[2 * k + 1], x[j]);
  }
  res->candidates = nc;
  res->has_estimates = 1;
  if (work) *work += 4.0 * nc;
  return 0;
}

// ---- Row pairs ----
//
// A binary whose up side costs far more than its down side is branched better through
// its set-partitioning row r1 and a second partitioning row r2 that shares at least two
// fractional columns with it: exactly one column of r1 is 1, either one it shares with
// r2 (the first child fixes r1's other columns to 0) or one it does not (the second
// child fixes the shared ones).

// A partitioning row needs this many fractional columns to be branched on.
constexpr int kPairMinCount = 6;
// A row pair is tried when a side estimate exceeds the other side's this many times.
constexpr double kPairSideRatio = 10.0;
// The second row's fractional columns must sum to at least this far from an integer.
constexpr double kPairMinShare = 0.1;
constexpr double kPartitionTol = 1e-10;
constexpr double kPartitionSlack = 1e-6;
constexpr double kFracTol = 1e-5;

bool fractional_for_pairs(double x) { return x - std::floor(x + kFracTol) >= kFracTol; }

// Whether model row i is a partitioning row at the node's point: binaries with
// coefficient 1 and right-hand side 1, an equation or tight ('>' rows are left out).
bool partition_row(const MipState* s, const NodeLpResult* res, int i) {
  const SetupStructure* t = s->structure;
  if (!t || i >= t->row_count || !t->row_class) return false;
  const ModelData* d = s->model->Data;
  const int w = t->row_class[i];
  constexpr int need = kClassAllBinary | kClassPositive | kClassEqualCoef;
  if ((w & need) != need || d->Sense[i] == '>') return false;
  if (std::fabs(t->row_amax[i] - 1.0) > kPartitionTol || std::fabs(t->row_amin[i] - 1.0) > kPartitionTol) return false;
  double rhs = 0.0;
  attrget_rhs(s->model, i, 1, nullptr, &rhs);
  if (std::fabs(rhs - 1.0) > kPartitionTol) return false;
  return d->Sense[i] == '=' || (res->rows >= d->NumConstrs && std::fabs(res->solution[d->NumVars + i]) <= kPartitionSlack);
}

// Chooses the row pair for binary c (see above); *r1, *r2 -1 when there is none.
int row_pair_choice(MipNode* node, WorkerContext* worker, int c, int* r1, int* r2, double* work) {
  *r1 = *r2 = -1;
  MipState* s = node->owner;
  const SetupStructure* t = s->structure;
  const NodeLpResult* res = node->result;
  const ModelData* d = s->model->Data;
  // The result's rows are the model's, then the relaxation's cuts.
  if (!t || s->col_types[c] != 'B' || !res || !res->solution || res->rows < d->NumConstrs) return 0;
  if (!(t->class_count[kRowsPartitioning] > 0 && t->class_count[kRowsPartitioning] + t->class_count[kRowsPairs] > 1))
    return 0;
  const PseudocostTable* table = context_pseudocosts(worker, s);
  const PseudocostTable* third = s->root->pcost[2];
  const double* x = res->solution;
  bool lopsided = false;
  double dn = 0, up = 0;
  if (table) {
    pcostset_estimate(worker, table, nullptr, c, &dn, &up, x[c]);
    lopsided = up > kPairSideRatio * dn + 1e-10;
  }
  if (!lopsided && third && third->n > c && (third->count[0][c] > 0 || third->count[1][c] > 0)) {
    pcostset_estimate(worker, third, nullptr, c, &dn, &up, 0.5);
    lopsided = up > kPairSideRatio * dn + 1e-10;
  }
  if (!lopsided) return 0;
  SolverEnv* env = s->model->Env;
  const int n = d->NumVars, m = d->NumConstrs;
  // Fractional columns per row, over the rows of the fractional columns.
  EnvBuffer<int> count;
  if (!count.alloc_zeroed(env, static_cast<std::size_t>(m) + 1)) return 10001;
  double scanned = 0;
  for (int j = 0; j < n; ++j) {
    if (!fractional_for_pairs(x[j])) continue;
    for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p) ++count[static_cast<std::size_t>(d->RowIndex[p])];
    scanned += d->ColLen[j];
  }
  if (work) *work += n + scanned;
  // First row: the partitioning row of c with the most fractional columns.
  int best = -1, best_count = kPairMinCount - 1;
  for (std::int64_t p = d->ColStart[c]; p < d->ColStart[c] + d->ColLen[c]; ++p) {
    const int i = d->RowIndex[p];
    const int k = count[static_cast<std::size_t>(i)];
    if (k < kPairMinCount || k < best_count || !partition_row(s, res, i)) continue;
    if (k > best_count || best < 0 || d->Sense[best] != '=') best = i, best_count = k;
  }
  if (work) *work += 4.0 * d->ColLen[c];
  if (best < 0) return 0;
  // Second row: over the fractional columns of the first, the partitioning rows they
  // share, scored by their down estimates and largest up estimate.
  EnvBuffer<double> down_sum, value_sum, up_max;
  EnvBuffer<int> shared;
  const std::size_t mm = static_cast<std::size_t>(m) + 1;
  if (!down_sum.alloc_zeroed(env, mm) || !value_sum.alloc_zeroed(env, mm) || !up_max.alloc_zeroed(env, mm) ||
      !shared.alloc_zeroed(env, mm))
    return 10001;
  const bool first_eq = d->Sense[best] == '=';
  double visited = 0;
  for (int j = 0; j < n; ++j) {
    if (!fractional_for_pairs(x[j])) continue;
    const std::int64_t b = d->ColStart[j], e = b + d->ColLen[j];
    bool in_first = false;
    for (std::int64_t p = b; p < e && !in_first; ++p) in_first = d->RowIndex[p] == best;
    if (!in_first) continue;
    double jd = 0, ju = 0;
    if (table) pcostset_estimate(worker, table, nullptr, j, &jd, &ju, x[j]);
    for (std::int64_t p = b; p < e; ++p) {
      const int r = d->RowIndex[p];
      ++visited;
      if (r == best || count[static_cast<std::size_t>(r)] <= 0 || (!first_eq && d->Sense[r] != '=') ||
          !partition_row(s, res, r))
        continue;
      const auto u = static_cast<std::size_t>(r);
      down_sum[u] += jd;
      value_sum[u] += x[j];
      up_max[u] = std::max(up_max[u], ju);
      ++shared[u];
    }
  }
  if (work) *work += 5.0 * visited;
  int second = -1;
  double best_score = -1.0;
  for (int r = 0; r < m; ++r) {
    const auto u = static_cast<std::size_t>(r);
    if (shared[u] < 2 || std::min(value_sum[u], 1.0 - value_sum[u]) < kPairMinShare) continue;
    const double score = std::max(down_sum[u], kScoreFloor) * std::max(up_max[u], kScoreFloor);
    if (score > best_score) best_score = score, second = r;
  }
  if (work) *work += 4.0 * m;
  if (second < 0) return 0;
  *r1 = best;
  *r2 = second;
  return 0;
}

// The two children of rows r1, r2: the first fixes to 0 the columns of r1 outside r2,
// the second those in both (columns already at 0 are left alone).
int row_pair_children(MipNode* node, int r1, int r2, MipNode** children, int* count, double* work) {
  MipState* s = node->owner;
  SolverEnv* env = s->model->Env;
  const ModelData* d = s->model->Data;
  const int n = d->NumVars;
  const double* ub = node_upper_bounds(node);
  EnvBuffer<int> fix[2];
  EnvBuffer<double> zeros;
  EnvBuffer<char> senses;
  EnvBuffer<signed char> mark;
  const std::size_t nn = static_cast<std::size_t>(n) + 1;
  if (!fix[0].alloc_zeroed(env, nn) || !fix[1].alloc_zeroed(env, nn) || !zeros.alloc_zeroed(env, nn) ||
      !senses.alloc_zeroed(env, nn) || !mark.alloc_zeroed(env, nn))
    return 10001;
  int nfix[2] = {0, 0};
  double entries = 0;
  for (int j = 0; j < n; ++j) {
    const std::int64_t b = d->ColStart[j], e = b + d->ColLen[j];
    int held = 0;
    bool in_first = false;
    for (std::int64_t p = b; p < e; ++p) {
      const int r = d->RowIndex[p];
      if (r == r1) in_first = true, ++held;
      else if (r == r2) ++held;
    }
    entries += d->ColLen[j];
    if (!in_first) continue;
    mark[static_cast<std::size_t>(j)] = static_cast<signed char>(held);
    if (ub[j] > 0) fix[held - 1][static_cast<std::size_t>(nfix[held - 1]++)] = j;
  }
  if (work) *work += 2.0 * entries;
  for (std::size_t k = 0; k < nn; ++k) senses[k] = '<';
  // Both estimates start at the node's; a candidate whose up side the child forces away
  // adds what its down side costs beyond its cheaper side.
  double est[2] = {node->data->estimate, node->data->estimate};
  const NodeLpResult* res = node->result;
  if (res && res->has_estimates && res->estimates) {
    for (int k = 0; k < res->candidates && k < res->frac_count; ++k) {
      const int j = res->cand[k];
      const int h = mark[static_cast<std::size_t>(j)];
      if (h < 1) continue;
      const double de = res->estimates[2 * k], ue = res->estimates[2 * k + 1];
      est[h - 1] += de - std::min(de, ue);
    }
  }
  for (int c = 0; c < 2; ++c) {
    MipNode** slot = &children[*count];
    const int rc = make_child(node, -1, kInf, 'N', nfix[c], fix[c].data(), zeros.data(), senses.data(), slot, work);
    if (*slot) {
      MipNode* ch = *slot;
      ch->data->symmetry = 0;
      ch->data->branch_weight = node->data->branch_weight + nfix[c];
      ch->data->estimate = est[c];
      if (s->obj_step <= -kInf) {
        const double f = res && res->frac_count > 0 ? res->frac_count : 0.0;
        ch->data->key = f + static_cast<double>(ch->data->branch_weight) / n;
      }
      ++*count;
    }
    if (rc != 0) return rc;
  }
  return 0;
}

// Bounds of the objectives of column j's children x <= f and x >= f + 1 from one dual
// step on j's row of the node's optimal tableau (each a lower bound of its child's
// optimum; kInf proves the side infeasible). Only while the worker's relaxation holds
// the node's own optimal solve; otherwise both stay -kInf.
void tableau_child_bounds(const MipNode* node, WorkerContext* worker, int j, double f, double obj[2], double* work) {
  obj[0] = obj[1] = -kInf;
  Relaxation* rel = worker ? worker->relax : nullptr;
  if (!rel || !rel->model || rel->quadratic || rel->owner != node->owner || rel->loaded_id != node->id ||
      rel->basis_id != node->id || !strongbranch_relaxation_ready(rel->model) || !rel->model->Stats ||
      j >= rel->model->Data->NumVars)
    return;
  const double z = node->lp_obj;
  if (!(std::fabs(rel->model->Stats->ObjVal - z) <= kSameObjective * (1.0 + std::fabs(z)))) return;
  double down = 0.0, up = 0.0;
  (void)soptadv_tableau_row(rel->model, j, &down, &up, work, f, f + 1.0);
  obj[0] = down >= kStrongInfinite ? kInf : z + down;
  obj[1] = up >= kStrongInfinite ? kInf : z + up;
}

// The tableau child bounds of the chosen column j: a side whose finite bound passes
// the cutoff puts the other side's bound into the node (*slot may move); both failing
// make the node infeasible. A side the step finds infeasible is left to its child's
// solve: the step passes over tableau entries below 1e-10, so its verdict of
// infeasibility is not a proof (the child's own solve gives one, with its Farkas row).
int tableau_cutoff(MipNode** slot, WorkerContext* worker, int j, double f, double obj[2], double* work) {
  MipNode* node = *slot;
  tableau_child_bounds(node, worker, j, f, obj, work);
  const double cutoff = tree_cutoff_value(node->owner);
  for (int side = 0; side < 2; ++side)
    if (obj[side] >= kInf) obj[side] = -kInf;
  const bool fail[2] = {obj[0] > cutoff, obj[1] > cutoff};
  if (fail[0] && fail[1]) {
    node_set_status(node, NodeStatus::Infeasible);
    return 0;
  }
  for (int side = 0; side < 2; ++side) {
    if (!fail[side]) continue;
    const double v = side == 0 ? f + 1.0 : f;
    const char sense = side == 0 ? '>' : '<';
    if (int rc = node_add_bound_changes(slot, 1, &j, &v, &sense, 1, work); rc != 0) return rc;
  }
  return 0;
}

// Full strong branching (mode 3) chooses the column when it can run; reliability strong
// branching (mode 0, see branch_strong_branching_due) teaches the pseudocosts the staged
// choice reads and chooses only a column with a failed side. Violated SOS constraints go
// first as in the plain choice. A node it proves infeasible or cut off gets no children,
// a chosen column with a failed side only its other child.
int strong_choice(MipNode** slot, WorkerContext* worker, MipNode** children, int* count, double* work) {
  MipNode* node = *slot;
  MipState* s = node->owner;
  const int mode = s->root->cut.var_branch;
  if (!branch_strong_branching_due(s) || !node->result || node->result->sos_count > 0) return 0;
  int chosen = -1, failed_side = -1;
  if (int rc = mode == 3 ? strongbranch_node_full(slot, worker, &chosen, &failed_side, work)
                         : strongbranch_node_reliable(slot, worker, &chosen, &failed_side, work);
      rc != 0)
    return rc;
  node = *slot;
  if (chosen < 0 || node->status != NodeStatus::Fractional) return 0;
  if (const PseudocostTable* t = context_pseudocosts(worker, s)) {
    if (int rc = store_estimates(node, worker, t, chosen, work); rc != 0) return rc;
  }
  node_update_estimate(node);
  const double x = node->result->solution[chosen];
  const double f = down_side(x);
  return column_children(node, chosen, x, f, children, count, work, failed_side);
}

// The staged choice of modes 0 and 1: the candidates of the highest priority (those
// with values within 1e6 first), the violated SOS constraints beside them, filtered in
// stages (branch_staged_filter); a remaining SOS is branched first, else the most
// fractional remaining column, the first on ties.
int staged_select(MipNode* node, WorkerContext* worker, int mode, int* index, int* kind, double* work) {
  MipState* s = node->owner;
  NodeLpResult* res = node->result;
  SolverEnv* env = s->model->Env;
  const ModelData* d = s->model->Data;
  const double* x = res->solution;
  const double tol = param_dbl<kRowIntFeasTol>(env);
  const int nf = res->cand && res->frac_count > 0 ? res->frac_count : 0;
  ScratchSet* kept = worker ? &worker->scratch : nullptr;
  ScratchArray<int> cols, sos;
  if (!cols.get(env, kept, kScratchStagedCols, static_cast<std::size_t>(nf) + 1) ||
      !sos.get(env, kept, kScratchStagedSos, static_cast<std::size_t>(d->NumSOS) + 1))
    return 10001;
  int nsos = 0;
  if (res->sos_count > 0) {
    for (int k = 0; k < d->NumSOS; ++k) {
      int first = -1, last = -1;
      for (int p = d->SOSStart[k]; p < d->SOSStart[k + 1]; ++p) {
        if (std::fabs(x[d->SOSMember[p]]) <= tol) continue;
        if (first < 0) first = p;
        last = p;
      }
      if (first >= 0 && last - first >= d->SOSType[k]) sos[static_cast<std::size_t>(nsos++)] = k;
    }
  }
  int top = -2147483647;
  for (int k = 0; k < nf; ++k) top = std::max(top, s->branch_priority ? s->branch_priority[res->cand[k]] : 0);
  int ncols = 0, moderate = 0;
  for (int k = 0; k < nf; ++k) {
    const int j = res->cand[k];
    if ((s->branch_priority ? s->branch_priority[j] : 0) != top) continue;
    cols[static_cast<std::size_t>(ncols++)] = j;
    if (std::fabs(x[j]) <= kHugeValue) ++moderate;
  }
  // Values beyond 1e6 go only when nothing else is left.
  if (moderate > 0 && moderate < ncols) {
    int kept = 0;
    for (int k = 0; k < ncols; ++k)
      if (std::fabs(x[cols[static_cast<std::size_t>(k)]]) <= kHugeValue)
        cols[static_cast<std::size_t>(kept++)] = cols[static_cast<std::size_t>(k)];
    ncols = kept;
  }
  if (work) *work += 4.0 * nf;
  // Mode 0 with a basis: an ordered group that splits the point well goes first.
  if (mode == 0 && ncols + nsos >= 2 && node->data->col_basis) {
    // The groups are found once, at the root, where no other worker runs.
    if (node->depth == 0)
      if (int rc = tree_detect_columns(s, work); rc != 0) return rc;
    int group = -1;
    group_choice(node, worker, &group, work);
    if (group >= 0) {
      *index = group;
      *kind = kBranchGroup;
      node_update_estimate(node);
      return 0;
    }
  }
  if (ncols + nsos >= 2) {
    if (int rc = branch_staged_filter(node, worker, mode, cols.data(), &ncols, sos.data(), &nsos, work); rc != 0)
      return rc;
  }
  if (nsos > 0) {
    const int k = sos[0];
    *index = k;
    *kind = d->SOSType[k] == 2 ? kBranchSos2 : kBranchSos1;
    return 0;
  }
  int best = -1;
  double best_frac = -1;
  for (int k = 0; k < ncols; ++k) {
    const int j = cols[static_cast<std::size_t>(k)];
    const double frac = fractionality(x[j]);
    if (frac > best_frac) {
      best = j;
      best_frac = frac;
    }
  }
  if (best < 0 && res->sos_count > 0) {
    // Violated at the relaxation point but no member beyond the tolerance of the split:
    // the first SOS the node's bounds leave open.
    if (int k = violated_sos(node, x); k >= 0) {
      *index = k;
      *kind = d->SOSType[k] == 2 ? kBranchSos2 : kBranchSos1;
      return 0;
    }
  }
  *index = best;
  *kind = best >= 0 ? kBranchColumn : kBranchNone;
  if (best >= 0) {
    if (const PseudocostTable* t = context_pseudocosts(worker, s)) {
      if (int rc = store_estimates(node, worker, t, best, work); rc != 0) return rc;
    }
    node_update_estimate(node);
  }
  return 0;
}

}  // namespace

int branch_select_variable(MipNode* node, WorkerContext* worker, int* index, int* kind, double* work) {
  *index = -1;
  *kind = kBranchNone;
  MipState* s = node->owner;
  NodeLpResult* res = node->result;
  if (!res || !res->solution) return 0;
  const double* x = res->solution;
  int mode = s->root->cut.var_branch;
  if (mode < 0) mode = s->quick_dive ? 1 : 0;
  if (mode <= 1) return staged_select(node, worker, mode, index, kind, work);
  if (res->sos_count > 0) {
    if (int k = violated_sos(node, x); k >= 0) {
      *index = k;
      *kind = s->model->Data->SOSType[k] == 2 ? kBranchSos2 : kBranchSos1;
      return 0;
    }
  }
  if (res->frac_count <= 0 || !res->cand) return 0;
  // Only the candidates of the highest branching priority compete.
  int top = -2147483647;
  for (int k = 0; k < res->frac_count; ++k)
    top = std::max(top, s->branch_priority ? s->branch_priority[res->cand[k]] : 0);
  const PseudocostTable* t = context_pseudocosts(worker, s);
  int best = -1;
  double best_frac = -1;
  for (int k = 0; k < res->frac_count; ++k) {
    const int j = res->cand[k];
    if ((s->branch_priority ? s->branch_priority[j] : 0) != top) continue;
    const double frac = fractionality(x[j]);
    if (frac > best_frac) {
      best = j;
      best_frac = frac;
    }
  }
  if (work) *work += 4.0 * res->frac_count;
  *index = best;
  *kind = best >= 0 ? kBranchColumn : kBranchNone;
  if (best >= 0) {
    if (t) {
      if (int rc = store_estimates(node, worker, t, best, work); rc != 0) return rc;
    }
    node_update_estimate(node);
  }
  return 0;
}

bool branch_strong_branching_due(const MipState* s) {
  const int mode = s->root->cut.var_branch;
  if (mode == 3) return true;
  if (mode != 0) return false;
  return param_int<param_row("VarBranch")>(s->model->Env) == 0 || tree_cutoff_value(s) < kNoCutoff;
}

namespace {

// Whether the cuts of s's root left its bound at the first relaxation's.
bool root_bound_unmoved(const MipState* s) {
  const double first = s->root_lp_obj, after = s->root_bound_after_cuts;
  return first > -kInf && after > -kInf && after <= first + 1e-6 * (1.0 + std::fabs(first));
}

}  // namespace

bool branch_flat_root(const MipState* s) {
  // A sub-MIP's root runs few or no cuts: its bound says nothing about flatness.
  if (s->model->Env->SubMipLevel != 0 || s->obj_step <= -kInf || tree_pool_entry_count(s->root) <= 0) return false;
  // Flat for the first search and for a restarted one: a restarted state's first
  // relaxation already holds the earlier roots' cuts (its own root may look flat where
  // the cuts did work: rout +28%), and its own cuts may move a bound that was flat
  // before (mas76, where the duals then cost twice the work).
  return root_bound_unmoved(s) && root_bound_unmoved(tree_root_state(s));
}

int branch_node(MipNode** slot, WorkerContext* worker, MipNode** children, int* count, int create, double* work) {
  MipNode* node = *slot;
  *count = 0;
  if (!create) return probe_node(slot, worker, work);
  children[0] = children[1] = nullptr;
  MipState* s = node->owner;
  if (s->root->scen) {
    // Over scenarios a node first settles which scenario it serves: one whose
    // incumbent its bound has reached gains nothing below it.
    if (scenarios_node_exhausted(node)) {
      node_set_status(node, NodeStatus::Cutoff);
      return 0;
    }
    if (const int k = scenarios_pick_branch(node); k >= 0) {
      const int j = s->root->scen->first + k;
      const double x = node->result && node->result->solution ? node->result->solution[j] : kInf;
      return column_children(node, j, x, 0.0, children, count, work);
    }
  }
  if (node->status != NodeStatus::Fractional) return branch_unsolved(node, children, count, work);
  if (int rc = strong_choice(slot, worker, children, count, work); rc != 0 || *count > 0) return rc;
  node = *slot;
  if (node->status != NodeStatus::Fractional) return 0;
  int index = -1, kind = kBranchNone;
  if (int rc = branch_select_variable(node, worker, &index, &kind, work); rc != 0) return rc;
  if (kind == kBranchSos1 || kind == kBranchSos2) return sos_children(node, index, children, count, work);
  if (kind == kBranchGroup) return group_children(node, index, children, count, work);
  if (kind != kBranchColumn && node->result && node->result->bilinear_count > 0) {
    if (int rc = bilinear_branch_node(node, children, count, work); rc != 0 || *count > 0) return rc;
  }
  if (kind != kBranchColumn || index < 0) return branch_unsolved(node, children, count, work);
  // Row pairs only when the user chooses the branching rule: under the automatic rule
  // they multiply the nodes of partitioning models (10teams 162 -> 1872).
  if (param_int<param_row("VarBranch")>(s->model->Env) != -1) {
    int r1 = -1, r2 = -1;
    if (int rc = row_pair_choice(node, worker, index, &r1, &r2, work); rc != 0) return rc;
    if (r1 >= 0) return row_pair_children(node, r1, r2, children, count, work);
  }
  const double x = node->result->solution[index];
  const double f = down_side(x);
  double obj[2];
  if (int rc = tableau_cutoff(slot, worker, index, f, obj, work); rc != 0) return rc;
  node = *slot;
  if (node->status != NodeStatus::Fractional) return 0;
  // Raised child bounds reorder the open nodes; measured on the MIPLIB set they cost
  // work (vpm2 +50%, blend2 +30%), so they go in only where the user chose VarBranch.
  const bool raise = param_int<param_row("VarBranch")>(s->model->Env) != -1;
  if (int rc = column_children(node, index, x, f, children, count, work, -1, raise ? obj : nullptr); rc != 0) return rc;
  return disjoint_integer_children(node, index, f, children, count, work);
}

int branch_row_pair_choice(MipNode* node, WorkerContext* worker, int c, int* r1, int* r2, double* work) {
  return row_pair_choice(node, worker, c, r1, r2, work);
}

int branch_row_pair_children(MipNode* node, int r1, int r2, MipNode** children, int* count, double* work) {
  *count = 0;
  children[0] = children[1] = nullptr;
  return row_pair_children(node, r1, r2, children, count, work);
}

void branch_group_choice(MipNode* node, WorkerContext* worker, int* group, double* work) {
  group_choice(node, worker, group, work);
}

int branch_group_children(MipNode* node, int k, MipNode** children, int* count, double* work) {
  *count = 0;
  children[0] = children[1] = nullptr;
  return group_children(node, k, children, count, work);
}

void branch_tableau_child_bounds(const MipNode* node, WorkerContext* worker, int j, double f, double obj[2],
                                 double* work) {
  tableau_child_bounds(node, worker, j, f, obj, work);
}
