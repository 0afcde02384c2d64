#pragma once
// The feasibility pump (source 28): alternately rounds the relaxation point and solves
// an LP for the relaxation point nearest the rounding (a distance objective over the
// integer columns), with flips when a rounding repeats, random perturbation when the
// integer violation stalls, and sub-MIPs over the columns that stopped moving.
#include <cstdint>

#include "heuristics/heuroutcome.h"

struct MipNode;
struct WorkerContext;
struct WorkTimer;

// Sum of |v_j - round(v_j)| over the columns of type 'B', with mode 2 also 'I'.
double pump_int_violation(int count, int mode, const char* types, const double* values);
// 1 when every integer column (type not 'C') is within 1e-5 of an integer (1 for none).
int pump_is_integral(const double* values, int count, const char* types);

// The road one pump run took, for the tests that prove its branches.
struct PumpPath {
  int twins = 0;         // columns added for general integers of more than two values
  int lp_solves = 0;     // pump LPs solved
  int cycles = 0;        // passes whose rounding repeated the one before
  int first_flips = -1;  // columns the first of them flipped
  int passes = 0;        // the pass count reported
};

// Runs PumpPasses passes from node's optimal relaxation: nothing when PumpPasses is
// below 1; a line and nothing more on a model with SOS or quadratic constraints; one
// pass tests the relaxation point alone. *best (may be null): the sub-MIPs' accepted
// objective or 1e100. gen (may be null: one seeded from Seed) drives the penalty search
// that repairs the roundings. *path (may be null): the road taken. 0, 10001, 10011, or
// the error of a pump LP, a repair or a sub-MIP.
[[nodiscard]] int pump_heuristic(MipNode* node, WorkerContext* worker, double* best, WorkTimer* work,
                                 HeurOutcome* outcome, std::uint64_t* gen = nullptr, PumpPath* path = nullptr);
