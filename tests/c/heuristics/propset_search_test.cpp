// The engine as the global domain of a whole MIP solve: dual tightening must not
// fix a column against rows it cannot see (lazy rows kept outside the model rows).
#include <cmath>
#include <vector>

#include "mip/mip_fixture.h"

namespace {

class PropsetSearch : public MipTest {};

// min -x - y + 2z over binaries, x + y <= 2 and the lazy row x - z <= 0. Reading the
// model rows alone, x has a negative cost and only the slack row x + y <= 2: dual
// tightening would fix x at 1, and the lazy row then forces z = 1 (objective 0). The
// optimum is -1 with x = z = 0, y = 1.
TEST_F(PropsetSearch, DualTighteningLeavesColumnsOfLazyRowsAlone) {
  double obj[] = {-1, -1, 2}, lb[] = {0, 0, 0}, ub[] = {1, 1, 1};
  int beg[] = {0, 2, 3}, len[] = {2, 1, 1}, ind[] = {0, 1, 0, 1};
  double val[] = {1, 1, 1, -1};
  char sense[] = {'<', '<'}, vtype[] = {'B', 'B', 'B'};
  double rhs[] = {2, 0};
  ASSERT_EQ(QRXloadmodel(env_, &model_, "lazy", 3, 2, QRX_MINIMIZE, 0.0, obj, sense, rhs, beg, len, ind, val, lb, ub,
                         vtype, nullptr, nullptr),
            0);
  watch();
  ASSERT_EQ(QRXsetintattrelement(model_, "Lazy", 1, 1), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "Threads", 1), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(model_, "Status", &status), 0);
  ASSERT_EQ(status, QRX_OPTIMAL);
  double objval = NAN;
  ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &objval), 0);
  EXPECT_NEAR(objval, -1.0, 1e-9);
  std::vector<double> x(3);
  ASSERT_EQ(QRXgetdblattrarray(model_, "X", 0, 3, x.data()), 0);
  EXPECT_NEAR(x[0], 0.0, 1e-9);
  EXPECT_NEAR(x[1], 1.0, 1e-9);
  EXPECT_NEAR(x[2], 0.0, 1e-9);
}

}  // namespace
