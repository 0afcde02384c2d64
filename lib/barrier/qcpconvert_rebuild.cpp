// The rebuild of a presolved model's quadratic parts, in the order of a run:
//   classify  each constraint (linear, test, test-or-linearize, linearize; an equality
//             that cannot be linearized needs NonConvex 2) and count what linearizing
//             would add;
//   decide    whether linearizable constraints and the objective are linearized (size
//             caps from the effort level, PreQLinearize);
//   objective convexity test; a nonconvex objective is linearized, or with NonConvex 2
//             moved into q(x) - t <= 0 with t in the objective, which ends the run;
//   test      each remaining constraint: a convex one stays (diagonal within PSDTol
//             adjusted by QUOR_PAR_QPSDADJUST), a nonconvex one stays as a ratio form
//             or a cone with one negative square or one product of known sign, else it
//             is linearized, made bilinear or rewritten (NonConvex 2), or refused (10020);
//   write     the constraints that stay, in order, in place of the old list;
//   rewrite   the others through the product table: linear rows over product columns,
//             bilinear constraints, general constraints term by term;
//   split     long separable convex constraints into one product column per square;
//   tie       the product columns to their products.
// Constraints are read in '<' or '=' form: a '>' constraint is negated first, so that
// every sign rule reads one way (a positive square on the '<' side is convex).
#include "barrier/qcpconvert_rebuild.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "barrier/barqp.h"
#include "barrier/qcpconvert.h"
#include "model/lpchg.h"
#include "model/lpchgquad.h"
#include "model/model.h"
#include "presolve/qlinearization.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/misc_clean.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"

namespace {

constexpr int kInfeasible = 3;
constexpr int kOutOfMemory = 10001;
// A coefficient or right-hand side within this of zero counts as zero.
constexpr double kZeroTol = 1e-10;
// Linear terms and merged sums at most this in magnitude are dropped.
constexpr double kDropTol = 1e-13;
// A column with ub - lb at most this counts as fixed.
constexpr double kFixedTol = 1e-13;
// A non-binary factor with a range above this gets the SOS form instead of McCormick rows.
constexpr double kWideRange = 1e8;
constexpr double kInf = 1e30;
// Size caps without limit (effort above 1).
constexpr double kNoCap = 2000010000.0;

enum class Treat { Linear, Test, TestOrLinearize, Linearize, Bilinear, General, Stay };

using CharString = std::basic_string<char, std::char_traits<char>, EnvAllocator<char>>;

// One constraint in '<' or '=' form.
struct QcCopy {
  EnvVector<int> lind;
  EnvVector<double> lval;
  EnvVector<int> qa, qb;
  EnvVector<double> qv;
  char sense;
  double rhs;
  CharString name;
  Treat treat = Treat::Linear;
  explicit QcCopy(SolverEnv* env)
      : lind{EnvAllocator<int>(env)}, lval{EnvAllocator<double>(env)}, qa{EnvAllocator<int>(env)},
        qb{EnvAllocator<int>(env)}, qv{EnvAllocator<double>(env)}, name{EnvAllocator<char>(env)} {}
};

bool limit_status(int s) { return s == 9 || s == 11 || s == 16; }

bool is_binary(const char* types, const double* lb, const double* ub, int j) {
  const char t = types ? types[j] : 'C';
  // Semi-continuous and semi-integer columns may sit at 0 outside [lb, ub]: never binary.
  return t != 'C' && t != 'S' && t != 'N' && lb[j] >= 0.0 && ub[j] <= 1.0;
}

// Binary for folding and rewriting: type 'B', or 'I' with both bounds in {0, 1}.
bool strict_binary(const ModelData* d, int j) {
  const char t = d->VType ? d->VType[j] : 'C';
  if (t == 'B') return true;
  const auto zero_one = [](double v) { return v == 0.0 || v == 1.0; };
  return t == 'I' && zero_one(d->Lb[j]) && zero_one(d->Ub[j]);
}

// A semi-continuous or semi-integer column with lb = ub > 0 may still be 0: not fixed.
bool fixed(const ModelData* d, int j) {
  const char t = d->VType ? d->VType[j] : 'C';
  if ((t == 'S' || t == 'N') && d->Lb[j] > 0.0) return false;
  return d->Ub[j] - d->Lb[j] <= kFixedTol;
}
bool wide(const ModelData* d, int j) { return d->Ub[j] - d->Lb[j] > kWideRange; }

int fail_with(SolverEnv* env, int code) {
  char text[512];
  errors_default_text(code, text, static_cast<int>(sizeof(text)));
  errors_printf(env, code, 1, "%s", text);
  return code;
}

// The product sense a term q needs in a constraint of this sense ('<' or '=').
char product_sense(char sense, double q) {
  if (sense == '=') return '=';
  return q > 0 ? '>' : '<';
}

// The sign test of a single-term constraint: nonconvex by its one quadratic term (an
// equality, a product of two columns, or a square on the nonconvex side of '<' with a
// linear part or a column that can be negative). Read in '<' form.
bool single_term_nonconvex(const QcCopy& c, const double* lb) {
  if (c.qv.size() != 1) return false;
  if (c.sense == '=' || c.qa[0] != c.qb[0]) return true;
  return c.qv[0] < 0 && (!c.lind.empty() || lb[c.qa[0]] < 0);
}

class Rebuild {
 public:
  Rebuild(SolverModel* pm, int effort)
      : pm_(pm), env_(pm->Env), effort_(effort), copies_(EnvAllocator<QcCopy>(pm->Env)) {}
  ~Rebuild() { qlinearization_free(env_, &table_); }

  int run(int* obj_flag, int* readd_flag);

 private:
  int classify();
  int test_objective(bool* moved);
  int move_objective();
  int test_constraint(QcCopy& c);
  int nonconvex_shape(QcCopy& c, bool* stays, bool* rewrite);
  int write_stays();
  int rewrite();
  int linearize_objective();
  int emit_linear(EnvVector<int>& ind, EnvVector<double>& val, char sense, double rhs, const char* name);
  int linearize_constraint(const QcCopy& c);
  int general_constraint(const QcCopy& c, int* readd);
  int separable_split();
  int product(int v, int w, char sense, int kind, double obj, int* z) {
    return qlinearization_product_column(env_, pm_, table_, v, w, sense, kind, z, obj);
  }

  SolverModel* pm_;
  SolverEnv* env_;
  int effort_;
  EnvVector<QcCopy> copies_;
  ProductTable* table_ = nullptr;
  int nonconvex_ = 0, prelin_ = 0, psdadjust_ = 0;
  bool obj_linearizable_ = false, obj_linearize_ = false;
  double vars_ = 0, rows_ = 0, obj_vars_ = 0, obj_rows_ = 0;
  double hint_ = 0;
};

int Rebuild::classify() {
  const ModelData* d = pm_->Data;
  const char* types = d->VType;
  if (d->NumQNZs > 0)
    obj_linearizable_ = qcpconvert_count_linearization(d->NumQNZs, d->QRow, d->QCol, d->QVal, types, d->Lb, d->Ub,
                                                       '<', &obj_vars_, &obj_rows_) == 1;
  copies_.reserve(static_cast<std::size_t>(d->NumQConstrs));
  for (int k = 0; k < d->NumQConstrs; ++k) {
    copies_.emplace_back(env_);
    QcCopy& c = copies_.back();
    const double sign = d->QCSense[k] == '>' ? -1.0 : 1.0;
    c.sense = d->QCSense[k] == '=' ? '=' : '<';
    c.rhs = sign * d->QCRhs[k];
    if (d->QCNames && d->QCNames[k]) c.name.assign(d->QCNames[k]);
    for (int p = d->QCLinStart[k]; p < d->QCLinStart[k + 1]; ++p) {
      c.lind.push_back(d->QCLinInd[p]);
      c.lval.push_back(sign * d->QCLinVal[p]);
    }
    for (int p = d->QCQuadStart[k]; p < d->QCQuadStart[k + 1]; ++p) {
      if (d->QCQuadVal[p] == 0.0) continue;
      c.qa.push_back(d->QCQuadRow[p]);
      c.qb.push_back(d->QCQuadCol[p]);
      c.qv.push_back(sign * d->QCQuadVal[p]);
    }
    const int nq = static_cast<int>(c.qv.size());
    hint_ += nq;
    if (nq == 0) continue;
    double v = 0, r = 0;
    if (qcpconvert_count_linearization(nq, c.qa.data(), c.qb.data(), c.qv.data(), types, d->Lb, d->Ub, c.sense, &v,
                                       &r)) {
      c.treat = c.sense == '=' ? Treat::Linearize : Treat::TestOrLinearize;
      vars_ += v;
      rows_ += r;
      hint_ += v;
    } else if (c.sense != '=') {
      c.treat = Treat::Test;
    } else if (nonconvex_ < 2) {
      return fail_with(env_, QRX_ERROR_QCP_EQUALITY_CONSTRAINT);
    } else {
      c.treat = nq == 1 ? Treat::Bilinear : Treat::General;
    }
  }
  return 0;
}

// t >= q(x) with t's bounds from the box of the objective's terms; t takes the
// objective's place (coefficient 1/2 in the minimisation form).
int Rebuild::move_objective() {
  const ModelData* d = pm_->Data;
  double lo = 0, hi = 0;
  for (int k = 0; k < d->NumQNZs; ++k) {
    const int a = d->QRow[k], b = d->QCol[k];
    const double q = d->QVal[k];
    const double mn = a == b ? misc_square_term_min_activity(a, d->Lb, d->Ub, q, kInf)
                             : misc_bilinear_term_min_activity(a, b, d->Lb, d->Ub, q, kInf);
    const double mx = -(a == b ? misc_square_term_min_activity(a, d->Lb, d->Ub, -q, kInf)
                               : misc_bilinear_term_min_activity(a, b, d->Lb, d->Ub, -q, kInf));
    lo = lo <= -kInf || mn <= -kInf ? -kInf : lo + mn;
    hi = hi >= kInf || mx >= kInf ? kInf : hi + mx;
  }
  if (lo < -kWideRange) lo = -kInf;
  if (hi > kWideRange) hi = kInf;
  double obj = 0.5 * d->ObjSense;
  char type = 'C';
  const int t = d->NumVars;
  if (int rc = QRXaddvars(pm_, 1, 0, nullptr, nullptr, nullptr, &obj, &lo, &hi, &type, nullptr); rc != 0) return rc;
  if (int rc = QRXupdatemodel(pm_); rc != 0) return rc;
  d = pm_->Data;
  const int nq = d->NumQNZs;
  EnvVector<int> qa(d->QRow, d->QRow + nq, EnvAllocator<int>(env_)), qb(d->QCol, d->QCol + nq, EnvAllocator<int>(env_));
  EnvVector<double> qv(d->QVal, d->QVal + nq, EnvAllocator<double>(env_));
  int ti = t;
  double tv = -1.0;
  if (int rc = QRXaddqconstr(pm_, 1, &ti, &tv, nq, qa.data(), qb.data(), qv.data(), '<', 0.0, nullptr); rc != 0)
    return rc;
  if (int rc = QRXdelq(pm_); rc != 0) return rc;
  return QRXupdatemodel(pm_);
}

int Rebuild::test_objective(bool* moved) {
  *moved = false;
  const ModelData* d = pm_->Data;
  if (d->NumQNZs == 0 || obj_linearize_) return 0;
  int rc;
  if (psdadjust_ == 0) {
    BarQHolder* h = nullptr;
    CholeskyFactor* f = nullptr;
    rc = barqp_check_constraint_psd(pm_, 1, d->NumQNZs, d->QRow, d->QCol, d->QVal, nullptr, nullptr, &h, &f,
                                    nullptr);
    barqp_free_factor_and_state(env_, h, f);
  } else {
    double largest = 0, binsum = 0;
    int bincount = 0, changed = 0;
    const int binary_aware = !(prelin_ != 0 && obj_linearizable_);
    rc = barqp_check_objective_psd(pm_, binary_aware, &largest, &binsum, &bincount, nullptr, nullptr, &changed,
                                   nullptr);
    // Convex once binary squares may move into the linear part: the objective takes the
    // shifts (and the small ones of other columns), so that the search's relaxation,
    // which knows no binaries, sees it convex too.
    if (rc == 0)
      rc = barqp_check_objective_psd(pm_, binary_aware, nullptr, nullptr, nullptr, nullptr, nullptr, &changed, nullptr);
  }
  if (rc == QRX_ERROR_Q_NOT_PSD) {
    if (prelin_ != 0 && obj_linearizable_) {
      obj_linearize_ = true;
      return 0;
    }
    if (nonconvex_ < 2) return rc;
    *moved = true;
    return move_objective();
  }
  if (rc != 0) return rc;
  return limit_status(pm_->Status) ? pm_->Status : 0;
}

// A nonconvex constraint of kind test: stays as a ratio form or a cone, else the
// fallback (*stays false; *rewrite: rewritten whatever NonConvex says).
int Rebuild::nonconvex_shape(QcCopy& c, bool* stays, bool* rewrite) {
  *stays = false;
  *rewrite = false;
  ModelData* d = pm_->Data;
  // x = x^2 for a binary: nonnegative binary linear terms fold into the squares.
  bool fold = c.rhs <= kZeroTol;
  for (std::size_t t = 0; t < c.lind.size() && fold; ++t) fold = strict_binary(d, c.lind[t]) && c.lval[t] >= 0.0;
  if (fold && !c.lind.empty()) {
    for (std::size_t t = 0; t < c.lind.size(); ++t) {
      const int j = c.lind[t];
      std::size_t at = c.qv.size();
      for (std::size_t s = 0; s < c.qv.size(); ++s)
        if (c.qa[s] == j && c.qb[s] == j) at = s;
      if (at < c.qv.size()) {
        c.qv[at] += c.lval[t];
      } else {
        c.qa.push_back(j);
        c.qb.push_back(j);
        c.qv.push_back(c.lval[t]);
      }
    }
    c.lind.clear();
    c.lval.clear();
  }
  const int nq = static_cast<int>(c.qv.size());
  if (c.rhs > kZeroTol || !c.lind.empty()) {
    *stays = qcpconvert_match_ratio_form(static_cast<int>(c.lind.size()), c.lind.data(), c.lval.data(), nq,
                                         c.qa.data(), c.qb.data(), c.qv.data(), d->Lb, c.rhs, d->Ub) == 1;
    return 0;
  }
  int count = 0, products = 0, squares = 0, binary_squares = 0, first_product = -1, first_negative = -1;
  for (int t = 0; t < nq; ++t) {
    if (c.qa[t] != c.qb[t]) {
      if (first_product < 0) first_product = t;
      ++products;
      count += 1 + qcpconvert_product_sign_bounds(t, c.qb.data(), c.qa.data(), c.qv.data(), d->Lb, d->Ub, 0);
      continue;
    }
    if (std::fabs(c.qv[t]) > kDropTol) {
      ++squares;
      binary_squares += strict_binary(d, c.qa[t]) ? 1 : 0;
    }
    if (c.qv[t] < 0) {
      if (first_negative < 0) first_negative = t;
      count += 1 + (d->Lb[c.qa[t]] < -kZeroTol ? 1 : 0);
    }
  }
  if (count > 1) return 0;
  const auto to_front = [&](int t) {
    if (t <= 0) return;
    std::swap(c.qa[0], c.qa[static_cast<std::size_t>(t)]);
    std::swap(c.qb[0], c.qb[static_cast<std::size_t>(t)]);
    std::swap(c.qv[0], c.qv[static_cast<std::size_t>(t)]);
  };
  if (products == 0) {
    to_front(first_negative);
    *stays = true;
    return 0;
  }
  const int rot = std::max(0, param_int<param_row("QUOR_PAR_ROTCONEASBILIN")>(env_));
  if (rot == 0 || (rot == 1 && (binary_squares != squares || squares < 2))) {
    // The product's sign is fixed by tightening the other factor's bound; the new
    // bounds go through the setters so that the model's bound flags follow them.
    for (int t = 0; t < nq; ++t) {
      if (c.qa[t] == c.qb[t]) continue;
      const int a = c.qa[t], b = c.qb[t];
      const double before[4] = {d->Lb[a], d->Ub[a], d->Lb[b], d->Ub[b]};
      qcpconvert_product_sign_bounds(t, c.qb.data(), c.qa.data(), c.qv.data(), d->Lb, d->Ub, 1);
      const double after[4] = {d->Lb[a], d->Ub[a], d->Lb[b], d->Ub[b]};
      d->Lb[a] = before[0], d->Ub[a] = before[1], d->Lb[b] = before[2], d->Ub[b] = before[3];
      const char* names[4] = {"LB", "UB", "LB", "UB"};
      for (int q = 0; q < 4; ++q)
        if (after[q] != before[q])
          if (int rc = QRXsetdblattrelement(pm_, names[q], q < 2 ? a : b, after[q]); rc != 0) return rc;
    }
    to_front(first_product);
    *stays = true;
    return 0;
  }
  // Rotated cones over binary squares are rewritten, never refused.
  *rewrite = true;
  return 0;
}

int Rebuild::test_constraint(QcCopy& c) {
  const ModelData* d = pm_->Data;
  const int n = d->NumVars;
  // Every variable of the matrix gets a diagonal entry.
  EnvVector<int> tr(c.qa), tc(c.qb);
  EnvVector<double> tv(c.qv);
  EnvVector<int> marker(static_cast<std::size_t>(n) + 1, 0, EnvAllocator<int>(env_));
  for (std::size_t s = 0; s < c.qv.size(); ++s)
    if (c.qa[s] == c.qb[s]) marker[static_cast<std::size_t>(c.qa[s])] = 1;
  for (std::size_t s = 0; s < c.qv.size(); ++s)
    for (const int j : {c.qa[s], c.qb[s]})
      if (!marker[static_cast<std::size_t>(j)]) {
        marker[static_cast<std::size_t>(j)] = 1;
        tr.push_back(j);
        tc.push_back(j);
        tv.push_back(0.0);
      }
  for (const int j : tr) marker[static_cast<std::size_t>(j)] = 0;
  const int k = static_cast<int>(tr.size());
  int convex = 0;
  if (psdadjust_ == 0) {
    BarQHolder* h = nullptr;
    CholeskyFactor* f = nullptr;
    const int rc =
        barqp_check_constraint_psd(pm_, 0, k, tr.data(), tc.data(), tv.data(), nullptr, nullptr, &h, &f, nullptr);
    barqp_free_factor_and_state(env_, h, f);
    if (rc != 0 && rc != QRX_ERROR_Q_NOT_PSD) return rc;
    convex = rc == 0;
  } else {
    // The adjustment list is the linear part: a shift s of a diagonal is compensated by
    // -s on the column's linear term (exact for a binary).
    const std::size_t nl = c.lind.size();
    EnvVector<int> adj_cols(nl + static_cast<std::size_t>(k) + 1, 0, EnvAllocator<int>(env_));
    EnvVector<double> adj_vals(nl + static_cast<std::size_t>(k) + 1, 0.0, EnvAllocator<double>(env_));
    std::copy(c.lind.begin(), c.lind.end(), adj_cols.begin());
    std::copy(c.lval.begin(), c.lval.end(), adj_vals.begin());
    int adj_count = static_cast<int>(nl);
    const int binary_aware = !(prelin_ != 0 && c.treat == Treat::TestOrLinearize);
    if (int rc = barqp_check_matrix_psd(pm_, &adj_count, adj_cols.data(), adj_vals.data(), k, tr.data(), tc.data(),
                                        tv.data(), marker.data(), binary_aware, &convex, nullptr);
        rc != 0)
      return rc;
    if (convex) {
      c.qa.assign(tr.begin(), tr.end());
      c.qb.assign(tc.begin(), tc.end());
      c.qv.assign(tv.begin(), tv.end());
      c.lind.assign(adj_cols.begin(), adj_cols.begin() + adj_count);
      c.lval.assign(adj_vals.begin(), adj_vals.begin() + adj_count);
    }
  }
  if (limit_status(pm_->Status)) return pm_->Status;
  if (convex) {
    for (std::size_t s = 0; s < c.qv.size(); ++s)
      if (c.qa[s] == c.qb[s] && c.qv[s] > 0) {
        std::swap(c.qa[0], c.qa[s]);
        std::swap(c.qb[0], c.qb[s]);
        std::swap(c.qv[0], c.qv[s]);
        break;
      }
    c.treat = Treat::Stay;
    return 0;
  }
  if (c.treat == Treat::TestOrLinearize && prelin_ != 0) {
    c.treat = Treat::Linearize;
    return 0;
  }
  bool stays = false, forced = false;
  if (int rc = nonconvex_shape(c, &stays, &forced); rc != 0) return rc;
  if (stays) {
    c.treat = Treat::Stay;
    return 0;
  }
  if (nonconvex_ < 2 && !forced) return fail_with(env_, QRX_ERROR_Q_NOT_PSD);
  if (c.treat == Treat::TestOrLinearize) c.treat = Treat::Linearize;
  else c.treat = single_term_nonconvex(c, pm_->Data->Lb) ? Treat::Bilinear : Treat::General;
  return 0;
}

// The constraints that stay take the place of the old list, in order; one whose
// quadratic terms all cancelled becomes a linear constraint.
int Rebuild::write_stays() {
  const int nqc = static_cast<int>(copies_.size());
  if (nqc == 0) return 0;
  EnvVector<int> all(static_cast<std::size_t>(nqc), 0, EnvAllocator<int>(env_));
  for (int k = 0; k < nqc; ++k) all[static_cast<std::size_t>(k)] = k;
  if (int rc = QRXdelqconstrs(pm_, nqc, all.data()); rc != 0) return rc;
  for (QcCopy& c : copies_) {
    if (c.treat != Treat::Stay) continue;
    std::size_t w = 0;
    for (std::size_t s = 0; s < c.qv.size(); ++s)
      if (c.qv[s] != 0.0) c.qa[w] = c.qa[s], c.qb[w] = c.qb[s], c.qv[w++] = c.qv[s];
    c.qa.resize(w), c.qb.resize(w), c.qv.resize(w);
    w = 0;
    for (std::size_t s = 0; s < c.lval.size(); ++s)
      if (std::fabs(c.lval[s]) > kDropTol) c.lind[w] = c.lind[s], c.lval[w++] = c.lval[s];
    c.lind.resize(w), c.lval.resize(w);
    if (c.qv.empty()) {
      c.treat = Treat::Linear;
      continue;
    }
    if (int rc = QRXaddqconstr(pm_, static_cast<int>(c.lind.size()), c.lind.data(), c.lval.data(),
                               static_cast<int>(c.qv.size()), c.qa.data(), c.qb.data(), c.qv.data(), c.sense, c.rhs,
                               c.name.empty() ? nullptr : c.name.c_str());
        rc != 0)
      return rc;
  }
  return QRXupdatemodel(pm_);
}

// A row of entries (merged, tiny sums dropped) as a linear constraint; without entries
// it only tests whether 0 (sense) rhs can hold.
int Rebuild::emit_linear(EnvVector<int>& ind, EnvVector<double>& val, char sense, double rhs, const char* name) {
  int len = static_cast<int>(ind.size());
  misc_clean_sparse_vector(&len, ind.data(), val.data(), nullptr, kDropTol);
  if (len == 0) {
    const double tol = param_dbl<param_row("FeasibilityTol")>(env_);
    if (rhs < -tol || (sense == '=' && rhs > tol)) return kInfeasible;
    return 0;
  }
  return QRXaddconstr(pm_, len, ind.data(), val.data(), sense, rhs, name);
}

int Rebuild::linearize_objective() {
  ModelData* d = pm_->Data;
  const int nq = d->NumQNZs;
  EnvVector<int> qa(d->QRow, d->QRow + nq, EnvAllocator<int>(env_)), qb(d->QCol, d->QCol + nq, EnvAllocator<int>(env_));
  EnvVector<double> qv(d->QVal, d->QVal + nq, EnvAllocator<double>(env_));
  for (int k = 0; k < nq; ++k) {
    d = pm_->Data;
    const int a = qa[static_cast<std::size_t>(k)], b = qb[static_cast<std::size_t>(k)];
    const double q = qv[static_cast<std::size_t>(k)], h = q / 2;
    const char s = q > 0 ? '>' : '<';
    const bool fa = fixed(d, a), fb = fixed(d, b);
    if (fa && fb) {
      d->ObjCon += h * d->Lb[a] * d->Lb[b];
    } else if (fa) {
      d->Obj[b] += h * d->Lb[a];
    } else if (fb) {
      d->Obj[a] += h * d->Lb[b];
    } else if (a == b) {
      d->Obj[a] += h;
    } else if (wide(d, a) || wide(d, b)) {
      int z;
      if (int rc = product(a, b, s, kProductSos, h, &z); rc != 0) return rc;
    } else {
      const double la = d->Lb[a], lb = d->Lb[b];
      int z;
      if (int rc = product(a, b, s, kProductMcCormick, h, &z); rc != 0) return rc;
      d = pm_->Data;
      d->Obj[a] += h * lb;
      d->Obj[b] += h * la;
      d->ObjCon -= h * la * lb;
    }
  }
  return QRXdelq(pm_);
}

int Rebuild::linearize_constraint(const QcCopy& c) {
  EnvVector<int> ind{EnvAllocator<int>(env_)};
  EnvVector<double> val{EnvAllocator<double>(env_)};
  const auto add = [&](int j, double v) {
    ind.push_back(j);
    val.push_back(v);
  };
  double r = c.rhs;
  for (std::size_t t = 0; t < c.lind.size(); ++t) {
    const ModelData* d = pm_->Data;
    const int j = c.lind[t];
    if (fixed(d, j)) r -= c.lval[t] * d->Lb[j];
    else add(j, c.lval[t]);
  }
  for (std::size_t t = 0; t < c.qv.size(); ++t) {
    const ModelData* d = pm_->Data;
    const int v = c.qa[t], w = c.qb[t];
    const double q = c.qv[t];
    const bool fv = fixed(d, v), fw = fixed(d, w);
    if (fv && fw) {
      r -= q * d->Lb[v] * d->Lb[w];
    } else if (fv) {
      if (d->Lb[v] != 0.0) add(w, q * d->Lb[v]);
    } else if (fw) {
      if (d->Lb[w] != 0.0) add(v, q * d->Lb[w]);
    } else if (v == w) {
      add(v, q);
    } else if (wide(d, v) || wide(d, w)) {
      int z;
      if (int rc = product(v, w, product_sense(c.sense, q), kProductSos, 0.0, &z); rc != 0) return rc;
      add(z, q);
    } else {
      const double lv = d->Lb[v], lw = d->Lb[w];
      int z;
      if (int rc = product(v, w, product_sense(c.sense, q), kProductMcCormick, 0.0, &z); rc != 0) return rc;
      // q v w = q (v - lv)(w - lw) + q lw v + q lv w - q lv lw
      add(z, q);
      add(v, q * lw);
      add(w, q * lv);
      r += q * lv * lw;
    }
  }
  return emit_linear(ind, val, c.sense, r, c.name.empty() ? nullptr : c.name.c_str());
}

int Rebuild::general_constraint(const QcCopy& c, int* readd) {
  EnvVector<int> ind(c.lind), qa{EnvAllocator<int>(env_)}, qb{EnvAllocator<int>(env_)};
  EnvVector<double> val(c.lval), qv{EnvAllocator<double>(env_)};
  double r = c.rhs;
  for (std::size_t t = 0; t < c.qv.size(); ++t) {
    const ModelData* d = pm_->Data;
    const int v = c.qa[t], w = c.qb[t];
    const double q = c.qv[t];
    const bool fv = fixed(d, v), fw = fixed(d, w);
    int z = -1;
    if (fv && fw) {
      r -= q * d->Lb[v] * d->Lb[w];
      continue;
    }
    if (fv || fw) {
      ind.push_back(fv ? w : v);
      val.push_back(q * (fv ? d->Lb[v] : d->Lb[w]));
      continue;
    }
    if (v == w) {
      if (strict_binary(d, v)) {
        ind.push_back(v);
        val.push_back(q);
        continue;
      }
      if (q > 0 && c.sense != '=') {  // convex on the '<' side: the square stays
        qa.push_back(v);
        qb.push_back(v);
        qv.push_back(q);
        continue;
      }
      if (int rc = product(v, v, product_sense(c.sense, q), kProductQuadratic, 0.0, &z); rc != 0) return rc;
    } else {
      int other = -1;
      if (qcpconvert_nonbinary_factor(d->VType, d->Lb, d->Ub, v, w, &other)) {
        if (other < 0 || !wide(d, other)) {
          const double lv = d->Lb[v], lw = d->Lb[w];
          if (int rc = product(v, w, product_sense(c.sense, q), kProductMcCormick, 0.0, &z); rc != 0) return rc;
          if (std::fabs(lw) > kDropTol) ind.push_back(v), val.push_back(q * lw);
          if (std::fabs(lv) > kDropTol) ind.push_back(w), val.push_back(q * lv);
          r += q * lv * lw;
        } else if (int rc = product(v, w, product_sense(c.sense, q), kProductSos, 0.0, &z); rc != 0) {
          return rc;
        }
      } else if (int rc = product(v, w, product_sense(c.sense, q), kProductQuadratic, 0.0, &z); rc != 0) {
        return rc;
      }
    }
    ind.push_back(z);
    val.push_back(q);
  }
  int len = static_cast<int>(ind.size());
  misc_clean_sparse_vector(&len, ind.data(), val.data(), nullptr, kDropTol);
  ind.resize(static_cast<std::size_t>(len));
  val.resize(static_cast<std::size_t>(len));
  const char* name = c.name.empty() ? nullptr : c.name.c_str();
  if (qv.empty()) return emit_linear(ind, val, c.sense, r, name);
  if (lpchg_has_pending_changes(pm_))
    if (int rc = QRXupdatemodel(pm_); rc != 0) return rc;
  *readd = 1;
  return QRXaddqconstr(pm_, len, ind.data(), val.data(), static_cast<int>(qv.size()), qa.data(), qb.data(), qv.data(),
                       c.sense, r, name);
}

// Long constraints of nonnegative squares: one product column z_j >= x_j^2 per square
// and one linear row, scaled by sqrt(n).
int Rebuild::separable_split() {
  const int form = param_int<param_row("PreMIQCPForm")>(env_);
  if ((form != 2 && form != -1) || env_->SubMipLevel != 0) return 0;
  const ModelData* d = pm_->Data;
  bool only_squares = true;
  for (int e = 0; e < table_->count && only_squares; ++e)
    only_squares = table_->pairs[2 * e] == table_->pairs[2 * e + 1] && table_->senses[e] == '>';
  const int least = d->NumBilinear > 0 || !only_squares ? 1 : (form == 2 ? 4 : 6);
  EnvVector<int> picked{EnvAllocator<int>(env_)};
  for (int k = 0; k < d->NumQConstrs; ++k) {
    const int q0 = d->QCQuadStart[k], n = d->QCQuadStart[k + 1] - q0, nl = d->QCLinStart[k + 1] - d->QCLinStart[k];
    if (n < least || n > d->NumVars || n + nl <= 2) continue;
    bool squares = true;
    for (int t = 0; t < n && squares; ++t)
      squares = d->QCQuadRow[q0 + t] == d->QCQuadCol[q0 + t] && d->QCQuadVal[q0 + t] >= 0;
    // Read as '<': a '>' constraint of nonnegative squares is not separable convex.
    if (squares && d->QCSense[k] == '<') picked.push_back(k);
  }
  if (picked.empty()) return 0;
  pm_->Data->ConeForm = 0;
  for (const int k : picked) {
    d = pm_->Data;
    const int q0 = d->QCQuadStart[k], n = d->QCQuadStart[k + 1] - q0;
    const double s = std::sqrt(static_cast<double>(n));
    EnvVector<int> ind{EnvAllocator<int>(env_)};
    EnvVector<double> val{EnvAllocator<double>(env_)};
    EnvVector<int> xs(d->QCQuadRow + q0, d->QCQuadRow + q0 + n, EnvAllocator<int>(env_));
    EnvVector<double> qs(d->QCQuadVal + q0, d->QCQuadVal + q0 + n, EnvAllocator<double>(env_));
    for (int p = d->QCLinStart[k]; p < d->QCLinStart[k + 1]; ++p) {
      ind.push_back(d->QCLinInd[p]);
      val.push_back(s * d->QCLinVal[p]);
    }
    const double rhs = s * d->QCRhs[k];
    for (int t = 0; t < n; ++t) {
      int z;
      if (int rc = product(xs[t], xs[t], '>', kProductQuadratic, 0.0, &z); rc != 0) return rc;
      ind.push_back(z);
      val.push_back(s * qs[t]);
    }
    int len = static_cast<int>(ind.size());
    misc_clean_sparse_vector(&len, ind.data(), val.data(), nullptr, kDropTol);
    if (int rc = QRXaddconstr(pm_, len, ind.data(), val.data(), '<', rhs, nullptr); rc != 0) return rc;
    int del = k;
    if (int rc = QRXdelqconstrs(pm_, 1, &del); rc != 0) return rc;
  }
  return QRXupdatemodel(pm_);
}

int Rebuild::rewrite() {
  if (int rc = qlinearization_create(env_, pm_, &table_, static_cast<int>(std::min(hint_, 2e9))); rc != 0) return rc;
  if (obj_linearize_ && pm_->Data->NumQNZs > 0)
    if (int rc = linearize_objective(); rc != 0) return rc;
  for (const QcCopy& c : copies_) {
    const char* name = c.name.empty() ? nullptr : c.name.c_str();
    if (c.treat == Treat::Linear) {
      EnvVector<int> ind(c.lind);
      EnvVector<double> val(c.lval);
      if (int rc = emit_linear(ind, val, c.sense, c.rhs, name); rc != 0) return rc;
    } else if (c.treat == Treat::Linearize) {
      if (int rc = linearize_constraint(c); rc != 0) return rc;
    } else if (c.treat == Treat::Bilinear) {
      if (int rc = lpchg_add_qconstr_core(env_, pm_, static_cast<int>(c.lind.size()), c.lind.data(), c.lval.data(),
                                          c.qa[0], c.qb[0], c.sense, c.qv[0], c.rhs, name, 1);
          rc != 0)
        return rc;
      if (int rc = qlinearization_note_definition(env_, table_, static_cast<int>(c.lind.size()), c.lind.data(),
                                                  c.lval.data(), c.qa[0], c.qb[0], c.sense, c.qv[0], c.rhs);
          rc != 0)
        return rc;
    }
  }
  if (int rc = QRXupdatemodel(pm_); rc != 0) return rc;
  return 0;
}

int Rebuild::run(int* obj_flag, int* readd_flag) {
  nonconvex_ = param_int<param_row("NonConvex")>(env_);
  prelin_ = param_int<param_row("PreQLinearize")>(env_);
  psdadjust_ = param_int<param_row("QUOR_PAR_QPSDADJUST")>(env_);
  const ModelData* d = pm_->Data;
  const double n = d->NumVars, m = static_cast<double>(d->NumConstrs) + d->NumSOS;
  double var_cap = n + 10000, row_cap = m + 10000;
  if (effort_ > 1) {
    var_cap = row_cap = kNoCap;
  } else if (effort_ == 1 && n < 1000) {
    var_cap = 100 * n + 10000;
    row_cap = 100 * m + 10000;
  } else if (effort_ == 1 && n < 1000000 && m < 1000000) {
    var_cap = 10 * n + 10000;
    row_cap = 10 * m + 10000;
  }
  if (int rc = classify(); rc != 0) return rc;
  bool any_test = false;
  for (const QcCopy& c : copies_) any_test = any_test || c.treat == Treat::Test;
  const bool all_lin = prelin_ > 0 && !any_test;
  if (prelin_ != 0 && (all_lin || (rows_ < row_cap && vars_ < var_cap))) {
    for (QcCopy& c : copies_)
      if (c.treat == Treat::TestOrLinearize) c.treat = Treat::Linearize;
    obj_linearize_ = obj_linearizable_ && (all_lin || (obj_vars_ < n && obj_rows_ < d->NumConstrs));
  }
  bool moved = false;
  if (int rc = test_objective(&moved); rc != 0) return rc;
  if (moved) {
    *obj_flag = 1;
    return 0;
  }
  for (QcCopy& c : copies_)
    if (c.treat == Treat::Test || c.treat == Treat::TestOrLinearize)
      if (int rc = test_constraint(c); rc != 0) return rc;
  if (int rc = write_stays(); rc != 0) return rc;
  if (int rc = rewrite(); rc != 0) return rc;
  for (const QcCopy& c : copies_)
    if (c.treat == Treat::General)
      if (int rc = general_constraint(c, readd_flag); rc != 0) return rc;
  if (int rc = QRXupdatemodel(pm_); rc != 0) return rc;
  if (int rc = separable_split(); rc != 0) return rc;
  if (int rc = qlinearization_scale_columns(pm_, table_); rc != 0) return rc;
  if (int rc = qlinearization_emit(pm_, table_, kWideRange); rc != 0) {
    if (rc == QRX_ERROR_Q_NOT_PSD) return fail_with(env_, rc);
    return rc;
  }
  return QRXupdatemodel(pm_);
}

}  // namespace

int qcpconvert_nonbinary_factor(const char* types, const double* lb, const double* ub, int a, int b, int* nonbinary) {
  const bool ba = is_binary(types, lb, ub, a), bb = is_binary(types, lb, ub, b);
  *nonbinary = -1;
  if (!ba && !bb) return 0;
  if (!ba) *nonbinary = a;
  if (!bb) *nonbinary = b;
  return 1;
}

int qcpconvert_count_linearization(int count, const int* first, const int* second, const double* coef,
                                   const char* types, const double* lb, const double* ub, char sense, double* vars,
                                   double* rows) {
  int ok = 1;
  for (int t = 0; t < count; ++t) {
    const int a = first[t], b = second[t];
    int x = -1;
    if (!qcpconvert_nonbinary_factor(types, lb, ub, a, b, &x)) {
      *vars += 1;
      ok = 0;
      continue;
    }
    if (a == b) continue;  // a binary square
    if (x < 0) {
      *vars += 1;
      *rows += sense == '=' ? 2 : 1;
    } else if (ub[x] - lb[x] > kWideRange) {
      *vars += 3;
      *rows += 4;
    } else if (sense == '=') {
      *vars += 1;
      *rows += 3;
    } else {
      *vars += 1;
      *rows += coef[t] < 0 ? 2 : 1;
    }
  }
  return ok;
}

int qcpconvert_rebuild(SolverModel* pm, int effort, int* obj_flag, int* readd_flag) {
  *obj_flag = 0;
  *readd_flag = 0;
  SolverEnv* env = pm->Env;
  auto& mode = param_int<param_row("UpdateMode")>(env);
  const auto saved = mode;
  mode = 1;
  struct Restore {
    decltype(mode)& slot;
    decltype(saved) value;
    ~Restore() { slot = value; }
  } restore{mode, saved};
  if (int rc = lpchg_update_model(pm); rc != 0) return rc;
  try {
    Rebuild run(pm, effort);
    return run.run(obj_flag, readd_flag);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}
