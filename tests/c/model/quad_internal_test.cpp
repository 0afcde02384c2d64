// Internals of the quadratic, SOS, bilinear and cone parts: the stored form of the
// quadratic objective, the cleaner's tolerance, bilinear rows queued by internal
// callers, cones, and names of quadratic constraints.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "model/lpchg.h"
#include "model/lpchgquad.h"
#include "model/model.h"
#include "model/pending.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/misc_clean.h"

namespace {

// EXPECT is used because a gtest ASSERT cannot return from a constructor, so a failed setup step
// does not stop the test body. The update at the end applies the five added variables, and tests
// can use indices 0 to 4 at once.
struct Fix {
  QRXenv* env = nullptr;
  QRXmodel* m = nullptr;
  Fix() {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    QRXsetintparam(env, "OutputFlag", 0);
    EXPECT_EQ(QRXstartenv(env), 0);
    EXPECT_EQ(QRXnewmodel(env, &m, "q", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    std::vector<double> ub(5, 10.0);
    EXPECT_EQ(QRXaddvars(m, 5, 0, nullptr, nullptr, nullptr, nullptr, nullptr, ub.data(), nullptr, nullptr), 0);
    EXPECT_EQ(QRXupdatemodel(m), 0);
  }
  // The model goes first, since it was made in the environment freed after it.
  ~Fix() {
    QRXfreemodel(m);
    QRXfreeenv(env);
  }
};

TEST(QuadStored, ObjectiveTermsCarryTwiceTheSensedCoefficient) {
  Fix f;
  int r[] = {0}, c[] = {0};
  double v[] = {1.0};
  ASSERT_EQ(QRXaddqpterms(f.m, 1, r, c, v), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  const ModelData* d = f.m->Data;
  ASSERT_EQ(d->NumQNZs, 1);
  EXPECT_EQ(d->QVal[0], 2.0);
  ASSERT_EQ(QRXsetintattr(f.m, "ModelSense", -1), 0);
  // The term is given as row 1, column 0 to show that the store puts the smaller index first. The
  // sense change is applied by the same update: 1.0 becomes 2 * -1 * 1 = -2, and the new 3.0
  // becomes 2 * -1 * 3 = -6.
  int r2[] = {1}, c2[] = {0};
  double v2[] = {3.0};
  ASSERT_EQ(QRXaddqpterms(f.m, 1, r2, c2, v2), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  ASSERT_EQ(d->NumQNZs, 2);
  EXPECT_EQ(d->QRow[1], 0);
  EXPECT_EQ(d->QCol[1], 1);
  EXPECT_EQ(d->QVal[0], -2.0);
  EXPECT_EQ(d->QVal[1], -6.0);
  EXPECT_EQ(d->QCap, 2);
}

TEST(QuadClean, ToleranceDropsTinyAndCancelledSums) {
  // A merged duplicate is not counted as dropped, and a cancelled index counts once however many
  // entries it had. Smallness is also judged against the size of the summed terms: 1e-13 * 1e20 =
  // 1e7, so a remainder of 1e4 goes.
  struct Case {
    std::vector<int> ind;
    std::vector<double> val;
    std::vector<int> kept;
    std::vector<double> sums;
    int dropped;
  } cases[] = {
      {{0, 0}, {1, -0.5}, {0}, {0.5}, 0},
      {{0}, {3e-14}, {}, {}, 1},
      {{0, 0}, {1e20, -1e20}, {}, {}, 1},
      {{0, 0, 0}, {1e20, -1e20, 1e4}, {}, {}, 1},   // 1e4 is rounding noise next to 1e20
      {{2, 1, 2}, {1, 1e-14, 2}, {2}, {3}, 1},
  };
  for (const Case& c : cases) {
    std::vector<int> ind = c.ind;
    std::vector<double> val = c.val;
    // Starting at -1 exposes a cleaner that never writes the count, as the cases expect 0 or 1.
    int len = static_cast<int>(ind.size()), dropped = -1;
    misc_clean_sparse_vector(&len, ind.data(), val.data(), &dropped, 1e-13);
    // The cleaner works in place and shortens len, so the stale tail is cut off before whole
    // vectors are compared.
    ind.resize(static_cast<std::size_t>(len));
    val.resize(static_cast<std::size_t>(len));
    EXPECT_EQ(ind, c.kept);
    EXPECT_EQ(val, c.sums);
    EXPECT_EQ(dropped, c.dropped);
  }
}

TEST(QuadBilinear, QueuedFlippedAppliedAndGuarded) {
  Fix f;
  int li[] = {0, 1};
  double lv[] = {1.0, 1e-14};
  // The row is x0 + 1e-14 x1 + 2 x2 x3 >= 3. The final argument 1 asks for the flip, which negates
  // the coefficients and the right-hand side and turns '>' into '<'.
  ASSERT_EQ(lpchg_add_qconstr_core(f.m->Env, f.m, 2, li, lv, 2, 3, '>', 2.0, 3.0, "bl", 1), 0);
  const PendingBilinearBuffer* b = f.m->Pending->Bilinear;
  ASSERT_EQ(b->Count, 1);
  EXPECT_EQ(b->Sense[0], '<');
  EXPECT_EQ(b->Coef[0], -2.0);
  EXPECT_EQ(b->Rhs[0], -3.0);
  EXPECT_EQ(b->LinStart[1], 1);   // the tiny term is dropped
  EXPECT_EQ(b->LinVal[0], -1.0);
  ASSERT_EQ(lpchg_add_qconstr_core(f.m->Env, f.m, 0, nullptr, nullptr, 3, 4, 'G', 1.0, 0.0, nullptr, 0), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  const ModelData* d = f.m->Data;
  ASSERT_EQ(d->NumBilinear, 2);
  EXPECT_EQ(d->BLSense[1], 'G');   // stored as given without flip
  // The second row has no linear terms, so its range is empty and ends where it starts, at 1.
  EXPECT_EQ(d->BLStart[2], 1);
  EXPECT_STREQ(d->BLNames[0], "bl");
  EXPECT_EQ(d->BLNames[1], nullptr);
  int iscqp = 0;
  ASSERT_EQ(QRXgetintattr(f.m, "IsQCP", &iscqp), 0);
  EXPECT_EQ(iscqp, 1);
  // A product variable cannot be deleted; a linear one can.
  int x0[] = {0};
  // x0 appears only in the first row's linear part. Removing it empties that part and shifts the
  // product variable x2 to index 1.
  ASSERT_EQ(QRXdelvars(f.m, 1, x0), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  EXPECT_EQ(d->BLStart[1], 0);
  EXPECT_EQ(d->BLVar1[0], 1);
  int x3[] = {3};   // was x4
  // The delete call itself is accepted; the conflict with the second row's product is reported
  // only by the update.
  ASSERT_EQ(QRXdelvars(f.m, 1, x3), 0);
  EXPECT_EQ(QRXupdatemodel(f.m), QRX_ERROR_MODEL_MODIFICATION);
}

TEST(QuadCones, AppendedRemovedAndRenumbered) {
  Fix f;
  int c1[] = {4, 0, 2}, c2[] = {1, 3};
  ASSERT_EQ(QRXaddcone(f.m, 3, c1), 0);
  ASSERT_EQ(QRXaddcone(f.m, 2, c2), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  const ModelData* d = f.m->Data;
  ASSERT_EQ(d->NumCones, 2);
  EXPECT_EQ(std::vector<int>(d->ConeStart, d->ConeStart + 3), (std::vector<int>{0, 3, 5}));
  EXPECT_EQ(std::vector<int>(d->ConeMember, d->ConeMember + 5), (std::vector<int>{4, 0, 2, 1, 3}));
  // Removing x2 turns {4, 0, 2} into {3, 0} and {1, 3} into {1, 2}: members above the deleted
  // index move down by one, and the order given is kept.
  int x2[] = {2};
  ASSERT_EQ(QRXdelvars(f.m, 1, x2), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  EXPECT_EQ(std::vector<int>(d->ConeStart, d->ConeStart + 3), (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(std::vector<int>(d->ConeMember, d->ConeMember + 4), (std::vector<int>{3, 0, 1, 2}));
  // Removal marks over the model's cones drop the marked ones.
  ASSERT_EQ(lpchg_begin_changes(f.m), 0);
  PendingChanges* p = f.m->Pending;
  ASSERT_EQ(p->Cones, nullptr);
  // Queuing a cone creates the pending cone buffer, which the marks below need to exist.
  int c3[] = {0};
  ASSERT_EQ(QRXaddcone(f.m, 1, c3), 0);
  // There is one mark per cone already in the model, none for the queued one. The array comes from
  // the model's allocator, and the test does not free it.
  p->Cones->ConeMarks = static_cast<int*>(malloc_alloc(f.m->Env, 2 * sizeof(int)));
  p->Cones->ConeMarks[0] = 1;
  p->Cones->ConeMarks[1] = 0;
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  // The marked cone {3, 0} goes, {1, 2} moves to the front and the queued {0} is appended, so the
  // count is 2 - 1 + 1.
  ASSERT_EQ(d->NumCones, 2);
  EXPECT_EQ(std::vector<int>(d->ConeStart, d->ConeStart + 3), (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(std::vector<int>(d->ConeMember, d->ConeMember + 3), (std::vector<int>{1, 2, 0}));
}

TEST(QuadNames, OnlyNamedConstraintsMakeTheNameArray) {
  Fix f;
  int li[] = {0};
  double lv[] = {1};
  ASSERT_EQ(QRXaddqconstr(f.m, 1, li, lv, 0, nullptr, nullptr, nullptr, '<', 1, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  EXPECT_EQ(f.m->Data->QCNames, nullptr);
  ASSERT_EQ(QRXaddqconstr(f.m, 1, li, lv, 0, nullptr, nullptr, nullptr, '<', 1, "named"), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  ASSERT_NE(f.m->Data->QCNames, nullptr);
  // Once the array exists, the earlier unnamed constraint holds a null entry in it.
  EXPECT_EQ(f.m->Data->QCNames[0], nullptr);
  EXPECT_STREQ(f.m->Data->QCNames[1], "named");
  // Deleting a quadratic constraint while names are kept counts as name garbage.
  const int before = f.m->NameGarbage;
  int q0[] = {0};
  ASSERT_EQ(QRXdelqconstrs(f.m, 1, q0), 0);
  ASSERT_EQ(QRXupdatemodel(f.m), 0);
  // The deleted constraint had no name of its own, yet the counter still rises by one.
  EXPECT_EQ(f.m->NameGarbage, before + 1);
  EXPECT_STREQ(f.m->Data->QCNames[0], "named");
}

}  // namespace
