#pragma once
// Attribute getters of the LP data in the caller's terms: bounds, objective,
// right-hand sides and tags, read from the stored (minimisation, '>'-negated,
// possibly scaled) model data. Range or list: element k refers to list[k] when a
// list is given, else to start + k; a negative count means every object of the kind.
// None of them can fail; each returns the number of elements written.
#include <cstdint>

struct ModelData;
struct SolverModel;

int attrget_lb(SolverModel* model, int start, int count, const int* list, double* out);
int attrget_ub(SolverModel* model, int start, int count, const int* list, double* out);
int attrget_obj(SolverModel* model, int start, int count, const int* list, double* out);
int attrget_rhs(SolverModel* model, int start, int count, const int* list, double* out);
// Tag strings (library-owned pointers); NULL for an untagged element or a kind without tags.
int attrget_vtag(SolverModel* model, int start, int count, const int* list, char** out);
int attrget_ctag(SolverModel* model, int start, int count, const int* list, char** out);
int attrget_qctag(SolverModel* model, int start, int count, const int* list, char** out);

// Entry e of column j of the matrix in the caller's terms: unscaled, the column's
// negation undone, a '>' row's coefficient as the caller wrote it.
double attrget_coef(const ModelData* d, int j, std::int64_t e);
// The matrix in the caller's terms, column-wise: beg and len per column, ind and val
// over every stored entry.
void attrget_columns(const ModelData* d, std::int64_t* beg, int* len, int* ind, double* val);

// Bounds of one variable in user units, infinite ones as -INF / +INF (QUOR_PAR_INFBOUND).
double lpsol_unscaled_lb(SolverModel* model, int j);
double lpsol_unscaled_ub(SolverModel* model, int j);
