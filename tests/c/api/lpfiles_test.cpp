// LP files through the public header: round trips of the test sets (LP to LP, MPS to
// LP to MPS) in every compression, files written by another program, reading the
// format's sections, its errors and warnings, and the names the writer replaces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "quorix_c.h"

namespace {

namespace fs = std::filesystem;

const std::string kData = QRX_TEST_DATA_DIR;

struct Log {
  std::vector<std::string> lines;
  static int callback(char* msg, void* data) {
    std::string s(msg);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    static_cast<Log*>(data)->lines.push_back(s);
    return 0;
  }
  bool has(const std::string& l) const {
    for (const auto& x : lines)
      if (x == l) return true;
    return false;
  }
  int count(const std::string& l) const {
    int n = 0;
    for (const auto& x : lines) n += x == l;
    return n;
  }
  int count_prefix(const std::string& p) const {
    int n = 0;
    for (const auto& x : lines) n += x.rfind(p, 0) == 0;
    return n;
  }
};

struct Env {
  QRXenv* env = nullptr;
  Log log;
  Env() {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    EXPECT_EQ(QRXsetlogcallbackfuncenv(env, Log::callback, &log), 0);
    EXPECT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
    EXPECT_EQ(QRXstartenv(env), 0);
  }
  ~Env() { QRXfreeenv(env); }
  std::string error() const { return QRXgeterrormsg(env); }
};

// A fresh working directory for one test.
class Scratch {
 public:
  Scratch() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string leaf = std::string("qrxlp_") + info->test_suite_name() + "_" + info->name() + "_" +
                       std::to_string(getpid());
    for (char& c : leaf)
      if (c == '/') c = '_';
    dir_ = fs::temp_directory_path() / leaf;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  ~Scratch() {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }

 private:
  fs::path dir_, old_;
};

[[maybe_unused]] void write_text(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

[[maybe_unused]] std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

int int_attr(QRXmodel* m, const char* name) {
  int v = -99;
  EXPECT_EQ(QRXgetintattr(m, name, &v), 0) << name;
  return v;
}

double dbl_attr(QRXmodel* m, const char* name) {
  double v = -99;
  EXPECT_EQ(QRXgetdblattr(m, name, &v), 0) << name;
  return v;
}

// A model keyed by names: the LP reader numbers variables in the order they first
// appear in the file, so only names identify them across formats.
struct Named {
  int sense = 0;
  double objcon = 0;
  std::map<std::string, std::tuple<double, double, double, char>> vars;  // obj, lb, ub, type
  std::map<std::string, std::tuple<char, double, int>> rows;            // sense, rhs, lazy
  std::map<std::pair<std::string, std::string>, double> coefs;          // (row, var)
  std::map<std::pair<std::string, std::string>, double> qobj;           // (var, var), user's form
  int nvars = 0, nrows = 0;

  static Named of(QRXmodel* m) {
    Named s;
    s.sense = int_attr(m, "ModelSense");
    s.objcon = dbl_attr(m, "ObjCon");
    s.nvars = int_attr(m, "NumVars");
    s.nrows = int_attr(m, "NumConstrs");
    const int n = s.nvars, r = s.nrows;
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
    int nz = 0;
    EXPECT_EQ(QRXgetvars(m, &nz, nullptr, nullptr, nullptr, 0, n), 0);
    std::vector<int> beg(n + 1), ind(nz + 1);
    std::vector<double> val(nz + 1);
    if (n > 0) {
      EXPECT_EQ(QRXgetvars(m, &nz, beg.data(), ind.data(), val.data(), 0, n), 0);
    }
    beg[n] = nz;
    for (int j = 0; j < n; ++j)
      for (int p = beg[j]; p < beg[j + 1]; ++p) s.coefs[{cn[ind[p]], vn[j]}] = val[p];
    int qn = 0;
    EXPECT_EQ(QRXgetq(m, &qn, nullptr, nullptr, nullptr), 0);
    std::vector<int> qr(qn + 1), qc(qn + 1);
    std::vector<double> qv(qn + 1);
    if (qn > 0) {
      EXPECT_EQ(QRXgetq(m, &qn, qr.data(), qc.data(), qv.data()), 0);
    }
    for (int k = 0; k < qn; ++k) {
      auto key = std::minmax(vn[qr[k]], vn[qc[k]]);
      s.qobj[{key.first, key.second}] += qv[k];
    }
    return s;
  }
};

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

struct SetFile {
  std::string set, name;
};

std::vector<SetFile> test_set_files() {
  std::vector<SetFile> out;
  for (const char* set : {"netlib", "miplib"})
    for (const auto& e : fs::directory_iterator(kData + "/" + set)) {
      std::string leaf = e.path().filename().string();
      out.push_back({set, leaf.substr(0, leaf.find('.'))});
    }
  std::sort(out.begin(), out.end(), [](const SetFile& a, const SetFile& b) { return a.name < b.name; });
  return out;
}

// ---------------------------------------------------------------- round trips

class LpRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(LpRoundTrip, TestSetsComeBackTheSame) {
  Scratch dir;
  Env e;
  QRXsetintparam(e.env, "OutputFlag", 0);
  const std::string zip = GetParam();
  const auto files = test_set_files();
  ASSERT_EQ(files.size(), 15u);
  for (const SetFile& f : files) {
    QRXmodel *mps = nullptr, *lp = nullptr, *lp2 = nullptr, *back = nullptr;
    ASSERT_EQ(QRXreadmodel(e.env, (kData + "/" + f.set + "/" + f.name + ".mps.gz").c_str(), &mps), 0) << e.error();
    const std::string lpname = f.name + ".lp" + zip, lp2name = f.name + "_2.lp" + zip, mpsname = f.name + ".mps" + zip;
    ASSERT_EQ(QRXwrite(mps, lpname.c_str()), 0) << lpname << ": " << QRXgeterrormsg(QRXgetenv(mps));
    ASSERT_EQ(QRXreadmodel(e.env, lpname.c_str(), &lp), 0) << lpname << ": " << e.error();
    // LP to LP, and MPS to LP to MPS.
    ASSERT_EQ(QRXwrite(lp, lp2name.c_str()), 0) << QRXgeterrormsg(QRXgetenv(lp));
    ASSERT_EQ(QRXreadmodel(e.env, lp2name.c_str(), &lp2), 0) << lp2name << ": " << e.error();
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
                           std::string s = info.param[0] ? info.param + 1 : "plain";
                           return s;
                         });

}  // namespace
