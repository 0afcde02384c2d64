// RLT cuts (see rltcuts.h).
//
// One call: reduced rows (terms off the bound that minimises their activity) for the
// cheap test build; then, per column k and bound factor, the rows of columns whose
// product with k the point violates are multiplied: first as a test on the reduced row,
// then in full from the model row, which stores the cut in the call's list. The list is
// selected at the end and the chosen cuts go to the node.
//
// Product rows are read in the stored form of the search's model: '>' rows are kept
// negated there, and a quadratic or bilinear constraint kept with sense '>' states an
// under-estimator of its product (m > 0), an over-estimator for m < 0.
#include "cuts/rltcuts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "mip/cliqueset.h"
#include "mip/cut_shared.h"
#include "mip/cutset.h"
#include "mip/node.h"
#include "mip/productset.h"
#include "mip/standin_sideeffect.h"
#include "mip/tree.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"

namespace {

constexpr int kRowCutDenseFac = param_row("QUOR_PAR_CUTDENSEFAC");
// A relation x_j x_k vs E(x) starts multiplications only when violated by this much.
constexpr double kRelationViolation = 0.001;
// A term sits at its bound (and leaves the reduced row) within this distance.
constexpr double kReducedAtBound = 1e-5;
// Factors and estimators need bounds below this magnitude.
constexpr double kFactorBound = 1e6;
// Cuts must be violated by this much (absolute) before the row-violation test.
constexpr double kCutViolation = 0.001;
// The largest coefficient may exceed the smallest by this ratio; smaller ones are dropped.
constexpr double kCoefRatio = 1e8;
// Rows longer than this (reduced) are not multiplied.
constexpr int kMaxReducedLen = 1000;
// At most this many cuts from one row in a call, and about this many per factor.
constexpr int kMaxCutsPerRow = 99;
constexpr int kMaxCutsPerFactor = 999;
// Accumulated sums that cancel exactly stay listed with this value.
constexpr double kKeptZero = 1e-200;
constexpr double kDropCoef = 1e-10;
constexpr double kFixedRange = 1e-10;

struct Term {
  int col;
  double a;
};

// One entry of the product index: the product of the indexed column with `other`
// stated by product row `id`.
struct IndexEntry {
  int other;
  int id;
};

// A product row as x_i x_j (dir) sum coef x + constant.
struct ProductRow {
  int i = -1, j = -1;
  char dir = '=';
  const int* lin_ind = nullptr;
  const double* lin_val = nullptr;
  int lin_len = 0;
  double lin_scale = 0;  // the expression's coefficients are lin_val * lin_scale
  int ex_len = 0;         // a product-term entry's three terms
  int ex_ind[3] = {0, 0, 0};
  double ex_val[3] = {0, 0, 0};
  double constant = 0;
};

// Per column: the sparse accumulator, the pair stamp, the estimator caches of both
// directions and the clique answer, all valid for the current column k.
struct ColumnWork {
  double acc;
  int pair_stamp;
  int est_partner[2];
  int est_id[2];
  double est_val[2];
  int clique_partner;
  int clique_code;
};

// Per row: its slack at the point, its reduced rows (the '<=' side and, for equations,
// the negated '>=' side), its candidate mark and the cuts made from it.
struct RowWork {
  double slack;
  double red_rhs, red_ge_rhs;
  int red_start, red_ge_start;  // reduced terms [start, next row's start)
  int cuts;
  char mark;
};

struct Rlt {
  MipState* s = nullptr;
  SolverEnv* env = nullptr;
  const ModelData* d = nullptr;
  int n = 0, m = 0, nqc = 0, nbil = 0, level = 0;
  const ProductTermSet* ps = nullptr;
  const double* lb = nullptr;
  const double* ub = nullptr;
  const double* x = nullptr;
  const char* types = nullptr;
  double* work = nullptr;
  EnvVector<int> idx_start;
  EnvVector<IndexEntry> idx;
  EnvVector<ColumnWork> col;
  EnvVector<RowWork> row;  // m + 1: the last entry closes the reduced rows
  EnvVector<Term> red, red_ge;
  EnvVector<int> touched;
  EnvVector<int> cand;
  EnvVector<int> cut_ind;
  EnvVector<double> cut_val;
  EnvVector<Term> full;
  CutList list{};

  explicit Rlt(SolverEnv* e)
      : env(e),
        idx_start(EnvAllocator<int>(e)),
        idx(EnvAllocator<IndexEntry>(e)),
        col(EnvAllocator<ColumnWork>(e)),
        row(EnvAllocator<RowWork>(e)),
        red(EnvAllocator<Term>(e)),
        red_ge(EnvAllocator<Term>(e)),
        touched(EnvAllocator<int>(e)),
        cand(EnvAllocator<int>(e)),
        cut_ind(EnvAllocator<int>(e)),
        cut_val(EnvAllocator<double>(e)),
        full(EnvAllocator<Term>(e)) {}
  ~Rlt() {
    cutset_free_list_cuts(env, &list);
    cutset_free_list(env, &list);
  }
  Rlt(const Rlt&) = delete;
  Rlt& operator=(const Rlt&) = delete;
  ColumnWork& c(int j) { return col[static_cast<std::size_t>(j)]; }
  RowWork& r(int i) { return row[static_cast<std::size_t>(i)]; }
};

// The sense a product row's constraint is kept with (the set-up's effective sense).
char kept_sense(const Rlt& w, int id) {
  if (w.s->bilinear_senses) return w.s->bilinear_senses[id];
  return id < w.nqc ? w.d->QCSense[id] : w.d->BLSense[id - w.nqc];
}

ProductRow product_row(const Rlt& w, int id) {
  ProductRow p;
  const ModelData* d = w.d;
  double m = 0, r = 0;
  if (id >= w.nqc + w.nbil) {
    const int k = id - w.nqc - w.nbil;
    productset_get_entry(w.ps, k, &p.i, &p.j, &p.ex_ind[0], &p.dir, &p.ex_val[0], &p.ex_val[1], &p.ex_val[2],
                         &p.constant);
    p.ex_ind[1] = p.i;
    p.ex_ind[2] = p.j;
    p.ex_len = 3;
    return p;
  }
  if (id < w.nqc) {
    const int q = d->QCQuadStart[id];
    p.i = d->QCQuadRow[q];
    p.j = d->QCQuadCol[q];
    m = d->QCQuadVal[q];
    r = d->QCRhs[id];
    p.lin_ind = d->QCLinInd + d->QCLinStart[id];
    p.lin_val = d->QCLinVal + d->QCLinStart[id];
    p.lin_len = d->QCLinStart[id + 1] - d->QCLinStart[id];
  } else {
    const int k = id - w.nqc;
    p.i = d->BLVar1[k];
    p.j = d->BLVar2[k];
    m = d->BLCoef[k];
    r = d->BLRhs[k];
    p.lin_ind = d->BLInd + d->BLStart[k];
    p.lin_val = d->BLVal + d->BLStart[k];
    p.lin_len = d->BLStart[k + 1] - d->BLStart[k];
  }
  p.dir = rltcuts_product_direction(kept_sense(w, id), m);
  p.lin_scale = -1.0 / m;
  p.constant = r / m;
  return p;
}

double product_value(const Rlt& w, const ProductRow& p) {
  double v = p.constant;
  for (int t = 0; t < p.lin_len; ++t) v += p.lin_scale * p.lin_val[t] * w.x[p.lin_ind[t]];
  for (int t = 0; t < p.ex_len; ++t) v += p.ex_val[t] * w.x[p.ex_ind[t]];
  *w.work += 3.0 * (p.lin_len + p.ex_len);
  return v;
}

// The product index: per column, the product rows on it, sorted by the other column.
// Quadratic constraints count when they hold exactly one product term and no other
// quadratic term; a square is indexed once.
void build_product_index(Rlt& w) {
  const ModelData* d = w.d;
  const int n = w.n;
  if (w.nqc + w.nbil + productset_count(w.ps) == 0) return;
  w.idx_start.assign(static_cast<std::size_t>(n) + 1, 0);
  auto usable_qc = [&](int q) { return d->QCQuadStart[q + 1] - d->QCQuadStart[q] == 1; };
  auto factors = [&](int id, int* i, int* j) {
    if (id < w.nqc) {
      *i = d->QCQuadRow[d->QCQuadStart[id]];
      *j = d->QCQuadCol[d->QCQuadStart[id]];
    } else {
      *i = d->BLVar1[id - w.nqc];
      *j = d->BLVar2[id - w.nqc];
    }
  };
  EnvVector<IndexEntry> tmp{EnvAllocator<IndexEntry>(w.env)};
  EnvVector<int> owner{EnvAllocator<int>(w.env)};
  for (int id = 0; id < w.nqc + w.nbil; ++id) {
    if (id < w.nqc && (!usable_qc(id) || w.level < 2)) continue;
    int i = 0, j = 0;
    factors(id, &i, &j);
    if (i < 0 || j < 0 || i >= n || j >= n) continue;
    tmp.push_back({j, id});
    owner.push_back(i);
    if (i != j) {
      tmp.push_back({i, id});
      owner.push_back(j);
    }
    *w.work += 9;
  }
  // Product-term entries: their second factor first, then their first.
  for (int k = 0; k < productset_count(w.ps); ++k) {
    int p = 0, q = 0;
    productset_get_entry(w.ps, k, &p, &q, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    const int id = w.nqc + w.nbil + k;
    tmp.push_back({p, id});
    owner.push_back(q);
    tmp.push_back({q, id});
    owner.push_back(p);
    *w.work += 9;
  }
  for (int c : owner) ++w.idx_start[static_cast<std::size_t>(c) + 1];
  for (int c = 0; c < n; ++c) w.idx_start[static_cast<std::size_t>(c) + 1] += w.idx_start[static_cast<std::size_t>(c)];
  w.idx.assign(tmp.size(), IndexEntry{0, 0});
  EnvVector<int> fill(w.idx_start.begin(), w.idx_start.end() - 1, EnvAllocator<int>(w.env));
  for (std::size_t t = 0; t < tmp.size(); ++t)
    w.idx[static_cast<std::size_t>(fill[static_cast<std::size_t>(owner[t])]++)] = tmp[t];
  for (int c = 0; c < n; ++c)
    std::sort(w.idx.begin() + w.idx_start[static_cast<std::size_t>(c)],
              w.idx.begin() + w.idx_start[static_cast<std::size_t>(c) + 1],
              [](const IndexEntry& a, const IndexEntry& b) { return a.other != b.other ? a.other < b.other : a.id < b.id; });
}

// The row as stored, in '<' or '=' form: '>' rows are kept negated (GreaterRows 1); a
// model whose '>' rows are not turned is turned here.
double row_sign(const ModelData* d, int i) { return model_greater_unturned(d, d->Sense[i]) ? -1.0 : 1.0; }
char row_sense(const ModelData* d, int i) { return d->Sense[i] == '=' ? '=' : '<'; }

// A term stays in the reduced row when it is off the bound that minimises its activity.
bool term_stays(const Rlt& w, int j, double a) {
  return (a > 0 && w.lb[j] + kReducedAtBound < w.x[j]) || (a < 0 && w.x[j] < w.ub[j] - kReducedAtBound);
}

void build_reduced_rows(Rlt& w) {
  const ModelData* d = w.d;
  const int m = w.m;
  bool any_eq = false;
  w.red.reserve(static_cast<std::size_t>(d->NumNZs) + 1);
  for (int i = 0; i < m; ++i) {
    const double sg = row_sign(d, i);
    double rhs = sg * d->Rhs[i], act = 0;
    w.r(i).red_start = static_cast<int>(w.red.size());
    for (std::int64_t q = d->RowStart[i]; q < d->RowEnd[i]; ++q) {
      const int j = d->RowColIndex[q];
      const double a = sg * d->RowValue[q];
      act += a * w.x[j];
      if (term_stays(w, j, a)) w.red.push_back({j, a});
      else rhs -= a * (a > 0 ? w.lb[j] : w.ub[j]);
    }
    w.r(i).red_rhs = rhs;
    w.r(i).slack = d->Sense[i] == '=' ? 0.0 : sg * d->Rhs[i] - act;
    any_eq = any_eq || d->Sense[i] == '=';
    *w.work += 7.0 * static_cast<double>(d->RowEnd[i] - d->RowStart[i]) + 9;
  }
  w.r(m).red_start = static_cast<int>(w.red.size());
  if (!any_eq) return;
  // The '>=' side of each equation, negated into a '<=' row.
  w.red_ge.reserve(static_cast<std::size_t>(d->NumNZs) + 1);
  for (int i = 0; i < m; ++i) {
    w.r(i).red_ge_start = static_cast<int>(w.red_ge.size());
    if (d->Sense[i] == '=') {
      double rhs = -d->Rhs[i];
      for (std::int64_t q = d->RowStart[i]; q < d->RowEnd[i]; ++q) {
        const int j = d->RowColIndex[q];
        const double a = -d->RowValue[q];
        if (term_stays(w, j, a)) w.red_ge.push_back({j, a});
        else rhs -= a * (a > 0 ? w.lb[j] : w.ub[j]);
      }
      w.r(i).red_ge_rhs = rhs;
      *w.work += 7.0 * static_cast<double>(d->RowEnd[i] - d->RowStart[i]);
    }
    *w.work += 1;
  }
  w.r(m).red_ge_start = static_cast<int>(w.red_ge.size());
}

// The best product row of the pair (j, k) in direction dir ('<': smallest value, '>':
// largest); its id or -1, *value its value at the point (+-1e100 when none). Cached per
// column and direction for the current k.
int best_estimate(Rlt& w, int j, int k, char dir, double* value) {
  const int dix = dir == '<' ? 0 : 1;
  const std::size_t jj = static_cast<std::size_t>(j);
  ColumnWork& cw = w.c(j);
  if (cw.est_partner[dix] == k) {
    *value = cw.est_val[dix];
    return cw.est_id[dix];
  }
  int best = -1;
  double bv = dir == '<' ? 1e100 : -1e100;
  if (w.idx.empty()) {
    cw.est_partner[dix] = k;
    cw.est_id[dix] = -1;
    cw.est_val[dix] = bv;
    *value = bv;
    return -1;
  }
  // The shorter of the two columns' lists, searched for the other column.
  const int owner = (w.idx_start[jj + 1] - w.idx_start[jj]) <=
                            (w.idx_start[static_cast<std::size_t>(k) + 1] - w.idx_start[static_cast<std::size_t>(k)])
                        ? j
                        : k;
  const int other = owner == j ? k : j;
  const auto first = w.idx.begin() + w.idx_start[static_cast<std::size_t>(owner)];
  const auto last = w.idx.begin() + w.idx_start[static_cast<std::size_t>(owner) + 1];
  auto it = std::lower_bound(first, last, other, [](const IndexEntry& e, int o) { return e.other < o; });
  *w.work += std::log2(static_cast<double>(last - first) + 1.0) + 1.0;
  for (; it != last && it->other == other; ++it) {
    *w.work += 6;
    const ProductRow p = product_row(w, it->id);
    if (p.dir != '=' && p.dir != dir) continue;
    const double v = product_value(w, p);
    if ((dir == '<' && v < bv) || (dir == '>' && v > bv)) {
      bv = v;
      best = it->id;
    }
  }
  cw.est_partner[dix] = k;
  cw.est_id[dix] = best;
  cw.est_val[dix] = bv;
  *value = bv;
  return best;
}

// The clique relation of binaries k and j: 0 none, 1 both positive (product 0), 2 x_k
// with 1 - x_j (product x_k), 3 1 - x_k with x_j (product x_j), 4 both complemented
// (product x_j + x_k - 1). Cached per j for the current k.
int clique_relation(Rlt& w, int k, int j) {
  ColumnWork& cw = w.c(j);
  if (cw.clique_partner == k) return cw.clique_code;
  int code = 0;
  const int lits[4][2] = {{k, j}, {k, -(j + 1)}, {-(k + 1), j}, {-(k + 1), -(j + 1)}};
  for (int c = 0; c < 4 && code == 0; ++c)
    for (const CliqueTable* t : {w.s->cliques, w.s->row_cliques})
      if (t && t->count > 0 && cliqueset_common_clique(t, lits[c][0], lits[c][1], w.work) >= 0) {
        code = c + 1;
        break;
      }
  cw.clique_partner = k;
  cw.clique_code = code;
  return code;
}

void accumulate(Rlt& w, int j, double v) {
  if (v == 0.0) return;
  double& a = w.c(j).acc;
  if (a == 0.0) w.touched.push_back(j);
  a += v;
  if (a == 0.0) a = kKeptZero;
}

void clear_acc(Rlt& w) {
  for (int j : w.touched) w.c(j).acc = 0.0;
  *w.work += 2.0 * static_cast<double>(w.touched.size());
  w.touched.clear();
}

bool is_integer_col(const Rlt& w, int j) { return w.types[j] == 'I' || w.types[j] == 'B'; }

// The product row of the pair added with factor c to the accumulator (rhs takes its
// constant); false when the row is to be used and its terms cannot be read.
void add_product_row(Rlt& w, const ProductRow& p, double c, double* rhs) {
  for (int t = 0; t < p.lin_len; ++t) accumulate(w, p.lin_ind[t], c * p.lin_scale * p.lin_val[t]);
  for (int t = 0; t < p.ex_len; ++t) accumulate(w, p.ex_ind[t], c * p.ex_val[t]);
  *rhs -= c * p.constant;
  *w.work += 3.0 * p.lin_len;
}

// Builds the product of the row (terms, rhs, sense, already in '<' or '=' form and
// turned by the side) with the factor sigma x_k + tau. In test mode only *violated is
// set; in full mode a violated cut is stored in the call's list. 0 or an error code.
int row_product_cut(Rlt& w, int k, double sigma, double tau, int row, const Term* terms, int len, double b,
                    char sense, bool full, bool* violated) {
  if (violated) *violated = false;
  double rhs = tau * b;
  accumulate(w, k, -sigma * b);
  const bool k_bin = w.types[k] == 'B';
  bool ok = true;
  for (int t = 0; t < len && ok; ++t) {
    const int j = terms[t].col;
    const double a = terms[t].a;
    const double c = sigma * a;
    *w.work += 7;
    if (j == k && k_bin) {
      accumulate(w, k, a * (sigma + tau));
      continue;
    }
    if (j != k && k_bin && w.types[j] == 'B') {
      const int code = clique_relation(w, k, j);
      if (code != 0) {
        switch (code) {
          case 1: accumulate(w, j, a * tau); break;
          case 2:
            accumulate(w, k, a * sigma);
            accumulate(w, j, a * tau);
            break;
          case 3: accumulate(w, j, a * (sigma + tau)); break;
          default:
            accumulate(w, j, a * (sigma + tau));
            accumulate(w, k, a * sigma);
            rhs += a * sigma;
            break;
        }
        continue;
      }
    }
    // An estimator in the direction that keeps the row valid.
    const char dir = c <= 0 ? '<' : '>';
    double pv = 0;
    const int id = best_estimate(w, j, k, dir, &pv);
    accumulate(w, j, a * tau);
    const double lj = w.lb[j], uj = w.ub[j], lk = w.lb[k], uk = w.ub[k];
    if (j == k) {
      if (c > 0) {
        if (id >= 0 && pv >= -1e-6) {
          const ProductRow p = product_row(w, id);
          add_product_row(w, p, c, &rhs);
          if (p.dir != '=') sense = '<';
        } else if (!is_integer_col(w, k)) {
          const double v = w.x[k];  // tangent x^2 >= 2 v x - v^2
          accumulate(w, k, c * 2.0 * v);
          rhs += c * v * v;
          sense = '<';
        } else {
          double slope = 0, icpt = 0;
          rltcuts_integer_square_secant(w.x[k], lk, uk, &slope, &icpt);
          accumulate(w, k, c * slope);
          rhs -= c * icpt;
          sense = '<';
        }
      } else if (id >= 0) {
        const ProductRow p = product_row(w, id);
        add_product_row(w, p, c, &rhs);
        if (p.dir != '=') sense = '<';
      } else {
        if (!(lk > -kFactorBound && uk < kFactorBound)) {
          ok = false;
          break;
        }
        // x^2 <= (l + u) x - l u
        accumulate(w, k, c * (lk + uk));
        rhs += c * lk * uk;
        sense = '<';
      }
      continue;
    }
    if (id >= 0) {
      const ProductRow p = product_row(w, id);
      add_product_row(w, p, c, &rhs);
      if (p.dir != '=') sense = '<';
      continue;
    }
    // McCormick over the global bounds.
    double cj = 0, ck = 0, c0 = 0, bj = 0, bk = 0;
    if (c > 0) {
      const double v1 = lk * w.x[j] + lj * w.x[k] - lj * lk, v2 = uk * w.x[j] + uj * w.x[k] - uj * uk;
      if (!(v2 > v1)) cj = lk, ck = lj, c0 = -lj * lk, bj = lj, bk = lk;
      else cj = uk, ck = uj, c0 = -uj * uk, bj = uj, bk = uk;
    } else {
      const double v1 = lk * w.x[j] + uj * w.x[k] - lk * uj, v2 = uk * w.x[j] + lj * w.x[k] - uk * lj;
      if (!(v2 < v1)) cj = lk, ck = uj, c0 = -lk * uj, bj = uj, bk = lk;
      else cj = uk, ck = lj, c0 = -uk * lj, bj = lj, bk = uk;
    }
    if (!(std::fabs(bj) < kFactorBound && std::fabs(bk) < kFactorBound)) {
      ok = false;
      break;
    }
    accumulate(w, j, c * cj);
    accumulate(w, k, c * ck);
    rhs -= c * c0;
    sense = '<';
  }
  if (!ok) {
    clear_acc(w);
    return 0;
  }
  // Compress, then test the violation.
  w.cut_ind.clear();
  w.cut_val.clear();
  double act = 0, big = 0;
  for (int j : w.touched) {
    const double v = w.c(j).acc;
    w.c(j).acc = 0.0;
    *w.work += 4;
    if (std::fabs(v) <= kDropCoef) continue;
    w.cut_ind.push_back(j);
    w.cut_val.push_back(v);
    act += v * w.x[j];
    big = std::max(big, std::fabs(v));
  }
  w.touched.clear();
  const bool viol = sense == '=' ? std::fabs(act - rhs) > kCutViolation : act - rhs > kCutViolation;
  if (!viol || w.cut_ind.empty()) return 0;
  int clen = static_cast<int>(w.cut_ind.size());
  double small = big;
  for (double v : w.cut_val) small = std::min(small, std::fabs(v));
  if (big > kCoefRatio * small) {
    if (sense == '=') {
      // Only the '<' half of an equation keeps valid when terms move to their bounds.
      if (act - rhs <= kCutViolation) return 0;
      sense = '<';
    }
    cut_drop_small_coefs(w.lb, w.ub, &clen, &rhs, w.cut_ind.data(), w.cut_val.data(), big / kCoefRatio);
    if (clen == 0) return 0;
  }
  if (!cut_row_violation(clen, w.cut_ind.data(), w.cut_val.data(), sense, w.lb, w.ub, w.x, rhs, kCutViolation, 1e-6))
    return 0;
  if (violated) *violated = true;
  if (!full) return 0;
  if (int rc = cutset_add_new_cut(w.s, clen, w.cut_ind.data(), w.cut_val.data(), sense, kRltCutType, 1, &w.list, rhs,
                                  1.0, w.work);
      rc != 0)
    return rc;
  ++w.r(row).cuts;
  return 0;
}

// Rows holding column j become candidates for the factor of k when the relation
// x_j x_k (dir) E, of value ex at the point, is violated enough.
void collect_rows(Rlt& w, int j, int k, char dir, double ex, double sigma, double tau, int code) {
  if (w.c(j).pair_stamp == code) return;
  const double xjk = w.x[j] * w.x[k];
  double B = xjk - ex;
  char sep = 0;
  if (B >= kRelationViolation && (dir == '<' || dir == '=')) sep = '<';
  else if (B <= -kRelationViolation && (dir == '>' || dir == '=')) sep = '>';
  if (sep == 0 || B == 0.0) return;
  w.c(j).pair_stamp = code;
  if (j != k) {
    double best = 0;
    (void)best_estimate(w, j, k, sep, &best);
    B = xjk - best;
  }
  const ModelData* d = w.d;
  const double factor = sigma * w.x[k] + tau;
  for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) {
    const int i = d->RowIndex[q];
    *w.work += 4;
    if (i < 0 || i >= w.m) continue;
    if (w.r(i).mark || w.r(i).cuts > kMaxCutsPerRow) continue;
    const double C = row_sign(d, i) * d->ColValue[q];
    if (d->Sense[i] != '=') {
      if ((sep == '<' && sigma * C > 0) || (sep == '>' && sigma * C < 0)) continue;
      if (std::fabs(C * B) - w.r(i).slack * factor <= 1e-6) continue;
    }
    w.r(i).mark = 1;
    w.cand.push_back(i);
  }
}

int separate(Rlt& w, MipNode* node, int* cut_count) {
  const int n = w.n;
  MipState* s = w.s;
  WorkMeter meter;
  meter_init_start(&meter, w.work, 0);
  meter_set_limit(&meter, 1e8 + 0.1 * tree_root_state(s)->summed_work);
  const auto N = static_cast<std::size_t>(n);
  w.col.assign(N, ColumnWork{0.0, 0, {-1, -1}, {-1, -1}, {0.0, 0.0}, -1, 0});
  w.row.assign(static_cast<std::size_t>(w.m) + 1, RowWork{0.0, 0.0, 0.0, 0, 0, 0, 0});
  w.touched.reserve(N);
  w.cut_ind.reserve(N);
  w.cut_val.reserve(N);
  w.cand.reserve(static_cast<std::size_t>(w.m) + 1);
  build_product_index(w);
  build_reduced_rows(w);
  const ModelData* d = w.d;
  for (int k = 0; k < n; ++k) {
    *w.work += 1;
    if (w.ub[k] - w.lb[k] <= kFixedRange) continue;
    if (meter_limit_reached(&meter, w.work)) break;
    // A solve limit: no cut of this call reaches the node.
    if (misc_check_limits(w.env, nullptr) != 0) return 0;
    for (int f = 0; f < 2; ++f) {
      double sigma = 1, tau = 0;
      if (f == 0) {
        if (!(w.lb[k] > -kFactorBound)) continue;
        tau = -w.lb[k];
      } else {
        if (!(w.ub[k] < kFactorBound)) continue;
        sigma = -1;
        tau = w.ub[k];
      }
      const int code = f == 0 ? k + 1 : -(k + 1);
      // The product relations on k that the point violates.
      const int t0 = w.idx.empty() ? 0 : w.idx_start[static_cast<std::size_t>(k)];
      const int t1 = w.idx.empty() ? 0 : w.idx_start[static_cast<std::size_t>(k) + 1];
      for (int t = t0; t < t1; ++t) {
        const IndexEntry& e = w.idx[static_cast<std::size_t>(t)];
        const ProductRow p = product_row(w, e.id);
        *w.work += 9;
        collect_rows(w, e.other, k, p.dir, product_value(w, p), sigma, tau, code);
      }
      if (w.types[k] == 'B') collect_rows(w, k, k, '=', w.x[k], sigma, tau, code);
      int factor_cuts = 0;
      for (int i : w.cand) {
        w.r(i).mark = 0;
        *w.work += 2;
        if (factor_cuts > kMaxCutsPerFactor) continue;
        const bool eq = d->Sense[i] == '=';
        for (int side = eq ? -1 : 1; side <= 1; side += 2) {
          const bool ge = side < 0;
          const int rs = ge ? w.r(i).red_ge_start : w.r(i).red_start;
          const int re = ge ? w.r(i + 1).red_ge_start : w.r(i + 1).red_start;
          if (re - rs > kMaxReducedLen) continue;
          bool violated = false;
          const Term* rt = (ge ? w.red_ge.data() : w.red.data()) + rs;
          const double rrhs = ge ? w.r(i).red_ge_rhs : w.r(i).red_rhs;
          if (int rc = row_product_cut(w, k, sigma, tau, i, rt, re - rs, rrhs, '<', false, &violated); rc != 0)
            return rc;
          if (!violated) continue;
          const double sg = side * row_sign(d, i);
          EnvVector<Term>& full = w.full;
          full.clear();
          for (std::int64_t q = d->RowStart[i]; q < d->RowEnd[i]; ++q)
            full.push_back({d->RowColIndex[q], sg * d->RowValue[q]});
          const int before = w.list.count;
          if (int rc = row_product_cut(w, k, sigma, tau, i, full.data(), static_cast<int>(full.size()),
                                       sg * d->Rhs[i], row_sense(d, i), true, nullptr);
              rc != 0)
            return rc;
          factor_cuts += w.list.count - before;
        }
      }
      w.cand.clear();
    }
    *w.work += 2;
  }
  // Selection over the call's cuts, then the chosen ones go to the node.
  if (w.list.count == 0) return 0;
  CutList chosen{};
  int added = 0;
  const double dfac = param_dbl<kRowCutDenseFac>(w.env);
  int rc = cutset_select_cuts(node, &w.list, &chosen, w.x, tree_incumbent_vector(s), 0, -1, -1, 0.4, dfac,
                              2000000000, 2000000000, 0, nullptr, &added, nullptr, w.work);
  for (int t = 0; rc == 0 && t < chosen.count; ++t) {
    const CutRecord* c = chosen.records[t];
    rc = sideeffect_add_cut(node, c->len, c->ind, c->val, c->sense, c->type, c->level, w.work, c->rhs, 1.0);
    if (rc == 0) {
      ++*cut_count;
      *w.work += 6;
    }
  }
  cutset_free_list(w.env, &chosen);
  return rc;
}

}  // namespace

char rltcuts_product_direction(char sense, double m) {
  if (sense == '=') return '=';
  const bool upper = (sense == '<') == (m > 0);
  return upper ? '<' : '>';
}

void rltcuts_integer_square_secant(double v, double l, double u, double* slope, double* intercept) {
  double lo = 0, hi = 0;
  const double r = std::floor(v + 0.5);
  if (std::fabs(v - r) <= 1e-10) {
    if (v >= (l + u) / 2) {
      hi = r;
      lo = hi - 1;
    } else {
      lo = r;
      hi = lo + 1;
    }
  } else {
    lo = std::floor(v);
    hi = lo + 1;
  }
  if (lo < l) lo += 1, hi += 1;
  else if (hi > u) lo -= 1, hi -= 1;
  *slope = hi * hi - lo * lo;
  *intercept = lo * lo - *slope * lo;
}

int rltcuts_separate(MipNode* node, const double* x, int* cut_count, double* work) {
  // Guards: a node of a search with its cut pool, a point, an unscaled model.
  if (!node || !node->owner || !x) return 0;
  MipState* s = node->owner;
  SolverModel* model = s->model;
  if (!model || !model->Data || !s->cuts || !s->col_types) return 0;
  const ModelData* d = model->Data;
  if (d->ColScale || d->RowScale || (d->NegatedCols == 1 && d->ColNegated)) return 0;
  int scratch_count = 0;
  if (!cut_count) cut_count = &scratch_count;
  double scratch_work = 0;
  if (!work) work = &scratch_work;
  const int n = d->NumVars;
  // Nothing to multiply with: no binary column and no product row.
  bool any_binary = false;
  for (int j = 0; j < n && !any_binary; ++j) any_binary = s->col_types[j] == 'B';
  if (!any_binary && d->NumQConstrs == 0 && d->NumBilinear == 0 && productset_count(s->product_set) == 0) return 0;
  if (!d->RowStart)
    if (int rc = misc_build_row_matrix(model); rc != 0) return rc;
  try {
    Rlt w(model->Env);
    w.s = s;
    w.d = d;
    w.n = n;
    w.m = d->NumConstrs;
    w.nqc = d->NumQConstrs;
    w.nbil = d->NumBilinear;
    w.ps = s->product_set;
    w.level = s->cut.level[kCutRLT];
    w.lb = tree_local_lower_bounds(s);
    w.ub = tree_local_upper_bounds(s);
    w.x = x;
    w.types = s->col_types;
    w.work = work;
    if (!w.lb || !w.ub) return 0;
    return separate(w, node, cut_count);
  } catch (const std::bad_alloc&) {
    return 10001;
  }
}
