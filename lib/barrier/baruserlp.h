// The LP in the caller's terms (the model data read through the attribute getters, rows
// in the caller's senses), as the barrier's sub-solves read and change it.
#ifndef QRX_BARRIER_BARUSERLP_H
#define QRX_BARRIER_BARUSERLP_H

#include <cstdint>

#include "runtime/malloc.h"

struct SolverModel;

struct BarUserLp {
  int n = 0, m = 0;
  std::int64_t nnz = 0;
  EnvBuffer<double> obj, lb, ub, rhs, val;
  EnvBuffer<char> sense;
  EnvBuffer<std::int64_t> beg;  // n + 1 column starts
  EnvBuffer<int> len, ind;

  // Reads the model; 0 or QRX_ERROR_OUT_OF_MEMORY.
  [[nodiscard]] int load(SolverModel* model);
  // s = rhs - A x.
  void slacks(const double* x, double* s) const;
  // Room of row i in its '<' form (negative when violated); 0 for '='.
  double room(int i, const double* s) const {
    const char c = sense[static_cast<std::size_t>(i)];
    return c == '<' ? s[i] : c == '>' ? -s[i] : 0.0;
  }
  // The largest row violation of the slacks s.
  double violation(const double* s) const;
};

#endif
