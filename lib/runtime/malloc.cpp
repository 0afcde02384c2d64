// The tracked allocator. Every block goes through the environment's memory hooks
// when it has them (each block then carries a 16-byte header: the counted size, or 0
// when accounting was off, and the size requested from the hook), and is counted on
// the master against MemLimit once accounting is on.
#include "runtime/malloc.h"

#include <malloc.h>
#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/env.h"
#include "quorix_c.h"
#include "runtime/param.h"

namespace {

// Two 64-bit words. Being 16 bytes, it also keeps the data behind it on the 16-byte alignment of
// the block that the hook returned.
constexpr std::size_t kHeader = 16;
// Spare bytes that malloc_alloc puts behind the data. malloc_calloc rounds them up to whole
// elements, and malloc_realloc adds none.
constexpr std::size_t kSlack = 8;
// Zeroed blocks up to this size come from malloc and a clear (the thread cache's range).
constexpr std::size_t kCallocCleared = 1024;

SolverEnv* master_of(const SolverEnv* env) {
  return const_cast<SolverEnv*>(env->Master ? env->Master : env);
}

// The master whose counts an allocation through env changes, or NULL while
// accounting is off.
SolverEnv* accounting(const SolverEnv* env) {
  SolverEnv* m = master_of(env);
  // The mutex pointer serves as the on/off switch and is not locked here; the counts themselves
  // change through atomics.
  return m->AccountingMutex ? m : nullptr;
}

// MemLimit is in units of 1e9 bytes. With a limit of 0.5 and 400,000,000 bytes in use, 100,000,000
// more still pass and one byte above that is refused.
bool over_limit(const SolverEnv* m, std::int64_t extra) {
  const std::int64_t used = std::atomic_ref<std::int64_t>(const_cast<SolverEnv*>(m)->BytesInUse).load(std::memory_order_relaxed);
  return static_cast<double>(used) + static_cast<double>(extra) > param_dbl<kParMemLimit>(m) * 1e9;
}

// Adds delta and raises the peak if the new total exceeds it. clamp is for unhooked blocks, whose
// size is read back from the C library: one taken before accounting began may be subtracted
// without having been added, which could push the total below zero.
void count_add(SolverEnv* m, std::int64_t delta, bool clamp) {
  std::atomic_ref<std::int64_t> used(m->BytesInUse);
  std::int64_t now = used.fetch_add(delta, std::memory_order_relaxed) + delta;
  if (clamp && now < 0) {
    used.store(0, std::memory_order_relaxed);
    now = 0;
  }
  std::atomic_ref<std::int64_t> peak(m->PeakBytes);
  if (now > peak.load(std::memory_order_relaxed)) peak.store(now, std::memory_order_relaxed);
}

std::uint64_t* header_of(void* block) {
  return reinterpret_cast<std::uint64_t*>(static_cast<char*>(block) - kHeader);
}

void* finish_hooked(void* raw, SolverEnv* acct, std::size_t request) {
  auto* h = static_cast<std::uint64_t*>(raw);
  // A 0 here tells a later free or resize that the block was not counted, even if accounting has
  // been turned on since.
  h[0] = acct ? request : 0;
  h[1] = request;
  return static_cast<char*>(raw) + kHeader;
}

}  // namespace

void* malloc_alloc(SolverEnv* env, std::size_t size) {
  if (size == 0) return nullptr;
  // Keeps the additions below from wrapping around to a tiny request.
  if (size > SIZE_MAX - kHeader - kSlack) return nullptr;
  // Without an environment there is no hook, header or count, so such a block must also be
  // released with a NULL environment; a hooked one would look for a header.
  if (!env) return std::malloc(size + kSlack);
  const bool hook = env->MallocFn != nullptr;
  const std::size_t request = size + kSlack + (hook ? kHeader : 0);
  SolverEnv* acct = accounting(env);
  if (acct && over_limit(acct, static_cast<std::int64_t>(request))) return nullptr;
  void* raw = hook ? env->MallocFn(request, env->HookData) : std::malloc(request);
  if (!raw) return nullptr;
  // Counts what malloc_free_core will subtract: the request kept in the header for hooked blocks,
  // the usable size for the others. A hooked block of 100 bytes requests and counts 100 + 8 + 16 =
  // 124.
  if (acct) count_add(acct, static_cast<std::int64_t>(hook ? request : malloc_usable_size(raw)), false);
  return hook ? finish_hooked(raw, acct, request) : raw;
}

void* malloc_calloc(SolverEnv* env, std::size_t count, std::size_t size) {
  if (size == 0) return nullptr;
  // Rounded up to whole elements: size 24 gives (8 + 23) / 24 = 1 extra element, size 3 gives (8 +
  // 2) / 3 = 3, which is 9 bytes. A count of 0 therefore still returns a block.
  const std::size_t extra = (kSlack + size - 1) / size;  // at least 8 bytes of slack behind the data
  if (count > SIZE_MAX - extra) return nullptr;
  count += extra;
  // Checked by division, since count * size could itself overflow.
  if (count > (SIZE_MAX - kHeader) / size) return nullptr;
  const std::size_t bytes = count * size;
  if (!env) return std::calloc(1, bytes);
  const bool hook = env->MallocFn != nullptr;
  const std::size_t request = bytes + (hook ? kHeader : 0);
  SolverEnv* acct = accounting(env);
  if (acct && over_limit(acct, static_cast<std::int64_t>(request))) return nullptr;
  void* raw;
  if (env->CallocFn) {
    raw = env->CallocFn(1, request, env->HookData);
  } else if (hook) {
    // A set of hooks without a calloc hook: the block must come from the malloc hook,
    // since the free hook will release it.
    raw = env->MallocFn(request, env->HookData);
    // The malloc hook need not clear its memory. The header is wiped too, and finish_hooked fills
    // it in afterwards.
    if (raw) std::memset(raw, 0, request);
  } else if (request <= kCallocCleared) {
    // The C library's calloc passes by its per-thread cache of freed small blocks, which
    // malloc serves from: the search makes and drops such blocks at every node.
    raw = std::malloc(request);
    if (raw) std::memset(raw, 0, request);
  } else {
    raw = std::calloc(1, request);
  }
  if (!raw) return nullptr;
  if (acct) count_add(acct, static_cast<std::int64_t>(hook ? request : malloc_usable_size(raw)), false);
  return hook ? finish_hooked(raw, acct, request) : raw;
}

void* malloc_realloc(SolverEnv* env, void* block, std::size_t size) {
  if (size == 0) {
    malloc_free(env, block);
    return nullptr;
  }
  if (size > SIZE_MAX - kHeader) return nullptr;
  if (!env) return std::realloc(block, size);
  if (!block) {
    // No old block: a plain allocation of the requested size.
    const bool hook = env->MallocFn != nullptr;
    const std::size_t request = size + (hook ? kHeader : 0);
    SolverEnv* acct = accounting(env);
    if (acct && over_limit(acct, static_cast<std::int64_t>(request))) return nullptr;
    void* raw = hook ? env->MallocFn(request, env->HookData) : std::malloc(request);
    if (!raw) return nullptr;
    if (acct) count_add(acct, static_cast<std::int64_t>(hook ? request : malloc_usable_size(raw)), false);
    return hook ? finish_hooked(raw, acct, request) : raw;
  }
  SolverEnv* acct = accounting(env);
  if (env->MallocFn) {
    std::uint64_t* h = header_of(block);
    // The header is read before the hook runs, because the old block may be gone afterwards. An
    // uncounted block has 0 here, so its whole new request is added to the count.
    const std::size_t old = acct ? h[0] : 0;
    const std::size_t old_request = h[1];
    const std::size_t request = size + kHeader;
    // Only the growth is held against the limit; shrinking is not refused here.
    if (acct && request > old && over_limit(acct, static_cast<std::int64_t>(request - old))) return nullptr;
    void* raw;
    if (env->ReallocFn) {
      raw = env->ReallocFn(h, request, env->HookData);
      // Nothing has been counted or rewritten yet, so on failure the old block stays valid with
      // its header intact.
      if (!raw) return nullptr;
    } else {
      // Without a realloc hook: new block from the malloc hook, copy, old one to the free hook.
      raw = env->MallocFn(request, env->HookData);
      if (!raw) return nullptr;
      // Data bytes to keep, without the header. A block allocated with 100 bytes has old_request
      // 124; resized to 50 the request is 66, so 66 - 16 = 50 bytes are copied.
      const std::size_t keep = (old_request < request ? old_request : request) - kHeader;
      std::memcpy(static_cast<char*>(raw) + kHeader, block, keep);
      env->FreeFn(h, env->HookData);
    }
    if (acct) count_add(acct, static_cast<std::int64_t>(request) - static_cast<std::int64_t>(old), false);
    return finish_hooked(raw, acct, request);
  }
  // Has to be read before realloc, which may release the old block.
  const std::size_t old = acct ? malloc_usable_size(block) : 0;
  if (acct && size > old && over_limit(acct, static_cast<std::int64_t>(size - old))) return nullptr;
  void* raw = std::realloc(block, size);
  if (!raw) return nullptr;
  if (acct)
    count_add(acct, static_cast<std::int64_t>(malloc_usable_size(raw)) - static_cast<std::int64_t>(old), true);
  return raw;
}

void malloc_free(SolverEnv* env, void* block) {
  if (block) malloc_free_core(env, block);
}

void malloc_free_core(SolverEnv* env, void* block) {
  if (!env) {
    std::free(block);
    return;
  }
  SolverEnv* acct = accounting(env);
  if (env->MallocFn) {
    std::uint64_t* h = header_of(block);
    // Taken from the header before the free hook gets the block. The hook receives the address it
    // once returned, 16 bytes before the caller's pointer.
    const std::int64_t counted = acct ? static_cast<std::int64_t>(h[0]) : 0;
    env->FreeFn(h, env->HookData);
    if (acct && counted) count_add(acct, -counted, false);
    return;
  }
  // The usable size can be asked only while the block is still allocated.
  const std::int64_t counted = acct ? static_cast<std::int64_t>(malloc_usable_size(block)) : 0;
  std::free(block);
  if (acct) count_add(acct, -counted, true);
}

std::int64_t malloc_bytes_in_use(const SolverEnv* env) {
  SolverEnv* m = master_of(env);
  return std::atomic_ref<std::int64_t>(m->BytesInUse).load(std::memory_order_relaxed);
}

std::int64_t malloc_peak_bytes(const SolverEnv* env) {
  SolverEnv* m = master_of(env);
  return std::atomic_ref<std::int64_t>(m->PeakBytes).load(std::memory_order_relaxed);
}

int malloc_accounting_on(const SolverEnv* env) { return accounting(env) != nullptr; }

void malloc_accounting_begin(SolverEnv* env, pthread_mutex_t* mutex, std::int64_t baseline) {
  env->BytesInUse = baseline;
  env->PeakBytes = baseline;
  // Set after the counts, because a non-NULL mutex is what turns accounting on.
  env->AccountingMutex = mutex;
}

std::int64_t malloc_uncounted_size(const SolverEnv* env, const void* block) {
  if (!block || env->MallocFn) return 0;
  return static_cast<std::int64_t>(malloc_usable_size(const_cast<void*>(block)));
}

pthread_mutex_t* malloc_mutex_new(int recursive) {
  auto* m = static_cast<pthread_mutex_t*>(std::malloc(sizeof(pthread_mutex_t)));
  if (!m) return nullptr;
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  if (recursive) pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  const int rc = pthread_mutex_init(m, &a);
  pthread_mutexattr_destroy(&a);
  if (rc != 0) {
    // The mutex was not initialised, so its memory is released without pthread_mutex_destroy.
    std::free(m);
    return nullptr;
  }
  return m;
}

// No thread may still hold the mutex, since destroying a locked one is undefined.
void malloc_mutex_free(pthread_mutex_t* m) {
  if (!m) return;
  pthread_mutex_destroy(m);
  std::free(m);
}

Arena* malloc_arena_create(SolverEnv* env, std::int64_t chunk_size) {
  auto* a = static_cast<Arena*>(malloc_calloc(env, 1, sizeof(Arena)));
  if (!a) return nullptr;
  auto* c = static_cast<ArenaChunk*>(malloc_calloc(env, 1, sizeof(ArenaChunk)));
  if (!c) {
    malloc_free(env, a);
    return nullptr;
  }
  a->chunk_size = chunk_size;
  c->size = chunk_size;
  // With a chunk size of 0 the first chunk has no data, and each later request of more than 0
  // bytes opens a chunk of just its own size.
  if (chunk_size != 0) {
    c->data = static_cast<char*>(malloc_alloc(env, static_cast<std::size_t>(chunk_size)));
    if (!c->data) {
      malloc_free(env, c);
      malloc_free(env, a);
      return nullptr;
    }
  }
  a->first = a->current = c;
  return a;
}

// Hands out the next n bytes of the current chunk. n is not rounded, so the alignment of a block
// depends on the sizes requested before it.
void* malloc_arena_alloc(SolverEnv* env, Arena* a, std::int64_t n) {
  if (!a) return nullptr;
  ArenaChunk* cur = a->current;
  if (cur->size - a->used >= n) {
    void* p = cur->data + a->used;
    a->used += n;
    return p;
  }
  auto* c = static_cast<ArenaChunk*>(malloc_calloc(env, 1, sizeof(ArenaChunk)));
  if (!c) return nullptr;
  // Linked in before its data exists, so that malloc_arena_free finds the chunk even if the next
  // allocation fails. Its size is still 0 then, and a later request opens another chunk.
  c->next = cur->next;
  cur->next = c;
  a->current = c;
  a->used = 0;  // an empty chunk until its data block exists
  // With chunk_size 100 and 70 bytes used, a request for 40 opens a new chunk of 100 and leaves
  // the old 30 bytes unused; one for 250 gets a chunk of 250.
  const std::int64_t sz = n > a->chunk_size ? n : a->chunk_size;
  c->data = static_cast<char*>(malloc_alloc(env, static_cast<std::size_t>(sz)));
  if (!c->data) return nullptr;
  c->size = sz;
  a->used = n;
  return c->data;
}

void malloc_arena_free(SolverEnv* env, Arena** ap) {
  if (!ap || !*ap) return;
  for (ArenaChunk* c = (*ap)->first; c;) {
    // Read before the chunk that holds it is freed. data may be NULL, which malloc_free ignores.
    ArenaChunk* next = c->next;
    malloc_free(env, c->data);
    malloc_free(env, c);
    c = next;
  }
  malloc_free(env, *ap);
  *ap = nullptr;
}

// Sums the bytes reserved for data, used or not, without the chunk descriptors; a NULL arena gives
// 0.
std::int64_t malloc_arena_size(const Arena* a) {
  std::int64_t s = 0;
  for (const ArenaChunk* c = a ? a->first : nullptr; c; c = c->next) s += c->size;
  return s;
}

// This clock follows changes of the system time, so the difference of two readings can jump or
// even be negative.
double malloc_wallclock() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

// Goes straight to the C library, past the hooks, headers and counts, so a block that carries a
// header must not be passed here.
extern "C" QRX_EXPORT void QRXfree(void* ptr) { std::free(ptr); }
