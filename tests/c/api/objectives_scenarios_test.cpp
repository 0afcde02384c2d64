// Several objectives and scenarios through the public header: writes are queued,
// the update applies them, reads see applied values only; the selectors ObjNumber
// and ScenarioNumber, the clamps, the markers and the texts of refused writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_lines.h"
#include "quorix_c.h"

namespace {

// Exercises the attributes of multiple objectives and scenarios on a model that starts empty,
// looking at values on both sides of the update that applies them. A test chooses an objective or
// scenario through objn or scen, which set a parameter on the environment obtained from the model,
// and then reads or writes the attribute on the model itself. The choice stays in force until it
// is changed, so many reads depend on the last selector call above them. small_model supplies the
// shared variables and rows, and the log member collects lines for the tests of ignored writes.
class Parts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env), 0);
    // The environment keeps the address of log as callback data. TearDown frees the environment
    // before the fixture's members are destroyed, so the address stays valid for as long as it can
    // be used.
    ASSERT_EQ(QRXsetlogcallbackfuncenv(env, testlog::LogLines::callback, &log), 0);
    ASSERT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXstartenv(env), 0);
    ASSERT_EQ(QRXnewmodel(env, &m, "p", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // The selectors are set on this handle, not on env. TearDown frees only the model and env, so
    // menv must not be used once the model is gone.
    menv = QRXgetenv(m);
  }
  void TearDown() override {
    QRXfreemodel(m);
    QRXfreeenv(env);
  }
  // x, y, z with objective 1 2 3 and constant 4; c0: x + y <= 4, c1: y + z <= 5.
  void small_model(int sense = 1) {
    double obj[] = {1, 2, 3}, ub[] = {10, 10, 10};
    ASSERT_EQ(QRXaddvars(m, 3, 0, nullptr, nullptr, nullptr, obj, nullptr, ub, nullptr, nullptr), 0);
    // beg gives the start of each row in ind and val: row 0 takes entries 0 and 1 (columns 0 and
    // 1), row 1 takes entries 2 and 3 (columns 1 and 2). The column numbers fit x, y and z only if
    // the model had no variables before.
    int beg[] = {0, 2}, ind[] = {0, 1, 1, 2};
    double val[] = {1, 1, 1, 1}, rhs[] = {4, 5};
    char sense_[] = {'<', '<'};
    ASSERT_EQ(QRXaddconstrs(m, 2, 4, beg, ind, val, sense_, rhs, nullptr), 0);
    ASSERT_EQ(QRXsetdblattr(m, "ObjCon", 4.0), 0);
    ASSERT_EQ(QRXsetintattr(m, "ModelSense", sense), 0);
    ASSERT_EQ(QRXupdatemodel(m), 0);
  }
  int iattr(const char* n) {
    // No test here expects -7, so a failed read that leaves v alone cannot pass for a right
    // answer. The other readers start from the same value.
    int v = -7;
    EXPECT_EQ(QRXgetintattr(m, n, &v), 0) << n;
    return v;
  }
  double dattr(const char* n) {
    double v = -7;
    EXPECT_EQ(QRXgetdblattr(m, n, &v), 0) << n;
    return v;
  }
  std::vector<double> darr(const char* n, int len) {
    std::vector<double> v(static_cast<std::size_t>(len), -7);
    EXPECT_EQ(QRXgetdblattrarray(m, n, 0, len, v.data()), 0) << n;
    return v;
  }
  // ASSERT_EQ returns from this helper only, not from the test, so after a failed set the test
  // runs on with the previous selector.
  void objn(int k) { ASSERT_EQ(QRXsetintparam(menv, "ObjNumber", k), 0); }
  void scen(int k) { ASSERT_EQ(QRXsetintparam(menv, "ScenarioNumber", k), 0); }
  std::string msg() const { return QRXgetmerrormsg(m); }
  QRXenv* env = nullptr;
  QRXenv* menv = nullptr;
  QRXmodel* m = nullptr;
  testlog::LogLines log;
};

using V = std::vector<double>;

// ---------------------------------------------------------------- objectives

class ObjectivesBySense : public Parts, public ::testing::WithParamInterface<int> {};

// Runs once for minimising and once for maximising and expects the same numbers from both.
// Objective 0 shares its data with Obj and ObjCon, so the test writes through one pair of names
// and reads through the other, in both directions.
TEST_P(ObjectivesBySense, FirstObjectiveIsTheModelsOwn) {
  small_model(GetParam());
  EXPECT_EQ(iattr("NumObj"), 1);
  EXPECT_EQ(iattr("IsMultiObj"), 0);
  ASSERT_EQ(QRXsetintattr(m, "NumObj", 3), 0);
  EXPECT_EQ(iattr("IsMultiObj"), 0);   // queued only
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumObj"), 3);
  EXPECT_EQ(iattr("IsMultiObj"), 1);
  objn(0);
  EXPECT_EQ(darr("ObjN", 3), (V{1, 2, 3}));   // the user's sign, also when maximising
  EXPECT_EQ(dattr("ObjNCon"), 4.0);
  // Raising the count created these two objectives and nothing has written to them, so the values
  // below are the defaults.
  for (int k : {1, 2}) {
    objn(k);
    EXPECT_EQ(darr("ObjN", 3), (V{0, 0, 0}));
    EXPECT_EQ(dattr("ObjNCon"), 0.0);
    EXPECT_EQ(dattr("ObjNWeight"), 1.0);
    EXPECT_EQ(iattr("ObjNPriority"), 0);
    EXPECT_EQ(dattr("ObjNRelTol"), 0.0);
    EXPECT_EQ(dattr("ObjNAbsTol"), 1e-6);
    char* name = nullptr;
    EXPECT_EQ(QRXgetstrattr(m, "ObjNName", &name), 0);
    // A name that was never set reads as a null pointer. One that was set and then cleared reads
    // as an empty string, as ObjectiveNames shows.
    EXPECT_EQ(name, nullptr);
  }
  // Objective 0 written: Obj follows at the update, not before.
  objn(0);
  double v[] = {5, 6, 7};
  ASSERT_EQ(QRXsetdblattrarray(m, "ObjN", 0, 3, v), 0);
  ASSERT_EQ(QRXsetdblattr(m, "ObjNCon", -2.0), 0);
  EXPECT_EQ(darr("Obj", 3), (V{1, 2, 3}));
  EXPECT_EQ(darr("ObjN", 3), (V{1, 2, 3}));
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(darr("Obj", 3), (V{5, 6, 7}));
  EXPECT_EQ(dattr("ObjCon"), -2.0);
  // And Obj written: objective 0 follows.
  ASSERT_EQ(QRXsetdblattrelement(m, "Obj", 1, 9.0), 0);
  ASSERT_EQ(QRXsetdblattr(m, "ObjCon", 8.0), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  // Only element 1 was written through Obj, so 5 and 7 are still those of the earlier ObjN write.
  EXPECT_EQ(darr("ObjN", 3), (V{5, 9, 7}));
  EXPECT_EQ(dattr("ObjNCon"), 8.0);
}

INSTANTIATE_TEST_SUITE_P(Sense, ObjectivesBySense, ::testing::Values(1, -1),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param > 0 ? "Min" : "Max"; });

TEST_F(Parts, NoObjectivesLeaveAZeroObjective) {
  small_model();
  ASSERT_EQ(QRXsetintattr(m, "NumObj", 2), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXsetintattr(m, "NumObj", 0), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(darr("Obj", 3), (V{0, 0, 0}));
  EXPECT_EQ(dattr("ObjCon"), 0.0);
  EXPECT_EQ(iattr("IsMultiObj"), 0);
  // A count of 0 wipes the costs 1, 2, 3 and the constant 4, yet NumObj then reads 1, as it does
  // for a model that never had several objectives.
  EXPECT_EQ(iattr("NumObj"), 1);
}

TEST_F(Parts, LoweringTheCountDropsQueuedObjectives) {
  small_model();
  ASSERT_EQ(QRXsetintattr(m, "NumObj", 4), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  objn(1);
  ASSERT_EQ(QRXsetdblattr(m, "ObjNWeight", 2.0), 0);
  objn(3);
  ASSERT_EQ(QRXsetdblattr(m, "ObjNWeight", 5.0), 0);
  // The cut to 2 discards the weight 5 queued for objective 3 but keeps the weight 2 queued for
  // objective 1, whose index is below the new count.
  ASSERT_EQ(QRXsetintattr(m, "NumObj", 2), 0);
  ASSERT_EQ(QRXsetintattr(m, "NumObj", 4), 0);   // back up in the same batch: 2 and 3 start afresh
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumObj"), 4);
  // ObjNumber is still 3 here, so this reads the recreated objective 3 and finds the default
  // weight.
  EXPECT_EQ(dattr("ObjNWeight"), 1.0);
  objn(1);
  EXPECT_EQ(dattr("ObjNWeight"), 2.0);
  objn(0);
  EXPECT_EQ(darr("ObjN", 3), (V{1, 2, 3}));
}

TEST_F(Parts, ObjectiveValuesAreClamped) {
  small_model();
  ASSERT_EQ(QRXsetintattr(m, "NumObj", 2), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  objn(1);
  ASSERT_EQ(QRXsetintattr(m, "ObjNPriority", 2147483647), 0);
  ASSERT_EQ(QRXsetdblattr(m, "ObjNWeight", 1e200), 0);
  double v[] = {-1e300};
  // Start 2 and length 1 make the single entry of v the coefficient of z.
  ASSERT_EQ(QRXsetdblattrarray(m, "ObjN", 2, 1, v), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  // Values beyond the limits are accepted with return code 0 and cut: 2147483647 to 2000000000,
  // 1e200 to 1e100 and -1e300 to -1e100.
  EXPECT_EQ(iattr("ObjNPriority"), 2000000000);
  EXPECT_EQ(dattr("ObjNWeight"), 1e100);
  EXPECT_EQ(darr("ObjN", 3)[2], -1e100);
}

TEST_F(Parts, ObjectiveNames) {
  small_model();
  ASSERT_EQ(QRXsetintattr(m, "NumObj", 2), 0);
  // Objective 1 exists only in the queue at this point, which is enough for writes to it.
  objn(1);
  const std::string ok(255, 'a'), too_long(256, 'b');
  ASSERT_EQ(QRXsetstrattr(m, "ObjNName", ok.c_str()), 0);
  // The refused name leaves the queue alone: after the update the 255-character name is the one in
  // place.
  EXPECT_EQ(QRXsetstrattr(m, "ObjNName", too_long.c_str()), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(msg(), "Name too long (maximum name length is 255 characters)");
  ASSERT_EQ(QRXupdatemodel(m), 0);
  char* name = nullptr;
  ASSERT_EQ(QRXgetstrattr(m, "ObjNName", &name), 0);
  EXPECT_EQ(std::string(name), ok);
  ASSERT_EQ(QRXsetstrattr(m, "ObjNName", nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXgetstrattr(m, "ObjNName", &name), 0);
  EXPECT_EQ(std::string(name), "");
}

TEST_F(Parts, ObjNumberOutsideTheObjectives) {
  small_model();
  double w = 0;
  EXPECT_EQ(QRXgetdblattr(m, "ObjNWeight", &w), QRX_ERROR_VALUE_OUT_OF_RANGE);
  EXPECT_EQ(msg(), "It isn't a multi-objective model");
  ASSERT_EQ(QRXsetintattr(m, "NumObj", 3), 0);
  // Indices run from 0 to the count minus one, so with 3 objectives queued index 3 is refused and
  // index 2 is accepted.
  objn(3);
  EXPECT_EQ(QRXsetdblattr(m, "ObjNWeight", 2.0), QRX_ERROR_VALUE_OUT_OF_RANGE);
  EXPECT_EQ(msg(), "Value of parameter ObjNumber is larger than the number of objectives");
  objn(2);
  EXPECT_EQ(QRXsetdblattr(m, "ObjNWeight", 2.0), 0);   // against the queued count
  ASSERT_EQ(QRXupdatemodel(m), 0);
  objn(3);
  EXPECT_EQ(QRXgetdblattr(m, "ObjNWeight", &w), QRX_ERROR_VALUE_OUT_OF_RANGE);
  EXPECT_EQ(msg(), "Value of parameter ObjNumber is larger than the number of objectives");
  objn(0);
  // The index is valid this time. The read fails because the model has not been optimized.
  EXPECT_EQ(QRXgetdblattr(m, "ObjNVal", &w), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_EQ(msg(), "No solution available");
  EXPECT_EQ(QRXgetdblattr(m, "PoolObjVal", &w), QRX_ERROR_DATA_NOT_AVAILABLE);
}

TEST_F(Parts, CountsOutsideTheRangeAreIgnored) {
  small_model();
  // Counts out of range are not errors: the calls return 0, a line goes to the log, and the old
  // counts 1 and 0 still stand after the update.
  ASSERT_EQ(QRXsetintattr(m, "NumObj", -1), 0);
  ASSERT_EQ(QRXsetintattr(m, "NumScenarios", -1), 0);
  ASSERT_EQ(QRXsetintattr(m, "NumScenarios", 2100000000), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_TRUE(log.has("Setting attribute NumObj to a negative number, ignored"));
  EXPECT_TRUE(log.has("Warning: Setting attribute NumScenarios to a negative number, ignored"));
  EXPECT_TRUE(log.has("Warning: Setting attribute NumScenarios to a too big number 2100000000, ignore"));
  EXPECT_EQ(iattr("NumObj"), 1);
  EXPECT_EQ(iattr("IsMultiObj"), 0);
  EXPECT_EQ(iattr("NumScenarios"), 0);
}

TEST_F(Parts, SetObjectiveNQueuesTheObjective) {
  small_model();
  int ind[] = {0, 2};
  double val[] = {4, 5};
  // After the index 1 come priority 3, weight 2, absolute tolerance 0.5, relative tolerance 0.1,
  // the name, the constant 6 and the sparse coefficients. NumObj is not raised beforehand; the
  // call itself takes it to 2.
  ASSERT_EQ(QRXsetobjectiven(m, 1, 3, 2.0, 0.5, 0.1, "second", 6.0, 2, ind, val), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumObj"), 2);
  objn(1);
  // y is not listed in ind, so its coefficient is 0.
  EXPECT_EQ(darr("ObjN", 3), (V{4, 0, 5}));
  EXPECT_EQ(iattr("ObjNPriority"), 3);
  EXPECT_EQ(dattr("ObjNWeight"), 2.0);
  EXPECT_EQ(dattr("ObjNAbsTol"), 0.5);
  EXPECT_EQ(dattr("ObjNRelTol"), 0.1);
  EXPECT_EQ(dattr("ObjNCon"), 6.0);
  // The higher level 2 (4x + 5z + 6) first, then x + 2y + 3z + 4: both at 0.
  ASSERT_EQ(QRXoptimize(m), 0) << msg();
  EXPECT_EQ(iattr("Status"), 2);
  // The result 4 is objective 0 at x = y = z = 0. Objective 1 has the higher priority but would
  // give 6 there.
  EXPECT_NEAR(dattr("ObjVal"), 4.0, 1e-9);
}

// ---------------------------------------------------------------- scenarios

TEST_F(Parts, ScenarioChangesAndTheBaseMarker) {
  small_model();
  ASSERT_EQ(QRXsetintattr(m, "NumScenarios", 2), 0);
  scen(1);
  ASSERT_EQ(QRXsetdblattrelement(m, "ScenNUB", 1, 5.0), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "ScenNLB", 0, 1e25), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "ScenNRHS", 1, 1e200), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "ScenNObj", 2, -8.0), 0);
  ASSERT_EQ(QRXsetstrattr(m, "ScenNName", "high"), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumScenarios"), 2);
  // The scenarios alone make the model count as a MIP, since no variable was given a type.
  EXPECT_EQ(iattr("IsMIP"), 1);
  // 1e101 marks an element that the scenario leaves at its base value; only y has an upper bound
  // of its own here.
  EXPECT_EQ(darr("ScenNUB", 3), (V{1e101, 5, 1e101}));
  // Bounds and right-hand sides are limited differently: the bound 1e25 reads back as 1e30, the
  // right-hand side 1e200 as 1e100.
  EXPECT_EQ(darr("ScenNLB", 3), (V{1e30, 1e101, 1e101}));
  EXPECT_EQ(darr("ScenNObj", 3), (V{1e101, 1e101, -8}));
  EXPECT_EQ(darr("ScenNRHS", 2), (V{1e101, 1e100}));
  char* name = nullptr;
  ASSERT_EQ(QRXgetstrattr(m, "ScenNName", &name), 0);
  EXPECT_EQ(std::string(name), "high");
  scen(0);
  EXPECT_EQ(darr("ScenNUB", 3), (V{1e101, 1e101, 1e101}));
  // 1e101 written puts the base value back.
  scen(1);
  ASSERT_EQ(QRXsetdblattrelement(m, "ScenNUB", 1, 1e101), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(darr("ScenNUB", 3), (V{1e101, 1e101, 1e101}));
  double v = 0;
  EXPECT_EQ(QRXgetdblattr(m, "ScenNObjVal", &v), QRX_ERROR_DATA_NOT_AVAILABLE);
}

TEST_F(Parts, LoweringTheScenarioCount) {
  small_model();
  ASSERT_EQ(QRXsetintattr(m, "NumScenarios", 3), 0);
  for (int k = 0; k < 3; ++k) {
    scen(k);
    // Scenario k gets the bound k + 1 on x, so 1, 2 and 3 tell the scenarios apart after the count
    // has gone down and up.
    ASSERT_EQ(QRXsetdblattrelement(m, "ScenNUB", 0, k + 1.0), 0);
  }
  ASSERT_EQ(QRXsetintattr(m, "NumScenarios", 1), 0);
  ASSERT_EQ(QRXsetintattr(m, "NumScenarios", 3), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  scen(0);
  EXPECT_EQ(darr("ScenNUB", 1)[0], 1.0);
  scen(2);
  // Scenario 2 was dropped by the count of 1 and came back empty, so its bound 3 is replaced by
  // the marker.
  EXPECT_EQ(darr("ScenNUB", 1)[0], 1e101);
  ASSERT_EQ(QRXsetintattr(m, "NumScenarios", 1), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  double v = 0;
  // ScenarioNumber stays at 2 when the count falls to 1, so the old selector now points past the
  // end.
  EXPECT_EQ(QRXgetdblattrelement(m, "ScenNUB", 0, &v), QRX_ERROR_VALUE_OUT_OF_RANGE);
  EXPECT_EQ(msg(), "Value of parameter ScenarioNumber is larger than the number of scenarios");
}

TEST_F(Parts, ElementsKeepTheirEntriesThroughDeletions) {
  small_model();
  ASSERT_EQ(QRXsetintattr(m, "NumObj", 2), 0);
  ASSERT_EQ(QRXsetintattr(m, "NumScenarios", 1), 0);
  scen(0);
  double ub[] = {11, 12, 13}, rhs[] = {21, 22};
  ASSERT_EQ(QRXsetdblattrarray(m, "ScenNUB", 0, 3, ub), 0);
  ASSERT_EQ(QRXsetdblattrarray(m, "ScenNRHS", 0, 2, rhs), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  int dv[] = {1}, dc[] = {0};
  ASSERT_EQ(QRXdelvars(m, 1, dv), 0);
  ASSERT_EQ(QRXdelconstrs(m, 1, dc), 0);
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 0, 0, 1, 'C', nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  // x and z keep 11 and 13 under their new indices 0 and 1, y's 12 leaves with it, and the
  // variable added in the same batch comes last with the marker.
  EXPECT_EQ(darr("ScenNUB", 3), (V{11, 13, 1e101}));
  EXPECT_EQ(darr("ScenNRHS", 1), (V{22}));
  objn(0);
  EXPECT_EQ(darr("ObjN", 3), (V{1, 3, 0}));
}

}  // namespace
