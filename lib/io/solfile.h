#pragma once
// Solution files (".sol"): the objective value and the value of every variable of
// the current solution or of one pool solution, one "name value" line each.
struct OutStream;
struct SolverModel;

// Writes the solution file of solution `solution` (0 the current solution, k > 0 pool
// solution k). *opened is set once the output is open. 0, 10013 when the file cannot
// be opened or closed, the attribute code (10005) when there is no solution (the file
// is then left empty), 10001.
int solfile_write_file(SolverModel* model, const char* path, int solution, int* opened);

// The lines of solution 0 (X, ObjVal) or of pool solution k > 0 (Xn, PoolObjVal, read
// with SolutionNumber set to k and put back). Nothing is written unless both reads
// succeed; their code is returned.
int solfile_write_pool(SolverModel* model, OutStream* s, int solution);

// The lines of a solution file for the given values: "# Solution for model %s" when
// the model has a name, "# Objective value = %s", then "name value" per variable,
// under the writers' printable names (names_col_name). 0, or the code of a name read.
int solfile_write_values(SolverModel* model, const double* x, OutStream* s, double objval);
