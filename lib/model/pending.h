#pragma once
// The change queue of a model: PendingChanges and its typed buffers. Building calls
// only record here; the update step (lpchgupd.cpp) applies the whole record at once.
// Every array and buffer is made on first use. A value array entry means something
// only where the matching mark bit is set.
#include <cstdint>

struct GenConstrChanges;        // owned by the general-constraint module
struct PendingObjChanges;       // owned by the multi-objective driver
struct PendingScenarioChanges;  // owned by the scenario driver
struct PendingPwlChanges;       // owned by the piecewise-linear objective

// Bits of PendingChanges::Flags.
inline constexpr std::uint32_t kPendOpen = 0x1;
inline constexpr std::uint32_t kPendRowMarks = 0x2;
inline constexpr std::uint32_t kPendColMarks = 0x4;

// Per-variable mark bits.
inline constexpr int kVarDeleted = 0x1;
inline constexpr int kVarVType = 0x2;
inline constexpr int kVarObj = 0x4;
inline constexpr int kVarBranchPriority = 0x8;
inline constexpr int kVarName = 0x10;
inline constexpr int kVarPartition = 0x20;
inline constexpr int kVarPwlObj = 0x40;
inline constexpr int kVarHintVal = 0x80;
inline constexpr int kVarHintPri = 0x100;
inline constexpr int kVarTag = 0x200;
inline constexpr int kVarPoolIgnore = 0x400;
inline constexpr int kVarIISLBForce = 0x800;
inline constexpr int kVarIISUBForce = 0x1000;

// Per-constraint mark bits (the quadratic-constraint marks use the same values).
inline constexpr int kConDeleted = 0x1;
inline constexpr int kConSense = 0x2;
inline constexpr int kConRhs = 0x4;
inline constexpr int kConName = 0x8;
inline constexpr int kConLazy = 0x10;
inline constexpr int kConTag = 0x20;
inline constexpr int kConIISForce = 0x400;

// Unchanged markers of the queue.
inline constexpr double kObjConUnchanged = 1e100;
inline constexpr double kLbUnchanged = -1e101;
inline constexpr double kUbUnchanged = 1e101;
inline constexpr double kStartNoValue = 1.11e101;   // no start value given in this batch

// Added linear and range constraints, in the order of the add calls. A range row
// L <= a x <= U is kept with sense '=', right-hand side U and range lower value L.
struct PendingRowBuffer {
  int Warned;                // the small-coefficient warning was printed
  int NumRows;
  int NumRanges;
  int RowCap;
  std::int64_t NumNZ;
  std::int64_t NzCap;
  std::int64_t* Start;       // RowCap + 1
  int* Ind;                  // variable of each nonzero
  double* Val;
  char* Sense;
  double* Rhs;               // clamped to [-1e100, 1e100]
  double* RangeLo;           // -1e100 for an ordinary row
  char** Names;              // into the model's name store; NULL without one
};

// Added variables.
struct PendingColBuffer {
  int Warned;
  int NumCols;
  int ColCap;
  std::int64_t NumNZ;
  std::int64_t NzCap;
  std::int64_t* Start;       // ColCap + 1
  int* Ind;                  // constraint of each nonzero
  double* Val;
  char* VType;               // upper case
  double* Lb;
  double* Ub;
  double* Obj;
  char** Names;
};

// Coefficient changes (First: constraint, Second: variable) and quadratic objective
// terms (First: row variable <= Second: column variable).
struct TripletBuffer {
  std::int64_t Count;
  std::int64_t Cap;
  int* Second;
  int* First;
  double* Val;
};

// LB and UB changes: each variable enters its list once; later changes overwrite.
struct PendingBoundBuffer {
  int ListCap;
  int NumLB;
  int NumUB;
  int* LBList;
  int* UBList;
  double* LB;                // over the record's variable capacity; kLbUnchanged
  double* UB;                // kUbUnchanged
};

// Queued quadratic constraints and changes of existing ones. Only the part for
// constraints already in the model is filled by this module.
struct PendingQConstrBuffer {
  int NumQC;
  int QCCap;
  int NumLinNZ;
  int LinCap;
  int NumQuadNZ;
  int QuadCap;
  int Warned;
  int* LinStart;
  int* LinInd;
  double* LinVal;
  int* QuadStart;
  int* QuadRow;
  int* QuadCol;
  double* QuadVal;
  char* Sense;
  double* Rhs;
  char** Names;
  int ChangeCap;             // the model's NumQConstrs when the marks were made
  int* Marks;
  char* QCSense;
  double* QCRhs;
  char** QCName;
  char** QCTag;
  int* IISForce;
};

// Constraints made of a linear part and one product term (internal callers).
struct PendingBilinearBuffer {
  int Count;
  int Cap;
  int LinCap;
  int* LinStart;
  int* LinInd;
  double* LinVal;
  int* Var1;
  int* Var2;
  double* Coef;
  char* Sense;
  double* Rhs;
  char** Names;
};

struct PendingSOSBuffer {
  int SOSCap;
  int NumSOS;
  int NumMembers;
  int MemberCap;
  int* Type;
  int* Start;
  int* Member;
  double* Weight;
  int* DelMarks;             // over the SOS of the model: 1 = delete
  int* AttrMarks;            // over the SOS of the model
  int* IISForce;
  int MarkCap;               // length of the three arrays above
};

struct PendingConeBuffer {
  int ConeCap;
  int NumCones;
  int NumMembers;
  int MemberCap;
  int* Start;
  int* Member;
  int* ConeMarks;
};

// Queued MIP starts: Vec[k] covers Length variables (kStartNoValue: not given).
struct PendingStartStore {
  double** Vec;
  int Count;
  int Length;
};

struct PendingChanges {
  std::uint32_t Flags;       // kPendOpen | kPendRowMarks | kPendColMarks
  int UpdateMode;            // captured when the batch opened
  int VarCount;              // indices that change calls may address
  int ConstrCount;
  int ConstrCap;             // length of every per-constraint array
  int VarCap;                // length of every per-variable array
  int ModelSense;            // 0 unchanged, 1 minimise, -1 maximise
  double ObjCon;             // kObjConUnchanged: unchanged
  int DeleteQ;               // remove every quadratic objective term
  char* ModelName;           // own copy
  PendingRowBuffer* Rows;
  PendingColBuffer* Cols;
  TripletBuffer* Coeffs;
  TripletBuffer* QTerms;
  PendingSOSBuffer* SOS;
  GenConstrChanges* GenConstrs;
  PendingQConstrBuffer* QConstrs;
  PendingBilinearBuffer* Bilinear;
  PendingConeBuffer* Cones;
  PendingBoundBuffer* Bounds;
  PendingPwlChanges* Pwl;
  PendingObjChanges* Objs;
  PendingScenarioChanges* Scenarios;
  PendingStartStore* Starts;
  int* ConMarks;
  int* VarMarks;
  int* ConScratch;           // zero outside a call
  int* VarScratch;           // zero outside a call
  double* Obj;
  char* VType;
  double* Rhs;
  char* Sense;
  int* BranchPriority;
  int* Lazy;
  double* VarHintVal;
  int* VarHintPri;
  int* Partition;
  int* PoolIgnore;
  int* IISLBForce;
  int* IISUBForce;
  int* IISConstrForce;
  char** VarName;
  char** ConstrName;
  char** VTag;
  char** CTag;
};
