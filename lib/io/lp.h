#pragma once
// LP files: the reader (lpread.cpp: tokenizer, section machine and model building;
// lpparse.cpp: the items of the sections) and the writer (lpwrite.cpp).
//
// The reader collects a whole file in an LpParseData before it creates the model;
// the writer writes a model in the form the reader reads back.
#include <cstddef>
#include <cstdint>

#include "runtime/malloc.h"

struct ModelData;
struct OutStream;
struct SolverEnv;
struct SolverModel;

// Reads the LP file at path (plain or compressed) into a new model, or NULL after
// recording the error on env (format errors are also logged, with line and tokens).
SolverModel* lp_read_model(SolverEnv* env, const char* path);

// Writes model in LP format (default names only for a ".rlp" path). *opened is set
// to 1 once the output stream is open. 0 or an error code (its message recorded).
int lp_write_model(SolverModel* model, const char* path, int* opened);

// Writes the dual of model in LP format. 0 or an error code.
int lp_write_dual_model(SolverModel* model, const char* path, int* opened);

// One piece of a long line: before a piece that would pass column 75, a line end and
// two blanks; *col counts the columns of the current line.
void lp_write_wrapped(OutStream* out, int* col, const char* piece);

// The rows of the model in the caller's signs ('>' rows are stored negated), entries of
// a row in column order: row i is start[i] .. start[i+1]-1 of col / val.
void lp_caller_rows(const ModelData* d, EnvVector<std::int64_t>& start, EnvVector<int>& col,
                    EnvVector<double>& val);

// A text of x that reads back close enough: "%g" when it does, else a fixed form for
// magnitudes from 0.001 below fixed_limit, else "%.16e" without trailing zeros.
void lp_format_value(char* out, double x, double fixed_limit);

// The LP text of a number: the shortest of "%g", a fixed form and "%.16e" that reads
// back close enough (see lpwrite.cpp). A value that reads back as exactly 1 or -1
// gives "1" / "-1" with always_one, else "" / "-". out holds at least 100 bytes.
void lp_format_number(char* out, int always_one, double x);

// 1 when the reader would read name back as the same variable name wherever the
// writer puts it. several_objectives: "Constant" followed by a number is taken by
// the objective constants; general_constraints: the general-constraint items read
// numbers (constants, coefficients) where names may stand, so a name that reads as
// a number is not read back as that name there.
int lp_var_name_readable(const char* name, int several_objectives, int general_constraints);
// 1 when name can stand as a row label ("name:") that reads back as name.
int lp_label_readable(const char* name);

// Section words: the index of a token (any letter case) in the keyword table, or -1.
int lp_keyword_index(const char* token);
