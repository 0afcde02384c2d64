#pragma once
// Bilinear constraints in the MIP: a linear part plus one product term c x y (x = y is a
// square) with a sense and a right-hand side. The search relaxes each by up to four
// linear rows, the McCormick inequalities of its product over the columns' bounds
// combined with its linear part, added to the model after its last ordinary row. A row
// whose bounds are not both finite holds only the linear part and the auxiliary column
// with coefficient -1 (a continuous column in [0, inf) with objective 0), so that it never
// binds until node bounds give it coefficients (adaptcons.h).
//
// Invariants: constraint k's rows are the model rows [BLFirstRow[k], BLFirstRow[k + 1]),
// every one stored with sense '<'; BLAuxCol is 0 while no row needs the auxiliary column.
struct SolverEnv;
struct SolverModel;
struct ModelData;
struct MipState;

// Inequalities of an envelope: 0 and 1 relax the '>' side (the row is the constraint's
// linear part negated plus the coefficients below), 2 and 3 the '<' side.
inline constexpr int kEnvelopeRows = 4;
// Bounds of at least this magnitude count as infinite in the envelope and the tests.
inline constexpr double kBilinearInfBound = 1e30;

struct BilinearEnvelope {
  int flag[kEnvelopeRows];      // 1 when the inequality relaxes the constraint's sense
  double xcoef[kEnvelopeRows];  // coefficient of the first product column (holds both for a square)
  double ycoef[kEnvelopeRows];  // of the second product column; 0 for a square
  double auxcoef[kEnvelopeRows];  // -1 for a placeholder (a bound it uses is infinite), else 0
  double rhs[kEnvelopeRows];
};

// The envelope of constraint k over the box [lb, ub] (indexed by column): a and b are
// the coefficients of x and y in the linear part (b is ignored for a square). reverse
// swaps '<' and '>'. Each row reads: (linear part without x and y, negated for rows 0 and
// 1) + xcoef x + ycoef y + auxcoef w <= rhs.
void bilinear_envelope(const ModelData* d, const double* lb, const double* ub, int k, double a, double b, int reverse,
                       BilinearEnvelope* out);

// Coefficients of x and y in constraint k's linear part (0 when absent; *b 0 for a square).
void bilinear_product_coefficients(const ModelData* d, int k, double* a, double* b);

// Adds the rows of every bilinear constraint at the model's bounds and records their
// first rows; UpdateMode is 1 for the call and restored. Nothing when the model has no
// bilinear constraints or already has its rows. 0, 10001 or the building interface's error.
[[nodiscard]] int bilinear_add_linearizations(SolverModel* model, double* work);

// Adds one row (sense '<') with the given terms, and the auxiliary column with auxcoef
// when auxcoef is not 0 (the column is made the first time). Output is silenced for the
// call. 0 or the building interface's error.
[[nodiscard]] int bilinear_add_linearization_row(SolverModel* model, int count, const int* cols, const double* vals,
                                                 double auxcoef, double rhs);

// marks[i] = 1 for each linearisation row without the auxiliary column, 0 otherwise
// (marks has a slot per row of the model).
void bilinear_mark_added_rows(const SolverModel* model, int* marks);
// Deletes from copy the rows marked in the model it was made from and applies the change.
// 0, 10001 or the building interface's error.
[[nodiscard]] int bilinear_remove_added_rows(SolverModel* copy, const SolverModel* model);

// Raises vec[aux] to the largest activity without it of the rows that hold the auxiliary
// column, so that a point moved between models satisfies the placeholder rows. 0 or
// 10001 (the row-wise copy it may build).
[[nodiscard]] int bilinear_fix_aux_value(SolverModel* model, double* vec);

// 1 when constraint k holds everywhere in the box within tol: for '<' (and '=') the
// largest activity is at most rhs + tol, for '>' (and '=') the smallest at least rhs - tol.
int bilinear_term_row_satisfied(const ModelData* d, int k, const double* lb, const double* ub, double tol);
// 1 when either product column of constraint k has ub - lb <= 1e-10.
int bilinear_term_fixed(const ModelData* d, int k, const double* lb, const double* ub);

// Lock counting of the effective senses (down[j], up[j] per column), each with scale s on
// the coefficient: the linear part of a '<'-read row, and one product term.
void bilinear_lock_linear_terms(int count, const int* cols, const double* vals, double scale, int* down, int* up);
void bilinear_lock_quadratic_term(int x, int y, double c, const double* lb, const double* ub, int* down, int* up);
void bilinear_lock_quadratic_terms(int count, const int* rows, const int* cols, const double* vals, double scale,
                                   const double* lb, const double* ub, int* down, int* up);
// 1 when a '<'-read constraint (linear part, product terms, rhs) will be tight at an
// optimum: see bilinear.cpp. types: per column, 'C' continuous.
int bilinear_tight_at_optimum(int nlin, const int* lcol, const double* lval, int nquad, const int* qx, const int* qy,
                              const double* qval, double rhs, const char* types, const double* lb, const double* ub,
                              const int* down, const int* up);

// Effective senses of the model's quadratic then bilinear constraints: '=' where the
// constraint is an equality or tight at an optimum, else its sense. *out is NULL when the
// model has neither; else an array the caller frees with malloc_free. 0 or 10001.
[[nodiscard]] int bilinear_effective_senses(SolverEnv* env, const ModelData* d, const char* types, char** out,
                                            double* work);
// The same, stored in the MIP state (once, at set-up). 0 or 10001.
[[nodiscard]] int bilinear_setup_senses(SolverEnv* env, MipState* s, double* work);

// For each bilinear constraint of sense '<' or '>' whose effective sense is '=', raises
// viol[k] to the largest violation at x of the envelope of the reversed sense over the
// box [lb, ub]. Work: 3 per linear term and 7 per constraint.
void bilinear_reverse_violation(const ModelData* d, const char* eff_senses, const double* lb, const double* ub,
                                const double* x, double* viol, double* work);

struct MipNode;
// Bilinear constraints violated at x by more than tol (their activity at x).
int bilinear_violated_count(const ModelData* d, const double* x, double tol);
// Children of a node whose relaxation point satisfies integrality but violates a
// bilinear constraint: the most violated one is branched on a product column (an
// integer one first, split at its floor; a continuous one at its value kept inside the
// middle of its range), so the children's envelopes tighten. *count stays 0 when no
// product column of a violated constraint can be split. 0 or an error code.
[[nodiscard]] int bilinear_branch_node(MipNode* node, MipNode** children, int* count, double* work);
