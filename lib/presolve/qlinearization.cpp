// The product table: lookup through two hash indexes whose callbacks read entries and
// the probe slot (one past the last entry) alike, creation of product columns with the
// bounds and type their factors allow, rescaling of badly scaled continuous product
// columns, and the three forms of the tie between a column and its product.
#include "presolve/qlinearization.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "model/lpchgquad.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "quorix_c.h"
#include "runtime/idxhash.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"

namespace {

constexpr int kOutOfMemory = 10001;
constexpr int kNotExpressible = 10020;
// Bounds at or beyond this count as infinite for product bounds.
constexpr double kInf = 1e30;
// Room the indexes start with; their bucket count follows the table's capacity.
constexpr int kIndexStart = 1024;
constexpr int kMinCapacity = 100;
constexpr int kMaxCapacity = 1999999999;
// A definition q (x_i x_j - z) (sense) 0: right-hand side and coefficient match within
// this, and the product coefficient is at least kDefinitionMinCoef in magnitude.
constexpr double kDefinitionTol = 1e-10;
constexpr double kDefinitionMinCoef = 0.001;
// A product column is rescaled when its largest coefficient exceeds this.
constexpr double kScaleThreshold = 1.000001;

// Trial division by odd numbers up to the square root, with d * d taken in 64 bits so that it
// cannot wrap for large p. The search starts at n itself, so 100 gives 101 and 101 gives 101.
unsigned smallest_prime_from(unsigned n) {
  if (n < 2) return 2;
  for (unsigned p = n;; ++p) {
    bool prime = p % 2 != 0 || p == 2;
    for (unsigned d = 3; prime && static_cast<std::uint64_t>(d) * d <= p; d += 2) prime = p % d != 0;
    if (prime) return p;
  }
}

// Hashes in unsigned 32-bit arithmetic (wrapping), handed back as the int the index keeps.
int hash_by_sense(void* usr, int e) {
  const auto* t = static_cast<const ProductTable*>(usr);
  const auto s = static_cast<std::uint32_t>(static_cast<unsigned char>(t->senses[e]));
  const auto a = static_cast<std::uint32_t>(t->pairs[2 * e]), b = static_cast<std::uint32_t>(t->pairs[2 * e + 1]);
  return static_cast<int>(s * 33554431u + a * 131071u + b);
}
// Leaves the sense out, which is what lets qlinearization_product_column turn an entry's sense
// into '=' without taking it out of by_pair and inserting it again.
int hash_by_pair(void* usr, int e) {
  const auto* t = static_cast<const ProductTable*>(usr);
  const auto a = static_cast<std::uint32_t>(t->pairs[2 * e]), b = static_cast<std::uint32_t>(t->pairs[2 * e + 1]);
  return static_cast<int>(a * 131071u + b);
}
// Zero means equal, as with strcmp, hence the negation.
int equal_by_sense(void* usr, int e, int probe) {
  const auto* t = static_cast<const ProductTable*>(usr);
  return !(t->pairs[2 * e] == t->pairs[2 * probe] && t->pairs[2 * e + 1] == t->pairs[2 * probe + 1] &&
           t->senses[e] == t->senses[probe]);
}
int equal_by_pair(void* usr, int e, int probe) {
  const auto* t = static_cast<const ProductTable*>(usr);
  return !(t->pairs[2 * e] == t->pairs[2 * probe] && t->pairs[2 * e + 1] == t->pairs[2 * probe + 1]);
}

// Fills the slot at index count, which a lookup then compares with the stored entries. The smaller
// column goes first, as in stored entries, so (7, 3) and (3, 7) find the same one. The next append
// overwrites this slot, so a probe holds only until then.
void set_probe(ProductTable* t, int i, int j, char sense) {
  t->pairs[2 * t->count] = std::min(i, j);
  t->pairs[2 * t->count + 1] = std::max(i, j);
  t->senses[t->count] = sense;
}

int find(const ProductTable* t, const IdxHash* index) {
  const int e = idxhash_find(index, t->count);
  return e == kIdxHashMiss ? -1 : e;
}

template <class T>
bool grow(SolverEnv* env, T*& a, std::size_t n) {
  void* p = malloc_realloc(env, a, n * sizeof(T));
  if (!p) return false;
  a = static_cast<T*>(p);
  return true;
}

// The pairs and senses arrays get one extra slot because the probe sits at index count, which
// equals the capacity when the table is full; kinds and columns are not read by the index
// callbacks and need none. The capacity is raised only after all four arrays have grown, so after
// a partial failure it still understates, and never overstates, what each array holds.
bool reserve(SolverEnv* env, ProductTable* t, int cap) {
  const auto c = static_cast<std::size_t>(cap);
  if (!grow(env, t->pairs, 2 * (c + 1)) || !grow(env, t->senses, c + 1) || !grow(env, t->kinds, c) ||
      !grow(env, t->columns, c))
    return false;
  t->capacity = cap;
  return true;
}

// A model without a type array is all continuous. Semi-continuous columns ('S') count as
// continuous here, because a product with such a factor need not be integral.
bool continuous(const ModelData* d, int j) {
  const char c = d->VType ? d->VType[j] : 'C';
  return c == 'C' || c == 'S';
}

// Binary for the SOS and McCormick forms: type 'B', or 'I' with both bounds in {0, 1}.
bool form_binary(const ModelData* d, int j) {
  const char c = d->VType ? d->VType[j] : 'C';
  if (c == 'B') return true;
  const auto zero_one = [](double v) { return v == 0.0 || v == 1.0; };
  return c == 'I' && zero_one(d->Lb[j]) && zero_one(d->Ub[j]);
}

// Least value of a * x_i * x_j over the bounds. A square needs its own routine because its two
// factors move together: for x in [-2, 3], x * x is at least 0, whereas two independent factors
// with that range could reach -6.
double product_min(const ModelData* d, int i, int j, double a) {
  return i == j ? misc_square_term_min_activity(i, d->Lb, d->Ub, a, kInf)
                : misc_bilinear_term_min_activity(i, j, d->Lb, d->Ub, a, kInf);
}

}  // namespace

int qlinearization_create(SolverEnv* env, SolverModel* model, ProductTable** out, int estimate) {
  *out = nullptr;
  // Zeroed memory makes the counts start at 0 and the pointers at null, so the failure path below
  // hands null, not garbage, to the free function for whatever was not yet made.
  auto* t = static_cast<ProductTable*>(malloc_calloc(env, 1, sizeof(ProductTable)));
  if (!t) return kOutOfMemory;
  const int cap = std::max(kMinCapacity, estimate);
  const unsigned buckets = smallest_prime_from(static_cast<unsigned>(cap));
  // Product columns get the numbers first_column, first_column + 1 and so on without asking the
  // model, so nothing else may add columns between this call and the last request.
  t->first_column = model->Data->NumVars;
  if (!reserve(env, t, cap) ||
      idxhash_create(env, &t->by_sense, kIndexStart, buckets, t, hash_by_sense, equal_by_sense) != 0 ||
      idxhash_create(env, &t->by_pair, kIndexStart, buckets, t, hash_by_pair, equal_by_pair) != 0) {
    qlinearization_free(env, &t);
    return kOutOfMemory;
  }
  *out = t;
  return 0;
}

void qlinearization_free(SolverEnv* env, ProductTable** table) {
  ProductTable* t = *table;
  if (!t) return;
  idxhash_free(env, &t->by_sense);
  idxhash_free(env, &t->by_pair);
  malloc_free(env, t->pairs);
  malloc_free(env, t->senses);
  malloc_free(env, t->kinds);
  malloc_free(env, t->columns);
  malloc_free(env, t->scales);
  malloc_free(env, t);
  *table = nullptr;
}

int qlinearization_append(SolverEnv* env, ProductTable* t, int i, int j, char sense, int kind, int column) {
  if (t->count >= t->capacity) {
    // Doubles in 64 bits, so the check against kMaxCapacity sees the true value before it is
    // narrowed to int.
    const std::int64_t cap = std::max<std::int64_t>(2 * static_cast<std::int64_t>(t->capacity), t->count + 1);
    if (cap > kMaxCapacity || !reserve(env, t, static_cast<int>(cap))) return kOutOfMemory;
  }
  // The entry takes over the probe slot. It must be complete before the insertion, since the index
  // hashes it through the callbacks; if the insertion fails, lowering count turns the slot back
  // into the probe.
  const int e = t->count;
  t->pairs[2 * e] = std::min(i, j);
  t->pairs[2 * e + 1] = std::max(i, j);
  t->senses[e] = sense;
  t->kinds[e] = kind;
  t->columns[e] = column;
  ++t->count;
  if (idxhash_insert(env, kind == kProductDefined ? t->by_sense : t->by_pair, e) != 0) {
    --t->count;
    return kOutOfMemory;
  }
  return 0;
}

int qlinearization_note_definition(SolverEnv* env, ProductTable* t, int nlin, const int* lind, const double* lval,
                                   int i, int j, char sense, double q, double r) {
  // Testing nlin first also guards the read of lval[0]. The condition on q + lval[0] says that the
  // two coefficients cancel, which allows q to be factored out.
  if (nlin != 1 || std::fabs(r) > kDefinitionTol || std::fabs(q) < kDefinitionMinCoef ||
      std::fabs(q + lval[0]) > kDefinitionTol)
    return 0;
  // q (x_i x_j - z) s 0: for q > 0 z relates to the product the other way round.
  char zs = sense;
  // Example: x_i x_j - z <= 0 has q = 1 and means z >= x_i x_j, so '<' becomes '>'. With q = -1, z
  // - x_i x_j <= 0 means z <= x_i x_j and the sense stays.
  if (q > 0 && sense != '=') zs = sense == '<' ? '>' : '<';
  set_probe(t, i, j, zs);
  // The first definition of a pair and sense wins. An inequality is also dropped when an equality
  // is already known, since that column serves either direction.
  if (find(t, t->by_sense) >= 0) return 0;
  if (zs != '=') {
    t->senses[t->count] = '=';
    if (find(t, t->by_sense) >= 0) return 0;
  }
  return qlinearization_append(env, t, i, j, zs, kProductDefined, lind[0]);
}

int qlinearization_product_column(SolverEnv* env, SolverModel* model, ProductTable* t, int i, int j, char sense,
                                  int kind, int* column, double obj) {
  // Only z >= x_i^2 describes a convex set. The flag is raised before the lookup, so it is set
  // even when an existing column answers the request.
  if (!(sense == '>' && i == j)) t->nonconvex = 1;
  *column = -1;
  const ModelData* d = model->Data;
  // The building call receives the coefficient times ObjSense, while the model data is given the
  // minimisation form directly: with ObjSense -1, an obj of 3 goes to QRXaddvars as -3 but is
  // added to Data->Obj as 3.
  const double stored_obj = obj;
  obj *= d->ObjSense;
  set_probe(t, i, j, sense);
  // Order of preference: a column defined with exactly this sense, then one defined by an
  // equality, then a column made by an earlier request, whatever its sense.
  int e = find(t, t->by_sense);
  if (e < 0 && sense != '=') {
    t->senses[t->count] = '=';
    e = find(t, t->by_sense);
    t->senses[t->count] = sense;
  }
  if (e < 0) e = find(t, t->by_pair);
  if (e >= 0) {
    // Asking for '<' after '>' (or the reverse) needs both directions, so the entry becomes '='.
    // This changes only by_pair entries: a hit in by_sense has either the requested sense or '='
    // already, so its hash stays valid.
    if (t->senses[e] != sense) t->senses[e] = '=';
    *column = t->columns[e];
    // A repeated pair shares the column: its objective share goes onto it too (a column
    // still pending is applied first so that its objective is there to add to).
    if (stored_obj != 0.0 && *column >= 0) {
      if (*column >= d->NumVars)
        if (int rc = QRXupdatemodel(model); rc != 0) return rc;
      if (*column < model->Data->NumVars) model->Data->Obj[*column] += stored_obj;
    }
    return 0;
  }
  double lb, ub;
  if (kind == kProductMcCormick) {
    // The column stands for the product of the factors shifted to their lower bounds, so it runs
    // from 0 to the product of the ranges: [0, 1] and [2, 5] give [0, 3]. Testing each range first
    // avoids multiplying an infinite range by zero.
    const double ri = d->Ub[i] - d->Lb[i], rj = d->Ub[j] - d->Lb[j];
    lb = 0.0;
    ub = ri >= kInf || rj >= kInf || ri * rj >= kInf ? kInf : ri * rj;
  } else {
    lb = std::clamp(product_min(d, i, j, 1.0), -kInf, kInf);
    // The maximum is the negated minimum of the negated product. For x in [-2, 3] and y in [1, 4]
    // the bounds come out as -8 and 12.
    ub = std::clamp(-product_min(d, i, j, -1.0), -kInf, kInf);
  }
  char type = 'I';
  if (continuous(d, i) || continuous(d, j)) type = 'C';
  else if (lb == 0.0 && ub == 1.0) type = 'B';
  const int col = t->first_column + t->products;
  if (int rc = qlinearization_append(env, t, i, j, sense, kind, col); rc != 0) return rc;
  if (int rc = QRXaddvars(model, 1, 0, nullptr, nullptr, nullptr, &obj, &lb, &ub, &type, nullptr); rc != 0)
    return rc;
  // Counted only after the column was added, so that first_column + products stays the number of
  // the next one.
  ++t->products;
  *column = col;
  return 0;
}

// Reads types, bounds and matrix entries of the product columns, so these must already be applied
// to the model. It has to run before qlinearization_emit, which reads scales to write ties that
// fit the rescaled columns.
int qlinearization_scale_columns(SolverModel* model, ProductTable* t) {
  SolverEnv* env = model->Env;
  misc_free_row_matrix(model);
  ModelData* d = model->Data;
  if (t->products == 0) return 0;
  EnvBuffer<double> m;
  if (!m.alloc_zeroed(env, static_cast<std::size_t>(t->products))) return kOutOfMemory;
  // Largest coefficient of each product column over every place a coefficient sits.
  const auto slot = [&](int col) -> double* {
    const int p = col - t->first_column;
    return p >= 0 && p < t->products ? &m[static_cast<std::size_t>(p)] : nullptr;
  };
  for (int k = 0; k < d->NumQConstrs; ++k)
    for (int p = d->QCLinStart[k]; p < d->QCLinStart[k + 1]; ++p)
      if (double* s = slot(d->QCLinInd[p])) *s = std::max(*s, std::fabs(d->QCLinVal[p]));
  for (int k = 0; k < d->NumBilinear; ++k)
    for (int p = d->BLStart[k]; p < d->BLStart[k + 1]; ++p)
      if (double* s = slot(d->BLInd[p])) *s = std::max(*s, std::fabs(d->BLVal[p]));
  bool any = false;
  EnvBuffer<char> candidate;
  if (!candidate.alloc_zeroed(env, static_cast<std::size_t>(t->products))) return kOutOfMemory;
  for (int e = 0; e < t->count; ++e) {
    // Defined columns belong to the model's own constraints, and the SOS rows carry no factor, so
    // neither may be scaled. Integral columns are passed over below because scaling would break
    // their integrality.
    if (t->kinds[e] != kProductMcCormick && t->kinds[e] != kProductQuadratic) continue;
    const int c = t->columns[e];
    const int p = c - t->first_column;
    if (p < 0 || p >= t->products || d->VType[c] != 'C') continue;
    double& s = m[static_cast<std::size_t>(p)];
    for (std::int64_t q = d->ColStart[c]; q < d->ColStart[c] + d->ColLen[c]; ++q)
      s = std::max(s, std::fabs(d->ColValue[q]));
    // The floor of 1 means coefficients are only ever scaled down, never up.
    s = std::max(s, 1.0);
    if (s > kScaleThreshold) candidate[static_cast<std::size_t>(p)] = 1, any = true;
  }
  if (!any) return 0;
  t->scales = static_cast<double*>(malloc_alloc(env, sizeof(double) * static_cast<std::size_t>(t->products)));
  if (!t->scales) return kOutOfMemory;
  for (int p = 0; p < t->products; ++p) {
    double& o = t->scales[p];
    o = 1.0;
    if (!candidate[static_cast<std::size_t>(p)]) continue;
    // Substitutes z' = o z everywhere. With a largest coefficient of 50, coefficients and
    // objective are divided by 50 while bounds [0, 3] become [0, 150], so each term keeps its
    // value. Infinite bounds are left alone.
    o = m[static_cast<std::size_t>(p)];
    const int c = t->first_column + p;
    for (std::int64_t q = d->ColStart[c]; q < d->ColStart[c] + d->ColLen[c]; ++q) d->ColValue[q] /= o;
    for (int k = 0; k < d->NumQConstrs; ++k)
      for (int q = d->QCLinStart[k]; q < d->QCLinStart[k + 1]; ++q)
        if (d->QCLinInd[q] == c) d->QCLinVal[q] /= o;
    for (int k = 0; k < d->NumBilinear; ++k)
      for (int q = d->BLStart[k]; q < d->BLStart[k + 1]; ++q)
        if (d->BLInd[q] == c) d->BLVal[q] /= o;
    if (d->Lb[c] > -kInf) d->Lb[c] *= o;
    if (d->Ub[c] < kInf) d->Ub[c] *= o;
    d->Obj[c] /= o;
  }
  return 0;
}

int qlinearization_emit(SolverModel* model, ProductTable* t, double range_limit) {
  const int prelin = param_int<param_row("PreQLinearize")>(model->Env);
  int sos_entries = 0;
  for (int e = 0; e < t->count; ++e) {
    const int kind = t->kinds[e];
    if (kind == kProductDefined) continue;
    const ModelData* d = model->Data;
    const int i = t->pairs[2 * e], j = t->pairs[2 * e + 1];
    const int p = t->columns[e] - t->first_column;
    // The factor the tie must carry: the column equals o times its product. It is 1 when nothing
    // was scaled.
    const double o = t->scales && p >= 0 && p < t->products ? t->scales[p] : 1.0;
    int z = t->columns[e];
    const char s = t->senses[e];
    if (kind == kProductQuadratic) {
      // Writes o x_i^2 - z <= 0, the convex direction, with the square on the left; the other
      // cases are written as z - o x_i x_j (sense) 0.
      if (i == j && s == '>') {
        int qi = i;
        double qv = o, mz = -1.0;
        if (int rc = QRXaddqconstr(model, 1, &z, &mz, 1, &qi, &qi, &qv, '<', 0.0, nullptr); rc != 0) return rc;
      } else {
        double one = 1.0;
        if (int rc = lpchg_add_qconstr_core(model->Env, model, 1, &z, &one, i, j, s, -o, 0.0, nullptr, 1); rc != 0)
          return rc;
      }
      continue;
    }
    // The SOS and McCormick forms need a binary factor (the first of the pair first).
    int b = -1, y = -1;
    if (form_binary(d, i)) b = i, y = j;
    else if (form_binary(d, j)) b = j, y = i;
    if (b < 0) return kNotExpressible;
    if (kind == kProductSos) {
      // z = y when b = 1, z = 0 when b = 0: {b, w} and {u, z} are type-1 sets with
      // y = z + w and u = 1 - b.
      const int w = t->first_column + t->products + 2 * sos_entries, u = w + 1;
      ++sos_entries;
      double obj[2] = {0.0, 0.0}, lb[2] = {-kInf, 0.0}, ub[2] = {kInf, 1.0};
      char type[2] = {'C', 'B'};
      if (int rc = QRXaddvars(model, 2, 0, nullptr, nullptr, nullptr, obj, lb, ub, type, nullptr); rc != 0) return rc;
      t->aux_columns += 2;
      int r1[3] = {y, z, w}, r2[2] = {b, u};
      double v1[3] = {-1.0, 1.0, 1.0}, v2[2] = {1.0, 1.0};
      if (int rc = QRXaddconstr(model, 3, r1, v1, '=', 0.0, nullptr); rc != 0) return rc;
      if (int rc = QRXaddconstr(model, 2, r2, v2, '=', 1.0, nullptr); rc != 0) return rc;
      // At most one member of each set may be nonzero. With b = 1, w must be 0 and the first row
      // gives z = y; with b = 0, u is 1, which forces z to 0 and leaves w = y. That is why w is
      // free in sign.
      int types[2] = {1, 1}, beg[2] = {0, 2}, members[4] = {b, w, u, z};
      double weights[4] = {0.0, 1.0, 0.0, 1.0};
      if (int rc = QRXaddsos(model, 2, 4, types, beg, members, weights); rc != 0) return rc;
      continue;
    }
    // McCormick rows of z = o b (y - lb_y) over z >= 0.
    const double ly = d->Lb[y], uy = d->Ub[y], range = uy - ly;
    // The range becomes a coefficient of b in the rows below, so the limit also bounds how large
    // those get.
    if (range > range_limit) return kNotExpressible;
    if (s == '<' || s == '=') {
      // One row, 2z <= o (b + y), replaces two. For b = 1, y = 0 and o = 1 it allows z up to 0.5,
      // so it relies on z being integral to reach 0, where the separate rows give 0 at once.
      if (prelin == 2 && form_binary(d, y)) {
        int c[3] = {b, y, z};
        double v[3] = {-o, -o, 2.0};
        if (int rc = QRXaddconstr(model, 3, c, v, '<', 0.0, nullptr); rc != 0) return rc;
      } else {
        // Upper side: z <= o * range * b and z <= o (y - ly). For y in [2, 5] and o = 1 these are
        // z <= 3b and z <= y - 2, so b = 0 gives z <= 0, and b = 1 with y = 4 gives z <= 2.
        int c1[2] = {z, b}, c2[2] = {z, y};
        double v1[2] = {1.0, -o * range}, v2[2] = {1.0, -o};
        if (int rc = QRXaddconstr(model, 2, c1, v1, '<', 0.0, nullptr); rc != 0) return rc;
        if (int rc = QRXaddconstr(model, 2, c2, v2, '<', -o * ly, nullptr); rc != 0) return rc;
      }
    }
    if (s == '=' || s == '>') {
      // Lower side: z >= o (y - uy + range * b). With the same numbers, b = 1 and y = 4 give z >=
      // 2; with b = 0 the right side is at most 0 and the column's own lower bound of 0 takes
      // over.
      int c[3] = {b, y, z};
      double v[3] = {o * range, o, -1.0};
      if (int rc = QRXaddconstr(model, 3, c, v, '<', o * uy, nullptr); rc != 0) return rc;
    }
  }
  return 0;
}

int qlinearization_needs_nonconvex(const ProductTable* t) { return t->nonconvex; }
