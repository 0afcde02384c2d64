#pragma once
// The LP algorithms of a MIP relaxation: the code of its first solve and of its later
// (warm) solves, chosen from the model's kind and size and the Method, NodeMethod and
// Threads settings. Codes are those of Method: 0 primal, 1 dual simplex, 2 barrier,
// 3 concurrent, 4 deterministic concurrent, 5 deterministic concurrent simplex.
#include <cstdint>

struct SolverModel;

// What the choice reads.
struct RelAlgoInputs {
  int quad_constraints;  // the relaxation has quadratic constraints (or QUOR_PAR_FORCESOCP)
  int quad_objective;    // quadratic objective without them (or QUOR_PAR_FORCEQP)
  int is_mip;            // the state's model has discrete parts
  int method;
  int node_method;
  int threads;
  std::int64_t nonzeros;  // of the state's model
  int rows;
  int cols;
};

// The first and later algorithm codes.
void rel_choose_algorithms(const RelAlgoInputs& in, int* first, int* later);
// The inputs as the state's model and its environment give them.
RelAlgoInputs rel_algo_inputs(const SolverModel* model);
