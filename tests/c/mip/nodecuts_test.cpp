// Local cuts in parallel searches: nodes dealt to the workers of a round start a dive,
// so the local separation pass runs there as in a serial search (a worker other than
// the first keeps the flag on some nodes), and two runs on two threads repeat the same
// search.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "mip/cutcapture.h"
#include "mip/mipsolve.h"
#include "mip/node.h"
#include "runtime/timer.h"
#include "mip_fixture.h"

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
  // The search stops for a restart (which its caller would make) before the dealt
  // nodes are finished.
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

}  // namespace
