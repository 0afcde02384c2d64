// The primal side of piecewise-linear objectives: the breakpoint ratio test and the
// composite primal simplex that uses it.
#include "lp/pwprim.h"
#include "runtime/status.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "simplex/pwsopt.h"
#include "simplex/soptlog.h"
#include "model/model.h"
#include "model/utility.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "simplex/fbtran.h"
#include "simplex/lpini.h"
#include "simplex/ppart.h"
#include "simplex/primini.h"
#include "simplex/putility.h"
#include "simplex/rowmat.h"
#include "simplex/simplex.h"
#include "simplex/soptwork.h"
#include "simplex/updbas.h"
#include "simplex/work.h"
#include "runtime/querycb.h"

// ---------------------------------------------------------------- breakpoint ratio test
//
// The composite objective along the ray is convex and piecewise linear in the step t:
// its slope starts at g + M*(N0 + s) and grows at every event (a basic variable
// regaining or leaving feasibility: M*|alpha|; a column with segments crossing an
// interior breakpoint: |alpha| times the slope difference). The step is the first
// point where the slope stops being negative. Breakpoint ranges stay index ranges into
// SegEnd, narrowed by bisection; a trial step drawn from the remaining candidates
// halves the bracket each cycle.

namespace {

// Entries of the column below this take no part for a non-superbasic entering variable.
constexpr double kEntryTol = 1e-9;
// An infeasibility slope at or above this no longer falls.
constexpr double kSlopeZero = 1e-10;
// The initial bracket and the width at which it counts as closed.
constexpr double kBracketFar = 1e100;
constexpr double kBracketClosed = 1e-13;
// Relative tolerances of the breakpoint search: the bracket's band, the Harris pass and
// its looser second pass.
constexpr double kSearchTau = 1e-15;
constexpr double kChoiceTau = 1e-13;
constexpr double kLooseTau = 1e-10;

// A column with segments crossing breakpoints along the ray.
struct PwCand {
  int Entry;          // entry index; -1 for the entering column
  double X;           // value at step 0
  double Alpha;       // the value moves by -Alpha * t
  int Dir;            // +1 the value rises (breakpoint indices ascend), -1 it falls
  int Cur;            // current segment
  int Next;           // next breakpoint still in play
  int End;            // last breakpoint in play (in the order of motion)
  int EndInfeasible;  // crossing the range's last breakpoint leaves the finite pieces
  int Last;           // last breakpoint of the column in this direction (End before narrowing)
  const double* Ends;
  const double* Slope;
  double BaseLower;
};

// An ordinary event: a basic variable regaining or losing feasibility.
struct OrdCand {
  int Entry;
  double Ratio;
  double Weight;  // |alpha|
};

double bp_value(const PwCand& c, int i) { return i < 0 ? c.BaseLower : c.Ends[i]; }
double bp_step(const PwCand& c, int i) { return (c.X - bp_value(c, i)) / c.Alpha; }
int remaining(const PwCand& c) {
  const int d = c.Dir * (c.End - c.Next);
  return d < 0 ? 0 : d + 1;
}
int nth_index(const PwCand& c, int k) { return c.Next + c.Dir * k; }

// Remaining breakpoints of c reached at a step below lim (they are in step order).
int crossed_below(const PwCand& c, double lim) {
  int lo = 0, hi = remaining(c);
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (bp_step(c, nth_index(c, mid)) < lim) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Slope changes of crossing the first k remaining breakpoints of c: cost part into
// *cost, infeasibility part (its last breakpoint of the finite pieces) into *infeas.
void crossing_slopes(const PwCand& c, int k, double* cost, double* infeas) {
  if (k <= 0) return;
  const double a = std::fabs(c.Alpha);
  int lastIdx = nth_index(c, k - 1);
  int n = k;
  if (c.EndInfeasible && lastIdx == c.Last) {
    *infeas += a;
    --n;
    if (n == 0) return;
    lastIdx = nth_index(c, n - 1);
  }
  // Crossing breakpoint i changes the slope by slope[i+1] - slope[i] in either
  // direction; the crossed indices form a range, so the sum telescopes.
  const int imin = std::min(c.Next, lastIdx), imax = std::max(c.Next, lastIdx);
  *cost += a * (c.Slope[imax + 1] - c.Slope[imin]);
}

char fallback_code(double x, double lo, double up, double tol, double inf) {
  if (lo <= -inf && up >= inf) return 'F';
  if (lo > -inf && up < inf && up - lo <= 0) return 'X';
  if (lo > -inf && x < lo - tol) return 'B';
  if (up < inf && x > up + tol) return 'A';
  if (lo > -inf && x < lo + tol) return 'L';
  if (up < inf && x > up - tol) return 'U';
  return 'N';
}

// Weighted selection for the long phase-one step without segments: the ratio at which
// n0 plus the weights of the candidates in ratio order first reaches zero. Partitions
// around a pivot instead of sorting; ties in ratio go by entry index.
int weighted_select(OrdCand* c, int count, double n0, double* work) {
  int lo = 0, hi = count;
  double acc = n0;
  auto less = [](const OrdCand& a, const OrdCand& b) {
    return a.Ratio < b.Ratio || (a.Ratio == b.Ratio && a.Entry < b.Entry);
  };
  while (hi - lo > 1) {
    const OrdCand pivot = c[lo + (hi - lo) / 2];
    OrdCand* mid = std::partition(c + lo, c + hi, [&](const OrdCand& e) { return less(e, pivot); });
    const int m = static_cast<int>(mid - c);
    if (work) *work += hi - lo;
    double below = 0;
    for (int t = lo; t < m; ++t) below += c[t].Weight;
    if (acc + below >= 0 && m > lo) {
      hi = m;
    } else {
      acc += below;
      // The pivot itself: the first of the upper part.
      int p = m;
      for (int t = m; t < hi; ++t)
        if (less(c[t], c[p])) p = t;
      std::swap(c[m], c[p]);
      if (acc + c[m].Weight >= 0) return m;
      acc += c[m].Weight;
      lo = m + 1;
    }
  }
  return lo < count ? lo : count - 1;
}

}  // namespace

int pwprim_find_breakpoint(int lo, int hi, const double* segEnd, int* pos, double w, double x, double alpha,
                           double baseLower, double tau) {
  const double y = x - w * alpha;
  const double f = (1 + std::fabs(x) + std::fabs(w * alpha)) * tau;
  auto val = [&](int i) { return i < 0 ? baseLower : segEnd[i]; };
  if (hi < lo) {
    if (pos) *pos = -2;
    return -2;
  }
  // First breakpoint at or above y.
  int a = lo, b = hi + 1;
  while (a < b) {
    const int mid = a + (b - a) / 2;
    if (val(mid) < y) a = mid + 1;
    else b = mid;
  }
  if (lo < 0 && a == lo && y < baseLower) {
    if (pos) *pos = -1;
  } else if (pos) {
    *pos = a > hi ? -2 : (a == lo && y < val(lo) ? -3 : a);
  }
  if (a <= hi && val(a) - y <= f) return a;
  if (a > lo && y - val(a - 1) <= f) return a - 1;
  // Below the range on the side of the lower bound.
  if (a == lo && lo < 0) return -1;
  return -2;
}

int pwprim_ratio_test(SolverEnv* env, const PwprimRatioIn& in, PwprimRatioOut* out, double* work) {
  out->Entry = -1;
  out->Step = 0;
  out->Pivot = 0;
  out->EnterBreak = -2;
  out->BoundFlip = 0;
  const PwlObjective* p = in.Pwl;
  const double inf = in.InfBound, M = in.Weight;
  const int q = in.Enter;
  const double e = in.EnterSuper ? in.PivotTol : kEntryTol;
  auto has_segments = [&](int j) { return p && j < in.Cols && p->SegCount && p->SegCount[j] > 0 && p->CurSeg[j] >= 0; };

  EnvBuffer<PwCand> pwBuf;
  EnvBuffer<OrdCand> ordBuf;
  if (!pwBuf.alloc_zeroed(env, static_cast<std::size_t>(in.Count) + 1) ||
      !ordBuf.alloc_zeroed(env, 2 * static_cast<std::size_t>(in.Count) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  PwCand* pw = pwBuf.data();
  OrdCand* ord = ordBuf.data();
  int nPw = 0, nOrd = 0;

  // Fills a candidate for column j moving in direction dir from segment k; false when
  // no breakpoint lies beyond k that way.
  auto make_cand = [&](int j, int k, int dir, double x, double alpha, int entry, PwCand* c) {
    int first, last;
    pwsopt_finite_range(p, j, &first, &last);
    c->Entry = entry;
    c->X = x;
    c->Alpha = alpha;
    c->Dir = dir;
    c->Cur = k;
    c->Ends = p->SegEnd + p->SegStart[j];
    c->Slope = p->SegSlope + p->SegStart[j];
    c->BaseLower = p->BaseLower[j];
    if (dir > 0) {
      if (k >= last) return false;
      c->Next = k;
      c->EndInfeasible = c->Ends[last] < inf;
      c->End = c->EndInfeasible ? last : last - 1;
    } else {
      if (k <= first) return false;
      c->Next = k - 1;
      c->EndInfeasible = !(first == 0 && c->BaseLower <= -inf);
      c->End = c->EndInfeasible ? first - 1 : first;
    }
    c->Last = c->End;
    return true;
  };

  // The entering column.
  double u;  // bound distance of q
  int enterCand = -1;
  double enterLimit = inf;  // q cannot pass the last breakpoint of its finite pieces
  const double qAlpha = in.EnterDown ? 1.0 : -1.0;
  if (has_segments(q) && make_cand(q, p->CurSeg[q], in.EnterDown ? -1 : 1, in.EnterValue, qAlpha, -1, &pw[0])) {
    enterCand = 0;
    if (pw[0].EndInfeasible) {
      enterLimit = std::max(0.0, bp_step(pw[0], pw[0].End));
      pw[0].End -= pw[0].Dir;  // its own events stop short of the limit
      pw[0].EndInfeasible = 0;
    }
    nPw = remaining(pw[0]) > 0 ? 1 : 0;
    u = inf;
  } else {
    const double lo = in.Lower[q], up = in.Upper[q];
    if (in.EnterSuper)
      u = in.EnterDown ? (lo <= -inf ? inf : in.EnterValue - lo) : (up >= inf ? inf : up - in.EnterValue);
    else
      u = lo <= -inf || up >= inf ? inf : up - lo;
  }

  // Candidates of the basic positions.
  double n0 = 0, s = 0;
  int fixedEntry = -1;
  double fixedPivot = 0;
  for (int t = 0; t < in.Count; ++t) {
    const double a = in.Alpha[t];
    const double aa = std::fabs(a);
    if (aa <= e) continue;
    const int i = in.Pos[t];
    const int j = in.Header[i];
    const double x = in.X[i], lo = in.Lower[j], up = in.Upper[j];
    const char c = in.Code ? in.Code[i] : fallback_code(x, lo, up, in.FeasTol, inf);
    if (c == 'F') continue;
    if (c == 'X') {
      if (aa > fixedPivot) {
        fixedPivot = aa;
        fixedEntry = t;
      }
      continue;
    }
    const bool down = a > 0;
    if (has_segments(j) && make_cand(j, p->CurSeg[j], down ? -1 : 1, x, a, t, &pw[nPw])) {
      ++nPw;
      if ((down && c == 'A') || (!down && c == 'B')) {
        n0 -= aa;
        ord[nOrd++] = {t, std::max(0.0, (x - (down ? up : lo)) / a), aa};
      } else if ((down && c == 'B') || (!down && c == 'A')) {
        n0 += aa;
      }
      continue;
    }
    if (down) {
      if (c == 'A') {
        n0 -= aa;
        ord[nOrd++] = {t, std::max(0.0, (x - up) / a), aa};
        if (lo > -inf) ord[nOrd++] = {t, std::max(0.0, (x - lo) / a), aa};
      } else if (c == 'B') {
        n0 += aa;
      } else if (c == 'L') {
        s += aa;
        ord[nOrd++] = {t, std::max(0.0, (x - lo) / a), 0.0};
      } else if (lo > -inf) {
        ord[nOrd++] = {t, std::max(0.0, (x - lo) / a), aa};
      }
    } else {
      if (c == 'B') {
        n0 -= aa;
        ord[nOrd++] = {t, std::max(0.0, (x - lo) / a), aa};
        if (up < inf) ord[nOrd++] = {t, std::max(0.0, (x - up) / a), aa};
      } else if (c == 'A') {
        n0 += aa;
      } else if (c == 'U') {
        s += aa;
        ord[nOrd++] = {t, std::max(0.0, (x - up) / a), 0.0};
      } else if (up < inf) {
        ord[nOrd++] = {t, std::max(0.0, (x - up) / a), aa};
      }
    }
  }
  if (work) *work += 4.0 * in.Count;
  // A fixed basic variable in the column leaves at once.
  if (fixedEntry >= 0) {
    out->Entry = fixedEntry;
    out->Pivot = fixedPivot;
    out->Step = 0;
    return 0;
  }

  const double g0 = in.EnterRedCost - M * n0;  // the cost part of the slope
  double N = n0 + s;
  const bool improving = g0 + M * N < 0;
  double w;  // the step
  if (nPw == 0 && nOrd == 0) {
    w = improving ? std::min(u, enterLimit) : 0.0;
  } else if (nPw == 0 && N < 0) {
    const int k = weighted_select(ord, nOrd, N, work);
    w = ord[k].Ratio;
    // Infeasibility slope never reached zero: the cost slope decides beyond the last. The
    // weights cancel N only up to rounding, which must not read as a falling slope.
    double tot = N;
    for (int t = 0; t < nOrd; ++t) tot += ord[t].Weight;
    if (tot < -kSlopeZero && g0 + M * tot < -in.SlopeTol) w = inf;
  } else if (nPw == 0 && N <= kSlopeZero) {
    w = inf;
    for (int t = 0; t < nOrd; ++t) w = std::min(w, ord[t].Ratio);
  } else if (nPw > 0 && N < kSlopeZero && improving) {
    // Randomized bracket search.
    std::uint64_t rng = static_cast<std::uint64_t>(nPw);
    double g = g0, L = -kBracketFar, X = kBracketFar;
    bool found = false;
    int live = nOrd;
    for (int cycle = 0; !found; ++cycle) {
      int remPw = 0;
      for (int c = 0; c < nPw; ++c) remPw += remaining(pw[c]) > 0;
      const int total = remPw + live;
      if (total == 0 || X - L < kBracketClosed) break;
      int pick = misc_rand_next(&rng) % total;
      double a = 0;
      for (int c = 0; c < nPw; ++c) {
        if (remaining(pw[c]) == 0) continue;
        if (pick-- == 0) {
          a = bp_step(pw[c], nth_index(pw[c], remaining(pw[c]) / 2));
          break;
        }
      }
      if (pick >= 0)
        for (int t = 0; t < nOrd; ++t) {
          if (ord[t].Entry < 0) continue;
          if (pick-- == 0) {
            a = ord[t].Ratio;
            break;
          }
        }
      a = std::max(a, 0.0);
      const double eps = std::max(1e-4 * in.FeasTol, (1 + std::fabs(a)) * kSearchTau);
      double A = 0, B = 0, T = 0, U = 0;
      for (int c = 0; c < nPw; ++c) {
        if (remaining(pw[c]) == 0) continue;
        const int before = crossed_below(pw[c], a - eps), upto = crossed_below(pw[c], a + eps);
        crossing_slopes(pw[c], before, &A, &T);
        double ab = 0, tu = 0;
        crossing_slopes(pw[c], upto, &ab, &tu);
        B += ab;
        U += tu;
      }
      B -= A;
      U -= T;
      for (int t = 0; t < nOrd; ++t) {
        if (ord[t].Entry < 0) continue;
        if (ord[t].Ratio < a - eps) T += ord[t].Weight;
        else if (ord[t].Ratio < a + eps) U += ord[t].Weight;
      }
      if (work) *work += 10.0 * nPw + 3.0 * live;
      if (N + T < kSlopeZero && g + A + M * (N + T) < 0) {
        const double n2 = N + T + U;
        L = a;
        if (n2 >= kSlopeZero || g + A + B + M * n2 >= -in.SlopeTol) {
          found = true;
          break;
        }
        g += A + B;
        N = n2;
        for (int c = 0; c < nPw; ++c) {
          const int k = remaining(pw[c]) > 0 ? crossed_below(pw[c], a + eps) : 0;
          if (k > 0) pw[c].Next = nth_index(pw[c], k);
        }
        for (int t = 0; t < nOrd; ++t)
          if (ord[t].Entry >= 0 && ord[t].Ratio < a + eps) {
            ord[t].Entry = -1 - ord[t].Entry;
            --live;
          }
      } else {
        X = a;
        for (int c = 0; c < nPw; ++c) {
          const int r = remaining(pw[c]);
          if (r == 0) continue;
          const int k = crossed_below(pw[c], a - eps);
          if (k < r) pw[c].End = nth_index(pw[c], k) - pw[c].Dir;
        }
        for (int t = 0; t < nOrd; ++t)
          if (ord[t].Entry >= 0 && ord[t].Ratio >= a - eps) {
            ord[t].Entry = -1 - ord[t].Entry;
            --live;
          }
      }
    }
    w = found ? L : (X < kBracketFar ? X : inf);
    // Restore the entries and ranges for the choice below.
    for (int t = 0; t < nOrd; ++t)
      if (ord[t].Entry < 0) ord[t].Entry = -1 - ord[t].Entry;
  } else {
    // The plain rule: the first bound or breakpoint along the ray.
    w = inf;
    for (int t = 0; t < nOrd; ++t) w = std::min(w, ord[t].Ratio);
    for (int c = 0; c < nPw; ++c)
      if (remaining(pw[c]) > 0) w = std::min(w, std::max(0.0, bp_step(pw[c], pw[c].Next)));
  }
  w = std::min(w, std::min(u, enterLimit));
  if (w >= inf) {
    out->Entry = -2;
    out->Step = inf;
    return 0;
  }

  // Harris-type choice of the limiting variable among those reaching a bound or a
  // breakpoint within a band of w; the largest pivot wins.
  const double delta = std::max(0.01 * in.FeasTol, (1 + std::fabs(w)) * kChoiceTau);
  int best = -1;  // entry index; -1 none
  bool enterChosen = false;
  double thr = 0, bestStep = 0;
  int bestBreak = -2;
  // The full breakpoint range of a candidate from its current segment, ascending.
  auto range_of = [&](const PwCand& c, int* lo, int* hi) {
    const int start = c.Dir > 0 ? c.Cur : c.Cur - 1;
    *lo = std::min(start, c.Last);
    *hi = std::max(start, c.Last);
  };
  auto enter_break = [&](double tau) {
    if (enterCand < 0 || enterChosen) return;
    PwCand& c = pw[0];
    int lo, hi;
    range_of(c, &lo, &hi);
    if (w < std::fabs(bp_value(c, c.Dir > 0 ? c.Cur : c.Cur - 1) - c.X) - in.FeasTol) return;
    const int k = pwprim_find_breakpoint(lo, hi, c.Ends, nullptr, w, c.X, c.Alpha, c.BaseLower, tau);
    if (k < -1) return;
    enterChosen = true;
    bestStep = std::fabs(bp_value(c, k) - c.X);
    bestBreak = k;
    thr = std::max(thr, 1.0);
  };
  auto sweep = [&](double band, double tau) {
    for (int t = 0; t < in.Count; ++t) {
      const double a = in.Alpha[t], aa = std::fabs(a);
      if (aa <= e || aa <= thr) continue;
      const int i = in.Pos[t];
      const int j = in.Header[i];
      const double x = in.X[i], lo = in.Lower[j], up = in.Upper[j];
      const char c = in.Code ? in.Code[i] : fallback_code(x, lo, up, in.FeasTol, inf);
      if (c == 'F') continue;
      const bool down = a > 0;
      const double loose = band * (1 + (std::fabs(x) + std::fabs(w * a)) / 10000);
      double r = 0;
      int brk = -2;
      bool hit = false;
      if ((down && c == 'A') || (!down && c == 'B')) {
        r = (x - (down ? up : lo)) / a;
        hit = std::fabs(r - w) <= loose;
      }
      PwCand pc;
      if (!hit && has_segments(j) && make_cand(j, p->CurSeg[j], down ? -1 : 1, x, a, t, &pc)) {
        int blo, bhi;
        range_of(pc, &blo, &bhi);
        const int k = pwprim_find_breakpoint(blo, bhi, pc.Ends, nullptr, w, x, a, pc.BaseLower, tau);
        // Only a breakpoint reached near w limits the step, not one the column has
        // long passed below its base lower bound.
        if (k >= -1 && std::fabs((x - bp_value(pc, k)) / a - w) <= loose) {
          hit = true;
          brk = k;
          r = (x - bp_value(pc, k)) / a;
        }
      } else if (!hit) {
        const double bound = down ? lo : up;
        if (std::fabs(bound) < inf) {
          r = (x - bound) / a;
          hit = std::fabs(r - w) <= loose;
        }
      }
      if (!hit) continue;
      best = t;
      enterChosen = false;
      thr = aa;
      bestStep = r;
      bestBreak = brk;
    }
  };
  enter_break(kChoiceTau);
  sweep(delta, kChoiceTau);
  if (best < 0 && !enterChosen) {
    enter_break(kLooseTau);
    sweep(delta, kLooseTau);
  }
  if (work) *work += 2.0 * in.Count;
  if (best >= 0 && bestStep < u) {
    out->Entry = best;
    out->Step = bestStep;
    out->Pivot = std::fabs(in.Alpha[best]);
    out->EnterBreak = bestBreak;
    return 0;
  }
  if (enterChosen && best < 0) {
    out->Step = bestStep;
    out->EnterBreak = bestBreak;
    return 0;
  }
  // q moves alone: across its whole range when that is finite.
  out->Entry = -1;
  out->EnterBreak = -2;
  if (u < inf) {
    out->BoundFlip = 1;
    out->Step = u;
  } else {
    out->Step = w;
  }
  return 0;
}

// ---------------------------------------------------------------- composite primal

namespace {

constexpr int kParBigM = param_row("QUOR_PAR_BIGM");
constexpr int kParQuad = param_row("Quad");
// Run codes the run loop acts on: start again in 128-bit arithmetic, go to the dual.
constexpr int kStatusQuadSwitch = -1002;
constexpr int kStatusToDual = -1004;
// The weight that makes the composite objective a pure phase one.
constexpr double kPureWeight = 1e20;
// Unlimited rays in phase one raise the weight while it is below this.
constexpr double kRayWeight = 1e10;
// Degenerate steps in a row after which pricing takes the lowest attractive index.
constexpr int kDegenerateRun = 50;
// Sweeps in a row without an entering variable and without an iteration after which the
// run hands the model to the dual (Status -1004).
constexpr int kEmptySweeps = 4;
// A start basis whose values lie this far outside their bounds in sum is discarded.
constexpr double kDiscardInfeas = 1e30;
// Share of degenerate steps since the last check above which the basic values are
// perturbed.
constexpr double kDegenerateShare = 0.9;
// Perturbations removed in one run after which no new one is made: each removal leaves
// infeasibilities to repair, and a perturbation made again would only be removed again.
constexpr int kMaxPerturbRemovals = 3;
// Smallest perturbation size a removal leaves, and the size below which a perturbation
// triples it for the next one.
constexpr double kPerturbFloor = 1e-6;
constexpr double kPerturbGrowBelow = 0.01;
// Markowitz tolerances for pivot trouble: the first raise, and the strict value.
constexpr double kMarkowitzRaised = 0.125;
constexpr double kMarkowitzStrict = 0.5;
// Residual trouble counts above which tolerances are loosened or the arithmetic changes.
constexpr int kPrimalResTroubleMax = 5;
constexpr int kDualResTroubleMax = 2;
// Loosening a tolerance stops at this value.
constexpr double kLoosestTol = 0.001;

bool has_segs(const PwlObjective* p, int j, int n) {
  return p && j < n && p->SegCount && p->SegCount[j] > 0;
}

char bound_code(const SimplexWork& w, int j, double x) {
  const double lo = w.Lower[j], up = w.Upper[j], t = w.FeasTol, inf = w.InfBound;
  const bool hasLo = lo > -inf, hasUp = up < inf;
  if (!hasLo && !hasUp) return 'F';
  if (hasLo && x < lo - t) return 'B';
  if (hasUp && x > up + t) return 'A';
  if (hasLo && hasUp && up - lo < w.ZeroTol) return 'X';
  if (hasLo && x < lo + t) return 'L';
  if (hasUp && x > up - t) return 'U';
  return 'N';
}

template <class Real>
struct PwRun {
  SolverModel* model;
  SimplexWork& w;
  PrimalPricing<Real>& pp;
  BasisFactor<Real>& f;
  WorkBank<Real>& bank;
  double* work;
  PwlObjective* p;
  EnvBuffer<double> xd;     // basic values as doubles, by position
  EnvBuffer<int> pos;       // entries of the transformed entering column
  EnvBuffer<double> alpha;
  int count = 0;
  double bigM = 0;          // the phase-two weight
  int degenerate = 0;       // consecutive steps of length below FeasTol
  int removals = 0;         // perturbations removed in this run
  double strictTrouble = -1;  // TotalIters at the last accuracy trouble on a fresh strict factor
};

// Value of a nonbasic variable by its status (a rejected candidate's too).
double nonbasic_value(const SimplexWork& w, int j) {
  const int s = w.VarStatus[j];
  if (s == -1 || s == -4 || s == -7 || s == -10) return w.Lower[j];
  if (s == -2 || s == -5 || s == -8 || s == -11) return w.Upper[j];
  for (int k = 0; k < w.SuperCount; ++k)
    if (w.SuperIndex[k] == j) return w.SuperValue[k];
  return 0.0;
}

// Codes of every basis position and InfeasCount from the values.
template <class Real>
void recode(PwRun<Real>& R) {
  SimplexWork& w = R.w;
  int infeasible = 0;
  double sum = 0;
  for (int i = 0; i < w.Rows; ++i) {
    const int j = R.f.Header[i];
    const double x = R.xd.data()[i];
    const char c = bound_code(w, j, x);
    w.BasicBoundCode[i] = c;
    if (c == 'A') {
      ++infeasible;
      sum += x - w.Upper[j];
    } else if (c == 'B') {
      ++infeasible;
      sum += w.Lower[j] - x;
    }
  }
  w.InfeasCount = infeasible;
  w.PrimalInfeas = sum;
}

// Moves the basic variable at position i to value v and books the move as a shift of
// the right-hand side (its column times the move, or the move at its row for a
// logical), so that recomputed values keep it there; the objective shift follows.
template <class Real>
void shift_basic(PwRun<Real>& R, int i, double v) {
  SimplexWork& w = R.w;
  const int j = R.f.Header[i];
  const double h = v - R.xd.data()[i];
  R.xd.data()[i] = v;
  R.bank.BasicValue[i] = Real(v);
  if (h == 0) return;
  Real* shift = R.pp.RhsShift;
  if (j >= w.Cols) {
    shift[j - w.Cols] += Real(h);
    return;
  }
  w.ObjShift -= w.Obj[j] * h;
  for (std::int64_t e = w.ColStart[j], end = e + w.ColLen[j]; e < end; ++e)
    shift[w.RowIndex[e]] += Real(h) * Real(w.ColValue[e]);
}

// The model's generator, seeded from the iteration count for one pass of random moves
// and handed back afterwards: the same run makes the same moves.
struct MoveSeed {
  SolverModel* model;
  std::uint64_t saved = 0;
  MoveSeed(SolverModel* m, double iters) : model(m) {
    model_swap_seed(model, static_cast<std::uint64_t>(iters), &saved);
  }
  ~MoveSeed() { model->Seed = saved; }
  // A random share k/m of the rows' count, k in 0 .. m-1.
  double share(int m) { return m > 0 ? static_cast<double>(misc_rand_next(&model->Seed) % m) / m : 0.0; }
};

// Moves every basic variable outside its bounds a random distance inside them (at most
// PerturbBase, at most half its range), booked as right-hand-side shifts.
template <class Real>
void pwprim_shift_infeasible(PwRun<Real>& R) {
  SimplexWork& w = R.w;
  const int m = w.Rows;
  w.PerturbState += 2;
  MoveSeed seed(R.model, w.Iters);
  for (int i = 0; i < m; ++i) {
    const char c = w.BasicBoundCode[i];
    if (c != 'A' && c != 'B') continue;
    const int j = R.f.Header[i];
    const double lo = w.Lower[j], up = w.Upper[j];
    const double g = std::min(w.PerturbBase, (up - lo) / 2);
    const double k = seed.share(m);
    const bool fixed = up - lo < w.ZeroTol;
    if (c == 'A') {
      const double v = up - g * k;
      shift_basic(R, i, v);
      w.BasicBoundCode[i] = fixed ? 'X' : (up - v < w.FeasTol ? 'U' : 'N');
    } else {
      const double v = lo + g * k;
      shift_basic(R, i, v);
      w.BasicBoundCode[i] = fixed ? 'X' : (v - lo < w.FeasTol ? 'L' : 'N');
    }
  }
}

// Moves degenerate and interior basic variables a random distance between c and 2c
// (c = max(FeasTol, PerturbBase)) away from their bounds, booked as right-hand-side
// shifts; a move that would bring a variable near its other bound is not made.
template <class Real>
void pwprim_perturb_bounded(PwRun<Real>& R) {
  SimplexWork& w = R.w;
  const int m = w.Rows;
  const double inf = w.InfBound, tol = w.FeasTol;
  w.PerturbState += 2;
  MoveSeed seed(R.model, w.Iters);
  const double c = std::max(tol, w.PerturbBase);
  for (int i = 0; i < m; ++i) {
    const char code = w.BasicBoundCode[i];
    if (code != 'U' && code != 'L' && code != 'N') continue;
    const int j = R.f.Header[i];
    const double lo = w.Lower[j], up = w.Upper[j], x = R.xd.data()[i];
    const double g = c * (1 + seed.share(m));
    double v;
    if (code == 'U') {
      v = x - g;
      if (lo > -inf && v < lo + tol) continue;
    } else if (code == 'L') {
      v = x + g;
      if (up < inf && v > up - tol) continue;
    } else {
      const bool upper = lo <= -inf || (up < inf && x > 0.5 * (lo + up));
      v = upper ? x - g : x + g;
      if ((lo > -inf && v < lo + c) || (up < inf && v > up - c)) continue;
    }
    shift_basic(R, i, v);
    w.BasicBoundCode[i] = 'N';
  }
  if (w.PerturbBase < kPerturbGrowBelow) w.PerturbBase *= 3;
}

// The shifts and perturbations go: the values are recomputed from the true right-hand
// side at the next factorization.
template <class Real>
void remove_perturbation(PwRun<Real>& R) {
  SimplexWork& w = R.w;
  w.PerturbState = 0;
  w.FactorWord = 9;
  for (int i = 0; i <= w.Rows; ++i) R.pp.RhsShift[i] = Real(0);
  w.ObjShift = 0;
  w.InfeasCount = w.Rows + 1;
  w.PrimalInfeas = 1e100;
  w.PerturbBase = std::max(w.PerturbBase / 10, kPerturbFloor);
  ++R.removals;
}

// Segments of the nonbasic columns from their statuses after a fresh record: at the
// lower end of the first finite piece, the upper end of the last, a free one on the
// interior breakpoint of smallest magnitude; the basic columns follow their values.
void nonbasic_segments(SimplexWork& w) {
  PwlObjective* p = w.Pwl;
  double offset = 0;
  for (int j = 0; j < w.Cols; ++j) {
    if (!has_segs(p, j, w.Cols)) continue;
    int first, last;
    pwsopt_finite_range(p, j, &first, &last);
    int& s = w.VarStatus[j];
    if (s >= 0) {
      p->CurSeg[j] = -1;
      continue;
    }
    int k;
    int listed = -1;
    for (int t = 0; t < w.SuperCount && s == -3; ++t)
      if (w.SuperIndex[t] == j) listed = t;
    if (listed >= 0) {
      // A superbasic column keeps its value: the segment that holds it.
      k = pwsopt_find_finite_segment(p, j, w.SuperValue[listed]);
    } else if (s == -2 || s == -5) {
      k = last;
    } else if (s == -3 && last > first) {
      const double* e = p->SegEnd + p->SegStart[j];
      int b = first;
      for (int i = first + 1; i < last; ++i)
        if (std::fabs(e[i]) < std::fabs(e[b])) b = i;
      k = b + 1;
      s = -1;
    } else {
      k = first;
      if (s == -3) s = p->BaseLower[j] > -w.InfBound ? -1 : -2;
    }
    p->CurSeg[j] = k;
    p->Lower[j] = k == 0 ? p->BaseLower[j] : p->SegEnd[p->SegStart[j] + k - 1];
    p->Upper[j] = p->SegEnd[p->SegStart[j] + k];
    p->Cost[j] = p->SegSlope[p->SegStart[j] + k];
    offset += p->SegConst[p->SegStart[j] + k];
  }
  p->ObjOffset = offset;
  p->State = kPwlBasicsPending;
}

// An unusable start basis gives way to the all-logical one; a column with only an
// upper bound rests there.
template <class Real>
void discard_basis(PwRun<Real>& R) {
  SimplexWork& w = R.w;
  primini_install_slack_basis<Real>(w);
  w.SuperCount = 0;
  for (int j = 0; j < w.Cols; ++j)
    if (w.VarStatus[j] == -1 && w.Lower[j] <= -w.InfBound) w.VarStatus[j] = w.Upper[j] < w.InfBound ? -2 : -3;
  // Columns that were basic have no segment yet: all nonbasic ones choose again.
  if (w.Pwl->State == kPwlBasicsPending) nonbasic_segments(w);
  w.Iters += 1;
  w.StartKind = 0;
  w.LeaveRow = -1;
  w.MarkowitzTol = std::max(w.MarkowitzTol, 0.5);
  w.FactorWord = 1;
  log_printf(w.Env, "%s", "Warning: Primal crushed basis discarded.\n");
}

// Markowitz tolerance the recomputed values call for: from the infeasibility sum s of a
// run that was feasible before, and from the growth v / w of the values over the
// right-hand side and the relative residual u of the solve. Adds to TroubleCount when
// the solve is plainly wrong.
double markowitz_for(SimplexWork& w, bool wasFeasible, double s, double v, double rw, double u) {
  double tol = 1e-4;
  if (wasFeasible && s > 1e-4) tol = s > 1 ? 0.5 : s > 0.1 ? 0.25 : s > 0.01 ? 0.125 : s > 0.001 ? 0.0625 : 0.03125;
  if (rw * 1e20 < v || u > 1) w.TroubleCount += 50;
  if (rw * 1e10 < v || u > 1e-8) return std::max(tol, 0.5);
  if (rw * 1e9 < v || u > 4e-9) return std::max(tol, 0.25);
  if (rw * 1e8 < v || u > 1e-9) return std::max(tol, 0.125);
  if (rw * 1e7 < v || u > 4e-10) return std::max(tol, 0.0625);
  if (rw * 1e6 < v || u > 1e-10) return std::max(tol, 0.03125);
  return tol;
}

// Basic values from scratch: x_B = B^-1 (b + shifts - N x_N), then segments of the
// basic columns and the codes; the solve's accuracy sets the Markowitz tolerance, and
// the random moves (shifting after a snapshot restore, perturbing after a degenerate
// stretch) follow. Sets Status 12 when the values are not finite after iterations, and
// -1002 when the residuals stay bad.
template <class Real>
void pwprim_update_basics(PwRun<Real>& R) {
  SimplexWork& w = R.w;
  const int n = w.Cols, m = w.Rows;
  // A run that had reached phase two (the count of a new run is not its own yet).
  const bool wasFeasible = R.pp.Phase == 2 && w.InfeasCount == 0;
  SparseVector<Real>& rhs = R.bank.WorkVecA;
  Real* r = rhs.Value;
  for (int i = 0; i < m; ++i) r[i] = Real(w.Rhs[i]);
  if (w.PerturbState != 0)
    for (int i = 0; i < m; ++i) r[i] += R.pp.RhsShift[i];
  for (int j = 0; j < n + m; ++j) {
    if (w.VarStatus[j] >= 0) continue;
    const double v = nonbasic_value(w, j);
    if (v == 0) continue;
    if (j >= n) {
      r[j - n] -= Real(v);
    } else {
      for (std::int64_t e = w.ColStart[j], end = e + w.ColLen[j]; e < end; ++e)
        r[w.RowIndex[e]] -= Real(v) * Real(w.ColValue[e]);
    }
  }
  double rw = 1e-9;
  for (int i = 0; i < m; ++i) rw = std::max(rw, std::fabs(static_cast<double>(r[i])));
  // Every fifth factorization the solve's residual is measured.
  const bool residualCheck = w.RefactorCount % 5 == 4;
  Real* saved = R.bank.RowWork;
  if (residualCheck)
    for (int i = 0; i < m; ++i) saved[i] = r[i];
  rhs.Count = -1;
  fbtran_ftran(R.f, rhs, R.bank.WorkVecB, 0, R.work);
  Real* x = R.bank.BasicValue;
  sparse_vector_to_dense(R.bank.WorkVecB, x, m);
  bool finite = true;
  double v = 0;
  for (int i = 0; i < m; ++i) {
    R.xd.data()[i] = static_cast<double>(x[i]);
    finite = finite && std::isfinite(R.xd.data()[i]);
    v = std::max(v, std::fabs(R.xd.data()[i]));
  }
  if (R.work) *R.work += 2.0 * static_cast<double>(w.Nonzeros + m) * w.WorkFactor;
  double u = 0;
  if (residualCheck) {
    if (finite) {
      for (int i = 0; i < m; ++i) saved[i] = -saved[i];
      simplex_basis_multiply<Real>(w, x, saved);
      for (int i = 0; i < m; ++i) u = std::max(u, std::fabs(static_cast<double>(saved[i])));
      if (u > w.FeasTol) ++w.PrimalResTrouble;
      u /= rw;
      if (R.work) *R.work += 2.0 * static_cast<double>(w.Nonzeros) * w.WorkFactor;
    }
    for (int i = 0; i < m; ++i) saved[i] = Real(0);
  }
  if (w.PrimalResTrouble > kPrimalResTroubleMax) {
    if (w.FeasTol >= kLoosestTol) {
      if (w.Precision == 0 && param_int<kParQuad>(w.Env) == -1) w.Status = kStatusQuadSwitch;
    } else {
      w.FeasTol *= 10;
      w.PrimalResTrouble = 0;
    }
  }
  if (!finite && w.Iters > 0) {
    w.Status = kStatusNumeric;
    return;
  }
  if (finite) {
    pwsopt_resegment_basics(w, R.xd.data());
    recode(R);
  }
  if (!finite || (w.StartKind == 1 && w.PrimalInfeas > kDiscardInfeas)) {
    discard_basis(R);
    return;
  }
  w.StartKind = 0;
  const double mk = markowitz_for(w, wasFeasible, w.PrimalInfeas, v, rw, u);
  if (mk > w.MarkowitzTol) {
    w.MarkowitzTol = mk;
    log_printf(w.Env, "Warning: Markowitz tolerance tightened to %g\n", mk);
  }
  if (w.SnapRestored == 1) {
    w.SnapRestored = 0;
    pwprim_shift_infeasible(R);
    if (w.InfeasCount != 0) R.pp.MultState = 0;
    w.InfeasCount = 0;
  } else if (w.RefactorCount % (w.PerturbState + 2) == 1 && (w.PrimDualSwitch < 3 || w.PerturbState <= 1)) {
    if (w.DegenCount - w.DegenMark > kDegenerateShare * (w.Iters - w.PerturbCheckIter) && w.PerturbBase > 0 &&
        R.removals < kMaxPerturbRemovals)
      pwprim_perturb_bounded(R);
    w.DegenMark = w.DegenCount;
    w.PerturbCheckIter = w.Iters;
  }
  if (wasFeasible != (w.InfeasCount == 0) && w.InfeasCount == 0) R.pp.MultState = 0;
  w.FactorWord = 0;
}

// Puts the basic columns with segments at the listed positions on the segment of their
// value.
template <class Real>
void resegment_positions(PwRun<Real>& R) {
  SimplexWork& w = R.w;
  for (int t = 0; t < R.count; ++t) {
    const int i = R.pos.data()[t];
    const int j = R.f.Header[i];
    if (!has_segs(R.p, j, w.Cols)) continue;
    const double v = R.xd.data()[i];
    if (v >= w.Lower[j] - 0.1 * w.FeasTol && v <= w.Upper[j] + 0.1 * w.FeasTol) continue;
    const int k = pwsopt_find_finite_segment(R.p, j, v);
    if (k != R.p->CurSeg[j]) pwsopt_enter_segment(w, j, k);
  }
}

// Multipliers of the composite costs from scratch.
template <class Real>
void multipliers(PwRun<Real>& R) {
  R.pp.MultState = 0;
  ppart_update_duals<Real>(R.w, R.work);
}

// Reduced costs of the nonbasic variables (RedCost signed: d at the lower end, -d at
// the upper end, d for free ones), a column with segments tried on the other side of
// its breakpoint and moved there when that side improves. Counts the dual
// infeasibilities into ArtBoundCount and DualInfeas. With `lowest` the scan stops at the
// first attractive variable in index order and returns it with its d (-1 none): the
// choice after a long run of degenerate steps, which cannot cycle through the same
// bases. Otherwise every variable is priced and the result is -1.
template <class Real>
int pwprim_reduced_costs(PwRun<Real>& R, double tol, double* dq, bool lowest) {
  SimplexWork& w = R.w;
  const int n = w.Cols, m = w.Rows;
  multipliers(R);
  const Real* y = R.pp.Multipliers;
  Real* rc = R.bank.RedCost;
  int best = -1, count = 0;
  double sum = 0;
  const bool objective = w.InfeasCount == 0 || R.pp.Composite;
  const int nm = n + m;
  double ops = 0;
  for (int j = 0; j < nm && best < 0; ++j) {
    const int s = w.VarStatus[j];
    if (s != -1 && s != -2 && s != -3) continue;
    ops += j < n ? 36.0 + 12.0 * w.ColLen[j] : 8.0;
    const double c = objective && j < n ? w.Obj[j] : 0.0;
    double d = c - static_cast<double>(simplex_column_dot(w, j, y));
    bool attractive = (s == -1 && d < -tol) || (s == -2 && d > tol) || (s == -3 && std::fabs(d) > tol);
    if (!attractive && objective && has_segs(R.p, j, n)) {
      int first, last;
      pwsopt_finite_range(R.p, j, &first, &last);
      const int k = R.p->CurSeg[j];
      const double* sl = R.p->SegSlope + R.p->SegStart[j];
      if (s == -1 && k > first && d - sl[k] + sl[k - 1] > tol) {
        d = d - sl[k] + sl[k - 1];
        pwsopt_shift_segment(R.p, j, k, -1);
        w.VarStatus[j] = -2;
        attractive = true;
      } else if (s == -2 && k < last && d - sl[k] + sl[k + 1] < -tol) {
        d = d - sl[k] + sl[k + 1];
        pwsopt_shift_segment(R.p, j, k, 1);
        w.VarStatus[j] = -1;
        attractive = true;
      }
    }
    const int st = w.VarStatus[j];
    rc[j] = Real(st == -2 ? -d : d);
    if (!attractive) continue;
    ++count;
    sum += std::fabs(d);
    if (lowest) {
      best = j;
      *dq = d;
    }
  }
  if (!lowest)
    for (int i = 0; i < m; ++i) rc[R.f.Header[i]] = Real(0);
  w.ArtBoundCount = count;
  w.DualInfeas = sum;
  if (R.work) *R.work += ops * w.WorkFactor;
  return best;
}

// Status and segment of a column with segments stopping on breakpoint k (-1 its base
// lower bound): at the lower end of the segment to its right, or at the upper end of its
// last finite segment.
void stop_on_breakpoint(SimplexWork& w, int j, int k) {
  int first, last;
  pwsopt_finite_range(w.Pwl, j, &first, &last);
  int seg, st;
  if (k >= last) {
    seg = last;
    st = -2;
  } else {
    seg = std::max(k + 1, first);
    st = -1;
  }
  if (seg != w.Pwl->CurSeg[j]) pwsopt_enter_segment(w, j, seg);
  w.VarStatus[j] = st;
}

// Largest |Cost - column * multipliers| over the basic structural columns: how far the
// multipliers miss the costs they were solved from.
template <class Real>
double basic_dual_residual(PwRun<Real>& R) {
  SimplexWork& w = R.w;
  double top = 0;
  for (int i = 0; i < w.Rows; ++i) {
    const int j = R.f.Header[i];
    if (j >= w.Cols) continue;
    top = std::max(top, std::fabs(w.Obj[j] - static_cast<double>(simplex_column_dot(w, j, R.pp.Multipliers))));
  }
  if (R.work) *R.work += 2.0 * static_cast<double>(w.Nonzeros) * w.WorkFactor;
  return top;
}

// The optimality check on fresh multipliers: prices every variable (partial pricing's
// candidate build, which also moves columns to the improving side of their
// breakpoints). Repeated dual residual trouble loosens OptTol, then asks for 128-bit
// arithmetic. Dual infeasibilities left: the run goes on. None: a perturbation in force
// is removed first; after iterations or updates since the factorization the values are
// confirmed on a fresh factor; phase two is optimal; phase one raises the weight to a
// pure phase one (and tightens its tolerance) once before infeasibility is declared.
// 1 when the run ends (Status set), else 0.
template <class Real>
int pwprim_check_optimal(PwRun<Real>& R) {
  SimplexWork& w = R.w;
  PrimalPricing<Real>& pp = R.pp;
  const bool phaseOne = w.InfeasCount > 0;
  pp.MultState = 0;
  ppart_update_duals<Real>(w, R.work);
  if (!phaseOne && w.DualResTrouble > kDualResTroubleMax) {
    if (w.OptTol < kLoosestTol) {
      w.OptTol *= 10;
      w.DualResTrouble = 0;
    } else if (w.Precision == 0 && param_int<kParQuad>(w.Env) == -1) {
      w.Status = kStatusQuadSwitch;
      return 1;
    }
  }
  ppart_price_candidates<Real>(w, R.work);
  if (!phaseOne && (w.RefactorCount % 5 == 4 || w.FactorWord == 4 || w.DualResTrouble != 0)) {
    const double top = basic_dual_residual(R);
    if (top > 1e-4 * w.DualInfeas && top > w.OptTol) ++w.DualResTrouble;
  }
  if (w.ArtBoundCount != 0) return 0;
  if (w.PerturbState != 0) {
    remove_perturbation(R);
    return 0;
  }
  const double tight = std::min(w.PivotTol, 1e-9);
  if (R.f.UpdatesSinceFactor > 0 || pp.ItersSinceFactor > 0) {
    if (phaseOne) {
      pp.InfeasWeight = kPureWeight;
      w.FactorWord = 5;
    } else {
      w.FactorWord = 4;
    }
    return 0;
  }
  if (!phaseOne) {
    w.Status = 2;
    return 1;
  }
  if (pp.InfeasWeight >= kPureWeight && pp.PhaseOneTol <= tight) {
    w.Status = 3;
    return 1;
  }
  pp.InfeasWeight = kPureWeight;
  pp.PhaseOneTol = tight;
  w.FactorWord = 5;
  return 0;
}

template <class Real>
void pwprim_release_rejected(SimplexWork& w) {
  if (w.RejectCount == 0) return;
  for (int j = 0; j < w.Cols + w.Rows; ++j)
    if (w.VarStatus[j] < -6) w.VarStatus[j] += 6;
  w.RejectCount = 0;
}

// Reduced cost of nonbasic variable q from the multipliers (brought up to date first).
template <class Real>
double entering_cost(PwRun<Real>& R, int q) {
  SimplexWork& w = R.w;
  if (R.pp.MultState != 1) ppart_update_duals<Real>(w, R.work);
  const double c = q < w.Cols ? w.Obj[q] : 0.0;
  return c - static_cast<double>(simplex_column_dot(w, q, R.pp.Multipliers));
}

// Accuracy guard after pricing: multipliers that miss the basic costs by more than
// BigTol (relative to the largest basic cost, in phase one at least the weight) call
// for a stricter factorization, or end the run when the factor is fresh and already
// strict. 1 when the run ends (Status set), 0 when a refactor was asked for, -1 when the
// multipliers pass.
template <class Real>
int accuracy_guard(PwRun<Real>& R, bool phaseOne) {
  SimplexWork& w = R.w;
  if (!(w.DualResidual > w.BigTol && w.DualResidual > w.BigTol * w.MaxBasicCost)) return -1;
  double top = phaseOne ? R.pp.InfeasWeight : 0.0;
  for (int i = 0; i < w.Rows; ++i)
    if (R.f.Header[i] < w.Cols) top = std::max(top, std::fabs(w.Obj[R.f.Header[i]]));
  w.MaxBasicCost = top;
  if (!(w.DualResidual > w.BigTol * w.MaxBasicCost)) return -1;
  if (R.f.UpdatesSinceFactor == 0 && w.MarkowitzTol >= kMarkowitzStrict) {
    // A fresh strict factor is rebuilt once more only when the run refactors at its end
    // anyway (EndFactor) and this is not the same trouble again without an iteration:
    // refactoring the same basis the same way cannot mend it.
    if (w.EndFactor == 0 || R.strictTrouble == w.TotalIters) {
      w.Status = w.Precision == 0 && param_int<kParQuad>(w.Env) == -1 ? kStatusQuadSwitch : kStatusNumeric;
      return 1;
    }
    R.strictTrouble = w.TotalIters;
  }
  ++w.TroubleCount;
  updbas_lower_update_limit(w);
  w.MarkowitzTol = std::max(w.MarkowitzTol, kMarkowitzStrict);
  w.FactorWord = 6;
  return 0;
}

// Phase one at a point where the entering variable's pull is below PhaseOneTol times
// the weight: the weight goes to a pure phase one, the tolerance tightens once, a
// perturbation goes, the values are confirmed on a fresh factor, and only then is the
// model infeasible. 1 when the run ends (Status 3).
template <class Real>
int phase_one_exhausted(PwRun<Real>& R) {
  SimplexWork& w = R.w;
  PrimalPricing<Real>& pp = R.pp;
  const double tight = std::min(w.PivotTol, 1e-9);
  if (pp.InfeasWeight < kPureWeight || tight < pp.PhaseOneTol) {
    pp.InfeasWeight = kPureWeight;
    pp.PhaseOneTol = tight;
    pp.MultState = 0;
    pp.ScanPos = 0;
    w.FactorWord = 5;
  } else if (w.PerturbState != 0) {
    for (int i = 0; i <= w.Rows; ++i) pp.RhsShift[i] = Real(0);
    w.ObjShift = 0;
    w.PerturbState = 0;
    w.FactorWord = 5;
  } else if (R.f.UpdatesSinceFactor > 0) {
    w.FactorWord = 5;
  } else {
    w.Status = 3;
    return 1;
  }
  return 0;
}

// One pricing, ratio test and step. 0 step done or a refactor requested, 1 the run
// ends (Status set), 2 out of memory.
//
// The entering variable: the best candidate rejected for a small pivot when a sweep
// rejected them all (taken with that pivot), else the last of the superbasic list, else
// partial pricing's choice. A small pivot on an updated factor asks for a stricter
// factorization; on a fresh one the candidate is set aside for this iteration.
template <class Real>
int pwprim_iterate(PwRun<Real>& R) {
  SimplexWork& w = R.w;
  PrimalPricing<Real>& pp = R.pp;
  const int n = w.Cols, m = w.Rows;
  const bool phaseOne = w.InfeasCount > 0;
  const double tol = phaseOne ? std::max(w.OptTol, pp.PhaseOneTol * pp.InfeasWeight) : w.OptTol;
  // Ends the iteration: rejected candidates get their statuses back.
  auto finish = [&](int result) {
    pwprim_release_rejected<Real>(w);
    return result;
  };
  for (;;) {
    w.EnterVar = -1;
    w.DualResidual = 0;
    double dq = 0;
    int q = -1;
    const bool retry = w.RejectCount < 0;
    if (retry) {
      q = w.RejectBestVar;
      if (w.VarStatus[q] < -6) w.VarStatus[q] += 6;
      dq = entering_cost(R, q);
    } else if (w.SuperCount > 0 && w.VarStatus[w.SuperIndex[w.SuperCount - 1]] == -3) {
      q = w.SuperIndex[w.SuperCount - 1];
      dq = entering_cost(R, q);
    } else if (R.degenerate > kDegenerateRun) {
      q = pwprim_reduced_costs(R, tol, &dq, true);
    } else {
      ppart_price_segment<Real>(w, &dq, R.work);
      q = w.EnterVar;
      if (const int g = accuracy_guard(R, phaseOne); g >= 0) {
        w.EnterVar = -1;
        return finish(g);
      }
    }
    w.LeaveRow = -2;
    if (q < 0) {
      if (w.RejectCount > 0) {
        // Every candidate of the sweep had a small pivot: the largest of them is taken.
        w.RejectCount = -w.RejectCount;
        continue;
      }
      // No entering variable in this sweep (partial pricing may have looked at part of
      // the variables only): the check prices them all.
      w.EnterVar = -1;
      if (5 * R.f.UpdatesSinceFactor <= 4 * R.f.UpdateLimit) return finish(pwprim_check_optimal(R));
      w.FactorWord = 9;
      return finish(0);
    }
    w.EnterVar = q;
    const int s = w.VarStatus[q];
    const bool super = s == -3;
    w.EnterDown = s == -2 ? 1 : (s == -1 ? 0 : (dq > 0 ? 1 : 0));
    simplex_ftran_entering<Real>(w, -1, R.work);
    if (phaseOne && !super && std::fabs(dq) < pp.PhaseOneTol * pp.InfeasWeight) {
      w.EnterVar = -1;
      return finish(phase_one_exhausted(R));
    }
    const SparseVector<Real>& col = R.bank.PivotCol;
    R.count = 0;
    auto take = [&](int i, Real v) {
      const double a = static_cast<double>(v);
      if (std::fabs(a) <= w.ZeroTol) return;
      R.pos.data()[R.count] = i;
      R.alpha.data()[R.count++] = a;
    };
    if (col.Count < 0) {
      for (int i = 0; i < m; ++i) take(i, col.Value[i]);
    } else {
      for (int t = 0; t < col.Count; ++t) take(col.Index[t], col.Value[t]);
    }
    PwprimRatioIn in{};
    in.Count = R.count;
    in.Pos = R.pos.data();
    in.Alpha = R.alpha.data();
    in.X = R.xd.data();
    in.Code = w.BasicBoundCode;
    in.Header = R.f.Header;
    in.Lower = w.Lower;
    in.Upper = w.Upper;
    in.Cols = n;
    in.InfBound = w.InfBound;
    in.FeasTol = w.FeasTol;
    in.PivotTol = w.PivotTol;
    in.Weight = pp.InfeasWeight;
    in.Enter = q;
    in.EnterDown = w.EnterDown;
    in.EnterSuper = super;
    in.EnterValue = nonbasic_value(w, q);
    in.EnterRedCost = w.EnterDown ? -dq : dq;
    in.SlopeTol = tol;
    in.Pwl = R.p;
    PwprimRatioOut out{};
    if (pwprim_ratio_test(w.Env, in, &out, R.work) != 0) return finish(2);
    if (out.Entry == -2 && (super || (q < n && w.ColLen[q] == 0))) {
      // Nothing limits a superbasic (or empty) column: it enters where its column is
      // largest, moving the other way, and stops when that basic variable reaches the
      // bound it moves to.
      int best = -1;
      double big = w.PivotTol;
      for (int k = 0; k < R.count; ++k) {
        const double a = std::fabs(R.alpha.data()[k]);
        const int i = R.pos.data()[k];
        if (a <= big || w.BasicBoundCode[i] == 'F') continue;
        const int j = R.f.Header[i];
        const double x = R.xd.data()[i];
        // Reversed, the basic variable moves by +alpha * t.
        const bool up = R.alpha.data()[k] > 0;
        const double bound = up ? (x < w.Lower[j] ? w.Lower[j] : w.Upper[j]) : (x > w.Upper[j] ? w.Upper[j] : w.Lower[j]);
        if (std::fabs(bound) >= w.InfBound) continue;
        big = a;
        best = k;
      }
      if (best >= 0) {
        w.EnterDown = 1 - w.EnterDown;
        for (int k = 0; k < R.count; ++k) R.alpha.data()[k] = -R.alpha.data()[k];
        const int i = R.pos.data()[best];
        const int j = R.f.Header[i];
        const double a = R.alpha.data()[best], x = R.xd.data()[i];
        const double bound = a < 0 ? (x < w.Lower[j] ? w.Lower[j] : w.Upper[j]) : (x > w.Upper[j] ? w.Upper[j] : w.Lower[j]);
        out.Entry = best;
        out.Step = std::max(0.0, (x - bound) / a);
        out.Pivot = std::fabs(a);
        out.EnterBreak = -2;
        out.BoundFlip = 0;
      }
    }
    if (out.Entry == -2) {
      if (!super && !(q < n && w.ColLen[q] == 0) && pp.Phase == 1 && pp.InfeasWeight < kRayWeight) {
        pp.InfeasWeight = kPureWeight;
        pp.MultState = 0;
        w.FactorWord = 5;
        w.EnterVar = -1;
        return finish(0);
      }
      if (R.f.UpdatesSinceFactor > 0 || pp.ItersSinceFactor > 0) {
        w.FactorWord = 7;
        w.EnterVar = -1;
        return finish(0);
      }
      w.Status = 5;
      return finish(1);
    }
    if (out.Entry >= 0 && out.Pivot < w.PivotTol && !retry) {
      if (w.MarkowitzTol < kMarkowitzRaised) {
        w.MarkowitzTol = kMarkowitzRaised;
        w.FactorWord = 6;
        w.EnterVar = -1;
        return finish(0);
      }
      if (pp.ItersSinceFactor > 0) {
        w.MarkowitzTol = std::max(w.MarkowitzTol, kMarkowitzStrict);
        w.FactorWord = 6;
        w.EnterVar = -1;
        return finish(0);
      }
      // A fresh factor and still a small pivot: set the candidate aside and price again.
      if (w.RejectCount == 0 || out.Pivot > w.RejectMinPivot) {
        w.RejectBestVar = q;
        w.RejectMinPivot = out.Pivot;
      }
      w.VarStatus[q] -= 6;
      ++w.RejectCount;
      continue;
    }
    if (out.Entry == -1 && !out.BoundFlip && out.EnterBreak < -1 && super && std::fabs(dq) <= tol) {
      // A free column that gains nothing either way and that nothing limits has no step
      // to make: the sweep ends without an entering variable.
      w.EnterVar = -1;
      return finish(0);
    }
    pwprim_release_rejected<Real>(w);
    if (out.Entry == -1 && !out.BoundFlip && out.EnterBreak < -1) {
      // A finite step that nothing limits: the values have gone bad.
      if (pp.ItersSinceFactor > 0) {
        w.FactorWord = 6;
        w.EnterVar = -1;
        return 0;
      }
      w.Status = kStatusNumeric;
      return 1;
    }
    // The step.
    double t = out.Step;
    double* x = R.xd.data();
    Real* xr = R.bank.BasicValue;
    if (out.Entry >= 0 && t < 0 && !phaseOne) {
      // A step against the entering variable's direction: the step is made zero and the
      // leaving variable put on the bound (or breakpoint) it leaves at, the difference
      // booked as a shift of the right-hand side.
      const int k = out.Entry;
      const int i = R.pos.data()[k];
      shift_basic(R, i, x[i] - R.alpha.data()[k] * t);
      if (w.PerturbState == 0) w.PerturbState = 1;
      t = 0;
    }
    const double qValue = in.EnterValue + (w.EnterDown ? -t : t);
    for (int k = 0; k < R.count; ++k) {
      const int i = R.pos.data()[k];
      xr[i] -= Real(R.alpha.data()[k]) * Real(t);
      x[i] = static_cast<double>(xr[i]);
    }
    R.degenerate = std::fabs(t) < w.FeasTol ? R.degenerate + 1 : 0;
    ++pp.ItersSinceFactor;
    ++w.Iters;
    ++w.TotalIters;
    int superIdx = -1;
    for (int k = 0; k < w.SuperCount; ++k)
      if (w.SuperIndex[k] == q) superIdx = k;
    if (superIdx >= 0) {
      w.SuperIndex[superIdx] = w.SuperIndex[w.SuperCount - 1];
      w.SuperValue[superIdx] = w.SuperValue[w.SuperCount - 1];
      --w.SuperCount;
    }
    if (out.Entry < 0) {
      w.LeaveRow = -1;
      w.EnterOldStatus = superIdx;
      if (out.EnterBreak >= -1 && has_segs(R.p, q, n)) {
        stop_on_breakpoint(w, q, out.EnterBreak);
      } else {
        w.VarStatus[q] = w.EnterDown ? -1 : -2;
      }
      if (pp.ItersSinceFactor > 2 * R.f.UpdateLimit) w.FactorWord = 6;
    } else {
      const int r = R.pos.data()[out.Entry];
      const double a = R.alpha.data()[out.Entry];
      const int leave = R.f.Header[r];
      const char code = w.BasicBoundCode[r];
      if (std::fabs(t) < w.FeasTol && !super && code != 'X') ++w.DegenCount;
      if (out.EnterBreak >= -1 && has_segs(R.p, leave, n)) {
        stop_on_breakpoint(w, leave, out.EnterBreak);
      } else {
        const bool down = a > 0;
        int st;
        if (down) st = code == 'A' ? -2 : -1;
        else st = code == 'B' ? -1 : -2;
        if (w.Upper[leave] - w.Lower[leave] < w.ZeroTol) st = -4;
        if (st == -2 && w.Upper[leave] >= w.InfBound) st = -1;
        if (st == -1 && w.Lower[leave] <= -w.InfBound) st = w.Upper[leave] < w.InfBound ? -2 : -3;
        w.VarStatus[leave] = st;
      }
      // Partial pricing in linked buckets finds a variable that just left early.
      if (pp.PartialMode == 2 && w.VarStatus[leave] >= -2) {
        pp.CandidateList[leave] = -1;
        if (pp.BucketTail[1] < 0)
          pp.BucketHead[1] = leave;
        else
          pp.CandidateList[pp.BucketTail[1]] = leave;
        pp.BucketTail[1] = leave;
      }
      w.EnterOldStatus = superIdx >= 0 ? superIdx : s;
      w.LeaveVar = leave;
      w.PivotByCol = w.EnterDown ? -a : a;
      w.VarStatus[q] = r;
      R.f.Header[r] = q;
      xr[r] = Real(qValue);
      x[r] = qValue;
      w.LeaveRow = r;
    }
    resegment_positions(R);
    if (has_segs(R.p, q, n) && w.VarStatus[q] >= 0) {
      const int i = w.VarStatus[q];
      const double v = x[i];
      if (v < w.Lower[q] - 0.3 * w.FeasTol || v > w.Upper[q] + 0.3 * w.FeasTol)
        pwsopt_enter_segment(w, q, pwsopt_find_finite_segment(R.p, q, v));
    }
    // Codes of the moved positions; the others kept their values.
    for (int k = 0; k < R.count; ++k) {
      const int i = R.pos.data()[k];
      const char before = w.BasicBoundCode[i];
      const char now = bound_code(w, R.f.Header[i], x[i]);
      w.BasicBoundCode[i] = now;
      w.InfeasCount += (now == 'A' || now == 'B') - (before == 'A' || before == 'B');
    }
    pp.MultState = 0;
    return 0;
  }
}

// Full pricings come with every factorization unless the linked buckets of partial
// pricing keep a refresh period: then with a factorization asked for by trouble, a
// phase or weight change, and every period-th one.
template <class Real>
void refresh_due(PwRun<Real>& R) {
  int& rp = R.pp.RefreshPeriod;
  if (rp == 0) return;
  const int p = std::abs(rp);
  const int fw = R.w.FactorWord;
  rp = fw == 1 || (fw >= 3 && fw <= 8) || R.w.RefactorCount % p == 1 ? -p : p;
}

template <class Real>
double objective(PwRun<Real>& R) {
  SimplexWork& w = R.w;
  double sum = 0;
  for (int j = 0; j < w.Cols; ++j) {
    const int s = w.VarStatus[j];
    const double v = s >= 0 ? R.xd.data()[s] : nonbasic_value(w, j);
    sum += w.Obj[j] * v;
  }
  sum += R.p->ObjOffset;
  if (w.ObjScale != 0) sum /= w.ObjScale;
  return sum + w.ObjConst;
}

// Hands the values back as the primal leaves them (from finite lower bounds), with the
// multipliers and reduced costs of the true costs at an optimum.
template <class Real>
void hand_back(PwRun<Real>& R) {
  SimplexWork& w = R.w;
  if (w.Status == 2) {
    R.pp.InfeasWeight = R.bigM;
    double dq;
    pwprim_reduced_costs(R, w.InfBound, &dq, false);  // multipliers and reduced costs, no moves
    R.pp.MultCopied = 0;
    w.ObjValue = objective(R);
  }
  Real* x = R.bank.BasicValue;
  for (int i = 0; i < w.Rows; ++i) {
    const int j = R.f.Header[i];
    Real v = Real(R.xd.data()[i]);
    if (w.Lower[j] > -w.InfBound) v -= Real(w.Lower[j]);
    x[i] = v;
    if (R.pp.BasicRange) R.pp.BasicRange[i] = w.Upper[j] >= w.InfBound ? w.InfBound
                                             : (w.Lower[j] <= -w.InfBound ? w.Upper[j] : w.Upper[j] - w.Lower[j]);
  }
  w.Side = 0;
}

// The progress line (objective with the segments' offset, infeasibility sum) and a
// snapshot of the basis with its segments.
template <class Real>
void pwprim_log_progress(PwRun<Real>& R, const WorkTimer* timer) {
  SimplexWork& w = R.w;
  w.IterLogLast = w.TotalIters;
  recode(R);
  w.ObjValue = objective(R);
  ++w.LogLines;
  sopt_log_iteration(&w, kLogIteration, 1, timer, w.ObjValue * w.DataSense, w.PrimalInfeas, w.DualInfeas);
  lpini_save_snapshot(w, 0);
}

template <class Real>
int primal_run(SolverModel* model, WorkTimer* timer) {
  SimplexWork& w = *work_model_simplex(model);
  SolverEnv* env = model->Env;
  double localWork = 0;
  double* work = timer ? &timer->work : &localWork;
  if (!w.Pwl)
    if (int rc = pwsopt_alloc_pwl(model); rc != 0) return rc;
  if (w.Pwl->State < kPwlConsistent) pwsopt_apply_segments(model);
  if (!w.factor<Real>())
    if (int rc = sopt_dispatch_factor_alloc(w); rc != 0) return rc;
  const int* start = w.factor<Real>()->SlackBasis == 1 ? nullptr : w.VarStatus;
  if (int rc = primini_warm_start<Real>(model, start, work); rc != 0) return rc;
  if (w.Status != 1) return 0;
  const int n = w.Cols, m = w.Rows;
  // Columns resting on an infinite lower bound go to the finite upper one or free.
  for (int j = 0; j < n; ++j)
    if (w.VarStatus[j] == -1 && w.Lower[j] <= -w.InfBound) w.VarStatus[j] = w.Upper[j] < w.InfBound ? -2 : -3;
  if (w.Pwl->State == kPwlToDerive) nonbasic_segments(w);
  rowmat_invalidate(w.RowMat);
  w.PricingScheme = 0;
  // The start cleared the shifts: no perturbation is in force.
  w.PerturbState = 0;
  w.ObjShift = 0;
  PwRun<Real> R{model, w, *w.primal_pricing<Real>(), *w.factor<Real>(), w.bank<Real>(), work, w.Pwl, {}, {}, {}};
  R.bigM = param_dbl<kParBigM>(env);
  R.pp.Composite = 1;
  const std::size_t size = static_cast<std::size_t>(m) + 1;
  if (!R.xd.alloc_zeroed(env, size) || !R.pos.alloc_zeroed(env, size) || !R.alpha.alloc_zeroed(env, size))
    return QRX_ERROR_OUT_OF_MEMORY;
  w.EnterVar = -1;
  w.LeaveRow = -3;
  w.FactorWord = 1;
  int result = 0;
  int emptySweeps = 0;
  double emptyIters = -1;
  while (w.Status == 1) {
    if (w.LeaveRow == -2 && w.FactorWord == 0) {
      // The last sweep found no entering variable and the check asked for no refactor:
      // the factor and the values stand. Sweeps that keep coming back empty without an
      // iteration hand the model to the dual.
      if (w.EnterVar == -1) {
        if (w.Iters == emptyIters) {
          if (++emptySweeps > kEmptySweeps) w.Status = kStatusToDual;
        } else {
          emptyIters = w.Iters;
          emptySweeps = 0;
        }
      }
    } else {
      // A step without a basis change leaves the factor as it is; otherwise it is
      // updated, or rebuilt on request with the values recomputed.
      if (!(w.LeaveRow == -1 && w.FactorWord == 0)) {
        if ((result = putility_refactor<Real>(w, work)) != 0) break;
        if (w.Status < -999) break;
        if (w.FactorWord != 0) refresh_due(R);
      }
      if (w.FactorWord != 0) {
        R.pp.ItersSinceFactor = 0;
        pwprim_update_basics(R);
        if (w.Status != 1) break;
        if (w.FactorWord != 0) continue;
      }
      if (R.pp.Phase == 1 && w.InfeasCount == 0) {
        R.pp.Phase = 2;
        R.pp.InfeasWeight = R.bigM;
        R.pp.MultState = 0;
      } else if (w.InfeasCount > 0 && R.pp.Phase == 2) {
        R.pp.Phase = 1;
      }
      // A fresh factor: every variable is priced (and the pricing lists rebuilt).
      const bool priceDue = R.pp.ItersSinceFactor == 0 && R.pp.RefreshPeriod < 1;
      if (priceDue && pwprim_check_optimal(R)) break;
      // Progress line: at the log interval, or without one at a fresh factorization once
      // a hundred iterations went by.
      if (w.IterLogInterval != 0 ? w.TotalIters - w.IterLogLast >= w.IterLogInterval
                                 : priceDue && w.TotalIters - w.IterLogLast >= 100)
        pwprim_log_progress(R, timer);
    }
    if (env->UserCallback)
      if ((result = querycb_simplex(model, simplex_progress(w, objective(R)), work)) != 0) break;
    if (const int lim = misc_check_limits(env, timer); lim != 0) {
      w.Status = lim;
      break;
    }
    if (w.IterLimit <= w.Iters + w.PriorIters) {
      w.Status = 7;
      break;
    }
    if (w.FactorWord == 0 && w.Status == 1) {
      const int it = pwprim_iterate(R);
      if (it == 2) {
        result = QRX_ERROR_OUT_OF_MEMORY;
        break;
      }
      if (it == 1) break;
    }
  }
  pwprim_release_rejected<Real>(w);
  if (w.Status == kStatusToDual) ++w.PrimDualSwitch;
  hand_back(R);
  return result;
}

}  // namespace

int pwprim_primal_simplex(SolverModel* model, WorkTimer* timer) {
  return work_model_simplex(model)->Precision == 1 ? primal_run<Quad>(model, timer) : primal_run<double>(model, timer);
}
