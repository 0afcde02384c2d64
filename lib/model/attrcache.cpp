// The attribute cache of a remote model: each attribute fetched from the server once
// (its values, or the error the fetch gave), kept until the model's changes are sent;
// prefetch marks gather the next fetch of several attributes into one routine call.
// The groups that depend on SolutionNumber, ObjNumber, ScenarioNumber or StartNumber
// are dropped when that parameter changes.
#include <cstring>

#include "model/attributes.h"
#include "model/clientroutines.h"
#include "model/model.h"
#include "model/query.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

// One block holding n string pointers followed by the strings they point at.
void* attrcache_own_strings(SolverEnv* env, int n, char* const* p) {
  // Sizes the block in a first pass. With 8-byte pointers, the list "ab", null, "c" needs 24 bytes
  // of slots plus 3 and 2 bytes of text, 29 in all.
  std::size_t bytes = static_cast<std::size_t>(n) * sizeof(char*);
  for (int k = 0; k < n; ++k) bytes += p[k] ? std::strlen(p[k]) + 1 : 0;
  // Zeroed memory matters: the loop below skips null entries, and their slots must read as null.
  // An empty list still requests one byte, so a null result means failure.
  auto* block = static_cast<char*>(malloc_calloc(env, 1, bytes > 0 ? bytes : 1));
  if (!block) return nullptr;
  auto** ptrs = reinterpret_cast<char**>(block);
  char* w = block + static_cast<std::size_t>(n) * sizeof(char*);
  for (int k = 0; k < n; ++k) {
    if (!p[k]) continue;
    const std::size_t len = std::strlen(p[k]) + 1;
    std::memcpy(w, p[k], len);
    ptrs[k] = w;
    w += len;
  }
  // The slots point into the block itself, so one malloc_free releases everything, and copied-out
  // pointers last only as long as the block.
  return block;
}

namespace {

constexpr int kGroups = 4;
// The position in this array is the group number g. It must agree with kGroupNames,
// AttrCache::params and the cases of param_value, so a new group has to be added in all of them.
constexpr int kGroupParam[kGroups] = {param_row("StartNumber"), param_row("SolutionNumber"), param_row("ObjNumber"),
                                      param_row("ScenarioNumber")};
constexpr const char* kStartNumAttrNames[] = {"Start", nullptr};
// ObjNVal and PoolObjVal stand in this list and in the ObjNumber list because they depend on both
// parameters; a change of either drops them.
constexpr const char* kSolNumAttrNames[] = {"Xn", "ObjNVal", "PoolObjVal", nullptr};
constexpr const char* kObjNumAttrNames[] = {"ObjN", "ObjNVal", "ObjNCon", "ObjNWeight", "ObjNPriority",
                                            "ObjNRelTol", "ObjNAbsTol", "ObjNName", "PoolObjVal", nullptr};
constexpr const char* kScenarioNumAttrNames[] = {"ScenNLB", "ScenNUB", "ScenNObj", "ScenNRHS", "ScenNName",
                                                 "ScenNX", "ScenNObjBound", "ScenNObjVal", nullptr};
constexpr const char* const* kGroupNames[kGroups] = {kStartNumAttrNames, kSolNumAttrNames, kObjNumAttrNames,
                                                     kScenarioNumAttrNames};
// Element width of a cached value by attribute type.
constexpr int kWidth[] = {1, 4, 8, 8};

// A row has three states: status 0 with a null value is not fetched yet, status 0 with a block is
// cached, and a nonzero status is a cached error without a block.
struct AttrCache {
  int count;
  int* status;     // 0, or the error the fetch gave
  void** values;   // one block per fetched attribute
  int* marks;      // prefetch marks; NULL while none is pending
  // Parameter values the cached entries were fetched under.
  int params[kGroups];
};

AttrCache* cache_of(SolverModel* m) { return m->Attrs ? static_cast<AttrCache*>(m->Attrs->Remote) : nullptr; }

// A switch is needed because param_int takes the row as a template argument, which a run-time g
// cannot supply.
int param_value(SolverEnv* env, int g) {
  switch (g) {
    case 0: return param_int<kGroupParam[0]>(env);
    case 1: return param_int<kGroupParam[1]>(env);
    case 2: return param_int<kGroupParam[2]>(env);
    default: return param_int<kGroupParam[3]>(env);
  }
}

// Returns a row to the not-fetched state, clearing a stored error as well, so the next read asks
// the server again. String pointers handed out from the row's block become invalid.
void drop(SolverModel* m, AttrCache* c, int row) {
  malloc_free(m->Env, c->values[row]);
  c->values[row] = nullptr;
  c->status[row] = 0;
}

int prepare(SolverModel* m, AttrCache** out) {
  *out = nullptr;
  if (!m->Attrs) return QRX_ERROR_DATA_NOT_AVAILABLE;
  SolverEnv* env = m->Env;
  AttrCache* c = cache_of(m);
  if (c) {
    // Runs on every access, so a parameter change is noticed at the next read. If SolutionNumber
    // goes from 0 to 2, Xn, ObjNVal and PoolObjVal are dropped and the other rows stay.
    for (int g = 0; g < kGroups; ++g) {
      const int now = param_value(env, g);
      if (now == c->params[g]) continue;
      for (const char* const* n = kGroupNames[g]; *n; ++n)
        if (const int r = attributes_find(m, *n); r >= 0) drop(m, c, r);
      c->params[g] = now;
    }
    *out = c;
    return 0;
  }
  c = static_cast<AttrCache*>(malloc_calloc(env, 1, sizeof(AttrCache)));
  if (!c) return QRX_ERROR_OUT_OF_MEMORY;
  // The arrays are sized once, here; row numbers used later must stay below this count.
  c->count = m->Attrs->Count;
  if (c->count > 0) {
    c->status = static_cast<int*>(malloc_calloc(env, static_cast<std::size_t>(c->count), sizeof(int)));
    c->values = static_cast<void**>(malloc_calloc(env, static_cast<std::size_t>(c->count), sizeof(void*)));
    if (!c->status || !c->values) {
      malloc_free(env, c->status);
      malloc_free(env, c->values);
      malloc_free(env, c);
      return QRX_ERROR_OUT_OF_MEMORY;
    }
  }
  for (int g = 0; g < kGroups; ++g) c->params[g] = param_value(env, g);
  // Attached only when complete, so a failed allocation leaves no half-built cache and the next
  // call starts over.
  m->Attrs->Remote = c;
  *out = c;
  return 0;
}

int object_count(const SolverModel* m, int kind) {
  const ModelData* d = m->Data;
  switch (kind) {
    case kKindVar: return d->NumVars;
    case kKindConstr: return d->NumConstrs;
    case kKindSOS: return d->NumSOS;
    case kKindQConstr: return d->NumQConstrs;
    case kKindGenConstr: return d->NumGenConstrs;
    // Model attributes, and any kind not listed, hold a single value.
    default: return 1;
  }
}


// Fetches one attribute alone into the cache; a failed fetch is returned, not cached.
int fetch_one(SolverModel* m, int row) {
  SolverEnv* env = m->Env;
  const ModelAttr* a = attributes_row(m, row);
  int n = 0;
  std::int64_t bytes = 0;
  attrcache_value_size(m, row, &n, &bytes);
  EnvBuffer<char> tmp;
  if (!tmp.alloc_zeroed(env, static_cast<std::size_t>(bytes > 0 ? bytes : 8))) return QRX_ERROR_OUT_OF_MEMORY;
  // A model attribute is read by the scalar call; any other is fetched whole, from element 0 to n,
  // so that later reads of any range or list can be served from the cache.
  int rc = a->Kind == kKindModel ? client_get_attr(m, a->Name, a->Type, tmp.data())
                                 : client_get_attr_array(m, a->Name, a->Type, 0, n, nullptr, tmp.data());
  if (rc != 0) return rc;
  void* block = nullptr;
  if (a->Type == kAttrStr) {
    // For strings the buffer holds only pointers, so the texts are copied too; otherwise the
    // cached entry would depend on memory it does not own.
    block = attrcache_own_strings(env, a->Kind == kKindModel ? 1 : n, reinterpret_cast<char* const*>(tmp.data()));
    if (!block) return QRX_ERROR_OUT_OF_MEMORY;
  } else {
    // With no objects the block still has one byte: a non-null pointer is what marks the row as
    // fetched, and without it each read would ask again.
    block = malloc_alloc(env, static_cast<std::size_t>(bytes > 0 ? bytes : 1));
    if (!block) return QRX_ERROR_OUT_OF_MEMORY;
    std::memcpy(block, tmp.data(), static_cast<std::size_t>(bytes));
  }
  return attrcache_store(m, row, 0, block);
}

int fetch(SolverModel* m, int row) {
  AttrCache* c = nullptr;
  if (int rc = prepare(m, &c); rc != 0) return rc;
  // A cached error also counts as settled and returns 0; attrcache_get then reads the error from
  // status.
  if (c->status[row] != 0 || c->values[row]) return 0;
  if (c->marks) {
    // The requested row joins the batch. With rows 3 and 7 marked and row 5 read, one call fetches
    // 3, 5 and 7.
    c->marks[row] = 1;
    EnvBuffer<int> list;
    if (!list.alloc_zeroed(m->Env, static_cast<std::size_t>(c->count))) return QRX_ERROR_OUT_OF_MEMORY;
    int n = 0;
    for (int r = 0; r < c->count; ++r)
      if (c->marks[r] && c->status[r] == 0 && !c->values[r]) list.data()[n++] = r;
    // The marks are used up before the call, so a failing batch is not repeated by the next read,
    // which then fetches its row alone.
    malloc_free(m->Env, c->marks);
    c->marks = nullptr;
    if (n > 0)
      if (int rc = client_fetch_attrs(m, n, list.data()); rc != 0) return rc;
    // A row the batch left unsettled falls through to a fetch of its own.
    if (c->status[row] != 0 || c->values[row]) return 0;
  }
  return fetch_one(m, row);
}

}  // namespace

// For string attributes the bytes cover the pointers only. The product is 64-bit because it can
// outgrow an int: 300 million doubles take 2.4 billion bytes.
void attrcache_value_size(SolverModel* model, int row, int* count, std::int64_t* bytes) noexcept {
  const ModelAttr* a = attributes_row(model, row);
  *count = object_count(model, a->Kind);
  *bytes = static_cast<std::int64_t>(*count) * kWidth[a->Type];
}

int attrcache_store(SolverModel* model, int row, int result, void* block) noexcept {
  // Only success and these two errors are kept. Any other result is discarded with return 0, so
  // the row stays as it was and a later read can try again. The block belongs to this function on
  // each path, stored or freed.
  if (result != 0 && result != QRX_ERROR_DATA_NOT_AVAILABLE && result != QRX_ERROR_EXCEED_2B_NONZEROS) {
    malloc_free(model->Env, block);
    return 0;
  }
  AttrCache* c = nullptr;
  if (int rc = prepare(model, &c); rc != 0) {
    malloc_free(model->Env, block);
    return rc;
  }
  // Frees the previous block before the new result replaces it.
  drop(model, c, row);
  c->status[row] = result;
  if (result == 0)
    c->values[row] = block;
  else
    malloc_free(model->Env, block);
  return 0;
}

void attrcache_free(SolverModel* model) noexcept {
  AttrCache* c = cache_of(model);
  if (!c) return;
  for (int r = 0; r < c->count; ++r) malloc_free(model->Env, c->values[r]);
  malloc_free(model->Env, c->values);
  malloc_free(model->Env, c->status);
  malloc_free(model->Env, c->marks);
  malloc_free(model->Env, c);
  // Cleared so that the next prepare builds a new, empty cache.
  model->Attrs->Remote = nullptr;
}

int attrcache_get(SolverModel* model, const char* name, int type, int start, int len, const int* list,
                  void* out) noexcept {
  const int row = attributes_find(model, name);
  if (row < 0) return QRX_ERROR_UNKNOWN_ATTRIBUTE;
  // A nonzero code here means the fetch itself failed and nothing was cached for it; an error the
  // cache does hold is returned two lines below.
  if (int rc = fetch(model, row); rc != 0) return rc;
  const AttrCache* c = cache_of(model);
  if (c->status[row] != 0) return c->status[row];
  const ModelAttr* a = attributes_row(model, row);
  const auto* v = static_cast<const char*>(c->values[row]);
  // The width follows the caller's type while the block was sized by the attribute's own, so the
  // two must match.
  const std::size_t w = static_cast<std::size_t>(kWidth[type]);
  auto* dst = static_cast<char*>(out);
  if (a->Kind == kKindModel) {
    // start, len and list play no part for a model attribute. For a string, here and below, the
    // caller receives a pointer into the cached block.
    std::memcpy(dst, v, w);
  } else if (list) {
    // Picks single elements: for doubles, list {4, 0} copies bytes 32 to 39 and then 0 to 7.
    // Neither list nor start and len are checked against the object count here, so the caller must
    // pass valid indices.
    for (int k = 0; k < len; ++k) std::memcpy(dst + k * w, v + static_cast<std::size_t>(list[k]) * w, w);
  } else if (len > 0) {
    std::memcpy(dst, v + static_cast<std::size_t>(start) * w, static_cast<std::size_t>(len) * w);
  }
  return 0;
}

extern "C" QRX_EXPORT int QRXprefetchattr(QRXmodel* model, const char* attrname) {
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  return api_call(model->Env, [&]() -> int {
    ModelAttr* row = nullptr;
    if (int rc = query_attr_lookup(model, attrname, -1, kAttrFormAny, 0, &row); rc != 0) return rc;
    // Only remote models fetch; a model text is never prefetched.
    if (model->RemoteId <= 0 || (row->Kind == kKindModel && row->Type == kAttrStr)) return 0;
    AttrCache* c = nullptr;
    int rc = prepare(model, &c);
    // The mark array exists only while marks are pending; fetch frees it, and the first mark after
    // that creates it again.
    if (rc == 0 && !c->marks) {
      c->marks = static_cast<int*>(malloc_calloc(model->Env, static_cast<std::size_t>(c->count), sizeof(int)));
      if (!c->marks) rc = QRX_ERROR_OUT_OF_MEMORY;
    }
    if (rc != 0) {
      errors_printf(model->Env, rc, 0, "Unable to mark attribute to be prefetched");
      return rc;
    }
    // The row number is the distance from the start of the table, so row must point into
    // Attrs->Rows. Nothing is fetched yet: the next read of a row not in the cache sends the
    // batch, and marks on cached rows are skipped there.
    c->marks[row - model->Attrs->Rows] = 1;
    return 0;
  });
}
