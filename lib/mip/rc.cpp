// Reduced-cost fixing at nodes and at the root, and improved reduced costs from single
// row dual shifts (see rc.h).
//
// Node fixing: direct fixing by |d_j| against the gap, then the implied-bound list
// (a binary whose implication would push a column beyond its reduced-cost limit is
// fixed the other way); the changes tighten the node's own bound arrays.
//
// Root fixing: per column a cutoff-bound record (integer columns: stay at the bound once
// the cutoff is below f + |d_j|; non-binary columns: the distance rule as a pair record),
// the records the current cutoff activates applied, then the improved reduced costs give
// stronger integer records.
#include "mip/rc.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "model/attrget.h"
#include "mip/adaptcons.h"
#include "mip/boundset.h"
#include "mip/cliqueset.h"
#include "mip/context.h"
#include "mip/cutset.h"
#include "mip/node.h"
#include "mip/pwlrc.h"
#include "mip/relsolve.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/param.h"
#include "runtime/timer.h"

struct RcScratch {
  EnvBuffer<int> start, ind, fill, ints;
  EnvBuffer<double> val, rhs, reals, better, y, pre_rhs;
  EnvBuffer<char> sense;
  // What the kept rows were built from: the relaxation's columns (the entries of each
  // in order), scales, senses and negations. The rows are built again only when these
  // differ (cut rows added or removed, coefficients or scaling changed).
  EnvBuffer<int> src_index;
  EnvBuffer<double> src_value, src_scale;
  EnvBuffer<std::int64_t> src_len;
  EnvBuffer<signed char> src_negated;
  int src_n = -1, src_m = -1;
  std::int64_t src_nnz = -1;
  bool src_scaled = false, src_neg = false;
};

void rc_scratch_free(SolverEnv* env, RcScratch** slot) {
  if (!slot || !*slot) return;
  (*slot)->~RcScratch();
  malloc_free(env, *slot);
  *slot = nullptr;
}

namespace {

constexpr int kRowRcFix = param_row("QUOR_PAR_RCFIX");
constexpr int kRowPiPush = param_row("QUOR_PAR_PIPUSH");
constexpr int kRowInfBound = param_row("QUOR_PAR_INFBOUND");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowMarkowitzTol = param_row("MarkowitzTol");

// A value within this of a bound sits at it; a bound range below it is a fixed column.
constexpr double kAtBound = 1e-10;
// Reduced costs of at most this magnitude prove nothing at a node.
constexpr double kNodeMinRc = 1e-6;
// ... and at the root (one unit in the last place below 1e-5).
constexpr double kRootMinRc = 9.999999999999999e-6;
// Smallest useful dual shift and interval (one unit in the last place below 1e-4).
constexpr double kMinStep = 9.999999999999999e-5;
// Largest dual shift tried.
constexpr double kMaxStep = 1e6;
// Margin taken off a reduced cost before it divides the gap.
constexpr double kRcMargin = 1e-6;
// A new bound at least this large on a column without a finite bound says nothing.
constexpr double kHugeBound = 1e6;
// Share of the work the improved reduced costs may take at nodes: the most, scaled by
// their success rate, and the least.
constexpr double kImproveMaxShare = 0.2;
constexpr double kImproveMinShare = 0.01;
// A bound a dual-bound row derives is taken when it gains this share of the range (of
// 1 for an unbounded column or a narrow one).
constexpr double kRowBoundGain = 1e-3;
// Columns within this of a bound count as sitting there in the dual bound.
constexpr double kSitTol = 1e-6;
// A domain bound at or beyond this is infinite (the model's own infinity is 1e30): its
// term never enters an activity sum, where it would swamp the finite ones.
constexpr double kInfiniteBound = 1e30;

bool at_lower(double x, double lb) { return x - lb <= kAtBound; }
bool at_upper(double x, double ub) { return x - ub >= -kAtBound; }

// The reduced costs and duals of a node's result (NULL without a solution).
const double* result_rc(const MipNode* node, int n) {
  const NodeLpResult* r = node->result;
  if (!r || !r->solution || r->lp_status != kNodeLpOptimal) return nullptr;
  return r->solution + n + r->rows;
}

// Where column j sits for the dual bound: -1 lower, 1 upper, 0 strictly between.
int sits(double x, double lb, double ub, double d) {
  if (ub - lb <= kAtBound) return -1;
  if (x < lb + kSitTol && d > -kSitTol) return -1;
  if (x > ub - kSitTol && d < kSitTol) return 1;
  return 0;
}

// The dual bound objcon - rhs.y + sum d_j b_j of reduced costs d and duals y, b_j the
// bound where column j sits. False when a column strictly between its bounds has a
// real reduced cost (the duals prove no bound then); *work grows only otherwise.
bool dual_bound(const double* rhs, const double* x, const double* lb, const double* ub, const double* d,
                const double* y, int n, int m, double objcon, double* db, double* work) {
  double v = objcon;
  for (int i = 0; i < m; ++i) v -= rhs[i] * y[i];
  for (int j = 0; j < n; ++j) {
    const int side = sits(x[j], lb[j], ub[j], d[j]);
    if (side == 0) {
      if (std::fabs(d[j]) >= kSitTol) return false;
      continue;
    }
    const double b = side < 0 ? lb[j] : ub[j];
    if (d[j] != 0.0) v += d[j] * b;
  }
  if (work) *work += 2.0 * (n + m);
  *db = v;
  return true;
}

// Whether the duals' bound reproduces the relaxation's objective f.
bool dual_bound_matches(double db, double f) { return std::fabs(db - f) <= 1e-6 * (std::fabs(f) + 1.0); }

// A buffer of scratch with room for n elements (contents undefined), NULL when memory
// runs out.
template <class T>
T* room(SolverEnv* env, EnvBuffer<T>& b, std::size_t n) {
  if (b.size() >= n && b.data()) return b.data();
  return b.alloc_zeroed(env, std::max(n, b.size() + b.size() / 2)) ? b.data() : nullptr;
}

int build_rows(Relaxation* rel, RcRows* out, RcScratch* scratch);

struct ChangeSink {
  MipNode* node;
  BoundChangeList* list = nullptr;
  const double* x;
  double tol;
  int count = 0;
  int cut_off = 0;
  int add(int j, char sense, double v, double* work) {
    if (int rc = node_record_bound_changes(node, &list, 1, &j, &v, &sense, 0, work); rc != 0) return rc;
    ++count;
    if ((sense == '<' && x[j] > v + tol) || (sense == '>' && x[j] < v - tol)) cut_off = 1;
    return 0;
  }
};

// Improved reduced costs at a node, within their share of the worker's work: an
// integer column whose move off its bound costs more than the gap is fixed there.
int node_improved_fixing(MipNode* node, WorkerContext* worker, Relaxation* rel, const double* d, double g,
                         ChangeSink* sink, double* work) {
  MipState* s = node->owner;
  SolverEnv* env = s->model->Env;
  const ModelData* md = s->model->Data;
  if (!worker || !rel || !rel->model || !worker->timer || md->NumQNZs > 0 || md->NumQConstrs > 0 ||
      s->markowitz > 5.0 * param_dbl<kRowMarkowitzTol>(env) || param_int<kRowPiPush>(env) == 0)
    return 0;
  double* stats = worker->stats;
  const double share =
      std::max(kImproveMinShare, kImproveMaxShare * (stats[kRcStatImproveSuccess] + 1) / (stats[kRcStatImproveCalls] + 1));
  WorkMeter* meter = &worker->meters[kMipMeterImprovedRc];
  const double* base = &worker->timer->work;
  if (meter_current_work(meter, base) > share * *base) return 0;
  const int n = md->NumVars;
  const NodeLpResult* res = node->result;
  if (!worker->rc_scratch) {
    void* mem = malloc_alloc(env, sizeof(RcScratch));
    if (!mem) return 10001;
    worker->rc_scratch = new (mem) RcScratch;
  }
  RcScratch* scratch = worker->rc_scratch;
  meter_start(meter, base);
  // Most nodes' duals do not reproduce their objective (the first pass then stops at
  // once): tell that from the right-hand sides before the rows are built.
  const int m = rel->model->Data->NumConstrs;
  const int push = param_int<kRowPiPush>(env);
  if (m == res->rows && (push == -1 || push > 0) && res->solution) {
    double* rhs = room(env, scratch->pre_rhs, static_cast<std::size_t>(m) + 1);
    if (!rhs) {
      meter_stop(meter, base);
      return 10001;
    }
    attrget_rhs(rel->model, 0, m, nullptr, rhs);
    double db = 0.0;
    double charged = 0.0;
    const bool usable =
        dual_bound(rhs, res->solution, node_lower_bounds(node), node_upper_bounds(node), d, d + n, n, m,
                   rel->model->Data->ObjCon, &db, &charged);
    if (!usable || !dual_bound_matches(db, node->lp_obj)) {
      if (work) *work += charged;
      stats[kRcStatImproveCalls] += 1;
      meter_stop(meter, base);
      return 0;
    }
  }
  // The rows live in the scratch: they are not freed here.
  RcRows rows{};
  int rc = build_rows(rel, &rows, scratch);
  // Building the rows is real work of the fixing (it ran uncharged while the meter
  // judged the fixing by what it charged): one unit per entry, row and column.
  if (rc == 0 && work) *work += static_cast<double>(rows.start[rows.m]) + rows.m + n;
  double* better = nullptr;
  double* y = nullptr;
  if (rc == 0 && rows.m == res->rows) {
    better = room(env, scratch->better, static_cast<std::size_t>(n) + 1);
    y = room(env, scratch->y, static_cast<std::size_t>(rows.m) + 1);
    if (!better || !y) rc = 10001;
  }
  const int before = sink->count;
  if (rc == 0 && rows.m == res->rows) {
    const double* dual = d + n;
    for (int i = 0; i < rows.m; ++i) y[i] = dual[i];
    const double* lb = node_lower_bounds(node);
    const double* ub = node_upper_bounds(node);
    const double* x = res->solution;
    rc = rc_improve_reduced_costs(s, &rows, x, lb, ub, d, y, rel->model->Data->ObjCon, node->lp_obj, g, better,
                                  nullptr, work, scratch);
    const double limit = std::max(g, kNodeMinRc);
    for (int j = 0; j < n && rc == 0; ++j) {
      const double e = better[j];
      if (s->col_types[j] == 'C' || ub[j] - lb[j] <= kAtBound || !(std::fabs(e) > limit)) continue;
      if (at_lower(x[j], lb[j]) && e > 0) rc = sink->add(j, '<', lb[j], work);
      else if (at_upper(x[j], ub[j]) && e < 0) rc = sink->add(j, '>', ub[j], work);
    }
    stats[kRcStatImproveCalls] += 1;
    if (sink->count > before) stats[kRcStatImproveSuccess] += 1;
  }
  meter_stop(meter, base);
  return rc;
}

// A row's interval of dual shifts and the columns blocking its ends (-1: none).
struct RowShift {
  double lo, hi;
  int block_lo, block_hi;
};

// One row of the improved reduced costs (see rc_improve_reduced_costs): the values its
// dual shifts prove for its columns go into out where they beat it. Integer columns
// proved beyond fix_limit are fixed in lb, ub; returns how many.
int improve_by_row(const MipState* state, const RcRows* rows, int i, const double* x, double* lb, double* ub,
                   const double* d, const double* y, double db, double f, double fix_limit, double* out, int* mark,
                   double* work, RowShift* shift) {
  *shift = RowShift{0.0, 0.0, -1, -1};
  // The row's residual at the bounds where its columns sit; a column between its
  // bounds (or at an infinite one) makes the row unusable.
  double rho = -rows->rhs[i];
  for (int p = rows->start[i]; p < rows->start[i + 1]; ++p) {
    const int j = rows->ind[p];
    const int side = sits(x[j], lb[j], ub[j], d[j]);
    const double b = side < 0 ? lb[j] : ub[j];
    if (side == 0 || std::fabs(b) >= kSolverInfinity) return 0;
    rho += rows->val[p] * b;
  }
  if (work) *work += 2.0 * (rows->start[i + 1] - rows->start[i]);
  double lo, hi;
  int bl, bh;
  rc_dual_step_range(lb, ub, x, d, y, i, rows, &lo, &hi, &bl, &bh, work);
  if (!(hi - lo > kMinStep)) return 0;
  *shift = RowShift{lo, hi, bl, bh};
  int fixed = 0;
  for (const double t : {lo, hi}) {
    if (!(std::fabs(t) >= kMinStep && std::fabs(t) <= kMaxStep)) continue;
    for (int p = rows->start[i]; p < rows->start[i + 1]; ++p) {
      const int k = rows->ind[p];
      const double a = rows->val[p];
      if (ub[k] - lb[k] <= kAtBound) continue;
      const bool continuous = state->col_types[k] == 'C';
      if (continuous && std::fabs(rho) > 1e-10) continue;
      const int side = sits(x[k], lb[k], ub[k], d[k]);
      if (side < 0 && d[k] >= -kSitTol && std::fabs(rho + a) > kMinStep) {
        const double v = db + d[k] + (rho + a) * t - f;
        if (v > out[k]) {
          out[k] = v;
          if (mark) mark[k] = 1;
          if (!continuous && v > fix_limit) ub[k] = lb[k], ++fixed;
        }
      } else if (side > 0 && d[k] <= kSitTol && std::fabs(rho - a) > kMinStep) {
        const double v = -((db - d[k] + (rho - a) * t) - f);
        if (v < out[k]) {
          out[k] = v;
          if (mark) mark[k] = 1;
          if (!continuous && -v > fix_limit) lb[k] = ub[k], ++fixed;
        }
      }
    }
  }
  return fixed;
}

}  // namespace

int rc_node_fixing(MipNode** slot, WorkerContext* worker, Relaxation* rel, int* cut_off, int* count, double* work) {
  *cut_off = 0;
  *count = 0;
  MipNode* node = *slot;
  MipState* s = node->owner;
  SolverEnv* env = s->model->Env;
  const int n = s->model->Data->NumVars;
  const double* d = result_rc(node, n);
  if (!d || param_int<kRowRcFix>(env) == 0) return 0;
  const double* x = node->result->solution;
  const double* lb = node_lower_bounds(node);
  const double* ub = node_upper_bounds(node);
  const double* glb = tree_local_lower_bounds(s);
  const double* gub = tree_local_upper_bounds(s);
  const double g = tree_cutoff_value(s) - node->lp_obj;
  const double tau = param_dbl<kRowIntFeasTol>(env);
  const double inf_bound = param_dbl<kRowInfBound>(env);
  // The worker's list serves node after node; without a worker the call makes its own.
  BoundChangeList* kept = worker ? worker->rc_changes : nullptr;
  node_clear_bound_change_list(kept);
  ChangeSink sink{node, kept, x, tau};
  int rc = 0;
  // Direct fixing.
  for (int j = 0; j < n && rc == 0; ++j) {
    const double l = lb[j], u = ub[j], dj = d[j];
    if (u - l <= kAtBound || (glb && gub[j] - glb[j] <= kAtBound) || std::fabs(dj) <= kNodeMinRc) continue;
    const char t = s->col_types[j];
    if (t != 'C' && std::fabs(dj) > g) {
      const double v = std::floor(x[j] + 0.5);
      if (v == l && dj > 0) rc = sink.add(j, '<', v, work);
      else if (v == u && dj < 0) rc = sink.add(j, '>', v, work);
      continue;
    }
    if (t == 'B') continue;
    double delta = g / (std::fabs(dj) - kRcMargin);
    if (t != 'C') delta = std::floor(delta + tau);
    if (delta > (u - l) / 2 - kRcMargin) continue;
    if (at_lower(x[j], l) && dj > 0) {
      const double v = l + delta;
      if (!(v >= kHugeBound && u >= inf_bound)) rc = sink.add(j, '<', v, work);
    } else if (at_upper(x[j], u) && dj < 0) {
      const double v = u - delta;
      if (!(v <= -kHugeBound && l <= -inf_bound)) rc = sink.add(j, '>', v, work);
    }
  }
  if (work) *work += 3.0 * n;
  // Implied-bound fixing: a binary whose implication would push a column beyond the
  // distance its reduced cost allows takes the other value.
  const GlobalDomain* dom = s->domain;
  for (int j = 0; j < n && rc == 0 && dom && dom->imp_count > 0; ++j) {
    const double l = lb[j], u = ub[j], dj = d[j];
    if (s->col_types[j] == 'B' || std::fabs(dj) <= kNodeMinRc || u - l <= kAtBound || std::fabs(dj) * (u - l) <= g)
      continue;
    double limit;
    int head;
    const bool lower_side = at_lower(x[j], l) && dj > 0;
    if (lower_side) {
      limit = l + g / (dj - kRcMargin);
      head = dom->head_by_col[0][j];
    } else if (at_upper(x[j], u) && dj < 0) {
      limit = u + g / (dj + kRcMargin);
      head = dom->head_by_col[1][j];
    } else {
      continue;
    }
    for (int e = head; e >= 0 && rc == 0; e = dom->imp[e].next_by_col) {
      const ImpliedBoundEntry& en = dom->imp[e];
      const int y = en.binary;
      if (y < 0 || y >= n || lb[y] == ub[y]) continue;
      if (lower_side ? !(en.bound > limit) : !(en.bound < limit)) continue;
      rc = en.side == 1 ? sink.add(y, '<', 0.0, work) : sink.add(y, '>', 1.0, work);
    }
  }
  if (rc == 0 && s->model->RootCache) {
    int pwl = 0;
    rc = pwlrc_tighten_bounds(s, node, &sink.list, rel, &pwl, work);
    sink.count += pwl;
  }
  if (rc == 0) rc = node_improved_fixing(node, worker, rel, d, g, &sink, work);
  // The changes stay in the node's bound arrays, which its children copy: moving them
  // into the head could move the head under the pointers the tree search holds.
  if (worker) worker->rc_changes = sink.list;
  else node_free_bound_change_list(env, &sink.list);
  *cut_off = sink.cut_off;
  *count = sink.count;
  return rc;
}

void rc_clique_lift_reduced_costs(double amount, const CliqueTable* table, const double* x, const double* lb,
                                  const double* ub, double* e, int* stamp, int col, int side, double* work) {
  if (!table || col >= table->columns) return;
  int slot = side ? table->neg_head[col] : table->pos_head[col];
  for (; slot >= 0; slot = table->slot_next[slot]) {
    const int c = table->slot_clique[slot];
    for (int q = table->starts[c]; q < table->starts[c + 1]; ++q) {
      const int lit = table->slot_lit[q];
      const int k = lit >= 0 ? lit : -lit - 1;
      if (k == col || stamp[k] == col) continue;
      if (lit < 0 && ub[k] - x[k] <= kAtBound) {
        e[k] -= amount;
        stamp[k] = col;
      } else if (lit >= 0 && x[k] - lb[k] <= kAtBound) {
        e[k] += amount;
        stamp[k] = col;
      }
    }
    if (work) *work += 3.0 + 2.0 * (table->starts[c + 1] - table->starts[c]);
  }
}

namespace {

// Root reduced costs lifted through both clique tables and the implied-bound list: a
// column whose move forces others off their bounds costs their reduced costs too. The
// lifted values give cutoff-bound records where they beat the plain ones.
int rc_lift_root_records(MipState* s, const double* x, const double* d, double f, int* improved, double* work) {
  SolverEnv* env = s->model->Env;
  const int n = s->model->Data->NumVars;
  const double* lb = s->domain->lb;
  const double* ub = s->domain->ub;
  const auto nn = static_cast<std::size_t>(n);
  EnvBuffer<double> e;
  EnvBuffer<int> stamp;
  if (!e.alloc_zeroed(env, nn) || !stamp.alloc_zeroed(env, nn)) return 10001;
  for (std::size_t j = 0; j < nn; ++j) {
    e[j] = d[j];
    stamp[j] = -1;
  }
  const GlobalDomain* g = s->domain;
  for (int j = 0; j < n; ++j) {
    const double dj = d[j];
    if (!(ub[j] > lb[j]) || !(std::fabs(dj) > kRootMinRc)) continue;
    const char t = s->col_types[j];
    const bool binary_like = t == 'B' || (t == 'I' && lb[j] >= 0 && ub[j] <= 1);
    if (binary_like) {
      const bool lo = x[j] == lb[j] && dj > 0, up = x[j] == ub[j] && dj < 0;
      if (!lo && !up) continue;
      const int side = x[j] - lb[j] <= kAtBound ? 1 : 0;
      for (const CliqueTable* table : {s->cliques, s->row_cliques})
        rc_clique_lift_reduced_costs(std::fabs(dj), table, x, lb, ub, e.data(), stamp.data(), j, side, work);
      continue;
    }
    // Implications that push column j off the bound where it sits.
    if (x[j] - lb[j] > kAtBound * (1 + std::fabs(x[j])) && ub[j] - x[j] > kAtBound * (1 + std::fabs(x[j]))) continue;
    const bool nearer_lower = x[j] - lb[j] < ub[j] - x[j];
    if ((nearer_lower && dj < 0) || (!nearer_lower && dj > 0)) continue;
    const char sense = nearer_lower ? '>' : '<';
    const double r = nearer_lower ? std::max(lb[j], x[j]) : std::min(ub[j], x[j]);
    for (int k = g->head_by_col[sense == '>' ? 0 : 1][j]; k >= 0; k = g->imp[k].next_by_col) {
      const ImpliedBoundEntry& ib = g->imp[k];
      const double v = ib.bound;
      if (sense == '>' ? !(v - lb[j] > 1e-6) : !(ub[j] - v > 1e-6)) continue;
      const int y = ib.binary;
      if (y < 0 || y >= n || lb[y] == ub[y]) continue;
      const double gain = std::max(0.0, dj * (v - r));
      if (ib.side == 1 && x[y] - lb[y] <= kAtBound) e[static_cast<std::size_t>(y)] += gain;
      else if (ib.side == 0 && ub[y] - x[y] <= kAtBound) e[static_cast<std::size_t>(y)] -= gain;
      if (work) *work += 3.0;
    }
  }
  for (int j = 0; j < n; ++j) {
    const double ej = e[static_cast<std::size_t>(j)];
    if (s->col_types[j] == 'C' || !(std::fabs(ej) > std::fabs(d[j])) || lb[j] == ub[j]) continue;
    if (at_lower(x[j], lb[j]) && ej > 1e-6) boundset_record_cutoff_bound(s, j, '<', improved, f + ej - kRcMargin, lb[j]);
    else if (at_upper(x[j], ub[j]) && ej < -1e-6)
      boundset_record_cutoff_bound(s, j, '>', improved, f - ej - kRcMargin, ub[j]);
  }
  if (work) *work += 4.0 * n;
  return 0;
}

}  // namespace

int rc_root_fixing(MipNode* node, Relaxation* rel, int* count, double* work) {
  *count = 0;
  MipState* s = node->owner;
  SolverEnv* env = s->model->Env;
  const int n = s->model->Data->NumVars;
  const double* d = result_rc(node, n);
  if (!d || param_int<kRowRcFix>(env) == 0 || !s->domain) return 0;
  const double f = node->lp_obj;
  const double cutoff = tree_cutoff_value(s);
  if (f >= cutoff - 1e-10) return 0;
  const double* x = node->result->solution;
  const double* lb = s->domain->lb;
  const double* ub = s->domain->ub;
  int improved = 0;
  for (int j = 0; j < n; ++j) {
    const double dj = d[j];
    if (std::fabs(ub[j] - lb[j]) < kAtBound || !(std::fabs(dj) > kRootMinRc)) continue;
    const char t = s->col_types[j];
    const bool lo = at_lower(x[j], lb[j]) && dj > 0, up = at_upper(x[j], ub[j]) && dj < 0;
    if (t != 'C') {
      if (lo) boundset_record_cutoff_bound(s, j, '<', &improved, f + dj - kRcMargin, lb[j]);
      else if (up) boundset_record_cutoff_bound(s, j, '>', &improved, f - dj - kRcMargin, ub[j]);
      if (t == 'B') continue;
    }
    if (lo) boundset_record_cutoff_bound_pair(s, j, '<', &improved, f, dj);
    else if (up) boundset_record_cutoff_bound_pair(s, j, '>', &improved, f, -dj);
  }
  if (work) *work += 4.0 * n;
  // Integral slacks of '<' rows: the dual bounds how far the slack may open.
  {
    const ModelData* md = s->model->Data;
    const double* dual = d + n;
    const double tau = param_dbl<kRowIntFeasTol>(env);
    int changed = 0;
    for (int i = 0; i < md->NumConstrs && i < node->result->rows; ++i) {
      const int k = n + i;
      const double yi = dual[i];
      if (md->Sense[i] != '<' || s->col_types[k] == 'C' || !(ub[k] > 0) || !(yi > kRcMargin)) continue;
      // A row the relaxation rewrote for the current bounds (a product's envelope) is not
      // the model's row whose slack the domain bounds: its dual bounds only its own.
      if (adaptcons_contains(s->adapt_set, i)) continue;
      const double v = std::floor((cutoff - f) / (yi - kRcMargin) + tau);
      if (v < ub[k]) {
        changed = 1;
        if (boundset_tighten_bound(s, k, '<', work, v)) break;
      }
      boundset_record_cutoff_bound(s, k, '<', &improved, f + yi - kRcMargin, 0.0);
    }
    if (work) *work += 2.0 * md->NumConstrs;
    if (s->model->RootCache) {
      int pwl = 0;
      if (int rc = pwlrc_tighten_bounds(s, node, nullptr, rel, &pwl, work); rc != 0) return rc;
      if (pwl > 0) changed = 1;
    }
    if (changed) (void)boundset_propagate(s, work);
  }
  if (int rc = boundset_clean_implied_bounds(s); rc != 0) return rc;
  if ((s->cliques && s->cliques->count > 0) || (s->row_cliques && s->row_cliques->count > 0))
    if (int rc = rc_lift_root_records(s, x, d, f, &improved, work); rc != 0) return rc;
  (void)boundset_apply_cutoff_bounds(s, 0, work);

  // Improved reduced costs give stronger records for integer columns.
  const ModelData* md = s->model->Data;
  // Rows that hold only under the node's bounds give no global record.
  if (md->NumQNZs > 0 || md->NumQConstrs > 0 || !rel || !rel->model ||
      adaptcons_any_local(s->adapt_set, rel->adapt) || s->markowitz > 5.0 * param_dbl<kRowMarkowitzTol>(env) ||
      param_int<kRowPiPush>(env) == 0) {
    *count = improved;
    return 0;
  }
  RcRows rows{};
  if (int rc = rc_build_rows(rel, &rows); rc != 0) return rc;
  EnvBuffer<double> better, y;
  EnvBuffer<int> mark;
  const std::size_t nn = static_cast<std::size_t>(n) + 1;
  if (!better.alloc_zeroed(env, nn) || !mark.alloc_zeroed(env, nn) ||
      !y.alloc_zeroed(env, static_cast<std::size_t>(rows.m) + 1)) {
    rc_free_rows(s, &rows);
    return 10001;
  }
  // The duals of the rows the result holds (the model's rows).
  const double* dual = d + n;
  for (int i = 0; i < rows.m && i < node->result->rows; ++i) y[static_cast<std::size_t>(i)] = dual[i];
  const int rcode = rc_improve_reduced_costs(s, &rows, x, lb, ub, d, y.data(), rel->model->Data->ObjCon, f,
                                             cutoff - f, better.data(), mark.data(), work);
  if (rcode != 0) {
    rc_free_rows(s, &rows);
    return rcode;
  }
  for (int j = 0; j < n; ++j) {
    const double dj = d[j], e = better[static_cast<std::size_t>(j)];
    if (s->col_types[j] == 'C' || lb[j] == ub[j] || !(std::fabs(e) > std::fabs(dj) + kRcMargin)) continue;
    if (at_lower(x[j], lb[j]) && e > 0) boundset_record_cutoff_bound(s, j, '<', &improved, f + e - kRcMargin, lb[j]);
    else if (at_upper(x[j], ub[j]) && e < 0)
      boundset_record_cutoff_bound(s, j, '>', &improved, f - e - kRcMargin, ub[j]);
  }
  (void)boundset_apply_cutoff_bounds(s, 0, work);
  *count = improved;
  // Dual-bound rows: with a finite cutoff each row's dual limits how far the row may
  // move off its rhs.
  if (cutoff < kSolverInfinity && rows.m == node->result->rows &&
      rc_dual_bound_rows(s, &rows, y.data(), cutoff - f, work) > 0)
    (void)boundset_propagate(s, work);
  rc_free_rows(s, &rows);
  return 0;
}

int rc_dual_bound_rows(MipState* s, const RcRows* rows, const double* y, double g, double* work) {
  GlobalDomain* dom = s->domain;
  if (!dom || g < 0) return 0;
  const int n = s->model->Data->NumVars, m0 = s->model->Data->NumConstrs;
  const double tau = param_dbl<kRowIntFeasTol>(s->model->Env);
  const CutList* active = s->cuts ? &s->cuts->active : nullptr;
  double* lb = dom->lb;
  double* ub = dom->ub;
  int tightened = 0;
  for (int i = 0; i < rows->m && !dom->infeasible; ++i) {
    // A '<' row with y > 0 may fall short of its rhs by at most g / y; a '>' row with
    // y < 0 may exceed it by at most g / |y|. sign turns both into a.x >= rhs'.
    double sign;
    if (rows->sense[i] == '<' && y[i] > kMinStep) sign = 1.0;
    else if (rows->sense[i] == '>' && y[i] < -kMinStep) sign = -1.0;
    else continue;
    double rhs = sign * rows->rhs[i] - g / (std::fabs(y[i]) - kRcMargin);
    if (i < m0) {
      if (s->col_types[n + i] != 'C') rhs = std::ceil(rhs - kRootMinRc);
    } else if (active && i - m0 < active->count) {
      const CutRecord* c = active->records[i - m0];
      if (c->kind == 'I' && c->scale > 0) rhs = std::ceil(c->scale * rhs - kRootMinRc) / c->scale;
    }
    // Largest activity of sign * a.x over the domain, with its infinite contributions.
    double maxact = 0.0;
    int inf_count = 0, inf_col = -1;
    for (int p = rows->start[i]; p < rows->start[i + 1]; ++p) {
      const int j = rows->ind[p];
      const double a = sign * rows->val[p];
      const double b = a > 0 ? ub[j] : lb[j];
      if (std::fabs(b) >= kInfiniteBound) ++inf_count, inf_col = j;
      else maxact += a * b;
    }
    if (work) *work += 2.0 * (rows->start[i + 1] - rows->start[i]);
    if (inf_count > 1) continue;
    for (int p = rows->start[i]; p < rows->start[i + 1]; ++p) {
      const int j = rows->ind[p];
      const double a = sign * rows->val[p];
      if (a == 0.0 || (inf_count == 1 && j != inf_col)) continue;
      const double rest = inf_count == 1 ? maxact : maxact - a * (a > 0 ? ub[j] : lb[j]);
      double v = (rhs - rest) / a;
      const bool integral = s->col_types[j] != 'C';
      if (a > 0) {
        if (integral) v = std::ceil(v - tau);
        const double range = ub[j] - lb[j];
        if (!(v > lb[j] + kRowBoundGain * std::max(1.0, range < kSolverInfinity ? range : 1.0))) continue;
        tightened += 1;
        if (boundset_tighten_bound(s, j, '>', work, v)) break;
      } else {
        if (integral) v = std::floor(v + tau);
        const double range = ub[j] - lb[j];
        if (!(v < ub[j] - kRowBoundGain * std::max(1.0, range < kSolverInfinity ? range : 1.0))) continue;
        tightened += 1;
        if (boundset_tighten_bound(s, j, '<', work, v)) break;
      }
    }
  }
  return tightened;
}

int rc_build_rows(Relaxation* rel, RcRows* out) { return build_rows(rel, out, nullptr); }

namespace {

// Whether the scratch's kept rows were built from the model's columns as they are now
// (compared bit for bit); if not, the columns are recorded for the next call and the
// rows must be built. False also when memory runs out (*oom then set).
bool kept_rows_current(SolverEnv* env, const ModelData* d, std::int64_t nnz, RcScratch* s, bool* oom) {
  *oom = false;
  const int n = d->NumVars, m = d->NumConstrs;
  const bool scaled = d->ColScale != nullptr;
  const bool neg = d->NegatedCols == 1 && d->ColNegated;
  bool same = s->src_n == n && s->src_m == m && s->src_nnz == nnz && s->src_scaled == scaled && s->src_neg == neg;
  for (int j = 0; j < n && same; ++j) same = s->src_len[j] == d->ColLen[j];
  if (same) {
    // Columns stored back to back are compared as one run.
    std::int64_t p = 0;
    for (int j = 0; j < n && same;) {
      const std::int64_t b = d->ColStart[j];
      std::int64_t e = b + d->ColLen[j];
      for (++j; j < n && d->ColStart[j] == e; ++j) e += d->ColLen[j];
      const std::size_t len = static_cast<std::size_t>(e - b);
      same = std::memcmp(s->src_index.data() + p, d->RowIndex + b, len * sizeof(int)) == 0 &&
             std::memcmp(s->src_value.data() + p, d->ColValue + b, len * sizeof(double)) == 0;
      p += e - b;
    }
  }
  if (same && scaled)
    same = std::memcmp(s->src_scale.data(), d->ColScale, static_cast<std::size_t>(n) * sizeof(double)) == 0 &&
           std::memcmp(s->src_scale.data() + n, d->RowScale, static_cast<std::size_t>(m) * sizeof(double)) == 0;
  if (same && neg) same = std::memcmp(s->src_negated.data(), d->ColNegated, static_cast<std::size_t>(n)) == 0;
  if (same) same = std::memcmp(s->sense.data(), d->Sense, static_cast<std::size_t>(m)) == 0;
  if (same) return true;
  s->src_n = -1;
  const std::size_t nz = static_cast<std::size_t>(nnz) + 1, nm = static_cast<std::size_t>(n) + m + 1;
  int* index = room(env, s->src_index, nz);
  double* value = room(env, s->src_value, nz);
  std::int64_t* len = room(env, s->src_len, static_cast<std::size_t>(n) + 1);
  double* scale = scaled ? room(env, s->src_scale, nm) : nullptr;
  signed char* negated = neg ? room(env, s->src_negated, static_cast<std::size_t>(n) + 1) : nullptr;
  if (!index || !value || !len || (scaled && !scale) || (neg && !negated)) {
    *oom = true;
    return false;
  }
  std::int64_t p = 0;
  for (int j = 0; j < n; ++j) {
    const std::int64_t b = d->ColStart[j];
    len[j] = d->ColLen[j];
    std::copy(d->RowIndex + b, d->RowIndex + b + d->ColLen[j], index + p);
    std::copy(d->ColValue + b, d->ColValue + b + d->ColLen[j], value + p);
    p += d->ColLen[j];
  }
  if (scaled) {
    std::copy(d->ColScale, d->ColScale + n, scale);
    std::copy(d->RowScale, d->RowScale + m, scale + n);
  }
  if (neg) std::copy(d->ColNegated, d->ColNegated + n, negated);
  s->src_n = n;
  s->src_m = m;
  s->src_nnz = nnz;
  s->src_scaled = scaled;
  s->src_neg = neg;
  return false;
}

// The rows of rc_build_rows; with a scratch the arrays are the scratch's (the caller
// does not free them), else the caller owns them.
int build_rows(Relaxation* rel, RcRows* out, RcScratch* scratch) {
  *out = RcRows{};
  SolverModel* lp = rel->model;
  SolverEnv* env = rel->owner->model->Env;
  const ModelData* d = lp->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  // Read straight from the model's columns: this runs at every node.
  std::int64_t nnz = 0;
  for (int j = 0; j < n; ++j) nnz += d->ColLen[j];
  const std::size_t nz = static_cast<std::size_t>(nnz) + 1, mm = static_cast<std::size_t>(m) + 2;
  out->n = n;
  out->m = m;
  EnvBuffer<int> own_fill;
  int* fill;
  if (scratch) {
    out->start = room(env, scratch->start, mm);
    out->ind = room(env, scratch->ind, nz);
    out->val = room(env, scratch->val, nz);
    out->sense = room(env, scratch->sense, mm);
    out->rhs = room(env, scratch->rhs, mm);
    fill = room(env, scratch->fill, mm);
    if (!out->start || !out->ind || !out->val || !out->sense || !out->rhs || !fill) {
      *out = RcRows{};
      return 10001;
    }
    // The rows of the previous node serve while the relaxation's columns are the same;
    // only the right-hand sides (adaptive rows move them) are read again.
    bool oom = false;
    if (kept_rows_current(env, d, nnz, scratch, &oom)) {
      attrget_rhs(lp, 0, m, nullptr, out->rhs);
      return 0;
    }
    if (oom) {
      *out = RcRows{};
      return 10001;
    }
    std::fill(out->start, out->start + mm, 0);
  } else {
    out->start = static_cast<int*>(malloc_calloc(env, mm, sizeof(int)));
    out->ind = static_cast<int*>(malloc_alloc(env, nz * sizeof(int)));
    out->val = static_cast<double*>(malloc_alloc(env, nz * sizeof(double)));
    out->sense = static_cast<char*>(malloc_alloc(env, static_cast<std::size_t>(m) + 1));
    out->rhs = static_cast<double*>(malloc_alloc(env, (static_cast<std::size_t>(m) + 1) * sizeof(double)));
    fill = own_fill.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ? own_fill.data() : nullptr;
    if (!out->start || !out->ind || !out->val || !out->sense || !out->rhs || !fill) {
      rc_free_rows(rel->owner, out);
      return 10001;
    }
  }
  for (int j = 0; j < n; ++j)
    for (std::int64_t e = d->ColStart[j]; e < d->ColStart[j] + d->ColLen[j]; ++e) out->start[d->RowIndex[e] + 1] += 1;
  for (int i = 0; i < m; ++i) out->start[i + 1] += out->start[i];
  for (int i = 0; i < m; ++i) fill[i] = out->start[i];
  // The caller's coefficients as attrget_coef gives them (unscaled, '>' rows and
  // negated columns turned back), with its per-column tests hoisted out of the entries.
  const bool negated_cols = d->NegatedCols == 1 && d->ColNegated;
  for (int j = 0; j < n; ++j) {
    const std::int64_t end = d->ColStart[j] + d->ColLen[j];
    const bool negated = negated_cols && d->ColNegated[j] == 1;
    const double col_scale = d->ColScale ? d->ColScale[j] : 1.0;
    for (std::int64_t e = d->ColStart[j]; e < end; ++e) {
      const int i = d->RowIndex[e];
      double v = d->ColScale ? d->ColValue[e] / (col_scale * d->RowScale[i]) : d->ColValue[e];
      if (d->Sense[i] == '>') v = -v;
      const int p = fill[i]++;
      out->ind[p] = j;
      out->val[p] = negated ? -v : v;
    }
  }
  for (int i = 0; i < m; ++i) out->sense[i] = d->Sense[i];
  attrget_rhs(lp, 0, m, nullptr, out->rhs);
  return 0;
}

}  // namespace

void rc_free_rows(MipState* state, RcRows* rows) {
  SolverEnv* env = state->model->Env;
  malloc_free(env, rows->start);
  malloc_free(env, rows->ind);
  malloc_free(env, rows->val);
  malloc_free(env, rows->sense);
  malloc_free(env, rows->rhs);
  *rows = RcRows{};
}

void rc_dual_step_range(const double* lb, const double* ub, const double* x, const double* d, const double* y, int i,
                        const RcRows* rows, double* lo, double* hi, int* block_lo, int* block_hi, double* work) {
  double l = -kSolverInfinity, h = kSolverInfinity;
  int bl = -1, bh = -1;
  if (rows->sense[i] == '<') l = -y[i];
  else if (rows->sense[i] == '>') h = -y[i];
  for (int p = rows->start[i]; p < rows->start[i + 1]; ++p) {
    const int j = rows->ind[p];
    const double a = rows->val[p];
    if (a == 0.0) continue;
    const int side = sits(x[j], lb[j], ub[j], d[j]);
    if (ub[j] - lb[j] <= kAtBound) continue;
    // At lower d_j + t a >= 0; at upper d_j + t a <= 0.
    const double r = -d[j] / a;
    const bool raises = (side < 0) == (a > 0);
    if (side == 0) {
      l = h = 0.0;
      bl = bh = j;
      break;
    }
    if (raises) {
      if (r > l) l = r, bl = j;
    } else if (r < h) {
      h = r, bh = j;
    }
  }
  if (work) *work += 2.0 * (rows->start[i + 1] - rows->start[i]);
  *lo = l;
  *hi = h;
  *block_lo = bl;
  *block_hi = bh;
}

void rc_apply_dual_step(double* d, double* y, int i, const RcRows* rows, double* work, double t) {
  for (int p = rows->start[i]; p < rows->start[i + 1]; ++p) d[rows->ind[p]] += t * rows->val[p];
  y[i] += t;
  if (work) *work += rows->start[i + 1] - rows->start[i];
}

int rc_improve_reduced_costs(MipState* state, const RcRows* rows, const double* x, const double* lb, const double* ub,
                             const double* d, const double* y, double objcon, double f, double g, double* out,
                             int* mark, double* work, RcScratch* scratch) {
  const int n = rows->n, m = rows->m;
  std::fill(out, out + n, 0.0);
  if (mark) std::fill(mark, mark + n, 0);
  SolverEnv* env = state->model->Env;
  int passes = param_int<kRowPiPush>(env);
  if (passes == -1) passes = 1;
  if (passes <= 0 || !d) return 0;
  // Working reduced costs and duals: later passes start from the shifts that the
  // rows' blocking columns allow, combined.
  // One block per type: this runs at most nodes, where seven small allocations cost
  // more than a pass over short rows.
  EnvBuffer<double> own_reals;
  EnvBuffer<int> own_ints;
  const std::size_t nn = static_cast<std::size_t>(n) + 1, mm = static_cast<std::size_t>(m) + 1;
  double* const reals = room(env, scratch ? scratch->reals : own_reals, 3 * nn + mm);
  int* const ints = room(env, scratch ? scratch->ints : own_ints, 3 * nn);
  if (!reals || !ints) return 10001;
  double* const wd = reals;
  double* const wlb = wd + nn;
  double* const wub = wlb + nn;
  double* const wy = wub + nn;
  int* const blocked = ints;
  int* const block_row = blocked + nn;
  int* const order = block_row + nn;
  std::copy(d, d + n, wd);
  std::copy(y, y + m, wy);
  // Working bounds: an integer column proved to stay at its bound is fixed there for
  // the rows that follow (and for the next pass), which widens their shift ranges.
  std::copy(lb, lb + n, wlb);
  std::copy(ub, ub + n, wub);
  const double fix_limit = std::max(g, kNodeMinRc);
  for (int pass = 0; pass < passes; ++pass) {
    // The dual bound: a column strictly between its bounds with a real reduced cost,
    // or a bound that differs from f, leaves the duals unusable.
    double db = 0.0;
    if (!dual_bound(rows->rhs, x, lb, ub, wd, wy, n, m, objcon, &db, work) || !dual_bound_matches(db, f))
      return 0;
    int fixed = 0;
    std::fill(blocked, blocked + n, 0);
    for (int i = 0; i < m; ++i) {
      RowShift sh;
      fixed += improve_by_row(state, rows, i, x, wlb, wub, wd, wy, db, f, fix_limit, out,
                              mark, work, &sh);
      // The first row a column blocks is the one whose shift it takes (down end: the
      // row index, up end: its complement).
      for (const int e : {0, 1}) {
        const int j = e == 0 ? sh.block_lo : sh.block_hi;
        if (j < 0) continue;
        if (blocked[static_cast<std::size_t>(j)]++ == 0) block_row[static_cast<std::size_t>(j)] = e == 0 ? i : ~i;
      }
    }
    if (pass + 1 >= passes) break;
    // Combination: when a blocking column was itself improved, shift the rows it
    // blocks, most blocking first (ties by index), each shift checked again against
    // the reduced costs the earlier ones left.
    int count = 0;
    bool improved_blocker = false;
    for (int j = 0; j < n; ++j)
      if (blocked[static_cast<std::size_t>(j)] > 0) {
        order[static_cast<std::size_t>(count++)] = j;
        if (out[j] != 0.0) improved_blocker = true;
      }
    int applied = 0;
    if (improved_blocker) {
      std::sort(order, order + count, [&](int a, int b) {
        const int ca = blocked[static_cast<std::size_t>(a)], cb = blocked[static_cast<std::size_t>(b)];
        return ca != cb ? ca > cb : a < b;
      });
      for (int k = 0; k < count; ++k) {
        const int code = block_row[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])];
        const int i = code >= 0 ? code : ~code;
        double lo, hi;
        int bl, bh;
        rc_dual_step_range(wlb, wub, x, wd, wy, i, rows, &lo, &hi, &bl, &bh, work);
        const double t = code >= 0 ? lo : hi;
        if (!(std::fabs(t) >= kMinStep && std::fabs(t) <= kMaxStep) || !(hi - lo > kMinStep)) continue;
        rc_apply_dual_step(wd, wy, i, rows, work, t);
        ++applied;
      }
    }
    if (applied == 0 && fixed == 0) break;
  }
  return 0;
}
