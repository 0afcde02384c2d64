// Binary implication rows, per binary b of the columns to revisit:
// - Implications: each two-entry row of b and a column a is classified by which value
//   of b puts a at which bound (kinds below); a second implication on the same a fixes
//   a or b, duplicates a row, or requests the substitution a = affine(b).
// - Lifting: for each value v of b, a '<' row made only of b and columns that b = v
//   pins to their minimum-contribution bound gets a term in b so that at b = v it pins
//   them itself (its slack there is 0) and at b = 1 - v it is the old row; implication
//   rows of columns that could use the row's whole slack become superfluous.
// Requests are applied together through the substitution engine at the end.
#include "presolve/prepmergevubs.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>

#include "presolve/lpprep.h"
#include "presolve/prepdom_run.h"
#include "presolve/prepmark.h"
#include "presolve/prepred.h"
#include "presolve/prepsubst.h"
#include "presolve/preputil.h"
#include "presolve/preputil_rows.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

using prepdom::Vec;

constexpr int kOutOfMemory = 10001;
// Coefficient, bound and range comparisons of the implication test.
constexpr double kExactTol = 1e-13;
// A row is lifted only while its slack is at least this.
constexpr double kMinSlack = 0.001;
// Slack and redundancy tests of the lifting.
constexpr double kSlackTol = 1e-10;
// Implied columns longer than this give no row scores.
constexpr int kLongColumn = 10000;

// Implication kinds: which value of b puts a at which bound.
enum Kind : int {
  kNone = 0,
  kOneUpper = 1,   // b = 1 puts a at ub
  kZeroUpper = 2,  // b = 0 puts a at ub
  kOneLower = 3,   // b = 1 puts a at lb
  kZeroLower = 4,  // b = 0 puts a at lb
};
// The value of b a kind is about, and whether a goes to its upper bound.
int kind_value(int k) { return k == kOneUpper || k == kOneLower ? 1 : 0; }
bool kind_upper(int k) { return k == kOneUpper || k == kZeroUpper; }

// What two implications on the same column give.
enum class Action { FixAUpper, FixALower, FixBZero, FixBOne, AFollowsB, AOpposesB, Duplicate };

Action pair_action(int k, int seen) {
  if (k == seen) return Action::Duplicate;
  // Both values of b put a at the same bound.
  if (kind_upper(k) == kind_upper(seen)) return kind_upper(k) ? Action::FixAUpper : Action::FixALower;
  // One value of b puts a at both bounds: b cannot take it.
  if (kind_value(k) == kind_value(seen)) return kind_value(k) == 1 ? Action::FixBZero : Action::FixBOne;
  // a at ub for b = 1 and at lb for b = 0 (a = lb + R b), or the other way (a = ub - R b).
  const int up_kind = kind_upper(k) ? k : seen;
  return up_kind == kOneUpper ? Action::AFollowsB : Action::AOpposesB;
}

struct Pass {
  SolverEnv* env;
  PresolveWork* w;
  double inf, feas_tol, mult_limit;
  Vec<int> seen_kind, seen_row;  // per column, during one binary's walk
  Vec<int> list[2], list_row[2];
  Vec<int> score, touched;
  int* target = nullptr;
  double* scale = nullptr;
  double* offset = nullptr;

  Pass(SolverEnv* e, PresolveWork* w_)
      : env(e), w(w_), seen_kind(e, static_cast<std::size_t>(w_->num_cols), 0),
        seen_row(e, static_cast<std::size_t>(w_->num_cols), -1), list{Vec<int>(e), Vec<int>(e)},
        list_row{Vec<int>(e), Vec<int>(e)}, score(e, static_cast<std::size_t>(w_->num_rows), 0), touched(e) {
    inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
    feas_tol = param_dbl<param_row("FeasibilityTol")>(env);
    mult_limit = param_dbl<param_row("QUOR_PAR_AGGMULTLIMIT")>(env);
  }
  ~Pass() {
    malloc_free(env, target);
    malloc_free(env, scale);
    malloc_free(env, offset);
  }

  bool binary_candidate(int b) const {
    return w->col_len[b] >= 2 && w->vtype && w->vtype[b] == 'B' && w->lb[b] <= 0.5 && w->ub[b] >= 0.5;
  }

  // The kind of row i for binary b with its other column in *a, or kNone.
  int implication(int i, int b, int* a) const {
    if (w->sense[i] != '<' || w->row_len[i] != 2) return kNone;
    double y = 0, z = 0;
    int other = -1;
    for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
      if (n->col < 0) continue;
      if (n->col == b) z = n->value;
      else other = n->col, y = n->value;
    }
    if (other < 0 || z == 0.0 || y == 0.0) return kNone;
    const double l = w->lb[other], u = w->ub[other];
    if (l <= -inf || u >= inf) return kNone;
    const double range = u - l;
    if (range <= kExactTol || std::fabs(std::fabs(z / y) - range) > kExactTol) return kNone;
    const double r = w->rhs[i] / y;
    int k = kNone;
    if (y < 0 && z > 0 && std::fabs(r - l) <= kExactTol) k = kOneUpper;
    else if (y < 0 && z < 0 && std::fabs(r - u) <= kExactTol) k = kZeroUpper;
    else if (y > 0 && z > 0 && std::fabs(r - u) <= kExactTol) k = kOneLower;
    else if (y > 0 && z < 0 && std::fabs(r - l) <= kExactTol) k = kZeroLower;
    *a = other;
    return k;
  }

  // x_a = o + s x_b when the factor |s| keeps b's scale range within the multiplier limit.
  int request(int a, int b, double s, double o) {
    const double r = std::fabs(s);
    const double hi = w->col_max_scale ? w->col_max_scale[b] : 1.0;
    const double lo = w->col_min_scale ? w->col_min_scale[b] : 1.0;
    if (r * hi > mult_limit || r * lo < 1.0 / mult_limit) return 0;
    // b in [0, 1] keeps a within its bounds: the engine moves no bound.
    assert(o + std::min(0.0, s) >= w->lb[a] - 1e-9 * (1 + std::fabs(w->lb[a])) &&
           o + std::max(0.0, s) <= w->ub[a] + 1e-9 * (1 + std::fabs(w->ub[a])));
    return prepmergevubs_record_substitution(env, w->num_cols, &target, &scale, &offset, a, b, s, o);
  }

  // Pairs the implication rows of b. *b_fixed when b was fixed.
  int implications(int b, bool* b_fixed) {
    double work = 0;
    for (const MatrixNode* n = w->col_head[b]; n && !*b_fixed; n = n->next_in_col) {
      work += 9;
      if (n->col < 0) continue;
      const int x = n->row;
      work += 4;
      int a = -1;
      const int k = implication(x, b, &a);
      if (k == kNone) continue;
      const auto ai = static_cast<std::size_t>(a);
      const int seen = seen_kind[ai];
      if (seen == kNone) {
        seen_kind[ai] = k;
        seen_row[ai] = x;
        const int v = kind_value(k);
        list[v].push_back(kind_upper(k) ? -1 - a : a);
        list_row[v].push_back(x);
        continue;
      }
      const double range = w->ub[a] - w->lb[a];
      int rc = 0;
      switch (pair_action(k, seen)) {
        case Action::Duplicate: preputil_remove_row(w, x); break;
        case Action::FixAUpper: rc = prepred_fix_column(env, w, a, 1, w->ub[a], inf); break;
        case Action::FixALower: rc = prepred_fix_column(env, w, a, 1, w->lb[a], inf); break;
        case Action::FixBZero:
        case Action::FixBOne:
          rc = prepred_fix_column(env, w, b, 1, pair_action(k, seen) == Action::FixBOne ? 1.0 : 0.0, inf);
          *b_fixed = true;
          break;
        case Action::AFollowsB: rc = request(a, b, range, w->lb[a]); break;
        case Action::AOpposesB: rc = request(a, b, -range, w->ub[a]); break;
      }
      if (rc != 0) return rc;
    }
    for (int v = 0; v < 2; ++v)
      for (int e : list[v]) {
        work += 2;
        const auto ai = static_cast<std::size_t>(e >= 0 ? e : -1 - e);
        seen_kind[ai] = kNone;
        seen_row[ai] = -1;
      }
    prepwork_add_work(w, work);
    return 0;
  }

  // Row scores for list v; the candidate rows in index order into *cands.
  void candidates(int b, int v, Vec<int>* cands) {
    double work = 0;
    auto touch = [&](int i) {
      if (score[static_cast<std::size_t>(i)]++ == 0) touched.push_back(i);
    };
    for (const MatrixNode* n = w->col_head[b]; n; n = n->next_in_col) {
      work += 5;
      if (n->col >= 0 && w->row_len[n->row] > 2) touch(n->row);
    }
    for (int e : list[v]) {
      work += 3;
      const int a = e >= 0 ? e : -1 - e;
      if (w->col_len[a] < 0 || w->col_len[a] > kLongColumn) continue;
      for (const MatrixNode* n = w->col_head[a]; n; n = n->next_in_col) {
        work += 5;
        if (n->col < 0) continue;
        if (e >= 0 ? n->value > 0 : n->value <= 0) touch(n->row);
      }
    }
    for (int i : touched) {
      const auto ii = static_cast<std::size_t>(i);
      if (score[ii] > 1 && score[ii] == w->row_len[i] && w->sense[i] == '<' && w->row_min_inf[i] == 0 &&
          w->row_min_act[i] <= -kMinSlack)
        cands->push_back(i);
      score[ii] = 0;
    }
    touched.clear();
    std::sort(cands->begin(), cands->end());
    prepwork_add_work(w, work);
  }

  // Lifts the candidate rows of list v. *stop when b was fixed.
  int lift(int b, int v, bool* stop) {
    if (list[v].size() < 2) return 0;
    // The implication row of each column of the list, through the spare column ints.
    for (std::size_t p = 0; p < list[v].size(); ++p) {
      const int e = list[v][p];
      seen_row[static_cast<std::size_t>(e >= 0 ? e : -1 - e)] = list_row[v][p];
    }
    Vec<int> cands(env);
    candidates(b, v, &cands);
    int rc = 0;
    for (int q : cands) {
      if (w->row_len[q] < 0 || w->sense[q] != '<') continue;
      if ((rc = lift_row(b, v, q, stop)) != 0 || *stop) break;
    }
    for (int e : list[v]) seen_row[static_cast<std::size_t>(e >= 0 ? e : -1 - e)] = -1;
    return rc;
  }

  int lift_row(int b, int v, int q, bool* stop) {
    double z = 0, minsum = 0, maxsum = 0, work = 3;
    MatrixNode* bnode = nullptr;
    for (MatrixNode* n = w->row_head[q]; n; n = n->next_in_row) {
      work += 5;
      if (n->col < 0) continue;
      if (n->col == b) {
        z = n->value, bnode = n;
        continue;
      }
      const double l = w->lb[n->col], u = w->ub[n->col];
      if (l <= -inf || u >= inf) return 0;
      minsum += n->value * (n->value > 0 ? l : u);
      maxsum += n->value * (n->value > 0 ? u : l);
    }
    prepwork_add_work(w, work);
    const double rhs = w->rhs[q];
    const double min_gap = minsum + std::min(0.0, z) - rhs;
    // b at the value its term cannot take: fix it first, so that no implication row goes
    // whose premise is then certain.
    if (bnode && feas_tol < min_gap + std::fabs(z)) {
      *stop = true;
      return prepred_fix_column(env, w, b, 1, z > 0 ? 0.0 : 1.0, inf);
    }
    // Implication rows of the columns met before b that could use the whole slack.
    bool deleted = false;
    for (const MatrixNode* n = w->row_head[q]; n && n->col != b; n = n->next_in_row) {
      if (n->col < 0) continue;
      const int c = n->col;
      const double l = w->lb[c], u = w->ub[c];
      if (min_gap + std::fabs(n->value) * (u - l) < -kSlackTol) continue;
      const int x = seen_row[static_cast<std::size_t>(c)];
      if (x >= 0 && w->row_len[x] >= 0) {
        preputil_remove_row(w, x);
        deleted = true;
      }
    }
    // The row without b: at b = 1 for v = 0 (Z moves to the rhs), at b = 0 for v = 1.
    const double rhs_v = v == 0 ? rhs - z : rhs;
    if (bnode && !deleted && maxsum - rhs_v <= kSlackTol && minsum - rhs_v + (2 * v - 1) * z <= kSlackTol) {
      preputil_remove_row(w, q);
      return 0;
    }
    const double s = rhs_v - minsum;
    if (s <= kSlackTol) {
      Vec<int> cols(env);
      Vec<double> vals(env);
      for (const MatrixNode* n = w->row_head[q]; n; n = n->next_in_row)
        if (n->col >= 0 && n->col != b) cols.push_back(n->col), vals.push_back(n->value);
      prepwork_add_work(w, 4.0 * static_cast<double>(cols.size()));
      for (std::size_t p = 0; p < cols.size(); ++p) {
        const int c = cols[p];
        if (w->col_len[c] < 0) continue;
        if (int rc = prepred_fix_column(env, w, c, 1, vals[p] > 0 ? w->lb[c] : w->ub[c], inf); rc != 0) return rc;
      }
      preputil_remove_row(w, q);
      if (s < -feas_tol) {
        *stop = true;
        return prepred_fix_column(env, w, b, 1, v, inf);
      }
      return 0;
    }
    if (!bnode && !deleted) return 0;
    const double coef = v == 1 ? s : -s;
    double new_rhs = v == 1 ? rhs_v : rhs_v - s;
    if (std::fabs(new_rhs) <= kExactTol) new_rhs = 0.0;
    if (bnode) {
      bnode->value = coef;
    } else if (int rc = preputil_add_nonzero(env, w, q, b, nullptr, coef); rc != 0) {
      return rc;
    }
    w->rhs[q] = new_rhs;
    lpprep_recompute_row_activities(w, env, 1, &q);
    ++w->modified_coefs;
    prepmark_mark_row(w->marks, q);
    prepmark_mark_column(w->marks, b);
    return 0;
  }

  int binary(int b) {
    list[0].clear(), list[1].clear(), list_row[0].clear(), list_row[1].clear();
    bool fixed = false;
    if (int rc = implications(b, &fixed); rc != 0 || fixed) return rc;
    if (!(w->lb[b] <= 0.5 && w->ub[b] >= 0.5) || w->col_len[b] < 0) return 0;
    for (int v = 0; v < 2; ++v) {
      bool stop = false;
      if (int rc = lift(b, v, &stop); rc != 0) return rc;
      if (w->col_len[b] < 0) break;
    }
    return 0;
  }

  int run(WorkMeter* meter) {
    int count = 0;
    const int* revisit = nullptr;
    prepmark_columns_to_revisit_2(w->marks, w, &count, &revisit);
    Vec<int> cols(env);
    cols.assign(revisit, revisit + count);
    prepdom::PassLimits limits(w, env, meter, 1e300);
    for (int b : cols) {
      int code = 0;
      if (!limits.go(&code)) {
        if (code != 0) return code;
        break;
      }
      if (!binary_candidate(b)) continue;
      if (int rc = binary(b); rc != 0) return rc;
    }
    if (!target) return 0;
    return prepsubst_apply_substitutions(w, env, target, scale, offset);
  }
};

}  // namespace

int prepmergevubs_record_substitution(SolverEnv* env, int n, int** target, double** scale, double** offset, int a,
                                      int b, double s, double o) {
  if (!*target) {
    auto* t = static_cast<int*>(malloc_alloc(env, sizeof(int) * static_cast<std::size_t>(std::max(n, 1))));
    auto* sc = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(std::max(n, 1)), sizeof(double)));
    auto* of = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(std::max(n, 1)), sizeof(double)));
    if (!t || !sc || !of) {
      malloc_free(env, t);
      malloc_free(env, sc);
      malloc_free(env, of);
      return kOutOfMemory;
    }
    std::fill(t, t + n, -1);
    *target = t, *scale = sc, *offset = of;
  }
  if ((*target)[a] >= 0) return 0;
  (*target)[a] = b;
  (*scale)[a] = s;
  (*offset)[a] = o;
  return 0;
}

int prepmergevubs_merge(SolverEnv* env, PresolveWork* w, WorkMeter* meter) {
  return prepdom::guarded([&] {
    Pass p(env, w);
    return p.run(meter);
  });
}
