// Names through the public header: lookups by name across renames, additions and
// deletions, their argument checks, and the per-element inputs (priorities, hints,
// partitions, pool and lazy flags, IIS forcing) that updates apply, keep and drop
// together with their elements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorix_c.h"

namespace {

class Names : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env), 0);
    ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env), 0);
    // Variables a..e, constraints r0: a + b <= 1, r1: c + d <= 1, r2: e <= 1.
    const char* vn[] = {"a", "b", "c", "d", "e"};
    ASSERT_EQ(QRXnewmodel(env, &m, "n", 5, nullptr, nullptr, nullptr, nullptr, const_cast<char**>(vn)), 0);
    int beg[] = {0, 2, 4}, ind[] = {0, 1, 2, 3, 4};
    double val[] = {1, 1, 1, 1, 1}, rhs[] = {1, 1, 1};
    char sense[] = {'<', '<', '<'};
    const char* cn[] = {"r0", "r1", "r2"};
    ASSERT_EQ(QRXaddconstrs(m, 3, 5, beg, ind, val, sense, rhs, const_cast<char**>(cn)), 0);
    ASSERT_EQ(QRXupdatemodel(m), 0);
  }
  void TearDown() override {
    QRXfreemodel(m);
    QRXfreeenv(env);
  }
  int var(const char* name) {
    int k = -7;
    EXPECT_EQ(QRXgetvarbyname(m, name, &k), 0) << name;
    return k;
  }
  int constr(const char* name) {
    int k = -7;
    EXPECT_EQ(QRXgetconstrbyname(m, name, &k), 0) << name;
    return k;
  }
  QRXenv* env = nullptr;
  QRXmodel* m = nullptr;
};

TEST_F(Names, LookupsFollowRenamesAdditionsAndDeletions) {
  EXPECT_EQ(var("c"), 2);
  EXPECT_EQ(var("C"), -1);  // exact match only
  EXPECT_EQ(var("zz"), -1);
  EXPECT_EQ(constr("r2"), 2);
  // A queued rename counts only after the update.
  ASSERT_EQ(QRXsetstrattrelement(m, "VarName", 2, "cc"), 0);
  ASSERT_EQ(QRXsetstrattrelement(m, "ConstrName", 0, "first"), 0);
  EXPECT_EQ(var("c"), 2);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(var("c"), -1);
  EXPECT_EQ(var("cc"), 2);
  EXPECT_EQ(constr("first"), 0);
  EXPECT_EQ(constr("r0"), -1);
  // Deletions renumber what the lookups answer.
  int dv[] = {0}, dc[] = {1};
  ASSERT_EQ(QRXdelvars(m, 1, dv), 0);
  ASSERT_EQ(QRXdelconstrs(m, 1, dc), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(var("a"), -1);
  EXPECT_EQ(var("b"), 0);
  EXPECT_EQ(var("cc"), 1);
  EXPECT_EQ(var("e"), 3);
  EXPECT_EQ(constr("r1"), -1);
  EXPECT_EQ(constr("r2"), 1);
  // Additions: given and default names are found after the update.
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 0, 0, 1, 'C', "f"), 0);
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 0, 0, 1, 'C', nullptr), 0);
  ASSERT_EQ(QRXaddconstr(m, 0, nullptr, nullptr, '<', 1, "r9"), 0);
  EXPECT_EQ(var("f"), -1);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(var("f"), 4);
  char* dflt = nullptr;
  ASSERT_EQ(QRXgetstrattrelement(m, "VarName", 5, &dflt), 0);
  EXPECT_EQ(var(dflt), 5);
  EXPECT_EQ(constr("r9"), 2);
}

TEST_F(Names, EqualNamesFindTheLowerIndex) {
  ASSERT_EQ(QRXsetstrattrelement(m, "VarName", 4, "b"), 0);
  ASSERT_EQ(QRXsetstrattrelement(m, "ConstrName", 2, "r1"), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(var("b"), 1);
  EXPECT_EQ(constr("r1"), 1);
  // Renaming the lower one lets the other be found.
  ASSERT_EQ(QRXsetstrattrelement(m, "VarName", 1, "bb"), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(var("b"), 4);
}

TEST_F(Names, ArgumentsAreCheckedAndTheIndexIsMinusOneOnFailure) {
  int k = 7;
  EXPECT_EQ(QRXgetvarbyname(nullptr, "a", &k), QRX_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(k, -1);
  k = 7;
  EXPECT_EQ(QRXgetconstrbyname(m, nullptr, &k), QRX_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(k, -1);
  EXPECT_STREQ(QRXgetmerrormsg(m), "Failed to retrieve constraint");
  EXPECT_EQ(QRXgetvarbyname(m, "a", nullptr), QRX_ERROR_NULL_ARGUMENT);
  EXPECT_STREQ(QRXgetmerrormsg(m), "Failed to retrieve variable");
  // A handle that is not a model.
  std::vector<char> junk(4096, 0);
  k = 7;
  EXPECT_EQ(QRXgetvarbyname(reinterpret_cast<QRXmodel*>(junk.data()), "a", &k), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(k, -1);
  // No quadratic constraint, so no names to index.
  k = 7;
  EXPECT_EQ(QRXgetqconstrbyname(m, "q", &k), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_EQ(k, -1);
  EXPECT_STREQ(QRXgetmerrormsg(m), "No quadratic constraint names available to index");
  // A success clears the message.
  EXPECT_EQ(var("a"), 0);
  EXPECT_STREQ(QRXgetmerrormsg(m), "");
}

TEST(NamesEmpty, ModelWithoutConstraintsHasNoConstraintNames) {
  QRXenv* env = nullptr;
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  ASSERT_EQ(QRXnewmodel(env, &m, "e", 2, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  int k = 7;
  EXPECT_EQ(QRXgetconstrbyname(m, "R0", &k), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_EQ(k, -1);
  EXPECT_STREQ(QRXgetmerrormsg(m), "No constraint names available to index");
  // Unnamed variables carry their default names, which are found.
  ASSERT_EQ(QRXgetvarbyname(m, "C1", &k), 0);
  EXPECT_EQ(k, 1);
  QRXfreemodel(m);
  QRXfreeenv(env);
}

// ---------------------------------------------------------------- per-element inputs

struct Input {
  const char* name;
  bool per_var;  // else per constraint
  bool dbl;
  double set;
  double dflt;
};

constexpr Input kInputs[] = {
    {"BranchPriority", true, false, 3, 0},   {"VarHintVal", true, true, 2.5, 1e101},
    {"VarHintPri", true, false, 5, 0},       {"Partition", true, false, 7, -1},
    {"PoolIgnore", true, false, 1, 0},       {"IISLBForce", true, false, 1, -1},
    {"IISUBForce", true, false, 0, -1},      {"Lazy", false, false, 2, 0},
    {"IISConstrForce", false, false, 1, -1},
};

class Inputs : public Names {
 protected:
  double get(const Input& in, int k) {
    if (in.dbl) {
      double v = -7;
      EXPECT_EQ(QRXgetdblattrelement(m, in.name, k, &v), 0) << in.name;
      return v;
    }
    int v = -7;
    EXPECT_EQ(QRXgetintattrelement(m, in.name, k, &v), 0) << in.name;
    return v;
  }
  void set(const Input& in, int k, double value) {
    if (in.dbl)
      ASSERT_EQ(QRXsetdblattrelement(m, in.name, k, value), 0) << in.name;
    else
      ASSERT_EQ(QRXsetintattrelement(m, in.name, k, static_cast<int>(value)), 0) << in.name;
  }
  void set_all(int k) {
    for (const Input& in : kInputs) set(in, k, in.set);
  }
  // Every input reads `set` on element k of its kind and the default elsewhere, for
  // the kinds selected.
  void expect_values(int k, bool vars_set, bool constrs_set) {
    int nv = 0, nc = 0;
    ASSERT_EQ(QRXgetintattr(m, "NumVars", &nv), 0);
    ASSERT_EQ(QRXgetintattr(m, "NumConstrs", &nc), 0);
    for (const Input& in : kInputs) {
      const bool on = in.per_var ? vars_set : constrs_set;
      for (int e = 0; e < (in.per_var ? nv : nc); ++e)
        EXPECT_EQ(get(in, e), on && e == k ? in.set : in.dflt) << in.name << " element " << e;
    }
  }
};

TEST_F(Inputs, AppliedByTheUpdateAndKeptWhileTheirElementsStay) {
  set_all(1);
  expect_values(1, false, false);  // queued, not applied
  ASSERT_EQ(QRXupdatemodel(m), 0);
  expect_values(1, true, true);
  // Bound and coefficient changes and additions leave them; new elements read defaults.
  ASSERT_EQ(QRXsetdblattrelement(m, "UB", 0, 4.0), 0);
  int ci[] = {0};
  int vi[] = {2};
  double cv[] = {3.0};
  ASSERT_EQ(QRXchgcoeffs(m, 1, ci, vi, cv), 0);
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 0, 0, 1, 'C', "g"), 0);
  ASSERT_EQ(QRXaddconstr(m, 0, nullptr, nullptr, '<', 1, "r3"), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  expect_values(1, true, true);
  // Renaming only keeps them too.
  ASSERT_EQ(QRXsetstrattrelement(m, "VarName", 1, "bee"), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  expect_values(1, true, true);
}

TEST_F(Inputs, SetOnElementsAddedInTheSameBatch) {
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 0, 0, 1, 'C', "g"), 0);
  ASSERT_EQ(QRXaddconstr(m, 0, nullptr, nullptr, '<', 1, "r3"), 0);
  for (const Input& in : kInputs) set(in, in.per_var ? 5 : 3, in.set);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  for (const Input& in : kInputs) {
    EXPECT_EQ(get(in, in.per_var ? 5 : 3), in.set) << in.name;
    EXPECT_EQ(get(in, 0), in.dflt) << in.name;
  }
}

TEST_F(Inputs, DeletingAConstraintDropsOnlyTheConstraintInputs) {
  set_all(1);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  int dc[] = {2};
  ASSERT_EQ(QRXdelconstrs(m, 1, dc), 0);
  // A value queued in the same batch is dropped as well.
  ASSERT_EQ(QRXsetintattrelement(m, "Lazy", 0, 3), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  expect_values(1, true, false);
  // Set again afterwards, it sticks.
  ASSERT_EQ(QRXsetintattrelement(m, "Lazy", 0, 3), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  int v = 0;
  ASSERT_EQ(QRXgetintattrelement(m, "Lazy", 0, &v), 0);
  EXPECT_EQ(v, 3);
}

TEST_F(Inputs, DeletingAVariableDropsEveryVariableInput) {
  set_all(1);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  // Priority on variable 4 and deletion of variable 3 in one batch: every priority
  // reads 0 afterwards, the new one included.
  ASSERT_EQ(QRXsetintattrelement(m, "BranchPriority", 4, 9), 0);
  int dv[] = {3};
  ASSERT_EQ(QRXdelvars(m, 1, dv), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  expect_values(1, false, true);
  ASSERT_EQ(QRXsetintattrelement(m, "BranchPriority", 3, 9), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  int p = 0;
  ASSERT_EQ(QRXgetintattrelement(m, "BranchPriority", 3, &p), 0);
  EXPECT_EQ(p, 9);
}

TEST_F(Inputs, ResetWithClearallDropsThemAndWithoutKeepsThem) {
  set_all(1);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXreset(m, 0), 0);
  expect_values(1, true, true);
  ASSERT_EQ(QRXreset(m, 1), 0);
  expect_values(1, false, false);
}

}  // namespace
