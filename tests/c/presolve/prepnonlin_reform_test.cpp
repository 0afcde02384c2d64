// SOS sets rewritten as rows on new columns: sizes of the chosen formulations, the size
// limit of type-2 sets, and every formulation checked by enumerating its new columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "prep_model.h"
#include "presolve/prepnonlin.h"
#include "quorix_c.h"

namespace {

using preptest::PrepTest;
using preptest::SmallModel;
using preptest::WorkOwner;

// Hangs special ordered sets on small working models, runs the reformulation on them and checks
// the rows and columns that take their place. A common build step sets the parameters, then
// creates the model, adds the sets and flags their members, in that order. One table of cases
// compares types, bounds, senses and counts of what was added, and two single tests cover the row
// limit and failing allocations. The last part copies the rewritten rows into an LP and walks
// through all integral values of the new columns to see which members can be positive.
struct Params {
  double big1 = -1, big2 = -1;
  int enc1 = -1, enc2 = -1;
};

class Reform : public PrepTest {
 protected:
  // Sets all four parameters on each call, so that nothing carries over on the shared environment
  // from an earlier build in the same test. Sets are added one at a time, each with its own pair
  // of offsets {0, size}.
  void build(const SmallModel& s, const std::vector<std::pair<int, std::vector<int>>>& sets, const Params& p,
             WorkOwner* o) {
    ASSERT_EQ(QRXsetdblparam(env_, "PreSOS1BigM", p.big1), 0);
    ASSERT_EQ(QRXsetdblparam(env_, "PreSOS2BigM", p.big2), 0);
    ASSERT_EQ(QRXsetintparam(env_, "PreSOS1Encoding", p.enc1), 0);
    ASSERT_EQ(QRXsetintparam(env_, "PreSOS2Encoding", p.enc2), 0);
    ASSERT_EQ(preptest::build_small(env_, s, 1, &o->w), 0);
    for (const auto& [type, members] : sets) {
      const int offs[] = {0, static_cast<int>(members.size())};
      ASSERT_EQ(preputil_add_sos(env_, o->w, 1, &type, offs, members.data()), 0);
    }
    // Runs after the last set is in, so that the range 0 to num_sos covers them all; the member
    // bits compared at the end of Sizes start from here.
    preputil_mark_sos_members(o->w, 0, o->w->num_sos, nullptr);
  }
};

// n continuous members in [lb, ub]; with convexity the row sum = 1 comes first.
SmallModel members(int n, double lb, double ub, bool convexity, std::string types = "") {
  SmallModel s;
  s.lb.assign(n, lb);
  s.ub.assign(n, ub);
  s.obj.assign(n, 0.0);
  s.vtype = types.empty() ? std::string(n, 'C') : types;
  // The convexity row becomes row 0 and holds every member with coefficient 1, which is what the
  // convex cases need to allow a logarithmic form.
  if (convexity) {
    s.rows.emplace_back();
    for (int j = 0; j < n; ++j) s.rows.back().push_back({j, 1.0});
    s.sense += '=';
    s.rhs.push_back(1.0);
  }
  return s;
}

// One input model and what must have been added to it. new_types and new_ubs run in parallel, one
// entry per new column, so an empty string stands for no new column; new_senses, when given, has
// one character per new row.
struct SizeCase {
  const char* name;
  SmallModel model;
  int type;
  Params params;
  bool rewritten;
  std::string new_types;          // types of the new columns
  std::vector<double> new_ubs;    // their upper bounds
  int new_rows;
  std::string new_senses;         // empty: all '<'
};

class Sizes : public Reform, public ::testing::WithParamInterface<SizeCase> {};

// Puts all columns of the case's model into one set and measures growth against the sizes n and m
// taken before the call. Type 0 marks a set that has been rewritten.
TEST_P(Sizes, NewColumnsAndRows) {
  const SizeCase& c = GetParam();
  WorkOwner o(env_);
  const int n = static_cast<int>(c.model.lb.size()), m = static_cast<int>(c.model.rows.size());
  std::vector<int> set(n);
  for (int j = 0; j < n; ++j) set[j] = j;
  build(c.model, {{c.type, set}}, c.params, &o);
  ASSERT_EQ(prepnonlin_reformulate_sos(env_, o.w, 0), 0);
  PresolveWork* w = o.w;
  EXPECT_EQ(w->sos_type[0] == 0, c.rewritten);
  EXPECT_EQ(w->num_cols - n, static_cast<int>(c.new_types.size()));
  EXPECT_EQ(w->num_rows - m, c.new_rows);
  // New columns are appended behind the members, so the k-th one sits at n + k; new rows likewise
  // start at m.
  for (int k = 0; k < w->num_cols - n; ++k) {
    EXPECT_EQ(w->vtype[n + k], c.new_types[k]) << "new column " << k;
    EXPECT_EQ(w->ub[n + k], c.new_ubs[k]) << "new column " << k;
  }
  for (int r = m; r < w->num_rows; ++r)
    EXPECT_EQ(w->sense[r], c.new_senses.empty() ? '<' : c.new_senses[r - m]) << "new row " << r;
  // Members keep their set bit exactly when the set stays.
  const std::uint32_t bit = c.type == 1 ? kColSos1 : kColSos2;
  // Compares two truths for each member: the bit is set, and the set is still live. A bit left
  // behind after a rewrite fails just as a lost bit on a kept set does.
  for (int j = 0; j < n; ++j) EXPECT_EQ((w->col_flags[j] & bit) != 0, w->sos_type[0] > 0) << "column " << j;
}

// A limit of 0 for both set types, with the encodings left at -1; the first case expects the set
// to stay as it is.
const Params kBigMZero{0, 0, -1, -1};
const Params kAuto{};

// Counts worked out: three continuous members give 3 indicators and 1 + 3 = 4 rows. With types BBC
// only the last needs an indicator, so 1 column and 1 + 1 = 2 rows. For ten members the nine steps
// between neighbours flip bit 0 at steps 1, 3, 5, 7, 9, bit 1 at 2 and 6, bit 2 at 4 and bit 3 at
// 8, hence the bounds 5, 2, 1, 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sizes,
    ::testing::Values(
        SizeCase{"BothBigMZero", members(3, 0, 5, false), 1, kBigMZero, false, "", {}, 0, ""},
        // Cardinality row plus one upper row per member.
        SizeCase{"ThreeContinuousBigM", members(3, 0, 5, false), 1, kAuto, true, "BBB", {1, 1, 1}, 4, ""},
        // Binary members enter the cardinality row themselves.
        SizeCase{"BinaryMembersNeedNoIndicator", members(3, 0, 1, false, "BBC"), 1, kAuto, true, "B", {1}, 2, ""},
        // L = 4 digits; flip counts of 9 on the four bits: 5, 2, 1, 1.
        SizeCase{"TenWithConvexityLogInteger", members(10, 0, 1, true), 1, kAuto, true, "IIII", {5, 2, 1, 1}, 4,
                 "===="},
        SizeCase{"Type2BoundAbove1000Stays", members(3, 0, 1001, false), 2, kAuto, false, "", {}, 0, ""},
        SizeCase{"AllMembersNearZeroRemoved", members(3, 0, 1e-7, false), 1, kAuto, true, "", {}, 0, ""},
        // Negative members rule out the logarithmic forms: a larger set stays a set.
        SizeCase{"LogBinaryNeedsNonnegativeMembers", members(4, -1, 1, false), 1, Params{-1, -1, 2, -1}, false,
                 "", {}, 0, ""},
        SizeCase{"TwoMembersFallBackToBigM", members(2, -1, 1, false), 1, Params{-1, -1, 2, -1}, true, "BB",
                 {1, 1}, 5, ""}),
    [](const auto& i) { return std::string(i.param.name); });

// 1000 live rows allow type-2 rows up to 200; a restart raises that to 10,000.
TEST_F(Reform, Type2RowLimitFollowsTheModelAndRestarts) {
  // Each set costs 8 + 10 = 18 rows, so 10 sets need 180 and fit under 200, while 12 need 216 and
  // do not. On a restart the same 216 are far below 10,000.
  for (const auto& [sets, restart, want] : std::vector<std::tuple<int, int, bool>>{
           {10, 0, true}, {12, 0, false}, {12, 1, true}}) {
    // sets x 10 members in [0, 1] (incremental: 8 chain and 10 upper rows each), and one
    // more column that fills 1000 rows of its own.
    const int n = 10 * sets;
    // Column n is the extra one: it belongs to no set and only carries the 1000 filler rows.
    SmallModel s = members(n + 1, 0, 1, false);
    for (int i = 0; i < 1000; ++i) {
      s.rows.push_back({{n, 1.0}});
      s.sense += '<';
      s.rhs.push_back(1.0);
    }
    std::vector<std::pair<int, std::vector<int>>> sos;
    for (int k = 0; k < sets; ++k) {
      std::vector<int> set;
      for (int t = 0; t < 10; ++t) set.push_back(10 * k + t);
      sos.push_back({2, set});
    }
    WorkOwner o(env_);
    build(s, sos, kAuto, &o);
    ASSERT_EQ(prepnonlin_reformulate_sos(env_, o.w, restart), 0);
    // All or nothing: over the limit not even the first sets are rewritten, although they would
    // fit on their own.
    EXPECT_EQ(o.w->removed_sos, want ? sets : 0) << sets << " sets, restart " << restart;
    EXPECT_EQ(o.w->num_rows - 1000, want ? 18 * sets : 0);
  }
}

// Lets the reformulation run with an allowance k that grows by one per round until the call
// succeeds, so that the failure points are met one after another. Each failing round must return
// the out-of-memory code.
TEST_F(Reform, RefusedAllocationsReport10001) {
  Params p;
  p.enc1 = 2;
  for (long k = 0;; ++k) {
    // Stops the otherwise endless loop should the call fail at every allowance.
    ASSERT_LT(k, 1000) << "never succeeded";
    // A fresh model per round, since a call that broke off may have left the previous one half
    // rewritten.
    WorkOwner o(env_);
    build(members(6, 0, 2, false), {{1, {0, 1, 2, 3, 4, 5}}}, p, &o);
    // Limited only now, after build, so that the failures fall inside the call under test; the -1
    // afterwards lifts the limit before the next round builds its model.
    budget_.allowed = k;
    const int rc = prepnonlin_reformulate_sos(env_, o.w, 0);
    budget_.allowed = -1;
    if (rc == 0) {
      EXPECT_EQ(o.w->sos_type[0], 0);
      break;
    }
    ASSERT_EQ(rc, QRX_ERROR_OUT_OF_MEMORY) << "k=" << k;
  }
}

// ---- Enumeration: under every integral value of the new columns, the members that can
// be positive form a support the set type allows, and every largest allowed support
// (a single member for type 1, two neighbours for type 2) is reached.

struct EnumCase {
  const char* name;
  int type;
  // Goes to the type-1 or the type-2 encoding parameter, depending on type; the other one stays at
  // -1.
  int encoding;
  bool convexity;
};

class Enumerated : public Reform, public ::testing::WithParamInterface<EnumCase> {
 protected:
  // The working model's live rows as an LP over all its columns.
  QRXmodel* as_lp(QRXenv* lpenv, const PresolveWork* w) {
    // No column types are passed: the new columns need none, because positive() pins each of them
    // to an integral value through its bounds.
    QRXmodel* lp = nullptr;
    std::vector<double> lb(w->lb, w->lb + w->num_cols), ub(w->ub, w->ub + w->num_cols);
    EXPECT_EQ(QRXnewmodel(lpenv, &lp, "sos", w->num_cols, nullptr, lb.data(), ub.data(), nullptr, nullptr), 0);
    for (int r = 0; r < w->num_rows; ++r) {
      // Skips removed rows, whose length is negative, and rows without entries.
      if (w->row_len[r] <= 0) continue;
      std::vector<int> ind;
      std::vector<double> val;
      // Deleted entries can still hang in the row list with a negative column, so they are
      // filtered out here and in digits_fit.
      for (const MatrixNode* e = w->row_head[r]; e; e = e->next_in_row)
        if (e->col >= 0) ind.push_back(e->col), val.push_back(e->value);
      EXPECT_EQ(QRXaddconstr(lp, static_cast<int>(ind.size()), ind.data(), val.data(),
                             w->sense[r] == '=' ? '=' : '<', w->rhs[r], nullptr),
                0);
    }
    // Maximize, so that an objective of 1 on a single member asks how large that member can get.
    EXPECT_EQ(QRXsetintattr(lp, "ModelSense", -1), 0);
    EXPECT_EQ(QRXupdatemodel(lp), 0);
    return lp;
  }

  // Rows on new columns only must hold for the digits alone.
  static bool digits_fit(const PresolveWork* w, int n, const std::vector<int>& z) {
    // Cheap filter before any LP is solved. With three indicators and the row z0 + z1 + z2 <= 1,
    // the digits (1, 1, 0) give 2 > 1 and are refused at once; a row that also holds a member is
    // left to the LP.
    for (int r = 0; r < w->num_rows; ++r) {
      if (w->row_len[r] <= 0) continue;
      double act = 0;
      bool only_new = true;
      for (const MatrixNode* e = w->row_head[r]; e; e = e->next_in_row) {
        if (e->col < 0) continue;
        if (e->col < n) only_new = false;
        else act += e->value * z[e->col - n];
      }
      if (only_new && (w->sense[r] == '=' ? std::fabs(act - w->rhs[r]) > 1e-9 : act > w->rhs[r] + 1e-9)) return false;
    }
    return true;
  }

  // Members that some point with the digits z makes positive.
  static std::set<int> positive(QRXmodel* lp, int n, const std::vector<int>& z) {
    // Equal lower and upper bounds fix the digits, which leaves an LP in the members alone.
    for (std::size_t k = 0; k < z.size(); ++k) {
      QRXsetdblattrelement(lp, "LB", n + static_cast<int>(k), z[k]);
      QRXsetdblattrelement(lp, "UB", n + static_cast<int>(k), z[k]);
    }
    std::set<int> out;
    // Maximizes one member after another and collects all that are positive in some optimal point.
    // Members are nonnegative and the feasible set is convex, so the average of these points has
    // all collected members positive together; the union is therefore a true support.
    for (int t = 0; t < n; ++t) {
      // Already positive in an earlier solution, so another solve would add nothing about it.
      if (out.count(t)) continue;
      for (int j = 0; j < n; ++j) QRXsetdblattrelement(lp, "Obj", j, j == t ? 1.0 : 0.0);
      if (QRXoptimize(lp) != 0) ADD_FAILURE() << "solve failed";
      int status = 0;
      QRXgetintattr(lp, "Status", &status);
      // Feasibility does not depend on the objective, so this is found on the first solve. The
      // caller skips an empty result, whether it comes from here or from members that are all held
      // at zero.
      if (status == QRX_INFEASIBLE) return {};
      EXPECT_EQ(status, QRX_OPTIMAL);
      std::vector<double> x(n);
      QRXgetdblattrarray(lp, "X", 0, n, x.data());
      for (int j = 0; j < n; ++j)
        if (x[j] > 1e-7) out.insert(j);
    }
    return out;
  }
};

// Tests both directions for every size: no digits allow more than the set type does, and each
// largest support is reached by some digits.
TEST_P(Enumerated, SupportsAreExactlyThoseOfTheSetType) {
  const EnumCase& c = GetParam();
  QRXenv* lpenv = nullptr;
  ASSERT_EQ(QRXemptyenv(&lpenv), 0);
  QRXsetintparam(lpenv, "OutputFlag", 0);
  ASSERT_EQ(QRXstartenv(lpenv), 0);
  // Sizes 3 to 9 include the powers of two 4 and 8 as well as sizes between them, where a binary
  // code has unused patterns.
  for (int n = 3; n <= 9; ++n) {
    SmallModel s = members(n, 0, 1, c.convexity);
    for (int t = 0; t < n; ++t) s.ub[t] = 1 + 0.5 * t;  // unequal bounds weigh the members
    std::vector<int> set(n);
    for (int t = 0; t < n; ++t) set[t] = t;
    // Limits far above the largest member bound, which is 1 + 0.5 x 8 = 5 at n = 9, so that size
    // cannot keep the set from being rewritten.
    Params p{1e6, 1e6, -1, -1};
    (c.type == 1 ? p.enc1 : p.enc2) = c.encoding;
    WorkOwner o(env_);
    build(s, {{c.type, set}}, p, &o);
    ASSERT_EQ(prepnonlin_reformulate_sos(env_, o.w, 0), 0);
    const PresolveWork* w = o.w;
    ASSERT_EQ(w->sos_type[0], 0) << "n " << n << ": not rewritten";
    const int nz = w->num_cols - n;
    ASSERT_GT(nz, 0);
    QRXmodel* lp = as_lp(lpenv, w);
    std::vector<int> z(nz, 0);
    std::set<std::set<int>> reached;
    for (;;) {
      if (digits_fit(w, n, z)) {
        const std::set<int> u = positive(lp, n, z);
        if (!u.empty()) {
          // The set is sorted, so this is the distance between the outermost positive members: 0
          // is required for type 1 and at most 1 for type 2. Members 2 and 4 together give 2 and
          // fail either way.
          const int span = *u.rbegin() - *u.begin();
          EXPECT_LE(span, c.type - 1) << "n " << n << ": members " << *u.begin() << " and " << *u.rbegin()
                                      << " positive together";
          reached.insert(u);
        }
      }
      // Counts up like an odometer, each digit from 0 to its own upper bound. With bounds (2, 1)
      // the order is (0,0), (1,0), (2,0), (0,1), (1,1), (2,1); the carry then runs past the last
      // digit and the loop ends.
      int k = 0;
      while (k < nz && z[k] == static_cast<int>(w->ub[n + k])) z[k++] = 0;
      if (k == nz) break;
      ++z[k];
    }
    // Starts t from 0 to n - 1 for type 1 and to n - 2 for type 2, where the support also needs
    // the right neighbour.
    for (int t = 0; t + c.type - 1 < n; ++t) {
      std::set<int> want{t};
      if (c.type == 2) want.insert(t + 1);
      EXPECT_TRUE(reached.count(want)) << "n " << n << ": support from " << t << " never reached";
    }
    QRXfreemodel(lp);
    // Leaves after the first size that fails, but only once its LP is freed, so the environment
    // below is released last.
    if (HasFailure()) break;
  }
  QRXfreeenv(lpenv);
}

// The integer encoding is run only with the convexity row, the binary logarithmic one both with
// and without it.
INSTANTIATE_TEST_SUITE_P(Formulations, Enumerated,
                         ::testing::Values(EnumCase{"Type1BigM", 1, 0, false},
                                           EnumCase{"Type1Incremental", 1, 1, false},
                                           EnumCase{"Type1LogBinary", 1, 2, false},
                                           EnumCase{"Type1LogBinaryConvex", 1, 2, true},
                                           EnumCase{"Type1LogInteger", 1, 3, true},
                                           EnumCase{"Type2BigM", 2, 0, false},
                                           EnumCase{"Type2Incremental", 2, 1, false},
                                           EnumCase{"Type2LogBinary", 2, 2, false},
                                           EnumCase{"Type2LogBinaryConvex", 2, 2, true},
                                           EnumCase{"Type2LogInteger", 2, 3, true}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
