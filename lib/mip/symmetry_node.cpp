// Symmetry at nodes and at the root: orbital fixing by the full or the cheap search, the
// node flag, the root's symmetry search and the images of valid global tightenings.
//
// The bounds orbital fixing reads at a node are the global bounds (every one of them
// holds for every solution better than the cutoff, so the group maps them onto bounds
// that hold as well) and the bounds branching put into the node's chain. Fixings that
// break symmetry (orbital fixing itself, the root's orbit fixings) are not read: the
// group does not map them onto valid bounds.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "mip/boundset.h"
#include "mip/node.h"
#include "mip/restart.h"
#include "mip/symmetry.h"
#include "mip/tree.h"
#include "model/model.h"
#include "presolve/propset.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kRowSymmFixPasses = param_row("QUOR_PAR_SYMMFIXPASSES");
constexpr int kRowDualReductions = param_row("DualReductions");
constexpr int kRowAggregate = param_row("Aggregate");
// The restart level of a request that presolve aggregate symmetric columns.
constexpr int kSymmRestartLevel = 4;
// Absolute tolerance for two bounds to count as the same, so that a permutation may map one column
// onto the other.
constexpr double kEqualBound = 1e-10;
// A bound change of this size or less is not worth making, so re-deriving a bound that already
// holds yields no change.
constexpr double kChangeTol = 1e-6;

// A null work pointer switches the accounting off for the whole call.
void charge(double* work, double v) {
  if (work) *work += v;
}

// Generators of kinds 1 to 3 are counted in gen_integer. A structure with only kinds 4 and 5 moves
// continuous columns alone and gives orbital fixing nothing to do.
bool moves_integer(const SymmetryStructure* st) { return st && st->gen_integer > 0; }

long long gcd_ll(long long a, long long b) {
  while (b) {
    const long long r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// lcm within the int range; -1 on overflow.
long long lcm_int(long long a, long long b) {
  // Zero stands for "no value yet" and is neutral here, so callers can start an accumulation from
  // 0.
  if (a == 0) return b;
  if (b == 0) return a;
  // Dividing before multiplying keeps the intermediate small: with both arguments in the int range
  // the product fits a long long, and the range test sees the true value.
  const long long l = a / gcd_ll(a, b) * b;
  return l > INT_MAX ? -1 : l;
}

// The period of a cycle's values (cycle length when nothing shorter is found); 0 when
// every value is equal (any power keeps it).
int cycle_period(const int* cyc, int L, const double* v) {
  // The result is a shift along the cycle that leaves the values in place. L itself is valid for
  // any cycle, because shifting by the full length is the identity, so giving up early only loses
  // strength.
  bool equal = true, binary = true;
  int ones = 0;
  for (int i = 0; i < L; ++i) {
    const double x = v[cyc[i]];
    equal = equal && std::fabs(x - v[cyc[0]]) <= kEqualBound;
    if (x == 1.0) ++ones;
    else if (x != 0.0) binary = false;
  }
  if (equal) return 0;
  if (!binary) return L;
  // A 0/1 pattern repeated r times has its ones and its zeros both in multiples of r, so r divides
  // g. Each d tries r = g / d, the most repetitions first. For 1 0 1 0 1 0 1 0, L = 8 and g = 4,
  // so d = 1 gives the shift 2, which passes. With g of 2 or 3 the loop has no round and L is
  // returned.
  const int g = static_cast<int>(gcd_ll(ones, L - ones));
  if (g == 1) return L;
  for (int d = 1; d < std::min(g / 2, 5); ++d) {
    if (g % d != 0) continue;
    const int shift = L / (g / d);
    bool ok = true;
    for (int i = 0; i < L && ok; ++i) ok = std::fabs(v[cyc[i]] - v[cyc[(i + shift) % L]]) <= kEqualBound;
    if (ok) return shift;
  }
  return L;
}

}  // namespace

// Modes 0 and 1 rule the full search out and modes from 2 up force it. For negative modes the
// structure can decide first (-1 and -2), and otherwise the flag left by symmetry_update_node_flag
// does, where only the value 2 selects it.
bool symmetry_use_full_search(const MipState* s, const MipNode* node) {
  const int mode = s->cut.symmetry;
  const SymmetryStructure* st = symmetry_structure_of(s);
  if (mode >= 2) return true;
  if (mode == 0 || mode == 1) return false;
  if (mode == -1 && st && st->binary_orbits == 2) return true;
  if (mode == -2 && st && st->gen_cycles > 0) return true;
  return node && node->data && node->data->symmetry == 2;
}

// The flag becomes 1 even without a usable structure. It rises to 2 when the orbits hold at least
// a fifth of the columns and symmetry work is at most a tenth of the summed work plus 1e8, so
// early nodes pass the work test easily.
void symmetry_update_node_flag(MipState* s, MipNode* node, int orbit_cols, double*) {
  if (!node || !node->data) return;
  node->data->symmetry = 1;
  const SymmetryStructure* st = symmetry_structure_of(s);
  if (!moves_integer(st)) return;
  const int n = s->model->Data->NumVars;
  const double symm_work = s->symm ? s->symm->work : 0.0;
  if (orbit_cols >= 0.2 * n && symm_work <= 0.1 * s->summed_work + 1e8) node->data->symmetry = 2;
}

// Works in two stages. Each generator is first tried alone, cycle generators through a power that
// keeps the bounds, and involutions that fail are set aside. Then pairs of those set aside are
// multiplied, since two permutations that each break the bounds can keep them together.
int symmetry_cheap_search(SolverEnv* env, const SymmetryStructure* st, int n, int* labels, const double* bounds,
                          const int* cell_start, const int* order, int* count, double* work) {
  *count = 0;
  // Each column starts as its own orbit, labelled by its position in the order. Labels therefore
  // stay within 0 to n - 1 and can index an array of size n.
  for (int p = 0; p < n; ++p) labels[order[p]] = p;
  charge(work, 3.0 * n);
  auto equal = [bounds](int a, int b) { return std::fabs(bounds[a] - bounds[b]) <= kEqualBound; };
  // Involutions that move some column onto an unequal bound are kept as segments (their
  // pairs, unequal ones first): the product of two of them may keep every bound.
  const int cap = st->gen_start[st->gen_integer] + 1;
  // A generator sets aside at most one segment, no longer than its own entries, which bounds both
  // the segment count and the pair storage.
  EnvBuffer<int> seg_pairs, seg_start, seg_bad, perm_a, perm_b, moved;
  if (!seg_pairs.alloc_zeroed(env, static_cast<std::size_t>(cap)) ||
      !seg_start.alloc_zeroed(env, static_cast<std::size_t>(st->gen_integer) + 2) ||
      !seg_bad.alloc_zeroed(env, static_cast<std::size_t>(st->gen_integer) + 1) ||
      !perm_a.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !perm_b.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !moved.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return 10001;
  int segments = 0, used = 0;
  // Appends the pairs (src[k], img[k]) as a segment when some pair is unequal.
  auto set_aside = [&](int pairs, auto pair_at) {
    int bad = 0;
    for (int k = 0; k < pairs; ++k) {
      const auto [x, y] = pair_at(k);
      if (!equal(x, y)) ++bad;
    }
    charge(work, 2.0 * pairs);
    if (bad == 0 || pairs == 0) return;
    seg_start[segments] = used;
    seg_bad[segments] = bad;
    // The first pass writes the unequal pairs and the second the equal ones. The product stage
    // relies on this order when it looks at the first seg_bad pairs only.
    for (int pass = 0; pass < 2; ++pass)
      for (int k = 0; k < pairs; ++k) {
        const auto [x, y] = pair_at(k);
        if (equal(x, y) != (pass == 1)) continue;
        seg_pairs[used++] = x;
        seg_pairs[used++] = y;
      }
    seg_start[++segments] = used;
  };
  for (int gi = 0; gi < st->gen_integer; ++gi) {
    const int b = st->gen_start[gi], e = st->gen_start[gi + 1];
    if (st->kind[gi] == kSymmCycles) {
      // Index of this generator among the kind-2 ones: kind-2 generators come first.
      const int c0 = st->cycle_first[gi], c1 = st->cycle_first[gi + 1];
      // p is the common multiple of the periods of the cycles, 0 while each cycle seen has equal
      // values. H is the power that turns the generator into an involution. Cycles of lengths 4
      // and 3 give H = lcm(2, 3) = 6: the 4-cycle shifts by 6 % 4 = 2, swapping opposite elements,
      // and the 3-cycle by 0.
      long long p = 0, H = 0;
      bool abandon = false;
      for (int c = c0; c < c1 && !abandon; ++c) {
        const int* cyc = st->entries + st->cycle_start[c];
        const int L = st->cycle_start[c + 1] - st->cycle_start[c];
        const int per = cycle_period(cyc, L, bounds);
        charge(work, 4.0 * L);
        H = lcm_int(H, L % 2 == 0 ? L / 2 : L);
        if (H < 0) abandon = true;
        if (per == 0) continue;
        p = lcm_int(p, per);
        if (p < 0) abandon = true;
      }
      // An overflowing multiple drops the whole generator, its H-th power included; only possible
      // merges are lost.
      if (abandon) continue;
      // With p = 0 the values are equal along each cycle, so the generator itself keeps the
      // bounds.
      const long long shift = p == 0 ? 1 : p;
      bool any = false;
      for (int c = c0; c < c1; ++c) {
        const int* cyc = st->entries + st->cycle_start[c];
        const int L = st->cycle_start[c + 1] - st->cycle_start[c];
        // The same power is applied to all cycles, reduced by each length. With p = 6, a cycle of
        // length 8 moves by 6 and one of length 3 stays fixed.
        const int sh = static_cast<int>(shift % L);
        if (sh == 0) continue;
        any = true;
        for (int i = 0; i < L; ++i) {
          const int x = cyc[i], y = cyc[(i + sh) % L];
          symmetry_merge_orbits(n, 1, &x, &y, nullptr, cell_start, labels, order, work);
        }
      }
      if (any) ++*count;
      // The H-th power is an involution: its pairs, each once.
      if (H != 0 && H != p) {
        int pairs = 0;
        for (int c = c0; c < c1; ++c) {
          const int* cyc = st->entries + st->cycle_start[c];
          const int L = st->cycle_start[c + 1] - st->cycle_start[c];
          const int sh = static_cast<int>(H % L);
          if (sh == 0) continue;
          // For even L the shift is L / 2 whenever it is not 0, so i and its partner swap, and the
          // test i < partner takes each swap once. The arrays moved and perm_a only hold these
          // pairs for the moment.
          for (int i = 0; i < L; ++i)
            if (i < (i + sh) % L) moved[pairs++] = cyc[i], perm_a[pairs - 1] = cyc[(i + sh) % L];
        }
        set_aside(pairs, [&](int k) { return std::pair<int, int>(moved[k], perm_a[k]); });
      }
    } else {
      bool good = true;
      // The entries of a pair-stored generator alternate between a column and its image, hence the
      // step of 2.
      for (int k = b; k < e && good; k += 2) good = equal(st->entries[k], st->entries[k + 1]);
      charge(work, 2.0 * (e - b));
      if (!good) {
        set_aside((e - b) / 2, [&](int k) { return std::pair<int, int>(st->entries[b + 2 * k], st->entries[b + 2 * k + 1]); });
        continue;
      }
      for (int k = b; k < e; k += 2)
        symmetry_merge_orbits(n, 1, &st->entries[k], &st->entries[k + 1], nullptr, cell_start, labels, order, work);
      ++*count;
    }
  }
  if (segments < 2) return 0;
  // Both maps must be the identity before the product stage, and perm_a may still hold pairs from
  // above. Each round below writes only the entries of its segments and puts them back afterwards,
  // so no full reset is needed per pair.
  for (int j = 0; j < n; ++j) perm_a[j] = j, perm_b[j] = j;
  charge(work, 2.0 * n);
  for (int i = 0; i < segments; ++i) {
    const int* si = seg_pairs.data() + seg_start[i];
    const int ni = (seg_start[i + 1] - seg_start[i]) / 2;
    for (int k = 0; k < ni; ++k) perm_a[si[2 * k]] = si[2 * k + 1], perm_a[si[2 * k + 1]] = si[2 * k];
    charge(work, 2.0 * ni);
    for (int j = i + 1; j < segments; ++j) {
      // If b(a(z)) keeps the bounds, then a and b send each column to equal bounds, as a is its
      // own inverse. They then move the same columns onto unequal bounds, so the numbers of
      // unequal pairs must agree.
      if (seg_bad[j] != seg_bad[i]) continue;
      const int* sj = seg_pairs.data() + seg_start[j];
      const int nj = (seg_start[j + 1] - seg_start[j]) / 2;
      // Segment i is an involution: its inverse is itself.
      bool ok = true;
      // A cheap filter over the unequal pairs of segment j, where one match per pair is enough.
      // The loop over the moved columns further down decides whether the product really keeps the
      // bounds.
      for (int k = 0; k < seg_bad[j] && ok; ++k) {
        const int x = sj[2 * k], y = sj[2 * k + 1];
        ok = equal(x, perm_a[y]) || equal(y, perm_a[x]);
      }
      charge(work, 3.0 * seg_bad[j]);
      if (!ok) continue;
      for (int k = 0; k < nj; ++k) perm_b[sj[2 * k]] = sj[2 * k + 1], perm_b[sj[2 * k + 1]] = sj[2 * k];
      // The product z -> b(a(z)) over the columns either moves.
      int cnt = 0;
      // Columns of segment j that segment i also moves are left out of the second loop, so each
      // column appears once and moved cannot outgrow n.
      for (int k = 0; k < 2 * ni; ++k) moved[cnt++] = si[k];
      for (int k = 0; k < 2 * nj; ++k)
        if (perm_a[sj[k]] == sj[k]) moved[cnt++] = sj[k];
      bool keeps = true, moves = false;
      for (int k = 0; k < cnt && keeps; ++k) {
        // With bounds 0 1 0 1, a swapping 0-1 and 2-3, and b swapping 0-3 and 1-2, both break the
        // bounds. The product sends 0 to 1 to 2 and 1 to 0 to 3, which keeps them and gives the
        // orbits {0, 2} and {1, 3}.
        const int z = moved[k], w = perm_b[perm_a[z]];
        if (w == z) continue;
        moves = true;
        keeps = equal(z, w);
      }
      charge(work, 4.0 * cnt);
      if (keeps && moves) {
        for (int k = 0; k < cnt; ++k) {
          const int z = moved[k], w = perm_b[perm_a[z]];
          if (w != z) symmetry_merge_orbits(n, 1, &z, &w, nullptr, cell_start, labels, order, work);
        }
        ++*count;
      }
      // Restores the identity for the next j; a leftover entry would corrupt the next product.
      for (int k = 0; k < 2 * nj; ++k) perm_b[sj[k]] = sj[k];
    }
    for (int k = 0; k < 2 * ni; ++k) perm_a[si[k]] = si[k];
  }
  return 0;
}

// Must run while the child's lists hold branching changes alone. The counts mark a prefix of each
// list, and valid_node_bounds reads just that prefix, so changes appended later stay out of it.
void symmetry_note_branching(MipNode* child) {
  child->sym_head[0] = child->ngen;
  child->sym_head[1] = child->nzero;
  child->sym_head[2] = child->none;
}

namespace {

// Global bounds with the branching changes of the node's chain applied.
void valid_node_bounds(MipNode* node, int n, double* lb, double* ub, double* work) {
  const MipState* s = node->owner;
  std::memcpy(lb, tree_local_lower_bounds(s), sizeof(double) * static_cast<std::size_t>(n));
  std::memcpy(ub, tree_local_upper_bounds(s), sizeof(double) * static_cast<std::size_t>(n));
  // The chain can be walked from the node upwards because a change is applied only where it
  // tightens, which makes the order irrelevant.
  for (MipNode* a = node; a; a = a->parent) {
    const NodeChange* g = node_general_changes(a);
    // The second test guards against a list that is now shorter than the recorded count.
    for (int k = 0; k < a->sym_head[0] && k < a->ngen; ++k) {
      const int j = g[k].col;
      // A sense other than '<' and '>' passes both tests and so acts on both bounds, as a fixing
      // does.
      if (g[k].sense != '>' && g[k].value < ub[j]) ub[j] = g[k].value;
      if (g[k].sense != '<' && g[k].value > lb[j]) lb[j] = g[k].value;
    }
    const int* z = node_zero_list(a);
    for (int k = 0; k < a->sym_head[1] && k < a->nzero; ++k) ub[z[k]] = std::fmin(ub[z[k]], 0.0);
    const int* o = node_one_list(a);
    for (int k = 0; k < a->sym_head[2] && k < a->none; ++k) lb[o[k]] = std::fmax(lb[o[k]], 1.0);
    charge(work, 2.0 + a->sym_head[0] + a->sym_head[1] + a->sym_head[2]);
  }
  charge(work, 2.0 * n);
}

}  // namespace

// On side 0 the permutations keep the lower bounds, and upper bounds are carried across orbits. If
// three binaries with lower bound 0 form an orbit and branching set one upper bound to 0, the
// aggregate is 0 and the other two are fixed at 0 as well.
int symmetry_node_orbit_fixing(MipNode** slot, int* labels_in, int* count, double* work) {
  *count = -1;
  MipNode* node = *slot;
  if (!node->data || node->data->symmetry == 0) return 0;
  MipState* s = node->owner;
  const SymmetryStructure* st = symmetry_structure_of(s);
  if (!st) return 0;
  SolverEnv* env = s->model->Env;
  const int n = s->model->Data->NumVars;
  // The structure's arrays are indexed by column, so one built for another column count cannot be
  // used.
  if (st->n != n) return 0;
  EnvBuffer<int> own_labels, cols;
  EnvBuffer<double> scratch;
  EnvBuffer<char> senses;
  if ((!labels_in && !own_labels.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) ||
      !scratch.alloc_unset(env, 4u * static_cast<std::size_t>(n) + 1) ||
      !cols.alloc_unset(env, static_cast<std::size_t>(n) + 1) || !senses.alloc_unset(env, static_cast<std::size_t>(n) + 1))
    return 10001;
  int* labels = labels_in ? labels_in : own_labels.data();
  // Each part of the scratch is written before it is read: the bounds by
  // valid_node_bounds, the aggregates and the change lists below.
  double* alb = scratch.data();
  double* aub = alb + n;
  double* agg = aub + n;
  double* vals = agg + n;
  valid_node_bounds(node, n, alb, aub, work);
  const int side = st->side;
  int gens = 0;
  if (symmetry_use_full_search(s, node)) {
    // Only the bound array the permutations must keep is passed, lower on side 0 and upper on side
    // 1. The flag is then set again from the new orbits, so a node can drop back to the cheap
    // search.
    SymmetryResult r{};
    if (int rc = symmetry_find_permutations(s, node, side == 0 ? alb : nullptr, side == 1 ? aub : nullptr, 0, 0, &r,
                                            labels, 0, work);
        rc != 0)
      return rc;
    gens = r.generators;
    symmetry_update_node_flag(s, node, r.orbit_cols, work);
  } else {
    if (int rc = symmetry_cheap_search(env, st, n, labels, side == 0 ? alb : aub, st->orbit_start, st->order, &gens,
                                       work);
        rc != 0)
      return rc;
  }
  // Without a permutation each orbit is a single column and nothing can be carried over; count
  // stays -1.
  if (gens == 0) return 0;
  const char* types = s->col_types;
  // These are the node's current bounds, including fixings that break symmetry. They serve only to
  // decide whether a change is still needed; the aggregates come from alb and aub.
  const double* nlb = node_lower_bounds(node);
  const double* nub = node_upper_bounds(node);
  for (int p = 0; p < n; ++p) agg[p] = side == 0 ? 1e100 : -1e100;
  for (int j = 0; j < n; ++j) {
    if (types[j] == 'C' || labels[j] < 0 || labels[j] >= n) continue;
    double& a = agg[labels[j]];
    // Continuous columns neither contribute to the aggregate nor receive it.
    a = side == 0 ? std::min(a, aub[j]) : std::max(a, alb[j]);
  }
  charge(work, 5.0 * n);
  int nchg = 0;
  for (int j = 0; j < n; ++j) {
    if (types[j] == 'C' || labels[j] < 0 || labels[j] >= n) continue;
    const double a = agg[labels[j]];
    if (side == 0 && nub[j] > a + kChangeTol) cols[nchg] = j, vals[nchg] = a, senses[nchg++] = '<';
    if (side == 1 && nlb[j] < a - kChangeTol) cols[nchg] = j, vals[nchg] = a, senses[nchg++] = '>';
  }
  charge(work, 6.0 * n);
  // Into the node's bound arrays (its children start from them); the head stays where it
  // is, as the node solve promises.
  if (nchg > 0) node_tighten_bounds(node, nchg, cols.data(), vals, senses.data(), work);
  *count = nchg;
  return 0;
}

// Leaves before any allocation when orbital fixing cannot apply, so the call is cheap at nodes
// without symmetry.
int symmetry_node_hook(MipNode** slot, double* work) {
  MipNode* node = *slot;
  const MipState* s = node->owner;
  if (s->cut.symmetry == 0 || !node->data || node->data->symmetry == 0) return 0;
  if (!moves_integer(symmetry_structure_of(s))) return 0;
  int count = 0;
  return symmetry_node_orbit_fixing(slot, nullptr, &count, work);
}

// The caller tightens j itself; this covers the rest of its orbit. It requires a bound valid for
// the whole problem, since an image of a symmetry-breaking fixing could cut off every optimal
// point.
void symmetry_image_tightening(MipState* s, int j, char sense, double v, double* work) {
  const SymmetryStructure* st = symmetry_structure_of(s);
  GlobalDomain* g = s->domain;
  if (!st || !g || j < 0 || j >= st->n) return;
  const int start = st->orbit_start[j];
  // An orbit is a contiguous run of the order, and its members share the same orbit_start, so the
  // walk ends at the first column with another one.
  for (int p = start; p < st->n && st->orbit_start[st->order[p]] == start; ++p) {
    const int k = st->order[p];
    // Tested again for each member, because the change made for an earlier one may have shown
    // infeasibility.
    if (k == j || propset_is_infeasible(g->engine)) continue;
    const bool improves = sense == '<' ? v < g->ub[k] - kChangeTol : v > g->lb[k] + kChangeTol;
    if (improves) propset_change_bound(g->engine, k, sense, work, v);
    charge(work, 3.0);
  }
}

int symmetry_root_search(MipNode** slot, int small_budget, int* done, double* work) {
  MipNode* node = *slot;
  MipState* s = node->owner;
  SymmetryState* ss = symmetry_state_of(s);
  if (!ss) return 10001;
  SolverEnv* env = s->model->Env;
  for (int round = 0; round < 2; ++round) {
    *done = 0;
    // The old structure goes first, so a non-null structure after the detection belongs to this
    // round.
    symmetry_free_orbits(env, &ss->structure);
    SymmetryResult r{};
    if (int rc = symmetry_find_permutations(s, node, nullptr, nullptr, small_budget, 0, &r, nullptr, 1, work); rc != 0)
      return rc;
    if (r.status == kSymmRanToEnd) {
      *done = 1;
      // A complete search that leaves no structure also relaxes mode 1 to -1.
      if (s->cut.symmetry == 1 && !ss->structure) s->cut.symmetry = -1;
    }
    symmetry_update_node_flag(s, node, r.orbit_cols, work);
    // The second round only detects: it ends here, before any fixing, so the structure it finds is
    // kept.
    if (round == 1 || !ss->structure || param_int<kRowSymmFixPasses>(env) == 0) break;
    if (s->status != kMipInProgress) break;
    if (s->obj_step > 0) boundstr_symmetry_objective_fixing(node, work);
    // The objective fixing may have released the structure, so it is looked up again before the
    // row tightening.
    if (ss->structure) {
      if (int rc = boundstr_symmetry_row_tightening(node, small_budget, work); rc != 0) return rc;
    }
    // A further round is needed only when the fixings released the structure and the node is still
    // feasible.
    if (ss->structure || node->status == NodeStatus::Infeasible) break;
  }
  return 0;
}

int symmetry_root_continuous_step(MipNode* node, double* work) {
  MipState* s = node->owner;
  const SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  if (s->cut.symmetry == 0 || env->SubMipLevel != 0 || param_int<kRowDualReductions>(env) == 0 ||
      d->NumNZs >= 2000000000 || model->SymmAggClasses > 0 || n == 0)
    return 0;
  int integers = 0;
  for (int j = 0; j < n; ++j) integers += s->col_types[j] != 'C';
  // More than a quarter non-continuous columns rules the step out: 300 of 1000 is too many, 250
  // still passes.
  if (static_cast<double>(integers) > 0.25 * static_cast<double>(n)) return 0;
  SymmetryState* ss = symmetry_state_of(s);
  if (!ss) return 10001;
  symmetry_free_orbits(env, &ss->structure);
  // Merging each orbit into one column would remove orbit_cols - orbits columns. With n = 1000,
  // 300 columns in 50 orbits save 250, above the limit of 100, so a restart is requested.
  SymmetryResult found{};
  if (int rc = symmetry_find_permutations(s, node, nullptr, nullptr, 0, 1, &found, nullptr, 1, work); rc != 0)
    return rc;
  // A restart model is presolved like this one: after a restart the request would only
  // repeat itself when presolve cannot merge the orbits.
  if (param_int<kRowAggregate>(env) != 0 && tree_root_state(s)->restart_count == 0 &&
      found.orbit_cols - found.orbits > 0.1 * n)
    restart_note_event_level(s, kSymmRestartLevel);
  return 0;
}

int symmetry_root_step(MipNode** slot, int pass, int final, int* done, double* work) {
  MipState* s = (*slot)->owner;
  if (*done || s->cut.symmetry == 0 || s->model->Env->SubMipLevel != 0 || s->model->Data->NumNZs >= 2000000000)
    return 0;
  if (!final && pass != 1 && pass != 3) return 0;
  // The final call searches without the small budget, whatever the mode.
  const int small = final ? 0 : s->cut.symmetry <= 1;
  if (int rc = symmetry_root_search(slot, small, done, work); rc != 0) return rc;
  // Fixings made during the search can empty the global domain, and the node's status has to show
  // it.
  if (s->domain && boundset_is_infeasible(s->domain)) node_set_status(*slot, NodeStatus::Infeasible);
  return 0;
}
