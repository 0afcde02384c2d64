/*
 * Wraps a POSIX mutex: creation allocates its block and initialises it there, destruction undoes
 * both steps, and lock and unlock hand back the pthread result unchanged.
 */
#include "runtime/mutex.h"

#include <cstdlib>

#include "quorix_c.h"

namespace {
// The mutex sits alone in its block, away from data other threads write.
constexpr std::size_t kMutexBlockSize = 2304;
static_assert(sizeof(pthread_mutex_t) <= kMutexBlockSize);
}  // namespace

int mutex_create(SolverEnv*, pthread_mutex_t** out) {
  *out = nullptr;
  void* block = std::malloc(kMutexBlockSize);
  if (!block) return QRX_ERROR_OUT_OF_MEMORY;
  auto* m = static_cast<pthread_mutex_t*>(block);
  if (pthread_mutex_init(m, nullptr) != 0) {
    // No mutex exists yet, so the block is freed without pthread_mutex_destroy, and *out still
    // holds the NULL set on entry.
    std::free(block);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  *out = m;
  return 0;
}

void mutex_destroy(SolverEnv*, pthread_mutex_t* m) {
  if (!m) return;
  pthread_mutex_destroy(m);
  std::free(m);
}

int mutex_lock(pthread_mutex_t* m) { return pthread_mutex_lock(m); }
int mutex_unlock(pthread_mutex_t* m) { return pthread_mutex_unlock(m); }
