// Form codes of small quadratic constraints, their normalisation in place, the switching
// binaries that promote them and the perspective merge; each case worked by hand.
#include <gtest/gtest.h>

#include <vector>

#include "barrier/qcpconvert_mip.h"
#include "barrier_fixture.h"

namespace {

class Classify : public BarrierTest {
 public:
  Classify() : BarrierTest(true) {}

 protected:
  void vars(std::vector<double> lb, std::vector<double> ub, std::vector<char> type) {
    ASSERT_EQ(QRXaddvars(model_, static_cast<int>(lb.size()), 0, nullptr, nullptr, nullptr, nullptr, lb.data(),
                         ub.data(), type.data(), nullptr),
              0);
  }
  void qc(std::vector<int> li, std::vector<double> lv, std::vector<int> qi, std::vector<int> qj,
          std::vector<double> qv, double rhs, char sense = '<') {
    ASSERT_EQ(QRXaddqconstr(model_, static_cast<int>(li.size()), li.data(), lv.data(), static_cast<int>(qv.size()),
                            qi.data(), qj.data(), qv.data(), sense, rhs, nullptr),
              0);
  }
  // The row x - a z <= 0 that switches x off with z.
  void switch_row(int x, int z, double a) {
    int ind[2] = {x, z};
    double val[2] = {1.0, -a};
    ASSERT_EQ(QRXaddconstr(model_, 2, ind, val, '<', 0.0, nullptr), 0);
  }
  std::vector<int> run() {
    EXPECT_EQ(QRXupdatemodel(model_), 0);
    std::vector<int> forms(static_cast<std::size_t>(model()->Data->NumQConstrs) + 1, -1);
    EXPECT_EQ(qcpconvert_classify(model(), forms.data(), &counts_, nullptr, nullptr), 0);
    forms.pop_back();
    return forms;
  }
  const ModelData* d() const { return model()->Data; }
  QcFormCounts counts_{};
};

TEST_F(Classify, LongConstraintsUntouched) {
  vars({0, 0, 0}, {1, 1, 1}, {'C', 'C', 'C'});
  qc({0, 1, 2}, {1, 1, 1}, {0}, {1}, {-2.0}, -4);
  qc({}, {}, {0, 1, 2}, {0, 1, 2}, {1, 1, 1}, 1);
  EXPECT_EQ(run(), (std::vector<int>{0, 0}));
  EXPECT_EQ(d()->QCRhs[0], -4);
}

// -2 x1 x2 <= -4 becomes -x1 x2 <= -2: form 4 with a binary factor, form 0 without.
TEST_F(Classify, ProductLowerBoundNormalised) {
  vars({0, 0, 0, 0}, {1, 5, 5, 5}, {'B', 'C', 'C', 'C'});
  qc({}, {}, {0}, {1}, {-2.0}, -4);
  qc({}, {}, {2}, {3}, {-2.0}, -4);
  EXPECT_EQ(run(), (std::vector<int>{4, 0}));
  EXPECT_EQ(counts_.count[4], 1);
  for (int k = 0; k < 2; ++k) {
    EXPECT_DOUBLE_EQ(d()->QCRhs[k], -2.0);
    EXPECT_DOUBLE_EQ(d()->QCQuadVal[d()->QCQuadStart[k]], -1.0);
  }
}

// 3 x^2 - 6 t <= 1e-11 becomes 0.5 x^2 - t <= 0; a continuous x without a switch drops
// to form 0, with the row x - 10 z <= 0 it is form 6 (one of two constraints: no merge).
TEST_F(Classify, SquareBelowALinearColumn) {
  vars({0, 0, 0, 0, 0}, {4, 9, 1, 4, 9}, {'C', 'C', 'B', 'C', 'C'});
  switch_row(0, 2, 10);
  qc({1}, {-6.0}, {0}, {0}, {3.0}, 1e-11);
  qc({4}, {-6.0}, {3}, {3}, {3.0}, 1e-11);
  EXPECT_EQ(run(), (std::vector<int>{6, 0}));
  EXPECT_EQ(counts_.count[6], 1);
  EXPECT_EQ(counts_.count[5], 0);
  EXPECT_EQ(d()->QCRhs[0], 0.0);
  EXPECT_DOUBLE_EQ(d()->QCQuadVal[0], 0.5);
  EXPECT_DOUBLE_EQ(d()->QCLinVal[0], -1.0);
}

// More than half of the constraints of form 6: merged into q x^2 - z t <= 0.
TEST_F(Classify, PerspectiveMerge) {
  vars({0, 0, 0}, {4, 9, 1}, {'C', 'C', 'B'});
  switch_row(0, 2, 10);
  qc({1}, {-6.0}, {0}, {0}, {3.0}, 0);
  EXPECT_EQ(run(), (std::vector<int>{7}));
  EXPECT_EQ(counts_.count[7], 1);
  EXPECT_EQ(counts_.count[6], 0);
  EXPECT_EQ(d()->QCLinStart[1], 0);
  ASSERT_EQ(d()->QCQuadStart[1], 2);
  EXPECT_EQ(d()->QCQuadRow[0], 2);
  EXPECT_EQ(d()->QCQuadCol[0], 1);
  EXPECT_DOUBLE_EQ(d()->QCQuadVal[0], -1.0);
  EXPECT_DOUBLE_EQ(d()->QCQuadVal[1], 0.5);
}

// -x y + 2 z^2 <= 0 with z binary: form 8 only with a factor's lower bound above 0.01.
TEST_F(Classify, BinarySquareNeedsALowerBoundAbove) {
  vars({0.01, 0.01, 0.02, 0, 0}, {5, 5, 5, 5, 1}, {'C', 'C', 'C', 'C', 'B'});
  qc({}, {}, {0, 4}, {1, 4}, {-1.0, 2.0}, 0);
  qc({}, {}, {2, 4}, {3, 4}, {-1.0, 2.0}, 0);
  EXPECT_EQ(run(), (std::vector<int>{0, 8}));
}

// The switching forms hold for '<' rows only: the same rows stated '>' or '=' stay form 0
// (a switched-off binary would otherwise let them grow the feasible set).
TEST_F(Classify, SwitchingFormsOnlyForLessRows) {
  vars({0, 0, 0, 0, 0.02, 0, 0}, {1, 5, 4, 9, 5, 5, 1}, {'B', 'C', 'C', 'C', 'C', 'C', 'B'});
  switch_row(2, 0, 10);
  for (const char sense : {'>', '='}) {
    qc({}, {}, {0}, {1}, {-2.0}, -4, sense);                // form 4 as '<'
    qc({3}, {-6.0}, {2}, {2}, {3.0}, 0, sense);             // form 6 as '<'
    qc({}, {}, {4, 6}, {5, 6}, {-1.0, 2.0}, 0, sense);      // form 8 as '<'
  }
  EXPECT_EQ(run(), (std::vector<int>(6, 0)));
  for (int f = 4; f <= 8; ++f) EXPECT_EQ(counts_.count[f], 0) << f;
}

// x + f y - f x y = 0 with f = -2 (lb y >= 0): the ratio form; with x switched off by a
// binary it is form 2.
TEST_F(Classify, RatioForms) {
  vars({0, 0, 0, 0, 0}, {4, 4, 4, 4, 1}, {'C', 'C', 'C', 'C', 'B'});
  switch_row(2, 4, 4);
  qc({0, 1}, {1.0, -2.0}, {0}, {1}, {2.0}, 0);
  qc({2, 3}, {1.0, -2.0}, {2}, {3}, {2.0}, 0);
  EXPECT_EQ(run(), (std::vector<int>{1, 2}));
  EXPECT_EQ(counts_.count[1], 1);
  EXPECT_EQ(counts_.count[2], 1);
}

}  // namespace
