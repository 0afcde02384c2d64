// Outer approximation of second-order cones by LPs with cuts.
//
// The LP copy holds the model's columns, one new column y >= 0 per cone-list position
// standing for x_j^2 / x_h, and one base row per cone, -x_h + sum y <= 0. Each pass
// solves the copy with dual simplex, measures the cones at its point, adds cuts
// (separable: two-variable and rotated-cone tangents; aggregated: two-variable and the
// cone's gradient), and drops cuts that have not been binding for long. An LP ray that
// violates no cone is a recession direction of the model and ends the passes.
#include "barrier/socpouter.h"
#include "runtime/status.h"

#include <algorithm>
#include <cmath>

#include "model/transform.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/quality.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "runtime/timer.h"
#include "barrier/subsolve.h"

namespace {

// Passes a cut may stay non-binding before it is dropped; after numerical trouble.
constexpr int kCutAge = 10000;
constexpr int kCutAgeTrouble = 2;
// The passes stop here (status 13): every pass adds cuts, so this only ends a run
// that no longer makes progress.
constexpr int kMaxPasses = 10000;
// Length the unbounded ray is scaled to before cuts are taken at it.
constexpr double kRayLength = 1e5;
// Also a marker for the log: +1e100 prints as infeasible, -1e100 as unbounded.
constexpr double kNoObjective = 1e100;
// Minimal violations of an added cut, and the cut scaling targets.
constexpr double kTwoVarMinViol = 1e-8;
// A two-variable cut violated by less is multiplied up to this violation: 1e-5 gets the factor 10.
// Together with the minimum above, the factor stays below 1e4.
constexpr double kTwoVarScale = 1e-4;
constexpr double kTangentMinViol = 1e-10;
constexpr double kTangentScale = 1e-4;
// If x_h or y is smaller than this, both are shifted before a tangent is taken.
constexpr double kNearZero = 1e-6;
// In units of the feasibility tolerance, as is the next constant. With a tolerance of 1e-6, a
// two-variable cut violated by 1e-5 is scaled by 10 to reach 1e-4.
constexpr double kAggMinShare = 0.01;
constexpr double kAggScale = 100.0;
constexpr double kCoefZero = 1e-10;

// Without a timer, or with one that has not started, the elapsed time is 0.
double elapsed(const WorkTimer* timer) {
  return timer && timer->start >= 0 ? std::max(0.0, malloc_wallclock() - timer->start) : 0.0;
}

// The LP copy, freed on every path.
struct CopyOwner {
  // Null until set_up has made the copy, so a run that fails before that frees nothing.
  SolverModel* model = nullptr;
  ~CopyOwner() {
    if (model) QRXfreemodel(reinterpret_cast<QRXmodel*>(model));
  }
};

// Cuts of one pass, added in one call per family.
struct CutBuffer {
  explicit CutBuffer(SolverEnv* env)
      : beg(EnvAllocator<int>(env)), ind(EnvAllocator<int>(env)), val(EnvAllocator<double>(env)) {}
  EnvVector<int> beg, ind;
  EnvVector<double> val;
  // Must precede the entries of its row, since it records where they begin: a two-variable cut
  // followed by a three-variable one gives beg = {0, 2}.
  void start() { beg.push_back(static_cast<int>(ind.size())); }
  void add(int j, double v) {
    ind.push_back(j);
    val.push_back(v);
  }
  // All rows have the form a x <= 0. The base rows and cuts pass through the origin, so they also
  // hold for directions and can be taken at a ray. The buffer is emptied even when a call fails.
  int flush(QRXmodel* c) {
    const int n = static_cast<int>(beg.size());
    if (n == 0) return 0;
    EnvVector<char> sense(static_cast<std::size_t>(n), '<', EnvAllocator<char>(beg.get_allocator().env));
    EnvVector<double> rhs(static_cast<std::size_t>(n), 0.0, EnvAllocator<double>(beg.get_allocator().env));
    int rc = QRXaddconstrs(c, n, static_cast<int>(ind.size()), beg.data(), ind.data(), val.data(), sense.data(),
                           rhs.data(), nullptr);
    // The update makes the new rows count in rows(), which set_up and run read right after the
    // flush.
    if (rc == 0) rc = QRXupdatemodel(c);
    beg.clear();
    ind.clear();
    val.clear();
    return rc;
  }
};

// State of one run. read_point fills x_ with the LP's point or its scaled ray, and the measuring
// and cutting methods work from it. Rows of the copy from m0_ on are cuts, and last_active_ is
// kept in step with them.
class OuterApprox {
 public:
  OuterApprox(SolverModel* model, WorkTimer* timer)
      : model_(model), env_(model->Env), timer_(timer), last_active_(EnvAllocator<int>(env_)),
        x_(EnvAllocator<double>(env_)), cbasis_(EnvAllocator<int>(env_)), del_(EnvAllocator<int>(env_)),
        cuts_(env_) {}
  int run();

 private:
  int set_up();
  int read_point(bool ray);
  void measure(double* abs_viol, double* rel_viol) const;
  bool ray_in_every_cone() const;
  int separable_cuts(int mode);
  int aggregated_cuts();
  int remove_cuts(int pass, bool trouble, bool* removed);
  void two_var_cut(int h, int w, double scale);
  int finish(int pass);

  QRXmodel* c() const { return reinterpret_cast<QRXmodel*>(copy_.model); }
  int rows() const { return copy_.model->Data->NumConstrs; }

  SolverModel* model_;
  SolverEnv* env_;
  WorkTimer* timer_;
  CopyOwner copy_;
  // Borrowed from the caller's model. The first member of a cone is its head x_h, the others are
  // the x_j.
  const int* cone_start_ = nullptr;
  const int* member_ = nullptr;
  int cones_ = 0, n_ = 0, m0_ = 0;
  double tau_ = 0;
  // Per row of the copy, the pass in which it was added or last found binding. The entries of the
  // first m0_ rows are not used.
  EnvVector<int> last_active_;
  EnvVector<double> x_;
  EnvVector<int> cbasis_, del_;
  CutBuffer cuts_;
  // obj_ belongs to the current point and is -1e100 for a ray; last_obj_ keeps the latest LP
  // optimum for the final report.
  double obj_ = 0, last_obj_ = 0;
  bool seen_optimal_ = false;
  // The loop in run goes on while this is kStatusLoaded; any other value ends it and becomes the
  // result.
  int status_ = kStatusLoaded;
};

int OuterApprox::set_up() {
  const ModelData* d = model_->Data;
  n_ = d->NumVars;
  cones_ = d->NumCones;
  cone_start_ = d->ConeStart;
  member_ = d->ConeMember;
  tau_ = param_dbl<param_row("FeasibilityTol")>(env_);
  if (int rc = transform_copy_model(model_, env_, &copy_.model); rc != 0) return rc;
  ModelData* cd = copy_.model->Data;
  // With the count at zero the copy is solved as an LP. The cones are read from the original
  // model.
  cd->NumCones = 0;
  SolverEnv* ce = copy_.model->Env;
  // Dual simplex: added cuts leave the last basis dual feasible, so the next pass can continue
  // from it.
  param_int<param_row("Method")>(ce) = 1;
  // read_point needs the ray of an unbounded LP. Without dual reductions the solver can tell
  // unbounded from infeasible, which run treats very differently.
  param_int<param_row("InfUnbdInfo")>(ce) = 1;
  param_int<param_row("DualReductions")>(ce) = 0;
  param_int<param_row("OutputFlag")>(ce) = -1;
  // Head positions get a column too, though no row uses it. That keeps the y of list position p at
  // the plain index n_ + p.
  const int len = cone_start_[cones_];
  if (len > 0) {
    if (int rc = QRXaddvars(c(), len, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        rc != 0)
      return rc;
    if (int rc = QRXupdatemodel(c()); rc != 0) return rc;
  }
  // With n_ = 4 and a first cone listed as x3, x0, x1, the base row is -x3 + y5 + y6 <= 0.
  for (int k = 0; k < cones_; ++k) {
    cuts_.start();
    cuts_.add(member_[cone_start_[k]], -1.0);
    for (int p = cone_start_[k] + 1; p < cone_start_[k + 1]; ++p) cuts_.add(n_ + p, 1.0);
  }
  if (int rc = cuts_.flush(c()); rc != 0) return rc;
  // Taken after the base rows are in, so that remove_cuts cannot drop them.
  m0_ = rows();
  last_active_.assign(static_cast<std::size_t>(m0_), 0);
  x_.assign(static_cast<std::size_t>(n_ + len) + 1, 0.0);
  log_printf(env_, "\n");
  log_printf(env_, "    Pass    Dual Objective  Primal Inf.  OA Cuts   Time\n");
  return 0;
}

int OuterApprox::read_point(bool ray) {
  const int cols = copy_.model->Data->NumVars;
  x_.resize(static_cast<std::size_t>(cols) + 1);
  if (!ray) {
    if (int rc = QRXgetdblattrarray(c(), "X", 0, cols, x_.data()); rc != 0) return rc;
    return QRXgetdblattr(c(), "ObjVal", &obj_);
  }
  if (int rc = QRXgetdblattrarray(c(), "UnbdRay", 0, cols, x_.data()); rc != 0) return rc;
  double norm = 0;
  for (int j = 0; j < cols; ++j) norm += x_[static_cast<std::size_t>(j)] * x_[static_cast<std::size_t>(j)];
  norm = std::sqrt(norm);
  // Scaling makes tolerances comparable between rays, whose length is arbitrary. A zero ray stays
  // as it is.
  if (norm > 0)
    for (int j = 0; j < cols; ++j) x_[static_cast<std::size_t>(j)] *= kRayLength / norm;
  obj_ = -kNoObjective;
  return 0;
}

// Both violations are in squared terms. Head 3 with members 3 and 4 gives S = 25 and H = 9: 16
// absolute and 16 / 25 = 0.64 relative. Satisfied cones contribute 0.
void OuterApprox::measure(double* abs_viol, double* rel_viol) const {
  double A = 0, Q = 0;
  for (int k = 0; k < cones_; ++k) {
    const double xh = x_[static_cast<std::size_t>(member_[cone_start_[k]])];
    const double H = xh * xh;
    double S = 0;
    for (int p = cone_start_[k] + 1; p < cone_start_[k + 1]; ++p) {
      const double v = x_[static_cast<std::size_t>(member_[p])];
      S += v * v;
    }
    const double v = S - H;
    A = std::max(A, v);
    if (v > 0) Q = std::max(Q, v / std::max({1.0, S, H}));
  }
  *abs_viol = A;
  *rel_viol = Q;
}

// The ray (of length kRayLength) stays in every cone up to tau, relative to its length.
bool OuterApprox::ray_in_every_cone() const {
  for (int k = 0; k < cones_; ++k) {
    const double xh = x_[static_cast<std::size_t>(member_[cone_start_[k]])];
    double S = 0;
    for (int p = cone_start_[k] + 1; p < cone_start_[k + 1]; ++p) {
      const double v = x_[static_cast<std::size_t>(member_[p])];
      S += v * v;
    }
    // Compares lengths, not squares, so a ray with a clearly negative head is rejected. With a
    // tolerance of 1e-6 the allowance is 0.1 on a length of 1e5.
    if (std::sqrt(S) - xh > tau_ * kRayLength) return false;
  }
  return true;
}

// Adds the half of |x_w| <= x_h that the current point violates: for x_w = -5 it is -x_h - x_w <=
// 0. The scale changes the size of the row, not its meaning.
void OuterApprox::two_var_cut(int h, int w, double scale) {
  const double xw = x_[static_cast<std::size_t>(w)];
  cuts_.start();
  cuts_.add(h, -scale);
  cuts_.add(w, (xw < 0 ? -1.0 : 1.0) * scale);
}

int OuterApprox::separable_cuts(int mode) {
  for (int k = 0; k < cones_; ++k) {
    const int h = member_[cone_start_[k]];
    const double xh = x_[static_cast<std::size_t>(h)];
    double S = 0;
    for (int p = cone_start_[k] + 1; p < cone_start_[k + 1]; ++p)
      S += x_[static_cast<std::size_t>(member_[p])] * x_[static_cast<std::size_t>(member_[p])];
    if (S - xh * xh <= tau_) continue;
    // The tolerance is divided over the cone's columns, so that small violations of single terms
    // cannot add up unnoticed: 1e-6 over 4 columns gives 2.5e-7.
    const double share = tau_ / (cone_start_[k + 1] - cone_start_[k]);
    for (int p = cone_start_[k] + 1; p < cone_start_[k + 1]; ++p) {
      const int w = member_[p], yc = n_ + p;
      const double xw = x_[static_cast<std::size_t>(w)], y = x_[static_cast<std::size_t>(yc)];
      // Mode 1 only, because in mode 3 aggregated_cuts adds the same two-variable cuts. A member
      // handled here gets no tangent in this pass.
      if (mode == 1 && std::fabs(xw) > share + xh) {
        const double e = std::fabs(xw) - xh;
        if (e > kTwoVarMinViol) two_var_cut(h, w, std::max(1.0, kTwoVarScale / e));
        continue;
      }
      // This y already covers x_w^2 / x_h within the share, so the term needs no cut.
      if (!(xh * y + share < xw * xw)) continue;
      // Tangent of the rotated cone x_h y >= x_w^2 at the point moved onto it.
      double a = xh, b = y;
      // Adding the same amount to both solves (a + t)(b + t) = x_w^2. For x_h = y = 0 and x_w = 2,
      // dd is 4 and both become 2. Without the shift the gradient could vanish at the origin.
      if (a < kNearZero || b < kNearZero) {
        const double s = a + b, dd = std::sqrt(std::max(0.0, s * s - 4 * (a * b - xw * xw)));
        a += (dd - s) / 2;
        b += (dd - s) / 2;
      }
      // Otherwise x_h and y stay and x_w moves to the cone's surface. At x_h = 1, y = 4, x_w = 3
      // it moves to 2, and the cut is 4 x_w - 4 x_h - y <= 0 before scaling, violated by 4.
      const double P = std::max(0.0, a * b);
      double gw = (xw < 0 ? -2.0 : 2.0) * std::sqrt(P), gh = -b, gy = -a;
      const double norm = std::sqrt(gw * gw + gh * gh + gy * gy);
      if (!(norm > 0)) continue;
      // Leaves the gradient with the square root of its length, so 9 becomes 3. This narrows the
      // spread of coefficient sizes without forcing them all to length 1.
      const double f = std::sqrt(1.0 / norm);
      gw *= f, gh *= f, gy *= f;
      // The violation is taken at the LP's own point, not at the shifted one, since that is the
      // point to be cut off.
      const double e = gw * xw + gh * xh + gy * y;
      if (!(e > kTangentMinViol)) continue;
      const double scale = std::max(1.0, kTangentScale / e);
      cuts_.start();
      cuts_.add(w, gw * scale);
      cuts_.add(h, gh * scale);
      cuts_.add(yc, gy * scale);
    }
  }
  return cuts_.flush(c());
}

int OuterApprox::aggregated_cuts() {
  for (int k = 0; k < cones_; ++k) {
    const int h = member_[cone_start_[k]];
    const double xh = x_[static_cast<std::size_t>(h)];
    double S = 0;
    for (int p = cone_start_[k] + 1; p < cone_start_[k + 1]; ++p) {
      const int w = member_[p];
      const double xw = x_[static_cast<std::size_t>(w)];
      S += xw * xw;
      // Tested for every member, before the cone as a whole is checked.
      if (std::fabs(xw) > tau_ + xh) {
        const double e = std::fabs(xw) - xh;
        if (e > kAggMinShare * tau_) two_var_cut(h, w, std::max(1.0, kAggScale * tau_ / e));
      }
    }
    if (S - xh * xh <= tau_) continue;
    // The cut is sum x_j* x_j - norm x_h <= 0, with x_j* the values at the point. It holds on the
    // cone by the Cauchy-Schwarz inequality. Members 3 and 4 with head 2 give 3 x_1 + 4 x_2 - 5
    // x_h <= 0, violated by 25 - 10 = 15.
    const double norm = std::sqrt(S);
    double e = norm * (norm - xh);
    // e is positive here, because S exceeds x_h^2 by more than the tolerance. With a tolerance of
    // 1e-6, e = 5e-7 gives a scale of 200 and a violation of 1e-4.
    const double scale = e < tau_ ? kAggScale * tau_ / e : 1.0;
    cuts_.start();
    for (int p = cone_start_[k] + 1; p < cone_start_[k + 1]; ++p) {
      const double xw = x_[static_cast<std::size_t>(member_[p])];
      // Negligible members are left out to keep the row sparse.
      if (std::fabs(xw) > kCoefZero) cuts_.add(member_[p], xw * scale);
    }
    cuts_.add(h, -norm * scale);
  }
  return cuts_.flush(c());
}

int OuterApprox::remove_cuts(int pass, bool trouble, bool* removed) {
  *removed = false;
  const int m = rows();
  if (m == m0_) return 0;
  cbasis_.resize(static_cast<std::size_t>(m));
  // A nonzero basis status means the row's slack is nonbasic, so the cut counts as binding in this
  // pass. If the basis cannot be read, the ages stay as they were.
  if (QRXgetintattrarray(c(), "CBasis", 0, m, cbasis_.data()) == 0)
    for (int i = m0_; i < m; ++i)
      if (cbasis_[static_cast<std::size_t>(i)] != 0) last_active_[static_cast<std::size_t>(i)] = pass;
  // In pass 10 after numerical trouble, cuts last binding before pass 8 are dropped; in normal
  // running the limit is not reached until pass 10001.
  const int age = trouble ? kCutAgeTrouble : kCutAge;
  del_.clear();
  for (int i = m0_; i < m; ++i)
    if (last_active_[static_cast<std::size_t>(i)] < pass - age) del_.push_back(i);
  if (del_.empty()) return 0;
  if (int rc = QRXdelconstrs(c(), static_cast<int>(del_.size()), del_.data()); rc != 0) return rc;
  if (int rc = QRXupdatemodel(c()); rc != 0) return rc;
  // Keep the ages of the rows that stay, in order.
  std::size_t out = static_cast<std::size_t>(m0_), q = 0;
  // del_ is in ascending order, so one walk over both lists suffices. out never passes i, so no
  // age is overwritten before it is read.
  for (int i = m0_; i < m; ++i) {
    if (q < del_.size() && del_[q] == i) {
      ++q;
      continue;
    }
    last_active_[out++] = last_active_[static_cast<std::size_t>(i)];
  }
  last_active_.resize(out);
  *removed = true;
  // Deleting rows invalidates the solution, and read_point needs a current point or ray, so the LP
  // is solved again here.
  return subsolve_ops.solve_model(copy_.model, timer_);
}

int OuterApprox::finish(int pass) {
  log_printf(env_, "\n");
  const double secs = elapsed(timer_), work = timer_ ? timer_->work / 1e9 : 0.0;
  if (status_ == kStatusOptimal)
    log_printf(env_, "Outer approximation solved model in %d passes and %.2f seconds (%.2f work units)\n", pass, secs,
               work);
  else
    log_printf(env_, "Outer approximation performed %d passes in %.2f seconds (%.2f work units)\n", pass, secs, work);
  BarrierResult* r = model_->Barrier;
  r->Status = status_;
  // A point is handed over only if some LP had an optimum and the run did not end on an unbounded
  // direction.
  if (seen_optimal_ && status_ != kStatusInfOrUnbd && status_ != kStatusUnbounded) {
    const ModelData* d = model_->Data;
    malloc_free(env_, r->X);
    malloc_free(env_, r->Slack);
    r->X = static_cast<double*>(malloc_calloc(env_, static_cast<std::size_t>(n_) + 1, sizeof(double)));
    r->Slack = static_cast<double*>(malloc_calloc(env_, static_cast<std::size_t>(d->NumConstrs) + 1, sizeof(double)));
    if (!r->X || !r->Slack) return errors_set_error(env_, QRX_ERROR_OUT_OF_MEMORY);
    // Only the model's own columns are copied; the y columns exist in the copy alone.
    if (int rc = QRXgetdblattrarray(c(), "X", 0, n_, r->X); rc != 0) return rc;
    quality_constr_slacks(model_, r->X, r->Slack, 1);
    // The LP optimum serves as both the primal and the dual objective.
    r->ObjPrimal = r->ObjDual = last_obj_;
  }
  r->Iterations = pass;
  r->Threads = 1;
  switch (status_) {
    case kStatusOptimal: log_printf(env_, "Optimal objective %.8e\n", last_obj_); break;
    case kStatusInfeasible: log_printf(env_, "Model is infeasible\n"); break;
    case kStatusInfOrUnbd: log_printf(env_, "Model is infeasible or unbounded\n"); break;
    case kStatusUnbounded: log_printf(env_, "Model is unbounded\n"); break;
    case kStatusInterrupted: log_printf(env_, "Optimization interrupted\n"); break;
    case 9: log_printf(env_, "Time limit reached\n"); break;
    case kStatusWorkLimit: log_printf(env_, "Work limit reached\n"); break;
    case 6: log_printf(env_, "Objective cutoff exceeded\n"); break;
    case kStatusNumeric: log_printf(env_, "Numerical trouble encountered\n"); break;
    case kStatusSuboptimal: log_printf(env_, "Sub-optimal termination - objective %.8e\n", last_obj_); break;
    default: log_printf(env_, "Unknown status\n"); break;
  }
  return 0;
}

int OuterApprox::run() {
  if (int rc = set_up(); rc != 0) return rc;
  // 1 adds separable cuts, 2 aggregated ones, 3 both.
  const int mode = param_int<param_row("QUOR_PAR_SOCPOUTER")>(env_);
  double last_log = 0;
  bool cone_feasible_seen = false;
  int pass = 0;
  while (status_ == kStatusLoaded) {
    if (int rc = subsolve_ops.solve_model(copy_.model, timer_); rc != 0) return rc;
    int lp = 0;
    double iters = 0;
    if (int rc = QRXgetintattr(c(), "Status", &lp); rc != 0) return rc;
    (void)QRXgetdblattr(c(), "IterCount", &iters);
    bool ray = false, trouble = false;
    if (lp == kStatusOptimal) {
      seen_optimal_ = true;
    } else if (lp == kStatusUnbounded && !seen_optimal_) {
      ray = true;
    } else if (lp == kStatusInfeasible) {
      status_ = kStatusInfeasible;
      socpouter_log_pass(env_, 1, pass, rows() - m0_, &last_log, timer_, kNoObjective, 0.0);
      break;
    } else if (lp == kStatusNumeric) {
      trouble = true;
      log_printf(env_, "Numerical failure!!\n");
    } else {
      status_ = lp;
      break;
    }
    bool removed = false;
    // Must come before new cuts are added, because it reads the basis of the LP just solved.
    if (int rc = remove_cuts(pass, trouble, &removed); rc != 0) return rc;
    if (trouble) {
      // With nothing dropped the LP is unchanged, and another solve would meet the same trouble.
      if (!removed) {
        status_ = kStatusNumeric;
        break;
      }
      int again = 0;
      if (int rc = QRXgetintattr(c(), "Status", &again); rc != 0) return rc;
      ray = again == kStatusUnbounded;
      if (again != kStatusOptimal && !ray) {
        status_ = again;
        break;
      }
    }
    if (int rc = read_point(ray); rc != 0) return rc;
    if (!ray) last_obj_ = obj_;
    double A = 0, Q = 0;
    measure(&A, &Q);
    // Checked before any cut is made: a direction inside every cone cannot be cut off.
    if (ray && ray_in_every_cone()) {
      // A recession direction of every cone: the model is unbounded once a feasible
      // point is known, else infeasible or unbounded.
      status_ = cone_feasible_seen ? kStatusUnbounded : kStatusInfOrUnbd;
      socpouter_log_pass(env_, 1, pass, rows() - m0_, &last_log, timer_, obj_, A);
      ++pass;
      break;
    }
    if (!ray && A < tau_) cone_feasible_seen = true;
    if (mode == 1 || mode == 3)
      if (int rc = separable_cuts(mode); rc != 0) return rc;
    if (mode == 2 || mode == 3)
      if (int rc = aggregated_cuts(); rc != 0) return rc;
    // Gives the rows added in this pass their age. remove_cuts indexes this array by row, so the
    // lengths must match before the next pass.
    last_active_.resize(static_cast<std::size_t>(rows()), pass);
    // Either the absolute violation is below the tolerance or the relative one is below its
    // square, 1e-12 for a tolerance of 1e-6. The second test helps when the values are large.
    if (!ray && (A < tau_ || Q < tau_ * tau_)) {
      status_ = kStatusOptimal;
    } else if (seen_optimal_ && pass >= 1 && iters == 0) {
      status_ = kStatusSuboptimal;
    } else if (pass + 1 >= kMaxPasses) {
      status_ = kStatusSuboptimal;
    } else if (int lim = misc_check_limits(env_, timer_); lim != 0) {
      status_ = lim;
    }
    socpouter_log_pass(env_, pass == 0 || status_ != kStatusLoaded, pass, rows() - m0_, &last_log, timer_, obj_, A);
    ++pass;
  }
  return finish(pass);
}

}  // namespace

void socpouter_log_pass(SolverEnv* env, int force, int pass, int cuts, double* last, const WorkTimer* timer,
                        double objective, double infeasibility) {
  const double t = elapsed(timer);
  const double every = std::max(1, param_int<param_row("DisplayInterval")>(env));
  // Prints once per interval of the clock. With an interval of 5, a line at 4.9 s allows one at
  // 5.1 s, and the next unforced one comes at 10 s or later.
  if (!force && std::floor(t / every) == std::floor(*last / every)) return;
  if (std::fabs(objective) < kNoObjective)
    log_printf(env, "%8d  %16.8e   %10.3e %8d %5.0fs\n", pass, objective, infeasibility, cuts, t);
  else if (objective == kNoObjective)
    log_printf(env, "%8d        infeasible              %8d %5.0fs\n", pass, cuts, t);
  else
    log_printf(env, "%8d         unbounded              %8d %5.0fs\n", pass, cuts, t);
  *last = t;
}

int socpouter_optimize(SolverModel* model, WorkTimer* timer) {
  // The result record is created on first use and belongs to the model, so it outlives the run.
  if (!model->Barrier) {
    model->Barrier = static_cast<BarrierResult*>(malloc_calloc(model->Env, 1, sizeof(BarrierResult)));
    if (!model->Barrier) return errors_set_error(model->Env, QRX_ERROR_OUT_OF_MEMORY);
    model_clear_barrier_result(model->Env, model->Barrier);
  }
  model->Barrier->Status = kStatusLoaded;
  model->Status = kStatusLoaded;
  // The vectors report lack of memory by throwing. The run object lives inside the block, so the
  // LP copy is already freed when the handler sets the error.
  try {
    OuterApprox oa(model, timer);
    return oa.run();
  } catch (const std::bad_alloc&) {
    return errors_set_error(model->Env, QRX_ERROR_OUT_OF_MEMORY);
  }
}
