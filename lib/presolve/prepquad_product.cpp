// Substitution of the product columns of a QC f a z + g s s (sense) 0 whose columns a and
// z exist only for it: with a = 1 + x and z = (g / f)(y - x) (and s = x, or s a copy of
// x), the QC is g (x y + y - x) (sense) 0. The rows that define a, z and s go with them.
// Their bounds do not go: a's and s's become bounds of x, and z's become rows on y - x
// unless x's and y's bounds imply them, so the reduced model has exactly the points of
// the original.
#include <algorithm>
#include <cmath>

#include "model/marray.h"
#include "presolve/lpprep.h"
#include "presolve/preplog.h"
#include "presolve/prepmark.h"
#include "presolve/prepquad_pass.h"
#include "presolve/preputil.h"
#include "runtime/malloc.h"

namespace {

constexpr int kInfeasible = 3;
constexpr int kOutOfMemory = 10001;
constexpr double kZero = 1e-10;
constexpr double kCoefTol = 1e-10;
constexpr double kBoundMove = 1e-6;
// Bounds of z implied by those of x and y when they hold within this.
constexpr double kImpliedSlack = 1e-9;
// y's range must stay below this for the product x y to be well scaled.
constexpr double kMaxUpper = 1e6;

bool continuous(const PresolveWork* w, int j) { return !w->vtype || w->vtype[j] == 'C'; }
bool binary(const PresolveWork* w, int j) { return w->vtype && w->vtype[j] == 'B'; }

// The live entries of row r, at most three.
int row_entries(const PresolveWork* w, int r, MatrixNode** node) {
  int k = 0;
  for (MatrixNode* e = w->row_head[r]; e; e = e->next_in_row) {
    if (e->col < 0) continue;
    if (k == 3) return 4;
    node[k++] = e;
  }
  return k;
}

// The one live entry of column j.
MatrixNode* only_entry(const PresolveWork* w, int j) {
  for (MatrixNode* e = w->col_head[j]; e; e = e->next_in_col)
    if (e->col >= 0) return e;
  return nullptr;
}

bool near(double a, double b, double scale) { return std::fabs(a - b) <= kCoefTol * std::max(1.0, std::fabs(scale)); }

// The binary b of a variable upper bound p y - q b <= 0 on y (two entries, rhs 0), or -1.
int vub_binary(const PresolveWork* w, int y) {
  for (const MatrixNode* e = w->col_head[y]; e; e = e->next_in_col) {
    if (e->col < 0 || e->value <= 0) continue;
    const int r = e->row;
    if (w->row_len[r] != 2 || w->sense[r] != '<' || std::fabs(w->rhs[r]) > kZero) continue;
    for (const MatrixNode* o = w->row_head[r]; o; o = o->next_in_row)
      if (o->col >= 0 && o->col != y && binary(w, o->col) && o->value <= 0) return o->col;
  }
  return -1;
}

struct Plan {
  int qc;
  int a, z, s, x, y;  // s == x when s is x itself
  int bin;            // the binary of y's variable upper bound
  double k;           // g / f: z = k (y - x)
};

class ProductSubstitution {
 public:
  ProductSubstitution(SolverEnv* env, PresolveWork* w) : env_(env), w_(w), tol_(prepquad_tols(env, w)) {}

  int run() {
    const int n = w_->num_cols, nq = w_->num_quad_rows;
    if (!owner_.alloc_zeroed(env_, static_cast<std::size_t>(n) + 1) ||
        !eligible_.alloc_zeroed(env_, static_cast<std::size_t>(n) + 1) ||
        !rewritten_.alloc_zeroed(env_, static_cast<std::size_t>(nq) + 1))
      return kOutOfMemory;
    find_eligible();
    find_owners();
    int done = 0;
    for (int i = 0; i < nq; ++i) {
      Plan p;
      if (!plan(i, &p)) continue;
      if (int rc = apply(p); rc != 0) return rc;
      rewritten_[i] = 1;
      ++done;
    }
    if (done == 0) return 0;
    return rebuild_linear_storage(done);
  }

 private:
  SolverEnv* env_;
  PresolveWork* w_;
  QuadTols tol_;
  EnvBuffer<int> owner_;       // the only QC a column occurs in, -1 several, 0 unset (stored + 1)
  EnvBuffer<char> eligible_;
  EnvBuffer<char> rewritten_;
  double work_ = 0;

  void find_eligible() {
    for (int j = 0; j < w_->num_cols; ++j) {
      work_ += 8;
      if (w_->col_len[j] != 1 || w_->ub[j] - w_->lb[j] < kZero || w_->lb[j] < -kZero) continue;
      if (w_->col_flags[j] != kColQrowQuad) continue;
      const MatrixNode* e = only_entry(w_, j);
      if (!e) continue;
      const int r = e->row;
      if (w_->sense[r] != '=') continue;
      if (w_->row_len[r] == 2 || (w_->row_len[r] == 3 && std::fabs(w_->rhs[r]) <= kZero)) eligible_[j] = 1;
    }
  }

  void find_owners() {
    auto see = [&](int j, int i) {
      if (owner_[j] == 0)
        owner_[j] = i + 1;
      else if (owner_[j] != i + 1)
        owner_[j] = -1;
    };
    for (int i = 0; i < w_->num_quad_rows; ++i) {
      for (int p = w_->qrow_quad_begin[i]; p < w_->qrow_quad_end[i]; ++p) {
        see(w_->qrow_quad_col1[p], i);
        see(w_->qrow_quad_col2[p], i);
      }
      for (int p = w_->qrow_lin_begin[i]; p < w_->qrow_lin_end[i]; ++p) see(w_->qrow_lin_col[p], i);
      work_ += 3.0 * (w_->qrow_quad_end[i] - w_->qrow_quad_begin[i]) + 2.0 * (w_->qrow_lin_end[i] - w_->qrow_lin_begin[i]);
    }
  }

  // Eligible, only in QC i, and untouched by an earlier rewrite of this pass.
  bool belongs(int j, int i) const {
    return eligible_[j] && owner_[j] == i + 1 && w_->col_len[j] == 1 && w_->col_flags[j] == kColQrowQuad;
  }

  bool plan(int i, Plan* p) {
    const int q0 = w_->qrow_quad_begin[i];
    if (w_->qrow_lin_end[i] != w_->qrow_lin_begin[i] || w_->qrow_quad_end[i] != q0 + 2) return false;
    if (std::fabs(w_->qrow_rhs[i]) >= kZero) return false;
    int sq = q0, bl = q0 + 1;
    if (w_->qrow_quad_col1[sq] != w_->qrow_quad_col2[sq]) std::swap(sq, bl);
    const int s = w_->qrow_quad_col1[sq];
    if (w_->qrow_quad_col2[sq] != s) return false;
    int a = w_->qrow_quad_col1[bl], z = w_->qrow_quad_col2[bl];
    const double g = w_->qrow_quad_val[sq], f = w_->qrow_quad_val[bl];
    // g > 0 lets the rewritten QC be divided by g without turning its sense.
    if (a == z || !(g > kZero) || f == 0.0 || !belongs(a, i) || !belongs(z, i)) return false;

    // x: s itself, or the column that s copies through s - x = 0.
    int x = s;
    if (belongs(s, i)) {
      const int r = only_entry(w_, s)->row;
      MatrixNode* e[4];
      if (row_entries(w_, r, e) != 2 || std::fabs(w_->rhs[r]) > kZero) return false;
      const int o = e[0]->col == s ? 1 : 0;
      if (!near(e[o]->value, -e[1 - o]->value, e[1 - o]->value)) return false;
      x = e[o]->col;
      // s = x keeps s integral only when x is.
      if (!continuous(w_, s) && continuous(w_, x)) return false;
    }
    if (x == a || x == z) return false;

    // a lies in the two-entry row c a - c x = c, z in the three-entry one.
    if (w_->row_len[only_entry(w_, a)->row] != 2) std::swap(a, z);
    const int ra = only_entry(w_, a)->row, rz = only_entry(w_, z)->row;
    if (w_->row_len[ra] != 2 || w_->row_len[rz] != 3) return false;
    {
      MatrixNode* e[4];
      row_entries(w_, ra, e);
      const int ia = e[0]->col == a ? 0 : 1;
      const double c = e[ia]->value;
      if (e[1 - ia]->col != x || !near(e[1 - ia]->value, -c, c) || !near(w_->rhs[ra], c, c)) return false;
      if (continuous(w_, x) && !continuous(w_, a)) return false;
    }
    // z = (g / f)(y - x) with y continuous; z continuous, as y - x need not be integral.
    const double k = g / f;
    int y = -1;
    {
      MatrixNode* e[4];
      row_entries(w_, rz, e);
      double cz = 0, cx = 0, cy = 0;
      for (int t = 0; t < 3; ++t) {
        const int col = e[t]->col;
        if (col == z)
          cz = e[t]->value;
        else if (col == x)
          cx = e[t]->value;
        else
          y = col, cy = e[t]->value;
      }
      if (cz == 0.0 || cx == 0.0 || y < 0) return false;
      if (!near(cx / cz, k, k) || !near(cy / cz, -k, k)) return false;
    }
    if (y == s || y == a || !continuous(w_, z) || !continuous(w_, y)) return false;
    if (w_->lb[y] < -kZero || !(w_->ub[y] < kMaxUpper)) return false;
    // The rewrite serves columns switched by a binary through y.
    const int bin = vub_binary(w_, y);
    if (bin < 0) return false;
    *p = Plan{i, a, z, s, x, y, bin, k};
    return true;
  }

  // x's bounds intersected with [l, u]; 3 when they cross.
  int restrict_x(int x, double l, double u) {
    double nl = std::max(w_->lb[x], l), nu = std::min(w_->ub[x], u);
    if (!continuous(w_, x)) {
      nl = std::ceil(nl - tol_.intfeas);
      nu = std::floor(nu + tol_.intfeas);
    }
    if (nu - nl < -tol_.feas) {
      w_->bad_col = x;
      return kInfeasible;
    }
    nu = std::max(nu, nl);
    const double ol = w_->lb[x], ou = w_->ub[x];
    if (nl > ol + kBoundMove || nu < ou - kBoundMove)
      prepquad_change_bounds(env_, w_, x, nl > ol + kBoundMove ? nl : ol, nu < ou - kBoundMove ? nu : ou);
    return 0;
  }

  // Column j, whose only entry is in '=' row r, replaced through r; the row goes too.
  int substitute(int j) {
    MatrixNode* piv = only_entry(w_, j);
    const int r = piv->row;
    const double a = piv->value, constant = w_->rhs[r] / a, c = w_->obj[j];
    preputil_delete_entry(w_, piv);
    if (int rc = preputil_push_column_substitution(env_, w_, 0, j, r, w_->row_head[r], w_->row_len[r], constant, a);
        rc != 0) {
      piv->col = j;
      ++w_->col_len[j];
      ++w_->row_len[r];
      return rc;
    }
    // c x_j = c constant - sum (c a_k / a) x_k.
    w_->obj_const += c * constant;
    w_->obj[j] = 0.0;
    for (MatrixNode* e = w_->row_head[r]; e; e = e->next_in_row) {
      if (e->col < 0) continue;
      if (w_->marks) prepmark_mark_column(w_->marks, e->col);
      w_->obj[e->col] -= (c / a) * e->value;
      preputil_delete_entry(w_, e);
    }
    w_->row_len[r] = kColSubstituted;
    w_->col_len[j] = kColSubstituted - r;
    w_->col_flags[j] = 0;
    return 0;
  }

  int add_row(double coef_y, double coef_x, int y, int x, double rhs) {
    const int row = w_->num_rows;
    if (int rc = preputil_add_rows(env_, w_, 1); rc != 0) return rc;
    w_->sense[row] = '<';
    w_->rhs[row] = rhs;
    if (int rc = preputil_add_nonzero(env_, w_, row, y, nullptr, coef_y); rc != 0) return rc;
    if (int rc = preputil_add_nonzero(env_, w_, row, x, nullptr, coef_x); rc != 0) return rc;
    lpprep_recompute_row_activities(w_, env_, 1, &row);
    if (w_->marks) prepmark_mark_columns_of_row(w_->marks, w_, row);
    return 0;
  }

  int apply(const Plan& p) {
    const int x = p.x, y = p.y;
    if (p.s != x) {
      if (int rc = restrict_x(x, w_->lb[p.s], w_->ub[p.s]); rc != 0) return rc;
      if (int rc = substitute(p.s); rc != 0) return rc;
    }
    // a = 1 + x.
    if (int rc = restrict_x(x, w_->lb[p.a] - 1, w_->ub[p.a] - 1); rc != 0) return rc;
    if (int rc = substitute(p.a); rc != 0) return rc;
    // z = k (y - x) within z's bounds: rows for the sides x's and y's bounds leave open.
    const double lz = w_->lb[p.z], uz = w_->ub[p.z];
    const double lo_y = w_->lb[y], hi_y = w_->ub[y], lo_x = w_->lb[x], hi_x = w_->ub[x];
    // The range of k (y - x) over the box; y's bounds are finite here.
    const bool dmin_inf = hi_x >= tol_.inf, dmax_inf = lo_x <= -tol_.inf;
    const double dmin = lo_y - hi_x, dmax = hi_y - lo_x;
    const bool zmin_inf = p.k > 0 ? dmin_inf : dmax_inf, zmax_inf = p.k > 0 ? dmax_inf : dmin_inf;
    const double zmin = p.k > 0 ? p.k * dmin : p.k * dmax, zmax = p.k > 0 ? p.k * dmax : p.k * dmin;
    if (lz > -tol_.inf && (zmin_inf || zmin < lz - kImpliedSlack))
      if (int rc = add_row(-p.k, p.k, y, x, -lz); rc != 0) return rc;  // k (y - x) >= lz
    if (uz < tol_.inf && (zmax_inf || zmax > uz + kImpliedSlack))
      if (int rc = add_row(p.k, -p.k, y, x, uz); rc != 0) return rc;  // k (y - x) <= uz
    if (int rc = substitute(p.z); rc != 0) return rc;
    // The QC becomes x y + y - x (sense) 0; the linear terms go in at the rebuild.
    const int q0 = w_->qrow_quad_begin[p.qc];
    w_->qrow_quad_col1[q0] = std::min(x, y);
    w_->qrow_quad_col2[q0] = std::max(x, y);
    w_->qrow_quad_val[q0] = 1.0;
    w_->qrow_quad_end[p.qc] = q0 + 1;
    w_->qrow_rhs[p.qc] = 0.0;
    w_->col_flags[x] |= kColQrowQuad | kColQrowLin;
    w_->col_flags[y] |= kColQrowQuad | kColQrowLin;
    if (w_->marks) {
      prepmark_mark_column(w_->marks, x);
      prepmark_mark_column(w_->marks, y);
      if (p.bin >= 0) prepmark_mark_column(w_->marks, p.bin);
    }
    plans_x_.push_back(x);
    plans_y_.push_back(y);
    work_ += 20;
    return 0;
  }

  // The linear storage again, with the two new terms of each rewritten QC and the free
  // slots the layout keeps for its product terms.
  int rebuild_linear_storage(int done) {
    const int nq = w_->num_quad_rows;
    const std::int64_t room = static_cast<std::int64_t>(w_->qrow_lin_begin[nq]) + 3LL * done + 1;
    int* lcol = nullptr;
    double* lval = nullptr;
    if (!marray_resize_raw(env_, lcol, room) || !marray_resize_raw(env_, lval, room)) {
      marray_free(env_, lcol);
      marray_free(env_, lval);
      return kOutOfMemory;
    }
    int l = 0;
    std::size_t t = 0;
    for (int i = 0; i < nq; ++i) {
      const int b0 = l, old_room = w_->qrow_lin_begin[i + 1] - w_->qrow_lin_begin[i];
      for (int p = w_->qrow_lin_begin[i]; p < w_->qrow_lin_end[i]; ++p)
        lcol[l] = w_->qrow_lin_col[p], lval[l++] = w_->qrow_lin_val[p];
      if (rewritten_[i]) {
        lcol[l] = plans_y_[t], lval[l++] = 1.0;
        lcol[l] = plans_x_[t++], lval[l++] = -1.0;
      }
      w_->qrow_lin_begin[i] = b0;
      w_->qrow_lin_end[i] = l;
      const int quad = w_->qrow_quad_end[i] - w_->qrow_quad_begin[i];
      l = b0 + std::max(old_room, l - b0 + quad);
      work_ += 10;
    }
    w_->qrow_lin_begin[nq] = l;
    std::swap(lcol, w_->qrow_lin_col);
    std::swap(lval, w_->qrow_lin_val);
    marray_free(env_, lcol);
    marray_free(env_, lval);
    prepwork_add_work(w_, work_);
    return 0;
  }

  EnvVector<int> plans_x_{EnvAllocator<int>(env_)}, plans_y_{EnvAllocator<int>(env_)};
};

}  // namespace

int prepquad_substitute_product_columns(SolverEnv* env, PresolveWork* w) {
  if (!w->has_quad_rows || w->num_quad_rows <= 0 || !w->qrow_lin_begin) return 0;
  ProductSubstitution pass(env, w);
  return pass.run();
}
