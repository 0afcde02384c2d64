// The model data seen as a smooth nonlinear program: counts, bounds, start, and the
// values and first and second derivatives of the objective and the constraints.
// Entries are produced in one fixed order in pattern and value mode alike.
#include "barrier/nlpapi.h"

#include <cstdint>

#include "model/model.h"

namespace {

// Half-width of the box whose midpoint is the start.
constexpr double kStartBox = 1e6;
// Distance of the start from its only finite bound.
constexpr double kStartOffset = 100;

const ModelData* data(const SolverModel* model) { return model->Data; }

// Added up in 64 bits, as the sum of the column lengths may exceed an int.
std::int64_t linear_nonzeros(const ModelData* d) {
  std::int64_t nz = 0;
  for (int j = 0; j < d->NumVars; ++j) nz += d->ColLen[j];
  return nz;
}

// Constraint bounds of a row with sense s and right-hand side r (stored form).
void sense_bounds(char s, double r, double* lo, double* up) {
  *lo = s == '=' || s == '>' ? r : -kNlpInfinity;
  *up = s == '=' || s == '<' ? r : kNlpInfinity;
}

}  // namespace

// Each output is optional, and the row counter i advances whether or not an array is given. The
// order of the four row blocks must match nlpapi_constraint_values, nlpapi_jacobian and
// nlpapi_hessian, which number the rows the same way.
void nlpapi_get_problem(const SolverModel* model, int* n_out, double* lb, double* ub, int* m_out, double* clower,
                        double* cupper, std::int64_t* jac_count, std::int64_t* hess_count) {
  const ModelData* d = data(model);
  const int n = d->NumVars;
  const int m = d->NumConstrs + d->NumCones + d->NumQConstrs + d->NumBilinear;
  if (n_out) *n_out = n;
  if (m_out) *m_out = m;
  if (lb)
    for (int j = 0; j < n; ++j) lb[j] = d->Lb[j];
  if (ub)
    for (int j = 0; j < n; ++j) ub[j] = d->Ub[j];
  int i = 0;
  for (int r = 0; r < d->NumConstrs; ++r, ++i) {
    // A linear row is either an equality or upper-bounded: right-hand side 4 gives [4, 4] for '='
    // and [-1e30, 4] otherwise. Quadratic and bilinear rows go through sense_bounds instead and
    // can be lower-bounded.
    if (clower) clower[i] = d->Sense[r] == '=' ? d->Rhs[r] : -kNlpInfinity;
    if (cupper) cupper[i] = d->Rhs[r];
  }
  for (int c = 0; c < d->NumCones; ++c, ++i) {
    if (clower) clower[i] = -kNlpInfinity;
    if (cupper) cupper[i] = 0;
  }
  for (int q = 0; q < d->NumQConstrs; ++q, ++i) {
    double lo, up;
    sense_bounds(d->QCSense[q], d->QCRhs[q], &lo, &up);
    if (clower) clower[i] = lo;
    if (cupper) cupper[i] = up;
  }
  for (int b = 0; b < d->NumBilinear; ++b, ++i) {
    double lo, up;
    sense_bounds(d->BLSense[b], d->BLRhs[b], &lo, &up);
    if (clower) clower[i] = lo;
    if (cupper) cupper[i] = up;
  }
  // This count must equal the number of put calls in nlpapi_jacobian, because callers size their
  // arrays before the entries are produced.
  if (jac_count) {
    std::int64_t nz = linear_nonzeros(d);
    if (d->NumCones > 0) nz += d->ConeStart[d->NumCones];
    for (int q = 0; q < d->NumQConstrs; ++q) {
      nz += d->QCLinStart[q + 1] - d->QCLinStart[q];
      // A square has one partial derivative and a product of two variables has two. A row with
      // x0*x0, x0*x1 and one linear term thus counts 1 + 2 + 1 = 4.
      for (int k = d->QCQuadStart[q]; k < d->QCQuadStart[q + 1]; ++k) nz += d->QCQuadRow[k] == d->QCQuadCol[k] ? 1 : 2;
    }
    for (int b = 0; b < d->NumBilinear; ++b)
      nz += d->BLStart[b + 1] - d->BLStart[b] + (d->BLVar1[b] == d->BLVar2[b] ? 1 : 2);
    *jac_count = nz;
  }
  if (hess_count) {
    // One entry for each stored objective term, bilinear product, cone member and quadratic term.
    // Linear terms have no second derivative and add nothing.
    std::int64_t nz = d->NumQNZs + d->NumBilinear;
    if (d->NumCones > 0) nz += d->ConeStart[d->NumCones];
    if (d->NumQConstrs > 0) nz += d->QCQuadStart[d->NumQConstrs];
    *hess_count = nz;
  }
}

// The tests run from the most to the least bounded case. Bounds [0, 10] give 5, [-5, 1e30] give 0,
// [0, 1e30] give 100 and [-1e30, 0] give -100.
void nlpapi_starting_point(int n, const double* lb, const double* ub, double* x) {
  for (int j = 0; j < n; ++j) {
    const double l = lb[j], u = ub[j];
    if (l > -kStartBox && u < kStartBox)
      x[j] = 0.5 * (l + u);
    else if (l < -1 && u > 1)
      x[j] = 0;
    else if (l > -kStartBox)
      x[j] = l + kStartOffset;
    else
      x[j] = u - kStartOffset;
  }
}

double nlpapi_objective(const SolverModel* model, int n, const double* x) {
  const ModelData* d = data(model);
  double f = d->ObjCon;
  for (int j = 0; j < n; ++j) f += d->Obj[j] * x[j];
  // The factor 0.5 applies to squares and mixed terms alike: a stored value 4 on x0*x0 at x0 = 3
  // adds 0.5 * 4 * 9 = 18.
  for (int k = 0; k < d->NumQNZs; ++k) f += 0.5 * d->QVal[k] * x[d->QRow[k]] * x[d->QCol[k]];
  return f;
}

void nlpapi_objective_gradient(const SolverModel* model, int n, const double* x, double* grad) {
  const ModelData* d = data(model);
  for (int j = 0; j < n; ++j) grad[j] = d->Obj[j];
  for (int k = 0; k < d->NumQNZs; ++k) {
    const int r = d->QRow[k], s = d->QCol[k];
    // Each factor of the term receives its own partial derivative. For a square both updates hit
    // the same entry: value 4 at x = 3 adds 6 twice, and 12 is the slope of 2x^2 there.
    grad[r] += 0.5 * d->QVal[k] * x[s];
    grad[s] += 0.5 * d->QVal[k] * x[r];
  }
}

void nlpapi_constraint_values(const SolverModel* model, int m, int n, const double* x, double* g) {
  const ModelData* d = data(model);
  // The matrix is stored by column, so a linear row is gathered piecemeal over the loop on j and
  // must start at zero.
  for (int i = 0; i < m; ++i) g[i] = 0;
  for (int j = 0; j < n; ++j)
    for (std::int64_t e = d->ColStart[j]; e < d->ColStart[j] + d->ColLen[j]; ++e)
      g[d->RowIndex[e]] += d->ColValue[e] * x[j];
  int i = d->NumConstrs;
  for (int c = 0; c < d->NumCones; ++c, ++i) {
    // The first member listed for a cone is its head, the one with the negative square. A head of
    // 5 with members 3 and 4 gives -25 + 9 + 16 = 0, exactly on the boundary.
    const int h = d->ConeMember[d->ConeStart[c]];
    double v = -x[h] * x[h];
    for (int k = d->ConeStart[c] + 1; k < d->ConeStart[c + 1]; ++k) v += x[d->ConeMember[k]] * x[d->ConeMember[k]];
    g[i] = v;
  }
  for (int q = 0; q < d->NumQConstrs; ++q, ++i) {
    double v = 0;
    // Unlike the objective, constraint terms carry no factor 0.5, and the derivative routines
    // below rely on that.
    for (int k = d->QCQuadStart[q]; k < d->QCQuadStart[q + 1]; ++k)
      v += d->QCQuadVal[k] * x[d->QCQuadRow[k]] * x[d->QCQuadCol[k]];
    for (int k = d->QCLinStart[q]; k < d->QCLinStart[q + 1]; ++k) v += d->QCLinVal[k] * x[d->QCLinInd[k]];
    g[i] = v;
  }
  for (int b = 0; b < d->NumBilinear; ++b, ++i) {
    double v = d->BLCoef[b] * x[d->BLVar1[b]] * x[d->BLVar2[b]];
    for (int k = d->BLStart[b]; k < d->BLStart[b + 1]; ++k) v += d->BLVal[k] * x[d->BLInd[k]];
    g[i] = v;
  }
}

// The count argument is ignored, so the arrays must already hold the number of entries reported by
// nlpapi_get_problem. Entries for the same row and variable are not merged, for example when a
// variable occurs in both a quadratic and a linear term; whoever assembles the matrix has to add
// them.
std::int64_t nlpapi_jacobian(const SolverModel* model, int, int n, const double* x, std::int64_t, int* row, int* col,
                             double* values) {
  const ModelData* d = data(model);
  std::int64_t t = 0;
  // The position t is the only link between a value and its row and column, so it advances
  // identically in both modes.
  auto put = [&](int i, int j, double v) {
    if (values) {
      values[t] = v;
    } else {
      row[t] = i;
      col[t] = j;
    }
    ++t;
  };
  // x is only read in value mode.
  auto at = [&](int j) { return values ? x[j] : 0.0; };
  for (int j = 0; j < n; ++j)
    for (std::int64_t e = d->ColStart[j]; e < d->ColStart[j] + d->ColLen[j]; ++e) put(d->RowIndex[e], j, d->ColValue[e]);
  int i = d->NumConstrs;
  for (int c = 0; c < d->NumCones; ++c, ++i) {
    const int h = d->ConeMember[d->ConeStart[c]];
    put(i, h, -2 * at(h));
    for (int k = d->ConeStart[c] + 1; k < d->ConeStart[c + 1]; ++k) put(i, d->ConeMember[k], 2 * at(d->ConeMember[k]));
  }
  // Writes the derivatives of q x_r x_s. With q = 3, x_r = 2 and x_s = 5 the entries are 15 for r
  // and 6 for s; if r equals s, the single entry is 2 * 3 * 2 = 12. The branch depends on indices
  // alone, never on values, which keeps the pattern fixed.
  auto product = [&](int i, int r, int s, double q) {
    if (r == s) {
      put(i, r, 2 * q * at(r));
    } else {
      put(i, r, q * at(s));
      put(i, s, q * at(r));
    }
  };
  for (int q = 0; q < d->NumQConstrs; ++q, ++i) {
    for (int k = d->QCQuadStart[q]; k < d->QCQuadStart[q + 1]; ++k)
      product(i, d->QCQuadRow[k], d->QCQuadCol[k], d->QCQuadVal[k]);
    for (int k = d->QCLinStart[q]; k < d->QCLinStart[q + 1]; ++k) put(i, d->QCLinInd[k], d->QCLinVal[k]);
  }
  for (int b = 0; b < d->NumBilinear; ++b, ++i) {
    product(i, d->BLVar1[b], d->BLVar2[b], d->BLCoef[b]);
    for (int k = d->BLStart[b]; k < d->BLStart[b + 1]; ++k) put(i, d->BLInd[k], d->BLVal[k]);
  }
  return t;
}

// Blocks follow in the order objective, cones, quadratic constraints, bilinear rows. As in the
// Jacobian, repeated pairs stay separate entries that have to be summed.
void nlpapi_hessian(const SolverModel* model, int, int, const double* y, std::int64_t, int* first, int* second,
                    double sigma, double* values) {
  const ModelData* d = data(model);
  std::int64_t t = 0;
  auto put = [&](int a, int b, double v) {
    if (values) {
      values[t] = v;
    } else {
      first[t] = a;
      second[t] = b;
    }
    ++t;
  };
  // The multipliers are touched in value mode only, so y may be null when just the pattern is
  // wanted.
  auto mult = [&](int i) { return values ? y[i] : 0.0; };
  for (int k = 0; k < d->NumQNZs; ++k) {
    const int r = d->QRow[k], s = d->QCol[k];
    // The term is 0.5 q x_r x_s, so its second derivative is q on the diagonal and 0.5 q off it. A
    // mixed pair is written once and stands for both symmetric positions.
    put(r, s, r == s ? sigma * d->QVal[k] : 0.5 * sigma * d->QVal[k]);
  }
  // Linear rows are skipped here, yet y still has their multipliers in front, so the index must
  // start behind them.
  int i = d->NumConstrs;
  for (int c = 0; c < d->NumCones; ++c, ++i) {
    const int h = d->ConeMember[d->ConeStart[c]];
    put(h, h, -2 * mult(i));
    for (int k = d->ConeStart[c] + 1; k < d->ConeStart[c + 1]; ++k) put(d->ConeMember[k], d->ConeMember[k], 2 * mult(i));
  }
  for (int q = 0; q < d->NumQConstrs; ++q, ++i)
    for (int k = d->QCQuadStart[q]; k < d->QCQuadStart[q + 1]; ++k) {
      const int r = d->QCQuadRow[k], s = d->QCQuadCol[k];
      // With no factor 0.5 in the constraint, a square doubles: coefficient 3 and multiplier 2
      // give 12 for x_r^2 and 6 for a mixed product.
      put(r, s, (r == s ? 2 : 1) * mult(i) * d->QCQuadVal[k]);
    }
  for (int b = 0; b < d->NumBilinear; ++b, ++i) {
    const int r = d->BLVar1[b], s = d->BLVar2[b];
    // Only the product of a bilinear row is curved, so its linear part adds no entry.
    put(r, s, (r == s ? 2 : 1) * mult(i) * d->BLCoef[b]);
  }
}
