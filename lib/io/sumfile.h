#pragma once
// Summary files (".sum"): result attributes of the last optimization, one
// "KEYWORD=value" line each: STATUS, SOLCOUNT, OBJVAL (with a solution), OBJBOUND,
// RUNTIME, WORK, ITERCOUNT, NODECOUNT.
struct SolverModel;

// Writes the summary; lines whose attribute cannot be read are left out, except that
// Status, SolCount and NodeCount must be read (else their code ends the write, the
// lines before staying in the file). *opened is set once the output is open. 0, the
// attribute's code, or 10013 when the file cannot be opened or closed.
int sumfile_write_file(SolverModel* model, const char* path, int* opened);
