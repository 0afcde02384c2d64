// NORM and INDICATOR constraints on the presolve working model: exact forms with
// complementary pairs held by SOS of type 1, one-sided convex forms where the rest of
// the model asks only for r at least the norm, and removal with a postsolve record
// where it asks for neither side.
#include <algorithm>
#include <cmath>

#include "presolve/gcforms.h"
#include "presolve/gctranslate.h"
#include "model/genconstrs.h"
#include "presolve/preplog.h"
#include "presolve/prepmark.h"
#include "presolve/prepwork.h"
#include "runtime/misc_clean.h"
#include "runtime/param.h"
#include "runtime/parinit.h"
#include "runtime/sort.h"

namespace {

constexpr double kNormInfinity = 1e100;
// A bound this close to 0 counts as 0 for the slack choice and the one-sided forms.
constexpr double kNearZero = 1e-10;

// The smallest |x| over [l, u]: 2 for [2, 5], 3 for [-5, -3], and 0 for an interval that contains
// 0.
double dist0(double l, double u) { return l > 0 ? l : (u < 0 ? -u : 0.0); }

int postsolve_kind(double p) {
  if (p == 0.0) return 2;
  if (p == 1.0) return 3;
  if (p == 2.0) return 4;
  return 5;
}

}  // namespace

// Range of the norm over the box of operand bounds. With weights 1 and 2 on [-1, 3] and [2, 4],
// order 1 gives lo = 0 + 2*2 = 4 and hi = 3 + 2*4 = 11. Any order besides 0, 1 and 2 is handled as
// the infinity norm, whose lo stays at 0: a valid bound, though a weak one.
void genconstrs_norm_bounds(double p, int count, const double* wt, const double* l, const double* u, double tol,
                            double* lo, double* hi) {
  double a = 0.0, b = 0.0;
  for (int i = 0; i < count; ++i) {
    const double big = std::max(std::fabs(l[i]), std::fabs(u[i]));
    if (p == 0.0) {
      if (l[i] > tol || u[i] < -tol) a += wt[i];
      if (l[i] < -tol || u[i] > tol) b += wt[i];
    } else if (p == 1.0) {
      a += wt[i] * dist0(l[i], u[i]);
      b += wt[i] * big;
    } else if (p == 2.0) {
      const double d = dist0(l[i], u[i]);
      a += wt[i] * d * d;
      b += wt[i] * big * big;
    } else {
      b = std::max(b, big);
    }
  }
  if (p == 2.0) {
    a = std::sqrt(a);
    b = b >= 1e30 ? 1e30 : std::sqrt(b);
  }
  *lo = std::max(a, -1e30);
  *hi = std::min(b, 1e30);
}

// Bound changes go straight to w, while columns, rows and sets wait in acc. r is made nonnegative,
// operands are merged into weights, and the norm's range together with marks decides which sides
// of r = norm need modelling. A return through record leaves a postsolve entry for r, because the
// queued form does not pin r to the norm; the exact forms return 0 without one.
int genconstrs_translate_norm(SolverEnv* env, PresolveWork* w, const GenConstrRecord* rec,
                              const unsigned char* marks, GcAccum* acc, int* infeasible, int* norm0_upper) {
  const int r = rec->Var1;
  const double p = rec->Scalar >= kNormInfinity ? kNormInfinity : rec->Scalar;
  if (p == 0.0 && w->vtype && w->vtype[r] == 'C') {
    w->vtype[r] = 'I';
    ++w->num_integer;
    if (w->marks) prepmark_mark_column(w->marks, r);
    // Passing r's own upper bound again applies the new integer type to it: 3.7 is rounded down to
    // 3. The type has to change first, since the rounding is for columns that are not continuous.
    genconstrs_lower_ub(env, w, r, w->ub[r], infeasible);
    if (*infeasible) return 0;
  }
  genconstrs_raise_lb(env, w, r, 0.0, infeasible);
  if (*infeasible) return 0;

  // Operands by column; the weight of each is its multiplicity.
  int n = rec->Count;
  EnvVector<int> ops(rec->Ind, rec->Ind + n, EnvAllocator<int>(env));
  EnvVector<double> wt(static_cast<std::size_t>(n), 1.0, EnvAllocator<double>(env));
  misc_clean_sparse_vector(&n, ops.data(), wt.data(), nullptr, 0.0);
  ops.resize(static_cast<std::size_t>(n));
  wt.resize(static_cast<std::size_t>(n));

  if (p == 1.0 || p == 2.0) {
    const auto self = std::find(ops.begin(), ops.end(), r);
    if (self != ops.end()) {
      // r = |r| + (the rest) leaves r free only when the rest is 0.
      for (int i = 0; i < n && !*infeasible; ++i) {
        // With weight 1, r cancels on both sides and stays free. With weight 2, r = 2r + rest and
        // r >= 0 leave r = 0, so r is fixed along with the others.
        if (ops[i] == r && wt[i] <= 1.0) continue;
        genconstrs_raise_lb(env, w, ops[i], 0.0, infeasible);
        if (!*infeasible) genconstrs_lower_ub(env, w, ops[i], 0.0, infeasible);
      }
      return 0;
    }
  }

  EnvVector<double> l{EnvAllocator<double>(env)}, u{EnvAllocator<double>(env)};
  for (int i = 0; i < n; ++i) {
    l.push_back(w->lb[ops[i]]);
    u.push_back(w->ub[ops[i]]);
  }
  const double itol = param_dbl<param_row("IntFeasTol")>(env);
  double lo, hi;
  genconstrs_norm_bounds(p, n, wt.data(), l.data(), u.data(), itol, &lo, &hi);
  const unsigned char mark = marks ? marks[r] : (kLockUp | kLockDown);
  // Besides the marks, r's own bounds can call for a side. If lb(r) = 2 while the operands could
  // all be 0, r = 2 would pass without the side r <= norm; if ub(r) = 5 while the norm can reach
  // 11, the operands must be held down through r >= norm.
  const bool upper = w->lb[r] > lo + 1e-6 || (mark & kLockUp);
  const bool lower = w->ub[r] < hi - 1e-6 || (mark & kLockDown);
  const int kind = postsolve_kind(p);
  // direction tells which side was queued: 0 for r >= norm, 1 for r <= norm, 2 for neither.
  auto record = [&](int direction) {
    return preputil_push_genconstr_value(env, w, r, n, ops.data(), wt.data(), kind, direction, 0.0);
  };
  if (!upper && !lower) return record(2);

  if (p == 0.0) {
    EnvVector<int> ind{EnvAllocator<int>(env)};
    EnvVector<double> val{EnvAllocator<double>(env)};
    EnvVector<int> b{EnvAllocator<int>(env)};
    double total = 0.0;
    for (int i = 0; i < n; ++i) {
      // b_i = 1 forces operand i to 0 through the set, and the row after the loop reads sum wt b +
      // r = total. With three operands of weight 1 and two b at 1, r = 3 - 2 = 1. An operand at 0
      // may still have b = 0, so this gives r >= norm and no more.
      b.push_back(acc->add_col('B', 0.0, 1.0));
      const int pair[2] = {b[i], ops[i]};
      genconstrs_queue_sos1(acc, 2, pair);
      ind.push_back(b[i]);
      val.push_back(wt[i]);
      total += wt[i];
    }
    ind.push_back(r);
    val.push_back(1.0);
    genconstrs_queue_clean_row(acc, static_cast<int>(ind.size()), ind.data(), val.data(), total);
    if (!upper) return record(0);
    // An operand counted as nonzero is at least 100 IntFeasTol away from 0.
    for (int i = 0; i < n; ++i) {
      const double pu = std::max(u[i], 0.0), qu = std::max(-l[i], 0.0);
      const int pc = acc->add_col('C', 0.0, pu), qc = acc->add_col('C', 0.0, qu);
      int ri[3];
      double rv[3];
      int k = 0;
      ri[k] = ops[i];
      rv[k++] = 1.0;
      if (pu > 0) {
        ri[k] = pc;
        rv[k++] = -1.0;
      }
      if (qu > 0) {
        ri[k] = qc;
        rv[k++] = 1.0;
      }
      genconstrs_queue_row(acc, k, ri, rv, '=', 0.0);
      if (pu > 0 && qu > 0) {
        const int pair[2] = {pc, qc};
        genconstrs_queue_sos1(acc, 2, pair);
      }
      const int gi[3] = {b[i], pc, qc};
      const double gv[3] = {-100.0 * itol, -1.0, -1.0};
      // Reads p + q >= 100 IntFeasTol (1 - b): with IntFeasTol 1e-5, b = 0 asks for |x| >= 0.001,
      // while b = 1 asks for nothing.
      genconstrs_queue_row(acc, 3, gi, gv, '<', -100.0 * itol);
    }
    *norm0_upper = 1;
    return 0;
  }

  if (p == 1.0) {
    EnvVector<int> ind{EnvAllocator<int>(env)};
    EnvVector<double> val{EnvAllocator<double>(env)};
    if (upper) {  // t_i = |x_i| exactly through the pair p_i, q_i
      for (int i = 0; i < n; ++i) {
        const int pc = acc->add_col('C', 0.0, 1e30), qc = acc->add_col('C', 0.0, 1e30);
        const int tc = acc->add_col('C', 0.0, 1e30);
        // The rows say p = t - x and q = t + x, so p, q >= 0 give t >= |x| and the set makes one
        // of the two tight. For x = -3: q = 0, t = 3, p = 6.
        const int i1[3] = {tc, ops[i], pc}, i2[3] = {tc, ops[i], qc};
        const double v1[3] = {-1.0, 1.0, 1.0}, v2[3] = {-1.0, -1.0, 1.0};
        genconstrs_queue_row(acc, 3, i1, v1, '=', 0.0);
        genconstrs_queue_row(acc, 3, i2, v2, '=', 0.0);
        const int pair[2] = {pc, qc};
        genconstrs_queue_sos1(acc, 2, pair);
        ind.push_back(tc);
        val.push_back(wt[i]);
      }
      ind.push_back(r);
      val.push_back(-1.0);
      genconstrs_queue_row(acc, static_cast<int>(ind.size()), ind.data(), val.data(), '=', 0.0);
      return 0;
    }
    for (int i = 0; i < n; ++i) {
      // An operand of known sign enters directly as x or -x; one that can take both signs gets t
      // >= x and t >= -x. A t above |x| does no harm, since t = |x| remains a feasible choice.
      if (l[i] >= -kNearZero) {
        ind.push_back(ops[i]);
        val.push_back(wt[i]);
      } else if (u[i] <= kNearZero) {
        ind.push_back(ops[i]);
        val.push_back(-wt[i]);
      } else {
        const int tc = acc->add_col('C', 0.0, 1e30);
        const int i1[2] = {tc, ops[i]};
        const double v1[2] = {-1.0, 1.0}, v2[2] = {-1.0, -1.0};
        genconstrs_queue_row(acc, 2, i1, v1, '<', 0.0);
        genconstrs_queue_row(acc, 2, i1, v2, '<', 0.0);
        ind.push_back(tc);
        val.push_back(wt[i]);
      }
    }
    ind.push_back(r);
    val.push_back(-1.0);
    genconstrs_queue_row(acc, static_cast<int>(ind.size()), ind.data(), val.data(), '<', 0.0);
    return record(0);
  }

  if (p == 2.0) {
    EnvVector<int> q{EnvAllocator<int>(env)};
    EnvVector<double> qv{EnvAllocator<double>(env)};
    // The row is sum wt x^2 - r^2 <= 0, or its negative when r <= norm alone is needed. Squaring
    // loses the sign of r, which the bound r >= 0 set above restores.
    const double sign = upper && !lower ? -1.0 : 1.0;
    for (int i = 0; i < n; ++i) {
      q.push_back(ops[i]);
      qv.push_back(sign * wt[i]);
    }
    q.push_back(r);
    qv.push_back(-sign);
    const int nq = static_cast<int>(q.size());
    genconstrs_queue_qconstr(acc, 0, nullptr, nullptr, nq, q.data(), q.data(), qv.data(), upper && lower ? '=' : '<',
                             0.0);
    if (upper && lower) return 0;
    return record(upper ? 1 : 0);
  }

  // Infinity norm.
  if (upper) {
    EnvVector<int> z{EnvAllocator<int>(env)}, z2{EnvAllocator<int>(env)};
    for (int i = 0; i < n; ++i) {
      const int s1 = acc->add_col('C', 0.0, 1e30), s2 = acc->add_col('C', 0.0, 1e30);
      const int b1 = acc->add_col('B', 0.0, 1.0), b2 = acc->add_col('B', 0.0, 1.0);
      const int i1[3] = {r, ops[i], s1}, i2[3] = {r, ops[i], s2};
      const double v1[3] = {1.0, -1.0, -1.0}, v2[3] = {1.0, 1.0, -1.0};
      // s1 = r - x and s2 = r + x, both nonnegative, give r >= |x|; b1 = 1 then forces r = x and
      // b2 = 1 forces r = -x. The merging queue call matters when r is itself an operand and would
      // appear twice in the row.
      genconstrs_queue_clean_row(acc, 3, i1, v1, 0.0);
      genconstrs_queue_clean_row(acc, 3, i2, v2, 0.0);
      const int p1[2] = {s1, b1}, p2[2] = {s2, b2};
      genconstrs_queue_sos1(acc, 2, p1);
      genconstrs_queue_sos1(acc, 2, p2);
      z.push_back(b1);
      z2.push_back(b2);
    }
    const int uc = acc->add_col('B', 0.0, 1.0), uc2 = acc->add_col('B', 0.0, 1.0);
    for (auto [list, last] : {std::pair{&z, uc}, std::pair{&z2, uc2}}) {
      EnvVector<double> ones(list->size(), 1.0, EnvAllocator<double>(env));
      list->push_back(last);
      ones.push_back(-1.0);
      genconstrs_queue_row(acc, static_cast<int>(list->size()), list->data(), ones.data(), '=', 0.0);
    }
    const int ui[2] = {uc, uc2};
    const double uv[2] = {1.0, 1.0};
    // Together with the two sums this sets exactly one b to 1, so r equals some x or -x. For
    // operands (-4, 3) and r = 4 it is the first operand's b2, with uc2 = 1.
    genconstrs_queue_row(acc, 2, ui, uv, '=', 1.0);
    return 0;
  }
  for (int i = 0; i < n; ++i) {
    if (ops[i] == r) continue;
    const int ind[2] = {r, ops[i]};
    if (u[i] > kNearZero) {
      const double v[2] = {-1.0, 1.0};
      genconstrs_queue_row(acc, 2, ind, v, '<', 0.0);
    }
    if (l[i] < -kNearZero) {
      const double v[2] = {-1.0, -1.0};
      genconstrs_queue_row(acc, 2, ind, v, '<', 0.0);
    }
  }
  return record(0);
}

int genconstrs_translate_indicator(SolverEnv* env, PresolveWork* w, const GenConstrRecord* rec, GcAccum* acc,
                                   int* infeasible) {
  const int z = rec->Var1;
  genconstrs_make_binary(env, w, z, infeasible);
  if (*infeasible) return 0;
  const double b = rec->Scalar;
  const char sense = rec->Sense;
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);

  int slack = -1;
  // A single operand with a positive coefficient and right side 0 can serve as its own slack: for
  // 2x <= 0 with lb(x) = 0 the condition means x = 0, which the set with the trigger enforces
  // without a new slack or row.
  if (rec->Count == 1 && rec->Val[0] >= 1e-4 && std::fabs(b) < kNearZero) {
    const int x = rec->Ind[0];
    if (sense == '=' || (sense == '<' && std::fabs(w->lb[x]) <= kNearZero) ||
        (sense == '>' && std::fabs(w->ub[x]) <= kNearZero))
      slack = x;
  }
  if (slack < 0) {
    bool integral = std::fabs(b - std::round(b)) <= kNearZero;
    for (int j = 0; j < rec->Count && integral; ++j) {
      const int c = rec->Ind[j];
      integral = (w->vtype && w->vtype[c] != 'C') && std::fabs(rec->Val[j] - std::round(rec->Val[j])) <= kNearZero;
    }
    // The slack s enters as a x - s <= b, or = b with s free for an equality, so s = 0 restores
    // the condition. A '>' condition is negated first: x >= 2 becomes -x - s <= -2.
    slack = acc->add_col(integral ? 'I' : 'C', sense == '=' ? -inf : 0.0, inf);
    int n = rec->Count;
    EnvVector<int> ind(rec->Ind, rec->Ind + n, EnvAllocator<int>(env));
    EnvVector<double> val(rec->Val, rec->Val + n, EnvAllocator<double>(env));
    sort_int_asc_dbl(n, ind.data(), val.data());
    int k = 0;
    for (int j = 0; j < n; ++j) {
      if (k > 0 && ind[k - 1] == ind[j]) {
        val[k - 1] += val[j];
      } else {
        ind[k] = ind[j];
        val[k++] = val[j];
      }
    }
    ind.resize(static_cast<std::size_t>(k));
    val.resize(static_cast<std::size_t>(k));
    const double flip = sense == '>' ? -1.0 : 1.0;
    for (double& v : val) v *= flip;
    ind.push_back(slack);
    val.push_back(-1.0);
    genconstrs_queue_row(acc, k + 1, ind.data(), val.data(), sense == '=' ? '=' : '<', flip * b);
  }

  // The set holds {trigger, slack}, so trigger = 1 forces the slack to 0. When the condition
  // belongs to z = 0, the trigger is a new binary equal to 1 - z.
  int trigger = z;
  if (rec->Var2 == 0) {
    trigger = acc->add_col('B', 0.0, 1.0);
    const int ind[2] = {z, trigger};
    const double val[2] = {1.0, 1.0};
    genconstrs_queue_row(acc, 2, ind, val, '=', 1.0);
  }
  // Reached when z is its own slack, as in z = 1 implies z = 0: z = 1 contradicts itself, so z is
  // fixed at 0 instead of being listed twice in a set.
  if (slack == trigger) {
    genconstrs_lower_ub(env, w, trigger, 0.0, infeasible);
    return 0;
  }
  const int pair[2] = {trigger, slack};
  genconstrs_queue_sos1(acc, 2, pair);
  return 0;
}
