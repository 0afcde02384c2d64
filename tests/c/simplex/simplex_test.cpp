// Basis column services on a work area built from a model: the entering column with
// its spike, the dual variant with the second solve, B x_B, and the column check.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/model.h"
#include "quorix_c.h"
#include "simplex/fbtran.h"
#include "simplex/lpini.h"
#include "simplex/simplex.h"
#include "simplex/updbas.h"

namespace {

// Checks the basis column services against arithmetic done directly on a small 4 x 5 matrix. Each
// test opens an environment, then a Work that loads the matrix as a model, builds its simplex area
// and factors a chosen basis. The test then sets fields such as EnterVar or LeaveRow, calls a
// service and reads the answer from the area's bank, factor or status fields. The entering solve
// is confirmed by multiplying back through the header, so its expected result does not rest on the
// factor being tested.
struct Env {
  QRXenv* env = nullptr;
  Env() {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    QRXsetintparam(env, "LogToConsole", 0);
    EXPECT_EQ(QRXstartenv(env), 0);
  }
  ~Env() { QRXfreeenv(env); }
};

// Four rows; columns a0 = (2,1,0,0), a1 = (0,3,1,0), a2 = (1,0,0,4), a3 = () and
// a4 = (0,0,5,1). Basis: a0, a1, a2 and the slack of row 2.
constexpr int kN = 5, kM = 4;
const double kA[kM][kN] = {{2, 0, 1, 0, 0}, {1, 3, 0, 0, 0}, {0, 1, 0, 0, 5}, {0, 0, 4, 0, 1}};

struct Work {
  QRXmodel* model = nullptr;
  explicit Work(QRXenv* env) {
    std::vector<int> beg, len, ind;
    std::vector<double> val;
    for (int j = 0; j < kN; ++j) {
      // Column 3 adds no entries, so it starts where column 4 does: beg becomes 0, 2, 4, 6, 6 and
      // len 2, 2, 2, 0, 2.
      beg.push_back(static_cast<int>(ind.size()));
      int c = 0;
      for (int i = 0; i < kM; ++i)
        if (kA[i][j] != 0) {
          ind.push_back(i);
          val.push_back(kA[i][j]);
          ++c;
        }
      len.push_back(c);
    }
    double obj[kN] = {1, 1, 1, 1, 1}, lb[kN] = {0, 0, 0, 0, 0}, ub[kN] = {9, 9, 9, 9, 9}, rhs[kM] = {1, 1, 1, 1};
    char sense[kM] = {'<', '<', '<', '<'};
    EXPECT_EQ(QRXloadmodel(env, &model, "cols", kN, kM, 1, 0.0, obj, sense, rhs, beg.data(), len.data(), ind.data(),
                           val.data(), lb, ub, nullptr, nullptr, nullptr),
              0);
    // The services are checked against the matrix as given: no scaling.
    EXPECT_EQ(QRXsetintparam(QRXgetenv(model), "ScaleFlag", 0), 0);
    EXPECT_EQ(lpini_build_work(model, 1, nullptr), 0);
    SimplexWork& s = w();
    const int head[kM] = {0, 1, 2, kN + 2};
    // VarStatus gives a basic variable's position in the header, and -1 here for a nonbasic one.
    // The two arrays must agree, so all nine entries are reset before the four basic ones are set.
    for (int v = 0; v < kN + kM; ++v) s.VarStatus[v] = -1;
    for (int p = 0; p < kM; ++p) {
      s.Factor->Header[p] = head[p];
      s.VarStatus[head[p]] = p;
    }
    // A nonzero word makes the update control factor the header from scratch instead of applying a
    // column change. The caller clears it afterwards, or the next call would refactor again.
    s.FactorWord = 1;
    EXPECT_EQ(updbas_update_factor<double>(s, nullptr), 0);
    s.FactorWord = 0;
  }
  ~Work() {
    // The work area is reached through the model, so it has to go first. Tests declare Env before
    // Work, so the environment outlives both.
    work_release(&model->Simplex);
    QRXfreemodel(model);
  }
  SimplexWork& w() { return *work_model_simplex(model); }
  // Column v of [A I] as a dense vector.
  static std::vector<double> column(int v) {
    std::vector<double> c(kM, 0.0);
    if (v >= kN)
      c[v - kN] = 1;
    else
      for (int i = 0; i < kM; ++i) c[i] = kA[i][v];
    return c;
  }
  // B x for x by basis position.
  std::vector<double> times_basis(const std::vector<double>& x) {
    std::vector<double> r(kM, 0.0);
    for (int p = 0; p < kM; ++p) {
      // x is indexed by basis position and r by row; the header supplies the variable that links
      // them.
      const std::vector<double> c = column(w().Factor->Header[p]);
      for (int i = 0; i < kM; ++i) r[i] += c[i] * x[p];
    }
    return r;
  }
};

// A negative Count marks a vector stored densely by index; otherwise the first Count pairs of
// Index and Value hold the entries.
std::vector<double> dense(const SparseVector<double>& v) {
  std::vector<double> d(kM, 0.0);
  if (v.Count < 0)
    for (int i = 0; i < kM; ++i) d[i] = v.Value[i];
  else
    for (int j = 0; j < v.Count; ++j) d[v.Index[j]] += v.Value[j];
  return d;
}

std::vector<double> spike(const BasisFactor<double>& f) {
  std::vector<double> d(kM, 0.0);
  // Unlike the bank vectors, the spike keeps its values at their own index, so Index only lists
  // which places of Value to read.
  for (int j = 0; j < f.Spike.Count; ++j) d[f.Spike.Index[j]] = f.Spike.Value[f.Spike.Index[j]];
  return d;
}

TEST(SimplexColumns, EnteringColumnAndItsSpike) {
  Env e;
  Work wk(e.env);
  SimplexWork& w = wk.w();
  for (int q : {4, kN + 0, kN + 3}) {
    SCOPED_TRACE(q);
    w.EnterVar = q;
    simplex_ftran_entering<double>(w, 0, nullptr);
    const std::vector<double> up = dense(w.Bank.PivotCol), spikeUp = spike(*w.Factor);
    // The solve gives alpha with B alpha = a_q, so multiplying by the basis must return the
    // entering column itself.
    const std::vector<double> back = wk.times_basis(up), col = Work::column(q);
    for (int i = 0; i < kM; ++i) EXPECT_NEAR(back[i], col[i], 1e-14);
    simplex_ftran_entering<double>(w, 1, nullptr);
    EXPECT_EQ(w.EnterDown, 1);
    const std::vector<double> down = dense(w.Bank.PivotCol), spikeDown = spike(*w.Factor);
    for (int p = 0; p < kM; ++p) {
      // Mode 1 solves for a variable that decreases: the pivot column changes sign, but the spike
      // must not, because the factor update needs the column as it would enter the basis.
      EXPECT_NEAR(down[p], -up[p], 1e-14);
      EXPECT_NEAR(spikeDown[p], spikeUp[p], 1e-14);
    }
    simplex_ftran_entering<double>(w, -1, nullptr);  // keeps EnterDown
    EXPECT_EQ(w.EnterDown, 1);
  }
  w.EnterVar = 3;  // a column without entries
  simplex_ftran_entering<double>(w, 0, nullptr);
  EXPECT_EQ(w.Bank.PivotCol.Count, 0);
  EXPECT_EQ(w.Factor->Spike.Count, 0);
}

TEST(SimplexColumns, DualEnteringColumnAndSecondSolve) {
  Env e;
  Work wk(e.env);
  SimplexWork& w = wk.w();
  w.EnterVar = 4;
  simplex_ftran_entering<double>(w, 0, nullptr);
  const std::vector<double> alpha = dense(w.Bank.PivotCol);
  int r = 0;
  // The largest entry becomes the pivot. For column 4, alpha is about (-0.125, 0.042, 0.25,
  // 4.958), so r is 3, the position of the slack of row 2.
  for (int p = 0; p < kM; ++p)
    if (std::fabs(alpha[p]) > std::fabs(alpha[r])) r = p;
  w.LeaveRow = r;
  for (int scheme : {0, 1, 3}) {
    SCOPED_TRACE(scheme);
    w.PricingScheme = scheme;
    // rho: rows 1 and 3 (scheme 1); variables 0 and the slack of row 3 (scheme 3).
    SparseVector<double>& rho = w.Bank.RhoRow;
    rho.Count = 2;
    rho.Index[0] = scheme == 3 ? 0 : 1;
    rho.Value[0] = 0.5;
    rho.Index[1] = scheme == 3 ? kN + 3 : 3;
    rho.Value[1] = -2.0;
    std::vector<double> rhs(kM, 0.0);
    // Scheme 3 reads the indices as variables and combines their columns: 0.5 a0 - 2 e_3 = (1,
    // 0.5, 0, -2). Otherwise they are rows, giving (0, 0.5, 0, -2).
    if (scheme == 3) {
      for (int i = 0; i < kM; ++i) rhs[i] = 0.5 * kA[i][0];
      rhs[3] += -2.0;
    } else {
      rhs[1] = 0.5;
      rhs[3] = -2.0;
    }
    simplex_ftran_entering_dual<double>(w, nullptr);
    EXPECT_NEAR(w.PivotByCol, alpha[r], 1e-14);
    const SparseVector<double>& pc = w.Bank.PivotCol;
    ASSERT_GE(pc.Count, 0);
    for (int j = 0; j < pc.Count; ++j) {
      // The pivot entry is taken out of the list and returned in PivotByCol; the other entries
      // must equal those of the plain solve.
      EXPECT_NE(pc.Index[j], r);
      EXPECT_NEAR(pc.Value[j], alpha[pc.Index[j]], 1e-14);
    }
    if (scheme == 0) continue;
    // The norm is that of the two input values, 0.5 and -2, whether they stand for rows or
    // variables.
    EXPECT_DOUBLE_EQ(w.RhoNorm2, 0.25 + 4.0);
    // The second solve, aligned with PivotCol's list.
    SparseVector<double>& a = w.Bank.WorkVecA;
    a.Count = -1;
    for (int i = 0; i < kM; ++i) a.Value[i] = rhs[i];
    fbtran_ftran(*w.Factor, a, w.Bank.WorkVecB, 0, nullptr);
    const std::vector<double> z = dense(w.Bank.WorkVecB);
    // Value[j] belongs to the position in PivotCol's Index[j], not to RhoRow's own indices.
    for (int j = 0; j < pc.Count; ++j) EXPECT_NEAR(w.Bank.RhoRow.Value[j], z[pc.Index[j]], 1e-14);
  }
}

TEST(SimplexColumns, BasisTimesValues) {
  Env e;
  Work wk(e.env);
  const std::vector<double> x{1.5, -2, 0, 3};
  std::vector<double> acc{1, 1, 1, 1};
  // The product is added to what acc already holds. Here B x = (3, -4.5, 1, 0), so acc goes from
  // all ones to (4, -3.5, 2, 1).
  simplex_basis_multiply<double>(wk.w(), x.data(), acc.data());
  const std::vector<double> want = wk.times_basis(x);
  for (int i = 0; i < kM; ++i) EXPECT_DOUBLE_EQ(acc[i], 1 + want[i]);
}

// With the slack basis every position's column is a unit vector; stretching one
// diagonal entry of U by 1 + delta makes the check see a deviation of about delta.
TEST(SimplexColumns, ColumnCheck) {
  Env e;
  struct Case {
    double delta;
    int updates;
    int next, status, factorWord;
  };
  // The interval returned in next shrinks as the deviation grows: 50, 20, 10, then 5 at 5e-6. At
  // 1e-3, above the BigTol of 1e-5, the outcome depends on the updates since the last
  // factorization: with none, Status becomes 12; with one, FactorWord 6 asks for a refactorization
  // and Status stays 1.
  const Case cases[] = {
      {0.0, 0, 50, 1, 0}, {2e-9, 0, 50, 1, 0}, {5e-8, 0, 20, 1, 0},  {5e-7, 0, 10, 1, 0},
      {5e-6, 0, 5, 1, 0}, {1e-3, 0, 50, 12, 0}, {1e-3, 1, 50, 1, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delta);
    // A new work area per case keeps the stretched diagonal and the changed status words out of
    // the next one.
    Work wk(e.env);
    SimplexWork& w = wk.w();
    for (int p = 0; p < kM; ++p) {
      w.Factor->Header[p] = kN + p;
      w.VarStatus[kN + p] = p;
    }
    for (int j = 0; j < kN; ++j) w.VarStatus[j] = -1;
    w.FactorWord = 1;
    ASSERT_EQ(updbas_update_factor<double>(w, nullptr), 0);
    w.FactorWord = 0;
    w.Status = 1;
    w.BigTol = 1e-5;
    w.MarkowitzTol = 0.5;
    w.EndFactor = 0;
    w.Factor->UpdatesSinceFactor = c.updates;
    const int var = kN + 2;
    w.Factor->UDiag[w.VarStatus[var]] *= 1.0 + c.delta;
    int next = -1;
    simplex_check_column<double>(w, var, &next, nullptr);
    EXPECT_EQ(next, c.next);
    EXPECT_EQ(w.Status, c.status);
    EXPECT_EQ(w.FactorWord, c.factorWord);
    if (c.factorWord == 6) {
      EXPECT_EQ(w.TroubleCount, 1);
    }
    // A nonbasic variable, or none, changes nothing but the answer.
    next = -1;
    simplex_check_column<double>(w, 0, &next, nullptr);
    EXPECT_EQ(next, 50);
    simplex_check_column<double>(w, -1, &next, nullptr);
    EXPECT_EQ(next, 50);
  }
}

}  // namespace
