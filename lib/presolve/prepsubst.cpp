// The column substitution engine: a batch of affine substitutions x_j = s x_t + o
// carried out on the working model in one go.
//
// Order of work: chains and cycles resolved (compressed in place), the filter, the
// substitutions sorted into groups of one target, each group merged into its target
// (entries summed per row, activities kept, costs moved, one type-2 record per column),
// then the type-1 SOS sets repaired and the quadratic objective and rows rewritten.
//
// Invariants on return: every substituted column has length -3, cost 0 and no live
// entry; the per-row entry slots and the zero-kept int scratch are empty again.
#include "presolve/prepsubst.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>

#include "presolve/lpprep.h"
#include "presolve/preplog.h"
#include "presolve/prepmark.h"
#include "presolve/prepred.h"
#include "presolve/preputil.h"
#include "runtime/malloc.h"
#include "runtime/misc_clean.h"
#include "runtime/param.h"
#include "runtime/sort.h"
#include "runtime/timer.h"

namespace {

constexpr int kOutOfMemory = 10001;
constexpr int kInfeasible = 3;
// A merged entry at or below this magnitude cancels.
constexpr double kCancelTol = 1e-10;
// Merged quadratic terms at or below this magnitude are dropped.
constexpr double kQuadMergeTol = 1e-13;
// Flags a substituted column may carry.
constexpr std::uint32_t kSubstFlags = kColSos1 | kColQuadObj | kColQrowQuad | kColQrowLin;
constexpr std::uint32_t kQuadFlags = kColQuadObj | kColQrowQuad | kColQrowLin;
constexpr std::uint32_t kQrowFlags = kColQrowQuad | kColQrowLin;

// One substitution of the batch.
struct Subst {
  int t, j;
  double s, o;
};

int qsubst_level(SolverEnv* env) {
  const int q = param_int<param_row("QUOR_PAR_PREQSUBST")>(env);
  return q == -1 ? 2 : q;
}

// Adds or removes (sign -1) the contribution of a x_col to row i's activities, as the
// activity recomputation counts it (a zero entry too).
void entry_activity(PresolveWork* w, int i, double a, double l, double u, double inf, int sign) {
  const double to_max = a > 0 ? u : l, to_min = a > 0 ? l : u;
  if (std::fabs(to_max) >= inf) w->row_max_inf[i] += sign;
  else preputil_add_rounded(&w->row_max_act[i], sign * a * to_max, 1);
  if (std::fabs(to_min) >= inf) w->row_min_inf[i] += sign;
  else preputil_add_rounded(&w->row_min_act[i], sign * a * to_min, 0);
}

// Moves the constant a o of an entry into row i's rhs (activities are kept minus it).
void move_constant(PresolveWork* w, int i, double ao) {
  if (ao == 0.0) return;
  preputil_add_rounded(&w->row_max_act[i], ao, 1);
  preputil_add_rounded(&w->row_min_act[i], ao, 0);
  w->rhs[i] -= ao;
}

#ifndef NDEBUG
// The engine moves no bound: the target's range mapped through x_j = s x_t + o must lie
// in j's bounds.
bool target_implies_bounds(const PresolveWork* w, int j, int t, double s, double o, double inf) {
  const double tol = 1e-6 * (1.0 + std::fabs(o));
  double lo = s >= 0 ? w->lb[t] : w->ub[t], hi = s >= 0 ? w->ub[t] : w->lb[t];
  const bool lo_inf = std::fabs(lo) >= inf, hi_inf = std::fabs(hi) >= inf;
  lo = s * lo + o;
  hi = s * hi + o;
  if (w->lb[j] > -inf && (lo_inf || lo < w->lb[j] - tol * (1 + std::fabs(lo)))) return false;
  if (w->ub[j] < inf && (hi_inf || hi > w->ub[j] + tol * (1 + std::fabs(hi)))) return false;
  return true;
}
#endif

// Merges the group into t with the per-row slots (all null on entry and on return).
int merge_group(PresolveWork* w, SolverEnv* env, MatrixNode** slot, int t, int n, const int* cols,
                const double* scales, const double* offsets) {
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  double work = 3.0 * n;
  for (MatrixNode* e = w->col_head[t]; e; e = e->next_in_col) {
    if (e->col < 0) continue;
    slot[e->row] = e;
    entry_activity(w, e->row, e->value, w->lb[t], w->ub[t], inf, -1);
  }
  int rc = 0;
  for (int k = 0; k < n && rc == 0; ++k) {
    const int j = cols[k];
    const double s = scales ? scales[k] : 1.0, o = offsets ? offsets[k] : 0.0;
    assert(target_implies_bounds(w, j, t, s, o, inf));
    MatrixNode* e = w->col_head[j];
    w->col_head[j] = nullptr;
    while (e) {
      MatrixNode* next = e->next_in_col;
      work += 12;
      if (e->col < 0) {
        e->next_in_col = w->col_head[j];
        w->col_head[j] = e;
        e = next;
        continue;
      }
      const int r = e->row;
      const double a = e->value;
      entry_activity(w, r, a, w->lb[j], w->ub[j], inf, -1);
      move_constant(w, r, a * o);
      if (MatrixNode* at = slot[r]) {
        at->value += a * s;
        e->col = -1;
        e->next_in_col = w->col_head[j];
        w->col_head[j] = e;
        --w->row_len[r];
      } else {
        e->value = a * s;
        e->col = t;
        e->next_in_col = w->col_head[t];
        w->col_head[t] = e;
        slot[r] = e;
        ++w->col_len[t];
      }
      e = next;
    }
    w->obj[t] += s * w->obj[j];
    w->obj_const += o * w->obj[j];
    w->obj[j] = 0.0;
    w->col_len[j] = kColSubstituted;
    ++w->removed_cols;
    rc = preputil_push_affine_substitution(env, w, j, t, s, o);
  }
  // Slots cleared on every path; cancelled entries deleted, the others counted back in.
  for (MatrixNode* e = w->col_head[t]; e; e = e->next_in_col) {
    if (e->col < 0) continue;
    work += 6;
    const int r = e->row;
    slot[r] = nullptr;
    if (std::fabs(e->value) <= kCancelTol) {
      e->value = 0.0;
      preputil_delete_entry(w, e);
    } else {
      entry_activity(w, r, e->value, w->lb[t], w->ub[t], inf, 1);
    }
    prepmark_mark_row(w->marks, r);
  }
  prepmark_mark_column(w->marks, t);
  prepwork_add_work(w, work);
  return rc;
}

// Chain and cycle resolution of the request (see the header); 4 units per step.
void resolve_request(PresolveWork* w, int n, int* target, double* scale, double* offset) {
  double steps = 0;
  for (int j = 0; j < n; ++j) {
    if (target[j] < 0) continue;
    double s = scale ? scale[j] : 1.0, o = offset ? offset[j] : 0.0;
    int k = target[j];
    // Each step either shortens a chain or ends it; the cap only guards bad input.
    for (int guard = 0;; ++guard) {
      const int i = target[k];
      if (i < 0 || i == k || i == j) break;
      if (guard > 2 * n + 2) {
        k = -1;
        break;
      }
      steps += 1;
      const int m = target[i];
      const int from = k;
      if (m < 0 || m == i || m == k || m == j) {
        if (m == k) target[i] = -1;  // a two-cycle k <-> i: i stays
        k = i;
      } else {
        if (scale) {
          offset[k] = scale[k] * offset[i] + offset[k];
          scale[k] *= scale[i];
        }
        target[k] = m;
        k = m;
      }
      if (scale) {
        o = offset[from] * s + o;
        s *= scale[from];
      }
    }
    if (k < 0) {
      target[j] = -1;
      continue;
    }
    target[j] = k;
    if (scale) {
      scale[j] = s;
      offset[j] = o;
    }
    if (target[k] == j) target[k] = -1;
  }
  if (w->work_counter) w->work_counter->work += 4.0 * steps;
}

// Repairs the type-1 sets after their members were substituted: members replaced by
// their targets; a member twice in a set must be 0 (fixed, or 3), later copies dropped.
int repair_sos1(PresolveWork* w, SolverEnv* env, const int* target) {
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  double work = 0;
  for (int s = 0; s < w->num_sos; ++s) {
    if (w->sos_type[s] != 1) continue;
    for (int p = w->sos_begin[s]; p < w->sos_end[s]; ++p) w->col_flags[w->sos_member[p]] &= ~kColSos1;
  }
  bool changed = false;
  for (int s = 0; s < w->num_sos; ++s) {
    if (w->sos_type[s] != 1) continue;
    for (int p = w->sos_begin[s]; p < w->sos_end[s]; ++p) {
      work += 2;
      int& m = w->sos_member[p];
      if (target[m] >= 0) {
        m = target[m];
        changed = true;
      }
      w->col_flags[m] |= kColSos1;
    }
  }
  prepwork_add_work(w, work);
  if (!changed) return 0;
  int* count = w->dim.int_zero;
  const double tol = w->int_feas_tol;
  for (int s = 0; s < w->num_sos; ++s) {
    if (w->sos_type[s] != 1) continue;
    const int begin = w->sos_begin[s];
    int out = begin, rc = 0;
    for (int p = begin; p < w->sos_end[s] && rc == 0; ++p) {
      const int m = w->sos_member[p];
      const int seen = ++count[m];
      if (seen == 1) {
        w->sos_member[out++] = m;
      } else if (seen == 2) {
        if (w->lb[m] > tol || w->ub[m] < -tol) {
          w->bad_sos = s;
          rc = kInfeasible;
        } else if (w->lb[m] != 0.0 || w->ub[m] != 0.0) {
          rc = prepred_fix_column(env, w, m, 0, 0.0, inf);
        }
      }
    }
    // Counters back to zero on every path: every counted member is in [begin, out) or
    // was a later copy of one of them.
    for (int p = begin; p < out; ++p) count[w->sos_member[p]] = 0;
    if (rc != 0) return rc;
    w->sos_end[s] = out;
  }
  return 0;
}

}  // namespace

void prepsubst_remove_entry_activity(PresolveWork* w, SolverEnv* env, int row, int col, double value) {
  entry_activity(w, row, value, w->lb[col], w->ub[col], param_dbl<param_row("QUOR_PAR_INFBOUND")>(env), -1);
}

void prepsubst_add_entry_activity(PresolveWork* w, SolverEnv* env, int row, int col, double value) {
  entry_activity(w, row, value, w->lb[col], w->ub[col], param_dbl<param_row("QUOR_PAR_INFBOUND")>(env), 1);
}

int prepsubst_merge_columns_into(PresolveWork* w, SolverEnv* env, int t, int n, const int* cols,
                                 const double* scales, const double* offsets) {
  EnvBuffer<MatrixNode*> slot;
  if (!slot.alloc_zeroed(env, static_cast<std::size_t>(std::max(w->num_rows, 1)))) return kOutOfMemory;
  return merge_group(w, env, slot.data(), t, n, cols, scales, offsets);
}

double prepsubst_resolve_chain(double weight, WorkTimer* counter, int* path, int* parent, double* scale,
                               double* offset, int* col, double* coef, double* constant) {
  (void)weight;  // chain steps are counted unweighted
  int c = *col, len = 0;
  while (parent[c] != 0) {
    path[len++] = c;
    c = parent[c] - 1;
  }
  const int root = c;
  // Walk back from the root: each column's relation becomes one to the root.
  double s_acc = 1.0, o_acc = 0.0;
  for (int p = len - 1; p >= 0; --p) {
    const int k = path[p];
    // x_k = scale[k] x_next + offset[k], x_next = s_acc x_root + o_acc
    o_acc = scale[k] * o_acc + offset[k];
    s_acc = scale[k] * s_acc;
    scale[k] = s_acc;
    offset[k] = o_acc;
    parent[k] = root + 1;
  }
  if (counter) counter->work += 4.0 * len;
  *col = root;
  *constant += *coef * o_acc;
  *coef *= s_acc;
  return *coef;
}

int prepsubst_apply_substitutions(PresolveWork* w, SolverEnv* env, int* target, double* scale, double* offset) {
  const int n = w->num_cols;
  if (w->compressed_only) {
    // The engine works on the entry lists only.
    for (int j = 0; j < n; ++j) target[j] = -1;
    return 0;
  }
  resolve_request(w, n, target, scale, offset);
  const int q = qsubst_level(env);
  EnvBuffer<Subst> list;
  EnvBuffer<MatrixNode*> slot;
  if (!list.alloc_zeroed(env, static_cast<std::size_t>(std::max(n, 1))) ||
      !slot.alloc_zeroed(env, static_cast<std::size_t>(std::max(w->num_rows, 1))))
    return kOutOfMemory;
  int count = 0;
  bool any_sos1 = false, any_qobj = false, any_qrow = false;
  for (int j = 0; j < n; ++j) {
    const int t = target[j];
    if (t < 0) continue;
    const std::uint32_t f = w->col_flags[j];
    const double s = scale ? scale[j] : 1.0, o = offset ? offset[j] : 0.0;
    bool reject = t == j || (f & ~kSubstFlags) != 0 || w->col_len[j] < 0 || w->col_len[t] < 0 ||
                  (q == 0 && (f & kQuadFlags) != 0);
    if (o != 0.0) reject = reject || (f & kColSos1) != 0 || (q <= 1 && (f & kQrowFlags) != 0);
    if (reject) {
      target[j] = -1;
      continue;
    }
    list[count++] = Subst{t, j, s, o};
    any_sos1 = any_sos1 || (f & kColSos1);
    any_qobj = any_qobj || (f & kColQuadObj);
    any_qrow = any_qrow || (f & kQrowFlags);
  }
  prepwork_add_work(w, 3.0 * n);
  std::sort(list.data(), list.data() + count,
            [](const Subst& a, const Subst& b) { return a.t != b.t ? a.t < b.t : a.j < b.j; });
  // Group arrays for one target at a time.
  EnvBuffer<int> cols;
  EnvBuffer<double> scales, offsets;
  if (count > 0 && (!cols.alloc_zeroed(env, count) || !scales.alloc_zeroed(env, count) ||
                    !offsets.alloc_zeroed(env, count)))
    return kOutOfMemory;
  std::int64_t touched = 0;
  for (int g = 0; g < count;) {
    const int t = list[g].t;
    int m = 0;
    for (; g < count && list[g].t == t; ++g, ++m) {
      cols[m] = list[g].j;
      scales[m] = list[g].s;
      offsets[m] = list[g].o;
      touched += std::max(0, w->col_len[list[g].j]);
    }
    // Deleted entries are reclaimed only once the entries touched outnumber the lists.
    if (touched > w->nnz) {
      lpprep_purge_deleted_entries(w);
      touched = 0;
    }
    if (int rc = merge_group(w, env, slot.data(), t, m, cols.data(), scales.data(), offsets.data()); rc != 0)
      return rc;
  }
  if (any_sos1 && w->num_sos > 0)
    if (int rc = repair_sos1(w, env, target); rc != 0) return rc;
  if (any_qobj && w->q_diag)
    if (int rc = prepsubst_substitute_objective_q(w, env, 0, target, scale, offset); rc != 0) return rc;
  if (any_qrow && w->has_quad_rows)
    if (int rc = prepsubst_substitute_quadratic_rows(w, env, 0, target, scale, offset); rc != 0) return rc;
  return 0;
}

int prepsubst_substitute_objective_q(PresolveWork* w, SolverEnv* env, int bias, const int* target,
                                     const double* scale, const double* offset) {
  if (!w->q_diag) return 0;
  const int n = w->num_cols;
  auto sub = [&](int j, int* t, double* s, double* o) {
    const int k = target[j] - bias;
    if (k < 0 || k == j) {
      *t = j, *s = 1.0, *o = 0.0;
      return false;
    }
    *t = k;
    *s = scale ? scale[j] : 1.0;
    *o = offset ? offset[j] : 0.0;
    return true;
  };
  std::int64_t total = 0;
  if (w->q_len)
    for (int j = 0; j < n; ++j) total += w->q_len[j];
  EnvBuffer<int> ti, tj;
  EnvBuffer<double> tv;
  if (total > 0 && (!ti.alloc_zeroed(env, total) || !tj.alloc_zeroed(env, total) || !tv.alloc_zeroed(env, total)))
    return kOutOfMemory;
  double work = 0;
  bool changed = false;
  for (int j = 0; j < n; ++j) {
    const double qd = w->q_diag[j];
    int t;
    double s, o;
    if (qd == 0.0 || !sub(j, &t, &s, &o)) continue;
    w->q_diag[t] += s * s * qd;
    w->obj[t] += qd * s * o;
    w->obj_const += 0.5 * qd * o * o;
    w->q_diag[j] = 0.0;
    changed = true;
    work += 4;
  }
  if (total > 0) {
    int len = 0;
    for (int j = 0; j < n; ++j) {
      for (int p = w->q_begin[j]; p < w->q_begin[j] + w->q_len[j]; ++p) {
        work += 6;
        const int i = w->q_index[p];
        const double g = 0.5 * w->q_value[p];
        int a, b;
        double sa, oa, sb, ob;
        const bool si = sub(i, &a, &sa, &oa), sj = sub(j, &b, &sb, &ob);
        changed = changed || si || sj;
        // g (sa ya + oa)(sb yb + ob): product, two linear parts, a constant.
        w->obj[a] += g * sa * ob;
        w->obj[b] += g * sb * oa;
        w->obj_const += g * oa * ob;
        const double v = g * sa * sb;
        if (a == b) {
          w->q_diag[a] += 2.0 * v;
          continue;
        }
        ti[len] = std::min(a, b);
        tj[len] = std::max(a, b);
        tv[len++] = v;
      }
    }
    misc_clean_sparse_triplets(&len, ti.data(), tj.data(), tv.data(), nullptr, kQuadMergeTol);
    // Both orientations, sorted by (column, row), back into the per-column lists.
    EnvBuffer<int> key;
    if (len > 0 && !key.alloc_zeroed(env, 2 * static_cast<std::size_t>(len))) return kOutOfMemory;
    for (int k = 0; k < len; ++k) {
      key[k] = tj[k];
      w->q_index[k] = ti[k];
      w->q_value[k] = tv[k];
      key[len + k] = ti[k];
      w->q_index[len + k] = tj[k];
      w->q_value[len + k] = tv[k];
    }
    sort_intpair_asc_dbl(2 * len, key.data(), w->q_index, w->q_value);
    for (int j = 0; j < n; ++j) w->q_len[j] = 0;
    for (int k = 0; k < 2 * len; ++k) ++w->q_len[key[k]];
    for (int j = 0; j < n; ++j) w->q_begin[j + 1] = w->q_begin[j] + w->q_len[j];
    for (int j = n; j < w->col_capacity; ++j) w->q_begin[j + 1] = w->q_begin[j];
  }
  for (int j = 0; j < n; ++j) {
    const bool has = w->q_diag[j] != 0.0 || (w->q_len && w->q_len[j] > 0);
    if (has) w->col_flags[j] |= kColQuadObj;
    else w->col_flags[j] &= ~kColQuadObj;
  }
  if (changed) w->qobj_pass_flag = 1;
  prepwork_add_work(w, work);
  return 0;
}

int prepsubst_substitute_quadratic_rows(PresolveWork* w, SolverEnv* env, int bias, const int* target,
                                        const double* scale, const double* offset) {
  if (!w->has_quad_rows || w->num_quad_rows <= 0 || !w->qrow_lin_begin) return 0;
  const int n = w->num_cols, nq = w->num_quad_rows;
  std::int64_t lin = 0, prod = 0;
  for (int r = 0; r < nq; ++r) {
    lin += w->qrow_lin_end[r] - w->qrow_lin_begin[r];
    prod += w->qrow_quad_end[r] - w->qrow_quad_begin[r];
  }
  const std::int64_t room = lin + 3 * prod;
  auto* new_col = static_cast<int*>(malloc_alloc(env, static_cast<std::size_t>(std::max<std::int64_t>(room, 1)) * sizeof(int)));
  auto* new_val =
      static_cast<double*>(malloc_alloc(env, static_cast<std::size_t>(std::max<std::int64_t>(room, 1)) * sizeof(double)));
  if (!new_col || !new_val) {
    if (new_col) malloc_free(env, new_col);
    if (new_val) malloc_free(env, new_val);
    return kOutOfMemory;
  }
  auto sub = [&](int j, int* t, double* s, double* o) {
    const int k = target[j] - bias;
    if (k < 0 || k == j) {
      *t = j, *s = 1.0, *o = 0.0;
      return;
    }
    *t = k;
    *s = scale ? scale[j] : 1.0;
    *o = offset ? offset[j] : 0.0;
  };
  for (int j = 0; j < n; ++j) w->col_flags[j] &= ~kQrowFlags;
  bool moved_constant = false;
  double work = 0;
  std::int64_t at = 0;
  for (int r = 0; r < nq; ++r) {
    const int lb0 = w->qrow_lin_begin[r], le0 = w->qrow_lin_end[r];
    const int pb = w->qrow_quad_begin[r], pe = w->qrow_quad_end[r];
    const std::int64_t begin = at;
    int len = 0;
    for (int p = lb0; p < le0; ++p) {
      int t;
      double s, o;
      sub(w->qrow_lin_col[p], &t, &s, &o);
      const double u = w->qrow_lin_val[p];
      if (o * u != 0.0) moved_constant = true;
      w->qrow_rhs[r] -= o * u;
      new_col[begin + len] = t;
      new_val[begin + len++] = s * u;
    }
    for (int p = pb; p < pe; ++p) {
      int a, b;
      double sa, oa, sb, ob;
      sub(w->qrow_quad_col1[p], &a, &sa, &oa);
      sub(w->qrow_quad_col2[p], &b, &sb, &ob);
      const double d = w->qrow_quad_val[p];
      if (ob != 0.0) new_col[begin + len] = a, new_val[begin + len++] = d * sa * ob;
      if (oa != 0.0) new_col[begin + len] = b, new_val[begin + len++] = d * sb * oa;
      if (d * oa * ob != 0.0) moved_constant = true;
      w->qrow_rhs[r] -= d * oa * ob;
      w->qrow_quad_col1[p] = std::min(a, b);
      w->qrow_quad_col2[p] = std::max(a, b);
      w->qrow_quad_val[p] = d * sa * sb;
    }
    work += 3.0 * (le0 - lb0) + 6.0 * (pe - pb);
    misc_clean_sparse_vector(&len, new_col + begin, new_val + begin, nullptr, kQuadMergeTol);
    int plen = pe - pb;
    misc_clean_sparse_triplets(&plen, w->qrow_quad_col1 + pb, w->qrow_quad_col2 + pb, w->qrow_quad_val + pb,
                               nullptr, kQuadMergeTol);
    w->qrow_quad_end[r] = pb + plen;
    for (int p = pb; p < pb + plen; ++p)
      w->col_flags[w->qrow_quad_col1[p]] |= kColQrowQuad, w->col_flags[w->qrow_quad_col2[p]] |= kColQrowQuad;
    for (int k = 0; k < len; ++k) w->col_flags[new_col[begin + k]] |= kColQrowLin;
    w->qrow_lin_begin[r] = static_cast<int>(begin);
    w->qrow_lin_end[r] = static_cast<int>(begin + len);
    // The row keeps room for its products becoming linear terms.
    at = begin + (le0 - lb0) + 3 * (pe - pb);
  }
  w->qrow_lin_begin[nq] = static_cast<int>(at);
  malloc_free(env, w->qrow_lin_col);
  malloc_free(env, w->qrow_lin_val);
  w->qrow_lin_col = new_col;
  w->qrow_lin_val = new_val;
  w->qrow_pass_value = moved_constant ? 2 : std::max(w->qrow_pass_value, 1);
  prepwork_add_work(w, work);
  return 0;
}
