#pragma once
// The small MIPs the search tests share, built through the public interface, with
// their optima worked by enumeration.
#include <cmath>
#include <string>
#include <vector>

#include "mip_fixture.h"

class SmallMips : public MipTest {
 protected:
  // K: max 5x1 + 12x2 + 4x3 + 10x4 + 3x5 + 6x6, the KL row, binaries: 22 (x2, x4).
  // With block, beside it max 7u1 + 9u2 + 4u3, 3u1 + 5u2 + 2u3 <= 7: 13 (u2, u3).
  void k(bool block) {
    const int n = block ? 9 : 6;
    double obj[] = {5, 12, 4, 10, 3, 6, 7, 9, 4}, lb[9] = {}, ub[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    char vt[] = "BBBBBBBBB";
    ASSERT_EQ(QRXnewmodel(env_, &model_, "k", n, obj, lb, ub, vt, nullptr), 0);
    ASSERT_EQ(QRXsetintattr(model_, "ModelSense", QRX_MAXIMIZE), 0);
    int ind[] = {0, 1, 2, 3, 4, 5}, ind2[] = {6, 7, 8};
    double val[] = {6, 4, 5, 8, 8, 9}, val2[] = {3, 5, 2};
    ASSERT_EQ(QRXaddconstr(model_, 6, ind, val, QRX_LESS_EQUAL, 13, nullptr), 0);
    if (block) {
      ASSERT_EQ(QRXaddconstr(model_, 3, ind2, val2, QRX_LESS_EQUAL, 7, nullptr), 0);
    }
    watch();
  }
  // BP: items 6, 5, 4, 3 into three bins of capacity 10, fewest bins: 2 ({6, 4}, {5, 3}).
  void bp() {
    const double size[4] = {6, 5, 4, 3};
    std::vector<double> obj(15, 0.0), lb(15, 0.0), ub(15, 1.0);
    for (int b = 0; b < 3; ++b) obj[static_cast<std::size_t>(b)] = 1;  // y_b, then x_ib at 3 + 3i + b
    std::string vt(15, 'B');
    ASSERT_EQ(QRXnewmodel(env_, &model_, "bp", 15, obj.data(), lb.data(), ub.data(), vt.data(), nullptr), 0);
    for (int i = 0; i < 4; ++i) {
      int ind[3] = {3 + 3 * i, 4 + 3 * i, 5 + 3 * i};
      double one[3] = {1, 1, 1};
      ASSERT_EQ(QRXaddconstr(model_, 3, ind, one, QRX_EQUAL, 1, nullptr), 0);
    }
    for (int b = 0; b < 3; ++b) {
      int ind[5] = {b, 3 + b, 6 + b, 9 + b, 12 + b};
      double val[5] = {-10, size[0], size[1], size[2], size[3]};
      ASSERT_EQ(QRXaddconstr(model_, 5, ind, val, QRX_LESS_EQUAL, 0, nullptr), 0);
    }
    watch();
  }
  // M: max 3y1 + 2y2 + x, x - 4y1 - y2 <= 0, y1 + y2 <= 1, y binary, x in [0, 10]: 7.
  void m() {
    double obj[] = {3, 2, 1}, lb[] = {0, 0, 0}, ub[] = {1, 1, 10};
    char vt[] = "BBC";
    ASSERT_EQ(QRXnewmodel(env_, &model_, "m", 3, obj, lb, ub, vt, nullptr), 0);
    ASSERT_EQ(QRXsetintattr(model_, "ModelSense", QRX_MAXIMIZE), 0);
    int i1[] = {2, 0, 1}, i2[] = {0, 1};
    double v1[] = {1, -4, -1}, v2[] = {1, 1};
    ASSERT_EQ(QRXaddconstr(model_, 3, i1, v1, QRX_LESS_EQUAL, 0, nullptr), 0);
    ASSERT_EQ(QRXaddconstr(model_, 2, i2, v2, QRX_LESS_EQUAL, 1, nullptr), 0);
    watch();
  }
  void build(const std::string& name) {
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    if (name == "K") k(false);
    else if (name == "K2") k(true);
    else if (name == "BP") bp();
    else m();
  }
};

