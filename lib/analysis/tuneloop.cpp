// The local tuning loop: set-up, the baseline, then one candidate after another until
// time, a target, an interruption or the end of the search space; each candidate's
// trials are solved one after the other on working copies. Also the baseline's trial
// time limit, the automatic total limit, the time and stop tests, the trial labels,
// the tuning-log callback of trial solves and the progress lines.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "analysis/tune.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/misc.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"
#include "runtime/poll.h"
#include "runtime/status.h"

namespace {

// param_row is evaluated at compile time, so each constant is a fixed table row that param_int and
// param_dbl take as a template argument. The accessors return references, which is why the code
// below can assign through them.
constexpr int kParTimeLimit = param_row("TimeLimit");
constexpr int kParOutput = param_row("OutputFlag");
constexpr int kParTuneOutput = param_row("TuneOutput");
constexpr int kParTuneTimeLimit = param_row("TuneTimeLimit");
constexpr int kParTuneCriterion = param_row("TuneCriterion");

// Trial time limit of the baseline when no total limit is known.
constexpr double kBaselineTimeLimit = 3600;
// Share of the total limit a baseline trial may take, per model.
constexpr double kBaselineShare = 10;
// The automatic total limit in multiples of the baseline's time.
constexpr double kAutoLimitFactor = 10;
// A trial may run this much longer than the best set's longest trial.
constexpr double kTrialSlack = 1.25;

int tune_output(const TuneState* s) { return param_int<kParTuneOutput>(s->base); }

void print_interrupted(SolverEnv* env) {
  log_printf(env, "\n");
  log_printf(env, "\n");
  log_printf(env, "Tuning Interrupted\n");
  log_printf(env, "\n");
}

// What the tuning-log callback of a trial needs.
struct TrialLogContext {
  TuneState* s;
  TuneCandidate* c;
  // Index of the trial over all models, m * ntrials + t. With 3 trials per model, trial 1 of model
  // 2 is entry 7. It selects the seg_start and seg_end slots of the candidate's log.
  int entry;
};

// The length is added without a terminating zero, so the log is a run of characters whose size is
// its only end mark. Doubling the capacity keeps many small solver messages from copying the whole
// log each time.
void append_text(EnvVector<char>& log, const char* text) {
  const std::size_t n = std::strlen(text);
  // The buffer doubles when the text would not fit.
  if (log.size() + n > log.capacity()) log.reserve(std::max(log.capacity() * 2, log.size() + n));
  log.insert(log.end(), text, text + n);
}

// Called by log_callback when the first text of a candidate arrives, so a candidate whose trials
// print nothing keeps an empty log without a header.
void start_candidate_log(TuneState* s, TuneCandidate* c) {
  append_text(c->log, "Tuning log:\n");
  tune_list_params(nullptr, &c->log, s->base, s->base);
  append_text(c->log, kTuneDashes);
  append_text(c->log, "\n");
}

// Stays installed for one trial only. It always returns 0, so the callback's return value never
// asks the solver to stop; stop requests travel through the terminate flag that run_trial
// redirects.
int log_callback(QRXmodel*, void* cbdata, int where, void* usrdata) {
  auto* ctx = static_cast<TrialLogContext*>(usrdata);
  TuneState* s = ctx->s;
  // Polling comes before the test of where, so the user's callback gets its chance on every kind
  // of solver callback and not just on messages.
  if (poll_possible(s->user)) poll_callback(s->user, nullptr);
  if (where != QRX_CB_MESSAGE) return 0;
  char* text = nullptr;
  if (QRXcbget(cbdata, where, QRX_CB_MSG_STRING, &text) != 0 || !text) return 0;
  // The trial copies carry the user's log settings, so whatever the trial prints
  // already reaches the user's destinations; the tuning log keeps its own copy.
  try {
    if (ctx->c->log.empty()) start_candidate_log(s, ctx->c);
    // A negative start means that this trial has not printed yet. The header is appended before
    // this test, so the first segment begins behind it; the end moves forward with each message.
    if (ctx->c->seg_start[ctx->entry] < 0) ctx->c->seg_start[ctx->entry] = static_cast<int>(ctx->c->log.size());
    append_text(ctx->c->log, text);
    ctx->c->seg_end[ctx->entry] = static_cast<int>(ctx->c->log.size());
  } catch (...) {
    // A log that cannot grow loses the text, never the trial.
  }
  return 0;
}

// Runs one trial's optimize: the user's terminate requests reach the trial.
int run_trial(TuneState* s, SolverModel* copy) {
  SolverEnv* user = s->user;
  std::int32_t* saved = user->TerminateFlags[0];
  copy->Env->TerminateOwn = 0;
  user->TerminateFlags[0] = &copy->Env->TerminateOwn;
  const int rc = QRXoptimize(copy);
  user->TerminateFlags[0] = saved;
  return rc;
}

// The message of an optimize failure that only fails the trial; NULL for others.
const char* trial_failure_message(int rc) {
  switch (rc) {
    case QRX_ERROR_OUT_OF_MEMORY: return "Optimization exhausted available memory\n";
    case QRX_ERROR_Q_NOT_PSD: return "Non-Psd detected\n";
    case QRX_ERROR_NUMERIC: return "Optimization encountered numerical problems\n";
    case QRX_ERROR_QCP_EQUALITY_CONSTRAINT: return "Quadratic equality constraints\n";
    default: return nullptr;
  }
}

// Solves candidate c's trials and scores it; *end 0 when scored.
int solve_candidate(TuneState* s, TuneCandidate* c, TuneTrialResults* r, int baseline, int* end) {
  SolverEnv* base = s->base;
  // A negative limit stands for the automatic one, which tune_begin can only compute once the
  // baseline is done. Until then the baseline runs as if there were no total limit.
  const double total = s->total_limit < 0 ? kTuneInf : s->total_limit;
  const int saved_output = param_int<kParOutput>(base);
  const int output = tune_output(s);
  // The result block is reused for each candidate. Setting the gap to the largest double keeps the
  // previous candidate's gap out of entries that an early abort leaves unsolved.
  for (TuneEntry& en : r->e) en.gap = 1.7976931348623157e308;
  r->nrecorded = 0;
  r->mipstats = 0;
  r->maxsymm = 0;
  *end = kTuneEndSearch;
  double rec[kTrFields];
  char label[256];
  int rc = 0;
  bool scored = true;
  for (int m = 0; m < s->nmodels && scored && rc == 0; ++m) {
    for (int t = 0; t < s->ntrials; ++t) {
      const int e = m * s->ntrials + t;
      if (tune_interrupted(s)) {
        *end = kTuneEndInterrupted;
        print_interrupted(s->user);
        scored = false;
        break;
      }
      // Below level 3 the base environment is silenced before the working copy is made. The saved
      // flag is put into the copy's environment afterwards, and returns to the base once the trial
      // is over.
      if (output < 3) param_int<kParOutput>(base) = -1;
      const double saved_base_tl = param_dbl<kParTimeLimit>(base);
      const bool timed = total < kTuneInf;
      if (timed) {
        // The trial gets the smallest of the user's limit, the time left in total and, under the
        // runtime criterion, 1.25 times the best set's longest trial. With a limit of 3600, 60s
        // left and a longest trial of 20s the result is 25s. The clamp to 0 covers a total that
        // has already been passed.
        double tl = std::min(saved_base_tl, total - tune_elapsed(s));
        if (s->criterion == kCritRuntime && s->best_maxrt < kTuneInf) tl = std::min(tl, kTrialSlack * s->best_maxrt);
        param_dbl<kParTimeLimit>(base) = std::max(tl, 0.0);
      }
      if ((rc = tune_get_working_copy(s, m, t)) != 0) break;
      SolverModel* copy = s->copy;
      SolverEnv* cenv = copy->Env;
      const double saved_copy_tl = param_dbl<kParTimeLimit>(cenv);
      if ((rc = tune_apply_values(s, cenv, c->values.data())) != 0) break;
      // This must follow tune_apply_values, so that the limit computed for this trial is the one
      // in force whatever the candidate's values did.
      if (timed) param_dbl<kParTimeLimit>(cenv) = param_dbl<kParTimeLimit>(base);
      param_int<kParOutput>(cenv) = saved_output;
      tune_trial_label(s, m, t, label, sizeof label);
      if (output == 2 && baseline) {
        log_printf(s->user, "Solving %s ...\n", label);
      } else if (output == 2) {
        // The line is left open without a newline and the copy is silenced, so that the result
        // label printed after recording lands on the same line.
        log_printf(s->user, "Solving %s ... ", label);
        param_int<kParOutput>(cenv) = 0;
      } else if (output == 3) {
        log_printf(s->user, "Solving %s ...\n", label);
      } else {
        param_int<kParOutput>(cenv) = 0;
      }
      // The context lives on this block's stack while the model keeps its address. Every way out
      // of the block from here on therefore clears the callback first.
      TrialLogContext ctx{s, c, e};
      (void)QRXsetcallbackfunc(copy, log_callback, &ctx);
      // Tested a second time because a request may have arrived while the copy was being prepared;
      // it is honoured before the solve begins.
      if (tune_interrupted(s)) {
        (void)QRXsetcallbackfunc(copy, nullptr, nullptr);
        *end = kTuneEndInterrupted;
        print_interrupted(s->user);
        scored = false;
        break;
      }
      const int orc = run_trial(s, copy);
      if (orc != 0) {
        if (const char* msg = trial_failure_message(orc)) {
          log_printf(s->user, "\n");
          log_printf(s->user, "%s", msg);
          log_printf(s->user, "\n");
          // The failure is charged to this trial alone, so the error is cleared from the copy's
          // environment. The nonzero code still reaches tune_record_trial, which then records the
          // worst-case defaults.
          errors_set_error(cenv, 0);
        } else {
          (void)QRXsetcallbackfunc(copy, nullptr, nullptr);
          rc = orc;
          break;
        }
      }
      if (e != s->nmodels * s->ntrials - 1) {
        // The separator goes to the tuning log only.
        const int out = param_int<kParOutput>(cenv);
        // With output off the text reaches the callback but not the user's log. This only works
        // while log_callback is still installed, so it has to stay ahead of the call that removes
        // it.
        param_int<kParOutput>(cenv) = 0;
        log_printf(cenv, "\n");
        log_printf(cenv, "%s", kTuneDashes);
        param_int<kParOutput>(cenv) = out;
      }
      (void)QRXsetcallbackfunc(copy, nullptr, nullptr);
      param_dbl<kParTimeLimit>(cenv) = saved_copy_tl;
      param_dbl<kParTimeLimit>(base) = saved_base_tl;
      param_int<kParOutput>(base) = saved_output;
      // Tested before the trial is recorded: a trial that finishes past the total limit is
      // dropped, and its candidate stays unscored even if all its other trials were complete.
      if (tune_elapsed(s) > total) {
        *end = kTuneEndTime;
        if (output > 0) {
          log_printf(s->user, "\n");
          log_printf(s->user, "\n");
          log_printf(s->user, "Tune time limit reached.\n");
          log_printf(s->user, "\n");
        }
        scored = false;
        break;
      }
      int status = 0;
      // A request made during the solve went to the copy's flag through run_trial, so it is
      // recognised here by the trial's status.
      if (orc == 0 && QRXgetintattr(copy, "Status", &status) == 0 && status == kStatusInterrupted) {
        *end = kTuneEndInterrupted;
        print_interrupted(s->user);
        scored = false;
        break;
      }
      if ((rc = tune_record_trial(s, copy, cenv, r, rec, m, e, orc)) != 0) break;
      if (baseline && s->type < kTuneMILP && rec[kTrMipStats] != 0) {
        *end = kTuneEndRestart;
        tune_print_restart(s->user);
        scored = false;
        break;
      }
      if (!baseline && output == 2) {
        char vl[kTuneLabelSize];
        tune_value_label(s->criterion, r->e[e].status, r->e[e].crit[s->criterion], vl);
        log_printf(s->user, "%s\n", vl);
      }
      if (r->e[e].status == kTuneStatusAborted) {
        tune_release_working_copy(s, -1);
        // One hopeless trial settles the candidate, so the remaining models are skipped. scored
        // stays true, which lets scoring count the aborted trial as a failure.
        m = s->nmodels;  // straight to scoring
        break;
      }
      tune_release_working_copy(s, t);
    }
  }
  // Repeats the restore for the breaks that leave a trial before its own restore is reached.
  param_int<kParOutput>(base) = saved_output;
  tune_release_working_copy(s, -1);
  if (rc != 0) return rc;
  if (!scored) return 0;
  return tune_score_candidate(s, c, r);
}

}  // namespace

int tune_interrupted(const TuneState* s) {
  // An environment that does not pass the check counts as not interrupted.
  if (misc_check_env(s->user) != 0) return 0;
  return misc_terminate_requested(s->user) || s->user->TerminateOwn == 1;
}

void tune_print_restart(SolverEnv* env) {
  log_printf(env, "\n");
  log_printf(env, "\n");
  log_printf(env, "%s", kTuneDashes);
  log_printf(env, "Restart tuning, problem is non-convex\n");
  log_printf(env, "%s", kTuneDashes);
  log_printf(env, "\n");
}

// Names only what tells trials apart: the model when there are several, the seed when there are
// several trials, and plain "model" otherwise. An unnamed model 7 becomes "model_007", and seeds
// are shown counting from 1. Text longer than size is cut off.
void tune_trial_label(const TuneState* s, int model, int trial, char* buf, int size) {
  char* name = nullptr;
  char fallback[32];
  if (QRXgetstrattr(s->models[model], "ModelName", &name) != 0 || !name || !*name ||
      std::strcmp(name, "(null)") == 0) {
    std::snprintf(fallback, sizeof fallback, "model_%03d", model);
    name = fallback;
  }
  if (s->nmodels > 1 && s->ntrials > 1)
    std::snprintf(buf, size, "%s with random seed #%d", name, trial + 1);
  else if (s->nmodels > 1)
    std::snprintf(buf, size, "%s", name);
  else if (s->ntrials > 1)
    std::snprintf(buf, size, "with random seed #%d", trial + 1);
  else
    std::snprintf(buf, size, "model");
}

// Returns the limit it set, or -1 when the user's own TimeLimit stays. Because tl is a reference,
// the assignment changes the base environment itself. A TuneTimeLimit of 600 with 3 models gives
// 600 / 3 / 10 = 20s for each baseline trial. baseline_tl_set tells tune_local_loop to undo this.
double tune_baseline_time_limit(TuneState* s) {
  SolverEnv* base = s->base;
  double& tl = param_dbl<kParTimeLimit>(base);
  double set = -1;
  if (tl >= kTuneInf) {
    const double tune_tl = param_dbl<kParTuneTimeLimit>(base);
    tl = tune_tl > 0 && tune_tl < kTuneInf ? tune_tl / s->nmodels / kBaselineShare : kBaselineTimeLimit;
    set = tl;
    s->baseline_tl_set = 1;
  }
  if (tune_output(s) > 0) {
    log_printf(s->user, "\n");
    log_printf(s->user, "Solving %s using baseline parameter set with TimeLimit=%.0fs\n",
               s->nmodels >= 2 ? "models" : "model", tl);
    log_printf(s->user, "\n");
  }
  return set;
}

// Must run after the baseline has been solved, since the automatic limit is ten times the time
// elapsed so far: a baseline that took 12s gives a total of 120s.
void tune_begin(TuneState* s) {
  const int output = tune_output(s);
  if (output > 1) log_printf(s->user, "\n");
  if (param_dbl<kParTuneTimeLimit>(s->base) < 0) {
    s->total_limit = kAutoLimitFactor * tune_elapsed(s);
    if (output >= 1) {
      log_printf(s->user, "Setting total tuning time limit to %.0fs\n", s->total_limit);
      log_printf(s->user, "(set the TuneTimeLimit parameter to choose a different value)\n");
    }
  }
  if (output > 0) {
    if (s->nmodels >= 2 && s->type >= kTuneMILP && !s->multiobj && param_int<kParTuneCriterion>(s->user) > 1 &&
        s->scaling) {
      log_printf(s->user, "\n");
      log_printf(s->user, "Based on best obj. values and bounds, obj. scales of model set are computed as follows:\n");
      for (int m = 0; m < s->nmodels; ++m) log_printf(s->user, "  %g for model %d\n", s->scale[m], m);
    }
    log_printf(s->user, "\n");
    log_printf(s->user, "%s", kTuneDashes);
  }
  // The baseline's label is built once here and reused in every progress message.
  tune_candidate_label(s, &s->cands[0], s->baseline_label);
  if (output >= 1) log_printf(s->user, "Begin tuning (baseline %s)...\n", s->baseline_label);
}

int tune_time_left(const TuneState* s) {
  const double remaining = s->total_limit - tune_elapsed(s);
  if (remaining <= 0) return 0;
  // Once a set other than the baseline leads, another candidate is only started if it could finish
  // at the best set's fastest pace. With 2 models, 3 trials and a shortest trial of 5s, at least
  // 30s must remain.
  if (s->criterion == kCritRuntime && s->best_pen_id > 0)
    return remaining >= s->nmodels * s->ntrials * s->best_minrt;
  return 1;
}

// The gap target also needs best_flag 0, which scoring sets once a set has all its trials counted;
// the runtime target is tested without that condition.
int tune_target_reached(const TuneState* s) {
  if (s->criterion == kCritRuntime && s->best_raw <= s->target_time) return 1;
  return s->criterion == kCritGap && s->best_flag == 0 && s->best_raw <= s->target_gap;
}

void tune_print_progress(TuneState* s) {
  const int output = tune_output(s);
  // The baseline has id 0 and is not announced as an improvement. reported_id remembers the last
  // set announced, so the same best set later appears as progress rather than as a new find.
  if (s->best_raw_id > 0 && output > 0) {
    tune_candidate_label(s, &s->cands[s->best_raw_id], s->best_label);
    if (s->reported_id == s->best_raw_id) {
      if (output >= 2) {
        log_printf(s->user, "Progress so far:\n");
        log_printf(s->user, "  baseline: %s\n", s->baseline_label);
        log_printf(s->user, "  best:     %s\n", s->best_label);
      }
    } else {
      log_printf(s->user, "Improvement found:\n");
      log_printf(s->user, "  baseline: %s\n", s->baseline_label);
      log_printf(s->user, "  improved: %s\n", s->best_label);
      s->reported_id = s->best_raw_id;
    }
  }
  if (output >= 2) {
    const double el = tune_elapsed(s);
    if (s->total_limit < kTuneInf)
      log_printf(s->user, "Total elapsed tuning time %.0fs (%.0fs remaining)\n", el, s->total_limit - el);
    else
      log_printf(s->user, "Total elapsed tuning time %.0fs\n", el);
    log_printf(s->user, "\n");
  }
}

int tune_local_loop(TuneState* s, SolverEnv* user, SolverEnv* base, SolverModel** models, int nmodels,
                    SolverModel* copy, SolverEnv** tune_envs, int ntune_envs, int* end) {
  *end = kTuneEndError;
  // The second pass exists only for a restart requested by the baseline. It starts from a freed
  // state and passes attempt 1 to the set-up.
  for (int attempt = 0; attempt < 2; ++attempt) {
    tune_free_state(s);
    if (int rc = tune_setup(s, user, base, models, nmodels, copy, tune_envs, ntune_envs, attempt); rc != 0)
      return rc;
    TuneTrialResults r(s->env);
    r.nentries = s->nmodels * s->ntrials;
    r.e.assign(r.nentries, TuneEntry{});
    tune_new_candidate_record(s, -1);
    s->cands[0].nchanged = tune_count_changed(s, s->cands[0].values.data());
    tune_baseline_time_limit(s);
    // The base TimeLimit goes back to "none" on every exit once the baseline set it.
    struct RestoreLimit {
      TuneState* s;
      ~RestoreLimit() {
        if (s->baseline_tl_set) param_dbl<kParTimeLimit>(s->base) = kTuneInf;
        s->baseline_tl_set = 0;
      }
    } restore{s};
    if (int rc = tune_apply_values(s, base, s->cands[0].values.data()); rc != 0) return rc;
    log_printf(user, "Testing candidate parameter set 1...\n");
    tune_list_params(user, nullptr, base, base);
    int code = 0;
    if (int rc = solve_candidate(s, &s->cands[0], &r, 1, &code); rc != 0) return rc;
    if (code == kTuneEndRestart && attempt == 0) continue;
    if (code != kTuneEndSearch) {
      *end = code;
      return 0;
    }
    tune_update_best(s, &s->cands[0]);
    tune_begin(s);
    const int output = tune_output(s);
    bool stopped_by_search = false;
    while (tune_time_left(s)) {
      if (tune_target_reached(s) || tune_interrupted(s)) break;
      if (poll_possible(user)) poll_callback(user, nullptr);
      const int nc = tune_new_candidate(s);
      if (nc == kTuneExhausted) {
        stopped_by_search = true;
        break;
      }
      if (nc != 0) return nc;
      TuneCandidate* c = &s->cands.back();
      if (output > 1) {
        log_printf(user, "%s", kTuneDashes);
        log_printf(user, "\n");
        log_printf(user, "Testing candidate parameter set %d ...\n", c->id + 1);
        // The values go into base only so that the listing can show them; solve_candidate applies
        // them again to each working copy.
        if (int rc = tune_apply_values(s, base, c->values.data()); rc != 0) return rc;
        tune_list_params(user, nullptr, base, base);
      }
      if (int rc = solve_candidate(s, c, &r, 0, &code); rc != 0) return rc;
      // An unscored candidate never reaches tune_update_best, so the best set found so far stands.
      if (code != kTuneEndSearch) {
        *end = code;
        return 0;
      }
      tune_update_best(s, c);
      if (output > 1) log_printf(user, "\n");
      tune_print_progress(s);
    }
    // A reached target is reported as the end of the search, and so is a loop that stopped because
    // the time left was too short for another set while the limit itself had not passed.
    if (stopped_by_search)
      *end = kTuneEndSearch;
    else if (tune_elapsed(s) > s->total_limit)
      *end = kTuneEndTime;
    else
      *end = tune_interrupted(s) ? kTuneEndInterrupted : kTuneEndSearch;
    return 0;
  }
  return 0;
}
