// Switched flow networks: detection, the dominated-arc fixing at a node, and whole
// solves keeping the optimum.
#include "mip/switchnet.h"

#include <string>
#include <vector>

#include "feasible.h"
#include "mip/node.h"
#include "mip/nodeset.h"
#include "mip/tree.h"
#include "mip_fixture.h"

namespace {

// Supply 4 at S, demand 1 at A, B, C and E. Arcs x1..x7 (columns 0..6), tail -> head
// and cost: S->A 1, A->B 1, S->B 3, B->C 1, S->C 5, C->E 1, S->E 2; each with a
// switch y (columns 7..13, cost 10) and x <= 10 y. A must be fed by x1; B, C and E each
// by one of two arcs. The cheapest of the eight choices opens x1, x2, x4, x7: flows
// 3, 2, 1, 1 cost 3 + 2 + 1 + 2 = 8, switches 40: 48 (a fifth switch costs 10 and saves
// at most 8 - 8 = 0).
constexpr int kArcs = 7;
constexpr int kTail[kArcs] = {0, 1, 0, 2, 0, 3, 0};  // rows: S 0, A 1, B 2, C 3, E 4
constexpr int kHead[kArcs] = {1, 2, 2, 3, 3, 4, 4};
constexpr double kCost[kArcs] = {1, 1, 3, 1, 5, 1, 2};
constexpr double kOptimum = 48;

struct Variant {
  int arcs = kArcs;              // the first arcs kept
  double switch_obj = 10;        // y3's cost
  double switch_rhs = 0;         // y3's switch row right-hand side
};

class SwitchNet : public MipTest {
 protected:
  void TearDown() override {
    if (s_) tree_free_mip_state(menv(), &s_);
    MipTest::TearDown();
  }
  void make(const Variant& v = {}) {
    const int n = 2 * v.arcs;
    std::vector<double> obj(static_cast<std::size_t>(n)), lb(static_cast<std::size_t>(n), 0.0),
        ub(static_cast<std::size_t>(n), 1e100);
    std::string vt(static_cast<std::size_t>(n), 'C');
    for (int a = 0; a < v.arcs; ++a) {
      obj[static_cast<std::size_t>(a)] = kCost[a];
      obj[static_cast<std::size_t>(v.arcs + a)] = a == 2 ? v.switch_obj : 10;
      ub[static_cast<std::size_t>(v.arcs + a)] = 1;
      vt[static_cast<std::size_t>(v.arcs + a)] = 'B';
    }
    ASSERT_EQ(QRXnewmodel(env_, &model_, "net", n, obj.data(), lb.data(), ub.data(), vt.data(), nullptr), 0);
    // Demand 1 at every node an arc reaches, the supply at S.
    double demand[5] = {0, 0, 0, 0, 0};
    for (int a = 0; a < v.arcs; ++a) demand[kHead[a]] = 1;
    for (int r = 1; r < 5; ++r) demand[0] -= demand[r];
    for (int r = 0; r < 5; ++r) {
      std::vector<int> ind;
      std::vector<double> val;
      for (int a = 0; a < v.arcs; ++a) {
        if (kHead[a] == r) ind.push_back(a), val.push_back(1);
        if (kTail[a] == r) ind.push_back(a), val.push_back(-1);
      }
      ASSERT_EQ(QRXaddconstr(model_, static_cast<int>(ind.size()), ind.data(), val.data(), QRX_EQUAL, demand[r],
                             nullptr),
                0);
    }
    for (int a = 0; a < v.arcs; ++a) {
      int ind[] = {a, v.arcs + a};
      double val[] = {1, -10};
      ASSERT_EQ(QRXaddconstr(model_, 2, ind, val, QRX_LESS_EQUAL, a == 2 ? v.switch_rhs : 0, nullptr), 0);
    }
    watch();
    ASSERT_EQ(QRXupdatemodel(model_), 0);
  }
  void setup() {
    ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s_, nullptr), 0);
    if (s_->root_queued) {
      s_->nodes->count = 0;
      s_->root_queued = 0;
    }
  }
  MipState* s_ = nullptr;
};

TEST_F(SwitchNet, Detection) {
  make();
  setup();
  const SwitchNetwork* net = s_->switchnet;
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(net->arcs, kArcs);
  EXPECT_EQ(s_->switch_count, kArcs);
  EXPECT_DOUBLE_EQ(net->demand, 4);
  for (int a = 0; a < kArcs; ++a) {
    EXPECT_EQ(net->col_mark[a], 3) << a;  // M = 10 >= the demand 4
    EXPECT_EQ(net->col_mark[kArcs + a], 1) << a;
    EXPECT_EQ(net->pair[a], kArcs + a);
    EXPECT_EQ(net->tail[a], kTail[a]) << a;
    EXPECT_EQ(net->head[a], kHead[a]) << a;
  }
}

// No network: four arcs; a column that is no switch (negative cost, a nonzero
// right-hand side) leaves its arc outside, so a node row holds a column that is not an
// arc and no capacity can be argued never to bind.
TEST_F(SwitchNet, NoNetwork) {
  const Variant cases[] = {{4, 10, 0}, {kArcs, -1, 0}, {kArcs, 10, 1}};
  for (const Variant& v : cases) {
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    make(v);
    setup();
    EXPECT_EQ(s_->switchnet, nullptr) << v.arcs << " " << v.switch_obj << " " << v.switch_rhs;
    EXPECT_EQ(s_->switch_count, 0);
  }
}

// A node with some switches forced open: a free switch whose arc is matched by a
// forward path of open arcs no dearer than it is closed.
TEST_F(SwitchNet, NodeFixing) {
  struct Case {
    std::vector<int> open;    // arcs whose switch is forced open
    std::vector<int> closed;  // arcs whose switch the rule closes
    int dual_reductions = 1;
  };
  const Case cases[] = {
      {{0, 1}, {2}},        // S->A->B (2) beats S->B (3)
      {{0, 1, 3}, {2, 4}},  // and S->A->B->C (3) beats S->C (5)
      {{0, 1, 3, 5}, {2, 4}},  // S->...->E costs 4 > 2: x7 stays
      {{1, 2}, {}},         // S->B<-A runs against A->B: x1 stays
      {{0, 1}, {}, 0},      // no dual reductions
  };
  make();
  setup();
  ASSERT_NE(s_->switchnet, nullptr);
  for (const Case& c : cases) {
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "DualReductions", c.dual_reductions), 0);
    MipNode* n = nullptr;
    ASSERT_EQ(node_create_child(s_, s_->root_node, &n), 0);
    double work = 0;
    ASSERT_EQ(node_setup_bounds(n, &work), 0);
    n->data->keeps_bounds = 1;  // as the node solve has it
    for (int a : c.open) {
      const int y = kArcs + a;
      const double one = 1;
      const char sense = '>';
      ASSERT_EQ(node_add_bound_changes(&n, 1, &y, &one, &sense, 0, &work), 0);
    }
    ASSERT_EQ(switchnet_node_fixing(&n, &work), 0);
    const double* ub = node_upper_bounds(n);
    for (int a = 0; a < kArcs; ++a) {
      bool closed = false;
      for (int k : c.closed) closed = closed || k == a;
      EXPECT_EQ(ub[kArcs + a], closed ? 0.0 : 1.0) << "arc " << a << ", case with " << c.open.size() << " open";
    }
    node_release(menv(), &n);
  }
}

// Whole solves keep the enumerated optimum with the rule on and off.
TEST_F(SwitchNet, OptimumKept) {
  for (int dual : {1, 0}) {
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    make();
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "DualReductions", dual), 0);
    ASSERT_EQ(QRXoptimize(model_), 0);
    double obj = 0;
    ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, kOptimum, 1e-6) << dual;
    EXPECT_EQ(mipcheck::violation(model_), "");
  }
}

}  // namespace
