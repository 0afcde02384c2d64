/*
 * Formats the text that surrounds a solve and sends it to the environment's log. The banner,
 * thread line and model header read the environment and the model directly, while the closing
 * lines of a MIP solve use values the caller has already gathered in a MipSummary. That summary
 * comes in two calls, head first and best second, so that the caller can print something between
 * them. Neither call asks whether a summary is wanted; that test is a separate function. Apart
 * from it, only the model header returns a value, because reading the fingerprint can fail.
 */
#include "solve/solvelog.h"

#include <cmath>
#include <cstdio>

#include "analysis/quality.h"
#include "lp/lpsol.h"
#include "solve/sopt.h"
#include "model/attributes.h"
#include "model/classify.h"
#include "model/model.h"
#include "model/warmstart.h"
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
  // A row with a direct value pointer is read without calling its getter; a row with neither
  // counts as data not available.
  if (a->Value) {
    *value = *static_cast<const int*>(a->Value);
    return 0;
  }
  if (a->Getter) return a->Getter(model, 0, 0, -1, nullptr, value);
  return QRX_ERROR_DATA_NOT_AVAILABLE;
}

// Parameter values 0 and 1 decide at once, even against OutputFlag. Any other value takes the
// automatic road below.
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
  // A negative OutputFlag rules the line out even with a user callback, whereas 0 with a callback
  // still prints it.
  if (output < 0) return false;
  if (lpsol_has_basis(model) || model_has_primal_dual_start(model)) return false;
  return output != 0 || env->UserCallback != nullptr;
}

// "Model has ..." in the singular for exactly one part, the plural above one.
void log_count(SolverEnv* env, int n, const char* one, const char* many) {
  // Zero prints nothing. The plural text is itself the format string, so it must hold exactly one
  // %d.
  if (n == 1)
    log_printf(env, "%s", one);
  else if (n > 1)
    log_printf(env, many, n);
}

// The status line of the summary, by status code; no line for the others.
struct StatusLine {
  int status;
  const char* text;
};
// Codes 2 and 11 are left out because the summary head words them itself, with the tolerance or
// the error code.
constexpr StatusLine kStatusLines[] = {
    {3, "Model is infeasible\n"},
    {4, "Model is infeasible or unbounded\n"},
    {5, "Model is unbounded\n"},
    {6, "Model objective exceeds cutoff\n"},
    {7, "Iteration limit reached\n"},
    {8, "Node limit reached\n"},
    {9, "Time limit reached\n"},
    {10, "Solution limit reached\n"},
    {13, "Sub-optimal termination (unable to solve some node relaxations)\n"},
    {15, "Optimization achieved user objective limit\n"},
    {16, "Work limit reached\n"},
};
// Runs at compile time and compares addresses so that an entry is not matched against itself. The
// summary's loop does not stop at its first hit, so a repeated code would print two lines.
consteval bool status_lines_sound() {
  for (const StatusLine& a : kStatusLines)
    for (const StatusLine& b : kStatusLines)
      if (&a != &b && a.status == b.status) return false;
  return true;
}
static_assert(status_lines_sound(), "a status with two summary lines");

}  // namespace

void solve_log_banner(SolverEnv* env) noexcept {
  log_printf(env, "Quorix Optimizer version %d.%d.%d build %s (%s%s)\n", QRX_VERSION_MAJOR,
             QRX_VERSION_MINOR, QRX_VERSION_TECHNICAL, QRXgitrevision(), QRXplatform(),
             QRXplatformext());
}

void solve_log_thread_count(SolverEnv* env) noexcept {
  // Fetched once, so the printed count and the warning below speak of the same number.
  const int threads = thread_default_threads_mip(env);
  log_printf(env, "Thread count: %d physical cores, %d logical processors, using up to %d threads\n",
             thread_num_cores(env), thread_num_logical_cores(env), threads);
  thread_warn_count(env, threads);
}

// Prints as it goes: when the fingerprint fails with a real error, the size line is already in the
// log and the remaining lines are dropped.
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

int solve_mip_summary_wanted(const SolverEnv* env) noexcept {
  const int output = param_int<kParOutputFlag>(env);
  // A concurrent instance prints no summary, whatever its output settings.
  if (output < 0 || env->ConcurrentMark != 0) return 0;
  return output != 0 || env->UserCallback != nullptr ? 1 : 0;
}

void solve_log_mip_summary_head(SolverEnv* env, const MipSummary& s) noexcept {
  log_printf(env, "\n");
  log_printf(env, "Explored %.0f nodes (%.0f simplex iterations) in %.2f seconds (%.2f work units)\n",
             s.nodes, s.iterations, s.runtime, s.work);
  // Zero jobs still counts as used; only a negative number passes on to the next choice.
  // Distributed wins over concurrent, and either replaces the thread line.
  if (s.distributed_jobs >= 0)
    log_printf(env, "Distributed MIP job count: %d\n", s.distributed_jobs);
  else if (s.concurrent_jobs >= 0)
    log_printf(env, "Concurrent MIP job count: %d\n", s.concurrent_jobs);
  else
    log_printf(env, "Thread count was %d (of %d available processors)\n", s.threads, s.processors);

  char buf[512];
  int len = 0;
  const auto put = [&](const char* fmt, auto... args) {
    // snprintf returns the length it wanted, so len can pass the buffer's end after a cut. This
    // test then stops further appends and keeps the remaining size from wrapping around.
    if (len < static_cast<int>(sizeof buf))
      len += std::snprintf(buf + len, sizeof buf - static_cast<std::size_t>(len), fmt, args...);
  };
  if (s.sol_count == 0) {
    put("%s", "Solution count 0");
  } else {
    put("Solution count %d: ", s.sol_count);
    const int n = s.num_listed;
    // Up to four values are listed in full. With five, such as 10 12 15 18 20, the line reads "10
    // 12 15 ... 20".
    const int shown = n > 4 ? 3 : n;
    for (int k = 0; k < shown; ++k) put("%g ", s.listed[k]);
    if (n > 4) put(s.from_pool ? "... %g" : "... %g ", s.listed[n - 1]);
  }
  log_printf(env, "\n");
  log_printf(env, "%s\n", buf);

  const int sg = s.sense;
  const double b = s.pool_bound, v = s.objval;
  if (sg * b > sg * (v * (1 + sg * 1e-10) + 1e-10)) log_printf(env, "No other solutions better than %g\n", b);

  log_printf(env, "\n");
  if (s.status == 2) {
    // The tolerance shown is the MIPGap parameter, not the gap reached.
    log_printf(env, "Optimal solution found (tolerance %.2e)\n", param_dbl<param_row("MIPGap")>(env));
  } else if (s.status == 11) {
    if (s.error != 0)
      log_printf(env, "Solve interrupted (error code %d)\n", s.error);
    else
      log_printf(env, "Solve interrupted\n");
  } else {
    // A status missing from the table leaves only the blank line printed above.
    for (const StatusLine& l : kStatusLines)
      if (l.status == s.status) log_printf(env, "%s", l.text);
  }
}

void solve_log_mip_summary_best(SolverEnv* env, const MipSummary& s) noexcept {
  // The dash stays when a value is 1e100 or more in magnitude, or is not a number, since the
  // comparisons below then fail.
  char obj[32] = "-", bnd[32] = "-", gap[32] = "-";
  if (std::fabs(s.objval) < 1e100) std::snprintf(obj, sizeof obj, "%.12e", s.objval);
  if (std::fabs(s.objbound) < 1e100) std::snprintf(bnd, sizeof bnd, "%.12e", s.objbound);
  const double g = quality_mip_gap(s.sense, s.objbound, s.objval);
  // The gap is a fraction, printed as a percentage: 0.0123 becomes "1.2300%".
  if (g < 1e100) std::snprintf(gap, sizeof gap, "%.4f%%", 100.0 * g);
  log_printf(env, "Best objective %s, best bound %s, gap %s\n", obj, bnd, gap);
}
