// The row-wise nonbasic copy: its invariants through seeded sequences of adds, removes,
// flips and sign switches, on plain and on compressed (common-magnitude) rows; pivot
// rows and products against a direct computation from the columns.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <random>
#include <string>
#include <vector>

#include "model/model.h"
#include "quorix_c.h"
#include "simplex/lpini.h"
#include "simplex/rowmat.h"
#include "simplex/work.h"

namespace {

struct Env {
  QRXenv* env = nullptr;
  Env() {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    QRXsetintparam(env, "LogToConsole", 0);
    EXPECT_EQ(QRXstartenv(env), 0);
  }
  ~Env() { QRXfreeenv(env); }
};

// A model of m '<' rows over the given columns, with its work area built.
struct Lp {
  QRXmodel* model = nullptr;
  Lp(QRXenv* env, int m, const std::vector<std::vector<std::pair<int, double>>>& cols) {
    const int n = static_cast<int>(cols.size());
    std::vector<int> beg, len, ind;
    std::vector<double> val, obj(n, 1.0), lb(n, 0.0), ub(n, 5.0), rhs(m, 1.0);
    std::vector<char> sense(m, '<');
    for (const auto& c : cols) {
      beg.push_back(static_cast<int>(ind.size()));
      len.push_back(static_cast<int>(c.size()));
      for (auto [r, v] : c) {
        ind.push_back(r);
        val.push_back(v);
      }
    }
    EXPECT_EQ(QRXloadmodel(env, &model, "rows", n, m, 1, 0.0, obj.data(), sense.data(), rhs.data(), beg.data(),
                           len.data(), ind.data(), val.data(), lb.data(), ub.data(), nullptr, nullptr, nullptr),
              0);
    // Rows keep the magnitudes given (scaling would break up the common ones).
    EXPECT_EQ(QRXsetintparam(QRXgetenv(model), "ScaleFlag", 0), 0);
    EXPECT_EQ(lpini_build_work(model, 1, nullptr), 0);
  }
  ~Lp() {
    work_release(&model->Simplex);
    QRXfreemodel(model);
  }
  SimplexWork& w() { return *work_model_simplex(model); }
};

// Random columns; with common > 0 most entries are +-common, the rest of two other
// magnitudes (rows then qualify for compression when long enough).
std::vector<std::vector<std::pair<int, double>>> random_columns(int m, int n, double density, double common,
                                                                unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::vector<std::pair<int, double>>> cols(n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) {
      if (u(g) >= density) continue;
      double v;
      if (common > 0) {
        const double r = u(g);
        v = r < 0.95 ? common : (r < 0.975 ? 2 * common : 0.5 * common);
      } else {
        v = 0.1 + u(g);
      }
      cols[j].push_back({i, u(g) < 0.5 ? -v : v});
    }
  return cols;
}

// The value a reader takes from slot h of row i.
double slot_value(const NonbasicRowMatrix& r, int i, std::int64_t h) {
  const bool common = r.RowOtherCount && h >= r.RowStart[i] + r.RowOtherCount[i];
  if (!common) return r.SlotVal[h];
  return (static_cast<unsigned>(r.SlotCol[h]) >> 31) ? -r.RowCommonMag[i] : r.RowCommonMag[i];
}
int slot_col(const NonbasicRowMatrix& r, std::int64_t h) { return r.SlotCol[h] & 0x7fffffff; }

// Every stored column's entries sit in their rows exactly once with value sign * a_ij;
// slots and entries map to each other; RowLen counts them.
::testing::AssertionResult invariants(const SimplexWork& w, const NonbasicRowMatrix& r) {
  const int m = w.Rows, n = w.Cols;
  std::vector<std::map<int, double>> want(m), got(m);
  for (int j = 0; j < n; ++j) {
    const int st = w.VarStatus[j];
    if (st != -1 && st != -2 && st != -3) continue;
    const double s = st == -2 ? r.Sign : 1.0;
    for (std::int64_t e = w.ColStart[j]; e < w.ColStart[j] + w.ColLen[j]; ++e) want[w.RowIndex[e]][j] = s * w.ColValue[e];
  }
  for (int i = 0; i < m; ++i) {
    for (std::int64_t h = r.RowStart[i]; h < r.RowStart[i] + r.RowLen[i]; ++h) {
      const int j = slot_col(r, h);
      const std::int64_t e = r.EntryOfSlot[h];
      if (r.SlotOfEntry[e] != h) return ::testing::AssertionFailure() << "slot maps differ in row " << i;
      if (w.RowIndex[e] != i || e < w.ColStart[j] || e >= w.ColStart[j] + w.ColLen[j])
        return ::testing::AssertionFailure() << "slot " << h << " names another entry";
      if (r.RowOtherCount) {
        const bool other = h < r.RowStart[i] + r.RowOtherCount[i];
        if (other == (r.SlotVal[h] == 0.0)) return ::testing::AssertionFailure() << "compressed layout of row " << i;
      }
      if (!got[i].emplace(j, slot_value(r, i, h)).second)
        return ::testing::AssertionFailure() << "column " << j << " twice in row " << i;
    }
    if (want[i] != got[i]) return ::testing::AssertionFailure() << "row " << i << " holds other entries";
  }
  return ::testing::AssertionSuccess();
}

class RowmatSequences : public ::testing::TestWithParam<bool> {};

TEST_P(RowmatSequences, InvariantsHoldThroughAddsRemovesAndFlips) {
  const bool compressedRows = GetParam();
  Env e;
  const int m = compressedRows ? 20 : 30, n = compressedRows ? 400 : 60;
  Lp lp(e.env, m, random_columns(m, n, compressedRows ? 0.45 : 0.15, compressedRows ? 1.0 : 0.0, 5));
  SimplexWork& w = lp.w();
  std::mt19937 g(17);
  for (int j = 0; j < n; ++j) w.VarStatus[j] = (g() % 3 == 0) ? 0 : (g() % 2 ? -1 : -2);
  ASSERT_EQ(rowmat_build(w, &w.RowMat), 0);
  NonbasicRowMatrix& r = *w.RowMat;
  EXPECT_EQ(r.RowOtherCount != nullptr, compressedRows);
  EXPECT_EQ(rowmat_is_valid(&r), 0);
  rowmat_fill(&r, w, 1, nullptr);
  ASSERT_TRUE(invariants(w, r));
  for (int op = 0; op < 600; ++op) {
    const int j = static_cast<int>(g() % static_cast<unsigned>(n));
    int& st = w.VarStatus[j];
    const unsigned kind = g() % 10;
    if (kind == 0) {
      rowmat_set_sign_mode(&r, w, r.Sign == 1.0 ? 1 : 0);
    } else if (st >= 0) {
      st = (g() % 2) ? -1 : -2;
      rowmat_add_column(&r, w, j, st == -2 ? -1.0 : 1.0);
    } else if (kind < 5) {
      rowmat_remove_column(&r, w, j);
      st = static_cast<int>(g() % static_cast<unsigned>(m));
    } else if (st == -1 || st == -2) {
      st = st == -1 ? -2 : -1;
      rowmat_flip_column(&r, w, j);
    }
    ASSERT_TRUE(invariants(w, r)) << "after operation " << op;
  }
  // Signed mode twice in a row changes nothing the second time. Slots no row uses hold
  // whatever the allocation left, NaN patterns too: the bits are compared.
  rowmat_set_sign_mode(&r, w, 1);
  std::vector<double> before(r.SlotVal, r.SlotVal + w.Nonzeros);
  rowmat_set_sign_mode(&r, w, 1);
  EXPECT_EQ(std::memcmp(before.data(), r.SlotVal, before.size() * sizeof(double)), 0);
  // Installing a start makes the copy stale, and a stale copy ignores changes.
  std::vector<int> cs(w.VarStatus, w.VarStatus + n), rs(w.VarStatus + n, w.VarStatus + n + m);
  for (int& v : cs) v = v >= 0 ? 0 : v;
  for (int& v : rs) v = v >= 0 ? 0 : v;
  ASSERT_EQ(lpini_load_start(w, cs.data(), rs.data(), nullptr, nullptr), 0);
  EXPECT_EQ(rowmat_is_valid(&r), 0);
  const std::vector<int> lens(r.RowLen, r.RowLen + m);
  for (int j = 0; j < n; ++j)
    if (w.VarStatus[j] < 0) {
      rowmat_remove_column(&r, w, j);
      break;
    }
  EXPECT_EQ(lens, std::vector<int>(r.RowLen, r.RowLen + m));
}

INSTANTIATE_TEST_SUITE_P(PlainAndCompressed, RowmatSequences, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("compressed") : std::string("plain"); });

// Everything a reader of the copy sees: per row its length, value-slot count and slots
// in order (column with sign bit, value bits, entry), and the slot of each stored entry.
std::vector<std::int64_t> layout(const SimplexWork& w, const NonbasicRowMatrix& r) {
  std::vector<std::int64_t> out;
  for (int i = 0; i < w.Rows; ++i) {
    out.push_back(r.RowLen[i]);
    out.push_back(r.RowOtherCount ? r.RowOtherCount[i] : -1);
    for (std::int64_t h = r.RowStart[i]; h < r.RowStart[i] + r.RowLen[i]; ++h) {
      std::int64_t bits;
      std::memcpy(&bits, &r.SlotVal[h], sizeof bits);
      out.insert(out.end(), {r.SlotCol[h], bits, r.EntryOfSlot[h], r.SlotOfEntry[r.EntryOfSlot[h]]});
    }
  }
  return out;
}

// A fill lays every row out in ascending column order, whatever order adds and removes
// left the slots in: pivot rows list their entries in slot order, so the runs that
// start from one fill take the same path.
TEST(Rowmat, FillLaysRowsOutInColumnOrder) {
  Env e;
  const int m = 30, n = 60;
  Lp lp(e.env, m, random_columns(m, n, 0.15, 0.0, 11));
  SimplexWork& w = lp.w();
  std::mt19937 g(29);
  for (int j = 0; j < n; ++j) w.VarStatus[j] = (g() % 3 == 0) ? 0 : static_cast<int>(-1 - g() % 3);
  ASSERT_EQ(rowmat_build(w, &w.RowMat), 0);
  NonbasicRowMatrix& r = *w.RowMat;
  ASSERT_EQ(r.RowOtherCount, nullptr);
  for (int round = 0; round < 3; ++round) {
    for (int signedMode : {1, 0}) {
      double work = 0;
      rowmat_fill(&r, w, signedMode, &work);
      EXPECT_EQ(work, 2.0 * static_cast<double>(w.Nonzeros) * w.WorkFactor);
      ASSERT_TRUE(invariants(w, r));
      for (int i = 0; i < m; ++i)
        for (std::int64_t h = r.RowStart[i] + 1; h < r.RowStart[i] + r.RowLen[i]; ++h)
          ASSERT_LT(r.SlotCol[h - 1], r.SlotCol[h]) << "row " << i << " round " << round;
    }
    // Other statuses for the next round, the slots left as adds and removes made them.
    for (int t = 0; t < n / 2; ++t) {
      const int j = static_cast<int>(g() % static_cast<unsigned>(n));
      if (w.VarStatus[j] >= 0) {
        w.VarStatus[j] = -1;
        rowmat_add_column(&r, w, j, 1.0);
      } else {
        rowmat_remove_column(&r, w, j);
        w.VarStatus[j] = 0;
      }
    }
  }
}

// A fill is the copy that storing the nonbasic columns one by one, in column order, into
// an empty copy makes: the same slots, values, entry maps and value-slot counts, bit for
// bit, in both sign modes, on short plain rows, on long plain rows (many entries per row:
// the fill keeps row positions) and on compressed rows.
struct FillCase {
  const char* name;
  int m, n;
  double density, common;
  bool compressed;
};

class RowmatFill : public ::testing::TestWithParam<FillCase> {};

TEST_P(RowmatFill, FillEqualsColumnByColumnStores) {
  const FillCase c = GetParam();
  Env e;
  Lp lp(e.env, c.m, random_columns(c.m, c.n, c.density, c.common, 23));
  SimplexWork& w = lp.w();
  std::mt19937 g(31);
  std::vector<int> status(c.n);
  for (int j = 0; j < c.n; ++j) status[j] = (g() % 3 == 0) ? 0 : static_cast<int>(-1 - g() % 3);
  ASSERT_EQ(rowmat_build(w, &w.RowMat), 0);
  NonbasicRowMatrix& r = *w.RowMat;
  ASSERT_EQ(r.RowOtherCount != nullptr, c.compressed);
  for (int signedMode : {1, 0}) {
    for (int j = 0; j < c.n; ++j) w.VarStatus[j] = status[j];
    rowmat_fill(&r, w, signedMode, nullptr);
    const std::vector<std::int64_t> filled = layout(w, r);
    // All columns basic: the fill leaves every row empty; then the columns come back.
    for (int j = 0; j < c.n; ++j) w.VarStatus[j] = 0;
    rowmat_fill(&r, w, signedMode, nullptr);
    for (int j = 0; j < c.n; ++j) {
      w.VarStatus[j] = status[j];
      if (status[j] < 0) rowmat_add_column(&r, w, j, status[j] == -2 ? -1.0 : 1.0);
    }
    EXPECT_EQ(layout(w, r), filled) << (signedMode ? "signed" : "plain") << " mode";
    ASSERT_TRUE(invariants(w, r));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, RowmatFill,
                         ::testing::Values(FillCase{"short", 30, 60, 0.15, 0.0, false},
                                           FillCase{"long", 8, 60, 0.6, 0.0, false},
                                           FillCase{"compressed", 20, 400, 0.45, 1.0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// rho'[N I] from the copy against the same product taken column by column.
TEST(Rowmat, PivotRowsAndProducts) {
  Env e;
  for (bool compressedRows : {false, true}) {
    SCOPED_TRACE(compressedRows ? "compressed" : "plain");
    const int m = compressedRows ? 20 : 30, n = compressedRows ? 400 : 60;
    Lp lp(e.env, m, random_columns(m, n, compressedRows ? 0.45 : 0.15, compressedRows ? 1.0 : 0.0, 8));
    SimplexWork& w = lp.w();
    std::mt19937 g(3);
    for (int j = 0; j < n; ++j) w.VarStatus[j] = (g() % 4 == 0) ? 0 : (g() % 2 ? -1 : -2);
    for (int i = 0; i < m; ++i) w.VarStatus[n + i] = (g() % 2) ? i : -2;
    ASSERT_EQ(rowmat_build(w, &w.RowMat), 0);
    rowmat_fill(w.RowMat, w, 1, nullptr);
    w.ArtBoundCount = 1;
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<int> oidx(n + m + 1);
    std::vector<double> oval(n + m + 1);
    for (int k : {1, 1, 3, m / 2}) {
      for (int dense : {0, 1})
        for (int negate : {0, 1}) {
          std::vector<int> rows;
          std::vector<double> vals;
          std::set<int> pick;
          while (static_cast<int>(pick.size()) < k) pick.insert(static_cast<int>(g() % static_cast<unsigned>(m)));
          for (int i : pick) {
            rows.push_back(i);
            vals.push_back(k == 1 && dense ? 3.0 : u(g));  // one-row cases with |v| >= 1 and < 1
          }
          SparseVector<double> rho{k, rows.data(), vals.data()};
          SparseVector<double> out{0, oidx.data(), oval.data()};
          int structural = -1;
          double work = 0;
          const std::int64_t sum = rowmat_sum_row_lengths(w.RowMat, k, rows.data());
          rowmat_pivot_row(w.RowMat, w, dense, sum, negate, rho, out, &structural, 1e-12, &work);
          EXPECT_GT(work, 0.0);
          const double s = negate ? -1.0 : 1.0;
          std::map<int, double> want, got;
          for (int j = 0; j < n; ++j) {
            const int st = w.VarStatus[j];
            if (st != -1 && st != -2 && st != -3) continue;
            double a = 0;
            bool touches = false;
            for (std::int64_t x = w.ColStart[j]; x < w.ColStart[j] + w.ColLen[j]; ++x)
              for (int t = 0; t < k; ++t)
                if (rows[t] == w.RowIndex[x]) {
                  a += vals[t] * w.ColValue[x] * (st == -2 ? -1.0 : 1.0);
                  touches = true;
                }
            if (touches && std::fabs(a) > 1e-12) want[j] = s * a;
          }
          for (int t = 0; t < k; ++t) want[n + rows[t]] = s * vals[t] * (w.VarStatus[n + rows[t]] == -2 ? -1.0 : 1.0);
          for (int q = 0; q < out.Count; ++q) got[out.Index[q]] = out.Value[q];
          ASSERT_EQ(want.size(), got.size()) << "k=" << k << " dense=" << dense;
          for (auto [j, v] : want) EXPECT_NEAR(got[j], v, 1e-12) << j;
          EXPECT_EQ(structural, out.Count - k);
        }
    }
    // The ranging form of the pivot row, dense and sparse, against the same product.
    {
      std::vector<int> rows{1, 4, 7};
      std::vector<double> vals{0.5, -1.5, 2.0};
      SparseVector<double> rho{3, rows.data(), vals.data()};
      std::vector<double> ref(n + m, 0.0);
      for (int j = 0; j < n; ++j) {
        const int st = w.VarStatus[j];
        if (st != -1 && st != -2 && st != -3) continue;
        for (std::int64_t x = w.ColStart[j]; x < w.ColStart[j] + w.ColLen[j]; ++x)
          for (int t = 0; t < 3; ++t)
            if (rows[t] == w.RowIndex[x]) ref[j] += vals[t] * w.ColValue[x] * (st == -2 ? -1.0 : 1.0);
      }
      for (int t = 0; t < 3; ++t) ref[n + rows[t]] = vals[t];
      std::vector<int> sidx(n + m + 1);
      std::vector<double> sval(n + m + 1, 7.0);
      SparseVector<double> outD{0, sidx.data(), sval.data()};
      double opsD = -1;
      rowmat_sa_pivot_row(1, w, w.RowMat, rho, outD, &opsD, 1e-12);
      EXPECT_EQ(outD.Count, -1);
      EXPECT_GT(opsD, 0.0);
      for (int j = 0; j < n + m; ++j) EXPECT_NEAR(sval[j], ref[j], 1e-12) << j;
      SparseVector<double> outS{0, sidx.data(), sval.data()};
      rowmat_sa_pivot_row(0, w, w.RowMat, rho, outS, nullptr, 1e-12);
      std::map<int, double> got;
      for (int q = 0; q < outS.Count; ++q) got[sidx[q]] = sval[q];
      for (int j = 0; j < n + m; ++j) EXPECT_NEAR(got.count(j) ? got[j] : 0.0, std::fabs(ref[j]) > 1e-12 ? ref[j] : 0.0, 1e-12);
      for (int j = 0; j < n + m; ++j) EXPECT_EQ(w.SuperMark[j], 0);
    }
    // d -= y'[N I].
    std::vector<double> y(m), d(n + m, 0.0), ref(n + m, 0.0);
    for (int i = 0; i < m; ++i) y[i] = (i % 3 == 0) ? 0.0 : u(g);
    rowmat_subtract_products(w.RowMat, d.data(), y.data(), 1e-12);
    for (int i = 0; i < m; ++i)
      if (y[i] != 0.0) ref[n + i] -= y[i];
    for (int j = 0; j < n; ++j) {
      const int st = w.VarStatus[j];
      if (st != -1 && st != -2 && st != -3) continue;
      for (std::int64_t x = w.ColStart[j]; x < w.ColStart[j] + w.ColLen[j]; ++x)
        ref[j] -= y[w.RowIndex[x]] * w.ColValue[x] * (st == -2 ? -1.0 : 1.0);
    }
    for (int j = 0; j < n + m; ++j) EXPECT_NEAR(d[j], ref[j], 1e-12);
    // Bound flips through the flip-add pair.
    int j = 0;
    while (w.VarStatus[j] != -1) ++j;
    std::vector<double> dense(m, 0.0);
    SparseVector<double> dv{-1, nullptr, dense.data()};
    rowmat_flip_add_dense(w.RowMat, dv, w, j, 2.0);
    w.VarStatus[j] = -2;
    EXPECT_TRUE(invariants(w, *w.RowMat));
    std::vector<int> list(m), marks(m, 0);
    std::vector<double> values(m, 0.0);
    const int cnt = rowmat_flip_add_sparse(w.RowMat, 0, list.data(), values.data(), marks.data(), w, j, -2.0);
    w.VarStatus[j] = -1;
    EXPECT_TRUE(invariants(w, *w.RowMat));
    EXPECT_EQ(cnt, w.ColLen[j]);
    for (int t = 0; t < cnt; ++t) EXPECT_EQ(values[list[t]], -dense[list[t]]);
  }
}

// Compression starts at rows whose common magnitude covers 128 n/(n+m) entries.
TEST(Rowmat, CommonMagnitudeThreshold) {
  Env e;
  for (int perRow : {120, 119}) {
    const int m = 8, n = 120;
    std::vector<std::vector<std::pair<int, double>>> cols(n);
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < perRow; ++j) cols[j].push_back({i, j % 2 ? 1.0 : -1.0});
    Lp lp(e.env, m, cols);
    SimplexWork& w = lp.w();
    ASSERT_EQ(rowmat_build(w, &w.RowMat), 0);
    EXPECT_EQ(w.RowMat->RowOtherCount != nullptr, perRow == 120) << perRow;
  }
}

}  // namespace
