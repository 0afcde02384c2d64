// The barrier's entry and main loop.
//
// Entry: reuse of a result that still holds, models without rows or columns sent to
// the simplex, then either the direct road (the main loop on the model, crossover when
// a pure LP is handed over) or the presolve road (presolve, the main loop on the
// presolved model, postsolve of the result). Cutoff is restored on every road.
//
// Main loop: set-up (ordering, bound preparation, factor), the starting point, then per
// iteration: evaluation, log line and callback, history, termination and work tests,
// one factorization, the predictor, adaptive correctors, step limits, the restart and
// homogeneous switch, and the damped step. Afterwards the best iterate is restored, the
// end message logged and the result filled.
#include "barrier/barsolve.h"
#include "runtime/status.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "barrier/socpouter.h"
#include "barrier/barcone.h"
#include "barrier/barbounds.h"
#include "barrier/bardense.h"
#include "barrier/bardirections.h"
#include "barrier/barfactor.h"
#include "barrier/barnormal.h"
#include "barrier/barinit.h"
#include "barrier/barorder.h"
#include "barrier/barqp.h"
#include "barrier/barqppolish.h"
#include "barrier/barpattern.h"
#include "barrier/barstart.h"
#include "barrier/barstate.h"
#include "barrier/barsymm.h"
#include "barrier/baruserlp.h"
#include "barrier/barstep.h"
#include "barrier/barsymbolic.h"
#include "barrier/barvectors.h"
#include "barrier/qcpconvert.h"
#include "model/attrhooks.h"
#include "model/attrget.h"
#include "lp/crossover.h"
#include "lp/qpsplx.h"
#include "lp/lpops.h"
#include "lp/soptdual.h"
#include "lp/soptpredual.h"
#include "model/attributes.h"
#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "model/scaling.h"
#include "model/transform.h"
#include "model/mipquality.h"
#include "model/quality.h"
#include "presolve/lppost.h"
#include "presolve/lppost_barrier.h"
#include "presolve/lppost_dualmodel.h"
#include "presolve/lpprep.h"
#include "presolve/preplog.h"
#include "presolve/preputil.h"
#include "presolve/standins.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/misc_limits.h"
#include "runtime/paramlimit.h"
#include "runtime/poll.h"
#include "runtime/thread.h"
#include "runtime/timer.h"
#include "simplex/work.h"
#include "barrier/subsolve.h"
#include "runtime/querycb.h"

namespace {

constexpr int kParBarIterLimit = param_row("BarIterLimit");
constexpr int kParBarCorrectors = param_row("BarCorrectors");
constexpr int kParBarHomogeneous = param_row("BarHomogeneous");
constexpr int kParFeasTol = param_row("FeasibilityTol");
constexpr int kParOptTol = param_row("OptimalityTol");
constexpr int kParBarConvTol = param_row("BarConvTol");
constexpr int kParCutoff = param_row("Cutoff");
constexpr int kParMethod = param_row("Method");
constexpr int kParPresolve = param_row("Presolve");
constexpr int kParCrossover = param_row("Crossover");
// A stalled run is called optimal only when its objectives agree this closely.
constexpr double kGapAgree = 1e-6;
constexpr int kParPreDual = param_row("PreDual");
// The quick start in single precision ends under this pivot measure or this mu.
constexpr double kSingleEndMeasure = 1e-4;
constexpr double kSingleEndMu = 1e-8;
constexpr int kParDenseGs = param_row("QUOR_PAR_BARDENSEGS");
constexpr int kParDenseSep = param_row("QUOR_PAR_BARDENSESEP");
constexpr int kParTimeLimit = param_row("TimeLimit");
constexpr int kParCrossoverBasis = param_row("CrossoverBasis");
constexpr int kParDisplayInterval = param_row("DisplayInterval");
constexpr int kParSeed = param_row("Seed");
constexpr int kParInfBound = param_row("QUOR_PAR_INFBOUND");
constexpr int kParScaleFlag = param_row("ScaleFlag");
constexpr int kParBarKkt = param_row("QUOR_PAR_BARKKT");
// QUOR_PAR_BARKKT: the augmented system under a fill-reducing order.
constexpr std::int32_t kKktOrdered = 2;

// The marks of a silenced sub-solve: OutputFlag as it was before the silencing (-1
// outside one) and whether the user callback is kept out. The sub-solve runs on the
// caller's thread, so the marks live with the thread.
struct SilentMarks {
  int saved_output = -1;
  int silent = 0;
};
thread_local SilentMarks g_silent;

// BarIterLimit at its default: only then do the stall tests end a run.
constexpr int kDefaultIterLimit = 1000;

double seconds(const WorkTimer* t) { return t && t->start >= 0 ? malloc_wallclock() - t->start : 0.0; }
const double* base(const WorkTimer* t) { return t ? &t->work : nullptr; }
double work_of(const WorkTimer* t) { return t ? t->work : 0.0; }

// The iterate is shown starred (homogeneous certificate figures) when tau is tiny.
bool starred(const BarrierState* s) { return s->Tau < 1e-6 || (s->Tau < 0.01 && s->Kappa > 10000 * s->Tau); }
double shown_compl(const BarrierState* s) { return starred(s) ? s->MuH : s->Mu; }

// The barrier's callback report: where BARRIER with the iterate's figures.
int report_iteration(SolverModel* model, const BarrierState* s, const WorkTimer* timer) {
  SolverEnv* env = model->Env;
  CallbackState* st = env->CbState;
  if (!env->UserCallback || !st || g_silent.silent) {
    poll_callback(env, nullptr);
    return 0;
  }
  CbBarrierProgress p{};
  p.iters = s->Iter;
  p.primobj = s->Pobj;
  p.dualobj = s->Dobj;
  p.objfactor = s->ShowSense;
  p.primres[0] = s->Ures;
  p.primres[1] = s->Pres;
  p.dualres = s->Dres;
  p.complementarity = s->Mu;
  SolverModel* const outer = st->solving;
  st->solving = model;
  CbReport r{};
  r.barrier = &p;
  const int rc = querycb_invoke(env, &r, kCbBarrier, base(timer));
  st->solving = outer;
  return rc;
}

void log_iteration(SolverEnv* env, const BarrierState* s, const WorkTimer* timer) {
  const bool star = starred(s);
  const double pr = star ? std::sqrt(s->UresRaw * s->UresRaw + s->PresRaw * s->PresRaw) : s->Pviol;
  const double du = star ? s->DresRaw : s->Dviol;
  log_printf(env, " %3d%c %15.8e %15.8e  %.2e %.2e  %.2e  %4.0fs\n", s->Iter, star ? '*' : ' ', s->ShowSense * s->Pobj,
             s->ShowSense * s->Dobj, pr, du, shown_compl(s), seconds(timer));
}

// Class counts after the bound preparation: the complementarity pairs follow the classes.
void recount_classes(const ModelData* d, BarrierState* s) {
  s->NLower = s->NUpper = 0;
  int free = 0, ineq = 0;
  for (int j = 0; j < s->NumCols; ++j) {
    const unsigned char c = s->VarClass[j];
    s->NLower += (c & kClassLower) ? 1 : 0;
    s->NUpper += (c & kClassUpper) ? 1 : 0;
    free += c == 0 ? 1 : 0;
  }
  for (int i = 0; i < s->NumRows; ++i) ineq += d->Sense[i] != '=' ? 1 : 0;
  s->NFree = free;
  s->NCompl = s->NLower + s->NUpper + ineq + (s->Kappa > 0 ? 1 : 0);
}

// One predictor-corrector direction with its steps; false ends the correctors early.
void predictor_corrector(SolverModel* t, BarrierState* s, CholeskyFactor* f, WorkTimer* timer, double mu_prev) {
  SolverEnv* env = t->Env;
  const double* b = base(timer);
  s->RefineTol = s->Careful ? 0.0 : std::max(std::sqrt(s->Dres * s->Dres + s->Pres * s->Pres) / 10, 1e-8);
  meter_start(&s->Meters[kMeterPredictor], b);
  if (s->Kappa > 0) (void)bardirections_homogeneous_solve(t, s, f, timer);
  (void)bardirections_solve(t, s, f, 0, timer);
  barstep_max_steps(t, s, &s->AlphaP, &s->AlphaD, timer, 0.0);
  const double muAff = barstep_affine_mu(s, s->AlphaP, s->AlphaD);
  meter_stop(&s->Meters[kMeterPredictor], b);

  const double ratio = muAff / std::max(mu_prev, 1e-30);
  const double cap = s->Qdiag ? 0.9 : 0.1;
  double sigma = ratio * ratio * std::min(ratio, cap);
  if (s->LastGoodStep < s->Iter) sigma = 0.9;
  if (param_int<kParBarCorrectors>(env) >= 0) s->MaxCorrectors = std::max(param_int<kParBarCorrectors>(env), 1);

  for (int k = 1; k <= s->MaxCorrectors; ++k) {
    WorkMeter* meter = &s->Meters[k == 1 ? kMeterCorrector1 : kMeterCorrectors];
    meter_start(meter, b);
    barvectors_complementarity_rhs(t, s, k, timer, mu_prev * sigma);
    (void)bardirections_solve(t, s, f, 1, timer);
    const bool none = barstep_combine_corrector(t, s, k, s->WeightTrials, timer);
    meter_stop(meter, b);
    const double product = s->AlphaPTry * s->AlphaDTry;
    const int lim = s->MaxCorrectors > 19 ? s->MaxCorrectors / 10 : 1;
    const bool stop = none || (s->AlphaPTry >= 1.001 && s->AlphaDTry >= 1.001) || (k > 1 && product < 1e-100) ||
                      (k > lim && 0.99 * product < s->AlphaP * s->AlphaD) || s->SolveErr[0] > 1e30 ||
                      s->SolveErr[1] > 1e30;
    s->AlphaP = s->AlphaPTry;
    s->AlphaD = s->AlphaDTry;
    if (stop) break;
  }

  // Adapt the corrector count to the share of work the further correctors take.
  const double n = s->NumCols;
  const int lim = n >= 1000 ? static_cast<int>(std::floor(std::log10(n))) - 2 : 1;
  const double avg = s->Iter < 3 ? 1.0 : (s->StepHist[0] + s->StepHist[1] + s->StepHist[2]) / 3;
  const double rest = meter_current_work(&s->Meters[kMeterFactor], b) + meter_current_work(&s->Meters[kMeterPredictor], b) +
                      meter_current_work(&s->Meters[kMeterCorrector1], b) + meter_current_work(&s->Meters[kMeterStep], b);
  const double share = rest > 0 ? meter_current_work(&s->Meters[kMeterCorrectors], b) / rest : 0.0;
  int& mc = s->MaxCorrectors;
  if (mc <= 19 && share < 0.25) {
    ++mc;
  } else if (mc < lim) {
    if (share < 0.5 && avg < 0.1) ++mc;
    else if (mc > 1 && share > 0.25 && avg > 0.1) --mc;
  } else if (mc > lim && share > 0.25) {
    --mc;
  } else if (mc > 1 && share > 0.25 && avg > 0.1) {
    --mc;
  }
  s->WeightTrials = std::min(std::max(mc + 1, 3), 10);

  // Near the end the steps may not outrun the accuracy of the solves.
  bool limited = false;
  if (s->Mu < 1e-4) {
    const double rp = std::max(s->Ptol, 1.2 * s->Pres);
    if (rp < s->SolveErr[0]) {
      s->AlphaP = std::min(s->AlphaP, rp / s->SolveErr[0]);
      if (s->SameStep) s->AlphaD = std::min(s->AlphaD, s->AlphaP);
      limited = true;
    }
    const double rd = std::max(s->Dtol, 1.2 * s->Dres);
    if (rd < s->SolveErr[1]) {
      s->AlphaD = std::min(s->AlphaD, rd / s->SolveErr[1]);
      limited = true;
    }
  }
  // The quick start ends once floats limit the accuracy the iterate needs.
  if (f->SinglePrecision && (f->MinPivot < kSingleEndMeasure || s->Mu < kSingleEndMu || limited))
    f->SinglePrecision = 0;
  s->StepHist[0] = s->StepHist[1];
  s->StepHist[1] = s->StepHist[2];
  s->StepHist[2] = s->AlphaP * s->AlphaD;
}

// The closing lines of this run by status.
void log_end(SolverEnv* env, const BarrierState* s, int status, int err, const WorkTimer* timer) {
  const double shown = status == kStatusSuboptimal ? s->ShowSense * s->HistPobj[std::max(s->BestIter, 0)]
                                                   : s->ShowSense * s->Pobj;
  barsolve_log_closing(env, s->Iter, status, err, shown, s->Homogeneous, timer);
}

// The result of the run in the model's terms (x without the shift, rc = z - w).
int fill_result(SolverModel* t, BarrierState* s, int iterate) {
  SolverEnv* env = t->Env;
  BarrierResult* r = t->Barrier;
  const int n = s->NumCols, m = s->NumRows;
  r->Iterations = std::max(s->Iter, 0);
  r->ResPrimal = s->Pres;
  r->ResDual = s->Dres;
  r->ObjPrimal = s->Sense * s->Pobj;
  r->ObjDual = s->Sense * s->Dobj;
  r->Threads = thread_default_threads(env);
  r->Status = t->Status;
  if (!iterate) return 0;
  for (double** v : {&r->X, &r->RC}) {
    malloc_free(env, *v);
    *v = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(n) + 1, sizeof(double)));
  }
  for (double** v : {&r->Slack, &r->Pi}) {
    malloc_free(env, *v);
    *v = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(m) + 1, sizeof(double)));
  }
  if (!r->X || !r->RC || !r->Slack || !r->Pi) return QRX_ERROR_OUT_OF_MEMORY;
  std::copy(s->X, s->X + n, r->X);
  std::copy(s->X + n, s->X + n + m, r->Slack);
  std::copy(s->Y, s->Y + m, r->Pi);
  for (int j = 0; j < n; ++j) r->RC[j] = s->Z[j] - s->W[j];
  return 0;
}

// The best iterate back into x, y, z, w with its figures.
void restore_best(BarrierState* s) {
  const int n = s->NumCols, m = s->NumRows, b = s->BestIter;
  std::copy(s->BestX, s->BestX + n + m, s->X);
  std::copy(s->BestY, s->BestY + m, s->Y);
  std::copy(s->BestZ, s->BestZ + n + m, s->Z);
  std::copy(s->BestW, s->BestW + n, s->W);
  s->Tau = 1;
  s->Pobj = s->HistPobj[b];
  s->Dobj = s->HistDobj[b];
  s->Pres = s->HistPres[b];
  s->Dres = s->HistDres[b];
  s->Mu = s->HistMu[b];
}

}  // namespace

double barsolve_relative_residual(const BarrierState* s, int k) {
  const double p = k < 0 ? s->MinPres : s->HistPres[k];
  const double d = k < 0 ? s->MinDres : s->HistDres[k];
  return std::max(p / (1 + s->NormB), d / (1 + s->NormC));
}

int barsolve_record_history(SolverEnv* env, BarrierState* s, int final) {
  const int it = s->Iter;
  if (it < 0) return 0;
  while (it >= s->HistCap)
    if (int rc = barinit_grow_history(env, s); rc != 0) return rc;
  s->HistPobj[it] = s->Pobj;
  s->HistPres[it] = s->Pres;
  s->HistDobj[it] = s->Dobj;
  s->HistDres[it] = s->Dres;
  s->HistMu[it] = s->Mu;
  s->HistMuH[it] = s->MuH;
  s->MinPres = std::min(s->MinPres, s->Pres);
  s->MinDres = std::min(s->MinDres, s->Dres);
  s->MinMu = std::min(s->MinMu, s->Mu);
  const double q = s->NCompl * s->Mu / (std::sqrt(s->SumX2 * s->SumZ2) + 1);
  if (!final && s->BestIter >= 0) {
    const double Rb = barsolve_relative_residual(s, s->BestIter), Rn = barsolve_relative_residual(s, it);
    const double R0 = barsolve_relative_residual(s, -1);
    if (std::max(Rb, s->BestQ) - 1e-10 <= std::max(Rn, q) && (Rn >= 10 * R0 || q >= 0.1 * s->BestQ) &&
        (Rn >= 100 * R0 || q >= 0.01 * s->BestQ))
      return 0;
  }
  const int n = s->NumCols, m = s->NumRows;
  const double tau = s->Tau;
  for (int j = 0; j < n; ++j) {
    s->BestX[j] = s->X[j] / tau + (s->Lower[j] > -1e30 ? s->Lower[j] : 0.0);
    s->BestW[j] = s->W[j] / tau;
  }
  for (int i = 0; i < m; ++i) s->BestX[n + i] = s->X[n + i] / tau;
  for (int i = 0; i < m; ++i) s->BestY[i] = s->Y[i] / tau;
  for (int k = 0; k < n + m; ++k) s->BestZ[k] = s->Z[k] / tau;
  s->BestIter = it;
  s->BestQ = q;
  return 0;
}

int barsolve_termination_test(SolverModel* model, BarrierState* s, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  const int it = s->Iter;
  const double tol = s->Tol;
  const double relGap = std::fabs(s->Pobj - s->Dobj) / (1 + std::fabs(s->Pobj - s->ObjConstant));
  const double relMu = s->NCompl * s->Mu / (1 + std::fabs(s->Pobj));
  const double relMuH = s->NCompl * s->MuH / (1 + std::fabs(s->Pnum));
  const bool pfeas = s->Pres < s->Ptol || s->Pviol < s->PtolRel;
  const bool dfeas = s->Dres < s->Dtol || s->Dviol < s->DtolRel;
  const bool fast = it >= 1 && s->Mu > tol && s->HistMu[it] < 0.5 * s->HistMu[it - 1];
  const double feasTol = param_dbl<kParFeasTol>(env);
  // The gap measured against the objective without its constant, or a vanishing
  // complementarity, may look closed while the objectives stand far apart (large duals
  // beside residuals just inside their tolerance): the lenient ends need them to agree.
  const bool agree = std::fabs(s->Pobj - s->Dobj) / (1 + std::fabs(s->Pobj)) < kGapAgree;

  if (it > 5 && s->MuH > 1e20 && s->MuH > 0.99 * s->HistMuH[it - 1]) return kStatusSuboptimal;
  if (!(s->Mu <= 1e100) || !(s->SumX2 <= 1e100) || !(s->SumY2 <= 1e100)) return kStatusSuboptimal;
  if (s->Cutoff < s->DualBound) return kStatusCutoff;
  if (relGap < tol && relMu < 100 * tol && pfeas && dfeas && s->Kappa < 100 * tol * s->Tau && !fast) return kStatusOptimal;
  if (relMuH < tol) {
    if (relMu < 100 * tol && relGap < 0.1 && agree && pfeas && dfeas && !fast) return kStatusOptimal;
    if (relGap < tol && pfeas && dfeas && it > 1 && s->HistMu[it] > 0.5 * s->HistMu[it - 1]) return kStatusOptimal;
  }
  if (s->Mu < 1e-16 && pfeas && dfeas && agree) return kStatusOptimal;
  // Certificates of the homogeneous form. A dual ray proves the rows cannot hold, even
  // when a primal ray is found as well (unbounded would claim a feasible point), unless
  // its b'y is rounding next to the primal ray's c'x.
  const bool dualRay = s->Dnum > 1e-6 * -s->Pnum;
  if (s->MuH < tol && s->Tau < tol && s->PresRaw < s->Ptol && s->DresRaw < s->Dtol) {
    if (s->Dnum > 1e-10 && dualRay) return kStatusInfeasible;
    if (s->Pnum < -1e-10) return kStatusUnbounded;
  }
  if (s->Tau < tol) {
    const double nx = std::sqrt(s->SumX2), ny = std::sqrt(s->SumY2);
    if (s->Dviol < 0.01 * feasTol * ny && s->Dnum > 1000 * tol * ny && dualRay) return kStatusInfeasible;
    if (s->Pviol < 0.01 * feasTol * nx && s->Pnum < -1000 * tol * nx) return kStatusUnbounded;
    if (s->Dviol < 0.01 * feasTol * ny && s->Dnum > 1000 * tol * ny) return kStatusInfeasible;
  }
  if (it > 10 && s->Kappa < 100 * s->Tau * tol && relGap < 10 * tol && pfeas && dfeas && s->MuH > 0.8 * s->HistMuH[it - 3])
    return kStatusOptimal;
  const int limit = param_int<kParBarIterLimit>(env);
  if (it >= limit) return kStatusIterLimit;
  if (int st = misc_check_limits(env, timer); st != 0) return st;
  if (limit != kDefaultIterLimit || it < 0) return 1;

  // Stall tests.
  if (std::max(s->BestIter, s->RestartIter) + 200 < it) return kStatusSuboptimal;
  auto R = [&](int k) { return barsolve_relative_residual(s, k); };
  if (it > 10 && s->MuH > 1e-10 && s->MuH < 0.9 * s->HistMuH[it - 10]) return 1;
  if (it > 5 && R(it) < 0.9 * R(it - 5) && s->MuH < 0.99 * s->HistMu[it - 5]) return 1;
  if (it >= 2 && R(it) < 0.9 * R(it - 1) && s->MuH < 0.99 * s->HistMu[it - 1]) return 1;
  if (it > s->RestartIter + 20 &&
      ((s->CrossoverNext && it > s->LastGoodStep + 4) || it > s->LastGoodStep + 19))
    return kStatusSuboptimal;
  if (it > 30 && s->CrossoverNext && it > s->BestIter + 9 && s->RestartIter <= s->BestIter) return kStatusSuboptimal;
  if (it > 50 && it > s->BestIter + 9 && s->RestartIter <= s->BestIter) return kStatusSuboptimal;
  if (s->NCompl > 0 && s->Mu < 1e-16) return kStatusSuboptimal;
  if (s->StepHist[1] != 0 || s->StepHist[2] != 0) return 1;
  return it > s->RestartIter + 2 ? kStatusSuboptimal : 1;
}

int barsolve_predict_iterations(SolverModel* model, BarrierState* s, const CholeskyFactor* f, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  const int it = s->Iter;
  const double p = it < 0 ? f->ParallelWork : f->ParallelWork + f->SolveWork + 2 * s->IterWork;
  double k = 1;
  if (it >= 0 && s->CrossoverNext) k = std::min(param_int<kParBarIterLimit>(env) - it, 5);
  const double prev = it >= 1 ? s->HistMu[it - 1] : 0.0;
  const double rate = prev > 1e-20 ? s->Mu / prev : 0.01;
  double needed;
  if (s->Mu < 1e-20) needed = 0;
  else if (rate >= 1) needed = 5;
  else needed = (std::log(1000 * s->Tol) - std::log(s->Mu)) / std::log(rate);
  if (s->Mu < 1000 * s->Tol || needed < 2) k = 1;
  else if (needed < k) k = std::floor(needed);
  s->WorkMark = std::max(s->WorkMark, work_of(timer) + 0.75 * k * p);
  return s->WorkMark > param_vtimelimit(env) ? kStatusInterrupted : 1;
}

namespace {

// An objective with off-diagonal terms: the iterations run on the separable model
// (y = L'x) and its result is mapped back; the copy is dropped afterwards.
int reformulated_loop(SolverModel* t, BarrierState** out, WorkTimer* timer) {
  if (!t->Barrier) {
    t->Barrier = static_cast<BarrierResult*>(malloc_calloc(t->Env, 1, sizeof(BarrierResult)));
    if (!t->Barrier) return QRX_ERROR_OUT_OF_MEMORY;
  }
  t->Status = kStatusLoaded;
  // Not every road has tested the objective (presolve may leave the model as it is).
  if (int rc = barqp_objective_verdict(t, timer); rc != 0) return rc;
  if (t->Status != kStatusLoaded) {
    t->Barrier->Status = t->Status;
    return 0;
  }
  if (int rc = barqp_reformulate_objective(t, timer); rc != 0) return rc;
  if (t->Status != kStatusLoaded || !t->Reformulated) {
    t->Barrier->Status = t->Status;
    return 0;
  }
  int rc = barsolve_main_loop(t->Reformulated, out, timer);
  if (rc == 0) rc = barqp_map_reformulated_solution(t);
  model_free(&t->Reformulated);
  return rc;
}

}  // namespace

int barsolve_crossover_progress(SolverEnv* env, double* last, const WorkTimer* timer) {
  const double e = seconds(timer);
  const double d = std::max(param_int<kParDisplayInterval>(env), 1);
  if (std::floor(e / d) <= std::floor(*last / d)) return 0;
  param_int<kParOutputFlag>(env) = g_silent.saved_output;
  log_printf(env, "  Building initial crossover basis %33.0fs\n", e);
  *last = e;
  param_int<kParOutputFlag>(env) = -1;
  return -1;
}

int barsolve_main_loop(SolverModel* t, BarrierState** out, WorkTimer* timer) {
  *out = nullptr;
  if (bar_q_has_offdiagonal(t) == 2) return reformulated_loop(t, out, timer);
  SolverEnv* env = t->Env;
  const double* b = base(timer);
  if (!t->Barrier) {
    t->Barrier = static_cast<BarrierResult*>(malloc_calloc(env, 1, sizeof(BarrierResult)));
    if (!t->Barrier) return QRX_ERROR_OUT_OF_MEMORY;
  }
  t->Status = kStatusLoaded;
  t->Barrier->Status = kStatusLoaded;
  if (prep_env_root_relaxation(env)) log_printf(env, "Root barrier log...\n"), log_printf(env, "\n");
  double progressMark = seconds(timer);
  const double setupTime = progressMark, setupWork = work_of(timer);
  BarrierState* s = nullptr;
  if (int rc = bar_init_state(t, &s); rc != 0) return rc;
  *out = s;
  meter_add(&s->Meters[kMeterSetup], setupTime, setupWork);
  const ModelData* d = t->Data;
  const int n = s->NumCols;

  CholeskyFactor* f = nullptr;
  int status = kStatusLoaded, err = 0;
  auto finish_setup = [&]() -> bool { return err != 0 || (status = t->Status) != kStatusLoaded; };
  std::int64_t aatNnz = 0;
  do {
    // At most two attempts: when the ordering finds the augmented graph much cheaper,
    // the dense columns are chosen again by graph separation.
    for (int attempt = 0; attempt < 2; ++attempt) {
      err = bardense_detect(t, s, timer, nullptr);
      if (err || t->Status != kStatusLoaded) break;
      bar_free_factor(env, f);
      f = nullptr;
      err = bar_create_factor(env, 0, s->FactorRows + s->NumDense, &f);
      if (err) break;
      f->NumNormalRows = s->FactorRows;
      f->DenseRows = param_int<kParDenseGs>(env) != 0 ? 1 : 0;
      std::int64_t nz = 0;
      double ops = 0;
      meter_start(&s->Meters[kMeterOrdering], b);
      err = bar_build_aat_pattern(t, s, timer);
      aatNnz = s->AatNnz;
      if (err == 0 && t->Status == kStatusLoaded) err = barorder_choose(t, s, f, 1, &nz, &ops, &s->OrderMeter, timer);
      bar_free_aat_pattern(env, s);
      meter_stop(&s->Meters[kMeterOrdering], b);
      if (err || t->Status != kStatusLoaded) break;
      if (attempt > 0 || !s->OrderRetry || param_int<kParDenseSep>(env) != -1) break;
      s->NumDense = 0;
    }
    if (finish_setup()) break;

    if (g_silent.saved_output != -1) (void)barsolve_crossover_progress(env, &progressMark, timer);
    meter_start(&s->Meters[kMeterSymbolic], b);
    std::int64_t nnzA = 0;
    for (int j = 0; j < n; ++j) nnzA += d->ColLen[j];
    s->IterWork = 2.0 * static_cast<double>(nnzA);
    if (!d->RowStart) err = misc_build_row_matrix(t);
    if (err == 0) err = barbounds_prepare(t, s, timer ? &timer->work : nullptr);
    if (err == 0) err = bar_setup_factor(t, s, f, aatNnz, timer);
    meter_stop(&s->Meters[kMeterSymbolic], b);
    if (err) break;
    recount_classes(d, s);
    barbounds_shift_lower(t, s);
    barfactor_choose_precision(t, f, nnzA);
    // The first corrector count and weight trials follow the cost of a solve against a factorization.
    barsymbolic_corrector_limits(f, nnzA, &s->MaxCorrectors, &s->WeightTrials);

    status = barsolve_termination_test(t, s, timer);
    if (status == 1) status = barsolve_predict_iterations(t, s, f, timer);
    if (status != 1) break;
    err = barstart_initial_point(t, s, f, timer);
    if (finish_setup()) break;
    status = barsolve_termination_test(t, s, timer);
    if (status == 1) status = barsolve_predict_iterations(t, s, f, timer);
  } while (false);

  if (err == 0 && status == kStatusLoaded) {
    log_printf(env, "\n                  Objective                Residual\n");
    log_printf(env, "Iter       Primal          Dual         Primal    Dual     Compl     Time\n");
    for (int iter = 0;; ++iter) {
      s->Iter = iter;
      bar_evaluate_iterate(t, s, 1, timer);
      log_iteration(env, s, timer);
      if (g_silent.saved_output != -1) (void)barsolve_crossover_progress(env, &progressMark, timer);
      if ((err = report_iteration(t, s, timer)) != 0) break;
      if ((err = barsolve_record_history(env, s, 0)) != 0) break;
      if (s->Homogeneous && s->Kappa == 0) {
        if ((err = barstart_enter_homogeneous(t, s, timer)) != 0) break;
        recount_classes(d, s);
      }
      s->SameStep = s->Qdiag ? 1 : 0;
      const double muPrev = s->MuH;
      status = barsolve_termination_test(t, s, timer);
      if (status == 1) status = barsolve_predict_iterations(t, s, f, timer);
      if (status != 1) break;
      meter_start(&s->Meters[kMeterFactor], b);
      err = barfactor_factor(t, s, f, timer);
      meter_stop(&s->Meters[kMeterFactor], b);
      if (err) break;
      status = t->Status != kStatusLoaded ? t->Status : barsolve_termination_test(t, s, timer);
      if (status != 1) break;

      predictor_corrector(t, s, f, timer, muPrev);

      // A stall or a diverging plain form restarts (the latter in the homogeneous form).
      const double* h = s->StepHist;
      const bool stall = s->RestartIter == 0 &&
                         ((s->StartFloor == 0 && s->NumCones == 0 && h[0] < 0.001 && h[1] < 0.001 && h[2] < 0.001 &&
                           s->SolveErr[0] < 0.001 && s->SolveErr[1] < 0.001 && shown_compl(s) > 1e-5) ||
                          (h[1] == 0 && h[2] == 0 && shown_compl(s) > 1e-5));
      bool restart = stall;
      if (!stall && param_int<kParBarHomogeneous>(env) == -1 && !s->Homogeneous) {
        // A running-away y tells of rows that cannot hold, a running-away x of an
        // unbounded objective; neither while the side it would disprove is already
        // feasible: then the norm is the size of the solution (ill-conditioned rows
        // have large multipliers), and a restart would throw away a converging iterate.
        const double lim = iter >= 10 ? 1e8 : 1e15;
        const bool pfeas = s->Pres < s->Ptol || s->Pviol < s->PtolRel;
        const bool dfeas = s->Dres < s->Dtol || s->Dviol < s->DtolRel;
        if ((!dfeas && std::sqrt(s->SumX2) > std::max(s->MaxB, 1.0) * lim) ||
            (!pfeas && std::sqrt(s->SumY2) > std::max(s->MaxC, 1.0) * lim)) {
          s->Homogeneous = 1;
          restart = true;
        }
      }
      if (restart) {
        s->StartFloor = s->Qdiag || s->Careful ? 5000 : 1000;
        if (s->Kappa > 0) {
          s->NCompl -= 1;
          s->Kappa = 0;
        }
        err = barstart_initial_point(t, s, f, timer);
        s->RestartIter = iter + 1;
        if (err || t->Status != kStatusLoaded) {
          status = t->Status;
          break;
        }
        continue;
      }
      meter_start(&s->Meters[kMeterStep], b);
      barstep_take_step(s, s->AlphaP, s->AlphaD);
      meter_stop(&s->Meters[kMeterStep], b);
      if (s->LastGoodStep < iter) {
        s->MaxCorrectors = std::max(s->MaxCorrectors, 10);
        s->WeightTrials = 10;
      }
    }
  }

  // After the loop: keep the last iterate when it is the answer, restore the best.
  if (err == 0 && s->Iter >= 0) {
    const int bi = s->BestIter;
    if (status == kStatusOptimal || status == kStatusUnbounded ||
        (bi >= 0 && bi < s->Iter &&
         std::fabs(s->HistPobj[bi] - s->HistDobj[bi]) > 0.1 * (1 + std::fabs(s->HistPobj[bi]))))
      err = barsolve_record_history(env, s, 1);
    // Both the objectives' gap and the complementarity must be small: with large duals a
    // tiny complementarity can sit beside objectives far apart.
    if (status == kStatusSuboptimal && s->Pviol / (1 + s->MaxX) < s->Tol && s->Dviol / (1 + s->MaxZ) < s->Tol &&
        std::max(std::fabs(s->Pobj - s->Dobj), s->NCompl * s->Mu) /
                std::max(std::min(std::fabs(s->Pobj), std::fabs(s->Dobj)), 1.0) <
            10 * s->Tol)
      status = kStatusOptimal;
  }
  for (int k = 0; k < kMeterCrossover; ++k) meter_stop_if_running(&s->Meters[k], b);
  const bool iterate = err == 0 && s->BestIter >= 0;
  if (iterate) {
    restore_best(s);
    if (status == kStatusSuboptimal) {
      if (std::fabs(s->Pobj - s->Dobj) / (1 + std::fabs(s->Pobj)) >= 0.1)
        status = kStatusNumeric;
      else if (s->Mu < s->Tol && std::fabs(s->Pobj - s->Dobj) / (1 + std::fabs(s->Pobj)) < kGapAgree &&
               ((s->Pres < 10 * s->Ptol && s->Dres < 10 * s->Dtol) ||
                                  (s->Pviol < 10 * s->PtolRel && s->Dviol < 10 * s->DtolRel)))
        status = kStatusOptimal;
    }
  }
  if (s->Iter < 0) s->Iter = 0;
  t->Status = status;
  log_end(env, s, status, err, timer);
  if (status == kStatusOptimal && s->Dobj < s->DualBound - 1e-6 * (1 + std::fabs(s->Dobj))) t->Barrier->BetterBound = 1;
  bar_free_factor(env, f);
  if (err) return err;
  return fill_result(t, s, iterate ? 1 : 0);
}

namespace {

// Cutoff as the caller set it, back on every road.
class CutoffScope {
 public:
  explicit CutoffScope(SolverEnv* env) : env_(env), saved_(param_dbl<kParCutoff>(env)) {}
  ~CutoffScope() { param_dbl<kParCutoff>(env_) = saved_; }
  CutoffScope(const CutoffScope&) = delete;
  CutoffScope& operator=(const CutoffScope&) = delete;

 private:
  SolverEnv* env_;
  double saved_;
};

bool is_final(int st) { return st >= kStatusOptimal && st <= kStatusUnbounded; }

// CrossoverBasis -1: the sub-solve pays only on wide models whose barrier point keeps
// many columns and inequality rows strictly inside (far more than a basis holds).
bool vertex_subsolve_pays(SolverModel* model, const BarUserLp& lp, double* s) {
  const BarrierResult* r = model->Barrier;
  const int n = lp.n, m = lp.m;
  if (n < 10000 || n < 3.0 * m) return false;
  if (std::fabs(r->ObjPrimal - r->ObjDual) > 0.1 * (1 + std::fabs(r->ObjPrimal))) return false;
  EnvBuffer<double> x;
  if (!x.alloc_zeroed(model->Env, static_cast<std::size_t>(n) + 1)) return false;
  for (double tol : {1e-6, 1e-7}) {
    int count = 0;
    for (int j = 0; j < n; ++j) {
      const auto u = static_cast<std::size_t>(j);
      double v = r->X[j];
      if (std::fabs(v - lp.lb[u]) <= tol) v = lp.lb[u];
      else if (std::fabs(lp.ub[u] - v) <= tol) v = lp.ub[u];
      else ++count;
      x[u] = v;
    }
    lp.slacks(x.data(), s);
    for (int i = 0; i < m; ++i)
      if (lp.sense[static_cast<std::size_t>(i)] != '=' && lp.room(i, s) > tol) ++count;
    if (lp.violation(s) < 1e-6) return n < 2 * std::max(count - m, 0);
  }
  return false;
}

// Sets a parameter for the life of the scope.
template <int Row, class T>
class ParamScope {
 public:
  ParamScope(SolverEnv* env, T v) : env_(env), saved_(value()) { value() = v; }
  ~ParamScope() { value() = saved_; }
  ParamScope(const ParamScope&) = delete;
  ParamScope& operator=(const ParamScope&) = delete;

 private:
  T& value() {
    if constexpr (std::is_same_v<T, double>) return param_dbl<Row>(env_);
    else return param_int<Row>(env_);
  }
  SolverEnv* env_;
  T saved_;
};

// Vertex-seeking sub-solve before crossover: columns and rows that the barrier point
// shows to be at a bound (or priced out) are fixed, a random objective over the rest
// is minimised silently, and its solution replaces the barrier point when it is sound.
// The crossover that follows then starts nearer to a vertex. 0 or an error code; a
// failed or doubtful sub-solve leaves the point as it was.
int vertex_subsolve(SolverModel* model, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  BarrierResult* r = model->Barrier;
  const int mode = param_int<kParCrossoverBasis>(env);
  if (mode == 0 || !r || !r->X || !r->Slack || !r->RC || !r->Pi) return 0;
  BarUserLp lp;
  if (int rc = lp.load(model); rc != 0) return rc;
  const int n = lp.n, m = lp.m;
  EnvBuffer<double> s, rhs0;
  if (!s.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) || !rhs0.alloc_zeroed(env, static_cast<std::size_t>(m) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  if (mode == -1 && !vertex_subsolve_pays(model, lp, s.data())) return 0;

  for (int j = 0; j < n; ++j) {
    const auto u = static_cast<std::size_t>(j);
    const double x = r->X[j], rc = std::fabs(r->RC[j]);
    const double dist = x <= (lp.lb[u] + lp.ub[u]) / 2 ? x - lp.lb[u] : lp.ub[u] - x;
    if ((rc >= 1e-4 && rc * dist >= 1e-8) || dist <= 1e-6) lp.lb[u] = lp.ub[u] = x;
  }
  lp.slacks(r->X, s.data());
  const double v = lp.violation(s.data());
  for (int i = 0; i < m; ++i) {
    const auto u = static_cast<std::size_t>(i);
    rhs0[u] = lp.rhs[u];
    if (lp.sense[u] == '=') continue;
    const double room = lp.room(i, s.data()), pi = std::fabs(r->Pi[i]);
    if ((pi >= 1e-4 && room * pi >= 1e-8) || room <= 1e-6) {
      lp.rhs[u] -= s[u];
      lp.sense[u] = '=';
    }
  }
  const double inf = param_dbl<kParInfBound>(env);
  std::uint64_t seed = static_cast<std::uint64_t>(param_int<kParSeed>(env)) + 23;
  for (int j = 0; j < n; ++j) {
    const auto u = static_cast<std::size_t>(j);
    if (lp.lb[u] <= -inf && lp.ub[u] >= inf) {
      lp.obj[u] = 0;
      continue;
    }
    const double draw = misc_rand_double(&seed);
    lp.obj[u] = std::fabs(lp.lb[u]) < std::fabs(lp.ub[u]) ? draw : -draw;
  }

  SolverModel* sub = nullptr;
  int rc = model_load_quiet(env, &sub, 0, 0, "vertex", n, m, 1, model->Data->ObjSense * model->Data->ObjCon,
                            lp.obj.data(), lp.sense.data(), lp.rhs.data(), lp.beg.data(), lp.len.data(),
                            lp.ind.data(), lp.val.data(), lp.lb.data(), lp.ub.data(), nullptr, 0, nullptr, nullptr,
                            nullptr, nullptr, nullptr, 0);
  if (rc != 0) return rc;
  {
    const int predual = param_int<kParPreDual>(env);
    ParamScope<kParCrossover, std::int32_t> noCrossover(env, 0);
    ParamScope<kParPreDual, std::int32_t> primal(env, predual == 1 ? 0 : predual);
    ParamScope<kParCutoff, double> noCutoff(env, 1e100);
    const SilentMarks outer = g_silent;
    g_silent.saved_output = param_int<kParOutputFlag>(env);
    g_silent.silent = 1;
    ParamScope<kParOutputFlag, std::int32_t> quiet(env, -1);
    rc = subsolve_ops.solve_model(sub, timer);
    thread_pool_shutdown(env, model_pool(sub), 1);
    g_silent = outer;
  }
  const BarrierResult* q = sub->Barrier;
  if (rc == 0 && sub->Status == kStatusOptimal && q && q->X && q->Slack) {
    lp.slacks(q->X, s.data());
    // The fixed rows' right-hand sides moved: the violation is measured against the
    // original rows.
    for (int i = 0; i < m; ++i) s[static_cast<std::size_t>(i)] += rhs0[static_cast<std::size_t>(i)] - lp.rhs[static_cast<std::size_t>(i)];
    for (int i = 0; i < m; ++i) lp.sense[static_cast<std::size_t>(i)] = model->Data->Sense[i];
    const bool sound = mode != -1 || lp.violation(s.data()) <= std::max(1e-6, 10 * v);
    if (sound) {
      std::copy(q->X, q->X + n, r->X);
      for (int i = 0; i < m; ++i) r->Slack[i] = q->Slack[i] + rhs0[static_cast<std::size_t>(i)] - lp.rhs[static_cast<std::size_t>(i)];
    }
  }
  model_free(&sub);
  return rc;
}

// The raw result (scaled, stored rows, minimisation duals) in the caller's units; pi
// with the sign of the simplex's row duals. flip: '>' rows and negated columns turned.
void result_to_user(SolverModel* model, bool flip) {
  BarrierResult* r = model->Barrier;
  if (!r || !r->X) return;
  utility_solution_to_user(model, r->X, r->Slack, r->RC, r->Pi);
  utility_negate_constr_vector(model, r->Pi);
  if (flip) utility_flip_signs_by_sense(model->Data, r->X, r->Slack, r->RC, r->Pi);
}

int new_result(SolverModel* model) {
  model->Barrier = static_cast<BarrierResult*>(malloc_calloc(model->Env, 1, sizeof(BarrierResult)));
  if (!model->Barrier) return QRX_ERROR_OUT_OF_MEMORY;
  model_clear_barrier_result(model->Env, model->Barrier);
  return 0;
}

// The dual QP of the presolved model P on P's environment, solved by the main loop
// (cutoff off: the dual's objective runs the other way), its result mapped to P in
// P's raw form. The dual model is freed on every path.
int solve_dual_qp(SolverModel* P, BarrierState** state, WorkTimer* timer) {
  SolverEnv* env = P->Env;
  int rc = 0;
  SolverModel* D = model_new_object(env, 0, 0, &rc);
  if (!D) return rc != 0 ? rc : QRX_ERROR_OUT_OF_MEMORY;
  D->Data = sopt_dual_qp(env, P->Data, param_dbl<kParInfBound>(env));
  if (!D->Data) {
    model_free(&D);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  D->Status = kStatusLoaded;
  D->Root = P->Root;
  rc = attributes_bind_model(D);
  if (rc == 0) {
    ParamScope<kParCutoff, double> noCutoff(env, 1e100);
    rc = barsolve_main_loop(D, state, timer);
  }
  if (rc == 0) rc = lppost_dual_model_solution_to_primal(D, P);
  if (rc == 0 && P->Barrier) {
    // The mapping hands P a finished result (signs by sense, row duals negated); the
    // postsolve reads P's result in the main loop's raw form.
    BarrierResult* r = P->Barrier;
    if (r->X && r->Slack && r->RC && r->Pi) {
      utility_flip_signs_by_sense(P->Data, r->X, r->Slack, r->RC, r->Pi);
      utility_negate_constr_vector(P, r->Pi);
    }
  }
  if (rc == 0) P->Status = P->Barrier ? P->Barrier->Status : D->Status;
  model_free(&D);
  return rc;
}

// After presolve of t (the model, or the dual LP solved in its place): the verdict of
// presolve, or the main loop on the presolved model (the dual QP of it for a QP under
// PreDual 1) and postsolve into t's result. A dual LP takes presolve's verdict turned
// to the model's (an infeasible dual leaves the model infeasible or unbounded, an
// unbounded one infeasible); its objective runs the other way, so no cutoff applies.
int solve_presolved(SolverModel* t, WorkTimer* timer, BarrierState** state, const char* label, int pstatus,
                    bool dualQp, bool dualLp) {
  SolverEnv* env = t->Env;
  const ModelData* d = t->Data;
  if (pstatus == -1000) {
    // Nothing to presolve: the model itself is solved.
    ParamScope<kParCutoff, double> noCutoff(env, dualLp ? 1e100 : param_dbl<kParCutoff>(env));
    if (int rc = barsolve_main_loop(t, state, timer); rc != 0) return rc;
    result_to_user(t, true);
    return 0;
  }
  BarrierResult* r = t->Barrier;
  if (pstatus != 0) {
    if (dualLp) pstatus = pstatus == kStatusInfeasible ? kStatusInfOrUnbd : pstatus == kStatusUnbounded ? kStatusInfeasible : pstatus;
    t->Status = r->Status = pstatus;
    if (pstatus == kStatusTimeLimit) log_printf(env, "\nTime limit reached\n");
    else if (pstatus == kStatusWorkLimit) log_printf(env, "\nWork limit reached\n");
    else if (pstatus != kStatusInterrupted) {
      log_printf(env, "\nBarrier solved model in 0 iterations and %.2f seconds (%.2f work units)\n", seconds(timer),
                 work_of(timer) / 1e9);
      if (pstatus == kStatusInfeasible) log_printf(env, "Model is infeasible\n");
      if (pstatus == kStatusUnbounded) log_printf(env, "Model is unbounded\n");
      if (pstatus == kStatusInfOrUnbd) log_printf(env, "Model is infeasible or unbounded\n");
    }
    model_free(&t->Presolved);
    preputil_free_presolve_state(env, &t->Presolve);
    return 0;
  }
  SolverModel* P = t->Presolved;
  if (!P) {
    log_printf(env, "%s: All rows and columns removed\n", label);
    log_printf(env, "\nBarrier solved model in 0 iterations and %.2f seconds (%.2f work units)\n", seconds(timer),
               work_of(timer) / 1e9);
    double obj = t->Presolve ? preplog_model_presolve(t)->obj_constant : 0.0;
    if (dualLp) obj = -obj;
    if (obj > param_dbl<kParCutoff>(env) && !dualLp) {
      log_printf(env, "Objective cutoff exceeded\n");
      t->Status = r->Status = kStatusCutoff;
      preputil_free_presolve_state(env, &t->Presolve);
      return 0;
    }
    log_printf(env, "Optimal objective %.8e\n", d->ObjSense * obj);
    return lppost_uncrush_barrier_solution(t, timer);
  }
  const ModelData* pd = P->Data;
  log_printf(env, "%sd: %d rows, %d columns, %lu nonzeros\n", label, pd->NumConstrs, pd->NumVars,
             static_cast<unsigned long>(pd->NumNZs));
  if (pd->NumQNZs > 0) log_printf(env, "%sd model has %d quadratic objective terms\n", label, pd->NumQNZs);
  if (dualQp && pd->NumQNZs > 0 && pd->NumCones == 0) {
    if (int rc = solve_dual_qp(P, state, timer); rc != 0) return rc;
  } else {
    ParamScope<kParCutoff, double> noCutoff(P->Env, dualLp ? 1e100 : param_dbl<kParCutoff>(P->Env));
    if (int rc = barsolve_main_loop(P, state, timer); rc != 0) return rc;
  }
  return lppost_uncrush_barrier_solution(t, timer);
}

// The dual LP solved in place of the model: dual (its own model, on the model's
// environment or a copy of it) is presolved unless that was done (*pstatus given),
// solved and postsolved, and its finished result mapped to the model's. The dual is
// freed on every path.
int dual_lp_road(SolverModel* model, SolverModel* dual, WorkTimer* timer, BarrierState** state, const char* label,
                 const int* pstatus) {
  struct Free {
    SolverModel** m;
    ~Free() { model_free(m); }
  } release{&dual};
  dual->Root = model->Root;
  if (int rc = new_result(dual); rc != 0) return rc;
  int ps = 0;
  if (pstatus) {
    ps = *pstatus;
  } else {
    if (int rc = lpprep_presolve_lp(dual, timer, &ps, 0); rc != 0) return rc;
    log_printf(model->Env, "%s time: %.2fs\n", label, seconds(timer));
  }
  if (int rc = solve_presolved(dual, timer, state, label, ps, false, true); rc != 0) return rc;
  if (!dual->Barrier || (ps != 0 && ps != -1000)) {
    // Presolve of the dual gave the verdict, already in the model's terms.
    model->Status = model->Barrier->Status = dual->Status;
    return 0;
  }
  if (int rc = lppost_dual_model_solution_to_primal_mapped(dual, model); rc != 0) return rc;
  model->Status = model->Barrier->Status;
  return 0;
}

// The dual LP of the model (unscaled) as a model of its own on the model's environment.
int new_dual_lp(SolverModel* model, SolverModel** out) {
  SolverEnv* env = model->Env;
  int rc = 0;
  *out = model_new_object(env, 0, 0, &rc);
  if (!*out) return rc != 0 ? rc : QRX_ERROR_OUT_OF_MEMORY;
  (*out)->Data = sopt_dual_lp(env, model->Data, param_dbl<kParInfBound>(env));
  if (!(*out)->Data) {
    model_free(out);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  (*out)->Status = kStatusLoaded;
  if ((rc = attributes_bind_model(*out)) != 0) model_free(out);
  return rc;
}

// Presolve, the main loop on the presolved model (or its dual), postsolve of the result.
// PreDual 1 solves a linear model's dual LP, a QP's dual QP of its presolved model;
// PreDual 2 presolves an LP and its dual side by side and keeps the better pair.
int presolve_road(SolverModel* model, WorkTimer* timer, BarrierState** state) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const char* label = "Presolve";
  const bool qp = d->NumQNZs > 0;
  int p = param_int<kParPreDual>(env);
  if (d->NumPWLObjVars > 0 && p >= 1)
    log_printf(env, "Warning: PreDual = %d isn't supported for PW Linear objective.\n", p);
  if (d->NumVars == 0 || d->NumPWLObjVars > 0) p = 0;
  if (p == -1) p = qp ? -1 : bar_choose_predual(d);
  if (p == 2 && qp) {
    log_printf(env, "Warning: PreDual = 2 isn't supported for quadratic objective.\n");
    p = 0;
  } else if (p == 2 && thread_default_threads(env) == 1) {
    p = bar_choose_predual(d);
  }
  model_unscale(model, 0);
  if (p == 1 && !qp) {
    SolverModel* dual = nullptr;
    if (int rc = new_dual_lp(model, &dual); rc != 0) return rc;
    return dual_lp_road(model, dual, timer, state, label, nullptr);
  }
  int pstatus = 0;
  if (p == 2) {
    SolverModel* dual = nullptr;
    if (int rc = sopt_concurrent_predual(model, &pstatus, timer, &dual); rc != 0) return rc;
    log_printf(env, "%s time: %.2fs\n", label, seconds(timer));
    if (dual) {
      model_free(&model->Presolved);
      preputil_free_presolve_state(env, &model->Presolve);
      const int dualStatus = 0;
      return dual_lp_road(model, dual, timer, state, label, &dualStatus);
    }
  } else {
    if (int rc = lpprep_presolve_lp(model, timer, &pstatus, 0); rc != 0) return rc;
    log_printf(env, "%s time: %.2fs\n", label, seconds(timer));
  }
  return solve_presolved(model, timer, state, label, pstatus, p == 1 && qp, false);
}

bool unfinished(int status) { return status == kStatusNumeric || status == kStatusSuboptimal; }

// One barrier run of a QP by its road, the result in the caller's units.
int qp_run(SolverModel* model, WorkTimer* timer, bool presolve, BarrierState** state) {
  if (presolve) return presolve_road(model, timer, state);
  const int rc = barsolve_main_loop(model, state, timer);
  if (rc == 0) result_to_user(model, true);
  return rc;
}

// A QP's barrier run that ends SUBOPTIMAL or NUMERIC is run once more on the unscaled
// data with the augmented system. Scaling can turn a well-posed QP into a badly
// centred one (a small diagonal Q and large row coefficients), and bordering dense
// columns off the normal equations can leave their sparse part singular; the
// augmented system of the unscaled model has neither weakness. The second run's
// iterations add to the first's.
int qp_road(SolverModel* model, WorkTimer* timer, bool presolve, BarrierState** state) {
  SolverEnv* env = model->Env;
  int rc = qp_run(model, timer, presolve, state);
  if (rc != 0 || !unfinished(model->Status)) return rc;
  const int first = model->Barrier ? model->Barrier->Iterations : 0;
  log_printf(env, "\nBarrier could not finish; solving again unscaled on the augmented system\n\n");
  bar_free_state(env, *state);
  *state = nullptr;
  model_free_barrier_result(model);
  model_unscale(model, 0);
  if ((rc = new_result(model)) != 0) return rc;
  {
    ParamScope<kParScaleFlag, std::int32_t> unscaled(env, 0);
    ParamScope<kParBarKkt, std::int32_t> augmented(env, kKktOrdered);
    rc = qp_run(model, timer, presolve, state);
  }
  if (rc == 0 && model->Barrier) model->Barrier->Iterations += first;
  return rc;
}

// An OPTIMAL end of an LP must hold in the caller's terms: the scaled and presolved
// tests can pass while the mapped-back point is not optimal (a dual reduction of
// presolve may cut away the ray of an unbounded model). False when the point held
// by the result misses the feasibility, the dual signs or the gap.
// Drops the barrier result and solves the model with the simplex (the quadratic one for
// a QP), Method 1 for this run only.
int settle_with_simplex(SolverModel* model, WorkTimer* timer) {
  model_free_barrier_result(model);
  std::int32_t& method = param_int<kParMethod>(model->Env);
  const std::int32_t saved = method;
  method = 1;
  const int rc = lp_solve_ops.optimize(model, timer);
  method = saved;
  return rc;
}

// Crossover of a QP's barrier point (asked for by Crossover 1 to 5): the point's
// statuses start the quadratic simplex, which finishes from there.
int qp_crossover(SolverModel* model, WorkTimer* timer) {
  log_printf(model->Env, "\nCrossover log...\n\n");
  if (int rc = qpsplx_offer_point(model, model->Barrier->X); rc != 0) return rc;
  return settle_with_simplex(model, timer);
}

bool user_point_is_optimal(SolverModel* model) {
  const BarrierResult* r = model->Barrier;
  if (!r || !r->X || !r->Slack || !r->Pi || !r->RC) return true;
  SolverEnv* env = model->Env;
  BarUserLp lp;
  EnvBuffer<double> s, dual, xb, pib, rcb;
  if (lp.load(model) != 0) return true;
  const int n = lp.n, m = lp.m;
  const auto un = static_cast<std::size_t>(n) + 1, um = static_cast<std::size_t>(m) + 1;
  if (!s.alloc_zeroed(env, um) || !dual.alloc_zeroed(env, un) || !xb.alloc_zeroed(env, un) ||
      !pib.alloc_zeroed(env, um) || !rcb.alloc_zeroed(env, un) ||
      attributes_read_dbl_array(model, "X", 0, n, xb.data()) != 0 ||
      attributes_read_dbl_array(model, "Pi", 0, m, pib.data()) != 0 ||
      attributes_read_dbl_array(model, "RC", 0, n, rcb.data()) != 0)
    return true;
  const double *x = xb.data(), *pi = pib.data(), *rc = rcb.data();
  const double sense = model->Data->ObjSense;
  const double feasTol = param_dbl<kParFeasTol>(env), optTol = param_dbl<kParOptTol>(env);
  double maxB = 0, maxC = 0;
  for (int i = 0; i < m; ++i) maxB = std::max(maxB, std::fabs(lp.rhs[static_cast<std::size_t>(i)]));
  for (int j = 0; j < n; ++j) maxC = std::max(maxC, std::fabs(lp.obj[static_cast<std::size_t>(j)]));

  // Primal: rows and bounds.
  lp.slacks(x, s.data());
  double pviol = lp.violation(s.data());
  double pobj = 0, maxX = 0;
  for (int j = 0; j < n; ++j) {
    const auto u = static_cast<std::size_t>(j);
    pviol = std::max({pviol, lp.lb[u] - x[j], x[j] - lp.ub[u]});
    pobj += lp.obj[u] * x[j];
    maxX = std::max(maxX, std::fabs(x[j]));
  }
  // Dual, in minimisation form: c - A'pi - rc = 0, row duals and reduced costs of the
  // signs their senses and bounds allow.
  for (int j = 0; j < n; ++j) dual[static_cast<std::size_t>(j)] = lp.obj[static_cast<std::size_t>(j)] - rc[j];
  for (int j = 0; j < n; ++j) {
    const auto u = static_cast<std::size_t>(j);
    for (std::int64_t e = lp.beg[u]; e < lp.beg[u] + lp.len[u]; ++e)
      dual[u] -= lp.val[static_cast<std::size_t>(e)] * pi[lp.ind[static_cast<std::size_t>(e)]];
  }
  double dviol = 0, dobj = 0, maxPi = 0;
  for (int j = 0; j < n; ++j) {
    const auto u = static_cast<std::size_t>(j);
    dviol = std::max(dviol, std::fabs(dual[u]));
    const double d = sense * rc[j];
    const bool hasLb = lp.lb[u] > -1e30, hasUb = lp.ub[u] < 1e30;
    if (!hasLb) dviol = std::max(dviol, d);
    if (!hasUb) dviol = std::max(dviol, -d);
    dobj += rc[j] * (d > 0 ? (hasLb ? lp.lb[u] : x[j]) : (hasUb ? lp.ub[u] : x[j]));
  }
  for (int i = 0; i < m; ++i) {
    const auto u = static_cast<std::size_t>(i);
    const double d = sense * pi[i];
    if (lp.sense[u] == '<') dviol = std::max(dviol, d);
    if (lp.sense[u] == '>') dviol = std::max(dviol, -d);
    dobj += pi[i] * lp.rhs[u];
    maxPi = std::max(maxPi, std::fabs(pi[i]));
  }
  const double gap = std::fabs(pobj - dobj) / (1 + std::fabs(pobj));
  return pviol <= feasTol * (1 + std::max(maxB, maxX)) && dviol <= optTol * (1 + std::max(maxC, maxPi)) &&
         gap <= 100 * param_dbl<kParBarConvTol>(env);
}

// The LP presolve's status for a model it leaves unpresolved.
constexpr int kNoPresolveStatus = -1000;

// The dual QCP of the presolved cone model P on P's environment, solved by the cone
// loop (cutoff off: the dual's objective runs the other way); its row duals give P's
// primal values, mapped into P's result. The dual model is freed on every path.
int solve_dual_qcp(SolverModel* P, WorkTimer* timer) {
  SolverEnv* env = P->Env;
  model_unscale(P, 0);
  int rc = 0;
  SolverModel* D = model_new_object(env, 0, 0, &rc);
  if (!D) return rc != 0 ? rc : QRX_ERROR_OUT_OF_MEMORY;
  struct Free {
    SolverModel** m;
    ~Free() { model_free(m); }
  } release{&D};
  D->Data = sopt_dual_qcp(env, P->Data, param_dbl<kParInfBound>(env));
  if (!D->Data) return QRX_ERROR_OUT_OF_MEMORY;
  D->Status = kStatusLoaded;
  D->Root = P->Root;
  if ((rc = attributes_bind_model(D)) != 0) return rc;
  {
    ParamScope<kParCutoff, double> noCutoff(env, 1e100);
    if ((rc = barcone_optimize(D, timer)) != 0) return rc;
  }
  // The cone loop leaves its result in the finished form the mapping reads, with row
  // duals and reduced costs signed by D's sense. The mapping reads them as the dual of
  // a minimisation (D maximising); the dual of a maximisation minimises, so its signs
  // are turned first, or every column comes back as shift - value.
  if (BarrierResult* dr = D->Barrier; dr && D->Data->ObjSense > 0) {
    if (dr->Pi)
      for (int i = 0; i < D->Data->NumConstrs; ++i) dr->Pi[i] = -dr->Pi[i];
    if (dr->RC)
      for (int j = 0; j < D->Data->NumVars; ++j) dr->RC[j] = -dr->RC[j];
  }
  if ((rc = lppost_dual_model_solution_to_primal_mapped(D, P)) != 0) return rc;
  P->Status = P->Barrier ? P->Barrier->Status : D->Status;
  return 0;
}

// Quadratic constraints converted to cones by the LP presolve, the presolved model
// solved by the cone loop (its dual QCP under PreDual 1) or by outer approximation, its
// primal result mapped back. None maps duals of the quadratic constraints back: Pi and
// RC stay unavailable.
int cones_of_presolved(SolverModel* model, WorkTimer* timer, bool outer) {
  SolverEnv* env = model->Env;
  model->Status = kStatusLoaded;
  if (param_int<kParPreDual>(env) == 2)
    log_printf(env, "Warning: PreDual = 2 isn't supported for quadratic constraints.\n");
  model_unscale(model, 0);
  int pstatus = 0;
  auto drop_presolve = [&]() {
    model_free(&model->Presolved);
    preputil_free_presolve_state(env, &model->Presolve);
  };
  if (int rc = lpprep_presolve_lp(model, timer, &pstatus, 0); rc != 0) {
    drop_presolve();
    return rc;
  }
  SolverModel* P = model->Presolved;
  BarrierResult* r = model->Barrier;
  SolveStats* st = model->Stats;
  st->IterCount = 0;
  if (pstatus == 0 && !P && model->Presolve) {
    // Presolve settled every row and column: postsolve alone gives the solution.
    log_printf(env, "Presolve: All rows and columns removed\n");
    const ModelData* d = model->Data;
    const double none = 0.0;
    r->X = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(d->NumVars) + 1, sizeof(double)));
    r->Slack = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(d->NumConstrs) + 1, sizeof(double)));
    int rc = !r->X || !r->Slack ? QRX_ERROR_OUT_OF_MEMORY : 0;
    if (rc == 0) rc = lppost_uncrush_primal(env, preplog_model_presolve(model), &none, r->X, d->NumVars);
    drop_presolve();
    if (rc != 0) {
      model_clear_barrier_result(env, r);
      return rc;
    }
    quality_constr_slacks(model, r->X, r->Slack, 1);
    r->ObjPrimal = r->ObjDual = d->ObjSense * quality_objective_value(model, r->X);
    model->Status = r->Status = kStatusOptimal;
    st->ObjVal = r->ObjPrimal;
    return 0;
  }
  if (pstatus != 0 || !P || P->Data->NumQConstrs > 0) {
    drop_presolve();
    if (pstatus == 0 || pstatus == kNoPresolveStatus || P) {
      errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1,
                    "The barrier for a model its presolve leaves unconverted is not available in this build");
      return QRX_ERROR_NOT_SUPPORTED;
    }
    model->Status = r->Status = pstatus;
    st->ObjVal = model->Data->ObjSense * 1e100;
    if (pstatus == kStatusInfeasible || pstatus == kStatusUnbounded || pstatus == kStatusInfOrUnbd) {
      log_printf(env, "\nBarrier solved model in 0 iterations and %.2f seconds (%.2f work units)\n", seconds(timer),
                 work_of(timer) / 1e9);
      log_printf(env, pstatus == kStatusInfeasible  ? "Model is infeasible\n"
                      : pstatus == kStatusUnbounded ? "Model is unbounded\n"
                                                    : "Model is infeasible or unbounded\n");
    }
    return 0;
  }
  // Presolve may settle every quadratic constraint: the presolved model is then a plain
  // QP or LP for the ordinary barrier.
  const bool plain = P->Data->NumQConstrs == 0 && P->Data->NumCones == 0;
  const bool dual = !plain && !outer && P->Data->NumQNZs == 0 && param_int<kParPreDual>(env) == 1;
  if (int rc = plain   ? barsolve_optimize(P, timer)
               : outer ? socpouter_optimize(P, timer)
               : dual  ? solve_dual_qcp(P, timer)
                       : barcone_optimize(P, timer);
      rc != 0) {
    drop_presolve();
    return rc;
  }
  // Only the primal result is mapped back: the approximation has no duals. A presolved
  // LP without rows or columns is solved by the simplex, which leaves no barrier result.
  const BarrierResult* pr = P->Barrier;
  const ModelData* d = model->Data;
  r->Status = pr ? pr->Status : P->Status;
  r->Iterations = pr ? pr->Iterations : 0;
  r->Threads = pr ? pr->Threads : 1;
  st->BarIterCount = r->Iterations;
  int rc = 0;
  EnvBuffer<double> simplex_x;
  const double* px = pr ? pr->X : nullptr;
  if (!pr && P->Status == kStatusOptimal) {
    const int pn = P->Data->NumVars;
    if (!simplex_x.alloc_zeroed(env, static_cast<std::size_t>(pn) + 1)) rc = QRX_ERROR_OUT_OF_MEMORY;
    if (rc == 0) rc = attributes_read_dbl_array(P, "X", 0, pn, simplex_x.data());
    if (rc == 0) px = simplex_x.data();
  }
  if (rc == 0 && px) {
    r->X = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(d->NumVars) + 1, sizeof(double)));
    r->Slack = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(d->NumConstrs) + 1, sizeof(double)));
    if (!r->X || !r->Slack) rc = QRX_ERROR_OUT_OF_MEMORY;
    if (rc == 0) rc = lppost_uncrush_primal(env, preplog_model_presolve(model), px, r->X, d->NumVars);
    if (rc == 0) {
      quality_constr_slacks(model, r->X, r->Slack, 1);
      r->ObjPrimal = r->ObjDual = d->ObjSense * quality_objective_value(model, r->X);
    } else {
      const int status = r->Status;
      model_clear_barrier_result(env, r);
      r->Status = status;
    }
  }
  drop_presolve();
  model->Status = r->Status;
  st->ObjVal = r->X ? r->ObjPrimal : d->ObjSense * 1e100;
  // The quadratic constraints' duals follow the primal result when they are asked for.
  if (rc == 0 && r->X && d->NumQConstrs > 0 && param_int<param_row("QCPDual")>(env) == 1 && attr_result_ops.qcp_duals)
    rc = attr_result_ops.qcp_duals(model, timer);
  return rc;
}

// A model of cones solved by LPs with cuts or by the cone loop in place of the main
// loop. Neither changes the model's data.
int cone_direct(SolverModel* model, WorkTimer* timer, bool outer) {
  model_free_barrier_result(model);
  model_free_solution_record(model);
  if (int rc = new_result(model); rc != 0) return rc;
  const int rc = outer ? socpouter_optimize(model, timer) : barcone_optimize(model, timer);
  const BarrierResult* r = model->Barrier;
  model->Status = r->Status;
  SolveStats* st = model->Stats;
  st->BarIterCount = r->Iterations;
  st->IterCount = 0;
  st->ObjVal = r->X ? r->ObjPrimal : model->Data->ObjSense * 1e100;
  return rc;
}

// Cones beside a quadratic objective, quadratic constraints or bilinear rows, which no
// presolve takes (it has no place for cones): a copy holding the bilinear rows as
// quadratic constraints gets its convex quadratic parts turned into cones (the
// objective into the cone of its epigraph, over a new column) and is solved by the cone
// loop or by outer approximation. The copy's columns start with the model's, so the
// head of its point is the model's point; no duals come back.
int cones_of_copy(SolverModel* model, WorkTimer* timer, bool outer) {
  SolverEnv* env = model->Env;
  model_free_barrier_result(model);
  model_free_solution_record(model);
  if (int rc = new_result(model); rc != 0) return rc;
  BarrierResult* r = model->Barrier;
  SolveStats* st = model->Stats;
  const ModelData* d = model->Data;
  st->IterCount = 0;
  st->ObjVal = d->ObjSense * 1e100;
  SolverModel* copy = nullptr;
  if (int rc = transform_copy_bilinear_as_quadratic(model, env, &copy); rc != 0) return rc;
  struct Free {
    SolverModel** m;
    ~Free() { model_free(m); }
  } release{&copy};
  // The copy solves under the model's environment: its limits, log and callbacks.
  SolverEnv* own = copy->OwnsEnv ? copy->Env : nullptr;
  copy->Env = env;
  copy->OwnsEnv = 0;
  if (own) param_env_release(&own);
  copy->Root = model->Root;
  int added = 0;
  int rc = qcpconvert_convert_model(copy, 0, nullptr, &added);
  if (rc == kStatusInfeasible || rc == kStatusTimeLimit || rc == kStatusInterrupted || rc == kStatusWorkLimit) {
    // A constraint that cannot hold, or a limit reached while testing convexity.
    model->Status = r->Status = rc;
    if (rc == kStatusInfeasible)
      log_printf(env, "\nBarrier solved model in 0 iterations and %.2f seconds (%.2f work units)\nModel is infeasible\n",
                 seconds(timer), work_of(timer) / 1e9);
    return 0;
  }
  if (rc != 0) return rc;
  if ((rc = outer ? socpouter_optimize(copy, timer) : barcone_optimize(copy, timer)) != 0) return rc;
  const BarrierResult* cr = copy->Barrier;
  r->Status = cr ? cr->Status : copy->Status;
  r->Iterations = cr ? cr->Iterations : 0;
  r->Threads = cr ? cr->Threads : 1;
  st->BarIterCount = r->Iterations;
  model->Status = r->Status;
  if (!cr || !cr->X) return 0;
  const auto n = static_cast<std::size_t>(d->NumVars), m = static_cast<std::size_t>(d->NumConstrs);
  r->X = static_cast<double*>(malloc_calloc(env, n + 1, sizeof(double)));
  r->Slack = static_cast<double*>(malloc_calloc(env, m + 1, sizeof(double)));
  if (!r->X || !r->Slack) {
    model_clear_barrier_result(env, r);
    r->Status = model->Status;
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  std::copy(cr->X, cr->X + n, r->X);
  quality_constr_slacks(model, r->X, r->Slack, 1);
  r->ObjPrimal = r->ObjDual = d->ObjSense * quality_objective_value(model, r->X);
  st->ObjVal = r->ObjPrimal;
  return 0;
}

}  // namespace

int barsolve_optimize(SolverModel* model, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  const double work0 = work_of(timer);
  CutoffScope cutoff(env);
  const ModelData* d = model->Data;
  if (!model->Stats) {
    model->Stats = static_cast<SolveStats*>(malloc_calloc(env, 1, sizeof(SolveStats)));
    if (!model->Stats) return QRX_ERROR_OUT_OF_MEMORY;
    model_clear_solve_stats(env, model->Stats);
  } else if (model->Barrier && model->Barrier->Status == model->Status && is_final(model->Status)) {
    // The result of the unchanged model still holds.
    model->Barrier->Iterations = 0;
    model->Stats->IterCount = 0;
    model->Stats->BarIterCount = 0;
    return 0;
  }
  const bool qp = misc_model_is_qp(model) != 0, qcp = misc_model_is_qcp(model) != 0;
  if (!qp && !qcp && (d->NumConstrs == 0 || d->NumVars == 0)) {
    std::int32_t& method = param_int<kParMethod>(env);
    const std::int32_t saved = method;
    method = 1;
    const int rc = lp_solve_ops.optimize(model, timer);
    method = saved;
    return rc;
  }
  const bool outer = param_int<param_row("QUOR_PAR_SOCPOUTER")>(env) != 0;
  // Cones added by the user take the direct road whatever Presolve says: presolve has
  // no place for cones.
  if (d->NumCones > 0 && d->NumQConstrs == 0 && d->NumQNZs == 0 && d->NumBilinear == 0 && d->NumPWLObjVars == 0)
    return cone_direct(model, timer, outer);
  if (d->NumQConstrs > 0 && d->NumCones == 0 && d->NumBilinear == 0 && d->NumPWLObjVars == 0) {
    // The conversion to cones in the LP presolve gives the verdict on the quadratic
    // constraints first: not convex, an equality, or a constraint that cannot hold.
    model_free_barrier_result(model);
    model_free_solution_record(model);
    if (int rc = new_result(model); rc != 0) return rc;
    return cones_of_presolved(model, timer, outer);
  }
  // A linear model handled as a cone model takes the cone loop as it is.
  if (qcp && d->NumCones == 0 && d->NumQConstrs == 0 && d->NumQNZs == 0 && d->NumBilinear == 0 &&
      d->NumPWLObjVars == 0 && !outer)
    return cone_direct(model, timer, false);
  if (d->NumPWLObjVars == 0 && (d->NumBilinear > 0 || (d->NumCones > 0 && (d->NumQNZs > 0 || d->NumQConstrs > 0))))
    return cones_of_copy(model, timer, outer);
  // A piecewise-linear objective beside a quadratic one goes through presolve, which
  // writes it as linear rows and columns, the presolved model being a plain QP.
  const bool pwl = d->NumPWLObjVars > 0;
  if (qcp || d->NumCones > 0 || (pwl && !qp)) {
    errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1,
                  "The barrier for cones, quadratic constraints or piecewise-linear objectives is not available "
                  "in this build");
    return QRX_ERROR_NOT_SUPPORTED;
  }

  if (int taken = 0, rc = barsymm_solve(model, 2, timer, &taken); rc != 0 || taken) return rc;
  model_free_barrier_result(model);
  model_free_solution_record(model);
  work_release(&model->Simplex);
  model_free_warm_start(env, &model->Warm);
  if (int rc = new_result(model); rc != 0) return rc;

  const bool lp = bar_q_has_offdiagonal(model) == 0;
  const bool crossover = lp && param_int<kParCrossover>(env) != 0;
  const bool presolve = (!crossover && param_int<kParPresolve>(env) != 0) || pwl;
  BarrierState* state = nullptr;
  bool crossed = false;
  int rc, iterations = 0;
  if (qp) {
    rc = qp_road(model, timer, presolve, &state);
    iterations = model->Barrier ? model->Barrier->Iterations : 0;
    if (rc == 0 && !pwl && unfinished(model->Status)) {
      // Neither run could finish: the quadratic simplex settles the model.
      log_printf(env, "\nBarrier could not finish; solving the model with the quadratic simplex\n\n");
      rc = settle_with_simplex(model, timer);
      crossed = true;
    }
  } else if (presolve) {
    rc = presolve_road(model, timer, &state);
  } else {
    rc = barsolve_main_loop(model, &state, timer);
    if (rc == 0) {
      iterations = model->Barrier->Iterations;
      result_to_user(model, true);
      const int st = model->Status;
      const bool decided = st == kStatusInfeasible || st == kStatusInfOrUnbd || st == kStatusUnbounded ||
                           st == kStatusTimeLimit || st == kStatusInterrupted || st == kStatusWorkLimit;
      if (crossover && !decided) {
        WorkMeter* meter = state ? &state->Meters[kMeterCrossover] : nullptr;
        if (meter) meter_start(meter, base(timer));
        rc = vertex_subsolve(model, timer);
        if (rc == 0) rc = crossover_start(model, thread_default_threads(env), timer, work_of(timer) - work0);
        if (meter) meter_stop(meter, base(timer));
        crossed = true;
      }
    }
  }

  // A ray of the objective proves the model unbounded only beside a feasible point, which
  // the homogeneous form does not give, and a numerical end proves nothing: the simplex
  // settles both, as it settles an optimal end that fails in the model's own terms.
  const bool unsettled_ray = model->Status == kStatusUnbounded;
  const bool numeric = model->Status == kStatusNumeric;
  if (rc == 0 && lp && !crossed && (model->Status == kStatusOptimal || unsettled_ray || numeric)) {
    if (unsettled_ray || numeric || !user_point_is_optimal(model)) {
      log_printf(env, unsettled_ray ? "\nBarrier found an unbounded ray; solving the model with the simplex to settle it\n\n"
                      : numeric     ? "\nBarrier ended with numerical trouble; solving the model with the simplex\n\n"
                                    : "\nBarrier solution is not optimal for the model as given; solving it with the simplex\n\n");
      iterations = model->Barrier ? model->Barrier->Iterations : iterations;
      rc = settle_with_simplex(model, timer);
      crossed = true;
    }
  }
  // The quadratic simplex and the active-set polish know no piecewise-linear objective.
  if (rc == 0 && qp && !pwl && !crossed && model->Status == kStatusOptimal && model->Barrier && model->Barrier->X &&
      param_int<kParCrossover>(env) >= 1 && param_int<kParCrossover>(env) <= 5) {
    iterations = model->Barrier->Iterations;
    rc = qp_crossover(model, timer);
    crossed = true;
  }
  // A QP's barrier point may stand off its optimum where complementarity is not
  // strict: the exact optimum of its active set replaces it when that one proves optimal.
  if (rc == 0 && qp && !pwl && !crossed) barqppolish_solution(model, timer, nullptr);
  if (state && timer && state->WorkMark > timer->work) timer->work = state->WorkMark;
  SolveStats* st = model->Stats;
  if (crossed) {
    // The clean-up simplex has replaced the barrier result by its own.
    st->BarIterCount = iterations;
  } else if (model->Barrier) {
    st->BarIterCount = model->Barrier->Iterations;
    {
      st->IterCount = 0;
      const int s = model->Status;
      st->ObjVal = s == kStatusLoaded || (s >= kStatusInfeasible && s <= kStatusUnbounded) ? d->ObjSense * 1e100
                                                                                           : model->Barrier->ObjPrimal;
    }
  }
  bar_free_state(env, state);
  return rc;
}

int barsolve_copy_solution(SolverModel* model, BarrierResult** out) {
  *out = nullptr;
  const BarrierResult* src = model->Barrier;
  if (!src) return 0;
  SolverEnv* env = model->Env;
  auto* r = static_cast<BarrierResult*>(malloc_calloc(env, 1, sizeof(BarrierResult)));
  if (!r) return QRX_ERROR_OUT_OF_MEMORY;
  *r = *src;
  r->X = r->Slack = r->Pi = r->RC = nullptr;
  r->Aux = nullptr;
  const std::size_t n = static_cast<std::size_t>(model->Data->NumVars), m = static_cast<std::size_t>(model->Data->NumConstrs);
  bool ok = true;
  auto copy = [&](double*& dst, const double* from, std::size_t len) {
    if (!from) return;
    dst = static_cast<double*>(malloc_calloc(env, len + 1, sizeof(double)));
    if (!dst) ok = false;
    else std::copy(from, from + len, dst);
  };
  copy(r->X, src->X, n);
  copy(r->RC, src->RC, n);
  copy(r->Slack, src->Slack, m);
  copy(r->Pi, src->Pi, m);
  if (!ok) {
    model_clear_barrier_result(env, r);
    malloc_free(env, r);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  *out = r;
  return 0;
}

int bar_choose_predual(const ModelData* d) {
  const int m = d->NumConstrs, n = d->NumVars;
  if (static_cast<double>(m) > 5.0 * n) return 1;
  if (m < 2 * n) return 0;
  int e = 0, f = 0;
  for (int i = 0; i < m; ++i) e += d->Sense[i] == '=' ? 1 : 0;
  for (int j = 0; j < n; ++j) f += d->Lb[j] <= -1e30 && d->Ub[j] >= 1e30 ? 1 : 0;
  if (e == 0) return 1;
  if (f == 0) return 0;
  return e < 2 * f ? 1 : 0;
}

void barsolve_log_closing(SolverEnv* env, int iter, int status, int err, double shown_obj, int homogeneous,
                          const WorkTimer* timer) {
  log_printf(env, "\n");
  if (status == kStatusOptimal)
    log_printf(env, "Barrier solved model in %d iterations and %.2f seconds (%.2f work units)\n", iter,
               seconds(timer), work_of(timer) / 1e9);
  else
    log_printf(env, "Barrier performed %d iterations in %.2f seconds (%.2f work units)\n", iter, seconds(timer),
               work_of(timer) / 1e9);
  if (err != 0) {
    log_printf(env, err == QRX_ERROR_OUT_OF_MEMORY ? "Optimization exhausted available memory\n" : "Error termination\n");
    return;
  }
  switch (status) {
    case kStatusOptimal: log_printf(env, "Optimal objective %.8e\n", shown_obj); break;
    case kStatusInfeasible: log_printf(env, "Infeasible model\n"); break;
    case kStatusUnbounded: log_printf(env, "Unbounded model\n"); break;
    case kStatusCutoff: log_printf(env, "Objective cutoff exceeded\n"); break;
    case kStatusIterLimit: log_printf(env, "Iteration limit reached\n"); break;
    case kStatusTimeLimit: {
      const double limit = param_dbl<kParTimeLimit>(env);
      const bool race = param_concurrent_stop(env) && !(limit < 1e100 && seconds(timer) >= limit);
      log_printf(env, race ? "Barrier solve interrupted - model solved by another algorithm\n" : "Time limit reached\n");
      break;
    }
    case kStatusInterrupted:
      log_printf(env, param_concurrent_stop(env) ? "Barrier solve interrupted - model solved by another algorithm\n"
                                               : "Optimization interrupted\n");
      break;
    case kStatusNumeric:
      log_printf(env, "Numerical trouble encountered\n");
      if (!homogeneous)
        log_printf(env, "\nModel may be infeasible or unbounded.  Consider using the\nhomogeneous algorithm (through parameter 'BarHomogeneous')\n");
      break;
    case kStatusSuboptimal: log_printf(env, "Sub-optimal termination - objective %.8e\n", shown_obj); break;
    case kStatusWorkLimit: log_printf(env, "Work limit reached\n"); break;
    default: log_printf(env, "Unknown termination status\n"); break;
  }
}
