#pragma once
// The KKT system of the nonlinear interior-point method and its inertia-correcting
// factorization:
//   [ H + Sigma + dw I      J'      ]  n primal rows (internal variables)
//   [ J                -D - dc I    ]  m dual rows (internal constraints)
// Sigma = zL/(x - l) + zU/(u - x), D = s/y on the inequalities (0 on equalities).
// Correct inertia is n positive pivots; the regularisation dw grows until it is met.
//
// Iterate vectors and their blocks (NlpLayout):
//   primal   n + m:   x | s (inequality positions only)
//   dual     m + 2n:  y | zL (lower-bounded variables) | zU (boxed variables)
//   residual 3n + 2m: rd | rp | rs | rL | rU
#include <cstdint>

#include "runtime/malloc.h"

struct SolverEnv;
struct SolverModel;
struct CholeskyFactor;
struct WorkTimer;
struct NlpData;
struct NlpDerivatives;

struct NlpLayout {
  int n = 0;
  int m = 0;
  int one_sided = 0;  // [0, one_sided) lower bound only
  int lower = 0;      // [one_sided, lower) boxed; [lower, n) free
  int equalities = 0; // constraint positions [0, equalities) are equalities
  // Block offsets
  int s() const { return n; }
  int zl() const { return m; }
  int zu() const { return m + n; }
  int rp() const { return n; }
  int rs() const { return n + m; }
  int rl() const { return n + 2 * m; }
  int ru() const { return 2 * n + 2 * m; }
};

// The blocks of the internal form's iterate vectors.
NlpLayout nlbarkktmat_layout(const NlpData& data);

// Regularisation constants of the inertia correction.
inline constexpr double kNlpFirstDeltaW = 1e-4;
inline constexpr double kNlpDeltaCBase = 1e-8;
inline constexpr double kNlpMinDeltaW = 1e-16;
inline constexpr double kNlpMaxDeltaW = 1e6;
inline constexpr double kNlpDeltaWDecrease = 0.349827387321423;
inline constexpr double kNlpDeltaWIncrease = 8.289367458238745;
// Factorization attempts of one inertia correction.
inline constexpr int kNlpMaxAttempts = 20;
// Accepted factorizations before the share needing delta_c is judged, and that share.
inline constexpr int kNlpAlwaysDeltaCAfter = 4;
inline constexpr double kNlpAlwaysDeltaCShare = 0.8;
// Cap of a barrier diagonal entry (Sigma, D).
inline constexpr double kNlpDiagCap = 1e30;

struct NlpKktSystem {
  int n = 0;
  int m = 0;
  std::int64_t capacity = 0;
  EnvBuffer<std::int64_t> start;  // n + m + 1
  EnvBuffer<int> index;           // capacity
  EnvBuffer<double> value;        // capacity
  EnvBuffer<double> hess_diag;    // n
  EnvBuffer<double> diag;         // n + m
  CholeskyFactor* factor = nullptr;
  double delta_w = 0;
  double delta_c = 0;
  double last_delta_w = 0;  // 0 until a factorization is accepted
  int always_delta_c = 0;
  int accepted = 0;
  int accepted_with_delta_c = 0;
  int attempts = 0;  // attempts of the last factorization
  SolverEnv* env = nullptr;
  ~NlpKktSystem();
};

// Storage and a factor object of dimension n + m. 0, 10001 or barkkt_create's error.
[[nodiscard]] int nlbarkktmat_create(const SolverModel* model, int n, int m, std::int64_t capacity,
                                     NlpKktSystem* kkt);
// Rebuilds both triangles of the off-diagonal part and the Hessian diagonal from the
// merged derivatives; primal diagonal = Hessian diagonal, dual diagonal 0.
void nlbarkktmat_fill(NlpKktSystem* kkt, const NlpDerivatives& der, WorkTimer* timer);
// Adds a to the primal and b to the dual diagonal entries.
void nlbarkktmat_shift_diagonal(NlpKktSystem* kkt, double a, double b);
// Sets the barrier diagonals at the iterate and factors, correcting the inertia when
// QUOR_PAR_NLBARIC is 1. 0 or the factorization's error.
[[nodiscard]] int nlbarkktmat_factor(SolverModel* model, const NlpData& data, NlpKktSystem* kkt,
                                     const NlpLayout& layout, const double* primal, const double* dual,
                                     WorkTimer* timer, double mu);
// solution = K^-1 rhs, residual = rhs - K solution. 0 or 10001.
[[nodiscard]] int nlbarkktmat_solve(SolverModel* model, NlpKktSystem* kkt, const double* rhs, double* solution,
                                    double* residual, WorkTimer* timer);

// The Newton direction at the iterate: KKT solve for (dx, dy), then ds, dzL, dzU.
// mu and kappa_mu are the barrier parameter and the one-sided damping; jty = J'y.
// 0 or the solve's error.
[[nodiscard]] int nlbardirection_compute(SolverModel* model, const NlpData& data, const NlpDerivatives& der,
                                         const NlpLayout& layout, NlpKktSystem* kkt, const double* jty,
                                         const double* primal, const double* dual, double mu, double kappa_mu,
                                         double* dprimal, double* ddual, WorkTimer* timer);
