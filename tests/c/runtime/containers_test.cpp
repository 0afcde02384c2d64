// Stacks, queues and hash tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "envtest.h"
#include "runtime/idxhash.h"
#include "runtime/intqueue.h"
#include "runtime/intstack.h"
#include "runtime/strhash.h"

namespace {

class Containers : public ::testing::Test {
 protected:
  void SetUp() override { env_ = envtest::started_env(nullptr); }
  void TearDown() override { QRXfreeenv(env_); }
  SolverEnv* env_ = nullptr;
};

TEST_F(Containers, StackKeepsEachIdOnceAndHonoursMarks) {
  IntStack* s = nullptr;
  double work = 0;
  ASSERT_EQ(intstack_create(env_, 5, 15, &s, &work), 0);
  // The work reported matches the id range, 15 - 5 = 10.
  EXPECT_EQ(work, 10);
  intstack_push(s, 7);
  intstack_push(s, 7);
  intstack_push(s, 9);
  EXPECT_EQ(intstack_count(s), 2);
  intstack_mark(s, 11);
  intstack_push(s, 11);  // a marked id stays out
  EXPECT_EQ(intstack_count(s), 2);
  intstack_mark(s, 9);  // a present id is not marked
  EXPECT_FALSE(intstack_is_marked(s, 9));
  EXPECT_EQ(intstack_pop(s), 9);
  EXPECT_EQ(intstack_pop(s), 7);
  EXPECT_EQ(intstack_pop(s), kIntStackEmpty);
  intstack_push(s, 7);  // popped ids can come back
  EXPECT_TRUE(intstack_contains(s, 7));
  // With the 7 pushed just before, five entries are present, so the clear is charged 5 * 2 = 10.
  for (int id : {5, 6, 8, 10}) intstack_push(s, id);
  work = 0;
  intstack_clear(s, &work);
  EXPECT_EQ(work, 10);  // 2 per popped entry
  EXPECT_EQ(intstack_count(s), 0);
  // Clearing removes entries but not marks, so 11 stays barred until it is unmarked.
  EXPECT_TRUE(intstack_is_marked(s, 11));
  intstack_unmark(s, 11);
  intstack_push(s, 11);
  EXPECT_EQ(intstack_items(s)[0], 11);
  intstack_free(env_, &s);
  EXPECT_EQ(s, nullptr);
}

TEST_F(Containers, QueueWrapsAroundItsRing) {
  IntQueue* q = nullptr;
  // The ids 10, 11 and 12 give a ring of three slots, enough because an id is held once at most.
  // The fourth push therefore lands on index 0, which is free only because the first 10 was
  // popped.
  ASSERT_EQ(intqueue_create(env_, 10, 13, &q, nullptr), 0);
  intqueue_push(q, 10);
  intqueue_push(q, 11);
  intqueue_push(q, 12);
  EXPECT_EQ(intqueue_pop(q), 10);
  intqueue_push(q, 10);
  EXPECT_EQ(q->positions[0], 0);  // the second 10 sits at ring index 0
  EXPECT_EQ(intqueue_pop(q), 11);
  EXPECT_EQ(intqueue_pop(q), 12);
  EXPECT_EQ(intqueue_pop(q), 10);
  EXPECT_EQ(intqueue_pop(q), kIntQueueEmpty);
  intqueue_mark(q, 12);
  intqueue_push(q, 12);
  EXPECT_EQ(intqueue_count(q), 0);
  intqueue_free(env_, &q);
}

TEST_F(Containers, StringHashGrowsAndFindsTheNewestEntry) {
  StrHash* h = nullptr;
  ASSERT_EQ(strhash_create(env_, 7, 1, &h), 0);
  ASSERT_EQ(strhash_insert(env_, h, "dup", 1), 0);
  ASSERT_EQ(strhash_insert(env_, h, "dup", 2), 0);
  // With equal keys the newest entry is found first, but this holds only until the table grows, as
  // the lookup after the third insert shows.
  EXPECT_EQ(strhash_lookup(h, "dup"), 2);
  EXPECT_EQ(h->nbuckets, 7);
  ASSERT_EQ(strhash_insert(env_, h, "c", 3), 0);  // 7 < 3 * 3: grows to the next prime of 10
  EXPECT_EQ(h->nbuckets, 11);
  EXPECT_EQ(strhash_lookup(h, "dup"), 1);  // growth reverses entries that stay together
  EXPECT_EQ(strhash_lookup(h, "c"), 3);
  EXPECT_EQ(strhash_lookup(h, "missing"), -1);
  std::vector<std::string> keys;
  // All keys are built before the first insert, so the vector does not move a string while the
  // table is in use.
  for (int k = 0; k < 500; ++k) keys.push_back("key" + std::to_string(k));
  for (int k = 0; k < 500; ++k) ASSERT_EQ(strhash_insert(env_, h, keys[k].c_str(), 100 + k), 0);
  // Growth keeps at least one and a half buckets per entry: 503 entries need 3 * 503 / 2 = 754 in
  // integer division.
  EXPECT_GE(h->nbuckets, 3 * 503 / 2);
  for (int k = 0; k < 500; ++k) ASSERT_EQ(strhash_lookup(h, keys[k].c_str()), 100 + k);
  strhash_free(env_, &h);
  EXPECT_EQ(h, nullptr);
}

struct Rows {
  std::vector<std::vector<int>> rows;
};
// Equal rows must give equal hashes, or the table would miss a duplicate. Row 1 and row 18 both
// hold {1, 1} and hash to 1 * 31 + 1 = 32.
int row_hash(void* usr, int v) {
  int h = 0;
  for (int x : static_cast<Rows*>(usr)->rows[v]) h = h * 31 + x;
  return h;
}
// Returns 0 for equal rows and 1 otherwise, like a comparison function and contrary to what the
// name suggests.
int row_equal(void* usr, int a, int b) {
  auto* r = static_cast<Rows*>(usr);
  return r->rows[a] == r->rows[b] ? 0 : 1;
}

TEST_F(Containers, IndexHashFindsDuplicatesThroughTheCallbacks) {
  Rows r;
  // The first value repeats after 17, so rows 17, 18 and 19 equal rows 0, 1 and 2, while rows 0 to
  // 16 are all different.
  for (int k = 0; k < 20; ++k) r.rows.push_back({k % 17, 1});
  IdxHash* h = nullptr;
  ASSERT_EQ(idxhash_create(env_, &h, 4, 13, &r, row_hash, row_equal), 0);
  EXPECT_EQ(h->capacity, 16);
  EXPECT_EQ(idxhash_find(h, 0), kIdxHashMiss);
  for (int k = 0; k < 17; ++k) ASSERT_EQ(idxhash_insert(env_, h, k), 0);
  EXPECT_EQ(h->capacity, 32);
  EXPECT_EQ(idxhash_count(h), 17);
  // Looks up an index that was never inserted and gets back the stored index of the equal row.
  EXPECT_EQ(idxhash_find(h, 18), 1);  // row 18 equals row 1
  EXPECT_TRUE(idxhash_contains(h, 19));
  // The table holds indices and reads the rows through the callbacks, so a row added now can be
  // looked up without being inserted.
  r.rows.push_back({99, 99});
  EXPECT_FALSE(idxhash_contains(h, 20));
  idxhash_free(env_, &h);
}

}  // namespace
