// Internals of general constraints: type names, the queue, point checks, the
// writer accessors, statistics, fingerprint folding, renumbering, and the routine
// calls for remote sessions and recordings (through the capture of the stand-in).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "model/genconstrs.h"
#include "model/lpchg.h"
#include "model/model.h"
#include "model/pending.h"
#include "quorix_c.h"
#include "remote/rpcargs.h"

namespace {

// A failed step in the constructor is recorded with EXPECT and construction goes on, because the
// ASSERT macros of gtest return from the function and cannot be used in a constructor. The
// variables are flushed with QRXupdatemodel at once, so a test can use indices 0 to nvars - 1
// straight away.
struct Fix {
  QRXenv* env = nullptr;
  QRXmodel* m = nullptr;
  explicit Fix(int nvars = 8) {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    QRXsetintparam(env, "OutputFlag", 0);
    EXPECT_EQ(QRXstartenv(env), 0);
    EXPECT_EQ(QRXnewmodel(env, &m, "g", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    std::vector<double> ub(static_cast<std::size_t>(nvars), 10.0);
    EXPECT_EQ(QRXaddvars(m, nvars, 0, nullptr, nullptr, nullptr, nullptr, nullptr, ub.data(), nullptr, nullptr), 0);
    EXPECT_EQ(QRXupdatemodel(m), 0);
  }
  // The model goes before the environment it was created in.
  ~Fix() {
    QRXfreemodel(m);
    QRXfreeenv(env);
  }
  // Reads the stored records, so k has to be below Data->NumGenConstrs and constraints just added
  // are found here after QRXupdatemodel. The record stays owned by the model.
  GenConstrRecord* rec(int k) const { return m->Data->GenConstrs[k]; }
};

// The lookup by name is case-sensitive and gives -1 for no match, while the lookup by number gives
// a null pointer. Function types run from 8 to 16, so both ends and their outer neighbours 7 and
// 17 are tried.
TEST(GenTypes, NamesAndKinds) {
  EXPECT_EQ(genconstrs_type_from_name("OR"), 4);
  EXPECT_EQ(genconstrs_type_from_name("TAN"), 16);
  EXPECT_EQ(genconstrs_type_from_name("or"), -1);
  EXPECT_EQ(genconstrs_type_from_name("Or"), -1);
  EXPECT_EQ(genconstrs_type_from_name(""), -1);
  EXPECT_STREQ(genconstrs_type_name(6), "INDICATOR");
  EXPECT_EQ(genconstrs_type_name(17), nullptr);
  EXPECT_EQ(genconstrs_is_function_type(7), 0);
  EXPECT_EQ(genconstrs_is_function_type(8), 1);
  EXPECT_EQ(genconstrs_is_function_type(16), 1);
  EXPECT_EQ(genconstrs_is_function_type(17), 0);
}

TEST(GenQueue, GrowsAndKeepsTheOrder) {
  Fix f;
  // The remainders keep both indices within the eight variables and different from each other: k =
  // 7 gives 7 and 0.
  for (int k = 0; k < 129; ++k) ASSERT_EQ(QRXaddgenconstrAbs(f.m, nullptr, k % 8, (k + 1) % 8), 0);
  const GenConstrChanges* c = f.m->Pending->GenConstrs;
  ASSERT_NE(c, nullptr);
  // The exact capacity is checked, so another growth rule fails here even if count and order stay
  // right.
  EXPECT_EQ(c->Capacity, 154u);
  ASSERT_EQ(c->Count, 129);
  // Default names are already given in the queue, numbered from 0 in the order of the add calls.
  for (int k = 0; k < 129; ++k) EXPECT_EQ(std::string(c->Records[k]->StoredName), "GC" + std::to_string(k));
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  EXPECT_EQ(f.m->Data->NumGenConstrs, 129);
  // The last add had k = 128, and 128 % 8 = 0 is its first variable argument, which Var1 holds.
  EXPECT_EQ(f.rec(128)->Var1, 0);
  // The update uses up the queue, so c, taken before it, must not be read from here on.
  EXPECT_EQ(f.m->Pending->GenConstrs, nullptr);
}

TEST(GenChecks, PwlPointCodes) {
  // Each case holds the x values, the bounds of the variable and the expected code. The gap of
  // 1e-7 at the start gives 4 when the lower bound -1 lies below the first point 0, and passes
  // when the bound equals that point; 5 is the same rule at the upper end. Three points at one x
  // pass and a fourth gives 6. A single point gives 2, an x that goes down gives 1, an infinite x
  // gives 3.
  struct Case {
    std::vector<double> x;
    double lb, ub;
    int code;
  } cases[] = {
      {{0}, 0, 0, 2},
      {{0, 1e-7, 1}, -1, 1, 4},
      {{0, 1e-7, 1}, 0, 1, 0},
      {{0, 1, 1 + 1e-7}, 0, 5, 5},
      {{0, 1, 1 + 1e-7}, 0, 1 + 1e-7, 0},
      {{-1e30, 0}, -1e30, 0, 3},
      {{0, 1, 1, 1, 2}, 0, 2, 0},
      {{0, 1, 1, 1, 1, 2}, 0, 2, 6},
      {{0, 2, 1, 3}, 0, 3, 1},
  };
  for (const Case& c : cases) {
    // With all y at zero, the code depends on the x values and the bounds alone.
    std::vector<double> y(c.x.size(), 0.0);
    EXPECT_EQ(genconstrs_check_pwl_points(static_cast<int>(c.x.size()), c.x.data(), y.data(), c.lb, c.ub), c.code)
        << c.x.size() << " points, bounds " << c.lb << " " << c.ub;
  }
  // An infinite y gives the same code as an infinite x.
  const double x[] = {0, 1}, y[] = {0, -1e30};
  EXPECT_EQ(genconstrs_check_pwl_points(2, x, y, 0, 1), 3);
}

TEST(GenChecks, OptionAdjustments) {
  Fix f;
  SolverEnv* env = f.m->Env;
  // The options are passed by address because the check corrects some values in place and still
  // returns 0; NaN is an error instead.
  double pieces = 2.7, length = 0.0, error = 0.0;
  EXPECT_EQ(genconstrs_check_options(env, &pieces, &length, &error, -1), 0);
  EXPECT_EQ(pieces, 2.0);   // truncated; neither length nor error is looked at
  // Too many pieces are cut to the limit of 2e7, not refused.
  pieces = 3e7;
  EXPECT_EQ(genconstrs_check_options(env, &pieces, &length, &error, 0), 0);
  EXPECT_EQ(pieces, 20000000.0);
  pieces = std::nan("");
  EXPECT_EQ(genconstrs_check_options(env, &pieces, &length, &error, 0), QRX_ERROR_INVALID_ARGUMENT);
  // With a piece count of 1 the length is looked at, so its NaN is now an error.
  pieces = 1;
  length = std::nan("");
  EXPECT_EQ(genconstrs_check_options(env, &pieces, &length, &error, 0), QRX_ERROR_INVALID_ARGUMENT);
  // length still holds NaN from the step before, so the result 0 also shows that it is not looked
  // at when pieces is -2. The error 1e-8 is raised to 1e-6.
  pieces = -2;
  error = 1e-8;
  EXPECT_EQ(genconstrs_check_options(env, &pieces, &length, &error, 1), 0);
  EXPECT_EQ(error, 1e-6);
}

TEST(GenRead, NamesForWritersAndHiding) {
  Fix f;
  ASSERT_EQ(QRXaddgenconstrAbs(f.m, "a b:c", 0, 1), 0);
  ASSERT_EQ(QRXaddgenconstrAbs(f.m, nullptr, 0, 1), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  char buf[256];
  ASSERT_EQ(genconstrs_name(f.m, 0, buf), 0);
  // The space and the colon are both replaced by underscores in the name handed to the writers.
  EXPECT_STREQ(buf, "a_b_c");
  EXPECT_EQ(genconstrs_name(f.m, 2, buf), QRX_ERROR_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(genconstrs_name(f.m, 0, nullptr), QRX_ERROR_NULL_ARGUMENT);
  genconstrs_hide_names(f.m);
  ASSERT_EQ(genconstrs_name(f.m, 1, buf), 0);
  // A hidden name is replaced by one made from the index. This record was added without a name, so
  // its default would read GC1.
  EXPECT_STREQ(buf, "gen1");
  // A rename while hidden stays hidden; restoring shows the new name.
  char* nm[] = {const_cast<char*>("new")};
  ASSERT_EQ(QRXsetstrattrelement(f.m, "GenConstrName", 0, nm[0]), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  // The update has applied the rename, yet Name stays null; the new text shows up after the
  // restore below.
  EXPECT_EQ(f.rec(0)->Name, nullptr);
  genconstrs_restore_names(f.m);
  ASSERT_EQ(genconstrs_name(f.m, 0, buf), 0);
  EXPECT_STREQ(buf, "new");
}

TEST(GenRead, MarksStatsHashAndViolation) {
  Fix f;
  std::uint64_t h = 5;
  double stats[12];
  genconstrs_hash(f.m, &h);
  // Without general constraints the running hash comes back as it was passed in.
  EXPECT_EQ(h, 5u);
  genconstrs_coef_stats(f.m, stats);
  // The array holds six pairs of largest and smallest magnitude. An empty pair stays at 0 and
  // 1e100, start values that the first magnitude counted replaces.
  for (int k = 0; k < 12; k += 2) {
    EXPECT_EQ(stats[k], 0.0);
    EXPECT_EQ(stats[k + 1], 1e100);
  }
  const double px2[] = {0, 1}, py2[] = {5, 6}, py4[] = {0, 4, -0.5, 9};
  const int op[] = {1, 2, 1}, tv[] = {3};
  const double tc[] = {-0.25};
  ASSERT_EQ(QRXaddgenconstrAbs(f.m, nullptr, 6, 7), 0);
  ASSERT_EQ(QRXaddgenconstrPWL(f.m, nullptr, 0, 1, 2, px2, py2), 0);
  const double sorted4[] = {0, 1, 3, 9};
  ASSERT_EQ(QRXaddgenconstrPWL(f.m, nullptr, 0, 1, 4, sorted4, py4), 0);
  ASSERT_EQ(QRXaddgenconstrMax(f.m, nullptr, 0, 3, op, -7), 0);
  ASSERT_EQ(QRXaddgenconstrMin(f.m, nullptr, 0, 3, op, 1e30), 0);
  ASSERT_EQ(QRXaddgenconstrIndicator(f.m, nullptr, 4, 1, 1, tv, tc, '<', 0), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  genconstrs_coef_stats(f.m, stats);
  // The end points of a PWL are left out: x = 0, 1, 3, 9 gives 3 and 1, y = 0, 4, -0.5, 9 gives 4
  // and 0.5, and the two-point PWL adds nothing. The MAX constant -7 counts as 7, while the
  // infinite MIN constant is skipped. The coefficient -0.25 fills the fifth pair, and the
  // indicator's zero right-hand side leaves no trace.
  const double want[12] = {3, 1, 4, 0.5, 7, 7, 0, 1e100, 0.25, 0.25, 0, 1e100};
  for (int k = 0; k < 12; ++k) EXPECT_EQ(stats[k], want[k]) << k;

  // ABS folds its type and both variables: ((5 * 31 + 2) * 31 + 6) * 31 + 7.
  f.m->Data->NumGenConstrs = 1;   // only the ABS record
  h = 5;
  genconstrs_hash(f.m, &h);
  // The full count has to be back before the marking below, which must reach all six records.
  f.m->Data->NumGenConstrs = 6;
  EXPECT_EQ(h, 151070u);

  std::vector<int> flags(8, 0);
  // A null selection takes every constraint. A variable found in one constraint gets 0x100;
  // variable 2, in two, and variable 0, in four, both get 0x300, so the value is not a count of
  // uses.
  genconstrs_mark_vars(f.m, nullptr, flags.data());
  EXPECT_EQ(flags[0], 0x300);   // PWL, PWL, MAX, MIN
  EXPECT_EQ(flags[2], 0x300);   // MAX and MIN operand
  EXPECT_EQ(flags[3], 0x100);   // the indicator's term
  EXPECT_EQ(flags[5], 0);
  // One entry per constraint; here the ABS record alone is selected. Its two variables carry 0x100
  // each, which makes the sum 0x200.
  int sel[] = {1, 0, 0, 0, 0, 0};
  std::vector<int> only(8, 0);
  genconstrs_mark_vars(f.m, sel, only.data());
  EXPECT_EQ(only[6] + only[7], 0x200);

  const double x[] = {4, 1, 3, 2};
  const int o2[] = {1, 2};
  EXPECT_EQ(genconstrs_maxmin_violation(x, 0, 2, o2, nullptr, 0, 1), 1.0);    // 4 vs max(0, 1, 3)
  EXPECT_EQ(genconstrs_maxmin_violation(x, 0, 2, o2, nullptr, 10, -1), 3.0);  // min(10, 1, 3) = 1
  const double fac[] = {1, 2};
  // Factors go with the operands by position: max(0, 1 * 1, 2 * 3) = 6, and 4 misses it by 2.
  EXPECT_EQ(genconstrs_maxmin_violation(x, 0, 2, o2, fac, 0, 1), 2.0);
}

TEST(GenRemap, ListsShrinkWithTheirValues) {
  // The map gives the new index of each old one, with -1 for a removed variable. Entries 1 and 4
  // map to -1 and are dropped, and so is the entry that is itself -1, which must not be used to
  // index the map. 5, 2 and 0 become 3, 1 and 0 in their old order, with values 1, 3 and 6.
  const int map[] = {0, -1, 1, 2, -1, 3};
  int ind[] = {5, 1, 2, -1, 4, 0}, n = 6;
  double val[] = {1, 2, 3, 4, 5, 6};
  genconstrs_remap_list(map, &n, ind, val);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::vector<int>(ind, ind + 3), (std::vector<int>{3, 1, 0}));
  EXPECT_EQ(std::vector<double>(val, val + 3), (std::vector<double>{1, 3, 6}));
}

// ---------------------------------------------------------------- routine calls

struct Call {
  // The argument bytes are copied, so a call can be inspected after the callback has returned.
  // counts holds elements, not bytes.
  int target, routine;
  std::vector<int> types;
  std::vector<std::int64_t> counts;
  std::vector<std::vector<unsigned char>> data;
  // Decoded argument pointers into the copies.
  std::vector<const void*> pointers() const {
    std::vector<const void*> p;
    // An empty argument becomes an explicit null, since data() of an empty vector need not be
    // null. The pointers are good as long as this Call and its data stay in place.
    for (const auto& d : data) p.push_back(d.empty() ? nullptr : d.data());
    return p;
  }
  template <class T>
  T scalar(int k) const {
    // memcpy avoids reading a typed value through a byte buffer. T must have the size of the
    // captured element, and the argument must not be empty.
    T v;
    std::memcpy(&v, data[static_cast<std::size_t>(k)].data(), sizeof v);
    return v;
  }
  template <class T>
  std::vector<T> array(int k) const {
    std::vector<T> v(static_cast<std::size_t>(counts[static_cast<std::size_t>(k)]));
    // A count of zero skips the copy, whose source could be null.
    if (!v.empty()) std::memcpy(v.data(), data[static_cast<std::size_t>(k)].data(), v.size() * sizeof(T));
    return v;
  }
};

// Whatever is not listed counts as 8 bytes, so a new type of another size needs its own case, or
// capture would copy the wrong number of bytes.
std::size_t elem_size(int type) {
  switch (type) {
    case kRpcChar: case kRpcBytes: return 1;
    case kRpcInt: case kRpcIntArray: return 4;
    default: return 8;
  }
}

int capture(void* usr, int target, int routine, const RpcArgList* a) {
  Call c{target, routine, {}, {}, {}};
  for (int k = 0; k < a->Count; ++k) {
    const RpcArg& g = a->Args[k];
    c.types.push_back(g.Type);
    c.counts.push_back(g.Count);
    const auto* b = static_cast<const unsigned char*>(g.Data);
    // For null data the range runs from b to b + 0 and is empty, whatever the count says.
    c.data.emplace_back(b, b + (b ? static_cast<std::size_t>(g.Count) * elem_size(g.Type) : 0));
  }
  static_cast<std::vector<Call>*>(usr)->push_back(std::move(c));
  return 0;
}

// Captures calls for the length of a scope. The address of calls is registered, so an object must
// not be copied or moved; the destructor unregisters it before the vector is destroyed.
struct Captured {
  std::vector<Call> calls;
  Captured() { rpc_set_capture(capture, &calls); }
  ~Captured() { rpc_set_capture(nullptr, nullptr); }
};

TEST(GenRpc, BatchRecordedInOrder) {
  Fix f;
  // These four become stored records 0 to 3; what follows stays queued, since it is the queue that
  // gets encoded.
  for (int k = 0; k < 4; ++k) ASSERT_EQ(QRXaddgenconstrAbs(f.m, nullptr, k, 7), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  const int tv[] = {2, 3};
  const double tc[] = {1, -1};
  ASSERT_EQ(QRXaddgenconstrIndicator(f.m, "i1", 0, 1, 2, tv, tc, '<', 1), 0);
  ASSERT_EQ(QRXaddgenconstrIndicator(f.m, nullptr, 1, 0, 1, tv, tc, '=', 2), 0);
  int d0[] = {0};
  ASSERT_EQ(QRXdelgenconstrs(f.m, 1, d0), 0);
  ASSERT_EQ(QRXsetstrattrelement(f.m, "GenConstrName", 3, "three"), 0);
  // Without a session or recording the calls have nowhere to go.
  EXPECT_EQ(genconstrs_encode_all(f.m->Env, f.m, nullptr, f.m->Pending->GenConstrs), QRX_ERROR_NOT_SUPPORTED);
  Captured cap;
  // The refused attempt above left the queue whole, so the same changes can be encoded now.
  ASSERT_EQ(genconstrs_encode_all(f.m->Env, f.m, nullptr, f.m->Pending->GenConstrs), 0);
  // Two adds (132), one deletion (133) and one rename (134). The rename still carries index 3:
  // indices are sent as the caller gave them, not shifted by the deletion of 0.
  ASSERT_EQ(cap.calls.size(), 4u);
  EXPECT_EQ(cap.calls[0].routine, 132);
  EXPECT_EQ(cap.calls[0].target, 1);
  // Slots of an indicator: name, type, binary variable, its value, number of terms, indices,
  // coefficients, sense, right-hand side.
  EXPECT_EQ(cap.calls[0].types, (std::vector<int>{6, 1, 1, 1, 1, 7, 8, 0, 1 + 1}));
  EXPECT_EQ(cap.calls[0].counts[0], 3);   // "i1" and its NUL
  EXPECT_EQ(cap.calls[0].array<int>(5), (std::vector<int>{2, 3}));
  EXPECT_EQ(cap.calls[0].scalar<char>(7), '<');
  EXPECT_EQ(cap.calls[1].routine, 132);
  EXPECT_EQ(cap.calls[1].types.size(), 9u);
  // The default name counts stored and queued records: four stored and one queued before it give
  // 5.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cap.calls[1].data[0].data())), "GC5");
  EXPECT_EQ(cap.calls[2].routine, 133);
  EXPECT_EQ(cap.calls[2].scalar<int>(0), 1);
  EXPECT_EQ(cap.calls[2].array<int>(1), (std::vector<int>{0}));
  EXPECT_EQ(cap.calls[3].routine, 134);
  EXPECT_EQ(cap.calls[3].array<int>(1), (std::vector<int>{3}));
  // Five letters and the closing NUL.
  EXPECT_EQ(cap.calls[3].counts[2], 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cap.calls[3].data[2].data())), "three");
}

TEST(GenRpc, FunctionsOptionsAndHiddenNames) {
  Fix f;
  const double p[] = {3, 0, 1};
  ASSERT_EQ(QRXaddgenconstrAbs(f.m, "abs", 0, 1), 0);
  ASSERT_EQ(QRXaddgenconstrAbs(f.m, nullptr, 0, 1), 0);
  ASSERT_EQ(QRXaddgenconstrSin(f.m, nullptr, 0, 1, nullptr), 0);
  ASSERT_EQ(QRXaddgenconstrAbs(f.m, nullptr, 0, 1), 0);
  ASSERT_EQ(QRXaddgenconstrCos(f.m, nullptr, 0, 1, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  Captured cap;
  // Records: POLY with three coefficients and a 0; SIN with no coefficient argument;
  // a record whose names are hidden sends an empty name.
  ASSERT_EQ(QRXaddgenconstrPoly(f.m, nullptr, 2, 3, 3, p, nullptr), 0);
  GenConstrChanges* c = f.m->Pending->GenConstrs;
  c->Records[0]->Name = nullptr;
  ASSERT_EQ(genconstrs_encode_records(f.m->Env, nullptr, c->Records, c->Count), 0);
  ASSERT_EQ(genconstrs_encode_record(f.m->Env, nullptr, f.rec(2), 132), 0);
  ASSERT_EQ(cap.calls.size(), 2u);
  const Call& poly = cap.calls[0];
  ASSERT_EQ(poly.types.size(), 11u);
  // A hidden name is sent with length 0, without even a NUL.
  EXPECT_EQ(poly.counts[0], 0);
  EXPECT_EQ(poly.scalar<double>(4), 0.0);
  EXPECT_EQ(poly.scalar<int>(5), 3);
  EXPECT_EQ(poly.array<double>(6), (std::vector<double>{3, 0, 1}));
  EXPECT_EQ(poly.scalar<double>(10), -1.0);
  const Call& sin = cap.calls[1];
  // SIN has no coefficients, but slot 6 is still sent, empty, so the slots after it keep their
  // positions.
  EXPECT_EQ(sin.scalar<int>(5), 0);
  EXPECT_EQ(sin.counts[6], 0);
  EXPECT_TRUE(sin.data[6].empty());

  // The hidden-name record is rebuilt with a default name.
  std::vector<const void*> args = poly.pointers();
  GenConstrRecord* r = nullptr;
  ASSERT_EQ(genconstrs_record_from_args(f.m, &r, args.data()), 0);
  // Five stored records and the queued POLY come first, so the next default number is 6.
  EXPECT_STREQ(r->StoredName, "GC6");
  // The rebuilt record was never queued in the model, so it is freed here.
  genconstrs_free_record(f.m->Env, &r);

  // Options: two routine-142 calls, FuncPieces as a double.
  cap.calls.clear();
  QRXmodel* m = f.m;
  // Drops the queued POLY, so that the options alone are encoded next. c points into the old
  // queue, and poly, sin and args into the cleared calls; none of them may be used any more.
  model_reset_pending_changes(m);
  ASSERT_EQ(QRXsetintattrelement(m, "FuncPieces", 2, 5), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "FuncPieceRatio", 4, 0.5), 0);
  ASSERT_EQ(genconstrs_encode_all(m->Env, m, nullptr, m->Pending->GenConstrs), 0);
  ASSERT_EQ(cap.calls.size(), 2u);
  EXPECT_EQ(cap.calls[0].routine, 142);
  // The first slot selects the option, 0 for FuncPieces and 3 for FuncPieceRatio below; then come
  // the number of entries, the indices and the values.
  EXPECT_EQ(cap.calls[0].scalar<int>(0), 0);
  EXPECT_EQ(cap.calls[0].scalar<int>(1), 1);
  EXPECT_EQ(cap.calls[0].array<int>(2), (std::vector<int>{2}));
  EXPECT_EQ(cap.calls[0].array<double>(3), (std::vector<double>{5.0}));
  EXPECT_EQ(cap.calls[1].scalar<int>(0), 3);
  EXPECT_EQ(cap.calls[1].array<int>(2), (std::vector<int>{4}));
  EXPECT_EQ(cap.calls[1].array<double>(3), (std::vector<double>{0.5}));

  // IIS force values: routine 149 with indices and values.
  cap.calls.clear();
  model_reset_pending_changes(m);
  int list[] = {4, 1}, vals[] = {1, 0};
  ASSERT_EQ(QRXsetintattrlist(m, "IISGenConstrForce", 2, list, vals), 0);
  ASSERT_EQ(genconstrs_encode_all(m->Env, m, nullptr, m->Pending->GenConstrs), 0);
  ASSERT_EQ(cap.calls.size(), 1u);
  EXPECT_EQ(cap.calls[0].routine, 149);
  // The entries go out sorted by index, and each value moves with its index: 4, 1 with 1, 0
  // becomes 1, 4 with 0, 1.
  EXPECT_EQ(cap.calls[0].array<int>(1), (std::vector<int>{1, 4}));
  EXPECT_EQ(cap.calls[0].array<int>(2), (std::vector<int>{0, 1}));
}

TEST(GenRpc, DecodedRecordsMatchTheOriginalsAndAreChecked) {
  Fix a, b;
  const int op[] = {1, 2}, tv[] = {3, 4};
  const double tc[] = {2, -3}, px[] = {0, 1, 2}, py[] = {1, 0, 1}, p[] = {1, -2, 0.5};
  ASSERT_EQ(QRXaddgenconstrMax(a.m, "mx", 0, 2, op, 2.5), 0);
  ASSERT_EQ(QRXaddgenconstrNorm(a.m, nullptr, 0, 2, op, 2), 0);
  ASSERT_EQ(QRXaddgenconstrIndicator(a.m, nullptr, 5, 0, 2, tv, tc, '>', 7), 0);
  ASSERT_EQ(QRXaddgenconstrPWL(a.m, nullptr, 6, 7, 3, px, py), 0);
  ASSERT_EQ(QRXaddgenconstrPoly(a.m, nullptr, 6, 7, 3, p, "FuncPieces=-1 FuncPieceError=0.01"), 0);
  ASSERT_EQ(QRXaddgenconstrLogA(a.m, nullptr, 6, 7, 2.0, nullptr), 0);
  ASSERT_EQ(QRXaddgenconstrOr(a.m, nullptr, 0, 2, op), 0);
  ASSERT_EQ(QRXupdatemodel(a.m), 0);
  {
    Captured cap;
    ASSERT_EQ(genconstrs_encode_records(a.m->Env, nullptr, a.m->Data->GenConstrs, 7), 0);
    ASSERT_EQ(cap.calls.size(), 7u);
    for (const Call& c : cap.calls) {
      std::vector<const void*> args = c.pointers();
      // Each captured call is replayed as an add to b, whose variables have the same indices as
      // those of a.
      ASSERT_EQ(genconstrs_decode_add(b.m, args.data()), 0);
    }
    // A remote read answers from the reply's arguments.
    std::vector<const void*> args = cap.calls[2].pointers();
    int bin = -1, n = -1, ind[2];
    double rhs = 0;
    char sense = 0;
    GenConstrOut o;
    o.Var1 = &bin;
    o.Count = &n;
    o.Ind = ind;
    o.Sense = &sense;
    o.Scalar = &rhs;
    // The third record is the indicator with two terms, which is why ind has room for two.
    ASSERT_EQ(genconstrs_decode_get(b.m, args.data(), kGenIndicator, o), 0);
    EXPECT_EQ(bin, 5);
    EXPECT_EQ(ind[1], 4);
    EXPECT_EQ(sense, '>');
    EXPECT_EQ(rhs, 7.0);
    // A reply whose type differs from the requested one is refused.
    EXPECT_EQ(genconstrs_decode_get(b.m, args.data(), kGenMax, o), QRX_ERROR_INVALID_ARGUMENT);
  }
  ASSERT_EQ(QRXupdatemodel(b.m), 0);
  std::uint64_t ha = 0, hb = 0;
  // The hash reads stored records, so b had to be updated first. The name is compared on its own
  // below, as the hash of an ABS above was made of type and variables alone.
  genconstrs_hash(a.m, &ha);
  genconstrs_hash(b.m, &hb);
  EXPECT_EQ(ha, hb);
  EXPECT_STREQ(b.rec(0)->StoredName, "mx");

  // Copies through the adders give the same records again.
  Fix c;
  ASSERT_EQ(genconstrs_add_records(c.m, 7, a.m->Data->GenConstrs), 0);
  ASSERT_EQ(QRXupdatemodel(c.m), 0);
  std::uint64_t hc = 0;
  genconstrs_hash(c.m, &hc);
  EXPECT_EQ(ha, hc);

  // A rebuilt record passes the checks of an add call: repeated terms fail.
  const int name_len = 0, type = kGenIndicator, bv = 0, bval = 1, cnt = 2, rep[] = {4, 4};
  const double coef[] = {1, 2}, r = 0;
  const char s = '<';
  // The slots are in the order of a captured indicator call, with null for the empty name.
  // Variable 4 appears twice in rep, which has to be rejected.
  const void* bad[] = {nullptr, &type, &bv, &bval, &cnt, rep, coef, &s, &r};
  (void)name_len;
  EXPECT_EQ(genconstrs_decode_add(b.m, bad), QRX_ERROR_DUPLICATES);
}

}  // namespace
