// Row utilities shared by presolve, the MIP set-up, cut separation and heuristics.
#include "presolve/preputil_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "model/model.h"
#include "presolve/prepmark.h"
#include "presolve/prepops.h"
#include "presolve/standins.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/sort.h"
#include "runtime/timer.h"

namespace {

// A bound or limit of this magnitude is absent.
constexpr double kNoLimit = 1e100;
// Bounds this close fix a column; coefficients this small are dropped.
constexpr double kFixedGap = 1e-13;
// A row is divided by its common divisor only inside this range.
constexpr double kMinDivisor = 0.001;
constexpr double kMaxDivisor = 10000.0;
constexpr int kOutOfMemory = 10001;

void charge(WorkTimer* timer, double weight, double units) {
  if (timer) timer->work += units * weight;
}

// Moves the entries with types[col] != 'B' to the front keeping their order; swaps the
// companions along. Returns the count of non-binary entries.
template <class Swap>
int front_non_binaries(int count, const int* cols, const char* types, Swap&& swap) {
  int front = 0;
  for (int k = 0; k < count; ++k) {
    if (types[cols[k]] == 'B') continue;
    for (int m = k; m > front; --m) swap(m, m - 1);
    ++front;
  }
  return front;
}

}  // namespace

int preputil_reduce_row_fixed_terms(SolverEnv* env, double weight, int* count, int* cols, double* coefs,
                                    char sense, double* rhs, double* lower, double* upper, const double* lb,
                                    const double* ub, const char* types, WorkTimer* timer) {
  const bool no_lower = !lower || *lower <= -kNoLimit;
  const bool no_upper = !upper || *upper >= kNoLimit;
  if (sense != '=' && no_lower && no_upper) {
    // A plain '<' row: single-row strengthening does all of it.
    if (!env || !types || !prep_ops.strengthen_row) return 0;
    int changed = 0;
    double units = 0;
    const int rc = prep_ops.strengthen_row(env, count, cols, coefs, rhs, lb, ub, types, 0, 1, &changed, &units);
    charge(timer, weight, units);
    return rc;
  }
  double fixed = 0.0;
  int kept = 0;
  for (int k = 0; k < *count; ++k) {
    const int j = cols[k];
    if (ub[j] - lb[j] <= kFixedGap) {
      fixed += coefs[k] * (ub[j] + lb[j]) / 2;
    } else if (std::fabs(coefs[k]) > kFixedGap) {
      cols[kept] = j;
      coefs[kept++] = coefs[k];
    }
  }
  charge(timer, weight, 4.0 * *count);
  *count = kept;
  *rhs -= fixed;
  if (lower && *lower > -kNoLimit) *lower -= fixed;
  if (upper && *upper < kNoLimit) *upper -= fixed;
  if (sense == '=' || kept == 0) return 0;
  int scanned = 0;
  bool continuous = false;
  // Without column types (LP presolve) every column counts as continuous.
  while (scanned < kept && !continuous) continuous = !types || types[cols[scanned++]] == 'C';
  charge(timer, weight, 2.0 * scanned);
  if (continuous) return 0;
  const double d = misc_common_divisor(kept, coefs);
  if (d < kMinDivisor || d > kMaxDivisor) return 0;
  for (int k = 0; k < kept; ++k) coefs[k] = std::floor(coefs[k] / d + 0.5);
  *rhs = std::floor(*rhs / d + 1e-5);
  if (lower && *lower > -kNoLimit) *lower = std::ceil(*lower / d - 1e-5);
  if (upper && *upper < kNoLimit) *upper = std::floor(*upper / d + 1e-5);
  charge(timer, weight, kept);
  return 0;
}

void preputil_sort_row_binaries_by_magnitude(int count, int* cols, double* coefs, const char* types,
                                             const double* lb, const double* ub, double* scratch, WorkTimer* timer) {
  const int front = front_non_binaries(count, cols, types, [&](int a, int b) {
    std::swap(cols[a], cols[b]);
    std::swap(coefs[a], coefs[b]);
  });
  const int nbin = count - front;
  // Negative binary terms sort by magnitude; the complemented index remembers the sign.
  for (int k = front; k < count; ++k) {
    if (coefs[k] < 0) {
      coefs[k] = -coefs[k];
      cols[k] = ~cols[k];
    }
  }
  sort_dbl_desc_int(nbin, coefs + front, cols + front);
  for (int k = front; k < count; ++k) {
    if (cols[k] < 0) {
      cols[k] = ~cols[k];
      coefs[k] = -coefs[k];
    }
  }
  for (int k = 0; k < front; ++k) {
    const int j = cols[k];
    scratch[k] = (lb[j] <= -1e30 || ub[j] >= 1e30) ? 1e100 : std::fabs(coefs[k]) * (ub[j] - lb[j]);
  }
  sort_dbl_desc_dbl_int(front, scratch, coefs, cols);
  if (timer) timer->work += 3.0 * count + 9.0 * nbin + 5.0 * front;
}

void preputil_sort_row_binaries_with_tags(int count, int* cols, double* coefs, char* tags, const char* types,
                                          WorkTimer* timer) {
  const int front = front_non_binaries(count, cols, types, [&](int a, int b) {
    std::swap(cols[a], cols[b]);
    std::swap(coefs[a], coefs[b]);
    std::swap(tags[a], tags[b]);
  });
  const int nbin = count - front;
  // Untagged entries are negated for the sort, so they order by increasing value.
  for (int k = front; k < count; ++k)
    if (!tags[k]) coefs[k] = -coefs[k];
  // The sort carries the columns and tags; the coefficients are the keys.
  sort_dbl_desc_int_char(nbin, coefs + front, cols + front, tags + front);
  for (int k = front; k < count; ++k)
    if (!tags[k]) coefs[k] = -coefs[k];
  if (timer) timer->work += 4.0 * count + 4.0 * nbin;
}

void preputil_remove_row(PresolveWork* w, int row) {
  if (w->row_len[row] < 0) return;
  double nodes = 0;
  for (MatrixNode* n = w->row_head[row]; n; n = n->next_in_row) {
    nodes += 1;
    if (n->col < 0) continue;
    prepmark_mark_column(w->marks, n->col);
    --w->col_len[n->col];
    n->col = -1;
  }
  prepwork_add_work(w, 7.0 * nodes);
  w->row_len[row] = -1;
  ++w->removed_rows;
}

int preputil_sort_model_rows_binaries(SolverModel* model, const char* types, WorkTimer* timer) {
  ModelData* d = model->Data;
  if (!d->RowStart || !d->RowEnd || !d->RowAux) return 0;
  SolverEnv* env = model->Env;
  auto* scratch =
      static_cast<double*>(malloc_alloc(env, sizeof(double) * static_cast<std::size_t>(std::max(d->NumVars, 1))));
  if (!scratch) return kOutOfMemory;
  double scanned = 0;
  for (int i = 0; i < d->NumConstrs; ++i) {
    const std::int64_t b = d->RowStart[i], e = d->RowEnd[i];
    preputil_sort_row_binaries_by_magnitude(static_cast<int>(e - b), d->RowColIndex + b, d->RowValue + b, types, d->Lb,
                                            d->Ub, scratch, timer);
    std::int64_t p = b;
    while (p < e && types[d->RowColIndex[p]] != 'B') ++p;
    scanned += static_cast<double>(p - b + (p < e));
    d->RowAux[i] = p;
  }
  charge(timer, 1.0, 2.0 * scanned + 3.0 * d->NumConstrs);
  malloc_free(env, scratch);
  return 0;
}
