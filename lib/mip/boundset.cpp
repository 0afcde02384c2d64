// The global domain: a propagation engine over the state's model (columns, then one
// slack per row), whose bound arrays the domain exposes; the cutoff-dependent bound
// and pair records; and the implied-bound list with its two chain indexes.
//
// Invariants: every live implied-bound entry sits on exactly one chain by binary (its
// binary and side) and one by implied column (its column and sense); cleaning and the
// removal of fixed pairs compact the entries and relink both chains so that each lists
// its entries in ascending order. Cutoff thresholds only grow. A tightening reaches the
// variable named and its orbit mates under the state's symmetry structure (fixings that
// break symmetry are made around this path); root helpers do not exist.
//
// The engine reads the search through links into the domain's own copies of the cut
// pool's indexed active rows, the clique table, the implied-bound list and the root
// reduced-cost row. Each copy is replaced only by boundset_refresh_links (main thread,
// outside the workers' rounds), so an engine never sees a structure change under it;
// what the search adds in between reaches the engines at the next refresh.
#include "mip/boundset.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mip/cliqueset.h"
#include "mip/cutset.h"
#include "mip/node.h"
#include "mip/roothelper.h"
#include "mip/symmetry.h"
#include "mip/tree.h"
#include "model/model.h"
#include "presolve/propset.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"

namespace {

constexpr int kRowRootBoundProp = param_row("QUOR_PAR_ROOTBOUNDPROP");
constexpr int kRowNoImplied = param_row("QUOR_PAR_NOIMPLIED");
constexpr int kRowInfBound = param_row("QUOR_PAR_INFBOUND");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowDualReductions = param_row("DualReductions");
constexpr int kRowRcFix = param_row("QUOR_PAR_RCFIX");

// A bound change smaller than this is no change.
constexpr double kImproveTol = 1e-6;
// A record counts as an improvement when it rises by this share of 1 + |t|.
constexpr double kImproveShare = 0.1;
// Pair slopes at most this are refused when recorded.
constexpr double kMinPairSlope = 2e-6;
// Subtracted from a pair's slope when it is applied.
constexpr double kPairSlopeMargin = 1e-6;
// A pair step must leave the range by this much to be worth applying.
constexpr double kPairRangeMargin = 1e-5;
// Pair bounds beyond this magnitude are applied only against infinite bounds.
constexpr double kPairBoundLimit = 1e6;
constexpr double kCutoffMargin = 1e-9;
// Implications: violation margin, largest bound, capacity limit, first capacity.
constexpr double kImpliedViolation = 1e-4;
constexpr double kImpliedMaxBound = 1e8;
constexpr double kImpliedCapacityCap = 2e9;
constexpr int kImpliedFirstCapacity = 10;
constexpr double kInfiniteBound = 1e30;

double state_cutoff(const void* s) { return tree_cutoff_value(static_cast<const MipState*>(s)); }
double state_best_bound(const void* s) { return tree_best_bound(static_cast<const MipState*>(s), 2); }

// The links of a MIP state: its cutoff, best bound, objective step and types. The cut
// rows, cliques, implied bounds and reduced-cost row are pointed in by refresh_links
// from the domain's own copies.
void links_of_state(const MipState* state, PropsetLinks* out) {
  std::memset(out, 0, sizeof(*out));
  out->search = state;
  out->cutoff = state_cutoff;
  out->best_bound = state_best_bound;
  out->obj_step = state->obj_step;
  out->var_types = state->col_types;
  out->has_lazy_rows = state->cuts && state->cuts->lazy.count > 0;
  out->rc_constant = -kPropHuge;
}
constexpr double kFixedRange = 1e-10;
constexpr double kZeroValue = 1e-10;
// Variable-upper-bound binaries: largest upper bound of the bounded column.
constexpr double kVubCollectUb = 1e7;
constexpr double kVubPickUb = 1e9;

SolverEnv* env_of(const MipState* s) { return s->model->Env; }

// Inequality form: a = y for side 0, 1 - y for side 1.
double trigger_share(int side, double y) { return side == 0 ? y : 1.0 - y; }

int col_slot(char sense) { return sense == '<' ? 1 : 0; }

// An equation whose columns are all integer (fixed columns folded into the right-hand
// side) holds only on multiples of the common divisor g of its coefficients. A right-hand
// side off that lattice by more than any point within the tolerances can make up has no
// integer point: branching alone never shows it when the columns are unbounded.
// The rows are gathered from the stored columns (the model's row copy may be shared
// with other searches); scaled model data is left alone, as its integer columns are not
// integral in their stored units. 1 when some equation is off its lattice; 0 otherwise,
// also when the scratch cannot be had (the check is skipped).
int integer_equation_off_lattice(const MipState* state, const double* lb, const double* ub, double* work) {
  const SolverModel* model = state->model;
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  if (m == 0 || !state->col_types || d->ColScale) return 0;
  const auto mm = static_cast<std::size_t>(m);
  SolverEnv* env = model->Env;
  EnvBuffer<std::int64_t> start;
  EnvBuffer<double> rhs, mass, coefs;
  EnvBuffer<char> usable;
  if (!start.alloc_zeroed(env, mm + 1) || !rhs.alloc_zeroed(env, mm) || !mass.alloc_zeroed(env, mm) ||
      !usable.alloc_zeroed(env, mm))
    return 0;
  for (int i = 0; i < m; ++i) {
    usable[static_cast<std::size_t>(i)] = d->Sense[i] == '=';
    rhs[static_cast<std::size_t>(i)] = d->Rhs[i];
  }
  // Fixed columns move into the right-hand side; a continuous one spoils its rows.
  for (int j = 0; j < n; ++j) {
    const bool fixed = ub[j] - lb[j] <= kFixedRange;
    const bool integer = state->col_types[j] == 'B' || state->col_types[j] == 'I';
    for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p) {
      const auto i = static_cast<std::size_t>(d->RowIndex[p]);
      const double a = d->ColValue[p];
      if (!usable[i] || a == 0.0) continue;
      if (fixed) {
        rhs[i] -= a * lb[j];
      } else if (integer) {
        ++start[i + 1];
        mass[i] += std::fabs(a);
      } else {
        usable[i] = 0;
      }
    }
  }
  if (work) *work += 2.0 * static_cast<double>(d->NumNZs) + n + m;
  // Counts (held one place up) become the offsets of the usable rows' integer entries.
  std::int64_t total = 0;
  for (std::size_t i = 0; i < mm; ++i) {
    const std::int64_t count = usable[i] ? start[i + 1] : 0;
    start[i] = total;
    total += count;
  }
  start[mm] = total;
  if (total == 0) return 0;
  if (!coefs.alloc_zeroed(env, static_cast<std::size_t>(total))) return 0;
  EnvBuffer<std::int64_t> fill;
  if (!fill.alloc_zeroed(env, mm)) return 0;
  for (std::size_t i = 0; i < mm; ++i) fill[i] = start[i];
  for (int j = 0; j < n; ++j) {
    if (ub[j] - lb[j] <= kFixedRange || !(state->col_types[j] == 'B' || state->col_types[j] == 'I')) continue;
    for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p) {
      const auto i = static_cast<std::size_t>(d->RowIndex[p]);
      const double a = d->ColValue[p];
      if (usable[i] && a != 0.0) coefs[static_cast<std::size_t>(fill[i]++)] = std::fabs(a);
    }
  }
  const double feas_tol = param_dbl<kRowFeasTol>(env);
  const double int_tol = param_dbl<kRowIntFeasTol>(env);
  for (std::size_t i = 0; i < mm; ++i) {
    const std::int64_t len = start[i + 1] - start[i];
    if (!usable[i] || len == 0) continue;
    const double g = misc_common_divisor(static_cast<int>(len), coefs.data() + start[i]);
    if (work) *work += 2.0 * static_cast<double>(len);
    if (!(g > 0.0)) continue;
    const double b = rhs[i];
    const double off = std::fabs(b - g * std::round(b / g));
    if (off > feas_tol + int_tol * mass[i] && off / g > int_tol) return 1;
  }
  return 0;
}

void sync_infeasible(GlobalDomain* g) {
  if (propset_is_infeasible(g->engine)) g->infeasible = 1;
}

// Binaries whose reduced cost exceeds this (the double just below 1e-4) enter the
// engine's reduced-cost list.
constexpr double kRcListMin = 9.999999999999999e-05;
// A recomputed reduced cost below this is rounding noise of the dual product.
constexpr double kRcNoise = 1e-9;
// Share of the reduced-cost row's constant taken off for the rounding of its sums.
constexpr double kRcConstMargin = 1e-9;

// Resets every chain head and relinks the entries from the last to the first.
void relink(GlobalDomain* g) {
  const std::size_t vars = static_cast<std::size_t>(g->n) + static_cast<std::size_t>(g->m);
  for (int s = 0; s < 2; ++s) {
    std::fill(g->head_by_binary[s], g->head_by_binary[s] + vars, -1);
    std::fill(g->head_by_col[s], g->head_by_col[s] + vars, -1);
  }
  for (int k = g->imp_count - 1; k >= 0; --k) {
    ImpliedBoundEntry& e = g->imp[k];
    int& hb = g->head_by_binary[e.side][e.binary];
    int& hc = g->head_by_col[col_slot(e.sense)][e.col];
    e.next_by_binary = hb;
    e.next_by_col = hc;
    hb = k;
    hc = k;
  }
}

// Removes deleted entries (binary -1), keeping order, and relinks.
void compact(GlobalDomain* g) {
  int kept = 0;
  for (int k = 0; k < g->imp_count; ++k)
    if (g->imp[k].binary >= 0) g->imp[kept++] = g->imp[k];
  g->imp_count = kept;
  relink(g);
  ++g->imp_stamp;
}

}  // namespace

// ---------------------------------------------------------------- engine links

// The domain's copies that the engine links point into. Each group is replaced whole:
// the new arrays are built first, so a failure leaves the old group in place.
struct DomainLinkStore {
  int active_version;    // active-list version of the cut copy, -1 before the first
  int pool_version;      // the engines' cut-pool version: raised with every new cut copy
  int clique_count;      // cliques in the clique copy, -1 before the first
  int imp_stamp;         // implied-list stamp of the implied copy, -1 before the first
  int cut_rows;
  PropsetCut* cuts;
  int* cut_ind;
  double* cut_val;
  int* col_start;        // n + 1
  int* col_row;
  double* col_val;
  int* lit_start;        // 2n + 1: slot 2j x_j true, 2j + 1 x_j false
  int* lit_list;
  int* clq_start;
  int* clq_member;
  ImpliedBound* imp;
  int* prem_start;       // 2n + 1 by premise slot
  int* prem;
  int* concl_start;      // 2n + 1 by conclusion slot 2 col + (sense == '>')
  int* concl;
  double* rc;            // columns then linear-row slacks
  int* rc_list;
  int rc_list_len;
};

namespace {

template <class T>
T* take_n(SolverEnv* env, std::int64_t n) {
  return static_cast<T*>(malloc_calloc(env, static_cast<std::size_t>(std::max<std::int64_t>(n, 1)), sizeof(T)));
}

void free_all(SolverEnv* env, std::initializer_list<void*> blocks) {
  for (void* b : blocks) malloc_free(env, b);
}

// Counts per slot into start[slot + 1], then prefix sums; fill moves start along.
void prefix(int* start, int slots) {
  for (int k = 0; k < slots; ++k) start[k + 1] += start[k];
}
void unshift(int* start, int slots) {
  for (int k = slots; k > 0; --k) start[k] = start[k - 1];
  start[0] = 0;
}

// The arrays of each group of the store, for release.
void free_cut_group(SolverEnv* env, const DomainLinkStore& st) {
  free_all(env, {st.cuts, st.cut_ind, st.cut_val, st.col_start, st.col_row, st.col_val});
}
void free_clique_group(SolverEnv* env, const DomainLinkStore& st) {
  free_all(env, {st.lit_start, st.lit_list, st.clq_start, st.clq_member});
}
void free_implied_group(SolverEnv* env, const DomainLinkStore& st) {
  free_all(env, {st.imp, st.prem_start, st.prem, st.concl_start, st.concl});
}

// The copy functions fill a group of st with new arrays (the old ones stay with the
// caller) or leave it untouched and return 10001.

// The indexed active rows of the pool (the rows the column index covers).
int copy_cuts(SolverEnv* env, DomainLinkStore* st, const CutList* a, int n) {
  const int rows = a ? std::min(a->indexed, a->count) : 0;
  std::int64_t total = 0;
  for (int r = 0; r < rows; ++r) total += a->records[r]->len;
  auto* cuts = take_n<PropsetCut>(env, rows);
  auto* ind = take_n<int>(env, total);
  auto* val = take_n<double>(env, total);
  auto* cs = take_n<int>(env, n + 1);
  auto* cr = take_n<int>(env, total);
  auto* cv = take_n<double>(env, total);
  if (!cuts || !ind || !val || !cs || !cr || !cv) {
    free_all(env, {cuts, ind, val, cs, cr, cv});
    return 10001;
  }
  std::int64_t at = 0;
  for (int r = 0; r < rows; ++r) {
    const CutRecord* c = a->records[r];
    if (c->len > 0) {
      std::memcpy(ind + at, c->ind, sizeof(int) * static_cast<std::size_t>(c->len));
      std::memcpy(val + at, c->val, sizeof(double) * static_cast<std::size_t>(c->len));
    }
    cuts[r] = PropsetCut{ind + at, val + at, c->len, c->rhs};
    for (int k = 0; k < c->len; ++k) ++cs[c->ind[k] + 1];
    at += c->len;
  }
  prefix(cs, n);
  for (int r = 0; r < rows; ++r)
    for (int k = 0; k < cuts[r].len; ++k) {
      const int p = cs[cuts[r].ind[k]]++;
      cr[p] = r;
      cv[p] = cuts[r].val[k];
    }
  unshift(cs, n);
  st->cuts = cuts;
  st->cut_ind = ind;
  st->cut_val = val;
  st->col_start = cs;
  st->col_row = cr;
  st->col_val = cv;
  st->cut_rows = rows;
  st->active_version = a ? a->version : -1;
  ++st->pool_version;
  return 0;
}

int literal_slot(int lit) { return lit >= 0 ? 2 * lit : 2 * ~lit + 1; }
int literal_col(int lit) { return lit >= 0 ? lit : ~lit; }

// Cliques whose literals all name columns of the model, with a per-literal index.
int copy_cliques(SolverEnv* env, DomainLinkStore* st, const CliqueTable* t, int n) {
  const int count = t ? t->count : 0;
  auto in_range = [&](int c) {
    for (int k = t->starts[c]; k < t->starts[c + 1]; ++k)
      if (literal_col(t->slot_lit[k]) >= n) return false;
    return true;
  };
  int kept = 0;
  std::int64_t members = 0;
  for (int c = 0; c < count; ++c)
    if (in_range(c)) ++kept, members += t->starts[c + 1] - t->starts[c];
  auto* ls = take_n<int>(env, 2 * static_cast<std::int64_t>(n) + 1);
  auto* ll = take_n<int>(env, members);
  auto* cs = take_n<int>(env, kept + 1);
  auto* cm = take_n<int>(env, members);
  if (!ls || !ll || !cs || !cm) {
    free_all(env, {ls, ll, cs, cm});
    return 10001;
  }
  int q = 0;
  for (int c = 0; c < count; ++c) {
    if (!in_range(c)) continue;
    int at = cs[q];
    for (int k = t->starts[c]; k < t->starts[c + 1]; ++k) {
      cm[at++] = t->slot_lit[k];
      ++ls[literal_slot(t->slot_lit[k]) + 1];
    }
    cs[++q] = at;
  }
  prefix(ls, 2 * n);
  for (int c = 0; c < kept; ++c)
    for (int k = cs[c]; k < cs[c + 1]; ++k) ll[ls[literal_slot(cm[k])]++] = c;
  unshift(ls, 2 * n);
  st->lit_start = ls;
  st->lit_list = ll;
  st->clq_start = cs;
  st->clq_member = cm;
  st->clique_count = count;
  return 0;
}

// Live implications of a binary column on a column, indexed by premise and conclusion.
int copy_implied(SolverEnv* env, DomainLinkStore* st, const GlobalDomain* g, const char* types) {
  const int n = g->n;
  auto usable = [&](const ImpliedBoundEntry& e) {
    return e.binary >= 0 && e.binary < n && e.col >= 0 && e.col < n && types && types[e.binary] == 'B';
  };
  int kept = 0;
  for (int k = 0; k < g->imp_count; ++k) kept += usable(g->imp[k]);
  const std::int64_t slots = 2 * static_cast<std::int64_t>(n) + 1;
  auto* imp = take_n<ImpliedBound>(env, kept);
  auto* ps = take_n<int>(env, slots);
  auto* pl = take_n<int>(env, kept);
  auto* cs = take_n<int>(env, slots);
  auto* cl = take_n<int>(env, kept);
  if (!imp || !ps || !pl || !cs || !cl) {
    free_all(env, {imp, ps, pl, cs, cl});
    return 10001;
  }
  auto prem_slot = [](const ImpliedBound& b) { return 2 * b.binary + (b.value == 1 ? 0 : 1); };
  auto concl_slot = [](const ImpliedBound& b) { return 2 * b.col + (b.sense == '>' ? 1 : 0); };
  int q = 0;
  for (int k = 0; k < g->imp_count; ++k) {
    const ImpliedBoundEntry& e = g->imp[k];
    if (!usable(e)) continue;
    imp[q] = ImpliedBound{e.binary, e.side, e.col, e.sense, e.bound};
    ++ps[prem_slot(imp[q]) + 1];
    ++cs[concl_slot(imp[q]) + 1];
    ++q;
  }
  prefix(ps, 2 * n);
  prefix(cs, 2 * n);
  for (int k = 0; k < kept; ++k) {
    pl[ps[prem_slot(imp[k])]++] = k;
    cl[cs[concl_slot(imp[k])]++] = k;
  }
  unshift(ps, 2 * n);
  unshift(cs, 2 * n);
  st->imp = imp;
  st->prem_start = ps;
  st->prem = pl;
  st->concl_start = cs;
  st->concl = cl;
  st->imp_stamp = g->imp_stamp;
  return 0;
}

void point_links(const MipState* state, GlobalDomain* g) {
  PropsetLinks* l = g->links;
  const DomainLinkStore* st = g->store;
  l->has_lazy_rows = state->cuts && state->cuts->lazy.count > 0;
  l->pool_version = st->pool_version;
  l->pool_rows = st->cut_rows;
  l->cuts = st->cut_rows > 0 ? st->cuts : nullptr;
  l->cut_col_start = st->cut_rows > 0 ? st->col_start : nullptr;
  l->cut_col_row = st->col_row;
  l->cut_col_val = st->col_val;
  const bool cliques = st->clq_start && st->clq_start[0] == 0 && st->lit_start && st->lit_start[2 * g->n] > 0;
  l->clique_lit_start = cliques ? st->lit_start : nullptr;
  l->clique_lit_list = st->lit_list;
  l->clique_start = st->clq_start;
  l->clique_member = st->clq_member;
  const bool implied = st->prem_start && st->prem_start[2 * g->n] > 0;
  l->implied = st->imp;
  l->imp_premise_start = implied ? st->prem_start : nullptr;
  l->imp_premise = st->prem;
  l->imp_concl_start = implied ? st->concl_start : nullptr;
  l->imp_concl = st->concl;
}

void free_store(SolverEnv* env, DomainLinkStore** slot) {
  DomainLinkStore* st = *slot;
  if (!st) return;
  free_all(env, {st->cuts, st->cut_ind, st->cut_val, st->col_start, st->col_row, st->col_val, st->lit_start,
                 st->lit_list, st->clq_start, st->clq_member, st->imp, st->prem_start, st->prem, st->concl_start,
                 st->concl, st->rc, st->rc_list, st});
  *slot = nullptr;
}

}  // namespace

namespace {

int refresh_links(MipState* state, GlobalDomain* g) {
  if (!g || !g->store || !g->links) return 0;
  SolverEnv* env = env_of(state);
  DomainLinkStore* st = g->store;
  const CutList* active = state->cuts ? &state->cuts->active : nullptr;
  const int version = active ? active->version : -1;
  const CliqueTable* t = state->cliques;
  // A pool that never indexed a row keeps the empty copy the domain started with.
  const bool cuts = version != st->active_version && (st->cut_rows > 0 || (active && active->indexed > 0));
  const bool cliques = (t ? t->count : 0) != std::max(st->clique_count, 0);
  const bool implied = g->imp_stamp != st->imp_stamp;
  // Every new group is built before any old one goes: a refusal changes nothing.
  DomainLinkStore next = *st;
  int rc = 0;
  if (cuts) rc = copy_cuts(env, &next, active, g->n);
  if (rc == 0 && cliques) rc = copy_cliques(env, &next, t, g->n);
  if (rc == 0 && implied) rc = copy_implied(env, &next, g, state->col_types);
  if (rc != 0) {
    if (cuts && next.cuts != st->cuts) free_cut_group(env, next);
    if (cliques && next.lit_start != st->lit_start) free_clique_group(env, next);
    return rc;
  }
  if (cuts) free_cut_group(env, *st);
  if (cliques) free_clique_group(env, *st);
  if (implied) free_implied_group(env, *st);
  *st = next;
  point_links(state, g);
  return 0;
}

}  // namespace

int boundset_refresh_links(MipState* state) { return refresh_links(state, state->domain); }

int boundset_save_root_reduced_costs(MipNode* node, double* work) {
  MipState* s = node->owner;
  GlobalDomain* g = s->domain;
  if (!g || !g->engine || !g->store) return 0;
  SolverEnv* env = env_of(s);
  if (param_int<kRowDualReductions>(env) == 0 || param_int<kRowRcFix>(env) == 0) return 0;
  const ModelData* d = s->model->Data;
  const NodeLpResult* res = node->result;
  if (!res || !res->solution || res->lp_status != kNodeLpOptimal || d->NumQNZs > 0) return 0;
  if (int rc = boundset_refresh_links(s); rc != 0) return rc;
  DomainLinkStore* st = g->store;
  const int n = d->NumVars, m0 = d->NumConstrs, L = m0 + st->cut_rows;
  // The duals must be those of the engine's rows, in its order.
  if (L == 0 || res->rows != L) return 0;
  const double* pi = res->solution + n + res->rows + n;
  auto* rcv = take_n<double>(env, static_cast<std::int64_t>(n) + L);
  auto* list = take_n<int>(env, n);
  if (!rcv || !list) {
    free_all(env, {rcv, list});
    return 10001;
  }
  // Multipliers of the rows as the engine holds them ('>' rows negated): the result's
  // row duals y (d = c + A'y; the user's Pi is -y), turned for '>' rows and kept at 0
  // or above where the slack may grow.
  double* y = rcv + n;
  double constant = d->ObjCon;
  for (int i = 0; i < L; ++i) {
    const char sense = i < m0 ? d->Sense[i] : '<';
    double v = sense == '>' ? -pi[i] : pi[i];
    if (sense != '=') v = std::max(v, 0.0);
    y[i] = v;
    constant -= v * (i < m0 ? d->Rhs[i] : st->cuts[i - m0].rhs);
  }
  for (int j = 0; j < n; ++j) {
    double dj = d->Obj[j];
    for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) dj += y[d->RowIndex[k]] * d->ColValue[k];
    rcv[j] = dj;
  }
  for (int r = 0; r < st->cut_rows; ++r) {
    const PropsetCut& c = st->cuts[r];
    const double v = y[m0 + r];
    if (v != 0.0)
      for (int k = 0; k < c.len; ++k) rcv[c.ind[k]] += v * c.val[k];
  }
  // Rounding noise is dropped; over a finite box its largest effect is taken off the
  // constant, and the constant loses a share for the rounding of its own sum.
  double margin = kRcConstMargin * (1.0 + std::fabs(constant));
  for (int j = 0; j < n; ++j) {
    if (rcv[j] == 0.0 || std::fabs(rcv[j]) >= kRcNoise) continue;
    const double reach = std::max(std::fabs(g->lb[j]), std::fabs(g->ub[j]));
    if (reach < kInfiniteBound) margin += std::fabs(rcv[j]) * reach;
    rcv[j] = 0.0;
  }
  constant -= margin;
  // Largest magnitude first, ties by column. The keys sit beside their columns: the
  // root sorts this list after every relaxation solve, over every binary column.
  struct Key {
    double mag;
    int col;
  };
  auto* keys = take_n<Key>(env, n);
  if (!keys) {
    free_all(env, {rcv, list});
    return 10001;
  }
  int len = 0;
  for (int j = 0; j < n; ++j)
    if (s->col_types[j] == 'B' && std::fabs(rcv[j]) > kRcListMin) keys[len++] = Key{std::fabs(rcv[j]), j};
  std::sort(keys, keys + len, [](const Key& a, const Key& b) { return a.mag != b.mag ? a.mag > b.mag : a.col < b.col; });
  for (int k = 0; k < len; ++k) list[k] = keys[k].col;
  malloc_free(env, keys);
  if (work) *work += 2.0 * n + 2.0 * static_cast<double>(d->NumNZs) + L;
  free_all(env, {st->rc, st->rc_list});
  st->rc = rcv;
  st->rc_list = list;
  st->rc_list_len = len;
  s->rc_version = st->pool_version;
  s->rc_base = constant;
  PropsetLinks* l = g->links;
  l->rc_constant = constant;
  l->rc_coefs = rcv;
  l->rc_version = st->pool_version;
  l->rc_list = list;
  l->rc_list_len = len;
  return boundset_propagate_all(env, g, work);
}

int boundset_create_domain(MipState* state, double* work) {
  const ModelData* d = state->model->Data;
  SolverEnv* env = state->model->Env;
  const int n = d->NumVars, m = d->NumConstrs;
  auto* g = static_cast<GlobalDomain*>(malloc_calloc(env, 1, sizeof(GlobalDomain)));
  if (!g) return 10001;
  g->owner = state;
  g->n = n;
  g->m = m;
  const std::size_t vars = static_cast<std::size_t>(n) + static_cast<std::size_t>(m) + 1;
  g->links = static_cast<PropsetLinks*>(malloc_calloc(env, 1, sizeof(PropsetLinks)));
  g->store = static_cast<DomainLinkStore*>(malloc_calloc(env, 1, sizeof(DomainLinkStore)));
  g->cut_threshold = static_cast<double*>(malloc_alloc(env, vars * sizeof(double)));
  g->cut_value = static_cast<double*>(malloc_calloc(env, vars, sizeof(double)));
  g->cut_sense = static_cast<char*>(malloc_calloc(env, vars, 1));
  g->pair_base = static_cast<double*>(malloc_alloc(env, (static_cast<std::size_t>(n) + 1) * sizeof(double)));
  g->pair_slope = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(n) + 1, sizeof(double)));
  g->pair_sense = static_cast<char*>(malloc_calloc(env, static_cast<std::size_t>(n) + 1, 1));
  bool ok = g->links && g->store && g->cut_threshold && g->cut_value && g->cut_sense && g->pair_base && g->pair_slope &&
            g->pair_sense;
  for (int s = 0; s < 2 && ok; ++s) {
    g->head_by_binary[s] = static_cast<int*>(malloc_alloc(env, vars * sizeof(int)));
    g->head_by_col[s] = static_cast<int*>(malloc_alloc(env, vars * sizeof(int)));
    ok = g->head_by_binary[s] && g->head_by_col[s];
  }
  EnvBuffer<double> lb(env), ub(env);
  if (!ok || !lb.alloc_zeroed(env, vars) || !ub.alloc_zeroed(env, vars)) {
    boundset_free_domain(env, &g);
    return 10001;
  }
  std::fill(g->cut_threshold, g->cut_threshold + vars, kNoCutoffRecord);
  std::fill(g->pair_base, g->pair_base + n + 1, kNoCutoffRecord);
  for (int s = 0; s < 2; ++s) {
    std::fill(g->head_by_binary[s], g->head_by_binary[s] + vars, -1);
    std::fill(g->head_by_col[s], g->head_by_col[s] + vars, -1);
  }
  links_of_state(state, g->links);
  // The engines over these links (the domain's, probing's, the heuristics') share one
  // sorted row copy.
  if (int rc = propset_row_cache_create(env, &g->links->row_cache); rc != 0) {
    boundset_free_domain(env, &g);
    return rc;
  }
  g->store->active_version = g->store->clique_count = g->store->imp_stamp = -1;
  if (int rc = refresh_links(state, g); rc != 0) {
    boundset_free_domain(env, &g);
    return rc;
  }
  for (int j = 0; j < n; ++j) {
    lb.data()[j] = std::max(d->Lb[j], -kSolverInfinity);
    ub.data()[j] = std::min(d->Ub[j], kSolverInfinity);
    if (d->Lb[j] == d->Ub[j]) ++g->fixed;
  }
  // Row slacks: nonnegative, zero for an equality.
  for (int i = 0; i < m; ++i) {
    lb.data()[n + i] = 0.0;
    ub.data()[n + i] = d->Sense[i] == '=' ? 0.0 : kSolverInfinity;
  }
  const int level = param_int<kRowRootBoundProp>(env) != 0 ? 2 : 0;
  if (int rc = propset_create(env, g->links, state->model, lb.data(), ub.data(), 0, level, 1, 0, 0, 1, &g->engine,
                              work);
      rc != 0) {
    boundset_free_domain(env, &g);
    return rc;
  }
  // The cutoff, the best bound and the root reduced-cost row bound the domain through
  // objective propagation. It is switched on after the load: dual tightening at load
  // would drop feasible points, which the cut separators' box must keep.
  (void)propset_enable_objective(env, g->engine, work);
  g->lb = g->engine->lb;
  g->ub = g->engine->ub;
  // A model bound with lb > ub, or rows no point of the box meets.
  for (int j = 0; j < n; ++j)
    if (d->Lb[j] > d->Ub[j]) g->infeasible = 1;
  sync_infeasible(g);
  if (!g->infeasible) g->infeasible = integer_equation_off_lattice(state, g->lb, g->ub, work);
  if (param_int<kRowNoImplied>(env) == 0) {
    const double vars_d = static_cast<double>(n) + static_cast<double>(m);
    g->imp_limit = static_cast<int>(std::min(20.0 * vars_d + 100000.0, kImpliedCapacityCap));
  }
  if (work) *work += n + m;
  state->domain = g;
  return 0;
}

void boundset_free_domain(SolverEnv* env, GlobalDomain** slot) {
  if (!slot || !*slot) return;
  GlobalDomain* g = *slot;
  propset_free(env, &g->engine);
  free_store(env, &g->store);
  if (g->links) propset_row_cache_free(env, &g->links->row_cache);
  for (void* b : {static_cast<void*>(g->links), static_cast<void*>(g->cut_threshold),
                  static_cast<void*>(g->cut_value), static_cast<void*>(g->cut_sense), static_cast<void*>(g->pair_base),
                  static_cast<void*>(g->pair_slope), static_cast<void*>(g->pair_sense), static_cast<void*>(g->imp),
                  static_cast<void*>(g->head_by_binary[0]), static_cast<void*>(g->head_by_binary[1]),
                  static_cast<void*>(g->head_by_col[0]), static_cast<void*>(g->head_by_col[1])})
    malloc_free(env, b);
  malloc_free(env, g);
  *slot = nullptr;
}

int boundset_is_infeasible(const GlobalDomain* domain) {
  return domain && (domain->infeasible || (domain->engine && propset_is_infeasible(domain->engine)));
}

// ---------------------------------------------------------------- bounds

int boundset_tighten_bound(MipState* state, int j, char sense, double* work, double v) {
  GlobalDomain* g = state->domain;
  if (!propset_is_infeasible(g->engine)) {
    const bool improves = sense == '<' ? v < g->ub[j] - kImproveTol : v > g->lb[j] + kImproveTol;
    if (improves) propset_change_bound(g->engine, j, sense, work, v);
    if (improves) roothelper_record_bound_change(state, j, sense, work, v);
    // A valid tightening holds for every image of a better solution: so do its images.
    if (improves) symmetry_image_tightening(state, j, sense, v, work);
  }
  sync_infeasible(g);
  return boundset_is_infeasible(g);
}

int boundset_tighten_and_propagate(MipState* state, int j, char sense, double* work, double v) {
  boundset_tighten_bound(state, j, sense, work, v);
  return boundset_propagate(state, work);
}

int boundset_propagate(MipState* state, double* work) {
  GlobalDomain* g = state->domain;
  if (!propset_is_infeasible(g->engine)) propset_propagate(g->engine, work);
  sync_infeasible(g);
  return boundset_is_infeasible(g);
}

int boundset_propagate_all(SolverEnv* env, GlobalDomain* g, double* work) {
  if (int rc = refresh_links(g->owner, g); rc != 0) return rc;
  const int rc = propset_sync(env, g->engine, 0, work);
  // The engine may have moved its arrays to make room for new rows.
  g->lb = g->engine->lb;
  g->ub = g->engine->ub;
  sync_infeasible(g);
  return rc;
}

// ---------------------------------------------------------------- cutoff records

void boundset_record_cutoff_bound(MipState* state, int j, char sense, int* improved, double t, double v) {
  GlobalDomain* g = state->domain;
  const double old = g->cut_threshold[j];
  if (t <= old) return;
  if (improved && (old == kNoCutoffRecord || t - old > kImproveShare * (1.0 + std::fabs(t)))) ++*improved;
  g->cut_threshold[j] = t;
  g->cut_value[j] = v;
  g->cut_sense[j] = sense;
}

void boundset_record_cutoff_bound_pair(MipState* state, int j, char sense, int* improved, double b, double d) {
  GlobalDomain* g = state->domain;
  // A flat slope would make every step unbounded or undefined.
  if (!(d > kMinPairSlope)) return;
  if (g->pair_base[j] == kNoCutoffRecord) {
    if (improved) ++*improved;
  } else {
    const double gsum = b + d, old = g->pair_base[j] + g->pair_slope[j];
    if (gsum <= old) return;
    if (improved && gsum - old > kImproveShare * (1.0 + std::fabs(gsum))) ++*improved;
  }
  g->pair_base[j] = b;
  g->pair_slope[j] = d;
  g->pair_sense[j] = sense;
}

int boundset_apply_cutoff_bounds(MipState* state, int dual, double* work) {
  GlobalDomain* g = state->domain;
  SolverEnv* env = env_of(state);
  const double c = tree_cutoff_value(state);
  const char* types = state->col_types;
  const double int_tol = param_dbl<kRowIntFeasTol>(env);
  const double inf_bound = param_dbl<kRowInfBound>(env);
  bool applied = false;
  const int vars = g->n + g->m;
  for (int j = 0; j < vars; ++j) {
    if (!(c < g->cut_threshold[j] - kCutoffMargin)) continue;
    const double v = g->cut_value[j];
    if ((g->cut_sense[j] == '<' && v < g->ub[j]) || (g->cut_sense[j] == '>' && v > g->lb[j])) {
      boundset_tighten_bound(state, j, g->cut_sense[j], work, v);
      applied = true;
    }
  }
  for (int j = 0; j < g->n; ++j) {
    if (g->pair_base[j] == kNoCutoffRecord) continue;
    const double slope = g->pair_slope[j] - kPairSlopeMargin;
    if (!(slope > 0)) continue;
    double t = (c - g->pair_base[j]) / slope;
    if (std::isnan(t)) continue;
    if (types && types[j] != 'C') t = std::floor(t + int_tol);
    if (t > g->ub[j] - g->lb[j] - kPairRangeMargin) continue;
    if (g->pair_sense[j] == '<') {
      const double v = g->lb[j] + t;
      if (v < kPairBoundLimit || inf_bound > g->ub[j]) {
        boundset_tighten_bound(state, j, '<', work, v);
        applied = true;
      }
    } else {
      const double v = g->ub[j] - t;
      if (v > -kPairBoundLimit || g->lb[j] > -inf_bound) {
        boundset_tighten_bound(state, j, '>', work, v);
        applied = true;
      }
    }
  }
  if (applied) {
    boundset_propagate(state, work);
    if (dual && !propset_is_infeasible(g->engine)) {
      propset_dual_tighten(g->engine, -1, work);
      sync_infeasible(g);
    }
  }
  // Integral cut rows whose threshold the cutoff has passed hold with equality.
  if (state->cuts) {
    CutList& a = state->cuts->active;
    const int m = state->model->Data->NumConstrs;
    for (int i = 0; i < a.count; ++i) {
      CutRecord* r = a.records[i];
      if (r->sense == '=' || !(r->eq_threshold > c)) continue;
      r->sense = '=';
      if (state->row_senses) state->row_senses[m + i] = '=';
    }
  }
  return 0;
}

double boundset_branch_cutoff_threshold(const GlobalDomain* g, int j, char sense, double w) {
  if (g->cut_threshold[j] == kNoCutoffRecord) return kNoCutoffRecord;
  if (sense == '<' && g->cut_sense[j] == '>' && g->cut_value[j] > w + 0.5) return g->cut_threshold[j];
  if (sense == '>' && g->cut_sense[j] == '<' && g->cut_value[j] < w - 0.5) return g->cut_threshold[j];
  return kNoCutoffRecord;
}

// ---------------------------------------------------------------- implied bounds

int boundset_add_implied_bound(MipState* state, int y, int s, int x, char sense, double v) {
  GlobalDomain* g = state->domain;
  const bool full = g->imp_count >= g->imp_limit;
  bool violated = false;
  if (full || (g->imp_flags & kImpliedClosed)) {
    if (const double* p = g->point) {
      const double a = trigger_share(s, p[y]);
      violated = sense == '<' ? p[x] > g->ub[x] * a + v * (1 - a) + kImpliedViolation
                              : p[x] < g->lb[x] * a + v * (1 - a) - kImpliedViolation;
    }
    if (!violated && (g->imp_flags & kImpliedClosed)) return 0;
  }
  if (std::fabs(v) > kImpliedMaxBound) return 0;
  if (sense == '<' && g->ub[x] >= kInfiniteBound) return 0;
  if (sense == '>' && g->lb[x] <= -kInfiniteBound) return 0;
  if (full) {
    if (violated) {
      g->imp_limit = g->imp_count + 1;
    } else {
      if (int rc = boundset_clean_implied_bounds(state); rc != 0) return rc;
      if (g->imp_count >= g->imp_limit) return 0;
    }
  }
  if (g->imp_count >= g->imp_capacity) {
    if (g->imp_capacity > kImpliedCapacityCap) return 0;
    const double want = g->imp ? std::min(2.0 * g->imp_capacity, kImpliedCapacityCap) : kImpliedFirstCapacity;
    const int cap = std::max(static_cast<int>(want), g->imp_count + 1);
    auto* e = static_cast<ImpliedBoundEntry*>(
        malloc_realloc(env_of(state), g->imp, sizeof(ImpliedBoundEntry) * static_cast<std::size_t>(cap)));
    if (!e) return 10001;
    g->imp = e;
    g->imp_capacity = cap;
  }
  const int k = g->imp_count++;
  ImpliedBoundEntry& e = g->imp[k];
  e.binary = y;
  e.col = x;
  e.side = s;
  e.sense = sense;
  e.bound = v;
  e.next_by_binary = g->head_by_binary[s][y];
  e.next_by_col = g->head_by_col[col_slot(sense)][x];
  g->head_by_binary[s][y] = k;
  g->head_by_col[col_slot(sense)][x] = k;
  g->imp_flags |= kImpliedDirty;
  ++g->imp_stamp;
  return 0;
}

int boundset_clean_implied_bounds(MipState* state) {
  GlobalDomain* g = state->domain;
  if (!(g->imp_flags & kImpliedDirty)) return 0;
  SolverEnv* env = env_of(state);
  const std::size_t vars = static_cast<std::size_t>(g->n) + static_cast<std::size_t>(g->m);
  EnvBuffer<int> last(env);
  if (!last.alloc_zeroed(env, 2 * vars + 1)) return 10001;
  int* last_kept[2] = {last.data(), last.data() + vars};  // [0] '>', [1] '<'
  std::fill(last.data(), last.data() + 2 * vars, -1);
  const char* types = state->col_types;
  bool deleted = false;
  const auto drop = [&](int k) {
    g->imp[k].binary = -1;
    g->imp[k].col = -1;
    deleted = true;
  };
  for (int y = 0; y < g->n; ++y) {
    if (!types || types[y] != 'B') continue;
    for (int side = 0; side < 2; ++side) {
      for (int f = g->head_by_binary[side][y]; f >= 0; f = g->imp[f].next_by_binary) {
        ImpliedBoundEntry& e = g->imp[f];
        if (e.binary < 0) continue;
        const int x = e.col;
        int& o = last_kept[col_slot(e.sense)][x];
        if (o >= 0) {
          ImpliedBoundEntry& p = g->imp[o];
          if (p.binary == e.binary && p.col == e.col && p.side == e.side && p.sense == e.sense) {
            const bool f_tighter = e.sense == '>' ? e.bound > p.bound : e.bound < p.bound;
            if (!f_tighter) {
              drop(f);
              continue;
            }
            drop(o);
            o = -1;
          }
        }
        const bool useless = e.sense == '>' ? e.bound < g->lb[x] + kImproveTol : e.bound > g->ub[x] - kImproveTol;
        if (useless) {
          drop(f);
          continue;
        }
        o = f;
      }
    }
  }
  if (deleted) compact(g);
  if (g->imp_count >= g->imp_limit - g->n) g->imp_flags |= kImpliedClosed;
  else g->imp_flags &= ~kImpliedClosed;
  g->imp_flags &= ~kImpliedDirty;
  return 0;
}

bool boundset_implied_list_closed(const MipState* state) {
  const GlobalDomain* g = state->domain;
  return g->imp_count >= g->imp_limit || (g->imp_flags & kImpliedClosed);
}

void boundset_drop_fixed_implied_bounds(MipState* state) {
  GlobalDomain* g = state->domain;
  bool deleted = false;
  for (int k = 0; k < g->imp_count; ++k) {
    ImpliedBoundEntry& e = g->imp[k];
    if (e.binary < 0) continue;
    if (g->ub[e.binary] - g->lb[e.binary] < kFixedRange && g->ub[e.col] - g->lb[e.col] < kFixedRange) {
      e.binary = e.col = -1;
      deleted = true;
    }
  }
  if (deleted) compact(g);
}

int boundset_fix_binaries_by_implications(MipState* state, double* work) {
  GlobalDomain* g = state->domain;
  const double tol = param_dbl<kRowFeasTol>(env_of(state));
  bool changed = false;
  for (int k = 0; k < g->imp_count; ++k) {
    const ImpliedBoundEntry& e = g->imp[k];
    if (e.binary < 0) continue;
    const bool contradicts = e.sense == '<' ? g->lb[e.col] > e.bound + tol : g->ub[e.col] < e.bound - tol;
    if (!contradicts) continue;
    const int y = e.binary;
    if (e.side == 0 && g->lb[y] < 0.5) {
      boundset_tighten_bound(state, y, '>', work, 1.0);
      changed = true;
    } else if (e.side == 1 && g->ub[y] > 0.5) {
      boundset_tighten_bound(state, y, '<', work, 0.0);
      changed = true;
    }
  }
  return changed ? boundset_propagate(state, work) : 0;
}

int boundset_best_implied_bounds(const MipState* state, const double* p, int* best_lo, int* best_up, int include) {
  const GlobalDomain* g = state->domain;
  SolverEnv* env = env_of(state);
  const std::size_t vars = static_cast<std::size_t>(g->n) + static_cast<std::size_t>(g->m);
  EnvBuffer<double> lo(env), up(env);
  if (!lo.alloc_zeroed(env, vars + 1) || !up.alloc_zeroed(env, vars + 1)) return 10001;
  std::copy(g->lb, g->lb + vars, lo.data());
  std::copy(g->ub, g->ub + vars, up.data());
  std::fill(best_lo, best_lo + vars, -1);
  std::fill(best_up, best_up + vars, -1);
  const auto real = [&](int k) { return k >= 0 && g->imp[k].binary < g->n; };
  for (int k = 0; k < g->imp_count; ++k) {
    const ImpliedBoundEntry& e = g->imp[k];
    if (e.binary < 0 || (!include && e.binary >= g->n)) continue;
    const double a = trigger_share(e.side, p[e.binary]);
    const int x = e.col;
    if (e.sense == '<') {
      const double v = g->ub[x] * a + e.bound * (1 - a);
      double& best = up.data()[x];
      if (v < best - kImproveTol || (v < best + kImproveTol && real(k) && best_up[x] >= 0 && !real(best_up[x]))) {
        best = v;
        best_up[x] = k;
      }
    } else {
      const double v = g->lb[x] * a + e.bound * (1 - a);
      double& best = lo.data()[x];
      if (v > best + kImproveTol || (v > best - kImproveTol && real(k) && best_lo[x] >= 0 && !real(best_lo[x]))) {
        best = v;
        best_lo[x] = k;
      }
    }
  }
  return 0;
}

int boundset_get_implied_bound(const MipState* state, int k, int* binary, double* coef, double* constant) {
  if (k < 0) {
    *binary = -1;
    return 0;
  }
  const GlobalDomain* g = state->domain;
  const ImpliedBoundEntry& e = g->imp[k];
  const double cur = e.sense == '<' ? g->ub[e.col] : g->lb[e.col];
  *binary = e.binary;
  if (e.side == 1) {
    *coef = e.bound - cur;
    *constant = cur;
  } else {
    *coef = cur - e.bound;
    *constant = e.bound;
  }
  return e.side;
}

namespace {

// Entries "y = 0 forces x <= 0" with x below the limit; f(entry) for each.
template <class F>
void each_vub(const GlobalDomain* g, int limit, F f) {
  for (int k = 0; k < g->imp_count; ++k) {
    const ImpliedBoundEntry& e = g->imp[k];
    if (e.binary < 0 || e.side != 0 || e.sense != '<' || !(e.bound < kZeroValue) || e.col >= limit) continue;
    f(e.binary, e.col);
  }
}

}  // namespace

void boundset_collect_vub_binaries(const MipState* state, const double* q, const int* excl, int* out, int limit,
                                   int* count) {
  const GlobalDomain* g = state->domain;
  each_vub(g, limit, [&](int y, int x) {
    if (q[y] < kZeroValue && q[x] < kZeroValue && out[x] < 0 && std::fabs(g->lb[x]) < kZeroValue &&
        g->ub[x] <= kVubCollectUb && (!excl || excl[y] == -1)) {
      out[x] = y;
      if (count) ++*count;
    }
  });
}

namespace {

bool vub_pair(const GlobalDomain* g, int y, int x) {
  return g->lb[y] == 0.0 && g->ub[y] == 1.0 && std::fabs(g->lb[x]) < kZeroValue && g->ub[x] <= kVubPickUb;
}

}  // namespace

void boundset_pick_vub_binaries(const MipState* state, const double* value, int* out, double* out_val, int limit,
                                int* count) {
  const GlobalDomain* g = state->domain;
  for (int x = 0; x < limit; ++x) out[x] = -1;
  each_vub(g, limit, [&](int y, int x) {
    if (!vub_pair(g, y, x)) return;
    if (out[x] < 0) {
      out[x] = y;
      out_val[x] = value[y];
      if (count) ++*count;
    } else if (value[y] < out_val[x]) {
      out[x] = y;
      out_val[x] = value[y];
    }
  });
}

void boundset_map_vub_binaries(const MipState* state, int* out, int n) {
  for (int j = 0; j < n; ++j) out[j] = -1;
  const GlobalDomain* g = state ? state->domain : nullptr;
  if (!g) return;
  each_vub(g, n, [&](int y, int x) {
    if (vub_pair(g, y, x)) out[x] = y;
  });
}
