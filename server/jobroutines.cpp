// The routine table of the job: each routine a client sends, run through the exported
// calls on the worker-side models, answered with exactly the reply the client awaits
// (count and order). Arguments are checked by type and count before use: an array's
// count must match what its use implies, a string must end inside its payload, and a
// bare count without the arrays that would carry it is bounded. A failure answers with
// the routine's own reply shape (status first, the other values zero) and leaves its
// text on the environment, where routine 15 fetches it.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "model/attributes.h"
#include "model/genconstrs.h"
#include "model/model.h"
#include "quorix_c.h"
#include "remote/rpcargs.h"
#include "remote/session.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/mutex.h"
#include "runtime/param.h"
#include "runtime/thread.h"
#include "runtime/paramdef.h"
#include "server/jobint.h"

namespace {

// A count that arrives without the arrays of its elements is bounded by this.
constexpr std::int64_t kBareCountMost = std::int64_t{1} << 24;
// Size of one streamed piece of a server-side file, and its end marker.
constexpr std::int64_t kFilePiece = 65536;
// Kinds of routine 6.
constexpr int kDerivedReply = 11;
// Replies of routine 46: the model, its SOS constraints, the general-constraint count.
constexpr int kCopyReply = 18;
constexpr int kSosReply = 5;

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
int reply_status(Job& j, int routine, int status, int n) {
  static const int zero = 0;
  RpcArgList a;
  a.add(kRpcInt, 1, &status);
  for (int k = 1; k < n; ++k) a.add(kRpcInt, 1, &zero);
  return job_reply(j, routine, a);
}

// Records a refusal on env and answers with status code in the routine's shape.
int refuse(Job& j, SolverEnv* env, int routine, int n, int code, const char* fmt, const char* what = "") {
  errors_printf(env ? env : j.env, code, 1, fmt, what);
  return reply_status(j, routine, code, n);
}

int bad_args(Job& j, SolverEnv* env, JobCall& c, int n) {
  errors_printf(env ? env : j.env, QRX_ERROR_INVALID_ARGUMENT, 1, "Invalid arguments for routine %d", c.routine);
  return reply_status(j, c.routine, QRX_ERROR_INVALID_ARGUMENT, n);
}

int unknown_model(Job& j, JobCall& c, int n) {
  errors_printf(j.env, QRX_ERROR_INVALID_ARGUMENT, 1, "Unknown model for routine %d", c.routine);
  return reply_status(j, c.routine, QRX_ERROR_INVALID_ARGUMENT, n);
}

int not_built(Job& j, JobCall& c, int n, const char* what) {
  errors_printf(j.env, QRX_ERROR_NOT_SUPPORTED, 1, "%s is not available on this server", what);
  return reply_status(j, c.routine, QRX_ERROR_NOT_SUPPORTED, n);
}

const char* base_name(const char* path) {
  const char* b = std::strrchr(path, '/');
  return b ? b + 1 : path;
}

// A file name of the client as a path inside the job directory: its base name. false
// for a name that has none ("", ".", "..") or does not fit.
bool job_path(const Job& j, const char* name, char* out, std::size_t cap) {
  const char* b = base_name(name);
  if (!b[0] || std::strcmp(b, ".") == 0 || std::strcmp(b, "..") == 0) return false;
  const int n = std::snprintf(out, cap, "%s/%s", j.opt.job_dir, b);
  return n > 0 && static_cast<std::size_t>(n) < cap;
}

bool is_param_file_name(const ParamEntry& e) {
  return e.slot == kParLogFile || ((e.flags & kParamLocalFiles) && e.type == kParamStr);
}

// ---- counts of a model, as the mirror of a client holds them ----

}  // namespace

void job_model_counts(SolverModel* m, int* v) noexcept {
  const ModelData* d = m->Data;
  v[0] = d->NumConstrs;
  v[1] = d->NumVars;
  v[2] = d->NumSOS;
  v[3] = d->NumQConstrs;
  v[4] = d->NumBilinear;
  v[5] = d->NumGenConstrs;
  v[6] = d->NumObj < 1 ? 1 : d->NumObj;
  v[7] = d->NumScenarios;
}

namespace {

// ---- the routines ----

int r_env_free(Job& j, JobCall& c) {
  // The session ends; the environment stays until the closing call or the end of stream.
  j.ended = true;
  RpcArgList none;
  (void)c;
  return job_reply(j, kJobEnvFree, none);
}

int r_new_model(Job& j, JobCall& c) {
  constexpr int n = 3;
  In in{c};
  SolverEnv* env = job_env(j, in.i(0));
  const char* name = in.s(1, true);
  const int nv = in.i(2), nc = in.i(3), objsense = in.i(4);
  const double objcon = in.d(5);
  if (in.bad || c.n != 22) return bad_args(j, env, c, n);
  if (!env) return refuse(j, nullptr, c.routine, n, QRX_ERROR_INVALID_ARGUMENT, "Unknown environment%s");
  if (nv < 0 || nc < 0) return bad_args(j, env, c, n);
  auto* obj = in.arr<double>(6, kRpcDoubleArray, nv, true);
  auto* sense = in.arr<char>(7, kRpcBytes, nc, true);
  auto* rhs = in.arr<double>(8, kRpcDoubleArray, nc, true);
  auto* vbeg = in.arr<std::int64_t>(9, kRpcSizeArray, nv, true);
  auto* vlen = in.arr<int>(10, kRpcIntArray, nv, true);
  const std::int64_t nnz = in.count_of(11, kRpcIntArray);
  auto* vind = in.arr<int>(11, kRpcIntArray, nnz, true);
  auto* vval = in.arr<double>(12, kRpcDoubleArray, nnz, true);
  auto* lb = in.arr<double>(13, kRpcDoubleArray, nv, true);
  auto* ub = in.arr<double>(14, kRpcDoubleArray, nv, true);
  auto* vtype = in.arr<char>(15, kRpcBytes, nv, true);
  const int nq = in.i(16);
  auto* qrow = in.arr<int>(17, kRpcIntArray, nq, false);
  auto* qcol = in.arr<int>(18, kRpcIntArray, nq, false);
  auto* qval = in.arr<double>(19, kRpcDoubleArray, nq, false);
  const std::int64_t vn_bytes = in.count_of(20, kRpcBytes), cn_bytes = in.count_of(21, kRpcBytes);
  if (in.bad || nq < 0) return bad_args(j, env, c, n);
  // Columns stay inside the coefficient arrays; a count comes with its data.
  if ((vbeg == nullptr) != (vlen == nullptr) || (nnz > 0 && (!vbeg || !vval))) return bad_args(j, env, c, n);
  for (int k = 0; vbeg && k < nv; ++k)
    if (vbeg[k] < 0 || vlen[k] < 0 || vbeg[k] > nnz || vlen[k] > nnz - vbeg[k]) return bad_args(j, env, c, n);
  if ((nv > kBareCountMost && !obj && !lb && !ub && !vtype && !vlen) ||
      (nc > kBareCountMost && !sense && !rhs))
    return refuse(j, env, c.routine, n, QRX_ERROR_INVALID_ARGUMENT, "Model size without model data%s");
  EnvBuffer<char*> vnames, cnames;
  if (vn_bytes > 0) {
    if (!vnames.alloc_zeroed(j.env, static_cast<std::size_t>(nv > 0 ? nv : 1))) return reply_status(j, c.routine, QRX_ERROR_OUT_OF_MEMORY, n);
    if (rpc_unpack_strings(nv, static_cast<char*>(c.data[20]), vn_bytes, vnames.data()) != 0) return bad_args(j, env, c, n);
  }
  if (cn_bytes > 0) {
    if (!cnames.alloc_zeroed(j.env, static_cast<std::size_t>(nc > 0 ? nc : 1))) return reply_status(j, c.routine, QRX_ERROR_OUT_OF_MEMORY, n);
    if (rpc_unpack_strings(nc, static_cast<char*>(c.data[21]), cn_bytes, cnames.data()) != 0) return bad_args(j, env, c, n);
  }
  // Senses and right-hand sides default as a creation call without them does.
  SolverModel* m = nullptr;
  int rc = QRXXloadmodel(env, &m, name, nv, nc, objsense, objcon, obj, sense, rhs,
                         reinterpret_cast<size_t*>(vbeg), vlen, vind, vval, lb, ub, vtype,
                         vn_bytes > 0 ? vnames.data() : nullptr, cn_bytes > 0 ? cnames.data() : nullptr);
  if (rc == 0 && nq > 0) {
    rc = QRXaddqpterms(m, nq, qrow, qcol, qval);
    if (rc == 0) rc = QRXupdatemodel(m);
    if (rc != 0) errors_printf(env, rc, 0, "%s", QRXgeterrormsg(m->Env));
  }
  int model_id = 0, env_id = 0;
  if (rc == 0) {
    model_id = job_add_model(j, m, &env_id);
    if (model_id == 0) rc = QRX_ERROR_OUT_OF_MEMORY;
  }
  if (rc != 0) {
    if (m) QRXfreemodel(m);
    return reply_status(j, c.routine, rc, n);
  }
  RpcArgList a;
  a.add(kRpcInt, 1, &rc);
  a.add(kRpcInt, 1, &model_id);
  a.add(kRpcInt, 1, &env_id);
  return job_reply(j, c.routine, a);
}

int r_free_model(Job& j, JobCall& c) {
  In in{c};
  const int id = in.i(0);
  if (in.exact(1)) job_free_model(j, id);
  RpcArgList none;
  return job_reply(j, c.routine, none);
}

// Routine 6 (every kind but the presolved model) and what the client awaits: status,
// new id, its environment id and eight counts.
}  // namespace

int job_reply_derived(Job& j, int routine, int status, SolverModel* made) noexcept {
  int v[8] = {};
  int id = 0, env_id = 0;
  if (status == 0 && made) {
    id = job_add_model(j, made, &env_id);
    if (id == 0) {
      QRXfreemodel(made);
      status = QRX_ERROR_OUT_OF_MEMORY;
    } else {
      job_model_counts(made, v);
    }
  }
  RpcArgList a;
  a.add(kRpcInt, 1, &status);
  a.add(kRpcInt, 1, &id);
  a.add(kRpcInt, 1, &env_id);
  for (int k = 0; k < 8; ++k) a.add(kRpcInt, 1, &v[k]);
  return job_reply(j, routine, a);
}

namespace {

int r_derived(Job& j, JobCall& c) {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  const int kind = in.i(1);
  if (!in.exact(2)) return bad_args(j, m ? m->Env : nullptr, c, kDerivedReply);
  if (!m) return unknown_model(j, c, kDerivedReply);
  SolverModel* made = nullptr;
  int rc = 0;
  switch (kind) {
    case 0:
      // A failed copy leaves its reason on the model's environment.
      made = QRXcopymodel(m);
      if (!made) rc = QRX_ERROR_OUT_OF_MEMORY;
      break;
    case 1: rc = QRXfixmodel(m, &made); break;
    case 2: rc = QRXrelaxmodel(m, &made); break;
    case 4: rc = QRXfeasibility(m, &made); break;
    case 5: rc = QRXlinearizemodel(m, &made); break;
    case 6: rc = QRXiismodel(m, &made); break;
    case 7: rc = QRXsinglescenariomodel(m, &made); break;
    case 8: rc = QRXdualmodel(m, &made); break;
    default:
      errors_printf(m->Env, QRX_ERROR_INVALID_ARGUMENT, 1, "Unknown derived model kind %d", kind);
      rc = QRX_ERROR_INVALID_ARGUMENT;
  }
  if (rc != 0 && made) {
    QRXfreemodel(made);
    made = nullptr;
  }
  return job_reply_derived(j, c.routine, rc, made);
}

// Routine 10: the file is written in the job directory under its base name (without
// a compression suffix: the client compresses its own copy), then streamed as text.
int r_write_file(Job& j, JobCall& c) {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  const char* name = in.s(1);
  if (!in.exact(2) || !name) return bad_args(j, m ? m->Env : nullptr, c, 1);
  if (!m) return unknown_model(j, c, 1);
  char plain[1024];
  std::snprintf(plain, sizeof plain, "%s", base_name(name));
  for (const char* suffix : {".gz", ".bz2", ".zip", ".7z"}) {
    const std::size_t n = std::strlen(plain), k = std::strlen(suffix);
    if (n > k && strcasecmp(plain + n - k, suffix) == 0) plain[n - k] = '\0';
  }
  char path[2048];
  if (!job_path(j, plain, path, sizeof path))
    return refuse(j, m->Env, c.routine, 1, QRX_ERROR_FILE_WRITE, "Unable to write to file '%s'", name);
  const int rc = QRXwrite(m, path);
  if (int r = job_reply_int(j, c.routine, rc); r != 0 || rc != 0) {
    unlink(path);
    return r;
  }
  std::FILE* f = std::fopen(path, "rb");
  EnvBuffer<char> piece;
  int status = 0;
  if (!f || !piece.alloc_zeroed(j.env, static_cast<std::size_t>(kFilePiece))) status = f ? QRX_ERROR_OUT_OF_MEMORY : QRX_ERROR_FILE_WRITE;
  mutex_lock(j.send_mutex);
  int sent = 0;
  while (status == 0 && sent == 0) {
    const std::size_t got = std::fread(piece.data(), 1, static_cast<std::size_t>(kFilePiece), f);
    if (got == 0) break;
    sent = rpc_put_argument(j.out, kRpcBytes, static_cast<std::int64_t>(got), piece.data());
  }
  // The end of the stream: one NUL byte.
  const char nul = '\0';
  if (sent == 0) sent = rpc_put_argument(j.out, kRpcBytes, 1, &nul);
  if (sent == 0) sent = rpc_flush_buffer(j.out);
  if (sent != 0) j.out->send_fill = 0;
  mutex_unlock(j.send_mutex);
  if (f) std::fclose(f);
  unlink(path);
  if (sent != 0) {
    j.broken = true;
    return QRX_ERROR_NETWORK;
  }
  return job_reply_int(j, c.routine, status);
}

// Routine 13: one scalar attribute by name and type.
int attr_value(Job& j, int routine, SolverModel* m, int type, const char* name) {
  int status = 0;
  RpcArgList a;
  char cv = 0;
  int iv = 0;
  double dv = 0.0;
  char* sv = nullptr;
  switch (type) {
    case kAttrChar:
      // No model-wide attribute holds a character.
      errors_printf(m->Env, QRX_ERROR_UNKNOWN_ATTRIBUTE, 1, "Unknown attribute '%s'", name);
      status = QRX_ERROR_UNKNOWN_ATTRIBUTE;
      a.add(kRpcInt, 1, &status);
      a.add(kRpcChar, 1, &cv);
      break;
    case kAttrInt: status = QRXgetintattr(m, name, &iv); a.add(kRpcInt, 1, &status); a.add(kRpcInt, 1, &iv); break;
    case kAttrDbl: status = QRXgetdblattr(m, name, &dv); a.add(kRpcInt, 1, &status); a.add(kRpcDouble, 1, &dv); break;
    case kAttrStr: {
      status = QRXgetstrattr(m, name, &sv);
      a.add(kRpcInt, 1, &status);
      const char* t = status == 0 && sv ? sv : "";
      a.add(kRpcString, static_cast<std::int64_t>(std::strlen(t)) + 1, t);
      break;
    }
    default:
      return refuse(j, m->Env, routine, 2, QRX_ERROR_INVALID_ARGUMENT, "Unknown attribute type%s");
  }
  if (status != 0) return reply_status(j, routine, status, 2);
  return job_reply(j, routine, a);
}

int r_get_attr(Job& j, JobCall& c) {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  const int type = in.i(1);
  const char* name = in.s(2);
  if (!in.exact(3) || !name) return bad_args(j, m ? m->Env : nullptr, c, 2);
  if (!m) return unknown_model(j, c, 2);
  return attr_value(j, c.routine, m, type, name);
}

// Routine 14 and the array part of 73: len values from start, or at the indices of list.
int attr_array(Job& j, int routine, SolverModel* m, int type, const char* name, int start, int len, int* list) {
  if (len < 0 || type < kAttrChar || type > kAttrStr)
    return refuse(j, m->Env, routine, 2, QRX_ERROR_INVALID_ARGUMENT, "Invalid attribute request%s");
  static constexpr int kWidth[] = {1, 4, 8, sizeof(char*)};
  // Never more values than the model has objects of any kind.
  const ModelData* d = m->Data;
  std::int64_t most = d->NumVars;
  for (std::int64_t v : {std::int64_t{d->NumConstrs}, std::int64_t{d->NumSOS}, std::int64_t{d->NumQConstrs},
                         std::int64_t{d->NumGenConstrs}})
    if (v > most) most = v;
  if (len > most) return refuse(j, m->Env, routine, 2, QRX_ERROR_INDEX_OUT_OF_RANGE, "Attribute length out of range%s");
  EnvBuffer<char> values;
  if (!values.alloc_zeroed(j.env, static_cast<std::size_t>(len > 0 ? len : 1) * kWidth[type]))
    return reply_status(j, routine, QRX_ERROR_OUT_OF_MEMORY, 2);
  int status = 0;
  void* v = values.data();
  switch (type) {
    case kAttrChar:
      status = list ? QRXgetcharattrlist(m, name, len, list, static_cast<char*>(v))
                    : QRXgetcharattrarray(m, name, start, len, static_cast<char*>(v));
      break;
    case kAttrInt:
      status = list ? QRXgetintattrlist(m, name, len, list, static_cast<int*>(v))
                    : QRXgetintattrarray(m, name, start, len, static_cast<int*>(v));
      break;
    case kAttrDbl:
      status = list ? QRXgetdblattrlist(m, name, len, list, static_cast<double*>(v))
                    : QRXgetdblattrarray(m, name, start, len, static_cast<double*>(v));
      break;
    default:
      status = list ? QRXgetstrattrlist(m, name, len, list, static_cast<char**>(v))
                    : QRXgetstrattrarray(m, name, start, len, static_cast<char**>(v));
      break;
  }
  if (status != 0) return reply_status(j, routine, status, 2);
  RpcArgList a;
  a.add(kRpcInt, 1, &status);
  if (type == kAttrStr) {
    std::int64_t size = 0;
    char* block = nullptr;
    if (rpc_pack_strings(j.env, len, static_cast<const char* const*>(v), &size, &block) != 0)
      return reply_status(j, routine, QRX_ERROR_OUT_OF_MEMORY, 2);
    a.add(kRpcBytes, size, block);
    const int rc = job_reply(j, routine, a);
    malloc_free(j.env, block);
    return rc;
  }
  static constexpr int kWire[] = {kRpcBytes, kRpcIntArray, kRpcDoubleArray};
  a.add(kWire[type], len, v);
  return job_reply(j, routine, a);
}

int r_get_attr_array(Job& j, JobCall& c) {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  const int type = in.i(1);
  const char* name = in.s(2);
  const int start = in.i(3), len = in.i(4);
  int* list = in.arr<int>(5, kRpcIntArray, len, true);
  if (!in.exact(6) || !name) return bad_args(j, m ? m->Env : nullptr, c, 2);
  if (!m) return unknown_model(j, c, 2);
  return attr_array(j, c.routine, m, type, name, start, len, list);
}

// Routine 73: one reply per attribute row, as 13 (a model attribute) or 14 (all elements).
int r_fetch_attrs(Job& j, JobCall& c) {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  const int count = in.i(1);
  const int* rows = in.arr<int>(2, kRpcIntArray, count, false);
  if (!in.exact(3) || count < 0 || count > attributes_count()) {
    // The client awaits one reply per row it asked for: as many refusals, when that
    // count is one a client could have sent.
    const int n = count >= 0 && count <= attributes_count() && c.n >= 2 ? count : 1;
    for (int k = 0; k < n; ++k)
      if (int rc = bad_args(j, m ? m->Env : nullptr, c, 2); rc != 0) return rc;
    return 0;
  }
  for (int k = 0; k < count; ++k) {
    const int row = rows[k];
    int rc = 0;
    if (!m) {
      rc = unknown_model(j, c, 2);
    } else if (row < 0 || row >= attributes_count()) {
      rc = refuse(j, m->Env, c.routine, 2, QRX_ERROR_UNKNOWN_ATTRIBUTE, "Unknown attribute%s");
    } else {
      const AttrDef* def = attributes_def(row);
      if (def->Kind == kKindModel) {
        rc = attr_value(j, c.routine, m, def->Type, def->Name);
      } else {
        const ModelData* d = m->Data;
        const int n = def->Kind == kKindVar ? d->NumVars : def->Kind == kKindConstr ? d->NumConstrs
                      : def->Kind == kKindSOS ? d->NumSOS : def->Kind == kKindQConstr ? d->NumQConstrs
                                                                                       : d->NumGenConstrs;
        rc = attr_array(j, c.routine, m, def->Type, def->Name, 0, n, nullptr);
      }
    }
    if (rc != 0) return rc;
  }
  return 0;
}

int r_error_text(Job& j, JobCall& c) {
  In in{c};
  SolverEnv* env = job_env(j, in.i(0));
  if (!in.exact(1) || !env) env = j.env;
  const char* text = QRXgeterrormsg(env);
  if (!text) text = "";
  RpcArgList a;
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(text)) + 1, text);
  return job_reply(j, c.routine, a);
}

int r_set_param(Job& j, JobCall& c, bool reply) {
  In in{c};
  SolverEnv* env = job_env(j, in.i(0));
  const char* name = in.s(1);
  const char* value = in.s(2);
  int rc = 0;
  if (!in.exact(3) || !name || !value) {
    errors_printf(env ? env : j.env, QRX_ERROR_INVALID_ARGUMENT, 1, "Invalid arguments for routine %d", c.routine);
    rc = QRX_ERROR_INVALID_ARGUMENT;
  } else if (!env) {
    errors_printf(j.env, QRX_ERROR_INVALID_ARGUMENT, 1, "Unknown environment for parameter %s", name);
    rc = QRX_ERROR_INVALID_ARGUMENT;
  } else {
    rc = job_set_param(j, env, name, value);
  }
  return reply ? job_reply_int(j, c.routine, rc) : 0;
}

int r_env_status(Job& j, JobCall& c, int (*fn)(QRXenv*)) {
  In in{c};
  SolverEnv* env = job_env(j, in.i(0));
  if (!in.exact(1) || !env) return bad_args(j, env, c, 1);
  return job_reply_int(j, c.routine, fn(env));
}

int r_getcoeff(Job& j, JobCall& c) {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  const int row = in.i(1), col = in.i(2);
  if (!in.exact(3)) return bad_args(j, m ? m->Env : nullptr, c, 2);
  if (!m) return unknown_model(j, c, 2);
  double v = 0.0;
  const int rc = QRXgetcoeff(m, row, col, &v);
  if (rc != 0) return reply_status(j, c.routine, rc, 2);
  RpcArgList a;
  a.add(kRpcInt, 1, &rc);
  a.add(kRpcDouble, 1, &v);
  return job_reply(j, c.routine, a);
}

// Routines 19 (rows) and 20 (columns): start, length, want.
int r_get_matrix(Job& j, JobCall& c, bool rows) {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  const int start = in.i(1), len = in.i(2), want = in.i(3);
  if (!in.exact(4)) return bad_args(j, m ? m->Env : nullptr, c, 5);
  if (!m) return unknown_model(j, c, 5);
  const int total = rows ? m->Data->NumConstrs : m->Data->NumVars;
  if (len < 0 || start < 0 || len > total || start > total - len)
    return refuse(j, m->Env, c.routine, 5, QRX_ERROR_INDEX_OUT_OF_RANGE, "Index out of range%s");
  size_t nz = 0;
  int rc = rows ? QRXXgetconstrs(m, &nz, nullptr, nullptr, nullptr, start, len)
                : QRXXgetvars(m, &nz, nullptr, nullptr, nullptr, start, len);
  if (rc != 0) return reply_status(j, c.routine, rc, 5);
  EnvBuffer<size_t> beg;
  EnvBuffer<int> ind;
  EnvBuffer<double> val;
  if (want && (!beg.alloc_zeroed(j.env, static_cast<std::size_t>(len) + 1) || !ind.alloc_zeroed(j.env, nz + 1) ||
               !val.alloc_zeroed(j.env, nz + 1)))
    return reply_status(j, c.routine, QRX_ERROR_OUT_OF_MEMORY, 5);
  if (want) {
    rc = rows ? QRXXgetconstrs(m, &nz, beg.data(), ind.data(), val.data(), start, len)
              : QRXXgetvars(m, &nz, beg.data(), ind.data(), val.data(), start, len);
    if (rc != 0) return reply_status(j, c.routine, rc, 5);
  }
  const auto nz64 = static_cast<std::int64_t>(nz);
  RpcArgList a;
  a.add(kRpcInt, 1, &rc);
  a.add(kRpcLong, 1, &nz64);
  a.add(kRpcLongArray, want ? len : 0, beg.data());
  a.add(kRpcIntArray, want ? nz64 : 0, ind.data());
  a.add(kRpcDoubleArray, want ? nz64 : 0, val.data());
  return job_reply(j, c.routine, a);
}

int r_getsos(Job& j, JobCall& c) {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  const int start = in.i(1), len = in.i(2), want = in.i(3);
  if (!in.exact(4)) return bad_args(j, m ? m->Env : nullptr, c, 6);
  if (!m) return unknown_model(j, c, 6);
  if (len < 0 || start < 0 || len > m->Data->NumSOS || start > m->Data->NumSOS - len)
    return refuse(j, m->Env, c.routine, 6, QRX_ERROR_INDEX_OUT_OF_RANGE, "Index out of range%s");
  int nz = 0;
  int rc = QRXgetsos(m, &nz, nullptr, nullptr, nullptr, nullptr, start, len);
  if (rc != 0) return reply_status(j, c.routine, rc, 6);
  EnvBuffer<int> types, beg, ind;
  EnvBuffer<double> wt;
  if (want && (!types.alloc_zeroed(j.env, static_cast<std::size_t>(len) + 1) ||
               !beg.alloc_zeroed(j.env, static_cast<std::size_t>(len) + 1) ||
               !ind.alloc_zeroed(j.env, static_cast<std::size_t>(nz) + 1) ||
               !wt.alloc_zeroed(j.env, static_cast<std::size_t>(nz) + 1)))
    return reply_status(j, c.routine, QRX_ERROR_OUT_OF_MEMORY, 6);
  if (want && (rc = QRXgetsos(m, &nz, types.data(), beg.data(), ind.data(), wt.data(), start, len)) != 0)
    return reply_status(j, c.routine, rc, 6);
  RpcArgList a;
  a.add(kRpcInt, 1, &rc);
  a.add(kRpcInt, 1, &nz);
  a.add(kRpcIntArray, want ? len : 0, types.data());
  a.add(kRpcIntArray, want ? len : 0, beg.data());
  a.add(kRpcIntArray, want ? nz : 0, ind.data());
  a.add(kRpcDoubleArray, want ? nz : 0, wt.data());
  return job_reply(j, c.routine, a);
}

int r_getq(Job& j, JobCall& c) {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  const int want = in.i(1);
  if (!in.exact(2)) return bad_args(j, m ? m->Env : nullptr, c, 5);
  if (!m) return unknown_model(j, c, 5);
  int nq = 0;
  int rc = QRXgetq(m, &nq, nullptr, nullptr, nullptr);
  if (rc != 0) return reply_status(j, c.routine, rc, 5);
  EnvBuffer<int> qr, qc;
  EnvBuffer<double> qv;
  if (want && (!qr.alloc_zeroed(j.env, static_cast<std::size_t>(nq) + 1) ||
               !qc.alloc_zeroed(j.env, static_cast<std::size_t>(nq) + 1) ||
               !qv.alloc_zeroed(j.env, static_cast<std::size_t>(nq) + 1)))
    return reply_status(j, c.routine, QRX_ERROR_OUT_OF_MEMORY, 5);
  if (want && (rc = QRXgetq(m, &nq, qr.data(), qc.data(), qv.data())) != 0) return reply_status(j, c.routine, rc, 5);
  RpcArgList a;
  a.add(kRpcInt, 1, &rc);
  a.add(kRpcInt, 1, &nq);
  a.add(kRpcIntArray, want ? nq : 0, qr.data());
  a.add(kRpcIntArray, want ? nq : 0, qc.data());
  a.add(kRpcDoubleArray, want ? nq : 0, qv.data());
  return job_reply(j, c.routine, a);
}

int r_getqconstr(Job& j, JobCall& c) {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  const int qc = in.i(1), want = in.i(2);
  if (!in.exact(3)) return bad_args(j, m ? m->Env : nullptr, c, 8);
  if (!m) return unknown_model(j, c, 8);
  int nl = 0, nq = 0;
  int rc = QRXgetqconstr(m, qc, &nl, nullptr, nullptr, &nq, nullptr, nullptr, nullptr);
  if (rc != 0) return reply_status(j, c.routine, rc, 8);
  EnvBuffer<int> li, qr, qcol;
  EnvBuffer<double> lv, qv;
  if (want && (!li.alloc_zeroed(j.env, static_cast<std::size_t>(nl) + 1) ||
               !lv.alloc_zeroed(j.env, static_cast<std::size_t>(nl) + 1) ||
               !qr.alloc_zeroed(j.env, static_cast<std::size_t>(nq) + 1) ||
               !qcol.alloc_zeroed(j.env, static_cast<std::size_t>(nq) + 1) ||
               !qv.alloc_zeroed(j.env, static_cast<std::size_t>(nq) + 1)))
    return reply_status(j, c.routine, QRX_ERROR_OUT_OF_MEMORY, 8);
  if (want && (rc = QRXgetqconstr(m, qc, &nl, li.data(), lv.data(), &nq, qr.data(), qcol.data(), qv.data())) != 0)
    return reply_status(j, c.routine, rc, 8);
  RpcArgList a;
  a.add(kRpcInt, 1, &rc);
  a.add(kRpcInt, 1, &nl);
  a.add(kRpcIntArray, want ? nl : 0, li.data());
  a.add(kRpcDoubleArray, want ? nl : 0, lv.data());
  a.add(kRpcInt, 1, &nq);
  a.add(kRpcIntArray, want ? nq : 0, qr.data());
  a.add(kRpcIntArray, want ? nq : 0, qcol.data());
  a.add(kRpcDoubleArray, want ? nq : 0, qv.data());
  return job_reply(j, c.routine, a);
}

int r_by_name(Job& j, JobCall& c, int (*fn)(QRXmodel*, const char*, int*)) {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  const char* name = in.s(1);
  if (!in.exact(2) || !name) return bad_args(j, m ? m->Env : nullptr, c, 2);
  if (!m) return unknown_model(j, c, 2);
  int index = -1;
  const int rc = fn(m, name, &index);
  if (rc != 0) return reply_status(j, c.routine, rc, 2);
  RpcArgList a;
  a.add(kRpcInt, 1, &rc);
  a.add(kRpcInt, 1, &index);
  return job_reply(j, c.routine, a);
}

int r_model_status(Job& j, JobCall& c, int (*fn)(QRXmodel*)) {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  if (!in.exact(1)) return bad_args(j, m ? m->Env : nullptr, c, 1);
  if (!m) return unknown_model(j, c, 1);
  return job_reply_int(j, c.routine, fn(m));
}

// Routines 27, 28, 57: values of a file the client parsed, by variable name. Names the
// model does not have are skipped, as a local reader skips them.
int r_named_values(Job& j, JobCall& c) {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  const int count = in.i(1);
  const bool hints = c.routine == 57;
  const bool start = c.routine == 27;
  double* dv = start || hints ? in.arr<double>(2, kRpcDoubleArray, count, false) : nullptr;
  int* iv = c.routine == 28 ? in.arr<int>(2, kRpcIntArray, count, false) : hints ? in.arr<int>(3, kRpcIntArray, count, false) : nullptr;
  const int names_at = hints ? 4 : 3;
  const std::int64_t nbytes = in.count_of(names_at, kRpcBytes);
  if (!in.exact(names_at + 1) || count < 0) return bad_args(j, m ? m->Env : nullptr, c, 1);
  if (!m) return unknown_model(j, c, 1);
  EnvBuffer<char*> names;
  EnvBuffer<int> ind, ival;
  EnvBuffer<double> dval;
  const auto n = static_cast<std::size_t>(count > 0 ? count : 1);
  if (!names.alloc_zeroed(j.env, n) || !ind.alloc_zeroed(j.env, n) || !ival.alloc_zeroed(j.env, n) ||
      !dval.alloc_zeroed(j.env, n))
    return reply_status(j, c.routine, QRX_ERROR_OUT_OF_MEMORY, 1);
  if (count > 0 && rpc_unpack_strings(count, static_cast<char*>(c.data[names_at]), nbytes, names.data()) != 0)
    return bad_args(j, m->Env, c, 1);
  int found = 0;
  for (int k = 0; k < count; ++k) {
    int idx = -1;
    if (!names[k] || QRXgetvarbyname(m, names[k], &idx) != 0 || idx < 0) continue;
    ind[found] = idx;
    if (dv) dval[found] = dv[k];
    if (iv) ival[found] = iv[k];
    ++found;
  }
  int rc = 0;
  if (found > 0) {
    if (start) rc = QRXsetdblattrlist(m, "Start", found, ind.data(), dval.data());
    if (c.routine == 28) rc = QRXsetintattrlist(m, "BranchPriority", found, ind.data(), ival.data());
    if (hints) {
      rc = QRXsetdblattrlist(m, "VarHintVal", found, ind.data(), dval.data());
      if (rc == 0) rc = QRXsetintattrlist(m, "VarHintPri", found, ind.data(), ival.data());
    }
  }
  return job_reply_int(j, c.routine, rc);
}

// Routine 32: 1 or 0, no status.
int r_attr_available(Job& j, JobCall& c) {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  const char* name = in.s(1);
  const int v = in.exact(2) && m && name ? (QRXisattravailable(m, name) ? 1 : 0) : 0;
  return job_reply_int(j, c.routine, v);
}

// Routines 34 and 60: the model's concurrent or multi-objective environment number index.
int r_solver_env(Job& j, JobCall& c) {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  const int index = in.i(1);
  if (!in.exact(2)) return bad_args(j, m ? m->Env : nullptr, c, 2);
  if (!m) return unknown_model(j, c, 2);
  QRXenv* e = c.routine == 34 ? QRXgetconcurrentenv(m, index) : QRXgetmultiobjenv(m, index);
  int status = 0, id = 0;
  if (!e) {
    status = QRX_ERROR_INVALID_ARGUMENT;
  } else if ((id = job_add_env(j, e, in.i(0))) == 0) {
    status = QRX_ERROR_OUT_OF_MEMORY;
  }
  RpcArgList a;
  a.add(kRpcInt, 1, &status);
  a.add(kRpcInt, 1, &id);
  return job_reply(j, c.routine, a);
}

int r_discard_envs(Job& j, JobCall& c) {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  if (in.exact(1) && m) {
    if (c.routine == 35)
      job_forget_envs(j, m->ConcurrentEnvs, m->NumConcurrentEnvs);
    else
      job_forget_envs(j, m->MultiObjEnvs, m->NumMultiObjEnvs);
    if (c.routine == 35)
      QRXdiscardconcurrentenvs(m);
    else
      QRXdiscardmultiobjenvs(m);
  }
  RpcArgList none;
  return job_reply(j, c.routine, none);
}

int r_tune_log(Job& j, JobCall& c) {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  const int index = in.i(1);
  if (!in.exact(2)) return bad_args(j, m ? m->Env : nullptr, c, 3);
  if (!m) return unknown_model(j, c, 3);
  int count = 0;
  char* log = nullptr;
  int rc = QRXgetintattr(m, "TuneResultCount", &count);
  if (rc == 0) rc = QRXgettunelog(m, index, &log);
  if (rc != 0) return reply_status(j, c.routine, rc, 3);
  const char* t = log ? log : "";
  RpcArgList a;
  a.add(kRpcInt, 1, &rc);
  a.add(kRpcInt, 1, &count);
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(t)) + 1, t);
  return job_reply(j, c.routine, a);
}

int r_pwlobj(Job& j, JobCall& c) {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  const int var = in.i(1), want = in.i(2);
  if (!in.exact(3)) return bad_args(j, m ? m->Env : nullptr, c, 4);
  if (!m) return unknown_model(j, c, 4);
  int np = 0;
  int rc = QRXgetpwlobj(m, var, &np, nullptr, nullptr);
  if (rc != 0) return reply_status(j, c.routine, rc, 4);
  EnvBuffer<double> x, y;
  if (want && (!x.alloc_zeroed(j.env, static_cast<std::size_t>(np) + 1) ||
               !y.alloc_zeroed(j.env, static_cast<std::size_t>(np) + 1)))
    return reply_status(j, c.routine, QRX_ERROR_OUT_OF_MEMORY, 4);
  if (want && (rc = QRXgetpwlobj(m, var, &np, x.data(), y.data())) != 0) return reply_status(j, c.routine, rc, 4);
  RpcArgList a;
  a.add(kRpcInt, 1, &rc);
  a.add(kRpcInt, 1, &np);
  a.add(kRpcDoubleArray, want ? np : 0, x.data());
  a.add(kRpcDoubleArray, want ? np : 0, y.data());
  return job_reply(j, c.routine, a);
}

// Routine 58: the core counts, no status.
int r_core_counts(Job& j, JobCall& c) {
  int logical = thread_num_logical_cores(j.env), physical = thread_num_cores(j.env);
  if (j.opt.threads_cap > 0 && logical > j.opt.threads_cap) logical = physical = j.opt.threads_cap;
  RpcArgList a;
  a.add(kRpcInt, 1, &logical);
  a.add(kRpcInt, 1, &physical);
  return job_reply(j, c.routine, a);
}

// The reply form of one general constraint, as a creation record of it reads.
void add_genconstr(RpcArgList& a, const GenConstrRecord* r, const int* fcount) {
  const char* name = r->Name ? r->Name : "";
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(name)) + 1, name);
  a.add(kRpcInt, 1, &r->Type);
  switch (r->Type) {
    case kGenMax: case kGenMin: case kGenNorm:
      a.add(kRpcInt, 1, &r->Var1);
      a.add(kRpcInt, 1, &r->Count);
      a.add(kRpcIntArray, r->Count, r->Ind);
      a.add(kRpcDouble, 1, &r->Scalar);
      break;
    case kGenAbs:
      a.add(kRpcInt, 1, &r->Var1);
      a.add(kRpcInt, 1, &r->Var2);
      break;
    case kGenAnd: case kGenOr:
      a.add(kRpcInt, 1, &r->Var1);
      a.add(kRpcInt, 1, &r->Count);
      a.add(kRpcIntArray, r->Count, r->Ind);
      break;
    case kGenIndicator:
      a.add(kRpcInt, 1, &r->Var1);
      a.add(kRpcInt, 1, &r->Var2);
      a.add(kRpcInt, 1, &r->Count);
      a.add(kRpcIntArray, r->Count, r->Ind);
      a.add(kRpcDoubleArray, r->Count, r->Val);
      a.add(kRpcChar, 1, &r->Sense);
      a.add(kRpcDouble, 1, &r->Scalar);
      break;
    case kGenPwl:
      a.add(kRpcInt, 1, &r->Var1);
      a.add(kRpcInt, 1, &r->Var2);
      a.add(kRpcInt, 1, &r->Count);
      a.add(kRpcDoubleArray, r->Count, r->Val);
      a.add(kRpcDoubleArray, r->Count, r->ValY);
      break;
    default:
      a.add(kRpcInt, 1, &r->Var1);
      a.add(kRpcInt, 1, &r->Var2);
      a.add(kRpcDouble, 1, &r->Scalar);
      a.add(kRpcInt, 1, fcount);
      a.add(kRpcDoubleArray, *fcount, r->Val);
      a.add(kRpcInt, 1, &r->FuncPieces);
      a.add(kRpcDouble, 1, &r->FuncPieceLength);
      a.add(kRpcDouble, 1, &r->FuncPieceError);
      a.add(kRpcDouble, 1, &r->FuncPieceRatio);
      break;
  }
}

// Routine 46: the model's data (18 values), its SOS constraints (5), the number of
// general constraints and one reply for each, then the result.
int r_model_copy(Job& j, JobCall& c) {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  const int which = in.i(1);
  if (!in.exact(2)) return bad_args(j, m ? m->Env : nullptr, c, kCopyReply);
  if (!m) return unknown_model(j, c, kCopyReply);
  if (which != 0)
    return refuse(j, m->Env, c.routine, kCopyReply, QRX_ERROR_DATA_NOT_AVAILABLE, "No such model to copy%s");
  int rc = QRXupdatemodel(m);
  const int nv = m->Data->NumVars, nc = m->Data->NumConstrs;
  int objsense = 1, nq = 0;
  double objcon = 0.0;
  size_t nnz = 0;
  if (rc == 0) rc = QRXgetintattr(m, "ModelSense", &objsense);
  if (rc == 0) rc = QRXgetdblattr(m, "ObjCon", &objcon);
  if (rc == 0) rc = QRXXgetvars(m, &nnz, nullptr, nullptr, nullptr, 0, nv);
  if (rc == 0) rc = QRXgetq(m, &nq, nullptr, nullptr, nullptr);
  if (rc != 0) return reply_status(j, c.routine, rc, kCopyReply);
  const auto snv = static_cast<std::size_t>(nv) + 1, snc = static_cast<std::size_t>(nc) + 1;
  EnvBuffer<size_t> vbeg;
  EnvBuffer<int> vlen, vind, qrow, qcol;
  EnvBuffer<double> vval, obj, lb, ub, rhs, qval;
  EnvBuffer<char> vtype, sense;
  if (!vbeg.alloc_zeroed(j.env, snv) || !vlen.alloc_zeroed(j.env, snv) || !vind.alloc_zeroed(j.env, nnz + 1) ||
      !vval.alloc_zeroed(j.env, nnz + 1) || !obj.alloc_zeroed(j.env, snv) || !lb.alloc_zeroed(j.env, snv) ||
      !ub.alloc_zeroed(j.env, snv) || !vtype.alloc_zeroed(j.env, snv) || !sense.alloc_zeroed(j.env, snc) ||
      !rhs.alloc_zeroed(j.env, snc) || !qrow.alloc_zeroed(j.env, static_cast<std::size_t>(nq) + 1) ||
      !qcol.alloc_zeroed(j.env, static_cast<std::size_t>(nq) + 1) ||
      !qval.alloc_zeroed(j.env, static_cast<std::size_t>(nq) + 1))
    return reply_status(j, c.routine, QRX_ERROR_OUT_OF_MEMORY, kCopyReply);
  if (nv > 0) {
    rc = QRXXgetvars(m, &nnz, vbeg.data(), vind.data(), vval.data(), 0, nv);
    if (rc == 0) rc = QRXgetdblattrarray(m, "Obj", 0, nv, obj.data());
    if (rc == 0) rc = QRXgetdblattrarray(m, "LB", 0, nv, lb.data());
    if (rc == 0) rc = QRXgetdblattrarray(m, "UB", 0, nv, ub.data());
    if (rc == 0) rc = QRXgetcharattrarray(m, "VType", 0, nv, vtype.data());
    for (int k = 0; k < nv; ++k)
      vlen[k] = static_cast<int>((k + 1 < nv ? vbeg[k + 1] : nnz) - vbeg[k]);
  }
  if (rc == 0 && nc > 0) rc = QRXgetcharattrarray(m, "Sense", 0, nc, sense.data());
  if (rc == 0 && nc > 0) rc = QRXgetdblattrarray(m, "RHS", 0, nc, rhs.data());
  if (rc == 0 && nq > 0) rc = QRXgetq(m, &nq, qrow.data(), qcol.data(), qval.data());
  if (rc != 0) return reply_status(j, c.routine, rc, kCopyReply);
  const auto nnz64 = static_cast<std::int64_t>(nnz);
  {
    RpcArgList a;
    a.add(kRpcInt, 1, &rc);
    a.add(kRpcInt, 1, &nc);
    a.add(kRpcInt, 1, &nv);
    a.add(kRpcInt, 1, &objsense);
    a.add(kRpcDouble, 1, &objcon);
    a.add(kRpcSizeArray, nv, vbeg.data());
    a.add(kRpcIntArray, nv, vlen.data());
    a.add(kRpcIntArray, nnz64, vind.data());
    a.add(kRpcDoubleArray, nnz64, vval.data());
    a.add(kRpcDoubleArray, nv, obj.data());
    a.add(kRpcDoubleArray, nv, lb.data());
    a.add(kRpcDoubleArray, nv, ub.data());
    a.add(kRpcBytes, nv, vtype.data());
    a.add(kRpcBytes, nc, sense.data());
    a.add(kRpcDoubleArray, nc, rhs.data());
    a.add(kRpcIntArray, nq, qrow.data());
    a.add(kRpcIntArray, nq, qcol.data());
    a.add(kRpcDoubleArray, nq, qval.data());
    if (int r = job_reply(j, c.routine, a); r != 0) return r;
  }
  // The SOS constraints.
  const int ns = m->Data->NumSOS;
  int snz = 0;
  if (ns > 0) rc = QRXgetsos(m, &snz, nullptr, nullptr, nullptr, nullptr, 0, ns);
  EnvBuffer<int> stype, sbeg, sind;
  EnvBuffer<double> swt;
  if (rc == 0 && (!stype.alloc_zeroed(j.env, static_cast<std::size_t>(ns) + 1) ||
                  !sbeg.alloc_zeroed(j.env, static_cast<std::size_t>(ns) + 1) ||
                  !sind.alloc_zeroed(j.env, static_cast<std::size_t>(snz) + 1) ||
                  !swt.alloc_zeroed(j.env, static_cast<std::size_t>(snz) + 1)))
    rc = QRX_ERROR_OUT_OF_MEMORY;
  if (rc == 0 && ns > 0) rc = QRXgetsos(m, &snz, stype.data(), sbeg.data(), sind.data(), swt.data(), 0, ns);
  if (rc == 0) sbeg[static_cast<std::size_t>(ns)] = snz;
  {
    const int k = rc == 0 ? ns : 0;
    RpcArgList a;
    a.add(kRpcInt, 1, &k);
    a.add(kRpcIntArray, k, stype.data());
    a.add(kRpcIntArray, k > 0 ? k + 1 : 0, sbeg.data());
    a.add(kRpcIntArray, k > 0 ? snz : 0, sind.data());
    a.add(kRpcDoubleArray, k > 0 ? snz : 0, swt.data());
    if (int r = job_reply(j, c.routine, a); r != 0) return r;
  }
  // The general constraints, then the result.
  const int g = rc == 0 ? m->Data->NumGenConstrs : 0;
  if (int r = job_reply_int(j, c.routine, g); r != 0) return r;
  for (int k = 0; k < g; ++k) {
    const GenConstrRecord* rec = m->Data->GenConstrs[k];
    const int fcount = rec->Val ? rec->Count : 0;
    RpcArgList a;
    add_genconstr(a, rec, &fcount);
    if (int r = job_reply(j, c.routine, a); r != 0) return r;
  }
  return job_reply_int(j, c.routine, rc);
}

// Routine 59: the status, then the constraint in the form of its creation record.
int r_genconstr(Job& j, JobCall& c) {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  const int gc = in.i(1);
  if (!in.exact(2)) return bad_args(j, m ? m->Env : nullptr, c, 1);
  if (!m) return unknown_model(j, c, 1);
  if (gc < 0 || gc >= m->Data->NumGenConstrs)
    return refuse(j, m->Env, c.routine, 1, QRX_ERROR_INDEX_OUT_OF_RANGE, "General constraint index out of range%s");
  if (int r = job_reply_int(j, c.routine, 0); r != 0) return r;
  const GenConstrRecord* rec = m->Data->GenConstrs[gc];
  const int fcount = rec->Val ? rec->Count : 0;
  RpcArgList a;
  add_genconstr(a, rec, &fcount);
  return job_reply(j, c.routine, a);
}

int r_json_solution(Job& j, JobCall& c) {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  if (!in.exact(1)) return bad_args(j, m ? m->Env : nullptr, c, 2);
  if (!m) return unknown_model(j, c, 2);
  char* text = nullptr;
  const int rc = QRXgetjsonsolution(m, &text);
  if (rc != 0) return reply_status(j, c.routine, rc, 2);
  RpcArgList a;
  a.add(kRpcInt, 1, &rc);
  const std::int64_t n = text ? static_cast<std::int64_t>(std::strlen(text)) + 1 : 0;
  a.add(kRpcString, n, text);
  const int r = job_reply(j, c.routine, a);
  QRXfree(text);
  return r;
}

int r_tune_env(Job& j, JobCall& c) {
  In in{c};
  SolverEnv* env = job_env(j, in.i(0));
  const int index = in.i(1);
  if (!in.exact(2) || !env) return bad_args(j, env, c, 2);
  QRXenv* t = QRXgettuneenv(env, index);
  int status = t ? 0 : QRX_ERROR_INVALID_ARGUMENT, id = 0;
  if (t && (id = job_add_env(j, t, job_env_owner(j, env))) == 0) status = QRX_ERROR_OUT_OF_MEMORY;
  RpcArgList a;
  a.add(kRpcInt, 1, &status);
  a.add(kRpcInt, 1, &id);
  return job_reply(j, c.routine, a);
}

int r_discard_tune_envs(Job& j, JobCall& c) {
  In in{c};
  SolverEnv* env = job_env(j, in.i(0));
  if (in.exact(1) && env) {
    job_forget_envs(j, env->TuneEnvs, env->NumTuneEnvs);
    QRXdiscardtuneenvs(env);
  }
  RpcArgList none;
  return job_reply(j, c.routine, none);
}

int r_fix_tune_param(Job& j, JobCall& c) {
  In in{c};
  SolverEnv* env = job_env(j, in.i(0));
  const char* name = in.s(1);
  if (!in.exact(2) || !env || !name) return bad_args(j, env, c, 1);
  return job_reply_int(j, c.routine, QRXfixtuneparam(env, name));
}

// Routine 66: the connection to this server; the master environment's id.
int r_connect(Job& j, JobCall& c) {
  In in{c};
  (void)in.s(0);
  const int status = in.exact(1) ? 0 : QRX_ERROR_INVALID_ARGUMENT;
  const int id = kJobMasterEnvId;
  RpcArgList a;
  a.add(kRpcInt, 1, &status);
  a.add(kRpcInt, 1, &id);
  return job_reply(j, c.routine, a);
}

int r_end_setup(Job& j, JobCall& c) {
  In in{c};
  const int id = in.i(0);
  return job_reply_int(j, c.routine, in.exact(1) && id == kJobMasterEnvId ? 0 : QRX_ERROR_INVALID_ARGUMENT);
}

// Outside a job routine the requests of a running job find nothing to act on.
int r_request(Job& j, JobCall& c) {
  In in{c};
  if (c.routine == kJobTerminate || c.routine == kJobProceed) {
    SolverModel* m = c.n == 1 ? job_model(j, in.i(0)) : nullptr;
    if (m && c.routine == kJobTerminate) QRXterminate(m);
  }
  return 0;
}

}  // namespace

int job_set_param(Job& j, SolverEnv* env, const char* name, const char* value) noexcept {
  const int row = param_lookup(env, name);
  if (row < 0) return QRXsetparam(env, name, value);  // records the unknown name
  const ParamEntry& e = env->Params->entries[row];
  // Settings that belong to the client's side or to the server as a whole are
  // acknowledged and not applied: secrets, start-only settings, the worker pool.
  if ((e.flags & (kParamSecret | kParamBeforeStart | kParamNoCopy)) || strcasecmp(e.name, "WorkerPool") == 0)
    return 0;
  if (is_param_file_name(e) && value[0]) {
    char path[2048];
    const bool dir = e.slot == kParNodefileDir;
    if (dir && (std::strcmp(base_name(value), ".") == 0 || std::strcmp(base_name(value), "..") == 0 ||
                !base_name(value)[0])) {
      std::snprintf(path, sizeof path, "%s", j.opt.job_dir);
    } else if (!job_path(j, value, path, sizeof path)) {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Invalid file name for parameter %s", e.name);
      return QRX_ERROR_INVALID_ARGUMENT;
    }
    return QRXsetparam(env, name, path);
  }
  if (e.slot == kParThreads && j.opt.threads_cap > 0) {
    const long v = std::strtol(value, nullptr, 10);
    if (v == 0 || v > j.opt.threads_cap) {
      char capped[32];
      std::snprintf(capped, sizeof capped, "%d", j.opt.threads_cap);
      return QRXsetparam(env, name, capped);
    }
  }
  return QRXsetparam(env, name, value);
}

int job_reply_counts(Job& j, int routine, int status, SolverModel* m) noexcept {
  int v[15] = {};
  v[0] = status;
  if (m) {
    int counts[8];
    job_model_counts(m, counts);
    const ModelData* d = m->Data;
    // NumConstrs, NumVars, NumSOS, NumQConstrs, bilinear, NumGenConstrs, NumObj, the
    // multi-objective flag, NumScenarios, nonconvex piecewise-linear objectives,
    // NumIntVars, NumBinVars, NumQNZs, the further constraint count.
    for (int k = 0; k < 7; ++k) v[1 + k] = counts[k];
    v[8] = d->MultiObj;
    v[9] = counts[7];
    int x = 0;
    v[10] = 0;
    if (QRXgetintattr(m, "NumIntVars", &x) == 0) v[11] = x;
    if (QRXgetintattr(m, "NumBinVars", &x) == 0) v[12] = x;
    if (QRXgetintattr(m, "NumQNZs", &x) == 0) v[13] = x;
    v[14] = 0;
  }
  RpcArgList a;
  for (int k = 0; k < 15; ++k) a.add(kRpcInt, 1, &v[k]);
  return job_reply(j, routine, a);
}

int job_run_routine(Job& j, JobCall& c) noexcept {
  switch (c.routine) {
    case 2: return r_env_free(j, c);
    case 3: return r_new_model(j, c);
    case 5: return r_free_model(j, c);
    case 6: return r_derived(j, c);
    case 10: return r_write_file(j, c);
    case 13: return r_get_attr(j, c);
    case 14: return r_get_attr_array(j, c);
    case 15: return r_error_text(j, c);
    case 16: return r_set_param(j, c, true);
    case 17: return r_env_status(j, c, QRXresetparams);
    case 18: return r_getcoeff(j, c);
    case 19: return r_get_matrix(j, c, true);
    case 20: return r_get_matrix(j, c, false);
    case 21: return r_getsos(j, c);
    case 22: return r_getq(j, c);
    case 23: return r_getqconstr(j, c);
    case 24: return r_by_name(j, c, QRXgetvarbyname);
    case 25: return r_by_name(j, c, QRXgetconstrbyname);
    case 26: return r_model_status(j, c, QRXconverttofixed);
    case 27: case 28: case 57: return r_named_values(j, c);
    case kJobTerminate: case kJobProceed: case kJobStopOneObj: case kJobLazy: case kJobAnswer:
      return r_request(j, c);
    case kJobLiveParam: return r_set_param(j, c, false);
    case 32: return r_attr_available(j, c);
    case 34: case 60: return r_solver_env(j, c);
    case 35: case 61: return r_discard_envs(j, c);
    case 36: return not_built(j, c, 3, "Reading tuning results back to a client");
    case 37: return r_tune_log(j, c);
    case 38: return not_built(j, c, 1, "Reading a basis file by names");
    case 42: return not_built(j, c, 2, "A remote tuning trial");
    case 46: return r_model_copy(j, c);
    case 56: return r_pwlobj(j, c);
    case 58: return r_core_counts(j, c);
    case 65: return r_end_setup(j, c);
    case 66: return r_connect(j, c);
    case 69: return r_json_solution(j, c);
    case 70: return r_by_name(j, c, QRXgetqconstrbyname);
    case 71: return r_tune_env(j, c);
    case 72: return r_discard_tune_envs(j, c);
    case 73: return r_fetch_attrs(j, c);
    case 74: return 0;  // the replayed core counts: this server reports its own
    case 78: return r_fix_tune_param(j, c);
    case 59: return r_genconstr(j, c);
    default:
      if (c.routine >= 43 && c.routine <= 55) {
        // Each with the reply count its client awaits, the status first.
        static constexpr int kReplyCount[13] = {4, 1, 1, 18, 9, 16, 1, 7, 1, 1, 1, 2, 2};
        return not_built(j, c, kReplyCount[c.routine - 43], "Distributed MIP");
      }
      errors_printf(j.env, QRX_ERROR_NOT_SUPPORTED, 1, "Unknown routine %d", c.routine);
      return job_reply_int(j, c.routine, QRX_ERROR_NOT_SUPPORTED);
  }
}
