// Models through the public header: loading, the stored-form rules as the
// attributes show them, and every failure of the loaders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "quiet_env.h"
#include "quorix_c.h"
#include "scratch_files.h"

namespace {

using Env = testenv::QuietEnv;

// A column-wise model given by its dense matrix (rows x cols, zeros skipped).
struct Dense {
  std::vector<std::vector<double>> a;
  // Each column j owns entries beg[j] to beg[j] + len[j] - 1 of ind (row numbers) and val. The
  // tests pass pointers into these vectors, so the object must outlive the load call.
  std::vector<int> beg, len, ind;
  std::vector<double> val;
  // Walks the matrix column by column. For {{2, 1}, {1, -1}} it gives beg {0, 2}, len {2, 2}, ind
  // {0, 1, 0, 1} and val {2, 1, 1, -1}.
  explicit Dense(std::vector<std::vector<double>> m) : a(std::move(m)) {
    // Sizes come from the member, as the parameter has already been moved from. The first row sets
    // the column count, so every row must be at least that long; no rows means no columns.
    const int rows = static_cast<int>(a.size()), cols = rows ? static_cast<int>(a[0].size()) : 0;
    for (int j = 0; j < cols; ++j) {
      beg.push_back(static_cast<int>(ind.size()));
      for (int i = 0; i < rows; ++i)
        if (a[i][j] != 0) {
          ind.push_back(i);
          val.push_back(a[i][j]);
        }
      // Entries added since the start was recorded; a column of zeros gets length 0 and the same
      // start as the next column.
      len.push_back(static_cast<int>(ind.size()) - beg.back());
    }
  }
};

// Reads the first n elements of a double attribute. The -7 fill is a value no test here expects,
// so an element the call leaves unwritten shows up as a mismatch.
std::vector<double> dbl_array(QRXmodel* m, const char* name, int n) {
  std::vector<double> v(static_cast<std::size_t>(n), -7.0);
  EXPECT_EQ(QRXgetdblattrarray(m, name, 0, n, v.data()), 0) << name;
  return v;
}

// max x + 2y + 3 s.t. 2x + y >= 4, x - y <= 1; x in [-1e25, 2e20], y in [-1e19, -1e25].
TEST(ModelLoad, AttributesShowTheCallersTermsOfTheStoredForm) {
  Env e;
  Dense d({{2, 1}, {1, -1}});
  double obj[] = {1, 2}, rhs[] = {4, 1}, lb[] = {-1e25, -1e19}, ub[] = {2e20, -1e25};
  char sense[] = {'G', 'l'};
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXloadmodel(e.env, &m, "stored", 2, 2, QRX_MAXIMIZE, 3.0, obj, sense, rhs,
                         d.beg.data(), d.len.data(), d.ind.data(), d.val.data(), lb, ub, nullptr,
                         nullptr, nullptr),
            0);
  int sensev = 0;
  double objcon = 0;
  EXPECT_EQ(QRXgetintattr(m, "ModelSense", &sensev), 0);
  EXPECT_EQ(sensev, -1);
  EXPECT_EQ(QRXgetdblattr(m, "ObjCon", &objcon), 0);
  EXPECT_EQ(objcon, 3.0);
  // Neither maximizing nor the '>=' row changes the signs the caller sees: objective and
  // right-hand sides read back as given.
  EXPECT_EQ(dbl_array(m, "Obj", 2), (std::vector<double>{1, 2}));
  EXPECT_EQ(dbl_array(m, "RHS", 2), (std::vector<double>{4, 1}));
  // Huge bounds are stored as -/+1e30 and read back as the solver's infinity;
  // bounds below the threshold or on the "wrong" side stay as given.
  EXPECT_EQ(dbl_array(m, "LB", 2), (std::vector<double>{-1e100, -1e19}));
  // 2e20 already counts as infinite. The -1e25 stays as it is because it is a huge negative value
  // on an upper bound.
  EXPECT_EQ(dbl_array(m, "UB", 2), (std::vector<double>{1e100, -1e25}));
  char s[2] = {0, 0};
  EXPECT_EQ(QRXgetcharattrarray(m, "Sense", 0, 2, s), 0);
  // The letter forms 'G' and 'l', in either case, read back as the symbols '>' and '<'.
  EXPECT_EQ(s[0], '>');
  EXPECT_EQ(s[1], '<');
  char* name = nullptr;
  EXPECT_EQ(QRXgetstrattr(m, "ModelName", &name), 0);
  EXPECT_STREQ(name, "stored");
  int nnz = 0;
  EXPECT_EQ(QRXgetintattr(m, "NumNZs", &nnz), 0);
  EXPECT_EQ(nnz, 4);
  EXPECT_EQ(QRXfreemodel(m), 0);
}

TEST(ModelLoad, IntegerBoundsAreRoundedInwardExceptSemiContinuousAndFixed) {
  Env e;
  // Columns read downwards with ub and vtype: 'I' on [0.3, 4.9999999], a fixed 'i' on 2.5, 'S' on
  // [0.3, 4.5], 'B' on [-3, 7] and 'N' on [-2.5, 0].
  double lb[] = {0.3, 2.5, 0.3, -3, -2.5};
  double ub[] = {4.9999999, 2.5, 4.5, 7, 0};
  char vtype[] = {'I', 'i', 'S', 'B', 'N'};
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(e.env, &m, nullptr, 5, nullptr, lb, ub, vtype, nullptr), 0);
  // Column 0 rounds 0.3 up to 1, column 3 is cut to the binary range starting at 0, and column 4
  // moves from -2.5 to -2. The fixed column and the 'S' column keep their fractions.
  EXPECT_EQ(dbl_array(m, "LB", 5), (std::vector<double>{1, 2.5, 0.3, 0, -2}));
  // 4.9999999 becomes 5 and not 4: a bound this close to an integer snaps to it instead of moving
  // inward.
  EXPECT_EQ(dbl_array(m, "UB", 5), (std::vector<double>{5, 2.5, 4.5, 1, 0}));
  char t[5];
  EXPECT_EQ(QRXgetcharattrarray(m, "VType", 0, 5, t), 0);
  EXPECT_EQ(std::string(t, 5), "IISBN");
  int nint = 0, nbin = 0, ismip = 0;
  QRXgetintattr(m, "NumIntVars", &nint);
  QRXgetintattr(m, "NumBinVars", &nbin);
  QRXgetintattr(m, "IsMIP", &ismip);
  // The integer count covers all five types used here, the 'S' and 'B' columns included, so the
  // binary column is in both counts.
  EXPECT_EQ(nint, 5);
  EXPECT_EQ(nbin, 1);
  EXPECT_EQ(ismip, 1);
  QRXfreemodel(m);
}

// A bound that rounds to zero is +0.0 on both ways in (loading and adding), so that
// reports and files show "0", never "-0".
TEST(ModelLoad, IntegerBoundsRoundedToZeroAreNotNegativeZero) {
  Env e;
  // 1e-6 is near enough to 0 to round down to it; strict inward rounding would give 1.
  double lb[] = {1e-6, 0};
  double ub[] = {5, 5};
  char vtype[] = {'I', 'I'};
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(e.env, &m, nullptr, 2, nullptr, lb, ub, vtype, nullptr), 0);
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 0, 0, 10, 'I', nullptr), 0);
  // The upper bound is the case at risk, as rounding a small negative number up to zero with the
  // standard functions yields -0.0.
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 0, -4, -1e-6, 'I', nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  const std::vector<double> lbs = dbl_array(m, "LB", 4), ubs = dbl_array(m, "UB", 4);
  // These comparisons cannot tell -0.0 from 0.0, as the two compare equal; the signbit checks
  // below do that.
  EXPECT_EQ(lbs, (std::vector<double>{0, 0, 0, -4}));
  EXPECT_EQ(ubs, (std::vector<double>{5, 5, 10, 0}));
  // Only columns 0 to 2 have a zero lower bound. Column 3 has -4 there, and its zero is the upper
  // bound checked next.
  for (int j = 0; j < 3; ++j) EXPECT_FALSE(std::signbit(lbs[j])) << "LB of " << j;
  EXPECT_FALSE(std::signbit(ubs[3]));
  QRXfreemodel(m);
}

TEST(ModelLoad, SmallCoefficientsAreDroppedAndCountedOut) {
  Env e;
  // Dense skips exact zeros only, so the 1e-14 is really passed to the loader: three entries go in
  // and two are counted afterwards.
  Dense d({{1, 1e-14}, {0, 3}});
  double rhs[] = {1, 1};
  char sense[] = {'=', 'E'};
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXloadmodel(e.env, &m, nullptr, 2, 2, 1, 0, nullptr, sense, rhs, d.beg.data(),
                         d.len.data(), d.ind.data(), d.val.data(), nullptr, nullptr, nullptr,
                         nullptr, nullptr),
            0);
  int nnz = 0;
  double dnnz = 0;
  EXPECT_EQ(QRXgetintattr(m, "NumNZs", &nnz), 0);
  EXPECT_EQ(QRXgetdblattr(m, "DNumNZs", &dnnz), 0);
  EXPECT_EQ(nnz, 2);
  EXPECT_EQ(dnnz, 2.0);
  // Default bounds [0, inf), default objective 0.
  EXPECT_EQ(dbl_array(m, "LB", 2), (std::vector<double>{0, 0}));
  EXPECT_EQ(dbl_array(m, "UB", 2), (std::vector<double>{1e100, 1e100}));
  EXPECT_EQ(dbl_array(m, "Obj", 2), (std::vector<double>{0, 0}));
  QRXfreemodel(m);
}

using testfiles::read_text;

TEST(ModelLoad, SmallCoefficientWarningOnlyFromWholeModelLoads) {
  Env e;
  const std::string path = ::testing::TempDir() + "model_load_small.log";
  // Removes a log left by an earlier run, whose text could upset either search below.
  std::remove(path.c_str());
  ASSERT_EQ(QRXsetintparam(e.env, "LogToConsole", 0), 0);
  ASSERT_EQ(QRXsetintparam(e.env, "OutputFlag", 1), 0);
  ASSERT_EQ(QRXsetstrparam(e.env, "LogFile", path.c_str()), 0);
  int beg[] = {0}, len[] = {2}, ind[] = {0, 1};
  double val[] = {1e-14, 1}, rhs[] = {1, 1};
  char sense[] = {'<', '<'};
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(e.env, &m, nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  QRXfreemodel(m);
  // Must be checked before the whole-model load, since both steps log to the same file. The short
  // search text also rules out other warnings that start this way.
  EXPECT_EQ(read_text(path).find("Warning: loading"), std::string::npos);
  // One column with the entries 1e-14 and 1: the first is under the 1e-13 limit and sets off the
  // warning.
  ASSERT_EQ(QRXloadmodel(e.env, &m, nullptr, 1, 2, 1, 0, nullptr, sense, rhs, beg, len, ind, val,
                         nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  QRXfreemodel(m);
  EXPECT_NE(read_text(path).find("Warning: loading a model with small (< 1e-13) coefficients, ignored\n"),
            std::string::npos);
  QRXsetstrparam(e.env, "LogFile", "");
  std::remove(path.c_str());
}

TEST(ModelLoad, NamesGivenEmptyDefaultedOrIgnored) {
  Env e;
  Dense d({{1, 1}});
  double rhs[] = {1};
  char sense[] = {'<'};
  // The empty second name stands for "not given", so it gets its default in both passes of the
  // loop.
  const char* vn[] = {"x", ""};
  const char* cn[] = {"cap"};
  for (int ignore : {0, 1}) {
    // Set on the environment before loading, because the model takes its own copy of it.
    ASSERT_EQ(QRXsetintparam(e.env, "IgnoreNames", ignore), 0);
    QRXmodel* m = nullptr;
    ASSERT_EQ(QRXloadmodel(e.env, &m, "named", 2, 1, 1, 0, nullptr, sense, rhs, d.beg.data(),
                           d.len.data(), d.ind.data(), d.val.data(), nullptr, nullptr, nullptr,
                           const_cast<char**>(vn), const_cast<char**>(cn)),
              0);
    char* names[2] = {nullptr, nullptr};
    char* cname = nullptr;
    char* mname = nullptr;
    ASSERT_EQ(QRXgetstrattrarray(m, "VarName", 0, 2, names), 0);
    ASSERT_EQ(QRXgetstrattrelement(m, "ConstrName", 0, &cname), 0);
    ASSERT_EQ(QRXgetstrattr(m, "ModelName", &mname), 0);
    // Default names are C plus the column number and R plus the row number, both from 0.
    EXPECT_STREQ(names[0], ignore ? "C0" : "x");
    EXPECT_STREQ(names[1], "C1");
    EXPECT_STREQ(cname, ignore ? "R0" : "cap");
    if (ignore) {
      // Unlike columns and rows, a model has no default name; the pointer is null.
      EXPECT_EQ(mname, nullptr);
      // Name setters do nothing under IgnoreNames, and succeed.
      EXPECT_EQ(QRXsetstrattrelement(m, "VarName", 0, "renamed"), 0);
      EXPECT_EQ(QRXsetstrattr(m, "ModelName", "renamed"), 0);
      // The name is fetched again after the setter to show that its success changed nothing.
      ASSERT_EQ(QRXgetstrattrelement(m, "VarName", 0, &names[0]), 0);
      EXPECT_STREQ(names[0], "C0");
    } else {
      EXPECT_STREQ(mname, "named");
    }
    QRXfreemodel(m);
  }
}

TEST(ModelLoad, EmptyModelAndUnpackedColumnsAndWideStarts) {
  Env e;
  QRXmodel* m = nullptr;
  // With zero variables and constraints, null arrays are accepted, even the starts and senses that
  // are refused with 10002 when the model has columns and rows.
  ASSERT_EQ(QRXloadmodel(e.env, &m, nullptr, 0, 0, 1, 0, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  int n = -1;
  EXPECT_EQ(QRXgetintattr(m, "NumVars", &n), 0);
  EXPECT_EQ(n, 0);
  QRXfreemodel(m);

  // Column 0 uses entries 0..1, column 1 entries 4..5 (2..3 are a gap).
  int beg[] = {0, 4}, len[] = {2, 2}, ind[] = {0, 1, 9, 9, 0, 1};
  double val[] = {1, 2, 0, 0, 3, 4}, rhs[] = {5, 6};
  // The same starts as beg in size_t, the type the QRXX variant takes; all other arguments are
  // shared by both calls.
  size_t wbeg[] = {0, 4};
  char sense[] = {'<', '<'};
  for (int wide : {0, 1}) {
    m = nullptr;
    const int rc = wide ? QRXXloadmodel(e.env, &m, nullptr, 2, 2, 1, 0, nullptr, sense, rhs, wbeg,
                                        len, ind, val, nullptr, nullptr, nullptr, nullptr, nullptr)
                        : QRXloadmodel(e.env, &m, nullptr, 2, 2, 1, 0, nullptr, sense, rhs, beg,
                                       len, ind, val, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(rc, 0) << wide;
    int nnz = 0;
    EXPECT_EQ(QRXgetintattr(m, "NumNZs", &nnz), 0);
    // Four, not six: the gap entries belong to no column.
    EXPECT_EQ(nnz, 4);
    QRXfreemodel(m);
  }
}

// One failing load per row: the code, the recorded message, and no model handed back.
struct LoadFailure {
  // Serves as the test's label and as the key the test body compares with. A text that matches no
  // line there leaves the load valid, and the row fails because the code comes back 0.
  const char* what;
  int code;
  const char* message;  // nullptr: only the code is checked
};

// Found by GoogleTest through the argument's namespace; it prints the label in place of the raw
// bytes of the struct.
void PrintTo(const LoadFailure& f, std::ostream* os) { *os << f.what; }

class ModelLoadFailures : public ::testing::TestWithParam<LoadFailure> {};

// Starts from a valid load of two columns and two rows, then spoils the one argument named by the
// row, so the reported code can only come from that change.
TEST_P(ModelLoadFailures, ReportCodeAndMessageAndKeepNothing) {
  const LoadFailure& f = GetParam();
  Env e;
  // Held as a std::string so that == compares the text and not the pointers.
  const std::string w = f.what;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The valid base: column 0 has rows 0 and 1, column 1 has row 1 only.
  int beg[] = {0, 2}, len[] = {2, 1}, ind[] = {0, 1, 1};
  double val[] = {1, 2, 3}, obj[] = {1, 1}, rhs[] = {1, 2}, lb[] = {0, 0}, ub[] = {1, 1};
  char sense[] = {'<', '>'}, vtype[] = {'C', 'I'};
  double objcon = 0;
  int nv = 2, nc = 2;
  // Separate pointers, because the arrays themselves cannot be made null.
  int* pbeg = beg;
  char* psense = sense;
  if (w == "negative numvars") nv = -1;
  if (w == "NULL starts") pbeg = nullptr;
  if (w == "NULL senses") psense = nullptr;
  if (w == "objcon NaN") objcon = nan;
  if (w == "objcon infinite") objcon = inf;
  if (w == "obj NaN") obj[1] = nan;
  if (w == "rhs NaN") rhs[1] = nan;
  if (w == "value infinite") val[1] = -inf;
  if (w == "negative length") len[1] = -1;
  // Column 0 covers entries 0..1, so a start of 1 makes both columns claim entry 1.
  if (w == "overlapping columns") beg[1] = 1;
  if (w == "negative start") beg[0] = -1;
  // The largest int: adding the column's length of 1 would overflow an int, so the end of the
  // column has to be checked without wrapping.
  if (w == "start overflows") beg[1] = 2147483647;
  // Rows run from 0 to 1, which makes 2 the first invalid number.
  if (w == "row out of range") ind[2] = 2;
  // Column 0 now lists row 0 twice.
  if (w == "row repeated") ind[1] = 0;
  if (w == "bad sense") sense[1] = 'x';
  if (w == "bad type") vtype[1] = 'Z';
  // A non-null start value proves that the loader itself clears the pointer on failure. It is only
  // compared, never used as a model.
  QRXmodel* m = reinterpret_cast<QRXmodel*>(&e);  // must come back NULL
  QRXmodel** mp = w == "NULL model pointer" ? nullptr : &m;
  const int rc = QRXloadmodel(e.env, mp, nullptr, nv, nc, 1, objcon, obj, psense, rhs, pbeg, len,
                              ind, val, lb, ub, vtype, nullptr, nullptr);
  EXPECT_EQ(rc, f.code);
  // Skipped when the loader got no pointer to write through, as m then still holds its start
  // value.
  if (mp) {
    EXPECT_EQ(m, nullptr);
  }
  if (f.message) {
    // The message is read from the environment, since a failed load leaves no model to ask.
    EXPECT_EQ(std::string(QRXgeterrormsg(e.env)), f.message);
  }
}

// The codes fall into groups: 10002 for null arguments, 10003 for bad values, 10006 for bad
// indices, starts or lengths, and 10018 for repeated rows. A new row needs a matching line in the
// test body.
INSTANTIATE_TEST_SUITE_P(
    Table, ModelLoadFailures,
    ::testing::Values(
        LoadFailure{"NULL model pointer", 10002, nullptr},
        LoadFailure{"negative numvars", 10003, nullptr},
        LoadFailure{"NULL starts", 10002, nullptr},
        LoadFailure{"NULL senses", 10002, nullptr},
        LoadFailure{"objcon NaN", 10003, "Double value is Nan or Inf."},
        LoadFailure{"objcon infinite", 10003, "Double value is Nan or Inf."},
        LoadFailure{"obj NaN", 10003, "Element 1 of a double array is Nan."},
        LoadFailure{"rhs NaN", 10003, "Element 1 of a double array is Nan."},
        LoadFailure{"value infinite", 10003, "Element 1 of a double array is Nan or Inf."},
        LoadFailure{"negative length", 10006, "Index is out of range"},
        LoadFailure{"overlapping columns", 10006, nullptr},
        LoadFailure{"negative start", 10006, nullptr},
        LoadFailure{"start overflows", 10006, nullptr},
        LoadFailure{"row out of range", 10006, nullptr},
        LoadFailure{"row repeated", 10018, "Duplicates present and not allowed"},
        LoadFailure{"bad sense", 10003, "Invalid constraint sense: 'x'"},
        LoadFailure{"bad type", 10003, "Invalid variable type 'Z'"}),
    [](const auto& info) {
      // GoogleTest allows only letters, digits and underscores here, so "row out of range" becomes
      // row_out_of_range. Labels must stay distinct after this replacement.
      std::string n = info.param.what;
      // The cast below matters because isalnum is undefined for negative char values.
      for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

TEST(ModelLoad, NewModelChecks) {
  Env e;
  QRXmodel* m = nullptr;
  EXPECT_EQ(QRXnewmodel(e.env, &m, nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr), 10003);
  EXPECT_EQ(QRXnewmodel(e.env, nullptr, nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr), 10002);
  double lb[] = {0, std::nan("")};
  EXPECT_EQ(QRXnewmodel(e.env, &m, nullptr, 2, nullptr, lb, nullptr, nullptr, nullptr), 10003);
  // Positions in messages count from 0: the NaN is the second lower bound.
  EXPECT_EQ(std::string(QRXgeterrormsg(e.env)), "Element 1 of a double array is Nan.");
  // None of the failed calls above has left a model behind.
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(QRXnewmodel(nullptr, &m, nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr), 10002);
  // Infinite values are accepted.
  double ub[] = {std::numeric_limits<double>::infinity()};
  ASSERT_EQ(QRXnewmodel(e.env, &m, nullptr, 1, nullptr, nullptr, ub, nullptr, nullptr), 0);
  // Infinity reads back as the same 1e100 that stands for any huge upper bound.
  EXPECT_EQ(dbl_array(m, "UB", 1), (std::vector<double>{1e100}));
  QRXfreemodel(m);
}

TEST(ModelLifecycle, FreeResetEnvAndMessages) {
  Env e;
  // Null handles are harmless for freeing and for the two getters, while checking a null model is
  // an error.
  EXPECT_EQ(QRXfreemodel(nullptr), 0);
  EXPECT_STREQ(QRXgetmerrormsg(nullptr), "");
  EXPECT_EQ(QRXgetenv(nullptr), nullptr);
  EXPECT_EQ(QRXcheckmodel(nullptr), 10002);
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(e.env, &m, nullptr, 3, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  QRXenv* menv = QRXgetenv(m);
  ASSERT_NE(menv, nullptr);
  EXPECT_NE(menv, e.env);  // the model works on its own copy
  int v = 0;
  // The failure is recorded on the model, where the next line reads it; the reset after that
  // leaves the message empty.
  EXPECT_EQ(QRXgetintattr(m, "NoSuchThing", &v), 10004);
  EXPECT_EQ(std::string(QRXgetmerrormsg(m)), "Unknown attribute 'NoSuchThing'");
  EXPECT_EQ(QRXresetmodel(m), 0);
  EXPECT_EQ(std::string(QRXgetmerrormsg(m)), "");
  EXPECT_EQ(QRXreset(m, 1), 0);
  // The 9s and the 0 in nvars differ from the expected results, so the checks show that the calls
  // wrote their output.
  int status = 0, pri[3] = {9, 9, 9}, nvars = 0;
  EXPECT_EQ(QRXgetintattr(m, "Status", &status), 0);
  EXPECT_EQ(status, QRX_LOADED);
  EXPECT_EQ(QRXgetintattrarray(m, "BranchPriority", 0, 3, pri), 0);
  EXPECT_EQ(pri[0] + pri[1] + pri[2], 0);
  EXPECT_EQ(QRXgetintattr(m, "NumVars", &nvars), 0);
  // The columns survive both resets.
  EXPECT_EQ(nvars, 3);
  double x = 0;
  // No optimization has run, so there is no solution value to return.
  EXPECT_EQ(QRXgetdblattrelement(m, "X", 0, &x), 10005);
  // Freeing the environment first keeps it alive for the model.
  QRXenv* env2 = nullptr;
  // Created and started in two steps so that output can be switched off before the start.
  ASSERT_EQ(QRXemptyenv(&env2), 0);
  QRXsetintparam(env2, "OutputFlag", 0);
  ASSERT_EQ(QRXstartenv(env2), 0);
  QRXmodel* m2 = nullptr;
  ASSERT_EQ(QRXnewmodel(env2, &m2, nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  QRXfreeenv(env2);
  // The model still answers after its creating environment was freed, and is freed last.
  EXPECT_EQ(QRXgetintattr(m2, "NumVars", &nvars), 0);
  EXPECT_EQ(nvars, 1);
  EXPECT_EQ(QRXfreemodel(m2), 0);
  EXPECT_EQ(QRXfreemodel(m), 0);
}

}  // namespace
