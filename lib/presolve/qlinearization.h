#pragma once
// The product table of a rebuild of quadratic parts: one column z per product x_i x_j
// (or square x_i^2) that is to be replaced, shared by every term that asks for it, with
// the relation of z to the product each use needs ('<' z at most the product, '>' at
// least, '=' both). Columns an existing constraint already defines as a product are
// found instead of made again. At the end the tying constraints are written in one of
// three forms: a quadratic constraint, an SOS formulation or McCormick rows.
//
// Use: create, note definitions, request product columns, scale, emit, free. Entry
// senses only move towards '='.
struct SolverEnv;
struct SolverModel;
struct IdxHash;

// Forms of the tie between a product column and its product.
inline constexpr int kProductMcCormick = 0;  // z = (x_i - lb_i)(x_j - lb_j), one factor binary: envelope rows
inline constexpr int kProductSos = 1;        // z = b y with b binary: two SOS1 sets
inline constexpr int kProductQuadratic = 2;  // z s x_i x_j as a quadratic (or bilinear) constraint
inline constexpr int kProductDefined = 3;    // defined by a constraint the model already holds

struct ProductTable {
  IdxHash* by_sense;  // entries of kind 3, keyed by pair and sense
  IdxHash* by_pair;   // entries of kinds 0, 1 and 2, keyed by pair
  int* pairs;         // two columns per entry, the smaller first; one slot past the last is the probe
  char* senses;       // per entry (and the probe): '<', '=' or '>'
  int* kinds;
  int* columns;       // the product column z
  double* scales;     // per created product column (creation order), NULL until one is scaled
  int count, capacity;
  int products;       // product columns created by requests
  int first_column;   // the model's column count at creation
  int aux_columns;    // columns added by the SOS form while emitting
  int nonconvex;      // a product column was asked for with a relation other than z >= x_i^2
};

// An empty table for about estimate products (capacity max(100, estimate)); product
// columns are numbered from the model's current column count. 0, or 10001 with *out NULL.
[[nodiscard]] int qlinearization_create(SolverEnv* env, SolverModel* model, ProductTable** out, int estimate);
// Frees the table and clears *table; NULL accepted.
void qlinearization_free(SolverEnv* env, ProductTable** table);
// Stores an entry (pair ordered) and indexes it by its kind. 0 or 10001.
[[nodiscard]] int qlinearization_append(SolverEnv* env, ProductTable* t, int i, int j, char sense, int kind,
                                        int column);
// A quadratic constraint a z + q x_i x_j (sense) r that reads q (x_i x_j - z) (sense) 0
// (|r| <= 1e-10, |q| >= 0.001, |q + a| <= 1e-10, one linear term) makes z the product
// column of (i, j) with the relation that follows from the sense; other constraints are
// ignored. 0 or 10001.
[[nodiscard]] int qlinearization_note_definition(SolverEnv* env, ProductTable* t, int nlin, const int* lind,
                                                 const double* lval, int i, int j, char sense, double q, double r);
// The product column of (i, j) with relation sense, made (kind, objective coefficient
// obj in minimisation form, bounds from the factors' box, type from the factors') when
// the table has none. *column -1 on failure. 0, 10001 or the building call's error.
[[nodiscard]] int qlinearization_product_column(SolverEnv* env, SolverModel* model, ProductTable* t, int i, int j,
                                                char sense, int kind, int* column, double obj);
// Continuous product columns of kinds 0 and 2 whose largest coefficient m (linear rows,
// linear parts of quadratic and bilinear constraints) exceeds 1 are divided by m: the
// column stands for m times its product. Works on the updated model data. 0 or 10001.
[[nodiscard]] int qlinearization_scale_columns(SolverModel* model, ProductTable* t);
// Writes the tie of every entry. 0; 10020 for a product the SOS or McCormick form cannot
// express (no binary factor, or the other factor's range above range_limit; the rows
// written before stay); or a building call's error.
[[nodiscard]] int qlinearization_emit(SolverModel* model, ProductTable* t, double range_limit);
// 1 once a product column was asked for with a relation other than z >= x_i^2.
int qlinearization_needs_nonconvex(const ProductTable* t);
