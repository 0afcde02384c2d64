#pragma once
// The fill-reducing ordering's part of the Cholesky factor record: the fields the
// ordering driver reads and writes. The sparse factorization owns this record and
// adds the symbolic and numeric parts beside them.
#include <cstdint>

struct SolverEnv;

struct CholeskyFactor {
  int n;             // dimension
  int NumNormalRows; // rows of the normal-equations part
  int Threads;       // threads of the factorization and of the ordering waves

  // Ordering results
  int* Perm;            // by node: the position at which it is eliminated
  int* InvPerm;         // by position: the node
  std::int64_t PredNnz; // predicted strictly lower nonzeros of the factor
  double PredOps;       // predicted operations: sum over columns of (count incl. diagonal)^2

  // Explicit pattern of the quadratic and KKT modes (attached during an operation):
  // symmetric, both triangles, no diagonal
  std::int64_t* PatStart;  // n + 1
  int* PatIndex;
  double* PatValue;        // off-diagonal values
  double* PatDiag;         // diagonal in factor order

  int MatrixMode;  // 0 normal equations, 1 quadratic, 2 KKT
};

// Matrix modes.
inline constexpr int kFactorNormal = 0;
inline constexpr int kFactorQuadratic = 1;
inline constexpr int kFactorKkt = 2;
