// Catalogue routines of the job against the same calls on a local model, update blocks
// written by the library's block writer, files kept in the job directory, a MIP's
// callback messages with lazy constraints and a terminate, and malformed records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "job_driver.h"
#include "job_helpers.h"
#include "model/updblock.h"
#include "runtime/malloc.h"
#include "quorix_c.h"
#include "remote/rpcargs.h"

namespace {

// Status of a solve stopped by a terminate request.
constexpr int kStatusInterrupted = 11;

using jobtest::JobDriver;
using namespace jobhelp;

// A small LP with names, solved locally and on the job.
class Catalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXsetintparam(env_, "Threads", 1), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
    ASSERT_EQ(QRXreadmodel(env_, data("netlib/afiro.mps.gz").c_str(), &local_), 0);
    e_ = connect(d_);
    set_param(d_, e_, "Threads", "1");
    id_ = upload(d_, e_, local_, &menv_);
    ASSERT_GT(id_, 0);
    ASSERT_EQ(QRXgetintattr(local_, "NumVars", &nv_), 0);
    ASSERT_EQ(QRXgetintattr(local_, "NumConstrs", &nc_), 0);
  }
  void TearDown() override {
    QRXfreemodel(local_);
    QRXfreeenv(env_);
  }
  JobDriver d_;
  QRXenv* env_ = nullptr;
  QRXmodel* local_ = nullptr;
  int e_ = 0, id_ = 0, nv_ = 0, nc_ = 0, menv_ = 0;
};

TEST_F(Catalogue, QueriesAnswerAsTheLocalCalls) {
  // Coefficient, by-name lookups and unknown names: the same values and codes.
  for (const auto& [row, col] : std::vector<std::pair<int, int>>{{0, 0}, {1, 2}, {nc_ - 1, nv_ - 1}, {nc_, 0}}) {
    double local = 0;
    const int lrc = QRXgetcoeff(local_, row, col, &local);
    RpcArgList a;
    a.add(kRpcInt, 1, &id_);
    a.add(kRpcInt, 1, &row);
    a.add(kRpcInt, 1, &col);
    ASSERT_EQ(d_.call(18, a, 2), 0);
    EXPECT_EQ(d_.i(0), lrc) << row << "," << col;
    if (lrc == 0) {
      EXPECT_EQ(d_.d(1), local);
    }
  }
  char* name = nullptr;
  ASSERT_EQ(QRXgetstrattrelement(local_, "VarName", 3, &name), 0);
  const std::string var3 = name;
  ASSERT_EQ(QRXgetstrattrelement(local_, "ConstrName", 2, &name), 0);
  const std::string con2 = name;
  struct ByName {
    int routine;
    std::string name;
  };
  for (const ByName& b : std::vector<ByName>{{24, var3}, {25, con2}, {24, "no_such_var"}, {70, "no_such_qc"}}) {
    int local = -7;
    const int lrc = b.routine == 24   ? QRXgetvarbyname(local_, b.name.c_str(), &local)
                    : b.routine == 25 ? QRXgetconstrbyname(local_, b.name.c_str(), &local)
                                      : QRXgetqconstrbyname(local_, b.name.c_str(), &local);
    RpcArgList a;
    a.add(kRpcInt, 1, &id_);
    a.add(kRpcString, static_cast<std::int64_t>(b.name.size()) + 1, b.name.c_str());
    ASSERT_EQ(d_.call(b.routine, a, 2), 0);
    EXPECT_EQ(d_.i(0), lrc) << b.name;
    if (lrc == 0) {
      EXPECT_EQ(d_.i(1), local) << b.name;
    }
  }
  // Rows and columns of the matrix.
  for (const int routine : {19, 20}) {
    const int len = routine == 19 ? nc_ : nv_, start = 0, want = 1;
    size_t nz = 0;
    std::vector<size_t> beg(len + 1);
    std::vector<int> ind(200);
    std::vector<double> val(200);
    ASSERT_EQ(routine == 19 ? QRXXgetconstrs(local_, &nz, beg.data(), ind.data(), val.data(), 0, len)
                            : QRXXgetvars(local_, &nz, beg.data(), ind.data(), val.data(), 0, len),
              0);
    RpcArgList a;
    a.add(kRpcInt, 1, &id_);
    a.add(kRpcInt, 1, &start);
    a.add(kRpcInt, 1, &len);
    a.add(kRpcInt, 1, &want);
    ASSERT_EQ(d_.call(routine, a, 5), 0);
    ASSERT_EQ(d_.i(0), 0);
    const auto rind = d_.arr<int>(3);
    const auto rval = d_.arr<double>(4);
    ASSERT_EQ(rind.size(), nz);
    EXPECT_TRUE(std::equal(rind.begin(), rind.end(), ind.begin()));
    EXPECT_TRUE(std::equal(rval.begin(), rval.end(), val.begin()));
  }
  // Attributes: scalar, unknown (same code, same text through routine 15), string array.
  EXPECT_EQ(get_int(d_, id_, "NumVars"), nv_);
  int status = 0;
  get_int(d_, id_, "NoSuchAttribute", &status);
  int dummy = 0;
  EXPECT_EQ(status, QRXgetintattr(local_, "NoSuchAttribute", &dummy));
  const std::string local_text = QRXgetmerrormsg(local_);
  // The error sits on the model's environment; routine 15 names that environment.
  {
    RpcArgList me;
    me.add(kRpcInt, 1, &menv_);
    ASSERT_EQ(d_.call(15, me, 1), 0);
    EXPECT_EQ(std::string(d_.s(0)), local_text);
    EXPECT_FALSE(local_text.empty());
  }
  std::vector<char*> names(nv_);
  ASSERT_EQ(QRXgetstrattrarray(local_, "VarName", 0, nv_, names.data()), 0);
  {
    const int type = 3, start = 0;
    const char attr[] = "VarName";
    RpcArgList a;
    a.add(kRpcInt, 1, &id_);
    a.add(kRpcInt, 1, &type);
    a.add(kRpcString, sizeof attr, attr);
    a.add(kRpcInt, 1, &start);
    a.add(kRpcInt, 1, &nv_);
    a.add(kRpcIntArray, 0, nullptr);
    ASSERT_EQ(d_.call(14, a, 2), 0);
    ASSERT_EQ(d_.i(0), 0);
    std::string packed;
    for (char* n : names) packed.append(n).push_back('\0');
    EXPECT_EQ(std::string(d_.s(1), static_cast<std::size_t>(d_.elems(1))), packed);
  }
  // Availability before and after a solve; core counts (no status); a JSON solution.
  EXPECT_EQ(is_available(d_, id_, "ObjVal"), QRXisattravailable(local_, "ObjVal") ? 1 : 0);
  EXPECT_EQ(run_job(d_, 9, model_arg(id_)).status, 0);
  ASSERT_EQ(QRXoptimize(local_), 0);
  EXPECT_EQ(is_available(d_, id_, "ObjVal"), 1);
  ASSERT_EQ(d_.call(58, model_arg(id_), 2), 0);
  EXPECT_GE(d_.i(0), 1);
  EXPECT_GE(d_.i(1), 1);
  ASSERT_EQ(d_.call(69, model_arg(id_), 2), 0);
  EXPECT_EQ(d_.i(0), 0);
  EXPECT_NE(std::string(d_.s(1)).find("\"ObjVal\""), std::string::npos);
  // Routine 73: one reply per attribute row, in order.
  const int rows[2] = {attr_row("NumVars"), attr_row("X")};
  const int two = 2;
  RpcArgList f;
  f.add(kRpcInt, 1, &id_);
  f.add(kRpcInt, 1, &two);
  f.add(kRpcIntArray, 2, rows);
  ASSERT_EQ(d_.send(73, f), 0);
  ASSERT_EQ(d_.await(2), 0);
  EXPECT_EQ(d_.i(0), 0);
  EXPECT_EQ(d_.i(1), nv_);
  ASSERT_EQ(d_.await(2), 0);
  EXPECT_EQ(d_.i(0), 0);
  std::vector<double> x(nv_);
  ASSERT_EQ(QRXgetdblattrarray(local_, "X", 0, nv_, x.data()), 0);
  EXPECT_EQ(d_.arr<double>(1), x);
}

TEST_F(Catalogue, JobRoutinesAnswerAsTheLocalCalls) {
  // Presolve (6 with kind 3): the final reply, then the derived model's reply.
  {
    QRXmodel* pre = nullptr;
    ASSERT_EQ(QRXpresolvemodel(local_, &pre), 0);
    int pv = -1, pc = -1;
    ASSERT_EQ(QRXgetintattr(pre, "NumVars", &pv), 0);
    ASSERT_EQ(QRXgetintattr(pre, "NumConstrs", &pc), 0);
    QRXfreemodel(pre);
    EXPECT_EQ(run_job(d_, 6, two_ints(id_, 3)).status, 0);
    ASSERT_EQ(d_.await(11), 0);
    ASSERT_EQ(d_.i(0), 0);
    EXPECT_GT(d_.i(1), 0);
    EXPECT_EQ(d_.i(3), pc);
    EXPECT_EQ(d_.i(4), pv);
  }
  // Optimize, then reset (4): the status goes back to LOADED on both sides.
  EXPECT_EQ(run_job(d_, 9, model_arg(id_)).status, 0);
  ASSERT_EQ(QRXoptimize(local_), 0);
  EXPECT_EQ(run_job(d_, 4, two_ints(id_, 0)).status, QRXreset(local_, 0));
  int status = 0;
  ASSERT_EQ(QRXgetintattr(local_, "Status", &status), 0);
  EXPECT_EQ(get_int(d_, id_, "Status"), status);
  // Feasibility relaxation (12): the final reply, then the objective and eight counts.
  {
    std::vector<double> rhspen(nc_, 1.0);
    double local_obj = 0;
    ASSERT_EQ(QRXfeasrelax(local_, 0, 1, nullptr, nullptr, rhspen.data(), &local_obj), 0);
    const int type = 0, minrelax = 1;
    RpcArgList a;
    a.add(kRpcInt, 1, &id_);
    a.add(kRpcInt, 1, &type);
    a.add(kRpcInt, 1, &minrelax);
    a.add(kRpcDoubleArray, 0, nullptr);
    a.add(kRpcDoubleArray, 0, nullptr);
    a.add(kRpcDoubleArray, nc_, rhspen.data());
    EXPECT_EQ(run_job(d_, 12, a).status, 0);
    ASSERT_EQ(d_.await(9), 0);
    EXPECT_EQ(d_.d(0), local_obj);
    int nv = 0, nc = 0;
    ASSERT_EQ(QRXgetintattr(local_, "NumVars", &nv), 0);
    ASSERT_EQ(QRXgetintattr(local_, "NumConstrs", &nc), 0);
    EXPECT_EQ(d_.i(1), nc);
    EXPECT_EQ(d_.i(2), nv);
  }
  // IIS (11) of an infeasible model: x >= 2 and x <= 1.
  {
    QRXmodel* inf = nullptr;
    ASSERT_EQ(QRXnewmodel(env_, &inf, "inf", 1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    int col = 0;
    double one = 1.0;
    ASSERT_EQ(QRXaddconstr(inf, 1, &col, &one, '>', 2.0, "lo"), 0);
    ASSERT_EQ(QRXaddconstr(inf, 1, &col, &one, '<', 1.0, "hi"), 0);
    ASSERT_EQ(QRXupdatemodel(inf), 0);
    const int rid = upload(d_, e_, inf);
    ASSERT_GT(rid, 0);
    const int lrc = QRXcomputeIIS(inf);
    EXPECT_EQ(run_job(d_, 11, model_arg(rid)).status, lrc);
    int minimal = -1;
    ASSERT_EQ(QRXgetintattr(inf, "IISMinimal", &minimal), 0);
    EXPECT_EQ(get_int(d_, rid, "IISMinimal"), minimal);
    QRXfreemodel(inf);
  }
}

TEST_F(Catalogue, BarrierProgressTravelsAsItsMessage) {
  EXPECT_EQ(set_param(d_, menv_, "Method", "2"), 0);
  const JobSeen seen = run_job(d_, 9, model_arg(id_));
  EXPECT_EQ(seen.status, 0);
  EXPECT_NE(std::find(seen.messages.begin(), seen.messages.end(), 1004), seen.messages.end());
  EXPECT_EQ(get_int(d_, id_, "Status"), QRX_OPTIMAL);
}

TEST_F(Catalogue, ErrorTextsAndParametersComeFromTheServerEnvironment) {
  // An unknown parameter: the local code, and routine 15 hands out the local text.
  const int rc = set_param(d_, e_, "NoSuchParam", "1");
  EXPECT_EQ(rc, QRXsetparam(env_, "NoSuchParam", "1"));
  RpcArgList me;
  me.add(kRpcInt, 1, &e_);
  ASSERT_EQ(d_.call(15, me, 1), 0);
  EXPECT_STREQ(d_.s(0), QRXgeterrormsg(env_));
  EXPECT_EQ(d_.type(0), kRpcString);
  // Routine 17 resets; a batch of parameter changes with flag 1 answers as one.
  ASSERT_EQ(d_.call(17, me, 1), 0);
  EXPECT_EQ(d_.i(0), 0);
  // Server-side settings are acknowledged and not applied.
  EXPECT_EQ(set_param(d_, e_, "WorkerPool", "elsewhere:1"), 0);
  EXPECT_EQ(set_param(d_, e_, "WorkerPassword", "secret"), 0);
  EXPECT_EQ(set_param(d_, e_, "ComputeServer", "elsewhere:1"), 0);
  for (const std::string& n : d_.notices()) EXPECT_EQ(n.find("secret"), std::string::npos) << n;
}

TEST_F(Catalogue, DerivedModelsCopiesAndFree) {
  // Routine 6 kind 0: a copy with its own id and environment id; its counts.
  const int kind = 0;
  RpcArgList a;
  a.add(kRpcInt, 1, &id_);
  a.add(kRpcInt, 1, &kind);
  ASSERT_EQ(d_.call(6, a, 11), 0);
  ASSERT_EQ(d_.i(0), 0);
  const int copy = d_.i(1);
  EXPECT_GT(copy, 0);
  EXPECT_NE(copy, id_);
  EXPECT_GT(d_.i(2), 0);
  EXPECT_EQ(d_.i(3), nc_);
  EXPECT_EQ(d_.i(4), nv_);
  // Routine 46: the data, the SOS constraints, the general-constraint count, the result.
  ASSERT_EQ(d_.call(46, two_ints(copy, 0), 18), 0);
  ASSERT_EQ(d_.i(0), 0);
  EXPECT_EQ(d_.i(1), nc_);
  EXPECT_EQ(d_.i(2), nv_);
  EXPECT_EQ(d_.type(5), kRpcLongArray) << "size arrays travel as 64-bit arrays";
  ASSERT_EQ(d_.await(5), 0);
  EXPECT_EQ(d_.i(0), 0);
  ASSERT_EQ(d_.await(1), 0);
  EXPECT_EQ(d_.i(0), 0);
  ASSERT_EQ(d_.await(1), 0);
  EXPECT_EQ(d_.i(0), 0);
  // Free it: later calls on it are refused, the original stays.
  ASSERT_EQ(d_.call(5, model_arg(copy), 0), 0);
  int status = 0;
  get_int(d_, copy, "NumVars", &status);
  EXPECT_EQ(status, QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(get_int(d_, id_, "NumVars"), nv_);
}

TEST_F(Catalogue, EnvironmentsEndWithWhatOwnsThem) {
  // A concurrent and a multi-objective environment of the model take parameters until
  // they are discarded; the model's own environment until the model is freed.
  for (const auto& [get, discard] : std::vector<std::pair<int, int>>{{34, 35}, {60, 61}}) {
    ASSERT_EQ(d_.call(get, two_ints(id_, get == 34 ? 1 : 0), 2), 0);
    ASSERT_EQ(d_.i(0), 0);
    const int sub = d_.i(1);
    EXPECT_GT(sub, 0);
    EXPECT_EQ(set_param(d_, sub, "MIPGap", "0.25"), 0);
    ASSERT_EQ(d_.call(discard, model_arg(id_), 0), 0);
    EXPECT_EQ(set_param(d_, sub, "MIPGap", "0.25"), QRX_ERROR_INVALID_ARGUMENT);
  }
  ASSERT_EQ(d_.call(34, two_ints(id_, 0), 2), 0);
  const int sub = d_.i(1);
  ASSERT_EQ(d_.call(5, model_arg(id_), 0), 0);
  EXPECT_EQ(set_param(d_, menv_, "MIPGap", "0.25"), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(set_param(d_, sub, "MIPGap", "0.25"), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(set_param(d_, e_, "MIPGap", "0.25"), 0);
}

TEST_F(Catalogue, DerivedEnvironmentsFreedByAResetFindNothing) {
  // A reset frees the model's concurrent and multi-objective environments: their ids
  // are refused until the slot is asked for again, which gives the same id.
  ASSERT_EQ(d_.call(34, two_ints(id_, 0), 2), 0);
  ASSERT_EQ(d_.i(0), 0);
  const int conc = d_.i(1);
  ASSERT_EQ(d_.call(60, two_ints(id_, 0), 2), 0);
  ASSERT_EQ(d_.i(0), 0);
  const int multi = d_.i(1);
  EXPECT_EQ(set_param(d_, conc, "MIPGap", "0.25"), 0);
  EXPECT_EQ(set_param(d_, multi, "MIPGap", "0.25"), 0);
  EXPECT_EQ(run_job(d_, 4, two_ints(id_, 1)).status, 0);
  EXPECT_EQ(set_param(d_, conc, "MIPGap", "0.25"), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(set_param(d_, multi, "MIPGap", "0.25"), QRX_ERROR_INVALID_ARGUMENT);
  ASSERT_EQ(d_.call(34, two_ints(id_, 0), 2), 0);
  ASSERT_EQ(d_.i(0), 0);
  EXPECT_EQ(d_.i(1), conc);
  EXPECT_EQ(set_param(d_, conc, "MIPGap", "0.25"), 0);
}

TEST_F(Catalogue, EnvironmentIndicesPastWhatCanExistAreRefused) {
  // An index past the cap would only grow a slot table (one past afiro's single
  // objective is made, as on a local model).
  struct Case {
    int routine, owner, index;
  };
  for (const Case& c : {Case{60, id_, 1024}, Case{60, id_, -1}, Case{60, id_, 1 << 30}, Case{71, e_, 1 << 30},
                        Case{71, e_, -1}}) {
    ASSERT_EQ(d_.call(c.routine, two_ints(c.owner, c.index), 2), 0);
    EXPECT_EQ(d_.i(0), QRX_ERROR_INDEX_OUT_OF_RANGE) << c.routine << " index " << c.index;
    EXPECT_EQ(d_.i(1), 0);
  }
  EXPECT_EQ(get_int(d_, id_, "NumVars"), nv_);
}

// Routine 38 as a client sends a basis file: codes, variable names, and the
// constraint names of the paired lines.
RpcArgList basis_entries(const int& model, const std::vector<int>& codes, const std::string& first,
                         const int& nsecond, const std::string& second, const int& n) {
  RpcArgList a;
  a.add(kRpcInt, 1, &model);
  a.add(kRpcInt, 1, &n);
  a.add(kRpcIntArray, static_cast<std::int64_t>(codes.size()), codes.data());
  a.add(kRpcBytes, static_cast<std::int64_t>(first.size()), first.data());
  a.add(kRpcInt, 1, &nsecond);
  a.add(kRpcBytes, static_cast<std::int64_t>(second.size()), second.data());
  return a;
}

TEST_F(Catalogue, BasisFileEntriesByNameReadAsTheFile) {
  ASSERT_EQ(QRXoptimize(local_), 0);
  EXPECT_EQ(run_job(d_, 9, model_arg(id_)).status, 0);
  char* name = nullptr;
  ASSERT_EQ(QRXgetstrattrelement(local_, "VarName", 3, &name), 0);
  const std::string v3 = name;
  ASSERT_EQ(QRXgetstrattrelement(local_, "VarName", 0, &name), 0);
  const std::string v0 = name;
  ASSERT_EQ(QRXgetstrattrelement(local_, "ConstrName", 2, &name), 0);
  const std::string c2 = name;
  const std::string nul(1, '\0');
  const std::vector<int> before = get_int_array(d_, id_, "VBasis", nv_);
  // Refused whole, the model's basis as it was.
  struct Bad {
    const char* what;
    std::vector<int> codes;
    std::string first;
    int nsecond;
    std::string second;
    int n;
    int status;
  };
  const std::vector<Bad> bad = {
      {"unknown code", {7}, v3 + nul, 0, "", 1, QRX_ERROR_FILE_READ},
      {"pair without its constraint", {1}, v3 + nul, 0, "", 1, QRX_ERROR_FILE_READ},
      {"constraint name left over", {0}, v3 + nul, 1, c2 + nul, 1, QRX_ERROR_FILE_READ},
      {"unknown variable", {0, -2}, v3 + nul + "nosuch" + nul, 0, "", 2, QRX_ERROR_FILE_READ},
      {"unknown constraint", {2}, v3 + nul, 1, "nosuch" + nul, 1, QRX_ERROR_FILE_READ},
      {"more constraint names than entries", {2}, v3 + nul, 2, c2 + nul + c2 + nul, 1, QRX_ERROR_INVALID_ARGUMENT},
      {"count without its codes", {0}, v3 + nul, 0, "", 2, QRX_ERROR_INVALID_ARGUMENT},
      {"fewer names than entries", {0, 0}, v3 + nul, 0, "", 2, QRX_ERROR_INVALID_ARGUMENT},
  };
  for (const Bad& b : bad) {
    ASSERT_EQ(d_.call(38, basis_entries(id_, b.codes, b.first, b.nsecond, b.second, b.n), 1), 0) << b.what;
    EXPECT_EQ(d_.i(0), b.status) << b.what;
    EXPECT_EQ(get_int_array(d_, id_, "VBasis", nv_), before) << b.what;
  }
  // XU, UL and LL as the local reader reads the same lines (a basis that takes effect
  // is compared end to end in tests/server).
  const std::string file = std::filesystem::temp_directory_path() / ("qrx-basis-" + std::to_string(::getpid()) + ".bas");
  std::ofstream(file) << " XU " << v3 << "  " << c2 << "\n UL " << v0 << "\n LL " << v3 << "\nENDATA\n";
  ASSERT_EQ(QRXread(local_, file.c_str()), 0);
  std::filesystem::remove(file);
  ASSERT_EQ(QRXupdatemodel(local_), 0);
  ASSERT_EQ(d_.call(38, basis_entries(id_, {2, -2, -1}, v3 + nul + v0 + nul + v3 + nul, 1, c2 + nul, 3), 1), 0);
  ASSERT_EQ(d_.i(0), 0);
  EXPECT_EQ(get_int_array(d_, id_, "VBasis", nv_), local_ints(local_, "VBasis", nv_));
  EXPECT_EQ(get_int_array(d_, id_, "CBasis", nc_), local_ints(local_, "CBasis", nc_));
}

TEST_F(Catalogue, TuningReadBacksAnswerNotAvailableInTheirShape) {
  // Reading tuning results (36) and a tuning trial (42) back are not built: the reply
  // count the client awaits, 10024, and a text naming what is missing.
  struct Case {
    int routine;
    RpcArgList args;
    int replies;
    const char* names;
  };
  const int first = 0;  // the arguments point at their values
  for (const Case& c :
       {Case{36, two_ints(id_, first), 3, "tuning results"}, Case{42, model_arg(id_), 2, "tuning trial"}}) {
    ASSERT_EQ(d_.call(c.routine, c.args, c.replies), 0) << c.routine;
    EXPECT_EQ(d_.i(0), QRX_ERROR_NOT_SUPPORTED) << c.routine;
    RpcArgList me;
    me.add(kRpcInt, 1, &e_);
    ASSERT_EQ(d_.call(15, me, 1), 0);
    EXPECT_NE(std::string(d_.s(0)).find(c.names), std::string::npos) << d_.s(0);
  }
}

TEST_F(Catalogue, WrittenFileStreamsBackByteForByte) {
  const char name[] = "../../model.lp.gz";
  RpcArgList a;
  a.add(kRpcInt, 1, &id_);
  a.add(kRpcString, sizeof name, name);
  ASSERT_EQ(d_.call(10, a, 1), 0);
  ASSERT_EQ(d_.i(0), 0);
  std::string streamed;
  for (;;) {
    int type = 0;
    std::int64_t count = 0, length = 0;
    void* payload = nullptr;
    ASSERT_EQ(rpc_read_socket_argument(d_.session(), &type, &count, &length, &payload, 0), 0);
    ASSERT_EQ(type, kRpcBytes);
    const std::string piece(static_cast<const char*>(payload), static_cast<std::size_t>(length));
    malloc_free(d_.session()->env, payload);
    if (piece == std::string(1, '\0')) break;
    streamed += piece;
  }
  ASSERT_EQ(d_.await(1), 0);
  EXPECT_EQ(d_.i(0), 0);
  const std::string path = d_.dir() + "/local.lp";
  ASSERT_EQ(QRXwrite(local_, path.c_str()), 0);
  std::ifstream in(path);
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(streamed, want.str());
  // Nothing was left behind, in the job directory or above it.
  EXPECT_FALSE(std::filesystem::exists(d_.dir() + "/model.lp"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(d_.dir()).parent_path() / "model.lp"));
}

TEST_F(Catalogue, FileParametersStayInTheJobDirectory) {
  const auto parent = std::filesystem::path(d_.dir()).parent_path();
  // Names of this job's own, so that nothing else in the parent can match them.
  const std::string tag = std::filesystem::path(d_.dir()).filename().string();
  const std::string log = "../" + tag + ".log", result = "../" + tag + ".sol";
  EXPECT_EQ(set_param(d_, e_, "LogFile", log.c_str()), 0);
  EXPECT_EQ(set_param(d_, menv_, "LogFile", log.c_str()), 0);
  // The model's own environment takes the result file.
  EXPECT_EQ(set_param(d_, menv_, "ResultFile", result.c_str()), 0);
  EXPECT_EQ(run_job(d_, 9, model_arg(id_)).status, 0);
  EXPECT_TRUE(std::filesystem::exists(d_.dir() + "/" + tag + ".sol"));
  EXPECT_TRUE(std::filesystem::exists(d_.dir() + "/" + tag + ".log"));
  EXPECT_GT(std::filesystem::file_size(d_.dir() + "/" + tag + ".log"), 0u) << "the solve logs to it";
  EXPECT_FALSE(std::filesystem::exists(parent / (tag + ".sol")));
  EXPECT_FALSE(std::filesystem::exists(parent / (tag + ".log")));
}

// The text of a file the job writes for a model (routine 10), as it streams back.
std::string written_file(JobDriver& d, int model, const char* name) {
  RpcArgList a;
  a.add(kRpcInt, 1, &model);
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(name)) + 1, name);
  EXPECT_EQ(d.call(10, a, 1), 0);
  if (d.i(0) != 0) return "";
  std::string streamed;
  for (;;) {
    int type = 0;
    std::int64_t count = 0, length = 0;
    void* payload = nullptr;
    if (rpc_read_socket_argument(d.session(), &type, &count, &length, &payload, 0) != 0) break;
    const std::string piece(static_cast<const char*>(payload), static_cast<std::size_t>(length));
    malloc_free(d.session()->env, payload);
    if (piece == std::string(1, '\0')) break;
    streamed += piece;
  }
  EXPECT_EQ(d.await(1), 0);
  return streamed;
}

TEST(JobThreads, TheThreadCapHoldsForEverySpellingAndAfterAReset) {
  JobDriver d(2);
  const int e = connect(d);
  QRXenv* env = nullptr;
  QRXmodel* local = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  ASSERT_EQ(QRXreadmodel(env, data("netlib/afiro.mps.gz").c_str(), &local), 0);
  int menv = 0;
  const int id = upload(d, e, local, &menv);
  QRXfreemodel(local);
  QRXfreeenv(env);
  ASSERT_GT(id, 0);
  // The value as the setter reads it: "1e3" is a thousand threads, not one.
  for (const char* value : {"1e3", "0", "3", "1e3"}) {
    EXPECT_EQ(set_param(d, menv, "Threads", value), 0) << value;
    EXPECT_NE(written_file(d, id, "p.prm").find("Threads  2"), std::string::npos) << value;
  }
  EXPECT_EQ(set_param(d, menv, "Threads", "1"), 0);
  EXPECT_NE(written_file(d, id, "p.prm").find("Threads  1"), std::string::npos);
  // Resetting the parameters (0 threads: all cores) keeps the cap.
  RpcArgList me;
  me.add(kRpcInt, 1, &menv);
  ASSERT_EQ(d.call(17, me, 1), 0);
  EXPECT_EQ(d.i(0), 0);
  EXPECT_NE(written_file(d, id, "p.prm").find("Threads  2"), std::string::npos);
}

TEST(JobThreads, CoreCountsAreCappedByTheJobsThreads) {
  JobDriver d(1);
  connect(d);
  const int none = 0;
  ASSERT_EQ(d.call(58, model_arg(none), 2), 0);
  EXPECT_EQ(d.i(0), 1);
  EXPECT_EQ(d.i(1), 1);
}

// ---------------------------------------------------------------- update blocks

// Forwards the block writer's calls to the job as the client's sender does.
int forward(void* usr, int, int routine, const RpcArgList* args) {
  return static_cast<JobDriver*>(usr)->send(routine, *args);
}

// Queued on the local model: a new column, a new row, a bound, a coefficient and a
// deleted row. The block goes to the job (one call each, or as one batch as a client
// with QUOR_PAR_BUFFERRPC sends it), the local update follows; both must then solve
// to the same point.
void block_round_trip(JobDriver& d_, QRXmodel* local_, const int& id_, bool batched) {
  if (batched) {
    ASSERT_EQ(QRXsetintparam(d_.env(), "QUOR_PAR_BUFFERRPC", 1), 0);
  }
  int ind[2] = {0, 3};
  double val[2] = {1.0, -2.0};
  ASSERT_EQ(QRXaddvar(local_, 2, ind, val, -1.5, 0.0, 10.0, 'C', "extra"), 0);
  int cind[3] = {0, 1, 2};
  double cval[3] = {1.0, 1.0, 1.0};
  ASSERT_EQ(QRXaddconstr(local_, 3, cind, cval, '<', 50.0, "cap"), 0);
  ASSERT_EQ(QRXsetdblattrelement(local_, "UB", 1, 40.0), 0);
  int crow[1] = {1}, ccol[1] = {1};
  double cnew[1] = {0.5};
  ASSERT_EQ(QRXchgcoeffs(local_, 1, crow, ccol, cnew), 0);
  int del[1] = {4};
  ASSERT_EQ(QRXdelconstrs(local_, 1, del), 0);
  rpc_set_capture(forward, &d_);
  const UpdateSink sink{static_cast<SolverModel*>(local_)->Env, nullptr, kRpcInt, &id_};
  const int wrc = updblock_write(static_cast<SolverModel*>(local_), sink);
  rpc_set_capture(nullptr, nullptr);
  ASSERT_EQ(wrc, 0);
  ASSERT_EQ(d_.await(15), 0);
  EXPECT_EQ(d_.routine(), 8);
  ASSERT_EQ(d_.i(0), 0);
  ASSERT_EQ(QRXupdatemodel(local_), 0);
  int nv = 0, nc = 0;
  ASSERT_EQ(QRXgetintattr(local_, "NumVars", &nv), 0);
  ASSERT_EQ(QRXgetintattr(local_, "NumConstrs", &nc), 0);
  EXPECT_EQ(d_.i(1), nc);
  EXPECT_EQ(d_.i(2), nv);
  ASSERT_EQ(QRXoptimize(local_), 0);
  EXPECT_EQ(run_job(d_, 9, model_arg(id_)).status, 0);
  double obj = 0;
  ASSERT_EQ(QRXgetdblattr(local_, "ObjVal", &obj), 0);
  EXPECT_EQ(get_dbl(d_, id_, "ObjVal"), obj);
  std::vector<double> x(nv);
  ASSERT_EQ(QRXgetdblattrarray(local_, "X", 0, nv, x.data()), 0);
  EXPECT_EQ(get_dbl_array(d_, id_, "X", nv), x);
}

TEST_F(Catalogue, UpdateBlockOfTheBlockWriterIsInstalled) { block_round_trip(d_, local_, id_, false); }

TEST_F(Catalogue, BatchedUpdateBlockIsInstalledAndAnswersWithItsOwnReply) {
  block_round_trip(d_, local_, id_, true);
}

TEST_F(Catalogue, BatchWithAReplyFlagAnswersAsOne) {
  // Two parameter changes in one routine 67 with flag 1: one reply, the first failure.
  struct Param {
    const char* name;
    const char* value;
  };
  const Param params[2] = {{"MIPGap", "0.5"}, {"NoSuchParam", "1"}};
  std::vector<int> routines{16, 16}, nargs{3, 3}, types, ints;
  std::vector<std::int64_t> counts;
  std::string bytes;
  for (const Param& p : params) {
    types.insert(types.end(), {kRpcInt, kRpcString, kRpcString});
    ints.push_back(e_);
    counts.push_back(1);
    for (const char* t : {p.name, p.value}) {
      bytes.append(t).push_back('\0');
      counts.push_back(static_cast<std::int64_t>(std::strlen(t)) + 1);
    }
  }
  const int flag = 1;
  RpcArgList a;
  a.add(kRpcInt, 1, &flag);
  a.add(kRpcIntArray, 2, routines.data());
  a.add(kRpcIntArray, 2, nargs.data());
  a.add(kRpcIntArray, 6, types.data());
  a.add(kRpcLongArray, 6, counts.data());
  a.add(kRpcBytes, static_cast<std::int64_t>(bytes.size()), bytes.data());
  a.add(kRpcIntArray, 2, ints.data());
  a.add(kRpcDoubleArray, 0, nullptr);
  a.add(kRpcLongArray, 0, nullptr);
  a.add(kRpcSizeArray, 0, nullptr);
  ASSERT_EQ(d_.send(67, a), 0);
  int routine = 0, n = 0, type = 0;
  std::int64_t count = 0, length = 0;
  void* payload = nullptr;
  ASSERT_EQ(rpc_read_socket_header(d_.session(), &routine, &n, 0), 0);
  EXPECT_EQ(routine, 67);
  ASSERT_EQ(n, 1);
  ASSERT_EQ(rpc_read_socket_argument(d_.session(), &type, &count, &length, &payload, 0), 0);
  rpc_swap_payload(type, payload, length);
  EXPECT_EQ(*static_cast<int*>(payload), QRXsetparam(env_, "NoSuchParam", "1"));
  malloc_free(d_.session()->env, payload);
  // Nothing else was answered: the next reply is that of the next call.
  EXPECT_EQ(get_int(d_, id_, "NumVars"), nv_);
}

TEST_F(Catalogue, ABatchWithACallThatCannotBeBatchedIsRefusedWhole) {
  // A parameter change and an attribute read (no batch carries one). Without the reply
  // flag the change is answered in its own shape and nothing else; with it, one 67.
  for (const int flag : {0, 1}) {
    const std::vector<int> routines{16, 13}, nargs{3, 0}, types{kRpcInt, kRpcString, kRpcString}, ints{e_};
    const std::vector<std::int64_t> counts{1, 7, 4};
    const std::string bytes("MIPGap\0" "0.5\0", 11);
    RpcArgList a;
    a.add(kRpcInt, 1, &flag);
    a.add(kRpcIntArray, 2, routines.data());
    a.add(kRpcIntArray, 2, nargs.data());
    a.add(kRpcIntArray, 3, types.data());
    a.add(kRpcLongArray, 3, counts.data());
    a.add(kRpcBytes, static_cast<std::int64_t>(bytes.size()), bytes.data());
    a.add(kRpcIntArray, 1, ints.data());
    a.add(kRpcDoubleArray, 0, nullptr);
    a.add(kRpcLongArray, 0, nullptr);
    a.add(kRpcSizeArray, 0, nullptr);
    ASSERT_EQ(d_.send(67, a), 0);
    int routine = 0, n = 0, type = 0;
    std::int64_t count = 0, length = 0;
    void* payload = nullptr;
    ASSERT_EQ(rpc_read_socket_header(d_.session(), &routine, &n, 0), 0);
    EXPECT_EQ(routine, flag == 1 ? 67 : 16);
    ASSERT_EQ(n, 1);
    ASSERT_EQ(rpc_read_socket_argument(d_.session(), &type, &count, &length, &payload, 0), 0);
    rpc_swap_payload(type, payload, length);
    EXPECT_EQ(*static_cast<int*>(payload), QRX_ERROR_INVALID_ARGUMENT);
    malloc_free(d_.session()->env, payload);
    // Nothing else was answered: the next reply is that of the next call.
    EXPECT_EQ(get_int(d_, id_, "NumVars"), nv_);
  }
}

TEST_F(Catalogue, GeneralConstraintsTravelInCopiesAndQueries) {
  // A max constraint added through an update block, then read back by routine 46 (in
  // the copy's general-constraint replies) and routine 59.
  int vars[2] = {1, 2};
  ASSERT_EQ(QRXaddgenconstrMax(local_, "gmax", 0, 2, vars, 0.5), 0);
  rpc_set_capture(forward, &d_);
  const UpdateSink sink{static_cast<SolverModel*>(local_)->Env, nullptr, kRpcInt, &id_};
  const int wrc = updblock_write(static_cast<SolverModel*>(local_), sink);
  rpc_set_capture(nullptr, nullptr);
  ASSERT_EQ(wrc, 0);
  ASSERT_EQ(d_.await(15), 0);
  ASSERT_EQ(d_.i(0), 0);
  EXPECT_EQ(d_.i(6), 1) << "NumGenConstrs";
  const auto check_record = [&] {
    ASSERT_EQ(d_.count(), 6);
    EXPECT_STREQ(d_.s(0), "gmax");
    EXPECT_EQ(d_.i(1), 0) << "max";
    EXPECT_EQ(d_.i(2), 0) << "result variable";
    EXPECT_EQ(d_.i(3), 2);
    EXPECT_EQ(d_.arr<int>(4), std::vector<int>({1, 2}));
    EXPECT_EQ(d_.d(5), 0.5);
  };
  ASSERT_EQ(d_.call(46, two_ints(id_, 0), 18), 0);
  ASSERT_EQ(d_.i(0), 0);
  ASSERT_EQ(d_.await(5), 0);
  ASSERT_EQ(d_.await(1), 0);
  ASSERT_EQ(d_.i(0), 1);
  ASSERT_EQ(d_.await(-1), 0);
  check_record();
  ASSERT_EQ(d_.await(1), 0);
  EXPECT_EQ(d_.i(0), 0);
  ASSERT_EQ(d_.call(59, two_ints(id_, 0), 1), 0);
  ASSERT_EQ(d_.i(0), 0);
  ASSERT_EQ(d_.await(-1), 0);
  check_record();
  ASSERT_EQ(d_.call(59, two_ints(id_, 1), 1), 0);
  EXPECT_EQ(d_.i(0), QRX_ERROR_INDEX_OUT_OF_RANGE);
}

TEST_F(Catalogue, UpdateBlockWithABadIndexIsRefusedAndChangesNothing) {
  const int one = 1, bad = nv_ + 5;
  const double v = 1.0;
  ASSERT_EQ(d_.send(7, model_arg(id_)), 0);
  // A bound change (106 layout is the installer's: count, indices, lower, upper) on a
  // variable the model does not have.
  RpcArgList b;
  b.add(kRpcInt, 1, &one);
  b.add(kRpcIntArray, 1, &bad);
  b.add(kRpcBytes, 1, "U");
  b.add(kRpcDoubleArray, 1, &v);
  ASSERT_EQ(d_.send(106, b), 0);
  ASSERT_EQ(d_.send(8, model_arg(id_)), 0);
  ASSERT_EQ(d_.await(15), 0);
  EXPECT_NE(d_.i(0), 0);
  EXPECT_EQ(get_int(d_, id_, "NumVars"), nv_);
  EXPECT_EQ(run_job(d_, 9, model_arg(id_)).status, 0);
}

// ---------------------------------------------------------------- MIP callbacks

class MipCallback : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
    ASSERT_EQ(QRXreadmodel(env_, data("miplib/p0033.mps.gz").c_str(), &local_), 0);
    ASSERT_EQ(QRXgetintattr(local_, "NumVars", &nv_), 0);
    e_ = connect(d_);
    set_param(d_, e_, "Threads", "1");
    id_ = upload(d_, e_, local_, &menv_);
    ASSERT_GT(id_, 0);
  }
  void TearDown() override {
    QRXfreemodel(local_);
    QRXfreeenv(env_);
  }
  // Sends routine 64 with the rows given (none: an empty answer).
  void lazy(const std::vector<std::vector<std::pair<int, double>>>& rows, char sense, std::vector<double> rhs) {
    const int n = static_cast<int>(rows.size());
    std::vector<std::int64_t> beg{0};
    std::vector<int> ind;
    std::vector<double> val;
    for (const auto& r : rows) {
      for (const auto& [j, v] : r) {
        ind.push_back(j);
        val.push_back(v);
      }
      beg.push_back(static_cast<std::int64_t>(ind.size()));
    }
    const std::int64_t nz = beg.back();
    const std::string senses(static_cast<std::size_t>(n), sense);
    RpcArgList a;
    a.add(kRpcInt, 1, &id_);
    a.add(kRpcInt, 1, &n);
    a.add(kRpcLong, 1, &nz);
    a.add(kRpcLongArray, n + 1, beg.data());
    a.add(kRpcIntArray, nz, ind.data());
    a.add(kRpcDoubleArray, nz, val.data());
    a.add(kRpcBytes, n, senses.data());
    a.add(kRpcDoubleArray, n, rhs.data());
    ASSERT_EQ(d_.send(64, a), 0);
  }
  JobDriver d_;
  QRXenv* env_ = nullptr;
  QRXmodel* local_ = nullptr;
  int e_ = 0, id_ = 0, nv_ = 0, menv_ = 0;
};

TEST_F(MipCallback, SolutionsComeWithMessagesAndALazyCutRemovesTheFirst) {
  EXPECT_EQ(set_param(d_, menv_, "LazyConstraints", "1"), 0);
  std::vector<double> first;
  std::vector<std::pair<int, double>> cut;
  double cut_rhs = 0;
  const JobSeen seen = run_job(d_, 9, model_arg(id_), [&](int r) {
    if (r != 1005) return;
    const std::vector<double> x = d_.arr<double>(10);
    EXPECT_EQ(static_cast<int>(x.size()), nv_);
    if (first.empty()) {
      // A no-good cut: this 0-1 point and no other.
      first = x;
      int ones = 0;
      for (int j = 0; j < nv_; ++j) {
        const bool one = x[j] > 0.5;
        cut.emplace_back(j, one ? 1.0 : -1.0);
        ones += one;
      }
      cut_rhs = ones - 1;
      lazy({cut}, '<', {cut_rhs});
    } else {
      lazy({}, '<', {});
    }
  });
  EXPECT_EQ(seen.status, 0);
  ASSERT_FALSE(first.empty()) << "no solution message";
  // Each message is a solution of the model: its rows hold.
  std::vector<double> lhs;
  for (const auto& x : seen.solutions) {
    double objx = 0;
    std::vector<double> c(nv_);
    ASSERT_EQ(QRXgetdblattrarray(local_, "Obj", 0, nv_, c.data()), 0);
    for (int j = 0; j < nv_; ++j) {
      objx += c[j] * x[j];
      EXPECT_NEAR(x[j], std::round(x[j]), 1e-6);
    }
    EXPECT_GE(objx, 3089.0 - 1e-6) << "no point is better than the optimum";
  }
  EXPECT_EQ(get_int(d_, id_, "Status"), QRX_OPTIMAL);
  const std::vector<double> x = get_dbl_array(d_, id_, "X", nv_);
  double act = 0;
  for (const auto& [j, v] : cut) act += v * x[j];
  EXPECT_LE(act, cut_rhs + 1e-6) << "the final point obeys the lazy cut";
}

TEST_F(MipCallback, SeveralThreadsReportInTurn) {
  EXPECT_EQ(set_param(d_, menv_, "Threads", "2"), 0);
  EXPECT_EQ(set_param(d_, menv_, "LazyConstraints", "1"), 0);
  int answered = 0;
  const JobSeen seen = run_job(d_, 9, model_arg(id_), [&](int r) {
    if (r != 1005) return;
    ++answered;
    lazy({}, '<', {});
  });
  EXPECT_EQ(seen.status, 0);
  EXPECT_GT(answered, 0);
  EXPECT_EQ(get_int(d_, id_, "Status"), QRX_OPTIMAL);
  EXPECT_NEAR(get_dbl(d_, id_, "ObjVal"), 3089.0, 1e-6);
}

TEST_F(MipCallback, TerminateDuringASolutionStopsTheSolveAfterItsCut) {
  EXPECT_EQ(set_param(d_, menv_, "LazyConstraints", "1"), 0);
  bool sent = false;
  std::vector<std::pair<int, double>> cut;
  double cut_rhs = 0;
  const JobSeen seen = run_job(d_, 9, model_arg(id_), [&](int r) {
    if (r != 1005) return;
    if (sent) {
      lazy({}, '<', {});
      return;
    }
    // The client's callback cut this point off and asked to stop: the client sends
    // the terminate first, then the rows.
    sent = true;
    const std::vector<double> x = d_.arr<double>(10);
    int ones = 0;
    for (int j = 0; j < nv_; ++j) {
      cut.emplace_back(j, x[j] > 0.5 ? 1.0 : -1.0);
      ones += x[j] > 0.5;
    }
    cut_rhs = ones - 1;
    ASSERT_EQ(d_.send(30, model_arg(id_)), 0);
    lazy({cut}, '<', {cut_rhs});
  });
  EXPECT_TRUE(sent);
  EXPECT_EQ(seen.status, 0);
  EXPECT_EQ(get_int(d_, id_, "Status"), kStatusInterrupted);
  // The cut point is no incumbent.
  if (get_int(d_, id_, "SolCount") > 0) {
    const std::vector<double> x = get_dbl_array(d_, id_, "X", nv_);
    double act = 0;
    for (const auto& [j, v] : cut) act += v * x[j];
    EXPECT_LE(act, cut_rhs + 1e-6);
  }
  // The job stays usable: a second solve runs to its end.
  EXPECT_EQ(run_job(d_, 9, model_arg(id_), [&](int r) {
              if (r == 1005) lazy({}, '<', {});
            }).status,
            0);
}

TEST_F(MipCallback, ATerminateRightAfterTheStartIsNotLost) {
  // The solve clears the model's stop flag as it starts; the request must outlast that.
  ASSERT_EQ(d_.send(9, model_arg(id_)), 0);
  ASSERT_EQ(d_.send(30, model_arg(id_)), 0);
  int status = -1;
  for (int turns = 0; turns < 1000000 && status < 0; ++turns) {
    ASSERT_EQ(d_.await(kRpcPoll), 0);
    if (d_.routine() == 9) status = d_.i(0);
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(get_int(d_, id_, "Status"), kStatusInterrupted);
}

TEST_F(MipCallback, ACallDuringTheJobIsAnsweredAfterItsFinalReply) {
  EXPECT_EQ(set_param(d_, menv_, "LazyConstraints", "1"), 0);
  bool asked = false;
  const JobSeen seen = run_job(d_, 9, model_arg(id_), [&](int r) {
    if (r != 1005) return;
    if (!asked) {
      // Not a request of the running job: it waits for the job's end.
      asked = true;
      const int type = 1;
      const char attr[] = "NumVars";
      RpcArgList a;
      a.add(kRpcInt, 1, &id_);
      a.add(kRpcInt, 1, &type);
      a.add(kRpcString, sizeof attr, attr);
      ASSERT_EQ(d_.send(13, a), 0);
    }
    lazy({}, '<', {});
  });
  EXPECT_EQ(seen.status, 0);
  ASSERT_TRUE(asked);
  ASSERT_EQ(d_.await(2), 0);
  EXPECT_EQ(d_.routine(), 13);
  EXPECT_EQ(d_.i(0), 0);
  EXPECT_EQ(d_.i(1), nv_);
}

TEST_F(MipCallback, AClientThatGoesAwayStopsTheJob) {
  EXPECT_EQ(set_param(d_, menv_, "LazyConstraints", "1"), 0);
  // The first solution message waits for its answer; the client closes instead.
  EXPECT_EQ(d_.send(9, model_arg(id_)), 0);
  for (;;) {
    ASSERT_EQ(d_.await(kRpcPoll), 0);
    if (d_.routine() == 1005) break;
    ASSERT_NE(d_.routine(), 9) << "the job ended before its first solution";
  }
  EXPECT_EQ(d_.finish(), kJobExitBroken);
}

TEST_F(MipCallback, JobNoticesFrameTheRunAndLogLinesTravelAsMessages) {
  set_param(d_, menv_, "OutputFlag", "1");
  const JobSeen seen = run_job(d_, 9, model_arg(id_));
  EXPECT_EQ(seen.status, 0);
  EXPECT_GT(seen.logs, 0);
  // The end notice follows the final reply on the other socket.
  std::vector<std::string> notices;
  for (int k = 0; k < 200; ++k) {
    notices = d_.notices();
    if (std::find(notices.begin(), notices.end(), "JOB,end,9,0\n") != notices.end()) break;
    usleep(10000);
  }
  const auto at = [&](const std::string& t) {
    return std::find(notices.begin(), notices.end(), t) - notices.begin();
  };
  EXPECT_LT(at("JOB,ready\n"), at("JOB,begin,9\n"));
  EXPECT_LT(at("JOB,begin,9\n"), static_cast<long>(notices.size()));
  EXPECT_LT(at("JOB,end,9,0\n"), static_cast<long>(notices.size()));
  // Outside the job log lines are forwarded; inside it they travel as messages only.
  EXPECT_EQ(at("MSG,Set parameter Threads to value 1\n"), 1);
  for (long k = at("JOB,begin,9\n"); k < at("JOB,end,9,0\n"); ++k)
    EXPECT_NE(notices[static_cast<std::size_t>(k)].rfind("MSG,", 0), 0u) << notices[static_cast<std::size_t>(k)];
}

// ---------------------------------------------------------------- malformed records

std::string be(std::uint64_t v, int bytes) {
  std::string out(static_cast<std::size_t>(bytes), '\0');
  for (int k = bytes - 1; k >= 0; --k) {
    out[static_cast<std::size_t>(k)] = static_cast<char>(v & 0xff);
    v >>= 8;
  }
  return out;
}
std::string head(std::uint64_t length, std::uint32_t type, std::uint64_t count) {
  return be(length, 8) + be(type, 4) + be(count + 2147483612ULL, 8);
}
std::string call_head(int routine, int nargs) { return head(12, static_cast<std::uint32_t>(routine), static_cast<std::uint64_t>(nargs)); }
std::string int_arg(int v) { return head(16, 1, 1) + be(static_cast<std::uint32_t>(v), 4); }
const std::string kEnd(8, '\0');

struct Malformed {
  const char* name;
  std::string bytes;
  bool close_after;
  int reply_routine;   // 0: no reply
  int reply_status;
  bool alive;
};

class MalformedRecord : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedRecord, AnswersWithAnErrorAndNeverReadsPastIt) {
  const Malformed& m = GetParam();
  JobDriver d;
  connect(d);
  d.raw(m.bytes);
  if (m.close_after) d.close_write();
  if (m.reply_routine != 0) {
    // Read as records: a batch's one-value answer is not what a wait for a batch takes.
    int routine = 0, nargs = 0, type = 0;
    std::int64_t count = 0, length = 0;
    void* payload = nullptr;
    ASSERT_EQ(rpc_read_socket_header(d.session(), &routine, &nargs, 0), 0);
    EXPECT_EQ(routine, m.reply_routine);
    ASSERT_GE(nargs, 1);
    ASSERT_EQ(rpc_read_socket_argument(d.session(), &type, &count, &length, &payload, 0), 0);
    ASSERT_EQ(type, kRpcInt);
    rpc_swap_payload(type, payload, length);
    EXPECT_EQ(*static_cast<int*>(payload), m.reply_status);
    malloc_free(d.session()->env, payload);
    for (int k = 1; k < nargs; ++k) {
      ASSERT_EQ(rpc_read_socket_argument(d.session(), &type, &count, &length, &payload, 0), 0);
      malloc_free(d.session()->env, payload);
    }
  }
  if (m.alive) {
    // The job goes on answering.
    connect(d);
    EXPECT_EQ(d.finish(), kJobExitDone);
  } else {
    EXPECT_EQ(d.finish(), kJobExitBroken);
  }
}

std::string twenty_six() {
  std::string s = call_head(13, 26);
  for (int k = 0; k < 26; ++k) s += int_arg(1);
  return s + kEnd;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MalformedRecord,
    ::testing::Values(
        Malformed{"TwentySixArguments", twenty_six(), false, 13, QRX_ERROR_INVALID_ARGUMENT, true},
        Malformed{"CountOfTwoToTheForty",
                  call_head(14, 1) + head(12 + (std::uint64_t{4} << 40), 7, std::uint64_t{1} << 40) + "abcd", false,
                  14, QRX_ERROR_NETWORK, false},
        Malformed{"TruncatedPayload", call_head(13, 1) + head(112, 6, 100) + "0123456789", true, 13,
                  QRX_ERROR_NETWORK, false},
        Malformed{"ScalarWithTwoValues", call_head(13, 1) + head(20, 1, 2) + "12345678" + kEnd, false, 13,
                  QRX_ERROR_NETWORK, false},
        Malformed{"StringWithoutItsNul",
                  call_head(13, 3) + int_arg(1) + int_arg(1) + head(15, 3, 3) + "abc" + kEnd, false, 13,
                  QRX_ERROR_INVALID_ARGUMENT, true},
        Malformed{"ThirtyOneArguments", call_head(13, 31), true, 0, 0, false},
        Malformed{"CallEndNotZero", call_head(66, 0) + be(1, 8), false, 66, QRX_ERROR_NETWORK, false},
        Malformed{"DeflatedGarbage", call_head(13, 1) + head(32, 107, 10) + std::string(20, 'x') + kEnd, false, 13,
                  QRX_ERROR_NETWORK, false},
        Malformed{"DeflatedClaimPastZlibsRatio",
                  call_head(13, 1) + head(32, 108, std::uint64_t{1} << 27) + std::string(20, 'x') + kEnd, false, 13,
                  QRX_ERROR_NETWORK, false},
        Malformed{"UnknownRoutine", call_head(999, 0) + kEnd, false, 999, QRX_ERROR_NOT_SUPPORTED, true},
        Malformed{"BatchPastItsPools",
                  call_head(67, 10) + int_arg(1) + head(16, 7, 1) + be(16, 4) + head(16, 7, 1) + be(3, 4) +
                      head(24, 7, 3) + be(1, 4) + be(3, 4) + be(3, 4) + head(36, 10, 3) + be(1, 8) + be(50, 8) +
                      be(50, 8) + head(12, 6, 0) + head(12, 7, 0) + head(12, 8, 0) + head(12, 10, 0) +
                      head(12, 10, 0) + kEnd,
                  false, 67, QRX_ERROR_INVALID_ARGUMENT, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Routine 3 whose arrays do not fit its counts: refused with 10003, nothing read past
// an array, and the job goes on.
TEST(NewModelChecks, DataThatDoesNotFitItsCountsIsRefused) {
  struct Variant {
    const char* name;
    int nv;
    std::vector<std::int64_t> beg;
    std::vector<int> len;
    int nind, nval;
    std::string names;
    std::string vtype = {};
  };
  const std::vector<Variant> variants{
      {"StartPastTheCoefficients", 2, {0, 2}, {1, 1}, 2, 2, ""},
      {"NegativeLength", 2, {0, 1}, {1, -1}, 2, 2, ""},
      {"CoefficientsWithoutValues", 2, {0, 1}, {1, 1}, 2, 0, ""},
      {"TooFewNames", 2, {0, 1}, {1, 1}, 2, 2, std::string("a\0", 2)},
      {"HugeCountWithoutData", 1 << 30, {}, {}, 0, 0, ""},
      {"MillionsWithoutData", 1 << 21, {}, {}, 0, 0, ""},
      // A byte per variable is too little to stand for the columns the job would make.
      {"MillionsBackedOnlyByTypes", 1 << 21, {}, {}, 0, 0, "", std::string(1 << 21, 'C')},
  };
  JobDriver d;
  const int e = connect(d);
  for (const Variant& v : variants) {
    const int nc = 1, sense_obj = 1, zero = 0;
    const double objcon = 0, rhs = 1;
    const std::vector<int> ind(static_cast<std::size_t>(v.nind), 0);
    const std::vector<double> val(static_cast<std::size_t>(v.nval), 1.0);
    const int nbeg = static_cast<int>(v.beg.size());
    RpcArgList a;
    a.add(kRpcInt, 1, &e);
    a.add(kRpcString, 2, "m");
    a.add(kRpcInt, 1, &v.nv);
    a.add(kRpcInt, 1, &nc);
    a.add(kRpcInt, 1, &sense_obj);
    a.add(kRpcDouble, 1, &objcon);
    a.add(kRpcDoubleArray, 0, nullptr);
    a.add(kRpcBytes, 1, "<");
    a.add(kRpcDoubleArray, 1, &rhs);
    a.add(kRpcSizeArray, nbeg, v.beg.data());
    a.add(kRpcIntArray, nbeg, v.len.data());
    a.add(kRpcIntArray, v.nind, ind.data());
    a.add(kRpcDoubleArray, v.nval, val.data());
    a.add(kRpcDoubleArray, 0, nullptr);
    a.add(kRpcDoubleArray, 0, nullptr);
    a.add(kRpcBytes, static_cast<std::int64_t>(v.vtype.size()), v.vtype.empty() ? nullptr : v.vtype.data());
    a.add(kRpcInt, 1, &zero);
    a.add(kRpcIntArray, 0, nullptr);
    a.add(kRpcIntArray, 0, nullptr);
    a.add(kRpcDoubleArray, 0, nullptr);
    a.add(kRpcBytes, static_cast<std::int64_t>(v.names.size()), v.names.data());
    a.add(kRpcBytes, 0, nullptr);
    ASSERT_EQ(d.call(3, a, 3), 0) << v.name;
    EXPECT_EQ(d.i(0), QRX_ERROR_INVALID_ARGUMENT) << v.name;
  }
  connect(d);
  EXPECT_EQ(d.finish(), kJobExitDone);
}

// Seeded mutations of a valid call stream (a model upload, an attribute read, an
// update block): whatever the bytes, the job answers or stops, and never reads or
// allocates past what the records bring.
TEST(MutatedCalls, NeverCrashTheJob) {
  // The valid stream, written once by the library's own stream writer.
  std::string valid;
  {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    QRXenv* env = nullptr;
    ASSERT_EQ(QRXemptyenv(&env), 0);
    ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env), 0);
    ClientSession* s = nullptr;
    ASSERT_EQ(session_create(env, &s), 0);
    ASSERT_EQ(sock_adopt(env, fds[0], &s->sock), 0);
    const int e = 1, m = 1, nv = 3, nc = 1, sense = 1, zero = 0, type = 2, one = 1;
    const double objcon = 0, obj[3] = {1, 2, 3}, rhs[1] = {4}, val[3] = {1, 1, 1}, lb[3] = {0, 0, 0},
                 ub[3] = {5, 5, 5};
    const std::int64_t beg[3] = {0, 1, 2};
    const int len[3] = {1, 1, 1}, ind[3] = {0, 0, 0};
    RpcArgList a;
    a.add(kRpcInt, 1, &e);
    a.add(kRpcString, 2, "m");
    a.add(kRpcInt, 1, &nv);
    a.add(kRpcInt, 1, &nc);
    a.add(kRpcInt, 1, &sense);
    a.add(kRpcDouble, 1, &objcon);
    a.add(kRpcDoubleArray, 3, obj);
    a.add(kRpcBytes, 1, ">");
    a.add(kRpcDoubleArray, 1, rhs);
    a.add(kRpcSizeArray, 3, beg);
    a.add(kRpcIntArray, 3, len);
    a.add(kRpcIntArray, 3, ind);
    a.add(kRpcDoubleArray, 3, val);
    a.add(kRpcDoubleArray, 3, lb);
    a.add(kRpcDoubleArray, 3, ub);
    a.add(kRpcBytes, 3, "CIC");
    a.add(kRpcInt, 1, &zero);
    a.add(kRpcIntArray, 0, nullptr);
    a.add(kRpcIntArray, 0, nullptr);
    a.add(kRpcDoubleArray, 0, nullptr);
    a.add(kRpcBytes, 6, "a\0b\0c");
    a.add(kRpcBytes, 2, "r");
    ASSERT_EQ(rpc_send_call(s, kRpcStream, 3, nullptr, &a), 0);
    RpcArgList g;
    g.add(kRpcInt, 1, &m);
    g.add(kRpcInt, 1, &type);
    g.add(kRpcString, 7, "ObjVal");
    ASSERT_EQ(rpc_send_call(s, kRpcStream, 13, nullptr, &g), 0);
    ASSERT_EQ(rpc_send_call(s, kRpcStream, 7, nullptr, &g), 0);
    RpcArgList b;
    b.add(kRpcInt, 1, &one);
    b.add(kRpcIntArray, 1, &zero);
    b.add(kRpcBytes, 1, "U");
    b.add(kRpcDoubleArray, 1, rhs);
    ASSERT_EQ(rpc_send_call(s, kRpcStream, 106, nullptr, &b), 0);
    RpcArgList mm;
    mm.add(kRpcInt, 1, &m);
    ASSERT_EQ(rpc_send_call(s, kRpcStream, 8, nullptr, &mm), 0);
    session_release(&s);
    char tmp[4096];
    for (ssize_t n; (n = ::read(fds[1], tmp, sizeof tmp)) > 0;) valid.append(tmp, static_cast<std::size_t>(n));
    close(fds[1]);
    QRXfreeenv(env);
  }
  ASSERT_GT(valid.size(), 200u);
  std::mt19937 rng(20261216);
  for (int round = 0; round < 60; ++round) {
    std::string bytes = valid;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < flips; ++k) {
      const std::size_t at = rng() % bytes.size();
      bytes[at] = static_cast<char>(rng() % 3 == 0 ? 0xff : rng() & 0xff);
    }
    if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
    JobDriver d;
    d.raw(bytes);
    d.close_write();
    (void)d.read_all(30);
    const int exit_code = d.finish();
    EXPECT_TRUE(exit_code == kJobExitDone || exit_code == kJobExitBroken) << "round " << round;
  }
}

}  // namespace
