// Aggregation of columns that live in QCs through two-entry equality rows a_j x_j +
// a_k x_k = 0: x_j = r x_k with r = -a_k / a_j, for a column j whose only flags are QC
// flags. k's bounds take what x_j's bounds imply first, so that the substitution engine
// may move j onto k without a bound on j being lost.
#include <algorithm>
#include <cmath>

#include "presolve/prepquad_pass.h"
#include "presolve/prepsubst.h"
#include "runtime/malloc.h"

namespace {

constexpr int kInfeasible = 3;
constexpr int kOutOfMemory = 10001;
constexpr std::uint32_t kQcFlags = kColQrowQuad | kColQrowLin;
// Ratios outside [1 / kMaxRatio, kMaxRatio] would spoil the scaling of the QC terms.
constexpr double kMaxRatio = 100;
constexpr double kBoundMove = 1e-6;
constexpr int kUnmarked = -1;
constexpr int kTarget = -2;

bool only_qc(const PresolveWork* w, int j) {
  return (w->col_flags[j] & kQcFlags) != 0 && (w->col_flags[j] & ~kQcFlags) == 0;
}
bool integral_col(const PresolveWork* w, int j) { return w->vtype && w->vtype[j] != 'C'; }

}  // namespace

int prepquad_aggregate_qc_column_pairs(SolverEnv* env, PresolveWork* w) {
  const int n = w->num_cols;
  const QuadTols tol = prepquad_tols(env, w);
  EnvBuffer<int> mark;
  EnvBuffer<double> scale, offset;
  if (!mark.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !scale.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !offset.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return kOutOfMemory;
  for (int j = 0; j < n; ++j) mark[j] = kUnmarked;
  auto near_integer = [&](double v) { return std::fabs(v - std::round(v)) <= tol.intfeas / 1000; };
  int found = 0;
  double work = 0;
  for (int row = 0; row < w->num_rows; ++row) {
    if (w->row_len[row] != 2 || w->sense[row] != '=' || std::fabs(w->rhs[row]) > 1e-10) continue;
    work += 6;
    const MatrixNode* ent[2];
    int k2 = 0;
    for (const MatrixNode* e = w->row_head[row]; e && k2 < 2; e = e->next_in_row)
      if (e->col >= 0) ent[k2++] = e;
    if (k2 != 2) continue;
    int jx = only_qc(w, ent[1]->col) ? 1 : only_qc(w, ent[0]->col) ? 0 : -1;
    if (jx < 0) continue;
    int j = ent[jx]->col, k = ent[1 - jx]->col;
    double aj = ent[jx]->value, ak = ent[1 - jx]->value;
    if (mark[j] != kUnmarked || mark[k] != kUnmarked || j == k) continue;
    // The type rules: true when j may be replaced by r x_k; make_int asks k to turn integer.
    bool make_int = false;
    auto allowed = [&](int jj, int kk, double ajj, double akk, bool* reverse) {
      *reverse = false;
      make_int = false;
      if (!integral_col(w, jj)) return true;
      const double ratio = std::fabs(akk / ajj);
      if (!near_integer(ratio)) {
        *reverse = true;
        return false;
      }
      if (integral_col(w, kk)) return true;
      if (std::fabs(ratio - 1) <= tol.intfeas / 1000) {
        make_int = true;
        return true;
      }
      *reverse = true;
      return false;
    };
    const double ratio = std::fabs(ak / aj);
    if (ratio < 1 / kMaxRatio || ratio > kMaxRatio) continue;
    bool reverse = false;
    if (!allowed(j, k, aj, ak, &reverse)) {
      if (!reverse || !only_qc(w, k)) continue;
      std::swap(j, k);
      std::swap(aj, ak);
      bool again = false;
      if (!allowed(j, k, aj, ak, &again)) continue;
    }
    const double r = -ak / aj;
    // Bounds of k implied by x_k = x_j / r.
    double nl = w->lb[k], nu = w->ub[k];
    const double lj = w->lb[j], uj = w->ub[j];
    if (r > 0) {
      if (lj > -tol.inf) nl = std::max(nl, lj / r);
      if (uj < tol.inf) nu = std::min(nu, uj / r);
    } else {
      if (uj < tol.inf) nl = std::max(nl, uj / r);
      if (lj > -tol.inf) nu = std::min(nu, lj / r);
    }
    const bool to_int = make_int || integral_col(w, k);
    if (to_int) {
      nl = std::ceil(nl - tol.intfeas);
      nu = std::floor(nu + tol.intfeas);
    }
    if (nu - nl < -tol.feas) {
      w->bad_col = k;
      return kInfeasible;
    }
    if (make_int) {
      w->vtype[k] = 'I';
      ++w->num_integer;
    }
    if (nl > w->lb[k] + kBoundMove || nu < w->ub[k] - kBoundMove || make_int)
      prepquad_change_bounds(env, w, k, std::max(nl, w->lb[k]), std::min(nu, w->ub[k]));
    if (to_int && w->vtype[k] == 'I' && w->lb[k] >= 0 && w->ub[k] <= 1) {
      w->vtype[k] = 'B';
      ++w->num_binary;
    }
    mark[j] = k;
    mark[k] = kTarget;
    scale[j] = r;
    ++found;
    work += 10;
  }
  prepwork_add_work(w, work);
  if (found == 0) return 0;
  for (int j = 0; j < n; ++j)
    if (mark[j] < 0) mark[j] = -1;
  return prepsubst_apply_substitutions(w, env, mark.data(), scale.data(), offset.data());
}
