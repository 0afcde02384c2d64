// Branching through whole searches: the small fixtures K, K2, BP and M and seeded
// set-partitioning models (rows with many fractional columns, where row pairs and
// ordered groups come into play) keep their optima under the automatic choice,
// VarBranch 1 (tableau-raised child bounds) and VarBranch 3; the partitioning optima
// come from an exact-cover enumeration. Four threads twice give the same run.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "feasible.h"
#include "small_mips.h"

namespace {

// A set-partitioning model: rows 0..m-1 each covered exactly once by the chosen
// columns; column j covers cover[j] at cost cost[j]. Every row has a singleton column
// at cost 40, so the model is feasible.
struct Partition {
  int m = 0;
  std::vector<std::vector<int>> cover;
  std::vector<double> cost;
};

Partition make_partition(unsigned seed, int m, int n) {
  std::mt19937 gen(seed);
  Partition p;
  p.m = m;
  for (int i = 0; i < m; ++i) {
    p.cover.push_back({i});
    p.cost.push_back(40.0);
  }
  std::uniform_int_distribution<int> size(2, 5), row(0, m - 1), price(3, 25);
  while (static_cast<int>(p.cover.size()) < n) {
    std::vector<int> c;
    const int k = size(gen);
    while (static_cast<int>(c.size()) < k) {
      const int r = row(gen);
      if (std::find(c.begin(), c.end(), r) == c.end()) c.push_back(r);
    }
    std::sort(c.begin(), c.end());
    p.cover.push_back(c);
    p.cost.push_back(static_cast<double>(price(gen) * k) / 2.0);
  }
  return p;
}

// The cheapest exact cover: the first uncovered row is covered by each column in turn.
double best_cover(const Partition& p) {
  const int n = static_cast<int>(p.cover.size());
  std::vector<std::vector<int>> by_row(static_cast<std::size_t>(p.m));
  for (int j = 0; j < n; ++j)
    for (int r : p.cover[static_cast<std::size_t>(j)]) by_row[static_cast<std::size_t>(r)].push_back(j);
  std::vector<int> used(static_cast<std::size_t>(p.m), 0);
  double best = 1e100;
  auto dfs = [&](auto&& self, double cost) -> void {
    if (cost >= best) return;
    int r = 0;
    while (r < p.m && used[static_cast<std::size_t>(r)]) ++r;
    if (r == p.m) {
      best = cost;
      return;
    }
    for (int j : by_row[static_cast<std::size_t>(r)]) {
      const std::vector<int>& c = p.cover[static_cast<std::size_t>(j)];
      bool free = true;
      for (int q : c) free = free && !used[static_cast<std::size_t>(q)];
      if (!free) continue;
      for (int q : c) used[static_cast<std::size_t>(q)] = 1;
      self(self, cost + p.cost[static_cast<std::size_t>(j)]);
      for (int q : c) used[static_cast<std::size_t>(q)] = 0;
    }
  };
  dfs(dfs, 0.0);
  return best;
}

// Loads p as a minimisation over binaries, one '=' 1 row per covered row.
void load_partition(QRXenv* env, QRXmodel** model, const Partition& p) {
  const int n = static_cast<int>(p.cover.size());
  std::vector<double> lb(static_cast<std::size_t>(n), 0.0), ub(static_cast<std::size_t>(n), 1.0);
  std::string vt(static_cast<std::size_t>(n), 'B');
  std::vector<double> obj = p.cost;
  ASSERT_EQ(QRXnewmodel(env, model, "part", n, obj.data(), lb.data(), ub.data(), vt.data(), nullptr), 0);
  for (int i = 0; i < p.m; ++i) {
    std::vector<int> ind;
    for (int j = 0; j < n; ++j) {
      const std::vector<int>& c = p.cover[static_cast<std::size_t>(j)];
      if (std::find(c.begin(), c.end(), i) != c.end()) ind.push_back(j);
    }
    std::vector<double> one(ind.size(), 1.0);
    ASSERT_EQ(QRXaddconstr(*model, static_cast<int>(ind.size()), ind.data(), one.data(), QRX_EQUAL, 1, nullptr), 0);
  }
}

// Partitioning models of the tests: 12 rows, 90 columns.
Partition partition_of(const std::string& name) {
  return make_partition(static_cast<unsigned>(std::stoi(name.substr(1))), 12, 90);
}

struct SearchCase {
  const char* name;
  const char* model;  // K, K2, BP, M, or P<seed> for a partitioning model
  int var_branch;
};

class BranchSearch : public SmallMips, public ::testing::WithParamInterface<SearchCase> {
 protected:
  double make(const std::string& name) {
    if (name[0] != 'P') {
      build(name);
      return name == "K" ? 22 : name == "K2" ? 35 : name == "BP" ? 2 : 7;
    }
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    const Partition p = partition_of(name);
    load_partition(env_, &model_, p);
    watch();
    return best_cover(p);
  }
};

TEST_P(BranchSearch, KeepsTheOptimum) {
  const SearchCase& c = GetParam();
  const double opt = make(c.model);
  set_int("VarBranch", c.var_branch);
  set_int("Threads", 1);
  ASSERT_EQ(QRXoptimize(model_), 0);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  ASSERT_EQ(status, QRX_OPTIMAL);
  EXPECT_NEAR(dbl("ObjVal"), opt, 1e-6 * std::max(1.0, std::fabs(opt)));
  EXPECT_EQ(mipcheck::violation(model_), "");
}

std::vector<SearchCase> search_cases() {
  static const char* const kModels[] = {"K", "K2", "BP", "M", "P1", "P2", "P3"};
  static const struct {
    const char* tag;
    int vb;
  } kModes[] = {{"auto", -1}, {"vb1", 1}, {"vb3", 3}};
  static std::vector<std::string> names;
  std::vector<SearchCase> v;
  names.reserve(std::size(kModels) * std::size(kModes));
  for (const char* m : kModels)
    for (const auto& mode : kModes) {
      names.push_back(std::string(m) + "_" + mode.tag);
      v.push_back(SearchCase{names.back().c_str(), m, mode.vb});
    }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Table, BranchSearch, ::testing::ValuesIn(search_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

class BranchRepeat : public SmallMips, public ::testing::WithParamInterface<const char*> {};

// Four threads, twice: the same optimum, nodes, iterations and work.
TEST_P(BranchRepeat, FourThreadsRepeat) {
  double first[4] = {};
  for (int run = 0; run < 2; ++run) {
    const std::string name = GetParam();
    if (name[0] == 'P') {
      if (model_) QRXfreemodel(model_), model_ = nullptr;
      load_partition(env_, &model_, partition_of(name));
      watch();
    } else {
      build(name);
    }
    set_int("Threads", 4);
    ASSERT_EQ(QRXoptimize(model_), 0);
    const double got[4] = {dbl("ObjVal"), dbl("NodeCount"), dbl("IterCount"), dbl("Work")};
    if (run == 0) {
      std::copy(got, got + 4, first);
      continue;
    }
    for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], first[k]) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Models, BranchRepeat, ::testing::Values("BP", "K2", "P1"));

}  // namespace
