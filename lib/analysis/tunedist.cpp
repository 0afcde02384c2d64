// The distributed tuning loop: the trials of a candidate run as asynchronous solves on
// worker environments, one job per worker at a time, collected by polling. Scoring,
// the best set, the candidates and the messages are the local loop's; a candidate that
// fails a trial is abandoned at once, and a worker that stops answering is dropped and
// its job queued again.
#include <algorithm>
#include <new>

#include "analysis/tune.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/misc.h"
#include "runtime/param.h"
#include "runtime/status.h"

namespace {

// Row indexes are compile-time constants because param_dbl and param_int take them as template
// arguments.
constexpr int kParTimeLimit = param_row("TimeLimit");
constexpr int kParTuneOutput = param_row("TuneOutput");
// Pause between passes over the workers, in microseconds.
constexpr double kPollPause = 10000;
// With the runtime criterion a trial may run this many times best_maxrt before it is cut off: a
// best_maxrt of 40 allows 50 seconds.
constexpr double kTrialSlack = 1.25;

// State of one attempt. Everything runs in the calling thread: run() polls the workers in turn,
// poll() records a finished job, and start() hands an idle worker the front of s->pending. Several
// candidates can be under way at once and may finish out of order, so results are kept per
// candidate id.
struct Loop {
  TuneState* s;
  EnvVector<TuneTrialResults*> results;  // per candidate id, NULL once finished
  // Baseline trial limit; a negative value means none, and the base environment's TimeLimit
  // applies.
  double baseline_tl = -1;
  bool baseline_phase = true;
  // Set by poll() when a baseline trial of a continuous run reports MIP statistics; run() then
  // ends with kTuneEndRestart.
  bool restart = false;

  explicit Loop(TuneState* st) : s(st), results(tune_vec<TuneTrialResults*>(st->env)) {}
  ~Loop() {
    for (TuneTrialResults* r : results) delete_results(r);
  }
  // The object was built by placement new in env memory, so it needs an explicit destructor call
  // before malloc_free. The caller must clear its slot in results, or the destructor of Loop would
  // free it again.
  void delete_results(TuneTrialResults* r) {
    if (!r) return;
    r->~TuneTrialResults();
    malloc_free(s->env, r);
  }
  TuneTrialResults* new_results(int id) {
    void* p = malloc_alloc(s->env, sizeof(TuneTrialResults));
    if (!p) throw std::bad_alloc();
    auto* r = new (p) TuneTrialResults(s->env);
    r->nentries = s->nmodels * s->ntrials;
    r->e.assign(r->nentries, TuneEntry{});
    // An entry without a result carries the largest finite double as its gap, since 0 would read
    // as a perfect one.
    for (TuneEntry& en : r->e) en.gap = 1.7976931348623157e308;
    if (static_cast<int>(results.size()) <= id) results.resize(id + 1, nullptr);
    results[id] = r;
    return r;
  }
  // Jobs are queued in entry order, model by model. The queue is first in, first out, so a
  // candidate's jobs start before those of later candidates, except for jobs requeued after a lost
  // worker.
  void queue_candidate(int id) {
    for (int m = 0; m < s->nmodels; ++m)
      for (int t = 0; t < s->ntrials; ++t) s->pending.push_back(TuneJob{m, t, id, 0});
  }
  // Models are stored in blocks of nworkers: with 3 workers, worker 1's copy of model 2 is at 1 +
  // 3 x 2 = 7.
  SolverModel* worker_model(int w, int m) { return s->wmodel[w + s->nworkers * m]; }

  // A lost worker: 0 when the run goes on with its job queued again, else 10022.
  int lose(int w) {
    SolverEnv* user = s->user;
    // The last live worker is gone, so nobody could take the job over and the run has to end.
    if (s->live < 2) {
      log_printf(user, "\n");
      log_printf(user, "\n");
      log_printf(user, "%s", kTuneDashes);
      log_printf(user, "Lost contact with worker - exiting\n");
      errors_printf(user, QRX_ERROR_NETWORK, 1, "Lost contact with worker - exiting");
      return QRX_ERROR_NETWORK;
    }
    // The worker keeps its index and its models; the loops in run() merely skip it from now on.
    s->alive[w] = 0;
    --s->live;
    log_printf(user, "\n");
    log_printf(user, "\n");
    log_printf(user, "%s", kTuneDashes);
    log_printf(user, "Warning: lost contact with worker %d - job count now %d\n", w, s->live);
    log_printf(user, "\n");
    TuneJob j = s->running[w];
    s->running[w] = TuneJob{};
    // A detached job is dropped, because its candidate was abandoned and has no results to record
    // into.
    if (j.cand >= 0 && !j.detached) s->pending.push_back(j);
    return 0;
  }

  // Gives worker w the next queued job, if there is one. The caller makes sure that w is alive and
  // idle, as running[w] is overwritten.
  int start(int w) {
    if (s->pending.empty()) return 0;
    TuneJob j = s->pending.front();
    s->pending.erase(s->pending.begin());
    SolverModel* wm = worker_model(w, j.model);
    SolverEnv* we = wm->Env;
    // The worker's copy of a model is reused by many jobs, so it is reset before the kept MIP
    // start is loaded again.
    if (int rc = model_reset_core(wm, 0); rc != 0) return rc;
    if (!s->starts[j.model].empty()) {
      EnvVector<double>& st = s->starts[j.model];
      if (int rc = QRXsetdblattrarray(wm, "Start", 0, static_cast<int>(st.size()), st.data()); rc != 0) return rc;
    }
    // The seed depends on the trial number alone, so trial t of each candidate runs with the same
    // seed.
    if (int rc = param_set_int_core(we, "Seed", s->seeds[j.trial], 1); rc != 0) return rc;
    if (int rc = tune_apply_values(s, we, s->cands[j.cand].values.data()); rc != 0) return rc;
    double tl = param_dbl<kParTimeLimit>(s->base);
    if (baseline_phase) {
      if (baseline_tl >= 0) tl = baseline_tl;
    } else if (s->total_limit < kTuneInf) {
      // Example: with a base limit of 100, 50 seconds left in total and a best_maxrt of 20, the
      // runtime criterion gives min(100, 50, 25) = 25. The floor of 0 below covers a total limit
      // that passes in the meantime.
      tl = std::min(tl, s->total_limit - tune_elapsed(s));
      if (s->criterion == kCritRuntime && s->best_maxrt < kTuneInf) tl = std::min(tl, kTrialSlack * s->best_maxrt);
      tl = std::max(tl, 0.0);
    }
    if (int rc = param_set_dbl_core(we, "TimeLimit", tl, 1); rc != 0) return rc;
    // The job is entered before the solve starts, because lose() takes it from running[w] to queue
    // it again.
    s->running[w] = j;
    const int rc = s->ops->start(wm, s->ops->data);
    if (rc == QRX_ERROR_NETWORK) return lose(w);
    // These four codes are a trial's own outcome, not a failure of the run. The job stays entered,
    // and poll() collects the result.
    if (rc != 0 && rc != QRX_ERROR_OUT_OF_MEMORY && rc != QRX_ERROR_NUMERIC && rc != QRX_ERROR_Q_NOT_PSD &&
        rc != QRX_ERROR_QCP_EQUALITY_CONSTRAINT)
      return rc;
    return 0;
  }

  // Polls worker w; *finished receives the candidate whose job ended, else -1.
  int poll(int w, int* finished) {
    *finished = -1;
    TuneJob& j = s->running[w];
    if (j.cand < 0) return 0;
    SolverModel* wm = worker_model(w, j.model);
    int status = 0;
    int rc = s->ops->status(wm, &status, s->ops->data);
    if (rc == QRX_ERROR_NETWORK) return lose(w);
    if (rc != 0) return rc;
    // sync() waits, so it is called only once the solve has ended; otherwise one long solve would
    // hold up the polling of the other workers.
    if (status == kStatusInProgress) return 0;
    const int orc = s->ops->sync(wm, s->ops->data);
    if (orc == QRX_ERROR_NETWORK) return lose(w);
    if (orc != 0 && orc != QRX_ERROR_OUT_OF_MEMORY && orc != QRX_ERROR_NUMERIC && orc != QRX_ERROR_Q_NOT_PSD &&
        orc != QRX_ERROR_QCP_EQUALITY_CONSTRAINT)
      return orc;
    // j refers to the slot itself, so the job is copied before the slot is cleared. From here on
    // the worker counts as idle, even if the result is discarded below.
    const TuneJob done = j;
    j = TuneJob{};
    TuneTrialResults* r = done.cand < static_cast<int>(results.size()) ? results[done.cand] : nullptr;
    if (done.detached || !r) return 0;
    // With 3 trials per model, trial 1 of model 2 is entry 2 x 3 + 1 = 7.
    const int e = done.model * s->ntrials + done.trial;
    double rec[kTrFields];
    if (int rr = tune_record_trial(s, wm, wm->Env, r, rec, done.model, e, orc); rr != 0) return rr;
    if (s->type < kTuneMILP && baseline_phase && rec[kTrMipStats] != 0) restart = true;
    if (r->e[e].runtime < kTuneInf) s->worker_runtime += r->e[e].runtime;
    *finished = done.cand;
    return 0;
  }

  // Stops the candidate's other jobs and drops its queued ones.
  void abandon(int id) {
    for (int w = 0; w < s->nworkers; ++w) {
      TuneJob& j = s->running[w];
      if (j.cand != id || j.detached) continue;
      // The job stays in running[w] until poll() sees its solve end, so the worker gets no new job
      // before that; the mark makes poll() ignore the result.
      j.detached = 1;
      s->ops->terminate(worker_model(w, j.model), s->ops->data);
    }
    s->pending.erase(std::remove_if(s->pending.begin(), s->pending.end(), [&](const TuneJob& j) { return j.cand == id; }),
                     s->pending.end());
    s->cands[id].done = 1;
    delete_results(results[id]);
    results[id] = nullptr;
  }

  // The lines of a finished candidate (failed: the entry that failed it, else -1).
  int report(int id, const TuneTrialResults* r, int failed) {
    if (param_int<kParTuneOutput>(s->base) <= 1) return 0;
    SolverEnv* user = s->user;
    log_printf(user, "%s", kTuneDashes);
    log_printf(user, "\n");
    log_printf(user, "Testing candidate parameter set %d...\n", id + 1);
    // The values go onto the base environment because tune_list_params reads them from there.
    if (int rc = tune_apply_values(s, s->base, s->cands[id].values.data()); rc != 0) return rc;
    tune_list_params(user, nullptr, s->base, s->base);
    char label[256], value[kTuneLabelSize];
    for (int e = 0; e < r->nentries; ++e) {
      // For a failed candidate the other entries may have no result yet, so only the failing one
      // is printed.
      if (failed >= 0 && e != failed) continue;
      tune_trial_label(s, e / s->ntrials, e % s->ntrials, label, sizeof label);
      tune_value_label(s->criterion, r->e[e].status, r->e[e].crit[s->criterion], value);
      log_printf(user, "Solving %s ... %s\n", label, value);
    }
    return 0;
  }

  // Ends every running solve; the first error.
  int finish() {
    int first = 0;
    for (int w = 0; w < s->nworkers; ++w) {
      TuneJob& j = s->running[w];
      if (j.cand < 0) continue;
      SolverModel* wm = worker_model(w, j.model);
      int status = 0;
      int rc = s->ops->status(wm, &status, s->ops->data);
      if (rc == 0 && status == kStatusInProgress) s->ops->terminate(wm, s->ops->data);
      // sync() is called even when the status call failed or the solve had already ended, so that
      // no solve is left uncollected when the workers are freed.
      const int src = s->ops->sync(wm, s->ops->data);
      if (rc == 0) rc = src;
      if (rc != 0 && first == 0 && s->alive[w]) first = rc;
      j = TuneJob{};
    }
    return first;
  }

  // Solves the baseline set to the end, scores it as the first best set, then keeps the workers
  // busy with candidates until a stop condition holds. On return jobs may still be running, so the
  // caller must call finish().
  int run(int* end) {
    SolverEnv* user = s->user;
    const int output = param_int<kParTuneOutput>(s->base);
    const int n = s->nmodels * s->ntrials;
    baseline_tl = tune_baseline_time_limit(s);
    tune_new_candidate_record(s, -1);
    s->cands[0].nchanged = tune_count_changed(s, s->cands[0].values.data());
    new_results(0);
    queue_candidate(0);
    if (output > 1) {
      if (int rc = tune_apply_values(s, s->base, s->cands[0].values.data()); rc != 0) return rc;
      log_printf(user, "\n");
      log_printf(user, "Testing candidate parameter set %d...\n", 1);
      tune_list_params(user, nullptr, s->base, s->base);
    }
    // Baseline phase.
    while (!tune_interrupted(s)) {
      bool complete = false;
      for (int w = 0; w < s->nworkers && !complete; ++w) {
        if (!s->alive[w]) continue;
        int fin = -1;
        if (int rc = poll(w, &fin); rc != 0) return rc;
        // The baseline is complete only when all its entries are recorded; until then idle workers
        // keep taking jobs, including those requeued from a lost worker.
        if (results[0]->nrecorded == n) {
          complete = true;
          break;
        }
        if (s->alive[w] && s->running[w].cand < 0)
          if (int rc = start(w); rc != 0) return rc;
      }
      misc_sleep_us(kPollPause);
      if (complete) break;
    }
    // Tested before scoring, so an interrupted baseline leaves no best set.
    if (tune_interrupted(s)) {
      *end = kTuneEndInterrupted;
      log_printf(user, "\n");
      log_printf(user, "\n");
      log_printf(user, "Tuning Interrupted\n");
      log_printf(user, "\n");
      return 0;
    }
    if (restart) {
      *end = kTuneEndRestart;
      tune_print_restart(user);
      return 0;
    }
    if (int rc = tune_score_candidate(s, &s->cands[0], results[0]); rc != 0) return rc;
    tune_update_best(s, &s->cands[0]);
    delete_results(results[0]);
    results[0] = nullptr;
    tune_begin(s);
    baseline_phase = false;
    bool exhausted = false;
    while (tune_time_left(s) && !tune_target_reached(s) && !tune_interrupted(s) && !exhausted) {
      for (int w = 0; w < s->nworkers && !exhausted; ++w) {
        if (!s->alive[w]) continue;
        int fin = -1;
        if (int rc = poll(w, &fin); rc != 0) return rc;
        // A finished job is acted on only when it fails the candidate or completes it. A failure
        // in the last open trial also takes the abandon path, so a candidate with a failed trial
        // is not scored here.
        if (fin >= 0 && results[fin]) {
          TuneTrialResults* r = results[fin];
          bool failed = false;
          for (int e = 0; e < n; ++e)
            if (r->e[e].status == kTuneStatusFailed || r->e[e].status == kTuneStatusAborted) failed = true;
          if (r->nrecorded == n && !failed) {
            if (int rc = report(fin, r, -1); rc != 0) return rc;
            if (int rc = tune_score_candidate(s, &s->cands[fin], r); rc != 0) return rc;
            tune_update_best(s, &s->cands[fin]);
            delete_results(r);
            results[fin] = nullptr;
            tune_print_progress(s);
          } else if (failed) {
            int bad = 0;
            for (int e = 0; e < n; ++e)
              if (r->e[e].status == kTuneStatusFailed || r->e[e].status == kTuneStatusAborted) bad = e;
            if (int rc = report(fin, r, bad); rc != 0) return rc;
            abandon(fin);
            tune_print_progress(s);
          }
        }
        if (!s->alive[w] || s->running[w].cand >= 0) continue;
        // A new set is drawn only when no job waits, even if earlier candidates still run. With 2
        // jobs per candidate and 4 idle workers, the first and third worker each draw one.
        if (s->pending.empty()) {
          const int nc = tune_new_candidate(s);
          if (nc == kTuneExhausted) {
            exhausted = true;
            break;
          }
          if (nc != 0) return nc;
          new_results(s->cands.back().id);
          queue_candidate(s->cands.back().id);
        }
        if (int rc = start(w); rc != 0) return rc;
      }
      misc_sleep_us(kPollPause);
    }
    // The order matters: exhaustion comes before the time limit, and the time limit before an
    // interruption. What remains is a target reached.
    if (exhausted)
      *end = kTuneEndSearch;
    else if (tune_elapsed(s) > s->total_limit)
      *end = kTuneEndTime;
    else
      *end = tune_interrupted(s) ? kTuneEndInterrupted : kTuneEndSearch;
    return 0;
  }
};

}  // namespace

// Models go before the environments they were created in. Resetting the counts and job lists
// leaves the state ready for another set-up.
void tune_free_workers(TuneState* s) {
  for (SolverModel*& m : s->wmodel) model_free(&m);
  s->wmodel.clear();
  if (s->ops)
    for (SolverEnv*& e : s->wenv) s->ops->release(&e, s->ops->data);
  s->wenv.clear();
  s->alive.clear();
  s->running.clear();
  s->pending.clear();
  s->nworkers = s->live = 0;
  s->worker_runtime = 0;
}

// Runs the loop at most twice: a baseline that asks for a restart leads to a fresh set-up with
// restart set to 1. Each Loop is destroyed before the state is emptied for the next attempt, as
// its results live in that state's environment.
int tune_run_distributed(TuneState* s, SolverEnv* user, SolverEnv* base, SolverModel** models, int nmodels,
                         SolverModel* copy, SolverEnv** tune_envs, int ntune_envs, int* end) {
  *end = kTuneEndError;
  for (int attempt = 0; attempt < 2; ++attempt) {
    tune_free_state(s);
    if (int rc = tune_setup(s, user, base, models, nmodels, copy, tune_envs, ntune_envs, attempt); rc != 0)
      return rc;
    if (s->nworkers == 0) {
      SolverModel* first = copy ? copy : models[0];
      errors_printf(first->Env, QRX_ERROR_CSWORKER, 1, "No distributed workers available");
      return QRX_ERROR_CSWORKER;
    }
    Loop loop(s);
    int rc = loop.run(end);
    // Called even after an error, since running solves use models that are freed later; the error
    // from run() takes precedence.
    const int frc = loop.finish();
    if (rc == 0) rc = frc;
    // Placed before the error return, so the base TimeLimit is reset on failure as well.
    if (loop.baseline_tl >= 0) param_dbl<kParTimeLimit>(base) = kTuneInf;
    if (rc != 0) return rc;
    if (*end != kTuneEndRestart || attempt == 1) return 0;
  }
  return 0;
}
