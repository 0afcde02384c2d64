#pragma once
// The log lines that frame a solve: the version banner and the thread-count line of
// the optimize calls, the header that says what is being solved, and the closing
// summary of a MIP solve.
struct SolverEnv;
struct SolverModel;

// "Quorix Optimizer version 9.5.1 build <revision> (<platform><suffix>)".
void solve_log_banner(SolverEnv* env) noexcept;
// The processor counts and the thread count a MIP solve would use, then the warning
// when that count exceeds the processors.
void solve_log_thread_count(SolverEnv* env) noexcept;
// Sizes, the fingerprint (by QUOR_PAR_FINGERPRINT), one line per model part present
// and, for a MIP, the variable types. 0 or the fingerprint's error; a fingerprint that
// is not available (changes still queued) leaves its line out.
int solve_log_model_header(SolverModel* model) noexcept;

// What the closing summary of a MIP solve reports, in the user's sense, as its caller
// reads it from the solution record and the search's pool.
struct MipSummary {
  double nodes;
  double iterations;
  double runtime;
  double work;
  int distributed_jobs;  // -1 when not used
  int concurrent_jobs;   // -1 when not used
  int threads;
  int processors;        // logical processors
  int sol_count;
  // The objective values that the solution-count line lists, in order. The pool's
  // listing closes a long list with "... %g", the saved solutions' with "... %g ".
  const double* listed;
  int num_listed;
  int from_pool;
  int sense;             // 1 minimise, -1 maximise
  double objval;         // 1e100 or more in magnitude: none
  double objbound;
  double pool_bound;
  int status;
  int error;             // of the solve
};

// 0 when no summary is printed on env: OutputFlag negative, or 0 without a user callback.
int solve_mip_summary_wanted(const SolverEnv* env) noexcept;
// The summary up to its status line: nodes and time, threads or jobs, solutions found,
// the pool's bound, the status.
void solve_log_mip_summary_head(SolverEnv* env, const MipSummary& s) noexcept;
// Its last line, after the violation report: best objective, best bound and gap.
void solve_log_mip_summary_best(SolverEnv* env, const MipSummary& s) noexcept;
