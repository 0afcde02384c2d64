#pragma once
// The working record of one interior-point run: counts and classes of the variables,
// copies of bounds, costs and right-hand sides (lower bounds shifted to zero before the
// start), the iterate (x, y, z, s, w, tau, kappa), residuals and objectives, the
// per-iteration history with the best iterate, two direction slots, the scaling
// diagonals handed to the factorization, tolerances and work meters.
//
// Index spaces: columns 0 .. n-1, then one row slack per row at n + i. Variable
// classes (one byte per column and per row slack): bit 1 a finite lower bound (for a
// row slack: an inequality row), bit 2 a finite upper bound. The first part of the
// record is what the A A' pattern and the ordering read.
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

  // ---- The iteration's part ----

  // Counts and modes
  int FactorRows;     // rows that enter the normal equations
  int Homogeneous;    // 1 while the homogeneous self-dual form (tau, kappa) is in use
  double StartFloor;  // lower limit of the starting shifts; raised by a restart
  int Iter;           // current iteration, -1 before the first
  int Careful;        // NumericFocus > 1: stronger damping, no refinement tolerance
  int CrossoverNext;  // a crossover follows (no quadratic terms, no cones)

  // History, one entry per iteration
  int HistCap;
  double* HistPobj;
  double* HistPres;
  double* HistDobj;
  double* HistDres;
  double* HistMu;
  double* HistMuH;
  int BestIter;  // iteration of the saved best iterate, -1 none
  double MinPres, MinDres, MinMu;
  double BestQ;  // complementarity measure of the best iterate
  // Best iterate without the lower-bound shift and tau: x (n + m), y (m), z (n + m), w (n)
  double* BestX;
  double* BestY;
  double* BestZ;
  double* BestW;
  int LastGoodStep;  // iteration + 1 of the last step whose damped product exceeded 5e-5
  int RestartIter;   // iteration + 1 of the last restart, 0 none

  // Objectives
  double Cutoff;     // Cutoff loosened by 1e-6 relative, or 1e100
  double Pobj, Pnum, Dobj, Dnum;
  double Sense;      // objective sense of the model
  double ShowSense;  // multiplies logged objectives
  double ObjConstant;  // the model's objective constant (stored form)

  // Norms of the data
  double NormB, MaxB, NormC, MaxC;

  // Residuals of the current iterate: the plain ones are divided by tau
  double PresAll, PresAllRaw, Pres, PresRaw, Dres, DresRaw, Ures, UresRaw;
  double Pviol, Dviol;
  double DualBound;  // best dual objective seen while the dual violation was tiny
  double MuH, Mu;

  // Class counts
  int NUpper, NLower, NFree, NCompl;

  // Norms of the iterate after the last step
  double SumX2, SumY2, SumZ2, MaxX, MaxZ;
  double FreeReg;   // regularisation of free columns
  double FreeStep;  // norm of the primal step over free columns

  // Tolerances
  double Tol, Ptol, Dtol, PtolRel, DtolRel, RefineTol;

  // Correctors
  int MaxCorrectors;
  int WeightTrials;

  // Work: meters of the factorization, predictor, first corrector, further correctors,
  // step, set-up, ordering, symbolic analysis and crossover
  WorkMeter Meters[9];
  double IterWork;  // one sweep over the matrix: 2 x its nonzeros
  double WorkMark;  // predicted-work mark

  // Steps
  double AlphaP, AlphaPTry, AlphaD, AlphaDTry;
  int SameStep;
  double StepHist[3];

  // Data copies (scaled model units)
  double* Lower;  // n; lower bounds before the shift
  double* Upper;  // n; for two-sided columns the range
  double* Cost;   // n
  double* Rhs;    // m; '<' rows capped at 1e30
  double ObjOffset;  // constant gathered by the lower-bound shift
  double ObjScale;   // objective scale of the model data
  int UpperFirst, UpperEnd;  // columns in which upper bounds are handled
  double MaxUpper;           // largest magnitude of a finite upper bound
  double* Qdiag;             // n; diagonal of Q when every term is diagonal, else NULL
  unsigned char* VarClass;   // n + m
  double* ColValue;          // n; common coefficient of a column, 0 when they differ
  double* ZeroRhs;           // n + m zeros

  // Iterate
  double* X;  // n + m
  double* Y;  // m
  double* Z;  // n + m
  double* S;  // n
  double* W;  // n
  double Tau, Kappa;

  // Directions: slot 0 predictor (then the combined direction), slot 1 corrector
  double* Dx[2];  // n + m
  double* Dy[2];  // m
  double* Dz[2];  // n + m
  double* Ds[2];  // n
  double* Dw[2];  // n
  double DtauP[2], DtauD[2], DkappaP[2], DkappaD[2];
  double SolveErr[4];  // e_p and e_d of slot 0, then of slot 1
  double* HomU;  // n + m, made when the homogeneous form is entered
  double* HomV;  // m
  double HomErr[2];

  // Residual and right-hand-side vectors
  double* Rp;  // m
  double* Rd;  // n + m
  double* Ru;  // n
  double GapRes;
  double* CompRhs;   // n + m
  double* CompRhsU;  // n
  double* SolveRhs;  // n + m
  double CompRhsTk;

  // Scaling diagonals handed to the factorization
  double* Diag;   // n + m
  double* Theta;  // n + m

  // Work vectors of the direction solves and their refinement (n + m each; RefSx holds
  // 2 (n + m)): residual blocks, corrections and the candidate's residual, zero
  // between uses; RefSy is the solve's own scratch
  double* RefX;
  double* RefY;
  double* RefDx;
  double* RefDy;
  double* RefSx;
  double* RefSy;
};

// Meters of BarrierState::Meters.
inline constexpr int kMeterFactor = 0;
inline constexpr int kMeterPredictor = 1;
inline constexpr int kMeterCorrector1 = 2;
inline constexpr int kMeterCorrectors = 3;
inline constexpr int kMeterStep = 4;
inline constexpr int kMeterSetup = 5;
inline constexpr int kMeterOrdering = 6;
inline constexpr int kMeterSymbolic = 7;
inline constexpr int kMeterCrossover = 8;

// Variable class bits.
inline constexpr unsigned char kClassLower = 1;
inline constexpr unsigned char kClassUpper = 2;
