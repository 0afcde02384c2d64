#pragma once
// MPS files: the parser (mpsrw.cpp), the model builder (mpsrwbuild.cpp) and the
// writer (mpsrwwrite.cpp).
//
// The parser reads one MPS file, fixed or free, plain or compressed, into an
// MpsParsedModel: plain arrays of rows, columns, matrix entries, bounds, types and
// names. The builder turns that record into a model; the writer writes a model in
// the form the parser reads back.
#include <cstdint>
#include <cstdio>

struct Arena;
struct SolverEnv;
struct SolverModel;

inline constexpr int kMpsLineSize = 2000;      // a line holds at most 1999 characters
inline constexpr int kMpsNameSize = 500;       // a name or field holds at most 499 characters
inline constexpr int kMpsMaxCount = 2000000000;  // rows, columns
inline constexpr int kMpsNoLazy = 2000000000;  // start of a lazy subsection that is absent

// Indices of the lazy subsections in MpsParsedModel::LazyStart.
enum MpsLazyBlock : int { kMpsLazy1 = 0, kMpsLazy2 = 1, kMpsLazy3 = 2, kMpsUserCuts = 3 };

// Everything read from an MPS file. Every array comes from the environment's
// tracked allocator; mpsrw_free_parsed releases what is left in it.
struct MpsParsedModel {
  int ObjSense;              // 1, or -1 after OBJSENSE MAX...
  int NumRows;               // R, objective rows included; row 0 always exists
  int NumCols;               // C, the range columns of RANGES included
  int NumSOS;                // sets of the SOS blocks of COLUMNS, then of the SOS section
  int NumSOSMembers;
  Arena* Names;              // every row and column name lives here

  std::int64_t* ColStart;    // C + 1 entries into RowIndex / Value
  int* RowIndex;             // entries of one column in file order
  double* Value;
  double* Rhs;               // per row; row 0: minus the objective constant
  double* Lb;                // per column
  double* Ub;
  char* Sense;               // per row: 'N' objective row, '<', '>', '=' (ranged rows '=')
  char* VType;               // per column: 'C', 'I', 'B', 'S', 'N'
  char** RowName;            // per row, into Names; row 0 is " " when the file has no N row
  char** ColName;            // per column, into Names
  char ModelName[kMpsNameSize];

  int* SOSType;              // per set: 1 or 2
  int* SOSStart;             // NumSOS + 1 entries
  int* SOSMember;
  double* SOSWeight;

  // First row of LAZYCONS 1, 2, 3 and USERCUTS: rows stored before the subsection's
  // keyword (row 0 and dropped N rows not counted), kMpsNoLazy when absent; and how
  // many of those rows were kept N rows of a multi-objective file.
  int LazyStart[4];
  int LazyNRowsBefore[4];

  int NumNRows;              // N rows kept: 0, 1, or more in a multi-objective file
  int* ObjPriority;          // per kept N row, multi-objective files only
  double* ObjWeight;
  double* ObjAbsTol;
  double* ObjRelTol;

  // Quadratic terms of QMATRIX, QUADOBJ, QSECTION and QCMATRIX, first <= second. The
  // objective's quadratic part is one half of the sum of value x_first x_second over
  // its terms; a quadratic constraint's part is that sum without the half.
  int NumQTerms;
  int* QFirst;
  int* QSecond;
  double* QValue;
  // Present only when some section names a constraint row: every section in file
  // order, its terms from QSecStart[s] to QSecStart[s + 1], its row QSecRow[s] (0 for
  // objective terms). Without it every term is an objective term.
  int NumQSections;
  int* QSecStart;
  int* QSecRow;

  // PWLOBJ: per column its first point and point count (NULL when the file has no
  // points); the points in file order.
  int NumPWLPoints;
  int* PWLStart;
  int* PWLCount;
  double* PWLX;
  double* PWLY;

  // BILINEAR sections: per section its row and its one term coef x_var1 x_var2.
  int NumBilinear;
  int* BLRow;
  int* BLVar1;
  int* BLVar2;
  double* BLCoef;

  // INDICATORS: per indicator its binary column, the value (0 or 1) that triggers it
  // and its row, which stays an ordinary row of the parse.
  int NumIndicators;
  int* IndCol;
  char* IndVal;
  int* IndRow;

  // GENCONS, in file order: name (into Names, may be empty), type code (MAX 0 .. TAN
  // 16, never INDICATOR), data from GCStart[k] to GCStart[k + 1] in GCInt and GCDbl
  // (same positions), one double per constraint. Layout of one constraint at p:
  //   MAX, MIN, ABS, AND, OR, NORM: GCInt[p] resultant, GCInt[p + 1 ..] operands;
  //     GCConst the constant (MAX: -1e30 when none, MIN: 1e30, ABS, AND, OR: 1e30)
  //     or the norm;
  //   PWL: GCInt[p] x, [p + 1] y, [p + 2] m points; GCDbl[p + 3 ..] the m x values,
  //     then the m y values;
  //   POLY .. TAN: GCInt[p] x, [p + 1] y, [p + 2] FuncPieces, [p + 3] coefficient
  //     count c (POLY; 0 otherwise); GCDbl[p] the parameter a (EXPA, LOGA, POW; else
  //     0), [p + 1] FuncPieceLength, [p + 2] FuncPieceError, [p + 3] FuncPieceRatio,
  //     [p + 4 ..] the c coefficients, highest power first.
  int NumGenCons;
  char** GCName;
  int* GCType;
  std::int64_t* GCStart;
  int* GCInt;
  double* GCDbl;
  double* GCConst;

  // SCENARIOS: per scenario its name (into Names; empty without one) and, in each of
  // the four change lists, its entries from ScenStart[l][s] to ScenStart[l][s + 1]:
  // objective (column, coefficient), lower and upper bounds (column, bound),
  // right-hand sides (row index less 1, value).
  int NumScenarios;
  char** ScenName;
  std::int64_t* ScenStart[4];
  int* ScenInd[4];
  double* ScenVal[4];
  std::int64_t ScenLen[4];
};

// The change lists of MpsParsedModel.
enum MpsScenarioList : int { kScenObj = 0, kScenLB = 1, kScenUB = 2, kScenRHS = 3 };

// Reads the MPS file at path. infinity: the value of QUOR_PAR_INFBOUND. 0 with *out
// filled (the caller then owns its arrays), 10001 out of memory, 10012 for every file
// and format error; errors are logged and recorded on env. On failure nothing is
// left to free.
int mpsrw_parse_file(SolverEnv* env, const char* path, double infinity, MpsParsedModel* out);

// Frees every array of a parsed model and zeroes it.
void mpsrw_free_parsed(SolverEnv* env, MpsParsedModel* pm);

// The next line of an MPS stream that is neither a comment nor shorter than two
// characters, trailing white space removed; NULL at the end of the input. buf holds
// kMpsLineSize bytes; *lineno counts every line read; *len is the line's length, NUL
// bytes inside it included (the caller refuses such a line).
char* mpsrw_read_line(std::FILE* f, char* buf, int* lineno, int* len);

// A number field: "0x" and 16 hexadecimal digits is a double's bit pattern, anything
// else is read as a C decimal number (text without a number reads as 0). With
// QUOR_PAR_IOENFORCENUMERICINPUT set, a 0 must be written as a zero: 1 otherwise.
int mpsrw_read_number(SolverEnv* env, const char* text, double* out);

// 1 when text holds none of blank, ':', '\', tab, newline and carriage return.
int mpsrw_is_separator(const char* text);

// Reads an MPS file into a new model, or NULL after recording the error on env.
SolverModel* mpsrw_read_model(SolverEnv* env, const char* path);

// Writes model as MPS (generic names for a ".rew" path). *opened is set to 1 once the
// output stream is open. 0 or an error code (its message recorded).
int mpsrw_write_model(SolverModel* model, const char* path, int* opened);

// Writes the dual of model as MPS. 0 or an error code.
int mpsrw_write_dual_model(SolverModel* model, const char* path, int* opened);
