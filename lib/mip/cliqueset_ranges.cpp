// Clique ranges of a row (see cliqueset_ranges.h).
#include "mip/cliqueset_ranges.h"

#include <cmath>

namespace {

// Finds conflicts among a row's sorted binaries from its minimum activity. One scan sums that
// activity to get the slack, a second grows the run of pairwise conflicts, and a third extends
// beyond it. Rows failing the early tests leave three zeros.
constexpr double kInfinite = 1e30;
// Two active entries must overshoot the right-hand side by more than this.
constexpr double kSlackMargin = 9.999999999999999e-05;

}  // namespace

void cliqueset_row_clique_ranges(const char* types, const double* lb, const double* ub, int len, const int* ind,
                                 const double* val, int ext_limit, int* i, int* j, int* k, double rhs, double sign,
                                 double* work) {
  *i = *j = *k = 0;
  if (len < 2 || types[ind[len - 2]] != 'B') return;
  double least = 0;
  for (int t = 0; t < len; ++t) {
    const double a = sign * val[t];
    const double b = a > 0 ? lb[ind[t]] : ub[ind[t]];
    if (a == 0.0) continue;
    if (std::fabs(b) >= kInfinite) return;
    least += a * b;
  }
  *work += 2.0 * len;
  // With bounds 0 and 1, making a binary active raises the activity by its |a|.
  const double slack = sign * rhs - least + kSlackMargin;
  int first = 0;
  while (first < len && types[ind[first]] != 'B') ++first;
  int end = first + 1;
  while (end < len && types[ind[end]] == 'B' && std::fabs(val[end - 1]) + std::fabs(val[end]) >= slack) ++end;
  int ext = end;
  const int run = end - first;
  if (run >= 2 && run <= ext_limit && end < len) {
    // With slack 10 and sizes 7, 6, 4, 4, the run stops after three (4 + 4 < 10), and base 6 still
    // admits the fourth.
    const double base = std::fabs(val[end - 2]);
    while (ext < len && types[ind[ext]] == 'B' && std::fabs(val[ext]) + base >= slack) ++ext;
  }
  *work += 2.0 * (ext - first + 1);
  *i = first;
  *j = end;
  *k = ext;
}
