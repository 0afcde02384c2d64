// MIP starts (see start.h): rounding, completion by a sub-MIP, loading into the model's
// solutions, the diagnosis of a start that yields nothing, and the hand-over of loaded
// solutions to the search.
#include "mip/start.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "barrier/subsolve.h"
#include "mip/tree.h"
#include "model/lifecycle.h"
#include "model/mipquality.h"
#include "model/model.h"
#include "model/names.h"
#include "model/savedsols.h"
#include "model/transform.h"
#include "presolve/prepadd.h"
#include "presolve/preplog.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/querycb.h"
#include "runtime/status.h"
#include "runtime/timer.h"

namespace {

constexpr int kRowStartNodeLimit = param_row("StartNodeLimit");
constexpr int kRowSubMIPNodes = param_row("SubMIPNodes");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowCutoff = param_row("Cutoff");
constexpr int kRowOutputFlag = param_row("OutputFlag");
constexpr int kRowForceStart = param_row("QUOR_PAR_FORCESTART");
constexpr int kRowZeroObjStart = param_row("QUOR_PAR_ZEROOBJSTART");
constexpr int kRowThreads = param_row("Threads");
constexpr int kRowNodeLimit = param_row("NodeLimit");
constexpr int kRowTimeLimit = param_row("TimeLimit");
constexpr int kRowWorkLimit = param_row("WorkLimit");
constexpr int kRowBestBdStop = param_row("BestBdStop");
constexpr int kRowBestObjStop = param_row("BestObjStop");
constexpr int kRowSolutionLimit = param_row("SolutionLimit");

constexpr double kNone = 1e100;
// Sub-solve level of the completion copy.
constexpr int kCompletionSubMipLevel = 2;
// A variable with bounds this close is fixed already.
constexpr double kFixedRange = 1e-13;
// A start's diagnosis reports violations beyond this.
constexpr double kDiagnoseTol = 1e-5;
// The warning about a partial start names more unfixed columns than this.
constexpr int kManyUnfixed = 100;
// The previous solve's continuous values are kept above this many continuous columns
// beyond the share of the model.
constexpr int kManyContinuousExtra = 1000;
// A model repeats that warning this many times at most.
constexpr int kMaxUnfixedWarnings = 5;
// Source code of a solution that came from a start.
constexpr int kSourceStart = 4;
// SolutionLimit of the completion copy: it stops on its node limit only.
constexpr int kAnySolutions = 2000000000;

bool is_integer_type(char t) { return t == 'B' || t == 'I' || t == 'N'; }
bool is_semi_type(char t) { return t == 'S' || t == 'N'; }

char vtype_of(const ModelData* d, int j) { return d->VType ? d->VType[j] : 'C'; }

// The objective in minimisation form (the stored objective is one).
double min_objective(const SolverModel* m, const double* x) { return quality_objective_value(m, x); }

// Is v acceptable as it stands for a column of type t with bounds lb, ub?
bool acceptable(char t, double v, double lb, double ub, double int_tol, double feas_tol) {
  if (v >= kStartUndefined) return false;
  if (is_integer_type(t)) {
    const double f = v - std::floor(v);
    if (f > int_tol && f < 1 - int_tol) return false;
  }
  if (is_semi_type(t)) {
    if (lb > 1e-10 && ((v > int_tol && v < lb - int_tol) || v < -int_tol)) return false;
    if (ub < -1e-10 && ((v < ub + int_tol && v > -int_tol) || v > int_tol)) return false;
    return true;
  }
  return v >= lb - feas_tol && v <= ub + feas_tol;
}

// The completion sub-MIP: the model with the fixed bounds, quiet, within the limits.
int complete_by_submip(SolverModel* model, const double* lb, const double* ub, double* x, double* obj, int index,
                       WorkTimer* timer, double obj_limit) {
  SolverEnv* env = model->Env;
  const int n = model->Data->NumVars;
  SolverModel* copy = nullptr;
  int rc = transform_copy_model(model, env, &copy);
  if (rc != 0) return rc;
  SolverEnv* ce = copy->Env;
  log_silence_copy(ce, env);
  // A sub-solve of the second level: nothing in it starts another completion.
  ce->SubMipLevel = kCompletionSubMipLevel;
  const int zero_obj = param_int<kRowZeroObjStart>(env);
  const int limit = param_int<kRowStartNodeLimit>(env);
  const double nodes = index < -2 || limit == -1 ? param_int<kRowSubMIPNodes>(env) : limit;
  param_int<kRowThreads>(ce) = 1;
  param_dbl<kRowNodeLimit>(ce) = nodes;
  param_dbl<kRowTimeLimit>(ce) = param_dbl<kRowTimeLimit>(env);
  param_dbl<kRowWorkLimit>(ce) = param_dbl<kRowWorkLimit>(env);
  param_dbl<kRowBestBdStop>(ce) = kNone;
  param_dbl<kRowBestObjStop>(ce) = -kNone;
  param_int<kRowSolutionLimit>(ce) = kAnySolutions;
  param_int<kRowStartNodeLimit>(ce) = -3;
  // The copy's cutoff is the limit (Cutoff is read in minimisation form).
  param_dbl<kRowCutoff>(ce) = zero_obj || obj_limit >= kNone ? kNone : obj_limit;
  for (int k = 0; k < 3; ++k) ce->TerminateFlags[k] = env->TerminateFlags[k];
  ce->TerminateOwn = 0;
  if (zero_obj) {
    std::vector<double> zero(static_cast<std::size_t>(n), 0.0);
    if (n > 0) rc = QRXsetdblattrarray(copy, "Obj", 0, n, zero.data());
  }
  if (rc == 0 && n > 0) rc = QRXsetdblattrarray(copy, "LB", 0, n, const_cast<double*>(lb));
  if (rc == 0 && n > 0) rc = QRXsetdblattrarray(copy, "UB", 0, n, const_cast<double*>(ub));
  if (rc == 0) rc = QRXupdatemodel(copy);
  if (rc == 0) rc = subsolve_ops.solve_model(copy, timer);
  if (rc == 0) {
    const SavedSolutionStore* r = copy->Saved;
    if (r && r->SolCount > 0 && r->X && r->Status != 5) {
      std::memcpy(x, r->X, sizeof(double) * static_cast<std::size_t>(n));
      double row = 0, integrality = 0;
      // Every row kind counts, quadratic and bilinear ones too: the search's own
      // measure leaves them to its relaxation, which a start never went through.
      if ((rc = quality_violations(model, x, 1, &row, &integrality)) == 0 &&
          row < 100 * param_dbl<kRowFeasTol>(env))
        *obj = min_objective(model, x);
    }
  }
  model_free(&copy);
  return rc;
}

// Does the start from a previous solve lose its continuous values? They stay only when
// no sub-MIP may run, or when continuous columns dominate so that completing the
// integer part alone would leave most of the model open.
bool drop_previous_continuous(const SolverModel* model) {
  const int limit = param_int<kRowStartNodeLimit>(model->Env);
  if (limit == -2) return false;
  if (limit != -1) return true;
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  int others = 0;
  for (int j = 0; j < n; ++j) {
    const char t = vtype_of(d, j);
    others += t != 'B' && t != 'I';
  }
  const bool quadratic = d->NumQNZs > 0 || d->NumQConstrs > 0;
  return others < (quadratic ? 0.5 : 0.9) * n + kManyContinuousExtra;
}

// The first constraint the start cannot meet with its undefined values anywhere in
// their bounds, reported in the user's orientation.
void diagnose(SolverModel* model, const double* start, int index) {
  const ModelData* d = model->Data;
  const int m = d->NumConstrs;
  std::vector<double> lo(static_cast<std::size_t>(m), 0.0), hi(static_cast<std::size_t>(m), 0.0);
  for (int j = 0; j < d->NumVars; ++j) {
    const double v = start[j];
    for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) {
      const int i = d->RowIndex[k];
      const double a = d->ColValue[k];
      if (v < kStartUndefined) {
        lo[i] += a * v;
        hi[i] += a * v;
      } else {
        lo[i] += a > 0 ? a * d->Lb[j] : a * d->Ub[j];
        hi[i] += a > 0 ? a * d->Ub[j] : a * d->Lb[j];
      }
    }
  }
  for (int i = 0; i < m; ++i) {
    // A '>' row is stored negated: its '<' form gives the violation in the user's terms.
    const char s = d->Sense[i];
    double viol = lo[i] - d->Rhs[i];
    if (s == '=') viol = std::max(viol, d->Rhs[i] - hi[i]);
    if (!(viol > kDiagnoseTol)) continue;
    char name[64], row[512];
    start_name_start(name, index, 1);
    if (names_row_name(model, i, row) != 0) std::snprintf(row, sizeof row, "R%d", i);
    log_printf(model->Env, "%s violates constraint %s by %.9f\n", name, row, viol);
    return;
  }
}

// Shows a loaded start to the user's callback as a new solution (MIPSOL) before the
// model keeps it. A callback that adds a lazy row then marks the model infeasible:
// *accepted 0. 0 or the callback's nonzero result.
int offer_to_callback(SolverModel* model, const double* x, int* accepted) {
  *accepted = 1;
  SolverEnv* env = model->Env;
  if (!env->UserCallback) return 0;
  // The callback's rows mark the model the callback was installed on.
  SolverModel* marked = env->CbState && env->CbState->model ? env->CbState->model : model;
  CbReport report{};
  report.model_x = x;
  const int status = marked->Status;
  marked->Status = kStatusOptimal;
  const int rc = querycb_invoke(env, &report, kCbMipSol);
  *accepted = marked->Status == kStatusOptimal;
  marked->Status = status;
  return rc;
}

}  // namespace

int start_offer_to_callback(SolverModel* model, const double* x, int* kept) {
  return offer_to_callback(model, x, kept);
}

void start_name_start(char* buf, int index, int cap) {
  if (index == -2) std::snprintf(buf, 64, "MIP start from previous solve");
  else if (index < 0) std::snprintf(buf, 64, "user MIP start");
  else std::snprintf(buf, 64, "user MIP start %d", index);
  if (cap) buf[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(buf[0])));
}

void start_round_values(double* v, const double* lb, const double* ub, const char* vtypes, int n,
                        int drop_continuous) {
  for (int j = 0; j < n; ++j) {
    if (v[j] >= kStartUndefined) continue;
    const char t = vtypes ? vtypes[j] : 'C';
    if (is_integer_type(t)) v[j] = std::floor(v[j] + 0.5);
    if (is_semi_type(t)) {
      if (ub[j] < lb[j] - 1e-10) v[j] = 0;
      else if (lb[j] > 1e-10) v[j] = v[j] < lb[j] / 2 ? 0 : std::max(v[j], lb[j]);
      else if (ub[j] < -1e-10) v[j] = v[j] > ub[j] / 2 ? 0 : std::min(v[j], ub[j]);
    }
    if (drop_continuous && t == 'C') v[j] = kStartUndefined;
  }
}

int start_complete_partial_start(SolverModel* model, const double* start, double* x, int force, double* obj,
                                 int index, WorkTimer* timer, double obj_limit) {
  *obj = kNone;
  SolverEnv* env = model->Env;
  const int limit = param_int<kRowStartNodeLimit>(env);
  if (limit == -3 && index >= -2) return 0;
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  const double int_tol = param_dbl<kRowIntFeasTol>(env);
  const double feas_tol = param_dbl<kRowFeasTol>(env);
  std::vector<double> lb(d->Lb, d->Lb + n), ub(d->Ub, d->Ub + n);
  int unfixed = 0, unfixed_discrete = 0, discrete = 0;
  for (int j = 0; j < n; ++j) {
    const char t = vtype_of(d, j);
    const double v = start[j];
    if (t != 'C') ++discrete;
    if (acceptable(t, v, lb[j], ub[j], int_tol, feas_tol) || (force && v < kStartUndefined)) {
      lb[j] = ub[j] = v;
    } else if (ub[j] - lb[j] > kFixedRange) {
      ++unfixed;
      if (t != 'C') ++unfixed_discrete;
    }
  }
  if (unfixed_discrete > kManyUnfixed && unfixed_discrete > 0.9 * discrete && limit != -2 && index >= -3 &&
      model->StartWarnings < kMaxUnfixedWarnings) {
    ++model->StartWarnings;
    log_printf(env, "Warning: Completing partial solution with %d unfixed non-continuous variables out of %d\n",
               unfixed_discrete, discrete);
  }
  if (unfixed == 0) {
    // A complete start: taken as it is when it is feasible and within the limit.
    std::vector<double> y(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) y[static_cast<std::size_t>(j)] = lb[j];
    double row = 0, integrality = 0;
    if (!force) {
      // Quadratic and bilinear rows included, whatever relaxation the search runs.
      if (int rc = quality_violations(model, y.data(), 1, &row, &integrality); rc != 0) return rc;
      if (d->NumIntVars == 0) integrality = 0;
    }
    const double v = min_objective(model, y.data());
    if (v < obj_limit && row < 2 * feas_tol && integrality < int_tol) {
      std::copy(y.begin(), y.end(), x);
      *obj = v;
      return 0;
    }
    if (d->NumQConstrs == 0 && d->NumIntVars == 0) return 0;
  }
  if (limit == -2) return 0;
  return complete_by_submip(model, lb.data(), ub.data(), x, obj, index, timer, obj_limit);
}

int start_process_one(SolverModel* model, const double* start, int index, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  std::vector<double> rounded(start, start + n), x(static_cast<std::size_t>(n), 0.0);
  start_round_values(rounded.data(), d->Lb, d->Ub, d->VType, n, index == -2 && drop_previous_continuous(model));
  const SavedSolutionStore* rec = model->Saved;
  // Cutoff is read in minimisation form, as the search's pool reads it.
  double limit = std::min(param_dbl<kRowCutoff>(env), kNone);
  if (rec && rec->Count > 0) limit = std::min(limit, rec->Objs[0]);
  double obj = kNone;
  if (int rc = start_complete_partial_start(model, rounded.data(), x.data(), 0, &obj, index, timer, limit); rc != 0)
    return rc;
  bool changed = false;
  for (int j = 0; j < n; ++j) changed |= rounded[j] != start[j];
  if (obj >= kNone && changed) {
    if (int rc = start_complete_partial_start(model, start, x.data(), param_int<kRowForceStart>(env), &obj, index,
                                              timer, limit);
        rc != 0)
      return rc;
  }
  char name[64];
  if (obj < kNone && obj <= limit) {
    int accepted = 0;
    if (int rc = offer_to_callback(model, x.data(), &accepted); rc != 0) return rc;
    if (!accepted) obj = kNone;
  }
  if (obj < kNone && obj <= limit) {
    if (int rc = savedsols_add_solution(model, x.data(), nullptr); rc != 0) return rc;
    start_name_start(name, index, 0);
    if (model->Saved->Count > 0)
      log_printf(env, "Loaded %s with objective %g\n", name, d->ObjSense * model->Saved->Objs[0]);
    return 0;
  }
  if (obj < kNone) return 0;
  start_name_start(name, index, 1);
  log_printf(env, "%s did not produce a new incumbent solution\n", name);
  diagnose(model, start, index);
  return 0;
}

int start_process_mip_starts(SolverModel* model, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  const bool previous = model->PrevStart != nullptr;
  if ((model->NumStart <= 0 || !model->Starts) && !previous) return 0;
  if (param_int<kRowStartNodeLimit>(env) == -3) {
    log_printf(env, "\n");
    log_printf(env, "Skipped MIP start processing due to StartNodeLimit parameter\n");
    log_printf(env, "\n");
    return 0;
  }
  const bool output = param_int<kRowOutputFlag>(env) > 0;
  const double t0 = malloc_wallclock();
  const double w0 = timer ? timer->work : 0.0;
  log_printf(env, "\n");
  const int n = model->Data->NumVars;
  for (int k = 0; k < model->NumStart; ++k) {
    const double* s = model->Starts[k];
    bool any = false;
    for (int j = 0; s && j < n && !any; ++j) any = s[j] < kStartUndefined;
    if (!any) {
      log_printf(env, "No start values specified in MIP start\n");
      continue;
    }
    if (int rc = start_process_one(model, s, model->NumStart == 1 ? -1 : k, timer); rc != 0) return rc;
  }
  if (previous)
    if (int rc = start_process_one(model, model->PrevStart, -2, timer); rc != 0) return rc;
  if (output) {
    const double elapsed = malloc_wallclock() - t0;
    if (elapsed > 1.0) {
      char what[64];
      if (model->NumStart <= 1) std::snprintf(what, sizeof what, "MIP start");
      else std::snprintf(what, sizeof what, "%d MIP starts", model->NumStart);
      log_printf(env, "Processed %s in %.2f seconds (%.2f work units)\n", what, elapsed,
                 ((timer ? timer->work : 0.0) - w0) / 1e9);
    }
  }
  log_printf(env, "\n");
  return 0;
}

int start_submit_loaded(SolverModel* user, MipState* s, WorkTimer* timer) {
  const SavedSolutionStore* rec = user->Saved;
  if (!rec || rec->Count == 0) return 0;
  SolverEnv* env = s->model->Env;
  // Copies: the submission may reorder the list the vectors live in.
  const int n = user->Data->NumVars;
  std::vector<std::vector<double>> loaded;
  for (int k = 0; k < rec->Count; ++k) loaded.emplace_back(rec->Vectors[k], rec->Vectors[k] + n);
  PresolveState* st = s->model != user ? preplog_model_presolve(user) : nullptr;
  const ModelData* pd = s->model->Data;
  const int width = std::max({pd->NumVars, pd->ColCap, st ? st->n_presolved_cols : 0, 1});
  std::vector<double> y(static_cast<std::size_t>(width));
  for (const auto& x : loaded) {
    const double* v = x.data();
    if (st) {
      // The search takes vectors in its own columns: the user's start is crushed first.
      std::fill(y.begin(), y.end(), kStartUndefined);
      int incomplete = 0;
      const int rc = prepadd_crush_primal(env, st, nullptr, nullptr, x.data(), y.data(), &incomplete, nullptr);
      if (rc == 20000 || (rc == 0 && incomplete)) continue;
      if (rc != 0) return rc;
      v = y.data();
    }
    // Every loaded solution went through the callback when it was loaded.
    s->root->taking_shown = 1;
    const int rc = tree_submit_solution(nullptr, s, v, 0, kSourceStart, 0, timer);
    s->root->taking_shown = 0;
    if (rc != 0) return rc;
  }
  return 0;
}

bool start_settle_at_limit(SolverModel* model, int* rc) {
  *rc = 0;
  SavedSolutionStore* rec = model->Saved;
  SolverEnv* env = model->Env;
  if (!rec || rec->Count == 0 || param_int<kRowSolutionLimit>(env) > rec->Count) return false;
  const int n = model->Data->NumVars;
  if (!rec->X) {
    rec->X = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(n) + 1, sizeof(double)));
    if (!rec->X) {
      *rc = 10001;
      return false;
    }
  }
  if (n > 0) std::memcpy(rec->X, rec->Vectors[0], sizeof(double) * static_cast<std::size_t>(n));
  const int sense = model->Data->ObjSense;
  rec->SolCount = rec->Count;
  rec->ObjVal = sense * rec->Objs[0];
  rec->ObjBound = rec->ObjBoundC = rec->PoolObjBound = -sense * kNone;
  rec->NodeCount = 0;
  rec->Status = kStatusSolutionLimit;
  return true;
}
