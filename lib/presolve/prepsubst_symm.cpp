// Symmetric column merging at the start of a restarted MIP presolve: copy groups (the
// second copy of a repeated structure merged into the first, its rows deleted) and
// equal-value groups (all columns of a group set equal through the substitution engine).
//
// The merge forest of copy groups holds one int per column: v > 0 merged into v - 1,
// 0 a root, v < 0 merged by the group being processed (tentative). Forest, marks and
// lists are back to empty on return; kinds set to 0 stay on the record.
#include <algorithm>
#include <cmath>

#include "presolve/lpprep.h"
#include "presolve/preplog.h"
#include "presolve/prepmark.h"
#include "presolve/prepops.h"
#include "presolve/prepsubst.h"
#include "presolve/preputil.h"
#include "presolve/preputil_rows.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/unionfind.h"

namespace {

constexpr int kOutOfMemory = 10001;
constexpr int kCopyA = 3, kCopyB = 4, kEqualValue = 5;
// Bounds of a pair must overlap within this.
constexpr double kOverlapTol = 1e-10;

bool is_copy(int kind) { return kind == kCopyA || kind == kCopyB; }

// Sets column j's bounds with the activities kept.
void set_bounds(PresolveWork* w, int j, double l, double u, double inf) {
  if (l == w->lb[j] && u == w->ub[j]) return;
  prepred_update_activities(w, j, w->lb[j], w->ub[j], l, u, inf);
  w->lb[j] = l;
  w->ub[j] = u;
  prepmark_mark_column(w->marks, j);
}

// Intersects the bounds of p and q when they overlap; false when they do not.
bool intersect(PresolveWork* w, int p, int q, double inf) {
  if (!(w->lb[p] <= w->ub[q] + kOverlapTol && w->lb[q] <= w->ub[p] + kOverlapTol)) return false;
  const double l = std::max(w->lb[p], w->lb[q]), u = std::min(w->ub[p], w->ub[q]);
  set_bounds(w, p, l, std::max(l, u), inf);
  set_bounds(w, q, l, std::max(l, u), inf);
  return true;
}

int copy_groups(PresolveWork* w, SolverEnv* env, SymmetryGroups* g, bool* merged) {
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  const int n = w->num_cols;
  EnvBuffer<int> forest, listed;
  if (!forest.alloc_zeroed(env, std::max(n, 1)) || !listed.alloc_zeroed(env, std::max(n, 1))) return kOutOfMemory;
  auto root = [&](int c) {
    while (forest[c] > 0) c = forest[c] - 1;
    return c;
  };
  int nlisted = 0, rc = 0;
  double work = 0;
  for (int k = 0; k < g->count && rc == 0; ++k) {
    if (!is_copy(g->kind[k])) continue;
    const int first = nlisted;
    bool ok = true;
    for (int p = g->begin[k]; p < g->begin[k + 1] && ok; ++p) {
      work += 4;
      const int rp = root(g->pairs[2 * p]), rq = root(g->pairs[2 * p + 1]);
      if (rp == rq) continue;
      ok = forest[rp] == 0 && forest[rq] == 0 && w->col_len[rp] >= 0 && w->col_len[rq] >= 0 &&
           intersect(w, rp, rq, inf);
      if (!ok) break;
      forest[rq] = -(rp + 1);
      listed[nlisted++] = rq;
    }
    if (!ok) {
      for (int t = first; t < nlisted; ++t) forest[listed[t]] = 0;
      nlisted = first;
      continue;
    }
    for (int p = g->begin[k]; p < g->begin[k + 1] && rc == 0; ++p) {
      auto proot = [&](int c) {
        while (forest[c] > 0) c = forest[c] - 1;
        return c;
      };
      const int rp = proot(g->pairs[2 * p]), rq = proot(g->pairs[2 * p + 1]);
      if (rp == rq) continue;
      if ((rc = preputil_push_affine_substitution(env, w, rq, rp, 1.0, 0.0)) != 0) break;
      w->obj[rp] += w->obj[rq];
      w->obj[rq] = 0.0;
      for (MatrixNode* e = w->col_head[rq]; e; e = e->next_in_col) {
        if (e->col < 0) continue;
        work += 2.0 * std::max(0, w->row_len[e->row]);
        preputil_remove_row(w, e->row);
      }
      w->col_len[rq] = kColSubstituted;
      ++w->removed_cols;
      prepmark_mark_column(w->marks, rp);
      *merged = true;
    }
    for (int t = first; t < nlisted; ++t) forest[listed[t]] = -forest[listed[t]];
  }
  for (int t = 0; t < nlisted; ++t) forest[listed[t]] = 0;
  prepwork_add_work(w, work);
  return rc;
}

}  // namespace

int prepsubst_merge_symmetric_columns(PresolveWork* w, SolverEnv* env, void* state, int* count) {
  *count = 0;
  SymmetryRecordView view{};
  if (!state || !prep_ops.symmetry_record || !prep_ops.symmetry_record(state, w->num_cols, &view) || view.groups <= 0)
    return 0;
  // The record keeps entry offsets; the merge reads pair offsets from the first group on.
  EnvBuffer<int> begin;
  if (!begin.alloc_zeroed(env, static_cast<std::size_t>(view.groups) + 1)) return kOutOfMemory;
  for (int k = 0; k <= view.groups; ++k) begin[k] = (view.start[k] - view.start[0]) / 2;
  SymmetryGroups g{view.groups, view.kind, begin.data(), view.entries + view.start[0]};
  const int before = w->removed_cols;
  const int rc = prepsubst_merge_symmetry_groups(w, env, &g, count);
  if (view.merged) *view.merged += w->removed_cols - before;
  return rc;
}

int prepsubst_merge_symmetry_groups(PresolveWork* w, SolverEnv* env, SymmetryGroups* g, int* count) {
  *count = 0;
  if (!g || g->count <= 0 || w->compressed_only) return 0;
  int n_equal = 0, n_copy = 0;
  for (int k = 0; k < g->count; ++k) {
    n_equal += g->kind[k] == kEqualValue;
    n_copy += g->kind[k] > 2 && g->kind[k] != kEqualValue;
  }
  if (n_equal == 0 && n_copy == 0) return 0;
  const int n = w->num_cols;
  if (w->num_genconstrs > 0 && n_equal > 0)
    for (int k = 0; k < g->count; ++k) {
      if (g->kind[k] != kEqualValue) continue;
      for (int p = g->begin[k]; p < g->begin[k + 1]; ++p)
        if (w->col_flags[g->pairs[2 * p]] & kColGenOperand) g->kind[k] = 0;
    }
  if (n_copy >= 2) {
    // Groups that claim first and second columns already claimed are dropped.
    EnvBuffer<int> mark;
    if (!mark.alloc_zeroed(env, std::max(n, 1))) return kOutOfMemory;
    int fresh = 0;
    for (int k = 0; k < g->count; ++k) {
      if (!is_copy(g->kind[k])) continue;
      bool first_marked = false, second_marked = false;
      for (int p = g->begin[k]; p < g->begin[k + 1]; ++p) {
        first_marked = first_marked || mark[g->pairs[2 * p]] != 0;
        second_marked = second_marked || mark[g->pairs[2 * p + 1]] != 0;
      }
      if (first_marked && second_marked) {
        g->kind[k] = 0;
        continue;
      }
      if (!first_marked) {
        ++fresh;
        for (int p = g->begin[k]; p < g->begin[k + 1]; ++p) mark[g->pairs[2 * p]] = fresh;
      }
      if (!second_marked) {
        ++fresh;
        for (int p = g->begin[k]; p < g->begin[k + 1]; ++p) mark[g->pairs[2 * p + 1]] = fresh;
      }
    }
  }
  bool merged = false;
  if (n_copy > 0)
    if (int rc = copy_groups(w, env, g, &merged); rc != 0) return rc;
  if (merged && w->num_sos > 0) {
    preputil_clear_sos_members(w, 0, w->num_sos, w->work_counter);
    for (int s = 0; s < w->num_sos; ++s) {
      if (w->sos_type[s] <= 0) continue;
      for (int p = w->sos_begin[s]; p < w->sos_end[s]; ++p)
        if (w->col_len[w->sos_member[p]] < 0) {
          w->sos_type[s] = 0;
          ++w->removed_sos;
          break;
        }
    }
    preputil_mark_sos_members(w, 0, w->num_sos, w->work_counter);
  }
  if (n_equal == 0) return 0;
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  UnionFind* uf = nullptr;
  if (int rc = unionfind_create(env, &uf, n, nullptr, nullptr); rc != 0) return rc;
  for (int k = 0; k < g->count; ++k) {
    if (g->kind[k] != kEqualValue) continue;
    bool ok = true;
    for (int p = g->begin[k]; p < g->begin[k + 1] && ok; ++p) {
      const int a = g->pairs[2 * p], b = g->pairs[2 * p + 1];
      ok = w->col_len[a] >= 0 && w->col_len[b] >= 0 && intersect(w, a, b, inf);
    }
    if (!ok) continue;
    for (int p = g->begin[k]; p < g->begin[k + 1]; ++p) unionfind_union(uf, g->pairs[2 * p], g->pairs[2 * p + 1]);
  }
  EnvBuffer<int> target;
  if (!target.alloc_zeroed(env, std::max(n, 1))) {
    unionfind_free(env, &uf);
    return kOutOfMemory;
  }
  // The pairs intersected their bounds one by one: the root takes the intersection over
  // its whole class, so the engine moves no bound (a class whose bounds do not meet, or
  // an integral column under a continuous root, stays as it is).
  for (int j = 0; j < n; ++j) target[j] = -1;
  for (int j = 0; j < n; ++j) {
    const int r = unionfind_find(uf, j);
    if (r == j) continue;
    const bool int_under_cont = w->vtype && w->vtype[j] != 'C' && w->vtype[r] == 'C';
    if (int_under_cont || w->lb[j] > w->ub[r] + kOverlapTol || w->lb[r] > w->ub[j] + kOverlapTol) continue;
    const double l = std::max(w->lb[r], w->lb[j]), u = std::min(w->ub[r], w->ub[j]);
    set_bounds(w, r, l, std::max(l, u), inf);
    target[j] = r;
    ++*count;
  }
  unionfind_reset(uf, nullptr);
  unionfind_free(env, &uf);
  return prepsubst_apply_substitutions(w, env, target.data(), nullptr, nullptr);
}
