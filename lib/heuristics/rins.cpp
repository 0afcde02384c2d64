// RINS and its relatives (see rins.h). Every list is ordered with the position as the
// last key, so equal keys keep their listed order and the same seed gives the same
// fixings.
#include "heuristics/rins.h"

#include <algorithm>
#include <cmath>

#include "mip/heursource.h"
#include "heuristics/round.h"
#include "heuristics/submip.h"
#include "mip/context.h"
#include "mip/node.h"
#include "mip/solutionset.h"
#include "mip/tree.h"
#include "model/classify.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

// The parameter rows are compile-time constants because param_dbl and param_int take them as
// template arguments in rins_update_effort.
constexpr int kRowHeuristics = param_row("Heuristics");
constexpr int kRowMIPFocus = param_row("MIPFocus");
constexpr int kRowRINS = param_row("RINS");

// Distance below which the relaxation and the source vector agree.
constexpr double kAgree = 1e-6;
// Tie-breaking noise of the keys.
constexpr double kNoise = 1e-6;
// Columns past the agreement prefix are ranked by distance, so their reduced cost and noise are
// scaled down this far to separate near-equal distances without normally reordering clearly
// different ones.
constexpr double kFineNoise = 1e-10;
// Nodes of quiet search after the incumbent from which the random fixing gets a share.
constexpr double kQuietNodes = 12357;

// Halves go up, also below zero: 2.5 gives 3 and -2.5 gives -2.
double rounded(double v) { return std::floor(v + 0.5); }

// The vector to fix at: the incumbent, else the pending start vector.
const double* source_vector(const MipState* s) {
  if (const double* e = tree_incumbent_vector(s)) return e;
  return s->best_candidate;
}

// The node's relaxation values and reduced costs (each null when absent).
struct LpPoint {
  const double* x = nullptr;
  const double* d = nullptr;
};
// The solution array holds the column values, then r->rows row entries, then the reduced costs.
// With 3 columns and 2 rows, d starts at index 5. Without an optimal relaxation both pointers stay
// null, and callers test each before reading it.
LpPoint lp_point(const MipNode* node) {
  LpPoint p;
  const NodeLpResult* r = node->result;
  if (!r || !r->solution || r->lp_status != kNodeLpOptimal) return p;
  p.x = r->solution;
  p.d = r->solution + node->owner->model->Data->NumVars + r->rows;
  return p;
}

// A candidate list: columns with their keys (pos is sorting scratch).
struct Cands {
  EnvBuffer<int> col;
  EnvBuffer<double> key;
  EnvBuffer<int> pos;
  // Indexed by column, whereas col, key and pos are indexed by list position. Sorting therefore
  // leaves it valid.
  EnvBuffer<char> listed;
  int k = 0;
  bool init(SolverEnv* env, int n) {
    return col.alloc_zeroed(env, n + 1) && key.alloc_zeroed(env, n + 1) && pos.alloc_zeroed(env, n + 1) &&
           listed.alloc_zeroed(env, n + 1);
  }
  // Neither the capacity nor a repeated column is checked here. Callers visit a column once or
  // test listed first, which keeps k within the n + 1 entries that init allocates.
  void add(int j, double kv) {
    col[k] = j;
    key[k] = kv;
    listed[j] = 1;
    ++k;
  }
};

// Fixing values of the listed columns: from src (rounded for integer columns), clamped.
void fill_values(const MipState* s, const Cands& c, const double* src_int, const double* src_cont, double* vals) {
  const double* lb = tree_local_lower_bounds(s);
  const double* ub = tree_local_upper_bounds(s);
  for (int i = 0; i < c.k; ++i) {
    const int j = c.col[i];
    const bool integer = s->col_types[j] != 'C';
    double v = integer ? rounded(src_int[j]) : src_cont[j];
    v = std::max(v, lb[j]);
    vals[i] = std::min(v, ub[j]);
  }
}

}  // namespace

// A negative step moves one toward zero and anything else becomes 1: -3 gives -2, while 0 and 2
// both give 1. Through rins_adapt_fraction a positive step raises the share of columns to fix,
// which shrinks the neighbourhood.
int rins_step_up(int step) { return step < 0 ? step + 1 : 1; }
// The mirror of rins_step_up: 2 gives 1, while 0 and -5 both give -1.
int rins_step_down(int step) { return step > 0 ? step - 1 : -1; }

// The limit applies in the direction of the step, so a fraction already outside the range is not
// pulled back by a step the other way. For example, 0.98 with s = 3 reaches 1.01 and is cut to
// 0.99, while 0.05 with s = 2 becomes 0.07 and stays there.
double rins_adapt_fraction(double f, int s) {
  if (s == 0) return f;
  f += 0.01 * s;
  if (s > 0 && f > 0.99) f = 0.99;
  if (s < 0 && f < 0.1) f = 0.1;
  return f;
}

namespace {

// Sorts the whole list by key with stable ties (keys move with their columns).
void sort_with_keys(SolverEnv* env, Cands& c, int from, int to, bool descending, EnvBuffer<double>& scratch) {
  for (int i = from; i < to; ++i) c.pos[i] = i;
  std::sort(c.pos.data() + from, c.pos.data() + to, [&](int a, int b) {
    if (c.key[a] != c.key[b]) return descending ? c.key[a] > c.key[b] : c.key[a] < c.key[b];
    return a < b;
  });
  (void)env;
  for (int i = from; i < to; ++i) scratch[i] = c.key[c.pos[i]];
  for (int i = from; i < to; ++i) c.key[i] = scratch[i];
  // The double buffer also carries the column indices; a double represents each int exactly, so
  // the cast back loses nothing.
  for (int i = from; i < to; ++i) scratch[i] = c.col[c.pos[i]];
  for (int i = from; i < to; ++i) c.col[i] = static_cast<int>(scratch[i]);
}

// The step after a completion (rins_heuristic, random order).
void rins_step(int* step, int status, double extra) {
  if (!step) return;
  if (status == kSubmipNodeLimit) {
    *step = rins_step_up(*step);
  } else if (extra <= 1 && (status == 2 || status == 3 || status == 4 || status == 6)) {
    *step = rins_step_down(*step);
  }
}

}  // namespace

// Lists the integer columns plus some continuous ones, puts those where relaxation and source
// vector agree first, picks the values and hands the list to round_fix_and_complete. Variant 0
// uses the caller's fraction; variants 1 and 2 use the adapted effort[0]. Without a source vector,
// without tree bounds or on a small model it returns 0 with *best at 1e100.
int rins_heuristic(MipNode* node, WorkerContext* worker, std::uint64_t* gen, int variant, int* step, double* best,
                   WorkTimer* work, double fraction, double budget) {
  if (best) *best = 1e100;
  MipState* s = node->owner;
  const ModelData* d = s->model->Data;
  const int n = d->NumVars;
  const double* e = source_vector(s);
  if (!e || n < kRinsMinColumns || !tree_local_lower_bounds(s)) return 0;
  node->heur_events |= variant == 0 ? kNodeEventRins0 : variant == 1 ? kNodeEventRins1 : kNodeEventRins2;
  SolverEnv* env = s->model->Env;
  const LpPoint lp = lp_point(node);
  Cands c;
  EnvBuffer<double> scratch, vals, mixed;
  if (!c.init(env, n) || !scratch.alloc_zeroed(env, n + 1) || !vals.alloc_zeroed(env, n + 1) ||
      !mixed.alloc_zeroed(env, n + 1))
    return 10001;
  for (int j = 0; j < n; ++j) {
    if (s->col_types[j] == 'C') continue;
    const double dist = lp.x ? std::fabs(lp.x[j] - e[j]) : 0.0;
    // The noise shuffles columns of equal distance. Without a relaxation every distance is 0, so
    // the integer columns come in random order.
    c.add(j, dist + misc_rand_double(gen) * kNoise);
  }
  // A continuous SOS member that is zero in both vectors is worth fixing too. The listed test
  // keeps a member of several SOS from entering twice.
  if (lp.x) {
    for (int q = 0; q < d->NumSOS; ++q)
      for (int t = d->SOSStart[q]; t < d->SOSStart[q + 1]; ++t) {
        const int j = d->SOSMember[t];
        if (s->col_types[j] == 'C' && !c.listed[j] && std::fabs(lp.x[j]) < 1e-5 && std::fabs(e[j]) < 1e-5)
          c.add(j, 0.0);
      }
  }
  // Fixing one factor makes a product of two continuous columns linear, so one per product is
  // enough. Products with an integer factor or an already listed one are skipped, since a
  // candidate for them exists. Otherwise the factor closer to the source vector is taken.
  for (int q = 0; q < d->NumBilinear; ++q) {
    const int a = d->BLVar1[q], b = d->BLVar2[q];
    if (a < 0 || b < 0 || s->col_types[a] != 'C' || s->col_types[b] != 'C' || c.listed[a] || c.listed[b]) continue;
    if (!lp.x) {
      c.add(a, 0.0);
      continue;
    }
    const double d1 = std::fabs(lp.x[a] - e[a]), d2 = std::fabs(lp.x[b] - e[b]);
    if (d1 <= d2) c.add(a, d1);
    else c.add(b, d2);
  }
  // The first sort brings the agreeing columns to the front so that m can be counted. Only then
  // can the two groups get different keys, because the new keys of the first group are no longer
  // distances.
  sort_with_keys(env, c, 0, c.k, false, scratch);
  int m = 0;
  while (m < c.k && c.key[m] <= kAgree) ++m;
  for (int i = 0; i < c.k; ++i) {
    const double rc = lp.d ? std::fabs(lp.d[c.col[i]]) : 0.0;
    // Agreeing columns are ranked by reduced cost alone, largest first, since a large one suggests
    // the column will stay where it is. The others keep their distance as the main key, nearest
    // first.
    if (i < m) c.key[i] = rc + misc_rand_double(gen) * kNoise;
    else c.key[i] += rc * kFineNoise + misc_rand_double(gen) * kFineNoise;
  }
  sort_with_keys(env, c, 0, m, true, scratch);
  sort_with_keys(env, c, m, c.k, false, scratch);

  // Values from the relaxation most of the time, from the incumbent now and then, and
  // more often so when the gap is small.
  const double* src = e;
  if (lp.x) {
    const double z = tree_incumbent_objective(s), y = node->lp_obj;
    const double g = (z - y) / (std::max(std::fabs(z), std::fabs(y)) + 1e-6);
    // J sets how rarely the source vector supplies the values: about one call in J. With z = 100
    // and y = 95 the relative gap is about 0.05 and J is 10; with z = 10 and y = 4 it is 0.6 and J
    // is 20.
    const int J = g >= 1 ? 50 : g >= 0.5 ? 20 : g >= 0.1 ? 15 : 10;
    if (misc_rand_next(gen) % J != 0) src = lp.x;
  }
  // The completion may stop at its fixing target only from list position T on. Variant 0 thus
  // tries the whole agreement prefix first, while the other variants may stop from the first
  // entry.
  int T = m;
  double b = fraction;
  if (variant != 0) {
    b = s->effort[0];
    T = 0;
  }
  // Positions mirrored around the middle are swapped at random, which brings unlikely columns to
  // the front. With five entries the pairs are 0 and 4, 1 and 3. The keys stay behind, which is
  // harmless as they are not read again.
  if (variant == 2 && c.k >= 2) {
    for (int p = 0; p < c.k / 2; ++p)
      if (misc_rand_double(gen) > 0.5) std::swap(c.col[p], c.col[c.k - 1 - p]);
  }
  if (variant == 2) fill_values(s, c, e, src, vals.data());
  else fill_values(s, c, src, src, vals.data());
  int status = 0;
  double extra = -1;
  double found = 1e100;
  const int source = variant == 2 ? kHeurRins2 : kHeurRins;
  const int rc = round_fix_and_complete(source, node, worker, c.k, c.col.data(), nullptr, vals.data(), T, b, budget,
                                        0, 0, &found, &status, &extra, work);
  if (best) *best = found;
  // The step changes only after an error-free run that submitted nothing; a success leaves the
  // neighbourhood size alone.
  if (rc == 0 && found >= 1e100) rins_step(step, status, extra);
  return rc;
}

// Fixes integer columns at the source vector, ordered by a random mix of three signs that a column
// will keep its value: agreement with the relaxation, a nonzero reduced cost there, and agreement
// with another pool vector.
int rins_random_order_heuristic(MipNode* node, WorkerContext* worker, std::uint64_t* gen, int* step, double* best,
                                WorkTimer* work, double budget) {
  if (best) *best = 1e100;
  MipState* s = node->owner;
  const ModelData* d = s->model->Data;
  const int n = d->NumVars;
  const double* e = source_vector(s);
  if (!e || !tree_local_lower_bounds(s)) return 0;
  const int pc = tree_pool_entry_count(s);
  const double* o = pc >= 2 ? tree_pool_entry_vector(s, pc - 2) : nullptr;
  SolverEnv* env = s->model->Env;
  const LpPoint lp = lp_point(node);
  Cands c;
  EnvBuffer<double> scratch, vals;
  if (!c.init(env, n) || !scratch.alloc_zeroed(env, n + 1) || !vals.alloc_zeroed(env, n + 1)) return 10001;
  // The weights are drawn once per call, so the columns of one call are ranked by the same mix and
  // the next call uses a different one.
  const double W = 10 * misc_rand_double(gen);
  const double B = misc_rand_double(gen), C = misc_rand_double(gen), D = misc_rand_double(gen);
  // The longer the search has gone without a new incumbent, the more the agreement with the other
  // pool vector counts, up to 1000 nodes. With 250 quiet nodes and D = 0.8 the bonus is 0.2.
  const double quiet = std::min(tree_explored_node_count(s) - tree_incumbent_found_at_node(s), 1000.0);
  for (int j = 0; j < n; ++j) {
    if (s->col_types[j] == 'C') continue;
    double key = 0.02 * misc_rand_double(gen) * W;
    const bool agree = lp.x && std::fabs(lp.x[j] - e[j]) < kAgree;
    if (agree) key += B;
    if (agree && lp.d && std::fabs(lp.d[j]) > 1e-6) key += C;
    if (o && std::fabs(o[j] - e[j]) < kAgree) key += quiet * D / 1000;
    c.add(j, key);
  }
  sort_with_keys(env, c, 0, c.k, true, scratch);
  fill_values(s, c, e, e, vals.data());
  int status = 0;
  double extra = -1, found = 1e100;
  // Fraction 1.0 does not fix the whole model: round_completion_target holds the target at n - 10
  // on larger models, so some columns stay free for the sub-MIP.
  const int rc = round_fix_and_complete(kHeurRinsRandom, node, worker, c.k, c.col.data(), nullptr, vals.data(), 0,
                                        1.0, budget, 0, 0, &found, &status, &extra, work);
  if (best) *best = found;
  if (rc == 0 && found >= 1e100) rins_step(step, status, extra);
  return rc;
}

namespace {

// Shuffles v[0..k): position i swaps with a drawn position below it.
void shuffle(int* v, int k, std::uint64_t* gen) {
  // The partner comes from 0..i-1 and is thus never i itself, so with two or more entries none
  // ends where it began. The unsigned cast keeps the remainder nonnegative, and lists shorter than
  // two skip the loop and its division.
  for (int i = k - 1; i >= 1; --i) std::swap(v[i], v[static_cast<unsigned>(misc_rand_next(gen)) % i]);
}

// Builds the fixing list of the guided heuristic. A marked column is not taken again, so the list
// holds at most n entries and a column stands where its first item put it.
struct Collector {
  const MipState* s;
  const double* lb;
  const double* ub;
  const double* e;
  std::uint64_t* gen;
  char* marked;
  int* list;
  int k;

  bool usable(int j) const { return lb[j] != ub[j] && !marked[j]; }
  // Columns cols[0..len) (partners may be null) by the mode's rule.
  void columns(const int* cols, const int* partners, int len, int mode) {
    for (int t = 0; t < len; ++t) {
      const int j = cols[t];
      if (!usable(j)) continue;
      bool take = s->col_types[j] != 'C';
      if (!take) {
        if (mode == 1) take = true;
        else if (mode == 2) take = std::fabs(e[j]) <= 1e-10;
        else if (mode == 3 && partners) {
          const int p = partners[t];
          // Taking one factor marks it, so the second pass with the roles swapped does not take
          // its partner for the same product.
          take = s->col_types[p] == 'C' && lb[p] != ub[p] && !marked[p];
        }
      }
      if (take) {
        marked[j] = 1;
        list[k++] = j;
      }
    }
  }
  // One item: linear part, then product firsts with seconds as partners and back.
  void item(const int* lin, int nlin, const int* first, const int* second, int nprod, int mode) {
    const int L0 = k;
    columns(lin, nullptr, nlin, mode);
    columns(first, second, nprod, mode);
    columns(second, first, nprod, mode);
    const int added = k - L0;
    // Only the columns this item added are mixed, so the order between items survives. With
    // nothing added the loop does not run and there is no division by zero.
    for (int i = L0; i < k; ++i)
      std::swap(list[i], list[L0 + static_cast<unsigned>(misc_rand_next(gen)) % static_cast<unsigned>(added)]);
  }
};

}  // namespace

// Walks the model's constraints in random order and collects their columns, so that columns
// sharing a constraint stand together in the list and tend to be fixed together.
int rins_guided_heuristic(MipNode* node, WorkerContext* worker, std::uint64_t* gen, int variant, int* step,
                          double* best, WorkTimer* work, double budget) {
  if (best) *best = 1e100;
  MipState* s = node->owner;
  node->heur_events |= kNodeEventGuided;
  const double* e = source_vector(s);
  if (!e || !tree_local_lower_bounds(s)) return 0;
  const ModelData* d = s->model->Data;
  SolverEnv* env = s->model->Env;
  const int n = d->NumVars, m = d->NumConstrs;
  const int items = m + d->NumSOS + d->NumQConstrs + d->NumBilinear;
  // Row-wise index of the linear rows.
  EnvBuffer<std::int64_t> rstart;
  EnvBuffer<int> rcol, order, list, fill;
  EnvBuffer<char> marked;
  EnvBuffer<double> vals;
  if (!rstart.alloc_zeroed(env, m + 2) || !rcol.alloc_zeroed(env, static_cast<std::size_t>(d->NumNZs) + 1) ||
      !order.alloc_zeroed(env, items + 1) || !list.alloc_zeroed(env, n + 1) || !fill.alloc_zeroed(env, m + 1) ||
      !marked.alloc_zeroed(env, n + 1) || !vals.alloc_zeroed(env, n + 1))
    return 10001;
  // Entries of row i are counted in slot i + 1, so the running sum turns counts into starts: row
  // lengths 2, 0, 3 give 0, 2, 2, 5. The second pass places each entry at its row's start plus the
  // number already filled.
  for (int j = 0; j < n; ++j)
    for (std::int64_t t = d->ColStart[j]; t < d->ColStart[j] + d->ColLen[j]; ++t) ++rstart[d->RowIndex[t] + 1];
  for (int i = 0; i < m; ++i) rstart[i + 1] += rstart[i];
  for (int j = 0; j < n; ++j)
    for (std::int64_t t = d->ColStart[j]; t < d->ColStart[j] + d->ColLen[j]; ++t) {
      const int i = d->RowIndex[t];
      rcol[rstart[i] + fill[i]++] = j;
    }
  for (int i = 0; i < items; ++i) order[i] = i;
  // One number range covers the item kinds: linear rows from 0, SOS from g1, quadratic rows from
  // g2 and bilinear terms from g3. The loop below tells the kind from these limits.
  const int g1 = m, g2 = g1 + d->NumSOS, g3 = g2 + d->NumQConstrs;
  if (misc_rand_next(gen) & 1) {
    // Bilinear, quadratic, SOS, linear rows; each group shuffled on its own.
    int k = 0;
    for (int i = g3; i < items; ++i) order[k++] = i;
    for (int i = g2; i < g3; ++i) order[k++] = i;
    for (int i = g1; i < g2; ++i) order[k++] = i;
    for (int i = 0; i < g1; ++i) order[k++] = i;
    const int nb = items - g3, nq = g3 - g2, ns = g2 - g1;
    shuffle(order.data(), nb, gen);
    shuffle(order.data() + nb, nq, gen);
    shuffle(order.data() + nb + nq, ns, gen);
    shuffle(order.data() + nb + nq + ns, g1, gen);
  } else {
    shuffle(order.data(), items, gen);
  }
  Collector col{s, tree_local_lower_bounds(s), tree_local_upper_bounds(s), e, gen, marked.data(), list.data(), 0};
  for (int t = 0; t < items; ++t) {
    const int it = order[t];
    if (it < g1) {
      col.item(rcol.data() + rstart[it], static_cast<int>(rstart[it + 1] - rstart[it]), nullptr, nullptr, 0,
               variant == 1 ? 1 : 0);
    } else if (it < g2) {
      const int q = it - g1;
      col.item(d->SOSMember + d->SOSStart[q], d->SOSStart[q + 1] - d->SOSStart[q], nullptr, nullptr, 0,
               variant == 1 ? 1 : 2);
    } else if (it < g3) {
      const int q = it - g2;
      col.item(d->QCLinInd + d->QCLinStart[q], d->QCLinStart[q + 1] - d->QCLinStart[q],
               d->QCQuadRow + d->QCQuadStart[q], d->QCQuadCol + d->QCQuadStart[q],
               d->QCQuadStart[q + 1] - d->QCQuadStart[q], variant == 1 ? 1 : 3);
    } else {
      const int q = it - g3;
      col.item(d->BLInd + d->BLStart[q], d->BLStart[q + 1] - d->BLStart[q], d->BLVar1 + q, d->BLVar2 + q, 1,
               variant == 1 ? 1 : 3);
    }
  }
  const double* lb = col.lb;
  const double* ub = col.ub;
  for (int i = 0; i < col.k; ++i) {
    const int j = list[i];
    const double v = s->col_types[j] != 'C' ? rounded(e[j]) : e[j];
    vals[i] = std::min(std::max(v, lb[j]), ub[j]);
  }
  int status = 0;
  double extra = -1, found = 1e100;
  const int rc = round_fix_and_complete(kHeurGuidedRins, node, worker, col.k, list.data(), nullptr, vals.data(), 0,
                                        s->effort[1], budget, 0, 0, &found, &status, &extra, work);
  if (best) *best = found;
  if (rc != 0 || !step) return rc;
  // Unlike rins_step, a found solution also moves the step here, and size limits are tested first,
  // so a run that hit one steps up even when it found something.
  if (status == 16 || status == 9 || status == kSubmipNodeLimit) *step = rins_step_up(*step);
  else if (found < 1e100) *step = rins_step_down(*step);
  else if (extra <= 1 && (status == 0 || status == 2 || status == 3 || status == 4 || status == 6))
    *step = rins_step_down(*step);
  return rc;
}

// Compares the first usable pool vector with the mean of up to five and fixes at the first one's
// values. With fewer than three vectors it does nothing.
int rins_pool_average_heuristic(MipNode* node, WorkerContext* worker, std::uint64_t* gen, double* best,
                                WorkTimer* work, double budget) {
  if (best) *best = 1e100;
  MipState* s = node->owner;
  const ModelData* d = s->model->Data;
  SolverEnv* env = s->model->Env;
  const int n = d->NumVars;
  EnvBuffer<double> avg, scratch, vals;
  if (!avg.alloc_zeroed(env, n + 1)) return 10001;
  const double* b = nullptr;
  int cnt = 0;
  for (int k = 0; k < tree_pool_entry_count(s) && cnt < 5; ++k) {
    const double* v = tree_pool_entry_vector(s, k);
    if (!v) continue;
    if (!b) b = v;
    for (int j = 0; j < n; ++j) avg[j] += v[j];
    ++cnt;
  }
  if (cnt <= 2 || !tree_local_lower_bounds(s)) return 0;
  for (int j = 0; j < n; ++j) avg[j] /= cnt;
  Cands c;
  if (!c.init(env, n) || !scratch.alloc_zeroed(env, n + 1) || !vals.alloc_zeroed(env, n + 1)) return 10001;
  const bool bit = misc_rand_next(gen) % 2 == 1;
  for (int j = 0; j < n; ++j) {
    // Tiny differences are rounding errors of the mean and are set to 0, so that the exact test
    // below recognises agreement. Values 1, 1, 0 give a mean of 0.667 and a distance of 0.333. On
    // a random half of the calls agreeing continuous columns join the list.
    double dist = std::fabs(avg[j] - b[j]);
    if (dist < 1e-6) dist = 0;
    if (s->col_types[j] != 'C' || (dist == 0 && bit)) c.add(j, dist + misc_rand_double(gen) * kNoise);
  }
  sort_with_keys(env, c, 0, c.k, true, scratch);
  fill_values(s, c, b, b, vals.data());
  double found = 1e100;
  const int rc = round_fix_and_complete(kHeurPoolAverage, node, worker, c.k, c.col.data(), nullptr, vals.data(), 0,
                                        1.0, budget, 0, 0, &found, nullptr, nullptr, work);
  if (best) *best = found;
  return rc;
}

void rins_update_effort(MipState* state, int s1, int s2) {
  state->effort[0] = rins_adapt_fraction(state->effort[0], s1);
  state->effort[1] = rins_adapt_fraction(state->effort[1], s2);
  // Applied after the adaptation, so quadratically constrained models keep fractions of at least
  // 0.8 whatever the steps say.
  if (misc_model_is_qcp(state->model)) {
    state->effort[0] = std::max(state->effort[0], 0.8);
    state->effort[1] = std::max(state->effort[1], 0.8);
  }
  const SolverEnv* env = state->model->Env;
  const double H = param_dbl<kRowHeuristics>(env);
  const double T = tree_search_meter_work(state, nullptr);
  if (param_int<kRowMIPFocus>(env) == 4) {
    state->rins_share[0] = 0.8 * H * T;
    state->rins_share[1] = 0.1 * H * T;
    return;
  }
  const MipState* r = state->root ? state->root : state;
  // If neither condition holds, the share keeps its earlier value. With H = 0.05 and T = 1000 it
  // becomes 5.
  if (tree_incumbent_found_at_node_or_inf(state) < r->explored - kQuietNodes || param_int<kRowRINS>(env) > 0)
    state->rins_share[0] = 0.1 * H * T;
}
