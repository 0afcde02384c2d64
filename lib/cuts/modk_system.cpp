// Source rows in integer form and systems of rows modulo k (see modk_system.h).
#include "cuts/modk_system.h"

#include <algorithm>
#include <cmath>

#include "mip/boundset.h"
#include "mip/cutset.h"
#include "mip/tree.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "runtime/env.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"

namespace modk {

namespace {

// Resolved by name at compile time; init reads the integrality tolerance through it.
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
// Loaded bounds at or beyond this are infinite.
constexpr double kInfinite = 1e20;
// Integer forms keep coefficients up to this magnitude.
constexpr double kMaxCoef = 1e6;
// Integer columns with a lower bound below this are not shifted.
constexpr double kMinLower = -2e9;
// Rounding tolerances of coefficients and of the right-hand side.
constexpr double kCoefRound = 1e-10;
constexpr double kRhsRound = 1e-4;
// The rounding error a row may collect over its ranges (kCoefRound each).
constexpr double kMaxRoundError = 1e-5;

}  // namespace

// Truncates toward zero and then maps negative remainders up: -7 modulo 3 gives -1 and so 2. A
// value such as 2.9 counts as 2, so callers round coefficients beforehand.
int residue(double v, int k) {
  const double t = std::trunc(v);
  double r = std::fmod(t, static_cast<double>(k));
  if (r < 0) r += k;
  int i = static_cast<int>(r);
  if (i >= k) i -= k;
  return i;
}

// Only stores its arguments. The pointers are not copied, so the arrays must outlive the object,
// and init must succeed before a form is asked for.
SourceRows::SourceRows(SolverEnv* env, MipState* state, const double* x, const int* il, const int* iu,
                       const CutRecord* const* pool, int pool_count, FormRules rules, double* work)
    : env_(env), state_(state), x_(x), il_(il), iu_(iu), pool_(pool), pool_count_(pool_count), rules_(rules),
      work_(work), lb_{EnvAllocator<double>(env)}, ub_{EnvAllocator<double>(env)},
      cache_(EnvAllocator<IntRow>(env)), ind_{EnvAllocator<int>(env)}, val_{EnvAllocator<double>(env)},
      acc_(EnvAllocator<double>(env)), pos_{EnvAllocator<int>(env)}, list_{EnvAllocator<int>(env)} {}

// Makes sure the row-wise matrix exists, then copies the bounds of the current tree state and
// sizes the scratch. Continuous columns keep their bounds as they are.
int SourceRows::init() {
  SolverModel* model = state_->model;
  ModelData* d = model->Data;
  n_ = d->NumVars;
  m_ = d->NumConstrs;
  if (!d->RowStart)
    if (int rc = misc_build_row_matrix(model); rc != 0) return rc;
  tol_ = env_->Param[kRowIntFeasTol].d;
  types_ = state_->col_types;
  const double* lo = tree_local_lower_bounds(state_);
  const double* up = tree_local_upper_bounds(state_);
  lb_.assign(lo, lo + n_);
  ub_.assign(up, up + n_);
  for (int j = 0; j < n_; ++j) {
    if (types_[j] == 'C') continue;
    // A fractional bound is never the integer base of a row.
    if (lb_[j] > -kInfinite) lb_[j] = std::ceil(lb_[j] - 1e-9);
    // Rounding inward with 1e-9 tolerance: an upper bound of 3.7 becomes 3, and 2.9999999999
    // becomes 3, not 2.
    if (ub_[j] < kInfinite) ub_[j] = std::floor(ub_[j] + 1e-9);
  }
  cache_.assign(static_cast<std::size_t>(rows()), IntRow{});
  acc_.assign(static_cast<std::size_t>(n_), 0.0);
  // Position -1 means that a column is not in list_. Each user of this scratch restores it before
  // returning.
  pos_.assign(static_cast<std::size_t>(n_), -1);
  return 0;
}

int SourceRows::rank_of(int s) const {
  const CutRecord* c = pool_cut(s);
  return c ? c->level : 0;
}

// The reference stays valid, since the cache keeps its size after init. Pointers from cols_of and
// vals_of do not survive the building of another row, which may move ind_ and val_.
const IntRow& SourceRows::form(int s) {
  IntRow& r = cache_[static_cast<std::size_t>(s)];
  if (r.len < 0) build(s, &r);
  return r;
}

// Gathers the row in the dense scratch without continuous columns, screens and rounds it, and
// appends the result to ind_ and val_.
void SourceRows::build(int s, IntRow* out) {
  const ModelData* d = state_->model->Data;
  // Set before any early return, so that a rejected row counts as computed and is not built again.
  out->len = 0;
  out->start = static_cast<std::int64_t>(ind_.size());
  out->rhs = 0;
  out->slack = 0;
  list_.clear();
  // Sums repeated columns, which occur when a variable bound brings in a binary that the row
  // already holds.
  auto add = [&](int j, double a) {
    if (pos_[j] < 0) {
      pos_[j] = static_cast<int>(list_.size());
      list_.push_back(j);
      acc_[j] = 0;
    }
    acc_[j] += a;
  };
  auto clear = [&] {
    for (int j : list_) pos_[j] = -1;
    list_.clear();
  };
  double beta = 0;
  bool usable = true;
  auto term = [&](int j, double a) {
    if (j < 0 || j >= n_ || a == 0.0) return;
    *work_ += 10;
    if (types_[j] != 'C') {
      add(j, a);
      return;
    }
    // A continuous column goes out through a variable bound on a binary, else its bound.
    const int* side = a > 0 ? il_ : iu_;
    const int e = side ? side[j] : -1;
    if (e >= 0) {
      int b = -1;
      double c = 0, k0 = 0;
      (void)boundset_get_implied_bound(state_, e, &b, &c, &k0);
      if (b >= 0 && b < n_ && b != j && types_[b] == 'B' && std::isfinite(c) && std::isfinite(k0)) {
        // With a = 2 and x >= 5 b + 1 the term 2 x becomes 10 b, and the right-hand side drops by
        // 2.
        add(b, a * c);
        beta -= a * k0;
        return;
      }
    }
    const double bound = a > 0 ? lb_[j] : ub_[j];
    // Without a finite bound the column cannot be removed, so the whole row is given up.
    if (std::fabs(bound) >= kInfinite) {
      usable = false;
      return;
    }
    // A term -2 x with x <= 4 raises the right-hand side by 8.
    beta -= a * bound;
  };
  // Sources are numbered as model rows, then their negated copies, then pool cuts. Only equations
  // have a usable negated copy.
  if (s < 2 * m_) {
    const int i = s < m_ ? s : s - m_;
    const char sense = d->Sense[i];
    if (s >= m_ && sense != '=') return;
    // The model stores '>' rows negated: every row reads as '<' or '='.
    const double sg = s >= m_ ? -1.0 : 1.0;
    beta = sg * d->Rhs[i];
    for (std::int64_t q = d->RowStart[i]; q < d->RowEnd[i] && usable; ++q) term(d->RowColIndex[q], sg * d->RowValue[q]);
  } else {
    const CutRecord* c = pool_[s - 2 * m_];
    const double sg = c->sense == '>' ? -1.0 : 1.0;
    double act = 0;
    for (int t = 0; t < c->len; ++t)
      if (c->ind[t] >= 0 && c->ind[t] < n_) act += c->val[t] * x_[c->ind[t]];
    *work_ += 3.0 * c->len;
    // Measured on the cut before scaling. A cut that x violates has negative slack and passes.
    if (sg * (c->rhs - act) > rules_.pool_slack) return;
    const double f = sg * c->scale;
    beta = f * c->rhs;
    for (int t = 0; t < c->len && usable; ++t) term(c->ind[t], f * c->val[t]);
  }
  // The scratch must be cleared on this path as well, or the next row would find stale positions.
  if (!usable || !std::isfinite(beta)) {
    clear();
    return;
  }
  // Screening: huge coefficients, unshiftable columns, and the rounding error bound.
  double err = 0;
  for (int j : list_) {
    *work_ += 3;
    const double c = acc_[j];
    if (std::fabs(c) > kMaxCoef || lb_[j] < kMinLower || ub_[j] >= kInfinite) usable = false;
    // A column with a range of 200000 alone adds 2e-5 and rules the row out.
    err += kCoefRound * (ub_[j] - lb_[j]);
  }
  if (!usable || err >= kMaxRoundError) {
    clear();
    return;
  }
  // Rounding on the columns shifted to their lower bounds.
  double shifted = beta;
  for (int j : list_) shifted -= acc_[j] * lb_[j];
  // Take 2.5 x <= 9 with lower bound 1: the shifted right-hand side 6.5 becomes 6, the coefficient
  // becomes 2, and shifting back gives 2 x <= 8.
  double rhs = std::floor(shifted + kRhsRound);
  const std::size_t start = ind_.size();
  for (int j : list_) {
    *work_ += 4;
    const double c = std::floor(acc_[j] + kCoefRound);
    if (c == 0.0) continue;
    if (lb_[j] != 0.0) rhs += c * lb_[j];
    ind_.push_back(j);
    val_.push_back(c);
  }
  clear();
  int len = static_cast<int>(ind_.size() - start);
  if (len > 0 && rules_.divide) {
    const double dv = misc_common_divisor(len, val_.data() + start);
    if (dv != 1.0 && dv > 0.001 && dv < 10000.0) {
      for (int t = 0; t < len; ++t) val_[start + static_cast<std::size_t>(t)] =
          std::floor((val_[start + static_cast<std::size_t>(t)] + kCoefRound) / dv);
      // With integer coefficients left after the division the right-hand side can be rounded down:
      // 4 x + 6 y <= 9 divided by 2 becomes 2 x + 3 y <= 4.
      rhs = std::floor((rhs + kRhsRound) / dv);
    }
  }
  if (len > 0 && rules_.lift_at_upper) {
    // Columns at their upper bound become multiples of k there.
    const int k = rules_.k;
    for (int t = 0; t < len; ++t) {
      const std::size_t p = start + static_cast<std::size_t>(t);
      const int j = ind_[p];
      const int r = residue(val_[p], k);
      if (r != 0 && x_[j] > ub_[j] - tol_) {
        // For k = 5 a coefficient 7 gets 3 more and becomes 10, its residue 0. As x is within the
        // tolerance of the bound, the slack hardly changes, and the column stays out of the
        // system.
        val_[p] += k - r;
        rhs += (k - r) * ub_[j];
      }
    }
  }
  // Columns in increasing order.
  {
    EnvVector<int> order(static_cast<std::size_t>(len), 0, EnvAllocator<int>(env_));
    for (int t = 0; t < len; ++t) order[static_cast<std::size_t>(t)] = t;
    // The order is needed later: System::find searches by bisection and System::same compares the
    // column lists entry by entry.
    std::sort(order.begin(), order.end(), [&](int a, int b) { return ind_[start + a] < ind_[start + b]; });
    EnvVector<int> ci{EnvAllocator<int>(env_)};
    EnvVector<double> cv{EnvAllocator<double>(env_)};
    for (int t : order) {
      // Lifting can produce zeros: -1 with k = 3 has residue 2 and becomes 0.
      if (val_[start + t] == 0.0) continue;
      ci.push_back(ind_[start + t]);
      cv.push_back(val_[start + t]);
    }
    len = static_cast<int>(ci.size());
    // The compacted row is no longer than before, so it is written back in place and the tail is
    // cut off.
    std::copy(ci.begin(), ci.end(), ind_.begin() + static_cast<std::ptrdiff_t>(start));
    std::copy(cv.begin(), cv.end(), val_.begin() + static_cast<std::ptrdiff_t>(start));
    ind_.resize(start + static_cast<std::size_t>(len));
    val_.resize(start + static_cast<std::size_t>(len));
  }
  double act = 0;
  for (int t = 0; t < len; ++t) act += val_[start + static_cast<std::size_t>(t)] * x_[ind_[start + static_cast<std::size_t>(t)]];
  *work_ += 3.0 * len;
  out->len = len;
  out->rhs = rhs;
  // Negative when x violates the rounded row.
  out->slack = rhs - act;
}

void SourceRows::sum(int len, const int* comb, const int* mult, EnvVector<int>* ind, EnvVector<double>* val,
                     double* rhs) {
  // All forms are built first, because building one uses the same scratch and may move the arrays
  // that ci and cv point into.
  for (int t = 0; t < len; ++t) (void)form(comb[t]);
  list_.clear();
  double b = 0;
  for (int t = 0; t < len; ++t) {
    const IntRow& r = cache_[static_cast<std::size_t>(comb[t])];
    const double a = mult ? mult[t] : 1.0;
    const int* ci = cols_of(r);
    const double* cv = vals_of(r);
    for (int q = 0; q < r.len; ++q) {
      const int j = ci[q];
      if (pos_[j] < 0) {
        pos_[j] = static_cast<int>(list_.size());
        list_.push_back(j);
        acc_[j] = 0;
      }
      acc_[j] += a * cv[q];
    }
    b += a * r.rhs;
    *work_ += 6.0 * r.len + 3;
  }
  std::sort(list_.begin(), list_.end());
  ind->clear();
  val->clear();
  for (int j : list_) {
    pos_[j] = -1;
    // The forms hold integers, so cancelling coefficients meet at exactly 0 while the sums stay
    // within the exact range of a double.
    if (acc_[j] == 0.0) continue;
    ind->push_back(j);
    val->push_back(acc_[j]);
  }
  list_.clear();
  *rhs = b;
}

// ---- The system ----

System::System(SolverEnv* env, int k, int ncols, int nsource, const ModKAddCharge& charge)
    : env_(env), k_(k), charge_(charge), rows_{EnvAllocator<Row>(env)}, col_rows_(EnvAllocator<EnvVector<int>>(env)),
      count_(static_cast<std::size_t>(ncols), 0, EnvAllocator<int>(env)),
      mark_(static_cast<std::size_t>(std::max(nsource, 1)), 0, EnvAllocator<int>(env)),
      stamp_(EnvAllocator<int>(env)) {
  col_rows_.reserve(static_cast<std::size_t>(ncols));
  for (int j = 0; j < ncols; ++j) col_rows_.emplace_back(EnvAllocator<int>(env));
}

// The columns must come in ascending order. The new row starts as 1 times its source. Appending
// may move the rows, so references from row() do not survive it.
int System::append(const int* cols, const int* coefs, int len, int res, double slack, int source) {
  rows_.emplace_back(env_);
  Row& r = rows_.back();
  const int id = static_cast<int>(rows_.size()) - 1;
  r.col.assign(cols, cols + len);
  r.coef.assign(coefs, coefs + len);
  r.residue = res;
  r.slack = slack;
  r.comb.push_back(source);
  r.mult.push_back(1);
  stamp_.push_back(0);
  for (int t = 0; t < len; ++t) {
    col_rows_[static_cast<std::size_t>(cols[t])].push_back(id);
    ++count_[static_cast<std::size_t>(cols[t])];
  }
  return id;
}

// Also finds columns in deleted rows, which keep their entries, so callers check for deletion
// themselves.
int System::find(int r, int j) const {
  const Row& w = rows_[static_cast<std::size_t>(r)];
  auto it = std::lower_bound(w.col.begin(), w.col.end(), j);
  return it != w.col.end() && *it == j ? static_cast<int>(it - w.col.begin()) : -1;
}

// A column's list may hold rows that were deleted or have lost the column, or the same row twice.
// The scan drops these and compacts the list in place. A fresh stamp per call marks the rows seen,
// so nothing needs resetting.
void System::rows_of(int j, EnvVector<int>* out) {
  out->clear();
  EnvVector<int>& l = col_rows_[static_cast<std::size_t>(j)];
  ++stamp_now_;
  std::size_t keep = 0;
  for (int r : l) {
    if (rows_[static_cast<std::size_t>(r)].deleted || stamp_[static_cast<std::size_t>(r)] == stamp_now_ ||
        find(r, j) < 0)
      continue;
    stamp_[static_cast<std::size_t>(r)] = stamp_now_;
    l[keep++] = r;
    out->push_back(r);
  }
  l.resize(keep);
}

void System::add_to(int t, int s, int a, double* work) {
  modk_add_to_row(k_, t, &rows_[static_cast<std::size_t>(t)], rows_[static_cast<std::size_t>(s)], a, col_rows_.data(),
                  count_.data(), mark_.data(), charge_, work);
}

void System::remove(int r, double* work) {
  Row& w = rows_[static_cast<std::size_t>(r)];
  // A second removal must not lower the counts again.
  if (w.deleted) return;
  for (int j : w.col) --count_[static_cast<std::size_t>(j)];
  *work += 23.0 * static_cast<double>(w.col.size());
  w.deleted = true;
}

// Returns false without a change when the row is deleted or lacks the column. The column's list
// keeps a stale entry for rows_of to drop.
bool System::eliminate(int r, int j, const double* x, const double* l, const double* u, double threshold,
                       double* work) {
  Row& w = rows_[static_cast<std::size_t>(r)];
  const int p = find(r, j);
  if (w.deleted || p < 0) return false;
  const int c = w.coef[static_cast<std::size_t>(p)];
  const double dl = x[j] - l[j], du = u[j] - x[j];
  // For k = 3, c = 2, a range of 1 and x at 0.9 of it, the upper bound is nearer: residue 1
  // becomes (1 * 1 + 1) % 3 = 2 and the slack grows by 0.1. The lower bound would cost 1.8.
  if (dl > du) {
    // Complemented at the upper bound.
    w.residue = (residue(u[j] - l[j], k_) * (k_ - c) + w.residue) % k_;
    w.slack += (k_ - c) * std::max(du, 0.0);
  } else {
    // The maximum with 0 keeps a point slightly outside its bounds from reducing the slack.
    w.slack += c * std::max(dl, 0.0);
  }
  w.col.erase(w.col.begin() + p);
  w.coef.erase(w.coef.begin() + p);
  --count_[static_cast<std::size_t>(j)];
  *work += 7;
  if (w.slack > threshold) {
    // Column j has already been erased and uncounted, so remove lowers only the counts of the
    // columns that remain.
    remove(r, work);
    return true;
  }
  return false;
}

// Residue and slack are not compared; merge looks at those itself.
bool System::same(int r, int q) const {
  const Row& a = rows_[static_cast<std::size_t>(r)];
  const Row& b = rows_[static_cast<std::size_t>(q)];
  return a.col == b.col && a.coef == b.coef;
}

}  // namespace modk
