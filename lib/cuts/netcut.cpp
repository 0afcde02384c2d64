// Network cuts (see netcut.h).
//
// Both separators read model rows as the node balances of a flow network whose arcs
// are opened by binaries through variable upper bounds. Summing the balances of a set
// of nodes leaves the arcs that cross the set's border; a flow cover on that sum, or
// the sum written over binaries and strengthened, cuts off points that send flow
// across closed or half-open arcs.
#include "cuts/netcut.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "cuts/cover.h"
#include "cuts/flowcov.h"
#include "cuts/mirround.h"
#include "mip/boundset.h"
#include "mip/node.h"
#include "mip/standin_sideeffect.h"
#include "mip/stronger.h"
#include "mip/tree.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/param.h"
#include "runtime/sort.h"

namespace {

// Turns sums of model rows into cuts in two ways that share an entry check, a work meter and one
// cut type. The pure-network way orients unit equations, builds a spanning forest over them and,
// for each tight forest arc, sums the rows on either side and hands the sum to the flow cover. The
// other way orients rows of any sense, merges their sets arc by arc and tries each merged row
// after substitution and strengthening. Both sum into a dense array whose entries hold kMirEmpty
// until touched, and each sum must put that mark back before the next one starts.
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowInfBound = param_row("QUOR_PAR_INFBOUND");

// Type passed with each cut that either separator adds.
constexpr int kCutType = 14;
// A strengthened row must be violated by more than this to become a cut.
constexpr double kMinViolation = 0.05;
// Coefficients at or below this magnitude count as cancelled and leave the row.
constexpr double kTiny = 1e-10;

// Accepts +1 and -1 alike; callers that need the direction read the sign of the coefficient
// themselves.
bool unit(double a) { return std::fabs(std::fabs(a) - 1.0) <= 1e-10; }

template <class T>
using Vec = EnvVector<T>;

// Rows reachable from start through selected arcs, breadth first, into out (start first).
int reach(const ModelData* d, int start, const int* arc_of_col, const int* first, const int* second,
          const char* selected, char* seen, int* out, double* work) {
  // The output array doubles as the queue: h reads where count writes. A row enters once, guarded
  // by seen, so out needs room for at most all rows.
  int count = 0;
  out[count++] = start;
  seen[start] = 1;
  for (int h = 0; h < count; ++h) {
    const int r = out[h];
    for (std::int64_t q = d->RowStart[r]; q < d->RowEnd[r]; ++q) {
      const int a = arc_of_col[d->RowColIndex[q]];
      if (a < 0 || !selected[a]) continue;
      // An arc known in one row only has -1 as its other end, which the test below rejects.
      const int o = first[a] == r ? second[a] : first[a];
      if (o >= 0 && !seen[o]) {
        seen[o] = 1;
        out[count++] = o;
      }
    }
    *work += 5.0 * static_cast<double>(d->RowEnd[r] - d->RowStart[r]);
  }
  // Only the visited marks are cleared, so seen is all zero again for the next call at the cost of
  // the component, not of all rows.
  for (int h = 0; h < count; ++h) seen[out[h]] = 0;
  *work += 3.0 * count;
  return count;
}

// The entry both separators share: *go false when there is nothing to read (no point,
// a point in scaled or negated terms, no rows or columns); otherwise the row copy exists
// and the meter runs with its limit. 0 or the row copy's error.
int begin(MipNode* node, MipState* state, const double* x, double* work, WorkMeter* meter, bool* go) {
  *go = false;
  // A missing input is no error: go stays false and the caller returns 0 without cuts.
  if (!node || !state || !state->model || !x || !state->domain) return 0;
  const ModelData* d = state->model->Data;
  if (d->ColScale || d->RowScale || (d->NegatedCols == 1 && d->ColNegated)) return 0;
  if (d->NumVars == 0 || d->NumConstrs == 0) return 0;
  meter_init_start(meter, work, 0);
  // The limit grows with the work summed at the root and has a floor of 1e8: a sum of 5e9 gives
  // 6e8.
  meter_set_limit(meter, 0.1 * tree_root_state(state)->summed_work + 1e8);
  if (!d->RowStart)
    if (int rc = misc_build_row_matrix(state->model); rc != 0) return rc;
  *go = true;
  return 0;
}

}  // namespace

// Accepts unit equations greedily in row order, links them by a forest that prefers tight arcs,
// then takes one such arc out at a time and sends the row sums of both sides to the flow cover. A
// return of 0 also covers the cases with nothing to separate; a refused allocation gives 10001.
// Null cut_count or work is replaced by a local.
int netcut_separate(MipNode* node, MipState* state, const double* x, int* cut_count, double* work) {
  double scratch_work = 0;
  if (!work) work = &scratch_work;
  int scratch_count = 0;
  if (!cut_count) cut_count = &scratch_count;
  WorkMeter meter;
  bool go = false;
  if (int rc = begin(node, state, x, work, &meter, &go); rc != 0 || !go) return rc;
  const ModelData* d = state->model->Data;
  SolverEnv* env = state->model->Env;
  const int n = d->NumVars, m = d->NumConstrs;
  // Computed in double so that doubling the column count cannot overflow an int.
  if (2.0 * n > 2e9) return 0;
  const auto N = static_cast<std::size_t>(n), M = static_cast<std::size_t>(m);
  EnvBuffer<int> vub, arc_of_col, first, second, arcs, label, rows, items, out_ind, cut_ind;
  EnvBuffer<double> vval, lb, ub, score, acc, out_val, cut_val, scratch[7];
  EnvBuffer<char> ori, row_ori, selected, seen;
  EnvBuffer<int> fc_flags;
  if (!vub.alloc_zeroed(env, N) || !vval.alloc_zeroed(env, N) || !ori.alloc_zeroed(env, N) ||
      !row_ori.alloc_zeroed(env, M))
    return 10001;
  int linked = 0;
  // A nonnegative vub entry is the binary that switches the column; it is used below as an index
  // into x.
  boundset_pick_vub_binaries(state, x, vub.data(), vval.data(), n, &linked);
  // At least ten switched columns are needed, and a tenth of all: 200 columns need 20, while 50
  // still need 10.
  if (linked < 10 || 10.0 * linked < n) return 0;

  // Network rows: unit equations, half of whose columns are switched, oriented so that
  // every column is +1 in one row and -1 in the other.
  const char* types = state->col_types;
  int network_rows = 0;
  for (int i = 0; i < m; ++i) {
    if (d->Sense[i] != '=') continue;
    const std::int64_t beg = d->RowStart[i], end = d->RowEnd[i];
    *work += 3.0 * static_cast<double>(end - beg);
    int switched = 0;
    // An empty row starts out rejected, so the share test below never sees a length of zero as a
    // match.
    bool ok = end > beg;
    for (std::int64_t q = beg; q < end && ok; ++q) {
      const double a = std::fabs(d->RowValue[q]);
      if (a < 0.9999999999 || a > 1.0000000001) ok = false;
      else if (vub[d->RowColIndex[q]] >= 0) ++switched;
    }
    // A row of five entries needs three switched ones: with two, 5 > 4 rejects it.
    if (!ok || end - beg > 2 * switched) continue;
    // The orientation that earlier rows force on this one; 0 while no column has been seen before.
    int demand = 0;
    bool accept = true;
    std::int64_t q = beg;
    for (; q < end; ++q) {
      const int j = d->RowColIndex[q];
      // The value 2 marks a column already placed in two accepted rows. A third row would break
      // the one-tail, one-head reading, so the row is refused.
      if (ori[j] == 2) break;
      const double dd = ori[j] * d->RowValue[q];
      // ori holds the column's signed coefficient in its earlier row, and this row must give the
      // opposite. With +1 there and +1 here, dd is 1 and the row has to be negated.
      const int want = dd > 0 ? -1 : (dd < 0 ? 1 : 0);
      // Two columns asking for different orientations end the scan early, and stopping short of
      // the end is what marks the row as refused below.
      if (want != 0 && demand != 0 && want != demand) break;
      if (want != 0) demand = want;
    }
    *work += 3.0 * static_cast<double>(q - beg);
    if (q < end) accept = false;
    if (!accept) continue;
    // A row that shares no column with earlier ones may point either way and is kept as written.
    const int o = demand != 0 ? demand : 1;
    row_ori[i] = static_cast<char>(o);
    ++network_rows;
    for (std::int64_t t = beg; t < end; ++t) {
      const int j = d->RowColIndex[t];
      // The first accepted row records the sign; the second sets 2. This runs only after the whole
      // row was accepted, so a refused row leaves no trace in ori.
      if (ori[j] == 0) ori[j] = static_cast<char>(d->RowValue[t] > 0 ? o : -o);
      else ori[j] = 2;
    }
    *work += 3.0 * static_cast<double>(end - beg);
  }
  *work += 7.0 * m;
  // With so few rows the level is set to 0 as well, which turns the family off for the state
  // instead of repeating the scan.
  if (network_rows <= 4) {
    state->cut.level[kCutNetwork] = 0;
    return 0;
  }

  // Arcs and their rows.
  if (!arc_of_col.alloc_zeroed(env, N) || !first.alloc_zeroed(env, N) || !second.alloc_zeroed(env, N) ||
      !arcs.alloc_zeroed(env, N) || !score.alloc_zeroed(env, N) || !lb.alloc_zeroed(env, N) ||
      !ub.alloc_zeroed(env, N) || !label.alloc_zeroed(env, M) || !rows.alloc_zeroed(env, M) ||
      !selected.alloc_zeroed(env, N) || !seen.alloc_zeroed(env, M) || !items.alloc_zeroed(env, N) ||
      !acc.alloc_zeroed(env, N) || !out_val.alloc_zeroed(env, N) || !out_ind.alloc_zeroed(env, N) ||
      !cut_ind.alloc_zeroed(env, N) || !cut_val.alloc_zeroed(env, N) || !fc_flags.alloc_zeroed(env, N))
    return 10001;
  for (auto& s : scratch)
    if (!s.alloc_zeroed(env, N)) return 10001;
  int A = 0;
  for (int j = 0; j < n; ++j) {
    arc_of_col[j] = -1;
    // Columns found in at least one accepted row get dense arc numbers; arcs maps them back to
    // columns.
    if (ori[j] != 0) {
      arc_of_col[j] = A;
      arcs[A] = j;
      first[A] = second[A] = -1;
      ++A;
    }
  }
  *work += 2.0 * std::max(n, 1);
  for (int i = 0; i < m; ++i) {
    // Each row starts as its own component, and later merges keep the smallest row number as the
    // label.
    label[i] = i;
    if (row_ori[i] == 0) continue;
    for (std::int64_t q = d->RowStart[i]; q < d->RowEnd[i]; ++q) {
      const int a = arc_of_col[d->RowColIndex[q]];
      if (a < 0) continue;
      // Rows come in ascending order, so first is the smaller of the two rows. A column with one
      // network row keeps second at -1 and can only cross a border.
      if (first[a] < 0) first[a] = i;
      else if (second[a] < 0) second[a] = i;
    }
    *work += 2.0 * static_cast<double>(d->RowEnd[i] - d->RowStart[i]);
  }
  *work += 3.0 * m + 7.0 * A;
  const double INF = env->Param[kRowInfBound].d;
  const double* LB = tree_local_lower_bounds(state);
  const double* UB = tree_local_upper_bounds(state);
  for (int j = 0; j < n; ++j) {
    // Bounds beyond one million in magnitude are passed on as infinite, so a nominal bound such as
    // 5e6 does not act as an arc capacity.
    lb[j] = LB[j] < -1e6 ? -INF : LB[j];
    ub[j] = UB[j] > 1e6 ? INF : UB[j];
    // Crossed bounds mean an empty domain, and no cut has been added yet.
    if (LB[j] > UB[j] + 1e-10) return 0;
    // The empty mark differs from 0, so a column whose terms cancel is still known as listed and
    // is not listed twice.
    acc[j] = out_val[j] = kMirEmpty;
  }
  *work += 2.0 * n;

  // Scores: a tight fractional arc has a binary strictly inside (0, 1) whose variable
  // upper bound the flow meets.
  EnvBuffer<int> order;
  EnvBuffer<double> keys;
  if (!order.alloc_zeroed(env, N) || !keys.alloc_zeroed(env, N)) return 10001;
  bool any_tight = false;
  for (int a = 0; a < A; ++a) {
    const int j = arcs[a];
    double sc;
    // Scores fall into bands: 0 for one network row, 1 for no binary, from 2 for a switched arc,
    // from 3 for a tight one. The fraction f ranks arcs within a band and stays at or below 0.5,
    // so bands do not mix.
    if (second[a] < 0) {
      sc = 0;
    } else if (vub[j] < 0) {
      sc = 1;
    } else {
      const double xy = x[vub[j]];
      const double f = std::min(xy, 1.0 - xy);
      // With binary value 0.4 and upper bound 10, a flow of 4 meets the capacity and scores 3.4; a
      // flow of 3 scores 2.4.
      sc = f > 0.001 && xy * ub[j] < x[j] + 0.0001 ? 3 + f : 2 + f;
    }
    score[a] = sc;
    keys[a] = sc;
    order[a] = a;
    if (sc >= 3) any_tight = true;
  }
  // The cut loop works on scores of 3 and more only, so without one the forest would be built for
  // nothing.
  if (!any_tight) return 0;
  // The sort gets its own copy in keys; score must stay indexed by arc, because later loops look
  // it up through order.
  sort_dbl_desc_int(A, keys.data(), order.data());

  // Maximum-score spanning forest.
  *work += 2.0 * n + m;
  int merges = 0;
  for (int t = 0; t < A; ++t) {
    const int a = order[t];
    // Arcs with a single row have score 0 and sort behind all others, so the first one ends the
    // loop.
    if (second[a] < 0) break;
    *work += 9;
    const int r1 = first[a], r2 = second[a];
    // Equal labels mean that the arc would close a cycle.
    if (label[r1] == label[r2]) continue;
    // A tree over all network rows is complete at one arc less than their number. No labels are
    // read after that, so the last merge skips the relabelling.
    if (++merges == network_rows - 1) {
      selected[a] = 1;
      break;
    }
    const int big = label[r1] > label[r2] ? r1 : r2;
    const int small_label = std::min(label[r1], label[r2]);
    // The walk runs before the arc is selected, so it covers the side with the larger label and
    // stops short of the other side.
    const int cnt = reach(d, big, arc_of_col.data(), first.data(), second.data(), selected.data(), seen.data(),
                          rows.data(), work);
    for (int h = 0; h < cnt; ++h) label[rows[h]] = small_label;
    selected[a] = 1;
  }

  // A cut from each side of every tight fractional forest arc.
  const double eps = env->Param[kRowIntFeasTol].d;
  FlowCoverScratch fs{fc_flags.data(), scratch[0].data(), scratch[1].data(), scratch[2].data(),
                      scratch[3].data(), scratch[4].data(), scratch[5].data(), scratch[6].data()};
  int added = 0;
  for (int t = 0; t < A; ++t) {
    const int a = order[t];
    // order is sorted by falling score, so no tight arc can follow.
    if (score[a] < 3) break;
    // Tight arcs that would have closed a cycle are not in the forest and do not split it.
    if (!selected[a]) continue;
    if (meter_limit_reached(&meter, work)) break;
    // Taking the arc out lets the walk from either end collect exactly its own side; the arc is
    // put back after both sides are done.
    selected[a] = 0;
    for (int side = 0; side < 2; ++side) {
      const int start = side == 0 ? first[a] : second[a];
      const int cnt = reach(d, start, arc_of_col.data(), first.data(), second.data(), selected.data(),
                            seen.data(), rows.data(), work);
      // One row alone is no aggregation, so the side is skipped.
      if (cnt < 2) continue;
      int len = 0;
      double rhs = 0;
      for (int h = 0; h < cnt; ++h) {
        const int q = rows[h];
        const double o = row_ori[q];
        for (std::int64_t e = d->RowStart[q]; e < d->RowEnd[q]; ++e) {
          const int j = d->RowColIndex[e];
          // Rows x1 - x2 = 3 and x2 - x3 = 0 sum to x1 - x3 = 3: x2, an arc inside the set,
          // reaches 0 and only border columns stay.
          if (mir_is_empty(acc[j])) {
            acc[j] = 0;
            items[len++] = j;
          }
          acc[j] += o * d->RowValue[e];
        }
        rhs += o * d->Rhs[q];
        *work += 4.0 * static_cast<double>(d->RowEnd[q] - d->RowStart[q]);
      }
      *work += 6.0 * std::max(cnt, 1);
      int kept = 0;
      for (int k = 0; k < len; ++k) {
        const int j = items[k];
        // A fixed column moves to the right side: coefficient -1 at value 2 turns a right side of
        // 5 into 7.
        if (ub[j] - lb[j] < 1e-10) {
          rhs -= acc[j] * lb[j];
          acc[j] = kMirEmpty;
        } else if (std::fabs(acc[j]) < kTiny) {
          acc[j] = kMirEmpty;
        } else {
          // Compacts items in place; dropped columns already got their empty mark back, so only
          // the kept ones need resetting later.
          items[kept++] = j;
        }
      }
      *work += 4.0 * len;
      // A count still at zero after the call means no cut, which also covers a sum that vanished
      // entirely.
      int cn = 0;
      double crhs = 0;
      if (kept > 0)
        flowcov_lifted_cut(kept, items.data(), acc.data(), lb.data(), ub.data(), x, rhs, INF, eps, 0.01, types,
                           vub.data(), &fs, &cn, &crhs, out_ind.data(), out_val.data(), work);
      int rc = 0;
      if (cn > 0) {
        int cl = 0;
        for (int k = 0; k < cn; ++k) {
          const int j = out_ind[k];
          // The cut arrives as a column list with dense values; it is packed here and each dense
          // entry reset for the next side.
          if (std::fabs(out_val[j]) > kTiny) {
            cut_ind[cl] = j;
            cut_val[cl++] = out_val[j];
          }
          out_val[j] = kMirEmpty;
        }
        *work += 3.0 * cn;
        if (cl > 0) {
          rc = sideeffect_add_cut(node, cl, cut_ind.data(), cut_val.data(), '<', kCutType, 1, work, crhs, 1.0);
          if (rc == 0) ++added;
        }
      }
      // Together with the resets made while compacting, this leaves acc empty for the next sum.
      for (int k = 0; k < kept; ++k) acc[items[k]] = kMirEmpty;
      *work += 2.0 * kept;
      // Cuts added before the failure remain and are counted.
      if (rc != 0) {
        *cut_count += added;
        return rc;
      }
    }
    // Later arcs need the full forest again to find their own two sides.
    selected[a] = 1;
    *work += 8;
  }
  *work += 2.0 * A;
  *cut_count += added;
  return 0;
}

// Tightens the row against the local bounds, then measures it at x. ind and val are overwritten
// even when no cut results, so callers pass arrays they can lose. Unlike the two separators, this
// needs non-null cut_count.
int netcut_add_strengthened_cut(MipNode* node, MipState* state, int len, int* ind, double* val, double rhs,
                                const double* x, int* cut_count, double* work) {
  SolverEnv* env = state->model->Env;
  // Required by the call but not consulted: an unchanged row is tested for violation too.
  int changed = 0;
  if (int rc = stronger_strengthen_row(env, &len, ind, val, &rhs, tree_local_lower_bounds(state),
                                       tree_local_upper_bounds(state), state->col_types, 0, 1, &changed, work);
      rc != 0)
    return rc;
  double act = 0;
  for (int k = 0; k < len; ++k) act += val[k] * x[ind[k]];
  *work += 3.0 * len;
  // An activity of 3.04 against a right side of 3 is not enough, 3.06 is. The negated comparison
  // also turns away a NaN activity.
  if (len == 0 || !(rhs + kMinViolation < act)) return 0;
  if (int rc = sideeffect_add_cut(node, len, ind, val, '<', kCutType, 1, work, rhs, 1.0); rc != 0) return rc;
  ++*cut_count;
  return 0;
}

namespace {

// Works in phases that must keep their order: exclude rows, choose columns, orient the rows left,
// derive arcs from the orientation, then contract. Each contraction replaces two node sets by the
// sum of their rows, so later sums build on earlier ones.
int separate_flow(MipNode* node, MipState* state, const double* x, const int* implied_lower, const int* implied_upper,
                  int* cut_count, double* work) {
  double scratch_work = 0;
  if (!work) work = &scratch_work;
  int scratch_count = 0;
  if (!cut_count) cut_count = &scratch_count;
  WorkMeter meter;
  bool go = false;
  if (int rc = begin(node, state, x, work, &meter, &go); rc != 0 || !go) return rc;
  const ModelData* d = state->model->Data;
  SolverEnv* env = state->model->Env;
  const int n = d->NumVars, m = d->NumConstrs;
  const auto N = static_cast<std::size_t>(n), M = static_cast<std::size_t>(m);

  // The bound-substitution table of the network family.
  EnvBuffer<int> pos_lo, pos_up;
  if (!pos_lo.alloc_zeroed(env, N) || !pos_up.alloc_zeroed(env, N)) return 10001;
  int* tind = nullptr;
  double* tval = nullptr;
  if (int rc = cover_build_bound_substitution(state, x, 0, implied_lower, implied_upper, pos_lo.data(),
                                              pos_up.data(), &tind, &tval, work);
      rc != 0)
    return rc;
  // Frees the two table arrays on each return below and when a container throws. It holds the
  // addresses of the pointers and reads them only at the end.
  struct TableOwner {
    SolverEnv* env;
    int** i;
    double** v;
    ~TableOwner() {
      if (*i) malloc_free(env, *i);
      if (*v) malloc_free(env, *v);
    }
  } table_owner{env, &tind, &tval};
  const bool have_table = tind != nullptr;
  if (!have_table) {
    // Without a table the position arrays carry no meaning; they are released and null is passed
    // on later.
    pos_lo.reset();
    pos_up.reset();
  }

  const double* LB = tree_local_lower_bounds(state);
  const double* UB = tree_local_upper_bounds(state);
  const double* mlb = d->Lb;
  const double* mub = d->Ub;
  const char* types = state->col_types;
  // 0 is undecided, 1 and -1 are orientations, -2 is excluded. The type is signed because plain
  // char need not hold negative values.
  EnvBuffer<signed char> mark;
  EnvBuffer<int> count_in_rows;
  if (!mark.alloc_zeroed(env, M) || !count_in_rows.alloc_zeroed(env, N)) return 10001;

  // Row exclusions: long rows, inequalities that bind only through their continuous part,
  // and zero-sum continuous equations that merely split a flow.
  const double long_row = std::min(2e9, 100.0 * static_cast<double>(d->NumNZs) / m);
  for (int i = 0; i < m; ++i) {
    const std::int64_t beg = d->RowStart[i], end = d->RowEnd[i];
    if (static_cast<double>(end - beg) > long_row) {
      mark[i] = -2;
      continue;
    }
    if (d->Sense[i] == '=') continue;
    bool has_c = false, has_other = false;
    double max_other = 0, min_c = 0;
    for (std::int64_t q = beg; q < end; ++q) {
      const int j = d->RowColIndex[q];
      const double a = d->RowValue[q];
      if (types[j] == 'C') {
        has_c = true;
        min_c += a > 0 ? a * mlb[j] : a * mub[j];
      } else {
        has_other = true;
        max_other += a > 0 ? a * mub[j] : a * mlb[j];
      }
    }
    *work += 5.0 * static_cast<double>(end - beg);
    // The row x - 10 y <= 0 with x >= 0 and y in [0, 1] has max_other 0 and min_c 0, which equals
    // its right side, so such variable bound rows stay out of the network.
    if (has_c && has_other && std::fabs(d->Rhs[i] - max_other - min_c) <= 1e-6) mark[i] = -2;
  }
  *work += 5.0 * m;
  for (int i = 0; i < m; ++i) {
    if (mark[i] != 0) continue;
    // Counts must be complete before the next pass asks which columns lie in more than two rows,
    // hence the separate loop.
    for (std::int64_t q = d->RowStart[i]; q < d->RowEnd[i]; ++q) ++count_in_rows[d->RowColIndex[q]];
    *work += 2.0 * static_cast<double>(d->RowEnd[i] - d->RowStart[i]);
  }
  *work += 3.0 * m;
  for (int i = 0; i < m; ++i) {
    if (mark[i] != 0 || d->Sense[i] != '=' || d->Rhs[i] != 0) continue;
    int neg = 0, pos = 0;
    bool all_c = true, shared = false;
    for (std::int64_t q = d->RowStart[i]; q < d->RowEnd[i]; ++q) {
      const int j = d->RowColIndex[q];
      if (types[j] != 'C') all_c = false;
      if (d->RowValue[q] < 0) ++neg;
      else ++pos;
      if (count_in_rows[j] > 2) shared = true;
    }
    *work += 4.0 * static_cast<double>(d->RowEnd[i] - d->RowStart[i]);
    // For example x - x1 - x2 = 0 with all three continuous and x1 in three counted rows.
    if (all_c && (neg == 1 || pos == 1) && shared) mark[i] = -2;
  }
  *work += 4.0 * m + 3.0 * m;

  // Eligible columns and their values.
  EnvBuffer<int> ybin;
  EnvBuffer<double> value;
  EnvBuffer<char> eligible;
  if (!ybin.alloc_zeroed(env, N) || !value.alloc_zeroed(env, N) || !eligible.alloc_zeroed(env, N)) return 10001;
  boundset_map_vub_binaries(state, ybin.data(), n);
  for (int j = 0; j < n; ++j) {
    const int y = ybin[j];
    // Needs a binary still free between 0 and 1 and a column between 0 and a bound of at most 1e9;
    // the binary's value then ranks the arc.
    if (y >= 0 && LB[y] == 0 && UB[y] == 1 && LB[j] == 0 && UB[j] <= 1e9) {
      eligible[j] = 1;
      value[j] = x[y];
    } else if (have_table && pos_up[j] >= 0) {
      // A table record is its length followed by that many columns: 2, 4, 7 gives x4 + x7 as the
      // value.
      const int p = pos_up[j];
      const int k = tind[p];
      double v = 0;
      for (int t = 1; t <= k; ++t) v += x[tind[p + t]];
      eligible[j] = 1;
      value[j] = v;
      *work += 3.0 * k;
    }
  }
  *work += 3.0 * n + 5.0 * n;

  // Orientation: consistent growth from each row with more than one unit entry.
  EnvBuffer<int> queue, qori;
  if (!queue.alloc_zeroed(env, M) || !qori.alloc_zeroed(env, M)) return 10001;
  EnvBuffer<char> queued;
  if (!queued.alloc_zeroed(env, M)) return 10001;
  auto unit_count = [&](int i) {
    int u = 0;
    for (std::int64_t q = d->RowStart[i]; q < d->RowEnd[i]; ++q)
      if (eligible[d->RowColIndex[q]] && unit(d->RowValue[q])) ++u;
    return u;
  };
  for (int i = 0; i < m; ++i) {
    if (mark[i] != 0 || queued[i]) continue;
    *work += 3.0 * static_cast<double>(d->RowEnd[i] - d->RowStart[i]);
    // Such a row cannot start a component but may still join one through a neighbour.
    if (unit_count(i) < 2) continue;
    int head = 0, tail = 0;
    queue[tail] = i;
    qori[tail++] = 1;
    // The mark is never taken back, so a row is queued at most once over all starts and the queue,
    // refilled from its front, cannot outgrow the row count.
    queued[i] = 1;
    while (head < tail) {
      const int q = queue[head];
      const int o = qori[head++];
      bool conflict = false;
      for (std::int64_t e = d->RowStart[q]; e < d->RowEnd[q] && !conflict; ++e) {
        const int j = d->RowColIndex[e];
        if (!eligible[j] || !unit(d->RowValue[e])) continue;
        const double s = o * (d->RowValue[e] > 0 ? 1.0 : -1.0);
        for (std::int64_t f = d->ColStart[j]; f < d->ColStart[j] + d->ColLen[j]; ++f) {
          const int p = d->RowIndex[f];
          if (p == q || (mark[p] != 1 && mark[p] != -1) || !unit(d->ColValue[f])) continue;
          const double t = d->ColValue[f] > 0 ? 1.0 : -1.0;
          // A shared column must have opposite oriented signs in its two rows. An entry of +1 here
          // against orientation -1 times coefficient -1 there gives a positive product, so the row
          // conflicts.
          if (s * mark[p] * t > 0) {
            conflict = true;
            break;
          }
        }
        *work += 4.0 * d->ColLen[j];
      }
      *work += 6.0 * static_cast<double>(d->RowEnd[q] - d->RowStart[q]);
      if (conflict) {
        // A conflicting row is out for good and passes no orientation to its neighbours.
        mark[q] = -2;
        continue;
      }
      mark[q] = static_cast<char>(o);
      for (std::int64_t e = d->RowStart[q]; e < d->RowEnd[q]; ++e) {
        const int j = d->RowColIndex[e];
        if (!eligible[j] || !unit(d->RowValue[e])) continue;
        const double s = o * (d->RowValue[e] > 0 ? 1.0 : -1.0);
        for (std::int64_t f = d->ColStart[j]; f < d->ColStart[j] + d->ColLen[j]; ++f) {
          const int p = d->RowIndex[f];
          if (mark[p] != 0 || queued[p] || !unit(d->ColValue[f])) continue;
          const double t = d->ColValue[f] > 0 ? 1.0 : -1.0;
          queued[p] = 1;
          queue[tail] = p;
          // Picks the orientation that gives the neighbour the opposite sign: s = 1 and t = 1 give
          // -1. The first proposal stands, and clashes with other rows show when the row leaves
          // the queue.
          qori[tail++] = -s * t > 0 ? 1 : -1;
        }
        *work += 4.0 * d->ColLen[j];
      }
      *work += 5.0 * static_cast<double>(d->RowEnd[q] - d->RowStart[q]);
    }
    *work += 5.0 * tail;
  }
  *work += 4.0 * m;

  // Arcs: eligible columns leaving exactly one network row and entering exactly one.
  EnvBuffer<int> tail_row, head_row, arc_list;
  EnvBuffer<double> arc_key;
  if (!tail_row.alloc_zeroed(env, N) || !head_row.alloc_zeroed(env, N) || !arc_list.alloc_zeroed(env, N) ||
      !arc_key.alloc_zeroed(env, N))
    return 10001;
  int A = 0;
  for (int j = 0; j < n; ++j) {
    if (!eligible[j]) continue;
    int tails = 0, heads = 0, tr = -1, hr = -1;
    for (std::int64_t f = d->ColStart[j]; f < d->ColStart[j] + d->ColLen[j]; ++f) {
      const int p = d->RowIndex[f];
      if ((mark[p] != 1 && mark[p] != -1) || !unit(d->ColValue[f])) continue;
      // A positive oriented coefficient makes the row the tail, a negative one the head.
      if (mark[p] * d->ColValue[f] > 0) {
        ++tails;
        tr = p;
      } else {
        ++heads;
        hr = p;
      }
    }
    *work += 3.0 * d->ColLen[j];
    // Only then does adding the two rows cancel the column.
    if (tails != 1 || heads != 1) continue;
    tail_row[A] = tr;
    head_row[A] = hr;
    arc_list[A] = A;
    arc_key[A] = value[j];
    ++A;
  }
  *work += 4.0 * n;

  // Node sets over the network rows.
  EnvBuffer<int> set_of, next, set_size;
  EnvBuffer<char> sense;
  if (!set_of.alloc_zeroed(env, M) || !next.alloc_zeroed(env, M) || !set_size.alloc_zeroed(env, M) ||
      !sense.alloc_zeroed(env, M))
    return 10001;
  Vec<Vec<int>> stored_ind(M, Vec<int>(EnvAllocator<int>(env)), EnvAllocator<Vec<int>>(env));
  Vec<Vec<double>> stored_val(M, Vec<double>(EnvAllocator<double>(env)), EnvAllocator<Vec<double>>(env));
  EnvBuffer<double> stored_rhs;
  if (!stored_rhs.alloc_zeroed(env, M)) return 10001;
  for (int i = 0; i < m; ++i) {
    set_of[i] = i;
    next[i] = -1;
    set_size[i] = 1;
    if (mark[i] == 1 || mark[i] == -1) {
      const char s = d->Sense[i];
      // The row's own inequality is read as '<', so a row taken with orientation -1 becomes '>'.
      // Equations stay as they are.
      sense[i] = s == '=' ? '=' : (mark[i] == -1 ? '>' : '<');
    }
  }
  *work += 6.0 * m + 5.0 * m + 3.0 * n;
  EnvBuffer<int> order;
  if (!order.alloc_zeroed(env, static_cast<std::size_t>(std::max(A, 1)))) return 10001;
  // Arcs with the largest binary values are contracted first.
  sort_index_by_dbl_desc(A, arc_key.data(), order.data());

  EnvBuffer<double> acc, sub_val;
  EnvBuffer<int> new_ind, sub_ind, posmap;
  if (!acc.alloc_zeroed(env, N) || !sub_val.alloc_zeroed(env, N) || !new_ind.alloc_zeroed(env, N) ||
      !sub_ind.alloc_zeroed(env, N) || !posmap.alloc_zeroed(env, N))
    return 10001;
  for (int j = 0; j < n; ++j) {
    acc[j] = kMirEmpty;
    posmap[j] = -1;
  }
  // Adds a set's row (its stored row, or its one row times its orientation) into acc.
  int len = 0;
  double rhs = 0;
  auto add_set = [&](int set) {
    // A set of one row has nothing stored: its number is the row's number and the row is read from
    // the model.
    if (set_size[set] > 1) {
      const Vec<int>& si = stored_ind[static_cast<std::size_t>(set)];
      const Vec<double>& sv = stored_val[static_cast<std::size_t>(set)];
      for (std::size_t k = 0; k < si.size(); ++k) {
        const int j = si[k];
        if (mir_is_empty(acc[j])) {
          acc[j] = 0;
          new_ind[len++] = j;
        }
        acc[j] += sv[k];
      }
      rhs += stored_rhs[set];
      *work += 6.0 * static_cast<double>(si.size());
    } else {
      const double o = mark[set];
      for (std::int64_t e = d->RowStart[set]; e < d->RowEnd[set]; ++e) {
        const int j = d->RowColIndex[e];
        if (mir_is_empty(acc[j])) {
          acc[j] = 0;
          new_ind[len++] = j;
        }
        acc[j] += o * d->RowValue[e];
      }
      rhs += o * d->Rhs[set];
      *work += 6.0 * static_cast<double>(d->RowEnd[set] - d->RowStart[set]);
    }
  };
  const int* sub_lo = have_table ? pos_lo.data() : nullptr;
  const int* sub_up = have_table ? pos_up.data() : nullptr;
  for (int t = 0; t < A; ++t) {
    if (meter_limit_reached(&meter, work)) break;
    const int a = order[t];
    const int T = set_of[tail_row[a]], H = set_of[head_row[a]];
    // Earlier merges may already have joined both ends.
    if (T == H) continue;
    const char sT = sense[T], sH = sense[H];
    // Rows pointing in opposite directions do not add up to a valid inequality; an equation goes
    // with either.
    if ((sT == '<' && sH == '>') || (sT == '>' && sH == '<')) continue;
    len = 0;
    rhs = 0;
    add_set(T);
    add_set(H);
    int kept = 0;
    for (int k = 0; k < len; ++k) {
      const int j = new_ind[k];
      // At least the contracted arc is expected to cancel; cancelled columns get their empty mark
      // back at once.
      if (std::fabs(acc[j]) > kTiny) new_ind[kept++] = j;
      else acc[j] = kMirEmpty;
    }
    *work += 2.0 * len;
    len = kept;
    const char s = sT == sH ? sT : (sT == '=' ? sH : sT);
    // The head set joins the tail set, which keeps the new row.
    Vec<int>& si = stored_ind[static_cast<std::size_t>(T)];
    Vec<double>& sv = stored_val[static_cast<std::size_t>(T)];
    // The tail set's old row was already added into acc, so it can be overwritten.
    si.resize(static_cast<std::size_t>(len));
    sv.resize(static_cast<std::size_t>(len));
    for (int k = 0; k < len; ++k) {
      si[static_cast<std::size_t>(k)] = new_ind[k];
      sv[static_cast<std::size_t>(k)] = acc[new_ind[k]];
      acc[new_ind[k]] = kMirEmpty;
    }
    *work += 2.0 * len;
    stored_rhs[T] = rhs;
    sense[T] = s;
    int last = T;
    while (next[last] >= 0) last = next[last];
    // All rows of the head set get the new representative, then its list is hung behind the tail
    // set's last row.
    for (int r = H; r >= 0; r = next[r]) {
      set_of[r] = T;
      *work += 2;
    }
    next[last] = H;
    set_size[T] += set_size[H];
    stored_ind[static_cast<std::size_t>(H)].clear();
    stored_val[static_cast<std::size_t>(H)].clear();
    *work += 11;
    // Everything cancelled: the sets stay merged, but there is no row to try.
    if (len == 0) continue;
    // Written in '<' form: a '>' row is negated; an equation is tried both ways.
    const double base = s == '>' ? -1.0 : 1.0;
    for (int way = 0; way < (s == '=' ? 2 : 1); ++way) {
      // An equation x = 3 is tried as x <= 3 and then as -x <= -3.
      const double scale = way == 0 ? base : -1.0;
      int cnt = 0;
      double out_rhs = 0;
      cover_substitute_row(state, types, nullptr, LB, UB, implied_lower, implied_upper, sub_lo, sub_up, tind, tval,
                           rhs, scale, len, si.data(), sv.data(), &cnt, sub_ind.data(), sub_val.data(), &out_rhs,
                           posmap.data(), work);
      if (cnt == 0) continue;
      // Strengthening overwrites the substituted copy only; the stored row of the set stays intact
      // for later merges.
      if (int rc = netcut_add_strengthened_cut(node, state, cnt, sub_ind.data(), sub_val.data(), out_rhs, x,
                                               cut_count, work);
          rc != 0)
        return rc;
    }
  }
  return 0;
}

}  // namespace

int netcut_separate_flow(MipNode* node, MipState* state, const double* x, const int* implied_lower,
                         const int* implied_upper, int* cut_count, double* work) {
  // The stored rows of the node sets grow in containers; running out of memory there ends
  // the call like any other refused allocation.
  try {
    return separate_flow(node, state, x, implied_lower, implied_upper, cut_count, work);
  } catch (const std::bad_alloc&) {
    return 10001;
  }
}
