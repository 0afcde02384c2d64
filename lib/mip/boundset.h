#pragma once
// The global domain of a MIP state. Until the propagation engine is in the build the
// domain is a pair of bound arrays (columns, then one entry per row slack) with no
// propagation: it is infeasible exactly when some lower bound exceeds its upper bound.
struct SolverEnv;
struct MipState;

struct GlobalDomain {
  int n;                 // columns
  int m;                 // rows
  double* lb;            // n + m entries
  double* ub;
  int infeasible;
  int fixed;             // columns with equal bounds at creation
};

// The domain of the state's model bounds. 0 or 10001.
[[nodiscard]] int boundset_create_domain(MipState* state, double* work);
void boundset_free_domain(SolverEnv* env, GlobalDomain** slot);
// out[j] = the binary of an implication bounding column j by 0 when it is 0, else -1
// (no implications are recorded yet: all -1).
void boundset_map_vub_binaries(const MipState* state, int* out, int n);
// 1 when the domain is proven empty.
int boundset_is_infeasible(const GlobalDomain* domain);
