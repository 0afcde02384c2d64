// Mod-k reductions on the integral equations of the working model (see modk.h).
//
// The equations whose columns are all integer and whose coefficients are integral hold
// modulo k as well. A Gaussian elimination modulo k on them finds rows that read
// 0 = r with r not 0 (the model is infeasible) and, for k = 2, rows that pin one column
// of range 1 to a parity (a fixing) or two binaries to equal or opposite values (a
// substitution). The conclusions are collected first and applied after the elimination,
// so a failed allocation leaves the working model as it was.
#include "presolve/modk.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "presolve/prepred.h"
#include "presolve/preputil_ops.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/param.h"

namespace {

constexpr int kRowInfBound = param_row("QUOR_PAR_INFBOUND");
constexpr double kMaxCoef = 2e9;
constexpr double kIntTol = 1e-10;
// With the flag set, the elimination stops at a pivot row longer than this.
constexpr int kMaxPivotLen = 50;

int residue_of(double v, int k) {
  double r = std::fmod(std::trunc(v), static_cast<double>(k));
  if (r < 0) r += k;
  return static_cast<int>(r) % k;
}

// The multiplier that cancels coefficient a against pivot coefficient c (a + t c = 0
// modulo k); 0 for a k that is not a supported prime.
int multiplier(int a, int c, int k) {
  if (k != 2 && k != 3 && k != 5 && k != 7 && k != 11 && k != 13) return 0;
  for (int t = 1; t < k; ++t)
    if ((c * t) % k == k - 1) return (a * t) % k;
  return 0;
}

using Row = ModKRow;

struct Conclusion {
  int kind;  // 0 fix, 1 substitute
  int col;   // fixed or removed column
  int kept;
  double value;  // fixing value, or the substitution's coefficient
  double constant;
};

struct ModKPresolve {
  SolverEnv* env;
  PresolveWork* w;
  int k;
  double work = 0;
  EnvVector<Row> rows;
  EnvVector<EnvVector<int>> col_rows;
  EnvVector<int> count;
  EnvVector<unsigned char> gone;  // removed or decided on in this call
  EnvVector<Conclusion> out;
  EnvVector<int> mark;  // per source row, for merging combination lists

  ModKPresolve(SolverEnv* e, PresolveWork* pw, int kk)
      : env(e), w(pw), k(kk), rows(EnvAllocator<Row>(e)), col_rows(EnvAllocator<EnvVector<int>>(e)),
        count(EnvAllocator<int>(e)), gone(EnvAllocator<unsigned char>(e)), out(EnvAllocator<Conclusion>(e)),
        mark(EnvAllocator<int>(e)) {}

  void read_rows() {
    const int n = w->num_cols, m = w->num_rows;
    count.assign(static_cast<std::size_t>(n), 0);
    gone.assign(static_cast<std::size_t>(n), 0);
    mark.assign(static_cast<std::size_t>(m), 0);
    col_rows.reserve(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) col_rows.emplace_back(EnvAllocator<int>(env));
    for (int j = 0; j < n; ++j) gone[static_cast<std::size_t>(j)] = w->col_len[j] <= 0;
    EnvVector<std::pair<int, int>> ent{EnvAllocator<std::pair<int, int>>(env)};
    for (int i = 0; i < m; ++i) {
      if (w->row_len[i] < 1 || w->sense[i] != '=') continue;
      ent.clear();
      bool usable = true;
      for (const MatrixNode* q = w->row_head[i]; q && usable; q = q->next_in_row) {
        if (q->col < 0) continue;
        work += 22;
        const double a = q->value;
        const double f = std::floor(a + kIntTol);
        if ((w->vtype && w->vtype[q->col] == 'C') || !w->vtype || std::fabs(a) > kMaxCoef ||
            std::fabs(a - f) > kIntTol) {
          usable = false;
          break;
        }
        work += 8;
        const int r = residue_of(f, k);
        if (r != 0) ent.push_back({q->col, r});
      }
      if (!usable || !(w->rhs[i] >= -kMaxCoef && w->rhs[i] <= kMaxCoef)) continue;
      std::sort(ent.begin(), ent.end());
      rows.emplace_back(env);
      Row& r = rows.back();
      for (auto [j, c] : ent) {
        r.col.push_back(j);
        r.coef.push_back(c);
      }
      r.residue = residue_of(std::floor(w->rhs[i] + 0.5), k);
      r.comb.push_back(i);
      r.mult.push_back(1);
      const int id = static_cast<int>(rows.size()) - 1;
      work += 16.0 * static_cast<double>(ent.size());
      // A row equal to the one appended just before goes at once.
      if (id > 0 && rows[static_cast<std::size_t>(id) - 1].col == r.col &&
          rows[static_cast<std::size_t>(id) - 1].coef == r.coef) {
        r.deleted = true;
        continue;
      }
      for (int j : r.col) {
        col_rows[static_cast<std::size_t>(j)].push_back(id);
        ++count[static_cast<std::size_t>(j)];
      }
    }
  }

  int find(const Row& r, int j) const {
    auto it = std::lower_bound(r.col.begin(), r.col.end(), j);
    return it != r.col.end() && *it == j ? static_cast<int>(it - r.col.begin()) : -1;
  }

  void add_to(int t, int s, int a) {
    modk_add_to_row(k, t, &rows[static_cast<std::size_t>(t)], rows[static_cast<std::size_t>(s)], a, col_rows.data(),
                    count.data(), mark.data(), kModKAddCharge, &work);
  }

  void remove(int r) {
    Row& R = rows[static_cast<std::size_t>(r)];
    for (int j : R.col) --count[static_cast<std::size_t>(j)];
    work += 23.0 * static_cast<double>(R.col.size());
    R.deleted = true;
  }

  // The conclusions of a short pivot row (k = 2).
  void conclude(const Row& r) {
    if (r.col.size() == 1) {
      const int j = r.col[0];
      if (gone[static_cast<std::size_t>(j)] || w->ub[j] - w->lb[j] != 1.0) return;
      const double u = w->ub[j];
      const bool at_upper = residue_of(std::fabs(std::round(u + r.residue)), 2) == 0;
      out.push_back({0, j, -1, at_upper ? u : w->lb[j], 0.0});
      gone[static_cast<std::size_t>(j)] = 1;
    } else if (r.col.size() == 2) {
      int p = -1, q = -1;
      work += 48;
      for (int j : r.col)
        if (w->lb[j] == 0.0 && w->ub[j] == 1.0) (p < 0 ? p : q) = j;
      if (p < 0 || q < 0 || gone[static_cast<std::size_t>(p)] || gone[static_cast<std::size_t>(q)]) return;
      const std::uint32_t fp = w->col_flags ? w->col_flags[p] : 0, fq = w->col_flags ? w->col_flags[q] : 0;
      int removed = -1, kept = -1;
      if (fq == 0) removed = q, kept = p;
      else if (fp == 0) removed = p, kept = q;
      else return;
      // Residue 0: the two are equal; residue 1: one is one minus the other.
      if (r.residue == 0) out.push_back({1, removed, kept, 1.0, 0.0});
      else out.push_back({1, removed, kept, -1.0, 1.0});
      gone[static_cast<std::size_t>(removed)] = 1;
    }
  }

  // 0, or 3 when a row reads 0 = r with r not 0.
  int eliminate(int flag, double limit) {
    const int R = static_cast<int>(rows.size());
    EnvVector<int> holders{EnvAllocator<int>(env)};
    while (work < limit) {
      int piv = -1;
      std::size_t best = 0;
      for (int r = 0; r < R; ++r) {
        const Row& x = rows[static_cast<std::size_t>(r)];
        if (x.deleted || x.col.empty()) continue;
        if (piv < 0 || x.col.size() < best) {
          piv = r;
          best = x.col.size();
        }
      }
      work += R;
      if (piv < 0) return 0;
      if (flag && best > static_cast<std::size_t>(kMaxPivotLen)) return 0;
      const Row& P = rows[static_cast<std::size_t>(piv)];
      int pc = -1, pcoef = 0;
      for (std::size_t t = 0; t < P.col.size(); ++t) {
        const int j = P.col[t];
        if (pc < 0 || count[static_cast<std::size_t>(j)] < count[static_cast<std::size_t>(pc)]) {
          pc = j;
          pcoef = P.coef[t];
        }
      }
      work += 23.0 * static_cast<double>(P.col.size());
      if (k == 2) conclude(P);
      // The pivot column leaves every other row.
      holders.clear();
      EnvVector<int>& list = col_rows[static_cast<std::size_t>(pc)];
      for (int r : list)
        if (r != piv && !rows[static_cast<std::size_t>(r)].deleted && find(rows[static_cast<std::size_t>(r)], pc) >= 0 &&
            std::find(holders.begin(), holders.end(), r) == holders.end())
          holders.push_back(r);
      work += 29.0 * static_cast<double>(list.size());
      for (int r : holders) {
        const Row& T = rows[static_cast<std::size_t>(r)];
        const int a = multiplier(T.coef[static_cast<std::size_t>(find(T, pc))], pcoef, k);
        if (a == 0) continue;
        work += 10.0 * static_cast<double>(T.col.size() + P.col.size());
        add_to(r, piv, a);
        const Row& U = rows[static_cast<std::size_t>(r)];
        if (U.col.empty() && U.residue != 0) return 3;
      }
      remove(piv);
    }
    return 0;
  }

  int apply() {
    const double inf = env->Param[kRowInfBound].d;
    for (const Conclusion& c : out) {
      int rc = 0;
      if (c.kind == 0) {
        rc = prepred_fix_column(env, w, c.col, 1, c.value, inf);
      } else {
        int elim = 0, fill = 0;
        rc = preputil_substitute_column_affine(w, env, nullptr, c.kept, c.col, nullptr, &elim, &fill, c.value,
                                               c.constant);
      }
      if (rc != 0) return rc;
    }
    return 0;
  }
};

}  // namespace

void modk_add_to_row(int k, int t_index, ModKRow* t, const ModKRow& s, int a, EnvVector<int>* col_rows, int* count,
                     int* mark, const ModKAddCharge& charge, double* work) {
  ModKRow& T = *t;
  const ModKRow& S = s;
  EnvVector<int> nc(T.col.get_allocator()), nv(T.col.get_allocator());
  nc.reserve(T.col.size() + S.col.size());
  nv.reserve(T.col.size() + S.col.size());
  std::size_t p = 0, q = 0;
  while (p < T.col.size() || q < S.col.size()) {
    if (q == S.col.size() || (p < T.col.size() && T.col[p] < S.col[q])) {
      nc.push_back(T.col[p]);
      nv.push_back(T.coef[p]);
      ++p;
    } else if (p == T.col.size() || S.col[q] < T.col[p]) {
      const int v = (a * S.coef[q]) % k;
      if (v != 0) {
        nc.push_back(S.col[q]);
        nv.push_back(v);
        col_rows[S.col[q]].push_back(t_index);
        ++count[S.col[q]];
      }
      ++q;
    } else {
      const int v = (T.coef[p] + a * S.coef[q]) % k;
      if (v != 0) {
        nc.push_back(T.col[p]);
        nv.push_back(v);
      } else {
        --count[T.col[p]];
      }
      ++p;
      ++q;
    }
  }
  *work += charge.s_entry * static_cast<double>(S.col.size()) + charge.t_entry * static_cast<double>(T.col.size()) +
           charge.list_member * static_cast<double>(T.comb.size() + S.comb.size());
  T.col.swap(nc);
  T.coef.swap(nv);
  T.residue = (T.residue + a * S.residue) % k;
  T.slack += a * S.slack;
  // Combination lists: t's members first, then s's new ones.
  for (std::size_t u = 0; u < S.comb.size(); ++u) mark[S.comb[u]] = static_cast<int>(u) + 1;
  EnvVector<int> cc(T.comb.get_allocator()), cm(T.comb.get_allocator());
  for (std::size_t u = 0; u < T.comb.size(); ++u) {
    const int src = T.comb[u];
    int mlt = T.mult[u];
    int& mk = mark[src];
    if (mk > 0) {
      mlt = (mlt + a * S.mult[static_cast<std::size_t>(mk - 1)]) % k;
      mk = -1;
    }
    if (mlt != 0) {
      cc.push_back(src);
      cm.push_back(mlt);
    }
  }
  for (std::size_t u = 0; u < S.comb.size(); ++u) {
    int& mk = mark[S.comb[u]];
    if (mk > 0) {
      const int mlt = (a * S.mult[u]) % k;
      if (mlt != 0) {
        cc.push_back(S.comb[u]);
        cm.push_back(mlt);
      }
    }
    mk = 0;
  }
  T.comb.swap(cc);
  T.mult.swap(cm);
}

int modk_presolve(SolverEnv* env, PresolveWork* w, int no_state, int kind, WorkMeter* meter) {
  if (!env || !w || kind < 2 || w->num_rows <= 0 || w->num_cols <= 0 || !w->row_head) return 0;
  // Without an equation there is nothing to reduce (and nothing to allocate).
  bool any = false;
  for (int i = 0; i < w->num_rows && !any; ++i) any = w->row_len[i] >= 1 && w->sense[i] == '=';
  if (!any) return 0;
  ModKPresolve p(env, w, kind);
  int rc = 0;
  try {
    p.read_rows();
    rc = p.eliminate(no_state, 100.0 * w->num_rows + 1e7);
  } catch (const std::bad_alloc&) {
    return 10001;
  }
  if (meter) meter_add(meter, 0.0, p.work);
  if (rc != 0) return rc;
  return p.apply();
}
