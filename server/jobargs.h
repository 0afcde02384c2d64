#pragma once
// Reading a call's arguments and answering in a routine's reply shape, shared by the
// routine files of the job (jobroutines.cpp, jobmodels.cpp, jobqueries.cpp).
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "quorix_c.h"
#include "remote/rpc.h"
#include "remote/rpcargs.h"
#include "runtime/errors.h"
#include "server/jobint.h"

namespace jobargs {

// Reads a call's arguments by position, each checked for type and count; the first
// misfit marks the call bad.
struct In {
  JobCall& c;
  bool bad = false;
  bool fits(int k, int type, std::int64_t n) {
    // The 64-bit classes travel for the size classes.
    const int t = type == kRpcSize ? kRpcLong : type == kRpcSizeArray ? kRpcLongArray : type;
    if (k >= c.n || c.type[k] != t || c.count[k] != n || (n > 0 && !c.data[k])) {
      bad = true;
      return false;
    }
    return true;
  }
  int i(int k) { return fits(k, kRpcInt, 1) ? *static_cast<const int*>(c.data[k]) : 0; }
  double d(int k) { return fits(k, kRpcDouble, 1) ? *static_cast<const double*>(c.data[k]) : 0.0; }
  std::int64_t l(int k) { return fits(k, kRpcLong, 1) ? *static_cast<const std::int64_t*>(c.data[k]) : 0; }
  // A text (types 3 or 6) ending in its NUL; absent gives NULL when optional.
  const char* s(int k, bool optional = false) {
    if (k >= c.n || (c.type[k] != kRpcString && c.type[k] != kRpcBytes)) {
      bad = true;
      return nullptr;
    }
    if (c.count[k] == 0) {
      if (!optional) bad = true;
      return nullptr;
    }
    const auto* t = static_cast<const char*>(c.data[k]);
    if (!t || t[c.count[k] - 1] != '\0') {
      bad = true;
      return nullptr;
    }
    return t;
  }
  // Exactly n values of type, or (optional, or n = 0) none at all.
  template <class T>
  T* arr(int k, int type, std::int64_t n, bool optional) {
    if (k < c.n && c.count[k] == 0 && (optional || n == 0)) {
      fits(k, type, 0);
      return nullptr;
    }
    if (n < 0 || !fits(k, type, n)) {
      bad = true;
      return nullptr;
    }
    return static_cast<T*>(c.data[k]);
  }
  // The count of an array argument (its type checked), -1 when it is not there.
  std::int64_t count_of(int k, int type) {
    const int t = type == kRpcSizeArray ? kRpcLongArray : type;
    if (k >= c.n || c.type[k] != t) {
      bad = true;
      return -1;
    }
    return c.count[k];
  }
  bool exact(int n) const { return !bad && c.n == n; }
};

// A reply of n values: the status first, the rest zeros (the shape the client awaits).
inline int reply_status(Job& j, int routine, int status, int n) {
  static const int zero = 0;
  RpcArgList a;
  a.add(kRpcInt, 1, &status);
  for (int k = 1; k < n; ++k) a.add(kRpcInt, 1, &zero);
  return job_reply(j, routine, a);
}

// Records a refusal on env and answers with status code in the routine's shape.
inline int refuse(Job& j, SolverEnv* env, int routine, int n, int code, const char* fmt, const char* what = "") {
  errors_printf(env ? env : j.env, code, 1, fmt, what);
  return reply_status(j, routine, code, n);
}

inline int bad_args(Job& j, SolverEnv* env, JobCall& c, int n) {
  errors_printf(env ? env : j.env, QRX_ERROR_INVALID_ARGUMENT, 1, "Invalid arguments for routine %d", c.routine);
  return reply_status(j, c.routine, QRX_ERROR_INVALID_ARGUMENT, n);
}

inline int unknown_model(Job& j, JobCall& c, int n) {
  errors_printf(j.env, QRX_ERROR_INVALID_ARGUMENT, 1, "Unknown model for routine %d", c.routine);
  return reply_status(j, c.routine, QRX_ERROR_INVALID_ARGUMENT, n);
}

inline int not_built(Job& j, JobCall& c, int n, const char* what) {
  errors_printf(j.env, QRX_ERROR_NOT_SUPPORTED, 1, "%s is not available on this server", what);
  return reply_status(j, c.routine, QRX_ERROR_NOT_SUPPORTED, n);
}

inline const char* base_name(const char* path) {
  const char* b = std::strrchr(path, '/');
  return b ? b + 1 : path;
}

// A file name of the client as a path inside the job directory: its base name. false
// for a name that has none ("", ".", "..") or does not fit.
inline bool job_path(const Job& j, const char* name, char* out, std::size_t cap) {
  const char* b = base_name(name);
  if (!b[0] || std::strcmp(b, ".") == 0 || std::strcmp(b, "..") == 0) return false;
  const int n = std::snprintf(out, cap, "%s/%s", j.opt.job_dir, b);
  return n > 0 && static_cast<std::size_t>(n) < cap;
}

}  // namespace jobargs
