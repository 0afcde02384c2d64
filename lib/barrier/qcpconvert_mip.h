#pragma once
// The quadratic constraints of a presolved MIP model in the search's form.
struct SolverModel;

// *convex = 1 when quadratic constraint k of model is convex on its side (a '>' row
// read negated; an equality only without quadratic terms). 0, 10001 or the test's error;
// a limit stop of the test leaves *convex 0 and the status in model->Status.
[[nodiscard]] int qcpconvert_constraint_convex(SolverModel* model, int k, int* convex);
// The close of presolve for the quadratic constraints of model->Presolved (the user
// model's presolved model): the rebuild's refusals (10020, 10021, a limit status), then
// every constraint must be convex, which it keeps as it is; 10024 for one that is not.
// effort: the rebuild's effort level. 0 or the code.
[[nodiscard]] int qcpconvert_reformulate_presolved(SolverModel* model, int effort);
