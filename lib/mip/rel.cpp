// The LP algorithms of a MIP relaxation (see rel.h).
#include "mip/rel.h"

#include "model/model.h"
#include "runtime/param.h"

namespace {
constexpr int kRowMethod = param_row("Method");
constexpr int kRowNodeMethod = param_row("NodeMethod");
constexpr int kRowForceQP = param_row("QUOR_PAR_FORCEQP");
constexpr int kRowForceSOCP = param_row("QUOR_PAR_FORCESOCP");

constexpr int kPrimal = 0, kDual = 1, kBarrier = 2, kDetConcurrent = 4, kDetConcurrentSimplex = 5;
// Sizes from which an automatic first solve runs the concurrent methods.
constexpr std::int64_t kConcurrentNonzeros = 2000000;
constexpr int kConcurrentRowsCols = 20000;
constexpr std::int64_t kConcurrentSimplexNonzeros = 100000;
constexpr int kConcurrentSimplexRowsCols = 10000;
}  // namespace

// Tests run from most to least restrictive, and each quadratic case returns early, so the size
// thresholds and the thread count affect only linear relaxations.
void rel_choose_algorithms(const RelAlgoInputs& in, int* first, int* later) {
  if (in.quad_constraints) {
    *first = *later = kBarrier;
    return;
  }
  if (in.quad_objective) {
    // -1 means Method names no simplex side: codes 2, 3, 4 and automatic land there, while 5
    // counts as dual. The first solve then falls back on NodeMethod and is_mip.
    const int simplex = in.method == kPrimal ? kPrimal : in.method == kDual || in.method == kDetConcurrentSimplex ? kDual : -1;
    if (in.node_method == kBarrier) {
      *first = simplex >= 0 ? simplex : kBarrier;
      *later = kBarrier;
    } else {
      *first = simplex >= 0 ? simplex : in.is_mip ? kDual : kBarrier;
      *later = in.node_method == kPrimal ? kPrimal : kDual;
    }
    return;
  }
  *later = in.node_method == -1 ? kDual : in.node_method;
  if (in.method >= 3 && in.method <= 5) {
    *first = in.threads == 1 ? kDual : in.method;
  } else if (in.method == -1) {
    // All three sizes must reach their threshold. With 3,000,000 nonzeros, 15,000 rows and 50,000
    // columns the first test fails on rows, the second passes, and the result is 5.
    if (in.nonzeros >= kConcurrentNonzeros && in.rows >= kConcurrentRowsCols && in.cols >= kConcurrentRowsCols)
      *first = kDetConcurrent;
    else if (in.nonzeros >= kConcurrentSimplexNonzeros && in.rows >= kConcurrentSimplexRowsCols &&
             in.cols >= kConcurrentSimplexRowsCols)
      *first = kDetConcurrentSimplex;
    else
      *first = kDual;
  } else {
    *first = in.method;
  }
}

RelAlgoInputs rel_algo_inputs(const SolverModel* model) {
  const ModelData* d = model->Data;
  const SolverEnv* env = model->Env;
  RelAlgoInputs in{};
  in.quad_constraints = d->NumQConstrs > 0 || param_int<kRowForceSOCP>(env) != 0;
  // Cleared when quadratic constraints are present or forced, so at most one of the two flags is
  // set.
  in.quad_objective = !in.quad_constraints && (d->NumQNZs > 0 || param_int<kRowForceQP>(env) != 0);
  // SOS or general constraints count even without integer columns. The choice reads this only for
  // a quadratic objective.
  in.is_mip = d->NumIntVars > 0 || d->NumSOS > 0 || d->NumGenConstrs > 0;
  in.method = param_int<kRowMethod>(env);
  in.node_method = param_int<kRowNodeMethod>(env);
  in.threads = param_int<kParThreads>(env);
  in.nonzeros = d->NumNZs;
  in.rows = d->NumConstrs;
  in.cols = d->NumVars;
  return in;
}
