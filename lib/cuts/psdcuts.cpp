// PSD cuts (see psdcuts.h).
//
// The matrix has order at most 11: a dense copy, one LDL' test for semidefiniteness,
// and a shifted power iteration (at most two passes of 100 steps) for an eigenvector of
// a negative eigenvalue. The random start is seeded the same at every call.
#include "cuts/psdcuts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <new>

#include "mip/cutset.h"
#include "mip/node.h"
#include "mip/productset.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/misc_clean.h"
#include "runtime/misc_numeric.h"

namespace {

// Looks for a direction in which the moment matrix at the LP point is negative and writes it as
// one linear cut. psdcuts_separate gathers model data, senses and bounds from the node's search,
// psdcuts_find_cut builds the matrix, finds the direction and forms the cut, and only a finished
// cut goes to the cut list. The square map comes from psdcuts_build_square_map, which has to run
// before a map is passed in. The cut is written by replacing matrix entries with the expressions
// that gave their values, so both walks over the pairs must read the relations in the same order.
constexpr int kMaxOrder = 11;
constexpr double kInfinite = 1e30;
// Members narrower than this give no usable secant.
constexpr double kMinRange = 1e-6;
// A pair inconsistent with the product of the LP values by more than this is needed.
constexpr double kScreen = 1e-6;
// Eigenvalues above this are not negative enough for a cut.
constexpr double kNegEigen = -0.001;
// Eigenvector components below this are dropped before the cut is written.
constexpr double kSmallComponent = 0.01;
constexpr double kPivotTol = 1e-10;
constexpr double kCoefTol = 1e-13;
constexpr double kMinViolation = 0.001;
constexpr std::uint64_t kSeed = 43123;

using Mat = std::array<std::array<double, kMaxOrder>, kMaxOrder>;

// Eliminates on a copy, leaving the caller's matrix intact. For rows (1, 0.5) and (0.5, 0.2) the
// second pivot becomes 0.2 - 0.25 = -0.05, so the answer is false.
bool semidefinite(const Mat& M0, int N) {
  Mat M = M0;
  for (int p = 0; p < N; ++p) {
    const double piv = M[p][p];
    if (piv < -kPivotTol) return false;
    if (piv < kPivotTol) {
      // A zero pivot with a nonzero entry beside it gives a 2 by 2 minor with negative
      // determinant, so the rest of the row has to vanish; then there is nothing to eliminate.
      for (int q = p + 1; q < N; ++q)
        if (std::fabs(M[p][q]) > kPivotTol) return false;
      continue;
    }
    for (int r = p + 1; r < N; ++r) {
      const double f = M[r][p] / piv;
      for (int c = p + 1; c < N; ++c) M[r][c] -= f * M[p][c];
    }
  }
  return true;
}

// A zero vector is left as it is, which avoids a division by zero.
void normalise(double* v, int N) {
  double s = 0;
  for (int i = 0; i < N; ++i) s += v[i] * v[i];
  s = std::sqrt(s);
  if (s > 0)
    for (int i = 0; i < N; ++i) v[i] /= s;
}

// The shift of the power iteration for order 3 from Weyl's bounds on M = A + B.
double order3_shift(const Mat& M, double a) {
  // A is the border with the leading 1, with eigenvalues 0.5 - a, 0 and 0.5 + a; B is the block of
  // products, with eigenvalues 0 and the roots e1 and e2 of its 2 by 2 part.
  const double x11 = M[1][1], x22 = M[2][2], x12 = M[1][2];
  const double tr = x11 + x22, det = x11 * x22 - x12 * x12;
  const double disc = std::sqrt(std::max(0.0, tr * tr / 4 - det));
  const double e1 = tr / 2 - disc, e2 = tr / 2 + disc;
  double al[3] = {0.5 - a, 0.0, 0.5 + a};
  double be[3] = {0.0, e1, e2};
  std::sort(be, be + 3);
  double L[3], U[3];
  for (int k = 1; k <= 3; ++k) {
    double lo = -1e100, up = 1e100;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        // With both spectra ascending, the k-th eigenvalue of the sum is at least al_i + be_j when
        // i + j = k + 1 and at most that when i + j = k + 3.
        if (i + j == k + 1) lo = std::max(lo, al[i - 1] + be[j - 1]);
        if (i + j == k + 3) up = std::min(up, al[i - 1] + be[j - 1]);
      }
    L[k - 1] = lo;
    U[k - 1] = up;
  }
  // Interlacing with the product block narrows the ranges further. The cap of 0 on the smallest
  // eigenvalue relies on the caller having found the matrix not semidefinite.
  U[0] = std::min(U[0], std::min(e1, 0.0));
  L[1] = std::max(L[1], std::min(e1, 0.0));
  U[1] = std::min(U[1], std::max(e2, 0.0));
  L[2] = std::max(L[2], std::max(e2, 0.0));
  if (L[0] >= 0 || U[2] <= 0) return 0.0;
  for (int k = 0; k < 3; ++k)
    if (!(L[k] > -1e100 && U[k] < 1e100 && L[k] <= U[k])) return 0.0;
  // U[2] is positive here, so the quotient is defined. A ratio near 1 in size means the two
  // extreme eigenvalues nearly balance and a plain power iteration would hardly settle. The shift
  // lies midway between the upper two: for -1, 0.2 and 1.05 it is 0.625, giving -1.625, -0.425 and
  // 0.425, so the negative one dominates.
  const double r = U[0] / U[2];
  if (U[2] - L[2] < 0.1 * U[2] && L[0] - U[0] < -0.1 * U[0] && std::fabs(1 - std::fabs(r)) < 0.1)
    return (U[2] + (L[1] + U[1]) / 2) / 2;
  return 0.0;
}

}  // namespace

// Dividing by a negative coefficient turns the sense round: -2 x y + z <= 0 at z = 1 gives the
// value 0.5 and the sense '>', that is x y >= 0.5.
double psdcuts_product_value(const PsdInput& in, int p, char* sense) {
  const ModelData* d = in.d;
  if (p >= d->NumBilinear) {
    const int k = p - d->NumBilinear;
    productset_get_entry(in.ps, k, nullptr, nullptr, nullptr, sense, nullptr, nullptr, nullptr, nullptr);
    return productset_entry_value(in.ps, k, in.x);
  }
  const double q = d->BLCoef[p];
  double v = d->BLRhs[p];
  for (int t = d->BLStart[p]; t < d->BLStart[p + 1]; ++t) v -= d->BLVal[t] * in.x[d->BLInd[t]];
  const char s = in.senses ? in.senses[d->NumQConstrs + p] : d->BLSense[p];
  *sense = s == '=' ? '=' : ((s == '<') == (q > 0) ? '<' : '>');
  return v / q;
}

void psdcuts_find_cut(const PsdInput& in, int m, const int* cols, const PsdRelation* rel, PsdCut* out,
                      double* work) {
  out->made = false;
  out->ind.clear();
  out->val.clear();
  out->rhs = 0;
  if (m < 2 || m + 1 > kMaxOrder) return;
  const int N = m + 1;
  const double* x = in.x;
  const double* lb = in.lb;
  const double* ub = in.ub;
  auto sq = [&](int c) { return in.square_col ? in.square_col[c] : -1; };
  Mat M{};
  std::array<char, kMaxOrder * kMaxOrder> sense{};
  M[0][0] = 1;
  for (int k = 0; k < m; ++k) {
    const int c = cols[k];
    M[0][k + 1] = M[k + 1][0] = x[c];
    if (sq(c) >= 0) {
      M[k + 1][k + 1] = x[sq(c)] / in.square_fac[c];
    } else {
      // The secant of the square over the box needs finite, open bounds.
      if (lb[c] <= -kInfinite || ub[c] >= kInfinite || ub[c] - lb[c] <= kMinRange) return;
      // The secant lies on or above the square inside the box, and its weight in the cut is a
      // squared component, so using it keeps the cut valid. On [0, 4] at x = 1 it gives 4 instead
      // of 1; on [0, 1] it gives x itself.
      M[k + 1][k + 1] = (ub[c] + lb[c]) * x[c] - ub[c] * lb[c];
    }
  }
  // Off-diagonal entries and the screen: some pair must disagree with x_k x_l.
  bool inconsistent = false;
  // Runs over rel in the row order of pairs (0,1), (0,2), and so on; the loop that writes the cut
  // repeats this count.
  int r = 0;
  for (int k = 0; k < m; ++k)
    for (int l = k + 1; l < m; ++l, ++r) {
      const int ck = cols[k], cl = cols[l];
      char s = '=';
      double v = 0;
      switch (rel[r].code) {
        case kPsdZero: v = 0; break;
        case kPsdEqualsFirst: v = x[ck]; break;
        case kPsdEqualsSecond: v = x[cl]; break;
        case kPsdSumMinusOne: v = x[ck] + x[cl] - 1; break;
        default: v = psdcuts_product_value(in, rel[r].product, &s); break;
      }
      M[k + 1][l + 1] = M[l + 1][k + 1] = v;
      sense[static_cast<std::size_t>(k * kMaxOrder + l)] = s;
      const double g = x[ck] * x[cl] - v;
      // A '<' product is contradicted only when x_k x_l exceeds its value, a '>' product only when
      // it falls short, and an equation in either case. Two columns at 0.5 with a zero product
      // give g = 0.25 and pass the screen.
      if ((s != '<' && g < -kScreen) || (s != '>' && g > kScreen)) inconsistent = true;
    }
  if (!inconsistent) return;
  double xs = 0, phi = 0;
  for (int k = 1; k < N; ++k) xs += M[0][k] * M[0][k];
  for (int k = 1; k < N; ++k)
    for (int l = 1; l < N; ++l) phi += M[k][l] * M[k][l];
  const double a = std::sqrt(0.25 + xs);
  std::array<double, kMaxOrder> v{};
  // With the whole product block zero, the screen guarantees some nonzero x_k x_l, so lambda is
  // below zero and the division is defined. For x = (1, 1), a = 1.5, lambda = -1 and the
  // eigenvector is (1, -1, -1) before scaling.
  if (phi == 0) {
    // The border alone: its eigenvector of 0.5 - a.
    const double lambda = 0.5 - a;
    v[0] = 1;
    for (int k = 1; k < N; ++k) v[static_cast<std::size_t>(k)] = M[0][k] / lambda;
    for (int k = 0; k < N; ++k)
      if (std::fabs(v[static_cast<std::size_t>(k)]) < kSmallComponent) v[static_cast<std::size_t>(k)] = 0;
    normalise(v.data(), N);
    if (work) *work += 2.0 * N;
    if (lambda > kNegEigen) return;
  } else {
    if (semidefinite(M, N)) return;
    double sigma = N == 3 ? order3_shift(M, a) : 0.0;
    std::uint64_t rng = kSeed;
    std::array<double, kMaxOrder> first{};
    bool first_done = false;
    double lambda = 0;
    for (int pass = 0; pass < 2; ++pass) {
      for (int k = 0; k < N; ++k) v[static_cast<std::size_t>(k)] = 2.0 * misc_rand_double(&rng) - 1.0;
      normalise(v.data(), N);
      // Takes out the direction found in the first pass so that the second does not start towards
      // it again; an unconverged direction is not trusted for this.
      if (pass == 1 && first_done) {
        double dot = 0;
        for (int k = 0; k < N; ++k) dot += v[static_cast<std::size_t>(k)] * first[static_cast<std::size_t>(k)];
        for (int k = 0; k < N; ++k) v[static_cast<std::size_t>(k)] -= dot * first[static_cast<std::size_t>(k)];
        normalise(v.data(), N);
      }
      double rho = 0, prev = 0;
      bool converged = false;
      for (int it = 0; it < 100; ++it) {
        std::array<double, kMaxOrder> w{};
        for (int i = 0; i < N; ++i) {
          double s = -sigma * v[static_cast<std::size_t>(i)];
          for (int j = 0; j < N; ++j) s += M[i][j] * v[static_cast<std::size_t>(j)];
          w[static_cast<std::size_t>(i)] = s;
        }
        if (work) *work += 3.0 * N * N;
        rho = 0;
        double nw = 0;
        for (int i = 0; i < N; ++i) {
          rho += v[static_cast<std::size_t>(i)] * w[static_cast<std::size_t>(i)];
          nw += w[static_cast<std::size_t>(i)] * w[static_cast<std::size_t>(i)];
        }
        nw = std::sqrt(nw);
        // The shifted matrix sends v to almost nothing, so v is kept and not divided by a
        // vanishing norm.
        if (nw < 1e-10) break;
        for (int i = 0; i < N; ++i) v[static_cast<std::size_t>(i)] = w[static_cast<std::size_t>(i)] / nw;
        // The first steps are not tested, since the quotient may stand still briefly while another
        // eigenvector still takes over.
        if (it >= 6 && std::fabs(rho - prev) < 1e-6) {
          converged = true;
          break;
        }
        prev = rho;
      }
      lambda = rho + sigma;
      // A negative value ends the search, and the test after the loop decides whether it is
      // negative enough.
      if (lambda < 0.001) break;
      if (pass == 0) {
        first = v;
        first_done = converged;
        // A positive dominant eigenvalue is pushed out of the way. After an unshifted pass with
        // eigenvalues 3, 1 and -0.5 the shift is 2, leaving 1, -1 and -2.5, so the negative one
        // now dominates.
        sigma = 2 * lambda / 3;
      }
    }
    if (lambda > kNegEigen) return;
  }
  // The cut from v: drop small components, renormalise, require q = v'Mv <= -0.001.
  for (int k = 0; k < N; ++k)
    if (std::fabs(v[static_cast<std::size_t>(k)]) < kSmallComponent) v[static_cast<std::size_t>(k)] = 0;
  normalise(v.data(), N);
  // Dropping components changes the vector, so its value is computed afresh instead of relying on
  // lambda.
  double q = 0;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) q += v[static_cast<std::size_t>(i)] * M[i][j] * v[static_cast<std::size_t>(j)];
  // With fewer than two column components every pair weight is zero and no product would enter the
  // cut.
  int nonzero = 0;
  for (int k = 1; k < N; ++k) nonzero += std::fabs(v[static_cast<std::size_t>(k)]) > 1e-10 ? 1 : 0;
  if (q > kNegEigen || nonzero < 2) return;
  // sum terms >= constant.
  double constant = -v[0] * v[0], violation = -q;
  auto add = [&](int c, double a) {
    out->ind.push_back(c);
    out->val.push_back(a);
  };
  const ModelData* d = in.d;
  for (int k = 0; k < m; ++k) {
    const int c = cols[k];
    const double vk = v[static_cast<std::size_t>(k) + 1];
    add(c, 2 * v[0] * vk);
    if (sq(c) >= 0) {
      add(sq(c), vk * vk / in.square_fac[c]);
    } else {
      add(c, vk * vk * (ub[c] + lb[c]));
      constant += ub[c] * lb[c] * vk * vk;
    }
  }
  r = 0;
  for (int k = 0; k < m; ++k)
    for (int l = k + 1; l < m; ++l, ++r) {
      const double gamma = 2 * v[static_cast<std::size_t>(k) + 1] * v[static_cast<std::size_t>(l) + 1];
      if (std::fabs(gamma) <= kCoefTol) continue;
      const int ck = cols[k], cl = cols[l];
      switch (rel[r].code) {
        case kPsdZero: break;
        case kPsdEqualsFirst: add(ck, gamma); break;
        case kPsdEqualsSecond: add(cl, gamma); break;
        case kPsdSumMinusOne:
          add(ck, gamma);
          add(cl, gamma);
          constant += gamma;
          break;
        default: {
          const char s = sense[static_cast<std::size_t>(k * kMaxOrder + l)];
          // The product may be replaced by its definition only where that does not lower the
          // weighted term: an upper bound needs a positive weight, a lower bound a negative one.
          if (s == '=' || (s == '<' && gamma > 0) || (s == '>' && gamma < 0)) {
            const int p = rel[r].product;
            if (p >= d->NumBilinear) {
              int ep = 0, eq = 0, er = 0;
              double c3 = 0, c1 = 0, c2 = 0, c0 = 0;
              productset_get_entry(in.ps, p - d->NumBilinear, &ep, &eq, &er, nullptr, &c3, &c1, &c2, &c0);
              add(er, gamma * c3);
              add(ep, gamma * c1);
              add(eq, gamma * c2);
              constant -= gamma * c0;
              break;
            }
            const double qc = d->BLCoef[p];
            for (int t = d->BLStart[p]; t < d->BLStart[p + 1]; ++t) add(d->BLInd[t], -gamma * d->BLVal[t] / qc);
            constant -= gamma * d->BLRhs[p] / qc;
          } else {
            // The term at its largest over the box.
            const double mu = misc_bilinear_term_min_activity(ck, cl, lb, ub, -gamma, kInfinite);
            // An unbounded term leaves no cut. Terms already pushed stay in out, so callers must
            // go by made.
            if (mu <= -1e100) return;
            constant += mu;
            violation += mu + gamma * M[k + 1][l + 1];
          }
        }
      }
    }
  int len = static_cast<int>(out->ind.size());
  // A column can have been pushed several times, through its border term, its secant and its
  // pairs. The cleaned length may be shorter, so both vectors are cut to it.
  misc_clean_sparse_vector(&len, out->ind.data(), out->val.data(), nullptr, kCoefTol);
  out->ind.resize(static_cast<std::size_t>(len));
  out->val.resize(static_cast<std::size_t>(len));
  // Tested again because the constants put in for products may have used up the violation.
  if (!(violation > kMinViolation) || len == 0) {
    out->ind.clear();
    out->val.clear();
    return;
  }
  // Turns the inequality from terms >= constant into the '<' form that the cut list receives.
  for (double& a : out->val) a = -a;
  out->rhs = -constant;
  out->made = true;
}

void psdcuts_build_square_map(const ModelData* d, int* square_col, double* square_fac) {
  const int n = d->NumVars;
  std::fill(square_col, square_col + n, -1);
  // The square has a nonnegative weight in the cut, so only a relation bounding it from above may
  // stand for it.
  auto admit = [](char s, double q) { return s == '=' || (s == '<' && q > 0) || (s == '>' && q < 0); };
  for (int k = 0; k < d->NumQConstrs; ++k) {
    if (d->QCLinStart[k + 1] - d->QCLinStart[k] != 1 || d->QCQuadStart[k + 1] - d->QCQuadStart[k] != 1) continue;
    if (d->QCRhs[k] != 0.0) continue;
    const int t = d->QCQuadStart[k];
    if (d->QCQuadRow[t] != d->QCQuadCol[t]) continue;
    const double q = d->QCQuadVal[t], g = d->QCLinVal[d->QCLinStart[k]];
    const int z = d->QCLinInd[d->QCLinStart[k]];
    if (std::fabs(g) <= 1e-6 || !admit(d->QCSense[k], q)) continue;
    square_col[d->QCQuadRow[t]] = z;
    // For 2 x^2 - 4 z <= 0 the factor is 0.5, so x^2 <= z / 0.5 = 2 z. A later match for the same
    // column replaces an earlier one, and bilinear constraints come after quadratic ones. Factors
    // of unmatched columns are not written, so square_col has to be checked first.
    square_fac[d->QCQuadRow[t]] = -q / g;
  }
  for (int k = 0; k < d->NumBilinear; ++k) {
    if (d->BLVar1[k] != d->BLVar2[k] || d->BLStart[k + 1] - d->BLStart[k] != 1 || d->BLRhs[k] != 0.0) continue;
    const double q = d->BLCoef[k], g = d->BLVal[d->BLStart[k]];
    const int z = d->BLInd[d->BLStart[k]];
    if (std::fabs(g) <= 1e-6 || !admit(d->BLSense[k], q)) continue;
    square_col[d->BLVar1[k]] = z;
    square_fac[d->BLVar1[k]] = -q / g;
  }
}

int psdcuts_separate(MipNode* node, const double* x, const int* square_col, const double* square_fac, int m,
                     const int* cols, const PsdRelation* rel, CutList* list, int* counter, double* work) {
  MipState* s = node->owner;
  SolverEnv* env = s->model->Env;
  PsdInput in{s->model->Data,           s->product_set, s->bilinear_senses, tree_local_lower_bounds(s),
              tree_local_upper_bounds(s), x,              square_col,         square_fac};
  // The cut's vectors can run out of memory while growing; the exception is turned into an error
  // code here and does not reach the caller.
  try {
    PsdCut cut(env);
    psdcuts_find_cut(in, m, cols, rel, &cut, work);
    if (!cut.made) return 0;
    if (int rc = cutset_add_new_cut(s, static_cast<int>(cut.ind.size()), cut.ind.data(), cut.val.data(), '<',
                                    kPsdCutType, 1, list, cut.rhs, 1.0, work);
        rc != 0)
      return rc;
    // Raised only after the cut was added without error.
    if (counter) ++*counter;
    return 0;
  } catch (const std::bad_alloc&) {
    return 10001;
  }
}
