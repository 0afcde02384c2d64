#pragma once
// Progress of an asynchronous solve: the values its callback points leave behind, read
// by the caller's thread through the attribute getters while the solve runs ("Status"
// 14, objective, bound, counts). The solving thread writes and the caller reads
// without a lock, so every value is an atomic of its own.
#include <atomic>

struct SolverModel;
struct CallbackState;

struct AsyncProgress {
  std::atomic<int> valid{0};          // a callback point has stored values
  std::atomic<double> obj_best{1e100};
  std::atomic<double> obj_bound{-1e100};
  std::atomic<double> obj_bound_c{-1e100};
  std::atomic<double> run_time{0.0};
  std::atomic<double> node_count{0.0};
  std::atomic<double> open_nodes{-1.0};
  std::atomic<double> t_open{-1.0};
  std::atomic<double> iter_count{0.0};
  std::atomic<double> iter_count0{0.0};
  std::atomic<double> spx_obj{0.0};
  std::atomic<double> prim_inf{0.0};
  std::atomic<double> dual_inf{0.0};
  std::atomic<double> bar_prim_obj{0.0};
  std::atomic<double> bar_dual_obj{0.0};
  std::atomic<double> compl_{0.0};
  std::atomic<int> sol_count{0};
  std::atomic<int> perturbed{0};
  std::atomic<int> bar_iter_count{0};
  std::atomic<int> cut_count{0};
  std::atomic<int> phase{0};
  std::atomic<int> open_scenarios{0};
};

// Makes a fresh record for the model's next asynchronous solve (the old one is freed).
// 0 or 10001.
[[nodiscard]] int async_progress_new(SolverModel* model);
// Frees the model's record; nothing without one.
void async_progress_free(SolverModel* model);
// Stores the values of the callback point where (cbdata: the state the user callback
// gets) into the model's record and sets it valid. 0 or the error of the first query
// that fails (nothing is then marked valid). Other where codes store nothing.
int async_capture_progress(SolverModel* model, CallbackState* cbdata, int where);
// The record's valid flag, 1 for a model without a record.
int async_progress_valid(const SolverModel* model);
// Marks the calling thread as the one that runs model's asynchronous solve (NULL when
// it ends): its own attribute reads go the ordinary way.
void async_progress_set_solver(const SolverModel* model);
// 1 when an attribute read of model on this thread is answered from the progress
// record: the model's asynchronous solve runs and this thread is not the solver's.
int async_progress_answers(const SolverModel* model);
// Answers a scalar attribute read during the run: "Status" 14, the progress values of
// the objective, bound and count attributes, 10017 for any other attribute; 10004
// "Unknown attribute '%s'" or "Incorrect type for attribute '%s'".
int async_get_attr(SolverModel* model, const char* name, int type, void* out);
// The latest node-log data of model's asynchronous solve: line kind (-1 none; 2 a solved
// node with its objective, depth and integer infeasibilities), node objective
// (minimisation terms), depth, integer infeasibilities, and a stamp that grows with
// each MIP progress report. A remote model's come from its job's MIP progress messages
// (kept in its master's asynchronous-call record, while that record is the model's);
// a local solve's progress record carries counts but no node column, so it gives kind
// 0 and its node count as the stamp. Defaults -1, -1e100, -1, -1, -1. Always 0.
int async_get_node_progress(const SolverModel* model, int* kind, double* obj, int* depth, int* intInf, double* stamp);
