#pragma once
// Second-order cone kernels of the barrier: Nesterov-Todd scaling, the scaled point,
// centring right-hand sides, Jordan solves and step limits. A cone block is
// v = (v_0, v_bar) with v_0 >= ||v_bar||; its entries are consecutive, the head first.
// Scaling points, factors and scaled points are kept in 128 bits and sums are
// compensated, because the algebra loses every digit near the cone boundary; what
// feeds the double-precision barrier is rounded entry by entry. Nothing here allocates.
//
// Notation: <v> = (v_0^2 - ||v_bar||^2) / 2 (half J-norm); J v = (v_0, -v_bar); the
// scaling matrix of w (w_0^2 - ||w_bar||^2 = 1) is W v = (w'v, v_bar + ((w'v + v_0) /
// (w_0 + 1)) w_bar).
#include <cstdint>

#include "barrier/barstate.h"

struct ModelData;

// The cone part of one barrier run (arrays made by socpinit_cone_data). Cone c covers
// the entries Start[c] .. Start[c + 1] - 1 of every per-entry array.
struct SocpCones {
  int NumCones;
  int NumEntries;
  int* Start;  // NumCones + 1
  // Scaling: per cone the factor eta, per entry the point w and the scaled point lambda
  BarQuad* Eta;
  BarQuad* W;
  BarQuad* Lambda;
  double* LambdaD;   // lambda rounded to double, two copies
  double* LambdaD2;
  // Work of the scaling update, per entry
  BarQuad* Q;
  BarQuad* P;
  BarQuad* M;
  BarQuad* R;
  BarQuad* S;
  // The iterate's primal and dual cone values, per entry
  double* X;
  double* Z;
  // Scaled directions: base + tau * slope, primal and dual
  double* DxBase;
  double* DxSlope;
  double* DzBase;
  double* DzSlope;
  // Per cone the rows its columns touch (starts NumCones + 1, row indices), a work
  // vector over all rows, and one output value per row-list entry
  std::int64_t* RowStart;
  int* RowIndex;
  double* RowWork;
  double* RowOut;
};

// The step limit a direction that never leaves its cone gets.
constexpr double kSocpFullStep = 1.001;
// What the push and the step limit ask of v_0^2 - ||v_bar||^2 to count as inside.
constexpr double kSocpInsideMargin = 1e-30;

// x'y of two double vectors, each product in 128 bits, compensated.
BarQuad socputil_dot(int n, const double* x, const double* y);
// x'y of two 128-bit vectors, compensated.
BarQuad socputil_dot_quad(int n, const BarQuad* x, const BarQuad* y);
// <v> of a double cone vector: v_0^2 minus the compensated tail squares, halved.
BarQuad socputil_half_jnorm(int n, const double* v);
// The same for a 128-bit cone vector.
BarQuad socputil_half_jnorm_quad(int n, const BarQuad* v);
// Raises v_0 until v_0^2 - ||v_bar||^2 > 1e-30, at most three tries. Returns the
// number of raises made (0 when v was inside already).
int socputil_push_interior(int n, double* v);
int socputil_push_interior_quad(int n, BarQuad* v);
// v := eta W v (mode 1), W^-1 v / eta (mode -1), eta^2 W^2 v (other modes >= 0) or
// W^-2 v / eta^2 (other negative modes), for one cone with point w.
void socputil_apply_scaling_quad(int mode, int n, const BarQuad* w, BarQuad* v, BarQuad eta);
// The same over every cone of a double vector over the cone entries; 128 bits inside,
// each entry rounded to double after each step.
void socputil_apply_scaling(const SocpCones* s, int mode, double* v);
// q := lambda \ q (inverse Jordan product) for every cone.
void socputil_jordan_solve(const SocpCones* s, const BarQuad* lambda, double* q);
// Right-hand side of the scaled complementarity equation, solved with lambda: form 0
// (affine) gives -lambda; form 1 (corrector) uses the direction bases DxBase, DzBase
// and the target sigma_mu.
void socputil_centering_rhs(const SocpCones* s, int form, double* out, double sigma_mu);
// Largest step alpha <= 1.001 that keeps p + alpha d inside the cone, d = b + tau t.
double socputil_cone_step(int n, const BarQuad* p, const double* b, const double* t, double tau);
// Reduces the primal and dual steps so that lambda plus each scaled direction stays in
// every cone.
void socputil_cone_step_lengths(const SocpCones* s, double* alpha_p, double* alpha_d, double tau);
// Per cone, sum over its columns j of A_j (J w)_j, gathered onto the cone's row list
// (RowOut); the cone columns are the data's columns 0 .. NumEntries - 1.
void socputil_cone_jw_products(const ModelData* d, SocpCones* s);
// x'z over all cone entries, compensated in 128 bits.
BarQuad socputil_cone_comp_sum(const SocpCones* s);
// First w, eta and lambda from the starting point's X and Z.
void socputil_init_scaling(SocpCones* s);
// New w, eta and lambda from the current X and Z and the previous scaling.
void socputil_update_scaling(SocpCones* s);
