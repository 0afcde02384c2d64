// Root strength of the cut loop on small MIPLIB models: the share of the gap between the
// plain root bound (Cuts 0) and the published optimum that the cut families close after
// one node. The floors sit between what a loop that forgets the gain of its promoted
// cuts reaches (it stalls early) and what the full loop reaches; the published optima
// come from tests/data/optima.tsv.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "mip/mip_fixture.h"

namespace {

const std::string kData = QRX_TEST_DATA_DIR;

struct GapCase {
  const char* model;
  double optimum;     // published optimum (minimisation)
  double min_closed;  // share of the plain root gap the cuts must close
};

class RootGap : public MipTest, public ::testing::WithParamInterface<GapCase> {
 protected:
  // ObjBound after one node of a fresh read of the model under the given settings.
  double root_bound(const char* name, const std::vector<std::pair<const char*, int>>& params, double cutoff = 1e100) {
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    EXPECT_EQ(QRXreadmodel(env_, (kData + "/miplib/" + name + ".mps.gz").c_str(), &model_), 0);
    if (!model_) return NAN;
    watch();
    QRXenv* e = QRXgetenv(model_);
    EXPECT_EQ(QRXsetintparam(e, "Presolve", 0), 0);
    EXPECT_EQ(QRXsetdblparam(e, "Heuristics", 0.0), 0);
    EXPECT_EQ(QRXsetintparam(e, "Threads", 1), 0);
    EXPECT_EQ(QRXsetdblparam(e, "NodeLimit", 1), 0);
    for (const auto& [p, v] : params) EXPECT_EQ(QRXsetintparam(e, p, v), 0) << p;
    if (cutoff < 1e100) {
      EXPECT_EQ(QRXsetdblparam(e, "Cutoff", cutoff), 0);
    }
    EXPECT_EQ(QRXoptimize(model_), 0);
    double bound = NAN;
    EXPECT_EQ(QRXgetdblattr(model_, "ObjBound", &bound), 0);
    return bound;
  }
};

TEST_P(RootGap, CutsCloseTheRootGap) {
  const GapCase& c = GetParam();
  // Probing off in both runs: it raises the plain bound as well, and the share measured
  // here is what the cuts close.
  const double plain = root_bound(c.model, {{"Cuts", 0}, {"QUOR_PAR_ROOTPROBE", 0}});
  const double cut = root_bound(c.model, {{"QUOR_PAR_ROOTPROBE", 0}});
  const double tol = 1e-6 * (1.0 + std::fabs(c.optimum));
  ASSERT_LT(plain, c.optimum - tol);
  EXPECT_LE(cut, c.optimum + tol);
  EXPECT_GE((cut - plain) / (c.optimum - plain), c.min_closed) << "plain " << plain << " with cuts " << cut;
}

INSTANTIATE_TEST_SUITE_P(Miplib, RootGap,
                         ::testing::Values(GapCase{"p0033", 3089.0, 0.85}, GapCase{"egout", 568.1007, 0.9999},
                                           GapCase{"vpm2", 13.75, 0.75}, GapCase{"bell5", 8966406.49, 0.8},
                                           GapCase{"flugpl", 1201500.0, 0.1}),
                         [](const auto& info) { return std::string(info.param.model); });

// A known cutoff lets the root fix bounds by reduced costs before the first separation;
// the relaxation is solved again over them, so Gomory still finds its cuts (an LP left
// unsolved after the fixing gave none). The pseudocost rule (VarBranch 1) keeps the
// first node's branching from strong-branching against the cutoff, which would raise
// the plain bound as well: the share measured is the cuts'.
TEST_F(RootGap, GomoryCutsWithACutoffFromTheStart) {
  const double optimum = 8966406.49;
  const double plain =
      root_bound("bell5", {{"Cuts", 0}, {"QUOR_PAR_ROOTPROBE", 0}, {"VarBranch", 1}}, optimum + 1);
  const double gomory = root_bound(
      "bell5", {{"Cuts", 0}, {"GomoryPasses", 5}, {"QUOR_PAR_ROOTPROBE", 0}, {"VarBranch", 1}}, optimum + 1);
  EXPECT_TRUE(log_.has_prefix("  Gomory: "));
  EXPECT_LE(gomory, optimum + 1);
  EXPECT_GE((gomory - plain) / (optimum - plain), 0.5) << "plain " << plain << " with Gomory " << gomory;
}

// Gomory cuts alone (GomoryPasses 5 over Cuts 0) move the root bound strictly towards
// the optimum, without a cutoff to help.
TEST_F(RootGap, GomoryAloneClosesPartOfTheGap) {
  for (const auto& [name, optimum] : {std::pair<const char*, double>{"flugpl", 1201500.0},
                                      std::pair<const char*, double>{"bell5", 8966406.49}}) {
    const double plain = root_bound(name, {{"Cuts", 0}});
    const double gomory = root_bound(name, {{"Cuts", 0}, {"GomoryPasses", 5}});
    const double tol = 1e-6 * (1.0 + std::fabs(optimum));
    EXPECT_LE(gomory, optimum + tol) << name;
    EXPECT_GT(gomory, plain + tol) << name << ": plain " << plain << " with Gomory " << gomory;
    std::printf("%s: Gomory closes %.1f%% of the root gap\n", name, 100.0 * (gomory - plain) / (optimum - plain));
  }
}

// Solved to the optimum, the cut loop at defaults needs fewer nodes than Cuts 0 on the
// small binary models that solve quickly either way. Node propagation stays off in both
// arms. flugpl is not among them: on its few general integers the node count follows the
// branching path more than the root bound (the staged branching choice takes more
// nodes there with cuts than without, at the same optimum).
TEST_F(RootGap, CutsSaveNodesToTheOptimum) {
  for (const auto& [name, optimum] :
       {std::pair<const char*, double>{"p0033", 3089.0}, std::pair<const char*, double>{"egout", 568.1007}}) {
    double nodes[2] = {0, 0};
    for (int cuts : {0, -1}) {
      if (model_) QRXfreemodel(model_), model_ = nullptr;
      ASSERT_EQ(QRXreadmodel(env_, (kData + "/miplib/" + name + ".mps.gz").c_str(), &model_), 0);
      watch();
      QRXenv* e = QRXgetenv(model_);
      EXPECT_EQ(QRXsetintparam(e, "Presolve", 0), 0);
      EXPECT_EQ(QRXsetdblparam(e, "Heuristics", 0.0), 0);
      EXPECT_EQ(QRXsetintparam(e, "Threads", 1), 0);
      EXPECT_EQ(QRXsetdblparam(e, "MIPGap", 1e-6), 0);
      EXPECT_EQ(QRXsetintparam(e, "Cuts", cuts), 0);
      EXPECT_EQ(QRXsetintparam(e, "QUOR_PAR_NODEPRE", 0), 0);
      // Sparsified cuts are the same rows on the equations' plane: they leave the LP
      // bound alone and move flugpl's node count by the search path alone.
      EXPECT_EQ(QRXsetintparam(e, "QUOR_PAR_CUTSPARSIFY", 0), 0);
      ASSERT_EQ(QRXoptimize(model_), 0);
      int status = 0;
      double obj = NAN;
      EXPECT_EQ(QRXgetintattr(model_, "Status", &status), 0);
      EXPECT_EQ(status, QRX_OPTIMAL) << name << " Cuts " << cuts;
      EXPECT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
      EXPECT_NEAR(obj, optimum, 1e-6 * std::fabs(optimum) + 1e-3) << name << " Cuts " << cuts;
      EXPECT_EQ(QRXgetdblattr(model_, "NodeCount", &nodes[cuts == 0 ? 0 : 1]), 0);
    }
    EXPECT_LT(nodes[1], nodes[0]) << name << ": " << nodes[1] << " nodes with cuts, " << nodes[0] << " without";
  }
}

}  // namespace
