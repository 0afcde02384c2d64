#pragma once
// Replay of a recording (QRXreplay in quorix_c.h): the file is read as untrusted
// input. Every payload is bounded by the bytes the file still holds (a stream from a
// decompressor is read in pieces, so no buffer outgrows what arrived), every array's
// count is checked against what its use implies, file names are reduced to base names
// in the current directory, and remote targets come only from the replaying user's
// environment variables.
#include <cstdint>

// Most arguments of one record a replay accepts.
inline constexpr int kReplayMaxArgs = 25;
// Buffer of each header text, its NUL included.
inline constexpr int kReplayHeaderText = 104;
// Compute server taken when a recording names one and QRX_COMPUTESERVER is unset.
inline constexpr const char* kReplayLocalServer = "localhost:61000";

// Arguments of one record in host order; data[k] holds the payload and one NUL byte
// more (so a string argument always ends), NULL for an empty one.
struct ReplayArgs {
  int n = 0;
  int type[kReplayMaxArgs] = {};
  std::int64_t count[kReplayMaxArgs] = {};
  void* data[kReplayMaxArgs] = {};
  ReplayArgs() = default;
  ReplayArgs(const ReplayArgs&) = delete;
  ReplayArgs& operator=(const ReplayArgs&) = delete;
  ~ReplayArgs() { clear(); }
  void clear() noexcept;
};

struct ReplaySource;
struct SolverModel;

// Reads one record's argument list. 0, 10012 (short read, a refused type or count,
// more than kReplayMaxArgs arguments, a payload past the end of the file) or 10001.
[[nodiscard]] int replay_read_args(ReplaySource* src, ReplayArgs* args) noexcept;
// Reads and applies one update block after its routine 7 (through routine 8): the
// sub-records are queued through the interface calls that queue the same changes and
// applied with one update. 0 or the error that ended the block.
[[nodiscard]] int replay_update_block(ReplaySource* src, SolverModel* model) noexcept;
// Reads a routine id. 0 or 10012.
[[nodiscard]] int replay_read_routine(ReplaySource* src, int* routine) noexcept;
// Prints one progress line to standard output.
void replay_print(const char* fmt, ...) noexcept __attribute__((format(printf, 1, 2)));
