#pragma once
// Hint files (".hnt"): MIP variable hints, one "name value priority" line per
// variable, read into and written from the attributes VarHintVal and VarHintPri.
#include <cstdio>

struct LineTokens;
struct OutStream;
struct SolverModel;

// Reads a hint file. The hints of every variable are cleared and those of the listed
// known variables set (queued like any setter) when the file names at least one known
// variable; unknown names are logged and skipped. A file that cannot be read to its
// end changes nothing. 0, 10003 when it cannot be opened, 10012 for a malformed line
// or a failed read, 10005 when the model has no variable names, or a setter's code.
int hintfile_read_file(SolverModel* model, const char* path);

// Reads hint lines from f through lt (NULL: a reader of its own) and sets them as
// hintfile_read_file does. With section set, the first line that is not a hint line
// ends the list without error and stays in lt for the caller; without it, such a
// line fails with 10012 (the expected form in the message).
int hintfile_parse_lines(SolverModel* model, LineTokens* lt, std::FILE* f, int section);

// Writes the hints of the model. *opened is set once the output is open. 0, 10003
// when the file cannot be opened, 10013 when it cannot be closed, or the code of the
// hint reads.
int hintfile_write_file(SolverModel* model, const char* path, int* opened);

// "# MIP variable hints", then "name value priority" for every variable with a hint
// value. 0, or the code of a failed read of the hints ("No MIP hints available").
int hintfile_write_lines(SolverModel* model, OutStream* s);
