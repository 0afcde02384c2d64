// Moving open nodes between searches of the same model (distributed MIP): the best
// open nodes leave one search as self-contained packed records (mip/nodefile.h) and
// enter another. A remote model's search is reached through its client routines.
#include <algorithm>

#include "mip/context.h"
#include "mip/node.h"
#include "mip/nodefile.h"
#include "mip/nodeset.h"
#include "mip/tree.h"
#include "model/clientdist.h"
#include "model/model.h"
#include "model/savedsols.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"

namespace {

// The first state of model's kept search, or NULL.
MipState* kept_search(SolverModel* model) {
  SolverModel* m = model->Presolved ? model->Presolved : model;
  MipState* s = tree_model_mip(m);
  return s ? (s->root ? s->root : s) : nullptr;
}

// Shifts both saved counters by the same delta and stops each at zero: 3 open nodes and a delta of
// -5 leave 0.
void adjust_open_counts(SolverModel* model, double delta) {
  if (SavedSolutionStore* rec = model->Saved) {
    rec->OpenNodeCount = std::max(rec->OpenNodeCount + delta, 0.0);
    rec->TOpen = std::max(rec->TOpen + delta, 0.0);
  }
}

}  // namespace

// On entry *count is the number of nodes wanted, on return the number taken. The outputs are
// cleared first and filled only after everything has worked, so an error return leaves count 0 and
// a null buffer.
int nodeset_export_nodes(SolverModel* model, int* count, long long* bytes, void** buffer, double* first_bound) {
  const int want = *count;
  *count = 0;
  *bytes = 0;
  *buffer = nullptr;
  *first_bound = -kSolverInfinity;
  if (model->RemoteId > 0) {
    ClientBlock block;
    int taken = 0;
    double bound = -kSolverInfinity;
    if (int rc = client_fetch_nodes(model, want, &taken, &block, &bound); rc != 0) return rc;
    *count = taken;
    *bytes = block.bytes;
    *buffer = block.data;
    *first_bound = block.data ? bound : -kSolverInfinity;
    return 0;
  }
  MipState* r = kept_search(model);
  if (!r) return QRX_ERROR_DATA_NOT_AVAILABLE;
  NodeStore* s = r->nodes;
  // Checked before the workers are asked for their nodes, so a request for none leaves them
  // undisturbed.
  if (!s || want <= 0) return 0;
  SolverEnv* env = model->Env;
  // The workers' nodes compete for the best places too.
  for (int k = 0; r->workers && k < r->workers_created; ++k)
    if (int rc = context_return_nodes(r->workers[k]); rc != 0) return rc;
  EnvBuffer<MipNode*> taken;
  // Sized after the workers' nodes are back, by the smaller of request and store: asking for 1000
  // of 20 nodes takes 21 entries.
  if (!taken.alloc_zeroed(env, static_cast<std::size_t>(std::min(want, s->count)) + 1)) return 10001;
  int m = 0;
  while (m < want) {
    MipNode* node = nodeset_pop_open_node(s);
    if (!node) break;
    taken[m++] = node;
  }
  unsigned char* data = nullptr;
  std::size_t size = 0;
  int rc = nodefile_pack_nodes(r, taken.data(), m, &data, &size);
  if (rc != 0) {
    // Nothing leaves: the nodes go back (the store had room for them).
    for (int q = 0; q < m; ++q)
      if (nodeset_push_open_node(r, taken[q]) != 0) node_release(env, &taken[q]);
    return rc;
  }
  // The first node popped gives the bound, which has to be read before the releases below.
  if (m > 0) *first_bound = taken[0]->lower_bound;
  for (int q = 0; q < m; ++q) node_release(env, &taken[q]);
  *count = m;
  *bytes = static_cast<long long>(size);
  *buffer = data;
  adjust_open_counts(model, -m);
  return 0;
}

int nodeset_import_nodes(SolverModel* model, long long bytes, const void* buffer) {
  if (model->RemoteId > 0) {
    // The client routine takes an int length, so anything above 2147483647 is refused before the
    // cast.
    if (bytes < 0 || bytes > 0x7fffffffLL) {
      errors_printf(model->Env, QRX_ERROR_INVALID_ARGUMENT, 1, "Node buffer of %lld bytes out of range", bytes);
      return QRX_ERROR_INVALID_ARGUMENT;
    }
    return client_add_nodes(model, buffer, static_cast<int>(bytes));
  }
  MipState* r = kept_search(model);
  if (!r || !r->nodes) return QRX_ERROR_DATA_NOT_AVAILABLE;
  if (bytes <= 0 || !buffer) return 0;
  SolverEnv* env = model->Env;
  const auto* p = static_cast<const unsigned char*>(buffer);
  const std::size_t total = static_cast<std::size_t>(bytes);
  const double cutoff = tree_cutoff_value(r);
  std::size_t at = 0;
  double read = 0;
  int rc = 0;
  // Records lie back to back, and used tells where the next begins. A failure ends the loop, but
  // nodes already entered stay.
  while (at < total) {
    MipNode* node = nullptr;
    std::size_t used = 0;
    if ((rc = nodefile_unpack_node(r, p + at, total - at, &used, &node)) != 0) break;
    at += used;
    ++read;
    // Nodes at or above the cutoff are dropped: with a cutoff of 10, a bound of 10 goes and 9.5
    // enters.
    if (node->lower_bound < cutoff) {
      // The entering node may lie below everything the search holds, so the global bound has to
      // come down with it.
      r->nodes->global_bound = std::min(r->nodes->global_bound, node->lower_bound);
      if ((rc = nodeset_push_open_node(r, node)) != 0) {
        node_release(env, &node);
        break;
      }
    } else {
      node_release(env, &node);
    }
  }
  adjust_open_counts(model, read);
  return rc;
}
