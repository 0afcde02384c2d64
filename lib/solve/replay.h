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

// Arguments of one sub-record in host order as any reader holds them (not owned):
// n arguments, each with its type, element count and payload (NULL for an empty one).
struct ReplayArgView {
  int n;
  const int* type;
  const std::int64_t* count;
  void* const* data;
};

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
  ReplayArgView view() const { return ReplayArgView{n, type, count, data}; }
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
// Installs one sub-record (ids 100-149) of an update block into the model's queued
// changes, checked as a replay checks it: every count against the arguments and the
// model's element counts, every index against its element range. For blocks that
// arrive other than in a recording (a compute server's job); the caller applies them
// with QRXupdatemodel after routine 8. With print 0 no "*Replay*" line is written.
// 0, 10012 (arguments that do not fit), 10006 (an index out of range), 10005 (an
// unknown id), 10001, or the error of the queuing call.
[[nodiscard]] int replay_install_subrecord(SolverModel* model, int id, const ReplayArgView& args,
                                           int print) noexcept;
// Reads a routine id. 0 or 10012.
[[nodiscard]] int replay_read_routine(ReplaySource* src, int* routine) noexcept;
// Prints one progress line to standard output.
void replay_print(const char* fmt, ...) noexcept __attribute__((format(printf, 1, 2)));
