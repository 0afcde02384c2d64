// QUBO heuristic and local search (see qubo.h).
//
// The search keeps every flip gain up to date: a flip of i moves each neighbour's gain
// by 2 o_ij d_i d_j and negates g_i, so a step costs the degree of the flipped column.
// The tabu steps always take the most improving flip (even a worsening one) of the
// columns not on the tabu ring.
#include "heuristics/qubo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "mip/heursubmit.h"
#include "mip/node.h"
#include "mip/tree.h"
#include "model/classify.h"
#include "model/mipquality.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/heap.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kRowSeed = param_row("Seed");
constexpr std::uint64_t kLocalSeedShift = 12343;
// A point must beat the start by this much to count as found.
constexpr double kImprove = 1e-6;
// The tabu search records a point better than its best by this much.
constexpr double kTabuImprove = 1e-10;
// A flip or pair counts as improving only below this. Each accepted step of the descent thus
// lowers the objective by more than 1e-6, so rounding noise cannot keep its sweeps going.
constexpr double kNegGain = -1e-6;

// One directed entry of the adjacency before sorting and merging.
struct Triplet {
  int i, j;
  double v;
};

struct Qubo {
  explicit Qubo(SolverEnv* env)
      : c(EnvAllocator<double>(env)),
        w(EnvAllocator<double>(env)),
        start(EnvAllocator<int>(env)),
        col(EnvAllocator<int>(env)),
        val(EnvAllocator<double>(env)) {}
  EnvVector<double> c, w;
  EnvVector<int> start, col;
  EnvVector<double> val;
  // The view points into the vectors, so it is valid only after build and while they are neither
  // resized nor destroyed.
  QuboAdjacency adj() const { return {static_cast<int>(c.size()), start.data(), col.data(), val.data()}; }
};

// Turns the stored objective into c, w and compressed symmetric rows. A stored value 8 on columns
// 0 and 1 means 8 x_0 x_1 / 2 = 4 x_0 x_1 and becomes o_01 = o_10 = 2. Repeated pairs, in either
// orientation, end up summed in one entry per side.
void build(SolverEnv* env, const ModelData* d, Qubo* q, double* work) {
  const int n = d->NumVars;
  q->c.assign(d->Obj, d->Obj + n);
  q->w.assign(static_cast<std::size_t>(n), 0.0);
  EnvVector<Triplet> t{EnvAllocator<Triplet>(env)};
  for (int k = 0; k < d->NumQNZs; ++k) {
    const int i = d->QRow[k], j = d->QCol[k];
    const double v = d->QVal[k];
    if (i == j) {
      q->w[static_cast<std::size_t>(i)] += v / 2;
    } else {
      t.push_back({i, j, v / 4});
      t.push_back({j, i, v / 4});
    }
  }
  // Sorting puts equal pairs side by side, so the merge below need only look one entry back, and
  // it leaves col and val in row order, as the start offsets require.
  std::sort(t.begin(), t.end(), [](const Triplet& a, const Triplet& b) { return a.i != b.i ? a.i < b.i : a.j < b.j; });
  q->start.assign(static_cast<std::size_t>(n) + 1, 0);
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (k > 0 && t[k].i == t[k - 1].i && t[k].j == t[k - 1].j) {
      q->val.back() += t[k].v;
      continue;
    }
    q->col.push_back(t[k].j);
    q->val.push_back(t[k].v);
    // Row lengths are counted one slot ahead so that the prefix sum yields offsets: lengths 2, 0,
    // 1 give {0, 2, 0, 1}, then {0, 2, 2, 3}. Merged duplicates must not be counted.
    ++q->start[static_cast<std::size_t>(t[k].i) + 1];
  }
  for (int i = 0; i < n; ++i) q->start[static_cast<std::size_t>(i) + 1] += q->start[static_cast<std::size_t>(i)];
  if (work) *work += 2.0 * n + 4.0 * d->NumQNZs;
}

// The step a flip makes: +1 from 0, -1 from 1. For a near-binary 0.999 it is -0.999, which lands
// exactly on 0.
double delta(double x) { return x < 0.5 ? 1.0 - x : -x; }

int random_below(std::uint64_t* rng, int m) { return m > 0 ? misc_rand_next(rng) % m : 0; }

// The descent of single and pair flips on x from its gains, until a sweep flips nothing.
void descend(const Qubo& q, double* x, double* obj, double* gains, std::uint64_t* rng, EnvVector<int>* order,
             double* work) {
  const QuboAdjacency a = q.adj();
  const int n = a.n;
  // The gains left by the tabu search belong to its last point, not to the best point in x, so
  // they are recomputed here.
  qubo_flip_gains(q.c.data(), q.w.data(), a, x, gains, work);
  for (int i = 0; i < n; ++i) (*order)[static_cast<std::size_t>(i)] = i;
  for (int i = 0; i < n; ++i) std::swap((*order)[static_cast<std::size_t>(i)], (*order)[static_cast<std::size_t>(random_below(rng, n))]);
  bool flipped = true;
  while (flipped) {
    flipped = false;
    for (int i : *order) {
      for (int p = a.start[i]; p < a.start[i + 1]; ++p) {
        const int j = a.col[p];
        if (work) *work += 3;
        if (gains[i] < kNegGain) {
          qubo_apply_flip(nullptr, a, x, i, obj, gains, work);
          flipped = true;
        } else if (gains[j] < kNegGain) {
          qubo_apply_flip(nullptr, a, x, j, obj, gains, work);
          flipped = true;
        } else {
          const bool same = (x[i] < 0.5) == (x[j] < 0.5);
          // Flipping i first shifts g_j by 2 o_ij d_i d_j, and d_i d_j is 1 for equal values, -1
          // otherwise. With both at 0, gains 1 and 1 and o_ij = -2, the pair yields 1 + 1 - 4 =
          // -2, although either flip alone worsens the objective.
          if (gains[i] + gains[j] + (same ? 2.0 : -2.0) * a.val[p] < kNegGain) {
            // The first flip already moves the cross term into gains[j], so the second adds the
            // right amount: in that example +1, then -3.
            qubo_apply_flip(nullptr, a, x, i, obj, gains, work);
            qubo_apply_flip(nullptr, a, x, j, obj, gains, work);
            flipped = true;
          }
        }
      }
    }
  }
}

}  // namespace

void qubo_flip_gains(const double* c, const double* w, const QuboAdjacency& adj, const double* x, double* gains,
                     double* work) {
  for (int i = 0; i < adj.n; ++i) {
    double s = c[i] + w[i];
    for (int p = adj.start[i]; p < adj.start[i + 1]; ++p) s += 2.0 * adj.val[p] * x[adj.col[p]];
    gains[i] = delta(x[i]) * s;
  }
  if (work) *work += 2.0 * adj.n + 2.0 * adj.start[adj.n];
}

void qubo_apply_flip(IndexedHeap* heap, const QuboAdjacency& adj, double* x, int i, double* obj, double* gains,
                     double* work) {
  // Taken before x[i] changes, since every neighbour update needs the direction of this flip.
  const double di = delta(x[i]);
  for (int p = adj.start[i]; p < adj.start[i + 1]; ++p) {
    const int j = adj.col[p];
    gains[j] += 2.0 * adj.val[p] * di * delta(x[j]);
    // A column on the tabu ring is not in the heap, but its gain is still kept current for the
    // time it returns.
    if (heap && heap_dbl_contains(heap, j)) heap_dbl_update(heap, j, -gains[j]);
  }
  if (work) *work += 4.0 * (adj.start[i + 1] - adj.start[i]) + 3;
  *obj += gains[i];
  // Flipping back would undo the change exactly, hence the opposite sign.
  gains[i] = -gains[i];
  x[i] = x[i] < 0.5 ? 1.0 : 0.0;
}

// The search moves a working copy z; x is overwritten only when a point beats the starting
// objective, and finding nothing also returns 0.
int qubo_local_search(SolverModel* model, double* x, double* obj, int perturb, std::uint64_t* rng, WorkTimer* work) {
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  // Not a QUBO in the stored terms (scaled or negated columns): nothing to do.
  if (n < 3 || !misc_model_is_qubo(model) || d->ColScale || (d->NegatedCols == 1 && d->ColNegated)) return 0;
  SolverEnv* env = model->Env;
  double* wc = work ? &work->work : nullptr;
  std::uint64_t local = static_cast<std::uint64_t>(param_int<kRowSeed>(env)) + kLocalSeedShift;
  if (!rng) rng = &local;
  IndexedHeap* heap = nullptr;
  try {
    Qubo q(env);
    build(env, d, &q, wc);
    const QuboAdjacency a = q.adj();
    EnvVector<double> z(x, x + n, EnvAllocator<double>(env)), gains(static_cast<std::size_t>(n), 0.0,
                                                                     EnvAllocator<double>(env));
    EnvVector<int> ring{EnvAllocator<int>(env)}, order(static_cast<std::size_t>(n), 0, EnvAllocator<int>(env));
    const double E = *obj;
    double cur = E;
    if (perturb) {
      for (int i = 0; i < n; ++i)
        if (misc_rand_next(rng) % 3 == 0) z[static_cast<std::size_t>(i)] = z[static_cast<std::size_t>(i)] < 0.5 ? 1.0 : 0.0;
      // No gains exist yet to track these flips, so the objective is evaluated afresh.
      cur = quality_objective_value(model, z.data());
    }
    if (heap_create_dbl(env, n, &heap) != 0) return 10001;
    qubo_flip_gains(q.c.data(), q.w.data(), a, z.data(), gains.data(), wc);
    // With -gain as key, the most improving flip has the largest key.
    for (int i = 0; i < n; ++i) heap_dbl_insert(heap, i, -gains[static_cast<std::size_t>(i)]);
    // The bar is the caller's objective, not that of the perturbed point, which may be worse.
    double best = E;
    bool found = false;
    // The tabu search.
    const int T = std::max(1, std::min(n / 2, 20 + random_below(rng, 10)));
    // An empty slot is -1. T is 1 for n = 3, 5 for n = 10 and 20 to 29 from n = 58 on, so at most
    // half the columns are barred at once.
    ring.assign(static_cast<std::size_t>(T), -1);
    int ring_pos = 0;
    for (int step = 0; step < 3 * n; ++step) {
      // Popping is what makes a column tabu: it stays out of the heap for the next T pops.
      const int i = heap_dbl_pop(heap, nullptr);
      if (i < 0) break;
      qubo_apply_flip(heap, a, z.data(), i, &cur, gains.data(), wc);
      if (cur < best - kTabuImprove) {
        best = cur;
        std::copy(z.begin(), z.end(), x);
        found = true;
      }
      const int old = ring[static_cast<std::size_t>(ring_pos)];
      // This follows the flip above, so the returning column gets a key that already reflects it.
      if (old >= 0) heap_dbl_insert(heap, old, -gains[static_cast<std::size_t>(old)]);
      ring[static_cast<std::size_t>(ring_pos)] = i;
      ring_pos = (ring_pos + 1) % T;
    }
    heap_free_dbl(env, &heap);
    if (!found) return 0;
    // The vector holds the best point found; the descent follows a clear gain only.
    if (best < E - kImprove) descend(q, x, &best, gains.data(), rng, &order, wc);
    *obj = best;
    return 0;
  } catch (const std::bad_alloc&) {
    heap_free_dbl(env, &heap);
    return 10001;
  }
}

int qubo_heuristic(MipNode* node, WorkerContext* worker, std::uint64_t* rng, double* best, WorkTimer* work) {
  double scratch = 1e100;
  if (!best) best = &scratch;
  *best = 1e100;
  MipState* s = node->owner;
  const double* inc = tree_incumbent_vector(s);
  if (!inc) return 0;
  SolverEnv* env = s->model->Env;
  const int n = s->model->Data->NumVars;
  EnvBuffer<double> x;
  if (!x.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
  std::copy(inc, inc + n, x.data());
  const double f = quality_objective_value(s->model, x.data());
  double z = f;
  if (int rc = qubo_local_search(s->model, x.data(), &z, 1, rng, work); rc != 0) return rc;
  if (!(z < f - kImprove)) return 0;
  // z was accumulated flip by flip and may carry rounding drift, so the submitted objective is
  // computed from the point itself.
  const double zz = quality_objective_value(s->model, x.data());
  if (int rc = sideeffect_submit_heuristic_solution(node, worker, x.data(), zz, kQuboSource, nullptr, work); rc != 0)
    return rc;
  *best = zz;
  return 0;
}
