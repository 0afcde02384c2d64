#pragma once
// The model records: SolverModel (the handle of every model call) and ModelData
// (the problem in its stored column-wise form), with the per-model attribute table
// and the solve statistics that live beside them.
//
// Stored form, which every reader of ModelData relies on:
//  - the objective is a minimisation: for ObjSense -1 the linear objective, the
//    quadratic objective terms and ObjCon are stored negated (the sense is kept);
//  - rows of sense '>' carry negated coefficients and right-hand side (GreaterRows 1);
//  - while scaled, columns with an infinite lower and a finite upper bound may be
//    stored negated (NegatedCols 1, ColNegated per column);
//  - bounds at or beyond 1e20 loaded through creation are stored as -1e30 / 1e30;
//  - per-column arrays are sized for variables plus constraints (ColCap);
//  - column j holds entries ColStart[j] .. ColStart[j] + ColLen[j] - 1.
// Every array is taken from the environment's tracked allocator and owned by the
// record that points at it, unless its comment says otherwise.
#include <atomic>
#include <cstdint>

#include "runtime/malloc.h"
#include "runtime/status.h"

struct SolverEnv;
struct SolverModel;

// The interior-point result of a model in the caller's units: x and slack as the
// attributes read them, rc in the minimisation form and pi with the sign of the
// simplex's row duals (RC = sense x rc, Pi = -sense x pi). The record owns x, slack,
// pi, rc and aux.
struct BarrierResult {
  int Status;        // final model status of the run (1 after a reset)
  double* X;         // columns
  double* Slack;     // rows
  double* Pi;        // rows
  double* RC;        // columns
  double* QCSlack;   // not owned
  void* Aux;
  double ObjPrimal;  // objective sense x final primal objective
  double ObjDual;
  double ResPrimal;
  double ResDual;
  int Iterations;
  int BetterBound;   // optimal although a larger dual bound was seen during the run
  int Threads;
  int PiQc;          // entries of Pi past the rows: the quadratic constraints' duals
  int QcpDualTried;  // a failed attempt at the quadratic constraints' duals
  int QcpDualWarned; // the QCPDual warning was printed
};

// The result of a solve of a quadratic objective by the simplex, in the caller's units
// and signs. One block holds the arrays; the record owns it.
struct QpSolution {
  int Status;                // the solve status the result belongs to
  int NumVars;
  int NumConstrs;
  int Side;                  // 0 primal start, 1 dual start
  double ObjVal;             // with the sense applied
  double* X;                 // NumVars
  double* RC;                // NumVars
  double* Slack;             // NumConstrs
  double* Pi;                // NumConstrs
  int* VBasis;               // NumVars: 0 basic, -1 lower, -2 upper, -3 superbasic
  int* CBasis;               // NumConstrs: 0 basic, -1 nonbasic
};
struct SavedSolutionStore;   // found solutions of a MIP solve
struct PendingChanges;       // queued changes of the next update
struct WarmStart;            // basis and start vectors given or kept
struct IisResult;            // last irreducible inconsistent subsystem
struct GenConstrRecord;      // one general constraint
struct ArraySet;             // rows of per-objective / per-scenario vectors
struct StrHash;              // string hash of a name index
struct ThreadRecord;         // a started thread
struct ThreadPool;           // the model's pool of worker threads
struct AsyncProgress;        // progress values of an asynchronous solve

inline constexpr std::uint32_t kModelCheckWord = 0x231d8a78u;

// Value conventions.
inline constexpr double kSolverInfinity = 1e100;   // the solver's infinity
inline constexpr double kNotAvailable = 1e101;     // "no value" in attribute data
inline constexpr double kStoredInfBound = 1e30;    // stored form of a huge loaded bound
inline constexpr double kLoadHugeBound = 1e20;     // loaded bounds at or beyond become 1e30

// Bits of ModelData::InfFlags.
inline constexpr unsigned char kInfLower = 1;
inline constexpr unsigned char kInfUpper = 2;

// Object kinds of attributes (and of everything counted per kind).
enum ObjectKind : std::int32_t {
  kKindModel = 0,
  kKindVar = 1,
  kKindConstr = 2,
  kKindSOS = 3,
  kKindQConstr = 4,
  kKindGenConstr = 5,
};

// Data types of attributes.
enum AttrType : std::int32_t { kAttrChar = 0, kAttrInt = 1, kAttrDbl = 2, kAttrStr = 3 };

// Function shapes of attribute rows. A negative length means every object of the
// row's kind (one value for a scalar row); scalar rows get start 0, length -1 and
// no list. Each returns 0 or an error code.
using AttrGetter = int (*)(SolverModel* model, int reserved, int start, int len, const int* list,
                           void* out);
using AttrSetter = int (*)(SolverModel* model, int start, int len, const int* list,
                           const void* in);
using AttrOnDemand = AttrSetter;   // computes a group of values and binds its rows

// A model's run-time copy of one attribute row, bound to model data or results.
struct ModelAttr {
  const char* Name;          // the row's text, not copied
  int Index;                 // row number in attrinit
  int Type;                  // AttrType
  int Kind;                  // ObjectKind
  int Settable;
  int Result;                // unbound by attributes_unbind_results
  AttrOnDemand OnDemand;
  AttrGetter Getter;
  AttrSetter Setter;
  // Scalar: address of the value (int, double or char* inside a record of the model).
  // Array: address of the model's pointer to the array, so reallocation is followed.
  void* Value;
  const int* Count;          // array binding: address of the object count; else NULL
};

struct ModelAttrTable {
  StrHash* NameIndex;        // the environment's index, shared, not owned
  int Count;                 // number of attributes
  ModelAttr* Rows;           // one per attribute, in attrinit order
  void* Remote;              // remote models only: the remote client's attribute cache (remote/); none made yet
};

// Statistics of the last LP solve, allocated with the model. Result attributes
// bind into its counters.
struct SolveStats {
  double* X;                 // primal vector kept by a solve (owned)
  double* FarkasDual;        // dense over the linear constraints, computed on first read
  double* UnbdRay;           // dense over the variables, computed on first read
  double* Extra;             // a further owned array
  double IterCount;
  double IterCount0;
  int BarIterCount;
  double ObjVal;             // objective value bound to ObjVal after a solve
  // With InfUnbdInfo, the objective of the point where a simplex run stopped with its
  // proof of infeasibility or unboundedness; bound to ObjVal for those statuses.
  double EndPointObjVal;
  double FarkasProof;        // 0 until computed
  int ConcurrentWinMethod;   // -1 when none
  double Dbl[17];            // set to -1.0 by the clear
  int Int[10];               // set to -1 by the clear
  // Solution quality of a continuous solution (see model/quality.h): 0 never
  // computed, 1 computed while output was silent, 2 while it was on.
  int QualityState;
  double Quality[23];        // MaxVio, then the maxima, then the sums; -1 after the clear
  int QualityIndex[11];      // the indices of the eleven maxima; -1 after the clear
};

struct ModelData {
  // Sizes and flags
  int Kind;                  // 0 for data made by creation and building calls
  int ObjSense;              // 1 minimise, -1 maximise
  int NumConstrs;
  int NumVars;
  std::int64_t NumNZs;
  int NumSOS;
  int NumQConstrs;
  int NumCones;
  int ConeForm;              // 1: every quadratic constraint is a cone -head^2 + sum member^2 <= 0
  int NumIntVars;            // types other than 'C'
  int NumBinVars;
  int ObjBounded;            // -1 not computed, 1 bounded, 0 not
  int NegatedCols;           // 1 negated columns in force, -1 none needed, 0 not examined
  int GreaterRows;           // 1 some row has sense '>', -1 none
  int ResetFlag;             // cleared by reset

  // Objective
  double* Obj;               // over ColCap
  double* ObjAux;            // array that follows the objective
  double ObjCon;             // stored (negated for a maximisation)
  int NumObj;                // multi-objective part (read as at least 1)
  int MultiObj;              // multi-objective indicator (IsMultiObj)
  int ObjNCap;               // objectives the per-objective arrays hold
  ArraySet* ObjN;            // rows in the user's sign, as wide as ColCap
  double* ObjNCon;
  double* ObjNWeight;
  int* ObjNPriority;
  double* ObjNRelTol;
  double* ObjNAbsTol;
  char** ObjNName;
  int NumScenarios;          // multi-scenario part
  int ScenCap;               // scenarios the name array holds
  ArraySet* ScenLB;          // column sets as wide as ColCap, ScenRHS as RowCap;
  ArraySet* ScenUB;          // 1e101 keeps the base model's value
  ArraySet* ScenObj;
  ArraySet* ScenRHS;
  char** ScenName;

  // Constraint matrix, column-wise
  std::int64_t* ColStart;    // ColCap + 1 entries
  int* ColLen;               // ColCap entries
  int* RowIndex;             // NzCap entries
  double* ColValue;          // NzCap entries

  // Row-wise copy, built on demand and dropped when the data changes
  std::int64_t* RowStart;
  std::int64_t* RowEnd;
  std::int64_t* RowAux;
  int* RowColIndex;
  double* RowValue;

  // SOS part
  int SOSSorted;
  int* SOSType;
  int* SOSStart;             // NumSOS + 1 entries
  int* SOSMember;
  double* SOSWeight;
  int* SOSAux1;
  int* SOSAux2;

  // Per-variable occurrences in the quadratic constraints and bilinear rows (constraint,
  // partner or -1, coefficient; bilinear row k is constraint NumQConstrs + k), and the
  // single-product subset, each list by partner (SPOcc NULL when empty). Kept with the
  // row-wise copy (model/rowmatrix.h); NULL without quadratic constraints and bilinear rows.
  int* QOccStart;            // NumVars + 1
  int* QOccConstr;
  int* QOccPartner;
  double* QOccCoef;
  int* SPOccStart;           // NumVars + 1
  int* SPOccConstr;
  int* SPOccPartner;
  double* SPOccCoef;

  // General constraints
  int NumGenConstrs;
  GenConstrRecord** GenConstrs;

  // Quadratic objective, stored twice over in minimisation form: term k adds
  // QVal[k] / 2 * x[QRow[k]] * x[QCol[k]] to the objective the solvers minimise
  int NumQNZs;
  int* QRow;
  int* QCol;
  double* QVal;

  // Quadratic constraints
  int NumQCNZs;
  int* QCLinStart;           // NumQConstrs + 1
  int* QCLinInd;
  double* QCLinVal;
  int* QCQuadStart;          // NumQConstrs + 1
  int* QCQuadRow;
  int* QCQuadCol;
  double* QCQuadVal;
  char* QCSense;
  double* QCRhs;

  // Bilinear rows (built by nonconvex and presolve procedures)
  int NumBilinear;
  int* BLStart;
  int* BLInd;
  double* BLVal;
  int* BLVar1;
  int* BLVar2;
  double* BLCoef;
  char* BLSense;
  double* BLRhs;
  int* BLFirstRow;           // NumBilinear + 1: first linearisation row of each; NULL until added
  int BLAuxCol;              // the auxiliary column of placeholder linearisation rows; 0 while none

  // Further parts
  int SubMipFlag;            // set by sub-MIP and presolve solves; counts as MIP
  int SolveAsMip;            // a continuous model solved as a MIP or NLP
  double* ConeAux1;
  int* ConeAux2;
  // Piecewise-linear objective: the user form (breakpoints as given, per variable
  // PWLStart/PWLCount into PWLX/PWLY) and the segment form built from it at update
  // (minimisation terms, cut to the bounds: per variable PWLSegStart/PWLSegCount into
  // PWLSlope/PWLIntercept/PWLRightEnd). A slope of 1e30 or more marks a piece where
  // the function is +infinity; its intercept holds the value at its left end.
  double PWLObjShift;        // constant of terms folded into Obj; ObjCon excludes it
  int NumPWLObjVars;         // variables with points
  int NumPWLInUse;           // variables in segment form
  int NumPWLDiscontinuous;   // variables in segment form whose function is not convex
  int PWLInvalid;            // the last conversion failed: the segment form is incomplete
  int* PWLStart;             // ColCap
  int* PWLCount;             // ColCap; points per variable (0: none)
  double* PWLX;
  double* PWLY;
  int* PWLSegStart;          // ColCap
  int* PWLSegCount;          // ColCap; 0: not in segment form
  signed char* PWLKind;      // ColCap; 0 not in segment form, 1 non-convex, 2 convex
  double* PWLSlope;
  double* PWLIntercept;
  double* PWLRightEnd;

  // Right-hand sides, senses and bounds
  double* Rhs;               // RowCap
  char* Sense;               // RowCap; '<', '>' or '='
  double* Lb;                // ColCap
  double* Ub;                // ColCap

  // Capacities
  int ColCap;
  int RowCap;
  std::int64_t NzCap;
  int SOSCap;
  int SOSMemberCap;
  int QCCap;
  int QCNzCap;
  int GenConstrCap;
  int QCap;
  int IsScaled;

  // Scaling
  double* RowScale;          // points into ColScale; not owned
  double* ColScale;          // columns then rows; NULL while unscaled
  double ObjScale;           // 1.0 while unscaled
  double* KeptScale;
  int NumKeptScale;
  double KeptObjScale;
  signed char* ColNegated;   // 1 for a column stored negated; NULL when none

  // Types and names
  unsigned char* InfFlags;   // kInfLower | kInfUpper per column
  char* VType;               // 'C', 'B', 'I', 'S', 'N'
  char* ModelName;           // owned; NULL when none
  char** ConstrNames;        // into NameArena (or the caller's, see model_load_core)
  char** VarNames;
  char** QCNames;
  std::int64_t NumTagged;
  char** CTags;              // into TagArena; NULL entries are untagged
  char** VTags;
  char** QCTags;
  int NumNamedConstrs;
  int NumNamedVars;
  Arena* TagArena;
  Arena* NameArena;
  StrHash* VarIndex;
  StrHash* ConstrIndex;
  StrHash* QCIndex;
  int NextVarNumber;         // default names "C%d" of added variables continue here
  int NextConstrNumber;      // default names "R%d" (and "RgR%d") continue here

  // Cones: cone k holds members ConeMember[ConeStart[k] .. ConeStart[k+1]-1]
  int* ConeStart;            // ConeCap + 1
  int* ConeMember;
  int ConeCap;
  int ConeMemberCap;
  // Capacities of the quadratic-constraint parts and of the bilinear rows
  int QCLinCap;
  int QCQuadCap;
  int BLCap;
  int BLLinCap;
  char** BLNames;            // into NameArena; NULL entries are unnamed
  // The method (1 to 3) that made the current or kept scale factors; 0 unscaled.
  int ScaleMethod;
};

// A row of this sense held in its own '>' orientation: '>' rows are stored negated only
// once the data turned them (GreaterRows 1), so a reader wanting the '<' form turns
// such a row itself.
inline bool model_greater_unturned(const ModelData* d, char sense) { return sense == '>' && d->GreaterRows != 1; }

// Records of the layers above the model (simplex work, presolve result, MIP search, cuts,
// concurrent run) are held as void*, NULL until their owner makes one; the header that
// defines each record has its typed accessor (work_model_simplex, tree_model_mip, ...).
struct SolverModel {
  // Identity and state
  std::uint32_t CheckWord;   // kModelCheckWord while valid, 0 once freed
  // 1 while an optimize of this model runs. Atomic: an asynchronous solve clears it on
  // its own thread while the caller's thread checks it.
  std::atomic<int> Optimizing;
  int InCallback;            // 1 while a user callback of this model runs
  int RemoteId;              // > 0 for a model living on a compute server
  int Recording;             // calls on this model are recorded
  SolverModel* Root;         // itself for a model made through the interface
  // 1 on a MIP search's own relaxation model: no user reads its warm-start record, so an
  // update may leave out what the next solve of it would drop anyway.
  int SearchRelaxation;
  SolverModel* SolveTarget;
  int Status;
  double ZeroCell;           // 0.0
  double InfCell;            // 1e100
  double Runtime;
  double Work;
  double RunVTime;
  std::uint64_t Seed;
  std::atomic<int> AsyncActive;  // 0 none, 1 requested, 2 its thread runs
  ThreadRecord* AsyncThread;
  AsyncProgress* Progress;   // values read while the asynchronous solve runs
  void* RootCache;           // the MIP root's piecewise-linear reduced costs (QUOR_PAR_PWLRC); NULL none

  // Data and work areas
  void* Simplex;             // SimplexWork (simplex/work.h): the simplex work area
  ModelData* Data;           // never NULL for a valid local model
  ModelData* Scaled;
  ModelData* Aux;
  SolverEnv* Env;
  int OwnsEnv;
  SolverEnv** ConcurrentEnvs;
  int NumConcurrentEnvs;
  SolverEnv** MultiObjEnvs;
  int NumMultiObjEnvs;
  double UpdateWork;
  ThreadPool* Pool;          // sub-models share their root model's pool (model_pool)

  // Results
  SolveStats* Stats;
  BarrierResult* Barrier;
  QpSolution* QpSol;         // result of the quadratic-objective simplex (owned)
  SavedSolutionStore* Saved;
  IisResult* Iis;            // last IIS (iisresult.h); released by any update, reset or free
  void* Tune;                // tuning results (tuneresult.h); released by any update, reset or free
  void* Presolve;            // PresolveState (presolve/preplog.h): the kept presolve result
  // What the last presolve of this model used (work units, seconds), and the classes of
  // columns its symmetric aggregation merged (also set on the presolved model).
  double PresolveWorkUsed;
  double PresolveSeconds;
  int SymmAggClasses;

  // Derived models, owned
  SolverModel* Presolved;
  SolverModel* Reformulated;
  SolverModel* MipPresolveCopy;
  SolverModel* SymmetryReduced;
  int* SymMapCols;
  int* SymMapRows;
  SolverModel* MultiObjModel;
  SolverModel* ScenarioModel;
  int DerivedFlag;           // cleared by reset

  // Change queue and warm start
  PendingChanges* Pending;
  WarmStart* Warm;

  // Per-element inputs; NULL until first set (getters then answer the default)
  int NumStart;
  double** Starts;           // NumStart vectors over the variables (1e101: no value)
  double* PrevStart;         // start kept from a previous solve (model/prevstart.h), or NULL
  int* BranchPriority;       // default 0
  int* Lazy;                 // default 0
  double* VarHintVal;        // default 1e101
  int* VarHintPri;           // default 0
  int* Partition;            // default -1
  int* PoolIgnore;           // default 0
  int* IISLBForce;           // default -1
  int* IISUBForce;           // default -1
  int* IISConstrForce;       // default -1
  int* IISSOSForce;          // default -1
  int* IISQConstrForce;      // default -1
  int* IISGenConstrForce;    // default -1
  double* ExtraDbl;          // discarded by update and reset

  // Solve-time parts
  void* Mip;                 // MipState (mip/tree.h): kept search of the last MIP solve, resumed by the next
  // While a concurrent MIP run lasts: on the root model, the run's list of searches
  // (owned by the run); on a search's own model, the same list, borrowed. NULL otherwise.
  void* ConcurrentList;      // ConcurrentMipList (solve/concurrent.h)
  int SolveKind;             // 1 once a MIP solve ran in improve-solution mode
  void* Cuts;                // ModelCuts (mip/cutset.h): cut arrays a MIP solve keeps for later solves
  int* RootBasis;            // kept root basis
  int RootBasisCols;
  int RootBasisRows;
  ModelAttrTable* Attrs;
  double* CoeffStats;        // sixteen values, computed on demand
  int ResetInt;              // set to 0 by reset
  unsigned int Fingerprint;  // 0: recompute
  int* ExtraInts;
  int NameGarbage;           // names replaced or dropped since the names arena was compacted
  int TagGarbage;            // tags cleared or dropped since the tag arena was compacted
  int WarnedUpdateMode;      // the warm-start-under-UpdateMode-1 warning was logged
  int StartWarnings;        // partial-start completion warnings logged (at most five)
  int SignalInstalled;       // QRXsetsignal put the interrupt handler in place
  void* SignalSaved;         // the interrupt action it replaced (signal module)
};
