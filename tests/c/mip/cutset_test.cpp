// The cut pool: normalisation and kinds, the duplicate test through the hash table
// and through the column index, moves between the four lists, the global-cut road,
// the overflow test, the flat export and store round trip, allocation behaviour.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "mip/boundset.h"
#include "mip/cutset.h"
#include "model/savedsols.h"
#include "mip/solutionset.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "store_fixture.h"

namespace {

using storetest::StoreTest;

struct Cut {
  std::vector<int> ind;
  std::vector<double> val;
  char sense;
  double rhs;
  int type = 3;
};

class CutPoolTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    state_of(storetest::small_model());
    // The pool is tested on cuts as produced; strengthening has its own tests below,
    // lifting and sparsification theirs with the cut separators.
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_MIPCOESTRENGTH", 0), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_CUTLIFT", 0), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_CUTSPARSIFY", 0), 0);
  }
  CutRecord* make(const Cut& c, double scale = 1.0) {
    CutRecord* r = nullptr;
    EXPECT_EQ(cutset_create_cut(s_, &r, static_cast<int>(c.ind.size()), c.ind.data(), c.val.data(), c.sense, c.type,
                                1, c.rhs, scale, nullptr),
              0);
    return r;
  }
  int add_global(const Cut& c) {
    return cutset_add_global_cut(s_, static_cast<int>(c.ind.size()), c.ind.data(), c.val.data(), c.sense, c.type, 1,
                                 0, c.rhs, nullptr, nullptr);
  }
  CutPool* pool() const { return s_->cuts; }
};

// ---- Normalisation ----

struct NormCase {
  const char* name;
  Cut cut;
  const char* types;  // per column (nullptr: none given)
  char kind;
  int len;
  double scale;
};

class Normalize : public CutPoolTest, public ::testing::WithParamInterface<NormCase> {};

TEST_P(Normalize, KindNormAndOrder) {
  const NormCase& c = GetParam();
  CutRecord* r = make(c.cut);
  ASSERT_NE(r, nullptr);
  const double rhs0 = r->rhs;
  std::vector<double> before(r->val, r->val + r->len);
  cutset_normalize_cut(r, c.types);
  EXPECT_EQ(r->kind, c.kind);
  ASSERT_EQ(r->len, c.len);
  EXPECT_NEAR(r->scale, c.scale, 1e-12);
  for (int k = 1; k < r->len; ++k) EXPECT_LT(r->ind[k - 1], r->ind[k]);
  if (c.scale != 1.0) {
    double sq = 0;
    for (int k = 0; k < r->len; ++k) sq += r->val[k] * r->val[k];
    EXPECT_NEAR(sq, 1.0, 1e-12);
    EXPECT_NEAR(r->rhs * r->scale, rhs0, 1e-12);
  }
  cutset_free_cut(menv(), &r);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, Normalize,
    ::testing::Values(
        // 3 x2 + 4 x0 <= 5: norm 5, sorted to x0, x2.
        NormCase{"integral", {{2, 0}, {3, 4}, '<', 5}, "IIII", 'I', 2, 5.0},
        NormCase{"continuous_column", {{2, 0}, {3, 4}, '<', 5}, "ICCI", 'C', 2, 5.0},
        NormCase{"fractional_coefficient", {{0, 1}, {0.5, 1}, '<', 1}, "IIII", 'C', 2, std::sqrt(1.25)},
        NormCase{"fractional_rhs", {{0, 1}, {3, 4}, '<', 2.5}, "IIII", 'C', 2, 5.0},
        NormCase{"no_types", {{0, 1}, {3, 4}, '<', 2}, nullptr, 'C', 2, 5.0},
        NormCase{"empty_integral_rhs", {{}, {}, '<', 3}, "IIII", 'I', 0, 1.0},
        // Norm 5e-7 <= 1e-6: emptied.
        NormCase{"tiny_norm", {{0, 1}, {3e-7, 4e-7}, '<', 1}, nullptr, 'C', 0, 1.0},
        NormCase{"zero_norm", {{0}, {0}, '<', 1}, nullptr, 'C', 1, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CutPoolTest, CreationScalesAndSortsAndUnscaleRestores) {
  CutRecord* r = make({{3, 1}, {2, -1}, '<', 4}, 0.5);
  ASSERT_EQ(r->len, 2);
  EXPECT_EQ(r->ind[0], 1);
  EXPECT_EQ(r->val[0], -0.5);
  EXPECT_EQ(r->val[1], 1.0);
  EXPECT_EQ(r->rhs, 2.0);
  EXPECT_EQ(r->lp_slot, -1);
  EXPECT_EQ(r->kind, 'C');
  EXPECT_EQ(r->eq_threshold, kCutNoThreshold);
  cutset_normalize_cut(r, nullptr);
  cutset_unscale_cut(r);
  EXPECT_NEAR(r->val[0], -0.5, 1e-15);
  EXPECT_NEAR(r->rhs, 2.0, 1e-15);
  EXPECT_EQ(r->scale, 1.0);
  cutset_free_cut(menv(), &r);
}

TEST_F(CutPoolTest, HashIsTheColumnRun) {
  CutList l{};
  CutRecord* r = make({{1, 2, 3}, {1, 1, 1}, '<', 1});
  ASSERT_EQ(cutset_list_add(menv(), &l, r, 0, nullptr), 0);
  // ((1 x 31) + 2) x 31 + 3.
  EXPECT_EQ(cutset_hash_cut(&l, 0), 1026u);
  cutset_free_list_cuts(menv(), &l);
  cutset_free_list(menv(), &l);
}

// ---- Duplicates ----

struct DupCase {
  const char* name;
  Cut stored;
  Cut probe;
  double probe_scale;
  int dup;
};

class Duplicates : public CutPoolTest, public ::testing::WithParamInterface<std::tuple<DupCase, bool>> {};

// The same answers through the duplicate table (records not indexed) and through the
// column index.
TEST_P(Duplicates, TableAndIndexAgree) {
  const auto& [c, indexed] = GetParam();
  CutList l{};
  // A few unrelated records first, so that the runs and buckets hold others too.
  for (int k = 0; k < 3; ++k) {
    CutRecord* o = make({{k, 3}, {1.0 + k, 2.0}, '<', 7.0});
    ASSERT_EQ(cutset_list_add(menv(), &l, o, 1, nullptr), 0);
  }
  CutRecord* a = make(c.stored);
  int dup = -1;
  ASSERT_EQ(cutset_list_add(menv(), &l, a, 1, &dup), 0);
  ASSERT_EQ(dup, 0);
  if (indexed) {
    ASSERT_EQ(cutset_index_cut_columns(s_, &l), 0);
  }
  CutRecord* b = make(c.probe, c.probe_scale);
  ASSERT_EQ(cutset_list_add(menv(), &l, b, 1, &dup), 0);
  EXPECT_EQ(dup, c.dup);
  if (dup) cutset_free_cut(menv(), &b);
  EXPECT_EQ(l.count, dup ? 4 : 5);
  cutset_free_list_cuts(menv(), &l);
  cutset_free_list(menv(), &l);
}

const DupCase kDupCases[] = {
    {"same", {{0, 1}, {1, 2}, '<', 3}, {{0, 1}, {1, 2}, '<', 3}, 1.0, 1},
    {"other_sense", {{0, 1}, {1, 2}, '<', 3}, {{0, 1}, {1, 2}, '=', 3}, 1.0, 1},
    {"scaled", {{0, 1}, {1, 2}, '<', 3}, {{1, 0}, {2, 1}, '<', 3}, 7.5, 1},
    {"rhs_within_1e_10", {{0, 1}, {3, 4}, '<', 5}, {{0, 1}, {3, 4}, '<', 5 + 2e-10}, 1.0, 1},
    {"rhs_apart", {{0, 1}, {3, 4}, '<', 5}, {{0, 1}, {3, 4}, '<', 5.001}, 1.0, 0},
    {"other_columns", {{0, 1}, {1, 2}, '<', 3}, {{0, 2}, {1, 2}, '<', 3}, 1.0, 0},
    {"other_coefficient", {{0, 1}, {1, 2}, '<', 3}, {{0, 1}, {1, 2.01}, '<', 3}, 1.0, 0},
    // Empty rows: '<' with rhs > -1e-5 and '=' with |rhs| < 1e-5 are trivially satisfied.
    {"empty_le_satisfied", {{0}, {1}, '<', 1}, {{}, {}, '<', -1e-6}, 1.0, 1},
    {"empty_le_violated", {{0}, {1}, '<', 1}, {{}, {}, '<', -1}, 1.0, 0},
    {"empty_eq_near_zero", {{0}, {1}, '<', 1}, {{}, {}, '=', 2e-6}, 1.0, 1},
    {"empty_ge", {{0}, {1}, '<', 1}, {{}, {}, '>', 0}, 1.0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cuts, Duplicates, ::testing::Combine(::testing::ValuesIn(kDupCases), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_indexed" : "_hashed");
                         });

// The column index holds each record's entries in its columns' runs.
TEST_F(CutPoolTest, ColumnIndexRuns) {
  CutList l{};
  ASSERT_EQ(cutset_list_add(menv(), &l, make({{0, 2}, {1, 1}, '<', 1}), 0, nullptr), 0);
  ASSERT_EQ(cutset_list_add(menv(), &l, make({{2, 3}, {1, 2}, '<', 1}), 0, nullptr), 0);
  ASSERT_EQ(cutset_index_cut_columns(s_, &l), 0);
  EXPECT_EQ(l.indexed, 2);
  EXPECT_EQ(l.version, 1);
  const std::vector<std::int64_t> starts(l.col_start, l.col_start + 5);
  EXPECT_EQ(starts, (std::vector<std::int64_t>{0, 1, 1, 3, 4}));
  EXPECT_EQ(l.col_cut[1], 0);
  EXPECT_EQ(l.col_cut[2], 1);
  EXPECT_EQ(l.col_val[3], 2.0);
  EXPECT_EQ(l.dup, nullptr);
  cutset_free_list_cuts(menv(), &l);
  cutset_free_list(menv(), &l);
}

// ---- The global road ----

struct RoadCase {
  const char* name;
  Cut cut;
  int candidates;  // stored in the candidates afterwards
  char sense;      // of the stored record
  int len;
};

class GlobalRoad : public CutPoolTest, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(GlobalRoad, StoresOrDiscards) {
  const RoadCase& c = GetParam();
  ASSERT_EQ(add_global(c.cut), 0);
  ASSERT_EQ(pool()->candidates.count, c.candidates);
  if (c.candidates == 0) return;
  const CutRecord* r = pool()->candidates.records[0];
  EXPECT_EQ(r->sense, c.sense);
  EXPECT_EQ(r->len, c.len);
  EXPECT_EQ(r->lp_slot, -1);
  EXPECT_EQ(r->eq_threshold, kCutNoThreshold);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, GlobalRoad,
    ::testing::Values(RoadCase{"le", {{0, 1}, {1, 1}, '<', 1}, 1, '<', 2},
                      // x0 + x1 >= 1 enters as -x0 - x1 <= -1.
                      RoadCase{"ge_negated", {{0, 1}, {1, 1}, '>', 1}, 1, '<', 2},
                      RoadCase{"empty_le_at_minus_1e_6", {{}, {}, '<', -1e-6}, 0, '<', 0},
                      // Survives the first test (rhs above 1e-6), not the one after normalisation.
                      RoadCase{"empty_eq_2e_6", {{}, {}, '=', 2e-6}, 0, '=', 0},
                      RoadCase{"norm_5e_7", {{0, 1}, {3e-7, 4e-7}, '<', 1}, 0, '<', 0},
                      // Coefficients below 1e-10 leave at their bound: x0 + x2 + 1e-12 x1 <= 1.
                      RoadCase{"tiny_coefficient", {{0, 2, 1}, {1, 1, 1e-12}, '<', 1}, 1, '<', 2},
                      // Never violated over the bounds: dropped.
                      RoadCase{"redundant", {{0, 1}, {1, 1e-12}, '<', 1}, 0, '<', 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The global road strengthens a '<' cut over binaries: 3 x0 + 3 x1 + 2 x2 <= 4 admits at
// most one of them, so it is stored as x0 + x1 + x2 <= 1 (scaled by 3); a cut that can
// never be violated is dropped; a cut fixing a column derives its bound.
TEST_F(CutPoolTest, GlobalRoadStrengthensAndDerivesBounds) {
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_MIPCOESTRENGTH", 1), 0);
  ASSERT_EQ(add_global({{0, 1, 2}, {3, 3, 2}, '<', 4, 3}), 0);
  ASSERT_EQ(pool()->candidates.count, 1);
  const CutRecord* c = pool()->candidates.records[0];
  ASSERT_EQ(c->len, 3);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(c->val[k] / c->rhs, 1.0, 1e-9) << k;
  ASSERT_EQ(add_global({{0, 3}, {1, 1}, '<', 2, 3}), 0);
  EXPECT_EQ(pool()->candidates.count, 1);
  int changes = 0;
  const int ind[] = {3};
  const double val[] = {2};
  ASSERT_EQ(cutset_add_global_cut(s_, 1, ind, val, '<', 3, 1, 0, 1.0, &changes, nullptr), 0);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(s_->domain->ub[3], 0.0);
}

TEST_F(CutPoolTest, EquationLosesFixedColumns) {
  // x1 fixed at 1 in the global domain: x0 + 2 x1 + x2 = 3 becomes x0 + x2 = 1.
  ASSERT_EQ(boundset_tighten_bound(s_, 1, '>', nullptr, 1.0), 0);
  ASSERT_EQ(add_global({{0, 1, 2}, {1, 2, 1}, '=', 3}), 0);
  ASSERT_EQ(pool()->candidates.count, 1);
  const CutRecord* r = pool()->candidates.records[0];
  ASSERT_EQ(r->len, 2);
  EXPECT_EQ(r->ind[1], 2);
  EXPECT_NEAR(r->rhs * r->scale, 1.0, 1e-12);
}

TEST_F(CutPoolTest, ListsByType) {
  const Cut lazy{{0, 1}, {1, 1}, '<', 1, kCutTypeLazy};
  const Cut row{{0, 1}, {1, 1}, '<', 1, kCutTypeLazyRow};
  const Cut cover{{0, 1}, {1, 1}, '<', 1, 3};
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(add_global(lazy), 0);
    ASSERT_EQ(add_global(row), 0);
    ASSERT_EQ(add_global(cover), 0);
  }
  EXPECT_EQ(pool()->direct.count, 1);   // a lazy constraint is stored once
  EXPECT_EQ(pool()->lazy.count, 2);     // lazy rows are not tested
  EXPECT_EQ(pool()->candidates.count, 1);
  EXPECT_EQ(pool()->lazy.records[0]->type, kCutTypeLazyRow);
}

TEST_F(CutPoolTest, FlushAndActivationMoveRecordsIntoTheLp) {
  ASSERT_EQ(add_global({{0, 1}, {1, 1}, '<', 1, kCutTypeLazy}), 0);
  ASSERT_EQ(add_global({{2, 3}, {1, 1}, '<', 1, kCutTypeQuadPoint}), 0);
  ASSERT_EQ(add_global({{0, 2}, {1, 1}, '<', 1, 3}), 0);
  ASSERT_EQ(add_global({{1, 3}, {1, 1}, '<', 1, 7}), 0);
  int moved = -1;
  ASSERT_EQ(cutset_flush_candidates(s_, &moved, nullptr), 0);
  EXPECT_EQ(moved, 2);
  EXPECT_EQ(pool()->direct.start, 2);
  ASSERT_EQ(cutset_flush_candidates(s_, &moved, nullptr), 0);
  EXPECT_EQ(moved, 0);
  ASSERT_EQ(cutset_activate_candidates(menv(), pool(), 1), 0);
  ASSERT_EQ(pool()->active.count, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pool()->active.records[i]->lp_slot, i);
  EXPECT_EQ(pool()->candidates.records[0]->lp_slot, -1);
  ASSERT_EQ(cutset_index_cut_columns(s_, &pool()->active), 0);
  // The cut rows follow the model rows with their senses; their slacks are continuous.
  const int n = 4, m = 2;
  EXPECT_EQ(s_->row_senses[m + 2], '<');
  EXPECT_EQ(s_->col_types[n + m + 2], 'C');
  int counts[kNumCutTypes];
  cutset_count_active(pool(), counts);
  EXPECT_EQ(counts[kCutTypeLazy], 1);
  EXPECT_EQ(counts[kCutTypeQuadPoint], 1);
  EXPECT_EQ(counts[7], 1);
  EXPECT_EQ(counts[3], 0);
}

TEST_F(CutPoolTest, ViolationAndListTests) {
  CutList l{};
  ASSERT_EQ(cutset_list_add(menv(), &l, make({{0, 1}, {1, 1}, '<', 1}), 0, nullptr), 0);
  ASSERT_EQ(cutset_list_add(menv(), &l, make({{2, 3}, {1, -1}, '=', 0}), 0, nullptr), 0);
  const double x[] = {1, 0.75, 0, 0.5};
  EXPECT_DOUBLE_EQ(cutset_cut_violation(l.records[0], x), 0.75);
  EXPECT_DOUBLE_EQ(cutset_cut_violation(l.records[1], x), 0.5);
  EXPECT_TRUE(cutset_list_violated(&l, 0, x, 0.6));
  EXPECT_FALSE(cutset_list_violated(&l, 0, x, 0.75));
  l.records[0]->lp_slot = 0;
  EXPECT_FALSE(cutset_list_violated(&l, 1, x, 0.6));
  EXPECT_DOUBLE_EQ(cutset_list_max_violation(&l, x), 0.75);
  // Normalised records report their violation as produced.
  cutset_normalize_cut(l.records[0], nullptr);
  EXPECT_NEAR(cutset_cut_violation(l.records[0], x), 0.75 / std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(cutset_list_max_violation(&l, x), 0.75, 1e-12);
  cutset_free_list_cuts(menv(), &l);
  cutset_free_list(menv(), &l);
}

struct OverflowCase {
  const char* name;
  int count;
  std::int64_t nonzeros;
  bool overflow;
};

class Overflow : public ::testing::TestWithParam<OverflowCase> {};

// Limits 100 rows and 1000 nonzeros; integer division by 4.
TEST_P(Overflow, AgainstTheLimits) {
  const OverflowCase& c = GetParam();
  CutPool p{};
  p.row_limit = 100;
  p.nz_limit = 1000;
  p.candidates.count = c.count;
  p.candidates.nonzeros = c.nonzeros;
  EXPECT_EQ(cutset_pool_overflow(&p), c.overflow);
}

INSTANTIATE_TEST_SUITE_P(Cuts, Overflow,
                         ::testing::Values(OverflowCase{"rows_at", 40403, 0, false},
                                           OverflowCase{"rows_over", 40404, 0, true},
                                           OverflowCase{"nonzeros_at", 0, 4004003, false},
                                           OverflowCase{"nonzeros_over", 0, 4004004, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CutPoolTest, OverflowingPoolTakesOnlyReceivedCuts) {
  // count / 4 = 0 exceeds row limit + 10000 = -1: every candidate overflows.
  pool()->row_limit = -10001;
  ASSERT_TRUE(cutset_pool_overflow(pool()));
  ASSERT_EQ(add_global({{0, 1}, {1, 1}, '<', 1, 3}), 0);
  EXPECT_EQ(pool()->candidates.count, 0);
  ASSERT_EQ(add_global({{0, 1}, {1, 1}, '<', 1, kCutTypeReceived}), 0);
  EXPECT_EQ(pool()->candidates.count, 1);
}

// ---- Flat format ----

TEST_F(CutPoolTest, ExportStoreAndSetUpReproduceTheCuts) {
  const std::vector<Cut> cuts = {{{0, 1}, {3, 4}, '<', 6, 3}, {{1, 2, 3}, {1, 2, 2}, '=', 2, 7}};
  for (const Cut& c : cuts) ASSERT_EQ(add_global(c), 0);
  int count = 0;
  int *starts = nullptr, *ind = nullptr, *type = nullptr, *level = nullptr;
  double *val = nullptr, *rhs = nullptr;
  char* sense = nullptr;
  ASSERT_EQ(cutset_export_cuts(menv(), nullptr, s_, 0, &count, &starts, &ind, &val, &sense, &rhs, &type, &level), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(starts[2], 5);
  // Coefficients leave the pool as they were produced.
  EXPECT_NEAR(val[0], 3, 1e-12);
  EXPECT_NEAR(val[1], 4, 1e-12);
  EXPECT_NEAR(rhs[0], 6, 1e-12);
  EXPECT_NEAR(val[4], 2, 1e-12);
  EXPECT_EQ(sense[1], '=');
  EXPECT_EQ(type[1], 7);
  EXPECT_EQ(level[0], 1);
  ASSERT_EQ(cutset_store_model_cuts(model(), count, starts, ind, val, sense, rhs, type, level, 1), 0);
  for (void* b : {static_cast<void*>(starts), static_cast<void*>(ind), static_cast<void*>(val),
                  static_cast<void*>(sense), static_cast<void*>(rhs), static_cast<void*>(type),
                  static_cast<void*>(level)})
    malloc_free(menv(), b);

  // A new search of the model takes them as received cuts, into the LP.
  MipState* t = nullptr;
  ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &t, nullptr), 0);
  ASSERT_EQ(t->cuts->candidates.count, 2);
  EXPECT_EQ(t->cuts->active.count, 2);
  for (int k = 0; k < 2; ++k) {
    const CutRecord* a = s_->cuts->candidates.records[k];
    const CutRecord* b = t->cuts->candidates.records[k];
    EXPECT_EQ(b->type, kCutTypeReceived);
    EXPECT_EQ(b->lp_slot, k);
    EXPECT_TRUE(cutset_cuts_equal(a, b)) << k;
  }
  tree_free_mip_state(menv(), &t);
}

TEST_F(CutPoolTest, ExportOfAnEmptyListAndWithoutSearch) {
  int count = -1;
  int *starts = nullptr, *ind = nullptr, *type = nullptr;
  double *val = nullptr, *rhs = nullptr;
  char* sense = nullptr;
  ASSERT_EQ(cutset_export_cuts(menv(), nullptr, s_, 1, &count, &starts, &ind, &val, &sense, &rhs, &type, nullptr), 0);
  EXPECT_EQ(count, 0);
  ASSERT_NE(starts, nullptr);
  EXPECT_EQ(starts[0], 0);
  EXPECT_EQ(ind, nullptr);
  malloc_free(menv(), starts);
  // The model has no search of its own.
  EXPECT_EQ(cutset_export_cuts(menv(), model(), nullptr, 1, &count, &starts, &ind, &val, &sense, &rhs, &type, nullptr),
            10005);
}

// Received cuts whose columns the model no longer has: the set-up refuses them all
// (10019) and adds none; without them it goes on.
TEST_F(CutPoolTest, ReceivedCutsOutsideTheColumnsAreRefusedWhole) {
  const int starts[] = {0, 2, 4}, ind[] = {0, 1, 2, 4}, type[] = {3, 3}, level[] = {1, 1};
  const double val[] = {1, 1, 1, 1}, rhs[] = {1, 1};
  ASSERT_EQ(cutset_store_model_cuts(model(), 2, starts, ind, val, "<<", rhs, type, level, 1), 0);
  MipState* t = nullptr;
  EXPECT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &t, nullptr), 10019);
  EXPECT_NE(std::string(errors_message(menv())).find("column 4 outside the search's 4 columns"), std::string::npos)
      << errors_message(menv());
  if (t) tree_free_mip_state(menv(), &t);
  cutset_free_model_cuts(model());
  ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &t, nullptr), 0);
  EXPECT_EQ(t->cuts->candidates.count, 0);
  tree_free_mip_state(menv(), &t);
}

// An update that adds or deletes columns drops the received cuts (their indices name
// the old columns); one that keeps the columns keeps them.
struct ColumnChange {
  const char* name;
  std::function<int(QRXmodel*)> change;
  bool dropped;
};

class ReceivedCutsOverUpdates : public StoreTest, public ::testing::WithParamInterface<ColumnChange> {};

TEST_P(ReceivedCutsOverUpdates, DroppedWhenTheColumnsChange) {
  load(storetest::small_model());
  // x1 + x3 <= 1 holds for every point of the knapsack (6 + 5 > 10).
  const int starts[] = {0, 2}, ind[] = {1, 3}, type[] = {3}, level[] = {1};
  const double val[] = {1, 1}, rhs[] = {1};
  ASSERT_EQ(cutset_store_model_cuts(model(), 1, starts, ind, val, "<", rhs, type, level, 0), 0);
  ASSERT_EQ(GetParam().change(model_), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  EXPECT_EQ(model()->Cuts == nullptr, GetParam().dropped);
  // The search starts from what is left.
  ASSERT_EQ(QRXoptimize(model_), 0);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, ReceivedCutsOverUpdates,
    ::testing::Values(
        ColumnChange{"DeleteColumns",
                     [](QRXmodel* m) {
                       int del[] = {1, 2, 3};
                       return QRXdelvars(m, 3, del);
                     },
                     true},
        ColumnChange{"AddColumn", [](QRXmodel* m) { return QRXaddvar(m, 0, nullptr, nullptr, -1, 0, 1, 'B', "x"); },
                     true},
        ColumnChange{"AddAndDeleteOne",
                     [](QRXmodel* m) {
                       int del[] = {0};
                       if (int rc = QRXaddvar(m, 0, nullptr, nullptr, -1, 0, 1, 'B', "x"); rc != 0) return rc;
                       return QRXdelvars(m, 1, del);
                     },
                     true},
        ColumnChange{"BoundOnly", [](QRXmodel* m) { return QRXsetdblattrelement(m, "UB", 0, 0.0); }, false},
        ColumnChange{"RowAdded",
                     [](QRXmodel* m) {
                       int ind[] = {2, 3};
                       double val[] = {1, 1};
                       return QRXaddconstr(m, 2, ind, val, '<', 1, "r");
                     },
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CutPoolTest, UserCuts) {
  const int ind[] = {0, 1}, bad[] = {0, 4};
  const double val[] = {1, 1};
  // No presolve result to map the cut through: rejected, nothing added.
  EXPECT_EQ(cutset_add_user_cut(model(), s_, nullptr, kCutTypeUser, 2, ind, val, '<', 1, nullptr), 20000);
  EXPECT_EQ(pool()->candidates.count, 0);
  EXPECT_EQ(cutset_add_user_cut(model(), s_, nullptr, kCutTypeUser, 2, bad, val, '<', 1, nullptr), 10006);
  // Without a search the saved record is marked.
  ASSERT_EQ(savedsols_create(menv(), &model()->Saved), 0);
  EXPECT_EQ(cutset_add_user_cut(model(), nullptr, nullptr, kCutTypeUser, 2, ind, val, '<', 1, nullptr), 0);
  EXPECT_EQ(model()->Saved->Status, 3);
}

TEST_F(CutPoolTest, ReaddedListReproducesTheCuts) {
  ASSERT_EQ(add_global({{0, 1}, {3, 4}, '<', 6, 3}), 0);
  ASSERT_EQ(add_global({{1, 2}, {1, 1}, '<', 1, kCutTypeLazyRow}), 0);
  CutList copy{};
  for (CutList* l : {&pool()->candidates, &pool()->lazy})
    for (int k = 0; k < l->count; ++k) {
      CutRecord* c = nullptr;
      ASSERT_EQ(cutset_copy_cut(menv(), l->records[k], &c), 0);
      cutset_unscale_cut(c);
      ASSERT_EQ(cutset_list_add(menv(), &copy, c, 0, nullptr), 0);
    }
  cutset_free_pool(menv(), &s_->cuts);
  ASSERT_EQ(cutset_create_pool(s_), 0);
  ASSERT_EQ(cutset_readd_list(s_, &copy, nullptr), 0);
  ASSERT_EQ(pool()->candidates.count, 1);
  ASSERT_EQ(pool()->lazy.count, 1);
  EXPECT_NEAR(pool()->candidates.records[0]->val[1] * pool()->candidates.records[0]->scale, 4, 1e-12);
  cutset_free_list_cuts(menv(), &copy);
  cutset_free_list(menv(), &copy);
}

TEST_F(CutPoolTest, CutRowsBecomeEquationsBelowTheirThreshold) {
  ASSERT_EQ(add_global({{0, 1}, {1, 1}, '<', 1, 3}), 0);
  ASSERT_EQ(add_global({{2, 3}, {1, 1}, '<', 1, 3}), 0);
  ASSERT_EQ(cutset_activate_candidates(menv(), pool(), 0), 0);
  ASSERT_EQ(cutset_index_cut_columns(s_, &pool()->active), 0);
  pool()->active.records[0]->eq_threshold = 10;
  pool()->active.records[1]->eq_threshold = 3;
  s_->root->pool->cutoff = 5;
  ASSERT_EQ(boundset_apply_cutoff_bounds(s_, 0, nullptr), 0);
  EXPECT_EQ(pool()->active.records[0]->sense, '=');
  EXPECT_EQ(pool()->active.records[1]->sense, '<');
  EXPECT_EQ(s_->row_senses[2], '=');
}

// ---- Allocation ----

TEST_F(CutPoolTest, AddingAndTestingAllocatesNothingOnceGrown) {
  CutList l{};
  std::vector<CutRecord*> made;
  for (int k = 0; k < 200; ++k) made.push_back(make({{k % 4, (k + 1) % 4}, {1.0 + k, 1.0}, '<', 1.0 * k}));
  // Grow the list and its table to their final sizes, then empty it.
  for (CutRecord* r : made) ASSERT_EQ(cutset_list_add(menv(), &l, r, 1, nullptr), 0);
  ASSERT_EQ(l.count, 200);
  const long calls = budget_.calls.load();
  const double x[] = {0.5, 0.5, 0.5, 0.5};
  for (CutRecord* r : made) {
    int dup = 0;
    ASSERT_EQ(cutset_is_duplicate(menv(), &l, r, &dup), 0);
    EXPECT_EQ(dup, 1);
    (void)cutset_cut_violation(r, x);
  }
  (void)cutset_list_violated(&l, 0, x, 1e100);
  EXPECT_EQ(budget_.calls.load(), calls);
  cutset_free_list_cuts(menv(), &l);
  cutset_free_list(menv(), &l);
}

TEST_F(CutPoolTest, RefusedAllocationsLeaveThePoolAsItWas) {
  // A few cuts already there, the candidates indexed.
  ASSERT_EQ(add_global({{0, 1}, {1, 1}, '<', 1, 3}), 0);
  ASSERT_EQ(cutset_index_cut_columns(s_, &pool()->candidates), 0);
  ASSERT_EQ(add_global({{2, 3}, {1, 1}, '<', 1, 3}), 0);
  const int before = pool()->candidates.count;
  const std::int64_t nz = pool()->candidates.nonzeros;
  each_refusal([&] { return add_global({{0, 3}, {2, 1}, '<', 2, 3}); },
               [&] {
                 EXPECT_EQ(pool()->candidates.count, before);
                 EXPECT_EQ(pool()->candidates.nonzeros, nz);
               });
  EXPECT_EQ(pool()->candidates.count, before + 1);
  each_refusal([&] { return add_global({{0, 1}, {1, 1}, '<', 1, kCutTypeLazy}); },
               [&] { EXPECT_EQ(pool()->direct.count, 0); });
  EXPECT_EQ(pool()->direct.count, 1);
  // The pool's own refusals: without a domain the flush stops at the pool (bringing the
  // domain up to date afterwards copies the new rows and has its own refusal test).
  int moved = 0;
  GlobalDomain* domain = s_->domain;
  s_->domain = nullptr;
  each_refusal([&] { return cutset_flush_candidates(s_, &moved, nullptr); },
               [&] { EXPECT_EQ(pool()->active.count, 0); });
  s_->domain = domain;
}

}  // namespace
