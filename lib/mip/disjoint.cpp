// Dominance changes for the children of a column branching (see disjoint.h).
//
// Child 0 holds x_j <= f, child 1 x_j >= f + 1 (f = floor(v)). Moving x_j from a
// solution of child 0 up to f + 1 keeps every row whose largest activity over the
// node's bounds is within its right-hand side, so when no row and no objective term
// locks x_j upwards child 0 is dominated as a whole. With exactly one locking row
// a x_j + R <= b (a > 0), a solution of child 0 moves when R + a (f + 1) <= b: child
// 0 keeps only R + a (f + 1) > b, and with s = Rmax + a (f + 1) - b each other entry
// (k, c) of the row must carry R past it: c > 0 gives x_k > ub_k - s / c, c < 0
// x_k < lb_k + s / |c|. The downward side is the mirror (a < 0, move to f, child 1).
// An integral row (its slack type not 'C') needs R + a (f + 1) >= b + 1: s less one.
#include "mip/disjoint.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "mip/boundstr.h"
#include "mip/node.h"
#include "mip/symmetry.h"
#include "mip/tree.h"
#include "mip/tree_detect.h"
#include "model/classify.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/param.h"

namespace {

constexpr int kRowDisjoint = param_row("QUOR_PAR_DISJOINT");
constexpr int kRowDualReductions = param_row("DualReductions");
constexpr int kRowLazyConstraints = param_row("LazyConstraints");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");

// Bounds at or beyond this are infinite: a row reaching one has no finite largest
// activity and derives nothing.
constexpr double kInfBound = 1e30;
// Share of FeasibilityTol by which a row's largest activity may pass its right-hand
// side and still count as never binding.
constexpr double kLockShare = 0.1;
// A derived bound must cut this much off the node's range to be worth a change.
constexpr double kLeastCut = 0.5;
// Lock count of an objective term: it settles the direction on its own.
constexpr int kObjectiveLock = 2;

// Largest activity of row i over [lb, ub]; 1e100 when unbounded.
double row_max_activity(const NodePropRows* pr, int i, const double* lb, const double* ub, double* work) {
  double m = 0.0;
  for (std::int64_t q = pr->start[i]; q < pr->start[i + 1]; ++q) {
    const int k = pr->ind[q];
    const double c = pr->val[q];
    const double b = c > 0 ? ub[k] : lb[k];
    if (std::fabs(b) >= kInfBound) return 1e100;
    m += c * b;
  }
  if (work) *work += 2.0 * static_cast<double>(pr->start[i + 1] - pr->start[i]);
  return m;
}

bool integral(double x) { return std::fabs(x - std::round(x)) <= 1e-9; }

// Every entry and the right-hand side integral, every column integer.
bool integral_row(const NodePropRows* pr, int i) {
  if (!integral(pr->rhs[i])) return false;
  for (std::int64_t q = pr->start[i]; q < pr->start[i + 1]; ++q)
    if (pr->types[pr->ind[q]] == 'C' || !integral(pr->val[q])) return false;
  return true;
}

}  // namespace

namespace {

void decide(const DisjointInputs& in, DisjointPlan& plan, double* work) {
  const NodePropRows* pr = in.rows;
  const int j = in.col;
  const double* lb = in.lb;
  const double* ub = in.ub;
  if (lb[j] >= ub[j]) return;
  const double f = in.down;
  for (int t = 0; t < in.col_rows; ++t)
    if (pr->sense[in.row_of[t]] == '=') return;
  // Locks: up what stops x_j from rising, down what stops it from falling.
  int up = in.obj > 0 ? kObjectiveLock : 0;
  int down = in.obj < 0 ? kObjectiveLock : 0;
  int up_row = -1, down_row = -1;
  double up_a = 0, down_a = 0, up_max = 0, down_max = 0;
  for (int t = 0; t < in.col_rows && (up <= 1 || down <= 1); ++t) {
    const int i = in.row_of[t];
    const double a = in.coef_of[t];
    if (a == 0.0) continue;
    const double mx = row_max_activity(pr, i, lb, ub, work);
    if (mx - pr->rhs[i] <= kLockShare * in.feas_tol) continue;
    if (a > 0) {
      ++up;
      up_row = i, up_a = a, up_max = mx;
    } else {
      ++down;
      down_row = i, down_a = a, down_max = mx;
    }
  }
  if (up > 1 && down > 1) return;
  if (up == 0) {
    plan.release = 0;
    return;
  }
  if (down == 0) {
    plan.release = 1;
    return;
  }
  // One locking row on a side: the child on its far side keeps what the row holds.
  int child, i;
  double a, mx;
  if (down == 1) {
    child = 1, i = down_row, a = down_a, mx = down_max;
  } else if (up == 1) {
    child = 0, i = up_row, a = up_a, mx = up_max;
  } else {
    return;
  }
  if (mx >= 1e100) return;
  // Rmax: the row's largest activity without x_j; the move puts x_j at its target.
  const double xj_at_max = a > 0 ? ub[j] : lb[j];
  const double target = child == 0 ? f + 1.0 : f;
  double s = (mx - a * xj_at_max) + a * target - pr->rhs[i];
  if (in.slack_types && in.slack_types[i] != 'C' && integral_row(pr, i)) s -= 1.0;
  if (s <= -in.feas_tol) {
    plan.release = child;
    return;
  }
  s = std::max(s, 0.0);
  for (std::int64_t q = pr->start[i]; q < pr->start[i + 1]; ++q) {
    const int k = pr->ind[q];
    const double c = pr->val[q];
    if (k == j || c == 0.0) continue;
    const bool cont = pr->types[k] == 'C';
    if (c < 0) {
      double w = lb[k] + s / -c;
      if (!cont) w = std::floor(w + in.int_tol);
      if (w < ub[k] - kLeastCut) plan.changes.push_back({k, '<', w});
    } else {
      double w = ub[k] - s / c;
      if (!cont) w = std::ceil(w - in.int_tol);
      if (w > lb[k] + kLeastCut) plan.changes.push_back({k, '>', w});
    }
  }
  if (work) *work += 2.0 * static_cast<double>(pr->start[i + 1] - pr->start[i]);
  // A change that empties the child's range leaves it with dominated solutions only.
  for (const DisjointChange& c : plan.changes) {
    const bool empty = c.sense == '<' ? c.value < lb[c.col] - in.feas_tol : c.value > ub[c.col] + in.feas_tol;
    if (empty) {
      plan.changes.clear();
      plan.release = child;
      return;
    }
  }
  if (!plan.changes.empty()) plan.child = child;
}

}  // namespace

int disjoint_integer_plan(const DisjointInputs& in, DisjointPlan* plan, double* work) {
  try {
    decide(in, *plan, work);
  } catch (const std::bad_alloc&) {
    plan->changes.clear();
    plan->release = plan->child = -1;
    return 10001;
  }
  return 0;
}

int disjoint_integer_children(MipNode* node, int j, double f, MipNode** children, int* count, double* work) {
  if (*count != 2 || !children[0] || !children[1]) return 0;
  MipState* s = node->owner;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  if (param_int<kRowDisjoint>(env) == 0 || param_int<kRowDualReductions>(env) == 0 ||
      param_int<kRowLazyConstraints>(env) != 0)
    return 0;
  if (d->NumQNZs > 0 || d->NumQConstrs > 0 || d->NumSOS > 0 || d->NumGenConstrs > 0 || d->NumPWLInUse > 0 ||
      d->NumBilinear > 0 || misc_model_has_aux_parts(model) || misc_model_has_semi_columns(model) || s->root->pool_mode > 0)
    return 0;
  // Symmetry handling keeps one solution of each orbit, which may be the one this
  // rule drops: the two reductions do not combine.
  if (symmetry_structure_of(s) || symmetry_structure_of(s->root)) return 0;
  // Nor with the switched-network rule, whose rerouted flows may leave the bounds
  // given here.
  if (s->switchnet) return 0;
  if (!s->col_types || s->col_types[j] == 'C' || !d->ColStart) return 0;
  if (!s->prop_rows) {
    if (int rc = boundstr_rows_build(env, d, s->col_types, tree_quad_flags(s), &s->prop_rows); rc != 0) return rc;
  }
  const std::int64_t beg = d->ColStart[j];
  DisjointInputs in{};
  in.rows = s->prop_rows;
  in.slack_types = s->col_types + d->NumVars;
  in.lb = node_lower_bounds(node);
  in.ub = node_upper_bounds(node);
  in.col = j;
  in.down = f;
  in.obj = d->Obj[j];
  in.col_rows = d->ColLen[j];
  in.row_of = d->RowIndex + beg;
  in.coef_of = d->ColValue + beg;
  in.feas_tol = param_dbl<kRowFeasTol>(env);
  in.int_tol = param_dbl<kRowIntFeasTol>(env);
  DisjointPlan plan(env);
  if (int rc = disjoint_integer_plan(in, &plan, work); rc != 0) return rc;
  if (plan.release >= 0) {
    node_release(env, &children[plan.release]);
    if (plan.release == 0) children[0] = children[1], children[1] = nullptr;
    *count = 1;
    return 0;
  }
  if (plan.child < 0) return 0;
  BoundChangeList* list = nullptr;
  int rc = 0;
  for (const DisjointChange& c : plan.changes) {
    rc = node_record_bound_changes(children[plan.child], &list, 1, &c.col, &c.value, &c.sense, 0, work);
    if (rc != 0) break;
  }
  if (rc == 0) rc = node_apply_bound_change_list(&children[plan.child], list, work);
  node_free_bound_change_list(env, &list);
  return rc;
}
