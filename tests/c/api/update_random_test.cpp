// A seeded random sequence of adds, attribute changes, coefficient changes and
// deletions with updates in between; after every update the read-back functions
// must agree with a plain model that the test keeps on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "quorix_c.h"

namespace {

// Expected state of one variable. The id never changes, while the position shifts when earlier
// variables are deleted, so coefficients refer to the id.
struct PVar {
  int id;
  double lb, ub, obj;
  char type;
  std::string name;
};
// Expected state of one constraint, with an id drawn from the same counter as the variables' ids.
struct PCon {
  int id;
  char sense;
  double rhs;
  std::string name;
};

// The plain model: elements by position, coefficients by (constraint id, variable id).
struct Plain {
  std::vector<PVar> vars;
  std::vector<PCon> cons;
  // Holds nonzero entries only, so its size can be compared directly with NumNZs.
  std::map<std::pair<int, int>, double> coef;
  // Positions count as they stood before the update, and the same one may be listed twice.
  std::vector<int> delv, delc;   // positions marked in the open batch
  int next_id = 0;
  // Numbers for default names. A variable given its own name uses one up too, and deletions give
  // none back: if the first variable is added as v0 and the second without a name, the second is
  // C1.
  int next_var_name = 0, next_con_name = 0;

  // Drops duplicate marks, then erases from the highest position down so that the remaining marks
  // stay valid. With delc = {3, 1, 3} the list becomes {1, 3}, and constraint 3 goes before
  // constraint 1.
  void apply_deletions() {
    std::sort(delv.begin(), delv.end());
    delv.erase(std::unique(delv.begin(), delv.end()), delv.end());
    std::sort(delc.begin(), delc.end());
    delc.erase(std::unique(delc.begin(), delc.end()), delc.end());
    for (auto it = delc.rbegin(); it != delc.rend(); ++it) {
      // The id has to be read before the element is erased, because it finds the coefficients that
      // go with it.
      const int id = cons[*it].id;
      for (auto c = coef.begin(); c != coef.end();) c = c->first.first == id ? coef.erase(c) : std::next(c);
      cons.erase(cons.begin() + *it);
    }
    for (auto it = delv.rbegin(); it != delv.rend(); ++it) {
      const int id = vars[*it].id;
      for (auto c = coef.begin(); c != coef.end();) c = c->first.second == id ? coef.erase(c) : std::next(c);
      vars.erase(vars.begin() + *it);
    }
    delv.clear();
    delc.clear();
  }
};

// The parameter is the seed. Each test gets its own environment and an empty model, and the model
// is freed before the environment it belongs to.
class RandomBuild : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env), 0);
    ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env), 0);
    ASSERT_EQ(QRXnewmodel(env, &m, "r", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  }
  void TearDown() override {
    QRXfreemodel(m);
    QRXfreeenv(env);
  }
  // Checks the counts first, since they set the loop limits and array sizes below. A failed ASSERT
  // here leaves only this function, so the caller has to look for failures itself.
  void compare(const Plain& p) {
    int nv = -1, nc = -1, nz = -1;
    ASSERT_EQ(QRXgetintattr(m, "NumVars", &nv), 0);
    ASSERT_EQ(QRXgetintattr(m, "NumConstrs", &nc), 0);
    ASSERT_EQ(QRXgetintattr(m, "NumNZs", &nz), 0);
    ASSERT_EQ(nv, static_cast<int>(p.vars.size()));
    ASSERT_EQ(nc, static_cast<int>(p.cons.size()));
    ASSERT_EQ(nz, static_cast<int>(p.coef.size()));
    std::map<int, int> vpos, cpos;
    for (int j = 0; j < nv; ++j) {
      const PVar& v = p.vars[static_cast<std::size_t>(j)];
      vpos[v.id] = j;
      double lb, ub, obj;
      char t;
      char* name;
      ASSERT_EQ(QRXgetdblattrelement(m, "LB", j, &lb), 0);
      ASSERT_EQ(QRXgetdblattrelement(m, "UB", j, &ub), 0);
      ASSERT_EQ(QRXgetdblattrelement(m, "Obj", j, &obj), 0);
      ASSERT_EQ(QRXgetcharattrelement(m, "VType", j, &t), 0);
      ASSERT_EQ(QRXgetstrattrelement(m, "VarName", j, &name), 0);
      // Exact comparison is right here: every number the test draws is a multiple of 0.25, which a
      // double holds without rounding.
      EXPECT_EQ(lb, v.lb) << j;
      EXPECT_EQ(ub, v.ub) << j;
      EXPECT_EQ(obj, v.obj) << j;
      EXPECT_EQ(t, v.type) << j;
      EXPECT_EQ(std::string(name), v.name) << j;
    }
    for (int i = 0; i < nc; ++i) {
      const PCon& c = p.cons[static_cast<std::size_t>(i)];
      cpos[c.id] = i;
      double rhs;
      char s;
      char* name;
      ASSERT_EQ(QRXgetdblattrelement(m, "RHS", i, &rhs), 0);
      ASSERT_EQ(QRXgetcharattrelement(m, "Sense", i, &s), 0);
      ASSERT_EQ(QRXgetstrattrelement(m, "ConstrName", i, &name), 0);
      EXPECT_EQ(rhs, c.rhs) << i;
      EXPECT_EQ(s, c.sense) << i;
      EXPECT_EQ(std::string(name), c.name) << i;
    }
    // Rows through the row-wise read, columns through the column-wise read.
    std::vector<std::vector<std::pair<int, double>>> rows(static_cast<std::size_t>(nc)),
        cols(static_cast<std::size_t>(nv));
    // Turns ids into current positions. The at() call throws if a coefficient has outlived its row
    // or column in the plain model.
    for (const auto& [key, val] : p.coef) {
      const int i = cpos.at(key.first), j = vpos.at(key.second);
      rows[static_cast<std::size_t>(i)].push_back({j, val});
      cols[static_cast<std::size_t>(j)].push_back({i, val});
    }
    if (nc > 0) {
      int got = -1;
      // One extra entry keeps the arrays nonempty when the model has no coefficients.
      std::vector<int> beg(static_cast<std::size_t>(nc)), ind(p.coef.size() + 1);
      std::vector<double> val(p.coef.size() + 1);
      ASSERT_EQ(QRXgetconstrs(m, &got, beg.data(), ind.data(), val.data(), 0, nc), 0);
      ASSERT_EQ(got, nz);
      for (int i = 0; i < nc; ++i) {
        auto& want = rows[static_cast<std::size_t>(i)];
        // Entries of a row are compared one by one, so the library must return them in ascending
        // variable position.
        std::sort(want.begin(), want.end());
        // beg holds only starts, so a row ends where the next begins and the last row ends at the
        // total count.
        const int b = beg[static_cast<std::size_t>(i)], e = i + 1 < nc ? beg[static_cast<std::size_t>(i + 1)] : got;
        ASSERT_EQ(e - b, static_cast<int>(want.size())) << "row " << i;
        for (int k = 0; k < e - b; ++k) {
          EXPECT_EQ(ind[static_cast<std::size_t>(b + k)], want[static_cast<std::size_t>(k)].first);
          EXPECT_EQ(val[static_cast<std::size_t>(b + k)], want[static_cast<std::size_t>(k)].second);
        }
      }
    }
    if (nv > 0) {
      int got = -1;
      std::vector<int> beg(static_cast<std::size_t>(nv)), ind(p.coef.size() + 1);
      std::vector<double> val(p.coef.size() + 1);
      ASSERT_EQ(QRXgetvars(m, &got, beg.data(), ind.data(), val.data(), 0, nv), 0);
      ASSERT_EQ(got, nz);
      for (int j = 0; j < nv; ++j) {
        auto want = cols[static_cast<std::size_t>(j)];
        const int b = beg[static_cast<std::size_t>(j)], e = j + 1 < nv ? beg[static_cast<std::size_t>(j + 1)] : got;
        std::vector<std::pair<int, double>> have;
        for (int k = b; k < e; ++k) have.push_back({ind[static_cast<std::size_t>(k)], val[static_cast<std::size_t>(k)]});
        std::sort(want.begin(), want.end());
        // Unlike rows, columns are sorted on both sides, so the order in which a column's entries
        // come back is not checked.
        std::sort(have.begin(), have.end());
        EXPECT_EQ(have, want) << "column " << j;
      }
    }
  }
  QRXenv* env = nullptr;
  QRXmodel* m = nullptr;
};

// Each round queues additions, attribute changes, coefficient changes and deletions, and makes the
// same edits to the plain model at once, except deletions, which wait for the update. One
// generator drives every choice, so a seed repeats its whole sequence.
TEST_P(RandomBuild, ReadBackAgreesWithAPlainModel) {
  std::mt19937 rng(GetParam());
  // Gives 0 to n - 1, so n must be positive. The plain remainder avoids the standard
  // distributions, whose results may differ between library implementations.
  auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Gives -5 to 5 in steps of 0.25; a draw of 23, for example, becomes (23 - 20) / 4 = 0.75.
  auto value = [&]() { return static_cast<double>(below(41) - 20) / 4.0; };
  // Redraws zeros, because the plain model would count a stored zero as a nonzero.
  auto coefv = [&]() {
    double v;
    do v = value(); while (v == 0.0);
    return v;
  };
  const char senses[] = {'<', '>', '='};
  const char types[] = {'C', 'I', 'B', 'S', 'N'};
  Plain p;
  for (int round = 0; round < 40; ++round) {
    // Sizes before this round's additions; new variables take entries only in the nc0 constraints
    // already there.
    const int nv0 = static_cast<int>(p.vars.size()), nc0 = static_cast<int>(p.cons.size());
    // Variables with entries in applied rows.
    const int addv = below(4);
    for (int k = 0; k < addv; ++k) {
      std::vector<int> ind;
      std::vector<double> val;
      for (int i = 0; i < nc0; ++i)
        if (below(4) == 0) {
          ind.push_back(i);
          val.push_back(coefv());
        }
      const double lb = value(), ub = lb + below(8);
      const double obj = value();
      const bool named = below(2) == 0;
      // Uses next_id before it is advanced below, so the number in the name equals the variable's
      // id.
      const std::string name = "v" + std::to_string(p.next_id);
      ASSERT_EQ(QRXaddvar(m, static_cast<int>(ind.size()), ind.data(), val.data(), obj, lb, ub, 'C',
                          named ? name.c_str() : nullptr),
                0);
      const int first = std::max(p.next_var_name, nv0);
      p.next_var_name = first + 1;
      PVar v{p.next_id++, lb, ub, obj, 'C', named ? name : "C" + std::to_string(first)};
      for (std::size_t q = 0; q < ind.size(); ++q) p.coef[{p.cons[static_cast<std::size_t>(ind[q])].id, v.id}] = val[q];
      p.vars.push_back(v);
    }
    // Constraints over any variable, the queued ones included.
    const int addc = below(4);
    for (int k = 0; k < addc; ++k) {
      std::vector<int> ind;
      std::vector<double> val;
      for (int j = 0; j < static_cast<int>(p.vars.size()); ++j)
        if (below(3) == 0) {
          ind.push_back(j);
          val.push_back(coefv());
        }
      const char s = senses[below(3)];
      const double rhs = value();
      ASSERT_EQ(QRXaddconstr(m, static_cast<int>(ind.size()), ind.data(), val.data(), s, rhs, nullptr), 0);
      const int first = std::max(p.next_con_name, nc0);
      p.next_con_name = first + 1;
      PCon c{p.next_id++, s, rhs, "R" + std::to_string(first)};
      // Positions become ids right away, so the entries stay attached to their variables when
      // later deletions move them.
      for (std::size_t q = 0; q < ind.size(); ++q) p.coef[{c.id, p.vars[static_cast<std::size_t>(ind[q])].id}] = val[q];
      p.cons.push_back(c);
    }
    const int nv = static_cast<int>(p.vars.size()), nc = static_cast<int>(p.cons.size());
    // Attribute changes (queued elements may be addressed under UpdateMode 1).
    for (int k = 0; k < 3 && nv > 0; ++k) {
      const int j = below(nv);
      PVar& v = p.vars[static_cast<std::size_t>(j)];
      switch (below(4)) {
        case 0: v.lb = value(); ASSERT_EQ(QRXsetdblattrelement(m, "LB", j, v.lb), 0); break;
        case 1: v.ub = value(); ASSERT_EQ(QRXsetdblattrelement(m, "UB", j, v.ub), 0); break;
        case 2: v.obj = value(); ASSERT_EQ(QRXsetdblattrelement(m, "Obj", j, v.obj), 0); break;
        // Only the type changes in the plain model, so a switch to 'B', say, must leave both
        // bounds as they read before.
        default: v.type = types[below(5)]; ASSERT_EQ(QRXsetcharattrelement(m, "VType", j, v.type), 0); break;
      }
    }
    for (int k = 0; k < 2 && nc > 0; ++k) {
      const int i = below(nc);
      PCon& c = p.cons[static_cast<std::size_t>(i)];
      if (below(2) == 0) {
        c.rhs = value();
        ASSERT_EQ(QRXsetdblattrelement(m, "RHS", i, c.rhs), 0);
      } else {
        c.sense = senses[below(3)];
        ASSERT_EQ(QRXsetcharattrelement(m, "Sense", i, c.sense), 0);
      }
    }
    if (below(5) == 0) {
      const int s = below(2) == 0 ? 1 : -1;
      // The plain model does not record the sense; the change is there to show that it disturbs
      // none of the values compared.
      ASSERT_EQ(QRXsetintattr(m, "ModelSense", s), 0);
    }
    // Coefficient changes, some of them to zero, some of a pair twice.
    if (nv > 0 && nc > 0) {
      const int n = below(6);
      std::vector<int> ci, vi;
      std::vector<double> cv;
      for (int k = 0; k < n; ++k) {
        const int i = below(nc), j = below(nv);
        const double x = below(4) == 0 ? 0.0 : coefv();
        ci.push_back(i);
        vi.push_back(j);
        cv.push_back(x);
        const auto key = std::make_pair(p.cons[static_cast<std::size_t>(i)].id, p.vars[static_cast<std::size_t>(j)].id);
        // Entries take effect in list order, so the last one for a pair wins: 1.5 followed by 0
        // for the same pair leaves no coefficient.
        if (x == 0.0)
          p.coef.erase(key);
        else
          p.coef[key] = x;
      }
      ASSERT_EQ(QRXchgcoeffs(m, n, ci.data(), vi.data(), cv.data()), 0);
    }
    // Deletions, applied by the update after everything else.
    for (int k = 0; k < 2; ++k) {
      // At most two variables go per round, so requiring three or more keeps at least one.
      // Constraints follow the same rule.
      if (nv > 2 && below(3) == 0) {
        int j = below(nv);
        ASSERT_EQ(QRXdelvars(m, 1, &j), 0);
        // Only marked for now: nv and the positions stay as they are, and the second pass may pick
        // the same variable again.
        p.delv.push_back(j);
      }
      if (nc > 2 && below(3) == 0) {
        int i = below(nc);
        ASSERT_EQ(QRXdelconstrs(m, 1, &i), 0);
        p.delc.push_back(i);
      }
    }
    ASSERT_EQ(QRXupdatemodel(m), 0) << QRXgetmerrormsg(m);
    p.apply_deletions();
    SCOPED_TRACE("round " + std::to_string(round));
    compare(p);
    // Stops at the first round that disagrees, since later rounds would mostly repeat the same
    // mismatch.
    if (HasFatalFailure() || HasFailure()) return;
  }
  // The sequence must have built something worth comparing.
  EXPECT_GE(p.vars.size(), 10u);
  EXPECT_GE(p.cons.size(), 10u);
  EXPECT_GE(p.coef.size(), 20u);
}

// Fixed seeds make every run repeatable, and each one is a separate test with its own model.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomBuild, ::testing::Values(1u, 7u, 42u, 2024u));

}  // namespace
