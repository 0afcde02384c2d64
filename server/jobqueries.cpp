// Routines that read a model: attributes (13, 14, the prefetch 73, availability 32),
// coefficients, rows, columns, SOS and quadratic data (18 to 23), lookups by name (24,
// 25, 70), piecewise-linear objectives (56) and the JSON solution (69). Each answers
// with the local call's code and values in the reply the client awaits.
#include <cstring>

#include "model/attributes.h"
#include "model/model.h"
#include "quorix_c.h"
#include "remote/rpcargs.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "server/jobargs.h"
#include "server/jobint.h"

using namespace jobargs;

namespace {

// Routine 13: one scalar attribute by name and type.
int attr_value(Job& j, int routine, SolverModel* m, int type, const char* name) {
  // These locals sit outside the switch because a.add is given their addresses, which must still
  // be valid when job_reply runs after it.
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
      // A null string from a successful call goes out as "", so the client gets a terminated
      // string either way; the length counts the terminator, so "abc" is sent as 4 bytes.
      const char* t = status == 0 && sv ? sv : "";
      a.add(kRpcString, static_cast<std::int64_t>(std::strlen(t)) + 1, t);
      break;
    }
    default:
      return refuse(j, m->Env, routine, 2, QRX_ERROR_INVALID_ARGUMENT, "Unknown attribute type%s");
  }
  // On failure the values gathered in a are dropped and reply_status answers instead. Its last
  // argument is the number of values in this routine's reply, here status and value, and must
  // change together with the a.add calls.
  if (status != 0) return reply_status(j, routine, status, 2);
  return job_reply(j, routine, a);
}

// Routine 14 and the array part of 73: len values from start, or at the indices of list.
int attr_array(Job& j, int routine, SolverModel* m, int type, const char* name, int start, int len, int* list) {
  // Must come before kWidth and kWire are indexed by type: both tables rely on the attribute type
  // constants running from kAttrChar as 0 to kAttrStr as 3.
  if (len < 0 || type < kAttrChar || type > kAttrStr)
    return refuse(j, m->Env, routine, 2, QRX_ERROR_INVALID_ARGUMENT, "Invalid attribute request%s");
  static constexpr int kWidth[] = {1, 4, 8, sizeof(char*)};
  // Never more values than the model has objects of any kind.
  const ModelData* d = m->Data;
  // Finds the largest object count in the model as a ceiling for len, so that a client's number
  // alone cannot set the size of the allocation below. With 5 variables, 8 linear constraints and
  // nothing else, len may be at most 8. It does not compare len with the count of the attribute's
  // own kind.
  std::int64_t most = d->NumVars;
  for (std::int64_t v : {std::int64_t{d->NumConstrs}, std::int64_t{d->NumSOS}, std::int64_t{d->NumQConstrs},
                         std::int64_t{d->NumGenConstrs}})
    if (v > most) most = v;
  if (len > most) return refuse(j, m->Env, routine, 2, QRX_ERROR_INDEX_OUT_OF_RANGE, "Attribute length out of range%s");
  EnvBuffer<char> values;
  // Room for at least one element, so a request for no values still has a real buffer. Three
  // doubles take 3 * 8 = 24 bytes, three strings three pointers.
  if (!values.alloc_zeroed(j.env, static_cast<std::size_t>(len > 0 ? len : 1) * kWidth[type]))
    return reply_status(j, routine, QRX_ERROR_OUT_OF_MEMORY, 2);
  int status = 0;
  void* v = values.data();
  // With a list the values are read at its indices and start is ignored; without one they are the
  // len values from start on.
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
    // Only kAttrStr can get here, as the range check above refused everything else. The buffer
    // then holds pointers to strings, not their text.
    default:
      status = list ? QRXgetstrattrlist(m, name, len, list, static_cast<char**>(v))
                    : QRXgetstrattrarray(m, name, start, len, static_cast<char**>(v));
      break;
  }
  if (status != 0) return reply_status(j, routine, status, 2);
  RpcArgList a;
  a.add(kRpcInt, 1, &status);
  // Pointers mean nothing in the client's process, so the strings are packed into one block and
  // sent as bytes.
  if (type == kAttrStr) {
    std::int64_t size = 0;
    char* block = nullptr;
    if (rpc_pack_strings(j.env, len, static_cast<const char* const*>(v), &size, &block) != 0)
      return reply_status(j, routine, QRX_ERROR_OUT_OF_MEMORY, 2);
    a.add(kRpcBytes, size, block);
    // The result is kept so that the block, which the reply reads, is freed only after sending and
    // before the return.
    const int rc = job_reply(j, routine, a);
    malloc_free(j.env, block);
    return rc;
  }
  // Three entries are enough because strings returned above. Characters travel as plain bytes, one
  // per value.
  static constexpr int kWire[] = {kRpcBytes, kRpcIntArray, kRpcDoubleArray};
  a.add(kWire[type], len, v);
  return job_reply(j, routine, a);
}

}  // namespace

// Takes a model id, a type and a name. As in the other handlers here, all arguments are read first
// and none is used until in.exact has confirmed their number and form; the model may still be null
// at that point, hence the null environment given to bad_args. Malformed arguments are reported
// ahead of an unknown model.
int jobqueries_attr(Job& j, JobCall& c) noexcept {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  const int type = in.i(1);
  const char* name = in.s(2);
  if (!in.exact(3) || !name) return bad_args(j, m ? m->Env : nullptr, c, 2);
  if (!m) return unknown_model(j, c, 2);
  return attr_value(j, c.routine, m, type, name);
}

// The list must hold len indices when it is present; when it is null, attr_array falls back to
// start and len. The range of len itself is checked there, once the model is known.
int jobqueries_attr_array(Job& j, JobCall& c) noexcept {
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
int jobqueries_fetch_attrs(Job& j, JobCall& c) noexcept {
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
    // Tested inside the loop, not before it, because an unknown model must also be answered once
    // per row.
    if (!m) {
      rc = unknown_model(j, c, 2);
    } else if (row < 0 || row >= attributes_count()) {
      // A bad row number costs only its own reply; the rows after it are still answered.
      rc = refuse(j, m->Env, c.routine, 2, QRX_ERROR_UNKNOWN_ATTRIBUTE, "Unknown attribute%s");
    } else {
      const AttrDef* def = attributes_def(row);
      if (def->Kind == kKindModel) {
        rc = attr_value(j, c.routine, m, def->Type, def->Name);
      } else {
        const ModelData* d = m->Data;
        // The length is the full count of the attribute's kind, with general constraints as the
        // fallback for kinds not named here. Being one of the counts attr_array takes its ceiling
        // from, it passes that check.
        const int n = def->Kind == kKindVar ? d->NumVars : def->Kind == kKindConstr ? d->NumConstrs
                      : def->Kind == kKindSOS ? d->NumSOS : def->Kind == kKindQConstr ? d->NumQConstrs
                                                                                       : d->NumGenConstrs;
        rc = attr_array(j, c.routine, m, def->Type, def->Name, 0, n, nullptr);
      }
    }
    // An attribute that fails to read is reported inside its reply and does not stop the loop by
    // itself. A nonzero result from the reply call does, leaving the remaining rows unanswered.
    if (rc != 0) return rc;
  }
  return 0;
}

// Row and column are passed on unchecked by this handler; QRXgetcoeff judges them, and its error
// code becomes the reply's status.
int jobqueries_coeff(Job& j, JobCall& c) noexcept {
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
int jobqueries_matrix(Job& j, JobCall& c, bool rows) noexcept {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  const int start = in.i(1), len = in.i(2), want = in.i(3);
  if (!in.exact(4)) return bad_args(j, m ? m->Env : nullptr, c, 5);
  if (!m) return unknown_model(j, c, 5);
  const int total = rows ? m->Data->NumConstrs : m->Data->NumVars;
  // Written as total - len because start + len could overflow an int. The earlier tests keep the
  // difference from going negative: with 10 rows and len 3, start may be 0 to 7.
  if (len < 0 || start < 0 || len > total || start > total - len)
    return refuse(j, m->Env, c.routine, 5, QRX_ERROR_INDEX_OUT_OF_RANGE, "Index out of range%s");
  // The first call passes null arrays and yields only the number of nonzeros, which sizes the
  // buffers for the second.
  size_t nz = 0;
  int rc = rows ? QRXXgetconstrs(m, &nz, nullptr, nullptr, nullptr, start, len)
                : QRXXgetvars(m, &nz, nullptr, nullptr, nullptr, start, len);
  if (rc != 0) return reply_status(j, c.routine, rc, 5);
  EnvBuffer<size_t> beg;
  EnvBuffer<int> ind;
  EnvBuffer<double> val;
  // The extra element keeps each buffer from being empty when the range has no rows or no
  // nonzeros.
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
  // The reply has five values whether or not the arrays were wanted; without want the buffers were
  // never allocated and go out with length 0. Only len starts are sent, with no closing entry, as
  // the total is already in nz64.
  a.add(kRpcLongArray, want ? len : 0, beg.data());
  a.add(kRpcIntArray, want ? nz64 : 0, ind.data());
  a.add(kRpcDoubleArray, want ? nz64 : 0, val.data());
  return job_reply(j, c.routine, a);
}

// Works as jobqueries_matrix does, in two passes over a checked range, but with int counts and
// starts and with a type for each set, which makes six reply values.
int jobqueries_sos(Job& j, JobCall& c) noexcept {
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
  // rc is assigned inside the condition, so without want it keeps the 0 of the counting call, and
  // that is the status sent below.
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

// Covers the whole quadratic objective, so there is no range to check. The terms come back as
// three parallel arrays of nq entries: two index arrays and the values.
int jobqueries_q(Job& j, JobCall& c) noexcept {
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

// One quadratic constraint has two independent sizes, nl linear and nq quadratic terms. A single
// counting call fetches both, and each sizes its own buffers; the index qc is left for
// QRXgetqconstr to judge.
int jobqueries_qconstr(Job& j, JobCall& c) noexcept {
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
  // The second count sits in the middle of the reply, just ahead of the arrays it measures. The
  // client reads values by position, so this order must stay.
  a.add(kRpcInt, 1, &nq);
  a.add(kRpcIntArray, want ? nq : 0, qr.data());
  a.add(kRpcIntArray, want ? nq : 0, qcol.data());
  a.add(kRpcDoubleArray, want ? nq : 0, qv.data());
  return job_reply(j, c.routine, a);
}

// The routine table chooses fn: variables for 24, linear constraints for 25, quadratic constraints
// for 70.
int jobqueries_by_name(Job& j, JobCall& c, int (*fn)(QRXmodel*, const char*, int*)) noexcept {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  const char* name = in.s(1);
  if (!in.exact(2) || !name) return bad_args(j, m ? m->Env : nullptr, c, 2);
  if (!m) return unknown_model(j, c, 2);
  // Sent as it is when fn succeeds without setting an index, so a client can see status 0 together
  // with -1.
  int index = -1;
  const int rc = fn(m, name, &index);
  if (rc != 0) return reply_status(j, c.routine, rc, 2);
  RpcArgList a;
  a.add(kRpcInt, 1, &rc);
  a.add(kRpcInt, 1, &index);
  return job_reply(j, c.routine, a);
}

// Routine 32: 1 or 0, no status.
int jobqueries_available(Job& j, JobCall& c) noexcept {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  const char* name = in.s(1);
  // Wrong arguments, an unknown model and a missing attribute all answer 0, since this reply has
  // no status to tell them apart.
  const int v = in.exact(2) && m && name ? (QRXisattravailable(m, name) ? 1 : 0) : 0;
  return job_reply_int(j, c.routine, v);
}

// Asks for the number of points first, then for the points if wanted. Both coordinate arrays share
// the one count np, so x and y entries pair up by position.
int jobqueries_pwlobj(Job& j, JobCall& c) noexcept {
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

int jobqueries_json(Job& j, JobCall& c) noexcept {
  In in{c};
  SolverModel* m = job_model(j, in.i(0));
  if (!in.exact(1)) return bad_args(j, m ? m->Env : nullptr, c, 2);
  if (!m) return unknown_model(j, c, 2);
  char* text = nullptr;
  const int rc = QRXgetjsonsolution(m, &text);
  if (rc != 0) return reply_status(j, c.routine, rc, 2);
  RpcArgList a;
  a.add(kRpcInt, 1, &rc);
  // The length includes the terminator, so "{}" counts 3; a null text is sent with length 0.
  const std::int64_t n = text ? static_cast<std::int64_t>(std::strlen(text)) + 1 : 0;
  a.add(kRpcString, n, text);
  const int r = job_reply(j, c.routine, a);
  // The text belongs to this handler after the call, and the reply reads from it, so it is
  // released only once job_reply has returned.
  QRXfree(text);
  return r;
}
