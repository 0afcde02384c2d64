// Orbit tightenings at the root: objective orbit fixing and orbit row tightening.
//
// Both break symmetry: they choose one member of an orbit to carry a bound that some
// image of every better solution satisfies. They change the global domain directly (not
// through boundset_tighten_bound, whose tightenings are imaged across orbits), count as
// symmetry-breaking changes (a later detection reads the global bounds) and release the
// structure, whose group no longer keeps the domain.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "mip/boundset.h"
#include "mip/boundstr.h"
#include "mip/node.h"
#include "mip/symmetry.h"
#include "mip/tree.h"
#include "mip/tree_detect.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "presolve/propset.h"
#include "runtime/intstack.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"

namespace {

constexpr int kRowSymmFixPasses = param_row("QUOR_PAR_SYMMFIXPASSES");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowInfBound = param_row("QUOR_PAR_INFBOUND");
constexpr double kGapTol = 1e-8;
constexpr double kFixedWidth = 1e-13;
constexpr double kHugeBound = 1e30;
constexpr double kMoveTol = 1e-6;
constexpr int kDefaultSweeps = 20;

void charge(double* work, double v) {
  if (work) *work += v;
}

// A symmetry-breaking global change; false once the domain is empty.
bool break_bound(MipState* s, int j, char sense, double v, double* work) {
  GlobalDomain* g = s->domain;
  if (propset_is_infeasible(g->engine)) return false;
  propset_change_bound(g->engine, j, sense, work, v);
  SymmetryState* ss = s->symm;
  ss->breaks += 1;
  ss->fixings += 1;
  return !propset_is_infeasible(g->engine);
}

struct Stacks {
  SolverEnv* env;
  IntStack* rows = nullptr;
  IntStack* quads = nullptr;
  ~Stacks() {
    intstack_free(env, &rows);
    intstack_free(env, &quads);
  }
};

}  // namespace

void boundstr_symmetry_objective_fixing(MipNode* node, double* work) {
  MipState* s = node->owner;
  SymmetryState* ss = s->symm;
  const SymmetryStructure* st = symmetry_structure_of(s);
  if (!ss || !st || !s->domain || boundset_is_infeasible(s->domain)) return;
  const ModelData* d = s->model->Data;
  const int n = d->NumVars;
  const double z = tree_incumbent_objective(s), beta = tree_best_bound(s, 0), sigma = s->obj_step;
  const int c = s->int_obj_cols;
  const double c0 = d->ObjCon;
  if (c < 0 || sigma <= 0.001 || z >= 1e99) return;
  if (!(std::fabs(z - beta - sigma) < kGapTol)) return;
  const bool at_top = std::fabs(z - c0 - sigma * c) < kGapTol;
  const bool at_const = std::fabs(z - c0) < kGapTol;
  if (!at_top && !at_const) return;
  int i = -1;
  for (int j = 0; j < n && i < 0; ++j)
    if (d->Obj[j] != 0.0) i = j;
  charge(work, n);
  if (i < 0) return;
  const double* lb = tree_local_lower_bounds(s);
  const double* ub = tree_local_upper_bounds(s);
  if (s->col_types[i] != 'B' || lb[i] != 0.0 || ub[i] != 1.0) return;
  if (!at_const && !(std::fabs(z - d->Obj[i] * c - c0) < kGapTol)) return;
  int count = 0;
  for (int j = 0; j < n; ++j) {
    if (d->Obj[j] == 0.0) continue;
    if (s->col_types[j] != 'B' || st->orbit_start[j] != st->orbit_start[i]) return;
    ++count;
  }
  if (count != c) return;
  symmetry_free_orbits(s->model->Env, &ss->structure);
  for (int j = 0; j < n; ++j) {
    if (d->Obj[j] == 0.0) continue;
    const bool first = j == i;
    // Incumbent at the top: a better point leaves exactly one column at 0, and some image
    // of it leaves the first one there; at the constant: exactly one at 1.
    const char sense = !at_const ? (first ? '<' : '>') : (first ? '>' : '<');
    const double v = !at_const ? (first ? 0.0 : 1.0) : (first ? 1.0 : 0.0);
    if (!break_bound(s, j, sense, v, work)) break;
  }
  (void)boundset_propagate(s, work);
  if (boundset_is_infeasible(s->domain)) node_set_status(node, NodeStatus::Infeasible);
}

int boundstr_symmetry_row_tightening(MipNode* node, int small_budget, double* work) {
  MipState* s = node->owner;
  SymmetryState* ss = s->symm;
  const SymmetryStructure* st = symmetry_structure_of(s);
  SolverEnv* env = s->model->Env;
  const ModelData* d = s->model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  if (!ss || !st || st->flag || !s->domain || m < 3 || boundset_is_infeasible(s->domain)) {
    if (s->domain && boundset_is_infeasible(s->domain)) node_set_status(node, NodeStatus::Infeasible);
    return 0;
  }
  const int P0 = param_int<kRowSymmFixPasses>(env);
  const int P = P0 < 0 ? kDefaultSweeps : P0;
  const double W = P0 < 0 ? 0.1 * s->work_at_root_end + 0.1 * s->summed_work + 1e8 : 1e100;
  const double tol_int = param_dbl<kRowIntFeasTol>(env);
  const double feastol = s->feastol > 0 ? s->feastol : 1e-6;
  if (!d->RowStart) {
    if (int rc = misc_build_row_matrix(s->model); rc != 0) return rc;
    d = s->model->Data;
  }
  EnvBuffer<double> box, ysum, bsum;
  EnvBuffer<int> labels;
  EnvBuffer<char> mixed;
  if (!box.alloc_zeroed(env, 2u * static_cast<std::size_t>(n) + 1) || !ysum.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !bsum.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !labels.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !mixed.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return 10001;
  double* lb = box.data();
  double* ub = lb + n;
  // Each find is propagated through the model's rows on the working box.
  if (!s->prop_rows) {
    if (int rc = boundstr_rows_build(env, s->model->Data, s->col_types, tree_quad_flags(s), &s->prop_rows); rc != 0) return rc;
  }
  const NodePropRows* pr = s->prop_rows;
  if (pr->n != n) return 0;
  Stacks stacks{env};
  if (intstack_create(env, -pr->m, pr->m + pr->nsos, &stacks.rows, nullptr) != 0) return 10001;
  if (pr->nq1 + pr->nq2 > 0 && intstack_create(env, 0, pr->nq1 + pr->nq2, &stacks.quads, nullptr) != 0) return 10001;
  PropScope prop{};
  prop.env = env;
  prop.pr = pr;
  prop.lb = lb;
  prop.ub = ub;
  prop.rows = stacks.rows;
  prop.quads = stacks.quads;
  prop.int_tol = param_dbl<kRowIntFeasTol>(env);
  prop.inf_bound = param_dbl<kRowInfBound>(env);
  prop.work = work;
  std::memcpy(lb, tree_local_lower_bounds(s), sizeof(double) * static_cast<std::size_t>(n));
  std::memcpy(ub, tree_local_upper_bounds(s), sizeof(double) * static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) labels[j] = st->orbit_start[j];
  const double start = work ? *work : 0.0;
  auto spent = [&] { return (work ? *work : 0.0) - start; };
  bool changed_any = false, empty = false, stop = false;
  for (int sweep = 0; sweep < P && !empty && !stop; ++sweep) {
    bool changed = false;
    for (int r = 0; r < m && !empty; ++r) {
      const char sense = d->Sense[r];
      const std::int64_t rb = d->RowStart[r], re = d->RowEnd ? d->RowEnd[r] : d->RowStart[r + 1];
      bool found_here = false;
      for (int dir = 0; dir < 2 && !found_here; ++dir) {
        // Rows read as sum t a x <= t b: '<' rows with t = 1, '>' rows with t = -1, '=' rows both.
        double t;
        if (sense == '=') t = dir == 0 ? -1.0 : 1.0;
        else if (dir == 1) continue;
        else t = sense == '<' ? 1.0 : -1.0;
        double v = -t * d->Rhs[r];
        bool abandon = false;
        for (std::int64_t k = rb; k < re && !abandon; ++k) {
          const int j = d->RowColIndex[k];
          const double ta = t * d->RowValue[k];
          if (std::fabs(ub[j] - lb[j]) <= kFixedWidth) {
            v += ta * lb[j];
            continue;
          }
          const double bnd = ta > 0 ? lb[j] : ub[j];
          // An infinite bound is stored as 1e30 itself: in the sums it would absorb
          // every finite term and leave a bound that no solution needs.
          if (std::fabs(bnd) >= kHugeBound) {
            abandon = true;
            break;
          }
          const int o = labels[j];
          ysum[o] += ta;
          bsum[o] += ta * bnd;
          if (ta > 0) mixed[o] = 1;
          v += ta * bnd;
        }
        charge(work, 4.0 * static_cast<double>(re - rb));
        int find = -1;
        double Z = 0;
        for (std::int64_t k = rb; k < re && !abandon && find < 0; ++k) {
          const int j = d->RowColIndex[k];
          if (std::fabs(ub[j] - lb[j]) <= kFixedWidth) continue;
          const int o = labels[j];
          const double Y = ysum[o];
          if (!(Y < 0) || mixed[o]) continue;
          double z = -(v - bsum[o]) / Y;
          if (s->col_types[j] != 'C') z = std::ceil(z - tol_int);
          if (z > lb[j] + feastol && z - lb[j] >= 0.2 * (ub[j] - lb[j])) find = j, Z = z;
        }
        for (std::int64_t k = rb; k < re; ++k) {
          const int o = labels[d->RowColIndex[k]];
          ysum[o] = bsum[o] = 0.0;
          mixed[o] = 0;
        }
        if (find < 0) continue;
        found_here = true;
        int infeasible = 0;
        if (int rc = boundstr_change_bound(&prop, find, '>', Z, 1.0, -1, kPropFollow, &infeasible); rc != 0) return rc;
        if (!infeasible) {
          if (int rc = boundstr_propagate(&prop, &infeasible); rc != 0) return rc;
        }
        if (infeasible || lb[find] > ub[find] + feastol) {
          empty = true;
          break;
        }
        changed = changed_any = true;
        // The orbits of the permutations that keep the working lower bounds.
        int cnt = 0;
        if (int rc = symmetry_cheap_search(env, st, n, labels.data(), lb, st->orbit_start, st->order, &cnt, work);
            rc != 0)
          return rc;
      }
      if (found_here) {
        if (spent() > 5 * W || misc_check_limits(env, nullptr) != 0) {
          stop = true;
          break;
        }
        --r;  // the same row again
      }
    }
    if (stop || empty || !changed || spent() > W || misc_check_limits(env, nullptr) != 0) break;
    // The full search on the working box; another sweep only when it found symmetry.
    SymmetryResult found{};
    if (int rc = symmetry_find_permutations(s, node, lb, ub, small_budget, 0, &found, labels.data(), 0, work); rc != 0)
      return rc;
    if (found.generators == 0) break;
  }
  if (!changed_any && !empty) return 0;
  symmetry_free_orbits(env, &ss->structure);
  if (empty) {
    node_set_status(node, NodeStatus::Infeasible);
    return 0;
  }
  const double* glb = tree_local_lower_bounds(s);
  const double* gub = tree_local_upper_bounds(s);
  for (int j = 0; j < n; ++j) {
    if (lb[j] > glb[j] + kMoveTol && !break_bound(s, j, '>', lb[j], work)) break;
    if (ub[j] < gub[j] - kMoveTol && !break_bound(s, j, '<', ub[j], work)) break;
  }
  if (boundset_propagate(s, work)) {
    node_set_status(node, NodeStatus::Infeasible);
    return 0;
  }
  s->cut.symmetry = -2;
  return 0;
}
