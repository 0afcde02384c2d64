// General constraints as routine calls: a batch's new records and changes encoded
// for a compute-server session or a recording, records rebuilt from decoded
// arguments (replay, remote reads, remote model copies), and re-creating records
// in another model.
#include <cstring>

#include "model/genconstrs.h"
#include "model/marray.h"
#include "model/model.h"
#include "quorix_c.h"
#include "remote/rpcargs.h"
#include "runtime/malloc.h"

namespace {

// Translates general constraints to and from the argument lists of routine calls. Encoding sends a
// batch of pending changes through route, either to a compute-server session or to a recording,
// with new records first and then deletions, forces, names and options. Decoding rebuilds a record
// from an argument array, then queues it or reads its fields. The encoder and decoder share
// nothing but the order of the arguments, so both must change together. The last function
// re-creates existing records in another model through the normal adders.
constexpr int kRoutineNew = 132;
constexpr int kRoutineDelete = 133;
constexpr int kRoutineNames = 134;
constexpr int kRoutineOption = 142;
constexpr int kRoutineForce = 149;

// A NULL session means the call is recorded instead of sent, so callers can stay unaware of the
// destination.
int route(SolverEnv* env, RemoteSession* session, int routine, const RpcArgList& a) {
  return session ? rpc_send_call(session, 0, routine, nullptr, &a) : record_call(env, routine, &a);
}

// The length includes the terminator, so "cap" takes 4 bytes; an unnamed record sends length 0 and
// no pointer.
void add_name(RpcArgList& a, const GenConstrRecord* r) {
  if (r->Name)
    a.add(kRpcBytes, static_cast<std::int64_t>(std::strlen(r->Name)) + 1, r->Name);
  else
    a.add(kRpcBytes, 0, nullptr);
}

// Each entry of args points at a value, so scalars are read through it while arrays use the
// pointer itself. T must match the type that was encoded at that position.
template <class T>
const T& arg(const void* const* args, int k) {
  return *static_cast<const T*>(args[k]);
}

}  // namespace

// ---------------------------------------------------------------- encoding

// One row of the argument table per kind: the type, then its fields.
void genconstrs_add_fields(RpcArgList& a, const GenConstrRecord* r, const int* count) {
  // With the name in front, the type lands at args[1] and the fields start at args[2]. An
  // indicator thus has Var1 at 2, Var2 at 3, Count at 4, the arrays at 5 and 6, the sense at 7 and
  // the right-hand side at 8, which is where genconstrs_record_from_args looks.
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
    default:   // the function kinds
      a.add(kRpcInt, 1, &r->Var1);
      a.add(kRpcInt, 1, &r->Var2);
      a.add(kRpcDouble, 1, &r->Scalar);
      // Only this branch uses the count passed in; it keeps the announced length at 0 when there
      // is no coefficient array.
      a.add(kRpcInt, 1, count);
      a.add(kRpcDoubleArray, *count, r->Val);
      a.add(kRpcInt, 1, &r->FuncPieces);
      a.add(kRpcDouble, 1, &r->FuncPieceLength);
      a.add(kRpcDouble, 1, &r->FuncPieceError);
      a.add(kRpcDouble, 1, &r->FuncPieceRatio);
      break;
  }
}

int genconstrs_encode_record(SolverEnv* env, RemoteSession* session, const GenConstrRecord* r, int routine) {
  RpcArgList a;
  add_name(a, r);
  const int count = r->Val ? r->Count : 0;   // a function without coefficients sends 0 and nothing
  // Must come before the fields are added, because genconstrs_add_fields would treat an unknown
  // type as a function. Nothing has been sent yet.
  if (r->Type > kGenLastType) return QRX_ERROR_INVALID_ARGUMENT;
  genconstrs_add_fields(a, r, &count);
  return route(env, session, routine, a);
}

// Stops at the first failure; records before it have already been sent or recorded.
int genconstrs_encode_records(SolverEnv* env, RemoteSession* session, GenConstrRecord* const* recs, int count) {
  for (int k = 0; k < count; ++k)
    if (int rc = genconstrs_encode_record(env, session, recs[k], kRoutineNew); rc != 0) return rc;
  return 0;
}

int genconstrs_encode_all(SolverEnv* env, SolverModel* /*model*/, RemoteSession* session, GenConstrChanges* c) {
  if (int rc = genconstrs_encode_records(env, session, c->Records, c->Count); rc != 0) return rc;
  if (c->Flags) {
    int rc = session ? client_send_flagged_indices(env, session, c->Flags, c->FlagLen, kRoutineDelete)
                     : record_flagged_indices(env, c->Flags, c->FlagLen, kRoutineDelete);
    if (rc == 0)
      rc = session ? client_send_flagged_values(env, session, c->Flags, c->FlagLen, kRoutineForce, c->IISForce)
                   : record_flagged_values(env, c->Flags, c->FlagLen, kRoutineForce, c->IISForce);
    if (rc != 0) return rc;
  }
  if (c->Names) {
    int n = 0;
    for (int k = 0; k < c->FlagLen; ++k) {
      if (c->Flags[k] & kGenName)
        ++n;
      else
        marray_free(env, c->Names[k]);   // dropped by a later deletion
    }
    // No call is made when no flagged name is left. Otherwise names are compacted with their
    // indices: flags at 2 and 5 give n = 2 and ind {2,5}.
    if (n > 0) {
      EnvBuffer<int> ind;
      EnvBuffer<const char*> names;
      if (!ind.alloc_zeroed(env, static_cast<std::size_t>(n)) || !names.alloc_zeroed(env, static_cast<std::size_t>(n)))
        return QRX_ERROR_OUT_OF_MEMORY;
      for (int k = 0, w = 0; k < c->FlagLen; ++k)
        if (c->Flags[k] & kGenName) {
          ind[static_cast<std::size_t>(w)] = k;
          names[static_cast<std::size_t>(w++)] = c->Names[k];
        }
      std::int64_t size = 0;
      char* block = nullptr;
      if (int rc = rpc_pack_strings(env, n, names.data(), &size, &block); rc != 0) return rc;
      RpcArgList a;
      a.add(kRpcInt, 1, &n);
      a.add(kRpcIntArray, n, ind.data());
      a.add(kRpcBytes, size, block);
      const int rc = route(env, session, kRoutineNames, a);
      // Freed before rc is tested, so a failed call does not leak the packed strings.
      malloc_free(env, block);
      if (rc != 0) return rc;
    }
  }
  // Indexed by option code, so the order here must follow the kOpt values. It puts the error
  // before the length, unlike the option block of the adders.
  const int bits[4] = {kGenFuncPieces, kGenFuncPieceError, kGenFuncPieceLength, kGenFuncPieceRatio};
  for (int option = 0; option < 4; ++option) {
    const bool exists = option == kOptFuncPieces ? c->FuncPieces != nullptr
                        : option == kOptFuncPieceError ? c->FuncPieceError != nullptr
                        : option == kOptFuncPieceLength ? c->FuncPieceLength != nullptr
                                                         : c->FuncPieceRatio != nullptr;
    if (!exists) continue;
    int n = 0;
    for (int k = 0; k < c->FlagLen; ++k) n += (c->Flags[k] & bits[option]) != 0;
    EnvBuffer<int> ind;
    EnvBuffer<double> val;
    // Unlike names, an option array without flagged entries still makes a call with n = 0, so at
    // least one element is requested to avoid an empty allocation.
    if (!ind.alloc_zeroed(env, static_cast<std::size_t>(n > 0 ? n : 1)) ||
        !val.alloc_zeroed(env, static_cast<std::size_t>(n > 0 ? n : 1)))
      return QRX_ERROR_OUT_OF_MEMORY;
    for (int k = 0, w = 0; k < c->FlagLen; ++k) {
      if (!(c->Flags[k] & bits[option])) continue;
      ind[static_cast<std::size_t>(w)] = k;
      // The piece count is widened from int to double, which lets the four options share one
      // argument layout.
      val[static_cast<std::size_t>(w++)] = option == kOptFuncPieces ? c->FuncPieces[k]
                                           : option == kOptFuncPieceError ? c->FuncPieceError[k]
                                           : option == kOptFuncPieceLength ? c->FuncPieceLength[k]
                                                                            : c->FuncPieceRatio[k];
    }
    RpcArgList a;
    a.add(kRpcInt, 1, &option);
    a.add(kRpcInt, 1, &n);
    a.add(kRpcIntArray, n, ind.data());
    a.add(kRpcDoubleArray, n, val.data());
    if (int rc = route(env, session, kRoutineOption, a); rc != 0) return rc;
  }
  return 0;
}

// ---------------------------------------------------------------- decoding

int genconstrs_record_from_args(SolverModel* model, GenConstrRecord** out, const void* const* args) {
  *out = nullptr;
  const auto type = static_cast<std::uint32_t>(arg<int>(args, 1));
  const char* name = static_cast<const char*>(args[0]);
  GenConstrArgs g;
  switch (type) {
    case kGenMax: case kGenMin: case kGenNorm:
      g.Var1 = arg<int>(args, 2);
      g.Count = arg<int>(args, 3);
      g.Ind = static_cast<const int*>(args[4]);
      g.Scalar = arg<double>(args, 5);
      break;
    case kGenAbs:
      g.Var1 = arg<int>(args, 2);
      g.Var2 = arg<int>(args, 3);
      break;
    case kGenAnd: case kGenOr:
      g.Var1 = arg<int>(args, 2);
      g.Count = arg<int>(args, 3);
      g.Ind = static_cast<const int*>(args[4]);
      break;
    case kGenIndicator:
      g.Var1 = arg<int>(args, 2);
      g.Var2 = arg<int>(args, 3);
      g.Count = arg<int>(args, 4);
      g.Ind = static_cast<const int*>(args[5]);
      g.Val = static_cast<const double*>(args[6]);
      g.Sense = arg<char>(args, 7);
      g.Scalar = arg<double>(args, 8);
      break;
    case kGenPwl:
      g.Var1 = arg<int>(args, 2);
      g.Var2 = arg<int>(args, 3);
      g.Count = arg<int>(args, 4);
      g.Val = static_cast<const double*>(args[5]);
      g.ValY = static_cast<const double*>(args[6]);
      break;
    default:
      // A negative type turns into a huge unsigned number, -1 into 4294967295, and is refused here
      // as well, with *out still null.
      if (type > kGenLastType) return QRX_ERROR_INVALID_ARGUMENT;
      g.Var1 = arg<int>(args, 2);
      g.Var2 = arg<int>(args, 3);
      g.Scalar = arg<double>(args, 4);
      g.Count = arg<int>(args, 5);
      g.Val = static_cast<const double*>(args[6]);
      g.Options[0] = arg<int>(args, 7);
      g.Options[1] = arg<double>(args, 8);
      g.Options[2] = arg<double>(args, 9);
      g.Options[3] = arg<double>(args, 10);
      break;
  }
  // The range test relies on the kinds up to kGenPwl being those that are not functions. MAX needs
  // only Ind, an indicator Ind and Val, PWL both value arrays; functions are let through without
  // their array.
  if (g.Count > 0 && (type <= kGenPwl) &&
      ((type != kGenPwl && type != kGenAbs && !g.Ind) || ((type == kGenIndicator || type == kGenPwl) && !g.Val) ||
       (type == kGenPwl && !g.ValY)))
    return QRX_ERROR_NULL_ARGUMENT;
  return genconstrs_new_record(model, out, name, type, g);
}

// genconstrs_queue_record receives the address of r, and the free after it acts on whatever is
// left there, on success and failure alike.
int genconstrs_decode_add(SolverModel* model, const void* const* args) {
  GenConstrRecord* r = nullptr;
  int rc = genconstrs_record_from_args(model, &r, args);
  if (rc == 0) rc = genconstrs_queue_record(model, &r);
  genconstrs_free_record(model->Env, &r);
  return rc;
}

// The record is temporary and never queued. Freeing it is fine because genconstrs_get_fields
// copies values and arrays to the caller, and it brings the same kind check as a local read.
int genconstrs_decode_get(SolverModel* model, const void* const* args, std::uint32_t type, const GenConstrOut& o) {
  GenConstrRecord* r = nullptr;
  int rc = genconstrs_record_from_args(model, &r, args);
  if (rc == 0) rc = genconstrs_get_fields(model, r, type, o);
  genconstrs_free_record(model->Env, &r);
  return rc;
}

// ---------------------------------------------------------------- copies

int genconstrs_add_records(SolverModel* target, int count, GenConstrRecord* const* recs) {
  // Variable indices are passed on unchanged, so the target must number its variables as the
  // source does. The first failure ends the loop, and one raised inside genconstrs_add also
  // discards the target's pending batch, including records added earlier in this loop.
  for (int k = 0; k < count; ++k) {
    const GenConstrRecord* r = recs[k];
    int rc;
    switch (r->Type) {
      case kGenMax: rc = QRXaddgenconstrMax(target, r->Name, r->Var1, r->Count, r->Ind, r->Scalar); break;
      case kGenMin: rc = QRXaddgenconstrMin(target, r->Name, r->Var1, r->Count, r->Ind, r->Scalar); break;
      case kGenAbs: rc = QRXaddgenconstrAbs(target, r->Name, r->Var1, r->Var2); break;
      case kGenAnd: rc = QRXaddgenconstrAnd(target, r->Name, r->Var1, r->Count, r->Ind); break;
      case kGenOr: rc = QRXaddgenconstrOr(target, r->Name, r->Var1, r->Count, r->Ind); break;
      case kGenNorm: rc = QRXaddgenconstrNorm(target, r->Name, r->Var1, r->Count, r->Ind, r->Scalar); break;
      case kGenIndicator:
        rc = QRXaddgenconstrIndicator(target, r->Name, r->Var1, r->Var2, r->Count, r->Ind, r->Val, r->Sense,
                                      r->Scalar);
        break;
      case kGenPwl: rc = QRXaddgenconstrPWL(target, r->Name, r->Var1, r->Var2, r->Count, r->Val, r->ValY); break;
      default:
        if (r->Type > kGenLastType) return QRX_ERROR_INVALID_ARGUMENT;
        // The exported function adders take options as text; this one takes the stored numbers, so
        // nothing is lost in formatting.
        rc = lpchg_add_genconstr_by_type(target, r->Name, r->Var1, r->Var2, r->Type, r->Count, r->Val,
                                         r->FuncPieces, r->Scalar, r->FuncPieceLength, r->FuncPieceError,
                                         r->FuncPieceRatio);
        break;
    }
    if (rc != 0) return rc;
  }
  return 0;
}
