#include "mip/degen.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include "mip/adaptcons.h"
#include "mip/heursource.h"
#include "mip/heursubmit.h"
#include "mip/boundset.h"
#include "mip/node.h"
#include "mip/rc.h"
#include "mip/relsolve.h"
#include "mip/tree.h"
#include "lp/lpattr.h"
#include "lp/lpsol.h"
#include "lp/soptrun.h"
#include "model/attrget.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "simplex/work.h"

namespace {

constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowIterationLimit = param_row("IterationLimit");
constexpr int kRowInfBound = param_row("QUOR_PAR_INFBOUND");
constexpr int kRowSeed = param_row("Seed");
constexpr double kZero = 1e-10;
constexpr int kSingularStart = 100001;  // the simplex: a singular warm basis
// Directed moves need this many fractional columns; more than kDualFrom take the dual simplex.
constexpr int kDirectedMin = 10;
constexpr int kDualFrom = 99;
// Root fractional counts read this before the first root relaxation.
constexpr int kNoRootCount = 2000000000;
// Nodes away from the root run moves only at depths that are multiples of this.
constexpr int kNodeDepthStep = 10;

bool is_integral_type(char t) { return t != 'C'; }

int frac_count_of(const MipState* s, const double* x, int n, double tol) {
  int c = 0;
  for (int j = 0; j < n; ++j)
    if (is_integral_type(s->col_types[j]) && x[j] - std::floor(x[j] + tol) >= tol) ++c;
  return c;
}

double iterations_of(const SolverModel* lp) { return lp->Stats ? std::max(0.0, lp->Stats->IterCount) : 0.0; }

// A generator of the node's own, seeded from what the node is (its depth, branching
// and relaxation), not from its id, which threads hand out in the order they come:
// the moves of a node are the same on every run.
std::uint64_t node_seed(const MipNode* node, int salt) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL;
  const NodeData* nd = node->data;
  std::uint64_t obj_bits = 0;
  std::memcpy(&obj_bits, &node->lp_obj, sizeof obj_bits);
  const std::uint64_t parts[] = {
      static_cast<std::uint64_t>(param_int<kRowSeed>(node->owner->model->Env)),
      static_cast<std::uint64_t>(nd ? nd->depth : 0),
      static_cast<std::uint64_t>(nd ? nd->branch_col + 1 : 0),
      static_cast<std::uint64_t>(nd ? static_cast<unsigned char>(nd->branch_dir) : 0),
      obj_bits,
      static_cast<std::uint64_t>(node->result ? node->result->frac_count : 0),
      static_cast<std::uint64_t>(static_cast<std::int64_t>(salt))};
  for (std::uint64_t v : parts) {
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

}  // namespace

// One simplex run of an auxiliary model on the caller's timer (side 0 primal, 1 dual)
// from the given statuses (NULL: its own work area), from scratch when that start is
// singular. *iters: the run's iterations. 0 or an error code.
int degen_run_simplex(SolverModel* lp, int side, const int* vb, const int* cb, WorkTimer* timer, double* iters) {
  if (iters) *iters = 0.0;
  if (!lp->Stats) {
    lp->Stats = static_cast<SolveStats*>(malloc_calloc(lp->Env, 1, sizeof(SolveStats)));
    if (!lp->Stats) return 10001;
  }
  model_clear_solve_stats(lp->Env, lp->Stats);
  lp->Status = 1;
  int rc = sopt_simplex_run(lp, side, vb, cb, nullptr, nullptr, nullptr, nullptr, timer);
  if (rc == kSingularStart) {
    work_release(&lp->Simplex);
    lp->Status = 1;
    rc = sopt_simplex_run(lp, side, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, timer);
  }
  if (rc == kSingularStart) {
    lp->Status = 12;
    return 0;
  }
  if (iters) *iters = iterations_of(lp);
  return rc;
}

// The moves run the simplex: a relaxation with a quadratic objective or quadratic rows
// is not theirs.
bool optimal_fractional(const MipNode* node, const Relaxation* rel) {
  const NodeLpResult* res = node->result;
  const NodeData* nd = node->data;
  return !rel->quadratic && !rel->qcp && res && res->solution && res->lp_status == kNodeLpOptimal &&
         node->status == NodeStatus::Fractional && res->frac_count > 0 && nd && nd->col_basis &&
         nd->basis_rows == rel->model->Data->NumConstrs && rel->model->Status == 2;
}

int degen_node_count(int degen_moves_param) { return degen_moves_param; }

bool degen_node_due(const MipNode* node) {
  const MipState* s = node->owner;
  if (node == s->root_node) return true;
  const NodeLpResult* res = node->result;
  const NodeData* nd = node->data;
  const int latest = s->latest_root_frac;
  if (!res || !nd || latest < 0 || latest >= kNoRootCount) return false;
  if (!(2.0 * (latest + 5.0) < static_cast<double>(res->frac_count))) return false;
  // The latest root relaxation objective: the last root call's, else the root's bound
  // after cuts, else its first relaxation's.
  double root_obj = s->latest_root_obj;
  if (root_obj <= -kSolverInfinity) root_obj = s->root_bound_after_cuts;
  if (root_obj <= -kSolverInfinity) root_obj = s->root_lp_obj;
  if (root_obj <= -kSolverInfinity || !(node->lp_obj < root_obj + 1e-10)) return false;
  return nd->depth % kNodeDepthStep == 0;
}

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
    // The copy shares the parameter table with the other workers' copies: its values
    // are written directly, never through the setters that mark the shared entries.
    param_dbl<param_row("Cutoff")>(fenv) = kSolverInfinity;
    // Each face solve is capped near the root relaxation's effort.
    const double cap = 5.0 * std::max(s->root->root_iters, 0.0) + 1000.0 + 2.0 * (n + m);
    param_dbl<param_row("IterationLimit")>(fenv) = cap;
  }

  for (int move = 0; move < moves; ++move) {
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
    const bool from_node = !(have_prev && have_kept && p - q > 0.1 * std::max(p, q));
    std::memcpy(prev_obj.data(), obj.data(), sizeof(double) * static_cast<std::size_t>(n));
    have_prev = true;
    if ((rc = QRXupdatemodel(face)) != 0) break;
    double iters = 0.0;
    const int* nb = node->data->col_basis;
    if ((rc = degen_run_simplex(face, method, from_node ? nb : nullptr, from_node ? nb + n : nullptr, timer, &iters)) != 0)
      break;
    const int status = face->Status;
    node->result->simplex_iters += iters;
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
    if ((rc = lpsol_get_x_slack(face, x.data(), nullptr)) != 0) break;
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
      if ((rc = lpsol_get_basis(face, face_vb.data(), face_cb.data())) != 0) break;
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

namespace {

// Whether some fractional column of the node could start a swap in
// degen_shift_to_bounds: a finite bound, no equation or row with a dual in its column,
// and exactly one nonbasic row with a nonzero coefficient there.
bool shift_possible(const MipNode* node, const ModelData* d, int n, const double* pi, const double* nlb,
                    const double* nub) {
  const NodeLpResult* res = node->result;
  const int* nvb = node->data->col_basis;
  const int* ncb = nvb + n;
  for (int k = 0; k < res->frac_count; ++k) {
    const int j = res->cand[k];
    if (nvb[j] != 0) continue;
    if (!(std::fabs(nlb[j]) < kSolverInfinity || std::fabs(nub[j]) < kSolverInfinity)) continue;
    int nonbasic = 0;
    bool blocked = false;
    const std::int64_t b = d->ColStart[j], e = b + d->ColLen[j];
    for (std::int64_t p = b; p < e && !blocked && nonbasic < 2; ++p) {
      const int i = d->RowIndex[p];
      if (d->Sense[i] == '=' || std::fabs(pi[i]) > kZero) blocked = true;
      else if (ncb[i] != 0 && attrget_coef(d, j, p) != 0.0) ++nonbasic;
    }
    if (!blocked && nonbasic == 1) return true;
  }
  return false;
}

}  // namespace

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
  // The first swap needs a candidate that meets no equation and no row with a dual,
  // and exactly one nonbasic row. Swaps only make rows basic, so without such a
  // candidate none happens: the scan is charged as the full pass would be and the
  // slacks are never summed.
  if (!shift_possible(node, d, n, pi, nlb, nub)) {
    for (int j = 0; j < n; ++j)
      if (x[j] != 0.0) work += 2.0 * static_cast<double>(d->ColLen[j]);
    const int* nvb = node->data->col_basis;
    for (int k = 0; k < res->frac_count; ++k) {
      const int j = res->cand[k];
      if (nvb[j] == 0) work += 7.0 * static_cast<double>(d->ColLen[j]) + 8.0;
    }
    if (timer) timer->work += work;
    return 0;
  }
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

namespace {

constexpr int kDualStallLimit = 3;
constexpr int kIterationLimitStatus = 7;
constexpr double kProofTol = 1e-4;

// Fixings from the Farkas proof y of the infeasible direction model dir (rows kept[k]
// of the relaxation): the aggregated row alpha d <= 0 (alpha = y A, oriented so that the
// direction box lies on its wrong side) is tight at the root's point, so every column
// with alpha_j != 0 keeps the bound it sits at and every inequality row with a positive
// multiplier stays tight. *changes counts the tightenings. 0 or an error code.
int farkas_fixings(MipNode* node, SolverModel* dir, const int* kept, int rows, const double* dlb, const double* dub,
                   int* changes, double* work) {
  *changes = 0;
  MipState* s = node->owner;
  SolverEnv* env = s->model->Env;
  const int n = s->model->Data->NumVars;
  const ModelData* d = dir->Data;
  EnvBuffer<double> y, alpha;
  if (!y.alloc_zeroed(env, static_cast<std::size_t>(rows) + 1) || !alpha.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return 10001;
  if (rows == 0) return 0;
  if (int e = lpattr_farkasdual(dir, 0, rows, nullptr, y.data()); e != 0) return e == 10001 ? e : 0;
  for (int j = 0; j < n; ++j) {
    const std::int64_t b = d->ColStart[j], e = b + d->ColLen[j];
    for (std::int64_t p = b; p < e; ++p) alpha[j] += y[d->RowIndex[p]] * attrget_coef(d, j, p);
  }
  // Orientation: the side on which the whole direction box lies.
  double lo = 0.0, hi = 0.0;
  for (int j = 0; j < n; ++j) {
    const double a = alpha[j];
    if (a == 0.0) continue;
    if (std::fabs(a) <= kZero) {
      // A tiny term still moves the sum over a wide box: counted at its worst.
      if (dlb[j] <= -1e30 || dub[j] >= 1e30) return 0;
      const double span = std::fabs(a) * std::max(std::fabs(dlb[j]), std::fabs(dub[j]));
      lo -= span;
      hi += span;
      continue;
    }
    lo += a > 0 ? (dlb[j] <= -1e30 ? -1e100 : a * dlb[j]) : (dub[j] >= 1e30 ? -1e100 : a * dub[j]);
    hi += a > 0 ? (dub[j] >= 1e30 ? 1e100 : a * dub[j]) : (dlb[j] <= -1e30 ? 1e100 : a * dlb[j]);
  }
  double sign = 0.0;
  if (lo > kZero) sign = 1.0;
  else if (hi < -kZero) sign = -1.0;
  if (sign == 0.0) return 0;
  const GlobalDomain* g = s->domain;
  const double* nlb = node_lower_bounds(node);
  const double* nub = node_upper_bounds(node);
  for (int j = 0; j < n; ++j) {
    if (g->ub[j] - g->lb[j] <= kZero) continue;
    const double a = sign * alpha[j];
    if (a < -kProofTol && nub[j] > g->lb[j]) {
      boundset_tighten_bound(s, j, '>', work, nub[j]);
      ++*changes;
    } else if (a >= kProofTol && nlb[j] < g->ub[j]) {
      boundset_tighten_bound(s, j, '<', work, nlb[j]);
      ++*changes;
    }
  }
  // Rows of the model (not cuts) whose multiplier binds them.
  const int model_rows = s->model->Data->NumConstrs;
  for (int k = 0; k < rows; ++k) {
    const int i = kept[k];
    if (i >= model_rows || d->Sense[k] == '=') continue;
    // A row the relaxation rewrote for the current bounds (a product's envelope) is not
    // the model's row whose slack the domain bounds.
    if (adaptcons_contains(s->adapt_set, i)) continue;
    const double yi = sign * y[k] * (d->Sense[k] == '>' ? -1.0 : 1.0);
    if (yi > kProofTol && g->ub[n + i] > 0.0) {
      boundset_tighten_bound(s, n + i, '<', work, 0.0);
      ++*changes;
    }
  }
  if (work) *work += 4.0 * static_cast<double>(d->NumNZs + n);
  return 0;
}

}  // namespace

int degen_dual_moves(MipNode* node, Relaxation* rel, int count, WorkTimer* timer) {
  if (count == 0 || !optimal_fractional(node, rel)) return 0;
  MipState* s = node->owner;
  SolverEnv* env = s->model->Env;
  SolverModel* lp = rel->model;
  const int n = s->model->Data->NumVars;
  const int m = lp->Data->NumConstrs;
  const std::size_t nm = static_cast<std::size_t>(n) + static_cast<std::size_t>(m);
  double* work = timer ? &timer->work : nullptr;
  const double* x = node->result->solution;
  const double* nlb = node_lower_bounds(node);
  const double* nub = node_upper_bounds(node);
  const int* nvb = node->data->col_basis;

  // Rows of the direction model: nonbasic, equations, or without slack.
  EnvBuffer<int> kept, dropped;
  int rows = 0, drops = 0;
  {
    EnvBuffer<double> act;
    if (!act.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) || !kept.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
        !dropped.alloc_zeroed(env, static_cast<std::size_t>(m) + 1))
      return 10001;
    attrget_rhs(lp, 0, m, nullptr, act.data());
    const ModelData* d = lp->Data;
    for (int j = 0; j < n; ++j) {
      if (x[j] == 0.0) continue;
      const std::int64_t b = d->ColStart[j], e = b + d->ColLen[j];
      for (std::int64_t p = b; p < e; ++p) act[d->RowIndex[p]] -= attrget_coef(d, j, p) * x[j];
    }
    for (int i = 0; i < m; ++i) {
      const bool tight = nvb[n + i] != 0 || d->Sense[i] == '=' || std::fabs(act[i]) <= kZero;
      if (tight) kept[rows++] = i;
      else dropped[drops++] = i;
    }
  }
  EnvBuffer<double> dlb, dub, lbm, ubm, zero;
  EnvBuffer<int> vb, cb, dcb;
  if (!dlb.alloc_zeroed(env, nm + 1) || !dub.alloc_zeroed(env, nm + 1) || !lbm.alloc_zeroed(env, nm + 1) ||
      !ubm.alloc_zeroed(env, nm + 1) || !zero.alloc_zeroed(env, nm + 1) || !vb.alloc_zeroed(env, nm + 1) ||
      !cb.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) || !dcb.alloc_zeroed(env, static_cast<std::size_t>(m) + 1))
    return 10001;
  for (int j = 0; j < n; ++j) {
    dlb[j] = x[j] > nlb[j] + kZero ? -1e30 : 0.0;
    dub[j] = x[j] < nub[j] - kZero ? 1e30 : 0.0;
  }
  SolverModel* dir = QRXcopymodel(lp);
  if (!dir) return 10001;
  int rc = 0;
  int stalls = 0, last_changes = 0;
  std::uint64_t rng = node_seed(node, -count - 7);
  SolverEnv* denv = QRXgetenv(dir);
  {
    if ((drops > 0 && (rc = QRXdelconstrs(dir, drops, dropped.data())) != 0) ||
        (rc = QRXupdatemodel(dir)) != 0)
      goto done;
    if ((rows > 0 && (rc = QRXsetdblattrarray(dir, "RHS", 0, rows, zero.data())) != 0) || (rc = QRXupdatemodel(dir)) != 0)
      goto done;
    param_dbl<param_row("Cutoff")>(denv) = kSolverInfinity;
    param_dbl<param_row("IterationLimit")>(denv) = 20;
    for (int k = 0; k < rows; ++k) dcb[k] = nvb[n + kept[k]];
  }
  for (int move = 0; move < count; ++move) {
    if (tree_check_termination(s->root, timer) != 1) break;
    const GlobalDomain* g = s->domain;
    nlb = node_lower_bounds(node);
    nub = node_upper_bounds(node);
    // Every integer column not fixed is forced off the bound it sits at.
    for (int j = 0; j < n; ++j) {
      lbm[j] = dlb[j];
      ubm[j] = dub[j];
      const bool open = nub[j] - nlb[j] > kZero && g->ub[j] - g->lb[j] > kZero;
      if (!open || !is_integral_type(s->col_types[j])) continue;
      if (dlb[j] == 0.0) lbm[j] = 0.1 + 100.0 * misc_rand_double(&rng);
      if (dub[j] == 0.0) ubm[j] = -0.1 - 100.0 * misc_rand_double(&rng);
    }
    if ((rc = QRXsetdblattrarray(dir, "LB", 0, n, lbm.data())) != 0 ||
        (rc = QRXsetdblattrarray(dir, "UB", 0, n, ubm.data())) != 0)
      break;
    if ((rc = QRXupdatemodel(dir)) != 0) break;
    double iters = 0.0;
    if ((rc = degen_run_simplex(dir, 1, move == 0 ? nvb : nullptr, move == 0 ? dcb.data() : nullptr, timer, &iters)) != 0)
      break;
    const int status = dir->Status;
    if (iters <= 0.0 && status != QRX_INFEASIBLE) continue;
    node->result->simplex_iters += iters;
    int changes = 0;
    if (status == QRX_OPTIMAL || status == kIterationLimitStatus) {
      if ((rc = lpsol_get_basis(dir, vb.data(), dcb.data())) != 0) break;
      bool free_nonbasic = false;
      for (int j = 0; j < n && !free_nonbasic; ++j) free_nonbasic = vb[j] == -3;
      if (free_nonbasic) break;
      // The direction's basis on the relaxation: dropped rows keep their slacks basic.
      for (int i = 0; i < m; ++i) cb[i] = 0;
      for (int k = 0; k < rows; ++k) cb[kept[k]] = dcb[k];
      const double obj = node->lp_obj;
      if ((rc = relsolve_solve_from_basis(rel, vb.data(), cb.data(), timer)) != 0) break;
      node->result->simplex_iters += iterations_of(lp);
      if (lp->Status != 2) {
        // Back to the node's own vertex.
        if ((rc = relsolve_solve_relaxation(node, rel, timer)) != 0) break;
        break;
      }
      rel->basis_id = node->id;
      if ((rc = relsolve_solve_relaxation(node, rel, timer)) != 0) break;
      if (!optimal_fractional(node, rel) || std::fabs(node->lp_obj - obj) > 1e-6 * (1.0 + std::fabs(obj))) break;
      if ((rc = rc_root_fixing(node, rel, &changes, work)) != 0) break;
      nvb = node->data->col_basis;
    } else if (status == QRX_INFEASIBLE) {
      if ((rc = farkas_fixings(node, dir, kept.data(), rows, lbm.data(), ubm.data(), &changes, work)) != 0) break;
      if (changes > 0 && (rc = boundset_propagate_all(env, s->domain, work)) != 0) break;
      if (boundset_is_infeasible(s->domain)) break;
    } else {
      break;
    }
    // Little gained: at most a tenth of the columns and not much more than last time.
    if (changes <= n / 10 && changes <= 1.05 * last_changes + 1) ++stalls;
    last_changes = changes;
    if (stalls >= kDualStallLimit) break;
  }
done:
  QRXfreemodel(dir);
  return rc;
}
