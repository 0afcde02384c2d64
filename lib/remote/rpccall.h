#pragma once
// Routine calls on a client session: sending without waiting, one exchange with its
// reply, awaiting an earlier call's reply with count checks, the session lock, and the
// batching of small calls into one routine 67 whose reply is unpacked and handed out
// reply by reply.
#include <cstdint>

#include "remote/rpcargs.h"

struct ClientSession;
struct RpcBatch;

// Transports: HTTP, or the stream encoding over the session's socket connection.
inline constexpr int kRpcHttp = 0;
inline constexpr int kRpcStream = 1;
// Expected reply count of a poll: nothing waiting is not an error.
inline constexpr int kRpcPoll = -9993;
// Value pools of a batch (routine 67): bytes, 32-bit integers, doubles, 64-bit
// integers, size values; each holds values of one width.
inline constexpr int kRpcBatchPools = 5;
inline constexpr int kRpcBatchPoolWidth[kRpcBatchPools] = {1, 4, 8, 8, 8};
// The pool of an argument type in a batch, -1 for a type no pool holds.
int rpc_batch_pool(int type) noexcept;

// Routine ids the session itself uses.
inline constexpr int kRoutineParam = 16;
inline constexpr int kRoutineEndSetup = 65;
inline constexpr int kRoutineConnect = 66;
inline constexpr int kRoutineBatch = 67;

// Sends a call and returns without its reply (routine -1: the last routine again).
[[nodiscard]] int rpc_send_call(ClientSession* s, int transport, int routine, const char* label,
                                const RpcArgList* args) noexcept;
// Sends a call over HTTP and reads its reply in the same exchange; a reply whose
// count differs from a non-negative expected one fails with 10022.
[[nodiscard]] int rpc_call_expect(ClientSession* s, int routine, const char* label, int expected,
                                  const RpcArgList* args) noexcept;
// rpc_call_expect with one reply expected: an error, or the reply's integer.
[[nodiscard]] int rpc_call_status(ClientSession* s, int routine, const char* label, const RpcArgList* args) noexcept;
// Waits for the reply of a call sent earlier (attempts: collects on 204, -1 the default).
[[nodiscard]] int rpc_await_reply(ClientSession* s, int transport, int expected, int attempts) noexcept;
void rpc_clear_replies(ClientSession* s) noexcept;
void rpc_lock_session(ClientSession* s) noexcept;
// Clears the reply slots and releases the lock when this thread holds it.
int rpc_unlock_session(ClientSession* s) noexcept;

// Batches.
RpcBatch* rpc_batch_new(ClientSession* s) noexcept;
void rpc_batch_free(ClientSession* s, RpcBatch** b) noexcept;
// Offers a call to the send batch: *taken 1 when the batch keeps it. 0 or an error.
[[nodiscard]] int rpc_batch_call(ClientSession* s, int transport, int routine, const RpcArgList* args,
                                 int* taken) noexcept;
// Sends the send batch when it holds calls. 0 or an error (the batch is emptied all the same).
[[nodiscard]] int rpc_flush_batch(ClientSession* s, int transport) noexcept;
// The label of the waiting batch ("5x16,65"), at most 511 characters.
void rpc_batch_label(const RpcBatch* b, char* label, int cap) noexcept;
