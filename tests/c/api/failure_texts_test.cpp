// Codes and messages of failing calls through the public header: the failure texts of
// the change calls, the attribute layer's fallback, NULL arguments that record their own
// message instead of leaving an earlier call's, the objective of a proof's end point,
// and argument checks whose answers are easy to get wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "quorix_c.h"

namespace {

// Fixture behind the tests here, used directly or through the parameterised classes derived from
// it. It supplies a quiet, started environment and one model slot, which a test fills itself.
// Failing calls are then judged by their return code together with the text msg() reads
// afterwards.
class Failures : public ::testing::Test {
 protected:
  // The output switch is set between creating the empty environment and starting it, so it already
  // holds at the start. If an assertion fails here, GoogleTest skips the test body but still runs
  // TearDown.
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env), 0);
    ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env), 0);
  }
  void TearDown() override {
    // The model was made from env, so it goes first. m is still null here if the test stopped
    // before filling it.
    QRXfreemodel(m);
    QRXfreeenv(env);
  }
  // min x + 2y s.t. x + y >= 1, x - y <= 2, 0 <= x, y <= 10 (optimum 1 at x = 1, y = 0).
  void small_lp() {
    // The matrix is stored by columns: x owns entries 0 and 1, y owns entries 2 and 3, each with
    // rows 0 and 1. The last value, -1, is therefore y in row 1, which makes that row x - y.
    int beg[] = {0, 2}, len[] = {2, 2}, ind[] = {0, 1, 0, 1};
    double val[] = {1, 1, 1, -1}, obj[] = {1, 2}, rhs[] = {1, 2}, ub[] = {10, 10};
    char sense[] = {'>', '<'};
    // The 1 after the two sizes selects minimising and the 0 is the objective constant. ASSERT_EQ
    // needs a function returning void, and on failure it leaves only this helper, not the test
    // that called it.
    ASSERT_EQ(QRXloadmodel(env, &m, "lp", 2, 2, 1, 0, obj, sense, rhs, beg, len, ind, val, nullptr, ub,
                           nullptr, nullptr, nullptr),
              0);
  }
  // A failure of another kind, so that a stale message is there to be replaced.
  void leave_stale_message() {
    ASSERT_EQ(QRXsetparam(env, "NoSuchParam", "1"), QRX_ERROR_UNKNOWN_PARAMETER);
    // Checked here so that a test expecting replacement starts from a known text; kStale below
    // must stay equal to it.
    ASSERT_STREQ(QRXgeterrormsg(env), "Unknown parameter: 'NoSuchParam'");
  }
  // Copies the text, so the result stays as it was when a later call rewrites the message buffer.
  std::string msg() const { return QRXgeterrormsg(env); }
  QRXenv* env = nullptr;
  // Null until a test loads a model. TearDown frees this one handle, so a second model made in a
  // test has to be freed there.
  QRXmodel* m = nullptr;
};

// ---------------------------------------------------------------- change calls

struct ChangeCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // differ from the other cases.
  const char* name;
  // Takes the model as an argument because the cases are built before any fixture object, and so
  // before any model, exists.
  std::function<int(QRXmodel*)> call;
  int code;
  // The whole text expected after the call: the function's own text, a more precise one, kStale if
  // the buffer must be left alone, or an empty string after a success that clears it.
  const char* message;
};

// Failures derives from plain testing::Test, so the parameter access is added through
// WithParamInterface instead of TestWithParam.
class ChangeCalls : public Failures, public ::testing::WithParamInterface<ChangeCase> {};

// Each case makes one call on a fresh small_lp model. The stale message is left after the load, so
// nothing but the call under test stands between it and the final check.
TEST_P(ChangeCalls, RecordTheirOwnFailureTextUnlessAPreciseOneCameFirst) {
  small_lp();
  leave_stale_message();
  const ChangeCase& c = GetParam();
  EXPECT_EQ(c.call(m), c.code);
  EXPECT_EQ(msg(), c.message);
}

// QRXchgcoeffs with a count of 0 or less returns before looking at anything, so the
// message of the earlier call stays.
const char* const kStale = "Unknown parameter: 'NoSuchParam'";

// Index 0 serves two purposes: it is valid for a variable or linear constraint of small_lp, but
// out of range for quadratic, SOS and general constraints, of which that model has none.
int one[] = {0};
// The first index is valid and the second is not, since small_lp has two variables and two
// constraints. The delete must be refused although it starts with a good entry.
int outside[] = {0, 9};
double unit[] = {1.0};

// The counts differ in type: QRXchgcoeffs takes a signed one and treats -1 as nothing to do, while
// for QRXXchgcoeffs -1 becomes the largest size_t and is refused with 10006. A negative QRXdelvars
// also does nothing, but it empties the message where QRXchgcoeffs keeps it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeCalls,
    ::testing::Values(
        ChangeCase{"chgcoeffs_negative_count_does_nothing",
                   [](QRXmodel* m) { return QRXchgcoeffs(m, -1, nullptr, nullptr, nullptr); }, 0, kStale},
        ChangeCase{"xchgcoeffs_negative_count",
                   [](QRXmodel* m) { return QRXXchgcoeffs(m, static_cast<size_t>(-1), one, one, unit); }, 10006,
                   "Problem changing coefficient"},
        ChangeCase{"xchgcoeffs_index_outside",
                   [](QRXmodel* m) {
                     // The pair (0, 0) is fine; the second pair uses index 2, one past the last
                     // valid index 1, so the whole call is refused.
                     int c[] = {0, 2}, v[] = {0, 0};
                     double x[] = {1, 1};
                     return QRXXchgcoeffs(m, 2, c, v, x);
                   },
                   10006, "Problem changing coefficient"},
        ChangeCase{"chgcoeffs_null_array", [](QRXmodel* m) { return QRXchgcoeffs(m, 1, one, nullptr, unit); },
                   10002, "Problem changing coefficient"},
        ChangeCase{"chgcoeffs_nan_value_names_the_element",
                   [](QRXmodel* m) {
                     // Both positions are valid, so only the NaN can cause the refusal. Elements
                     // are counted from 0, hence "Element 1" for the second value, and this
                     // precise text is kept instead of "Problem changing coefficient".
                     int c[] = {0, 1}, v[] = {0, 1};
                     double x[] = {1, NAN};
                     return QRXchgcoeffs(m, 2, c, v, x);
                   },
                   10003, "Element 1 of a double array is Nan or Inf."},
        ChangeCase{"delvars_negative_count_does_nothing",
                   [](QRXmodel* m) { return QRXdelvars(m, -1, nullptr); }, 0, ""},
        ChangeCase{"delvars_index_outside", [](QRXmodel* m) { return QRXdelvars(m, 2, outside); }, 10006,
                   "Problem deleting variable"},
        ChangeCase{"delconstrs_index_outside", [](QRXmodel* m) { return QRXdelconstrs(m, 2, outside); }, 10006,
                   "Problem deleting constraint"},
        ChangeCase{"delconstrs_null_array", [](QRXmodel* m) { return QRXdelconstrs(m, 1, nullptr); }, 10002,
                   "Problem deleting constraint"},
        ChangeCase{"delqconstrs_index_outside", [](QRXmodel* m) { return QRXdelqconstrs(m, 1, one); }, 10006,
                   "Problem deleting quadratic constraint"},
        ChangeCase{"delsos_index_outside", [](QRXmodel* m) { return QRXdelsos(m, 1, one); }, 10006,
                   "Problem deleting sos"},
        ChangeCase{"delgenconstrs_index_outside", [](QRXmodel* m) { return QRXdelgenconstrs(m, 1, one); }, 10006,
                   "Problem deleting general constraints"}),
    [](const ::testing::TestParamInfo<ChangeCase>& i) { return std::string(i.param.name); });

// Attribute changes wait in a batch until QRXupdatemodel. The bound is first moved from 10 to 5
// across a harmless delete, then an attempt to move it to 7 is lost through a failing change.
TEST_F(Failures, AFailedChangeDiscardsTheBatchAndANegativeDeleteKeepsIt) {
  small_lp();
  ASSERT_EQ(QRXsetdblattrelement(m, "UB", 0, 5.0), 0);
  ASSERT_EQ(QRXdelvars(m, -3, nullptr), 0);  // deletes nothing and keeps the batch
  ASSERT_EQ(QRXupdatemodel(m), 0);
  double ub = 0;
  // Reading 5 rather than the loaded 10 shows that the negative delete left the waiting change in
  // place.
  ASSERT_EQ(QRXgetdblattrelement(m, "UB", 0, &ub), 0);
  EXPECT_EQ(ub, 5.0);
  ASSERT_EQ(QRXsetdblattrelement(m, "UB", 0, 7.0), 0);
  // As a size_t, -2 is a huge count, so the call fails before the update below and takes the
  // waiting bound of 7 with it.
  EXPECT_EQ(QRXXchgcoeffs(m, static_cast<size_t>(-2), one, one, unit), 10006);
  // The update itself still succeeds; it merely has nothing left to apply, so the bound stays at
  // the 5 stored earlier.
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXgetdblattrelement(m, "UB", 0, &ub), 0);
  EXPECT_EQ(ub, 5.0);
}

// ---------------------------------------------------------------- one message buffer

// A master and the model's own environment share one buffer: the failure of a solve
// reads the same through all three handles, and asking for the model's environment
// (a call that cannot fail) does not clear it.
TEST_F(Failures, ASolveFailureIsReadThroughEveryHandle) {
  // min -x^2 over 0 <= x <= 1: the objective is concave, refused with NonConvex 0.
  double ub[] = {1};
  // One variable with no linear objective; the null lower bound array leaves it at the default of
  // 0.
  ASSERT_EQ(QRXnewmodel(env, &m, "concave", 1, nullptr, nullptr, ub, nullptr, nullptr), 0);
  int q[] = {0};
  double qv[] = {-1};
  ASSERT_EQ(QRXaddqpterms(m, 1, q, q, qv), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "NonConvex", 0), 0);
  ASSERT_EQ(QRXoptimize(m), QRX_ERROR_Q_NOT_PSD);
  // Copied before the other handles are used, so the comparisons below are against the text as the
  // failed solve left it.
  const std::string text = QRXgetmerrormsg(m);
  // Only the advice is searched for, so the rest of the message may change without breaking the
  // test.
  EXPECT_NE(text.find("Set NonConvex parameter to 2"), std::string::npos) << text;
  QRXenv* menv = QRXgetenv(m);
  ASSERT_NE(menv, nullptr);
  EXPECT_EQ(std::string(QRXgeterrormsg(menv)), text);
  EXPECT_EQ(msg(), text);
  // The second read through the model shows that the reads before it did not use the message up.
  EXPECT_EQ(std::string(QRXgetmerrormsg(m)), text);
}

TEST_F(Failures, GettingTheModelsEnvironmentKeepsTheLastMessage) {
  small_lp();
  int v = 0;
  ASSERT_EQ(QRXgetintattr(m, "NoSuchAttribute", &v), QRX_ERROR_UNKNOWN_ATTRIBUTE);
  const std::string text = QRXgetmerrormsg(m);
  // Without this check the comparisons below would also hold if both sides were empty.
  ASSERT_FALSE(text.empty());
  QRXenv* menv = QRXgetenv(m);
  ASSERT_NE(menv, nullptr);
  EXPECT_EQ(std::string(QRXgeterrormsg(menv)), text);
  EXPECT_EQ(msg(), text);
  // A call that succeeds still empties it.
  ASSERT_EQ(QRXgetintattr(m, "NumVars", &v), 0);
  EXPECT_EQ(msg(), "");
}

// ---------------------------------------------------------------- dual norms

TEST_F(Failures, DualNormsWithoutABasisGetTheAttributeFallback) {
  // The norms are tried twice on the same model, before and after a basis is set, so the missing
  // basis is what separates refusal from success. The refusal comes from the setter itself,
  // without an update.
  small_lp();
  leave_stale_message();
  EXPECT_EQ(QRXsetdblattrelement(m, "VDualNorm", 0, 1.0), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(msg(), "Unable to set attribute 'VDualNorm'");
  double norms[] = {1.0, 2.0};
  EXPECT_EQ(QRXsetdblattrarray(m, "CDualNorm", 0, 2, norms), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(msg(), "Unable to set attribute 'CDualNorm'");
  // With a basis the same norms are taken.
  int vb[] = {0, -1}, cb[] = {-1, 0};
  // The statuses fit the optimum x = 1, y = 0: x and the second row's slack, both off their
  // bounds, get 0, while y and the first row's slack, both at 0, get -1.
  ASSERT_EQ(QRXsetintattrarray(m, "VBasis", 0, 2, vb), 0);
  ASSERT_EQ(QRXsetintattrarray(m, "CBasis", 0, 2, cb), 0);
  // The basis is set through attributes, which wait in the batch; it has to be applied before the
  // norms are offered again.
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(QRXsetdblattrarray(m, "CDualNorm", 0, 2, norms), 0);
}

// ---------------------------------------------------------------- ObjVal of a proof's end point

struct EndPointCase {
  const char* name;
  // 1 minimises and -1 maximises. It also sets the sign of y's objective coefficient in the
  // unbounded model.
  int sense;
  int method;
  // The status the solve must end with; it also decides which of the two models the test builds.
  int status;
};

// Combines the fixture with a parameter in the same way as ChangeCalls.
class EndPoint : public Failures, public ::testing::WithParamInterface<EndPointCase> {};

// Infeasible: x + y >= 30 with x, y <= 10. Unbounded: x - y <= 2 with y free above,
// minimising -y (or maximising y). Both carry an objective constant of 3.
TEST_P(EndPoint, InfUnbdInfoReportsTheObjectiveOfTheRunsPrimalPoint) {
  const EndPointCase& c = GetParam();
  const bool infeasible = c.status == QRX_INFEASIBLE;
  int beg[] = {0, 1}, len[] = {1, 1}, ind[] = {0, 0};
  // Each column has one entry, both in row 0, so val holds the row's coefficients: x + y when
  // infeasible, x - y when unbounded.
  double val[] = {1, infeasible ? 1.0 : -1.0};
  double rhs[] = {infeasible ? 30.0 : 2.0};
  char sense[] = {infeasible ? '>' : '<'};
  // In the unbounded model y gets -sense: -1 when minimising and 1 when maximising, so that
  // growing y improves the objective in both directions.
  double obj[] = {infeasible ? 1.0 : 0.0, infeasible ? 2.0 : -c.sense * 1.0};
  double ub[] = {10, infeasible ? 10.0 : 1e100};
  ASSERT_EQ(QRXloadmodel(env, &m, "p", 2, 1, c.sense, 3.0, obj, sense, rhs, beg, len, ind, val, nullptr, ub,
                         nullptr, nullptr, nullptr),
            0);
  QRXenv* menv = QRXgetenv(m);
  // The parameters go to the model's own environment. The assertion on the status below wants
  // exactly infeasible or exactly unbounded, reached by the method of the case.
  ASSERT_EQ(QRXsetintparam(menv, "Method", c.method), 0);
  ASSERT_EQ(QRXsetintparam(menv, "Presolve", 0), 0);
  ASSERT_EQ(QRXsetintparam(menv, "DualReductions", 0), 0);
  ASSERT_EQ(QRXoptimize(m), 0);
  int status = 0;
  ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
  ASSERT_EQ(status, c.status);
  double objval = 0;
  // Without InfUnbdInfo there is no objective to report, although the run itself succeeded. The
  // second run below differs in that parameter only.
  EXPECT_EQ(QRXgetdblattr(m, "ObjVal", &objval), QRX_ERROR_DATA_NOT_AVAILABLE);

  ASSERT_EQ(QRXsetintparam(menv, "InfUnbdInfo", 1), 0);
  // Discards the first run's result, so the next QRXoptimize has to run again with the new
  // parameter instead of answering from what is stored.
  ASSERT_EQ(QRXreset(m, 0), 0);
  ASSERT_EQ(QRXoptimize(m), 0);
  ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
  ASSERT_EQ(status, c.status);
  ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &objval), 0);
  // The run stops at a basic point: one of x, y and the slack is basic, the others sit
  // at a finite bound (the slack at 0). ObjVal must be the objective of one of them.
  const double sgn = sense[0] == '<' ? 1.0 : -1.0;  // a x + sgn s = rhs, s >= 0
  // Holds the objective at each candidate end point. They need not be feasible: the infeasible
  // model has no feasible point, yet its run still stops somewhere.
  std::vector<double> vertices;
  // Tries x, y and the slack in turn as the basic variable, with the others at each combination of
  // bounds. The bound picked for the basic one is overwritten, so some points appear twice, which
  // does no harm.
  for (int basic = 0; basic < 3; ++basic)
    for (double b0 : {0.0, ub[0]})
      for (double b1 : {0.0, ub[1]}) {
        // An infinite bound is no place to rest. In the unbounded model this drops the
        // combinations with y at 1e100; the point where y is basic still arises from b1 = 0.
        if (b0 >= 1e30 || b1 >= 1e30) continue;
        double v[3] = {b0, b1, 0.0};
        const double coef[3] = {val[0], val[1], sgn};
        // Zeroed first so that the row equation below subtracts nothing for the variable being
        // solved for.
        v[basic] = 0;
        // Solves the row for the basic variable; the coefficients are 1 or -1, so the division is
        // sound. Infeasible example: x basic with y = 10 gives x = 30 - 10 = 20 and the objective
        // 3 + 20 + 2 * 10 = 43.
        v[basic] = (rhs[0] - coef[0] * v[0] - coef[1] * v[1] - coef[2] * v[2]) / coef[basic];
        vertices.push_back(3.0 + obj[0] * v[0] + obj[1] * v[1]);
      }
  bool found = false;
  // The tolerance grows with the value: about 4.4e-8 for an objective of 43, and never below 1e-9.
  for (double f : vertices) found = found || std::fabs(f - objval) <= 1e-9 * (1 + std::fabs(f));
  EXPECT_TRUE(found) << objval;
}

INSTANTIATE_TEST_SUITE_P(Cases, EndPoint,
                         ::testing::Values(EndPointCase{"infeasible_min_primal", 1, 0, QRX_INFEASIBLE},
                                           EndPointCase{"infeasible_max_primal", -1, 0, QRX_INFEASIBLE},
                                           EndPointCase{"infeasible_min_dual", 1, 1, QRX_INFEASIBLE},
                                           EndPointCase{"infeasible_max_dual", -1, 1, QRX_INFEASIBLE},
                                           EndPointCase{"unbounded_min_primal", 1, 0, QRX_UNBOUNDED},
                                           EndPointCase{"unbounded_max_primal", -1, 0, QRX_UNBOUNDED}),
                         [](const ::testing::TestParamInfo<EndPointCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- NULL arguments

struct NullCase {
  const char* name;
  // Receives both handles, since some functions under test take the environment and others the
  // model.
  std::function<int(QRXenv*, QRXmodel*)> call;
  int code;
  const char* message;
};

// The NULL cases use the same fixture and parameter pairing as the suites above.
class NullArguments : public Failures, public ::testing::WithParamInterface<NullCase> {};

// The model is solved first so that calls about the solution or the basis have one to work on,
// which leaves the NULL argument as the cause of the refusal. The stale message comes after the
// solve because a successful call would clear it.
TEST_P(NullArguments, RecordAMessageOfTheirOwn) {
  small_lp();
  ASSERT_EQ(QRXoptimize(m), 0);
  leave_stale_message();
  const NullCase& c = GetParam();
  EXPECT_EQ(c.call(env, m), c.code);
  EXPECT_EQ(msg(), c.message);
}

// The expected code is 10002 except for getparamflags, which answers 10003. Some functions name
// the missing argument, others give a general text of their own.
INSTANTIATE_TEST_SUITE_P(
    Cases, NullArguments,
    ::testing::Values(
        NullCase{"getintparam", [](QRXenv* e, QRXmodel*) { return QRXgetintparam(e, "Threads", nullptr); }, 10002,
                 "NULL 'valueP' argument supplied"},
        NullCase{"getdblparam", [](QRXenv* e, QRXmodel*) { return QRXgetdblparam(e, "TimeLimit", nullptr); },
                 10002, "NULL 'valueP' argument supplied"},
        NullCase{"getparamname", [](QRXenv* e, QRXmodel*) { return QRXgetparamname(e, 0, nullptr); }, 10002,
                 "NULL 'paramnameP' argument supplied"},
        NullCase{"getparamflags", [](QRXenv* e, QRXmodel*) { return QRXgetparamflags(e, "Threads", nullptr); },
                 10003, "NULL 'flagsP' argument supplied"},
        NullCase{"setparam", [](QRXenv* e, QRXmodel*) { return QRXsetparam(e, "Threads", nullptr); }, 10002,
                 "NULL 'value' argument supplied"},
        NullCase{"writeparams", [](QRXenv* e, QRXmodel*) { return QRXwriteparams(e, nullptr); }, 10002,
                 "No 'filename' argument supplied"},
        NullCase{"msg", [](QRXenv* e, QRXmodel*) { return QRXmsg(e, nullptr); }, 10002,
                 "NULL 'message' argument supplied"},
        NullCase{"getlogfile", [](QRXenv* e, QRXmodel*) { return QRXgetlogfile(e, nullptr); }, 10002,
                 "NULL 'logfileP' argument supplied"},
        NullCase{"newmodel",
                 [](QRXenv* e, QRXmodel*) {
                   return QRXnewmodel(e, nullptr, "n", 0, nullptr, nullptr, nullptr, nullptr, nullptr);
                 },
                 10002, "NULL argument for required parameter"},
        NullCase{"getattrname", [](QRXenv*, QRXmodel* m) { return QRXgetattrname(m, 0, nullptr); }, 10002,
                 "NULL 'attrnameP' argument supplied"},
        NullCase{"getdblattr", [](QRXenv*, QRXmodel* m) { return QRXgetdblattr(m, "ObjVal", nullptr); }, 10002,
                 "NULL 'value' argument supplied"},
        NullCase{"getcoeff", [](QRXenv*, QRXmodel* m) { return QRXgetcoeff(m, 0, 0, nullptr); }, 10002,
                 "Failed to retrieve coefficient"},
        NullCase{"getvarbyname", [](QRXenv*, QRXmodel* m) { return QRXgetvarbyname(m, nullptr, nullptr); }, 10002,
                 "Failed to retrieve variable"},
        NullCase{"getvars",
                 [](QRXenv*, QRXmodel* m) { return QRXgetvars(m, nullptr, nullptr, nullptr, nullptr, 0, 1); },
                 10002, "NULL argument for required parameter"},
        NullCase{"getBasisHead", [](QRXenv*, QRXmodel* m) { return QRXgetBasisHead(m, nullptr); }, 10002,
                 "NULL 'bhead' argument supplied"},
        NullCase{"FSolve", [](QRXenv*, QRXmodel* m) { return QRXFSolve(m, nullptr, nullptr); }, 10002,
                 "NULL vector argument supplied"},
        NullCase{"BinvRowi", [](QRXenv*, QRXmodel* m) { return QRXBinvRowi(m, 0, nullptr); }, 10002,
                 "NULL vector argument supplied"},
        NullCase{"addvars",
                 [](QRXenv*, QRXmodel* m) {
                   // The starts are given but the index and value arrays for the one nonzero are
                   // missing, which yields the general text; with the starts missing too, the next
                   // case expects 'vbeg' to be named.
                   int beg[] = {0};
                   return QRXaddvars(m, 1, 1, beg, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
                 },
                 10002, "Problem adding variables"},
        NullCase{"addvars_starts",
                 [](QRXenv*, QRXmodel* m) {
                   return QRXaddvars(m, 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
                 },
                 10002, "NULL 'vbeg' argument supplied"},
        NullCase{"addconstrs_starts",
                 [](QRXenv*, QRXmodel* m) {
                   return QRXaddconstrs(m, 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
                 },
                 10002, "NULL 'cbeg' argument supplied"},
        NullCase{"setobjective",
                 [](QRXenv*, QRXmodel* m) {
                   // The count of 1 promises a term whose two arrays are null. The later count of
                   // 0 asks for nothing, so its null arrays are not the cause.
                   return QRXsetobjective(m, 1, 0, 1, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
                 },
                 10002, "NULL argument for required parameter"},
        NullCase{"write", [](QRXenv*, QRXmodel* m) { return QRXwrite(m, nullptr); }, 10002,
                 "No 'filename' argument supplied"}),
    [](const ::testing::TestParamInfo<NullCase>& i) { return std::string(i.param.name); });

// A callback's own calls: the NULL refusal is recorded on the model being solved.
TEST_F(Failures, CallbackCallsWithNullArgumentsRecordTheirMessage) {
  small_lp();
  struct Seen {
    // -1 means the call has not been made yet. It both limits the callback to one attempt and
    // makes the final check fail if no simplex callback ever came.
    int rc = -1;
    std::string message;
  } seen;
  // The lambda captures nothing, so it converts to the plain function pointer the interface takes;
  // its state travels through the user pointer instead.
  auto cb = [](QRXmodel* model, void* cbdata, int where, void* usr) -> int {
    auto* s = static_cast<Seen*>(usr);
    if (where != QRX_CB_SIMPLEX || s->rc != -1) return 0;
    s->rc = QRXcbsetparam(cbdata, "TimeLimit", nullptr);
    // Copied inside the callback, before the continuing solve can change the model's message.
    s->message = QRXgetmerrormsg(model);
    // Returning 0 lets the solve continue; the refused call must not make QRXoptimize fail.
    return 0;
  };
  ASSERT_EQ(QRXsetcallbackfunc(m, cb, &seen), 0);
  ASSERT_EQ(QRXoptimize(m), 0);
  EXPECT_EQ(seen.rc, QRX_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(seen.message, "NULL 'newvalue' argument supplied");
}

// ---------------------------------------------------------------- messages name what was given

TEST_F(Failures, MessagesNameTheWrongElementAndTheGivenValue) {
  small_lp();
  // Element 0's start is fine; element 1's start lies past the nonzero count.
  int beg[] = {0, 5}, ind[] = {0, 1};
  double val[] = {1, 1};
  EXPECT_EQ(QRXaddvars(m, 2, 2, beg, ind, val, nullptr, nullptr, nullptr, nullptr, nullptr), 10003);
  EXPECT_EQ(msg(), "Start 5 of element 1 runs backwards or past the nonzero count 2");
  // Here the starts themselves run backwards, from 1 to 0, although both lie within the nonzero
  // count. The text is the same as for a start that is too large.
  int back[] = {1, 0};
  EXPECT_EQ(QRXaddvars(m, 2, 2, back, ind, val, nullptr, nullptr, nullptr, nullptr, nullptr), 10003);
  EXPECT_EQ(msg(), "Start 0 of element 1 runs backwards or past the nonzero count 2");

  // NaN is neither below nor above any limit in a comparison, yet it must be refused; the message
  // reports it against the maximum, like the oversized value below.
  EXPECT_EQ(QRXsetdblparam(env, "FeasibilityTol", NAN), QRX_ERROR_VALUE_OUT_OF_RANGE);
  EXPECT_EQ(msg(), "Unable to set parameter FeasibilityTol to value nan (maximum is 0.01)");
  EXPECT_EQ(QRXsetdblparam(env, "FeasibilityTol", 1e200), QRX_ERROR_VALUE_OUT_OF_RANGE);
  EXPECT_EQ(msg(), "Unable to set parameter FeasibilityTol to value 1e+200 (maximum is 0.01)");
}

// ---------------------------------------------------------------- argument checks

TEST_F(Failures, ArgumentChecksAnswerAsDocumented) {
  small_lp();
  // A missing parameter file: 10003, nothing applied.
  EXPECT_EQ(QRXreadparams(env, "no_such_file.prm"), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(msg(), "Unable to read parameter file no_such_file.prm");
  // The int setter on a double parameter: wrong type.
  EXPECT_EQ(QRXsetintparam(env, "TimeLimit", 5), QRX_ERROR_UNKNOWN_PARAMETER);
  EXPECT_EQ(msg(), "Wrong type for parameter: TimeLimit");
  // The text setter reads the leading number and ignores what follows it.
  EXPECT_EQ(QRXsetparam(env, "Method", "1abc"), 0);
  // Starts at a value other than the expected 1, so a getter that wrote nothing would be noticed.
  int method = -5;
  ASSERT_EQ(QRXgetintparam(env, "Method", &method), 0);
  EXPECT_EQ(method, 1);
  // With no leading number to read, the text is refused, unlike "1abc" above.
  EXPECT_EQ(QRXsetparam(env, "Method", "abc"), QRX_ERROR_VALUE_OUT_OF_RANGE);
  EXPECT_EQ(msg(), "Invalid value 'abc' for parameter 'Method'");
  // ModelSense: any value above 0 minimises, any other maximises.
  for (auto [given, stored] : {std::pair{-7, -1}, std::pair{7, 1}, std::pair{0, -1}}) {
    EXPECT_EQ(QRXsetintattr(m, "ModelSense", given), 0) << given;
    // The setter accepts the value as given; what is stored can be read only after the update.
    ASSERT_EQ(QRXupdatemodel(m), 0);
    int sense = 0;
    ASSERT_EQ(QRXgetintattr(m, "ModelSense", &sense), 0);
    EXPECT_EQ(sense, stored) << given;
  }
}

}  // namespace
