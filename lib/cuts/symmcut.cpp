// Images of pool cuts under the symmetry generators (see symmcut.h).
//
// Each generator of the state's structure is spread into a column permutation; every
// active pool cut that it moves is mapped through it, and the image goes to the node
// when the relaxation point violates it. Images of symmetry cuts are not taken again.
#include "cuts/symmcut.h"

#include <algorithm>
#include <cmath>

#include "mip/cutset.h"
#include "mip/node.h"
#include "mip/standin_sideeffect.h"
#include "mip/symmetry.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"

namespace {

constexpr int kSymmetryCutType = 31;
// Relative violation an image must reach.
constexpr double kMinViolation = 1e-6;
// Images added per call.
constexpr int kMaxImages = 100;

void charge(double* work, double v) {
  if (work) *work += v;
}

// Spreads generator gi into perm (identity elsewhere); lists the moved columns.
int spread(const SymmetryStructure* st, int gi, int* perm, int* moved) {
  int k = 0;
  const int b = st->gen_start[gi], e = st->gen_start[gi + 1];
  if (st->kind[gi] == kSymmCycles) {
    for (int c = st->cycle_first[gi]; c < st->cycle_first[gi + 1]; ++c) {
      const int cb = st->cycle_start[c], ce = st->cycle_start[c + 1];
      for (int p = cb; p < ce; ++p) {
        const int x = st->entries[p];
        perm[x] = st->entries[p + 1 < ce ? p + 1 : cb];
        moved[k++] = x;
      }
    }
  } else {
    for (int p = b; p < e; p += 2) {
      const int x = st->entries[p], y = st->entries[p + 1];
      perm[x] = y, perm[y] = x;
      moved[k++] = x, moved[k++] = y;
    }
  }
  return k;
}

}  // namespace

int symmcut_separate(MipNode* node, const double* x, int* cut_count, double* work) {
  MipState* s = node ? node->owner : nullptr;
  const SymmetryStructure* st = symmetry_structure_of(s);
  if (!st || !x || !s->cuts || s->cuts->active.count == 0) return 0;
  SolverEnv* env = s->model->Env;
  const int n = st->n;
  if (n != s->model->Data->NumVars) return 0;
  EnvBuffer<int> perm, moved, ind, order;
  EnvBuffer<double> val;
  int longest = 1;
  const CutList& act = s->cuts->active;
  for (int c = 0; c < act.count; ++c) longest = std::max(longest, act.records[c]->len);
  if (!perm.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !moved.alloc_zeroed(env, 2u * static_cast<std::size_t>(n) + 1) ||
      !ind.alloc_zeroed(env, static_cast<std::size_t>(longest) + 1) ||
      !order.alloc_zeroed(env, static_cast<std::size_t>(longest) + 1) ||
      !val.alloc_zeroed(env, static_cast<std::size_t>(longest) + 1))
    return 10001;
  for (int j = 0; j < n; ++j) perm[j] = j;
  int added = 0;
  for (int gi = 0; gi < st->gen_count && added < kMaxImages; ++gi) {
    const int k = spread(st, gi, perm.data(), moved.data());
    charge(work, 2.0 * k);
    for (int c = 0; c < act.count && added < kMaxImages; ++c) {
      const CutRecord* r = act.records[c];
      if (r->type == kSymmetryCutType || r->len == 0 || cutset_type_unchecked(r->type)) continue;
      bool moves = false;
      double a = 0;
      for (int q = 0; q < r->len; ++q) {
        const int y = r->ind[q] < n ? perm[r->ind[q]] : r->ind[q];
        moves = moves || y != r->ind[q];
        a += r->val[q] * x[y];
      }
      charge(work, 3.0 * r->len);
      if (!moves) continue;
      const double viol = r->sense == '=' ? std::fabs(a - r->rhs) : a - r->rhs;
      if (viol <= kMinViolation * (1.0 + std::fabs(r->rhs))) continue;
      for (int q = 0; q < r->len; ++q) order[q] = q;
      std::sort(order.data(), order.data() + r->len, [&](int p, int q) {
        const int a1 = r->ind[p] < n ? perm[r->ind[p]] : r->ind[p];
        const int b1 = r->ind[q] < n ? perm[r->ind[q]] : r->ind[q];
        return a1 < b1;
      });
      for (int q = 0; q < r->len; ++q) {
        const int p = order[q];
        ind[q] = r->ind[p] < n ? perm[r->ind[p]] : r->ind[p];
        val[q] = r->val[p];
      }
      if (int rc = sideeffect_add_cut(node, r->len, ind.data(), val.data(), r->sense == '=' ? '=' : '<',
                                      kSymmetryCutType, std::max(r->level, 1), work, r->rhs, 1.0);
          rc != 0)
        return rc;
      ++added;
    }
    for (int t = 0; t < k; ++t) perm[moved[t]] = moved[t];
  }
  *cut_count += added;
  return 0;
}
