#pragma once
// Test support for the LP result services: a started environment with small models
// made through the model store, and an installer that puts a given basis into the
// model's work area with its factor, basic values and reduced costs, as a solve that
// ended there would leave them (no simplex iterations are made).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "model/lifecycle.h"
#include "model/model.h"
#include "quorix_c.h"
#include "simplex/fbtran.h"
#include "simplex/lpini.h"
#include "simplex/soptwork.h"
#include "simplex/updbas.h"
#include "simplex/work.h"

namespace lptest {

// A model in the caller's form: rows as dense coefficient lists.
struct Lp {
  int sense = 1;
  std::vector<double> obj, lb, ub;
  std::vector<std::vector<double>> rows;
  std::vector<char> senses;
  std::vector<double> rhs;
};

class LpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
  }
  void TearDown() override {
    if (model_) QRXfreemodel(model_);
    QRXfreeenv(env_);
  }

  SolverModel* load(const Lp& lp) {
    const int n = static_cast<int>(lp.obj.size()), m = static_cast<int>(lp.rows.size());
    std::vector<std::int64_t> beg;
    std::vector<int> len, ind;
    std::vector<double> val;
    for (int j = 0; j < n; ++j) {
      beg.push_back(static_cast<std::int64_t>(ind.size()));
      int c = 0;
      for (int i = 0; i < m; ++i)
        if (lp.rows[i][j] != 0.0) {
          ind.push_back(i);
          val.push_back(lp.rows[i][j]);
          ++c;
        }
      len.push_back(c);
    }
    std::vector<char> sns(lp.senses);
    EXPECT_EQ(model_load_quiet(env_, &model_, 1, 1, "lp", n, m, lp.sense, 0.0, lp.obj.data(), sns.data(),
                               lp.rhs.data(), beg.data(), len.data(), ind.data(), val.data(), lp.lb.data(),
                               lp.ub.data(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 1),
              0);
    return model_;
  }

  // Installs the basis whose basic variables are `basic` (columns j, logicals n + i);
  // every other variable takes `nonbasic[k]` (-1 lower, -2 upper, -3 free at 0, -4
  // fixed). Basic values and reduced costs follow from the factor; the model's status
  // becomes `status`.
  void install(const std::vector<int>& basic, const std::vector<int>& nonbasic, int status = 2) {
    SolverModel* m = model_;
    ASSERT_EQ(lpini_build_work(m, 1, nullptr), 0);
    SimplexWork& w = *work_model_simplex(m);
    const int n = w.Cols, rows = w.Rows;
    ASSERT_EQ(static_cast<int>(basic.size()), rows);
    ASSERT_EQ(static_cast<int>(nonbasic.size()), n + rows);
    BasisFactor<double>& f = *w.Factor;
    for (int k = 0; k < n + rows; ++k) w.VarStatus[k] = nonbasic[k];
    for (int p = 0; p < rows; ++p) f.Header[p] = basic[p];
    f.SlackBasis = 0;
    w.FactorWord = 1;
    int rc;
    do rc = updbas_update_factor<double>(w, nullptr);
    while (rc == 1);
    ASSERT_EQ(rc, 0);
    w.FactorWord = 0;
    WorkBank<double>& b = w.Bank;
    // x_B = B^-1 (b - N x_N).
    std::vector<double> r(w.Rhs, w.Rhs + rows);
    for (int j = 0; j < n; ++j) {
      const double x = nonbasic_value(w, j);
      for (std::int64_t e = w.ColStart[j]; e < w.ColStart[j] + w.ColLen[j]; ++e) r[w.RowIndex[e]] -= w.ColValue[e] * x;
    }
    for (int i = 0; i < rows; ++i) r[i] -= nonbasic_value(w, n + i);
    b.WorkVecA.Count = -1;
    std::copy(r.begin(), r.end(), b.WorkVecA.Value);
    fbtran_ftran(f, b.WorkVecA, b.WorkVecB, 0, nullptr);
    std::fill(b.BasicValue, b.BasicValue + rows, 0.0);
    scatter(b.WorkVecB, rows, b.BasicValue);
    // y = B^-T c_B; d = c - A'y, stored negated at an upper bound; logicals -y.
    b.WorkVecA.Count = -1;
    for (int p = 0; p < rows; ++p) b.WorkVecA.Value[p] = w.Obj[f.Header[p]];
    fbtran_btran(f, b.WorkVecA, b.WorkVecB, nullptr);
    std::vector<double> y(rows, 0.0);
    scatter(b.WorkVecB, rows, y.data());
    for (int j = 0; j < n + rows; ++j) {
      double d = w.Obj[j];
      if (j < n)
        for (std::int64_t e = w.ColStart[j]; e < w.ColStart[j] + w.ColLen[j]; ++e) d -= w.ColValue[e] * y[w.RowIndex[e]];
      else
        d -= y[j - n];
      if (w.VarStatus[j] >= 0) d = 0;
      if (w.VarStatus[j] == -2) d = -d;
      b.RedCost[j] = d;
    }
    double obj = w.ObjConst;
    for (int j = 0; j < n; ++j) obj += w.Obj[j] * (w.VarStatus[j] >= 0 ? b.BasicValue[w.VarStatus[j]] : nonbasic_value(w, j));
    w.ObjValue = obj;
    // The dual pricing record of a dual run, with exact steepest-edge weights: the
    // squared norms of the rows of B^-1.
    ASSERT_EQ(sopt_alloc_dual_pricing<double>(w), 0);
    w.PricingScheme = 1;
    for (int p = 0; p < rows; ++p) {
      b.WorkVecA.Count = 1;
      b.WorkVecA.Index[0] = p;
      b.WorkVecA.Value[0] = 1.0;
      fbtran_btran(f, b.WorkVecA, b.WorkVecB, nullptr);
      std::vector<double> rho(rows, 0.0);
      scatter(b.WorkVecB, rows, rho.data());
      double s = 0;
      for (double v : rho) s += v * v;
      w.DualPricingD->Weights[p] = s;
    }
    w.Status = status;
    m->Status = status;
    m->Stats->ObjVal = obj * m->Data->ObjSense;
  }

  static double nonbasic_value(const SimplexWork& w, int k) {
    const int s = w.VarStatus[k];
    if (s == -1 || s == -4) return w.Lower[k];
    if (s == -2 || s == -5) return w.Upper[k];
    return 0.0;
  }
  static void scatter(const SparseVector<double>& v, int m, double* out) {
    if (v.Count < 0)
      std::copy(v.Value, v.Value + m, out);
    else
      for (int k = 0; k < v.Count; ++k) out[v.Index[k]] = v.Value[k];
  }

  std::vector<double> dbl_attr(const char* name, int count) {
    std::vector<double> v(count, -7.0);
    EXPECT_EQ(QRXgetdblattrarray(model_, name, 0, count, v.data()), 0) << name;
    return v;
  }
  double dbl(const char* name) {
    double v = -7.0;
    EXPECT_EQ(QRXgetdblattr(model_, name, &v), 0) << name;
    return v;
  }

  QRXenv* env_ = nullptr;
  SolverModel* model_ = nullptr;
};

}  // namespace lptest
