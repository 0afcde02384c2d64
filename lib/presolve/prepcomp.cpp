// Connected components of the working model solved as sub-models, and the sub-model
// pieces the block pass shares.
//
// Constraints are numbered rows first, then SOS, then quadratic rows. The search starts
// a component at every constraint with an entry not yet reached; a column reached pulls
// in all its constraints and the partners of its quadratic objective terms. Columns
// held together only by quadratic objective terms form components of size 0. The
// components are solved smallest first; every column of a solved one is fixed at the
// optimum, so what stays for the main solve is the largest piece.
#include "presolve/prepcomp.h"

#include <algorithm>
#include <cmath>

#include "model/lifecycle.h"
#include "model/mipquality.h"
#include "model/model.h"
#include "model/scaling.h"
#include "presolve/prepops.h"
#include "presolve/prepred.h"
#include "presolve/standins.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

// Sizes are entry counts capped here so sums stay exact in a double.
constexpr double kSizeCap = 2e9;
// Work budget of a nested solve: per entry of its piece, and what a top-level presolve
// adds (a base and more per entry without a finite pass budget, else a share of it).
constexpr double kWorkPerEntry = 1e5;
constexpr double kTopWorkBase = 1e7;
constexpr double kTopWorkPerEntry = 2e5;
constexpr double kTopWorkShare = 0.2;
// A pass budget at or above this is no budget.
constexpr double kNoBudget = 1e100;
// Node limits of the nested solves: components run to the end, blocks stop early.
constexpr double kComponentNodes = 1e100;
constexpr double kBlockNodes = 500;
// A semi-continuous threshold of smaller magnitude stands for no threshold.
constexpr double kThresholdZero = 1e-10;

struct Component {
  int col_begin, col_end;  // in the column order
  int con_begin, con_end;  // in the constraint order
  double size;
};

// Column -> SOS and quadratic-row links (constraint numbers), compressed by column.
struct ColumnLinks {
  EnvBuffer<int> start, item;
};

int live_sos(const PresolveWork* w) { return w->sos_type ? w->num_sos : 0; }
int live_qrows(const PresolveWork* w) { return w->has_quad_rows ? w->num_quad_rows : 0; }

// Entries of constraint k (0 for a removed one).
double constraint_entries(const PresolveWork* w, int k) {
  const int m = w->num_rows, ns = live_sos(w);
  if (k < m) return std::max(w->row_len[k], 0);
  if (k < m + ns) {
    const int s = k - m;
    return w->sos_type[s] >= 1 ? w->sos_end[s] - w->sos_begin[s] : 0;
  }
  const int q = k - m - ns;
  if (!w->qrow_sense[q]) return 0;
  return (w->qrow_lin_end[q] - w->qrow_lin_begin[q]) + (w->qrow_quad_end[q] - w->qrow_quad_begin[q]);
}

bool build_links(SolverEnv* env, const PresolveWork* w, ColumnLinks* links) {
  const int n = w->num_cols, m = w->num_rows, ns = live_sos(w), nq = live_qrows(w);
  if (!links->start.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return false;
  int* start = links->start.data();
  // Two sweeps over the same lists: count, then fill.
  auto each = [&](auto&& put) {
    for (int s = 0; s < ns; ++s) {
      if (w->sos_type[s] < 1) continue;
      for (int p = w->sos_begin[s]; p < w->sos_end[s]; ++p) put(w->sos_member[p], m + s);
    }
    for (int q = 0; q < nq; ++q) {
      if (!w->qrow_sense[q]) continue;
      for (int p = w->qrow_lin_begin[q]; p < w->qrow_lin_end[q]; ++p) put(w->qrow_lin_col[p], m + ns + q);
      for (int p = w->qrow_quad_begin[q]; p < w->qrow_quad_end[q]; ++p) {
        put(w->qrow_quad_col1[p], m + ns + q);
        if (w->qrow_quad_col2[p] != w->qrow_quad_col1[p]) put(w->qrow_quad_col2[p], m + ns + q);
      }
    }
  };
  each([&](int j, int) { ++start[j + 1]; });
  for (int j = 0; j < n; ++j) start[j + 1] += start[j];
  if (!links->item.alloc_zeroed(env, static_cast<std::size_t>(std::max(start[n], 1)))) return false;
  EnvBuffer<int> fill;
  if (!fill.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return false;
  std::copy(start, start + n, fill.data());
  each([&](int j, int k) { links->item[static_cast<std::size_t>(fill[static_cast<std::size_t>(j)]++)] = k; });
  return true;
}

// The search state: marks and the two orders the components index into.
struct Search {
  const PresolveWork* w = nullptr;
  EnvBuffer<char> col_seen, con_seen;
  EnvBuffer<int> cols, cons;
  int ncols = 0, ncons = 0;

  void push_column(int j) {
    if (j < 0 || w->col_len[j] < 0 || col_seen[static_cast<std::size_t>(j)]) return;
    col_seen[static_cast<std::size_t>(j)] = 1;
    cols[static_cast<std::size_t>(ncols++)] = j;
  }
  // Marks constraint k and queues its columns; the entries it adds to the size.
  double visit(int k) {
    con_seen[static_cast<std::size_t>(k)] = 1;
    cons[static_cast<std::size_t>(ncons++)] = k;
    const int m = w->num_rows, ns = live_sos(w);
    if (k < m) {
      for (const MatrixNode* e = w->row_head[k]; e; e = e->next_in_row) push_column(e->col);
    } else if (k < m + ns) {
      const int s = k - m;
      for (int p = w->sos_begin[s]; p < w->sos_end[s]; ++p) push_column(w->sos_member[p]);
    } else {
      const int q = k - m - ns;
      for (int p = w->qrow_lin_begin[q]; p < w->qrow_lin_end[q]; ++p) push_column(w->qrow_lin_col[p]);
      for (int p = w->qrow_quad_begin[q]; p < w->qrow_quad_end[q]; ++p) {
        push_column(w->qrow_quad_col1[p]);
        push_column(w->qrow_quad_col2[p]);
      }
    }
    return constraint_entries(w, k);
  }
  // Closes the component from column position head on; its size grows by the entries
  // of the constraints reached.
  void close(int head, const ColumnLinks& links, double* size) {
    for (; head < ncols; ++head) {
      const int j = cols[static_cast<std::size_t>(head)];
      for (const MatrixNode* e = w->col_head[j]; e; e = e->next_in_col)
        if (e->col >= 0 && w->row_len[e->row] > 0 && !con_seen[static_cast<std::size_t>(e->row)])
          *size += visit(e->row);
      for (int p = links.start[static_cast<std::size_t>(j)]; p < links.start[static_cast<std::size_t>(j) + 1]; ++p) {
        const int k = links.item[static_cast<std::size_t>(p)];
        if (!con_seen[static_cast<std::size_t>(k)] && constraint_entries(w, k) > 0) *size += visit(k);
      }
      if (w->q_len)
        for (int p = w->q_begin[j]; p < w->q_begin[j] + w->q_len[j]; ++p) push_column(w->q_index[p]);
    }
    *size = std::min(*size, kSizeCap);
  }
};

// Adds the component's constraints to sub in search order; local maps working columns
// to the sub-model's.
int add_constraints(SolverEnv* env, const PresolveWork* w, SolverModel* sub, const int* cons, int ncons,
                    const int* local) {
  const int m = w->num_rows, ns = live_sos(w);
  int width = 1;
  for (int t = 0; t < ncons; ++t) width = std::max(width, static_cast<int>(constraint_entries(w, cons[t])));
  EnvBuffer<int> ind, ind2, col2;
  EnvBuffer<double> val, val2;
  const std::size_t cap = static_cast<std::size_t>(width);
  if (!ind.alloc_zeroed(env, cap) || !ind2.alloc_zeroed(env, cap) || !col2.alloc_zeroed(env, cap) ||
      !val.alloc_zeroed(env, cap) || !val2.alloc_zeroed(env, cap))
    return QRX_ERROR_OUT_OF_MEMORY;
  for (int t = 0; t < ncons; ++t) {
    const int k = cons[t];
    int rc = 0;
    if (k < m) {
      int len = 0;
      for (const MatrixNode* e = w->row_head[k]; e; e = e->next_in_row) {
        if (e->col < 0) continue;
        ind[static_cast<std::size_t>(len)] = local[e->col];
        val[static_cast<std::size_t>(len++)] = e->value;
      }
      rc = QRXaddconstr(sub, len, ind.data(), val.data(), w->sense[k], w->rhs[k], nullptr);
    } else if (k < m + ns) {
      const int s = k - m;
      int len = 0;
      for (int p = w->sos_begin[s]; p < w->sos_end[s]; ++p) {
        if (w->col_len[w->sos_member[p]] < 0) continue;
        ind[static_cast<std::size_t>(len)] = local[w->sos_member[p]];
        val[static_cast<std::size_t>(len)] = len;
        ++len;
      }
      int type = w->sos_type[s], beg = 0;
      rc = QRXaddsos(sub, 1, len, &type, &beg, ind.data(), val.data());
    } else {
      const int q = k - m - ns;
      int nl = 0, nb = 0;
      for (int p = w->qrow_lin_begin[q]; p < w->qrow_lin_end[q]; ++p) {
        ind[static_cast<std::size_t>(nl)] = local[w->qrow_lin_col[p]];
        val[static_cast<std::size_t>(nl++)] = w->qrow_lin_val[p];
      }
      for (int p = w->qrow_quad_begin[q]; p < w->qrow_quad_end[q]; ++p) {
        ind2[static_cast<std::size_t>(nb)] = local[w->qrow_quad_col1[p]];
        col2[static_cast<std::size_t>(nb)] = local[w->qrow_quad_col2[p]];
        val2[static_cast<std::size_t>(nb++)] = w->qrow_quad_val[p];
      }
      rc = nb == 0 ? QRXaddconstr(sub, nl, ind.data(), val.data(), w->qrow_sense[q], w->qrow_rhs[q], nullptr)
                   : QRXaddqconstr(sub, nl, ind.data(), val.data(), nb, ind2.data(), col2.data(), val2.data(),
                                   w->qrow_sense[q], w->qrow_rhs[q], nullptr);
    }
    if (rc != 0) return rc;
  }
  return 0;
}

// The quadratic objective terms among the component's columns: half the diagonal, and
// each off-diagonal pair once, from its lower-indexed column.
int add_objective_terms(SolverEnv* env, const PresolveWork* w, SolverModel* sub, const int* cols, int n,
                        const int* local) {
  if (!w->q_diag && !w->q_len) return 0;
  std::size_t terms = 0;
  for (int t = 0; t < n; ++t) terms += 1 + (w->q_len ? static_cast<std::size_t>(w->q_len[cols[t]]) : 0);
  EnvBuffer<int> r, c;
  EnvBuffer<double> v;
  if (!r.alloc_zeroed(env, terms) || !c.alloc_zeroed(env, terms) || !v.alloc_zeroed(env, terms))
    return QRX_ERROR_OUT_OF_MEMORY;
  int k = 0;
  for (int t = 0; t < n; ++t) {
    const int j = cols[t];
    if (w->q_diag && w->q_diag[j] != 0.0) {
      r[static_cast<std::size_t>(k)] = c[static_cast<std::size_t>(k)] = t;
      v[static_cast<std::size_t>(k++)] = 0.5 * w->q_diag[j];
    }
    if (!w->q_len) continue;
    for (int p = w->q_begin[j]; p < w->q_begin[j] + w->q_len[j]; ++p) {
      if (w->q_index[p] <= j) continue;
      r[static_cast<std::size_t>(k)] = t;
      c[static_cast<std::size_t>(k)] = local[w->q_index[p]];
      v[static_cast<std::size_t>(k++)] = w->q_value[p];
    }
  }
  return k > 0 ? QRXaddqpterms(sub, k, r.data(), c.data(), v.data()) : 0;
}

// Solves one component; *solved when its optimum passed the check and its columns were
// fixed, *status the nested solve's status (0 when skipped).
int solve_component(SolverEnv* env, PresolveWork* w, const WorkMeter* meter, const int* cols, int n,
                    const int* cons, int ncons, double size, int* local, int* status, bool* solved) {
  *status = 0;
  *solved = false;
  for (int t = 0; t < n; ++t) {
    // Scenario selectors stay with the main solve; piecewise-linear columns too (their
    // pieces are not copied into sub-models).
    if (w->col_flags[cols[t]] & (kColScenario | kColPwl)) return 0;
  }
  SolverModel* sub = nullptr;
  if (int rc = prepcomp_new_submodel(env, w, cols, n, &sub); rc != 0) return rc;
  struct Owner {
    SolverModel* m;
    ~Owner() { model_free(&m); }
  } owner{sub};
  for (int t = 0; t < n; ++t) local[cols[t]] = t;
  int rc = add_objective_terms(env, w, sub, cols, n, local);
  if (rc == 0) rc = QRXupdatemodel(sub);
  if (rc == 0) rc = add_constraints(env, w, sub, cons, ncons, local);
  if (rc == 0) rc = QRXupdatemodel(sub);
  for (int t = 0; t < n; ++t) local[cols[t]] = -1;
  if (rc != 0) return rc;

  prepcomp_setup_env(env, w, sub, meter, static_cast<std::int64_t>(size), false);
  EnvBuffer<double> x;
  if (!x.alloc_zeroed(env, static_cast<std::size_t>(std::max(n, 1)))) return QRX_ERROR_OUT_OF_MEMORY;
  if ((rc = prepcomp_solve(env, w, sub, false, x.data(), status)) != 0) return rc;
  if (*status != 2) return 0;
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  for (int t = 0; t < n; ++t)
    if ((rc = prepred_fix_column(env, w, cols[t], 1, x[static_cast<std::size_t>(t)], inf)) != 0) return rc;
  *solved = true;
  return 0;
}

}  // namespace

int prepcomp_new_submodel(SolverEnv* env, const PresolveWork* w, const int* cols, int n, SolverModel** out) {
  *out = nullptr;
  const std::size_t cap = static_cast<std::size_t>(std::max(n, 1));
  EnvBuffer<double> obj, lb, ub;
  EnvBuffer<char> type;
  if (!obj.alloc_zeroed(env, cap) || !lb.alloc_zeroed(env, cap) || !ub.alloc_zeroed(env, cap) ||
      !type.alloc_zeroed(env, cap))
    return QRX_ERROR_OUT_OF_MEMORY;
  for (int t = 0; t < n; ++t) {
    const int j = cols[t];
    const std::size_t k = static_cast<std::size_t>(t);
    obj[k] = w->obj[j];
    lb[k] = w->lb[j];
    ub[k] = w->ub[j];
    type[k] = w->vtype ? w->vtype[j] : 'C';
    if ((w->col_flags[j] & kColSemicont) && w->semicont_threshold) {
      // The threshold is the bound of the range the column may take beside 0.
      const double s = w->semicont_threshold[j];
      const bool below = s > kThresholdZero && lb[k] == 0.0, above = s < -kThresholdZero && ub[k] == 0.0;
      // A column its bounds keep off zero takes only the range beyond the threshold: as a
      // plain column it could settle between 0 and the threshold.
      if (below) lb[k] = s;
      else if (s > kThresholdZero && lb[k] > 0.0) lb[k] = std::max(lb[k], s);
      if (above) ub[k] = s;
      else if (s < -kThresholdZero && ub[k] < 0.0) ub[k] = std::min(ub[k], s);
      if (below || above) type[k] = type[k] == 'C' ? 'S' : 'N';
    }
  }
  return model_new_core(env, out, 0, "sub", n, obj.data(), lb.data(), ub.data(), type.data(), nullptr);
}

void prepcomp_setup_env(SolverEnv* env, const PresolveWork* w, SolverModel* sub, const WorkMeter* meter,
                        std::int64_t nnz, bool block) {
  SolverEnv* senv = sub->Env;
  const int level = prep_env_submip_level(env);
  const double entries = static_cast<double>(nnz);
  double budget = kWorkPerEntry * entries;
  if (level == 0) {
    const double limit = meter ? meter_get_limit(meter) : 0.0;
    budget += (limit <= 0.0 || limit >= kNoBudget) ? kTopWorkBase + kTopWorkPerEntry * entries : kTopWorkShare * limit;
  }
  prep_ops.setup_submip_env(senv, env, w->work_counter ? &w->work_counter->work : nullptr,
                            block ? kBlockNodes : kComponentNodes, budget);
  senv->SubMipLevel = env->SubMipLevel;
  const auto keep = [&](int row) { senv->Param[row] = env->Param[row]; };
  keep(param_row("Threads"));
  param_dbl<param_row("Cutoff")>(senv) = 1e100;
  param_dbl<param_row("MIPGap")>(senv) = 0.0;
  param_dbl<param_row("MIPGapAbs")>(senv) = 0.0;
  if (!block) {
    param_int<param_row("Presolve")>(senv) = 0;
    param_int<param_row("QUOR_PAR_QPSDCHECK")>(senv) = -1;
    keep(param_row("NonConvex"));
    param_int<param_row("LiftProjectCuts")>(senv) = 0;
  } else {
    for (int row : {param_row("DegenMoves"), param_row("AggFill"), param_row("QUOR_PAR_PREPROBE"),
                    param_row("QUOR_PAR_INFPROOF"), param_row("QUOR_PAR_DUALDEGENMOVES"), param_row("QUOR_PAR_MIPLIM")})
      keep(row);
  }
  if (level == 0) param_int<param_row("QUOR_PAR_MIPCLEANUP")>(senv) = 2;
}

int prepcomp_solve(SolverEnv* env, PresolveWork* w, SolverModel* sub, bool round_integers, double* x, int* status) {
  *status = 0;
  // A piece whose quadratic part is nonconvex stays with the main solve: the reductions
  // still to come may settle it, and the main solve applies NonConvex to what remains.
  if (int rc = prep_ops.solve_model(sub, w->work_counter); rc != 0)
    return rc == QRX_ERROR_Q_NOT_PSD || rc == QRX_ERROR_QCP_EQUALITY_CONSTRAINT ? 0 : rc;
  if (int rc = QRXgetintattr(sub, "Status", status); rc != 0) return rc;
  if (*status != 2) return 0;
  if (!round_integers)
    if (int rc = prep_ops.round_integral_solution(sub); rc != 0) return rc;
  const int n = sub->Data->NumVars;
  if (n > 0)
    if (int rc = QRXgetdblattrarray(sub, "X", 0, n, x); rc != 0) return rc;
  model_unscale(sub, 0);
  if (round_integers) {
    const char* type = sub->Data->VType;
    for (int t = 0; t < n; ++t)
      if (type && type[t] != 'C' && type[t] != 'S') x[t] = std::floor(x[t] + 0.5);
  }
  double violation = 0.0, integrality = 0.0;
  if (int rc = quality_violations(sub, x, 1, &violation, &integrality); rc != 0) return rc;
  if (violation > param_dbl<param_row("FeasibilityTol")>(env) || integrality > param_dbl<param_row("IntFeasTol")>(env))
    *status = 12;
  return 0;
}

int prepcomp_solve_components(PresolveWork* w, SolverEnv* env, WorkMeter* meter, int* count) {
  *count = 0;
  if (w->num_genconstrs > 0) return 0;
  const int n = w->num_cols, K = w->num_rows + live_sos(w) + live_qrows(w);
  ColumnLinks links;
  Search s;
  s.w = w;
  EnvBuffer<Component> comps;
  EnvBuffer<int> order, local;
  const std::size_t ncap = static_cast<std::size_t>(std::max(n, 1)), kcap = static_cast<std::size_t>(std::max(K, 1));
  if (!build_links(env, w, &links) || !s.col_seen.alloc_zeroed(env, ncap) || !s.con_seen.alloc_zeroed(env, kcap) ||
      !s.cols.alloc_zeroed(env, ncap) || !s.cons.alloc_zeroed(env, kcap) || !comps.alloc_zeroed(env, ncap + kcap) ||
      !local.alloc_zeroed(env, ncap))
    return QRX_ERROR_OUT_OF_MEMORY;
  int ncomp = 0;
  auto open = [&](double size) {
    comps[static_cast<std::size_t>(ncomp++)] = {s.ncols, s.ncols, s.ncons, s.ncons, size};
  };
  for (int k = 0; k < K; ++k) {
    if (s.con_seen[static_cast<std::size_t>(k)] || constraint_entries(w, k) <= 0) continue;
    const int head = s.ncols;
    open(0.0);
    Component& c = comps[static_cast<std::size_t>(ncomp - 1)];
    c.size = s.visit(k);
    s.close(head, links, &c.size);
    c.col_end = s.ncols;
    c.con_end = s.ncons;
  }
  // Columns tied only by quadratic objective terms.
  if (w->q_diag) {
    for (int j = 0; j < n; ++j) {
      if (w->col_len[j] < 0 || s.col_seen[static_cast<std::size_t>(j)]) continue;
      if (w->q_diag[j] == 0.0 && !(w->q_len && w->q_len[j] > 0)) continue;
      const int head = s.ncols;
      open(0.0);
      Component& c = comps[static_cast<std::size_t>(ncomp - 1)];
      s.push_column(j);
      s.close(head, links, &c.size);
      c.col_end = s.ncols;
      c.con_end = s.ncons;
    }
  }
  prepwork_add_work(w, static_cast<double>(s.ncols + s.ncons));
  if (ncomp < 2) return 0;
  if (!order.alloc_zeroed(env, static_cast<std::size_t>(ncomp))) return QRX_ERROR_OUT_OF_MEMORY;
  double total = 0.0;
  for (int c = 0; c < ncomp; ++c) {
    order[static_cast<std::size_t>(c)] = c;
    total += comps[static_cast<std::size_t>(c)].size;
  }
  // Smallest first; equal sizes in the order the search found them.
  std::sort(order.data(), order.data() + ncomp, [&](int a, int b) {
    const double sa = comps[static_cast<std::size_t>(a)].size, sb = comps[static_cast<std::size_t>(b)].size;
    return sa != sb ? sa < sb : a < b;
  });
  std::fill(local.data(), local.data() + n, -1);
  const int connected = param_int<param_row("QUOR_PAR_PRECONNECTED")>(env);
  const double* base = w->work_counter ? &w->work_counter->work : nullptr;
  int unsolved = 0;
  for (int t = 0; t < ncomp; ++t) {
    const Component& c = comps[static_cast<std::size_t>(order[static_cast<std::size_t>(t)])];
    // The largest piece is the main solve's, unless something smaller stayed unsolved
    // and it holds under half of the model.
    if (t == ncomp - 1 && !(unsolved > 0 && c.size < total / 2)) break;
    int status = 0;
    bool solved = false;
    if (int rc = solve_component(env, w, meter, s.cols.data() + c.col_begin, c.col_end - c.col_begin,
                                 s.cons.data() + c.con_begin, c.con_end - c.con_begin, c.size, local.data(), &status,
                                 &solved);
        rc != 0)
      return rc;
    if (solved)
      *count += c.con_end - c.con_begin;
    else
      ++unsolved;
    if (status != 2 && connected == -1) break;
    if (meter && meter_limit_reached(meter, base)) break;
  }
  return 0;
}
