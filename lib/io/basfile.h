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
// file, then stores VBasis and CBasis; for a model on a compute server the lines go
// there by name (routine 38) and the server stores them. Nothing is stored when a
// line fails. 0, 10012
// ("Cannot read a basis for a model with %d cols and %d rows", an unknown name, a
// line longer than the reader takes or with a name longer than a name field or too
// few names), 10001, or the code of the attribute store.
int mpsrw_parse_basis(SolverModel* model, std::FILE* f);

// Codes of the basis entries a client sends by name, one per data line: the
// variable's status for the one-name lines; XL and XU lines, which also name a
// constraint (taken in order from a second list), have codes of their own.
inline constexpr int kBasisEntryBasic = 0;       // BS: the variable is basic
inline constexpr int kBasisEntryLower = -1;      // LL: at its lower bound
inline constexpr int kBasisEntryUpper = -2;      // UL: at its upper bound
inline constexpr int kBasisEntryPairLower = 1;   // XL: basic; the constraint nonbasic (-1)
inline constexpr int kBasisEntryPairUpper = 2;   // XU: basic; the constraint nonbasic (-2)

// Applies n entries (codes, variable names first[n], and the constraint names
// second[nsecond] of the XL and XU entries in order) to a local model exactly as the
// lines of a file: the same start values, later entries overwriting earlier ones, and
// nothing stored on a failure. A NULL name is the empty name. 0, 10012 (the reader's
// texts for an empty model or an unknown name; an unknown code; second names missing
// or left over), 10001, or the code of the attribute store.
int mpsrw_apply_basis_entries(SolverModel* model, int n, const int* codes, const char* const* first, int nsecond,
                              const char* const* second);

// Writes the model's current basis to path; *opened is set to 1 once the output is
// open. 0, 10013 (empty model, unopenable file, failed close), the code of the basis
// fetch (10005 without a basis) or 10001. No file stays behind after a failure.
int mpsrw_write_basis(SolverModel* model, const char* path, int* opened);

// Writes the header, the data lines for the statuses vbasis[n] and cbasis[m] and
// "ENDATA" onto s. 0 or the code of a failed name read.
int mpsrw_format_basis(SolverModel* model, OutStream* s, const int* vbasis, const int* cbasis);
