// Row pairs at set-up (see probe.h): two rows whose non-binary parts are multiples of
// each other are added so that those parts cancel; the row left over the binaries is
// strengthened, gives bounds and a clique, and becomes a global cut when it got
// stronger than the plain sum.
#include <algorithm>
#include <cmath>
#include <vector>

#include "mip/boundset.h"
#include "mip/cliqueset.h"
#include "mip/cutset.h"
#include "mip/probe.h"
#include "mip/stronger.h"
#include "mip/tree.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "presolve/preputil_rows.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kRowCuts = param_row("Cuts");
constexpr int kRowCoefStrength = param_row("QUOR_PAR_MIPCOESTRENGTH");
constexpr int kRowPrePower = param_row("QUOR_PAR_PREPOWER");
// Pool type of cuts probing learns.
constexpr int kCutTypeLearned = 1;
constexpr double kCancelTol = 1e-10;

// a + b and the exact error of the sum (a + b = sum + error).
double two_sum(double a, double b, double& error) {
  const double sum = a + b;
  const double bb = sum - a;
  error = (a - (sum - bb)) + (b - bb);
  return sum;
}
// acc + f * a, adding the size of both rounding errors to err.
double add_product(double acc, double f, double a, double& err) {
  const double p = f * a;
  const double ep = std::fma(f, a, -p);
  double es = 0.0;
  const double sum = two_sum(acc, p, es);
  err += std::fabs(ep) + std::fabs(es);
  return sum;
}

// One model row (stored in '<' form: '>' rows are kept negated), split into its parts.
struct SplitRow {
  double sign = 1.0;
  bool equation = false;
  int nb_begin = 0, nb_len = 0;  // non-binary entries, in the row's order, in the flat arrays
};

}  // namespace

int probe_combine_row_pairs(MipState* s, double* work) {
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  if (n == 0 || m < 2 || !d->ColStart || !s->domain) return 0;
  RowCopyGuard built;
  if (!d->RowStart) {
    if (int rc = misc_build_row_matrix(model); rc != 0) return rc;
    built.model = model;
    d = model->Data;
  }
  const double* lb = s->domain->lb;
  const double* ub = s->domain->ub;
  const char* types = s->col_types;
  auto binary = [&](int j) { return types[j] != 'C' && lb[j] >= 0.0 && ub[j] <= 1.0; };

  double local = 0.0;
  double* w = work ? work : &local;
  const double start = *w;
  const double limit = 1e7 + 1000.0 * (static_cast<double>(n) + m);

  // Split every row; count the rows by the length of their non-binary part.
  std::vector<SplitRow> rows(static_cast<std::size_t>(m));
  std::vector<int> nb_col;
  std::vector<double> nb_val;
  std::vector<int> has_binary(static_cast<std::size_t>(m), 0);
  int longest = 0;
  for (int i = 0; i < m; ++i) {
    SplitRow& r = rows[i];
    r.sign = 1.0;
    r.equation = d->Sense[i] == '=';
    r.nb_begin = static_cast<int>(nb_col.size());
    for (std::int64_t k = d->RowStart[i]; k < d->RowEnd[i]; ++k) {
      const int j = d->RowColIndex[k];
      if (d->RowValue[k] == 0.0) continue;
      if (binary(j)) {
        has_binary[i] = 1;
      } else {
        nb_col.push_back(j);
        nb_val.push_back(r.sign * d->RowValue[k]);
      }
    }
    r.nb_len = static_cast<int>(nb_col.size()) - r.nb_begin;
    longest = std::max(longest, r.nb_len);
    *w += 2.0 * static_cast<double>(d->RowEnd[i] - d->RowStart[i]);
  }
  std::vector<int> by_len(static_cast<std::size_t>(longest) + 1, 0);
  for (const SplitRow& r : rows) ++by_len[r.nb_len];

  const bool strengthen = param_int<kRowCoefStrength>(env) != 0;
  const int cover = param_int<kRowPrePower>(env);
  const bool add_cuts = param_int<kRowCuts>(env) != 0;
  std::vector<double> scatter(static_cast<std::size_t>(n), 0.0);
  std::vector<char> listed(static_cast<std::size_t>(n), 0);
  std::vector<double> val(static_cast<std::size_t>(n), 0.0);
  // Per column the rounding error its sum val[j] may carry.
  std::vector<double> err(static_cast<std::size_t>(n), 0.0);
  std::vector<int> touched, idx;
  std::vector<double> coef, scratch;

  for (int r = 0; r < m; ++r) {
    const SplitRow& R = rows[r];
    if (R.nb_len == 0 || !has_binary[r] || by_len[R.nb_len] < 2) continue;
    if (*w - start > limit) break;
    // Non-binary part of r, spread by column.
    for (int p = 0; p < R.nb_len; ++p) scatter[nb_col[R.nb_begin + p]] = nb_val[R.nb_begin + p];
    const int c = nb_col[R.nb_begin];
    const double h = nb_val[R.nb_begin];
    for (std::int64_t q = d->ColStart[c]; q < d->ColStart[c] + d->ColLen[c]; ++q) {
      const int t = d->RowIndex[q];
      *w += 6.0;
      if (t <= r || rows[t].nb_len != R.nb_len || !has_binary[t]) continue;
      const SplitRow& S = rows[t];
      double k = 0.0;
      for (int p = 0; p < S.nb_len; ++p)
        if (nb_col[S.nb_begin + p] == c) k = nb_val[S.nb_begin + p];
      if (k == 0.0) continue;
      const double g = -h / k;
      if (!(g > 0.0) && !S.equation) continue;
      // The whole non-binary part of t must cancel against r's.
      bool match = true;
      for (int p = 0; p < S.nb_len && match; ++p) {
        const int j = nb_col[S.nb_begin + p];
        match = scatter[j] != 0.0 && std::fabs(g * nb_val[S.nb_begin + p] + scatter[j]) <= kCancelTol;
      }
      *w += 6.0 * S.nb_len;
      if (!match) continue;

      // r + g t over the full rows.
      touched.clear();
      auto add_row = [&](int i, double f) {
        for (std::int64_t e = d->RowStart[i]; e < d->RowEnd[i]; ++e) {
          const int j = d->RowColIndex[e];
          if (!listed[j]) {
            listed[j] = 1;
            touched.push_back(j);
          }
          val[j] = add_product(val[j], f, d->RowValue[e], err[j]);
        }
        *w += 4.0 * static_cast<double>(d->RowEnd[i] - d->RowStart[i]);
      };
      add_row(r, R.sign);
      add_row(t, g * S.sign);
      // The sums are rounded: the rounding errors, taken at the columns' bounds, loosen
      // the right-hand side, so that a combination whose exact value is 0 cannot come out
      // as a row that cuts off integer points (a right-hand side of -2e-16 over binaries
      // made a clique of two literals that may both be false).
      double slack = 0.0;
      double rhs = add_product(R.sign * d->Rhs[r], g * S.sign, d->Rhs[t], slack);
      idx.clear();
      coef.clear();
      bool usable = true;
      for (int j : touched) {
        const double v = val[j];
        listed[j] = 0;
        val[j] = 0.0;
        if (err[j] > 0.0) {
          const double reach = std::max(std::fabs(lb[j]), std::fabs(ub[j]));
          if (reach >= 1e30) usable = false;
          else slack += err[j] * reach;
          err[j] = 0.0;
        }
        if (std::fabs(v) <= kCancelTol) {
          // What is left of a cancelled entry goes to the right-hand side at the bound
          // that keeps the row valid.
          if (v == 0.0) continue;
          const double bound = v > 0 ? lb[j] : ub[j];
          if (std::fabs(bound) >= 1e30) usable = false;
          else rhs -= v * bound;
          continue;
        }
        if (!binary(j)) usable = false;
        idx.push_back(j);
        coef.push_back(v);
      }
      *w += 2.0 * static_cast<double>(touched.size());
      if (!usable || idx.empty()) continue;
      rhs += slack;

      int len = static_cast<int>(idx.size());
      int changed = 0;
      if (strengthen) {
        if (int rc = stronger_strengthen_row(env, &len, idx.data(), coef.data(), &rhs, lb, ub, types, cover, 1,
                                             &changed, w);
            rc != 0)
          return rc;
      }
      if (len == 0) continue;
      int count = 0;
      if (int rc = stronger_propagate_row(s, nullptr, len, idx.data(), coef.data(), &count, w, rhs, 1.0); rc != 0)
        return rc;
      if (s->status != kMipInProgress || boundset_is_infeasible(s->domain)) return 0;
      scratch.resize(static_cast<std::size_t>(len));
      preputil_sort_row_binaries_by_magnitude(len, idx.data(), coef.data(), types, lb, ub, scratch.data(), nullptr);
      *w += 5.0 * len;
      if (s->cliques) {
        if (int rc = cliqueset_add_row_cliques(s->cliques, s, len, idx.data(), coef.data(), w, rhs); rc != 0)
          return rc;
      }
      if (len > 1 && changed && add_cuts) {
        if (int rc = cutset_add_global_cut(s, len, idx.data(), coef.data(), '<', kCutTypeLearned, 1, 0, rhs, nullptr,
                                           w);
            rc != 0)
          return rc;
      }
    }
    for (int p = 0; p < R.nb_len; ++p) scatter[nb_col[R.nb_begin + p]] = 0.0;
  }
  return 0;
}
