#pragma once
// The global domain of a MIP state: a propagation engine over the state's model whose
// bound arrays (columns, then one entry per row slack) the domain exposes. It is
// infeasible when some model bound has lb > ub or propagation proves the box empty.
struct SolverEnv;
struct MipState;
struct PropagationSet;
struct PropsetLinks;

struct GlobalDomain {
  int n;                 // columns
  int m;                 // rows
  double* lb;            // n + m entries (the engine's arrays)
  double* ub;
  int infeasible;
  int fixed;             // columns with equal model bounds at creation
  PropagationSet* engine;
  PropsetLinks* links;   // what the engine reads of the state
};

// The domain of the state's model bounds, propagated. 0 or 10001.
[[nodiscard]] int boundset_create_domain(MipState* state, double* work);
void boundset_free_domain(SolverEnv* env, GlobalDomain** slot);
// out[j] = the binary of an implication bounding column j by 0 when it is 0, else -1
// (no implications are recorded yet: all -1).
void boundset_map_vub_binaries(const MipState* state, int* out, int n);
// 1 when the domain is proven empty.
int boundset_is_infeasible(const GlobalDomain* domain);
