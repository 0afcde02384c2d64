#pragma once
// The factor's threads: one numeric factorization and the two substitution sweeps
// on the model's pool, the caller working as thread 0. Tasks (column ranges of
// whole panels, in elimination order) are taken through the factor's claim counter
// under its mutex; dependencies between panels go through the panel state words.
// Results do not depend on which thread ran a panel.
struct SolverModel;
struct CholeskyFactor;
struct FactorTask;

// One numeric factorization: every panel state -3, the counter 0, each task record
// reset (minimum pivot measure 1e100, counts 0); records 1..t-1 on the pool, record
// 0 on the calling thread; then MinPivot is the smallest record measure and
// ReplacedPivots and TwoByTwo the sums. Returns a record's error (10001 when a
// thread could not start); a limit stop is stored as the model's status and 0 returned.
[[nodiscard]] int barthreads_parallel_factor(SolverModel* model, CholeskyFactor* factor);
// The factor worker: claims tasks and runs the panel kernel over their panels until
// none is left (or a limit stops it, its status in the record's result).
void barthreads_factor_worker(void* task);
// Forward sweep on v (MaxDropped set to the largest dropped value found).
void barthreads_parallel_forward(SolverModel* model, CholeskyFactor* factor, double* v);
// Backward sweep on v.
void barthreads_parallel_backward(SolverModel* model, CholeskyFactor* factor, double* v);
