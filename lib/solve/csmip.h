#pragma once
// The distributed MIP driver: a MIP solved by several worker jobs, each a full copy of
// the model in an environment of its own. Mode 0 (distributed concurrent MIP) lets the
// first job that finishes decide; mode 1 (distributed MIP) runs a ramp-up on every job,
// then continues the most advanced job's search on all of them (csmipwork.h).
//
// The planning steps of a run are functions of their own below, so that each can be
// checked on its own cases.
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

struct PresolveState;
struct SolverEnv;
struct SolverModel;
struct WorkTimer;

inline constexpr int kCsmipConcurrent = 0;   // distributed concurrent MIP
inline constexpr int kCsmipDistributed = 1;  // distributed MIP

// The user data of csmip_progress_callback for one job. The per-job node counts and the
// best continuous bound are written by the master's loop without the mutex and read by
// the callbacks under it, hence atomics; the other shared cells are written under the
// mutex only.
struct CsmipWorkerData {
  SolverModel* master;                // the model being solved
  WorkTimer* timer;                   // the run's timer, or NULL
  std::int32_t numCols;               // columns of the space the job's solutions are in
  std::int32_t chainLen;              // presolve states mapping that space to the master's
  PresolveState** chain;              // innermost first; NULL when chainLen is 0
  std::atomic<std::int32_t>* openWidth;  // digits of the open-node total, for aligned lines
  pthread_mutex_t* mutex;             // the run's (or phase's) mutex
  std::int32_t job;                   // this job's index
  std::int32_t jobCount;              // jobs of the run
  double nodeBase;                    // nodes counted before this phase
  std::atomic<double>* nodeCounts;    // per-job node counts, jobCount entries
  std::atomic<double>* bestBoundC;    // the run's best continuous bound (minimisation form)
  std::atomic<double>* bestObj;       // the best objective taken in by the callbacks
  std::FILE* log;                     // the job's log file, or NULL
  // A TimeLimit the master asks of the running job (negative: none); the callback
  // takes it in on the job's own thread, where the search reads its parameters.
  std::atomic<double>* timeLimit;
};

// Solves a MIP on distributed worker jobs in the given mode. 0 (the outcome in the
// model's solution record) or an error code: 10001; 10024 for models the mode cannot
// take; 10030 "No distributed workers available" without a first job; the error of a
// failed operation on a job; a user callback's non-zero result.
int csmip_optimize(SolverModel* model, WorkTimer* timer, int mode);
// csmip_optimize in mode 0 and mode 1.
int csmip_optimize_concurrent(SolverModel* model, WorkTimer* timer);
int csmip_optimize_distributed(SolverModel* model, WorkTimer* timer);

// The internal callback on every job model (usrdata a CsmipWorkerData): copies MESSAGE
// text to the job's log file and takes MIPSOL solutions into the master's saved
// solutions, printing a line and calling the master's user callback for an improvement.
// 0, 10001, a query's error or the user callback's result.
int csmip_progress_callback(SolverModel* model, void* cbdata, int where, void* usrdata);

// Quietly: DistributedMIPJobs 0, ConcurrentJobs 0, PoolSearchMode 0, TimeLimit,
// WorkLimit, NodeLimit, IterationLimit and NodefileStart 1e100, OutputFlag 0; the first
// failing setter's code.
int csmip_reset_worker_params(SolverEnv* env);
// The master's parameters on a job's environment (secret ones left out), then
// csmip_reset_worker_params, Seed := master Seed + job, and in mode 1 the ramp-up switch
// (QUOR_PAR_DISTRIBUTED 1); the first failure's code.
int csmip_init_worker_params(SolverEnv* worker, SolverEnv* master, int job, int mode);

// 2 when the gap between objective z and bound b (b first rounded up to the objective
// step above offset) meets MIPGap or MIPGapAbs, else 0.
int csmip_gap_reached(SolverModel* model, double step, double offset, double z, double b);

// Chooses the job whose latest node-log data the next progress line shows: with a node
// total, the first job with news since its remembered stamp; at the root (total 0), the
// job with the largest node objective. kind -1 when no job has data; the chosen job's
// stamp is remembered in stamps.
void csmip_pick_progress_line(double nodeTotal, SolverModel* const* models, int n, double* stamps, int* kind,
                              double* nodeObj, int* depth, int* intInf);

// Decimal digits of a positive whole count: 1 -> 1, 9 -> 1, 10 -> 2, 100 -> 3.
int csmip_digit_count(double x);
// Wall-clock seconds since the timer's start; 0 without a timer or with a negative start.
double csmip_elapsed(const WorkTimer* timer);
// The multi-objective stage that runs this solve was asked to stop.
bool csmip_stage_stop_requested(SolverEnv* env);

// ---- Planning steps of a run ----

// How a job's environment is set up.
enum CsmipJobKind : int {
  kCsmipJobOrdinary = 0,     // the master's settings with its own seed
  kCsmipJobSpecial = 1,      // the ordinary settings plus the alternative search settings
  kCsmipJobConcurrentEnv = 2,  // the settings of the model's concurrent environment i
};
// The kind of job i of n: mode 0 with concurrent environments takes them; else the last
// of 6 or more jobs is the special job.
int csmip_job_kind(int mode, int hasConcurrentEnvs, int n, int i);
// Sets up job i's environment for its kind (concurrentEnv: the model's concurrent
// environment i, used by kCsmipJobConcurrentEnv only). Quiet; the first failure's code.
int csmip_setup_job_params(SolverEnv* job, SolverEnv* master, SolverEnv* concurrentEnv, int kind, int i, int mode);

// One MIP start handed to a job: start slot `start` as the job's StartNumber
// `startNumber` (-1: the job's StartNumber is left as it is).
struct CsmipStartAssign {
  int job;
  int start;
  int startNumber;
};
// The starts of `count` slots dealt to n jobs, in the order they are set; out holds at
// least count + n entries. Returns the number of entries written.
int csmip_plan_starts(int count, int n, CsmipStartAssign* out);

// The ramp-up limit that the stop times of n jobs (1e100 while a job runs) allow: once
// (n + 2) / 2 of them have stopped, the largest of those smallest stop times plus 1e11
// work units (distributed mode 0) or 100 seconds (mode 1); else 1e100.
double csmip_rampup_limit(const double* stopTimes, int n, int distMode);

// The job whose search the distributed phase continues: among the jobs other than
// `special` whose stop time is at most `limit`, the largest node-store bound; a bound
// within 1e-10 of the choice's replaces it only with fewer cuts. -1 when none qualifies.
int csmip_best_instance(int n, const double* storeBound, const int* cuts, const double* stopTime, double limit,
                        int special);

// The model's status at the end of the concurrent phase: the run's status when it is
// WORK_LIMIT, NODE_LIMIT, TIME_LIMIT or INTERRUPTED, else the deciding job's status;
// OPTIMAL when the master's gap test is met (gapClosed).
int csmip_final_status(int runStatus, int jobStatus, int gapClosed);
