// User callbacks during branch and bound, on one thread and in rounds of four: MIP,
// MIPNODE and MIPSOL calls with their what-codes, all on the calling thread, the
// incumbent objective strictly improving and the node count never going back, the
// first MIPNODE call at the root (node count 0);
// QRXterminate at the first MIPNODE call ends the solve interrupted.
#include <pthread.h>

#include <string>
#include <vector>

#include "mip_fixture.h"

namespace {

struct Seen {
  pthread_t caller;
  bool off_thread = false;
  int mip = 0, mipnode = 0, mipsol = 0;
  std::vector<double> sol_objs;
  std::vector<double> node_counts;
  double first_mipnode_count = -1;
  bool terminate_at_node = false;
  int bad_get = 0;
};

int record(QRXmodel* model, void* cbdata, int where, void* usr) {
  auto* s = static_cast<Seen*>(usr);
  if (!pthread_equal(pthread_self(), s->caller)) s->off_thread = true;
  double v = 0;
  switch (where) {
    case QRX_CB_MIP:
      ++s->mip;
      if (QRXcbget(cbdata, where, QRX_CB_MIP_NODCNT, &v) != 0) ++s->bad_get;
      s->node_counts.push_back(v);
      break;
    case QRX_CB_MIPSOL:
      ++s->mipsol;
      if (QRXcbget(cbdata, where, QRX_CB_MIPSOL_OBJ, &v) != 0) ++s->bad_get;
      s->sol_objs.push_back(v);
      break;
    case QRX_CB_MIPNODE:
      if (s->mipnode == 0 && QRXcbget(cbdata, where, QRX_CB_MIPNODE_NODCNT, &s->first_mipnode_count) != 0)
        ++s->bad_get;
      ++s->mipnode;
      if (s->terminate_at_node) QRXterminate(model);
      break;
    default: break;
  }
  return 0;
}

class Callbacks : public MipTest, public ::testing::WithParamInterface<int> {};

TEST_P(Callbacks, SeenOnTheCallingThreadInOrder) {
  k1();
  // Without an objective step and reduced-cost fixing: with either, the bound of this
  // small model closes at the root (the row's dual holds its integral slack at 0).
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_OBJGCD", 0), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_RCFIX", 0), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "Threads", GetParam()), 0);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "MIPGap", 0), 0);
  // The search starts here without a solution from before presolve.
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_PREPREHEUR", 0), 0);
  Seen s;
  s.caller = pthread_self();
  ASSERT_EQ(QRXsetcallbackfunc(model_, record, &s), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
  EXPECT_FALSE(s.off_thread);
  EXPECT_EQ(s.bad_get, 0);
  EXPECT_GT(s.mip, 0);
  EXPECT_GT(s.mipnode, 0);
  // The first MIPNODE call comes from the root.
  EXPECT_EQ(s.first_mipnode_count, 0);
  ASSERT_GT(s.mipsol, 0);
  // K1 maximises: each new incumbent is strictly larger; the last is the optimum.
  for (std::size_t k = 1; k < s.sol_objs.size(); ++k) EXPECT_GT(s.sol_objs[k], s.sol_objs[k - 1]) << k;
  EXPECT_NEAR(s.sol_objs.back(), 23, 1e-9);
  for (std::size_t k = 1; k < s.node_counts.size(); ++k) EXPECT_GE(s.node_counts[k], s.node_counts[k - 1]) << k;
}

TEST_P(Callbacks, TerminateAtTheFirstNodeInterrupts) {
  k1();
  // Without an objective step and reduced-cost fixing: with either, the bound of this
  // small model closes at the root (the row's dual holds its integral slack at 0).
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_OBJGCD", 0), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "QUOR_PAR_RCFIX", 0), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "Threads", GetParam()), 0);
  Seen s;
  s.caller = pthread_self();
  s.terminate_at_node = true;
  ASSERT_EQ(QRXsetcallbackfunc(model_, record, &s), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  EXPECT_EQ(status, 11);
  EXPECT_FALSE(s.off_thread);
}

INSTANTIATE_TEST_SUITE_P(Threads, Callbacks, ::testing::Values(1, 4),
                         [](const auto& info) { return "t" + std::to_string(info.param); });

}  // namespace
