// Set-up of a tuning run: settings, kept MIP starts, the tunable list, the class of
// the models, the criterion and the trial seeds; the working copies every trial is
// solved on; the candidate records.
#include <cstring>
#include <new>

#include "analysis/tune.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/transform.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/misc_limits.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"

namespace {

constexpr int kParTuneTrials = param_row("TuneTrials");
constexpr int kParTuneOutput = param_row("TuneOutput");
constexpr int kParTuneCriterion = param_row("TuneCriterion");
constexpr int kParTuneCleanup = param_row("TuneCleanup");
constexpr int kParTuneTargetTime = param_row("TuneTargetTime");
constexpr int kParTuneTargetGap = param_row("TuneTargetMIPGap");
constexpr int kParTuneMetric = param_row("TuneMetric");
constexpr int kParTuneResults = param_row("TuneResults");
constexpr int kParTuneTimeLimit = param_row("TuneTimeLimit");
constexpr int kParTuneAll = param_row("QUOR_PAR_TUNEALLPARAMS");
constexpr int kParTuneJobs = param_row("TuneJobs");
constexpr int kParSeed = param_row("Seed");
constexpr int kParOutput = param_row("OutputFlag");

// A Start value that means "no start value".
constexpr double kNoStart = 1e101;
// Trials per model when TuneTrials is below 1.
constexpr int kDefaultTrials = 3;

// The MIP start of a model: empty when it has none.
void read_start(SolverModel* model, EnvVector<double>& out) {
  // A failed query, a model without variables and a start made up only of kNoStart values all end
  // the same way: out is empty and no error reaches the caller.
  int n = 0;
  out.clear();
  if (QRXgetintattr(model, "NumVars", &n) != 0 || n <= 0) return;
  out.assign(n, kNoStart);
  if (QRXgetdblattrarray(model, "Start", 0, n, out.data()) != 0) {
    out.clear();
    return;
  }
  // One real value keeps the whole array, holes included: {1e101, 1, 1e101} is returned as it is,
  // while {1e101, 1e101} falls through and is cleared.
  for (double v : out)
    if (v != kNoStart) return;
  out.clear();
}

int classify(SolverModel* copy, int* type, int* multiobj) {
  int ismip = 0, isqp = 0, isqcp = 0, ismulti = 0;
  if (int rc = QRXgetintattr(copy, "IsMIP", &ismip); rc != 0) return rc;
  if (int rc = QRXgetintattr(copy, "IsQP", &isqp); rc != 0) return rc;
  if (int rc = QRXgetintattr(copy, "IsQCP", &isqcp); rc != 0) return rc;
  if (int rc = QRXgetintattr(copy, "IsMultiObj", &ismulti); rc != 0) return rc;
  int t = isqcp ? kTuneQCP : isqp ? kTuneQP : kTuneLP;
  // Integer classes are the continuous ones shifted by kTuneMILP. tune_setup relies on this when
  // it tests type >= kTuneMILP to tell the two groups apart.
  if (ismip) t += kTuneMILP;
  *type = t;
  *multiobj = ismulti != 0;
  return 0;
}

// Trial copies answer their own terminate flag only; the tuner redirects the user's.
void own_terminate_flags(SolverEnv* env) { misc_reset_terminate(env); }

}  // namespace

// The vectors draw their memory through e, so that environment has to outlive the state, whose
// destructor still works on them in tune_free_state.
TuneState::TuneState(SolverEnv* e)
    : env(e),
      starts(EnvVector<EnvVector<double>>(EnvAllocator<EnvVector<double>>(e))),
      entry(tune_vec<int>(e)),
      map(tune_vec<int>(e)),
      normw(tune_vec<double>(e)),
      normidx(tune_vec<int>(e)),
      ps(tune_vec<TuneParamState>(e)),
      user_values(tune_vec<double>(e)),
      cands(EnvVector<TuneCandidate>(EnvAllocator<TuneCandidate>(e))),
      crit_pen{tune_vec<double>(e), tune_vec<double>(e), tune_vec<double>(e), tune_vec<double>(e)},
      seeds(tune_vec<int>(e)),
      result_ids(tune_vec<int>(e)),
      ref_obj(tune_vec<double>(e)),
      ref_bound(tune_vec<double>(e)),
      vio_ratio(tune_vec<double>(e)),
      scale(tune_vec<double>(e)),
      wenv(tune_vec<SolverEnv*>(e)),
      wmodel(tune_vec<SolverModel*>(e)),
      alive(tune_vec<char>(e)),
      running(tune_vec<TuneJob>(e)),
      pending(tune_vec<TuneJob>(e)) {}

TuneState::~TuneState() { tune_free_state(this); }

double tune_elapsed(const TuneState* s) { return malloc_wallclock() - s->start; }

void tune_free_state(TuneState* s) {
  tune_release_working_copy(s, -1);
  tune_free_workers(s);
  s->cands.clear();
  s->cands.shrink_to_fit();
  // The penalty lists hold one entry per candidate and are emptied together with cands. Otherwise
  // the id of the next record would no longer match its place in them.
  for (auto& v : s->crit_pen) v.clear();
  s->starts.clear();
  s->type = kTuneTypeUnset;
  s->multiobj = 0;
  s->next_tune_env = 0;
  s->best_raw = s->best_pen = kTuneInf;
  s->best_raw_id = s->best_pen_id = -1;
  s->best_maxrt = s->best_minrt = kTuneInf;
  s->best_flag = 1;
  for (int& f : s->best_fail) f = TuneState::kMaxFail;
  s->comparable_start = 0;
  s->reported_id = 0;
  s->nresults = 0;
  s->result_ids.clear();
  s->scaling = 0;
  s->baseline_tl_set = 0;
  s->baseline_label[0] = s->best_label[0] = '\0';
}

// Leaves s->copy ready for one trial of one model. Trial 0 builds a fresh copy and later trials
// reset that same copy, so the trials of a model must start at 0; a later trial with no copy at
// hand returns QRX_ERROR_DATA_NOT_AVAILABLE. With a copy lent by the caller, trial 0 takes the
// reset path too.
int tune_get_working_copy(TuneState* s, int model, int trial) {
  // Runs without the caller's copy make one per model and free it after its last trial.
  if (!s->caller_copy && trial == 0) {
    tune_release_working_copy(s, -1);
    SolverModel* m = s->models[model];
    if (int rc = transform_copy_model(m, m->Env, &s->copy); rc != 0) return rc;
    own_terminate_flags(s->copy->Env);
  } else {
    if (!s->copy) s->copy = s->caller_copy;
    if (!s->copy) return QRX_ERROR_DATA_NOT_AVAILABLE;
    if (int rc = model_reset_core(s->copy, 0); rc != 0) return rc;
  }
  SolverModel* c = s->copy;
  EnvVector<double>& start = s->starts[model];
  // Runs for fresh and reset copies alike, so no trial depends on the start surviving the reset.
  // An empty vector writes nothing.
  if (!start.empty()) {
    if (int rc = QRXsetdblattrarray(c, "Start", 0, static_cast<int>(start.size()), start.data()); rc != 0)
      return rc;
  }
  return param_set_int_core(c->Env, "Seed", s->seeds[trial], 1);
}

// With -1 the copy goes at once. With a real trial number it goes only after the last one: when
// ntrials is 3, the calls for 0 and 1 keep it and the call for 2 frees it. A copy lent by the
// caller stays with the caller.
void tune_release_working_copy(TuneState* s, int trial) {
  if (!s->copy) return;
  if (s->copy == s->caller_copy) return;
  if (trial < 0 || trial == s->ntrials - 1) model_free(&s->copy);
}

// Appends a candidate whose id is its index in cands. With src >= 0 it takes over that candidate's
// values, otherwise tune_next_tune_env supplies them. Growing cands can move the earlier records,
// so pointers to them must be taken again after this call.
void tune_new_candidate_record(TuneState* s, int src) {
  const int id = static_cast<int>(s->cands.size());
  s->cands.emplace_back(s->env);
  TuneCandidate& c = s->cands.back();
  c.id = id;
  // Sized before it is filled, because tune_next_tune_env gets a bare pointer and cannot grow the
  // vector.
  c.values.assign(s->ntun, 0.0);
  if (src >= 0)
    c.values = s->cands[src].values;
  else
    tune_next_tune_env(s, c.values.data());
  c.fingerprint = tune_fingerprint(s, c.values.data());
  // One slot per model and trial, addressed as model * ntrials + trial: with 3 trials, trial 1 of
  // model 2 is slot 7. A slot still at kTuneInf has no result.
  const int n = s->nmodels * s->ntrials;
  c.status.assign(n, 0);
  c.runtime.assign(n, kTuneInf);
  c.gap.assign(n, kTuneInf);
  c.obj.assign(n, kTuneInf);
  c.negbound.assign(n, kTuneInf);
  c.seg_start.assign(n, -1);
  c.seg_end.assign(n, -1);
  c.log.reserve(kTuneLogStart);
  for (auto& v : s->crit_pen) v.push_back(kTuneInf);
}

// The order of the steps matters. The tunables depend on whether any start exists, the seeds must
// be there before tune_get_working_copy reads seeds[0], and the class decides the criterion and
// can lower the trial count. An error returns at once and leaves the state partly filled.
int tune_setup(TuneState* s, SolverEnv* user, SolverEnv* base, SolverModel** models, int nmodels,
               SolverModel* copy, SolverEnv** tune_envs, int ntune_envs, int restart) {
  s->user = user;
  s->base = base;
  s->models = models;
  s->nmodels = nmodels;
  s->caller_copy = copy;
  s->copy = nullptr;
  s->tune_envs = tune_envs;
  s->ntune_envs = ntune_envs;
  const int trials_param = param_int<kParTuneTrials>(base);
  // Zero and negative TuneTrials both give 3 here, but only an exact 0 is cut to a single trial
  // further down for continuous models.
  s->ntrials = trials_param < 1 ? kDefaultTrials : trials_param;
  s->cleanup = param_dbl<kParTuneCleanup>(base);
  s->target_time = param_dbl<kParTuneTargetTime>(base);
  s->target_gap = param_dbl<kParTuneTargetGap>(base);
  s->metric = param_int<kParTuneMetric>(base);
  s->results_param = param_int<kParTuneResults>(base);
  s->cands.reserve(s->results_param > 10 ? s->results_param : 10);
  s->start = malloc_wallclock();
  s->total_limit = param_dbl<kParTuneTimeLimit>(base);
  s->rng = static_cast<std::uint64_t>(param_int<kParSeed>(base));

  // Kept MIP starts.
  s->starts.clear();
  int any_start = 0;
  for (int m = 0; m < nmodels; ++m) {
    s->starts.emplace_back(tune_vec<double>(s->env));
    read_start(models[m], s->starts.back());
    any_start |= !s->starts.back().empty();
  }
  tune_build_tunables(s, param_int<kParTuneAll>(base), any_start);

  // Seeds before the copies: trial 0 runs with the default seed.
  s->seeds.assign(s->ntrials, static_cast<int>(parinit[kParSeed].def));
  // The draws come from s->rng, which was seeded with the base's Seed. That parameter therefore
  // steers trials 1 and up, while trial 0 keeps the default.
  for (int t = 1; t < s->ntrials; ++t) s->seeds[t] = misc_rand_next(&s->rng);

  // Class of the models, on the copy each trial 0 would use.
  s->type = kTuneTypeUnset;
  const int output = param_int<kParTuneOutput>(base);
  for (int m = 0; m < nmodels; ++m) {
    if (int rc = tune_get_working_copy(s, m, 0); rc != 0) return rc;
    int type = 0, multi = 0;
    const int rc = classify(s->copy, &type, &multi);
    tune_release_working_copy(s, -1);
    if (rc != 0) return rc;
    if (s->type == kTuneTypeUnset) {
      s->type = type;
      s->multiobj = multi;
    } else if (type != s->type || multi != s->multiobj) {
      SolverModel* first = copy ? copy : models[0];
      errors_printf(first->Env, QRX_ERROR_TUNE_MODEL_TYPES, 1,
                    "Models of different types or objective counts cannot be tuned together");
      return QRX_ERROR_TUNE_MODEL_TYPES;
    }
  }
  // On a restart the continuous quadratic classes are handled as kTuneMILP, so the criterion below
  // takes the integer branch. The switch comes after the loop so that the models are compared by
  // their real classes.
  if (restart && (s->type == kTuneQP || s->type == kTuneQCP)) s->type = kTuneMILP;

  // Criterion.
  const int user_crit = param_int<kParTuneCriterion>(user);
  const int base_crit = param_int<kParTuneCriterion>(base);
  const bool warn = base_crit > 0 && output > 0;
  if (s->type >= kTuneMILP) {
    if (s->multiobj) {
      s->criterion = kCritRuntime;
      if (warn) {
        log_printf(user, "\n");
        log_printf(user, "Warning: tuning criterion ignored for multi-objective model\n");
      }
    } else {
      s->criterion = user_crit < 0 ? kCritGap : user_crit;
    }
  } else {
    // Shrinking the seeds to one entry keeps the default seed. This has to happen before the first
    // candidate record is made, since its arrays are sized from ntrials.
    if (trials_param == 0) {
      s->ntrials = 1;
      s->seeds.resize(1);
    }
    s->criterion = kCritRuntime;
    if (warn) {
      log_printf(user, "\n");
      log_printf(user, "Warning: tuning criterion ignored for continuous model\n");
    }
  }

  s->ref_obj.assign(nmodels, kTuneInf);
  s->ref_bound.assign(nmodels, -kTuneInf);
  s->vio_ratio.assign(nmodels, 0.0);
  s->scale.assign(nmodels, 1.0);
  s->scaling = 0;

  // Parameters fixed for tuning keep the base environment's value.
  for (int k = 0; k < s->ntun; ++k) {
    // s->entry[k] is the parameter table row of tunable k. The zero weight has to be in place
    // before tune_normalize_weights runs, so that a fixed parameter takes no share.
    const ParamEntry& e = base->Params->entries[s->entry[k]];
    if ((e.flags & kParamTuneFixed) == 0) continue;
    s->ps[k].weight = 0;
    s->ps[k].base = e.type == kParamDbl ? base->Param[e.slot].d : base->Param[e.slot].i;
  }
  tune_normalize_weights(s);
  tune_read_values(s, user, s->user_values.data());

  const int jobs = param_int<kParTuneJobs>(base);
  // Workers are requested one by one until a request fails. With TuneJobs 4 and a failure on the
  // third, the run goes on with 2; only a failure on the very first is an error.
  if (jobs >= 1) {
    SolverModel* first = copy ? copy : models[0];
    // Without a worker layer no worker can be created.
    for (int w = 0; w < jobs; ++w) {
      SolverEnv* we = nullptr;
      if (!s->ops || s->ops->create(base, w, &we, s->ops->data) != 0) {
        if (we && s->ops) s->ops->release(&we, s->ops->data);
        if (w == 0) {
          errors_printf(first->Env, QRX_ERROR_CSWORKER, 1, "No distributed workers available");
          return QRX_ERROR_CSWORKER;
        }
        break;
      }
      s->wenv.push_back(we);
      s->alive.push_back(1);
      ++s->nworkers;
      if (int rc = QRXcopyparams(we, base); rc != 0) return rc;
      param_set_int_core(we, "OutputFlag", 0, 1);
    }
    s->live = s->nworkers;
    s->running.assign(s->nworkers, TuneJob{});
    // Worker w's copy of model m sits at w + nworkers * m: with 3 workers, worker 1 holds model 2
    // at index 7. The array is sized here because only now is the real number of workers known.
    s->wmodel.assign(static_cast<std::size_t>(s->nworkers) * nmodels, nullptr);
    for (int m = 0; m < nmodels; ++m) {
      if (int rc = tune_get_working_copy(s, m, 0); rc != 0) return rc;
      for (int w = 0; w < s->nworkers; ++w)
        if (int rc = transform_copy_model(s->copy, s->wenv[w], &s->wmodel[w + s->nworkers * m]); rc != 0)
          return rc;
      tune_release_working_copy(s, -1);
    }
    log_printf(user, "\n");
    log_printf(user, "Distributed tuning: launched %d distributed worker jobs\n", s->nworkers);
  }
  return 0;
}
