#pragma once
// The results of a solved LP in the caller's terms: primal values and slacks, reduced
// costs and duals, basis statuses, dual norms and condition measures, read from the
// simplex work area (or a barrier result, or the primal vector the statistics keep),
// and the predicates that say what a model can answer.
//
// Whole-vector exports for solver components give x and slacks in user units and
// signs, reduced costs in the minimisation form and row duals as the reduced cost of
// the row's logical ('>' rows turned), unscaled. The range exports serve the attribute
// layer and give user values: RC = sense x reduced cost, Pi = -sense x dual.
struct SolverModel;
struct WorkTimer;
struct SimplexWork;

// x[n] and slack[m] (either may be null). 0; 10005 without model data, without a
// work area or barrier result, or when the barrier result lacks a vector asked for.
int lpsol_get_x_slack(SolverModel* model, double* x, double* slack);
// Internal-form reduced costs rc[n] and duals pi[m] (either may be null). 0 or 10005.
int lpsol_export_rc_pi(SolverModel* model, double* rc, double* pi);
// Basis statuses vbasis[n], cbasis[m] (either may be null). 0 or 10005.
int lpsol_get_basis(SolverModel* model, int* vbasis, int* cbasis);
// With HasDualNorm 2: VDualNorm into out[0..n), CDualNorm into out[n..n+m). Else 0
// and nothing written.
int lpsol_get_dual_norms(int n, int m, SolverModel* model, double* out);

// Range or list forms (element k is object list[k], or start + k; count >= 0).
// 10005 without a work area (or model data).
int lpsol_export_x(SolverModel* model, int start, int count, const int* list, double* out);
int lpsol_export_slack(SolverModel* model, int start, int count, const int* list, double* out);
int lpsol_export_rc(SolverModel* model, int start, int count, const int* list, double* out);
int lpsol_export_pi(SolverModel* model, int start, int count, const int* list, double* out);
int attrget_vbasis(SolverModel* model, int start, int count, const int* list, int* out);
int attrget_cbasis(SolverModel* model, int start, int count, const int* list, int* out);
// The statistics' primal vector (no barrier result exists in this build). 10005 when absent.
int attrget_x(SolverModel* model, int start, int count, const int* list, double* out);
// Dual norms of variables (constraints when constr is 1), by the HasDualNorm value has.
int lpsol_export_dual_norms(SolverModel* model, int start, int count, const int* list, double* out,
                            int constr, int has);
// HasDualNorm: 0 no norms, 1 computed from the factor, 2 kept by the pricing.
int lpsol_has_dual_norm(const SolverModel* model);

// Condition measures of the final basis: 0 when m = 0, 1 for the all-logical basis.
// 10005 when the model cannot answer (see each measure's needs). work may be null.
int lpsol_kappa(SolverModel* model, double* out, WorkTimer* timer);
int lpsol_kappa_exact(SolverModel* model, double* out, WorkTimer* timer);
int lpsol_n2kappa(SolverModel* model, double* out);

// Predicates; each is 0 for a null model.
int lpsol_has_basis(const SolverModel* model);
int lpsol_has_solution(const SolverModel* model);

// After a primal run: the row duals (negated multipliers) into the logicals' reduced
// costs, once. Every reduced-cost or dual read calls it first.
void lpsol_sync_primal_duals(SimplexWork& w);
