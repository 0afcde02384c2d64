// Reports around a solution and a model: the violation report of a MIP solution with its
// warnings, the rounding of a nearly integral solution, and the coefficient statistics
// printed before a solve.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "analysis/quality.h"
#include "model/attributes.h"
#include "model/coefstats.h"
#include "model/gcviolation.h"
#include "model/genconstrs.h"
#include "model/model.h"
#include "model/savedsols.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowPresolve = param_row("Presolve");
constexpr int kRowNumericFocus = param_row("NumericFocus");

// Only a strictly greater value replaces the maximum, so ties keep the lower index, and index -1
// means that nothing was violated.
struct Worst {
  double max = 0.0;
  int index = -1;
  double sum = 0.0;
  void add(double v, int k) {
    if (v > max) max = v, index = k;
    sum += v;
  }
};

// Spread in powers of ten: 1e6 over 1e-3 gives about 9. The added 1e-10 keeps the logarithm
// finite, so a smallest value of 0 counts as 1e-10 and 1000 over 0 gives 13. It also lowers
// results slightly: 1e6 over 1e-6 ends just below 12.
double ratio(double largest, double smallest) { return std::log10(largest + 1e-10) - std::log10(smallest + 1e-10); }

}  // namespace

// Measures every class first, then logs warnings, then looks for a likely cause, and fills the
// store last. An early error return therefore leaves the store untouched. The store may be null
// when only the log is wanted.
int quality_report_store(SolverModel* model, const double* x, SavedSolutionStore* store) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int m = d->NumConstrs, n = d->NumVars, nq = d->NumQConstrs, nb = d->NumBilinear, ns = d->NumSOS;
  const double ftol = param_dbl<kRowFeasTol>(env), itol = param_dbl<kRowIntFeasTol>(env);
  Worst cons, bound, integ;
  double factor = 1.0;
  if (m > 0) {
    EnvBuffer<double> s;
    if (!s.alloc_zeroed(env, static_cast<std::size_t>(m))) return QRX_ERROR_OUT_OF_MEMORY;
    // The slacks are unscaled and turned to the user's sense, so the violations of this report are
    // in the user's units.
    quality_constr_slacks_data(d, x, s.data(), 1);
    for (int i = 0; i < m; ++i) {
      const double sl = s[static_cast<std::size_t>(i)];
      cons.add(d->Sense[i] == '=' ? std::fabs(sl) : (d->Sense[i] == '<' ? std::max(-sl, 0.0) : std::max(sl, 0.0)), i);
    }
  }
  if (nq > 0) {
    double v = 0.0;
    int k = -1;
    quality_max_qconstr_violation(model, x, &v, &k);
    // One index runs over all classes: linear rows, quadratic, bilinear, SOS, general. With 3 rows
    // and 2 quadratic constraints, bilinear row 0 is index 5. These later classes update only the
    // maximum and the index, so the sum covers linear rows alone.
    if (v > cons.max) cons.max = v, cons.index = m + k;
    // Raises the limit for a large constraint violation further down, not the limit of the warning
    // itself: at a tolerance of 1e-6 it moves from 1e-3 to 0.1.
    factor = 100.0;
  }
  if (nb > 0) {
    double v = 0.0;
    int k = -1;
    quality_max_bilinear_violation(model, x, &v, &k);
    if (v > cons.max) cons.max = v, cons.index = m + nq + k;
    factor = 100.0;
  }
  double largest_int = 0.0;
  for (int j = 0; j < n; ++j) {
    const char t = d->VType ? d->VType[j] : 'C';
    double v = std::max(std::max(d->Lb[j] - x[j], 0.0), x[j] - d->Ub[j]);
    // Zero is also legal for the semi kinds, so the distance to zero competes with the distance to
    // the range: with lower bound 2, a value of 0.5 counts 0.5 and not 1.5.
    if (t == 'S' || t == 'N') v = std::min(v, std::fabs(x[j]));
    bound.add(std::max(v, 0.0), j);
    if (t != 'C' && t != 'S') {
      // Collected for the warning about integer values that are too large, independent of how
      // integral they are.
      largest_int = std::max(largest_int, std::fabs(x[j]));
      integ.add(std::fabs(x[j] - std::floor(x[j] + 0.5)), j);
    }
  }
  double sos = 0.0;
  for (int k = 0; k < ns; ++k) {
    const double v = quality_sos_violation(model, x, nullptr, nullptr, k);
    if (v > sos) sos = v;
    // An SOS violation also competes for the constraint maximum, so a single one can raise both
    // the constraint warning, judged by FeasibilityTol, and the SOS warning, judged by IntFeasTol.
    if (v > cons.max) cons.max = v, cons.index = m + nq + nb + k;
  }
  double g = 0.0;
  bool function = false;
  if (d->NumGenConstrs > 0) {
    int k = -1;
    genconstrs_max_violation(model, x, &g, &k);
    if (g > cons.max) {
      cons.max = g, cons.index = m + nq + nb + ns + k;
      // Set only when a function constraint is the worst of all classes and far beyond tolerance.
      // It selects the advice on linearisation and suppresses the search for a cause in the
      // coefficients. The test of k guards the array access.
      if (g > 1000 * ftol && k >= 0 && genconstrs_is_function_type(d->GenConstrs[k]->Type)) function = true;
    }
  }
  const int presolve = param_int<kRowPresolve>(env);
  if (largest_int > 2e9)
    log_printf(env, "Warning: some integer variables take values larger than the maximum\n"
                    "         supported value (%d)\n", 2000000000);
  if (cons.max > ftol) log_printf(env, "Warning: max constraint violation (%.4e) exceeds tolerance\n", cons.max);
  if (bound.max > ftol) log_printf(env, "Warning: max bound violation (%.4e) exceeds tolerance\n", bound.max);
  if (integ.max > itol) log_printf(env, "Warning: max integrality violation (%.4e) exceeds tolerance\n", integ.max);
  if (sos > itol) log_printf(env, "Warning: max SOS violation (%.4e) exceeds tolerance\n", sos);
  if (g > ftol) {
    log_printf(env, "Warning: max general constraint violation (%.4e) exceeds tolerance\n", g);
    if (function) {
      log_printf(env, "  Piecewise linearization of function constraints often causes big violation.\n");
      log_printf(env, presolve != 0 ? "  Try to adjust the settings of the related parameters, such as FuncPieces.\n"
                                    : "  Try turning presolve on to tighten the bounds of the functional variables.\n");
    }
  }
  // Large means a thousand times the tolerance; smaller excesses are reported above without a
  // guess at the cause.
  const bool large = cons.max > factor * 1000 * ftol || bound.max > 1000 * ftol || integ.max > 1000 * itol ||
                     sos > 1000 * itol || g > 1000 * ftol;
  // The statistics are not requested while an asynchronous solve is active.
  if (model->AsyncActive.load() == 0 && presolve != 0 && !function && large) {
    // Read from the statistics directly: the optimizing flag stays as it is.
    double c[kNumCoeffStats];
    if (int rc = attributes_get_coeff_stats(model, c); rc != 0) return rc;
    // The statistics come in pairs, largest before smallest: 8 and 9 are the matrix, 6 is the
    // largest bound and 4 the largest right-hand side.
    const double max_coeff = c[8], min_coeff = c[9], max_bound = c[6], max_rhs = c[4];
    // Only the first matching cause is named. The 1e-10 keeps the quotient finite for a smallest
    // coefficient of 0; 1e3 over 1e-7 gives about 1e10 and is reported as range.
    if (max_coeff > 1e7)
      log_printf(env, "         (possibly due to large matrix coefficients)\n");
    else if (max_coeff / (min_coeff + 1e-10) > 1e9)
      log_printf(env, "         (possibly due to large matrix coefficient range)\n");
    else if (max_bound > 1e7)
      log_printf(env, "         (possibly due to large variable bounds)\n");
    else if (max_rhs > 1e7)
      log_printf(env, "         (possibly due to large right hand sides)\n");
    else
      log_printf(env, "         (model may be infeasible or unbounded - try turning presolve off)\n");
  }
  if (store) {
    store->ConstrVio = cons.max;
    store->ConstrVioSum = cons.sum;
    store->ConstrVioIndex = cons.index;
    store->BoundVio = bound.max;
    store->BoundVioSum = bound.sum;
    store->BoundVioIndex = bound.index;
    store->IntVio = integ.max;
    store->IntVioSum = integ.sum;
    store->IntVioIndex = integ.index;
    // Quadratic, bilinear, SOS and general constraints are included through cons.max.
    store->MaxVio = std::max({cons.max, bound.max, integ.max});
  }
  return 0;
}

// Works on a copy and writes to the stored solution only after both the objective test and the
// feasibility test have passed, so each early return leaves it as it was.
int quality_round_integral_solution(SolverModel* model) {
  SavedSolutionStore* st = model->Saved;
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  if (!st || !st->X || n == 0 || !d->VType) return 0;
  const double* x = st->X;
  const auto integer = [&](int j) { return d->VType[j] != 'C' && d->VType[j] != 'S'; };
  // Any deviation from an integer counts, even 1e-12; a solution that is already exact skips the
  // copy and the measuring.
  bool fractional = false;
  for (int j = 0; j < n && !fractional; ++j)
    fractional = integer(j) && std::fabs(x[j] - std::floor(x[j] + 0.5)) != 0.0;
  if (!fractional) return 0;
  SolverEnv* env = model->Env;
  EnvBuffer<double> r;
  if (!r.alloc_zeroed(env, static_cast<std::size_t>(n))) return QRX_ERROR_OUT_OF_MEMORY;
  // Linear objective only, in the stored form.
  const auto linear = [&](const double* v) {
    double z = d->ObjCon;
    for (int j = 0; j < n; ++j) z += d->Obj[j] * v[j];
    return z;
  };
  // Continuous and semi-continuous columns keep their values; they are not adjusted to make up for
  // the rounding.
  for (int j = 0; j < n; ++j) r[static_cast<std::size_t>(j)] = integer(j) ? std::floor(x[j] + 0.5) : x[j];
  const double z_old = linear(x), z_new = linear(r.data());
  // The stored form is minimised, so a larger value is worse. The allowance is relative: at an
  // objective of 1000 a loss of about 1e-7 is accepted, and an improvement always passes.
  if (z_new - z_old > 1e-10 * (1.0 + std::fabs(z_old))) return 0;
  const double ftol = param_dbl<kRowFeasTol>(env);
  double v = 0.0;
  // Checks the rounded point with full set, so quadratic and bilinear constraints count too. The
  // measure may stop at the first excess, which is enough to reject the rounding.
  if (int rc = quality_max_violation(model, r.data(), 1, &v, ftol); rc != 0) return rc;
  if (v > ftol) return 0;
  std::memcpy(st->X, r.data(), sizeof(double) * static_cast<std::size_t>(n));
  // ObjSense takes the value from the stored minimisation form back to the user's sense.
  st->ObjVal = d->ObjSense * z_new;
  return 0;
}

namespace {

// Largest and smallest magnitude; none while the smallest is 1e100.
struct Span {
  // The start values mark an empty span: callers compare min with 1e100 before they print. A zero
  // that is added does count and makes min 0.
  double max = 0.0, min = 1e100;
  void add(double v) {
    max = std::max(max, std::fabs(v));
    min = std::min(min, std::fabs(v));
  }
};

// Middle points (all but the first and the last) of every user point list of the
// piecewise-linear objective.
void pwl_objective_span(const ModelData* d, Span& x, Span& y) {
  if (d->NumPWLObjVars <= 0 || !d->PWLCount || !d->PWLStart) return;
  for (int j = 0; j < d->NumVars; ++j) {
    const int cnt = d->PWLCount[j], s = d->PWLStart[j];
    // With 4 points this visits points 1 and 2; a list of two points or fewer adds nothing.
    for (int p = 1; p + 1 < cnt; ++p) {
      x.add(d->PWLX[s + p]);
      y.add(d->PWLY[s + p]);
    }
  }
}

// Takes the smallest value first, while the statistics hold the largest first, so callers pass the
// entries of a pair in swapped order.
void range_line(SolverEnv* env, const char* label, double smallest, double largest) {
  log_printf(env, "  %s[%.0e, %.0e]\n", label, smallest, largest);
}

// Warns about large x and y values of the middle points of piecewise-linear data.
bool warn_middle_points(SolverEnv* env, const Span& x, const Span& y, const char* what) {
  // Reads only the maxima, so a span whose min was not filled in may be passed.
  const bool bx = x.max > 1e7, by = y.max > 1e7;
  if (bx && by) log_printf(env, "Warning: Model contains large x and y values for middle points of PWL %s\n", what);
  else if (bx) log_printf(env, "Warning: Model contains large x values for middle points of PWL %s\n", what);
  else if (by) log_printf(env, "Warning: Model contains large y values for middle points of PWL %s\n", what);
  // Tells the caller whether a warning was logged, which decides on the closing advice.
  return bx || by;
}

}  // namespace

int quality_print_coeff_stats(SolverModel* model, int print) {
  // Nothing is read or refreshed while an asynchronous solve is active, and this is reported as
  // success.
  if (model->AsyncActive.load() != 0) return 0;
  double c[kNumCoeffStats];
  // Runs before the print test because the call with print 0 exists for the refresh of the
  // statistics.
  if (int rc = attributes_get_coeff_stats(model, c); rc != 0) return rc;
  const ModelData* d = model->Data;
  Span pwl_x, pwl_y;
  pwl_objective_span(d, pwl_x, pwl_y);
  // The general constraints' ranges, each pair largest, smallest: middle points of PWL
  // constraints (x, y), MAX and MIN constants, indicator coefficients and right-hand sides.
  double g[12];
  genconstrs_coef_stats(model, g);
  struct {
    const double *pwl_x, *pwl_y, *max_const, *min_const, *ind_coef, *ind_rhs;
  } gs{g, g + 2, g + 4, g + 6, g + 8, g + 10};
  if (!print) return 0;
  SolverEnv* env = model->Env;
  // In get order: objective, quadratic objective, rhs, bounds, matrix, QC quadratic,
  // QC linear, QC rhs; each pair largest, smallest.
  const double *obj = c, *qobj = c + 2, *rhs = c + 4, *bnd = c + 6, *mat = c + 8, *qc = c + 10, *qcl = c + 12,
               *qcrhs = c + 14;
  log_printf(env, "Coefficient statistics:\n");
  range_line(env, "Matrix range     ", mat[1], mat[0]);
  // A largest value of 0 means that the model has no such coefficients, and the line is left out.
  if (qc[0] != 0) range_line(env, "QMatrix range    ", qc[1], qc[0]);
  if (qcl[0] != 0) range_line(env, "QLMatrix range   ", qcl[1], qcl[0]);
  range_line(env, "Objective range  ", obj[1], obj[0]);
  if (qobj[0] != 0) range_line(env, "QObjective range ", qobj[1], qobj[0]);
  range_line(env, "Bounds range     ", bnd[1], bnd[0]);
  range_line(env, "RHS range        ", rhs[1], rhs[0]);
  if (qcrhs[0] != 0) range_line(env, "QRHS range       ", qcrhs[1], qcrhs[0]);
  const bool pwl_obj = d->NumPWLObjVars > 0 && pwl_x.min < 1e100 && pwl_y.min < 1e100;
  if (pwl_obj) {
    range_line(env, "PWLObj x range   ", pwl_x.min, pwl_x.max);
    range_line(env, "PWLObj obj range ", pwl_y.min, pwl_y.max);
  }
  const bool gen = d->NumGenConstrs > 0;
  const bool pwl_con = gen && gs.pwl_x[1] < 1e100 && gs.pwl_y[1] < 1e100;
  // MAX and MIN constants share one printed range, while the warnings further down judge them
  // separately.
  const double const_min = std::min(gs.max_const[1], gs.min_const[1]);
  const double const_max = std::max(gs.max_const[0], gs.min_const[0]);
  if (gen) {
    if (pwl_con) {
      range_line(env, "PWLCon x range   ", gs.pwl_x[1], gs.pwl_x[0]);
      range_line(env, "PWLCon y range   ", gs.pwl_y[1], gs.pwl_y[0]);
    }
    // A smallest value still at 1e100 marks a range that received no entry.
    if (gs.ind_rhs[1] < 1e100) range_line(env, "GenCon rhs range ", gs.ind_rhs[1], gs.ind_rhs[0]);
    if (gs.ind_coef[1] < 1e100) range_line(env, "GenCon coe range ", gs.ind_coef[1], gs.ind_coef[0]);
    if (const_min < 1e100) range_line(env, "GenCon const rng ", const_min, const_max);
  }
  // Remembers whether any warning was given, so that the advice appears once, after the last of
  // them.
  bool advise = false;
  const auto warn = [&](const char* text) {
    log_printf(env, "%s", text);
    advise = true;
  };
  // The spread is tested first and hides the message on magnitude: coefficients from 1e-5 to 1e9
  // give 14 and only the range warning.
  if (ratio(mat[0], mat[1]) >= 12) warn("Warning: Model contains large matrix coefficient range\n");
  else if (mat[0] > 1e8) warn("Warning: Model contains large matrix coefficients\n");
  if (obj[0] > 1e9) warn("Warning: Model contains large objective coefficients\n");
  if (rhs[0] > 1e9) warn("Warning: Model contains large rhs\n");
  if (bnd[0] > 1e9) warn("Warning: Model contains large bounds\n");
  const char* subject = d->NumQConstrs <= 1 ? "Quadratic constraint contains" : "Quadratic constraints contain";
  if (qc[0] != 0) {
    // The quadratic part is warned about from a spread of 10 powers of ten, the linear part below
    // only from 12.
    if (ratio(qc[0], qc[1]) >= 10) log_printf(env, "Warning: %s large coefficient range\n", subject), advise = true;
    else if (qc[0] > 1e8) log_printf(env, "Warning: %s large coefficients\n", subject), advise = true;
  }
  if (qcl[0] != 0) {
    if (ratio(qcl[0], qcl[1]) >= 12)
      log_printf(env, "Warning: %s large coefficient range on linear part\n", subject), advise = true;
    else if (qcl[0] > 1e8)
      log_printf(env, "Warning: %s large coefficients on linear part\n", subject), advise = true;
  }
  if (qcrhs[0] > 1e9) warn("Warning: Model contains large rhs on quadratic constraints\n");
  if (qobj[0] != 0) {
    if (ratio(qobj[0], qobj[1]) >= 10) warn("Warning: Model contains large quadratic objective coefficient range\n");
    else if (qobj[0] > 1e8) warn("Warning: Model contains large quadratic objective coefficients\n");
  }
  if (pwl_obj && warn_middle_points(env, pwl_x, pwl_y, "objective")) advise = true;
  if (gen) {
    if (pwl_con) {
      Span sx, sy;
      // The maxima are all that warn_middle_points looks at, so the smallest values are not
      // copied.
      sx.max = gs.pwl_x[0], sy.max = gs.pwl_y[0];
      if (warn_middle_points(env, sx, sy, "constraints")) advise = true;
    }
    if (gs.ind_rhs[1] < 1e100 && gs.ind_rhs[0] > 1e9) warn("Warning: Model contains large rhs on indicator constraints\n");
    if (gs.ind_coef[1] < 1e100 && ratio(gs.ind_coef[0], gs.ind_coef[1]) >= 12)
      warn("Warning: Model contains large coefficient range on indicator constraints\n");
    if (gs.max_const[0] > 1e9) warn("Warning: Model contains large constants on general MAX constraints\n");
    if (gs.min_const[0] > 1e9) warn("Warning: Model contains large constants on general MIN constraints\n");
  }
  // The advice is dropped when NumericFocus has been set already, since it would suggest what the
  // user has done.
  if (advise && param_int<kRowNumericFocus>(env) == 0)
    log_printf(env, "         Consider reformulating model or setting NumericFocus parameter\n"
                    "         to avoid numerical issues.\n");
  return 0;
}
