// Strong CG cuts on MIPLIB models whose rows aggregate to long covering rows: the
// searches end at the published optima (MIPLIB 3 catalogue, tests/data/mipcuts/README.md)
// with the family on, under the settings where cut-off optima once showed.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "quorix_c.h"

namespace {

// Solves MIPLIB models to optimality through the C API, once per table row, and compares the
// result with the row's known optimum. Each row names a model file and the integer parameters set
// on top of one thread and a tight gap. A wrong cut shows up as a worse objective or a bound above
// the optimum.
struct ModelRun {
  const char* name;       // test name
  const char* model;      // file in tests/data/mipcuts
  double optimum;         // published optimum
  std::vector<std::pair<const char*, int>> params;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ModelRun.
void PrintTo(const ModelRun& r, std::ostream* os) { *os << r.name; }

class StrongCGModels : public ::testing::TestWithParam<ModelRun> {};

TEST_P(StrongCGModels, EndAtThePublishedOptimum) {
  const ModelRun& r = GetParam();
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  QRXmodel* model = nullptr;
  ASSERT_EQ(QRXreadmodel(env, (std::string(QRX_TEST_DATA_DIR) + "/mipcuts/" + r.model + ".mps.gz").c_str(), &model),
            0);
  QRXenv* menv = QRXgetenv(model);
  ASSERT_EQ(QRXsetintparam(menv, "Threads", 1), 0);
  ASSERT_EQ(QRXsetdblparam(menv, "MIPGap", 1e-6), 0);
  for (const auto& [p, v] : r.params) ASSERT_EQ(QRXsetintparam(menv, p, v), 0) << p;
  ASSERT_EQ(QRXoptimize(model), 0);
  int status = 0;
  // NaN fails both comparisons below, so a query that writes nothing cannot pass.
  double obj = NAN, bound = NAN;
  EXPECT_EQ(QRXgetintattr(model, "Status", &status), 0);
  EXPECT_EQ(QRXgetdblattr(model, "ObjVal", &obj), 0);
  EXPECT_EQ(QRXgetdblattr(model, "ObjBound", &bound), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
  // Relative for large optima, absolute near zero: 3124 allows 0.003125, just above the 0.003124
  // that MIPGap leaves open.
  const double tol = 1e-6 * (1.0 + std::fabs(r.optimum));
  EXPECT_NEAR(obj, r.optimum, tol);
  // One-sided, since a bound slightly below the optimum is normal when the gap closes.
  EXPECT_LE(bound, r.optimum + tol) << "the bound passed the optimum";
  QRXfreemodel(model);
  QRXfreeenv(env);
}

const ModelRun kRuns[] = {
    {"p2756_Presolve0", "p2756", 3124, {{"Presolve", 0}}},
    {"p2756_Presolve1", "p2756", 3124, {{"Presolve", 1}}},
    {"p2756_Presolve2", "p2756", 3124, {{"Presolve", 2}}},
    {"p2756_StrongCGOnly", "p2756", 3124, {{"Cuts", 0}, {"StrongCGCuts", 2}}},
    {"blend2_MIPFocus2", "blend2", 7.598985, {{"MIPFocus", 2}}},
    {"qnet1_MIPFocus3", "qnet1", 16029.692681, {{"MIPFocus", 3}}},
};

// Names become test suffixes, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Miplib, StrongCGModels, ::testing::ValuesIn(kRuns),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
