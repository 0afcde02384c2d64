// Node files (see nodefile.h): the spill of the worst open nodes into packed,
// compressed batches, their files in a directory of our own, the read-back and the
// deletion.
//
// Invariants: a batch (entry) lives on the entry heap, ordered by its smallest bound
// and then by creation, from its spill until it is read back, pruned or the store is
// freed; its nodes count in the store's file_count meanwhile. Its data is in memory
// (compressed when that shrank it) until its file is written, and only then freed. A
// file is created only inside the directory this store made, under a name built
// here, never followed through a link and never reused; every file and the directory
// go when the store is freed, on every exit path of the search.
#include "mip/nodefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "mip/basis.h"
#include "mip/node.h"
#include "mip/nodeset.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

double nodefile_batch_bytes = 4e6;

namespace {

constexpr int kRowNodefileStart = param_row("NodefileStart");
constexpr int kNodeFileError = 10019;
// Directory names tried below NodefileDir: qrxnodes0 .. qrxnodes999.
constexpr int kMaxDirectories = 1000;
constexpr double kBytesPerGigabyte = 1e9;
// A spill leaves at least this many nodes beyond its batch in memory.
constexpr int kSpillSlack = 10;
// The fastest zlib level: batches are large and written once.
constexpr int kDeflateLevel = 1;
// Room for every path we build; a longer name is refused, never cut.
constexpr std::size_t kPathRoom = 4096;
// The smallest sound record: the head, one change or list entry at most, padded.
constexpr std::size_t kMinRecord = 96;
constexpr double kNone = 1e100;

struct NodeFileEntry {
  int file_id;          // number of its file; -1 while the batch is in memory
  int count;            // nodes in the batch
  double key;           // smallest bound of the batch: the heap's key
  std::int64_t raw;     // bytes of the packed records
  std::int64_t packed;  // bytes after compression; 0 when stored raw
  unsigned char* data;  // the batch in memory; NULL once it is in its file
  std::uint64_t seq;    // creation order, for equal keys
};

bool entry_before(const NodeFileEntry* a, const NodeFileEntry* b) {
  if (a->key != b->key) return a->key < b->key;
  return a->seq < b->seq;
}

voidpf zalloc_env(voidpf opaque, uInt items, uInt size) {
  return malloc_alloc(static_cast<SolverEnv*>(opaque), static_cast<std::size_t>(items) * size);
}
void zfree_env(voidpf opaque, voidpf block) { malloc_free(static_cast<SolverEnv*>(opaque), block); }

template <class T>
void put(unsigned char* p, std::size_t at, T v) {
  std::memcpy(p + at, &v, sizeof v);
}
template <class T>
T get(const unsigned char* p, std::size_t at) {
  T v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}

std::size_t round4(std::uint64_t v) { return static_cast<std::size_t>((v + 3) & ~std::uint64_t{3}); }

}  // namespace

struct NodeFiles {
  NodeFileEntry** heap;
  int count;
  int cap;
  int next_file;        // running file number
  std::uint64_t next_seq;
  char* dir;            // the directory made for this store; NULL until the first file
  z_stream def;
  z_stream inf;
  int def_ready;
  int inf_ready;
};

namespace {

void heap_sift_up(NodeFileEntry** h, int k) {
  NodeFileEntry* e = h[k];
  while (k > 0) {
    const int p = (k - 1) / 2;
    if (!entry_before(e, h[p])) break;
    h[k] = h[p];
    k = p;
  }
  h[k] = e;
}

void heap_sift_down(NodeFileEntry** h, int count, int k) {
  NodeFileEntry* e = h[k];
  for (;;) {
    int c = 2 * k + 1;
    if (c >= count) break;
    if (c + 1 < count && entry_before(h[c + 1], h[c])) ++c;
    if (!entry_before(h[c], e)) break;
    h[k] = h[c];
    k = c;
  }
  h[k] = e;
}

// "<dir>/QRXnodefile<id>" into buf; false when it does not fit.
bool file_name(const NodeFiles* f, int id, char* buf) {
  if (!f->dir) return false;
  const int len = std::snprintf(buf, kPathRoom, "%s/QRXnodefile%d", f->dir, id);
  return len > 0 && static_cast<std::size_t>(len) < kPathRoom;
}

void delete_entry(SolverEnv* env, NodeFiles* f, NodeFileEntry* e) {
  if (e->file_id >= 0) {
    char name[kPathRoom];
    if (!file_name(f, e->file_id, name) || unlink(name) != 0) log_printf(env, "Could not delete nodefile\n");
  }
  malloc_free(env, e->data);
  malloc_free(env, e);
}

int open_files(SolverEnv* env, NodeFiles** out) {
  auto* f = static_cast<NodeFiles*>(malloc_calloc(env, 1, sizeof(NodeFiles)));
  if (!f) return 10001;
  f->def.zalloc = f->inf.zalloc = zalloc_env;
  f->def.zfree = f->inf.zfree = zfree_env;
  f->def.opaque = f->inf.opaque = env;
  // Without streams the batches are kept raw.
  f->def_ready = deflateInit(&f->def, kDeflateLevel) == Z_OK;
  f->inf_ready = inflateInit(&f->inf) == Z_OK;
  *out = f;
  return 0;
}

// The store's directory, made on first use with mode 0700 under the first free name.
int make_directory(SolverEnv* env, NodeFiles* f) {
  if (f->dir) return 0;
  const char* base = param_str<kParNodefileDir>(env);
  if (!base || !*base) base = ".";
  char name[kPathRoom];
  for (int i = 0; i < kMaxDirectories; ++i) {
    const int len = std::snprintf(name, sizeof name, "%s/qrxnodes%d", base, i);
    if (len <= 0 || static_cast<std::size_t>(len) >= sizeof name) break;
    if (mkdir(name, 0700) != 0) continue;
    f->dir = static_cast<char*>(malloc_alloc(env, static_cast<std::size_t>(len) + 1));
    if (!f->dir) {
      rmdir(name);
      log_printf(env, "QRXaddnodefile failed\n");
      return 10001;
    }
    std::memcpy(f->dir, name, static_cast<std::size_t>(len) + 1);
    log_printf(env, "Created node file directory '%s'\n", name);
    return 0;
  }
  errors_printf(env, kNodeFileError, 1, "Unable to create node files in directory '%s'", base);
  log_printf(env, "QRXaddnodefile failed\n");
  return kNodeFileError;
}

bool write_all(int fd, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool read_all(int fd, unsigned char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// Writes the entry's bytes to a new file of its own; frees the in-memory data once it
// is there. On failure the entry stays in memory.
int write_entry(SolverEnv* env, NodeFiles* f, NodeFileEntry* e) {
  if (int rc = make_directory(env, f); rc != 0) return rc;
  const int id = f->next_file++;
  char name[kPathRoom];
  const std::size_t bytes = static_cast<std::size_t>(e->packed ? e->packed : e->raw);
  bool ok = file_name(f, id, name);
  if (ok) {
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    ok = fd >= 0;
    if (ok) {
      ok = write_all(fd, e->data, bytes);
      ok = close(fd) == 0 && ok;
      if (!ok) unlink(name);
    }
  } else {
    std::snprintf(name, sizeof name, "%s/QRXnodefile%d", f->dir, id);
  }
  if (!ok) {
    errors_printf(env, kNodeFileError, 1, "Unable to write node file %s", name);
    log_printf(env, "QRXaddnodefile failed\n");
    return kNodeFileError;
  }
  e->file_id = id;
  malloc_free(env, e->data);
  e->data = nullptr;
  return 0;
}

// Compresses the entry's data when that shrinks it.
void compress_entry(SolverEnv* env, NodeFiles* f, NodeFileEntry* e) {
  // zlib counts in 32 bits: a larger batch is kept raw rather than cut short.
  if (!f->def_ready || e->raw <= 0 || static_cast<std::uint64_t>(e->raw) > std::numeric_limits<uInt>::max()) return;
  auto* out = static_cast<unsigned char*>(malloc_alloc(env, static_cast<std::size_t>(e->raw)));
  if (!out) return;
  deflateReset(&f->def);
  f->def.next_in = e->data;
  f->def.avail_in = static_cast<uInt>(e->raw);
  f->def.next_out = out;
  f->def.avail_out = static_cast<uInt>(e->raw);
  const int z = deflate(&f->def, Z_FINISH);
  const std::int64_t packed = e->raw - static_cast<std::int64_t>(f->def.avail_out);
  if (z == Z_STREAM_END && packed > 0) {
    auto* exact = static_cast<unsigned char*>(malloc_realloc(env, out, static_cast<std::size_t>(packed)));
    if (exact) {
      malloc_free(env, e->data);
      e->data = exact;
      e->packed = packed;
      return;
    }
  }
  malloc_free(env, out);
}

// Adds a batch (ownership of data passes) to the entry heap, compresses and writes it.
int add_entry(SolverEnv* env, NodeStore* s, int count, std::int64_t raw, unsigned char* data, double key) {
  NodeFiles* f = s->files;
  if (f->count == f->cap) {
    const int cap = f->cap ? 2 * f->cap : 8;
    auto* grown = static_cast<NodeFileEntry**>(
        malloc_realloc(env, f->heap, sizeof(NodeFileEntry*) * static_cast<std::size_t>(cap)));
    if (!grown) {
      malloc_free(env, data);
      log_printf(env, "QRXaddnodefile failed\n");
      return 10001;
    }
    f->heap = grown;
    f->cap = cap;
  }
  auto* e = static_cast<NodeFileEntry*>(malloc_calloc(env, 1, sizeof(NodeFileEntry)));
  if (!e) {
    malloc_free(env, data);
    log_printf(env, "QRXaddnodefile failed\n");
    return 10001;
  }
  *e = NodeFileEntry{-1, count, key, raw, 0, data, f->next_seq++};
  f->heap[f->count] = e;
  heap_sift_up(f->heap, f->count);
  ++f->count;
  s->file_count += count;
  compress_entry(env, f, e);
  return write_entry(env, f, e);
}

// ---- Self-contained records ----

// Scratch of one spill: the bounds of a chain and the changes kept from it.
struct Kept {
  SolverEnv* env;
  int n;
  EnvBuffer<double> lb, ub;
  EnvBuffer<char> lmark, umark;
  EnvVector<MipNode*> chain;
  EnvVector<int> cols, zero, one;
  EnvVector<double> vals;
  EnvVector<char> senses;
  explicit Kept(SolverEnv* e, int columns)
      : env(e), n(columns), chain(EnvAllocator<MipNode*>(e)), cols(EnvAllocator<int>(e)),
        zero(EnvAllocator<int>(e)), one(EnvAllocator<int>(e)), vals(EnvAllocator<double>(e)),
        senses(EnvAllocator<char>(e)) {}
  bool alloc() {
    const std::size_t m = static_cast<std::size_t>(n) + 1;
    return lb.alloc_zeroed(env, m) && ub.alloc_zeroed(env, m) && lmark.alloc_zeroed(env, m) &&
           umark.alloc_zeroed(env, m);
  }
};

// Collects the bound changes of node's chain still in force against the global
// bounds: each column's tightest lower and upper bound once, from the nearest chain
// node that sets it. Throws std::bad_alloc.
void collect(MipState* r, MipNode* node, Kept& k) {
  const int n = k.n;
  const double* glb = tree_local_lower_bounds(r);
  const double* gub = tree_local_upper_bounds(r);
  double* L = k.lb.data();
  double* U = k.ub.data();
  std::memcpy(L, glb, sizeof(double) * static_cast<std::size_t>(n));
  std::memcpy(U, gub, sizeof(double) * static_cast<std::size_t>(n));
  std::memset(k.lmark.data(), 0, static_cast<std::size_t>(n));
  std::memset(k.umark.data(), 0, static_cast<std::size_t>(n));
  k.chain.clear();
  k.cols.clear();
  k.vals.clear();
  k.senses.clear();
  k.zero.clear();
  k.one.clear();
  for (MipNode* a = node; a; a = a->parent) k.chain.push_back(a);
  for (std::size_t c = k.chain.size(); c-- > 0;) node_apply_own_changes(k.chain[c], L, U, nullptr);
  for (MipNode* a : k.chain) {
    const NodeChange* g = node_general_changes(a);
    for (int q = 0; q < a->ngen; ++q) {
      const int j = g[q].col;
      const double v = g[q].value;
      const bool up = g[q].sense != '>' && U[j] < gub[j] && v == U[j] && !k.umark[j];
      const bool low = g[q].sense != '<' && L[j] > glb[j] && v == L[j] && !k.lmark[j];
      if (!up && !low) continue;
      k.cols.push_back(j);
      k.vals.push_back(v);
      k.senses.push_back(up && low ? '=' : up ? '<' : '>');
      if (up) k.umark[j] = 1;
      if (low) k.lmark[j] = 1;
    }
    const int* z = node_zero_list(a);
    for (int q = 0; q < a->nzero; ++q) {
      const int j = z[q];
      if (U[j] < gub[j] && U[j] == 0.0 && !k.umark[j]) {
        k.zero.push_back(j);
        k.umark[j] = 1;
      }
    }
    const int* o = node_one_list(a);
    for (int q = 0; q < a->none; ++q) {
      const int j = o[q];
      if (L[j] > glb[j] && L[j] == 1.0 && !k.lmark[j]) {
        k.one.push_back(j);
        k.lmark[j] = 1;
      }
    }
  }
}

int basis_rows_of(const MipNode* node) {
  const NodeData* d = node->data;
  return d && d->packed_basis && d->basis_rows > 0 ? d->basis_rows : 0;
}

// Writes node's record (the changes collected in k) at p, which holds size bytes
// zeroed.
void pack(const MipNode* node, const Kept& k, unsigned char* p, std::size_t size, bool basis) {
  const NodeData* d = node->data;
  const int b = basis ? basis_rows_of(node) : 0;
  put<std::uint64_t>(p, 0, size);
  put<std::int32_t>(p, 8, -1);
  put<std::int32_t>(p, 12, static_cast<std::int32_t>(k.zero.size()));
  put<std::int32_t>(p, 16, static_cast<std::int32_t>(k.one.size()));
  put<std::int32_t>(p, 20, static_cast<std::int32_t>(k.cols.size()));
  put<double>(p, 24, node->creator_seq);
  put<std::int32_t>(p, 32, node->creator);
  put<std::int32_t>(p, 36, d->branch_col);
  put<double>(p, 40, d->branch_value);
  p[48] = static_cast<unsigned char>(d->branch_dir);
  put<double>(p, 49, d->key);
  put<std::int32_t>(p, 57, node->depth);
  put<std::int32_t>(p, 61, static_cast<std::int32_t>(node->status));
  put<double>(p, 65, node->lp_obj);
  put<double>(p, 73, node->lower_bound);
  put<double>(p, 81, d->estimate);
  put<std::int32_t>(p, 89, b);
  std::size_t at = kNodeRecordHead;
  if (b > 0) {
    const std::size_t words = static_cast<std::size_t>(basis_packed_words(k.n, b));
    std::memcpy(p + at, d->packed_basis, 4 * words);
    at += 4 * words;
  }
  for (std::size_t q = 0; q < k.cols.size(); ++q) {
    p[at] = static_cast<unsigned char>(k.senses[q]);
    put<std::int32_t>(p, at + 1, k.cols[q]);
    put<double>(p, at + 5, k.vals[q]);
    at += 13;
  }
  for (int j : k.zero) put<std::int32_t>(p, at, j), at += 4;
  for (int j : k.one) put<std::int32_t>(p, at, j), at += 4;
}

// Open nodes a batch may take: the state's own, unprocessed, childless, not the root.
bool may_spill(const MipState* r, const MipNode* n) { return nodefile_may_pack(r, n); }

// The order of a spill: larger bounds first, then the store's order reversed.
bool worse(const MipNode* a, const MipNode* b) {
  if (a->lower_bound != b->lower_bound) return a->lower_bound > b->lower_bound;
  return nodeset_before(b, a);
}

void reheap(MipNode** h, int count);

// One batch of the count worst open nodes: packed, added as an entry, taken out of the
// heap and released. *done false when no batch could be formed.
int spill_batch(MipState* r, int count, Kept& k, bool* done) {
  *done = false;
  NodeStore* s = r->nodes;
  SolverEnv* env = r->model->Env;
  EnvVector<int> pick{EnvAllocator<int>(env)};
  for (int q = 0; q < s->count; ++q)
    if (may_spill(r, s->open[q])) pick.push_back(q);
  if (static_cast<int>(pick.size()) < count) count = static_cast<int>(pick.size());
  if (count < 2) return 0;
  MipNode** open = s->open;
  const auto by_worse = [open](int a, int b) { return worse(open[a], open[b]); };
  std::nth_element(pick.begin(), pick.begin() + (count - 1), pick.end(), by_worse);
  pick.resize(static_cast<std::size_t>(count));
  // The batch in the store's order, best first.
  std::sort(pick.begin(), pick.end(), [open](int a, int b) { return nodeset_before(open[a], open[b]); });
  EnvVector<std::size_t> sizes{EnvAllocator<std::size_t>(env)};
  std::uint64_t total = 0;
  double key = kNone;
  for (int q : pick) {
    MipNode* node = open[q];
    if (node->data->col_basis)
      if (int rc = basis_pack_node_basis(node); rc != 0) return rc;
    collect(r, node, k);
    const std::size_t size = nodefile_record_size(k.n, basis_rows_of(node), static_cast<int>(k.cols.size()),
                                                  static_cast<int>(k.zero.size()), static_cast<int>(k.one.size()));
    sizes.push_back(size);
    total += size;
    key = std::min(key, node->lower_bound);
  }
  auto* data = static_cast<unsigned char*>(malloc_calloc(env, static_cast<std::size_t>(total), 1));
  if (!data) return 10001;
  std::size_t at = 0;
  for (std::size_t q = 0; q < pick.size(); ++q) {
    MipNode* node = open[pick[q]];
    try {
      collect(r, node, k);
    } catch (const std::bad_alloc&) {
      malloc_free(env, data);
      return 10001;
    }
    pack(node, k, data + at, sizes[q], true);
    at += sizes[q];
  }
  // The entry holds the nodes before they leave the heap: a failed entry loses none.
  NodeFiles* f = s->files;
  const int before = f->count;
  int rc = add_entry(env, s, count, static_cast<std::int64_t>(total), data, key);
  if (f->count == before) return rc;
  EnvBuffer<char> gone;
  if (!gone.alloc_zeroed(env, static_cast<std::size_t>(s->count) + 1)) {
    if (rc == 0) rc = 10001;
    return rc;
  }
  for (int q : pick) gone[static_cast<std::size_t>(q)] = 1;
  int kept = 0;
  for (int q = 0; q < s->count; ++q) {
    MipNode* node = s->open[q];
    if (gone[static_cast<std::size_t>(q)]) node_release(env, &node);
    else s->open[kept++] = node;
  }
  s->count = kept;
  reheap(s->open, s->count);
  *done = rc == 0;
  return rc;
}

// Heap order of the store again over the nodes a batch left.
void reheap(MipNode** h, int count) {
  for (int q = count / 2 - 1; q >= 0; --q) {
    int at = q;
    MipNode* v = h[at];
    for (;;) {
      int c = 2 * at + 1;
      if (c >= count) break;
      if (c + 1 < count && nodeset_before(h[c + 1], h[c])) ++c;
      if (!nodeset_before(h[c], v)) break;
      h[at] = h[c];
      at = c;
    }
    h[at] = v;
  }
}

// Loads an entry's raw records: from its file, inflated when compressed. *raw owns the
// result.
int load_entry(SolverEnv* env, NodeFiles* f, NodeFileEntry* e, unsigned char** raw) {
  *raw = nullptr;
  unsigned char* bytes = e->data;
  e->data = nullptr;
  const std::size_t stored = static_cast<std::size_t>(e->packed ? e->packed : e->raw);
  if (e->file_id >= 0) {
    char name[kPathRoom];
    if (!file_name(f, e->file_id, name)) std::snprintf(name, sizeof name, "QRXnodefile%d", e->file_id);
    bytes = static_cast<unsigned char*>(malloc_alloc(env, stored + 1));
    if (!bytes) return 10001;
    const int fd = open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = fd >= 0;
    if (ok) {
      ok = read_all(fd, bytes, stored);
      close(fd);
    }
    if (!ok) {
      malloc_free(env, bytes);
      errors_printf(env, kNodeFileError, 1, "Unable to read node file %s", name);
      return kNodeFileError;
    }
  }
  if (!e->packed) {
    *raw = bytes;
    return 0;
  }
  auto* out = static_cast<unsigned char*>(malloc_alloc(env, static_cast<std::size_t>(e->raw) + 1));
  if (!out) {
    malloc_free(env, bytes);
    return 10001;
  }
  bool ok = f->inf_ready != 0;
  if (ok) {
    inflateReset(&f->inf);
    f->inf.next_in = bytes;
    f->inf.avail_in = static_cast<uInt>(stored);
    f->inf.next_out = out;
    f->inf.avail_out = static_cast<uInt>(e->raw);
    ok = inflate(&f->inf, Z_FINISH) == Z_STREAM_END && f->inf.avail_out == 0;
  }
  malloc_free(env, bytes);
  if (!ok) {
    malloc_free(env, out);
    errors_printf(env, kNodeFileError, 1, "Unable to extract node data from node file");
    return kNodeFileError;
  }
  *raw = out;
  return 0;
}

}  // namespace

std::size_t nodefile_record_size(int columns, int basis_rows, int k, int m1, int m2) {
  std::uint64_t size = kNodeRecordHead + 13ull * static_cast<std::uint64_t>(k) +
                       4ull * (static_cast<std::uint64_t>(m1) + static_cast<std::uint64_t>(m2));
  if (basis_rows > 0)
    size += 4ull * ((2ull * static_cast<std::uint64_t>(columns) + static_cast<std::uint64_t>(basis_rows) + 31) / 32);
  return round4(size);
}

int nodefile_unpack_node(MipState* state, const unsigned char* p, std::size_t left, std::size_t* used,
                         MipNode** out) {
  *out = nullptr;
  *used = 0;
  MipState* r = state;
  SolverEnv* env = r->model->Env;
  const int n = r->model->Data->NumVars;
  const auto bad = [env] {
    errors_printf(env, kNodeFileError, 1, "Unable to extract node data from node file");
    return kNodeFileError;
  };
  if (left < kMinRecord) return bad();
  const std::uint64_t len = get<std::uint64_t>(p, 0);
  const std::int32_t owner = get<std::int32_t>(p, 8);
  const std::int32_t m1 = get<std::int32_t>(p, 12), m2 = get<std::int32_t>(p, 16), k = get<std::int32_t>(p, 20);
  const std::int32_t b = get<std::int32_t>(p, 89);
  if (len < kMinRecord || len % 4 != 0 || len > left || owner != -1 || m1 < 0 || m2 < 0 || k < 0) return bad();
  if (len != nodefile_record_size(n, b, k, m1, m2)) return bad();
  const std::int32_t col = get<std::int32_t>(p, 36);
  const char dir = static_cast<char>(p[48]);
  const std::int32_t depth = get<std::int32_t>(p, 57);
  const std::int32_t status = get<std::int32_t>(p, 61);
  if (col < -1 || col >= n || (dir != '<' && dir != '>' && dir != 'N') || depth < 0 ||
      status < static_cast<int>(NodeStatus::New) || status > static_cast<int>(NodeStatus::Branched) ||
      status == static_cast<int>(NodeStatus::Copied))
    return bad();
  // (The length check bounds b by the bytes at hand.)
  const std::size_t words =
      b > 0 ? static_cast<std::size_t>((2 * static_cast<std::uint64_t>(n) + static_cast<std::uint64_t>(b) + 31) / 32)
            : 0;
  std::size_t at = kNodeRecordHead + 4 * words;
  const std::size_t total = static_cast<std::size_t>(k) + static_cast<std::size_t>(m1) + static_cast<std::size_t>(m2);
  EnvBuffer<int> cols;
  EnvBuffer<double> vals;
  EnvBuffer<char> senses;
  if (!cols.alloc_zeroed(env, total + 1) || !vals.alloc_zeroed(env, total + 1) ||
      !senses.alloc_zeroed(env, total + 1))
    return 10001;
  for (std::size_t q = 0; q < total; ++q) {
    if (q < static_cast<std::size_t>(k)) {
      const char c = static_cast<char>(p[at]);
      const std::int32_t j = get<std::int32_t>(p, at + 1);
      const double v = get<double>(p, at + 5);
      if ((c != '<' && c != '>' && c != '=') || j < 0 || j >= n || std::isnan(v)) return bad();
      cols[q] = j;
      vals[q] = v;
      senses[q] = c;
      at += 13;
    } else {
      const std::int32_t j = get<std::int32_t>(p, at);
      if (j < 0 || j >= n) return bad();
      const bool zero = q < static_cast<std::size_t>(k) + static_cast<std::size_t>(m1);
      cols[q] = j;
      vals[q] = zero ? 0.0 : 1.0;
      senses[q] = zero ? '<' : '>';
      at += 4;
    }
  }
  const double values[5] = {get<double>(p, 24), get<double>(p, 40), get<double>(p, 49), get<double>(p, 73),
                            get<double>(p, 81)};
  for (double v : values)
    if (std::isnan(v)) return bad();
  MipNode* node = nullptr;
  if (int rc = node_create_child(r, nullptr, &node); rc != 0) return rc;
  if (total > 0)
    if (int rc = node_append_changes(&node, static_cast<int>(total), cols.data(), vals.data(), senses.data(),
                                     nullptr);
        rc != 0) {
      node_release(env, &node);
      return rc;
    }
  NodeData* d = node->data;
  if (words > 0) {
    d->packed_basis = static_cast<std::uint32_t*>(malloc_alloc(env, 4 * words));
    if (!d->packed_basis) {
      node_release(env, &node);
      return 10001;
    }
    std::memcpy(d->packed_basis, p + kNodeRecordHead, 4 * words);
    d->basis_rows = b;
  }
  node->creator_seq = values[0];
  node->creator = get<std::int32_t>(p, 32);
  d->branch_col = col;
  d->branch_value = values[1];
  d->branch_dir = dir;
  d->key = values[2];
  node->depth = d->depth = depth;
  node->status = static_cast<NodeStatus>(status);
  node->lp_obj = get<double>(p, 65);
  node->lower_bound = values[3];
  d->estimate = values[4];
  // Without its chain the node cannot take part in the symmetry reasoning over
  // branchings.
  d->symmetry = 0;
  *used = static_cast<std::size_t>(len);
  *out = node;
  return 0;
}

bool nodefile_may_pack(const MipState* state, const MipNode* n) {
  return n->owner == state && !n->result && !n->held && n->live_children == 0 && n != state->root_node && n->data &&
         !n->data->effects && !n->data->store_data && n->status != NodeStatus::Copied;
}

int nodefile_pack_nodes(MipState* state, MipNode* const* nodes, int count, unsigned char** out,
                        std::int64_t* bytes) {
  *out = nullptr;
  *bytes = 0;
  SolverEnv* env = state->model->Env;
  Kept k(env, state->model->Data->NumVars);
  if (!k.alloc()) return 10001;
  try {
    EnvVector<std::size_t> sizes{EnvAllocator<std::size_t>(env)};
    std::uint64_t total = 0;
    for (int q = 0; q < count; ++q) {
      collect(state, nodes[q], k);
      sizes.push_back(nodefile_record_size(k.n, 0, static_cast<int>(k.cols.size()), static_cast<int>(k.zero.size()),
                                           static_cast<int>(k.one.size())));
      total += sizes.back();
    }
    auto* data = static_cast<unsigned char*>(malloc_calloc(env, static_cast<std::size_t>(std::max<std::uint64_t>(total, 1)), 1));
    if (!data) return 10001;
    std::size_t at = 0;
    for (int q = 0; q < count; ++q) {
      collect(state, nodes[q], k);
      pack(nodes[q], k, data + at, sizes[static_cast<std::size_t>(q)], false);
      at += sizes[static_cast<std::size_t>(q)];
    }
    *out = data;
    *bytes = static_cast<std::int64_t>(total);
  } catch (const std::bad_alloc&) {
    return 10001;
  }
  return 0;
}

int nodefile_spill_nodes(MipState* state, WorkTimer*) {
  MipState* r = state->root ? state->root : state;
  SolverEnv* env = r->model->Env;
  const double limit = param_dbl<kRowNodefileStart>(env);
  NodeStore* s = r->nodes;
  if (!s || !(limit < kNone) || env->SubMipLevel != 0 || r->helper_index >= 0) return 0;
  const int n = r->model->Data->NumVars;
  Kept kept(env, n);
  bool ready = false;
  for (;;) {
    double heap = 0;
    for (int q = 0; q < s->count; ++q) heap += node_memory_size(s->open[q]);
    const double memory = heap + std::max(s->memory, 0.0);
    if (!(limit * kBytesPerGigabyte < memory && heap > nodefile_batch_bytes)) return 0;
    const double want = std::floor(nodefile_batch_bytes / heap * s->count);
    if (want < 2 || s->count < want + kSpillSlack) return 0;
    if (!ready) {
      if (!kept.alloc()) return 10001;
      if (!s->files)
        if (int rc = open_files(env, &s->files); rc != 0) return rc;
      ready = true;
    }
    bool done = false;
    int rc;
    try {
      rc = spill_batch(r, static_cast<int>(want), kept, &done);
    } catch (const std::bad_alloc&) {
      rc = 10001;
    }
    if (rc != 0) {
      if (rc == 10001) log_printf(env, "QRXaddnodefile failed\n");
      return rc;
    }
    if (!done) return 0;
  }
}

int nodefile_read_back(MipState* state) {
  MipState* r = state->root ? state->root : state;
  NodeStore* s = r->nodes;
  NodeFiles* f = s ? s->files : nullptr;
  if (!f) return 0;
  SolverEnv* env = r->model->Env;
  while (f->count > 0) {
    const double top = s->count > 0 ? s->open[0]->lower_bound : kNone;
    if (!(top > f->heap[0]->key)) break;
    NodeFileEntry* e = f->heap[0];
    f->heap[0] = f->heap[--f->count];
    if (f->count > 0) heap_sift_down(f->heap, f->count, 0);
    s->file_count -= e->count;
    const double cutoff = tree_cutoff_value(r);
    if (e->key >= cutoff) {
      delete_entry(env, f, e);
      continue;
    }
    unsigned char* raw = nullptr;
    int rc = load_entry(env, f, e, &raw);
    std::size_t at = 0;
    const std::size_t size = static_cast<std::size_t>(e->raw);
    for (int q = 0; rc == 0 && q < e->count; ++q) {
      MipNode* node = nullptr;
      std::size_t used = 0;
      rc = nodefile_unpack_node(r, raw + at, size - at, &used, &node);
      if (rc != 0) break;
      at += used;
      if (node->lower_bound < cutoff) {
        if ((rc = nodeset_push_open_node(r, node)) != 0) node_release(env, &node);
      } else {
        node_release(env, &node);
      }
    }
    // Every record read and nothing left over, or the file is not ours.
    if (rc == 0 && at != size) {
      errors_printf(env, kNodeFileError, 1, "Unable to extract node data from node file");
      rc = kNodeFileError;
    }
    malloc_free(env, raw);
    delete_entry(env, f, e);
    if (rc != 0) return rc;
  }
  return 0;
}

void nodefile_tidy(SolverEnv* env, NodeFiles* f) {
  if (!f || f->count > 0 || !f->dir) return;
  rmdir(f->dir);
  malloc_free(env, f->dir);
  f->dir = nullptr;
}

double nodefile_top_bound(const NodeFiles* f) { return f && f->count > 0 ? f->heap[0]->key : kNone; }

void nodefile_prune(MipState* state, double cutoff) {
  MipState* r = state->root ? state->root : state;
  NodeStore* s = r->nodes;
  NodeFiles* f = s ? s->files : nullptr;
  if (!f) return;
  SolverEnv* env = r->model->Env;
  int kept = 0;
  double nodes = 0;
  for (int q = 0; q < f->count; ++q) {
    NodeFileEntry* e = f->heap[q];
    if (cutoff <= -5e99 || e->key >= cutoff) {
      delete_entry(env, f, e);
    } else {
      f->heap[kept++] = e;
      nodes += e->count;
    }
  }
  f->count = kept;
  for (int q = f->count / 2 - 1; q >= 0; --q) heap_sift_down(f->heap, f->count, q);
  s->file_count = nodes;
}

void nodefile_free(SolverEnv* env, NodeFiles** slot) {
  if (!slot || !*slot) return;
  NodeFiles* f = *slot;
  for (int q = 0; q < f->count; ++q) delete_entry(env, f, f->heap[q]);
  if (f->dir) rmdir(f->dir);
  if (f->def_ready) deflateEnd(&f->def);
  if (f->inf_ready) inflateEnd(&f->inf);
  malloc_free(env, f->dir);
  malloc_free(env, f->heap);
  malloc_free(env, f);
  *slot = nullptr;
}
