// Dual-redundant rows: a '<' row that holds whatever the other columns do once column i
// sits at the bound its cost prefers only matters where i leaves that bound. When every
// row pulling i the other way, combined with it, implies it, the row goes and postsolve
// moves i back towards its preferred bound as far as its remaining rows allow.
#include <algorithm>
#include <cmath>
#include <new>

#include "presolve/preplog.h"
#include "presolve/prepdom.h"
#include "presolve/prepmark.h"
#include "presolve/prepsubexpr2.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/timer.h"

namespace {

constexpr int kOutOfMemory = 10001;
constexpr double kMinCoef = 9.999999999999999e-05;  // the double just below 1e-4
constexpr double kCostTol = 1e-6;
constexpr double kSlackTol = 1e-6;
constexpr double kInfinite = 1e30;
constexpr double kFracTol = 1e-10;
constexpr int kMaxEntries = 1000;
constexpr std::uint32_t kSkipFlags = kColSos1 | kColSos2 | kColSemicont | kColQuadObj | kColQrowQuad | kColQrowLin |
                                     kColPwl | kColGenOperand | kColGenOperand2 | kColScenario;

bool integral(double v) {
  const double f = v - std::floor(v);
  return f <= kFracTol || f >= 1 - kFracTol;
}

struct DualRows {
  SolverEnv* env;
  PresolveWork* w;
  double work = 0;
  EnvVector<double> acc;  // per column: the combined row
  EnvVector<int> cols;
  EnvVector<double> coefs;

  DualRows(SolverEnv* e, PresolveWork* w_)
      : env(e), w(w_), acc(EnvAllocator<double>(e)), cols(EnvAllocator<int>(e)), coefs(EnvAllocator<double>(e)) {}

  bool eligible(int i) {
    const int len = w->col_len[i];
    if (len < 2 || len > kMaxEntries || (w->col_flags && (w->col_flags[i] & kSkipFlags))) return false;
    int entries = 0;
    for (const MatrixNode* e = w->col_head[i]; e; e = e->next_in_col) {
      if (e->col < 0) continue;
      work += 3;
      if (w->sense[e->row] == '=') return false;
      entries += w->row_len[e->row];
      if (entries > kMaxEntries) return false;
    }
    return true;
  }

  // Row r holds for every value of the others once i sits at its preferred bound.
  bool slack_at_preferred(int i, int r, double c) const {
    const double m = w->row_max_act[r], lb = w->lb[i], ub = w->ub[i];
    const int k = w->row_max_inf[r];
    if (c > 0) {
      if (lb <= -kInfinite) return true;
      if (k == 0) return m - c * (ub - lb) < kSlackTol;
      return k == 1 && ub >= kInfinite && c * lb + m < kSlackTol;
    }
    if (ub >= kInfinite) return true;
    if (k == 0) return m + c * (ub - lb) < kSlackTol;
    return k == 1 && lb <= -kInfinite && c * ub + m < kSlackTol;
  }

  bool integral_row(int q, double f) {
    if (!integral(w->rhs[q] / f)) return false;
    for (const MatrixNode* e = w->row_head[q]; e; e = e->next_in_row) {
      if (e->col < 0) continue;
      work += 2;
      if (w->vtype[e->col] == 'C' || !integral(e->value / f)) return false;
    }
    return true;
  }

  // r / |c| + q / |f| (column i cancels) holds at every point of the bounds.
  bool combination_redundant(int i, int r, double c, int q, double f) {
    cols.clear();
    coefs.clear();
    auto add_row = [&](int row, double scale) {
      for (const MatrixNode* e = w->row_head[row]; e; e = e->next_in_row) {
        if (e->col < 0 || e->col == i) continue;
        work += 6;
        if (acc[e->col] == 0.0) cols.push_back(e->col);
        acc[e->col] += e->value * scale;
        if (acc[e->col] == 0.0) acc[e->col] = 1e-300;  // keep it listed once
      }
    };
    add_row(r, 1.0 / std::fabs(c));
    add_row(q, 1.0 / std::fabs(f));
    for (int j : cols) {
      work += 2;
      if (std::fabs(acc[j]) > 1e-300) coefs.push_back(acc[j]);
      else coefs.push_back(0.0);
      acc[j] = 0.0;
    }
    const double max_act = -misc_row_min_activity(static_cast<int>(cols.size()), cols.data(), coefs.data(), w->lb,
                                                  w->ub, &work, -1.0);
    // Postsolve leaves r short by |c| times the slack of the combination.
    return max_act <= w->rhs[q] / std::fabs(f) + w->rhs[r] / std::fabs(c) + kSlackTol / std::max(1.0, std::fabs(c));
  }

  bool compatible(int i, int r, double c) {
    for (const MatrixNode* e = w->col_head[i]; e; e = e->next_in_col) {
      if (e->col < 0 || e->row == r) continue;
      work += 3;
      const double f = e->value;
      if (std::fabs(f) < kMinCoef) return false;
      if ((f > 0) == (c > 0)) continue;
      if (w->vtype && w->vtype[i] != 'C' && !integral_row(e->row, std::fabs(f))) return false;
      if (!combination_redundant(i, r, c, e->row, f)) return false;
    }
    return true;
  }

  int run() {
    const double start = w->work_counter ? w->work_counter->work : 0.0;
    const double limit = 1e3 * static_cast<double>(w->nnz) + 1e6;
    acc.assign(w->num_cols, 0.0);
    for (int i = 0; i < w->num_cols; ++i) {
      prepwork_add_work(w, work);
      work = 0;
      if (w->work_counter && w->work_counter->work > start + limit) break;
      if (!eligible(i)) continue;
      const double ci = w->obj[i];
      for (MatrixNode* e = w->col_head[i]; e; e = e->next_in_col) {
        work += 8;
        if (e->col < 0 || w->row_len[e->row] < 0) continue;
        const double c = e->value;
        if (std::fabs(c) < kMinCoef || !((c > 0 && ci > kCostTol) || (c < 0 && ci < -kCostTol))) continue;
        const int r = e->row;
        if (!slack_at_preferred(i, r, c) || !compatible(i, r, c)) continue;
        if (int rc = preputil_push_genconstr_value_from_rows(env, w, i, c < 0 ? 1 : 0); rc != 0) return rc;
        prepmark_mark_columns_of_row(w->marks, w, r);
        prepdom_remove_row(w, r);
      }
      work += 3;
    }
    prepwork_add_work(w, work);
    return 0;
  }
};

}  // namespace

int prepsubexpr2_dual_redundant_rows(PresolveWork* w, SolverEnv* env) {
  try {
    DualRows p(env, w);
    return p.run();
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}
