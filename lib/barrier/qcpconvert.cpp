// Conversion of convex quadratic constraints to second-order cones.
//
// Phases: the analysis looks at every constraint (and in mode 0 the quadratic
// objective) and fails before anything is added; then the new variables are counted
// by a dry run of the construction and added at once; the construction adds the rows
// that tie heads and members to the old variables (heads and members are always new
// variables, so the old columns keep their meaning and postsolve needs no record);
// mode 1 finally writes every constraint back in the cone shape -head^2 + sum
// member^2 <= 0, mode 0 stores the cone lists in the model data.
#include "barrier/qcpconvert.h"

#include <algorithm>
#include <cmath>

#include "barrier/barfactor.h"
#include "barrier/barqp.h"
#include "model/model.h"
#include "presolve/prepdriver.h"
#include "presolve/preplog.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

// A coefficient or right-hand side within this of zero counts as zero.
constexpr double kZeroTol = 1e-10;
// Bounds that fix the sign of a product's factor.
constexpr double kSignTol = 1e-6;
// A product with two squares whose squares dominate it by this factor stays a core.
constexpr double kThreeTermRatio = 4.0000000001;
// Lower bound set on new variables that may go negative. Heads do not get it.
constexpr double kFree = -1e100;

// Linear has no quadratic terms and becomes a plain row, Ratio is the two-variable shape of
// qcpconvert_match_ratio_form, and Cone is everything else.
enum class Kind { Linear, Ratio, Cone };

// The analysis of one quadratic constraint.
struct QcPlan {
  Kind kind = Kind::Cone;
  int core = 0;      // core terms at the front of its term list
  int neg_pos = -1;  // position of the negative square, -1 none
  // Filled by the semidefiniteness check of a core, read by both construction passes, and freed
  // after the second one or by the Converter's destructor.
  BarQHolder* holder = nullptr;
  CholeskyFactor* factor = nullptr;
};

// One constraint's terms, copied so the split may reorder them.
struct QcTerms {
  // Half-open ranges. The linear range points into the model data, the quadratic one into the
  // converter's copied term arrays.
  int lin_begin, lin_end, quad_begin, quad_end;
};

// Records code with its standard text (the non-convexity codes say what to set).
int fail_with(SolverEnv* env, int code) {
  char text[512];
  errors_default_text(code, text, static_cast<int>(sizeof(text)));
  // The text goes through "%s", so a percent sign in it is not taken as a format.
  errors_printf(env, code, 1, "%s", text);
  return code;
}
int not_convex(SolverEnv* env) { return fail_with(env, QRX_ERROR_Q_NOT_PSD); }

}  // namespace

// Recognises x + f y - f x y <= 0, that is x (1 - f y) <= -f y. Returns 1 on a match, 0 when the
// general path should decide, and -1 when the constraint has this term count but cannot be
// accepted. For example x - 2y + 2xy <= 0 with x, y >= 0 matches with f = -2.
int qcpconvert_match_ratio_form(int nlin, int* lind, double* lval, int nquad, const int* qfirst, const int* qsecond,
                                const double* qval, const double* lb, double rhs, const double* ub) {
  if (nlin != 2 || nquad != 1) return 0;
  // A square with a nonnegative coefficient goes to the general path. A product or a negative
  // square with two linear terms is decided here for good.
  if (qfirst[0] == qsecond[0] && qval[0] >= -kZeroTol) return 0;
  if (std::fabs(rhs) > kZeroTol) return -1;
  const bool one0 = std::fabs(lval[0] - 1) <= kZeroTol, one1 = std::fabs(lval[1] - 1) <= kZeroTol;
  if (!one0 && !one1) return -1;
  // The variable with coefficient 1 goes first. The caller passes the model's own arrays, and the
  // construction later relies on this order.
  if (!one0) {
    std::swap(lind[0], lind[1]);
    std::swap(lval[0], lval[1]);
  }
  const int x = lind[0], y = lind[1];
  const double f = lval[1], q = qval[0];
  if (std::fabs(f + q) > kZeroTol) return -1;
  // The product must join exactly these two variables, stored with the smaller index first.
  if (qfirst[0] != std::min(x, y) || qsecond[0] != std::max(x, y) || x == y) return -1;
  if (lb[x] < -kZeroTol) return -1;
  // Requires f y <= 0, so that -f y is nonnegative and the factor 1 - f y is at least 1, within
  // the tolerance.
  if (f < 0 ? lb[y] < -kZeroTol : ub[y] > kZeroTol) return -1;
  return 1;
}

// Reorders the terms so that the coupled ones, the core, occupy [0, core) and squares of variables
// found in no product follow. Returns 0 when the shape may still form a cone and 1 when it is
// ruled out. The marker array must be zero on entry and is zero again on exit.
int qcpconvert_split_cone_terms(int count, int* first, int* second, double* coef, int* marker, int* use_count,
                                int* core, int* neg_pos, int* three_terms) {
  *neg_pos = -1;
  *three_terms = 0;
  auto swap_terms = [&](int a, int b) {
    std::swap(first[a], first[b]);
    std::swap(second[a], second[b]);
    std::swap(coef[a], coef[b]);
  };
  auto is_square = [&](int t) { return first[t] == second[t]; };
  // Bit 1 records a square and bit 2 a product, so 1 means squares only, 2 products only and 3
  // both.
  for (int t = 0; t < count; ++t) {
    if (is_square(t)) {
      marker[first[t]] |= 1;
    } else {
      marker[first[t]] |= 2;
      marker[second[t]] |= 2;
    }
  }
  int n = count, product_only = 0, answer = 0;
  // After a swap i stays put, because the term brought in from the back has not been examined yet.
  for (int i = 0; i < n;) {
    const int v = first[i];
    const int mark = marker[v];
    marker[v] = 0;
    marker[second[i]] = 0;
    if (mark == 1 && is_square(i)) {
      --n;
      swap_terms(i, n);
      ++use_count[v];
      if (coef[n] < 0) {
        // A cone has one head, so a second negative square rules the constraint out.
        if (*neg_pos >= 0) answer = 1;
        *neg_pos = n;
      }
      continue;
    }
    if (mark == 2) ++product_only;
    ++i;
  }
  // Markers of separable squares examined after a swap are cleared above; any left
  // (a variable seen only in terms already moved) are cleared here.
  for (int t = 0; t < count; ++t) marker[first[t]] = marker[second[t]] = 0;
  // The verdict waits until the markers are clear, since the array is shared by successive
  // constraints.
  if (answer) {
    *core = n;
    return 1;
  }
  // Without a negative square a single product may supply the head, so small shapes are arranged
  // with the product at position 0.
  if (*neg_pos < 0) {
    if (n == 1) {
      *core = 1;
      return 0;
    }
    // With one product and one square, the square moves behind the core and becomes an ordinary
    // member.
    if (n == 2) {
      if (is_square(1)) {
        ++use_count[first[1]];
        *core = 1;
        return 0;
      }
      if (is_square(0)) {
        swap_terms(0, 1);
        ++use_count[first[1]];
        *core = 1;
        return 0;
      }
    }
    if (n == 3) {
      int products = 0, p = -1;
      for (int t = 0; t < 3; ++t)
        if (!is_square(t)) ++products, p = t;
      if (products == 1) {
        swap_terms(0, p);
        // Tells whether the product outweighs its squares. In x^2 + y^2 + 3xy, 9 exceeds 4, so the
        // product is split off; in x^2 + y^2 + xy, 1 does not, and the three terms stay together
        // for the semidefiniteness check. The flag lets the caller undo the split.
        if (coef[0] * coef[0] > kThreeTermRatio * coef[1] * coef[2]) {
          ++use_count[first[1]];
          ++use_count[first[2]];
          *core = 1;
          *three_terms = 1;
          return 0;
        }
      }
    }
  }
  *core = n;
  // A variable with a product but no square has a zero diagonal entry, which a positive
  // semidefinite matrix allows only if its whole row is zero.
  return product_only > 0 ? 1 : 0;
}

// Decides whether the bounds leave q a b <= 0 on one branch only. Returns 0 if so and 1 if both
// branches remain possible. With apply set it also tightens the bound that follows from a strictly
// signed factor.
int qcpconvert_product_sign_bounds(int k, const int* second, const int* first, const double* coef, double* lb,
                                   double* ub, int apply) {
  const int a = second[k], b = first[k];
  const double q = coef[k];
  // Bound to 0 the side of `v` that the sign of the other factor decides.
  auto cap_ub = [&](int v) {
    // Bounds change only with apply, so the caller can test first and tighten after accepting the
    // constraint.
    if (apply && ub[v] > 0) ub[v] = 0;
    return 0;
  };
  auto cap_lb = [&](int v) {
    if (apply && lb[v] < 0) lb[v] = 0;
    return 0;
  };
  // A positive q needs factors of opposite sign: if a is above the tolerance, b must be at most 0.
  if (q > 0) {
    if (lb[a] > kSignTol) return cap_ub(b);
    if (ub[a] < -kSignTol) return cap_lb(b);
    if (lb[b] > kSignTol) return cap_ub(a);
    if (ub[b] < -kSignTol) return cap_lb(a);
    // Neither sign is strict, so the order of the factors decides. For a in [0, 5] and b in [-3,
    // 0], a is never below b and one branch remains.
    return lb[a] < ub[b] && lb[b] < ub[a] ? 1 : 0;
  }
  // A negative q needs factors of equal sign, so the bound moves to the other side than above.
  if (lb[a] > kSignTol) return cap_lb(b);
  if (ub[a] < -kSignTol) return cap_ub(b);
  if (lb[b] > kSignTol) return cap_lb(a);
  if (ub[b] < -kSignTol) return cap_ub(a);
  // Here the sign of a + b tells the branches apart: both in [0, 10] gives 0, both in [-1, 10]
  // gives 1.
  return lb[a] + lb[b] < 0 && ub[a] + ub[b] > 0 ? 1 : 0;
}

namespace {

// The conversion's working set on one model.
class Converter {
 public:
  Converter(SolverModel* model, int mode) : model_(model), env_(model->Env), mode_(mode) {}
  ~Converter() {
    // Releases the factors still held when run() stops early or throws; the construction nulls the
    // pointers it has already freed.
    for (QcPlan& p : plans_) barqp_free_factor_and_state(env_, p.holder, p.factor);
  }
  // Copying is barred because two converters would free the same factors.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  int run();
  int added() const { return added_; }

 private:
  int copy_terms();
  int analyse_objective();
  int analyse(int k);
  int psd_core(int k, int count, QcPlan& plan);
  // The construction; with count_only set nothing is added, the new variables counted.
  int construct(int k, bool count_only);
  int new_var(bool free_var);
  int add_row(int n, const int* ind, const double* val, char sense, double rhs);
  int set_bound(const char* which, int j, double value);
  int drop_qconstrs();
  int write_cones();
  int store_cones();

  SolverModel* model_;
  // Must stay declared before the vectors, whose initialisers build their allocators from it.
  SolverEnv* env_;
  int mode_;
  EnvVector<QcPlan> plans_{EnvAllocator<QcPlan>(env_)};
  EnvVector<QcTerms> span_{EnvAllocator<QcTerms>(env_)};
  EnvVector<int> first_{EnvAllocator<int>(env_)}, second_{EnvAllocator<int>(env_)};
  EnvVector<double> coef_{EnvAllocator<double>(env_)};
  EnvVector<int> marker_{EnvAllocator<int>(env_)}, use_{EnvAllocator<int>(env_)};
  // Cone lists, head first
  EnvVector<int> list_{EnvAllocator<int>(env_)}, list_start_{EnvAllocator<int>(env_)};
  int base_vars_ = 0;  // variables before the additions
  // Restarts at 0 for each construction pass, so both hand out the same indices.
  int next_new_ = 0;   // new variables taken so far
  int counted_ = 0;
  int added_ = 0;  // variables added
  int objective_vars_ = 0;  // the variable that took the quadratic objective's place
  // Set by construct() and read by the helpers, which then leave the model alone.
  bool counting_ = false;
};

// Runs after the objective has been turned into a constraint, so its terms are copied with the
// others.
int Converter::copy_terms() {
  const ModelData* d = model_->Data;
  const int nq = d->NumQConstrs;
  span_.resize(static_cast<std::size_t>(nq));
  plans_.resize(static_cast<std::size_t>(nq));
  for (int k = 0; k < nq; ++k) {
    QcTerms& s = span_[static_cast<std::size_t>(k)];
    s.lin_begin = d->QCLinStart[k];
    s.lin_end = d->QCLinStart[k + 1];
    s.quad_begin = static_cast<int>(first_.size());
    for (int t = d->QCQuadStart[k]; t < d->QCQuadStart[k + 1]; ++t) {
      first_.push_back(d->QCQuadRow[t]);
      second_.push_back(d->QCQuadCol[t]);
      coef_.push_back(d->QCQuadVal[t]);
    }
    s.quad_end = static_cast<int>(first_.size());
  }
  marker_.assign(static_cast<std::size_t>(d->NumVars) + 1, 0);
  use_.assign(static_cast<std::size_t>(d->NumVars) + 1, 0);
  return 0;
}

// Checks the first count terms of constraint k and leaves the factorisation in the plan for the
// construction.
int Converter::psd_core(int k, int count, QcPlan& plan) {
  const QcTerms& s = span_[static_cast<std::size_t>(k)];
  int dim = 0, zeros = 0;
  const int rc = barqp_check_constraint_psd(model_, 0, count, first_.data() + s.quad_begin, second_.data() + s.quad_begin,
                                            coef_.data() + s.quad_begin, &dim, &zeros, &plan.holder, &plan.factor,
                                            nullptr);
  if (rc != 0) return rc;
  // A zero return code is not enough: these statuses also end the conversion and become its
  // result.
  if (model_->Status == 9 || model_->Status == 11 || model_->Status == 16) return model_->Status;
  if (plan.holder && plan.factor) barqp_release_factor_workspace(env_, plan.holder, plan.factor);
  return 0;
}

int Converter::analyse_objective() {
  ModelData* d = model_->Data;
  if (mode_ != 0 || d->NumQNZs == 0) return 0;
  marker_.assign(static_cast<std::size_t>(d->NumVars) + 1, 0);
  use_.assign(static_cast<std::size_t>(d->NumVars) + 1, 0);
  // The split reorders its input, so it works on copies and the stored objective stays as it was.
  EnvVector<int> r(d->QRow, d->QRow + d->NumQNZs, EnvAllocator<int>(env_));
  EnvVector<int> c(d->QCol, d->QCol + d->NumQNZs, EnvAllocator<int>(env_));
  EnvVector<double> v(d->QVal, d->QVal + d->NumQNZs, EnvAllocator<double>(env_));
  int core = 0, neg = -1, three = 0;
  // An objective has no head to absorb a negative square, so even one makes it nonconvex.
  if (qcpconvert_split_cone_terms(d->NumQNZs, r.data(), c.data(), v.data(), marker_.data(), use_.data(), &core, &neg,
                                  &three) != 0 ||
      neg >= 0)
    return not_convex(env_);
  if (core == 0) return 0;
  BarQHolder* h = nullptr;
  CholeskyFactor* f = nullptr;
  const int rc = barqp_check_constraint_psd(model_, 1, core, r.data(), c.data(), v.data(), nullptr, nullptr, &h, &f,
                                            nullptr);
  // This factor served only the test, so it is freed before any return. The objective's constraint
  // is analysed again later.
  barqp_free_factor_and_state(env_, h, f);
  if (rc != 0) return rc;
  if (model_->Status == 9 || model_->Status == 11 || model_->Status == 16) return model_->Status;
  return 0;
}

int Converter::analyse(int k) {
  ModelData* d = model_->Data;
  QcTerms& s = span_[static_cast<std::size_t>(k)];
  QcPlan& plan = plans_[static_cast<std::size_t>(k)];
  const int nq = s.quad_end - s.quad_begin, nl = s.lin_end - s.lin_begin;
  if (nq == 0) {
    plan.kind = Kind::Linear;
    return 0;
  }
  // Tested after the purely linear case, so an equality without quadratic terms still passes.
  if (d->QCSense[k] == '=') return fail_with(env_, QRX_ERROR_QCP_EQUALITY_CONSTRAINT);
  int* f = first_.data() + s.quad_begin;
  int* g = second_.data() + s.quad_begin;
  double* q = coef_.data() + s.quad_begin;
  // A '>' constraint is read as '<' of its negation.
  const bool ge = d->QCSense[k] == '>';
  // The linear part, right-hand side and sense are changed in the model data itself, so the
  // construction sees the negated form. For example xy >= 4 becomes -xy <= -4.
  if (ge) {
    for (int t = 0; t < nq; ++t) q[t] = -q[t];
    for (int t = s.lin_begin; t < s.lin_end; ++t) d->QCLinVal[t] = -d->QCLinVal[t];
    d->QCRhs[k] = -d->QCRhs[k];
    d->QCSense[k] = '<';
  }
  const double r = d->QCRhs[k];
  const int ratio = qcpconvert_match_ratio_form(nl, d->QCLinInd + s.lin_begin, d->QCLinVal + s.lin_begin, nq, f, g, q,
                                                d->Lb, r, d->Ub);
  if (ratio == -1) return not_convex(env_);
  if (ratio == 1) {
    plan.kind = Kind::Ratio;
    return 0;
  }
  int three = 0;
  if (qcpconvert_split_cone_terms(nq, f, g, q, marker_.data(), use_.data(), &plan.core, &plan.neg_pos, &three) != 0)
    return not_convex(env_);
  // flag counts the claims on the cone's head: a linear part or positive right-hand side, a
  // product, and a negative square. More than one is rejected below.
  int flag = nl > 0 || r > kZeroTol ? 1 : 0;
  if (plan.core == 1) {
    const int before = flag;
    // A product adds 1 when its branch is fixed and 2 when it is not, so an undecided product
    // fails on its own.
    flag += 1 + qcpconvert_product_sign_bounds(0, g, f, q, d->Lb, d->Ub, 0);
    // The product cannot be the head here, so its two squares rejoin it and the three terms are
    // tested as one core, with the earlier count restored.
    if (flag >= 2 && three) {
      plan.core = 3;
      flag = before;
    }
  }
  if (plan.neg_pos >= 0) {
    // The head stands for a multiple of this variable itself, not of its magnitude, so it must not
    // be negative.
    if (d->Lb[f[plan.neg_pos]] < -kZeroTol) return not_convex(env_);
    ++flag;
  }
  if (flag > 1) return not_convex(env_);
  if (plan.core == 1) {
    // The constraint is accepted, so the implied bounds are now written to the model, where later
    // constraints see them too.
    qcpconvert_product_sign_bounds(0, g, f, q, d->Lb, d->Ub, 1);
  } else if (plan.core > 1) {
    if (int rc = psd_core(k, plan.core, plan); rc != 0) return rc;
    // A semidefinite form is never negative, so a right-hand side below minus the tolerance leaves
    // no solution.
    if (plan.neg_pos < 0 && nl == 0 && r < -param_dbl<param_row("FeasibilityTol")>(env_)) return 3;
  }
  return 0;
}

int Converter::new_var(bool free_var) {
  // While counting, this index belongs to a variable that does not exist yet, so it must not reach
  // the model.
  const int j = base_vars_ + next_new_++;
  if (counting_) return j;
  if (free_var) (void)set_bound("LB", j, kFree);
  return j;
}

int Converter::set_bound(const char* which, int j, double value) {
  if (counting_) return 0;
  return QRXsetdblattrelement(reinterpret_cast<QRXmodel*>(model_), which, j, value);
}

int Converter::add_row(int n, const int* ind, const double* val, char sense, double rhs) {
  if (counting_) return 0;
  return QRXaddconstr(reinterpret_cast<QRXmodel*>(model_), n, const_cast<int*>(ind), const_cast<double*>(val), sense,
                      rhs, nullptr);
}

// Builds constraint k's cone, head first. Both passes must take the same variables in the same
// order, because the model is extended by exactly the number the first pass counted. Each new_var
// call therefore sits outside the blocks skipped while counting.
int Converter::construct(int k, bool count_only) {
  counting_ = count_only;
  ModelData* d = model_->Data;
  const QcTerms& s = span_[static_cast<std::size_t>(k)];
  QcPlan& plan = plans_[static_cast<std::size_t>(k)];
  const int nl = s.lin_end - s.lin_begin;
  const int* f = first_.data() + s.quad_begin;
  const int* g = second_.data() + s.quad_begin;
  const double* q = coef_.data() + s.quad_begin;
  const int nq = s.quad_end - s.quad_begin;
  double r = d->QCRhs[k];
  auto push = [&](int j) {
    if (!counting_) list_.push_back(j);
  };
  auto eq2 = [&](int a, double va, int b, double vb, double rhs) {
    const int ind[] = {a, b};
    const double val[] = {va, vb};
    return add_row(2, ind, val, '=', rhs);
  };
  // Becomes an ordinary row with its own sense and name, and takes neither a variable nor a cone.
  if (plan.kind == Kind::Linear) {
    if (counting_) return 0;
    return QRXaddconstr(reinterpret_cast<QRXmodel*>(model_), nl, d->QCLinInd + s.lin_begin, d->QCLinVal + s.lin_begin,
                        d->QCSense[k], r, d->QCNames ? d->QCNames[k] : nullptr);
  }
  // The cone begins where the list ends now; its end is the start of the next one.
  if (!counting_) list_start_.push_back(static_cast<int>(list_.size()));
  if (plan.kind == Kind::Ratio) {
    // t^2 >= t1^2 + t2^2 is x (1 - f y) <= -f y with t1 = (x + 1) / 2 - 1, t2 = -f y.
    const int x = d->QCLinInd[s.lin_begin], y = d->QCLinInd[s.lin_begin + 1];
    const double fy = d->QCLinVal[s.lin_begin + 1];
    // The rows give t = -f y - x/2 + 1/2, t1 = (x + 1)/2 and t2 = -f y. With f = -2, x = 0.5, y =
    // 1 these are 2.25, 0.75 and 2, so t^2 - t1^2 - t2^2 = 0.5, which equals -f y - x (1 - f y) =
    // 2 - 1.5.
    const int t = new_var(false), t1 = new_var(true), t2 = new_var(true);
    if (int rc = eq2(x, 0.5, t1, -1, -0.5); rc != 0) return rc;
    if (int rc = eq2(y, -fy, t2, -1, 0); rc != 0) return rc;
    if (!counting_) {
      const int ind[] = {y, x, t};
      const double val[] = {-fy, -0.5, -1};
      if (int rc = add_row(3, ind, val, '=', -0.5); rc != 0) return rc;
    }
    push(t), push(t1), push(t2);
    return 0;
  }
  // Only nonnegative squares are left on the left side, so a negative right-hand side cannot be
  // met.
  if (nl == 0 && plan.core == 0 && plan.neg_pos < 0 && r <= -param_dbl<param_row("FeasibilityTol")>(env_)) return 3;
  // The head.
  if (nl > 0) {
    // The rows set t = (r + 1 - a'x)/2 and t1 = t - 1, so t^2 - t1^2 = 2t - 1 = r - a'x, which
    // bounds the remaining squares. With r = 3 and a'x = 1, t is 1.5, t1 is 0.5 and the difference
    // is 2.
    const int t = new_var(false), t1 = new_var(true);
    if (!counting_) {
      EnvVector<int> ind(d->QCLinInd + s.lin_begin, d->QCLinInd + s.lin_end, EnvAllocator<int>(env_));
      EnvVector<double> val(d->QCLinVal + s.lin_begin, d->QCLinVal + s.lin_end, EnvAllocator<double>(env_));
      ind.push_back(t);
      val.push_back(2);
      if (int rc = add_row(nl + 1, ind.data(), val.data(), '=', r + 1); rc != 0) return rc;
      if (int rc = eq2(t, 1, t1, -1, 1); rc != 0) return rc;
    }
    push(t), push(t1);
  } else if (plan.core == 1) {
    const int v = f[0], w = g[0];
    // The scale makes t1^2 - t^2 equal to c v w. For c = -1, v = 4, w = 1 it is 0.5, t is 2.5, t1
    // is -1.5, and 2.25 - 6.25 = -4.
    const double c = q[0], sc = std::sqrt(std::fabs(c)) / 2;
    const int t = new_var(false), t1 = new_var(true);
    if (!counting_) {
      // t = sc (w -+ v) or +-sc (w + v), t1 the other combination, each as t - ... = 0.
      double tv, tw, t1v, t1w;
      if (c > 0) {
        // The head must be the nonnegative difference, so its sign follows from which variable the
        // bounds place above the other.
        const bool wAbove = d->Ub[v] <= d->Lb[w];
        tv = wAbove ? -sc : sc;
        tw = wAbove ? sc : -sc;
        t1v = sc, t1w = sc;
      } else {
        // For a negative coefficient the head is the sum, negated when the bounds do not show it
        // to be nonnegative.
        const double sign = d->Lb[w] + d->Lb[v] >= 0 ? 1 : -1;
        tv = sign * sc, tw = sign * sc;
        t1v = -sc, t1w = sc;
      }
      const int ind[] = {v, w, t};
      const double val[] = {tv, tw, -1}, val1[] = {t1v, t1w, -1};
      const int ind1[] = {v, w, t1};
      if (int rc = add_row(3, ind, val, '=', 0); rc != 0) return rc;
      if (int rc = add_row(3, ind1, val1, '=', 0); rc != 0) return rc;
    }
    push(t), push(t1);
    // A negative right-hand side becomes a constant member: r = -4 adds one fixed at 2, so that
    // t^2 >= t1^2 + 4.
    if (r < -kZeroTol) {
      const int t2 = new_var(true);
      const int ind[] = {t2};
      const double one[] = {1};
      if (int rc = add_row(1, ind, one, '=', std::sqrt(-r)); rc != 0) return rc;
      push(t2);
    }
  } else if (plan.neg_pos < 0) {
    // Anything beyond the tolerance has already returned 3, so this is a tiny negative value,
    // raised to 0 before the square root.
    if (r < 0) {
      r = 0;
      if (!counting_) d->QCRhs[k] = 0;
    }
    const int t = new_var(false);
    const int ind[] = {t};
    const double one[] = {1};
    // No term supplies a head, so a new one is capped by the root of the right-hand side: r = 9
    // gives t <= 3.
    if (int rc = add_row(1, ind, one, '<', std::sqrt(r)); rc != 0) return rc;
    push(t);
  } else {
    // Variables are never used in place (which would need a postsolve record): the head
    // is a copy.
    const int x = f[plan.neg_pos];
    const int t = new_var(false);
    // Scaling by the root of the coefficient's magnitude makes t^2 equal to the negative square's
    // size, so -4x^2 gives t = 2x.
    if (int rc = eq2(x, std::sqrt(-q[plan.neg_pos]), t, -1, 0); rc != 0) return rc;
    push(t);
    if (r < -kZeroTol) {
      const int t2 = new_var(true);
      const int ind[] = {t2};
      const double one[] = {1};
      if (int rc = add_row(1, ind, one, '=', std::sqrt(-r)); rc != 0) return rc;
      push(t2);
    }
  }
  // The core's factor columns.
  if (plan.core > 1 && plan.factor) {
    const int dim = plan.holder->Dim;
    // One place beyond the column's entries is needed for the new variable appended below.
    EnvVector<int> rows(static_cast<std::size_t>(dim) + 2, 0, EnvAllocator<int>(env_));
    EnvVector<double> vals(static_cast<std::size_t>(dim) + 2, 0.0, EnvAllocator<double>(env_));
    for (int j = 0; j < dim; ++j) {
      int count = 0;
      double pivot = 0;
      barqp_factor_column(j, plan.holder, plan.factor, &count, &pivot, rows.data(), vals.data());
      // A column with a zero pivot adds nothing to the form. Both passes read the same factor, so
      // they skip the same columns.
      if (count == 0 || pivot == 0) continue;
      const int y = new_var(true);
      if (!counting_) {
        // The form is a sum of pivot times squared column product, so scaling the column by the
        // pivot's root makes y^2 one whole summand.
        const double sp = std::sqrt(pivot);
        for (int e = 0; e < count; ++e) vals[static_cast<std::size_t>(e)] *= sp;
        rows[static_cast<std::size_t>(count)] = y;
        vals[static_cast<std::size_t>(count)] = -1;
        if (int rc = add_row(count + 1, rows.data(), vals.data(), '=', 0); rc != 0) return rc;
      }
      push(y);
    }
    if (!counting_) {
      // The counting pass must leave the factor alone, as the second pass reads it again.
      barqp_free_factor_and_state(env_, plan.holder, plan.factor);
      plan.holder = nullptr;
      plan.factor = nullptr;
    }
  }
  // The separable squares behind the core.
  for (int t = plan.core; t < nq; ++t) {
    // The negative square is already the head and must not return as a member.
    if (t == plan.neg_pos) continue;
    const int y = new_var(true);
    // A square 9x^2 becomes the member y = 3x.
    if (int rc = eq2(f[t], std::sqrt(std::max(q[t], 0.0)), y, -1, 0); rc != 0) return rc;
    push(y);
  }
  return 0;
}

// Both modes: the quadratic constraints go and the cone list is closed.
int Converter::drop_qconstrs() {
  QRXmodel* m = reinterpret_cast<QRXmodel*>(model_);
  const int nq = model_->Data->NumQConstrs;
  EnvVector<int> all(static_cast<std::size_t>(nq), 0, EnvAllocator<int>(env_));
  for (int k = 0; k < nq; ++k) all[static_cast<std::size_t>(k)] = k;
  if (nq > 0)
    if (int rc = QRXdelqconstrs(m, nq, all.data()); rc != 0) return rc;
  // The closing entry gives the last cone an end, so there is one more start than cones.
  list_start_.push_back(static_cast<int>(list_.size()));
  return 0;
}

int Converter::write_cones() {
  QRXmodel* m = reinterpret_cast<QRXmodel*>(model_);
  if (int rc = drop_qconstrs(); rc != 0) return rc;
  const int cones = static_cast<int>(list_start_.size()) - 1;
  for (int c = 0; c < cones; ++c) {
    const int b = list_start_[static_cast<std::size_t>(c)], e = list_start_[static_cast<std::size_t>(c) + 1];
    EnvVector<double> v(static_cast<std::size_t>(e - b), 1.0, EnvAllocator<double>(env_));
    // The head stands first in each list, so its square gets the one negative coefficient.
    v[0] = -1.0;
    // Passing the same list as rows and columns yields pure squares.
    if (int rc = QRXaddqconstr(m, 0, nullptr, nullptr, e - b, list_.data() + b, list_.data() + b, v.data(), '<', 0.0,
                               nullptr);
        rc != 0)
      return rc;
  }
  if (int rc = QRXupdatemodel(m); rc != 0) return rc;
  // Set only after the update has succeeded, so a failed rewrite does not carry the mark.
  model_->Data->ConeForm = 1;
  return 0;
}

// Mode 0: the quadratic constraints go, the cone lists are stored in the model data.
int Converter::store_cones() {
  QRXmodel* m = reinterpret_cast<QRXmodel*>(model_);
  if (int rc = drop_qconstrs(); rc != 0) return rc;
  const int cones = static_cast<int>(list_start_.size()) - 1;
  for (int c = 0; c < cones; ++c) {
    const int b = list_start_[static_cast<std::size_t>(c)], e = list_start_[static_cast<std::size_t>(c) + 1];
    if (int rc = QRXaddcone(m, e - b, list_.data() + b); rc != 0) return rc;
  }
  return QRXupdatemodel(m);
}

int Converter::run() {
  ModelData* d = model_->Data;
  // Comes before the objective is moved, so a nonconvex objective fails with the model unchanged.
  if (int rc = analyse_objective(); rc != 0) return rc;
  if (mode_ == 0 && d->NumQNZs > 0) {
    // A convex objective moves into a constraint q(x) - t <= 0 with t, free, taking its
    // place in the objective; that constraint becomes a cone like the others. The stored
    // terms are the minimisation form's Hessian, q(x) = x'Hx / 2, while a constraint's
    // terms are its own coefficients: they are halved. t's cost of 1 in the minimisation
    // form is given in the model's sense.
    QRXmodel* m = reinterpret_cast<QRXmodel*>(model_);
    // The variable is appended, so its index is the count before the addition.
    const int t = d->NumVars;
    double cost = d->ObjSense, minus = -1.0, lo = -1e100, hi = 1e100;
    if (int rc = QRXaddvars(m, 1, 0, nullptr, nullptr, nullptr, &cost, &lo, &hi, nullptr, nullptr); rc != 0) return rc;
    if (int rc = QRXupdatemodel(m); rc != 0) return rc;
    EnvVector<int> r(d->QRow, d->QRow + d->NumQNZs, EnvAllocator<int>(env_));
    EnvVector<int> c(d->QCol, d->QCol + d->NumQNZs, EnvAllocator<int>(env_));
    EnvVector<double> v(d->QVal, d->QVal + d->NumQNZs, EnvAllocator<double>(env_));
    for (double& q : v) q *= 0.5;
    int ti = t;
    if (int rc = QRXaddqconstr(m, 1, &ti, &minus, static_cast<int>(v.size()), r.data(), c.data(), v.data(), '<', 0.0,
                               nullptr);
        rc != 0)
      return rc;
    // The terms were copied above, so the stored objective can be dropped; it now lives in the new
    // constraint.
    if (int rc = QRXdelq(m); rc != 0) return rc;
    if (int rc = QRXupdatemodel(m); rc != 0) return rc;
    objective_vars_ = 1;
  }
  if (int rc = copy_terms(); rc != 0) return rc;
  const int nq = d->NumQConstrs;
  // All constraints are accepted before the first construction pass, which can thus rely on every
  // plan.
  for (int k = 0; k < nq; ++k)
    if (int rc = analyse(k); rc != 0) return rc;
  // Read after the objective's variable has been added, since new indices follow it.
  base_vars_ = d->NumVars;
  next_new_ = 0;
  for (int k = 0; k < nq; ++k)
    if (int rc = construct(k, true); rc != 0) return rc;
  counted_ = next_new_;
  QRXmodel* m = reinterpret_cast<QRXmodel*>(model_);
  if (counted_ > 0) {
    if (int rc = QRXaddvars(m, counted_, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        rc != 0)
      return rc;
    if (int rc = QRXupdatemodel(m); rc != 0) return rc;
  }
  // The second pass starts again at the first index, so its variables are the ones just added.
  next_new_ = 0;
  for (int k = 0; k < nq; ++k)
    if (int rc = construct(k, false); rc != 0) return rc;
  if (int rc = QRXupdatemodel(m); rc != 0) return rc;
  // Includes the objective's variable, which was added outside the counted batch.
  added_ = counted_ + objective_vars_;
  return mode_ == 1 ? write_cones() : store_cones();
}

}  // namespace

int qcpconvert_convert_model(SolverModel* model, int mode, WorkMeter* meter, int* added) {
  (void)meter;
  if (added) *added = 0;
  // The converter's vectors throw when memory runs out. Its destructor has freed the factors by
  // the time the handler turns this into an error code.
  try {
    Converter c(model, mode);
    const int rc = c.run();
    if (added) *added = c.added();
    return rc;
  } catch (const std::bad_alloc&) {
    return fail_with(model->Env, QRX_ERROR_OUT_OF_MEMORY);
  }
}

int qcpconvert_to_cones(SolverModel* model, int mode, WorkMeter* meter) {
  // The conversion applies to the presolved model only; without one there is nothing to do.
  if (!model->Presolved) return 0;
  int added = 0;
  const int rc = qcpconvert_convert_model(model->Presolved, mode, meter, &added);
  // The number of added variables is recorded only after a successful conversion.
  if (rc == 0 && model->Presolve) preplog_model_presolve(model)->n_added_qconv = added;
  return rc;
}
