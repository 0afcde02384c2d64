// Symmetry cuts: images of active pool cuts under stored generators and the powers of
// cycle generators, each image keeping its source's type and rank; nothing at a node
// without the symmetry mark or for a permutation that moves no cut column; at most ten
// images of one cut per call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cut_harness.h"
#include "cuts/symmcut.h"
#include "mip/cutset.h"
#include "mip/node.h"
#include "mip/symmetry.h"
#include "quorix_c.h"

namespace {

using cutharness::CutHarness;
using cutharness::TestMip;

constexpr int kGomoryType = 2;

// n binaries, objective -1, under one harmless row.
TestMip binaries(int n) {
  TestMip t;
  t.name = "binaries";
  std::vector<std::pair<int, double>> row;
  for (int j = 0; j < n; ++j) row.push_back({t.add_col(-1.0, 0.0, 1.0, 'B'), 1.0});
  t.add_row(row, '<', n);
  return t;
}

struct Generators {
  std::vector<std::vector<std::vector<int>>> cycles;  // per generator, its cycles
  std::vector<std::vector<std::pair<int, int>>> pairs;  // per generator, its transpositions
};

// A structure holding the generators: cycle ones first, as the detection stores them.
void install(CutHarness& h, int n, const Generators& g) {
  int entries = 0, cycles = 0;
  for (const auto& gen : g.cycles)
    for (const auto& c : gen) entries += static_cast<int>(c.size()), ++cycles;
  for (const auto& gen : g.pairs) entries += 2 * static_cast<int>(gen.size());
  const int gens = static_cast<int>(g.cycles.size() + g.pairs.size());
  const int K = static_cast<int>(g.cycles.size());
  SymmetryStructure* st = symmetry_new_structure(h.state()->model->Env, gens, gens, K, entries, cycles, n);
  ASSERT_NE(st, nullptr);
  int e = 0, c = 0, gi = 0;
  for (const auto& gen : g.cycles) {
    st->kind[gi] = kSymmCycles;
    st->gen_start[gi] = e;
    st->cycle_first[gi] = c;
    for (const auto& cyc : gen) {
      st->cycle_start[c++] = e;
      for (int j : cyc) st->entries[e++] = j;
    }
    ++gi;
  }
  st->cycle_first[K] = c;
  st->cycle_start[c] = e;
  for (const auto& gen : g.pairs) {
    st->kind[gi] = kSymmInvolution;
    st->gen_start[gi] = e;
    for (auto [u, v] : gen) st->entries[e++] = u, st->entries[e++] = v;
    ++gi;
  }
  st->gen_start[gens] = e;
  for (int j = 0; j < n; ++j) st->order[j] = j, st->orbit_start[j] = j;
  SymmetryState* ss = symmetry_state_of(h.state());
  ASSERT_NE(ss, nullptr);
  ss->structure = st;
}

struct PoolCut {
  std::vector<int> ind;
  std::vector<double> val;
  char sense;
  double rhs;
  int rank;
};

void activate(CutHarness& h, const std::vector<PoolCut>& cuts) {
  for (const PoolCut& c : cuts)
    ASSERT_EQ(cutset_add_global_cut(h.state(), static_cast<int>(c.ind.size()), c.ind.data(), c.val.data(), c.sense,
                                    kGomoryType, c.rank, 0, c.rhs, nullptr, nullptr),
              0);
  ASSERT_EQ(cutset_activate_candidates(h.state()->model->Env, h.state()->cuts, 0), 0);
  ASSERT_EQ(h.state()->cuts->active.count, static_cast<int>(cuts.size()));
}

struct Case {
  const char* name;
  int n;
  Generators gens;
  std::vector<PoolCut> cuts;
  std::vector<double> x;
  int mark;
  // Expected images as sorted column sets with their sense (coefficients all 1).
  std::multiset<std::pair<std::vector<int>, char>> images;
};

std::vector<Case> cases() {
  std::vector<Case> v;
  // x0 + x1 <= 1 at (0.2, 0.2, 0.9): g = (0 1 2) gives x1 + x2, g^2 gives x2 + x0, both 1.1.
  v.push_back({"ThreeCycleTriesTwoPowers", 3, {{{{0, 1, 2}}}, {}}, {{{0, 1}, {1, 1}, '<', 1, 2}},
               {0.2, 0.2, 0.9}, 1, {{{1, 2}, '<'}, {{0, 2}, '<'}}});
  v.push_back({"NodeWithoutMarkGetsNothing", 3, {{{{0, 1, 2}}}, {}}, {{{0, 1}, {1, 1}, '<', 1, 2}},
               {0.2, 0.2, 0.9}, 0, {}});
  // (2 3)(4 5) moves no column of the cut.
  v.push_back({"PermutationAwayFromTheCuts", 6, {{}, {{{2, 3}, {4, 5}}}}, {{{0, 1}, {1, 1}, '<', 1, 1}},
               {0.6, 0.6, 0.9, 0.9, 0.9, 0.9}, 1, {}});
  // (0 2)(1 3): x0 + x1 <= 1 maps to x2 + x3 <= 1, violated at 1.2.
  v.push_back({"Transpositions", 4, {{}, {{{0, 2}, {1, 3}}}}, {{{0, 1}, {1, 1}, '<', 1, 1}},
               {0.1, 0.1, 0.6, 0.6}, 1, {{{2, 3}, '<'}}});
  // (0 2) maps x0 + x1 to x2 + x1, the same cut as g = (0 1 2) gives: kept once.
  v.push_back({"SameImageFromTwoPermutations", 3, {{{{0, 1, 2}}}, {{{0, 2}}}}, {{{0, 1}, {1, 1}, '<', 1, 2}},
               {0.2, 0.2, 0.9}, 1, {{{1, 2}, '<'}, {{0, 2}, '<'}}});
  // x0 + x1 = 1 at (0.5, 0.5, 0): both images are 0.5 below the right-hand side.
  v.push_back({"EquationBelowItsRhs", 3, {{{{0, 1, 2}}}, {}}, {{{0, 1}, {1, 1}, '=', 1, 1}},
               {0.5, 0.5, 0.0}, 1, {{{1, 2}, '='}, {{0, 2}, '='}}});
  // A 12-cycle on x = 0.6 everywhere: its 11 powers all give violated images of
  // x0 + x1 <= 1, of which one call takes ten.
  {
    Case c{"TenImagesPerCutAndCall", 12, {{{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}}, {}},
           {{{0, 1}, {1, 1}, '<', 1, 1}}, std::vector<double>(12, 0.6), 1, {}};
    v.push_back(c);
  }
  return v;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SymmetryCuts : public ::testing::TestWithParam<Case> {};

TEST_P(SymmetryCuts, Images) {
  const Case& c = GetParam();
  const TestMip t = binaries(c.n);
  CutHarness h(t, {{"Cuts", 0}});
  install(h, c.n, c.gens);
  activate(h, c.cuts);
  NodeData data{};
  data.symmetry = static_cast<std::uint8_t>(c.mark);
  h.node()->data = &data;
  h.set_point(c.x);
  int count = 0;
  double work = 0;
  const int rc = symmcut_separate(h.node(), h.point(), &count, &work);
  h.node()->data = nullptr;
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(h.collect(), count);
  if (std::string(c.name) == "TenImagesPerCutAndCall") {
    EXPECT_EQ(count, 10);
    std::set<std::vector<int>> distinct;
    for (const auto& cut : h.cuts()) {
      std::vector<int> ind = cut.ind;
      std::sort(ind.begin(), ind.end());
      distinct.insert(ind);
    }
    EXPECT_EQ(distinct.size(), 10u);
    return;
  }
  std::multiset<std::pair<std::vector<int>, char>> got;
  for (const auto& cut : h.cuts()) {
    EXPECT_EQ(cut.type, kGomoryType);
    EXPECT_EQ(cut.rank, c.cuts[0].rank);
    std::vector<std::pair<int, double>> terms;
    for (std::size_t k = 0; k < cut.ind.size(); ++k) terms.push_back({cut.ind[k], cut.val[k]});
    std::sort(terms.begin(), terms.end());
    // The pool keeps its cuts scaled: every coefficient equals the right-hand side.
    std::vector<int> ind;
    for (auto [j, a] : terms) {
      EXPECT_NEAR(a, cut.rhs, 1e-12);
      ind.push_back(j);
    }
    EXPECT_GT(cut.rhs, 0.0);
    got.insert({ind, cut.sense});
  }
  EXPECT_EQ(got, c.images);
}

INSTANTIATE_TEST_SUITE_P(Table, SymmetryCuts, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
