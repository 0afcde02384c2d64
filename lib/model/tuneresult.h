#pragma once
// The tuning results a model keeps: the parameter sets a tuning run found, the
// environment's parameters when they were stored, and each set's tuning log. Kept
// from a run until the model changes, is reset or freed, or is tuned again.
#include <cstdint>

struct SolverModel;

struct TuneResult {
  std::int32_t valid;      // 1 once the record is complete
  std::int32_t count;      // number of result sets
  std::int32_t nvalues;    // values per set: the tunable count of the run
  double* values;          // count x nvalues, each set in tunable table order
  std::int32_t nsnapshot;  // parameter table size
  double* snapshot;        // every parameter at store time; string parameters as -1
  char** logs;             // count texts, NULL where a set has no log
};

// The model's record, or NULL.
TuneResult* tuneresult_of(const SolverModel* model) noexcept;
// Frees the model's record (texts, arrays, record) and leaves none.
void tune_free_result_record(SolverModel* model) noexcept;
// A zeroed record with room for count sets of nvalues and nsnapshot parameters, made
// the model's (the old one is freed). 0 or 10001 (the model then holds none).
int tuneresult_create(SolverModel* model, int count, int nvalues, int nsnapshot) noexcept;
// The TuneResultCount attribute: the number of stored sets, 0 without a valid record.
int tuneresult_count(SolverModel* model, int* out);
