#pragma once
// The attribute table: the static rows of attrinit, the environment's name index,
// and each model's run-time copy with its bindings to model data and results.
#include "model/attrdef.h"

struct SolverEnv;
struct SolverModel;
struct ModelAttr;

// Number of attributes (rows before "End"), and row r of the static table
// (r may be that number for the "End" row).
int attributes_count();
const AttrDef* attributes_def(int row);

// Builds env's attribute name index (normalised names -> row numbers). 0 or 10001.
// Environment start calls it; a model bound on an environment without one builds it
// on the master first.
int attributes_build_name_index(SolverEnv* env);

// Row number of an attribute, or -1 (NULL name, no table, unknown name).
int attributes_find(SolverModel* model, const char* name);
// The model's row r (no range check).
ModelAttr* attributes_row(SolverModel* model, int row);

// Creates the model's table (nothing when it has one) and binds the model-data rows.
// 0 or 10001.
int attributes_bind_model(SolverModel* model);
// The table as attributes_free_table then attributes_bind_model leave it: every row
// back to its static fields, only the model-data rows bound. The rows are reset in place
// where the table allows it. 0 or 10001.
int attributes_rebind_model(SolverModel* model);
// Frees the model's table; nothing without one.
void attributes_free_table(SolverModel* model);
// Clears the value and count pointers of every result row.
void attributes_unbind_results(SolverModel* model);
// Points one row's value at address (NULL unbinds); unknown names are ignored.
void attributes_bind_value(SolverModel* model, const char* name, void* address);
// After an LP solve that left SolveStats: IterCount and BarIterCount to its counters,
// NodeCount, OpenNodeCount and TOpen to the zero cell, ObjVal to its objective value
// unless the status is LOADED, INFEASIBLE, INF_OR_UNBD or UNBOUNDED. With InfUnbdInfo,
// an LP whose simplex run ended INFEASIBLE or UNBOUNDED binds ObjVal to the objective
// of the run's end point (SolveStats EndPointObjVal).
void attributes_bind_simplex_results(SolverModel* model);

// The sixteen coefficient statistics (computed first when the model has none), in the
// order MaxObjCoeff, MinObjCoeff, MaxQObjCoeff, MinQObjCoeff, MaxRHS, MinRHS, MaxBound,
// MinBound, MaxCoeff, MinCoeff, MaxQCCoeff, MinQCCoeff, MaxQCLCoeff, MinQCLCoeff,
// MaxQCRHS, MinQCRHS. 0, or the error of the computation.
int attributes_get_coeff_stats(SolverModel* model, double* out);

// Reads of a row past the interface's checks, for the library's own use while a solve
// runs: an array attribute's elements start .. start+len-1 (bound values or the
// getter), a scalar int attribute. 0 or the getter's code; 10004 for another shape.
int attributes_read_dbl_array(SolverModel* model, const char* name, int start, int len, double* out);
int attributes_read_int(SolverModel* model, const char* name, int* out);
