#pragma once
// The recording file of a master environment: its opening and header, the one
// writer of call records (record_call, rpcargs.h), the parameter records, and the
// environment's start, reset and end records. Model environments share their
// master's Recorder (its file and mutex); only the master opens and closes it.
#include <cstdint>
#include <cstdio>
#include <pthread.h>

#include "runtime/env.h"

struct RpcArgList;

// Routine ids of the records written here.
inline constexpr int kRecEnvStart = 1;
inline constexpr int kRecEnvFree = 2;
inline constexpr int kRecParam = 16;
inline constexpr int kRecResetParams = 17;
inline constexpr int kRecEnd = 41;
inline constexpr int kRecCoreCounts = 58;
// record_call's answer to an argument list no record can hold (a programming error).
inline constexpr int kRecordBadArgs = 1;
// Longest path of a recording file (without its NUL).
inline constexpr int kRecordPathMax = 511;

// Held by env->Recording of the master and of every model environment that records.
struct Recorder {
  std::FILE* file;
  char path[kRecordPathMax + 1];
  pthread_mutex_t* mutex;  // serialises whole records of all models of the master
};

// The recorder env writes to (NULL when env does not record).
inline Recorder* record_of(const SolverEnv* env) { return env ? static_cast<Recorder*>(env->Recording) : nullptr; }

// record_call for an environment with a recorder.
int record_call_to_file(SolverEnv* env, int routine, const RpcArgList* args);

// An update block is written as one piece: record_block_begin takes the recording
// mutex for the calling thread (its record_call calls then write without taking it
// again), record_block_end gives it back and, when the block failed (rc != 0), cuts
// the file back to where the block began, so no other record lands inside a block
// and no half block stays behind.
int record_block_begin(SolverEnv* env) noexcept;
void record_block_end(SolverEnv* env, int rc) noexcept;

// Opens the first free "recording%03d.qrxr" (exclusive creation, owner-only mode) in
// the working directory and writes the header. 0, 10013 (no free name, or a write
// failed; nothing is left open), or 10001.
int record_start(SolverEnv* env) noexcept;
// Routines 1 and 58 and the non-default parameters of a started master. 0 or an error.
int record_env_start(SolverEnv* env) noexcept;
// One record per parameter whose value differs from its default ("Record" included).
int record_nondefault_params(SolverEnv* env) noexcept;
// Routine 16 for a parameter change of env (value as the setter formatted it).
// Unknown names record nothing. Secrets become "dummy"; local file names are rewritten
// so that a replay writes into its own directory only. 0 or an error.
int record_param_change(SolverEnv* env, const char* name, const char* value) noexcept;
int record_reset_params(SolverEnv* env) noexcept;
// Routine 2 of a master that is being destroyed.
void record_free_env(SolverEnv* env) noexcept;
// Routine 41, then closes the file and releases the recorder.
void record_end(SolverEnv* env) noexcept;

// Bytes of one value in the byte order of a recording: 4 for 32-bit integers, 8 for
// doubles, 64-bit integers, sizes and handles, 0 for bytes kept as they are.
int record_swap_width(int type) noexcept;
// Payload bytes of an argument in a recording: none for an absent one (count 0).
std::int64_t record_payload_size(int type, std::int64_t count) noexcept;
// Turns a payload into (or back from) the recording's big-endian order in place.
void record_swap_payload(int type, void* data, std::int64_t size) noexcept;

// The handle of an object in a recording: its address in the recording process.
inline std::uint64_t record_handle(const void* object) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object));
}

// The name a written or result file is recorded under: "result" and the file's
// suffix, the compression suffix counted with the one before it ("out/m.lp.gz" gives
// "result.lp.gz"). out holds at least kRecordPathMax + 1 bytes.
void record_result_name(const char* name, char* out) noexcept;
// The value with any "user:password@" of a URL removed (in place).
void record_strip_userinfo(char* value) noexcept;
