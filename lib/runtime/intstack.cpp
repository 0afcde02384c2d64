// Stack of ids from a fixed range with membership and marks.
#include "runtime/intstack.h"

#include "quorix_c.h"
#include "runtime/malloc.h"

int intstack_create(SolverEnv* env, int lo, int hi, IntStack** out, double* work) noexcept {
  *out = nullptr;
  auto* s = static_cast<IntStack*>(malloc_calloc(env, 1, sizeof(IntStack)));
  if (!s) return QRX_ERROR_OUT_OF_MEMORY;
  const int n = hi > lo ? hi - lo : 0;
  s->lo = lo;
  s->hi = hi;
  if (n > 0) {
    // The second half of this block becomes positions, so the single free of items in
    // intstack_free covers both arrays.
    s->items = static_cast<int*>(malloc_alloc(env, 2 * static_cast<std::size_t>(n) * sizeof(int)));
    if (!s->items) {
      malloc_free(env, s);
      return QRX_ERROR_OUT_OF_MEMORY;
    }
    s->positions = s->items + n;
    for (int k = 0; k < n; ++k) s->positions[k] = -1;
  }
  if (work) *work += n;
  *out = s;
  return 0;
}

void intstack_free(SolverEnv* env, IntStack** stack) noexcept {
  if (!stack || !*stack) return;
  malloc_free(env, (*stack)->items);
  malloc_free(env, *stack);
  *stack = nullptr;
}

int intstack_pop(IntStack* s) noexcept {
  if (s->top == 0) return kIntStackEmpty;
  // top is the number of ids held, so the newest sits at top - 1 and the decrement comes before
  // the read.
  const int id = s->items[--s->top];
  s->positions[id - s->lo] = -1;
  return id;
}

int intstack_count(const IntStack* s) noexcept { return s->top; }
// Hands out the stack's own array, bottom first, of which only the first top entries are current.
// It is NULL for an empty range.
const int* intstack_items(const IntStack* s) noexcept { return s->items; }

void intstack_mark(IntStack* s, int id) noexcept {
  // An id on the stack is left alone, because overwriting its index with -2 would make it read as
  // not contained.
  if (s->positions[id - s->lo] == -1) s->positions[id - s->lo] = -2;
}
void intstack_unmark(IntStack* s, int id) noexcept {
  if (s->positions[id - s->lo] == -2) s->positions[id - s->lo] = -1;
}
int intstack_is_marked(const IntStack* s, int id) noexcept { return s->positions[id - s->lo] == -2; }
int intstack_contains(const IntStack* s, int id) noexcept { return s->positions[id - s->lo] >= 0; }

void intstack_clear(IntStack* s, double* work) noexcept {
  // Must come before the loop, which counts top down to 0. Ids that are marked are not on the
  // stack and keep their mark.
  if (work) *work += 2.0 * s->top;
  while (s->top > 0) s->positions[s->items[--s->top] - s->lo] = -1;
}
