// Files through the public header: file types by name, reading models with suffix
// probing, reading and writing data files, MPS files of the test sets with their
// published counts, round trips in every compression, names a shell would act on,
// and what the writer does with names it cannot write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "file_test_support.h"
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
  // The prefix labels this file's scratch directories. Tests declare their Scratch before their
  // Env, so the directory outlives the environment, and relative file names in them land inside
  // it.
  Scratch() : filetest::Scratch("qrxfiles_") {}
};

// Everything a model file carries, read through the interface.
struct Snapshot {
  // Empty both for a model without a name and for a null name pointer.
  std::string name;
  int sense = 0;
  double objcon = 0;
  // Names stand in index order, so comparing two lists also compares the order of variables and
  // constraints.
  std::vector<std::string> vnames, cnames;
  std::vector<double> obj, lb, ub, rhs;
  std::vector<char> vtype, csense;
  std::vector<int> lazy;
  std::vector<std::map<int, double>> cols;  // per variable: constraint -> coefficient

  // Reads through the public interface only. It returns a value, so it must use EXPECT checks;
  // ASSERT would need a void function. A failed read is reported and the snapshot goes on with
  // what it has.
  static Snapshot of(QRXmodel* m) {
    Snapshot s;
    char* mn = nullptr;
    EXPECT_EQ(QRXgetstrattr(m, "ModelName", &mn), 0);
    s.name = mn ? mn : "";
    s.sense = int_attr(m, "ModelSense");
    EXPECT_EQ(QRXgetdblattr(m, "ObjCon", &s.objcon), 0);
    const int n = int_attr(m, "NumVars"), r = int_attr(m, "NumConstrs");
    s.obj.resize(n);
    s.lb.resize(n);
    s.ub.resize(n);
    s.vtype.resize(n);
    s.rhs.resize(r);
    s.csense.resize(r);
    s.lazy.resize(r);
    // With no variables the vectors are empty and data() may be null, which the attribute calls
    // could take for a missing argument. The row block below is guarded for the same reason.
    if (n > 0) {
      EXPECT_EQ(QRXgetdblattrarray(m, "Obj", 0, n, s.obj.data()), 0);
      EXPECT_EQ(QRXgetdblattrarray(m, "LB", 0, n, s.lb.data()), 0);
      EXPECT_EQ(QRXgetdblattrarray(m, "UB", 0, n, s.ub.data()), 0);
      EXPECT_EQ(QRXgetcharattrarray(m, "VType", 0, n, s.vtype.data()), 0);
    }
    if (r > 0) {
      EXPECT_EQ(QRXgetdblattrarray(m, "RHS", 0, r, s.rhs.data()), 0);
      EXPECT_EQ(QRXgetcharattrarray(m, "Sense", 0, r, s.csense.data()), 0);
      EXPECT_EQ(QRXgetintattrarray(m, "Lazy", 0, r, s.lazy.data()), 0);
    }
    for (int j = 0; j < n; ++j) {
      char* v = nullptr;
      EXPECT_EQ(QRXgetstrattrelement(m, "VarName", j, &v), 0);
      s.vnames.push_back(v ? v : "");
    }
    for (int i = 0; i < r; ++i) {
      char* v = nullptr;
      EXPECT_EQ(QRXgetstrattrelement(m, "ConstrName", i, &v), 0);
      s.cnames.push_back(v ? v : "");
    }
    // The first call passes null arrays and only asks for the nonzero count, which sizes the
    // arrays for the second call.
    int nz = 0;
    EXPECT_EQ(QRXgetvars(m, &nz, nullptr, nullptr, nullptr, 0, n), 0);
    // The extra start holds the end of the last column. The extra index and value keep data()
    // non-null for a model that has variables but no nonzeros.
    std::vector<int> beg(n + 1), ind(nz + 1);
    std::vector<double> val(nz + 1);
    if (n > 0) {
      EXPECT_EQ(QRXgetvars(m, &nz, beg.data(), ind.data(), val.data(), 0, n), 0);
    }
    // Closes the last column, so that each column j runs from beg[j] up to but not including beg[j
    // + 1].
    beg[n] = nz;
    s.cols.resize(n);
    // Using a map per column makes the comparison independent of the order in which a column's
    // entries are returned.
    for (int j = 0; j < n; ++j)
      for (int p = beg[j]; p < beg[j + 1]; ++p) s.cols[j][ind[p]] = val[p];
    return s;
  }

  // Coefficients keyed by names, for models whose order may differ.
  std::map<std::pair<std::string, std::string>, double> by_names() const {
    // The key is variable name, then constraint name. Names have to be unique within each kind,
    // since entries with equal keys would overwrite one another.
    std::map<std::pair<std::string, std::string>, double> out;
    for (std::size_t j = 0; j < cols.size(); ++j)
      for (const auto& [i, v] : cols[j]) out[{vnames[j], cnames[i]}] = v;
    return out;
  }
};

// Doubles are compared exactly, so a written file has to carry enough digits to give back the same
// values. EXPECT is used throughout so that one run shows every field that differs, each labelled
// with what.
void expect_same(const Snapshot& a, const Snapshot& b, const std::string& what) {
  EXPECT_EQ(a.name, b.name) << what;
  EXPECT_EQ(a.sense, b.sense) << what;
  EXPECT_EQ(a.objcon, b.objcon) << what;
  EXPECT_EQ(a.vnames, b.vnames) << what;
  EXPECT_EQ(a.cnames, b.cnames) << what;
  EXPECT_EQ(a.obj, b.obj) << what;
  EXPECT_EQ(a.lb, b.lb) << what;
  EXPECT_EQ(a.ub, b.ub) << what;
  EXPECT_EQ(a.vtype, b.vtype) << what;
  EXPECT_EQ(a.rhs, b.rhs) << what;
  EXPECT_EQ(a.csense, b.csense) << what;
  EXPECT_EQ(a.lazy, b.lazy) << what;
  EXPECT_EQ(a.cols, b.cols) << what;
}

// ---------------------------------------------------------------- names

TEST(FileNames, TypesBySuffix) {
  struct Case {
    const char* name;
    // The type is -1 for an unknown name; the other two are 0 or 1 answers. A known type may be
    // neither a model nor an attribute file, as with .prm and .json.
    int type, model, attr;
  };
  // The format suffix matches in any case, but the compression suffix must be lower case:
  // MODEL.MPS.gz is type 1 and model.mps.GZ is -1. Only the end of the name counts, so
  // model.gz.mps is a plain MPS file, and a suffix without a stem is no match.
  for (const Case& c : {Case{"a.mps", 1, 1, 0}, Case{"MODEL.MPS.gz", 1, 1, 0}, Case{"model.mps.GZ", -1, 0, 0},
                        Case{"a.rew.bz2", 2, 1, 0}, Case{"a.qps", 10, 1, 0}, Case{"a.dua.zip", 17, 1, 0},
                        Case{"a.lp", 3, 1, 0}, Case{"x.rlp", 4, 1, 0}, Case{"a.ilp", 5, 1, 0}, Case{"a.dlp", 18, 1, 0},
                        Case{"a.opb.7z", 13, 1, 0}, Case{"a.mst", 6, 0, 1}, Case{"a.sol", 7, 0, 1},
                        Case{"a.bas", 8, 0, 1}, Case{"a.prm", 9, 0, 0}, Case{"a.ord", 11, 0, 1},
                        Case{"a.sum", 12, 0, 0}, Case{"a.hnt", 14, 0, 1}, Case{"model.attr.7z", 15, 0, 1},
                        Case{"a.json", 16, 0, 0}, Case{".lp", -1, 0, 0}, Case{"lp", -1, 0, 0},
                        Case{"a.mps.gz.txt", -1, 0, 0}, Case{"model.gz.mps", 1, 1, 0}, Case{"a.Lp.bz2", 3, 1, 0},
                        Case{"a.mps.tar", -1, 0, 0}}) {
    EXPECT_EQ(QRXfiletype(c.name), c.type) << c.name;
    EXPECT_EQ(QRXismodelfile(c.name), c.model) << c.name;
    EXPECT_EQ(QRXisattrfile(c.name), c.attr) << c.name;
  }
  EXPECT_EQ(QRXfiletype(nullptr), -1);
  // For record files the compression suffix may be upper case too, as run.QRXR.ZIP shows, unlike
  // in QRXfiletype.
  for (const char* yes : {"run.qrxr", "RUN.QRXR", "run.qrxr.gz", "run.QRXR.ZIP", "x.qrxr.7z"})
    EXPECT_EQ(QRXisrecordfile(yes), 1) << yes;
  for (const char* no : {".qrxr", "run.qrx", "run.qrxr.tar", "run.mps", "qrxr"}) EXPECT_EQ(QRXisrecordfile(no), 0) << no;
}

// ---------------------------------------------------------------- the test sets

struct Published {
  // One row of optima.tsv: set is also the directory under the test data, and name is the file
  // name without .mps.gz.
  std::string set, name;
  int rows, cols;
  long nonzeros;
};

// Returns the netlib and miplib rows in table order. If the table cannot be opened the result is
// empty, so a caller that needs rows has to check for that.
std::vector<Published> published() {
  std::ifstream f(kData + "/optima.tsv");
  std::vector<Published> out;
  std::string line;
  std::getline(f, line);  // header
  while (std::getline(f, line)) {
    std::istringstream in(line);
    Published p;
    std::string rows, cols, nz;
    std::getline(in, p.set, '\t');
    std::getline(in, p.name, '\t');
    std::getline(in, rows, '\t');
    std::getline(in, cols, '\t');
    std::getline(in, nz, '\t');
    // Skips other sets, such as fixedmps, before the number conversions, which throw on text that
    // is not a number.
    if (p.set != "netlib" && p.set != "miplib") continue;
    p.rows = std::stoi(rows);
    p.cols = std::stoi(cols);
    p.nonzeros = std::stol(nz);
    out.push_back(p);
  }
  return out;
}

TEST(TestSets, EveryFileReadsWithItsPublishedCounts) {
  Env e;
  QRXsetintparam(e.env, "OutputFlag", 0);
  const auto table = published();
  // An empty table would make the loop below pass without reading a single file.
  ASSERT_FALSE(table.empty());
  std::size_t files = 0;
  // Counts the entries of both directories. Together with the loop, which opens every listed file,
  // this catches a missing row as well as a missing file.
  for (const char* set : {"netlib", "miplib"}) files += std::distance(fs::directory_iterator(kData + "/" + set), {});
  EXPECT_EQ(files, table.size()) << "every file of the sets has a row in optima.tsv";
  for (const Published& p : table) {
    QRXmodel* m = nullptr;
    ASSERT_EQ(QRXreadmodel(e.env, (kData + "/" + p.set + "/" + p.name + ".mps.gz").c_str(), &m), 0)
        << p.name << ": " << e.error();
    // Ranges are held as one bounded column (named MPS_Rg and the row name) per row.
    const int n = int_attr(m, "NumVars");
    // The published counts know nothing of the extra columns made for range rows, so these are
    // counted by name and subtracted.
    int ranges = 0;
    for (int j = 0; j < n; ++j) {
      char* v = nullptr;
      ASSERT_EQ(QRXgetstrattrelement(m, "VarName", j, &v), 0);
      // rfind with position 0 can match only at the start, so this is a prefix test; its true or
      // false adds 1 or 0.
      ranges += std::string(v).rfind("MPS_Rg", 0) == 0;
    }
    EXPECT_EQ(int_attr(m, "NumConstrs"), p.rows) << p.name;
    EXPECT_EQ(n - ranges, p.cols) << p.name;
    // Each range column has one coefficient, in its own row, so the same number comes off the
    // nonzeros.
    EXPECT_EQ(int_attr(m, "NumNZs") - ranges, p.nonzeros) << p.name;
    // A fixed count for one model with many ranges makes sure the prefix test above really finds
    // them.
    if (p.name == "boeing1") {
      EXPECT_EQ(ranges, 89);
    }
    QRXfreemodel(m);
  }
}

// Netlib models in fixed MPS whose names hold blanks (tests/data/fixedmps): such
// names split into fields that can look like a free line, and a line read so would
// change the model. Each reaches its published optimum with the dual and the primal
// simplex, and again once written (under default names, which the writer must use)
// and read back.
class FixedColumnModels : public ::testing::TestWithParam<int> {};

// Each fixedmps model is read, written and read back, and then both copies are solved with the
// method of the parameter. Files are written by relative name, so they stay in the scratch
// directory.
TEST_P(FixedColumnModels, SolveToThePublishedOptimumAlsoAfterAWrite) {
  Scratch dir;
  Env e;
  QRXsetintparam(e.env, "OutputFlag", 0);
  ASSERT_EQ(QRXsetintparam(e.env, "Method", GetParam()), 0);
  // The table is read directly because published() drops this set and does not carry the optimum.
  // The header needs no special step, as only rows starting with fixedmps are used.
  std::ifstream f(kData + "/optima.tsv");
  std::string line;
  int models = 0;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string set, name, rows, cols, nz, opt;
    // Fills the six strings in the order of the table's columns; a new column before opt would
    // have to be added here as well.
    for (std::string* field : {&set, &name, &rows, &cols, &nz, &opt}) std::getline(in, *field, '\t');
    if (set != "fixedmps") continue;
    ++models;
    const double optimum = std::stod(opt);
    QRXmodel* m = nullptr;
    ASSERT_EQ(QRXreadmodel(e.env, (kData + "/fixedmps/" + name + ".mps.gz").c_str(), &m), 0) << e.error();
    EXPECT_EQ(int_attr(m, "NumConstrs"), std::stoi(rows)) << name;
    EXPECT_EQ(e.log.count_prefix("Warning"), 0) << name;  // no line names an unknown row or column
    // The original is written before it is solved, so the copy comes from the model as read.
    ASSERT_EQ(QRXwrite(m, (name + ".mps").c_str()), 0) << QRXgeterrormsg(QRXgetenv(m));
    QRXmodel* back = nullptr;
    ASSERT_EQ(QRXreadmodel(e.env, (name + ".mps").c_str(), &back), 0) << e.error();
    for (QRXmodel* model : {m, back}) {
      ASSERT_EQ(QRXoptimize(model), 0) << name << ": " << QRXgetmerrormsg(model);
      EXPECT_EQ(int_attr(model, "Status"), QRX_OPTIMAL) << name;
      double obj = 0;
      EXPECT_EQ(QRXgetdblattr(model, "ObjVal", &obj), 0);
      // The tolerance is relative: an optimum of 1000 may be missed by at most 0.001.
      EXPECT_LE(std::fabs(obj - optimum), 1e-6 * std::fabs(optimum)) << name << ": " << obj;
      QRXfreemodel(model);
    }
  }
  // Without this the test would pass on a missing table or one without fixedmps rows.
  EXPECT_GE(models, 1);
}

// 1 is the dual and 0 the primal simplex, and the test names spell this out.
INSTANTIATE_TEST_SUITE_P(Methods, FixedColumnModels, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param == 1 ? "dual" : "primal"; });

// The parameter is the suffix of the written file, which selects its compression.
class RoundTrip : public ::testing::TestWithParam<const char*> {};

// The source file is always read from .mps.gz; only the written copy varies. Both models are then
// compared in full, including names and order.
TEST_P(RoundTrip, EveryTestFileComesBackTheSame) {
  Scratch dir;
  Env e;
  QRXsetintparam(e.env, "OutputFlag", 0);
  const std::string suffix = GetParam();
  for (const Published& p : published()) {
    QRXmodel* a = nullptr;
    ASSERT_EQ(QRXreadmodel(e.env, (kData + "/" + p.set + "/" + p.name + ".mps.gz").c_str(), &a), 0) << e.error();
    const std::string out = p.name + suffix;
    ASSERT_EQ(QRXwrite(a, out.c_str()), 0) << out << ": " << QRXgeterrormsg(QRXgetenv(a));
    QRXmodel* b = nullptr;
    ASSERT_EQ(QRXreadmodel(e.env, out.c_str(), &b), 0) << out << ": " << e.error();
    expect_same(Snapshot::of(a), Snapshot::of(b), out);
    QRXfreemodel(a);
    QRXfreemodel(b);
  }
}

INSTANTIATE_TEST_SUITE_P(Compressions, RoundTrip, ::testing::Values(".mps", ".mps.gz", ".mps.bz2", ".mps.zip", ".mps.7z"),
                         [](const auto& info) {
                           // Skips the leading dot and turns the others into underscores, because
                           // test names may not hold dots: ".mps.gz" becomes "mps_gz".
                           std::string s = info.param + 1;
                           for (char& c : s)
                             if (c == '.') c = '_';
                           return s;
                         });

// A solve leaves the model's data scaled (columns bounded only above stored negated):
// the writers put out the caller's model all the same, the same text as before the
// solve, and the solved model answers again afterwards without iterations.
TEST(RoundTrip, ASolvedModelIsWrittenAsGiven) {
  Scratch dir;
  Env e;
  QRXsetintparam(e.env, "OutputFlag", 0);
  for (const Published& p : published()) {
    // The steps below need models that solve to optimality as plain LPs, so only this set is used.
    if (p.set != "netlib") continue;
    QRXmodel* m = nullptr;
    ASSERT_EQ(QRXreadmodel(e.env, (kData + "/netlib/" + p.name + ".mps.gz").c_str(), &m), 0) << e.error();
    const Snapshot given = Snapshot::of(m);
    // Reference texts in both formats, taken before the solve can touch the stored data.
    for (const char* suffix : {".mps", ".lp"}) ASSERT_EQ(QRXwrite(m, (p.name + "_given" + suffix).c_str()), 0);
    ASSERT_EQ(QRXoptimize(m), 0) << p.name;
    ASSERT_EQ(int_attr(m, "Status"), QRX_OPTIMAL) << p.name;
    double obj = 0;
    ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
    for (const char* suffix : {".mps", ".lp"}) {
      const std::string out = p.name + "_solved" + suffix;
      ASSERT_EQ(QRXwrite(m, out.c_str()), 0) << out << ": " << QRXgeterrormsg(QRXgetenv(m));
      // The texts are compared whole, so a changed sign, order or digit anywhere in the file
      // shows.
      EXPECT_EQ(read_text(out), read_text(p.name + "_given" + suffix)) << out;
    }
    // The interface must give the caller's data as well, not just the files.
    expect_same(given, Snapshot::of(m), p.name);
    ASSERT_EQ(QRXoptimize(m), 0);
    double again = 0;
    ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &again), 0);
    // Exact equality is right here: the second call has to answer from the finished solve, which
    // the iteration count below confirms.
    EXPECT_EQ(again, obj) << p.name;
    // Starts at -1, so that a 0 at the end must have come from the call.
    double iters = -1;
    ASSERT_EQ(QRXgetdblattr(m, "IterCount", &iters), 0);
    EXPECT_EQ(iters, 0) << p.name;
    QRXfreemodel(m);
  }
}

// ---------------------------------------------------------------- reading models

TEST(ReadModel, ProbesSuffixesAndLogsWhatItRead) {
  Scratch dir;
  Env e;
  fs::copy_file(kData + "/netlib/afiro.mps.gz", "afiro.mps.gz");
  QRXmodel* m = nullptr;
  // The name has no suffix and no file is called that, so the reader has to try suffixes until it
  // meets afiro.mps.gz.
  ASSERT_EQ(QRXreadmodel(e.env, "afiro", &m), 0) << e.error();
  EXPECT_TRUE(e.log.has("Read MPS format model from file afiro.mps.gz"));
  EXPECT_TRUE(e.log.has_prefix("Reading time = "));
  EXPECT_TRUE(e.log.has("AFIRO: 27 rows, 32 columns, 83 nonzeros"));
  // The attempts at names that do not exist must leave no message behind once a candidate has been
  // read.
  EXPECT_STREQ(e.error().c_str(), "");
  QRXfreemodel(m);

  // Upper-case suffixes are probed too; a directory of the name is no file.
  fs::copy_file(kData + "/miplib/p0033.mps.gz", "p0033.MPS.gz");
  // Something called exactly p0033 now exists, but as a directory; the probe must pass over it and
  // go on to p0033.MPS.gz.
  fs::create_directory("p0033");
  ASSERT_EQ(QRXreadmodel(e.env, "p0033", &m), 0) << e.error();
  EXPECT_TRUE(e.log.has("Read MPS format model from file p0033.MPS.gz"));
  QRXfreemodel(m);

  // ".qps" and ".dua" files are MPS files; the model handle is logged on request.
  fs::copy_file(kData + "/netlib/kb2.mps.gz", "kb2.qps.gz");
  ASSERT_EQ(QRXsetintparam(e.env, "QUOR_PAR_LOGMODELS", 1), 0);
  ASSERT_EQ(QRXreadmodel(e.env, "kb2.qps.gz", &m), 0) << e.error();
  EXPECT_TRUE(e.log.has("Read MPS format model from file kb2.qps.gz"));
  char handle[64];
  // The pointer is printed the same way as in the expected log line; %p requires a void pointer,
  // hence the cast.
  std::snprintf(handle, sizeof handle, "MODEL LOG: QRXreadmodel %p", static_cast<void*>(m));
  EXPECT_TRUE(e.log.has(handle));
  QRXfreemodel(m);
  ASSERT_EQ(QRXsetintparam(e.env, "QUOR_PAR_LOGMODELS", 0), 0);

  // A file of exactly the given name wins, and its type decides.
  write_text("afiro", "not a model");
  // A non-null placeholder that is never followed. It lets the last check prove that a failed read
  // sets the handle to null.
  m = reinterpret_cast<QRXmodel*>(&e);
  // afiro.mps.gz is still there, but the exact name takes precedence. Having no suffix, it has no
  // type, and the reader does not fall back to probing.
  EXPECT_EQ(QRXreadmodel(e.env, "afiro", &m), QRX_ERROR_FILE_READ);
  EXPECT_EQ(e.error(), "Unknown file type for file 'afiro'");
  EXPECT_EQ(m, nullptr);
}

TEST(ReadModel, Failures) {
  Scratch dir;
  Env e;
  QRXmodel* m = nullptr;
  EXPECT_EQ(QRXreadmodel(e.env, "nothing", &m), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(e.error(), "Unable to open file 'nothing' for input");
  EXPECT_EQ(QRXreadmodel(e.env, nullptr, &m), QRX_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(e.error(), "No 'filename' argument supplied");
  EXPECT_EQ(QRXreadmodel(e.env, "x.mps", nullptr), QRX_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(e.error(), "No 'modelP' argument supplied");
  // Only the code can be checked here, since there is no environment to hold a message.
  EXPECT_EQ(QRXreadmodel(nullptr, "x.mps", &m), QRX_ERROR_NULL_ARGUMENT);
  // Candidate names hold at most 255 characters.
  EXPECT_EQ(QRXreadmodel(e.env, std::string(300, 'n').c_str(), &m), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(e.error(), "File name too long: '" + std::string(300, 'n') + "'");
  // The bare name fits, but adding .mps.gz gives 250 + 7 = 257 characters. With nothing found and
  // some candidates too long to try, the length is reported.
  EXPECT_EQ(QRXreadmodel(e.env, std::string(250, 'n').c_str(), &m), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(e.error(), "File name too long: '" + std::string(250, 'n') + "'");
  // Candidates that fit are still found.
  fs::copy_file(kData + "/miplib/flugpl.mps.gz", std::string(247, 'n') + ".mps.gz");
  // 247 + 7 = 254 characters stay within the limit, so the compressed file is found from its stem.
  ASSERT_EQ(QRXreadmodel(e.env, std::string(247, 'n').c_str(), &m), 0) << e.error();
  QRXfreemodel(m);
  m = nullptr;
  // Every model format is read; files the reader rejects.
  write_text("m.opb", "* #variable= 1 #constraint= 0\nmin: +1 x1 ;\n");
  ASSERT_EQ(QRXreadmodel(e.env, "m.opb", &m), 0) << e.error();
  QRXfreemodel(m);
  m = nullptr;
  write_text("bad.mps", "NAME\nROWS\n N obj\nCOLUMNS\n x obj 1\n");
  EXPECT_EQ(QRXreadmodel(e.env, "bad.mps", &m), QRX_ERROR_FILE_READ);
  EXPECT_EQ(e.error(), "MPS reader: line 5 not right or no ENDATA");
  EXPECT_EQ(m, nullptr);
}

TEST(ReadModel, TheModelInTheCallersTerms) {
  Scratch dir;
  Env e;
  // One small file puts many conversions side by side: maximising, a constant given as a
  // right-hand side, lazy and cut rows in sections of their own, an integer block and bounds
  // beyond the infinite threshold.
  write_text("max.mps",
             "NAME maxi\nOBJSENSE\n MAX\nROWS\n N obj\n G ge\n L le\nLAZYCONS 2\n L lz\nUSERCUTS\n E cut\nCOLUMNS\n"
             " MARKER 'MARKER' 'INTORG'\n i obj 3 ge 2\n i le 1\n MARKER 'MARKER' 'INTEND'\n"
             " x obj -1 ge 3\n x lz 1 cut 1\nRHS\n rhs obj 5 ge 4\n rhs le 10\nBOUNDS\n UP b i 2.5\n"
             " UP b x 1e21\n LO b x -1e25\nENDATA\n");
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, "max.mps", &m), 0) << e.error();
  const Snapshot s = Snapshot::of(m);
  EXPECT_EQ(s.name, "maxi");
  EXPECT_EQ(s.sense, -1);
  // A right-hand side on the objective row is the negated constant, so 5 in the file becomes -5.
  EXPECT_EQ(s.objcon, -5);
  // The coefficients keep the signs of the file although the model maximises.
  EXPECT_EQ(s.obj, (std::vector<double>{3, -1}));
  EXPECT_EQ(s.vtype, (std::vector<char>{'I', 'C'}));
  // The bounds -1e25 and 1e21 in the file come back as exactly minus and plus QRX_INFINITY, not as
  // the numbers written.
  EXPECT_EQ(s.lb, (std::vector<double>{0, -QRX_INFINITY}));
  EXPECT_EQ(s.ub, (std::vector<double>{2.5, QRX_INFINITY}));  // integer bounds stay as written
  // Rows are numbered through ROWS, LAZYCONS and USERCUTS in file order, so lz is row 2 and cut is
  // row 3.
  EXPECT_EQ(s.cnames, (std::vector<std::string>{"ge", "le", "lz", "cut"}));
  EXPECT_EQ(s.csense, (std::vector<char>{'>', '<', '<', '='}));
  // lz and cut have no entry in the RHS section and therefore get 0.
  EXPECT_EQ(s.rhs, (std::vector<double>{4, 10, 0, 0}));
  // The 2 comes from the LAZYCONS header, and rows of USERCUTS are marked -1.
  EXPECT_EQ(s.lazy, (std::vector<int>{0, 0, 2, -1}));
  EXPECT_EQ(s.cols[0], (std::map<int, double>{{0, 2}, {1, 1}}));
  EXPECT_EQ(s.cols[1], (std::map<int, double>{{0, 3}, {2, 1}, {3, 1}}));
  QRXfreemodel(m);

  // The same file again: with IgnoreNames the names are dropped and defaults by index are
  // returned, C for variables and R for rows.
  ASSERT_EQ(QRXsetintparam(e.env, "IgnoreNames", 1), 0);
  ASSERT_EQ(QRXreadmodel(e.env, "max.mps", &m), 0) << e.error();
  const Snapshot t = Snapshot::of(m);
  EXPECT_EQ(t.name, "");
  EXPECT_EQ(t.vnames, (std::vector<std::string>{"C0", "C1"}));
  EXPECT_EQ(t.cnames, (std::vector<std::string>{"R0", "R1", "R2", "R3"}));
  QRXfreemodel(m);
}

// SOS blocks of COLUMNS become SOS constraints of the model (weights 1, 2, ... in
// column order), which the writer puts in its SOS section.
TEST(ReadModel, SosBlocksOfColumnsBecomeSosConstraints) {
  Scratch dir;
  Env e;
  // The first block holds a and b, the second d, e and f, and c lies between them in neither. An
  // integer block around e is nested inside the second one.
  write_text("sos.mps",
             "NAME s\nROWS\n N obj\n L lim\nCOLUMNS\n S1 SOS 'MARKER' 'SOSORG'\n a obj 1 lim 1\n b obj 2 lim 1\n"
             " SOSEND 'MARKER' 'SOSEND'\n c obj 3 lim 1\n S2 SOS 'MARKER' 'SOSORG'\n d obj 1\n"
             " M1 'MARKER' 'INTORG'\n e obj 1\n M2 'MARKER' 'INTEND'\n f obj 1\n SOSEND 'MARKER' 'SOSEND'\n"
             "RHS\n rhs lim 4\nBOUNDS\n UP bnd a 3\n UP bnd b 3\nENDATA\n");
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, "sos.mps", &m), 0) << e.error();
  EXPECT_EQ(int_attr(m, "NumSOS"), 2);
  EXPECT_EQ(int_attr(m, "NumVars"), 6);
  EXPECT_EQ(int_attr(m, "NumConstrs"), 1);
  int members = 0;
  // Called first without arrays to learn the member count, as Snapshot::of does for the nonzeros.
  ASSERT_EQ(QRXgetsos(m, &members, nullptr, nullptr, nullptr, nullptr, 0, 2), 0) << e.error();
  ASSERT_EQ(members, 5);
  std::vector<int> type(2), beg(2), ind(5);
  std::vector<double> weight(5);
  ASSERT_EQ(QRXgetsos(m, &members, type.data(), beg.data(), ind.data(), weight.data(), 0, 2), 0);
  EXPECT_EQ(type, (std::vector<int>{1, 2}));
  // The second constraint's members begin at position 2, after the two of the first.
  EXPECT_EQ(beg, (std::vector<int>{0, 2}));
  // Variable indexes in column order; 2 is absent because c belongs to no block.
  EXPECT_EQ(ind, (std::vector<int>{0, 1, 3, 4, 5}));
  // The weights start again at 1 in each block.
  EXPECT_EQ(weight, (std::vector<double>{1, 2, 1, 2, 3}));
  // The rest of the model is read as without the blocks.
  const Snapshot s = Snapshot::of(m);
  // Only e is integer, so the nested marker works inside an SOS block and ends where it should.
  EXPECT_EQ(s.vtype, (std::vector<char>{'C', 'C', 'C', 'C', 'I', 'C'}));
  EXPECT_EQ(s.ub[0], 3);
  EXPECT_EQ(s.rhs, (std::vector<double>{4}));

  ASSERT_EQ(QRXwrite(m, "out.mps"), 0) << e.error();
  const std::string text = read_text("out.mps");
  // The writer uses s0 and s1 as set names; the S1 and S2 in front of them are the types.
  EXPECT_NE(text.find("SOS\n S1 s0\n    a            1\n    b            2\n"
                      " S2 s1\n    d            1\n    e            2\n    f            3\nENDATA\n"),
            std::string::npos)
      << text;
  QRXfreemodel(m);
}

TEST(ReadModel, ObjectivesQuadraticTermsAndIndicatorsRead) {
  Scratch dir;
  Env e;
  QRXmodel* m = nullptr;
  // Two N rows that carry four numbers each are both kept as objectives, rather than the second
  // being dropped as a free row.
  write_text("multi.mps", "NAME\nROWS\n N  o1   1  1  0  0\n N  o2   0  1  0  0\nCOLUMNS\n x o1 1 o2 2\nENDATA\n");
  ASSERT_EQ(QRXreadmodel(e.env, "multi.mps", &m), 0) << e.error();
  EXPECT_EQ(int_attr(m, "NumObj"), 2);
  QRXfreemodel(m);
  m = nullptr;
  // A single diagonal entry must count as one quadratic term.
  write_text("quad.mps", "NAME\nROWS\n N obj\nCOLUMNS\n x obj 1\nQUADOBJ\n x x 1\nENDATA\n");
  ASSERT_EQ(QRXreadmodel(e.env, "quad.mps", &m), 0) << e.error();
  EXPECT_EQ(int_attr(m, "NumQNZs"), 1);
  QRXfreemodel(m);
  m = nullptr;
  write_text("ind.mps", "NAME\nROWS\n N obj\n L c\nCOLUMNS\n x obj 1 c 1\n b obj 0\nBOUNDS\n BV bnd b\n"
                        "INDICATORS\n IF c b 1\nENDATA\n");
  ASSERT_EQ(QRXreadmodel(e.env, "ind.mps", &m), 0) << e.error();
  // The indicator's row becomes its linear part.
  EXPECT_EQ(int_attr(m, "NumGenConstrs"), 1);
  // The file has one row, c, and it moves into the general constraint as a whole, so no linear
  // constraint is left over.
  EXPECT_EQ(int_attr(m, "NumConstrs"), 0);
  QRXfreemodel(m);
}

// The file is read three times from one environment with different parameters: plain, shuffled,
// and with a seed but both permutations switched off.
TEST(ReadModel, APermutationKeepsTheModelAndChangesItsOrder) {
  Env e;
  QRXsetintparam(e.env, "OutputFlag", 0);
  const std::string path = kData + "/netlib/afiro.mps.gz";
  QRXmodel *plain = nullptr, *shuffled = nullptr, *unchanged = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, path.c_str(), &plain), 0);
  ASSERT_EQ(QRXsetintparam(e.env, "QUOR_PAR_PERMUTATIONSEED", 7), 0);
  ASSERT_EQ(QRXreadmodel(e.env, path.c_str(), &shuffled), 0);
  // The seed stays at 7, so the third read shows that these two switches alone can keep the order.
  ASSERT_EQ(QRXsetintparam(e.env, "QUOR_PAR_PERMUTEROWS", 0), 0);
  ASSERT_EQ(QRXsetintparam(e.env, "QUOR_PAR_PERMUTECOLS", 0), 0);
  ASSERT_EQ(QRXreadmodel(e.env, path.c_str(), &unchanged), 0);
  const Snapshot a = Snapshot::of(plain), b = Snapshot::of(shuffled), c = Snapshot::of(unchanged);
  // Only the order of the names may differ; the next check by name pairs requires the coefficients
  // to be the same.
  EXPECT_NE(a.vnames, b.vnames);
  EXPECT_NE(a.cnames, b.cnames);
  EXPECT_EQ(a.by_names(), b.by_names());
  // Per element data moved with the element.
  std::map<std::string, double> oa, ob, ra, rb;
  // Objective coefficients are matched by variable name, since index j means different variables
  // in the two models.
  for (std::size_t j = 0; j < a.obj.size(); ++j) {
    oa[a.vnames[j]] = a.obj[j];
    ob[b.vnames[j]] = b.obj[j];
  }
  for (std::size_t i = 0; i < a.rhs.size(); ++i) {
    // Folding the sense into the sign compares both at once: a row >= 5 gives -5 and a row <= 5
    // gives 5, so a flipped sense shows up as a different value.
    ra[a.cnames[i]] = a.rhs[i] * (a.csense[i] == '>' ? -1 : 1);
    rb[b.cnames[i]] = b.rhs[i] * (b.csense[i] == '>' ? -1 : 1);
  }
  EXPECT_EQ(oa, ob);
  EXPECT_EQ(ra, rb);
  expect_same(a, c, "no rows or columns permuted");
  QRXfreemodel(plain);
  QRXfreemodel(shuffled);
  QRXfreemodel(unchanged);
}

// ---------------------------------------------------------------- data files

TEST(DataFiles, ParametersReadAndWritten) {
  Scratch dir;
  Env e;
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(e.env, &m, "p", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  QRXenv* menv = QRXgetenv(m);
  // The value goes to the model's environment, which is where writing a .prm through the model
  // takes it from.
  ASSERT_EQ(QRXsetintparam(menv, "Threads", 3), 0);
  for (const char* name : {"set.prm", "set.prm.gz", "set.prm.bz2"}) {
    ASSERT_EQ(QRXwrite(m, name), 0) << name << ": " << QRXgeterrormsg(menv);
  }
  EXPECT_NE(read_text("set.prm").find("Threads  3\n"), std::string::npos);
  // Put back to 0 so that a later 3 can only have come from the file.
  ASSERT_EQ(QRXsetintparam(menv, "Threads", 0), 0);
  // A compressed file is found when the plain name is asked for.
  fs::remove("set.prm");
  // The plain file is gone, but compressed ones written above remain, and asking for set.prm has
  // to find one.
  ASSERT_EQ(QRXread(m, "set.prm"), 0) << QRXgeterrormsg(menv);
  int threads = -1;
  ASSERT_EQ(QRXgetintparam(menv, "Threads", &threads), 0);
  EXPECT_EQ(threads, 3);
  QRXfreemodel(m);
}

TEST(DataFiles, WhatCannotBeReadOrWritten) {
  Scratch dir;
  Env e;
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(e.env, &m, "p", 1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  QRXenv* menv = QRXgetenv(m);
  // Reads the buffer afresh at each use, so it always shows the message of the latest call.
  auto error = [&] { return std::string(QRXgeterrormsg(menv)); };
  // The files exist, so the refusals below are about their type. The same suffix on a missing
  // file, y.sum, gives the other code, QRX_ERROR_INVALID_ARGUMENT.
  write_text("x.sum", "");
  write_text("x.json", "{}");
  write_text("x.mps", "");
  write_text("x.mst", "");
  write_text("x.xyz", "");
  EXPECT_EQ(QRXread(m, "x.sum"), QRX_ERROR_FILE_READ);
  EXPECT_EQ(error(), "Can't import file 'x.sum' into a model");
  EXPECT_EQ(QRXread(m, "x.json"), QRX_ERROR_FILE_READ);
  EXPECT_EQ(QRXread(m, "x.mps"), QRX_ERROR_FILE_READ);
  EXPECT_EQ(error(), "Can't import file 'x.mps' into a model");
  EXPECT_EQ(QRXread(m, "x.xyz"), QRX_ERROR_FILE_READ);
  EXPECT_EQ(error(), "Unknown file type for file 'x.xyz'");
  EXPECT_EQ(QRXread(m, "y.sum"), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(error(), "Unable to open file 'y.sum' for input");
  // A start file without entries changes nothing.
  EXPECT_EQ(QRXread(m, "x.mst"), 0);
  EXPECT_EQ(QRXread(m, nullptr), QRX_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(error(), "No 'filename' argument supplied");

  // The .qps suffix is accepted for reading a model, but not as a format to write.
  EXPECT_EQ(QRXwrite(m, "out.qps"), QRX_ERROR_FILE_WRITE);
  EXPECT_EQ(error(), "Unknown file type for file 'out.qps'");
  EXPECT_EQ(QRXwrite(m, "out.txt"), QRX_ERROR_FILE_WRITE);
  // The type is known and can be written, but the model has no such data yet, so the code differs
  // from that of an unknown suffix.
  EXPECT_EQ(QRXwrite(m, "out.ilp"), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_EQ(error(), "No IIS available for current model");
  EXPECT_EQ(QRXwrite(m, "out.mst"), QRX_ERROR_DATA_NOT_AVAILABLE);
  EXPECT_EQ(error(), "No MIP start available");
  // A refused write must not leave an empty file behind.
  EXPECT_FALSE(fs::exists("out.mst"));
  // A MIP has no dual model: no file.
  ASSERT_EQ(QRXsetcharattrelement(m, "VType", 0, QRX_INTEGER), 0);
  for (const char* name : {"out.dua", "out.dlp"}) {
    EXPECT_EQ(QRXwrite(m, name), QRX_ERROR_NOT_SUPPORTED) << name;
    EXPECT_EQ(error(), std::string("Failed to write '") + name + "'");
    EXPECT_FALSE(fs::exists(name)) << name;
  }
  // Back to a continuous variable, so the writes below fail for their paths and not for the
  // model's type.
  ASSERT_EQ(QRXsetcharattrelement(m, "VType", 0, QRX_CONTINUOUS), 0);
  EXPECT_EQ(QRXwrite(m, "no/such/dir/out.mps"), QRX_ERROR_FILE_WRITE);
  EXPECT_EQ(error(), "Unable to write to file 'no/such/dir/out.mps'");
  EXPECT_EQ(QRXwrite(m, "no/such/dir/out.mps.gz"), QRX_ERROR_FILE_WRITE);
  // A compressed target reports a failure in a different wording from the plain one, quotes
  // included; the code is the same.
  EXPECT_EQ(error(), "'Cannot write to file no/such/dir/out.mps.gz: Permission denied'");
  EXPECT_EQ(QRXwrite(m, nullptr), QRX_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(QRXwrite(m, "ok.mps"), 0);
  // A successful write clears the text left by the refusals before it.
  EXPECT_EQ(error(), "");
  QRXfreemodel(m);
}

// ---------------------------------------------------------------- dual models

// The dual written as ".dua" (MPS) or ".dlp" (LP) of a small LP, read back and solved.
// The LP, worked by hand: x + 2y + 3z + 5 over c0: x + y + z >= 6, c1: x - y <= 2,
// c2: y + z = 5, 1 <= x <= 4, 0 <= y <= 3, z free. With z = 5 - y the objective is
// x - y + 20 and c0 reads x >= 1: its minimum is 18 (x = 1, y = 3), its maximum 22
// (x - y = 2 by c1). The dual has the opposite sense and the same optimum (strong
// duality), one row per primal variable and one variable per row and per finite
// upper bound.
struct DualCase {
  // The suffix selects the format, .dua or .dlp, and optionally a compression.
  const char* file;
  int sense;
  // Expected for the primal and for the dual read back; it must fit the sense in the same row.
  double optimum;
};

class DualModels : public ::testing::TestWithParam<DualCase> {};

// The primal is built and solved through the interface first, which checks the hand-worked value
// before the dual is judged against it.
TEST_P(DualModels, ReadBackAndSolvedGiveThePrimalOptimum) {
  const DualCase& c = GetParam();
  Scratch dir;
  Env e;
  QRXsetintparam(e.env, "OutputFlag", 0);
  QRXmodel* p = nullptr;
  double obj[] = {1, 2, 3}, lb[] = {1, 0, -QRX_INFINITY}, ub[] = {4, 3, QRX_INFINITY};
  ASSERT_EQ(QRXnewmodel(e.env, &p, "primal", 3, obj, lb, ub, nullptr, nullptr), 0);
  int i0[] = {0, 1, 2}, i1[] = {0, 1}, i2[] = {1, 2};
  double v0[] = {1, 1, 1}, v1[] = {1, -1}, v2[] = {1, 1};
  ASSERT_EQ(QRXaddconstr(p, 3, i0, v0, QRX_GREATER_EQUAL, 6, "c0"), 0);
  ASSERT_EQ(QRXaddconstr(p, 2, i1, v1, QRX_LESS_EQUAL, 2, "c1"), 0);
  ASSERT_EQ(QRXaddconstr(p, 2, i2, v2, QRX_EQUAL, 5, "c2"), 0);
  ASSERT_EQ(QRXsetdblattr(p, "ObjCon", 5), 0);
  ASSERT_EQ(QRXsetintattr(p, "ModelSense", c.sense), 0);
  ASSERT_EQ(QRXoptimize(p), 0);
  double primal = 0;
  ASSERT_EQ(QRXgetdblattr(p, "ObjVal", &primal), 0);
  EXPECT_NEAR(primal, c.optimum, 1e-9);

  ASSERT_EQ(QRXwrite(p, c.file), 0) << QRXgeterrormsg(QRXgetenv(p));
  QRXmodel* d = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, c.file, &d), 0) << e.error();
  // The dual of a minimisation is a maximisation and the other way round.
  EXPECT_EQ(int_attr(d, "ModelSense"), -c.sense);
  // One row for each of x, y and z.
  EXPECT_EQ(int_attr(d, "NumConstrs"), 3);
  // Three for the constraints c0, c1 and c2, plus two for the finite upper bounds x <= 4 and y <=
  // 3; z has no finite bound.
  EXPECT_EQ(int_attr(d, "NumVars"), 5);
  ASSERT_EQ(QRXoptimize(d), 0);
  EXPECT_EQ(int_attr(d, "Status"), QRX_OPTIMAL);
  double dual = 0;
  ASSERT_EQ(QRXgetdblattr(d, "ObjVal", &dual), 0);
  // The objective constant 5 must survive the dual file too, otherwise this value would be off by
  // 5.
  EXPECT_NEAR(dual, c.optimum, 1e-9);
  QRXfreemodel(d);
  QRXfreemodel(p);
}

// The two senses have different optima, 18 and 22, so a dual written for the wrong sense cannot
// pass unnoticed.
INSTANTIATE_TEST_SUITE_P(Table, DualModels,
                         ::testing::Values(DualCase{"min.dua", QRX_MINIMIZE, 18}, DualCase{"max.dua", QRX_MAXIMIZE, 22},
                                           DualCase{"min.dlp", QRX_MINIMIZE, 18},
                                           DualCase{"max.dlp.gz", QRX_MAXIMIZE, 22}),
                         [](const auto& info) {
                           // Dots are not allowed in test names, so "max.dlp.gz" becomes
                           // "max_dlp_gz".
                           std::string n = info.param.file;
                           for (char& ch : n)
                             if (ch == '.') ch = '_';
                           return n;
                         });

TEST(DataFiles, FailuresOfTheOutputShowInTheResult) {
  Scratch dir;
  Env e;
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(e.env, &m, "p", 1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  QRXenv* menv = QRXgetenv(m);
  // A full disk.
  if (fs::exists("/dev/full")) {
    // The link gives the device a name with a model suffix, so the writer accepts it; the failure
    // then comes from the data that cannot be stored.
    fs::create_symlink("/dev/full", "full.mps");
    EXPECT_EQ(QRXwrite(m, "full.mps"), QRX_ERROR_FILE_WRITE);
    EXPECT_EQ(std::string(QRXgeterrormsg(menv)), "Unable to write to file 'full.mps'");
  }
  // An archive replaces a regular file only: a FIFO of that name stays a FIFO.
  ASSERT_EQ(mkfifo("fifo.mps.7z", 0600), 0);
  EXPECT_EQ(QRXwrite(m, "fifo.mps.7z"), QRX_ERROR_FILE_WRITE);
  EXPECT_EQ(std::string(QRXgeterrormsg(menv)), "'Cannot write to file fifo.mps.7z: not a regular file'");
  // Asks only for the file's status. Opening the FIFO instead could block, as nothing holds its
  // other end.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status("fifo.mps.7z")));
  // A compression program that dies at once: the write fails and the process lives on.
  fs::create_directory("fake");
  write_text("fake/gzip", "#!/bin/sh\nexit 1\n");
  // The script must be executable, or the search through PATH would not run it.
  fs::permissions("fake/gzip", fs::perms::owner_all);
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // PATH holds the fake directory alone, so no real gzip can be found. The script still runs, as
  // it names its shell by absolute path.
  setenv("PATH", (fs::current_path() / "fake").c_str(), 1);
  // The results are only stored for now; the checks wait until PATH is restored.
  const int rc = QRXwrite(m, "dies.mps.gz");
  const std::string msg = QRXgeterrormsg(menv);
  // A start file is found under its compressed name even when it cannot be read here.
  write_text("start.mst.gz", "");
  const int start_rc = QRXread(m, "start.mst");
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(rc, QRX_ERROR_FILE_WRITE);
  EXPECT_EQ(msg, "Unable to write to file 'dies.mps.gz'");
  // The compressed start file was found but could not be unpacked, which is a read error. The next
  // check has no file under any name and gets the code for a wrong argument.
  EXPECT_EQ(start_rc, QRX_ERROR_FILE_READ);
  EXPECT_EQ(QRXread(m, "nostart.mst"), QRX_ERROR_INVALID_ARGUMENT);
  QRXfreemodel(m);
}

// ---------------------------------------------------------------- names

TEST(FileNames, NamesAShellWouldActOnAreJustNames) {
  Scratch dir;
  Env e;
  QRXsetintparam(e.env, "OutputFlag", 0);
  QRXmodel* a = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, (kData + "/miplib/flugpl.mps.gz").c_str(), &a), 0);
  const Snapshot want = Snapshot::of(a);
  // Combines a leading dash that could pass for an option, both forms of command substitution,
  // both kinds of quotes and the shell's separators.
  const std::string stem = "-n $(touch pwned) `touch pwned2` \"dq\" 'sq' ;& |";
  for (const char* suffix : {".mps", ".mps.gz", ".mps.bz2", ".mps.zip", ".mps.7z"}) {
    const std::string name = stem + suffix;
    ASSERT_EQ(QRXwrite(a, name.c_str()), 0) << name << ": " << QRXgeterrormsg(QRXgetenv(a));
    // The file must exist under exactly this name, with nothing expanded or stripped.
    ASSERT_TRUE(fs::exists(name)) << name;
    QRXmodel* b = nullptr;
    ASSERT_EQ(QRXreadmodel(e.env, name.c_str(), &b), 0) << name << ": " << e.error();
    expect_same(want, Snapshot::of(b), name);
    QRXfreemodel(b);
  }
  // Either file would appear in the scratch directory if a shell had run the text inside the name.
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists("pwned2"));
  QRXfreemodel(a);
}

// A two-variable model with the given names (constraints x + y <= 4 and x - y >= 1).
QRXmodel* named_model(QRXenv* env, std::vector<std::string> vars, std::vector<std::string> rows, double objcon = 0) {
  // The interface wants arrays of char pointers. The name lists are taken by value, so the
  // pointers refer to strings that are writable and live until the load is done.
  std::vector<char*> vn, cn;
  for (auto& s : vars) vn.push_back(s.data());
  for (auto& s : rows) cn.push_back(s.data());
  // By columns, as in a CSC matrix: each variable has entries in rows 0 and 1, and the final -1
  // turns the second row into x - y.
  int beg[] = {0, 2}, len[] = {2, 2}, ind[] = {0, 1, 0, 1};
  double val[] = {1, 1, 1, -1}, obj[] = {2, 3}, rhs[] = {4, 1};
  char sense[] = {'<', '>'};
  QRXmodel* m = nullptr;
  EXPECT_EQ(QRXloadmodel(env, &m, "names", 2, 2, 1, objcon, obj, sense, rhs, beg, len, ind, val, nullptr, nullptr,
                         nullptr, vn.data(), cn.data()),
            0);
  // The caller owns the model and frees it; it is null if the load failed, which EXPECT reports
  // without stopping.
  return m;
}

TEST(FileNames, NamesTheFileCannotHoldAreReplacedForTheWrite) {
  Scratch dir;
  Env e;
  // A blank in a variable name and a row name used twice are enough for both kinds of names to be
  // replaced.
  QRXmodel* m = named_model(e.env, {"a b", "c:d"}, {"r1", "r1"});
  // The write logs through the model's environment, so the callback is attached there.
  ASSERT_EQ(QRXsetlogcallbackfuncenv(QRXgetenv(m), Log::callback, &e.log), 0);
  ASSERT_EQ(QRXwrite(m, "n.mps"), 0);
  EXPECT_TRUE(e.log.has("Warning: variable name \"a b\" has a space"));
  EXPECT_TRUE(e.log.has("Warning: linear constraint 0 and linear constraint 1 have the same name \"r1\""));
  EXPECT_TRUE(e.log.has("Warning: default variable names used to write mps file"));
  EXPECT_TRUE(e.log.has("Warning: default constraint names used to write mps file"));
  // Default variable names carry the type and the column's coefficient count.
  const std::string text = read_text("n.mps");
  // C0(2) is type C, index 0 and two coefficients in the column; rows become c0 and c1.
  EXPECT_NE(text.find("    C0(2)     c0        1\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" G  c1      \n"), std::string::npos) << text;
  char* v = nullptr;
  // The replacement is for the file only: the model still answers with the names it was given.
  ASSERT_EQ(QRXgetstrattrelement(m, "VarName", 0, &v), 0);
  EXPECT_STREQ(v, "a b");
  ASSERT_EQ(QRXgetstrattrelement(m, "ConstrName", 1, &v), 0);
  EXPECT_STREQ(v, "r1");
  // The file reads back as the same model under the default names.
  QRXmodel* b = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, "n.mps", &b), 0) << e.error();
  const Snapshot sa = Snapshot::of(m), sb = Snapshot::of(b);
  // Columns are compared by index, since the names differ by design.
  EXPECT_EQ(sa.cols, sb.cols);
  EXPECT_EQ(sa.rhs, sb.rhs);
  EXPECT_EQ(sb.vnames, (std::vector<std::string>{"C0(2)", "C1(2)"}));
  QRXfreemodel(b);
  QRXfreemodel(m);
}

// Names the check lets through but the reader would split (white space other than a
// blank), and a stored row name equal to the default name of a row of another kind,
// are written under default names too.
TEST(FileNames, NamesTheReaderWouldSplitOrMergeAreReplaced) {
  Scratch dir;
  Env e;
  QRXmodel* m = named_model(e.env, {"a\tb", "y"}, {"r0", "r1"});
  ASSERT_EQ(QRXsetlogcallbackfuncenv(QRXgetenv(m), Log::callback, &e.log), 0);
  ASSERT_EQ(QRXwrite(m, "t.mps"), 0) << e.error();
  EXPECT_TRUE(e.log.has("Warning: default variable names used to write mps file"));
  // Variables and constraints are decided separately: r0 and r1 are fine and stay.
  EXPECT_FALSE(e.log.has("Warning: default constraint names used to write mps file"));
  QRXmodel* b = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, "t.mps", &b), 0) << e.error();
  EXPECT_EQ(Snapshot::of(b).vnames, (std::vector<std::string>{"C0(2)", "C1(2)"}));
  EXPECT_EQ(Snapshot::of(b).cnames, (std::vector<std::string>{"r0", "r1"}));
  QRXfreemodel(b);
  QRXfreemodel(m);

  // The unnamed quadratic constraint is written as qc0, which a linear row holds.
  m = named_model(e.env, {"x", "y"}, {"qc0", "r1"});
  ASSERT_EQ(QRXsetlogcallbackfuncenv(QRXgetenv(m), Log::callback, &e.log), 0);
  int qi[] = {0}, qj[] = {1};
  double qv[] = {1};
  // The null name leaves the constraint unnamed, so the writer has to use its default, which
  // collides with the linear row called qc0.
  ASSERT_EQ(QRXaddqconstr(m, 0, nullptr, nullptr, 1, qi, qj, qv, '<', 5, nullptr), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  // Cleared so that the warning looked for below can come only from this write.
  e.log.lines.clear();
  ASSERT_EQ(QRXwrite(m, "q.mps"), 0) << e.error();
  const std::string text = read_text("q.mps");
  // The linear rows fall back to c0 and c1, which frees qc0 for the quadratic row.
  EXPECT_NE(text.find(" L  c0      \n G  c1      \n L  qc0     \n"), std::string::npos) << text;
  EXPECT_TRUE(e.log.has("Warning: default constraint names used to write mps file"));
  char* name = nullptr;
  ASSERT_EQ(QRXgetstrattrelement(m, "ConstrName", 0, &name), 0);
  EXPECT_STREQ(name, "qc0");
  QRXfreemodel(m);
}

TEST(FileNames, AConstraintNamedObjStaysAConstraint) {
  Scratch dir;
  Env e;
  // OBJ and OBJ_1 are both taken by constraints, so the writer has to go on to OBJ_2 for the
  // objective row.
  QRXmodel* m = named_model(e.env, {"x", "y"}, {"OBJ", "OBJ_1"}, 2.5);
  ASSERT_EQ(QRXwrite(m, "o.mps"), 0);
  const std::string text = read_text("o.mps");
  EXPECT_NE(text.find(" N  OBJ_2\n"), std::string::npos) << text;
  // The constant 2.5 is stored as a negated right-hand side, the convention the reader undoes.
  EXPECT_NE(text.find("    RHS1      OBJ_2     -2.5\n"), std::string::npos) << text;
  QRXmodel* b = nullptr;
  ASSERT_EQ(QRXreadmodel(e.env, "o.mps", &b), 0) << e.error();
  expect_same(Snapshot::of(m), Snapshot::of(b), "OBJ as a constraint name");
  QRXfreemodel(b);
  QRXfreemodel(m);
}

TEST(RoundTrip, BoundsTypesSensesAndLazyLevels) {
  Scratch dir;
  Env e;
  const double inf = 1e30;
  // Every bound kind the writer knows, on every type; lazy rows last so that the
  // order comes back unchanged.
  std::vector<std::string> names = {"i0", "y", "b", "bf", "s", "f", "m", "fx", "lo", "e", "n", "q", "bz"};
  // Entry j of each array belongs to names[j]. The y column has lower bound 0 and upper bound -5,
  // an empty range that must come back as it is and not be adjusted by the reader.
  double lb[] = {0, 0, 0, 1, 2, -inf, -inf, 3, -2.5, 0, 0, 1, 0};
  double ub[] = {inf, -5, 1, 1, 10, inf, 4, 3, inf, inf, 8, 7, 0};
  // The binary columns b, bf and bz have the ranges 0 to 1, fixed at 1 and fixed at 0, so the type
  // alone cannot stand in for the bounds.
  char vtype[] = {'I', 'C', 'B', 'B', 'S', 'C', 'C', 'C', 'C', 'C', 'N', 'I', 'B'};
  // Values such as 0.1 and 1e-7 have no exact binary form, so they come back equal only if enough
  // digits are written.
  double obj[] = {1, 0, -2, 0, 0, 0, 0, 0, 0.1, 0, 0, 1e-7, 3};
  // Must equal the length of names, lb, ub, vtype and obj; the load reads this many entries from
  // each.
  const int n = 13;
  std::vector<int> beg(n), len(n, 1), ind(n);
  std::vector<double> val(n);
  for (int j = 0; j < n; ++j) {
    beg[j] = j;
    // One coefficient per column, spread over the four rows: column 5 goes to row 1 with the value
    // 1 / 8.
    ind[j] = j % 4;
    val[j] = 1.0 / (j + 3);
  }
  std::vector<char*> vn;
  for (auto& s : names) vn.push_back(s.data());
  char sense[] = {'>', '=', '<', '<'};
  double rhs[] = {-4, 1.25, 5, 1e10};
  QRXmodel* m = nullptr;
  // The -1 maximises and 3.75 is the constant. The last null leaves the rows without names, so
  // their default names take part in the comparison as well.
  ASSERT_EQ(QRXloadmodel(e.env, &m, "every", n, 4, -1, 3.75, obj, sense, rhs, beg.data(), len.data(), ind.data(),
                         val.data(), lb, ub, vtype, vn.data(), nullptr),
            0);
  int lazy[] = {0, 0, 3, -1};
  ASSERT_EQ(QRXsetintattrarray(m, "Lazy", 0, 4, lazy), 0);
  // Applies the waiting lazy levels before the model is written and compared.
  ASSERT_EQ(QRXupdatemodel(m), 0);
  for (const char* name : {"every.mps", "every.mps.bz2"}) {
    ASSERT_EQ(QRXwrite(m, name), 0) << QRXgeterrormsg(QRXgetenv(m));
    QRXmodel* b = nullptr;
    ASSERT_EQ(QRXreadmodel(e.env, name, &b), 0) << e.error();
    expect_same(Snapshot::of(m), Snapshot::of(b), name);
    QRXfreemodel(b);
  }
  QRXfreemodel(m);
}

}  // namespace
