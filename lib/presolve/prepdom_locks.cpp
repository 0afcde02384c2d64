// Lock arguments: a column whose entries outside one row never get worse when it moves
// in some direction, and whose cost does not oppose that move, can be pushed that way
// in some optimal solution as far as its one row allows.
//
// Dual-slack fixing: in an equality row, continuous columns free in a direction act as
// slacks with a known capacity to raise or lower the activity; an integral column free
// in a direction goes to that bound when the slacks can always make up for it.
// Binary-driven substitution: in an inequality row that a binary y relaxes completely
// at one value and makes forcing at the other, a column free in the loosening direction
// takes one bound per value of y and becomes an affine function of y.
#include <algorithm>
#include <cmath>

#include "presolve/lpprep.h"
#include "presolve/prepdom.h"
#include "presolve/prepdom_run.h"
#include "presolve/prepred.h"
#include "presolve/preputil_ops.h"
#include "runtime/param.h"

using prepdom::live;

namespace {

// Costs and coefficients below this magnitude count as zero for the lock tests.
constexpr double kZero = 1e-10;
// Columns whose range is at most this are left alone.
constexpr double kMinRange = 1e-6;
// Slack in the activity tests.
constexpr double kActTol = 1e-6;
// Coefficients of substituted columns are at least this large.
constexpr double kMinSubstCoef = 1e-4;
// A lock count that never qualifies.
constexpr int kLocked = 2000000000;

constexpr int kFreeDown = 1;
constexpr int kFreeUp = 2;

double range_of(const PresolveWork* w, int j) { return w->ub[j] - w->lb[j]; }

int slack_fix(PresolveWork* w, SolverEnv* env) {
  const int n = w->num_cols, m = w->num_rows;
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  prepdom::Vec<int> eq_count(env, static_cast<std::size_t>(std::max(n, 1)), 0);
  prepdom::Vec<unsigned char> bits(env, static_cast<std::size_t>(std::max(n, 1)), 0);
  for (int i = 0; i < m; ++i) {
    if (w->row_len[i] <= 0 || w->sense[i] != '=') continue;
    for (MatrixNode* e = w->row_head[i]; e; e = e->next_in_row)
      if (live(e)) ++eq_count[static_cast<std::size_t>(e->col)];
  }
  for (int j = 0; j < n; ++j) {
    if (w->col_len[j] <= 0 || eq_count[static_cast<std::size_t>(j)] != 1 || w->col_flags[j] != 0) continue;
    bool down = w->obj[j] > -kZero, up = w->obj[j] < kZero;
    for (MatrixNode* e = w->col_head[j]; e && (down || up); e = e->next_in_col) {
      if (!live(e) || w->sense[e->row] != '<') continue;
      if (e->value < -kZero) down = false;
      if (e->value > kZero) up = false;
    }
    bits[static_cast<std::size_t>(j)] = static_cast<unsigned char>((down ? kFreeDown : 0) | (up ? kFreeUp : 0));
  }
  auto integral = [&](int j) { return w->vtype && w->vtype[j] != 'C'; };
  for (int i = 0; i < m; ++i) {
    if (w->row_len[i] <= 0 || w->sense[i] != '=') continue;
    double e = 0, f = 0;  // raising and lowering capacity of the slacks
    for (MatrixNode* t = w->row_head[i]; t; t = t->next_in_row) {
      if (!live(t) || integral(t->col) || range_of(w, t->col) <= kMinRange) continue;
      const int b = bits[static_cast<std::size_t>(t->col)];
      const double R = range_of(w, t->col), g = t->value;
      if ((b & kFreeDown) && g > 0) f += R * g;
      if ((b & kFreeDown) && g < 0) e += R * -g;
      if ((b & kFreeUp) && g > 0) e += R * g;
      if ((b & kFreeUp) && g < 0) f += R * -g;
    }
    if (!(e > 0 || f > 0)) continue;
    // The fixing deletes the entry it is at; the next one is read first.
    MatrixNode* next = nullptr;
    for (MatrixNode* t = w->row_head[i]; t; t = next) {
      next = t->next_in_row;
      if (!live(t) || !integral(t->col) || range_of(w, t->col) <= kMinRange) continue;
      const int k = t->col, b = bits[static_cast<std::size_t>(k)];
      const double l = t->value, R = range_of(w, k);
      if (((b & kFreeDown) && l > 0) || ((b & kFreeUp) && l < 0)) {
        // Lowering move: k to its activity-minimising bound, the slacks lift the row back.
        if (w->row_min_inf[i] == 0 && e > 0 && e + w->row_min_act[i] > -kActTol) {
          if (int rc = prepred_fix_column(env, w, k, 1, l > 0 ? w->lb[k] : w->ub[k], inf); rc != 0) return rc;
          e -= std::fabs(l) * R;
          f = 0;
          continue;
        }
      }
      if (((b & kFreeUp) && l > 0) || ((b & kFreeDown) && l < 0)) {
        if (w->row_max_inf[i] == 0 && f > 0 && w->row_max_act[i] - f < kActTol) {
          if (int rc = prepred_fix_column(env, w, k, 1, l > 0 ? w->ub[k] : w->lb[k], inf); rc != 0) return rc;
          e = 0;
          f -= std::fabs(l) * R;
        }
      }
    }
  }
  return 0;
}

// Candidates of row p in list order: the column, the factor and the constant of its
// substitution x = constant + factor y. Returns y, or -1 when the row has none.
int pair_candidates(PresolveWork* w, int p, const prepdom::Vec<int>& up_locks, const prepdom::Vec<int>& down_locks,
                    prepdom::Vec<int>* cols, prepdom::Vec<double>* factors, prepdom::Vec<double>* constants) {
  cols->clear();
  factors->clear();
  constants->clear();
  if (w->sense[p] != '<' || w->row_len[p] <= 0 || w->row_min_inf[p] != 0 || w->row_max_inf[p] != 0) return -1;
  int y = -1;
  double h = 0;
  for (MatrixNode* e = w->row_head[p]; e; e = e->next_in_row) {
    if (!live(e)) continue;
    const int j = e->col;
    const double a = std::fabs(e->value);
    if (w->vtype && w->vtype[j] != 'C' && w->lb[j] == 0.0 && w->ub[j] == 1.0 && w->row_min_act[p] + a > -kActTol &&
        w->row_max_act[p] - a < kActTol) {
      y = j;
      h = e->value;
      break;
    }
  }
  if (y < 0) return -1;
  for (MatrixNode* e = w->row_head[p]; e; e = e->next_in_row) {
    if (!live(e) || e->col == y) continue;
    const int x = e->col;
    const double t = e->value, l = w->lb[x], u = w->ub[x];
    if (u - l <= kMinRange || w->col_flags[x] != 0) continue;
    // hi: x at its upper bound where y relaxes the row; lo: at its lower bound.
    bool hi_when_free;
    if (t > kMinSubstCoef && w->obj[x] < kZero && up_locks[static_cast<std::size_t>(x)] == 1) hi_when_free = true;
    else if (t < -kMinSubstCoef && w->obj[x] > -kZero && down_locks[static_cast<std::size_t>(x)] == 1) hi_when_free = false;
    else continue;
    // y relaxes the row at 0 when h > 0, at 1 when h < 0.
    const bool hi_at_zero = hi_when_free == (h > 0);
    cols->push_back(x);
    factors->push_back(hi_at_zero ? l - u : u - l);
    constants->push_back(hi_at_zero ? u : l);
  }
  return y;
}

int pair_substitution(PresolveWork* w, SolverEnv* env) {
  const int n = w->num_cols, m = w->num_rows;
  prepdom::Vec<int> up_locks(env, static_cast<std::size_t>(std::max(n, 1)), 0);
  prepdom::Vec<int> down_locks(env, static_cast<std::size_t>(std::max(n, 1)), 0);
  prepdom::Vec<int> changed(env, static_cast<std::size_t>(std::max(m, 1)), 0);
  prepdom::Vec<int> seen(env, static_cast<std::size_t>(std::max(n, 1)), 0);
  prepdom::Vec<int> cols(env), list(env);
  prepdom::Vec<double> factors(env), constants(env);
  for (int j = 0; j < n; ++j) {
    if (w->col_len[j] <= 0) continue;
    for (MatrixNode* e = w->col_head[j]; e; e = e->next_in_col) {
      if (!live(e)) continue;
      if (w->sense[e->row] == '=') {
        up_locks[static_cast<std::size_t>(j)] = down_locks[static_cast<std::size_t>(j)] = kLocked;
        break;
      }
      ++(e->value > 0 ? up_locks : down_locks)[static_cast<std::size_t>(j)];
    }
  }
  int candidates = 0;
  for (int p = 0; p < m; ++p) {
    if (pair_candidates(w, p, up_locks, down_locks, &cols, &factors, &constants) < 0) continue;
    for (int x : cols)
      if (!seen[static_cast<std::size_t>(x)]) seen[static_cast<std::size_t>(x)] = 1, ++candidates;
  }
  if (candidates < (n - w->removed_cols) / 50 || candidates == 0) return 0;
  for (int p = 0; p < m; ++p) {
    if (changed[static_cast<std::size_t>(p)]) {
      lpprep_recompute_row_activities(w, env, 1, &p);
      changed[static_cast<std::size_t>(p)] = 0;
    }
    const int y = pair_candidates(w, p, up_locks, down_locks, &cols, &factors, &constants);
    if (y < 0 || cols.empty()) continue;
    up_locks[static_cast<std::size_t>(y)] = down_locks[static_cast<std::size_t>(y)] = kLocked;
    for (std::size_t q = 0; q < cols.size(); ++q) {
      int elim = 0, fill = 0;
      if (int rc = preputil_substitute_column_affine(w, env, nullptr, y, cols[q], changed.data(), &elim, &fill,
                                                     factors[q], constants[q]);
          rc != 0)
        return rc;
    }
  }
  for (int p = 0; p < m; ++p)
    if (changed[static_cast<std::size_t>(p)]) list.push_back(p);
  if (!list.empty()) lpprep_recompute_row_activities(w, env, static_cast<int>(list.size()), list.data());
  return 0;
}

}  // namespace

int prepdom_equality_row_locks_fix(PresolveWork* w, SolverEnv* env) {
  return prepdom::guarded([&] { return slack_fix(w, env); });
}

int prepdom_column_pair_substitution(PresolveWork* w, SolverEnv* env) {
  return prepdom::guarded([&] { return pair_substitution(w, env); });
}
