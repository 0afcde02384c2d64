/*
 * Checks the union-find structure: which root survives a union, how the touched list and parent
 * array are encoded, how groups are listed and what a reset restores. Small cases pin exact array
 * contents and work counts, then a seeded test compares many random unions with a simple
 * labelling. With a touched list, a parent entry holds the parent's index plus one, and 0 marks an
 * untouched element.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "runtime/unionfind.h"
#include "test_env.h"

namespace {

// Declare it after the environment and after any touched or parent vectors: locals are destroyed
// in reverse order, so the structure is freed while they still exist.
struct UfOwner {
  SolverEnv* env;
  UnionFind* uf = nullptr;
  UfOwner(SolverEnv* e, int n, int* touched, int* parent = nullptr) : env(e) {
    EXPECT_EQ(unionfind_create(env, &uf, n, parent, touched), 0);
  }
  ~UfOwner() { unionfind_free(env, &uf); }
};

TEST(UnionFind, FirstArgumentsRootWinsWithoutTouchedList) {
  TestEnv env;
  UfOwner o(env, 5, nullptr);
  unionfind_union(o.uf, 1, 2);
  // Element 2 already has root 1, so root 1 goes under 3 and both 1 and 2 now lead to 3.
  unionfind_union(o.uf, 3, 2);
  EXPECT_EQ(unionfind_find(o.uf, 2), 3);
  EXPECT_EQ(unionfind_find(o.uf, 1), 3);
  EXPECT_EQ(o.uf->parent[3], 0);  // roots stay 0 when nothing is recorded
  EXPECT_EQ(unionfind_count(o.uf), 0);
}

TEST(UnionFind, TouchedListAndReset) {
  TestEnv env;
  std::vector<int> touched(10);
  UfOwner o(env, 10, touched.data());
  unionfind_union(o.uf, 5, 7);
  EXPECT_EQ(unionfind_count(o.uf), 2);
  EXPECT_EQ(touched[0], 5);
  EXPECT_EQ(touched[1], 7);
  // Both entries hold 5 + 1: element 5 is a recorded root pointing at itself, and 7 points at 5.
  EXPECT_EQ(o.uf->parent[5], 6);
  EXPECT_EQ(o.uf->parent[7], 6);
  double work = 1.0;
  unionfind_reset(o.uf, &work);
  // Reset adds to the counter instead of overwriting it: 1 to start with, plus 2 for each of the
  // two touched elements.
  EXPECT_EQ(work, 5.0);
  EXPECT_EQ(o.uf->parent[5], 0);
  EXPECT_EQ(o.uf->parent[7], 0);
  EXPECT_EQ(unionfind_count(o.uf), 0);
}

TEST(UnionFind, BorrowedParentArray) {
  TestEnv env;
  std::vector<int> parent(4, 0), touched(4);
  UfOwner o(env, 4, touched.data(), parent.data());
  unionfind_union(o.uf, 0, 3);
  EXPECT_EQ(parent[3], 1);  // the caller's array is the forest
  EXPECT_EQ(o.uf->borrowed, 1);
}

TEST(UnionFind, ComponentsOfOneGroup) {
  TestEnv env;
  std::vector<int> touched(8);
  UfOwner o(env, 8, touched.data());
  unionfind_union(o.uf, 4, 1);
  unionfind_union(o.uf, 4, 2);
  int ngroups = -1;
  // Starts needs one entry more than the number of groups, as the last one marks the end of the
  // items.
  std::vector<int> starts(4), items(3);
  double work = 0;
  unionfind_components(o.uf, &ngroups, starts.data(), items.data(), &work);
  EXPECT_EQ(ngroups, 1);
  EXPECT_EQ(starts[0], 0);
  EXPECT_EQ(starts[1], 3);
  // The order inside a group is not part of what is checked here, so the items are sorted first.
  std::sort(items.begin(), items.end());
  EXPECT_EQ(items, (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(work, 12.0);
}

// Seeded unions against a plain labelling; components and reset checked each round.
TEST(UnionFind, SeededUnionsMatchALabelling) {
  TestEnv env;
  const int n = 200;
  std::vector<int> touched(n);
  UfOwner o(env, n, touched.data());
  std::mt19937 r(99);
  std::uniform_int_distribution<int> pick(0, n - 1);
  for (int round = 0; round < 20; ++round) {
    std::vector<int> label(n);
    for (int i = 0; i < n; ++i) label[i] = i;
    std::vector<char> was_touched(n, 0);
    const int unions = 1 + round * 7;
    for (int u = 0; u < unions; ++u) {
      const int a = pick(r), b = pick(r);
      // Roots are taken before the union, because afterwards both finds return the same one.
      const int ra = unionfind_find(o.uf, a), rb = unionfind_find(o.uf, b);
      unionfind_union(o.uf, a, b);
      if (ra != rb) {
        ASSERT_EQ(unionfind_find(o.uf, b), ra) << "a's root must win";
        was_touched[ra] = was_touched[rb] = 1;
      }
      const int la = label[a], lb = label[b];
      // The slow but obvious model: everything labelled like b takes a's label, so equal labels
      // mean the same set.
      if (la != lb)
        for (int& l : label)
          if (l == lb) l = la;
    }
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; j += 13)
        ASSERT_EQ(label[i] == label[j], unionfind_find(o.uf, i) == unionfind_find(o.uf, j));

    const int m = unionfind_count(o.uf);
    // Only unions that merged two different roots count as touching. Picking a equal to b, or two
    // elements already joined, must add nothing.
    ASSERT_EQ(m, std::count(was_touched.begin(), was_touched.end(), 1));
    int ngroups = 0;
    std::vector<int> starts(m + 1), items(m);
    unionfind_components(o.uf, &ngroups, starts.data(), items.data(), nullptr);
    ASSERT_EQ(starts[ngroups], m);
    // Starts below every valid index, so a first group with root 0 still passes the ascending
    // check.
    int prev_root = -1;
    std::vector<char> seen(n, 0);
    for (int g = 0; g < ngroups; ++g) {
      ASSERT_LT(starts[g], starts[g + 1]);
      const int root = unionfind_find(o.uf, items[starts[g]]);
      ASSERT_GT(root, prev_root) << "groups come in ascending root order";
      prev_root = root;
      for (int k = starts[g]; k < starts[g + 1]; ++k) {
        ASSERT_EQ(unionfind_find(o.uf, items[k]), root);
        ASSERT_FALSE(seen[items[k]]);
        seen[items[k]] = 1;
      }
    }
    double work = 0;
    unionfind_reset(o.uf, &work);
    ASSERT_EQ(work, 2.0 * m);
    // The same structure serves all 20 rounds, so each must leave every element on its own again
    // to match the fresh labels.
    ASSERT_TRUE(std::all_of(o.uf->parent, o.uf->parent + n, [](int v) { return v == 0; }));
  }
}

}  // namespace
