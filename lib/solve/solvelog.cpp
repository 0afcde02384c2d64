#include "solve/solvelog.h"

#include "lp/sopt.h"
#include "model/attributes.h"
#include "model/classify.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/param.h"
#include "runtime/thread.h"

namespace {

constexpr int kRowFingerprint = param_row("QUOR_PAR_FINGERPRINT");

// The Fingerprint attribute read past the busy check: the header is printed while the
// model's solve is under way (also from an asynchronous solve's own thread).
int read_fingerprint(SolverModel* model, int* value) {
  const int row = attributes_find(model, "Fingerprint");
  if (row < 0) return QRX_ERROR_DATA_NOT_AVAILABLE;
  const ModelAttr* a = attributes_row(model, row);
  if (a->Value) {
    *value = *static_cast<const int*>(a->Value);
    return 0;
  }
  if (a->Getter) return a->Getter(model, 0, 0, -1, nullptr, value);
  return QRX_ERROR_DATA_NOT_AVAILABLE;
}

bool fingerprint_wanted(SolverModel* model) {
  const SolverEnv* env = model->Env;
  switch (param_int<kRowFingerprint>(env)) {
    case 0: return false;
    case 1: return true;
    default: break;
  }
  // Automatic: a user's solve from scratch that someone is watching. Environments of
  // sub-MIP solves do not exist in this build, so every solve here is at level 0.
  const int output = param_int<kParOutputFlag>(env);
  if (output < 0) return false;
  if (lpsol_has_basis(model) || lpsol_has_primal_dual_start(model)) return false;
  return output != 0 || env->UserCallback != nullptr;
}

// "Model has ..." in the singular for exactly one part, the plural above one.
void log_count(SolverEnv* env, int n, const char* one, const char* many) {
  if (n == 1)
    log_printf(env, "%s", one);
  else if (n > 1)
    log_printf(env, many, n);
}

}  // namespace

void solve_log_banner(SolverEnv* env) noexcept {
  log_printf(env, "Quorix Optimizer version %d.%d.%d build %s (%s%s)\n", QRX_VERSION_MAJOR,
             QRX_VERSION_MINOR, QRX_VERSION_TECHNICAL, QRXgitrevision(), QRXplatform(),
             QRXplatformext());
}

void solve_log_thread_count(SolverEnv* env) noexcept {
  const int threads = thread_default_threads_mip(env);
  log_printf(env, "Thread count: %d physical cores, %d logical processors, using up to %d threads\n",
             thread_num_cores(env), thread_num_logical_cores(env), threads);
  thread_warn_count(env, threads);
}

int solve_log_model_header(SolverModel* model) noexcept {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  log_printf(env, "Optimize a model with %d rows, %d columns and %lu nonzeros\n", d->NumConstrs,
             d->NumVars, static_cast<unsigned long>(d->NumNZs));
  if (fingerprint_wanted(model)) {
    int fp = 0;
    const int rc = read_fingerprint(model, &fp);
    if (rc == 0)
      log_printf(env, "Model fingerprint: 0x%08x\n", static_cast<unsigned>(fp));
    else if (rc != QRX_ERROR_DATA_NOT_AVAILABLE)
      return rc;
  }
  if (d->NumQNZs == 1)
    log_printf(env, "Model has 1 quadratic objective term\n");
  else if (d->NumQNZs > 1 && d->Kind != 7)
    log_printf(env, "Model has %d quadratic objective terms\n", d->NumQNZs);
  log_count(env, d->NumQConstrs, "Model has 1 quadratic constraint\n",
            "Model has %d quadratic constraints\n");
  log_count(env, d->NumBilinear, "Model has 1 bilinear constraint\n",
            "Model has %d bilinear constraints\n");
  log_count(env, d->NumSOS, "Model has 1 SOS constraint\n", "Model has %d SOS constraints\n");
  log_count(env, d->NumPWLObjVars, "Model has 1 piecewise-linear objective term\n",
            "Model has %d piecewise-linear objective terms\n");
  log_count(env, d->NumGenConstrs, "Model has 1 general constraint\n",
            "Model has %d general constraints\n");
  if (misc_model_is_mip(model)) {
    int cont = 0, bin = 0, integer = 0, semicont = 0, semiint = 0;
    for (int j = 0; j < d->NumVars; ++j) {
      switch (d->VType ? d->VType[j] : 'C') {
        case 'C': ++cont; break;
        case 'B': ++bin; break;
        case 'I': ++integer; break;
        case 'S': ++semicont; break;
        default: ++semiint; break;
      }
    }
    log_printf(env, "Variable types: %d continuous, %d integer (%d binary)\n", cont,
               integer + bin, bin);
    if (semicont + semiint != 0)
      log_printf(env, "Semi-Variable types: %d continuous, %d integer\n", semicont, semiint);
  }
  return 0;
}
