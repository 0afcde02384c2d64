// Cut selection and pool upkeep on hand-made pools: scores with the incumbent bonus,
// the objective-direction skip, the parallelism filter with its equation rule, the
// cut budget, promotion into the LP and cleaning.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mip/cutset.h"
#include "mip/node.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "store_fixture.h"

namespace {

using storetest::StoreTest;

struct Row {
  std::vector<int> ind;
  std::vector<double> val;
  char sense;
  double rhs;
  int type = 3;
};

class CutSelection : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    state_of(storetest::small_model());
  }
  void TearDown() override {
    cutset_free_list(menv(), &to_);
    StoreTest::TearDown();
  }
  CutPool* pool() const { return s_->cuts; }
  void add(const Row& r) {
    ASSERT_EQ(cutset_add_new_cut(s_, static_cast<int>(r.ind.size()), r.ind.data(), r.val.data(), r.sense, r.type, 0,
                                 &pool()->candidates, r.rhs, 1.0, nullptr),
              0);
  }
  // The rhs (after normalisation) of the cuts chosen, in order.
  std::vector<int> select(const std::vector<double>& x, const double* y, int row_limit = -1, int budget = -1,
                          ScratchBlock* kept = nullptr) {
    int added = 0;
    EXPECT_EQ(cutset_select_cuts(s_->root_node, &pool()->candidates, &to_, x.data(), y, 0, row_limit, -1, 0, 0,
                                 budget, -1, 0, nullptr, &added, nullptr, nullptr, kept),
              0);
    EXPECT_EQ(added, to_.count);
    std::vector<int> pos;
    for (int k = 0; k < to_.count; ++k)
      for (int p = 0; p < pool()->candidates.count; ++p)
        if (pool()->candidates.records[p] == to_.records[k]) pos.push_back(p);
    return pos;
  }
  CutList to_{};
};

TEST_F(CutSelection, CutTightAtTheIncumbentOutranksAMoreEfficientOne) {
  add({{0, 1}, {1, 1}, '<', 1});  // efficacy 0.1 / sqrt 2 at x, tight at y
  add({{1}, {1}, '<', 0.1});      // efficacy 0.4, y satisfies it strictly
  const std::vector<double> x{0.6, 0.5, 0, 0}, y{1, 0, 0, 0};
  // Row limit 0 ends the choice with its first cut: the best scored.
  EXPECT_EQ(select(x, nullptr, 0), std::vector<int>({1}));
  cutset_free_list(menv(), &to_);
  cutset_clear_list(&to_);
  EXPECT_EQ(select(x, y.data(), 0), std::vector<int>({0}));
  EXPECT_EQ(pool()->candidates.records[0]->hits, 2);
}

TEST_F(CutSelection, CutsAlongTheObjectiveWaitUnlessUserCuts) {
  // The objective is (-10, -13, -7, -8): this normal is its negative direction.
  add({{0, 1, 2, 3}, {10, 13, 7, 8}, '<', 5});
  add({{0, 1, 2, 3}, {10, 13, 7, 8}, '<', 5, 0});
  EXPECT_EQ(select({0.6, 0.5, 0, 0}, nullptr), std::vector<int>({1}));
}

TEST_F(CutSelection, ObjectiveTestFollowsTheObjectiveSelectionFinds) {
  // The cut lies along the objective the pool was made with and enters with that
  // verdict; once the objective has turned round, selection must judge it afresh.
  add({{0, 1, 2, 3}, {10, 13, 7, 8}, '<', 5});
  ModelData* d = s_->model->Data;
  const std::vector<double> saved(d->Obj, d->Obj + d->NumVars);
  for (int j = 0; j < d->NumVars; ++j) d->Obj[j] = -d->Obj[j];
  EXPECT_EQ(select({0.6, 0.5, 0, 0}, nullptr), std::vector<int>({0}));
  std::copy(saved.begin(), saved.end(), d->Obj);
}

TEST_F(CutSelection, ParallelCutsAreFilteredButEquationsPassInequalities) {
  add({{0, 1}, {1, 1}, '<', 0.8});   // violation 0.3 / sqrt 2: first
  add({{0, 1}, {1, 1}, '<', 0.95});  // parallel to the first
  add({{0, 1}, {1, 1}, '=', 0.95});  // an equation: not rejected by an inequality
  EXPECT_EQ(select({0.6, 0.5, 0, 0}, nullptr), std::vector<int>({0, 2}));
}

TEST_F(CutSelection, InequalityParallelToAChosenEquationIsRejected) {
  add({{0, 1}, {1, 1}, '=', 0.8});
  add({{0, 1}, {1, 1}, '<', 0.95});
  EXPECT_EQ(select({0.6, 0.5, 0, 0}, nullptr), std::vector<int>({0}));
}

TEST_F(CutSelection, EquationBelowItsRhsIsScoredOverColumnsThatCanMoveUp) {
  // Both equations are short by the same amount at x. Column 0 sits at its upper bound
  // and cannot help the first, whose efficacy counts column 2 alone; both columns of the
  // second can rise. Scored by the columns that can fall, the second would win.
  add({{0, 2}, {1, 1}, '=', 1.3, 0});
  add({{1, 3}, {1, 1}, '=', 0.6, 0});
  EXPECT_EQ(select({1, 0.5, 0.2, 0}, nullptr, 0), std::vector<int>({0}));
}

TEST_F(CutSelection, BudgetAllowsOneMoreCut) {
  add({{0}, {1}, '<', 0.2});
  add({{1}, {1}, '<', 0.1});
  add({{2}, {1}, '<', 0.1});
  EXPECT_EQ(select({0.6, 0.5, 0.5, 0}, nullptr, -1, 1).size(), 2u);
}

// Sixteen binaries at 0.5, no objective: a cut that alternates the signs of an
// all-ones cut is orthogonal to it, and the column walk brings their dot product and
// sign balance back to zero after every pair of columns. The chosen cut must still be
// listed once for the parallelism test (listing it again ran past the list, which has
// room for each candidate once: AddressSanitizer catches it).
TEST_F(CutSelection, OrthogonalCutWithCancellingTermsIsTestedOnce) {
  tree_free_mip_state(menv(), &s_);
  QRXfreemodel(model_);
  model_ = nullptr;
  constexpr int kCols = 16;
  storetest::Model m{std::vector<double>(kCols, 0.0), std::vector<double>(kCols, 0.0),
                     std::vector<double>(kCols, 1.0), std::string(kCols, 'B'),
                     {{std::vector<double>(kCols, 1.0), '<', kCols}}};
  state_of(m);
  Row ones, alternating;
  for (int j = 0; j < kCols; ++j) {
    ones.ind.push_back(j);
    ones.val.push_back(1);
    alternating.ind.push_back(j);
    alternating.val.push_back(j % 2 == 0 ? 1 : -1);
  }
  ones.sense = alternating.sense = '<';
  ones.rhs = kCols / 2 - 1;  // violated by 1 at x: the first choice
  alternating.rhs = -0.2;    // violated by 0.2
  add(ones);
  add(alternating);
  EXPECT_EQ(select(std::vector<double>(kCols, 0.5), nullptr), std::vector<int>({0, 1}));
}

// Selection counts a hit for every candidate violated by more than 1e-3 at x. A pool
// of seeded random cuts of uneven lengths, empty ones among them, and fewer cuts than
// a multiple of four: each count must match the violation worked out here from the
// stored record, so no activity lands on another cut.
TEST_F(CutSelection, EveryCandidateIsJudgedAtItsOwnActivity) {
  tree_free_mip_state(menv(), &s_);
  QRXfreemodel(model_);
  model_ = nullptr;
  constexpr int kCols = 16, kCuts = 37;
  storetest::Model m{std::vector<double>(kCols, 0.0), std::vector<double>(kCols, 0.0),
                     std::vector<double>(kCols, 1.0), std::string(kCols, 'B'),
                     {{std::vector<double>(kCols, 1.0), '<', kCols}}};
  state_of(m);
  std::mt19937 g(5);
  auto unit = [&] { return g() / 4294967296.0; };
  std::vector<int> cols(kCols);
  for (int k = 0; k < kCuts; ++k) {
    Row r;
    const int len = k % 9 == 4 ? 0 : static_cast<int>(g() % (kCols + 1));
    for (int j = 0; j < kCols; ++j) cols[j] = j;
    std::shuffle(cols.begin(), cols.end(), g);
    for (int t = 0; t < len; ++t) {
      r.ind.push_back(cols[t]);
      r.val.push_back(unit() * 4 - 2);
    }
    r.sense = k % 5 == 0 ? '=' : '<';
    r.rhs = len == 0 ? -0.5 + unit() : unit() * 2 - 1;
    add(r);
  }
  const CutList& c = pool()->candidates;
  ASSERT_EQ(c.count, kCuts);
  std::vector<int> want(kCuts, 0);
  for (int round = 0; round < 3; ++round) {
    std::vector<double> x(kCols);
    for (double& v : x) v = unit();
    for (int k = 0; k < kCuts; ++k) {
      const CutRecord* r = c.records[k];
      double act = 0;
      for (int t = 0; t < r->len; ++t) act += r->val[t] * x[r->ind[t]];
      const double v = r->sense == '=' ? std::fabs(act - r->rhs) : act - r->rhs;
      ASSERT_GT(std::fabs(v - 1e-3), 1e-9) << "cut " << k << " sits on the threshold";
      want[k] += v > 1e-3;
    }
    select(x, nullptr);
    cutset_free_list(menv(), &to_);
    cutset_clear_list(&to_);
    for (int k = 0; k < kCuts; ++k) EXPECT_EQ(c.records[k]->hits, want[k]) << "cut " << k << " round " << round;
  }
  // The pool must reach both sides of the threshold for the counts to mean anything.
  EXPECT_NE(std::count(want.begin(), want.end(), 0), 0);
  EXPECT_NE(std::count(want.begin(), want.end(), 3), 0);
}

TEST_F(CutSelection, KeptArraysChooseAsFreshOnes) {
  // Arrays kept from a call with more candidates and more chosen cuts hold stale
  // entries in the next call: every choice must still match one made on fresh arrays.
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> coef(-1.0, 1.0), point(0.0, 1.0);
  for (int k = 0; k < 40; ++k) {
    Row r{{}, {}, k % 5 == 0 ? '=' : '<', 0.1 * (k % 7)};
    for (int j = 0; j < 4; ++j)
      if ((k + j) % 3 != 0) {
        r.ind.push_back(j);
        r.val.push_back(coef(gen));
      }
    add(r);
  }
  for (int round = 0; round < 12; ++round) {
    // Later rounds look at fewer candidates: the kept arrays are larger than needed.
    pool()->candidates.start = round < 6 ? 0 : 4 * round;
    const std::vector<double> x{point(gen), point(gen), point(gen), point(gen)};
    auto reset = [&] {
      cutset_free_list(menv(), &to_);
      cutset_clear_list(&to_);
    };
    const std::vector<int> fresh = select(x, nullptr);
    reset();
    EXPECT_EQ(select(x, nullptr, -1, -1, pool()->select_work), fresh) << "round " << round;
    reset();
  }
}

TEST_F(CutSelection, PromotionPutsChosenCutsIntoTheLp) {
  add({{0, 1}, {1, 1}, '<', 1});
  add({{2}, {1}, '<', 1});  // satisfied: stays a candidate
  MipNode* node = s_->root_node;
  ASSERT_EQ(node_create_result(node), 0);
  node_clear_result(node);
  node->result->solution = static_cast<double*>(malloc_calloc(menv(), 2 * (4 + 2) + 1, sizeof(double)));
  ASSERT_NE(node->result->solution, nullptr);
  const double x[] = {0.6, 0.5, 0, 0};
  std::memcpy(node->result->solution, x, sizeof x);
  const int calls = pool()->calls;
  int added = 0;
  ASSERT_EQ(cutset_promote_pool_cuts(node, 0, nullptr, &added, nullptr, nullptr), 0);
  EXPECT_EQ(added, 1);
  EXPECT_EQ(pool()->calls, calls + 1);
  ASSERT_EQ(pool()->active.count, 1);
  EXPECT_EQ(pool()->active.records[0], pool()->candidates.records[0]);
  EXPECT_EQ(pool()->candidates.records[0]->lp_slot, 0);
  EXPECT_EQ(pool()->candidates.records[1]->lp_slot, -1);
}

TEST_F(CutSelection, CleaningFreesFewestHitsFirstAndKeepsLpCuts) {
  for (int k = 0; k < 6; ++k) add({{k % 4}, {1}, '<', 0.5 + k});
  CutList& c = pool()->candidates;
  const int hits[] = {0, 3, 1, 5, 2, 0};
  for (int k = 0; k < 6; ++k) c.records[k]->hits = hits[k];
  c.records[0]->lp_slot = 0;  // in the LP with no hits
  CutRecord* lp = c.records[0];
  CutRecord* most = c.records[3];
  c.start = 4;
  pool()->row_limit = 2;
  ASSERT_EQ(cutset_clean_pool(menv(), s_, nullptr), 0);
  ASSERT_EQ(c.count, 2);
  EXPECT_EQ(c.records[0], lp);
  EXPECT_EQ(c.records[1], most);
  EXPECT_EQ(c.start, 2);  // both kept records stood before the old start
  EXPECT_EQ(c.nonzeros, 2);
  // Within twice the limits nothing is freed.
  pool()->row_limit = 1;
  ASSERT_EQ(cutset_clean_pool(menv(), s_, nullptr), 0);
  EXPECT_EQ(c.count, 2);
}

}  // namespace
