#pragma once
// Consistency checks of the simplex state for diagnosis: each compares what a driver
// keeps up to date with a fresh computation and writes a warning line when they differ.
// No solve road calls them. All take the work area and work in its number type.
struct SimplexWork;

// Updated reduced costs against c_j - y'a_j from the primal multipliers (logicals: -y_i;
// basic variables 0); the recomputed values replace the updated ones.
void ckrdcupd(SimplexWork& w);
// B^-1 a_j against e_i for every basis position i: 1 at the first mismatch (printed to
// standard output), else 0.
int beqlu(SimplexWork& w);
// Residual of the current point, its objective and its bound violations; stores them in
// ObjValue and PrimalInfeas. 1 after a residual warning, 0 otherwise, 10001 without memory.
int cksol(SimplexWork& w);
// Reduced costs recomputed by BTRAN of the basic costs against the kept ones, and
// nonbasic reduced costs of the wrong sign (dual side).
void dckrdc(SimplexWork& w);
// Multipliers recomputed by BTRAN against the kept ones (dual side), then dckrdc.
void ckdualeud(SimplexWork& w);
// Basic values against FTRAN of the right-hand side less the nonbasic columns.
void dckrhs(SimplexWork& w);
// Reduced costs of columns with segments against the slopes of the neighbouring segments.
void pwdcheck(SimplexWork& w);
