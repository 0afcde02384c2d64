#pragma once
// The asynchronous solve: one thread of its own per solve, which takes the model
// (asynchronous mark 2), runs the update-and-solve step, records its result and
// frees the model (busy and asynchronous marks 0). QRXsync joins it.
struct SolverModel;

// Starts the thread and returns once it has taken the model. The thread begins the
// solve when solve_async_release lets it go. 0, 10001, or the thread creator's code
// (then no thread runs and the marks are the caller's to clear).
int solve_async_start(SolverModel* model);
// Lets the model's started solve thread begin; nothing without one.
void solve_async_release(SolverModel* model);
// Joins the model's asynchronous solve thread and drops its result; nothing without
// one. For a model that is not busy, so the thread has ended or is ending.
void solve_async_reap(SolverModel* model);
