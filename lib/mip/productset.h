#pragma once
// The product-term set: implied relations x_p x_q (sense) c3 x_r + c1 x_p + c2 x_q + c0
// between a binary column and another, derived once at the root from rows in which a
// binary switches the bound a column puts on a third one. If y <= M x + O when z = 0 and
// y <= L x + P when z = 1, then (L - M) x z >= y - M x - O - (P - O) z; a lower bound
// pair gives the other direction and both give '='. The RLT and BQP separators read it.
//
// Entries are sorted by (p, q), then sense ('=', '<', '>'), then r; p < q. The set is
// built from conditional relations of three-term rows read in their stored '<' form,
// with the bounds of the other value of the binary from the relation's partner, a
// clique, an implied bound, a row of two entries or the global bounds; implied bounds
// and cliques also open products of their own, whose second column a row of two entries
// names. A value with one slot gets the other from Y's global bound or a row of Y and
// X on the same line. Not yet done (each only finds fewer entries): the single-row
// strengthening of relations over integer columns, and the other slot from an implied
// bound or a clique between binary Y and X.
#include <cstdint>

struct SolverEnv;
struct MipState;

struct ProductTermSet {
  int count;
  int cap;
  int ncols;
  int* p;        // first factor (p < q)
  int* q;        // second factor
  int* r;        // third column
  char* sense;   // '=', '<' or '>'
  double* c3;    // coefficient of r
  double* c1;    // of p
  double* c2;    // of q
  double* c0;    // constant
  int* first_start;  // ncols + 1: entries with first factor j at [first_start[j], first_start[j+1])
  int* second_head;  // ncols: the last entry with second factor j, -1 none
  int* second_next;  // count: the next lower entry of the same second factor, -1 end
};

// Builds the set of the root state s into *slot (left NULL when no entry arises or the
// state is no longer in progress). A contradiction between two entries of one product
// makes the root infeasible (status 3) and stores nothing. 0 or 10001 (nothing kept).
[[nodiscard]] int productset_build(ProductTermSet** slot, MipState* s, double* work);
void productset_free(SolverEnv* env, ProductTermSet** slot);

// Accessors; a NULL set has no entries.
int productset_count(const ProductTermSet* set);
void productset_get_entry(const ProductTermSet* set, int k, int* p, int* q, int* r, char* sense, double* c3,
                          double* c1, double* c2, double* c0);
void productset_first_factor_range(const ProductTermSet* set, int column, int* start, int* end);
int productset_second_factor_head(const ProductTermSet* set, int column);
int productset_second_factor_next(const ProductTermSet* set, int k);
// The value at x of entry k's linear side.
double productset_entry_value(const ProductTermSet* set, int k, const double* x);

// The steps of the build a test may drive: an empty set over ncols columns; an appended
// entry (p < q required; no duplicate test); the canonical order, the differences of the
// entries of each product ('<' and '>' with equal sides become '=', an '=' entry removes
// the later entries it implies, contradictions set *infeasible) and the indexes.
[[nodiscard]] int productset_create(SolverEnv* env, int ncols, ProductTermSet** out);
[[nodiscard]] int productset_append(SolverEnv* env, ProductTermSet* set, int p, int q, int r, char sense, double c3,
                                    double c1, double c2, double c0);
[[nodiscard]] int productset_finish(SolverEnv* env, ProductTermSet* set, const double* lb, const double* ub,
                                    double feastol, int* infeasible, double* work);

// A difference of two entries of one product, as kept or tested by the build: the
// relation sum a_j x_j + constant (sense) 0 over the bounds lb, ub. Returns 1 when it
// cannot hold (minimum above tol for '<' or '=', maximum below -tol for '>' or '='),
// else 0; *redundant is 1 when it holds over the whole box.
int productset_difference_test(int len, const int* cols, const double* coefs, double constant, char sense,
                               const double* lb, const double* ub, double tol, int* redundant);
