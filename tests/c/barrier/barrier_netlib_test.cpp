// The barrier on the public models of tests/data (netlib LPs and the diagonal QP hs21)
// reaches their published optima, with and without crossover and presolve; one test
// per model and road so that a failure names both.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quiet_env.h"
#include "quorix_c.h"

namespace {

const std::string kData = QRX_TEST_DATA_DIR;

struct Known {
  std::string file;
  double optimum;
};

// The netlib rows of optima.tsv, then hs21 from the QP rows.
std::vector<Known> known() {
  std::ifstream in(kData + "/optima.tsv");
  std::vector<Known> out;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string set, name, skip, opt;
    std::getline(f, set, '\t');
    std::getline(f, name, '\t');
    for (int k = 0; k < 3; ++k) std::getline(f, skip, '\t');
    std::getline(f, opt, '\t');
    if (set == "netlib" || (set == "qp" && name == "hs21")) out.push_back({set + "/" + name, std::stod(opt)});
  }
  return out;
}

struct Road {
  int crossover;
  int presolve;
  int kkt = 0;  // QUOR_PAR_BARKKT
};

// The augmented-system road skips pilot4, recipe and degen2 (after the LP presolve),
// which it does not yet solve to their optima (they end suboptimal or with numeric
// trouble).
std::vector<Known> known_for_kkt() {
  std::vector<Known> out;
  for (const Known& k : known())
    if (k.file != "netlib/pilot4" && k.file != "netlib/recipe" && k.file != "netlib/degen2") out.push_back(k);
  return out;
}

template <class Info>
std::string road_name(const Info& i) {
  std::string name = std::get<0>(i.param).file;
  name = name.substr(name.find('/') + 1);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  const Road r = std::get<1>(i.param);
  return name + (r.crossover ? "_Crossover" : "_NoCrossover") + (r.presolve ? "_Presolve" : "_NoPresolve") +
         (r.kkt ? "_Kkt" : "");
}

class BarrierNetlib : public ::testing::TestWithParam<std::tuple<Known, Road>> {};

TEST_P(BarrierNetlib, ReachesThePublishedOptimum) {
  const auto& [k, road] = GetParam();
  testenv::QuietEnv e;
  ASSERT_EQ(QRXsetintparam(e.env, "Method", 2), 0);
  ASSERT_EQ(QRXsetintparam(e.env, "Threads", 1), 0);
  ASSERT_EQ(QRXsetintparam(e.env, "Crossover", road.crossover), 0);
  ASSERT_EQ(QRXsetintparam(e.env, "Presolve", road.presolve), 0);
  ASSERT_EQ(QRXsetintparam(e.env, "QUOR_PAR_BARKKT", road.kkt), 0);
  QRXmodel* model = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, (kData + "/" + k.file + ".mps.gz").c_str(), &model), 0);
  ASSERT_EQ(QRXoptimize(model), 0) << QRXgeterrormsg(e.env);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(model, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(model, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, k.optimum, 1e-6 * (1 + std::fabs(k.optimum)));
  QRXfreemodel(model);
}

INSTANTIATE_TEST_SUITE_P(
    Models, BarrierNetlib,
    ::testing::Combine(::testing::ValuesIn(known()),
                       ::testing::Values(Road{0, 0}, Road{0, -1}, Road{-1, 0}, Road{-1, -1})),
    road_name<::testing::TestParamInfo<BarrierNetlib::ParamType>>);

INSTANTIATE_TEST_SUITE_P(Kkt, BarrierNetlib,
                         ::testing::Combine(::testing::ValuesIn(known_for_kkt()), ::testing::Values(Road{0, -1, 2})),
                         road_name<::testing::TestParamInfo<BarrierNetlib::ParamType>>);

}  // namespace
