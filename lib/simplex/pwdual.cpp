// The piecewise-linear dual: starting segments, the breakpoint moves after a
// recomputation of the reduced costs, and the ratio test across breakpoints with its
// flips and basis change.
//
// Ratio test in one picture: the dual step theta moves every nonbasic reduced cost by
// theta * alpha_j (signed row). Each candidate column contributes one breakpoint per
// segment it can cross; crossing segment s moves its value over the segment and raises
// the slope of the dual objective by |alpha| * length(s) (at most 2 delta, delta the
// leaving violation). The leaving column contributes one breakpoint per segment between
// its current one and the one holding its value: moving a basic column to the next
// segment changes its cost by the slope difference, which is a dual step along the same
// row. The step is the first breakpoint at which the slope -delta + sum h turns
// non-negative.
#include "simplex/pwdual.h"
#include "runtime/status.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/model.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "simplex/dbbar.h"
#include "simplex/dpvtrow.h"
#include "simplex/duallp.h"
#include "simplex/fbtran.h"
#include "simplex/rowmat.h"
#include "simplex/simplex.h"

namespace {

constexpr int kStatusToPrimal = -1004;
// Row entries at or below this magnitude are no candidates.
constexpr double kEntryTol = 1e-10;
// Consecutive segment moves of leaving columns without a basis change before the factor
// is refreshed, and moves that failed to reduce the leaving violation before giving up.
constexpr int kMaxShiftSteps = 501;
constexpr int kMaxBadShiftSteps = 6;
// Reduced costs within this relative band of the step's value count as reached.
constexpr double kBreakpointBand = 1e-12;
// Breakpoints this close above the one that turns the slope of the dual objective count
// with it in the choice of the step.
constexpr double kSelectBand = 1e-10;
// Breakpoints within this relative band of the step are reached by it: their candidates
// compete for entering.
constexpr double kStepTieBand = 1e-15;
// A pivot below this multiple of PivotTol is small; a crossed candidate replaces it when
// its pivot is at least this multiple of the small one.
constexpr double kSmallPivotFactor = 10;

bool has_segments(const PwlObjective* p, int j) { return p->SegCount && p->SegCount[j] > 0; }
double slope(const PwlObjective* p, int j, int k) { return p->SegSlope[p->SegStart[j] + k]; }
double seg_left(const PwlObjective* p, int j, int k) {
  return k == 0 ? p->BaseLower[j] : p->SegEnd[p->SegStart[j] + k - 1];
}
double seg_right(const PwlObjective* p, int j, int k) { return p->SegEnd[p->SegStart[j] + k]; }

// Length of segment k of column j (InfBound or more when an end is infinite).
double seg_length(const SimplexWork& w, int j, int k) {
  const double l = seg_left(w.Pwl, j, k), u = seg_right(w.Pwl, j, k);
  if (l <= -w.InfBound || u >= w.InfBound) return w.InfBound;
  return u - l;
}

// The cost of a pivot in the entering choice: the column length (integer columns a
// little dearer), 0.5 for a logical.
double pivot_cost(const SimplexWork& w, int j) {
  if (j >= w.Cols) return dbbar_flagged_row(w, j - w.Cols) ? 0.490625 : 0.5;
  const double len = std::max(1, w.ColLen[j]);
  return len * (w.VarType && w.VarType[j] != 'C' ? 1.15 : 1.0);
}

// Moves column j to segment k and status s, with its stored reduced cost for the new
// place; g is its true reduced cost without the current slope. Flips the signed row copy
// when the side changes. Returns 1 when the side changed.
template <class Real>
int place_column(SimplexWork& w, int j, int k, int s, double g) {
  Real* d = w.bank<Real>().RedCost;
  int& st = w.VarStatus[j];
  if (w.Pwl->CurSeg[j] != k) pwsopt_enter_segment(w, j, k);
  const double dk = g + slope(w.Pwl, j, k);
  d[j] = Real(s == -2 ? -dk : dk);
  const int flipped = st != s;
  st = s;
  if (flipped) rowmat_flip_column(w.RowMat, w, j);
  return flipped;
}

// True reduced cost without the slope of the current segment.
template <class Real>
double base_reduced_cost(SimplexWork& w, int j) {
  const double dj = static_cast<double>(w.bank<Real>().RedCost[j]);
  const double dt = w.VarStatus[j] == -2 ? -dj : dj;
  return dt - w.Pwl->Cost[j];
}

// A shift of this size against the optimality tolerance is tiny: the run may keep it.
constexpr double kTinyShift = 5e-4;
// ... and so is one below this share whose effect over the column's range stays below
// kTinyRangeEffect of the tolerance.
constexpr double kSmallShift = 0.05;
constexpr double kTinyRangeEffect = 0.1;

// PerturbState after a cost shift of magnitude a on column j.
void note_shift(SimplexWork& w, int j, double a) {
  const double t = w.OptTol;
  const bool tiny = a < kTinyShift * t || (a < kSmallShift * t && a * (w.Upper[j] - w.Lower[j]) < kTinyRangeEffect * t);
  w.PerturbState = std::max(w.PerturbState, tiny ? 1 : 2);
}

// One candidate of the ratio test: a nonbasic column of the pivot row, or the leaving
// column itself (pos -1).
struct Candidate {
  int pos;       // pivot-row entry, -1 for the leaving column
  int j;         // variable
  int dir;       // +1 its value rises when crossing, -1 it falls
  int seg;       // first segment it crosses (columns with segments), -1 otherwise
  double a;      // |alpha|
  double g;      // true reduced cost without the current slope (columns with segments)
  int crossed;   // breakpoints crossed by the step
  double e;      // the reduced cost whose ratio is its first breakpoint (e / a)
  int below;     // its breakpoints below the band of the step (in a zero step: chosen
                 // among the immediate ones)
};

struct Breakpoint {
  double theta;  // dual step at which it is reached
  double h;      // rise of the dual objective's slope when crossed
  int cand;
  int ord;       // its place among the candidate's breakpoints
};

template <class Real>
struct PwlRatio {
  SimplexWork& w;
  PwlObjective* p;
  WorkBank<Real>& bank;
  DualPricing<Real>& dp;
  BasisFactor<Real>& f;
  SparseVector<Real>& row;
  Real* d;
  double* work;
  const int n, m, r, k, toUpper;
  double delta = 0;  // violation of the leaving variable (> 0)
  EnvBuffer<Candidate> cand;
  EnvBuffer<Breakpoint> bp;
  int nc = 0, nb = 0;
  int leaving = -1;        // the leaving column's candidate index
  int immediate = 0;       // candidates whose first breakpoint is immediate (e < OptTol)
  double immediateRise = 0;  // the slope they add at once
  double largestA = 0;     // largest |alpha| among the candidates

  PwlRatio(SimplexWork& w_, int to_upper, double* work_)
      : w(w_), p(w_.Pwl), bank(w_.bank<Real>()), dp(*w_.dual_pricing<Real>()), f(*w_.factor<Real>()),
        row(w_.bank<Real>().PivotRow), d(w_.bank<Real>().RedCost), work(work_), n(w_.Cols), m(w_.Rows),
        r(w_.LeaveRow), k(w_.factor<Real>()->Header[w_.LeaveRow]), toUpper(to_upper) {
    const double x = static_cast<double>(bank.BasicValue[r]);
    delta = toUpper ? x - w.Upper[k] : w.Lower[k] - x;
  }

  int updates() const { return f.UpdatesSinceFactor; }
  double cap(double h) const { return std::min(2 * delta, h); }

  // Breakpoints of the candidate at entry p of the row (0 when it is none) and its record.
  int describe(int pos, Candidate* c) const {
    const int j = row.Index[pos];
    const int s = w.VarStatus[j];
    const double alpha = static_cast<double>(row.Value[pos]);
    const double a = std::fabs(alpha);
    if (a <= kEntryTol) return 0;
    *c = Candidate{pos, j, 0, -1, a, 0.0, 0, 0.0, 0};
    if (s == -3) return j < n ? 1 : 0;
    if (s != -1 && s != -2) return 0;
    if (j >= n || !has_segments(p, j)) return alpha < 0 ? 1 : 0;
    int first, last;
    pwsopt_finite_range(p, j, &first, &last);
    const int cur = p->CurSeg[j];
    c->g = base_reduced_cost<Real>(w, j);
    if (alpha < 0) {
      c->dir = s == -1 ? 1 : -1;
      c->seg = cur;
      return s == -1 ? last - cur + 1 : cur - first + 1;
    }
    // Positive entry at the lower end of a segment past the first: it can move left.
    if (s == -1 && cur > first) {
      c->dir = -1;
      c->seg = cur - 1;
      return cur - first;
    }
    return 0;
  }

  // A candidate's first breakpoint with reduced cost e and slope change h: immediate when
  // e is below the optimality tolerance.
  void note_first(double e, double h) {
    if (e >= w.OptTol) return;
    ++immediate;
    immediateRise += h;
  }

  // Fills the candidate and breakpoint lists. 0 or 10001.
  int collect(int count) {
    int total = 0, cands = 0;
    Candidate c;
    for (int q = 0; q < count; ++q) {
      const int b = describe(q, &c);
      if (b > 0) {
        total += b;
        ++cands;
      }
    }
    int leaveBreaks = 0, leaveSeg = -1;
    if (k < n && has_segments(p, k)) {
      int first, last;
      pwsopt_finite_range(p, k, &first, &last);
      const double x = static_cast<double>(bank.BasicValue[r]);
      int target = pwsopt_find_segment(p, k, x);
      target = std::clamp(target, first, last);
      leaveSeg = p->CurSeg[k];
      leaveBreaks = toUpper ? std::max(0, target - leaveSeg) : std::max(0, leaveSeg - target);
    }
    if (!cand.alloc_zeroed(w.Env, static_cast<std::size_t>(cands) + 1) ||
        !bp.alloc_zeroed(w.Env, static_cast<std::size_t>(total + leaveBreaks) + 1))
      return QRX_ERROR_OUT_OF_MEMORY;
    for (int q = 0; q < count; ++q) {
      const int b = describe(q, &c);
      if (b == 0) continue;
      const int ci = nc++;
      cand[ci] = c;
      const int j = c.j;
      const int s = w.VarStatus[j];
      const double dj = static_cast<double>(d[j]);
      largestA = std::max(largestA, c.a);
      if (c.seg < 0) {
        // A column without segments flips between its bounds; a free one or a logical
        // stops the step.
        double h = 2 * delta;
        const double e = s == -3 ? std::fabs(dj) : dj;
        if (s != -3 && j < n) h = cap(c.a * (w.Upper[j] - w.Lower[j]));
        cand[ci].e = e;
        note_first(e, h);
        bp[nb++] = Breakpoint{std::max(0.0, e / c.a), h, ci, 0};
        continue;
      }
      for (int o = 0; o < b; ++o) {
        const int sg = c.dir > 0 ? c.seg + o : c.seg - o;
        const double dseg = c.g + slope(p, j, sg);
        const double e = c.dir > 0 ? dseg : -dseg;
        const double h = cap(c.a * seg_length(w, j, sg));
        if (o == 0) {
          cand[ci].e = e;
          note_first(e, h);
        }
        bp[nb++] = Breakpoint{std::max(0.0, e / c.a), h, ci, o};
      }
    }
    if (leaveBreaks > 0) {
      leaving = nc++;
      cand[leaving] = Candidate{-1, k, toUpper ? 1 : -1, leaveSeg, 1.0, 0.0, 0, 0.0, 0};
      const double c0 = slope(p, k, leaveSeg);
      for (int o = 0; o < leaveBreaks; ++o) {
        const int sg = toUpper ? leaveSeg + 1 + o : leaveSeg - 1 - o;
        bp[nb++] = Breakpoint{std::fabs(slope(p, k, sg) - c0), cap(seg_length(w, k, sg)), leaving, o};
      }
    }
    std::sort(bp.data(), bp.data() + nb, [](const Breakpoint& a, const Breakpoint& b) {
      if (a.theta != b.theta) return a.theta < b.theta;
      if (a.cand != b.cand) return a.cand < b.cand;
      return a.ord < b.ord;
    });
    if (work) *work += 4.0 * count * w.WorkFactor + 3.0 * nb * w.WorkFactor;
    return 0;
  }

  // The row cannot be absorbed: the dual is unbounded along it (or nearly so).
  int unbounded_row(double slopeLeft) {
    const double t = dbbar_primal_tol(w);
    w.EnterVar = -1;
    if (nb == 0 && delta < 0.9999999999 * t) {
      // Not truly infeasible: the values are stale.
      if (updates() > 0) w.FactorWord = 6;
      else w.Status = kStatusNumeric;
      return kPwdualDecision;
    }
    if (w.FreeNonbasicCount > 0)
      for (int q = 0; q < row.Count; ++q)
        if (w.VarStatus[row.Index[q]] == -3 && std::fabs(static_cast<double>(row.Value[q])) >= kEntryTol) {
          w.Status = kStatusToPrimal;
          w.LeaveRow = w.EnterVar = -1;
          return kPwdualNoStep;
        }
    const bool cautious =
        w.EndFactor == 0 && sopt_markowitz_default(w) && (w.SubMipLevel >= 2 || slopeLeft < -100 * w.FeasTol);
    if (updates() > 0 && !cautious) {
      w.FactorWord = 5;
    } else if (w.ArtBoundCount > 0) {
      w.Recheck = 1;
    } else {
      // A slope that misses turning only by rounding proves nothing: the zero-step choice
      // over every candidate.
      const int cands = leaving >= 0 ? nc - 1 : nc;
      if (cands > 1 && std::fabs(slopeLeft) < delta * cands / 1e16) return zero_step(true);
      w.Status = kStatusInfeasible;
    }
    return kPwdualDecision;
  }

  // New place of candidate c after crossing its breakpoints: segment and status.
  void crossed_place(const Candidate& c, int* seg, int* st) const {
    int first, last;
    pwsopt_finite_range(p, c.j, &first, &last);
    const int s = c.dir > 0 ? c.seg + c.crossed : c.seg - c.crossed + 1;
    if (c.dir > 0) {
      if (s <= last) {
        *seg = s;
        *st = -1;
      } else {
        *seg = last;
        *st = -2;
      }
    } else {
      *seg = s;
      *st = -1;
    }
  }

  // Moves every crossed candidate except skip, then x_B -= B^-1 sum a_j dx_j (one FTRAN).
  // Returns the number of moved variables.
  int apply_flips(int skip) {
    SparseVector<Real>& acc = bank.WorkVecA;
    SparseVector<Real>& packed = bank.WorkVecB;
    for (int i = 0; i < m; ++i) acc.Value[i] = 0;
    int moved = 0;
    for (int c = 0; c < nc; ++c) {
      Candidate& cd = cand[c];
      if (c == skip || c == leaving || cd.crossed == 0) continue;
      const int j = cd.j;
      const double before = dbbar_nonbasic_value(w, j);
      if (cd.seg < 0) {
        dbbar_move_to_other_bound<Real>(w, j);
      } else {
        int seg, st;
        crossed_place(cd, &seg, &st);
        place_column<Real>(w, j, seg, st, cd.g);
      }
      const double dx = dbbar_nonbasic_value(w, j) - before;
      ++moved;
      if (j >= n) {
        acc.Value[j - n] += Real(dx);
      } else {
        for (std::int64_t e = w.ColStart[j], end = e + w.ColLen[j]; e < end; ++e)
          acc.Value[w.RowIndex[e]] += Real(dx) * Real(w.ColValue[e]);
      }
    }
    w.TotalIters += moved;
    if (moved == 0) return 0;
    const Real tol = Real(w.ZeroTol);
    int c = 0;
    for (int i = 0; i < m; ++i)
      if (real_abs(acc.Value[i]) > tol) {
        packed.Index[c] = i;
        packed.Value[c++] = acc.Value[i];
      }
    packed.Count = c;
    if (work) *work += 2.0 * m * w.WorkFactor;
    if (c == 0) return moved;
    dpvtrow_shift_basic_values<Real>(w, work);
    return moved;
  }

  // Flips of the crossed candidates whose side changed also turn their row entries.
  void turn_entries(const int* sideBefore) {
    for (int c = 0; c < nc; ++c) {
      const Candidate& cd = cand[c];
      if (cd.pos < 0 || cd.crossed == 0) continue;
      if (w.VarStatus[cd.j] != sideBefore[c]) row.Value[cd.pos] = -row.Value[cd.pos];
    }
  }

  int run(int count) {
    if (int rc = collect(count); rc != 0) {
      p->ErrorCode = rc;
      return kPwdualFailed;
    }
    // The immediate breakpoints alone absorb the violation: the step is (nearly) zero.
    if (immediate > 0 && -delta + immediateRise >= 0) return zero_step(false);
    // The step: the first breakpoint at which the slope turns non-negative.
    double slopeNow = -delta;
    int turn = -1;
    for (int i = 0; i < nb; ++i) {
      slopeNow += bp[i].h;
      if (slopeNow >= 0) {
        turn = i;
        break;
      }
    }
    // Flipping every breakpoint leaves the violation within the tolerance: rounding.
    if (turn < 0 && nb > 0 && slopeNow >= -dbbar_primal_tol(w)) turn = nb - 1;
    if (turn < 0) return unbounded_row(slopeNow);
    // Breakpoints within the selection band below the turning one turn the slope together
    // with it: the step is the first of them.
    const double turnsAt = bp[turn].theta;
    while (turn > 0 && bp[turn - 1].theta >= turnsAt - kSelectBand) --turn;
    for (int i = 0; i < turn; ++i) ++cand[bp[i].cand].crossed;

    // Entering choice at the step t: every candidate with a breakpoint within the tie band
    // of t reaches it there (its first breakpoint in the band); among them the largest
    // |alpha| per pivot cost enters, its breakpoints before that one crossed.
    const double t = bp[turn].theta, band = kStepTieBand * std::fabs(t);
    int from = turn;
    while (from > 0 && bp[from - 1].theta >= t - band) --from;
    for (int c = 0; c < nc; ++c) cand[c].below = cand[c].crossed;
    for (int i = from; i < turn; ++i) --cand[bp[i].cand].below;
    int best = -1, leaveAt = -1;
    double bestScore = -1;
    for (int i = from; i < nb && bp[i].theta <= t + band; ++i) {
      const Candidate& cd = cand[bp[i].cand];
      if (bp[i].ord != cd.below) continue;
      if (bp[i].cand == leaving) {
        if (leaveAt < 0) leaveAt = i;
        continue;
      }
      const double score = cd.a / pivot_cost(w, cd.j);
      if (score > bestScore) {
        bestScore = score;
        best = i;
      }
    }
    if (best < 0 && leaveAt < 0) return kPwdualFailed;  // the turning one always qualifies
    if (best < 0) {
      cand[leaving].crossed = bp[leaveAt].ord;
      return segment_move(bp[leaveAt].theta);
    }
    cand[bp[best].cand].crossed = bp[best].ord;
    return enter(bp[best].cand, bp[best].theta, turn);
  }

  // Zero step: the Harris choice among the immediate candidates (all of them with all),
  // each slightly infeasible one first made feasible by a cost shift. Since every shift is
  // made before the choice, the chosen reduced cost is final and one sweep decides.
  int zero_step(bool all) {
    const double R = w.OptTol;
    // The candidates are fixed before the shifts, which may lift a reduced cost above R.
    for (int c = 0; c < nc; ++c) cand[c].below = c != leaving && (all || cand[c].e < R) ? 1 : 0;
    const auto eligible = [&](int c) { return cand[c].below != 0; };
    for (int c = 0; c < nc; ++c) {
      if (!eligible(c)) continue;
      Candidate& cd = cand[c];
      const int s = w.VarStatus[cd.j];
      if (!(cd.e < -R) || (s != -1 && s != -2)) continue;
      // A left mover's reduced cost is the one on the segment to its left.
      const int left = cd.seg >= 0 && cd.dir < 0 && s == -1 ? 1 : 0;
      cd.e += pwdual_cost_shift<Real>(w, cd.j, left, cd.e, static_cast<double>(row.Value[cd.pos]));
      if (cd.seg >= 0) cd.g = base_reduced_cost<Real>(w, cd.j);
    }
    double bound = std::numeric_limits<double>::infinity();
    for (int c = 0; c < nc; ++c)
      if (eligible(c)) bound = std::min(bound, (R + cand[c].e) / cand[c].a);
    int best = -1;
    double bestScore = -1;
    for (int c = 0; c < nc; ++c) {
      if (!eligible(c) || !(cand[c].e < cand[c].a * bound)) continue;
      const double score = cand[c].a / pivot_cost(w, cand[c].j);
      if (score > bestScore) {
        bestScore = score;
        best = c;
      }
    }
    if (best < 0) return kPwdualFailed;
    for (int c = 0; c < nc; ++c) cand[c].crossed = 0;
    return enter(best, std::max(0.0, cand[best].e) / cand[best].a, 0);
  }

  // The entering candidate ci at dual step theta, the first `crossed` breakpoints of the
  // list crossed: small pivots are replaced, refused or rejected here.
  int enter(int ci, double theta, int crossed) {
    const Candidate& qc = cand[ci];
    const bool freeVar = w.VarStatus[qc.j] == -3;
    if (!freeVar && qc.a < kSmallPivotFactor * w.PivotTol && w.RejectCount < 0) {
      // Rejected rows are being retried: a crossed candidate with a clearly larger pivot
      // enters instead at its first breakpoint; a reduced cost on the wrong side there
      // goes to zero through a cost shift in the basis change.
      int alt = -1;
      for (int i = 0; i < crossed; ++i) {
        const int c = bp[i].cand;
        if (c == leaving || c == ci || cand[c].a < kSmallPivotFactor * qc.a) continue;
        if (alt < 0 || cand[c].a > cand[bp[alt].cand].a) alt = i;
      }
      if (alt >= 0) {
        for (int c = 0; c < nc; ++c) cand[c].crossed = 0;
        for (int i = 0; i < alt; ++i) ++cand[bp[i].cand].crossed;
        const int c = bp[alt].cand;
        cand[c].crossed = bp[alt].ord;
        return basis_change(c, bp[alt].theta);
      }
      if (largestA < kSmallPivotFactor * w.PivotTol) {
        // No usable pivot in the row. A factor with updates hands the run to the primal;
        // a fresh one is refactorized once with the tight threshold (refactorizing it
        // unchanged would bring back the same row), then the primal takes over.
        w.EnterVar = -1;
        if (updates() == 0 && w.MarkowitzTol < 0.5) {
          w.MarkowitzTol = 0.5;
          w.FactorWord = 5;
          return kPwdualDecision;
        }
        w.Status = kStatusToPrimal;
        w.LeaveRow = -1;
        return kPwdualNoStep;
      }
      // Otherwise the small pivot is taken.
    } else if (!freeVar && qc.a <= w.PivotTol && w.RejectCount >= 0) {
      // A row whose pivot is this small is set aside while others remain.
      w.MaxVal = static_cast<double>(row.Value[qc.pos]);
      dpvtrow_reject_row<Real>(w);
      return kPwdualNoStep;
    }
    return basis_change(ci, theta);
  }

  // The leaving column only moves to the segment of its breakpoint.
  int segment_move(double theta) {
    EnvBuffer<int> side;
    if (!side.alloc_zeroed(w.Env, static_cast<std::size_t>(nc) + 1)) {
      p->ErrorCode = QRX_ERROR_OUT_OF_MEMORY;
      return kPwdualFailed;
    }
    for (int c = 0; c < nc; ++c) side[c] = w.VarStatus[cand[c].j];
    const Candidate& lc = cand[leaving];
    const int target = lc.dir > 0 ? lc.seg + lc.crossed + 1 : lc.seg - lc.crossed - 1;
    apply_flips(-1);
    turn_entries(side.data());
    // The dual step along the row, over the nonbasic variables.
    const Real th = Real(theta);
    for (int q = 0; q < row.Count; ++q) {
      const int j = row.Index[q];
      if (w.VarStatus[j] < 0) d[j] += th * row.Value[q];
    }
    pwsopt_enter_segment(w, k, target);
    w.ObjTracked = 0;
    // The leaving row stays a candidate with its violation outside the new segment.
    const double x = static_cast<double>(bank.BasicValue[r]);
    const double after = std::max({0.0, x - w.Upper[k], w.Lower[k] - x});
    dbbar_reprice_positions<Real>(w, 1, &r);
    ++p->ShiftSteps;
    if (after > delta * (1 + 1e-7 * delta)) ++p->BadShiftSteps;
    w.EnterVar = -2;
    w.MaxVal = -1;
    w.LeaveRow = -1;
    if (p->BadShiftSteps >= kMaxBadShiftSteps || p->ShiftSteps >= kMaxShiftSteps) {
      if (updates() > 0 || p->BadShiftSteps < kMaxBadShiftSteps)
        w.FactorWord = 6;
      else
        w.Status = kStatusNumeric;
      p->ShiftSteps = p->BadShiftSteps = 0;
      return kPwdualDecision;
    }
    w.Iters += 1;
    w.TotalIters += 1;
    return kPwdualStepped;
  }

  int basis_change(int qi, double theta) {
    EnvBuffer<int> side;
    if (!side.alloc_zeroed(w.Env, static_cast<std::size_t>(nc) + 1)) {
      p->ErrorCode = QRX_ERROR_OUT_OF_MEMORY;
      return kPwdualFailed;
    }
    const Candidate qc = cand[qi];
    const int q = qc.j;
    // The reference entries are read while every status still matches the row.
    if (w.PricingScheme == 2 || w.PricingScheme == 3) dpvtrow_reference_entries<Real>(w, toUpper, bank.RhoRow);
    for (int c = 0; c < nc; ++c) side[c] = w.VarStatus[cand[c].j];
    apply_flips(qi);
    turn_entries(side.data());

    // The entering variable: on the segment of its breakpoint, its reduced cost there.
    // Its primal step starts from where it rests now, so the segments it crosses on the
    // way are part of that step.
    const int qs = w.VarStatus[q];
    const double enterValue = qs == -3 ? 0.0 : dbbar_nonbasic_value(w, q);
    if (qc.seg >= 0) {
      int first, last;
      pwsopt_finite_range(p, q, &first, &last);
      const double alpha = static_cast<double>(row.Value[qc.pos]);
      const double ta = theta * qc.a;
      const int seg = pwdual_find_breakpoint(p->SegStart[q], p->CurSeg[q], qc.dir > 0 ? last : first, p->SegSlope,
                                             -theta, alpha, qc.g + p->Cost[q], p->Cost[q],
                                             kBreakpointBand * std::max(1.0, ta));
      if (p->CurSeg[q] != seg) pwsopt_enter_segment(w, q, seg);
      const double dseg = qc.g + slope(p, q, seg);
      d[q] = Real(qs == -2 ? -dseg : dseg);
    }
    w.MaxVal = static_cast<double>(row.Value[qc.pos]);
    if (qs != -3 && static_cast<double>(d[q]) * w.MaxVal > 0) {
      // A reduced cost slightly on the wrong side would step the dual backwards: it goes
      // to zero through the cost shift, which keeps the objective at the current point.
      const double s = -static_cast<double>(d[q]);
      const double dc = qs == -2 ? -s : s;
      d[q] = 0;
      dp.CostShift[q] += Real(dc);
      w.ObjShift -= dc * enterValue;
      note_shift(w, q, std::fabs(s));
    }
    if (std::fabs(static_cast<double>(d[q])) < w.OptTol) ++w.DegenCount;
    w.ObjTracked = 0;

    // The leaving variable: a column with segments takes the segment it reached and
    // rests at its end; its reduced cost starts from the slope difference, to which the
    // dual update adds the step.
    if (k < n) {
      row.Index[row.Count] = k;
      row.Value[row.Count++] = toUpper ? Real(-1) : Real(1);
    }
    w.EnterVar = q;
    w.LeaveVar = k;
    int& ks = w.VarStatus[k];
    if (k < n && has_segments(p, k)) {
      const Candidate* lc = leaving >= 0 ? &cand[leaving] : nullptr;
      const int crossedL = lc ? lc->crossed : 0;
      const int cur = p->CurSeg[k];
      const double c0 = slope(p, k, cur);
      int first, last;
      pwsopt_finite_range(p, k, &first, &last);
      int seg = toUpper ? cur + crossedL : cur - crossedL;
      if (toUpper && seg < last) {
        ++seg;
        ks = -1;
      } else {
        ks = toUpper ? -2 : -1;
      }
      pwsopt_enter_segment(w, k, seg);
      d[k] = Real(slope(p, k, seg) - c0);
      rowmat_add_column(w.RowMat, w, k, ks == -2 ? -1.0 : 1.0);
    } else if (w.Upper[k] - w.Lower[k] <= w.ZeroTol) {
      ks = -4;
    } else {
      ks = toUpper ? -2 : -1;
      if (k < n) rowmat_add_column(w.RowMat, w, k, toUpper ? -1.0 : 1.0);
    }
    w.EnterValue = enterValue;
    if (qs == -3) --w.FreeNonbasicCount;
    w.VarStatus[q] = r;
    f.Header[r] = q;
    if (q < n) rowmat_remove_column(w.RowMat, w, q);
    dp.WeightsPending = w.PricingScheme != 0 ? 1 : 0;
    if (w.RejectCount < 0) {
      // A pivot found among rows that had been rejected asks for a cautious factor.
      if (w.MarkowitzTol < 0.125)
        w.MarkowitzTol = 0.125;
      else if (w.MarkowitzTol < 0.5)
        w.MarkowitzTol = 0.5;
    }
    p->ShiftSteps = p->BadShiftSteps = 0;
    return kPwdualStepped;
  }
};

}  // namespace

// ---- breakpoint search and cost shifts ----------------------------------------------------

int pwdual_find_breakpoint(int start, int cur, int end, const double* slope, double t, double alpha, double d,
                           double cost, double eps) {
  const double g = d - cost;
  const double ta = t * alpha;
  const int step = end >= cur ? 1 : -1;
  for (int k = cur;; k += step) {
    const double dk = g + slope[start + k];
    bool stop;
    if (alpha < 0)
      stop = step > 0 ? dk >= ta - eps : -dk >= ta - eps;
    else
      stop = dk <= ta + eps;
    if (stop || k == end) return k;
  }
}

template <class Real>
double pwdual_cost_shift(SimplexWork& w, int j, int left, double d, double /*alpha*/) {
  if (d >= 0) return 0.0;
  const double s = -d * (1.0 + misc_rand_double(&w.OwnerModel->Seed));
  Real& dj = w.bank<Real>().RedCost[j];
  Real& cs = w.dual_pricing<Real>()->CostShift[j];
  if (left) {
    dj -= Real(s);
    cs -= Real(s);
    w.ObjShift += s * w.Lower[j];
  } else if (w.VarStatus[j] == -2) {
    // Stored negated: the true cost loses s.
    dj += Real(s);
    cs -= Real(s);
    w.ObjShift += s * w.Upper[j];
  } else {
    dj += Real(s);
    cs += Real(s);
    w.ObjShift -= s * w.Lower[j];
  }
  note_shift(w, j, -d);
  return s;
}

// ---- starting segments --------------------------------------------------------------------

void pwdual_init_segments(SolverModel* model) {
  SimplexWork& w = *work_model_simplex(model);
  PwlObjective* p = w.Pwl;
  const int n = w.Cols;
  if (p->State == kPwlFresh) {
    for (int j = 0; j < n; ++j) {
      if (!has_segments(p, j)) {
        p->CurSeg[j] = -1;
        continue;
      }
      int first, last;
      pwsopt_finite_range(p, j, &first, &last);
      p->CurSeg[j] = p->BaseUpper[j] >= w.InfBound ? last : first;
    }
    p->State = kPwlToDerive;
  }
  if (p->State < 0) {
    pwsopt_apply_segments(model);
    for (int j = 0; j < n; ++j) {
      if (!has_segments(p, j)) continue;
      int first, last;
      pwsopt_finite_range(p, j, &first, &last);
      const int k = std::clamp(p->CurSeg[j], first, last);
      if (k != p->CurSeg[j]) pwsopt_enter_segment(w, j, k);
    }
  }
  p->State = kPwlConsistent;
}

void pwdual_fix_segment_status(SolverModel* model) {
  SimplexWork& w = *work_model_simplex(model);
  PwlObjective* p = w.Pwl;
  for (int j = 0; j < w.Cols; ++j) {
    if (!has_segments(p, j)) continue;
    int first, last;
    pwsopt_finite_range(p, j, &first, &last);
    int& s = w.VarStatus[j];
    const int cur = p->CurSeg[j];
    if (cur > last || cur < first) pwsopt_enter_segment(w, j, cur > last ? last : first);
    if (s >= 0) continue;
    if (cur > last && s == -1) {
      s = -2;
      rowmat_flip_column(w.RowMat, w, j);
    } else if (s == -2 && p->CurSeg[j] < last) {
      pwsopt_enter_segment(w, j, p->CurSeg[j] + 1);
      s = -1;
      rowmat_flip_column(w.RowMat, w, j);
    }
  }
  p->State = kPwlConsistent;
}

// ---- breakpoint moves ------------------------------------------------------------

template <class Real>
int pwdual_update_breakpoints(SimplexWork& w, int strict, int* count) {
  PwlObjective* p = w.Pwl;
  Real* d = w.bank<Real>().RedCost;
  DualPricing<Real>& dp = *w.dual_pricing<Real>();
  const int n = w.Cols, nm = n + w.Rows;
  const double t = w.OptTol;
  int moves = 0, onInfinite = 0;
  for (int j = 0; j < nm; ++j) {
    const int s = w.VarStatus[j];
    if (s != -1 && s != -2) continue;
    const bool inf = dbbar_on_infinite_bound(w, j);
    // A reduced cost that asks to leave the bound (tighter on an infinite one with strict).
    const double limit = strict && inf ? t : -t;
    if (j >= n || !has_segments(p, j)) {
      const bool otherFinite = s == -1 ? w.Upper[j] < w.InfBound : w.Lower[j] > -w.InfBound;
      if (static_cast<double>(d[j]) < limit && (otherFinite || !inf)) {
        dbbar_move_to_other_bound<Real>(w, j);
        ++moves;
      }
      if (dbbar_on_infinite_bound(w, j)) ++onInfinite;
      continue;
    }
    // Breakpoint b sits between segments b-1 and b; it is dual feasible when the reduced
    // cost on segment b is not below -t and the one on segment b-1 not above t.
    int first, last;
    pwsopt_finite_range(p, j, &first, &last);
    const double g = base_reduced_cost<Real>(w, j);
    const int cur = p->CurSeg[j];
    int b = s == -2 ? cur + 1 : cur;
    const int b0 = b;
    auto dseg = [&](int sg) { return g + slope(p, j, sg); };
    const double rightLimit = strict && inf ? t : -t;
    while (b <= last && dseg(b) < (b == b0 ? rightLimit : -t)) ++b;
    if (b == b0)
      while (b - 1 >= first && dseg(b - 1) > t) --b;
    if (b != b0) {
      if (b <= last)
        place_column<Real>(w, j, b, -1, g);
      else
        place_column<Real>(w, j, last, -2, g);
      ++moves;
    }
    if (dbbar_on_infinite_bound(w, j)) ++onInfinite;
  }
  if (moves > 0) dp.BoundsMoved = 1;
  *count = onInfinite;
  return moves;
}

// ---- the ratio test and the iteration ---------------------------------------------------------

template <class Real>
int pwdual_ratio_test(SimplexWork& w, int to_upper, int count, double* work) {
  PwlRatio<Real> rt(w, to_upper, work);
  return rt.run(count);
}

template <class Real>
int pwdual_dual_iteration(SimplexWork& w, double* work) {
  PwlObjective* p = w.Pwl;
  int result = 0;
  for (;;) {
    dbbar_choose_row<Real>(w);
    if (w.LeaveRow < 0) break;
    const int toUpper = dpvtrow_leave_upper<Real>(w, w.LeaveRow);
    int count = 0;
    if (dpvtrow_pivot_row<Real>(w, toUpper, &count, work) == 2) break;
    const int rc = pwdual_ratio_test<Real>(w, toUpper, count, work);
    if (rc == kPwdualFailed) {
      result = p->ErrorCode != 0 ? p->ErrorCode : kStatusNumeric;
      p->ErrorCode = 0;
      break;
    }
    if (w.Status != 1 || w.FactorWord != 0 || w.Recheck != 0) break;
    if (rc == kPwdualStepped && w.EnterVar >= 0) {
      simplex_ftran_entering_dual<Real>(w, work);
      if (duallp_pivot_check<Real>(w) == 0) {
        w.Iters += 1;
        w.TotalIters += 1;
      } else {
        result = kStatusNumeric;
      }
      break;
    }
    // A segment move of the leaving column or a rejected row: choose again.
    if (rc == kPwdualDecision) break;
  }
  if (w.RejectCount != 0) dpvtrow_release_rejected<Real>(w, 0);
  return result;
}

int pwdual_solve(SolverModel* model, WorkTimer* timer) {
  SimplexWork* w = work_model_simplex(model);
  if (!w->Pwl)
    if (int rc = pwsopt_alloc_pwl(model); rc != 0) return rc;
  w->Pwl->Stage = kPwlStageDual;
  w->Pwl->ShiftSteps = w->Pwl->BadShiftSteps = 0;
  w->Pwl->ErrorCode = 0;
  const int rc = sopt_dispatch_dual(model, timer);
  w = work_model_simplex(model);
  // Any end but an optimal one hands back to the composite primal.
  if (w && w->Pwl) w->Pwl->Stage = kPwlStagePrimal;
  return rc;
}

#define PWDUAL_INSTANTIATE(R)                                                 \
  template double pwdual_cost_shift<R>(SimplexWork&, int, int, double, double); \
  template int pwdual_update_breakpoints<R>(SimplexWork&, int, int*);         \
  template int pwdual_ratio_test<R>(SimplexWork&, int, int, double*);         \
  template int pwdual_dual_iteration<R>(SimplexWork&, double*);
PWDUAL_INSTANTIATE(double)
PWDUAL_INSTANTIATE(Quad)
#undef PWDUAL_INSTANTIATE
