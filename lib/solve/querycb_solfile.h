#pragma once
// Intermediate solution files of a solve ("SolFiles"), written after MIPSOL calls.
struct CallbackState;
struct SolverModel;
struct OutStream;

// Writes the reported MIPSOL solution to "<base>_<k>.sol", k the callback model's
// count of intermediate files in this optimize (then raised). 0; 10013 with "Unable to
// write to solution file '%s'" recorded on the callback model; 10001; or the error of
// reading the solution.
int querycb_write_solfile(CallbackState* st, const char* base) noexcept;
