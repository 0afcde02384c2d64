// Images of pool cuts under the symmetry generators (see symmcut.h).
//
// Every generator is spread into a column permutation p (identity elsewhere, reset after
// each use); generators stored as cycles give their powers as well, up to the order of
// the generator (at most 999 powers). For one permutation the cuts that hold a moved
// column are mapped through p, and an image the point violates goes to the node with
// the type and rank of its source. A cut gives at most kImagesPerCut images per call.
// Generators are taken from a random start, so that different models and states spread
// the budget differently; the draw uses the model's seed, the state's restart count and
// the explored-node count, never the clock.
#include "cuts/symmcut.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mip/cut_shared.h"
#include "mip/cutset.h"
#include "mip/node.h"
#include "mip/standin_sideeffect.h"
#include "mip/symmetry.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/misc_numeric.h"
#include "runtime/sort.h"

namespace {

// An image must beat its right-hand side by this much.
constexpr double kMinViolation = 0.001;
// Per-term tolerance of the violation test over the local bounds.
constexpr double kTermTolerance = 1e-5;
// Images one pool cut may give in a call.
constexpr int kImagesPerCut = 10;
// The order of a cycle generator is capped here: powers 1 .. kMaxOrder - 1 are tried.
constexpr long long kMaxOrder = 1000;

void charge(double* work, double v) { *work += v; }

struct Images {
  MipNode* node;
  const CutList* act;
  const double* x;
  const double* lb;
  const double* ub;
  int n;
  int* perm;
  int* moved;
  int moved_count;
  std::int64_t entries;  // column-index entries over the moved columns
  int* collected;
  char* seen;
  int* img_ind;
  double* img_val;
  int* image_count;  // per active cut
  int* cut_count;
  double* work;
};

bool indexed(const CutList* act, int n) { return act->col_start && act->col_cut && act->columns >= n; }

// Entries of the active list's column index over column j; without an index every cut
// may hold it, so the list's nonzeros stand in.
std::int64_t index_entries(const CutList* act, int n, int j) {
  if (!indexed(act, n)) return act->nonzeros > 0 ? act->nonzeros : 1;
  return act->col_start[j + 1] - act->col_start[j];
}

// The violated images of the active cuts under one permutation. 0 or the error of the
// cut addition.
int add_images(Images& m) {
  if (m.entries == 0) return 0;
  const CutList* act = m.act;
  const int n = m.n;
  int ncand = 0;
  const bool by_index = indexed(act, n) && 2 * m.entries < act->nonzeros;
  if (by_index) {
    // Cuts behind the index's leading part are not in it: they are looked at whole.
    for (int t = 0; t < m.moved_count; ++t) {
      const int j = m.moved[t];
      charge(m.work, 2);
      for (std::int64_t q = act->col_start[j]; q < act->col_start[j + 1]; ++q) {
        const int c = act->col_cut[q];
        charge(m.work, 3);
        if (c < 0 || c >= act->count || m.seen[c]) continue;
        m.seen[c] = 1;
        m.collected[ncand++] = c;
      }
    }
    for (int c = std::max(act->indexed, 0); c < act->count; ++c)
      if (!m.seen[c]) {
        m.seen[c] = 1;
        m.collected[ncand++] = c;
      }
    for (int t = 0; t < ncand; ++t) m.seen[m.collected[t]] = 0;
  }
  const int total = by_index ? ncand : act->count;
  for (int t = 0; t < total; ++t) {
    const int c = by_index ? m.collected[t] : t;
    const CutRecord* r = act->records[c];
    charge(m.work, 2);
    if (!r || r->len <= 0 || cutset_type_unchecked(r->type) || m.image_count[c] >= kImagesPerCut) continue;
    bool moves = false;
    for (int q = 0; q < r->len && !moves; ++q) {
      charge(m.work, 2);
      moves = r->ind[q] >= 0 && r->ind[q] < n && m.perm[r->ind[q]] != r->ind[q];
    }
    if (!moves) continue;
    double a = 0;
    for (int q = 0; q < r->len; ++q) {
      const int y = r->ind[q] >= 0 && r->ind[q] < n ? m.perm[r->ind[q]] : r->ind[q];
      m.img_ind[q] = y;
      m.img_val[q] = r->val[q];
      a += r->val[q] * m.x[y];
    }
    charge(m.work, 6.0 * r->len);
    const double diff = a - r->rhs;
    const double viol = r->sense == '=' ? std::fabs(diff) : diff;
    if (!(viol > kMinViolation)) continue;
    if (!cut_row_violation(r->len, m.img_ind, m.img_val, r->sense, m.lb, m.ub, m.x, r->rhs, 0.0, kTermTolerance))
      continue;
    // Two permutations can give the same image in different column orders; in column
    // order the side list's equality test drops the second.
    sort_int_asc_dbl(r->len, m.img_ind, m.img_val);
    charge(m.work, 2.0 * r->len);
    const SideEffectCuts* list = m.node ? m.node->side_cuts : nullptr;
    const int before = list ? list->count : 0;
    if (int rc = sideeffect_add_cut(m.node, r->len, m.img_ind, m.img_val, r->sense, r->type, r->level, m.work, r->rhs,
                                    1.0);
        rc != 0)
      return rc;
    if (list && list->count == before) continue;
    ++*m.cut_count;
    ++m.image_count[c];
  }
  return 0;
}

void reset(Images& m) {
  for (int t = 0; t < m.moved_count; ++t) m.perm[m.moved[t]] = m.moved[t];
  charge(m.work, 3.0 * m.moved_count);
  m.moved_count = 0;
  m.entries = 0;
}

void move(Images& m, int from, int to) {
  m.perm[from] = to;
  m.moved[m.moved_count++] = from;
  m.entries += index_entries(m.act, m.n, from);
}

long long gcd(long long a, long long b) {
  while (b) {
    const long long t = a % b;
    a = b;
    b = t;
  }
  return a;
}

}  // namespace

int symmcut_separate(MipNode* node, const double* x, int* cut_count, double* work) {
  MipState* s = node ? node->owner : nullptr;
  const SymmetryStructure* st = symmetry_structure_of(s);
  if (!st || !x || !s->cuts || s->cuts->active.count == 0 || st->gen_count <= 0) return 0;
  if (!node->data || node->data->symmetry == 0) return 0;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = st->n;
  if (n != d->NumVars) return 0;
  double local_work = 0;
  if (!work) work = &local_work;
  const CutList& act = s->cuts->active;
  int longest = 1;
  for (int c = 0; c < act.count; ++c)
    if (act.records[c]) longest = std::max(longest, act.records[c]->len);
  EnvBuffer<int> perm, moved, collected, img_ind, image_count;
  EnvBuffer<double> img_val;
  EnvBuffer<char> seen;
  if (!perm.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !moved.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !collected.alloc_zeroed(env, static_cast<std::size_t>(act.count) + 1) ||
      !seen.alloc_zeroed(env, static_cast<std::size_t>(act.count) + 1) ||
      !image_count.alloc_zeroed(env, static_cast<std::size_t>(act.count) + 1) ||
      !img_ind.alloc_zeroed(env, static_cast<std::size_t>(longest) + 1) ||
      !img_val.alloc_zeroed(env, static_cast<std::size_t>(longest) + 1))
    return 10001;
  for (int j = 0; j < n; ++j) perm[j] = j;
  charge(work, n);
  Images m{node, &act, x, tree_local_lower_bounds(s), tree_local_upper_bounds(s), n, perm.data(), moved.data(), 0,
           0, collected.data(), seen.data(), img_ind.data(), img_val.data(), image_count.data(), cut_count, work};

  const std::int64_t nz = d->NumNZs;
  WorkMeter meter;
  meter_init_start(&meter, work, 0);
  meter_set_limit(&meter, 1000.0 * static_cast<double>(nz) + 1e9);

  const int N = st->gen_count, K = st->gen_cycles;
  std::uint64_t rng = model->Seed + static_cast<std::uint64_t>(tree_root_state(s)->restart_count) +
                      static_cast<std::uint64_t>(tree_explored_node_count(s));
  const int start = static_cast<int>(static_cast<unsigned>(misc_rand_next(&rng)) % static_cast<unsigned>(N));

  // Generators stored as pairs of columns.
  for (int t = 0; t < N - K; ++t) {
    if (meter_limit_reached(&meter, work)) break;
    const int g = K + (start + t) % (N - K);
    charge(work, 2);
    for (int p = st->gen_start[g]; p + 1 < st->gen_start[g + 1]; p += 2) {
      const int u = st->entries[p], v = st->entries[p + 1];
      move(m, u, v);
      move(m, v, u);
      charge(work, 20);
    }
    const int rc = add_images(m);
    reset(m);
    if (rc != 0) return rc;
  }

  // Generators stored as cycles, and their powers.
  for (int t = 0; t < K; ++t) {
    if (meter_limit_reached(&meter, work)) break;
    const int g = (start + t) % K;
    charge(work, 2);
    long long order = 1;
    for (int c = st->cycle_first[g]; c < st->cycle_first[g + 1]; ++c) {
      charge(work, 2);
      const long long len = st->cycle_start[c + 1] - st->cycle_start[c];
      if (len < 2) continue;
      order = order / gcd(order, len) * len;
      if (order > kMaxOrder) {
        order = kMaxOrder;
        break;
      }
    }
    for (long long j = 1; j < order; ++j) {
      if (meter_limit_reached(&meter, work)) break;
      charge(work, 2);
      for (int c = st->cycle_first[g]; c < st->cycle_first[g + 1]; ++c) {
        const int cb = st->cycle_start[c], L = st->cycle_start[c + 1] - cb;
        if (L < 2) continue;
        const int shift = static_cast<int>(j % L);
        if (shift == 0) continue;
        for (int k = 0; k < L; ++k) move(m, st->entries[cb + k], st->entries[cb + (k + shift) % L]);
        charge(work, 6.0 * L);
      }
      const int rc = add_images(m);
      reset(m);
      if (rc != 0) return rc;
    }
  }
  return 0;
}
