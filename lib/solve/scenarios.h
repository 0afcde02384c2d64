#pragma once
// Several scenarios: the scenario part of ModelData (per scenario the changed lower
// and upper bounds, objective coefficients and right-hand sides, 1e101 where the
// scenario keeps the base value), the queue of changes to it
// (PendingScenarioChanges) that the update applies, and the multi-scenario
// optimization driver. The setters reached through attributes are declared in
// model/attrhooks.h.
struct ArraySet;
struct ModelData;
struct SolverEnv;
struct SolverModel;
struct WorkTimer;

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

// Solves a multi-scenario model through its extended model. 10024 in this build.
int scenarios_optimize(SolverModel* model, WorkTimer* timer);
