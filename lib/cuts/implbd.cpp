// Implied-bound cuts (see implbd.h).
//
// For each non-binary position (column or row slack) and side, the implication whose
// bound is tightest at the point (boundset_best_implied_bounds) is read as
// x_p >= c + e x_b (lower side) or x_p <= c + e x_b (upper side); a violation beyond
// 0.001 at the point gives the cut e x_b - x_p <= -c, or x_p - e x_b <= c. Other
// implications on the same bound whose binaries form a clique with x_b's literal lift
// the cut: at most one literal of a clique is 1, so their bound raises add up.
// A row slack s_r = rhs_r - a_r x is written over its row's columns.
#include "cuts/implbd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cuts/cut.h"
#include "mip/standin_sideeffect.h"
#include "mip/boundset.h"
#include "mip/cliqueset.h"
#include "mip/tree.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "runtime/malloc.h"

namespace {

constexpr int kImpliedType = 4;
// Implications whose coefficient is this small say nothing.
constexpr double kMinCoef = 1e-6;
// The point must violate the implied bound by more than this.
constexpr double kMinViolation = 0.001;
// Cut coefficients this small are dropped.
constexpr double kTinyCoef = 1e-10;
// A clique of the lifting holds the first literal and at most this many others.
constexpr int kMaxLift = 29;

int col_of(int lit) { return lit >= 0 ? lit : -lit - 1; }

// True when some clique table says the two literals exclude each other.
bool conflict(const MipState* s, int a, int b, double* work) {
  for (const CliqueTable* t : {static_cast<const CliqueTable*>(s->cliques),
                               static_cast<const CliqueTable*>(s->row_cliques)})
    if (t && col_of(a) < t->columns && col_of(b) < t->columns && cliqueset_common_clique(t, a, b, work) >= 0)
      return true;
  return false;
}

struct Builder {
  int* ind;
  double* dense;
  int len = 0;
  double rhs = 0;
  void add(int col, double v) {
    const double old = dense[col];
    if (old == 0.0) ind[len++] = col;
    double nv = old + v;
    // A cancellation keeps the column listed with a tiny nonzero.
    if (nv == 0.0 || std::fabs(nv) <= 1e-13 * std::fabs(old)) nv = 1e-100;
    dense[col] = nv;
  }
};

// Adds to the cut under construction (lower form) the terms of a clique of other
// implications on the same bound of p, led by x_b's literal.
int implbd_clique_lift(MipState* state, const double* x, int b, int p, int side, double e, Builder* cut,
                       double* work) {
  const GlobalDomain* g = state->domain;
  const int n = g->n;
  const double tol = std::max(1e-6, 0.1 * std::fabs(e) - 1e-10);
  const double* lo = tree_local_lower_bounds(state);
  const double* up = tree_local_upper_bounds(state);
  const double s = side == 0 ? 1.0 : -1.0;
  const double L = side == 0 ? lo[p] : up[p];
  int lits[kMaxLift + 1];
  double str[kMaxLift + 1], score[kMaxLift + 1];
  int k = 1;
  lits[0] = e * s > 0 ? b : -b - 1;
  str[0] = 0;
  score[0] = 0;
  const char want = side == 0 ? '>' : '<';
  for (int q = g->head_by_col[side == 0 ? 0 : 1][p]; q >= 0; q = g->imp[q].next_by_col) {
    const ImpliedBoundEntry& en = g->imp[q];
    *work += 2;
    if (en.binary < 0 || en.binary == b || en.binary >= n || en.sense != want) continue;
    const double d = s * (en.bound - L);
    if (d < tol) continue;
    const int lit = en.side == 1 ? en.binary : -en.binary - 1;
    const double v = lit >= 0 ? x[en.binary] : 1.0 - x[en.binary];
    const double sc = v > 0 ? d * (v + 1e-10) : d * 1e-10;
    if (k == kMaxLift + 1 && sc <= score[kMaxLift]) continue;
    int pos = std::min(k, kMaxLift);
    if (k <= kMaxLift) ++k;
    while (pos > 1 && score[pos - 1] < sc) {
      lits[pos] = lits[pos - 1];
      str[pos] = str[pos - 1];
      score[pos] = score[pos - 1];
      --pos;
    }
    lits[pos] = lit;
    str[pos] = d;
    score[pos] = sc;
  }
  // Greedy clique from the first literal, in decreasing score.
  int acc = 1;
  for (int c = 1; c < k; ++c) {
    bool ok = true;
    for (int a = 0; a < acc && ok; ++a) ok = conflict(state, lits[c], lits[a], work);
    *work += 3;
    if (!ok) continue;
    lits[acc] = lits[c];
    str[acc] = str[c];
    ++acc;
  }
  for (int c = 1; c < acc; ++c) {
    const int col = col_of(lits[c]);
    const bool plain = lits[c] >= 0;
    const double coef = plain ? s * str[c] : -s * str[c];
    double& dv = cut->dense[col];
    if (dv == 0.0) {
      cut->ind[cut->len++] = col;
      dv = coef;
      if (!plain) cut->rhs += coef;
    } else if ((dv > 0) == (coef > 0) && std::fabs(dv) < std::fabs(coef)) {
      if (!plain) cut->rhs += coef - dv;
      dv = coef;
    }
  }
  return 0;
}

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
  EnvBuffer<int> best_lo, best_up, ind;
  EnvBuffer<double> dense, val;
  if (!best_lo.alloc_zeroed(env, nm + 1) || !best_up.alloc_zeroed(env, nm + 1) ||
      !ind.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !dense.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !val.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return 10001;
  if (int rc = boundset_best_implied_bounds(state, x, best_lo.data(), best_up.data(), 1); rc != 0) return rc;
  const char* types = state->col_types;
  const double* lb = tree_local_lower_bounds(state);
  const double* ub = tree_local_upper_bounds(state);
  for (int p = 0; p < n + m; ++p) {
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
      // Lower side first: e x_b - x_p <= -c, lifted; the upper side is its negation.
      Builder cut{ind.data(), dense.data()};
      cut.rhs = -c;
      if (int rc = implbd_clique_lift(state, x, b, p, side, e, &cut, work); rc != 0) return rc;
      for (int term = 0; term < 2; ++term) {
        const int pos = term == 0 ? b : p;
        const double a = term == 0 ? e : -1.0;
        if (pos < n) {
          cut.add(pos, a);
          *work += 4;
        } else {
          const int r = pos - n;
          if (!d->RowStart)
            if (int rc = misc_build_row_matrix(state->model); rc != 0) return rc;
          for (std::int64_t q = d->RowStart[r]; q < d->RowEnd[r]; ++q) {
            cut.add(d->RowColIndex[q], -a * d->RowValue[q]);
            *work += 4;
          }
          cut.rhs -= a * d->Rhs[r];
        }
      }
      *work += 8;
      const double sg = side == 0 ? 1.0 : -1.0;
      // Columns in increasing order, so the same cut always reads the same.
      std::sort(ind.data(), ind.data() + cut.len);
      int len = cut.len;
      for (int t = 0; t < len; ++t) {
        const auto col = static_cast<std::size_t>(ind[static_cast<std::size_t>(t)]);
        val[static_cast<std::size_t>(t)] = sg * dense[col];
        dense[col] = 0;
      }
      *work += 5.0 * len;
      double rhs = sg * cut.rhs;
      // Tiny terms move to the right-hand side at the bound that keeps the cut valid.
      cut_drop_small_coefs(lb, ub, &len, &rhs, ind.data(), val.data(), kTinyCoef * (1 + 1e-12));
      if (len == 0) continue;
      if (int rc = sideeffect_add_cut(node, len, ind.data(), val.data(), '<', kImpliedType, 1, work, rhs, 1.0);
          rc != 0)
        return rc;
      ++*cut_count;
    }
  }
  return 0;
}
