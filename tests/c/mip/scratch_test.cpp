// Kept work arrays: a slot's block serves calls of any size (grown when a call needs
// more, every call's elements zeroed however the last call left them), a call without
// a set gets a block of its own that goes with it, and releasing the set gives back
// every byte.
#include <cstdint>

#include "mip/scratch.h"
#include "mip_fixture.h"
#include "runtime/malloc.h"

namespace {

class ScratchArrays : public MipTest {
 protected:
  void SetUp() override {
    // Memory is counted only in an environment started with a limit.
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXsetdblparam(env_, "MemLimit", 100.0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
    k1();
    ASSERT_EQ(malloc_accounting_on(menv()), 1);
    bytes0_ = malloc_bytes_in_use(menv());
  }
  std::int64_t bytes0_ = 0;
};

TEST_F(ScratchArrays, SlotServesCallsOfEverySizeZeroedEachTime) {
  SolverEnv* env = menv();
  ScratchSet set{};
  const std::size_t sizes[] = {5, 3, 40, 41, 7, 0, 1000, 12};
  const void* block = nullptr;
  std::size_t bytes = 0;
  for (std::size_t n : sizes) {
    ScratchArray<double> a;
    ASSERT_TRUE(a.get(env, &set, kScratchFilterCols, n)) << n;
    ASSERT_NE(a.data(), nullptr) << n;
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(a[i], 0.0) << n << " " << i;
    // A block large enough is kept; a larger call moves to a larger block.
    if (n * sizeof(double) <= bytes) {
      EXPECT_EQ(a.data(), block) << n;
    }
    EXPECT_GE(set.block[kScratchFilterCols].bytes, n * sizeof(double));
    block = a.data();
    bytes = set.block[kScratchFilterCols].bytes;
    for (std::size_t i = 0; i < n; ++i) a[i] = 1.0 + static_cast<double>(i);  // left dirty for the next call
  }
  // Two slots live in one call chain never share a block.
  ScratchArray<int> x, y;
  ASSERT_TRUE(x.get(env, &set, kScratchStagedCols, 8));
  ASSERT_TRUE(y.get(env, &set, kScratchStagedSos, 8));
  EXPECT_NE(static_cast<void*>(x.data()), static_cast<void*>(y.data()));
  scratch_release(env, &set);
  for (const ScratchBlock& b : set.block) {
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.bytes, 0u);
  }
  EXPECT_EQ(malloc_bytes_in_use(env), bytes0_);
}

TEST_F(ScratchArrays, WithoutSetTheCallOwnsItsBlock) {
  SolverEnv* env = menv();
  {
    ScratchArray<int> a;
    ASSERT_TRUE(a.get(env, nullptr, kScratchStagedCols, 64));
    for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(a[i], 0);
  }
  EXPECT_EQ(malloc_bytes_in_use(env), bytes0_);
}

}  // namespace
