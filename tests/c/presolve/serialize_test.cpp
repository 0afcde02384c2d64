// Transfer record of a presolve state: the hand-worked layout of a small state, seeded
// random states built through every pusher (pack, unpack, pack again give the same
// bytes; the copy postsolves and crushes as the original), and records cut short,
// lengthened or with bytes flipped, which must fail cleanly or give a usable state.
#include <cstring>
#include <random>
#include <vector>

#include "prep_fixture.h"
#include "presolve/lppost.h"
#include "presolve/lppost_dual.h"
#include "presolve/prepadd.h"
#include "presolve/preplog.h"
#include "presolve/serialize.h"
#include "runtime/malloc.h"

namespace {

using preptest::PrepTest;

// Sizes, packs and trims one record; nearly all tests start from its result. It checks with EXPECT
// because gtest's ASSERT macros return without a value and so compile only in void functions.
std::vector<unsigned char> pack(const PresolveState* st) {
  const std::int64_t size = serialize_presolve_size(st);
  EXPECT_GT(size, 0);
  // The 16 extra bytes filled with 0xAB act as a fence: a pack that writes more than the size
  // function announced changes one of them.
  std::vector<unsigned char> buf(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)) + 16, 0xAB);
  EXPECT_EQ(serialize_presolve_pack(st, buf.data()), 0);
  // Nothing written past the computed size.
  for (std::size_t k = static_cast<std::size_t>(size); k < buf.size(); ++k) EXPECT_EQ(buf[k], 0xAB);
  buf.resize(static_cast<std::size_t>(size));
  return buf;
}

// Copies the bytes out instead of casting the pointer, because fields are packed without
// alignment: the doubles at 132, 140 and 156 are not on multiples of 8.
template <class T>
T at(const std::vector<unsigned char>& b, std::size_t off) {
  T v;
  std::memcpy(&v, b.data() + off, sizeof(T));
  return v;
}

class SerializeTest : public PrepTest {
 protected:
  // The base class goes last because the three frees still need env_. Pointers that a test never
  // filled are still null here.
  void TearDown() override {
    preputil_free_presolve_state(env_, &st_);
    preputil_free_presolve_state(env_, &copy_);
    preputil_free_working_model(env_, &w_);
    PrepTest::TearDown();
  }
  PresolveWork* w_ = nullptr;
  PresolveState* st_ = nullptr;
  PresolveState* copy_ = nullptr;
};

// Pins the byte offsets with 2 rows and 3 columns. The row map sits at 100 to 107, the column map
// at 108 to 119, and the reductions begin at 128 + 8 + 12 = 148. Any change of layout must change
// these numbers too.
TEST_F(SerializeTest, SmallStateLayout) {
  ASSERT_EQ(preputil_create_working_model(env_, 2, 3, 0, 256, 1, &w_), 0);
  w_->is_mip = 1;
  ASSERT_EQ(preputil_push_fixed_column(env_, w_, 1, 2.5), 0);
  // Column 1, fixed above, and row 1 are gone, hence their -1; columns 0 and 2 become 0 and 1.
  st_ = preptest::seal_records(env_, w_, {0, -1, 1}, {0, -1});
  st_->status = 7;
  st_->n_tightened = 4;
  st_->obj_constant = -3.0;
  const auto b = pack(st_);
  // 128 + 4 R + 4 C + 16 for the type-1 reduction.
  ASSERT_EQ(b.size(), 164u);
  EXPECT_EQ(at<std::uint64_t>(b, 0), 164u);
  EXPECT_EQ(at<int>(b, 8), 7);
  EXPECT_EQ(at<int>(b, 20), 3);  // C
  EXPECT_EQ(at<int>(b, 24), 2);  // R
  EXPECT_EQ(at<int>(b, 28), 4);
  EXPECT_EQ(at<int>(b, 100), 0);  // row map
  EXPECT_EQ(at<int>(b, 104), -1);
  // 100 + 4 * 2 for the row map + 4 * 2 for the first two column entries = 116.
  EXPECT_EQ(at<int>(b, 116), 1);  // last column-map entry
  EXPECT_EQ(at<int>(b, 120), 0);  // no inverse map
  EXPECT_EQ(at<int>(b, 124), 0);  // no crush map
  EXPECT_EQ(at<int>(b, 128), -1);  // flattened records not built
  EXPECT_EQ(at<double>(b, 132), -3.0);
  EXPECT_EQ(at<double>(b, 140), 1e30);
  // The reduction takes 16 bytes: its type, then the column (1), then the value 2.5, ending
  // exactly at 164.
  EXPECT_EQ(at<int>(b, 148), 1);
  EXPECT_EQ(at<int>(b, 152), 1);
  EXPECT_EQ(at<double>(b, 156), 2.5);

  ASSERT_EQ(serialize_presolve_unpack(env_, b.data(), static_cast<std::int64_t>(b.size()), &copy_), 0);
  ASSERT_NE(copy_->head, nullptr);
  EXPECT_EQ(copy_->head->next, nullptr);
  // Comparing the repacked bytes covers the fields that are not checked one by one.
  EXPECT_EQ(pack(copy_), b);
}

// With an empty stack the record ends right after the fixed part and the maps: 128 + 4 for one row
// + 8 for two columns = 140 bytes. The swapped column map {1, 0} would expose an unpack that fills
// in the identity.
TEST_F(SerializeTest, StateWithoutReductions) {
  ASSERT_EQ(preputil_create_working_model(env_, 1, 2, 0, 256, 1, &w_), 0);
  st_ = preptest::seal_records(env_, w_, {1, 0}, {0});
  const auto b = pack(st_);
  EXPECT_EQ(b.size(), 128u + 4 + 8);
  ASSERT_EQ(serialize_presolve_unpack(env_, b.data(), static_cast<std::int64_t>(b.size()), &copy_), 0);
  EXPECT_EQ(copy_->head, nullptr);
  EXPECT_EQ(copy_->col_map[0], 1);
  EXPECT_EQ(pack(copy_), b);
}

// Indices the readers use unconditionally must be real: a forcing row's kept column,
// the model's row count within the working rows. A sound copy refuses every dual use.
TEST_F(SerializeTest, UnsoundIndicesAndPrimalOnlyCopies) {
  ASSERT_EQ(preputil_create_working_model(env_, 2, 3, 0, 256, 1, &w_), 0);
  const int cols[3] = {0, 1, 2};
  const double coefs[3] = {1, 2, 3};
  ASSERT_EQ(preputil_push_forcing_row(env_, w_, 1, 2, cols, coefs, 1.0), 0);
  st_ = preptest::seal_records(env_, w_, {0, 1, -1}, {0, -1});
  // Points into the sealed state itself, so the loop below can alter the record in place and pack
  // it again.
  auto* fr = static_cast<RecForcingRow*>(st_->head->payload);
  ASSERT_EQ(st_->head->type, kRecForcingRow);

  const auto good = pack(st_);
  ASSERT_EQ(serialize_presolve_unpack(env_, good.data(), static_cast<std::int64_t>(good.size()), &copy_), 0);
  // Packing leaves the original able to serve duals; only the unpacked copy is marked primal_only,
  // and both dual entry points must then answer 10005.
  EXPECT_EQ(st_->primal_only, 0);
  EXPECT_EQ(copy_->primal_only, 1);
  std::vector<double> x(3, 0.0), s(2, 0.0), d(3, 0.0), y(2, 0.0);
  EXPECT_EQ(lppost_dual_records(env_, copy_, nullptr, DualVectors{x.data(), s.data(), d.data(), y.data(), nullptr,
                                                                  nullptr}),
            10005);
  EXPECT_EQ(prepadd_crush_dual_start(env_, copy_, y.data(), s.data()), 10005);
  // Released here because the loop below unpacks into the same pointer.
  preputil_free_presolve_state(env_, &copy_);

  struct Case {
    const char* name;
    int keep_col, forced_col, orig_rows;
    int rc;
  };
  // A forced column of -1 is accepted, while a kept column of -1 is refused with 10003. The last
  // case claims 3 model rows where the working model has 2.
  for (const Case& c : {Case{"forced column gone", 0, -1, 2, 0}, Case{"kept column gone", -1, 1, 2, 10003},
                        Case{"more model rows than working rows", 0, 1, 3, 10003}}) {
    fr->cols[0] = c.keep_col;
    fr->cols[1] = c.forced_col;
    st_->orig_rows = c.orig_rows;
    const auto b = pack(st_);
    EXPECT_EQ(serialize_presolve_unpack(env_, b.data(), static_cast<std::int64_t>(b.size()), &copy_), c.rc) << c.name;
    // A refused record must leave the output pointer null, an accepted one must set it.
    EXPECT_EQ(copy_ == nullptr, c.rc != 0) << c.name;
    preputil_free_presolve_state(env_, &copy_);
  }
  fr->cols[0] = 0;
  fr->cols[1] = 1;
  st_->orig_rows = 2;
}

// ---- Seeded random states through every pusher ----

struct RandomCase {
  // Drives build(); the round-trip test draws its vectors from seed + 1, a stream apart from the
  // one that built the state.
  unsigned seed;
  bool mip;   // MIP presolve (compact records) or LP presolve (full forms, merged columns)
  bool maps;  // with inverse and crush maps built
};

// build() leaves a sealed state in st_ whose stack holds records of all types in mixed order. The
// indices are in range but otherwise arbitrary, so the state stands for no meaningful model; tests
// compare original and copy, not against expected solutions.
class RandomStates : public SerializeTest, public ::testing::WithParamInterface<RandomCase> {
 protected:
  static constexpr int kCols = 14, kRows = 6, kExtra = 4;

  // Takes the case as an argument instead of calling GetParam(), so that Malformed, whose tests
  // have no parameter, can use it. A failed ASSERT in here only leaves build(), so callers must
  // check HasFatalFailure().
  void build(const RandomCase& c) {
    std::mt19937 gen(c.seed);
    auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); };
    // Gives 0 to n - 1, so it can serve directly as an index into an array of n.
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(gen); };
    ASSERT_EQ(preputil_create_working_model(env_, kRows, kCols, 256, 4096, 1, &w_), 0);
    // Must be set before the pushes, since the form of the records, and whether merged columns get
    // a record at all, depends on it.
    w_->is_mip = c.mip ? 1 : 0;
    w_->q_diag = static_cast<double*>(malloc_calloc(env_, kCols, sizeof(double)));
    for (int j = 0; j < kCols; ++j) {
      // Lower bounds are 0, -1 or -2 and upper bounds 1 to 5, so the bounds never cross and the
      // values from 0 to 1 fixed below lie inside them.
      w_->lb[j] = -pick(3);
      w_->ub[j] = 1 + pick(5);
      w_->obj[j] = uni(-2, 2);
      w_->q_diag[j] = j % 3 == 0 ? uni(0.5, 1.5) : 0.0;
    }
    for (int i = 0; i < kRows; ++i) {
      w_->rhs[i] = uni(-5, 5);
      for (int j = 0; j < kCols; ++j)
        if (pick(3) == 0) {
          // The shift by +4 or -4 keeps the magnitude between 1 and 7, so no coefficient comes out
          // as zero or close to it.
          ASSERT_EQ(preputil_add_nonzero(env_, w_, i, j, nullptr, uni(-3, 3) + 4 * (pick(2) * 2 - 1)), 0);
        }
    }
    // 14 / 2 + 4 = 11, which must agree with kept + kExtra further down: pushers given pick(P)
    // store presolved column indices that have to exist in the sealed state.
    const int P = kCols / 2 + kExtra;  // kept columns and the added ones
    auto col = [&] { return pick(kCols); };
    auto row = [&] { return pick(kRows); };
    // Three rounds put records of the same type at different depths of the stack, with other types
    // between them.
    for (int round = 0; round < 3; ++round) {
      for (int type = 1; type <= kRecordTypes; ++type) {
        int rc = 0;
        // Drawn independently, so a column may appear twice in one record.
        std::vector<int> cols{col(), col(), col()};
        std::vector<double> coefs{uni(-2, 2), uni(-2, 2), uni(-2, 2)};
        switch (type) {
          case kRecFixed: rc = preputil_push_fixed_column(env_, w_, col(), uni(0, 1)); break;
          case kRecSubstituted: {
            const int r = row();
            rc = preputil_push_column_substitution(env_, w_, 0, col(), r, w_->row_head[r], 3, uni(-1, 1), 2.0);
            break;
          }
          case kRecRowDefined: rc = preputil_push_row_defined_value(env_, w_, col(), pick(3), uni(0, 1)); break;
          case kRecParallelCols:
            rc = preputil_push_parallel_columns(env_, w_, col(), col(), pick(2), 0, -1, 3, 2, uni(0.5, 2));
            break;
          case kRecDualHandover: rc = preputil_push_record_5(env_, w_, row(), row(), uni(0.5, 2)); break;
          case kRecImpliedBound:
            rc = preputil_push_record_6(env_, w_, 1 + pick(2), col(), col(), row(), uni(0, 1), uni(1, 2), uni(1, 2));
            break;
          case kRecSingletonRow: rc = preputil_push_record_7(env_, w_, col(), row(), 1, uni(1, 2), uni(0, 3)); break;
          case kRecDualRatio: continue;  // pushed by the forcing-row pass only: built below by hand
          case kRecAffineColumn: rc = preputil_push_affine_column(env_, w_, col(), uni(-1, 1), uni(0.5, 2)); break;
          case kRecSlackColumn: rc = preputil_push_record_10(env_, w_, row(), col()); break;
          // pick(14 / 3) gives 0 to 3, hence column 0, 3, 6 or 9: multiples of 3 are the columns
          // that got a nonzero q_diag above.
          case kRecFixedQuadratic: rc = preputil_push_fixed_column_quadratic(env_, w_, 3 * pick(kCols / 3), 1.0); break;
          case kRecSemicontSplit: rc = preputil_push_semicont_split(env_, w_, col(), pick(P), 1 + pick(2)); break;
          case kRecParallelRows:
            // Stays below kExtra, the number of split slacks the state is given after sealing.
            rc = preputil_push_parallel_row(env_, w_, row(), row(), pick(kExtra), uni(1, 2), uni(1, 2));
            break;
          case kRecIneqSlack: rc = preputil_push_ineq_slack(env_, w_, pick(P), row()); break;
          case kRecQuadraticDef:
            rc = preputil_push_quadratic_definition(env_, w_, col(), uni(-1, 1), 2, cols.data(), coefs.data(), 1,
                                                    cols.data() + 1, cols.data() + 2, coefs.data() + 2);
            break;
          case kRecComplementary: rc = preputil_push_record_16(env_, w_, col(), col()); break;
          case kRecFunctionDef:
            rc = preputil_push_genconstr_value(env_, w_, col(), 3, cols.data(), coefs.data(), pick(3), pick(2),
                                               uni(0, 1));
            break;
          case kRecClassAggregated: rc = preputil_push_index_list(env_, w_, col(), 3, cols.data()); break;
          case kRecForcingRow: rc = preputil_push_forcing_row(env_, w_, 1, 2, cols.data(), coefs.data(), uni(0, 2)); break;
          case kRecMergedColumns:
            rc = preputil_push_merged_columns(env_, w_, row(), col(), col(), col(), col(), uni(0.5, 2), uni(0.5, 2),
                                              uni(1, 2), uni(1, 2));
            break;
          default: break;
        }
        ASSERT_EQ(rc, 0) << "type " << type;
      }
      // A type-8 record laid out as the pool lays out the others.
      auto* rec = static_cast<ReductionRecord*>(preplog_pool_alloc(env_, w_->pool, 64 + 40));
      // With 8-byte pointers the record's type, payload and next fill 24 bytes, so the payload
      // starts there. The two column indices take bytes 64 to 71 and the two doubles 72 to 87,
      // within the 104 allocated.
      auto* p = reinterpret_cast<RecDualRatio*>(reinterpret_cast<char*>(rec) + 24);
      *p = {uni(0.5, 2), row(), 2, reinterpret_cast<int*>(reinterpret_cast<char*>(rec) + 64),
            reinterpret_cast<double*>(reinterpret_cast<char*>(rec) + 72)};
      p->cols[0] = col();
      p->cols[1] = col();
      p->coefs[0] = p->coefs[1] = uni(-1, 1);
      *rec = {kRecDualRatio, p, w_->stack_head};
      // Comes after the record has taken the old head as its next; the other way round it would
      // point to itself.
      w_->stack_head = rec;
    }
    std::vector<int> col_map(kCols), row_map(kRows);
    int kept = 0;
    // Even columns are kept and numbered 0 to 6. Odd ones get -1, -2 or -3, so the transfer has to
    // preserve the exact negative value and not just the sign.
    for (int j = 0; j < kCols; ++j) col_map[j] = j % 2 == 0 ? kept++ : -1 - pick(3);
    for (int i = 0; i < kRows; ++i) row_map[i] = i % 3 == 0 ? -1 : i;
    // Passes 7 kept + 4 added = 11 presolved columns explicitly, because the column map alone
    // accounts for only 7.
    st_ = preptest::seal_records(env_, w_, col_map, row_map, kept + kExtra);
    st_->n_split_slacks = kExtra;
    st_->n_semicont = 2;
    st_->is_quadratic = 1;
    st_->n_added_qconv = 1;
    if (c.maps) {
      ASSERT_EQ(prepadd_build_crush_map(env_, st_), 0);
      ASSERT_EQ(prepadd_build_inverse_column_map(env_, st_, kept + kExtra), 0);
    }
  }

  // Reads the original's type-1 and type-2 records as the copy has them: compact.
  void as_compact(PresolveState* st) {
    // Changes the records in place, so the state must have been packed before if its original
    // bytes are still needed.
    for (ReductionRecord* r = st->head; r; r = r->next) {
      if (r->type == kRecFixed) static_cast<RecFixed*>(r->payload)->form = kFormCompact;
      if (r->type == kRecSubstituted) static_cast<RecSubstituted*>(r->payload)->form = kFormCompact;
    }
  }
};

// Bitwise equality, NaN included.
void expect_same(const std::vector<double>& a, const std::vector<double>& b) {
  // ASSERT rather than EXPECT: with different lengths the memcmp below would read past the shorter
  // array.
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0);
}

// First checks the copy's structure, then postsolves random points through both states, then
// crushes random points through both. The points need not be feasible, since only agreement
// counts.
TEST_P(RandomStates, RoundTripPostsolveAndCrush) {
  const RandomCase c = GetParam();
  build(c);
  if (HasFatalFailure()) return;
  const auto b = pack(st_);
  ASSERT_EQ(serialize_presolve_unpack(env_, b.data(), static_cast<std::int64_t>(b.size()), &copy_), 0);
  EXPECT_EQ(pack(copy_), b);
  EXPECT_EQ(copy_->inv_col_map != nullptr, c.maps);
  EXPECT_EQ(copy_->crush_map != nullptr, c.maps);
  // The sender had flattened its records (building the crush map does): so has the copy.
  EXPECT_EQ(copy_->n_flat, c.maps ? st_->n_flat : -1);
  // Bit t is set once a record of type t has been seen in the copy.
  int types = 0;
  for (const ReductionRecord* r = copy_->head; r; r = r->next) {
    types |= 1 << r->type;
    // Holds for LP cases as well, where the original was pushed in full form: the record carries
    // only the compact one.
    if (r->type == kRecFixed) {
      EXPECT_EQ(static_cast<const RecFixed*>(r->payload)->form, kFormCompact);
    }
    if (r->type == kRecSubstituted) {
      EXPECT_EQ(static_cast<const RecSubstituted*>(r->payload)->form, kFormCompact);
    }
  }
  for (int t = 1; t <= kRecordTypes; ++t) {
    // Merged columns are a record of their own only where duals are kept.
    if (t == kRecMergedColumns && c.mip) continue;
    // Guards the test itself: a type that build() stopped producing would otherwise go untested
    // unnoticed.
    EXPECT_TRUE(types & (1 << t)) << "type " << t;
  }

  std::mt19937 gen(c.seed + 1);
  std::uniform_real_distribution<double> u(-3, 3);
  const int P = st_->n_presolved_cols;
  for (int trial = 0; trial < 5; ++trial) {
    std::vector<double> px(static_cast<std::size_t>(P));
    for (double& v : px) v = u(gen);
    std::vector<double> x1(kCols, 0.0), x2(kCols, 0.0);
    ASSERT_EQ(lppost_uncrush_primal(env_, st_, px.data(), x1.data(), kCols), 0);
    ASSERT_EQ(lppost_uncrush_primal(env_, copy_, px.data(), x2.data(), kCols), 0);
    expect_same(x1, x2);
  }
  // Crush reads the type-1 and type-2 forms: the original as the copy holds them.
  as_compact(st_);
  // Unpacks afresh from the bytes taken before as_compact(), so the crush starts from a copy
  // exactly as received.
  preputil_free_presolve_state(env_, &copy_);
  ASSERT_EQ(serialize_presolve_unpack(env_, b.data(), static_cast<std::int64_t>(b.size()), &copy_), 0);
  // Only the original gets its map built here. The copy has to build its own inside
  // prepadd_crush_primal, and the comparison of crush_map after the loop reads the result.
  if (!c.maps) {
    // Maps built on demand agree too.
    ASSERT_EQ(prepadd_build_crush_map(env_, st_), 0);
  }
  for (int trial = 0; trial < 5; ++trial) {
    std::vector<double> x(kCols);
    // The first trial has every value present; in later ones each entry is unavailable with a
    // chance of one in five, which exercises the incomplete paths.
    for (double& v : x) v = trial == 0 || std::uniform_int_distribution<int>(0, 4)(gen) ? u(gen) : kCrushUnavailable;
    // Both outputs start from the same 7.0, so an entry that only one of the two calls writes
    // shows up as a difference.
    std::vector<double> y1(static_cast<std::size_t>(P), 7.0), y2 = y1;
    // Different start values, so that two calls which both fail to set the flag cannot pass as
    // equal.
    int inc1 = -1, inc2 = -2;
    ASSERT_EQ(prepadd_crush_primal(env_, st_, nullptr, nullptr, x.data(), y1.data(), &inc1, nullptr), 0);
    ASSERT_EQ(prepadd_crush_primal(env_, copy_, nullptr, nullptr, x.data(), y2.data(), &inc2, nullptr), 0);
    expect_same(y1, y2);
    EXPECT_EQ(inc1, inc2);
  }
  for (int j = 0; j < kCols; ++j) EXPECT_EQ(copy_->crush_map[j], st_->crush_map[j]) << j;
  EXPECT_EQ(copy_->n_inexpressible, st_->n_inexpressible);
}

// Covers MIP and LP, each with and without maps: seeds 1, 2 and 5 are MIP, and 2, 4, 5 and 6 have
// maps.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomStates,
                         ::testing::Values(RandomCase{1, true, false}, RandomCase{2, true, true},
                                           RandomCase{3, false, false}, RandomCase{4, false, true},
                                           RandomCase{5, true, true}, RandomCase{6, false, true}),
                         [](const auto& info) {
                           // Yields names such as MipMaps2; the seed keeps them unique, as gtest
                           // requires.
                           return std::string(info.param.mip ? "Mip" : "Lp") + (info.param.maps ? "Maps" : "") +
                                  std::to_string(info.param.seed);
                         });

// ---- Malformed records ----

class Malformed : public RandomStates {
 protected:
  void SetUp() override {
    RandomStates::SetUp();
    // LP with maps gives the richest record: merged columns are present, and so are both optional
    // maps.
    build({11, false, true});
    if (HasFatalFailure()) return;
    good_ = pack(st_);
    // 128 + 4 * 6 + 12 * 14 = 320 bytes before the first reduction, with the optional maps
    // included. A record cut below this can never be complete.
    header_ = 128 + 4 * kRows + 12 * kCols;
  }
  // 0 with a state that postsolves and crushes inside its arrays, or a clean failure.
  int try_unpack(const std::vector<unsigned char>& b) {
    PresolveState* s = nullptr;
    const int rc = serialize_presolve_unpack(env_, b.data(), static_cast<std::int64_t>(b.size()), &s);
    if (rc != 0) {
      // Other codes count as a failure of the test, so damage may not surface as some unrelated
      // error.
      EXPECT_TRUE(rc == 10003 || rc == 10001) << rc;
      EXPECT_EQ(s, nullptr);
      return rc;
    }
    // Taken from the unpacked state and not from kCols, because altered bytes may have changed the
    // dimensions of a record that was still accepted.
    const int C = s->work_cols, P = s->n_presolved_cols;
    // Keeps a record that claims huge dimensions from making the test allocate vectors to match.
    if (C <= 1 << 16 && P <= 1 << 16) {
      // At least one element, so that data() points to real storage even when a dimension is 0.
      std::vector<double> px(static_cast<std::size_t>(std::max(P, 1)), 1.0), x(static_cast<std::size_t>(std::max(C, 1)));
      EXPECT_EQ(lppost_uncrush_primal(env_, s, px.data(), x.data(), C), 0);
      std::vector<double> y(px.size());
      int inc = 0;
      const int crc = prepadd_crush_primal(env_, s, nullptr, nullptr, x.data(), y.data(), &inc, nullptr);
      // Crushing may also answer 20000 on an altered state, whereas the postsolve above has to
      // succeed.
      EXPECT_TRUE(crc == 0 || crc == 20000) << crc;
    }
    preputil_free_presolve_state(env_, &s);
    return 0;
  }
  std::vector<unsigned char> good_;
  std::size_t header_ = 0;
};

TEST_F(Malformed, TruncatedAndLengthened) {
  ASSERT_FALSE(good_.empty());
  EXPECT_EQ(try_unpack({good_.begin(), good_.end() - 1}), 10003);
  EXPECT_EQ(std::string(QRXgeterrormsg(env_)), "Malformed presolve transfer record (" +
                                                    std::to_string(good_.size() - 1) + " bytes)");
  // Tries every prefix, from empty to one byte short. The length stated in the first 8 bytes no
  // longer matches, so each must be refused.
  for (std::size_t n = 0; n < good_.size(); ++n) {
    std::vector<unsigned char> cut(good_.begin(), good_.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(try_unpack(cut), 10003) << n;
    // The same length stated in the record: the maps no longer fit, or the stack ends
    // inside a reduction (or, cut between two, holds fewer of them).
    if (n >= 8) {
      // Overwrites the stated length, which needs at least 8 bytes, so that the refusal has to
      // come from the contents and not from the length comparison.
      const std::uint64_t len = n;
      std::memcpy(cut.data(), &len, 8);
      if (n < header_) {
        EXPECT_EQ(try_unpack(cut), 10003) << n;
      } else {
        // No fixed result: a cut exactly between two reductions is a valid shorter record.
        // try_unpack() still checks that either outcome is consistent.
        try_unpack(cut);
      }
    }
  }
  // Bytes behind the record, with the old size and with the new one.
  for (std::size_t extra : {1u, 3u, 4u, 9u, 64u}) {
    std::vector<unsigned char> longer = good_;
    longer.resize(good_.size() + extra, 0);
    EXPECT_EQ(try_unpack(longer), 10003) << extra;
    const std::uint64_t len = longer.size();
    std::memcpy(longer.data(), &len, 8);
    // A matching length does not help: the added zeros form no reduction, as types start at 1.
    EXPECT_EQ(try_unpack(longer), 10003) << extra;
  }
}

TEST_F(Malformed, FlippedBytes) {
  ASSERT_FALSE(good_.empty());
  int refused = 0;
  for (std::size_t k = 0; k < good_.size(); ++k) {
    // Inverts the whole byte, then only its top bit, then only its lowest: large changes, sign
    // changes and off-by-one values.
    for (unsigned char mask : {0xFFu, 0x80u, 0x01u}) {
      std::vector<unsigned char> bad = good_;
      bad[k] ^= mask;
      refused += try_unpack(bad) != 0;
      // Stops at the first failure, as several thousand similar inputs would bury the message.
      if (HasFailure()) return;
    }
  }
  // Many flips, such as those inside a double, are legitimately accepted, so single results are
  // not fixed; but if none were refused, the validation would not be working.
  EXPECT_GT(refused, 0);
  // Many bytes at once.
  std::mt19937 gen(5);
  for (int trial = 0; trial < 2000; ++trial) {
    std::vector<unsigned char> bad = good_;
    // Positions may coincide and a new byte may equal the old one, so a trial can even reproduce
    // the good record; hence no expected code.
    for (int f = 0; f < 4; ++f) bad[gen() % bad.size()] = static_cast<unsigned char>(gen());
    try_unpack(bad);
    if (HasFailure()) return;
  }
}

TEST_F(Malformed, RefusedAllocations) {
  ASSERT_FALSE(good_.empty());
  each_refusal([&] {
    PresolveState* s = nullptr;
    const int rc = serialize_presolve_unpack(env_, good_.data(), static_cast<std::int64_t>(good_.size()), &s);
    if (rc != 0) {
      // A failed unpack must release what it had built and hand out nothing, so the free below
      // sees either a complete state or null.
      EXPECT_EQ(s, nullptr);
    }
    preputil_free_presolve_state(env_, &s);
    return rc;
  });
}

}  // namespace
