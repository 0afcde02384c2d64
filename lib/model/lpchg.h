#pragma once
// Checks of values handed to model creation and changes. Each returns 0 or 10003
// with its message written on the environment (only into an empty message).
#include <cstdint>

struct SolverEnv;

// NaN among n values: "Element %d of a double array is Nan.". A NULL array passes.
int lpchg_check_nan_array(SolverEnv* env, std::int64_t n, const double* values);
// NaN or infinity among n values: "Element %d of a double array is Nan or Inf.".
int lpchg_check_finite_array(SolverEnv* env, std::int64_t n, const double* values);
// NaN or infinite value: "Double value is Nan or Inf.".
int lpchg_check_finite_value(SolverEnv* env, double value);
// Each type, in either case, one of B, C, I, N, S: else "Invalid variable type '%c'".
int lpchg_check_vtypes(SolverEnv* env, int n, const char* vtype);
