#pragma once
// The barrier state's life cycle and its small vector helpers.
struct SolverEnv;
struct SolverModel;
struct BarrierState;

// Builds the state for the model's current data: scales the data when it holds no
// scale factors, builds the row-wise matrix, copies bounds, costs and right-hand
// sides, counts the classes and allocates every vector. 0 or 10001 (then *out is
// NULL and nothing stays allocated).
[[nodiscard]] int bar_init_state(SolverModel* model, BarrierState** out);
// Releases every owned array and the record; NULL is ignored.
void bar_free_state(SolverEnv* env, BarrierState* state);
// Grows the six history arrays by 100 entries. 0, or 10001 keeping the old arrays.
[[nodiscard]] int barinit_grow_history(SolverEnv* env, BarrierState* state);
// 0 without quadratic objective terms, 1 when every term is diagonal (or the count is
// negative), 2 as soon as one term is off the diagonal.
int bar_q_has_offdiagonal(const SolverModel* model);
// Sum of a[i] b[i], each step a fused multiply-add so every machine counts alike.
double bar_dot(int k, const double* a, const double* b);
// Largest |v[i]|; 0 for k = 0.
double bar_max_abs(int k, const double* v);
