// Parallel quadratic constraints. Both modes first put each constraint's terms in a
// canonical order (bilinear terms by (smaller, larger) column, linear terms by column),
// then group the constraints by a pattern key and a value key with a scale, and split
// each group into classes of exactly parallel members (c / scale_c equal term by term
// within kEqualTol). Mode 4 compares whole constraints and reduces pairs like parallel
// rows; mode 5 compares the bilinear parts only and states each shared form once.
//
// A removed constraint keeps its slot with sense 0 and empty term ranges.
#include "presolve/preppar_quad.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "presolve/preppar_group.h"
#include "presolve/prepquad.h"
#include "presolve/preputil.h"
#include "presolve/preputil_ops.h"
#include "runtime/malloc.h"
#include "runtime/misc_clean.h"
#include "runtime/param.h"

namespace {

constexpr int kOutOfMemory = 10001;
// Constraints normalised by a scale beyond this are left alone.
constexpr double kHugeScale = 1e13;
// Normalised coefficients within this are equal.
constexpr double kEqualTol = 1e-10;
// Groups larger than this are walked by a keeper instead of every pair.
constexpr int kAllPairs = 6;
// Mode 5: a member further than this factor from the representative equality stays as it is.
constexpr double kLinkFactorMax = 10000;
// Mode 5: a representative equality with fewer linear terms than this is substituted
// directly; a longer one gets a column standing for the form.
constexpr int kShortDefinition = 6;
// Linear terms of this magnitude or less are dropped after a substitution.
constexpr double kCleanTol = 1e-13;

struct QuadPass {
  PresolveWork* w;
  SolverEnv* env;
  int mode;
  double ft;
  double* scale;  // per constraint

  int nbil(int r) const { return w->qrow_quad_end[r] - w->qrow_quad_begin[r]; }
  int nlin(int r) const { return w->qrow_lin_end[r] - w->qrow_lin_begin[r]; }
  bool with_linear() const { return mode == 4; }
  int lo(int t) const { return std::min(w->qrow_quad_col1[t], w->qrow_quad_col2[t]); }
  int hi(int t) const { return std::max(w->qrow_quad_col1[t], w->qrow_quad_col2[t]); }

  // Terms of constraint r in canonical order; perm has room for its longest range.
  void sort_terms(int r, int* perm, double* tmp_val, int* tmp_a, int* tmp_b) {
    const int qb = w->qrow_quad_begin[r], nq = nbil(r);
    for (int t = qb; t < qb + nq; ++t) {
      const int a = lo(t), b = hi(t);
      w->qrow_quad_col1[t] = a;
      w->qrow_quad_col2[t] = b;
    }
    std::iota(perm, perm + nq, qb);
    std::stable_sort(perm, perm + nq, [&](int x, int y) {
      const int* c1 = w->qrow_quad_col1;
      const int* c2 = w->qrow_quad_col2;
      return c1[x] != c1[y] ? c1[x] < c1[y] : c2[x] < c2[y];
    });
    for (int t = 0; t < nq; ++t) {
      tmp_a[t] = w->qrow_quad_col1[perm[t]];
      tmp_b[t] = w->qrow_quad_col2[perm[t]];
      tmp_val[t] = w->qrow_quad_val[perm[t]];
    }
    std::copy(tmp_a, tmp_a + nq, w->qrow_quad_col1 + qb);
    std::copy(tmp_b, tmp_b + nq, w->qrow_quad_col2 + qb);
    std::copy(tmp_val, tmp_val + nq, w->qrow_quad_val + qb);
    const int lb = w->qrow_lin_begin[r], nl = nlin(r);
    std::iota(perm, perm + nl, lb);
    std::stable_sort(perm, perm + nl, [&](int x, int y) { return w->qrow_lin_col[x] < w->qrow_lin_col[y]; });
    for (int t = 0; t < nl; ++t) {
      tmp_a[t] = w->qrow_lin_col[perm[t]];
      tmp_val[t] = w->qrow_lin_val[perm[t]];
    }
    std::copy(tmp_a, tmp_a + nl, w->qrow_lin_col + lb);
    std::copy(tmp_val, tmp_val + nl, w->qrow_lin_val + lb);
  }

  double pattern_key(int r) const {
    double p = 0;
    for (int t = w->qrow_quad_begin[r]; t < w->qrow_quad_end[r]; ++t) p += 1.0 / (4095.0 * lo(t) + 1.25 + hi(t));
    if (with_linear())
      for (int t = w->qrow_lin_begin[r]; t < w->qrow_lin_end[r]; ++t) p += 1.0 / (w->qrow_lin_col[t] + 1.0);
    return p;
  }

  // Value key; the scale is the smallest magnitude signed as the last bilinear term.
  double value_key(int r) {
    double s = 0, m = HUGE_VAL, sign = 1;
    for (int t = w->qrow_quad_begin[r]; t < w->qrow_quad_end[r]; ++t) {
      const double q = std::fabs(w->qrow_quad_val[t]);
      s += q / (31.0 * lo(t) + 1.25 + hi(t));
      if (q > 0) m = std::min(m, q);
      sign = w->qrow_quad_val[t] < 0 ? -1 : 1;
    }
    if (with_linear())
      for (int t = w->qrow_lin_begin[r]; t < w->qrow_lin_end[r]; ++t) {
        const double l = std::fabs(w->qrow_lin_val[t]);
        s += l / (w->qrow_lin_col[t] + 1.0);
        if (l > 0) m = std::min(m, l);
      }
    if (!(m < HUGE_VAL)) m = 1;
    scale[r] = sign * m;
    return s / m;
  }

  // 1 when p / scale_p and q / scale_q agree term by term.
  bool parallel(int p, int q) const {
    if (nbil(p) != nbil(q) || (with_linear() && nlin(p) != nlin(q))) return false;
    double sp = scale[p], sq = scale[q];
    const double h = std::max(std::fabs(sp), std::fabs(sq));
    if (h > 1000) {
      sp *= 1000 / h;
      sq *= 1000 / h;
    }
    const int bp = w->qrow_quad_begin[p], bq = w->qrow_quad_begin[q];
    for (int t = 0; t < nbil(p); ++t) {
      if (w->qrow_quad_col1[bp + t] != w->qrow_quad_col1[bq + t] ||
          w->qrow_quad_col2[bp + t] != w->qrow_quad_col2[bq + t])
        return false;
      if (std::fabs(w->qrow_quad_val[bp + t] / sp - w->qrow_quad_val[bq + t] / sq) > kEqualTol) return false;
    }
    if (!with_linear()) return true;
    const int lp = w->qrow_lin_begin[p], lq = w->qrow_lin_begin[q];
    for (int t = 0; t < nlin(p); ++t) {
      if (w->qrow_lin_col[lp + t] != w->qrow_lin_col[lq + t]) return false;
      if (std::fabs(w->qrow_lin_val[lp + t] / sp - w->qrow_lin_val[lq + t] / sq) > kEqualTol) return false;
    }
    return true;
  }

  bool alive(int r) const { return w->qrow_sense[r] != 0 && nbil(r) > 0; }

  void remove(int r) {
    w->qrow_quad_end[r] = w->qrow_quad_begin[r];
    w->qrow_lin_end[r] = w->qrow_lin_begin[r];
    w->qrow_rhs[r] = 0;
    w->qrow_sense[r] = 0;
    ++w->removed_quad_rows;
  }

  int infeasible(int p, int q) {
    w->bad_row = w->num_rows + p;
    w->bad_row2 = w->num_rows + q;
    return 3;
  }

  // Mode 4 kernel: constraint q is (b / a) times constraint p.
  int pair(int p, int q) {
    const double a = scale[p], b = scale[q];
    if (std::fabs(a) > kHugeScale || std::fabs(b) > kHugeScale) return 0;
    const double G = w->qrow_rhs[p] / a, F = w->qrow_rhs[q] / b;
    const char sp = w->qrow_sense[p], sq = w->qrow_sense[q];
    if (sp == '=' || sq == '=') {
      if (sp == '=' && sq == '=') {
        if (std::fabs(G - F) > ft) return infeasible(p, q);
        remove(q);
        return 0;
      }
      // The inequality is checked at the value the equality fixes, on its scale's side.
      const int e = sp == '=' ? p : q, l = sp == '=' ? q : p;
      const double E = sp == '=' ? G : F, R = sp == '=' ? F : G;
      if ((scale[l] > 0 && E > R + ft) || (scale[l] < 0 && E < R - ft)) return infeasible(e, l);
      remove(l);
      return 0;
    }
    if ((a > 0) == (b > 0)) {
      if (a > 0) remove(G < F ? q : p);
      else remove(G > F ? q : p);
      return 0;
    }
    const double L = a > 0 ? F : G, U = a > 0 ? G : F;
    if (L > U + 10 * ft) return infeasible(p, q);
    const double tol = std::min(ft, 1e-6) / std::max({std::fabs(a), std::fabs(b), 1.0});
    if (L > U - tol) {
      w->qrow_rhs[p] = (a * w->qrow_rhs[q] / b + w->qrow_rhs[p]) / 2;
      w->qrow_sense[p] = '=';
      remove(q);
    }
    return 0;
  }
};

// Mode 5 links: per constraint 0 (none), g + 1 (new column g) or ~r (representative
// equality r), with a factor.
struct Links {
  int* link;
  double* factor;
  int* rep;  // per new column its representative
  int ncols = 0;
};

void link_group(const PresolveWork* w, const double* scale, const int* m, int size, Links* lk) {
  auto nlin = [&](int r) { return w->qrow_lin_end[r] - w->qrow_lin_begin[r]; };
  int r = -1;
  for (int t = 0; t < size; ++t)
    if (w->qrow_sense[m[t]] == '=' && (r < 0 || nlin(m[t]) < nlin(r))) r = m[t];
  if (r >= 0) {
    const double sr = scale[r];
    const bool direct = nlin(r) < kShortDefinition;
    int joined = 0;
    for (int t = 0; t < size; ++t) {
      const int q = m[t];
      if (q == r || std::fabs(scale[q] / sr) > kLinkFactorMax) continue;
      if (direct) {
        lk->link[q] = ~r;
        lk->factor[q] = -scale[q] / sr;
      } else {
        lk->link[q] = lk->ncols + 1;
        lk->factor[q] = scale[q];
      }
      ++joined;
    }
    if (!direct && joined > 0) {
      lk->link[r] = lk->ncols + 1;
      lk->factor[r] = scale[r];
      lk->rep[lk->ncols++] = r;
    }
    return;
  }
  // No equality: one column for the members of positive scale, one for the negative.
  for (int sign = 1; sign >= -1; sign -= 2) {
    int best = -1, members = 0;
    for (int t = 0; t < size; ++t) {
      const double s = scale[m[t]] * sign;
      if (s <= 0) continue;
      ++members;
      if (best < 0 || s > scale[best] * sign) best = m[t];
    }
    if (members < 2) continue;
    for (int t = 0; t < size; ++t)
      if (scale[m[t]] * sign > 0) {
        lk->link[m[t]] = lk->ncols + 1;
        lk->factor[m[t]] = sign * scale[m[t]];
      }
    lk->rep[lk->ncols++] = best;
  }
}

// Rewrites the quadratic constraints after the links of mode 5: new columns and their
// defining constraints are appended, members lose their bilinear parts. The old arrays
// stay until the new ones are complete.
int rewrite_shared_forms(PresolveWork* w, SolverEnv* env, const Links& lk) {
  const int nq = w->num_quad_rows, ng = lk.ncols;
  auto nlin = [&](int r) { return w->qrow_lin_end[r] - w->qrow_lin_begin[r]; };
  auto nbil = [&](int r) { return w->qrow_quad_end[r] - w->qrow_quad_begin[r]; };
  std::int64_t lin_total = 0, quad_total = 0;
  for (int r = 0; r < nq; ++r) {
    const int l = lk.link[r];
    if (l == 0) {
      lin_total += nlin(r);
      quad_total += nbil(r);
    } else if (l > 0) {
      lin_total += nlin(r) + 1;
    } else {
      lin_total += nlin(r) + nlin(~l);
    }
  }
  for (int g = 0; g < ng; ++g) {
    lin_total += 1;
    quad_total += nbil(lk.rep[g]);
  }
  // Each constraint keeps room behind its linear part for its products becoming linear.
  lin_total += quad_total;
  // The new term arrays: owned here until they are swapped into the working model, after
  // which this owner frees the old ones.
  struct TermArrays {
    SolverEnv* env;
    int *lin_col = nullptr, *c1 = nullptr, *c2 = nullptr;
    double *lin_val = nullptr, *qv = nullptr;
    ~TermArrays() {
      malloc_free(env, lin_col);
      malloc_free(env, lin_val);
      malloc_free(env, c1);
      malloc_free(env, c2);
      malloc_free(env, qv);
    }
  } arr{env};
  const std::size_t nr = static_cast<std::size_t>(nq + ng);
  const std::size_t nl = static_cast<std::size_t>(lin_total) + 1, nb = static_cast<std::size_t>(quad_total) + 1;
  arr.lin_col = static_cast<int*>(malloc_calloc(env, nl, sizeof(int)));
  arr.lin_val = static_cast<double*>(malloc_calloc(env, nl, sizeof(double)));
  arr.c1 = static_cast<int*>(malloc_calloc(env, nb, sizeof(int)));
  arr.c2 = static_cast<int*>(malloc_calloc(env, nb, sizeof(int)));
  arr.qv = static_cast<double*>(malloc_calloc(env, nb, sizeof(double)));
  EnvBuffer<int> lin_beg, lin_end, quad_beg, quad_end;
  if (!arr.lin_col || !arr.lin_val || !arr.c1 || !arr.c2 || !arr.qv || !lin_beg.alloc_zeroed(env, nr + 1) ||
      !lin_end.alloc_zeroed(env, nr) || !quad_beg.alloc_zeroed(env, nr + 1) || !quad_end.alloc_zeroed(env, nr))
    return kOutOfMemory;
  int* lin_col = arr.lin_col;
  double* lin_val = arr.lin_val;
  int* quad_c1 = arr.c1;
  int* quad_c2 = arr.c2;
  double* quad_val = arr.qv;
  EnvBuffer<double> new_rhs;
  if (!new_rhs.alloc_zeroed(env, nr)) return kOutOfMemory;
  const int col0 = w->num_cols;
  int li = 0, qi = 0;
  auto copy_lin = [&](int r, double f) {
    for (int t = w->qrow_lin_begin[r]; t < w->qrow_lin_end[r]; ++t) {
      lin_col[static_cast<std::size_t>(li)] = w->qrow_lin_col[t];
      lin_val[static_cast<std::size_t>(li++)] = f * w->qrow_lin_val[t];
    }
  };
  auto copy_bil = [&](int r, double f) {
    for (int t = w->qrow_quad_begin[r]; t < w->qrow_quad_end[r]; ++t) {
      quad_c1[static_cast<std::size_t>(qi)] = w->qrow_quad_col1[t];
      quad_c2[static_cast<std::size_t>(qi)] = w->qrow_quad_col2[t];
      quad_val[static_cast<std::size_t>(qi++)] = w->qrow_quad_val[t] / f;
    }
  };
  for (int r = 0; r < nq + ng; ++r) {
    const std::size_t s = static_cast<std::size_t>(r);
    lin_beg[s] = li;
    quad_beg[s] = qi;
    if (r >= nq) {
      // The defining constraint of new column g: form / f_rep - x_g (sense of the representative) 0.
      const int g = r - nq, rep = lk.rep[g];
      lin_col[static_cast<std::size_t>(li)] = col0 + g;
      lin_val[static_cast<std::size_t>(li++)] = -1.0;
      copy_bil(rep, lk.factor[rep]);
      new_rhs[s] = 0;
    } else if (const int l = lk.link[r]; l == 0) {
      copy_lin(r, 1.0);
      copy_bil(r, 1.0);
      new_rhs[s] = w->qrow_rhs[r];
    } else if (l > 0) {
      copy_lin(r, 1.0);
      lin_col[static_cast<std::size_t>(li)] = col0 + l - 1;
      lin_val[static_cast<std::size_t>(li++)] = lk.factor[r];
      new_rhs[s] = w->qrow_rhs[r];
    } else {
      const int e = ~l;
      copy_lin(r, 1.0);
      copy_lin(e, lk.factor[r]);
      new_rhs[s] = w->qrow_rhs[r] + lk.factor[r] * w->qrow_rhs[e];
      int len = li - lin_beg[s];
      misc_clean_sparse_vector(&len, lin_col + lin_beg[s], lin_val + lin_beg[s], nullptr, kCleanTol);
      li = lin_beg[s] + len;
    }
    lin_end[s] = li;
    quad_end[s] = qi;
    li += quad_end[s] - quad_beg[s];
  }
  lin_beg[nr] = li;
  quad_beg[nr] = qi;

  // Install: room for the new columns and constraints first, then swap the arrays in.
  EnvBuffer<char> senses;
  if (!senses.alloc_zeroed(env, static_cast<std::size_t>(ng) + 1)) return kOutOfMemory;
  for (int g = 0; g < ng; ++g) senses[static_cast<std::size_t>(g)] = w->qrow_sense[lk.rep[g]];
  if (int rc = preputil_add_columns(env, w, ng); rc != 0) return rc;
  if (int rc = preputil_add_general_rows(env, w, ng); rc != 0) return rc;
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  for (int g = 0; g < ng; ++g) {
    const int j = col0 + g;
    w->lb[j] = -inf;
    w->ub[j] = inf;
    w->col_flags[j] = kColQrowLin;
    w->qrow_sense[nq + g] = senses[static_cast<std::size_t>(g)];
  }
  for (int r = 0; r < nq + ng; ++r) {
    const std::size_t s = static_cast<std::size_t>(r);
    w->qrow_lin_begin[r] = lin_beg[s];
    w->qrow_lin_end[r] = lin_end[s];
    w->qrow_quad_begin[r] = quad_beg[s];
    w->qrow_quad_end[r] = quad_end[s];
    w->qrow_rhs[r] = new_rhs[s];
  }
  w->qrow_lin_begin[nq + ng] = lin_beg[nr];
  w->qrow_quad_begin[nq + ng] = quad_beg[nr];
  // The new term arrays move into the working model; the old ones go.
  std::swap(w->qrow_lin_col, arr.lin_col);
  std::swap(w->qrow_lin_val, arr.lin_val);
  std::swap(w->qrow_quad_col1, arr.c1);
  std::swap(w->qrow_quad_col2, arr.c2);
  std::swap(w->qrow_quad_val, arr.qv);
  for (int r = 0; r < nq + ng; ++r) {
    for (int t = w->qrow_lin_begin[r]; t < w->qrow_lin_end[r]; ++t) w->col_flags[w->qrow_lin_col[t]] |= kColQrowLin;
    for (int t = w->qrow_quad_begin[r]; t < w->qrow_quad_end[r]; ++t)
      w->col_flags[w->qrow_quad_col1[t]] |= kColQrowQuad, w->col_flags[w->qrow_quad_col2[t]] |= kColQrowQuad;
  }
  ++w->quad_reductions;
  return 0;
}

}  // namespace

int preppar_quadratic_modes(PresolveWork* w, SolverEnv* env, int mode) {
  if (!w->has_quad_rows || w->num_quad_rows < 2 || !w->qrow_quad_begin) return 0;
  const int nq = w->num_quad_rows;
  QuadPass s{};
  s.w = w;
  s.env = env;
  s.mode = mode;
  s.ft = param_dbl<param_row("FeasibilityTol")>(env);
  int longest = 0;
  for (int r = 0; r < nq; ++r) longest = std::max({longest, s.nbil(r), s.nlin(r)});
  EnvBuffer<double> scale, pattern, value, key, tmp_val;
  EnvBuffer<int> cand, order, group_end, perm, tmp_a, tmp_b;
  const std::size_t n1 = static_cast<std::size_t>(nq) + 1, l1 = static_cast<std::size_t>(longest) + 1;
  if (!scale.alloc_zeroed(env, n1) || !pattern.alloc_zeroed(env, n1) || !value.alloc_zeroed(env, n1) ||
      !key.alloc_zeroed(env, n1) || !cand.alloc_zeroed(env, n1) || !order.alloc_zeroed(env, n1) ||
      !group_end.alloc_zeroed(env, n1) || !perm.alloc_zeroed(env, l1) || !tmp_a.alloc_zeroed(env, l1) ||
      !tmp_b.alloc_zeroed(env, l1) || !tmp_val.alloc_zeroed(env, l1))
    return kOutOfMemory;
  s.scale = scale.data();
  std::int64_t terms = 0;
  int n = 0;
  for (int r = 0; r < nq; ++r) {
    if (!s.alive(r)) continue;
    s.sort_terms(r, perm.data(), tmp_val.data(), tmp_a.data(), tmp_b.data());
    pattern[static_cast<std::size_t>(r)] = s.pattern_key(r);
    cand[static_cast<std::size_t>(n++)] = r;
    terms += s.nbil(r);
  }
  prepwork_add_work(w, 20.0 * n * static_cast<double>(terms) / (nq + 1.0));
  if (n < 2) return 0;
  if (int rc = preputil_progress_log(env, w); rc != 0) return rc;
  int* c = cand.data();
  double* pk = pattern.data();
  double* vk = value.data();
  std::sort(c, c + n, [&](int a, int b) { return pk[a] != pk[b] ? pk[a] < pk[b] : a < b; });

  // Final groups: classes of exactly parallel members inside runs of close keys.
  int* ord = order.data();
  int* gend = group_end.data();
  int placed = 0;
  if (int rc = preppar_split_classes(s, env, w, c, n, pk, vk, ord, gend, &placed); rc != 0) return rc;

  if (mode == 4) {
    double* kk = key.data();
    long calls = 0;
    auto call = [&](int p, int q) -> int {
      if (++calls % kParallelPollEvery == 0) {
        if (int rc = preputil_progress_log(env, w); rc != 0) return rc;
        if (int rc = preputil_check_limits(env, w); rc != 0) return rc;
      }
      if (!s.alive(p) || !s.alive(q)) return 0;
      return s.pair(p, q);
    };
    for (int g = 0; g < placed;) {
      const int e = gend[g];
      const int size = e - g;
      int* m = ord + g;
      g = e;
      if (size >= 3) {
        for (int t = 0; t < size; ++t) kk[m[t]] = w->qrow_rhs[m[t]] / s.scale[m[t]];
        std::sort(m, m + size, [&](int a, int b) {
          if (kk[a] != kk[b]) return kk[a] < kk[b];
          const double sa = std::fabs(s.scale[a]), sb = std::fabs(s.scale[b]);
          return sa != sb ? sa < sb : a < b;
        });
      }
      if (size <= kAllPairs) {
        for (int a = 0; a < size; ++a)
          for (int b = a + 1; b < size && s.alive(m[a]); ++b)
            if (int rc = call(m[a], m[b]); rc != 0) return rc;
      } else {
        for (int dir = 0; dir < 2; ++dir) {
          int keeper = -1;
          for (int t = 0; t < size; ++t) {
            const int q = m[dir == 0 ? t : size - 1 - t];
            if (!s.alive(q)) continue;
            if (keeper < 0) {
              keeper = q;
              continue;
            }
            if (int rc = call(keeper, q); rc != 0) return rc;
            if (s.alive(q)) keeper = q;
          }
        }
      }
    }
    return 0;
  }

  // Mode 5: link the members of each group, then rewrite.
  EnvBuffer<int> link, rep;
  EnvBuffer<double> factor;
  if (!link.alloc_zeroed(env, n1) || !rep.alloc_zeroed(env, n1) || !factor.alloc_zeroed(env, n1))
    return kOutOfMemory;
  Links lk{link.data(), factor.data(), rep.data(), 0};
  bool any = false;
  for (int g = 0; g < placed;) {
    const int e = gend[g];
    link_group(w, s.scale, ord + g, e - g, &lk);
    g = e;
  }
  for (int r = 0; r < nq && !any; ++r) any = lk.link[r] != 0;
  if (!any) return 0;
  if (int rc = rewrite_shared_forms(w, env, lk); rc != 0) return rc;
  return prepquad_pass_driver(env, w, nullptr, nullptr, 0);
}
