#pragma once
// What the model store asks of the simplex work area a model keeps between solves
// (model->Simplex): the simplex layer owns the record, the update and the warm start
// keep it in step with the data. Filled at environment start; each entry is a no-op
// on a model without a work area unless its line says otherwise.
struct SolverModel;

struct ModelWorkOps {
  // Frees the work area and clears the model's slot.
  void (*release)(SolverModel* model);
  // Its statuses in the user's orientation (n variables, then m constraints); 0 when it
  // has no statuses that fit the model's current size, else 1.
  int (*statuses)(const SolverModel* model, int* vstat, int* cstat);
  // Frees it when it stopped on bad bounds without a usable factor, or no longer fits
  // the model's m rows and n columns.
  void (*drop_stale)(SolverModel* model, int m, int n);
  // Applies the queued bound changes to the data and to the work area in place, the
  // moves of nonbasic bounds going to the warm start's bound shift vector (the model
  // holds a work area and a warm-start record). 0 or 10001.
  int (*apply_bounds)(SolverModel* model);
  // Column j's bounds, as now stored, into the work area when it covers n columns.
  void (*copy_col_bounds)(SolverModel* model, int n, int j);
  // The stored objective constant into the work area.
  void (*set_obj_const)(SolverModel* model, double objcon);
  // The stored linear objective into the work area when it covers the variables.
  void (*copy_objective)(SolverModel* model);
  // After every bound was replaced (flipped[j] 1 for each column whose stored sign
  // changed, any_flip when one did): 1 when a flipped column is basic, so the factor is
  // stale and the caller carries the basis instead; else the bounds, the flipped
  // columns' objective entries, statuses and row copy follow the data, and 0.
  int (*bounds_replaced)(SolverModel* model, const unsigned char* flipped, int any_flip);
};
extern ModelWorkOps model_work_ops;
