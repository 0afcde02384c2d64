// LP files through the public header: round trips of the test sets (LP to LP, MPS to
// LP to MPS) in every compression, files written by another program, reading the
// format's sections, its errors and warnings, and the names the writer replaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "file_test_support.h"
#include "netlib_optima.h"
#include "quorix_c.h"

namespace {

namespace fs = std::filesystem;

using filetest::Env;
using filetest::int_attr;
using filetest::kData;
using filetest::Log;
using filetest::read_text;
using filetest::write_text;

// A fresh working directory for one test.
struct Scratch : filetest::Scratch {
  // The tests below write and read relative names such as m.lp, so a test that writes files
  // declares its Scratch before the first write.
  Scratch() : filetest::Scratch("qrxlp_") {}
};

// A failing call is recorded but does not end the test: EXPECT lets the code go on, and v starts
// with a defined value so that there is always something to return.
double dbl_attr(QRXmodel* m, const char* name) {
  double v = -99;
  EXPECT_EQ(QRXgetdblattr(m, name, &v), 0) << name;
  return v;
}

// A model keyed by names: the LP reader numbers variables in the order they first
// appear in the file, so only names identify them across formats.
struct Named {
  // 1 for minimizing and -1 for maximizing, as SectionsAndKeywords checks.
  int sense = 0;
  double objcon = 0;
  std::map<std::string, std::tuple<double, double, double, char>> vars;  // obj, lb, ub, type
  std::map<std::string, std::tuple<char, double, int>> rows;            // sense, rhs, lazy
  std::map<std::pair<std::string, std::string>, double> coefs;          // (row, var)
  // The user's form holds the factor of the product as it stands in the sum, with no symmetric
  // split: [ x ^ 2 + 2 x * y ] / 2 is held as 0.5 for (x, x) and 1 for (x, y). Each pair of names
  // is sorted, so (y, x) is never a key.
  std::map<std::pair<std::string, std::string>, double> qobj;           // (var, var), user's form
  // The counts are kept beside the maps because two variables or rows of the same name share one
  // map entry; only the counts still show that one was lost.
  int nvars = 0, nrows = 0;

  // Reads the attributes as arrays by index, then turns each index into a name through vn and cn.
  // The names must therefore be filled in before the coefficients and the quadratic terms are gone
  // through.
  static Named of(QRXmodel* m) {
    Named s;
    s.sense = int_attr(m, "ModelSense");
    s.objcon = dbl_attr(m, "ObjCon");
    s.nvars = int_attr(m, "NumVars");
    s.nrows = int_attr(m, "NumConstrs");
    const int n = s.nvars, r = s.nrows;
    // One element more than needed keeps the arrays non-empty for a model without variables or
    // rows.
    std::vector<double> obj(n + 1), lb(n + 1), ub(n + 1), rhs(r + 1);
    std::vector<char> vtype(n + 1), csense(r + 1);
    std::vector<int> lazy(r + 1);
    std::vector<std::string> vn(n), cn(r);
    if (n > 0) {
      EXPECT_EQ(QRXgetdblattrarray(m, "Obj", 0, n, obj.data()), 0);
      EXPECT_EQ(QRXgetdblattrarray(m, "LB", 0, n, lb.data()), 0);
      EXPECT_EQ(QRXgetdblattrarray(m, "UB", 0, n, ub.data()), 0);
      EXPECT_EQ(QRXgetcharattrarray(m, "VType", 0, n, vtype.data()), 0);
    }
    if (r > 0) {
      EXPECT_EQ(QRXgetdblattrarray(m, "RHS", 0, r, rhs.data()), 0);
      EXPECT_EQ(QRXgetcharattrarray(m, "Sense", 0, r, csense.data()), 0);
      EXPECT_EQ(QRXgetintattrarray(m, "Lazy", 0, r, lazy.data()), 0);
    }
    // A null name is stored as an empty string, since a std::string cannot be built from a null
    // pointer.
    for (int j = 0; j < n; ++j) {
      char* v = nullptr;
      EXPECT_EQ(QRXgetstrattrelement(m, "VarName", j, &v), 0);
      vn[j] = v ? v : "";
      s.vars[vn[j]] = {obj[j], lb[j], ub[j], vtype[j]};
    }
    for (int i = 0; i < r; ++i) {
      char* v = nullptr;
      EXPECT_EQ(QRXgetstrattrelement(m, "ConstrName", i, &v), 0);
      cn[i] = v ? v : "";
      s.rows[cn[i]] = {csense[i], rhs[i], lazy[i]};
    }
    // The first call passes null arrays and asks only for the number of nonzeros, which sizes ind
    // and val; the second call fills them.
    int nz = 0;
    EXPECT_EQ(QRXgetvars(m, &nz, nullptr, nullptr, nullptr, 0, n), 0);
    std::vector<int> beg(n + 1), ind(nz + 1);
    std::vector<double> val(nz + 1);
    if (n > 0) {
      EXPECT_EQ(QRXgetvars(m, &nz, beg.data(), ind.data(), val.data(), 0, n), 0);
    }
    // The call gives the start of each column only, so the end of the last one is added here. With
    // two columns starting at 0 and 2 and nz = 3, beg becomes {0, 2, 3}, and beg[j + 1] is the end
    // of column j for the last column too.
    beg[n] = nz;
    for (int j = 0; j < n; ++j)
      for (int p = beg[j]; p < beg[j + 1]; ++p) s.coefs[{cn[ind[p]], vn[j]}] = val[p];
    // The same two steps as for the matrix: first the count, then the terms.
    int qn = 0;
    EXPECT_EQ(QRXgetq(m, &qn, nullptr, nullptr, nullptr), 0);
    std::vector<int> qr(qn + 1), qc(qn + 1);
    std::vector<double> qv(qn + 1);
    if (qn > 0) {
      EXPECT_EQ(QRXgetq(m, &qn, qr.data(), qc.data(), qv.data()), 0);
    }
    for (int k = 0; k < qn; ++k) {
      // Sorting the two names puts x * y and y * x under one key, and the += below adds them up,
      // so neither the order of the factors nor a split of the term matters. minmax returns
      // references into vn, which outlives their use here.
      auto key = std::minmax(vn[qr[k]], vn[qc[k]]);
      s.qobj[{key.first, key.second}] += qv[k];
    }
    return s;
  }
};

// Compares values exactly, without a tolerance, so a writer that drops digits of a number fails
// here. The order of variables and rows does not count, as the maps are sorted by name. Quadratic
// constraints, SOS sets and indicators are not part of Named and have to be checked on their own.
// EXPECT is used throughout, so one failing part does not hide the others.
void expect_same(const Named& a, const Named& b, const std::string& what) {
  EXPECT_EQ(a.nvars, b.nvars) << what;
  EXPECT_EQ(a.nrows, b.nrows) << what;
  EXPECT_EQ(a.sense, b.sense) << what;
  EXPECT_EQ(a.objcon, b.objcon) << what;
  EXPECT_EQ(a.vars, b.vars) << what;
  EXPECT_EQ(a.rows, b.rows) << what;
  EXPECT_EQ(a.coefs, b.coefs) << what;
  EXPECT_EQ(a.qobj, b.qobj) << what;
}

// The directory below the test data, and the file name without its extensions.
struct SetFile {
  std::string set, name;
};

std::vector<SetFile> test_set_files() {
  std::vector<SetFile> out;
  for (const char* set : {"netlib", "miplib"})
    for (const auto& e : fs::directory_iterator(kData + "/" + set)) {
      // Cutting at the first dot takes off both extensions at once: afiro.mps.gz gives afiro. A
      // model name must therefore not contain a dot itself.
      std::string leaf = e.path().filename().string();
      out.push_back({set, leaf.substr(0, leaf.find('.'))});
    }
  // A directory iterator gives its entries in no particular order; sorting makes the runs
  // repeatable.
  std::sort(out.begin(), out.end(), [](const SetFile& a, const SetFile& b) { return a.name < b.name; });
  return out;
}

// ---------------------------------------------------------------- round trips

class LpRoundTrip : public ::testing::TestWithParam<const char*> {};

// Reads each model from MPS, writes it as LP, and goes on from the model read back from that LP in
// two directions: to a second LP and to an MPS file. All three results are compared with the first
// model, not with each other, so a loss at the first step shows in each of them.
TEST_P(LpRoundTrip, TestSetsComeBackTheSame) {
  Scratch dir;
  Env e;
  QRXsetintparam(e.env, "OutputFlag", 0);
  const std::string zip = GetParam();
  const auto files = test_set_files();
  // Without this check, empty data directories would let the loop run zero times and the test
  // pass.
  ASSERT_FALSE(files.empty());
  for (const SetFile& f : files) {
    QRXmodel *mps = nullptr, *lp = nullptr, *lp2 = nullptr, *back = nullptr;
    ASSERT_EQ(QRXreadmodel(e.env, (kData + "/" + f.set + "/" + f.name + ".mps.gz").c_str(), &mps), 0) << e.error();
    // The parameter is the last extension and selects the compression: with ".gz" the names for
    // afiro are afiro.lp.gz, afiro_2.lp.gz and afiro.mps.gz. An empty parameter leaves plain
    // files.
    const std::string lpname = f.name + ".lp" + zip, lp2name = f.name + "_2.lp" + zip, mpsname = f.name + ".mps" + zip;
    ASSERT_EQ(QRXwrite(mps, lpname.c_str()), 0) << lpname << ": " << QRXgeterrormsg(QRXgetenv(mps));
    ASSERT_EQ(QRXreadmodel(e.env, lpname.c_str(), &lp), 0) << lpname << ": " << e.error();
    // LP to LP, and MPS to LP to MPS.
    ASSERT_EQ(QRXwrite(lp, lp2name.c_str()), 0) << QRXgeterrormsg(QRXgetenv(lp));
    ASSERT_EQ(QRXreadmodel(e.env, lp2name.c_str(), &lp2), 0) << lp2name << ": " << e.error();
    // Written from lp, not from mps: the MPS file must carry a model that has already been through
    // LP.
    ASSERT_EQ(QRXwrite(lp, mpsname.c_str()), 0) << QRXgeterrormsg(QRXgetenv(lp));
    ASSERT_EQ(QRXreadmodel(e.env, mpsname.c_str(), &back), 0) << mpsname << ": " << e.error();
    const Named a = Named::of(mps);
    expect_same(a, Named::of(lp), lpname);
    expect_same(a, Named::of(lp2), lp2name);
    expect_same(a, Named::of(back), mpsname);
    for (QRXmodel* m : {mps, lp, lp2, back}) QRXfreemodel(m);
  }
}

INSTANTIATE_TEST_SUITE_P(Compressions, LpRoundTrip, ::testing::Values("", ".gz", ".bz2", ".zip", ".7z"),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in the name of
                           // a test instance and no empty name, so the dot is skipped (".bz2"
                           // gives bz2) and the empty parameter is called plain.
                           std::string s = info.param[0] ? info.param + 1 : "plain";
                           return s;
                         });

// ---------------------------------------------------------------- other writers

struct Published {
  // The expected size of a model and the value of its best solution, as the tests compare them
  // with NumConstrs, NumVars, NumNZs and ObjVal.
  int rows, cols;
  long nonzeros;
  double optimum;
};

// Turns the list into a map by model name. The tests look names up with at(), which throws for a
// model that is not in the table, so a misspelt name cannot pass unnoticed.
std::map<std::string, Published> published() {
  std::map<std::string, Published> out;
  for (const testdata::Known& k : testdata::published_optima(""))
    out[k.name] = {k.rows, k.cols, k.nonzeros, k.optimum};
  return out;
}

// Model name to the directory of its MPS file. The LP file of the same name is in the glpk
// directory.
const std::map<std::string, std::string> kOtherWriterFiles = {
    {"afiro", "netlib"}, {"kb2", "netlib"}, {"p0033", "miplib"}, {"flugpl", "miplib"}};

// Files of another LP writer (tests/data/glpk/README.md) have the published counts
// and are the same models as the MPS files they came from.
TEST(LpOtherWriters, FilesOfAnotherProgramReadAsTheirMpsModels) {
  // Checks the counts against the table first and then the whole model against its MPS file. The
  // counts alone would miss a wrong coefficient, and the comparison alone would miss an error that
  // both readers share.
  Env e;
  QRXsetintparam(e.env, "OutputFlag", 0);
  const auto table = published();
  for (const auto& [name, set] : kOtherWriterFiles) {
    QRXmodel *lp = nullptr, *mps = nullptr;
    ASSERT_EQ(QRXreadmodel(e.env, (kData + "/glpk/" + name + ".lp").c_str(), &lp), 0) << name << ": " << e.error();
    ASSERT_EQ(QRXreadmodel(e.env, (kData + "/" + set + "/" + name + ".mps.gz").c_str(), &mps), 0) << e.error();
    const Published& p = table.at(name);
    EXPECT_EQ(int_attr(lp, "NumConstrs"), p.rows) << name;
    EXPECT_EQ(int_attr(lp, "NumVars"), p.cols) << name;
    EXPECT_EQ(int_attr(lp, "NumNZs"), p.nonzeros) << name;
    expect_same(Named::of(mps), Named::of(lp), name);
    QRXfreemodel(lp);
    QRXfreemodel(mps);
  }
}

// Their published optima, once this build solves models.
TEST(LpOtherWriters, FilesOfAnotherProgramHaveThePublishedOptima) {
  // Counts the models it really solved, because a model may be skipped below and a test that
  // skipped them all would otherwise pass.
  Env e;
  QRXsetintparam(e.env, "OutputFlag", 0);
  const auto table = published();
  int solved = 0;
  for (const auto& [name, set] : kOtherWriterFiles) {
    QRXmodel* lp = nullptr;
    ASSERT_EQ(QRXreadmodel(e.env, (kData + "/glpk/" + name + ".lp").c_str(), &lp), 0) << name << ": " << e.error();
    const int rc = QRXoptimize(lp);
    // Models of a kind this build cannot solve yet (the MIPs) are read, not solved.
    if (rc == QRX_ERROR_NOT_SUPPORTED && int_attr(lp, "IsMIP") == 1) {
      QRXfreemodel(lp);
      continue;
    }
    ASSERT_EQ(rc, 0) << name;
    const double opt = table.at(name).optimum;
    EXPECT_EQ(int_attr(lp, "Status"), QRX_OPTIMAL) << name;
    // The tolerance is relative for large optima and absolute near zero: an optimum of 1000 allows
    // about 0.001, an optimum of 0 allows 1e-6.
    EXPECT_NEAR(dbl_attr(lp, "ObjVal"), opt, 1e-6 * (1 + std::fabs(opt))) << name;
    ++solved;
    QRXfreemodel(lp);
  }
  // The two netlib models have to be among the solved ones; the two miplib models may be skipped.
  EXPECT_GE(solved, 2);  // the LP fixtures always solve
}

// ---------------------------------------------------------------- reading

QRXmodel* read_lp(Env& e, const std::string& text, int* rc, const std::string& file = "m.lp") {
  // Puts the text into a file and reads that file as a model. The default name m.lp is part of the
  // messages the tests expect. The code goes out through rc and is not checked here, since many
  // callers want an error. After a successful read the caller has to free the model.
  write_text(file, text);
  QRXmodel* m = nullptr;
  *rc = QRXreadmodel(e.env, file.c_str(), &m);
  return m;
}

// The names in index order. For a model read from LP this is the order of first appearance, so a
// test can check with it how the reader numbered the variables.
std::vector<std::string> var_names(QRXmodel* m) {
  std::vector<std::string> out;
  for (int j = 0; j < int_attr(m, "NumVars"); ++j) {
    char* v = nullptr;
    EXPECT_EQ(QRXgetstrattrelement(m, "VarName", j, &v), 0);
    out.push_back(v);
  }
  return out;
}

// Format errors: code 10012, the message, and the report in the log.
struct BadCase {
  // Both pointers are borrowed, so a text that is built at run time must live as long as the
  // table. The message is only a part of the full error text, which also names the file and the
  // line.
  const char* text;
  const char* message;
};

// Most texts here are valid but for one detail, so that the message can be tied to it. In the
// first, x+y<=4 is written without blanks and does not yield a sense and a right-hand side. In
// "subject  to" the two blanks keep the words from being read as the keyword.
TEST(LpRead, FormatErrorsNameTheirCause) {
  Scratch dir;
  // One character over the limit of 255. The string needs a name of its own because the table
  // keeps only the pointer from c_str().
  const std::string long_text = "Minimize\n " + std::string(256, 'v') + "\nEnd\n";
  const BadCase cases[] = {
      {"Subject To\n c: x+y<=4\nEnd\n", "Incomplete constraint"},
      {"Subject To\n c2: x + y <= 3 z\nEnd\n", "Unrecognized constraint RHS or sense"},
      {"Subject To\n c: x + y =< 3\nEnd\n", "Unrecognized constraint RHS or sense"},
      {"Subject To\n c: x + y <= abc\nEnd\n", "Unrecognized constraint RHS or sense"},
      {"Subject To\n c: 2 3 x <= 1\nEnd\n", "Malformed term in expression"},
      {"Subject To\n c: a x <= 1\nEnd\n", "Malformed term in expression"},
      {"Minimize\n [x ^ 2 ]\nEnd\n", "Missing space after opening bracket in quadratic expression"},
      {"Minimize\n [ x ^ 3 ]\nEnd\n", "Malformed quadratic term in expression"},
      {"Minimize\n [ x * ]\nEnd\n", "Malformed quadratic term in expression"},
      {"Minimize\n [ x ^ 2 ] / 3\nEnd\n", "Unrecognized token in quadratic expression"},
      {"Minimize\n [ x ^ 2 ]", "Quadratic expression terminated too early"},
      {"Minimize\n x <= 3\nEnd\n", "Objective function contains sense '<'"},
      {"Subject To\n c: x + __pwl(y) <= 3\nEnd\n",
       "Invalid variable name \"__pwl\" found; for piecewise-linear constraints take a look at the general constrant "
       "section"},
      {"Subject To\n c6: z = 2 -> x <= 1\nEnd\n", "Invalid binary value in indicator expression (expected '1' or '0')"},
      {"Subject To\n c6: z < 1 -> x <= 1\nEnd\n", "Invalid sense in indicator expression (expected '=')"},
      {"Subject To\n c6: z = 1 -> x + [ x ^ 2 ] <= 1\nEnd\n", "Indicator constraint has to be linear"},
      {"Lazy Constraints\n c6: z = 1 -> x + y <= 2\nEnd\n", "Unrecognized constraint RHS or sense"},
      {"Bounds\n x <= 3 y\nEnd\n", "Unrecognized variable bound"},
      {"Bounds\n x unbounded\nEnd\n", "Unrecognized variable bound"},
      {"Bounds\n x ! 3\nEnd\n", "Unrecognized variable bound"},
      {"Bounds\n x <= three\nEnd\n", "Unrecognized variable bound"},
      {"SOS\n S3 :: x:1\nEnd\n", "Missing type for SOS constraint"},
      {"SOS\n s1: S1 :: x:1 y\nEnd\n", "Malformed SOS term"},
      {"SOS\n s1: S1 :: x:one\nEnd\n", "Malformed SOS term"},
      {"PWLObj\n x: (1, 2) (3 4)\nEnd\n", "Malformed PWL term"},
      {"Minimize multi-objectives\n OBJ0: Priority=2 Weight=1 RelTol=0\n x\nEnd\n", "Missing 'abstol' keyword"},
      {"Minimize multi-objectives\n OBJ0 Priority=2 Weight=1 AbsTol=0 RelTol=0\n x\nEnd\n",
       "Missing ':' after objective name"},
      {"Minimize multi-objectives\n OBJ0: Priority=2 Weight=one AbsTol=0 RelTol=0\n x\nEnd\n",
       "Invalid weight value after 'weight' keyword"},
      {"Minimize multi-objectives\n OBJ0: Priority=2 Weight 1 AbsTol=0 RelTol=0\n x\nEnd\n",
       "Missing '=' after 'weight' keyword"},
      {"Minimize multi-objectives\n OBJ0: Priority=2 Weight=1 AbsTol=0 RelTol=0\n [ x ^ 2 ]\nEnd\n",
       "Multi-objective supports only linear objectives not quadratic (or piecewise-linear)"},
      {"Minimize multi-objectives\n OBJ0: Priority=2 Weight=1 AbsTol=0 RelTol=0\n x\nMinimize\n y\nEnd\n",
       "Unexpected symbol"},
      {"x + y\n", "LP format file must begin with a keyword"},
      {"subject  to\n c: x <= 1\nEnd\n", "LP format file must begin with a keyword"},
      {"Subject To\n c: x <= 1\nGenerals\n x\nBounds\n x <= 4\nEnd\n", "Unexpected symbol"},
      {long_text.c_str(), "Token contains more than 255 characters"},
      // The model store takes finite constraint coefficients only.
      {"Subject To\n c: 1e400 x + y <= 1\nEnd\n", "Infinite coefficient '1e400' in constraint"},
      {"Subject To\n c: x - inf y >= 1\nEnd\n", "Infinite coefficient 'inf' in constraint"},
      {"Subject To\n c6: z = 1 -> -1e999 x <= 1\nEnd\n", "Infinite coefficient '1e999' in constraint"},
      {"Minimize\n [ 1e400 x ^ 2 ] / 2\nEnd\n", "Infinite coefficient '1e400' in quadratic expression"},
      {"Subject To\n q: x + [ -inf x * y ] <= 1\nEnd\n", "Infinite coefficient 'inf' in quadratic expression"},
      // Nor does it take NaN anywhere.
      {"Bounds\n 0 <= x <= nan\nEnd\n", "Unrecognized variable bound"},
      {"Bounds\n x >= -NaN\nEnd\n", "Unrecognized variable bound"},
      {"SOS\n s1: S1 :: x:nan y:2\nEnd\n", "Malformed SOS term"},
      {"Minimize multi-objectives\n OBJ0: Priority=2 Weight=nan AbsTol=0 RelTol=0\n x\nEnd\n",
       "Invalid weight value after 'weight' keyword"},
  };
  for (const BadCase& c : cases) {
    // A new environment for each case starts with an empty log, so the count of one report below
    // belongs to this case alone.
    Env e;
    int rc = 0;
    QRXmodel* m = read_lp(e, c.text, &rc);
    EXPECT_EQ(rc, QRX_ERROR_FILE_READ) << c.text;
    EXPECT_EQ(m, nullptr) << c.text;
    std::string msg = c.message;
    EXPECT_NE(e.error().find(msg), std::string::npos) << c.text << " gave: " << e.error();
    EXPECT_TRUE(e.log.has(msg)) << c.text;
    // Matched by prefix because the line number differs from case to case. The count makes sure
    // that an error is reported once and not again on the way out.
    EXPECT_EQ(e.log.count_prefix("Error reading LP format file m.lp at line "), 1) << c.text;
  }
}

TEST(LpRead, TheErrorReportShowsLineAndNeighbouringTokens) {
  Scratch dir;
  Env e;
  int rc = 0;
  read_lp(e, "Minimize\n x\nSubject To\n c1: x + y <= 1\n c2: x + y <= 3 z\n c3: x >= 0\nEnd\n", &rc);
  EXPECT_EQ(rc, QRX_ERROR_FILE_READ);
  // The window has read ahead to the end of the file.
  EXPECT_TRUE(e.log.has("Error reading LP format file m.lp at line 6")) << e.log.lines[0];
  EXPECT_TRUE(e.log.has("Unrecognized constraint RHS or sense"));
  // The window begins at the sense of the failing row, a little before the token that could not be
  // read, and runs on across the line ends.
  EXPECT_TRUE(e.log.has("Neighboring tokens: \" <= 3 z c3: x >= 0 End \""));
  EXPECT_EQ(e.error(), "Error reading LP format file m.lp at line 6: Unrecognized constraint RHS or sense");

  // Compressed files are reported by their own name; a missing file by the opener.
  write_text("bad.lp", "Subject To\n c: x <=\nEnd\n");
  // gzip replaces bad.lp by bad.lp.gz, so only the compressed file is left to read; -f lets it
  // overwrite an older one without asking.
  ASSERT_EQ(std::system("gzip -f bad.lp"), 0);
  QRXmodel* m = nullptr;
  EXPECT_EQ(QRXreadmodel(e.env, "bad.lp.gz", &m), QRX_ERROR_FILE_READ);
  EXPECT_EQ(e.error().rfind("Error reading LP format file bad.lp.gz at line ", 0), 0u) << e.error();
  // A compressed file that ends early: the decompression fails at the close.
  write_text("cut.lp", "Minimize\n x\nSubject To\n c: x <= 1\n");
  // Thirty bytes hold the gzip header and the beginning of the data but not the end of the stream.
  // The text has no End line, which is no error in itself, as SectionsAndKeywords shows, so the
  // failure has to come from the decompression.
  ASSERT_EQ(std::system("gzip -f cut.lp && head -c 30 cut.lp.gz > short.lp.gz"), 0);
  EXPECT_EQ(QRXreadmodel(e.env, "short.lp.gz", &m), QRX_ERROR_FILE_READ);
  EXPECT_EQ(m, nullptr);
}

// The line of a report counts from 1: the line ends the window has read, but never
// less than the line of the token where reading stopped (a token too long, or an
// error in a line longer than the window).
TEST(LpRead, ErrorLinesCountFromOne) {
  Scratch dir;
  std::string terms;
  for (int k = 0; k < 20; ++k) terms += " + y" + std::to_string(k);
  const struct {
    std::string text;
    int line;
  } cases[] = {
      {"x + y\n", 1},
      {"Minimize\n " + std::string(256, 'v') + "\nEnd\n", 2},
      {"Minimize\n x\n\n " + std::string(300, 'w') + " + y\nEnd\n", 4},
      {"Subject To\n c: x <= 3 z" + terms + "\n c2: x >= 0\nEnd\n", 2},
      {"Subject To\n c: x" + terms + " <= 3 z\nEnd\n", 3},  // the window has read the next line
      {"Minimize\n x\nSubject To\n c1: x + y <= 1\n c2: x + y <= 3 z\n c3: x >= 0\nEnd\n", 6},
  };
  for (const auto& c : cases) {
    Env e;
    int rc = 0;
    read_lp(e, c.text, &rc);
    EXPECT_EQ(rc, QRX_ERROR_FILE_READ);
    const std::string want = "Error reading LP format file m.lp at line " + std::to_string(c.line);
    EXPECT_EQ(e.error().rfind(want + ":", 0), 0u) << c.text << " gave: " << e.error();
    EXPECT_TRUE(e.log.has(want)) << c.text;
  }
}

// An infinite objective coefficient is no error: the model store holds it as its
// largest value, as it does for the building calls.
TEST(LpRead, AnInfiniteObjectiveCoefficientIsHeldAsTheLargestValue) {
  Scratch dir;
  Env e;
  int rc = 0;
  // 1e400 is beyond the range of a double and becomes infinite. As an upper bound that is an
  // ordinary value; the same number in a constraint is an error, as FormatErrorsNameTheirCause
  // shows.
  QRXmodel* m = read_lp(e, "Minimize\n 1e400 x + y\nSubject To\n c: x + y >= 1\nBounds\n x <= 1e400\nEnd\n", &rc);
  ASSERT_EQ(rc, 0) << e.error();
  double obj = 0, ub = 0;
  EXPECT_EQ(QRXgetdblattrelement(m, "Obj", 0, &obj), 0);
  EXPECT_EQ(obj, 1e100);
  EXPECT_EQ(QRXgetdblattrelement(m, "UB", 0, &ub), 0);
  EXPECT_EQ(ub, QRX_INFINITY);
  QRXfreemodel(m);
}

// One text covers the ways a row can be written: a label with a blank before the colon, no label,
// repeated and cancelling variables, a tiny coefficient, two signs in a row, a row over several
// lines and the sense ==. Each check below looks at one of them.
TEST(LpRead, RowsTermsAndTheirWarnings) {
  Scratch dir;
  Env e;
  int rc = 0;
  QRXmodel* m = read_lp(e,
                        "MINIMIZE\n obj: 2 x + 3 y\nSUBJECT TO\n c1: 2 x + 3 y >= 2\n c1b : 2 x + 3 y >= 2\n"
                        " 2 x + 3 y >= 2\n c3: x + x - x <= 1\n c4: x - x + y <= 1\n c5: x + 1e-14 y <= 1\n"
                        " c6: - -3 x\n + y\n <=\n - 4.5\n c7: x + y == 2\nEnd\n",
                        &rc);
  ASSERT_EQ(rc, 0) << e.error();
  const Named s = Named::of(m);
  EXPECT_EQ(s.nrows, 8);
  EXPECT_EQ(s.rows.at("c1"), std::make_tuple('>', 2.0, 0));
  EXPECT_EQ(s.rows.at("c1b"), std::make_tuple('>', 2.0, 0));
  // The 2 is the index of the row counted from 0, after c1 and c1b. The row numbers in the
  // warnings count the same way, which makes c3 row 3.
  EXPECT_EQ(s.rows.at("R2"), std::make_tuple('>', 2.0, 0));  // unlabelled: the store's default name
  // x + x - x adds up to 1: two repeats and no cancellation. In c4, x - x adds up to 0, so the
  // entry is removed altogether and counts as one repeat and one cancellation.
  EXPECT_EQ(s.coefs.at({"c3", "x"}), 1.0);
  EXPECT_EQ(s.coefs.count({"c4", "x"}), 0u);
  EXPECT_EQ(s.coefs.at({"c4", "y"}), 1.0);
  // 1e-14 is below the limit of 1e-13 named in the warning, so the entry is left out of the row
  // while the row itself stays.
  EXPECT_EQ(s.coefs.count({"c5", "y"}), 0u);
  // The two minus signs of "- -3 x" cancel out. The row then runs on over three more lines, since
  // a line end does not end a constraint.
  EXPECT_EQ(s.coefs.at({"c6", "x"}), 3.0);
  EXPECT_EQ(s.rows.at("c6"), std::make_tuple('<', -4.5, 0));
  EXPECT_EQ(s.rows.at("c7"), std::make_tuple('=', 2.0, 0));
  EXPECT_EQ(std::get<0>(s.vars.at("x")), 2.0);
  EXPECT_TRUE(e.log.has("Warning: row 3 (name \"c3\") contains 2 repeated variable(s) in constraints, grouped them, 0 "
                        "cancellation"));
  EXPECT_TRUE(e.log.has("Warning: row 4 (name \"c4\") contains 1 repeated variable(s) in constraints, grouped them, 1 "
                        "cancellation"));
  EXPECT_TRUE(e.log.has("Warning: row 5 (name \"c5\") contains 1 small (<= 1e-13) coefficient(s), ignored"));
  // The totals of the file: two repeats in c3 and one in c4, with the one cancellation from c4.
  EXPECT_TRUE(e.log.has("Warning: lp file contains 3 repeated variable(s) in constraints, grouped them, 1 cancellation"));
  EXPECT_TRUE(e.log.has("Warning: At least one constraint uses '==' instead of '=' as sense."));
  char* name = nullptr;
  ASSERT_EQ(QRXgetstrattr(m, "ModelName", &name), 0);
  // The label of the objective becomes the name of the model.
  EXPECT_STREQ(name, "obj");
  QRXfreemodel(m);

  // Forty rows with repeats: ten row warnings, the note, and the total.
  std::string text = "Subject To\n";
  for (int i = 0; i < 40; ++i) text += " r" + std::to_string(i) + ": x + x <= 1\n";
  // The warnings are counted, so the first environment, whose log already holds row warnings,
  // cannot be used again.
  Env e2;
  m = read_lp(e2, text + "End\n", &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(e2.log.count_prefix("Warning: row "), 10);
  EXPECT_EQ(e2.log.count("skipping further warning of this kind"), 1);
  EXPECT_TRUE(e2.log.has("Warning: lp file contains 40 repeated variable(s) in constraints, grouped them, 0 cancellation"));
  QRXfreemodel(m);
}

// Shows how much of a file may be missing, which spellings open a section, and what happens when a
// section comes twice.
TEST(LpRead, SectionsAndKeywords) {
  Scratch dir;
  struct Case {
    const char* text;
    int vars, rows, sense;
  };
  // An empty file is a valid model without variables that minimizes. End may be missing, and what
  // follows it is not read: the y after "end" makes no variable. In the last case y and z appear
  // only in type sections and still become variables, which gives three.
  const Case cases[] = {
      {"", 0, 0, 1},
      {"Minimize\nEnd\n", 0, 0, 1},
      {"Maximize x", 1, 0, -1},
      {"max\n x\nst\n c: x <= 1\n", 1, 1, -1},
      {"Subject To\n c: x + y <= 1\nEnd\n", 2, 1, 1},
      {"Min\n x\nSuch That\n c: x <= 1\nend\n y\n", 1, 1, 1},
      {"Minimize\n x\nSemi-continuous\n x\nBinaries\n y\nGenerals\n z\nEnd\n", 3, 0, 1},
  };
  for (const Case& c : cases) {
    Env e;
    int rc = 0;
    QRXmodel* m = read_lp(e, c.text, &rc);
    ASSERT_EQ(rc, 0) << c.text << ": " << e.error();
    EXPECT_EQ(int_attr(m, "NumVars"), c.vars) << c.text;
    EXPECT_EQ(int_attr(m, "NumConstrs"), c.rows) << c.text;
    EXPECT_EQ(int_attr(m, "ModelSense"), c.sense) << c.text;
    QRXfreemodel(m);
  }
  // A repeated section warns once and reads both parts.
  Env e;
  int rc = 0;
  QRXmodel* m = read_lp(e, "Subject To\n c1: x <= 1\nSubject To\n c2: y <= 1\nEnd\n", &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(int_attr(m, "NumConstrs"), 2);
  // The warning quotes the word that was read, because a variable with a keyword for a name looks
  // just like a second section.
  EXPECT_EQ(e.log.count("Warning: Duplicate section found (read 'Subject To') - Is a variable name equal to an LP file "
                        "format keyword?"),
            1);
  QRXfreemodel(m);
  // A variable named like a keyword switches sections: "bin" opens the binaries.
  Env e2;
  m = read_lp(e2, "Minimize\n x\nBinaries\n x\nSubject To\n c: bin + y <= 1\n d: z <= 1\nEnd\n", &rc);
  EXPECT_EQ(rc, QRX_ERROR_FILE_READ);
  Env e3;
  // Binaries and bin are two spellings of one section, so the second counts as a duplicate
  // although the words differ.
  m = read_lp(e3, "Subject To\n c: x + y <= 1\nBinaries\n x\nbin\n y\nEnd\n", &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(e3.log.has("Warning: Duplicate section found (read 'bin') - Is a variable name equal to an LP file format "
                         "keyword?"));
  QRXfreemodel(m);
  // 255 characters make a token.
  Env e4;
  // The longest name that is accepted; FormatErrorsNameTheirCause has the same text with one
  // character more and expects an error.
  m = read_lp(e4, "Minimize\n " + std::string(255, 'v') + "\nEnd\n", &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(var_names(m)[0], std::string(255, 'v'));
  QRXfreemodel(m);
}

// Each variable takes one form of bound, and the table below holds the resulting pair. Variables
// that are not mentioned in Bounds would keep 0 and infinity, which is why the bounds that are not
// set explicitly show these values.
TEST(LpRead, BoundsAndTypes) {
  Scratch dir;
  Env e;
  int rc = 0;
  QRXmodel* m = read_lp(e,
                        "Minimize\n a + b + c + d + f + g + h + i + k + bb + sb\nBounds\n a >= -inf\n b >= -Infinity\n"
                        " -inf <= c\n d <= 4\n d free\n f <= -5\n 3 <= g\n 0 >= h >= 5\n i = 2.5\n k <= 1e40\n"
                        " y <= 5\n bb <= 10\n sb <= 7\nBinaries\n bb sb\nSemi-Continuous\n sb\nEnd\n",
                        &rc);
  ASSERT_EQ(rc, 0) << e.error();
  const Named s = Named::of(m);
  const double inf = QRX_INFINITY;
  // The less obvious results: "d free" after "d <= 4" clears only the lower bound, f keeps its
  // lower bound of 0 above the upper bound of -5, "0 >= h >= 5" takes the left number as lower and
  // the right one as upper whatever the sense, and k <= 1e40 counts as infinite. Listing bb as
  // binary replaces its bound of 10 by 1.
  const std::map<std::string, std::pair<double, double>> want = {
      {"a", {-inf, inf}}, {"b", {-inf, inf}}, {"c", {-inf, inf}}, {"d", {-inf, 4}}, {"f", {0, -5}}, {"g", {3, inf}},
      {"h", {0, 5}},      {"i", {2.5, 2.5}},  {"k", {0, inf}},    {"y", {0, 5}},    {"bb", {0, 1}}, {"sb", {0, 1}}};
  for (const auto& [name, b] : want) {
    EXPECT_EQ(std::get<1>(s.vars.at(name)), b.first) << name;
    EXPECT_EQ(std::get<2>(s.vars.at(name)), b.second) << name;
  }
  EXPECT_EQ(std::get<3>(s.vars.at("bb")), 'B');
  // sb is listed both as binary and as semi-continuous. Together they give type N, with the bounds
  // [0, 1] of a binary.
  EXPECT_EQ(std::get<3>(s.vars.at("sb")), 'N');
  EXPECT_TRUE(e.log.has("Warning: unknown variable 'y' in bounds section (line 14)"));
  QRXfreemodel(m);
}

TEST(LpRead, QuadraticObjectiveAndConstraints) {
  Scratch dir;
  struct Case {
    const char* objective;
    // Keys are written with the names in sorted order, as Named::of builds them, so a term y * x
    // is expected under (x, y).
    std::map<std::pair<std::string, std::string>, double> q;  // user's form: sum q x x
  };
  // A division by 2 halves every term in the brackets, and a minus in front of them changes every
  // sign: - [ x ^ 2 - y * x ] /2 gives -0.5 and 0.5. Without the division the coefficients stay as
  // written. A term of 1e-15 is dropped like a small coefficient in a row.
  const Case cases[] = {
      {" obj: [ x ^ 2 + 2 x * y ] / 2", {{{"x", "x"}, 0.5}, {{"x", "y"}, 1}}},
      {" obj: [ x ^ 2 + 2 x * y ]", {{{"x", "x"}, 1}, {{"x", "y"}, 2}}},
      {" obj: [ x ^2 + 2 y * x ]/2", {{{"x", "x"}, 0.5}, {{"x", "y"}, 1}}},
      {" obj: 3 x - [ x ^ 2 - y * x ] /2", {{{"x", "x"}, -0.5}, {{"x", "y"}, 0.5}}},
      {" obj: [ x ^ 2 + 1e-15 y ^ 2 ] / 2", {{{"x", "x"}, 0.5}}},
      {" obj: [ y * x + x ^ 2 - x * y ] / 2", {{{"x", "x"}, 0.5}}},  // the product cancels and goes
  };
  for (const Case& c : cases) {
    Env e;
    int rc = 0;
    QRXmodel* m = read_lp(e, std::string("Minimize\n") + c.objective + "\nSubject To\n c: x + y >= 1\nEnd\n", &rc);
    ASSERT_EQ(rc, 0) << c.objective << ": " << e.error();
    EXPECT_EQ(Named::of(m).qobj, c.q) << c.objective;
    QRXfreemodel(m);
  }
  Env e;
  int rc = 0;
  QRXmodel* m = read_lp(e, "Minimize\n x\nSubject To\n q1: 2 x + [ x ^ 2 + 4 x * y - y * x ] <= 3\n"
                        " [ x ^ 2 ] / 2 >= -1\nLazy Constraints\n q2: [ y ^ 2 ] <= 1\nEnd\n", &rc);
  ASSERT_EQ(rc, 0) << e.error();
  // The quadratic row from the lazy section counts as an ordinary quadratic constraint, so there
  // are three of them and no linear row.
  EXPECT_EQ(int_attr(m, "NumQConstrs"), 3);
  EXPECT_EQ(int_attr(m, "NumConstrs"), 0);
  EXPECT_TRUE(e.log.has("Lazy constraints and user cuts must be linear - ignoring lazy designation"));
  int nl = 0, nq = 0;
  // Four places are enough: the largest constraint read here has one linear and two quadratic
  // terms.
  int li[4], qr[4], qc[4];
  double lv[4], qv[4];
  ASSERT_EQ(QRXgetqconstr(m, 0, &nl, li, lv, &nq, qr, qc, qv), 0);
  EXPECT_EQ(nl, 1);
  EXPECT_EQ(lv[0], 2.0);
  ASSERT_EQ(nq, 2);
  // 4 x * y - y * x merges to 3, plus 1 for x ^ 2. The sum is tested because it does not depend on
  // the order in which the two terms are stored.
  EXPECT_EQ(qv[0] + qv[1], 4.0);  // x^2 and the merged 3 x y
  ASSERT_EQ(QRXgetqconstr(m, 1, &nl, li, lv, &nq, qr, qc, qv), 0);
  ASSERT_EQ(nq, 1);
  // Inside a constraint the division by 2 is optional too, and it halves the term here.
  EXPECT_EQ(qv[0], 0.5);
  QRXfreemodel(m);
}

// Reads the sections that hold more than plain rows in one file, and checks each through the call
// or attribute that belongs to it.
TEST(LpRead, IndicatorsSosConesAndLazyRows) {
  Scratch dir;
  Env e;
  int rc = 0;
  QRXmodel* m = read_lp(e,
                        "Minimize\n x\nSubject To\n c0: x + y <= 5\n c6: z = 1 -> x + y + x <= 2\n"
                        " c7: z = 0 -> y >= 1\nLazy Constraints 2\n l2: x <= 4\nUser Cuts\n u1: y <= 4\n"
                        "Cones\n k1: t x y\nSOS\n s1: S1 :: x:1 y:2 t:3\n S2 :: x : 1 y : 2\nEnd\n",
                        &rc);
  ASSERT_EQ(rc, 0) << e.error();
  EXPECT_TRUE(e.log.has("Warning: indicator constraint c6 contains 1 repeated variable(s), grouped them, 0 cancellation"));
  // t appears in no section before Cones. The cone adds nothing to the model, which is why the
  // number of quadratic constraints below is 0.
  EXPECT_TRUE(e.log.has("Warning: unknown variable 't' in cone section"));
  EXPECT_EQ(int_attr(m, "NumGenConstrs"), 2);
  int bv = -1, bval = -1, n = 0, ind[4];
  double val[4], rhs = 0;
  char sense = 0;
  ASSERT_EQ(QRXgetgenconstrIndicator(m, 0, &bv, &bval, &n, ind, val, &sense, &rhs), 0);
  EXPECT_EQ(var_names(m)[bv], "z");
  EXPECT_EQ(bval, 1);
  ASSERT_EQ(n, 2);
  // x + y + x is grouped to 2 x + y, with x at its first position.
  EXPECT_EQ(val[0], 2.0);
  EXPECT_EQ(sense, '<');
  EXPECT_EQ(rhs, 2.0);
  const Named s = Named::of(m);
  EXPECT_EQ(std::get<2>(s.rows.at("c0")), 0);
  // The number after "Lazy Constraints" becomes the Lazy value of the rows in that section. User
  // cuts get -1 and ordinary rows 0.
  EXPECT_EQ(std::get<2>(s.rows.at("l2")), 2);
  EXPECT_EQ(std::get<2>(s.rows.at("u1")), -1);
  EXPECT_EQ(int_attr(m, "NumSOS"), 2);
  int total = 0;
  // Null arrays ask only for the number of members, here for the two sets from index 0 on: three
  // in s1 and two in the set without a label.
  ASSERT_EQ(QRXgetsos(m, &total, nullptr, nullptr, nullptr, nullptr, 0, 2), 0);
  EXPECT_EQ(total, 5);
  EXPECT_EQ(int_attr(m, "NumQConstrs"), 0);
  QRXfreemodel(m);
}

// Shows the two ways a number can stand alone in an expression: through the special variable
// Constant in the objective, and as a bare number that is taken for a name.
TEST(LpRead, ConstantsAndNumericNames) {
  Scratch dir;
  Env e;
  int rc = 0;
  QRXmodel* m = read_lp(e, "Maximize\n 2 x - y + 3 Constant\nSubject To\n c: x + y <= 4\nBounds\n Constant = 1\nEnd\n", &rc);
  ASSERT_EQ(rc, 0) << e.error();
  // A variable called Constant that is fixed at 1 is taken out of the model, and its objective
  // coefficient of 3 becomes the constant term.
  EXPECT_EQ(var_names(m), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(dbl_attr(m, "ObjCon"), 3.0);
  QRXfreemodel(m);
  // Bounds other than [1, 1] keep the variable.
  m = read_lp(e, "Minimize\n x + 3 Constant\nBounds\n Constant <= 1\nEnd\n", &rc);
  ASSERT_EQ(rc, 0);
  // Here the bounds are 0 and 1, so the variable is not fixed. It stays in the model and the
  // constant term stays 0.
  EXPECT_EQ(var_names(m), (std::vector<std::string>{"x", "Constant"}));
  EXPECT_EQ(dbl_attr(m, "ObjCon"), 0.0);
  QRXfreemodel(m);
  Env e2;
  m = read_lp(e2, "Subject To\n c1: x + 3 + y <= 4\nEnd\n", &rc);
  ASSERT_EQ(rc, 0);
  // In "x + 3 + y" no variable follows the 3, so it becomes a variable of that name, numbered by
  // its place between x and y. The reader warns, since a constant was probably meant.
  EXPECT_EQ(var_names(m), (std::vector<std::string>{"x", "3", "y"}));
  EXPECT_TRUE(e2.log.has("Warning: Numeric variable name in LP file ('3') - often the result"));
  EXPECT_TRUE(e2.log.has("         of a constant term in the left-hand side of a constraint."));
  QRXfreemodel(m);
}

// ---------------------------------------------------------------- writing

QRXmodel* small_model(Env& e, const std::vector<std::string>& names) {
  // Builds a model with one variable for each name and a single row, 2 x + 2 y + ... <= 10, with
  // each objective coefficient 1. The caller frees it.
  std::vector<const char*> vn;
  for (const auto& s : names) vn.push_back(s.c_str());
  const int n = static_cast<int>(names.size());
  std::vector<double> obj(n, 1.0);
  std::vector<int> beg(n), len(n, 1), ind(n, 0);
  std::vector<double> val(n, 2.0);
  // Column j has exactly one entry, at position j of ind and val and in row 0. This fixed length
  // of 1 is what the writer's default names show in brackets, as in C0(1).
  for (int j = 0; j < n; ++j) beg[j] = j;
  char sense = '<';
  double rhs = 10;
  const char* cn = "row";
  QRXmodel* m = nullptr;
  EXPECT_EQ(QRXloadmodel(e.env, &m, "small", n, 1, 1, 0.0, obj.data(), &sense, &rhs, beg.data(), len.data(), ind.data(),
                         val.data(), nullptr, nullptr, nullptr, const_cast<char**>(vn.data()),
                         const_cast<char**>(&cn)),
            0);
  return m;
}

// Writes a model with the given names and reads it back. One name that would not survive is enough
// to have all the variables renamed, including x, which is harmless in itself.
TEST(LpWrite, NamesTheReaderWouldNotReadBackAreReplaced) {
  Scratch dir;
  struct Case {
    std::vector<std::string> names;
    bool kept;
    char type = 'C';  // of every variable; other types are listed side by side in a type section
  };
  // Names fail here when they are a keyword or a special word, contain or begin with a character
  // that has a meaning in the format, or occur twice. A name that merely begins like a special
  // word is kept: inflow is not inf. For continuous variables, subject and too never stand next to
  // each other, so that pair is kept; in a type section such neighbours would be joined.
  const Case cases[] = {
      {{"x", "y_1", "0001", "inflow", "a.b[1]"}, true},
      {{"x", "has space"}, false},
      {{"x", "st"}, false},
      {{"x", "End"}, false},
      {{"x", "bin"}, false},
      {{"x", "free"}, false},
      {{"x", "inf"}, false},
      {{"x", "-y"}, false},
      {{"x", "<y"}, false},
      {{"x", "[y"}, false},
      {{"x", "y^2"}, false},
      {{"x", "c\\omment"}, false},
      {{"x", "Constant"}, false},
      {{"x", "x"}, false},
      {{"x", "subject", "to"}, false},
      {{"x", "subject", "too"}, true},
      {{"x", "y_1", "inflow"}, true, 'I'},
      // The reader joins "subject" and a following word that begins with "to".
      {{"x", "subject", "tomato"}, false, 'I'},
      {{"x", "Subject", "TOO"}, false, 'B'},
      {{"x", "general", "constraints"}, false, 'I'},
  };
  for (const Case& c : cases) {
    Env e;
    QRXmodel* m = small_model(e, c.names);
    // The warning about the names comes through the environment of the model, so its callback is
    // directed to the log that is counted below.
    ASSERT_EQ(QRXsetlogcallbackfuncenv(QRXgetenv(m), Log::callback, &e.log), 0);
    if (c.type != 'C') {
      const std::vector<char> types(c.names.size(), c.type);
      ASSERT_EQ(QRXsetcharattrarray(m, "VType", 0, static_cast<int>(types.size()), const_cast<char*>(types.data())), 0);
      // The update comes before the write, so that the file lists the variables under their new
      // type.
      ASSERT_EQ(QRXupdatemodel(m), 0);
    }
    ASSERT_EQ(QRXwrite(m, "w.lp"), 0);
    QRXmodel* back = nullptr;
    ASSERT_EQ(QRXreadmodel(e.env, "w.lp", &back), 0) << e.error();
    // Default names: type, index and column length, as every writer prints them.
    std::vector<std::string> want = c.names;
    // The letter follows the type and the number is the index: the second of the integer variables
    // becomes I1(1).
    if (!c.kept)
      for (std::size_t j = 0; j < want.size(); ++j) want[j] = c.type + std::to_string(j) + "(1)";
    // The reader numbers the variables by first appearance, which need not be their order in the
    // model, so both lists are sorted before they are compared.
    auto got = var_names(back);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.names[1];
    // The warning is given once for each file, not once for each name, and not at all when the
    // names are kept.
    EXPECT_EQ(e.log.count("Warning: to let Quorix read it back, use rlp format"), c.kept ? 0 : 1) << c.names[1];
    // The model keeps its names.
    char* name = nullptr;
    // Only the file gets the new names. Index 1 is tested because in the replaced cases it is the
    // name, or the first part of the pair, that causes the trouble.
    ASSERT_EQ(QRXgetstrattrelement(m, "VarName", 1, &name), 0);
    EXPECT_EQ(name, c.names[1]);
    QRXfreemodel(m);
    QRXfreemodel(back);
  }
}

// The extension rlp, in upper or lower case and also before .gz, makes the writer use default
// names for variables and rows even where the real names could be read back.
TEST(LpWrite, GenericNamesForRlp) {
  Scratch dir;
  Env e;
  QRXmodel* m = small_model(e, {"alpha", "beta"});
  for (const char* path : {"g.rlp", "g.RLP", "g.rlp.gz"}) {
    ASSERT_EQ(QRXwrite(m, path), 0) << path;
    QRXmodel* back = nullptr;
    ASSERT_EQ(QRXreadmodel(e.env, path, &back), 0) << path << ": " << e.error();
    EXPECT_EQ(var_names(back), (std::vector<std::string>{"C0(1)", "C1(1)"})) << path;
    char* cn = nullptr;
    ASSERT_EQ(QRXgetstrattrelement(back, "ConstrName", 0, &cn), 0);
    EXPECT_STREQ(cn, "c0");
    QRXfreemodel(back);
  }
  // The comment line with the model's name is missing from rlp files; in an LP file it has to be
  // the very first line, as the check with position 0 below demands.
  EXPECT_EQ(read_text("g.rlp").find("\\ Model"), std::string::npos);
  ASSERT_EQ(QRXwrite(m, "g.lp"), 0);
  EXPECT_EQ(read_text("g.lp").rfind("\\ Model small\n", 0), 0u);
  // The writer does not create missing directories; it returns the error code for writing.
  EXPECT_EQ(QRXwrite(m, "no/such/dir/g.lp"), QRX_ERROR_FILE_WRITE);
  QRXfreemodel(m);
}

// A model with every part the store holds goes through LP and comes back.
TEST(LpWrite, EveryPartComesBack) {
  Scratch dir;
  Env e;
  // The variables have the indices 0 to 3 in this order, and the row "row" is index 0. All index
  // arrays below count on that.
  QRXmodel* m = small_model(e, {"x", "y", "z", "b"});
  QRXenv* menv = QRXgetenv(m);
  ASSERT_EQ(QRXsetintattr(m, "ModelSense", -1), 0);
  ASSERT_EQ(QRXsetdblattr(m, "ObjCon", -2.5), 0);
  // Adds -1.5 x ^ 2 + 0.25 x * y to the objective.
  int qr[] = {0, 0}, qc[] = {0, 1};
  double qv[] = {-1.5, 0.25};
  ASSERT_EQ(QRXaddqpterms(m, 2, qr, qc, qv), 0);
  int gi[] = {0, 1};
  double gv[] = {1, -1};
  // One third has no short decimal form, so the exact comparison below only holds if the writer
  // prints enough digits.
  ASSERT_EQ(QRXaddconstr(m, 2, gi, gv, '>', 1.0 / 3, "ge"), 0);
  ASSERT_EQ(QRXaddconstr(m, 2, gi, gv, '=', 0, "lazy"), 0);
  int li[] = {2};
  double lv[] = {3};
  int q1[] = {0, 1}, q2[] = {0, 2};
  double qq[] = {1, -2};
  ASSERT_EQ(QRXaddqconstr(m, 1, li, lv, 2, q1, q2, qq, '<', 7, "qc"), 0);
  int sb[] = {0}, si[] = {0, 1, 2}, st[] = {1};
  // The first two weights differ only in the tenth decimal. Printed with fewer digits they would
  // become equal and the order of the members would be lost.
  double sw[] = {1.0000000001, 1.0000000002, 3};
  ASSERT_EQ(QRXaddsos(m, 1, 3, st, sb, si, sw), 0);
  int ii[] = {0, 2};
  double iv[] = {1, 2};
  // If b (index 3) is 1, then x + 2 z >= 1 has to hold.
  ASSERT_EQ(QRXaddgenconstrIndicator(m, "ind", 3, 1, 2, ii, iv, '>', 1), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXsetcharattrelement(m, "VType", 3, 'B'), 0);
  // Index 2 is the row "lazy", after "row" and "ge". It was only just added, so the update above
  // comes before this value is set.
  ASSERT_EQ(QRXsetintattrelement(m, "Lazy", 2, 3), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "LB", 1, -4), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "UB", 2, 9.75), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "UB", 3, 1), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXwrite(m, "every.lp"), 0) << QRXgeterrormsg(menv);
  QRXmodel* back = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, "every.lp", &back), 0) << e.error();
  // Covers the variables, the linear rows and the objective. The text of the file is passed as the
  // description, so a failure shows what was written.
  expect_same(Named::of(m), Named::of(back), read_text("every.lp"));
  // SOS weights keep their order; the indicator and the quadratic constraint are the same.
  int total = 0, types[1], beg[1], ind[3];
  double w[3];
  ASSERT_EQ(QRXgetsos(back, &total, types, beg, ind, w, 0, 1), 0);
  EXPECT_EQ(std::vector<double>(w, w + 3), (std::vector<double>{1.0000000001, 1.0000000002, 3}));
  int bv = 0, bval = 0, n = 0, bi[2];
  double bvv[2], rhs = 0;
  char sense = 0;
  ASSERT_EQ(QRXgetgenconstrIndicator(back, 0, &bv, &bval, &n, bi, bvv, &sense, &rhs), 0);
  // Looked up by name, because b may have another index after the file has been read back.
  EXPECT_EQ(var_names(back)[bv], "b");
  EXPECT_EQ(sense, '>');
  EXPECT_EQ(rhs, 1.0);
  int nl = 0, nq = 0, qli[2], qri[2], qci[2];
  double qlv[2], qqv[2];
  ASSERT_EQ(QRXgetqconstr(back, 0, &nl, qli, qlv, &nq, qri, qci, qqv), 0);
  EXPECT_EQ(nl, 1);
  EXPECT_EQ(nq, 2);
  // The terms are 1 and -2; their sum does not depend on the order in which they come back.
  EXPECT_EQ(qqv[0] + qqv[1], -1.0);
  QRXfreemodel(back);
  QRXfreemodel(m);
}

}  // namespace
