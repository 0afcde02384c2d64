// Strengthening of restart models: the one-row strengthening on hand-worked rows, on a
// MIPLIB model whose optimum it must keep, and inside restarted searches.
#include <cmath>
#include <string>
#include <vector>

#include "feasible.h"
#include "mip/restart.h"
#include "mip/tree.h"
#include "model/lifecycle.h"
#include "netlib_optima.h"
#include "small_mips.h"

namespace {

class OneRow : public MipTest {
 protected:
  // Loads columns (obj, lb, ub, vtype) and rows given densely.
  void load(const std::vector<double>& obj, const std::vector<double>& lb, const std::vector<double>& ub,
            const std::string& vtype, const std::vector<std::vector<double>>& rows, const std::string& sense,
            const std::vector<double>& rhs) {
    ASSERT_EQ(QRXnewmodel(env_, &model_, "r", static_cast<int>(obj.size()), const_cast<double*>(obj.data()),
                          const_cast<double*>(lb.data()), const_cast<double*>(ub.data()),
                          const_cast<char*>(vtype.c_str()), nullptr),
              0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::vector<int> ind;
      std::vector<double> val;
      for (std::size_t j = 0; j < rows[i].size(); ++j)
        if (rows[i][j] != 0) {
          ind.push_back(static_cast<int>(j));
          val.push_back(rows[i][j]);
        }
      ASSERT_EQ(QRXaddconstr(model_, static_cast<int>(ind.size()), ind.data(), val.data(), sense[i], rhs[i], nullptr), 0);
    }
    ASSERT_EQ(QRXupdatemodel(model_), 0);
  }
  double coeff(int i, int j) {
    double v = 0;
    EXPECT_EQ(QRXgetcoeff(model_, i, j, &v), 0);
    return v;
  }
  double rhs(int i) {
    double v = 0;
    EXPECT_EQ(QRXgetdblattrelement(model_, "RHS", i, &v), 0);
    return v;
  }
};

// y continuous in [0, 10], z binary; row 0: y + 3z <= 3.5, row 1: y + z <= 2.
// max y + 3z over row 1 is 4 (z = 1, y = 1 basic): d = 0.5; z sits at its upper bound
// with reduced cost 3 - 1 = 2, so r - d = 1.5 and e = 1: row 0 becomes y + 2z <= 2.5
// (z = 1 still leaves y <= 0.5; z = 0 gives y <= 2.5, which row 1 beats). Row 1 over
// the new row 0 reaches 2.5 at z = 0 (reduced cost 1 - 2 = -1: r - d = 0.5, no change).
// The same row written as a '>' row (negated) changes alike; y, continuous, never does.
TEST_F(OneRow, TightensAnIntegerCoefficientAtItsBound) {
  for (double s : {1.0, -1.0}) {
    load({0, 0}, {0, 0}, {10, 1}, "CB", {{s, 3 * s}, {1, 1}}, s > 0 ? "<<" : "><", {3.5 * s, 2});
    int changed = -1, redundant = -1;
    ASSERT_EQ(restart_onerow_strengthen(model(), nullptr, &changed, &redundant), 0);
    EXPECT_EQ(changed, 1) << s;
    EXPECT_EQ(redundant, 0) << s;
    EXPECT_DOUBLE_EQ(coeff(0, 0), s);
    EXPECT_DOUBLE_EQ(coeff(0, 1), 2 * s);
    EXPECT_NEAR(rhs(0), 2.5 * s, 1e-12);
    EXPECT_DOUBLE_EQ(coeff(1, 1), 1);
    EXPECT_DOUBLE_EQ(rhs(1), 2);
    QRXfreemodel(model_);
    model_ = nullptr;
  }
}

// Binaries x, y under x + y <= 1 twice and x + y <= 2, maximising x + y (optimum 1).
// Row 0 is never exceeded while row 1 holds: dropped. Row 1 is then judged without
// row 0 (x + y reaches 2) and stays; row 2 stays below 2 under row 1: dropped. Judging
// each row against the original rows would drop both copies and let x + y reach 2.
// An equation is left alone.
TEST_F(OneRow, DropsRowsNeverReachedButKeepsOneOfTwinRows) {
  load({1, 1, 0}, {0, 0, 0}, {1, 1, 5}, "BBI", {{1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {0, 1, 1}}, "<<<=", {1, 1, 2, 3});
  ASSERT_EQ(QRXsetintattr(model_, "ModelSense", QRX_MAXIMIZE), 0);
  int changed = -1, redundant = -1;
  ASSERT_EQ(restart_onerow_strengthen(model(), nullptr, &changed, &redundant), 0);
  EXPECT_EQ(redundant, 2);
  EXPECT_EQ(changed, 0);
  EXPECT_GE(rhs(0), 1e99);
  EXPECT_DOUBLE_EQ(rhs(1), 1);
  EXPECT_GE(rhs(2), 1e99);
  EXPECT_DOUBLE_EQ(rhs(3), 3);
  ASSERT_EQ(QRXoptimize(model_), 0);
  double v = 0;
  ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &v), 0);
  EXPECT_NEAR(v, 1.0, 1e-9);
}

// Only equations, or no rows: nothing to do.
TEST_F(OneRow, EquationsOnlyAreLeftAlone) {
  load({1, 1}, {0, 0}, {1, 1}, "BB", {{1, 1}}, "=", {1});
  int changed = -1, redundant = -1;
  ASSERT_EQ(restart_onerow_strengthen(model(), nullptr, &changed, &redundant), 0);
  EXPECT_EQ(changed + redundant, 0);
  EXPECT_DOUBLE_EQ(rhs(0), 1);
}

// p0033's restart model (its own rows over the root's global domain): the strengthening
// acts on it and the optimum stays MIPLIB's published 3089.
TEST_F(MipTest, OneRowStrengtheningKeepsTheP0033Optimum) {
  read_miplib("p0033");
  const double opt = testdata::miplib_optimum("p0033");
  ASSERT_FALSE(std::isnan(opt));
  MipState* s = nullptr;
  ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s, nullptr), 0);
  SolverModel* nm = nullptr;
  ASSERT_EQ(restart_build_model(s, 0, &nm, nullptr), 0);
  ASSERT_NE(nm, nullptr);
  int changed = 0, redundant = 0;
  ASSERT_EQ(restart_onerow_strengthen(nm, nullptr, &changed, &redundant), 0);
  EXPECT_GT(changed + redundant, 0);
  QRXmodel* q = reinterpret_cast<QRXmodel*>(nm);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(q), "OutputFlag", 0), 0);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(q), "MIPGap", 0), 0);
  ASSERT_EQ(QRXoptimize(q), 0);
  double v = 0;
  ASSERT_EQ(QRXgetdblattr(q, "ObjVal", &v), 0);
  EXPECT_NEAR(v, opt, 1e-6 * std::fabs(opt));
  model_free(&nm);
  tree_free_mip_state(menv(), &s);
}

// Rows of the model, dense, with their right-hand sides as a last entry ('<' rows only
// are made here).
std::vector<std::vector<double>> dense_rows(QRXmodel* q) {
  int n = 0, m = 0;
  EXPECT_EQ(QRXgetintattr(q, "NumVars", &n), 0);
  EXPECT_EQ(QRXgetintattr(q, "NumConstrs", &m), 0);
  std::vector<std::vector<double>> out;
  for (int i = 0; i < m; ++i) {
    std::vector<double> r(static_cast<std::size_t>(n) + 1, 0.0);
    for (int j = 0; j < n; ++j) EXPECT_EQ(QRXgetcoeff(q, i, j, &r[static_cast<std::size_t>(j)]), 0);
    EXPECT_EQ(QRXgetdblattrelement(q, "RHS", i, &r[static_cast<std::size_t>(n)]), 0);
    out.push_back(r);
  }
  return out;
}

// Columns z (binary) and x1..x5 (continuous in [0, 1]); one '<' row each case, worked
// by hand. Big binary: its coefficient takes the row's whole slack over its minimum
// activity; the others together never exceed it.
TEST_F(OneRow, DisaggregationSplitsImplicationRows) {
  using Rows = std::vector<std::vector<double>>;
  struct Case {
    const char* what;
    std::vector<double> row;  // z, x1..x5, rhs
    int mode;
    Rows expect;  // rows after (the split rows are appended)
  };
  const std::vector<Case> cases = {
      // slack 3, z takes it; x1 + x2 <= 2: z + x1 <= 1, z + x2 <= 1.
      {"two others", {3, 1, 1, 0, 0, 0, 3}, 2, {{1, 1, 0, 0, 0, 0, 1}, {1, 0, 1, 0, 0, 0, 1}}},
      // minimum activity -1 (x2 = 1), slack 3: z = 1 forces x1 = 0 and x2 = 1.
      {"negative other", {3, 1, -1, 0, 0, 0, 2}, 2, {{1, 1, 0, 0, 0, 0, 1}, {1, 0, -1, 0, 0, 0, 0}}},
      // -3z: z = 0 takes the slack 3: x1 <= z, x2 <= z.
      {"complemented binary", {-3, 1, 1, 0, 0, 0, 0}, 2, {{-1, 1, 0, 0, 0, 0, 0}, {-1, 0, 1, 0, 0, 0, 0}}},
      {"one other entry", {3, 1, 0, 0, 0, 0, 3}, 2, {{3, 1, 0, 0, 0, 0, 3}}},
      // the others reach 3 alone, above the slack 2.
      {"others exceed the slack", {2, 1, 1, 1, 0, 0, 2}, 2, {{2, 1, 1, 1, 0, 0, 2}}},
      {"five others, mode 1", {5, 1, 1, 1, 1, 1, 5}, 1, {{5, 1, 1, 1, 1, 1, 5}}},
      {"five others, mode 0", {5, 1, 1, 1, 1, 1, 5}, 0, {{5, 1, 1, 1, 1, 1, 5}}},
      {"five others, mode 2", {5, 1, 1, 1, 1, 1, 5}, 2,
       {{1, 1, 0, 0, 0, 0, 1}, {1, 0, 1, 0, 0, 0, 1}, {1, 0, 0, 1, 0, 0, 1}, {1, 0, 0, 0, 1, 0, 1},
        {1, 0, 0, 0, 0, 1, 1}}},
  };
  for (const Case& c : cases) {
    load({0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}, "BCCCCC",
         {std::vector<double>(c.row.begin(), c.row.end() - 1)}, "<", {c.row.back()});
    int added = -1, split = -1;
    double nz_added = -1, nz_removed = -1;
    ASSERT_EQ(restart_disaggregate_implications(model(), c.mode, &added, &nz_added, &split, &nz_removed, nullptr), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    EXPECT_EQ(dense_rows(model_), c.expect) << c.what;
    if (std::string(c.what).find("five others") == 0) {
      // Counted when split or when only counting: 5 rows of 2 entries for 1 row of 6;
      // a row mode 1 leaves is not counted.
      const int k = c.mode == 1 ? 0 : 1;
      EXPECT_EQ(added, 5 * k) << c.what;
      EXPECT_EQ(nz_added, 10 * k) << c.what;
      EXPECT_EQ(split, k) << c.what;
      EXPECT_EQ(nz_removed, 6 * k) << c.what;
    }
    QRXfreemodel(model_);
    model_ = nullptr;
  }
}

// The step of a restart: QUOR_PAR_DISAGGMULTIMPL 0 leaves the row; automatic splits it
// (two rows for one is far below five times the rows) and the model is updated.
TEST_F(OneRow, DisaggregationStepFollowsItsParameter) {
  for (int p : {0, -1}) {
    load({1, 0, 0}, {0, 0, 0}, {1, 1, 1}, "BCC", {{3, 1, 1}}, "<", {3});
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_DISAGGMULTIMPL", p), 0);
    MipState* s = nullptr;
    ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s, nullptr), 0);
    ASSERT_EQ(restart_disaggregate_step(s, model(), nullptr), 0);
    int m = 0;
    ASSERT_EQ(QRXgetintattr(model_, "NumConstrs", &m), 0);
    EXPECT_EQ(m, p == 0 ? 1 : 2) << p;
    tree_free_mip_state(menv(), &s);
    QRXfreemodel(model_);
    model_ = nullptr;
  }
}

// Restarted searches (after the first node) with the strengthening forced on keep the
// optima of the small fixtures and of p0033.
class OneRowSearch : public SmallMips {};

TEST_F(OneRowSearch, RestartedSearchesKeepTheirOptima) {
  struct Case {
    const char* model;
    double optimum;
  };
  for (const Case& c : {Case{"K", 22}, Case{"K2", 35}, Case{"BP", 2}, Case{"M", 7}}) {
    build(c.model);
    set_int("Cuts", 0);
    set_dbl("Heuristics", 0);
    set_dbl("QUOR_PAR_MIPLIM", 1);
    set_int("QUOR_PAR_ONEROWLP", 1);
    ASSERT_EQ(QRXoptimize(model_), 0);
    EXPECT_NEAR(dbl("ObjVal"), c.optimum, 1e-6) << c.model;
    EXPECT_EQ(mipcheck::violation(model_), "") << c.model;
  }
  read_miplib("p0033");
  set_int("Presolve", -1);
  set_dbl("QUOR_PAR_MIPLIM", 1);
  set_int("QUOR_PAR_ONEROWLP", 1);
  set_dbl("MIPGap", 1e-6);
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_NEAR(dbl("ObjVal"), testdata::miplib_optimum("p0033"), 1e-6 * 3089);
  EXPECT_EQ(mipcheck::violation(model_), "");
}

}  // namespace
