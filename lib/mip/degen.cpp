#include "mip/degen.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include "mip/heursource.h"
#include "mip/heursubmit.h"
#include "mip/node.h"
#include "mip/relsolve.h"
#include "mip/tree.h"
#include "model/attrget.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowIterationLimit = param_row("IterationLimit");
constexpr int kRowInfBound = param_row("QUOR_PAR_INFBOUND");
constexpr int kRowSeed = param_row("Seed");
constexpr double kZero = 1e-10;
// Directed moves need this many fractional columns; more than kDualFrom take the dual simplex.
constexpr int kDirectedMin = 10;
constexpr int kDualFrom = 99;

bool is_integral_type(char t) { return t != 'C'; }

int frac_count_of(const MipState* s, const double* x, int n, double tol) {
  int c = 0;
  for (int j = 0; j < n; ++j)
    if (is_integral_type(s->col_types[j]) && x[j] - std::floor(x[j] + tol) >= tol) ++c;
  return c;
}

double iterations_of(const SolverModel* lp) { return lp->Stats ? std::max(0.0, lp->Stats->IterCount) : 0.0; }

// A generator of the node's own: the moves of a node are the same on every thread.
std::uint64_t node_seed(const MipNode* node, int salt) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL;
  const std::uint64_t id = static_cast<std::uint64_t>(std::max(0.0, node->id));
  const std::uint64_t seed = static_cast<std::uint64_t>(param_int<kRowSeed>(node->owner->model->Env));
  for (std::uint64_t v : {id, seed, static_cast<std::uint64_t>(salt)}) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h *= 0xbf58476d1ce4e5b9ULL;
  }
  return h | 1;
}

// Re-solves the relaxation from basis vb, cb (when it differs from the node's) and
// refreshes the node's result. A start that does not end optimal leaves the node to be
// solved again from its own basis.
int install_basis(MipNode* node, Relaxation* rel, const int* vb, const int* cb, WorkTimer* timer) {
  const int n = node->owner->model->Data->NumVars;
  const int m = rel->model->Data->NumConstrs;
  const int* old = node->data->col_basis;
  if (old && std::memcmp(old, vb, sizeof(int) * static_cast<std::size_t>(n)) == 0 &&
      std::memcmp(old + n, cb, sizeof(int) * static_cast<std::size_t>(m)) == 0)
    return 0;
  if (int rc = relsolve_solve_from_basis(rel, vb, cb, timer); rc != 0) return rc;
  const double iters = iterations_of(rel->model);
  // Solved optimal: the node starts from this basis as its own.
  if (rel->model->Status == 2) rel->basis_id = node->id;
  if (int rc = relsolve_solve_relaxation(node, rel, timer); rc != 0) return rc;
  node->result->simplex_iters += iters;
  return 0;
}

bool optimal_fractional(const MipNode* node, const Relaxation* rel) {
  const NodeLpResult* res = node->result;
  const NodeData* nd = node->data;
  return !rel->quadratic && res && res->solution && res->lp_status == kNodeLpOptimal &&
         node->status == NodeStatus::Fractional && res->frac_count > 0 && nd && nd->col_basis &&
         nd->basis_rows == rel->model->Data->NumConstrs && rel->model->Status == 2;
}

}  // namespace

int degen_node_count(int degen_moves_param) { return degen_moves_param == -1 ? -1 : degen_moves_param; }

int degen_moves(MipNode* node, WorkerContext* worker, Relaxation* rel, int count, WorkTimer* timer) {
  if (count == 0 || !optimal_fractional(node, rel)) return 0;
  MipState* s = node->owner;
  SolverEnv* env = s->model->Env;
  const int n = s->model->Data->NumVars;
  const bool light = count < 0;
  const int moves = light ? -count : count;
  if (!light && node->result->frac_count < kDirectedMin) return 0;
  SolverModel* lp = rel->model;
  const int m = lp->Data->NumConstrs;
  const double tol = param_dbl<kRowIntFeasTol>(env);
  const double infbound = param_dbl<kRowInfBound>(env);
  const std::size_t nn = static_cast<std::size_t>(n) + 1, mm = static_cast<std::size_t>(m) + 1;
  const std::size_t nm = static_cast<std::size_t>(n) + static_cast<std::size_t>(m);

  EnvBuffer<double> lb, ub, obj, prev_obj, kept_obj, x;
  EnvBuffer<int> vb, cb, face_vb, face_cb;
  EnvBuffer<char> sense, fixed;
  if (!lb.alloc_zeroed(env, nn) || !ub.alloc_zeroed(env, nn) || !obj.alloc_zeroed(env, nn) ||
      !prev_obj.alloc_zeroed(env, nn) || !kept_obj.alloc_zeroed(env, nn) || !x.alloc_zeroed(env, nn) ||
      !vb.alloc_zeroed(env, nn) || !cb.alloc_zeroed(env, mm) || !face_vb.alloc_zeroed(env, nn) ||
      !face_cb.alloc_zeroed(env, mm) || !sense.alloc_zeroed(env, mm) || !fixed.alloc_zeroed(env, nn))
    return 10001;

  // The face model: a copy of the relaxation with the node's bounds, columns with a
  // nonzero reduced cost fixed where they sit, rows with a nonzero dual as equations.
  SolverModel* face = QRXcopymodel(lp);
  if (!face) return 10001;
  int rc = 0;
  int method = node->result->frac_count > kDualFrom ? 1 : 0;
  double threshold = method == 1 ? 0.0 : 0.3 * n + m;
  double max_primal = 0.0, max_dual = 0.0;
  bool have_prev = false, have_kept = false;
  int stalls = 0;
  std::uint64_t rng = node_seed(node, count);
  SolverEnv* fenv = QRXgetenv(face);
  {
    const double* sol = node->result->solution;
    const double* rcost = sol + nm;
    const double* pi = sol + nm + n;
    const int* nvb = node->data->col_basis;
    const double* nlb = node_lower_bounds(node);
    const double* nub = node_upper_bounds(node);
    for (int j = 0; j < n; ++j) {
      lb[j] = nlb[j];
      ub[j] = nub[j];
      if (std::fabs(rcost[j]) <= kZero) continue;
      if (nvb[j] == -1 && std::fabs(nlb[j]) < infbound) {
        ub[j] = nlb[j];
        fixed[j] = 1;
      } else if (nvb[j] == -2 && std::fabs(nub[j]) < infbound) {
        lb[j] = nub[j];
        fixed[j] = 1;
      }
    }
    for (int i = 0; i < m; ++i) {
      sense[i] = lp->Data->Sense[i];
      if (nvb[n + i] != 0 && std::fabs(pi[i]) > kZero) sense[i] = '=';
    }
    if ((rc = QRXsetdblattrarray(face, "LB", 0, n, lb.data())) != 0 ||
        (rc = QRXsetdblattrarray(face, "UB", 0, n, ub.data())) != 0 ||
        (m > 0 && (rc = QRXsetcharattrarray(face, "Sense", 0, m, sense.data())) != 0) ||
        (rc = QRXupdatemodel(face)) != 0)
      goto done;
    (void)QRXsetintparam(fenv, "OutputFlag", 0);
    (void)QRXsetintparam(fenv, "Presolve", 0);
    (void)QRXsetintparam(fenv, "Threads", 1);
    (void)QRXsetdblparam(fenv, "Cutoff", kSolverInfinity);
    // Each face solve is capped near the root relaxation's effort.
    const double cap = 5.0 * std::max(s->root->root_iters, 0.0) + 1000.0 + 2.0 * (n + m);
    (void)QRXsetdblparam(fenv, "IterationLimit", cap);
  }

  for (int move = 0; move < moves; ++move) {
    if (tree_check_termination(s->root, timer) != 1) break;
    const int c0 = node->result->frac_count;
    const double* cur = node->result->solution;
    const double* nlb = node_lower_bounds(node);
    const double* nub = node_upper_bounds(node);
    // The face objective: random over the integer columns (light), else pulling each
    // fractional value towards its nearer bound.
    int middle = -1, zero = -1, middles = 0, zeros = 0;
    for (int j = 0; j < n; ++j) {
      obj[j] = 0.0;
      if (!is_integral_type(s->col_types[j]) || fixed[j]) continue;
      const double r = misc_rand_double(&rng);
      if (light) {
        obj[j] = r;
        continue;
      }
      const double v = cur[j], l = nlb[j], u = nub[j];
      if (v < l + tol) obj[j] = 1.0 + 0.001 * r;
      else if (v > u - tol) obj[j] = -1.0 - 0.001 * r;
      else if (v < l + 0.5) obj[j] = 1.0 - 2.0 * (v - l) + 0.001 * r;
      else if (v > u - 0.5) obj[j] = 2.0 * (u - v) - 1.0 - 0.001 * r;
      if (v >= l + tol && v <= u - tol && (v < l + 0.5 || v > u - 0.5)) {
        if (misc_rand_double(&rng) * ++middles < 1.0) middle = j;
      } else if (obj[j] == 0.0) {
        if (misc_rand_double(&rng) * ++zeros < 1.0) zero = j;
      }
    }
    if (have_prev) {
      bool close = true;
      for (int j = 0; j < n && close; ++j) close = std::fabs(obj[j] - prev_obj[j]) <= 0.1;
      const int pick = zero >= 0 ? zero : middle;
      if (close && pick >= 0) obj[pick] = 200.0 * misc_rand_double(&rng) - 100.0;
    }
    // Warm start: the face's own basis while the objective moved little from the last
    // one, else the node's basis.
    double q = 0.0, p = 0.0;
    for (int j = 0; j < n; ++j) {
      if (have_prev) q += (obj[j] - prev_obj[j]) * (obj[j] - prev_obj[j]);
      if (have_kept) p += (obj[j] - kept_obj[j]) * (obj[j] - kept_obj[j]);
    }
    q = std::sqrt(q);
    p = std::sqrt(p);
    if ((rc = QRXsetdblattrarray(face, "Obj", 0, n, obj.data())) != 0) break;
    if (!(have_prev && have_kept && p - q > 0.1 * std::max(p, q))) {
      std::memcpy(face_vb.data(), node->data->col_basis, sizeof(int) * static_cast<std::size_t>(n));
      std::memcpy(face_cb.data(), node->data->col_basis + n, sizeof(int) * static_cast<std::size_t>(m));
      if ((rc = QRXsetintattrarray(face, "VBasis", 0, n, face_vb.data())) != 0) break;
      if (m > 0 && (rc = QRXsetintattrarray(face, "CBasis", 0, m, face_cb.data())) != 0) break;
    }
    std::memcpy(prev_obj.data(), obj.data(), sizeof(double) * static_cast<std::size_t>(n));
    have_prev = true;
    (void)QRXsetintparam(fenv, "Method", method);
    if ((rc = QRXoptimize(face)) != 0) break;
    int status = 0;
    double iters = 0.0;
    (void)QRXgetintattr(face, "Status", &status);
    (void)QRXgetdblattr(face, "IterCount", &iters);
    node->result->simplex_iters += iters;
    if (timer) timer->work += 10.0 * (static_cast<double>(n) + m);
    // Primal simplex until its moves grow long, then the dual.
    if (method == 0) {
      max_primal = std::max(max_primal, iters);
      if (max_primal > threshold) method = 1;
    } else {
      max_dual = std::max(max_dual, iters);
      threshold = max_dual;
      if (max_primal < iters && !node->data->row_values) method = 0;
    }
    if (status != 2) break;
    if ((rc = QRXgetdblattrarray(face, "X", 0, n, x.data())) != 0) break;
    const int c = frac_count_of(s, x.data(), n, tol);
    if (c == 0) {
      // An integral optimal vertex of the face is a solution of the node.
      double val = 0.0;
      (void)QRXgetdblattr(lp, "ObjVal", &val);
      int accepted = 0;
      if ((rc = sideeffect_submit_heuristic_solution(node, worker, x.data(), val, kHeurDegenMoves, &accepted, timer)) !=
          0)
        break;
    }
    if (c < c0 || light) {
      if ((rc = QRXgetintattrarray(face, "VBasis", 0, n, face_vb.data())) != 0) break;
      if (m > 0 && (rc = QRXgetintattrarray(face, "CBasis", 0, m, face_cb.data())) != 0) break;
      // Columns fixed in the face keep the bound status they had.
      const int* nvb = node->data->col_basis;
      for (int j = 0; j < n; ++j) vb[j] = fixed[j] && face_vb[j] != 0 ? nvb[j] : face_vb[j];
      for (int i = 0; i < m; ++i) cb[i] = face_cb[i] != 0 && nvb[n + i] != 0 ? nvb[n + i] : face_cb[i];
      if ((rc = install_basis(node, rel, vb.data(), cb.data(), timer)) != 0) break;
      std::memcpy(kept_obj.data(), obj.data(), sizeof(double) * static_cast<std::size_t>(n));
      have_kept = true;
      if (!optimal_fractional(node, rel)) break;
    }
    const int now = node->result->frac_count;
    if (!node->data->row_values && now < c0) {
      if ((rc = degen_shift_to_bounds(node, rel, timer)) != 0) break;
      if (!optimal_fractional(node, rel)) break;
    }
    if (node->result->frac_count >= c0 - 2 && ++stalls == 2) break;
  }
done:
  QRXfreemodel(face);
  return rc;
}

int degen_shift_to_bounds(MipNode* node, Relaxation* rel, WorkTimer* timer) {
  if (!optimal_fractional(node, rel)) return 0;
  MipState* s = node->owner;
  SolverEnv* env = s->model->Env;
  SolverModel* lp = rel->model;
  const ModelData* d = lp->Data;
  const int n = s->model->Data->NumVars;
  const int m = d->NumConstrs;
  const std::size_t nm = static_cast<std::size_t>(n) + static_cast<std::size_t>(m);
  NodeLpResult* res = node->result;
  const double* x = res->solution;
  const double* pi = res->solution + nm + n;
  const double* nlb = node_lower_bounds(node);
  const double* nub = node_upper_bounds(node);
  double work = 0.0;
  EnvBuffer<double> slack;
  EnvBuffer<int> vb;
  if (!slack.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) || !vb.alloc_zeroed(env, nm + 1)) return 10001;
  // Slacks as rhs - activity, from the point itself.
  attrget_rhs(lp, 0, m, nullptr, slack.data());
  for (int j = 0; j < n; ++j) {
    if (x[j] == 0.0) continue;
    const std::int64_t b = d->ColStart[j], e = b + d->ColLen[j];
    for (std::int64_t p = b; p < e; ++p) slack[d->RowIndex[p]] -= attrget_coef(d, j, p) * x[j];
    work += 2.0 * static_cast<double>(e - b);
  }
  std::memcpy(vb.data(), node->data->col_basis, sizeof(int) * nm);
  int* cb = vb.data() + n;
  int swaps = 0;
  // Slack of row i after a change delta of its activity, in the row's feasible direction.
  const auto room = [&](int i, double a, double delta) {
    const double sl = slack[i];
    return d->Sense[i] == '>' ? -sl + a * delta : sl - a * delta;
  };
  for (int k = 0; k < res->frac_count; ++k) {
    const int j = res->cand[k];
    if (vb[j] != 0) continue;
    const double dl = nlb[j] - x[j], du = nub[j] - x[j];
    bool down = std::fabs(nlb[j]) < kSolverInfinity, up = std::fabs(nub[j]) < kSolverInfinity;
    int nonbasic = 0, swap_row = -1;
    const std::int64_t b = d->ColStart[j], e = b + d->ColLen[j];
    for (std::int64_t p = b; p < e && (down || up); ++p) {
      const int i = d->RowIndex[p];
      const double a = attrget_coef(d, j, p);
      if (d->Sense[i] == '=' || std::fabs(pi[i]) > kZero) {
        down = up = false;
        break;
      }
      if (down && room(i, a, dl) < -kZero) down = false;
      if (up && room(i, a, du) < -kZero) up = false;
      if (cb[i] != 0 && a != 0.0) {
        ++nonbasic;
        swap_row = i;
      }
    }
    work += 7.0 * static_cast<double>(e - b) + 8.0;
    // Only a move that swaps the column with the one nonbasic row it meets keeps a basis.
    if (!(down || up) || nonbasic != 1) continue;
    const double delta = down ? dl : du;
    for (std::int64_t p = b; p < e; ++p) {
      const int i = d->RowIndex[p];
      slack[i] -= attrget_coef(d, j, p) * delta;
    }
    work += 6.0 * static_cast<double>(e - b);
    cb[swap_row] = 0;
    vb[j] = down ? -1 : -2;
    ++swaps;
  }
  if (timer) timer->work += work;
  if (swaps == 0) return 0;
  // A warm re-solve from the swapped basis, capped; the old basis again on reaching the cap.
  SolverEnv* le = lp->Env;
  const double saved = param_dbl<kRowIterationLimit>(le);
  param_dbl<kRowIterationLimit>(le) = 100.0 + 2.0 * swaps;
  int rc = relsolve_solve_from_basis(rel, vb.data(), cb, timer);
  param_dbl<kRowIterationLimit>(le) = saved;
  if (rc != 0) return rc;
  const double iters = iterations_of(lp);
  if (lp->Status == 2) rel->basis_id = node->id;
  // Otherwise the node is solved again from its own basis.
  if ((rc = relsolve_solve_relaxation(node, rel, timer)) != 0) return rc;
  node->result->simplex_iters += iters;
  return 0;
}
