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
  int kkt = 0;    // QUOR_PAR_BARKKT
  int quick = 0;  // QUOR_PAR_BARQUICKSTART
  int predual = 0;
  int threads = 1;
};

template <class Info>
std::string road_name(const Info& i) {
  std::string name = std::get<0>(i.param).file;
  name = name.substr(name.find('/') + 1);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  const Road r = std::get<1>(i.param);
  return name + (r.crossover ? "_Crossover" : "_NoCrossover") + (r.presolve ? "_Presolve" : "_NoPresolve") +
         (r.kkt ? "_Kkt" : "") + (r.quick ? "_QuickStart" : "") +
         (r.predual ? "_PreDual" + std::to_string(r.predual) : "");
}

class BarrierNetlib : public ::testing::TestWithParam<std::tuple<Known, Road>> {};

TEST_P(BarrierNetlib, ReachesThePublishedOptimum) {
  const auto& [k, road] = GetParam();
  testenv::QuietEnv e;
  ASSERT_EQ(QRXsetintparam(e.env, "Method", 2), 0);
  ASSERT_EQ(QRXsetintparam(e.env, "Threads", road.threads), 0);
  ASSERT_EQ(QRXsetintparam(e.env, "PreDual", road.predual), 0);
  ASSERT_EQ(QRXsetintparam(e.env, "Crossover", road.crossover), 0);
  ASSERT_EQ(QRXsetintparam(e.env, "Presolve", road.presolve), 0);
  ASSERT_EQ(QRXsetintparam(e.env, "QUOR_PAR_BARKKT", road.kkt), 0);
  ASSERT_EQ(QRXsetintparam(e.env, "QUOR_PAR_BARQUICKSTART", road.quick), 0);
  QRXmodel* model = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, (kData + "/" + k.file + ".mps.gz").c_str(), &model), 0);
  ASSERT_EQ(QRXoptimize(model), 0) << QRXgeterrormsg(e.env);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(model, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL);
  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(model, "ObjVal", &obj), 0);
  EXPECT_NEAR(obj, k.optimum, 1e-6 * (1 + std::fabs(k.optimum)));
  int iters = 0;
  ASSERT_EQ(QRXgetintattr(model, "BarIterCount", &iters), 0);
  EXPECT_GE(iters, 1);  // also after crossover on the presolved model
  QRXfreemodel(model);
}

INSTANTIATE_TEST_SUITE_P(
    Models, BarrierNetlib,
    ::testing::Combine(::testing::ValuesIn(known()),
                       ::testing::Values(Road{0, 0}, Road{0, -1}, Road{-1, 0}, Road{-1, -1})),
    road_name<::testing::TestParamInfo<BarrierNetlib::ParamType>>);

INSTANTIATE_TEST_SUITE_P(Kkt, BarrierNetlib,
                         ::testing::Combine(::testing::ValuesIn(known()), ::testing::Values(Road{0, -1, 2})),
                         road_name<::testing::TestParamInfo<BarrierNetlib::ParamType>>);

// Single-precision factorizations first, double once a pivot measure asks for it.
INSTANTIATE_TEST_SUITE_P(QuickStart, BarrierNetlib,
                         ::testing::Combine(::testing::ValuesIn(known()), ::testing::Values(Road{0, -1, 0, 1})),
                         road_name<::testing::TestParamInfo<BarrierNetlib::ParamType>>);

// The dual LP solved in place of the model, alone or beside the model's own presolve.
INSTANTIATE_TEST_SUITE_P(PreDual, BarrierNetlib,
                         ::testing::Combine(::testing::ValuesIn(known()),
                                            ::testing::Values(Road{0, -1, 0, 0, 1}, Road{0, -1, 0, 0, 2, 2})),
                         road_name<::testing::TestParamInfo<BarrierNetlib::ParamType>>);

// The presolve road's postsolved point checked on its own as an optimal primal-dual
// pair of the model: rows and bounds hold, RC = c - A' Pi, the signs of RC and Pi fit
// the bounds and senses, and the complementarity left is a barrier gap. Where the
// model's optimum is unique the direct road gives the same X, Slack, Pi and RC (the
// other netlib models have optimal faces, and the barrier ends at a central point of
// the face, which presolve moves).
struct Point {
  std::vector<double> x, slack, pi, rc;
};

Point solve_netlib(QRXmodel* model, int presolve, int n, int m) {
  QRXenv* env = QRXgetenv(model);
  EXPECT_EQ(QRXsetintparam(env, "Presolve", presolve), 0);
  EXPECT_EQ(QRXreset(model, 0), 0);
  EXPECT_EQ(QRXoptimize(model), 0);
  int status = 0;
  EXPECT_EQ(QRXgetintattr(model, "Status", &status), 0);
  EXPECT_EQ(status, QRX_OPTIMAL) << "Presolve " << presolve;
  Point p{std::vector<double>(n), std::vector<double>(m), std::vector<double>(m), std::vector<double>(n)};
  EXPECT_EQ(QRXgetdblattrarray(model, "X", 0, n, p.x.data()), 0);
  EXPECT_EQ(QRXgetdblattrarray(model, "Slack", 0, m, p.slack.data()), 0);
  EXPECT_EQ(QRXgetdblattrarray(model, "Pi", 0, m, p.pi.data()), 0);
  EXPECT_EQ(QRXgetdblattrarray(model, "RC", 0, n, p.rc.data()), 0);
  return p;
}

struct PostCase {
  Known model;
  bool unique;  // one optimal primal-dual pair
};

class BarrierPostsolve : public ::testing::TestWithParam<PostCase> {};

TEST_P(BarrierPostsolve, PresolvedRoadGivesAnOptimalPair) {
  const PostCase& pc = GetParam();
  testenv::QuietEnv e;
  ASSERT_EQ(QRXsetintparam(e.env, "Method", 2), 0);
  ASSERT_EQ(QRXsetintparam(e.env, "Threads", 1), 0);
  ASSERT_EQ(QRXsetintparam(e.env, "Crossover", 0), 0);
  QRXmodel* model = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, (kData + "/" + pc.model.file + ".mps.gz").c_str(), &model), 0);
  int n = 0, m = 0, nz = 0;
  ASSERT_EQ(QRXgetintattr(model, "NumVars", &n), 0);
  ASSERT_EQ(QRXgetintattr(model, "NumConstrs", &m), 0);
  const Point post = solve_netlib(model, -1, n, m);
  const Point direct = pc.unique ? solve_netlib(model, 0, n, m) : Point{};

  std::vector<double> c(n), lb(n), ub(n), rhs(m);
  std::vector<char> sense(m);
  ASSERT_EQ(QRXgetdblattrarray(model, "Obj", 0, n, c.data()), 0);
  ASSERT_EQ(QRXgetdblattrarray(model, "LB", 0, n, lb.data()), 0);
  ASSERT_EQ(QRXgetdblattrarray(model, "UB", 0, n, ub.data()), 0);
  ASSERT_EQ(QRXgetdblattrarray(model, "RHS", 0, m, rhs.data()), 0);
  ASSERT_EQ(QRXgetcharattrarray(model, "Sense", 0, m, sense.data()), 0);
  ASSERT_EQ(QRXgetvars(model, &nz, nullptr, nullptr, nullptr, 0, n), 0);
  std::vector<int> beg(n + 1), ind(nz);
  std::vector<double> val(nz);
  ASSERT_EQ(QRXgetvars(model, &nz, beg.data(), ind.data(), val.data(), 0, n), 0);
  beg[n] = nz;
  QRXfreemodel(model);

  // Rows: activity, its size (for a relative tolerance), the reduced costs of the duals.
  std::vector<double> act(m, 0.0), size(m, 0.0), dual(c), dsize(n, 0.0);
  for (int j = 0; j < n; ++j)
    for (int k = beg[j]; k < beg[j + 1]; ++k) {
      act[ind[k]] += val[k] * post.x[j];
      size[ind[k]] += std::fabs(val[k] * post.x[j]);
      dual[j] -= val[k] * post.pi[ind[k]];
      dsize[j] += std::fabs(val[k] * post.pi[ind[k]]);
    }
  constexpr double kTol = 1e-5;  // pilot4 leaves residuals of a few 1e-6 on either road
  double compl_sum = 0, scale = 1;
  for (int j = 0; j < n; ++j) scale += std::fabs(c[j] * post.x[j]);
  for (int i = 0; i < m; ++i) {
    const double tol = kTol * (1 + std::fabs(rhs[i]) + size[i]);
    EXPECT_NEAR(post.slack[i], rhs[i] - act[i], tol) << "row " << i;
    if (sense[i] == '<') {
      EXPECT_GE(post.slack[i], -tol) << "row " << i;
    }
    if (sense[i] == '>') {
      EXPECT_LE(post.slack[i], tol) << "row " << i;
    }
    if (sense[i] == '=') {
      EXPECT_NEAR(post.slack[i], 0.0, tol) << "row " << i;
    }
    if (sense[i] == '<') {
      EXPECT_LE(post.pi[i], kTol) << "row " << i;
    }
    if (sense[i] == '>') {
      EXPECT_GE(post.pi[i], -kTol) << "row " << i;
    }
    if (sense[i] != '=') compl_sum += std::fabs(post.pi[i] * post.slack[i]);
  }
  for (int j = 0; j < n; ++j) {
    EXPECT_GE(post.x[j], lb[j] - kTol * (1 + std::fabs(lb[j]))) << "column " << j;
    EXPECT_LE(post.x[j], ub[j] + kTol * (1 + std::fabs(ub[j]))) << "column " << j;
    EXPECT_NEAR(post.rc[j], dual[j], kTol * (1 + std::fabs(c[j]) + dsize[j])) << "column " << j;
    const bool lower = lb[j] > -1e30, upper = ub[j] < 1e30;
    if (lower && !upper) {
      EXPECT_GE(post.rc[j], -kTol) << "column " << j;
    }
    if (upper && !lower) {
      EXPECT_LE(post.rc[j], kTol) << "column " << j;
    }
    if (!lower && !upper) {
      EXPECT_NEAR(post.rc[j], 0.0, kTol) << "column " << j;
    }
    const double room = std::min(lower ? post.x[j] - lb[j] : 1e30, upper ? ub[j] - post.x[j] : 1e30);
    if (room < 1e30) compl_sum += std::fabs(post.rc[j]) * room;
  }
  EXPECT_LT(compl_sum, kTol * scale);

  if (!pc.unique) return;
  auto same = [](const std::vector<double>& a, const std::vector<double>& b, const char* what) {
    int differ = 0, first = -1;
    for (size_t k = 0; k < a.size(); ++k)
      if (std::fabs(a[k] - b[k]) > 1e-5 * (1 + std::fabs(b[k]))) {
        if (first < 0) first = static_cast<int>(k);
        ++differ;
      }
    EXPECT_EQ(differ, 0) << what << " first at " << first << ": " << (first >= 0 ? a[first] : 0) << " vs "
                         << (first >= 0 ? b[first] : 0);
  };
  same(post.x, direct.x, "X");
  same(post.slack, direct.slack, "Slack");
  same(post.pi, direct.pi, "Pi");
  same(post.rc, direct.rc, "RC");
}

std::vector<PostCase> netlib_cases() {
  std::vector<PostCase> out;
  for (const Known& k : known())
    if (k.file.rfind("netlib/", 0) == 0) out.push_back({k, k.file == "netlib/kb2"});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Models, BarrierPostsolve, ::testing::ValuesIn(netlib_cases()),
                         [](const ::testing::TestParamInfo<PostCase>& i) {
                           return i.param.model.file.substr(i.param.model.file.find('/') + 1);
                         });

}  // namespace
