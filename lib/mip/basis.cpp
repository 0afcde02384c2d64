// Node bases: packing, unpacking, copying and widening (see basis.h).
#include "mip/basis.h"

#include <algorithm>
#include <cstring>

#include "mip/node.h"
#include "mip/relsolve.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/malloc.h"

namespace {

// Moves a node's simplex basis between its array form and its bit-packed form, and hands it from
// one node to another while the model's row count changes. Unpacking and copying an array fit the
// statuses to the relaxation's current rows, with added rows entering as basic. In each path the
// new status storage is filled before the old one is freed, and basis_rows tells how many row
// statuses of the stored form count.
constexpr double kNoRowValue = 1e100;

int columns_of(const MipNode* node) { return node->owner->model->Data->NumVars; }
SolverEnv* env_of(const MipNode* node) { return node->owner->model->Env; }

// A negative count becomes 0, so the cast cannot turn it into a huge size.
std::size_t sz(int n) { return static_cast<std::size_t>(n < 0 ? 0 : n); }

// The 2-bit code of a column status.
std::uint32_t column_code(int s) { return s == -1 ? 1u : s == -2 ? 2u : s == -3 ? 3u : 0u; }

// A row-value array of `rows` entries: the first `have` from old (may be NULL), the
// rest 1e100. NULL on failure.
double* widened_values(SolverEnv* env, const double* old, int have, int rows) {
  auto* v = static_cast<double*>(malloc_alloc(env, sizeof(double) * (sz(rows) + 1)));
  if (!v) return nullptr;
  // With 3 old values and 5 rows, entries 0 to 2 are copied and entries 3 and 4 get 1e100; old
  // values beyond rows are cut off.
  const int keep = old ? std::min(have, rows) : 0;
  if (keep > 0) std::memcpy(v, old, sizeof(double) * sz(keep));
  std::fill(v + keep, v + rows, kNoRowValue);
  return v;
}

}  // namespace

int basis_pack_node_basis(MipNode* node) {
  NodeData* d = node->data;
  if (!d || !d->col_basis) return 0;
  return basis_pack_statuses(node, d->col_basis);
}

int basis_pack_statuses(MipNode* node, const int* st) {
  NodeData* d = node->data;
  SolverEnv* env = env_of(node);
  const int cols = columns_of(node), rows = d->basis_rows;
  const int words = basis_packed_words(cols, rows);
  auto* w = static_cast<std::uint32_t*>(malloc_calloc(env, sz(words) + 1, sizeof(std::uint32_t)));
  if (!w) return 10001;
  long bit = 0;  // bits laid so far, from the top of word 0
  // The words start zeroed, so codes can be ORed in. Column 1 starts at bit 2, so its status -2
  // becomes code 2 shifted left by 28.
  for (int j = 0; j < cols; ++j, bit += 2) w[bit >> 5] |= column_code(st[j]) << (30 - (bit & 31));
  for (int i = 0; i < rows; ++i, ++bit)
    if (st[cols + i] == -1) w[bit >> 5] |= 1u << (31 - (bit & 31));
  // The old arrays may be freed only after the loops, because st is the node's own col_basis when
  // basis_pack_node_basis calls this.
  malloc_free(env, d->col_basis);
  d->col_basis = nullptr;
  malloc_free(env, d->packed_basis);
  d->packed_basis = w;
  return 0;
}

int basis_unpack_node_basis(MipNode* node, const Relaxation* rel, double* work) {
  NodeData* d = node->data;
  if (!d || !d->packed_basis) return 0;
  SolverEnv* env = env_of(node);
  const int cols = columns_of(node), stored = d->basis_rows;
  const int rows = rel && rel->model ? rel->model->Data->NumConstrs : stored;
  // All stored rows are decoded even when the model now has fewer, so the array is sized by the
  // larger count.
  const int wide = std::max(stored, rows);
  auto* st = static_cast<int*>(malloc_alloc(env, sizeof(int) * (sz(cols) + sz(wide) + 1)));
  double* values = nullptr;
  if (st && d->row_values && stored < rows) values = widened_values(env, d->row_values, stored, rows);
  if (!st || (d->row_values && stored < rows && !values)) {
    malloc_free(env, st);
    malloc_free(env, d->packed_basis);
    d->packed_basis = nullptr;
    return 10001;
  }
  const std::uint32_t* w = d->packed_basis;
  long bit = 0;
  // Negating the code restores the status, so code 3 gives -3. The cast to int comes first because
  // negating an unsigned value would wrap.
  for (int j = 0; j < cols; ++j, bit += 2) st[j] = -static_cast<int>((w[bit >> 5] >> (30 - (bit & 31))) & 3u);
  for (int i = 0; i < stored; ++i, ++bit) st[cols + i] = (w[bit >> 5] >> (31 - (bit & 31))) & 1u ? -1 : 0;
  std::fill(st + cols + stored, st + cols + wide, 0);
  // With 3 columns, 2 stored rows, 4 model rows and row values present, this adds 10 + 2 + 2 = 14.
  if (work) *work += 2.0 * (cols + stored) + (wide - stored) + (values ? rows - stored : 0);
  if (values) {
    malloc_free(env, d->row_values);
    d->row_values = values;
  }
  malloc_free(env, d->packed_basis);
  d->packed_basis = nullptr;
  malloc_free(env, d->col_basis);
  d->col_basis = st;
  d->basis_rows = rows;
  return 0;
}

int basis_copy_node_basis(MipNode* node, const Relaxation* rel, const MipNode* source) {
  NodeData* d = node->data;
  const NodeData* s = source->data;
  if (!d || !s || (!s->col_basis && !s->packed_basis)) return 0;
  SolverEnv* env = env_of(node);
  const int cols = columns_of(node), stored = s->basis_rows;
  int rows = stored;
  if (s->col_basis) {
    if (!rel || !rel->model) return 0;  // no row count to copy into: the child starts cold
    rows = rel->model->Data->NumConstrs;
    auto* st = static_cast<int*>(malloc_alloc(env, sizeof(int) * (sz(cols) + sz(rows) + 1)));
    if (!st) return 10001;
    // A source with 5 rows copied for a model with 3 keeps its first 3; one with 3 rows copied for
    // 5 gets two basic rows at the end.
    const int keep = std::min(stored, rows);
    std::memcpy(st, s->col_basis, sizeof(int) * (sz(cols) + sz(keep)));
    std::fill(st + cols + keep, st + cols + rows, 0);
    malloc_free(env, d->col_basis);
    malloc_free(env, d->packed_basis);
    d->packed_basis = nullptr;
    d->col_basis = st;
  } else {
    const int words = basis_packed_words(cols, stored);
    auto* w = static_cast<std::uint32_t*>(malloc_alloc(env, sizeof(std::uint32_t) * (sz(words) + 1)));
    if (!w) return 10001;
    std::memcpy(w, s->packed_basis, sizeof(std::uint32_t) * sz(words));
    w[words] = 0;
    malloc_free(env, d->col_basis);
    d->col_basis = nullptr;
    malloc_free(env, d->packed_basis);
    d->packed_basis = w;
  }
  d->basis_rows = rows;
  // The copy keeps the epoch of its source, not the owner's current one, so basis_node_basis_fits
  // still rejects it if cut rows were dropped since the source was stored.
  d->basis_epoch = s->basis_epoch;
  if (s->row_values) {
    // The values take the relaxation's length even when the packed statuses keep the stored row
    // count; the entries past that count hold 1e100.
    const int len = rel && rel->model ? rel->model->Data->NumConstrs : stored;
    double* v = widened_values(env, s->row_values, stored, len);
    if (!v) return 10001;
    malloc_free(env, d->row_values);
    d->row_values = v;
  }
  return 0;
}

// Both new arrays are allocated before the node is touched, so a failure leaves it unchanged. As
// basis_rows is not raised, a repeated call carries over only the stored rows and sets the later
// ones basic again.
int basis_extend_node_basis(MipNode* node, const SolverModel* model) {
  NodeData* d = node->data;
  if (!d || !d->col_basis) return 0;
  const int rows = model->Data->NumConstrs, stored = d->basis_rows;
  if (stored >= rows) return 0;
  SolverEnv* env = env_of(node);
  const int cols = columns_of(node);
  auto* st = static_cast<int*>(malloc_alloc(env, sizeof(int) * (sz(cols) + sz(rows) + 1)));
  if (!st) return 10001;
  double* values = nullptr;
  if (d->row_values) {
    values = widened_values(env, d->row_values, stored, rows);
    if (!values) {
      malloc_free(env, st);
      return 10001;
    }
  }
  std::memcpy(st, d->col_basis, sizeof(int) * (sz(cols) + sz(stored)));
  std::fill(st + cols + stored, st + cols + rows, 0);
  malloc_free(env, d->col_basis);
  d->col_basis = st;
  if (values) {
    malloc_free(env, d->row_values);
    d->row_values = values;
  }
  return 0;
}

// A packed basis never fits, since col_basis is null then; it has to be unpacked first.
bool basis_node_basis_fits(const MipNode* node, const SolverModel* model) {
  const NodeData* d = node->data;
  return d && d->col_basis && model && model->Data && d->basis_rows == model->Data->NumConstrs &&
         d->basis_epoch == node->owner->cut_epoch;
}
