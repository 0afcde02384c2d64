// Adding variables and linear or range constraints: checks, then the row or column
// buffer of the open batch. The elements reach the model at the next update.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "model/lifecycle.h"
#include "model/lpchg.h"
#include "model/lpchgcall.h"
#include "model/marray.h"
#include "model/model.h"
#include "model/modelparam.h"
#include "model/pending.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/indexname.h"
#include "runtime/log.h"

namespace {

// Infinities and larger values end at plus or minus kSolverInfinity. A NaN fails both comparisons
// and would come out unchanged, so the callers here run the NaN check over the arrays first.
double clamp_big(double v) {
  return v > kSolverInfinity ? kSolverInfinity : v < -kSolverInfinity ? -kSolverInfinity : v;
}

// Starts of `count` elements over numnz nonzeros must begin at 0 or later, never
// run backwards and stay within numnz; checked before anything is read through them.
int check_starts(SolverEnv* env, int count, std::int64_t numnz, const std::int64_t* beg) {
  // A count of 0 passes, since the loop below then has nothing to judge.
  if (count < 0) {
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Negative count %d", count);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  // The 64-bit entry points cast a size_t to a signed count, so a value beyond the signed range
  // shows up here as negative and is refused as well.
  if (numnz < 0) {
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Negative nonzero count %lld",
                  static_cast<long long>(numnz));
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  // Without nonzeros the starts are not read at all, so they may be null. Null starts with
  // nonzeros pass here too; the callers refuse them right afterwards.
  if (numnz == 0 || !beg) return 0;
  // Each start is judged on its own, so that the message names the element whose start is wrong.
  std::int64_t previous = 0;
  for (int k = 0; k < count; ++k) {
    const std::int64_t b = beg[k];
    // Since previous begins at 0, a negative first start fails too. With numnz 5, starts 0, 3, 2
    // fail at element 2 because 2 < 3, while 0, 3, 3 pass and make element 1 empty.
    if (b < previous || b > numnz) {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1,
                    "Start %lld of element %d runs backwards or past the nonzero count %lld",
                    static_cast<long long>(b), k, static_cast<long long>(numnz));
      return QRX_ERROR_INVALID_ARGUMENT;
    }
    previous = b;
  }
  return 0;
}

// Index checks of one batch of sparse vectors against [0, dim), repeated indices
// within one vector refused; `marks` (dim zeros) is zero again afterwards. Counts
// the values below `zero` into *small.
int check_vectors(int count, std::int64_t numnz, const std::int64_t* beg, const int* ind,
                  const double* val, int dim, int* marks, double zero, std::int64_t* small) {
  *small = 0;
  // The starts may be null in this case, so the loop must not run.
  if (numnz == 0) return 0;
  // The walk goes from the last vector to the first, so of several faulty vectors the one with the
  // highest number decides the code returned.
  for (int k = count - 1; k >= 0; --k) {
    // The last vector has no following start and ends at numnz. With starts 0, 3 and numnz 5,
    // vector 0 covers entries 0 to 2 and vector 1 covers 3 and 4.
    const std::int64_t b = beg[k], e = k + 1 < count ? beg[k + 1] : numnz;
    int rc = 0;
    std::int64_t p = b;
    for (; p < e; ++p) {
      const int i = ind[p];
      if (i < 0 || i >= dim) {
        rc = QRX_ERROR_INDEX_OUT_OF_RANGE;
        break;
      }
      // A set mark can only come from an earlier entry of the same vector, as the marks are
      // cleared between vectors.
      if (marks[i]) {
        rc = QRX_ERROR_DUPLICATES;
        break;
      }
      marks[i] = 1;
      if (std::fabs(val[p]) < zero) ++*small;
    }
    // Clearing stops before p. The entry that failed may be out of range and must not be used as
    // an index, and a repeated index was marked by an earlier entry that is cleared here. This has
    // to happen before the error return, because the caller keeps the array for later calls.
    for (std::int64_t q = b; q < p; ++q) marks[ind[q]] = 0;
    if (rc) return rc;
  }
  return 0;
}

// Copies the nonzeros of `count` vectors behind the buffer's, dropping values below
// `zero` when some were counted; starts are rebased on the buffer's count.
void copy_nonzeros(int count, std::int64_t numnz, const std::int64_t* beg, const int* ind,
                   const double* val, std::int64_t small, double zero, std::int64_t held,
                   std::int64_t* out_start, int* out_ind, double* out_val) {
  // With 10 nonzeros held and two vectors of 2 and 3 entries, the starts become 10 and 12 and the
  // closing one 15. If one entry of the first vector is dropped, they are 10, 11 and 14.
  std::int64_t pos = held;
  for (int k = 0; k < count; ++k) {
    // The start is set before the skip, so vectors without nonzeros still get a valid, empty
    // range.
    out_start[k] = pos;
    if (numnz == 0) continue;
    const std::int64_t b = beg[k], e = k + 1 < count ? beg[k + 1] : numnz;
    for (std::int64_t p = b; p < e; ++p) {
      // This must be the same test, with the same zero, as the one check_vectors counted with: the
      // callers reserved room for numnz - small entries only.
      if (small > 0 && std::fabs(val[p]) < zero) continue;
      out_ind[pos] = ind[p];
      out_val[pos] = val[p];
      ++pos;
    }
  }
  // The closing start takes one slot more than there are vectors. The next append writes its first
  // start into this same slot.
  out_start[count] = pos;
}

// Names of one add call into one block of the name store: given ones (unless
// IgnoreNames), else prefix + (first + k). *next becomes first + count.
int store_names(SolverModel* model, int count, char* const* given, const char* prefix, int first,
                char** out) {
  SolverEnv* env = model->Env;
  // Dropping the whole array sends each element down the default-name branch of both loops.
  if (mparam_ignore_names(env)) given = nullptr;
  std::int64_t total = 0;
  const std::size_t plen = std::strlen(prefix);
  for (int k = 0; k < count; ++k) {
    const char* g = given ? given[k] : nullptr;
    // An empty name counts as not given. With prefix C and first 9, two unnamed elements get C9
    // and C10, which take 3 + 4 = 7 bytes with their terminators.
    if (g && *g) {
      if (int rc = lpchg_check_name_length(env, g); rc != 0) return rc;
      total += static_cast<std::int64_t>(std::strlen(g)) + 1;
    } else {
      total += indexname_length(plen, first + k) + 1;
    }
  }
  // The block is taken only after all given names passed the length check, so a refused name
  // leaves the output pointers untouched.
  char* block = lpchg_arena_take(env, model->Data->NameArena, total);
  if (!block) return QRX_ERROR_OUT_OF_MEMORY;
  // The second pass must choose between given and default name exactly as the first did, or the
  // block would not fit what is written.
  for (int k = 0; k < count; ++k) {
    const char* g = given ? given[k] : nullptr;
    std::size_t len;
    if (g && *g) {
      len = std::strlen(g) + 1;
      std::memcpy(block, g, len);
    } else {
      len = static_cast<std::size_t>(indexname_format(block, prefix, first + k)) + 1;
    }
    // Each pointer leads into the shared block, so a single name cannot be freed or enlarged on
    // its own.
    out[k] = block;
    block += len;
  }
  return 0;
}

// Mode 0 passes whatever the batch holds; another mode must equal the one held in the batch. It
// reads model->Pending, so a batch must be open.
int update_mode_check(SolverModel* model) {
  const int mode = mparam_update_mode(model->Env);
  if (mode == 0 || mode == model->Pending->UpdateMode) return 0;
  log_printf(model->Env, "Model update mode is changed between the update calls\n");
  errors_printf(model->Env, QRX_ERROR_UPDATEMODE_CHANGE, 1,
                "Model update mode change between the update calls");
  return QRX_ERROR_UPDATEMODE_CHANGE;
}

// Puts checked columns behind those already in the buffer. The caller must have made the buffer,
// checked the arrays and counted small with the current zero tolerance. Null arrays give the
// defaults: objective 0, bounds 0 and infinity, type C.
int append_cols(SolverModel* model, int numvars, std::int64_t numnz, std::int64_t small,
                const std::int64_t* vbeg, const int* vind, const double* vval, const double* obj,
                const double* lb, const double* ub, const char* vtype) {
  SolverEnv* env = model->Env;
  PendingColBuffer* b = model->Pending->Cols;
  // Growing comes first, so that a failure leaves the columns already queued and their counts as
  // they were.
  if (int rc = lpchg_grow_col_buffer(env, b, numvars, numnz - small); rc != 0) return rc;
  const int base = b->NumCols;
  for (int k = 0; k < numvars; ++k) {
    const int c = base + k;
    b->Obj[c] = obj ? clamp_big(obj[k]) : 0.0;
    double l = lb ? lb[k] : 0.0, u = ub ? ub[k] : kStoredInfBound;
    // Bounds at or beyond the huge limit are replaced by one stored value for infinity, so that
    // different spellings of "no bound" end up equal.
    if (l <= -kLoadHugeBound) l = -kStoredInfBound;
    if (u >= kLoadHugeBound) u = kStoredInfBound;
    const char t = vtype ? static_cast<char>(std::toupper(static_cast<unsigned char>(vtype[k]))) : 'C';
    // Types other than C and S get whole bounds. Equal bounds are left alone: 2.5 and 2.5 would
    // otherwise turn into 3 and 2 and cross.
    if (t != 'C' && t != 'S' && l != u) {
      // Adding 0.0 turns the -0.0 that ceil gives for a bound just above -1 into 0.
      l = std::ceil(l - 1e-5) + 0.0;
      // The tolerance keeps a bound that misses a whole number by rounding noise: 2.999995 becomes
      // 3, while 2.7 becomes 2. The lower bound is treated the same way upwards, so 0.000005
      // becomes 0.
      u = std::floor(u + 1e-5) + 0.0;
      // Wider bounds of a binary are cut to its range, for example -3 and 8 to 0 and 1. Equal
      // bounds have skipped this block and stay as given.
      if (t == 'B') {
        l = std::max(l, 0.0);
        u = std::min(u, 1.0);
      }
    }
    b->Lb[c] = l;
    b->Ub[c] = u;
    b->VType[c] = t;
    // The slot is cleared because add_vars_body fills it only when the model has a name store.
    b->Names[c] = nullptr;
  }
  // The flag lives in the buffer, so later calls that add to the same buffer do not log the
  // warning again.
  if (small > 0 && !b->Warned) {
    b->Warned = 1;
    log_printf(env, "Warning for adding variables: zero or small (< 1e-13) coefficients, ignored\n");
  }
  // This needs the old NumNZ as the place to write to, so it must run before the counts are
  // raised.
  copy_nonzeros(numvars, numnz, vbeg, vind, vval, small, mparam_zero(env), b->NumNZ, b->Start + base,
                b->Ind, b->Val);
  b->NumCols += numvars;
  b->NumNZ += numnz - small;
  return 0;
}

// Serves both kinds of rows. Without lower each row takes its sense, or '<' if there is none, and
// rhs. With lower it is a range row: rhs then holds the upper side and the sense is worked out
// from the two sides.
int append_rows(SolverModel* model, int count, std::int64_t numnz, std::int64_t small,
                const std::int64_t* beg, const int* ind, const double* val, const char* sense,
                const double* lower, const double* rhs) {
  SolverEnv* env = model->Env;
  PendingRowBuffer* b = model->Pending->Rows;
  if (int rc = lpchg_grow_row_buffer(env, b, count, numnz - small); rc != 0) return rc;
  const int base = b->NumRows;
  int ranges = 0;
  for (int k = 0; k < count; ++k) {
    const int r = base + k;
    char s = '<';
    if (sense) {
      s = sense[k];
      // The check gets the address of a local copy, so the caller's array cannot be written. If it
      // fails, rows already filled in lie past NumRows and do not count as queued.
      if (int rc = lpchg_check_sense(env, &s); rc != 0) return rc;
    }
    double h = rhs ? clamp_big(rhs[k]) : 0.0;
    double lo = -kSolverInfinity;
    if (lower) {
      // Without a real lower side the row is a plain '<' row with the upper side as right-hand
      // side. This case is tested first, so a row open on both sides also becomes '<'.
      if (lower[k] <= -kLoadHugeBound) {
        s = '<';
      } else if (h >= kLoadHugeBound) {
        // Only the upper side is open, so the lower side moves into the right-hand side.
        s = '>';
        h = clamp_big(lower[k]);
      } else {
        // A true range is stored as '=' with the upper side in Rhs and the lower in RangeLo. For 2
        // <= row <= 8 these are 8 and 2. In other rows RangeLo stays at minus infinity, which
        // tells an ordinary equality from a range.
        s = '=';
        lo = lower[k];
        ++ranges;
      }
    }
    b->Sense[r] = s;
    b->Rhs[r] = h;
    b->RangeLo[r] = lo;
    b->Names[r] = nullptr;
  }
  if (small > 0 && !b->Warned) {
    b->Warned = 1;
    log_printf(env, "Warning for adding constraints: zero or small (< 1e-13) coefficients, ignored\n");
  }
  copy_nonzeros(count, numnz, beg, ind, val, small, mparam_zero(env), b->NumNZ, b->Start + base,
                b->Ind, b->Val);
  // The counts are raised last; until then the new rows are not part of the buffer.
  b->NumRows += count;
  b->NumRanges += ranges;
  b->NumNZ += numnz - small;
  return 0;
}

// Argument checks that need no batch come first, so a refusal there does not open one. After that
// come the batch, the index check, the column buffer and the names, in that order, since each step
// uses what the one before set up.
int add_vars_body(SolverModel* model, int numvars, std::int64_t numnz, const std::int64_t* vbeg,
                  const int* vind, const double* vval, const double* obj, const double* lb,
                  const double* ub, const char* vtype, char* const* varnames) {
  SolverEnv* env = model->Env;
  if (int rc = check_starts(env, numvars, numnz, vbeg); rc != 0) return rc;
  if (numnz > 0 && (!vbeg || !vind || !vval)) return QRX_ERROR_NULL_ARGUMENT;
  // NaN has to be refused here, because the clamping and the bound comparisons in append_cols
  // would let it through.
  for (const double* a : {obj, lb, ub})
    if (int rc = lpchg_check_nan_array(env, numvars, a); rc != 0) return rc;
  if (numnz > 0)
    if (int rc = lpchg_check_finite_array(env, numnz, vval); rc != 0) return rc;
  if (int rc = lpchg_check_vtypes(env, numvars, vtype); rc != 0) return rc;
  if (int rc = lpchg_begin_changes(model); rc != 0) return rc;
  PendingChanges* p = model->Pending;
  // Zeroed marks for check_vectors, one per constraint slot. They are made once per batch record
  // and reused, which works because check_vectors leaves them all zero.
  if (!p->ConScratch && !marray_make(env, p->ConScratch, p->ConstrCap, 0))
    return QRX_ERROR_OUT_OF_MEMORY;
  std::int64_t small = 0;
  if (int rc = check_vectors(numvars, numnz, vbeg, vind, vval, p->ConstrCount, p->ConScratch,
                             mparam_zero(env), &small);
      rc != 0)
    return rc;
  if (!p->Cols) {
    // The sum is formed in double, where it cannot wrap. A first call with more than 2147483597
    // variables is refused before a buffer size is worked out from it.
    if (static_cast<double>(numnz) + 1000.0 >= 9.2e18 || numvars > 2147483647 - 50)
      return QRX_ERROR_OUT_OF_MEMORY;
    p->Cols = lpchg_new_col_buffer(env, numvars, numnz);
    if (!p->Cols) return QRX_ERROR_OUT_OF_MEMORY;
  }
  // Taken before the append raises NumCols, so that the names go to the first new column.
  const int base = p->Cols->NumCols;
  if (int rc = append_cols(model, numvars, numnz, small, vbeg, vind, vval, obj, lb, ub, vtype); rc != 0)
    return rc;
  ModelData* d = model->Data;
  if (d->NameArena) {
    // The higher of the two numbers avoids reuse within a batch. With 5 variables and a lower
    // NextVarNumber, three new ones get C5 to C7 and the counter becomes 8, so the next call
    // starts at C8 although NumVars is still 5. Elements with given names use up a number too.
    const int first = std::max(d->NextVarNumber, d->NumVars);
    if (int rc = store_names(model, numvars, varnames, "C", first, p->Cols->Names + base); rc != 0)
      return rc;
    d->NextVarNumber = first + numvars;
  }
  if (int rc = update_mode_check(model); rc != 0) return rc;
  // With a nonzero update mode the marks must also reach the queued columns: 10 variables in the
  // model and 3 queued ask for 13.
  if (mparam_update_mode(env) != 0)
    return lpchg_extend_col_marks(env, p, d->NumVars + p->Cols->NumCols);
  return 0;
}

// The count must be positive, as a negative one would turn into a huge size. Signed starts keep
// their sign, so a negative start is still refused by check_starts.
template <class Beg>
int widen(SolverEnv* env, int count, const Beg* beg, EnvBuffer<std::int64_t>& out) {
  if (!out.alloc_zeroed(env, static_cast<std::size_t>(count))) return QRX_ERROR_OUT_OF_MEMORY;
  for (int k = 0; k < count; ++k) out[static_cast<std::size_t>(k)] = beg[k];
  return 0;
}

// The widening wrappers refuse NULL starts before the model check and keep the batch;
// on an intact model the refusal still gets its own message.
int null_starts(SolverModel* model, const char* argument) {
  // The environment is read only once the model proved intact; otherwise the bare code goes back.
  if (misc_check_model(model) == 0) return errors_null_argument(model->Env, argument);
  return QRX_ERROR_NULL_ARGUMENT;
}

}  // namespace

// The common path of all calls that add constraints. Plain rows pass sense and a null lower; range
// rows pass a null sense, the lower sides, and the upper sides as rhs. The steps and their order
// match add_vars_body, with the roles of variables and constraints exchanged.
int lpchg_add_constrs_core(SolverModel* model, int count, std::int64_t numnz,
                           const std::int64_t* beg, const int* ind, const double* val,
                           const char* sense, const double* lower, const double* rhs,
                           char* const* names) {
  if (count == 0) {
    // An empty call succeeds even for a null model, so the model's environment is touched only if
    // the check word matches.
    if (model && model->CheckWord == kModelCheckWord) errors_clear(model->Env);
    return 0;
  }
  return lpchg_change_call(model, "Problem adding constraints", [&]() -> int {
    SolverEnv* env = model->Env;
    if (int rc = check_starts(env, count, numnz, beg); rc != 0) return rc;
    if (numnz >= 1 && (!beg || !ind || !val)) return QRX_ERROR_NULL_ARGUMENT;
    if (numnz > 0)
      if (int rc = lpchg_check_finite_array(env, numnz, val); rc != 0) return rc;
    if (int rc = lpchg_check_nan_array(env, count, lower); rc != 0) return rc;
    if (int rc = lpchg_check_nan_array(env, count, rhs); rc != 0) return rc;
    if (int rc = lpchg_begin_changes(model); rc != 0) return rc;
    PendingChanges* p = model->Pending;
    if (!p->VarScratch && !marray_make(env, p->VarScratch, p->VarCap, 0))
      return QRX_ERROR_OUT_OF_MEMORY;
    std::int64_t small = 0;
    // Each column index must lie below VarCount and may occur only once per row.
    if (int rc = check_vectors(count, numnz, beg, ind, val, p->VarCount, p->VarScratch,
                               mparam_zero(env), &small);
        rc != 0)
      return rc;
    if (!p->Rows) {
      if (static_cast<double>(numnz) + 1000.0 >= 9.2e18 || count > 2147483647 - 50)
        return QRX_ERROR_OUT_OF_MEMORY;
      p->Rows = lpchg_new_row_buffer(env, count, numnz);
      if (!p->Rows) return QRX_ERROR_OUT_OF_MEMORY;
    }
    const int base = p->Rows->NumRows;
    if (int rc = append_rows(model, count, numnz, small, beg, ind, val, sense, lower, rhs); rc != 0)
      return rc;
    ModelData* d = model->Data;
    if (d->NameArena) {
      // Numbering works as for variables, with its own counter and prefix R.
      const int first = std::max(d->NextConstrNumber, d->NumConstrs);
      if (int rc = store_names(model, count, names, "R", first, p->Rows->Names + base); rc != 0)
        return rc;
      d->NextConstrNumber = first + count;
    }
    if (int rc = update_mode_check(model); rc != 0) return rc;
    if (mparam_update_mode(env) != 0)
      return lpchg_extend_row_marks(env, p, d->NumConstrs + p->Rows->NumRows);
    return 0;
  });
}

// Returns null for a missing store, which callers handle like a failed allocation. Requests below
// 1 byte are raised to 1, and the chunk size is raised to at least 65536 so that many short names
// share a chunk.
char* lpchg_arena_take(SolverEnv* env, Arena* arena, std::int64_t bytes) {
  if (!arena) return nullptr;
  if (arena->chunk_size < 65536) arena->chunk_size = 65536;
  return static_cast<char*>(malloc_arena_alloc(env, arena, bytes < 1 ? 1 : bytes));
}

// A null name is copied as an empty string, so a null result means that the allocation failed.
char* lpchg_arena_copy_name(SolverEnv* env, Arena* arena, const char* name) {
  const std::size_t len = name ? std::strlen(name) : 0;
  auto* copy = static_cast<char*>(malloc_arena_alloc(env, arena, static_cast<std::int64_t>(len + 1)));
  if (!copy) return nullptr;
  if (len > 0) std::memcpy(copy, name, len);
  copy[len] = '\0';
  return copy;
}

// The store for tags is made on first use. If that fails the field stays null and the next call
// tries again.
Arena* lpchg_tag_arena(SolverModel* model) {
  ModelData* d = model->Data;
  if (!d->TagArena) d->TagArena = malloc_arena_create(model->Env, 65536);
  return d->TagArena;
}

// ---------------------------------------------------------------- exported

extern "C" {

// The starts are read in place as signed 64-bit values, so one beyond the signed range looks
// negative and is refused by check_starts.
QRX_EXPORT int QRXXaddvars(QRXmodel* model, int numvars, size_t numnz, size_t* vbeg, int* vind,
                           double* vval, double* obj, double* lb, double* ub, char* vtype,
                           char** varnames) {
  if (numvars == 0) {
    if (model && model->CheckWord == kModelCheckWord) errors_clear(model->Env);
    return 0;
  }
  const auto nz = static_cast<std::int64_t>(numnz);
  return lpchg_change_call(model, "Problem adding variables", [&]() -> int {
    return add_vars_body(model, numvars, nz, reinterpret_cast<const std::int64_t*>(vbeg), vind,
                         vval, obj, lb, ub, vtype, varnames);
  });
}

// Widens the 32-bit starts and hands over to the 64-bit form. The model check must come before the
// environment is used for the temporary buffer.
QRX_EXPORT int QRXaddvars(QRXmodel* model, int numvars, int numnz, int* vbeg, int* vind,
                          double* vval, double* obj, double* lb, double* ub, char* vtype,
                          char** varnames) {
  if (numvars == 0) return 0;
  if (numnz > 0 && !vbeg) return null_starts(model, "vbeg");
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  EnvBuffer<std::int64_t> wide;
  // A negative count skips the widening and is left for check_starts to report. Running out of
  // memory is recorded here because lpchg_change_call has not been entered yet.
  if (vbeg && numvars > 0 && widen(model->Env, numvars, vbeg, wide) != 0)
    return errors_set_error(model->Env, QRX_ERROR_OUT_OF_MEMORY);
  // A negative count reaches the 64-bit form as such and is refused there.
  return QRXXaddvars(model, numvars, static_cast<size_t>(static_cast<std::int64_t>(numnz)),
                     reinterpret_cast<size_t*>(wide.data()), vind, vval, obj, lb, ub, vtype,
                     varnames);
}

// Passes the addresses of its own parameters as arrays of length one. A null name becomes a null
// array, which gives the variable a default name.
QRX_EXPORT int QRXaddvar(QRXmodel* model, int numnz, int* vind, double* vval, double obj,
                         double lb, double ub, char vtype, const char* varname) {
  int beg = 0;
  char* name = const_cast<char*>(varname);
  return QRXaddvars(model, 1, numnz, &beg, vind, vval, &obj, &lb, &ub, &vtype,
                    varname ? &name : nullptr);
}

QRX_EXPORT int QRXXaddconstrs(QRXmodel* model, int numconstrs, size_t numnz, size_t* cbeg,
                              int* cind, double* cval, char* sense, double* rhs,
                              char** constrnames) {
  return lpchg_add_constrs_core(model, numconstrs, static_cast<std::int64_t>(numnz),
                                reinterpret_cast<const std::int64_t*>(cbeg), cind, cval, sense,
                                nullptr, rhs, constrnames);
}

QRX_EXPORT int QRXXaddrangeconstrs(QRXmodel* model, int numconstrs, size_t numnz, size_t* cbeg,
                                   int* cind, double* cval, double* lower, double* upper,
                                   char** constrnames) {
  return lpchg_add_constrs_core(model, numconstrs, static_cast<std::int64_t>(numnz),
                                reinterpret_cast<const std::int64_t*>(cbeg), cind, cval, nullptr,
                                lower, upper, constrnames);
}

}  // extern "C"

namespace {

// The 32-bit form for plain and range rows. It returns for an empty call before looking at the
// model, and widens the starts only if there are some and the count is positive.
int add_constrs32(SolverModel* model, int count, int numnz, const int* beg, const int* ind,
                  const double* val, const char* sense, const double* lower, const double* rhs,
                  char* const* names) {
  if (count == 0) return 0;
  if (numnz > 0 && !beg) return null_starts(model, "cbeg");
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  EnvBuffer<std::int64_t> wide;
  if (beg && count > 0 && widen(model->Env, count, beg, wide) != 0)
    return errors_set_error(model->Env, QRX_ERROR_OUT_OF_MEMORY);
  return lpchg_add_constrs_core(model, count, numnz, wide.data(), ind, val, sense, lower, rhs,
                                names);
}

}  // namespace

extern "C" {

QRX_EXPORT int QRXaddconstrs(QRXmodel* model, int numconstrs, int numnz, int* cbeg, int* cind,
                             double* cval, char* sense, double* rhs, char** constrnames) {
  return add_constrs32(model, numconstrs, numnz, cbeg, cind, cval, sense, nullptr, rhs,
                       constrnames);
}

QRX_EXPORT int QRXaddrangeconstrs(QRXmodel* model, int numconstrs, int numnz, int* cbeg,
                                  int* cind, double* cval, double* lower, double* upper,
                                  char** constrnames) {
  return add_constrs32(model, numconstrs, numnz, cbeg, cind, cval, nullptr, lower, upper,
                       constrnames);
}

// One row starting at 0 needs no widening, so this goes straight to the common path. A negative
// numnz keeps its sign on the way and is refused there.
QRX_EXPORT int QRXaddconstr(QRXmodel* model, int numnz, int* cind, double* cval, char sense,
                            double rhs, const char* constrname) {
  const std::int64_t beg = 0;
  char* name = const_cast<char*>(constrname);
  return lpchg_add_constrs_core(model, 1, numnz, &beg, cind, cval, &sense, nullptr, &rhs,
                                constrname ? &name : nullptr);
}

// Both sides go in as arrays of length one; an infinite side turns the row into a plain '<' or '>'
// row in append_rows.
QRX_EXPORT int QRXaddrangeconstr(QRXmodel* model, int numnz, int* cind, double* cval,
                                 double lower, double upper, const char* constrname) {
  const std::int64_t beg = 0;
  char* name = const_cast<char*>(constrname);
  return lpchg_add_constrs_core(model, 1, numnz, &beg, cind, cval, nullptr, &lower, &upper,
                                constrname ? &name : nullptr);
}

}  // extern "C"
