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

#include "model/model.h"
#include "presolve/lpprep.h"
#include "presolve/preplog.h"
#include "presolve/prepmark.h"
#include "presolve/preputil.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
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

// Q of 1/2 x'Qx from the model's triplets (i, j, v) that each stand for 1/2 v x_i x_j.
int load_quadratic_objective(SolverEnv* env, PresolveWork* w, const ModelData* d) {
  std::int64_t off = 0;
  for (int k = 0; k < d->NumQNZs; ++k)
    if (d->QRow[k] != d->QCol[k]) off += 2;
  if (off > kMaxSymmetricQ) {
    log_printf(env, "Error: converted symmetric Q matrix has more than two billion nonzeros\n");
    errors_printf(env, kQTooLarge, 1, "converted symmetric Q matrix has more than two billion nonzeros");
    return kQTooLarge;
  }
  const int n = w->col_capacity;
  if (!alloc(env, w->q_diag, n, true)) return kOutOfMemory;
  for (int k = 0; k < d->NumQNZs; ++k) {
    if (d->QRow[k] != d->QCol[k]) continue;
    w->q_diag[d->QRow[k]] = d->QVal[k];
    w->col_flags[d->QRow[k]] |= kColQuadObj;
  }
  if (off == 0) return 0;
  if (!alloc(env, w->q_len, n, true) || !alloc(env, w->q_begin, n + 1, true) || !alloc(env, w->q_index, off) ||
      !alloc(env, w->q_value, off))
    return kOutOfMemory;
  for (int k = 0; k < d->NumQNZs; ++k) {
    if (d->QRow[k] == d->QCol[k]) continue;
    ++w->q_len[d->QRow[k]];
    ++w->q_len[d->QCol[k]];
  }
  for (int j = 0; j < w->num_cols; ++j) w->q_begin[j + 1] = w->q_begin[j] + w->q_len[j];
  for (int j = w->num_cols; j < n; ++j) w->q_begin[j + 1] = w->q_begin[j];
  std::vector<int> fill(w->q_begin, w->q_begin + w->num_cols + (w->num_cols == 0 ? 1 : 0));
  for (int k = 0; k < d->NumQNZs; ++k) {
    const int i = d->QRow[k], j = d->QCol[k];
    if (i == j) continue;
    const double v = d->QVal[k] / 2;
    w->q_index[fill[i]] = j;
    w->q_value[fill[i]++] = v;
    w->q_index[fill[j]] = i;
    w->q_value[fill[j]++] = v;
    w->col_flags[i] |= kColQuadObj;
    w->col_flags[j] |= kColQuadObj;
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
  w->free_head = loaded < w->node_block_len ? &w->nodes[loaded] : nullptr;
  w->free_count = w->node_block_len - loaded;
  w->free_at_compaction = w->free_count;
  int eq = 0;
  for (int i = 0; i < m; ++i) eq += w->sense[i] == '=';
  if (longest >= 5 && plus > 0 && minus > 0 && other == 0 && 2 * eq > m) w->matrix_class = 1;
  else if (longest <= 2 && other == 0 && plus == minus && eq == m) w->matrix_class = 4;
}

}  // namespace

int lpprecs_load_compressed(SolverEnv* env, PresolveWork* w, const ModelData* d) {
  const int m = w->num_rows, n = w->num_cols;
  std::int64_t z = 0;
  for (int j = 0; j < n; ++j)
    for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p)
      if (std::fabs(d->ColValue[p]) > kDroppedEntry) ++z;
  if (!alloc(env, w->ccol_start, w->col_capacity + 1, true) || !alloc(env, w->ccol_len, w->col_capacity, true) ||
      !alloc(env, w->ccol_row, z) || !alloc(env, w->ccol_val, z) ||
      !alloc(env, w->crow_start, w->row_capacity + 1, true) || !alloc(env, w->crow_len, w->row_capacity, true) ||
      !alloc(env, w->crow_col, z) || !alloc(env, w->crow_val, z))
    return kOutOfMemory;
  std::int64_t at = 0;
  for (int j = 0; j < n; ++j) {
    w->ccol_start[j] = at;
    for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p) {
      if (std::fabs(d->ColValue[p]) <= kDroppedEntry) continue;
      w->ccol_row[at] = d->RowIndex[p];
      w->ccol_val[at++] = d->ColValue[p];
      ++w->crow_len[d->RowIndex[p]];
    }
    w->ccol_len[j] = static_cast<int>(at - w->ccol_start[j]);
    w->col_len[j] = w->ccol_len[j];
  }
  w->ccol_start[n] = at;
  std::int64_t r = 0;
  for (int i = 0; i < m; ++i) {
    w->crow_start[i] = r;
    r += w->crow_len[i];
    w->row_len[i] = w->crow_len[i];
    w->crow_len[i] = 0;
  }
  w->crow_start[m] = r;
  for (int j = 0; j < n; ++j) {
    for (std::int64_t p = w->ccol_start[j]; p < w->ccol_start[j] + w->ccol_len[j]; ++p) {
      const int i = w->ccol_row[p];
      const std::int64_t q = w->crow_start[i] + w->crow_len[i]++;
      w->crow_col[q] = j;
      w->crow_val[q] = w->ccol_val[p];
    }
  }
  w->compressed_entries = z;
  w->nnz = z;
  return 0;
}

int preputil_build_working_model(SolverModel* model, MipState* parent, int is_mip, WorkTimer* timer,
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
    if (int rc = load_quadratic_objective(env, w, d); rc != 0) return fail(rc);
  w->num_genconstrs = d->NumGenConstrs;
  if (int rc = load_quadratic_rows(env, w, d); rc != 0) return fail(rc);
  if (w->compressed_only) {
    if (int rc = lpprecs_load_compressed(env, w, d); rc != 0) return fail(rc);
  } else {
    load_lists(w, d);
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
  // Cutoff: the saved-solution and incumbent sources are not wired in yet, so only the
  // Cutoff parameter tightens it (a weaker cutoff never changes a result). It is in the
  // model's sense, so it applies as given to a minimisation only.
  w->obj_cutoff = 1e100;
  if (d->ObjSense == 1) w->obj_cutoff = std::min(w->obj_cutoff, param_dbl<param_row("Cutoff")>(env));
  lpprep_recompute_row_activities(w, env, 0, nullptr);
  *out = w;
  return 0;
}
