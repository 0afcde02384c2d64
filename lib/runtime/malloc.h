#pragma once
// The tracked allocator: every block of solver memory is taken on behalf of an
// environment, routed through its memory hooks and counted against MemLimit.
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <utility>
#include <vector>

struct SolverEnv;

// A block of `size` bytes, or NULL (size 0, limit reached, or the system refused).
void* malloc_alloc(SolverEnv* env, std::size_t size);
// A zeroed block of count*size bytes (with slack behind it), or NULL; size 0 gives NULL.
void* malloc_calloc(SolverEnv* env, std::size_t count, std::size_t size);
// The resized block, or NULL with the old block still valid; size 0 frees and gives NULL.
void* malloc_realloc(SolverEnv* env, void* block, std::size_t size);
// Releases a block of the allocator; NULL is ignored.
void malloc_free(SolverEnv* env, void* block);
// Releases a non-NULL block and lowers the count.
void malloc_free_core(SolverEnv* env, void* block);

// Bytes in use and peak bytes counted on the environment's master (0 while
// accounting is off).
std::int64_t malloc_bytes_in_use(const SolverEnv* env);
std::int64_t malloc_peak_bytes(const SolverEnv* env);
// 1 when allocations through env are counted against MemLimit.
int malloc_accounting_on(const SolverEnv* env);
// Turns accounting on for env (a master) with the given switch, counting `baseline`
// bytes already in use.
void malloc_accounting_begin(SolverEnv* env, pthread_mutex_t* mutex, std::int64_t baseline);
// What freeing a block taken while accounting was off would subtract once accounting
// is on (0 for hooked blocks, whose header records that they were not counted).
std::int64_t malloc_uncounted_size(const SolverEnv* env, const void* block);

// Bump allocator over chunks for many small blocks freed together.
struct ArenaChunk {
  char* data;
  std::int64_t size;
  ArenaChunk* next;
};
struct Arena {
  std::int64_t chunk_size;
  std::int64_t used;
  ArenaChunk* first;
  ArenaChunk* current;
};
Arena* malloc_arena_create(SolverEnv* env, std::int64_t chunk_size);
void* malloc_arena_alloc(SolverEnv* env, Arena* arena, std::int64_t size);
void malloc_arena_free(SolverEnv* env, Arena** arena);
std::int64_t malloc_arena_size(const Arena* arena);

// A POSIX mutex from the system allocator (never counted), or NULL; and its release
// (NULL ignored). Used for the environment's own locks; recursive 1 gives one that
// the holding thread may lock again.
pthread_mutex_t* malloc_mutex_new(int recursive = 0);
void malloc_mutex_free(pthread_mutex_t* mutex);

// Wall-clock seconds (microsecond resolution).
double malloc_wallclock();

// std containers whose memory counts against the environment.
template <class T>
struct EnvAllocator {
  using value_type = T;
  SolverEnv* env;
  explicit EnvAllocator(SolverEnv* e) noexcept : env(e) {}
  template <class U>
  EnvAllocator(const EnvAllocator<U>& o) noexcept : env(o.env) {}
  T* allocate(std::size_t n) {
    if (void* p = malloc_alloc(env, n * sizeof(T))) return static_cast<T*>(p);
    throw std::bad_alloc();
  }
  void deallocate(T* p, std::size_t) noexcept { malloc_free(env, p); }
  template <class U>
  bool operator==(const EnvAllocator<U>& o) const noexcept { return env == o.env; }
};
template <class T>
using EnvVector = std::vector<T, EnvAllocator<T>>;

// Owner of one raw tracked block of T (trivially copyable T only); frees it on every path.
template <class T>
class EnvBuffer {
 public:
  EnvBuffer() = default;
  explicit EnvBuffer(SolverEnv* env) : env_(env) {}
  EnvBuffer(const EnvBuffer&) = delete;
  EnvBuffer& operator=(const EnvBuffer&) = delete;
  EnvBuffer(EnvBuffer&& o) noexcept { swap(o); }
  EnvBuffer& operator=(EnvBuffer&& o) noexcept {
    if (this != &o) {
      reset();
      swap(o);
    }
    return *this;
  }
  ~EnvBuffer() { reset(); }

  // Allocates n zeroed elements; false when memory runs out (the old block is released).
  [[nodiscard]] bool alloc_zeroed(SolverEnv* env, std::size_t n) {
    reset();
    env_ = env;
    if (n == 0) return true;
    data_ = static_cast<T*>(malloc_calloc(env, n, sizeof(T)));
    if (!data_) return false;
    size_ = n;
    return true;
  }
  // Allocates n elements left unset, for a buffer written before it is read; false
  // when memory runs out (the old block is released).
  [[nodiscard]] bool alloc_unset(SolverEnv* env, std::size_t n) {
    reset();
    env_ = env;
    if (n == 0) return true;
    data_ = static_cast<T*>(malloc_alloc(env, n * sizeof(T)));
    if (!data_) return false;
    size_ = n;
    return true;
  }
  // Grows or shrinks to n elements keeping the prefix; false (block unchanged) on failure.
  [[nodiscard]] bool resize(std::size_t n) {
    if (n == 0) {
      reset();
      return true;
    }
    void* p = malloc_realloc(env_, data_, n * sizeof(T));
    if (!p) return false;
    data_ = static_cast<T*>(p);
    size_ = n;
    return true;
  }
  void reset() noexcept {
    if (data_) malloc_free(env_, data_);
    data_ = nullptr;
    size_ = 0;
  }
  T* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  T& operator[](std::size_t i) const noexcept { return data_[i]; }
  std::span<T> span() const noexcept { return {data_, size_}; }
  SolverEnv* env() const noexcept { return env_; }

 private:
  void swap(EnvBuffer& o) noexcept {
    std::swap(env_, o.env_);
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
  }
  SolverEnv* env_ = nullptr;
  T* data_ = nullptr;
  std::size_t size_ = 0;
};
