// Building and updating through the public header: lazy updates, the checks of the
// add calls, ranges, deletions with renumbering, coefficient changes, tags, MIP
// starts and the failure paths that discard a batch.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quorix_c.h"

namespace {

// Tests how a model is built and changed through the C interface. The fixture gives a test its own
// environment and an empty model. Most tests fill it with small_model, queue adds, deletions or
// attribute changes, call QRXupdatemodel, and read the result back through the short getters.
// Since queued work is not visible to the getters, the order queue, update, read matters
// throughout. Two parameterized suites derive from the same fixture: one runs failing calls and
// checks that the batch they interrupt is lost, the other checks how range rows are turned into
// ordinary rows.
class Build : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment is created empty so that OutputFlag can be set before it is started. The
    // ASSERT macros matter here: after a fatal failure in SetUp, GoogleTest skips the test body,
    // so no test runs on a null model.
    ASSERT_EQ(QRXemptyenv(&env), 0);
    ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env), 0);
    ASSERT_EQ(QRXnewmodel(env, &m, "b", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  }
  void TearDown() override {
    // The model was created from env, so it is released before the environment.
    QRXfreemodel(m);
    QRXfreeenv(env);
  }
  int iattr(const char* n) {
    // The getters preset a value that the tests do not expect, so a call that fails without
    // writing shows up as a wrong value too. EXPECT is used because ASSERT cannot return from a
    // function with a result.
    int v = -7;
    EXPECT_EQ(QRXgetintattr(m, n, &v), 0) << n;
    return v;
  }
  double delem(const char* n, int k) {
    double v = -7;
    EXPECT_EQ(QRXgetdblattrelement(m, n, k, &v), 0) << n << k;
    return v;
  }
  std::string selem(const char* n, int k) {
    char* v = nullptr;
    EXPECT_EQ(QRXgetstrattrelement(m, n, k, &v), 0) << n << k;
    // A null result becomes the text "(null)", because building a std::string from a null pointer
    // is undefined. Tests that need to tell a missing string apart call the C function directly.
    return v ? v : "(null)";
  }
  char celem(const char* n, int k) {
    char v = 0;
    EXPECT_EQ(QRXgetcharattrelement(m, n, k, &v), 0) << n << k;
    return v;
  }
  double coeff(int i, int j) {
    double v = -7;
    EXPECT_EQ(QRXgetcoeff(m, i, j, &v), 0);
    return v;
  }
  // x, y, z with bounds [0, 10], obj 1 2 3; rows c0: x + 2y <= 4, c1: y + z >= 1.
  void small_model() {
    // ASSERT in this helper returns only from the helper, not from the calling test, so a failure
    // here is recorded while the caller goes on.
    double lb[] = {0, 0, 0}, ub[] = {10, 10, 10}, obj[] = {1, 2, 3};
    const char* vn[] = {"x", "y", "z"};
    ASSERT_EQ(QRXaddvars(m, 3, 0, nullptr, nullptr, nullptr, obj, lb, ub, nullptr,
                         const_cast<char**>(vn)),
              0);
    // The rows are packed one after another and beg holds where each begins: row 0 owns entries 0
    // and 1 (x with 1, y with 2), row 1 owns entries 2 and 3 (y and z with 1). That makes the 4
    // nonzeros later tests count from.
    int beg[] = {0, 2}, ind[] = {0, 1, 1, 2};
    double val[] = {1, 2, 1, 1}, rhs[] = {4, 1};
    char sense[] = {'<', '>'};
    const char* cn[] = {"c0", "c1"};
    ASSERT_EQ(QRXaddconstrs(m, 2, 4, beg, ind, val, sense, rhs, const_cast<char**>(cn)), 0);
    ASSERT_EQ(QRXupdatemodel(m), 0);
  }
  std::string msg() const { return QRXgetmerrormsg(m); }
  QRXenv* env = nullptr;
  QRXmodel* m = nullptr;
};

TEST_F(Build, AddsAreSeenOnlyAfterTheUpdate) {
  int ind[] = {0};
  double val[] = {1};
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 2.0, 1.0, 3.0, 'C', "x"), 0);
  ASSERT_EQ(QRXaddconstr(m, 1, ind, val, '<', 5.0, "c"), 0);  // uses the queued x (UpdateMode 1)
  // Both adds returned 0, yet the counts still describe the applied model, which is empty until
  // the update.
  EXPECT_EQ(iattr("NumVars"), 0);
  EXPECT_EQ(iattr("NumConstrs"), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumVars"), 1);
  EXPECT_EQ(iattr("NumConstrs"), 1);
  EXPECT_EQ(iattr("NumNZs"), 1);
  EXPECT_EQ(delem("Obj", 0), 2.0);
  EXPECT_EQ(delem("LB", 0), 1.0);
  EXPECT_EQ(delem("UB", 0), 3.0);
  EXPECT_EQ(selem("VarName", 0), "x");
  EXPECT_EQ(selem("ConstrName", 0), "c");
  EXPECT_EQ(coeff(0, 0), 1.0);
  // An attribute change is visible only after the next update.
  ASSERT_EQ(QRXsetdblattrelement(m, "UB", 0, 7.0), 0);
  EXPECT_EQ(delem("UB", 0), 3.0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(delem("UB", 0), 7.0);
  // A second update with nothing queued changes nothing.
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(delem("UB", 0), 7.0);
  EXPECT_EQ(iattr("Status"), QRX_LOADED);
}

TEST_F(Build, ReadBackUndoesTheStoredForm) {
  small_model();
  // Maximizing must not show in what the caller reads: Obj of z is expected as the 3 that was
  // passed in, not as -3.
  ASSERT_EQ(QRXsetintattr(m, "ModelSense", -1), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("ModelSense"), -1);
  EXPECT_EQ(delem("Obj", 2), 3.0);
  EXPECT_EQ(coeff(1, 1), 1.0);  // '>' row stored negated, read as given
  EXPECT_EQ(delem("RHS", 1), 1.0);
  EXPECT_EQ(coeff(0, 2), 0.0);  // no entry
  int nz = 0, beg[2], ind[4];
  double val[4];
  ASSERT_EQ(QRXgetconstrs(m, &nz, beg, ind, val, 0, 2), 0);
  ASSERT_EQ(nz, 4);
  EXPECT_EQ(beg[1], 2);
  EXPECT_EQ(ind[0], 0);
  EXPECT_EQ(val[1], 2.0);
  EXPECT_EQ(ind[2], 1);
  EXPECT_EQ(val[2], 1.0);
  // First column 1, then a count of 2, so the query covers y and z. y fills entries 0 and 1, z
  // fills entry 2, hence beg[1] is 2.
  ASSERT_EQ(QRXgetvars(m, &nz, beg, ind, val, 1, 2), 0);
  ASSERT_EQ(nz, 3);   // y: c0, c1; z: c1
  EXPECT_EQ(beg[1], 2);
  EXPECT_EQ(val[0], 2.0);
  EXPECT_EQ(val[1], 1.0);
  // Counts only, then range errors.
  ASSERT_EQ(QRXgetvars(m, &nz, nullptr, nullptr, nullptr, 0, 3), 0);
  EXPECT_EQ(nz, 4);
  // Preset to a nonzero value so that the 0 expected below proves that the empty query writes the
  // count.
  nz = 9;
  EXPECT_EQ(QRXgetvars(m, &nz, nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(nz, 0);
  // Start 2 with length 2 would need columns 2 and 3, but the last one is 2. The message prints
  // start and start plus length, so its upper end 4 is exclusive.
  EXPECT_EQ(QRXgetvars(m, &nz, beg, ind, val, 2, 2), 10006);
  EXPECT_EQ(msg(), "Invalid index range for variable query: [2, 4]");
  EXPECT_EQ(QRXgetconstrs(m, nullptr, beg, ind, val, 0, 1), 10002);
  EXPECT_EQ(QRXgetcoeff(m, 2, 0, val), 10006);
  EXPECT_EQ(msg(), "Row index 2 out of range in coefficient query");
  EXPECT_EQ(QRXgetcoeff(m, 0, 3, val), 10006);
  EXPECT_EQ(msg(), "Column index 3 out of range in coefficient query");
}

TEST_F(Build, SenseAndModelSenseChangesKeepTheCallersValues) {
  small_model();
  // Only the sense of c0 is flipped. Its coefficient 2 and right-hand side 4 must read as before,
  // although a '>' row is stored with the opposite sign.
  char s[] = {'>'};
  int i0[] = {0};
  ASSERT_EQ(QRXsetcharattrlist(m, "Sense", 1, i0, s), 0);
  ASSERT_EQ(QRXsetintattr(m, "ModelSense", -1), 0);
  // A zero constant is set together with the change to maximization, the case in which a sign
  // change could leave a negative zero behind.
  ASSERT_EQ(QRXsetdblattr(m, "ObjCon", 0.0), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(celem("Sense", 0), '>');
  EXPECT_EQ(coeff(0, 1), 2.0);
  EXPECT_EQ(delem("RHS", 0), 4.0);
  EXPECT_EQ(delem("Obj", 1), 2.0);
  ASSERT_EQ(QRXsetintattr(m, "ModelSense", 1), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(delem("Obj", 1), 2.0);
  double c = -1;
  ASSERT_EQ(QRXgetdblattr(m, "ObjCon", &c), 0);
  EXPECT_EQ(c, 0.0);
  // The comparison above cannot catch this, since -0.0 == 0.0 holds; only the sign bit tells them
  // apart.
  EXPECT_FALSE(std::signbit(c));
}

// One failing call and the code it must return. The call is a plain function pointer, so the same
// functions can also be called directly by the test of the messages. The name becomes part of the
// test name, so it has to be unique and limited to letters, digits and underscores.
struct AddCheck {
  const char* name;
  int code;
  int (*call)(QRXmodel*);
};

// Combines the fixture with GoogleTest's parameter interface, so that TEST_P bodies have both the
// model helpers and GetParam().
class AddChecks : public Build, public ::testing::WithParamInterface<AddCheck> {};

TEST_P(AddChecks, FailureDiscardsTheWholeBatch) {
  small_model();
  // Three good calls, then the bad one: nothing of the batch survives.
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 0, 0, 1, 'C', "a"), 0);
  int i0[] = {0};
  double one[] = {1};
  ASSERT_EQ(QRXaddconstr(m, 1, i0, one, '<', 1, "r"), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "UB", 0, 3.0), 0);
  // The failing call runs with a variable, a row and a bound change already queued. The update
  // after it still succeeds, but finds nothing to apply: 3 variables, 2 rows and the old bound 10
  // remain.
  EXPECT_EQ(GetParam().call(m), GetParam().code);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumVars"), 3);
  EXPECT_EQ(iattr("NumConstrs"), 2);
  EXPECT_EQ(delem("UB", 0), 10.0);
}

int bad_sense(QRXmodel* m) {
  int i[] = {0};
  double v[] = {1};
  return QRXaddconstr(m, 1, i, v, '*', 1, nullptr);
}
int negative_numnz(QRXmodel* m) {
  return QRXaddvars(m, 1, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}
// Starts must not decrease; here the second one, 0, lies before the first one, 1.
int starts_backwards(QRXmodel* m) {
  int beg[] = {1, 0}, ind[] = {0, 1};
  double val[] = {1, 1};
  return QRXaddconstrs(m, 2, 2, beg, ind, val, nullptr, nullptr, nullptr);
}
// Only 2 entries are announced, so a start of 3 points past the end of the arrays.
int start_past_numnz(QRXmodel* m) {
  int beg[] = {0, 3}, ind[] = {0, 1};
  double val[] = {1, 1};
  return QRXaddvars(m, 2, 2, beg, ind, val, nullptr, nullptr, nullptr, nullptr, nullptr);
}
// Row 7 is outside even when the queued row counts: small_model has rows 0 and 1, and the batch
// adds row 2.
int index_outside(QRXmodel* m) {
  int i[] = {7};
  double v[] = {1};
  return QRXaddvar(m, 1, i, v, 0, 0, 1, 'C', nullptr);
}
// Column 1 appears twice in one row. This is refused with its own code, 10018; the two values are
// not added up.
int repeated_index(QRXmodel* m) {
  int i[] = {1, 1};
  double v[] = {1, 2};
  return QRXaddconstr(m, 2, i, v, '<', 1, nullptr);
}
int nan_bound(QRXmodel* m) {
  return QRXaddvar(m, 0, nullptr, nullptr, 0, std::nan(""), 1, 'C', nullptr);
}
int inf_coefficient(QRXmodel* m) {
  int i[] = {0};
  double v[] = {INFINITY};
  return QRXaddvar(m, 1, i, v, 0, 0, 1, 'C', nullptr);
}
int bad_type(QRXmodel* m) { return QRXaddvar(m, 0, nullptr, nullptr, 0, 0, 1, 'X', nullptr); }
// One character over the limit of 255; the longest accepted name is tested with the messages.
int long_name(QRXmodel* m) {
  const std::string n(256, 'n');
  return QRXaddvar(m, 0, nullptr, nullptr, 0, 0, 1, 'C', n.c_str());
}
int null_arrays(QRXmodel* m) { return QRXaddconstr(m, 1, nullptr, nullptr, '<', 1, nullptr); }
// The repeated 2 is in range, so the 9 in the middle is what gives the index error.
int delete_outside(QRXmodel* m) {
  int d[] = {2, 9, 2};
  return QRXdelvars(m, 3, d);
}
// The count is unsigned, so -1 arrives as the largest size_t value. The expected code is 10006 and
// not the 10002 of a null array, although the arrays are null as well.
int negative_changes(QRXmodel* m) {
  return QRXXchgcoeffs(m, static_cast<size_t>(-1), nullptr, nullptr, nullptr);
}
// The first change is valid and the second is not, which shows that the values after the first are
// checked too; the message names element 1.
int inf_change(QRXmodel* m) {
  int c[] = {0, 0}, v[] = {0, 1};
  double x[] = {1, -INFINITY};
  return QRXchgcoeffs(m, 2, c, v, x);
}
// A valid sense comes first, so the check has to go through the array and not stop at its first
// element.
int bad_sense_attr(QRXmodel* m) {
  char s[] = {'<', 'x'};
  return QRXsetcharattrarray(m, "Sense", 0, 2, s);
}
// The tab is the offending character: a tag can be refused for its content and not just for its
// length.
int bad_ctag(QRXmodel* m) { return QRXsetstrattrelement(m, "CTag", 0, "tab\there"); }

// The codes fall into groups: 10002 for missing arrays, 10003 for bad values, 10006 for indices
// out of range and the oversized change count, 10018 for a repeated index. The lambda at the end
// names the tests after the case instead of a number.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddChecks,
    ::testing::Values(AddCheck{"bad_sense", 10003, bad_sense}, AddCheck{"negative_numnz", 10003, negative_numnz},
                      AddCheck{"starts_backwards", 10003, starts_backwards},
                      AddCheck{"start_past_numnz", 10003, start_past_numnz},
                      AddCheck{"index_outside", 10006, index_outside},
                      AddCheck{"repeated_index", 10018, repeated_index}, AddCheck{"nan_bound", 10003, nan_bound},
                      AddCheck{"inf_coefficient", 10003, inf_coefficient}, AddCheck{"bad_type", 10003, bad_type},
                      AddCheck{"long_name", 10003, long_name}, AddCheck{"null_arrays", 10002, null_arrays},
                      AddCheck{"delete_outside", 10006, delete_outside},
                      AddCheck{"negative_changes", 10006, negative_changes},
                      AddCheck{"inf_change", 10003, inf_change}, AddCheck{"bad_sense_attr", 10003, bad_sense_attr},
                      AddCheck{"bad_ctag", 10003, bad_ctag}),
    [](const ::testing::TestParamInfo<AddCheck>& i) { return std::string(i.param.name); });

TEST_F(Build, FailureMessagesNameTheProblem) {
  small_model();
  EXPECT_EQ(bad_sense(m), 10003);
  EXPECT_EQ(msg(), "Invalid constraint sense: '*'");
  EXPECT_EQ(index_outside(m), 10006);
  EXPECT_EQ(msg(), "Problem adding variables");
  EXPECT_EQ(inf_coefficient(m), 10003);
  EXPECT_EQ(msg(), "Element 0 of a double array is Nan or Inf.");
  EXPECT_EQ(long_name(m), 10003);
  EXPECT_EQ(msg(), "Name too long (maximum name length is 255 characters)");
  const std::string ok(255, 'n');
  // Exactly 255 characters is still accepted, which fixes the limit from both sides together with
  // the 256 above.
  EXPECT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 0, 0, 1, 'C', ok.c_str()), 0);
  EXPECT_EQ(inf_change(m), 10003);
  EXPECT_EQ(msg(), "Element 1 of a double array is Nan or Inf.");
  // Counts of 0 do nothing and need no model.
  EXPECT_EQ(QRXaddvars(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(QRXdelvars(m, 0, nullptr), 0);
  EXPECT_EQ(QRXaddvar(nullptr, 0, nullptr, nullptr, 0, 0, 1, 'C', nullptr), 10002);
}

TEST_F(Build, TypesRoundBoundsAndSmallCoefficientsAreDropped) {
  small_model();
  int i0[] = {0, 1};
  double v[] = {1e-14, 2};
  // An integer type rounds bounds inward: 0.3 goes up to 1, and the upper bound 5 is cut to 1
  // because the variable is binary. Both bounds end at 1, and the lower-case type reads back as
  // 'B'.
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 0, 0.3, 5, 'b', nullptr), 0);
  // The lower bound -2.7 rounds up to -2. The upper bound 3.9999999 becomes 4 and not 3, so a
  // value this close to an integer is taken as that integer before rounding down.
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 0, -2.7, 3.9999999, 'I', nullptr), 0);
  // The entry 1e-14 in row 0 is dropped while the 2 in row 1 stays, and the upper bound 1e25 is
  // read back as 1e100, the value for infinity.
  ASSERT_EQ(QRXaddvar(m, 2, i0, v, 0, 0, 1e25, 'C', nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(celem("VType", 3), 'B');
  EXPECT_EQ(delem("LB", 3), 1.0);
  EXPECT_EQ(delem("UB", 3), 1.0);
  EXPECT_EQ(delem("LB", 4), -2.0);
  EXPECT_EQ(delem("UB", 4), 4.0);
  EXPECT_EQ(delem("UB", 5), 1e100);
  EXPECT_EQ(coeff(0, 5), 0.0);
  EXPECT_EQ(coeff(1, 5), 2.0);
  // The binary variable counts as an integer variable too, so the two counts overlap.
  EXPECT_EQ(iattr("NumIntVars"), 2);
  EXPECT_EQ(iattr("NumBinVars"), 1);
  // Default names continue the numbering of the model.
  EXPECT_EQ(selem("VarName", 3), "C3");
  EXPECT_EQ(selem("VarName", 5), "C5");
}

TEST_F(Build, UpdateModeDecidesWhetherQueuedElementsCanBeAddressed) {
  small_model();
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 0, 0, 1, 'C', "n"), 0);
  // Index 3 is the variable queued just before. The row below uses it as well, and the tag goes to
  // row 2, which is that queued row.
  ASSERT_EQ(QRXsetdblattrelement(m, "Obj", 3, 9.0), 0);
  int i3[] = {3};
  double v[] = {4};
  ASSERT_EQ(QRXaddconstr(m, 1, i3, v, '=', 2, "e"), 0);
  ASSERT_EQ(QRXsetstrattrelement(m, "CTag", 2, "tagged"), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(delem("Obj", 3), 9.0);
  EXPECT_EQ(coeff(2, 3), 4.0);
  EXPECT_EQ(selem("CTag", 2), "tagged");
  EXPECT_EQ(iattr("NumTagged"), 1);

  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "UpdateMode", 0), 0);
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 0, 0, 1, 'C', "k"), 0);
  // Under mode 0 the queued variable has no index yet: the applied model has columns 0 to 3, so 4
  // is out of range. The failure also discards the batch, which is why the variable is added again
  // before the next failing call.
  EXPECT_EQ(QRXsetdblattrelement(m, "Obj", 4, 9.0), 10006);
  int i4[] = {4};
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 0, 0, 1, 'C', "k"), 0);
  EXPECT_EQ(QRXaddconstr(m, 1, i4, v, '<', 1, nullptr), 10006);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumVars"), 4);   // the failed add discarded the batch

  // Switching to 1 inside a batch opened under 0 is refused.
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 0, 0, 1, 'C', nullptr), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "UpdateMode", 1), 0);
  EXPECT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 0, 0, 1, 'C', nullptr), 10027);
  EXPECT_EQ(msg(), "Model update mode change between the update calls");
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumVars"), 4);
}

// The two limits of a range and the row expected from them. With limits 2 and 7 the row becomes x
// + z + Rgcap = 7 with Rgcap between 0 and 5, which leaves x + z between 2 and 7.
struct RangeCase {
  double lower, upper;
  char sense;
  double rhs;
  int rangevar;       // 1 when a range variable is added
  double rvub;
};

// Combines the fixture with the range cases as parameters.
class Ranges : public Build, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(Ranges, RowsAndRangeVariables) {
  const RangeCase& c = GetParam();
  small_model();
  int ind[] = {0, 2};
  double val[] = {1, 1};
  ASSERT_EQ(QRXaddrangeconstr(m, 2, ind, val, c.lower, c.upper, "cap"), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(celem("Sense", 2), c.sense);
  EXPECT_EQ(delem("RHS", 2), c.rhs);
  // A variable is added only when both limits are finite; a one-sided range becomes a plain '<' or
  // '>' row.
  EXPECT_EQ(iattr("NumVars"), 3 + c.rangevar);
  if (c.rangevar) {
    EXPECT_EQ(selem("VarName", 3), "Rgcap");
    EXPECT_EQ(delem("LB", 3), 0.0);
    EXPECT_EQ(delem("UB", 3), c.rvub);
    EXPECT_EQ(coeff(2, 3), 1.0);
    EXPECT_EQ(coeff(2, 0), 1.0);
  }
}

// The first two cases have one limit beyond 1e20, which counts as infinite. The last has its
// limits crossed: the add still succeeds, and the range variable gets the upper bound 1 - 5 = -4
// under a lower bound of 0.
INSTANTIATE_TEST_SUITE_P(Cases, Ranges,
                         ::testing::Values(RangeCase{-1e25, 5, '<', 5, 0, 0}, RangeCase{1, 1e25, '>', 1, 0, 0},
                                           RangeCase{2, 7, '=', 7, 1, 5}, RangeCase{5, 1, '=', 1, 1, -4}));

TEST_F(Build, DeletionsRenumberEverything) {
  small_model();
  // Removes y and c0. What is left is c1 with the single entry for z; z moves from column 2 to 1
  // and c1 from row 1 to 0.
  int dv[] = {1}, dc[] = {0};
  ASSERT_EQ(QRXdelvars(m, 1, dv), 0);
  ASSERT_EQ(QRXdelconstrs(m, 1, dc), 0);
  EXPECT_EQ(iattr("NumVars"), 3);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumVars"), 2);
  EXPECT_EQ(iattr("NumConstrs"), 1);
  EXPECT_EQ(iattr("NumNZs"), 1);
  EXPECT_EQ(selem("VarName", 1), "z");
  EXPECT_EQ(selem("ConstrName", 0), "c1");
  EXPECT_EQ(delem("Obj", 1), 3.0);
  EXPECT_EQ(coeff(0, 1), 1.0);
  EXPECT_EQ(coeff(0, 0), 0.0);
  EXPECT_EQ(celem("Sense", 0), '>');
  // Deleting every constraint leaves every column empty.
  int all[] = {0};
  ASSERT_EQ(QRXdelconstrs(m, 1, all), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumConstrs"), 0);
  EXPECT_EQ(iattr("NumNZs"), 0);
}

TEST_F(Build, DeletedAndAddedInOneBatchUnderUpdateMode0) {
  small_model();
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "UpdateMode", 0), 0);
  int dc[] = {0}, i1[] = {1};
  double v[] = {5};
  ASSERT_EQ(QRXdelconstrs(m, 1, dc), 0);
  // Row 1 means c1 in the numbering before the deletion queued above. Indices in a batch refer to
  // the rows as they were, and the update shifts the entry to row 0.
  ASSERT_EQ(QRXaddvar(m, 1, i1, v, 0, 0, 1, 'C', "w"), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumConstrs"), 1);
  EXPECT_EQ(coeff(0, 3), 5.0);   // c1 is now row 0
}

TEST_F(Build, CoefficientChangesLastOneWinsZeroRemoves) {
  small_model();
  int c[] = {0, 0, 1, 1, 0}, v[] = {0, 2, 0, 0, 1};
  double x[] = {3, 7, 1, 6, 0};     // (0,1) removed, (0,2) new, (1,0) twice
  ASSERT_EQ(QRXchgcoeffs(m, 5, c, v, x), 0);
  int c2[] = {1}, v2[] = {1};
  double z[] = {0};                 // absent after nothing? (1,1) exists: removed
  ASSERT_EQ(QRXchgcoeffs(m, 1, c2, v2, z), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(coeff(0, 0), 3.0);
  EXPECT_EQ(coeff(0, 1), 0.0);
  EXPECT_EQ(coeff(0, 2), 7.0);
  EXPECT_EQ(coeff(1, 0), 6.0);   // '>' row: stored negated, read as given
  EXPECT_EQ(coeff(1, 1), 0.0);
  EXPECT_EQ(coeff(1, 2), 1.0);
  // Before the changes the entries were (0,0), (0,1), (1,1) and (1,2). Two were removed and (0,2)
  // and (1,0) were added, so the total is again 4.
  EXPECT_EQ(iattr("NumNZs"), 4);
  // A zero for an absent pair adds nothing.
  int c3[] = {0}, v3[] = {1};
  ASSERT_EQ(QRXchgcoeffs(m, 1, c3, v3, z), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumNZs"), 4);
}

TEST_F(Build, DuplicateTagsFailTheUpdateAndLeaveTheModel) {
  small_model();
  struct Case {
    const char* attr;
    const char* kind;
  };
  for (const Case& k : {Case{"CTag", "Linear constraint"}, Case{"VTag", "Variable"}}) {
    // The bound change and the new variable are valid by themselves. They are in the batch to show
    // that the failed update applies none of it.
    ASSERT_EQ(QRXsetdblattrelement(m, "UB", 0, 2.0), 0);
    ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 0, 0, 1, 'C', "extra"), 0);
    ASSERT_EQ(QRXsetstrattrelement(m, k.attr, 0, "same"), 0);
    // Setting the second equal tag succeeds; uniqueness is checked by the update, not by the
    // attribute call.
    ASSERT_EQ(QRXsetstrattrelement(m, k.attr, 1, "same"), 0);
    EXPECT_EQ(QRXupdatemodel(m), 10003);
    EXPECT_EQ(msg(), std::string(k.kind) + " tags need to be unique.");
    EXPECT_EQ(iattr("Status"), 0);
    EXPECT_EQ(iattr("NumVars"), 3);
    EXPECT_EQ(delem("UB", 0), 10.0);
    // Starts as a non-null value that is never dereferenced, so the null expected below proves
    // that the getter wrote it for an element without a tag.
    char* t = reinterpret_cast<char*>(1);
    ASSERT_EQ(QRXgetstrattrelement(m, k.attr, 0, &t), 0);
    EXPECT_EQ(t, nullptr);
  }
  // A queued element's tag is checked against the applied ones.
  ASSERT_EQ(QRXsetstrattrelement(m, "CTag", 0, "old"), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  int i0[] = {0};
  double one[] = {1};
  ASSERT_EQ(QRXaddconstr(m, 1, i0, one, '<', 1, "fresh"), 0);
  ASSERT_EQ(QRXsetstrattrelement(m, "CTag", 2, "old"), 0);
  EXPECT_EQ(QRXupdatemodel(m), 10003);
  EXPECT_EQ(iattr("NumConstrs"), 2);
  // Replacing one of two equal tags in the same batch is fine.
  ASSERT_EQ(QRXsetstrattrelement(m, "VTag", 0, "a"), 0);
  ASSERT_EQ(QRXsetstrattrelement(m, "VTag", 1, "a"), 0);
  // Only the tags as they stand at the end of the batch count, so the clash between elements 0 and
  // 1 is gone before the update looks.
  ASSERT_EQ(QRXsetstrattrelement(m, "VTag", 1, "b"), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumTagged"), 3);   // "old" on c0, "a" and "b"
  // The length limit for tags is 10240, far above that for names, and unlike uniqueness it is
  // checked in the call itself.
  const std::string longest(10240, 't'), too_long(10241, 't');
  EXPECT_EQ(QRXsetstrattrelement(m, "VTag", 2, longest.c_str()), 0);
  EXPECT_EQ(QRXsetstrattrelement(m, "VTag", 2, too_long.c_str()), 10003);
}

TEST_F(Build, MipStartsThroughStartAndNumStart) {
  small_model();
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "StartNumber", -1), 0);
  // With StartNumber -1 each write opens a new start, so three writes to the same variable give
  // three starts. StartNumber itself stays -1.
  for (double v : {1.0, 2.0, 1e200}) ASSERT_EQ(QRXsetdblattrelement(m, "Start", 1, v), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumStart"), 3);
  int sn = 0;
  ASSERT_EQ(QRXgetintparam(QRXgetenv(m), "StartNumber", &sn), 0);
  EXPECT_EQ(sn, -1);
  const double expect[] = {1.0, 2.0, 1e100};
  for (int k = 0; k < 3; ++k) {
    // Reading Start also goes through StartNumber. x was not set in these starts and reads as
    // 1e101, the mark for no value, while the 1e200 written for y is limited to 1e100.
    ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "StartNumber", k), 0);
    EXPECT_EQ(delem("Start", 1), expect[k]);
    EXPECT_EQ(delem("Start", 0), 1e101);
  }
  // Two writes to one start in a batch keep both; 1e101 clears a value.
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "StartNumber", 0), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "Start", 0, 5.0), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "Start", 1, 1e101), 0);
  // Lowering NumStart drops the third start in the same batch that edits the first.
  ASSERT_EQ(QRXsetintattr(m, "NumStart", 2), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumStart"), 2);
  EXPECT_EQ(delem("Start", 0), 5.0);
  EXPECT_EQ(delem("Start", 1), 1e101);
  // A start number beyond the starts is refused.
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "StartNumber", 5), 0);
  EXPECT_EQ(QRXsetdblattrelement(m, "Start", 0, 1.0), 10005);
  // Deleting a variable compacts every start.
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "StartNumber", 0), 0);
  int d0[] = {0};
  // Removing x moves y to index 0. In start 0 y had been cleared, so index 0 reads 1e101 and the 5
  // given for x is gone; in start 1 it reads the 2 of y.
  ASSERT_EQ(QRXdelvars(m, 1, d0), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(delem("Start", 0), 1e101);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "StartNumber", 1), 0);
  EXPECT_EQ(delem("Start", 0), 2.0);
}

TEST_F(Build, NamesInputsAndTheirDefaults) {
  small_model();
  ASSERT_EQ(QRXsetstrattrelement(m, "VarName", 1, ""), 0);
  ASSERT_EQ(QRXsetstrattr(m, "ModelName", "renamed"), 0);
  ASSERT_EQ(QRXsetintattrelement(m, "BranchPriority", 2, 7), 0);
  int p = -1;
  ASSERT_EQ(QRXgetintattrelement(m, "BranchPriority", 2, &p), 0);
  EXPECT_EQ(p, 0);   // queued, not applied
  ASSERT_EQ(QRXsetintattrelement(m, "Lazy", 1, 2), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(selem("VarName", 1), "R1");
  char* name = nullptr;
  ASSERT_EQ(QRXgetstrattr(m, "ModelName", &name), 0);
  EXPECT_STREQ(name, "renamed");
  ASSERT_EQ(QRXgetintattrelement(m, "BranchPriority", 2, &p), 0);
  EXPECT_EQ(p, 7);
  ASSERT_EQ(QRXgetintattrelement(m, "Lazy", 1, &p), 0);
  EXPECT_EQ(p, 2);
  // Deleting a variable drops the per-variable inputs.
  ASSERT_EQ(QRXsetintattrelement(m, "BranchPriority", 1, 3), 0);
  int d0[] = {0};
  ASSERT_EQ(QRXdelvars(m, 1, d0), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXgetintattrelement(m, "BranchPriority", 1, &p), 0);
  EXPECT_EQ(p, 0);
  ASSERT_EQ(QRXgetintattrelement(m, "Partition", 0, &p), 0);
  EXPECT_EQ(p, -1);
}

TEST_F(Build, BoundsBeyondTheLimitBecomeInfinite) {
  small_model();
  // The limit is strict: exactly 1e20 is kept as a finite bound, and a value just past it is
  // stored as 1e100 with its sign.
  double lb[] = {-1e20, -1.0000001e20}, ub[] = {1e20, 1.0000001e20};
  int idx[] = {0, 1};
  ASSERT_EQ(QRXsetdblattrlist(m, "LB", 2, idx, lb), 0);
  ASSERT_EQ(QRXsetdblattrlist(m, "UB", 2, idx, ub), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "LB", 2, 4.0), 0);
  // Two writes to one element in the same batch: the later one, 5, is the one applied.
  ASSERT_EQ(QRXsetdblattrelement(m, "LB", 2, 5.0), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(delem("LB", 0), -1e20);
  EXPECT_EQ(delem("UB", 0), 1e20);
  EXPECT_EQ(delem("LB", 1), -1e100);
  EXPECT_EQ(delem("UB", 1), 1e100);
  EXPECT_EQ(delem("LB", 2), 5.0);
}

// Log callback that counts the small-coefficient warning and ignores other output. The data
// pointer must be the int that the test registered.
int count_lines(char* msg, void* data) {
  if (std::string(msg).find("zero or small (< 1e-13) coefficients") != std::string::npos) ++*static_cast<int*>(data);
  return 0;
}

TEST_F(Build, SmallCoefficientWarningOncePerBufferAndIgnoredNames) {
  small_model();
  QRXenv* menv = QRXgetenv(m);
  int warnings = 0;
  // Output has to be on for the warning to reach the callback, while the console stays quiet.
  ASSERT_EQ(QRXsetintparam(menv, "LogToConsole", 0), 0);
  ASSERT_EQ(QRXsetintparam(menv, "OutputFlag", 1), 0);
  ASSERT_EQ(QRXsetlogcallbackfuncenv(menv, count_lines, &warnings), 0);
  ASSERT_EQ(QRXsetintparam(menv, "IgnoreNames", 1), 0);
  int i0[] = {0};
  double tiny[] = {1e-14};
  // Three variables with a dropped entry raise one warning. The constraint added next raises a
  // second, because variables and constraints are counted in separate buffers.
  for (int k = 0; k < 3; ++k) ASSERT_EQ(QRXaddvar(m, 1, i0, tiny, 0, 0, 1, 'C', "given"), 0);
  EXPECT_EQ(warnings, 1);
  ASSERT_EQ(QRXaddconstr(m, 1, i0, tiny, '<', 1, "given"), 0);
  EXPECT_EQ(warnings, 2);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumNZs"), 4);
  // With IgnoreNames on, the names passed in are replaced by defaults built from the final index.
  EXPECT_EQ(selem("VarName", 3), "C3");
  EXPECT_EQ(selem("VarName", 5), "C5");
  EXPECT_EQ(selem("ConstrName", 2), "R2");
  ASSERT_EQ(QRXaddvar(m, 1, i0, tiny, 0, 0, 1, 'C', nullptr), 0);
  EXPECT_EQ(warnings, 2);   // the buffer is kept for the next batch, and warned once
  // The callback holds the address of a local variable, so it is removed before the test returns
  // and the model is freed in TearDown.
  QRXsetlogcallbackfuncenv(menv, nullptr, nullptr);
}

TEST_F(Build, OtherDeletionEntryPointsAndReaders) {
  small_model();
  int one[] = {0};
  EXPECT_EQ(QRXdelqconstrs(m, 0, nullptr), 0);
  EXPECT_EQ(QRXdelqconstrs(m, 1, one), 10006);   // the model has no quadratic constraints
  EXPECT_EQ(QRXdelsos(m, 1, one), 10006);
  // For a positive count a missing index array is reported as 10002, before any index could be
  // found out of range.
  EXPECT_EQ(QRXdelsos(m, 1, nullptr), 10002);
  EXPECT_EQ(QRXdelgenconstrs(m, 1, one), 10006);
  EXPECT_EQ(msg(), "Problem deleting general constraints");
  EXPECT_EQ(QRXdelq(m), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  int n = -1;
  // Queries for parts the model does not have split in two: those on the objective succeed with a
  // count of 0, while those that address a set or a quadratic row by index fail with 10006.
  EXPECT_EQ(QRXgetpwlobj(m, 1, &n, nullptr, nullptr), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(QRXgetq(m, &n, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(QRXgetsos(m, &n, nullptr, nullptr, nullptr, nullptr, 0, 1), 10006);
  EXPECT_EQ(QRXgetqconstr(m, 0, &n, nullptr, nullptr, &n, nullptr, nullptr, nullptr), 10006);
  // The QRXX variants take size_t for the count and the starts, while the indices remain int. Row
  // 1 has two entries, and column 0 has one.
  size_t nz = 0;
  size_t beg[2];
  int ind[4];
  double val[4];
  ASSERT_EQ(QRXXgetconstrs(m, &nz, beg, ind, val, 1, 1), 0);
  EXPECT_EQ(nz, 2u);
  EXPECT_EQ(val[0], 1.0);
  ASSERT_EQ(QRXXgetvars(m, &nz, beg, ind, val, 0, 1), 0);
  EXPECT_EQ(nz, 1u);
}

}  // namespace
