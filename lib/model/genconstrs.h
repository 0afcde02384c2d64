#pragma once
// General constraints: the stored record and its seventeen types, the queue of
// changes a batch holds for them, building and validating new ones, reading them,
// applying a batch at update, and their routine calls for remote models and
// recordings. Every array here comes from the environment's tracked allocator.
#include <cstdint>

struct SolverEnv;
struct SolverModel;
struct ModelData;
struct RemoteSession;

// Type codes.
enum GenConstrType : std::uint32_t {
  kGenMax = 0,
  kGenMin = 1,
  kGenAbs = 2,
  kGenAnd = 3,
  kGenOr = 4,
  kGenNorm = 5,
  kGenIndicator = 6,
  kGenPwl = 7,
  kGenPoly = 8,
  kGenExp = 9,
  kGenExpA = 10,
  kGenLog = 11,
  kGenLogA = 12,
  kGenPow = 13,
  kGenSin = 14,
  kGenCos = 15,
  kGenTan = 16,
};
inline constexpr std::uint32_t kGenLastType = 16;

// Change bits of an existing general constraint.
inline constexpr int kGenDelete = 0x1;
inline constexpr int kGenName = 0x8;
inline constexpr int kGenFuncPieces = 0x40;
inline constexpr int kGenFuncPieceError = 0x80;
inline constexpr int kGenFuncPieceLength = 0x100;
inline constexpr int kGenFuncPieceRatio = 0x200;
inline constexpr int kGenIISForce = 0x400;

// Option numbers of the function-constraint options.
inline constexpr int kOptFuncPieces = 0;
inline constexpr int kOptFuncPieceError = 1;
inline constexpr int kOptFuncPieceLength = 2;
inline constexpr int kOptFuncPieceRatio = 3;

// One general constraint. The fields mean, by type:
//   MAX, MIN, AND, OR, NORM: Var1 resultant, Count operands in Ind, Scalar the
//     constant (MAX, MIN; infinite allowed) or the norm (0, 1, 2 or 1e100);
//   ABS: Var1 resultant, Var2 argument;
//   INDICATOR: Var1 binary variable, Var2 binary value, Count terms in Ind and Val,
//     Sense '<' '>' '=', Scalar right-hand side;
//   PWL: Var1 x, Var2 y, Count points (at least 1), Val x values, ValY y values;
//   POLY .. TAN: Var1 x, Var2 y, Scalar a (EXPA, LOGA base, POW exponent, else 0),
//     Count and Val the coefficients of POLY (highest power first), and the options.
// An array of count 0 is NULL.
struct GenConstrRecord {
  std::uint32_t Type;
  char* Name;                // name in use: StoredName, or NULL while names are hidden
  char* StoredName;          // owned, at most 255 characters
  int Var1;
  int Var2;
  int Count;
  int* Ind;
  double* Val;
  double* ValY;
  double Scalar;
  char Sense;
  int FuncPieces;
  double FuncPieceLength;
  double FuncPieceError;
  double FuncPieceRatio;
};

// The general-constraint part of a batch: new records in queue order, and per
// existing constraint (FlagLen of them) change bits and the new values.
struct GenConstrChanges {
  std::uint32_t Capacity;
  int Count;
  GenConstrRecord** Records;
  int FlagLen;
  int* Flags;
  char** Names;
  int* FuncPieces;
  double* FuncPieceError;
  double* FuncPieceLength;
  double* FuncPieceRatio;
  int* IISForce;
};

// The arguments of one new general constraint (meanings as in GenConstrRecord);
// Options holds FuncPieces, FuncPieceLength, FuncPieceError, FuncPieceRatio.
struct GenConstrArgs {
  int Var1 = 0;
  int Var2 = 0;
  int Count = 0;
  const int* Ind = nullptr;
  const double* Val = nullptr;
  const double* ValY = nullptr;
  double Scalar = 0.0;
  char Sense = '=';
  double Options[4] = {0.0, 0.01, 0.001, -1.0};
};

// ---- types and records (genconstrs.cpp) ----
// The code whose name matches exactly, or -1.
int genconstrs_type_from_name(const char* text);
// "MAX" .. "TAN"; NULL above 16.
const char* genconstrs_type_name(std::uint32_t code);
// 1 for POLY .. TAN.
int genconstrs_is_function_type(std::uint32_t code);
void genconstrs_free_record(SolverEnv* env, GenConstrRecord** slot);
void genconstrs_free_all(SolverEnv* env, ModelData* data);
int genconstrs_new_changes(SolverEnv* env, GenConstrChanges** slot);
// Opens the batch and appends the record; the changes now own it (*rec NULL).
int genconstrs_queue_record(SolverModel* model, GenConstrRecord** rec);
void genconstrs_clear_changes(SolverEnv* env, GenConstrChanges* changes);
void genconstrs_free_changes(SolverEnv* env, GenConstrChanges** slot);

// ---- building and validating (genconstrs.cpp) ----
// 0 when count <= 0 or every index lies in [0, n), else 10006.
int genconstrs_check_indices(int n, int count, const int* ind);
// Problem code 0 .. 6 of a point list against the x range [lb, ub].
int genconstrs_check_pwl_points(int n, const double* x, const double* y, double lb, double ub);
// Its text; "" for 0.
const char* genconstrs_pwl_problem_text(int code);
// Range checks of the function options, shared by the adders and the attribute
// setters: FuncPieces in [-2, 2e7] (larger: 2e7 with a warning); for FuncPieces 1 a
// positive FuncPieceLength (raised to 1e-5); for -1 and -2 a positive FuncPieceError
// (raised to 1e-6); FuncPieceRatio -2, -1 or in [0, 1]. 0 or 10003 with its message.
int genconstrs_check_options(SolverEnv* env, double* pieces, double* length, double* error,
                             double ratio);
// Builds and checks one record (the caller owns it on success, *out NULL on failure).
int genconstrs_new_record(SolverModel* model, GenConstrRecord** out, const char* name,
                          std::uint32_t type, const GenConstrArgs& args);
// Builds, checks and queues; IgnoreNames drops the given name.
int genconstrs_add(SolverModel* model, const char* name, std::uint32_t type,
                   const GenConstrArgs& args);

// ---- adding (genconstradd.cpp) ----
// The common entry of the exported adders: model check, build and queue; a failure
// records "Problem adding general constraint" and discards the batch.
int lpchg_add_genconstr_va(SolverModel* model, const char* name, std::uint32_t type,
                           const GenConstrArgs& args);
// Function constraints with an options text ("FuncPieces=5 FuncPieceRatio=0.5").
int lpchg_add_funcconstr(SolverModel* model, const char* name, int xvar, int yvar,
                         std::uint32_t type, int plen, const double* p, const char* options,
                         double a);
// A function constraint (POLY .. TAN) from its fields (model copies, file readers);
// other types 10003.
int lpchg_add_genconstr_by_type(SolverModel* model, const char* name, int first, int second,
                                std::uint32_t type, int count, const double* values,
                                int funcpieces, double a, double length, double error,
                                double ratio);

// ---- reading (genconstrget.cpp) ----
// Output pointers of a typed read, in the order of the type's output list; each may be NULL.
struct GenConstrOut {
  int* Var1 = nullptr;
  int* Var2 = nullptr;
  int* Count = nullptr;
  int* Ind = nullptr;
  double* Val = nullptr;
  double* ValY = nullptr;
  double* Scalar = nullptr;
  char* Sense = nullptr;
};
int genconstrs_get_typed(SolverModel* model, int index, std::uint32_t type, const GenConstrOut& o);
int genconstrs_get_fields(SolverModel* model, const GenConstrRecord* rec, std::uint32_t type,
                          const GenConstrOut& o);
// Attribute getters (count < 0: all; list may be NULL).
int genconstrs_get_types(SolverModel* model, int start, int count, const int* list, int* out);
int genconstrs_get_names(SolverModel* model, int start, int count, const int* list, char** out);
int genconstrs_get_func_option(SolverModel* model, int start, int count, const int* list,
                               void* out, int option);
int genconstrs_get_iis_force(SolverModel* model, int start, int count, const int* list, int* out);
// Writer accessors.
int genconstrs_name(SolverModel* model, int index, char* buf);
void genconstrs_hide_names(SolverModel* model);
void genconstrs_restore_names(SolverModel* model);
int genconstrs_get_pwl(SolverModel* model, int index, int* x, int* y, int* n, const double** xs,
                       const double** ys);
int genconstrs_get_function(SolverModel* model, int index, int* x, int* y, double* a, int* n,
                            const double** p, int* pieces, double* length, double* error,
                            double* ratio);
// Variable-use marks: 0x100 used, 0x200 used more than once.
void genconstrs_mark_var_list(int* flags, int count, const int* ind);
void genconstrs_mark_record_vars(const GenConstrRecord* rec, int* flags);
void genconstrs_mark_vars(SolverModel* model, const int* selection, int* flags);
// Twelve ranges (largest, smallest) for the statistics report.
void genconstrs_coef_stats(SolverModel* model, double out[12]);
void genconstrs_hash(SolverModel* model, std::uint64_t* hash);
double genconstrs_maxmin_violation(const double* x, int res, int count, const int* ind,
                                   const double* factors, double constant, int sign);

// ---- update (genconstrupd.cpp) ----
int genconstrs_mark_deletions(SolverModel* model, int count, const int* ind);
// The attribute setters' calls (names, options, force values) are declared in
// model/attrhooks.h; this one takes the IIS-force selector (1024) of the replay.
int genconstrs_set_iis_force_sel(SolverModel* model, int selector, int start, int count,
                                 const int* list, const int* values);
void genconstrs_scan_changes(const GenConstrChanges* changes, int* structural, int* names);
void genconstrs_apply_name_changes(SolverModel* model, GenConstrChanges* changes);
int genconstrs_apply_changes(SolverModel* model, GenConstrChanges* changes);
// Renumbers variables (map: -1 deleted); 10029 when a constraint lost a needed one.
int genconstrs_remap_vars(SolverModel* model, const int* map);
void genconstrs_remap_list(const int* map, int* count, int* ind, double* values);

// ---- routine calls (genconstrrpc.cpp) ----
struct RpcArgList;
// Appends the type and the fields of r as a creation record carries them after its
// name; count is the coefficient count of a function kind.
void genconstrs_add_fields(RpcArgList& a, const GenConstrRecord* r, const int* count);
int genconstrs_encode_all(SolverEnv* env, SolverModel* model, RemoteSession* session,
                          GenConstrChanges* changes);
int genconstrs_encode_records(SolverEnv* env, RemoteSession* session, GenConstrRecord* const* recs,
                              int count);
int genconstrs_encode_record(SolverEnv* env, RemoteSession* session, const GenConstrRecord* rec,
                             int routine);
// Decoded arguments: the data pointers of one call, argument 0 the name (NULL when empty).
int genconstrs_record_from_args(SolverModel* model, GenConstrRecord** out, const void* const* args);
int genconstrs_decode_add(SolverModel* model, const void* const* args);
int genconstrs_decode_get(SolverModel* model, const void* const* args, std::uint32_t type,
                          const GenConstrOut& o);
int genconstrs_add_records(SolverModel* target, int count, GenConstrRecord* const* recs);
