#pragma once
// MIR rounding of one aggregated row and the finishing of derived cuts.
//
// Rows are '<' rows: a column list and a dense coefficient array indexed by column whose
// unused entries hold kMirEmpty. Partners: partner[j] is a binary b with
// x_j <= u_j x_b (u_j the upper bound of j, lower bound 0), or -1.
#include <cstdint>

struct MipNode;
struct MipState;

// The marker of an unused entry of a dense coefficient array.
inline constexpr double kMirEmpty = 1e-200;
inline bool mir_is_empty(double v) { return v == kMirEmpty; }

// Complemented entries: column, kind, coefficient, distance from the bound. Kind -1/+1:
// x complemented at its lower/upper bound; a kind k with |k| >= 2 is the substitution
// variable s_j = u_j x_b - x_j (b = |k| - 2) at its lower (k < 0) or upper bound.
struct MirEntries {
  double* dist;
  int* col;
  double* coef;
  int* kind;
  int cap;               // room of each array (at least twice the row length)
};

// Candidate room mir_round needs for a row of count columns and candidate limit L.
int mir_candidate_room(int count, int limit);

// Outcomes of mir_round besides a positive column count.
inline constexpr int kMirNoCandidate = 0;
inline constexpr int kMirUnfit = -1;       // free column, no fractional integer, bad range
inline constexpr int kMirZeroRhs = -2;
inline constexpr int kMirNoEfficacy = -3;
inline constexpr int kMirWeakCut = -4;

// Entries of a bound-choice array: complement at the lower bound, or substitute the
// column by its partner's variable bound (any other value: the upper bound).
inline constexpr int kChoiceLower = -1;
inline constexpr int kChoiceSubstitute = -2;

// The MIR cut of sum a_j x_j <= beta (n, ind, dense a; |a_j| <= 1e-13 ignored) at x.
// Bounds at or beyond +-inf are absent; types 'C' continuous, any other integer
// (integer bounds are rounded inwards). partner is changed during the call and whole
// again on return. A column is substituted by its partner only when its lower bound is
// 0, its upper bound finite, its slot fresh, and it is not the partner of another
// column of the row; then when the bound is the closer one at x, or, with a
// bound-choice array (choice, may be NULL), when choice says so for it and its partner
// is not chosen at its lower bound while already in the row. With choice, substitution
// variables are complemented at 0, binaries they bring in at 1, the others as chosen
// (the other bound when the chosen one is absent). cand holds
// mir_candidate_room(n, limit) doubles. *out_count > 0: the cut sum out_val[j] x_j <=
// *out_rhs over out_ind[0.. count) (the caller resets out_val to the marker); else one
// of the outcomes above, out_val at the marker. out_ind needs 2n entries.
void mir_round(int n, const int* ind, const double* a, double beta, const double* lb, const double* ub,
               int* partner, const double* x, const char* types, const int* choice, double inf, double int_tol,
               double min_eff,
               int cand_limit, MirEntries* e, double* cand, int* out_ind, double* out_val, int* out_count,
               double* out_rhs, double* work);

// The rows of an extended column space (columns, model-row slacks, cut-row slacks):
// row r reads sum a x + s_r = rhs[r] with its slack (column ncols + r) as its last entry
// and coefficient 1 when it has one.
struct MirRows {
  int ncols;
  const std::int64_t* start;
  const int* len;
  const int* ind;
  const double* val;
  const double* rhs;
};

// Finishes the cut sum dense[j] x_j <= rhs over ind[0.. *n) of the extended space:
// eliminates slack columns through their rows, moves coefficients of magnitude at most
// 1e-10 to the bound keeping the cut valid (no cut at an infinite one), limits the
// dynamism (limit < 0: 1e8 below rank 2, else 1e6), tests the violation at x with
// cut_row_violation(rel_f, term_f) when either is positive, and adds the cut to node
// with type and rank (then ++*counter). ind needs room for every column; compact
// receives the coefficients. dense is at the marker again on return. 0 or the error of
// sideeffect_add_cut.
[[nodiscard]] int mir_finish_cut(MipNode* node, const double* x, const double* lb, const double* ub,
                                 const MirRows* rows, int* n, int* ind, double* dense, double* compact, double rhs,
                                 double rel_f, double term_f, double dyn_limit, int type, int rank, int* counter,
                                 double* work);

// Hands the row (cut-row slack columns, from first_cut_slack on, dropped when all
// their coefficients are positive; else nothing is done) to the search's row
// propagation. ind is reordered. 0 or an error code.
[[nodiscard]] int mir_propagate_row(MipState* state, int n, int* ind, const double* dense, double* compact,
                                    int first_cut_slack, double rhs, double* work);
