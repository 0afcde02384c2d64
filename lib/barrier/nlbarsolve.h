#pragma once
// The nonlinear interior-point iteration: a monotone barrier parameter, damping of the
// one-sided variables, fraction-to-the-boundary steps with separate primal and dual
// lengths, and no merit line search.
#include <cstdint>

#include "runtime/malloc.h"

struct SolverEnv;
struct SolverModel;
struct WorkTimer;
struct NlpData;
struct NlpDerivatives;
struct NlpLayout;

// Damping factor of the one-sided variables (kappa mu = kappa x mu).
inline constexpr double kNlpKappa = 1e-4;
// Barrier decrease: when all residuals are within this share of mu ...
inline constexpr double kNlpMuTrigger = 0.095;
// ... mu becomes max(lowest, min(0.15 mu, mu^1.4)).
inline constexpr double kNlpMuLinear = 0.15;
inline constexpr double kNlpMuPower = 1.4;
// Start of the slacks and of all multipliers that have a sign.
inline constexpr double kNlpStartDual = 10;
// Steps in the stall watch, and the length below which a step counts as none.
inline constexpr int kNlpStepHistory = 4;
inline constexpr double kNlpStallStep = 1e-30;
// Norms above this end the run as numerical trouble.
inline constexpr double kNlpBlowUp = 1e100;
// An objective must improve by this to replace the best point.
inline constexpr double kNlpBestImprove = 1e-10;
// The termination test's "go on".
inline constexpr int kNlpGoOn = 1;

struct NlpIterate {
  int iteration = 0;
  double mu = 1;
  double kappa_mu = kNlpKappa;
  // Residual measures
  double pres_inf = 0, pres_2 = 0;
  double dres_inf = 0, dres_2 = 0;
  double compl_res = 0;  // largest complementarity residual
  double x_norm = 0, y_norm = 0, z_norm = 0;
  double compl_mean = 0;
  double compl_max = 0, compl_min = 0;
  // Step history, newest first; minimum -1 until it is full
  double steps[kNlpStepHistory] = {-1, -1, -1, -1};
  double step_min = -1, step_max = -1;
  // Best nearly feasible point (internal order)
  double best_objective = 1e100;
  EnvBuffer<double> best_x;
  EnvBuffer<double> primal, dual, residual, dprimal, ddual;
  EnvBuffer<double> jty;
};

// The local solve of the model: status (13, 12, 7, 6 is the caller's, or a limit
// status), the model's x and the objective (minimisation form; 1e100 when no point is
// handed back). 0, 10001, 11000 (internal form), or a factorization error; the status
// stays 11001 when an error stopped the solve.
[[nodiscard]] int nlbarsolve_main_loop(SolverModel* model, int* status, double* model_x, double* objective,
                                       WorkTimer* timer);
// kNlpGoOn or the status that ends the run; also written to the model's status word.
int nlbarsolve_check_termination(SolverModel* model, NlpIterate& it, double objective, WorkTimer* timer);
// The residual vector from scratch at the iterate for mu and kappa mu.
void nlbarsolve_residual_vector(const NlpData& data, const NlpDerivatives& der, const NlpLayout& layout,
                                const double* jty, const double* primal, const double* dual, double* residual,
                                double mu, double kappa_mu, WorkTimer* timer);
// The norms, the largest complementarity residual and the complementarity products.
void nlbarsolve_residual_norms(const NlpData& data, const NlpLayout& layout, const double* primal, const double* dual,
                               const double* residual, NlpIterate& it, WorkTimer* timer);
// Entries that are not finite, leave their bounds or must be zero and are not.
std::int64_t nlbarsolve_count_invalid(const NlpData& data, const NlpLayout& layout, const double* primal,
                                      const double* dual, const double* residual);
// The table header (header 1) or the iteration line.
void nlbarsolve_log_iteration(SolverEnv* env, int header, const NlpIterate& it, double objective, double delta_w,
                              double delta_c);
