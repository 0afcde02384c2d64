// Set-up detections on models built by hand: row classes and counts, quadratic-row
// flags, per-column row counts, columns defined by an equation, branch sets (a chain of
// 10 binaries is one; 9 are not), the aggregation length that chains of flow rows
// give, and a parent's cuts carried into a nested state through its presolve records.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "mip/cutset.h"
#include "mip/tree.h"
#include "mip/tree_detect.h"
#include "mip_fixture.h"
#include "model/rowmatrix.h"
#include "presolve/preplog.h"
#include "presolve/preputil.h"
#include "runtime/malloc.h"

namespace {

class Detect : public MipTest {
 protected:
  void TearDown() override {
    if (menv_) {
      tree_free_structure(menv_, &t_);
    }
    MipTest::TearDown();
  }
  void make(const std::vector<double>& lb, const std::vector<double>& ub, const std::string& types) {
    const int n = static_cast<int>(lb.size());
    ASSERT_EQ(QRXnewmodel(env_, &model_, "d", n, nullptr, const_cast<double*>(lb.data()),
                          const_cast<double*>(ub.data()), const_cast<char*>(types.c_str()), nullptr),
              0);
    types_ = types;
  }
  void row(const std::vector<int>& ind, const std::vector<double>& val, char sense, double rhs) {
    ASSERT_EQ(QRXaddconstr(model_, static_cast<int>(ind.size()), const_cast<int*>(ind.data()),
                           const_cast<double*>(val.data()), sense, rhs, nullptr),
              0);
  }
  void qrow(const std::vector<int>& lind, const std::vector<double>& lval, const std::vector<int>& qi,
            const std::vector<int>& qj, const std::vector<double>& qv, char sense, double rhs) {
    ASSERT_EQ(QRXaddqconstr(model_, static_cast<int>(lind.size()), const_cast<int*>(lind.data()),
                            const_cast<double*>(lval.data()), static_cast<int>(qi.size()), const_cast<int*>(qi.data()),
                            const_cast<int*>(qj.data()), const_cast<double*>(qv.data()), sense, rhs, nullptr),
              0);
  }
  // The model's data with its rows row-wise and an empty structure record.
  const ModelData* data() {
    EXPECT_EQ(QRXupdatemodel(model_), 0);
    menv_ = menv();
    const ModelData* d = model()->Data;
    EXPECT_EQ(tree_detect_rows(model(), &rows_), 0);
    t_ = static_cast<SetupStructure*>(malloc_calloc(menv_, 1, sizeof(SetupStructure)));
    return d;
  }
  std::string types_;
  SolverEnv* menv_ = nullptr;
  DetectRows rows_{};
  SetupStructure* t_ = nullptr;
  double work_ = 0.0;
};

// Columns: binaries x0..x2, integers y3, y4 in [0, 10], continuous c5, c6 in [0, 10],
// integers u7, u8 in [0, 1]. One row of each class; words and counters by hand.
struct ClassRow {
  std::vector<int> ind;
  std::vector<double> val;
  char sense;
  double rhs;
  int word;
  int counter;
};

TEST_F(Detect, RowClassWordsAndCounters) {
  make({0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 10, 10, 10, 10, 1, 1}, "BBBIICCII");
  const std::vector<ClassRow> rows = {
      // x0 + x1 + x2 <= 1: lower-end unit test on binaries.
      {{0, 1, 2}, {1, 1, 1}, '<', 1, 1 + 4 + 8 + 16 + 256 + 2048, kRowsPacking},
      // x0 + x1 + x2 >= 1 (stored negated): upper-end test; a coefficient covers the slack.
      {{0, 1, 2}, {1, 1, 1}, '>', 1, 2 + 4 + 8 + 16 + 512 + 4096 + 16384, kRowsCovering},
      {{0, 1, 2}, {1, 1, 1}, '=', 1, 1 + 4 + 8 + 16 + 256 + 512 + 1024 + 2048 + 4096 + 8192, kRowsPartitioning},
      {{0, 1}, {1, -1}, '<', 0, 4 + 8 + 16 + 256 + 2048 + 16384, kRowsPairs},
      {{0, 1, 2}, {4, 6, 3}, '<', 10, 1 + 8 + 16 + 16384, kRowsBinary},
      {{3, 4}, {1, 1}, '<', 5, 1 + 4 + 32, kRowsEqualCoef},
      {{0, 5}, {1, 2}, '<', 3, 1 + 16 + 64 + 128, kRowsMixed},
      {{3, 4}, {2, 3}, '=', 7, 1 + 32, kRowsIntegerEq},
      {{7, 8}, {1, 1}, '<', 1, 1 + 4 + 32 + 2048 + 16384, kRowsUnitLower},
      {{5, 6}, {1, 1}, '<', 4, 1 + 4 + 64, kRowsOther},
  };
  for (const ClassRow& r : rows) row(r.ind, r.val, r.sense, r.rhs);
  const ModelData* d = data();
  ASSERT_EQ(tree_detect_row_classes(menv_, d, &rows_, types_.c_str(), d->Lb, d->Ub, t_, &work_), 0);
  int expected[kRowClassCounters] = {};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(t_->row_class[i], rows[i].word) << "row " << i;
    ++expected[rows[i].counter];
  }
  expected[kRowsEquality] = 2;
  for (int c = 0; c < kRowClassCounters; ++c) EXPECT_EQ(t_->class_count[c], expected[c]) << "counter " << c;
  EXPECT_EQ(t_->row_amin[4], 3.0);
  EXPECT_EQ(t_->row_amax[4], 6.0);
  EXPECT_GT(work_, 0.0);

  // Per column: '=' rows, inequality rows by sign, and those with the cover bit.
  ASSERT_EQ(tree_detect_column_counts(menv_, d, d->Lb, d->Ub, t_, &work_), 0);
  struct Counts {
    int col, eq, pos, neg, pos_cover, neg_cover;
  };
  for (const Counts& c : {Counts{0, 1, 4, 1, 2, 1}, Counts{1, 1, 2, 2, 1, 2}, Counts{3, 1, 1, 0, 0, 0},
                          Counts{5, 0, 2, 0, 0, 0}}) {
    EXPECT_EQ(t_->col_eq[c.col], c.eq) << c.col;
    EXPECT_EQ(t_->col_pos[c.col], c.pos) << c.col;
    EXPECT_EQ(t_->col_neg[c.col], c.neg) << c.col;
    EXPECT_EQ(t_->col_pos_cover[c.col], c.pos_cover) << c.col;
    EXPECT_EQ(t_->col_neg_cover[c.col], c.neg_cover) << c.col;
  }
  // x0's only '=' row is row 2; y3's is row 7.
  ASSERT_EQ(t_->eq_start[1] - t_->eq_start[0], 1);
  EXPECT_EQ(t_->eq_rows[t_->eq_start[0]], 2);
  EXPECT_EQ(t_->eq_rows[t_->eq_start[3]], 7);
}

TEST_F(Detect, SetUpRecordsTheStructureAndSpecialRows) {
  make({0, 0, 0}, {1, 1, 10}, "BBC");
  row({0, 1}, {1, 1}, '<', 1);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  MipState* s = nullptr;
  ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s, nullptr), 0);
  ASSERT_NE(s->structure, nullptr);
  EXPECT_EQ(s->structure->class_count[kRowsPacking], 1);
  EXPECT_EQ(tree_has_special_rows(s), 1);
  tree_free_mip_state(menv(), &s);
}

TEST_F(Detect, AModelWithoutRowsHasNoClasses) {
  make({0, 0}, {1, 5}, "BC");
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  MipState* s = nullptr;
  ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s, nullptr), 0);
  ASSERT_NE(s->structure, nullptr);
  for (int c = 0; c < kRowClassCounters; ++c) EXPECT_EQ(s->structure->class_count[c], 0);
  EXPECT_EQ(s->structure->col_eq, nullptr);  // the column parts wait for their first reader
  ASSERT_EQ(tree_detect_columns(s, nullptr), 0);
  EXPECT_EQ(s->structure->col_eq[0] + s->structure->col_pos[0] + s->structure->col_neg[0], 0);
  EXPECT_EQ(s->structure->eq_start[2], 0);
  EXPECT_EQ(tree_has_special_rows(s), 0);
  tree_free_mip_state(menv(), &s);
}

// The column parts may be asked for from a worker while others read the model: they
// leave the model's data as they found them, without a row copy too. x0 - x1 - x2 = 0
// defines the continuous x0 by row 0.
TEST_F(Detect, ColumnPartsLeaveTheModelWithoutRowCopy) {
  make({0, 0, 0}, {10, 1, 1}, "CBB");
  row({0, 1, 2}, {1, -1, -1}, '=', 0);
  row({1, 2}, {1, 1}, '<', 1);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  MipState* s = nullptr;
  ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s, nullptr), 0);
  misc_free_row_matrix(model());
  ASSERT_EQ(model()->Data->RowStart, nullptr);
  ASSERT_EQ(tree_detect_columns(s, nullptr), 0);
  EXPECT_EQ(model()->Data->RowStart, nullptr);
  ASSERT_EQ(s->structure->defined_count, 1);
  EXPECT_EQ(s->structure->defined_cols[0], 0);
  EXPECT_EQ(s->structure->defined_rows[0], 0);
  EXPECT_EQ(s->structure->col_eq[0], 1);
  tree_free_mip_state(menv(), &s);
}

// x in [0, 4], y in [-1, 2], z in [0, 3]. Flags and work of the pair test by hand;
// product terms count by the sign the coefficient takes over the partner's range.
TEST_F(Detect, QuadraticRowFlagsAndProductCounts) {
  make({0, -1, 0}, {4, 2, 3}, "CCC");
  qrow({2}, {1}, {0}, {1}, {1}, '<', 1);          // xy + z <= 1: 1 (work 4 + 3 + 3)
  qrow({0}, {1}, {0}, {1}, {1}, '<', 1);          // xy + x <= 1: 0 (4 + 3)
  qrow({}, {}, {0, 1}, {0, 1}, {1, 1}, '<', 4);   // x^2 + y^2 <= 4: 1 (6 + 6)
  qrow({}, {}, {0, 0}, {0, 1}, {1, 1}, '<', 4);   // x^2 + xy <= 4: 0 (6 + 3)
  qrow({}, {}, {0}, {2}, {1}, '=', 2);            // xz = 2: 1 (3 + 3)
  qrow({}, {}, {0}, {1}, {-1}, '>', -3);          // -xy >= -3: 1 (3 + 3)
  const ModelData* d = data();
  ASSERT_EQ(d->NumQConstrs, 6);
  ASSERT_EQ(tree_detect_quadratic_flags(menv_, d, t_, &work_), 0);
  const int flags[] = {1, 0, 1, 0, 1, 1};
  for (int q = 0; q < 6; ++q) EXPECT_EQ(t_->q_flag[q] & 1, flags[q]) << q;
  EXPECT_DOUBLE_EQ(work_, 10 + 7 + 12 + 9 + 6 + 6 + 2 * 6);  // 2 per constraint

  ASSERT_EQ(tree_detect_column_counts(menv_, d, d->Lb, d->Ub, t_, &work_), 0);
  // x: pos from rows 0, 1, 2, 3 (square and product), 5; neg where y's range reaches below 0.
  EXPECT_EQ(t_->col_eq[0], 1);
  EXPECT_EQ(t_->col_pos[0], 6);
  EXPECT_EQ(t_->col_neg[0], 4);
  // y: x's range is nonnegative: only positive counts, plus its square term.
  EXPECT_EQ(t_->col_pos[1], 5);
  EXPECT_EQ(t_->col_neg[1], 0);
  // z: the '=' product only; a linear part counts nothing.
  EXPECT_EQ(t_->col_eq[2], 1);
  EXPECT_EQ(t_->col_pos[2] + t_->col_neg[2], 0);
}

struct DefinedCase {
  const char* name;
  std::string types;
  std::vector<double> coef;
  int defined;  // -1 none
};
class DefinedColumn : public Detect, public ::testing::WithParamInterface<DefinedCase> {};

TEST_P(DefinedColumn, TheUnitColumnOfAZeroEquation) {
  const DefinedCase& c = GetParam();
  const int n = static_cast<int>(c.coef.size());
  make(std::vector<double>(n, 0.0), std::vector<double>(n, 4.0), c.types);
  std::vector<int> ind;
  for (int j = 0; j < n; ++j) ind.push_back(j);
  row(ind, c.coef, '=', 0.0);
  const ModelData* d = data();
  ASSERT_EQ(tree_detect_defined_columns(menv_, d, &rows_, types_.c_str(), t_, &work_), 0);
  if (c.defined < 0) {
    EXPECT_EQ(t_->defined_count, 0);
    return;
  }
  ASSERT_EQ(t_->defined_count, 1);
  EXPECT_EQ(t_->defined_cols[0], c.defined);
  EXPECT_EQ(t_->defined_rows[0], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DefinedColumn,
    ::testing::Values(DefinedCase{"x_minus_y", "CC", {1, -1}, 0}, DefinedCase{"two_x_minus_y", "CC", {2, -1}, 1},
                      DefinedCase{"integer_beside_continuous", "IC", {1, -1}, 1},
                      DefinedCase{"two_plus_ones", "CCC", {1, 1, -2}, -1},
                      // x1 + x2 - x3 - x4 = 0 over [0, 4]: balanced, but the widest column's
                      // range (4) is not the largest activity (8).
                      DefinedCase{"balanced", "CCCC", {1, 1, -1, -1}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

struct SetCase {
  const char* name;
  int k;            // chain length
  int extra_rows;   // further rows on the first member
  bool is_set;
};
class BranchSet : public Detect, public ::testing::WithParamInterface<SetCase> {};

// A chain of k binaries b_0 .. b_{k-1} with sum b = 1 and linking rows
// z_t - b_{t-1} - b_t <= 0 at every boundary t = 0 .. k.
TEST_P(BranchSet, TenLinkedBinariesInAChainAreASet) {
  const SetCase& c = GetParam();
  const int k = c.k;
  std::string types(static_cast<std::size_t>(k), 'B');
  types += std::string(static_cast<std::size_t>(k + 1), 'C');
  std::vector<double> lb(types.size(), 0.0), ub(types.size(), 1.0);
  make(lb, ub, types);
  std::vector<int> all;
  for (int j = 0; j < k; ++j) all.push_back(j);
  row(all, std::vector<double>(static_cast<std::size_t>(k), 1.0), '=', 1.0);
  for (int t = 0; t <= k; ++t) {
    std::vector<int> ind{k + t};
    std::vector<double> val{1.0};
    if (t > 0) ind.push_back(t - 1), val.push_back(-1.0);
    if (t < k) ind.push_back(t), val.push_back(-1.0);
    row(ind, val, '<', 0.0);
  }
  for (int r = 0; r < c.extra_rows; ++r) row({0, k}, {1.0, 1.0}, '<', 2.0);
  const ModelData* d = data();
  ASSERT_EQ(tree_detect_branch_sets(menv_, d, &rows_, types_.c_str(), t_, &work_), 0);
  if (!c.is_set) {
    EXPECT_EQ(t_->set_count, 0);
    return;
  }
  ASSERT_EQ(t_->set_count, 1);
  ASSERT_EQ(t_->set_start[1], k);
  for (int j = 0; j < k; ++j) EXPECT_EQ(t_->set_members[j], j);
}

INSTANTIATE_TEST_SUITE_P(Cases, BranchSet,
                         ::testing::Values(SetCase{"nine", 9, 0, false}, SetCase{"ten", 10, 0, true},
                                           SetCase{"twelve", 12, 0, true},
                                           // 3 + 3 rows: 6 nonzeros still qualify, 7 do not.
                                           SetCase{"six_nonzeros", 10, 3, true},
                                           SetCase{"seven_nonzeros", 10, 4, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With SOS constraints no branch set is looked for; their continuous members are marked.
TEST_F(Detect, SosMembersAreMarkedInsteadOfSets) {
  make({0, 0, 0}, {1, 5, 5}, "BCC");
  int type = QRX_SOS_TYPE1, beg = 0, ind[] = {0, 1};
  double w[] = {1, 2};
  ASSERT_EQ(QRXaddsos(model_, 1, 2, &type, &beg, ind, w), 0);
  const ModelData* d = data();
  ASSERT_EQ(tree_detect_branch_sets(menv_, d, &rows_, types_.c_str(), t_, &work_), 0);
  EXPECT_EQ(t_->set_count, 0);
  ASSERT_NE(t_->sos_candidate, nullptr);
  EXPECT_EQ(t_->sos_candidate[0], 0);
  EXPECT_EQ(t_->sos_candidate[1], 1);
  EXPECT_EQ(t_->sos_candidate[2], 0);
}


// Chains x_0 - x_1 = 0, x_1 - x_2 = 0, ... over continuous columns, then single rows
// y <= 5 up to the row count, and one binary. A walk covers a chain's rows; half the
// longest chain, at most 10, becomes the aggregation length when CutAggPasses is -1,
// the model has 200 rows or more and 100 of them are chain rows.
struct ChainCase {
  const char* name;
  int chains, length, rows, param, expected;
};
class AggregationLength : public Detect, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(AggregationLength, HalfTheLongestChain) {
  const ChainCase& c = GetParam();
  const int chain_cols = c.chains * (c.length + 1);
  const int filler = c.rows - c.chains * c.length;
  const int n = chain_cols + filler + 1;
  std::vector<double> lb(static_cast<std::size_t>(n), 0.0), ub(static_cast<std::size_t>(n), 10.0);
  std::string types(static_cast<std::size_t>(n), 'C');
  types.back() = 'B';
  ub.back() = 1.0;
  make(lb, ub, types);
  for (int k = 0; k < c.chains; ++k)
    for (int p = 0; p < c.length; ++p) {
      const int j = k * (c.length + 1) + p;
      row({j, j + 1}, {1, -1}, '=', 0.0);
    }
  for (int k = 0; k < filler; ++k) row({chain_cols + k, n - 1}, {1, 1}, '<', 5.0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "CutAggPasses", c.param), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  MipState* s = nullptr;
  ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s, nullptr), 0);
  EXPECT_EQ(s->cut.agg_passes, c.expected);
  tree_free_mip_state(menv(), &s);
}

INSTANTIATE_TEST_SUITE_P(Cases, AggregationLength,
                         ::testing::Values(ChainCase{"long_chain", 1, 120, 200, -1, 10},
                                           ChainCase{"short_chains", 8, 15, 200, -1, 7},
                                           ChainCase{"few_rows", 1, 120, 199, -1, -1},
                                           ChainCase{"few_chain_rows", 9, 11, 200, -1, -1},
                                           ChainCase{"chains_of_ten", 10, 10, 200, -1, -1},
                                           ChainCase{"set_by_user", 1, 120, 200, 3, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Parent cuts in a nested state ----

// A parent over x0..x3 whose presolve fixed x1 at 4 and forced x3 by a row; x0 and x2
// become the nested state's y0 and y1. Its active cuts, and those of the pool an
// in-tree restart left, enter the nested pool mapped: lazy rows (16) and point cuts
// (17) stay out, as does a row on the forced column.
TEST_F(Detect, ParentCutsEnterTheNestedStateMapped) {
  make({0, 0}, {10, 10}, "II");
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "Cuts", 0), 0);
  MipState* s = nullptr;
  ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s, nullptr), 0);
  ASSERT_NE(s->cuts, nullptr);
  SolverEnv* e = menv();
  PresolveWork* w = nullptr;
  ASSERT_EQ(preputil_create_working_model(e, 1, 4, 0, 256, 1, &w), 0);
  ASSERT_EQ(preputil_push_fixed_column(e, w, 1, 4.0), 0);
  const int forcing_cols[] = {0, 3};
  const double forcing_coefs[] = {1, 1};
  ASSERT_EQ(preputil_push_forcing_row(e, w, 1, 1, forcing_cols, forcing_coefs, 5.0), 0);
  auto* st = static_cast<PresolveState*>(malloc_calloc(e, 1, sizeof(PresolveState)));
  ASSERT_NE(st, nullptr);
  st->work_cols = st->orig_cols = 4;
  st->col_map = static_cast<int*>(malloc_alloc(e, sizeof(int) * 5));
  st->row_map = static_cast<int*>(malloc_alloc(e, sizeof(int)));
  const int col_map[] = {0, -1, 1, -1};
  std::copy(col_map, col_map + 4, st->col_map);
  st->n_kept_cols = st->n_presolved_cols = 2;
  st->n_flat = -1;
  st->infbound = 1e30;
  st->pool = w->pool;
  st->head = w->stack_head;
  w->pool = nullptr;
  w->stack_head = nullptr;

  // (columns, values, sense, rhs, type, scale); a record holds its row divided by scale.
  struct Row {
    std::vector<int> ind;
    std::vector<double> val;
    char sense;
    double rhs;
    int type;
    double scale;
  };
  std::vector<Row> parent_rows = {
      {{0, 1, 2}, {1, 1.5, 0.5}, '<', 10, 7, 2},  // 2 x0 + 3 x1 + x2 <= 20: 2 y0 + y1 <= 8
      {{0, 2}, {1, 1}, '<', 3, kCutTypeLazy, 1},
      {{0, 2}, {1, 1}, '<', 3, kCutTypeQuadPoint, 1},
      {{0, 3}, {1, 1}, '<', 3, 7, 1},             // the forced x3 cannot be expressed
  };
  std::vector<Row> restart_rows = {{{0, 2}, {1, -1}, '>', -5, 3, 1}};  // -y0 + y1 <= 5
  auto records = [](std::vector<Row>& rows) {
    std::vector<CutRecord> out(rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
      CutRecord& c = out[k];
      c.ind = rows[k].ind.data();
      c.val = rows[k].val.data();
      c.len = static_cast<int>(rows[k].ind.size());
      c.sense = rows[k].sense;
      c.rhs = rows[k].rhs;
      c.type = rows[k].type;
      c.scale = rows[k].scale;
      c.level = 1;
      c.lp_slot = -1;
    }
    return out;
  };
  std::vector<CutRecord> main_recs = records(parent_rows), restart_recs = records(restart_rows);
  std::vector<CutRecord*> main_list, restart_list;
  for (CutRecord& c : main_recs) main_list.push_back(&c);
  for (CutRecord& c : restart_recs) restart_list.push_back(&c);
  CutPool main_pool{}, restart_pool{};
  main_pool.active.records = main_list.data();
  main_pool.active.count = static_cast<int>(main_list.size());
  restart_pool.active.records = restart_list.data();
  restart_pool.active.count = static_cast<int>(restart_list.size());
  MipState parent{};
  parent.cuts = &main_pool;
  parent.cuts2 = &restart_pool;

  PresolveState* own = s->presolve;
  s->presolve = st;
  const CutList& got = s->cuts->candidates;
  const int before = got.count;
  double work = 0.0;
  EXPECT_EQ(tree_detect_crush_parent_cuts(s, &parent, &work), 0);
  s->presolve = own;
  EXPECT_GT(work, 0.0);

  // Each expected row (y0, y1 coefficients, rhs, type) is found up to the pool's scaling.
  struct Want {
    double a0, a1, rhs;
    int type;
  };
  const std::vector<Want> want = {{2, 1, 8, 7}, {-1, 1, 5, 3}};
  ASSERT_EQ(got.count - before, static_cast<int>(want.size()));
  for (const Want& wt : want) {
    bool found = false;
    for (int k = before; k < got.count && !found; ++k) {
      const CutRecord* c = got.records[k];
      if (c->type != wt.type || c->len != 2 || c->sense != '<') continue;
      double a[2] = {0, 0};
      for (int t = 0; t < 2; ++t) a[c->ind[t]] = c->val[t];
      const double f = wt.rhs / c->rhs;
      found = std::fabs(a[0] * f - wt.a0) < 1e-9 && std::fabs(a[1] * f - wt.a1) < 1e-9 && f > 0;
    }
    EXPECT_TRUE(found) << wt.a0 << " y0 + " << wt.a1 << " y1 <= " << wt.rhs;
  }
  preputil_free_presolve_state(e, &st);
  preputil_free_working_model(e, &w);
  tree_free_mip_state(e, &s);
}

}  // namespace
