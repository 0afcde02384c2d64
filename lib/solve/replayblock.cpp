// Applying a recorded update block: each sub-record is checked against the element
// counts of the model (indices, array lengths, starts) and queued through the
// interface call that queues the same change; routine 8 applies them with one update.
// A failure leaves the queued changes unapplied; the replay ends with it and frees
// the model.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "model/attrhooks.h"
#include "model/genconstrs.h"
#include "model/lpchg.h"
#include "model/lpchgquad.h"
#include "model/model.h"
#include "model/multiobj.h"
#include "model/pending.h"
#include "model/scenarios.h"
#include "model/updblock.h"
#include "quorix_c.h"
#include "remote/rpc.h"
#include "runtime/arrayset.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "solve/replay.h"
#include "solve/replaysrc.h"

namespace {

// The tables below store one of these to say which element count bounds their indices. Counts::of
// gives the general constraint count to whatever is not one of the first four, so a new kind needs
// its own branch there.
enum Kind : int { kVars, kConstrs, kQConstrs, kSOS, kGenConstrs };

// Limits of queued values, as the setters keep them.
constexpr double kReplayValueLimit = 1e100;
// Limit used by queued_objn_priority: a larger priority is queued as unchanged, while one below
// the negative limit is raised to it.
constexpr int kReplayPriorityLimit = 2000000000;
// Scenario bounds at or beyond this magnitude are stored as infinite.
constexpr double kReplayHugeBound = 1e20;
// What scenario_value stores for a huge bound: 5e20 becomes 1e30 and -1e20 becomes -1e30.
constexpr double kReplayInfinity = 1e30;

// Off while a caller installs sub-records without progress lines (this thread only).
thread_local bool t_quiet = false;

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats a progress line and passes it to replay_print, unless this thread is quiet. The text is
// cut to 511 characters, so a long model name shortens the printed line and nothing else. It goes
// through "%s" because the finished text may itself hold percent signs.
void say(const char* fmt, ...) {
  if (t_quiet) return;
  va_list ap;
  va_start(ap, fmt);
  char line[512];
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  replay_print("%s", line);
}

// Result for arguments whose type, count or layout does not fit. References to elements the model
// does not have go through mismatch instead, which lets a caller tell a malformed record from one
// that belongs to a different model.
int bad() { return QRX_ERROR_FILE_READ; }

// Names the failed check on the progress output and returns the out-of-range error. In quiet mode
// the line is dropped but the error still comes back.
int mismatch(const char* what) {
  say("\n*Replay* Internal solver state mismatch (%s)\n", what);
  return QRX_ERROR_INDEX_OUT_OF_RANGE;
}

// Reads argument k as a single int. Position, type and count are tested in that order before the
// payload is touched, so a record with too few arguments fails here. The value is copied bytewise,
// which asks no alignment of the payload. On failure *v is not written.
int int_arg(const ReplayArgView& a, int k, int* v) {
  if (k >= a.n || a.type[k] != kRpcInt || a.count[k] != 1) return bad();
  std::memcpy(v, a.data[k], sizeof(int));
  return 0;
}

// An int argument used as a length, so it must be at least 0. The later loops and allocations of
// this file rely on that.
int count_arg(const ReplayArgView& a, int k, int* v) {
  if (int rc = int_arg(a, k, v); rc != 0) return rc;
  return *v < 0 ? bad() : 0;
}

// Size (8-byte) count within int range.
int size_arg(const ReplayArgView& a, int k, int* v) {
  if (k >= a.n || a.type[k] != kRpcSize || a.count[k] != 1) return bad();
  std::int64_t s = 0;
  std::memcpy(&s, a.data[k], sizeof s);
  // The 8-byte value is narrowed to int because the checks and queuing code here count entries in
  // int; 0x7fffffff is the largest value that passes.
  if (s < 0 || s > 0x7fffffff) return bad();
  *v = static_cast<int>(s);
  return 0;
}

// An array of exactly n values of type (absent allowed when optional or n = 0).
template <class T>
int arr(const ReplayArgView& a, int k, int type, std::int64_t n, bool optional, T** out) {
  *out = nullptr;
  // The argument must be there with the right type even when it holds no elements; optional only
  // excuses an empty payload.
  if (k >= a.n || a.type[k] != type) return bad();
  // Success with *out left null. A caller passing optional, or a length that can be 0, has to
  // allow for a null array.
  if (a.count[k] == 0 && (optional || n == 0)) return 0;
  // The exact match is what lets callers index the array up to n without further tests. With n =
  // 3, a count of 2 or 4 is refused, and so is 0 unless the array is optional.
  if (a.count[k] != n) return bad();
  *out = static_cast<T*>(a.data[k]);
  return 0;
}

// Element counts of the model that bound the indices of one sub-record.
struct Counts {
  int cols, rows, qcs, soss, gens;
  int of(int kind) const {
    return kind == kVars ? cols : kind == kConstrs ? rows : kind == kQConstrs ? qcs : kind == kSOS ? soss : gens;
  }
};

// Columns and rows come from updblock_counts, the other three straight from the model data.
// sub_record takes these counts anew for each sub-record, so none are carried over from an earlier
// one.
Counts counts(SolverModel* model) {
  Counts c{};
  updblock_counts(model, &c.cols, &c.rows);
  c.qcs = model->Data->NumQConstrs;
  c.soss = model->Data->NumSOS;
  c.gens = model->Data->NumGenConstrs;
  return c;
}

// Stops at the first index outside 0 to limit - 1. With n = 0 the array is not read, so the null
// pointer that arr gives for an empty argument is fine. The only failure is the out-of-range code,
// which is why some callers return that constant themselves.
int check_indices(const int* ind, int n, int limit, const char* what) {
  for (int k = 0; k < n; ++k)
    if (ind[k] < 0 || ind[k] >= limit) return mismatch(what);
  return 0;
}

// Starts of n elements over nnz entries: nondecreasing, from 0 up to at most nnz.
template <class T>
bool starts_fit(const T* beg, int n, std::int64_t nnz) {
  // Without starts no entry could be assigned to an element, so this fits only when there are no
  // entries.
  if (!beg) return nnz == 0;
  if (beg[0] < 0) return false;
  for (int k = 0; k < n; ++k)
    if (beg[k + 1] < beg[k]) return false;
  // beg holds n + 1 values, the last one being the end of the final element. As the starts never
  // decrease, this one test keeps every slice inside the entries: {0, 2, 5} fits 5 entries, but
  // not 4.
  return beg[n] <= nnz;
}

// Unpacked names (NULL for empty ones) in a fresh array.
struct Names {
  // Owned array of name pointers; the destructor releases the array and not the strings one by
  // one. It stays null when the record brings no names.
  char** v = nullptr;
  ~Names() { malloc_free(nullptr, v); }
  // Fills v with n names from the packed bytes of argument k. An empty argument succeeds without
  // allocating, and at() then returns null for each position. When unpacking fails, the array
  // already allocated is still released by the destructor.
  int unpack(const ReplayArgView& a, int k, int n) {
    if (k >= a.n || a.type[k] != kRpcBytes) return bad();
    if (a.count[k] == 0 || n == 0) return 0;
    v = static_cast<char**>(malloc_calloc(nullptr, static_cast<std::size_t>(n), sizeof(char*)));
    if (!v) return QRX_ERROR_OUT_OF_MEMORY;
    return rpc_unpack_strings(n, static_cast<char*>(a.data[k]), a.count[k], v) == 0 ? 0 : bad();
  }
  char* at(int k) const { return v ? v[k] : nullptr; }
};

// ---------------------------------------------------------------- additions

int add_vars(SolverModel* m, const ReplayArgView& a) {
  // Arguments are the variable count, the entry count, n + 1 column starts, row indices,
  // coefficients, types, objective, lower and upper bounds, and names. Types, objective and bounds
  // may be empty and are then passed on as null.
  int n = 0, nnz = 0;
  if (count_arg(a, 0, &n) || size_arg(a, 1, &nnz)) return bad();
  std::int64_t* beg;
  int* ind;
  double *val, *obj, *lb, *ub;
  char* vtype;
  if (arr(a, 2, kRpcSizeArray, n + std::int64_t{1}, nnz == 0, &beg) || arr(a, 3, kRpcIntArray, nnz, false, &ind) ||
      arr(a, 4, kRpcDoubleArray, nnz, false, &val) || arr(a, 5, kRpcBytes, n, true, &vtype) ||
      arr(a, 6, kRpcDoubleArray, n, true, &obj) || arr(a, 7, kRpcDoubleArray, n, true, &lb) ||
      arr(a, 8, kRpcDoubleArray, n, true, &ub) || (n > 0 && beg && !starts_fit(beg, n, nnz)))
    return bad();
  Names names;
  if (int rc = names.unpack(a, 9, n); rc != 0) return rc;
  say("*Replay* Add %d new variables\n", n);
  EnvBuffer<size_t> b;
  // One element more than the variables, so the request is not for zero elements when n is 0. Zero
  // filling also supplies the starts of a record without entries, whose start array may be absent.
  if (!b.alloc_zeroed(nullptr, static_cast<std::size_t>(n) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  // Converts the recorded 8-byte starts to size_t. The end value beg[n] is not copied, as the
  // entry count is passed separately.
  for (int k = 0; k < n && beg; ++k) b[static_cast<std::size_t>(k)] = static_cast<size_t>(beg[k]);
  return QRXXaddvars(m, n, static_cast<size_t>(nnz), b.data(), ind, val, obj, lb, ub, vtype, names.v);
}

int add_constrs(SolverModel* m, const ReplayArgView& a) {
  int n = 0, ranges = 0, nnz = 0;
  if (count_arg(a, 0, &n) || count_arg(a, 1, &ranges) || size_arg(a, 2, &nnz)) return bad();
  std::int64_t* beg;
  int* ind;
  double *val, *rhs, *lo;
  char* sense;
  // The starts may be absent only when there are no entries. Senses and right-hand sides are
  // required for each row, whereas the array of lower values is optional.
  if (arr(a, 3, kRpcSizeArray, n + std::int64_t{1}, nnz == 0, &beg) || arr(a, 4, kRpcIntArray, nnz, false, &ind) ||
      arr(a, 5, kRpcDoubleArray, nnz, false, &val) || arr(a, 6, kRpcBytes, n, false, &sense) ||
      arr(a, 7, kRpcDoubleArray, n, false, &rhs) || arr(a, 8, kRpcDoubleArray, n, true, &lo) ||
      (n > 0 && beg && !starts_fit(beg, n, nnz)))
    return bad();
  Names names;
  if (int rc = names.unpack(a, 9, n); rc != 0) return rc;
  say("*Replay* Add %d new constraints\n", n);
  // Rows are queued one at a time, each with its slice of the shared arrays: with starts {0, 2,
  // 5}, row 1 begins at entry 2 and has 3 entries. An error ends the loop and leaves the earlier
  // rows queued.
  for (int i = 0; i < n; ++i) {
    // The narrowing loses nothing: starts_fit kept the starts between 0 and nnz, and size_arg kept
    // nnz within int.
    const int first = beg ? static_cast<int>(beg[i]) : 0;
    const int len = beg ? static_cast<int>(beg[i + 1] - beg[i]) : 0;
    int* ci = ind ? ind + first : nullptr;
    double* cv = val ? val + first : nullptr;
    // A range row travels with sense '=', its upper value as right-hand side.
    const int rc = lo && lo[i] > -1e100 ? QRXaddrangeconstr(m, len, ci, cv, lo[i], rhs[i], names.at(i))
                                        : QRXaddconstr(m, len, ci, cv, sense[i], rhs[i], names.at(i));
    if (rc != 0) return rc;
  }
  return 0;
}

int add_qconstrs(SolverModel* m, const ReplayArgView& a) {
  int n = 0, lnz = 0, qnz = 0;
  // Linear and quadratic entries are counted apart, and each group has its own start array of n +
  // 1 values. Unlike in add_vars, both start arrays are required even without entries.
  if (count_arg(a, 0, &n) || count_arg(a, 1, &lnz) || count_arg(a, 2, &qnz)) return bad();
  int *lbeg, *qbeg, *lind, *qrow, *qcol;
  double *rhs, *lval, *qval;
  char* sense;
  if (arr(a, 3, kRpcIntArray, n + std::int64_t{1}, false, &lbeg) || arr(a, 4, kRpcIntArray, n + std::int64_t{1}, false, &qbeg) ||
      arr(a, 5, kRpcBytes, n, false, &sense) || arr(a, 6, kRpcDoubleArray, n, false, &rhs) ||
      arr(a, 7, kRpcIntArray, lnz, false, &lind) || arr(a, 8, kRpcDoubleArray, lnz, false, &lval) ||
      arr(a, 9, kRpcIntArray, qnz, false, &qrow) || arr(a, 10, kRpcIntArray, qnz, false, &qcol) ||
      arr(a, 11, kRpcDoubleArray, qnz, false, &qval) || !starts_fit(lbeg, n, lnz) || !starts_fit(qbeg, n, qnz))
    return bad();
  Names names;
  if (int rc = names.unpack(a, 12, n); rc != 0) return rc;
  say("*Replay* Add %d new quadratic constraints\n", n);
  // Each constraint takes one slice of the linear arrays and one of the quadratic arrays. With
  // qbeg {0, 1, 3}, constraint 1 gets the two quadratic terms at positions 1 and 2. An error
  // leaves the constraints before it queued.
  for (int i = 0; i < n; ++i) {
    const int l0 = lbeg ? lbeg[i] : 0, ll = lbeg ? lbeg[i + 1] - l0 : 0;
    const int q0 = qbeg ? qbeg[i] : 0, ql = qbeg ? qbeg[i + 1] - q0 : 0;
    if (int rc = QRXaddqconstr(m, ll, lind ? lind + l0 : nullptr, lval ? lval + l0 : nullptr, ql,
                               qrow ? qrow + q0 : nullptr, qcol ? qcol + q0 : nullptr, qval ? qval + q0 : nullptr,
                               sense[i], rhs[i], names.at(i));
        rc != 0)
      return rc;
  }
  return 0;
}

int add_sos(SolverModel* m, const ReplayArgView& a) {
  int n = 0, nnz = 0;
  if (count_arg(a, 0, &n) || count_arg(a, 1, &nnz)) return bad();
  int *types, *beg, *ind;
  double* w;
  // One type per set, n + 1 starts, then members and weights running in parallel. The whole group
  // is queued with one call, so no slices are cut here.
  if (arr(a, 2, kRpcIntArray, n, false, &types) || arr(a, 3, kRpcIntArray, n + std::int64_t{1}, false, &beg) ||
      arr(a, 4, kRpcIntArray, nnz, false, &ind) || arr(a, 5, kRpcDoubleArray, nnz, false, &w) ||
      !starts_fit(beg, n, nnz))
    return bad();
  say("*Replay* Add %d SOS constraints\n", n);
  return QRXaddsos(m, n, nnz, types, beg, ind, w);
}

int coeffs(SolverModel* m, const ReplayArgView& a, const Counts& c) {
  int n = 0;
  if (size_arg(a, 0, &n)) return bad();
  int *ci, *vi;
  double* v;
  if (arr(a, 1, kRpcIntArray, n, false, &ci) || arr(a, 2, kRpcIntArray, n, false, &vi) ||
      arr(a, 3, kRpcDoubleArray, n, false, &v))
    return bad();
  // Row and column indices are both checked before the call, so a bad pair late in the list stops
  // the record before it queues a change.
  if (int rc = check_indices(ci, n, c.rows, "invalid row id"); rc != 0) return rc;
  if (int rc = check_indices(vi, n, c.cols, "invalid column id"); rc != 0) return rc;
  say("*Replay* Change %d coefficients\n", n);
  return QRXchgcoeffs(m, n, ci, vi, v);
}

int bounds(SolverModel* m, const ReplayArgView& a, const Counts& c) {
  int nlb = 0, nub = 0;
  if (count_arg(a, 0, &nlb) || count_arg(a, 1, &nub)) return bad();
  int *li, *ui;
  double *lv, *uv;
  if (arr(a, 2, kRpcIntArray, nlb, false, &li) || arr(a, 3, kRpcIntArray, nub, false, &ui) ||
      arr(a, 4, kRpcDoubleArray, nlb, false, &lv) || arr(a, 5, kRpcDoubleArray, nub, false, &uv))
    return bad();
  // Both index lists are checked before either is queued, so a bad upper-bound index does not
  // leave the lower bounds behind as a half-applied record.
  if (int rc = check_indices(li, nlb, c.cols, "invalid column id"); rc != 0) return rc;
  if (int rc = check_indices(ui, nub, c.cols, "invalid column id"); rc != 0) return rc;
  // The sum is formed in 64 bits because two int counts can add up to more than an int holds.
  say("*Replay* Change %lld variable bounds\n", static_cast<long long>(nlb) + nub);
  if (nlb > 0)
    if (int rc = QRXsetdblattrlist(m, "LB", nlb, li, lv); rc != 0) return rc;
  return nub > 0 ? QRXsetdblattrlist(m, "UB", nub, ui, uv) : 0;
}

int qterms(SolverModel* m, const ReplayArgView& a, const Counts& c) {
  int n = 0;
  if (count_arg(a, 0, &n)) return bad();
  int *r, *s;
  double* v;
  if (arr(a, 1, kRpcIntArray, n, false, &r) || arr(a, 2, kRpcIntArray, n, false, &s) ||
      arr(a, 3, kRpcDoubleArray, n, false, &v))
    return bad();
  // Both indices of a quadratic objective term are columns, so both lists have the same limit.
  if (check_indices(r, n, c.cols, "invalid column id") || check_indices(s, n, c.cols, "invalid column id"))
    return QRX_ERROR_INDEX_OUT_OF_RANGE;
  say("*Replay* Add %d Q matrix coefficients\n", n);
  return QRXaddqpterms(m, n, r, s, v);
}

// ---------------------------------------------------------------- per-element changes

struct ElementChange {
  int id;
  const char* attr;
  // Kind of element the indices refer to; its count is the limit of the index check.
  int kind;
  // Type expected of the values argument, which also selects the setter: double, int, or the
  // character setter for the rest.
  int vtype;
  const char* bad_id;
  // A printf format that must hold exactly one %d, since element_change passes it the number of
  // changes.
  const char* message;
};

// Changes that share one layout: a count, the element indices, then one value per index. A further
// attribute of this shape needs only a row here, with a value type that matches the attribute's
// setter.
constexpr ElementChange kElementChanges[] = {
    {107, "RHS", kConstrs, kRpcDoubleArray, "invalid row id", "*Replay* Change %d RHS values\n"},
    {108, "Obj", kVars, kRpcDoubleArray, "invalid column id", "*Replay* Change %d objective coefficients\n"},
    {110, "BranchPriority", kVars, kRpcIntArray, "invalid column id", "*Replay* Change %d branch priorities\n"},
    {112, "VType", kVars, kRpcBytes, "invalid column id", "*Replay* Change %d variable types\n"},
    {113, "Sense", kConstrs, kRpcBytes, "invalid row id", "*Replay* Change %d constraint senses\n"},
    {114, "QCRHS", kQConstrs, kRpcDoubleArray, "invalid quadratic constraint id", "*Replay* Change %d QC RHS values\n"},
    {115, "QCSense", kQConstrs, kRpcBytes, "invalid quadratic constraint id", "*Replay* Change %d QC sense values\n"},
    {127, "VarHintPri", kVars, kRpcIntArray, "invalid column id", "*Replay* Change %d variable hint priorities\n"},
    {128, "VarHintVal", kVars, kRpcDoubleArray, "invalid column id", "*Replay* Change %d variable hint values\n"},
    {135, "Lazy", kConstrs, kRpcIntArray, "invalid row id", "*Replay* Change %d lazy attributes\n"},
    {137, "Partition", kVars, kRpcIntArray, "invalid column id", "*Replay* Change %d variable partitions\n"},
    {143, "PoolIgnore", kVars, kRpcIntArray, "invalid column id", "*Replay* Change %d pool ignore flags\n"},
    {144, "IISLBForce", kVars, kRpcIntArray, "invalid column id", "*Replay* Change %d IIS LB force flags\n"},
    {145, "IISUBForce", kVars, kRpcIntArray, "invalid column id", "*Replay* Change %d IIS UB force flags\n"},
    {146, "IISConstrForce", kConstrs, kRpcIntArray, "invalid row id",
     "*Replay* Change %d IIS constraint force flags\n"},
    {147, "IISSOSForce", kSOS, kRpcIntArray, "invalid SOS id", "*Replay* Change %d IIS SOS constraint force flags\n"},
    {148, "IISQConstrForce", kQConstrs, kRpcIntArray, "invalid QC id",
     "*Replay* Change %d IIS quadratic constraint force flags\n"},
    {149, "IISGenConstrForce", kGenConstrs, kRpcIntArray, "invalid general constraint id",
     "*Replay* Change %d IIS general constraint force flags\n"},
};

// Handles each row of kElementChanges. The index check and the progress line come before the
// values argument is looked at, so a record with bad values has already printed its line when it
// fails.
int element_change(SolverModel* m, const ReplayArgView& a, const Counts& c, const ElementChange& e) {
  int n = 0;
  if (count_arg(a, 0, &n)) return bad();
  int* ind;
  if (arr(a, 1, kRpcIntArray, n, false, &ind)) return bad();
  if (int rc = check_indices(ind, n, c.of(e.kind), e.bad_id); rc != 0) return rc;
  say(e.message, n);
  // An empty change ends here, without a look at the values argument and without a setter call.
  if (n == 0) return 0;
  if (e.vtype == kRpcDoubleArray) {
    double* v;
    if (arr(a, 2, kRpcDoubleArray, n, false, &v)) return bad();
    return QRXsetdblattrlist(m, e.attr, n, ind, v);
  }
  if (e.vtype == kRpcIntArray) {
    int* v;
    if (arr(a, 2, kRpcIntArray, n, false, &v)) return bad();
    return QRXsetintattrlist(m, e.attr, n, ind, v);
  }
  char* v;
  if (arr(a, 2, kRpcBytes, n, false, &v)) return bad();
  return QRXsetcharattrlist(m, e.attr, n, ind, v);
}

struct Deletion {
  int id;
  int kind;
  const char* bad_id;
  const char* message;
  // Interface call that queues the deletion, given the model, the number of indices and the
  // indices.
  int (*call)(QRXmodel*, int, int*);
};

// Deletions share one layout, a count and that many indices, and differ in the kind of element and
// the call.
constexpr Deletion kDeletions[] = {
    {120, kConstrs, "invalid row id", "*Replay* Delete %d rows\n", QRXdelconstrs},
    {121, kVars, "invalid column id", "*Replay* Delete %d colums\n", QRXdelvars},
    {122, kSOS, "invalid sos id", "*Replay* Delete %d SOS constraints\n", QRXdelsos},
    {123, kQConstrs, "invalid quadratic constraint id", "*Replay* Delete %d quadratic constraints\n", QRXdelqconstrs},
    {133, kGenConstrs, "invalid general constraint id", "*Replay* Delete %d general constraints\n", QRXdelgenconstrs},
};

// Indices are checked against the counts taken when this sub-record began. A count of 0 still
// prints its line but makes no call.
int deletion(SolverModel* m, const ReplayArgView& a, const Counts& c, const Deletion& d) {
  int n = 0;
  int* ind;
  if (count_arg(a, 0, &n) || arr(a, 1, kRpcIntArray, n, false, &ind)) return bad();
  if (int rc = check_indices(ind, n, c.of(d.kind), d.bad_id); rc != 0) return rc;
  say(d.message, n);
  return n > 0 ? d.call(m, n, ind) : 0;
}

struct NameChange {
  int id;
  const char* attr;
  int kind;
  const char* bad_id;
  const char* message;
};

// Names and tags set through string attributes. General constraint names are handled by gen_names,
// because their record lists names in a different order.
constexpr NameChange kNameChanges[] = {
    {116, "QCName", kQConstrs, "invalid quadratic constraint id", "*Replay* Change %d QC names\n"},
    {118, "VarName", kVars, "invalid column id", "*Replay* Change %d variable names\n"},
    {119, "ConstrName", kConstrs, "invalid row id", "*Replay* Change %d constraint names\n"},
    {139, "VTag", kVars, "invalid column id", "*Replay* Change %d variable tag names\n"},
    {140, "CTag", kConstrs, "invalid row id", "*Replay* Change %d linear constrain tag names\n"},
    {141, "QCTag", kQConstrs, "invalid quadratic row id", "*Replay* Change %d quadratic constrain tag names\n"},
};

// Names at their elements' positions (one entry per element of the kind).
int name_change(SolverModel* m, const ReplayArgView& a, const Counts& c, const NameChange& e) {
  int n = 0;
  int* ind;
  if (count_arg(a, 0, &n) || arr(a, 1, kRpcIntArray, n, false, &ind)) return bad();
  // The names argument has one entry for each element of the kind, not one for each change, so it
  // is unpacked with this total.
  const int total = c.of(e.kind);
  if (int rc = check_indices(ind, n, total, e.bad_id); rc != 0) return rc;
  Names names;
  if (int rc = names.unpack(a, 2, total); rc != 0) return rc;
  say(e.message, n);
  if (n == 0) return 0;
  EnvBuffer<char*> listed;
  if (!listed.alloc_zeroed(nullptr, static_cast<std::size_t>(n))) return QRX_ERROR_OUT_OF_MEMORY;
  static char kEmpty[] = "";
  // Picks the changed elements' names out of the full list, in the order the setter wants. With 4
  // columns and indices {1, 3}, listed becomes the names at positions 1 and 3. An element without
  // a name gets an empty string instead of a null pointer.
  for (int k = 0; k < n; ++k) {
    char* s = names.at(ind[k]);
    listed[static_cast<std::size_t>(k)] = s ? s : kEmpty;
  }
  return QRXsetstrattrlist(m, e.attr, n, ind, listed.data());
}

// ---------------------------------------------------------------- the rest

int gen_names(SolverModel* m, const ReplayArgView& a, const Counts& c) {
  int n = 0;
  int* ind;
  if (count_arg(a, 0, &n) || arr(a, 1, kRpcIntArray, n, false, &ind)) return bad();
  if (int rc = check_indices(ind, n, c.gens, "invalid general constraint id"); rc != 0) return rc;
  Names names;
  if (int rc = names.unpack(a, 2, n); rc != 0) return rc;
  say("*Replay* Change %d general constraint names\n", n);
  // Here the names run parallel to the indices: name k belongs to constraint ind[k], whereas
  // name_change looks up the name at ind[k]. They are set one by one, so an error leaves the
  // earlier names queued.
  for (int k = 0; k < n; ++k)
    if (int rc = QRXsetstrattrelement(m, "GenConstrName", ind[k], names.at(k) ? names.at(k) : ""); rc != 0)
      return rc;
  return 0;
}

int gen_option(SolverModel* m, const ReplayArgView& a, const Counts& c) {
  int option = 0, n = 0;
  int* ind;
  double* v;
  // The option must be 0 to 3, one for each of the four attribute names chosen below; the last
  // name is the fallback of that choice, so a wider range would silently end up there.
  if (int_arg(a, 0, &option) || count_arg(a, 1, &n) || option < 0 || option > 3 ||
      arr(a, 2, kRpcIntArray, n, false, &ind) || arr(a, 3, kRpcDoubleArray, n, false, &v))
    return bad();
  if (int rc = check_indices(ind, n, c.gens, "invalid general constraint id"); rc != 0) return rc;
  const char* name = option == kOptFuncPieces        ? "FuncPieces"
                     : option == kOptFuncPieceLength ? "FuncPieceLength"
                     : option == kOptFuncPieceError  ? "FuncPieceError"
                                                     : "FuncPieceRatio";
  say("*Replay* Change %d general constraint option %s\n", n, name);
  if (n == 0) return 0;
  // The record carries the values of all four options as doubles. Only the piece count is an int
  // attribute, so the other three go to the setter unchanged.
  if (option != kOptFuncPieces) return QRXsetdblattrlist(m, name, n, ind, v);
  EnvBuffer<int> pieces;
  if (!pieces.alloc_zeroed(nullptr, static_cast<std::size_t>(n))) return QRX_ERROR_OUT_OF_MEMORY;
  for (int k = 0; k < n; ++k) {
    const double x = v[k];
    // Values of 2e9 or more in magnitude are clamped before the cast, because converting a double
    // outside the int range is undefined. So 3e9 becomes 2000000000, and 2.7 is cut to 2.
    pieces[static_cast<std::size_t>(k)] = x >= 2e9 ? 2000000000 : x <= -2e9 ? -2000000000 : static_cast<int>(x);
  }
  return QRXsetintattrlist(m, name, n, ind, pieces.data());
}

// The argument layout of one general constraint by its type (after name and type).
int gen_add(SolverModel* m, const ReplayArgView& a, const Counts& c) {
  if (a.n < 2 || a.type[0] != kRpcBytes) return bad();
  // A name that is not empty must end with a NUL inside its own count, so reading it as a string
  // stops within the argument.
  if (a.count[0] > 0 && static_cast<const char*>(a.data[0])[a.count[0] - 1] != '\0') return bad();
  int type = 0;
  if (int_arg(a, 1, &type) || type < 0 || type > static_cast<int>(kGenLastType)) return bad();
  // Expected argument types after the name; -1 ends; arrays take their count from the
  // int argument at position `countarg`.
  struct Layout {
    // types[k - 1] describes argument k, as argument 0 is the name. The list ends at -1 or when
    // all ten places are used.
    int types[10];
    // Position among the record's arguments, name included, of the int giving the array length; -1
    // for a layout without arrays.
    int countarg;
  };
  Layout l{};
  switch (type) {
    // Here argument 3 is the length and argument 4 the variable list it measures.
    case kGenMax: case kGenMin: case kGenNorm:
      l = {{kRpcInt, kRpcInt, kRpcInt, kRpcIntArray, kRpcDouble, -1}, 3};
      break;
    case kGenAbs: l = {{kRpcInt, kRpcInt, kRpcInt, -1}, -1}; break;
    case kGenAnd: case kGenOr: l = {{kRpcInt, kRpcInt, kRpcInt, kRpcIntArray, -1}, 3}; break;
    case kGenIndicator:
      l = {{kRpcInt, kRpcInt, kRpcInt, kRpcInt, kRpcIntArray, kRpcDoubleArray, kRpcChar, kRpcDouble, -1}, 4};
      break;
    case kGenPwl: l = {{kRpcInt, kRpcInt, kRpcInt, kRpcInt, kRpcDoubleArray, kRpcDoubleArray, -1}, 4}; break;
    // The remaining types share one layout that fills all ten places, so it has no -1 and the scan
    // below stops at its own limit.
    default:
      l = {{kRpcInt, kRpcInt, kRpcInt, kRpcDouble, kRpcInt, kRpcDoubleArray, kRpcInt, kRpcDouble, kRpcDouble,
            kRpcDouble},
           5};
      break;
  }
  // Counts the arguments the layout implies, starting at 1 for the name. The absolute-value layout
  // has three types before its -1, which gives 4; the default layout gives 11. The record must
  // have exactly that many.
  int nargs = 1;
  while (nargs <= 10 && l.types[nargs - 1] != -1) ++nargs;
  if (a.n != nargs) return bad();
  int count = 0;
  if (l.countarg >= 0 && count_arg(a, l.countarg, &count)) return bad();
  for (int k = 1; k < nargs; ++k) {
    const int t = l.types[k - 1];
    if (a.type[k] != t) return bad();
    const bool array = t == kRpcIntArray || t == kRpcDoubleArray;
    // An array may have the announced length or be empty; an empty one arrives as a null pointer,
    // which the index check below allows for. Everything else must be a single value.
    if (array ? (a.count[k] != count && a.count[k] != 0) : a.count[k] != 1) return bad();
  }
  // Variables named by the record must exist.
  const int var1 = *static_cast<const int*>(a.data[2]);
  // -1 is let through here in addition to the existing columns.
  if (var1 < -1 || var1 >= c.cols) return mismatch("invalid column id");
  if (type == kGenMax || type == kGenMin || type == kGenNorm || type == kGenAnd || type == kGenOr ||
      type == kGenIndicator) {
    // The variable list is argument 5 of an indicator constraint and argument 4 of the other types
    // tested here, because the indicator record has one more int before its length.
    const int* ind = static_cast<const int*>(a.data[type == kGenIndicator ? 5 : 4]);
    if (ind && check_indices(ind, count, c.cols, "invalid column id")) return QRX_ERROR_INDEX_OUT_OF_RANGE;
  }
  say("*Replay* Add general constraint\n");
  const void* args[kReplayMaxArgs] = {};
  // Hands over the payload pointers in record order. The decoder gets no types or counts, so the
  // layout checks above have to come first.
  for (int k = 0; k < a.n; ++k) args[k] = a.data[k];
  return genconstrs_decode_add(m, args);
}

int mip_starts(SolverModel* m, const ReplayArgView& a, const Counts& c) {
  int starts = 0;
  if (count_arg(a, 0, &starts) || a.n < 4 || a.type[1] != kRpcIntArray) return bad();
  if (a.count[1] > 0x7fffffff) return bad();
  // The record does not state the number of triples; it is taken from the length of the first
  // array, and the other two must match it.
  const int k = static_cast<int>(a.count[1]);
  int *num, *var;
  double* val;
  if (arr(a, 1, kRpcIntArray, k, false, &num) || arr(a, 2, kRpcIntArray, k, false, &var) ||
      arr(a, 3, kRpcDoubleArray, k, false, &val))
    return bad();
  // Start numbers are limited by the announced number of starts. This also keeps num[j] + 1 below
  // from overflowing.
  if (int rc = check_indices(num, k, starts, "invalid MIP start id"); rc != 0) return rc;
  if (int rc = check_indices(var, k, c.cols, "invalid column id"); rc != 0) return rc;
  say("*Replay* Change %d MIP start values\n", starts);
  // Starts after the last one with a value carry nothing to a solve and are not made:
  // a few bytes of record could otherwise ask for any number of empty vectors.
  int used = starts > 0 ? 1 : 0;
  // The highest start with a value decides how many are made. With 1000 starts announced and
  // values only for starts 0 and 2, used becomes 3.
  for (int j = 0; j < k; ++j) used = std::max(used, num[j] + 1);
  if (int rc = QRXsetintattr(m, "NumStart", used); rc != 0) return rc;
  SolverEnv* env = m->Env;
  // Start values go to whichever start the StartNumber parameter selects, so the caller's setting
  // is kept here and put back after the loop.
  int saved = 0;
  if (int rc = QRXgetintparam(env, "StartNumber", &saved); rc != 0) return rc;
  int rc = 0;
  // The triples in file order, one switch of StartNumber per run of one start.
  for (int j = 0, current = -1; j < k && rc == 0; ++j) {
    // current begins at -1, which no checked start number equals, so the first triple always
    // selects its start. For starts 0, 0, 2 the parameter is set twice.
    if (num[j] != current) {
      current = num[j];
      rc = QRXsetintparam(env, "StartNumber", current);
    }
    if (rc == 0) rc = QRXsetdblattrelement(m, "Start", var[j], val[j]);
  }
  // Runs after a failed loop as well, so an error does not leave the environment on another start.
  // The loop's error takes precedence over one from this call.
  const int back = QRXsetintparam(env, "StartNumber", saved);
  return rc != 0 ? rc : back;
}

// 129 (basis) and 130 (start vectors): variables first, then constraints.
int warm_start(SolverModel* m, const ReplayArgView& a, const Counts& c, bool basis) {
  int flag = 0;
  if (int_arg(a, 0, &flag)) return bad();
  // Both forms carry a single array with the column values first, so the row values begin at
  // position c.cols. With 3 columns and 2 rows, positions 3 and 4 belong to the rows.
  const int n = c.cols + c.rows;
  say(basis ? "*Replay* Load basis\n" : "*Replay* Load PStart/DStart\n");
  if (basis) {
    int* v;
    if (arr(a, 1, kRpcIntArray, n, false, &v)) return bad();
    if (c.cols > 0)
      if (int rc = QRXsetintattrarray(m, "VBasis", 0, c.cols, v); rc != 0) return rc;
    // If there are no columns and no rows the array is null, but then neither setter is called.
    return c.rows > 0 ? QRXsetintattrarray(m, "CBasis", 0, c.rows, v + c.cols) : 0;
  }
  double* v;
  if (arr(a, 1, kRpcDoubleArray, n, false, &v)) return bad();
  if (c.cols > 0)
    if (int rc = QRXsetdblattrarray(m, "PStart", 0, c.cols, v); rc != 0) return rc;
  return c.rows > 0 ? QRXsetdblattrarray(m, "DStart", 0, c.rows, v + c.cols) : 0;
}

int pwl_objective(SolverModel* m, const ReplayArgView& a, const Counts& c) {
  int total = 0;
  int *first, *count;
  double *x, *y;
  // first and count have one entry per column, while x and y hold the points of all columns
  // together, total in number.
  if (count_arg(a, 0, &total) || arr(a, 1, kRpcIntArray, c.cols, false, &first) ||
      arr(a, 2, kRpcIntArray, c.cols, false, &count) || arr(a, 3, kRpcDoubleArray, total, false, &x) ||
      arr(a, 4, kRpcDoubleArray, total, false, &y))
    return bad();
  say("*Replay* Set PWL objective\n");
  for (int j = 0; j < c.cols; ++j) {
    // A column without points is skipped, and its first entry is not examined.
    if (!count || count[j] <= 0) continue;
    // Comparing with total - first[j] avoids adding two ints that could overflow. With 6 points
    // and first = 4, a count of 3 is refused because only 2 points remain. Columns before a
    // refused one have already been queued.
    if (first[j] < 0 || first[j] > total || count[j] > total - first[j]) return bad();
    if (int rc = QRXsetpwlobj(m, j, count[j], x + first[j], y + first[j]); rc != 0) return rc;
  }
  return 0;
}

// ---------------------------------------------------------------- objectives, scenarios, bilinear rows

// Queued values as the setters leave them: beyond the limit (or NaN) means unchanged.
double queued_objn_value(double v) { return v <= kReplayValueLimit ? std::max(v, -kReplayValueLimit) : kObjNUnchanged; }
// 2000000001 is queued as unchanged, while -2100000000 is raised to -2000000000.
int queued_objn_priority(int v) {
  return v > kReplayPriorityLimit ? kObjNPriorityUnchanged : std::max(v, -kReplayPriorityLimit);
}

// The per-entry counts of a group of sparse rows: each at least 0, adding up to the
// entries the index and value arguments hold. *total gets the sum.
int row_counts(const ReplayArgView& a, int k, int n, std::int64_t* total) {
  int* cnt;
  // n is the number of rows, so each row needs a count, even if it is 0.
  if (arr(a, k, kRpcIntArray, n, false, &cnt)) return bad();
  std::int64_t sum = 0;
  for (int i = 0; i < n; ++i) {
    if (cnt[i] < 0) return bad();
    sum += cnt[i];
  }
  // The sum is kept in 64 bits, where int counts for an int number of rows cannot overflow it. It
  // must fit an int because callers pass it on as an int length.
  if (sum > 0x7fffffff) return bad();
  *total = sum;
  return 0;
}

// A name of the record into the model's name store (nothing without one).
int stored_name(SolverModel* m, const char* name, char** slot) {
  ModelData* d = m->Data;
  // A missing name leaves the slot as it was, and so does a model without a name store.
  if (!name || !d->NameArena) return 0;
  if (int rc = lpchg_check_name_length(m->Env, name); rc != 0) return rc;
  // The slot gets a copy from the model's name arena, so the queued change does not depend on the
  // record's own storage.
  char* copy = lpchg_arena_copy_name(m->Env, d->NameArena, name);
  if (!copy) return QRX_ERROR_OUT_OF_MEMORY;
  *slot = copy;
  return 0;
}

// Writes count entries (indices below width, checked by the caller) into row k of a set.
int write_row(SolverEnv* env, ArraySet* set, int k, int count, const int* ind, const double* val,
              double (*stored)(double, int), int group) {
  // A row without entries is not checked out at all.
  if (count == 0) return 0;
  double* row = nullptr;
  if (int rc = arrayset_checkout_row(env, set, k, 1, &row); rc != 0) return rc;
  for (int t = 0; t < count; ++t)
    if (!std::isnan(val[t])) row[ind[t]] = stored(val[t], group);
  arrayset_release_row(set, &row);
  return 0;
}

// Limits an objective coefficient to 1e100 in magnitude. The unused int gives it the signature
// write_row expects.
double objn_coefficient(double v, int) { return std::clamp(v, -kReplayValueLimit, kReplayValueLimit); }

int multi_objectives(SolverModel* m, const ReplayArgView& a, const Counts& c) {
  int n = 0, width = 0;
  if (count_arg(a, 0, &n) || count_arg(a, 1, &width)) return bad();
  // width is the column count the recorded rows refer to. It may be below the model's column count
  // but not above it.
  if (width > c.cols) return mismatch("invalid column id");
  int *touched = nullptr, *prio = nullptr, *ind = nullptr;
  double *con = nullptr, *weight = nullptr, *reltol = nullptr, *abstol = nullptr, *val = nullptr;
  std::int64_t total = 0;
  Names names;
  if (n >= 1) {
    // A record with objectives has exactly 12 arguments: two counts, the touched flags, five
    // arrays of settings, row counts, indices, values and names. With n = 0 it has only the two
    // counts.
    if (a.n != 12 || arr(a, 2, kRpcIntArray, n, false, &touched) || arr(a, 3, kRpcDoubleArray, n, false, &con) ||
        arr(a, 4, kRpcDoubleArray, n, false, &weight) || arr(a, 5, kRpcIntArray, n, false, &prio) ||
        arr(a, 6, kRpcDoubleArray, n, false, &reltol) || arr(a, 7, kRpcDoubleArray, n, false, &abstol) ||
        row_counts(a, 8, n, &total) || arr(a, 9, kRpcIntArray, total, false, &ind) ||
        arr(a, 10, kRpcDoubleArray, total, false, &val))
      return bad();
    if (int rc = check_indices(ind, static_cast<int>(total), width, "invalid column id"); rc != 0) return rc;
    if (int rc = names.unpack(a, 11, n); rc != 0) return rc;
  } else if (a.n != 2) {
    return bad();
  }
  say("*Replay* Set %d multi-objectives\n", n);
  // The number of objectives is set first because that call is expected to leave the queue the
  // values are written into. All arguments have been checked by now, and the test below confirms
  // the queue's size before it is written.
  if (int rc = multiobj_set_numobj(m, n); rc != 0) return rc;
  PendingObjChanges* q = m->Pending ? m->Pending->Objs : nullptr;
  if (!q || q->Count != n || q->Width < width) return bad();
  const int* cnt = n >= 1 ? static_cast<const int*>(a.data[8]) : nullptr;
  std::int64_t at = 0;
  for (int k = 0; k < n; ++k) {
    const int len = cnt[k];
    // Settings of an untouched objective are not queued, but its entries still take up room in the
    // shared arrays.
    if (touched[k]) {
      q->Touched[k] = 1;
      q->Con[k] = queued_objn_value(con[k]);
      q->Weight[k] = queued_objn_value(weight[k]);
      q->RelTol[k] = queued_objn_value(reltol[k]);
      q->AbsTol[k] = queued_objn_value(abstol[k]);
      q->Priority[k] = queued_objn_priority(prio[k]);
      if (int rc = write_row(m->Env, q->Rows, k, len, ind + at, val + at, objn_coefficient, 0); rc != 0) return rc;
      if (int rc = stored_name(m, names.at(k), &q->Names[k]); rc != 0) return rc;
    }
    // Moves past this row's entries whether or not they were used. With counts {2, 3, 1},
    // objective 2 reads from position 5 even if objective 1 is untouched.
    at += len;
  }
  return 0;
}

// A scenario value as its setter stores it: the base-value marker kept, huge bounds
// made infinite, other values within the limit.
double scenario_value(double v, int group) {
  // The marker is tested first so that the range rules below cannot turn it into an ordinary
  // value.
  if (v == kScenBase) return v;
  // Groups 0 and 1 are the lower and upper bounds; 2 and 3, objective and right-hand side, are
  // clamped instead. The value 3e100 is stored as 1e30 for a bound and as 1e100 for an objective
  // coefficient.
  if (group < 2) return v >= kReplayHugeBound ? kReplayInfinity : v <= -kReplayHugeBound ? -kReplayInfinity : v;
  return std::clamp(v, -kReplayValueLimit, kReplayValueLimit);
}

int scenarios(SolverModel* m, const ReplayArgView& a, const Counts& c) {
  int n = 0, cw = 0, rw = 0;
  if (count_arg(a, 0, &n) || count_arg(a, 1, &cw) || count_arg(a, 2, &rw)) return bad();
  if (cw > c.cols) return mismatch("invalid column id");
  if (rw > c.rows) return mismatch("invalid row id");
  int* touched = nullptr;
  const int* cnt[4] = {};
  int* ind[4] = {};
  double* val[4] = {};
  Names names;
  if (n >= 1) {
    // 17 arguments: three counts, the touched flags, three arrays for each of the four groups, and
    // the names. With n = 0 only the three counts remain.
    if (a.n != 17 || arr(a, 3, kRpcIntArray, n, false, &touched)) return bad();
    for (int g = 0; g < 4; ++g) {
      std::int64_t total = 0;
      // Row counts, indices and values of group g sit side by side, so the groups begin at
      // arguments 4, 7, 10 and 13 and the names follow at 16.
      const int k = 4 + 3 * g;
      if (row_counts(a, k, n, &total) || arr(a, k + 1, kRpcIntArray, total, false, &ind[g]) ||
          arr(a, k + 2, kRpcDoubleArray, total, false, &val[g]))
        return bad();
      cnt[g] = static_cast<const int*>(a.data[k]);
      // Groups 0 to 2 are indexed by column and group 3 by row, so the limit changes with the
      // group.
      if (int rc = check_indices(ind[g], static_cast<int>(total), g == 3 ? rw : cw,
                                 g == 3 ? "invalid row id" : "invalid column id");
          rc != 0)
        return rc;
    }
    if (int rc = names.unpack(a, 16, n); rc != 0) return rc;
  } else if (a.n != 3) {
    return bad();
  }
  say("*Replay* Set %d scenarios\n", n);
  if (int rc = scenarios_set_numscenarios(m, n); rc != 0) return rc;
  PendingScenarioChanges* q = m->Pending ? m->Pending->Scenarios : nullptr;
  // The queue must match the scenario count and be at least as wide as the recorded rows, because
  // write_row does not check indices itself.
  if (!q || q->Count != n || (n > 0 && (q->ColWidth < cw || q->RowWidth < rw))) return bad();
  // The order must be that of the argument groups, which scenario_value relies on too when it
  // treats groups below 2 as bounds.
  ArraySet* const sets[4] = {q->LB, q->UB, q->Obj, q->Rhs};
  // One read position per group, since each group has its own entry arrays and row lengths.
  std::int64_t at[4] = {};
  for (int k = 0; k < n; ++k) {
    for (int g = 0; g < 4; ++g) {
      const int len = cnt[g][k];
      if (touched[k])
        if (int rc = write_row(m->Env, sets[g], k, len, ind[g] + at[g], val[g] + at[g], scenario_value, g); rc != 0)
          return rc;
      // Advances for untouched scenarios as well, or the next touched one would read entries that
      // belong to another.
      at[g] += len;
    }
    if (!touched[k]) continue;
    q->Touched[k] = 1;
    if (int rc = stored_name(m, names.at(k), &q->Names[k]); rc != 0) return rc;
  }
  return 0;
}

int add_bilinear(SolverModel* m, const ReplayArgView& a, const Counts& c) {
  int n = 0, nnz = 0;
  if (count_arg(a, 0, &n) || count_arg(a, 1, &nnz)) return bad();
  int *beg, *ind, *var1, *var2;
  double *val, *coef, *rhs;
  char* sense;
  // Each constraint has a linear slice given by the starts and one product term made of var1, var2
  // and coef. The starts may be absent only when n is 0.
  if (a.n != 11 || arr(a, 2, kRpcIntArray, n + std::int64_t{1}, n == 0, &beg) || arr(a, 3, kRpcIntArray, nnz, false, &ind) ||
      arr(a, 4, kRpcDoubleArray, nnz, false, &val) || arr(a, 5, kRpcIntArray, n, false, &var1) ||
      arr(a, 6, kRpcIntArray, n, false, &var2) || arr(a, 7, kRpcDoubleArray, n, false, &coef) ||
      arr(a, 8, kRpcBytes, n, false, &sense) || arr(a, 9, kRpcDoubleArray, n, false, &rhs) ||
      (n > 0 && !starts_fit(beg, n, nnz)))
    return bad();
  if (check_indices(ind, nnz, c.cols, "invalid column id") || check_indices(var1, n, c.cols, "invalid column id") ||
      check_indices(var2, n, c.cols, "invalid column id"))
    return QRX_ERROR_INDEX_OUT_OF_RANGE;
  SolverEnv* env = m->Env;
  // Senses and numbers are checked for the whole group before the first constraint is added, so a
  // bad value in a later one does not leave earlier ones queued.
  for (int i = 0; i < n; ++i)
    if (lpchg_normalize_sense(sense[i]) == '#') return bad();
  if (int rc = lpchg_check_finite_array(env, nnz, val); rc != 0) return rc;
  if (int rc = lpchg_check_finite_array(env, n, coef); rc != 0) return rc;
  // Right-hand sides are only tested for NaN, whereas the coefficients above must be finite.
  if (int rc = lpchg_check_nan_array(env, n, rhs); rc != 0) return rc;
  Names names;
  if (int rc = names.unpack(a, 10, n); rc != 0) return rc;
  say("*Replay* Add %d new bilinear constraints\n", n);
  for (int i = 0; i < n; ++i) {
    const int first = beg[i], len = beg[i + 1] - beg[i];
    if (int rc = lpchg_add_qconstr_core(env, m, len, ind ? ind + first : nullptr, val ? val + first : nullptr, var1[i],
                                        var2[i], sense[i], coef[i], rhs[i], names.at(i), 0);
        rc != 0)
      return rc;
  }
  return 0;
}

int sub_record(SolverModel* m, int id, const ReplayArgView& a) {
  // Taken before this sub-record queues its own changes; all index checks of the record use the
  // same counts.
  const Counts c = counts(m);
  // The three tables are searched before the switch, so an id found in a table never reaches a
  // case below. Tables and switch share no id and together cover 100 to 149; a new id belongs in
  // just one of them.
  for (const ElementChange& e : kElementChanges)
    if (e.id == id) return element_change(m, a, c, e);
  for (const Deletion& d : kDeletions)
    if (d.id == id) return deletion(m, a, c, d);
  for (const NameChange& e : kNameChanges)
    if (e.id == id) return name_change(m, a, c, e);
  switch (id) {
    case 100: {
      int sense = 0;
      // Only 1 and -1 are accepted as objective sense; 0 is refused like a malformed argument.
      if (int_arg(a, 0, &sense) || (sense != 1 && sense != -1)) return bad();
      say("*Replay* Change objective sense to %d\n", sense);
      return QRXsetintattr(m, "ModelSense", sense);
    }
    case 101: return add_vars(m, a);
    case 102: return add_constrs(m, a);
    case 103: return add_qconstrs(m, a);
    case 104: return coeffs(m, a, c);
    case 105: return add_sos(m, a);
    case 106: return bounds(m, a, c);
    case 111: {
      double v = 0;
      if (a.n < 1 || a.type[0] != kRpcDouble || a.count[0] != 1) return bad();
      std::memcpy(&v, a.data[0], sizeof v);
      say("*Replay* Change objective constant to %g\n", v);
      return QRXsetdblattr(m, "ObjCon", v);
    }
    case 117: {
      if (a.n < 1 || a.type[0] != kRpcString) return bad();
      // A name ends inside its argument.
      if (a.count[0] > 0 && static_cast<const char*>(a.data[0])[a.count[0] - 1] != '\0') return bad();
      // An empty argument has no payload, so a literal takes its place and the null pointer is not
      // used as a string.
      const char* name = a.count[0] > 0 ? static_cast<const char*>(a.data[0]) : "";
      say("*Replay* Change model name to %s\n", name);
      return QRXsetstrattr(m, "ModelName", name);
    }
    case 124:
      say("*Replay* Discard Q matrix\n");
      return QRXdelq(m);
    case 125: return qterms(m, a, c);
    case 126: return pwl_objective(m, a, c);
    case 129: return warm_start(m, a, c, true);
    case 130: return warm_start(m, a, c, false);
    case 132: return gen_add(m, a, c);
    case 134: return gen_names(m, a, c);
    case 136: return mip_starts(m, a, c);
    case 142: return gen_option(m, a, c);
    case 109: return scenarios(m, a, c);
    case 131: return multi_objectives(m, a, c);
    case 138: return add_bilinear(m, a, c);
    default:
      say("\n*Replay* Unknown routine call (possible version mismatch)\n");
      return QRX_ERROR_DATA_NOT_AVAILABLE;
  }
}

}  // namespace

int replay_update_block(ReplaySource* src, SolverModel* model) noexcept {
  say("*Replay* Update Quorix model\n");
  // Works through the records until routine 8 or the first error. Sub-records only queue changes,
  // so the update at routine 8 is the one place where they take effect.
  while (true) {
    int id = 0;
    // Declared inside the loop so that each record's payloads are released before the next is
    // read, after the queuing calls that use them have returned.
    ReplayArgs args;
    if (int rc = replay_read_routine(src, &id); rc != 0) return rc;
    // The argument list is read before the id is examined, so the list of the closing routine is
    // consumed too and the source stands behind the block when the update runs.
    if (int rc = replay_read_args(src, &args); rc != 0) return rc;
    if (id == kRoutineUpdateEnd) return QRXupdatemodel(model);
    if (int rc = sub_record(model, id, args.view()); rc != 0) return rc;
  }
}

int replay_install_subrecord(SolverModel* model, int id, const ReplayArgView& args, int print) noexcept {
  // The argument checks of this file start from these conditions: at most kReplayMaxArgs
  // arguments, and the three arrays present unless there are no arguments.
  if (!model || args.n < 0 || args.n > kReplayMaxArgs || (args.n > 0 && (!args.type || !args.count || !args.data)))
    return QRX_ERROR_FILE_READ;
  // Every argument with elements has its payload.
  for (int k = 0; k < args.n; ++k)
    if (args.count[k] < 0 || (args.count[k] > 0 && !args.data[k])) return QRX_ERROR_FILE_READ;
  // The quiet flag belongs to the thread, so the previous value is put back instead of simply
  // clearing it. A nested or later call then keeps the setting it had.
  const bool was = t_quiet;
  t_quiet = print == 0;
  // Queues the change without applying it. On an error, changes from earlier calls stay queued,
  // and it is up to the caller whether to update.
  const int rc = sub_record(model, id, args);
  t_quiet = was;
  return rc;
}
