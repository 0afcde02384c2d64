// The dispatch internals: compression suffixes of names, the shuffle behind the
// permutation of a model just read, and the model bundle.
#include "io/io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <vector>

#include "model/model.h"
#include "quorix_c.h"
#include "runtime/envtest.h"

namespace {

TEST(IoNames, CompressionSuffixByTheLastDot) {
  struct Case {
    const char* name;
    int kind;
  };
  // Case is ignored here, so "a.mps.GZ" gives 1, and only the text after the last dot counts:
  // "a.gz.mps" gives 0. A bare ".gz" still gives 1.
  for (const Case& c : {Case{"a.gz", 1}, Case{"a.mps.GZ", 1}, Case{"a.bz2", 2}, Case{"a.Zip", 3}, Case{"a.7Z", 4},
                        Case{"a.gz.mps", 0}, Case{"a", 0}, Case{"a.tgz", 0}, Case{".gz", 1}, Case{"a.gzip", 0}})
    EXPECT_EQ(io_compression_suffix(c.name), c.kind) << c.name;
}

TEST(IoShuffle, APermutationDrawnFromTheEndWithItsInverse) {
  for (int n : {0, 1, 2, 17, 1000}) {
    std::vector<int> idx(n), inv(n);
    std::iota(idx.begin(), idx.end(), 0);
    std::uint64_t state = 42;
    // The generator state goes in by pointer and may be advanced, so it is set to 42 again before
    // the second shuffle.
    io_shuffle_indices(n, idx.data(), inv.data(), &state);
    std::vector<int> sorted = idx;
    std::sort(sorted.begin(), sorted.end());
    for (int k = 0; k < n; ++k) {
      EXPECT_EQ(sorted[k], k);
      // If idx puts 5 at position 2, then inv[5] must be 2.
      EXPECT_EQ(inv[idx[k]], k);
    }
    // The same seed gives the same order.
    std::vector<int> again(n);
    std::iota(again.begin(), again.end(), 0);
    state = 42;
    // The inverse is optional: null is accepted and the order drawn does not change.
    io_shuffle_indices(n, again.data(), nullptr, &state);
    EXPECT_EQ(again, idx);
    // Short lists can be shuffled into their own order, and for n of 0 or 1 no other order exists,
    // so a change is demanded only at 1000.
    if (n == 1000) {
      EXPECT_NE(idx, sorted);
    }
  }
}

TEST(IoBundle, WritesTheModelAndItsParameters) {
  envtest::ScratchDir dir;
  SolverEnv* env = envtest::started_env(nullptr);
  QRXmodel* m = nullptr;
  double obj[] = {1};
  ASSERT_EQ(QRXnewmodel(env, &m, "bundle", 1, obj, nullptr, nullptr, nullptr, nullptr), 0);
  m->Optimizing = 1;  // a dump taken during a solve
  EXPECT_EQ(io_write_model_bundle(m, "dump"), 0);
  // Writing must leave the flag as found; the test then clears it by hand, since no solve ran.
  EXPECT_EQ(m->Optimizing, 1);
  m->Optimizing = 0;
  EXPECT_TRUE(std::filesystem::exists("dump.mps"));
  EXPECT_TRUE(std::filesystem::exists("dump.prm"));
  EXPECT_TRUE(std::filesystem::exists("dump.attr"));
  EXPECT_EQ(io_write_model_bundle(m, std::string(520, 'b').c_str()), QRX_ERROR_INVALID_ARGUMENT);
  QRXfreemodel(m);
  QRXfreeenv(env);
}

}  // namespace
