#pragma once
// The solution record of a MIP-road solve: the outcome a search writes and the result
// attributes read (status, solution, objective values and bounds, counts). Values are
// in the user's sense once written; the search itself works in minimisation terms.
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
};

// *out = a fresh record (status LOADED, no solution, bounds +-1e100, counts 0,
// first-solution node 1e100). 0 or 10001 (*out NULL).
int savedsols_create(SolverEnv* env, SavedSolutionStore** out);
// Frees the record and its vector; clears the slot. NULL accepted.
void savedsols_free(SolverEnv* env, SavedSolutionStore** slot);
