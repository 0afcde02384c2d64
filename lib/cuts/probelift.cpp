// Probing-and-lifting cuts (see probelift.h).
//
// Set-up classifies the columns (fixed, nonbasic at a bound with a clear reduced cost,
// binary, other) and keeps the rows that can still become infeasible by their binary
// columns: each with its smallest and largest activity excess over the global bounds
// (activity minus right-hand side), the at-bound columns held at their bounds. A probe
// fixes a candidate, walks the queue of rows it touched and fixes each binary whose
// other value would break a row (binaries sorted by decreasing magnitude, so a row's
// scan stops at the first that fits). When a row breaks, the chain of implications is
// walked back, keeping the implied binaries each reason needs; the at-bound columns of
// the reasons, weighted by how much of the reason's excess each can undo, make the cut.
// Every probe is undone on the rows and bounds it changed.
#include "cuts/probelift.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "lp/soptadv.h"
#include "mip/node.h"
#include "mip/standin_sideeffect.h"
#include "mip/tree.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/sort.h"

namespace {

constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowInfBound = param_row("QUOR_PAR_INFBOUND");

// Probing-and-lifting cuts in the pool: type 11, rank 1.
constexpr int kCutType = 11;
// Column classes; bits over a binary's class while a conflict is analysed.
constexpr int kFixed = 1;
constexpr int kAtLower = 2;
constexpr int kAtUpper = 3;
constexpr int kBinary = 4;
constexpr int kInteger = 5;
constexpr int kContinuous = 6;
constexpr int kNeeded = 0x10;
constexpr int kOnChain = 0x20;
constexpr int kClassMask = 0x0f;
// A reduced cost beyond this marks a nonbasic column whose bound an explanation may use.
constexpr double kClearReducedCost = 0.01;
// Candidates: binaries at least this far inside [0, 1]; fewer outside the early passes.
constexpr double kCandidateMargin = 0.01;
constexpr int kEarlyCandidates = 100;
constexpr int kLaterCandidates = 30;
// A side whose estimated objective increase is at most this is cheap to fix.
constexpr double kCheapSide = 0.01;
// Rows whose coefficients times bounds reach beyond this are left out.
constexpr double kLargeRow = 1e8;
constexpr double kInfExcess = 1e100;
constexpr double kMinViolation = 0.001;
// Queue marks of a retained row.
constexpr char kUntouched = 0;
constexpr char kScanned = 1;
constexpr char kQueued = 3;

// Adds weight h of column c to the cut under construction (the larger weight stays).
void cut_put(int c, double h, int* len, int* cols, double* weight) {
  if (weight[c] == 0.0) cols[(*len)++] = c;
  weight[c] = std::max(weight[c], h);
}

struct Rows {
  int count = 0;
  EnvBuffer<int> start, bin_end, end, col;
  EnvBuffer<double> val, minex, maxex, min0, max0;
  EnvBuffer<char> mark;
  EnvBuffer<int> scan;
};

// Collects into the cut the at-bound columns that explain reason (row + 1: its minimum
// side broke; ~row: its maximum side), with implied the binary whose excluded value the
// reason forbids (-1 for the final conflict). Chain binaries the reason needs get kNeeded.
void collect_reason(double t, int reason, int implied, const Rows& R, const double* wlb, int* cls, const char* types,
                    int* cut_len, int* cut_cols, double* weight) {
  const double s = reason > 0 ? 1.0 : -1.0;
  const int r = reason > 0 ? reason - 1 : ~reason;
  double v = s > 0 ? R.min0[r] : -R.max0[r];
  const int b0 = R.start[r], b1 = R.bin_end[r], e1 = R.end[r];
  for (int q = b0; q < b1; ++q) {
    const int c = R.col[q];
    const double e = s * R.val[q];
    double value;
    if (c == implied) value = 1.0 - wlb[c];
    else if (cls[c] & (kNeeded | kOnChain)) value = wlb[c];
    else continue;
    if (value == 0.0 && e < 0) v += -e;
    else if (value == 1.0 && e > 0) v += e;
  }
  for (int q = b0; q < b1; ++q) {
    const int c = R.col[q];
    if ((cls[c] & (kNeeded | kOnChain)) != kOnChain || c == implied) continue;
    const double e = s * R.val[q];
    if (wlb[c] == 1.0) {
      if (e >= v - t) cls[c] |= kNeeded;
      else if (e > 0) v -= e;
    } else {
      if (e + v <= t) cls[c] |= kNeeded;
      else if (e < 0) v += e;
    }
  }
  if (!(v > 0)) return;
  // The at-bound columns that can undo part of the excess, with their shares.
  bool all_binary = true;
  double small = 0;
  for (int q = b1; q < e1; ++q) {
    const int c = R.col[q];
    const double e = s * R.val[q];
    const int k = cls[c] & kClassMask;
    if (!((k == kAtLower && e < 0) || (k == kAtUpper && e > 0))) continue;
    const double h = std::fabs(e) / v;
    if (!(h > 1e-10)) continue;
    if (types[c] != 'B') all_binary = false;
    if (h < 1.0) small += h;
  }
  // Binaries whose shares below 1 cannot reach 1 together add nothing: one of weight
  // 1 or more must move.
  const bool only_whole = all_binary && small <= 1.0 - t;
  for (int q = b1; q < e1; ++q) {
    const int c = R.col[q];
    const double e = s * R.val[q];
    const int k = cls[c] & kClassMask;
    if (!((k == kAtLower && e < 0) || (k == kAtUpper && e > 0))) continue;
    const double h = std::fabs(e) / v;
    if (!(h > 1e-10) || (only_whole && h < 1.0)) continue;
    // A binary that moves moves all the way: weight 1 says as much.
    cut_put(c, types[c] == 'B' ? 1.0 : h, cut_len, cut_cols, weight);
  }
}

}  // namespace

int probelift_propagate_fixing(double tol, int col, int rows, int dir, int* tail, int* touched_count, char* mark,
                               int* queue, int* touched, const int* inc_start, const int* inc_row,
                               const double* inc_val, double* maxex, double* minex) {
  for (int q = inc_start[col]; q < inc_start[col + 1]; ++q) {
    const int r = inc_row[q];
    const double c = inc_val[q];
    if (mark[r] == kUntouched) touched[(*touched_count)++] = r;
    if (mark[r] != kQueued) {
      queue[*tail] = r;
      *tail = *tail + 1 == rows ? 0 : *tail + 1;
      mark[r] = kQueued;
    }
    if (c > 0) {
      if (dir == 1) minex[r] += c;
      else maxex[r] -= c;
    } else {
      if (dir == 1) maxex[r] += c;
      else minex[r] -= c;
    }
    if (minex[r] > tol) return r + 1;
    if (maxex[r] < -tol) return ~r;
  }
  return 0;
}

int probelift_separate(MipNode* node, SolverModel* lp, const double* x, int early_pass, int* cut_count, double* work) {
  if (!node || !node->owner || !x || !lp || !lp->Simplex) return 0;
  MipState* state = node->owner;
  SolverModel* model = state->model;
  ModelData* d = model->Data;
  SolverEnv* env = model->Env;
  const int n = d->NumVars, m = d->NumConstrs;
  if (n <= 0 || m <= 0) return 0;
  if (!d->RowStart)
    if (int rc = misc_build_row_matrix(model); rc != 0) return rc;
  double scratch_work = 0;
  if (!work) work = &scratch_work;
  const double int_tol = param_dbl<kRowIntFeasTol>(env);
  const double inf = param_dbl<kRowInfBound>(env);
  const double tol = std::max(int_tol, 0.001);
  const double* lb = tree_local_lower_bounds(state);
  const double* ub = tree_local_upper_bounds(state);
  const char* types = state->col_types;
  const NodeLpResult* res = node->result;
  const double* rcost = res && res->solution ? res->solution + n + res->rows : nullptr;
  const auto nn = static_cast<std::size_t>(n) + 1;
  const auto mm = static_cast<std::size_t>(m) + 1;

  // Column classes.
  EnvBuffer<int> cls;
  if (!cls.alloc_zeroed(env, nn)) return 10001;
  for (int j = 0; j < n; ++j) {
    const double v = std::clamp(x[j], lb[j], std::max(lb[j], ub[j]));
    const double r = rcost ? std::fabs(rcost[j]) : 0.0;
    if (ub[j] - lb[j] < 1e-10) cls[j] = kFixed;
    else if (r > kClearReducedCost && v < lb[j] + int_tol) cls[j] = kAtLower;
    else if (r > kClearReducedCost && v > ub[j] - int_tol) cls[j] = kAtUpper;
    else if (types[j] == 'B') cls[j] = kBinary;
    else if (types[j] == 'I') cls[j] = kInteger;
    else cls[j] = kContinuous;
  }
  *work += 4.0 * n;

  // Retained rows; inequalities only on their minimum side.
  Rows R;
  if (!R.start.alloc_zeroed(env, mm) || !R.bin_end.alloc_zeroed(env, mm) || !R.end.alloc_zeroed(env, mm) ||
      !R.minex.alloc_zeroed(env, mm) || !R.maxex.alloc_zeroed(env, mm) || !R.min0.alloc_zeroed(env, mm) ||
      !R.max0.alloc_zeroed(env, mm) || !R.mark.alloc_zeroed(env, mm) || !R.scan.alloc_zeroed(env, mm) ||
      !R.col.alloc_zeroed(env, static_cast<std::size_t>(d->NumNZs) + 1) ||
      !R.val.alloc_zeroed(env, static_cast<std::size_t>(d->NumNZs) + 1))
    return 10001;
  EnvBuffer<double> absval;
  EnvBuffer<int> order;
  if (!absval.alloc_zeroed(env, nn) || !order.alloc_zeroed(env, nn)) return 10001;
  int pos = 0;
  for (int i = 0; i < m; ++i) {
    // Stored rows read a x <= rhs ('>' rows are kept negated), or = for equations.
    double lo = -d->Rhs[i], hi = lo, big = std::fabs(d->Rhs[i]);
    bool lo_inf = false, hi_inf = d->Sense[i] != '=';
    const std::int64_t q0 = d->RowStart[i], q1 = d->RowEnd[i];
    for (std::int64_t q = q0; q < q1; ++q) {
      const int c = d->RowColIndex[q];
      const double a = d->RowValue[q];
      if (a == 0.0) continue;
      switch (cls[c]) {
        case kFixed:
        case kAtLower:
        case kAtUpper: {
          const double b = cls[c] == kAtUpper ? ub[c] : lb[c];
          lo += a * b;
          hi += a * b;
          big = std::max(big, std::fabs(a * b));
          break;
        }
        case kBinary:
          (a > 0 ? hi : lo) += a;
          big = std::max(big, std::fabs(a));
          break;
        default: {
          const double bl = a > 0 ? lb[c] : ub[c], bh = a > 0 ? ub[c] : lb[c];
          if (bl <= -inf || bl >= inf) lo_inf = true;
          else lo += a * bl, big = std::max(big, std::fabs(a * bl));
          if (bh <= -inf || bh >= inf) hi_inf = true;
          else hi += a * bh, big = std::max(big, std::fabs(a * bh));
        }
      }
    }
    *work += 3.0 * static_cast<double>(q1 - q0);
    if (lo_inf) lo = -kInfExcess;
    if (hi_inf) hi = kInfExcess;
    if (big > kLargeRow || lo >= int_tol || hi <= -int_tol || (lo_inf && hi_inf)) continue;
    // Binary entries by decreasing magnitude, then the other columns not fixed.
    const int r = R.count++;
    R.start[r] = pos;
    int nb = 0;
    for (std::int64_t q = q0; q < q1; ++q) {
      const int c = d->RowColIndex[q];
      if (cls[c] != kBinary || d->RowValue[q] == 0.0) continue;
      order[static_cast<std::size_t>(nb)] = static_cast<int>(q - q0);
      absval[static_cast<std::size_t>(nb++)] = std::fabs(d->RowValue[q]);
    }
    sort_dbl_desc_int(nb, absval.data(), order.data());
    for (int k = 0; k < nb; ++k) {
      const std::int64_t q = q0 + order[static_cast<std::size_t>(k)];
      R.col[pos] = d->RowColIndex[q];
      R.val[pos++] = d->RowValue[q];
    }
    R.bin_end[r] = pos;
    for (std::int64_t q = q0; q < q1; ++q) {
      const int c = d->RowColIndex[q];
      if (cls[c] == kBinary || cls[c] == kFixed || d->RowValue[q] == 0.0) continue;
      R.col[pos] = c;
      R.val[pos++] = d->RowValue[q];
    }
    R.end[r] = pos;
    R.minex[r] = R.min0[r] = lo;
    R.maxex[r] = R.max0[r] = hi;
    R.scan[r] = R.start[r];
  }
  if (R.count == 0) return 0;
  const int rows = R.count;

  // Binary incidence of the retained rows.
  EnvBuffer<int> inc_start, inc_row;
  EnvBuffer<double> inc_val;
  if (!inc_start.alloc_zeroed(env, nn + 1) || !inc_row.alloc_zeroed(env, static_cast<std::size_t>(pos) + 1) ||
      !inc_val.alloc_zeroed(env, static_cast<std::size_t>(pos) + 1))
    return 10001;
  for (int r = 0; r < rows; ++r)
    for (int q = R.start[r]; q < R.bin_end[r]; ++q) ++inc_start[static_cast<std::size_t>(R.col[q]) + 1];
  for (int j = 0; j < n; ++j) inc_start[static_cast<std::size_t>(j) + 1] += inc_start[static_cast<std::size_t>(j)];
  {
    EnvBuffer<int> fill;
    if (!fill.alloc_zeroed(env, nn)) return 10001;
    for (int j = 0; j < n; ++j) fill[static_cast<std::size_t>(j)] = inc_start[static_cast<std::size_t>(j)];
    for (int r = 0; r < rows; ++r)
      for (int q = R.start[r]; q < R.bin_end[r]; ++q) {
        const int at = fill[static_cast<std::size_t>(R.col[q])]++;
        inc_row[static_cast<std::size_t>(at)] = r;
        inc_val[static_cast<std::size_t>(at)] = R.val[q];
      }
  }
  *work += 3.0 * pos + n;

  // Candidates, by the product of their two estimated objective increases.
  EnvBuffer<int> cand;
  EnvBuffer<double> score, down_est, up_est;
  if (!cand.alloc_zeroed(env, nn) || !score.alloc_zeroed(env, nn) || !down_est.alloc_zeroed(env, nn) ||
      !up_est.alloc_zeroed(env, nn))
    return 10001;
  int ncand = 0;
  for (int j = 0; j < n; ++j) {
    if (cls[j] != kBinary) continue;
    const double v = std::clamp(x[j], lb[j], std::max(lb[j], ub[j]));
    if (v < kCandidateMargin || v > 1.0 - kCandidateMargin) continue;
    double dn = 0, up = 0;
    if (int rc = soptadv_tableau_row(lp, j, &dn, &up, work, 0.0, 1.0); rc != 0) return rc;
    down_est[static_cast<std::size_t>(j)] = dn;
    up_est[static_cast<std::size_t>(j)] = up;
    score[static_cast<std::size_t>(ncand)] = (dn + 1e-6) * (up + 1e-6);
    cand[static_cast<std::size_t>(ncand++)] = j;
  }
  if (ncand == 0) return 0;
  sort_dbl_desc_int(ncand, score.data(), cand.data());
  ncand = std::min(ncand, early_pass ? kEarlyCandidates : kLaterCandidates);

  // Probe state.
  EnvBuffer<double> wlb, wub, weight, cut_val;
  EnvBuffer<int> queue, touched, imp_col, imp_reason, cut_cols;
  if (!wlb.alloc_zeroed(env, nn) || !wub.alloc_zeroed(env, nn) || !weight.alloc_zeroed(env, nn) ||
      !cut_val.alloc_zeroed(env, nn + 1) || !queue.alloc_zeroed(env, static_cast<std::size_t>(rows) + 1) ||
      !touched.alloc_zeroed(env, static_cast<std::size_t>(rows) + 1) || !imp_col.alloc_zeroed(env, nn) ||
      !imp_reason.alloc_zeroed(env, nn) || !cut_cols.alloc_zeroed(env, nn + 1))
    return 10001;
  for (int j = 0; j < n; ++j) {
    wlb[static_cast<std::size_t>(j)] = lb[j];
    wub[static_cast<std::size_t>(j)] = ub[j];
  }
  int cut_len = 0, added = 0;
  auto clear_cut = [&] {
    for (int k = 0; k < cut_len; ++k) weight[static_cast<std::size_t>(cut_cols[static_cast<std::size_t>(k)])] = 0.0;
    cut_len = 0;
  };

  int p = 0, dir = 0;
  bool keep = false;
  while (p < ncand) {
    const int V = cand[static_cast<std::size_t>(p)];
    const auto Vs = static_cast<std::size_t>(V);
    if (dir == 0) {
      wub[Vs] = 0.0;
      keep = false;
    } else {
      wlb[Vs] = 1.0;
    }
    int head = 0, tail = 0, ntouched = 0, nimp = 0;
    int conflict = probelift_propagate_fixing(tol, V, rows, dir, &tail, &ntouched, R.mark.data(), queue.data(),
                                              touched.data(), inc_start.data(), inc_row.data(), inc_val.data(),
                                              R.maxex.data(), R.minex.data());
    *work += 4.0 * (inc_start[Vs + 1] - inc_start[Vs]);
    // Infeasible by its own fixing: that is bound tightening's business, not a cut's.
    bool queued = conflict == 0 && ntouched > 0;
    if (conflict != 0) conflict = 0;
    int pending = queued ? tail - head : 0;
    if (queued && pending <= 0) pending += rows;
    // The implications: queued rows scanned for binaries whose other value breaks them.
    while (pending > 0 && conflict == 0) {
      const int r = queue[static_cast<std::size_t>(head)];
      head = head + 1 == rows ? 0 : head + 1;
      --pending;
      int q = R.scan[r];
      for (; q < R.bin_end[r] && conflict == 0; ++q) {
        const int a = R.col[q];
        const auto as = static_cast<std::size_t>(a);
        if (wub[as] - wlb[as] < 1e-10) continue;
        const double c = R.val[q];
        int value;
        if (std::fabs(c) + R.minex[r] > tol) {
          value = c > 0 ? 0 : 1;
          imp_reason[static_cast<std::size_t>(nimp)] = r + 1;
        } else if (R.maxex[r] - std::fabs(c) < -tol) {
          value = c > 0 ? 1 : 0;
          imp_reason[static_cast<std::size_t>(nimp)] = ~r;
        } else {
          break;
        }
        if (value == 0) wub[as] = 0.0;
        else wlb[as] = 1.0;
        imp_col[static_cast<std::size_t>(nimp++)] = a;
        const int before = tail;
        conflict = probelift_propagate_fixing(tol, a, rows, value, &tail, &ntouched, R.mark.data(), queue.data(),
                                              touched.data(), inc_start.data(), inc_row.data(), inc_val.data(),
                                              R.maxex.data(), R.minex.data());
        int grew = tail - before;
        if (grew < 0) grew += rows;
        pending += grew;
        *work += 4.0 * (inc_start[as + 1] - inc_start[as]);
      }
      *work += 2.0 * (q - R.scan[r]) + 1;
      R.scan[r] = q;
      if (R.mark[r] == kQueued && conflict == 0) R.mark[r] = kScanned;
    }

    bool made_cut = false;
    if (conflict != 0 && nimp > 0) {
      // Walk the chain back from the broken row, keeping what each reason needs.
      cls[Vs] |= kNeeded;
      for (int k = 0; k < nimp; ++k)
        cls[static_cast<std::size_t>(imp_col[static_cast<std::size_t>(k)])] |= k == nimp - 1 ? kNeeded : kOnChain;
      if (!keep) clear_cut();
      collect_reason(tol / 2, conflict, -1, R, wlb.data(), cls.data(), types, &cut_len, cut_cols.data(),
                     weight.data());
      for (int k = nimp - 1; k >= 0; --k) {
        const int a = imp_col[static_cast<std::size_t>(k)];
        const auto as = static_cast<std::size_t>(a);
        const bool needed = (cls[as] & kNeeded) != 0;
        cls[as] &= kClassMask;
        if (needed)
          collect_reason(tol / 2, imp_reason[static_cast<std::size_t>(k)], a, R, wlb.data(), cls.data(), types,
                         &cut_len, cut_cols.data(), weight.data());
      }
      cls[Vs] &= kClassMask;
      *work += 10.0 * nimp;

      if (dir == 0 && up_est[Vs] <= kCheapSide) {
        // The up side is cheap: probe it too and keep these terms for a cut of both.
        keep = down_est[Vs] <= kCheapSide;
        dir = 1;
      } else {
        // sum w (x_k - lb_k) over at-lower columns + sum w (ub_k - x_k) over at-upper
        // columns + (x_V or 1 - x_V) >= 1, written as a '<' row.
        int len = 0;
        double rhs = -1.0;
        for (int k = 0; k < cut_len; ++k) {
          const int c = cut_cols[static_cast<std::size_t>(k)];
          const double w = weight[static_cast<std::size_t>(c)];
          if ((cls[static_cast<std::size_t>(c)] & kClassMask) == kAtLower) {
            cut_cols[static_cast<std::size_t>(len)] = c;
            cut_val[static_cast<std::size_t>(len++)] = -w;
            rhs -= w * lb[c];
          } else {
            cut_cols[static_cast<std::size_t>(len)] = c;
            cut_val[static_cast<std::size_t>(len++)] = w;
            rhs += w * ub[c];
          }
        }
        if (!keep) {
          cut_cols[static_cast<std::size_t>(len)] = V;
          cut_val[static_cast<std::size_t>(len++)] = dir == 0 ? -1.0 : 1.0;
          if (dir == 1) rhs += 1.0;
        }
        double act = 0;
        for (int k = 0; k < len; ++k)
          act += cut_val[static_cast<std::size_t>(k)] * x[cut_cols[static_cast<std::size_t>(k)]];
        *work += 3.0 * len;
        if (act - rhs > kMinViolation) {
          if (int rc = sideeffect_add_cut(node, len, cut_cols.data(), cut_val.data(), '<', kCutType, 1, work, rhs, 1.0);
              rc != 0)
            return rc;
          ++added;
        }
        // The weights belong to the columns listed before the rewrite.
        for (int k = 0; k < len; ++k) weight[static_cast<std::size_t>(cut_cols[static_cast<std::size_t>(k)])] = 0.0;
        cut_len = 0;
        made_cut = true;
      }
    }
    if (made_cut) {
      if (dir == 1) ++p;
      dir = 1 - dir;
    } else if (!(conflict != 0 && nimp > 0)) {
      if (dir == 0) {
        if (down_est[Vs] <= kCheapSide) ++p;
        else dir = 1;
      } else {
        ++p;
        dir = 0;
      }
    }

    // Undo the probe on the rows and bounds it changed.
    for (int k = 0; k < ntouched; ++k) {
      const int r = touched[static_cast<std::size_t>(k)];
      R.minex[r] = R.min0[r];
      R.maxex[r] = R.max0[r];
      R.scan[r] = R.start[r];
      R.mark[r] = kUntouched;
    }
    for (int k = 0; k < nimp; ++k) {
      const auto a = static_cast<std::size_t>(imp_col[static_cast<std::size_t>(k)]);
      wlb[a] = lb[a];
      wub[a] = ub[a];
    }
    wlb[Vs] = lb[V];
    wub[Vs] = ub[V];
    *work += 4.0 * ntouched + 2.0 * nimp;
  }
  if (cut_count) *cut_count += added;
  return 0;
}
