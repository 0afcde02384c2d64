#pragma once
// The interior-point state as far as the ordering and the A A' pattern use it. The
// barrier set-up owns this record and will grow it with the iteration's vectors;
// the fields here are the ones the pattern builder, the cone patterns and the
// ordering driver read and write.
#include <cstdint>

#include "runtime/meter.h"

#if defined(__x86_64__) || defined(__i386__)
using BarQuad = __float128;
#else
using BarQuad = long double;
#endif

struct BarrierState {
  // Dimensions
  int NumRows;
  int NumCols;
  int FirstOrdinaryCol;  // first column that belongs to no cone

  // Dense columns and dense cones, taken out of A D A' as nodes of their own
  int NumDense;
  int* DenseIndex;   // by column: its dense-node index, -1 for a sparse column
  int* DenseColumn;  // by dense node: its column, or NumCols + c for cone c

  // The A A' pattern: NumRows + NumDense nodes, rows first; both triangles, no
  // diagonal, each list ascending
  int AatNodes;
  std::int64_t* AatStart;  // AatNodes + 1
  int* AatIndex;
  std::int64_t AatNnz;

  // Ordering
  int OrderRetry;       // 1: a cheaper ordering of the augmented graph exists; redo the set-up
  WorkMeter OrderMeter;

  // Cones: members of cone c are the columns ConeStart[c] .. ConeStart[c + 1] - 1
  int NumCones;
  int* ConeStart;     // NumCones + 1
  int* ColCone;       // by column: its cone, -1 when in none
  int* ConeDense;     // by cone: its dense-node index, -1 when none
  BarQuad* ConeScale; // by cone, preset 1
  // Per cone the sorted union of its members' rows, with one value per entry
  std::int64_t* ConePatStart;  // NumCones + 1
  int* ConePatRow;
  double* ConePatValue;
  // Big-cone filter (only when built): by row the big cone containing it (-1 else),
  // and per cone its pattern without the big cone's rows (the big cone keeps all)
  int* RowBigCone;
  std::int64_t* ConeFiltStart;  // NumCones + 1
  int* ConeFiltRow;
};
