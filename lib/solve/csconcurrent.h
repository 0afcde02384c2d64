#pragma once
// The distributed concurrent optimizer: one continuous model solved by several jobs on
// distributed workers, one method per job; the first job to reach a final status
// decides, and the model is brought to its point by a quiet simplex run from its basis.
struct SolverEnv;
struct SolverModel;
struct WorkTimer;

// Solves a continuous model on ConcurrentJobs jobs (at most the number of concurrent
// environments, else 3). Results as after an LP solve. 0; 10030 "No distributed workers
// available" when the first worker environment cannot be made; 10001; or the first
// error of a job's set-up, start, attribute read, polling callback or synchronisation.
int csconcurrent_optimize(SolverModel* model, WorkTimer* timer);

// Stands in for the worker machines where there are none (core-library tests): makes the
// worker environment of a job in place of param_create_distributed_env (0 or an error
// code; *out may hold a failed environment, which the optimizer frees), and is told
// before each attribute read of a job, which it may fail (0 to read, else the code).
struct CsJobHook {
  int (*make_env)(void* data, SolverEnv* master, int job, SolverEnv** out);
  int (*before_read)(void* data, int job, SolverModel* jobModel);
  void* data;
};
// Installs hook for the jobs of later runs; NULL removes it.
void csconcurrent_set_job_hook(const CsJobHook* hook);

// The hook's worker environment for job, or one attached to the worker pool
// (param_create_distributed_env). 0 or an error code; *out may hold a failed
// environment, which the caller frees.
int csconcurrent_make_worker_env(SolverEnv* master, int job, SolverEnv** out);
// The hook's word before an attribute read of job: 0 to read, else the code the read
// fails with (the job is lost). 0 without a hook.
int csconcurrent_job_read_check(int job, SolverModel* jobModel);
// src's parameters on a job's environment, its secret ones excepted: a job's
// credentials travel only in its own connection's authentication. 0 or an error code.
int csconcurrent_copy_job_params(SolverEnv* dst, SolverEnv* src);
// The address of a server that received more than one of the n jobs' environments,
// or NULL (jobs without a session share none).
const char* csconcurrent_duplicate_server(SolverEnv* const* envs, int n);
