// The tuning results kept on a model; see tuneresult.h.
#include "model/tuneresult.h"

#include "model/model.h"
#include "quorix_c.h"
#include "runtime/malloc.h"

TuneResult* tuneresult_of(const SolverModel* model) noexcept { return static_cast<TuneResult*>(model->Tune); }

void tune_free_result_record(SolverModel* model) noexcept {
  // A model without a record is a normal case here, since tuneresult_create calls this first
  // whether or not an old record exists.
  if (!model || !model->Tune) return;
  SolverEnv* env = model->Env;
  TuneResult* r = tuneresult_of(model);
  // count is set before logs is allocated, so after a failed creation logs can be NULL while count
  // is positive.
  if (r->logs)
    for (int i = 0; i < r->count; ++i) malloc_free(env, r->logs[i]);
  malloc_free(env, r->logs);
  malloc_free(env, r->values);
  malloc_free(env, r->snapshot);
  malloc_free(env, r);
  model->Tune = nullptr;
}

int tuneresult_create(SolverModel* model, int count, int nvalues, int nsnapshot) noexcept {
  tune_free_result_record(model);
  SolverEnv* env = model->Env;
  auto* r = static_cast<TuneResult*>(malloc_calloc(env, 1, sizeof(TuneResult)));
  if (!r) return QRX_ERROR_OUT_OF_MEMORY;
  // Attached before its arrays exist, so the failure branch below can release the partly built
  // record through the model. valid stays 0 from the zeroed allocation.
  model->Tune = r;
  r->count = count;
  r->nvalues = nvalues;
  r->nsnapshot = nsnapshot;
  // One spare element each, so that an empty result still owns its arrays.
  r->values = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(count) * nvalues + 1, sizeof(double)));
  r->snapshot = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(nsnapshot) + 1, sizeof(double)));
  r->logs = static_cast<char**>(malloc_calloc(env, static_cast<std::size_t>(count) + 1, sizeof(char*)));
  if (!r->values || !r->snapshot || !r->logs) {
    tune_free_result_record(model);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  return 0;
}

int tuneresult_count(SolverModel* model, int* out) {
  // A record whose valid is still 0 counts as none.
  const TuneResult* r = tuneresult_of(model);
  *out = r && r->valid ? r->count : 0;
  return 0;
}
