#pragma once
// Enumeration oracle of the presolve soundness tests: a model's data read back through
// the interface, a feasibility test within 1e-9, and the best point over every integral
// value of every column (all columns integral, semi-integral, or semi-continuous with
// integral optima).
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "quorix_c.h"

namespace mipenum {

// Data of a model for enumeration: bounds, types, rows, SOS.
struct Plain {
  int n = 0, m = 0;
  double objcon = 0;
  std::vector<double> c, lb, ub, rhs;
  std::vector<char> vt, sense;
  std::vector<std::vector<std::pair<int, double>>> rows;
  std::vector<int> sostype;
  std::vector<std::vector<int>> sos;
};

inline Plain plain(QRXmodel* model) {
  Plain p;
  QRXgetintattr(model, "NumVars", &p.n);
  QRXgetintattr(model, "NumConstrs", &p.m);
  QRXgetdblattr(model, "ObjCon", &p.objcon);
  p.c.resize(p.n);
  p.lb.resize(p.n);
  p.ub.resize(p.n);
  p.vt.resize(p.n);
  p.rhs.resize(p.m);
  p.sense.resize(p.m);
  QRXgetdblattrarray(model, "Obj", 0, p.n, p.c.data());
  QRXgetdblattrarray(model, "LB", 0, p.n, p.lb.data());
  QRXgetdblattrarray(model, "UB", 0, p.n, p.ub.data());
  QRXgetcharattrarray(model, "VType", 0, p.n, p.vt.data());
  QRXgetdblattrarray(model, "RHS", 0, p.m, p.rhs.data());
  QRXgetcharattrarray(model, "Sense", 0, p.m, p.sense.data());
  p.rows.resize(p.m);
  for (int i = 0; i < p.m; ++i) {
    int nz = 0, beg[2];
    QRXgetconstrs(model, &nz, nullptr, nullptr, nullptr, i, 1);
    std::vector<int> ind(nz + 1);
    std::vector<double> val(nz + 1);
    QRXgetconstrs(model, &nz, beg, ind.data(), val.data(), i, 1);
    for (int k = 0; k < nz; ++k) p.rows[i].push_back({ind[k], val[k]});
  }
  int nsos = 0;
  QRXgetintattr(model, "NumSOS", &nsos);
  for (int s = 0; s < nsos; ++s) {
    int nummembers = 0, type = 0, beg = 0;
    QRXgetsos(model, &nummembers, &type, &beg, nullptr, nullptr, s, 1);
    std::vector<int> ind(nummembers + 1);
    std::vector<double> w(nummembers + 1);
    QRXgetsos(model, &nummembers, &type, &beg, ind.data(), w.data(), s, 1);
    p.sostype.push_back(type);
    p.sos.push_back(std::vector<int>(ind.begin(), ind.begin() + nummembers));
  }
  return p;
}

inline bool feasible(const Plain& p, const std::vector<double>& x) {
  const double tol = 1e-9;
  for (int j = 0; j < p.n; ++j) {
    const double v = x[j];
    if (p.vt[j] == 'S' || p.vt[j] == 'N') {
      if (std::fabs(v) > tol && (v < p.lb[j] - tol || v > p.ub[j] + tol)) return false;
    } else if (v < p.lb[j] - tol || v > p.ub[j] + tol) {
      return false;
    }
    if (p.vt[j] != 'C' && std::fabs(v - std::round(v)) > tol) return false;
  }
  for (int i = 0; i < p.m; ++i) {
    double a = 0;
    for (auto [j, v] : p.rows[i]) a += v * x[j];
    if ((p.sense[i] != '>' && a > p.rhs[i] + tol) || (p.sense[i] != '<' && a < p.rhs[i] - tol)) return false;
  }
  for (std::size_t s = 0; s < p.sos.size(); ++s) {
    std::vector<int> nz;
    for (std::size_t k = 0; k < p.sos[s].size(); ++k)
      if (std::fabs(x[p.sos[s][k]]) > tol) nz.push_back(static_cast<int>(k));
    if (p.sostype[s] == 1 && nz.size() > 1) return false;
    if (p.sostype[s] == 2 && (nz.size() > 2 || (nz.size() == 2 && nz[1] != nz[0] + 1))) return false;
  }
  return true;
}

inline double objective(const Plain& p, const std::vector<double>& x) {
  double v = p.objcon;
  for (int j = 0; j < p.n; ++j) v += p.c[j] * x[j];
  return v;
}

// Best point over every integral value of every column within its bounds (all columns
// integral, semi-integral or semi-continuous with integral optima in these models).
inline bool enumerate(const Plain& p, std::vector<double>* best, double* best_obj) {
  std::vector<double> x(p.n);
  bool found = false;
  std::function<void(int)> rec = [&](int j) {
    if (j == p.n) {
      if (!feasible(p, x)) return;
      const double v = objective(p, x);
      if (!found || v < *best_obj - 1e-12) *best_obj = v, *best = x, found = true;
      return;
    }
    const double lo = (p.vt[j] == 'N' || p.vt[j] == 'S') ? std::min(0.0, p.lb[j]) : p.lb[j];
    for (double v = std::ceil(lo); v <= p.ub[j] + 1e-9; v += 1) {
      x[j] = v;
      rec(j + 1);
    }
  };
  rec(0);
  return found;
}

}  // namespace mipenum
