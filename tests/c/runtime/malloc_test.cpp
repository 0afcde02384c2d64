// The tracked allocator: hooks, accounting against MemLimit, and the arena.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "envtest.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"

namespace {

// Memory hooks that remember every block they gave, so that a block going to the
// wrong allocator or one not returned shows.
struct HookLedger {
  // Keyed by the raw pointer the hook returned, with the size requested from the hook. The address
  // the allocator hands to its callers lies 16 bytes further on.
  std::map<void*, size_t> live;
  int mallocs = 0, callocs = 0, reallocs = 0, frees = 0;
  // Kept for comparing addresses. The block behind it is already freed, so it must not be read.
  void* last_freed = nullptr;
  // d is the last argument of the call that created the environment, and it leads each hook back
  // to its ledger.
  static void* m(size_t n, void* d) {
    auto* h = static_cast<HookLedger*>(d);
    void* p = std::malloc(n);
    h->live[p] = n;
    ++h->mallocs;
    return p;
  }
  static void* c(size_t k, size_t n, void* d) {
    auto* h = static_cast<HookLedger*>(d);
    void* p = std::calloc(k, n);
    h->live[p] = k * n;
    ++h->callocs;
    return p;
  }
  static void* r(void* old, size_t n, void* d) {
    auto* h = static_cast<HookLedger*>(d);
    // A pointer missing from the ledger fails here, whether it is null, already freed or taken
    // from another allocator.
    EXPECT_EQ(h->live.count(old), 1u);
    void* p = std::realloc(old, n);
    if (p) {
      // The old entry goes first. When realloc resizes in place, p equals old, and erasing
      // afterwards would remove the new entry. If realloc fails, the old block is still valid, so
      // its entry stays.
      h->live.erase(old);
      h->live[p] = n;
    }
    ++h->reallocs;
    return p;
  }
  static void f(void* p, void* d) {
    auto* h = static_cast<HookLedger*>(d);
    // Erasing must remove exactly one entry, which catches a second free of the same block as well
    // as a foreign pointer.
    EXPECT_EQ(h->live.erase(p), 1u) << "freed a block the hooks did not give";
    h->last_freed = p;
    ++h->frees;
    std::free(p);
  }
};

// With hooks installed, a request for 100 bytes reaches the malloc hook as 16 + 100 + 8 = 124, and
// the caller gets the raw address plus 16. Freeing has to step back by 16 before the hook is
// called. The empty ledger at the end shows that the environment's own blocks went back too.
TEST(MallocHooks, BlocksCarryA16ByteHeaderBeforeTheAddressHandedOut) {
  HookLedger h;
  SolverEnv* env = nullptr;
  ASSERT_EQ(QRXemptyenvadv(&env, -1, 9, 5, 1, HookLedger::m, HookLedger::c, HookLedger::r, HookLedger::f, nullptr,
                           nullptr, &h),
            0);
  void* p = malloc_alloc(env, 100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(h.live.count(static_cast<char*>(p) - 16), 1u);
  EXPECT_EQ(h.live[static_cast<char*>(p) - 16], 100u + 24);  // header and 8 bytes of slack
  malloc_free(env, p);
  EXPECT_EQ(h.last_freed, static_cast<char*>(p) - 16);
  // Creating the environment may already have used the calloc hook, so the check is on the
  // increase.
  const int callocs = h.callocs;
  void* z = malloc_calloc(env, 10, 4);
  EXPECT_EQ(h.callocs, callocs + 1);
  p = malloc_realloc(env, z, 4000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(h.reallocs, 1);
  malloc_free(env, p);
  QRXfreeenv(env);
  EXPECT_TRUE(h.live.empty());
}

// With just malloc and free supplied, calloc must clear the memory itself, and realloc must
// preserve the contents: all 1000 bytes when growing to 5000, the first 10 when shrinking to 10.
// The block must still come from the hooks, as the ledger confirms.
TEST(MallocHooks, MissingCallocAndReallocHooksAreDerivedFromMallocAndFree) {
  HookLedger h;
  SolverEnv* env = nullptr;
  ASSERT_EQ(QRXemptyenvadv(&env, -1, 9, 5, 1, HookLedger::m, nullptr, nullptr, HookLedger::f, nullptr, nullptr, &h),
            0);
  ASSERT_EQ(QRXsetdblparam(env, "MemLimit", 1), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  auto* z = static_cast<unsigned char*>(malloc_calloc(env, 1000, 1));
  ASSERT_NE(z, nullptr);
  for (int k = 0; k < 1000; ++k) ASSERT_EQ(z[k], 0);
  // The pattern is k modulo 256, so a misplaced copy shows up unless it is off by a multiple of
  // 256.
  for (int k = 0; k < 1000; ++k) z[k] = static_cast<unsigned char>(k);
  auto* g = static_cast<unsigned char*>(malloc_realloc(env, z, 5000));
  ASSERT_NE(g, nullptr);
  for (int k = 0; k < 1000; ++k) ASSERT_EQ(g[k], static_cast<unsigned char>(k));
  auto* s = static_cast<unsigned char*>(malloc_realloc(env, g, 10));
  ASSERT_NE(s, nullptr);
  for (int k = 0; k < 10; ++k) ASSERT_EQ(s[k], static_cast<unsigned char>(k));
  malloc_free(env, s);
  EXPECT_EQ(h.callocs, 0);
  EXPECT_EQ(h.reallocs, 0);
  QRXfreeenv(env);
  EXPECT_TRUE(h.live.empty()) << "every block went back to the free hook";
}

// Says which of the four hooks a case passes. The flags stand in the order malloc, calloc,
// realloc, free.
struct HookSet {
  const char* name;
  bool m, c, r, f;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const HookSet& c, std::ostream* os) { *os << c.name; }
class MallocHookSets : public ::testing::TestWithParam<HookSet> {};

TEST_P(MallocHookSets, SetsWithoutBothMallocAndFreeAreRefused) {
  const HookSet& s = GetParam();
  HookLedger h;
  // A non-null start value that is never dereferenced. It proves that the refused call itself sets
  // the pointer to null.
  SolverEnv* env = reinterpret_cast<SolverEnv*>(1);
  const int rc = QRXemptyenvadv(&env, -1, 9, 5, 1, s.m ? HookLedger::m : nullptr, s.c ? HookLedger::c : nullptr,
                                s.r ? HookLedger::r : nullptr, s.f ? HookLedger::f : nullptr, nullptr, nullptr, &h);
  EXPECT_EQ(rc, QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(env, nullptr);
  // The refusal has to come before any allocation, or a block could be taken that no hook can give
  // back.
  EXPECT_EQ(h.mallocs + h.callocs, 0);
}
// The names become test name suffixes, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Partial, MallocHookSets,
                         ::testing::Values(HookSet{"malloc_only", true, false, false, false},
                                           HookSet{"free_only", false, false, false, true},
                                           HookSet{"calloc_free", false, true, false, true},
                                           HookSet{"all_but_free", true, true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MallocHooks, LoadEnvSyscbServesTheEnvironmentThroughTheHooks) {
  envtest::ScratchDir dir;
  HookLedger h;
  SolverEnv* env = nullptr;
  ASSERT_EQ(QRXloadenvsyscb(&env, nullptr, HookLedger::m, HookLedger::c, HookLedger::r, HookLedger::f, nullptr,
                            nullptr, &h),
            0);
  EXPECT_EQ(env->VersionCode, kEnvVersionCode);
  // The environment itself is taken from the hooks, so there are live blocks before the test
  // allocates anything.
  EXPECT_GT(h.live.size(), 0u);
  QRXfreeenv(env);
  EXPECT_TRUE(h.live.empty());
}

// MemLimit counts in units of 1e9 bytes, so 0.001 allows 1e6. It is set before the start, and the
// sizes in the tests are chosen to lie on either side of it.
class MallocLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = envtest::empty_env(nullptr);
    ASSERT_EQ(QRXsetdblparam(env_, "MemLimit", 0.001), 0);  // 1e6 bytes
    ASSERT_EQ(QRXstartenv(env_), 0);
  }
  void TearDown() override { QRXfreeenv(env_); }
  SolverEnv* env_ = nullptr;
};

TEST_F(MallocLimit, AllocationsBeyondTheLimitFailAndSmallerOnesWork) {
  EXPECT_EQ(malloc_alloc(env_, 2000000), nullptr);
  EXPECT_EQ(malloc_calloc(env_, 2000000, 1), nullptr);
  void* small = malloc_alloc(env_, 1000);
  EXPECT_NE(small, nullptr);
  const std::int64_t before = malloc_bytes_in_use(env_);
  void* big = malloc_alloc(env_, 500000);
  ASSERT_NE(big, nullptr);
  // Usage grows by the block's real size as the C library reports it, which may exceed the 500000
  // requested. Without hooks the pointer handed out is the library's own, so it can be passed to
  // malloc_usable_size.
  EXPECT_EQ(malloc_bytes_in_use(env_), before + static_cast<std::int64_t>(malloc_usable_size(big)));
  // A growing realloc past the limit fails and keeps the block; shrinking always works.
  std::memset(big, 7, 500000);
  EXPECT_EQ(malloc_realloc(env_, big, 1500000), nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(big)[499999], 7);
  // The test still owns big after the failed realloc. Once this one succeeds, shrunk takes its
  // place and big must not be used again.
  void* shrunk = malloc_realloc(env_, big, 100);
  ASSERT_NE(shrunk, nullptr);
  // The peak keeps the highest usage and does not fall when the block shrinks.
  EXPECT_GE(malloc_peak_bytes(env_), before + 500000);
  malloc_free(env_, shrunk);
  malloc_free(env_, small);
}

// Copying a string of 2000000 characters breaks the 1e6 limit. The call reports the error and the
// parameter keeps its former empty value instead of ending up half changed.
TEST_F(MallocLimit, ACallThatRunsOutOfMemoryAnswersOutOfMemory) {
  const std::string huge(2000000, 'x');
  EXPECT_EQ(QRXsetstrparam(env_, "SolFiles", huge.c_str()), QRX_ERROR_OUT_OF_MEMORY);
  EXPECT_STREQ(QRXgeterrormsg(env_), "Out of memory");
  char value[512];
  ASSERT_EQ(QRXgetstrparam(env_, "SolFiles", value), 0);
  EXPECT_STREQ(value, "");
  // Derived copies count on their master.
  SolverEnv* copy = nullptr;
  ASSERT_EQ(param_env_copy(env_, &copy, 0), 0);
  // The copy has no allowance of its own, so the request fails against the limit set on env_.
  EXPECT_EQ(malloc_alloc(copy, 2000000), nullptr);
  EXPECT_EQ(QRXsetstrparam(copy, "SolFiles", huge.c_str()), QRX_ERROR_OUT_OF_MEMORY);
  param_env_release(&copy);
}

// A size of 0 gives null, while a count of 0 with a nonzero size gives a block whose 8 slack bytes
// are zeroed. With a 64-bit size_t, SIZE_MAX - 4 plus the 8 bytes of slack would wrap to 3, so the
// size has to be checked before the addition. Freeing null does nothing.
TEST(Malloc, SizeAndCountEdges) {
  SolverEnv* env = envtest::started_env(nullptr);
  EXPECT_EQ(malloc_alloc(env, 0), nullptr);
  EXPECT_EQ(malloc_calloc(env, 5, 0), nullptr);
  auto* z = static_cast<unsigned char*>(malloc_calloc(env, 0, 4));  // count 0 still gives the slack
  ASSERT_NE(z, nullptr);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(z[k], 0);
  malloc_free(env, z);
  EXPECT_EQ(malloc_calloc(env, SIZE_MAX / 2, 4), nullptr);  // count times size would wrap
  EXPECT_EQ(malloc_alloc(env, SIZE_MAX - 4), nullptr);
  EXPECT_EQ(malloc_realloc(env, nullptr, 0), nullptr);
  malloc_free(env, nullptr);
  QRXfree(nullptr);
  QRXfreeenv(env);
}

// A 5000-byte request does not fit a 1024-byte chunk, so it gets a chunk of exactly its own size.
// That chunk is then full, and the next 10 bytes open a new one of the normal size, although the
// first still has 1024 - 200 = 824 bytes left. Freeing nulls the caller's pointer, which makes a
// second free harmless.
TEST(MallocArena, ChunksGrowToFitLargeRequests) {
  SolverEnv* env = envtest::started_env(nullptr);
  Arena* a = malloc_arena_create(env, 1024);
  ASSERT_NE(a, nullptr);
  char* x = static_cast<char*>(malloc_arena_alloc(env, a, 100));
  char* y = static_cast<char*>(malloc_arena_alloc(env, a, 100));
  EXPECT_EQ(y, x + 100);  // blocks follow each other unpadded
  void* big = malloc_arena_alloc(env, a, 5000);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(a->current->size, 5000);
  void* next = malloc_arena_alloc(env, a, 10);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(a->current->size, 1024);
  EXPECT_EQ(malloc_arena_size(a), 1024 + 5000 + 1024);
  malloc_arena_free(env, &a);
  EXPECT_EQ(a, nullptr);
  malloc_arena_free(env, &a);
  EXPECT_EQ(malloc_arena_alloc(env, nullptr, 8), nullptr);
  QRXfreeenv(env);
}

}  // namespace
