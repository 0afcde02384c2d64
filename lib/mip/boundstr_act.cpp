// Row activities kept over a worker's box (see boundstr.h).
//
// A side's sum changes by the terms that leave and enter it. While every term is an
// integer of at most 2^40 and the sizes add up to at most 2^50, every sum and every
// change is exact, so the kept sum equals any fresh one; otherwise each change adds a
// bound of its rounding to the side's drift, and a side whose drift grows past a small
// share of its size is summed afresh when next read.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mip/boundstr.h"
#include "mip/consset.h"
#include "model/model.h"
#include "runtime/intstack.h"
#include "runtime/malloc.h"

namespace {

constexpr double kUnit = 0x1p-53;         // unit roundoff
constexpr double kExactTerm = 0x1p40;     // integer terms up to this add exactly
constexpr double kExactTotal = 0x1p50;    // ... while their sizes add up to at most this

bool is_integer(double x) {
  return std::fabs(x) <= 0x1p52 && static_cast<double>(static_cast<std::int64_t>(x)) == x;
}
int loose(double t) { return std::fabs(t) <= kExactTerm && is_integer(t) ? 0 : 1; }

// One bound of a column moving from old to w: in each side it enters, the term a*old is
// replaced by a*w. The tests on the two values are taken once for all those sides.
struct BoundMove {
  double old, w;
  bool old_inf, new_inf;
  int dinf;
  bool old_zero, new_zero;  // the term is a signed zero whatever the coefficient

  BoundMove(double o, double n)
      : old(o),
        w(n),
        old_inf(std::fabs(o) >= kRowInfiniteBound),
        new_inf(std::fabs(n) >= kRowInfiniteBound),
        dinf((new_inf ? 1 : 0) - (old_inf ? 1 : 0)),
        old_zero(old_inf || o == 0),
        new_zero(new_inf || n == 0) {}

  void apply(RowActivitySide& r, double a) const {
    const double to = old_inf ? 0.0 : a * old;
    const double tn = new_inf ? 0.0 : a * w;
    r.inf += dinf;
    // A zero term is an exact integer: its test is spared (one of the two on a binary).
    const int lo = old_zero ? 0 : loose(to);
    const int ln = new_zero ? 0 : loose(tn);
    r.loose += ln - lo;
    const double s0 = r.sum, a0 = r.abs;
    const double s1 = (s0 - to) + tn;
    const double a1 = (a0 - std::fabs(to)) + std::fabs(tn);
    // With both terms exact integers of at most 2^40 and s0 one of at most 2^52, s1 is
    // computed exactly and is an integer: it passes is_integer just when it fits 2^52.
    const bool exact =
        lo == 0 && ln == 0 && a0 <= kExactTotal && a1 <= kExactTotal && is_integer(s0) && std::fabs(s1) <= 0x1p52;
    if (!exact)
      r.drift += 4 * kUnit * (std::fabs(to) + std::fabs(tn) + std::fabs(s0) + std::fabs(s1) + a0 + std::fabs(a1));
    r.sum = s1;
    r.abs = a1 > 0 ? a1 : 0.0;
  }
};

template <class T>
T* take(SolverEnv* env, std::size_t count) {
  return static_cast<T*>(malloc_calloc(env, count ? count : 1, sizeof(T)));
}

}  // namespace

int boundstr_activity_create(SolverEnv* env, const MipState* owner, const NodePropRows* pr, RowActivity** out) {
  *out = nullptr;
  auto* a = take<RowActivity>(env, 1);
  if (!a) return 10001;
  a->owner = owner;
  a->pr = pr;
  a->n = pr->n;
  a->m = pr->m;
  a->lb = take<double>(env, static_cast<std::size_t>(pr->n));
  a->ub = take<double>(env, static_cast<std::size_t>(pr->n));
  a->side = take<RowActivitySide>(env, 2 * static_cast<std::size_t>(pr->m));
  if (!a->lb || !a->ub || !a->side) {
    boundstr_activity_free(env, &a);
    return 10001;
  }
  *out = a;
  return 0;
}

void boundstr_activity_free(SolverEnv* env, RowActivity** slot) {
  if (!slot || !*slot) return;
  malloc_free(env, (*slot)->lb);
  malloc_free(env, (*slot)->ub);
  malloc_free(env, (*slot)->side);
  malloc_free(env, (*slot)->conf_side);
  malloc_free(env, (*slot)->conf_ok);
  for (IntStack*& st : (*slot)->stacks) intstack_free(env, &st);
  malloc_free(env, *slot);
  *slot = nullptr;
}

int boundstr_activity_acquire(SolverEnv* env, RowActivity** slot, const MipState* owner, const NodePropRows* pr) {
  if (*slot && ((*slot)->owner != owner || (*slot)->pr != pr || (*slot)->n != pr->n || (*slot)->m != pr->m))
    boundstr_activity_free(env, slot);
  if (!*slot) return boundstr_activity_create(env, owner, pr, slot);
  return 0;
}

int boundstr_activity_track_conflicts(SolverEnv* env, RowActivity* a, const ConflictStore* cs) {
  if (!cs || cs != a->conf_store || cs->numbering != a->conf_numbering) {
    a->conf_store = cs;
    a->conf_numbering = cs ? cs->numbering : 0;
    a->conf_rows = 0;
  }
  if (!cs || cs->rows <= a->conf_rows) return 0;
  if (cs->rows > a->conf_cap) {
    const int cap = std::max(cs->rows, 2 * a->conf_cap);
    auto* side = take<RowActivitySide>(env, static_cast<std::size_t>(cap));
    auto* ok = take<unsigned char>(env, static_cast<std::size_t>(cap));
    if (!side || !ok) {
      malloc_free(env, side);
      malloc_free(env, ok);
      a->conf_store = nullptr;
      a->conf_rows = 0;
      return 10001;
    }
    std::copy(a->conf_side, a->conf_side + a->conf_rows, side);
    std::copy(a->conf_ok, a->conf_ok + a->conf_rows, ok);
    malloc_free(env, a->conf_side);
    malloc_free(env, a->conf_ok);
    a->conf_side = side;
    a->conf_ok = ok;
    a->conf_cap = cap;
  }
  std::fill(a->conf_ok + a->conf_rows, a->conf_ok + cs->rows, 0);
  a->conf_rows = cs->rows;
  return 0;
}

void boundstr_activity_move(RowActivity* a, int j, int upper, double old, double w) {
  if (!a->valid || old == w) return;
  const ModelData* md = a->pr->data;
  const char* sense = a->pr->sense;
  const BoundMove mv(old, w);
  // The model's own column arrays: other phases keep them in cache, a copy of ours
  // would be cold here. Range and arrays read once: the sides' int counts could alias
  // ColLen.
  const std::int64_t begin = md->ColStart[j], end = begin + md->ColLen[j];
  const int* row = md->RowIndex;
  const double* value = md->ColValue;
  RowActivitySide* side = a->side;
  const bool up = upper != 0;
  for (std::int64_t k = begin; k < end; ++k) {
    const double v = value[k];
    if (v == 0) continue;
    const int i = row[k];
    const int max_side = up == (v > 0) ? 1 : 0;
    if (max_side && sense[i] != '=') continue;
    mv.apply(side[2 * static_cast<std::size_t>(i) + max_side], v);
  }
  const int conf_rows = a->conf_rows;
  if (conf_rows == 0) return;
  // Rows the store took in since the last sync are not followed yet.
  int count = 0;
  const int* rows = nullptr;
  const double* vals = nullptr;
  consset_get_column(a->conf_store, j, &count, &rows, &vals);
  if (!vals) return;
  const unsigned char* ok = a->conf_ok;
  RowActivitySide* conf_side = a->conf_side;
  for (int k = 0; k < count; ++k) {
    const double v = vals[k];
    const int r = rows[k];
    if (v == 0 || r >= conf_rows || !ok[r] || up == (v > 0)) continue;
    mv.apply(conf_side[r], v);
  }
}

void boundstr_activity_set(RowActivity* a, int j, double l, double u) {
  boundstr_activity_move(a, j, 0, a->lb[j], l);
  boundstr_activity_move(a, j, 1, a->ub[j], u);
  a->lb[j] = l;
  a->ub[j] = u;
}

namespace {

// The side of the terms v*bound, bound the lower one for v > 0 (side 0) or the upper
// one (side 1), summed afresh over the box.
RowActivitySide fresh_side(const RowActivity* a, int len, const int* ind, const double* val, int side_of) {
  RowActivitySide r{};
  for (int k = 0; k < len; ++k) {
    const double v = val[k];
    if (v == 0) continue;
    const int j = ind[k];
    const double bound = (side_of == 1) == (v > 0) ? a->ub[j] : a->lb[j];
    if (std::fabs(bound) >= kRowInfiniteBound) {
      ++r.inf;
      continue;
    }
    const double t = v * bound;
    r.sum += t;
    r.abs += std::fabs(t);
    r.loose += loose(t);
  }
  r.drift = r.loose == 0 && r.abs <= kExactTotal ? 0.0 : 2 * (len + 2) * kUnit * r.abs;
  return r;
}

// Both sides of the terms over the box in one pass: each as fresh_side sums it.
void fresh_sides(const RowActivity* a, int len, const int* ind, const double* val, RowActivitySide out[2]) {
  RowActivitySide r[2]{};
  const double* lb = a->lb;
  const double* ub = a->ub;
  for (int k = 0; k < len; ++k) {
    const double v = val[k];
    if (v == 0) continue;
    const int j = ind[k];
    const double bounds[2] = {v > 0 ? lb[j] : ub[j], v > 0 ? ub[j] : lb[j]};
    for (int q = 0; q < 2; ++q) {
      if (std::fabs(bounds[q]) >= kRowInfiniteBound) {
        ++r[q].inf;
        continue;
      }
      const double t = v * bounds[q];
      r[q].sum += t;
      r[q].abs += std::fabs(t);
      r[q].loose += loose(t);
    }
  }
  for (int q = 0; q < 2; ++q) {
    r[q].drift = r[q].loose == 0 && r[q].abs <= kExactTotal ? 0.0 : 2 * (len + 2) * kUnit * r[q].abs;
    out[q] = r[q];
  }
}

}  // namespace

void boundstr_activity_refresh_conflict_row(RowActivity* a, int r) {
  double rhs;
  int len, tag;
  const int* ind;
  const double* val;
  consset_get_row(a->conf_store, r, &rhs, &len, &ind, &val, &tag);
  a->conf_side[r] = fresh_side(a, len, ind, val, 0);
  a->conf_ok[r] = 1;
}

void boundstr_activity_refresh_row(RowActivity* a, int i) {
  const NodePropRows* pr = a->pr;
  const std::int64_t b = pr->start[i];
  const int len = static_cast<int>(pr->start[i + 1] - b);
  RowActivitySide fresh[2]{};
  if (pr->sense[i] == '=') fresh_sides(a, len, pr->ind + b, pr->val + b, fresh);
  else fresh[0] = fresh_side(a, len, pr->ind + b, pr->val + b, 0);
  a->side[2 * static_cast<std::size_t>(i)] = fresh[0];
  a->side[2 * static_cast<std::size_t>(i) + 1] = fresh[1];
}

void boundstr_activity_refresh(RowActivity* a) {
  for (int i = 0; i < a->m; ++i) boundstr_activity_refresh_row(a, i);
  if (a->conf_rows > 0) std::fill(a->conf_ok, a->conf_ok + a->conf_rows, 0);
  a->valid = 1;
}

bool boundstr_activity_exact(const RowActivitySide& side) {
  return side.loose == 0 && side.drift == 0 && side.abs <= kExactTotal;
}

double boundstr_activity_margin(const RowActivitySide& side, int len, double sb, double act) {
  // A fresh sum is exact under the same terms as a kept one; else its rounding is
  // bounded by its length times the terms' sizes (which the kept size misses by at
  // most the drift).
  const double size = side.abs + side.drift;
  const double fresh = side.loose == 0 && size <= kExactTotal ? 0.0 : 2 * (len + 2) * kUnit * size;
  return 2 * (side.drift + fresh + 4 * kUnit * (std::fabs(sb) + std::fabs(act))) + 1e-300 * (len + 1);
}
