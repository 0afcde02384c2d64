/*
 * Creates, loads, resets and frees models, and holds the validity check that calls on a model
 * start with. The exported load calls check the caller's arrays and then go through
 * model_load_core, which makes the model object, lets load_data turn the input into the stored
 * form, and frees the whole model if a step fails. The stored form is always a minimisation with
 * '>' rows negated, and the steps of load_data build on each other in the order given. Freeing
 * works from the parts to the whole: derived models, inputs, data and results go first, the record
 * next and an owned environment last. A reset drops the same derived state and results but keeps
 * the data.
 */
#include "model/lifecycle.h"

#include "model/iisresult.h"
#include "model/tuneresult.h"
#include "runtime/thread.h"
#include "model/multiobj.h"
#include "model/pwapi.h"
#include "runtime/querycb.h"
#include "model/scenarios.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "model/savedsols.h"
#include "model/attributes.h"
#include "model/genconstrs.h"
#include "model/lpchg.h"
#include "model/clientroutines.h"
#include "model/model.h"
#include "model/modelparam.h"
#include "model/prevstart.h"
#include "model/recordmodel.h"
#include "model/scaling.h"
#include "model/utility.h"
#include "model/workhooks.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/indexname.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/param.h"
#include "model/paramsub_model.h"
#include "runtime/paramsub.h"
#include "model/signal.h"
#include "runtime/strhash.h"

namespace {

// Zeroed array of n elements from the tracked allocator; n == 0 gives NULL and true.
template <class T>
[[nodiscard]] bool alloc_array(SolverEnv* env, T*& p, std::int64_t n) {
  // The pointer is cleared first, so after a failure the owner holds null and not a stale address,
  // and the usual free functions can run on a half-built record.
  p = nullptr;
  if (n <= 0) return true;
  p = static_cast<T*>(malloc_calloc(env, static_cast<std::size_t>(n), sizeof(T)));
  return p != nullptr;
}

template <class T>
void free_array(SolverEnv* env, T*& p) {
  // The casts strip any const from the element type. Clearing the pointer makes a repeated free
  // harmless, and many callers here pass arrays that were not allocated.
  malloc_free(env, const_cast<void*>(static_cast<const void*>(p)));
  p = nullptr;
}

// A NaN fails both comparisons and comes back unchanged, so this does not replace the NaN checks
// that the exported calls make beforehand.
double clamp_big(double v) {
  if (v > kSolverInfinity) return kSolverInfinity;
  if (v < -kSolverInfinity) return -kSolverInfinity;
  return v;
}

char normalize_sense(char c) {
  // The cast matters because toupper is undefined for negative char values. Unknown characters,
  // and the three symbols themselves, come back as they are; load_data does the rejecting.
  switch (std::toupper(static_cast<unsigned char>(c))) {
    case 'L': return '<';
    case 'G': return '>';
    case 'E': return '=';
    default: return c;
  }
}

// Copies the names of one kind into the arena (given or "<prefix><index>").
void fill_names(Arena* arena, SolverEnv* env, char** out, int n, const char* const* given,
                const char* prefix) {
  for (int i = 0; i < n; ++i) {
    const char* g = given ? given[i] : nullptr;
    char buf[32];
    // An empty name counts as missing and is replaced by a generated one. names_length must make
    // this choice by the same test, since it sizes the arena that the copies are taken from.
    if (!g || !*g) {
      indexname_format(buf, prefix, i);
      g = buf;
    }
    const std::size_t len = std::strlen(g) + 1;
    char* dst = static_cast<char*>(malloc_arena_alloc(env, arena, static_cast<std::int64_t>(len)));
    std::memcpy(dst, g, len);
    out[i] = dst;
  }
}

// Adds up the bytes that fill_names will take, counting a terminator for each name. For the names
// "x" and "" with prefix "C" that is 2 for "x" and 3 for the generated "C1", 5 in all.
std::int64_t names_length(int n, const char* const* given, const char* prefix) {
  std::int64_t total = 0;
  const std::int64_t plen = static_cast<std::int64_t>(std::strlen(prefix));
  for (int i = 0; i < n; ++i) {
    const char* g = given ? given[i] : nullptr;
    if (g && *g) {
      total += static_cast<std::int64_t>(std::strlen(g)) + 1;
    } else {
      total += indexname_length(static_cast<std::size_t>(plen), i) + 1;
    }
  }
  return total;
}

// The body of model_load_core once the record exists; errors leave the caller to free.
int load_data(SolverModel* model, const char* name, int numvars, int numconstrs, int objsense,
              double objcon, const double* obj, const char* sense, const double* rhs,
              const std::int64_t* vbeg, const int* vlen, const int* vind, const double* vval,
              const double* lb, const double* ub, const char* vtype, int numqnz, const int* qrow,
              const int* qcol, const double* qval, const char* const* varnames,
              const char* const* constrnames, int copyNames, int warnSmall) {
  SolverEnv* env = model->Env;
  ModelData* d = nullptr;
  if (!alloc_array(env, d, 1)) return QRX_ERROR_OUT_OF_MEMORY;
  // The data record is attached before it is filled, so when a later step fails, model_free finds
  // and releases whatever had been allocated by then.
  model->Data = d;
  d->ObjScale = 1.0;

  std::int64_t nnz = 0;
  // Summed in 64 bits, as the lengths together may exceed an int. This is the input count; it
  // sizes the arrays and is corrected below if entries are dropped.
  for (int j = 0; j < numvars; ++j) nnz += vlen ? vlen[j] : 0;
  d->NumNZs = nnz;
  d->NumConstrs = numconstrs;
  d->NumVars = numvars;
  // Any sense but -1 is a minimisation; stored as 1 so every reader agrees.
  d->ObjSense = objsense == -1 ? -1 : 1;
  d->ObjCon = objcon;
  d->ObjBounded = -1;

  // Remote (compute-server) creation is the remote client's; such environments
  // cannot exist before that client does.

  if (name && *name) {
    const std::size_t len = std::strlen(name) + 1;
    if (!alloc_array(env, d->ModelName, static_cast<std::int64_t>(len)))
      return QRX_ERROR_OUT_OF_MEMORY;
    std::memcpy(d->ModelName, name, len);
  }

  // The column arrays are sized for variables plus constraints, though only the first numvars
  // entries are filled here. ColCap records the larger figure.
  const std::int64_t total = static_cast<std::int64_t>(numvars) + numconstrs;
  bool ok = true;
  if (total > 0) {
    ok = ok && alloc_array(env, d->Obj, total) && alloc_array(env, d->ColStart, total + 1) &&
         alloc_array(env, d->ColLen, total);
  } else {
    // Even a model without columns and rows gets one start entry, so that the closing start
    // written after packing has a place.
    ok = ok && alloc_array(env, d->ColStart, 1);
  }
  // Each && chain stops at the first failure and leaves the remaining pointers null, so one test
  // of ok after the last group is enough.
  if (nnz > 0) ok = ok && alloc_array(env, d->RowIndex, nnz) && alloc_array(env, d->ColValue, nnz);
  if (numconstrs > 0) ok = ok && alloc_array(env, d->Rhs, numconstrs) && alloc_array(env, d->Sense, numconstrs);
  if (total > 0) {
    ok = ok && alloc_array(env, d->Lb, total) && alloc_array(env, d->Ub, total) &&
         alloc_array(env, d->InfFlags, total) && alloc_array(env, d->VType, total) &&
         alloc_array(env, d->VarNames, total);
  }
  if (numconstrs > 0) ok = ok && alloc_array(env, d->ConstrNames, numconstrs);
  if (!ok) return QRX_ERROR_OUT_OF_MEMORY;

  // Objective and bounds.
  for (int j = 0; j < numvars; ++j) {
    // A missing array means default values: objective 0, lower bound 0 and no upper bound.
    d->Obj[j] = obj ? clamp_big(obj[j]) : 0.0;
    d->Lb[j] = lb ? lb[j] : 0.0;
    d->Ub[j] = ub ? ub[j] : kStoredInfBound;
    // Huge bounds are all mapped to one stored value, so later code meets a single form of
    // infinity however the caller wrote it.
    if (d->Lb[j] <= -kLoadHugeBound) d->Lb[j] = -kStoredInfBound;
    if (d->Ub[j] >= kLoadHugeBound) d->Ub[j] = kStoredInfBound;
  }
  // Rows.
  for (int i = 0; i < numconstrs; ++i) {
    // rhs and sense are read without a null test. A caller with rows must supply both, which
    // load_model enforces.
    d->Rhs[i] = clamp_big(rhs[i]);
    d->Sense[i] = sense[i];
  }
  // Matrix, packed, without coefficients below QUOR_PAR_ZERO.
  const double zero = mparam_zero(env);
  std::int64_t kept = 0;
  for (int j = 0; j < numvars; ++j) {
    d->ColStart[j] = kept;
    const std::int64_t b = vbeg ? vbeg[j] : 0;
    const int len = vlen ? vlen[j] : 0;
    for (std::int64_t p = b; p < b + len; ++p) {
      // The comparison is strict, so a coefficient exactly at the threshold stays. Dropping closes
      // the gap at once: if a column of 3 loses one entry and is followed by a column of 2, the
      // starts become 0, 2, 4.
      if (std::fabs(vval[p]) < zero) continue;
      d->RowIndex[kept] = vind[p];
      d->ColValue[kept] = vval[p];
      ++kept;
    }
    d->ColLen[j] = static_cast<int>(kept - d->ColStart[j]);
  }
  if (d->ColStart) d->ColStart[numvars] = kept;
  if (kept < nnz) {
    // Only the count shrinks. The arrays keep their input size, which NzCap records below.
    d->NumNZs = kept;
    if (warnSmall) log_printf(env, "Warning: loading a model with small (< 1e-13) coefficients, ignored\n");
  }
  // Senses.
  for (int i = 0; i < numconstrs; ++i) {
    // The symbols must be in normal form before the negation of '>' rows further down, which
    // compares with '>' only; a 'G' would otherwise be missed. On an error the message still shows
    // the caller's own character, since the entry has not been overwritten yet.
    const char c = normalize_sense(d->Sense[i]);
    if (c != '<' && c != '=' && c != '>') {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Invalid constraint sense: '%c'", d->Sense[i]);
      return QRX_ERROR_INVALID_ARGUMENT;
    }
    d->Sense[i] = c;
  }
  // Types, counts and integer bounds.
  if (vtype) {
    if (int rc = lpchg_check_vtypes(env, numvars, vtype); rc != 0) return rc;
  }
  for (int j = 0; j < numvars; ++j) {
    // Without a type array every variable is continuous. Types are accepted in lower case and
    // stored in upper case.
    const char t = vtype ? static_cast<char>(std::toupper(static_cast<unsigned char>(vtype[j]))) : 'C';
    d->VType[j] = t;
    if (t == 'C') continue;
    // Counts every type but 'C', so 'S' variables are included here, and binaries are counted both
    // here and in NumBinVars.
    ++d->NumIntVars;
    if (t == 'B') ++d->NumBinVars;
    // Bounds move inward to integers with a tolerance of 1e-5: a lower bound of 0.3 becomes 1, one
    // of 1.000001 stays 1, and an upper bound of 2.999995 becomes 3. Variables with equal bounds
    // and those of type 'S' are left alone.
    if (t != 'S' && d->Lb[j] != d->Ub[j]) {
      // Adding 0.0 keeps a rounded bound from becoming -0.0.
      if (d->Lb[j] != 0) d->Lb[j] = std::ceil(d->Lb[j] - 1e-5) + 0.0;
      if (d->Ub[j] != 0) d->Ub[j] = std::floor(d->Ub[j] + 1e-5) + 0.0;
      if (t == 'B') {
        // Clipping follows rounding, so a binary given without an upper bound ends with 1.
        if (d->Lb[j] < 0) d->Lb[j] = 0;
        if (d->Ub[j] > 1) d->Ub[j] = 1;
      }
    }
  }
  // Names.
  if (copyNames) {
    std::int64_t size = names_length(numvars, varnames, "C") + names_length(numconstrs, constrnames, "R");
    // A model without variables and rows needs no name bytes, but still asks for an arena of at
    // least one.
    if (size < 1) size = 1;
    d->NameArena = malloc_arena_create(env, size);
    if (!d->NameArena) return QRX_ERROR_OUT_OF_MEMORY;
    fill_names(d->NameArena, env, d->VarNames, numvars, varnames, "C");
    fill_names(d->NameArena, env, d->ConstrNames, numconstrs, constrnames, "R");
  } else {
    // Without copying, the model holds the caller's own strings. They must outlive the model;
    // freeing it releases only the arrays of pointers.
    for (int j = 0; j < numvars; ++j) d->VarNames[j] = varnames ? const_cast<char*>(varnames[j]) : nullptr;
    for (int i = 0; i < numconstrs; ++i)
      d->ConstrNames[i] = constrnames ? const_cast<char*>(constrnames[i]) : nullptr;
  }
  d->NumNamedVars = numvars;
  d->NumNamedConstrs = numconstrs;
  // Quadratic objective.
  if (numqnz > 0) {
    if (!alloc_array(env, d->QRow, numqnz) || !alloc_array(env, d->QCol, numqnz) ||
        !alloc_array(env, d->QVal, numqnz))
      return QRX_ERROR_OUT_OF_MEMORY;
    // Triplets are packed like the matrix, with q counting those that were kept. Rows, columns and
    // values move together, so the three arrays stay aligned.
    int q = 0;
    for (int k = 0; k < numqnz; ++k) {
      if (std::fabs(qval[k]) < zero) continue;
      d->QRow[q] = qrow[k];
      d->QCol[q] = qcol[k];
      d->QVal[q] = qval[k];
      ++q;
    }
    if (q < numqnz && warnSmall)
      log_printf(env, "Warning: loading a model with small (< 1e-13) quadratic coefficients, ignored\n");
    // If nothing was kept the arrays go, and the model looks like one that was loaded without a
    // quadratic objective.
    if (q == 0) {
      free_array(env, d->QRow);
      free_array(env, d->QCol);
      free_array(env, d->QVal);
    }
    d->NumQNZs = q;
  }
  // Capacities.
  d->ColCap = static_cast<int>(total);
  d->RowCap = numconstrs;
  d->NzCap = nnz;
  d->QCap = numqnz > 0 ? numqnz : 0;
  // Minimisation form.
  if (d->ObjSense == -1) {
    // A maximisation is stored as the minimisation of its negative: 3x + 5 becomes -3x - 5.
    // Linear, quadratic and constant parts must all flip together. ObjSense stays -1, which tells
    // readers such as QRXgetq to turn the sign back.
    for (int j = 0; j < numvars; ++j) d->Obj[j] = -d->Obj[j];
    for (int k = 0; k < d->NumQNZs; ++k) d->QVal[k] = -d->QVal[k];
    d->ObjCon = -d->ObjCon;
  }
  // Infinite-bound flags.
  const double inf = mparam_inf_bound(env);
  // The flags are set after integer rounding and binary clipping, so they describe the final
  // bounds. A free variable gets both bits.
  for (int j = 0; j < numvars; ++j)
    d->InfFlags[j] = static_cast<unsigned char>((d->Lb[j] <= -inf ? kInfLower : 0) |
                                                (d->Ub[j] >= inf ? kInfUpper : 0));
  // '>' rows negated.
  d->GreaterRows = -1;
  for (int i = 0; i < numconstrs; ++i)
    if (d->Sense[i] == '>') d->GreaterRows = 1;
  // With no '>' row the pass over the whole matrix is skipped.
  if (d->GreaterRows == 1) {
    // The row x - 2y > 4 is stored as -x + 2y with right-hand side -4. Its Sense stays '>', since
    // that is the only mark by which user_value knows to flip the entries back.
    for (int j = 0; j < numvars; ++j)
      for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p)
        if (d->Sense[d->RowIndex[p]] == '>') d->ColValue[p] = -d->ColValue[p];
    for (int i = 0; i < numconstrs; ++i)
      if (d->Sense[i] == '>') d->Rhs[i] = -d->Rhs[i];
  }
  // Seed base in 32-bit arithmetic from the input sizes.
  const std::uint32_t base = 13u * static_cast<std::uint32_t>(numvars) +
                             7u * static_cast<std::uint32_t>(numconstrs) +
                             23u * static_cast<std::uint32_t>(nnz);
  // nnz is still the input count here, so dropped coefficients do not alter the base. For 2
  // variables, 1 row and 2 entries it is 26 + 7 + 46 = 79; larger sums wrap, which is well defined
  // for unsigned values.
  model_swap_seed(model, base, nullptr);
  // Binding comes last, when the arrays and counts of the data record have their final values.
  return attributes_bind_model(model);
}

}  // namespace

int misc_check_model(const SolverModel* model) {
  if (!model) return QRX_ERROR_NULL_ARGUMENT;
  // model_new_object sets this word and model_free zeroes it, so a pointer to something other than
  // a live model is normally turned down here, before its other fields are used.
  if (model->CheckWord != kModelCheckWord) return QRX_ERROR_INVALID_ARGUMENT;
  // Only the thread that runs this model's callback may call in while it solves; while
  // an IIS is computed every thread may read (the change calls refuse on their own).
  const int busy = model->Optimizing;
  if (busy && busy != kModelBusyIis && !querycb_model_in_callback(model)) return QRX_ERROR_OPTIMIZATION_IN_PROGRESS;
  return misc_check_env(model->Env);
}

// Returns a model without data, or null with the reason in *rc. With makeEnvCopy the model gets
// and owns a private copy of the environment; without it, it borrows env, which must then outlive
// the model.
SolverModel* model_new_object(SolverEnv* env, int makeEnvCopy, int reopenLog, int* rc) {
  *rc = 0;
  auto* m = static_cast<SolverModel*>(malloc_calloc(env, 1, sizeof(SolverModel)));
  if (!m) {
    *rc = QRX_ERROR_OUT_OF_MEMORY;
    return nullptr;
  }
  m->CheckWord = kModelCheckWord;
  // A new model is its own root, so model_pool finds the pool created below. Pointing Root at
  // another model would make it use that one's pool.
  m->Root = m;
  m->ZeroCell = 0.0;
  m->InfCell = kSolverInfinity;
  m->Env = env;
  if (makeEnvCopy) {
    SolverEnv* copy = nullptr;
    if (int r = param_env_copy(env, &copy, reopenLog); r != 0) {
      // Nothing else hangs on the record yet, so it is freed directly rather than through
      // model_free.
      m->CheckWord = 0;
      malloc_free(env, m);
      *rc = r;
      return nullptr;
    }
    m->Env = copy;
    // Set only after the copy has succeeded, because model_free releases the environment on the
    // strength of this flag.
    m->OwnsEnv = 1;
  }
  m->Stats = static_cast<SolveStats*>(malloc_calloc(m->Env, 1, sizeof(SolveStats)));
  if (!m->Stats) {
    model_free(&m);
    *rc = QRX_ERROR_OUT_OF_MEMORY;
    return nullptr;
  }
  // Zeroed memory is not the empty state: many statistics use -1 for it, and this call sets them.
  model_clear_solve_stats(m->Env, m->Stats);
  // Workers themselves start on demand when the solvers submit tasks.
  m->Pool = static_cast<ThreadPool*>(malloc_calloc(m->Env, 1, sizeof(ThreadPool)));
  if (!m->Pool || thread_pool_init(m->Env, m->Pool) != 0) {
    // The pool is freed and cleared by hand, because model_free would otherwise call
    // thread_pool_destroy on a pool whose setup did not succeed.
    malloc_free(m->Env, m->Pool);
    m->Pool = nullptr;
    model_free(&m);
    *rc = QRX_ERROR_OUT_OF_MEMORY;
    return nullptr;
  }
  // The copy starts without callbacks; a model made from a user environment takes
  // that environment's user and log callbacks. Models that a solve makes from a
  // model's environment get them where the solve hands them on.
  if (m->OwnsEnv && env->Master == env) {
    if (int r = querycb_inherit_callbacks(env, m->Env, m); r != 0) {
      model_free(&m);
      *rc = r;
      return nullptr;
    }
  }
  return m;
}

int model_load_core(SolverEnv* env, SolverModel** modelP, int makeEnvCopy, int reopenLog,
                    const char* name, int numvars, int numconstrs, int objsense, double objcon,
                    const double* obj, const char* sense, const double* rhs,
                    const std::int64_t* vbeg, const int* vlen, const int* vind,
                    const double* vval, const double* lb, const double* ub, const char* vtype,
                    int numqnz, const int* qrow, const int* qcol, const double* qval,
                    const char* const* varnames, const char* const* constrnames, int copyNames,
                    int warnSmall) {
  // The names are dropped before anything uses them, so the server copy and the recording made
  // below go without them too.
  if (mparam_ignore_names(env)) {
    name = nullptr;
    varnames = nullptr;
    constrnames = nullptr;
  }
  *modelP = nullptr;
  int rc = 0;
  SolverModel* model = model_new_object(env, makeEnvCopy, reopenLog, &rc);
  if (!model) return rc;
  model->Status = kStatusLoaded;
  // load_data frees nothing itself on failure; the shared error branch at the end does that for
  // this and the two following steps.
  rc = load_data(model, name, numvars, numconstrs, objsense, objcon, obj, sense, rhs, vbeg, vlen,
                 vind, vval, lb, ub, vtype, numqnz, qrow, qcol, qval, varnames, constrnames,
                 copyNames, warnSmall);
  // A model made on a client environment lives on the server too.
  if (rc == 0 && makeEnvCopy && client_session(model->Env))
    rc = client_new_model(model, name, numvars, numconstrs, objsense, objcon, obj, sense, rhs, vbeg, vlen, vind,
                          vval, lb, ub, vtype, numqnz, qrow, qcol, qval, varnames, constrnames);
  // Recording waits until the model exists locally and, if there is a client session, on the
  // server. makeEnvCopy limits both steps to models with their own environment, so models that
  // borrow one are neither sent nor recorded.
  if (rc == 0 && makeEnvCopy && record_creation_wanted(env))
    rc = record_new_model(env, model, name, numvars, numconstrs, objsense, objcon, obj, sense, rhs, vbeg, vlen, vind,
                          vval, lb, ub, vtype, numqnz, qrow, qcol, qval, varnames, constrnames);
  if (rc != 0) {
    // Releases the data, the record and the environment copy together. *modelP was set to null
    // above, so the caller gets no dangling pointer.
    model_free(&model);
    return rc;
  }
  *modelP = model;
  return 0;
}

// Small coefficients are dropped here just as in model_load_warn, only without the log lines.
int model_load_quiet(SolverEnv* env, SolverModel** modelP, int makeEnvCopy, int reopenLog,
                     const char* name, int numvars, int numconstrs, int objsense, double objcon,
                     const double* obj, const char* sense, const double* rhs,
                     const std::int64_t* vbeg, const int* vlen, const int* vind,
                     const double* vval, const double* lb, const double* ub, const char* vtype,
                     int numqnz, const int* qrow, const int* qcol, const double* qval,
                     const char* const* varnames, const char* const* constrnames, int copyNames) {
  return model_load_core(env, modelP, makeEnvCopy, reopenLog, name, numvars, numconstrs, objsense,
                         objcon, obj, sense, rhs, vbeg, vlen, vind, vval, lb, ub, vtype, numqnz,
                         qrow, qcol, qval, varnames, constrnames, copyNames, 0);
}

int model_load_warn(SolverEnv* env, SolverModel** modelP, int makeEnvCopy, int reopenLog,
                    const char* name, int numvars, int numconstrs, int objsense, double objcon,
                    const double* obj, const char* sense, const double* rhs,
                    const std::int64_t* vbeg, const int* vlen, const int* vind,
                    const double* vval, const double* lb, const double* ub, const char* vtype,
                    int numqnz, const int* qrow, const int* qcol, const double* qval,
                    const char* const* varnames, const char* const* constrnames, int copyNames) {
  return model_load_core(env, modelP, makeEnvCopy, reopenLog, name, numvars, numconstrs, objsense,
                         objcon, obj, sense, rhs, vbeg, vlen, vind, vval, lb, ub, vtype, numqnz,
                         qrow, qcol, qval, varnames, constrnames, copyNames, 1);
}

// Creates a model of columns without rows. The zeroed starts and lengths describe empty columns,
// which is why the index and value arrays can be null: no entry is ever read through them. The
// objective is a minimisation with constant 0.
int model_new_core(SolverEnv* env, SolverModel** modelP, int reopenLog, const char* name,
                   int numvars, const double* obj, const double* lb, const double* ub,
                   const char* vtype, const char* const* varnames) {
  EnvBuffer<std::int64_t> beg;
  EnvBuffer<int> len;
  if (!beg.alloc_zeroed(env, static_cast<std::size_t>(numvars)) ||
      !len.alloc_zeroed(env, static_cast<std::size_t>(numvars))) {
    *modelP = nullptr;
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  return model_load_core(env, modelP, 1, reopenLog, name, numvars, 0, 1, 0.0, obj, nullptr,
                         nullptr, beg.data(), len.data(), nullptr, nullptr, lb, ub, vtype, 0,
                         nullptr, nullptr, nullptr, varnames, nullptr, 1, 0);
}

// marks must have numconstrs entries, all zero on entry, and is all zero again on return, also
// after an error. Callers can therefore use one buffer for many columns without clearing it in
// between.
int model_check_column_rows(int len, int numconstrs, const int* rows, int* marks) {
  int rc = 0;
  int k = 0;
  for (; k < len; ++k) {
    const int r = rows[k];
    if (r < 0 || r >= numconstrs) {
      rc = QRX_ERROR_INDEX_OUT_OF_RANGE;
      break;
    }
    if (marks[r]) {
      rc = QRX_ERROR_DUPLICATES;
      break;
    }
    marks[r] = 1;
  }
  // Only the k entries that were set are undone, so the cost follows the column and not the number
  // of rows. For rows 2, 0, 2 the loop stops at k = 2 with a duplicate, and marks 2 and 0 are
  // cleared.
  for (int t = 0; t < k; ++t) marks[rows[t]] = 0;
  return rc;
}

// ---------------------------------------------------------------------------
// Destructors

namespace {

// Whether a model holds parts that most models never make. Freeing an absent part
// would still run its module's code, which a plain LP otherwise never reaches.
bool holds_multiobj(const ModelData* d) {
  return d->ObjN || d->ObjNCon || d->ObjNWeight || d->ObjNPriority || d->ObjNRelTol || d->ObjNAbsTol || d->ObjNName;
}
bool holds_scenarios(const ModelData* d) { return d->ScenLB || d->ScenUB || d->ScenObj || d->ScenRHS || d->ScenName; }
// One array that exists is enough, so a set that was only partly built is still released.
bool holds_pwl(const ModelData* d) {
  return d->PWLStart || d->PWLCount || d->PWLX || d->PWLY || d->PWLSegStart || d->PWLSegCount || d->PWLKind ||
         d->PWLSlope || d->PWLIntercept || d->PWLRightEnd;
}

}  // namespace

// Works on a record in any state of completion, since arrays that were not made are null. Whatever
// array is added to ModelData must be added here too, or it leaks.
void model_free_data(SolverEnv* env, ModelData** slot) {
  if (!slot || !*slot) return;
  ModelData* d = *slot;
  free_array(env, d->Obj);
  free_array(env, d->ObjAux);
  free_array(env, d->ColStart);
  free_array(env, d->ColLen);
  free_array(env, d->RowIndex);
  free_array(env, d->ColValue);
  free_array(env, d->Rhs);
  free_array(env, d->Lb);
  free_array(env, d->Ub);
  free_array(env, d->Sense);
  free_array(env, d->ColScale);
  // RowScale is cleared without a free, unlike ColScale. It must not be given an allocation that
  // counts on this function for its release.
  d->RowScale = nullptr;
  free_array(env, d->KeptScale);
  free_array(env, d->ColNegated);
  free_array(env, d->InfFlags);
  free_array(env, d->VType);
  free_array(env, d->ModelName);
  free_array(env, d->RowStart);
  free_array(env, d->RowEnd);
  free_array(env, d->RowAux);
  free_array(env, d->RowColIndex);
  free_array(env, d->RowValue);
  free_array(env, d->ConeAux1);
  free_array(env, d->ConeAux2);
  free_array(env, d->QRow);
  free_array(env, d->QCol);
  free_array(env, d->QVal);
  free_array(env, d->QCLinStart);
  free_array(env, d->QCLinInd);
  free_array(env, d->QCLinVal);
  free_array(env, d->QCQuadStart);
  free_array(env, d->QCQuadRow);
  free_array(env, d->QCQuadCol);
  free_array(env, d->QCQuadVal);
  free_array(env, d->QCSense);
  free_array(env, d->QCRhs);
  free_array(env, d->BLStart);
  free_array(env, d->BLInd);
  free_array(env, d->BLVal);
  free_array(env, d->BLVar1);
  free_array(env, d->BLVar2);
  free_array(env, d->BLCoef);
  free_array(env, d->BLSense);
  free_array(env, d->BLRhs);
  free_array(env, d->BLFirstRow);
  // These free only the arrays of pointers. Copied names live in NameArena, released further down;
  // names that were not copied remain the caller's.
  free_array(env, d->ConstrNames);
  free_array(env, d->VarNames);
  free_array(env, d->QCNames);
  free_array(env, d->BLNames);
  free_array(env, d->QCTags);
  free_array(env, d->CTags);
  free_array(env, d->VTags);
  free_array(env, d->SOSType);
  free_array(env, d->SOSStart);
  free_array(env, d->SOSMember);
  free_array(env, d->SOSWeight);
  free_array(env, d->SOSAux1);
  free_array(env, d->SOSAux2);
  free_array(env, d->QOccStart);
  free_array(env, d->QOccConstr);
  free_array(env, d->QOccPartner);
  free_array(env, d->QOccCoef);
  free_array(env, d->SPOccStart);
  free_array(env, d->SPOccConstr);
  free_array(env, d->SPOccPartner);
  free_array(env, d->SPOccCoef);
  d->NumSOS = 0;
  d->SOSCap = 0;
  d->SOSMemberCap = 0;
  free_array(env, d->ConeStart);
  free_array(env, d->ConeMember);
  free_array(env, d->BLNames);
  if (d->GenConstrs || d->NumGenConstrs) genconstrs_free_all(env, d);
  if (holds_multiobj(d)) multiobj_free_data(env, d);
  if (holds_scenarios(d)) scenarios_free_data(env, d);
  if (holds_pwl(d)) pwapi_free_pwl_data(env, d);
  malloc_arena_free(env, &d->TagArena);
  malloc_arena_free(env, &d->NameArena);
  strhash_free(env, &d->VarIndex);
  strhash_free(env, &d->ConstrIndex);
  strhash_free(env, &d->QCIndex);
  malloc_free(env, d);
  *slot = nullptr;
}

// Frees the result arrays and returns the record to its empty state without freeing the record
// itself, so it serves both a new model and one about to be freed.
void model_clear_solve_stats(SolverEnv* env, SolveStats* s) {
  if (!s) return;
  free_array(env, s->X);
  free_array(env, s->FarkasDual);
  free_array(env, s->UnbdRay);
  free_array(env, s->Extra);
  s->IterCount = 0;
  s->IterCount0 = 0;
  s->BarIterCount = 0;
  s->ObjVal = 0;
  s->FarkasProof = 0;
  s->ConcurrentWinMethod = -1;
  for (double& v : s->Dbl) v = -1.0;
  for (int& v : s->Int) v = -1;
  s->QualityState = 0;
  for (double& v : s->Quality) v = -1.0;
  for (int& v : s->QualityIndex) v = -1;
}

void model_free_solve_stats(SolverModel* model) {
  if (!model || !model->Stats) return;
  // The unbind call runs while the record and its arrays still exist; the barrier and
  // saved-solution records below keep the same order.
  attributes_unbind_results(model);
  model_clear_solve_stats(model->Env, model->Stats);
  malloc_free(model->Env, model->Stats);
  model->Stats = nullptr;
}

// Result records that the solvers make: until they do, a model holds none.
void model_clear_barrier_result(SolverEnv* env, BarrierResult* r) {
  if (!r) return;
  for (double* v : {r->X, r->Slack, r->Pi, r->RC}) malloc_free(env, v);
  malloc_free(env, r->Aux);
  *r = BarrierResult{};
  // The assignment above clears the freed pointers along with everything else. Status is then set
  // by hand, because the empty state is "loaded" and not the default of the record.
  r->Status = kStatusLoaded;
}
void model_free_barrier_result(SolverModel* model) {
  if (!model || !model->Barrier) return;
  attributes_unbind_results(model);
  model_clear_barrier_result(model->Env, model->Barrier);
  malloc_free(model->Env, model->Barrier);
  model->Barrier = nullptr;
}
void model_free_qp_solution(SolverModel* model) {
  if (!model || !model->QpSol) return;
  malloc_free(model->Env, model->QpSol);
  model->QpSol = nullptr;
}
void model_free_solution_record(SolverModel* model) {
  if (!model || !model->Saved) return;
  attributes_unbind_results(model);
  savedsols_free(model->Env, &model->Saved);
}
void model_free_mip_state(SolverModel* model) {
  // The MIP state is released through the hook table, and only when there is one, so a model
  // without a MIP solve does not depend on that hook.
  if (model && model->Mip) model_release_ops.free_mip_state(model);
}

namespace {

void free_inputs(SolverModel* m, int with_extra) {
  SolverEnv* env = m->Env;
  // Each start is an array of its own and must go before the array that points to them.
  for (int k = 0; k < m->NumStart; ++k) free_array(env, m->Starts[k]);
  free_array(env, m->Starts);
  m->NumStart = 0;
  free_array(env, m->BranchPriority);
  free_array(env, m->Lazy);
  free_array(env, m->VarHintVal);
  free_array(env, m->VarHintPri);
  free_array(env, m->Partition);
  free_array(env, m->PoolIgnore);
  free_array(env, m->IISLBForce);
  free_array(env, m->IISUBForce);
  free_array(env, m->IISConstrForce);
  free_array(env, m->IISSOSForce);
  free_array(env, m->IISQConstrForce);
  free_array(env, m->IISGenConstrForce);
  // model_free passes 1. A reset passes 0 and frees ExtraDbl itself at its end, whatever clearall
  // says.
  if (with_extra) free_array(env, m->ExtraDbl);
}

// Used by both free and reset. The Stats record is freed as well, not just cleared, so code that
// runs after a reset must not count on the one made by model_new_object.
void free_results(SolverModel* m) {
  prevstart_free(m);
  model_free_solve_stats(m);
  model_free_barrier_result(m);
  model_free_qp_solution(m);  // the quadratic simplex's point and basis are a result too
  model_free_solution_record(m);
  model_free_iis_result(m);
  model_free_mip_state(m);
  if (m->Presolve) model_release_ops.free_presolve_state(m);
  tune_free_result_record(m);
  if (m->Cuts) model_release_ops.free_cuts(m);
  if (m->RootCache) model_release_ops.free_root_cache(m);
}

}  // namespace

// The table through which this file releases state that other modules define. model_free calls
// reap_async without a test, so that entry has to be callable before the first model is freed.
ModelReleaseOps model_release_ops{};

ThreadPool* model_pool(const SolverModel* model) { return model->Root->Pool; }

void model_free(SolverModel** slot) {
  if (!slot || !*slot) return;
  SolverModel* m = *slot;
  // Kept in a local because it is needed for nearly every free below and again after the record
  // itself is gone.
  SolverEnv* env = m->Env;
  model_release_ops.reap_async(m);  // joins an asynchronous solve nobody synced
  if (m->RemoteId > 0) client_free_model(m);
  attrcache_free(m);
  // Each derived model goes through this same function and has its slot cleared; an empty slot
  // returns at once. The recursion ends at models that have no derived models of their own.
  model_free(&m->Presolved);
  model_free(&m->Reformulated);
  model_free(&m->MipPresolveCopy);
  model_free(&m->MultiObjModel);
  model_free(&m->ScenarioModel);
  model_free(&m->SymmetryReduced);
  free_array(env, m->SymMapCols);
  free_array(env, m->SymMapRows);
  free_inputs(m, 1);
  attributes_free_table(m);
  // The simplex work area goes before the data records it was set up for.
  if (m->Simplex) model_work_ops.release(m);
  model_free_data(env, &m->Data);
  model_free_data(env, &m->Scaled);
  model_free_data(env, &m->Aux);
  model_free_pending_changes(env, &m->Pending);
  free_results(m);
  model_free_warm_start(env, &m->Warm);
  free_array(env, m->CoeffStats);
  if (m->ConcurrentEnvs || m->NumConcurrentEnvs) param_free_concurrent_envs(m);
  if (m->MultiObjEnvs || m->NumMultiObjEnvs) param_free_multiobj_envs(m);
  free_array(env, m->ExtraInts);
  free_array(env, m->RootBasis);
  if (m->Pool) {
    // The pool is destroyed after the derived models and results are gone, and its record is freed
    // only after that.
    thread_pool_destroy(env, m->Pool);
    malloc_free(env, m->Pool);
  }
  // The interrupt handler must not be left pointing at a freed model.
  signal_forget_model(m);
  m->CheckWord = 0;
  // Read before the record is freed, since the decision below is made after it.
  const int owns = m->OwnsEnv;
  malloc_free(env, m);
  *slot = nullptr;
  // The environment goes last because the frees above run through it. A borrowed one is left to
  // its owner.
  if (owns) param_env_release(&env);
}

int model_reset_core(SolverModel* model, int clearall) {
  // Queued changes are applied first, so the reset works on current data.
  if (int rc = lpchg_update_model(model); rc != 0) return rc;
  // Reached only if the update succeeded; after a failure the model keeps its results.
  model_drop_state(model, clearall);
  return 0;
}

void model_drop_state(SolverModel* model, int clearall) {
  SolverEnv* env = model->Env;
  // The data goes back to the caller's form; this frees the auxiliary copy and the
  // simplex work area as well.
  model_unscale(model, 0);
  if (model->Data) {
    model->Data->Kind = 0;
    model->Data->ResetFlag = 0;
    model->Data->SubMipFlag = 0;
  }
  model->DerivedFlag = 0;
  model->ResetInt = 0;
  // The caller's own inputs, such as starts, hints and priorities, are dropped only on request. An
  // ordinary reset removes what was computed and keeps them.
  if (clearall) {
    free_inputs(model, 0);
    free_array(env, model->RootBasis);
    model->RootBasisCols = 0;
    model->RootBasisRows = 0;
    model->Fingerprint = 0;
  }
  model_free(&model->Presolved);
  model_free(&model->Reformulated);
  model_free(&model->SymmetryReduced);
  model_free(&model->ScenarioModel);
  model_free(&model->MultiObjModel);
  free_array(env, model->SymMapCols);
  free_array(env, model->SymMapRows);
  model_free_data(env, &model->Scaled);
  model_free_warm_start(env, &model->Warm);
  model->Fingerprint = 0;  // the warm start is part of it
  free_results(model);
  param_free_concurrent_envs(model);
  param_free_multiobj_envs(model);
  // Only an environment that belongs to this model is touched; on a borrowed one this would take
  // away what other users of it still hold.
  if (model->OwnsEnv) param_free_tune_envs(env);
  free_array(env, model->ExtraInts);
  free_array(env, model->ExtraDbl);
  // Attribute readers go by this status; the IIS readers, for instance, answer "not available" for
  // anything but infeasible.
  model->Status = kStatusLoaded;
}

// ---------------------------------------------------------------------------
// Exported

extern "C" QRX_EXPORT int QRXcheckmodel(QRXmodel* model) {
  const int rc = misc_check_model(model);
  if (rc != 0) return rc;
  // Clearing happens only after the check has passed, so each exported call that starts here
  // begins with an empty error record, and a refused call leaves the earlier message in place.
  errors_clear(model->Env);
  // A remote model whose local copy could not follow a change on the server carries its
  // id negated: that copy would answer wrongly, so only freeing is left to it.
  if (model->RemoteId < 0) {
    errors_printf(model->Env, QRX_ERROR_NETWORK, 1,
                  "The local copy of this remote model no longer matches the server: free the model");
    return QRX_ERROR_NETWORK;
  }
  return 0;
}

// It cannot fail, so it leaves the error record alone: a caller reads the message of
// the call that failed through the environment it gets here.
extern "C" QRX_EXPORT QRXenv* QRXgetenv(QRXmodel* model) {
  // Calls misc_check_model and not QRXcheckmodel, as the latter clears the errors. The result is
  // null for an invalid model, and also while a solve runs if the caller is not in its callback.
  if (misc_check_model(model) != 0 || model->RemoteId < 0) return nullptr;
  return model->Env;
}

extern "C" QRX_EXPORT const char* QRXgetmerrormsg(QRXmodel* model) {
  // Only the pointer and the check word are tested, so the message can be read even while the
  // model is busy. An invalid model gives an empty string, not null.
  if (!model || model->CheckWord != kModelCheckWord) return "";
  return QRXgeterrormsg(model->Env);
}

extern "C" QRX_EXPORT int QRXnewmodel(QRXenv* env, QRXmodel** modelP, const char* Pname,
                                      int numvars, double* obj, double* lb, double* ub,
                                      char* vtype, char** varnames) {
  if (int rc = misc_check_env(env); rc != 0) return rc;
  errors_clear(env);  // a message left by an earlier call must not mask this call's
  return api_call(env, [&]() -> int {
    if (numvars < 0) return QRX_ERROR_INVALID_ARGUMENT;
    if (!modelP) return QRX_ERROR_NULL_ARGUMENT;
    *modelP = nullptr;
    // Only NaN is refused here. Infinite values may pass, as load_data limits them to the stored
    // range.
    for (const double* a : {obj, lb, ub})
      if (int rc = lpchg_check_nan_array(env, numvars, a); rc != 0) return rc;
    int rc = model_new_core(env, modelP, 1, Pname, numvars, obj, lb, ub, vtype, varnames);
    if (rc == 0 && mparam_log_models(env) == 1)
      log_printf(env, "MODEL LOG: QRXnewmodel %p\n", static_cast<void*>(*modelP));
    return rc;
  });
}

namespace {

// Beg is the caller's type for column starts, int or 64-bit. All checks of the input are made
// here, because model_load_core and load_data read the arrays without testing them.
template <class Beg>
int load_model(SolverEnv* env, SolverModel** modelP, const char* name, int numvars,
               int numconstrs, int objsense, double objcon, const double* obj, const char* sense,
               const double* rhs, const Beg* vbeg, const int* vlen, const int* vind,
               const double* vval, const double* lb, const double* ub, const char* vtype,
               const char* const* varnames, const char* const* constrnames) {
  if (!modelP) return QRX_ERROR_NULL_ARGUMENT;
  *modelP = nullptr;
  if (numvars < 0 || numconstrs < 0) return QRX_ERROR_INVALID_ARGUMENT;
  if (numvars != 0 && (!vbeg || !vlen || !vind || !vval)) return QRX_ERROR_NULL_ARGUMENT;
  if (numconstrs != 0 && (!sense || !rhs)) return QRX_ERROR_NULL_ARGUMENT;
  // Every start and length is checked before anything is read through them.
  constexpr std::int64_t kMaxEnd = std::numeric_limits<Beg>::max();
  for (int j = 0; j < numvars; ++j) {
    const std::int64_t b = vbeg[j], len = vlen[j];
    // Written as a subtraction so that the test itself cannot overflow. For int starts, 2147483600
    // with length 100 is refused, as 2147483647 - 100 is smaller than the start.
    if (len < 0 || b < 0 || b > kMaxEnd - len) return QRX_ERROR_INDEX_OUT_OF_RANGE;
    // Columns must come in ascending order without overlap, while gaps are allowed: after a column
    // at 0 with length 3, the next may start at 3 or 5 but not at 2.
    if (j + 1 < numvars && b + len > static_cast<std::int64_t>(vbeg[j + 1]))
      return QRX_ERROR_INDEX_OUT_OF_RANGE;
  }
  if (int rc = lpchg_check_finite_value(env, objcon); rc != 0) return rc;
  for (const double* a : {obj, lb, ub})
    if (int rc = lpchg_check_nan_array(env, numvars, a); rc != 0) return rc;
  if (int rc = lpchg_check_nan_array(env, numconstrs, rhs); rc != 0) return rc;
  // Coefficients must be finite, whereas bounds and objective only need to be numbers. The pointer
  // offsets rely on the start and length checks above.
  for (int j = 0; j < numvars; ++j)
    if (int rc = lpchg_check_finite_array(env, vlen[j], vval + vbeg[j]); rc != 0) return rc;
  // One buffer serves all columns, since model_check_column_rows returns it zeroed each time.
  EnvBuffer<int> marks;
  if (!marks.alloc_zeroed(env, static_cast<std::size_t>(numconstrs))) return QRX_ERROR_OUT_OF_MEMORY;
  for (int j = 0; j < numvars; ++j)
    if (int rc = model_check_column_rows(vlen[j], numconstrs, vind + vbeg[j], marks.data()); rc != 0)
      return rc;
  const std::int64_t* beg64 = nullptr;
  EnvBuffer<std::int64_t> wide;
  // 64-bit starts are used as they are and int starts are widened into a buffer. The buffer only
  // has to last through the call below, because load_data builds starts of its own.
  if constexpr (std::is_same_v<Beg, std::int64_t>) {
    beg64 = vbeg;
  } else {
    if (!wide.alloc_zeroed(env, static_cast<std::size_t>(numvars))) return QRX_ERROR_OUT_OF_MEMORY;
    for (int j = 0; j < numvars; ++j) wide[static_cast<std::size_t>(j)] = vbeg[j];
    beg64 = wide.data();
  }
  return model_load_core(env, modelP, 1, 1, name, numvars, numconstrs, objsense, objcon, obj,
                         sense, rhs, beg64, vlen, vind, vval, lb, ub, vtype, 0, nullptr, nullptr,
                         nullptr, varnames, constrnames, 1, 1);
}

}  // namespace

extern "C" QRX_EXPORT int QRXloadmodel(QRXenv* env, QRXmodel** modelP, const char* Pname,
                                       int numvars, int numconstrs, int objsense, double objcon,
                                       double* obj, char* sense, double* rhs, int* vbeg,
                                       int* vlen, int* vind, double* vval, double* lb,
                                       double* ub, char* vtype, char** varnames,
                                       char** constrnames) {
  if (int rc = misc_check_env(env); rc != 0) return rc;
  errors_clear(env);  // a message left by an earlier call must not mask this call's
  return api_call(env, [&]() -> int {
    const int rc = load_model<int>(env, modelP, Pname, numvars, numconstrs, objsense, objcon, obj,
                                   sense, rhs, vbeg, vlen, vind, vval, lb, ub, vtype, varnames,
                                   constrnames);
    if (rc == 0 && mparam_log_models(env) == 1)
      log_printf(env, "MODEL LOG: QRXloadmodel %p\n", static_cast<void*>(*modelP));
    return rc;
  });
}

extern "C" QRX_EXPORT int QRXXloadmodel(QRXenv* env, QRXmodel** modelP, const char* Pname,
                                        int numvars, int numconstrs, int objsense,
                                        double objcon, double* obj, char* sense, double* rhs,
                                        size_t* vbeg, int* vlen, int* vind, double* vval,
                                        double* lb, double* ub, char* vtype, char** varnames,
                                        char** constrnames) {
  if (int rc = misc_check_env(env); rc != 0) return rc;
  errors_clear(env);  // a message left by an earlier call must not mask this call's
  return api_call(env, [&]() -> int {
    // The starts are read as signed 64-bit values, so a size_t too large for that turns negative
    // and is refused by the start check in load_model.
    return load_model<std::int64_t>(env, modelP, Pname, numvars, numconstrs, objsense, objcon,
                                    obj, sense, rhs, reinterpret_cast<const std::int64_t*>(vbeg),
                                    vlen, vind, vval, lb, ub, vtype, varnames, constrnames);
  });
}

extern "C" QRX_EXPORT int QRXfreemodel(QRXmodel* model) {
  if (!model) return 0;
  // A remote model with a stale local copy may still be freed, on the server too.
  if (int rc = misc_check_model(model); rc != 0) return rc;
  errors_clear(model->Env);
  // A negated id marks a stale local copy. model_free contacts the server only for a positive id,
  // so -7 has to become 7 again for the server's model to be freed as well.
  if (model->RemoteId < 0) model->RemoteId = -model->RemoteId;
  SolverEnv* env = model->Env;
  // Freeing a model that is being optimized would pull its records from under the
  // running solve, also from inside its own callback, which the optimize call may run
  // (log lines) before it marks the model busy.
  if (model->Optimizing || querycb_model_in_callback(model))
    return errors_set_error(env, QRX_ERROR_OPTIMIZATION_IN_PROGRESS);
  // Logged before the free, because afterwards the environment may be gone too.
  if (mparam_log_models(env) == 1)
    log_printf(env, "MODEL LOG: QRXfreemodel %p\n", static_cast<void*>(model));
  if (model->Recording) (void)record_free_model(model);  // a failed record does not keep the model
  // Clears only the local parameter; the caller's own pointer keeps its old value and must not be
  // used again. Nothing below reads env, which an owning model has just released.
  model_free(&model);
  return 0;
}

extern "C" QRX_EXPORT int QRXreset(QRXmodel* model, int clearall) {
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  SolverEnv* env = model->Env;
  return api_call(env, [&]() -> int {
    // The model check lets calls through from the solve's own callback and during an IIS
    // computation. Both would lose records that are in use, so a reset is refused here for any
    // busy state.
    if (model->Optimizing) return QRX_ERROR_OPTIMIZATION_IN_PROGRESS;
    if (model->Recording) {
      // Queued changes are recorded ahead of the reset, the same order in which they take effect
      // on the model.
      if (int rc = record_pending_changes(model); rc != 0) return rc;
      if (int rc = record_reset(model, clearall); rc != 0) return rc;
    }
    if (model->RemoteId > 0) {
      // Queued changes reach the server first; the local copy is reset beside it.
      if (int rc = lpchg_update_model(model); rc != 0) return rc;
      if (int rc = client_reset_model(model, clearall); rc != 0) return rc;
    }
    // Applies the queue itself, which for a remote model has already been done just above.
    return model_reset_core(model, clearall);
  });
}

// Drops solutions and other computed state but keeps the caller's starts, hints and priorities, as
// clearall is 0.
extern "C" QRX_EXPORT int QRXresetmodel(QRXmodel* model) { return QRXreset(model, 0); }
