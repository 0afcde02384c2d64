#pragma once
// The change queue: argument checks shared by every change call, the batch record
// (opening, marks, growth, emptying), the queued attribute setters, the MIP-start
// store, and the update step that applies a batch to the model data.
#include <cstdint>

struct SolverEnv;
struct SolverModel;
struct ModelData;
struct PendingChanges;
struct PendingRowBuffer;
struct PendingColBuffer;
struct TripletBuffer;
struct PendingBoundBuffer;
struct PendingStartStore;

// ---- value checks: 0 or 10003 ----
// The double checks write their text only into an empty message; the others overwrite.
// Every array check accepts a NULL array. Element indices count from 0.

// NaN among n values: "Element %d of a double array is Nan.".
int lpchg_check_nan_array(SolverEnv* env, std::int64_t n, const double* values);
// NaN or infinity among n values: "Element %d of a double array is Nan or Inf.".
int lpchg_check_finite_array(SolverEnv* env, std::int64_t n, const double* values);
// NaN or infinite value: "Double value is Nan or Inf.".
int lpchg_check_finite_value(SolverEnv* env, double value);
// NaN: "Double value is Nan.".
int lpchg_check_nan_value(SolverEnv* env, double value);
// Each type, in either case, one of B, C, I, N, S: else "Invalid variable type '%c'".
int lpchg_check_vtypes(SolverEnv* env, int n, const char* vtype);
// 256 characters or more: "Name too long (maximum name length is 255 characters)".
int lpchg_check_name_length(SolverEnv* env, const char* name);
// Normalises *sense in place; an invalid one: "Invalid constraint sense: '%c'".
int lpchg_check_sense(SolverEnv* env, char* sense);
// '<' '>' '=' and l/L g/G e/E to the three senses; anything else to '#'.
char lpchg_normalize_sense(char c);

// ---- the batch record ----

// Opens the batch (reusing a closed record that is large enough). 0 or 10001.
int lpchg_begin_changes(SolverModel* model);
// True when the record holds a change that the update would apply.
bool lpchg_has_pending_changes(const SolverModel* model);
// 10017 while the model is being optimized, else 0.
int lpchg_busy_check(const SolverModel* model);
// Validate (zero, allocate) the mark arrays. 0 or 10001.
int lpchg_ensure_row_marks(SolverEnv* env, PendingChanges* p);
int lpchg_ensure_col_marks(SolverEnv* env, PendingChanges* p);
// Counts that indices may address become `needed`; per-element arrays grow to cover it.
int lpchg_extend_col_marks(SolverEnv* env, PendingChanges* p, int needed);
int lpchg_extend_row_marks(SolverEnv* env, PendingChanges* p, int needed);
// Valid mark arrays lengthened (zeros) to the given counts. 0 or 10001.
int lpchg_extend_marks_to_counts(SolverEnv* env, PendingChanges* p, int numconstrs, int numvars);
// Counts that attribute setters may address while a batch is open (queued
// additions included under UpdateMode 1), or -1 when no batch is open.
int lpchg_pending_var_count(const SolverModel* model);
int lpchg_pending_constr_count(const SolverModel* model);
// 1 when a warm start of n variables and m constraints must be ignored (additions
// pending under UpdateMode 1); logs a warning the first time.
int lpchg_warm_start_blocked(SolverModel* model, int n, int m);

// Empties every buffer and clears flags and queued scalars; storage is kept.
void model_reset_pending_changes(SolverModel* model);

// ---- buffers: each maker returns NULL when memory runs out ----
PendingRowBuffer* lpchg_new_row_buffer(SolverEnv* env, int rows, std::int64_t nonzeros);
PendingColBuffer* lpchg_new_col_buffer(SolverEnv* env, int cols, std::int64_t nonzeros);
TripletBuffer* lpchg_new_triplet_buffer(SolverEnv* env, std::int64_t capacity);
PendingBoundBuffer* lpchg_new_bound_buffer(SolverEnv* env, int variables, int list_capacity);
// Room for `rows` more rows and `nonzeros` more entries. 0 or 10001 (contents kept).
int lpchg_grow_row_buffer(SolverEnv* env, PendingRowBuffer* b, int rows, std::int64_t nonzeros);
int lpchg_grow_col_buffer(SolverEnv* env, PendingColBuffer* b, int cols, std::int64_t nonzeros);
int lpchg_extend_start_vectors(SolverEnv* env, PendingStartStore* s, int count, int old_len,
                               int new_len);
void lpchg_free_start_store(SolverEnv* env, PendingStartStore** slot);

// ---- adds (lpchgadd.cpp) ----
// The constraint adder behind every exported form; lower NULL for plain rows,
// sense NULL for ranges (then rhs holds the upper limits).
int lpchg_add_constrs_core(SolverModel* model, int count, std::int64_t numnz,
                           const std::int64_t* beg, const int* ind, const double* val,
                           const char* sense, const double* lower, const double* rhs,
                           char* const* names);

// ---- queued attribute values (lpchgattr.cpp); indices were checked by the caller ----
// A negative count means every element after the last update. Failures discard the
// batch, except for bounds, model sense, objective constant and model name.
int lpchg_queue_modelsense(SolverModel* model, int value);
int lpchg_queue_objcon(SolverModel* model, double value);
int lpchg_queue_modelname(SolverModel* model, const char* name);
// which[k]: 0 or '>' changes the lower bound of list[k], 1 or '<' the upper bound.
int lpchg_queue_bounds(SolverModel* model, int count, const int* list, const double* values,
                       const char* which);
int lpchg_queue_obj(SolverModel* model, int start, int count, const int* list, const double* v);
int lpchg_queue_rhs(SolverModel* model, int start, int count, const int* list, const double* v);
int lpchg_queue_qcrhs(SolverModel* model, int start, int count, const int* list, const double* v);
int lpchg_queue_vtype(SolverModel* model, int start, int count, const int* list, const char* v);
int lpchg_queue_sense(SolverModel* model, int start, int count, const int* list, const char* v);
int lpchg_queue_qcsense(SolverModel* model, int start, int count, const int* list, const char* v);
int lpchg_queue_lazy(SolverModel* model, int start, int count, const int* list, const int* v);
// bit: BranchPriority 0x8, Partition 0x20, VarHintPri 0x100, PoolIgnore 0x400,
// IISLBForce 0x800, IISUBForce 0x1000; any other bit 10003.
int lpchg_queue_var_int_attr(SolverModel* model, int bit, int start, int count, const int* list,
                             const int* v);
// bit: VarHintVal 0x80.
int lpchg_queue_var_dbl_attr(SolverModel* model, int bit, int start, int count, const int* list,
                             const double* v);
// bit: IISConstrForce 0x400 (also for SOS and quadratic constraints).
int lpchg_queue_constr_int_attr(SolverModel* model, int bit, int start, int count,
                                const int* list, const int* v);
int lpchg_queue_sos_int_attr(SolverModel* model, int bit, int start, int count, const int* list,
                             const int* v);
int lpchg_queue_qconstr_int_attr(SolverModel* model, int bit, int start, int count,
                                 const int* list, const int* v);
int lpchg_queue_varname(SolverModel* model, int start, int count, const int* list,
                        char* const* v);
int lpchg_queue_constrname(SolverModel* model, int start, int count, const int* list,
                           char* const* v);
int lpchg_queue_qcname(SolverModel* model, int start, int count, const int* list,
                       char* const* v);
int lpchg_queue_vtag(SolverModel* model, int start, int count, const int* list, char* const* v);
int lpchg_queue_ctag(SolverModel* model, int start, int count, const int* list, char* const* v);
int lpchg_queue_qctag(SolverModel* model, int start, int count, const int* list, char* const* v);

// ---- MIP starts (lpchgattr.cpp) ----
// Opens the batch; the store holds at least max(k, NumStart, its count) vectors
// (k = -1 counts as 1) over the batch's variable count. 0 or 10001.
int lpchg_reserve_starts(SolverModel* model, int k);
// The NumStart setter: negative or too big values are ignored with a log line.
int lpchg_set_num_start(SolverModel* model, int k);
// Values of start StartNumber (-1: a new start each call); clear first sets every
// entry to "no value". 0, 10001, 10005, 10006; failures discard the batch.
int lpchg_queue_start(SolverModel* model, int start, int count, const int* list, const double* v,
                      int clear);

// ---- deletions (lpchgdel.cpp) ----
// Marks SOS for deletion (numdel -1: all of them). 0, 10001 or 10006.
int lpchg_mark_sos_deletions(SolverModel* model, int numdel, const int* ind);

// ---- the update (lpchgupd.cpp) ----
// Applies the open batch. 0, or the failing step's code; records the result on the
// model's environment. A failure sets the status to 0 and drops the rest of the batch.
int lpchg_update_model(SolverModel* model);
// Sorts the members of each SOS by weight (perturbing equal weights). 0 or 10001.
int lpchg_sort_sos_weights(SolverModel* model);
// Every kind of tag of the model unique ("%s tags need to be unique."); NumTagged
// recounted. 0 or 10003 (or 10001).
int lpchg_check_all_tags(SolverEnv* env, SolverModel* model);
// NumNZs (and with recount_types NumIntVars, NumBinVars) recounted; with rebind the
// attribute table is bound again, else below level 2 the results are unbound.
int lpchg_finish_counts(SolverModel* model, int rebind, int level, int recount_types);

// ---- model-data steps of the update (lpchgdata.cpp) ----
// Per-column (per-row) arrays of the model and its per-element inputs grown to cap.
int lpchg_grow_col_arrays(SolverModel* model, int cap);
int lpchg_grow_row_arrays(SolverModel* model, int cap);
// Appends the queued columns and rows (with range variables) to the model data.
int model_append_pending(SolverModel* model);
// Queued RHS, Sense, model sense, Obj, objective constant, quadratic-objective
// deletion, VType and bounds written into the stored form. 0 or 10001.
int lpchg_apply_linear_values(SolverModel* model);
// Queued coefficient changes: the last change of a pair wins; a value below
// QUOR_PAR_ZERO removes the entry. 0 or 10001.
int lpchg_apply_coeff_changes(SolverModel* model);
// Marked constraints, then marked variables, removed and the survivors renumbered.
int lpchg_delete_constrs(SolverModel* model);
int lpchg_delete_vars(SolverModel* model);
// Queued MIP starts moved into the model's vectors; n = NumVars at the update's start.
int lpchg_apply_starts(SolverModel* model, int n);
// Slack entries behind the variables: objective 0, bounds [0, 0] for '=' rows and
// [0, INF] otherwise.
void lpchg_refresh_slacks(SolverModel* model);

// ---- text stores ----
// `bytes` bytes from a names or tag arena (it then grows in chunks of at least 64 KiB),
// or NULL when memory runs out.
char* lpchg_arena_take(SolverEnv* env, struct Arena* arena, std::int64_t bytes);
// A terminated copy of `name` (NULL as "") in `arena`, which keeps its own chunk size;
// NULL when memory runs out.
char* lpchg_arena_copy_name(SolverEnv* env, struct Arena* arena, const char* name);
// The model's tag arena, made on first use; NULL when memory runs out.
struct Arena* lpchg_tag_arena(SolverModel* model);
