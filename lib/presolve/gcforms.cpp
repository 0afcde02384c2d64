// Bound changes, the accumulator, and the linear forms of maximum-of-terms relations
// and of piecewise-linear relations on the presolve working model.
#include "presolve/gcforms.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "presolve/prepmark.h"
#include "presolve/preplog.h"
#include "presolve/prepwork.h"
#include "presolve/lpprep.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/misc_clean.h"
#include "runtime/param.h"
#include "runtime/parinit.h"

namespace {

// Columns whose bounds lie this close are fixed for the fold into the constant.
constexpr double kFixedWidth = 3e-10;
// Values apart by more than this count as different when bounds and ends are compared.
constexpr double kGap = 1e-6;

// A null vtype means the model has no type array, and each column then counts as continuous.
char col_type(const PresolveWork* w, int j) { return w->vtype ? w->vtype[j] : 'C'; }
double feas_tol(SolverEnv* env) { return param_dbl<param_row("FeasibilityTol")>(env); }
double inf_bound(SolverEnv* env) { return param_dbl<param_row("QUOR_PAR_INFBOUND")>(env); }

}  // namespace

// New columns are numbered from base on, as if appended to the model's own. Each start array opens
// with a single 0, so item k spans start[k] to start[k+1] and the last entry is also the current
// length. The dup flags cover columns below base alone, so terms passed to
// genconstrs_linearize_basic must be columns of the model and not ones made by add_col.
GcAccum::GcAccum(SolverEnv* e, int base)
    : env(e),
      base_cols(base),
      col_type(EnvAllocator<char>(e)),
      col_lb(EnvAllocator<double>(e)),
      col_ub(EnvAllocator<double>(e)),
      row_start(1, 0, EnvAllocator<int>(e)),
      row_ind(EnvAllocator<int>(e)),
      row_val(EnvAllocator<double>(e)),
      row_sense(EnvAllocator<char>(e)),
      row_rhs(EnvAllocator<double>(e)),
      sos_type(EnvAllocator<int>(e)),
      sos_start(1, 0, EnvAllocator<int>(e)),
      sos_member(EnvAllocator<int>(e)),
      qc_lin_start(1, 0, EnvAllocator<int>(e)),
      qc_lin_ind(EnvAllocator<int>(e)),
      qc_lin_val(EnvAllocator<double>(e)),
      qc_quad_start(1, 0, EnvAllocator<int>(e)),
      qc_quad_col1(EnvAllocator<int>(e)),
      qc_quad_col2(EnvAllocator<int>(e)),
      qc_quad_val(EnvAllocator<double>(e)),
      qc_sense(EnvAllocator<char>(e)),
      qc_rhs(EnvAllocator<double>(e)),
      dup(static_cast<std::size_t>(std::max(base, 0)), 0, EnvAllocator<unsigned char>(e)) {}

// The index is computed after the push, so with base 10 the first new column is 10 and the next
// 11. Rows and sets can name it at once, before the column is in the model.
int GcAccum::add_col(char type, double lb, double ub) {
  col_type.push_back(type);
  col_lb.push_back(lb);
  col_ub.push_back(ub);
  return base_cols + num_cols() - 1;
}

// Moves the bound inward or leaves it: a value at or below the present bound changes nothing. A
// value above ub by more than the feasibility tolerance sets *infeasible and bad_col and leaves
// the bounds alone. The flag is set to 1 but not cleared here, so the caller must start it at 0
// and test it after the call.
void genconstrs_raise_lb(SolverEnv* env, PresolveWork* w, int col, double value, int* infeasible) {
  const double tol = feas_tol(env);
  const double lb = w->lb[col], ub = w->ub[col];
  if (value > ub + tol) {
    w->bad_col = col;
    *infeasible = 1;
    return;
  }
  // A value within tolerance above ub is cut back to ub, so the bounds do not cross. The max with
  // lb keeps the clamp range valid when lb already lies slightly above ub, since std::clamp needs
  // low <= high.
  double v = std::clamp(value, lb, std::max(lb, ub));
  // An integral column takes the next integer, with the tolerance taken off first: with 1e-6, a
  // value of 2.3 becomes 3 but 2.0000001 stays 2. The result is clamped again because rounding up
  // can pass ub.
  if (col_type(w, col) != 'C') v = std::min(std::max(std::ceil(v - tol), lb), std::max(lb, ub));
  if (v == lb) return;
  prepred_update_activities(w, col, lb, ub, v, ub, inf_bound(env));
  w->lb[col] = v;
  ++w->tightened_bounds;
  if (w->marks) prepmark_mark_column(w->marks, col);
}

// Mirror of genconstrs_raise_lb: a value at or above ub changes nothing, one below lb by more than
// the tolerance is infeasible, and an integral column rounds down after the tolerance is added, so
// 2.9999999 gives 3 and 2.7 gives 2.
void genconstrs_lower_ub(SolverEnv* env, PresolveWork* w, int col, double value, int* infeasible) {
  const double tol = feas_tol(env);
  const double lb = w->lb[col], ub = w->ub[col];
  if (value < lb - tol) {
    w->bad_col = col;
    *infeasible = 1;
    return;
  }
  double v = std::clamp(value, std::min(lb, ub), ub);
  if (col_type(w, col) != 'C') v = std::max(std::min(std::floor(v + tol), ub), std::min(lb, ub));
  if (v == ub) return;
  prepred_update_activities(w, col, lb, ub, lb, v, inf_bound(env));
  w->ub[col] = v;
  ++w->tightened_bounds;
  if (w->marks) prepmark_mark_column(w->marks, col);
}

// The type changes before the bounds, so both bound calls already round as for an integral column:
// an lb of 0 and an ub cut to 1 stay whole. The integer and binary counters move with the type.
// Without a type array only the bounds are cut to [0, 1].
void genconstrs_make_binary(SolverEnv* env, PresolveWork* w, int col, int* infeasible) {
  if (w->vtype && w->vtype[col] != 'B') {
    if (w->vtype[col] == 'I') --w->num_integer;
    w->vtype[col] = 'B';
    ++w->num_binary;
    if (w->marks) prepmark_mark_column(w->marks, col);
  }
  genconstrs_raise_lb(env, w, col, 0.0, infeasible);
  if (*infeasible) return;
  genconstrs_lower_ub(env, w, col, 1.0, infeasible);
}

// Coefficients below the zero tolerance are left out, but the row itself is queued even if none
// remain, so its sense and right-hand side still count. The warning comes at most once per
// accumulator, and not while silence_small is set.
void genconstrs_queue_row(GcAccum* acc, int count, const int* ind, const double* coefs, char sense, double rhs) {
  const double zero = param_dbl<param_row("QUOR_PAR_ZERO")>(acc->env);
  int small = 0;
  for (int k = 0; k < count; ++k) {
    if (std::fabs(coefs[k]) < zero) {
      ++small;
      continue;
    }
    acc->row_ind.push_back(ind[k]);
    acc->row_val.push_back(coefs[k]);
  }
  if (small > 0 && !acc->small_warned && !acc->silence_small) {
    acc->small_warned = 1;
    log_printf(acc->env, "Warning for adding constraints: zero or small (< 1e-13) coefficients, ignored\n");
  }
  // Sense, right-hand side and start must be pushed together, and the start last, after the
  // entries, because it records where this row ends and the next begins.
  acc->row_sense.push_back(sense);
  acc->row_rhs.push_back(rhs);
  acc->row_start.push_back(static_cast<int>(acc->row_ind.size()));
}

// The cleaning works in place and may shorten the vector, so it gets copies and the caller's
// arrays stay as they were.
void genconstrs_queue_clean_row(GcAccum* acc, int count, const int* ind, const double* coefs, double rhs) {
  EnvVector<int> i2(ind, ind + count, EnvAllocator<int>(acc->env));
  EnvVector<double> v2(coefs, coefs + count, EnvAllocator<double>(acc->env));
  int len = count;
  misc_clean_sparse_vector(&len, i2.data(), v2.data(), nullptr, 1e-13);
  if (len <= 0) return;
  genconstrs_queue_row(acc, len, i2.data(), v2.data(), '=', rhs);
}

void genconstrs_queue_sos(GcAccum* acc, int type, int count, const int* members) {
  acc->sos_type.push_back(type);
  acc->sos_member.insert(acc->sos_member.end(), members, members + count);
  acc->sos_start.push_back(static_cast<int>(acc->sos_member.size()));
}

// The linear part is cleaned on copies. The quadratic part stores each product with the smaller
// column first, so terms (3,1) with 2.0 and (1,3) with 0.5 become one entry (1,3) with 2.5.
void genconstrs_queue_qconstr(GcAccum* acc, int nlin, const int* lind, const double* lval, int nquad, const int* q1,
                              const int* q2, const double* qval, char sense, double rhs) {
  EnvVector<int> li(lind, lind + nlin, EnvAllocator<int>(acc->env));
  EnvVector<double> lv(lval, lval + nlin, EnvAllocator<double>(acc->env));
  int len = nlin;
  misc_clean_sparse_vector(&len, li.data(), lv.data(), nullptr, 0.0);
  acc->qc_lin_ind.insert(acc->qc_lin_ind.end(), li.begin(), li.begin() + len);
  acc->qc_lin_val.insert(acc->qc_lin_val.end(), lv.begin(), lv.begin() + len);
  acc->qc_lin_start.push_back(static_cast<int>(acc->qc_lin_ind.size()));
  // Quadratic terms merged by their (ordered) pair of columns.
  const std::size_t first = acc->qc_quad_col1.size();
  for (int k = 0; k < nquad; ++k) {
    const int a = std::min(q1[k], q2[k]), b = std::max(q1[k], q2[k]);
    bool merged = false;
    // The search starts at this constraint's first entry; starting at 0 would add the value to an
    // equal pair of an earlier constraint. Its cost grows with the square of the number of
    // distinct pairs.
    for (std::size_t t = first; t < acc->qc_quad_col1.size(); ++t)
      if (acc->qc_quad_col1[t] == a && acc->qc_quad_col2[t] == b) {
        acc->qc_quad_val[t] += qval[k];
        merged = true;
        break;
      }
    if (!merged) {
      acc->qc_quad_col1.push_back(a);
      acc->qc_quad_col2.push_back(b);
      acc->qc_quad_val.push_back(qval[k]);
    }
  }
  acc->qc_quad_start.push_back(static_cast<int>(acc->qc_quad_col1.size()));
  acc->qc_sense.push_back(sense);
  acc->qc_rhs.push_back(rhs);
}

// ---------------------------------------------------------------- maximum of terms

namespace {

struct Term {
  int col;
  double c;
};

}  // namespace

// Models r as the maximum (sigma >= 0) or minimum of the terms c x and the constant K. It first
// shrinks the term list, then tightens bounds, then picks the cheapest form that still holds: a
// fixed r, a postsolve record alone, one row per term, the OR/AND rows, or a choice of the
// attaining term by binaries. The bounds must be settled before the form is picked, as several
// tests read them.
int genconstrs_linearize_basic(SolverEnv* env, SolverModel*, PresolveWork* w, int r, int count, const int* cols,
                               const double* coefs, const unsigned char* marks, double K, int sigma, GcAccum* acc,
                               int* infeasible) {
  // A minimum is handled as a maximum through min(a, b) = -max(-a, -b): r = min(x, 3) becomes R =
  // max(-x, -3) with R = -r. Bounds swap ends under the sign change, which is why the helpers
  // below read ub for a lower value when s is -1.
  const double s = sigma >= 0 ? 1.0 : -1.0;
  // Side bits in the sigma-scaled relation R = s r: `up` asks R not above the maximum,
  // `down` R not below it.
  const unsigned char up = s > 0 ? kLockUp : kLockDown, down = s > 0 ? kLockDown : kLockUp;
  // Without marks both directions of the relation are enforced. With marks, a side whose bit is
  // missing may be left to postsolve.
  unsigned char side = marks ? marks[r] : (kLockUp | kLockDown);
  auto raise_R = [&](double v) {  // lower value of R raised to v
    if (s > 0) genconstrs_raise_lb(env, w, r, v, infeasible);
    else genconstrs_lower_ub(env, w, r, -v, infeasible);
  };
  auto R_lower = [&]() { return s > 0 ? w->lb[r] : -w->ub[r]; };
  auto R_upper = [&]() { return s > 0 ? w->ub[r] : -w->lb[r]; };
  auto t_lower = [&](const Term& t) { return s * t.c > 0 ? s * t.c * w->lb[t.col] : s * t.c * w->ub[t.col]; };
  auto t_upper = [&](const Term& t) { return s * t.c > 0 ? s * t.c * w->ub[t.col] : s * t.c * w->lb[t.col]; };
  double Ks = s * K;  // the constant in the scaled relation; -1e100 or below: none

  // Terms: the resultant itself, duplicates.
  EnvVector<Term> terms{EnvAllocator<Term>(env)};
  bool self = false;
  for (int k = 0; k < count; ++k) {
    const Term t{cols[k], coefs ? coefs[k] : 1.0};
    if (t.col == r) {
      // With r among its own terms, "R not above the maximum" holds trivially, so only the other
      // terms' lower limits on R remain to be modelled.
      if (t.c == 1.0) {
        self = true;
      } else {
        raise_R(0.0);
        if (*infeasible) return 0;
        Ks = std::max(Ks, 0.0);
      }
      continue;
    }
    // The flags record the signs seen for a column, so x and -x both stay, as an absolute value
    // needs, while a second term with the same sign is skipped.
    const unsigned char bit = t.c > 0 ? 1 : 2;
    if (acc->dup[t.col] & bit) continue;
    acc->dup[t.col] |= bit;
    terms.push_back(t);
  }
  // Resetting just the touched entries keeps the cost at the number of terms rather than the
  // number of columns.
  for (const Term& t : terms) acc->dup[t.col] = 0;

  // Fixed terms folded into the constant; terms that can never be the largest dropped.
  double L = -1e100;
  if (param_int<param_row("Presolve")>(env) != 0) {
    std::size_t kept = 0;
    for (const Term& t : terms) {
      // A fixed term is a constant: with K = 1 and x fixed at 3, max(x, y, 1) becomes max(y, 3).
      if (w->ub[t.col] - w->lb[t.col] <= kFixedWidth) {
        Ks = std::max(Ks, s * t.c * w->lb[t.col]);
        continue;
      }
      terms[kept++] = t;
    }
    terms.resize(kept);
    // L is a value the maximum is sure to reach; whatever cannot exceed it can go.
    for (const Term& t : terms) L = std::max(L, t_lower(t));
    for (const Term& t : terms) {
      if (t.c * s > 0) acc->dup[t.col] |= 1;
      else acc->dup[t.col] |= 2;
    }
    for (const Term& t : terms) {
      // Both signs of a column are present, so the maximum is at least |c| times the smallest |x|.
      // For x in [-2, 5] the single terms guarantee only -2, but |x| guarantees 0; for x in [1, 5]
      // the value is 1, which then drops -x.
      if (acc->dup[t.col] == 3) {
        const double l = w->lb[t.col], u = w->ub[t.col];
        L = std::max(L, std::fabs(t.c) * (l > 0 ? l : (u < 0 ? -u : 0.0)));
      }
    }
    for (const Term& t : terms) acc->dup[t.col] = 0;
    if (self) L = std::max(L, R_lower());
    // A constant no higher than L cannot decide the maximum and is forgotten; a higher one becomes
    // the new L.
    if (Ks <= L + 1e-10) Ks = -1e100;
    else L = Ks;
    kept = 0;
    // With x in [0, 1] and y in [2, 5], L is 2 and x goes, as its upper value 1 cannot win.
    for (const Term& t : terms)
      if (t_upper(t) > L + 1e-10) terms[kept++] = t;
    terms.resize(kept);
  }

  if (Ks >= 1e30) {
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 0, "General constraint with infinite constant");
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  if (terms.empty() && !self && std::fabs(Ks) >= 1e30) {
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 0, "Empty general constraint with infinite constant");
    return QRX_ERROR_INVALID_ARGUMENT;
  }

  // Bounds: every term at most R; R at least the largest term lower value.
  for (const Term& t : terms) {
    // From s c x <= R the limit on x is R's upper value divided by s c, and a negative divisor
    // turns it into a lower bound. With c = 2 and r <= 6 in a maximum, x <= 3; with c = -1 and r
    // <= 6, x >= -6.
    const double bound = R_upper() / (s * t.c);
    if (s * t.c > 0) genconstrs_lower_ub(env, w, t.col, bound, infeasible);
    else genconstrs_raise_lb(env, w, t.col, bound, infeasible);
    if (*infeasible) return 0;
  }
  // Taken afresh, since the loop above may have raised the terms' lower values.
  double T = -1e100;
  for (const Term& t : terms) T = std::max(T, t_lower(t));
  bool has_K = Ks > -1e100;
  // The constant stays in play only when it beats every term's lower value by more than kGap. Its
  // effect as a floor on R is carried by the bound raised next, so the forms below need no row for
  // it.
  if (has_K && Ks > T + kGap) T = Ks;
  else has_K = false;
  if (T > -1e100) raise_R(T);
  if (*infeasible) return 0;
  // R's own bound now asks more than the terms guarantee. With x, y in [0, 10] and r >= 4, some
  // term must reach 4; leaving this side out would admit x = y = 0.
  if (R_lower() > std::max(T, L) + kGap) side |= up;

  // An integer resultant of integer terms keeps its sides; any other is modelled exactly.
  bool integral = true;
  for (const Term& t : terms) integral = integral && col_type(w, t.col) != 'C';
  const double itol = param_dbl<param_row("IntFeasTol")>(env);
  if (has_K && std::fabs(Ks - std::round(Ks)) >= itol) integral = false;
  // With a side left out, postsolve computes r from the terms, and a continuous term at 2.5 would
  // give an integral r a fractional value.
  if (!integral && col_type(w, r) != 'C') side = kLockUp | kLockDown;

  const double Kout = has_K ? s * Ks : -s * 1e100;  // the constant in r's own terms
  const int n = static_cast<int>(terms.size());
  EnvVector<int> tc{EnvAllocator<int>(env)};
  EnvVector<double> tv{EnvAllocator<double>(env)};
  for (const Term& t : terms) {
    tc.push_back(t.col);
    tv.push_back(t.c);
  }
  const int function = s > 0 ? 1 : 0;  // postsolve takes the maximum (1) or minimum (0)
  auto push_value = [&](int mode) {
    return preputil_push_genconstr_value(env, w, r, n, tc.data(), tv.data(), function, mode, Kout);
  };
  auto term_rows = [&]() {  // -s r + s c x <= 0 for every term
    for (const Term& t : terms) {
      const int ind[2] = {r, t.col};
      const double val[2] = {-s, s * t.c};
      genconstrs_queue_row(acc, 2, ind, val, '<', 0.0);
    }
  };

  if (n == 0) {
    // The maximum is just the constant, so r is fixed there. If r was its own term, the raised
    // lower bound already says everything.
    if (!self) {
      genconstrs_raise_lb(env, w, r, Kout, infeasible);
      if (!*infeasible) genconstrs_lower_ub(env, w, r, Kout, infeasible);
    }
    return 0;
  }
  // Neither side is needed: no row is queued and r is left to the postsolve record.
  if ((side & (up | down)) == 0) return push_value(2);
  // Rows that keep R at or above each term are enough here. A value record is pushed only when r
  // is not its own term, because otherwise the terms do not determine r.
  if (self || !(side & up)) {
    term_rows();
    return self ? 0 : push_value(0);
  }
  const bool r_binary = col_type(w, r) == 'B' || (col_type(w, r) == 'I' && w->lb[r] >= 0 && w->ub[r] <= 1);
  bool terms_binary = true;
  for (const Term& t : terms) terms_binary = terms_binary && col_type(w, t.col) == 'B' && t.c > 0;
  // True when R can still come down to the constant, so the constant may be the one attaining the
  // maximum. If R's lower bound lies above it, as with K = 2 and r >= 4, it needs no alternative
  // of its own.
  const bool K_extreme = has_K && Ks >= R_lower() - kGap;
  if (r_binary && terms_binary && !K_extreme) {
    // The record must be pushed before r is put at the front of tc and tv is overwritten, because
    // push_value reads both arrays.
    if (side & down) term_rows();
    else if (int rc = push_value(1); rc != 0) return rc;
    // s r - s sum x <= 0 (OR: r <= sum x), or <= n - 1 (AND: r >= sum x - (n - 1)).
    tc.insert(tc.begin(), r);
    tv.assign(static_cast<std::size_t>(n) + 1, -s);
    tv[0] = s;
    // For AND with n = 3, three ones give -r + 3 <= 2 and force r = 1, while two ones leave r free
    // to be 0.
    genconstrs_queue_row(acc, n + 1, tc.data(), tv.data(), '<', s > 0 ? 0.0 : n - 1.0);
    return 0;
  }

  // The general form: z_i is how far term i lies below R, and the chosen b_i forces it to 0.
  const int m = n + (K_extreme ? 1 : 0);
  EnvVector<int> bcols{EnvAllocator<int>(env)};
  // The equality with z >= 0 already keeps term i at or below R. The SOS1 pair lets at most one of
  // z and b be nonzero, so b = 1 means R equals that term, without needing a finite bound on z.
  // For max(x, y) with x = 2, y = 5: z = (3, 0) and b = (0, 1).
  for (int i = 0; i < m; ++i) {
    const int z = acc->add_col('C', 0.0, 1e30);
    const int b = acc->add_col('B', 0.0, 1.0);
    bcols.push_back(b);
    if (i < n) {
      const int ind[3] = {r, terms[i].col, z};
      const double val[3] = {-s, s * terms[i].c, 1.0};
      genconstrs_queue_row(acc, 3, ind, val, '=', 0.0);
    } else {
      // The constant as an alternative: z = R - Ks, with no column for the term.
      const int ind[2] = {r, z};
      const double val[2] = {-s, 1.0};
      genconstrs_queue_row(acc, 2, ind, val, '=', -Ks);
    }
    const int pair[2] = {z, b};
    genconstrs_queue_sos1(acc, 2, pair);
  }
  EnvVector<double> ones(static_cast<std::size_t>(m), 1.0, EnvAllocator<double>(env));
  // Exactly one alternative is chosen; without this row all b could be 0 and R could float above
  // every term.
  genconstrs_queue_row(acc, m, bcols.data(), ones.data(), '=', 1.0);
  return 0;
}

// ---------------------------------------------------------------- piecewise-linear

int genconstrs_linearize_pwl(SolverEnv* env, PresolveWork* w, int x, int y, int n, const double* X, const double* Y,
                             double lower, double upper, GcAccum* acc, int* infeasible) {
  const double inf = inf_bound(env);
  if (n <= 0) return 0;
  if (n == 1) {  // a constant
    genconstrs_raise_lb(env, w, y, Y[0], infeasible);
    if (!*infeasible) genconstrs_lower_ub(env, w, y, Y[0], infeasible);
    return 0;
  }
  // Zero coordinates and slopes are normal in these rows, so the small-coefficient warning is
  // muted. The destructor restores the old setting on each way out; the old value is read before
  // the flag is set below.
  struct Silence {
    GcAccum* a;
    int old;
    ~Silence() { a->silence_small = old; }
  } silence{acc, acc->silence_small};
  acc->silence_small = 1;

  // A piece no wider than kGap gets slope 0, which avoids dividing by a tiny width; on_piece then
  // returns the height of its left point.
  auto slope = [&](int i) { return X[i + 1] - X[i] > kGap ? (Y[i + 1] - Y[i]) / (X[i + 1] - X[i]) : 0.0; };
  auto on_piece = [&](int i, double t) { return Y[i] + slope(i) * (t - X[i]); };

  // Left end (u, t) and the first interior point g.
  bool left_ray = false;
  double u, t;
  int g;
  if (lower <= -inf) {
    left_ray = true;
    u = -inf;
    t = slope(0);
    g = 0;
  } else if (lower <= X[0] + kGap) {
    // A function that starts with a jump has no first slope to extend, so a finite left end is
    // placed on the first point.
    if (X[1] - X[0] < kGap) {
      u = X[0];
      t = Y[0];
      g = 1;
    } else {
      u = lower;
      t = on_piece(0, lower);
      // If lower coincides with X[0], that point is the end itself and must not appear again as
      // interior.
      g = lower >= X[0] - kGap ? 1 : 0;
    }
  } else {
    // Finds the last point clearly left of lower, then snaps to the next one if it is within kGap.
    // With X = {0, 2, 5}, lower = 3 gives i = 1, height from piece 1 and g = 2; lower = 2 gives u
    // = X[1] and also g = 2.
    int i = 0;
    while (i + 1 < n && X[i + 1] <= lower - kGap) ++i;
    if (i + 1 < n && std::fabs(X[i + 1] - lower) <= kGap) {
      u = X[i + 1];
      t = Y[i + 1];
      g = i + 2;
    } else {
      u = lower;
      // Past the last point i is n - 1, which begins no piece, so the last piece is extended.
      t = on_piece(std::min(i, n - 2), lower);
      g = i + 1;
    }
  }
  // Right end (v, wv) and the last interior point h.
  bool right_ray = false;
  double v, wv;
  int h;
  if (upper >= inf) {
    right_ray = true;
    v = inf;
    wv = slope(n - 2);
    h = n - 1;
  } else if (upper >= X[n - 1] - kGap) {
    if (X[n - 1] - X[n - 2] < kGap) {
      v = X[n - 1];
      wv = Y[n - 1];
      h = n - 2;
    } else {
      v = upper;
      wv = on_piece(n - 2, upper);
      h = upper <= X[n - 1] + kGap ? n - 2 : n - 1;
    }
  } else {
    // The same search from the right. With X = {0, 2, 5}, upper = 3 gives j = 2, height from piece
    // 1 and h = 1; upper = 2 snaps to X[1] and gives h = 0.
    int j = n - 1;
    while (j - 1 >= 0 && X[j - 1] >= upper + kGap) --j;
    if (j - 1 >= 0 && std::fabs(X[j - 1] - upper) <= kGap) {
      v = X[j - 1];
      wv = Y[j - 1];
      h = j - 2;
    } else {
      v = upper;
      wv = on_piece(std::max(j - 1, 0), upper);
      h = j - 1;
    }
  }
  // When both ends fall in the same piece, h is below g and the count is held at 0.
  const int interior = std::max(0, h - g + 1);

  if (interior == 0) {
    // The whole range lies on one line, so a single equality y - sl x = k does. Ends (1, 2) and
    // (3, 8) give sl = 3 and k = -1.
    if (left_ray || right_ray || v - u > kGap) {
      double sl, k;
      if (left_ray) {
        sl = t;
        k = Y[0] - t * X[0];
      } else if (right_ray) {
        sl = wv;
        k = Y[n - 1] - wv * X[n - 1];
      } else {
        sl = (wv - t) / (v - u);
        k = t - sl * u;
      }
      const int ind[2] = {y, x};
      const double val[2] = {1.0, -sl};
      genconstrs_queue_clean_row(acc, 2, ind, val, k);
    } else if (std::fabs(t - wv) < kGap) {
      const double m = std::min(t, wv), old = w->lb[y];
      genconstrs_raise_lb(env, w, y, m, infeasible);
      if (!*infeasible) genconstrs_lower_ub(env, w, y, std::max(m, old), infeasible);
    } else {
      // x sits on a jump with two heights. The weights sum to 1 and SOS1 lets only one be nonzero,
      // so y is t or wv and nothing in between.
      const int l1 = acc->add_col('C', 0.0, 1e30), l2 = acc->add_col('C', 0.0, 1e30);
      const int i1[3] = {y, l1, l2};
      const double v1[3] = {1.0, -t, -wv};
      genconstrs_queue_row(acc, 3, i1, v1, '=', 0.0);
      const double v2[2] = {1.0, 1.0};
      genconstrs_queue_row(acc, 2, i1 + 1, v2, '=', 1.0);
      genconstrs_queue_sos1(acc, 2, i1 + 1);
    }
    return 0;
  }
  if (interior == 1 && left_ray && right_ray) {
    const int z1 = acc->add_col('C', 0.0, 1e30), z2 = acc->add_col('C', 0.0, 1e30);
    const int i1[3] = {x, z1, z2}, i2[3] = {y, z1, z2};
    const double v1[3] = {1.0, 1.0, -1.0}, v2[3] = {1.0, t, -wv};
    genconstrs_queue_row(acc, 3, i1, v1, '=', X[g]);
    genconstrs_queue_row(acc, 3, i2, v2, '=', Y[g]);
    genconstrs_queue_sos1(acc, 2, i1 + 1);
    return 0;
  }

  // The lambda form: z0, one lambda per interior point, z_last; SOS2 over them in order.
  const int total = interior + 2;
  EnvVector<int> cols{EnvAllocator<int>(env)};
  for (int k = 0; k < total; ++k) cols.push_back(acc->add_col('C', 0.0, 1e30));
  EnvVector<int> ind{EnvAllocator<int>(env)};
  EnvVector<double> val{EnvAllocator<double>(env)};
  auto row = [&](char sense, double rhs) {
    genconstrs_queue_row(acc, static_cast<int>(ind.size()), ind.data(), val.data(), sense, rhs);
    ind.clear();
    val.clear();
  };
  auto put = [&](int c, double a) {
    ind.push_back(c);
    val.push_back(a);
  };
  put(x, 1.0);
  put(cols[0], left_ray ? 1.0 : -u);
  for (int k = 0; k < interior; ++k) put(cols[1 + k], -X[g + k]);
  put(cols[total - 1], right_ray ? -1.0 : -v);
  row('=', 0.0);
  // With points (-1, 1), (0, 0), (1, 1) and x unbounded, x = -3 needs weight 1 on the first point
  // and z0 = 2: x = -1 - 2, and y = 1 - (-1)(2) = 3.
  put(y, 1.0);
  put(cols[0], left_ray ? t : -t);
  for (int k = 0; k < interior; ++k) put(cols[1 + k], -Y[g + k]);
  put(cols[total - 1], -wv);
  row('=', 0.0);
  // Only weights enter the sum; a ray's distance has no upper limit and would break it.
  if (!left_ray) put(cols[0], 1.0);
  for (int k = 0; k < interior; ++k) put(cols[1 + k], 1.0);
  if (!right_ray) put(cols[total - 1], 1.0);
  row('=', 1.0);
  genconstrs_queue_sos(acc, 2, total, cols.data());
  // Jumps: runs of points (ends included) within kGap of the run's first x.
  EnvVector<double> px{EnvAllocator<double>(env)};
  EnvVector<int> pc{EnvAllocator<int>(env)};
  // SOS2 alone would let both points of a jump share the weight: (2, 1) and (2, 4) at half each
  // give y = 2.5. An SOS1 over each run rules that out. Ray columns have no x of their own and are
  // left out.
  if (!left_ray) {
    px.push_back(u);
    pc.push_back(cols[0]);
  }
  for (int k = 0; k < interior; ++k) {
    px.push_back(X[g + k]);
    pc.push_back(cols[1 + k]);
  }
  if (!right_ray) {
    px.push_back(v);
    pc.push_back(cols[total - 1]);
  }
  const int np = static_cast<int>(px.size());
  // A run holds at most three points, and the next one starts after its last, so no column is in
  // two of these sets.
  for (int i = 0; i < np;) {
    int j = i;
    while (j + 1 < np && j - i < 2 && px[j + 1] - px[i] <= kGap) ++j;
    if (j > i) genconstrs_queue_sos1(acc, j - i + 1, pc.data() + i);
    i = j + 1;
  }
  return 0;
}
