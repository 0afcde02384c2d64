/*
 * Turns a job's routines into plain functions for the tests. The usual order is connect for an
 * environment id, upload for a model id, then parameter changes, run_job and attribute reads with
 * those ids. Each helper builds an argument list, sends it through the JobDriver and reads the
 * reply from the driver's slots, which the next awaited reply replaces. A failed exchange is
 * recorded as a test failure, while the job's own status is in many cases handed back to the
 * caller.
 */
#pragma once
// Client-side steps of the job tests: session set-up, model upload (routine 3 with a
// local model's data), parameter changes, attribute reads and a job run that reads the
// job's messages up to its final reply.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "job_driver.h"
#include "model/attributes.h"
#include "quorix_c.h"
#include "remote/rpcargs.h"

namespace jobhelp {

inline std::string data(const char* rel) { return std::string(QRX_TEST_DATA_DIR) + "/" + rel; }

// The session set-up a client makes: routine 66, then 65; the master's id.
inline int connect(jobtest::JobDriver& d) {
  // sizeof counts the closing NUL, which travels as part of a string; the strlen calls below add 1
  // for the same reason.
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

// The expectation covers only the exchange itself. The job's status for the change is returned, so
// a test can also ask for a refusal.
inline int set_param(jobtest::JobDriver& d, int env_id, const char* name, const char* value) {
  RpcArgList a;
  a.add(kRpcInt, 1, &env_id);
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(name)) + 1, name);
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(value)) + 1, value);
  EXPECT_EQ(d.call(16, a, 1), 0);
  return d.i(0);
}

// Routine 3 with the data of a local model, as the client's model creation sends it.
inline int upload(jobtest::JobDriver& d, int env_id, QRXmodel* m, int* model_env = nullptr) {
  int nv = 0, nc = 0, sense_obj = 1, nq = 0;
  double objcon = 0;
  EXPECT_EQ(QRXgetintattr(m, "NumVars", &nv), 0);
  EXPECT_EQ(QRXgetintattr(m, "NumConstrs", &nc), 0);
  EXPECT_EQ(QRXgetintattr(m, "ModelSense", &sense_obj), 0);
  EXPECT_EQ(QRXgetdblattr(m, "ObjCon", &objcon), 0);
  EXPECT_EQ(QRXgetq(m, &nq, nullptr, nullptr, nullptr), 0);
  size_t nnz = 0;
  // A first call without arrays fetches only the number of coefficients, which sizes ind and val
  // for the second call.
  EXPECT_EQ(QRXXgetvars(m, &nnz, nullptr, nullptr, nullptr, 0, nv), 0);
  std::vector<size_t> beg(nv + 1);
  std::vector<std::int64_t> beg64(nv);
  // The extra element in the coefficient and quadratic arrays keeps them non-empty for a model
  // with no such entries.
  std::vector<int> len(nv), ind(nnz + 1), qrow(nq + 1), qcol(nq + 1);
  std::vector<double> val(nnz + 1), obj(nv), lb(nv), ub(nv), rhs(nc), qval(nq + 1);
  std::vector<char> vtype(nv), sense(nc);
  EXPECT_EQ(QRXXgetvars(m, &nnz, beg.data(), ind.data(), val.data(), 0, nv), 0);
  for (int j = 0; j < nv; ++j) {
    beg64[j] = static_cast<std::int64_t>(beg[j]);
    // A column's length is the next column's start minus its own, and the last column ends at nnz.
    // Starts 0 and 2 with 5 coefficients give lengths 2 and 3.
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
  // Names are packed one after another, each closed by a NUL. An empty name still adds its NUL, so
  // the position in the block keeps matching the column or row index.
  for (char* n : vn) vblock.append(n ? n : "").push_back('\0');
  for (char* n : cn) cblock.append(n ? n : "").push_back('\0');
  char* model_name = nullptr;
  EXPECT_EQ(QRXgetstrattr(m, "ModelName", &model_name), 0);
  const std::string name_text = model_name ? model_name : "";
  const char* name = name_text.c_str();
  const std::int64_t nnz64 = static_cast<std::int64_t>(nnz);
  // The list keeps pointers to the values, so every local named here must live until the call
  // below has been sent. Arguments are identified by position, so their order must stay as it is.
  RpcArgList a;
  a.add(kRpcInt, 1, &env_id);
  a.add(kRpcString, static_cast<std::int64_t>(name_text.size()) + 1, name);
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
  // The reply holds the status, the model's id and the id of the model's own environment, in that
  // order.
  EXPECT_EQ(d.call(3, a, 3), 0);
  EXPECT_EQ(d.i(0), 0);
  if (model_env) *model_env = d.i(2);
  return d.i(1);
}

// What the client's wait does with the messages of a job, reduced to what tests look at.
struct JobSeen {
  // Stays -1 when the run ends without a final reply.
  int status = -1;
  int logs = 0;
  // Routine numbers of the messages in order of arrival, without the final reply.
  std::vector<int> messages;
  std::vector<std::vector<double>> solutions;
};

// Runs a job routine and reads its messages up to the final reply; on_message may
// answer a message (it sees the reply slots).
// The argument types of a job message, one letter each (d double, i int, s string,
// D double array, I int array), as the client's message reader takes them.
inline std::string expected_shape(int routine) {
  switch (routine) {
    case 1001: return "ds";
    case 1002: return "dddddiiddddidiiii";
    case 1003: return "dddddi";
    case 1004: return "didddd" "d";
    case 1005: return "ddddddiiiiD";
    case 1006: return "";
    case 1007: return "dii";
    // Within the range run_job expects, this is left for 1008.
    default: return "dI";
  }
}

inline std::string message_shape(const jobtest::JobDriver& d) {
  std::string out;
  for (int k = 0; k < d.count(); ++k) {
    switch (d.type(k)) {
      case kRpcDouble: out += 'd'; break;
      case kRpcInt: out += 'i'; break;
      case kRpcString: out += 's'; break;
      case kRpcDoubleArray: out += 'D'; break;
      case kRpcIntArray: out += 'I'; break;
      // No expected shape contains a question mark, so an unlisted type fails the comparison.
      default: out += '?'; break;
    }
  }
  // A multi-objective message may carry its solution as a fourth value.
  if (d.routine() == 1007 && out == "diiD") out = "dii";
  return out;
}

// Sends the routine, then polls until a reply carries the routine's own number; replies with other
// numbers are taken as messages, checked and recorded. The callback may send an answer but must
// not await a reply itself, since that would take messages away from this loop.
template <class OnMessage>
inline JobSeen run_job(jobtest::JobDriver& d, int routine, const RpcArgList& a, OnMessage on_message) {
  JobSeen seen;
  EXPECT_EQ(d.send(routine, a), 0);
  // The bound counts empty polls too, so a job that never finishes ends in a test failure and not
  // in an endless loop.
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
    EXPECT_EQ(message_shape(d), expected_shape(r)) << "message " << r;
    seen.messages.push_back(r);
    if (r == 1001) ++seen.logs;
    // Slot 10 is the double array that closes the 1005 shape, after six doubles and four integers.
    if (r == 1005) seen.solutions.push_back(d.arr<double>(10));
    on_message(r);
  }
  ADD_FAILURE() << "no final reply";
  return seen;
}

// Fits runs whose messages need no answer. With LazyConstraints set, a solution message waits for
// one, so those runs need the overload with a callback.
inline JobSeen run_job(jobtest::JobDriver& d, int routine, const RpcArgList& a) {
  return run_job(d, routine, a, [](int) {});
}

// Takes a reference because the list points at the id. A temporary works within the same full
// expression, but a list kept longer needs a variable that outlives it.
inline RpcArgList model_arg(const int& id) {
  RpcArgList a;
  a.add(kRpcInt, 1, &id);
  return a;
}

inline int get_int(jobtest::JobDriver& d, int model, const char* name, int* status = nullptr) {
  const int type = 1;
  RpcArgList a;
  a.add(kRpcInt, 1, &model);
  a.add(kRpcInt, 1, &type);
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(name)) + 1, name);
  EXPECT_EQ(d.call(13, a, 2), 0);
  if (status) *status = d.i(0);
  // Slot 1 is read only after status 0. Pass status where a failed read must be told apart from an
  // attribute whose value is -1.
  return d.i(0) == 0 ? d.i(1) : -1;
}

// Unlike get_int, a nonzero status is a test failure here, as in the array readers below.
inline double get_dbl(jobtest::JobDriver& d, int model, const char* name) {
  const int type = 2;
  RpcArgList a;
  a.add(kRpcInt, 1, &model);
  a.add(kRpcInt, 1, &type);
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(name)) + 1, name);
  EXPECT_EQ(d.call(13, a, 2), 0);
  EXPECT_EQ(d.i(0), 0) << name;
  return d.d(1);
}

inline std::vector<int> get_int_array(jobtest::JobDriver& d, int model, const char* name, int len) {
  const int type = 1, start = 0;
  RpcArgList a;
  a.add(kRpcInt, 1, &model);
  a.add(kRpcInt, 1, &type);
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(name)) + 1, name);
  a.add(kRpcInt, 1, &start);
  a.add(kRpcInt, 1, &len);
  // The sixth argument goes out as an empty array; start and len give the range.
  a.add(kRpcIntArray, 0, nullptr);
  EXPECT_EQ(d.call(14, a, 2), 0);
  EXPECT_EQ(d.i(0), 0) << name;
  return d.arr<int>(1);
}

inline std::vector<double> get_dbl_array(jobtest::JobDriver& d, int model, const char* name, int len) {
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
  // The size comes from the reply's element count and not from len, so comparing with a local
  // vector also checks how much was sent.
  return d.arr<double>(1);
}

inline std::vector<int> local_ints(QRXmodel* m, const char* name, int len) {
  std::vector<int> v(len);
  EXPECT_EQ(QRXgetintattrarray(m, name, 0, len, v.data()), 0);
  return v;
}


inline int is_available(jobtest::JobDriver& d, int model, const char* name) {
  RpcArgList a;
  a.add(kRpcInt, 1, &model);
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(name)) + 1, name);
  EXPECT_EQ(d.call(32, a, 1), 0);
  // This reply has no status; its single value is the answer, 1 or 0.
  return d.i(0);
}

// Both values are held by pointer, with the same lifetime rule as in model_arg.
inline RpcArgList two_ints(const int& a0, const int& a1) {
  RpcArgList a;
  a.add(kRpcInt, 1, &a0);
  a.add(kRpcInt, 1, &a1);
  return a;
}

// Row of an attribute in the attribute table (routine 73 names attributes by row).
inline int attr_row(const char* name) {
  for (int r = 0; r < attributes_count(); ++r)
    if (std::strcmp(attributes_def(r)->Name, name) == 0) return r;
  // No attribute has this name.
  return -1;
}

}  // namespace jobhelp
