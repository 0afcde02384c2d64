// QRXresultmodel, the one call that builds any derived model from a type word, with the
// block-replicated copy, and the model of a single scenario of a multi-scenario model.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "analysis/transform_derived.h"
#include "analysis/transform_ops.h"
#include "analysis/transform_pwlobj.h"
#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/lpchg.h"
#include "model/model.h"
#include "model/transform.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc_locale.h"
#include "runtime/param.h"

// Turns a type word into a newly built model and defines the table transform_ops, whose
// build_extended entry starts empty and must be set before a plain "scenario" request uses it.
// QRXresultmodel applies pending changes, then result_model passes the word to a builder here or
// to another transform's public call. Builders leave their model in an out pointer, and on an
// error QRXresultmodel frees whatever was made. A scenario number travels in the environment's
// ScenarioNumber parameter, not as an argument, so "scenario2" sets it, calls
// QRXsinglescenariomodel and puts the old value back.
TransformOps transform_ops = {};

namespace {

constexpr int kRowScenarioNumber = param_row("ScenarioNumber");
// Replicated models stay within what an int index addresses.
constexpr std::int64_t kMaxReplicated = 2000000000;

// Copies the whole model, removes the scenarios from the copy, then writes the chosen scenario's
// values over the base attributes. The scenario values are read from the source, because the copy
// no longer has scenarios by then.
int single_scenario(SolverModel* model, SolverModel** out) {
  *out = nullptr;
  SolverEnv* env = model->Env;
  int nscen = 0;
  if (int rc = QRXgetintattr(model, "NumScenarios", &nscen); rc != 0) return rc;
  // A count of 0 gets past this test when the model has auxiliary parts, but the range check below
  // then rejects every k.
  if (nscen <= 0 && !misc_model_has_aux_parts(model)) {
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Model is not a multi-scenario model");
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  // The ScenN reads further down take no scenario index; they depend on this same parameter, so
  // checking k here covers them too.
  const int k = param_int<kRowScenarioNumber>(env);
  if (k < 0 || k >= nscen) {
    errors_printf(env, QRX_ERROR_VALUE_OUT_OF_RANGE, 1, "Specified scenario number does not exist");
    return QRX_ERROR_VALUE_OUT_OF_RANGE;
  }
  SolverModel* copy = nullptr;
  if (int rc = transform_copy_model(model, env, &copy); rc != 0) return rc;
  int rc = QRXsetintattr(copy, "NumScenarios", 0);
  if (rc == 0) rc = QRXupdatemodel(copy);
  const int n = model->Data->NumVars, m = model->Data->NumConstrs;
  // Only the values the scenario sets replace the base model's.
  struct Part {
    const char *scen, *base;
    int count;
  } parts[] = {{"ScenNLB", "LB", n}, {"ScenNUB", "UB", n}, {"ScenNObj", "Obj", n}, {"ScenNRHS", "RHS", m}};
  for (const Part& p : parts) {
    // The first error skips the remaining parts and is the one returned; a part without entries,
    // such as RHS in a model without rows, is skipped as well.
    if (rc != 0 || p.count == 0) continue;
    EnvVector<double> v(static_cast<std::size_t>(p.count), 0.0, EnvAllocator<double>(env));
    rc = QRXgetdblattrarray(model, p.scen, 0, p.count, v.data());
    EnvVector<int> ind{EnvAllocator<int>(env)};
    EnvVector<double> val{EnvAllocator<double>(env)};
    // 1e101 marks a value the scenario leaves alone. With v = {1e101, 5, 1e101} only index 1 is
    // collected, so entries 0 and 2 keep the base value.
    for (int i = 0; rc == 0 && i < p.count; ++i)
      if (v[i] < 1e101) ind.push_back(i), val.push_back(v[i]);
    if (rc == 0 && !ind.empty())
      rc = QRXsetdblattrlist(copy, p.base, static_cast<int>(ind.size()), ind.data(), val.data());
  }
  if (rc == 0) rc = QRXupdatemodel(copy);
  if (rc != 0) {
    model_free(&copy);
    return rc;
  }
  *out = copy;
  return 0;
}

// n copies of the model side by side in one model, without names. No model (result 0)
// for quadratic parts, SOS or general constraints, or beyond int indices.
int replicated_copy(SolverModel* model, int blocks, SolverModel** out) {
  *out = nullptr;
  const ModelData* d = model->Data;
  const std::int64_t n = d->NumVars, m = d->NumConstrs;
  // n and m are 64-bit, so the products can't wrap before the comparison: 1000000 blocks of 3000
  // columns give 3e9, above the limit, and the caller gets 0 with a null model.
  if (misc_model_is_qp(model) || misc_model_is_qcp(model) || d->NumSOS > 0 || d->NumGenConstrs > 0 ||
      blocks * n > kMaxReplicated || blocks * m > kMaxReplicated)
    return 0;
  const int ni = static_cast<int>(n), mi = static_cast<int>(m);
  SolverEnv* env = model->Env;
  const EnvAllocator<double> dbl(env);
  const EnvAllocator<int> ints(env);
  const EnvAllocator<char> chars(env);
  EnvVector<double> obj(n, 0.0, dbl), lb(n, 0.0, dbl), ub(n, 0.0, dbl), rhs(m, 0.0, dbl);
  EnvVector<char> vt(n, 'C', chars), sense(m, '<', chars);
  int sns = 1;
  double con = 0;
  char* name = nullptr;
  int rc = QRXgetintattr(model, "ModelSense", &sns);
  if (rc == 0) rc = QRXgetdblattr(model, "ObjCon", &con);
  if (rc == 0) rc = QRXgetstrattr(model, "ModelName", &name);
  if (rc == 0 && n > 0) rc = QRXgetdblattrarray(model, "Obj", 0, ni, obj.data());
  if (rc == 0 && n > 0) rc = QRXgetdblattrarray(model, "LB", 0, ni, lb.data());
  if (rc == 0 && n > 0) rc = QRXgetdblattrarray(model, "UB", 0, ni, ub.data());
  if (rc == 0 && n > 0) rc = QRXgetcharattrarray(model, "VType", 0, ni, vt.data());
  if (rc == 0 && m > 0) rc = QRXgetdblattrarray(model, "RHS", 0, mi, rhs.data());
  if (rc == 0 && m > 0) rc = QRXgetcharattrarray(model, "Sense", 0, mi, sense.data());
  int nz = 0;
  EnvVector<int> beg(n + 1, 0, ints);
  // The first call passes no index or value arrays and only learns nz; the second fills arrays of
  // that size.
  if (rc == 0 && n > 0) rc = QRXgetvars(model, &nz, beg.data(), nullptr, nullptr, 0, ni);
  EnvVector<int> ind(nz > 0 ? nz : 1, 0, ints);
  EnvVector<double> val(ind.size(), 0.0, dbl);
  if (rc == 0 && n > 0) rc = QRXgetvars(model, &nz, beg.data(), ind.data(), val.data(), 0, ni);
  if (rc != 0) return rc;
  // The query covers the starts of n columns; this closing entry lets beg[j + 1] - beg[j] give the
  // length of the last column too.
  beg[n] = nz;
  const std::int64_t N = blocks * n, M = blocks * m, NZ = static_cast<std::int64_t>(blocks) * nz;
  // The nonzeros need their own test, since a model can pass on rows and columns and still have
  // too many entries, and bbeg stores positions as int.
  if (NZ > kMaxReplicated) return 0;
  EnvVector<double> bobj(N, 0.0, dbl), blb(N, 0.0, dbl), bub(N, 0.0, dbl), brhs(M, 0.0, dbl), bval(NZ, 0.0, dbl);
  EnvVector<char> bvt(N, 'C', chars), bsense(M, '<', chars);
  EnvVector<int> bbeg(N, 0, ints), blen(N, 0, ints), bind(NZ, 0, ints);
  std::int64_t q = 0;
  // Block k owns rows k*m to k*m + m - 1 and columns k*n to k*n + n - 1. With m = 2 and n = 3,
  // column 0 of block 1 becomes column 3, and its entry in row 1 moves to row 3. No row joins two
  // blocks.
  for (int k = 0; k < blocks; ++k) {
    for (int i = 0; i < mi; ++i) {
      brhs[k * m + i] = rhs[i];
      bsense[k * m + i] = sense[i];
    }
    for (int j = 0; j < ni; ++j) {
      const std::int64_t c = k * n + j;
      bobj[c] = obj[j];
      blb[c] = lb[j];
      bub[c] = ub[j];
      bvt[c] = vt[j];
      bbeg[c] = static_cast<int>(q);
      blen[c] = beg[j + 1] - beg[j];
      for (int p = beg[j]; p < beg[j + 1]; ++p, ++q) {
        bind[q] = static_cast<int>(k * m + ind[p]);
        bval[q] = val[p];
      }
    }
  }
  // The constant counts once per block, so 5 with 3 blocks becomes 15. Types are passed only for a
  // MIP, so a continuous model stays continuous.
  return QRXloadmodel(model->Env, out, name, static_cast<int>(N), static_cast<int>(M), sns, blocks * con,
                      bobj.data(), bsense.data(), brhs.data(), bbeg.data(), blen.data(), bind.data(),
                      bval.data(), blb.data(), bub.data(), misc_model_is_mip(model) ? bvt.data() : nullptr,
                      nullptr, nullptr);
}

// The extended model of a multi-scenario model: every scenario's copy in one model.
int extended_model(SolverModel* model, SolverModel** out) {
  int nscen = 0;
  if (int rc = QRXgetintattr(model, "NumScenarios", &nscen); rc != 0) return rc;
  if (nscen <= 0 && !misc_model_has_aux_parts(model)) {
    errors_printf(model->Env, QRX_ERROR_INVALID_ARGUMENT, 1, "Model is not a multi-scenario model");
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  return transform_ops.build_extended(model, out, nullptr);
}

// Returns the code as well as reporting it, so that each bad-type branch can end in a single
// return.
int type_error(SolverEnv* env) {
  log_printf(env, "Error in QRXresultmodel: type isn't correct\n");
  errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Error in QRXresultmodel: type isn't correct");
  return QRX_ERROR_INVALID_ARGUMENT;
}

// The words that may carry a number are matched by prefix first; the others must match exactly.
int result_model(SolverModel* model, const char* type, SolverModel** out) {
  SolverEnv* env = model->Env;
  if (!type) return type_error(env);
  if (std::strncmp(type, "copy", 4) == 0) {
    if (type[4] == '\0') return transform_copy_model(model, env, out);
    int blocks = 0;
    // "copy3" gives 3 blocks, while "copyx" and "copy-1" are type errors. Text after the number is
    // not looked at.
    if (std::sscanf(type + 4, "%d", &blocks) != 1 || blocks < 0) return type_error(env);
    return replicated_copy(model, blocks, out);
  }
  if (std::strncmp(type, "scenario", 8) == 0) {
    if (type[8] == '\0') return extended_model(model, out);
    int k = 0;
    if (std::sscanf(type + 8, "%d", &k) != 1) return type_error(env);
    // A reference into the environment's parameter, because single_scenario reads its number
    // there. The old value returns whether or not the call succeeds. No sign check is needed:
    // "scenario-1" fails the range check in single_scenario.
    int& number = param_int<kRowScenarioNumber>(env);
    const int saved = number;
    number = k;
    const int rc = QRXsinglescenariomodel(model, out);
    number = saved;
    return rc;
  }
  if (std::strcmp(type, "convertpw") == 0) return transform_pwlobj_mip_copy(model, out);
  struct Word {
    const char* word;
    int (*call)(QRXmodel*, QRXmodel**);
  } words[] = {{"presolve", QRXpresolvemodel},   {"relax", QRXrelaxmodel}, {"feasibility", QRXfeasibility},
               {"linearize", QRXlinearizemodel}, {"fixed", QRXfixmodel},   {"dual", QRXdualmodel}};
  // These are public entry points, so their own argument checks run again, nested in the api_call
  // of QRXresultmodel.
  for (const Word& w : words)
    if (std::strcmp(type, w.word) == 0) return w.call(model, out);
  return type_error(env);
}

}  // namespace

extern "C" {

QRX_EXPORT int QRXsinglescenariomodel(QRXmodel* model, QRXmodel** singleP) {
  return transform_derive(model, singleP, 7, true, single_scenario);
}

// A result of 0 does not promise a model: a replicated copy that can't be made, or "convertpw"
// without piecewise-linear terms, returns 0 with a null pointer, so callers must test both.
QRX_EXPORT int QRXresultmodel(QRXmodel* model, const char* type, QRXmodel** resultP) {
  if (int rc = transform_check_out(model, resultP); rc != 0) return rc;
  *resultP = nullptr;
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  SolverEnv* env = model->Env;
  SolverModel* made = nullptr;
  const int rc = api_call(env, [&]() -> int {
    CLocaleScope locale;
    if (int r = locale.enter(env); r != 0) return r;
    // Builders read sizes straight from model->Data, so pending changes have to be applied before
    // any of them runs.
    if (int r = lpchg_update_model(model); r != 0) return r;
    const int r = result_model(model, type, &made);
    // The model was made while the C locale scope was active; its environment must not leave here
    // marked as still inside it.
    if (made) made->Env->InCLocale = 0;
    return r;
  });
  // Builders may return an error with a partly built model in made; it is released here, before
  // the pointer reaches the caller.
  if (rc != 0) model_free(&made);
  *resultP = made;
  return rc;
}

}  // extern "C"
