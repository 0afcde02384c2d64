// Pivot row and dual ratio test.
#include "simplex/dpvtrow.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "model/model.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "simplex/dbbar.h"
#include "simplex/fbtran.h"
#include "simplex/rowmat.h"

namespace {

constexpr int kParNumericFocus = param_row("NumericFocus");

// Breakpoints the long step's first selection puts in order; each later selection orders
// as many as are ordered already. On large degenerate LPs the slope turns within 16
// breakpoints in nearly every step (within 4 in most) while a row offers thousands.
constexpr int kFirstBreakpointChunk = 16;
// Breakpoints ordered one pick at a time before the chunks start.
constexpr int kSelectedBreakpoints = 4;

std::uint64_t* rng(SimplexWork& w) { return &w.OwnerModel->Seed; }

// Nonbasic variables a pivot row may bring in: at a bound, or a free structural (-3).
bool eligible(const SimplexWork& w, int j) {
  const int s = w.VarStatus[j];
  return s == -1 || s == -2 || (s == -3 && j < w.Cols);
}

bool is_integer(const SimplexWork& w, int j) { return j < w.Cols && w.VarType && w.VarType[j] != 'C'; }

// Cost of a pivot in the Harris stage: the column length (integer columns a little
// dearer), 0.5 for a logical (a little less for cut and adaptive rows).
double pivot_cost(const SimplexWork& w, int j) {
  if (j >= w.Cols) return dbbar_flagged_row(w, j - w.Cols) ? 0.490625 : 0.5;
  return w.ColLen[j] * (is_integer(w, j) ? 1.15 : 1.0);
}

// The random factor of a shift that is not tiny: 0.111 to 0.610 of the infeasibility
// beyond it, so that the shifted reduced cost ends strictly positive.
double shift_factor(SimplexWork& w) { return 1.0 + ((misc_rand_next(rng(w)) % 500) + 111) / 1000.0; }

template <class Real>
struct RatioTest {
  SimplexWork& w;
  DualPricing<Real>& dp;
  WorkBank<Real>& bank;
  SparseVector<Real>& row;
  Real* d;
  double* work;
  const int n, m, r, k, toUpper;
  const double R, t;
  double U = 0;  // the leaving variable's signed distance to its violated bound (negative)
  int qpos = -1;  // the entering variable's entry in the pivot row
  int nflips = 0;
  int* flips;     // pivot-row entries to flip
  int nbp = 0;    // breakpoints (BpIndex/BpRatio/BpSlope)
  int crossing = 0;  // breakpoints order[0..crossing) are crossed
  bool sorted = false;

  RatioTest(SimplexWork& w_, int r_, int to_upper, double* work_)
      : w(w_), dp(*w_.dual_pricing<Real>()), bank(w_.bank<Real>()), row(w_.bank<Real>().PivotRow),
        d(w_.bank<Real>().RedCost), work(work_), n(w_.Cols), m(w_.Rows), r(r_),
        k(w_.factor<Real>()->Header[r_]), toUpper(to_upper), R(w_.OptTol), t(dbbar_primal_tol(w_)) {
    flips = dp.FlipList;
    const double x = static_cast<double>(bank.BasicValue[r]);
    U = toUpper ? w.Upper[k] - x : x - w.Lower[k];
  }

  int var(int p) const { return row.Index[p]; }
  double alpha(int p) const { return static_cast<double>(row.Value[p]); }
  int updates() const { return w.factor<Real>()->UpdatesSinceFactor; }
  // Effective reduced cost and entry: a free variable blocks the step from either side.
  void eff(int p, double& dd, double& ad) const {
    const int j = row.Index[p];
    const double a = static_cast<double>(row.Value[p]);
    if (w.VarStatus[j] == -3) {
      dd = std::fabs(static_cast<double>(d[j]));
      ad = -std::fabs(a);
    } else {
      dd = static_cast<double>(d[j]);
      ad = a;
    }
  }
  double ratio_of(int p) const {
    double dd, ad;
    eff(p, dd, ad);
    return dd / ad;
  }

  // Row not absorbable by any entering variable.
  void infeasible_row() {
    if (updates() > 0 && (w.EndFactor != 0 || !sopt_markowitz_default(w)))
      w.FactorWord = 5;
    else if (w.ArtBoundCount > 0)
      w.Recheck = 1;
    else
      w.Status = 3;
    w.EnterVar = -1;
  }

  // ---- breakpoints -------------------------------------------------------------------
  void collect(bool art_slopes) {
    const double V = -2 * U;
    const int* status = w.VarStatus;
    const int* idx = row.Index;
    const Real* val = row.Value;
    int* bp = dp.BpIndex;
    // Filter: about half the entries of a long row pass, so the test writes every slot
    // and keeps it only when the entry is a breakpoint (no jump to mispredict).
    // The count lives in a local: a member would be stored and reloaded around every
    // write to the list, which may alias it.
    const int len = row.Count, nc = n;
    int kept = 0;
    for (int p = 0; p < len; ++p) {
      const int j = idx[p];
      const int st = status[j];
      const double a = static_cast<double>(val[p]);
      bool keep = (static_cast<unsigned>(st + 2) <= 1u) & (a < -1e-10);  // status -1 or -2
      if (st == -3) [[unlikely]]
        keep = j < nc && !(std::fabs(a) < 1e-10);  // a free structural, either sign
      bp[kept] = p;
      kept += keep ? 1 : 0;
    }
    nbp = kept;
    const bool artSlopes = w.ArtBoundCount > 0 && (w.Iters > m || art_slopes);
    const double* lower = w.Lower;
    const double* upper = w.Upper;
    const double inf = w.InfBound;
    const Real* dv = d;
    double* bpRatio = dp.BpRatio;
    double* bpSlope = dp.BpSlope;
    int* bpOrder = dp.BpOrder;
    const int count = nbp;
    double top = -std::numeric_limits<double>::infinity();
    bool clean = true;
    for (int b = 0; b < count; ++b) {
      const int p = bp[b];
      const int j = idx[p];
      const double a = static_cast<double>(val[p]);
      const int st = status[j];
      double slope = V;
      double dd = static_cast<double>(dv[j]), ad = a;
      if (st == -3) {
        // A free variable blocks the step from either side.
        dd = std::fabs(dd);
        ad = -std::fabs(a);
      } else if (j < nc) {
        slope = std::min(V, a * (lower[j] - upper[j]));
        if (artSlopes && (lower[j] <= -inf || upper[j] >= inf)) slope = V;
      }
      const double ratio = dd / ad;
      bpRatio[b] = ratio;
      bpSlope[b] = slope;
      bpOrder[b] = b;
      top = std::max(top, ratio);
      clean &= (ratio == ratio) & (slope == slope);
    }
    rmax = top;
    orderClean = clean;
    if (work) *work += 3.0 * row.Count * w.WorkFactor;
  }
  double rmax = 0;  // the largest breakpoint ratio of the last collection
  bool orderClean = true;  // no NaN among its ratios and slopes: the order is a strict one

  // Breakpoint order: larger ratio first, then the smaller slope change, then the index
  // (a strict total order, so any partial ordering agrees with a full sort).
  bool bp_before(int a, int b) const {
    const double* ratio = dp.BpRatio;
    const double* slope = dp.BpSlope;
    if (ratio[a] != ratio[b]) return ratio[a] > ratio[b];
    if (slope[a] != slope[b]) return slope[a] < slope[b];
    return a < b;
  }

  // The slope usually turns after a few breakpoints of many: the order is built in
  // growing chunks (select, then sort the chunk) only as far as the scan reaches.
  int ordered = 0;  // order[0..ordered) is final; the rest is unordered behind it

  void sort_breakpoints() {
    ordered = 0;
    sorted = true;
  }

  void order_through(int i) {
    if (i < ordered) return;
    int* order = dp.BpOrder;
    // The slope turns within a few breakpoints in most steps: the first ones are picked
    // one at a time by a scan for the next in the order, dearer per pick than a heap but
    // free of its set-up. Under a strict order any way of ordering gives the same prefix;
    // with a NaN among the keys the order is not strict, and the chunks below decide.
    if (orderClean && ordered < kSelectedBreakpoints) {
      const double* ratio = dp.BpRatio;
      const double* slope = dp.BpSlope;
      while (ordered <= i && ordered < kSelectedBreakpoints && ordered < nbp) {
        int at = ordered;
        int b = order[at];
        double br = ratio[b], bs = slope[b];
        for (int h = ordered + 1; h < nbp; ++h) {
          const int c = order[h];
          const double cr = ratio[c];
          if (cr < br) continue;
          const double cs = slope[c];
          if (cr > br || cs < bs || (cs == bs && c < b)) {
            at = h;
            b = c;
            br = cr;
            bs = cs;
          }
        }
        order[at] = order[ordered];
        order[ordered++] = b;
      }
      if (i < ordered) return;
    }
    // The keys through locals, as in bp_before: the heap's stores to the order would
    // otherwise leave them to be fetched again through the pricing record per comparison.
    const double* ratio = dp.BpRatio;
    const double* slope = dp.BpSlope;
    auto less = [ratio, slope](int a, int b) {
      if (ratio[a] != ratio[b]) return ratio[a] > ratio[b];
      if (slope[a] != slope[b]) return slope[a] < slope[b];
      return a < b;
    };
    const int chunk = std::max(kFirstBreakpointChunk, ordered);
    const int end = std::max(i + 1, std::min(nbp, ordered + chunk));
    // A heap of the chunk's size meets most of the rest with one comparison.
    if (end < nbp)
      std::partial_sort(order + ordered, order + end, order + nbp, less);
    else
      std::sort(order + ordered, order + end, less);
    ordered = end;
  }

  // Harris stage over the breakpoints order[from..nbp): returns the chosen breakpoint
  // (an index into the Bp arrays) or -1.
  int harris(int from) {
    const int* order = dp.BpOrder;
    const int* bpIndex = dp.BpIndex;
    const int* idx = row.Index;
    const int count = nbp;
    // The breakpoint of the largest ratio bounds g from below by its own quotient c. A
    // breakpoint whose stored ratio lies below c cannot matter: with alpha < 0 and R > 0,
    // (R + d)/alpha rounds to at most d/alpha < c <= g, so it neither raises g nor passes
    // d < alpha g; it is skipped before its scattered data is read. A reduced cost
    // shifted below only lowers a ratio, so the stored ratios stay upper bounds.
    const double* bpRatio = dp.BpRatio;
    int top = -1;
    if (orderClean && R >= 0 && from < count) {
      if (sorted) {
        if (from < ordered) top = order[from];
      } else {
        // The largest ratio is carried in a register: read back through top, every
        // comparison would wait for the previous one's choice.
        top = order[from];
        double topRatio = bpRatio[top];
        for (int i = from + 1; i < count; ++i) {
          const int b = order[i];
          const double v = bpRatio[b];
          if (v > topRatio) {
            topRatio = v;
            top = b;
          }
        }
      }
    }
    for (int guard = 0; guard <= count; ++guard) {
      double c = -std::numeric_limits<double>::infinity();
      if (top >= 0) {
        double dd, ad;
        eff(bpIndex[top], dd, ad);
        const double q = (R + dd) / ad;
        if (q == q) c = q;
      }
      double g = -std::numeric_limits<double>::infinity();
      for (int i = from; i < count; ++i) {
        if (bpRatio[order[i]] < c) continue;
        double dd, ad;
        eff(bpIndex[order[i]], dd, ad);
        g = std::max(g, (R + dd) / ad);
      }
      int best = -1;
      double bestScore = -1;
      for (int i = from; i < count; ++i) {
        const int b = order[i];
        if (bpRatio[b] < c) continue;
        const int p = bpIndex[b];
        double dd, ad;
        eff(p, dd, ad);
        if (!(dd < ad * g)) continue;
        const double score = std::fabs(ad) / pivot_cost(w, idx[p]);
        // Equal scores go to the breakpoint earlier in the order (only a prefix of
        // the order may be built, so the order decides, not the scan).
        if (score > bestScore || (score == bestScore && (sorted ? bp_before(b, best) : b < best))) {
          bestScore = score;
          best = b;
        }
      }
      if (best < 0) return -1;
      const int j = var(dp.BpIndex[best]);
      if (w.VarStatus[j] != -3 && d[j] < Real(0) && dpvtrow_shift_reduced_cost<Real>(w, j) && d[j] != Real(0))
        continue;
      return best;
    }
    return -1;
  }

  void set_flips_prefix(int count) {
    nflips = count;
    for (int i = 0; i < count; ++i) flips[i] = dp.BpIndex[dp.BpOrder[i]];
  }

  // A running slope (the leaving variable's remaining violation, negative) that the
  // feasibility tolerance covers: the row does not prove infeasibility.
  bool absorbed(double slope) const { return slope >= -t; }

  // No breakpoint at all.
  void no_breakpoint() {
    const double viol = std::fabs(U);
    const double xr = std::fabs(static_cast<double>(bank.BasicValue[r]));
    if (viol < 0.9999999999 * t) {
      if (updates() > 0) {
        w.FactorWord = 6;
      } else if (xr >= 3e14 * t && t < 0.1) {
        w.FeasTol = std::min(0.1, xr / 1e14);
        w.FactorWord = 6;
      } else {
        w.Status = 12;
      }
    } else if (updates() > 0) {
      w.FactorWord = 6;
    } else if (w.ArtBoundCount > 0) {
      w.Recheck = 1;
    } else {
      w.Status = 3;
    }
    w.EnterVar = -1;
  }

  // The long step. Returns 1 when the row is to be rejected with a failed test.
  int long_step() {
    collect(false);
    if (nbp == 0) {
      no_breakpoint();
      return 0;
    }
    double e = std::numeric_limits<double>::infinity();
    for (int b = 0; b < nbp; ++b)
      if (dp.BpRatio[b] >= rmax - 1e-10) e = std::min(e, dp.BpSlope[b]);
    crossing = 0;
    bool turned = true;
    double total = U;
    if (U + e < 0) {
      for (int pass = 0; pass < 2; ++pass) {
        sort_breakpoints();
        total = U;
        crossing = nbp;
        for (int i = 0; i < nbp; ++i) {
          order_through(i);
          total += dp.BpSlope[dp.BpOrder[i]];
          if (total >= 0) {
            crossing = i;
            break;
          }
        }
        // Flipping every breakpoint brings the leaving variable within the feasibility
        // tolerance of its bound (the remainder is often bare rounding): the row proves
        // nothing, and the last breakpoint enters.
        if (crossing == nbp && absorbed(total)) crossing = nbp - 1;
        turned = crossing < nbp;
        if (turned || pass == 1 || w.ArtBoundCount == 0) break;
        collect(true);  // every artificial bound stops the step; search once more
      }
    }
    int choice = -1;
    if (!turned) {
      if (w.FreeNonbasicCount > 0) {
        double best = 0;
        for (int p = 0; p < row.Count; ++p)
          if (w.VarStatus[var(p)] == -3 && std::fabs(alpha(p)) >= 1e-10 && std::fabs(alpha(p)) > best) {
            best = std::fabs(alpha(p));
            qpos = p;
          }
        if (qpos >= 0) {
          nflips = 0;
          return 0;
        }
      }
      const bool cautious = w.EndFactor == 0 && sopt_markowitz_default(w) && (w.SubMipLevel >= 2 || total < -100 * t);
      if (updates() > 0 && !cautious) {
        w.FactorWord = 5;
      } else if (w.ArtBoundCount > 0) {
        w.Recheck = 1;
      } else if (!(nbp >= 2 && total > U * nbp / 1e16)) {
        w.Status = 3;
      } else {
        // The slope missed turning only by rounding: choose over all breakpoints.
        crossing = 0;
        choice = harris(0);
        if (choice < 0) return 1;
        qpos = dp.BpIndex[choice];
        nflips = 0;
        return 0;
      }
      w.EnterVar = -1;
      return 0;
    }
    choice = harris(crossing);
    if (choice < 0) return 1;
    qpos = dp.BpIndex[choice];
    set_flips_prefix(crossing);
    const double tq = ratio_of(qpos);

    // A second choice among the crossed breakpoints prefers a larger pivot of a
    // shorter, non-degenerate step.
    if (w.NonDegenFlip != 0 && sorted && crossing > 0) {
      int best = -1;
      double bestScore = -1;
      for (int i = 0; i < crossing; ++i) {
        const int b = dp.BpOrder[i];
        const int p = dp.BpIndex[b];
        double dd, ad;
        eff(p, dd, ad);
        const double gap = tq * ad - dd;
        if (!(dd >= 0 && gap >= 1000 * R)) continue;
        const int j = var(p);
        double c = j < n ? static_cast<double>(w.ColLen[j]) : 0.5;
        if (w.TroubleCount < 10) c += std::pow(gap / R, 0.25);
        const double s = is_integer(w, j) ? 1.15 : (j >= n && dbbar_flagged_row(w, j - n) ? 0.98125 : 1.0);
        const double score = std::fabs(ad) / (c * s);
        if (score > bestScore) {
          bestScore = score;
          best = i;
        }
      }
      if (best >= 0) {
        qpos = dp.BpIndex[dp.BpOrder[best]];
        flips_through_ratio_of(best);
      }
    }

    const double piv = std::fabs(alpha(qpos));
    if (piv < 10 * w.PivotTol && w.RejectCount < 0)
      small_pivot_retry(piv);
    else if (piv <= w.PivotTol && w.VarStatus[var(qpos)] != -3)
      reject_or_drop();
    if (w.NonDegenFlip == 1 && qpos >= 0) keep_clearly_crossed_flips();
    return 0;
  }

  // The crossed breakpoints before order[chosen] and the later ones of the same ratio
  // (their reduced costs reach zero with the step as well) are flipped.
  void flips_through_ratio_of(int chosen) {
    set_flips_prefix(chosen);
    const double rq = dp.BpRatio[dp.BpOrder[chosen]];
    for (int i = chosen + 1; i < crossing && dp.BpRatio[dp.BpOrder[i]] == rq; ++i)
      flips[nflips++] = dp.BpIndex[dp.BpOrder[i]];
  }

  // Only breakpoints whose reduced cost the step drives below -0.001 R stay flipped.
  void keep_clearly_crossed_flips() {
    const double tq = ratio_of(qpos);
    int c = 0;
    for (int i = 0; i < nflips; ++i) {
      double dd, ad;
      eff(flips[i], dd, ad);
      if (dd <= tq * ad - 0.001 * R) flips[c++] = flips[i];
    }
    nflips = c;
  }

  // A small pivot while the rejected rows are being retried.
  void small_pivot_retry(double piv) {
    // A crossed breakpoint with a clearly larger pivot enters instead.
    int best = -1;
    double bestA = 10 * piv;
    for (int i = 0; i < crossing; ++i) {
      const int p = dp.BpIndex[dp.BpOrder[i]];
      if (std::fabs(alpha(p)) > bestA) {
        bestA = std::fabs(alpha(p));
        best = i;
      }
    }
    if (best >= 0) {
      qpos = dp.BpIndex[dp.BpOrder[best]];
      set_flips_prefix(best);
      const int j = var(qpos);
      if (w.VarStatus[j] != -3 && d[j] < Real(0)) shift_to_zero(j);
      return;
    }
    double L = 0;
    for (int b = 0; b < nbp; ++b) L = std::max(L, std::fabs(alpha(dp.BpIndex[b])));
    if (L < R / 10) {
      qpos = -1;
      nflips = 0;
      if (updates() > 0 && (w.EndFactor != 0 || !sopt_markowitz_default(w))) {
        w.FactorWord = 5;
      } else if (w.ArtBoundCount > 0) {
        w.Recheck = 1;
      } else if ((w.EndFactor == 0 && U < -100 * t) || w.SubMipLevel > 1 || w.SmallPivotTries > 9) {
        w.Status = 3;
      } else {
        ++w.SmallPivotTries;
        double s = U;
        bool turns = false;
        if (nbp > 0) order_through(nbp - 1);
        for (int i = 0; i < nbp && !turns; ++i) {
          const int b = dp.BpOrder[i];
          const int j = var(dp.BpIndex[b]);
          if (j < n && w.Upper[j] < w.InfBound && w.Lower[j] > -w.InfBound) {
            s += dp.BpSlope[b];
            turns = absorbed(s);
          }
        }
        if (turns) {
          w.FactorWord = 5;
        } else if (-U < 10 * t && w.MarkowitzTol < 0.3) {
          w.MarkowitzTol = 0.5;
          w.FactorWord = 5;
        } else {
          w.Status = 3;
        }
      }
      w.EnterVar = -1;
      return;
    }
    if (L < 10 * w.PivotTol) {
      qpos = -1;
      nflips = 0;
      w.LeaveRow = w.EnterVar = -1;
      w.Status = -1004;
      return;
    }
    // Otherwise the small pivot is taken.
  }

  // A small pivot outside a retry: full pricing rejects the row, partial pricing drops
  // it for this iteration while other rows remain.
  void reject_or_drop() {
    if (dp.FullPricing) {
      if (w.RejectCount >= 0) {
        w.MaxVal = alpha(qpos);
        dpvtrow_reject_row<Real>(w);
        qpos = -1;
        nflips = 0;
      }
      return;
    }
    if (updates() > 0 || w.ListCursor < dp.SortedCount) {
      w.LeaveRow = w.EnterVar = -1;
      qpos = -1;
      nflips = 0;
      w.Iters += 1;
    }
  }

  // A negative reduced cost of the entering variable goes to zero through its shift.
  void shift_to_zero(int j) {
    const double s = -static_cast<double>(d[j]);
    const double range = w.Upper[j] - w.Lower[j];
    double shift = s;
    if (s < 0.001 * R || (s < 0.1 * R && 0.1 * R > s * range)) {
      w.PerturbState = std::max(w.PerturbState, 1);
    } else {
      shift = s * shift_factor(w);
      w.PerturbState = std::max(w.PerturbState, 2);
    }
    apply_shift(j, shift);
  }

  void apply_shift(int j, double shift) {
    d[j] += Real(shift);
    if (w.VarStatus[j] == -2) {
      dp.CostShift[j] -= Real(shift);
      w.ObjShift += w.Upper[j] * shift;
    } else {
      dp.CostShift[j] += Real(shift);
      w.ObjShift -= w.Lower[j] * shift;
    }
  }

  // The two-stage Harris test. Returns 1 when no entering variable is found.
  int two_stage() {
    double P = -w.InfBound;
    int c = 0;
    for (int p = 0; p < row.Count; ++p) {
      const int j = var(p);
      if (!eligible(w, j)) continue;
      double dd, ad;
      eff(p, dd, ad);
      if (!(ad < 0)) continue;
      if (dd < ad * P) {
        dp.BpIndex[c++] = p;
        P = std::max(P, (R + dd) / ad);
      }
    }
    if (work) *work += 2.0 * row.Count * w.WorkFactor;
    if (c == 0) {
      infeasible_row();
      return 0;
    }
    double most = 0;
    for (int b = 0; b < c; ++b) {
      const int p = dp.BpIndex[b];
      double dd, ad;
      eff(p, dd, ad);
      if (dd / ad > P && ad < most) {
        most = ad;
        qpos = p;
      }
    }
    if (qpos < 0) return 1;
    if (std::fabs(alpha(qpos)) <= w.PivotTol) {
      double W = U;
      for (int p = 0; p < row.Count; ++p) {
        const int j = var(p);
        const double a = alpha(p);
        if (a < -1e-11 && eligible(w, j)) W += a * (w.Lower[j] - w.Upper[j]);
      }
      if (W < -t) {
        qpos = -1;
        infeasible_row();
        return 0;
      }
      reject_or_drop();
      if (qpos < 0) return 0;
    }
    const int j = var(qpos);
    if (w.VarStatus[j] != -3 && d[j] < Real(0)) shift_to_zero(j);
    return 0;
  }

  // A dual superbasic row: the basic variable k has a reduced cost that is to go to
  // zero. Returns 0; qpos -1 when the step needed no basis change.
  void superbasic_row() {
    const double P = std::fabs(static_cast<double>(d[k]));
    double Q = P;
    int c = 0, small = 0;
    int* smallList = dp.FlipList;
    for (int p = 0; p < row.Count; ++p) {
      const int j = var(p);
      if (!eligible(w, j)) continue;
      const double a = alpha(p);
      const double dj = static_cast<double>(d[j]);
      if (!(a > 0) || !(dj <= a * Q)) continue;
      if (a > w.PivotTol) {
        dp.BpIndex[c++] = p;
        Q = std::min(Q, (R + dj) / a);
      } else {
        smallList[small++] = p;
      }
    }
    if (Q >= P) {
      // Nothing blocks: the reduced cost of k goes to zero without a basis change.
      const Real step = Real(P);
      for (int p = 0; p < row.Count; ++p) d[var(p)] -= step * row.Value[p];
      d[k] = 0;
      w.Iters += 1;
      w.TotalIters += 1;
      w.ObjTracked = 0;
      qpos = -1;
      return;
    }
    double best = 0;
    for (int b = 0; b < c; ++b) {
      const int p = dp.BpIndex[b];
      const double a = alpha(p);
      if (static_cast<double>(d[var(p)]) / a <= Q && a > best) {
        best = a;
        qpos = p;
      }
    }
    if (qpos < 0) return;
    const double step = static_cast<double>(d[var(qpos)]) / alpha(qpos);
    for (int s = 0; s < small; ++s) {
      const int p = smallList[s];
      const int j = var(p);
      const double a = alpha(p);
      const double dj = static_cast<double>(d[j]);
      if (!(dj / a < step)) continue;
      const double shift = (a * step - dj) * ((misc_rand_next(rng(w)) % 200) + 1000) / 1000.0;
      w.PerturbState = std::max(w.PerturbState, shift < 0.001 * R ? 1 : 2);
      apply_shift(j, shift);
    }
  }
};

}  // namespace

// ---- tableau rows ---------------------------------------------------------------------

template <class Real>
void dpvtrow_tableau_row(int dense, SimplexWork& w, const std::int64_t* row_start, const int* row_len,
                         const int* col_index, const double* values, const SparseVector<Real>& rho,
                         SparseVector<Real>& result, double drop_tol, double* work_out) {
  const int n = w.Cols, m = w.Rows;
  const bool rhoDense = rho.Count < 0;
  const int cnt = rhoDense ? m : rho.Count;
  const Real tol = Real(drop_tol);
  double ops = 0;
  if (dense) {
    if (result.Count >= 0)
      for (int j = 0; j < n + m; ++j) result.Value[j] = 0;
    Real* out = result.Value;
    for (int t = 0; t < cnt; ++t) {
      const int i = rhoDense ? t : rho.Index[t];
      const Real v = rho.Value[t];
      out[n + i] = v;
      ops += rhoDense ? 3 : 3;
      if (!(real_abs(v) > tol)) continue;
      for (std::int64_t e = row_start[i], end = e + row_len[i]; e < end; ++e) {
        out[col_index[e]] += v * Real(values[e]);
        ops += 2;
      }
    }
    if (!rhoDense) ops += 2.5 * cnt;
    result.Count = -1;
  } else {
    Real* acc = w.bank<Real>().PivotRowAccum;
    const Real none = Real(1e-200);
    int listed = 0;
    for (int t = 0; t < cnt; ++t) {
      const int i = rhoDense ? t : rho.Index[t];
      const Real v = rho.Value[t];
      ops += 5;
      if (!(real_abs(v) > tol)) continue;
      for (std::int64_t e = row_start[i], end = e + row_len[i]; e < end; ++e) {
        const int j = col_index[e];
        if (acc[j] == none) {
          result.Index[listed++] = j;
          acc[j] = 0;
        }
        acc[j] += v * Real(values[e]);
        ops += 2.5;
      }
    }
    int c = 0;
    for (int q = 0; q < listed; ++q) {
      const int j = result.Index[q];
      const Real a = acc[j];
      acc[j] = none;
      ops += 3;
      if (real_abs(a) > tol) {
        result.Index[c] = j;
        result.Value[c++] = a;
      }
    }
    for (int t = 0; t < cnt; ++t) {
      const Real v = rho.Value[t];
      if (rhoDense && v == Real(0)) continue;
      result.Index[c] = n + (rhoDense ? t : rho.Index[t]);
      result.Value[c++] = v;
      ops += 2;
    }
    result.Count = c;
  }
  if (work_out) *work_out = ops;
}

// ---- pivot row --------------------------------------------------------------------------

template <class Real>
int dpvtrow_leave_upper(SimplexWork& w, int position) {
  const int j = w.factor<Real>()->Header[position];
  if (w.DualSuperCount > 0) return w.bank<Real>().RedCost[j] <= Real(0) ? 1 : 0;
  return w.bank<Real>().BasicValue[position] >= Real(w.Upper[j] + w.FeasTol) ? 1 : 0;
}

template <class Real>
int dpvtrow_pivot_row(SimplexWork& w, int to_upper, int* count, double* work) {
  BasisFactor<Real>& f = *w.factor<Real>();
  WorkBank<Real>& bank = w.bank<Real>();
  DualPricing<Real>& dp = *w.dual_pricing<Real>();
  const int m = w.Rows, r = w.LeaveRow;
  SparseVector<Real>& in = bank.WorkVecA;
  in.Count = 1;
  in.Index[0] = r;
  in.Value[0] = 1;
  fbtran_btran_to_factor(f, in, bank.RhoRow, work);
  // Keep the entries above the drop tolerance, as a sparse list.
  SparseVector<Real>& rho = bank.RhoRow;
  const Real tol = Real(w.ZeroTol);
  // Most entries of a long rho pass: every slot is written and kept only when it
  // passes (no jump to mispredict). Writing slot c never overtakes the read at t >= c.
  int* ri = rho.Index;
  Real* rv = rho.Value;
  int c = 0;
  if (rho.Count < 0) {
    c = sparse_vector_gather(rho, 0, m, tol, 0);
  } else {
    const int count = rho.Count;
    for (int t = 0; t < count; ++t) {
      const Real v = rv[t];
      ri[c] = ri[t];
      rv[c] = v;
      c += real_abs(v) > tol ? 1 : 0;
    }
  }
  rho.Count = c;
  const std::int64_t L = c > 0 ? rowmat_sum_row_lengths(w.RowMat, c, rho.Index) : 0;
  dp.RowWorkSum += static_cast<double>(L);
  if (c == 0) {
    if (f.UpdatesSinceFactor > 0)
      w.FactorWord = 6;
    else
      w.Status = 12;
    w.EnterVar = -1;
    bank.PivotRow.Count = 0;
    *count = 0;
    return 2;
  }
  int structural = 0;
  rowmat_pivot_row(w.RowMat, w, 1.8 * static_cast<double>(L) > w.Cols ? 1 : 0, L, to_upper, rho, bank.PivotRow,
                   &structural, w.ZeroTol, work);
  *count = bank.PivotRow.Count;
  return 0;
}

template <class Real>
void dpvtrow_reference_entries(SimplexWork& w, int to_upper, SparseVector<Real>& target) {
  const SparseVector<Real>& row = w.bank<Real>().PivotRow;
  const int k = w.factor<Real>()->Header[w.LeaveRow];
  const Real s = to_upper ? Real(-1) : Real(1);
  const int* idx = row.Index;
  const Real* val = row.Value;
  const char* flag = w.NonbasicFlag;
  const int* status = w.VarStatus;
  int* ti = target.Index;
  Real* tv = target.Value;
  Real norm = 0;
  int c = 0;
  bool leaving = false;
  // About half of a long row belongs to the reference set, so every entry is written
  // and kept only when it belongs (no jump to mispredict); the slot past the last kept
  // entry exists because the set holds at most m variables (basic at its reset).
  const int count = row.Count;
  for (int p = 0; p < count; ++p) {
    const int j = idx[p];
    const bool keep = flag[j] == 0;
    if (j == k) {
      if (!keep || leaving) continue;
      leaving = true;
      ti[c] = j;
      tv[c++] = Real(1);  // the leaving variable's own entry of e_r' B^-1 B
      continue;
    }
    // Undo the row's sign and the signed copy's sign of variables at an upper bound.
    ti[c] = j;
    if constexpr (std::is_same_v<Real, double>) {
      // Both signs as one bit mask: the compiler would turn a select back into a jump.
      const std::uint64_t neg = static_cast<std::uint64_t>((status[j] == -2) != (to_upper != 0)) << 63;
      tv[c] = std::bit_cast<double>(std::bit_cast<std::uint64_t>(val[p]) ^ neg);
    } else {
      const Real sv = s * val[p];
      tv[c] = status[j] == -2 ? -sv : sv;
    }
    c += keep ? 1 : 0;
  }
  // The norm in a pass of its own, in the same order: summed inside the filter, its
  // chain of additions would hold up every entry, kept or not.
  for (int q = 0; q < c; ++q) norm += tv[q] * tv[q];
  target.Count = c;
  w.RhoNorm2 = static_cast<double>(norm);
}

template <class Real>
void dpvtrow_apply_flips(SimplexWork& w, int count, const int* entries, double* work) {
  if (count <= 0) return;
  WorkBank<Real>& bank = w.bank<Real>();
  SparseVector<Real>& row = bank.PivotRow;
  Real* d = bank.RedCost;
  const int m = w.Rows, n = w.Cols;
  w.TotalIters += count;
  std::int64_t len = 0;
  for (int t = 0; t < count; ++t) {
    const int j = row.Index[entries[t]];
    len += j < n ? w.ColLen[j] : 1;
  }
  SparseVector<Real>& acc = bank.WorkVecA;
  SparseVector<Real>& packed = bank.WorkVecB;
  const bool dense = static_cast<double>(len) > 0.1 * m;
  int listed = 0;
  if (dense)
    for (int i = 0; i < m; ++i) acc.Value[i] = 0;
  double ops = 4.0 * static_cast<double>(len) + (dense ? 2.0 * m : 0.0);
  for (int t = 0; t < count; ++t) {
    const int p = entries[t];
    const int j = row.Index[p];
    int& s = w.VarStatus[j];
    const double delta = s == -1 ? w.Upper[j] - w.Lower[j] : w.Lower[j] - w.Upper[j];
    if (dense) {
      acc.Count = -1;
      rowmat_flip_add_dense(w.RowMat, acc, w, j, delta);
    } else {
      listed = rowmat_flip_add_sparse(w.RowMat, listed, acc.Index, acc.Value, w.SuperMark, w, j, delta);
    }
    s = s == -1 ? -2 : -1;
    d[j] = -d[j];
    row.Value[p] = -row.Value[p];
  }
  // Collect the change of the right-hand side, then x_B -= B^-1 (sum a_j delta_j).
  const Real tol = Real(w.ZeroTol);
  int c = 0;
  if (dense) {
    for (int i = 0; i < m; ++i)
      if (real_abs(acc.Value[i]) > tol) {
        packed.Index[c] = i;
        packed.Value[c++] = acc.Value[i];
      }
  } else {
    for (int q = 0; q < listed; ++q) {
      const int i = acc.Index[q];
      const Real v = acc.Value[i];
      acc.Value[i] = 0;
      w.SuperMark[i] = 0;
      if (real_abs(v) > tol) {
        packed.Index[c] = i;
        packed.Value[c++] = v;
      }
    }
  }
  packed.Count = c;
  if (work) *work += ops * w.WorkFactor;
  if (c == 0) return;
  dpvtrow_shift_basic_values<Real>(w, work);
}

template <class Real>
void dpvtrow_shift_basic_values(SimplexWork& w, double* work) {
  WorkBank<Real>& bank = w.bank<Real>();
  SparseVector<Real>& acc = bank.WorkVecA;
  fbtran_ftran(*w.factor<Real>(), bank.WorkVecB, acc, 0, work);
  Real* x = bank.BasicValue;
  int changed = 0;
  if (acc.Count < 0) {
    for (int i = 0; i < w.Rows; ++i) {
      const Real v = acc.Value[i];
      if (v == Real(0)) continue;
      x[i] -= v;
      acc.Index[changed++] = i;
    }
  } else {
    for (int q = 0; q < acc.Count; ++q) x[acc.Index[q]] -= acc.Value[q];
    changed = acc.Count;
  }
  dbbar_reprice_positions<Real>(w, changed, acc.Index);
}

template <class Real>
int dpvtrow_shift_reduced_cost(SimplexWork& w, int j) {
  Real* d = w.bank<Real>().RedCost;
  const int st = w.VarStatus[j];
  if (!(d[j] < Real(0)) || (st != -1 && st != -2)) return 0;
  const double R = w.OptTol;
  const double s = -static_cast<double>(d[j]);
  const double range = w.Upper[j] - w.Lower[j];
  double shift;
  if (s < 5e-4 * R || (s < 0.05 * R && s * range < 0.1 * R)) {
    shift = (1 + misc_rand_double(rng(w))) * s;
    w.PerturbState = std::max(w.PerturbState, 1);
  } else {
    shift = shift_factor(w) * s;
    w.PerturbState = std::max(w.PerturbState, 2);
  }
  DualPricing<Real>& dp = *w.dual_pricing<Real>();
  d[j] += Real(shift);
  if (st == -1) {
    dp.CostShift[j] += Real(shift);
    w.ObjShift -= w.Lower[j] * shift;
  } else {
    dp.CostShift[j] -= Real(shift);
    w.ObjShift += w.Upper[j] * shift;
  }
  return 1;
}

template <class Real>
void dpvtrow_reject_row(SimplexWork& w) {
  const int m = w.Rows;
  if (std::abs(w.RejectCount) >= m) dpvtrow_release_rejected<Real>(w, 0);
  const int r = w.LeaveRow;
  if (r < 0) return;
  const double piv = std::fabs(w.MaxVal);
  if (w.RejectCount == 0 || w.RejectMinRow < 0 || piv < w.RejectMinPivot) {
    w.RejectMinRow = r;
    w.RejectMinPivot = piv;
  }
  w.RowScratch[w.RejectCount++] = r;
  w.BasicBoundCode[r] = kRowRejected;
  w.LeaveRow = w.EnterVar = -1;
}

template <class Real>
void dpvtrow_release_rejected(SimplexWork& w, int count) {
  if (w.RejectCount < 0) w.RejectCount = -w.RejectCount;
  const int total = w.RejectCount;
  const int k = (count <= 0 || count > total) ? total : count;
  for (int t = total - k; t < total; ++t) {
    const int r = w.RowScratch[t];
    if (w.BasicBoundCode[r] == kRowRejected) dbbar_reclassify<Real>(w, r);
  }
  w.RejectCount = total - k;
  if (count <= 0) {
    w.RejectMinRow = -2;
    w.RejectMinPivot = 0;
  }
}

// ---- the ratio test ------------------------------------------------------------------------

template <class Real>
int dpvtrow_dual_ratio_test(SimplexWork& w, double* work) {
  auto raise_bound = [&] {
    if (w.ObjTracked && w.PerturbState <= 1 && w.TempFixCount == 0) w.ObjBound = std::max(w.ObjBound, w.ObjValue);
  };
  // 1. Leaving row.
  dbbar_choose_row<Real>(w);
  if (w.LeaveRow < 0) {
    raise_bound();
    return 0;
  }
  const int r = w.LeaveRow;
  BasisFactor<Real>& f = *w.factor<Real>();
  const int k = f.Header[r];
  const int toUpper = dpvtrow_leave_upper<Real>(w, r);
  // 2. Pivot row.
  int count = 0;
  if (dpvtrow_pivot_row<Real>(w, toUpper, &count, work) == 2) {
    raise_bound();
    return 0;
  }
  RatioTest<Real> rt(w, r, toUpper, work);
  Real* d = rt.d;
  const double R = w.OptTol;
  // 3-5. The entering variable.
  bool superRow = false;
  if (w.DualSuperCount >= 1) {
    const double dk = static_cast<double>(d[k]);
    const double x = static_cast<double>(w.bank<Real>().BasicValue[r]);
    const bool infeasible = dk > 0 ? (w.Lower[k] > -w.InfBound && x <= w.Lower[k] - rt.t)
                                   : (w.Upper[k] < w.InfBound && x >= w.Upper[k] + rt.t);
    superRow = !infeasible || w.StartX != nullptr;
  }
  if (superRow) {
    rt.superbasic_row();
    if (w.DualSuperCount == 1)
      w.DualSuperCount = -1;
    else
      --w.DualSuperCount;
    if (rt.qpos < 0) {
      w.LeaveRow = w.EnterVar = -1;
      raise_bound();
      return 0;
    }
  } else if (w.PwRatio != 0) {
    if (rt.long_step() != 0) {
      w.MaxVal = 0;
      dpvtrow_reject_row<Real>(w);
      return 1;
    }
  } else {
    if (rt.two_stage() != 0) {
      w.MaxVal = 0;
      dpvtrow_reject_row<Real>(w);
      return 1;
    }
  }
  if (w.Status != 1 || w.FactorWord != 0 || w.Recheck != 0 || w.LeaveRow < 0) {
    if (w.Status != 1 || w.FactorWord != 0 || w.Recheck != 0) w.EnterVar = -1;
    raise_bound();
    return 0;
  }
  if (rt.qpos < 0 && rt.nflips == 0) {
    // Nothing can enter: the row is rejected and the test fails.
    w.MaxVal = 0;
    dpvtrow_reject_row<Real>(w);
    return 1;
  }
  SparseVector<Real>& row = w.bank<Real>().PivotRow;
  const int q = rt.qpos >= 0 ? row.Index[rt.qpos] : -1;
  if (q >= 0) w.MaxVal = static_cast<double>(row.Value[rt.qpos]);

  // 8. Predicted objective change.
  double h = 0;
  if (!superRow) {
    double Uc = rt.U;
    for (int t = 0; t < rt.nflips; ++t) {
      const int p = rt.flips[t];
      const int j = row.Index[p];
      if (j == q) continue;
      const double range = w.Upper[j] - w.Lower[j];
      h += range * static_cast<double>(d[j]);
      Uc += -range * static_cast<double>(row.Value[p]);
    }
    if (q >= 0) {
      if (static_cast<double>(d[q]) < R) ++w.DegenCount;
      h += Uc * static_cast<double>(d[q]) / w.MaxVal;
    }
    h /= w.ObjScale;
    if ((q >= 0 && std::fabs(w.MaxVal) < 1e-6) || rt.U < -1e8) {
      w.ObjTracked = 0;
    } else if (w.ObjTracked) {
      w.ObjErrorSum += w.ObjScale * std::fabs(h) * w.DropTol;
      double limit = 100 * R;
      if (w.SubMipLevel == 0 && w.Env) {
        const int focus = param_int<kParNumericFocus>(w.Env);
        if (focus == 1)
          limit *= 0.01;
        else if (focus > 1)
          limit *= 0.001;
      }
      if (w.ObjErrorSum > limit) w.ObjTracked = 0;
    }
    // 9. Cutoff with the predicted objective.
    sopt_dual_cutoff_check<Real>(w, w.ObjValue + h);
    if (w.Status != 1 || w.FactorWord != 0) {
      w.EnterVar = -1;
      raise_bound();
      return 0;
    }
  } else {
    w.ObjTracked = 0;
    if (q >= 0 && static_cast<double>(d[q]) < R) ++w.DegenCount;
  }

  // 11, 14. Flips without an entering variable.
  if (q < 0) {
    dpvtrow_apply_flips<Real>(w, rt.nflips, rt.flips, work);
    w.LeaveRow = w.EnterVar = -1;
    w.ObjValue += h;
    raise_bound();
    return 0;
  }

  // 12. The basis change.
  const int n = w.Cols;
  if (k < n) {
    row.Index[row.Count] = k;
    row.Value[row.Count++] = toUpper ? Real(-1) : Real(1);
  }
  w.EnterVar = q;
  if (w.PricingScheme == 2 || w.PricingScheme == 3) dpvtrow_reference_entries<Real>(w, toUpper, w.bank<Real>().RhoRow);
  w.ObjValue += h;
  int nflips = 0;
  for (int t = 0; t < rt.nflips; ++t)
    if (row.Index[rt.flips[t]] != q) rt.flips[nflips++] = rt.flips[t];
  dpvtrow_apply_flips<Real>(w, nflips, rt.flips, work);
  w.LeaveVar = k;
  int& ks = w.VarStatus[k];
  if (w.Upper[k] - w.Lower[k] <= w.ZeroTol) {
    ks = -4;
  } else {
    ks = toUpper ? -2 : -1;
    if (k < n) rowmat_add_column(w.RowMat, w, k, toUpper ? -1.0 : 1.0);
  }
  const int qs = w.VarStatus[q];
  w.EnterValue = qs == -1 ? w.Lower[q] : (qs == -2 ? w.Upper[q] : 0.0);
  if (qs == -3) --w.FreeNonbasicCount;
  w.VarStatus[q] = r;
  f.Header[r] = q;
  if (q < n) rowmat_remove_column(w.RowMat, w, q);
  w.dual_pricing<Real>()->WeightsPending = w.PricingScheme != 0 ? 1 : 0;
  // 13. A pivot found among rows that had been rejected asks for a cautious factor.
  if (w.RejectCount < 0) {
    if (w.MarkowitzTol < 0.125)
      w.MarkowitzTol = 0.125;
    else if (w.MarkowitzTol < 0.5)
      w.MarkowitzTol = 0.5;
  }
  raise_bound();
  return 0;
}

#define DPVTROW_INSTANTIATE(R)                                                                               \
  template void dpvtrow_tableau_row<R>(int, SimplexWork&, const std::int64_t*, const int*, const int*,       \
                                       const double*, const SparseVector<R>&, SparseVector<R>&, double,      \
                                       double*);                                                             \
  template int dpvtrow_leave_upper<R>(SimplexWork&, int);                                              \
  template int dpvtrow_pivot_row<R>(SimplexWork&, int, int*, double*);                                       \
  template int dpvtrow_dual_ratio_test<R>(SimplexWork&, double*);                                            \
  template void dpvtrow_reference_entries<R>(SimplexWork&, int, SparseVector<R>&);                           \
  template void dpvtrow_apply_flips<R>(SimplexWork&, int, const int*, double*);                              \
  template void dpvtrow_shift_basic_values<R>(SimplexWork&, double*);                                        \
  template int dpvtrow_shift_reduced_cost<R>(SimplexWork&, int);                                             \
  template void dpvtrow_reject_row<R>(SimplexWork&);                                                         \
  template void dpvtrow_release_rejected<R>(SimplexWork&, int);
DPVTROW_INSTANTIATE(double)
DPVTROW_INSTANTIATE(Quad)
#undef DPVTROW_INSTANTIATE
