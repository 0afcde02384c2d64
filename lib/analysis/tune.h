#pragma once
// The parameter tuner: one run state holds everything a run needs. A run builds the
// tunable list, solves the baseline on working copies (several trials with their own
// seeds), then asks for one candidate parameter set at a time (tuning environments,
// the LP methods, random local moves around the best set), scores each against the
// best so far, and finally chooses, prints and stores the result sets.
//
// Three environments take part: the user environment (messages, termination, the
// criterion and the user's own values), the base environment (the other tuning
// parameters, Seed, TimeLimit, OutputFlag; each candidate is set on it for listing)
// and the trial environments of the working copies.
//
// Same parameters, same run: candidates are drawn from one generator seeded by the
// base Seed, in a fixed pattern, and ties are broken by candidate id.
#include <cstdint>

#include "analysis/tunetable.h"
#include "runtime/malloc.h"

struct SolverEnv;
struct SolverModel;

// Criteria; for each the smaller value is better.
enum TuneCriterion : std::int32_t { kCritRuntime = 0, kCritGap = 1, kCritObj = 2, kCritBound = 3 };
inline constexpr int kTuneCriteria = 4;

// Failure kinds of an entry, counted per candidate in this order.
enum TuneFailure : std::int32_t {
  kFailNumeric = 0,
  kFailSubopt = 1,
  kFailNoSolution = 2,
  kFailNoObjBound = 3,
  kFailTimeLimit = 4,
};
inline constexpr int kTuneFailKinds = 5;

// Entry statuses the tuner adds to the solve statuses.
inline constexpr int kTuneStatusFailed = -1;
inline constexpr int kTuneStatusAborted = -2;

// End codes of the loops.
enum TuneEnd : std::int32_t {
  kTuneEndError = -1,
  kTuneEndSearch = 0,       // targets reached or search space exhausted
  kTuneEndTime = 1,         // total time limit reached
  kTuneEndInterrupted = 2,
  kTuneEndRestart = 4,      // continuous baseline solved as a MIP: tune again as a MIP
};

// tune_new_candidate's answer when no new set is left.
inline constexpr int kTuneExhausted = 3;

inline constexpr double kTuneInf = 1e100;
inline constexpr int kTuneTimers = 22;
inline constexpr int kTuneCutTypes = 34;
inline constexpr int kTuneListMax = 10;
inline constexpr int kTuneLogStart = 4096;
inline constexpr int kTuneLabelSize = 80;
// Attempts of one candidate before the search space counts as exhausted.
inline constexpr int kTuneMaxAttempts = 1001;

// Fields of a trial record.
enum TuneTrialField : int {
  kTrStatus = 0,
  kTrSense = 1,
  kTrRuntime = 2,
  kTrGap = 3,
  kTrObj = 4,
  kTrBound = 5,
  kTrTreeIters = 6,
  kTrSolCount = 7,
  kTrNodes = 8,
  kTrFirstSolNode = 9,
  kTrCounter = 10,
  kTrThreadsSqrt = 11,
  kTrSymmetry = 12,
  kTrBoundVio = 13,
  kTrConstrVio = 14,
  kTrIntVio = 15,
  kTrMipStats = 16,
  kTrShares = 17,
  kTrCuts = kTrShares + kTuneTimers,
  kTrFields = kTrCuts + kTuneCutTypes,
};
static_assert(kTrFields == 73, "a trial record holds 73 doubles");

// Work timers the baseline reshaping reads.
inline constexpr int kTimerHeuristics = 4;
inline constexpr int kTimerRins = 5;
inline constexpr int kTimerPresolve = 18;
inline constexpr int kTimerSymmetry = 19;

template <class T>
EnvVector<T> tune_vec(SolverEnv* env, std::size_t n = 0, T fill = T()) {
  return EnvVector<T>(n, fill, EnvAllocator<T>(env));
}

struct TuneParamState {
  double weight;  // starts as the row's weight; 0 is never raised
  double base;    // the default, or the value of a parameter fixed for tuning
  double def;
  int nvals;
  double vals[kTuneListMax];
  double probs[kTuneListMax];  // descending
};

// One (model, trial) entry of a candidate under evaluation.
struct TuneEntry {
  double crit[kTuneCriteria];  // runtime, gap x 100, sense x objective, -sense x bound
  int status;
  double runtime;  // capped at the trial's TimeLimit
  double gap;
  double obj;      // sense x objective
  double bound;    // sense x bound
  double treeiters;
  double shares[kTuneTimers];
  double solcount;
  double nodes;
  double firstsolnode;
  double counter;
  double cuts[kTuneCutTypes];
};

struct TuneTrialResults {
  int nentries = 0;   // models x trials; entry = model x trials + trial
  int nrecorded = 0;
  EnvVector<TuneEntry> e;
  int mipstats = 0;   // some entry reported MIP statistics
  // Means over the entries.
  double shares[kTuneTimers] = {};
  double cuts[kTuneCutTypes] = {};
  double treeiters = 0, solcount = 0, nodes = 0, firstsolnode = 0, counter = 0;
  double adj_runtime = 0, mean_gap = 0;
  int isqrt0 = 1;     // integer square-root statistic of entry 0
  double maxsymm = 0;
  explicit TuneTrialResults(SolverEnv* env) : e(tune_vec<TuneEntry>(env)) {}
};

struct TuneCandidate {
  EnvVector<double> values;  // one per tunable, table order
  double raw[kTuneCriteria];
  double pen[kTuneCriteria];
  double fingerprint = kTuneInf;
  // Per-entry copies.
  EnvVector<int> status;
  EnvVector<double> runtime, gap, obj, negbound;
  int fail[kTuneFailKinds] = {};
  int nfailed = 0;
  int id = 0;
  int nchanged = 0;
  int done = 0;
  // Tuning log and each entry's segment of it (-1: none).
  EnvVector<char> log;
  EnvVector<int> seg_start, seg_end;
  explicit TuneCandidate(SolverEnv* env)
      : values(tune_vec<double>(env)), status(tune_vec<int>(env)), runtime(tune_vec<double>(env)),
        gap(tune_vec<double>(env)), obj(tune_vec<double>(env)), negbound(tune_vec<double>(env)),
        log(tune_vec<char>(env)), seg_start(tune_vec<int>(env)), seg_end(tune_vec<int>(env)) {
    for (int j = 0; j < kTuneCriteria; ++j) raw[j] = pen[j] = kTuneInf;
  }
};

// The worker layer of distributed runs: worker environments and asynchronous solves on
// models copied onto them. A code of 10022 from any call means the worker is lost.
struct TuneWorkerOps {
  // A worker environment made from the base environment. 0 with *out, or an error.
  int (*create)(SolverEnv* base, int index, SolverEnv** out, void* data);
  void (*release)(SolverEnv** env, void* data);
  // Starts an asynchronous solve of the worker model.
  int (*start)(SolverModel* wm, void* data);
  // The model's Status; 14 while the solve runs.
  int (*status)(SolverModel* wm, int* status, void* data);
  // Waits for the solve's end; its result.
  int (*sync)(SolverModel* wm, void* data);
  void (*terminate)(SolverModel* wm, void* data);
  void* data;
};

// One (model, trial) solve of a candidate on a worker.
struct TuneJob {
  int model = -1;
  int trial = -1;
  int cand = -1;  // -1: free
  int detached = 0;  // the candidate was abandoned
};

struct TuneState {
  SolverEnv* env;  // allocations
  // Models.
  int nmodels = 0;
  int ntrials = 0;
  SolverModel** models = nullptr;
  SolverModel* copy = nullptr;  // current working copy
  SolverModel* caller_copy = nullptr;  // the single model's copy, owned by the entry point
  SolverEnv** tune_envs = nullptr;
  int ntune_envs = 0;
  int next_tune_env = 0;
  EnvVector<EnvVector<double>> starts;  // kept MIP start per model (empty: none)
  // Environments.
  SolverEnv* base = nullptr;
  SolverEnv* user = nullptr;
  char baseline_label[kTuneLabelSize] = {};
  char best_label[kTuneLabelSize] = {};
  // Model class.
  int type = kTuneTypeUnset;
  int multiobj = 0;
  // Tunables.
  int all = 0;
  int ntun = 0;
  EnvVector<int> entry;  // parameter-table index of each tunable
  EnvVector<int> map;    // parameter-table index -> tunable, -1 for others
  EnvVector<double> normw;  // normalised weights, descending
  EnvVector<int> normidx;   // the tunable of each
  EnvVector<TuneParamState> ps;
  EnvVector<double> user_values;
  // Settings.
  double cleanup = 0, target_time = 0, target_gap = 0;
  int metric = -1, results_param = -1;
  // Candidates.
  EnvVector<TuneCandidate> cands;
  EnvVector<double> crit_pen[kTuneCriteria];
  // Timing.
  double start = 0, total_limit = kTuneInf;
  int baseline_tl_set = 0;
  // Best set.
  double best_raw = kTuneInf, best_pen = kTuneInf;
  int best_raw_id = -1, best_pen_id = -1;
  double best_maxrt = kTuneInf, best_minrt = kTuneInf;
  int best_flag = 1;  // the best set has failed trials, or there is none yet
  int best_fail[kTuneFailKinds] = {kMaxFail, kMaxFail, kMaxFail, kMaxFail, kMaxFail};
  int comparable_start = 0;
  int reported_id = 0;
  // Random numbers.
  std::uint64_t rng = 0;
  EnvVector<int> seeds;
  int criterion = kCritRuntime;
  // Results.
  int nresults = 0;
  EnvVector<int> result_ids;
  // Per model.
  EnvVector<double> ref_obj, ref_bound, vio_ratio, scale;
  int scaling = 0;

  // Distributed runs.
  const TuneWorkerOps* ops = nullptr;
  int nworkers = 0;
  int live = 0;
  EnvVector<SolverEnv*> wenv;
  EnvVector<SolverModel*> wmodel;  // worker + nworkers x model
  EnvVector<char> alive;
  EnvVector<TuneJob> running;      // per worker; cand -1 when idle
  EnvVector<TuneJob> pending;
  double worker_runtime = 0;

  static constexpr int kMaxFail = 2000000000;
  explicit TuneState(SolverEnv* e);
  ~TuneState();
  TuneState(const TuneState&) = delete;
  TuneState& operator=(const TuneState&) = delete;
};

// ---- Tunables (tuneparams.cpp) ----

// Index of the tunable with exactly that name, or -1.
int tune_find_param(const TuneState* s, const char* name);
// Installs a value list (count 0 clears it); probabilities NULL: equal; normalised
// unless they sum to 1 within 1e-6; sorted by descending probability.
void tune_set_values(TuneState* s, const char* name, int count, const double* values, const double* probs);
// Sets the weight unless the current weight is 0 or less.
void tune_set_weight(TuneState* s, const char* name, double weight);
// Weights of the rows eligible for the run's type, divided by their sum, descending.
void tune_normalize_weights(TuneState* s);
// Builds the tunable list and installs states, value lists and weights (not normalised).
void tune_build_tunables(TuneState* s, int all, int any_start);
// Sets every tunable on env quietly, in table order. 0 or the first error.
int tune_apply_values(const TuneState* s, SolverEnv* env, const double* values);
// Reads every tunable's value on env into values.
void tune_read_values(const TuneState* s, SolverEnv* env, double* values);
double tune_fingerprint(const TuneState* s, const double* values);
// Number of tunables with weight above 0 whose value differs from the base value.
int tune_count_changed(const TuneState* s, const double* values);
// The table row of tunable k.
const TuneParamInfo& tune_row(const TuneState* s, int k);

// ---- Set-up and working copies (tunesetup.cpp) ----

int tune_setup(TuneState* s, SolverEnv* user, SolverEnv* base, SolverModel** models, int nmodels,
               SolverModel* copy, SolverEnv** tune_envs, int ntune_envs, int restart);
// Empties the state for another set-up (frees working copies it made).
void tune_free_state(TuneState* s);
int tune_get_working_copy(TuneState* s, int model, int trial);
void tune_release_working_copy(TuneState* s, int trial);
// Appends a candidate copied from src (index), or from the next tuning environment
// when src is -1. 0 or 10001 (thrown as std::bad_alloc inside).
void tune_new_candidate_record(TuneState* s, int src);
double tune_elapsed(const TuneState* s);

// ---- Candidates (tunecand.cpp) ----

void tune_next_tune_env(TuneState* s, double* values);
// 0 with a new candidate, kTuneExhausted, or an error.
int tune_new_candidate(TuneState* s);

// ---- Trials, scoring, best set (tunescore.cpp) ----

int tune_trial_defaults(SolverModel* model, double* rec);
int tune_trial_result(SolverModel* model, double* rec);
// Records entry e of model m; optimize_rc is the optimize call's result.
int tune_record_trial(TuneState* s, SolverModel* solved, SolverEnv* trial_env, TuneTrialResults* r,
                      double* rec, int m, int e, int optimize_rc);
// Classifies entry e; counts kinds into fail (may be NULL). 1 when failed.
int tune_trial_failed(const TuneState* s, const TuneTrialResults* r, int e, int* fail);
int tune_score_candidate(TuneState* s, TuneCandidate* c, TuneTrialResults* r);
void tune_update_best(TuneState* s, TuneCandidate* c);
// 1 when a candidate with changed-parameter count n and aggregate h scores pen.
double tune_penalised(int criterion, double h, int nchanged);
// mean + penalty x sample deviation over c values (sum, sum of squares).
double tune_variance_mean(double sum, double sumsq, int c, double penalty, int trials);

// ---- Loops (tuneloop.cpp) ----

int tune_local_loop(TuneState* s, SolverEnv* user, SolverEnv* base, SolverModel** models, int nmodels,
                    SolverModel* copy, SolverEnv** tune_envs, int ntune_envs, int* end);
int tune_run_distributed(TuneState* s, SolverEnv* user, SolverEnv* base, SolverModel** models, int nmodels,
                         SolverModel* copy, SolverEnv** tune_envs, int ntune_envs, int* end);
// Frees the workers of a distributed run.
void tune_free_workers(TuneState* s);
// The body of QRXtunemodel on a checked local model with the given worker layer
// (NULL: none, so a distributed run ends with 10030).
int tune_model_with_workers(SolverModel* model, const TuneWorkerOps* ops);
double tune_baseline_time_limit(TuneState* s);
void tune_begin(TuneState* s);
int tune_time_left(const TuneState* s);
int tune_interrupted(const TuneState* s);
void tune_trial_label(const TuneState* s, int model, int trial, char* buf, int size);
void tune_print_restart(SolverEnv* env);
void tune_print_progress(TuneState* s);
// 1 when the loop stops: a target reached.
int tune_target_reached(const TuneState* s);
// Aborts a candidate when the best set cannot be beaten any more (for tests).
int tune_should_abort(const TuneState* s, const TuneTrialResults* r, int e);

// ---- Summary, results, reports (tunesummary.cpp) ----

inline constexpr const char* kTuneDashes =
    "-------------------------------------------------------------------------------\n";
void tune_format_value(int criterion, int status, double value, char* buf);  // 32 bytes
void tune_value_label(int criterion, int status, double value, char* buf);   // 80 bytes
void tune_candidate_label(const TuneState* s, const TuneCandidate* c, char* buf);  // 80 bytes
// Lists V's parameters that differ from their default (fixed ones of F first) on the
// log of logenv, or appended to *buf when buf is given.
void tune_list_params(SolverEnv* logenv, EnvVector<char>* buf, SolverEnv* v, SolverEnv* f);
void tune_print_table(TuneState* s, const TuneCandidate* c);
int tune_print_summary(TuneState* s);
int tune_store_results(SolverModel* model, TuneState* s);
// Writes the stored snapshot and set i into the model's environment. 0, 10005, 10006.
int tune_apply_result(SolverModel* model, int i);
