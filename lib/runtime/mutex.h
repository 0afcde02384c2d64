#pragma once
// The mutex wrapper of the library: a POSIX mutex with default attributes in a
// block of its own from the C library's allocator (never counted against
// MemLimit, so that freeing memory never waits on accounting). NULL is no mutex.
#include <pthread.h>

struct SolverEnv;

// *out = a new mutex, or NULL with 10001.
int mutex_create(SolverEnv* env, pthread_mutex_t** out);
// Destroys the mutex and releases its block; NULL ignored.
void mutex_destroy(SolverEnv* env, pthread_mutex_t* mutex);
int mutex_lock(pthread_mutex_t* mutex);
int mutex_unlock(pthread_mutex_t* mutex);
