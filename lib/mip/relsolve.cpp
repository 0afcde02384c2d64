// The relaxation of a MIP state (see relsolve.h).
//
// Build: the state's model data in the caller's terms (rows un-negated, scaling
// undone), the objective in its stored minimisation form with sense 1, columns
// continuous with the global bounds, loaded quietly into an environment copy that
// solves by the dual simplex on one thread without presolve and without the user's
// limits that belong to the search (Cutoff, the objective stops).
//
// A cold solve runs the root algorithm that Method gave: the barrier and the
// concurrent methods through the LP solve entry, the simplex sides directly, or at the
// root through the LP solve entry with its presolve when QUOR_PAR_RELAXPREP asks for it
// (entry_road); the entry's lines then reach the MIP's log. Cut rows join under the
// scaling the model has (appended rows get factors of their own).
//
// Solve at a node: load the node's bounds when the model holds another node's; start
// from the model's own basis when it came from this node or its parent, else from the
// basis the node inherited, else cold; a singular start or numerical trouble is
// solved once more from scratch. The status is read in MIP terms, and an optimal
// solution is kept with its fractional candidates and its basis for the children.
// A convex quadratic objective is solved by the quadratic simplex instead, from the
// same starts (its own last point in place of the work area); its optimum bounds the
// node as the linear one would.
#include "mip/relsolve.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "model/attrget.h"
#include "mip/adaptcons.h"
#include "mip/basis.h"
#include "mip/bilinear.h"
#include "mip/rel.h"
#include "barrier/barqp.h"
#include "lp/lpsol.h"
#include "lp/qpsplx.h"
#include "lp/soptadv.h"
#include "lp/lpops.h"
#include "lp/soptrun.h"
#include "mip/boundset.h"
#include "mip/context.h"
#include "mip/cutset.h"
#include "mip/node.h"
#include "mip/qcprelax.h"
#include "mip/solutionset.h"
#include "mip/tree.h"
#include "model/lifecycle.h"
#include "model/lpchg.h"
#include "model/modelparam.h"
#include "model/mipquality.h"
#include "model/model.h"
#include "model/scaling.h"
#include "model/marray.h"
#include "quorix_c.h"
#include "model/warmstart.h"
#include "presolve/preplog.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "simplex/soptwork.h"
#include "simplex/work.h"
#include "runtime/querycb.h"

namespace {

constexpr int kRowMethod = param_row("Method");
constexpr int kRowPresolve = param_row("Presolve");
constexpr int kRowCutoff = param_row("Cutoff");
constexpr int kRowBestObjStop = param_row("BestObjStop");
constexpr int kRowBestBdStop = param_row("BestBdStop");
constexpr int kRowIterationLimit = param_row("IterationLimit");
constexpr int kRowTimeLimit = param_row("TimeLimit");
constexpr int kRowWorkLimit = param_row("WorkLimit");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowOptTol = param_row("OptimalityTol");
constexpr int kRowMarkowitzTol = param_row("MarkowitzTol");
constexpr int kRowQuad = param_row("Quad");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowLazyConstraints = param_row("LazyConstraints");
constexpr int kRowIntegralityFocus = param_row("IntegralityFocus");
constexpr int kRowLPWarmStart = param_row("LPWarmStart");
constexpr int kRowEndFactor = param_row("QUOR_PAR_SIMPLEXENDFAC");
constexpr int kRowExactNorm = param_row("QUOR_PAR_EXACTNORM");
constexpr int kRowScaleFlag = param_row("ScaleFlag");
constexpr int kRowUnscaledVio = param_row("QUOR_PAR_UNSCALEDVIO");
constexpr int kRowNodeMethod = param_row("NodeMethod");
constexpr int kRowPricing = param_row("SimplexPricing");
constexpr int kRowBarHomogeneous = param_row("BarHomogeneous");
constexpr int kRowVTimeLimit = param_row("QUOR_PAR_VTIMELIMIT");
constexpr int kRowSifting = param_row("Sifting");
// Alternatives of the adaptive choice and their simplex side and pricing.
constexpr int kAltDual = 0, kAltDualPricing = 1, kAltPrimal = 2;
// The adaptive choice waits for this many dual solves of this many iterations each.
constexpr double kChoiceSolves = 10.0, kChoiceIters = 20.0;
// The primal simplex is tried only on nodes this hard, or this hard with the bound
// stuck at the root's.
constexpr double kPrimalIters = 100.0, kPrimalItersAlways = 3000.0;
// A condition estimate above this makes an unproven infeasible or unbounded root
// verdict suspect.
constexpr double kSuspectKappa = 1e12;
// An integral relaxation point violating the model by more than this many tolerances is
// solved again unscaled.
constexpr double kUnscaledVioShare = 10.0;
// HasDualNorm of a solve whose pricing kept its dual steepest-edge norms.
constexpr int kNormsKept = 2;
// A row of a node basis without a kept norm.
constexpr double kNoNorm = 1e100;
constexpr int kRowRelaxPrep = param_row("QUOR_PAR_RELAXPREP");
constexpr int kRowPreDual = param_row("PreDual");
constexpr int kRowMIQCPMethod = param_row("MIQCPMethod");
// Rounds of outer-approximation cuts at one node solve.
constexpr int kOuterRounds = 100;
// Runs that may be needed to leave a factor without updates.
constexpr int kFreshFactorRounds = 3;

// LP statuses of the simplex as the API numbers them.
constexpr int kLpOptimal = 2;
constexpr int kLpInfeasible = 3;
constexpr int kLpInfOrUnbd = 4;
constexpr int kLpUnbounded = 5;
constexpr int kLpCutoff = 6;
constexpr int kLpIterationLimit = 7;
constexpr int kLpTimeLimit = 9;
constexpr int kLpInterrupted = 11;
constexpr int kLpNumeric = 12;
constexpr int kLpSuboptimal = 13;
constexpr int kLpWorkLimit = 16;
// The search's verdict when it cannot tell an infeasible model from an unbounded one.
constexpr int kMipInfOrUnbd = 4;
// The simplex run's answer for a singular warm basis.
constexpr int kSingularStart = 100001;
// A row whose slack range is at most this wide is an equality of the relaxation.
constexpr double kEmptySlackRange = 1e-10;
// A cutoff proof whose dual on an adaptive row exceeds this is not kept.
constexpr double kProofAdaptiveDual = 1e-13;

bool is_integral_type(char t) { return t != 'C'; }

// The "Root relaxation" line's status text.
void status_text(char* buf, std::size_t len, int lp_status, double obj, int sense) {
  switch (lp_status) {
    case kNodeLpOptimal: std::snprintf(buf, len, "objective %.6e", obj * sense); break;
    case kNodeLpInfeasible: std::snprintf(buf, len, "infeasible"); break;
    case kNodeLpInfOrUnbd: std::snprintf(buf, len, "infeasible or unbounded"); break;
    case kNodeLpUnbounded: std::snprintf(buf, len, "unbounded"); break;
    case kNodeLpCutoff: std::snprintf(buf, len, "cutoff"); break;
    case kNodeLpIterLimit: std::snprintf(buf, len, "iteration limit"); break;
    case kNodeLpTimeLimit: std::snprintf(buf, len, "time limit"); break;
    case kNodeLpWorkLimit: std::snprintf(buf, len, "work limit"); break;
    case kNodeLpInterrupted: std::snprintf(buf, len, "interrupted"); break;
    case kNodeLpNumeric: std::snprintf(buf, len, "numerical trouble"); break;
    case kNodeLpSuboptimal: std::snprintf(buf, len, "sub-optimal"); break;
    default: std::snprintf(buf, len, "unknown termination status"); break;
  }
}

// One simplex run (side 1 dual, 0 primal) from the given basis (NULL: the model's own
// state), repeated from scratch when the start is singular.
int run_lp(SolverModel* lp, const int* vbasis, const int* cbasis, WorkTimer* timer, int side = 1) {
  int rc = sopt_simplex_run(lp, side, vbasis, cbasis, nullptr, nullptr, nullptr, nullptr, timer);
  if (rc == kSingularStart) {
    // From scratch: a start handed through the warm-start record must not come back.
    if (lp->Warm) model_invalidate_warm_start(lp->Env, lp->Warm);
    work_release(&lp->Simplex);
    lp->Status = 1;
    rc = sopt_simplex_run(lp, side, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, timer);
  }
  if (rc == kSingularStart) {
    lp->Status = kLpNumeric;
    return 0;
  }
  if (rc != 0) return rc;
  // The primal simplex's phase 1 proves infeasibility itself.
  if (lp->Status != kLpInfeasible || !lp->Simplex || side == 0) return 0;
  // An infeasible verdict stands when its proof row proves it; else the primal
  // simplex decides from scratch.
  int holds = 0;
  rc = soptadv_farkas_holds(lp, &holds);
  if (rc == QRX_ERROR_DATA_NOT_AVAILABLE || (rc == 0 && holds)) return 0;
  if (rc != 0) return rc;
  if (lp->Warm) model_invalidate_warm_start(lp->Env, lp->Warm);
  work_release(&lp->Simplex);
  lp->Status = 1;
  return sopt_simplex_run(lp, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, timer);
}

// One solve of a relaxation with a quadratic objective, from the given basis, else from
// the relaxation's own last point (its statuses and values, which the node's bounds may
// have cut off), else from a vertex of its linear part (side 1: by the dual simplex,
// which also sees crossed node bounds at once; side 0: by the primal). A start the
// quadratic simplex cannot use falls back to that vertex.
int run_qp(SolverModel* lp, int side, const int* vbasis, const int* cbasis, WorkTimer* timer) {
  if (!lp->Stats) {
    lp->Stats = static_cast<SolveStats*>(malloc_calloc(lp->Env, 1, sizeof(SolveStats)));
    if (!lp->Stats) return 10001;
    model_clear_solve_stats(lp->Env, lp->Stats);
  }
  QpStart start{vbasis, cbasis, nullptr};
  EnvBuffer<int> stat;
  EnvBuffer<double> x;
  const int n = lp->Data->NumVars, m = lp->Data->NumConstrs;
  if (!vbasis && qpsplx_has_solution(lp)) {
    if (!stat.alloc_zeroed(lp->Env, static_cast<std::size_t>(n + m) + 1) ||
        !x.alloc_zeroed(lp->Env, static_cast<std::size_t>(n) + 1))
      return 10001;
    if (qpsplx_export_basis(lp, 0, 0, n, nullptr, stat.data()) == 0 &&
        qpsplx_export_basis(lp, 1, 0, m, nullptr, stat.data() + n) == 0 &&
        qpsplx_export(lp, kQpX, 0, n, nullptr, x.data()) == 0)
      start = QpStart{stat.data(), stat.data() + n, x.data()};
  }
  lp->Status = 1;
  return qpsplx_optimize(lp, side, start, timer);
}

// A relaxation solve by the road its objective needs.
int run_relaxation(Relaxation* rel, const int* vbasis, const int* cbasis, WorkTimer* timer) {
  if (rel->qcp) return qcprelax_solve_qcp(rel->model, timer);
  if (rel->quadratic) return run_qp(rel->model, 1, vbasis, cbasis, timer);
  return run_lp(rel->model, vbasis, cbasis, timer);
}

// The root log forwarding of a relaxation solved through the LP solve entry: its lines
// go to the MIP's log, every other report polls the MIP's callback.
int forward_root_log(SolverModel*, void* cbdata, int where, void* usrdata) {
  auto* target = static_cast<SolverEnv*>(usrdata);
  if (where == kCbMessage) {
    log_printf(target, "%s", static_cast<const CallbackState*>(cbdata)->msg);
    return 0;
  }
  return querycb_invoke(target, nullptr, kCbPolling, nullptr);
}

// A cold solve of a linear relaxation goes through the LP solve entry, with its own
// presolve, when QUOR_PAR_RELAXPREP asks for it: a positive value is the presolve level;
// automatic (-1) takes the search's Presolve when that is 2, when PreDual is 1, or when
// PreDual is automatic and the model has more than five times as many rows as columns.
// *presolve: the level of the entry's presolve.
bool entry_road(const Relaxation* rel, int* presolve) {
  const SolverEnv* le = rel->model->Env;
  const SolverEnv* env = rel->owner->model->Env;
  const int relaxprep = param_int<kRowRelaxPrep>(le);
  const int level = param_int<kRowPresolve>(env), predual = param_int<kRowPreDual>(le);
  if (rel->quadratic || rel->qcp || relaxprep == 0) return false;
  *presolve = relaxprep > 0 ? relaxprep : level;
  if (relaxprep > 0) return true;
  return level == 2 || predual == 1 ||
         (predual != 0 && predual != 1 && 5.0 * rel->model->Data->NumVars < rel->owner->model->Data->NumConstrs);
}

// A cold solve through the LP solve entry by the given Method. In the first root
// relaxation of a search whose log has no header yet, the entry's lines (its presolve
// labelled "Root relaxation presolve") are forwarded to the MIP's log.
int run_entry(Relaxation* rel, int presolve, int algo, WorkTimer* timer) {
  SolverModel* lp = rel->model;
  SolverEnv* le = lp->Env;
  MipState* root = rel->owner->root ? rel->owner->root : rel->owner;
  const bool forward = param_int<kParOutputFlag>(le) == 0 && root->root_iters < 0 && !root->header_printed;
  if (forward) {
    if (int rc = querycb_set_callback(le, lp, forward_root_log, nullptr, rel->owner->model->Env, 1); rc != 0)
      return rc;
    le->RootRelaxMark = root->model->Data->ObjSense < 0 ? -1 : 1;
  }
  int& level = param_int<kRowPresolve>(le);
  int& method = param_int<kRowMethod>(le);
  double& cutoff = param_dbl<kRowCutoff>(le);
  const int saved_level = level, saved_method = method;
  const double saved_cutoff = cutoff;
  // A presolved LP's stop at the cutoff leaves nothing to postsolve: this one solve runs
  // to its end.
  cutoff = kSolverInfinity;
  level = presolve;
  method = algo;
  int rc = lp_solve_ops.optimize(lp, timer);
  if (rc == QRX_ERROR_Q_NOT_PSD) {
    lp->Status = kLpNumeric;
    rc = 0;
  }
  // The relaxation changes from node to node: what its presolve kept has no later use.
  preputil_free_presolve_state(le, &lp->Presolve);
  level = saved_level;
  method = saved_method;
  cutoff = saved_cutoff;
  if (forward) {
    le->RootRelaxMark = 0;
    (void)querycb_set_callback(le, nullptr, nullptr, nullptr, nullptr, 0);
  }
  return rc;
}

// A cold solve by the relaxation's root algorithm when that is the barrier or a
// concurrent method (2 to 5): through the LP solve entry, presolved when
// QUOR_PAR_RELAXPREP is not negative. When an automatic Method's concurrent run was won
// by the primal simplex, later cold solves run the primal simplex.
int run_cold_method(Relaxation* rel, WorkTimer* timer) {
  SolverModel* lp = rel->model;
  const int relaxprep = param_int<kRowRelaxPrep>(lp->Env);
  const int presolve = relaxprep >= 0 ? relaxprep : param_int<kRowPresolve>(lp->Env);
  const int algo = rel->root_algo;
  if (lp->Stats) lp->Stats->ConcurrentWinMethod = -1;
  if (int rc = run_entry(rel, presolve, algo, timer); rc != 0) return rc;
  // A sub-optimal barrier end bounds nothing: the simplex takes over (numerical trouble).
  if (lp->Status == kLpSuboptimal) lp->Status = kLpNumeric;
  if (algo >= 3 && param_int<kRowMethod>(rel->owner->model->Env) == -1 && lp->Stats &&
      lp->Stats->ConcurrentWinMethod == 0)
    rel->root_algo = 0;
  return 0;
}

// Gomory cuts read the optimal tableau through a factor without updates: the run is
// repeated with the end-of-run refactorization on until the factor is fresh.
int refresh_factor(SolverModel* lp, WorkTimer* timer) {
  int& end_factor = param_int<kRowEndFactor>(lp->Env);
  const int saved = end_factor;
  end_factor = 1;
  int rc = 0;
  for (int round = 0; round < kFreshFactorRounds && rc == 0 && lp->Status == kLpOptimal && lp->Simplex &&
                      sopt_factor_update_count(work_model_simplex(lp)) > 0;
       ++round)
    rc = run_lp(lp, nullptr, nullptr, timer);
  end_factor = saved;
  return rc;
}

double run_iterations(const SolverModel* lp) { return lp->Stats ? std::max(0.0, lp->Stats->IterCount) : 0.0; }

// Reads x, slacks and the basis of an optimal relaxation and lists the candidates.
int extract_solution(MipNode* node, Relaxation* rel) {
  MipState* s = node->owner;
  SolverModel* lp = rel->model;
  SolverEnv* env = s->model->Env;
  const ModelData* d = s->model->Data;
  const int n = d->NumVars;
  // The relaxation's rows: the model's, then the cut rows it holds.
  const int m = lp->Data->NumConstrs;
  NodeLpResult* res = node->result;
  NodeData* nd = node->data;
  const std::size_t nm = static_cast<std::size_t>(n) + static_cast<std::size_t>(m);
  if (!res->solution && res->solution_area && res->solution_room >= 2 * nm + 1) {
    // The record's own room, zeroed as a fresh block would be.
    res->solution = res->solution_area;
    std::memset(res->solution, 0, sizeof(double) * (2 * nm + 1));
  } else if (!res->solution) {
    res->solution = static_cast<double*>(malloc_calloc(env, 2 * nm + 1, sizeof(double)));
    if (!res->solution) return 10001;
  }
  res->rows = m;
  if (rel->quadratic) {
    // The quadratic simplex's point. Its reduced costs are those of the objective's
    // gradient at the optimum: by convexity the objective lies above that linear
    // function, so they bound as a linear relaxation's would. Its statuses (superbasic
    // columns marked -3) are the children's start.
    if (int rc = qpsplx_export(lp, kQpX, 0, n, nullptr, res->solution); rc != 0) return rc;
    if (int rc = qpsplx_export(lp, kQpSlack, 0, m, nullptr, res->solution + n); rc != 0) return rc;
    (void)qpsplx_export(lp, kQpRC, 0, n, nullptr, res->solution + nm);
    (void)qpsplx_export(lp, kQpPi, 0, m, nullptr, res->solution + nm + n);
    malloc_free(env, nd->packed_basis);
    nd->packed_basis = nullptr;
    if (nd->col_basis && nd->basis_rows != m) {
      malloc_free(env, nd->col_basis);
      nd->col_basis = nullptr;
    }
    if (!nd->col_basis) nd->col_basis = static_cast<int*>(malloc_alloc(env, sizeof(int) * (nm + 1)));
    nd->basis_rows = 0;
    if (nd->col_basis && qpsplx_export_basis(lp, 0, 0, n, nullptr, nd->col_basis) == 0 &&
        qpsplx_export_basis(lp, 1, 0, m, nullptr, nd->col_basis + n) == 0) {
      nd->basis_rows = m;
      nd->basis_epoch = s->cut_epoch;
    }
  } else if (int rc = lpsol_get_x_slack(lp, res->solution, res->solution + n); rc != 0) {
    return rc;
  } else {
    // Reduced costs and duals when the simplex can give them (absent otherwise).
    (void)lpsol_export_rc_pi(lp, res->solution + nm, res->solution + nm + n);
  }
  if (!rel->quadratic) {
    if (nd->col_basis && nd->basis_rows != m) {
      // Kept from a solve with other rows: too short for this one.
      malloc_free(env, nd->col_basis);
      nd->col_basis = nullptr;
    }
    if (!nd->col_basis) {
      nd->col_basis = static_cast<int*>(malloc_alloc(env, sizeof(int) * (nm + 1)));
      if (!nd->col_basis) return 10001;
    }
    malloc_free(env, nd->packed_basis);
    nd->packed_basis = nullptr;
    if (lpsol_get_basis(lp, nd->col_basis, nd->col_basis + n) != 0) {
      malloc_free(env, nd->col_basis);
      nd->col_basis = nullptr;
      nd->basis_rows = 0;
    } else {
      nd->basis_rows = m;
      nd->basis_epoch = s->cut_epoch;
      if (tree_root_state(s)->cut_aging && rel->owner == s) cutset_age_active_cuts(s, nd->col_basis + n, m, nullptr);
    }
    if (int rc = relsolve_keep_dual_norms(node, rel); rc != 0) return rc;
  }
  // Fractional non-continuous columns strictly inside their node bounds.
  const double tol = param_dbl<kRowIntFeasTol>(env);
  const double* x = res->solution;
  const double* lb = node_lower_bounds(node);
  const double* ub = node_upper_bounds(node);
  if (res->cand != res->cand_area) malloc_free(env, res->cand);
  const std::size_t room = static_cast<std::size_t>(n) + 1;
  res->cand = res->cand_area && res->cand_room >= room ? res->cand_area
                                                       : static_cast<int*>(malloc_alloc(env, sizeof(int) * room));
  if (!res->cand) return 10001;
  int frac = 0;
  for (int j = 0; j < n; ++j) {
    if (!is_integral_type(s->col_types[j])) continue;
    const double v = x[j];
    if (v - std::floor(v + tol) >= tol && v > lb[j] && v < ub[j]) res->cand[frac++] = j;
  }
  // Members of SOS constraints whose nonzeros lie more than the type apart.
  int sos = 0;
  for (int k = 0; k < d->NumSOS; ++k) {
    const int b = d->SOSStart[k], e = d->SOSStart[k + 1];
    int first = -1, last = -1;
    for (int p = b; p < e; ++p)
      if (std::fabs(x[d->SOSMember[p]]) > tol) {
        if (first < 0) first = p;
        last = p;
      }
    if (first >= 0 && last - first >= d->SOSType[k]) ++sos;
  }
  int bilinear = bilinear_violated_count(d, x, param_dbl<kRowFeasTol>(env));
  // Products of columns the node fixes are judged at the point that is installed: the
  // simplex leaves fixed columns within its tolerance of their value, and that error,
  // weighted by the rows of a product column, can exceed the tolerance, where no branch
  // is left to make.
  if (bilinear > 0 && frac == 0 && sos == 0) {
    EnvBuffer<double> y;
    if (!y.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
    node_installed_point(node, x, y.data());
    bilinear = bilinear_violated_count(d, y.data(), param_dbl<kRowFeasTol>(env));
  }
  // IntegralityFocus: an integral point whose rounding breaks rows branches on the
  // columns it rounded there.
  if (frac == 0 && sos == 0 && bilinear == 0 && param_int<kRowIntegralityFocus>(env) != 0)
    if (int rc = solutionset_rounding_candidates(s, x, lb, ub, &frac, res->cand); rc != 0) return rc;
  res->frac_count = frac;
  res->sos_count = sos;
  res->bilinear_count = bilinear;
  res->candidates = frac;
  return 0;
}

}  // namespace

int relsolve_build_relaxation(MipState* state, int skip_polling, int, SolverModel** out) {
  *out = nullptr;
  SolverModel* M = state->model;
  SolverEnv* env = M->Env;
  const ModelData* d = M->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  // Quadratic constraints are stored in the caller's terms whatever the columns'
  // scaling or negation (these apply to the linear data only): the relaxation, built in
  // those terms, takes them as stored.
  // Bilinear constraints are relaxed by their linearisation rows, once these are added.
  if (d->NumGenConstrs > 0 || (d->NumBilinear > 0 && !d->BLFirstRow)) {
    errors_printf(env, 10024, 1, "MIP models with quadratic or general constraints need the barrier, which is not available in this build");
    return 10024;
  }
  const std::size_t nn = static_cast<std::size_t>(n) + 1, mm = static_cast<std::size_t>(m) + 1;
  const std::int64_t nnz = n > 0 ? d->ColStart[n - 1] + d->ColLen[n - 1] : 0;
  EnvBuffer<double> obj, lb, ub, rhs, val;
  EnvBuffer<std::int64_t> beg;
  EnvBuffer<int> len, ind;
  EnvBuffer<char> sense;
  if (!obj.alloc_zeroed(env, nn) || !lb.alloc_zeroed(env, nn) || !ub.alloc_zeroed(env, nn) ||
      !rhs.alloc_zeroed(env, mm) || !sense.alloc_zeroed(env, mm) || !beg.alloc_zeroed(env, nn) ||
      !len.alloc_zeroed(env, nn) || !ind.alloc_zeroed(env, static_cast<std::size_t>(nnz) + 1) ||
      !val.alloc_zeroed(env, static_cast<std::size_t>(nnz) + 1))
    return 10001;
  attrget_rhs(M, 0, m, nullptr, rhs.data());
  const GlobalDomain* g = state->domain;
  for (int j = 0; j < n; ++j) {
    const double cs = d->ColScale ? d->ColScale[j] : 1.0;
    const bool neg = d->NegatedCols == 1 && d->ColNegated && d->ColNegated[j] == 1;
    obj[static_cast<std::size_t>(j)] = d->Obj[j] / (d->ColScale ? cs * d->ObjScale : 1.0) * (neg ? -1.0 : 1.0);
  }
  attrget_columns(d, beg.data(), len.data(), ind.data(), val.data());
  if (g) {
    std::memcpy(lb.data(), g->lb, sizeof(double) * static_cast<std::size_t>(n));
    std::memcpy(ub.data(), g->ub, sizeof(double) * static_cast<std::size_t>(n));
  } else {
    attrget_lb(M, 0, n, nullptr, lb.data());
    attrget_ub(M, 0, n, nullptr, ub.data());
  }
  for (int i = 0; i < m; ++i) {
    char c = d->Sense[i];
    if (c != '=' && g && g->ub[n + i] <= kEmptySlackRange) c = '=';
    sense[static_cast<std::size_t>(i)] = c;
  }
  // A quadratic objective goes to the relaxation as stored (twice each term's
  // coefficient), unscaled and with the negated columns' signs undone. Only a convex one
  // gives node bounds that may prune.
  const int nq = d->NumQNZs;
  EnvBuffer<int> qrow, qcol;
  EnvBuffer<double> qval;
  if (nq > 0) {
    double largest = 0.0;
    if (int rc = barqp_check_objective_psd(M, 0, &largest, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); rc != 0) {
      if (rc == QRX_ERROR_Q_NOT_PSD && largest > 0.0)
        errors_printf(env, rc, 1,
                      "Objective Q not PSD (diagonal adjustment of %.1e would be required). Set NonConvex parameter "
                      "to 2 to solve model.",
                      largest);
      return rc;
    }
    const std::size_t qq = static_cast<std::size_t>(nq) + 1;
    if (!qrow.alloc_zeroed(env, qq) || !qcol.alloc_zeroed(env, qq) || !qval.alloc_zeroed(env, qq)) return 10001;
    for (int t = 0; t < nq; ++t) {
      const int r = d->QRow[t], c = d->QCol[t];
      double v = d->QVal[t];
      if (d->ColScale) v /= d->ColScale[r] * d->ColScale[c] * d->ObjScale;
      const bool nr = d->NegatedCols == 1 && d->ColNegated && d->ColNegated[r] == 1;
      const bool nc = d->NegatedCols == 1 && d->ColNegated && d->ColNegated[c] == 1;
      if (nr != nc) v = -v;
      qrow[static_cast<std::size_t>(t)] = r;
      qcol[static_cast<std::size_t>(t)] = c;
      qval[static_cast<std::size_t>(t)] = v;
    }
  }
  SolverModel* lp = nullptr;
  if (int rc = model_load_quiet(env, &lp, 1, 0, "relaxation", n, m, 1, d->ObjCon, obj.data(), sense.data(),
                                rhs.data(), beg.data(), len.data(), ind.data(), val.data(), lb.data(), ub.data(),
                                nullptr, nq, nq > 0 ? qrow.data() : nullptr, nq > 0 ? qcol.data() : nullptr,
                                nq > 0 ? qval.data() : nullptr, nullptr, nullptr, 0);
      rc != 0)
    return rc;
  lp->SearchRelaxation = 1;
  if (d->NumQConstrs > 0 && !qcprelax_outer_mode(state)) {
    if (int rc = qcprelax_add_qconstrs(state, lp); rc != 0) {
      model_free(&lp);
      return rc;
    }
  }
  SolverEnv* le = lp->Env;
  const int output = param_int<kParOutputFlag>(env);
  param_int<kParOutputFlag>(le) = output == -1 ? -1 : (output > 2 ? 1 : 0);
  param_int<kParThreads>(le) = 1;
  param_int<kRowMethod>(le) = 1;
  param_int<kRowPresolve>(le) = 0;
  param_int<kRowLPWarmStart>(le) = 1;
  // The search's cutoff: a node LP whose dual bound passes it stops there.
  param_dbl<kRowCutoff>(le) = state->root ? tree_cutoff_value(state) : kSolverInfinity;
  param_dbl<kRowBestObjStop>(le) = -kSolverInfinity;
  param_dbl<kRowBestBdStop>(le) = kSolverInfinity;
  param_dbl<kRowIterationLimit>(le) = kSolverInfinity;
  param_dbl<kRowFeasTol>(le) = state->feastol;
  param_dbl<kRowOptTol>(le) = state->opttol;
  param_dbl<kRowMarkowitzTol>(le) = state->markowitz;
  param_int<kRowQuad>(le) = state->quad;
  // The relaxation never polls the user: callbacks run on the calling thread only.
  (void)skip_polling;
  // The cuts join under the settings above (they decide whether the scaling is kept).
  if (int rc = relsolve_add_cut_rows(state, lp); rc != 0) {
    model_free(&lp);
    return rc;
  }
  *out = lp;
  return 0;
}

namespace {

// Whether cut rows join the relaxation under the scaling it has (their own rows scaled
// alone) rather than a scaling made afresh: a warm dual simplex keeps its dual norms
// and its basis' conditioning that way. Not for a quadratic relaxation.
bool keeps_scaling(const SolverModel* lp) {
  const SolverEnv* le = lp->Env;
  const int method = param_int<kRowMethod>(le), node_method = param_int<kRowNodeMethod>(le);
  const int pricing = param_int<kRowPricing>(le);
  return (method == 1 || method == -1) && (node_method == 1 || node_method == -1) &&
         param_int<kRowScaleFlag>(le) != 0 && (pricing == 1 || pricing == -1) && lp->Data->NumQNZs == 0 &&
         lp->Data->NumQConstrs == 0 && !lp->Scaled;
}

}  // namespace

namespace {

}  // namespace

int relsolve_add_cut_rows(MipState* state, SolverModel* lp, ScratchBlock* staging) {
  const CutPool* pool = state->cuts;
  const int have = lp->Data->NumConstrs - state->model->Data->NumConstrs;
  if (!pool || have >= pool->active.count) return 0;
  SolverEnv* env = state->model->Env;
  const int count = pool->active.count - have;
  int nnz = 0;
  for (int k = have; k < pool->active.count; ++k) nnz += pool->active.records[k]->len;
  ScratchArray<int> beg, ind;
  ScratchArray<double> val, rhs;
  ScratchArray<char> sense;
  if (!beg.get(env, staging, 0, static_cast<std::size_t>(count) + 1, true) ||
      !ind.get(env, staging, 1, static_cast<std::size_t>(nnz) + 1, true) ||
      !val.get(env, staging, 2, static_cast<std::size_t>(nnz) + 1, true) ||
      !rhs.get(env, staging, 3, static_cast<std::size_t>(count) + 1, true) ||
      !sense.get(env, staging, 4, static_cast<std::size_t>(count) + 1, true))
    return 10001;
  int p = 0;
  for (int k = 0; k < count; ++k) {
    const CutRecord* c = pool->active.records[have + k];
    beg[static_cast<std::size_t>(k)] = p;
    for (int e = 0; e < c->len; ++e, ++p) {
      ind[static_cast<std::size_t>(p)] = c->ind[e];
      val[static_cast<std::size_t>(p)] = c->val[e];
    }
    sense[static_cast<std::size_t>(k)] = c->sense == '=' ? '=' : '<';
    rhs[static_cast<std::size_t>(k)] = c->rhs;
  }
  // The rows stand in the model's terms: its scaling comes off for the addition, with
  // its factors kept for the rows it held.
  ScratchArray<double> factors;
  double obj_scale = 1.0;
  int scale_method = 0;
  const int first = lp->Data->NumConstrs;
  if (keeps_scaling(lp)) {
    ModelData* d = lp->Data;
    if (!d->ColScale)
      if (int rc = utility_scale_model(lp, param_int<kRowScaleFlag>(lp->Env)); rc != 0) return rc;
    if (d->ColScale) {
      const std::size_t held = static_cast<std::size_t>(d->NumVars) + static_cast<std::size_t>(first);
      if (!factors.get(env, staging, 5, held + static_cast<std::size_t>(count) + 1, true)) return 10001;
      std::copy(d->ColScale, d->ColScale + held, factors.data());
      obj_scale = d->ObjScale;
      scale_method = d->ScaleMethod;
      // Negated columns stay as the work area holds them: the update reads its basis.
      model_unscale(lp, 2);
    }
  }
  if (int rc = QRXaddconstrs(lp, count, nnz, beg.data(), ind.data(), val.data(), sense.data(), rhs.data(), nullptr);
      rc != 0)
    return rc;
  if (int rc = QRXupdatemodel(lp); rc != 0) return rc;
  if (factors.data()) {
    ModelData* d = lp->Data;
    const std::int64_t total = static_cast<std::int64_t>(d->NumVars) + d->NumConstrs;
    double* kept = nullptr;
    if (!marray_make(lp->Env, kept, total, 1.0)) return 10001;
    std::copy(factors.data(), factors.data() + static_cast<std::size_t>(d->NumVars) + first, kept);
    marray_free(lp->Env, d->KeptScale);
    d->KeptScale = kept;
    d->KeptObjScale = obj_scale;
    d->ScaleMethod = scale_method;
    utility_scale_new_rows(d, first);
  }
  return 0;
}

int relsolve_create(MipState* state, int skip_polling, Relaxation** out) {
  *out = nullptr;
  SolverEnv* env = state->model->Env;
  auto* r = static_cast<Relaxation*>(malloc_calloc(env, 1, sizeof(Relaxation)));
  if (!r) return 10001;
  r->owner = state;
  r->loaded_id = r->basis_id = -1;
  // The solves below run the simplex whatever the codes say (the dual one from a basis).
  rel_choose_algorithms(rel_algo_inputs(state->model), &r->root_algo, &r->node_algo);
  if (int rc = relsolve_build_relaxation(state, skip_polling, 0, &r->model); rc != 0) {
    malloc_free(env, r);
    return rc;
  }
  r->qcp = r->model->Data->NumQConstrs > 0 ? 1 : 0;
  r->quadratic = r->model->Data->NumQNZs > 0 && !r->qcp ? 1 : 0;
  *out = r;
  return 0;
}

void relsolve_free(SolverEnv* env, Relaxation** slot) {
  if (!slot || !*slot) return;
  model_free(&(*slot)->model);
  adaptcons_free_state(env, &(*slot)->adapt);
  malloc_free(env, (*slot)->load_cols);
  malloc_free(env, (*slot)->load_vals);
  malloc_free(env, (*slot)->load_kinds);
  scratch_release(env, &(*slot)->scratch);
  for (ScratchBlock& b : (*slot)->cut_rows) malloc_free(env, b.data);
  malloc_free(env, *slot);
  *slot = nullptr;
}

int relsolve_keep_dual_norms(MipNode* node, Relaxation* rel) {
  NodeData* nd = node->data;
  SolverModel* lp = rel->model;
  SolverEnv* env = node->owner->model->Env;
  const int n = node->owner->model->Data->NumVars;
  const int m = lp->Data->NumConstrs;
  // Norms of another basis would misprice this one: they go unless fresh ones come.
  malloc_free(env, nd->row_values);
  nd->row_values = nullptr;
  if (!nd->col_basis || nd->basis_rows != m || m == 0 || lpsol_has_dual_norm(lp) != kNormsKept) return 0;
  EnvBuffer<double> all;
  if (!all.alloc_zeroed(env, static_cast<std::size_t>(n) + static_cast<std::size_t>(m) + 1)) return 10001;
  if (lpsol_get_dual_norms(n, m, lp, all.data()) != 0) return 0;
  auto* v = static_cast<double*>(malloc_alloc(env, sizeof(double) * (static_cast<std::size_t>(m) + 1)));
  if (!v) return 10001;
  // Basis order: the basic variables by index, columns before rows.
  int k = 0;
  for (int e = 0; e < n + m && k < m; ++e)
    if (nd->col_basis[e] == 0) v[k++] = all[static_cast<std::size_t>(e)] > 0 ? all[static_cast<std::size_t>(e)] : kNoNorm;
  std::fill(v + k, v + m, kNoNorm);
  nd->row_values = v;
  return 0;
}

int relsolve_hand_warm_start(MipNode* node, Relaxation* rel, int* handed) {
  *handed = 0;
  const NodeData* nd = node->data;
  SolverModel* lp = rel->model;
  const int n = node->owner->model->Data->NumVars;
  const int m = lp->Data->NumConstrs;
  // The simplex takes start norms only while it keeps exact norms; otherwise the basis
  // goes to the run directly.
  if (rel->quadratic || !nd->row_values || !nd->col_basis || nd->basis_rows != m ||
      param_int<kRowExactNorm>(lp->Env) != 1)
    return 0;
  const std::size_t nm = static_cast<std::size_t>(n) + static_cast<std::size_t>(m);
  EnvBuffer<double> norms;
  if (!norms.alloc_zeroed(lp->Env, nm + 1)) return 10001;
  int k = 0;
  for (std::size_t e = 0; e < nm; ++e) {
    if (nd->col_basis[e] != 0) continue;
    // A basic variable without a norm: the simplex would drop them all.
    if (k >= m || !(nd->row_values[k] < kNoNorm)) return 0;
    norms[e] = nd->row_values[k++];
  }
  if (int rc = model_set_warm_basis(lp, nd->col_basis, nd->col_basis + n); rc != 0) return rc;
  model_validate_user_warm_start(lp);
  if (!model_has_warm_basis(lp)) {
    if (lp->Warm) model_invalidate_warm_start(lp->Env, lp->Warm);
    return 0;
  }
  if (int rc = model_set_warm_dual_norms(lp, 0, n, nullptr, norms.data(), 0); rc != 0) return rc;
  if (int rc = model_set_warm_dual_norms(lp, 0, m, nullptr, norms.data() + n, 1); rc != 0) return rc;
  *handed = model_validate_dual_norms(lp);
  if (!*handed) model_invalidate_warm_start(lp->Env, lp->Warm);
  return 0;
}

void relsolve_set_node_params(Relaxation* rel) {
  SolverEnv* le = rel->model->Env;
  const ModelData* d = rel->owner->model->Data;
  param_int<kRowPresolve>(le) = 0;
  param_int<kRowMethod>(le) = rel->node_algo;
  param_int<kParThreads>(le) = 1;
  int& sifting = param_int<kRowSifting>(le);
  sifting = sifting >= 2 ? 1 : 0;
  int& end_factor = param_int<kRowEndFactor>(le);
  if (end_factor < 2) end_factor = 0;
  // PerturbValue stays as set: capped at 1e-6 the dual simplex stalls on degenerate
  // node LPs (10teams: 155 nodes and 42k iterations became 1,295 and 500k).
  // A node LP that needs more than this is hopeless to finish warm; the quadratic
  // simplex moves in smaller steps.
  const double limit = 10.0 * d->NumVars + 10.0 * d->NumConstrs;
  param_dbl<kRowIterationLimit>(le) = rel->quadratic ? 4.0 * limit : limit;
}

int relsolve_solve_from_basis(Relaxation* rel, const int* vbasis, const int* cbasis, WorkTimer* timer) {
  rel->model->Status = 1;
  if (int rc = run_relaxation(rel, vbasis, cbasis, timer); rc != 0) return rc;
  rel->basis_id = -1;  // the model's bounds are no node's: no node starts from this basis as its own
  return 0;
}

int relsolve_load_node_bounds(MipNode* node, Relaxation* rel, double* work) {
  const int n = rel->owner->model->Data->NumVars;
  if (int rc = lpchg_update_model(rel->model); rc != 0) return rc;
  if (int rc = model_set_bounds_direct(rel->model, node_lower_bounds(node), node_upper_bounds(node)); rc != 0)
    return rc;
  if (work) *work += 2.0 * n;
  rel->loaded_id = node->id;
  rel->bounds_written = 2 * n;
  return 0;
}

int relsolve_change_bounds(MipNode*, Relaxation* rel, int count, const int* cols, const char* kinds,
                           const double* values, double* work) {
  if (count <= 0) return 0;
  if (work) *work += 2.0 * count;
  return lpchg_queue_bounds(rel->model, count, cols, values, kinds);
}

void relsolve_tighten_cutoff(Relaxation* rel, double x) {
  double& cutoff = param_dbl<kRowCutoff>(rel->model->Env);
  cutoff = std::min(cutoff, x);
}

int relsolve_refresh_adaptive_row_slacks(const MipNode* node, double* slack) {
  const MipState* s = node->owner;
  const NodeLpResult* res = node->result;
  const ModelData* d = s->model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  if (!res || !res->solution || res->rows < m) return QRX_ERROR_DATA_NOT_AVAILABLE;
  const double* x = res->solution;
  std::copy(x + n, x + n + m, slack);
  const AdaptiveRowSet* set = s->adapt_set;
  if (adaptcons_count(set) == 0) return 0;
  SolverEnv* env = s->model->Env;
  // The model's rows in the terms the relaxation was built in (unscaled, '>' rows
  // as stated), read column by column.
  EnvBuffer<double> act;
  if (!act.alloc_zeroed(env, static_cast<std::size_t>(m) + 1)) return 10001;
  for (int j = 0; j < n; ++j)
    for (std::int64_t e = d->ColStart[j]; e < d->ColStart[j] + d->ColLen[j]; ++e) {
      const int i = d->RowIndex[e];
      if (adaptcons_contains(set, i)) act[static_cast<std::size_t>(i)] += attrget_coef(d, j, e) * x[j];
    }
  for (int i = 0; i < m; ++i) {
    if (!adaptcons_contains(set, i)) continue;
    double rhs = 0.0;
    attrget_rhs(s->model, i, 1, nullptr, &rhs);
    slack[i] = rhs - act[static_cast<std::size_t>(i)];
  }
  return 0;
}

int relsolve_probe(Relaxation* rel, const double* lb, const double* ub, const int* vbasis, const int* cbasis,
                   double iter_limit, int* lp_status, double* obj, double* iters, WorkTimer* timer) {
  *lp_status = kNodeLpNumeric;
  *obj = -kSolverInfinity;
  // The barrier takes no start: a probe of a QCP relaxation proves nothing.
  if (rel->qcp) return 0;
  SolverModel* lp = rel->model;
  MipState* s = rel->owner;
  if (int rc = model_set_bounds_direct(lp, lb, ub); rc != 0) return rc;
  rel->loaded_id = rel->basis_id = -1;
  SolverEnv* le = lp->Env;
  const double saved_limit = param_dbl<kRowIterationLimit>(le);
  const double saved_cutoff = param_dbl<kRowCutoff>(le);
  const double cutoff = tree_cutoff_value(s);
  param_dbl<kRowIterationLimit>(le) = iter_limit;
  param_dbl<kRowCutoff>(le) = cutoff;
  lp->Status = 1;
  const int rc = run_lp(lp, vbasis, cbasis, timer);
  param_dbl<kRowIterationLimit>(le) = saved_limit;
  param_dbl<kRowCutoff>(le) = saved_cutoff;
  if (rc != 0) return rc;
  *iters += run_iterations(lp);
  switch (lp->Status) {
    case kLpOptimal:
      *obj = lp->Stats->ObjVal;
      *lp_status = cutoff <= *obj ? kNodeLpCutoff : kNodeLpOptimal;
      break;
    case kLpInfeasible: *lp_status = kNodeLpInfeasible; break;
    case kLpCutoff: *lp_status = kNodeLpCutoff; break;
    case kLpIterationLimit: *lp_status = kNodeLpIterLimit; break;
    default: break;
  }
  return 0;
}

int relsolve_choose_alternative(const double* stats, int node_method, int algo, bool bound_at_root, int* fallback,
                                double* limit) {
  const int preset = algo == 0 ? kAltPrimal : kAltDual;
  *fallback = preset;
  *limit = kSolverInfinity;
  const double* n = stats + kRelStatSolves;
  const double* it = stats + kRelStatIters;
  const double* w = stats + kRelStatWork;
  if (n[0] < kChoiceSolves || it[0] / n[0] < kChoiceIters) return preset;
  const double per_solve = it[0] / n[0];
  const bool duals = node_method == 1 || node_method == -1;
  const bool primal = (node_method == -1 || node_method == 0) && per_solve >= kPrimalIters &&
                      (bound_at_root || per_solve >= kPrimalItersAlways);
  // Work per solve, damped towards zero while an alternative has few solves, so that
  // an untried one gets its trial.
  const double score[3] = {w[0] / (n[0] + 100.0), w[1] / (n[1] + 50.0), 1.2 * w[2] / (n[2] + 50.0)};
  const bool scored[3] = {duals, duals, primal};
  int best = -1;
  for (int k = 0; k < 3; ++k)
    if (scored[k] && (best < 0 || score[k] < score[best])) best = k;
  if (best < 0) best = preset;
  double avg = kSolverInfinity;
  for (int k = 0; k < 2; ++k)
    if (n[k] >= kChoiceSolves && w[k] / n[k] < avg) {
      avg = w[k] / n[k];
      *fallback = k;
    }
  // The primal trial may spend twice what the dual spends on an average node.
  if (best == kAltPrimal && *fallback != kAltPrimal) *limit = 2.0 * std::min(avg, w[0] / n[0]) + 1e7;
  return best;
}

namespace {

// The statistics of the adaptive choice: the relaxation's own, else those of the
// worker that holds it (each worker's copy is merged after its round: the choice stays
// the same for the same search).
double* choice_stats(Relaxation* rel) {
  if (rel->stats) return rel->stats;
  const MipState* r = rel->owner->root ? rel->owner->root : rel->owner;
  for (int k = 0; r->workers && k < r->workers_created; ++k)
    if (r->workers[k] && r->workers[k]->relax == rel) return r->workers[k]->stats;
  return nullptr;
}

// A node LP by the barrier. Numerical trouble or a sub-optimal end is retried once per
// relaxation with the homogeneous algorithm and presolve.
int run_barrier(Relaxation* rel, WorkTimer* timer) {
  SolverModel* lp = rel->model;
  SolverEnv* le = lp->Env;
  int& method = param_int<kRowMethod>(le);
  const int saved = method;
  method = 2;
  int rc = lp_solve_ops.optimize(lp, timer);
  if (rc == 0 && (lp->Status == kLpNumeric || lp->Status == kLpSuboptimal) && !rel->barrier_retried) {
    rel->barrier_retried = 1;
    int& homogeneous = param_int<kRowBarHomogeneous>(le);
    int& presolve = param_int<kRowPresolve>(le);
    const int saved_h = homogeneous, saved_p = presolve;
    homogeneous = 1;
    presolve = 1;
    lp->Status = 1;
    rc = lp_solve_ops.optimize(lp, timer);
    homogeneous = saved_h;
    presolve = saved_p;
  }
  method = saved;
  preputil_free_presolve_state(le, &lp->Presolve);
  if (rc == QRX_ERROR_Q_NOT_PSD) {
    lp->Status = kLpNumeric;
    rc = 0;
  }
  // A sub-optimal barrier end bounds nothing: the simplex takes over (numerical trouble).
  if (rc == 0 && lp->Status == kLpSuboptimal) lp->Status = kLpNumeric;
  return rc;
}

// The run of a linear node relaxation by the node algorithm (NodeMethod): the barrier,
// or the simplex variant the adaptive choice picks from the solve statistics: the
// dual simplex, the dual with pricing 2, or the primal under a work limit, its trial
// repeated at once by the best dual variant when the limit stops it. A cold solve runs
// the simplex side of the root algorithm (Method). *trial_iters: iterations of a
// stopped trial.
int run_node_lp(MipNode* node, Relaxation* rel, const int* vb, const int* cb, bool handed, WorkTimer* timer,
                double* trial_iters) {
  *trial_iters = 0.0;
  SolverModel* lp = rel->model;
  // A quadratic objective without a start of its own: from the root algorithm's side.
  if (rel->quadratic && !vb && !qpsplx_has_solution(lp))
    return run_qp(lp, rel->root_algo == 0 ? 0 : 1, nullptr, nullptr, timer);
  if (rel->quadratic || rel->qcp) return run_relaxation(rel, vb, cb, timer);
  const bool warm = vb || handed || lpsol_has_basis(lp);
  // A cold solve runs the root algorithm's simplex side.
  if (!warm) return run_lp(lp, nullptr, nullptr, timer, rel->root_algo == 0 ? 0 : 1);
  const int algo = rel->node_algo;
  if (algo == 2) {
    rel->runs[2] += 1;
    return run_barrier(rel, timer);
  }
  MipState* s = node->owner;
  SolverEnv* le = lp->Env;
  const int side = algo == 0 ? 0 : 1;
  double* stats = choice_stats(rel);
  const bool top = s->root == nullptr || s->root == s;
  const bool choose = stats && timer && param_int<kRowPricing>(le) == -1 && s->model->Env->SubMipLevel == 0 && top &&
                      node != s->root_node;
  if (!choose) {
    rel->runs[side] += 1;
    return run_lp(lp, vb, cb, timer, side);
  }
  const bool bound_at_root = tree_best_bound(s, 0) <= s->root_lp_obj + 1e-10;
  int fallback = kAltDual;
  double limit = kSolverInfinity;
  const int k = relsolve_choose_alternative(stats, param_int<kRowNodeMethod>(s->model->Env), algo, bound_at_root,
                                            &fallback, &limit);
  int& pricing = param_int<kRowPricing>(le);
  double& vlimit = param_dbl<kRowVTimeLimit>(le);
  const double saved_vlimit = vlimit;
  const double w0 = timer->work;
  if (limit < kSolverInfinity) timer_tighten_vtimelimit(le, &timer->work, limit);
  pricing = k == kAltDualPricing ? 2 : -1;
  rel->runs[k == kAltPrimal ? 0 : 1] += 1;
  int rc = run_lp(lp, vb, cb, timer, k == kAltPrimal ? 0 : 1);
  pricing = -1;
  vlimit = saved_vlimit;
  if (rc != 0) return rc;
  const bool hit = limit < kSolverInfinity && (lp->Status == kLpTimeLimit || lp->Status == kLpWorkLimit);
  stats[kRelStatSolves + k] += 1.0;
  stats[kRelStatIters + k] += run_iterations(lp);
  stats[kRelStatWork + k] += (timer->work - w0) * (hit ? 2.0 : 1.0);
  if (!hit) return 0;
  *trial_iters = run_iterations(lp);
  pricing = fallback == kAltDualPricing ? 2 : -1;
  rel->runs[fallback == kAltPrimal ? 0 : 1] += 1;
  lp->Status = 1;
  rc = run_lp(lp, nullptr, nullptr, timer, fallback == kAltPrimal ? 0 : 1);
  pricing = -1;
  return rc;
}

// Loads the node's bounds by queueing only those that differ from what the model holds
// (after a branching, the branched column and what propagation tightened), so that the
// simplex keeps its work area and shifts only the moved nonbasic bounds. A model whose
// stored bounds are not plain divisions of the user's (negated columns), or a
// quadratic or QCP relaxation, takes the full load.
int load_changed_bounds(MipNode* node, Relaxation* rel, double* work) {
  SolverModel* lp = rel->model;
  const ModelData* d = lp->Data;
  const int n = rel->owner->model->Data->NumVars;
  if (rel->quadratic || rel->qcp || !lp->Simplex || d->NumVars != n) return relsolve_load_node_bounds(node, rel, work);
  if (int rc = lpchg_update_model(lp); rc != 0) return rc;
  SolverEnv* env = rel->owner->model->Env;
  const double inf = mparam_inf_bound(lp->Env);
  const double* lb = node_lower_bounds(node);
  const double* ub = node_upper_bounds(node);
  const std::size_t cap = 2 * static_cast<std::size_t>(n) + 1;
  if (rel->load_cap < cap) {
    malloc_free(env, rel->load_cols);
    malloc_free(env, rel->load_vals);
    malloc_free(env, rel->load_kinds);
    rel->load_cap = 0;
    rel->load_cols = static_cast<int*>(malloc_alloc(env, cap * sizeof(int)));
    rel->load_vals = static_cast<double*>(malloc_alloc(env, cap * sizeof(double)));
    rel->load_kinds = static_cast<char*>(malloc_alloc(env, cap));
    if (!rel->load_cols || !rel->load_vals || !rel->load_kinds) return 10001;
    rel->load_cap = cap;
  }
  int* const cols = rel->load_cols;
  double* const vals = rel->load_vals;
  char* const kinds = rel->load_kinds;
  // The stored form of a user bound, as the direct setter writes it.
  const auto stored = [&](int j, double v, bool lower) {
    if (lower ? v <= -inf : v >= inf) return lower ? -inf : inf;
    return d->ColScale ? v / d->ColScale[j] : v;
  };
  int count = 0;
  for (int j = 0; j < n; ++j) {
    // A column with only an upper bound is stored negated: one that would change its
    // orientation takes the full load, one that keeps it compares its swapped bounds.
    const bool neg = d->NegatedCols != 0 && lb[j] <= -inf && ub[j] < inf;
    if (neg != (scale_col_negated(d, j) != 0)) return relsolve_load_node_bounds(node, rel, work);
    if (neg) {
      if (-stored(j, ub[j], false) != d->Lb[j] || -stored(j, lb[j], true) != d->Ub[j]) {
        cols[static_cast<std::size_t>(count)] = j;
        vals[static_cast<std::size_t>(count)] = ub[j];
        kinds[static_cast<std::size_t>(count++)] = '<';
      }
      continue;
    }
    if (stored(j, lb[j], true) != d->Lb[j]) {
      cols[static_cast<std::size_t>(count)] = j;
      vals[static_cast<std::size_t>(count)] = lb[j];
      kinds[static_cast<std::size_t>(count++)] = '>';
    }
    if (stored(j, ub[j], false) != d->Ub[j]) {
      cols[static_cast<std::size_t>(count)] = j;
      vals[static_cast<std::size_t>(count)] = ub[j];
      kinds[static_cast<std::size_t>(count++)] = '<';
    }
  }
  if (work) *work += n;
  if (int rc = relsolve_change_bounds(node, rel, count, cols, kinds, vals, work); rc != 0)
    return rc;
  if (count > 0)
    if (int rc = lpchg_update_model(lp); rc != 0) return rc;
  rel->loaded_id = node->id;
  rel->bounds_written = count;
  return 0;
}

// Whether a simplex stop at the cutoff proves the node's bound. The dual simplex stops
// once its objective passes the cutoff, judged on its own (scaled) data and tolerances;
// the duals it left, read in the model's units, must give a Lagrangian bound at least
// the cutoff: c0 + pi'b + sum_j min over [l_j, u_j] of d_j x_j with the reduced costs
// d, and every multiplier of the sign its row's sense allows. Otherwise the stop
// proves nothing. *duals (when asked) points at the duals that proved it, in the
// relaxation's work arrays, NULL when not proven.
int cutoff_stop_proven(MipNode* node, Relaxation* rel, double cutoff, bool* proven, const double** duals) {
  *proven = false;
  if (duals) *duals = nullptr;
  SolverModel* lp = rel->model;
  SolverEnv* env = rel->owner->model->Env;
  const int n = lp->Data->NumVars, m = lp->Data->NumConstrs;
  ScratchArray<double> rc, pi, rhs;
  ScratchArray<char> sense;
  if (!rc.get(env, &rel->scratch, kScratchProofRc, static_cast<std::size_t>(n) + 1) ||
      !pi.get(env, &rel->scratch, kScratchProofPi, static_cast<std::size_t>(m) + 1) ||
      !rhs.get(env, &rel->scratch, kScratchProofRhs, static_cast<std::size_t>(m) + 1) ||
      !sense.get(env, &rel->scratch, kScratchProofSense, static_cast<std::size_t>(m) + 1))
    return 10001;
  if (lpsol_export_rc_pi(lp, rc.data(), pi.data()) != 0) return 0;
  attrget_rhs(lp, 0, m, nullptr, rhs.data());
  if (m > 0 && QRXgetcharattrarray(lp, "Sense", 0, m, sense.data()) != 0) return 0;
  const double inf = mparam_inf_bound(lp->Env);
  const double sign = lp->Data->ObjSense < 0 ? -1.0 : 1.0;  // the relaxation minimises
  double bound = lp->Data->ObjCon * sign;
  // The exported duals satisfy d = c + A'pi: the multipliers of the bound are y = -pi,
  // of sign <= 0 on a '<' row. The relaxation's rows are '<' or '=' (a '>' row proves
  // nothing here).
  for (int i = 0; i < m; ++i) {
    const double y = -pi[static_cast<std::size_t>(i)] * sign;
    const char c = sense[static_cast<std::size_t>(i)];
    if (c == '>' || (c == '<' && y > 0.0)) return 0;
    bound += y * rhs[static_cast<std::size_t>(i)];
  }
  const double* lb = node_lower_bounds(node);
  const double* ub = node_upper_bounds(node);
  for (int j = 0; j < n; ++j) {
    const double dj = rc[static_cast<std::size_t>(j)] * sign;
    if (dj > 0.0) {
      if (lb[j] <= -inf) return 0;
      bound += dj * lb[j];
    } else if (dj < 0.0) {
      if (ub[j] >= inf) return 0;
      bound += dj * ub[j];
    }
  }
  *proven = bound >= cutoff;
  if (*proven && duals) *duals = pi.data();
  return 0;
}

// The duals that proved a node's stop at the cutoff go with its result, unless an
// adaptive row, which holds only under the node's bounds, takes part in the proof.
int keep_proof_duals(MipNode* node, Relaxation* rel, const double* pi) {
  const MipState* s = node->owner;
  NodeLpResult* res = node->result;
  const int m = rel->model->Data->NumConstrs;
  if (!pi || m == 0) return 0;
  for (int i = 0; i < m; ++i)
    if (adaptcons_contains(s->adapt_set, i) && std::fabs(pi[i]) > kProofAdaptiveDual) return 0;
  auto* v = static_cast<double*>(malloc_alloc(s->model->Env, sizeof(double) * static_cast<std::size_t>(m)));
  if (!v) return 10001;
  std::copy(pi, pi + m, v);
  res->proof_duals = v;
  res->proof_dual_rows = m;
  return 0;
}

// The switch of a state whose QCP relaxation the barrier cannot settle: from now on its
// quadratic constraints are held out of the relaxation, which is built again without
// them and solved by the dual simplex (relaxations other workers hold keep their road).
int switch_to_outer(Relaxation* rel) {
  MipState* s = rel->owner;
  s->miqcp_method = kMiqcpOuter;
  SolverModel* fresh = nullptr;
  if (int rc = relsolve_build_relaxation(s, 0, 1, &fresh); rc != 0) return rc;
  model_free(&rel->model);
  rel->model = fresh;
  rel->qcp = 0;
  rel->quadratic = fresh->Data->NumQNZs > 0 ? 1 : 0;
  rel->root_algo = rel->node_algo = 1;
  rel->loaded_id = rel->basis_id = -1;
  return 0;
}

// An integral relaxation point may lie further outside the model's own rows than the
// scaled simplex's tolerances let it see. Such a point is refused as a solution, and
// its node, having nothing to branch on, would close without one: a feasible model
// could end "infeasible". The relaxation is solved once more on unscaled data instead.
int integral_point_needs_unscaled_solve(MipNode* node, Relaxation* rel, bool* again) {
  *again = false;
  const NodeLpResult* res = node->result;
  const MipState* s = node->owner;
  SolverModel* lp = rel->model;
  if (rel->quadratic || rel->qcp || !res || !res->solution) return 0;
  if (res->frac_count != 0 || res->sos_count > 0 || res->bilinear_count > 0) return 0;
  if (param_int<kRowUnscaledVio>(s->model->Env) == 0 || param_int<kRowScaleFlag>(lp->Env) == 0) return 0;
  // The setting, not the work area's copy: the simplex resets that copy as it starts.
  if (param_int<kRowExactNorm>(lp->Env) == 1) return 0;
  const SimplexWork* w = lp->Simplex ? work_model_simplex(lp) : nullptr;
  if (!w || !w->ColScale) return 0;
  double row = 0.0, integrality = 0.0;
  if (int rc = quality_violations(s->model, res->solution, 0, &row, &integrality); rc != 0) return rc;
  // The node's bounds count as its rows: an integer column beyond a tightened bound is
  // taken as integral at the bound, and the installation's rounding of it breaks the
  // rows by as much.
  const int n = s->model->Data->NumVars;
  const double* lb = node_lower_bounds(node);
  const double* ub = node_upper_bounds(node);
  for (int j = 0; j < n; ++j)
    row = std::fmax(row, std::fmax(lb[j] - res->solution[j], res->solution[j] - ub[j]));
  *again = row > kUnscaledVioShare * param_dbl<kRowFeasTol>(lp->Env) ||
           integrality > kUnscaledVioShare * param_dbl<kRowIntFeasTol>(s->model->Env);
  return 0;
}

// Solves the linear relaxation again from its current basis with the scaling taken off
// (its factors kept for later solves) and ScaleFlag 0 for the run.
int resolve_unscaled(SolverModel* lp, WorkTimer* timer) {
  const std::size_t n = static_cast<std::size_t>(lp->Data->NumVars), m = static_cast<std::size_t>(lp->Data->NumConstrs);
  EnvBuffer<int> basis;
  if (!basis.alloc_zeroed(lp->Env, n + m + 1)) return 10001;
  const bool has_basis = lpsol_get_basis(lp, basis.data(), basis.data() + n) == 0;
  // The work area refers to the scaled data: it goes with the scaling.
  work_release(&lp->Simplex);
  model_unscale(lp, 1);
  int& flag = param_int<kRowScaleFlag>(lp->Env);
  const int saved = flag;
  flag = 0;
  lp->Status = 1;
  const int rc = run_lp(lp, has_basis ? basis.data() : nullptr, has_basis ? basis.data() + n : nullptr, timer);
  flag = saved;
  return rc;
}

// A ray entry below this share of the largest counts as zero.
constexpr double kRayZeroShare = 1e-9;
// Column bounds at or beyond this are infinite (the presolved model's own infinity).
constexpr double kInfiniteBound = 1e30;
// A point entry this large leaves the feasibility tolerance below its rounding.
constexpr double kHugeEntry = 1e15;

// Whether the SOS members that x makes nonzero lie within each set's type of each
// other (the members stand in weight order).
bool sos_support_admissible(const ModelData* d, const double* x, double tol) {
  return !violates_sos(d, x, tol, nullptr);
}

// Whether ray (largest entry 1, entries at or below zero_tol count as 0) with its SOS
// members taken out, but for those where keep (when given) is nonzero, is a direction
// of d's rows and bounds along which the objective falls. member marks the SOS members.
bool ray_holds(const ModelData* d, const double* ray, const char* member, const double* keep, double zero_tol,
               double tol, double* act) {
  const int n = d->NumVars;
  std::fill(act, act + d->NumConstrs, 0.0);
  double slope = 0.0;
  bool any = false;
  for (int j = 0; j < n; ++j) {
    if (std::fabs(ray[j]) <= zero_tol || (member[j] && (!keep || std::fabs(keep[j]) <= tol))) continue;
    const double r = ray[j];
    if ((r > 0.0 && d->Ub[j] < kInfiniteBound) || (r < 0.0 && d->Lb[j] > -kInfiniteBound)) return false;
    any = true;
    slope += d->Obj[j] * r;
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q)
      act[d->RowIndex[q]] += d->ColValue[q] * r;
  }
  // The search's model minimises whatever its sense: its costs carry the sign.
  if (!any || !(slope < -kRayZeroShare)) return false;
  for (int i = 0; i < d->NumConstrs; ++i) {
    const char t = d->Sense[i];
    if ((t != '>' && act[i] > kRayZeroShare) || (t != '<' && act[i] < -kRayZeroShare)) return false;
  }
  return true;
}

// Marks in keep the SOS members a point x (feasible for d) or the ray moves, and
// whether each set's marked members still lie within its type of each other: then the
// ray runs from x within the sets, though it may move members x leaves at zero (a
// piece of a piecewise-linear objective entered only along the ray).
bool ray_support_admissible(const ModelData* d, const double* x, const double* ray, double zero_tol, double tol,
                            double* keep) {
  for (int p = 0; p < d->SOSStart[d->NumSOS]; ++p) {
    const int j = d->SOSMember[p];
    keep[j] = std::fabs(x[j]) > tol || std::fabs(ray[j]) > zero_tol ? 1.0 : 0.0;
  }
  return sos_support_admissible(d, keep, 0.5);
}

// Whether a node's bounds fix every integer column and keep every SOS set's members
// that may be nonzero within its type of each other: each point of the node's
// relaxation is then a solution.
bool node_bounds_settle(const ModelData* d, const double* lb, const double* ub, double tol, double* keep) {
  for (int j = 0; j < d->NumVars; ++j)
    if (d->VType && d->VType[j] != 'C' && lb[j] != ub[j]) return false;
  for (int p = 0; p < d->SOSStart[d->NumSOS]; ++p) {
    const int j = d->SOSMember[p];
    keep[j] = lb[j] < -tol || ub[j] > tol ? 1.0 : 0.0;
  }
  return sos_support_admissible(d, keep, 0.5);
}

// Whether x holds d's bounds, rows, integrality and SOS constraints within the
// tolerances.
bool point_holds_model(const ModelData* d, const double* x, double feas_tol, double int_tol, double* act) {
  const int n = d->NumVars;
  std::fill(act, act + d->NumConstrs, 0.0);
  for (int j = 0; j < n; ++j) {
    // An unbounded relaxation's point may stand at its infinity along the ray: its rows
    // then cancel in rounding and prove nothing.
    if (!(std::fabs(x[j]) < kHugeEntry)) return false;
    if (x[j] < d->Lb[j] - feas_tol || x[j] > d->Ub[j] + feas_tol) return false;
    if (d->VType && d->VType[j] != 'C' && std::fabs(x[j] - std::round(x[j])) > int_tol) return false;
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q)
      act[d->RowIndex[q]] += d->ColValue[q] * x[j];
  }
  for (int i = 0; i < d->NumConstrs; ++i) {
    const char t = d->Sense[i];
    if ((t != '>' && act[i] > d->Rhs[i] + feas_tol) || (t != '<' && act[i] < d->Rhs[i] - feas_tol)) return false;
  }
  return sos_support_admissible(d, x, int_tol);
}

// Whether the search holds lazy rows outside the state's model (held out, waiting in the
// direct list, or a callback's to come): neither a point nor a ray checked against the
// model's rows proves anything then.
bool lazy_rows_aside(const MipState* s) {
  if (param_int<kRowLazyConstraints>(s->model->Env) != 0) return true;
  const CutPool* pool = s->cuts;
  if (!pool) return false;
  if (pool->lazy.count > 0) return true;
  for (int k = 0; k < pool->direct.count; ++k)
    if (const int t = pool->direct.records[k]->type; t == kCutTypeLazy || t == kCutTypeLazyRow) return true;
  return false;
}

// The verdict an unbounded relaxation allows on a model with SOS constraints, which
// the relaxation does not hold. A ray that leaves every SOS member at zero runs from
// any solution: the model is infeasible or unbounded. One that moves only members a
// solution already has nonzero runs from that solution within the sets: the model is
// unbounded, as it is when the members the ray moves fit the sets beside the solution's.
// The relaxation's ray serves in either form once its other members are taken out, when
// it still holds the model's rows and bounds; the solutions tried are the pool's and the
// relaxation's own point where it holds the model. A node whose bounds fix the integers
// and settle the sets needs no solution: its relaxation's feasible points are ones. 0
// when nothing is proven (the search goes on), kMipInfOrUnbd or kMipUnbounded.
int sos_ray_verdict(const MipState* s, const MipNode* node, SolverModel* lp, int* verdict, double* work) {
  *verdict = 0;
  const ModelData* d = s->model->Data;
  const int n = d->NumVars;
  if (!lp->Simplex || lp->Data->NumVars < n || d->NumQConstrs > 0 || d->NumQNZs > 0 || d->NumBilinear > 0 ||
      d->NumGenConstrs > 0 || lazy_rows_aside(s))
    return 0;
  SolverEnv* env = lp->Env;
  const std::size_t room = static_cast<std::size_t>(lp->Data->NumVars) + 1;
  EnvBuffer<double> ray, x, act, keep;
  EnvBuffer<char> member;
  if (!ray.alloc_zeroed(env, room) || !x.alloc_zeroed(env, room) || !keep.alloc_zeroed(env, room) ||
      !act.alloc_zeroed(env, static_cast<std::size_t>(d->NumConstrs) + 1) || !member.alloc_zeroed(env, room))
    return 10001;
  if (soptadv_unbd_ray(lp, ray.data()) != 0) return 0;
  double big = 0.0;
  for (int j = 0; j < n; ++j) big = std::max(big, std::fabs(ray[j]));
  if (!(big > 0.0)) return 0;
  for (int j = 0; j < n; ++j) ray[j] /= big;
  for (int p = 0; p < d->SOSStart[d->NumSOS]; ++p) member[d->SOSMember[p]] = 1;
  const double tol = param_dbl<kRowIntFeasTol>(s->model->Env);
  const double pass = 2.0 * n + static_cast<double>(d->NumNZs) + d->NumConstrs;
  double spent = pass;
  int found = 0;
  if (ray_holds(d, ray.data(), member.data(), nullptr, kRayZeroShare, tol, act.data())) {
    found = tree_incumbent_objective(s) < kSolverInfinity ? kMipUnbounded : kMipInfOrUnbd;
  }
  // From a solution: the whole ray where the sets allow what it moves beside the
  // solution's members, else the ray without the members the solution leaves at zero.
  auto runs_from = [&](const double* p) {
    if (ray_support_admissible(d, p, ray.data(), kRayZeroShare, tol, keep.data()) &&
        ray_holds(d, ray.data(), member.data(), keep.data(), kRayZeroShare, 0.5, act.data()))
      return true;
    return ray_holds(d, ray.data(), member.data(), p, kRayZeroShare, tol, act.data());
  };
  for (int k = 0; found == 0 && k < tree_pool_entry_count(s); ++k) {
    const double* p = tree_pool_entry_vector(s, k);
    spent += 2.0 * pass;
    if (p && runs_from(p)) found = kMipUnbounded;
  }
  if (found == 0 && lpsol_get_x_slack(lp, x.data(), nullptr) == 0) {
    spent += 3.0 * pass;
    if (point_holds_model(d, x.data(), param_dbl<kRowFeasTol>(s->model->Env), tol, act.data()) && runs_from(x.data()))
      found = kMipUnbounded;
  }
  // A node whose bounds settle the sets and the integers: the relaxation's feasible
  // points are solutions, and its whole ray runs on from any of them.
  if (found == 0 && node && lp->Status == kLpUnbounded) {
    spent += 2.0 * pass;
    if (node_bounds_settle(d, node_lower_bounds(node), node_upper_bounds(node), tol, keep.data()) &&
        ray_holds(d, ray.data(), member.data(), keep.data(), kRayZeroShare, 0.5, act.data()))
      found = kMipUnbounded;
  }
  if (work) *work += spent;
  *verdict = found;
  return 0;
}

// unscaled: the second pass, the unscaled re-solve of an integral point the model refuses.
int solve_relaxation_once(MipNode* node, Relaxation* rel, WorkTimer* timer, bool unscaled = false) {
  MipState* s = node->owner;
  MipState* r = s->root;
  SolverEnv* env = s->model->Env;
  SolverModel* lp = rel->model;
  const bool at_root = node == s->root_node;
  if (int rc = node_create_result(node, lp->Data->NumConstrs); rc != 0) return rc;
  NodeLpResult* res = node->result;
  node_clear_result(node);
  res->frac_count = res->sos_count = res->bilinear_count = -1;
  res->proof_count = -1;
  double* work = timer ? &timer->work : nullptr;
  if (rel->loaded_id != node->id) {
    if (int rc = load_changed_bounds(node, rel, work); rc != 0) return rc;
  }
  relsolve_tighten_cutoff(rel, tree_cutoff_value(s));
  if (int rc = adaptcons_refresh_relaxation(rel, node_lower_bounds(node), node_upper_bounds(node), work); rc != 0)
    return rc;
  // Start from the model's basis when it came from this node or its parent; else from
  // the basis the node inherited. Cut rows appended since that basis was stored come in
  // basic: dropping the whole basis for them would start the node far away.
  if (node->data->packed_basis) {
    if (int rc = basis_unpack_node_basis(node, rel, work); rc != 0) return rc;
  }
  const NodeData* nd = node->data;
  const double parent_id = node->parent ? node->parent->id : -2.0;
  const int* vb = nullptr;
  const int* cb = nullptr;
  const bool own = rel->basis_id >= 0 && (rel->basis_id == node->id || rel->basis_id == parent_id);
  if (!own && basis_node_basis_fits(node, lp)) {
    vb = nd->col_basis;
    cb = nd->col_basis + s->model->Data->NumVars;
  }
  // The search's limits as they are now: a search resumed with raised limits must not
  // keep those its relaxation was made under. The simplex measures them on the search's
  // own timer (its start and its work count), so what it may use is what remains.
  param_dbl<kRowTimeLimit>(lp->Env) = param_dbl<kRowTimeLimit>(s->model->Env);
  param_dbl<kRowWorkLimit>(lp->Env) = param_dbl<kRowWorkLimit>(s->model->Env);
  const double t0 = malloc_wallclock();
  const double w0 = timer ? timer->work : 0.0;
  int handed = 0;
  if (vb) {
    // The node's kept norms go with its basis through the warm-start record.
    if (int rc = relsolve_hand_warm_start(node, rel, &handed); rc != 0) return rc;
    if (handed) vb = cb = nullptr;
  }
  lp->Status = 1;
  int entry_presolve = 0;
  double trial_iters = 0.0;
  int run_rc;
  if (unscaled)
    run_rc = resolve_unscaled(lp, timer);
  else if (!vb && !handed && !lpsol_has_basis(lp) && rel->root_algo >= 2 && !rel->quadratic && !rel->qcp)
    run_rc = run_cold_method(rel, timer);
  else if (at_root && !vb && !handed && !lpsol_has_basis(lp) && entry_road(rel, &entry_presolve))
    run_rc = run_entry(rel, entry_presolve, rel->root_algo == 0 ? 0 : 1, timer);
  else
    run_rc = run_node_lp(node, rel, vb, cb, handed, timer, &trial_iters);
  // A handed start serves this run only; later runs start from the work area.
  if (handed && lp->Warm) model_invalidate_warm_start(lp->Env, lp->Warm);
  if (run_rc != 0) return run_rc;
  double iters = run_iterations(lp) + trial_iters;
  if (rel->qcp && at_root && (lp->Status == kLpNumeric || lp->Status == kLpSuboptimal) &&
      param_int<kRowMIQCPMethod>(s->model->Env) == -1) {
    // The barrier cannot settle the QCP relaxation: the search goes on with the
    // quadratic constraints held out and linearised instead.
    if (int rc = switch_to_outer(rel); rc != 0) return rc;
    lp = rel->model;
    if (int rc = relsolve_load_node_bounds(node, rel, work); rc != 0) return rc;
    lp->Status = 1;
    if (int rc = run_relaxation(rel, nullptr, nullptr, timer); rc != 0) return rc;
    iters += run_iterations(lp);
  }
  if (!rel->qcp && (lp->Status == kLpNumeric || lp->Status == kLpInfOrUnbd)) {
    // Numerical trouble (or a dual verdict without a primal one): once more from scratch,
    // a quadratic objective from the primal side's vertex.
    work_release(&lp->Simplex);
    lp->Status = 1;
    if (rel->quadratic) {
      model_free_qp_solution(lp);  // its last point is no start
      if (int rc = run_qp(lp, 0, nullptr, nullptr, timer); rc != 0) return rc;
    } else if (int rc = run_lp(lp, nullptr, nullptr, timer); rc != 0) {
      return rc;
    }
    iters += run_iterations(lp);
  }
  if (at_root && env->SubMipLevel < 2 && !rel->quadratic && !rel->qcp && lp->Simplex &&
      (lp->Status == kLpInfeasible || lp->Status == kLpInfOrUnbd || lp->Status == kLpUnbounded) &&
      work_model_simplex(lp)->StatusIndex < 0) {
    // A verdict without a certifying variable on an ill-conditioned basis is suspect:
    // the LP solve entry solves the relaxation afresh, with its presolve.
    double kappa = 0.0;
    if (lpsol_kappa(lp, &kappa, timer) == 0 && kappa > kSuspectKappa) {
      work_release(&lp->Simplex);
      lp->Status = 1;
      if (int rc = run_entry(rel, 1, rel->root_algo == 0 ? 0 : 1, timer); rc != 0) return rc;
      iters += run_iterations(lp);
    }
  }
  if (lp->Status == kLpCutoff && !rel->quadratic && !rel->qcp) {
    // A stop the duals do not prove is run on to the optimum, which is judged instead.
    bool proven = false;
    const double* pi = nullptr;
    const bool keep = s->infproof != 0 && lp->Simplex;
    if (int rc = cutoff_stop_proven(node, rel, param_dbl<kRowCutoff>(lp->Env), &proven, keep ? &pi : nullptr); rc != 0)
      return rc;
    if (proven && keep) {
      if (int rc = keep_proof_duals(node, rel, pi); rc != 0) return rc;
    }
    if (!proven) {
      double& own = param_dbl<kRowCutoff>(lp->Env);
      const double saved = own;
      own = kSolverInfinity;
      lp->Status = 1;
      const int rc = run_lp(lp, nullptr, nullptr, timer);
      own = saved;
      if (rc != 0) return rc;
      iters += run_iterations(lp);
      ++rel->unproven_cutoffs;
    }
  }
  if (at_root && s->cut.gomory != 0 && !rel->quadratic && !rel->qcp && lp->Status == kLpOptimal) {
    if (int rc = refresh_factor(lp, timer); rc != 0) return rc;
  }
  rel->basis_id = node->id;
  // The state counts them when the node is finished (at the merge in a round).
  res->simplex_iters += iters;
  const double cutoff = tree_cutoff_value(s);
  int st;
  switch (lp->Status) {
    case kLpOptimal: st = kNodeLpOptimal; break;
    case kLpInfeasible: st = kNodeLpInfeasible; break;
    case kLpInfOrUnbd: st = kNodeLpInfOrUnbd; break;
    case kLpUnbounded: st = kNodeLpUnbounded; break;
    case kLpCutoff: st = kNodeLpCutoff; break;
    case kLpIterationLimit: st = kNodeLpIterLimit; break;
    case kLpTimeLimit: st = kNodeLpTimeLimit; break;
    case kLpInterrupted: st = kNodeLpInterrupted; break;
    case kLpWorkLimit: st = kNodeLpWorkLimit; break;
    default: st = kNodeLpNumeric; break;
  }
  double obj = -kSolverInfinity;
  if (st == kNodeLpOptimal) {
    obj = lp->Stats->ObjVal;
    if (cutoff <= obj) st = kNodeLpCutoff;
  }
  // The root relaxation's status decides what later statuses mean.
  if (st == kNodeLpInfOrUnbd) {
    if (s->root_relax_status == kNodeLpOptimal) st = kNodeLpInfeasible;
    else if (at_root && tree_incumbent_objective(r) < kSolverInfinity) st = kNodeLpUnbounded;
    else if (s->model->Data->NumSOS > 0) st = kNodeLpNumeric;
  }
  // Outer approximation at the root: an unbounded relaxation keeps its direction as
  // the solution, for the quadratic rows to cut; its verdict waits for those cuts.
  bool ray_kept = false;
  int ray_verdict = 0;
  if (st == kNodeLpUnbounded && at_root && qcprelax_outer_mode(s) && env->SubMipLevel < 2 && !rel->quadratic &&
      !rel->qcp) {
    const std::size_t nm = static_cast<std::size_t>(s->model->Data->NumVars) + lp->Data->NumConstrs;
    if (!res->solution) res->solution = static_cast<double*>(malloc_calloc(env, 2 * nm + 1, sizeof(double)));
    if (!res->solution) return 10001;
    std::fill(res->solution, res->solution + 2 * nm, 0.0);
    res->rows = lp->Data->NumConstrs;
    ray_kept = lp->Simplex && soptadv_unbd_ray(lp, res->solution) == 0;
  }
  if (ray_kept) {
    // decided by relsolve_solve_relaxation
  } else if (s->root_relax_status <= 0 && at_root) {
    s->root_relax_status = st;
    // An unbounded relaxation proves the model unbounded only beside an integer point:
    // without one the model may as well have none.
    if (st == kNodeLpUnbounded && s->model->Data->NumSOS == 0)
      s->status = tree_incumbent_objective(r) < kSolverInfinity ? kMipUnbounded : kMipInfOrUnbd;
    else if (st == kNodeLpUnbounded && !rel->quadratic && !rel->qcp) {
      int verdict = 0;
      if (int rc = sos_ray_verdict(s, node, lp, &verdict, work); rc != 0) return rc;
      if (verdict != 0) s->status = verdict;
    }
  } else if (s->root_relax_status == kNodeLpOptimal && st == kNodeLpUnbounded) {
    st = kNodeLpNumeric;
  } else if (st == kNodeLpUnbounded && s->root_relax_status == kNodeLpUnbounded && !rel->quadratic && !rel->qcp) {
    // Below an unbounded root (which SOS constraints left undecided) a node's ray may
    // miss the sets or run from a solution found meanwhile.
    if (int rc = sos_ray_verdict(s, node, lp, &ray_verdict, work); rc != 0) return rc;
    if (at_root && ray_verdict != 0) s->status = std::exchange(ray_verdict, 0);
  }
  res->lp_status = st;
  if (st == kNodeLpOptimal) {
    if (int rc = extract_solution(node, rel); rc != 0) return rc;
    node->lp_obj = obj;
    node->lower_bound = std::max(node->lower_bound, obj);
  } else if (st == kNodeLpCutoff || st == kNodeLpInfeasible) {
    // The node bound follows the cutoff (it stays at 1e100 without one). A relaxation
    // stopped at a limit of its own below the search's cutoff (a heuristic's) proves
    // only that limit.
    const double own = param_dbl<kRowCutoff>(lp->Env);
    double b = cutoff >= kSolverInfinity ? kSolverInfinity : cutoff + (1.0 + std::fabs(cutoff)) * 1e-10;
    if (lp->Status == kLpCutoff && own < cutoff) b = own;
    node->lp_obj = b;
    node->lower_bound = std::max(node->lower_bound, b);
  }
  const bool first_root_line = at_root && r->root_iters < 0;
  if (at_root && s->root_iters < 0) {
    // A restarted state records its own root relaxation (what its root cuts gained is
    // measured from it); the line is printed once per search.
    s->root_iters = iters;
    s->root_work = (timer ? timer->work : 0.0) - w0;
    if (st == kNodeLpOptimal) s->root_lp_obj = obj;
  }
  if (first_root_line) {
    const int sense = r->model->Data->ObjSense;
    char text[64];
    status_text(text, sizeof text, st, obj, sense);
    r->root_iters = iters;
    r->root_work = (timer ? timer->work : 0.0) - w0;
    if (st == kNodeLpOptimal) r->root_lp_obj = obj;
    log_printf(env, "\n");
    log_printf(env, "Root relaxation: %s, %.0f iterations, %.2f seconds (%.2f work units)\n", text, iters,
               malloc_wallclock() - t0, r->root_work / 1e9);
  }
  if (!unscaled && st == kNodeLpOptimal) {
    bool again = false;
    if (int rc = integral_point_needs_unscaled_solve(node, rel, &again); rc != 0) return rc;
    if (again) return solve_relaxation_once(node, rel, timer, true);
  }
  const int rc = node_status_from_relaxation(node, res, work);
  if (rc == 0 && ray_verdict == kMipUnbounded) node_set_status(node, NodeStatus::Unbounded);
  return rc;
}

}  // namespace

int relsolve_solve_relaxation(MipNode* node, Relaxation* rel, WorkTimer* timer) {
  int rc = solve_relaxation_once(node, rel, timer);
  if (rc != 0 || !qcprelax_outer_mode(rel->owner)) return rc;
  // Outer approximation: the point is cut off while it violates a quadratic constraint,
  // and at the root the direction of an unbounded relaxation while a quadratic row
  // bounds it.
  MipState* s = node->owner;
  const bool at_root = node == s->root_node;
  double* work = timer ? &timer->work : nullptr;
  const int m = rel->model->Data->NumConstrs;
  int temporary = 0;
  for (int round = 0; rc == 0 && round < kOuterRounds; ++round) {
    if (!node->result) break;
    const int st = node->result->lp_status;
    int added = 0, temp = 0;
    if (st == kNodeLpOptimal) {
      if ((rc = qcprelax_cut_point(node, rel, &added, &temp, work)) != 0) break;
    } else if (st == kNodeLpUnbounded && at_root && node->result->solution) {
      if ((rc = qcprelax_cut_ray(node, rel, node->result->solution, &added, &temp, work)) != 0) break;
    }
    if (added == 0) break;
    temporary |= temp;
    rc = solve_relaxation_once(node, rel, timer);
  }
  if (rc == 0 && at_root && node->result && node->result->lp_status == kNodeLpUnbounded &&
      s->root_relax_status <= 0) {
    // No quadratic row bounds the direction: the verdict of an unbounded root.
    s->root_relax_status = kNodeLpUnbounded;
    if (s->model->Data->NumSOS == 0)
      s->status = tree_incumbent_objective(s->root) < kSolverInfinity ? kMipUnbounded : kMipInfOrUnbd;
  }
  if (temporary) {
    const int drc = qcprelax_drop_rows(rel, m);
    if (rc == 0) rc = drc;
  }
  return rc;
}
