#pragma once
// Step lengths of the nonlinear interior-point method: fraction to the boundary with
// separate primal and dual lengths, and the step itself.
struct NlpData;
struct NlpLayout;
struct WorkTimer;

// Share of the largest feasible step that is taken.
inline constexpr double kNlpStepFraction = 0.99;
// Relative margin kept from a bound by the primal ratio.
inline constexpr double kNlpBoundMargin = 1e-13;

// Largest primal and dual steps that keep x strictly inside its bounds and s, y, zL, zU
// positive (1e100 when nothing limits them).
void nlbarls_max_steps(const NlpData& data, const NlpLayout& layout, const double* primal, const double* dual,
                       const double* dprimal, const double* ddual, double* max_primal, double* max_dual,
                       WorkTimer* timer);
// min(1, 0.99 x the largest step), primal and dual, from nlbarls_max_steps.
void nlbarls_step_sizes(const NlpData& data, const NlpLayout& layout, const double* primal, const double* dual,
                        const double* dprimal, const double* ddual, double* ap, double* ad, WorkTimer* timer);
// The same lengths in one fused pass over the blocks.
void nlbarls_step_sizes_ls(const NlpData& data, const NlpLayout& layout, const double* primal, const double* dual,
                           const double* dprimal, const double* ddual, double* ap, double* ad, WorkTimer* timer);
// x += ap dx, s += ap ds (inequalities), y += ap dy, zL += ad dzL, zU += ad dzU.
void nlbarls_take_step(const NlpData& data, const NlpLayout& layout, const double* dprimal, const double* ddual,
                       double* primal, double* dual, WorkTimer* timer, double ap, double ad);
