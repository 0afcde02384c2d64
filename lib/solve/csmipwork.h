#pragma once
// The worker phase of distributed MIP: after the ramp-up every job restarts on a copy of
// the best instance's search, the best instance's open nodes are dealt out, and the jobs
// run in synchronised rounds (a deterministic work quota, or seconds) with open nodes
// moved between rounds from jobs that have many to jobs that have few. The planning of a
// round (quota, balancing, stop tests, progress-line test, closing status) is kept in
// functions of its own so it can be checked on small tables.

struct SolverEnv;
struct SolverModel;
struct WorkTimer;

// Internal status of a job search that reached its soft work limit.
inline constexpr int kCsmipStatusSoftLimit = 99;
// Initial quotas of the rounds: raw work units, seconds, nodes.
inline constexpr double kCsmipFirstWorkQuota = 1e9;
inline constexpr double kCsmipFirstTimeQuota = 1.0;
inline constexpr double kCsmipFirstNodeQuota = 1000.0;

// Scale of the work quota's constants (first quota, floor and caps); 1 in every run.
// A test lowers it so that small models take many rounds.
extern double csmipwork_work_quota_scale;

// Runs the rounds on the n jobs of a ramp-up whose best instance is `best`. The exported
// nodes (count `exported`, byte sizes and buffers) are dealt out and their buffers freed
// and cleared. status, best_obj, best_bound and best_cbound are read and written in
// minimisation form; timer may be NULL (elapsed 0); node_base and iter_base are the
// ramp-up's node and iteration totals, idle_total its idle seconds, last_line_time the
// time of its last progress line. On return the model's solution record holds NodeCount
// and IterCount and the job models are still allocated. 0, 10001, or the code of the
// first failing operation on a job (the last failing final read in job order).
[[nodiscard]] int csmip_worker_phase(SolverModel* model, int best, int n, SolverEnv** envs, SolverModel** models,
                                     int exported, const long long* sizes, void** buffers, int* status,
                                     double* best_obj, double* best_bound, double* best_cbound, WorkTimer* timer,
                                     double node_base, double iter_base, double idle_total, double last_line_time);

// Reads NodeCount (the cell keeps the larger), RunVTime, TOpen, IterCount (the larger),
// ObjBoundC and ObjVal of job, in this order. An objective below *best_obj - 1e-10
// becomes *best_obj, and below *cutoff also *cutoff with *cutoff_changed = 1. 0 (also
// when ObjVal answers 10005: no solution yet) or the first failing read's code.
[[nodiscard]] int csmip_poll_worker(SolverModel* job, double* nodes, double* runvtime, double* open, double* iters,
                                    double* cbound, double* best_obj, double* cutoff, int* cutoff_changed);

// ---- Planning of a round ----

// What a round measured over the jobs.
struct CsmipRoundMeasure {
  int jobs;               // n
  int stopped_early;      // jobs whose last status is not a limit: k
  double new_nodes;       // nodes explored since the last start, summed: D
  double work_sum;        // RunVTime summed (work quota)
  double seconds;         // elapsed seconds since the jobs' start (time quota)
  double smallest_open;   // the smallest open count of a job
};
// Quota of the next round. mode 0 adapts the work quota *quota (raw work units) from the
// work per node; mode 1 the time quota (seconds) from the seconds per node. Writes the
// node quota (0 when no node was explored; then the quota stays).
void csmipwork_update_quota(int mode, const CsmipRoundMeasure& m, double* quota, double* node_quota);

// The job that exported node j goes to.
inline int csmipwork_node_owner(int j, int n) { return j % n; }

// Moves up to count open nodes from job giver to job receiver; *moved gets the number
// moved. 0 or an error code that ends the balancing.
using CsmipMoveNodes = int (*)(void* data, int giver, int receiver, int count, int* moved);
// Balances open nodes between n jobs for the node quota: jobs short of nodes (or, when
// none is, jobs without good nodes while the others hold many) receive from the jobs
// that hold the most. open (updated by what move reports) and good hold one count per
// job; need, order (ints) and key (doubles) are scratch of n entries. 0 or move's code.
[[nodiscard]] int csmipwork_balance(int n, double node_quota, double* open, const double* good, int* need,
                                    int* order, double* key, CsmipMoveNodes move, void* data);

// Status after a complete round (each test overwriting): 2 when no job is at a limit or
// running (every job ran out of nodes), 11 for a terminate or stop request, 9 when
// timelimit < elapsed, 2 when the gap is closed; else status unchanged.
struct CsmipStopTests {
  bool terminate;     // terminate request of the environment
  bool stage_stop;    // stop request of the current multi-objective stage
  double time_limit;
  double elapsed;
  bool gap_closed;    // only asked with a finite best continuous bound
};
int csmipwork_round_status(int status, const int* job_status, int n, const CsmipStopTests& t);

// The values a progress line shows and the last printed ones.
struct CsmipLineValues {
  double nodes;
  double open;
  double objective;
  double bound;
};
// 1 when a line at time t repeats the last printed one (printed at last_t) within 15 s.
bool csmipwork_line_repeats(double t, double last_t, const CsmipLineValues& now, const CsmipLineValues& last);
// Share of the jobs' time spent working since the last line.
double csmipwork_utilisation(double idle, double idle_at_last, double comm, double comm_at_last, double now,
                             double last_line);

// Model status at the end of the phase: 1 with an error becomes 11; 8, 9, 11 and 16 stay;
// any other becomes 2 with an incumbent, 6 with a finite cutoff, else 3.
int csmipwork_final_status(int status, bool error, double best_obj, double cutoff);

// Logs the runtime breakdown (active, sync, comm seconds and shares of total seconds).
void csmipwork_print_breakdown(SolverEnv* env, double total, double comm, double idle);
