// Node files: the packed record read back into a node (a record built here by hand,
// byte by byte), unsound records refused, and whole searches that spill their worst
// nodes to files and read them back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "log_lines.h"
#include "mip/node.h"
#include "mip/nodefile.h"
#include "mip/store_fixture.h"
#include "quorix_c.h"
#include "scratch_files.h"

namespace {

// ---- Records ----

TEST(NodeFileRecordSize, SizeIsHeadBasisChangesListsPadded) {
  // 93 head bytes, 13 per change, 4 per list entry, 4 per basis word of (2 columns +
  // rows) bits, rounded up to a multiple of 4.
  EXPECT_EQ(nodefile_record_size(10, 0, 1, 0, 0), 108u);   // 106
  EXPECT_EQ(nodefile_record_size(10, 0, 0, 1, 0), 100u);   // 97
  EXPECT_EQ(nodefile_record_size(10, -3, 0, 0, 1), 100u);  // no basis for b <= 0
  EXPECT_EQ(nodefile_record_size(16, 3, 2, 1, 1), 136u);   // 93 + 2 words + 26 + 8 = 135
}

// A record of the small store model (4 columns) with the given parts, written field
// by field at the documented offsets.
struct Record {
  std::int32_t owner = -1, col = 2, depth = 3, status = 0, b = 0;
  char dir = '<';
  double seq = 7, value = 0.5, key = -20, relax = -21, bound = -21.5, estimate = -19;
  std::vector<std::uint32_t> basis;
  std::vector<std::tuple<char, std::int32_t, double>> changes{{'<', 2, 0.0}, {'=', 3, 1.0}};
  std::vector<std::int32_t> zero{0}, one{1};
  std::int64_t length_delta = 0;

  std::vector<unsigned char> bytes() const {
    std::size_t len = 93 + 4 * basis.size() + 13 * changes.size() + 4 * (zero.size() + one.size());
    len = (len + 3) / 4 * 4;
    std::vector<unsigned char> p(len + 64, 0);
    auto put = [&p](std::size_t at, auto v) { std::memcpy(p.data() + at, &v, sizeof v); };
    put(0, static_cast<std::uint64_t>(static_cast<std::int64_t>(len) + length_delta));
    put(8, owner);
    put(12, static_cast<std::int32_t>(zero.size()));
    put(16, static_cast<std::int32_t>(one.size()));
    put(20, static_cast<std::int32_t>(changes.size()));
    put(24, seq);
    put(32, std::int32_t{1});
    put(36, col);
    put(40, value);
    p[48] = static_cast<unsigned char>(dir);
    put(49, key);
    put(57, depth);
    put(61, status);
    put(65, relax);
    put(73, bound);
    put(81, estimate);
    put(89, b);
    std::size_t at = 93;
    for (std::uint32_t w : basis) put(at, w), at += 4;
    for (const auto& [s, j, v] : changes) {
      p[at] = static_cast<unsigned char>(s);
      put(at + 1, j);
      put(at + 5, v);
      at += 13;
    }
    for (std::int32_t j : zero) put(at, j), at += 4;
    for (std::int32_t j : one) put(at, j), at += 4;
    p.resize(len);
    return p;
  }
};

class NodeFileRecords : public storetest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    state_of(storetest::small_model());
  }
  int unpack(const std::vector<unsigned char>& p, MipNode** out, std::size_t* used) {
    return nodefile_unpack_node(s_, p.data(), p.size(), used, out);
  }
};

TEST_F(NodeFileRecords, RecordBecomesAFreshNodeWithItsBounds) {
  Record rec;
  rec.b = 2;                       // 4 columns, 2 rows: 10 bits, one word
  rec.basis = {0x40000000u};       // column 0 at status -1, the rest basic
  const auto bytes = rec.bytes();
  MipNode* n = nullptr;
  std::size_t used = 0;
  ASSERT_EQ(unpack(bytes, &n, &used), 0);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(used, bytes.size());
  EXPECT_EQ(n->parent, nullptr);
  EXPECT_EQ(n->depth, 3);
  EXPECT_EQ(n->data->depth, 3);
  EXPECT_EQ(n->lower_bound, -21.5);
  EXPECT_EQ(n->lp_obj, -21);
  EXPECT_EQ(n->data->key, -20);
  EXPECT_EQ(n->data->estimate, -19);
  EXPECT_EQ(n->data->branch_col, 2);
  EXPECT_EQ(n->data->branch_dir, '<');
  EXPECT_EQ(n->creator, 1);
  EXPECT_EQ(n->creator_seq, 7);
  EXPECT_EQ(n->data->basis_rows, 2);
  ASSERT_NE(n->data->packed_basis, nullptr);
  EXPECT_EQ(n->data->packed_basis[0], 0x40000000u);
  ASSERT_EQ(node_setup_bounds(n, nullptr), 0);
  n->data->keeps_bounds = 1;
  const double* lb = node_lower_bounds(n);
  const double* ub = node_upper_bounds(n);
  // x0 <= 0 (zero list), x1 >= 1 (one list), x2 <= 0, x3 = 1.
  EXPECT_EQ(ub[0], 0);
  EXPECT_EQ(lb[1], 1);
  EXPECT_EQ(ub[2], 0);
  EXPECT_EQ(lb[3], 1);
  EXPECT_EQ(ub[3], 1);
  EXPECT_EQ(lb[0], 0);
  EXPECT_EQ(ub[1], 1);
  node_release(menv(), &n);
}

struct BadCase {
  const char* name;
  void (*spoil)(Record&);
  std::size_t cut;  // bytes taken off the end of the buffer
};

class BadRecords : public NodeFileRecords, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadRecords, RefusedWithoutANode) {
  Record rec;
  if (GetParam().spoil) GetParam().spoil(rec);
  auto bytes = rec.bytes();
  bytes.resize(bytes.size() - std::min(bytes.size(), GetParam().cut));
  QRXenv* e = qenv();  // taken first: taking it clears the message
  const long before = budget_.live.load();
  MipNode* n = nullptr;
  std::size_t used = 0;
  EXPECT_EQ(nodefile_unpack_node(s_, bytes.data(), bytes.size(), &used, &n), 10019);
  EXPECT_EQ(n, nullptr);
  EXPECT_EQ(budget_.live.load(), before);
  EXPECT_STREQ(QRXgeterrormsg(e), "Unable to extract node data from node file");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadRecords,
    ::testing::Values(BadCase{"Truncated", nullptr, 4}, BadCase{"Tiny", nullptr, 1000},
                      BadCase{"LengthNotCounts", [](Record& r) { r.length_delta = 4; }, 0},
                      BadCase{"LengthNotMultipleOf4", [](Record& r) { r.length_delta = -1; }, 0},
                      BadCase{"Owner", [](Record& r) { r.owner = 3; }, 0},
                      BadCase{"ChangeColumn", [](Record& r) { std::get<1>(r.changes[0]) = 4; }, 0},
                      BadCase{"NegativeColumn", [](Record& r) { r.zero[0] = -1; }, 0},
                      BadCase{"ListColumn", [](Record& r) { r.one[0] = 1 << 30; }, 0},
                      BadCase{"ChangeSense", [](Record& r) { std::get<0>(r.changes[1]) = 'x'; }, 0},
                      BadCase{"BranchSense", [](Record& r) { r.dir = 0; }, 0},
                      BadCase{"BranchColumn", [](Record& r) { r.col = 9; }, 0},
                      BadCase{"Status", [](Record& r) { r.status = 99; }, 0},
                      BadCase{"Depth", [](Record& r) { r.depth = -2; }, 0},
                      BadCase{"NanValue", [](Record& r) { std::get<2>(r.changes[0]) = std::nan(""); }, 0},
                      // A basis claimed but not stored: the counts need one more word.
                      BadCase{"BasisRowsWithoutWords", [](Record& r) { r.b = 2; }, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Searches ----

// A strongly correlated knapsack over 40 binaries in four rows (seeded: each profit is
// the item's mean weight plus 10), maximised and solved to a zero gap; without
// presolve, cuts and heuristics its tree holds many open nodes.
void build_knapsack(QRXenv* env, QRXmodel** out) {
  constexpr int n = 40, m = 4;
  std::uint64_t g = 12345;
  auto draw = [&g](int lo, int hi) {
    g = g * 6364136223846793005ull + 1442695040888963407ull;
    return lo + static_cast<int>((g >> 33) % static_cast<std::uint64_t>(hi - lo + 1));
  };
  std::vector<double> w(static_cast<std::size_t>(n * m));
  for (double& v : w) v = draw(20, 60);
  ASSERT_EQ(QRXnewmodel(env, out, "knap", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  for (int j = 0; j < n; ++j) {
    double mean = 0;
    for (int i = 0; i < m; ++i) mean += w[static_cast<std::size_t>(i * n + j)] / m;
    ASSERT_EQ(QRXaddvar(*out, 0, nullptr, nullptr, std::floor(mean) + 10, 0, 1, QRX_BINARY, nullptr), 0);
  }
  for (int i = 0; i < m; ++i) {
    std::vector<int> ind(n);
    double sum = 0;
    for (int j = 0; j < n; ++j) {
      ind[static_cast<std::size_t>(j)] = j;
      sum += w[static_cast<std::size_t>(i * n + j)];
    }
    ASSERT_EQ(QRXaddconstr(*out, n, ind.data(), w.data() + i * n, '<', std::floor(sum / 2), nullptr), 0);
  }
  ASSERT_EQ(QRXsetintattr(*out, "ModelSense", QRX_MAXIMIZE), 0);
  ASSERT_EQ(QRXupdatemodel(*out), 0);
  QRXenv* e = QRXgetenv(*out);
  ASSERT_EQ(QRXsetintparam(e, "Presolve", 0), 0);
  ASSERT_EQ(QRXsetintparam(e, "Cuts", 0), 0);
  ASSERT_EQ(QRXsetdblparam(e, "Heuristics", 0), 0);
  ASSERT_EQ(QRXsetdblparam(e, "MIPGap", 0), 0);
  ASSERT_EQ(QRXsetintparam(e, "Threads", 1), 0);
}

struct Outcome {
  int rc = -1;
  int status = -1;
  double obj = 0;
  double nodes = 0;
  bool dir_left = false;  // the watched directory exists after the solve (model not freed)
};

class NodeFileSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
    saved_ = nodefile_batch_bytes;
    // Batches of a few dozen nodes, so that a small tree spills.
    nodefile_batch_bytes = 8000;
  }
  void TearDown() override {
    nodefile_batch_bytes = saved_;
    if (HasFailure())
      for (const auto& l : log_.lines) std::printf("  | %s\n", l.c_str());
    QRXfreeenv(env_);
  }
  // A restart drops the open nodes, and with them the files a test may be watching.
  bool no_restarts_ = false;
  // Solves the knapsack; dir (when given) with NodefileStart 0.
  Outcome solve(const std::string* dir, QRXcallback cb = nullptr, void* usr = nullptr, int threads = 1) {
    QRXmodel* m = nullptr;
    build_knapsack(env_, &m);
    Outcome o;
    if (!m) return o;
    QRXenv* e = QRXgetenv(m);
    EXPECT_EQ(QRXsetintparam(e, "Threads", threads), 0);
    EXPECT_EQ(QRXsetlogcallbackfuncenv(e, &testlog::LogLines::callback, &log_), 0);
    if (no_restarts_) {
      EXPECT_EQ(QRXsetdblparam(e, "QUOR_PAR_MIPLIM", 1e100), 0);
    }
    if (dir) {
      EXPECT_EQ(QRXsetdblparam(e, "NodefileStart", 0), 0);
      EXPECT_EQ(QRXsetstrparam(e, "NodefileDir", dir->c_str()), 0);
    }
    if (cb) {
      EXPECT_EQ(QRXsetcallbackfunc(m, cb, usr), 0);
    }
    o.rc = QRXoptimize(m);
    o.dir_left = !watch_.empty() && std::filesystem::exists(watch_);
    if (o.rc != 0) {
      message_ = QRXgeterrormsg(e);
    } else {
      EXPECT_EQ(QRXgetintattr(m, "Status", &o.status), 0);
      EXPECT_EQ(QRXgetdblattr(m, "ObjVal", &o.obj), 0);
      EXPECT_EQ(QRXgetdblattr(m, "NodeCount", &o.nodes), 0);
    }
    QRXfreemodel(m);
    return o;
  }
  QRXenv* env_ = nullptr;
  double saved_ = 0;
  testlog::LogLines log_;
  std::string message_;
  std::string watch_;
};

// One worker, and two in rounds (the store is spilled and read back at the merges).
class NodeFileThreads : public NodeFileSearch, public ::testing::WithParamInterface<int> {};

TEST_P(NodeFileThreads, SpillingSearchEndsAsTheOneInMemory) {
  const int threads = GetParam();
  testfiles::ScratchDir scratch;
  const Outcome plain = solve(nullptr, nullptr, nullptr, threads);
  ASSERT_EQ(plain.rc, 0);
  ASSERT_EQ(plain.status, QRX_OPTIMAL);
  ASSERT_GT(plain.nodes, 200);
  // An older directory stays as it is; the search takes the next free name.
  const std::string dir = scratch.path("nodes");
  std::filesystem::create_directories(dir + "/qrxnodes0");
  testfiles::write_text(dir + "/qrxnodes0/keep", "x");
  log_.lines.clear();
  watch_ = dir + "/qrxnodes1";
  const Outcome spilled = solve(&dir, nullptr, nullptr, threads);
  EXPECT_FALSE(spilled.dir_left);
  ASSERT_EQ(spilled.rc, 0);
  EXPECT_TRUE(log_.has("Created node file directory '" + dir + "/qrxnodes1'"));
  EXPECT_EQ(spilled.status, plain.status);
  EXPECT_NEAR(spilled.obj, plain.obj, 1e-6 * (1 + std::fabs(plain.obj)));
  EXPECT_FALSE(std::filesystem::exists(dir + "/qrxnodes1"));
  EXPECT_EQ(testfiles::read_text(dir + "/qrxnodes0/keep"), "x");
}

INSTANTIATE_TEST_SUITE_P(Threads, NodeFileThreads, ::testing::Values(1, 2));

TEST_F(NodeFileSearch, RegularFileAsDirectoryIsRefused) {
  testfiles::ScratchDir scratch;
  const std::string file = scratch.path("plain");
  testfiles::write_text(file, "not a directory");
  const Outcome o = solve(&file);
  EXPECT_EQ(o.rc, 10019);
  EXPECT_EQ(message_, "Unable to create node files in directory '" + file + "'");
  EXPECT_TRUE(log_.has("QRXaddnodefile failed"));
  EXPECT_EQ(testfiles::read_text(file), "not a directory");
}

// Overwrites every node file of the search's directory with bytes that are no batch.
struct Spoiler {
  std::string dir;
  int spoiled = 0;
};

int spoil_files(QRXmodel*, void*, int where, void* usr) {
  if (where != QRX_CB_MIPNODE) return 0;
  auto* s = static_cast<Spoiler*>(usr);
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(s->dir, ec)) {
    if (f.path().filename().string().rfind("QRXnodefile", 0) != 0) continue;
    if (testfiles::read_text(f.path().string()).rfind("garbage", 0) == 0) continue;
    testfiles::write_text(f.path().string(), std::string("garbage") + std::string(300, '\x7f'));
    ++s->spoiled;
  }
  return 0;
}

TEST_F(NodeFileSearch, SpoiledNodeFileEndsTheSearchWithAnError) {
  testfiles::ScratchDir scratch;
  const std::string dir = scratch.path("nodes");
  std::filesystem::create_directories(dir);
  Spoiler sp{dir + "/qrxnodes0"};
  no_restarts_ = true;
  const Outcome o = solve(&dir, spoil_files, &sp);
  // A failed search frees its store: files and directory go with it.
  ASSERT_GT(sp.spoiled, 0);
  EXPECT_EQ(o.rc, 10019);
  EXPECT_TRUE(message_ == "Unable to extract node data from node file" ||
              message_.rfind("Unable to read node file", 0) == 0)
      << message_;
  EXPECT_FALSE(std::filesystem::exists(dir + "/qrxnodes0"));
}

}  // namespace
