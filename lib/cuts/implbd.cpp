// Implied-bound cuts (see implbd.h).
//
// For each non-binary column and side, the implication whose bound is tightest at the
// point (boundset_best_implied_bounds) is read as x_p >= c + e x_b (lower side) or
// x_p <= c + e x_b (upper side); a violation beyond 0.001 at the point gives the cut
// e x_b - x_p <= -c, or x_p - e x_b <= c.
#include "cuts/implbd.h"

#include <algorithm>
#include <cmath>

#include "cuts/standin_sideeffect.h"
#include "mip/boundset.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"

namespace {

constexpr int kImpliedType = 4;
// Implications whose coefficient is this small say nothing.
constexpr double kMinCoef = 1e-6;
// The point must violate the implied bound by more than this.
constexpr double kMinViolation = 0.001;
// Cut coefficients this small are dropped (the pair never has one).
constexpr double kTinyCoef = 1e-10;

}  // namespace

int implbd_separate(MipNode* node, MipState* state, const double* x, int* cut_count, double* work) {
  // Only with a model, a point and a domain holding implications.
  if (!node || !state || !state->model || !x || !state->domain) return 0;
  const ModelData* d = state->model->Data;
  if (state->domain->imp_count == 0) return 0;
  // The point is read in the stored terms: not under scaling or negated columns.
  if (d->ColScale || d->RowScale || (d->NegatedCols == 1 && d->ColNegated)) return 0;
  const int n = d->NumVars, m = d->NumConstrs;
  if (2.0 * std::max(n, m) > 2e9) return 0;
  SolverEnv* env = state->model->Env;
  double scratch_work = 0;
  if (!work) work = &scratch_work;
  int scratch_count = 0;
  if (!cut_count) cut_count = &scratch_count;
  const auto nm = static_cast<std::size_t>(n) + static_cast<std::size_t>(m);
  EnvBuffer<int> best_lo, best_up;
  if (!best_lo.alloc_zeroed(env, nm + 1) || !best_up.alloc_zeroed(env, nm + 1)) return 10001;
  if (int rc = boundset_best_implied_bounds(state, x, best_lo.data(), best_up.data(), 1); rc != 0) return rc;
  const char* types = state->col_types;
  for (int p = 0; p < n; ++p) {
    *work += 17;
    if (types[p] == 'B') continue;
    for (int side = 0; side < 2; ++side) {
      const int k = side == 0 ? best_lo[static_cast<std::size_t>(p)] : best_up[static_cast<std::size_t>(p)];
      if (k < 0) continue;
      int b = -1;
      double e = 0, c = 0;
      (void)boundset_get_implied_bound(state, k, &b, &e, &c);
      // Binaries among the columns only; the target is not its own binary.
      if (b < 0 || b >= n || b == p || std::fabs(e) <= kMinCoef) continue;
      const double v = c + e * x[b];
      const bool violated = side == 0 ? v > x[p] + kMinViolation : v < x[p] - kMinViolation;
      if (!violated) continue;
      // Lower side: e x_b - x_p <= -c; the upper side negated: x_p - e x_b <= c.
      const double sg = side == 0 ? 1.0 : -1.0;
      int ind[2];
      double val[2];
      int len = 0;
      const int first = std::min(b, p), second = std::max(b, p);
      for (int col : {first, second}) {
        const double a = sg * (col == b ? e : -1.0);
        if (std::fabs(a) <= kTinyCoef) continue;
        ind[len] = col;
        val[len] = a;
        ++len;
      }
      *work += 8 + 4.0 * len;
      if (int rc = sideeffect_add_cut(node, len, ind, val, '<', kImpliedType, 1, work, -sg * c, 1.0); rc != 0)
        return rc;
      ++*cut_count;
    }
  }
  return 0;
}
