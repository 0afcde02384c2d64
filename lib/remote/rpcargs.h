#pragma once
// Argument lists of routine calls, and the calls that carry them to a compute
// server session or into a recording. A call for an environment that does not record
// goes to the capture when one is installed (tests read the argument lists through
// it; it takes session calls too) and otherwise answers 10024.
#include <cstdint>

struct SolverEnv;
struct RemoteSession;

// Argument types.
inline constexpr int kRpcChar = 0;
inline constexpr int kRpcInt = 1;
inline constexpr int kRpcDouble = 2;
inline constexpr int kRpcBytes = 6;
inline constexpr int kRpcIntArray = 7;
inline constexpr int kRpcDoubleArray = 8;

struct RpcArg {
  int Type;
  std::int64_t Count;   // elements (bytes for a byte block)
  const void* Data;     // NULL for an empty argument
};

// Built on the caller's stack and read during the call only.
struct RpcArgList {
  int Count = 0;
  RpcArg Args[30];
  void add(int type, std::int64_t count, const void* data) {
    if (Count < 30) Args[Count++] = RpcArg{type, count, count > 0 ? data : nullptr};
  }
};

// Where a captured call was headed: 0 a session's outgoing message, 1 a recording.
using RpcCapture = int (*)(void* usr, int target, int routine, const RpcArgList* args);
void rpc_set_capture(RpcCapture fn, void* usr);

// flag 0 buffers the call into the session's update block. 0 or an error code.
int rpc_send_call(RemoteSession* session, int flag, int routine, void* reserved, const RpcArgList* args);
// One call record into env's recording: the arguments are all checked first (1 for a
// list no record can hold, nothing written), then the record is written whole and
// flushed, or 10013 with nothing of it left in the file.
int record_call(SolverEnv* env, int routine, const RpcArgList* args);

// One block holding each string and its NUL (NULL counts as ""); size 0 and a NULL
// block for count 0; the block is freed with malloc_free. 0 or 10001.
int rpc_pack_strings(SolverEnv* env, int count, const char* const* strings, std::int64_t* size, char** block);
// Points out[0 .. count-1] at the strings of a block of size bytes, NULL for an empty
// string. 0, or 10022 (the rest NULL) when the block holds fewer strings.
int rpc_unpack_strings(int count, char* block, std::int64_t size, char** out);

// Routine 133 style: the count and indices of the entries of flags (length len)
// holding bit 0x1; nothing is sent when none does. 0, 10001 or the call's error.
int client_send_flagged_indices(SolverEnv* env, RemoteSession* session, const int* flags, int len, int routine);
int record_flagged_indices(SolverEnv* env, const int* flags, int len, int routine);
// Routine 149 style: the count, indices and values of the entries holding bit
// 0x400; nothing when none does or either array is NULL.
int client_send_flagged_values(SolverEnv* env, RemoteSession* session, const int* flags, int len, int routine,
                               const int* values);
int record_flagged_values(SolverEnv* env, const int* flags, int len, int routine, const int* values);
