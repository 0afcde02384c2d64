#pragma once
// Models for the tests of scaling, warm starts, the fingerprint and the statistics:
// a started quiet environment, seeded random models in stored form, and a snapshot
// of every stored value to compare bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "model/lifecycle.h"
#include "model/model.h"
#include "quorix_c.h"

namespace mfix {

inline int collect(char* msg, void* data) {
  static_cast<std::vector<std::string>*>(data)->emplace_back(msg);
  return 0;
}

// A started environment without console output; models made here log into `lines`.
struct Env {
  QRXenv* env = nullptr;
  std::vector<std::string> lines;
  Env() {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    EXPECT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
    EXPECT_EQ(QRXstartenv(env), 0);
  }
  ~Env() { QRXfreeenv(env); }
  void watch(QRXmodel* m) { EXPECT_EQ(QRXsetlogcallbackfuncenv(QRXgetenv(m), collect, &lines), 0); }
  bool logged(const std::string& line) const {
    for (const auto& l : lines)
      if (l == line) return true;
    return false;
  }
};

// Column-wise data of a model in the caller's terms.
struct Spec {
  int n = 0, m = 0, sense = 1;
  std::vector<double> obj, lb, ub, rhs;
  std::vector<char> rsense, vtype;
  std::vector<std::int64_t> beg;
  std::vector<int> len, ind;
  std::vector<double> val;
  std::vector<int> qrow, qcol;
  std::vector<double> qval;
};

// Magnitudes over eight decades, signs mixed; bounds finite, one-sided or free.
inline Spec random_spec(std::uint64_t seed, int n, int m, double density, bool quad = false) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  auto mag = [&]() {
    const double v = std::pow(10.0, -4.0 + 8.0 * u(g)) * (1.0 + u(g));
    return u(g) < 0.5 ? -v : v;
  };
  Spec s;
  s.n = n;
  s.m = m;
  s.sense = u(g) < 0.5 ? 1 : -1;
  for (int j = 0; j < n; ++j) {
    s.obj.push_back(u(g) < 0.2 ? 0.0 : mag());
    const double r = u(g);
    double l = -std::floor(10 * u(g)), h = l + 1 + std::floor(100 * u(g) * u(g));
    if (r < 0.2) l = -1e30;                 // only an upper bound: stored negated when scaled
    else if (r < 0.3) h = 1e30;
    else if (r < 0.35) l = -1e30, h = 1e30;
    s.lb.push_back(l);
    s.ub.push_back(h);
    s.beg.push_back(static_cast<std::int64_t>(s.ind.size()));
    int count = 0;
    for (int i = 0; i < m; ++i)
      if (u(g) < density) {
        s.ind.push_back(i);
        s.val.push_back(mag());
        ++count;
      }
    s.len.push_back(count);
  }
  for (int i = 0; i < m; ++i) {
    const double r = u(g);
    s.rsense.push_back(r < 0.4 ? '<' : (r < 0.8 ? '>' : '='));
    s.rhs.push_back(u(g) < 0.1 ? 0.0 : mag());
  }
  if (quad)
    for (int j = 0; j < n; ++j) {
      if (u(g) < 0.5) {
        s.qrow.push_back(j);
        s.qcol.push_back(j);
        s.qval.push_back(std::fabs(mag()));
      }
      if (j + 1 < n && u(g) < 0.2) {
        s.qrow.push_back(j);
        s.qcol.push_back(j + 1);
        s.qval.push_back(mag());
      }
    }
  return s;
}

inline QRXmodel* load(QRXenv* env, Spec& s) {
  QRXmodel* model = nullptr;
  EXPECT_EQ(model_load_quiet(env, &model, 1, 1, "spec", s.n, s.m, s.sense, 0.0, s.obj.data(),
                             s.rsense.data(), s.rhs.data(), s.beg.data(), s.len.data(), s.ind.data(),
                             s.val.data(), s.lb.data(), s.ub.data(), s.vtype.empty() ? nullptr : s.vtype.data(),
                             static_cast<int>(s.qval.size()), s.qrow.data(), s.qcol.data(), s.qval.data(),
                             nullptr, nullptr, 1),
            0);
  QRXsetintparam(QRXgetenv(model), "OutputFlag", 0);
  return model;
}

// Every stored value of the linear and quadratic data, column by column.
struct Snapshot {
  std::vector<double> obj, lb, ub, rhs, val, q;
  std::vector<int> rows;
  std::vector<unsigned char> flags;
  int negated = 0;
};

inline Snapshot snapshot(const ModelData* d) {
  Snapshot s;
  for (int j = 0; j < d->NumVars; ++j) {
    s.obj.push_back(d->Obj[j]);
    s.lb.push_back(d->Lb[j]);
    s.ub.push_back(d->Ub[j]);
    s.flags.push_back(d->InfFlags[j]);
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q) {
      s.rows.push_back(d->RowIndex[q]);
      s.val.push_back(d->ColValue[q]);
    }
  }
  for (int i = 0; i < d->NumConstrs; ++i) s.rhs.push_back(d->Rhs[i]);
  for (int k = 0; k < d->NumQNZs; ++k) s.q.push_back(d->QVal[k]);
  s.negated = d->NegatedCols;
  return s;
}

// Bitwise equality of two double vectors (-0.0 and 0.0 differ, as they should here).
inline ::testing::AssertionResult same_bits(const std::vector<double>& a, const std::vector<double>& b,
                                            const char* what) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << what << ": sizes differ";
  for (std::size_t k = 0; k < a.size(); ++k)
    if (std::memcmp(&a[k], &b[k], sizeof(double)) != 0)
      return ::testing::AssertionFailure() << what << "[" << k << "]: " << a[k] << " vs " << b[k];
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult same_data(const Snapshot& a, const Snapshot& b) {
  for (auto r : {same_bits(a.obj, b.obj, "obj"), same_bits(a.lb, b.lb, "lb"), same_bits(a.ub, b.ub, "ub"),
                 same_bits(a.rhs, b.rhs, "rhs"), same_bits(a.val, b.val, "matrix"), same_bits(a.q, b.q, "q")})
    if (!r) return r;
  if (a.rows != b.rows) return ::testing::AssertionFailure() << "row indices differ";
  return ::testing::AssertionSuccess();
}

inline bool power_of_two(double x) {
  int e = 0;
  return x > 0 && std::frexp(x, &e) == 0.5;
}

}  // namespace mfix
