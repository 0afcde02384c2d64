#pragma once
// The common protocol of the derived-model calls: build makes the new model from the
// local source; kind names the derivation to a compute server and to the recorder;
// keepAfterRecordError leaves a model whose recording failed in *out.
struct SolverModel;
typedef struct SolverModel QRXmodel;

// A NULL output pointer: 10003, with its message on a valid model. 0 otherwise.
int transform_check_out(QRXmodel* model, const void* out);
int transform_derive(QRXmodel* model, QRXmodel** out, int kind, bool keepAfterRecordError,
                     int (*build)(SolverModel*, SolverModel**));
