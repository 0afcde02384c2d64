// Partial pricing of the primal simplex: multipliers, the candidate list (mode 1) and
// the linked buckets (mode 2), and the choice of the entering variable.
//
// Priced variables keep their reduced cost in RedCost sign-adjusted (negative means
// attractive); a free or superbasic variable (status -3) keeps d_j itself and is always
// attractive. In piecewise-linear runs (w.Pwl) a column is priced on its current
// segment; one resting on a breakpoint that is not attractive there but would be on the
// neighbouring segment is moved to that segment (at the same value) and priced there.
#include "simplex/ppart.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "simplex/pwsopt.h"
#include "simplex/fbtran.h"
#include "simplex/putility.h"
#include "simplex/simplex.h"

namespace {

constexpr int kBuckets = 101;
constexpr int kFreeBucket = 100;

// What the phase prices: phase one while basic variables are infeasible, with the true
// costs only while Composite is set, and its tolerance scaled by the weight.
struct PhaseRule {
  bool objective;
  double tol;
};

template <class Real>
PhaseRule phase_rule(const SimplexWork& w, const PrimalPricing<Real>& pp) {
  if (w.InfeasCount > 0) return {pp.Composite != 0, pp.PhaseOneTol * pp.InfeasWeight};
  return {true, w.OptTol};
}

// d_j of a nonbasic variable under the phase's objective.
template <class Real>
Real reduced_cost(const SimplexWork& w, const Real* y, int j, bool objective) {
  const Real c = objective && j < w.Cols ? Real(w.Obj[j]) : Real(0);
  return c - simplex_column_dot(w, j, y);
}

// Cost of basis position p in the phase: the true cost while it counts, and the
// infeasibility weight pulling a violated basic variable towards its bounds.
template <class Real>
Real position_cost(const SimplexWork& w, const PrimalPricing<Real>& pp, int p, int j, bool objective) {
  Real c = objective && j < w.Cols ? Real(w.Obj[j]) : Real(0);
  const char code = w.BasicBoundCode[p];
  if (code == 'B')
    c -= Real(pp.InfeasWeight);
  else if (code == 'A' || code == 'C')
    c += Real(pp.InfeasWeight);
  return c;
}

// Operation count of variable j in a build, whatever its status: the weights of the
// full-scan estimate 36 n + 8 m + 12 nnz(A), so that a full build charges exactly that.
double build_ops(const SimplexWork& w, int j) { return j < w.Cols ? 36.0 + 12.0 * w.ColLen[j] : 8.0; }

// The charge multiplier of a build: pricing large models costs more than its count.
double build_scale(const SimplexWork& w) {
  const double k = 36.0 * w.Cols + 8.0 * w.Rows + 12.0 * static_cast<double>(w.Nonzeros);
  if (k <= 2e6) return 1.0;
  if (k > 4e6) return 2.0;
  return (k - 2e6) / 2e6 + 1.0;
}

int clipped_exponent(double x, double tiny, int low, double huge, int high) {
  if (!(x >= tiny)) return low;  // also 0 and NaN
  if (x >= huge) return high;
  int e;
  std::frexp(x, &e);
  return std::clamp(e, low, high);
}

double scaled_magnitude(int j, int scaledCols, const int* colLen, double x) {
  return j < scaledCols ? x / (colLen[j] + 0.01) : x;
}

// A nonbasic column with segments resting on a breakpoint, not attractive on its current
// segment (adjusted reduced cost o, true d): when the segment on the other side of the
// breakpoint (the previous one at its lower end, the next one at its upper end) makes
// it attractive, the column moves there, its status flips to the other end of the new
// segment and *o becomes the adjusted reduced cost there. Its value stays the same, so
// nothing else in the work area changes. Only while the true costs are priced: pure
// phase one does not see the slopes.
template <class Real>
bool pwl_switch_segment(SimplexWork& w, const PhaseRule& rule, int j, Real d, Real* o) {
  PwlObjective* p = w.Pwl;
  if (!p || !rule.objective || j >= w.Cols || !p->SegCount || p->SegCount[j] <= 0) return false;
  const int k = p->CurSeg[j];
  if (k < 0) return false;
  int first, last;
  pwsopt_finite_range(p, j, &first, &last);
  const double* slope = p->SegSlope + p->SegStart[j];
  const int s = w.VarStatus[j];
  if (s == -1 && k > first) {
    const Real dn = d - Real(slope[k]) + Real(slope[k - 1]);
    if (!(static_cast<double>(-dn) < -rule.tol)) return false;
    pwsopt_shift_segment(p, j, k, -1);
    w.VarStatus[j] = -2;
    *o = -dn;
    return true;
  }
  if (s == -2 && k < last) {
    const Real dn = d - Real(slope[k]) + Real(slope[k + 1]);
    if (!(static_cast<double>(dn) < -rule.tol)) return false;
    pwsopt_shift_segment(p, j, k, 1);
    w.VarStatus[j] = -1;
    *o = dn;
    return true;
  }
  return false;
}

// Prices variable j for a build: stores its adjusted reduced cost (0 for the variables
// that are not priced) and tells whether it is attractive. *bucketOut receives the
// bucket of the current mode (narrow or wide). Logicals at their upper bound are placed
// as unattractive in mode 2 but still counted, so that the count never hides them.
template <class Real>
bool price_for_build(SimplexWork& w, const PrimalPricing<Real>& pp, const PhaseRule& rule, int j, bool wide,
                     int* bucketOut, double* infeasSum, double* infeasMax) {
  Real* rc = w.bank<Real>().RedCost;
  const int s = w.VarStatus[j];
  if (s != -1 && s != -2 && s != -3) {
    rc[j] = Real(0);
    *bucketOut = 0;
    return false;
  }
  const Real d = reduced_cost(w, pp.Multipliers, j, rule.objective);
  if (s == -3) {
    rc[j] = d;
    *bucketOut = kFreeBucket;
    const double a = std::fabs(static_cast<double>(d));
    *infeasSum += a;
    *infeasMax = std::max(*infeasMax, a);
    return true;
  }
  Real o = s == -1 ? d : -d;
  if (!(static_cast<double>(o) < -rule.tol)) pwl_switch_segment(w, rule, j, d, &o);
  rc[j] = o;
  const double od = static_cast<double>(o);
  const double x = std::fabs(od);
  if (wide) {
    const double placed = (s == -2 && j >= w.Cols) ? x : od;
    *bucketOut = ppart_bucket_wide(j, pp.ScaledCols, w.ColLen, x, placed);
  } else {
    *bucketOut = ppart_bucket_narrow(j, pp.ScaledCols, w.ColLen, x, od);
  }
  if (!(od < -rule.tol)) return false;
  *infeasSum += x;
  *infeasMax = std::max(*infeasMax, x);
  return true;
}

// The bucket a build gave variable j, from its status and stored reduced cost.
template <class Real>
int narrow_bucket_of(SimplexWork& w, const PrimalPricing<Real>& pp, int j) {
  const int s = w.VarStatus[j];
  if (s == -3) return kFreeBucket;
  if (s != -1 && s != -2) return 0;
  const double o = static_cast<double>(w.bank<Real>().RedCost[j]);
  return ppart_bucket_narrow(j, pp.ScaledCols, w.ColLen, std::fabs(o), o);
}

// Mode 1 collection and bucket sort. Scans the variables in index order (full) or in
// the current list order until `target` attractive ones were found, prices each, and
// sorts the scanned stretch by bucket, highest first and within a bucket in reverse
// scan order, into the front of CandidateList. Returns the attractive count; the
// violation sum and largest violation go to the out-parameters.
template <class Real>
int ppart_collect_candidates(SimplexWork& w, PrimalPricing<Real>& pp, const PhaseRule& rule, bool full,
                             std::int64_t target, double* infeasSum, double* infeasMax, double* ops) {
  const int nm = w.Cols + w.Rows;
  int* list = pp.CandidateList;
  int count[kBuckets] = {};
  int found = 0, scanned = 0;
  for (; scanned < nm; ++scanned) {
    if (!full && found >= target) break;
    const int j = full ? scanned : list[scanned];
    int b;
    if (price_for_build(w, pp, rule, j, false, &b, infeasSum, infeasMax)) ++found;
    ++count[b];
    *ops += build_ops(w, j);
  }
  // Counting sort through the zeroed SuperMark scratch, which is zeroed again after.
  int start[kBuckets];
  int at = 0;
  for (int b = kBuckets - 1; b >= 0; --b) {
    start[b] = at;
    at += count[b];
  }
  int* out = w.SuperMark;
  for (int k = scanned - 1; k >= 0; --k) {
    const int j = full ? k : list[k];
    out[start[narrow_bucket_of(w, pp, j)]++] = j;
  }
  for (int k = 0; k < scanned; ++k) {
    list[k] = out[k];
    out[k] = 0;
  }
  return found;
}

// Mode 2 build: every nonbasic variable linked at the tail of its bucket's list,
// basic variables unlinked.
template <class Real>
int build_buckets(SimplexWork& w, PrimalPricing<Real>& pp, const PhaseRule& rule, double* infeasSum, double* infeasMax,
                  double* ops) {
  const int nm = w.Cols + w.Rows;
  int* link = pp.CandidateList;
  for (int b = 0; b < kBuckets; ++b) pp.BucketHead[b] = pp.BucketTail[b] = -1;
  int found = 0;
  for (int j = 0; j < nm; ++j) {
    link[j] = -1;
    *ops += build_ops(w, j);
    if (w.VarStatus[j] >= 0) {
      w.bank<Real>().RedCost[j] = Real(0);
      continue;
    }
    int b;
    if (price_for_build(w, pp, rule, j, true, &b, infeasSum, infeasMax)) ++found;
    if (pp.BucketTail[b] < 0)
      pp.BucketHead[b] = j;
    else
      link[pp.BucketTail[b]] = j;
    pp.BucketTail[b] = j;
  }
  pp.ScanCount = 0;
  return found;
}

// The running choice of one pricing pass.
template <class Real>
struct Choice {
  int var = -1;
  int down = 0;
  Real d = 0;          // true reduced cost of var
  Real score = 0;      // of the best scored candidate
  bool taken = false;  // a free or superbasic variable: the pass ends
};

// Prices list entry j during a choice and stores its adjusted reduced cost. Returns 1
// when j is a candidate (taken, or scored). With halving, an attractive entry is a
// candidate only when twice its value lies below the one stored at its last pricing:
// one that lost more than half its pull since is left for a later pass. Basic entries
// measure the residual of the multipliers instead.
template <class Real>
int price_entry(SimplexWork& w, PrimalPricing<Real>& pp, const PhaseRule& rule, int j, bool halving, Choice<Real>& ch,
                double* ops) {
  Real* rc = w.bank<Real>().RedCost;
  const int s = w.VarStatus[j];
  *ops += 2.0;
  const double len = j < w.Cols ? w.ColLen[j] : 1.0;
  if (s >= 0) {
    const Real c = position_cost(w, pp, s, j, rule.objective);
    const double r = std::fabs(static_cast<double>(c - simplex_column_dot(w, j, pp.Multipliers)));
    w.DualResidual = std::max(w.DualResidual, r);
    *ops += 2.0 * len;
    return 0;
  }
  if (s != -1 && s != -2 && s != -3) return 0;
  *ops += 6.0 + 2.0 * len;
  const Real d = reduced_cost(w, pp.Multipliers, j, rule.objective);
  if (s == -3) {
    rc[j] = d;
    ch.var = j;
    ch.d = d;
    ch.down = d > Real(0) ? 1 : 0;
    ch.taken = true;
    return 1;
  }
  Real o = s == -1 ? d : -d;
  if (!(static_cast<double>(o) < -rule.tol)) pwl_switch_segment(w, rule, j, d, &o);
  const Real before = rc[j];
  rc[j] = o;
  if (!(static_cast<double>(o) < -rule.tol)) return 0;
  if (halving && !(Real(2) * o < before)) return 0;
  const Real score = j < pp.ScaledCols ? o / Real(w.ColLen[j] + 0.01) : o;
  if (ch.var < 0 || score < ch.score) {
    ch.var = j;
    ch.d = w.VarStatus[j] == -2 ? -o : o;  // the true reduced cost, on a switched segment too
    ch.down = w.VarStatus[j] == -2 ? 1 : 0;
    ch.score = score;
  }
  return 1;
}

template <class Real>
void choose_from_list(SimplexWork& w, PrimalPricing<Real>& pp, const PhaseRule& rule, Choice<Real>& ch, double* ops) {
  const int nm = w.Cols + w.Rows;
  int* list = pp.CandidateList;
  const int first = std::clamp(pp.ScanPos, 0, nm);
  int found = 0, k = first;
  // Candidates are marked in place (-(j + 1)) until they are gathered.
  while (k < nm) {
    const int j = list[k];
    if (price_entry(w, pp, rule, j, true, ch, ops)) {
      list[k] = -(j + 1);
      ++found;
    }
    ++k;
    if (ch.taken || (found > 0 && k - first > pp.ListLen)) break;
  }
  if (k >= nm) {
    for (int t = first; t < k; ++t)
      if (list[t] < 0) list[t] = -list[t] - 1;
    pp.ScanPos = nm;
    return;
  }
  // The candidates go to the end of the examined stretch, where the next pass starts.
  int wr = k;
  for (int t = k - 1; t >= first; --t) {
    if (list[t] >= 0) continue;
    const int j = -list[t] - 1;
    --wr;
    if (wr != t) {
      list[t] = list[wr];
      *ops += 8.0;
    }
    list[wr] = j;
  }
  pp.ScanPos = wr;
}

template <class Real>
void choose_from_buckets(SimplexWork& w, PrimalPricing<Real>& pp, const PhaseRule& rule, Choice<Real>& ch,
                         double* ops) {
  const std::int64_t nm = static_cast<std::int64_t>(w.Cols) + w.Rows;
  if (pp.ScanCount > 3 * nm) return;
  int* link = pp.CandidateList;
  int examined = 0, found = 0;
  for (int b = kBuckets - 1; b >= 0; --b) {
    while (pp.BucketHead[b] >= 0) {
      const int j = pp.BucketHead[b];
      // Unlinking clears the link, so that a list spoiled by a variable linked twice
      // still ends.
      pp.BucketHead[b] = j == pp.BucketTail[b] ? -1 : link[j];
      link[j] = -1;
      if (pp.BucketHead[b] < 0) pp.BucketTail[b] = -1;
      ++examined;
      found += price_entry(w, pp, rule, j, false, ch, ops);
      if (ch.taken || (found > 0 && examined > pp.ListLen)) {
        pp.ScanCount += examined;
        return;
      }
    }
  }
  pp.ScanCount += examined;
}

}  // namespace

int ppart_bucket_wide(int j, int scaledCols, const int* colLen, double x, double signedValue) {
  const int e = clipped_exponent(scaled_magnitude(j, scaledCols, colLen, x), 3.051758e-05, -15, 17179500000.0, 34);
  return signedValue < 0 ? e + 65 : 35 - e;
}

int ppart_bucket_narrow(int j, int scaledCols, const int* colLen, double x, double signedValue) {
  const int e = clipped_exponent(scaled_magnitude(j, scaledCols, colLen, x), 2.980232238769532e-8, -25, 33554432.0, 25);
  return signedValue < 0 ? e + 75 : 25 - e;
}

template <class Real>
void ppart_update_duals(SimplexWork& w, double* work) {
  PrimalPricing<Real>& pp = *w.primal_pricing<Real>();
  BasisFactor<Real>& f = *w.factor<Real>();
  WorkBank<Real>& bank = w.bank<Real>();
  const int m = w.Rows;
  Real* y = pp.Multipliers;
  if (pp.MultState == 2) {
    // Cost changes of basis positions since the multipliers were formed: add B^-T of them.
    SparseVector<Real>& out = bank.WorkVecB;
    if (bank.RhoRow.Count != 0) {
      fbtran_btran(f, bank.RhoRow, out, work);
      if (out.Count < 0) {
        const Real zt = Real(w.ZeroTol);
        for (int i = 0; i < m; ++i)
          if (real_abs(out.Value[i]) > zt) y[i] += out.Value[i];
      } else {
        for (int k = 0; k < out.Count; ++k) y[out.Index[k]] += out.Value[k];
      }
    }
    bank.RhoRow.Count = 0;
    pp.MultState = 1;
    return;
  }
  const PhaseRule rule = phase_rule(w, pp);
  SparseVector<Real>& cb = bank.WorkVecA;
  int count = 0;
  for (int p = 0; p < m; ++p) {
    const Real c = position_cost(w, pp, p, f.Header[p], rule.objective);
    if (c == Real(0)) continue;
    cb.Index[count] = p;
    cb.Value[count++] = c;
  }
  cb.Count = count;
  for (int i = 0; i < m; ++i) y[i] = Real(0);
  if (count > 0) {
    SparseVector<Real>& out = bank.WorkVecB;
    fbtran_btran(f, cb, out, work);
    if (out.Count < 0) {
      for (int i = 0; i < m; ++i) y[i] = out.Value[i];
    } else {
      for (int k = 0; k < out.Count; ++k) y[out.Index[k]] = out.Value[k];
    }
  }
  pp.MultState = 1;
}

template <class Real>
int ppart_price_candidates(SimplexWork& w, double* work) {
  PrimalPricing<Real>& pp = *w.primal_pricing<Real>();
  if (pp.MultState != 1) ppart_update_duals<Real>(w, work);
  const PhaseRule rule = phase_rule(w, pp);
  const std::int64_t nm = static_cast<std::int64_t>(w.Cols) + w.Rows;
  double sum = 0, top = 0, ops = 0;
  int found;
  if (pp.PartialMode == 2) {
    found = build_buckets(w, pp, rule, &sum, &top, &ops);
  } else {
    std::int64_t s = pp.ScanPos;
    if (s > 0 && s < w.Rows) s = w.Rows;
    const std::int64_t t = s * (3 * static_cast<std::int64_t>(pp.ScanRound) + 3);
    const bool full = s == 0 || t > nm;
    found = ppart_collect_candidates(w, pp, rule, full, t, &sum, &top, &ops);
    pp.ScanRound = full ? 1 : pp.ScanRound + 1;
    pp.ScanPos = 0;
    if (found != 0) pp.ListCount = found;
  }
  w.ArtBoundCount = found;
  w.DualInfeas = sum;
  w.DualInfeasMax = top;
  if (work) *work += ops * build_scale(w) * w.WorkFactor;
  return found;
}

template <class Real>
void ppart_price_segment(SimplexWork& w, double* redcost, double* work) {
  PrimalPricing<Real>& pp = *w.primal_pricing<Real>();
  if (pp.MultState != 1) ppart_update_duals<Real>(w, work);
  const PhaseRule rule = phase_rule(w, pp);
  w.DualResidual = 0;
  Choice<Real> ch;
  double ops = 0;
  if (pp.PartialMode == 2)
    choose_from_buckets(w, pp, rule, ch, &ops);
  else
    choose_from_list(w, pp, rule, ch, &ops);
  w.EnterVar = ch.var;
  if (ch.var >= 0) w.EnterDown = ch.down;
  *redcost = ch.var >= 0 ? static_cast<double>(ch.d) : 0.0;
  if (work) *work += ops * w.WorkFactor;
}

// Recomputed after a factorization (its renumbering leaves the entering column's
// positions behind), at the perturbation iteration and when asked; else updated.
template <class Real>
int ppart_update_primal(SimplexWork& w, double* work) {
  const PrimalPricing<Real>& pp = *w.primal_pricing<Real>();
  const bool perturbNow = w.PerturbState == 0 && w.PerturbIter >= 0 && w.Iters + w.PriorIters == w.PerturbIter;
  if (w.FactorWord != 0 || pp.ItersSinceFactor == 0 || perturbNow) return putility_recompute_primal<Real>(w, 0, work);
  return putility_update_primal<Real>(w, 0, work);
}

#define PPART_INSTANTIATE(R)                                     \
  template void ppart_update_duals<R>(SimplexWork&, double*);    \
  template int ppart_price_candidates<R>(SimplexWork&, double*); \
  template void ppart_price_segment<R>(SimplexWork&, double*, double*); \
  template int ppart_update_primal<R>(SimplexWork&, double*);
PPART_INSTANTIATE(double)
PPART_INSTANTIATE(Quad)
#undef PPART_INSTANTIATE
