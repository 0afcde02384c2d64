#pragma once
// Attribute files (".attr"): everything about a model that is not the model itself
// (fingerprint, solution, hints, partitions, pool and IIS marks, lazy flags, basis,
// LP starts, tags), as sections of lines, read into an existing model and written
// from it.
#include <cstdio>

struct LineTokens;
struct SolverModel;

// Name lookup of a section: the index of the element named, -1 when none; 0 or the
// code of a failure (message recorded).
using AttrNameLookup = int (*)(SolverModel* model, const char* name, int* index);

// The body lines "name-or-index integer" of one section into values (objects at or
// past count, or unknown names, are logged and skipped; values equal to dflt are not
// stored). Ends at the end of the file or, leaving it, at a "SECTION" line. 0, 10012
// for a line of another form, or the lookup's code.
int attrfile_read_int_section(SolverModel* model, AttrNameLookup lookup, std::FILE* f, LineTokens* lt,
                              const char* expected, const char* object, int count, int* values, int dflt);
// The same for "name double" lines (the whole token must be a number).
int attrfile_read_dbl_section(SolverModel* model, AttrNameLookup lookup, std::FILE* f, LineTokens* lt,
                              const char* expected, const char* object, double* values);
// "name \"tag\"" lines: the tag, its escapes undone, into the string attribute.
int attrfile_read_tag_section(SolverModel* model, AttrNameLookup lookup, std::FILE* f, LineTokens* lt,
                              const char* expected, const char* object, const char* attr);

// Reads the attribute file at path (plain or compressed) into the model. 0, 10012
// (unopenable file, unsupported version, a line of the wrong form, an unknown
// section), 10003 (strict mode: missing or different fingerprint), 10001, 10024
// for MIP start sections, or the code of an attribute store.
int attrfile_read_file(SolverModel* model, const char* path);

// Writes the model's attribute file; *opened is set once the output is open. 0, 10003
// when the output cannot be opened, 10013 when it cannot be closed, 10024 for a model
// holding MIP starts, 10001, or the code of a name read.
int attrfile_write_file(SolverModel* model, const char* path, int* opened);
