// Effective senses of quadratic and bilinear constraints, and the violation of the
// reversed envelope for constraints that are tight at an optimum.
//
// A constraint is tight at an optimum when the terms that only it holds back (their
// columns locked in the raising direction by it alone) can be raised until it binds:
// then some optimum has it as an equality, and the search may treat it as '='. Every row
// is read in its '<' form: a '>' row with its coefficients and right-hand side negated.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "mip/bilinear.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"

namespace {

// The reading that decides '=' leaves this slack below the right-hand side.
constexpr double kTightSlack = 1e-10;
// Sums treat this value as infinite. bound_product returns it with a sign instead of multiplying
// huge bounds, so callers can test a term with >= or <= before adding it to a running sum.
constexpr double kActInf = 1e100;

bool finite_bound(double v) { return std::fabs(v) < kBilinearInfBound; }

// The zero test has to come first: with v = 0 and an infinite w, the sign rule on the next line
// would report an infinite product, although a column fixed at 0 contributes nothing.
double bound_product(double v, double w) {
  if (v == 0.0 || w == 0.0) return 0.0;
  if (!finite_bound(v) || !finite_bound(w)) return (v > 0) == (w > 0) ? kActInf : -kActInf;
  return v * w;
}

// Range of c x y (c x^2 when x == y) over the box.
void term_range(int x, int y, double c, const double* lb, const double* ub, double* lo, double* hi) {
  double mn = kActInf, mx = -kActInf;
  if (x == y) {
    const double l = lb[x], u = ub[x];
    // A square is largest at one end of the range and smallest at the end nearer zero, or 0 when
    // the range contains zero. For x in [-2, 3] and c = -1, big is 9 and small is 0, so the term
    // ranges over [-9, 0].
    const double big = std::max(bound_product(l, l), bound_product(u, u));
    const double small = (l <= 0 && u >= 0) ? 0.0 : std::min(bound_product(l, l), bound_product(u, u));
    mn = std::min(bound_product(c, big), bound_product(c, small));
    mx = std::max(bound_product(c, big), bound_product(c, small));
  } else {
    // A product of two different columns takes its extremes at corners of the box. With x in [-1,
    // 2], y in [3, 4] and c = 2 the corner products are -3, -4, 6 and 8, giving the range [-8,
    // 16].
    const double corners[4] = {bound_product(lb[x], lb[y]), bound_product(lb[x], ub[y]),
                               bound_product(ub[x], lb[y]), bound_product(ub[x], ub[y])};
    for (double v : corners) {
      mn = std::min(mn, bound_product(c, v));
      mx = std::max(mx, bound_product(c, v));
    }
  }
  *lo = mn;
  *hi = mx;
}

bool straddles(int j, const double* lb, const double* ub) { return lb[j] < 0 && ub[j] > 0; }

// A constraint's terms in '<' form, gathered from the model's arrays.
struct ReadRow {
  // nlin and nquad hold the used lengths; the buffers may be one longer, so that an empty part
  // still has storage. The values and rhs are negated together for a '>' constraint, so users
  // never look at the sense again.
  EnvBuffer<int> lcol, qx, qy;
  EnvBuffer<double> lval, qval;
  int nlin = 0, nquad = 0;
  double rhs = 0.0;
};

}  // namespace

// An up lock means that raising the column can push the '<' row towards violation, a down lock the
// same for lowering it. A scale of -1 counts the reversed row. A zero coefficient counts as an up
// lock, which can only make a column look more held than it is.
void bilinear_lock_linear_terms(int count, const int* cols, const double* vals, double scale, int* down, int* up) {
  for (int p = 0; p < count; ++p) {
    if (scale * vals[p] < 0) ++down[cols[p]];
    else ++up[cols[p]];
  }
}

// Adds the locks of c x y in '<' form. bilinear_tight_at_optimum calls this again to learn a
// term's own share of the totals, so both uses must keep counting alike. A square counts 2, one
// for each factor.
void bilinear_lock_quadratic_term(int x, int y, double c, const double* lb, const double* ub, int* down, int* up) {
  if (x == y) {
    if (lb[x] >= 0) (c >= 0 ? up[x] : down[x]) += 2;
    else {
      // A column that can be negative: the square moves both ways (left open for ub <= 0;
      // counted in both directions, which only holds dual reductions back).
      up[x] += 2;
      down[x] += 2;
    }
    return;
  }
  // The coefficient of v is c w, so the signs w can take decide the direction. For c = 2 and w in
  // [-1, 3], v gets one up and one down lock; if w is fixed at 0, v gets none.
  auto one = [&](int v, int w) {
    const bool pos = ub[w] > 0, neg = lb[w] < 0;
    if (pos && c >= 0) ++up[v];
    if (neg && c <= 0) ++up[v];
    if (pos && c < 0) ++down[v];
    if (neg && c > 0) ++down[v];
  };
  one(x, y);
  one(y, x);
}

void bilinear_lock_quadratic_terms(int count, const int* rows, const int* cols, const double* vals, double scale,
                                   const double* lb, const double* ub, int* down, int* up) {
  for (int p = 0; p < count; ++p) bilinear_lock_quadratic_term(rows[p], cols[p], scale * vals[p], lb, ub, down, up);
}

// Returns 1 when the row must be able to bind: the free terms at their maximum plus the other
// terms at their minimum reach rhs. For x + y <= 4 with x free in [0, 3] and y in [1, 5], 3 + 1
// reaches 4; with y in [0, 5] it does not. The locks must already cover the whole model, this row
// included.
int bilinear_tight_at_optimum(int nlin, const int* lcol, const double* lval, int nquad, const int* qx, const int* qy,
                              const double* qval, double rhs, const char* types, const double* lb, const double* ub,
                              const int* down, const int* up) {
  double free_max = 0.0, other_min = 0.0;
  bool other_unbounded = false;
  for (int p = 0; p < nlin; ++p) {
    const int j = lcol[p];
    const double a = lval[p];
    if (a == 0.0) continue;
    // The single lock in the raising direction is then this row's own, so neither the objective
    // nor another constraint resists the move. Only continuous columns qualify, because an integer
    // one could jump past the point where the row binds.
    const bool is_free = types[j] == 'C' && (a > 0 ? up[j] : down[j]) == 1;
    const double hi = bound_product(a, a > 0 ? ub[j] : lb[j]);
    const double lo = bound_product(a, a > 0 ? lb[j] : ub[j]);
    if (is_free) {
      // A free term without an upper limit can outweigh any finite value of the rest, so the
      // answer is 1 even if another term is unbounded below.
      if (hi >= kActInf) return 1;
      free_max += hi;
    } else if (lo <= -kActInf) {
      // Only noted here, since a later free term with an infinite maximum may still settle the
      // answer as 1.
      other_unbounded = true;
    } else {
      other_min += lo;
    }
  }
  for (int p = 0; p < nquad; ++p) {
    const int x = qx[p], y = qy[p];
    const double c = qval[p];
    if (c == 0.0) continue;
    bool is_free = types[x] == 'C' && types[y] == 'C';
    if (is_free) {
      // The term's own locks, counted from zero on a two-slot copy of its columns.
      const int xs = 0, ys = x == y ? 0 : 1;
      const double blb[2] = {lb[x], lb[y]}, bub[2] = {ub[x], ub[y]};
      int od[2] = {0, 0}, ou[2] = {0, 0};
      bilinear_lock_quadratic_term(xs, ys, c, blb, bub, od, ou);
      // When a column can change sign, the direction that raises the product depends on the other
      // column's value. Then every lock on both columns, up and down, must come from this term.
      // Otherwise only the directions the term itself locks are compared: for c = 1 and both
      // ranges nonnegative, down locks from elsewhere do not matter.
      const bool all = straddles(x, lb, ub) || straddles(y, lb, ub);
      const int cols[2] = {x, y};
      for (int s = 0; s <= ys && is_free; ++s) {
        const int j = cols[s];
        if (all) is_free = up[j] == ou[s] && down[j] == od[s];
        else is_free = (ou[s] == 0 || up[j] == ou[s]) && (od[s] == 0 || down[j] == od[s]);
      }
    }
    double lo = 0.0, hi = 0.0;
    term_range(x, y, c, lb, ub, &lo, &hi);
    if (is_free) {
      if (hi >= kActInf) return 1;
      free_max += hi;
    } else if (lo <= -kActInf) {
      other_unbounded = true;
    } else {
      other_min += lo;
    }
  }
  if (other_unbounded) return 0;
  // Without free terms this asks whether the minimum activity alone reaches rhs, in which case
  // every feasible point is already tight.
  return free_max + other_min >= rhs - kTightSlack ? 1 : 0;
}

// Works in two passes, because the test needs the locks of all constraints before it can judge
// one. The result lists the quadratic constraints first, then the bilinear ones from index nq; the
// caller frees it with malloc_free. It stays null when there are no such constraints or when
// memory runs out (10001).
int bilinear_effective_senses(SolverEnv* env, const ModelData* d, const char* types, char** out, double* work) {
  *out = nullptr;
  const int nq = d->NumQConstrs, nb = d->NumBilinear, n = d->NumVars, m = d->NumConstrs;
  if (nq + nb == 0) return 0;
  const double* lb = d->Lb;
  const double* ub = d->Ub;
  EnvBuffer<int> down, up, rowlo;
  if (!down.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !up.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return 10001;
  auto* senses = static_cast<char*>(malloc_calloc(env, static_cast<std::size_t>(nq + nb) + 1, 1));
  if (!senses) return 10001;
  int* dn = down.data();
  int* upp = up.data();
  // The objective counts as a lock against the direction that raises its cost, so a free column
  // can move without making the solution worse.
  for (int j = 0; j < n; ++j) {
    if (d->Obj[j] < 0) ++dn[j];
    else if (d->Obj[j] > 0) ++upp[j];
  }
  if (d->NumQNZs > 0) bilinear_lock_quadratic_terms(d->NumQNZs, d->QRow, d->QCol, d->QVal, 1.0, lb, ub, dn, upp);
  // Linear rows outside the linearisation rows.
  const int skip_b = d->BLFirstRow ? d->BLFirstRow[0] : m, skip_e = d->BLFirstRow ? d->BLFirstRow[nb] : m;
  for (int j = 0; j < n; ++j) {
    for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p) {
      const int i = d->RowIndex[p];
      // These rows restate bilinear constraints that are counted from their own terms below.
      // Counting both would give a column a second lock and hide that one constraint alone holds
      // it.
      if (i >= skip_b && i < skip_e) continue;
      const char s = d->Sense[i];
      const double v = s == '>' ? -d->ColValue[p] : d->ColValue[p];
      if (s == '=') {
        ++dn[j];
        ++upp[j];
      } else if (v < 0) {
        ++dn[j];
      } else {
        ++upp[j];
      }
    }
  }
  if (work) *work += static_cast<double>(d->NumNZs);
  for (int k = 0; k < d->NumSOS; ++k)
    for (int p = d->SOSStart[k]; p < d->SOSStart[k + 1]; ++p) {
      const int j = d->SOSMember[p];
      // Moving a member away from zero may break the set, so each direction in which its bounds
      // allow a nonzero value is locked.
      if (lb[j] < 0) ++dn[j];
      if (ub[j] > 0) ++upp[j];
    }
  // One reading per constraint: '<' form terms, shared by the lock count and the test.
  auto read_quadratic = [&](int k, ReadRow& r) -> bool {
    const int lb0 = d->QCLinStart[k], le = d->QCLinStart[k + 1], qb = d->QCQuadStart[k], qe = d->QCQuadStart[k + 1];
    const double sg = d->QCSense[k] == '>' ? -1.0 : 1.0;
    r.nlin = le - lb0;
    r.nquad = qe - qb;
    if (!r.lcol.alloc_zeroed(env, static_cast<std::size_t>(r.nlin) + 1) ||
        !r.lval.alloc_zeroed(env, static_cast<std::size_t>(r.nlin) + 1) ||
        !r.qx.alloc_zeroed(env, static_cast<std::size_t>(r.nquad) + 1) ||
        !r.qy.alloc_zeroed(env, static_cast<std::size_t>(r.nquad) + 1) ||
        !r.qval.alloc_zeroed(env, static_cast<std::size_t>(r.nquad) + 1))
      return false;
    for (int p = 0; p < r.nlin; ++p) {
      r.lcol[static_cast<std::size_t>(p)] = d->QCLinInd[lb0 + p];
      r.lval[static_cast<std::size_t>(p)] = sg * d->QCLinVal[lb0 + p];
    }
    for (int p = 0; p < r.nquad; ++p) {
      r.qx[static_cast<std::size_t>(p)] = d->QCQuadRow[qb + p];
      r.qy[static_cast<std::size_t>(p)] = d->QCQuadCol[qb + p];
      r.qval[static_cast<std::size_t>(p)] = sg * d->QCQuadVal[qb + p];
    }
    r.rhs = sg * d->QCRhs[k];
    return true;
  };
  auto read_bilinear = [&](int k, ReadRow& r) -> bool {
    const int b = d->BLStart[k], e = d->BLStart[k + 1];
    const double sg = d->BLSense[k] == '>' ? -1.0 : 1.0;
    r.nlin = e - b;
    r.nquad = 1;
    if (!r.lcol.alloc_zeroed(env, static_cast<std::size_t>(r.nlin) + 1) ||
        !r.lval.alloc_zeroed(env, static_cast<std::size_t>(r.nlin) + 1) || !r.qx.alloc_zeroed(env, 1) ||
        !r.qy.alloc_zeroed(env, 1) || !r.qval.alloc_zeroed(env, 1))
      return false;
    for (int p = 0; p < r.nlin; ++p) {
      r.lcol[static_cast<std::size_t>(p)] = d->BLInd[b + p];
      r.lval[static_cast<std::size_t>(p)] = sg * d->BLVal[b + p];
    }
    r.qx[0] = d->BLVar1[k];
    r.qy[0] = d->BLVar2[k];
    r.qval[0] = sg * d->BLCoef[k];
    r.rhs = sg * d->BLRhs[k];
    return true;
  };
  auto sense_of = [&](int t) { return t < nq ? d->QCSense[t] : d->BLSense[t - nq]; };
  auto read = [&](int t, ReadRow& r) { return t < nq ? read_quadratic(t, r) : read_bilinear(t - nq, r); };
  // First pass: adds the locks of every quadratic and bilinear constraint.
  for (int t = 0; t < nq + nb; ++t) {
    ReadRow r;
    if (!read(t, r)) {
      malloc_free(env, senses);
      return 10001;
    }
    const bool eq = sense_of(t) == '=';
    if (eq) {
      for (int p = 0; p < r.nlin; ++p) {
        ++dn[r.lcol[static_cast<std::size_t>(p)]];
        ++upp[r.lcol[static_cast<std::size_t>(p)]];
      }
    } else {
      bilinear_lock_linear_terms(r.nlin, r.lcol.data(), r.lval.data(), 1.0, dn, upp);
    }
    bilinear_lock_quadratic_terms(r.nquad, r.qx.data(), r.qy.data(), r.qval.data(), 1.0, lb, ub, dn, upp);
    // An equality also holds back the opposite direction, so its quadratic terms are counted once
    // more with the sign turned.
    if (eq) bilinear_lock_quadratic_terms(r.nquad, r.qx.data(), r.qy.data(), r.qval.data(), -1.0, lb, ub, dn, upp);
    if (work) *work += r.nlin + 2.0 * r.nquad;
  }
  // Second pass: the lock totals are now complete, and each inequality is read again and tested
  // against them.
  for (int t = 0; t < nq + nb; ++t) {
    const char s = sense_of(t);
    senses[t] = s;
    if (s == '=') continue;
    ReadRow r;
    if (!read(t, r)) {
      malloc_free(env, senses);
      return 10001;
    }
    if (bilinear_tight_at_optimum(r.nlin, r.lcol.data(), r.lval.data(), r.nquad, r.qx.data(), r.qy.data(),
                                  r.qval.data(), r.rhs, types, lb, ub, dn, upp))
      senses[t] = '=';
    if (work) *work += r.nlin + 2.0 * r.nquad;
  }
  *out = senses;
  return 0;
}

// Replaces the state's array. The old one is released and the pointer cleared first, so a failed
// rebuild leaves null, which bilinear_reverse_violation takes as nothing to check.
int bilinear_setup_senses(SolverEnv* env, MipState* s, double* work) {
  malloc_free(env, s->bilinear_senses);
  s->bilinear_senses = nullptr;
  return bilinear_effective_senses(env, s->model->Data, s->col_types, &s->bilinear_senses, work);
}

// Raises viol[k] for inequalities treated as '=', and leaves the other entries alone. The caller
// must fill viol beforehand, since the larger of the old and new value is kept.
void bilinear_reverse_violation(const ModelData* d, const char* eff_senses, const double* lb, const double* ub,
                                const double* x, double* viol, double* work) {
  if (!eff_senses) return;
  const int nq = d->NumQConstrs;
  for (int k = 0; k < d->NumBilinear; ++k) {
    if (d->BLSense[k] == '=' || eff_senses[nq + k] != '=') continue;
    double f = 0.0;
    for (int p = d->BLStart[k]; p < d->BLStart[k + 1]; ++p) f += d->BLVal[p] * x[d->BLInd[p]];
    BilinearEnvelope e;
    bilinear_envelope(d, lb, ub, k, 0.0, 0.0, 1, &e);
    double v = 0.0;
    const double xv = x[d->BLVar1[k]], yv = x[d->BLVar2[k]];
    for (int r = 0; r < kEnvelopeRows; ++r) {
      // Only rows purely in the two product columns can be evaluated at x here, so rows with an
      // auxiliary coefficient are passed over.
      if (!e.flag[r] || e.auxcoef[r] != 0.0) continue;
      const double lin = r < 2 ? -f : f;
      // Because v starts at 0, rows that hold with slack add nothing and the worst broken row sets
      // the value.
      v = std::max(v, e.ycoef[r] * yv + e.xcoef[r] * xv + lin - e.rhs[r]);
    }
    viol[k] = std::max(viol[k], v);
    if (work) *work += 3.0 * (d->BLStart[k + 1] - d->BLStart[k]) + 7.0;
  }
}
