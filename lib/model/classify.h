#pragma once
// Read-only questions about a model that solver paths ask before choosing a method.
// Each answers 1 or 0; a NULL model or one without model data answers 0.
struct SolverModel;

int misc_model_is_mip(const SolverModel* model);          // IsMIP
int misc_model_is_qp(const SolverModel* model);           // IsQP
int misc_model_treat_as_qp(const SolverModel* model);
int misc_model_is_qcp(const SolverModel* model);          // IsQCP
int misc_model_is_quadratic(const SolverModel* model);
int misc_model_is_qubo(const SolverModel* model);
int misc_model_is_continuous(const SolverModel* model);
int misc_model_has_aux_parts(const SolverModel* model);
int misc_model_is_bounds_only(const SolverModel* model);
int misc_model_has_semi_columns(const SolverModel* model);  // a type 'S' or 'N' column
// The objective cannot decrease without limit over the variable bounds. The answer
// is cached in the model data until the data changes.
int misc_model_objective_bounded(SolverModel* model);
