// Search-state transfer on a remote model against scripted loopback answers: the
// statistics come from routine 48's slots in their order, routine 49 carries the
// values to set, and routine 55's presolve-state records are unpacked, a malformed
// one failing the call with nothing handed out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mip/mipstate_xfer.h"
#include "mip/pcostset.h"
#include "model/model.h"
#include "presolve/preplog.h"
#include "presolve/serialize.h"
#include "quorix_c.h"
#include "remote_fixture.h"
#include "remote_replies.h"
#include "runtime/malloc.h"
#include "session_client.h"

namespace {

using remotetest::answer;
using remotetest::arr;
using remotetest::dbl;
using remotetest::hex;
using remotetest::ints;
using remotetest::kWorker;
using remotetest::reply;

// Writes each byte as two lowercase hex digits, so the bytes 0a ff become "0aff" and the result is
// 2n characters long. The cast to unsigned char keeps a byte above 7f from being sign-extended
// into more digits than b holds.
std::string hex_of(const void* p, std::size_t n) {
  std::string s;
  char b[3];
  for (std::size_t k = 0; k < n; ++k) {
    std::snprintf(b, sizeof b, "%02x", static_cast<const unsigned char*>(p)[k]);
    s += b;
  }
  return s;
}

class RemoteXfer : public remotetest::ClientTest {
 protected:
  RemoteXfer() : ClientTest(false) {}
  // The answers are scripted before the environment starts, because starting it and creating the
  // model already talk to the server. A fatal failure here skips the test body, but TearDown still
  // runs.
  void SetUp() override {
    ClientTest::SetUp();
    remotetest::script_session(*server_, url());
    server_->script("PUT", kWorker, "sync=true&cmd=3", "[" + answer(reply(3, ints({0, 11, 12}))) + "]");
    server_->script("PUT", kWorker, "sync=true&cmd=5", "[" + answer(reply(5, "")) + ", " + answer(reply(5, "")) + "]");
    set("ComputeServer", url());
    ASSERT_EQ(QRXstartenv(env_), 0) << error();
    ASSERT_EQ(QRXnewmodel(env_, &model_, "m", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0) << error();
  }
  // model_ is still null when SetUp stopped early, hence the check. The model goes before the base
  // class takes down its environment.
  void TearDown() override {
    if (model_) QRXfreemodel(model_);
    ClientTest::TearDown();
  }
  // The public handle is the internal model under another type, which lets the tests call the
  // internal transfer functions directly.
  SolverModel* model() const { return reinterpret_cast<SolverModel*>(model_); }
  // The model's own environment, used to allocate and free states and lists here instead of env_.
  SolverEnv* menv() const { return model()->Env; }
  // The record of a state over 2 rows and 3 columns with one fixed column.
  std::string small_record() {
    // Zeroed memory leaves the fields not set below at 0 or null, so the packer sees them as
    // absent.
    auto* st = static_cast<PresolveState*>(malloc_calloc(menv(), 1, sizeof(PresolveState)));
    st->work_cols = st->orig_cols = 3;
    st->work_rows = st->orig_rows = 2;
    st->n_presolved_cols = 2;
    st->n_flat = -1;
    // Column 1 is the removed one: columns 0 and 2 become 0 and 1, which agrees with
    // n_presolved_cols = 2. Of the rows, row 0 stays and row 1 maps to -1.
    int cols[] = {0, -1, 1}, rows[] = {0, -1};
    // The maps are borrowed stack arrays, needed until the packing is done. That is why the state
    // is released with plain malloc_free below and not with preputil_free_presolve_state.
    st->col_map = cols;
    st->row_map = rows;
    // The packer is given no buffer length, so the size computed here must cover what it writes
    // for the same state.
    std::vector<unsigned char> b(static_cast<std::size_t>(serialize_presolve_size(st)));
    EXPECT_EQ(serialize_presolve_pack(st, b.data()), 0);
    malloc_free(menv(), st);
    return hex_of(b.data(), b.size());
  }
  QRXmodel* model_ = nullptr;
};

TEST_F(RemoteXfer, StatisticsInTheirSlots) {
  // Meter k holds 100 + k, so a shifted or partly copied block shows: slot 21 must read 121.
  double meters[kMipSearchMeters];
  for (int k = 0; k < kMipSearchMeters; ++k) meters[k] = 100.0 + k;
  std::string values;
  for (double v : {1.5, 2.5, 3.5, 4.5, 5.0, 6.0}) values += ", " + dbl(v);
  // The reply starts with status 0 and 33 columns. The values after them differ from one another,
  // so two swapped slots fail a check below. The meters travel last, as one block of raw bytes.
  server_->script("PUT", kWorker, "sync=true&cmd=48",
                  "[" + answer(reply(48, ints({0, 33}) + values + ", " + ints({7}) + ", " + dbl(8.0) + ", " +
                                             dbl(9.0) + ", " + dbl(10.0) + ", " + ints({1}) + ", " + dbl(0.5) +
                                             ", " + dbl(-2.0) + ", " + hex(hex_of(meters, sizeof meters)))) +
                      "]");
  server_->script("PUT", kWorker, "sync=true&cmd=49", "[" + answer(reply(49, ints({0}))) + "]");
  MipSearchStats st{};
  ASSERT_EQ(mipstate_export_stats(model(), &st), 0) << QRXgetmerrormsg(model_);
  EXPECT_EQ(st.columns, 33);
  EXPECT_EQ(st.objective, 1.5);
  EXPECT_EQ(st.bound, 2.5);
  EXPECT_EQ(st.bound_c, 3.5);
  EXPECT_EQ(st.store_bound, 4.5);
  EXPECT_EQ(st.nodes, 5.0);
  EXPECT_EQ(st.open, 6.0);
  EXPECT_EQ(st.cuts, 7);
  EXPECT_EQ(st.tree_start, 8.0);
  EXPECT_EQ(st.iterations, 9.0);
  EXPECT_EQ(st.root_iterations, 10.0);
  EXPECT_EQ(st.var_branch, 1);
  EXPECT_EQ(st.obj_step, 0.5);
  EXPECT_EQ(st.obj_offset, -2.0);
  EXPECT_EQ(st.meters[21], 121.0);
  // Checks the returned status alone; the values sent with routine 49 are not looked at here.
  EXPECT_EQ(mipstate_import_stats(model(), meters, 5, 8, 9), 0) << QRXgetmerrormsg(model_);
}

TEST_F(RemoteXfer, PresolveChainRecords) {
  const std::string good = small_record();
  // The first answer holds status 0 and the number of records, 2. The records follow as separate
  // replies of the same routine, collected by the GET, one state in each.
  server_->script("PUT", kWorker, "sync=true&cmd=55", "[" + answer(reply(55, ints({0, 2}))) + "]");
  server_->script("GET", kWorker, "all=true",
                  "[" + answer(reply(55, ints({0}) + ", " + hex(good))) + ", " +
                      answer(reply(55, ints({0}) + ", " + hex(good))) + "]");
  int count = 0;
  PresolveState** list = nullptr;
  ASSERT_EQ(mipstate_export_presolve_chain(model(), &count, &list), 0) << QRXgetmerrormsg(model_);
  ASSERT_EQ(count, 2);
  for (int k = 0; k < count; ++k) {
    ASSERT_NE(list[k], nullptr);
    EXPECT_EQ(list[k]->work_cols, 3);
    // Entry 2 of the packed map {0, -1, 1}: the map came through the record unchanged.
    EXPECT_EQ(list[k]->col_map[2], 1);
    // The caller owns what was handed out: first each state, then the list that held them, all in
    // the model's environment.
    preputil_free_presolve_state(menv(), &list[k]);
  }
  malloc_free(menv(), list);
}

// Routine 50 answers the server search's table. One over another column count than the
// caller's arrays is refused as the local export refuses it (10005); arrays of two
// lengths are no table at all (10022).
TEST_F(RemoteXfer, PseudocostTableOverAnotherColumnCount) {
  // Status 0, threshold 4, reliability 8, then the total 1.5 and the maximum 2.5.
  const std::string head = ints({0, 4, 8}) + ", " + dbl(1.5) + ", " + dbl(2.5) + ", ";
  // Six counts and six sums are two entries per column, so this table covers 3 columns.
  const std::string three = head + arr(7, "1, 2, 3, 4, 5, 6") + ", " + arr(8, "1, 2, 3, 4, 5, 6");
  const std::string uneven = head + arr(7, "1, 2, 3, 4") + ", " + arr(8, "1, 2, 3, 4, 5, 6");
  // The answers are used in order, one per export call below: the good table, the uneven one, the
  // good one again.
  server_->script("PUT", kWorker, "sync=true&cmd=50",
                  "[" + answer(reply(50, three)) + ", " + answer(reply(50, uneven)) + ", " +
                      answer(reply(50, three)) + "]");
  // Six entries are enough for the 3-column call at the end. The -1 fill shows whether a refused
  // call wrote anything.
  std::vector<int> counts(6, -1);
  std::vector<double> sums(6, -1);
  int threshold = 0, reliability = 0;
  double total = 0, maximum = 0;
  EXPECT_EQ(pcostset_export(model(), 2, &threshold, &reliability, &total, &maximum, counts.data(), sums.data()),
            10005);
  EXPECT_NE(std::string(QRXgetmerrormsg(model_)).find("3 columns, not 2"), std::string::npos)
      << QRXgetmerrormsg(model_);
  EXPECT_EQ(counts, std::vector<int>(6, -1));
  // The four counts alone would fit the 2 columns asked for; the six sums beside them are what
  // makes the table invalid.
  EXPECT_EQ(pcostset_export(model(), 2, &threshold, &reliability, &total, &maximum, counts.data(), sums.data()),
            10022);
  // The same table as in the first call is accepted once the caller's column count matches it.
  ASSERT_EQ(pcostset_export(model(), 3, &threshold, &reliability, &total, &maximum, counts.data(), sums.data()), 0)
      << QRXgetmerrormsg(model_);
  EXPECT_EQ(threshold, 4);
  EXPECT_EQ(reliability, 8);
  EXPECT_EQ(total, 1.5);
  EXPECT_EQ(maximum, 2.5);
  EXPECT_EQ(counts, std::vector<int>({1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(sums, std::vector<double>({1, 2, 3, 4, 5, 6}));
}

// The second record cut short: the call fails and hands nothing out.
TEST_F(RemoteXfer, MalformedChainRecord) {
  const std::string good = small_record();
  // Two characters make a byte, so dropping 8 characters cuts 4 whole bytes and leaves valid hex;
  // the fault lies in the record, not in its text.
  const std::string cut = good.substr(0, good.size() - 8);
  server_->script("PUT", kWorker, "sync=true&cmd=55", "[" + answer(reply(55, ints({0, 2}))) + "]");
  server_->script("GET", kWorker, "all=true",
                  "[" + answer(reply(55, ints({0}) + ", " + hex(good))) + ", " +
                      answer(reply(55, ints({0}) + ", " + hex(cut))) + "]");
  // Starts at -1 so that the 0 checked below must have been written by the failing call.
  int count = -1;
  PresolveState** list = nullptr;
  // The first record is good, so the failure comes after one state could already be unpacked, and
  // even that one must not reach the caller.
  EXPECT_EQ(mipstate_export_presolve_chain(model(), &count, &list), 10003);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(list, nullptr);
}

}  // namespace
