#pragma once
// A private dive of the heuristics: a relaxation object of its own, a dive node
// created without a parent that holds its own column bounds, and a propagation engine
// over those bounds and the global row-slack bounds. The dive fixes columns on the
// engine, copies the engine's box into the node and re-solves the relaxation there;
// the search's nodes, relaxations and domain are never touched. Everything is freed by
// divenode_close, on every path.
#include <cstdint>

struct SolverEnv;
struct MipState;
struct MipNode;
struct WorkerContext;
struct WorkTimer;
struct Relaxation;
struct PropagationSet;

struct DiveNode {
  MipState* s = nullptr;
  SolverEnv* env = nullptr;
  MipNode* from = nullptr;      // the node dived from
  MipNode* dive = nullptr;      // the private node; its result holds the last relaxation
  Relaxation* rel = nullptr;
  PropagationSet* e = nullptr;  // columns, then one slack per model row
  int n = 0;
  int m = 0;
};

// The road one dive took, for the tests that prove its branches; the dives fill it
// when handed one (it may be null).
struct DivePath {
  int resolves = 0;         // relaxation solves after the first one
  int first_pick = -1;      // RINS dive: the column its first fractional fixing took
  int agreed = 0;           // RINS dive: columns fixed by agreement with the reference
  int point_submitted = 0;  // the dive node's integral point was offered to the search
  int submip = 0;           // the closing sub-MIP ran
};

// Node statuses the dives test (the dive node's status after a solve).
inline constexpr int kDiveIntegral = 1;     // optimal and integral: a candidate solution
inline constexpr int kDiveFractional = 2;   // optimal with fractional columns
inline constexpr int kDiveInterrupted = 7;  // a time or work limit, or an interrupt

// Opens a dive from node: the relaxation (its Cutoff lowered to the worker's cutoff and
// the heuristics' target bound, IterationLimit n + m, the raw work limit at the current
// work plus budget), the dive node with the node's column bounds and basis, and the
// engine (manual commit, full propagation). *d is filled even on failure, so that
// divenode_close frees what was made. 0, 10001 or an error of the relaxation build.
[[nodiscard]] int divenode_open(MipNode* node, WorkerContext* worker, double budget, WorkTimer* work, DiveNode* d);
// Copies the engine's column bounds into the dive node, loads them into the
// relaxation and solves it; the status is then divenode_status. 0 or an error code.
[[nodiscard]] int divenode_resolve(DiveNode* d, WorkTimer* work);
// Takes the optimal relaxation result of the node dived from as the dive node's own
// (its values, duals, candidates, objective and status) in place of a first solve;
// nothing when that node holds no optimal result. 0 or 10001.
[[nodiscard]] int divenode_adopt_node_result(DiveNode* d);
// The dive node's status (kDive* or another NodeStatus value).
int divenode_status(const DiveNode* d);
// The dive node's relaxation arrays: values (n), reduced costs (n, null when the
// relaxation gives none) and row duals (model rows, null likewise).
const double* divenode_values(const DiveNode* d);
const double* divenode_reduced_costs(const DiveNode* d);
const double* divenode_duals(const DiveNode* d);
// Submits the dive node's relaxation point with its objective under source; lowers
// *best (may be null) when accepted. 0, 10001 or 10011.
[[nodiscard]] int divenode_submit_point(DiveNode* d, WorkerContext* worker, int source, double* best,
                                        WorkTimer* work);
// Frees the relaxation, the dive node and the engine; safe on a partly opened dive.
void divenode_close(DiveNode* d);
