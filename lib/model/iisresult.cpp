// The IIS result record and the attributes that read it.
#include "model/iisresult.h"

#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/status.h"

namespace {

void release(SolverEnv* env, IisResult* r) {
  // The arrays go before the record, since their pointers are read from it. A force array that was
  // not recorded is null and is skipped.
  for (int* p : {r->Members, r->ForceLB, r->ForceUB, r->ForceConstr, r->ForceSOS, r->ForceQConstr, r->ForceGenConstr})
    if (p) malloc_free(env, p);
  malloc_free(env, r);
}

// Start of a kind's block in the element index space.
std::int64_t offset(const ModelData* d, int kind) {
  // The blocks follow each other, so each return adds the sizes of those before it. With 5
  // variables, 3 rows, 2 SOS and 1 quadratic constraint they start at 5, 8, 10 and 11. A kind not
  // tested here ends up at the general constraints; variables start at 0 and must not be asked
  // for.
  std::int64_t o = d->NumVars;
  if (kind == kKindConstr) return o;
  o += d->NumConstrs;
  if (kind == kKindSOS) return o;
  o += d->NumSOS;
  if (kind == kKindQConstr) return o;
  return o + d->NumQConstrs;
}

int available(const SolverModel* m) {
  const IisResult* r = iisresult_of(m);
  return m->Status == kStatusInfeasible && r && r->Members ? 0 : QRX_ERROR_DATA_NOT_AVAILABLE;
}

}  // namespace

IisResult* iisresult_of(const SolverModel* model) { return model->Iis; }

// Clearing the pointer makes a second call do nothing, so reset, free and create can each call
// this without asking whether a result exists.
void model_free_iis_result(SolverModel* model) {
  if (!model || !model->Iis) return;
  release(model->Env, iisresult_of(model));
  model->Iis = nullptr;
}

std::int64_t iisresult_space(const SolverModel* model) {
  const ModelData* d = model->Data;
  return static_cast<std::int64_t>(d->NumVars) + d->NumConstrs + d->NumSOS + d->NumQConstrs + d->NumGenConstrs;
}

int iisresult_create(SolverModel* model, std::int64_t size) {
  model_free_iis_result(model);
  auto* r = static_cast<IisResult*>(malloc_calloc(model->Env, 1, sizeof(IisResult)));
  if (!r) return QRX_ERROR_OUT_OF_MEMORY;
  // The extra element keeps the request above zero bytes when size is 0, so a null return can only
  // mean that memory ran out.
  r->Members = static_cast<int*>(malloc_calloc(model->Env, static_cast<std::size_t>(size) + 1, sizeof(int)));
  if (!r->Members) {
    malloc_free(model->Env, r);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  r->Size = size;
  // The record is attached only once it is complete. After a failure the model simply has no
  // result.
  model->Iis = r;
  return 0;
}

int iisresult_minimal(SolverModel* model, int* out) {
  *out = 0;
  if (int rc = available(model); rc != 0) return rc;
  *out = iisresult_of(model)->Minimal;
  return 0;
}

template <int Kind, int Bit>
int iisresult_members(SolverModel* model, int start, int len, const int* list, int* out) {
  if (int rc = available(model); rc != 0) return rc;
  if (Kind == kKindSOS && !misc_model_is_mip(model)) return QRX_ERROR_DATA_NOT_AVAILABLE;
  const ModelData* d = model->Data;
  const IisResult* r = iisresult_of(model);
  int all = d->NumVars;
  if (Kind == kKindConstr) all = d->NumConstrs;
  if (Kind == kKindSOS) all = d->NumSOS;
  if (Kind == kKindQConstr) all = d->NumQConstrs;
  if (Kind == kKindGenConstr) all = d->NumGenConstrs;
  // A negative len asks for every element of the kind and overrides start and list. Otherwise
  // list, when given, takes the place of start. Indices are not checked here, so the caller must
  // pass valid ones.
  if (len < 0) {
    start = 0;
    len = all;
    list = nullptr;
  }
  const std::int64_t base = Kind == kKindVar ? 0 : offset(d, Kind);
  for (int k = 0; k < len; ++k) {
    const std::int64_t e = base + (list ? list[k] : start + k);
    // Elements beyond the recorded size read as not in the IIS. With 5 variables, 3 rows and a
    // Size of 8, the first general constraint has index 8 or more and yields 0.
    const int v = e < r->Size ? r->Members[e] : 0;
    // A variable's entry holds two bits, so the value 2 answers 0 for kIisLower and 1 for
    // kIisUpper. For the other kinds any nonzero entry counts.
    out[k] = Kind == kKindVar ? ((v & Bit) ? 1 : 0) : (v != 0 ? 1 : 0);
  }
  return 0;
}

// The header only declares the template, so the combinations used elsewhere must be instantiated
// here. A new kind or bit without its line fails at link time.
template int iisresult_members<kKindVar, kIisLower>(SolverModel*, int, int, const int*, int*);
template int iisresult_members<kKindVar, kIisUpper>(SolverModel*, int, int, const int*, int*);
template int iisresult_members<kKindConstr, 0>(SolverModel*, int, int, const int*, int*);
template int iisresult_members<kKindSOS, 0>(SolverModel*, int, int, const int*, int*);
template int iisresult_members<kKindQConstr, 0>(SolverModel*, int, int, const int*, int*);
template int iisresult_members<kKindGenConstr, 0>(SolverModel*, int, int, const int*, int*);
