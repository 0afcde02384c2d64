// The transfer record of a PresolveState.
//
// Fixed part (100 bytes): the record's byte size (64-bit), then 23 words: status, the
// model data's rows and columns, the working space's columns C and rows R, the five
// change counts, the presolved column count, the columns the piecewise-linear
// conversion added after presolve (presolve itself leaves the word 0), the
// semi-continuous count, the kept columns, split and reform, QCP-conversion and
// inequality-slack counts, the three crush-map counts, the flag word (bit 0: quadratic
// parts, bit 1: a function column in the objective) and the type-10 count.
// Variable part: row map (R), column map (C), the inverse column map and the crush map
// each behind a 0/1 flag (C entries each), the flattened-record count, the objective
// constant, the infinity value, then the reductions newest first: a type word and the
// type's fields (ints, doubles, then arrays; type 4 ends with its integer kind).
//
// What the record leaves out is rebuilt on demand from what it carries: the flattened
// record arrays, the objective's crush map, the lazily built chain and cut arrays.
// The full-form fields of types 1 and 2 (dual information) do not cross; their copies
// are compact. Integers and doubles are written in the host's byte order, which the
// build requires to be little-endian.
#include "presolve/serialize.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "presolve/prepadd.h"
#include "presolve/preplog.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"

static_assert(std::endian::native == std::endian::little, "the transfer record is little-endian");

namespace {

constexpr int kOutOfMemory = 10001;
constexpr int kBadRecord = 10003;
constexpr std::int64_t kFixedBytes = 100;
constexpr int kFlagQuadratic = 1;
constexpr int kFlagFunctionInObjective = 2;
// A crush-map entry for a column that cannot be expressed in the presolved space.
constexpr int kInexpressible = -2;

constexpr std::int64_t align8(std::int64_t n) { return (n + 7) & ~std::int64_t{7}; }

// Writes the record, or only counts its bytes when no buffer is given, so that the size
// and the bytes written come from the same walk.
class Writer {
 public:
  explicit Writer(unsigned char* out) : out_(out) {}
  void i32(int v) { put(&v, 4); }
  void f64(double v) { put(&v, 8); }
  void i64(std::int64_t v) { put(&v, 8); }
  void ints(const int* a, int n) { arr(a, n, 4); }
  void dbls(const double* a, int n) { arr(a, n, 8); }
  std::int64_t bytes() const { return n_; }
  bool ok() const { return ok_; }

 private:
  void put(const void* p, std::int64_t k) {
    if (out_) std::memcpy(out_ + n_, p, static_cast<std::size_t>(k));
    n_ += k;
  }
  void arr(const void* a, int n, std::int64_t width) {
    if (n < 0 || (n > 0 && !a)) {
      ok_ = false;
      return;
    }
    if (n > 0) put(a, width * n);
  }
  unsigned char* out_;
  std::int64_t n_ = 0;
  bool ok_ = true;
};

void write_reduction(Writer& w, const ReductionRecord* r) {
  w.i32(r->type);
  const void* pl = r->payload;
  switch (r->type) {
    case kRecFixed: {
      const auto* p = static_cast<const RecFixed*>(pl);
      w.i32(p->col);
      w.f64(p->value);
      break;
    }
    case kRecSubstituted: {
      const auto* p = static_cast<const RecSubstituted*>(pl);
      w.i32(p->count);
      w.i32(p->col);
      w.f64(p->constant);
      w.ints(p->cols, p->count);
      w.dbls(p->coefs, p->count);
      break;
    }
    case kRecIneqSlack: {
      const auto* p = static_cast<const RecIneqSlack*>(pl);
      w.i32(p->count);
      w.i32(p->slack);
      w.f64(p->rhs);
      w.ints(p->cols, p->count);
      w.dbls(p->coefs, p->count);
      break;
    }
    case kRecRowDefined:
    case kRecFunctionDef: {
      const auto* p = static_cast<const RecRowDefined*>(pl);
      const int m = p->nrows;
      const int nz = m >= 0 && p->begin ? p->begin[m] : -1;
      w.i32(m);
      w.i32(nz);
      w.i32(p->col);
      w.i32(p->kind);
      w.f64(p->init);
      w.ints(p->rowid, m);
      w.dbls(p->rowconst, m);
      w.ints(p->begin, m + 1);
      w.ints(p->term_cols, nz);
      w.dbls(p->term_coefs, nz);
      break;
    }
    case kRecParallelCols: {
      const auto* p = static_cast<const RecParallelCols*>(pl);
      w.i32(p->kept);
      w.i32(p->gone);
      w.f64(p->lb_kept);
      w.f64(p->lb_gone);
      w.f64(p->ub_kept);
      w.f64(p->ub_gone);
      w.f64(p->scale);
      w.i32(p->intkind);
      break;
    }
    case kRecDualHandover: {
      const auto* p = static_cast<const RecDualHandover*>(pl);
      w.i32(p->row);
      w.i32(p->other);
      w.f64(p->factor);
      break;
    }
    case kRecImpliedBound: {
      const auto* p = static_cast<const RecImpliedBound*>(pl);
      for (int v : {p->flags, p->subst, p->col, p->row}) w.i32(v);
      for (double v : {p->aux, p->coef_subst, p->coef_col, p->lb, p->ub}) w.f64(v);
      break;
    }
    case kRecSingletonRow: {
      const auto* p = static_cast<const RecSingletonRow*>(pl);
      for (int v : {p->col, p->row, p->flags}) w.i32(v);
      w.f64(p->coef);
      w.f64(p->bound);
      break;
    }
    case kRecDualRatio: {
      const auto* p = static_cast<const RecDualRatio*>(pl);
      w.i32(p->row);
      w.i32(p->count);
      w.f64(p->mult);
      w.ints(p->cols, p->count);
      w.dbls(p->coefs, p->count);
      break;
    }
    case kRecAffineColumn: {
      const auto* p = static_cast<const RecAffineColumn*>(pl);
      w.i32(p->col);
      w.f64(p->offset);
      w.f64(p->scale);
      break;
    }
    case kRecSlackColumn: {
      const auto* p = static_cast<const RecSlackColumn*>(pl);
      w.i32(p->row);
      w.i32(p->col);
      break;
    }
    case kRecFixedQuadratic: {
      const auto* p = static_cast<const RecFixedQuadratic*>(pl);
      for (int v : {p->col, p->status, p->count}) w.i32(v);
      w.ints(p->cols, p->count);
      w.dbls(p->coefs, p->count);
      break;
    }
    case kRecSemicontSplit: {
      // The split's form decides the indicator's value in a crushed start: it crosses too.
      const auto* p = static_cast<const RecSemicontSplit*>(pl);
      for (int v : {p->col, p->indicator, p->form}) w.i32(v);
      break;
    }
    case kRecParallelRows: {
      const auto* p = static_cast<const RecParallelRows*>(pl);
      for (int v : {p->count, p->row, p->other, p->split}) w.i32(v);
      for (double v : {p->rhs, p->ratio, p->scaled_rhs}) w.f64(v);
      w.ints(p->cols, p->count);
      w.dbls(p->coefs, p->count);
      break;
    }
    case kRecQuadraticDef: {
      const auto* p = static_cast<const RecQuadraticDef*>(pl);
      for (int v : {p->nlin, p->nbil, p->col}) w.i32(v);
      w.f64(p->constant);
      w.ints(p->lin_cols, p->nlin);
      w.dbls(p->lin_coefs, p->nlin);
      w.ints(p->bil_col1, p->nbil);
      w.ints(p->bil_col2, p->nbil);
      w.dbls(p->bil_coefs, p->nbil);
      break;
    }
    case kRecComplementary: {
      const auto* p = static_cast<const RecComplementary*>(pl);
      w.i32(p->first);
      w.i32(p->second);
      break;
    }
    case kRecClassAggregated: {
      const auto* p = static_cast<const RecClassAggregated*>(pl);
      w.i32(p->col);
      w.i32(p->count);
      w.ints(p->members, p->count);
      break;
    }
    case kRecForcingRow: {
      const auto* p = static_cast<const RecForcingRow*>(pl);
      w.i32(p->nkeep);
      w.i32(p->nforced);
      w.f64(p->rhs);
      const int total = p->nkeep >= 0 && p->nforced >= 0 ? p->nkeep + p->nforced : -1;
      w.ints(p->cols, total);
      w.dbls(p->coefs, total);
      w.dbls(p->lbs, p->nforced);
      w.dbls(p->ubs, p->nforced);
      break;
    }
    case kRecMergedColumns: {
      const auto* p = static_cast<const RecMergedColumns*>(pl);
      for (int v : {p->row, p->count_a, p->count_b, p->a, p->b, p->a_to, p->b_to}) w.i32(v);
      for (double v : {p->ratio_a, p->ratio_b, p->coef_a, p->coef_b, p->cost_a, p->cost_b, p->ub_a, p->ub_b}) w.f64(v);
      const int total = p->count_a >= 0 && p->count_b >= 0 ? p->count_a + p->count_b : -1;
      w.ints(p->rows, total);
      w.dbls(p->vals, total);
      break;
    }
    default:
      w.ints(nullptr, -1);  // a type the record does not know
      break;
  }
}

void write_state(Writer& w, const PresolveState* st, std::int64_t size) {
  const int C = st->work_cols, R = st->work_rows;
  w.i64(size);
  const int flags = (st->is_quadratic ? kFlagQuadratic : 0) | (st->fn_in_objective ? kFlagFunctionInObjective : 0);
  for (int v : {st->status, st->orig_rows, st->orig_cols, C, R, st->n_tightened, st->n_coef_changed,
                st->n_made_equal, st->n_rows_removed, st->n_cols_removed, st->n_presolved_cols, st->n_added_lp,
                st->n_semicont, st->n_kept_cols, st->n_split_slacks, st->n_added_reform, st->n_added_qconv,
                st->n_ineq_slacks, st->n_inexpressible, st->n_type9, st->n_type18, flags, st->n_type10})
    w.i32(v);
  w.ints(st->row_map, R);
  w.ints(st->col_map, C);
  w.i32(st->inv_col_map ? 1 : 0);
  if (st->inv_col_map) {
    // Built over the presolved columns; columns of the working space reach only the
    // first C of them, so C entries carry the whole map.
    for (int k = 0; k < C; ++k) w.i32(k < st->n_inv_cols ? st->inv_col_map[k] : -1);
  }
  w.i32(st->crush_map ? 1 : 0);
  if (st->crush_map) w.ints(st->crush_map, C);
  w.i32(st->n_flat);
  w.f64(st->obj_constant);
  w.f64(st->infbound);
  for (const ReductionRecord* r = st->head; r; r = r->next) write_reduction(w, r);
}

// Reads a record that is trusted for nothing: every take is checked against the bytes
// left; a failed take leaves the reader failed and returns zeros.
class Reader {
 public:
  Reader(const unsigned char* p, std::int64_t n) : p_(p), left_(n) {}
  bool ok() const { return ok_; }
  std::int64_t left() const { return left_; }
  void fail() { ok_ = false; }
  // True when n bytes are left (n may be negative or huge: then false).
  bool has(std::int64_t n) {
    if (!ok_ || n < 0 || n > left_) ok_ = false;
    return ok_;
  }
  int i32() {
    int v = 0;
    get(&v, 4);
    return v;
  }
  double f64() {
    double v = 0;
    get(&v, 8);
    return v;
  }
  std::int64_t i64() {
    std::int64_t v = 0;
    get(&v, 8);
    return v;
  }
  // Copies n items of the given width to out (NULL: skipped).
  void copy(void* out, int n, std::int64_t width) {
    if (n < 0 || !has(width * n)) {
      ok_ = false;
      return;
    }
    if (out && n > 0) std::memcpy(out, p_, static_cast<std::size_t>(width * n));
    p_ += width * n;
    left_ -= width * n;
  }

 private:
  void get(void* v, std::int64_t k) {
    if (!has(k)) return;
    std::memcpy(v, p_, static_cast<std::size_t>(k));
    p_ += k;
    left_ -= k;
  }
  const unsigned char* p_;
  std::int64_t left_;
  bool ok_ = true;
};

// Builds the reductions of a record, or (without a pool) only checks them and adds up
// the pool bytes they need. Each record's block has the layout the pushers use: the
// header, the payload, then each array, every part 8-byte aligned.
class Builder {
 public:
  Builder(SolverEnv* env, ReductionPool* pool) : env_(env), pool_(pool) {}
  std::int64_t memory() const { return memory_; }
  ReductionRecord* head() const { return head_; }
  bool out_of_memory() const { return oom_; }

  // Starts a record of the type whose arrays take arrays_bytes; its payload (zeroed),
  // or NULL when the pool failed.
  template <class P>
  P* begin(int type, std::int64_t arrays_bytes) {
    const std::int64_t head = align8(sizeof(ReductionRecord)) + align8(sizeof(P));
    memory_ += head + arrays_bytes;
    if (!pool_) {
      std::memset(scratch_, 0, sizeof(scratch_));
      cursor_ = nullptr;
      return reinterpret_cast<P*>(scratch_);
    }
    auto* base = static_cast<char*>(preplog_pool_alloc(env_, pool_, head + arrays_bytes));
    if (!base) {
      oom_ = true;
      return nullptr;
    }
    std::memset(base, 0, static_cast<std::size_t>(head));
    auto* rec = reinterpret_cast<ReductionRecord*>(base);
    rec->type = type;
    rec->payload = base + align8(sizeof(ReductionRecord));
    cursor_ = base + head;
    // The sender's stack order: each record goes behind the last one read.
    if (tail_) tail_->next = rec;
    else head_ = rec;
    tail_ = rec;
    return static_cast<P*>(rec->payload);
  }
  // The next array of the record, filled from the reader (NULL when n is 0 or when
  // only checking).
  template <class T>
  T* carve(Reader& in, int n) {
    T* out = cursor_ && n > 0 ? reinterpret_cast<T*>(cursor_) : nullptr;
    in.copy(out, n, sizeof(T));
    if (cursor_) cursor_ += align8(static_cast<std::int64_t>(sizeof(T)) * std::max(n, 0));
    return out;
  }

 private:
  SolverEnv* env_;
  ReductionPool* pool_;
  std::int64_t memory_ = 0;
  ReductionRecord* head_ = nullptr;
  ReductionRecord* tail_ = nullptr;
  char* cursor_ = nullptr;
  bool oom_ = false;
  alignas(8) unsigned char scratch_[256];
};

template <class T>
constexpr std::int64_t arr(std::int64_t n) {
  return align8(n * static_cast<std::int64_t>(sizeof(T)));
}
constexpr std::int64_t entries(std::int64_t n) { return arr<int>(n) + arr<double>(n); }
// Wire bytes of n ints and n doubles.
constexpr std::int64_t wire_entries(std::int64_t n) { return 12 * n; }

static_assert(sizeof(RecMergedColumns) <= 256 && sizeof(RecParallelRows) <= 256 && sizeof(RecQuadraticDef) <= 256,
              "the checking pass lays every payload out in its scratch block");

// Reads one reduction (its type word already read). False when the record is malformed
// or the pool failed (b.out_of_memory() tells which).
bool read_reduction(Reader& in, Builder& b, int type) {
  // Counts are checked against the bytes left before any block is taken for them.
  auto count_ok = [&](std::int64_t n, std::int64_t wire) {
    if (n < 0 || !in.has(wire)) {
      in.fail();
      return false;
    }
    return true;
  };
  switch (type) {
    case kRecFixed: {
      const int col = in.i32();
      const double value = in.f64();
      if (!in.ok()) return false;
      auto* p = b.begin<RecFixed>(type, 0);
      if (!p) return false;
      *p = {};
      p->form = kFormCompact;
      p->col = col;
      p->value = value;
      return true;
    }
    case kRecSubstituted:
    case kRecIneqSlack: {
      const int n = in.i32();
      const int col = in.i32();
      const double c = in.f64();
      if (!in.ok() || !count_ok(n, wire_entries(n))) return false;
      if (type == kRecSubstituted) {
        auto* p = b.begin<RecSubstituted>(type, entries(n));
        if (!p) return false;
        p->form = kFormCompact;
        p->col = col;
        p->constant = c;
        p->count = n;
        p->cols = b.carve<int>(in, n);
        p->coefs = b.carve<double>(in, n);
      } else {
        auto* p = b.begin<RecIneqSlack>(type, entries(n));
        if (!p) return false;
        p->slack = col;
        p->rhs = c;
        p->count = n;
        p->cols = b.carve<int>(in, n);
        p->coefs = b.carve<double>(in, n);
      }
      return in.ok();
    }
    case kRecRowDefined:
    case kRecFunctionDef: {
      const int m = in.i32(), nz = in.i32(), col = in.i32(), kind = in.i32();
      const double init = in.f64();
      if (!in.ok() || m < 0 || m == 2147483647 || !count_ok(nz, 16LL * m + 4 + 12LL * nz)) return false;
      auto* p = b.begin<RecRowDefined>(type, arr<int>(m + 1LL) + arr<int>(m) + entries(nz) + arr<double>(m));
      if (!p) return false;
      p->col = col;
      p->kind = kind;
      p->init = init;
      p->nrows = m;
      p->rowid = b.carve<int>(in, m);
      p->rowconst = b.carve<double>(in, m);
      p->begin = b.carve<int>(in, m + 1);
      p->term_cols = b.carve<int>(in, nz);
      p->term_coefs = b.carve<double>(in, nz);
      if (!in.ok()) return false;
      // The starts must climb from 0 to nz: the readers walk the terms by them.
      if (p->begin) {
        bool climbs = p->begin[0] == 0 && p->begin[m] == nz;
        for (int r = 0; climbs && r < m; ++r) climbs = p->begin[r + 1] >= p->begin[r];
        if (!climbs) in.fail();
        return climbs;
      }
      return true;
    }
    case kRecParallelCols: {
      const int kept = in.i32(), gone = in.i32();
      double v[5];
      for (double& x : v) x = in.f64();
      const int intkind = in.i32();
      if (!in.ok()) return false;
      auto* p = b.begin<RecParallelCols>(type, 0);
      if (!p) return false;
      *p = {kept, gone, v[0], v[1], v[2], v[3], v[4], intkind};
      return true;
    }
    case kRecDualHandover: {
      const int row = in.i32(), other = in.i32();
      const double f = in.f64();
      if (!in.ok()) return false;
      auto* p = b.begin<RecDualHandover>(type, 0);
      if (!p) return false;
      *p = {row, other, f};
      return true;
    }
    case kRecImpliedBound: {
      int k[4];
      for (int& x : k) x = in.i32();
      double v[5];
      for (double& x : v) x = in.f64();
      if (!in.ok()) return false;
      auto* p = b.begin<RecImpliedBound>(type, 0);
      if (!p) return false;
      *p = {k[0], k[1], k[2], k[3], v[0], v[1], v[2], v[3], v[4]};
      return true;
    }
    case kRecSingletonRow: {
      int k[3];
      for (int& x : k) x = in.i32();
      const double coef = in.f64(), bound = in.f64();
      if (!in.ok()) return false;
      auto* p = b.begin<RecSingletonRow>(type, 0);
      if (!p) return false;
      *p = {k[0], k[1], k[2], coef, bound};
      return true;
    }
    case kRecDualRatio: {
      const int row = in.i32(), n = in.i32();
      const double mult = in.f64();
      if (!in.ok() || !count_ok(n, wire_entries(n))) return false;
      auto* p = b.begin<RecDualRatio>(type, entries(n));
      if (!p) return false;
      p->mult = mult;
      p->row = row;
      p->count = n;
      p->cols = b.carve<int>(in, n);
      p->coefs = b.carve<double>(in, n);
      return in.ok();
    }
    case kRecAffineColumn: {
      const int col = in.i32();
      const double offset = in.f64(), scale = in.f64();
      if (!in.ok()) return false;
      auto* p = b.begin<RecAffineColumn>(type, 0);
      if (!p) return false;
      *p = {col, offset, scale};
      return true;
    }
    case kRecSlackColumn:
    case kRecComplementary: {
      const int a = in.i32(), c = in.i32();
      if (!in.ok()) return false;
      if (type == kRecSlackColumn) {
        auto* p = b.begin<RecSlackColumn>(type, 0);
        if (!p) return false;
        *p = {a, c};
      } else {
        auto* p = b.begin<RecComplementary>(type, 0);
        if (!p) return false;
        *p = {a, c};
      }
      return true;
    }
    case kRecFixedQuadratic: {
      const int col = in.i32(), status = in.i32(), n = in.i32();
      if (!in.ok() || !count_ok(n, wire_entries(n))) return false;
      auto* p = b.begin<RecFixedQuadratic>(type, entries(n));
      if (!p) return false;
      p->col = col;
      p->status = status;
      p->count = n;
      p->cols = b.carve<int>(in, n);
      p->coefs = b.carve<double>(in, n);
      return in.ok();
    }
    case kRecSemicontSplit: {
      const int col = in.i32(), indicator = in.i32(), form = in.i32();
      if (!in.ok()) return false;
      auto* p = b.begin<RecSemicontSplit>(type, 0);
      if (!p) return false;
      *p = {col, indicator, form};
      return true;
    }
    case kRecParallelRows: {
      const int n = in.i32(), row = in.i32(), other = in.i32(), split = in.i32();
      const double rhs = in.f64(), ratio = in.f64(), scaled = in.f64();
      if (!in.ok() || !count_ok(n, wire_entries(n))) return false;
      auto* p = b.begin<RecParallelRows>(type, entries(n));
      if (!p) return false;
      p->row = row;
      p->other = other;
      p->split = split;
      p->count = n;
      p->rhs = rhs;
      p->scaled_rhs = scaled;
      p->ratio = ratio;
      p->cols = b.carve<int>(in, n);
      p->coefs = b.carve<double>(in, n);
      return in.ok();
    }
    case kRecQuadraticDef: {
      const int np = in.i32(), nq = in.i32(), col = in.i32();
      const double constant = in.f64();
      if (!in.ok() || nq < 0 || !count_ok(np, wire_entries(np) + 16LL * nq)) return false;
      auto* p = b.begin<RecQuadraticDef>(type, entries(np) + 2 * arr<int>(nq) + arr<double>(nq));
      if (!p) return false;
      p->col = col;
      p->nlin = np;
      p->nbil = nq;
      p->constant = constant;
      p->lin_cols = b.carve<int>(in, np);
      p->lin_coefs = b.carve<double>(in, np);
      p->bil_col1 = b.carve<int>(in, nq);
      p->bil_col2 = b.carve<int>(in, nq);
      p->bil_coefs = b.carve<double>(in, nq);
      return in.ok();
    }
    case kRecClassAggregated: {
      const int col = in.i32(), n = in.i32();
      if (!in.ok() || !count_ok(n, 4LL * n)) return false;
      auto* p = b.begin<RecClassAggregated>(type, arr<int>(n));
      if (!p) return false;
      p->col = col;
      p->count = n;
      p->members = b.carve<int>(in, n);
      return in.ok();
    }
    case kRecForcingRow: {
      const int e = in.i32(), c = in.i32();
      const double rhs = in.f64();
      const std::int64_t total = static_cast<std::int64_t>(e) + c;
      if (!in.ok() || e < 0 || c < 0 || total > 2147483647 || !count_ok(total, 12 * total + 16LL * c)) return false;
      const int t = static_cast<int>(total);
      auto* p = b.begin<RecForcingRow>(type, entries(t) + 2 * arr<double>(c));
      if (!p) return false;
      p->nkeep = e;
      p->nforced = c;
      p->rhs = rhs;
      p->cols = b.carve<int>(in, t);
      p->coefs = b.carve<double>(in, t);
      p->lbs = b.carve<double>(in, c);
      p->ubs = b.carve<double>(in, c);
      return in.ok();
    }
    case kRecMergedColumns: {
      int k[7];
      for (int& x : k) x = in.i32();
      double v[8];
      for (double& x : v) x = in.f64();
      const std::int64_t total = static_cast<std::int64_t>(k[1]) + k[2];
      if (!in.ok() || k[1] < 0 || k[2] < 0 || total > 2147483647 || !count_ok(total, 12 * total)) return false;
      const int t = static_cast<int>(total);
      auto* p = b.begin<RecMergedColumns>(type, entries(t));
      if (!p) return false;
      *p = {k[0], k[1], k[2], k[3], k[4], k[5], k[6], v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], nullptr, nullptr};
      p->rows = b.carve<int>(in, t);
      p->vals = b.carve<double>(in, t);
      return in.ok();
    }
    default:
      in.fail();
      return false;
  }
}

// Reads the reductions behind the fixed and map parts until the record ends.
bool read_stack(Reader in, Builder& b) {
  while (in.ok() && in.left() > 0) {
    const int type = in.i32();
    if (!in.ok() || !read_reduction(in, b, type)) return false;
  }
  return in.ok();
}

// Index checks of a rebuilt state, so that crush and postsolve never step outside the
// state's arrays or the caller's vectors: working columns below C, working rows below
// R, presolved columns below the presolved count (-1 where the readers skip it).
bool indices_fit(const PresolveState* st) {
  const int C = st->work_cols, R = st->work_rows, P = st->n_presolved_cols;
  auto col = [C](int j) { return j >= 0 && j < C; };
  auto col_or_none = [C](int j) { return j >= -1 && j < C; };
  auto row_or_none = [R](int i) { return i >= -1 && i < R; };
  auto cols = [&](const int* a, int n) {
    for (int k = 0; k < n; ++k)
      if (!col(a[k])) return false;
    return true;
  };
  for (int j = 0; j < C; ++j)
    if (st->col_map[j] >= P) return false;
  for (int j = 0; st->crush_map && j < C; ++j)
    if (st->crush_map[j] < kInexpressible || st->crush_map[j] >= P) return false;
  for (int k = 0; st->inv_col_map && k < C; ++k)
    if (!col_or_none(st->inv_col_map[k])) return false;
  for (const ReductionRecord* r = st->head; r; r = r->next) {
    const void* pl = r->payload;
    bool ok = true;
    switch (r->type) {
      case kRecFixed:
        ok = col(static_cast<const RecFixed*>(pl)->col);
        break;
      case kRecSubstituted: {
        const auto* p = static_cast<const RecSubstituted*>(pl);
        ok = col(p->col) && cols(p->cols, p->count);
        break;
      }
      case kRecIneqSlack: {
        const auto* p = static_cast<const RecIneqSlack*>(pl);
        ok = p->slack >= 0 && p->slack < P && cols(p->cols, p->count);
        break;
      }
      case kRecRowDefined:
      case kRecFunctionDef: {
        const auto* p = static_cast<const RecRowDefined*>(pl);
        ok = col(p->col) && cols(p->term_cols, p->begin[p->nrows]);
        for (int k = 0; ok && k < p->nrows; ++k) ok = row_or_none(p->rowid[k]);
        break;
      }
      case kRecParallelCols: {
        const auto* p = static_cast<const RecParallelCols*>(pl);
        ok = col(p->kept) && col(p->gone);
        break;
      }
      case kRecDualHandover: {
        const auto* p = static_cast<const RecDualHandover*>(pl);
        ok = row_or_none(p->row) && row_or_none(p->other) && p->row >= 0 && p->other >= 0;
        break;
      }
      case kRecImpliedBound: {
        const auto* p = static_cast<const RecImpliedBound*>(pl);
        ok = col_or_none(p->subst) && col_or_none(p->col) && row_or_none(p->row);
        break;
      }
      case kRecSingletonRow: {
        const auto* p = static_cast<const RecSingletonRow*>(pl);
        ok = col(p->col) && row_or_none(p->row);
        break;
      }
      case kRecDualRatio: {
        const auto* p = static_cast<const RecDualRatio*>(pl);
        ok = row_or_none(p->row) && cols(p->cols, p->count);
        break;
      }
      case kRecAffineColumn:
        ok = col(static_cast<const RecAffineColumn*>(pl)->col);
        break;
      case kRecSlackColumn: {
        const auto* p = static_cast<const RecSlackColumn*>(pl);
        ok = row_or_none(p->row) && col(p->col);
        break;
      }
      case kRecFixedQuadratic: {
        const auto* p = static_cast<const RecFixedQuadratic*>(pl);
        ok = col(p->col) && cols(p->cols, p->count);
        break;
      }
      case kRecSemicontSplit: {
        const auto* p = static_cast<const RecSemicontSplit*>(pl);
        ok = col(p->col) && p->indicator >= 0 && p->indicator < P;
        break;
      }
      case kRecParallelRows: {
        const auto* p = static_cast<const RecParallelRows*>(pl);
        const std::int64_t at = static_cast<std::int64_t>(st->n_kept_cols) + p->split;
        ok = row_or_none(p->row) && row_or_none(p->other) && p->split >= 0 && at < P && cols(p->cols, p->count);
        break;
      }
      case kRecQuadraticDef: {
        const auto* p = static_cast<const RecQuadraticDef*>(pl);
        ok = col(p->col) && cols(p->lin_cols, p->nlin) && cols(p->bil_col1, p->nbil) && cols(p->bil_col2, p->nbil);
        break;
      }
      case kRecComplementary: {
        const auto* p = static_cast<const RecComplementary*>(pl);
        ok = col(p->first) && col(p->second);
        break;
      }
      case kRecClassAggregated: {
        const auto* p = static_cast<const RecClassAggregated*>(pl);
        ok = col(p->col) && cols(p->members, p->count);
        break;
      }
      case kRecForcingRow: {
        const auto* p = static_cast<const RecForcingRow*>(pl);
        // Kept columns are read unconditionally; only forced ones may be gone (-1).
        for (int k = 0; ok && k < p->nkeep + p->nforced; ++k) ok = k < p->nkeep ? col(p->cols[k]) : col_or_none(p->cols[k]);
        break;
      }
      case kRecMergedColumns: {
        const auto* p = static_cast<const RecMergedColumns*>(pl);
        ok = row_or_none(p->row) && col(p->a) && col(p->b) && col(p->a_to) && col(p->b_to);
        for (int k = 0; ok && k < p->count_a + p->count_b; ++k) ok = row_or_none(p->rows[k]);
        break;
      }
      default:
        ok = false;
        break;
    }
    if (!ok) return false;
  }
  return true;
}

// Owns a state under construction; frees it unless released.
class StateOwner {
 public:
  explicit StateOwner(SolverEnv* env) : env_(env) {}
  ~StateOwner() { preputil_free_presolve_state(env_, &st_); }
  StateOwner(const StateOwner&) = delete;
  StateOwner& operator=(const StateOwner&) = delete;
  PresolveState*& get() { return st_; }
  PresolveState* release() {
    PresolveState* s = st_;
    st_ = nullptr;
    return s;
  }

 private:
  SolverEnv* env_;
  PresolveState* st_ = nullptr;
};

int* read_map(SolverEnv* env, Reader& in, int n, bool* oom) {
  if (n == 0 || !in.has(4LL * n)) return nullptr;
  auto* m = static_cast<int*>(malloc_alloc(env, sizeof(int) * static_cast<std::size_t>(n)));
  if (!m) {
    *oom = true;
    return nullptr;
  }
  in.copy(m, n, 4);
  return m;
}

}  // namespace

std::int64_t serialize_presolve_size(const PresolveState* st) {
  Writer w(nullptr);
  write_state(w, st, 0);
  return w.ok() ? w.bytes() : -1;
}

int serialize_presolve_pack(const PresolveState* st, void* buffer) {
  const std::int64_t size = serialize_presolve_size(st);
  if (size < 0) return kBadRecord;
  Writer w(static_cast<unsigned char*>(buffer));
  write_state(w, st, size);
  // The walk that wrote is the walk that counted: a difference is a broken state.
  return w.ok() && w.bytes() == size ? 0 : kBadRecord;
}

namespace {
int unpack(SolverEnv* env, const void* buffer, std::int64_t bytes, PresolveState** out) {
  *out = nullptr;
  if (!buffer || bytes < kFixedBytes) return kBadRecord;
  Reader in(static_cast<const unsigned char*>(buffer), bytes);
  // The record states its own size; it must be the bytes given.
  if (in.i64() != bytes) return kBadRecord;
  StateOwner owner(env);
  PresolveState*& st = owner.get();
  st = static_cast<PresolveState*>(malloc_calloc(env, 1, sizeof(PresolveState)));
  if (!st) return kOutOfMemory;
  st->primal_only = 1;
  int flags = 0;
  for (int* f : {&st->status, &st->orig_rows, &st->orig_cols, &st->work_cols, &st->work_rows, &st->n_tightened,
                 &st->n_coef_changed, &st->n_made_equal, &st->n_rows_removed, &st->n_cols_removed,
                 &st->n_presolved_cols, &st->n_added_lp, &st->n_semicont, &st->n_kept_cols, &st->n_split_slacks,
                 &st->n_added_reform, &st->n_added_qconv, &st->n_ineq_slacks, &st->n_inexpressible, &st->n_type9,
                 &st->n_type18, &flags, &st->n_type10})
    *f = in.i32();
  st->is_quadratic = (flags & kFlagQuadratic) ? 1 : 0;
  st->fn_in_objective = (flags & kFlagFunctionInObjective) ? 1 : 0;
  const int C = st->work_cols, R = st->work_rows;
  // Crush reads the model's columns (orig_cols) from a vector of the working space.
  if (C < 0 || R < 0 || st->n_presolved_cols < 0 || st->n_kept_cols < 0 || st->orig_cols < 0 || st->orig_cols > C ||
      st->orig_rows < 0 || st->orig_rows > R)
    return kBadRecord;
  bool oom = false;
  st->row_map = read_map(env, in, R, &oom);
  if (!oom) st->col_map = read_map(env, in, C, &oom);
  for (int** slot : {&st->inv_col_map, &st->crush_map}) {
    if (oom || !in.ok()) break;
    const int flag = in.i32();
    if (flag != 0 && flag != 1) in.fail();
    if (flag == 1) *slot = read_map(env, in, C, &oom);
  }
  if (oom) return kOutOfMemory;
  if (st->inv_col_map) st->n_inv_cols = C;
  const int n_flat = in.i32();
  st->obj_constant = in.f64();
  st->infbound = in.f64();
  if (!in.ok() || n_flat < -1) return kBadRecord;
  st->n_flat = -1;

  // A checking pass first: nothing is taken for a record that does not fit, and the
  // pool is sized to the reductions in one chunk.
  Builder sizing(env, nullptr);
  if (!read_stack(in, sizing)) return kBadRecord;
  if (int rc = preplog_create_pool(env, std::max<std::int64_t>(sizing.memory(), 1), &st->pool); rc != 0) return rc;
  Builder build(env, st->pool);
  if (!read_stack(in, build)) return build.out_of_memory() ? kOutOfMemory : kBadRecord;
  st->head = build.head();
  if (!indices_fit(st)) return kBadRecord;
  // The sender had built its flattened arrays: the copy gets its own.
  if (n_flat >= 0) {
    if (int rc = prepadd_ensure_flat_records(env, st); rc != 0) return rc;
  }
  *out = owner.release();
  return 0;
}
}  // namespace

int serialize_presolve_unpack(SolverEnv* env, const void* buffer, std::int64_t bytes, PresolveState** out) {
  const int rc = unpack(env, buffer, bytes, out);
  if (rc == kBadRecord)
    errors_printf(env, kBadRecord, 1, "Malformed presolve transfer record (%lld bytes)", static_cast<long long>(bytes));
  return rc;
}
