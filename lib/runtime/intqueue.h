#pragma once
// A set of ids from [lo, hi) held first-in first-out in a ring, with O(1) membership
// and a per-id mark that keeps an id out.
struct SolverEnv;

inline constexpr int kIntQueueEmpty = -2000000000;

struct IntQueue {
  int head;
  int count;
  int lo;
  int hi;
  int* items;      // ring of hi - lo entries
  int* positions;  // by id - lo: ring index, -1 absent, -2 marked
};

int intqueue_create(SolverEnv* env, int lo, int hi, IntQueue** out, double* work) noexcept;
void intqueue_free(SolverEnv* env, IntQueue** queue) noexcept;
void intqueue_push(IntQueue* q, int id) noexcept;
int intqueue_pop(IntQueue* q) noexcept;  // kIntQueueEmpty when empty
int intqueue_count(const IntQueue* q) noexcept;
void intqueue_mark(IntQueue* q, int id) noexcept;
void intqueue_unmark(IntQueue* q, int id) noexcept;
int intqueue_is_marked(const IntQueue* q, int id) noexcept;
int intqueue_contains(const IntQueue* q, int id) noexcept;
void intqueue_clear(IntQueue* q, double* work) noexcept;
