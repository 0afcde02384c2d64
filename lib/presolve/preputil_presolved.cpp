// Presolved model construction: numbering of the surviving rows and columns, the state,
// the indicator and slack reformulations and the new model itself.
#include "presolve/preputil_presolved.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "model/lifecycle.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "presolve/preplog.h"
#include "presolve/prepnonlin.h"
#include "presolve/preppar.h"
#include "presolve/prepquad_pass.h"
#include "presolve/preputil_ops.h"
#include "presolve/standins.h"
#include "presolve/preputil_rows.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {
constexpr int kOutOfMemory = 10001;
constexpr int kInfeasible = 3;  // as the presolve passes report an infeasible model
// Big-M threshold of the semi-continuous split when PreSOS1BigM gives none.
constexpr double kDefaultSplitBigM = 100000.0;
constexpr double kSlackUpper = 1e30;

// Kinds of the semi-continuous split.
constexpr int kSplitSos = 1;    // one row and an SOS1 pair
constexpr int kSplitBigM = 2;   // two big-M rows

bool row_live(const PresolveWork* w, int i) { return w->row_len[i] >= 0; }
bool col_live(const PresolveWork* w, int j) { return w->col_len[j] >= 0; }

// The live entries of column j as (working row, value).
template <class F>
void for_each_entry(const PresolveWork* w, int j, F&& f) {
  if (w->compressed_only) {
    for (std::int64_t q = w->ccol_start[j]; q < w->ccol_start[j] + w->ccol_len[j]; ++q)
      if (w->ccol_row[q] >= 0) f(w->ccol_row[q], w->ccol_val[q]);
  } else {
    for (const MatrixNode* n = w->col_head[j]; n; n = n->next_in_col)
      if (n->col >= 0) f(n->row, n->value);
  }
}
}  // namespace

int preputil_build_presolved_model(SolverModel* model, PresolveWork* w, SolverModel* /*reference*/) {
  SolverEnv* env = model->Env;
  const ModelData* src = model->Data;
  // The state replaces any earlier result.
  preputil_free_presolve_state(env, &model->Presolve);
  model_free(&model->Presolved);
  auto* st = static_cast<PresolveState*>(malloc_calloc(env, 1, sizeof(PresolveState)));
  if (!st) return kOutOfMemory;
  model->Presolve = st;
  prepnonlin_pwl_final_bounds(w, env);
  // Parallel rows of opposite scales become ranged equalities with split slacks.
  int split = 0;
  if (preputil_split_rows_wanted(env, w, prep_env_submip_level(env))) {
    if (int rc = preppar_parallel_pass(w, env, nullptr, 2, 0); rc != 0) return rc;
    split = w->num_parallel_rows;
  }
  // Fixed columns leave the quadratic rows before the numbering; with Presolve 0 the
  // rows go on as given (the closing judges their convexity as written).
  if (param_int<param_row("Presolve")>(env) != 0 || param_int<param_row("QUOR_PAR_DISTRIBUTED")>(env) > 1) {
    if (int rc = prepquad_fold_fixed_quadratic_terms(env, w, 1); rc != 0) return rc;
  } else if (w->has_quad_rows && w->qrow_lin_begin) {
    // The copy below drops a quadratic row without terms; as given it reads 0 <sense> rhs,
    // which must hold on its own (a QC whose columns were all removed, or built empty).
    const double feas = param_dbl<param_row("FeasibilityTol")>(env);
    for (int r = 0; r < w->num_quad_rows; ++r)
      if (w->qrow_sense[r] != 0 && prepquad_is_empty(w, r) && prepquad_empty_row_fails(w, r, feas))
        return kInfeasible;
  }
  int live_qcs = 0;
  for (int r = 0; r < w->num_quad_rows && w->has_quad_rows && w->qrow_lin_begin; ++r)
    live_qcs += !prepquad_is_empty(w, r);
  const int wn = w->num_cols, wm = w->num_rows;
  st->col_map = static_cast<int*>(malloc_alloc(env, sizeof(int) * static_cast<std::size_t>(std::max(wn, 1))));
  st->row_map = static_cast<int*>(malloc_alloc(env, sizeof(int) * static_cast<std::size_t>(std::max(wm, 1))));
  if (!st->col_map || !st->row_map) return kOutOfMemory;

  // Numbering.
  int kept_cols = 0, kept_rows = 0;
  std::int64_t kept_nz = 0;
  for (int j = 0; j < wn; ++j) {
    st->col_map[j] = col_live(w, j) ? kept_cols++ : w->col_len[j];
    if (col_live(w, j)) kept_nz += w->col_len[j];
  }
  for (int i = 0; i < wm; ++i) st->row_map[i] = row_live(w, i) ? kept_rows++ : w->row_len[i];

  // Inequality slacks: a share of the inequality rows with entries (MIP presolve).
  const double share = param_dbl<param_row("QUOR_PAR_PREMAKEEQ")>(env);
  int ineq = 0;
  if (share > 0 && w->is_mip) {
    int rows = 0;
    for (int i = 0; i < wm; ++i) rows += row_live(w, i) && w->row_len[i] > 0 && w->sense[i] != '=';
    ineq = static_cast<int>(share * rows);
  }
  const int end = kept_cols + split + ineq;

  // Semi-continuous splits.
  double big_m = param_dbl<param_row("PreSOS1BigM")>(env);
  if (big_m <= 0) big_m = kDefaultSplitBigM;
  std::vector<int> kind(static_cast<std::size_t>(wn), 0);
  std::vector<int> sc_cols;
  for (int k = 0; k < w->num_semicont; ++k) {
    const int j = w->semicont_cols[k];
    if (!col_live(w, j)) continue;
    kind[j] = w->ub[j] >= big_m ? kSplitSos : kSplitBigM;
    if (preputil_push_semicont_split(env, w, j, end + static_cast<int>(sc_cols.size()), kind[j]) != 0)
      return kOutOfMemory;
    sc_cols.push_back(j);
  }
  int t = 0, u = 0;
  for (int j : sc_cols) (kind[j] == kSplitSos ? t : u)++;

  // The state.
  st->orig_cols = w->orig_cols;
  st->orig_rows = w->orig_rows;
  st->work_cols = wn;
  st->work_rows = wm;
  st->is_quadratic = w->q_diag != nullptr || w->has_quad_rows;
  st->n_tightened = w->tightened_bounds;
  st->n_coef_changed = w->modified_coefs;
  st->n_made_equal = w->eq_from_ineq;
  st->n_rows_removed = w->removed_rows;
  st->n_cols_removed = w->removed_cols;
  st->n_kept_cols = kept_cols;
  st->n_semicont = w->num_semicont;
  st->n_split_slacks = split;
  st->n_ineq_slacks = ineq;
  st->obj_constant = w->obj_const;
  st->infbound = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  st->n_flat = -1;

  auto move_stack = [&] {
    st->pool = w->pool;
    st->head = w->stack_head;
    w->pool = nullptr;
    w->stack_head = nullptr;
  };
  if (kept_cols == 0 && kept_rows == 0 && live_qcs == 0) {
    move_stack();
    return 0;
  }

  // The presolved model's data, in the minimisation form the working model holds.
  const int n = end + u + t, m = kept_rows + 2 * u + t;
  const double sign = src->ObjSense;  // the loader takes the user's form
  std::vector<double> obj(n, 0.0), lb(n, 0.0), ub(n, kSlackUpper), rhs(m, 0.0);
  std::vector<char> sense(m, '<'), vtype(n, 'C');
  std::vector<std::int64_t> vbeg(n + 1, 0);
  std::vector<int> vlen(n, 0), vind;
  std::vector<double> vval;
  vind.reserve(kept_nz + split + ineq + 4 * u + 2 * t);
  vval.reserve(kept_nz + split + ineq + 4 * u + 2 * t);
  for (int i = 0; i < wm; ++i) {
    if (!row_live(w, i)) continue;
    rhs[st->row_map[i]] = w->rhs[i];
    sense[st->row_map[i]] = w->sense[i];
  }
  // Indicator rows: per split column its rows and their coefficients on x and z.
  std::vector<int> ind_row(wn, -1);
  int next_row = kept_rows;
  for (int j : sc_cols) {
    ind_row[j] = next_row;
    next_row += kind[j] == kSplitBigM ? 2 : 1;
  }
  std::vector<int> ind_col(wn, -1);
  for (size_t k = 0; k < sc_cols.size(); ++k) ind_col[sc_cols[k]] = end + static_cast<int>(k);
  for (int j = 0; j < wn; ++j) {
    if (!col_live(w, j)) continue;
    const int c = st->col_map[j];
    obj[c] = w->obj[j];
    lb[c] = w->lb[j];
    ub[c] = w->ub[j];
    if (w->vtype) vtype[c] = w->vtype[j];
    vbeg[c] = static_cast<std::int64_t>(vind.size());
    for_each_entry(w, j, [&](int r, double v) {
      if (!row_live(w, r)) return;
      vind.push_back(st->row_map[r]);
      vval.push_back(v);
    });
    if (kind[j] == kSplitBigM) {  // x - U z <= 0 and -x + L z <= 0
      vind.push_back(ind_row[j]);
      vval.push_back(1.0);
      vind.push_back(ind_row[j] + 1);
      vval.push_back(-1.0);
    } else if (kind[j] == kSplitSos) {  // -x - L z <= -L
      vind.push_back(ind_row[j]);
      vval.push_back(-1.0);
    }
    vlen[c] = static_cast<int>(vind.size() - vbeg[c]);
  }
  // Split slacks: row r = parallel_row[k] holds its form between parallel_rhs[k] and rhs(r).
  for (int k = 0; k < split; ++k) {
    const int r = w->parallel_row[k], c = kept_cols + k;
    obj[c] = 0;
    lb[c] = 0;
    ub[c] = w->rhs[r] - w->parallel_rhs[k];
    vbeg[c] = static_cast<std::int64_t>(vind.size());
    vind.push_back(st->row_map[r]);
    vval.push_back(1.0);
    vlen[c] = 1;
  }
  // Inequality slacks on the first inequality rows with entries; the rows become '='.
  int made = 0;
  for (int i = 0; i < wm && made < ineq; ++i) {
    if (!row_live(w, i) || w->row_len[i] == 0 || w->sense[i] == '=') continue;
    const int c = kept_cols + split + made++;
    if (preputil_push_ineq_slack(env, w, c, i) != 0) return kOutOfMemory;
    vbeg[c] = static_cast<std::int64_t>(vind.size());
    vind.push_back(st->row_map[i]);
    vval.push_back(1.0);
    vlen[c] = 1;
    sense[st->row_map[i]] = '=';
  }
  // Indicator columns.
  for (int j : sc_cols) {
    const int z = ind_col[j];
    const double up = w->ub[j], low = w->semicont_threshold[j];
    vtype[z] = 'B';
    ub[z] = 1.0;
    vbeg[z] = static_cast<std::int64_t>(vind.size());
    if (kind[j] == kSplitBigM) {
      vind.push_back(ind_row[j]);
      vval.push_back(-up);
      vind.push_back(ind_row[j] + 1);
      vval.push_back(low);
    } else {
      vind.push_back(ind_row[j]);
      vval.push_back(-low);
      rhs[ind_row[j]] = -low;
    }
    vlen[z] = static_cast<int>(vind.size() - vbeg[z]);
  }
  // Integer bounds rounded within the tolerance; 'I' on [0, 1] becomes 'B'.
  const double tol = w->int_feas_tol;
  for (int c = 0; c < end; ++c) {
    if (vtype[c] == 'C') continue;
    lb[c] = std::ceil(lb[c] - tol);
    ub[c] = std::floor(ub[c] + tol);
    if (vtype[c] == 'I' && lb[c] == 0.0 && ub[c] == 1.0) vtype[c] = 'B';
  }
  // Quadratic objective: diagonal terms once, each off-diagonal pair once (j < k) at 2q.
  std::vector<int> qr, qc;
  std::vector<double> qv;
  if (w->q_diag)
    for (int j = 0; j < wn; ++j) {
      if (!col_live(w, j)) continue;
      if (w->q_diag[j] != 0.0) {
        qr.push_back(st->col_map[j]);
        qc.push_back(st->col_map[j]);
        qv.push_back(sign * w->q_diag[j]);
      }
      if (!w->q_len) continue;
      for (int p = w->q_begin[j]; p < w->q_begin[j] + w->q_len[j]; ++p) {
        const int k = w->q_index[p];
        if (k <= j || !col_live(w, k) || w->q_value[p] == 0.0) continue;
        qr.push_back(st->col_map[j]);
        qc.push_back(st->col_map[k]);
        qv.push_back(sign * 2.0 * w->q_value[p]);
      }
    }
  for (double& v : obj) v *= sign;
  SolverModel* pm = nullptr;
  int rc = model_load_quiet(env, &pm, 0, 0, "", n, m, src->ObjSense, sign * w->obj_const, obj.data(), sense.data(),
                            rhs.data(), vbeg.data(), vlen.data(), vind.empty() ? nullptr : vind.data(),
                            vval.empty() ? nullptr : vval.data(), lb.data(), ub.data(), vtype.data(),
                            static_cast<int>(qv.size()), qr.data(), qc.data(), qv.data(), nullptr, nullptr, 0);
  if (rc != 0) return rc;
  model->Presolved = pm;
  // SOS with weights 1, 2, 3, ... in member order, then the SOS1 pair of each one-row split.
  std::vector<int> types, beg, members;
  std::vector<double> weights;
  for (int s = 0; s < w->num_sos; ++s) {
    if (w->sos_type[s] <= 0) continue;
    types.push_back(w->sos_type[s]);
    beg.push_back(static_cast<int>(members.size()));
    double wt = 1.0;
    for (int p = w->sos_begin[s]; p < w->sos_end[s]; ++p) {
      const int j = w->sos_member[p];
      if (!col_live(w, j)) continue;
      members.push_back(st->col_map[j]);
      weights.push_back(wt++);
    }
  }
  for (int j : sc_cols) {
    if (kind[j] != kSplitSos) continue;
    types.push_back(1);
    beg.push_back(static_cast<int>(members.size()));
    members.push_back(st->col_map[j]);
    members.push_back(ind_col[j]);
    weights.push_back(1.0);
    weights.push_back(2.0);
  }
  bool changed = false;
  if (!types.empty()) {
    if ((rc = QRXaddsos(pm, static_cast<int>(types.size()), static_cast<int>(members.size()), types.data(),
                        beg.data(), members.data(), weights.data())) != 0)
      return rc;
    changed = true;
  }
  // Quadratic rows, columns mapped.
  for (int r = 0; r < w->num_quad_rows && w->has_quad_rows && w->qrow_lin_begin; ++r) {
    if (w->qrow_sense[r] == 0 || prepquad_is_empty(w, r)) continue;
    std::vector<int> li, q1, q2;
    std::vector<double> lv, qvv;
    for (int p = w->qrow_lin_begin[r]; p < w->qrow_lin_end[r]; ++p) {
      li.push_back(st->col_map[w->qrow_lin_col[p]]);
      lv.push_back(w->qrow_lin_val[p]);
    }
    for (int p = w->qrow_quad_begin[r]; p < w->qrow_quad_end[r]; ++p) {
      q1.push_back(st->col_map[w->qrow_quad_col1[p]]);
      q2.push_back(st->col_map[w->qrow_quad_col2[p]]);
      qvv.push_back(w->qrow_quad_val[p]);
    }
    if ((rc = QRXaddqconstr(pm, static_cast<int>(li.size()), li.data(), lv.data(), static_cast<int>(qvv.size()),
                            q1.data(), q2.data(), qvv.data(), w->qrow_sense[r], w->qrow_rhs[r], nullptr)) != 0)
      return rc;
    changed = true;
  }
  if (changed && (rc = QRXupdatemodel(pm)) != 0) return rc;
  if ((rc = prepnonlin_install_pwl(pm, w, st->col_map)) != 0) return rc;
  // Row-wise copy with binaries ordered last in each row.
  if ((rc = misc_build_row_matrix(pm)) != 0) return rc;
  if ((rc = preputil_sort_model_rows_binaries(pm, pm->Data->VType, w->work_counter)) != 0) return rc;
  st->n_presolved_cols = n;
  move_stack();
  return 0;
}
