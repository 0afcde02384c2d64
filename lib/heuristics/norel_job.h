#pragma once
// The jobs of a NoRel round (see norel.h): the run's context the driver shares with
// them, the job loop every thread runs, and the elastic sub-model of phase 1.
//
// While a round runs, the driver changes nothing the jobs read (pools, bounds,
// fractions, budgets); each job writes only its own NoRelJob. The next-job counter,
// the four job counters and the first error are written under the mutex; the error is
// also an atomic the driver reads after the join.
#include <pthread.h>

#include <cstdint>

#include "heuristics/norel.h"
#include "runtime/malloc.h"
#include "runtime/timer.h"

struct NoRelJob {
  int strategy;
  std::uint64_t seed;
  int member;
  int pool;
  double factor;               // the job's verdict on its fraction, 1.0 by default
  EnvBuffer<double> result;    // an accepted vector, empty otherwise
  double result_value;
  double work;                 // the whole job's work
  double exchange_work;        // the pairwise exchange's share of it
};

struct NoRelContext {
  MipState* s;
  SolverModel* model;
  const char* types;
  MipNode* root;
  const double* lower;         // global bounds (columns, then row slacks)
  const double* upper;
  int phase;                   // 1 or 2
  double node_limit;
  double work_budget;
  NoRelPool pools[3];
  int job_count;
  int next_job;                // under mutex
  double fixing_fraction[kNoRelStrategies];
  NoRelJob* jobs;
  double submodel_work_total;
  double exchange_work_total;
  int jobs_done, jobs_improved, exchanges_run, exchanges_improved;  // under mutex
  double exchange_share;
  WorkTimer timer;             // the caller's timer at the round's start
  pthread_mutex_t* mutex;
  int error;                   // first job error: under mutex, read atomically
  // Row-wise copy of the stored rows, and per row its class for the fix lists.
  const std::int64_t* row_start;
  const int* row_col;
};

// Runs jobs until none is left. main: the driver's thread (callback polls forwarded).
void norel_solve_submodel(NoRelContext* c, int main);
// The pool-task entry: norel_solve_submodel(c, 0).
void norel_thread_entry(void* c);

// The elastic model of phase 1 over the box lb, ub: the columns the box leaves free
// (range above 1e-10) with their bounds and types and a zero objective, numbered in
// order into map (n entries; -1 for a column left out at its lower bound, *mapped the
// count), every member of an SOS the box does not settle kept as well. Rows follow with
// the left-out columns substituted: the envelope rows of bilinear rows are left out
// (those rows enter as products), a '<' row the reference x satisfies is strengthened
// over the box, and a row x breaks by more than 1e-6 gets a slack column of cost 1
// (coefficient -1 above the right-hand side, +1 below an equation's). The open SOS,
// the quadratic constraints and the bilinear rows follow the same way (a product with
// fixed factors becomes linear or constant; one left linear is strengthened like a
// row). *out null when the bounds cross or a constraint left without entries cannot
// hold. 0, 10001 or a model-building error.
[[nodiscard]] int norel_build_submodel(SolverModel* model, const char* types, const double* x, SolverModel** out,
                                       int* mapped, int* map, const double* lb, const double* ub, double* work);
