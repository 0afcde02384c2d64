/*
 * Checks a max-heap that stores each id at most once and finds it through a position array, with
 * either int or double keys. Small fixed cases pin down the empty results, the order of ties, and
 * removal, update and clearing. A seeded random run then applies the same operations to the heap
 * and to a plain table of optional keys, and compares the two after each step. The heap is freed
 * through its environment, so the environment has to be declared before the owner of the heap.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

#include "runtime/heap.h"
#include "test_env.h"

namespace {

// Creates the heap and frees it through the same environment. The int_keys flag decides which key
// array is in use, so callers must stay with the matching heap_int_ or heap_dbl_ calls.
struct HeapOwner {
  SolverEnv* env;
  IndexedHeap* h = nullptr;
  HeapOwner(SolverEnv* e, int capacity, bool int_keys) : env(e) {
    // ASSERT_EQ cannot be used in a constructor, so a failed creation is reported but does not
    // stop the test here.
    EXPECT_EQ(int_keys ? heap_create_int(env, capacity, &h) : heap_create_dbl(env, capacity, &h),
              0);
  }
  ~HeapOwner() { heap_free_core(env, &h); }
};

TEST(IndexedHeap, EmptyAndAbsent) {
  TestEnv env;
  HeapOwner ih(env, 4, true), dh(env, 4, false);
  // The odd starting values show that popping an empty heap leaves the output untouched.
  int ik = 77;
  double dk = 7.5;
  EXPECT_EQ(heap_int_pop(ih.h, &ik), -1);
  EXPECT_EQ(ik, 77);
  EXPECT_EQ(heap_dbl_pop(dh.h, &dk), -1);
  EXPECT_EQ(dk, 7.5);
  EXPECT_EQ(heap_int_top(ih.h), -1);
  // An absent id gives a marker key that differs by type. The double marker is large and positive,
  // so it must not be taken for a very low key.
  EXPECT_EQ(heap_int_key(ih.h, 2), -2000000000);
  EXPECT_EQ(heap_dbl_key(dh.h, 2), 1e101);
  EXPECT_FALSE(heap_dbl_contains(dh.h, 0));

  HeapOwner none(env, 0, true);
  EXPECT_EQ(heap_int_count(none.h), 0);
  EXPECT_EQ(heap_int_top(none.h), -1);
}

TEST(IndexedHeap, EqualKeysDoNotMoveUp) {
  TestEnv env;
  HeapOwner ih(env, 8, true);
  // The ids settle at positions 0, 1 and 2. Popping 3 moves 7 to the root, where it ties with 5
  // and stays, giving the order 3, 7, 5.
  for (int id : {3, 5, 7}) heap_int_insert(ih.h, id, 4);
  EXPECT_EQ(heap_int_top(ih.h), 3);
  int key = 0;
  EXPECT_EQ(heap_int_pop(ih.h, &key), 3);
  EXPECT_EQ(key, 4);
  EXPECT_EQ(heap_int_pop(ih.h, nullptr), 7);  // the last entry moved up and stays on a tie
  EXPECT_EQ(heap_int_pop(ih.h, nullptr), 5);
  EXPECT_EQ(heap_int_count(ih.h), 0);
}

TEST(IndexedHeap, RemoveUpdateClear) {
  TestEnv env;
  HeapOwner dh(env, 10, false);
  const double keys[] = {5, 9, 1, 7, 3};
  for (int id = 0; id < 5; ++id) heap_dbl_insert(dh.h, id, keys[id]);
  // The id is read from the array, so the test does not depend on which entry the inserts left in
  // the last position.
  const int last = dh.h->ids[dh.h->count - 1];
  heap_dbl_remove(dh.h, last);  // last position: only the count drops
  EXPECT_EQ(heap_dbl_count(dh.h), 4);
  EXPECT_FALSE(heap_dbl_contains(dh.h, last));
  heap_dbl_remove(dh.h, last);  // absent: nothing happens
  EXPECT_EQ(heap_dbl_count(dh.h), 4);

  heap_dbl_insert(dh.h, 8, 2.0);
  heap_dbl_update(dh.h, 8, 100.0);  // the last-placed entry becomes the top in one update
  EXPECT_EQ(heap_dbl_top(dh.h), 8);
  EXPECT_EQ(heap_dbl_key(dh.h, 8), 100.0);

  heap_dbl_clear(dh.h);
  EXPECT_EQ(heap_dbl_count(dh.h), 0);
  // The loop covers the whole capacity, because clearing must reset the position of each id and
  // not just the count.
  for (int id = 0; id < 10; ++id) EXPECT_FALSE(heap_dbl_contains(dh.h, id)) << id;
  heap_dbl_insert(dh.h, 9, -1.0);
  EXPECT_EQ(heap_dbl_top(dh.h), 9);
}

// Heap order, position array and key lookups against a plain table of present keys.
template <class K>
void check_invariants(const IndexedHeap* h, const std::vector<std::optional<K>>& ref) {
  const K* key = nullptr;
  if constexpr (std::is_same_v<K, int>)
    key = h->int_keys;
  else
    key = h->dbl_keys;
  int present = 0;
  for (std::size_t id = 0; id < ref.size(); ++id) {
    if (ref[id]) {
      ++present;
      ASSERT_GE(h->pos[id], 0);
      // The arrays ids and pos must be inverses of each other, and keys are stored by heap
      // position, not by id.
      ASSERT_EQ(h->ids[h->pos[id]], static_cast<int>(id));
      ASSERT_EQ(key[h->pos[id]], *ref[id]);
    } else {
      ASSERT_EQ(h->pos[id], -1);
    }
  }
  ASSERT_EQ(h->count, present);
  // The parent of position p is (p - 1) / 2, so position 4 is checked against position 1. Equal
  // keys are allowed.
  for (int p = 1; p < h->count; ++p) ASSERT_LE(key[p], key[(p - 1) / 2]) << "order at " << p;
}

template <class K>
void random_operations(SolverEnv* env, unsigned seed) {
  // The table ref mirrors the heap: an empty optional means the id is absent. Any change to one
  // must be made to the other before the invariants are checked.
  const int cap = 60;
  HeapOwner owner(env, cap, std::is_same_v<K, int>);
  IndexedHeap* h = owner.h;
  std::vector<std::optional<K>> ref(cap);
  std::mt19937 r(seed);
  // Only 17 different keys are drawn for up to 60 ids, so ties are frequent.
  std::uniform_int_distribution<int> pick(0, cap - 1), keyd(-8, 8), op(0, 9);
  auto insert = [&](int id, K k) {
    if constexpr (std::is_same_v<K, int>)
      heap_int_insert(h, id, k);
    else
      heap_dbl_insert(h, id, k);
  };
  auto update = [&](int id, K k) {
    if constexpr (std::is_same_v<K, int>)
      heap_int_update(h, id, k);
    else
      heap_dbl_update(h, id, k);
  };
  auto pop = [&](K* k) {
    if constexpr (std::is_same_v<K, int>)
      return heap_int_pop(h, k);
    else
      return heap_dbl_pop(h, k);
  };
  for (int step = 0; step < 5000; ++step) {
    const int id = pick(r);
    // Double keys are halves, such as 5 / 2 = 2.5. They are exact in binary, so the checks can
    // compare with plain equality.
    const K k = static_cast<K>(keyd(r)) / (std::is_same_v<K, int> ? 1 : 2);
    switch (op(r)) {
      case 0: case 1: case 2: case 3:
        if (!ref[id]) {
          insert(id, k);
          ref[id] = k;
        }
        break;
      case 4: case 5:
        if (ref[id]) {
          update(id, k);
          ref[id] = k;
        }
        break;
      case 6: case 7: {
        K got{};
        const int top = pop(&got);
        K best{};
        bool any = false;
        for (const auto& v : ref)
          if (v && (!any || *v > best)) best = *v, any = true;
        if (!any) {
          ASSERT_EQ(top, -1);
        } else {
          ASSERT_GE(top, 0);
          ASSERT_TRUE(ref[top].has_value());
          // With tied keys several ids are valid answers, so the popped id only has to carry the
          // largest key in the table.
          ASSERT_EQ(*ref[top], best);
          ASSERT_EQ(got, best);
          ref[top].reset();
        }
        break;
      }
      case 8:
        // Unlike insert and update, removal is called without looking at the table, so absent ids
        // are covered too.
        heap_remove(h, id);
        ref[id].reset();
        break;
      default:
        // Drawing a 9 clears the heap only on steps divisible by 50, about ten times a run;
        // otherwise it would seldom fill up. The same clear call serves both key types.
        if (step % 50 == 0) {
          heap_int_clear(h);
          for (auto& v : ref) v.reset();
        }
    }
    check_invariants(h, ref);
    // A failed ASSERT in check_invariants returns only from that function, so the loop has to stop
    // itself.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(IndexedHeap, SeededRandomOperationsKeepTheInvariants) {
  TestEnv env;
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    random_operations<int>(env, seed);
    random_operations<double>(env, seed);
  }
}

}  // namespace
