// Pseudocost tables as plain counts and sums (see pcostset.h).
#include "mip/pcostset.h"

#include <algorithm>
#include <cmath>

#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"

namespace {
// Gain per unit change of a column never branched on.
constexpr double kUnobservedGain = 1e-6;
}  // namespace

int pcostset_create(MipState* state, const PseudocostTable* source, const int* colmap,
                    PseudocostTable** out) {
  *out = nullptr;
  SolverEnv* env = state->model->Env;
  const int n = state->model->Data->NumVars;
  auto* t = static_cast<PseudocostTable*>(malloc_calloc(env, 1, sizeof(PseudocostTable)));
  if (!t) return 10001;
  t->n = n;
  bool ok = true;
  for (int d = 0; d < 2 && n > 0; ++d) {
    t->count[d] = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(n), sizeof(double)));
    t->sum[d] = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(n), sizeof(double)));
    ok = ok && t->count[d] && t->sum[d];
  }
  if (!ok) {
    pcostset_free(env, &t);
    return 10001;
  }
  if (source && colmap) {
    // Columns that presolve removed are dropped.
    for (int j = 0; j < source->n; ++j) {
      const int k = colmap[j];
      if (k < 0 || k >= n) continue;
      for (int d = 0; d < 2; ++d) {
        t->count[d][k] = source->count[d][j];
        t->sum[d][k] = source->sum[d][j];
      }
    }
  }
  *out = t;
  return 0;
}

void pcostset_free(SolverEnv* env, PseudocostTable** slot) {
  if (!slot || !*slot) return;
  for (int d = 0; d < 2; ++d) {
    malloc_free(env, (*slot)->count[d]);
    malloc_free(env, (*slot)->sum[d]);
  }
  malloc_free(env, *slot);
  *slot = nullptr;
}

void pcostset_set_threshold(PseudocostTable* table, int value) { table->threshold = value; }

void pcostset_update(PseudocostTable* table, int j, double change, double gain) {
  const int d = change < 0 ? 0 : 1;
  table->sum[d][j] += std::max(gain, 1e-10) / (std::fabs(change) + 0.001);
  table->count[d][j] += 1.0;
}

void pcostset_estimate(const PseudocostTable* table, int j, double value, double* down, double* up) {
  const auto average = [&](int d) {
    const double c = table->count[d][j];
    return c > 0 ? std::max(table->sum[d][j] / c, kUnobservedGain) : kUnobservedGain;
  };
  const double f = value - std::floor(value);
  *down = average(0) * f;
  *up = average(1) * (1.0 - f);
}
