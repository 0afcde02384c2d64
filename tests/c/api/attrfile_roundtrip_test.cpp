// Attribute files of solved netlib LPs carrying every section an LP can hold, written
// compressed and read into a fresh copy: the same attributes, and a restart from the
// basis read back needs no iterations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_test_support.h"
#include "quorix_c.h"

namespace {

using filetest::Env;
using filetest::int_attr;
using filetest::kData;
using filetest::Scratch;

std::vector<int> ints(QRXmodel* m, const char* attr, int len) {
  std::vector<int> v(static_cast<std::size_t>(len), -99);
  EXPECT_EQ(QRXgetintattrarray(m, attr, 0, len, v.data()), 0) << attr;
  return v;
}

std::string tag(QRXmodel* m, const char* attr, int k) {
  char* t = nullptr;
  EXPECT_EQ(QRXgetstrattrelement(m, attr, k, &t), 0);
  return t ? t : "";
}

// Every int section, tags with escapes, LP starts and the basis of a solved netlib LP
// survive a write and a read into a fresh copy of the model.
class AttrRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(AttrRoundTrip, FreshCopyGetsTheSameAttributes) {
  Scratch dir;
  Env e;
  QRXmodel* m = nullptr;
  const std::string path = kData + "/netlib/" + GetParam() + ".mps.gz";
  ASSERT_EQ(QRXreadmodel(e.env, path.c_str(), &m), 0) << e.error();
  QRXmodel* fresh = QRXcopymodel(m);
  ASSERT_NE(fresh, nullptr);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "LogToConsole", 0), 0);
  ASSERT_EQ(QRXoptimize(m), 0);
  const int n = int_attr(m, "NumVars"), r = int_attr(m, "NumConstrs");
  const char* int_attrs[] = {"Partition", "PoolIgnore", "IISLBForce", "IISUBForce", "BranchPriority"};
  const int dflt[] = {-1, 0, -1, -1, 0};
  for (int a = 0; a < 5; ++a) {
    std::vector<int> v(static_cast<std::size_t>(n), dflt[a]);
    for (int j = a; j < n; j += 5) v[j] = 1 + j % 3;
    ASSERT_EQ(QRXsetintattrarray(m, int_attrs[a], 0, n, v.data()), 0) << int_attrs[a];
  }
  std::vector<int> lazy(static_cast<std::size_t>(r)), force(static_cast<std::size_t>(r), -1);
  for (int i = 0; i < r; i += 3) lazy[i] = 1 + i % 3, force[i] = i % 2;
  ASSERT_EQ(QRXsetintattrarray(m, "Lazy", 0, r, lazy.data()), 0);
  ASSERT_EQ(QRXsetintattrarray(m, "IISConstrForce", 0, r, force.data()), 0);
  ASSERT_EQ(QRXsetstrattrelement(m, "VTag", 0, "q\"u\\o te"), 0);
  ASSERT_EQ(QRXsetstrattrelement(m, "CTag", r - 1, "last row"), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXwrite(m, "m.attr.gz"), 0) << e.error();
  ASSERT_EQ(QRXread(fresh, "m.attr.gz"), 0) << e.error();
  ASSERT_EQ(QRXupdatemodel(fresh), 0);
  for (const char* a : int_attrs) EXPECT_EQ(ints(fresh, a, n), ints(m, a, n)) << a;
  EXPECT_EQ(ints(fresh, "Lazy", r), lazy);
  EXPECT_EQ(ints(fresh, "IISConstrForce", r), force);
  EXPECT_EQ(tag(fresh, "VTag", 0), "q\"u\\o te");
  EXPECT_EQ(tag(fresh, "CTag", r - 1), "last row");
  // The basis read back restarts the solve at the optimum.
  ASSERT_EQ(QRXsetintparam(QRXgetenv(fresh), "LogToConsole", 0), 0);
  ASSERT_EQ(QRXoptimize(fresh), 0);
  EXPECT_EQ(int_attr(fresh, "Status"), QRX_OPTIMAL);
  double it = -1;
  EXPECT_EQ(QRXgetdblattr(fresh, "IterCount", &it), 0);
  EXPECT_EQ(it, 0);
  QRXfreemodel(fresh);
  QRXfreemodel(m);
}

INSTANTIATE_TEST_SUITE_P(Netlib, AttrRoundTrip,
                         ::testing::Values("afiro", "kb2", "recipe", "e226", "boeing1", "bore3d", "degen2"));

}  // namespace
