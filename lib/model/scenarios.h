#pragma once
// Several scenarios: the scenario part of ModelData (per scenario the changed lower
// and upper bounds, objective coefficients and right-hand sides, 1e101 where the
// scenario keeps the base value), the queue of changes to it
// (PendingScenarioChanges) that the update applies, the marker of an extended model
// and the per-scenario results. The setters reached through attributes are declared
// in model/attrhooks.h; the extended model and the multi-scenario driver are in
// solve/scenarios_build.h.
struct ArraySet;
struct ModelData;
struct SolverEnv;
struct SolverModel;

// Queued changes; kScenQueuedNone marks an entry without a queued value (a queued
// 1e101 resets the element to the base value).
struct PendingScenarioChanges {
  int Count;          // scenarios after the update
  int Cap;
  int ColWidth;       // columns covered by LB, UB and Obj
  int RowWidth;       // rows covered by Rhs
  int* Touched;
  ArraySet* LB;
  ArraySet* UB;
  ArraySet* Obj;
  ArraySet* Rhs;
  char** Names;       // NULL = unchanged; into the model data's name arena
};

inline constexpr double kScenBase = 1e101;
inline constexpr double kScenQueuedNone = 2e101;

// Which vector of a scenario an operation addresses.
enum ScenVector { kScenLB, kScenUB, kScenObj, kScenRhs };

// Opens the batch and the record for `count` scenarios (negative: the stored count).
// 0 or 10001.
int scenarios_begin_changes(SolverModel* model, int count);
// The update's step: applies and frees the record. 0 or 10001.
int scenarios_apply_pending(SolverModel* model);
void scenarios_free_pending(SolverEnv* env, PendingScenarioChanges** slot);
void scenarios_free_data(SolverEnv* env, ModelData* d);
// After deletions: the column (or row) vectors keep the entries of the survivors
// (map: old index -> new or -1, over old_count elements). 0 or 10001.
int scenarios_compact_columns(SolverModel* model, const int* map, int old_count);
int scenarios_compact_rows(SolverModel* model, const int* map, int old_count);
// Applied values of scenario ScenarioNumber (already checked); count < 0: all
// variables (constraints for kScenRhs). 0 or 10001.
int scenarios_get_vector(SolverModel* model, ScenVector which, int start, int count, const int* list,
                         double* out);

// The scenario marker of an extended model: its first indicator column and its number
// of scenarios, kept in the model's pair of extra ints (freed with the model).
int scenarios_set_marker(SolverModel* model, int first, int count);
// The marked number of scenarios (0 on any other model); *first (may be NULL) the
// first indicator column, -1 without a marker.
int scenarios_marker(const SolverModel* model, int* first);
// The model whose solve holds the scenario results: the extended model kept by the
// model, the model itself when it is an extended model, else NULL.
SolverModel* scenarios_result_model(SolverModel* model);
// 0 when ScenarioNumber addresses a scenario of the result model; 10005 without one,
// 10008 outside its scenarios.
int scenarios_check_result(SolverModel* model);
// ScenNX and ScenNObjVal of scenario ScenarioNumber (user's sense).
int scenarios_get_scennx(SolverModel* model, int first, int count, const int* list, double* out);
int scenarios_get_scennobjval(SolverModel* model, double* value);
