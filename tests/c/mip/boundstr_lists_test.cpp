// The column lists node propagation reads (the SOS constraints and the quadratic rows
// holding each column, each once): the same from the model data's occurrence lists as
// when propagation makes them itself, against lists worked by hand.
#include <vector>

#include "mip/boundstr.h"
#include "mip_fixture.h"
#include "model/rowmatrix.h"

namespace {

std::vector<std::vector<int>> lists(const int* start, const int* list, int n) {
  std::vector<std::vector<int>> out(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) out[static_cast<std::size_t>(j)].assign(list + start[j], list + start[j + 1]);
  return out;
}

TEST_F(MipTest, ColumnListsFromTheModelDataOrMadeAlone) {
  // q0: x0 x1 + x0 <= 1 (x0 twice); q1: x2^2 + 3 x0 <= 4; q2: x3 <= 2; SOS {x1, x3}, {x3}.
  ASSERT_EQ(QRXnewmodel(env_, &model_, "l", 4, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  int l0[] = {0}, r0[] = {0}, c0[] = {1}, l1[] = {0}, r1[] = {2}, c1[] = {2}, l2[] = {3};
  double lv0[] = {1}, qv0[] = {1}, lv1[] = {3}, qv1[] = {1}, lv2[] = {1};
  ASSERT_EQ(QRXaddqconstr(model_, 1, l0, lv0, 1, r0, c0, qv0, '<', 1.0, nullptr), 0);
  ASSERT_EQ(QRXaddqconstr(model_, 1, l1, lv1, 1, r1, c1, qv1, '<', 4.0, nullptr), 0);
  ASSERT_EQ(QRXaddqconstr(model_, 1, l2, lv2, 0, nullptr, nullptr, nullptr, '<', 2.0, nullptr), 0);
  int types[] = {1, 1}, beg[] = {0, 2}, ind[] = {1, 3, 3};
  double w[] = {1, 2, 1};
  ASSERT_EQ(QRXaddsos(model_, 2, 3, types, beg, ind, w), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  const ModelData* d = model()->Data;
  const std::vector<std::vector<int>> quad{{0, 1}, {0}, {1}, {2}}, sos{{}, {0}, {}, {0, 1}};
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "from the model data" : "made alone");
    if (kept) {
      ASSERT_EQ(misc_build_row_matrix(model()), 0);
      ASSERT_NE(d->QOccStart, nullptr);
    }
    NodePropRows* pr = nullptr;
    ASSERT_EQ(boundstr_rows_build(menv(), d, nullptr, nullptr, &pr), 0);
    EXPECT_EQ(lists(pr->q_start, pr->q_list, 4), quad);
    EXPECT_EQ(lists(pr->sos_start, pr->sos_list, 4), sos);
    // Propagation reads the model data but never builds its lists.
    EXPECT_EQ(d->QOccStart == nullptr, !kept);
    boundstr_rows_free(menv(), &pr);
  }
}

}  // namespace
