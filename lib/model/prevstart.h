#pragma once
// The start kept from a previous solve: the best solution of the last MIP solve, taken
// when an update discards the results, carried through column additions (no value) and
// deletions (compacted), and offered as a start to the next MIP solve. It lives in
// SolverModel::PrevStart over the column capacity; 1e101 marks a column without value.
struct SolverModel;

// Takes the best saved solution (its first NumVars values) as the kept start, replacing
// an older one. Without a saved solution the older one stays. Never fails: without
// memory the model simply keeps no start (it only helps the next solve).
void prevstart_keep(SolverModel* model);

// Drops the kept start.
void prevstart_free(SolverModel* model);
