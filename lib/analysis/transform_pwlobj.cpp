// The piecewise-linear objective as a MIP. Terms are read in the model's segment form
// (minimisation terms): per variable the pieces k = s .. s + n - 1 end at X[k] = the
// right end, piece k carries IC[k] + SL[k] x, a slope of 1e30 or more is a jump. With
// D the sense, new columns get D times the slope-form costs in the caller's sign.
//   convex:  x = f + sum d_k, f in [lb, X[s]], d_k in [0, X[k] - X[k-1]]; the rising
//            slopes fill the pieces in order by themselves;
//   other:   the same columns plus a binary z_k per breakpoint that must be 1 before
//            piece k is entered (z_k = 1 forces the previous piece full) and pays the
//            jump of the function at X[k-1].
#include "analysis/transform_pwlobj.h"

#include <cstdint>
#include <new>

#include "model/lifecycle.h"
#include "model/model.h"
#include "model/transform.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/log.h"
#include "runtime/malloc.h"

namespace {

constexpr double kInfSlope = 1e30;
constexpr double kInfBound = 1e30;
constexpr double kFree = 1e100;
// A piece this wide gets its own binary and an SOS1 pair instead of a big coefficient.
constexpr double kLongPiece = 1e6;
// Pieces this wide are reported; narrower than kNarrowPiece they take the guarded row.
constexpr double kBadPiece = 1e8;
constexpr double kNarrowPiece = 1e-4;

#define TRY(call)                 \
  do {                            \
    if (int r_ = (call); r_ != 0) \
      return r_;                  \
  } while (0)

// The columns made for one piece k of a variable (-1: none).
struct PieceCols {
  int seg, extra, brk;
};

// The columns made for one variable.
struct VarCols {
  int var, first;  // first piece column f, or -1
  bool longFirst;
  int pieces;      // index of its first PieceCols
};

struct NewCols {
  EnvVector<double> obj, lb, ub;
  EnvVector<char> type;
  explicit NewCols(SolverEnv* env)
      : obj(EnvAllocator<double>(env)), lb(EnvAllocator<double>(env)), ub(EnvAllocator<double>(env)),
        type(EnvAllocator<char>(env)) {}
  int add(double o, double l, double u, char t) {
    obj.push_back(o);
    lb.push_back(l);
    ub.push_back(u);
    type.push_back(t);
    return static_cast<int>(obj.size()) - 1;
  }
};

int build(SolverModel* model, SolverModel** out) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  const int n = d->NumVars;
  const double D = d->ObjSense;
  EnvVector<double> lb(static_cast<std::size_t>(n) + 1, 0.0, EnvAllocator<double>(env));
  if (n > 0) TRY(QRXgetdblattrarray(model, "LB", 0, n, lb.data()));

  // The new columns, numbered from n in the order made.
  NewCols cols(env);
  EnvVector<VarCols> vars{EnvAllocator<VarCols>(env)};
  EnvVector<PieceCols> pieces{EnvAllocator<PieceCols>(env)};
  double constant = 0;  // stored terms
  for (int j = 0; j < n; ++j) {
    const int nj = d->PWLSegCount ? d->PWLSegCount[j] : 0;
    if (nj <= 0) continue;
    const int s = d->PWLSegStart[j];
    const double* X = d->PWLRightEnd;
    const double* SL = d->PWLSlope;
    const double* IC = d->PWLIntercept;
    const double l = lb[j];
    VarCols v{j, -1, false, static_cast<int>(pieces.size())};
    constant += IC[s];
    if (d->PWLKind[j] == 2) {
      v.first = n + cols.add(D * SL[s], l, X[s], 'C');
      for (int k = s + 1; k < s + nj; ++k)
        pieces.push_back({n + cols.add(D * SL[k], 0.0, X[k] - X[k - 1], 'C'), -1, -1});
      vars.push_back(v);
      continue;
    }
    double H = IC[s] + SL[s] * X[s];
    if (l < X[s]) {
      v.longFirst = X[s] - l >= kLongPiece;
      if (v.longFirst) {
        // x = X[s] - f on the first piece.
        v.first = n + cols.add(-D * SL[s], 0.0, l <= -kInfBound ? kFree : X[s] - l, 'C');
        constant += X[s] * SL[s];
      } else {
        v.first = n + cols.add(D * SL[s], l, X[s], 'C');
      }
    }
    for (int k = s + 1; k < s + nj; ++k) {
      const bool jump = SL[k] >= kInfSlope;
      PieceCols p{-1, -1, -1};
      if (X[k - 1] < X[k]) {
        p.seg = n + cols.add(jump ? 0.0 : D * SL[k], 0.0, X[k] - X[k - 1], 'C');
        if (X[k] - X[k - 1] >= kLongPiece) p.extra = n + cols.add(0.0, 0.0, 1.0, 'B');
      }
      p.brk = n + cols.add(D * ((jump ? IC[k] : IC[k] + X[k - 1] * SL[k]) - H), 0.0, 1.0, 'B');
      H = jump ? IC[k] : IC[k] + X[k] * SL[k];
      pieces.push_back(p);
    }
    vars.push_back(v);
  }
  if (vars.empty()) return 0;

  // The copy, its piecewise-linear objective hidden meanwhile.
  const int hidden = d->NumPWLObjVars;
  d->NumPWLObjVars = 0;
  const int crc = transform_copy_model(model, env, out);
  d->NumPWLObjVars = hidden;
  TRY(crc);
  SolverModel* copy = *out;
  double con = 0;
  TRY(QRXgetdblattr(copy, "ObjCon", &con));
  for (const VarCols& v : vars) TRY(QRXsetdblattrelement(copy, "Obj", v.var, 0.0));
  TRY(QRXsetdblattr(copy, "ObjCon", con + D * constant));
  const int added = static_cast<int>(cols.obj.size());
  TRY(QRXaddvars(copy, added, 0, nullptr, nullptr, nullptr, cols.obj.data(), cols.lb.data(), cols.ub.data(),
                 cols.type.data(), nullptr));
  TRY(QRXupdatemodel(copy));

  // Rows and SOS pairs, variable by variable.
  bool bad = false;
  EnvVector<int> ind{EnvAllocator<int>(env)};
  EnvVector<double> val{EnvAllocator<double>(env)};
  auto row = [&](char sense, double rhs) {
    return QRXaddconstr(copy, static_cast<int>(ind.size()), ind.data(), val.data(), sense, rhs, nullptr);
  };
  auto sos1 = [&](int a, int b) {
    int type = 1, beg = 0, members[2] = {a, b};
    double weights[2] = {1, 2};
    return QRXaddsos(copy, 1, 2, &type, &beg, members, weights);
  };
  for (const VarCols& v : vars) {
    const int j = v.var, s = d->PWLSegStart[j], nj = d->PWLSegCount[j];
    const double* X = d->PWLRightEnd;
    const double* SL = d->PWLSlope;
    const double l = lb[j];
    const PieceCols* pc = pieces.data() + v.pieces;
    if (d->PWLKind[j] != 2) {
      int P = v.first;
      double p = l;
      for (int k = s + 1; k < s + nj; ++k) {
        const PieceCols& c = pc[k - s - 1];
        const bool jump = SL[k] >= kInfSlope || SL[k] <= -kInfSlope;
        const double w = X[k - 1] - p;
        const bool longSeg = c.seg >= 0 && X[k] - X[k - 1] >= kLongPiece;
        if (longSeg) TRY(sos1(c.seg, c.extra));
        if (P >= 0) {
          if (k == s + 1 && v.longFirst) {
            TRY(sos1(P, c.brk));
          } else {
            const bool guarded = w >= kBadPiece || w <= kNarrowPiece || jump;
            if (w >= kBadPiece) bad = true;
            ind.assign({P, c.brk});
            val.assign({-1.0, guarded ? 1.0 : w});
            TRY(row(jump ? '=' : '<', guarded ? 1.0 - w : (k == s + 1 ? -l : 0.0)));
          }
        }
        if (c.seg >= 0) {
          if (longSeg) {
            ind.assign({c.extra, c.brk});
            val.assign({1.0, 1.0});
            TRY(row('=', 1.0));
          } else {
            ind.assign({c.seg, c.brk});
            val.assign({1.0, -(X[k] - X[k - 1])});
            TRY(row('<', 0.0));
          }
        }
        P = c.seg;
        p = X[k - 1];
      }
    }
    // The linking row.
    ind.assign({j});
    val.assign({1.0});
    if (v.first >= 0) {
      ind.push_back(v.first);
      val.push_back(v.longFirst ? 1.0 : -1.0);
    }
    for (int k = s + 1; k < s + nj; ++k)
      if (pc[k - s - 1].seg >= 0) {
        ind.push_back(pc[k - s - 1].seg);
        val.push_back(-1.0);
      }
    TRY(row('=', v.longFirst ? X[s] : 0.0));
  }
  TRY(QRXupdatemodel(copy));
  if (bad) log_printf(env, "\nWARNING: bad pieces with large x points for PWL obj after presolve\n\n");
  return 0;
}

#undef TRY

}  // namespace

int transform_pwlobj_mip_copy(SolverModel* model, SolverModel** out) {
  *out = nullptr;
  const ModelData* d = model->Data;
  if (d->NumPWLObjVars <= 0 || !d->PWLSegCount) return 0;
  int rc = 0;
  try {
    rc = build(model, out);
  } catch (const std::bad_alloc&) {
    rc = QRX_ERROR_OUT_OF_MEMORY;
  }
  if (rc != 0) model_free(out);
  return rc;
}
