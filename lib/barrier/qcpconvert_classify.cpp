// Form codes of small quadratic constraints (at most two linear and two quadratic
// terms): ratio forms, product lower bounds, squares below a linear variable and
// products with a binary square, some normalised in place so that a chosen coefficient
// becomes -1; and the switching binaries of continuous columns (rows x - a z <= 0 with
// a > 0) that promote ratio forms and squares to their indicator forms.
#include <algorithm>
#include <cmath>
#include <new>

#include "barrier/qcpconvert.h"
#include "barrier/qcpconvert_mip.h"
#include "model/marray.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "presolve/preputil_rows.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/param.h"

namespace {

// Absolute tolerance for values meant to be exactly 0 or 1. The comparisons in about_zero are
// strict, so 1e-10 itself already counts as nonzero.
constexpr double kEps = 1e-10;
// A binary square's partner factors need a lower bound above this for form 8.
constexpr double kForm8Lower = 0.01;

bool about_zero(double v) { return v > -kEps && v < kEps; }
// A model without a VType array is treated as all continuous.
char type_of(const ModelData* d, int j) { return d->VType ? d->VType[j] : 'C'; }
bool binary(const ModelData* d, int j) { return type_of(d, j) == 'B'; }
bool continuous(const ModelData* d, int j) { return type_of(d, j) == 'C'; }

// Per column the binary of its first row x - a z <= 0 (a > 0, rhs 0), or -1.
void build_switch_map(const ModelData* d, EnvVector<int>& map, SolverEnv* env, double* work) {
  const int m = d->NumConstrs, n = d->NumVars;
  // The matrix is walked by column, so the entries of a row turn up one at a time. These arrays
  // gather what is known of each row so far; once a row is excluded it stays so.
  EnvVector<char> excluded(static_cast<std::size_t>(m) + 1, 0, EnvAllocator<char>(env));
  EnvVector<int> row_bin(static_cast<std::size_t>(m) + 1, -1, EnvAllocator<int>(env));
  EnvVector<int> row_var(static_cast<std::size_t>(m) + 1, -1, EnvAllocator<int>(env));
  for (int i = 0; i < m; ++i) excluded[static_cast<std::size_t>(i)] = d->Sense[i] == '=' || !about_zero(d->Rhs[i]);
  for (int j = 0; j < n; ++j) {
    for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p) {
      const auto i = static_cast<std::size_t>(d->RowIndex[p]);
      const double a = d->ColValue[p];
      if (work) *work += 1;
      if (excluded[i]) continue;
      if (binary(d, j)) {
        // The row x - 5 z <= 0 gives a = -5 at z and 1 at x. A positive coefficient or a second
        // binary breaks the pattern; the other column needs coefficient 1 and lower bound 0, so
        // that z = 0 forces x = 0.
        if (a > 0 || row_bin[i] >= 0) excluded[i] = 1;
        else row_bin[i] = j;
      } else if (row_var[i] >= 0 || std::fabs(a - 1.0) > kEps || !about_zero(d->Lb[j])) {
        excluded[i] = 1;
      } else {
        row_var[i] = j;
      }
    }
  }
  map.assign(static_cast<std::size_t>(n) + 1, -1);
  for (int i = 0; i < m; ++i) {
    const auto r = static_cast<std::size_t>(i);
    if (excluded[r] || row_bin[r] < 0 || row_var[r] < 0) continue;
    int& e = map[static_cast<std::size_t>(row_var[r])];
    // The lowest-numbered row wins; later rows that switch the same column are ignored.
    if (e == -1) e = row_bin[r];
  }
}

// Form 6 (q x^2 - t <= 0 with x switched off by z) becomes the perspective form
// q x^2 - z t <= 0 (form 7): the same for z = 1, and for z = 0 both force x = 0. The
// quadratic arrays are built anew, the linear ones compacted in place.
int perspective_merge(SolverModel* model, int* forms, const int* indicator) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  const int nqc = d->NumQConstrs;
  int total = 0;
  // A form 6 constraint ends with two quadratic terms, its square and the new product, whatever
  // else is copied unchanged.
  for (int k = 0; k < nqc; ++k) total += forms[k] == kQcFormSquareIndicator ? 2 : d->QCQuadStart[k + 1] - d->QCQuadStart[k];
  int *qrow = nullptr, *qcol = nullptr;
  double* qval = nullptr;
  // All three arrays are allocated before the model is touched, so a failure here leaves its
  // constraints as they were.
  if (!marray_make(env, qrow, std::max(total, 1), 0) || !marray_make(env, qcol, std::max(total, 1), 0) ||
      !marray_make(env, qval, std::max(total, 1), 0.0)) {
    marray_free(env, qrow);
    marray_free(env, qcol);
    marray_free(env, qval);
    return 10001;
  }
  misc_free_row_matrix(model);
  int wq = 0, wl = 0;
  for (int k = 0; k < nqc; ++k) {
    // Both ends are read before the starts are overwritten. Entry k + 1 still holds its old value
    // here, since the loop has only rewritten entries up to k.
    const int q0 = d->QCQuadStart[k], q1 = d->QCQuadStart[k + 1];
    const int l0 = d->QCLinStart[k], l1 = d->QCLinStart[k + 1];
    d->QCQuadStart[k] = wq;
    d->QCLinStart[k] = wl;
    // With switch z, 0.5 x^2 - t <= 0 turns into -z t + 0.5 x^2 <= 0. The linear term moves into
    // the product, so wl does not advance and the constraint has no linear part left. The -1
    // relies on the scaling done for form 5.
    if (forms[k] == kQcFormSquareIndicator) {
      const int x = d->QCQuadRow[q0], t = d->QCLinInd[l0];
      qrow[wq] = indicator[x], qcol[wq] = t, qval[wq++] = -1.0;
      qrow[wq] = x, qcol[wq] = x, qval[wq++] = d->QCQuadVal[q0];
      forms[k] = kQcFormPerspective;
      continue;
    }
    for (int p = q0; p < q1; ++p) qrow[wq] = d->QCQuadRow[p], qcol[wq] = d->QCQuadCol[p], qval[wq++] = d->QCQuadVal[p];
    // Safe in place because wl never runs ahead of p.
    for (int p = l0; p < l1; ++p) d->QCLinInd[wl] = d->QCLinInd[p], d->QCLinVal[wl++] = d->QCLinVal[p];
  }
  d->QCQuadStart[nqc] = wq;
  d->QCLinStart[nqc] = wl;
  marray_free(env, d->QCQuadRow);
  marray_free(env, d->QCQuadCol);
  marray_free(env, d->QCQuadVal);
  d->QCQuadRow = qrow;
  d->QCQuadCol = qcol;
  d->QCQuadVal = qval;
  d->QCQuadCap = std::max(total, 1);
  d->NumQCNZs = wl + wq;
  return 0;
}

}  // namespace

namespace {
int classify(SolverModel* model, int* forms, QcFormCounts* counts, const int* indicator, double* work);
}  // namespace

int qcpconvert_classify(SolverModel* model, int* forms, QcFormCounts* counts, const int* indicator, double* work) {
  try {
    return classify(model, forms, counts, indicator, work);
  } catch (const std::bad_alloc&) {
    return 10001;
  }
}

namespace {
int classify(SolverModel* model, int* forms, QcFormCounts* counts, const int* indicator, double* work) {
  *counts = QcFormCounts{};
  ModelData* d = model->Data;
  SolverEnv* env = model->Env;
  const int nqc = d->NumQConstrs;
  // Noted at the start because perspective_merge frees the row matrix, after which the test would
  // fail.
  const bool had_rows = d->RowStart != nullptr;
  bool changed = false;
  for (int k = 0; k < nqc; ++k) {
    forms[k] = 0;
    const int l0 = d->QCLinStart[k], nl = d->QCLinStart[k + 1] - l0;
    const int q0 = d->QCQuadStart[k], nq = d->QCQuadStart[k + 1] - q0;
    if (work) *work += 1;
    if (nl > 2 || nq > 2) continue;
    int* qa = d->QCQuadRow + q0;
    int* qb = d->QCQuadCol + q0;
    double* qv = d->QCQuadVal + q0;
    double& r = d->QCRhs[k];
    // The switching forms hold only for '<' rows: a '>' or '=' row would grow the feasible set.
    const bool le = !d->QCSense || d->QCSense[k] == '<';
    if (nl == 2 && nq == 1) {
      // Counts the shape before the ratio test, so count[1] can exceed the number of constraints
      // marked 1.
      ++counts->count[1];
      if (qcpconvert_match_ratio_form(nl, d->QCLinInd + l0, d->QCLinVal + l0, nq, qa, qb, qv, d->Lb, r, d->Ub) == 1)
        forms[k] = 1;
      continue;
    }
    if (nl == 0 && nq == 1 && qa[0] != qb[0]) {
      const double mcoef = qv[0];
      // With both factors nonnegative, -2 x y <= -6 becomes -x y <= -3, that is x y >= 3. The
      // divisor is positive, so the sense holds. The scaling is kept even when form 4 is then
      // refused.
      if (mcoef < -kEps && d->Lb[qa[0]] >= -kEps && d->Lb[qb[0]] >= -kEps && r < 0) {
        r /= -mcoef;
        qv[0] = -1.0;
        changed = true;
        if (le && (!continuous(d, qa[0]) || !continuous(d, qb[0]))) forms[k] = 4;
        if (forms[k] == 4) ++counts->count[4];
      }
      continue;
    }
    if (nl == 1 && nq == 1 && qa[0] == qb[0]) {
      const int t = d->QCLinInd[l0], x = qa[0];
      double& c = d->QCLinVal[l0];
      if (le && x != t && qv[0] > 0 && c < -kEps && about_zero(r) && d->Lb[x] > -kEps && d->Lb[t] > -kEps) {
        r = 0.0;
        // The square must be divided before c is overwritten: 2 x^2 - 4 t <= 0 becomes 0.5 x^2 - t
        // <= 0.
        qv[0] /= -c;
        c = -1.0;
        forms[k] = 5;
        ++counts->count[5];
        changed = true;
      }
      continue;
    }
    // The product has to be stored first and the square second; the reverse order is not
    // recognised and stays form 0.
    if (nl == 0 && nq == 2 && qa[0] != qb[0] && qa[1] == qb[1]) {
      const int a = qa[0], b = qb[0], z = qa[1];
      if (z == a || z == b || !about_zero(r) || !(qv[0] < -kEps) || !(qv[1] > 0)) continue;
      if (binary(d, z)) {
        if (le && (d->Lb[a] > kForm8Lower || d->Lb[b] > kForm8Lower)) {
          r = 0.0;
          // Again the order matters: -2 a b + 6 z^2 <= 0 becomes -a b + 3 z^2 <= 0.
          qv[1] /= -qv[0];
          qv[0] = -1.0;
          forms[k] = 8;
          ++counts->count[8];
          changed = true;
        }
      } else if (continuous(d, z)) {
        const auto side = [&](int bin, int other) {
          return binary(d, bin) && continuous(d, other) && d->Lb[other] >= -kEps && d->Obj[other] >= -kEps;
        };
        // Only the count rises for a constraint already in perspective shape; its entry in forms
        // stays 0.
        if (side(a, b) || side(b, a)) ++counts->count[7];
      }
    }
  }
  const bool own_map = indicator == nullptr;
  // Declared outside the branch below because indicator points into it until perspective_merge has
  // run.
  EnvVector<int> own{EnvAllocator<int>(env)};
  // Without forms 1 or 5 no map is built and indicator may stay null; count[6] is then 0, so the
  // merge below is not reached.
  if (counts->count[1] > 0 || counts->count[5] > 0) {
    if (!indicator) {
      build_switch_map(d, own, env, work);
      indicator = own.data();
    }
    for (int k = 0; k < nqc; ++k) {
      // The ratio match has put the variable with coefficient 1 first, so the first linear index
      // is the x to look up.
      if (forms[k] == 1 && indicator[d->QCLinInd[d->QCLinStart[k]]] >= 0) {
        forms[k] = 2;
        --counts->count[1];
        ++counts->count[2];
      } else if (forms[k] == 5) {
        const int x = d->QCQuadRow[d->QCQuadStart[k]];
        if (indicator[x] >= 0) {
          forms[k] = 6;
          --counts->count[5];
          ++counts->count[6];
        } else if (continuous(d, x)) {
          // A continuous x without a switch drops to form 0, while an integer one keeps form 5.
          // The scaled coefficients stay either way.
          forms[k] = 0;
          --counts->count[5];
        }
      }
    }
  }
  // Needs a strict majority of form 6: 3 of 5 constraints pass, 2 of 4 do not. A map supplied by
  // the caller rules the merge out.
  if (own_map && param_int<param_row("MIQCPMethod")>(env) <= 0 && 2 * counts->count[6] > nqc) {
    if (int rc = perspective_merge(model, forms, indicator); rc != 0) return rc;
    counts->count[7] += counts->count[6];
    counts->count[6] = 0;
    changed = true;
    d = model->Data;
  }
  // Rebuilds the row matrix only for a model that came with one, then sorts its rows again, as the
  // rebuild starts from the changed data.
  if (changed && had_rows) {
    if (int rc = misc_build_row_matrix(model); rc != 0) return rc;
    if (int rc = preputil_sort_model_rows_binaries(model, d->VType, nullptr); rc != 0) return rc;
  }
  return 0;
}
}  // namespace
