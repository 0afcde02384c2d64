#pragma once
// The model of a kept IIS: what the ".ilp" writer writes and QRXiismodel hands out.
struct SolverModel;

// A copy of the model reduced to its IIS: the member constraints, the member bounds
// (the others opened: binaries to [0, 1], other variables to +-1e100), the variables
// those use and no objective. 10005 without an IIS result, 10024 for a model with
// bilinear rows or scenarios; 0 with *iis set; on an error after the copy was made,
// the error with the partly reduced copy in *iis (the caller frees it).
[[nodiscard]] int io_iis_model(SolverModel* model, SolverModel** iis);
