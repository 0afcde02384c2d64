#pragma once
// What the search's callback reports show of its vectors: a search on a presolved
// model maps them back to the user's columns through the presolve's mapping, so that
// callbacks see the model the user built.
struct MipState;
struct SolverModel;
struct CbMipOps;

// The user's model whose presolved model the search r runs on; NULL when r runs on the
// callback model's own columns (or there is no callback model).
SolverModel* cbmap_user_model(const MipState* r);
// x (one value per column of r's model) in the user's n columns: through postsolve when
// r runs on a presolved model, else copied over the columns both have (1e101 beyond).
// 0 or 10001.
[[nodiscard]] int cbmap_to_user(const MipState* r, const double* x, double* out, int n);
// The services the search lends its MIP reports (the mappings above; the report's
// context must be the root state).
const CbMipOps* cbmap_ops();
