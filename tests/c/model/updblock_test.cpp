// The update block written from a model's queued changes: the frame, which sub-records
// appear, in which order, and the arguments they carry, read back through the capture
// of routine calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/model.h"
#include "model/updblock.h"
#include "quorix_c.h"
#include "remote/rpc.h"
#include "remote/rpcargs.h"

namespace {

// One recorded routine call. The vectors types, counts and data run in parallel, indexed by
// argument position, with the payloads kept as raw bytes.
struct Call {
  int routine;
  std::vector<int> types;
  std::vector<std::int64_t> counts;
  std::vector<std::vector<unsigned char>> data;
  template <class T>
  std::vector<T> array(int k) const {
    // Counts are in elements, not bytes, so T must have the size of the argument's element type.
    // An empty array skips the copy, as its pointers may be null.
    std::vector<T> v(static_cast<std::size_t>(counts[static_cast<std::size_t>(k)]));
    if (!v.empty()) std::memcpy(v.data(), data[static_cast<std::size_t>(k)].data(), v.size() * sizeof(T));
    return v;
  }
  template <class T>
  T scalar(int k) const {
    T v;
    std::memcpy(&v, data[static_cast<std::size_t>(k)].data(), sizeof v);
    return v;
  }
};

// Receives each routine call in place of a remote side; usr is the vector of recorded calls.
// Returning 0 reports success, so the writer goes on to the next record.
int capture(void* usr, int, int routine, const RpcArgList* a) {
  Call c{routine, {}, {}, {}};
  for (int k = 0; k < a->Count; ++k) {
    const RpcArg& g = a->Args[k];
    c.types.push_back(g.Type);
    c.counts.push_back(g.Count);
    const auto* b = static_cast<const unsigned char*>(g.Data);
    // The payload is copied because the tests read it after the writer has returned. A null
    // argument keeps its count but gets no bytes.
    c.data.emplace_back(b, b + (b ? rpc_payload_size(g.Type, g.Count) : 0));
  }
  static_cast<std::vector<Call>*>(usr)->push_back(std::move(c));
  return 0;
}

// Records what updblock_write sends for a model whose queued changes are known exactly: make
// applies everything first, the test queues its changes, and write captures the resulting block.
class UpdateBlock : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
    rpc_set_capture(capture, &calls_);
  }
  void TearDown() override {
    // Removed before anything is freed, so no further call can be recorded into a vector that is
    // about to go away.
    rpc_set_capture(nullptr, nullptr);
    QRXfreemodel(m_);
    QRXfreeenv(env_);
  }
  // n continuous variables and one row x0 + ... >= 1, applied.
  void make(int n) {
    std::vector<double> obj(static_cast<std::size_t>(n), 1.0);
    ASSERT_EQ(QRXnewmodel(env_, &m_, "blk", n, obj.data(), nullptr, nullptr, nullptr, nullptr), 0);
    std::vector<int> ind(static_cast<std::size_t>(n));
    std::vector<double> val(static_cast<std::size_t>(n), 1.0);
    for (int j = 0; j < n; ++j) ind[static_cast<std::size_t>(j)] = j;
    ASSERT_EQ(QRXaddconstr(m_, n, ind.data(), val.data(), '>', 1.0, "r0"), 0);
    // Applied here so that the new row does not appear in the blocks under test.
    ASSERT_EQ(QRXupdatemodel(m_), 0);
  }
  int write() {
    // Drops earlier recordings, so calls_ holds exactly one block and its indices start at the
    // opening record.
    calls_.clear();
    const UpdateSink sink{m_->Env, nullptr, kRpcHandle, &m_};
    return updblock_write(m_, sink);
  }
  std::vector<int> routines() const {
    std::vector<int> r;
    for (const Call& c : calls_) r.push_back(c.routine);
    return r;
  }
  QRXenv* env_ = nullptr;
  QRXmodel* m_ = nullptr;
  std::vector<Call> calls_;
};

// Without changes even the frame, routines 7 and 8, is left out.
TEST_F(UpdateBlock, NothingQueuedWritesNothing) {
  make(3);
  ASSERT_EQ(write(), 0);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(UpdateBlock, ObjectiveChangesTravelInIndexOrder) {
  make(8);
  // Queued as 5 then 2, to show that the block sorts by index.
  ASSERT_EQ(QRXsetdblattrelement(m_, "Obj", 5, 50.0), 0);
  ASSERT_EQ(QRXsetdblattrelement(m_, "Obj", 2, 20.0), 0);
  ASSERT_EQ(write(), 0);
  // 7 opens the block and 8 closes it; the objective record 108 stands between them.
  ASSERT_EQ(routines(), (std::vector<int>{7, 108, 8}));
  EXPECT_EQ(calls_[0].types, (std::vector<int>{kRpcHandle}));
  const Call& c = calls_[1];
  EXPECT_EQ(c.types, (std::vector<int>{kRpcInt, kRpcIntArray, kRpcDoubleArray}));
  EXPECT_EQ(c.scalar<int>(0), 2);
  EXPECT_EQ(c.array<int>(1), (std::vector<int>{2, 5}));
  EXPECT_EQ(c.array<double>(2), (std::vector<double>{20.0, 50.0}));
}

TEST_F(UpdateBlock, OneNameChangeCarriesEveryPosition) {
  make(1000);
  ASSERT_EQ(QRXsetstrattrelement(m_, "VarName", 1, "renamed"), 0);
  ASSERT_EQ(write(), 0);
  ASSERT_EQ(routines(), (std::vector<int>{7, 118, 8}));
  const Call& c = calls_[1];
  // The index list names just the changed position, while the string block below has one string
  // for each of the 1000 variables.
  EXPECT_EQ(c.array<int>(1), (std::vector<int>{1}));
  // 999 empty names (a NUL each) and "renamed" with its NUL.
  ASSERT_EQ(c.counts[2], 999 + 8);
  std::vector<char*> names(1000);
  // A copy, because the unpacking takes a writable buffer and the recorded call is const.
  std::vector<unsigned char> block = c.data[2];
  ASSERT_EQ(rpc_unpack_strings(1000, reinterpret_cast<char*>(block.data()), c.counts[2], names.data()), 0);
  int empty = 0;
  // An empty string unpacks to a null pointer, not to a pointer to "".
  for (char* n : names) empty += n == nullptr;
  EXPECT_EQ(empty, 999);
  ASSERT_NE(names[1], nullptr);
  EXPECT_STREQ(names[1], "renamed");
}

// A warm basis is not used up by an update: it is still written afterwards, with its own frame,
// though no other change is queued.
TEST_F(UpdateBlock, WarmBasisAloneIsFramed) {
  make(2);
  int vb[] = {0, -1}, cb[] = {-1};
  ASSERT_EQ(QRXsetintattrarray(m_, "VBasis", 0, 2, vb), 0);
  ASSERT_EQ(QRXsetintattrarray(m_, "CBasis", 0, 1, cb), 0);
  ASSERT_EQ(QRXupdatemodel(m_), 0);  // nothing queued besides the basis
  ASSERT_EQ(write(), 0);
  ASSERT_EQ(routines(), (std::vector<int>{7, 129, 8}));
  EXPECT_EQ(calls_[1].scalar<int>(0), 1);
  // The two variable statuses come first, then the one row status, in a single array.
  EXPECT_EQ(calls_[1].array<int>(1), (std::vector<int>{0, -1, -1}));
}

// Sub-records of several kinds come out in the block's fixed order, whatever the order
// of the calls that queued them.
TEST_F(UpdateBlock, MixedChangesKeepTheFixedOrder) {
  make(4);
  ASSERT_EQ(QRXsetstrattrelement(m_, "VarName", 0, "a"), 0);
  ASSERT_EQ(QRXsetcharattrelement(m_, "VType", 3, 'B'), 0);
  ASSERT_EQ(QRXsetdblattr(m_, "ObjCon", 2.5), 0);
  ASSERT_EQ(QRXsetdblattrelement(m_, "UB", 1, 7.0), 0);
  ASSERT_EQ(QRXsetdblattrelement(m_, "RHS", 0, 3.0), 0);
  ASSERT_EQ(QRXsetintattr(m_, "ModelSense", -1), 0);
  int del[] = {2};
  ASSERT_EQ(QRXdelvars(m_, 1, del), 0);
  ASSERT_EQ(QRXaddvar(m_, 0, nullptr, nullptr, 1.0, 0.0, 4.0, 'I', "new"), 0);
  ASSERT_EQ(write(), 0);
  // Eight changes give eight records inside the frame, one each. The name queued first comes out
  // last as 118, while the variable added last comes out second as 101.
  EXPECT_EQ(routines(), (std::vector<int>{7, 100, 101, 121, 106, 107, 111, 112, 118, 8}));
  const Call& add = calls_[2];
  EXPECT_EQ(add.scalar<int>(0), 1);
  // The entry count and the column starts travel as size types, not as plain integers.
  EXPECT_EQ(add.types[1], kRpcSize);
  EXPECT_EQ(add.types[2], kRpcSizeArray);
  EXPECT_EQ(add.array<char>(5), (std::vector<char>{'I'}));
  const Call& bnd = calls_[4];
  // The bound record opens with two counts, here no lower and one upper bound; the upper indices
  // are argument 3 and the upper values argument 5.
  EXPECT_EQ(bnd.scalar<int>(0), 0);
  EXPECT_EQ(bnd.scalar<int>(1), 1);
  EXPECT_EQ(bnd.array<int>(3), (std::vector<int>{1}));
  EXPECT_EQ(bnd.array<double>(5), (std::vector<double>{7.0}));
}

}  // namespace
