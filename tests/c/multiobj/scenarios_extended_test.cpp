// The extended model of a multi-scenario model, inspected after the build: indicator
// columns and their coefficients, merged base values, row and bound switches with
// their indicator constraints, objective terms, the refused infinite values, and its
// reuse while the model is unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/model.h"
#include "quorix_c.h"
#include "model/scenarios.h"
#include "solve/scenarios_build.h"

namespace {

// Each test describes a two-column, one-row model with scenario changes, has it turned into one
// extended model and reads that back through the C API. The order is base(), scenarios(), then
// set() for each changed value; build() applies the pending edits and calls the builder without
// solving, while the last two tests go through QRXoptimize. The result hangs off m->ScenarioModel,
// which E() returns and count(), dbl() and column() read. Expected indices follow one layout: x
// and y are columns 0 and 1, then a switch column z if needed, then one indicator column per
// scenario, with the choice row last.
class Extended : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env), 0);
    ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXsetintparam(env, "Threads", 1), 0);
    ASSERT_EQ(QRXstartenv(env), 0);
    ASSERT_EQ(QRXnewmodel(env, &m, "s", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    menv = QRXgetenv(m);
  }
  void TearDown() override {
    QRXfreemodel(m);
    QRXfreeenv(env);
  }
  // x, y in [0, 10] with objective x + y; c0: x + y <sense> rhs.
  void base(char sense = '<', double rhs = 4, int modelsense = 1) {
    double obj[] = {1, 1}, ub[] = {10, 10};
    ASSERT_EQ(QRXaddvars(m, 2, 0, nullptr, nullptr, nullptr, obj, nullptr, ub, nullptr, nullptr), 0);
    int ind[] = {0, 1};
    double val[] = {1, 1};
    ASSERT_EQ(QRXaddconstr(m, 2, ind, val, sense, rhs, nullptr), 0);
    ASSERT_EQ(QRXsetintattr(m, "ModelSense", modelsense), 0);
  }
  void scenarios(int s) { ASSERT_EQ(QRXsetintattr(m, "NumScenarios", s), 0); }
  // ScenarioNumber selects the scenario that the ScenN attributes refer to, so it has to be set on
  // the model's own environment before the write. It stays at s afterwards. A failed ASSERT leaves
  // only this helper, and the calling test runs on.
  void set(int s, const char* attr, int elem, double v) {
    ASSERT_EQ(QRXsetintparam(menv, "ScenarioNumber", s), 0);
    ASSERT_EQ(QRXsetdblattrelement(m, attr, elem, v), 0) << attr;
  }
  // Builds the extended model; 0 or the build's error.
  int build() {
    // Variables, row and scenario values are still pending at this point, and the builder is
    // called directly, so the update has to come first.
    EXPECT_EQ(QRXupdatemodel(m), 0);
    return scenarios_build_extended(m, &m->ScenarioModel, nullptr);
  }
  QRXmodel* E() const { return m->ScenarioModel; }
  int count(const char* attr) {
    // The start value matches no expected count, so a failed read cannot pass as a result.
    int v = -1;
    EXPECT_EQ(QRXgetintattr(E(), attr, &v), 0) << attr;
    return v;
  }
  double dbl(const char* attr, int k) {
    double v = -7;
    EXPECT_EQ(QRXgetdblattrelement(E(), attr, k, &v), 0) << attr;
    return v;
  }
  // Column j of E: row -> coefficient.
  std::vector<std::pair<int, double>> column(int j) {
    int nz = 0, beg = 0;
    std::vector<int> ind(64);
    std::vector<double> val(64);
    EXPECT_EQ(QRXgetvars(E(), &nz, &beg, ind.data(), val.data(), j, 1), 0);
    std::vector<std::pair<int, double>> out;
    for (int k = 0; k < nz; ++k) out.emplace_back(ind[static_cast<std::size_t>(k)], val[static_cast<std::size_t>(k)]);
    return out;
  }
  QRXenv* env = nullptr;
  QRXenv* menv = nullptr;
  QRXmodel* m = nullptr;
};

using Col = std::vector<std::pair<int, double>>;

TEST_F(Extended, UnchangedScenarioHasOnlyItsChoiceCoefficient) {
  base();
  scenarios(1);
  set(0, "ScenNUB", 0, 10);  // the base value
  ASSERT_EQ(build(), 0);
  EXPECT_EQ(count("NumVars"), 3);
  EXPECT_EQ(count("NumConstrs"), 2);
  // Overriding an upper bound of 10 with 10 leaves no difference, so the bound needs no row and y0
  // meets only the choice row, row 1.
  EXPECT_EQ(column(2), (Col{{1, 1.0}}));
  EXPECT_EQ(count("NumScenarios"), 0);
  int first = -1;
  // The marker call returns 1 for an extended model and stores the column where the scenario
  // indicators start: 2, right after x and y.
  EXPECT_EQ(scenarios_marker(E(), &first), 1);
  EXPECT_EQ(first, 2);
}

TEST_F(Extended, BoundChangedByEveryScenarioBecomesTheBase) {
  base();
  scenarios(1);
  set(0, "ScenNUB", 0, 5);
  ASSERT_EQ(build(), 0);
  EXPECT_EQ(count("NumVars"), 3);
  EXPECT_EQ(count("NumConstrs"), 2);
  // The only scenario overrides the bound, so nothing uses the 10 any more and 5 can go straight
  // into the column without a term for y0.
  EXPECT_DOUBLE_EQ(dbl("UB", 0), 5);
}

TEST_F(Extended, RightHandSidesMergeToTheLargestOfALessRow) {
  base('<', 4);
  scenarios(2);
  set(0, "ScenNRHS", 0, 6);
  set(1, "ScenNRHS", 0, 8);
  ASSERT_EQ(build(), 0);
  // Both scenarios override the 4, so it drops out and the base is max(6, 8) = 8. Scenario 0 then
  // needs 8 - 6 = 2 on y0, which tightens the row to 6 when y0 = 1; scenario 1 differs by 0 and
  // gets no entry.
  EXPECT_DOUBLE_EQ(dbl("RHS", 0), 8);
  EXPECT_EQ(column(2), (Col{{0, 2.0}, {1, 1.0}}));  // x + y + 2 y0 <= 8
  EXPECT_EQ(column(3), (Col{{1, 1.0}}));
}

TEST_F(Extended, InfiniteRightHandSideInOneScenarioSwitchesTheRow) {
  base('<', 4);
  scenarios(2);
  set(0, "ScenNRHS", 0, 1e100);
  ASSERT_EQ(build(), 0);
  // Columns x, y, z, y0, y1; rows: switch row z + y0 = 1, choice row.
  EXPECT_EQ(count("NumVars"), 5);
  EXPECT_EQ(count("NumConstrs"), 2);
  EXPECT_EQ(count("NumGenConstrs"), 1);
  // The original row has moved into the indicator constraint, so row 0 is now the switch row.
  EXPECT_EQ(column(2), (Col{{0, 1.0}}));
  EXPECT_DOUBLE_EQ(dbl("RHS", 0), 1);
  // With y0 = 1 the switch row forces z = 0 and the limit is off; with y0 = 0 it forces z = 1 and
  // x + y <= 4 holds.
  EXPECT_EQ(column(3), (Col{{0, 1.0}, {1, 1.0}}));
  EXPECT_EQ(column(4), (Col{{1, 1.0}}));
  int binvar = -1, binval = -1, nvars = 0;
  int ind[8];
  double val[8], rhs = 0;
  char sense = 0;
  ASSERT_EQ(QRXgetgenconstrIndicator(E(), 0, &binvar, &binval, &nvars, ind, val, &sense, &rhs), 0);
  EXPECT_EQ(binvar, 2);
  EXPECT_EQ(binval, 1);
  // Only x and y appear: scenario 1 keeps the base value 4, so y1 needs no correction term.
  EXPECT_EQ(nvars, 2);
  EXPECT_EQ(sense, '<');
  EXPECT_DOUBLE_EQ(rhs, 4);
}

TEST_F(Extended, SharedInfiniteRightHandSideAddsNoSwitchCoefficient) {
  base('<', 1e100);
  scenarios(2);
  set(0, "ScenNRHS", 0, 1e100);
  set(1, "ScenNRHS", 0, 5);
  ASSERT_EQ(build(), 0);
  // Switch row z = 0 (base infinite): y0 adds nothing, y1 adds -1; row coefficient -5.
  EXPECT_EQ(column(3), (Col{{1, 1.0}}));
  EXPECT_EQ(column(4), (Col{{0, -1.0}, {1, 1.0}}));
  double rhs = 0;
  int binvar = -1, binval = -1, nvars = 0;
  int ind[8];
  double val[8];
  char sense = 0;
  ASSERT_EQ(QRXgetgenconstrIndicator(E(), 0, &binvar, &binval, &nvars, ind, val, &sense, &rhs), 0);
  // With no finite base to start from, the right-hand side is 0 and the scenario's value comes in
  // through its indicator: x + y - 5 y1 <= 0 reads x + y <= 5 when y1 = 1, where z - y1 = 0 also
  // sets z = 1.
  EXPECT_DOUBLE_EQ(rhs, 0);
  ASSERT_EQ(nvars, 3);
  EXPECT_EQ(ind[2], 4);
  EXPECT_DOUBLE_EQ(val[2], -5);
}

TEST_F(Extended, InfiniteLowerBoundInOneScenarioSwitchesTheBound) {
  base();
  scenarios(2);
  set(0, "ScenNLB", 0, -1e30);
  ASSERT_EQ(build(), 0);
  // The column itself must be free below, since its own bound would hold in every scenario; the
  // old bound 0 survives only in the indicator constraint.
  EXPECT_LE(dbl("LB", 0), -1e30);
  EXPECT_EQ(count("NumGenConstrs"), 1);
  int binvar = -1, binval = -1, nvars = 0;
  int ind[8];
  double val[8], rhs = 1;
  char sense = 0;
  ASSERT_EQ(QRXgetgenconstrIndicator(E(), 0, &binvar, &binval, &nvars, ind, val, &sense, &rhs), 0);
  EXPECT_EQ(binvar, 2);
  ASSERT_EQ(nvars, 1);
  EXPECT_EQ(ind[0], 0);
  EXPECT_DOUBLE_EQ(val[0], -1);  // -x <= 0 while z = 1
  EXPECT_EQ(sense, '<');
  EXPECT_DOUBLE_EQ(rhs, 0);
  EXPECT_EQ(column(3), (Col{{1, 1.0}, {2, 1.0}}));  // switch row z + y0 = 1, choice row
}

class ObjectiveTerm : public Extended, public ::testing::WithParamInterface<int> {};

// The base coefficient is 1 and the scenario's is 3, so the extra term is 2 x y0. The expected
// value is the same for both senses, so the difference is not negated for maximization.
TEST_P(ObjectiveTerm, ChangedCoefficientAddsTheDifferenceTimesTheIndicator) {
  base('<', 4, GetParam());
  scenarios(1);
  set(0, "ScenNObj", 0, 3);
  ASSERT_EQ(build(), 0);
  int nq = 0;
  int qrow[8], qcol[8];
  double qval[8];
  ASSERT_EQ(QRXgetq(E(), &nq, qrow, qcol, qval), 0);
  double sum = 0;
  for (int k = 0; k < nq; ++k) {
    // The product may be stored in either index order or split over both, hence the check on the
    // pair and the sum over entries.
    EXPECT_TRUE((qrow[k] == 0 && qcol[k] == 2) || (qrow[k] == 2 && qcol[k] == 0));
    sum += qval[k];
  }
  EXPECT_DOUBLE_EQ(sum, 2);
}
INSTANTIATE_TEST_SUITE_P(Senses, ObjectiveTerm, ::testing::Values(1, -1));

struct Refusal {
  const char* name;
  char sense;
  double rhs;
  const char* base_attr;  // a base value set on column 0 first (nullptr none)
  double base_value;
  const char* attr;
  double value;
  // The whole message is compared, including whether it blames a scenario or the master model.
  const char* text;
};
class Refused : public Extended, public ::testing::WithParamInterface<Refusal> {};

// The Master cases give scenario 0 a finite value and leave the infinite one in the base, which
// scenario 1 still uses.
TEST_P(Refused, InfiniteValueAgainstItsSideFailsAndLeavesNoModel) {
  const Refusal& c = GetParam();
  base(c.sense, c.rhs);
  if (c.base_attr) {
    ASSERT_EQ(QRXsetdblattrelement(m, c.base_attr, 0, c.base_value), 0);
  }
  scenarios(2);  // scenario 1 keeps the base, so nothing merges
  set(0, c.attr, 0, c.value);
  EXPECT_EQ(build(), 10008);
  EXPECT_EQ(std::string(QRXgetmerrormsg(m)), c.text);
  EXPECT_EQ(E(), nullptr);
}
INSTANTIATE_TEST_SUITE_P(
    Texts, Refused,
    ::testing::Values(
        Refusal{"EqualRow", '=', 4, nullptr, 0, "ScenNRHS", 1e100,
                "Cannot set rhs of == constraint to +infinity in scenario 0"},
        Refusal{"MasterRhs", '=', 1e100, nullptr, 0, "ScenNRHS", 5,
                "Cannot set rhs of == constraint to +infinity in master model"},
        Refusal{"ScenarioLower", '<', 4, nullptr, 0, "ScenNLB", 1e30, "Cannot set lower bound to +infinity in scenario 0"},
        Refusal{"MasterLower", '<', 4, "LB", 1e30, "ScenNLB", 1, "Cannot set lower bound to +infinity in master model"},
        Refusal{"ScenarioUpper", '<', 4, nullptr, 0, "ScenNUB", -1e30, "Cannot set upper bound to -infinity in scenario 0"},
        Refusal{"MasterUpper", '<', 4, "UB", -1e30, "ScenNUB", 1, "Cannot set upper bound to -infinity in master model"},
        Refusal{"Objective", '<', 4, nullptr, 0, "ScenNObj", -1e100,
                "Cannot set objective coefficient to -infinity in scenario 0"}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

TEST_F(Extended, SeveralObjectivesAreRefusedBeforeAnythingIsBuilt) {
  base();
  scenarios(1);
  set(0, "ScenNUB", 0, 5);
  // Setting NumObj to 1 is already enough for the refusal.
  ASSERT_EQ(QRXsetintattr(m, "NumObj", 1), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(QRXoptimize(m), 10024);
  EXPECT_EQ(std::string(QRXgetmerrormsg(m)), "Multi-scenario with multi-objectives");
  EXPECT_EQ(E(), nullptr);
}

TEST_F(Extended, UnchangedModelReusesItsExtendedModel) {
  base();
  scenarios(2);
  set(0, "ScenNUB", 0, 5);
  set(1, "ScenNRHS", 0, 3);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  const QRXmodel* first = E();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(QRXoptimize(m), 0) << QRXgetmerrormsg(m);
  // Nothing was edited between the two solves, so the second must keep the same model object,
  // which the pointer comparison checks.
  EXPECT_EQ(E(), first);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
  EXPECT_EQ(status, 2);
  // min x + y: every scenario allows 0.
  double x[2] = {-1, -1};
  ASSERT_EQ(QRXgetdblattrarray(m, "X", 0, 2, x), 0);
  EXPECT_NEAR(x[0] + x[1], 0, 1e-9);
}

}  // namespace
