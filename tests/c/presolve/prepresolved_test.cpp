// The presolved model: the state and maps, a fully removed model, semi-continuous splits
// at the big-M threshold, SOS weights in member order, inequality slacks and integer
// bounds rounded within the tolerance.
#include <algorithm>
#include <vector>

#include "prep_fixture.h"
#include "model/model.h"
#include "presolve/preplog.h"
#include "presolve/preputil_build.h"
#include "presolve/preputil_presolved.h"
#include "presolve/preputil_rows.h"

namespace {

using preptest::PrepTest;
using preptest::WorkOwner;

class PresolvedTest : public PrepTest {
 protected:
  PresolvedTest() { check_blocks_ = false; }  // models keep blocks on the environment
  void TearDown() override {
    QRXfreemodel(model_);
    PrepTest::TearDown();
  }
  void make_model(std::vector<double> lb, std::vector<double> ub, std::vector<double> obj, std::vector<char> vtype) {
    ASSERT_EQ(QRXnewmodel(env_, &model_, "m", static_cast<int>(lb.size()), obj.data(), lb.data(), ub.data(),
                          vtype.data(), nullptr),
              0);
  }
  void add_row(std::vector<int> ind, std::vector<double> val, char sense, double rhs) {
    ASSERT_EQ(QRXaddconstr(model_, static_cast<int>(ind.size()), ind.data(), val.data(), sense, rhs, nullptr), 0);
  }
  // Builds the working model (MIP presolve), lets edit change it, then the presolved model.
  ModelData* presolve(void (*edit)(PresolveWork*) = nullptr) {
    EXPECT_EQ(QRXupdatemodel(model_), 0);
    WorkOwner o(env_);
    EXPECT_EQ(preputil_build_working_model(model_, nullptr, 1, nullptr, &o.w), 0);
    if (!o.w) return nullptr;
    if (edit) edit(o.w);
    EXPECT_EQ(preputil_build_presolved_model(model_, o.w, nullptr), 0);
    EXPECT_EQ(o.w->stack_head, nullptr);  // moved to the state
    return model_->Presolved ? model_->Presolved->Data : nullptr;
  }
  // The row of the presolved model as (column, value), in column order.
  static std::vector<std::pair<int, double>> row_of(const ModelData* d, int r) {
    std::vector<std::pair<int, double>> out;
    for (int j = 0; j < d->NumVars; ++j)
      for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p)
        if (d->RowIndex[p] == r) out.emplace_back(j, d->ColValue[p]);
    return out;
  }
  QRXmodel* model_ = nullptr;
};

TEST_F(PresolvedTest, FullyRemovedModelKeepsOnlyTheState) {
  make_model({0, 0}, {1, 1}, {1, 1}, {'B', 'B'});
  add_row({0, 1}, {1, 1}, '<', 1);
  ModelData* d = presolve([](PresolveWork* w) {
    EXPECT_EQ(preputil_push_fixed_column(w->model->Env, w, 0, 0.0), 0);
    w->col_len[0] = w->col_len[1] = -1;
    w->row_len[0] = -1;
  });
  EXPECT_EQ(d, nullptr);
  ASSERT_NE(preplog_model_presolve(model_), nullptr);
  EXPECT_EQ(preplog_model_presolve(model_)->col_map[1], -1);
  EXPECT_EQ(preplog_model_presolve(model_)->row_map[0], -1);
  ASSERT_NE(preplog_model_presolve(model_)->head, nullptr);
  EXPECT_EQ(preplog_model_presolve(model_)->head->type, kRecFixed);
}

TEST_F(PresolvedTest, MapsAndColumnsInWorkingOrder) {
  make_model({0, 0, 0}, {4, 4, 4}, {1, 2, 3}, {'C', 'C', 'C'});
  add_row({0, 1, 2}, {1, 2, 3}, '<', 6);
  add_row({0, 2}, {1, -1}, '=', 0);
  ASSERT_EQ(QRXsetintattr(model_, "ModelSense", -1), 0);
  ModelData* d = presolve([](PresolveWork* w) {
    preputil_remove_row(w, 1);
    w->col_len[1] = -1;
  });
  ASSERT_NE(d, nullptr);
  const PresolveState* st = preplog_model_presolve(model_);
  EXPECT_EQ((std::vector<int>(st->col_map, st->col_map + 3)), (std::vector<int>{0, -1, 1}));
  EXPECT_EQ(d->NumVars, 2);
  EXPECT_EQ(d->NumConstrs, 1);
  EXPECT_EQ(d->ObjSense, -1);
  EXPECT_EQ(d->Obj[1], -3.0);  // minimisation form, as the working model holds it
  EXPECT_EQ(row_of(d, 0), (std::vector<std::pair<int, double>>{{0, 1.0}, {1, 3.0}}));
  EXPECT_EQ(st->n_presolved_cols, 2);
}

// At the big-M threshold (PreSOS1BigM -1: 100000) one row and an SOS1 pair; below it two
// rows. Columns: x0 on [2, 1e5], x1 on [3, 99999]; the indicators follow.
TEST_F(PresolvedTest, SemicontinuousSplitAtThreshold) {
  make_model({2, 3}, {1e5, 99999}, {1, 1}, {'S', 'S'});
  add_row({0, 1}, {1, 1}, '<', 2e5);
  ModelData* d = presolve();
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->NumVars, 4);
  ASSERT_EQ(d->NumConstrs, 1 + 1 + 2);
  EXPECT_EQ(d->VType[2], 'B');
  EXPECT_EQ(d->VType[3], 'B');
  // x0: -x0 - 2 z0 <= -2 and SOS1 {x0, z0} with weights 1, 2.
  EXPECT_EQ(row_of(d, 1), (std::vector<std::pair<int, double>>{{0, -1.0}, {2, -2.0}}));
  EXPECT_EQ(d->Rhs[1], -2.0);
  ASSERT_EQ(d->NumSOS, 1);
  EXPECT_EQ(d->SOSMember[d->SOSStart[0]], 0);
  EXPECT_EQ(d->SOSMember[d->SOSStart[0] + 1], 2);
  // x1: x1 - 99999 z1 <= 0 and -x1 + 3 z1 <= 0.
  EXPECT_EQ(row_of(d, 2), (std::vector<std::pair<int, double>>{{1, 1.0}, {3, -99999.0}}));
  EXPECT_EQ(row_of(d, 3), (std::vector<std::pair<int, double>>{{1, -1.0}, {3, 3.0}}));
  // One type-12 record per column, naming its form.
  int seen = 0;
  for (const ReductionRecord* r = preplog_model_presolve(model_)->head; r; r = r->next) {
    if (r->type != kRecSemicontSplit) continue;
    const auto* p = static_cast<const RecSemicontSplit*>(r->payload);
    EXPECT_EQ(p->indicator, p->col + 2);
    EXPECT_EQ(p->form, p->col == 0 ? 1 : 2);
    ++seen;
  }
  EXPECT_EQ(seen, 2);
}

TEST_F(PresolvedTest, SosWeightsInMemberOrder) {
  make_model({0, 0, 0}, {1, 1, 1}, {1, 1, 1}, {'C', 'C', 'C'});
  add_row({0, 1, 2}, {1, 1, 1}, '<', 2);
  int type = 1, beg = 0, ind[] = {2, 0, 1};
  double wt[] = {9, 3, 7};
  ASSERT_EQ(QRXaddsos(model_, 1, 3, &type, &beg, ind, wt), 0);
  ModelData* d = presolve();
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->NumSOS, 1);
  std::vector<std::pair<int, double>> got;
  for (int p = d->SOSStart[0]; p < d->SOSStart[1]; ++p) got.emplace_back(d->SOSMember[p], d->SOSWeight[p]);
  std::sort(got.begin(), got.end(), [](auto a, auto b) { return a.second < b.second; });
  // Weights 1, 2, 3 follow the member order the working model holds (the model's
  // stored order), whatever the given weights were.
  const ModelData* md = model_->Data;
  std::vector<std::pair<int, double>> want;
  for (int p = md->SOSStart[0]; p < md->SOSStart[1]; ++p)
    want.emplace_back(md->SOSMember[p], static_cast<double>(want.size() + 1));
  EXPECT_EQ(got, want);
}

TEST_F(PresolvedTest, InequalitySlacksOnAShareOfRows) {
  make_model({0, 0}, {5, 5}, {1, 1}, {'I', 'I'});
  for (int k = 0; k < 5; ++k) add_row({0, 1}, {1.0, 1.0 + k}, '<', 10.0 + k);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "QUOR_PAR_PREMAKEEQ", 0.5), 0);
  ModelData* d = presolve();
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->NumVars, 4);
  EXPECT_EQ(preplog_model_presolve(model_)->n_ineq_slacks, 2);
  EXPECT_EQ(d->Sense[0], '=');
  EXPECT_EQ(d->Sense[1], '=');
  EXPECT_EQ(d->Sense[2], '<');
  EXPECT_EQ(row_of(d, 1), (std::vector<std::pair<int, double>>{{0, 1.0}, {1, 2.0}, {3, 1.0}}));
  EXPECT_EQ(d->Ub[2], 1e30);
  const auto* rec = static_cast<const RecIneqSlack*>(preplog_model_presolve(model_)->head->payload);
  EXPECT_EQ(preplog_model_presolve(model_)->head->type, kRecIneqSlack);
  EXPECT_EQ(rec->slack, 3);
  EXPECT_EQ(rec->rhs, 11.0);
  EXPECT_EQ(rec->count, 2);
}

TEST_F(PresolvedTest, IntegerBoundsWithinToleranceBecomeBinary) {
  make_model({-1e-10, 0.5}, {1 + 1e-10, 7.5}, {1, 1}, {'I', 'I'});
  add_row({0, 1}, {1, 1}, '<', 3);
  ModelData* d = presolve();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->VType[0], 'B');
  EXPECT_EQ(d->Lb[0], 0.0);
  EXPECT_EQ(d->Ub[0], 1.0);
  EXPECT_EQ(d->VType[1], 'I');
  EXPECT_EQ(d->Lb[1], 1.0);
  EXPECT_EQ(d->Ub[1], 7.0);
}

// x0 + x1 <= 5 and x0 + x1 >= 4 with a range pair counted: with split rows wanted the
// pair becomes x0 + x1 + s = 5 with the split slack s in [0, 1], and a type-13 record
// keeps the removed row for the duals; without, both rows stay.
TEST_F(PresolvedTest, RangePairGetsSplitSlack) {
  for (int wanted : {1, 0}) {
    QRXfreemodel(model_);
    model_ = nullptr;
    ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_PRESPLITROWS", wanted), 0);
    make_model({0, 0}, {10, 10}, {1, 2}, {'C', 'C'});
    add_row({0, 1}, {1, 1}, '<', 5);
    add_row({0, 1}, {1, 1}, '>', 4);
    ModelData* d = presolve([](PresolveWork* w) { w->num_parallel_rows = 1; });
    ASSERT_NE(d, nullptr);
    const PresolveState* st = preplog_model_presolve(model_);
    if (!wanted) {
      EXPECT_EQ(st->n_split_slacks, 0);
      EXPECT_EQ(d->NumConstrs, 2);
      EXPECT_EQ(d->NumVars, 2);
      continue;
    }
    ASSERT_EQ(st->n_split_slacks, 1);
    ASSERT_EQ(d->NumConstrs, 1);
    ASSERT_EQ(d->NumVars, 3);
    EXPECT_EQ(d->Sense[0], '=');
    EXPECT_DOUBLE_EQ(d->Rhs[0], 5);
    EXPECT_DOUBLE_EQ(d->Lb[2], 0);
    EXPECT_DOUBLE_EQ(d->Ub[2], 1);
    EXPECT_EQ(row_of(d, 0), (std::vector<std::pair<int, double>>{{0, 1}, {1, 1}, {2, 1}}));
    ASSERT_NE(st->head, nullptr);
    ASSERT_EQ(st->head->type, kRecParallelRows);
    const auto* p = static_cast<const RecParallelRows*>(st->head->payload);
    EXPECT_EQ(p->row, 0);
    EXPECT_EQ(p->other, 1);
    EXPECT_EQ(p->split, 0);
    EXPECT_DOUBLE_EQ(p->ratio, -1);
    EXPECT_DOUBLE_EQ(p->scaled_rhs, 4);
  }
  ASSERT_EQ(QRXsetintparam(env_, "QUOR_PAR_PRESPLITROWS", -1), 0);
}

}  // namespace
