#pragma once
// What the derived models need of the solve layer above them, filled at environment
// start (solve/hookinit.cpp).
struct SolverModel;

struct TransformOps {
  // The extended model of a multi-scenario model into *slot (left as it is when set).
  // *work (may be NULL) grows by the work spent. 0 or an error code.
  int (*build_extended)(SolverModel* model, SolverModel** slot, double* work);
  // The optimize core of QRXoptimize (its own work timer, so every limit of the model's
  // environment holds). 0 or an error code.
  int (*optimize_core)(SolverModel* model);
};

extern TransformOps transform_ops;
