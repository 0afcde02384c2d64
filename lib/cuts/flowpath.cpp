// Flow path cuts (see flowpath.h).
//
// A path is a chain of flow-conservation rows (entries +-1 over non-negative, non-binary
// columns), each oriented so that its demand max(0, s b') is what it consumes. Summing the
// path rows, arcs that enter the path (in-arcs) must carry the demand of the path from
// their entry to its end unless their switching binary is on; arcs that leave it
// (out-arcs) can carry flow away. The path is grown greedily from each start row by the
// best next row reachable through an out-arc, kept at its best-scoring length, and the
// inequality sum_in (x_j - D_j y_j) <= sum_out x_j is added when the point violates it.
#include "cuts/flowpath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mip/boundset.h"
#include "mip/node.h"
#include "mip/standin_sideeffect.h"
#include "mip/tree.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"

namespace {

constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowInfBound = param_row("QUOR_PAR_INFBOUND");
constexpr int kRowFlowPathCuts = param_row("FlowPathCuts");
constexpr int kRowFlowPathPasses = param_row("QUOR_PAR_FLOWPATHPASSES");

constexpr int kCutType = 9;
// Returned for a row that cannot be appended. It lies far below the -1e6 at which the search for
// the next row starts, so a rejected row is not chosen.
constexpr double kReject = -1e100;

// Column classes.
constexpr char kArc = 1;
constexpr char kOther = 2;
// The same value serves as a class and as an arc state. The switches over states have no case for
// it, so a fixed column adds nothing there; its value is already taken out of the reduced
// right-hand side.
constexpr char kFixed = 3;
// Arc states.
constexpr char kUntouched = 1;
// An in-arc whose flow no longer exceeds what its binary allows for the longer demand. It is off
// the in-list, but may still leave the path through a later row.
constexpr char kFailedIn = 4;
constexpr char kIn = 5;
// Exists only inside flowpath_node_value, for an in-arc that the row under test would carry out
// again; it is back at kIn before that function returns.
constexpr char kInternal = 6;
constexpr char kOut = 7;
constexpr char kInAgain = 8;
constexpr char kOutAgain = 9;
// Row marks.
constexpr char kCandidate = 0;
constexpr char kNoCandidate = 1;
constexpr char kOnPath = 2;
// Set on rows already looked at in the current extension step, so that a row reached by several
// arcs is valued once.
constexpr char kEvaluated = 3;

}  // namespace

// Working state of one path, shared by the valuation, append and reset functions. The pointers
// refer to buffers of flowpath_separate, which are reused from path to path, so reset_path must
// run before the next path starts.
struct FlowPath {
  const ModelData* d;
  const double* x;
  double B;
  double* lb;        // clamped bounds
  double* ub;
  char* cls;
  int* vub;          // switching binary or -1
  double* y;         // its value at the point, 1 without one
  char* state;
  // For an in-arc met again this is overwritten with the later position, which is where it then
  // counts as an out-arc.
  int* entry;        // path position where the arc was met first
  double* b;         // reduced right-hand sides
  char* mark;
  int* path_row;
  int* path_dir;
  // Q[k+1] - Q[i] is the demand of positions i to k. Demands 3 and 5 give Q = 0, 3, 8, so an arc
  // entering at position 1 faces 8 - 3 = 5.
  double* Q;         // demand prefix sums, P + 1
  int len;
  int* in_list;
  int in_count;
  int* out_list;
  int out_count;
  double* work;
};

// Computes the change in sum_in (x - D y) - sum_out x if the row were appended, first from the
// row's own entries, then from the longer demand that the listed in-arcs face. Arc states are
// changed on the way but restored, so candidates can be compared without undoing anything.
// in_count must cover the whole in-list, or a kInternal mark would stay behind.
double flowpath_node_value(int row, int dir, int k, int in_count, FlowPath* p) {
  const ModelData* d = p->d;
  const double* x = p->x;
  const double l = std::max(0.0, dir * p->b[row]);
  double v = 0;
  bool rejected = false;
  const std::int64_t beg = d->RowStart[row], end = d->RowEnd[row];
  for (std::int64_t q = beg; q < end && !rejected; ++q) {
    const int j = d->RowColIndex[q];
    const double t = dir * d->RowValue[q];
    switch (p->state[j]) {
      case kUntouched:
        // An entering arc counts only with a positive gain, since the cut can leave it out. An arc
        // without a binary is charged the full demand l.
        if (t > 0) {
          const double g = p->vub[j] >= 0 ? x[j] - l * p->y[j] : x[j] - l;
          if (g > 1e-10) v += g;
        } else {
          v -= x[j];
        }
        break;
      case kFailedIn:
        if (t > 0) rejected = true;
        else v -= x[j];
        break;
      case kIn:
        if (t > 0) {
          // The arc already enters the path, and the form of the cut has no place for one that
          // enters twice.
          rejected = true;
        } else {
          p->state[j] = kInternal;
          v -= x[j];
        }
        break;
      case kOut:
        // Flow that left the path earlier returns here, so its earlier charge of x is given back;
        // leaving a second time is refused.
        if (t < 0) rejected = true;
        else v += x[j];
        break;
      case kInAgain:
      case kOutAgain:
        rejected = true;
        break;
      default:
        break;
    }
  }
  *p->work += 5.0 * static_cast<double>(end - beg) + 6.0 * in_count;
  if (rejected) {
    // The scan may have stopped midway, with some in-arcs already marked internal. They must be
    // kIn again before another row is valued.
    for (std::int64_t q = beg; q < end; ++q)
      if (p->state[d->RowColIndex[q]] == kInternal) p->state[d->RowColIndex[q]] = kIn;
    return kReject;
  }
  for (int a = 0; a < in_count; ++a) {
    const int j = p->in_list[a];
    // Demand from the arc's entry through the new row; dd - l is the part it faced before.
    const double dd = l + p->Q[k] - p->Q[p->entry[j]];
    if (p->state[j] == kInternal) {
      // The arc stops being an in-arc, so its former term x - y (dd - l) is withdrawn. Its outflow
      // was already charged in the switch above.
      v -= x[j] - p->y[j] * (dd - l);
      p->state[j] = kIn;
    } else if (x[j] - dd * p->y[j] < 1e-10) {
      // With x = 6, y = 0.5 and an old demand of 4 the term is 6 - 2 = 4. A new row with l = 10
      // makes it 6 - 7 = -1, so the arc drops out and the 4 is lost; with l = 6 it stays at 6 - 5
      // = 1, a change of -l y = -3.
      v -= x[j] - p->y[j] * (dd - l);
    } else {
      v -= l * p->y[j];
    }
  }
  return v;
}

// Makes the row permanent at position k, which must be the current length because Q[k] is read.
// The row's value has to be taken before this call, as the states and the in-list change here. The
// sign of an arc met again is not checked; the rejections in flowpath_node_value cover that.
void flowpath_add_node(int row, int dir, int k, FlowPath* p) {
  const ModelData* d = p->d;
  const double* x = p->x;
  p->mark[row] = kOnPath;
  p->path_row[k] = row;
  p->path_dir[k] = dir;
  p->Q[k + 1] = p->Q[k] + std::max(0.0, dir * p->b[row]);
  p->len = k + 1;
  const std::int64_t beg = d->RowStart[row], end = d->RowEnd[row];
  for (std::int64_t q = beg; q < end; ++q) {
    const int j = d->RowColIndex[q];
    switch (p->state[j]) {
      case kUntouched:
        p->entry[j] = k;
        if (dir * d->RowValue[q] > 0) {
          p->state[j] = kIn;
          p->in_list[p->in_count++] = j;
        } else {
          p->state[j] = kOut;
          p->out_list[p->out_count++] = j;
        }
        break;
      case kIn:
      case kFailedIn:
        // The arc moves to the out-list, and the compaction below takes it off the in-list. An arc
        // enters the out-list at most once, so n slots suffice.
        p->state[j] = kInAgain;
        p->entry[j] = k;
        p->out_list[p->out_count++] = j;
        break;
      case kOut:
        // Already on the out-list, where it stays; when the cut is built this state gives it
        // neither a coefficient nor a capacity.
        p->state[j] = kOutAgain;
        break;
      default:
        break;
    }
  }
  *p->work += 8.0 * static_cast<double>(end - beg) + 7.0 * p->in_count;
  // Coverage: an in-arc stays while its flow exceeds what its binary lets the demand
  // downstream of it take; one met again on the path is internal now.
  int kept = 0;
  for (int a = 0; a < p->in_count; ++a) {
    const int j = p->in_list[a];
    if (p->state[j] != kIn) continue;
    const double dd = p->Q[k + 1] - p->Q[p->entry[j]];
    // Where the demand is below the arc's bound, an arc with x equal to y dd is kept; otherwise it
    // needs a real excess. For dd = 10, y = 0.5 and x = 5, an arc with a binary stays if ub is 12
    // and fails if ub is 10.
    const double tau = p->vub[j] >= 0 && dd < p->ub[j] ? -1e-10 : 1e-10;
    if (x[j] >= p->y[j] * dd + tau) p->in_list[kept++] = j;
    else p->state[j] = kFailedIn;
  }
  p->in_count = kept;
}

namespace {

// Undoes a path by walking its own rows, so the cost follows the path and not the model. Only
// candidate rows are ever appended, hence kCandidate is the right mark to restore. Fixed columns
// keep their state.
void reset_path(FlowPath* p) {
  const ModelData* d = p->d;
  for (int k = 0; k < p->len; ++k) {
    const int row = p->path_row[k];
    p->mark[row] = kCandidate;
    for (std::int64_t q = d->RowStart[row]; q < d->RowEnd[row]; ++q) {
      const int j = d->RowColIndex[q];
      if (p->cls[j] != kFixed) p->state[j] = kUntouched;
    }
    *p->work += 2.0 * static_cast<double>(d->RowEnd[row] - d->RowStart[row]);
  }
  *p->work += 4.0 * p->len;
  p->len = 0;
  p->in_count = 0;
  p->out_count = 0;
}

}  // namespace

int flowpath_separate(MipNode* node, MipState* state, const double* x, int* cut_count, double* work) {
  if (!node || !state || !state->model || !x || !state->domain) return 0;
  SolverEnv* env = state->model->Env;
  const ModelData* d = state->model->Data;
  // The point is read in the stored terms: not under scaling or negated columns.
  if (d->ColScale || d->RowScale || (d->NegatedCols == 1 && d->ColNegated)) return 0;
  const int n = d->NumVars, m = d->NumConstrs;
  if (n == 0 || m == 0) return 0;
  const MipState* main = tree_root_state(state);
  const int level = param_int<kRowFlowPathCuts>(env);
  // Large, nearly continuous models are left alone unless asked for.
  if (level == -1 && main->restart_count == 0 && d->NumIntVars <= 10 && n >= 5000) return 0;
  double scratch_work = 0;
  if (!work) work = &scratch_work;
  int scratch_count = 0;
  if (!cut_count) cut_count = &scratch_count;
  const int passes = param_int<kRowFlowPathPasses>(env);
  // -1 selects 100 rows. With 0 or 1 no path can grow beyond its start row, and a single row
  // yields no cut.
  const int P = passes == -1 ? 100 : std::max(passes, 0);
  WorkMeter meter;
  meter_init_start(&meter, work, 0);
  // For summed_work = 2e9 the allowance is 1e8 + 1e8 = 2e8, and ten times that when more than 200
  // passes are asked for.
  meter_set_limit(&meter, (0.05 * main->summed_work + 1e8) * (passes > 200 ? 10.0 : 1.0));
  if (!d->RowStart)
    if (int rc = misc_build_row_matrix(state->model); rc != 0) return rc;

  const auto N = static_cast<std::size_t>(n), M = static_cast<std::size_t>(m);
  const auto PP = static_cast<std::size_t>(std::max(P, 1));
  EnvBuffer<double> lb, ub, y, b, Q, cut_val, sigma, D;
  EnvBuffer<int> vub, entry, path_row, path_dir, in_list, out_list, cut_ind, bin_pos;
  EnvBuffer<char> cls, st, mark, in_cut;
  // The cut buffers hold 2n + 1 entries because an in-arc can bring its binary along with itself.
  // Q and D need one slot more than the longest path.
  if (!lb.alloc_zeroed(env, N) || !ub.alloc_zeroed(env, N) || !y.alloc_zeroed(env, N) || !b.alloc_zeroed(env, M) || !Q.alloc_zeroed(env, PP + 1) ||
      !cut_val.alloc_zeroed(env, 2 * N + 1) || !sigma.alloc_zeroed(env, PP) || !D.alloc_zeroed(env, PP + 1) || !vub.alloc_zeroed(env, N) ||
      !entry.alloc_zeroed(env, N) || !path_row.alloc_zeroed(env, PP) || !path_dir.alloc_zeroed(env, PP) || !in_list.alloc_zeroed(env, N) ||
      !out_list.alloc_zeroed(env, N) || !cut_ind.alloc_zeroed(env, 2 * N + 1) || !bin_pos.alloc_zeroed(env, N) || !cls.alloc_zeroed(env, N) ||
      !st.alloc_zeroed(env, N) || !mark.alloc_zeroed(env, M) || !in_cut.alloc_zeroed(env, N))
    return 10001;

  // Switching binaries at the point.
  boundset_pick_vub_binaries(state, x, vub.data(), y.data(), n, nullptr);
  const double B = env->Param[kRowInfBound].d;
  const double eps = env->Param[kRowIntFeasTol].d;
  const double* L = tree_local_lower_bounds(state);
  const double* U = tree_local_upper_bounds(state);
  const char* types = state->col_types;
  for (int j = 0; j < n; ++j) {
    // A value of 1 lets x - D y also serve arcs without a binary, where it becomes x - D.
    if (vub[j] < 0) y[j] = 1.0;
    // Bounds beyond 1e6 in magnitude count as infinite here and are set to B, so that the later
    // test ub >= B recognises them.
    lb[j] = L[j] < -1e6 ? -B : (L[j] > 1e6 ? B : L[j]);
    ub[j] = U[j] > 1e6 ? B : (U[j] < -1e6 ? -B : U[j]);
    if (ub[j] - lb[j] < 1e-10) cls[j] = kFixed;
    else if (types[j] != 'B' && lb[j] >= -1e-10) cls[j] = kArc;
    else cls[j] = kOther;
    st[j] = cls[j] == kFixed ? kFixed : kUntouched;
    bin_pos[j] = -1;
  }
  *work += 6.0 * n;
  for (int i = 0; i < m; ++i) {
    double r = d->Rhs[i];
    int entries = 0;
    bool ok = true, switched = false;
    for (std::int64_t q = d->RowStart[i]; q < d->RowEnd[i]; ++q) {
      const int j = d->RowColIndex[q];
      const double a = d->RowValue[q];
      ++entries;
      if (cls[j] == kFixed) {
        // Fixed columns move to the right-hand side: x1 - x2 + 3 x3 = 7 with x3 fixed at 2 leaves
        // a demand of 1.
        r -= a * lb[j];
      } else if (cls[j] != kArc || std::fabs(std::fabs(a) - 1.0) > 1e-10) {
        ok = false;
      } else if (vub[j] >= 0) {
        switched = true;
      }
    }
    b[i] = r;
    // One column that is no arc, or an entry other than +-1, rules the row out. Without a switched
    // arc there is no binary to build on.
    mark[i] = ok && entries >= 2 && switched ? kCandidate : kNoCandidate;
    *work += 5.0 * entries + 3;
  }

  FlowPath p{d, x, B, lb.data(), ub.data(), cls.data(), vub.data(), y.data(), st.data(), entry.data(), b.data(),
             mark.data(), path_row.data(), path_dir.data(), Q.data(), 0, in_list.data(), 0, out_list.data(), 0, work};
  Q[0] = 0;
  int added = 0;
  int rc = 0;
  for (int r = 0; r < m && rc == 0; ++r) {
    if (mark[r] != kCandidate) continue;
    // A row that is not an equation is used only as it stands. An equation is turned so that its
    // demand is not negative; with b = 0 both directions are tried, each with a path of its own.
    int dirs[2] = {1, 0};
    if (d->Sense[r] == '=') {
      if (b[r] < 0) dirs[0] = -1;
      else if (b[r] == 0) dirs[0] = -1, dirs[1] = 1;
    }
    bool stop = false;
    for (int di = 0; di < 2 && dirs[di] != 0; ++di) {
      if (meter_limit_reached(&meter, work) || misc_check_limits(env, nullptr) != 0) {
        stop = true;
        break;
      }
      double w = flowpath_node_value(r, dirs[di], 0, 0, &p);
      flowpath_add_node(r, dirs[di], 0, &p);
      int best_len = -1;
      double best_score = kReject, best_n = 0;
      bool no_candidate = false;
      for (int k = 1; k < P; ++k) {
        // Rows reachable through the last row's out-arcs that carry flow.
        const int last = p.path_row[k - 1];
        int best_row = -1, best_dir = 0;
        double best_val = -1e6;
        *work += 5.0 * static_cast<double>(d->RowEnd[last] - d->RowStart[last]);
        for (std::int64_t q = d->RowStart[last]; q < d->RowEnd[last]; ++q) {
          const int j = d->RowColIndex[q];
          // Only arcs that left at the last position and have not come back can extend the path.
          if (st[j] != kOut || entry[j] != k - 1 || x[j] <= eps) continue;
          for (std::int64_t e = d->ColStart[j]; e < d->ColStart[j] + d->ColLen[j]; ++e) {
            const int R = d->RowIndex[e];
            const double c = d->ColValue[e];
            *work += 4;
            if (mark[R] != kCandidate) continue;
            int dir = 0;
            // The connecting arc must enter the new row, so dir has the sign of c. For an equation
            // with b = -4 and c = -1, dir is -1 and the demand is 4.
            if (c > 0 && (d->Sense[R] != '=' || b[R] >= 0)) dir = 1;
            else if (c < 0 && d->Sense[R] == '=' && b[R] <= 0) dir = -1;
            mark[R] = kEvaluated;
            *work += 2;
            if (dir == 0) continue;
            const double v = flowpath_node_value(R, dir, k, p.in_count, &p);
            // The strict comparison keeps the first row met among equals.
            if (v > best_val) {
              best_val = v;
              best_row = R;
              best_dir = dir;
            }
          }
        }
        // Rows evaluated in this step are candidates again.
        for (std::int64_t q = d->RowStart[last]; q < d->RowEnd[last]; ++q) {
          const int j = d->RowColIndex[q];
          for (std::int64_t e = d->ColStart[j]; e < d->ColStart[j] + d->ColLen[j]; ++e)
            if (mark[d->RowIndex[e]] == kEvaluated) mark[d->RowIndex[e]] = kCandidate;
        }
        if (best_row < 0) {
          no_candidate = true;
          break;
        }
        flowpath_add_node(best_row, best_dir, k, &p);
        w += best_val;
        *work += 4.0 * p.len;
        // Downstream demand of the first in-arc with a fractional binary. It scales the score, so
        // that a long path does not win merely through large demands.
        double Nd = 0;
        for (int a = 0; a < p.in_count; ++a) {
          const int j = in_list[a];
          if (vub[j] >= 0 && y[j] > 1e-6 && y[j] < 1 - 1e-6) {
            Nd = Q[k + 1] - Q[entry[j]];
            break;
          }
        }
        const double score = Nd > 1 ? w / Nd : w;
        if (score > best_score) {
          best_score = score;
          best_n = Nd;
          best_len = p.len;
        }
        // Growth ends after a stretch without a better score. With P = 100 and the best length 5,
        // it stops at k = 26.
        if (k - best_len > P / 5) break;
      }
      // Multiplying back recovers the unscaled value: w = 6 with Nd = 4 scores 1.5, and 1.5 * 4 =
      // 6. If even the best length showed no gain and the path ran out of rows, it is kept whole.
      if (no_candidate && !(best_score * (best_n > 1 ? best_n : 1) > 1e-5)) best_len = p.len;
      if (best_len > 0 && best_len < p.len) {
        // Rebuild the path to its best length.
        const int keep = best_len;
        // The rows and directions survive the reset in path_row/path_dir.
        reset_path(&p);
        // The replay starts from zero and values each row before appending it, as in the growth,
        // because the in-list of the shorter path differs from that of the longer one.
        w = 0;
        for (int k = 0; k < keep; ++k) {
          const int row = path_row[k], dir = path_dir[k];
          w += flowpath_node_value(row, dir, k, p.in_count, &p);
          flowpath_add_node(row, dir, k, &p);
        }
      }
      if (p.len >= 2 && w > 1e-5) {
        const int L2 = p.len;
        for (int k = 0; k < L2; ++k) sigma[k] = path_dir[k] * b[path_row[k]];
        *work += 3.0 * L2;
        // Out-arcs: kept, or replaced by their capacity in their row's demand.
        int len = 0;
        double Y = 0;
        int in_at = 0;
        // In-arcs in order of entry position for the running sum of their binaries.
        std::sort(in_list.data(), in_list.data() + p.in_count,
                  [&](int a, int c) { return entry[a] != entry[c] ? entry[a] < entry[c] : a < c; });
        std::sort(out_list.data(), out_list.data() + p.out_count,
                  [&](int a, int c) { return entry[a] != entry[c] ? entry[a] < entry[c] : a < c; });
        int out_at = 0;
        for (int pos = 0; pos < L2; ++pos) {
          while (in_at < p.in_count && entry[in_list[in_at]] <= pos) Y += y[in_list[in_at++]];
          for (; out_at < p.out_count && entry[out_list[out_at]] == pos; ++out_at) {
            const int j = out_list[out_at];
            in_cut[j] = 0;
            // Keeping the arc costs x; adding its capacity to the demand costs ub times Y, the sum
            // of the binaries of in-arcs entered so far. With ub = 10 and Y = 0.4, x = 3 is kept,
            // while x = 7 is replaced at a cost of 4.
            if (st[j] == kInAgain || (st[j] == kOut && (ub[j] >= B || x[j] <= Y * ub[j]))) {
              in_cut[j] = 1;
            } else if (st[j] == kOut) {
              sigma[pos] += ub[j];
            }
          }
        }
        *work += 5.0 * p.out_count + 3.0 * p.in_count;
        D[L2] = 0;
        // Suffix sums with negative demands cut off at 0: sigma = 3, -2, 5 gives D = 8, 5, 5, 0.
        for (int k = L2 - 1; k >= 0; --k) D[k] = D[k + 1] + std::max(0.0, sigma[k]);
        *work += 2.0 * L2;
        double rhs = 0;
        for (int a = 0; a < p.in_count; ++a) {
          const int j = in_list[a];
          const double Dj = D[entry[j]];
          const double tau = vub[j] >= 0 && ub[j] >= Dj ? -1e-10 : 1e-10;
          *work += 10;
          // Tested again because D may include out-arc capacities that Q, used during growth, did
          // not contain.
          if (!(x[j] - Dj * y[j] > tau)) continue;
          cut_ind[len] = j;
          cut_val[len++] = 1.0;
          const int bin = vub[j];
          if (bin < 0) {
            // Without a binary the demand is a constant and goes to the right-hand side.
            rhs += Dj;
          } else if (bin_pos[bin] < 0) {
            // Arcs sharing a binary get one entry for it, with the largest demand. Since the
            // in-list is sorted by entry and D does not increase, demands 7 and then 4 leave -7,
            // not -11.
            if (Dj > 1e-10) {
              bin_pos[bin] = len;
              cut_ind[len] = bin;
              cut_val[len++] = -Dj;
            }
          } else if (Dj > -cut_val[bin_pos[bin]]) {
            cut_val[bin_pos[bin]] = -Dj;
          }
        }
        for (int a = 0; a < p.out_count; ++a) {
          const int j = out_list[a];
          if (!in_cut[j]) continue;
          in_cut[j] = 0;
          cut_ind[len] = j;
          cut_val[len++] = -1.0;
          *work += 4;
        }
        *work += 2.0 * len;
        // bin_pos must be -1 throughout before the next cut; clearing through the cut's entries
        // avoids a pass over all columns.
        for (int t = 0; t < len; ++t)
          if (cut_ind[t] >= 0 && bin_pos[cut_ind[t]] == t) bin_pos[cut_ind[t]] = -1;
        if (len > 0) {
          rc = sideeffect_add_cut(node, len, cut_ind.data(), cut_val.data(), '<', kCutType, 1, work, rhs, 1.0);
          if (rc == 0) ++added;
        }
      }
      reset_path(&p);
      if (rc != 0) break;
    }
    if (stop) break;
  }
  *cut_count += added;
  // Reaching a limit leaves rc at 0, and cuts added before an error are still counted.
  return rc;
}
