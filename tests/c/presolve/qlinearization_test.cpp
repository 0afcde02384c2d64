// The product table: shared columns and merged senses, definitions found in existing
// constraints, product bounds and types, the three tie forms and their refusals, the
// rescaling of badly scaled product columns, and no block left behind on refusals.
#include <gtest/gtest.h>

#include <vector>

#include "model/lpchg.h"
#include "model/model.h"
#include "prep_fixture.h"
#include "presolve/qlinearization.h"
#include "quorix_c.h"

namespace {

class ProductTableTest : public preptest::PrepTest {
 protected:
  void SetUp() override {
    PrepTest::SetUp();
    ASSERT_EQ(QRXnewmodel(env_, &model_, "p", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  }
  void TearDown() override {
    qlinearization_free(pm()->Env, &table_);
    QRXfreemodel(model_);
    PrepTest::TearDown();
  }
  SolverModel* pm() const { return reinterpret_cast<SolverModel*>(model_); }
  // Columns with these bounds and types, applied.
  void columns(std::vector<double> lb, std::vector<double> ub, std::vector<char> type) {
    ASSERT_EQ(QRXaddvars(model_, static_cast<int>(lb.size()), 0, nullptr, nullptr, nullptr, nullptr, lb.data(),
                         ub.data(), type.data(), nullptr),
              0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    ASSERT_EQ(qlinearization_create(pm()->Env, pm(), &table_, 0), 0);
  }
  int request(int i, int j, char s, int kind, double obj = 0.0) {
    int z = -2;
    EXPECT_EQ(qlinearization_product_column(pm()->Env, pm(), table_, i, j, s, kind, &z, obj), 0);
    return z;
  }
  QRXmodel* model_ = nullptr;
  ProductTable* table_ = nullptr;
};

TEST_F(ProductTableTest, PairOrderAndSensesShareOneColumn) {
  columns({0, 0, 0}, {1, 5, 4}, {'B', 'C', 'I'});
  const int z = request(0, 1, '>', kProductMcCormick);
  EXPECT_EQ(z, 3);
  EXPECT_EQ(request(1, 0, '>', kProductMcCormick), z);  // (j, i) after (i, j)
  EXPECT_EQ(table_->senses[0], '>');
  EXPECT_EQ(request(1, 0, '<', kProductMcCormick), z);  // the other side merges to '='
  EXPECT_EQ(table_->senses[0], '=');
  EXPECT_EQ(table_->products, 1);
  EXPECT_EQ(qlinearization_needs_nonconvex(table_), 1);
}

// A pair met twice (the two halves of an objective term) keeps both objective shares
// on its one column.
TEST_F(ProductTableTest, RepeatedPairAddsItsObjectiveShare) {
  columns({0, 0}, {1, 5}, {'B', 'C'});
  const int z = request(0, 1, '>', kProductMcCormick, 1.5);
  EXPECT_EQ(request(1, 0, '>', kProductMcCormick, 1.5), z);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  double obj = 0;
  ASSERT_EQ(QRXgetdblattrelement(model_, "Obj", z, &obj), 0);
  EXPECT_DOUBLE_EQ(obj, 3.0);
}

TEST_F(ProductTableTest, OnlySquaresFromBelowStayConvex) {
  columns({0, 0}, {3, 3}, {'C', 'C'});
  request(0, 0, '>', kProductQuadratic);
  EXPECT_EQ(qlinearization_needs_nonconvex(table_), 0);
  request(1, 1, '<', kProductQuadratic);
  EXPECT_EQ(qlinearization_needs_nonconvex(table_), 1);
}

// 2 x y - 2 z <= 0 reads 2 (x y - z) <= 0: z >= x y.
TEST_F(ProductTableTest, DefinitionFromAnExistingConstraint) {
  columns({0, 0, 0}, {1, 4, 4}, {'C', 'C', 'C'});
  const int lind = 2;
  const double lval = -2.0;
  ASSERT_EQ(qlinearization_note_definition(pm()->Env, table_, 1, &lind, &lval, 0, 1, '<', 2.0, 0.0), 0);
  ASSERT_EQ(table_->count, 1);
  EXPECT_EQ(table_->kinds[0], kProductDefined);
  EXPECT_EQ(table_->senses[0], '>');
  EXPECT_EQ(request(1, 0, '>', kProductQuadratic), 2);  // found, no new column
  EXPECT_EQ(table_->products, 0);
  EXPECT_EQ(request(0, 1, '<', kProductQuadratic), 3);  // the other side needs its own
  EXPECT_EQ(table_->products, 1);
  // Not a definition: a right-hand side, or coefficients that do not cancel.
  ASSERT_EQ(qlinearization_note_definition(pm()->Env, table_, 1, &lind, &lval, 0, 1, '<', 2.0, 1.0), 0);
  ASSERT_EQ(qlinearization_note_definition(pm()->Env, table_, 1, &lind, &lval, 0, 1, '<', 3.0, 0.0), 0);
  EXPECT_EQ(table_->count, 2);
}

struct BoundCase {
  const char* name;
  double lb0, ub0, lb1, ub1;
  char t0, t1;
  int kind;
  bool square;
  double zlb, zub;
  char ztype;
};

class ProductBounds : public ProductTableTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(ProductBounds, FromTheFactorsBox) {
  const BoundCase& c = GetParam();
  columns({c.lb0, c.lb1}, {c.ub0, c.ub1}, {c.t0, c.t1});
  const int z = request(0, c.square ? 0 : 1, '=', c.kind);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  const ModelData* d = pm()->Data;
  EXPECT_DOUBLE_EQ(d->Lb[z], c.zlb);
  EXPECT_DOUBLE_EQ(d->Ub[z], c.zub);
  EXPECT_EQ(d->VType[z], c.ztype);
}

// Each box by hand: kinds 1 and 2 the range of the product, kind 0 of the shifted one.
INSTANTIATE_TEST_SUITE_P(
    Boxes, ProductBounds,
    ::testing::Values(BoundCase{"Mixed", -2, 3, -1, 4, 'C', 'C', kProductQuadratic, false, -8, 12, 'C'},
                      BoundCase{"Square", -2, 3, 0, 0, 'I', 'I', kProductQuadratic, true, 0, 9, 'I'},
                      BoundCase{"Binaries", 0, 1, 0, 1, 'B', 'B', kProductQuadratic, false, 0, 1, 'B'},
                      BoundCase{"Shifted", 0, 1, 2, 7, 'B', 'I', kProductMcCormick, false, 0, 5, 'I'},
                      BoundCase{"Unbounded", 0, 1, 0, 1e100, 'B', 'C', kProductMcCormick, false, 0, 1e30, 'C'}),
    [](const ::testing::TestParamInfo<BoundCase>& i) { return std::string(i.param.name); });

// z = b (y - 2) for b binary, y in [2, 7] (d = 5): z <= 5 b, z <= y - 2, z >= 5 b + y - 7.
TEST_F(ProductTableTest, McCormickRowsOfBothSides) {
  columns({0, 2}, {1, 7}, {'B', 'C'});
  const int z = request(0, 1, '=', kProductMcCormick);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(qlinearization_emit(pm(), table_, 1e8), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(pm()->Data->NumConstrs, 3);
  double a = 0;
  ASSERT_EQ(QRXgetcoeff(model_, 0, 0, &a), 0);
  EXPECT_DOUBLE_EQ(a, -5.0);
  ASSERT_EQ(QRXgetcoeff(model_, 1, 1, &a), 0);
  EXPECT_DOUBLE_EQ(a, -1.0);
  ASSERT_EQ(QRXgetcoeff(model_, 2, z, &a), 0);
  EXPECT_DOUBLE_EQ(a, -1.0);
  std::vector<double> rhs(3);
  ASSERT_EQ(QRXgetdblattrarray(model_, "RHS", 0, 3, rhs.data()), 0);
  EXPECT_DOUBLE_EQ(rhs[0], 0.0);
  EXPECT_DOUBLE_EQ(rhs[1], -2.0);
  EXPECT_DOUBLE_EQ(rhs[2], 7.0);
}

// The SOS form: -y + z + w = 0 and b + u = 1 with the sets {b, w}, {u, z}: z = y
// when b = 1, z = 0 when b = 0.
TEST_F(ProductTableTest, SosFormAddsTwoColumnsTwoRowsTwoSets) {
  columns({0, 0}, {1, 1e9}, {'B', 'C'});
  request(0, 1, '>', kProductSos);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(qlinearization_emit(pm(), table_, 1e8), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  EXPECT_EQ(pm()->Data->NumVars, 5);
  EXPECT_EQ(pm()->Data->NumConstrs, 2);
  EXPECT_EQ(pm()->Data->NumSOS, 2);
  EXPECT_EQ(pm()->Data->VType[4], 'B');
}

struct RefusalCase {
  const char* name;
  double ub1;
  char t0;
  int kind;
};
class ProductRefusals : public ProductTableTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ProductRefusals, TheFormCannotExpressIt) {
  const RefusalCase& c = GetParam();
  columns({0, 0}, {1, c.ub1}, {c.t0, 'C'});
  request(0, 1, '<', c.kind);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  EXPECT_EQ(qlinearization_emit(pm(), table_, 1e8), QRX_ERROR_Q_NOT_PSD);
}

INSTANTIATE_TEST_SUITE_P(Forms, ProductRefusals,
                         ::testing::Values(RefusalCase{"ContinuousMcCormick", 1, 'C', kProductMcCormick},
                                           RefusalCase{"ContinuousSos", 1, 'C', kProductSos},
                                           RefusalCase{"WideRange", 2e8, 'B', kProductMcCormick}),
                         [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

// A product column with coefficient 50 in a row is divided by 50: its bounds grow and
// its cost shrinks fifty-fold, and the tie carries the scale.
TEST_F(ProductTableTest, BadlyScaledColumnRescaled) {
  columns({0, 0}, {2, 3}, {'C', 'C'});
  const int z = request(0, 1, '<', kProductQuadratic, 10.0);
  int ind[2] = {z, 0};
  double val[2] = {50.0, 1.0};
  ASSERT_EQ(QRXaddconstr(model_, 2, ind, val, '<', 4.0, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(qlinearization_scale_columns(pm(), table_), 0);
  ASSERT_NE(table_->scales, nullptr);
  EXPECT_DOUBLE_EQ(table_->scales[0], 50.0);
  const ModelData* d = pm()->Data;
  EXPECT_DOUBLE_EQ(d->Ub[z], 6.0 * 50);
  EXPECT_DOUBLE_EQ(d->Obj[z], 10.0 / 50);
  EXPECT_DOUBLE_EQ(d->ColValue[d->ColStart[z]], 1.0);
  ASSERT_EQ(qlinearization_emit(pm(), table_, 1e8), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(pm()->Data->NumBilinear, 1);
  EXPECT_DOUBLE_EQ(pm()->Data->BLCoef[0], -50.0);
}

TEST_F(ProductTableTest, EveryRefusalIsOutOfMemoryAndLeavesNothing) {
  columns({0}, {1}, {'B'});
  qlinearization_free(pm()->Env, &table_);
  each_refusal([&]() {
    ProductTable* t = nullptr;
    const int rc = qlinearization_create(pm()->Env, pm(), &t, 5000);
    if (rc == 0) {
      EXPECT_NE(t, nullptr);
      for (int k = 0; k < 300; ++k)
        if (const int e = qlinearization_append(pm()->Env, t, k, k + 1, '<', kProductQuadratic, k); e != 0) {
          qlinearization_free(pm()->Env, &t);
          return e;
        }
    } else {
      EXPECT_EQ(t, nullptr);
    }
    qlinearization_free(pm()->Env, &t);
    return rc;
  });
}

}  // namespace
