// Variable-bound rows: '<' rows a_x x + a_b b <= rhs on one binary b and one general x
// that turn exactly tight when x crosses its whole range. Two such rows on the same x and
// b either bound x whichever value b takes (opposite signs on b) or one implies the other
// (same signs); rows on x whose binaries exclude each other through one clique row merge
// into one row over all those binaries.
#include <algorithm>
#include <cmath>
#include <new>

#include "presolve/lpprep.h"
#include "presolve/prepdom.h"
#include "presolve/prepmark.h"
#include "presolve/prepsubexpr2.h"
#include "presolve/preputil.h"
#include "presolve/preputil_ops.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kOutOfMemory = 10001;
constexpr double kMinCoef = 0.001;
constexpr double kMaxRatio = 1e8;
constexpr double kTightTol = 1e-10;
constexpr double kCliqueTol = 1e-10;
constexpr double kRoundTol = 1e-5;

struct VbRow {
  MatrixNode* x = nullptr;  // entry of the general column
  MatrixNode* b = nullptr;  // entry of the binary
};

struct VbPass {
  SolverEnv* env;
  PresolveWork* w;
  double inf;
  double work = 0;
  EnvVector<VbRow> vb;          // per row; x null: not a variable-bound row
  EnvVector<int> seen;          // per binary and direction: remembered row + 1
  EnvVector<int> seen_list;
  EnvVector<signed char> orient;  // per row: +1 / -1 clique orientation, 0 none
  EnvVector<int> score;
  EnvVector<int> scored;
  EnvVector<int> rows;

  VbPass(SolverEnv* e, PresolveWork* w_)
      : env(e),
        w(w_),
        inf(param_dbl<param_row("QUOR_PAR_INFBOUND")>(e)),
        vb(EnvAllocator<VbRow>(e)),
        seen(EnvAllocator<int>(e)),
        seen_list(EnvAllocator<int>(e)),
        orient(EnvAllocator<signed char>(e)),
        score(EnvAllocator<int>(e)),
        scored(EnvAllocator<int>(e)),
        rows(EnvAllocator<int>(e)) {}

  bool general(int j) const { return w->col_len[j] > 0 && w->vtype[j] != 'B'; }
  // The reasoning below needs b to take both 0 and 1: a fixed binary is a constant.
  bool free_binary(int j) const { return w->vtype[j] == 'B' && w->lb[j] == 0.0 && w->ub[j] == 1.0; }
  bool is_vb(int r) const { return vb[r].x != nullptr && w->row_len[r] >= 0; }

  void classify_vb(int r) {
    work += 8;
    if (w->sense[r] != '<' || w->row_len[r] != 2 || w->row_min_inf[r] != 0) return;
    MatrixNode *ex = nullptr, *eb = nullptr;
    for (MatrixNode* e = w->row_head[r]; e; e = e->next_in_row) {
      if (e->col < 0) continue;
      if (w->vtype[e->col] == 'B') {
        if (eb || !free_binary(e->col)) return;
        eb = e;
      } else {
        if (ex) return;
        ex = e;
      }
    }
    if (!ex || !eb) return;
    const double ax = std::fabs(ex->value);
    if (ax < kMinCoef || std::fabs(eb->value / ex->value) > kMaxRatio) return;
    const int x = ex->col;
    if (std::fabs(w->row_min_act[r] + ax * (w->ub[x] - w->lb[x])) >= kTightTol) return;
    vb[r] = {ex, eb};
  }

  void remove_row(int r) {
    prepmark_mark_columns_of_row(w->marks, w, r);
    prepdom_remove_row(w, r);
    vb[r] = {};
  }

  // Pairs of rows on one x and one binary, same direction.
  void pairs() {
    for (int x = 0; x < w->num_cols; ++x) {
      if (!general(x)) continue;
      bool done = false;
      for (MatrixNode* e = w->col_head[x]; e && !done; e = e->next_in_col) {
        if (e->col < 0 || !is_vb(e->row) || vb[e->row].x != e) continue;
        const int r = e->row;
        const double z = e->value, t = vb[r].b->value;
        const int key = 2 * vb[r].b->col + (z > 0);
        if (seen[key] == 0) {
          work += 3;
          seen[key] = r + 1;
          seen_list.push_back(key);
          continue;
        }
        work += 20;
        const int c = seen[key] - 1;
        const double o = vb[c].b->value;
        if ((o > 0) != (t > 0)) {
          // b forces x one way or the other: x moves by the smaller of the two pushes.
          const double d = std::min(std::fabs(t / z), std::fabs(o / vb[c].x->value));
          const double l = w->lb[x], u = w->ub[x];
          double nl = z < 0 ? l + d : l, nu = z < 0 ? u : u - d;
          // Round the moved bound itself: l or u may be fractional.
          if (w->vtype[x] != 'C') {
            if (z < 0) nl = std::ceil(nl - kRoundTol);
            else nu = std::floor(nu + kRoundTol);
          }
          if (nl > nu) break;  // no value of x serves either b: left to the infeasibility tests
          prepred_update_activities(w, x, l, u, nl, nu, inf);
          w->lb[x] = nl;
          w->ub[x] = nu;
          ++w->tightened_bounds;
          prepmark_mark_column(w->marks, x);
          for (MatrixNode* q = w->col_head[x]; q; q = q->next_in_col)
            if (q->col >= 0) vb[q->row] = {};
          done = true;
        } else if (std::fabs(t / z) > std::fabs(o / vb[c].x->value)) {
          remove_row(c);
          seen[key] = r + 1;
        } else {
          remove_row(r);
        }
      }
      for (int k : seen_list) seen[k] = 0;
      seen_list.clear();
    }
  }

  void classify_cliques() {
    for (int r = 0; r < w->num_rows; ++r) {
      orient[r] = 0;
      if (w->row_len[r] < 2) continue;
      work += 5;
      auto test = [&](double h) {
        int binaries = 0;
        for (const MatrixNode* e = w->row_head[r]; e; e = e->next_in_row) {
          if (e->col < 0) continue;
          work += 4;
          if (!free_binary(e->col)) continue;
          if (std::fabs(std::fabs(e->value) + h) > kCliqueTol) return false;
          ++binaries;
        }
        return binaries >= 2;
      };
      if (w->row_min_inf[r] == 0 && test(w->row_min_act[r])) {
        orient[r] = 1;
      } else if (w->sense[r] == '=' && w->row_max_inf[r] == 0 && test(-w->row_max_act[r])) {
        orient[r] = -1;
      }
      if (orient[r] != 0) work += 1;
    }
  }

  // Merges the rows of x with sign `sign` on a_x over their best clique. 0 or 10001.
  int merge_column(int x, int sign) {
    rows.clear();
    for (MatrixNode* e = w->col_head[x]; e; e = e->next_in_col) {
      work += 5;
      if (e->col >= 0 && is_vb(e->row) && vb[e->row].x == e && (e->value > 0) == (sign > 0)) rows.push_back(e->row);
    }
    if (rows.size() < 2) return 0;
    int best = -1, best_score = 1;
    for (int r : rows) {
      const double ab = vb[r].b->value;
      for (const MatrixNode* q = w->col_head[vb[r].b->col]; q; q = q->next_in_col) {
        work += 7;
        if (q->col < 0 || orient[q->row] == 0 || orient[q->row] * ab * q->value <= 0) continue;
        if (score[q->row]++ == 0) scored.push_back(q->row);
        work += 2;
        if (score[q->row] > best_score) best_score = score[q->row], best = q->row;
      }
    }
    // Ties go to the row found first.
    if (best >= 0)
      for (int q : scored)
        if (score[q] == best_score) {
          best = q;
          break;
        }
    for (int q : scored) score[q] = 0;
    scored.clear();
    if (best < 0) return 0;
    // Binaries of the clique, with their sign in it, in the row's order.
    for (const MatrixNode* q = w->row_head[best]; q; q = q->next_in_row) {
      work += 4;
      if (q->col >= 0) seen[2 * q->col] = q->value > 0 ? 1 : -1;
    }
    int f = -1, merged = 0;
    for (MatrixNode* e = w->col_head[x]; e; e = e->next_in_col) {
      work += 6;
      if (e->col < 0 || !is_vb(e->row) || vb[e->row].x != e || (e->value > 0) != (sign > 0)) continue;
      const int r = e->row;
      const MatrixNode* eb = vb[r].b;
      const int in_q = seen[2 * eb->col];
      if (in_q == 0 || orient[best] * eb->value * in_q <= 0) continue;
      if (f < 0) {
        f = r;
        const double s = 1.0 / std::fabs(e->value);
        for (MatrixNode* q = w->row_head[f]; q; q = q->next_in_row)
          if (q->col >= 0) q->value *= s;
        w->rhs[f] *= s;
        continue;
      }
      work += 15;
      ++merged;
      const double g = eb->value / std::fabs(e->value);
      if (int rc = preputil_add_nonzero(env, w, f, eb->col, nullptr, g); rc != 0) {
        clear_clique(best);
        return rc;
      }
      if (g < 0) w->rhs[f] += g;
      remove_row(r);
    }
    clear_clique(best);
    if (f >= 0) {
      work += 10;
      lpprep_recompute_row_activities(w, env, 1, &f);
      prepmark_mark_row(w->marks, f);
      prepmark_mark_columns_of_row(w->marks, w, f);
      vb[f] = {};
    }
    if (merged > 0) w->modified_coefs += merged;
    return 0;
  }

  void clear_clique(int q) {
    for (const MatrixNode* e = w->row_head[q]; e; e = e->next_in_row)
      if (e->col >= 0) seen[2 * e->col] = 0;
  }

  double counter() const { return w->work_counter ? w->work_counter->work : 0.0; }

  int run() {
    const int live_cols = w->num_cols - w->removed_cols;
    if (!w->vtype || w->num_binary == 0 || w->num_binary >= live_cols) return 0;
    vb.assign(w->num_rows, VbRow{});
    int found = 0;
    for (int r = 0; r < w->num_rows; ++r) {
      if (w->row_len[r] < 0) continue;
      work += 3;
      classify_vb(r);
      found += vb[r].x != nullptr;
    }
    if (found < 2) return flush(0);
    seen.assign(2 * static_cast<std::size_t>(w->num_cols), 0);
    pairs();
    int left = 0;
    for (int r = 0; r < w->num_rows; ++r) left += is_vb(r);
    if (left < 2) return flush(0);
    orient.assign(w->num_rows, 0);
    score.assign(w->num_rows, 0);
    classify_cliques();

    prepwork_add_work(w, work);
    work = 0;
    const double start = counter();
    double limit = 1e4 * static_cast<double>(w->nnz) + 1e6;
    if (w->work_counter && w->work_budget > 0)
      limit = std::min(limit, std::max(0.0, w->work_budget - (start - w->start_work)));
    for (int sign : {-1, 1}) {
      for (int x = 0; x < w->num_cols; ++x) {
        if (x % 1000 == 999) {
          prepwork_add_work(w, work);
          work = 0;
          if (int rc = preputil_check_limits(env, w); rc != 0) return rc;
        }
        if (counter() + work * w->work_weight > start + limit) return flush(0);
        if (!general(x)) continue;
        if (int rc = merge_column(x, sign); rc != 0) return flush(rc);
      }
    }
    return flush(0);
  }

  int flush(int rc) {
    prepwork_add_work(w, work);
    work = 0;
    return rc;
  }
};

}  // namespace

int prepsubexpr2_variable_bound_rows(PresolveWork* w, SolverEnv* env, WorkMeter* /*meter*/) {
  try {
    VbPass p(env, w);
    return p.run();
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}
