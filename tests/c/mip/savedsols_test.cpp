// The saved-solution list of a model: its order (objective, weighted sum, values),
// duplicates, truncation to PoolSolutions, maximisation, scenario slots, refused
// allocations; and through QRXoptimize, the pool attributes it answers.
#include <cmath>
#include <string>
#include <vector>

#include "model/savedsols.h"
#include "mip_fixture.h"
#include "store_fixture.h"

namespace {

using storetest::StoreTest;

// Checks the saved-solution store directly, without an optimisation. The models have no rows, so
// only the objective and the values of a point decide where it goes. Tests insert points through
// add and compare the whole stored order through list.
class SavedTest : public StoreTest {
 protected:
  // Minimise or maximise obj . x over columns in [0, 100] (no rows).
  void model_of(std::vector<double> obj, int sense = QRX_MINIMIZE) {
    const std::size_t n = obj.size();
    storetest::Model m{obj, std::vector<double>(n, 0), std::vector<double>(n, 100), std::string(n, 'C'), {}, sense};
    load(m);
  }
  // Returns what the store reports: 1 for a point taken, 0 for a duplicate. Starting at -1 makes a
  // call that fails without writing the flag stand out, and EXPECT_EQ is needed because ASSERT_EQ
  // cannot be used in a function that returns a value.
  int add(std::vector<double> x) {
    int added = -1;
    EXPECT_EQ(savedsols_add_solution(model(), x.data(), &added), 0);
    return added;
  }
  // Copies the vectors, so a list taken earlier can be compared after further calls. A null Saved
  // gives an empty list.
  std::vector<std::vector<double>> list() const {
    std::vector<std::vector<double>> out;
    const SavedSolutionStore* st = model()->Saved;
    for (int k = 0; st && k < st->Count; ++k)
      out.emplace_back(st->Vectors[k], st->Vectors[k] + model()->Data->NumVars);
    return out;
  }
};

TEST_F(SavedTest, EqualObjectivesOrderBySum) {
  model_of({1, 1});
  EXPECT_EQ(add({1, 0}), 1);    // objective 1, sum 1
  EXPECT_EQ(add({0, 1}), 1);    // objective 1, sum 1/2: before it
  EXPECT_EQ(add({0, 3}), 1);    // objective 3
  EXPECT_EQ(add({0, 0.5}), 1);  // objective 1/2: first
  EXPECT_EQ(list(), (std::vector<std::vector<double>>{{0, 0.5}, {0, 1}, {1, 0}, {0, 3}}));
  const SavedSolutionStore* st = model()->Saved;
  // Sums runs parallel to Vectors: entry 1 belongs to (0, 1), whose weighted sum is 0 + 1 / 2.
  EXPECT_EQ(st->Sums[1], 0.5);
  EXPECT_EQ(st->BestObj, 0.5);
  EXPECT_EQ(st->LargestCount, 4);
}

// With objective 2 x0 + x1 the weighted sum x0 + x1 / 2 ties whenever the objective does.
TEST_F(SavedTest, EqualObjectiveAndSumOrderByValues) {
  // All three points have objective 2 and sum 1, so the first column decides: 0, then 0.5, then 1,
  // whatever the order of insertion.
  model_of({2, 1});
  EXPECT_EQ(add({1, 0}), 1);
  EXPECT_EQ(add({0, 2}), 1);
  EXPECT_EQ(add({0.5, 1}), 1);
  EXPECT_EQ(list(), (std::vector<std::vector<double>>{{0, 2}, {0.5, 1}, {1, 0}}));
}

TEST_F(SavedTest, ExactDuplicatesAreRefused) {
  model_of({1, 1});
  EXPECT_EQ(add({1, 2}), 1);
  EXPECT_EQ(add({1, 2}), 0);
  // Doubles just above 2 lie about 4.4e-16 apart, so this step survives rounding; a step of 1e-16
  // would give 2 again and a true duplicate.
  EXPECT_EQ(add({1, 2 + 1e-15}), 1);  // not exactly the same
  EXPECT_EQ(model()->Saved->Count, 2);
}

TEST_F(SavedTest, ModelWithoutColumnsKeepsOneSolution) {
  load(storetest::Model{});
  // data() of an empty vector may be null, and two points without values are equal, so the second
  // is refused.
  EXPECT_EQ(add({}), 1);
  EXPECT_EQ(add({}), 0);
  EXPECT_EQ(model()->Saved->Count, 1);
}

// kept is listed best first for the given sense; best is in the model's own sense, 22 and not -22
// when maximising.
struct TruncCase {
  const char* name;
  int sense;
  std::vector<double> inserted;  // values of the single column, in order
  int pool_solutions;
  std::vector<double> kept;
  double best;
};

// WithParamInterface adds only the parameter, since the fixture already brings the gtest base
// class; TestWithParam would bring it a second time.
class Truncation : public SavedTest, public ::testing::WithParamInterface<TruncCase> {};

TEST_P(Truncation, KeepsTheBest) {
  const TruncCase& c = GetParam();
  // With coefficient 1 the value of a point is its objective.
  model_of({1}, c.sense);
  ASSERT_EQ(QRXsetintparam(qenv(), "PoolSolutions", c.pool_solutions), 0);
  for (double v : c.inserted) EXPECT_EQ(add({v}), 1) << v;  // even one dropped at once counts as added
  std::vector<double> kept;
  for (const auto& x : list()) kept.push_back(x[0]);
  EXPECT_EQ(kept, c.kept);
  EXPECT_EQ(model()->Saved->BestObj, c.best);
}

// In the first case 4 arrives when 5, 6, 7 fill the three places: it goes to the front and 7 drops
// off. In the second, 8 would come fourth, so the list stays 5, 6, 7.
INSTANTIATE_TEST_SUITE_P(
    Saved, Truncation,
    ::testing::Values(TruncCase{"better_pushes_out_worst", QRX_MINIMIZE, {5, 6, 7, 4}, 3, {4, 5, 6}, 4},
                      TruncCase{"worse_goes_at_once", QRX_MINIMIZE, {5, 6, 7, 8}, 3, {5, 6, 7}, 5},
                      // A maximisation keeps its largest objectives.
                      TruncCase{"maximise", QRX_MAXIMIZE, {22, 18, 17}, 2, {22, 18}, 22},
                      TruncCase{"maximise_late_best", QRX_MAXIMIZE, {17, 18, 22}, 2, {22, 18}, 22}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SavedTest, ListGrowsPastItsFirstCapacity) {
  model_of({1});
  ASSERT_EQ(QRXsetintparam(qenv(), "PoolSolutions", 500), 0);
  // The term 0.001 * k keeps the objectives distinct: k = 0, 50 and 100 give 0, 0.05 and 0.1,
  // where k % 50 alone would repeat 0 and be refused. The wrap at 50 also makes later points land
  // in the middle of the list.
  for (int k = 0; k < 101; ++k) ASSERT_EQ(add({1.0 * (k % 50) + 0.001 * k}), 1);
  EXPECT_EQ(model()->Saved->Capacity, 220);
  const auto l = list();
  for (std::size_t k = 1; k < l.size(); ++k) EXPECT_LT(l[k - 1][0], l[k][0]);
}

TEST_F(SavedTest, ScenarioSlotsKeepEachScenariosBest) {
  // Columns 0 and 1 indicate scenarios 0 and 1; objective x0 + x1 + x2.
  model_of({1, 1, 1});
  ASSERT_EQ(QRXsetintattr(model_, "NumScenarios", 2), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  // Creates the store before the first add, so the empty slots can be checked and ScenFirstCol set
  // before a point arrives.
  ASSERT_EQ(savedsols_init(model()), 0);
  SavedSolutionStore* st = model()->Saved;
  ASSERT_EQ(st->ScenCount, 2);
  EXPECT_EQ(st->ScenObjs[1], 1e100);
  st->ScenFirstCol = 0;
  add({0, 1, 5});
  add({0, 1, 7});  // worse for scenario 1
  // Objective 0 + 1 + 2 = 3 replaces the 6 of the first point; the 8 in between must not.
  add({0, 1, 2});
  // Objective 1 would beat 3, but neither indicator is 1, so both slots keep their state.
  add({0, 0, 1});  // no scenario
  EXPECT_EQ(st->ScenVectors[0], nullptr);
  ASSERT_NE(st->ScenVectors[1], nullptr);
  EXPECT_EQ(st->ScenVectors[1][2], 2);
  EXPECT_EQ(st->ScenObjs[1], 3);
}

TEST_F(SavedTest, RefusedAllocationsLeaveTheListAsItWas) {
  model_of({1, 2});
  ASSERT_EQ(QRXsetintparam(qenv(), "PoolSolutions", 500), 0);
  // Saved may still be null after a refused init; that counts as an empty list.
  each_refusal([&] { return savedsols_init(model()); }, [&] { EXPECT_EQ(model()->Saved ? model()->Saved->Count : 0, 0); });
  for (int k = 0; k < 100; ++k) ASSERT_EQ(add({1.0 * k, 0}), 1);
  const auto before = list();
  // The 101st solution grows the list and copies the vector.
  const double x[] = {0.5, 0.5};
  // The objective is 0.5 + 2 * 0.5 = 1.5, which belongs between the stored 1 and 2, so a
  // half-finished insertion would show against before.
  each_refusal([&] { return savedsols_add_solution(model(), x, nullptr); }, [&] { EXPECT_EQ(list(), before); });
  EXPECT_EQ(model()->Saved->Count, 101);
}

// ---- Through QRXoptimize ----

struct PoolModel {
  const char* name;
  int sense;
  std::vector<double> obj, ub;
  std::string types;
  std::vector<std::vector<double>> rows;  // all '<'
  std::vector<double> rhs;
};

class PoolAttributes : public MipTest, public ::testing::WithParamInterface<PoolModel> {
 protected:
  // Turns the dense rows into column arrays without zeros: beg[j] is where column j starts in ind
  // and val, len[j] its entry count. G2 gives beg 0, 2; len 2, 2; ind 0, 1, 0, 1; val 6, 1, 4, 2.
  void load(const PoolModel& p) {
    const int n = static_cast<int>(p.obj.size());
    std::vector<int> beg, len, ind;
    std::vector<double> val, lb(static_cast<std::size_t>(n), 0.0), obj = p.obj, ub = p.ub, rhs = p.rhs;
    for (int j = 0; j < n; ++j) {
      beg.push_back(static_cast<int>(ind.size()));
      int l = 0;
      for (std::size_t i = 0; i < p.rows.size(); ++i)
        if (p.rows[i][static_cast<std::size_t>(j)] != 0)
          ind.push_back(static_cast<int>(i)), val.push_back(p.rows[i][static_cast<std::size_t>(j)]), ++l;
      len.push_back(l);
    }
    std::string senses(p.rows.size(), '<'), types = p.types;
    ASSERT_EQ(QRXloadmodel(env_, &model_, p.name, n, static_cast<int>(p.rows.size()), p.sense, 0.0, obj.data(),
                           senses.data(), rhs.data(), beg.data(), len.data(), ind.data(), val.data(), lb.data(),
                           ub.data(), types.data(), nullptr, nullptr),
              0);
  }
};

TEST_P(PoolAttributes, SolutionsAreFeasibleDistinctAndOrdered) {
  const PoolModel& p = GetParam();
  load(p);
  ASSERT_EQ(QRXoptimize(model_), 0);
  int count = 0;
  ASSERT_EQ(QRXgetintattr(model_, "SolCount", &count), 0);
  ASSERT_GE(count, 1);
  const int n = static_cast<int>(p.obj.size());
  double objval = 0;
  ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &objval), 0);
  std::vector<double> x(static_cast<std::size_t>(n));
  ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, n, x.data()), 0);
  QRXenv* e = QRXgetenv(model_);
  std::vector<std::vector<double>> seen;
  double last = 0;
  for (int k = 0; k < count; ++k) {
    // Selects the entry that Xn and PoolObjVal answer for, so it must be set before both reads.
    ASSERT_EQ(QRXsetintparam(e, "SolutionNumber", k), 0);
    std::vector<double> xn(static_cast<std::size_t>(n));
    double v = 0;
    ASSERT_EQ(QRXgetdblattrarray(model_, "Xn", 0, n, xn.data()), 0);
    ASSERT_EQ(QRXgetdblattr(model_, "PoolObjVal", &v), 0);
    double o = 0;
    for (int j = 0; j < n; ++j) o += p.obj[static_cast<std::size_t>(j)] * xn[static_cast<std::size_t>(j)];
    EXPECT_NEAR(v, o, 1e-9);
    for (int j = 0; j < n; ++j) {
      const double xj = xn[static_cast<std::size_t>(j)];
      EXPECT_GE(xj, -1e-9);
      EXPECT_LE(xj, p.ub[static_cast<std::size_t>(j)] + 1e-9);
      EXPECT_NEAR(xj, std::round(xj), 1e-9);
    }
    for (std::size_t i = 0; i < p.rows.size(); ++i) {
      double a = 0;
      for (int j = 0; j < n; ++j) a += p.rows[i][static_cast<std::size_t>(j)] * xn[static_cast<std::size_t>(j)];
      EXPECT_LE(a, p.rhs[i] + 1e-6) << "solution " << k << " row " << i;
    }
    if (k == 0) {
      EXPECT_NEAR(v, objval, 1e-9);
      // Entry 0 must equal X exactly, not just within a tolerance.
      EXPECT_EQ(xn, x);
    } else {
      // Multiplying by the sense makes smaller better both ways: for a maximisation, 23 before 20
      // reads as -23 <= -20.
      EXPECT_LE(p.sense * last, p.sense * v + 1e-9);  // best first
    }
    for (const auto& y : seen) EXPECT_NE(y, xn);
    seen.push_back(xn);
    last = v;
  }
  // Valid numbers run from 0 to count - 1. Setting count itself succeeds; the reads that follow
  // are what fail.
  ASSERT_EQ(QRXsetintparam(e, "SolutionNumber", count), 0);
  double v = 0;
  EXPECT_EQ(QRXgetdblattr(model_, "PoolObjVal", &v), 10005);
  EXPECT_EQ(QRXgetdblattrarray(model_, "Xn", 0, n, x.data()), 10005);
}

// K1 reaches 23 with its first two columns, using 4 + 6 = 10 of 10. G2 has no finite upper bounds,
// so its rows limit the columns; its best integer point is (4, 0) at -20, while the relaxation
// ends at the fractional (3, 1.5) with -21.
INSTANTIATE_TEST_SUITE_P(
    Saved, PoolAttributes,
    ::testing::Values(PoolModel{"K1", QRX_MAXIMIZE, {10, 13, 7, 8}, {1, 1, 1, 1}, "BBBB", {{4, 6, 3, 5}}, {10}},
                      PoolModel{"G2", QRX_MINIMIZE, {-5, -4}, {1e100, 1e100}, "II", {{6, 4}, {1, 2}}, {24, 6}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
