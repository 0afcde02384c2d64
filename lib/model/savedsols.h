#pragma once
// The solution record of a MIP-road solve: the outcome a search writes and the result
// attributes read (status, solution, objective values and bounds, counts), and the
// list of distinct solutions found, in the model's space, that the solution-pool
// attributes read. Values of the result fields are in the user's sense once written;
// the list keeps objectives in minimisation form (sense x objective), so that sorting
// ascending keeps the best solutions of either sense.
struct SolverEnv;
struct SolverModel;

struct SavedSolutionStore {
  int Status;
  double* X;                 // one value per column; NULL without a solution
  double ObjVal;
  double ObjBound;
  double ObjBoundC;
  double PoolObjBound;
  double NodeCount;
  double OpenNodeCount;
  double TOpen;
  double FirstSolNode;       // explored count when the first solution was found; only lowered
  int SolCount;
  double IterCount;
  double IterCount0;
  int BarIterCount;
  int Threads;               // worker count of the search
  // Read by the reports, not by the search.
  double MIPGap;
  int ConcurrentJobs;        // -1 when not used
  int DistributedJobs;       // -1 when not used
  int ConcurrentWinner;      // the winning instance of a concurrent MIP, -1 when none

  // The solution list: sorted by objective, then weighted sum, then values (first
  // column first); no two equal in all three.
  double BestObj;            // best objective seen, in the model's sense
  int LargestCount;          // most solutions ever held
  int Count;
  int Capacity;              // 0 until first use
  double** Vectors;
  double* Sums;              // sum of x_j / (j + 1)
  double* Objs;              // minimisation form
  // Best solution per scenario; a scenario's indicator column is ScenFirstCol + k
  // (-1: the model names no indicator columns).
  int ScenCount;
  int ScenFirstCol;
  double** ScenVectors;      // NULL until a solution of that scenario is found
  double* ScenObjs;          // 1e100 while none
  // Violations of X (quality_report_violations); indices -1 when nothing is violated.
  double MaxVio;
  double BoundVio;
  double ConstrVio;
  double IntVio;
  double BoundVioSum;
  double ConstrVioSum;
  double IntVioSum;
  int BoundVioIndex;
  int ConstrVioIndex;
  int IntVioIndex;
};

// *out = a fresh record (status LOADED, no solution, bounds +-1e100, counts 0,
// first-solution node 1e100, an empty list). 0 or 10001 (*out NULL).
int savedsols_create(SolverEnv* env, SavedSolutionStore** out);
// Frees the record, its vector and its list; clears the slot. NULL accepted.
void savedsols_free(SolverEnv* env, SavedSolutionStore** slot);
// Frees the list and the scenario slots (count and capacity 0).
void savedsols_free_solutions(SolverEnv* env, SavedSolutionStore* store);
// Empties the list and makes room for 100 solutions and one slot per scenario of the
// model (the record is created when the model has none). 0 or 10001 (list empty).
[[nodiscard]] int savedsols_init(SolverModel* model);
// Inserts x (one value per column of the model) in order; a duplicate is refused
// (*added 0); beyond PoolSolutions the worst go. 0 or 10001 (the list as it was).
[[nodiscard]] int savedsols_add_solution(SolverModel* model, const double* x, int* added);
// Solution k of the list (NULL when there is none).
const double* savedsols_solution(const SavedSolutionStore* store, int k);
