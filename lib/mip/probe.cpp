#include "mip/probe.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "mip/boundset.h"
#include "mip/cliqueset.h"
#include "mip/context.h"
#include "mip/mipops.h"
#include "mip/node.h"
#include "mip/pcostset.h"
#include "mip/probe_cutlift.h"
#include "mip/sideeffect.h"
#include "mip/standin_sideeffect.h"
#include "mip/tree.h"
#include "model/classify.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "presolve/propset.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/param.h"

namespace {

constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowDualReductions = param_row("DualReductions");
constexpr int kRowCuts = param_row("Cuts");
constexpr int kRowAggMultLimit = param_row("QUOR_PAR_AGGMULTLIMIT");
constexpr int kRowProbeCuts = param_row("QUOR_PAR_PROBECUTS");

// Probing cuts enter the pool as learned cuts of rank 1.
constexpr int kProbeCutType = 1;
// Marks of a row touched by the columns one probe changed: a changed binary, a changed
// other column, a second changed column.
constexpr char kRowMarkBinary = 1;
constexpr char kRowMarkOther = 2;
constexpr char kRowMarkTwice = 4;

// Shares of the worker's work that probing below the root may take: the least, and
// the most for a probing that finds something at every node.
constexpr double kNodeProbeMinShare = 0.02;
constexpr double kNodeProbeMaxShare = 0.2;

// Gain recorded for a side that propagation proves infeasible.
constexpr double kInfeasibleGain = 2e9;

// Probing counts fixed columns, not objective gains: its observations keep a table of
// their own, apart from the tables the branching estimates pool.
constexpr int kProbePcost = 3;

// The two probing domains of one call, freed on every path.
struct DomainPair {
  SolverEnv* env;
  PropagationSet* d[2] = {nullptr, nullptr};
  ~DomainPair() {
    propset_free(env, &d[0]);
    propset_free(env, &d[1]);
  }
};

bool binary_column(const MipState* s, const double* lb, const double* ub, int j) {
  const char t = s->col_types[j];
  return t == 'B' || (t == 'I' && lb[j] >= 0 && ub[j] <= 1);
}

// Literal value at the LP point: x for j, 1 - x for its complement.
double literal_value(const double* x, int lit) { return lit >= 0 ? x[lit] : 1.0 - x[-lit - 1]; }

struct Counters {
  int probes = 0, fixed = 0, tightened = 0, links = 0;
};

// Bounds that both sides agree on are global.
int merge_common_bounds(MipNode* node, PropagationSet* const* d, Counters* c, double* work) {
  MipState* s = node->owner;
  const GlobalDomain* g = s->domain;
  const int limit = s->model->Data->NumVars + s->model->Data->NumConstrs;
  const double tol = param_dbl<kRowIntFeasTol>(s->model->Env);
  const bool deferred = tree_defers_global_changes(s) != 0;
  bool applied = false;
  for (int side = 0; side < 2; ++side) {  // 0 lower bounds, 1 upper bounds
    const PropagationSet* a = d[0];
    const PropagationSet* b = d[1];
    for (int q = 0; q < b->stack_len[side]; ++q) {
      const int j = b->change_stack[side][q];
      if (j < 0 || j >= limit || a->stack_slot[side][j] < 0) continue;
      double v;
      char sense;
      if (side == 1) {
        const double G = g->ub[j];
        if (!(a->ub[j] < G - tol && b->ub[j] < G - tol)) continue;
        v = std::max(a->ub[j], b->ub[j]);
        if (!(v < 1e10)) continue;
        sense = '<';
      } else {
        const double G = g->lb[j];
        if (!(a->lb[j] > G + tol && b->lb[j] > G + tol)) continue;
        v = std::min(a->lb[j], b->lb[j]);
        if (!(v > -1e10)) continue;
        sense = '>';
      }
      if (int rc = sideeffect_record_bound_change(node, j, sense, v); rc != 0) return rc;
      if (!deferred) applied = true;
      if (j < s->model->Data->NumVars && binary_column(s, g->lb, g->ub, j)) ++c->fixed;
      else ++c->tightened;
    }
    if (work) *work += 3.0 * b->stack_len[side];
  }
  if (applied) (void)boundset_propagate(s, work);
  return 0;
}

// Scratch of the probing cuts of one call: column and row marks, the touched rows, one cut.
struct ProbeCutScratch {
  EnvBuffer<char> col_mark, row_mark;
  EnvBuffer<int> cols, rows, ind;
  EnvBuffer<double> val;
  bool ready = false;
  bool alloc(SolverEnv* env, int n, int m) {
    const auto nn = static_cast<std::size_t>(n) + 1, mm = static_cast<std::size_t>(m) + 1;
    ready = col_mark.alloc_zeroed(env, nn) && row_mark.alloc_zeroed(env, mm) && cols.alloc_zeroed(env, nn) &&
            rows.alloc_zeroed(env, mm) && ind.alloc_zeroed(env, nn + 1) && val.alloc_zeroed(env, nn + 1);
    return ready;
  }
};

// Rows over the columns both sides of probing j changed, projected onto j through the
// two domains; a projection the LP point violates goes to the node as a cut.
int add_probing_cuts(MipNode* node, PropagationSet* const* d, int j, const double* x, ProbeCutScratch* sc,
                     double* work) {
  MipState* s = node->owner;
  SolverModel* model = s->model;
  const ModelData* md = model->Data;
  const int n = md->NumVars, m = md->NumConstrs;
  if (!sc->ready) {
    if (!md->RowStart)
      if (int rc = misc_build_row_matrix(model); rc != 0) return rc;
    if (!sc->alloc(model->Env, n, m)) return 10001;
  }
  int ncols = 0, nrows = 0;
  for (int side = 0; side < 2; ++side)
    for (int which = 0; which < 2; ++which)
      for (int p = 0; p < d[side]->stack_len[which]; ++p) {
        const int k = d[side]->change_stack[which][p];
        if (k < 0 || k >= n || sc->col_mark[static_cast<std::size_t>(k)]) continue;
        sc->col_mark[static_cast<std::size_t>(k)] = 1;
        sc->cols[static_cast<std::size_t>(ncols++)] = k;
      }
  for (int q = 0; q < ncols; ++q) {
    const int k = sc->cols[static_cast<std::size_t>(q)];
    sc->col_mark[static_cast<std::size_t>(k)] = 0;
    const char bit = s->col_types[k] == 'B' ? kRowMarkBinary : kRowMarkOther;
    for (std::int64_t e = md->ColStart[k]; e < md->ColStart[k] + md->ColLen[k]; ++e) {
      const int r = md->RowIndex[e];
      char& mk = sc->row_mark[static_cast<std::size_t>(r)];
      if (mk == 0) {
        sc->rows[static_cast<std::size_t>(nrows++)] = r;
        mk = bit;
      } else {
        mk = static_cast<char>(mk | bit | kRowMarkTwice);
      }
    }
    if (work) *work += 2.0 * md->ColLen[k];
  }
  const double* const blb[2] = {d[0]->lb, d[1]->lb};
  const double* const bub[2] = {d[0]->ub, d[1]->ub};
  const GlobalDomain* g = s->domain;
  for (int q = 0; q < nrows; ++q) {
    const int r = sc->rows[static_cast<std::size_t>(q)];
    const char mk = sc->row_mark[static_cast<std::size_t>(r)];
    sc->row_mark[static_cast<std::size_t>(r)] = 0;
    if (!((mk & kRowMarkOther) && (mk & kRowMarkTwice))) continue;
    const int len = static_cast<int>(md->RowEnd[r] - md->RowStart[r]);
    const int* rc = md->RowColIndex + md->RowStart[r];
    const double* rv = md->RowValue + md->RowStart[r];
    const char sense = md->Sense[r];
    int clen = 0;
    double crhs = 0;
    // Stored rows read a x <= rhs ('>' rows are kept negated); an equation is tried the
    // other way round when the first gave nothing.
    mip_ops.probing_cut(j, s->col_types, x, g->lb, g->ub, blb, bub, len, rc, rv, md->Rhs[r], 1.0, &clen,
                        sc->ind.data(), sc->val.data(), &crhs);
    if (clen == 0 && sense == '=')
      mip_ops.probing_cut(j, s->col_types, x, g->lb, g->ub, blb, bub, len, rc, rv, md->Rhs[r], -1.0, &clen,
                          sc->ind.data(), sc->val.data(), &crhs);
    if (work) *work += 4.0 * len;
    if (clen < 1) continue;
    if (int e = sideeffect_add_cut(node, clen, sc->ind.data(), sc->val.data(), '<', kProbeCutType, 1, work, crhs, 1.0);
        e != 0)
      return e;
  }
  return 0;
}

// The special ordered sets that x violates: a type 1 set with two members off zero, a
// type 2 set with more than two or two that are not neighbours. 0 or 10001.
int violated_sets(const ModelData* d, const double* x, double tol, EnvVector<int>* out) {
  try {
    for (int q = 0; q < d->NumSOS; ++q) {
      int count = 0, first = -1, last = -1;
      for (int p = d->SOSStart[q]; p < d->SOSStart[q + 1]; ++p)
        if (std::fabs(x[d->SOSMember[p]]) > tol) {
          ++count;
          if (first < 0) first = p;
          last = p;
        }
      const bool broken = d->SOSType[q] == 1 ? count > 1 : (count > 2 || (count == 2 && last - first > 1));
      if (broken) out->push_back(q);
    }
  } catch (const std::bad_alloc&) {
    return 10001;
  }
  return 0;
}

// Seeds a probing domain from the global domain's current bounds.
int load_domain(MipState* s, PropagationSet* e, double* work) {
  return propset_load_bounds(s->model->Env, e, s->domain->lb, s->domain->ub, 0, work);
}

}  // namespace

int probe_record_column_link(MipState* s, int k, int j, int* stored, double mult, double offset) {
  *stored = 0;
  SolverEnv* env = s->model->Env;
  const int n = s->model->Data->NumVars;
  if (j < 0 || j >= n || k < 0 || k >= n) return 0;
  if (!s->link_col) {
    const auto nn = static_cast<std::size_t>(n);
    s->link_col = static_cast<int*>(malloc_alloc(env, nn * sizeof(int)));
    s->link_mult = static_cast<double*>(malloc_calloc(env, nn, sizeof(double)));
    s->link_offset = static_cast<double*>(malloc_calloc(env, nn, sizeof(double)));
    if (!s->link_col || !s->link_mult || !s->link_offset) {
      malloc_free(env, s->link_col);
      malloc_free(env, s->link_mult);
      malloc_free(env, s->link_offset);
      s->link_col = nullptr;
      s->link_mult = s->link_offset = nullptr;
      return 10001;
    }
    std::fill(s->link_col, s->link_col + n, -1);
  }
  if (s->link_col[j] >= 0) return 0;
  // Links of SOS members count only where they keep the sets' meaning.
  const ModelData* d = s->model->Data;
  bool counts = true;
  for (int q = 0; q < d->NumSOS && counts; ++q)
    for (int p = d->SOSStart[q]; p < d->SOSStart[q + 1]; ++p)
      if (d->SOSMember[p] == j && (offset != 0 || d->SOSType[q] == 2)) counts = false;
  if (counts) ++s->link_count;
  s->link_col[j] = k;
  s->link_mult[j] = mult;
  s->link_offset[j] = offset;
  *stored = 1;
  return 0;
}

namespace {

int probe_columns(MipNode* node, WorkerContext* worker, double* work, Counters& c) {
  const NodeLpResult* res = node->result;
  if (!res || !res->solution || res->lp_status != kNodeLpOptimal) return 0;
  MipState* s = node->owner;
  if (!s->domain || boundset_is_infeasible(s->domain)) return 0;
  SolverEnv* env = s->model->Env;
  const ModelData* md = s->model->Data;
  const int n = md->NumVars;
  const double* x = res->solution;
  const bool deferred = tree_defers_global_changes(s) != 0;
  PseudocostTable* table = tree_root_state(s)->pcost[kProbePcost];
  const GlobalDomain* g = s->domain;

  auto candidate = [&](int j) {
    return j >= 0 && j < n && binary_column(s, g->lb, g->ub, j) && g->lb[j] < g->ub[j] &&
           (!table || pcostset_is_unreliable(worker, node, table, j));
  };
  const int frac = res->cand ? std::max(res->frac_count, 0) : 0;
  bool any = false;
  for (int q = 0; q < frac && !any; ++q) any = candidate(res->cand[q]);
  // Special ordered sets the point violates, and whether one has a member to probe.
  const double int_tol = param_dbl<kRowIntFeasTol>(env);
  EnvVector<int> violated{EnvAllocator<int>(env)};
  if (int rc = violated_sets(md, x, int_tol, &violated); rc != 0) return rc;
  auto sos_candidate = [&](int j) {
    return std::fabs(x[j]) > int_tol && (!table || pcostset_is_unreliable(worker, node, table, j));
  };
  for (std::size_t q = 0; q < violated.size() && !any; ++q)
    for (int p = md->SOSStart[violated[q]]; p < md->SOSStart[violated[q] + 1] && !any; ++p)
      any = sos_candidate(md->SOSMember[p]);
  if (!any) return 0;

  DomainPair dp{env};
  // Objective propagation without the dual tightening of creation: a side's conclusions
  // hold for every feasible point, not only for some optimal one.
  for (PropagationSet*& e : dp.d) {
    if (propset_create(env, g->links, s->model, g->lb, g->ub, 1, 2, 1, 0, 1, 0, &e, work) != 0) return 10001;
    (void)propset_enable_objective(env, e, work);
  }
  if (propset_is_infeasible(dp.d[0]) || propset_is_infeasible(dp.d[1])) {
    node_set_status(node, NodeStatus::Infeasible);
    return 0;
  }
  const bool cutoff_bounds = !deferred && param_int<kRowDualReductions>(env) != 0 && !misc_model_treat_as_qp(s->model);
  const int imp_limit = param_int<kRowCuts>(env) >= 2 ? n + md->NumConstrs : n;
  const bool cliques = s->cliques && (s->cut.level[kCutClique] >= 2 || node->depth == 0);
  const double agg = param_dbl<kRowAggMultLimit>(env);
  // Probing cuts: on at 2; at 1 only at the root after a restart in the tree.
  const int probe_cuts_level = param_int<kRowProbeCuts>(env);
  const bool probe_cuts = node->fresh && mip_ops.probing_cut &&
                          (probe_cuts_level >= 2 || (probe_cuts_level == 1 && node == s->root_node &&
                                                     tree_root_state(s)->tree_restarts > 0));
  ProbeCutScratch cut_scratch;
  // The pool's '<' cuts lifted on the probed columns: on a fresh node, outside a round.
  ProbeLiftCopy lift_copy;
  const int lift_level = (!deferred && node->fresh) ? s->cut.lifting : 0;
  if (lift_level > 0) {
    EnvBuffer<char> marked;
    if (lift_level == 1) {
      if (!marked.alloc_zeroed(env, static_cast<std::size_t>(n))) return 10001;
      for (int q = 0; q < frac; ++q)
        if (candidate(res->cand[q])) marked[static_cast<std::size_t>(res->cand[q])] = 1;
    }
    if (int rc = probelift_copy_cuts(s, lift_level, marked.data(), &lift_copy); rc != 0) return rc;
  }
  // Budget: a share of the work done so far, scaled by how much probing finds.
  const double start = work ? *work : 0.0;
  const double budget = 1e9 + 0.1 * start;

  auto budget_spent = [&] {
    double ratio = (20.0 * c.fixed + 10.0 * c.links + c.tightened + 100.0) / (c.probes + 100.0);
    ratio = std::clamp(ratio, 0.01, 100.0);
    return work && *work - start > budget * ratio;
  };
  // Back to the global bounds: reloaded when something global changed, else undone.
  auto restore = [&](bool recorded) {
    if (!deferred && recorded) {
      for (PropagationSet* e : dp.d) {
        propset_undo(e, work);
        if (int rc = load_domain(s, e, work); rc != 0) return rc;
      }
    } else {
      propset_undo(dp.d[0], work);
      propset_undo(dp.d[1], work);
    }
    return 0;
  };

  for (int q = 0; q < frac && !boundset_is_infeasible(g); ++q) {
    const int j = res->cand[q];
    if (!candidate(j)) continue;
    if (budget_spent()) break;
    ++c.probes;
    PropagationSet* d0 = dp.d[0];
    PropagationSet* d1 = dp.d[1];
    const int before0 = propset_change_count(d0), before1 = propset_change_count(d1);
    const int inf0 = propset_tighten(d0, j, '<', work, 0.0);
    const int inf1 = propset_tighten(d1, j, '>', work, 1.0);
    if (!deferred && table) {
      pcostset_update(table, j, -1.0, inf0 ? kInfeasibleGain : propset_change_count(d0) - before0);
      pcostset_update(table, j, 1.0, inf1 ? kInfeasibleGain : propset_change_count(d1) - before1);
    }
    bool recorded = false;
    if (inf0 || inf1) {
      if (inf0) {
        if (int rc = sideeffect_record_bound_change(node, j, '>', 1.0); rc != 0) return rc;
        ++c.fixed;
      }
      if (inf1) {
        if (int rc = sideeffect_record_bound_change(node, j, '<', 0.0); rc != 0) return rc;
        if (!inf0) ++c.fixed;
      }
      if (!deferred) (void)boundset_propagate(s, work);
      recorded = true;
    } else {
      if (cutoff_bounds) {
        int improved = 0;
        const double z0 = propset_objective_lower(d0), z1 = propset_objective_lower(d1);
        if (z0 > -1e100) boundset_record_cutoff_bound(s, j, '>', &improved, z0, 1.0);
        if (z1 > -1e100) boundset_record_cutoff_bound(s, j, '<', &improved, z1, 0.0);
      }
      const Counters held = c;
      if (int rc = merge_common_bounds(node, dp.d, &c, work); rc != 0) return rc;
      recorded = c.fixed != held.fixed || c.tightened != held.tightened;

      // Implied bounds of non-binary columns, and clique edges of binary ones.
      for (int side = 0; side < 2; ++side) {
        PropagationSet* e = dp.d[side];
        const int lit = side == 1 ? j : -j - 1;
        int best_a = 0, best_b = 0;
        double best_v = 0.01;
        for (int which = 0; which < 2; ++which) {  // 0 lower-bound changes, 1 upper
          for (int p = 0; p < e->stack_len[which]; ++p) {
            const int k = e->change_stack[which][p];
            if (k == j || k < 0) continue;
            if (k < n && binary_column(s, g->lb, g->ub, k)) {
              if (!cliques || cliqueset_fill_state(s->cliques) >= 2 || !(g->lb[k] < g->ub[k])) continue;
              // Only a side that fixes the column makes a clique edge: a column can turn
              // binary in the global bounds just now (the merge above), while its change
              // here only brought it into [0, 1].
              if (which == 0 ? !(e->lb[k] > 0.5) : !(e->ub[k] < 0.5)) continue;
              const int other = which == 0 ? -k - 1 : k;
              const double v = literal_value(x, lit) + literal_value(x, other) - 1.0;
              if (!(v > 0.01)) continue;
              int members[2] = {std::min(j, k) == j ? lit : other, std::min(j, k) == j ? other : lit};
              if (cliqueset_fill_state(s->cliques) == 0) {
                if (int rc = sideeffect_record_clique(node, s, 2, members); rc != 0) return rc;
              } else if (v > best_v) {
                best_v = v;
                best_a = members[0];
                best_b = members[1];
              }
              continue;
            }
            if (k >= imp_limit) continue;
            if (which == 0 && e->lb[k] > g->lb[k] + 1e-6) {
              if (int rc = sideeffect_record_implied_bound(node, j, side, k, '>', e->lb[k]); rc != 0) return rc;
            } else if (which == 1 && e->ub[k] < g->ub[k] - 1e-6) {
              if (int rc = sideeffect_record_implied_bound(node, j, side, k, '<', e->ub[k]); rc != 0) return rc;
            }
          }
          if (work) *work += 3.0 * e->stack_len[which];
        }
        if (best_v > 0.01) {
          int members[2] = {best_a, best_b};
          if (int rc = sideeffect_record_clique(node, s, 2, members); rc != 0) return rc;
        }
      }

      // Columns fixed at opposite ends on the two sides follow the probed column.
      for (int p = 0; p < d0->stack_len[0] + d0->stack_len[1]; ++p) {
        const int k = p < d0->stack_len[0] ? d0->change_stack[0][p] : d0->change_stack[1][p - d0->stack_len[0]];
        if (k == j || k < 0 || k >= n) continue;
        const double L = g->lb[k], U = g->ub[k];
        if (!(L < U) || std::fabs(L) >= 1e30 || std::fabs(U) >= 1e30) continue;
        const bool fixed0 = d0->ub[k] - d0->lb[k] <= 1e-10, fixed1 = d1->ub[k] - d1->lb[k] <= 1e-10;
        if (!fixed0 || !fixed1) continue;
        double mult, offset;
        if (std::fabs(d0->lb[k] - U) <= 1e-10 && std::fabs(d1->lb[k] - L) <= 1e-10) {
          mult = L - U;
          offset = U;
        } else if (std::fabs(d0->lb[k] - L) <= 1e-10 && std::fabs(d1->lb[k] - U) <= 1e-10) {
          mult = U - L;
          offset = L;
        } else {
          continue;
        }
        if (mult == 0 || std::fabs(mult) < 1.0 / agg || std::fabs(mult) > agg) continue;
        int stored = 0;
        if (deferred) {
          if (int rc = sideeffect_record_column_link(node, j, k, &stored, mult, offset); rc != 0) return rc;
        } else if (int rc = probe_record_column_link(s, j, k, &stored, mult, offset); rc != 0) {
          return rc;
        }
        if (stored) ++c.links;
      }
      if (probe_cuts)
        if (int rc = add_probing_cuts(node, dp.d, j, x, &cut_scratch, work); rc != 0) return rc;
      probelift_lift_column(&lift_copy, j, x[j], d0->lb, d0->ub, d1->lb, d1->ub, work);
    }
    if (int rc = restore(recorded); rc != 0) return rc;
  }
  if (int rc = probelift_add_changed(&lift_copy, node, x, work); rc != 0) return rc;

  // Members of violated sets: at 0 in one domain; in the other, every member too far
  // from it (by the set's width) at 0. A side that fails fixes what the other side says.
  auto record_zero = [&](int k) -> int {
    if (g->ub[k] > 0)
      if (int rc = sideeffect_record_bound_change(node, k, '<', 0.0); rc != 0) return rc;
    if (g->lb[k] < 0)
      if (int rc = sideeffect_record_bound_change(node, k, '>', 0.0); rc != 0) return rc;
    ++c.tightened;
    return 0;
  };
  for (std::size_t q = 0; q < violated.size() && !boundset_is_infeasible(g); ++q) {
    const int set = violated[q];
    const int width = md->SOSType[set] == 1 ? 1 : 2;
    const int b0 = md->SOSStart[set], b1 = md->SOSStart[set + 1];
    bool stop = false;
    for (int p = b0; p < b1 && !stop && !boundset_is_infeasible(g); ++p) {
      const int j = md->SOSMember[p];
      if (!sos_candidate(j)) continue;
      if (budget_spent()) {
        stop = true;
        break;
      }
      ++c.probes;
      PropagationSet* d0 = dp.d[0];
      PropagationSet* d1 = dp.d[1];
      const int before0 = propset_change_count(d0), before1 = propset_change_count(d1);
      int inf0 = propset_tighten(d0, j, '<', work, 0.0);
      if (!inf0) inf0 = propset_tighten(d0, j, '>', work, 0.0);
      int inf1 = 0;
      bool fixed_any = false;
      for (int r = b0; r < b1 && !inf1; ++r) {
        if (std::abs(r - p) < width) continue;
        const int k = md->SOSMember[r];
        if (d1->ub[k] > 0) {
          fixed_any = true;
          inf1 = propset_tighten(d1, k, '<', work, 0.0);
        }
        if (!inf1 && d1->lb[k] < 0) {
          fixed_any = true;
          inf1 = propset_tighten(d1, k, '>', work, 0.0);
        }
      }
      if (!deferred && table) {
        pcostset_update(table, j, -1.0, inf0 ? kInfeasibleGain : propset_change_count(d0) - before0);
        if (fixed_any) pcostset_update(table, j, 1.0, inf1 ? kInfeasibleGain : propset_change_count(d1) - before1);
      }
      bool recorded = false;
      if (inf0) {
        for (int r = b0; r < b1; ++r)
          if (std::abs(r - p) >= width)
            if (int rc = record_zero(md->SOSMember[r]); rc != 0) return rc;
        if (inf1)
          if (int rc = record_zero(j); rc != 0) return rc;
        recorded = true;
      } else if (inf1) {
        if (int rc = record_zero(j); rc != 0) return rc;
        recorded = true;
      } else {
        const Counters held = c;
        if (int rc = merge_common_bounds(node, dp.d, &c, work); rc != 0) return rc;
        recorded = c.fixed != held.fixed || c.tightened != held.tightened;
      }
      if (recorded && !deferred) (void)boundset_propagate(s, work);
      if (int rc = restore(recorded); rc != 0) return rc;
    }
    if (stop) break;
  }
  if (boundset_is_infeasible(g)) node_set_status(node, NodeStatus::Infeasible);
  return 0;
}

}  // namespace

int probe_probe_columns(MipNode* node, WorkerContext* worker, double* work) {
  Counters c;
  if (int rc = probe_columns(node, worker, work, c); rc != 0) return rc;
  return probe_probe_row_slacks(node, worker, c.probes, work);
}

int probe_probe_node(MipNode* node, WorkerContext* worker, double* work) {
  if (!worker || !worker->timer || node == node->owner->root_node) return probe_probe_columns(node, worker, work);
  // Below the root each probe costs two domain set-ups: probing keeps to a share of
  // the worker's work that grows with how often it found something.
  double* stats = worker->stats;
  const double share = std::max(kNodeProbeMinShare, kNodeProbeMaxShare * (stats[kProbeStatNodeSuccess] + 1) /
                                                        (stats[kProbeStatNodeCalls] + 1));
  WorkMeter* meter = &worker->meters[kMipMeterProbe];
  const double* base = &worker->timer->work;
  if (meter_current_work(meter, base) > share * *base) return 0;
  meter_start(meter, base);
  Counters c;
  int rc = probe_columns(node, worker, work, c);
  if (rc == 0) rc = probe_probe_row_slacks(node, worker, c.probes, work);
  meter_stop(meter, base);
  if (c.probes > 0) {
    stats[kProbeStatNodeCalls] += 1;
    if (c.fixed + c.tightened + c.links > 0 || node->status == NodeStatus::Infeasible)
      stats[kProbeStatNodeSuccess] += 1;
  }
  return rc;
}
