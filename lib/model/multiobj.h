#pragma once
// Several objectives: the multi-objective part of ModelData (rows in the user's
// sign; objective 0 is the model's own objective), the queue of changes to it
// (PendingObjChanges) that the update applies, and the reads of per-objective values.
// The setters reached through attributes are declared in model/attrhooks.h; the
// optimization driver is in solve/multiobj_solve.h.
struct ArraySet;
struct ModelData;
struct SolverEnv;
struct SolverModel;

// Queued changes; entries of objectives not touched since the record was made are
// never read. Unchanged markers: kObjNUnchanged, kObjNPriorityUnchanged; a NULL name.
struct PendingObjChanges {
  int Count;          // objectives after the update
  int Cap;            // entries allocated below
  int Width;          // columns the pending rows cover
  int* Touched;       // 1: the objective has queued changes
  ArraySet* Rows;     // default kObjNUnchanged
  double* Con;
  double* Weight;
  int* Priority;
  double* RelTol;
  double* AbsTol;
  char** Names;       // into the model data's name arena
};

inline constexpr double kObjNUnchanged = 1e101;
inline constexpr int kObjNPriorityUnchanged = 2000000001;

// Opens the batch and the record for `count` objectives (negative: the stored count),
// widening its rows to the batch's column count. 0 or 10001.
int multiobj_begin_changes(SolverModel* model, int count);
// The update's step, after the model's own objective changes: applies and frees the
// record. 0 or 10001.
int multiobj_apply_pending(SolverModel* model);
// Frees a record and clears the slot; NULL accepted.
void multiobj_free_pending(SolverEnv* env, PendingObjChanges** slot);
// Frees the multi-objective part of a model data (count and capacity become 0).
void multiobj_free_data(SolverEnv* env, ModelData* d);
// 1 for a model whose update left at least one objective in this part.
int multiobj_is_multiobj(const SolverModel* model);
// After an update changed Obj or ObjCon: row 0 and constant 0 follow them.
int multiobj_sync_first(SolverModel* model, bool obj_changed, bool con_changed);
// After variables were deleted: every objective row keeps the entries of the
// survivors (map: old index -> new or -1, over old_count variables). 0 or 10001.
int multiobj_compact_columns(SolverModel* model, const int* map, int old_count);
// Row ObjNumber of the applied data (ObjNumber already checked). 0 or 10001.
int multiobj_get_objn(SolverModel* model, int start, int count, const int* list, double* out);
// ObjNVal and PoolObjVal of solution SolutionNumber: 0, or 10005 with *value 1e101.
int multiobj_objn_val(SolverModel* model, double* value);
int multiobj_pool_obj_val(SolverModel* model, double* value);
