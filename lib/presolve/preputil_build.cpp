// The working-model build: copies a model's data into a new PresolveWork and settles
// its representation, in this order: sizes and storage mode, scalars and arrays, column
// types and protection, SOS, semi-continuous folding, the symmetric quadratic objective,
// quadratic rows, the matrix (linked lists, or compressed arrays for a plain LP), bound
// clipping, negation of negative semi-continuous ranges, lazy rows and the cutoff.
#include "presolve/preputil_build.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "model/savedsols.h"
#include "presolve/gctranslate.h"
#include "model/model.h"
#include "presolve/lpprecs.h"
#include "presolve/lpprep.h"
#include "presolve/preplog.h"
#include "presolve/prepmark.h"
#include "presolve/preputil.h"
#include "presolve/standins.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kOutOfMemory = 10001;
constexpr int kQTooLarge = 10025;
// Entries of this magnitude or less are not loaded.
constexpr double kDroppedEntry = 1e-13;
// Spare nodes of the first block: at least this many.
constexpr std::int64_t kMinSpareNodes = 10000;
// Symmetric Q storage above this many off-diagonal entries is refused.
constexpr std::int64_t kMaxSymmetricQ = 2000000000;
// Priorities at or beyond this value of MINBPFORBID protect nothing.
constexpr int kNoProtection = 2000000000;
// Semi-continuous thresholds round within this of an integer.
constexpr double kSemicontRound = 1e-5;

template <class T>
bool alloc(SolverEnv* env, T*& p, std::int64_t n, bool zero = false) {
  if (n <= 0) return true;
  p = static_cast<T*>(zero ? malloc_calloc(env, static_cast<std::size_t>(n), sizeof(T))
                           : malloc_alloc(env, static_cast<std::size_t>(n) * sizeof(T)));
  return p != nullptr;
}

// Total linear and quadratic terms of the quadratic constraints and bilinear rows.
struct QuadSizes {
  std::int64_t qc_lin = 0, qc_quad = 0, bl_lin = 0;
};

QuadSizes quad_sizes(const ModelData* d) {
  QuadSizes s;
  if (d->NumQConstrs > 0) {
    s.qc_lin = d->QCLinStart[d->NumQConstrs];
    s.qc_quad = d->QCQuadStart[d->NumQConstrs];
  }
  if (d->NumBilinear > 0) s.bl_lin = d->BLStart[d->NumBilinear];
  return s;
}

// Semi-continuous folding of one column; returns the threshold (0: none).
double fold_semicontinuous(PresolveWork* w, int j, bool integer) {
  double& lb = w->lb[j];
  double& ub = w->ub[j];
  if (ub + kSemicontRound < lb) {  // only 0 is possible
    lb = ub = 0.0;
    return 0.0;
  }
  if (lb > 0) {
    const double t = integer ? std::ceil(lb - kSemicontRound) : lb;
    lb = 0.0;
    return t;
  }
  if (ub < 0) {
    const double t = integer ? std::floor(ub + kSemicontRound) : ub;
    ub = 0.0;
    return t;
  }
  return 0.0;  // the range holds 0: an ordinary column
}

int load_semicontinuous(SolverEnv* env, PresolveWork* w, const ModelData* d, int count) {
  if (!alloc(env, w->semicont_cols, count) || !alloc(env, w->semicont_threshold, w->col_capacity, true))
    return kOutOfMemory;
  for (int j = 0; j < w->num_cols; ++j) {
    const char t = d->VType[j];
    if (t != 'S' && t != 'N') continue;
    w->vtype[j] = t == 'N' ? 'I' : 'C';
    const double thr = fold_semicontinuous(w, j, t == 'N');
    if (thr == 0.0) continue;
    w->semicont_cols[w->num_semicont++] = j;
    w->semicont_threshold[j] = thr;
    w->col_flags[j] |= kColSemicont;
  }
  if (w->num_semicont == 0) {
    malloc_free(env, w->semicont_cols);
    malloc_free(env, w->semicont_threshold);
    w->semicont_cols = nullptr;
    w->semicont_threshold = nullptr;
  }
  return 0;
}

// Q of 1/2 x'Qx from triplets (i, j, v) that each stand for 1/2 v x_i x_j.
int load_quadratic_objective(SolverEnv* env, PresolveWork* w, int count, const int* qi, const int* qj,
                             const double* qv) {
  std::int64_t off = 0;
  for (int k = 0; k < count; ++k)
    if (qi[k] != qj[k]) off += 2;
  if (off > kMaxSymmetricQ) {
    log_printf(env, "Error: converted symmetric Q matrix has more than two billion nonzeros\n");
    errors_printf(env, kQTooLarge, 1, "converted symmetric Q matrix has more than two billion nonzeros");
    return kQTooLarge;
  }
  const int n = w->col_capacity;
  if (!alloc(env, w->q_diag, n, true)) return kOutOfMemory;
  for (int k = 0; k < count; ++k) {
    if (qi[k] != qj[k]) continue;
    w->q_diag[qi[k]] += qv[k];
    w->col_flags[qi[k]] |= kColQuadObj;
  }
  if (off == 0) return 0;
  if (!alloc(env, w->q_len, n, true) || !alloc(env, w->q_begin, n + 1, true) || !alloc(env, w->q_index, off) ||
      !alloc(env, w->q_value, off))
    return kOutOfMemory;
  for (int k = 0; k < count; ++k) {
    if (qi[k] == qj[k]) continue;
    ++w->q_len[qi[k]];
    ++w->q_len[qj[k]];
  }
  for (int j = 0; j < w->num_cols; ++j) w->q_begin[j + 1] = w->q_begin[j] + w->q_len[j];
  for (int j = w->num_cols; j < n; ++j) w->q_begin[j + 1] = w->q_begin[j];
  std::vector<int> fill(w->q_begin, w->q_begin + w->num_cols + (w->num_cols == 0 ? 1 : 0));
  for (int k = 0; k < count; ++k) {
    const int i = qi[k], j = qj[k];
    if (i == j) continue;
    const double v = qv[k] / 2;
    w->q_index[fill[i]] = j;
    w->q_value[fill[i]++] = v;
    w->q_index[fill[j]] = i;
    w->q_value[fill[j]++] = v;
    w->col_flags[i] |= kColQuadObj;
    w->col_flags[j] |= kColQuadObj;
  }
  return 0;
}

// Piecewise-linear objective: the model's segments (a segment starts where the previous
// one ends, the first at the column's lower bound). A piece that starts where the last
// kept one started stays only when it and the next piece lower the value; a column left
// with one piece becomes linear.
int load_pwl(SolverEnv* env, PresolveWork* w, const ModelData* d) {
  const int n = w->num_cols;
  std::int64_t total = 0;
  for (int j = 0; j < n; ++j) total += std::max(0, d->PWLSegCount[j]);
  if (total == 0) return 0;
  if (!alloc(env, w->pwl_begin, w->col_capacity, true) || !alloc(env, w->pwl_count, w->col_capacity, true) ||
      !alloc(env, w->pwl_slope, total) || !alloc(env, w->pwl_intercept, total) || !alloc(env, w->pwl_start, total))
    return kOutOfMemory;
  int out = 0;
  for (int j = 0; j < n; ++j) {
    w->pwl_begin[j] = out;
    const int cnt = d->PWLSegCount[j];
    if (cnt <= 0) continue;
    const int first = d->PWLSegStart[j];
    auto start_of = [&](int k) { return k == 0 ? w->lb[j] : d->PWLRightEnd[first + k - 1]; };
    // A slope of 1e30 or more is an infinite piece whose intercept is its value at its start.
    auto value_of = [&](int k) {
      const double sl = d->PWLSlope[first + k];
      return sl >= 1e30 ? d->PWLIntercept[first + k] : d->PWLIntercept[first + k] + sl * start_of(k);
    };
    w->obj[j] = 0.0;
    double prev_start = w->lb[j], prev_value = 1e100;
    int kept = 0;
    for (int k = 0; k < cnt; ++k) {
      const double st = start_of(k), v = value_of(k);
      bool stays = st != prev_start;
      if (!stays) stays = v <= prev_value - 1e-10 && (k + 1 == cnt || value_of(k + 1) <= prev_value - 1e-10);
      if (!stays) continue;
      w->pwl_slope[out + kept] = d->PWLSlope[first + k];
      w->pwl_intercept[out + kept] = d->PWLIntercept[first + k];
      w->pwl_start[out + kept] = st;
      ++kept;
      prev_start = st;
      prev_value = v;
    }
    if (kept == 1) {
      w->obj[j] = w->pwl_slope[out];
      w->obj_const += w->pwl_intercept[out];
      continue;
    }
    w->pwl_count[j] = kept;
    w->col_flags[j] |= kColPwl;
    ++w->num_pwl_cols;
    out += kept;
  }
  return 0;
}

// Quadratic constraints become rows 0 .. qc - 1, bilinear rows follow; '>' rows are held
// negated with sense '<'.
int load_quadratic_rows(SolverEnv* env, PresolveWork* w, const ModelData* d) {
  const int qc = d->NumQConstrs, bl = d->NumBilinear, r = qc + bl;
  if (r <= 0) return 0;
  if (int rc = preputil_add_general_rows(env, w, r); rc != 0) return rc;
  const QuadSizes s = quad_sizes(d);
  const std::int64_t lin_room = s.qc_lin + s.qc_quad + s.bl_lin + bl, quad = s.qc_quad + bl;
  if (!alloc(env, w->qrow_lin_col, lin_room) || !alloc(env, w->qrow_lin_val, lin_room) ||
      !alloc(env, w->qrow_quad_col1, quad) || !alloc(env, w->qrow_quad_col2, quad) ||
      !alloc(env, w->qrow_quad_val, quad))
    return kOutOfMemory;
  int lin_at = 0, quad_at = 0;
  for (int i = 0; i < r; ++i) {
    const bool is_qc = i < qc;
    const int k = is_qc ? i : i - qc;
    const char sense = is_qc ? d->QCSense[k] : d->BLSense[k];
    const double sign = sense == '>' ? -1.0 : 1.0;
    w->qrow_origin[i] = i;
    w->qrow_sense[i] = sense == '=' ? '=' : '<';
    w->qrow_rhs[i] = sign * (is_qc ? d->QCRhs[k] : d->BLRhs[k]);
    w->qrow_lin_begin[i] = lin_at;
    const int lb = is_qc ? d->QCLinStart[k] : d->BLStart[k];
    const int le = is_qc ? d->QCLinStart[k + 1] : d->BLStart[k + 1];
    for (int p = lb; p < le; ++p) {
      const int j = is_qc ? d->QCLinInd[p] : d->BLInd[p];
      w->qrow_lin_col[lin_at] = j;
      w->qrow_lin_val[lin_at++] = sign * (is_qc ? d->QCLinVal[p] : d->BLVal[p]);
      w->col_flags[j] |= kColQrowLin;
    }
    w->qrow_lin_end[i] = lin_at;
    const int nquad = is_qc ? d->QCQuadStart[k + 1] - d->QCQuadStart[k] : 1;
    lin_at += nquad;  // room for the products a pass may linearise
    w->qrow_quad_begin[i] = quad_at;
    for (int p = 0; p < nquad; ++p) {
      const int q = is_qc ? d->QCQuadStart[k] + p : k;
      const int c1 = is_qc ? d->QCQuadRow[q] : d->BLVar1[q];
      const int c2 = is_qc ? d->QCQuadCol[q] : d->BLVar2[q];
      w->qrow_quad_col1[quad_at] = c1;
      w->qrow_quad_col2[quad_at] = c2;
      w->qrow_quad_val[quad_at++] = sign * (is_qc ? d->QCQuadVal[q] : d->BLCoef[q]);
      w->col_flags[c1] |= kColQrowQuad;
      w->col_flags[c2] |= kColQrowQuad;
    }
    w->qrow_quad_end[i] = quad_at;
  }
  w->qrow_lin_begin[r] = lin_at;
  w->qrow_quad_begin[r] = quad_at;
  return 0;
}

// A single quadratic constraint a'x + x'Bx (sense) b with a column k that occurs nowhere
// else and whose bounds the constraint implies: x_k is defined by the constraint (a
// type-15 record) and, when its cost pushes it against the constraint, the constraint
// moves into the objective. *absorbed is set when a column was taken; the constraint is
// then not loaded as a quadratic row.
int absorb_quadratic_constraint(SolverEnv* env, PresolveWork* w, const ModelData* d, bool* absorbed) {
  constexpr double kInf = 1e30;
  const int lb0 = d->QCLinStart[0], le = d->QCLinStart[1];
  const int qb = d->QCQuadStart[0], qe = d->QCQuadStart[1];
  const int nlin = le - lb0, nquad = qe - qb;
  const int* lin = d->QCLinInd + lb0;
  const double* a = d->QCLinVal + lb0;
  const int* q1 = d->QCQuadRow + qb;
  const int* q2 = d->QCQuadCol + qb;
  const double* bq = d->QCQuadVal + qb;
  char sense = d->QCSense[0];
  const double rhs = d->QCRhs[0];
  std::vector<char> in_quad(static_cast<std::size_t>(w->num_cols), 0);
  for (int t = 0; t < nquad; ++t) in_quad[q1[t]] = in_quad[q2[t]] = 1;
  auto alone = [&](int j) { return d->ColLen[j] == 0 && !in_quad[j] && d->VType[j] == 'C'; };
  int taken = -1;
  bool any_candidate = false;
  for (int t = 0; t < nlin && taken < 0; ++t) {
    const int j = lin[t];
    if (!alone(j) || w->col_flags[j] != 0) continue;
    any_candidate = true;
    if (w->lb[j] <= -kInf && w->ub[j] >= kInf) taken = t;
  }
  if (taken < 0 && any_candidate) {
    // Bounds of semi-continuous columns widened to hold 0.
    std::vector<double> lo(w->lb, w->lb + w->num_cols), hi(w->ub, w->ub + w->num_cols);
    for (int j = 0; j < w->num_cols; ++j)
      if (d->VType[j] == 'S' || d->VType[j] == 'N') {
        lo[j] = std::min(lo[j], 0.0);
        hi[j] = std::max(hi[j], 0.0);
      }
    // Minimal and maximal activity of a'x + x'Bx - b, infinite parts counted apart.
    double act_min = -rhs, act_max = -rhs;
    int inf_min = 0, inf_max = 0;
    std::vector<double> tmin(static_cast<std::size_t>(nlin)), tmax(static_cast<std::size_t>(nlin));
    auto add = [&](double mn, double mx) {
      if (mn <= -1e100) ++inf_min;
      else preputil_add_rounded(&act_min, mn, 0);
      if (mx >= 1e100) ++inf_max;
      else preputil_add_rounded(&act_max, mx, 1);
    };
    for (int t = 0; t < nlin; ++t) {
      tmin[t] = misc_term_min_activity(lin[t], lo.data(), hi.data(), a[t], kInf);
      tmax[t] = -misc_term_min_activity(lin[t], lo.data(), hi.data(), -a[t], kInf);
      add(tmin[t], tmax[t]);
    }
    for (int t = 0; t < nquad; ++t) {
      double mn, mx;
      if (q1[t] == q2[t]) {
        mn = misc_square_term_min_activity(q1[t], lo.data(), hi.data(), bq[t], kInf);
        mx = -misc_square_term_min_activity(q1[t], lo.data(), hi.data(), -bq[t], kInf);
      } else {
        mn = misc_bilinear_term_min_activity(q1[t], q2[t], lo.data(), hi.data(), bq[t], kInf);
        mx = -misc_bilinear_term_min_activity(q1[t], q2[t], lo.data(), hi.data(), -bq[t], kInf);
      }
      add(mn, mx);
    }
    for (int t = 0; t < nlin && taken < 0; ++t) {
      const int k = lin[t];
      if (!alone(k)) continue;
      double l = act_min, u = act_max;
      int il = inf_min, iu = inf_max;
      if (tmin[t] <= -1e100) --il;
      else l -= tmin[t];
      if (tmax[t] >= 1e100) --iu;
      else u -= tmax[t];
      char sk = sense;
      if (a[t] < 0) {
        std::swap(l, u);
        l = -l;
        u = -u;
        std::swap(il, iu);
        sk = sense == '<' ? '>' : sense == '>' ? '<' : '=';
      }
      l /= std::fabs(a[t]);
      u /= std::fabs(a[t]);
      const bool upper_ok = (sk == '<' || sk == '=') && il == 0;  // x_k <= -l
      const bool lower_ok = (sk == '>' || sk == '=') && iu == 0;  // x_k >= -u
      if ((w->lb[k] <= -kInf || (lower_ok && -u >= w->lb[k] - 1e-6)) &&
          (w->ub[k] >= kInf || (upper_ok && -l <= w->ub[k] + 1e-6)))
        taken = t;
    }
  }
  if (taken < 0) return 0;
  *absorbed = true;
  const int k = lin[taken];
  const double ak = a[taken];
  if (!w->is_mip) w->has_quad_rows = 1;
  {
    std::vector<int> oc;
    std::vector<double> ov, bv(static_cast<std::size_t>(nquad));
    for (int t = 0; t < nlin; ++t)
      if (t != taken) {
        oc.push_back(lin[t]);
        ov.push_back(-a[t] / ak);
      }
    for (int t = 0; t < nquad; ++t) bv[t] = -bq[t] / ak;
    if (preputil_push_quadratic_definition(env, w, k, rhs / ak, static_cast<int>(oc.size()), oc.data(), ov.data(),
                                           nquad, q1, q2, bv.data()) != 0)
      return kOutOfMemory;
  }
  const double ck = w->obj[k];
  if (std::fabs(ck) <= 1e-10) return 0;
  if (sense != '=' && (sense == '<' ? ak : -ak) * ck > 0) return 0;
  const double t = -ck / ak;
  if (t == 0.0) return 0;
  for (int p = 0; p < nlin; ++p) w->obj[lin[p]] += t * a[p];
  w->obj[k] = 0.0;
  w->obj_const -= t * rhs;
  // The quadratic part in the triplet form of the model (each triplet 1/2 v x_i x_j).
  std::vector<double> v(static_cast<std::size_t>(nquad));
  for (int p = 0; p < nquad; ++p) v[p] = 2.0 * t * bq[p];
  return load_quadratic_objective(env, w, nquad, q1, q2, v.data());
}

// The lists: nodes laid out row by row in the first block (a row's entries by column),
// each column's list in the order of the model's column storage.
void load_lists(PresolveWork* w, const ModelData* d) {
  const int m = w->num_rows, n = w->num_cols;
  int* row_fill = w->row_scratch;  // per-row count, then next free slot
  std::fill(row_fill, row_fill + m, 0);
  for (int j = 0; j < n; ++j)
    for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p)
      if (std::fabs(d->ColValue[p]) > kDroppedEntry) ++row_fill[d->RowIndex[p]];
  std::int64_t at = 0;
  std::vector<std::int64_t> row_at(static_cast<std::size_t>(m) + 1);
  for (int i = 0; i < m; ++i) {
    row_at[i] = at;
    at += row_fill[i];
    w->row_len[i] = row_fill[i];
  }
  const std::int64_t loaded = at;
  int plus = 0, minus = 0, other = 0, longest = 0;
  // Columns in reverse so that head insertion leaves each list in storage order.
  for (int j = n - 1; j >= 0; --j) {
    int len = 0;
    for (std::int64_t p = d->ColStart[j] + d->ColLen[j] - 1; p >= d->ColStart[j]; --p) {
      const double v = d->ColValue[p];
      if (std::fabs(v) <= kDroppedEntry) continue;
      ++len;
      const int i = d->RowIndex[p];
      MatrixNode* node = &w->nodes[row_at[i]++];
      node->value = v;
      node->row = i;
      node->col = j;
      node->next_in_col = w->col_head[j];
      w->col_head[j] = node;
      (v == 1.0 ? plus : v == -1.0 ? minus : other)++;
    }
    w->col_len[j] = len;
    longest = std::max(longest, len);
  }
  // Each row's block holds its nodes in decreasing column order: head insertion in
  // block order leaves the row list in increasing column order.
  for (int i = 0; i < m; ++i) {
    w->row_head[i] = nullptr;
    for (std::int64_t p = row_at[i] - row_fill[i]; p < row_at[i]; ++p) {
      w->nodes[p].next_in_row = w->row_head[i];
      w->row_head[i] = &w->nodes[p];
    }
  }
  w->nnz = loaded;
  w->free_head = nullptr;
  w->fresh_next = w->nodes + loaded;
  w->free_count = w->node_block_len - loaded;
  w->free_at_compaction = w->free_count;
  int eq = 0;
  for (int i = 0; i < m; ++i) eq += w->sense[i] == '=';
  if (longest >= 5 && plus > 0 && minus > 0 && other == 0 && 2 * eq > m) w->matrix_class = 1;
  else if (longest <= 2 && other == 0 && plus == minus && eq == m) w->matrix_class = 4;
}

// Objective granularity: when every cost that counts sits on a column whose value is
// integral at some optimum, objective values move in steps of the common divisor g of
// those costs, offset by the constant of the fixed columns. Sets obj_step and obj_offset.
void objective_granularity(PresolveWork* w, SolverEnv* env) {
  constexpr double kTol = 1e-10;
  const int n = w->num_cols, m = w->num_rows;
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  auto integral = [](double v) { return std::fabs(v - std::floor(v + 0.5)) <= kTol; };
  auto is_int = [&](int j) { return w->vtype[j] == 'B' || w->vtype[j] == 'I'; };
  // Per row: the continuous columns with coefficient +-1, or m + n (not usable).
  const int unusable = m + n + 1;
  std::vector<int> cnt(static_cast<std::size_t>(m), 0);
  bool priced_continuous = false;
  for (int j = 0; j < n; ++j) priced_continuous |= !is_int(j) && std::fabs(w->obj[j]) > kTol;
  if (priced_continuous) {
    for (int i = 0; i < m; ++i) {
      int c = integral(w->rhs[i]) ? 0 : unusable;
      for (const MatrixNode* nd = w->row_head[i]; nd && c < unusable; nd = nd->next_in_row) {
        const double v = nd->value;
        if (!integral(v)) c = unusable;
        else if (!is_int(nd->col)) c = std::fabs(std::fabs(v) - 1.0) <= kTol ? c + 1 : unusable;
      }
      cnt[i] = c;
    }
  }
  double constant = w->obj_const;
  std::vector<double> costs;
  for (int j = 0; j < n; ++j) {
    const double c = w->obj[j];
    if (std::fabs(c) < kTol) continue;
    if (w->ub[j] - w->lb[j] < kTol) {
      constant += w->lb[j] * c;
      continue;
    }
    if (w->col_len[j] == 0 && w->col_flags[j] == 0) {
      const double bound = c > 0 ? w->lb[j] : w->ub[j];
      if (std::fabs(bound) >= inf) return;  // unbounded: no step to speak of
      constant += bound * c;
      continue;
    }
    bool take = is_int(j);
    if (!take) {
      bool all_one = true;
      for (const MatrixNode* nd = w->col_head[j]; nd; nd = nd->next_in_col) {
        if (nd->col < 0) continue;
        if (cnt[nd->row] == 1 && w->sense[nd->row] == '=') {
          take = true;
          break;
        }
        all_one &= cnt[nd->row] == 1;
      }
      if (!take && all_one && w->col_flags[j] == 0) {
        const bool lb_ok = w->lb[j] <= -inf || integral(w->lb[j]);
        const bool ub_ok = w->ub[j] >= inf || integral(w->ub[j]);
        take = lb_ok && ub_ok;
      }
    }
    if (!take) return;
    costs.push_back(std::fabs(c));
  }
  if (costs.empty()) return;
  const int k = static_cast<int>(costs.size());
  const double g = misc_common_divisor(k, costs.data());
  const double big = misc_max_abs(k, costs.data());
  if (g <= big * w->int_feas_tol) return;
  w->obj_step = g;
  w->obj_offset = constant;
}

}  // namespace

int preputil_build_working_model(SolverModel* model, void* parent, int is_mip, WorkTimer* timer,
                                 PresolveWork** out) {
  *out = nullptr;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int m = d->NumConstrs, n = d->NumVars;
  std::int64_t z = 0;
  for (int j = 0; j < n; ++j) z += d->ColLen[j];
  const int nqr = d->NumQConstrs + d->NumBilinear;
  const int dim = std::max({m, n, d->NumSOS, nqr, 0});
  const std::int64_t sos_members = d->NumSOS > 0 ? d->SOSStart[d->NumSOS] : 0;
  int semicont = 0;
  if (is_mip)
    for (int j = 0; j < n; ++j) semicont += d->VType[j] == 'S' || d->VType[j] == 'N';
  const int minbp = param_int<param_row("QUOR_PAR_MINBPFORBID")>(env);
  // Priorities of a parent MIP search are not available yet: the model's own only.
  const int* priorities = minbp < kNoProtection ? model->BranchPriority : nullptr;

  std::int64_t spare = std::max<std::int64_t>({kMinSpareNodes, dim, z / 10});
  if (z >= 20000000010LL) spare = kMaxSymmetricQ;
  spare = std::max(spare, sos_members);
  const QuadSizes qs = quad_sizes(d);
  std::int64_t chunk = z / 5 + 10 + qs.qc_lin / 5 + qs.qc_quad / 5 + qs.bl_lin / 5 + sos_members / 5 + d->NumQNZs / 5 +
                       std::max(0, d->NumGenConstrs);
  if (d->PWLSegCount) {
    std::int64_t points = 0;
    for (int j = 0; j < n; ++j) points += std::max(0, d->PWLSegCount[j]);
    chunk += points / 5;
  }

  PresolveWork* w = nullptr;
  if (int rc = preputil_create_working_model(env, m, n, z + spare, chunk, is_mip, &w); rc != 0) return rc;
  auto fail = [&](int rc) {
    preputil_free_working_model(env, &w);
    return rc;
  };
  w->model = model;
  w->is_mip = is_mip;
  w->compressed_only = !is_mip && d->NumSOS == 0;
  w->work_counter = timer;
  w->obj_const = d->ObjCon;
  w->precrush = param_int<param_row("PreCrush")>(env);
  w->int_feas_tol = param_dbl<param_row("IntFeasTol")>(env);
  w->work_weight = prepwork_weight(z);
  w->has_parent_mip = parent != nullptr;
  meter_init_start(&w->clock_meter, timer ? &timer->work : nullptr, 1);
  if (!is_mip) {
    const int method = param_int<param_row("Method")>(env);
    const int crossover = param_int<param_row("Crossover")>(env);
    w->barrier_only = d->NumQConstrs > 0 || (d->NumQNZs > 0 && (method == -1 || method == 2)) ||
                      (d->NumQNZs == 0 && method == 2 && crossover == 0);
  }
  for (int j = 0; j < n; ++j) {
    w->obj[j] = d->Obj[j];
    w->lb[j] = d->Lb[j];
    w->ub[j] = d->Ub[j];
  }
  for (int i = 0; i < m; ++i) {
    w->rhs[i] = d->Rhs[i];  // a '>' row is already held negated
    w->sense[i] = d->Sense[i] == '=' ? '=' : '<';
  }
  if (is_mip) {
    for (int j = 0; j < n; ++j) w->vtype[j] = d->VType[j];
    if (priorities)
      for (int j = 0; j < n; ++j)
        if (priorities[j] >= minbp) w->col_flags[j] |= kColProtected;
  }
  if (d->NumSOS > 0) {
    std::vector<int> offsets(d->SOSStart, d->SOSStart + d->NumSOS + 1);
    for (int& o : offsets) o -= d->SOSStart[0];
    if (int rc = preputil_add_sos(env, w, d->NumSOS, d->SOSType, offsets.data(), d->SOSMember + d->SOSStart[0]);
        rc != 0)
      return fail(rc);
  }
  if (semicont > 0)
    if (int rc = load_semicontinuous(env, w, d, semicont); rc != 0) return fail(rc);
  if (d->NumQNZs > 0)
    if (int rc = load_quadratic_objective(env, w, d->NumQNZs, d->QRow, d->QCol, d->QVal); rc != 0) return fail(rc);
  if (d->PWLSegCount && d->NumPWLInUse > 0)
    if (int rc = load_pwl(env, w, d); rc != 0) return fail(rc);
  w->num_genconstrs = d->NumGenConstrs;
  if (d->NumGenConstrs > 0) genconstrs_mark_operands(d, w);
  bool absorbed = false;  // a single quadratic constraint moved into the objective
  if (param_int<param_row("QUOR_PAR_QCAGG")>(env) != 0 && d->NumQNZs == 0 && d->NumQConstrs == 1 &&
      d->QCQuadStart[1] > d->QCQuadStart[0] && d->NumBilinear == 0) {
    int rc = absorb_quadratic_constraint(env, w, d, &absorbed);
    if (rc != 0) return fail(rc);
  }
  if (!absorbed)
    if (int rc = load_quadratic_rows(env, w, d); rc != 0) return fail(rc);
  if (w->compressed_only) {
    if (int rc = lpprecs_load_compressed(env, w, d); rc != 0) return fail(rc);
  } else {
    load_lists(w, d);
    if (is_mip && d->NumQNZs == 0 && prep_env_submip_level(env) == 0 &&
        param_int<param_row("DualReductions")>(env) != 0 && n >= 2 && semicont == 0)
      objective_granularity(w, env);
  }

  // Bound clipping and fixing of columns with huge costs.
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  const double clip = param_dbl<param_row("QUOR_PAR_PREINFBND")>(env);
  const double big_cost = param_dbl<param_row("QUOR_PAR_PREINFOBJ")>(env);
  if (clip < inf) {
    for (int j = 0; j < n; ++j) {
      if (w->lb[j] <= -clip) w->lb[j] = -inf;
      if (w->ub[j] >= clip) w->ub[j] = inf;
    }
  }
  if (big_cost < inf) {
    for (int j = 0; j < n; ++j) {
      if (w->obj[j] < -big_cost && w->ub[j] < 1e5) w->lb[j] = w->ub[j];
      if (w->obj[j] > big_cost && w->lb[j] > -1e5) w->ub[j] = w->lb[j];
    }
  }

  // Semi-continuous columns with a negative threshold are negated onto [0, -lb].
  if (w->num_semicont > 0) {
    std::vector<int> marks(static_cast<std::size_t>(n), 0);
    bool any = false;
    for (int k = 0; k < w->num_semicont; ++k) {
      const int j = w->semicont_cols[k];
      if (w->semicont_threshold[j] < 0) {
        w->semicont_threshold[j] = -w->semicont_threshold[j];
        marks[j] = 1;
        any = true;
      }
    }
    if (any)
      if (int rc = preputil_negate_columns(env, w, marks.data(), timer); rc != 0) return fail(rc);
  }

  // Lazy rows with value -1 leave the MIP presolve at once.
  if (is_mip && model->Lazy) {
    double work = 0;
    for (int i = 0; i < m; ++i) {
      if (model->Lazy[i] != -1) continue;
      for (MatrixNode* node = w->row_head[i]; node; node = node->next_in_row) {
        work += 3.0;
        if (node->col < 0) continue;
        --w->col_len[node->col];
        node->col = -1;
      }
      w->row_len[i] = kRowRemovedAtBuild;
      ++w->removed_rows;
    }
    prepwork_add_work(w, work);
  }
  // Cutoff from the best saved solution. The incumbent of a presolved copy's search is
  // not reachable yet, which only leaves the cutoff weaker. The Cutoff parameter is in
  // the model's sense, so it applies as given to a minimisation only.
  w->obj_cutoff = 1e100;
  const SavedSolutionStore* saved = model->Saved;
  if (saved && saved->SolCount > 0 && saved->X && param_int<param_row("PoolSearchMode")>(env) == 0 &&
      param_int<param_row("QUOR_PAR_NOSOLCUTOFF")>(env) == 0 && w->num_scenario_cols == 0)
    w->obj_cutoff = d->ObjSense * saved->ObjVal - (1.0 + std::fabs(saved->ObjVal)) * 1e-10;
  if (d->ObjSense == 1) w->obj_cutoff = std::min(w->obj_cutoff, param_dbl<param_row("Cutoff")>(env));
  lpprep_recompute_row_activities(w, env, 0, nullptr);
  *out = w;
  return 0;
}
