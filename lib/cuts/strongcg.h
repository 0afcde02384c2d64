#pragma once
// Strong Chvatal-Gomory cuts (type 21) from one aggregated '<' row of the MIR family.
// Rows and partners as in mirround.h; column flags: 0x1 fixed, 0x8 continuous.
struct MirEntries;

// The strong CG rounding of the scaled coefficient a at right-hand side fraction f
// (0 < f < 1); floor(a) whenever frac(a) <= f.
double strongcg_round_coef(double a, double f);

// The strong CG cut of sum a_j x_j <= beta (n, ind, dense a) at x, or none (*out_count
// 0, out_val at the marker). inf: bounds at or beyond it are absent; cand holds at
// least max(cand_limit, n) + 1 doubles; e as for mir_round (used for rows of more than
// 128 entries). partner is read only. out_ind needs 2n entries. Returns 0.
int strongcg_separate_row(const unsigned* flags, int n, const int* ind, const double* a, const double* lb,
                          const double* ub, const double* x, double beta, double min_eff, double int_tol,
                          const int* partner, int cand_limit, double inf, double* cand, MirEntries* e,
                          int* out_ind, double* out_val, int* out_count, double* out_rhs, double* work);
