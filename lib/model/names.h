#pragma once
// Names of variables and constraints: lookup of an index by name through name
// indexes built on first use, the printable names that file writers use, and the
// check a writer runs before it prints names.

struct SolverEnv;
struct SolverModel;

// Kinds of the name indexes.
inline constexpr int kNamesVars = 0;
inline constexpr int kNamesConstrs = 1;
inline constexpr int kNamesQConstrs = 2;

// Builds the name index of one kind anew (names exactly as stored; of two equal
// names the lower index wins). 0, 10001, 10005 for an unknown kind or a kind without
// names ("No variable names available to index" and the like).
int names_build_index(SolverModel* model, int kind);

// Index of the element of a kind that carries `name`, -1 when none does (no error).
// The model must be valid; the caller records the message of a failure.
int names_lookup(SolverModel* model, int kind, const char* name, int* index);

// Printable names for writers, into a caller buffer of at least 256 bytes: the stored
// name (cut to 255 characters) with ':' and ' ' replaced by '_', or the default
// ("c%d", "qc%d", "bilin%d"; for variables "%c%d(%d)" or "x%d"). 0, 10002 NULL buffer,
// 10006 index out of range, or the code of a remote name read.
int names_row_name(SolverModel* model, int row, char* buf);
int names_col_name(SolverModel* model, int col, char* buf);
int names_qconstr_name(SolverModel* model, int qc, char* buf);
int names_bilinear_name(SolverModel* model, int bl, char* buf);

// Names that the check hid for one write; names_restore_names puts them back.
struct HiddenNames {
  char** VarNames;
  char** ConstrNames;
  char** QCNames;
  char** BLNames;
};

// Checks the names of the selected kinds before a write: a kind with a missing name,
// a name holding a space or a colon, two variables of the same name, or constraint
// names that collide across kinds gets a warning in the log and has its names hidden
// for the write (recorded in *hidden, which the caller hands to names_restore_names
// when the write is done). General-constraint names take part once the
// general-constraint module exposes them; the flag is accepted already.
// 0, 10002 NULL hidden record, or 10001; warnings never fail the call.
int names_check_names(SolverModel* model, int vars, int constrs, int qconstrs, int bilinear,
                      int genconstrs, HiddenNames* hidden);
// Puts hidden names back and empties the record.
void names_restore_names(SolverModel* model, HiddenNames* hidden);

// First pair of equal names: *first the smaller index holding the name, *second the
// smallest index that repeats an earlier name; -1 and -1 when all differ. NULL names
// are skipped. 0 or 10001.
int names_find_duplicate(SolverEnv* env, int count, const char* const* names, int* first,
                         int* second);
// Index of the first name that contains c, or -1 (NULL names are skipped).
int names_find_char(int count, const char* const* names, char c);
