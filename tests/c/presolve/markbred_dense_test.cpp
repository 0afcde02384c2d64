// The exact search for small dense 0/1 equality systems on seeded systems whose answer
// is known by construction: a hidden 0/1 point (found, every binary fixed to a point
// that satisfies the rows), even coefficients against an odd right-hand side (no point),
// and slack rows where only one slack at 1 makes the system solvable.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "prep_model.h"
#include "presolve/markbred.h"

namespace {

using preptest::PrepTest;
using preptest::SmallModel;
using preptest::WorkOwner;

struct DenseSystem {
  std::vector<std::vector<double>> a;  // rows x binaries
  std::vector<double> rhs;
  bool slacks = false;
};

// r rows over n binaries with coefficients in [1, 20] (times `scale`) and the rhs of a
// hidden point plus `extra` (per row).
DenseSystem seeded_system(unsigned seed, int r, int n, double scale, std::vector<double> extra) {
  std::mt19937 rng(seed);
  DenseSystem d;
  std::vector<int> x(static_cast<std::size_t>(n));
  for (int& v : x) v = std::uniform_int_distribution<int>(0, 1)(rng);
  x[0] = 1;
  for (int i = 0; i < r; ++i) {
    std::vector<double> row(static_cast<std::size_t>(n));
    double act = 0;
    for (int j = 0; j < n; ++j) {
      row[static_cast<std::size_t>(j)] = scale * std::uniform_int_distribution<int>(1, 20)(rng);
      act += row[static_cast<std::size_t>(j)] * x[static_cast<std::size_t>(j)];
    }
    d.a.push_back(row);
    d.rhs.push_back(act + extra[static_cast<std::size_t>(i)]);
  }
  return d;
}

// Binaries first, then one slack per row (cost 1, integral in [0, 10]) when asked.
SmallModel to_model(const DenseSystem& d) {
  SmallModel s;
  const int r = static_cast<int>(d.a.size()), n = static_cast<int>(d.a[0].size());
  for (int i = 0; i < r; ++i) {
    std::vector<std::pair<int, double>> row;
    for (int j = 0; j < n; ++j) row.push_back({j, d.a[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]});
    if (d.slacks) row.push_back({n + i, 1.0});
    s.rows.push_back(row);
    s.sense += '=';
    s.rhs.push_back(d.rhs[static_cast<std::size_t>(i)]);
  }
  for (int j = 0; j < n; ++j) s.lb.push_back(0), s.ub.push_back(1), s.obj.push_back(0), s.vtype += 'B';
  if (d.slacks)
    for (int i = 0; i < r; ++i) s.lb.push_back(0), s.ub.push_back(10), s.obj.push_back(1), s.vtype += 'I';
  return s;
}

class DenseEquality : public PrepTest {
 protected:
  // Runs the search; *slack_used gets the rows whose rhs the fixed binaries miss by 1.
  int run(const DenseSystem& d, WorkOwner* o, std::vector<int>* short_rows = nullptr) {
    EXPECT_EQ(preptest::build_small(env_, to_model(d), 1, &o->w), 0);
    const int rc = markbred_dense_equality_system(env_, nullptr, o->w, nullptr);
    if (rc != 0 || !short_rows) return rc;
    const int n = static_cast<int>(d.a[0].size());
    for (int j = 0; j < n; ++j) {
      EXPECT_EQ(o->w->col_len[j], -2) << "binary " << j << " not fixed";
      EXPECT_EQ(o->w->lb[j], o->w->ub[j]);
    }
    for (std::size_t i = 0; i < d.a.size(); ++i) {
      double act = 0;
      for (int j = 0; j < n; ++j) act += d.a[i][static_cast<std::size_t>(j)] * o->w->lb[j];
      if (act != d.rhs[i]) {
        EXPECT_EQ(act, d.rhs[i] - 1) << "row " << i;
        short_rows->push_back(static_cast<int>(i));
      }
    }
    return rc;
  }
};

TEST_F(DenseEquality, HiddenPointFound) {
  for (unsigned seed : {1u, 2u, 3u}) {
    for (int r : {3, 4, 5}) {
      WorkOwner o(env_);
      std::vector<int> short_rows;
      ASSERT_EQ(run(seeded_system(seed, r, 32, 1, std::vector<double>(static_cast<std::size_t>(r), 0)), &o, &short_rows),
                0);
      EXPECT_TRUE(short_rows.empty()) << "seed " << seed << ", " << r << " rows";
    }
  }
}

TEST_F(DenseEquality, EvenCoefficientsOddRhsInfeasible) {
  WorkOwner o(env_);
  EXPECT_EQ(run(seeded_system(7, 3, 30, 2, {1, 0, 0}), &o), 3);
  EXPECT_GE(o.w->bad_row, 0);
}

TEST_F(DenseEquality, SlackRowsFixBinaries) {
  // Solvable with every slack at 0: the slacks stay for later passes.
  {
    DenseSystem d = seeded_system(11, 3, 30, 1, {0, 0, 0});
    d.slacks = true;
    WorkOwner o(env_);
    std::vector<int> short_rows;
    ASSERT_EQ(run(d, &o, &short_rows), 0);
    EXPECT_TRUE(short_rows.empty());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(o.w->col_len[30 + i], 1);
  }
  // Even coefficients, row 1 one above an even value: only its slack at 1 helps.
  {
    DenseSystem d = seeded_system(12, 4, 30, 2, {0, 1, 0, 0});
    d.slacks = true;
    WorkOwner o(env_);
    std::vector<int> short_rows;
    ASSERT_EQ(run(d, &o, &short_rows), 0);
    EXPECT_EQ(short_rows, std::vector<int>{1});
  }
}

TEST_F(DenseEquality, NotRecognised) {
  struct Case {
    const char* name;
    std::function<void(SmallModel*)> change;
  };
  for (const Case& c : {Case{"GeneralIntegerInTwoRows", [](SmallModel* s) { s->vtype[3] = 'I', s->ub[3] = 2; }},
                        Case{"NegativeCoefficient", [](SmallModel* s) { s->rows[0][2].second = -1; }},
                        Case{"Inequality", [](SmallModel* s) { s->sense[1] = '<'; }},
                        Case{"RhsAbove5000", [](SmallModel* s) { s->rhs[2] = 5001; }},
                        Case{"FortyOneBinaries", nullptr}}) {
    const int n = c.change ? 30 : 41;
    SmallModel s = to_model(seeded_system(5, 3, n, 1, {0, 0, 0}));
    if (c.change) c.change(&s);
    WorkOwner o(env_);
    ASSERT_EQ(preptest::build_small(env_, s, 1, &o.w), 0);
    EXPECT_EQ(markbred_dense_equality_system(env_, nullptr, o.w, nullptr), 0) << c.name;
    for (int j = 0; j < n; ++j) ASSERT_GT(o.w->col_len[j], 0) << c.name << ": column " << j << " changed";
  }
}

}  // namespace
