// The barrier's main loop for models with second-order cones.
//
// Form: min c'x subject to A x = b (equality rows and fixed columns) and
// s = h - G x in K, where K is the product of the nonnegative orthant (inequality
// rows, finite bounds) and one second-order cone per model cone (s = the members).
// Every direction solves the augmented system
//   [ 0  A'  G'    ] [dx]   [r_x]
//   [ A  0   0     ] [dy] = [r_y]
//   [ G  0  -W^-2  ] [dz]   [r_z]
// with W the Nesterov-Todd scaling (lambda = W s = W^-1 z): 1 / sqrt(s_i / z_i) on the
// orthant, eta W(w) on a cone, whose inverse square eta^-2 (2 J w (J w)' - J) is a
// dense block of the system. A small static regularisation keeps the system
// quasi-definite for the pivoting factor; refinement against the unregularised system
// removes its error.
#include "barrier/barcone.h"
#include "runtime/status.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "barrier/barkkt.h"
#include "barrier/barsolve.h"
#include "barrier/barfactor.h"
#include "barrier/barstate.h"
#include "barrier/socpinit.h"
#include "barrier/socputil.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/quality.h"
#include "model/scaling.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr double kInfinity = 1e30;
// Static regularisation of the augmented system and the refinement steps against it.
constexpr double kRegularisation = 1e-9;
constexpr int kRefineSteps = 3;
// The augmented factor's mode with a fill-reducing ordering.
constexpr int kOrderedKkt = 2;
// Cones up to this size keep their block dense in the system.
constexpr int kDenseConeSize = 24;
// Share of the largest step taken, and the centring exponent of the predictor's step.
constexpr double kStepShare = 0.99;
constexpr double kCentringExponent = 3.0;
// Primal and dual residuals a solution needs, relative to the data.
constexpr double kFeasTol = 1e-8;
// The relative gap asked for is the convergence tolerance times this share: the
// objective then holds to about the tolerance itself.
constexpr double kGapShare = 1e-2;
// A ray certifies infeasibility or unboundedness when its residual is this small
// against its objective.
constexpr double kRayTol = 1e-8;
// The infeasibility test by a phase one: it starts when the primal residual, still
// above this, has not halved over the last kStallIters iterations.
constexpr double kStallResidual = 1e-6;
constexpr int kStallIters = 20;
// The phase one's relaxation t is kept at or above this; the least t shows infeasibility
// only when it is also above this share of the phase one's right-hand side norm (its
// residuals are relative to that norm).
constexpr double kPhaseOneFloor = -1.0;
constexpr double kPhaseOneMargin = 1e-6;

using Vec = EnvVector<double>;

double nrm2(const Vec& v) {
  double s = 0;
  for (double x : v) s += x * x;
  return std::sqrt(s);
}
double dot(const Vec& a, const Vec& b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

class ConeLoop {
 public:
  // phase_one: the loop solves min t over the rows relaxed by t (every inequality and
  // every cone's head; equalities stay) instead of the model, silently.
  ConeLoop(SolverModel* model, WorkTimer* timer, bool phase_one = false)
      : phase_one_(phase_one), model_(model), env_(model->Env), timer_(timer), alloc_(model->Env), ce_(alloc_), cr_(alloc_), cv_(alloc_),
        rs_(alloc_), rc_(alloc_), rv_(alloc_), c_(alloc_), b_(alloc_), h_(alloc_), lind_(alloc_), x_(alloc_),
        y_(alloc_), z_(alloc_), s_(alloc_), dx_(alloc_), dy_(alloc_), dz_(alloc_), ds_(alloc_), dsa_(alloc_),
        dza_(alloc_), q_(alloc_), t_(alloc_), ks_(alloc_), ki_(alloc_), kv_(alloc_), kd_(alloc_), rhs_(alloc_),
        sol_(alloc_), res_(alloc_), cor_(alloc_), entry_cone_(alloc_), cone_node_(alloc_),
        row_place_(alloc_), row_dual_sign_(alloc_) {
    socp_ = SocpCones{};
  }
  ~ConeLoop() {
    socpinit_free(env_, &socp_);
    barkkt_free(factor_, env_);
  }
  int run();
  // After a phase-one run: 1 when it converged; the least t it found (the smaller of its
  // primal and dual objectives); the norm of its right-hand side, which scales t's error.
  int phase_one_done() const { return phase_one_done_; }
  double phase_one_bound() const { return phase_one_bound_; }
  double phase_one_scale() const { return phase_one_scale_; }

 private:
  bool phase_one_;
  int phase_one_done_ = 0;
  double phase_one_bound_ = -1e300;
  double phase_one_scale_ = 1;
  int infeasible_by_phase_one(double feas_tol);
  int set_up();
  void assemble(bool start);
  int factor();
  int solve(const Vec& r, Vec& out);
  void multiply(const Vec& v, Vec& out) const;
  void apply_g(const Vec& x, Vec& out) const;
  void apply_gt(const Vec& z, Vec& out) const;
  void apply_a(const Vec& x, Vec& out) const;
  void apply_at(const Vec& y, Vec& out) const;
  int start_point();
  void shift_into_cone(Vec& v) const;
  double max_step(const Vec& ds, const Vec& dz);
  void scaling();
  void scale_lin_and_cones(int mode, const Vec& v, Vec& out) const;
  int direction(double sigma_mu, bool corrector);
  int finish(int status, int iter);
  double d_sense() const { return model_->Data->ObjSense; }

  SolverModel* model_;
  SolverEnv* env_;
  WorkTimer* timer_;
  EnvAllocator<double> alloc_;
  int n_ = 0, me_ = 0, p_ = 0, ne_ = 0, nk_ = 0;  // columns, equalities, orthant, cone entries, system size
  // The constraint rows [A; G], column-wise (ce_ starts, cr_ rows, cv_ values) and
  // row-wise (rs_ starts, rc_ columns, rv_ values); rows: equalities, then G
  EnvVector<std::int64_t> ce_;
  EnvVector<int> cr_;
  Vec cv_;
  EnvVector<std::int64_t> rs_;
  EnvVector<int> rc_;
  Vec rv_;
  Vec c_, b_, h_;
  Vec lind_;  // orthant: s_i / z_i
  Vec x_, y_, z_, s_;
  Vec dx_, dy_, dz_, ds_, dsa_, dza_, q_, t_;
  // The augmented system: both triangles without diagonal, and the diagonal
  EnvVector<std::int64_t> ks_;
  EnvVector<int> ki_;
  Vec kv_, kd_;
  Vec rhs_, sol_, res_, cor_;
  SocpCones socp_;
  CholeskyFactor* factor_ = nullptr;
  double obj_ = 0;
  EnvVector<int> entry_cone_;  // by cone entry: its cone
  EnvVector<int> cone_node_;   // by cone: the node of its rank-one part, -1 for a dense block
  // By model row: its row of the form (equalities first, then G), -1 when it gives
  // none; and the factor between the model's row dual and that row's multiplier.
  EnvVector<int> row_place_;
  Vec row_dual_sign_;
};

int ConeLoop::set_up() {
  const ModelData* d = model_->Data;
  const int nv = d->NumVars;
  // The phase one's relaxation is one more column, after the model's.
  n_ = nv + (phase_one_ ? 1 : 0);
  const int m = d->NumConstrs;
  // Rows of the form: equalities first, then the orthant, then the cone entries. Each
  // is collected as a list of (column, value) with its right-hand side.
  struct Row {
    int kind;  // 0 a model row times sign, 1 a unit on a column, 2 the phase one's floor
    int index;
    double sign;
    double rhs;
  };
  EnvVector<Row> eq{EnvAllocator<Row>(env_)}, ineq{EnvAllocator<Row>(env_)};
  // Row duals in the simplex's sign of the minimisation form: c = A'pi + rc with the
  // rows as the user states them, while the form reads c + A'y + G'z = 0 over its rows
  // (a '>' row stored negated is the user's row times -1).
  row_place_.assign(static_cast<std::size_t>(m), -1);
  row_dual_sign_.assign(static_cast<std::size_t>(m), 0.0);
  for (int i = 0; i < m; ++i) {
    const double r = d->Rhs[i];
    const auto u = static_cast<std::size_t>(i);
    if (d->Sense[i] == '=') {
      row_place_[u] = static_cast<int>(eq.size());
      row_dual_sign_[u] = -1.0;
      eq.push_back({0, i, 1.0, r});
      continue;
    }
    const bool stored_negated = d->Sense[i] == '>' && d->GreaterRows == 1;
    Row row{};
    if (d->Sense[i] == '<' && r < kInfinity) row = {0, i, 1.0, r};
    else if (stored_negated && r < kInfinity) row = {0, i, 1.0, r};
    else if (d->Sense[i] == '>' && !stored_negated && r > -kInfinity) row = {0, i, -1.0, -r};
    else continue;
    row_place_[u] = -2 - static_cast<int>(ineq.size());  // an index of G, settled below
    row_dual_sign_[u] = -row.sign * (stored_negated ? -1.0 : 1.0);
    ineq.push_back(row);
  }
  for (int j = 0; j < nv; ++j) {
    const double l = d->Lb[j], u = d->Ub[j];
    if (l > -kInfinity && u < kInfinity && l == u) {
      eq.push_back({1, j, 1.0, l});
      continue;
    }
    if (l > -kInfinity) ineq.push_back({1, j, -1.0, -l});
    if (u < kInfinity) ineq.push_back({1, j, 1.0, u});
  }
  // The phase one's floor: s = t - floor >= 0 (G = -1 on t, h = -floor).
  if (phase_one_) ineq.push_back({2, nv, -1.0, -kPhaseOneFloor});
  me_ = static_cast<int>(eq.size());
  p_ = static_cast<int>(ineq.size());
  for (int& place : row_place_)
    if (place <= -2) place = me_ + (-2 - place);
  const int k = d->NumCones;
  ne_ = k > 0 ? d->ConeStart[k] : 0;
  EnvVector<int> start{EnvAllocator<int>(env_)};
  start.assign(static_cast<std::size_t>(k) + 1, 0);
  for (int c = 0; c <= k && k > 0; ++c) start[static_cast<std::size_t>(c)] = d->ConeStart[c];
  for (int e = 0; e < ne_; ++e) ineq.push_back({1, d->ConeMember[e], -1.0, 0.0});
  if (socpinit_cone_data(env_, &socp_, k, start.data()) != 0) return QRX_ERROR_OUT_OF_MEMORY;

  // The model's rows from its columns (the row-wise copy may not be there).
  EnvVector<std::int64_t> mstart(static_cast<std::size_t>(m) + 1, 0, EnvAllocator<std::int64_t>(env_));
  for (int j = 0; j < nv; ++j)
    for (std::int64_t e = d->ColStart[j]; e < d->ColStart[j] + d->ColLen[j]; ++e) ++mstart[static_cast<std::size_t>(d->RowIndex[e]) + 1];
  for (int i = 0; i < m; ++i) mstart[static_cast<std::size_t>(i) + 1] += mstart[static_cast<std::size_t>(i)];
  EnvVector<int> mcol(static_cast<std::size_t>(mstart[static_cast<std::size_t>(m)]), 0, EnvAllocator<int>(env_));
  Vec mval(mcol.size(), 0.0, alloc_);
  {
    EnvVector<std::int64_t> next(mstart.begin(), mstart.end() - 1, EnvAllocator<std::int64_t>(env_));
    for (int j = 0; j < nv; ++j)
      for (std::int64_t e = d->ColStart[j]; e < d->ColStart[j] + d->ColLen[j]; ++e) {
        const auto at = static_cast<std::size_t>(next[static_cast<std::size_t>(d->RowIndex[e])]++);
        mcol[at] = j;
        mval[at] = d->ColValue[e];
      }
  }
  // Row-wise then column-wise copies of [A; G].
  const int rows = me_ + p_ + ne_;
  rs_.assign(static_cast<std::size_t>(rows) + 1, 0);
  b_.assign(static_cast<std::size_t>(me_), 0.0);
  h_.assign(static_cast<std::size_t>(p_ + ne_), 0.0);
  auto emit = [&](const Row& r) {
    if (r.kind != 0) {
      rc_.push_back(r.index);
      rv_.push_back(r.sign);
      return;
    }
    for (std::int64_t e = mstart[static_cast<std::size_t>(r.index)]; e < mstart[static_cast<std::size_t>(r.index) + 1];
         ++e) {
      rc_.push_back(mcol[static_cast<std::size_t>(e)]);
      rv_.push_back(r.sign * mval[static_cast<std::size_t>(e)]);
    }
  };
  int t = 0;
  for (const Row& r : eq) {
    emit(r);
    b_[static_cast<std::size_t>(t)] = r.rhs;
    rs_[static_cast<std::size_t>(++t)] = static_cast<std::int64_t>(rc_.size());
  }
  // The phase one relaxes every inequality and every cone's head by t: G gets -1 there.
  EnvVector<char> head{EnvAllocator<char>(env_)};
  if (phase_one_) {
    head.assign(static_cast<std::size_t>(ne_), 0);
    for (int c = 0; c < k; ++c)
      if (d->ConeStart[c + 1] > d->ConeStart[c]) head[static_cast<std::size_t>(d->ConeStart[c])] = 1;
  }
  for (const Row& r : ineq) {
    emit(r);
    if (phase_one_ && r.kind != 2) {
      const int g = t - me_;
      if (g < p_ || head[static_cast<std::size_t>(g - p_)]) {
        rc_.push_back(nv);
        rv_.push_back(-1.0);
      }
    }
    h_[static_cast<std::size_t>(t - me_)] = r.rhs;
    rs_[static_cast<std::size_t>(++t)] = static_cast<std::int64_t>(rc_.size());
  }
  const std::size_t nz = rc_.size();
  ce_.assign(static_cast<std::size_t>(n_) + 1, 0);
  for (int col : rc_) ++ce_[static_cast<std::size_t>(col) + 1];
  for (int j = 0; j < n_; ++j) ce_[static_cast<std::size_t>(j) + 1] += ce_[static_cast<std::size_t>(j)];
  cr_.assign(nz, 0);
  cv_.assign(nz, 0.0);
  {
    EnvVector<std::int64_t> next(ce_.begin(), ce_.end() - 1, EnvAllocator<std::int64_t>(env_));
    for (int r = 0; r < rows; ++r)
      for (std::int64_t e = rs_[static_cast<std::size_t>(r)]; e < rs_[static_cast<std::size_t>(r) + 1]; ++e) {
        const auto at = static_cast<std::size_t>(next[static_cast<std::size_t>(rc_[static_cast<std::size_t>(e)])]++);
        cr_[at] = r;
        cv_[at] = rv_[static_cast<std::size_t>(e)];
      }
  }
  c_.assign(static_cast<std::size_t>(n_), 0.0);
  if (phase_one_) {
    c_[static_cast<std::size_t>(nv)] = 1.0;
    obj_ = 0;
  } else {
    for (int j = 0; j < nv; ++j) c_[static_cast<std::size_t>(j)] = d->Obj[j];
    obj_ = d->ObjCon;
  }
  lind_.assign(static_cast<std::size_t>(p_), 1.0);
  const std::size_t nn = static_cast<std::size_t>(p_ + ne_);
  x_.assign(static_cast<std::size_t>(n_), 0.0);
  y_.assign(static_cast<std::size_t>(me_), 0.0);
  z_.assign(nn, 0.0);
  s_.assign(nn, 0.0);
  dx_ = x_;
  dy_ = y_;
  dz_ = dsa_ = dza_ = ds_ = q_ = t_ = z_;
  assemble(true);
  rhs_.assign(static_cast<std::size_t>(nk_), 0.0);
  sol_ = res_ = cor_ = rhs_;
  return 0;
}

// The augmented matrix of the current scaling (the orthant's s/z in lind_, the cones'
// eta and w); the pattern is the same on every call. A small cone's block is stored
// dense; a large one is split into -eta^-2 (-J) and the rank-one part through one
// extra node t with pivot 1 and column -sqrt(2) eta^-1 J w, whose elimination gives the
// block back while keeping the system sparse.
void ConeLoop::assemble(bool first) {
  const int rows = me_ + p_ + ne_;
  if (first) {
    std::size_t total = 2 * cr_.size();
    int big = 0;
    entry_cone_.assign(static_cast<std::size_t>(ne_), 0);
    cone_node_.assign(static_cast<std::size_t>(socp_.NumCones), -1);
    for (int c = 0; c < socp_.NumCones; ++c) {
      const int len = socp_.Start[c + 1] - socp_.Start[c];
      for (int e = socp_.Start[c]; e < socp_.Start[c + 1]; ++e) entry_cone_[static_cast<std::size_t>(e)] = c;
      if (len > kDenseConeSize) {
        cone_node_[static_cast<std::size_t>(c)] = n_ + rows + big++;
        total += 2 * static_cast<std::size_t>(len);
      } else {
        total += static_cast<std::size_t>(len) * static_cast<std::size_t>(len - 1);
      }
    }
    nk_ = n_ + rows + big;
    ks_.assign(static_cast<std::size_t>(nk_) + 1, 0);
    ki_.assign(total, 0);
    kv_.assign(total, 0.0);
    kd_.assign(static_cast<std::size_t>(nk_), 0.0);
  }
  std::size_t q = 0;
  for (int j = 0; j < n_; ++j) {
    ks_[static_cast<std::size_t>(j)] = static_cast<std::int64_t>(q);
    kd_[static_cast<std::size_t>(j)] = kRegularisation;
    for (std::int64_t e = ce_[static_cast<std::size_t>(j)]; e < ce_[static_cast<std::size_t>(j) + 1]; ++e) {
      ki_[q] = n_ + cr_[static_cast<std::size_t>(e)];
      kv_[q++] = cv_[static_cast<std::size_t>(e)];
    }
  }
  auto eta2 = [&](int c) { return static_cast<double>(1 / (socp_.Eta[c] * socp_.Eta[c])); };
  auto u = [&](int c, int a) { return static_cast<double>(a == socp_.Start[c] ? socp_.W[a] : -socp_.W[a]); };
  for (int r = 0; r < rows; ++r) {
    const int node = n_ + r;
    ks_[static_cast<std::size_t>(node)] = static_cast<std::int64_t>(q);
    for (std::int64_t e = rs_[static_cast<std::size_t>(r)]; e < rs_[static_cast<std::size_t>(r) + 1]; ++e) {
      ki_[q] = rc_[static_cast<std::size_t>(e)];
      kv_[q++] = rv_[static_cast<std::size_t>(e)];
    }
    if (r < me_) {
      kd_[static_cast<std::size_t>(node)] = -kRegularisation;
      continue;
    }
    if (r < me_ + p_) {
      kd_[static_cast<std::size_t>(node)] = -lind_[static_cast<std::size_t>(r - me_)];
      continue;
    }
    const int a = r - me_ - p_;
    const int c = entry_cone_[static_cast<std::size_t>(a)];
    const int f = socp_.Start[c], l = socp_.Start[c + 1];
    const double g = eta2(c), ua = u(c, a), j = a == f ? 1.0 : -1.0;
    const int t = cone_node_[static_cast<std::size_t>(c)];
    if (t >= 0) {
      kd_[static_cast<std::size_t>(node)] = g * j;
      ki_[q] = t;
      kv_[q++] = -std::sqrt(2 * g) * ua;
      continue;
    }
    // -eta^-2 (2 u u' - J)
    kd_[static_cast<std::size_t>(node)] = -g * (2 * ua * ua - j);
    for (int bb = f; bb < l; ++bb) {
      if (bb == a) continue;
      ki_[q] = n_ + me_ + p_ + bb;
      kv_[q++] = -g * 2 * ua * u(c, bb);
    }
  }
  for (int c = 0; c < socp_.NumCones; ++c) {
    const int t = cone_node_[static_cast<std::size_t>(c)];
    if (t < 0) continue;
    ks_[static_cast<std::size_t>(t)] = static_cast<std::int64_t>(q);
    kd_[static_cast<std::size_t>(t)] = 1.0;
    const double g = eta2(c);
    for (int a = socp_.Start[c]; a < socp_.Start[c + 1]; ++a) {
      ki_[q] = n_ + me_ + p_ + a;
      kv_[q++] = -std::sqrt(2 * g) * u(c, a);
    }
  }
  ks_[static_cast<std::size_t>(nk_)] = static_cast<std::int64_t>(q);
}

// The first call orders the system to reduce fill (the pivoting factor's natural order
// would fill a large cone's rows completely), analyses and factors it; later calls factor.
int ConeLoop::factor() {
  std::int32_t& order = param_int<param_row("QUOR_PAR_BARKKT")>(env_);
  const std::int32_t saved = order;
  order = kOrderedKkt;
  const int rc = barkkt_factor_matrix(&factor_, model_, nk_, ks_.data(), ki_.data(), kd_.data(), kv_.data(), timer_);
  order = saved;
  return rc;
}

void ConeLoop::multiply(const Vec& v, Vec& out) const {
  for (int j = 0; j < nk_; ++j) {
    double s = kd_[static_cast<std::size_t>(j)] * v[static_cast<std::size_t>(j)];
    for (std::int64_t e = ks_[static_cast<std::size_t>(j)]; e < ks_[static_cast<std::size_t>(j) + 1]; ++e)
      s += kv_[static_cast<std::size_t>(e)] * v[static_cast<std::size_t>(ki_[static_cast<std::size_t>(e)])];
    out[static_cast<std::size_t>(j)] = s;
  }
  // The true system has no regularisation on the columns and the equalities.
  for (int j = 0; j < n_ + me_; ++j)
    out[static_cast<std::size_t>(j)] -= kd_[static_cast<std::size_t>(j)] * v[static_cast<std::size_t>(j)];
}

int ConeLoop::solve(const Vec& r, Vec& out) {
  if (int rc = barkkt_solve(factor_, model_, r.data(), out.data(), timer_); rc != 0) return rc;
  double last = 1e300;
  for (int k = 0; k < kRefineSteps; ++k) {
    multiply(out, res_);
    double nr = 0;
    for (int i = 0; i < nk_; ++i) {
      const auto u = static_cast<std::size_t>(i);
      res_[u] = r[u] - res_[u];
      nr = std::max(nr, std::fabs(res_[u]));
    }
    if (nr == 0 || nr >= last) break;
    last = nr;
    if (int rc = barkkt_solve(factor_, model_, res_.data(), cor_.data(), timer_); rc != 0) return rc;
    for (int i = 0; i < nk_; ++i) out[static_cast<std::size_t>(i)] += cor_[static_cast<std::size_t>(i)];
  }
  return 0;
}

void ConeLoop::apply_a(const Vec& x, Vec& out) const {
  for (int r = 0; r < me_; ++r) {
    double s = 0;
    for (std::int64_t e = rs_[static_cast<std::size_t>(r)]; e < rs_[static_cast<std::size_t>(r) + 1]; ++e)
      s += rv_[static_cast<std::size_t>(e)] * x[static_cast<std::size_t>(rc_[static_cast<std::size_t>(e)])];
    out[static_cast<std::size_t>(r)] = s;
  }
}
void ConeLoop::apply_g(const Vec& x, Vec& out) const {
  for (int r = me_; r < me_ + p_ + ne_; ++r) {
    double s = 0;
    for (std::int64_t e = rs_[static_cast<std::size_t>(r)]; e < rs_[static_cast<std::size_t>(r) + 1]; ++e)
      s += rv_[static_cast<std::size_t>(e)] * x[static_cast<std::size_t>(rc_[static_cast<std::size_t>(e)])];
    out[static_cast<std::size_t>(r - me_)] = s;
  }
}
void ConeLoop::apply_at(const Vec& y, Vec& out) const {
  for (int j = 0; j < n_; ++j) {
    double s = 0;
    for (std::int64_t e = ce_[static_cast<std::size_t>(j)]; e < ce_[static_cast<std::size_t>(j) + 1]; ++e)
      if (cr_[static_cast<std::size_t>(e)] < me_)
        s += cv_[static_cast<std::size_t>(e)] * y[static_cast<std::size_t>(cr_[static_cast<std::size_t>(e)])];
    out[static_cast<std::size_t>(j)] = s;
  }
}
void ConeLoop::apply_gt(const Vec& z, Vec& out) const {
  for (int j = 0; j < n_; ++j) {
    double s = 0;
    for (std::int64_t e = ce_[static_cast<std::size_t>(j)]; e < ce_[static_cast<std::size_t>(j) + 1]; ++e)
      if (cr_[static_cast<std::size_t>(e)] >= me_)
        s += cv_[static_cast<std::size_t>(e)] * z[static_cast<std::size_t>(cr_[static_cast<std::size_t>(e)] - me_)];
    out[static_cast<std::size_t>(j)] = s;
  }
}

// v + (1 + a) e when v is not strictly inside K, a being the depth of its worst block
// outside; the identity e is 1 on the orthant and (1, 0, ...) on each cone.
void ConeLoop::shift_into_cone(Vec& v) const {
  double worst = -1e300;
  for (int i = 0; i < p_; ++i) worst = std::max(worst, -v[static_cast<std::size_t>(i)]);
  for (int c = 0; c < socp_.NumCones; ++c) {
    const int f = p_ + socp_.Start[c], l = p_ + socp_.Start[c + 1];
    if (l <= f) continue;
    double t = 0;
    for (int i = f + 1; i < l; ++i) t += v[static_cast<std::size_t>(i)] * v[static_cast<std::size_t>(i)];
    worst = std::max(worst, std::sqrt(t) - v[static_cast<std::size_t>(f)]);
  }
  if (worst < 0) return;
  const double add = 1 + worst;
  for (int i = 0; i < p_; ++i) v[static_cast<std::size_t>(i)] += add;
  for (int c = 0; c < socp_.NumCones; ++c)
    if (socp_.Start[c + 1] > socp_.Start[c]) v[static_cast<std::size_t>(p_ + socp_.Start[c])] += add;
}

// The start: the least-norm s with G x + s = h, A x = b, and the least-norm z with
// A'y + G'z + c = 0, each shifted into K.
int ConeLoop::start_point() {
  const auto nn = static_cast<std::size_t>(p_ + ne_);
  if (int rc = factor(); rc != 0 || model_->Status != kStatusLoaded) return rc;
  std::fill(rhs_.begin(), rhs_.end(), 0.0);
  for (int i = 0; i < me_; ++i) rhs_[static_cast<std::size_t>(n_ + i)] = b_[static_cast<std::size_t>(i)];
  for (std::size_t i = 0; i < nn; ++i) rhs_[static_cast<std::size_t>(n_ + me_) + i] = h_[i];
  if (int rc = solve(rhs_, sol_); rc != 0) return rc;
  for (int j = 0; j < n_; ++j) x_[static_cast<std::size_t>(j)] = sol_[static_cast<std::size_t>(j)];
  for (std::size_t i = 0; i < nn; ++i) s_[i] = -sol_[static_cast<std::size_t>(n_ + me_) + i];
  std::fill(rhs_.begin(), rhs_.end(), 0.0);
  for (int j = 0; j < n_; ++j) rhs_[static_cast<std::size_t>(j)] = -c_[static_cast<std::size_t>(j)];
  if (int rc = solve(rhs_, sol_); rc != 0) return rc;
  for (int i = 0; i < me_; ++i) y_[static_cast<std::size_t>(i)] = sol_[static_cast<std::size_t>(n_ + i)];
  for (std::size_t i = 0; i < nn; ++i) z_[i] = sol_[static_cast<std::size_t>(n_ + me_) + i];
  shift_into_cone(s_);
  shift_into_cone(z_);
  return 0;
}

// Scaling of the current s and z: the orthant's ratios, the cones' eta, w and lambda.
void ConeLoop::scaling() {
  for (int i = 0; i < p_; ++i) lind_[static_cast<std::size_t>(i)] = s_[static_cast<std::size_t>(i)] / z_[static_cast<std::size_t>(i)];
  for (int e = 0; e < ne_; ++e) {
    socp_.X[e] = s_[static_cast<std::size_t>(p_ + e)];
    socp_.Z[e] = z_[static_cast<std::size_t>(p_ + e)];
  }
  for (int c = 0; c < socp_.NumCones; ++c) {
    const int f = socp_.Start[c], len = socp_.Start[c + 1] - f;
    socputil_push_interior(len, socp_.X + f);
    socputil_push_interior(len, socp_.Z + f);
  }
  socputil_init_scaling(&socp_);
}

// out = W v (mode 1) or W^-1 v (mode -1) over the orthant and the cones.
void ConeLoop::scale_lin_and_cones(int mode, const Vec& v, Vec& out) const {
  for (int i = 0; i < p_; ++i) {
    const double r = std::sqrt(lind_[static_cast<std::size_t>(i)]);
    out[static_cast<std::size_t>(i)] = mode == 1 ? v[static_cast<std::size_t>(i)] / r : v[static_cast<std::size_t>(i)] * r;
  }
  for (int e = 0; e < ne_; ++e) out[static_cast<std::size_t>(p_ + e)] = v[static_cast<std::size_t>(p_ + e)];
  if (ne_ > 0) socputil_apply_scaling(&socp_, mode, out.data() + p_);
}

// The largest step in (0, 1.001] that keeps s + a ds and z + a dz inside K.
double ConeLoop::max_step(const Vec& ds, const Vec& dz) {
  double a = kSocpFullStep;
  for (int i = 0; i < p_; ++i) {
    const auto u = static_cast<std::size_t>(i);
    if (ds[u] < 0) a = std::min(a, -s_[u] / ds[u]);
    if (dz[u] < 0) a = std::min(a, -z_[u] / dz[u]);
  }
  if (ne_ > 0) {
    Vec w(ds.size(), 0.0, alloc_);
    scale_lin_and_cones(1, ds, w);
    for (int e = 0; e < ne_; ++e) {
      socp_.DxBase[e] = w[static_cast<std::size_t>(p_ + e)];
      socp_.DxSlope[e] = 0;
    }
    scale_lin_and_cones(-1, dz, w);
    for (int e = 0; e < ne_; ++e) {
      socp_.DzBase[e] = w[static_cast<std::size_t>(p_ + e)];
      socp_.DzSlope[e] = 0;
    }
    double ap = a, ad = a;
    socputil_cone_step_lengths(&socp_, &ap, &ad, 0.0);
    a = std::min({a, ap, ad});
  }
  return std::max(a, 0.0);
}

// One direction. q = lambda \ (-lambda o lambda + sigma mu e - (W ds_a) o (W^-1 dz_a))
// (the last two terms only for the corrector); the system's right-hand side is the
// negated residuals with -W^-1 q added to the G block; ds = W^-1 q - W^-2 dz.
int ConeLoop::direction(double sigma_mu, bool corrector) {
  const auto nn = static_cast<std::size_t>(p_ + ne_);
  for (int i = 0; i < p_; ++i) {
    const auto u = static_cast<std::size_t>(i);
    const double lam = std::sqrt(s_[u] * z_[u]);
    double rc = -s_[u] * z_[u];
    if (corrector) rc += sigma_mu - dsa_[u] * dza_[u];
    q_[u] = rc / lam;
  }
  if (ne_ > 0) {
    socputil_centering_rhs(&socp_, 0, q_.data() + p_, 0.0);
    if (corrector) {
      Vec w(nn, 0.0, alloc_);
      scale_lin_and_cones(1, dsa_, w);
      for (int e = 0; e < ne_; ++e) socp_.DxBase[e] = w[static_cast<std::size_t>(p_ + e)];
      scale_lin_and_cones(-1, dza_, w);
      for (int e = 0; e < ne_; ++e) socp_.DzBase[e] = w[static_cast<std::size_t>(p_ + e)];
      Vec k(static_cast<std::size_t>(ne_), 0.0, alloc_);
      socputil_centering_rhs(&socp_, 1, k.data(), sigma_mu);
      for (int e = 0; e < ne_; ++e) q_[static_cast<std::size_t>(p_ + e)] += k[static_cast<std::size_t>(e)];
    }
  }
  // t = W^-1 q
  scale_lin_and_cones(-1, q_, t_);
  // Residuals: r_x = c + A'y + G'z, r_y = A x - b, r_z = G x + s - h.
  Vec rx(static_cast<std::size_t>(n_), 0.0, alloc_), ry(static_cast<std::size_t>(me_), 0.0, alloc_), rz(nn, 0.0, alloc_);
  Vec tmp(static_cast<std::size_t>(n_), 0.0, alloc_);
  apply_at(y_, rx);
  apply_gt(z_, tmp);
  for (int j = 0; j < n_; ++j) rx[static_cast<std::size_t>(j)] += tmp[static_cast<std::size_t>(j)] + c_[static_cast<std::size_t>(j)];
  apply_a(x_, ry);
  for (int i = 0; i < me_; ++i) ry[static_cast<std::size_t>(i)] -= b_[static_cast<std::size_t>(i)];
  apply_g(x_, rz);
  for (std::size_t i = 0; i < nn; ++i) rz[i] += s_[i] - h_[i];
  for (int j = 0; j < n_; ++j) rhs_[static_cast<std::size_t>(j)] = -rx[static_cast<std::size_t>(j)];
  for (int i = 0; i < me_; ++i) rhs_[static_cast<std::size_t>(n_ + i)] = -ry[static_cast<std::size_t>(i)];
  for (std::size_t i = 0; i < nn; ++i) rhs_[static_cast<std::size_t>(n_ + me_) + i] = -rz[i] - t_[i];
  if (int rc = solve(rhs_, sol_); rc != 0) return rc;
  for (int j = 0; j < n_; ++j) dx_[static_cast<std::size_t>(j)] = sol_[static_cast<std::size_t>(j)];
  for (int i = 0; i < me_; ++i) dy_[static_cast<std::size_t>(i)] = sol_[static_cast<std::size_t>(n_ + i)];
  for (std::size_t i = 0; i < nn; ++i) dz_[i] = sol_[static_cast<std::size_t>(n_ + me_) + i];
  // ds = t - W^-2 dz
  for (int i = 0; i < p_; ++i) {
    const auto u = static_cast<std::size_t>(i);
    ds_[u] = t_[u] - lind_[u] * dz_[u];
  }
  if (ne_ > 0) {
    Vec w(dz_.begin() + p_, dz_.end(), alloc_);
    socputil_apply_scaling(&socp_, -2, w.data());
    for (int e = 0; e < ne_; ++e)
      ds_[static_cast<std::size_t>(p_ + e)] = t_[static_cast<std::size_t>(p_ + e)] - w[static_cast<std::size_t>(e)];
  }
  return 0;
}

int ConeLoop::finish(int status, int iter) {
  const ModelData* d = model_->Data;
  BarrierResult* r = model_->Barrier;
  r->Status = status;
  r->Iterations = iter;
  r->Threads = 1;
  model_->Status = status;
  const bool solved = status == kStatusOptimal || status == kStatusSuboptimal;
  double pobj = obj_;
  for (int j = 0; j < n_; ++j) pobj += c_[static_cast<std::size_t>(j)] * x_[static_cast<std::size_t>(j)];
  if (solved) {
    const int m = d->NumConstrs;
    for (double** v : {&r->X, &r->Slack, &r->RC, &r->Pi}) {
      malloc_free(env_, *v);
      *v = nullptr;
    }
    r->X = static_cast<double*>(malloc_calloc(env_, static_cast<std::size_t>(n_) + 1, sizeof(double)));
    r->Slack = static_cast<double*>(malloc_calloc(env_, static_cast<std::size_t>(m) + 1, sizeof(double)));
    r->RC = static_cast<double*>(malloc_calloc(env_, static_cast<std::size_t>(n_) + 1, sizeof(double)));
    r->Pi = static_cast<double*>(malloc_calloc(env_, static_cast<std::size_t>(m) + 1, sizeof(double)));
    if (!r->X || !r->Slack || !r->RC || !r->Pi) return errors_set_error(env_, QRX_ERROR_OUT_OF_MEMORY);
    std::copy(x_.begin(), x_.end(), r->X);
    quality_constr_slacks(model_, r->X, r->Slack, 1);
    // Row duals from the multipliers of the form's rows, and the reduced costs that
    // complete c = A'pi + rc (bound and cone multipliers of each column); both then in
    // the user's sense, as the simplex reports them.
    for (int i = 0; i < m; ++i) {
      const int t = row_place_[static_cast<std::size_t>(i)];
      if (t < 0) continue;
      const double mult = t < me_ ? y_[static_cast<std::size_t>(t)] : z_[static_cast<std::size_t>(t - me_)];
      const double pi = row_dual_sign_[static_cast<std::size_t>(i)] * mult;
      r->Pi[i] = pi == 0.0 ? 0.0 : pi;
    }
    for (int j = 0; j < n_; ++j) {
      double rc = c_[static_cast<std::size_t>(j)];
      for (std::int64_t e = d->ColStart[j]; e < d->ColStart[j] + d->ColLen[j]; ++e) {
        const int i = d->RowIndex[e];
        const double a = d->Sense[i] == '>' && d->GreaterRows == 1 ? -d->ColValue[e] : d->ColValue[e];
        rc -= a * r->Pi[i];
      }
      r->RC[j] = rc == 0.0 ? 0.0 : d->ObjSense * rc;
    }
    for (int i = 0; i < m; ++i) r->Pi[i] = r->Pi[i] == 0.0 ? 0.0 : d->ObjSense * r->Pi[i];
    r->ObjPrimal = r->ObjDual = d->ObjSense * pobj;
  }
  // The cone loop has no homogeneous form to point to.
  barsolve_log_closing(env_, iter, status, 0, d->ObjSense * pobj, 1, timer_);
  return 0;
}

int ConeLoop::run() {
  if (int rc = set_up(); rc != 0) return rc;
  const int iter_limit = param_int<param_row("BarIterLimit")>(env_);
  const double conv = param_dbl<param_row("BarQCPConvTol")>(env_);
  const double gap_tol = std::max(conv * kGapShare, 1e-12);
  if (int rc = start_point(); rc != 0) return rc;
  if (model_->Status != kStatusLoaded) return phase_one_ ? 0 : finish(model_->Status, 0);
  const auto nn = static_cast<std::size_t>(p_ + ne_);
  const double nu = p_ + socp_.NumCones;
  const double nb = std::max(1.0, nrm2(b_)), nh = std::max(1.0, nrm2(h_)), nc = std::max(1.0, nrm2(c_));
  if (!phase_one_)
    log_printf(env_, "\n%5s %16s %16s %10s %10s %10s %6s\n", "Iter", "Primal", "Dual", "Primal", "Dual", "Compl",
               "Time");
  // Primal residuals of the last kStallIters iterations, for the stall test; the phase
  // one runs at most once.
  double stall_ring[kStallIters] = {};
  bool phase_one_tried = phase_one_;
  const double feas_tol = param_dbl<param_row("FeasibilityTol")>(env_);
  Vec rx(static_cast<std::size_t>(n_), 0.0, alloc_), tmp(static_cast<std::size_t>(n_), 0.0, alloc_),
      ry(static_cast<std::size_t>(me_), 0.0, alloc_), rz(nn, 0.0, alloc_);
  // The best point seen (smallest of the worst relative residual and gap).
  Vec bx(alloc_), by(alloc_), bz(alloc_);
  double best = 1e300;
  bool best_meets_tol = false;
  int status = kStatusIterLimit, iter = 0;
  for (;; ++iter) {
    // Residuals and objectives.
    apply_at(y_, rx);
    apply_gt(z_, tmp);
    for (int j = 0; j < n_; ++j) rx[static_cast<std::size_t>(j)] += tmp[static_cast<std::size_t>(j)] + c_[static_cast<std::size_t>(j)];
    apply_a(x_, ry);
    for (int i = 0; i < me_; ++i) ry[static_cast<std::size_t>(i)] -= b_[static_cast<std::size_t>(i)];
    apply_g(x_, rz);
    for (std::size_t i = 0; i < nn; ++i) rz[i] += s_[i] - h_[i];
    const double gap = static_cast<double>(socputil_dot(static_cast<int>(nn), s_.data(), z_.data()));
    const double pobj = dot(c_, x_), dobj = -dot(b_, y_) - dot(h_, z_);
    const double pres = std::max(nrm2(ry) / nb, nrm2(rz) / nh), dres = nrm2(rx) / nc;
    const double rel = std::fabs(pobj - dobj) / std::max(1.0, std::min(std::fabs(pobj), std::fabs(dobj)));
    const double secs = timer_ && timer_->start >= 0 ? malloc_wallclock() - timer_->start : 0.0;
    if (!phase_one_)
      log_printf(env_, "%5d %16.8e %16.8e %10.2e %10.2e %10.2e %5.0fs\n", iter, d_sense() * (pobj + obj_),
                 d_sense() * (dobj + obj_), pres, dres, nu > 0 ? gap / nu : 0.0, secs);
    const double score = std::max({pres, dres, std::min(rel, gap / std::max(1.0, std::fabs(pobj)))});
    if (score < best) {
      best = score;
      // Optimal by BarQCPConvTol: both residuals and the objectives' gap within it, and
      // complementarity within 100 times it. The gap counts on its own: where the duals
      // grow without bound (a feasible set without interior), small residuals and
      // complementarity still leave the dual objective far from the primal one.
      best_meets_tol = pres <= conv && dres <= conv && rel <= conv && gap <= 100 * conv * std::max(1.0, std::fabs(pobj));
      bx = x_;
      by = y_;
      bz = z_;
    }
    if (pres <= kFeasTol && dres <= kFeasTol && (gap <= gap_tol * std::max(1.0, std::fabs(pobj)) || rel <= gap_tol)) {
      status = kStatusOptimal;
      if (phase_one_) {
        phase_one_done_ = 1;
        phase_one_bound_ = std::min(pobj, dobj);
        phase_one_scale_ = nh;
      }
      break;
    }
    // A primal residual that stays put while the duals grow is the sign of an infeasible
    // model whose dual ray the test below would need far more iterations to see: a phase
    // one settles it (and the loop goes on when it finds the model feasible).
    {
      const auto slot = static_cast<std::size_t>(iter % kStallIters);
      const double before = stall_ring[slot];
      stall_ring[slot] = pres;
      if (!phase_one_tried && iter >= 2 * kStallIters && pres > kStallResidual && pres > 0.5 * before) {
        phase_one_tried = true;
        const int found = infeasible_by_phase_one(feas_tol);
        if (found < 0) return -found;
        if (found == 1) {
          status = kStatusInfeasible;
          break;
        }
      }
    }
    // Rays: a dual one (h'z + b'y < 0, A'y + G'z tiny against it) proves infeasibility,
    // a primal one (c'x < 0, A x and G x + s tiny against it) unboundedness.
    {
      const double hz = dot(h_, z_) + dot(b_, y_);
      if (hz < 0) {
        apply_at(y_, rx);
        apply_gt(z_, tmp);
        double r = 0;
        for (int j = 0; j < n_; ++j) r = std::max(r, std::fabs(rx[static_cast<std::size_t>(j)] + tmp[static_cast<std::size_t>(j)]));
        if (r / -hz < kRayTol) {
          status = kStatusInfeasible;
          break;
        }
      }
      if (pobj < 0) {
        apply_a(x_, ry);
        apply_g(x_, rz);
        double r = 0;
        for (int i = 0; i < me_; ++i) r = std::max(r, std::fabs(ry[static_cast<std::size_t>(i)]));
        for (std::size_t i = 0; i < nn; ++i) r = std::max(r, std::fabs(rz[i] + s_[i]));
        if (r / -pobj < kRayTol) {
          status = kStatusUnbounded;
          break;
        }
      }
    }
    if (iter >= iter_limit) break;
    if (int st = misc_check_limits(env_, timer_); st != 0) {
      status = st;
      break;
    }
    // Scaling, factor, predictor, corrector, step.
    scaling();
    assemble(false);
    if (int rc = factor(); rc != 0) return rc;
    if (model_->Status != kStatusLoaded) {
      status = model_->Status;
      break;
    }
    if (int rc = direction(0.0, false); rc != 0) return rc;
    const double aa = std::min(1.0, max_step(ds_, dz_));
    dsa_ = ds_;
    dza_ = dz_;
    const double mu = nu > 0 ? gap / nu : 0.0;
    const double sigma = std::pow(1 - aa, kCentringExponent);
    if (int rc = direction(sigma * mu, true); rc != 0) return rc;
    const double a = std::min(1.0, kStepShare * max_step(ds_, dz_));
    if (!(a > 1e-12) || !std::isfinite(a)) {
      status = kStatusNumeric;
      break;
    }
    for (int j = 0; j < n_; ++j) x_[static_cast<std::size_t>(j)] += a * dx_[static_cast<std::size_t>(j)];
    for (int i = 0; i < me_; ++i) y_[static_cast<std::size_t>(i)] += a * dy_[static_cast<std::size_t>(i)];
    for (std::size_t i = 0; i < nn; ++i) {
      s_[i] += a * ds_[i];
      z_[i] += a * dz_[i];
    }
    for (int c = 0; c < socp_.NumCones; ++c) {
      const int f = p_ + socp_.Start[c], len = socp_.Start[c + 1] - socp_.Start[c];
      socputil_push_interior(len, s_.data() + f);
      socputil_push_interior(len, z_.data() + f);
    }
  }
  if (phase_one_) return 0;
  if (status == kStatusNumeric && !phase_one_tried && best > 1e-6) {
    // A loop that breaks down far from any point that nearly holds may be on its way to
    // a dual ray it could not follow (the duals grow, the primal residual stays): the
    // phase one settles infeasibility before the loop gives up.
    const int found = infeasible_by_phase_one(feas_tol);
    if (found < 0) return -found;
    if (found == 1) status = kStatusInfeasible;
  }
  if ((status == kStatusIterLimit || status == kStatusNumeric) && best <= 1e-6 && !bx.empty()) {
    // A point that nearly holds is worth handing back as such; one within BarQCPConvTol
    // is what that tolerance asks of an optimum, though the loop's own target is tighter.
    x_ = bx;
    y_ = by;
    z_ = bz;
    status = best_meets_tol ? kStatusOptimal : kStatusSuboptimal;
  }
  return finish(status, iter);
}

// 1 when a phase one shows that no point meets every inequality and cone to within
// feas_tol (the least relaxation it finds is above that and above its own accuracy), 0
// when it does not, or minus an error code.
int ConeLoop::infeasible_by_phase_one(double feas_tol) {
  const int saved = model_->Status;
  // Its ordering, factor and iterations stay out of the log.
  std::int32_t& output = param_int<param_row("OutputFlag")>(env_);
  const std::int32_t saved_output = output;
  output = -1;
  int rc = 0, found = 0;
  try {
    ConeLoop one(model_, timer_, true);
    rc = one.run();
    found = rc == 0 && one.phase_one_done() &&
                    one.phase_one_bound() > std::max(feas_tol, kPhaseOneMargin * one.phase_one_scale())
                ? 1
                : 0;
  } catch (...) {
    output = saved_output;
    throw;
  }
  output = saved_output;
  model_->Status = saved;
  return rc != 0 ? -rc : found;
}

}  // namespace

int barcone_optimize(SolverModel* model, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  if (d->NumQNZs > 0 || d->NumQConstrs > 0) {
    errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1,
                  "The barrier for cones with a quadratic objective or quadratic constraints is not available in this "
                  "build");
    return QRX_ERROR_NOT_SUPPORTED;
  }
  if (!model->Barrier) {
    model->Barrier = static_cast<BarrierResult*>(malloc_calloc(env, 1, sizeof(BarrierResult)));
    if (!model->Barrier) return errors_set_error(env, QRX_ERROR_OUT_OF_MEMORY);
    model_clear_barrier_result(env, model->Barrier);
  }
  model_unscale(model, 0);
  model->Barrier->Status = kStatusLoaded;
  model->Status = kStatusLoaded;
  try {
    ConeLoop loop(model, timer);
    return loop.run();
  } catch (const std::bad_alloc&) {
    return errors_set_error(env, QRX_ERROR_OUT_OF_MEMORY);
  }
}
