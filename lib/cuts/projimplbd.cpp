// Projected implied-bound cuts (see projimplbd.h).
#include "cuts/projimplbd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cuts/cut.h"
#include "mip/standin_sideeffect.h"
#include "mip/boundset.h"
#include "mip/cliqueset.h"
#include "mip/node.h"
#include "mip/tree.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "runtime/malloc.h"

namespace {

// Turns the bounds that the two values of a fractional binary imply for other columns into cuts
// from single model rows. For each candidate, projimplbd_separate starts both branch boxes at the
// local bounds, tightens them from the implied-bound list and then through
// projimplbd_clique_bounds, collects the rows the changed columns touch and hands the promising
// ones to projimplbd_project_row. The branch boxes, column marks and changed list are shared by
// these steps and are restored before the next candidate; the row marks also remember which rows
// have already given a cut.
constexpr int kProjectedType = 5;
constexpr double kEps = 1e-6;
// A projection must be violated by this much before it is checked as a cut.
constexpr double kMinViolation = 0.1;
// Row marks: a changed binary, a changed other column, a second changed column, cut.
constexpr char kMarkBinary = 1;
constexpr char kMarkOther = 2;
// Set only when a second changed column reaches the row, so a row touched once never carries it.
constexpr char kMarkTwice = 4;
constexpr char kMarkCut = 8;

// A column changed in both branches, or several times in one, is listed once, so the list never
// needs more than one slot per column and the restore loop can rely on it.
void record(char* marks, int* changed, int* count, int c) {
  if (marks[c]) return;
  marks[c] = 1;
  changed[(*count)++] = c;
}

}  // namespace

void projimplbd_clique_bounds(const CliqueTable* t, int n, const double* x, char* marks, int* changed,
                              int* changed_count, double* blb, double* bub, int j, int i, int* violated) {
  if (!t || j >= t->columns) return;
  // The value of j's literal that is true in this branch; the clique then leaves at most 1 - v for
  // each other literal.
  const double v = i == 1 ? x[j] : 1.0 - x[j];
  for (int s = i == 1 ? t->pos_head[j] : t->neg_head[j]; s >= 0; s = t->slot_next[s]) {
    const int c = t->slot_clique[s];
    for (int q = t->starts[c]; q < t->starts[c + 1]; ++q) {
      const int lit = t->slot_lit[q];
      const int col = lit >= 0 ? lit : -lit - 1;
      if (col == j || col >= n) continue;
      if (lit >= 0) {
        // With x_j = 0.7 and i = 1, a positive literal may reach 0.3 at most and a complemented
        // one needs x_col of at least 0.7. The break leaves only this clique; bounds already
        // tightened stay recorded for the caller to restore.
        if (x[col] > (1 - v) + kEps) {
          *violated = 1;
          break;
        }
        if (bub[col] > kEps) {
          record(marks, changed, changed_count, col);
          bub[col] = 0;
        }
      } else {
        if (x[col] < v - kEps) {
          *violated = 1;
          break;
        }
        if (blb[col] + kEps < 1) {
          record(marks, changed, changed_count, col);
          blb[col] = 1;
        }
      }
    }
  }
}

// For i = 0 the cut holds at x_j = 0 because the moved terms sit at their lowest activity there,
// and at x_j = 1 because the kept terms cannot exceed their largest activity; i = 1 swaps the
// roles. Example: y + z <= 10 with both in [0, 10], z >= 6 at x_j = 0, y <= 2 at x_j = 1, and the
// point x_j = 0.5, y = 5, z = 4. Keeping y and moving z to 6 gives t = 4 and g = 2, so y + 2 x_j
// <= 4, which the point breaks with 6.
void projimplbd_project_row(double rhs, double s, int j, const char* types, const double* x, const double* lb,
                            const double* ub, const double* const blb[2], const double* const bub[2], int len,
                            const int* cols, const double* vals, int* cut_len, int* cut_ind, double* cut_val,
                            double* cut_rhs) {
  *cut_len = 0;
  for (int i = 0; i < 2; ++i) {
    const double* L = blb[i];
    const double* U = bub[i];
    const double* L2 = blb[1 - i];
    const double* U2 = bub[1 - i];
    // The weight the point gives to the branch opposite to i.
    const double f = i == 0 ? x[j] : 1.0 - x[j];
    double g = s * rhs, t = g, o = 0;
    int kept = 0, flag_bin = 0, flag_other = 0, j_pos = -1;
    for (int k = 0; k < len; ++k) {
      const int p = cols[k];
      const double u = s * vals[k];
      bool flagged;
      if (u > 0) {
        const double B = U2[p], C = L[p];
        // Keeping the term adds u * (x_p - f * B) to the violation and moving it adds u * (1 - f)
        // * C, so the larger is taken. With C = 0, B = 2 and f = 0.5 the term stays once x_p
        // passes 1. The negative case below is the mirror image.
        if (B - C <= 1e-10 || x[p] - C > f * (B - C) + 1e-10) {
          g -= u * B;
          o += u * x[p];
          // Counts the column only if the bound just used is tighter than the one for the same
          // side in the other branch, that is, if the branching really contributed.
          flagged = B < U[p] - kEps;
          if (p == j) j_pos = kept;
          cut_ind[kept] = p;
          cut_val[kept++] = u;
        } else {
          g -= u * C;
          t -= u * C;
          flagged = C > L2[p] + kEps;
        }
      } else {
        const double B = U[p], C = L2[p];
        if (B - C <= 1e-10 || B - x[p] > f * (B - C) + 1e-10) {
          g -= u * C;
          o += u * x[p];
          flagged = C > L[p] + kEps;
          if (p == j) j_pos = kept;
          cut_ind[kept] = p;
          cut_val[kept++] = u;
        } else {
          g -= u * B;
          t -= u * B;
          flagged = B < U2[p] - kEps;
        }
      }
      if (flagged) {
        if (types[p] == 'B') {
          ++flag_bin;
        } else {
          ++flag_other;
        }
      }
    }
    // At least one non-binary column and two columns in all must have profited from the branch
    // bounds.
    if (flag_other == 0 || flag_bin + flag_other == 1) continue;
    // Rewrites the multiplier of 1 - x_j as one of x_j: g * (1 - x_j) <= t becomes -g * x_j <= t -
    // g.
    if (i == 1) {
      t -= g;
      g = -g;
    }
    if (!(x[j] * g + o > t + kMinViolation)) continue;
    // The row may hold x_j itself; both coefficients are merged so that the cut names the column
    // once, and a pair that cancels is removed by moving the last term into its place.
    if (j_pos >= 0) {
      cut_val[j_pos] += g;
      if (std::fabs(cut_val[j_pos]) <= 1e-13) {
        --kept;
        cut_ind[j_pos] = cut_ind[kept];
        cut_val[j_pos] = cut_val[kept];
      }
    } else if (std::fabs(g) > 1e-13) {
      cut_ind[kept] = j;
      cut_val[kept++] = g;
    }
    if (kept > 0 && cut_row_violation(kept, cut_ind, cut_val, '<', lb, ub, x, t, 0.001, 1e-6)) {
      *cut_len = kept;
      *cut_rhs = t;
      return;
    }
  }
}

int projimplbd_separate(MipNode* node, MipState* state, const double* x, int frac_count, const int* frac, int* cut_count, double* work) {
  (void)work;
  if (!state || !state->model || !x || !state->domain || frac_count <= 0) return 0;
  const GlobalDomain* dom = state->domain;
  if (dom->imp_count == 0) return 0;
  SolverModel* model = state->model;
  const ModelData* d = model->Data;
  // Nothing below unscales a coefficient or flips a sign, so models with scaled or negated columns
  // are left alone.
  if (d->ColScale || (d->NegatedCols == 1 && d->ColNegated)) return 0;
  const int n = d->NumVars, m = d->NumConstrs;
  if (!d->RowStart)
    if (int rc = misc_build_row_matrix(model); rc != 0) return rc;
  SolverEnv* env = model->Env;
  const double* lb = tree_local_lower_bounds(state);
  const double* ub = tree_local_upper_bounds(state);
  const char* types = state->col_types;
  const auto nn = static_cast<std::size_t>(n) + 1;
  const auto mm = static_cast<std::size_t>(m) + 1;
  EnvBuffer<double> lo0, lo1, up0, up1, cval;
  EnvBuffer<int> changed, rows, cind;
  EnvBuffer<char> cmark, rmark;
  if (!lo0.alloc_zeroed(env, nn) || !lo1.alloc_zeroed(env, nn) || !up0.alloc_zeroed(env, nn) ||
      !up1.alloc_zeroed(env, nn) || !cval.alloc_zeroed(env, nn + 1) || !changed.alloc_zeroed(env, nn) ||
      !rows.alloc_zeroed(env, mm) || !cind.alloc_zeroed(env, nn + 1) || !cmark.alloc_zeroed(env, nn) ||
      !rmark.alloc_zeroed(env, mm))
    return 10001;
  for (int c = 0; c < n; ++c) {
    lo0[static_cast<std::size_t>(c)] = lo1[static_cast<std::size_t>(c)] = lb[c];
    up0[static_cast<std::size_t>(c)] = up1[static_cast<std::size_t>(c)] = ub[c];
  }
  double* blb[2] = {lo0.data(), lo1.data()};
  double* bub[2] = {up0.data(), up1.data()};
  const double* const cblb[2] = {lo0.data(), lo1.data()};
  const double* const cbub[2] = {up0.data(), up1.data()};
  int scratch_count = 0;
  if (!cut_count) cut_count = &scratch_count;

  for (int f = 0; f < frac_count; ++f) {
    const int j = frac[f];
    if (j < 0 || j >= n || types[j] != 'B' || ub[j] - lb[j] < 0.5) continue;
    int nchanged = 0, nrows = 0;
    bool dropped = false;
    for (int i = 0; i < 2 && !dropped; ++i) {
      // The weight of branch i at the point, used to interpolate between the local bound and the
      // implied one.
      const double w = i == 0 ? 1.0 - x[j] : x[j];
      for (int e = dom->head_by_binary[i][j]; e >= 0 && !dropped; e = dom->imp[e].next_by_binary) {
        const ImpliedBoundEntry& en = dom->imp[e];
        const int c = en.col;
        if (en.binary < 0 || c < 0 || c >= n || c == j) continue;
        const double b = en.bound;
        if (en.sense == '<') {
          // The point already breaks the implied bound itself, so the candidate is dropped. With
          // x_j = 0.25, an upper bound of 10 and c <= 2 in branch 0, the limit is 0.25 * 10 + 0.75
          // * 2 = 4.
          if (x[c] > (1 - w) * ub[c] + w * b + kEps) {
            dropped = true;
          } else if (b < bub[i][c] - kEps) {
            record(cmark.data(), changed.data(), &nchanged, c);
            bub[i][c] = b;
          }
        } else {
          if (x[c] < (1 - w) * lb[c] + w * b - kEps) {
            dropped = true;
          } else if (b > blb[i][c] + kEps) {
            record(cmark.data(), changed.data(), &nchanged, c);
            blb[i][c] = b;
          }
        }
      }
    }
    // Cliques are consulted only once the implied-bound list has changed something; they cannot
    // start a candidate alone.
    if (!dropped && nchanged > 0) {
      int violated = 0;
      for (int i = 0; i < 2 && !violated; ++i)
        for (const CliqueTable* t : {static_cast<const CliqueTable*>(state->cliques),
                                     static_cast<const CliqueTable*>(state->row_cliques)})
          if (!violated)
            projimplbd_clique_bounds(t, n, x, cmark.data(), changed.data(), &nchanged, blb[i], bub[i], j, i,
                                     &violated);
      dropped = violated != 0;
      // A branch whose bounds cross is empty: x_j is fixed there, which is bound
      // tightening's business; projecting onto an empty box would give no valid cut.
      for (int k = 0; k < nchanged && !dropped; ++k) {
        const int c = changed[static_cast<std::size_t>(k)];
        for (int i = 0; i < 2; ++i)
          if (blb[i][c] > bub[i][c] + kEps) dropped = true;
      }
    }
    if (!dropped && nchanged > 0) {
      // The binary's own bounds are set last and recorded like the others, so rows holding x_j are
      // visited too and the bounds are put back afterwards.
      if (bub[0][j] > kEps) {
        bub[0][j] = 0;
        record(cmark.data(), changed.data(), &nchanged, j);
      }
      if (blb[1][j] < 1 - kEps) {
        blb[1][j] = 1;
        record(cmark.data(), changed.data(), &nchanged, j);
      }
      for (int k = 0; k < nchanged; ++k) {
        const int c = changed[static_cast<std::size_t>(k)];
        const char bit = types[c] == 'B' ? kMarkBinary : kMarkOther;
        for (std::int64_t q = d->ColStart[c]; q < d->ColStart[c] + d->ColLen[c]; ++q) {
          const int r = d->RowIndex[q];
          char& mk = rmark[static_cast<std::size_t>(r)];
          // The cut mark outlives the candidate, so a row gives at most one cut per call.
          if (mk & kMarkCut) continue;
          if (mk == 0) {
            rows[static_cast<std::size_t>(nrows++)] = r;
            mk = bit;
          } else {
            mk = static_cast<char>(mk | bit | kMarkTwice);
          }
        }
      }
      for (int k = 0; k < nrows; ++k) {
        const int r = rows[static_cast<std::size_t>(k)];
        const char mk = rmark[static_cast<std::size_t>(r)];
        rmark[static_cast<std::size_t>(r)] = 0;
        // Cheap form of the test inside projimplbd_project_row: without a changed non-binary
        // column and a second changed column that test must fail. The mark is cleared first so
        // that the next candidate can collect the row again.
        if (!((mk & kMarkOther) && (mk & kMarkTwice))) continue;
        const int len = static_cast<int>(d->RowEnd[r] - d->RowStart[r]);
        const int* rc = d->RowColIndex + d->RowStart[r];
        const double* rv = d->RowValue + d->RowStart[r];
        const char sense = d->Sense[r];
        int clen = 0;
        double crhs = 0;
        // Rows are stored as '<' rows ('>' rows negated); an equation is tried the
        // other way round when the first gave nothing.
        projimplbd_project_row(d->Rhs[r], 1.0, j, types, x, lb, ub, cblb, cbub, len, rc, rv,
                               &clen, cind.data(), cval.data(), &crhs);
        if (clen == 0 && sense == '=')
          projimplbd_project_row(d->Rhs[r], -1.0, j, types, x, lb, ub, cblb, cbub, len, rc, rv, &clen, cind.data(),
                                 cval.data(), &crhs);
        if (clen == 0) continue;
        if (int e = sideeffect_add_cut(node, clen, cind.data(), cval.data(), '<', kProjectedType, 1, work, crhs, 1.0);
            e != 0)
          return e;
        ++*cut_count;
        rmark[static_cast<std::size_t>(r)] = kMarkCut;
      }
    }
    // Runs for dropped candidates as well, since they may have changed bounds before failing. Only
    // recorded columns are reset, so a bound changed without record would leak into later
    // candidates.
    for (int k = 0; k < nchanged; ++k) {
      const auto c = static_cast<std::size_t>(changed[static_cast<std::size_t>(k)]);
      lo0[c] = lo1[c] = lb[c];
      up0[c] = up1[c] = ub[c];
      cmark[c] = 0;
    }
  }
  return 0;
}
