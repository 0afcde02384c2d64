// Local cuts in parallel searches: nodes dealt to the workers of a round start a dive,
// so the local separation pass runs there as in a serial search (a worker other than
// the first keeps the flag on some nodes), two runs on two threads repeat the same
// search, and the rounds keep the candidate list trimmed. The merge of a node: which pool candidates a dive start promotes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "mip/cutcapture.h"
#include "mip/cutset.h"
#include "mip/mipsolve.h"
#include "mip/node.h"
#include "mip/nodecuts.h"
#include "mip/standin_sideeffect.h"
#include "runtime/malloc.h"
#include "runtime/timer.h"
#include "mip_fixture.h"
#include "store_fixture.h"

namespace {

std::atomic<int> side_cuts{0};

void count_side_cuts(void*, const CutCaptureEvent* e) {
  if (e->road == CutRoad::SideEffect) side_cuts.fetch_add(1);
}

TEST_F(MipTest, TwoThreadsCutAtDiveStartsAndRepeatTheSearch) {
  double nodes[2] = {0, 0};
  int cuts[2] = {0, 0};
  for (int run = 0; run < 2; ++run) {
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    ASSERT_EQ(QRXreadmodel(env_, (std::string(QRX_TEST_DATA_DIR) + "/miplib/stein27.mps.gz").c_str(), &model_), 0);
    QRXenv* e = QRXgetenv(model_);
    ASSERT_EQ(QRXsetintparam(e, "Threads", 2), 0);
    // Proof cuts take the same road: only the local pass counts here.
    ASSERT_EQ(QRXsetintparam(e, "InfProofCuts", 0), 0);
    side_cuts = 0;
    cutcapture_install(count_side_cuts, nullptr);
    const int rc = QRXoptimize(model_);
    cutcapture_install(nullptr, nullptr);
    ASSERT_EQ(rc, 0);
    int status = 0;
    double obj = 0;
    ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
    ASSERT_EQ(status, QRX_OPTIMAL);
    ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, 18, 1e-6);  // published optimum
    ASSERT_EQ(QRXgetdblattr(model_, "NodeCount", &nodes[run]), 0);
    cuts[run] = side_cuts;
  }
  EXPECT_EQ(nodes[0], nodes[1]);
  EXPECT_EQ(cuts[0], cuts[1]);
  EXPECT_GT(cuts[0], 0);
}

// The nodes the second worker finished with the dive-start flag still set: the local
// pass ran on them and kept it.
void count_worker_dive_starts(void* arg, int worker, MipNode* node) {
  if (worker > 0 && node->dive_start) ++*static_cast<int*>(arg);
}

TEST_F(MipTest, NodesDealtToWorkersStartDives) {
  ASSERT_EQ(QRXreadmodel(env_, (std::string(QRX_TEST_DATA_DIR) + "/miplib/stein27.mps.gz").c_str(), &model_), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "Threads", 2), 0);
  // The hook watches the first level's merges: a restart would hand the search to another.
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "QUOR_PAR_MIPLIM", 1e100), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  WorkTimer work;
  timer_init(&work, 0);
  MipState* s = nullptr;
  ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s, &work), 0);
  ASSERT_EQ(s->workers_in_use, 2);
  ASSERT_EQ(node_install_processor(s), 0);
  int kept = 0;
  s->merge_hook = count_worker_dive_starts;
  s->merge_hook_arg = &kept;
  EXPECT_EQ(mipsolve_tree_search(s, &work), 0);
  EXPECT_GT(kept, 0);
  tree_free_mip_state(menv(), &s);
}

// Cuts separated at tree nodes join the candidate list at each round's merge, and every
// promotion scans the list: a threaded search trims it as the one-worker search does,
// to twice the pool's limits, instead of letting it grow with every round.
// At the first merge the hook files 200 slack candidates (x_i + x_j at most one above
// its largest value) and shrinks the pool's row limit to five beyond the active cuts.
struct PoolFill {
  bool done = false;
  int filed = 0;
};

void fill_pool(void* arg, int, MipNode* node) {
  auto* f = static_cast<PoolFill*>(arg);
  if (f->done) return;
  f->done = true;
  MipState* s = node->owner;
  const ModelData* d = s->model->Data;
  CutList& c = s->cuts->candidates;
  std::vector<int> cols;
  for (int j = 0; j < d->NumVars; ++j)
    if (d->Ub[j] < 1e10 && d->Lb[j] > -1e10) cols.push_back(j);
  for (std::size_t a = 0; a < cols.size() && f->filed < 200; ++a)
    for (std::size_t b = a + 1; b < cols.size() && f->filed < 200; ++b) {
      const int ind[2] = {cols[a], cols[b]};
      const double val[2] = {1.0, 1.0};
      const double rhs = d->Ub[ind[0]] + d->Ub[ind[1]] + 1.0;
      ASSERT_EQ(cutset_add_new_cut(s, 2, ind, val, '<', 3, 0, &c, rhs, 1.0, nullptr), 0);
      ++f->filed;
    }
  s->cuts->row_limit = s->cuts->active.count + 5;
}

TEST_F(MipTest, RoundsKeepTheCandidateListWithinThePoolsLimits) {
  ASSERT_EQ(QRXreadmodel(env_, (std::string(QRX_TEST_DATA_DIR) + "/miplib/pk1.mps.gz").c_str(), &model_), 0);
  QRXenv* e = QRXgetenv(model_);
  ASSERT_EQ(QRXsetintparam(e, "Threads", 2), 0);
  ASSERT_EQ(QRXsetdblparam(e, "NodeLimit", 3000), 0);
  ASSERT_EQ(QRXsetdblparam(e, "QUOR_PAR_MIPLIM", 1e100), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  WorkTimer work;
  timer_init(&work, 0);
  MipState* s = nullptr;
  ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s, &work), 0);
  ASSERT_EQ(s->workers_in_use, 2);
  ASSERT_EQ(node_install_processor(s), 0);
  PoolFill fill;
  s->merge_hook = fill_pool;
  s->merge_hook_arg = &fill;
  EXPECT_EQ(mipsolve_tree_search(s, &work), 0);
  EXPECT_EQ(fill.filed, 200);
  const CutPool* p = s->cuts;
  EXPECT_LE(p->candidates.count, 2 * p->row_limit);
  tree_free_mip_state(menv(), &s);
}

// The merge below the root on the four-binary store model, every column at 0.5. Pool
// candidates (three columns each, rhs 1, violated by 0.5): A hit at an earlier
// promotion, B never hit, D hit before but found slack by the node's kept-cut test. The
// node brings a fresh proof cut C. A dive start takes only A: the others now hold one
// hit (D none more: it sat out). A node that is no dive start files its cuts and
// promotes nothing; the next dive start at the same point takes B, C and D.
class NodeMerge : public storetest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    state_of(storetest::small_model());
  }
  MipNode* child(bool dive_start) {
    MipNode* n = nullptr;
    EXPECT_EQ(node_create_child(s_, s_->root_node, &n), 0);
    if (!n) return nullptr;
    EXPECT_EQ(node_create_result(n), 0);
    node_clear_result(n);
    n->result->solution = static_cast<double*>(malloc_calloc(menv(), 2 * (4 + 2) + 1, sizeof(double)));
    EXPECT_NE(n->result->solution, nullptr);
    for (int j = 0; j < 4; ++j) n->result->solution[j] = 0.5;
    n->result->lp_status = kNodeLpOptimal;
    n->data->dive_start_flag = dive_start ? 1 : 0;
    return n;
  }
  CutRecord* candidate(std::vector<int> ind, int hits) {
    const std::vector<double> val(ind.size(), 1.0);
    CutList& c = s_->cuts->candidates;
    EXPECT_EQ(cutset_add_new_cut(s_, static_cast<int>(ind.size()), ind.data(), val.data(), '<', 3, 0, &c, 1.0, 1.0,
                                 nullptr),
              0);
    c.records[c.count - 1]->hits = hits;
    return c.records[c.count - 1];
  }
  // The candidates in the LP, in pool order.
  std::vector<const CutRecord*> active() const {
    std::vector<const CutRecord*> a;
    for (int k = 0; k < s_->cuts->active.count; ++k) a.push_back(s_->cuts->active.records[k]);
    return a;
  }
};

TEST_F(NodeMerge, DiveStartsPromoteOnlyCandidatesHitBefore) {
  CutRecord* a = candidate({0, 2, 3}, 1);
  CutRecord* b = candidate({1, 2, 3}, 0);
  CutRecord* d = candidate({0, 1, 3}, 1);
  const int d_at = s_->cuts->candidates.count - 1 - std::max(s_->cuts->candidates.start, 0);

  MipNode* n = child(true);
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(n->depth, 1);
  ASSERT_EQ(nodecuts_open_list(n), 0);
  const int ind[] = {0, 1, 2};
  const double val[] = {1, 1, 1};
  ASSERT_EQ(sideeffect_add_cut(n, 3, ind, val, '<', 13, 1, nullptr, 1.0, 1.0), 0);
  n->side_cuts->slack = static_cast<int*>(malloc_alloc(menv(), sizeof(int)));
  ASSERT_NE(n->side_cuts->slack, nullptr);
  n->side_cuts->slack[0] = d_at;
  n->side_cuts->nslack = 1;
  const int before = s_->cuts->candidates.count;
  ASSERT_EQ(nodecuts_apply(n, nullptr), 0);
  EXPECT_EQ(n->side_cuts, nullptr);
  ASSERT_EQ(s_->cuts->candidates.count, before + 1);
  CutRecord* c = s_->cuts->candidates.records[before];
  EXPECT_EQ(c->type, 13);
  EXPECT_EQ(active(), std::vector<const CutRecord*>({a}));
  EXPECT_EQ(b->hits, 1);
  EXPECT_EQ(c->hits, 1);
  EXPECT_EQ(d->hits, 1);

  // Not a dive start: nothing promoted, no hit counted.
  MipNode* m = child(false);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(nodecuts_apply(m, nullptr), 0);
  EXPECT_EQ(active().size(), 1u);
  EXPECT_EQ(b->hits, 1);

  MipNode* later = child(true);
  ASSERT_NE(later, nullptr);
  ASSERT_EQ(nodecuts_apply(later, nullptr), 0);
  const std::vector<const CutRecord*> in = active();
  ASSERT_EQ(in.size(), 4u);
  for (const CutRecord* r : {b, c, d}) EXPECT_NE(std::find(in.begin(), in.end(), r), in.end());
  for (std::size_t k = 0; k < in.size(); ++k) EXPECT_EQ(in[k]->lp_slot, static_cast<int>(k));
}

}  // namespace
