// Local cuts in parallel searches: nodes dealt to the workers of a round start a dive,
// so the local separation pass runs there as in a serial search, and two runs on two
// threads repeat the same search.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "mip/cutcapture.h"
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
    ASSERT_EQ(QRXreadmodel(env_, (std::string(QRX_TEST_DATA_DIR) + "/miplib/p0033.mps.gz").c_str(), &model_), 0);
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
    EXPECT_NEAR(obj, 3089, 1e-6);  // published optimum
    ASSERT_EQ(QRXgetdblattr(model_, "NodeCount", &nodes[run]), 0);
    cuts[run] = side_cuts;
  }
  EXPECT_EQ(nodes[0], nodes[1]);
  EXPECT_EQ(cuts[0], cuts[1]);
  EXPECT_GT(cuts[0], 0);
}

}  // namespace
