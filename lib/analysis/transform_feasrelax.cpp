// The feasibility relaxation, built in place through the model-building calls: chosen
// bounds and rows may be violated by artificial variables whose penalty becomes the
// objective. With the minimal relaxation the penalty problem is solved first and its
// optimum then held by the row "feasobj" under the model's own objective.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "analysis/transform_client.h"
#include "analysis/transform_ops.h"
#include "model/classify.h"
#include "model/lpchg.h"
#include "model/model.h"
#include "model/recordmodel.h"
#include "model/pwapi.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/misc_locale.h"
#include "runtime/param.h"

namespace {

constexpr int kRowBigM = param_row("FeasRelaxBigM");
// Penalties at or above this leave the element as it is.
constexpr double kNoRelax = 1e15;
constexpr double kInf = 1e30;
constexpr double kFree = 1e100;
// Penalties at most this small do not enter the row that holds the least penalty.
constexpr double kTinyPenalty = 1e-10;
// Longer element names give way to the index form.
constexpr std::size_t kMaxNameLen = 100;

// One artificial: the element it relaxes and its penalty.
struct Art {
  char kind;      // 'L', 'U' (bounds of variable idx), 'P', 'N' (row idx)
  int idx;
  double pen;
};

#define TRY(call)                  \
  do {                             \
    if (int r_ = (call); r_ != 0)  \
      return r_;                   \
  } while (0)

// Names of the added columns and rows, from the tracked allocator like every array here.
using Name = std::basic_string<char, std::char_traits<char>, EnvAllocator<char>>;

Name element_name(QRXmodel* model, bool isVar, int idx) {
  const EnvAllocator<char> chars(model->Env);
  char* s = nullptr;
  if (QRXgetstrattrelement(model, isVar ? "VarName" : "ConstrName", idx, &s) == 0 && s && s[0] &&
      std::strlen(s) < kMaxNameLen)
    return Name(s, chars);
  char buf[32];
  std::snprintf(buf, sizeof buf, isVar ? "C%d" : "R%d", idx);
  return Name(buf, chars);
}

// The working penalty of one element: kInf when it stays, 0 for a non-positive one.
double working_penalty(const double* pen, int i) {
  if (!pen || pen[i] >= kNoRelax) return kInf;
  return pen[i] <= 0 ? 0.0 : pen[i];
}

struct UserPwl {
  int var;
  EnvVector<double> x, y;
};

int feasrelax(QRXmodel* model, int type, int minrelax, const double* lbpen, const double* ubpen,
              const double* rhspen, double* feasobjP) {
  SolverEnv* env = model->Env;
  if (type < 0 || type > 2) {
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Relaxation type %d of feasRelax isn't 0, 1 or 2", type);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  model->Runtime = 0;
  model->Work = 0;
  model->RunVTime = 0;
  const double bigM = param_dbl<kRowBigM>(env);
  if (model->Recording) TRY(record_feasrelax(model, type, minrelax, lbpen, ubpen, rhspen));
  if (lpchg_has_pending_changes(model)) {
    log_printf(env, "Warning: model has pending changes.\n");
    log_printf(env, "Performing update to include changes in feasrelax model.\n");
  }
  TRY(QRXupdatemodel(model));
  // A NaN penalty is neither "not relaxable" nor a cost: refused before the model changes.
  TRY(lpchg_check_nan_array(env, model->Data->NumVars, lbpen));
  TRY(lpchg_check_nan_array(env, model->Data->NumVars, ubpen));
  TRY(lpchg_check_nan_array(env, model->Data->NumConstrs, rhspen));
  if (model->RemoteId > 0) return client_feasrelax(model, type, minrelax, lbpen, ubpen, rhspen, feasobjP);

  // The stored count: the attribute reads 1 for a model with a single objective.
  if (model->Data->NumObj >= 1) {
    if (minrelax) {
      log_printf(env, "Feasibility relaxation with minrelax != 0 is not supported for multi-objective\n");
      errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1, "Multi-objective problem and minrelax != 0");
      return QRX_ERROR_NOT_SUPPORTED;
    }
    TRY(QRXsetintattr(model, "NumObj", 0));
    TRY(QRXupdatemodel(model));
  }

  int n = 0, m = 0, sense = 1;
  double objCon = 0;
  TRY(QRXgetintattr(model, "NumVars", &n));
  TRY(QRXgetintattr(model, "NumConstrs", &m));
  TRY(QRXgetintattr(model, "ModelSense", &sense));
  TRY(QRXgetdblattr(model, "ObjCon", &objCon));
  const EnvAllocator<double> dbls(env);
  const EnvAllocator<int> ints(env);
  const EnvAllocator<char> chars(env);
  EnvVector<double> obj(n, 0.0, dbls), lb(n, 0.0, dbls), ub(n, 0.0, dbls), rhs(m, 0.0, dbls);
  EnvVector<char> vtype(n, 'C', chars), rsense(m, '<', chars);
  if (n > 0) {
    TRY(QRXgetdblattrarray(model, "Obj", 0, n, obj.data()));
    TRY(QRXgetdblattrarray(model, "LB", 0, n, lb.data()));
    TRY(QRXgetdblattrarray(model, "UB", 0, n, ub.data()));
    TRY(QRXgetcharattrarray(model, "VType", 0, n, vtype.data()));
  }
  if (m > 0) {
    TRY(QRXgetdblattrarray(model, "RHS", 0, m, rhs.data()));
    TRY(QRXgetcharattrarray(model, "Sense", 0, m, rsense.data()));
  }
  int numQ = 0;
  TRY(QRXgetintattr(model, "NumQNZs", &numQ));
  EnvVector<int> qrow(ints), qcol(ints);
  EnvVector<double> qval(dbls);
  if (minrelax && numQ > 0) {
    qrow.resize(numQ);
    qcol.resize(numQ);
    qval.resize(numQ);
    TRY(QRXgetq(model, &numQ, qrow.data(), qcol.data(), qval.data()));
  }

  // Penalty rules, and the list of artificials in their order.
  EnvVector<Art> arts{EnvAllocator<Art>(env)};
  for (int j = 0; j < n; ++j) {
    const double pl = lb[j] <= -kInf ? kInf : working_penalty(lbpen, j);
    const double pu = ub[j] >= kInf ? kInf : working_penalty(ubpen, j);
    const bool semi = vtype[j] == 'S' || vtype[j] == 'N';
    if (semi && pl < kInf && lb[j] > 0) {
      log_printf(env, "Relaxing positive lower bound of a semi variable for feasRelax isn't supported\n");
      errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1, "Relaxing lower bound of a semi variable for feasRelax");
      return QRX_ERROR_NOT_SUPPORTED;
    }
    if (semi && pu < kInf && ub[j] < 0) {
      log_printf(env, "Relaxing negative upper bound of a semi variable for feasRelax isn't supported\n");
      errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1, "Relaxing upper bound of a semi variable for feasRelax");
      return QRX_ERROR_NOT_SUPPORTED;
    }
    if (pl < kInf) arts.push_back({'L', j, pl});
    if (pu < kInf) arts.push_back({'U', j, pu});
  }
  for (int i = 0; i < m; ++i) {
    const double p = working_penalty(rhspen, i);
    if (p >= kInf) continue;
    if (rsense[i] != '<') arts.push_back({'P', i, p});
    if (rsense[i] != '>') arts.push_back({'N', i, p});
  }
  const int h = static_cast<int>(arts.size());

  // The piecewise-linear objective in user form goes, kept for the minimal relaxation.
  EnvVector<UserPwl> pwl{EnvAllocator<UserPwl>(env)};
  if (model->Data->NumPWLObjVars > 0 && model->Data->PWLCount) {
    if (minrelax) {
      for (int j = 0; j < n; ++j) {
        int np = 0;
        TRY(QRXgetpwlobj(model, j, &np, nullptr, nullptr));
        if (np <= 0) continue;
        UserPwl u{j, EnvVector<double>(np, 0.0, dbls), EnvVector<double>(np, 0.0, dbls)};
        TRY(QRXgetpwlobj(model, j, &np, u.x.data(), u.y.data()));
        pwl.push_back(std::move(u));
      }
    }
    pwapi_free_pwl_data(env, model->Data);
  }

  // The penalty objective replaces the model's own.
  TRY(QRXsetintattr(model, "ModelSense", 1));
  TRY(QRXsetdblattr(model, "ObjCon", 0.0));
  if (n > 0) {
    EnvVector<double> zero(n, 0.0, dbls);
    TRY(QRXsetdblattrarray(model, "Obj", 0, n, zero.data()));
  }
  if (numQ > 0) TRY(QRXdelq(model));
  for (const Art& a : arts) {
    if (a.kind == 'L') TRY(QRXsetdblattrelement(model, "LB", a.idx, -kFree));
    if (a.kind == 'U') TRY(QRXsetdblattrelement(model, "UB", a.idx, kFree));
  }

  // Artificials (then, with type 2, their binaries) with their names.
  const int nadd = type == 2 ? 2 * h : h;
  EnvVector<double> aobj(nadd, 0.0, dbls), alb(nadd, 0.0, dbls), aub(nadd, kFree, dbls);
  EnvVector<char> atype(nadd, 'C', chars);
  const EnvAllocator<Name> strings(env);
  EnvVector<Name> elem(h, Name(chars), strings), names(nadd, Name(chars), strings);
  for (int t = 0; t < h; ++t) {
    const Art& a = arts[t];
    elem[t] = element_name(model, a.kind == 'L' || a.kind == 'U', a.idx);
    names[t] = Name("Art", chars) + a.kind + "_" + elem[t];
    if (type == 0) aobj[t] = a.pen;
    if (type == 2) {
      aobj[h + t] = a.pen;
      aub[h + t] = 1.0;
      atype[h + t] = 'B';
      names[h + t] = Name("Art", chars) + a.kind + "B_" + elem[t];
    }
  }
  EnvVector<char*> namep(nadd, nullptr, EnvAllocator<char*>(env));
  for (int t = 0; t < nadd; ++t) namep[t] = names[t].data();
  if (nadd > 0)
    TRY(QRXaddvars(model, nadd, 0, nullptr, nullptr, nullptr, aobj.data(), alb.data(), aub.data(), atype.data(),
                   namep.data()));
  TRY(QRXupdatemodel(model));
  if (type == 1 && h > 0) {
    EnvVector<int> qi(h, 0, ints);
    for (int t = 0; t < h; ++t) qi[t] = n + t;
    EnvVector<double> qv(h, 0.0, dbls);
    for (int t = 0; t < h; ++t) qv[t] = arts[t].pen;
    TRY(QRXaddqpterms(model, h, qi.data(), qi.data(), qv.data()));
  }

  // Rows that hold the relaxed bounds and link the binaries; coefficients in the rows.
  EnvVector<int> crow(ints), ccol(ints);
  EnvVector<double> cval(dbls);
  for (int t = 0; t < h; ++t) {
    const Art& a = arts[t];
    const int art = n + t;
    if (a.kind == 'L' || a.kind == 'U') {
      int ind[2] = {a.idx, art};
      double val[2] = {1.0, a.kind == 'L' ? 1.0 : -1.0};
      const Name cn = Name("CArt", chars) + a.kind + "_" + elem[t];
      TRY(QRXaddconstr(model, 2, ind, val, a.kind == 'L' ? '>' : '<', a.kind == 'L' ? lb[a.idx] : ub[a.idx],
                       cn.c_str()));
    } else {
      crow.push_back(a.idx);
      ccol.push_back(art);
      cval.push_back(a.kind == 'P' ? 1.0 : -1.0);
    }
    if (type == 2) {
      int ind[2] = {art, n + h + t};
      double val[2] = {1.0, -bigM};
      const Name cn = Name("CArt", chars) + a.kind + "B_" + elem[t];
      TRY(QRXaddconstr(model, 2, ind, val, '<', 0.0, cn.c_str()));
    }
  }
  TRY(QRXupdatemodel(model));
  if (!crow.empty())
    TRY(QRXchgcoeffs(model, static_cast<int>(crow.size()), crow.data(), ccol.data(), cval.data()));
  TRY(QRXupdatemodel(model));

  if (!minrelax) {
    if (feasobjP) *feasobjP = 0.0;
    return 0;
  }

  log_printf(env, "\n");
  log_printf(env, "Solve phase I feasrelax model to determine minimal relaxation\n");
  log_printf(env, "\n");
  // The phase-I model is solved as QRXoptimize would: through the optimize core, whose
  // work timer carries the user's time and work limits into every nested solve.
  misc_reset_terminate(env);
  TRY(transform_ops.optimize_core(model));
  int status = 0;
  TRY(QRXgetintattr(model, "Status", &status));
  if (status != QRX_OPTIMAL) return 0;
  double phase1 = 0;
  TRY(QRXgetdblattr(model, "ObjVal", &phase1));
  if (feasobjP) *feasobjP = phase1;
  const int total = n + nadd;
  const bool mip = misc_model_is_mip(model) != 0;
  EnvVector<double> x(dbls);
  if (mip) {
    x.resize(total);
    TRY(QRXgetdblattrarray(model, "X", 0, total, x.data()));
  }

  // The model's own objective comes back, the penalty goes into "feasobj".
  if (type == 1 && h > 0) {
    TRY(QRXdelq(model));
    TRY(QRXupdatemodel(model));
  }
  TRY(QRXsetintattr(model, "ModelSense", sense));
  TRY(QRXsetdblattr(model, "ObjCon", objCon));
  EnvVector<double> fullObj(total, 0.0, dbls);
  for (int j = 0; j < n; ++j) fullObj[j] = obj[j];
  if (total > 0) TRY(QRXsetdblattrarray(model, "Obj", 0, total, fullObj.data()));
  if (numQ > 0) TRY(QRXaddqpterms(model, numQ, qrow.data(), qcol.data(), qval.data()));
  for (UserPwl& u : pwl)
    TRY(QRXsetpwlobj(model, u.var, static_cast<int>(u.x.size()), u.x.data(), u.y.data()));
  TRY(QRXupdatemodel(model));

  EnvVector<int> find(ints);
  EnvVector<double> fval(dbls);
  for (int t = 0; t < h; ++t) {
    if (std::fabs(arts[t].pen) <= kTinyPenalty) continue;
    find.push_back(type == 2 ? n + h + t : n + t);
    fval.push_back(arts[t].pen);
  }
  if (!find.empty()) {
    const int k = static_cast<int>(find.size());
    if (type == 1)
      TRY(QRXaddqconstr(model, 0, nullptr, nullptr, k, find.data(), find.data(), fval.data(), '<', phase1,
                        "feasobj"));
    else
      TRY(QRXaddconstr(model, k, find.data(), fval.data(), '<', phase1, "feasobj"));
  }
  TRY(QRXupdatemodel(model));
  if (mip) {
    TRY(QRXsetdblattrarray(model, "Start", 0, total, x.data()));
    TRY(QRXupdatemodel(model));
  }
  return 0;
}

#undef TRY

}  // namespace

extern "C" QRX_EXPORT int QRXfeasrelax(QRXmodel* model, int relaxobjtype, int minrelax, double* lbpen,
                                       double* ubpen, double* rhspen, double* feasobjP) {
  if (feasobjP) *feasobjP = -1.0;
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  SolverEnv* env = model->Env;
  return api_call(env, [&]() -> int {
    CLocaleScope locale;
    if (int r = locale.enter(env); r != 0) return r;
    return feasrelax(model, relaxobjtype, minrelax, lbpen, ubpen, rhspen, feasobjP);
  });
}
