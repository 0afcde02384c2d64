#pragma once
// Basis files (".bas"): which variables are basic, which sit at their upper bound and
// which linear constraints are nonbasic, as text. Read into the VBasis and CBasis
// attributes (where the LP solve finds a warm start) and written from the model's
// current basis. The attribute files use the same line parser and formatter for
// their basis block.
#include <cstdio>

struct OutStream;
struct SolverModel;

// Reads the basis file at path (plain or compressed) into the model. A model without
// variables or without linear constraints returns 0 at once, unchanged. 0, 10012 for
// a file that cannot be opened or read, an unknown name or a malformed line, 10001,
// or the code of the VBasis / CBasis store.
int mpsrw_read_basis(SolverModel* model, const char* path);

// Reads basis lines from f until a line starting with 'E' or 'e' or the end of the
// file, then stores VBasis and CBasis. Nothing is stored when a line fails. 0, 10012
// ("Cannot read a basis for a model with %d cols and %d rows", an unknown name, a
// line longer than the reader takes or with a name longer than a name field or too
// few names), 10001, or the code of the attribute store.
int mpsrw_parse_basis(SolverModel* model, std::FILE* f);

// Writes the model's current basis to path; *opened is set to 1 once the output is
// open. 0, 10013 (empty model, unopenable file, failed close), the code of the basis
// fetch (10005 without a basis) or 10001. No file stays behind after a failure.
int mpsrw_write_basis(SolverModel* model, const char* path, int* opened);

// Writes the header, the data lines for the statuses vbasis[n] and cbasis[m] and
// "ENDATA" onto s. 0 or the code of a failed name read.
int mpsrw_format_basis(SolverModel* model, OutStream* s, const int* vbasis, const int* cbasis);
