#pragma once
// The simplex side of the model store's work-area table (model/workhooks.h): each
// function has the contract of the table entry of the same name.
struct SolverModel;

void modelwork_release(SolverModel* model);
int modelwork_statuses(const SolverModel* model, int* vstat, int* cstat);
void modelwork_drop_stale(SolverModel* model, int m, int n);
[[nodiscard]] int modelwork_apply_bounds(SolverModel* model);
void modelwork_copy_col_bounds(SolverModel* model, int n, int j);
void modelwork_set_obj_const(SolverModel* model, double objcon);
void modelwork_copy_objective(SolverModel* model);
int modelwork_bounds_replaced(SolverModel* model, const unsigned char* flipped, int any_flip);
