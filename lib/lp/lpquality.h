#pragma once
// The quality of an LP solution in user units, from the values the result exports
// give (the record, LpQuality, is the simplex's, which reads it through its table).
#include "simplex/simplexops.h"

struct SolverModel;

// 0, 10001, or 10005 when the model has no simplex solution to read.
int lpquality_compute(SolverModel* model, LpQuality* q);
