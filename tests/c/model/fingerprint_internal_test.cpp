// The fingerprint fold: the value of an empty model worked out by hand, independence of
// the solver form of the data, and the warm-start part with its dual norms.
#include <gtest/gtest.h>

#include <cstdint>

#include "model/model.h"
#include "model/scaling.h"
#include "model/warmstart.h"
#include "model_fixture.h"
#include "quorix_c.h"
#include "model/misc_fingerprint.h"

namespace {

std::uint32_t fp(QRXmodel* m) {
  std::uint32_t v = 0;
  EXPECT_EQ(misc_model_fingerprint(m, &v), 0);
  return v;
}

TEST(FingerprintFold, EmptyModelIsTheHeaderFold) {
  // h folds ObjCon 0 (D), sense 1, the offset 0 (D), 0 for the piecewise-linear count,
  // quadratic terms, variables and constraints, NumNZs 0.0 (D) and six counts 0:
  // h = 0x0aee5720ee830681, and 0x0aee5720 + 0xee830681 = 0xf9715da1.
  mfix::Env e;
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(e.env, &m, "empty", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(fp(m), 0xf9715da1u);
  int attr = 0;
  ASSERT_EQ(QRXgetintattr(m, "Fingerprint", &attr), 0);
  EXPECT_EQ(static_cast<std::uint32_t>(attr), 0xf9715da1u);
  QRXfreemodel(m);
}

TEST(FingerprintFold, SolverFormOfTheDataLeavesItUnchanged) {
  mfix::Env e;
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    mfix::Spec spec = mfix::random_spec(seed, 20, 12, 0.2, seed % 2 == 0);
    QRXmodel* m = mfix::load(e.env, spec);
    const std::uint32_t plain = fp(m);
    ASSERT_EQ(utility_scale_model(m, seed % 3 == 0 ? 0 : 3), 0);
    EXPECT_EQ(fp(m), plain) << seed;
    model_unscale(m, 2);  // factors kept, columns still negated
    EXPECT_EQ(fp(m), plain) << seed;
    model_unscale(m, 0);
    EXPECT_EQ(fp(m), plain) << seed;
    QRXfreemodel(m);
  }
}

TEST(FingerprintFold, ValidatedBasisAndUsableNormsEnterIt) {
  mfix::Env e;
  int beg[] = {0, 1}, len[] = {1, 1}, ind[] = {0, 0};
  double val[] = {1, 1}, rhs[] = {1};
  char sense[] = {'<'};
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXloadmodel(e.env, &m, "w", 2, 1, 1, 0, nullptr, sense, rhs, beg, len, ind, val, nullptr, nullptr,
                         nullptr, nullptr, nullptr),
            0);
  const std::uint32_t none = fp(m);
  int vb[] = {0, -1}, cb[] = {-1};
  ASSERT_EQ(QRXsetintattrarray(m, "VBasis", 0, 2, vb), 0);
  ASSERT_EQ(QRXsetintattrarray(m, "CBasis", 0, 1, cb), 0);
  EXPECT_EQ(fp(m), none);  // kind 1: not yet validated
  ASSERT_EQ(QRXupdatemodel(m), 0);
  const std::uint32_t basis = fp(m);
  EXPECT_NE(basis, none);
  double norms[] = {2.0, 0.0};
  ASSERT_EQ(QRXsetdblattrarray(m, "VDualNorm", 0, 2, norms), 0);
  const std::uint32_t withNorms = fp(m);
  EXPECT_NE(withNorms, basis);
  // A basic element without a positive norm: the norms are dropped, not folded.
  m->Warm->DualNorms[0] = 0.0;
  EXPECT_EQ(fp(m), basis);
  EXPECT_EQ(m->Warm->DualNorms, nullptr);
  QRXfreemodel(m);
}

}  // namespace
