// Open nodes moved between two stopped searches of one model: the counts follow the
// nodes, the receiving search still reaches the published optimum, and blocks that are
// not sound fail with a code and leave the search usable.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_budget.h"
#include "mip/nodeset.h"
#include "mip/tree.h"
#include "mip_fixture.h"
#include "model/savedsols.h"
#include "netlib_optima.h"
#include "runtime/malloc.h"

namespace {

const std::string kData = QRX_TEST_DATA_DIR;
constexpr int kStatusNodeLimit = 8;

class NodeTransfer : public MipTest {
 protected:
  // A search of stein27 stopped after a few nodes, with nodes left open.
  QRXmodel* stopped(double nodes, QRXenv* env = nullptr) {
    QRXmodel* m = nullptr;
    EXPECT_EQ(QRXreadmodel(env ? env : env_, (kData + "/miplib/stein27.mps.gz").c_str(), &m), 0);
    QRXenv* e = QRXgetenv(m);
    EXPECT_EQ(QRXsetintparam(e, "Presolve", -1), 0);
    EXPECT_EQ(QRXsetintparam(e, "Threads", 1), 0);
    EXPECT_EQ(QRXsetintparam(e, "Cuts", 0), 0);
    EXPECT_EQ(QRXsetdblparam(e, "Heuristics", 0), 0);
    EXPECT_EQ(QRXsetdblparam(e, "NodeLimit", nodes), 0);
    EXPECT_EQ(QRXoptimize(m), 0);
    int status = 0;
    EXPECT_EQ(QRXgetintattr(m, "Status", &status), 0);
    EXPECT_EQ(status, kStatusNodeLimit);
    return m;
  }
  static double open(QRXmodel* m) { return reinterpret_cast<SolverModel*>(m)->Saved->TOpen; }
  void TearDown() override {
    for (QRXmodel* m : others_) QRXfreemodel(m);
    MipTest::TearDown();
  }
  std::vector<QRXmodel*> others_;
};

TEST_F(NodeTransfer, NodesMovedOneByOneKeepTheSearchExact) {
  QRXmodel* a = stopped(20);
  QRXmodel* b = stopped(10);
  others_ = {a, b};
  auto* sa = reinterpret_cast<SolverModel*>(a);
  auto* sb = reinterpret_cast<SolverModel*>(b);
  const double open_a = open(a), open_b = open(b);
  ASSERT_GT(open_a, 1);
  // One node per block, best first: the bounds never fall.
  double last = -1e100;
  int moved = 0;
  for (;;) {
    int count = 1;
    long long bytes = 0;
    void* buf = nullptr;
    double bound = 0;
    ASSERT_EQ(nodeset_export_nodes(sa, &count, &bytes, &buf, &bound), 0);
    if (!buf) {
      EXPECT_EQ(count, 0);
      EXPECT_EQ(bound, -1e100);
      break;
    }
    EXPECT_EQ(count, 1);
    EXPECT_GE(bound, last - 1e-9);
    last = bound;
    EXPECT_EQ(nodeset_import_nodes(sb, bytes, buf), 0);
    malloc_free(sa->Env, buf);
    ++moved;
  }
  // Nodes the workers held that the cutoff has passed are dropped, not moved.
  EXPECT_GT(moved, 0);
  EXPECT_LE(moved, open_a);
  EXPECT_EQ(open(a), open_a - moved);
  EXPECT_EQ(open(b), open_b + moved);
  // The receiver holds both trees: it must still prove the optimum.
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(b), "NodeLimit", 1e100), 0);
  ASSERT_EQ(QRXoptimize(b), 0);
  int status = 0;
  double obj = 0;
  ASSERT_EQ(QRXgetintattr(b, "Status", &status), 0);
  ASSERT_EQ(QRXgetdblattr(b, "ObjVal", &obj), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
  EXPECT_NEAR(obj, testdata::miplib_optimum("stein27"), 1e-6);
}

TEST_F(NodeTransfer, UnsoundBlocksFailCleanly) {
  QRXmodel* a = stopped(20);
  others_ = {a};
  auto* sa = reinterpret_cast<SolverModel*>(a);
  int count = 3;
  long long bytes = 0;
  void* buf = nullptr;
  double bound = 0;
  ASSERT_EQ(nodeset_export_nodes(sa, &count, &bytes, &buf, &bound), 0);
  ASSERT_EQ(count, 3);
  ASSERT_NE(buf, nullptr);
  const double before = open(a);
  std::vector<unsigned char> good(static_cast<unsigned char*>(buf), static_cast<unsigned char*>(buf) + bytes);
  malloc_free(sa->Env, buf);
  struct Case {
    const char* name;
    std::vector<unsigned char> block;
  };
  std::vector<Case> cases = {{"truncated", {good.begin(), good.end() - 4}},
                             {"short", {good.begin(), good.begin() + 40}},
                             {"trailing", good}};
  cases[2].block.insert(cases[2].block.end(), {1, 2, 3, 4, 5, 6, 7, 8});
  Case flipped{"record length", good};
  flipped.block[8] ^= 0x40;  // after the block's column count and record count
  cases.push_back(flipped);
  Case column{"changes count", good};
  column.block[8 + 20] = 0xff;  // general changes k: far past the block
  column.block[8 + 23] = 0x7f;
  cases.push_back(column);
  Case space{"other column space", good};
  space.block[0] ^= 0x01;  // packed for a model with one column more or less
  cases.push_back(space);
  Case fewer{"fewer records than announced", good};
  fewer.block[4] = 4;
  cases.push_back(fewer);
  for (Case& c : cases) {
    const int rc = nodeset_import_nodes(sa, static_cast<long long>(c.block.size()), c.block.data());
    EXPECT_NE(rc, 0) << c.name;
  }
  // Whole records read before the fault stay; the sound block still goes in.
  EXPECT_EQ(nodeset_import_nodes(sa, static_cast<long long>(good.size()), good.data()), 0);
  EXPECT_GE(open(a), before + 3);
}

// Memory refused anywhere in an import that must grow the receiving store: the block
// goes in whole or not at all, and nothing it read stays allocated.
TEST_F(NodeTransfer, RefusedMemoryTakesNoNodeOfTheBlock) {
  testalloc::Budget budget;
  QRXenv* benv = nullptr;
  ASSERT_EQ(QRXemptyenvadv(&benv, -1, QRX_VERSION_MAJOR, QRX_VERSION_MINOR, QRX_VERSION_TECHNICAL,
                           testalloc::budget_malloc, testalloc::budget_calloc, testalloc::budget_realloc,
                           testalloc::budget_free, nullptr, nullptr, &budget),
            0);
  ASSERT_EQ(QRXsetintparam(benv, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(benv), 0);
  QRXmodel* b = stopped(10, benv);
  // The receiver goes with its environment while the budget its hooks count on lives.
  struct Receiver {
    QRXmodel* m;
    QRXenv* e;
    ~Receiver() {
      QRXfreemodel(m);
      QRXfreeenv(e);
    }
  } receiver{b, benv};
  QRXmodel* a = stopped(80);
  others_ = {a};
  auto* sb = reinterpret_cast<SolverModel*>(b);
  const MipState* kept = tree_model_mip(sb->Presolved ? sb->Presolved : sb);
  ASSERT_NE(kept, nullptr);
  const NodeStore* store = (kept->root ? kept->root : kept)->nodes;
  ASSERT_NE(store, nullptr);
  // More nodes than the store has room for, and some to spare for those the cutoff drops.
  const int room = store->cap - store->count;
  int count = room + 8;
  long long bytes = 0;
  void* buf = nullptr;
  double bound = 0;
  ASSERT_EQ(nodeset_export_nodes(reinterpret_cast<SolverModel*>(a), &count, &bytes, &buf, &bound), 0);
  ASSERT_EQ(count, room + 8) << "the sending search holds too few open nodes";
  std::vector<unsigned char> block(static_cast<unsigned char*>(buf), static_cast<unsigned char*>(buf) + bytes);
  malloc_free(reinterpret_cast<SolverModel*>(a)->Env, buf);

  const int open_before = store->count, cap_before = store->cap;
  const double counted_before = open(b);
  for (long k = 0;; ++k) {
    ASSERT_LT(k, 100000) << "never succeeded";
    const long live = budget.live.load();
    budget.allowed = k;
    const int rc = nodeset_import_nodes(sb, static_cast<long long>(block.size()), block.data());
    budget.allowed = -1;
    if (rc == 0) break;
    ASSERT_EQ(rc, QRX_ERROR_OUT_OF_MEMORY) << "k=" << k;
    ASSERT_EQ(store->count, open_before) << "k=" << k;
    ASSERT_EQ(open(b), counted_before) << "k=" << k;
    ASSERT_EQ(budget.live.load(), live) << "k=" << k;
  }
  // The refusals reached the store's growth.
  EXPECT_GT(store->count, cap_before);
  EXPECT_EQ(open(b), counted_before + (store->count - open_before));
}

}  // namespace
