// Quadratic rows in the probing problem: their copy and column index, their activities
// in the counted encoding, the incremental update when a column's bounds move, and the
// bounds a quadratic row implies inside a probe.
#include <algorithm>
#include <cmath>
#include <new>

#include "kernels/boundstr_quad.h"
#include "model/marray.h"
#include "model/rowmatrix.h"
#include "presolve/prepqprobe_engine.h"
#include "presolve/prepquad_pass.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"

namespace {

// Term results at or beyond this are unbounded.
constexpr double kTermInf = 1e100;
// Term bounds that move less than this leave the activity as it is.
constexpr double kTermMove = 1e-13;
// A row is queued when its side moved by more than this.
constexpr double kQueueMove = 0.001;
constexpr double kRedundantTol = 1e-6;

// The minimum of the term (a, partner) of column j: partner -1 linear, j a square.
double term_min(int j, int partner, double a, const double* lb, const double* ub) {
  // A square needs its own case because both factors take the same value: for x in [-2, 3] two
  // independent factors could reach -6, while x times x stays at 0 or above.
  if (partner < 0) return misc_term_min_activity(j, lb, ub, a, kProbeBoundInf);
  if (partner == j) return misc_square_term_min_activity(j, lb, ub, a, kProbeBoundInf);
  return misc_bilinear_term_min_activity(j, partner, lb, ub, a, kProbeBoundInf);
}

// Adds a term's minimum (lo) and the negative of its maximum (neg = min of -a) to the
// counted sums.
void add_term(double lo, double neg, double* mn, int* kmin, double* mx, int* kmax) {
  // An unbounded term raises the count and leaves the sum alone. The count then decides in
  // prepqprobe_quadratic_activity whether the sum may be used.
  if (lo <= -kTermInf)
    ++*kmin;
  else
    *mn = prepqprobe_add_down(*mn, lo);
  if (neg <= -kTermInf)
    ++*kmax;
  else
    *mx = prepqprobe_add_up(*mx, -neg);
}

// The activity act (minimum when down, else maximum) with one term's contribution old
// replaced by nw; infinite contributions (beyond kTermInf) move the count.
void replace_term(double* act, double old, double nw, bool down) {
  // An infinite activity carries its count in its size: on the minimum side one infinite term is
  // -2 kProbeInf1 and two are -3 kProbeInf1. When the last one turns finite the value stops at
  // -kProbeInf1, which still reads as infinite because the finite sum was not kept.
  const double sign = down ? -1 : 1;
  const bool old_inf = std::fabs(old) >= kTermInf, new_inf = std::fabs(nw) >= kTermInf;
  if (old_inf && new_inf) return;
  if (old_inf) {
    *act -= sign * kProbeInf1;  // one infinite contribution fewer; no recompute
    return;
  }
  if (new_inf) {
    *act = std::fabs(*act) >= kProbeInf1 ? *act + sign * kProbeInf1 : sign * kProbeInf2;
    return;
  }
  // An infinite activity stores no finite sum, so a change between two finite contributions has
  // nothing to update.
  if (std::fabs(*act) >= kProbeInf1) return;
  if (down)
    *act = prepqprobe_add_down(prepqprobe_add_down(*act, -old), nw);
  else
    *act = prepqprobe_add_up(prepqprobe_add_up(*act, -old), nw);
}

}  // namespace

void prepqprobe_build_quadratic_rows(SolverEnv* env, const PresolveWork* w, ProbeProblem* p) {
  // Set before the early return, so a model without quadratic rows yields nq = 0 even when p is
  // reused.
  p->nq = 0;
  p->infbound = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  if (!w->has_quad_rows || w->num_quad_rows <= 0 || !w->qrow_lin_begin) return;
  p->ql_start.assign(1, 0);
  p->qq_start.assign(1, 0);
  p->ql_col.clear(), p->ql_val.clear(), p->qq_c1.clear(), p->qq_c2.clear(), p->qq_val.clear();
  p->q_rhs.clear(), p->q_range.clear(), p->q_sense.clear(), p->q_bilinear.clear();
  const int n = p->ncols;
  EnvVector<int> seen(static_cast<std::size_t>(n), -1, EnvAllocator<int>(env));
  for (int i = 0; i < w->num_quad_rows; ++i) {
    if (prepquad_is_empty(w, i)) continue;
    // Empty rows are skipped, so q can be smaller than the source row i. Ranges, activities and
    // the column index go by q.
    const int q = p->nq;
    double range = 0;
    // Keeps the width of the widest single term, its maximum less its minimum. For 3x with x in
    // [1, 4], lo is 3, neg is -12 and the width is 9. A term unbounded on either side gives
    // kProbeRangeInf.
    auto widen = [&](double lo, double neg) {
      range = std::max(range, lo <= -kTermInf || neg <= -kTermInf ? kProbeRangeInf : -neg - lo);
    };
    for (int k = w->qrow_lin_begin[i]; k < w->qrow_lin_end[i]; ++k) {
      const int j = w->qrow_lin_col[k];
      const double a = w->qrow_lin_val[k];
      p->ql_col.push_back(j);
      p->ql_val.push_back(a);
      widen(term_min(j, -1, a, p->slb.data(), p->sub.data()), term_min(j, -1, -a, p->slb.data(), p->sub.data()));
    }
    // Stays true while no column occurs in two products of the row; a square counts as one
    // occurrence, and linear terms are not looked at. The flag picks the kernel in
    // ProbeEngine::quadratic. seen holds the last row index per column, so it needs no reset
    // between rows.
    bool bilinear = true;
    for (int k = w->qrow_quad_begin[i]; k < w->qrow_quad_end[i]; ++k) {
      const int a = w->qrow_quad_col1[k], b = w->qrow_quad_col2[k];
      const double v = w->qrow_quad_val[k];
      p->qq_c1.push_back(a);
      p->qq_c2.push_back(b);
      p->qq_val.push_back(v);
      auto mark = [&](int c) {
        if (seen[static_cast<std::size_t>(c)] == q) bilinear = false;
        seen[static_cast<std::size_t>(c)] = q;
      };
      mark(a);
      if (b != a) mark(b);
      widen(term_min(a, b, v, p->slb.data(), p->sub.data()), term_min(a, b, -v, p->slb.data(), p->sub.data()));
    }
    p->ql_start.push_back(static_cast<int>(p->ql_col.size()));
    p->qq_start.push_back(static_cast<int>(p->qq_c1.size()));
    p->q_rhs.push_back(w->qrow_rhs[i]);
    p->q_sense.push_back(w->qrow_sense[i] == '=' ? '=' : '<');
    p->q_bilinear.push_back(bilinear ? 1 : 0);
    p->q_range.push_back(range);
    ++p->nq;
  }
  if (p->nq == 0) return;
  int* start = nullptr;
  int* row = nullptr;
  int* partner = nullptr;
  double* coef = nullptr;
  // Frees the four arrays on every way out, a throwing copy included.
  struct Arrays {
    // Holds the addresses of the pointers because owner is set up before
    // misc_build_var_occurrences fills them; copies taken here would still be null.
    SolverEnv* env;
    int** start;
    int** row;
    int** partner;
    double** coef;
    ~Arrays() {
      marray_free(env, *start);
      marray_free(env, *row);
      marray_free(env, *partner);
      marray_free(env, *coef);
    }
  } owner{env, &start, &row, &partner, &coef};
  if (misc_build_var_occurrences(env, n, p->nq, p->ql_start.data(), nullptr, p->ql_col.data(), p->ql_val.data(),
                                 p->qq_start.data(), nullptr, p->qq_c1.data(), p->qq_c2.data(), p->qq_val.data(), 0,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &start, &row, &partner,
                                 &coef) != 0)
    throw std::bad_alloc();
  const int total = start[n];
  p->cq_start.assign(start, start + n + 1);
  p->cq_row.assign(row, row + total);
  p->cq_partner.assign(partner, partner + total);
  p->cq_coef.assign(coef, coef + total);
}

void prepqprobe_quadratic_activity(const ProbeProblem* p, const double* lb, const double* ub, int q, double* mn,
                                   double* mx) {
  const std::size_t qu = static_cast<std::size_t>(q);
  // The sums start at minus the right-hand side, so the results compare with 0. For x + yz <= 4
  // with x in [0, 2] and y, z in [0, 3], mn is -4 and mx is 2 + 9 - 4 = 7.
  double lo = -p->q_rhs[qu], hi = -p->q_rhs[qu];
  int kmin = 0, kmax = 0;
  for (int k = p->ql_start[qu]; k < p->ql_start[qu + 1]; ++k) {
    const int j = p->ql_col[static_cast<std::size_t>(k)];
    const double a = p->ql_val[static_cast<std::size_t>(k)];
    add_term(term_min(j, -1, a, lb, ub), term_min(j, -1, -a, lb, ub), &lo, &kmin, &hi, &kmax);
  }
  for (int k = p->qq_start[qu]; k < p->qq_start[qu + 1]; ++k) {
    const int a = p->qq_c1[static_cast<std::size_t>(k)], b = p->qq_c2[static_cast<std::size_t>(k)];
    const double v = p->qq_val[static_cast<std::size_t>(k)];
    add_term(term_min(a, b, v, lb, ub), term_min(a, b, -v, lb, ub), &lo, &kmin, &hi, &kmax);
  }
  *mn = kmin ? -(kmin + 1) * kProbeInf1 : lo;
  *mx = kmax ? (kmax + 1) * kProbeInf1 : hi;
}

void ProbeEngine::update_quadratic_activities(int j, double ol, double ou, double nl, double nu, bool queue) {
  const std::size_t ju = static_cast<std::size_t>(j);
  const int first = p->cq_start[ju], last = p->cq_start[ju + 1];
  // This return leaves lb[j] and ub[j] unwritten, so a caller cannot count on this method to store
  // the new bounds.
  if (first == last) return;
  work += 3.0 * (last - first);
  // A quadratic row has two numbers here: nrows + q in amin and amax, and qbase + q in the queue.
  const int qbase = p->nrows + p->nsos + p->ngroups;
  for (int k = first; k < last; ++k) {
    const int q = p->cq_row[static_cast<std::size_t>(k)], partner = p->cq_partner[static_cast<std::size_t>(k)];
    const double a = p->cq_coef[static_cast<std::size_t>(k)];
    const std::size_t r = static_cast<std::size_t>(p->nrows + q);
    touch(p->nrows + q);
    // The term under the old bounds, then under the new ones.
    lb[j] = ol, ub[j] = ou;
    // term_min reads lb and ub, so j's old bounds are put back for the old contribution and the
    // new ones set after it. The partner is taken at its present bounds, so when both columns of a
    // product move, they need one update after the other.
    const double old_lo = term_min(j, partner, a, lb, ub), old_hi = -term_min(j, partner, -a, lb, ub);
    lb[j] = nl, ub[j] = nu;
    const double new_lo = term_min(j, partner, a, lb, ub), new_hi = -term_min(j, partner, -a, lb, ub);
    const double min_before = amin[r], max_before = amax[r];
    if (std::fabs(new_lo - old_lo) > kTermMove) replace_term(&amin[r], old_lo, new_lo, true);
    if (std::fabs(new_hi - old_hi) > kTermMove) replace_term(&amax[r], old_hi, new_hi, false);
    if (!queue) continue;
    const std::size_t qu = static_cast<std::size_t>(q);
    // A higher minimum matters if some term could still overrun the row. With amin = -3 and
    // q_range = 2, even the widest term at its maximum, the others at their minimum, leaves the
    // row at -1, so it is not queued.
    const bool min_rose = amin[r] > min_before + kQueueMove && amin[r] + p->q_range[qu] > kRedundantTol;
    const bool max_fell = p->q_sense[qu] == '=' && amax[r] < max_before - kQueueMove &&
                          amax[r] - p->q_range[qu] < -kRedundantTol;
    if (min_rose || max_fell) queue_row(qbase + q, -1.0);  // queue B
  }
}

// The bounds quadratic row q implies under the probe's bounds: binaries fixed, other
// columns through the acceptance rules.
void ProbeEngine::quadratic(int q) {
  const std::size_t qu = static_cast<std::size_t>(q);
  const int n = p->ncols;
  const int l0 = p->ql_start[qu], l1 = p->ql_start[qu + 1], q0 = p->qq_start[qu], q1 = p->qq_start[qu + 1];
  const std::size_t room = static_cast<std::size_t>(l1 - l0) + 2 * static_cast<std::size_t>(q1 - q0) + 1;
  if (qlist_.size() < static_cast<std::size_t>(n) + 1) {
    // The zeros are written when the buffers grow, not on each call. Later calls pass the scratch
    // on as the kernel left it.
    qlist_.assign(static_cast<std::size_t>(n) + 1, 0);
    qdbl_.assign(4 * (static_cast<std::size_t>(n) + 1), 0.0);
  }
  if (qcols_.size() < room) {
    qcols_.resize(room);
    qbnd_.resize(2 * room);
  }
  double* bounds = qbnd_.data();
  // The upper bounds start at the buffer's full size, not at room, because an earlier and longer
  // row may have made the buffers larger.
  const std::size_t half = qcols_.size();
  const std::size_t sn = static_cast<std::size_t>(n) + 1;
  QuadScratch scratch{qlist_.data(), qdbl_.data(), qdbl_.data() + sn, qdbl_.data() + 2 * sn, qdbl_.data() + 3 * sn};
  const QuadRowView row{l1 - l0,
                        p->ql_col.data() + l0,
                        p->ql_val.data() + l0,
                        q1 - q0,
                        p->qq_c1.data() + q0,
                        p->qq_c2.data() + q0,
                        p->qq_val.data() + q0,
                        p->q_rhs[qu],
                        p->q_sense[qu]};
  const bool eq = p->q_sense[qu] == '=';
  for (const double d : {-1.0, 1.0}) {
    // An equality restricts its terms both ways and takes both passes; a '<' row takes the pass
    // with d = 1. The second pass works on the bounds accepted in the first.
    if (d < 0 && !eq) continue;
    QuadChanges out{0, qcols_.data(), bounds, bounds + half};
    int infeasible = 0;
    double used = 0;
    if (p->q_bilinear[qu])
      boundstr_bilinear_row_bounds(lb, ub, p->type.data(), row, p->infbound, p->inttol, d, &infeasible, nullptr, &out,
                                   &used);
    else
      boundstr_quadratic_row_bounds(lb, ub, p->type.data(), row, p->infbound, p->inttol, d, &scratch, &infeasible,
                                    nullptr, &out, &used);
    work += used;
    if (infeasible) {
      conflict = true;
      return;
    }
    for (int k = 0; k < out.count && !conflict; ++k) {
      const int j = out.cols[k];
      const double L = out.lower[k], U = out.upper[k];
      work += 5;
      // A binary is fixed when one side passes 0.5: U = 0.3 fixes it at 0 and L = 0.7 at 1, while
      // a range such as [0.2, 0.9] changes nothing.
      if (p->type[static_cast<std::size_t>(j)] == 'B') {
        if (U < 0.5)
          fix_binary(j, 0);
        else if (L > 0.5)
          fix_binary(j, 1);
        continue;
      }
      accept_upper(j, U);
      if (!conflict) accept_lower(j, L);
    }
    if (conflict) return;
  }
}
