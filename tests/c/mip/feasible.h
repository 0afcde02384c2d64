#pragma once
// Checks a model's X against the model data read back through the public interface:
// every row, bound and integrality within tolerances that scale with the values.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "quorix_c.h"

namespace mipcheck {

// The first violation found, or "" when x (one value per column) meets every row,
// bound and integrality of m.
inline std::string violation_of(QRXmodel* m, const std::vector<double>& x, double feastol = 1e-6,
                                double inttol = 1e-5) {
  int n = 0, rows = 0, nz = 0;
  if (QRXgetintattr(m, "NumVars", &n) || QRXgetintattr(m, "NumConstrs", &rows)) return "no sizes";
  if (static_cast<int>(x.size()) < n) return "short vector";
  std::vector<double> lb(n + 1), ub(n + 1), rhs(rows + 1);
  std::vector<char> vt(n + 1), sense(rows + 1);
  if (QRXgetdblattrarray(m, "LB", 0, n, lb.data()) || QRXgetdblattrarray(m, "UB", 0, n, ub.data()) ||
      QRXgetcharattrarray(m, "VType", 0, n, vt.data()))
    return "no column data";
  if (rows > 0 && (QRXgetdblattrarray(m, "RHS", 0, rows, rhs.data()) ||
                   QRXgetcharattrarray(m, "Sense", 0, rows, sense.data())))
    return "no row data";
  for (int j = 0; j < n; ++j) {
    const double tol = feastol * std::max(1.0, std::fabs(x[j]));
    if (x[j] < lb[j] - tol || x[j] > ub[j] + tol) return "bound of column " + std::to_string(j);
    if (vt[j] != 'C' && std::fabs(x[j] - std::round(x[j])) > inttol) return "integrality of column " + std::to_string(j);
  }
  if (rows == 0) return "";
  if (QRXgetconstrs(m, &nz, nullptr, nullptr, nullptr, 0, rows)) return "no matrix size";
  std::vector<int> beg(rows + 1), ind(nz + 1);
  std::vector<double> val(nz + 1);
  if (QRXgetconstrs(m, &nz, beg.data(), ind.data(), val.data(), 0, rows)) return "no matrix";
  beg[rows] = nz;
  for (int i = 0; i < rows; ++i) {
    double act = 0, scale = std::fabs(rhs[i]);
    for (int k = beg[i]; k < beg[i + 1]; ++k) {
      act += val[k] * x[ind[k]];
      scale = std::max(scale, std::fabs(val[k] * x[ind[k]]));
    }
    const double tol = feastol * std::max(1.0, scale);
    if ((sense[i] != '>' && act > rhs[i] + tol) || (sense[i] != '<' && act < rhs[i] - tol))
      return "row " + std::to_string(i);
  }
  return "";
}

// The first violation of m's X, or "".
inline std::string violation(QRXmodel* m, double feastol = 1e-6, double inttol = 1e-5) {
  int n = 0;
  if (QRXgetintattr(m, "NumVars", &n)) return "no sizes";
  std::vector<double> x(n + 1);
  if (QRXgetdblattrarray(m, "X", 0, n, x.data())) return "no X";
  return violation_of(m, x, feastol, inttol);
}

}  // namespace mipcheck
