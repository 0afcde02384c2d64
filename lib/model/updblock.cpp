// The update block of a model: which sub-records exist, when each is written, their
// order and their arguments. Per-element changes list the elements carrying the
// change's mark bit in index order; name blocks hold one entry per element with the
// unmarked ones empty.
#include "model/updblock.h"

#include <cstring>

#include "model/genconstrs.h"
#include "model/model.h"
#include "model/multiobj.h"
#include "model/pending.h"
#include "model/pwapi.h"
#include "model/scenarios.h"
#include "model/warmstart.h"
#include "quorix_c.h"
#include "remote/rpc.h"
#include "remote/rpcargs.h"
#include "runtime/arrayset.h"
#include "runtime/malloc.h"

namespace {

// Sub-record ids, in the words of what they carry.
enum : int {
  // The ids are passed to updblock_emit as the routine number. Their numeric order is not the
  // write order, which follows the calls in changes and warm: kSubDelConstrs (120), for example,
  // goes out before kSubBounds (106).
  kSubSense = 100, kSubAddVars = 101, kSubAddConstrs = 102, kSubAddQConstrs = 103, kSubCoeffs = 104,
  kSubAddSos = 105, kSubBounds = 106, kSubRhs = 107, kSubObj = 108, kSubObjCon = 111,
  kSubBranchPriority = 110, kSubVType = 112, kSubSenseChg = 113, kSubQCRhs = 114, kSubQCSense = 115,
  kSubQCName = 116, kSubModelName = 117, kSubVarName = 118, kSubConstrName = 119, kSubDelConstrs = 120,
  kSubDelVars = 121, kSubDelSos = 122, kSubDelQConstrs = 123, kSubDiscardQ = 124, kSubQTerms = 125,
  kSubPwl = 126, kSubHintPri = 127, kSubHintVal = 128, kSubBasis = 129, kSubLpStart = 130,
  kSubLazy = 135, kSubMipStarts = 136, kSubPartition = 137, kSubAddBilinear = 138, kSubVarTag = 139,
  kSubConstrTag = 140, kSubQCTag = 141, kSubPoolIgnore = 143, kSubIISLB = 144, kSubIISUB = 145,
  kSubIISConstr = 146, kSubIISSos = 147, kSubIISQConstr = 148, kSubMultiObj = 131, kSubScenarios = 109,
};

// Declared here because warm calls them ahead of their definitions in the second unnamed namespace
// below.
bool has_basis(const WarmStart* w);
bool has_starts(const WarmStart* w);

// Mark bit shared by the IIS-force changes of every element kind.
constexpr int kIISForceBit = 0x400;

// The indices of marks[0 .. n) holding bit, with a gathered copy of values (typed).
template <class T>
int marked(const UpdateSink& s, int routine, const int* marks, int n, int bit, const T* values, int vtype) {
  // A missing mark or value array counts as no change: nothing is written and the result is
  // success.
  if (!marks || !values || n <= 0) return 0;
  int count = 0;
  // Counted first so that both arrays get their exact size; the second loop applies the same test
  // and fills them. With bit 4, marks {0, 4, 6} and values {9, 7, 8}, count is 2, ind is {1, 2}
  // and val is {7, 8}.
  for (int k = 0; k < n; ++k) count += (marks[k] & bit) != 0;
  if (count == 0) return 0;
  EnvBuffer<int> ind;
  EnvBuffer<T> val;
  if (!ind.alloc_zeroed(s.env, static_cast<std::size_t>(count)) || !val.alloc_zeroed(s.env, static_cast<std::size_t>(count)))
    return QRX_ERROR_OUT_OF_MEMORY;
  for (int k = 0, w = 0; k < n; ++k)
    if (marks[k] & bit) {
      ind.data()[w] = k;
      val.data()[w++] = values[k];
    }
  RpcArgList a;
  a.add(kRpcInt, 1, &count);
  a.add(kRpcIntArray, count, ind.data());
  // vtype must describe T, and the template does not check this: double values go with
  // kRpcDoubleArray, int values with kRpcIntArray, and type and sense codes with kRpcBytes.
  a.add(vtype, count, val.data());
  return updblock_emit(s, routine, a);
}

// Deletions: count and indices of the entries with any of the bits in mask.
int deleted(const UpdateSink& s, int routine, const int* marks, int n, int mask) {
  if (!marks || n <= 0) return 0;
  int count = 0;
  // One bit of mask is enough for a hit: a mask of 0xff accepts the marks 1 and 0x80 alike, but
  // not 0x100.
  for (int k = 0; k < n; ++k) count += (marks[k] & mask) != 0;
  if (count == 0) return 0;
  EnvBuffer<int> ind;
  if (!ind.alloc_zeroed(s.env, static_cast<std::size_t>(count))) return QRX_ERROR_OUT_OF_MEMORY;
  for (int k = 0, w = 0; k < n; ++k)
    if (marks[k] & mask) ind.data()[w++] = k;
  RpcArgList a;
  a.add(kRpcInt, 1, &count);
  a.add(kRpcIntArray, count, ind.data());
  return updblock_emit(s, routine, a);
}

// Names or tags: count and indices of the marked entries, then one name per element
// (unmarked ones empty).
int named(const UpdateSink& s, int routine, const int* marks, int n, int bit, char* const* names) {
  if (!marks || !names || n <= 0) return 0;
  int count = 0;
  for (int k = 0; k < n; ++k) count += (marks[k] & bit) != 0;
  if (count == 0) return 0;
  EnvBuffer<int> ind;
  EnvBuffer<const char*> shown;
  // ind has one slot per marked entry, shown one per element. The zeroed slots of shown stay null
  // for unmarked elements: with n = 3 and just element 1 marked, ind is {1} and shown is {null,
  // name, null}.
  if (!ind.alloc_zeroed(s.env, static_cast<std::size_t>(count)) || !shown.alloc_zeroed(s.env, static_cast<std::size_t>(n)))
    return QRX_ERROR_OUT_OF_MEMORY;
  for (int k = 0, w = 0; k < n; ++k)
    if (marks[k] & bit) {
      ind.data()[w++] = k;
      shown.data()[k] = names[k];
    }
  std::int64_t size = 0;
  char* block = nullptr;
  if (int rc = rpc_pack_strings(s.env, n, shown.data(), &size, &block); rc != 0) return rc;
  RpcArgList a;
  a.add(kRpcInt, 1, &count);
  a.add(kRpcIntArray, count, ind.data());
  a.add(kRpcBytes, size, block);
  // The result is held back so that block is freed whether or not the emit succeeded.
  const int rc = updblock_emit(s, routine, a);
  malloc_free(s.env, block);
  return rc;
}

// A names block of n names (absent ones empty) appended to a.
struct PackedNames {
  SolverEnv* env;
  char* block = nullptr;
  std::int64_t size = 0;
  // Frees the block when the holder goes out of scope, early error returns included, so the block
  // must not be used after that.
  ~PackedNames() { malloc_free(env, block); }
  int pack(int n, char* const* names) {
    // A missing names array is sent as n empty names, so the names argument keeps one entry per
    // element.
    if (!names) return pack_empty(n);
    return rpc_pack_strings(env, n, names, &size, &block);
  }
  int pack_empty(int n) {
    if (n <= 0) return 0;
    // One zero byte is one empty string, so n zeroed bytes form a block of n empty names: n = 3
    // gives size 3.
    block = static_cast<char*>(malloc_calloc(env, static_cast<std::size_t>(n), 1));
    if (!block) return QRX_ERROR_OUT_OF_MEMORY;
    size = n;
    return 0;
  }
};

// The begin and end records carry the same single argument, taken from the sink, so frame_type has
// to describe what frame_data points to.
int frame(const UpdateSink& s, int routine) {
  RpcArgList a;
  a.add(s.frame_type, 1, s.frame_data);
  return updblock_emit(s, routine, a);
}

int add_vars(const UpdateSink& s, const PendingColBuffer* c) {
  if (!c || c->NumCols <= 0) return 0;
  const int n = c->NumCols;
  PackedNames names{s.env};
  // Names are packed before the arguments are put together, so a failure here returns with nothing
  // emitted for these variables.
  if (int rc = names.pack(n, c->Names); rc != 0) return rc;
  RpcArgList a;
  a.add(kRpcInt, 1, &n);
  a.add(kRpcSize, 1, &c->NumNZ);
  // There is one more start than there are columns: column j holds the entries from Start[j] up
  // to, but not including, Start[j + 1]. Starts {0, 2, 5} describe two columns with 2 and 3
  // nonzeros.
  a.add(kRpcSizeArray, n + 1, c->Start);
  a.add(kRpcIntArray, c->NumNZ, c->Ind);
  a.add(kRpcDoubleArray, c->NumNZ, c->Val);
  a.add(kRpcBytes, n, c->VType);
  a.add(kRpcDoubleArray, n, c->Obj);
  a.add(kRpcDoubleArray, n, c->Lb);
  a.add(kRpcDoubleArray, n, c->Ub);
  a.add(kRpcBytes, names.size, names.block);
  return updblock_emit(s, kSubAddVars, a);
}

int add_constrs(const UpdateSink& s, const PendingRowBuffer* r) {
  // Ranges alone are enough to write the record: with 0 rows and 2 ranges the sum is 2, so
  // NumRanges goes out although the sense and right-hand side arrays have length 0.
  if (!r || r->NumRows + r->NumRanges <= 0) return 0;
  const int n = r->NumRows;
  PackedNames names{s.env};
  if (int rc = names.pack(n, r->Names); rc != 0) return rc;
  RpcArgList a;
  a.add(kRpcInt, 1, &n);
  a.add(kRpcInt, 1, &r->NumRanges);
  a.add(kRpcSize, 1, &r->NumNZ);
  a.add(kRpcSizeArray, n + 1, r->Start);
  a.add(kRpcIntArray, r->NumNZ, r->Ind);
  a.add(kRpcDoubleArray, r->NumNZ, r->Val);
  a.add(kRpcBytes, n, r->Sense);
  a.add(kRpcDoubleArray, n, r->Rhs);
  a.add(kRpcDoubleArray, n, r->RangeLo);
  a.add(kRpcBytes, names.size, names.block);
  return updblock_emit(s, kSubAddConstrs, a);
}

int qconstr_group(const UpdateSink& s, const PendingQConstrBuffer* q, int qcs) {
  if (!q) return 0;
  // New constraints and changes to existing ones are independent: with none to add, the marked
  // changes below are still written.
  if (q->NumQC != 0) {
    const int n = q->NumQC;
    PackedNames names{s.env};
    if (int rc = names.pack(n, q->Names); rc != 0) return rc;
    RpcArgList a;
    a.add(kRpcInt, 1, &n);
    a.add(kRpcInt, 1, &q->NumLinNZ);
    a.add(kRpcInt, 1, &q->NumQuadNZ);
    a.add(kRpcIntArray, n + 1, q->LinStart);
    a.add(kRpcIntArray, n + 1, q->QuadStart);
    a.add(kRpcBytes, n, q->Sense);
    a.add(kRpcDoubleArray, n, q->Rhs);
    a.add(kRpcIntArray, q->NumLinNZ, q->LinInd);
    a.add(kRpcDoubleArray, q->NumLinNZ, q->LinVal);
    a.add(kRpcIntArray, q->NumQuadNZ, q->QuadRow);
    a.add(kRpcIntArray, q->NumQuadNZ, q->QuadCol);
    a.add(kRpcDoubleArray, q->NumQuadNZ, q->QuadVal);
    a.add(kRpcBytes, names.size, names.block);
    if (int rc = updblock_emit(s, kSubAddQConstrs, a); rc != 0) return rc;
  }
  // The scan stops at the smaller of the change arrays' capacity and the model's own constraint
  // count: ChangeCap 8 and qcs 5 give 5. Without Marks n is 0, and the four calls below write
  // nothing.
  const int n = q->Marks ? (q->ChangeCap < qcs ? q->ChangeCap : qcs) : 0;
  if (int rc = named(s, kSubQCTag, q->Marks, n, kConTag, q->QCTag); rc != 0) return rc;
  if (int rc = marked(s, kSubQCRhs, q->Marks, n, kConRhs, q->QCRhs, kRpcDoubleArray); rc != 0) return rc;
  if (int rc = marked(s, kSubQCSense, q->Marks, n, kConSense, q->QCSense, kRpcBytes); rc != 0) return rc;
  return named(s, kSubQCName, q->Marks, n, kConName, q->QCName);
}

int add_bilinear(const UpdateSink& s, const PendingBilinearBuffer* b) {
  if (!b || b->Count == 0) return 0;
  const int n = b->Count;
  // The closing start is the total number of linear terms: for two constraints, starts {0, 2, 5}
  // give 5. Without LinStart the total is 0.
  const int nnz = b->LinStart ? b->LinStart[n] : 0;
  PackedNames names{s.env};
  if (int rc = names.pack(n, b->Names); rc != 0) return rc;
  RpcArgList a;
  a.add(kRpcInt, 1, &n);
  a.add(kRpcInt, 1, &nnz);
  a.add(kRpcIntArray, n + 1, b->LinStart);
  a.add(kRpcIntArray, nnz, b->LinInd);
  a.add(kRpcDoubleArray, nnz, b->LinVal);
  a.add(kRpcIntArray, n, b->Var1);
  a.add(kRpcIntArray, n, b->Var2);
  a.add(kRpcDoubleArray, n, b->Coef);
  a.add(kRpcBytes, n, b->Sense);
  a.add(kRpcDoubleArray, n, b->Rhs);
  a.add(kRpcBytes, names.size, names.block);
  return updblock_emit(s, kSubAddBilinear, a);
}

int coeffs(const UpdateSink& s, const TripletBuffer* t) {
  if (!t || t->Count <= 0) return 0;
  RpcArgList a;
  a.add(kRpcSize, 1, &t->Count);
  a.add(kRpcIntArray, t->Count, t->First);
  a.add(kRpcIntArray, t->Count, t->Second);
  a.add(kRpcDoubleArray, t->Count, t->Val);
  return updblock_emit(s, kSubCoeffs, a);
}

int add_sos(const UpdateSink& s, const PendingSOSBuffer* b) {
  if (!b || b->NumSOS == 0) return 0;
  const int n = b->NumSOS;
  RpcArgList a;
  a.add(kRpcInt, 1, &n);
  a.add(kRpcInt, 1, &b->NumMembers);
  a.add(kRpcIntArray, n, b->Type);
  // The n + 1 starts split Member and Weight among the sets, so both arrays run in parallel and
  // have NumMembers entries.
  a.add(kRpcIntArray, n + 1, b->Start);
  a.add(kRpcIntArray, b->NumMembers, b->Member);
  a.add(kRpcDoubleArray, b->NumMembers, b->Weight);
  return updblock_emit(s, kSubAddSos, a);
}

int bounds(const UpdateSink& s, const PendingBoundBuffer* b) {
  // One side may be empty: a batch that changes lower bounds alone still goes out, with NumUB as
  // 0.
  if (!b || b->NumLB + b->NumUB <= 0) return 0;
  EnvBuffer<double> lb, ub;
  if (!lb.alloc_zeroed(s.env, static_cast<std::size_t>(b->NumLB)) || !ub.alloc_zeroed(s.env, static_cast<std::size_t>(b->NumUB)))
    return QRX_ERROR_OUT_OF_MEMORY;
  // LB is indexed by variable, while LBList names the changed ones. LBList {4, 1} with LB[4] = 0
  // and LB[1] = -2 gives lb {0, -2}, in list order and not in index order. Upper bounds work the
  // same way.
  for (int k = 0; k < b->NumLB; ++k) lb.data()[k] = b->LB[b->LBList[k]];
  for (int k = 0; k < b->NumUB; ++k) ub.data()[k] = b->UB[b->UBList[k]];
  RpcArgList a;
  a.add(kRpcInt, 1, &b->NumLB);
  a.add(kRpcInt, 1, &b->NumUB);
  a.add(kRpcIntArray, b->NumLB, b->LBList);
  a.add(kRpcIntArray, b->NumUB, b->UBList);
  a.add(kRpcDoubleArray, b->NumLB, lb.data());
  a.add(kRpcDoubleArray, b->NumUB, ub.data());
  return updblock_emit(s, kSubBounds, a);
}

int qterms(const UpdateSink& s, const TripletBuffer* t) {
  if (!t || t->Count <= 0) return 0;
  // This sub-record carries its count as a plain int, whereas coeffs sends its count as kRpcSize.
  const int n = static_cast<int>(t->Count);
  RpcArgList a;
  a.add(kRpcInt, 1, &n);
  a.add(kRpcIntArray, n, t->First);
  a.add(kRpcIntArray, n, t->Second);
  a.add(kRpcDoubleArray, n, t->Val);
  return updblock_emit(s, kSubQTerms, a);
}

// Piecewise-linear objectives: only variables with their mark keep their points.
int pwl(const UpdateSink& s, const PendingPwlChanges* p, const int* marks, int cols) {
  if (!p) return 0;
  // The queue covers VarCap variables, but the sub-record has an entry for all cols of them.
  // Variables from n on keep the zero count they got from the allocation.
  const int n = cols < p->VarCap ? cols : p->VarCap;
  EnvBuffer<int> first, count;
  if (!first.alloc_zeroed(s.env, static_cast<std::size_t>(cols)) || !count.alloc_zeroed(s.env, static_cast<std::size_t>(cols)))
    return QRX_ERROR_OUT_OF_MEMORY;
  for (int j = 0; j < n; ++j)
    if (marks && (marks[j] & kVarPwlObj)) {
      first.data()[j] = p->Start[j];
      count.data()[j] = p->Count[j];
    }
  RpcArgList a;
  a.add(kRpcInt, 1, &p->Used);
  a.add(kRpcIntArray, cols, first.data());
  a.add(kRpcIntArray, cols, count.data());
  // The points are sent whole, including stretches that no marked variable refers to, so the
  // offsets in first stay valid without renumbering.
  a.add(kRpcDoubleArray, p->Used, p->X);
  a.add(kRpcDoubleArray, p->Used, p->Y);
  return updblock_emit(s, kSubPwl, a);
}

int mip_starts(const UpdateSink& s, const PendingStartStore* st) {
  if (!st || st->Count < 1) return 0;
  int k = 0;
  // Counts the entries that hold a value, so that the triples below fit exactly. For two starts
  // over two variables, {none, 1} and {0, none}, k is 2 and the triples of start, variable and
  // value are (0, 1, 1) and (1, 0, 0).
  for (int i = 0; i < st->Count; ++i)
    for (int j = 0; j < st->Length; ++j) k += st->Vec[i][j] != kStartNoValue;
  EnvBuffer<int> num, var;
  EnvBuffer<double> val;
  if (!num.alloc_zeroed(s.env, static_cast<std::size_t>(k)) || !var.alloc_zeroed(s.env, static_cast<std::size_t>(k)) ||
      !val.alloc_zeroed(s.env, static_cast<std::size_t>(k)))
    return QRX_ERROR_OUT_OF_MEMORY;
  int w = 0;
  for (int i = 0; i < st->Count; ++i)
    for (int j = 0; j < st->Length; ++j)
      if (st->Vec[i][j] != kStartNoValue) {
        num.data()[w] = i;
        var.data()[w] = j;
        val.data()[w++] = st->Vec[i][j];
      }
  RpcArgList a;
  // The number of starts is sent, while k shows only as the length of the arrays. A start without
  // a single value is therefore still counted.
  a.add(kRpcInt, 1, &st->Count);
  a.add(kRpcIntArray, k, num.data());
  a.add(kRpcIntArray, k, var.data());
  a.add(kRpcDoubleArray, k, val.data());
  return updblock_emit(s, kSubMipStarts, a);
}

// The queued rows of the touched entries of a set, cut to the covered elements and
// concatenated in entry order, with a count per entry (0 for untouched ones).
struct SparseRows {
  EnvBuffer<int> count, ind;
  EnvBuffer<double> val;
  int total = 0;
  int gather(SolverEnv* env, ArraySet* set, const int* touched, int n, int covered) {
    if (!count.alloc_zeroed(env, static_cast<std::size_t>(n))) return QRX_ERROR_OUT_OF_MEMORY;
    // Pass 0 counts and pass 1 fills. Both must apply the same skips, because the arrays filled in
    // pass 1 are sized from the count of pass 0.
    for (int pass = 0; pass < 2; ++pass) {
      int w = 0;
      for (int k = 0; k < n; ++k) {
        // A touched entry that has no row in the set keeps the count 0, just like an untouched
        // one.
        if (!touched[k] || !set || k >= set->rows) continue;
        int len = 0;
        int* ri = nullptr;
        double* rv = nullptr;
        if (int rc = arrayset_get_row(env, set, k, &len, &ri, &rv); rc != 0) return rc;
        for (int t = 0; t < len; ++t) {
          // Drops indices past the covered elements: with covered at 3, a row with the indices {0,
          // 2, 5} contributes 2 entries.
          if (ri[t] >= covered) continue;
          if (pass == 1) {
            ind.data()[w] = ri[t];
            val.data()[w] = rv[t];
          } else {
            ++count.data()[k];
          }
          ++w;
        }
      }
      if (pass == 0) {
        // w is now the total over the touched rows. It is known only here, so ind and val are
        // allocated between the passes.
        total = w;
        if (!ind.alloc_zeroed(env, static_cast<std::size_t>(w)) || !val.alloc_zeroed(env, static_cast<std::size_t>(w)))
          return QRX_ERROR_OUT_OF_MEMORY;
      }
    }
    return 0;
  }
};

// The queue may be wider or narrower than the model. Taking the smaller size keeps an index valid
// on both sides: 10 queued against 7 in the model gives 7.
int covered(int pending, int model) { return pending < model ? pending : model; }

// Several objectives: the queued values of every objective (unchanged markers kept),
// the coefficient changes of the touched ones, and their names.
int multi_objectives(const UpdateSink& s, PendingObjChanges* q, int cols) {
  if (!q) return 0;
  const int n = q->Count, width = covered(q->Width, cols);
  RpcArgList a;
  a.add(kRpcInt, 1, &n);
  a.add(kRpcInt, 1, &width);
  // Declared outside the branch below so that these buffers still exist when updblock_emit runs on
  // the argument list.
  SparseRows rows;
  PackedNames names{s.env};
  // With no objectives the sub-record still goes out, holding just the count 0 and the width.
  // Otherwise ten more arguments follow.
  if (n >= 1) {
    if (int rc = rows.gather(s.env, q->Rows, q->Touched, n, width); rc != 0) return rc;
    if (int rc = names.pack(n, q->Names); rc != 0) return rc;
    a.add(kRpcIntArray, n, q->Touched);
    a.add(kRpcDoubleArray, n, q->Con);
    a.add(kRpcDoubleArray, n, q->Weight);
    a.add(kRpcIntArray, n, q->Priority);
    a.add(kRpcDoubleArray, n, q->RelTol);
    a.add(kRpcDoubleArray, n, q->AbsTol);
    a.add(kRpcIntArray, n, rows.count.data());
    a.add(kRpcIntArray, rows.total, rows.ind.data());
    a.add(kRpcDoubleArray, rows.total, rows.val.data());
    a.add(kRpcBytes, names.size, names.block);
  }
  return updblock_emit(s, kSubMultiObj, a);
}

// Several scenarios: per group (lower bounds, upper bounds, objective, right-hand
// sides) the queued entries of the touched scenarios, then their names.
int scenarios(const UpdateSink& s, PendingScenarioChanges* q, int cols, int rows) {
  if (!q) return 0;
  // Two widths are needed because bounds and objective coefficients are indexed by variable and
  // right-hand sides by constraint.
  const int n = q->Count, cw = covered(q->ColWidth, cols), rw = covered(q->RowWidth, rows);
  RpcArgList a;
  a.add(kRpcInt, 1, &n);
  a.add(kRpcInt, 1, &cw);
  a.add(kRpcInt, 1, &rw);
  SparseRows group[4];
  PackedNames names{s.env};
  if (n >= 1) {
    ArraySet* const sets[4] = {q->LB, q->UB, q->Obj, q->Rhs};
    a.add(kRpcIntArray, n, q->Touched);
    for (int g = 0; g < 4; ++g) {
      // Group 3, the right-hand sides, is cut at the row width and the other three at the column
      // width. All four share the same Touched flags, so a scenario touched for one group may have
      // a count of 0 in another.
      if (int rc = group[g].gather(s.env, sets[g], q->Touched, n, g == 3 ? rw : cw); rc != 0) return rc;
      a.add(kRpcIntArray, n, group[g].count.data());
      a.add(kRpcIntArray, group[g].total, group[g].ind.data());
      a.add(kRpcDoubleArray, group[g].total, group[g].val.data());
    }
    if (int rc = names.pack(n, q->Names); rc != 0) return rc;
    a.add(kRpcBytes, names.size, names.block);
  }
  return updblock_emit(s, kSubScenarios, a);
}

// New variables go out ahead of the constraints and coefficients that can refer to them. The first
// nonzero code ends the write, and sub-records emitted before it are not taken back.
int changes(SolverModel* model, const UpdateSink& s, const PendingChanges* p, int cols, int rows) {
  const ModelData* d = model->Data;
  const int qcs = d->NumQConstrs, soss = d->NumSOS;
  // Mark words are kept between batches; they hold this batch's marks only when flagged.
  const int* vm = (p->Flags & kPendColMarks) ? p->VarMarks : nullptr;
  // A null mark array makes marked, deleted and named write nothing, so marks left from an earlier
  // batch are not sent again.
  const int* cm = (p->Flags & kPendRowMarks) ? p->ConMarks : nullptr;
  // A sense of 0 stands for unchanged.
  if (p->ModelSense != 0) {
    RpcArgList a;
    a.add(kRpcInt, 1, &p->ModelSense);
    if (int rc = updblock_emit(s, kSubSense, a); rc != 0) return rc;
  }
  if (int rc = add_vars(s, p->Cols); rc != 0) return rc;
  if (int rc = add_constrs(s, p->Rows); rc != 0) return rc;
  if (int rc = qconstr_group(s, p->QConstrs, qcs); rc != 0) return rc;
  if (int rc = add_bilinear(s, p->Bilinear); rc != 0) return rc;
  if (int rc = coeffs(s, p->Coeffs); rc != 0) return rc;
  if (int rc = deleted(s, kSubDelConstrs, cm, rows, kConDeleted); rc != 0) return rc;
  if (int rc = deleted(s, kSubDelVars, vm, cols, kVarDeleted); rc != 0) return rc;
  if (int rc = add_sos(s, p->SOS); rc != 0) return rc;
  if (p->SOS) {
    // The scan stays within both the mark array's capacity and the model's own number of sets. A
    // set counts as deleted when one of the low eight bits of its mark is set.
    const int n = p->SOS->MarkCap < soss ? p->SOS->MarkCap : soss;
    if (int rc = deleted(s, kSubDelSos, p->SOS->DelMarks, n, 0xff); rc != 0) return rc;
  }
  // The deletion bit sits in the same mark words as the attribute bits read by qconstr_group, so
  // one constraint can show up both as changed and as deleted.
  if (p->QConstrs && p->QConstrs->Marks) {
    const int n = p->QConstrs->ChangeCap < qcs ? p->QConstrs->ChangeCap : qcs;
    if (int rc = deleted(s, kSubDelQConstrs, p->QConstrs->Marks, n, kConDeleted); rc != 0) return rc;
  }
  // General constraints are encoded by their own module, which is handed the environment and the
  // session instead of the whole sink.
  if (p->GenConstrs)
    if (int rc = genconstrs_encode_all(s.env, model, s.session, p->GenConstrs); rc != 0) return rc;
  if (int rc = bounds(s, p->Bounds); rc != 0) return rc;
  if (int rc = marked(s, kSubRhs, cm, rows, kConRhs, p->Rhs, kRpcDoubleArray); rc != 0) return rc;
  if (int rc = marked(s, kSubObj, vm, cols, kVarObj, p->Obj, kRpcDoubleArray); rc != 0) return rc;
  if (int rc = marked(s, kSubBranchPriority, vm, cols, kVarBranchPriority, p->BranchPriority, kRpcIntArray); rc != 0)
    return rc;
  if (int rc = marked(s, kSubHintVal, vm, cols, kVarHintVal, p->VarHintVal, kRpcDoubleArray); rc != 0) return rc;
  if (int rc = marked(s, kSubHintPri, vm, cols, kVarHintPri, p->VarHintPri, kRpcIntArray); rc != 0) return rc;
  if (int rc = marked(s, kSubPartition, vm, cols, kVarPartition, p->Partition, kRpcIntArray); rc != 0) return rc;
  if (int rc = marked(s, kSubPoolIgnore, vm, cols, kVarPoolIgnore, p->PoolIgnore, kRpcIntArray); rc != 0) return rc;
  // Variables have a separate mark for each bound, so either force flag can be sent alone. Linear
  // constraints, SOS and quadratic constraints below test kIISForceBit instead.
  if (int rc = marked(s, kSubIISLB, vm, cols, kVarIISLBForce, p->IISLBForce, kRpcIntArray); rc != 0) return rc;
  if (int rc = marked(s, kSubIISUB, vm, cols, kVarIISUBForce, p->IISUBForce, kRpcIntArray); rc != 0) return rc;
  if (int rc = marked(s, kSubIISConstr, cm, rows, kIISForceBit, p->IISConstrForce, kRpcIntArray); rc != 0) return rc;
  if (p->SOS) {
    const int n = p->SOS->MarkCap < soss ? p->SOS->MarkCap : soss;
    // SOS keep their attribute marks in an array of their own, apart from the DelMarks read
    // earlier. Quadratic constraints use one array for both.
    if (int rc = marked(s, kSubIISSos, p->SOS->AttrMarks, n, kIISForceBit, p->SOS->IISForce, kRpcIntArray); rc != 0)
      return rc;
  }
  if (p->QConstrs) {
    const PendingQConstrBuffer* q = p->QConstrs;
    const int n = q->ChangeCap < qcs ? q->ChangeCap : qcs;
    if (int rc = marked(s, kSubIISQConstr, q->Marks, n, kIISForceBit, q->IISForce, kRpcIntArray); rc != 0) return rc;
  }
  if (int rc = marked(s, kSubLazy, cm, rows, kConLazy, p->Lazy, kRpcIntArray); rc != 0) return rc;
  // Unchanged needs a marker value of its own, because 0 is an ordinary objective constant.
  if (p->ObjCon != kObjConUnchanged) {
    RpcArgList a;
    a.add(kRpcDouble, 1, &p->ObjCon);
    if (int rc = updblock_emit(s, kSubObjCon, a); rc != 0) return rc;
  }
  if (p->ModelName) {
    RpcArgList a;
    // The length includes the terminating null, so "abc" is sent as 4 bytes. An empty name is
    // still a change and goes out as 1 byte, while a null pointer means no change.
    a.add(kRpcString, static_cast<std::int64_t>(std::strlen(p->ModelName)) + 1, p->ModelName);
    if (int rc = updblock_emit(s, kSubModelName, a); rc != 0) return rc;
  }
  if (int rc = marked(s, kSubVType, vm, cols, kVarVType, p->VType, kRpcBytes); rc != 0) return rc;
  if (int rc = marked(s, kSubSenseChg, cm, rows, kConSense, p->Sense, kRpcBytes); rc != 0) return rc;
  if (int rc = named(s, kSubVarName, vm, cols, kVarName, p->VarName); rc != 0) return rc;
  if (int rc = named(s, kSubConstrTag, cm, rows, kConTag, p->CTag); rc != 0) return rc;
  if (int rc = named(s, kSubVarTag, vm, cols, kVarTag, p->VTag); rc != 0) return rc;
  if (int rc = named(s, kSubConstrName, cm, rows, kConName, p->ConstrName); rc != 0) return rc;
  // The discard takes no arguments and comes before the new quadratic terms. In the reverse order,
  // a reader applying the records one by one would drop the terms it had just added.
  if (p->DeleteQ) {
    RpcArgList a;
    if (int rc = updblock_emit(s, kSubDiscardQ, a); rc != 0) return rc;
  }
  if (int rc = qterms(s, p->QTerms); rc != 0) return rc;
  // Without column marks vm is null, and pwl then writes a count of 0 for each variable.
  if (int rc = pwl(s, p->Pwl, vm, cols); rc != 0) return rc;
  if (int rc = multi_objectives(s, p->Objs, cols); rc != 0) return rc;
  if (int rc = scenarios(s, p->Scenarios, cols, rows); rc != 0) return rc;
  return mip_starts(s, p->Starts);
}

int warm(const UpdateSink& s, const WarmStart* w, int cols, int rows) {
  if (!w) return 0;
  const int one = 1;
  // Basis and start values are each one vector over the variables and constraints together.
  const int n = cols + rows;
  // A vector shorter than n is skipped, because n entries are read from it: 5 variables and 3
  // constraints need a Size of at least 8. Basis and start values are tested separately, so either
  // can go out alone.
  if (has_basis(w) && w->Size >= n) {
    RpcArgList a;
    a.add(kRpcInt, 1, &one);
    a.add(kRpcIntArray, n, w->Basis);
    if (int rc = updblock_emit(s, kSubBasis, a); rc != 0) return rc;
  }
  if (has_starts(w) && w->Size >= n) {
    RpcArgList a;
    a.add(kRpcInt, 1, &one);
    a.add(kRpcDoubleArray, n, w->Values);
    if (int rc = updblock_emit(s, kSubLpStart, a); rc != 0) return rc;
  }
  return 0;
}

}  // namespace

// The sink decides where a sub-record goes: over the session if there is one, otherwise into the
// record kept under env. The helpers above build the same arguments in both cases.
int updblock_emit(const UpdateSink& s, int routine, const RpcArgList& args) {
  return s.session ? rpc_send_call(s.session, 0, routine, nullptr, &args) : record_call(s.env, routine, &args);
}

void updblock_counts(const SolverModel* model, int* cols, int* rows) {
  *cols = model->Data->NumVars;
  *rows = model->Data->NumConstrs;
  // In update mode 1 the counts kept with the queue replace those of the model data. They limit
  // the scans over the mark arrays in changes and set the vector length that warm asks for, so
  // both must use the same pair.
  if (const PendingChanges* p = model->Pending; p && p->UpdateMode == 1) {
    *cols = p->VarCount;
    *rows = p->ConstrCount;
  }
}

namespace {
// Both the kind and the array are required, so warm can read the array once this holds.
bool has_basis(const WarmStart* w) { return w && w->BasisKind != kWarmBasisNone && w->Basis; }
bool has_starts(const WarmStart* w) { return w && w->StartKind != kWarmStartNone && w->Values; }
}  // namespace

int updblock_needed(const SolverModel* model) {
  // A queue can exist without being open, and what it holds then does not call for a block. A
  // basis or LP start is enough on its own, even with nothing queued.
  const bool queued = model->Pending && (model->Pending->Flags & kPendOpen);
  return queued || has_basis(model->Warm) || has_starts(model->Warm);
}

int updblock_write(SolverModel* model, const UpdateSink& s) {
  // With nothing to write there are no begin and end records either, and the result is success.
  if (!updblock_needed(model)) return 0;
  int cols = 0, rows = 0;
  updblock_counts(model, &cols, &rows);
  if (int rc = frame(s, kRoutineUpdateBegin); rc != 0) return rc;
  // The open flag is tested again because the block may be needed for the warm start alone.
  if (const PendingChanges* p = model->Pending; p && (p->Flags & kPendOpen))
    if (int rc = changes(model, s, p, cols, rows); rc != 0) return rc;
  if (int rc = warm(s, model->Warm, cols, rows); rc != 0) return rc;
  // Reached only when everything before it succeeded; an error above returns at once, without the
  // end record.
  return frame(s, kRoutineUpdateEnd);
}
