// General constraints through the public header: the validation of every kind in
// one table, reading all seventeen kinds back, and names, options, IIS forcing,
// deletions and renumbering across updates.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "quorix_c.h"

namespace {

const double kNaN = std::nan("");
// Infinity on platforms with IEEE doubles. The table uses it both where an infinite value is
// accepted, as a constant of MAX or a norm, and where it is refused, as a coefficient or an
// exponent.
const double kInf = HUGE_VAL;

// Log callback that appends each line to the vector passed as user data. The push_back copies the
// text into a std::string, so the message buffer need not outlive the call, but the vector must
// live as long as the callback is registered.
int collect(char* msg, void* data) {
  static_cast<std::vector<std::string>*>(data)->push_back(msg);
  return 0;
}

// Gives each test a fresh, silent environment and a model with eight variables, indexes 0 to 7,
// upper bound 10, already applied by an update. Indexes 9 and -1 in the tests are therefore out of
// range. The helpers work on this one model, so what they return depends on which changes an
// update has applied so far.
class Gen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env), 0);
    // Output is turned off between creating the empty environment and starting it, so starting it
    // is silent too.
    ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env), 0);
    ASSERT_EQ(QRXnewmodel(env, &m, "g", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    std::vector<double> ub(8, 10.0);
    ASSERT_EQ(QRXaddvars(m, 8, 0, nullptr, nullptr, nullptr, nullptr, nullptr, ub.data(), nullptr, nullptr), 0);
    ASSERT_EQ(QRXupdatemodel(m), 0);
  }
  // The model was created from the environment, so it is freed first.
  void TearDown() override {
    QRXfreemodel(m);
    QRXfreeenv(env);
  }
  // Sends the model's log lines to the given vector. It works on the environment that QRXgetenv
  // returns for the model, and the console is switched off before output is switched on, so the
  // lines reach only the callback. A test whose vector is a local must unregister the callback
  // before it returns, because TearDown runs after the local is gone.
  void log_to(std::vector<std::string>* lines) {
    QRXenv* menv = QRXgetenv(m);
    ASSERT_EQ(QRXsetintparam(menv, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXsetintparam(menv, "OutputFlag", 1), 0);
    ASSERT_EQ(QRXsetlogcallbackfuncenv(menv, collect, lines), 0);
  }
  int iattr(const char* n) {
    // No test expects -7, so a read that fails or writes nothing cannot pass for a real count.
    int v = -7;
    EXPECT_EQ(QRXgetintattr(m, n, &v), 0) << n;
    return v;
  }
  std::string name(int k) {
    char* v = nullptr;
    EXPECT_EQ(QRXgetstrattrelement(m, "GenConstrName", k, &v), 0);
    // A null result becomes readable text, since building a std::string from a null pointer is
    // undefined.
    return v ? v : "(null)";
  }
  // Queues a MAX constraint with constant 0 and hands back the return code instead of asserting on
  // it, so that tests can use it for refusals as well. Nothing shows up in the model until
  // QRXupdatemodel.
  int max_of(int res, std::vector<int> ops, const char* n = nullptr) {
    return QRXaddgenconstrMax(m, n, res, static_cast<int>(ops.size()), ops.data(), 0.0);
  }
  // Reads a MAX constraint in two calls: the first passes null arrays and learns only the count,
  // the second fills a vector of that size. The resultant is then put in front, so resultant 0
  // with operands 1 and 2 gives {0, 1, 2}. It works only for constraints of type MAX.
  std::vector<int> operands(int k) {
    int res = -1, n = -1;
    EXPECT_EQ(QRXgetgenconstrMax(m, k, &res, &n, nullptr, nullptr), 0);
    std::vector<int> v(static_cast<std::size_t>(n));
    EXPECT_EQ(QRXgetgenconstrMax(m, k, &res, &n, v.data(), nullptr), 0);
    v.insert(v.begin(), res);
    return v;   // resultant first
  }
  std::string msg() const { return QRXgetmerrormsg(m); }
  QRXenv* env = nullptr;
  QRXmodel* m = nullptr;
};

// ---------------------------------------------------------------- validation

struct AddCase {
  // Row label, which also becomes the test's name, so labels must stay distinct after the
  // characters other than letters and digits turn into underscores.
  const char* what;
  // Makes one adder call on the model and returns its code. The test counts on a single constraint
  // per row.
  std::function<int(QRXmodel*)> add;
  int code;
  const char* message;   // what QRXgetmerrormsg reads afterwards
  // Matters only for rows with a nonzero code, because an accepted constraint leaves the batch in
  // place anyway.
  bool keepsBatch = false;  // refused by a check of the exported adder, before the batch
};

// The longest accepted name and, below it, the shortest refused one.
const std::string kLong255(255, 'n');
const std::string kLong256(256, 'n');
const int ops[] = {1, 2};
const int dup[] = {4, 4};
// Serves as coefficients, as ascending x points and as y points, so a row that uses it fails only
// for the reason it names.
const double two[] = {1.0, 2.0};
// The bad value sits at position 1 here and in the next array, which is why the expected messages
// speak of element 1.
const double withinf[] = {1.0, kInf};
const double withnan[] = {0.0, kNaN};
// The generic text the table expects for codes 10002, 10006, 10008 and 10018, except for the norm
// row, which has its own message.
const char* kFail = "Problem adding general constraint";

// Builds an adder for a PWL constraint from an array of x values, with the point count taken from
// the array's type so the two cannot disagree.
template <std::size_t N>
std::function<int(QRXmodel*)> pwl(const double (&x)[N]) {
  // The array is captured by reference and read only when the test runs, so it must have static
  // storage, as the arrays below do.
  return [&x](QRXmodel* m) {
    // The y values are all zero, so only the x values can cause a refusal. Eight entries cap the
    // number of points; the longest x array has six.
    static const double y[8] = {0};
    return QRXaddgenconstrPWL(m, nullptr, 0, 1, static_cast<int>(N), x, y);
  };
}
// Rows around the limit of three equal x values: x6 has four ones in the middle, x5ok has three,
// x5bad has four at the end. The pair in xdown is descending, yet is reported as spanning less
// than 1E-6 and not as unsorted. The 1e30 in xbig lies exactly on the refused limit.
const double x6[] = {0, 1, 1, 1, 1, 2}, x5ok[] = {0, 1, 1, 1, 2}, x5bad[] = {0, 1, 1, 1, 1}, xdown[] = {1, 0},
             xunsorted[] = {0, 2, 1, 3}, xbig[] = {0, 1e30};

// One row per rule, often with a neighbour just inside the limit. Accepted rows expect an empty
// message. Some rules depend on a second option: a piece length of 0 is refused with FuncPieces=1
// but accepted with FuncPieces=0, where the length is not in force.
const AddCase kAddCases[] = {
    {"name_255", [](QRXmodel* m) { return QRXaddgenconstrMax(m, kLong255.c_str(), 0, 2, ops, 0); }, 0, ""},
    {"name_256", [](QRXmodel* m) { return QRXaddgenconstrMax(m, kLong256.c_str(), 0, 2, ops, 0); }, 10003,
     "Name too long (maximum name length is 255 characters)"},
    {"max_resultant", [](QRXmodel* m) { return QRXaddgenconstrMax(m, nullptr, 9, 2, ops, 0); }, 10006, kFail},
    {"max_operand", [](QRXmodel* m) { const int o[] = {1, -1}; return QRXaddgenconstrMax(m, nullptr, 0, 2, o, 0); },
     10006, kFail},
    {"max_negative_count", [](QRXmodel* m) { return QRXaddgenconstrMax(m, nullptr, 0, -1, ops, 0); }, 10008, kFail},
    {"max_null_operands", [](QRXmodel* m) { return QRXaddgenconstrMax(m, nullptr, 0, 2, nullptr, 0); }, 10002, kFail},
    {"max_nan_constant", [](QRXmodel* m) { return QRXaddgenconstrMax(m, nullptr, 0, 2, ops, kNaN); }, 10003,
     "Double value is Nan."},
    {"max_minus_infinity", [](QRXmodel* m) { return QRXaddgenconstrMax(m, nullptr, 0, 2, ops, -kInf); }, 0, ""},
    {"min_minus_1e100", [](QRXmodel* m) { return QRXaddgenconstrMin(m, nullptr, 0, 2, ops, -1e100); }, 0, ""},
    {"abs_argument", [](QRXmodel* m) { return QRXaddgenconstrAbs(m, nullptr, 0, 9); }, 10006, kFail},
    {"and_operand", [](QRXmodel* m) { const int o[] = {9}; return QRXaddgenconstrAnd(m, nullptr, 0, 1, o); }, 10006,
     kFail},
    {"or_negative_count", [](QRXmodel* m) { return QRXaddgenconstrOr(m, nullptr, 0, -2, ops); }, 10008, kFail},
    {"norm_3", [](QRXmodel* m) { return QRXaddgenconstrNorm(m, nullptr, 0, 2, ops, 3.0); }, 10008,
     "Only 0, 1, 2, and INF norms supported", true},
    {"norm_infinity", [](QRXmodel* m) { return QRXaddgenconstrNorm(m, nullptr, 0, 2, ops, kInf); }, 0, ""},
    {"indicator_binval_2",
     [](QRXmodel* m) { return QRXaddgenconstrIndicator(m, nullptr, 0, 2, 2, ops, two, '<', 1); }, 10008, kFail},
    {"indicator_binval_-1",
     [](QRXmodel* m) { return QRXaddgenconstrIndicator(m, nullptr, 0, -1, 2, ops, two, '<', 1); }, 10008, kFail},
    {"indicator_binvar", [](QRXmodel* m) { return QRXaddgenconstrIndicator(m, nullptr, -1, 1, 2, ops, two, '<', 1); },
     10006, kFail},
    {"indicator_repeated_term",
     [](QRXmodel* m) { return QRXaddgenconstrIndicator(m, nullptr, 0, 1, 2, dup, two, '<', 1); }, 10018, kFail},
    {"indicator_infinite_coefficient",
     [](QRXmodel* m) { return QRXaddgenconstrIndicator(m, nullptr, 0, 1, 2, ops, withinf, '<', 1); }, 10003,
     "Element 1 of a double array is Nan or Inf."},
    {"indicator_sense_x",
     [](QRXmodel* m) { return QRXaddgenconstrIndicator(m, nullptr, 0, 1, 2, ops, two, 'x', 1); }, 10003,
     "Invalid constraint sense: 'x'"},
    {"indicator_nan_rhs",
     [](QRXmodel* m) { return QRXaddgenconstrIndicator(m, nullptr, 0, 1, 2, ops, two, '=', kNaN); }, 10003,
     "Double value is Nan."},
    {"indicator_null_values",
     [](QRXmodel* m) { return QRXaddgenconstrIndicator(m, nullptr, 0, 1, 2, ops, nullptr, '=', 1); }, 10002, kFail},
    {"pwl_no_points", [](QRXmodel* m) { return QRXaddgenconstrPWL(m, nullptr, 0, 1, 0, nullptr, nullptr); }, 10003,
     "no points for PWL constraint"},
    {"pwl_nan_y", [](QRXmodel* m) { return QRXaddgenconstrPWL(m, nullptr, 0, 1, 2, two, withnan); }, 10003,
     "Element 1 of a double array is Nan."},
    {"pwl_y_variable", [](QRXmodel* m) { return QRXaddgenconstrPWL(m, nullptr, 0, 9, 2, two, two); }, 10006, kFail},
    {"pwl_four_equal_x", pwl(x6), 10003, "more than three points for PWL constraint have (almost) the same x values"},
    {"pwl_three_equal_x", pwl(x5ok), 0, ""},
    {"pwl_four_equal_x_at_end", pwl(x5bad), 10003,
     "more than three points for PWL constraint have (almost) the same x values"},
    {"pwl_descending", pwl(xdown), 10003, "all x values for PWL constraint differ less than 1E-6"},
    {"pwl_unsorted", pwl(xunsorted), 10003, "x values for PWL constraint aren't sorted"},
    {"pwl_too_big", pwl(xbig), 10003, "some x or y values are too big (>= 1e+30)"},
    {"poly_empty", [](QRXmodel* m) { return QRXaddgenconstrPoly(m, nullptr, 0, 1, 0, two, nullptr); }, 10003,
     "empty polynomial function"},
    {"poly_infinite", [](QRXmodel* m) { return QRXaddgenconstrPoly(m, nullptr, 0, 1, 2, withinf, ""); }, 10003,
     "Element 1 of a double array is Nan or Inf."},
    {"pieces_below_-2", [](QRXmodel* m) { return QRXaddgenconstrSin(m, nullptr, 0, 1, "FuncPieces=-3"); }, 10003,
     "FuncPieces < -2 for function constraint"},
    {"length_zero_with_pieces_1",
     [](QRXmodel* m) { return QRXaddgenconstrExp(m, nullptr, 0, 1, "FuncPieces=1 FuncPieceLength=0"); }, 10003,
     "non-positive FuncPieceLen for function constraint"},
    {"length_zero_with_pieces_0",
     [](QRXmodel* m) { return QRXaddgenconstrExp(m, nullptr, 0, 1, "FuncPieceLength=0"); }, 0, ""},
    {"error_zero_with_pieces_-1",
     [](QRXmodel* m) { return QRXaddgenconstrCos(m, nullptr, 0, 1, "FuncPieces=-1 FuncPieceError=0"); }, 10003,
     "non-postive FuncPieceError for function constraint"},
    {"ratio_1.5", [](QRXmodel* m) { return QRXaddgenconstrTan(m, nullptr, 0, 1, "FuncPieceRatio=1.5"); }, 10003,
     "FuncPieceRatio either = -2, -1 or in [0, 1]"},
    {"ratio_-1.5", [](QRXmodel* m) { return QRXaddgenconstrTan(m, nullptr, 0, 1, "FuncPieceRatio=-1.5"); }, 10003,
     "FuncPieceRatio either = -2, -1 or in [0, 1]"},
    {"ratio_-2", [](QRXmodel* m) { return QRXaddgenconstrTan(m, nullptr, 0, 1, "FuncPieceRatio=-2"); }, 0, ""},
    {"options_fraction", [](QRXmodel* m) { return QRXaddgenconstrLog(m, nullptr, 0, 1, "FuncPieces=2.5"); }, 10003,
     "invalid options 'FuncPieces=2.5' for function constraint", true},
    {"options_no_equals", [](QRXmodel* m) { return QRXaddgenconstrLog(m, nullptr, 0, 1, "FuncPieces 5"); }, 10003,
     "invalid options 'FuncPieces 5' for function constraint", true},
    {"options_unknown_key", [](QRXmodel* m) { return QRXaddgenconstrLog(m, nullptr, 0, 1, "Pieces=5"); }, 10003,
     "invalid options 'Pieces=5' for function constraint", true},
    {"options_bad_number", [](QRXmodel* m) { return QRXaddgenconstrLog(m, nullptr, 0, 1, "FuncPieceError=1e-3x"); },
     10003, "invalid options 'FuncPieceError=1e-3x' for function constraint", true},
    {"expa_base_0", [](QRXmodel* m) { return QRXaddgenconstrExpA(m, nullptr, 0, 1, 0.0, nullptr); }, 10003,
     "non-positive base for exponential function not supported"},
    {"loga_base_-1", [](QRXmodel* m) { return QRXaddgenconstrLogA(m, nullptr, 0, 1, -1.0, nullptr); }, 10003,
     "non-positive base for log function not supported"},
    {"pow_infinite", [](QRXmodel* m) { return QRXaddgenconstrPow(m, nullptr, 0, 1, kInf, nullptr); }, 10003,
     "Double value is Nan or Inf."},
    {"pow_-0.5", [](QRXmodel* m) { return QRXaddgenconstrPow(m, nullptr, 0, 1, -0.5, nullptr); }, 0, ""},
    {"sin_x_variable", [](QRXmodel* m) { return QRXaddgenconstrSin(m, nullptr, 9, 1, nullptr); }, 10006, kFail},
};

// Joins the fixture with a table row, so each row runs on its own environment and model and no
// queued change leaks into the next.
class GenAdd : public Gen, public ::testing::WithParamInterface<AddCase> {};

TEST_P(GenAdd, CodeAndMessage) {
  const AddCase& c = GetParam();
  // A queued variable shows whether a failure discarded the batch.
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 0, 0, 1, 'C', nullptr), 0);
  // The variable queued above must come before this call, or there would be no batch for a refusal
  // to discard.
  EXPECT_EQ(c.add(m), c.code);
  EXPECT_EQ(msg(), c.message);
  // The update succeeds even after a refusal. It turns what is left of the queue into counts:
  // eight variables from SetUp plus the queued one make 9 if the batch survived, 8 if it was
  // discarded. So max_null_operands ends with 8 and norm_3 with 9.
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumGenConstrs"), c.code == 0 ? 1 : 0);
  // A refused constraint queues nothing; once it reached the batch it discards it, as
  // every refused change call does.
  EXPECT_EQ(iattr("NumVars"), c.code == 0 || c.keepsBatch ? 9 : 8);
}

INSTANTIATE_TEST_SUITE_P(Table, GenAdd, ::testing::ValuesIn(kAddCases),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // "ratio_-1.5" becomes "ratio__1_5", which still differs from
                           // "ratio_1_5".
                           std::string n = info.param.what;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// Builds its own environment instead of using the fixture, because the memory limit has to be set
// before the environment is started.
TEST(GenMemory, AnAllocationFailureDiscardsTheBatch) {
  QRXenv* env = nullptr;
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXsetdblparam(env, "MemLimit", 0.01), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  ASSERT_EQ(QRXnewmodel(env, &m, "g", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(QRXaddvars(m, 2, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 0, 0, 1, 'C', nullptr), 0);
  // The record's copy of 4 million operands is more than the limit allows.
  const std::vector<int> ops(4000000, 1);
  // The operands are all index 1, valid in a model of two variables, so memory is the only reason
  // left to refuse. With four-byte ints the copy would take 16 MB.
  EXPECT_EQ(QRXaddgenconstrMax(m, nullptr, 0, static_cast<int>(ops.size()), ops.data(), 0), 10001);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  int n = -1;
  EXPECT_EQ(QRXgetintattr(m, "NumVars", &n), 0);
  // Two and not three: the variable queued before the failed call went with the batch, while those
  // applied by the earlier update stay.
  EXPECT_EQ(n, 2);
  EXPECT_EQ(QRXgetintattr(m, "NumGenConstrs", &n), 0);
  EXPECT_EQ(n, 0);
  QRXfreemodel(m);
  QRXfreeenv(env);
}

TEST_F(Gen, ARefusedConstraintDiscardsTheValidOneBeforeIt) {
  ASSERT_EQ(max_of(0, {1, 2}), 0);
  // Index 9 does not exist among the eight variables. The refusal takes the valid constraint
  // queued just before with it, so the following update has nothing to add.
  EXPECT_EQ(max_of(0, {1, 9}), 10006);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumGenConstrs"), 0);
  // Applied by an update first, the valid one stays.
  ASSERT_EQ(max_of(0, {1, 2}), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(max_of(0, {1, 9}), 10006);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(operands(0), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(iattr("NumGenConstrs"), 1);
}

// ---------------------------------------------------------------- reading back

TEST_F(Gen, EveryKindIsReadBack) {
  // Adds one constraint of each kind in the order of the type numbers, so index and type agree,
  // and applies them in one update. The reads then compare what was given with what is stored,
  // including values the library normalises on the way.
  const int op3[] = {1, 2, 3}, tv[] = {4, 5};
  // Polynomial coefficients run from the highest power down. In poly the leading 0 and 1e-14 are
  // dropped, which leaves {3, 0, 1}, that is 3x^2 + 1.
  const double tc[] = {2.5, -1.0}, px[] = {0, 1, 2}, py[] = {0, 1, 0}, poly[] = {0, 1e-14, 3, 0, 1};
  ASSERT_EQ(QRXaddgenconstrMax(m, "mx", 0, 3, op3, 1.5), 0);
  ASSERT_EQ(QRXaddgenconstrMin(m, nullptr, 0, 3, op3, -kInf), 0);
  ASSERT_EQ(QRXaddgenconstrAbs(m, nullptr, 6, 7), 0);
  ASSERT_EQ(QRXaddgenconstrAnd(m, nullptr, 0, 2, op3), 0);
  // An OR without operands is accepted, and a null array is fine when the count is 0.
  ASSERT_EQ(QRXaddgenconstrOr(m, nullptr, 0, 0, nullptr), 0);
  ASSERT_EQ(QRXaddgenconstrNorm(m, nullptr, 0, 3, op3, 1e120), 0);
  ASSERT_EQ(QRXaddgenconstrIndicator(m, nullptr, 3, 1, 2, tv, tc, 'g', 4.0), 0);
  ASSERT_EQ(QRXaddgenconstrPWL(m, nullptr, 1, 2, 3, px, py), 0);
  // Option names are matched without regard to case.
  ASSERT_EQ(QRXaddgenconstrPoly(m, nullptr, 1, 2, 5, poly, "funcpieces=5 funcpieceratio=0.5"), 0);
  ASSERT_EQ(QRXaddgenconstrExp(m, nullptr, 1, 2, "FUNC=3"), 0);
  ASSERT_EQ(QRXaddgenconstrExpA(m, nullptr, 1, 2, 2.0, "FuncPieces=1 FuncPieceLen=1e-7"), 0);
  // A string of blanks counts as no options, so the defaults apply.
  ASSERT_EQ(QRXaddgenconstrLog(m, nullptr, 1, 2, "  "), 0);
  ASSERT_EQ(QRXaddgenconstrLogA(m, nullptr, 1, 2, 10.0, nullptr), 0);
  ASSERT_EQ(QRXaddgenconstrPow(m, nullptr, 1, 2, -0.5, nullptr), 0);
  ASSERT_EQ(QRXaddgenconstrSin(m, nullptr, 1, 2, nullptr), 0);
  ASSERT_EQ(QRXaddgenconstrCos(m, nullptr, 1, 2, nullptr), 0);
  ASSERT_EQ(QRXaddgenconstrTan(m, "t", 1, 2, nullptr), 0);
  // Queued constraints are not counted until the update.
  EXPECT_EQ(iattr("NumGenConstrs"), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(iattr("NumGenConstrs"), 17);
  int types[17];
  ASSERT_EQ(QRXgetintattrarray(m, "GenConstrType", 0, 17, types), 0);
  // Holds only because the constraints were added in type order; a new one placed in between would
  // shift the indexes used below.
  for (int k = 0; k < 17; ++k) EXPECT_EQ(types[k], k);
  EXPECT_EQ(name(0), "mx");
  // An unnamed constraint gets GC followed by its index.
  EXPECT_EQ(name(1), "GC1");
  EXPECT_EQ(name(16), "t");

  int res = -1, n = -1, v[3] = {-1, -1, -1};
  double c = 0;
  ASSERT_EQ(QRXgetgenconstrMax(m, 0, &res, &n, v, &c), 0);
  EXPECT_EQ(res, 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(std::vector<int>(v, v + 3), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(c, 1.5);
  ASSERT_EQ(QRXgetgenconstrMin(m, 1, &res, &n, nullptr, &c), 0);
  EXPECT_EQ(c, -kInf);
  int a1 = -1, a2 = -1;
  ASSERT_EQ(QRXgetgenconstrAbs(m, 2, &a1, &a2), 0);
  // Packs two one-digit indexes into one number, so a swapped pair shows up: resultant 6 and
  // argument 7 give 67, swapped they would give 76.
  EXPECT_EQ(a1 * 10 + a2, 67);
  ASSERT_EQ(QRXgetgenconstrAnd(m, 3, &res, &n, v), 0);
  EXPECT_EQ(n, 2);
  ASSERT_EQ(QRXgetgenconstrOr(m, 4, &res, &n, nullptr), 0);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(QRXgetgenconstrNorm(m, 5, &res, &n, v, &c), 0);
  // The norm was given as 1e120 and is stored as 1e100.
  EXPECT_EQ(c, 1e100);
  int bv = -1, bval = -1;
  int ti[2];
  double tcv[2], rhs = 0;
  char sense = 0;
  ASSERT_EQ(QRXgetgenconstrIndicator(m, 6, &bv, &bval, &n, ti, tcv, &sense, &rhs), 0);
  EXPECT_EQ(bv, 3);
  EXPECT_EQ(bval, 1);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(ti[1], 5);
  EXPECT_EQ(tcv[0], 2.5);
  // Given as 'g', read back in the canonical form.
  EXPECT_EQ(sense, '>');
  EXPECT_EQ(rhs, 4.0);
  // Points: the first call learns the count, the second fills the arrays.
  ASSERT_EQ(QRXgetgenconstrPWL(m, 7, &a1, &a2, &n, nullptr, nullptr), 0);
  ASSERT_EQ(n, 3);
  double gx[3], gy[3];
  ASSERT_EQ(QRXgetgenconstrPWL(m, 7, &a1, &a2, &n, gx, gy), 0);
  EXPECT_EQ(gy[1], 1.0);
  EXPECT_EQ(gx[2], 2.0);
  double p[5] = {};
  ASSERT_EQ(QRXgetgenconstrPoly(m, 8, &a1, &a2, &n, p), 0);
  EXPECT_EQ(std::vector<double>(p, p + n), (std::vector<double>{3, 0, 1}));
  double a = 0;
  ASSERT_EQ(QRXgetgenconstrExpA(m, 10, &a1, &a2, &a), 0);
  EXPECT_EQ(a, 2.0);
  ASSERT_EQ(QRXgetgenconstrLogA(m, 12, &a1, &a2, &a), 0);
  EXPECT_EQ(a, 10.0);
  ASSERT_EQ(QRXgetgenconstrPow(m, 13, &a1, &a2, &a), 0);
  EXPECT_EQ(a, -0.5);
  // The five kinds that carry no data beyond the two variables share one reader signature, so a
  // loop can pick the reader by index.
  for (int k : {9, 11, 14, 15, 16}) {
    using Reader = int (*)(QRXmodel*, int, int*, int*);
    const Reader r = k == 9 ? QRXgetgenconstrExp
                     : k == 11 ? QRXgetgenconstrLog
                     : k == 14 ? QRXgetgenconstrSin
                     : k == 15 ? QRXgetgenconstrCos
                               : QRXgetgenconstrTan;
    // Reset on each pass, or a reader that writes nothing would pass with the values of the one
    // before.
    a1 = a2 = -1;
    ASSERT_EQ(r(m, k, &a1, &a2), 0) << k;
    EXPECT_EQ(a1 * 10 + a2, 12) << k;
  }
  // Options of the function constraints, as given or adjusted.
  int pieces[9];
  double ratio[9], length[9];
  // Reads start at index 8, the polynomial, and cover the nine function constraints up to index
  // 16. Entry i of each array therefore belongs to constraint 8 + i: entry 1 is EXP, entry 2 EXPA
  // and entry 3 LOG.
  ASSERT_EQ(QRXgetintattrarray(m, "FuncPieces", 8, 9, pieces), 0);
  ASSERT_EQ(QRXgetdblattrarray(m, "FuncPieceRatio", 8, 9, ratio), 0);
  ASSERT_EQ(QRXgetdblattrarray(m, "FuncPieceLength", 8, 9, length), 0);
  EXPECT_EQ(pieces[0], 5);
  EXPECT_EQ(ratio[0], 0.5);
  EXPECT_EQ(pieces[1], 3);    // FUNC is the start of FuncPieces
  EXPECT_EQ(length[1], 0.01);  // and the other options keep their defaults
  EXPECT_EQ(ratio[1], -1.0);
  EXPECT_EQ(pieces[2], 1);
  EXPECT_EQ(length[2], 1e-5);  // FuncPieceLen is the start of FuncPieceLength; raised
  EXPECT_EQ(pieces[3], 0);
  EXPECT_EQ(length[3], 0.01);
  EXPECT_EQ(ratio[3], -1.0);
  double err = 0;
  ASSERT_EQ(QRXgetdblattrelement(m, "FuncPieceError", 11, &err), 0);
  EXPECT_EQ(err, 0.001);
  ASSERT_EQ(QRXgetdblattrelement(m, "FuncPieceError", 9, &err), 0);
  EXPECT_EQ(err, 0.001);
}

TEST_F(Gen, ReaderErrors) {
  const int op[] = {1};
  ASSERT_EQ(QRXaddgenconstrMin(m, nullptr, 0, 1, op, 0), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  int res, n;
  // The constraint is a MIN, type 1, so the MAX reader refuses it by type. The readers do not
  // convert between kinds.
  EXPECT_EQ(QRXgetgenconstrMax(m, 0, &res, &n, nullptr, nullptr), 10003);
  EXPECT_EQ(msg(), "General constraint has type 1, but called get method for type 0");
  // Only index 0 exists, so 1 is the first index out of range.
  EXPECT_EQ(QRXgetgenconstrMin(m, 1, &res, &n, nullptr, nullptr), 10006);
  EXPECT_EQ(msg(), "Invalid index range for general constraint query: 1");
  int pieces = 0;
  EXPECT_EQ(QRXgetintattrelement(m, "FuncPieces", 0, &pieces), 10005);
  EXPECT_EQ(msg(), "Not a general function constraint");
}

TEST_F(Gen, PolynomialWarnings) {
  std::vector<std::string> lines;
  log_to(&lines);
  // Two coefficients are dropped from the front of p1, yet one warning is expected. Dropping them
  // from p2 leaves the constant 5, which has no quadratic term, so the second warning follows the
  // first.
  const double p1[] = {0, 1e-14, 3, 0, 1}, p2[] = {0, 0, 5};
  const std::string small = "Warning: zero or small (< 1e-13) coefficient for the highest term of polynomial function.\n";
  const std::string linear = "Warning: no quadratic or higher terms for polynomial function.\n";
  ASSERT_EQ(QRXaddgenconstrPoly(m, nullptr, 0, 1, 5, p1, nullptr), 0);
  // The lines are compared before the update, which shows that the warnings come from the add call
  // itself.
  EXPECT_EQ(lines, (std::vector<std::string>{small}));
  lines.clear();
  ASSERT_EQ(QRXaddgenconstrPoly(m, nullptr, 0, 1, 3, p2, nullptr), 0);
  EXPECT_EQ(lines, (std::vector<std::string>{small, linear}));
  ASSERT_EQ(QRXupdatemodel(m), 0);
  int x, y, n;
  double p[3];
  ASSERT_EQ(QRXgetgenconstrPoly(m, 1, &x, &y, &n, p), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(p[0], 5.0);
  // The vector is destroyed when this function returns, before TearDown frees the model, so the
  // callback must not keep pointing at it.
  QRXsetlogcallbackfuncenv(QRXgetenv(m), nullptr, nullptr);
}

// ---------------------------------------------------------------- across updates

TEST_F(Gen, DeletionsRenumberAndQueuedOnesFollow) {
  // Each constraint has its own index as resultant, which lets the checks below tell which of the
  // originals ended up at which place.
  for (int k = 0; k < 5; ++k) ASSERT_EQ(max_of(k, {5, 6}), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  int del[] = {1, 3};
  // Indexes 1 and 3 go, so the originals 0, 2 and 4 move to 0, 1 and 2, and the constraint queued
  // next lands at 3.
  ASSERT_EQ(QRXdelgenconstrs(m, 2, del), 0);
  ASSERT_EQ(max_of(7, {5}), 0);
  EXPECT_EQ(iattr("NumGenConstrs"), 5);   // reads see the old state until the update
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(iattr("NumGenConstrs"), 4);
  EXPECT_EQ(operands(0)[0], 0);
  EXPECT_EQ(operands(1)[0], 2);
  EXPECT_EQ(operands(2)[0], 4);
  EXPECT_EQ(operands(3), (std::vector<int>{7, 5}));
  // The default name was fixed at the first update and moves with the constraint; it is not made
  // anew from the new index.
  EXPECT_EQ(name(1), "GC2");
  EXPECT_EQ(name(3), "GC5");   // named by the index it would have had without deletions
  ASSERT_EQ(QRXdelgenconstrs(m, 1, del + 1), 0);   // index 3
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumGenConstrs"), 3);
}

TEST_F(Gen, NamesAcrossUpdates) {
  ASSERT_EQ(max_of(0, {1}, "first"), 0);
  ASSERT_EQ(max_of(0, {1}, ""), 0);   // an empty name becomes the default at the update
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(name(1), "GC1");
  ASSERT_EQ(QRXsetstrattrelement(m, "GenConstrName", 0, "renamed"), 0);
  // Setting a name is queued like other changes, so the old name is read until the update.
  EXPECT_EQ(name(0), "first");
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(name(0), "renamed");
  ASSERT_EQ(QRXsetstrattrelement(m, "GenConstrName", 0, ""), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  // Setting an empty name brings the default back instead of storing an empty string.
  EXPECT_EQ(name(0), "GC0");
  EXPECT_EQ(QRXsetstrattrelement(m, "GenConstrName", 1, std::string(256, 'a').c_str()), 10003);
  EXPECT_EQ(msg(), "Name too long (maximum name length is 255 characters)");
  // From here on, names are accepted with code 0 but have no effect: the rename leaves GC1 and the
  // new constraint gets the default GC2.
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "IgnoreNames", 1), 0);
  ASSERT_EQ(QRXsetstrattrelement(m, "GenConstrName", 1, "ignored"), 0);
  ASSERT_EQ(max_of(0, {1}, "ignored"), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(name(1), "GC1");
  EXPECT_EQ(name(2), "GC2");
}

TEST_F(Gen, IisForceValues) {
  for (int k = 0; k < 5; ++k) ASSERT_EQ(max_of(k, {5}), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  int force[5];
  ASSERT_EQ(QRXgetintattrarray(m, "IISGenConstrForce", 0, 5, force), 0);
  // A new constraint starts with the forcing value -1.
  EXPECT_EQ(std::vector<int>(force, force + 5), std::vector<int>(5, -1));
  // The list need not be sorted: constraint 4 gets 1 and constraint 2 gets 0, so the array reads
  // {-1, -1, 0, -1, 1}.
  int list[] = {4, 2}, vals[] = {1, 0};
  ASSERT_EQ(QRXsetintattrlist(m, "IISGenConstrForce", 2, list, vals), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXgetintattrarray(m, "IISGenConstrForce", 0, 5, force), 0);
  EXPECT_EQ(std::vector<int>(force, force + 5), (std::vector<int>{-1, -1, 0, -1, 1}));
  // A deletion in the same update drops every forcing value.
  ASSERT_EQ(QRXsetintattrelement(m, "IISGenConstrForce", 3, 1), 0);
  int d0[] = {0};
  ASSERT_EQ(QRXdelgenconstrs(m, 1, d0), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  // Four constraints remain. Both the value queued for constraint 3 and those applied earlier to 2
  // and 4 are back at -1.
  ASSERT_EQ(QRXgetintattrarray(m, "IISGenConstrForce", 0, 4, force), 0);
  EXPECT_EQ(std::vector<int>(force, force + 4), std::vector<int>(4, -1));
}

// The attributes follow the same rules as the option string of the adders, and the bounds that
// apply depend on the FuncPieces value set last, even before an update.
TEST_F(Gen, FunctionOptionsSetAsAttributesAreChecked) {
  ASSERT_EQ(QRXaddgenconstrAbs(m, nullptr, 0, 1), 0);
  // A length of 1e-7 is accepted here because FuncPieces is still at its default 0.
  ASSERT_EQ(QRXaddgenconstrSin(m, nullptr, 0, 1, "FuncPieceLength=1e-7"), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  // Constraint 0 is an ABS, which has no function options; constraint 1 is the SIN.
  EXPECT_EQ(QRXsetintattrelement(m, "FuncPieces", 0, 5), 10005);
  EXPECT_EQ(msg(), "Not a general function constraint");
  EXPECT_EQ(QRXsetdblattrelement(m, "FuncPieceRatio", 1, 1.5), 10003);
  EXPECT_EQ(msg(), "FuncPieceRatio either = -2, -1 or in [0, 1]");
  EXPECT_EQ(QRXsetintattrelement(m, "FuncPieces", 1, -5), 10003);
  EXPECT_EQ(msg(), "FuncPieces < -2 for function constraint");
  // FuncPieces 1 makes the length the rule: the stored 1e-7 is raised with it.
  ASSERT_EQ(QRXsetintattrelement(m, "FuncPieces", 1, 1), 0);
  // Refused because FuncPieces was just set to 1, although no update has run since. The refusal
  // leaves that setting in place, as the read of 1 further down shows.
  EXPECT_EQ(QRXsetdblattrelement(m, "FuncPieceLength", 1, 0.0), 10003);
  EXPECT_EQ(msg(), "non-positive FuncPieceLen for function constraint");
  ASSERT_EQ(QRXsetdblattrelement(m, "FuncPieceRatio", 1, 0.25), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  int pieces = 0;
  double length = 0, ratio = 0;
  ASSERT_EQ(QRXgetintattrelement(m, "FuncPieces", 1, &pieces), 0);
  ASSERT_EQ(QRXgetdblattrelement(m, "FuncPieceLength", 1, &length), 0);
  ASSERT_EQ(QRXgetdblattrelement(m, "FuncPieceRatio", 1, &ratio), 0);
  EXPECT_EQ(pieces, 1);
  EXPECT_EQ(length, 1e-5);
  EXPECT_EQ(ratio, 0.25);
  // With FuncPieces -1 the error takes over as the rule: a negative one is refused, and 1e-9 is
  // accepted but raised to 1e-6.
  ASSERT_EQ(QRXsetintattrelement(m, "FuncPieces", 1, -1), 0);
  EXPECT_EQ(QRXsetdblattrelement(m, "FuncPieceError", 1, -1.0), 10003);
  EXPECT_EQ(msg(), "non-postive FuncPieceError for function constraint");
  ASSERT_EQ(QRXsetdblattrelement(m, "FuncPieceError", 1, 1e-9), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  double error = 0;
  ASSERT_EQ(QRXgetdblattrelement(m, "FuncPieceError", 1, &error), 0);
  EXPECT_EQ(error, 1e-6);
}

TEST_F(Gen, BoundsAreCheckedAtTheUpdate) {
  // The first piece is only 1e-7 long, too short to give a slope for extending the function to the
  // left. That does no harm while the variable's lower bound is 0, the first point.
  const double x[] = {0, 1e-7, 1, 2}, y[] = {0, 0, 1, 1};
  ASSERT_EQ(QRXaddgenconstrPWL(m, nullptr, 0, 1, 4, x, y), 0);   // x0 in [0, 10]
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "LB", 2, -1.0), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  // The add succeeds although x2 now has lower bound -1, since bounds can still change before the
  // update. The update then refuses it, as the function would have to be extended from 0 to -1.
  ASSERT_EQ(QRXaddgenconstrPWL(m, nullptr, 2, 1, 4, x, y), 0);
  EXPECT_EQ(QRXupdatemodel(m), 10003);
  EXPECT_EQ(msg(), "the first piece of PWL constraint has length < 1e-6, cannot be extended to x's lb");
  // The failed update drops the refused constraint and leaves the first one untouched.
  EXPECT_EQ(iattr("NumGenConstrs"), 1);
  const double xe[] = {0, 1, 2, 2 + 1e-7};
  ASSERT_EQ(QRXaddgenconstrPWL(m, nullptr, 0, 1, 4, xe, y), 0);   // ub 10 lies beyond 2
  EXPECT_EQ(QRXupdatemodel(m), 10003);
  EXPECT_EQ(msg(), "the last piece of PWL constraint has length < 1e-6, cannot be extended to x's ub");

  // Uses x2, whose lower bound is still -1.
  ASSERT_EQ(QRXaddgenconstrLog(m, nullptr, 2, 1, nullptr), 0);
  EXPECT_EQ(QRXupdatemodel(m), 10003);
  EXPECT_EQ(msg(), "lower bound of x variable is less than zero for LOG function");
  // A bound of -1e-11 is close enough to zero to be accepted for a power with exponent 0.5.
  ASSERT_EQ(QRXsetdblattrelement(m, "LB", 2, -1e-11), 0);
  ASSERT_EQ(QRXaddgenconstrPow(m, nullptr, 2, 1, 0.5, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  // The first PWL and the power; the three constraints refused at an update left nothing behind,
  // and the queue could be used again after each.
  EXPECT_EQ(iattr("NumGenConstrs"), 2);
}

// Deleting a variable removes it from operand lists and linear terms and renumbers the later ones.
// Where the constraint cannot do without it, the update fails.
TEST_F(Gen, DeletedVariablesAreRenumberedOrFail) {
  const int tv[] = {2, 5, 7};
  const double tc[] = {1, 2, 3};
  ASSERT_EQ(max_of(0, {1, 5, 6}), 0);
  ASSERT_EQ(QRXaddgenconstrIndicator(m, nullptr, 1, 0, 3, tv, tc, '<', 1), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  int x5[] = {5};
  ASSERT_EQ(QRXdelvars(m, 1, x5), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(operands(0), (std::vector<int>{0, 1, 5}));   // x5 gone, x6 became x5
  int b, bv, n, ind[3];
  double val[3], rhs;
  char s;
  ASSERT_EQ(QRXgetgenconstrIndicator(m, 1, &b, &bv, &n, ind, val, &s, &rhs), 0);
  ASSERT_EQ(n, 2);
  // The term on x5 with coefficient 2 is gone. Variable 2 keeps its index and 7 became 6, each
  // still paired with its own coefficient, 1 and 3.
  EXPECT_EQ(ind[0], 2);
  EXPECT_EQ(ind[1], 6);
  EXPECT_EQ(val[0], 1.0);
  EXPECT_EQ(val[1], 3.0);

  const double px[] = {0, 1}, py[] = {0, 1};
  ASSERT_EQ(QRXaddgenconstrPWL(m, nullptr, 3, 4, 2, px, py), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  // Variable 4 is the y of the PWL constraint at index 2, which has no list to drop it from. The
  // other two constraints do not use it, so the failure can only come from this one.
  int x4[] = {4};
  ASSERT_EQ(QRXdelvars(m, 1, x4), 0);
  // The deletion is accepted when queued; the conflict is found at the update.
  EXPECT_EQ(QRXupdatemodel(m), 10029);
  EXPECT_EQ(msg(), "General constraint 2 became invalid after removal of variable");
}

TEST_F(Gen, DeletingAllAndTheNormCheckKeepsTheBatch) {
  for (int k = 0; k < 3; ++k) ASSERT_EQ(max_of(k, {5}), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  // Queued as a witness: the bound must still arrive after the refused norm, which would not be
  // the case if that refusal discarded the batch.
  ASSERT_EQ(QRXsetdblattrelement(m, "UB", 0, 4.0), 0);
  EXPECT_EQ(QRXaddgenconstrNorm(m, nullptr, 0, 0, nullptr, 3.0), 10008);
  // Counts of 0 or less delete nothing, whatever the array.
  EXPECT_EQ(QRXdelgenconstrs(m, -1, nullptr), 0);
  EXPECT_EQ(QRXdelsos(m, -1, nullptr), 0);
  EXPECT_EQ(QRXdelqconstrs(m, -2, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumGenConstrs"), 3);
  // Deleting the whole set is allowed and leaves a count of 0.
  int all[] = {0, 1, 2};
  ASSERT_EQ(QRXdelgenconstrs(m, 3, all), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  EXPECT_EQ(iattr("NumGenConstrs"), 0);
  double ub = 0;
  ASSERT_EQ(QRXgetdblattrelement(m, "UB", 0, &ub), 0);
  EXPECT_EQ(ub, 4.0);
}

}  // namespace
