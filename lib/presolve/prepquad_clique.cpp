// Row cliques and the clique-aware row pass.
//
// A row whose literals each use up its whole slack on their own says that at most one
// of them is 1: a clique. Partitioning another row's columns into such cliques bounds
// its activity far tighter than the column bounds alone, since each partition moves at
// most one member away from its base value. The row pass reads cliques off the rows at
// distance two from the latest changes, then per row: infeasibility, redundancy, bounds
// and binary fixings from the clique activities, and coefficient tightening of '<'
// rows; bound changes are collected and written after the rows.
//
// Invariants: the per-clique counters and the column scratch (w->dim.dbl_zero) are zero
// between rows; a column is a member of at most one partition of a row.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "presolve/lpprep.h"
#include "presolve/prepbitcliq.h"
#include "presolve/prepmark.h"
#include "presolve/prepquad.h"
#include "presolve/prepred.h"
#include "presolve/preputil.h"
#include "presolve/preputil_ops.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kOutOfMemory = 10001;
constexpr int kInfeasible = 3;
// Entries with smaller coefficients never join a clique.
constexpr double kCliqueMinCoef = 1e-4;
// Slack and zero-range tolerance.
constexpr double kSlackTol = 1e-10;
// Below this range a column's largest coefficient is not looked at.
constexpr double kTinyRange = 1e-13;
// Activity sides whose magnitudes reach this are not trusted for reductions.
constexpr double kMagnitudeLimit = 1e7;
// The decision margin is this many times FeasibilityTol.
constexpr double kMarginFactor = 100.0;
// Smallest coefficient a bound is derived from.
constexpr double kBoundMinCoef = 1e-6;
// The greedy partition stops once its scans have looked at this many cliques.
constexpr double kScanLimit = 1e8;
// Initial and largest clique storage.
constexpr std::int64_t kInitialLiterals = 1024;
constexpr int kInitialCliques = 128;
// Clique offsets are stored as int, so this cap has to stay below 2^31 - 1 = 2147483647.
constexpr std::int64_t kMaxLiterals = 2000000000;
// Progress and limits are polled after this much work.
constexpr double kPollWork = 1e7;
// The row loop ends once the pass spent this share of the presolve budget.
constexpr double kBudgetShare = 0.2;

// Without a type array no column counts as binary.
bool is_binary(const PresolveWork* w, int j) { return w->vtype && w->vtype[j] == 'B'; }
// The complement is ~j and not -j so that column 0 has one too: ~0 = -1.
int lit_col(int lit) { return lit >= 0 ? lit : ~lit; }

// Largest magnitude among the column's live entries; nodes with a negative col are skipped, as in
// every walk over the matrix here. 0 for an empty column.
double largest_coef(const PresolveWork* w, int j) {
  double v = 0;
  for (const MatrixNode* e = w->col_head[j]; e; e = e->next_in_col)
    if (e->col >= 0) v = std::max(v, std::fabs(e->value));
  return v;
}

// The value a nearly fixed column is fixed at: 0 when its bounds hold 0, else the bound
// its cost prefers.
double fixing_value(const PresolveWork* w, int j) {
  if (w->ub[j] <= kSlackTol && w->lb[j] >= -kSlackTol) return 0.0;
  // A zero cost takes the upper bound.
  return w->obj[j] > 0 ? w->lb[j] : w->ub[j];
}

// Room for need literals: 0, 10001, or kStorageFull past the storage cap.
constexpr int kStorageFull = -1;
// Doubles the capacity until need fits and then cuts it to the cap; need is at most the cap, so
// the cut never goes below it. On failure the old array stays in idx and is still freed with it.
int grow_literals(SolverEnv* env, RowCliqueIndex* idx, std::int64_t need) {
  if (need <= idx->literal_capacity) return 0;
  if (need > kMaxLiterals) return kStorageFull;
  std::int64_t cap = std::max(idx->literal_capacity, kInitialLiterals);
  while (cap < need) cap *= 2;
  cap = std::min(cap, kMaxLiterals);
  void* p = malloc_realloc(env, idx->literal, static_cast<std::size_t>(cap) * sizeof(int));
  if (!p) return kOutOfMemory;
  idx->literal = static_cast<int*>(p);
  idx->literal_capacity = cap;
  return 0;
}

// Makes room for one more clique. The new start is stored before sense is resized, and the
// capacity rises only after both succeeded, so a failure in between leaves idx fit to be freed.
int grow_cliques(SolverEnv* env, RowCliqueIndex* idx) {
  if (idx->count + 1 <= idx->clique_capacity) return 0;
  const int cap = std::max(2 * idx->clique_capacity, kInitialCliques);
  void* s = malloc_realloc(env, idx->start, static_cast<std::size_t>(cap + 1) * sizeof(int));
  if (!s) return kOutOfMemory;
  idx->start = static_cast<int*>(s);
  void* c = malloc_realloc(env, idx->sense, static_cast<std::size_t>(cap) * sizeof(char));
  if (!c) return kOutOfMemory;
  idx->sense = static_cast<char*>(c);
  idx->clique_capacity = cap;
  return 0;
}

// The column index: per column the cliques holding one of its literals, in clique order.
int build_column_index(SolverEnv* env, PresolveWork* w, RowCliqueIndex* idx) {
  const int n = w->num_cols;
  const int total = idx->count > 0 ? idx->start[idx->count] : 0;
  idx->col_start = static_cast<int*>(malloc_calloc(env, static_cast<std::size_t>(n) + 2, sizeof(int)));
  idx->col_clique = static_cast<int*>(malloc_calloc(env, static_cast<std::size_t>(std::max(total, 1)), sizeof(int)));
  if (!idx->col_start || !idx->col_clique) return kOutOfMemory;
  // Counts are shifted by two places so that, after the prefix sums, col_start[j + 1] is the fill
  // position of column j and ends at the start of column j + 1. With two cliques for column 0 and
  // one for column 1, the array goes from 0 0 2 1 to 0 0 2 3, and filling turns it into 0 2 3 3.
  for (int k = 0; k < total; ++k) ++idx->col_start[lit_col(idx->literal[k]) + 2];
  for (int j = 0; j < n; ++j) idx->col_start[j + 2] += idx->col_start[j + 1];
  for (int c = 0; c < idx->count; ++c)
    for (int k = idx->start[c]; k < idx->start[c + 1]; ++k)
      idx->col_clique[idx->col_start[lit_col(idx->literal[k]) + 1]++] = c;
  prepwork_add_work(w, 4.0 * total + n);
  return 0;
}

}  // namespace

void prepquad_free_row_cliques(SolverEnv* env, RowCliqueIndex* idx) {
  malloc_free(env, idx->start);
  malloc_free(env, idx->sense);
  malloc_free(env, idx->literal);
  malloc_free(env, idx->col_start);
  malloc_free(env, idx->col_clique);
  malloc_free(env, idx->processed);
  malloc_free(env, idx->defines);
  *idx = RowCliqueIndex{};
}

// Each row is tried from its smallest activity, and an equality also from its largest. The sign of
// l tells which side its literals come from, and |l| is their number; a clique uses one side only.
// A row enters processed before it is tested, because the row pass also works on rows that define
// no clique.
int prepquad_build_row_cliques(SolverEnv* env, PresolveWork* w, int n, const int* list, int binaries_only,
                               RowCliqueIndex* idx) {
  const double ft = param_dbl<param_row("FeasibilityTol")>(env);
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  idx->processed = static_cast<int*>(malloc_calloc(env, static_cast<std::size_t>(std::max(n, 1)), sizeof(int)));
  idx->defines = static_cast<char*>(malloc_calloc(env, static_cast<std::size_t>(std::max(n, 1)), 1));
  idx->start = static_cast<int*>(malloc_calloc(env, kInitialCliques + 1, sizeof(int)));
  idx->sense = static_cast<char*>(malloc_calloc(env, kInitialCliques, 1));
  idx->literal = static_cast<int*>(malloc_calloc(env, kInitialLiterals, sizeof(int)));
  if (!idx->processed || !idx->defines || !idx->start || !idx->sense || !idx->literal) return kOutOfMemory;
  idx->clique_capacity = kInitialCliques;
  idx->literal_capacity = kInitialLiterals;
  double units = 0;
  bool full = false;
  for (int k = 0; k < n && !full; ++k) {
    const int r = list ? list[k] : k;
    units += 8;
    if (w->row_len[r] <= 0) continue;
    const int pos = idx->num_processed++;
    idx->processed[pos] = r;
    idx->longest = std::max(idx->longest, w->row_len[r]);
    // The slack tests below need both activities finite.
    if (w->row_min_inf[r] != 0 || w->row_max_inf[r] != 0) continue;
    char sense = w->sense[r];
    int l = 0;
    const std::int64_t first = idx->start[idx->count];
    for (const MatrixNode* e = w->row_head[r]; e; e = e->next_in_row) {
      if (e->col < 0) continue;
      units += 8;
      const int x = e->col;
      const double a = e->value, R = w->ub[x] - w->lb[x];
      if (R <= kSlackTol) {
        if (w->lb[x] > w->ub[x] + ft) {
          w->bad_col = x;
          return kInfeasible;
        }
        // A narrow column is fixed only if moving across its range changes no row by
        // FeasibilityTol: with a tolerance of 1e-6, a range of 1e-10 and a coefficient of 1e5
        // change a row by 1e-5, so that column stays.
        const double V = R > kTinyRange ? largest_coef(w, x) : 0.0;
        if (V * R < ft) {
          if (int rc = prepred_fix_column(env, w, x, 1, fixing_value(w, x), inf); rc != 0) return rc;
          continue;
        }
      }
      // A column outside the clique can take up part of the row's activity, so "exactly one" no
      // longer follows.
      if ((binaries_only && !is_binary(w, x)) || std::fabs(a) < kCliqueMinCoef) {
        sense = '<';
        continue;
      }
      if (l >= 0) {
        // Row activities are measured against the right-hand side, so -row_min_act is the slack.
        // In 2x + y - z <= 0 over binaries the slack is 1; x reaches S = 1, y and z reach S = 0,
        // and the literals are x, y and 1 - z, each being 1 where its column raises the activity.
        const double S = std::fabs(a) * R + w->row_min_act[r];
        if (S >= -kSlackTol) {
          if (int rc = grow_literals(env, idx, first + (l + 1)); rc != 0) {
            if (rc != kStorageFull) return rc;
            full = true;
            break;
          }
          idx->literal[first + l] = a > 0 ? x : ~x;
          ++l;
          // A literal that overshoots the slack cannot be 1 when the equality holds with the
          // others at 0, so only "at most one" is claimed.
          if (sense == '=' && S > kSlackTol) sense = '<';
          continue;
        }
        // Once literals from the smallest activity are collected, a column that fails that test is
        // left out and not tried from the other side.
        if (l > 0) {
          sense = '<';
          continue;
        }
      }
      // The mirrored test for equalities: moving this column alone away from the largest activity
      // uses up all the room down to the right-hand side. The literal is then 1 where the column
      // lowers the activity.
      if (sense == '=' && w->row_max_act[r] - std::fabs(a) * R <= kSlackTol) {
        if (int rc = grow_literals(env, idx, first - l + 1); rc != 0) {
          if (rc != kStorageFull) return rc;
          full = true;
          break;
        }
        idx->literal[first - l] = a > 0 ? ~x : x;
        --l;
      } else {
        sense = '<';
      }
    }
    const int size = std::abs(l);
    // Literals written for a row that ends here are dropped: count does not move, so the next row
    // starts at the same offset. When storage is full, the cliques found so far are still indexed
    // and returned.
    if (full || size < 2) continue;
    if (int rc = grow_cliques(env, idx); rc != 0) return rc;
    // Exactly one literal is 1 only if every entry of the equality joined from the smallest
    // activity and met the slack exactly.
    idx->sense[idx->count] = l == w->row_len[r] && sense == '=' ? '=' : '<';
    idx->start[++idx->count] = static_cast<int>(first + size);
    idx->defines[pos] = 1;
    units += size;
  }
  prepwork_add_work(w, units);
  // Shrink to size.
  const std::int64_t total = std::max<std::int64_t>(idx->start[idx->count], 1);
  // If shrinking fails, the larger array simply stays in use.
  if (void* p = malloc_realloc(env, idx->literal, static_cast<std::size_t>(total) * sizeof(int))) {
    idx->literal = static_cast<int*>(p);
    idx->literal_capacity = total;
  }
  return build_column_index(env, w, idx);
}

// scratch holds the coefficients of the columns not yet assigned, and counter the number of such
// columns in each clique. Cliques are taken by falling count; what remains becomes single members.
// When no clique covers two columns, part->count is 0 and neither singles nor activities are
// filled in, so callers must test it first.
void prepquad_clique_row_activity(PresolveWork* w, SolverEnv* env, WorkMeter* meter, int row,
                                  const RowCliqueIndex* idx, int* counter, int* touched, RowPartition* part,
                                  int activities) {
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  double* scratch = w->dim.dbl_zero;
  const double* base = w->work_counter ? &w->work_counter->work : nullptr;
  part->count = 0;
  part->num_members = 0;
  part->start[0] = 0;
  part->min_act = part->max_act = 0;
  part->min_flag = part->max_flag = 0;
  int t = 0;
  double units = 0;
  for (const MatrixNode* e = w->row_head[row]; e; e = e->next_in_row) {
    if (e->col < 0) continue;
    units += 5;
    scratch[e->col] = e->value;
    for (int k = idx->col_start[e->col]; k < idx->col_start[e->col + 1]; ++k) {
      const int c = idx->col_clique[k];
      if (counter[c]++ == 0) touched[t++] = c;
      units += 3;
    }
  }

  // Greedy selection: chosen cliques move to the front of the touched list.
  int chosen = 0, pos = 0, target = w->row_len[row];
  double scanned = 0;
  while (chosen < t && scanned < kScanLimit && !(meter && meter_limit_reached(meter, base))) {
    const int span = t - chosen;
    if (pos < chosen || pos >= t) pos = chosen;
    const int scan_start = pos;
    int pick = -1, best = 0;
    bool exact = false;
    for (int s = 0; s < span; ++s) {
      // The scan runs cyclically over the unchosen part [chosen, t), beginning at scan_start.
      const int p = chosen + (scan_start - chosen + s) % span;
      scanned += 1;
      units += 2;
      const int cnt = counter[touched[p]];
      if (cnt == target) {
        pick = p;
        exact = true;
        break;
      }
      if (cnt > best) best = cnt, pick = p;
    }
    // A clique with a single free column bounds nothing better than the column's own bounds.
    if (!exact && best < 2) break;
    const int c = touched[pick];
    const int picked_count = counter[c];
    // The partition of clique c: its literals whose columns are still free in the row.
    bool all = true;
    for (int k = idx->start[c]; k < idx->start[c + 1]; ++k) {
      const int lit = idx->literal[k], col = lit_col(lit);
      units += 7;
      // The column is not in this row or already belongs to an earlier partition. The remaining
      // literals may then all be 0, so the partition loses a '=' sense.
      if (scratch[col] == 0.0) {
        all = false;
        continue;
      }
      part->member[part->num_members] = lit;
      part->coef[part->num_members++] = scratch[col];
      scratch[col] = 0.0;
      // Taking the column out of all its cliques keeps the counts exact for the next choice and
      // brings the count of c itself down to 0.
      for (int q = idx->col_start[col]; q < idx->col_start[col + 1]; ++q) {
        --counter[idx->col_clique[q]];
        units += 2;
      }
    }
    part->sense[part->count] = all ? idx->sense[c] : '<';
    part->start[++part->count] = part->num_members;
    // A full scan has found the true maximum, so it becomes the new target: counts 3, 4, 2 under
    // target 5 pick the 4, and the next scan stops at the first 4.
    if (!exact && pick != scan_start) target = picked_count;
    std::swap(touched[pick], touched[chosen]);
    ++chosen;
    pos = exact ? pick : scan_start;
    if (pos < chosen) pos = chosen;
  }
  // Unchosen cliques may still have positive counts, and the caller's array must go back to zero.
  for (int k = 0; k < t; ++k) counter[touched[k]] = 0;

  // Single members and the activities.
  double min_mag = 0, max_mag = 0;
  for (const MatrixNode* e = w->row_head[row]; e; e = e->next_in_row) {
    if (e->col < 0) continue;
    const int j = e->col;
    if (scratch[j] == 0.0) continue;
    const double F = scratch[j];
    // Cleared before any test, so the scratch is zero again even when no activities are wanted.
    scratch[j] = 0.0;
    if (!activities || part->count == 0) continue;
    part->member[part->num_members] = j;
    part->coef[part->num_members++] = F;
    const double l = w->lb[j], u = w->ub[j];
    const double for_max = F > 0 ? u : l, for_min = F > 0 ? l : u;
    // Infinite contributions are left out of the sum, so an activity is meaningful only where the
    // row's count of infinite terms on that side is 0.
    if (std::fabs(for_max) < inf) {
      part->max_act += F * for_max;
      max_mag += std::fabs(F * for_max);
    }
    if (std::fabs(for_min) < inf) {
      part->min_act += F * for_min;
      min_mag += std::fabs(F * for_min);
    }
  }
  if (activities && part->count > 0) {
    for (int p = 0; p < part->count; ++p) {
      double G = 0, H = 0, I = 0;
      for (int k = part->start[p]; k < part->start[p + 1]; ++k) {
        const int lit = part->member[k], j = lit_col(lit);
        const double F = part->coef[k], l = w->lb[j], u = w->ub[j];
        G += lit >= 0 ? F * l : F * u;
        const double f = lit >= 0 ? F * (u - l) : F * (l - u);
        H = std::max(H, f);
        I = std::min(I, f);
      }
      part->max_delta[p] = H;
      part->min_delta[p] = I;
      part->max_act += G + H;
      part->min_act += G + I;
      max_mag += std::fabs(H) + std::fabs(G);
      min_mag += std::fabs(I) + std::fabs(G);
    }
    part->min_flag = min_mag < kMagnitudeLimit;
    part->max_flag = max_mag < kMagnitudeLimit;
  }
  prepwork_add_work(w, units);
}

namespace {

// Pending bounds of the row pass, written after the rows.
struct PendingBounds {
  EnvBuffer<double> lo, up;
  EnvBuffer<char> has_lo, has_up, listed;
  EnvBuffer<int> cols;
  int count = 0;
  double margin = 0;
  bool alloc(SolverEnv* env, int n) {
    const std::size_t sz = static_cast<std::size_t>(std::max(n, 1));
    return lo.alloc_zeroed(env, sz) && up.alloc_zeroed(env, sz) && has_lo.alloc_zeroed(env, sz) &&
           has_up.alloc_zeroed(env, sz) && listed.alloc_zeroed(env, sz) && cols.alloc_zeroed(env, sz);
  }
  void touch(int j) {
    if (!listed[j]) listed[j] = 1, cols[count++] = j;
  }
  // A candidate counts when it beats the pending bound (or the current one) by more
  // than the margin; returns true when taken.
  bool upper(const PresolveWork* w, int j, double v) {
    const double ref = has_up[j] ? up[j] : w->ub[j];
    if (!(v < ref - margin)) return false;
    up[j] = v, has_up[j] = 1;
    touch(j);
    return true;
  }
  bool lower(const PresolveWork* w, int j, double v) {
    const double ref = has_lo[j] ? lo[j] : w->lb[j];
    if (!(v > ref + margin)) return false;
    lo[j] = v, has_lo[j] = 1;
    touch(j);
    return true;
  }
};

// Writes the pending bounds and recomputes the rows they touch. 0 or a fixing's code.
int apply_pending(SolverEnv* env, PresolveWork* w, PendingBounds& pb, EnvBuffer<int>& rows, char* row_listed,
                  int* nrows, double ft) {
  double units = 0;
  for (int k = 0; k < pb.count; ++k) {
    const int j = pb.cols[k];
    units += 8;
    // A column with a negative length is skipped, its pending bounds dropped.
    if (w->col_len[j] < 0) continue;
    prepmark_mark_column(w->marks, j);
    for (const MatrixNode* e = w->col_head[j]; e; e = e->next_in_col)
      if (e->col >= 0 && !row_listed[e->row]) row_listed[e->row] = 1, rows[(*nrows)++] = e->row;
    const bool integral = w->vtype && w->vtype[j] != 'C';
    // Rounding inward by way of the tolerance keeps noise from cutting off an integer: 2.0000001
    // becomes 2 and not 3 with a tolerance of 1e-6.
    if (pb.has_lo[j]) w->lb[j] = integral ? std::ceil(pb.lo[j] - ft) : pb.lo[j];
    if (pb.has_up[j]) w->ub[j] = integral ? std::floor(pb.up[j] + ft) : pb.up[j];
    ++w->tightened_bounds;
    if (w->lb[j] > w->ub[j] - kSlackTol)
      if (int rc = prepred_fix_nearly_fixed_column(env, w, j, ft); rc != 0) return rc;
  }
  prepwork_add_work(w, units + 2.0 * *nrows);
  return 0;
}

// Coefficient tightening of '<' row r from its partition; new coefficients are written
// into newc (flagged in has) by column. Returns the rhs change; *changed when any.
double tighten_coefficients(const PresolveWork* w, const RowPartition& part, double D, double M, double* newc,
                            char* has, bool* changed) {
  double drhs = 0;
  for (int p = 0; p < part.count; ++p) {
    const double H = part.max_delta[p], I = part.min_delta[p];
    bool unit = true;
    for (int k = part.start[p]; k < part.start[p + 1] && unit; ++k) {
      const int j = lit_col(part.member[k]);
      // The argument switches literals between 0 and 1, so each member must be integral with a
      // range of exactly one.
      unit = w->vtype && w->vtype[j] != 'C' && w->ub[j] - w->lb[j] == 1.0;
    }
    // Goes on only if the row becomes slack by more than M once the partition gives its lowest
    // value.
    if (!unit || !(D - H + I < -M)) continue;
    const double diff = D - H;
    // With K > 0 the row has slack K even when all literals are 0, and that slack can be taken
    // out. For 3x + 2y + w <= 3 over binaries with the clique {x, y}, D = 1, H = 3 and K = 2,
    // giving x + w <= 1.
    double K = H - D;
    if (K <= M) K = 0;
    drhs -= K;
    for (int k = part.start[p]; k < part.start[p + 1]; ++k) {
      const int lit = part.member[k], j = lit_col(lit);
      const double F = part.coef[k], l = w->lb[j], u = w->ub[j];
      const bool positive = lit >= 0;
      const bool against = positive ? F <= 0 : F > 0;
      if (against) {
        // A literal that lowers the activity needs only enough weight to make the row redundant:
        // with D - H = 2 and K = 0, a coefficient of -5 becomes -2.
        const double N = std::fabs(F) - (diff + K);
        if (N > M) {
          newc[j] = positive ? F + N : F - N;
          has[j] = 1;
          // The literal is x - l or u - x, so a changed coefficient also shifts the right-hand
          // side by the bound times the change.
          drhs += positive ? l * N : -u * N;
          *changed = true;
        }
      } else if (K > 0) {
        newc[j] = positive ? F - K : F + K;
        has[j] = 1;
        drhs += positive ? -l * K : u * K;
        *changed = true;
      }
    }
  }
  for (int k = part.start[part.count]; k < part.num_members; ++k) {
    const int j = part.member[k];
    const double F = part.coef[k];
    if (!w->vtype || w->vtype[j] == 'C' || w->lb[j] != 0.0) continue;
    // At 0 the column leaves the row redundant after the change, and at 1 the row is the same: 5x
    // + y <= 6 with y in [0, 4] has D = 3 and becomes 3x + y <= 4.
    if (F > D + M && w->ub[j] == 1.0) {
      newc[j] = D;
      has[j] = 1;
      drhs -= F - D;
      *changed = true;
    } else if (F < -(D + M)) {
      newc[j] = -D;
      has[j] = 1;
      *changed = true;
    }
  }
  return drhs;
}

}  // namespace

int prepquad_clique_row_reductions(SolverEnv* env, PresolveWork* w, WorkMeter* meter) {
  if (!w->vtype || w->num_cols == 0) return 0;
  const double ft = param_dbl<param_row("FeasibilityTol")>(env);
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  const double zero = param_dbl<param_row("QUOR_PAR_ZERO")>(env);
  const double M = kMarginFactor * ft;
  int nrev = 0;
  const int* rev = nullptr;
  prepmark_rows_to_revisit_2(w->marks, w, &nrev, &rev);
  // The revisit list belongs to the marks, which later marking may change: copy it.
  EnvBuffer<int> rows;
  if (!rows.alloc_zeroed(env, static_cast<std::size_t>(std::max(nrev, 1)))) return kOutOfMemory;
  std::copy(rev, rev + nrev, rows.data());

  // Frees the index on every way out, including a failed build that left it half filled.
  struct IndexOwner {
    SolverEnv* env;
    RowCliqueIndex idx{};
    ~IndexOwner() { prepquad_free_row_cliques(env, &idx); }
  } own{env};
  RowCliqueIndex& idx = own.idx;
  if (int rc = prepquad_build_row_cliques(env, w, nrev, rows.data(), 0, &idx); rc != 0) return rc;
  if (idx.count == 0) return 0;

  const int n = w->num_cols, m = w->num_rows;
  // Rows only get shorter during the pass, so the longest processed row bounds every partition
  // array.
  const std::size_t len = static_cast<std::size_t>(std::max(idx.longest, 1));
  EnvBuffer<int> counter, touched, start, member, relist;
  EnvBuffer<char> sense, has, row_listed;
  EnvBuffer<double> dmin, dmax, coef, newc;
  PendingBounds pb;
  pb.margin = M;
  if (!counter.alloc_zeroed(env, static_cast<std::size_t>(idx.count)) ||
      !touched.alloc_zeroed(env, static_cast<std::size_t>(idx.count)) || !start.alloc_zeroed(env, len + 1) ||
      !member.alloc_zeroed(env, len) || !sense.alloc_zeroed(env, len) || !dmin.alloc_zeroed(env, len) ||
      !dmax.alloc_zeroed(env, len) || !coef.alloc_zeroed(env, len) ||
      !newc.alloc_zeroed(env, static_cast<std::size_t>(n)) || !has.alloc_zeroed(env, static_cast<std::size_t>(n)) ||
      !relist.alloc_zeroed(env, static_cast<std::size_t>(std::max(m, 1))) ||
      !row_listed.alloc_zeroed(env, static_cast<std::size_t>(std::max(m, 1))) || !pb.alloc(env, n))
    return kOutOfMemory;
  RowPartition part{};
  part.sense = sense.data();
  part.start = start.data();
  part.min_delta = dmin.data();
  part.max_delta = dmax.data();
  part.member = member.data();
  part.coef = coef.data();
  int nrelist = 0;
  auto list_row = [&](int r) {
    if (!row_listed[r]) row_listed[r] = 1, relist[nrelist++] = r;
  };

  const double* base = w->work_counter ? &w->work_counter->work : nullptr;
  const double start_work = base ? *base : 0.0;
  double last_poll = start_work;
  for (int k = 0; k < idx.num_processed; ++k) {
    const int r = idx.processed[k];
    // Leaving the loop still writes the bounds collected so far and recomputes the changed rows.
    if (meter && meter_limit_reached(meter, base)) break;
    if (base && *base - last_poll > kPollWork) {
      last_poll = *base;
      if (int rc = preputil_progress_log(env, w); rc != 0) return rc;
      if (int rc = preputil_check_limits(env, w); rc != 0) return rc;
      if (w->pass_limit < 0) return 0;
      if (*base - start_work > kBudgetShare * w->work_budget) break;
    }
    prepwork_add_work(w, 8);
    if (w->row_len[r] <= 0) continue;
    const bool eq = w->sense[r] == '=';
    if (!(w->row_max_inf[r] == 0 || (eq && w->row_min_inf[r] == 0))) continue;
    // Nearly fixed columns leave the row first.
    for (MatrixNode* e = w->row_head[r]; e;) {
      // Fixing the column takes this node out of the row, so its successor is read first.
      MatrixNode* next = e->next_in_row;
      if (e->col >= 0 && w->ub[e->col] - w->lb[e->col] < kSlackTol) {
        const int j = e->col;
        if (w->lb[j] > w->ub[j] + ft) {
          w->bad_col = j;
          return kInfeasible;
        }
        if (int rc = prepred_fix_column(env, w, j, 1, fixing_value(w, j), inf); rc != 0) return rc;
      }
      e = next;
    }
    if (w->row_len[r] <= 1) continue;
    prepquad_clique_row_activity(w, env, meter, r, &idx, counter.data(), touched.data(), &part, 1);
    if (part.count == 0) continue;
    const bool min_finite = w->row_min_inf[r] == 0, max_finite = w->row_max_inf[r] == 0;
    // D and E are the largest and smallest excess over the right-hand side under the clique
    // bounds.
    const double D = part.max_act - w->rhs[r], E = part.min_act - w->rhs[r];
    if ((min_finite && E > M) || (eq && max_finite && D < -M)) {
      w->bad_row = r;
      return kInfeasible;
    }
    if (!part.min_flag && !part.max_flag) continue;
    if (!eq && max_finite && D < M) {
      // A row that defined a clique looks redundant under its own clique: x + y <= 1 with {x, y}
      // has D = 0, yet it is what states the clique, so it stays.
      if (D < kSlackTol && !idx.defines[k]) prepbitcliq_remove_covered_row(w, r);
      continue;
    }
    // Set when the smallest activity yields a bound. The activities in part then predate that
    // bound, and the row's coefficients are left alone.
    bool found = false;
    if (min_finite && part.min_flag) {
      for (int p = 0; p < part.count; ++p)
        for (int q = part.start[p]; q < part.start[p + 1]; ++q) {
          const int lit = part.member[q], j = lit_col(lit);
          if (!is_binary(w, j)) continue;
          // With this literal at 1 the smallest excess is E - min_delta + its own change; above M
          // that is infeasible, so the literal must be 0, which means x = 0 or, for a complement,
          // x = 1.
          const double s = part.coef[q], lim = part.min_delta[p] - E + M;
          if (lit >= 0 && s > lim) found |= pb.upper(w, j, 0.0);
          if (lit < 0 && -s > lim) found |= pb.lower(w, j, 1.0);
        }
      for (int q = part.start[part.count]; q < part.num_members; ++q) {
        const int j = part.member[q];
        const double a = part.coef[q];
        // E contains the column at its cheapest bound, and the rest of the slack limits how far it
        // may move: a = 2, lower bound 0 and E = -3 give x <= 1.5.
        if (a > kBoundMinCoef) found |= pb.upper(w, j, w->lb[j] - E / a);
        else if (a < -kBoundMinCoef) found |= pb.lower(w, j, w->ub[j] - E / a);
      }
    }
    if (eq) {
      if (max_finite && part.max_flag) {
        for (int p = 0; p < part.count; ++p)
          for (int q = part.start[p]; q < part.start[p + 1]; ++q) {
            const int lit = part.member[q], j = lit_col(lit);
            if (!is_binary(w, j)) continue;
            // An equality must also reach its right-hand side from below: a literal that leaves
            // the largest activity short by more than M cannot be 1.
            const double s = part.coef[q], N = D - part.max_delta[p] + M;
            if (lit >= 0 && N < -s) pb.upper(w, j, 0.0);
            if (lit < 0 && N < s) pb.lower(w, j, 1.0);
          }
        for (int q = part.start[part.count]; q < part.num_members; ++q) {
          const int j = part.member[q];
          const double a = part.coef[q];
          // Here D is the room for lowering the activity: a = 2, upper bound 3 and D = 1 give x >=
          // 2.5.
          if (a < -kBoundMinCoef) pb.upper(w, j, w->lb[j] - D / a);
          else if (a > kBoundMinCoef) pb.lower(w, j, w->ub[j] - D / a);
        }
      }
      continue;
    }
    // A row that defined a clique keeps its coefficients: tightened with its own clique
    // it would drop what only it states (2x + y - z <= 0 with the clique {x, y, 1 - z}
    // would become x <= 0, losing y <= z).
    if (!max_finite || !part.max_flag || found || idx.defines[k]) continue;
    bool changed = false;
    const double drhs = tighten_coefficients(w, part, D, M, newc.data(), has.data(), &changed);
    if (!changed) continue;
    prepmark_mark_row(w->marks, r);
    list_row(r);
    w->rhs[r] += drhs;
    int changes = 0;
    for (MatrixNode* e = w->row_head[r]; e; e = e->next_in_row) {
      if (e->col < 0 || !has[e->col]) continue;
      const int j = e->col;
      // Clearing each flag as it is used leaves has all zero for the next row.
      has[j] = 0;
      const double old = e->value;
      ++changes;
      // Tightening can bring a coefficient down to 0, as for y in 3x + 2y + w <= 3 above, and the
      // entry then leaves the row.
      if (std::fabs(newc[j]) <= zero) {
        prepmark_mark_column(w->marks, j);
        preputil_delete_entry(w, e);
        continue;
      }
      e->value = newc[j];
      if (std::fabs(newc[j] - old) > kSlackTol) prepmark_mark_column(w->marks, j);
    }
    w->modified_coefs += changes;
  }
  // The pending bounds add their rows to the list of rows with new coefficients, so one
  // recomputation afterwards covers both kinds of change.
  if (int rc = apply_pending(env, w, pb, relist, row_listed.data(), &nrelist, ft); rc != 0) return rc;
  lpprep_recompute_row_activities(w, env, nrelist, relist.data());
  return 0;
}
