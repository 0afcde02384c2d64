#pragma once
// The row-wise copy of the constraint matrix kept in ModelData beside the stored
// column-wise one: built on demand, dropped whenever the data changes.
#include <cstdint>

struct SolverEnv;
struct SolverModel;
struct ModelData;

// Rebuilds the copy from the stored columns (the old copy freed first): row i holds
// RowStart[i] .. RowEnd[i]-1 of RowColIndex / RowValue in increasing column order,
// with the stored values. With SOS, the SOS occurrences too: variable j lies in SOS
// SOSAux2[SOSAux1[j] .. SOSAux1[j+1]-1], in increasing order (dropped with the SOS
// part as well). With quadratic constraints or bilinear rows, the quadratic and
// single-product occurrences (QOcc*, SPOcc*; see VarOccurrences). 0 or 10001 (then no
// copy is left).
int misc_build_row_matrix(SolverModel* model);
// Drops the copy and every occurrence list; nothing without them.
void misc_free_row_matrix(SolverModel* model);
// Frees a row copy when the scope ends: a routine that builds one for itself leaves the
// model as it found it. Set model only when the routine built the copy.
struct RowCopyGuard {
  SolverModel* model = nullptr;
  ~RowCopyGuard() {
    if (model) misc_free_row_matrix(model);
  }
};

// Per variable, its terms in the quadratic constraints and bilinear rows of a model
// (misc_build_var_occurrences), and the subset of product terms that sit in a bilinear
// row or in a quadratic constraint with exactly one quadratic term, each variable's
// list sorted by partner (SPStart NULL when there is none).
struct VarOccurrences {
  int* Start;                // NumVars + 1
  int* Constr;
  int* Partner;
  double* Coef;
  int* SPStart;              // NumVars + 1
  int* SPConstr;
  int* SPPartner;
  double* SPCoef;
};
// The occurrences of d's quadratic constraints and bilinear rows, into a record of the
// caller's: all NULL without them. 0 or 10001 (nothing left allocated).
int misc_build_model_occurrences(SolverEnv* env, const ModelData* d, VarOccurrences* occ);
void misc_free_occurrences(SolverEnv* env, VarOccurrences* occ);
// The lists the model data keeps (all NULL until misc_build_row_matrix made them).
VarOccurrences misc_model_occurrences(const ModelData* d);

// Per variable, every term it has in nq quadratic constraints (linear part
// qlstart/qlend/qlind/qlval, quadratic part qqstart/qqend/qqrow/qqcol/qqval) and nb
// bilinear rows (linear part blstart/blend/blind/blval, product blcoef * x[blvar1] *
// x[blvar2]); NULL ends mean the next start. Bilinear row k is constraint nq + k. Each
// variable's list holds the quadratic constraints, then the bilinear rows, in
// increasing order, within one constraint its linear terms (partner -1) before its
// products (partner the other variable, itself for a square, which counts once).
// *ostart gets n + 1 starts; an output whose pointer is NULL is dropped; the caller
// frees the rest. 0 or 10001 (nothing left allocated).
int misc_build_var_occurrences(SolverEnv* env, int n, int nq, const int* qlstart, const int* qlend, const int* qlind,
                               const double* qlval, const int* qqstart, const int* qqend, const int* qqrow,
                               const int* qqcol, const double* qqval, int nb, const int* blstart, const int* blend,
                               const int* blind, const double* blval, const int* blvar1, const int* blvar2,
                               const double* blcoef, int** ostart, int** oconstr, int** opartner, double** ocoef);

// For each of `items` items, the groups with a positive selection that hold it: group
// g holds member[gstart[g] .. gend[g]-1] (gend NULL: up to gstart[g+1]). *ostart gets
// items + 1 starts into *olist, the groups in increasing order; both from the tracked
// allocator, the caller frees them. 0 or 10001 (nothing left allocated).
int misc_transpose_selected(SolverEnv* env, int items, int groups, const int* select, const int* gstart,
                            const int* gend, const int* member, int** ostart, int** olist);
// Normal form of quadratic triplets: row <= column, sorted by row, repeated (row,
// column) pairs merged into the first, zero values removed (order kept); *count is
// the new count. 0 or 10001 (the triplets as they were).
int misc_q_triplets_canonicalize(SolverEnv* env, std::int64_t* count, int* row, int* col, double* val);
