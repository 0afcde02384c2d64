#pragma once
// OPB files: pseudo-Boolean models (a minimisation and linear constraints over 0/1
// variables whose terms may be products of literals). The reader builds an ordinary
// binary linear model: each distinct product becomes a new binary variable tied to its
// literals by rows, each negated literal ~x becomes 1 - x.

struct SolverEnv;
struct SolverModel;

// Reads the OPB file at path (plain or compressed) into a new model, or NULL after
// logging the failure and recording its code (10012 format, 10001 memory).
SolverModel* opb_read_model(SolverEnv* env, const char* path);

// Writes a binary linear model in OPB format; *opened is set to 1 once the output
// stream is open. 0 or an error code (10013 for a model the format cannot hold).
int opb_write_model(SolverModel* model, const char* path, int* opened);

// The writer's number text: the LP writer's choice with the fixed form for every
// magnitude from 0.001 up, "1" and "-1" always written, and "%d" for an integral value
// that single precision holds exactly. out holds at least 100 bytes.
void opb_format_number(char* out, double x);
