#pragma once
// The model fingerprint: a 32-bit checksum over everything that defines a model (sizes,
// objectives, matrix, rows, variables, SOS, quadratic constraints, cones, general
// constraints, scenarios, per-element settings and the warm start). Values are read in
// the caller's terms, so the stored orientation of '>' rows and of negated columns and
// any scaling of the data leave it unchanged; names and tags do not enter it.
#include <cstdint>

struct SolverModel;

// Computes the fingerprint of the model's current data (queued changes are not looked
// at) into *out, never 0. 0, or the error of reading a row of an objective or scenario
// set (then *out is 0).
int misc_model_fingerprint(SolverModel* model, std::uint32_t* out);
