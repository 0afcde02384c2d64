/*
 * Routes routine calls to their destination and prepares some of their arguments. rpc_send_call
 * and record_call choose between the real session or recorder and a capture hook, which deliver
 * calls with target 0 for sent and 1 for recorded calls. The flag helpers turn an array of flag
 * words into a list of indices, with values if wanted, and pass it to deliver. Two further
 * functions convert between string arrays and one block of NUL-terminated strings.
 */
#include "remote/rpcargs.h"

#include <cstring>

#include "quorix_c.h"
#include "remote/record.h"
#include "remote/rpccall.h"
#include "remote/session.h"
#include "runtime/malloc.h"

namespace {

// Where calls go that have no session or recording: tests read them here.
RpcCapture g_capture = nullptr;
// Handed to the hook unchanged as its first argument.
void* g_capture_usr = nullptr;

int deliver(int target, int routine, const RpcArgList* args) {
  if (!g_capture) return QRX_ERROR_NOT_SUPPORTED;
  return g_capture(g_capture_usr, target, routine, args);
}

// The entries holding `bit`, with their values when given.
int flagged(SolverEnv* env, const int* flags, int len, int bit, const int* values, int routine, int target) {
  if (!flags) return 0;
  int n = 0;
  // Counting first gives the exact array sizes and lets an array without matches produce no call
  // at all. Flags {1, 0, 1} with bit 1 give n = 2 and the indices 0 and 2.
  for (int k = 0; k < len; ++k) n += (flags[k] & bit) != 0;
  if (n == 0) return 0;
  EnvBuffer<int> ind, val;
  if (!ind.alloc_zeroed(env, static_cast<std::size_t>(n))) return QRX_ERROR_OUT_OF_MEMORY;
  if (values && !val.alloc_zeroed(env, static_cast<std::size_t>(n))) return QRX_ERROR_OUT_OF_MEMORY;
  for (int k = 0, w = 0; k < len; ++k)
    if (flags[k] & bit) {
      ind[static_cast<std::size_t>(w)] = k;
      if (values) val[static_cast<std::size_t>(w)] = values[k];
      ++w;
    }
  RpcArgList a;
  a.add(kRpcInt, 1, &n);
  a.add(kRpcIntArray, n, ind.data());
  if (values) a.add(kRpcIntArray, n, val.data());
  return deliver(target, routine, &a);
}

}  // namespace

void rpc_set_capture(RpcCapture fn, void* usr) {
  g_capture = fn;
  g_capture_usr = usr;
}

int rpc_send_call(RemoteSession* session, int /*flag*/, int routine, void* /*reserved*/, const RpcArgList* args) {
  // An installed hook takes precedence even over a live session, whereas record_call prefers the
  // recorder to the hook.
  if (g_capture || !session) return deliver(0, routine, args);
  // The cast selects the overload for ClientSession; with the RemoteSession pointer the call would
  // come back to this function.
  return rpc_send_call(static_cast<ClientSession*>(session), kRpcHttp, routine, nullptr, args);
}

int record_call(SolverEnv* env, int routine, const RpcArgList* args) {
  if (record_of(env)) return record_call_to_file(env, routine, args);
  return deliver(1, routine, args);
}

// A null string is packed as an empty one: {"ab", NULL, "c"} takes 3 + 1 + 2 = 6 bytes. The caller
// has to free the block.
int rpc_pack_strings(SolverEnv* env, int count, const char* const* strings, std::int64_t* size, char** block) {
  *size = 0;
  *block = nullptr;
  if (count <= 0) return 0;
  std::int64_t total = 0;
  for (int k = 0; k < count; ++k) total += static_cast<std::int64_t>(strings[k] ? std::strlen(strings[k]) : 0) + 1;
  auto* b = static_cast<char*>(malloc_alloc(env, static_cast<std::size_t>(total)));
  if (!b) return QRX_ERROR_OUT_OF_MEMORY;
  char* w = b;
  for (int k = 0; k < count; ++k) {
    const std::size_t len = strings[k] ? std::strlen(strings[k]) : 0;
    if (len > 0) std::memcpy(w, strings[k], len);
    w[len] = '\0';
    w += len + 1;
  }
  *size = total;
  *block = b;
  return 0;
}

// The results point into block, so it must outlive them. Empty strings come out as NULL, which
// means a packed NULL and a packed "" cannot be told apart.
int rpc_unpack_strings(int count, char* block, std::int64_t size, char** out) {
  std::int64_t at = 0;
  for (int k = 0; k < count; ++k) {
    // The search stops at size, so a last string without its NUL is an error and is not read past
    // the end.
    const void* nul = at < size ? std::memchr(block + at, '\0', static_cast<std::size_t>(size - at)) : nullptr;
    if (!nul) {
      for (int j = k; j < count; ++j) out[j] = nullptr;
      return QRX_ERROR_NETWORK;
    }
    const std::int64_t len = static_cast<const char*>(nul) - (block + at);
    out[k] = len > 0 ? block + at : nullptr;
    at += len + 1;
  }
  return 0;
}

int client_send_flagged_indices(SolverEnv* env, RemoteSession* /*session*/, const int* flags, int len, int routine) {
  return flagged(env, flags, len, 0x1, nullptr, routine, 0);
}

int record_flagged_indices(SolverEnv* env, const int* flags, int len, int routine) {
  return flagged(env, flags, len, 0x1, nullptr, routine, 1);
}

int client_send_flagged_values(SolverEnv* env, RemoteSession* /*session*/, const int* flags, int len, int routine,
                               const int* values) {
  if (!values) return 0;
  return flagged(env, flags, len, 0x400, values, routine, 0);
}

int record_flagged_values(SolverEnv* env, const int* flags, int len, int routine, const int* values) {
  if (!values) return 0;
  return flagged(env, flags, len, 0x400, values, routine, 1);
}
