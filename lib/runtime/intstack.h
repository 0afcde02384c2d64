#pragma once
// A set of ids from [lo, hi) held as a stack, with O(1) membership and a per-id mark
// that keeps an id out. Operations other than create cannot fail and do not check
// ids against the range.
struct SolverEnv;

inline constexpr int kIntStackEmpty = -2000000000;

struct IntStack {
  int top;
  int lo;
  int hi;
  int* items;      // bottom first
  int* positions;  // by id - lo: index in items, -1 absent, -2 marked
};

// 0 or 10001 (nothing left allocated, *out NULL). work, when given, grows by hi - lo.
int intstack_create(SolverEnv* env, int lo, int hi, IntStack** out, double* work) noexcept;
void intstack_free(SolverEnv* env, IntStack** stack) noexcept;
int intstack_pop(IntStack* s) noexcept;            // kIntStackEmpty when empty
int intstack_count(const IntStack* s) noexcept;
const int* intstack_items(const IntStack* s) noexcept;
void intstack_mark(IntStack* s, int id) noexcept;    // absent -> marked
void intstack_unmark(IntStack* s, int id) noexcept;  // marked -> absent
int intstack_is_marked(const IntStack* s, int id) noexcept;
int intstack_contains(const IntStack* s, int id) noexcept;
// Pops every entry (marks survive); work, when given, grows by 2 per entry.
void intstack_clear(IntStack* s, double* work) noexcept;

// Lists an absent id (a listed or marked one stays as it is). Inline: propagation pushes
// for every entry of every column whose bound moves.
inline void intstack_push(IntStack* s, int id) noexcept {
  int& pos = s->positions[id - s->lo];
  if (pos != -1) return;
  pos = s->top;
  s->items[s->top++] = id;
}
