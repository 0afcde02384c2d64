#pragma once
// The class split shared by the parallel passes on rows, columns and quadratic
// constraints: candidates sorted by their pattern fingerprint are cut into runs of close
// pattern keys, each run into runs of close value keys, and each of those into classes of
// exactly parallel members.
#include <algorithm>

#include "presolve/prepwork.h"
#include "presolve/preputil_ops.h"

// Pattern keys within this of a run's first belong to one run.
inline constexpr double kParallelPatternTol = 1e-13;
// Value keys within this of a run's first belong to one run.
inline constexpr double kParallelValueTol = 1e-10;
// Comparisons between progress polls.
inline constexpr long kParallelPollEvery = 10000;

// Splits the n candidates c (sorted by the pattern keys pk) into classes; a Pass gives
// value_key(o) and parallel(head, o). Each unplaced member heads a class and takes the
// later members of its value run that are parallel to it; classes of two or more go to
// ord in turn, gend[start] holding each one's end, and *placed the total. vk is scratch
// indexed like pk; c is consumed (members set to -1). 0 or the progress poll's code.
template <class Pass>
[[nodiscard]] int preppar_split_classes(Pass& s, SolverEnv* env, PresolveWork* w, int* c, int n, const double* pk,
                                        double* vk, int* ord, int* gend, int* placed) {
  *placed = 0;
  long compared = 0;
  for (int g = 0; g < n;) {
    int e = g + 1;
    while (e < n && pk[c[e]] - pk[c[g]] <= kParallelPatternTol) ++e;
    if (e - g >= 2) {
      for (int t = g; t < e; ++t) vk[c[t]] = s.value_key(c[t]);
      std::sort(c + g, c + e, [&](int a, int b) { return vk[a] != vk[b] ? vk[a] < vk[b] : a < b; });
      for (int v = g; v < e;) {
        int ve = v + 1;
        while (ve < e && vk[c[ve]] - vk[c[v]] <= kParallelValueTol) ++ve;
        for (int h = v; h < ve; ++h) {
          if (c[h] < 0) continue;
          const int head = c[h];
          const int start = *placed;
          ord[(*placed)++] = head;
          c[h] = -1;
          for (int t = h + 1; t < ve; ++t) {
            if (c[t] < 0) continue;
            if (++compared % kParallelPollEvery == 0)
              if (int rc = preputil_progress_log(env, w); rc != 0) return rc;
            if (s.parallel(head, c[t])) {
              ord[(*placed)++] = c[t];
              c[t] = -1;
            }
          }
          if (*placed - start < 2) --*placed;
          else gend[start] = *placed;
        }
        v = ve;
      }
    }
    g = e;
  }
  return preputil_progress_log(env, w);
}
