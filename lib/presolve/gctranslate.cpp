// The presolve translation of general constraints. The driver builds the lock marks,
// tightens the bounds of function constraints, checks the piece budget, translates
// every constraint into an accumulator and finally appends what was accumulated to
// the working model, so that a failure leaves the working model's structure alone.
// Function constraints become piecewise-linear relations through breakpoints chosen
// by piece length or by error.
#include "presolve/gctranslate.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

#include "presolve/gcforms.h"
#include "model/gcfunc.h"
#include "presolve/gcpwl.h"
#include "model/genconstrs.h"
#include "model/model.h"
#include "model/marray.h"
#include "presolve/preputil.h"
#include "presolve/preputil_ops.h"
#include "presolve/lpprep.h"
#include "presolve/prepwork.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/param.h"
#include "runtime/parinit.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
// A point list longer than this polls the presolve log and limits.
constexpr std::int64_t kPollPoints = 1000000;
// x intervals at most this wide count as fixed for a function.
constexpr double kFixedX = 2e-6;
// Interval lengths beyond a period by more than these get the periodic reduction.
constexpr double kSinSlack = 5e-5;
constexpr double kTanSlack = 1e-10;

double period_of(std::uint32_t type) {
  if (type == kGenSin || type == kGenCos) return kTwoPi;
  if (type == kGenTan) return kPi;
  return 1e100;
}
bool is_trig(std::uint32_t type) { return type == kGenSin || type == kGenCos || type == kGenTan; }

// The options in force for one function constraint.
struct FuncOptions {
  int pieces;     // the constraint's FuncPieces, or the environment's when that is 0
  double length;  // FuncPieceLength in force
  double error;   // FuncPieceError in force
  double ratio;   // FuncPieceRatio in force
  bool own;       // the constraint's own options (its FuncPieces is not 0)
};

// All four values come from one place: a constraint with FuncPieces 0 ignores its own length,
// error and ratio and takes the environment's.
FuncOptions options_of(SolverEnv* env, const GenConstrRecord* g) {
  if (g->FuncPieces != 0) return {g->FuncPieces, g->FuncPieceLength, g->FuncPieceError, g->FuncPieceRatio, true};
  return {param_int<param_row("FuncPieces")>(env), param_dbl<param_row("FuncPieceLength")>(env),
          param_dbl<param_row("FuncPieceError")>(env), param_dbl<param_row("FuncPieceRatio")>(env), false};
}

// For an increasing exponential, minus infinity leaves a lower bound of x untouched, while as an
// upper bound it says that no x fits, which the caller's bound change then reports.
double safe_log(double v) { return v > 0 ? std::log(v) : -HUGE_VAL; }

// Moves [lx, ux] inward to the nearest points where sin can reach [ly, uy].
void sin_inward(double* lx, double* ux, double ly, double uy, double t) {
  const double half = kPi / 2.0;
  // p is lx shifted by whole periods into [-pi/2, 3pi/2), where sin rises up to pi/2 and falls
  // after it. A value too low or too high moves the end forward to the next crossing: with ly =
  // 0.5 and lx = 0, p = 0 lies below asin(0.5) = 0.524 and lx becomes 0.524. ux moves back in the
  // same way from q. Changing to the neighbouring branch takes a gap of more than t. The interval
  // may end up crossed, which the later bound changes detect.
  const double p = *lx - kTwoPi * std::floor(*lx / kTwoPi + 0.25);
  const double q = *ux - kTwoPi * std::floor(*ux / kTwoPi + 0.25);
  const bool use_ly = ly <= 1, use_uy = uy >= -1;
  const double al = std::asin(std::clamp(ly, -1.0, 1.0)), au = std::asin(std::clamp(uy, -1.0, 1.0));
  if (p < half) {
    if (use_ly && p < al) *lx += al - p;
    else if (use_uy && au < p - t) *lx += kPi - au - p;
  } else {
    if (use_uy && p < kPi - au) *lx += kPi - au - p;
    else if (use_ly && kPi - al < p - t) *lx += kTwoPi + al - p;
  }
  if (q < half) {
    if (use_uy && q > au) *ux += au - q;
    else if (use_ly && q + t < al) *ux += -kPi - al - q;
  } else {
    if (use_ly && q > kPi - al) *ux += kPi - al - q;
    else if (use_uy && q + t < kPi - au) *ux += au - q;
  }
}

// The y and x ranges of one function constraint from each other (x's range first
// clamped into [-maxval, maxval]).
void propagate_ranges(const GenConstrRecord* g, double t, double* lx, double* ux, double* ly, double* uy,
                      bool* crossed) {
  // The exponential, logarithm and power cases first derive y's range from x's and then x's from
  // the tightened y. An empty x range is left for the caller's bound changes to find, except in
  // the power case, which reports a crossing itself.
  const double a = g->Scalar;
  switch (g->Type) {
    case kGenExp:
      *ly = std::max(*ly, std::exp(*lx));
      *uy = std::min(*uy, std::exp(*ux));
      *lx = std::max(*lx, safe_log(*ly));
      *ux = std::min(*ux, safe_log(*uy));
      break;
    case kGenExpA:
      if (a <= 0) break;
      // Base 1 is the constant 1 and says nothing about x, and dividing by log(1) = 0 is avoided.
      // Below base 1 the function decreases, so the ends swap: for a = 0.5, x in [1, 3] gives y in
      // [0.125, 0.5].
      if (a == 1.0) {
        *ly = std::max(*ly, 1.0);
        *uy = std::min(*uy, 1.0);
      } else if (a > 1.0) {
        *ly = std::max(*ly, std::pow(a, *lx));
        *uy = std::min(*uy, std::pow(a, *ux));
        *lx = std::max(*lx, safe_log(*ly) / std::log(a));
        *ux = std::min(*ux, safe_log(*uy) / std::log(a));
      } else {
        *ly = std::max(*ly, std::pow(a, *ux));
        *uy = std::min(*uy, std::pow(a, *lx));
        *lx = std::max(*lx, safe_log(*uy) / std::log(a));
        *ux = std::min(*ux, safe_log(*ly) / std::log(a));
      }
      break;
    case kGenLog:
    case kGenLogA: {
      const double base = g->Type == kGenLog ? std::numbers::e : a;
      if (base <= 0) break;
      if (*lx < 1e-10) *lx = 1e-10;
      if (*ux < *lx) break;
      if (base == 1.0) {
        *lx = std::max(*lx, 1.0);
        *ux = std::min(*ux, 1.0);
        break;
      }
      const double lb = std::log(base);
      if (base > 1.0) {
        *ly = std::max(*ly, std::log(*lx) / lb);
        *uy = std::min(*uy, std::log(*ux) / lb);
        *lx = std::max(*lx, std::pow(base, *ly));
        *ux = std::min(*ux, std::pow(base, *uy));
      } else {
        *ly = std::max(*ly, std::log(*ux) / lb);
        *uy = std::min(*uy, std::log(*lx) / lb);
        *lx = std::max(*lx, std::pow(base, *uy));
        *ux = std::min(*ux, std::pow(base, *ly));
      }
      break;
    }
    case kGenPow:
      *lx = std::max(*lx, a > 0 ? 0.0 : 1e-10);
      // pow of a negative number with a fractional exponent is NaN, so a range that ends below the
      // domain stops here as infeasible; one short by at most t is collapsed to its lower end.
      if (*ux < *lx - t) {
        *crossed = true;
        return;
      }
      if (*ux < *lx) *ux = *lx;
      if (a == 0.0) {
        *ly = std::max(*ly, 1.0);
        *uy = std::min(*uy, 1.0);
      } else if (a > 0) {
        *ly = std::max(*ly, std::pow(*lx, a));
        *uy = std::min(*uy, std::pow(*ux, a));
        // With x >= 0, a lower limit of y at or below 0 excludes no x, so the root is taken of a
        // positive one. For a = 2 and y in [4, 9] this gives x in [2, 3]. A negative uy turns into
        // minus infinity, as no x reaches it.
        if (*ly > 0) *lx = std::max(*lx, std::pow(*ly, 1.0 / a));
        *ux = std::min(*ux, *uy >= 0 ? std::pow(*uy, 1.0 / a) : -HUGE_VAL);
      } else {
        *ly = std::max(*ly, std::pow(*ux, a));
        *uy = std::min(*uy, std::pow(*lx, a));
        *lx = std::max(*lx, *uy > 0 ? std::pow(*uy, 1.0 / a) : HUGE_VAL);
        if (*ly > 0) *ux = std::min(*ux, std::pow(*ly, 1.0 / a));
      }
      break;
    case kGenSin:
      *ly = std::max(*ly, -1.0);
      *uy = std::min(*uy, 1.0);
      sin_inward(lx, ux, *ly, *uy, t);
      break;
    case kGenCos: {
      // cos x = -sin(x - pi/2): the sine rules on shifted x and negated y.
      double sl = *lx - kPi / 2, su = *ux - kPi / 2;
      double yl = std::max(-*uy, -1.0), yu = std::min(-*ly, 1.0);
      sin_inward(&sl, &su, yl, yu, t);
      *lx = sl + kPi / 2;
      *ux = su + kPi / 2;
      *ly = -yu;
      *uy = -yl;
      break;
    }
    case kGenTan: {
      // p is the offset from the centre of lx's branch, in [-pi/2, pi/2). Each end moves within
      // its own branch: with ly = 1 and lx = 0, lx becomes atan(1) = 0.785. y's range is left as
      // it is.
      const double p = *lx - kPi * std::floor(*lx / kPi + 0.5);
      if (p < std::atan(*ly)) *lx += std::atan(*ly) - p;
      const double q = *ux - kPi * std::floor(*ux / kPi + 0.5);
      if (q > std::atan(*uy)) *ux -= q - std::atan(*uy);
      break;
    }
    default: break;
  }
}

}  // namespace

void genconstrs_lock_marks(SolverEnv* env, const PresolveWork* w, unsigned char* marks) {
  const int n = w->num_cols;
  // The operand flags must be set before this runs, since kColGenOperand2 is part of kAllWays.
  // With presolve or dual reductions off, both sides of every relation are kept.
  if (param_int<param_row("Presolve")>(env) == 0 || param_int<param_row("DualReductions")>(env) == 0) {
    std::fill(marks, marks + n, static_cast<unsigned char>(kLockUp | kLockDown));
    return;
  }
  constexpr std::uint32_t kAllWays = kColSemicont | kColQrowQuad | kColQrowLin | kColPwl | kColGenOperand2 |
                                     kColScenario;
  for (int j = 0; j < n; ++j) {
    unsigned char m = w->obj[j] > 0 ? kLockDown : (w->obj[j] < 0 ? kLockUp : 0);
    const std::uint32_t f = w->col_flags[j];
    if ((f & kColQuadObj) && w->q_diag) {
      const double qd = w->q_diag[j];
      // qd x^2 with qd > 0 pulls x towards 0: down where x can be positive, up where it can be
      // negative. A negative qd pushes away from 0. Off-diagonal terms have a pull that depends on
      // other columns, hence both bits.
      if (qd > 0) m |= (w->ub[j] > 0 ? kLockDown : 0) | (w->lb[j] < 0 ? kLockUp : 0);
      if (qd < 0) m |= (w->ub[j] > 0 ? kLockUp : 0) | (w->lb[j] < 0 ? kLockDown : 0);
      if (w->q_len && w->q_len[j] > 0) m = kLockUp | kLockDown;
    }
    if (f & (kColSos1 | kColSos2)) m |= (w->lb[j] < 0 ? kLockUp : 0) | (w->ub[j] > 0 ? kLockDown : 0);
    if (f & kAllWays) m = kLockUp | kLockDown;
    if (w->col_len[j] > 0)
      for (const MatrixNode* node = w->col_head[j]; node && m != (kLockUp | kLockDown); node = node->next_in_col) {
        if (node->col < 0 || w->row_len[node->row] < 0) continue;
        // A '<' row is relieved by lowering a column with a positive coefficient and raising one
        // with a negative: x - r <= 0 marks x down and r up.
        if (w->sense[node->row] == '=') m = kLockUp | kLockDown;
        else m |= node->value > 0 ? kLockDown : kLockUp;
      }
    marks[j] = m;
  }
}

namespace {

// One pass over the records in order, each starting from the bounds that earlier ones left. The
// changes go directly to w, from where piece_budget and translate_function later read their x
// intervals.
int propagate_functions(SolverEnv* env, const GenConstrRecord* const* recs, int count, PresolveWork* w) {
  const double maxval = param_dbl<param_row("FuncMaxVal")>(env);
  const double tol = param_dbl<param_row("FeasibilityTol")>(env);
  const int env_pieces = param_int<param_row("FuncPieces")>(env);
  const double env_error = param_dbl<param_row("FuncPieceError")>(env);
  int infeasible = 0;
  for (int k = 0; k < count; ++k) {
    const GenConstrRecord* g = recs[k];
    if (!genconstrs_is_function_type(g->Type)) continue;
    const int x = g->Var1, y = g->Var2;
    // Cutting x to FuncMaxVal and writing it back gives the breakpoint search a finite interval
    // even for a column without bounds.
    double lx = std::clamp(w->lb[x], -maxval, maxval), ux = std::clamp(w->ub[x], -maxval, maxval);
    double ly = std::clamp(w->lb[y], -maxval, maxval), uy = std::clamp(w->ub[y], -maxval, maxval);
    bool crossed = false;
    propagate_ranges(g, tol, &lx, &ux, &ly, &uy, &crossed);
    if (crossed) {
      w->bad_col = x;
      return kGenTranslateInfeasible;
    }
    genconstrs_raise_lb(env, w, x, lx, &infeasible);
    if (!infeasible) genconstrs_lower_ub(env, w, x, ux, &infeasible);
    if (infeasible) return kGenTranslateInfeasible;
    // The piecewise-linear form may deviate from f, so y's new bounds are loosened by an
    // allowance; with f's exact range, x values near the ends could be cut off. For FuncPieces -2,
    // error 0.01 and a bound of 50 the margin is 0.5.
    auto margin = [&](double bound) {
      const int P = g->FuncPieces;
      if (P == -1) return g->FuncPieceError;
      if (P < -1) return g->FuncPieceError * std::max(1.0, std::fabs(bound));
      if (P > 0) return 0.001;
      return env_pieces < 0 ? env_error : 0.001;
    };
    if (ly > w->lb[y] + 1e-6) {
      const double v = ly - margin(ly);
      if (v > w->lb[y] + 1e-6) genconstrs_raise_lb(env, w, y, v, &infeasible);
    }
    if (!infeasible && uy < w->ub[y] - 1e-6) {
      const double v = uy + margin(uy);
      if (v < w->ub[y] - 1e-6) genconstrs_lower_ub(env, w, y, v, &infeasible);
    }
    if (infeasible) return kGenTranslateInfeasible;
  }
  return 0;
}

}  // namespace

// Works on the model's own records, whereas translate_records runs the same worker on its view
// with alias columns.
int genconstrs_propagate_functions(SolverEnv* env, SolverModel* model, PresolveWork* w) {
  const ModelData* d = model->Data;
  return propagate_functions(env, d->GenConstrs, d->NumGenConstrs, w);
}

namespace {

// Piece estimates of all function constraints and the common piece length of those
// that follow the environment's FuncPieces 0 or >= 2. 0, 10003 or a limit code.
int piece_budget(SolverEnv* env, const GenConstrRecord* const* recs, int num_recs, PresolveWork* w) {
  // Constraints fall into four groups: a given length (FuncPieces 1), a given number (2 or more),
  // an error bound (negative), and the rest, which share one length. The first three are estimated
  // at once; the shared length depends on the sum of all spans in the last group, so that group is
  // counted in a second loop.
  const int env_pieces = param_int<param_row("FuncPieces")>(env);
  const double env_ratio = param_dbl<param_row("FuncPieceRatio")>(env);
  double total = 0.0, common_sum = 0.0;
  int common = 0;
  bool warn_small = false;
  auto longer = [](const GenConstrRecord* g, double base) {
    if (is_trig(g->Type)) return base + 6.0;
    if (g->Type == kGenPoly) return base + g->Count + 1.0;
    return base + 4.0;
  };
  for (int k = 0; k < num_recs; ++k) {
    const GenConstrRecord* g = recs[k];
    if (!genconstrs_is_function_type(g->Type) || (g->Type == kGenPoly && g->Count < 3)) continue;
    const double lx = w->lb[g->Var1], ux = w->ub[g->Var1];
    // Capped at one period, as translate_function reduces a longer interval to one.
    const double span = std::min(ux - lx, period_of(g->Type));
    const int P = g->FuncPieces;
    if (P == 1 || (P == 0 && env_pieces == 1)) {
      const double L = P == 1 ? g->FuncPieceLength : param_dbl<param_row("FuncPieceLength")>(env);
      const double base = std::floor(span / L);
      total += (g->FuncPieceRatio >= 0 || env_ratio >= 0) ? longer(g, base) : base + 4.0;
    } else if (P >= 2) {
      total += g->FuncPieceRatio >= 0 ? longer(g, P) : P + 4.0;
    } else if (P < 0 || env_pieces < 0) {
      const FuncOptions o = options_of(env, g);
      double a = lx, b = ux;
      const double per = period_of(g->Type);
      if ((g->Type != kGenTan && is_trig(g->Type) && ux - lx > kTwoPi + kSinSlack) ||
          (g->Type == kGenTan && ux - lx > kPi + kTanSlack)) {
        a = lx - per * std::floor(lx / per);
        b = a + per;
      }
      std::int64_t count = 0;
      int small = 0;
      // Null arrays make the search count without storing. It runs in full and may stop at a
      // limit, whose code is passed on.
      if (int rc = genconstrs_func_pwl_points(env, w, g->Type, g->Count, g->Val, o.pieces < -1, nullptr, nullptr,
                                              g->Scalar, o.ratio, o.error, a, b, &count, &small);
          rc != 0)
        return rc;
      warn_small = warn_small || small;
      total += static_cast<double>(count) + 4.0;
    } else {
      ++common;
      common_sum += std::max(span, 0.0);
    }
  }
  // The number is shared by the whole group: FuncPieces >= 2 of the environment is the total, not
  // a number per constraint. With FuncPieces 0 and three constraints N = 1300, and spans adding up
  // to 26 give a length of 26 / 1300 = 0.02.
  const double N = env_pieces >= 2 ? env_pieces : 100.0 * common + 1000.0;
  if (common > 0) {
    const double len = std::max(common_sum / N, 1e-5);
    w->genconstr_state = len;
    for (int k = 0; k < num_recs; ++k) {
      const GenConstrRecord* g = recs[k];
      if (!genconstrs_is_function_type(g->Type) || (g->Type == kGenPoly && g->Count < 3) || g->FuncPieces != 0 ||
          env_pieces == 1 || env_pieces < 0)
        continue;
      const double span = std::min(w->ub[g->Var1] - w->lb[g->Var1], period_of(g->Type));
      const double base = std::floor(span / len);
      total += env_ratio >= 0 ? longer(g, base) : base + 4.0;
    }
  } else {
    // When the environment's FuncPieces is 1, this is the length translate_function then uses for
    // constraints without options of their own.
    w->genconstr_state = param_dbl<param_row("FuncPieceLength")>(env);
  }
  if (warn_small) {
    log_printf(env, "Warning: too small error threshold for PWL tanslation\n");
    log_printf(env, "         causes too small piece length or too many pieces.\n");
  }
  if ((common > 0 && N > kGenPieceLimit) || total > kGenPieceLimit) {
    log_printf(env, "Error: exceeding piece limit %d for function PWL tanslation\n", static_cast<int>(kGenPieceLimit));
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "GC function PWL translation");
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  return 0;
}

// Breakpoints of one function translation.
struct Points {
  EnvVector<double> x, y;
  explicit Points(SolverEnv* env) : x(EnvAllocator<double>(env)), y{EnvAllocator<double>(env)} {}
  void add(double a, double b) {
    x.push_back(a);
    y.push_back(b);
  }
  int size() const { return static_cast<int>(x.size()); }
};

// Length mode with ratio R >= 0: pieces of the given length, values between the points
// of f (R = 1 on a convex stretch) and its tangents (R = 0), mirrored on concave ones.
void length_points_tangent(std::uint32_t type, int n, const double* p, double a, double lx, double ux, double len,
                           double R, Points* out) {
  // Each piece [U, V] uses the tangent at its midpoint, which lies below a convex f and above a
  // concave one. The value at U takes the outermost of the tangents of both adjoining pieces, so
  // that they meet in one point. For x^2 with length 1 from 0 and R = 0, the first tangent is 0.25
  // + (s - 0.5): it gives (0, -0.25), and at 1 both tangents give 0.75, against f(1) = 1.
  auto f = [&](double t) { return genconstrs_func_value(type, n, p, t, a); };
  auto f1 = [&](double t) { return genconstrs_func_deriv1(type, n, p, t, a); };
  auto convex_at = [&](double t) { return genconstrs_func_deriv2(type, n, p, t, a) >= 0; };
  int kind = kBreakNone;
  double start = lx;
  auto next_break = [&](double from) {
    const double b = genconstrs_func_next_break(type, n, p, &kind, from, ux);
    if (b >= ux - 1e-6 && kind == kBreakInflection) kind = kBreakNone;  // a cubic's inflection beyond ux
    return std::min(b, ux);
  };
  double B = next_break(lx);
  // Starting on a break: a pole is stepped over, an inflection is kept as the first point, and the
  // search resumes just beyond, or it could return the same break.
  if (B <= lx + 1e-6 && (kind == kBreakInflection || kind == kBreakPole)) {
    start = kind == kBreakPole ? B + 2.0 * kFuncPoleGap : B;
    B = next_break(start + 1e-10);
  }
  // Sampled slightly to the right because the second derivative is 0 at an inflection.
  bool convex = convex_at(start + 1e-6);
  double U = start, c = f(U);
  auto closing = [&](double V, double tv) {
    return convex ? R * f(V) + (1 - R) * std::min(tv, f(V)) : (1 - R) * f(V) + R * std::max(tv, f(V));
  };
  for (int guard = 0; guard < 100000000; ++guard) {
    double V = std::min(U + len, B);
    if (V >= B - 1e-6) V = B;
    const double m = (U + V) / 2.0, fm = f(m), dm = f1(m);
    auto tangent = [&](double s) { return fm + dm * (s - m); };
    const double fU = f(U), tU = tangent(U);
    out->add(U, convex ? R * fU + (1 - R) * std::min({c, tU, fU}) : (1 - R) * fU + R * std::max({c, tU, fU}));
    if (V >= ux - 1e-6) {
      out->add(V, closing(V, tangent(V)));
      return;
    }
    c = tangent(V);
    // Where the curvature changes or a pole is met, the stretch is closed with its own point and
    // the next pass adds another at the same x, or just past the pole. The two values can differ,
    // as R is measured from opposite sides of f, and then form a jump. With an unknown kind of
    // break the curvature is tested after every piece.
    if (V == B || kind == kBreakUnknown) {
      const bool pole = kind == kBreakPole && V == B;
      if (convex_at(V + 1e-6) != convex || pole) {
        out->add(V, closing(V, tangent(V)));
        if (pole) V += 2.0 * kFuncPoleGap;
        convex = convex_at(V + 1e-6);
        c = f(V);
      }
      if (V >= B - 1e-6) B = next_break(V + 1e-10);
    }
    U = V;
  }
}

// Length mode with R < 0: equal steps from lx, the last one shortened to end at ux;
// around a pole S inside (lx, ux) the steps run from each side towards it.
void length_points_plain(std::uint32_t type, int n, const double* p, double a, double lx, double ux, double len,
                         bool has_pole, double S, Points* out) {
  // Number of points on [lo, hi]: with length 0.3 on [0, 1], k = 3, the full steps reach 0.9 and a
  // rest remains, so N = 5: 0, 0.3, 0.6, 0.9 and 1. A rest of at most 2e-6 adds no point. The cap
  // at 2e9 keeps the cast to int in range.
  auto count_of = [&](double lo, double hi) {
    const double k = std::floor((hi - lo) / len);
    int N = static_cast<int>(std::min(k, 2e9)) + 1;
    if (lo + k * len < hi - 2e-6) ++N;
    return std::max(N, 2);
  };
  auto f = [&](double t) { return genconstrs_func_value(type, n, p, t, a); };
  if (!has_pole) {
    const int N = count_of(lx, ux);
    for (int k = 0; k <= N - 2; ++k) out->add(lx + k * len, f(lx + k * len));
    out->add(ux, f(ux));
    return;
  }
  const int N1 = count_of(lx, S), N2 = count_of(S, ux);
  for (int k = 0; k <= N1 - 2; ++k) out->add(lx + k * len, f(lx + k * len));
  // Two points at the same x form the jump, with f taken just left and just right of the pole. The
  // right side counts its steps back from ux, with k descending so that x still ascends.
  out->add(S, f(S - kFuncPoleGap));
  out->add(S, f(S + kFuncPoleGap));
  for (int k = N2 - 2; k >= 0; --k) out->add(ux - k * len, f(ux - k * len));
}

// Points beyond y's bounds: only the first and last of each run outside are kept, and
// the values at jumps beyond the bounds are pulled in to just outside them.
void clean_points(PresolveWork* w, int y, double lx, double ux, double tol, Points* pts) {
  const int n = pts->size();
  if (n <= 2) return;
  const double ly = w->lb[y], uy = w->ub[y];
  const double ylo = ly - 3 * tol, yhi = uy + 3 * tol;
  auto zone = [&](double v) { return v < ylo ? -1 : (v > yhi ? 1 : 0); };
  EnvVector<double>& X = pts->x;
  EnvVector<double>& Y = pts->y;
  int first = 0, last = n - 1;
  int out = 0;
  // The linear form extends the first and last pieces to the ends of the x interval. A first point
  // inside the interval is therefore kept together with its neighbour, so that the slope of the
  // extension survives; the same holds at the other end.
  const bool keep_first = X[0] >= lx + 1e-6, keep_last = X[n - 1] <= ux - 1e-6;
  if (keep_first) {
    ++out;
    first = 1;
  }
  const int end = keep_last ? last - 1 : last;
  // Zones are taken before the compaction, which overwrites Y in place and would spoil a later
  // look at the point before i.
  EnvVector<signed char> zones{EnvAllocator<signed char>(pts->x.get_allocator().env)};
  for (int i = 0; i < n; ++i) zones.push_back(static_cast<signed char>(zone(Y[i])));
  for (int i = first; i <= end; ++i) {
    const int z = zones[i];
    // Zones 1, 1, 1, 1, 0 keep points 0, 3 and 4. The line between two kept points of a run stays
    // outside y's bounds just as the dropped points did, so no value that y can take is lost.
    const bool inner = z != 0 && i > first && i < end && zones[i - 1] == z && zones[i + 1] == z;
    if (inner) continue;
    X[out] = X[i];
    Y[out] = Y[i];
    ++out;
  }
  if (keep_last) {
    X[out] = X[last];
    Y[out] = Y[last];
    ++out;
  }
  X.resize(static_cast<std::size_t>(out));
  Y.resize(static_cast<std::size_t>(out));
  const int m = out;
  for (int i = 0; i + 1 < m; ++i) {
    if (X[i + 1] - X[i] > 1e-6) continue;
    // Values near a pole can be huge; with uy = 10 such a value drops to 10.011. If the neighbour
    // does not lie beyond the same bound the value stays, as moving it would tilt a piece that y
    // can use.
    auto pull = [&](int k, int neighbour) {
      const bool edge = neighbour < 0 || neighbour >= m;
      if (Y[k] < ylo && (edge || Y[neighbour] < ylo)) Y[k] = std::max(Y[k], ly - 0.001 * (1 + std::fabs(ly)));
      else if (Y[k] > yhi && (edge || Y[neighbour] > yhi)) Y[k] = std::min(Y[k], uy + 0.001 * (1 + std::fabs(uy)));
    };
    pull(i, i - 1);
    pull(i + 1, i + 2);
  }
}

int poll_long(SolverEnv* env, PresolveWork* w, int count) {
  if (count <= kPollPoints) return 0;
  if (int rc = preputil_progress_log(env, w); rc != 0) return rc;
  return preputil_check_limits(env, w);
}

// Special cases come first: a nearly fixed x, and polynomials that are constant or linear.
// Otherwise the interval is reduced to one period if longer, poles of TAN are located, points are
// chosen by length or error, thinned by y's bounds and handed to genconstrs_linearize_pwl.
int translate_function(SolverEnv* env, PresolveWork* w, const GenConstrRecord* g, GcAccum* acc, int* infeasible) {
  const std::uint32_t type = g->Type;
  const int n = g->Count;
  const double* p = g->Val;
  const double a = g->Scalar;
  const int x = g->Var1, y = g->Var2;
  const FuncOptions o = options_of(env, g);
  // Pieces by length: FuncPieces 1 or more, or 0 (the common length) from the environment.
  const bool length_mode = o.own ? o.pieces >= 1 : o.pieces >= 0;
  double lx = w->lb[x], ux = w->ub[x];
  auto f = [&](double t) { return genconstrs_func_value(type, n, p, t, a); };

  if (ux - lx <= kFixedX) {
    const double lo = lx >= ux ? f((lx + ux) / 2) : std::min(f(lx), f(ux));
    const double hi = lx >= ux ? lo : std::max(f(lx), f(ux));
    genconstrs_raise_lb(env, w, y, lo, infeasible);
    if (!*infeasible) genconstrs_lower_ub(env, w, y, hi, infeasible);
    return 0;
  }
  if (type == kGenPoly && n <= 2) {
    // Coefficients run from the highest degree down, so p[0] x + p[1] becomes y - p[0] x = p[1].
    // One coefficient is a constant, and none means 0.
    if (n == 2) {
      const int ind[2] = {y, x};
      const double val[2] = {1.0, -p[0]};
      genconstrs_queue_row(acc, 2, ind, val, '=', p[1]);
      return 0;
    }
    const double c = n == 1 ? p[0] : 0.0;
    genconstrs_raise_lb(env, w, y, c, infeasible);
    if (!*infeasible) genconstrs_lower_ub(env, w, y, c, infeasible);
    return 0;
  }
  const double per = period_of(type);
  double len = 0.0;
  if (length_mode) {
    // A constraint's own FuncPieces of 50 on x in [0, 10] gives 0.2, with a floor of 1e-5. The
    // last case takes the length piece_budget left in genconstr_state, or FuncPieceLength when no
    // positive one is there.
    if (g->FuncPieces == 1) len = g->FuncPieceLength;
    else if (g->FuncPieces >= 2) len = std::max(std::min(per, ux - lx) / g->FuncPieces, 1e-5);
    else len = w->genconstr_state > 0 ? w->genconstr_state : o.length;
  }

  // Periodic reduction: x = period k + z with z on one period.
  int xv = x;
  double S = 0.0;
  const bool reduce = (type != kGenTan && is_trig(type) && ux - lx > kTwoPi + kSinSlack) ||
                      (type == kGenTan && ux - lx > kPi + kTanSlack);
  if (reduce) {
    // For sin on [-1, 20], k runs from -1 to 3 and z over [5.28, 11.57]. z starts at the residue
    // of lx, so x = lx is met at the lower ends of both columns.
    const double kl = std::floor(lx / per), ku = std::floor(ux / per);
    const double zl = lx - per * kl;
    const int kc = acc->add_col('I', kl, ku);
    const int zc = acc->add_col('C', zl, zl + per);
    const int ind[3] = {x, kc, zc};
    const double val[3] = {1.0, -per, -1.0};
    genconstrs_queue_row(acc, 3, ind, val, '=', 0.0);
    xv = zc;
    lx = zl;
    ux = zl + per;
    S = kPi / 2;
  } else if (type == kGenTan) {
    // The pole in lx's cell [k pi, (k + 1) pi). It may lie left of lx, so the loop also tries the
    // next one.
    S = kPi * std::floor(lx / kPi) + kPi / 2;
  }
  bool pole = false;
  if (type == kGenTan) {
    // The interval spans about one period at most, and the first pole at or beyond lx decides. A
    // pole on an end moves that end off it by 1e-10; one inside sets pole and S; one past ux has
    // no effect. For [2, 4] the pole 1.57 is passed over and 4.71 lies outside.
    for (double s : {S, S + kPi}) {
      if (s < lx) continue;
      if (s <= lx + 1e-6) {
        lx = s + 1e-10;
      } else if (s <= ux) {
        if (s < ux - 1e-6) {
          pole = true;
          S = s;
        } else {
          ux = s - 1e-10;
        }
      }
      break;
    }
  }

  Points pts(env);
  if (!length_mode) {
    std::int64_t count = 0;
    // The first pass counts and the second fills arrays of that size; the same arguments make both
    // find the same number.
    if (int rc = genconstrs_func_pwl_points(env, w, type, n, p, o.pieces < -1, nullptr, nullptr, a, o.ratio, o.error,
                                            lx, ux, &count, nullptr);
        rc != 0)
      return rc;
    pts.x.resize(static_cast<std::size_t>(count));
    pts.y.resize(static_cast<std::size_t>(count));
    if (int rc = genconstrs_func_pwl_points(env, w, type, n, p, o.pieces < -1, pts.x.data(), pts.y.data(), a,
                                            o.ratio, o.error, lx, ux, &count, nullptr);
        rc != 0)
      return rc;
  } else if (o.ratio >= 0) {
    length_points_tangent(type, n, p, a, lx, ux, len, o.ratio, &pts);
  } else {
    length_points_plain(type, n, p, a, lx, ux, len, pole, S, &pts);
  }
  if (int rc = poll_long(env, w, pts.size()); rc != 0) return rc;
  clean_points(w, y, lx, ux, param_dbl<param_row("FeasibilityTol")>(env), &pts);
  if (int rc = poll_long(env, w, pts.size()); rc != 0) return rc;
  // After a reduction xv, lx and ux belong to z, so the relation is laid on z and reaches x
  // through the row queued above.
  return genconstrs_linearize_pwl(env, w, xv, y, pts.size(), pts.x.data(), pts.y.data(), lx, ux, acc, infeasible);
}

// Appends the accumulated columns, rows, SOS and quadratic constraints to the working model.
int append_accumulated(SolverEnv* env, PresolveWork* w, const GcAccum& acc) {
  // Indices in acc count from the column count at its creation, so c0 has to equal acc.base_cols:
  // no column may join w in between. Columns go first because rows, sets and quadratic terms refer
  // to them. An error midway returns at once and leaves what was already appended.
  const int c0 = w->num_cols, nc = acc.num_cols();
  if (int rc = preputil_add_columns(env, w, nc); rc != 0) return rc;
  for (int k = 0; k < nc; ++k) {
    const int j = c0 + k;
    w->lb[j] = acc.col_lb[k];
    w->ub[j] = acc.col_ub[k];
    w->obj[j] = 0.0;
    w->vtype[j] = acc.col_type[k];
    if (acc.col_type[k] == 'B') ++w->num_binary;
    if (acc.col_type[k] == 'I') ++w->num_integer;
  }
  const int r0 = w->num_rows, nr = acc.num_rows();
  if (int rc = preputil_add_rows(env, w, nr); rc != 0) return rc;
  for (int k = 0; k < nr; ++k) {
    const int i = r0 + k;
    w->rhs[i] = acc.row_rhs[k];
    w->sense[i] = acc.row_sense[k];
    for (int q = acc.row_start[k]; q < acc.row_start[k + 1]; ++q)
      if (int rc = preputil_add_nonzero(env, w, i, acc.row_ind[q], nullptr, acc.row_val[q]); rc != 0) return rc;
    lpprep_recompute_row_activities(w, env, 1, &i);
  }
  if (acc.num_sos() > 0)
    if (int rc = preputil_add_sos(env, w, acc.num_sos(), acc.sos_type.data(), acc.sos_start.data(),
                                  acc.sos_member.data());
        rc != 0)
      return rc;
  const int nq = acc.num_qconstrs();
  if (nq > 0) {
    const int q0 = w->num_quad_rows;
    if (int rc = preputil_add_general_rows(env, w, nq); rc != 0) return rc;
    // qrow_lin_begin and qrow_quad_begin hold one entry past the last row, the start of the free
    // space; the loop writes entry i + 1 to keep that true for the next append.
    const int lin0 = w->qrow_lin_begin[q0], quad0 = w->qrow_quad_begin[q0];
    const std::int64_t lin_n = lin0 + static_cast<std::int64_t>(acc.qc_lin_ind.size());
    const std::int64_t quad_n = quad0 + static_cast<std::int64_t>(acc.qc_quad_col1.size());
    if (!marray_resize(env, w->qrow_lin_col, lin0, lin_n, 0) || !marray_resize(env, w->qrow_lin_val, lin0, lin_n, 0.0) ||
        !marray_resize(env, w->qrow_quad_col1, quad0, quad_n, 0) ||
        !marray_resize(env, w->qrow_quad_col2, quad0, quad_n, 0) ||
        !marray_resize(env, w->qrow_quad_val, quad0, quad_n, 0.0))
      return QRX_ERROR_OUT_OF_MEMORY;
    int lin_at = lin0, quad_at = quad0;
    for (int k = 0; k < nq; ++k) {
      const int i = q0 + k;
      w->qrow_sense[i] = acc.qc_sense[k];
      w->qrow_rhs[i] = acc.qc_rhs[k];
      w->qrow_lin_begin[i] = lin_at;
      for (int q = acc.qc_lin_start[k]; q < acc.qc_lin_start[k + 1]; ++q) {
        w->qrow_lin_col[lin_at] = acc.qc_lin_ind[q];
        w->qrow_lin_val[lin_at++] = acc.qc_lin_val[q];
        w->col_flags[acc.qc_lin_ind[q]] |= kColQrowLin;
      }
      w->qrow_lin_end[i] = lin_at;
      w->qrow_quad_begin[i] = quad_at;
      for (int q = acc.qc_quad_start[k]; q < acc.qc_quad_start[k + 1]; ++q) {
        w->qrow_quad_col1[quad_at] = acc.qc_quad_col1[q];
        w->qrow_quad_col2[quad_at] = acc.qc_quad_col2[q];
        w->qrow_quad_val[quad_at++] = acc.qc_quad_val[q];
        w->col_flags[acc.qc_quad_col1[q]] |= kColQrowQuad;
        w->col_flags[acc.qc_quad_col2[q]] |= kColQrowQuad;
      }
      w->qrow_quad_end[i] = quad_at;
      w->qrow_lin_begin[i + 1] = lin_at;
      w->qrow_quad_begin[i + 1] = quad_at;
    }
  }
  return 0;
}

// True when g lists its operands in Ind (MAX, MIN, AND, OR, NORM, INDICATOR).
bool has_operand_list(const GenConstrRecord* g) { return g->Type <= kGenIndicator && g->Type != kGenAbs; }

// Calls f on every column reference of g: Var1, the Var2 of ABS, PWL and function
// constraints, and the operand list.
template <class Rec, class F>
void for_each_column_ref(Rec* g, F&& f) {
  f(g->Var1);
  // For an indicator Var2 is the value of the binary that triggers it, not a column, so it must
  // stay out. f receives a reference, which lets alias_negated_operands rewrite indices in place.
  if (g->Type == kGenAbs || g->Type == kGenPwl || genconstrs_is_function_type(g->Type)) f(g->Var2);
  if (has_operand_list(g))
    for (int i = 0; i < g->Count; ++i) f(g->Ind[i]);
}

// Flags 0x100 on every column a general constraint uses and 0x200 on those used more
// than once, so that the lock marks treat shared columns as pushed both ways.
void mark_operands(const GenConstrRecord* const* recs, int count, PresolveWork* w) {
  for (int k = 0; k < count; ++k)
    for_each_column_ref(recs[k], [&](int j) {
      if (j < 0 || j >= w->num_cols) return;
      // The first use sets one flag and a later one the other, so both must be clear beforehand. A
      // column listed twice in one constraint counts as shared too.
      w->col_flags[j] |= (w->col_flags[j] & kColGenOperand) ? kColGenOperand2 : kColGenOperand;
    });
}

// The general constraints as the translation reads them. The records name the model's
// columns, but the build holds some semi-continuous columns negated (x = -x'). A record
// that uses such a column is read through a copy naming an alias column u tied by
// u + x' = 0, so that every constraint type sees the column's own value. Without
// negated operands `recs` is the model's own list.
struct GcRecords {
  explicit GcRecords(SolverEnv* env)
      : copies(EnvAllocator<GenConstrRecord>(env)), ind(EnvAllocator<int>(env)),
        list(EnvAllocator<const GenConstrRecord*>(env)), ties(EnvAllocator<int>(env)) {}
  // Points to the model's list or to list.data(). Pointers chain from list to copies to ind, so
  // the object must outlive the translation and its vectors must not move.
  const GenConstrRecord* const* recs = nullptr;
  int count = 0;
  int first_alias = 0;  // working-model index of the alias of ties[0]
  EnvVector<GenConstrRecord> copies;
  EnvVector<int> ind;  // the operand lists of the copies
  EnvVector<const GenConstrRecord*> list;
  EnvVector<int> ties;  // the negated column of each alias, in alias order
};

// Fills r and appends the alias columns to the working model (bounds mirrored, cost 0)
// ahead of the translation, which reads their bounds; after a failure they stay as
// empty columns, and the run ends with the failure anyway. 0 or 10001.
int alias_negated_operands(SolverEnv* env, const ModelData* d, PresolveWork* w, GcRecords* r) {
  r->recs = d->GenConstrs;
  r->count = d->NumGenConstrs;
  r->first_alias = w->num_cols;
  if (w->num_negated == 0) return 0;
  const int n = w->num_cols;
  constexpr int kNone = -1, kNegated = -2;
  // Each column is in one of three states: not negated (-1), negated without an alias (-2), or the
  // index of its alias (0 or more).
  EnvVector<int> alias(static_cast<std::size_t>(n), kNone, EnvAllocator<int>(env));
  for (int k = 0; k < w->num_negated; ++k) alias[w->negated_cols[k]] = kNegated;
  EnvVector<unsigned char> uses(static_cast<std::size_t>(d->NumGenConstrs), 0, EnvAllocator<unsigned char>(env));
  std::size_t num_copies = 0, num_ind = 0;
  for (int k = 0; k < d->NumGenConstrs; ++k) {
    const GenConstrRecord* g = d->GenConstrs[k];
    for_each_column_ref(g, [&](int j) {
      if (j < 0 || j >= n || alias[j] == kNone) return;
      uses[k] = 1;
      if (alias[j] == kNegated) {
        alias[j] = n + static_cast<int>(r->ties.size());
        r->ties.push_back(j);
      }
    });
    if (!uses[k]) continue;
    ++num_copies;
    if (has_operand_list(g)) num_ind += static_cast<std::size_t>(g->Count);
  }
  if (r->ties.empty()) return 0;
  const int na = static_cast<int>(r->ties.size());
  if (int rc = preputil_add_columns(env, w, na); rc != 0) return rc;
  for (int t = 0; t < na; ++t) {
    const int j = r->ties[t], u = n + t;
    w->lb[u] = -w->ub[j];
    w->ub[u] = -w->lb[j];
    w->obj[u] = 0.0;
    w->vtype[u] = w->vtype[j] == 'C' ? 'C' : 'I';
    if (w->vtype[u] == 'I') ++w->num_integer;
  }
  // Reserved up front: the copies and their operand lists must not move.
  r->copies.reserve(num_copies);
  r->ind.reserve(num_ind);
  r->list.assign(d->GenConstrs, d->GenConstrs + d->NumGenConstrs);
  for (int k = 0; k < d->NumGenConstrs; ++k) {
    if (!uses[k]) continue;
    const GenConstrRecord* g = d->GenConstrs[k];
    GenConstrRecord c = *g;
    if (has_operand_list(g)) {
      // Taken before the insert, this is where the copied list will start; the reserve keeps it
      // valid while later lists are added. Renaming then changes the copy and leaves the model's
      // list alone.
      c.Ind = r->ind.data() + r->ind.size();
      r->ind.insert(r->ind.end(), g->Ind, g->Ind + g->Count);
    }
    for_each_column_ref(&c, [&](int& j) {
      if (j >= 0 && j < n && alias[j] >= 0) j = alias[j];
    });
    r->copies.push_back(c);
    r->list[k] = &r->copies.back();
  }
  r->recs = r->list.data();
  return 0;
}

}  // namespace

void genconstrs_mark_operands(const ModelData* d, PresolveWork* w) {
  for (int j = 0; j < w->num_cols; ++j) w->col_flags[j] &= ~(kColGenOperand | kColGenOperand2);
  mark_operands(d->GenConstrs, d->NumGenConstrs, w);
}

int genconstrs_translate_one(SolverEnv* env, SolverModel* model, PresolveWork* w, const GenConstrRecord* g,
                             const unsigned char* marks, GcAccum* acc, int* infeasible, int* norm0_upper) {
  switch (g->Type) {
    case kGenMax:
    case kGenMin:
      return genconstrs_linearize_basic(env, model, w, g->Var1, g->Count, g->Ind, nullptr, marks, g->Scalar,
                                        g->Type == kGenMax ? 1 : -1, acc, infeasible);
    case kGenAbs: {
      genconstrs_raise_lb(env, w, g->Var1, 0.0, infeasible);
      if (*infeasible) return 0;
      // |x| = max(x, -x): one column listed twice with coefficients 1 and -1, and the constant
      // -1e100 for none.
      const int ops[2] = {g->Var2, g->Var2};
      const double c[2] = {1.0, -1.0};
      return genconstrs_linearize_basic(env, model, w, g->Var1, 2, ops, c, marks, -1e100, 1, acc, infeasible);
    }
    case kGenAnd:
    case kGenOr: {
      genconstrs_make_binary(env, w, g->Var1, infeasible);
      for (int i = 0; i < g->Count && !*infeasible; ++i) genconstrs_make_binary(env, w, g->Ind[i], infeasible);
      if (*infeasible) return 0;
      // On binaries AND is the minimum with constant 1 and OR the maximum with constant 0, so both
      // reuse the same form.
      const bool is_and = g->Type == kGenAnd;
      return genconstrs_linearize_basic(env, model, w, g->Var1, g->Count, g->Ind, nullptr, marks, is_and ? 1.0 : 0.0,
                                        is_and ? -1 : 1, acc, infeasible);
    }
    case kGenNorm: return genconstrs_translate_norm(env, w, g, marks, acc, infeasible, norm0_upper);
    case kGenIndicator: return genconstrs_translate_indicator(env, w, g, acc, infeasible);
    case kGenPwl:
      return genconstrs_linearize_pwl(env, w, g->Var1, g->Var2, g->Count, g->Val, g->ValY, w->lb[g->Var1],
                                      w->ub[g->Var1], acc, infeasible);
    default:
      if (genconstrs_is_function_type(g->Type)) return translate_function(env, w, g, acc, infeasible);
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 0, "Unknown general constraint type %u", g->Type);
      return QRX_ERROR_INVALID_ARGUMENT;
  }
}

namespace {

// Lock marks, function bounds, the piece budget, every record of view translated into
// one accumulator and the accumulator appended. 0 or the code.
int translate_records(SolverEnv* env, SolverModel* model, PresolveWork* work, const GcRecords& view) {
  // The order matters. Flags come before the lock marks, which read them; acc is made when the
  // alias columns are already in w, as it takes its index base from the column count; bounds are
  // propagated before the budget, which measures spans. The accumulator is appended after every
  // record has been translated, and the first error or infeasibility ends the loop.
  for (int j = 0; j < work->num_cols; ++j) work->col_flags[j] &= ~(kColGenOperand | kColGenOperand2);
  mark_operands(view.recs, view.count, work);
  EnvVector<unsigned char> marks(static_cast<std::size_t>(work->num_cols), 0, EnvAllocator<unsigned char>(env));
  genconstrs_lock_marks(env, work, marks.data());
  GcAccum acc(env, work->num_cols);
  // An alias moves with its column both ways: the tie is an equality.
  for (int t = 0; t < static_cast<int>(view.ties.size()); ++t) {
    const int u = view.first_alias + t;
    const int ind[2] = {u, view.ties[t]};
    const double val[2] = {1.0, 1.0};
    genconstrs_queue_row(&acc, 2, ind, val, '=', 0.0);
    // u has no row in w yet, so the lock marks computed above would miss the tie.
    marks[u] = kLockUp | kLockDown;
  }
  int rc = propagate_functions(env, view.recs, view.count, work);
  if (rc == 0) rc = piece_budget(env, view.recs, view.count, work);
  int infeasible = 0, norm0_upper = 0;
  for (int k = 0; rc == 0 && k < view.count; ++k) {
    rc = genconstrs_translate_one(env, model, work, view.recs[k], marks.data(), &acc, &infeasible, &norm0_upper);
    if (rc == 0 && infeasible) rc = kGenTranslateInfeasible;
  }
  if (rc == 0 && norm0_upper) {
    log_printf(env, "WARNING: Greater-than sense for 0-norm general constraint may produce\n");
    log_printf(env, "       : nonsense results\n");
  }
  if (rc == 0) rc = append_accumulated(env, work, acc);
  return rc;
}

}  // namespace

int genconstrs_presolve_translate(SolverEnv* env, SolverModel* model, PresolveWork* work) {
  const ModelData* d = model->Data;
  const int saved_phase = work->genconstr_phase;
  work->genconstr_phase = 1;  // the progress line names the translation
  int rc = 0;
  // The vectors throw on a failed allocation; catching it here lets the steps below still clear
  // the flags and restore the phase.
  try {
    GcRecords view(env);
    rc = alias_negated_operands(env, d, work, &view);
    if (rc == 0) rc = translate_records(env, model, work, view);
  } catch (const std::bad_alloc&) {
    rc = QRX_ERROR_OUT_OF_MEMORY;
  }
  if (rc == QRX_ERROR_OUT_OF_MEMORY) errors_printf(env, rc, 0, "Out of memory");
  for (int j = 0; j < work->num_cols; ++j) work->col_flags[j] &= ~(kColGenOperand | kColGenOperand2);
  // On success the appended columns, rows and sets stand in for the constraints. After a failure
  // the count stays as it was.
  if (rc == 0) work->num_genconstrs = 0;
  work->genconstr_phase = saved_phase;
  return rc;
}
