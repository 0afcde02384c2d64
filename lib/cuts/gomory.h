#pragma once
// Gomory mixed-integer cuts from rows of the optimal simplex tableau of a root
// relaxation, in the relaxation simplex's number type. Besides cuts, a call fixes bounds
// of fractional basic columns whose down or up branch is estimated beyond the cutoff,
// propagates rows of rank 1 (model rows only) as global bound-tightening rows in the
// double build, and leaves in the candidate list the columns whose tableau row gave no cut (the
// candidates of the lift-and-project family).
struct MipNode;
struct Relaxation;

// What one call did, for tests and tuning (all counts).
struct GomoryTrace {
  int candidates;       // columns that passed the candidate test
  int estimated;        // candidates given a branching estimate
  int fixed;            // bounds tightened by the cutoff
  int rows;             // tableau rows formed
  int over_rank;        // rows passed over for their rank
  int numerics;         // rows passed over for their multipliers or a column off its bounds
  int wide_range;       // cuts discarded for the spread of their coefficients
  int cuts;             // cuts handed to the node
  int propagated;       // global bounds tightened by rank-1 rows (double build)
};

// Adds the cuts it finds to the node (type 2, sense '<', with their rank) and raises
// *cut_count by their number. Runs in the number type of the relaxation's simplex;
// nothing happens (0) without a simplex work area, an optimal status and a factor
// without updates. x: the relaxation's point (columns, then row slacks); frac: the
// node's fractional columns; max_rank: the largest rank a cut may have; use_cutoff:
// the cutoff may fix bounds; cand (room for frac_count entries, or NULL) receives the
// candidates whose row gave no cut, *cand_count their number. 0 or an error code.
[[nodiscard]] int gomory_separate(MipNode* node, Relaxation* rel, const double* x, int frac_count, const int* frac,
                                  int max_rank, int use_cutoff, int* cand_count, int* cand, int* cut_count,
                                  double* work);
// The generator in number type Real (double or Quad); trace may be NULL. The same
// contract as gomory_separate.
template <class Real>
[[nodiscard]] int gomory_generate(MipNode* node, Relaxation* rel, const double* x, int frac_count, const int* frac,
                                  int max_rank, int use_cutoff, int* cand_count, int* cand, int* cut_count,
                                  double* work, GomoryTrace* trace);

// The coefficient of an integer term a in a row whose right-hand side has fraction f0
// (0 < f0 < 1): the mixed-integer rounding one, and the strengthened one for rows
// without negative continuous terms.
template <class Real>
Real gomory_coef_gmi(Real a, Real f0);
template <class Real>
Real gomory_coef_strong(Real a, Real f0);
