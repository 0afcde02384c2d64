// Lifting of pool cuts while probing (see probe_cutlift.h).
#include "mip/probe_cutlift.h"

#include <algorithm>
#include <cmath>

#include "mip/cutset.h"
#include "mip/standin_sideeffect.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"

namespace {

// Tightens copies of pool cuts with what the two probing domains of a binary column prove, and
// passes on those the LP point then violates. Copying packs the chosen cuts into flat arrays, so
// the pool's own records stay as they are. Each lift reads the coefficients and right-hand sides
// left by earlier lifts, so gains from successive columns add up in the same copy. The copy must
// come first, then the lifts, then the hand-over, which looks at cuts flagged as changed.
constexpr int kSpare = 5;
constexpr double kLiftSlack = 0.01;
constexpr double kInf = 1e30;
constexpr double kViolationRatio = 1e-5;

template <class T>
T* take(SolverEnv* env, long long n) {
  return static_cast<T*>(malloc_calloc(env, static_cast<std::size_t>(std::max(n, 1LL)), sizeof(T)));
}

// rhs minus the largest activity of the cut over [lb, ub]; -inf at an infinite bound.
double slack_over(const ProbeLiftCopy* c, int k, const double* lb, const double* ub) {
  double act = 0;
  for (int p = c->start[k]; p < c->end[k]; ++p) {
    const int j = c->ind[p];
    const double a = c->val[p];
    // A zero entry must not reach the bound test, or an infinite bound on its column would make
    // the slack -inf although it adds nothing to the activity.
    if (a == 0) continue;
    const double b = a > 0 ? ub[j] : lb[j];
    if (b >= kInf || b <= -kInf) return -kInf;
    act += a * b;
  }
  return c->rhs[k] - act;
}

}  // namespace

ProbeLiftCopy::~ProbeLiftCopy() {
  // The copy routine sets env before it allocates, so arrays obtained before a failure are
  // released here too.
  if (!env) return;
  for (void* p : {static_cast<void*>(start), static_cast<void*>(end), static_cast<void*>(cap), static_cast<void*>(rhs),
                  static_cast<void*>(type), static_cast<void*>(rank), static_cast<void*>(changed),
                  static_cast<void*>(ind), static_cast<void*>(val), static_cast<void*>(occ_start),
                  static_cast<void*>(occ_cut)})
    malloc_free(env, p);
}

int probelift_copy_cuts(MipState* s, int level, const char* marked, ProbeLiftCopy* c) {
  c->env = s->model->Env;
  c->level = level;
  c->count = 0;
  const CutPool* pool = s->cuts;
  if (!pool || level <= 0) return 0;
  const CutList& l = pool->candidates;
  const int n = s->model->Data->NumVars;
  c->columns = n;
  // Runs in both the counting and the filling pass; its answers must agree, since the first pass
  // sizes the arrays.
  auto wanted = [&](const CutRecord* r) {
    if (r->sense != '<' || r->len == 0) return false;
    if (level >= 2) return true;
    for (int p = 0; p < r->len; ++p)
      if (r->ind[p] >= 0 && r->ind[p] < n && marked[r->ind[p]]) return true;
    return false;
  };
  int count = 0;
  long long nz = 0;
  for (int k = 0; k < l.count; ++k)
    if (wanted(l.records[k])) {
      ++count;
      nz += l.records[k]->len + kSpare;
    }
  if (count == 0) return 0;
  SolverEnv* env = c->env;
  c->start = take<int>(env, count);
  c->end = take<int>(env, count);
  c->cap = take<int>(env, count);
  c->rhs = take<double>(env, count);
  c->type = take<int>(env, count);
  c->rank = take<int>(env, count);
  c->changed = take<char>(env, count);
  c->ind = take<int>(env, nz);
  c->val = take<double>(env, nz);
  if (!c->start || !c->end || !c->cap || !c->rhs || !c->type || !c->rank || !c->changed || !c->ind || !c->val)
    return 10001;
  int at = 0, q = 0;
  for (int k = 0; k < l.count; ++k) {
    const CutRecord* r = l.records[k];
    if (!wanted(r)) continue;
    c->start[q] = at;
    for (int p = 0; p < r->len; ++p) {
      c->ind[at] = r->ind[p];
      c->val[at] = r->val[p];
      ++at;
    }
    c->end[q] = at;
    // The gap lets lifting append columns without moving later cuts: lengths 3 and 2 give starts 0
    // and 8, with capacity ends 8 and 15.
    at += kSpare;
    c->cap[q] = at;
    c->rhs[q] = r->rhs;
    c->type[q] = r->type;
    c->rank[q] = r->level;
    ++q;
  }
  c->count = count;
  if (level == 1) {
    c->occ_start = take<int>(env, n + 1LL);
    c->occ_cut = take<int>(env, nz);
    if (!c->occ_start || !c->occ_cut) return 10001;
    // Counts go one place up, so that after the running sum column j owns the range from
    // occ_start[j] to occ_start[j + 1].
    for (int k = 0; k < count; ++k)
      for (int p = c->start[k]; p < c->end[k]; ++p) ++c->occ_start[c->ind[p] + 1];
    for (int j = 0; j < n; ++j) c->occ_start[j + 1] += c->occ_start[j];
    EnvBuffer<int> fill;
    if (!fill.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
    for (int k = 0; k < count; ++k)
      for (int p = c->start[k]; p < c->end[k]; ++p) {
        const int j = c->ind[p];
        c->occ_cut[c->occ_start[j] + fill[static_cast<std::size_t>(j)]++] = k;
      }
  }
  return 0;
}

void probelift_lift_column(ProbeLiftCopy* c, int j, double x, const double* lb0, const double* ub0, const double* lb1,
                           const double* ub1, double* work) {
  if (c->count == 0) return;
  double units = 0;
  auto lift_cut = [&](int k) {
    int at = -1;
    for (int p = c->start[k]; p < c->end[k] && at < 0; ++p)
      if (c->ind[p] == j) at = p;
    bool appended = false;
    if (at < 0) {
      if (c->end[k] >= c->cap[k]) {
        ++c->missed;
        return;
      }
      // The entry starts at 0, which leaves the cut unchanged until a lift is chosen. Level 1
      // visits cuts that already hold j, so appending arises at level 2.
      at = c->end[k]++;
      c->ind[at] = j;
      c->val[at] = 0;
      appended = true;
    }
    units += 2.0 * (c->end[k] - c->start[k]);
    const double s0 = slack_over(c, k, lb0, ub0), s1 = slack_over(c, k, lb1, ub1);
    bool down = false, up = false;
    if (s0 > kLiftSlack && s1 > kLiftSlack) {
      // Compares the violation gained at x: s0 (1 - x) for the 0 side, s1 x for the 1 side. With
      // s0 = 2, s1 = 3, x = 0.25 that is 1.5 against 0.75, so the 0 side wins; a tie goes to the 1
      // side.
      if (s0 * (1 - x) > s1 * x) down = true;
      else up = true;
    } else if (s0 > kLiftSlack) {
      down = true;
    } else if (s1 > kLiftSlack) {
      up = true;
    }
    if (down) {
      // Both changes belong together: at j = 0 the right-hand side drops by the unused slack,
      // while at j = 1 they cancel and the cut is as before.
      c->val[at] -= s0;
      c->rhs[k] -= s0;
    } else if (up) {
      // At j = 1 this uses up the slack s1; at j = 0 the term vanishes, so the right-hand side
      // stays.
      c->val[at] += s1;
    }
    if (down || up) {
      c->changed[k] = 1;
      ++c->lifted;
    } else if (appended) {
      // Gives the spare entry back, so a column that lifted nothing takes no room from later ones.
      --c->end[k];
    }
  };
  if (c->level == 1) {
    if (c->occ_start)
      for (int p = c->occ_start[j]; p < c->occ_start[j + 1]; ++p) lift_cut(c->occ_cut[p]);
  } else {
    for (int k = 0; k < c->count; ++k) lift_cut(k);
  }
  if (work) *work += units;
}

int probelift_add_changed(ProbeLiftCopy* c, MipNode* node, const double* x, double* work) {
  for (int k = 0; k < c->count; ++k) {
    if (!c->changed[k]) continue;
    double v = -c->rhs[k], norm = 0;
    for (int p = c->start[k]; p < c->end[k]; ++p) {
      v += c->val[p] * x[c->ind[p]];
      norm += c->val[p] * c->val[p];
    }
    // Squaring avoids a root but loses the sign, hence the separate v > 0. With norm = 4, v must
    // exceed about 0.0063.
    if (!(v > 0 && v * v > kViolationRatio * norm)) continue;
    const int len = c->end[k] - c->start[k];
    if (int rc = sideeffect_add_cut(node, len, c->ind + c->start[k], c->val + c->start[k], '<', c->type[k], c->rank[k],
                                    work, c->rhs[k], 1.0);
        rc != 0)
      return rc;
  }
  return 0;
}
