// The refusals of the end-of-presolve rebuild of quadratic constraints, found before
// the rebuild changes anything: a quadratic equality that cannot be linearized (10021
// without NonConvex 2), a nonconvex objective or constraint that may neither stay as a
// convex constraint, a cone or a ratio form, nor be linearized (10020 without NonConvex
// 2). The model is read only.
#include "barrier/qcpverdict.h"

#include <cmath>
#include <cstdint>

#include "barrier/barqp.h"
#include "barrier/qcpconvert.h"
#include "model/classify.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

// Slack around zero: a right-hand side up to 1e-10 counts as nonpositive, and a lower bound down
// to -1e-10 counts as nonnegative.
constexpr double kZeroTol = 1e-10;
// A continuous factor whose bounds span more than this is costed like an unbounded one.
constexpr double kWideRange = 1e8;
constexpr double kInf = 1e30;

// Linear needs no test: the constraint has no products, or it is an equality let through by
// NonConvex 2. Test can only stay if it is convex or one of the tolerated forms. TestOrLinearize
// is settled once the total size of the linearization is known; what remains of it then goes
// through the test.
enum class Treat { Linear, Test, TestOrLinearize, Linearize };

// Without a type array every column counts as continuous. An integer column with bounds inside [0,
// 1] qualifies as well as a declared binary.
bool binary(const ModelData* d, int j) {
  const char t = d->VType ? d->VType[j] : 'C';
  return t != 'C' && d->Lb[j] >= 0.0 && d->Ub[j] <= 1.0;
}

// 1 when every product term has at most one non-binary factor; adds the auxiliary
// variables and rows its linearization needs.
int count_linearization(const ModelData* d, int k, const int* a, const int* b, const double* q, char sense,
                        double* vars, double* rows) {
  int ok = 1;
  for (int t = 0; t < k; ++t) {
    const bool ba = binary(d, a[t]), bb = binary(d, b[t]);
    // One such term decides the result. The callers use the counts only when the result is 1, so
    // the scan may simply go on.
    if (!ba && !bb) {
      *vars += 1;
      ok = 0;
      continue;
    }
    // x * x = x on {0, 1}, so the square turns into a linear coefficient and needs no column or
    // row.
    if (a[t] == b[t]) continue;  // a binary square
    // An inequality has to hold the product from one side only, an equality from both. For x y + 2
    // u v = 1 over four binaries this adds 2 columns and 4 rows.
    if (ba && bb) {
      *vars += 1;
      *rows += sense == '=' ? 2 : 1;
      continue;
    }
    const int x = ba ? b[t] : a[t];
    // Without tight finite bounds the product takes the larger formulation: a range of [0, 2e8]
    // costs 3 columns and 4 rows. With bounds [0, 10] and sense '<', a coefficient of -2 costs 1
    // column and 2 rows, a coefficient of 2 only 1 row.
    if (d->Ub[x] - d->Lb[x] > kWideRange || d->Lb[x] <= -kInf || d->Ub[x] >= kInf) {
      *vars += 3;
      *rows += 4;
    } else if (sense == '=') {
      *vars += 1;
      *rows += 3;
    } else {
      *vars += 1;
      *rows += q[t] < 0 ? 2 : 1;
    }
  }
  return ok;
}

int refuse(SolverEnv* env, int code) {
  char text[512];
  errors_default_text(code, text, static_cast<int>(sizeof(text)));
  // The text is passed as an argument, not as the format, so a percent sign in it is printed as it
  // stands.
  errors_printf(env, code, 1, "%s", text);
  return code;
}

// One constraint of kind test that is not convex: 1 when it may stay all the same (a
// ratio form, a cone with one negative square or one product of known sign).
int stays_nonconvex(const ModelData* d, int nl, int* lind, double* lval, int nq, EnvVector<int>& f,
                    EnvVector<int>& g, EnvVector<double>& q, double r, int rotbilin) {
  // x = x^2 for a binary: nonnegative binary linear terms fold into the squares.
  bool fold = r <= kZeroTol;
  // The fold is all or nothing: one non-binary variable or negative coefficient keeps the whole
  // linear part, which then leaves only the ratio form below.
  for (int t = 0; t < nl && fold; ++t) fold = binary(d, lind[t]) && lval[t] >= 0.0;
  if (fold && nl > 0) {
    for (int t = 0; t < nl; ++t) {
      int at = -1;
      for (int s = 0; s < static_cast<int>(f.size()); ++s)
        if (f[s] == lind[t] && g[s] == lind[t]) at = s;
      if (at >= 0) {
        // Merging keeps one entry per square, because the sign test below looks at entries one by
        // one. For a binary x, -3 x^2 + 5 x becomes 2 x^2 and no longer counts as a negative
        // square.
        q[static_cast<std::size_t>(at)] += lval[t];
      } else {
        f.push_back(lind[t]);
        g.push_back(lind[t]);
        q.push_back(lval[t]);
      }
    }
    nl = 0;
    nq = static_cast<int>(f.size());
  }
  // Only a purely quadratic constraint with a nonpositive right-hand side can be a cone.
  if (r > kZeroTol || nl > 0)
    return qcpconvert_match_ratio_form(nl, lind, lval, nq, f.data(), g.data(), q.data(), d->Lb, r, d->Ub) == 1;
  int count = 0, products = 0, squares = 0, binary_squares = 0;
  for (int t = 0; t < nq; ++t) {
    if (f[t] != g[t]) {
      ++products;
      // A product uses up the single exception by itself; a positive result of the sign test
      // pushes the count past it.
      count += 1 + qcpconvert_product_sign_bounds(t, g.data(), f.data(), q.data(), d->Lb, d->Ub, 0);
      continue;
    }
    if (std::fabs(q[t]) > 1e-13) {
      ++squares;
      binary_squares += binary(d, f[t]) ? 1 : 0;
    }
    // A negative square counts twice when its variable may be negative: x^2 - z^2 <= 0 stays with
    // z >= 0 (count 1) but not with z >= -1 (count 2).
    if (q[t] < 0) count += 1 + (d->Lb[f[t]] < -kZeroTol ? 1 : 0);
  }
  if (count > 1) return 0;
  if (products == 0) return 1;
  const int rot = rotbilin < 0 ? 0 : rotbilin;
  // With a setting of 1, the rewrite applies only when there are at least two squares and all of
  // them are over binaries; a larger setting applies it to every cone with a product.
  if (rot == 0 || (rot == 1 && (binary_squares != squares || squares < 2))) return 1;
  return 2;  // rewritten as bilinear terms, never refused
}

}  // namespace

int qcpverdict_rebuild_refusal(SolverModel* model, int effort) {
  if (misc_model_is_continuous(model)) return 0;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int nonconvex = param_int<param_row("NonConvex")>(env);
  const int prelin = param_int<param_row("PreQLinearize")>(env);
  const int rotbilin = param_int<param_row("QUOR_PAR_ROTCONEASBILIN")>(env);
  // SOS constraints count as rows here. The sizes are doubles, so the caps derived from them
  // cannot overflow an int.
  const double n = d->NumVars, m = static_cast<double>(d->NumConstrs) + d->NumSOS;
  double var_cap, row_cap;
  if (effort > 1) {
    var_cap = row_cap = 2000010000.0;
  } else if (effort == 1 && n < 1000) {
    // For n = 500 the cap is 60000 columns; from n = 1000 on the factor drops to 10, which gives
    // 20000.
    var_cap = 100 * n + 10000;
    row_cap = 100 * m + 10000;
  } else if (effort == 1 && n < 1000000 && m < 1000000) {
    var_cap = 10 * n + 10000;
    row_cap = 10 * m + 10000;
  } else {
    var_cap = n + 10000;
    row_cap = m + 10000;
  }
  const int nqc = d->NumQConstrs;
  EnvVector<Treat> treat(static_cast<std::size_t>(nqc) + 1, Treat::Linear, EnvAllocator<Treat>(env));
  double vars = 0, rows = 0, obj_vars = 0, obj_rows = 0;
  // The objective is counted apart from the constraints because it has limits of its own below.
  const int obj_lin = d->NumQNZs > 0 &&
                      count_linearization(d, d->NumQNZs, d->QRow, d->QCol, d->QVal, '<', &obj_vars, &obj_rows);
  bool any_test = false;
  for (int k = 0; k < nqc; ++k) {
    const int q0 = d->QCQuadStart[k], nq = d->QCQuadStart[k + 1] - q0;
    if (nq == 0) continue;
    const char sense = d->QCSense[k];
    double v = 0, r = 0;
    if (count_linearization(d, nq, d->QCQuadRow + q0, d->QCQuadCol + q0, d->QCQuadVal + q0, sense, &v, &r)) {
      treat[static_cast<std::size_t>(k)] = sense == '=' ? Treat::Linearize : Treat::TestOrLinearize;
      vars += v;
      rows += r;
    } else if (sense != '=') {
      treat[static_cast<std::size_t>(k)] = Treat::Test;
      any_test = true;
    } else if (nonconvex < 2) {
      // This is known from the terms alone, so it is reported before any factorization is spent on
      // a convexity test.
      return refuse(env, QRX_ERROR_QCP_EQUALITY_CONSTRAINT);
    }
  }
  // When PreQLinearize is positive and no constraint depends on the convexity test alone,
  // everything is linearized whatever its size.
  const bool all_lin = prelin > 0 && !any_test;
  bool obj_linearized = false;
  if (prelin != 0 && (all_lin || (rows < row_cap && vars < var_cap))) {
    for (Treat& t : treat)
      if (t == Treat::TestOrLinearize) t = Treat::Linearize;
    // Otherwise the objective must need fewer columns than the model has and fewer rows than it
    // has linear constraints, which is tighter than the caps: with n = 200, 199 product columns
    // pass and 200 do not.
    obj_linearized = obj_lin && (all_lin || (obj_vars < n && obj_rows < d->NumConstrs));
  }
  if (d->NumQNZs > 0 && !obj_linearized) {
    BarQHolder* h = nullptr;
    CholeskyFactor* f = nullptr;
    const int rc = barqp_check_constraint_psd(model, 1, d->NumQNZs, d->QRow, d->QCol, d->QVal, nullptr, nullptr, &h,
                                              &f, nullptr);
    barqp_free_factor_and_state(env, h, f);
    if (rc == QRX_ERROR_Q_NOT_PSD) {
      // A nonconvex objective is still acceptable when it can be linearized or NonConvex is 2.
      if (!(prelin != 0 && obj_lin) && nonconvex < 2) return rc;
    } else if (rc != 0) {
      return rc;
    }
    // The test can return 0 and yet have been stopped early, so the model's status has to be read
    // as well.
    if (model->Status == 9 || model->Status == 11 || model->Status == 16) return model->Status;
  }
  // Shared by all constraints; it must be all zero when the next one starts.
  EnvVector<int> mark(static_cast<std::size_t>(d->NumVars) + 1, 0, EnvAllocator<int>(env));
  for (int k = 0; k < nqc; ++k) {
    const Treat t = treat[static_cast<std::size_t>(k)];
    if (t != Treat::Test && t != Treat::TestOrLinearize) continue;
    const int q0 = d->QCQuadStart[k], nq = d->QCQuadStart[k + 1] - q0;
    const int l0 = d->QCLinStart[k], nl = d->QCLinStart[k + 1] - l0;
    // A '>' constraint is read as '<' of its negation.
    const double sign = d->QCSense[k] == '>' ? -1.0 : 1.0;
    // These are copies, so the negation here and the folding in stays_nonconvex leave the model
    // untouched.
    EnvVector<int> f(d->QCQuadRow + q0, d->QCQuadRow + q0 + nq, EnvAllocator<int>(env));
    EnvVector<int> g(d->QCQuadCol + q0, d->QCQuadCol + q0 + nq, EnvAllocator<int>(env));
    EnvVector<double> q(d->QCQuadVal + q0, d->QCQuadVal + q0 + nq, EnvAllocator<double>(env));
    for (double& v : q) v *= sign;
    EnvVector<int> lind(d->QCLinInd + l0, d->QCLinInd + l0 + nl, EnvAllocator<int>(env));
    EnvVector<double> lval(d->QCLinVal + l0, d->QCLinVal + l0 + nl, EnvAllocator<double>(env));
    for (double& v : lval) v *= sign;
    // Every variable of the matrix gets a diagonal entry.
    for (int s = 0; s < nq; ++s)
      if (f[s] == g[s]) mark[static_cast<std::size_t>(f[s])] = 1;
    // The padded copy serves the test only; f, g and q keep the original terms for
    // stays_nonconvex.
    EnvVector<int> tr(f), tc(g);
    EnvVector<double> tv(q);
    for (int s = 0; s < nq; ++s)
      for (const int j : {f[s], g[s]})
        if (!mark[static_cast<std::size_t>(j)]) {
          // A lone product x y gets the entries (x, x, 0) and (y, y, 0). The mark prevents a
          // second diagonal entry for a variable that occurs in several terms.
          mark[static_cast<std::size_t>(j)] = 1;
          tr.push_back(j);
          tc.push_back(j);
          tv.push_back(0.0);
        }
    // tr names every marked variable, so clearing costs the length of the constraint and not the
    // number of columns.
    for (const int j : tr) mark[static_cast<std::size_t>(j)] = 0;
    BarQHolder* h = nullptr;
    CholeskyFactor* fac = nullptr;
    const int rc = barqp_check_constraint_psd(model, 0, static_cast<int>(tr.size()), tr.data(), tc.data(), tv.data(),
                                              nullptr, nullptr, &h, &fac, nullptr);
    barqp_free_factor_and_state(env, h, fac);
    if (rc != 0 && rc != QRX_ERROR_Q_NOT_PSD) return rc;
    if (model->Status == 9 || model->Status == 11 || model->Status == 16) return model->Status;
    if (rc == 0) continue;
    // Not convex, but linearization is still open to it.
    if (t == Treat::TestOrLinearize && prelin != 0) continue;
    const double r = sign * d->QCRhs[k];
    const int stays = stays_nonconvex(d, nl, lind.data(), lval.data(), nq, f, g, q, r, rotbilin);
    if (stays == 0 && nonconvex < 2) return QRX_ERROR_Q_NOT_PSD;
  }
  return 0;
}
