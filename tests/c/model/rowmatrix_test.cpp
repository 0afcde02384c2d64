// The row copy and the occurrence lists kept with it, against lists worked by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>
#include <vector>

#include "model/model.h"
#include "model/rowmatrix.h"
#include "quiet_env.h"
#include "quorix_c.h"
#include "runtime/malloc.h"

namespace {

using Occ = std::tuple<int, int, double>;  // constraint, partner, coefficient

std::vector<Occ> list_of(const int* start, const int* constr, const int* partner, const double* coef, int j) {
  std::vector<Occ> out;
  for (int p = start[j]; p < start[j + 1]; ++p) out.emplace_back(constr[p], partner[p], coef[p]);
  return out;
}

// x0 x1 x2; q0: 3 x0 x1 + 5 x2 <= 1 (one product); q1: 2 x0 + x0^2 + 4 x1 x2 + 6 x0 x2 <= 4;
// SOS1 {x0, x2}, SOS2 {x2, x1}; one empty linear row.
QRXmodel* fixture(QRXenv* env) {
  QRXmodel* m = nullptr;
  double lb[3] = {0, 0, 0}, ub[3] = {1, 1, 1};
  EXPECT_EQ(QRXnewmodel(env, &m, "occ", 3, nullptr, lb, ub, nullptr, nullptr), 0);
  EXPECT_EQ(QRXaddconstr(m, 0, nullptr, nullptr, '<', 1.0, nullptr), 0);
  int l0[] = {2}, r0[] = {0}, c0[] = {1};
  double lv0[] = {5}, qv0[] = {3};
  EXPECT_EQ(QRXaddqconstr(m, 1, l0, lv0, 1, r0, c0, qv0, '<', 1.0, nullptr), 0);
  int l1[] = {0}, r1[] = {0, 1, 0}, c1[] = {0, 2, 2};
  double lv1[] = {2}, qv1[] = {1, 4, 6};
  EXPECT_EQ(QRXaddqconstr(m, 1, l1, lv1, 3, r1, c1, qv1, '<', 4.0, nullptr), 0);
  int types[] = {1, 2}, beg[] = {0, 2}, ind[] = {0, 2, 2, 1};
  double w[] = {1, 2, 1, 2};
  EXPECT_EQ(QRXaddsos(m, 2, 4, types, beg, ind, w), 0);
  EXPECT_EQ(QRXupdatemodel(m), 0);
  return m;
}

TEST(RowMatrix, OccurrenceListsOfAModel) {
  testenv::QuietEnv e;
  QRXmodel* m = fixture(e.env);
  ModelData* d = m->Data;
  ASSERT_EQ(misc_build_row_matrix(m), 0);
  // The empty row: start and end 0.
  EXPECT_EQ(d->RowStart[0], 0);
  EXPECT_EQ(d->RowEnd[0], 0);
  ASSERT_NE(d->SOSAux1, nullptr);
  EXPECT_EQ(std::vector<int>(d->SOSAux1, d->SOSAux1 + 4), (std::vector<int>{0, 1, 2, 4}));
  EXPECT_EQ(std::vector<int>(d->SOSAux2, d->SOSAux2 + 4), (std::vector<int>{0, 1, 0, 1}));

  // The model data keeps the quadratic and single-product lists with the copy.
  const VarOccurrences o = misc_model_occurrences(d);
  ASSERT_NE(o.Start, nullptr);
  const auto q = [&](int j) { return list_of(o.Start, o.Constr, o.Partner, o.Coef, j); };
  // Per variable: q0 before q1, linear terms before products, a square once.
  EXPECT_EQ(q(0), (std::vector<Occ>{{0, 1, 3.0}, {1, -1, 2.0}, {1, 0, 1.0}, {1, 2, 6.0}}));
  EXPECT_EQ(q(1), (std::vector<Occ>{{0, 0, 3.0}, {1, 2, 4.0}}));
  // The store keeps q1's terms sorted: x0^2, x0 x2, x1 x2.
  EXPECT_EQ(q(2), (std::vector<Occ>{{0, -1, 5.0}, {1, 0, 6.0}, {1, 1, 4.0}}));
  // Only q0 has a single product.
  ASSERT_NE(o.SPStart, nullptr);
  const auto sp = [&](int j) { return list_of(o.SPStart, o.SPConstr, o.SPPartner, o.SPCoef, j); };
  EXPECT_EQ(sp(0), (std::vector<Occ>{{0, 1, 3.0}}));
  EXPECT_EQ(sp(1), (std::vector<Occ>{{0, 0, 3.0}}));
  EXPECT_TRUE(sp(2).empty());
  // Built into a record of the caller's, the same lists.
  VarOccurrences own{};
  ASSERT_EQ(misc_build_model_occurrences(m->Env, d, &own), 0);
  EXPECT_EQ(list_of(own.Start, own.Constr, own.Partner, own.Coef, 0), q(0));
  EXPECT_EQ(list_of(own.SPStart, own.SPConstr, own.SPPartner, own.SPCoef, 1), sp(1));
  misc_free_occurrences(m->Env, &own);
  EXPECT_EQ(own.Start, nullptr);

  // A change and an update drop the copy and every list; the next build brings them back.
  int row = 0, col = 1;
  double v = 2.0;
  ASSERT_EQ(QRXchgcoeffs(m, 1, &row, &col, &v), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(d->RowStart, nullptr);
  EXPECT_EQ(d->SOSAux1, nullptr);
  EXPECT_EQ(d->QOccStart, nullptr);
  EXPECT_EQ(d->SPOccStart, nullptr);
  ASSERT_EQ(misc_build_row_matrix(m), 0);
  EXPECT_EQ(d->RowEnd[0] - d->RowStart[0], 1);
  EXPECT_NE(d->SOSAux1, nullptr);
  EXPECT_NE(d->QOccStart, nullptr);
  // Freeing the model with the lists built releases them too.
  QRXfreemodel(m);
}

// A model whose quadratic constraints hold no single product keeps no such lists, and
// the lists leave with misc_free_row_matrix.
TEST(RowMatrix, NoSingleProducts) {
  testenv::QuietEnv e;
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(e.env, &m, "n", 2, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  int r[] = {0, 1}, c[] = {0, 1};
  double qv[] = {1, 1};
  ASSERT_EQ(QRXaddqconstr(m, 0, nullptr, nullptr, 2, r, c, qv, '<', 2.0, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ModelData* d = m->Data;
  ASSERT_EQ(misc_build_row_matrix(m), 0);
  ASSERT_NE(d->QOccStart, nullptr);
  EXPECT_EQ(std::vector<int>(d->QOccStart, d->QOccStart + 3), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(d->SPOccStart, nullptr);
  misc_free_row_matrix(m);
  EXPECT_EQ(d->QOccStart, nullptr);
  EXPECT_EQ(d->QOccCoef, nullptr);
  QRXfreemodel(m);
}

TEST(RowMatrix, VarOccurrencesWithBilinearRows) {
  testenv::QuietEnv e;
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(e.env, &m, "b", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  SolverEnv* env = m->Env;
  // q0: x1 + x0 x2 (ends given); bilinear rows b0: 7 x2 + 8 x0 x1, b1: 9 x1^2.
  const int qls[] = {0}, qle[] = {1}, qli[] = {1}, qqs[] = {0}, qqe[] = {1}, qqr[] = {0}, qqc[] = {2};
  const double qlv[] = {1.0}, qqv[] = {2.0};
  const int bls[] = {0, 1, 1}, bli[] = {2}, bv1[] = {0, 1}, bv2[] = {1, 1};
  const double blv[] = {7.0}, blc[] = {8.0, 9.0};
  int* start = nullptr;
  int* constr = nullptr;
  double* coef = nullptr;
  ASSERT_EQ(misc_build_var_occurrences(env, 3, 1, qls, qle, qli, qlv, qqs, qqe, qqr, qqc, qqv, 2, bls, nullptr, bli,
                                       blv, bv1, bv2, blc, &start, &constr, nullptr, &coef),
            0);
  EXPECT_EQ(std::vector<int>(start, start + 4), (std::vector<int>{0, 2, 5, 7}));
  EXPECT_EQ(std::vector<int>(constr, constr + 7), (std::vector<int>{0, 1, 0, 1, 2, 0, 1}));
  EXPECT_EQ(std::vector<double>(coef, coef + 7), (std::vector<double>{2, 8, 1, 8, 9, 2, 7}));
  malloc_free(env, start);
  malloc_free(env, constr);
  malloc_free(env, coef);
  QRXfreemodel(m);
}

}  // namespace
