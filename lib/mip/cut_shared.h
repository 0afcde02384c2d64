#pragma once
// What the search's cut pool and the cut separators share: the places of the cut
// families in a state's meters and statistics, the limits of the pool and the row
// utilities (cut_shared.cpp). The separation pass itself is in cuts/cut.h.
#include <cstdint>

struct MipState;

// Cut family indices: the meter, the two statistics entries and the work budget of a
// family, and for most families the type its cuts carry.
inline constexpr int kCutIdxUser = 0;
inline constexpr int kCutIdxLearned = 1;
inline constexpr int kCutIdxGomory = 2;
inline constexpr int kCutIdxCover = 3;
inline constexpr int kCutIdxImplied = 4;
inline constexpr int kCutIdxProjImplied = 5;
inline constexpr int kCutIdxClique = 6;
inline constexpr int kCutIdxMIR = 7;
inline constexpr int kCutIdxFlowCover = 8;
inline constexpr int kCutIdxFlowPath = 9;
inline constexpr int kCutIdxGUBCover = 10;
inline constexpr int kCutIdxProbeLift = 11;
inline constexpr int kCutIdxZeroHalf = 12;
inline constexpr int kCutIdxInfProof = 13;
inline constexpr int kCutIdxNetwork = 14;
inline constexpr int kCutIdxModK = 15;
inline constexpr int kCutIdxLazy = 16;
inline constexpr int kCutIdxQcLocal = 17;
inline constexpr int kCutIdxClosing = 18;
inline constexpr int kCutIdxStrongCG = 21;
inline constexpr int kCutIdxPairVars = 22;
inline constexpr int kCutIdxRLT = 23;
inline constexpr int kCutIdxRelaxLift = 24;
inline constexpr int kCutIdxBQP = 25;
inline constexpr int kCutIdxPSD = 26;
inline constexpr int kCutIdxWeakSymm = 27;
inline constexpr int kCutIdxLiftProject = 28;
inline constexpr int kCutIdxSubMIP = 29;
inline constexpr int kCutIdxMIPSep = 30;
inline constexpr int kCutIdxSymmetry = 31;
inline constexpr int kCutIdxRelSubMIP = 32;
inline constexpr int kCutFamilyCount = 33;

// A cut meter block: one meter per family index and one for the pass's preparation.
inline constexpr int kCutMeterCount = 34;
inline constexpr int kCutMeterPrep = 33;
// Where the MIP state's and a worker context's meter arrays hold their cut meter block.
inline constexpr int kCutMeterBase = 84;
// Statistics entries: calls of family t, and calls after which the cut count grew.
inline constexpr int kCutStatCalls = 120;
inline constexpr int kCutStatSuccess = 154;
// Pass numbers from this one on are tree passes.
inline constexpr int kCutTreePass = 100;

// The row limit and the nonzero limit of the state's cut pool.
void cut_pool_limits(const MipState* state, int* row_limit, std::int64_t* nz_limit);

// True when the row (sense '=' or else read as '<') is violated at x by at least
// rel_tol x the largest coefficient among its free terms and term_tol x that times the
// number of free terms (a term is free when its column is off the bound its
// coefficient pushes against by more than 1e-6).
bool cut_row_violation(int n, const int* ind, const double* val, char sense, const double* lb, const double* ub,
                       const double* x, double rhs, double rel_tol, double term_tol);
// Removes from the '<' row every term with |coefficient| below threshold, moving it into
// the right-hand side at the bound that keeps the row valid (lower for a positive
// coefficient, upper for a negative one); a zero coefficient goes without a bound. When
// that bound is infinite the row is emptied (n 0, rhs 0). Kept terms keep their order.
void cut_drop_small_coefs(const double* lb, const double* ub, int* n, double* rhs, int* ind, double* val,
                          double threshold);
// Adds c x_j to a '<' row's left-hand side being removed: *rhs -= c x (bound keeping the
// row valid). False when that bound is infinite (the row must be abandoned).
bool cut_move_term_to_rhs(double c, double lb, double ub, double* rhs);
// Integer bounds of an integer column for complementing and shifting: ceil(l - 1e-9) and
// floor(u + 1e-9), so a fractional bound is never the integer base of a cut.
double cut_int_lower(double l);
double cut_int_upper(double u);
