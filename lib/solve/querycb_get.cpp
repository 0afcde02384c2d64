// What queries: QRXcbget, QRXgetcbwhatinfo and the answering core.
#include "solve/querycb_get.h"

#include <cmath>
#include <algorithm>
#include <cstring>

#include "model/mipquality.h"
#include "model/clientroutines.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "solve/multiobj_run.h"
#include "runtime/querycb.h"

namespace {

// Answers the queries a callback makes about the running solve, reading only what the reporting
// solver left in the CallbackState. QRXcbget turns the handle into a state, and querycb_cbget
// settles time, message, remote and multi-objective queries before it dispatches on the state's
// where code to one answer function. Each of those checks that its own progress record is present
// and writes a single value, or an array for the vector codes. Values held in minimisation terms
// are multiplied by the user's sense on the way out. The caller's buffer must fit the what code's
// type, because it arrives as an untyped pointer.
constexpr int kNotServed = QRX_ERROR_CALLBACK;

// The model the user sees: the callback model, else the model that reports.
const SolverModel* user_model(const CallbackState* st) {
  if (st->model) return st->model;
  if (st->solving) return st->solving;
  // The result is NULL when there is no model and no search; user_sense and columns_of accept that
  // and give 1 and 0.
  return st->mip ? st->mip->model : nullptr;
}

// Only a stored ObjSense of -1 flips signs; a missing model counts as minimisation. With -1, a
// search value of -42 is reported as 42.
int user_sense(const CallbackState* st) {
  const SolverModel* m = user_model(st);
  return m && m->Data && m->Data->ObjSense == -1 ? -1 : 1;
}

int columns_of(const SolverModel* m) { return m && m->Data ? m->Data->NumVars : 0; }

// Objective of x over the model's stored (minimisation) data: constant, linear and
// quadratic terms.

int put_int(void* buf, int v) {
  *static_cast<int*>(buf) = v;
  return 0;
}
int put_dbl(void* buf, double v) {
  *static_cast<double*>(buf) = v;
  return 0;
}

// This is the raw counter, without the division by 1e9 that WORK applies to st->work, and it is
// read through the pointer at the time of the query.
double reporting_work(const CallbackState* st) { return st->work_ptr ? *st->work_ptr : 0.0; }

// Answers shared by MIP, MIPSOL and MIPNODE from a MIP state, in the user's sense.
struct MipAnswers {
  const CallbackState* st;
  const CbMipState* mip;
  int sense;
  double objbst() const { return sense * mip->obj_best; }
  double objbnd() const { return sense * mip->bound; }
  double bound_raw() const { return sense * mip->bound_raw; }
};

int answer_presolve(const CallbackState* st, int what, void* buf) {
  const CbPresolveStats* p = st->presolve;
  if (!p) return kNotServed;
  switch (what) {
    case 1000: return put_int(buf, p->coldel);
    case 1001: return put_int(buf, p->rowdel);
    case 1002: return put_int(buf, p->senchg);
    case 1003: return put_int(buf, p->bndchg);
    case 1004: return put_int(buf, p->coechg);
    default: return kNotServed;
  }
}

int answer_simplex(const CallbackState* st, int what, void* buf) {
  const CbSimplexProgress* s = st->simplex;
  // The progress record alone is not enough: a solving model must be set as well.
  if (!st->solving || !s) return kNotServed;
  switch (what) {
    case 2000: return put_dbl(buf, s->iters);
    // The sign comes from the simplex record itself, not from user_sense.
    case 2001: return put_dbl(buf, s->sense * s->objval);
    case 2002: return put_dbl(buf, s->priminf);
    case 2003: return put_dbl(buf, s->dualinf);
    case 2004: {
      const int p = s->perturb_state;
      // States up to 0 give 0, state 1 gives 1, and anything above 2 gives 2. State 2 gives 2 only
      // while perturb_held is set, otherwise 1.
      return put_int(buf, p <= 0 ? 0 : p == 1 ? 1 : p == 2 ? (s->perturb_held ? 2 : 1) : 2);
    }
    default: return kNotServed;
  }
}

// The internal node codes, answered at MIP.
int answer_node_fields(const CallbackState* st, int what, void* buf) {
  switch (what) {
    // Of these four codes only 3504 fills a double; the others write an int, so a reader must not
    // go by the table's type here.
    case 3503: return put_int(buf, st->node_relax_state);
    case 3504: return put_dbl(buf, st->node_bound);
    case 3505: return put_int(buf, st->node_stat[0]);
    case 3506: return put_int(buf, st->node_stat[1]);
    default: return kNotServed;
  }
}

int answer_mip(const CallbackState* st, int what, void* buf) {
  const int sense = user_sense(st);
  // The cached figures take precedence over the live search, so a report that carries them is
  // answered even when st->mip is NULL.
  if (st->cached) {
    switch (what) {
      case 3000: return put_dbl(buf, sense * st->cache_objbst);
      case 3001: return put_dbl(buf, sense * st->cache_objbnd);
      case 3002: return put_dbl(buf, st->cache_nodcnt);
      case 3003: return put_int(buf, st->cache_solcnt);
      case 3004: return put_int(buf, st->cache_cutcnt);
      case 3005: return put_dbl(buf, st->cache_nodlft);
      case 3006: return put_dbl(buf, st->cache_itrcnt);
      case 3007: return put_int(buf, 0);
      case 3008: return put_int(buf, st->phase);
      case 3500: return put_dbl(buf, reporting_work(st));
      case 3501: return put_dbl(buf, st->cache_kept);
      case 3502: return put_dbl(buf, st->cache_open);
      case 3507: return put_dbl(buf, sense * st->cache_bound_raw);
      // The node fields live in the state rather than in the search record, so the cached and the
      // live branch share them.
      default: return answer_node_fields(st, what, buf);
    }
  }
  if (!st->mip) return kNotServed;
  const MipAnswers a{st, st->mip, sense};
  switch (what) {
    case 3000: return put_dbl(buf, a.objbst());
    case 3001: return put_dbl(buf, a.objbnd());
    case 3002: return put_dbl(buf, a.mip->nodes);
    case 3003: return put_int(buf, a.mip->sol_count);
    case 3004: return put_int(buf, a.mip->cut_count);
    case 3005: return put_dbl(buf, a.mip->open_nodes);
    case 3006: return put_dbl(buf, a.mip->iters);
    case 3007: return put_int(buf, a.mip->open_scenarios);
    case 3008: return put_int(buf, st->phase);
    case 3500: return put_dbl(buf, reporting_work(st));
    case 3501: return put_dbl(buf, a.mip->kept);
    // Live, this is the same count as 3005; the cached branch keeps two separate fields for them.
    case 3502: return put_dbl(buf, a.mip->open_nodes);
    case 3507: return put_dbl(buf, a.bound_raw());
    default: return answer_node_fields(st, what, buf);
  }
}

// A search-space vector in the user's columns (n entries of out): mapped by the
// search when it lends a mapping, else copied over the columns both have.
int search_to_user(const CallbackState* st, const double* x, double* out, int n,
                   int (*map)(CbMipState*, const double*, double*)) {
  // Callers fill out with 1e101 first, because the plain copy may leave a tail untouched: with n =
  // 10 and a search model of 8 columns, out[8] and out[9] keep 1e101.
  CbMipState* mip = st->mip;
  if (mip && map) return map(mip, x, out);
  int m = n;
  if (mip && mip->model) m = std::min(m, columns_of(mip->model));
  std::memcpy(out, x, sizeof(double) * static_cast<std::size_t>(m));
  return 0;
}

// Objective of the reported MIPSOL solution in the user's sense; 10005 without one.
int mipsol_objective(const CallbackState* st, double* obj) {
  const int sense = user_sense(st);
  // The vector and the model it is evaluated on must have the same columns: model_x goes with the
  // user's model, search_x with the search's model when there is one.
  if (st->model_x) {
    const SolverModel* m = user_model(st);
    *obj = sense * quality_objective_value(m, st->model_x);
    return 0;
  }
  if (st->search_x) {
    const SolverModel* m = st->mip && st->mip->model ? st->mip->model : user_model(st);
    *obj = sense * quality_objective_value(m, st->search_x);
    return 0;
  }
  return QRX_ERROR_DATA_NOT_AVAILABLE;
}

int answer_mipsol(CallbackState* st, int what, void* buf) {
  const int sense = user_sense(st);
  const CbMipState* mip = st->mip;
  switch (what) {
    case 4001: {
      const int n = querycb_user_columns(st);
      auto* out = static_cast<double*>(buf);
      // Entries that no later copy or mapping reaches then read as not given instead of holding
      // whatever the caller's buffer held.
      for (int j = 0; j < n; ++j) out[j] = 1e101;
      if (st->model_x) {
        std::memcpy(out, st->model_x, sizeof(double) * static_cast<std::size_t>(n));
        return 0;
      }
      if (st->search_x)
        return search_to_user(st, st->search_x, out, n, mip && mip->ops ? mip->ops->to_user : nullptr);
      // The model's solution record and saved solutions belong to the MIP road.
      return QRX_ERROR_DATA_NOT_AVAILABLE;
    }
    case 4002: {
      double v = 0.0;
      if (int rc = mipsol_objective(st, &v); rc != 0) return rc;
      return put_dbl(buf, v);
    }
    case 4003: {
      double v = 0.0;
      // The solution being reported counts as the best one here; the search's stored best is used
      // only when no vector is present.
      if (mipsol_objective(st, &v) == 0) return put_dbl(buf, v);
      // Without a finite best the answer is infinity on the user's worse side: 1e100 when
      // minimising, -1e100 when maximising.
      return put_dbl(buf, mip && mip->obj_best < 1e100 ? sense * mip->obj_best : sense * 1e100);
    }
    case 4004: return put_dbl(buf, mip ? sense * mip->bound : sense * -1e100);
    case 4005: return put_dbl(buf, mip ? mip->nodes : 0.0);
    case 4006: return put_int(buf, mip ? mip->sol_count : 0);
    case 4007: return put_int(buf, mip ? mip->open_scenarios : 0);
    case 4008: return put_int(buf, st->phase);
    case 4500: return put_int(buf, st->tag);
    case 4501: return put_dbl(buf, reporting_work(st));
    case 4502: return put_dbl(buf, mip ? sense * mip->bound_raw : sense * -1e100);
    default: return kNotServed;
  }
}

// MIPNODE_REL: the node's LP vector in the user's columns; for an unbounded node's
// ray, the mapping of twice the vector minus that of the vector, so that the fixed
// part of an affine mapping cancels.
int node_relaxation(CallbackState* st, double* out) {
  const CbMipState* mip = st->mip;
  const CbMipNode* node = st->node;
  const int n = querycb_user_columns(st);
  for (int j = 0; j < n; ++j) out[j] = 1e101;
  // The LP vector may be produced on demand, and the callback that does so can still leave it
  // NULL, hence the second test below.
  if (!node->lp_x && node->map_lp_x)
    if (int rc = node->map_lp_x(st->node); rc != 0) return rc;
  if (!node->lp_x) return QRX_ERROR_DATA_NOT_AVAILABLE;
  auto map = mip->ops ? mip->ops->node_to_user : nullptr;
  if (int rc = search_to_user(st, node->lp_x, out, n, map); rc != 0) return rc;
  // For a mapping y = 3x + 5 and a ray entry x = 2, the first pass gives 11 and the pass over 2x
  // gives 17; the difference 6 is 3 * 2, with the constant 5 gone.
  if (node->lp_status != kStatusUnbounded) return 0;
  // The doubled vector is in the search's columns and the mapped one in the user's, so the two
  // buffers are sized separately.
  const int m = mip->model ? columns_of(mip->model) : n;
  EnvBuffer<double> twice, mapped;
  if (!twice.alloc_zeroed(st->env, static_cast<std::size_t>(m > 0 ? m : 1)) ||
      !mapped.alloc_zeroed(st->env, static_cast<std::size_t>(n > 0 ? n : 1)))
    return QRX_ERROR_OUT_OF_MEMORY;
  for (int j = 0; j < m; ++j) twice[static_cast<std::size_t>(j)] = 2.0 * node->lp_x[j];
  for (int j = 0; j < n; ++j) mapped[static_cast<std::size_t>(j)] = 1e101;
  if (int rc = search_to_user(st, twice.data(), mapped.data(), n, map); rc != 0) return rc;
  // An entry that neither pass wrote gives 1e101 - 1e101 = 0, so the ray does not move along that
  // column.
  for (int j = 0; j < n; ++j) out[j] = mapped[static_cast<std::size_t>(j)] - out[j];
  return 0;
}

int answer_mipnode(CallbackState* st, int what, void* buf) {
  // Every MIPNODE code needs a node with a relaxation, even the plain counters; node_relaxation
  // relies on this check and does not test mip or node again.
  if (!st->mip || !st->node || !st->node->has_relaxation) return kNotServed;
  const MipAnswers a{st, st->mip, user_sense(st)};
  const CbMipNode* node = st->node;
  switch (what) {
    case 5001: {
      // A nonzero LP status is passed on unchanged; only when it is 0 does relax_state decide,
      // with 5 giving 6, 4 giving infeasible and the rest 1.
      if (node->lp_status != 0) return put_int(buf, node->lp_status);
      const int s = node->relax_state;
      return put_int(buf, s == 5 ? 6 : s == 4 ? kStatusInfeasible : 1);
    }
    case 5002: return node_relaxation(st, static_cast<double*>(buf));
    case 5003: return put_dbl(buf, a.objbst());
    case 5004: return put_dbl(buf, a.objbnd());
    case 5005: return put_dbl(buf, a.mip->nodes);
    case 5006: return put_int(buf, a.mip->sol_count);
    case 5007: return put_int(buf, node->branch_var);
    case 5008: return put_int(buf, a.mip->open_scenarios);
    case 5009: return put_int(buf, st->phase);
    case 5500: return put_dbl(buf, a.bound_raw());
    default: return kNotServed;
  }
}

int answer_barrier(const CallbackState* st, int what, void* buf) {
  const CbBarrierProgress* b = st->barrier;
  if (!b) return kNotServed;
  switch (what) {
    case 7001: return put_int(buf, b->iters);
    // Both objectives are multiplied by the record's own objfactor; user_sense is not applied on
    // top.
    case 7002: return put_dbl(buf, b->primobj * b->objfactor);
    case 7003: return put_dbl(buf, b->dualobj * b->objfactor);
    // The two primal residual parts are joined as a Euclidean norm: 3 and 4 give 5.
    case 7004: return put_dbl(buf, std::sqrt(b->primres[0] * b->primres[0] + b->primres[1] * b->primres[1]));
    case 7005: return put_dbl(buf, b->dualres);
    case 7006: return put_dbl(buf, b->complementarity);
    default: return kNotServed;
  }
}

int answer_iis(const CallbackState* st, int what, void* buf) {
  const int* c = st->iis;
  if (!c) return kNotServed;
  switch (what) {
    // The array holds constraint and bound counts in pairs (minimum, maximum, guess), while the
    // codes number all constraint counts first, so index and code order differ. It must have six
    // entries.
    case 9001: return put_int(buf, c[0]);
    case 9004: return put_int(buf, c[1]);
    case 9002: return put_int(buf, c[2]);
    case 9005: return put_int(buf, c[3]);
    case 9003: return put_int(buf, c[4]);
    case 9006: return put_int(buf, c[5]);
    default: return kNotServed;
  }
}

}  // namespace

const CbWhatDef* querycb_what(int what) noexcept {
  // The static_assert on the table keeps codes strictly ascending, so at most one row can match.
  for (const CbWhatDef& d : kCbWhatTable)
    if (d.code == what) return &d;
  return nullptr;
}

int querycb_user_columns(const CallbackState* st) noexcept {
  // The solving model comes first here, unlike in user_model, which prefers the callback model.
  // Array answers write this many doubles, so the caller's buffer must hold them.
  if (st->solving) return columns_of(st->solving);
  return columns_of(user_model(st));
}

int querycb_cbget(CallbackState* st, int what, void* buf) noexcept {
  // These two are tested before the where code, so they are answered during any report, message
  // calls included, provided a callback model is set.
  if (what == 6002 || what == 6003) {
    if (!st->model) return kNotServed;
    // A start time of 0 means no clock is running, and WORK then reads 0 as well.
    if (st->start_time == 0.0) return put_dbl(buf, 0.0);
    return put_dbl(buf, what == 6002 ? malloc_wallclock() - st->start_time : st->work / 1e9);
  }
  // The caller receives a pointer into the state's own buffer, not a copy, and must copy the text
  // to keep it.
  if (st->where == kCbMessage) {
    if (what != 6001) return kNotServed;
    *static_cast<const char**>(buf) = st->msg;
    return 0;
  }
  // A remote model's callbacks are fed from its server's messages.
  if (st->model && st->model->RemoteId > 0) return client_cbget(st->model, st->where, what, buf);
  if (st->where == kCbMultiObj) return multiobj_cbget(st, what, buf);
  // A stage on a presolved model speaks of that model's columns: its vectors are mapped back.
  if (st->multiobj && multiobj_bridge_of(st)->Presolved && st->where == kCbMipNode && what == 5002)
    return multiobj_stage_relaxation(st, static_cast<double*>(buf));
  switch (st->where) {
    case kCbPresolve: return answer_presolve(st, what, buf);
    case kCbSimplex: return answer_simplex(st, what, buf);
    case kCbMip: return answer_mip(st, what, buf);
    case kCbMipSol: return answer_mipsol(st, what, buf);
    case kCbMipNode: return answer_mipnode(st, what, buf);
    case kCbBarrier: return answer_barrier(st, what, buf);
    case kCbIis: return answer_iis(st, what, buf);
    default: return kNotServed;
  }
}

extern "C" QRX_EXPORT int QRXcbget(void* cbdata, int where, int what, void* resultP) {
  (void)where;  // the state knows the where code of the call in progress
  CallbackState* st = querycb_state(cbdata);
  if (!st) return QRX_ERROR_CALLBACK;
  // Clearing first ensures that any error text found afterwards belongs to this query.
  if (st->model) errors_clear(st->model->Env);
  // Without a model there is no environment to record the text on, so only the code is returned.
  if (!resultP) return st->model ? errors_null_argument(st->model->Env, "resultP") : QRX_ERROR_NULL_ARGUMENT;
  try {
    return querycb_cbget(st, what, resultP);
  } catch (...) {
    return QRX_ERROR_OUT_OF_MEMORY;
  }
}

extern "C" QRX_EXPORT int QRXgetcbwhatinfo(void* cbdata, int what, int* typeP, int* sizeP) {
  (void)cbdata;
  // The lookup needs no callback state, so cbdata may be anything, NULL included.
  const CbWhatDef* d = querycb_what(what);
  if (!d) return QRX_ERROR_CALLBACK;
  if (typeP) *typeP = d->type;
  // This is the array flag, not a length: 4001 gives 1 and 4002 gives 0.
  if (sizeP) *sizeP = d->array;
  return 0;
}
