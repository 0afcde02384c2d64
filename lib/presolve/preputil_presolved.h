#pragma once
// The presolved model: the working model after the last reduction round becomes a
// model of its own on the user's model's presolved-model slot, with the PresolveState
// (the record stack and the row and column maps) on its presolve slot.
#include "presolve/prepwork.h"

// Builds the presolved model of model from w. Semi-continuous columns are split off
// binary indicators (one row and an SOS1 pair at or beyond the big-M threshold, else two
// rows), a share of the inequality rows gets slack columns (QUOR_PAR_PREMAKEEQ in the
// MIP presolve), SOS weights become 1, 2, 3, ... in member order and integer bounds are
// rounded within the integrality tolerance. A model presolve removed completely keeps
// the state and gets no presolved model. The record stack and the pool move to the
// state. reference: the model a negative QUOR_PAR_PREMAKEEQ reads (may be null).
// 0, 10001, or the error of a step.
[[nodiscard]] int preputil_build_presolved_model(SolverModel* model, PresolveWork* w, SolverModel* reference);
