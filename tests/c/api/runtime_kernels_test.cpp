/*
 * Calls the library's key sort and its request functions directly, and checks that requests on a
 * null handle or an idle model leave that model free to be released.
 */
#include <gtest/gtest.h>

#include "quorix_c.h"

TEST(RuntimeKernels, SortAndRequestsThroughTheLibrary) {
  int keys[] = {5, -1, 5, 0};
  double vals[] = {50, -10, 51, 0};
  QRXsortIDi(4, keys, vals);
  EXPECT_EQ(keys[0], -1);
  EXPECT_EQ(vals[0], -10);
  EXPECT_EQ(keys[1], 0);
  EXPECT_EQ(keys[3], 5);
  // Both entries have key 5 and may come out in either order.
  EXPECT_EQ(vals[2] + vals[3], 101);

  QRXterminate(nullptr);  // ignored, like every invalid handle
  QRXcbproceed(nullptr);
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  QRXmodel* model = nullptr;
  ASSERT_EQ(QRXnewmodel(env, &model, "m", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  QRXterminate(model);
  QRXcbproceed(model);
  EXPECT_EQ(QRXfreemodel(model), 0);
  QRXfreeenv(env);
}
