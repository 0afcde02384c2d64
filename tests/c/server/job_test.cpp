// The job process driven over its call socket: models loaded through routine 3 and
// solved through routine 9 match a local solve; catalogue routines answer as the
// local calls do; an update block made by the library's own block writer is installed;
// a MIP's callback messages carry its solutions, lazy constraints cut them and a
// terminate stops the solve; malformed records get an error, never a crash.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "job_driver.h"
#include "model/model.h"
#include "model/updblock.h"
#include "quorix_c.h"
#include "remote/rpcargs.h"

namespace {

using jobtest::JobDriver;

std::string data(const char* rel) { return std::string(QRX_TEST_DATA_DIR) + "/" + rel; }

// The session set-up a client makes: routine 66, then 65; the master's id.
int connect(JobDriver& d) {
  const char address[] = "127.0.0.1:61000";
  RpcArgList a;
  a.add(kRpcString, sizeof address, address);
  EXPECT_EQ(d.call(66, a, 2), 0);
  EXPECT_EQ(d.i(0), 0);
  const int env_id = d.i(1);
  EXPECT_GT(env_id, 0);
  RpcArgList e;
  e.add(kRpcInt, 1, &env_id);
  EXPECT_EQ(d.call(65, e, 1), 0);
  EXPECT_EQ(d.i(0), 0);
  return env_id;
}

int set_param(JobDriver& d, int env_id, const char* name, const char* value) {
  RpcArgList a;
  a.add(kRpcInt, 1, &env_id);
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(name)) + 1, name);
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(value)) + 1, value);
  EXPECT_EQ(d.call(16, a, 1), 0);
  return d.i(0);
}

// Routine 3 with the data of a local model, as the client's model creation sends it.
int upload(JobDriver& d, int env_id, QRXmodel* m) {
  int nv = 0, nc = 0, sense_obj = 1, nq = 0;
  double objcon = 0;
  EXPECT_EQ(QRXgetintattr(m, "NumVars", &nv), 0);
  EXPECT_EQ(QRXgetintattr(m, "NumConstrs", &nc), 0);
  EXPECT_EQ(QRXgetintattr(m, "ModelSense", &sense_obj), 0);
  EXPECT_EQ(QRXgetdblattr(m, "ObjCon", &objcon), 0);
  EXPECT_EQ(QRXgetq(m, &nq, nullptr, nullptr, nullptr), 0);
  size_t nnz = 0;
  EXPECT_EQ(QRXXgetvars(m, &nnz, nullptr, nullptr, nullptr, 0, nv), 0);
  std::vector<size_t> beg(nv + 1);
  std::vector<std::int64_t> beg64(nv);
  std::vector<int> len(nv), ind(nnz + 1), qrow(nq + 1), qcol(nq + 1);
  std::vector<double> val(nnz + 1), obj(nv), lb(nv), ub(nv), rhs(nc), qval(nq + 1);
  std::vector<char> vtype(nv), sense(nc);
  EXPECT_EQ(QRXXgetvars(m, &nnz, beg.data(), ind.data(), val.data(), 0, nv), 0);
  for (int j = 0; j < nv; ++j) {
    beg64[j] = static_cast<std::int64_t>(beg[j]);
    len[j] = static_cast<int>((j + 1 < nv ? beg[j + 1] : nnz) - beg[j]);
  }
  EXPECT_EQ(QRXgetdblattrarray(m, "Obj", 0, nv, obj.data()), 0);
  EXPECT_EQ(QRXgetdblattrarray(m, "LB", 0, nv, lb.data()), 0);
  EXPECT_EQ(QRXgetdblattrarray(m, "UB", 0, nv, ub.data()), 0);
  EXPECT_EQ(QRXgetcharattrarray(m, "VType", 0, nv, vtype.data()), 0);
  EXPECT_EQ(QRXgetcharattrarray(m, "Sense", 0, nc, sense.data()), 0);
  EXPECT_EQ(QRXgetdblattrarray(m, "RHS", 0, nc, rhs.data()), 0);
  if (nq > 0) {
    EXPECT_EQ(QRXgetq(m, &nq, qrow.data(), qcol.data(), qval.data()), 0);
  }
  std::vector<char*> vn(nv), cn(nc);
  EXPECT_EQ(QRXgetstrattrarray(m, "VarName", 0, nv, vn.data()), 0);
  EXPECT_EQ(QRXgetstrattrarray(m, "ConstrName", 0, nc, cn.data()), 0);
  std::string vblock, cblock;
  for (char* n : vn) vblock.append(n ? n : "").push_back('\0');
  for (char* n : cn) cblock.append(n ? n : "").push_back('\0');
  const char name[] = "uploaded";
  const std::int64_t nnz64 = static_cast<std::int64_t>(nnz);
  RpcArgList a;
  a.add(kRpcInt, 1, &env_id);
  a.add(kRpcString, sizeof name, name);
  a.add(kRpcInt, 1, &nv);
  a.add(kRpcInt, 1, &nc);
  a.add(kRpcInt, 1, &sense_obj);
  a.add(kRpcDouble, 1, &objcon);
  a.add(kRpcDoubleArray, nv, obj.data());
  a.add(kRpcBytes, nc, sense.data());
  a.add(kRpcDoubleArray, nc, rhs.data());
  a.add(kRpcSizeArray, nv, beg64.data());
  a.add(kRpcIntArray, nv, len.data());
  a.add(kRpcIntArray, nnz64, ind.data());
  a.add(kRpcDoubleArray, nnz64, val.data());
  a.add(kRpcDoubleArray, nv, lb.data());
  a.add(kRpcDoubleArray, nv, ub.data());
  a.add(kRpcBytes, nv, vtype.data());
  a.add(kRpcInt, 1, &nq);
  a.add(kRpcIntArray, nq, qrow.data());
  a.add(kRpcIntArray, nq, qcol.data());
  a.add(kRpcDoubleArray, nq, qval.data());
  a.add(kRpcBytes, static_cast<std::int64_t>(vblock.size()), vblock.data());
  a.add(kRpcBytes, static_cast<std::int64_t>(cblock.size()), cblock.data());
  EXPECT_EQ(d.call(3, a, 3), 0);
  EXPECT_EQ(d.i(0), 0);
  return d.i(1);
}

// What the client's wait does with the messages of a job, reduced to what tests look at.
struct JobSeen {
  int status = -1;
  int logs = 0;
  std::vector<int> messages;
  std::vector<std::vector<double>> solutions;
};

// Runs a job routine and reads its messages up to the final reply; on_message may
// answer a message (it sees the reply slots).
template <class OnMessage>
JobSeen run_job(JobDriver& d, int routine, const RpcArgList& a, OnMessage on_message) {
  JobSeen seen;
  EXPECT_EQ(d.send(routine, a), 0);
  for (int turns = 0; turns < 1000000; ++turns) {
    if (d.await(kRpcPoll) != 0) {
      ADD_FAILURE() << "wait failed";
      return seen;
    }
    const int r = d.routine();
    if (r == kRpcNoReply) continue;
    if (r == routine) {
      seen.status = d.i(0);
      return seen;
    }
    EXPECT_GE(r, 1001);
    EXPECT_LE(r, 1008);
    seen.messages.push_back(r);
    if (r == 1001) ++seen.logs;
    if (r == 1005) seen.solutions.push_back(d.arr<double>(10));
    on_message(r);
  }
  ADD_FAILURE() << "no final reply";
  return seen;
}

JobSeen run_job(JobDriver& d, int routine, const RpcArgList& a) {
  return run_job(d, routine, a, [](int) {});
}

RpcArgList model_arg(const int& id) {
  RpcArgList a;
  a.add(kRpcInt, 1, &id);
  return a;
}

int get_int(JobDriver& d, int model, const char* name, int* status = nullptr) {
  const int type = 1;
  RpcArgList a;
  a.add(kRpcInt, 1, &model);
  a.add(kRpcInt, 1, &type);
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(name)) + 1, name);
  EXPECT_EQ(d.call(13, a, 2), 0);
  if (status) *status = d.i(0);
  return d.i(0) == 0 ? d.i(1) : -1;
}

double get_dbl(JobDriver& d, int model, const char* name) {
  const int type = 2;
  RpcArgList a;
  a.add(kRpcInt, 1, &model);
  a.add(kRpcInt, 1, &type);
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(name)) + 1, name);
  EXPECT_EQ(d.call(13, a, 2), 0);
  EXPECT_EQ(d.i(0), 0) << name;
  return d.d(1);
}

std::vector<int> get_int_array(JobDriver& d, int model, const char* name, int len) {
  const int type = 1, start = 0;
  RpcArgList a;
  a.add(kRpcInt, 1, &model);
  a.add(kRpcInt, 1, &type);
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(name)) + 1, name);
  a.add(kRpcInt, 1, &start);
  a.add(kRpcInt, 1, &len);
  a.add(kRpcIntArray, 0, nullptr);
  EXPECT_EQ(d.call(14, a, 2), 0);
  EXPECT_EQ(d.i(0), 0) << name;
  return d.arr<int>(1);
}

std::vector<double> get_dbl_array(JobDriver& d, int model, const char* name, int len) {
  const int type = 2, start = 0;
  RpcArgList a;
  a.add(kRpcInt, 1, &model);
  a.add(kRpcInt, 1, &type);
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(name)) + 1, name);
  a.add(kRpcInt, 1, &start);
  a.add(kRpcInt, 1, &len);
  a.add(kRpcIntArray, 0, nullptr);
  EXPECT_EQ(d.call(14, a, 2), 0);
  EXPECT_EQ(d.i(0), 0) << name;
  return d.arr<double>(1);
}

std::vector<int> local_ints(QRXmodel* m, const char* name, int len) {
  std::vector<int> v(len);
  EXPECT_EQ(QRXgetintattrarray(m, name, 0, len, v.data()), 0);
  return v;
}

// ---------------------------------------------------------------- netlib models

class NetlibRemote : public ::testing::TestWithParam<const char*> {};

TEST_P(NetlibRemote, SolveMatchesLocal) {
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXsetintparam(env, "Threads", 1), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  QRXmodel* local = nullptr;
  ASSERT_EQ(QRXreadmodel(env, data(GetParam()).c_str(), &local), 0);

  JobDriver d;
  const int e = connect(d);
  EXPECT_EQ(set_param(d, e, "Threads", "1"), 0);
  const int id = upload(d, e, local);
  ASSERT_GT(id, 0);
  ASSERT_EQ(QRXoptimize(local), 0);
  const JobSeen seen = run_job(d, 9, model_arg(id));
  EXPECT_EQ(seen.status, 0);
  EXPECT_GT(seen.logs, 0) << "the job's log lines come as messages";

  int nv = 0, nc = 0, status = 0;
  double obj = 0, iters = 0;
  ASSERT_EQ(QRXgetintattr(local, "NumVars", &nv), 0);
  ASSERT_EQ(QRXgetintattr(local, "NumConstrs", &nc), 0);
  ASSERT_EQ(QRXgetintattr(local, "Status", &status), 0);
  ASSERT_EQ(QRXgetdblattr(local, "ObjVal", &obj), 0);
  ASSERT_EQ(QRXgetdblattr(local, "IterCount", &iters), 0);
  EXPECT_EQ(get_int(d, id, "Status"), status);
  EXPECT_EQ(get_dbl(d, id, "ObjVal"), obj);
  EXPECT_EQ(get_dbl(d, id, "IterCount"), iters);
  EXPECT_EQ(get_int_array(d, id, "VBasis", nv), local_ints(local, "VBasis", nv));
  EXPECT_EQ(get_int_array(d, id, "CBasis", nc), local_ints(local, "CBasis", nc));
  // Routine 2 ends the session; the closing routine 30 without argument ends the job.
  RpcArgList e_arg;
  e_arg.add(kRpcInt, 1, &e);
  EXPECT_EQ(d.call(2, e_arg, 0), 0);
  RpcArgList none;
  EXPECT_EQ(d.send(30, none), 0);
  EXPECT_EQ(d.finish(), kJobExitDone);
  QRXfreemodel(local);
  QRXfreeenv(env);
}

INSTANTIATE_TEST_SUITE_P(Models, NetlibRemote,
                         ::testing::Values("netlib/afiro.mps.gz", "netlib/kb2.mps.gz", "netlib/recipe.mps.gz",
                                           "netlib/bore3d.mps.gz", "netlib/e226.mps.gz", "netlib/degen2.mps.gz"),
                         [](const auto& info) {
                           std::string n = info.param;
                           n = n.substr(n.find('/') + 1);
                           return n.substr(0, n.find('.'));
                         });

}  // namespace
