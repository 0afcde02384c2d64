// A seeded random sequence of additions, deletions, piecewise-linear terms,
// objective and scenario writes, one change per update; after every update each
// attribute of these parts agrees with a plain copy that the test keeps itself.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "quorix_c.h"

namespace {

// Runs random changes against a model and mirrors each one in a plain copy, so a difference after
// an update points at the step that caused it. A step picks a switch case, which calls the API and
// edits the copy p alike. The update then applies the change and compare reads the attributes
// back. The fixture shares m, menv and p between the two methods. Since compare moves ObjNumber
// and ScenarioNumber, a case that writes through them sets them first. The copy holds kBase for a
// scenario entry that has been given no value of its own.
constexpr double kBase = 1e101;

// While px is not empty, obj may be out of step with what the model reports, so compare checks the
// points instead of obj.
struct PlainVar {
  double obj = 0;
  std::vector<double> px, py;       // piecewise-linear points; empty: none
};

struct Plain {
  std::vector<PlainVar> vars;
  int cons = 0;
  int numobj = 0;                               // 0: single objective
  // The number of rows and of weights equals numobj, and rows[0][t] equals vars[t].obj whenever
  // there is a row. The cases keep both rules.
  std::vector<std::vector<double>> rows;        // per objective, per variable
  std::vector<double> weight;
  int numscen = 0;
  // The outer length is numscen in all four. Inner lists run over variables, except srhs, which
  // runs over constraints.
  std::vector<std::vector<double>> slb, sub, sobj, srhs;   // per scenario
};

class PartsRandom : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env), 0);
    ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env), 0);
    ASSERT_EQ(QRXnewmodel(env, &m, "r", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    menv = QRXgetenv(m);
  }
  void TearDown() override {
    QRXfreemodel(m);
    QRXfreeenv(env);
  }

  std::vector<double> read(const char* attr, int len) {
    std::vector<double> v(static_cast<std::size_t>(len), -7);
    // With no variables or constraints the read is skipped and the empty vector matches the copy's
    // empty list.
    if (len > 0) {
      EXPECT_EQ(QRXgetdblattrarray(m, attr, 0, len, v.data()), 0) << attr;
    }
    return v;
  }
  int iattr(const char* n) {
    int v = -7;
    EXPECT_EQ(QRXgetintattr(m, n, &v), 0) << n;
    return v;
  }

  void compare(int step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int n = static_cast<int>(p.vars.size());
    ASSERT_EQ(iattr("NumVars"), n);
    ASSERT_EQ(iattr("NumConstrs"), p.cons);
    int withPoints = 0;
    const std::vector<double> obj = read("Obj", n);
    for (int j = 0; j < n; ++j) {
      const PlainVar& v = p.vars[static_cast<std::size_t>(j)];
      int np = -1;
      // Null arrays ask for the number of points alone, which sizes x and y for the second call.
      ASSERT_EQ(QRXgetpwlobj(m, j, &np, nullptr, nullptr), 0);
      ASSERT_EQ(np, static_cast<int>(v.px.size())) << j;
      withPoints += np > 0;
      if (np > 0) {
        std::vector<double> x(static_cast<std::size_t>(np)), y(x.size());
        ASSERT_EQ(QRXgetpwlobj(m, j, &np, x.data(), y.data()), 0);
        EXPECT_EQ(x, v.px) << j;
        EXPECT_EQ(y, v.py) << j;
      } else {
        // A variable with a term carries what the conversion gave it.
        EXPECT_EQ(obj[static_cast<std::size_t>(j)], v.obj) << j;
      }
    }
    EXPECT_EQ(iattr("NumPWLObjVars"), withPoints);
    // A single objective still counts as one, so NumObj is 1 for both numobj 0 and 1. IsMultiObj
    // tells them apart, with 0 and 1.
    EXPECT_EQ(iattr("NumObj"), std::max(p.numobj, 1));
    EXPECT_EQ(iattr("IsMultiObj"), p.numobj > 0 ? 1 : 0);
    for (int k = 0; k < p.numobj; ++k) {
      // ObjNumber chooses the objective that ObjN and ObjNWeight refer to, and it works at once,
      // without an update.
      ASSERT_EQ(QRXsetintparam(menv, "ObjNumber", k), 0);
      const std::vector<double> row = read("ObjN", n);
      for (int j = 0; j < n; ++j) {
        // Columns with points are left out for each objective, as they were for Obj above.
        if (!p.vars[static_cast<std::size_t>(j)].px.empty()) continue;
        EXPECT_EQ(row[static_cast<std::size_t>(j)], p.rows[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)])
            << "objective " << k << " variable " << j;
      }
      double w = 0;
      ASSERT_EQ(QRXgetdblattr(m, "ObjNWeight", &w), 0);
      EXPECT_EQ(w, p.weight[static_cast<std::size_t>(k)]) << k;
    }
    EXPECT_EQ(iattr("NumScenarios"), p.numscen);
    for (int s = 0; s < p.numscen; ++s) {
      ASSERT_EQ(QRXsetintparam(menv, "ScenarioNumber", s), 0);
      const auto su = static_cast<std::size_t>(s);
      EXPECT_EQ(read("ScenNLB", n), p.slb[su]) << s;
      EXPECT_EQ(read("ScenNUB", n), p.sub[su]) << s;
      EXPECT_EQ(read("ScenNObj", n), p.sobj[su]) << s;
      EXPECT_EQ(read("ScenNRHS", p.cons), p.srhs[su]) << s;
    }
  }

  QRXenv* env = nullptr;
  QRXenv* menv = nullptr;
  QRXmodel* m = nullptr;
  Plain p;
};

template <class T>
void erase_at(std::vector<T>& v, int k) {
  // k must be a valid index, as nothing is checked here. Later entries move down by one, like the
  // model's numbering after a deletion.
  v.erase(v.begin() + k);
}

TEST_P(PartsRandom, AgreesWithAPlainCopy) {
  std::mt19937 g(GetParam());
  // Gives 0 to n - 1 and needs n > 0, since n = 0 would divide by zero. Hence the cases test for
  // an empty model before they pick an index.
  const auto pick = [&](int n) { return static_cast<int>(g() % static_cast<unsigned>(n)); };
  // Whole numbers from -10 to 10 are exact in a double, so compare can demand equality without a
  // tolerance.
  const auto value = [&]() { return static_cast<double>(pick(21) - 10); };
  for (int step = 0; step < 160; ++step) {
    // Taken before the change, so the cases below work with the size the model had after the last
    // update.
    const int n = static_cast<int>(p.vars.size());
    switch (pick(10)) {
      case 0: {   // a variable with objective coefficient o on [0, 4]
        const double o = value();
        ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, o, 0.0, 4.0, 'C', nullptr), 0);
        p.vars.push_back({o, {}, {}});
        // Objective 0 follows Obj: the new coefficient goes there, the others get 0.
        for (std::size_t k = 0; k < p.rows.size(); ++k) p.rows[k].push_back(k == 0 ? o : 0.0);
        // srhs is not in this list because a new variable adds no constraint.
        for (auto* set : {&p.slb, &p.sub, &p.sobj})
          for (auto& r : *set) r.push_back(kBase);
        break;
      }
      case 1: {
        int ind[] = {0};
        double val[] = {1.0};
        // The row has one entry on variable 0, or none when there are no variables. Its content is
        // not compared, just the count of constraints.
        ASSERT_EQ(QRXaddconstr(m, n > 0 ? 1 : 0, ind, val, '<', value(), nullptr), 0);
        ++p.cons;
        for (auto& r : p.srhs) r.push_back(kBase);
        break;
      }
      case 2: {
        if (n == 0) break;
        int j = pick(n);
        ASSERT_EQ(QRXdelvars(m, 1, &j), 0);
        erase_at(p.vars, j);
        for (auto& r : p.rows) erase_at(r, j);
        for (auto* set : {&p.slb, &p.sub, &p.sobj})
          for (auto& r : *set) erase_at(r, j);
        break;
      }
      case 3: {
        if (p.cons == 0) break;
        int i = pick(p.cons);
        ASSERT_EQ(QRXdelconstrs(m, 1, &i), 0);
        --p.cons;
        for (auto& r : p.srhs) erase_at(r, i);
        break;
      }
      case 4: {   // a valid term on [0, 4]: the middle point inside
        if (n == 0) break;
        const int j = pick(n);
        // The middle point is one of 0.5, 1.0, ..., 3.5 (pick(7) is at most 6, and 0.5 + 3.0 =
        // 3.5), so x strictly increases.
        std::vector<double> x{0.0, 0.5 + pick(7) * 0.5, 4.0}, y{value(), value(), value()};
        ASSERT_EQ(QRXsetpwlobj(m, j, 3, x.data(), y.data()), 0);
        p.vars[static_cast<std::size_t>(j)].px = x;
        p.vars[static_cast<std::size_t>(j)].py = y;
        break;
      }
      case 5: {   // Obj replaces a term; objective 0 follows Obj
        if (n == 0) break;
        const int j = pick(n);
        const double o = value();
        ASSERT_EQ(QRXsetdblattrelement(m, "Obj", j, o), 0);
        PlainVar& v = p.vars[static_cast<std::size_t>(j)];
        v.obj = o;
        v.px.clear();
        v.py.clear();
        if (p.numobj > 0)
          for (int t = 0; t < n; ++t) p.rows[0][static_cast<std::size_t>(t)] = p.vars[static_cast<std::size_t>(t)].obj;
        break;
      }
      case 6: {
        const int c = pick(4);
        ASSERT_EQ(QRXsetintattr(m, "NumObj", c), 0);
        // Going back to a single objective zeroes the linear coefficients but keeps the
        // piecewise-linear points.
        if (c == 0) {
          for (auto& v : p.vars) v.obj = 0.0;
          p.rows.clear();
          p.weight.clear();
        } else {
          // The first step to several objectives turns the existing coefficients into objective 0
          // with weight 1.
          if (p.numobj == 0) {
            p.rows.assign(1, {});
            for (const auto& v : p.vars) p.rows[0].push_back(v.obj);
            p.weight.assign(1, 1.0);
          }
          // Growing from 1 to 3 adds two zero rows of weight 1. Shrinking from 3 to 1 drops
          // objectives 1 and 2 and keeps objective 0.
          p.rows.resize(static_cast<std::size_t>(c), std::vector<double>(static_cast<std::size_t>(n), 0.0));
          p.weight.resize(static_cast<std::size_t>(c), 1.0);
        }
        p.numobj = c;
        break;
      }
      case 7: {
        if (p.numobj == 0 || n == 0) break;
        const int k = pick(p.numobj), j = pick(n);
        const double v = value(), w = value();
        ASSERT_EQ(QRXsetintparam(menv, "ObjNumber", k), 0);
        ASSERT_EQ(QRXsetdblattrelement(m, "ObjN", j, v), 0);
        ASSERT_EQ(QRXsetdblattr(m, "ObjNWeight", w), 0);
        p.rows[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)] = v;
        p.weight[static_cast<std::size_t>(k)] = w;
        // Writing objective 0 shows up in Obj too, but unlike a write to Obj it leaves the points
        // of variable j in place.
        if (k == 0)
          for (int t = 0; t < n; ++t) p.vars[static_cast<std::size_t>(t)].obj = p.rows[0][static_cast<std::size_t>(t)];
        break;
      }
      case 8: {
        const int c = pick(4);
        ASSERT_EQ(QRXsetintattr(m, "NumScenarios", c), 0);
        // Scenarios below the new count keep their values, and added ones start with kBase
        // throughout.
        for (auto* set : {&p.slb, &p.sub, &p.sobj})
          set->resize(static_cast<std::size_t>(c), std::vector<double>(static_cast<std::size_t>(n), kBase));
        p.srhs.resize(static_cast<std::size_t>(c), std::vector<double>(static_cast<std::size_t>(p.cons), kBase));
        p.numscen = c;
        break;
      }
      default: {
        if (p.numscen == 0) break;
        const int s = pick(p.numscen), which = pick(4);
        const int count = which == 3 ? p.cons : n;
        if (count == 0) break;
        const int e = pick(count);
        // One write in four puts kBase back, so an entry that had a value can return to the unset
        // one.
        const double v = pick(4) == 0 ? kBase : value();
        static const char* const names[] = {"ScenNLB", "ScenNUB", "ScenNObj", "ScenNRHS"};
        ASSERT_EQ(QRXsetintparam(menv, "ScenarioNumber", s), 0);
        ASSERT_EQ(QRXsetdblattrelement(m, names[which], e, v), 0);
        // The order must match names, because which selects from both.
        auto& set = which == 0 ? p.slb : which == 1 ? p.sub : which == 2 ? p.sobj : p.srhs;
        set[static_cast<std::size_t>(s)][static_cast<std::size_t>(e)] = v;
        break;
      }
    }
    ASSERT_EQ(QRXupdatemodel(m), 0) << QRXgetmerrormsg(m);
    compare(step);
    // A failed ASSERT inside compare returns from compare alone, so the loop has to stop here or
    // each later step would repeat the failure.
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, PartsRandom, ::testing::Values(1u, 2u, 3u, 4u));

}  // namespace
