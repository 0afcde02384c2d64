#pragma once
// The linear rows and bounds of a model in the caller's units, row-wise, each row in
// '<=' form ('>' rows negated, '=' rows kept as equations): what the IIS filters read,
// whatever scaling or stored signs the model data has.
#include <cstdint>
#include <vector>

#include "runtime/malloc.h"

struct SolverEnv;
struct SolverModel;

// A tracked vector of n values v (throws std::bad_alloc when memory runs out).
template <class T>
EnvVector<T> iis_vector(SolverEnv* env, std::size_t n, T v = T()) {
  return EnvVector<T>(n, v, EnvAllocator<T>(env));
}

struct IisRows {
  explicit IisRows(SolverEnv* env)
      : beg(EnvAllocator<std::int64_t>(env)), ind(EnvAllocator<int>(env)), val(EnvAllocator<double>(env)),
        rhs(EnvAllocator<double>(env)), sense(EnvAllocator<char>(env)), lb(EnvAllocator<double>(env)),
        ub(EnvAllocator<double>(env)), vtype(EnvAllocator<char>(env)) {}
  int n = 0, m = 0;
  EnvVector<std::int64_t> beg;  // m + 1
  EnvVector<int> ind;
  EnvVector<double> val;
  EnvVector<double> rhs;        // '<=' form
  EnvVector<char> sense;        // '<' or '='
  EnvVector<double> lb, ub;     // bounds, infinite ones as -1e30 / 1e30 or beyond
  EnvVector<char> vtype;        // 'C', 'B', 'I', 'S', 'N'
};

// Reads the model's current data. 0 or 10001.
[[nodiscard]] int iis_read_rows(SolverModel* model, IisRows* r);
