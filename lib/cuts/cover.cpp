// Knapsack cover cuts and the bound-substitution table (see cover.h).
//
// The table is built in two sweeps, each in three steps: statistics of every row by
// direction and category (continuous, integer, binary-like), derivation of the tightest
// variable bound of each column at the point, and writing of the chosen entries. The
// second sweep treats columns that got an entry in the first as binary-like terms and
// expands them. A cover cut is then made row by row: substitute, screen, complement,
// choose a minimal cover, lift it sequentially over a table of least weights, and
// undo the complements.
#include "cuts/cover.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "cuts/cut.h"
#include "mip/consset.h"
#include "mip/standin_sideeffect.h"
#include "mip/boundset.h"
#include "mip/context.h"
#include "mip/tree.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/sort.h"

namespace {

constexpr int kRowIntFeasTol = param_row("IntFeasTol");

// A column is fixed when its bounds are this close.
constexpr double kFixedWidth = 1e-10;
// Bounds beyond this magnitude are infinite.
constexpr double kInfinite = 1e30;
// A derived bound needs the bound it replaces the column by to be within this.
constexpr double kDerivedBoundLimit = 1e10;
// Derivation skips coefficients below this, or this many times below the row's largest.
constexpr double kMinDeriveCoef = 1e-4;
constexpr double kDeriveCoefRatio = 1000.0;
// Rows whose smallest coefficient is below this derive nothing.
constexpr double kMinRowCoef = 1e-9;
// A derived bound replaces the current one only when tighter at the point by this.
constexpr double kBoundImprove = 1e-6;
// Entry terms and knapsack coefficients below these go into the constant.
constexpr double kEntryTermTiny = 1e-10;
constexpr double kKnapsackTiny = 1e-13;
// A column within this of the bound its coefficient pushes against is put at that bound.
constexpr double kAtBound = 1e-6;
// Relative rounding of a row activity summed in doubles.
constexpr double kActivityRounding = 1e-12;
// The empty entries of the lifting table.
constexpr double kNoWeight = 1e100;

// Binary: typed so, or an integer column whose bounds lie within [0, 1] (the model is
// searched as loaded until presolve retypes such columns).
inline bool is_binary(char t, double l, double u) { return t == 'B' || (t == 'I' && l >= 0.0 && u <= 1.0); }
inline bool is_integer(char t, double l, double u) { return t == 'I' && !is_binary(t, l, u); }
inline bool is_fixed(double l, double u) { return u - l <= kFixedWidth; }
inline bool infinite(double v) { return v <= -kInfinite || v >= kInfinite; }

// The row-wise copy of the state's model, built when absent.
int ensure_rows(MipState* state) {
  const ModelData* d = state->model->Data;
  if (d->NumConstrs == 0 || d->RowStart) return 0;
  return misc_build_row_matrix(state->model);
}

// The model stores '>' rows negated, so every stored row reads as a '<' row or an
// equation.
inline double row_sign(char) { return 1.0; }

// ---------------------------------------------------------------------------------
// Bound-substitution table
// ---------------------------------------------------------------------------------

enum Side : int { kLower = 0, kUpper = 1 };

// Statistics of one row direction by category 0, 1, 2.
struct DirStats {
  double size[3];
  double lp[3];
  double bound[3];       // minimum activity over the category's terms (finite part)
  int inf[3];            // terms of the category whose bound is infinite
};

struct RowStats {
  DirStats dir[2];       // [0] stored direction, [1] negated direction
  double reduced_rhs;    // b minus the fixed columns' part, in the stored sign
  double max_abs;
  double min_abs;
  int has_nonbinary;
};

struct SubstBuilder {
  MipState* state;
  SolverEnv* env;
  const ModelData* d;
  const char* types;
  const double* lb;
  const double* ub;
  const double* x;
  int n, m;
  int mode;              // 1: bounds in binaries; 0: also bounds in binaries and integers
  double* work;
  // Per column and side.
  EnvBuffer<double> L, U;
  EnvBuffer<double> size[2];
  EnvBuffer<int> source[2];  // row i stored, m + i negated, -1 none
  EnvBuffer<int> entry_sweep[2];  // sweep in which the entry was written, 0 none
  EnvBuffer<signed char> kind[2];  // derived bound in binaries (2), in binaries and integers (1), 0 none
  int* pos[2];
  EnvBuffer<RowStats> rows;
  // Accumulator.
  EnvBuffer<double> acc;
  EnvBuffer<char> touched_mark;
  EnvBuffer<int> touched;
  int ntouched = 0;
  // Packed output.
  int* pind = nullptr;
  double* pval = nullptr;
  std::int64_t len = 0;
  std::int64_t cap = 0;
  bool out_of_memory = false;

  // A side that holds an entry takes its kind: it is expanded into its terms.
  int category(int j, int side) const {
    if (pos[side][j] >= 0) return kind[side][j];
    const char t = types[j];
    return is_binary(t, lb[j], ub[j]) ? 2 : is_integer(t, lb[j], ub[j]) ? 1 : 0;
  }

  void row_stats(int i) {
    RowStats& r = rows[i];
    std::memset(&r, 0, sizeof(r));
    const double sg = row_sign(d->Sense[i]);
    r.reduced_rhs = sg * d->Rhs[i];
    r.min_abs = 1e100;
    for (std::int64_t q = d->RowStart[i]; q < d->RowEnd[i]; ++q) {
      const int j = d->RowColIndex[q];
      const double a = sg * d->RowValue[q];
      if (is_fixed(lb[j], ub[j])) {
        r.reduced_rhs -= a * lb[j];
        continue;
      }
      r.max_abs = std::max(r.max_abs, std::fabs(a));
      r.min_abs = std::min(r.min_abs, std::fabs(a));
      if (!is_binary(types[j], lb[j], ub[j])) r.has_nonbinary = 1;
      for (int dir = 0; dir < 2; ++dir) {
        const double ad = dir == 0 ? a : -a;
        const int side = ad > 0 ? kLower : kUpper;
        const double bnd = ad > 0 ? lb[j] : ub[j];
        const int c = category(j, side);
        DirStats& s = r.dir[dir];
        s.size[c] += size[side][j];
        s.lp[c] += ad * x[j];
        if (infinite(bnd)) ++s.inf[c];
        else s.bound[c] += ad * bnd;
      }
    }
    *work += 4.0 * static_cast<double>(d->RowEnd[i] - d->RowStart[i]);
  }

  // Tries the derived bound t (in binaries) for column j on the side that a' gives.
  void offer(int j, double ad, double t, double T, int src, signed char k) {
    if (ad > 0) {
      if (!(lb[j] > -kDerivedBoundLimit)) return;
      if (t < U[j] + kBoundImprove && (t < U[j] - kBoundImprove || T < size[kUpper][j])) {
        U[j] = t;
        size[kUpper][j] = T;
        source[kUpper][j] = src;
        kind[kUpper][j] = k;
      }
    } else {
      if (!(ub[j] < kDerivedBoundLimit)) return;
      if (t > L[j] - kBoundImprove && (t > L[j] + kBoundImprove || T < size[kLower][j])) {
        L[j] = t;
        size[kLower][j] = T;
        source[kLower][j] = src;
        kind[kLower][j] = k;
      }
    }
  }

  void derive(int i) {
    const RowStats& r = rows[i];
    if (!r.has_nonbinary || !(r.min_abs > kMinRowCoef)) return;
    const double sg = row_sign(d->Sense[i]);
    const bool equation = d->Sense[i] == '=';
    for (int pass = equation ? 0 : 1; pass < 2; ++pass) {
      const int dir = pass == 0 ? 1 : 0;  // the negated direction first
      const double S = dir == 0 ? 1.0 : -1.0;
      const DirStats& s = r.dir[dir];
      const double C0 = s.size[0], C1 = s.size[1], C2 = s.size[2];
      // Mode 1 derives bounds in binaries only, so it needs binary-like terms.
      if (C1 + C2 == 0 || (mode == 1 && C2 == 0)) continue;
      const double T = C0 + C1 + C2;
      const double M01 = s.bound[0] + s.bound[1];
      const int inf01 = s.inf[0] + s.inf[1];
      const int src = dir == 0 ? i : m + i;
      for (std::int64_t q = d->RowStart[i]; q < d->RowEnd[i]; ++q) {
        const int j = d->RowColIndex[q];
        if (is_binary(types[j], lb[j], ub[j]) || is_fixed(lb[j], ub[j])) continue;
        const double ad = S * sg * d->RowValue[q];
        if (std::fabs(ad) < kMinDeriveCoef || kDeriveCoefRatio * std::fabs(ad) < r.max_abs) continue;
        if (pos[kLower][j] >= 0 || pos[kUpper][j] >= 0) continue;
        if (types[j] != 'C' && (mode == 0 || !is_integer(types[j], lb[j], ub[j]))) continue;
        const double ell = ad > 0 ? lb[j] : ub[j];
        if (infinite(ell)) continue;
        // Every other bound of the categories moved to the constant must be finite.
        if (C2 > 0 && inf01 == 0) {
          const double t = (S * r.reduced_rhs - s.lp[2] - (M01 - ad * ell)) / ad;
          offer(j, ad, t, T, src, 2);
        }
        // In binaries and integers: tried after the bound in binaries, so it replaces
        // one just taken only when tighter.
        if (mode == 0 && C1 > 0 && s.inf[0] == 0) {
          const double t = (S * r.reduced_rhs - s.lp[2] - s.lp[1] - (s.bound[0] - ad * ell)) / ad;
          offer(j, ad, t, T, src, 1);
        }
      }
      *work += 3.0 * static_cast<double>(d->RowEnd[i] - d->RowStart[i]);
    }
  }

  void acc_add(int k, double v) {
    if (!touched_mark[k]) {
      touched_mark[k] = 1;
      acc[k] = 0.0;
      touched[ntouched++] = k;
    }
    acc[k] += v;
  }
  void acc_clear() {
    for (int t = 0; t < ntouched; ++t) touched_mark[touched[t]] = 0;
    ntouched = 0;
  }

  [[nodiscard]] bool grow(std::int64_t need) {
    if (need <= cap) return true;
    void* a = malloc_realloc(env, pind, sizeof(int) * static_cast<std::size_t>(need));
    if (!a) return false;
    pind = static_cast<int*>(a);
    void* b = malloc_realloc(env, pval, sizeof(double) * static_cast<std::size_t>(need));
    if (!b) return false;
    pval = static_cast<double*>(b);
    cap = need;
    return true;
  }

  // Writes the entries whose source is row direction (i, dir) in sweep `sweep`.
  // Adds to the accumulator the terms of the entry at p times -a' and returns the
  // constant's share a' c.
  double expand(int p, double ad) {
    const int k = pind[p];
    for (int t = 1; t <= k; ++t) acc_add(pind[p + t], -ad * pval[p + t]);
    return ad * pval[p];
  }

  // Writes the entries of kind `want` whose source is row direction src, from the
  // expression in the accumulator with right-hand side rr; w_bound is the direction's
  // bound activity of the categories that go into the constant.
  void write_entries(int i, int dir, int sweep, int want, double rr, double w_bound) {
    const double S = dir == 0 ? 1.0 : -1.0;
    const double sg = row_sign(d->Sense[i]);
    const int src = dir == 0 ? i : m + i;
    for (std::int64_t q = d->RowStart[i]; q < d->RowEnd[i]; ++q) {
      const int j = d->RowColIndex[q];
      if (is_binary(types[j], lb[j], ub[j]) || is_fixed(lb[j], ub[j])) continue;
      const double ad = S * sg * d->RowValue[q];
      const int side = ad > 0 ? kUpper : kLower;
      if (pos[side][j] >= 0 || source[side][j] != src || kind[side][j] != want) continue;
      const double ell = ad > 0 ? lb[j] : ub[j];
      const double w = w_bound - ad * ell;
      double c = (rr - w) / ad;
      // Expanded entries can hold more terms than the estimate counted.
      if (len + 1 + ntouched > cap && !grow(2 * (len + 1 + ntouched))) {
        out_of_memory = true;
        return;
      }
      const std::int64_t p = len;
      int k = 0;
      bool ok = true;
      for (int t = 0; t < ntouched; ++t) {
        const int col = touched[t];
        const double v = acc[col] / ad;
        if (std::fabs(acc[col]) > kEntryTermTiny) {
          pind[p + 1 + k] = col;
          pval[p + 1 + k] = v;
          ++k;
          continue;
        }
        // A tiny term goes into the constant at the bound that keeps the entry valid.
        const bool keep_upper = side == kUpper;
        const double bnd = (v > 0) == keep_upper ? ub[col] : lb[col];
        if (v == 0.0) continue;
        if (infinite(bnd)) {
          ok = false;
          break;
        }
        c += v * bnd;
      }
      if (!ok) continue;
      pind[p] = k;
      pval[p] = c;
      pos[side][j] = static_cast<int>(p);
      entry_sweep[side][j] = sweep;
      size[side][j] = k;
      len += k + 1;
    }
  }

  // Writes the entries whose source is row direction (i, dir) in sweep `sweep`: those in
  // binaries from the row's binaries (and the first sweep's entries in binaries), then,
  // in mode 0, those in binaries and integers from that expression with the integer
  // columns and the first sweep's entries of that kind added.
  void write_direction(int i, int dir, int sweep) {
    const RowStats& r = rows[i];
    const DirStats& s = r.dir[dir];
    const double S = dir == 0 ? 1.0 : -1.0;
    const double sg = row_sign(d->Sense[i]);
    double rr = S * r.reduced_rhs;
    for (std::int64_t q = d->RowStart[i]; q < d->RowEnd[i]; ++q) {
      const int j = d->RowColIndex[q];
      if (is_fixed(lb[j], ub[j])) continue;
      const double ad = S * sg * d->RowValue[q];
      if (is_binary(types[j], lb[j], ub[j])) {
        acc_add(j, -ad);
        continue;
      }
      if (sweep != 2) continue;
      const int side = ad > 0 ? kLower : kUpper;
      if (pos[side][j] < 0 || entry_sweep[side][j] != 1 || kind[side][j] != 2) continue;
      rr -= expand(pos[side][j], ad);
    }
    *work += 2.0 * static_cast<double>(d->RowEnd[i] - d->RowStart[i]);
    write_entries(i, dir, sweep, 2, rr, s.bound[0] + s.bound[1]);
    if (mode == 0) {
      for (std::int64_t q = d->RowStart[i]; q < d->RowEnd[i]; ++q) {
        const int j = d->RowColIndex[q];
        if (is_fixed(lb[j], ub[j]) || is_binary(types[j], lb[j], ub[j])) continue;
        const double ad = S * sg * d->RowValue[q];
        const int side = ad > 0 ? kLower : kUpper;
        const bool from_first = pos[side][j] >= 0 && entry_sweep[side][j] == 1;
        if (!from_first && is_integer(types[j], lb[j], ub[j])) acc_add(j, -ad);
        else if (sweep == 2 && from_first && kind[side][j] == 1) rr -= expand(pos[side][j], ad);
      }
      *work += 2.0 * static_cast<double>(d->RowEnd[i] - d->RowStart[i]);
      write_entries(i, dir, sweep, 1, rr, s.bound[0]);
    }
    acc_clear();
  }

  // Step C. false: the size limit was passed (nothing written in this sweep).
  [[nodiscard]] int collect_and_write(int sweep, bool* stopped) {
    *stopped = false;
    const double limit = std::min(1e8, 2.0 * (static_cast<double>(d->NumNZs) + 500000.0));
    // Row directions listed: bit 1 stored, bit 2 negated.
    EnvBuffer<unsigned char> listed;
    if (!listed.alloc_zeroed(env, static_cast<std::size_t>(m))) return 10001;
    double estimate = 0.0;
    bool any = false;
    for (int j = 0; j < n; ++j) {
      for (int side = 0; side < 2; ++side) {
        const int src = source[side][j];
        if (src < 0 || pos[side][j] >= 0) continue;
        const int i = src % m;
        const int dir = src >= m ? 1 : 0;
        const DirStats& ds = rows[i].dir[dir];
        estimate += (kind[side][j] == 1 ? ds.size[1] + ds.size[2] : ds.size[2]) + 1.0;
        if (static_cast<double>(len) + estimate > limit) {
          *stopped = true;
          return 0;
        }
        listed[i] |= static_cast<unsigned char>(dir == 0 ? 1 : 2);
        any = true;
      }
    }
    *work += 2.0 * n;
    if (!any) return 0;
    // Room for the estimate plus the terms a row can hold in full.
    std::int64_t room = len + static_cast<std::int64_t>(estimate);
    for (int i = 0; i < m; ++i)
      if (listed[i]) room += 2 * (d->RowEnd[i] - d->RowStart[i]) + 2;
    if (!grow(room + 1)) return 10001;
    for (int i = 0; i < m && !out_of_memory; ++i) {
      if (listed[i] & 2) write_direction(i, 1, sweep);
      if (listed[i] & 1) write_direction(i, 0, sweep);
    }
    return out_of_memory ? 10001 : 0;
  }
};

}  // namespace

int cover_build_bound_substitution(MipState* state, const double* x, int mode, const int* implied_lower,
                                   const int* implied_upper, int* pos_lower, int* pos_upper, int** packed_ind,
                                   double** packed_val, double* work) {
  *packed_ind = nullptr;
  *packed_val = nullptr;
  SubstBuilder b;
  b.state = state;
  b.env = state->model->Env;
  b.d = state->model->Data;
  b.types = state->col_types;
  b.lb = tree_local_lower_bounds(state);
  b.ub = tree_local_upper_bounds(state);
  b.x = x;
  b.n = b.d->NumVars;
  b.m = b.d->NumConstrs;
  b.work = work;
  b.pos[kLower] = pos_lower;
  b.pos[kUpper] = pos_upper;
  const int n = b.n, m = b.m;
  for (int j = 0; j < n; ++j) pos_lower[j] = pos_upper[j] = -1;
  b.mode = mode == 0 ? 0 : 1;
  if (m == 0 || n == 0 || !cut_stored_form_is_plain(b.d)) return 0;
  if (int rc = ensure_rows(state); rc != 0) return rc;
  const auto un = static_cast<std::size_t>(n);
  if (!b.L.alloc_zeroed(b.env, un) || !b.U.alloc_zeroed(b.env, un) || !b.size[0].alloc_zeroed(b.env, un) ||
      !b.size[1].alloc_zeroed(b.env, un) || !b.source[0].alloc_zeroed(b.env, un) ||
      !b.source[1].alloc_zeroed(b.env, un) || !b.entry_sweep[0].alloc_zeroed(b.env, un) ||
      !b.entry_sweep[1].alloc_zeroed(b.env, un) || !b.rows.alloc_zeroed(b.env, static_cast<std::size_t>(m)) ||
      !b.acc.alloc_zeroed(b.env, un) || !b.touched_mark.alloc_zeroed(b.env, un) ||
      !b.touched.alloc_zeroed(b.env, un) || !b.kind[0].alloc_zeroed(b.env, un) ||
      !b.kind[1].alloc_zeroed(b.env, un))
    return 10001;
  // The simple bounds, tightened at x by the best implied bounds.
  for (int j = 0; j < n; ++j) {
    b.L[j] = b.lb[j];
    b.U[j] = b.ub[j];
    b.size[0][j] = b.size[1][j] = 1.0;
    b.source[0][j] = b.source[1][j] = -1;
    for (int side = 0; side < 2; ++side) {
      const int* best = side == 0 ? implied_lower : implied_upper;
      if (!best || best[j] < 0) continue;
      int y = -1;
      double coef = 0.0, constant = 0.0;
      boundset_get_implied_bound(state, best[j], &y, &coef, &constant);
      if (y < 0) continue;
      const double t = coef * x[y] + constant;
      if (side == 0) b.L[j] = std::max(b.L[j], t);
      else b.U[j] = std::min(b.U[j], t);
    }
  }
  *work += 4.0 * n;

  auto release = [&]() {
    malloc_free(b.env, b.pind);
    malloc_free(b.env, b.pval);
    b.pind = nullptr;
    b.pval = nullptr;
  };
  for (int sweep = 1; sweep <= 2; ++sweep) {
    for (int i = 0; i < m; ++i) b.row_stats(i);
    for (int i = 0; i < m; ++i) b.derive(i);
    bool stopped = false;
    if (int rc = b.collect_and_write(sweep, &stopped); rc != 0) {
      release();
      return rc;
    }
    if (stopped) {
      if (sweep == 1) {
        release();
        b.len = 0;
      } else {
        // Keep the first sweep's table: forget the second sweep's choices.
        for (int j = 0; j < n; ++j)
          for (int side = 0; side < 2; ++side)
            if (b.entry_sweep[side][j] == 2) b.pos[side][j] = -1;
      }
      break;
    }
  }
  if (b.len == 0) {
    release();
    return 0;
  }
  // Shrink to the length used (a failed shrink keeps the larger block).
  if (void* p = malloc_realloc(b.env, b.pind, sizeof(int) * static_cast<std::size_t>(b.len))) b.pind = static_cast<int*>(p);
  if (void* p = malloc_realloc(b.env, b.pval, sizeof(double) * static_cast<std::size_t>(b.len)))
    b.pval = static_cast<double*>(p);
  *packed_ind = b.pind;
  *packed_val = b.pval;
  return 0;
}

// ---------------------------------------------------------------------------------
// Row substitution
// ---------------------------------------------------------------------------------

void cover_substitute_row(const MipState* state, const char* types, const double* x, const double* lb,
                          const double* ub, const int* implied_lower, const int* implied_upper,
                          const int* subst_lower, const int* subst_upper, const int* table_ind,
                          const double* table_val, double rhs, double scale, int count, const int* ind,
                          const double* val, int* out_count, int* out_ind, double* out_val, double* out_rhs,
                          int* posmap, double* work) {
  double R = scale * rhs;
  int k = 0;
  auto add = [&](int col, double v) {
    const int p = posmap[col];
    if (p >= 0 && p < k && out_ind[p] == col) {
      out_val[p] += v;
      return;
    }
    posmap[col] = k;
    out_ind[k] = col;
    out_val[k] = v;
    ++k;
  };
  const bool table = subst_lower && subst_upper && table_ind && table_val;
  for (int e = 0; e < count; ++e) {
    const int j = ind[e];
    const double v = scale * val[e];
    if (v == 0.0) continue;
    const bool bin = is_binary(types[j], lb[j], ub[j]);
    if (!bin && x && ((v > 0 && x[j] < lb[j] + kAtBound) || (v < 0 && x[j] > ub[j] - kAtBound))) {
      const double bnd = v > 0 ? lb[j] : ub[j];
      if (!infinite(bnd)) {
        R -= v * bnd;
        continue;
      }
    }
    if (!bin && table) {
      const int p = v > 0 ? subst_lower[j] : subst_upper[j];
      if (p >= 0) {
        const int terms = table_ind[p];
        R -= v * table_val[p];
        for (int t = 1; t <= terms; ++t) add(table_ind[p + t], v * table_val[p + t]);
        *work += 6.0 * terms;
        continue;
      }
    }
    if (bin) {
      add(j, v);
      continue;
    }
    // An implied bound in one binary, on the side that bounds v x_j from below.
    const int* best = v > 0 ? implied_lower : implied_upper;
    if (best && best[j] >= 0) {
      int y = -1;
      double coef = 0.0, constant = 0.0;
      boundset_get_implied_bound(state, best[j], &y, &coef, &constant);
      if (y >= 0) {
        R -= v * constant;
        add(y, v * coef);
        continue;
      }
    }
    const double bnd = v > 0 ? lb[j] : ub[j];
    if (infinite(bnd)) {
      *out_count = 0;
      *out_rhs = 0.0;
      return;
    }
    R -= v * bnd;
  }
  *work += 12.0 * count;
  int kept = 0;
  for (int p = 0; p < k; ++p) {
    const int col = out_ind[p];
    const double c = out_val[p];
    if (is_fixed(lb[col], ub[col])) {
      R -= c * lb[col];
      continue;
    }
    if (std::fabs(c) < kKnapsackTiny) {
      if (!cut_move_term_to_rhs(c, lb[col], ub[col], &R)) {
        *out_count = 0;
        *out_rhs = 0.0;
        return;
      }
      continue;
    }
    out_ind[kept] = col;
    out_val[kept] = c;
    ++kept;
  }
  *work += 6.0 * k;
  *out_count = kept;
  *out_rhs = R;
}

// ---------------------------------------------------------------------------------
// Cover choice and lifting
// ---------------------------------------------------------------------------------

namespace {

// T[z]: the least weight of placed items whose lifted coefficients sum to exactly z.
// The table stands for size entries (its work counts them) but holds only the leading
// ones an index reached so far: the rest are kNoWeight until written, and a cover rarely
// reaches far into a table sized by the model's columns.
struct LiftingTable {
  SolverEnv* env;
  double* T = nullptr;
  std::int64_t size = 0;
  std::int64_t held = 0;

  ~LiftingTable() { malloc_free(env, T); }

  [[nodiscard]] bool init(std::int64_t n) {
    size = n;
    return hold(std::min<std::int64_t>(n, 64) - 1);
  }
  // Holds entries up to index top. false when memory runs out.
  [[nodiscard]] bool hold(std::int64_t top) {
    if (top < held) return true;
    const std::int64_t nh = std::max(2 * held, top + 1);
    void* p = malloc_realloc(env, T, sizeof(double) * static_cast<std::size_t>(nh));
    if (!p) return false;
    T = static_cast<double*>(p);
    for (std::int64_t z = held; z < nh; ++z) T[z] = kNoWeight;
    if (held == 0) T[0] = 0.0;
    held = nh;
    return true;
  }
  // Doubles until index `top` fits. false when memory runs out.
  [[nodiscard]] bool fit(std::int64_t top, double* work) {
    if (top >= size) {
      std::int64_t ns = size;
      while (top >= ns) ns *= 2;
      *work += static_cast<double>(ns - size);
      size = ns;
    }
    return hold(top);
  }
  // Places an item of coefficient alpha and weight w, updating T up to top.
  void insert(std::int64_t top, std::int64_t alpha, double w, double* work) {
    if (alpha <= 0 || alpha > top) return;
    for (std::int64_t z = top; z >= alpha; --z) T[z] = std::min(T[z], T[z - alpha] + w);
    *work += 2.0 * static_cast<double>(top - alpha + 1);
  }
  // The largest z <= zmax with T[z] < q; -1 when none.
  std::int64_t largest_below(std::int64_t zmax, double q) const {
    for (std::int64_t z = zmax; z >= 0; --z)
      if (T[z] < q) return z;
    return -1;
  }
};

// Up-lifts the items order[from..to) against capacity r and right-hand side R; with
// a growing top the top rises with each coefficient, else it stays at R.
[[nodiscard]] bool lift_items(LiftingTable& tab, const int* order, int from, int to, const double* weight,
                              double r, std::int64_t R, bool growing, std::int64_t* top, int* lifted,
                              double* work) {
  for (int p = from; p < to; ++p) {
    const double w = weight[order[p]];
    const double q = r - w;
    std::int64_t alpha;
    if (tab.T[R] < q) {
      alpha = 0;
    } else {
      const std::int64_t z = R > 0 ? tab.largest_below(R - 1, q) : -1;
      alpha = z < 0 ? R + 1 : R - z;
    }
    *work += static_cast<double>(alpha);
    lifted[p] = static_cast<int>(alpha);
    if (alpha == 0) continue;
    if (growing) {
      *top += alpha;
      if (!tab.fit(*top, work)) return false;
      tab.insert(*top, alpha, w, work);
    } else {
      tab.insert(R, alpha, w, work);
    }
  }
  *work += 3.0 * (to - from);
  return true;
}

}  // namespace

int cover_find_and_lift(SolverEnv* env, int first_size, int count, const int* items, const double* weight,
                        const int* flags, const double* xt, const double* keys, double b, double c, int* out_len,
                        double* out_rhs, int* out_ind, double* out_val, int* order, int* lifted, double* work) {
  *out_len = 0;
  *out_rhs = 0.0;
  if (count <= 0) return 0;
  LiftingTable tab{env};
  if (!tab.init(static_cast<std::int64_t>(first_size) + 1)) return 10001;
  *work += first_size + 1.0;
  std::memcpy(order, items, sizeof(int) * static_cast<std::size_t>(count));
  *work += 2.0 * count;
  sort_index_by_dbl_desc(count, xt, order);

  // Items at 1 are fixed in N1 and down-lifted after the cover.
  int n1 = 0;
  double r = b;
  while (n1 < count && xt[order[n1]] >= 1.0 - c) r -= weight[order[n1++]];
  *work += 3.0 * n1;
  if (r < 0 || n1 == count) return 0;

  // Greedy cover by decreasing value, stopping at the first item that overfills r.
  double S = 0.0;
  int end = n1;
  while (end < count && S <= r) S += weight[order[end++]];
  if (S <= r || xt[order[end - 1]] <= c) return 0;

  // Minimal cover: drop items from the last while the rest still overfills r; the
  // dropped ones follow the cover in their order (out_ind, of at least count entries,
  // serves as the buffer).
  for (int p = n1; p < end; ++p) lifted[p] = 1;
  int kept = end - n1;
  for (int p = end - 1; p >= n1; --p) {
    const double w = weight[order[p]];
    if (S - w > r) {
      S -= w;
      lifted[p] = 0;
      --kept;
    }
  }
  {
    int k = 0;
    for (int p = n1; p < end; ++p)
      if (lifted[p]) out_ind[k++] = order[p];
    for (int p = n1; p < end; ++p)
      if (!lifted[p]) out_ind[k++] = order[p];
    std::memcpy(order + n1, out_ind, sizeof(int) * static_cast<std::size_t>(end - n1));
  }
  const int cover_end = n1 + kept;
  if (static_cast<double>(cover_end) * count > 1e9) return 0;

  // The cover: coefficient 1 each, right-hand side |C| - 1.
  std::int64_t R = kept - 1;
  for (int k = 0; k < kept; ++k) {
    lifted[n1 + k] = 1;
    if (!tab.fit(k + 1, work)) return 10001;
    tab.insert(k + 1, 1, weight[order[n1 + k]], work);
  }

  // Up-lifting, first batch: items after the cover with a value of at least c.
  int first_end = cover_end;
  while (first_end < count && xt[order[first_end]] >= c) ++first_end;
  std::int64_t top = kept;
  if (!lift_items(tab, order, cover_end, first_end, weight, r, R, true, &top, lifted, work)) return 10001;

  // Only a violated cut is worth the rest.
  double act = 0.0;
  for (int p = n1; p < first_end; ++p) act += lifted[p] * xt[order[p]];
  if (static_cast<double>(R) + 0.01 > act) return 0;

  // Down-lifting of N1, by key ascending when keys are given.
  if (keys && n1 > 1) sort_index_by_dbl_asc(n1, keys, order);
  std::int64_t K = 0;
  for (int p = n1; p < first_end; ++p) K += lifted[p];
  for (int p = 0; p < n1; ++p) {
    const double w = weight[order[p]];
    r += w;
    if (!tab.fit(K, work)) return 10001;
    const std::int64_t z = tab.largest_below(K, r);
    const std::int64_t alpha = std::max<std::int64_t>(0, z - R);
    K += alpha;
    R += alpha;
    if (!tab.fit(K, work)) return 10001;
    tab.insert(K, alpha, w, work);
    lifted[p] = static_cast<int>(alpha);
  }

  // Up-lifting, last batch: the remaining items against the full capacity, top at R.
  if (keys && count - first_end > 1) sort_index_by_dbl_asc(count - first_end, keys, order + first_end);
  if (!tab.fit(R, work)) return 10001;
  if (!lift_items(tab, order, first_end, count, weight, b, R, false, &top, lifted, work)) return 10001;

  // Output: cover, first batch, N1, last batch; complements undone.
  int len = 0;
  double rhs = static_cast<double>(R);
  auto emit = [&](int p) {
    if (lifted[p] <= 0) return;
    const int col = order[p];
    const double a = lifted[p];
    if (flags[col]) {
      out_ind[len] = col;
      out_val[len] = -a;
      rhs -= a;
    } else {
      out_ind[len] = col;
      out_val[len] = a;
    }
    ++len;
  };
  for (int p = n1; p < first_end; ++p) emit(p);
  for (int p = 0; p < n1; ++p) emit(p);
  for (int p = first_end; p < count; ++p) emit(p);
  *work += 4.0 * len;
  *out_len = len;
  *out_rhs = rhs;
  return 0;
}

// ---------------------------------------------------------------------------------
// Rows to cuts
// ---------------------------------------------------------------------------------

int cover_separate_row(MipNode* node, MipState* state, const double* lb, const double* ub, const double* x,
                       const double* keys, const int* implied_lower, const int* implied_upper,
                       const int* subst_lower, const int* subst_upper, double rhs, double scale,
                       const int* table_ind, const double* table_val, int count, const int* ind, const double* val,
                       CoverScratch* s, int cut_type, int cut_rank, int* cut_count, double* work) {
  const SolverEnv* env = state->model->Env;
  int n = 0;
  double G = 0.0;
  cover_substitute_row(state, state->col_types, x, lb, ub, implied_lower, implied_upper, subst_lower, subst_upper,
                       table_ind, table_val, rhs, scale, count, ind, val, &n, s->items, s->cut_val, &G, s->flag,
                       work);
  if (n <= 1) return 0;

  const double eps = param_dbl<kRowIntFeasTol>(env);
  bool equal = true;
  double D = 0, E = 0, X = 0, F = 1, Gp = G;
  const double w1 = std::fabs(s->cut_val[0]);
  for (int t = 0; t < n; ++t) {
    const int j = s->items[t];
    const double w = s->cut_val[t];
    const double aw = std::fabs(w);
    const double xt = w > 0 ? x[j] : 1.0 - x[j];
    if (std::fabs(aw - w1) > 1e-10) equal = false;
    if (xt > eps) D += aw;
    E += aw * xt;
    X += xt;
    F = std::max(F, aw);
    if (w < 0) Gp += aw;
  }
  *work += 3.0 * n;
  // The point violates the knapsack row itself: no cover can cut it. Rounding is no
  // violation: the activity of a tight row with large weights often lands an ulp above
  // Gp, and the tight rows are where covers matter most.
  if (E > Gp + kActivityRounding * std::max({1.0, std::fabs(Gp), E})) return 0;
  // A small margin keeps lifted coefficients on the valid side of integral weights.
  const double b = Gp + 1e-6 * std::max(F, std::fabs(Gp));
  if (equal || D <= b + 1e-10 || X <= 1.000001) return 0;

  for (int t = 0; t < n; ++t) {
    const int j = s->items[t];
    const double w = s->cut_val[t];
    if (w > 0) {
      s->flag[j] = 0;
      s->xt[j] = x[j];
      s->weight[j] = w;
    } else {
      s->flag[j] = 1;
      s->xt[j] = 1.0 - x[j];
      s->weight[j] = -w;
    }
  }
  *work += 6.0 * n + 5.0 * std::max(n, 1);

  int len = 0;
  double cut_rhs = 0.0;
  const int ncols = state->model->Data->NumVars;
  if (int rc = cover_find_and_lift(state->model->Env, ncols, n, s->items, s->weight, s->flag, s->xt, keys, b, eps,
                                   &len, &cut_rhs, s->cut_ind, s->cut_val, s->order, s->lifted, work);
      rc != 0)
    return rc;
  if (len <= 0) return 0;
  if (int rc = sideeffect_add_cut(node, len, s->cut_ind, s->cut_val, '<', cut_type, cut_rank, work, cut_rhs, 1.0);
      rc != 0)
    return rc;
  if (cut_count) ++*cut_count;
  return 0;
}

namespace {

// The worker's learned conflict rows are knapsack rows as well; they are read only when
// the worker learned them in this very state (another state's columns differ).
int cover_separate_conflicts(MipNode* node, MipState* state, WorkerContext* worker, const double* lb,
                             const double* ub, const double* x, const double* keys, const int* implied_lower,
                             const int* implied_upper, const int* subst_lower, const int* subst_upper,
                             const int* table_ind, const double* table_val, int use_conflicts, CoverScratch* s,
                             int* cut_count, double* work) {
  if (!use_conflicts || !worker || !worker->conflicts || worker->conflicts->owner != state) return 0;
  const ConflictStore* store = worker->conflicts->store;
  const int rows = consset_row_count(store);
  // Cuts from learned rows are ranked far above those from the model's rows.
  constexpr int kRankFromConflicts = 100;
  for (int r = 0; r < rows; ++r) {
    double rhs = 0.0;
    int len = 0;
    const int* ind = nullptr;
    const double* val = nullptr;
    consset_get_row(store, r, &rhs, &len, &ind, &val, nullptr);
    if (int rc = cover_separate_row(node, state, lb, ub, x, keys, implied_lower, implied_upper, subst_lower,
                                    subst_upper, rhs, 1.0, table_ind, table_val, len, ind, val, s, kCutIdxCover,
                                    kRankFromConflicts, cut_count, work);
        rc != 0)
      return rc;
    *work += 3.0;
  }
  return 0;
}

}  // namespace

int cover_separate(MipNode* node, MipState* state, WorkerContext* worker, const double* x, const double* keys,
                   const int* implied_lower, const int* implied_upper, const int* subst_lower,
                   const int* subst_upper, const int* table_ind, const double* table_val, int use_conflicts,
                   int* cut_count, double* work) {
  SolverEnv* env = state->model->Env;
  const ModelData* d = state->model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  if (!cut_stored_form_is_plain(d)) return 0;
  if (int rc = ensure_rows(state); rc != 0) return rc;
  const auto un = static_cast<std::size_t>(std::max(n, 1));
  EnvBuffer<double> xt, weight, cut_val, absk;
  EnvBuffer<int> items, flag, order, lifted, cut_ind;
  if (!xt.alloc_zeroed(env, un) || !weight.alloc_zeroed(env, un) || !cut_val.alloc_zeroed(env, un) ||
      !items.alloc_zeroed(env, un) || !flag.alloc_zeroed(env, un) || !order.alloc_zeroed(env, un) ||
      !lifted.alloc_zeroed(env, un) || !cut_ind.alloc_zeroed(env, un))
    return 10001;
  // Stale entries of the position map must not point inside a fresh output list.
  for (int j = 0; j < n; ++j) flag[j] = -1;
  const double* key = nullptr;
  if (keys) {
    if (!absk.alloc_zeroed(env, un)) return 10001;
    for (int j = 0; j < n; ++j) absk[j] = std::fabs(keys[j]);
    key = absk.data();
    *work += 2.0 * std::max(n, 1);
  }
  CoverScratch s{xt.data(), items.data(), weight.data(), flag.data(), order.data(), lifted.data(), cut_ind.data(),
                 cut_val.data()};
  const double* lb = tree_local_lower_bounds(state);
  const double* ub = tree_local_upper_bounds(state);
  constexpr int kRankFromRows = 1;
  for (int i = 0; i < m; ++i) {
    const int cnt = static_cast<int>(d->RowEnd[i] - d->RowStart[i]);
    const int* ri = d->RowColIndex + d->RowStart[i];
    const double* rv = d->RowValue + d->RowStart[i];
    const char sense = d->Sense[i];
    // Equations both ways, the negated one first.
    const double first = sense == '=' ? -1.0 : 1.0;
    if (int rc = cover_separate_row(node, state, lb, ub, x, key, implied_lower, implied_upper, subst_lower,
                                    subst_upper, d->Rhs[i], first, table_ind, table_val, cnt, ri, rv, &s,
                                    kCutIdxCover, kRankFromRows, cut_count, work);
        rc != 0)
      return rc;
    if (sense == '=') {
      if (int rc = cover_separate_row(node, state, lb, ub, x, key, implied_lower, implied_upper, subst_lower,
                                      subst_upper, d->Rhs[i], 1.0, table_ind, table_val, cnt, ri, rv, &s,
                                      kCutIdxCover, kRankFromRows, cut_count, work);
          rc != 0)
        return rc;
    }
  }
  *work += 2.0 * m;
  return cover_separate_conflicts(node, state, worker, lb, ub, x, key, implied_lower, implied_upper, subst_lower,
                                  subst_upper, table_ind, table_val, use_conflicts, &s, cut_count, work);
}

int cover_cut_from_row(MipState* state, int first_size, const char* types, const double* lb, const double* ub,
                       const double* x, const double* keys, const int* implied_lower, const int* implied_upper,
                       double rhs, double c, int count, const int* ind, const double* dense_val, CoverScratch* s,
                       int* out_len, double* out_rhs, int* out_ind, double* out_val, double* work) {
  *out_len = 0;
  *out_rhs = 0.0;
  // Gather the row's coefficients (the knapsack output reuses cut_val as its buffer).
  EnvBuffer<double> vals;
  if (!vals.alloc_zeroed(state->model->Env, static_cast<std::size_t>(std::max(count, 1)))) return 10001;
  for (int k = 0; k < count; ++k) vals[k] = dense_val[ind[k]];
  int n = 0;
  double R = 0.0;
  cover_substitute_row(state, types, x, lb, ub, implied_lower, implied_upper, nullptr, nullptr, nullptr, nullptr,
                       rhs, 1.0, count, ind, vals.data(), &n, s->items, s->cut_val, &R, s->flag, work);
  double G = R + 0.001;
  double act = 0.0;
  for (int t = 0; t < n; ++t) act += s->cut_val[t] * x[s->items[t]];
  if (G < act) return 0;
  bool equal = true;
  const double w1 = n > 0 ? std::fabs(s->cut_val[0]) : 0.0;
  for (int t = 0; t < n; ++t) {
    const int j = s->items[t];
    const double w = s->cut_val[t];
    if (std::fabs(std::fabs(w) - w1) > 1e-10) equal = false;
    if (w > 0) {
      s->flag[j] = 0;
      s->xt[j] = x[j];
      s->weight[j] = w;
    } else {
      s->flag[j] = 1;
      s->xt[j] = 1.0 - x[j];
      s->weight[j] = -w;
      G -= w;
    }
  }
  *work += 18.0 * n;
  double D = 0.0, X = 0.0;
  for (int t = 0; t < n; ++t) {
    const int j = s->items[t];
    if (s->xt[j] > c) {
      D += s->weight[j];
      X += s->xt[j];
    }
  }
  if (n < 2 || equal || G >= D || X <= 1.000001) return 0;
  return cover_find_and_lift(state->model->Env, first_size, n, s->items, s->weight, s->flag, s->xt, keys, G, c,
                             out_len, out_rhs, out_ind, out_val, s->order, s->lifted, work);
}
