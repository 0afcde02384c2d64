#pragma once
// The shared records of the simplex: the work area a model keeps between solves
// (SimplexWork), its number-typed vectors (WorkBank<Real>), and the LU factor of the
// basis (BasisFactor<Real>). Values of the iteration exist once per number type; the
// model data, bounds, tolerances and copied parameters are doubles in both.
//
// Variables are numbered 0..n-1 for the columns and n+i for the slack of row i.
// VarStatus codes: >= 0 basic (its basis position), -1 at lower, -2 at upper,
// -3 superbasic, -4 fixed or temporarily fixed at lower, -5 temporarily fixed at upper,
// -6 free variable parked by the primal phase one, below -6 rejected candidate (-6 added).
#include <cstdint>
#include <type_traits>

#include "simplex/real.h"

struct SolverEnv;
struct SolverModel;
struct NonbasicRowMatrix;
struct PwlObjective;
template <class Real>
struct DualPricing;
template <class Real>
struct PrimalPricing;
template <class Real>
struct QpState;

// Bases the dual remembers at its shift removals (SimplexWork::RemovalBasis).
inline constexpr int kRemovalBasisRing = 8;

// A vector of capacity given at allocation. Count > 0: sparse, entries Index[k], Value[k];
// 0: empty; negative: dense, Value[i] for every index.
template <class Real>
struct SparseVector {
  int Count;
  int* Index;
  Real* Value;
};

// Lists the entries of v's dense values at positions [from, to) whose magnitude is above
// tol, in position order, from list slot c on; returns the new count. Every slot is
// written and kept only when its entry passes: whether an entry of a dense vector passes
// is a coin toss, and a jump on it would mispredict. Slot c never overtakes the read at
// p >= c, so nothing unread is overwritten.
template <class Real>
int sparse_vector_gather(SparseVector<Real>& v, int from, int to, Real tol, int c) {
  int* const idx = v.Index;  // locals: the stores could otherwise alias the record
  Real* const val = v.Value;
  for (int p = from; p < to; ++p) {
    const Real x = val[p];
    idx[c] = p;
    val[c] = x;
    c += real_abs(x) > tol ? 1 : 0;
  }
  return c;
}

// One row eta of the update file; Idx and Val lie in the factor space.
template <class Real>
struct UpdateEntry {
  int Pos;
  int Len;
  int* Idx;
  Real* Val;
};

// One byte buffer used by the factor: update records and solve scratch between
// factorizations, the factorization's own scratch arrays during one.
struct ScratchArena {
  std::int64_t Capacity;
  std::int64_t Used;
  unsigned char* Buffer;
};

// The LU factor of the basis: P·B·Q = L·U with the steps of the last factorization.
// Right after a factorization every array indexed "by position" is indexed by step
// (the caller renumbers the basis header so that position k is step k):
//   L: unit lower triangular, column k in [LColStart[k], LColStart[k+1]) of
//      LColIdx/LColVal holding (row step > k, multiplier); the same entries by rows in
//      LRowStart/LRowIdx/LRowVal (row k: column steps < k).
//   U: diagonal UDiag[k]; row k's off-diagonal entries in [URowStart[k], URowEnd[k]) of
//      URowIdx/URowVal as (column step > k, value); by columns in UColStart/UColIdx/
//      UColVal: entries of rows >= SingletonSteps in [UColStart, UColNucEnd), then those
//      of rows in [TriangleSteps, SingletonSteps) up to UColEnd.
// After a factorization the factor space holds, from entry 0: U rows, L columns, the
// column-wise U copy, the row-wise L copy; SpaceUsed is their end.
// Recent factorizations of one factor record with the inputs they came from (lufac.cpp).
template <class Real>
struct LuMemo;

template <class Real>
struct BasisFactor {
  int Rows;
  int SlackBasis;  // 1 while the basis is the all-slack basis not yet factored
  Real DropTol;
  int* Header;          // variable in each basis position
  int* RowOfPos;        // row pivoted at each step
  int* PivotPos;        // basis position pivoted at each step
  int* PosOfRow;        // step of each row
  int* StepOfPivotPos;  // step of each basis position
  int* StepOfPos;       // current step of each position (refers to PivotPos' storage)
  int* PosOfStep;       // its inverse (refers to StepOfPivotPos' storage)
  Real* UDiag;
  std::int64_t* LColStart;
  Real* LColVal;
  int* LColIdx;
  std::int64_t* LRowStart;
  Real* LRowVal;
  int* LRowIdx;
  std::int64_t* UColStart;
  std::int64_t* UColEnd;
  std::int64_t* UColNucEnd;
  Real* UColVal;
  int* UColIdx;
  std::int64_t* URowStart;
  std::int64_t* URowEnd;
  std::int64_t* URowCap;
  Real* URowVal;  // base of the factor space's values; U rows begin there
  int* URowIdx;   // base of the factor space's indices
  int LHeadCols;       // row-singleton steps; L columns below it may hold entries
  int TriangleSteps;   // row singletons plus slacks whose rows were clear
  int SingletonEnd;    // steps taken before the nucleus
  int LTailStart;      // L columns from here on may hold entries
  int UColEmptyTop;
  int URowPosCount;
  int* URowPosList;
  int* PosKind;
  int SingletonSteps;
  int SparseFactor;
  Real UNucFill;
  Real USingFill;
  int* LLevelOfPos;  // level of each L column (only with a level height parameter)
  int* LLevelStart;  // bucket start of each level
  int LLevels;       // -1 when not computed
  int* LTLevelOfPos;
  int* LTLevelStart;
  int LTLevels;
  int* SpaceIdx;  // factor space: index part
  Real* SpaceVal;  // factor space: value part
  std::int64_t SpaceSize;
  std::int64_t SpaceUsed;
  std::int64_t SpaceRequest;  // SpaceSize-1, or the size a factorization stated it needs
  int SpaceGrowths;
  ScratchArena Arena;
  int UpdateCount;
  int UpdateNnz;
  int UpdateLimit;
  int UpdatesSinceFactor;
  int SpikeNnzSum;
  UpdateEntry<Real>* Updates;  // in the arena
  int* FirstUpdateOfPos;       // in the arena
  int* WorkList;               // in the arena
  int* WorkMark;               // m, zero between uses
  Real* WorkVal;               // m, zero between uses
  Real* WorkVal2;              // m, zero between uses
  SparseVector<Real> Spike;
  SparseVector<Real> RowSpike;  // arrays in the arena
  int RowSpikePos;
  std::int64_t LNnz;
  std::int64_t UNnz;
  int AvgSpikeNnz;
  int ReleaseState;
  Real WorkWeight;
  Real Work;
  int Phases;  // LuPhase bits of the phases the last factorization went through
  std::int64_t* UColCap;  // capacity end of each column of the column-wise U copy
  int SolvePaths;         // FbtranPath bits of the kernels the last solve ran
  LuMemo<Real>* Memo;     // recent factorizations, replayed when their input recurs
  std::int64_t MemoReplays;  // factorizations taken from the memo
};

// Phases of a factorization, as recorded in BasisFactor::Phases.
enum LuPhase : int {
  kLuRowSingletons = 1,
  kLuClearSlacks = 2,
  kLuColumnSingletons = 4,
  kLuPairBlocks = 8,
  kLuMarkowitz = 16,
  kLuIndexedDense = 32,
  kLuDense = 64,
  kLuDiagBlock = 128,
};

// The number-typed vectors of a work area; one bank per type, only the current one held.
template <class Real>
struct WorkBank {
  Real* RedCost;        // n+m
  Real* BasicValue;     // m+1
  Real* PivotRowAccum;  // n+m, 1e-200 where it holds no value
  Real* DenseWork;      // n+m, zeroed
  Real* RowWork;        // n+m
  SparseVector<Real> PivotRow;  // n+m+1
  SparseVector<Real> PivotCol;  // m+1
  SparseVector<Real> RhoRow;    // m+1
  SparseVector<Real> WorkVecA;  // m+1
  SparseVector<Real> WorkVecB;  // m+1
};

// The dual simplex's pricing state, one per number type. Arrays by basis position have
// m entries, arrays by variable n+m. Pricing values are g * v^2 / weight (v the bound
// violation of the basic variable, g a preference factor), optionally scaled.
template <class Real>
struct DualPricing {
  Real* CostShift;    // n+m: cost shift of every variable (perturbation and shifting)
  Real* Weights;      // m: edge weight of each position (all 1 in scheme 0)
  int* Candidates;    // m: full mode an unsorted list, partial mode sorted largest first
  Real* PriceValue;   // m: pricing value of each position
  int ListCount;      // full: listed candidates; partial: rows left before a rebuild
  double Threshold;   // full mode: the smallest pricing value that stays listed
  int RebuildsLeft;   // partial mode: list rebuilds left before a refactorization
  int SortedCount;    // partial mode: length of the sorted list
  int FullPricing;    // 0 partial, 1 full (never reset during a run)
  int ScaleMode;      // -1 undecided, 1 var/pos scales, 2 pos scale only, else none
  double AvgColCount; // running mean of the entering columns' nonzeros
  double RowWorkSum;  // work of pivot rows since the last scheme reset
  double NormWorkSum; // work of the extra steepest-edge solves since then
  double* PosScale;   // m: scale of each basis position (all 1)
  double* VarScale;   // n+m: scale of each variable (all 1)
  // Scratch of the long-step ratio test, n+m+1 entries each: breakpoints (pivot-row
  // entries), their order, the flip list, slope changes and ratios; and the sort keys of
  // the partial list.
  int* BpIndex;
  int* BpOrder;
  int* FlipList;
  double* BpSlope;
  double* BpRatio;
  double* SortKey;    // m
  int WeightsPending; // a basis change whose edge weights are not yet updated
  int BoundsMoved;    // the last recomputation of the reduced costs moved variables
                      // between their bounds or dropped the artificial bounds: primal
                      // infeasibility is then expected, not a sign of trouble
};

// The primal simplex's pricing state, one per number type. Arrays by basis position
// have m (+1) entries, arrays by variable n+m.
template <class Real>
struct PrimalPricing {
  double InfeasWeight;   // phase-one cost weight (QUOR_PAR_BIGM)
  int ItersSinceFactor;  // iterations since the last factorization
  int Phase;             // 1 until the first feasible basis, then 2
  int MultState;         // 0 multipliers stale; 1 fresh; 2 fresh, a cost-change update pending
  int DualUpdate;        // 1 while the reduced costs are updated after each pivot
  int Composite;         // 1 while phase one keeps the true costs
  int ScaledCols;        // structurals whose pricing score is divided by (length + 0.01)
  int WeightCols;        // columns weighted in the phase-two Harris ratio test; 0 after trouble
  double* RefWeights;    // n+m: pricing weights
  Real* RhsShift;        // m+1: right-hand-side shifts by row
  Real* Multipliers;     // m+1: y by row
  int* CandidateList;    // n+m: partial mode 1 and steepest edge: variables; mode 2: bucket links
  double* BasicRange;    // m+1: upper minus lower bound of the basic variable of each position
  int ListLen;           // steepest edge/devex: list entries; partial pricing: the scan window
  int ScanPos;           // partial mode 1: where the next scan starts
  int ListCount;         // partial mode 1: entries in CandidateList
  double LevelTable[60]; // score thresholds: 0, 58 powers of two from above OptTol, infinity
  int ChosenVar;         // steepest edge/devex: entering variable of the last pick (-1 none)
  int Level;             // steepest edge/devex: LevelTable index of the kept scores
  double EnterRedCost;   // reduced cost of the entering variable
  int RefreshPeriod;     // factorizations between full pricings (0 none, negative when due)
  int ScanRound;         // partial mode 1: scans since the list was built
  int PartialMode;       // 1 candidate list, 2 linked buckets
  int MultCopied;        // 1 once the result getters copied -Multipliers into RedCost
  int BucketHead[101];   // partial mode 2: first variable of each bucket (-1 empty)
  int BucketTail[101];   // partial mode 2: last variable of each bucket (-1 empty)
  double SegmentScale;   // m (m^2 / n)^0.35 / 20, for the pricing switch
  double* DualWeights;   // m: dual steepest-edge weights kept for a later dual run (EXACTNORM 1)
  double PhaseOneTol;    // 1e-7, tightened once to min(PivotTol, 1e-9)
  int ScanCount;         // partial mode 2: entries examined since the last build
  int* BreakRow;         // 2m+2: scratch of the ratio tests (candidate entries)
  double* BreakValue;    // 2m+2: scratch of the ratio tests (ratios, breakpoints)
};

// The simplex work area of one model. Arrays named "referenced" point into the model
// data; all others are owned and released by work_release.
struct SimplexWork {
  double DisplayInterval;
  double LastLogTime;
  double LastLogIter;
  double IterLimit;
  double PriorIters;
  int Precision;  // 0 double, 1 quadruple precision
  int LogLevel;
  int LogObjSign;
  int LogHeaderDone;
  int LogLastKind;
  double IterLogLast;
  double IterLogInterval;
  int SimplexAllocs;
  int LowFactorSpace;  // the factor got less space than first asked for
  int BoundsUnchecked;
  int KindTwo;
  int DataSense;
  int Rows;
  int Cols;
  const std::int64_t* ColStart;  // referenced
  const int* ColLen;             // referenced
  const int* RowIndex;           // referenced
  const double* ColValue;        // referenced
  const char* RowSense;          // referenced
  double* Obj;                   // n+m
  const double* Rhs;             // referenced
  double* Lower;                 // n+m
  double* Upper;                 // n+m
  const char* VarType;           // referenced
  int CutBasisCount;
  char* AdaptFlags;
  int AdaptFirst;
  int AdaptEnd;
  double ObjScale;
  const double* ColScale;  // referenced
  const double* RowScale;  // referenced
  int Status;
  int StatusIndex;
  double DropTol;
  double ObjErrorSum;
  double ObjJumpMax;
  int ObjTracked;
  double ObjValue;
  double PrimalInfeas;
  double ObjConst;
  double ObjShift;
  double ObjBound;
  double ObjProgressMark;
  double WorkFactor;
  double FactorWorkMark;
  double FactorWork;
  int WarmBasis;
  int* VarStatus;  // n+m
  int PrimalResTrouble;
  int DualResTrouble;
  int TroubleCount;
  double FreshTroubleIter;  // TotalIters at the last trouble on a fresh factor
  int FreshTroubleRepeats;  // such troubles since then
  int SnapSide;
  int SnapRestored;
  int RunState;
  int SnapGrade;
  int* SnapStatus;  // n+m
  double* StartX;   // n+m or none
  double MaxBasicCost;
  double DualResidual;
  std::int64_t* RowStart;  // m+1
  int* RowLen;             // m
  int* RowColIndex;
  double* RowValue;
  NonbasicRowMatrix* RowMat;
  WorkBank<double> Bank;
  WorkBank<Quad> BankQ;
  char* BasicBoundCode;  // m
  int* SuperMark;        // n+m, zeroed
  int Recheck;
  int FactorWord;
  int StartKind;
  double Iters;
  double TotalIters;
  double PerturbCheckIter;
  double CutoffIter;
  double CutoffRefactorIter;  // TotalIters + 1 at the cutoff check's last refactorization request
  int RefactorCount;
  int ListCursor;
  int LargeValues;
  int ArtBoundCount;
  // The dual left its artificial bounds by cost shifts instead of handing over to the
  // primal: it does not go back onto them in this run.
  int ArtBoundsShifted;
  int InfeasCount;
  double DualInfeas;
  double DualInfeasMax;
  int FreeNonbasicCount;
  int ParkedCount;
  int LeaveRow;
  int EnterVar;
  double PivotByCol;
  double MaxVal;
  double RhoNorm2;
  double EnterValue;
  int EnterOldStatus;
  int EnterDown;
  int LeaveVar;
  int DegenCount;
  int DegenMark;
  int PerturbState;
  double PerturbBase;
  double Perturb;
  double CostScale;
  int Side;
  int PrimDualSwitch;
  int PerturbBudget;
  int PrimalShiftsRemoved;  // perturbations the primal removed in this run; it perturbs no more after one
  int PerturbIter;
  double InfBound;
  int LogLines;
  int StallLines;
  double FeasTol;
  double OptTol;
  double MarkowitzTol;
  double PivotTol;
  double BigTol;
  double ZeroTol;
  double Cutoff;
  int LuInterval;
  std::int64_t Nonzeros;
  int ObjNonzeros;
  int ObjSingle;
  double ObjMinAbs;
  int Pricing;
  int PricingScheme;
  int ExactNorm;
  int ExactNormDone;
  // 1 from a warm start whose kept dual norms were loaded into the pricing weights until
  // the first recomputation, which computes only the missing ones.
  int WeightsKept;
  int EndFactor;
  int NonDegenFlip;
  double DevexWork;
  double DevexRatioSum;
  int DevexCount;
  int DevexAgings;
  char* NonbasicFlag;  // n+m
  int RejectCount;
  int* RowScratch;  // m
  int RejectMinRow;
  int RejectBestVar;
  double RejectMinPivot;
  int* SuperIndex;
  double* SuperValue;
  int SuperCount;
  int TempFixCount;
  int TempFixCap;
  int* TempFixList;
  int PwRatio;
  int RowsPow;
  BasisFactor<double>* Factor;
  DualPricing<double>* DualPricingD;
  PrimalPricing<double>* PrimalPricingD;
  QpState<double>* QpStateD;
  PwlObjective* Pwl;
  BasisFactor<Quad>* FactorQ;
  DualPricing<Quad>* DualPricingQ;
  PrimalPricing<Quad>* PrimalPricingQ;
  QpState<Quad>* QpStateQ;
  SolverModel* OwnerModel;
  double WatchIter;
  int WatchVar;
  int WatchPeriod;
  int WatchRepeats;
  // Bases at which the dual removed its shifts to confirm optimality in this run (a
  // ring of signatures): one seen again means removal and re-shifting go round a
  // cycle, and the primal finishes the run instead.
  std::uint64_t RemovalBasis[kRemovalBasisRing];
  int RemovalBasisCount;
  int SmallPivotTries;
  int CrossoverState;
  int DiagQ;
  int Lu2x2Tries;
  int Lu2x2;
  int IntBasis;
  int IntBasisCount;
  int IntBasisN;
  int IntBasisIter;
  int* IntBasisMark;
  void* IntPoints;
  int SiftChoice;
  int DualSuperCount;
  int* DualSuperList;
  // The breakpoint lists of the branching estimates read from a tableau row, kept
  // between calls: EstimateCap entries for each direction.
  void* EstimateBuf;
  std::int64_t EstimateCap;
  // Copied from the environment by the builder, so that the kernels need no parameter
  // layer: the L level-schedule switch, the sub-MIP depth of the environment, the factor
  // space growths the model remembers from earlier runs, and the environment itself.
  int LHeight;
  int SubMipLevel;
  int RememberedGrowths;
  SolverEnv* Env;

  // The bank and the factor slot of one number type.
  template <class Real>
  WorkBank<Real>& bank() {
    if constexpr (std::is_same_v<Real, double>)
      return Bank;
    else
      return BankQ;
  }
  template <class Real>
  DualPricing<Real>*& dual_pricing() {
    if constexpr (std::is_same_v<Real, double>)
      return DualPricingD;
    else
      return DualPricingQ;
  }
  template <class Real>
  PrimalPricing<Real>*& primal_pricing() {
    if constexpr (std::is_same_v<Real, double>)
      return PrimalPricingD;
    else
      return PrimalPricingQ;
  }
  template <class Real>
  BasisFactor<Real>*& factor() {
    if constexpr (std::is_same_v<Real, double>)
      return Factor;
    else
      return FactorQ;
  }
};

// The simplex work area a model keeps between solves (NULL: none).
SimplexWork* work_model_simplex(const SolverModel* m);

// Frees a work area with its factors, banks, sparse vectors and owned arrays, and clears
// the slot; an empty slot is accepted. The model's work_free is to hand its slot here.
void work_release(SimplexWork** slot);
// The same for a model's slot (&model->Simplex, which holds the work area untyped).
void work_release(void** slot);
// Frees the LU factors of both number types and clears their slots.
void work_free_factor(SimplexWork* w);
// Free the arrays of a sparse vector of the double or the quadruple bank and clear it.
void work_free_sparse_vector(SolverEnv* env, SparseVector<double>* v);
void work_free_sparse_vector_quad(SolverEnv* env, SparseVector<Quad>* v);
// Frees the vectors and arrays of a bank and clears it.
template <class Real>
void work_free_bank(SolverEnv* env, WorkBank<Real>& bank);
