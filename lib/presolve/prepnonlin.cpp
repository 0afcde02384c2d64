// SOS sets and semi-continuous columns.
//
// The SOS pass runs five phases: (1) per set, clear the membership bits, trim members
// held at zero from both ends and settle the set around its members that bounds force
// away from zero (infeasible, removed, or a type-2 set made type 1 on the neighbours of
// its one decided member); (2) type-2 sets of three members become type 1 on the
// outer two; (3) with dual reductions, two-member type-1 sets whose members can both
// drop by the smaller value without hurting any row or the objective are removed with
// a type-16 record; (4) a final trim and rewrite that sets the bits again; (5) columns
// that left every set are marked changed.
#include "presolve/prepnonlin.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "presolve/lpprep.h"
#include "presolve/preplog.h"
#include "presolve/prepmark.h"
#include "presolve/prepred.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kOutOfMemory = 10001;
constexpr int kInfeasible = 3;
// Bounds within this of 0 hold a member at zero.
constexpr double kZeroTol = 1e-10;
// Sums of a pair's coefficients in an equality row within this of 0 cancel.
constexpr double kCancelTol = 1e-10;
// A semi-continuous column whose bound is beyond this from 0 cannot be zero.
constexpr double kSemicontTol = 1e-5;

bool fixed_at_zero(const PresolveWork* w, int j) { return w->lb[j] >= -kZeroTol && w->ub[j] <= kZeroTol; }
bool forced_nonzero(const PresolveWork* w, int j, double int_tol) {
  return w->lb[j] > int_tol || w->ub[j] < -int_tol;
}

struct SosPass {
  SolverEnv* env;
  PresolveWork* w;
  double inf, int_tol;
  EnvVector<int> left;  // columns whose bits were cleared
  double work = 0;

  SosPass(SolverEnv* e, PresolveWork* w_, double inf_)
      : env(e), w(w_), inf(inf_), int_tol(param_dbl<param_row("IntFeasTol")>(e)), left(EnvAllocator<int>(e)) {}

  int* member(int p) const { return &w->sos_member[p]; }
  void remove_set(int s) {
    w->sos_type[s] = 0;
    ++w->removed_sos;
  }
  void mark(int j) { prepmark_mark_column(w->marks, j); }
  int fix_zero(int p0, int p1) {
    for (int p = p0; p < p1; ++p) {
      work += 1;
      if (int rc = prepred_fix_column(env, w, w->sos_member[p], 0, 0.0, inf); rc != 0) return rc;
    }
    return 0;
  }
  // Drops members held at zero from both ends, marking each.
  void trim(int s) {
    int& b = w->sos_begin[s];
    int& e = w->sos_end[s];
    while (b < e && fixed_at_zero(w, *member(b))) work += 3, mark(*member(b)), ++b;
    while (e - 1 > b && fixed_at_zero(w, *member(e - 1))) work += 3, mark(*member(e - 1)), --e;
  }

  int settle(int s) {
    work += 3;
    for (int p = w->sos_begin[s]; p < w->sos_end[s]; ++p) {
      work += 2;
      const int j = *member(p);
      if (w->col_flags[j] & (kColSos1 | kColSos2)) {
        w->col_flags[j] &= ~(kColSos1 | kColSos2);
        left.push_back(j);
      }
    }
    trim(s);
    const int b = w->sos_begin[s], e = w->sos_end[s];
    int u = -1, v = -1;
    for (int p = b; p < e; ++p) {
      work += 3;
      if (!forced_nonzero(w, *member(p), int_tol)) continue;
      if (u < 0) u = p;
      else if (v < 0) v = p;
      else {
        // A third decided member: no set type allows it.
        w->bad_sos = s;
        return kInfeasible;
      }
    }
    if (u < 0) return 0;
    const int type = w->sos_type[s];
    if (v >= 0) {
      if (type == 1 || v > u + 1) {
        w->bad_sos = s;
        return kInfeasible;
      }
      if (int rc = fix_zero(b, u); rc != 0) return rc;
      if (int rc = fix_zero(v + 1, e); rc != 0) return rc;
      mark(*member(u)), mark(*member(v));
      remove_set(s);
      return 0;
    }
    if (type == 1) {
      if (int rc = fix_zero(b, u); rc != 0) return rc;
      if (int rc = fix_zero(u + 1, e); rc != 0) return rc;
      mark(*member(u));
      remove_set(s);
      return 0;
    }
    if (int rc = fix_zero(b, std::max(b, u - 1)); rc != 0) return rc;
    if (int rc = fix_zero(std::min(e, u + 2), e); rc != 0) return rc;
    mark(*member(u));
    if (u == b) {
      if (u + 1 < e) mark(*member(u + 1));
      remove_set(s);
    } else if (u + 1 < e) {
      const int l = *member(u - 1), r = *member(u + 1);
      *member(b) = l, *member(b + 1) = r;
      w->sos_end[s] = b + 2;
      w->sos_type[s] = 1;
      mark(l), mark(r);
      ++w->shrunk_sos;
    } else {
      mark(*member(u - 1));
      remove_set(s);
    }
    return 0;
  }

  // Both members can drop by the smaller value: rows with a sum of coefficients >= 0
  // ('<') or = 0 ('='), costs >= 0, both at 0 below.
  bool pair_droppable(int x, int y, const EnvVector<int>& sets_of) {
    work += 20;
    for (int j : {x, y})
      if (w->col_flags[j] != 0 || sets_of[static_cast<std::size_t>(j)] != 1 || w->obj[j] < 0 ||
          std::fabs(w->lb[j]) > kZeroTol || w->ub[j] < w->lb[j] + kZeroTol)
        return false;
    if ((w->vtype && (w->vtype[x] == 'C') != (w->vtype[y] == 'C'))) return false;
    work += 5.0 * (w->col_len[x] + w->col_len[y]);
    double* sc = w->dim.dbl_zero;
    for (const MatrixNode* n = w->col_head[x]; n; n = n->next_in_col)
      if (n->col >= 0) sc[n->row] = n->value;
    bool ok = true;
    for (const MatrixNode* n = w->col_head[y]; n; n = n->next_in_col) {
      if (n->col < 0) continue;
      const double sum = sc[n->row] + n->value;
      sc[n->row] = 0.0;
      if (!ok) continue;
      if (w->sense[n->row] == '=' ? std::fabs(sum) >= kCancelTol : sum < 0) ok = false;
    }
    for (const MatrixNode* n = w->col_head[x]; n; n = n->next_in_col) {
      if (n->col < 0) continue;
      const double a = sc[n->row];
      sc[n->row] = 0.0;
      if (a != 0.0 && (w->sense[n->row] == '=' || a < 0)) ok = false;
    }
    return ok;
  }

  int final_trim(int s) {
    work += 3;
    const int b0 = w->sos_begin[s];
    trim(s);
    const int b = w->sos_begin[s], e = w->sos_end[s];
    if (e - b <= 1 || (w->sos_type[s] == 2 && e - b == 2)) {
      for (int p = b; p < e; ++p) mark(*member(p));
      remove_set(s);
      return 0;
    }
    int out = b0;
    for (int p = b; p < e; ++p) {
      const int j = *member(p);
      if (w->sos_type[s] == 1) {
        if (w->lb[j] > -kZeroTol && w->ub[j] < kZeroTol) continue;
        work += 5;
        w->col_flags[j] |= kColSos1;
      } else {
        work += 3;
        w->col_flags[j] |= kColSos2;
      }
      *member(out++) = j;
    }
    w->sos_begin[s] = b0;
    w->sos_end[s] = out;
    return 0;
  }

  int run() {
    const int n = w->num_sos;
    for (int s = 0; s < n; ++s)
      if (w->sos_type[s] > 0)
        if (int rc = settle(s); rc != 0) return finish(rc);
    for (int s = 0; s < n; ++s) {
      if (w->sos_type[s] != 2 || w->sos_end[s] - w->sos_begin[s] != 3) continue;
      work += 4;
      const int b = w->sos_begin[s];
      for (int p = b; p < b + 3; ++p) mark(*member(p));
      *member(b + 1) = *member(b + 2);
      w->sos_end[s] = b + 2;
      w->sos_type[s] = 1;
      ++w->shrunk_sos;
    }
    if (param_int<param_row("DualReductions")>(env)) {
      EnvVector<int> sets_of(static_cast<std::size_t>(w->num_cols), 0, EnvAllocator<int>(env));
      for (int s = 0; s < n; ++s)
        if (w->sos_type[s] > 0)
          for (int p = w->sos_begin[s]; p < w->sos_end[s]; ++p) ++sets_of[static_cast<std::size_t>(*member(p))];
      for (int s = 0; s < n; ++s) {
        if (w->sos_type[s] != 1 || w->sos_end[s] - w->sos_begin[s] != 2) continue;
        const int x = *member(w->sos_begin[s]), y = *member(w->sos_begin[s] + 1);
        if (!pair_droppable(x, y, sets_of)) continue;
        mark(x), mark(y);
        remove_set(s);
        if (int rc = preputil_push_record_16(env, w, x, y); rc != 0) return finish(rc);
      }
    }
    for (int s = 0; s < n; ++s)
      if (w->sos_type[s] > 0) final_trim(s);
    for (int j : left)
      if (!(w->col_flags[j] & (kColSos1 | kColSos2))) mark(j);
    return finish(0);
  }
  int finish(int rc) {
    prepwork_add_work(w, work);
    return rc;
  }
};

}  // namespace

int prepnonlin_sos_pass(SolverEnv* env, PresolveWork* w, double inf) {
  if (w->num_sos <= 0 || !w->sos_type) return 0;
  try {
    SosPass p(env, w, inf);
    return p.run();
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}

int prepnonlin_semicont_pass(SolverEnv* env, PresolveWork* w, double inf) {
  int kept = 0;
  int rc = 0;
  int p = 0;
  for (; p < w->num_semicont && rc == 0; ++p) {
    const int j = w->semicont_cols[p];
    const double s = w->semicont_threshold[j];
    // A negative threshold is the mirror image: the column takes 0 or values in [lb, s].
    const double sign = s < 0 ? -1.0 : 1.0;
    const double lo = sign > 0 ? w->lb[j] : -w->ub[j];
    const double hi = sign > 0 ? w->ub[j] : -w->lb[j];
    const double t = sign * s;
    bool settled = true;
    if (lo > kSemicontTol) {
      // It can no longer be zero, and a threshold beyond its upper bound leaves no
      // value at all: the model is infeasible.
      if (t > hi + kSemicontTol) {
        w->bad_col = j;
        w->semicont_cols[kept++] = j;
        rc = kInfeasible;
        continue;
      }
      // Otherwise its bound moves to the threshold.
      if (lo < t) {
        const double l = w->lb[j], u = w->ub[j];
        if (sign > 0) w->lb[j] = t;
        else w->ub[j] = -t;
        prepred_update_activities(w, j, l, u, w->lb[j], w->ub[j], inf);
        ++w->tightened_bounds;
      }
    } else if (t <= kSemicontTol) {
      // The threshold no longer restricts anything.
    } else if (t > hi + kSemicontTol) {
      // Only 0 is left; the flag goes first so that the fix removes the column.
      w->col_flags[j] &= ~kColSemicont;
      rc = prepred_fix_column(env, w, j, 1, 0.0, inf);
      if (rc != 0) {
        w->col_flags[j] |= kColSemicont;
        w->semicont_cols[kept++] = j;
      }
      continue;
    } else {
      settled = false;
    }
    if (settled) {
      w->col_flags[j] &= ~kColSemicont;
      prepmark_mark_column(w->marks, j);
    } else {
      w->semicont_cols[kept++] = j;
    }
  }
  // Columns not reached after a failed fix stay listed.
  for (; p < w->num_semicont; ++p) w->semicont_cols[kept++] = w->semicont_cols[p];
  prepwork_add_work(w, 6.0 * w->num_semicont);
  w->num_semicont = kept;
  return rc;
}
