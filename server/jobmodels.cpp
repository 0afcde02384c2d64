// Routines on whole models: creation (3), free (5), derived models (6), a file written
// on the server and streamed back (10), a model's data for a local copy (46), one
// general constraint (59), and the counts a client's mirror of a model holds.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "model/genconstrs.h"
#include "mip/tree.h"
#include "model/model.h"
#include "model/transform.h"
#include "quorix_c.h"
#include "remote/rpcargs.h"
#include "remote/session.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/mutex.h"
#include "server/jobargs.h"
#include "server/jobint.h"

using namespace jobargs;

namespace {

// A count that arrives without the arrays of its elements is bounded by this: a short
// call must not make the job allocate per element (about 64 MB here).
constexpr std::int64_t kBareCountMost = std::int64_t{1} << 20;
// Size of one streamed piece of a server-side file.
constexpr std::int64_t kFilePiece = 65536;
// Values in the reply that hands out a derived model.
constexpr int kDerivedReply = 11;
// Values in the first reply of routine 46.
constexpr int kCopyReply = 18;

// The reply form of one general constraint, as a creation record of it reads.
void add_genconstr(RpcArgList& a, const GenConstrRecord* r, const int* fcount) {
  const char* name = r->Name ? r->Name : "";
  a.add(kRpcString, static_cast<std::int64_t>(std::strlen(name)) + 1, name);
  genconstrs_add_fields(a, r, fcount);
}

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

int jobmodels_new(Job& j, JobCall& c) noexcept {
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
  // Without columns the job makes empty ones (12 bytes a variable), so only arrays of
  // at least 8 bytes a variable stand for a large count: types alone do not.
  if ((nv > kBareCountMost && !obj && !lb && !ub && !vbeg) || (nc > kBareCountMost && !sense && !rhs)) {
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1,
                  "Model of %d variables and %d constraints without their data (at most %lld each)", nv, nc,
                  static_cast<long long>(kBareCountMost));
    return reply_status(j, c.routine, QRX_ERROR_INVALID_ARGUMENT, n);
  }
  EnvBuffer<char*> vnames, cnames;
  if (vn_bytes > 0) {
    if (!vnames.alloc_zeroed(j.env, static_cast<std::size_t>(nv > 0 ? nv : 1))) return reply_status(j, c.routine, QRX_ERROR_OUT_OF_MEMORY, n);
    if (rpc_unpack_strings(nv, static_cast<char*>(c.data[20]), vn_bytes, vnames.data()) != 0) return bad_args(j, env, c, n);
  }
  if (cn_bytes > 0) {
    if (!cnames.alloc_zeroed(j.env, static_cast<std::size_t>(nc > 0 ? nc : 1))) return reply_status(j, c.routine, QRX_ERROR_OUT_OF_MEMORY, n);
    if (rpc_unpack_strings(nc, static_cast<char*>(c.data[21]), cn_bytes, cnames.data()) != 0) return bad_args(j, env, c, n);
  }
  // A model made without a matrix (QRXnewmodel) sends no columns: empty ones, as the
  // loader wants every column array of a model with variables.
  EnvBuffer<std::int64_t> no_beg;
  EnvBuffer<int> no_len;
  int no_ind = 0;
  double no_val = 0.0;
  if (!vbeg && nv > 0) {
    if (!no_beg.alloc_zeroed(j.env, static_cast<std::size_t>(nv)) || !no_len.alloc_zeroed(j.env, static_cast<std::size_t>(nv)))
      return reply_status(j, c.routine, QRX_ERROR_OUT_OF_MEMORY, n);
    vbeg = no_beg.data();
    vlen = no_len.data();
  }
  if (nnz == 0) {
    vind = &no_ind;
    vval = &no_val;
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

int jobmodels_free(Job& j, JobCall& c) noexcept {
  In in{c};
  const int id = in.i(0);
  if (in.exact(1)) job_free_model(j, id);
  RpcArgList none;
  return job_reply(j, c.routine, none);
}

int jobmodels_derived(Job& j, JobCall& c) noexcept {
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
int jobmodels_write_file(Job& j, JobCall& c) noexcept {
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

// The model routine 46 copies: the client's model itself, its presolved model, or the
// model of its kept MIP search's current level (what a distributed run's jobs restart
// on, as the local driver takes it); NULL when there is none.
static SolverModel* copy_source(SolverModel* m, int which) {
  if (which == kCopyModel) return m;
  if (which == kCopyPresolved) return m->Presolved;
  if (which != kCopyRelaxation) return nullptr;
  const MipState* s = tree_model_mip(m->Presolved ? m->Presolved : m);
  const MipState* r = s && s->root ? s->root : s;
  const MipState* inner = r && r->origin ? r->origin : r;
  return inner ? inner->model : nullptr;
}

// Routine 46: the model's data (18 values), its SOS constraints (5), the number of
// general constraints and one reply for each, then the result.
int jobmodels_copy(Job& j, JobCall& c) noexcept {
  In in{c};
  SolverModel* named = job_model(j, in.i(0));
  const int which = in.i(1);
  if (!in.exact(2)) return bad_args(j, named ? named->Env : nullptr, c, kCopyReply);
  if (!named) return unknown_model(j, c, kCopyReply);
  if (which != kCopyModel && (named->Optimizing || named->AsyncActive.load() != 0))
    return refuse(j, named->Env, c.routine, kCopyReply, QRX_ERROR_OPTIMIZATION_IN_PROGRESS, "Optimization in progress%s");
  SolverModel* m = copy_source(named, which);
  if (!m)
    return refuse(j, named->Env, c.routine, kCopyReply, QRX_ERROR_DATA_NOT_AVAILABLE,
                  which == kCopyPresolved ? "No presolved model available%s"
                  : which == kCopyRelaxation ? "No MIP search model available%s"
                                             : "No such model to copy%s");
  // Only the client's own model can hold changes of its; the others are the search's.
  int rc = which == kCopyModel ? QRXupdatemodel(m) : 0;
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
int jobmodels_genconstr(Job& j, JobCall& c) noexcept {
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
