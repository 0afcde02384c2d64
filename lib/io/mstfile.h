#pragma once
// MIP start files (".mst") and branch priority files (".ord"): "name value" lines read
// into a model's start (the one StartNumber selects) or its BranchPriority values, and
// written from the model's solution, its start or its priorities.
#include <cstdio>

struct LineTokens;
struct OutStream;
struct SolverModel;

// Reads a MIP start file into the start StartNumber selects (-1 appends one). Unknown
// names are logged and skipped; a file without entries changes nothing. 0, 10003 when
// it cannot be opened, 10012 for a malformed line (or a failed read), 10005 when
// StartNumber is beyond NumStart, 10001.
int mstfile_read_file(SolverModel* model, const char* path);
// The start lines from f through lt (NULL: a reader of its own); with section set, the
// first line of another form ends the list and stays in lt. Codes as above.
int mstfile_parse_lines(SolverModel* model, LineTokens* lt, std::FILE* f, int section);
// Writes the solution's non-continuous values (with a solution) or the defined values
// of the start StartNumber selects. 0, 10003, 10013, 10005 "No MIP start available".
int mstfile_write_file(SolverModel* model, const char* path, int* opened);
// The lines of mstfile_write_file (use_solution 0: the start even with a solution).
int mstfile_write_lines(SolverModel* model, OutStream* s, int use_solution);

// Reads a priority file: every priority back to 0, then the listed ones. Non-integral
// values and unknown names are logged and skipped. Codes as for the start file.
int ordfile_read_file(SolverModel* model, const char* path);
int ordfile_parse_lines(SolverModel* model, LineTokens* lt, std::FILE* f, int section);
// Writes the nonzero priorities; 10005 "No priorities available" (no file) when all
// are 0.
int ordfile_write_file(SolverModel* model, const char* path, int* opened);
