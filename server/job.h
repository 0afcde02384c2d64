#pragma once
// The job process of the compute server: one client's environment, its models and its
// job routines, run on the far side of two connected stream sockets that the node opens
// (socketpair(AF_UNIX, SOCK_STREAM)) and hands over after fork/exec of
// `quorix_server --role job`.
//
// Build: the static library target `quorix_server_job` (server/jobtarget.cmake, included
// from the top CMakeLists.txt) holds server/job*.cpp and links quorix_core. The server
// executable links it and calls job_main() for `--role job`; the tests in tests/c/server
// run job_main() on a thread of the test process over a socket pair.
//
// The call socket (JobOptions::call_fd), both directions in the stream encoding that
// lib/remote/socket.cpp reads and writes. A record is a 20-byte header followed by its
// payload; every header field and every payload value is big-endian:
//   u64 L       bytes after this field: 12 + payload bytes
//   u32 T       argument type (0-12, +100 when the payload is deflated), or a routine id
//   u64 N       element count + 2147483612 (for a call or reply header: argument count)
// 4-byte values: types 1 and 7; 8-byte values: types 2, 4, 8, 10 (types 5 and 11 travel as
// 4 and 10); types 0, 3, 6, 9, 12 are bytes as they are. A deflated payload is a zlib stream
// (the type carries +100, N stays the element count) that inflates to those big-endian
// values. Node -> job: one call is a header record (L 12, T routine id, N argument count),
// its N argument records, then eight zero bytes (u64 0). Job -> node: one reply is a header
// record (L 12, T the reply's routine id, N its argument count) and its N argument records,
// with nothing after them: exactly the bytes of one reply in an HTTP reply body, so the node
// can append reply records to a collect's body unchanged. An HTTP request body (little-endian
// headers and values) must be turned into this form by the node: headers and the values of
// the 4- and 8-byte classes byte-swapped (a deflated payload inflated first), and the u64 0
// appended.
// Replies follow the calls in order; a call sent without a reply (routines 7, 100-149,
// 30, 31, 62, 64, 74, 76, 77, and a batch 67 whose flag is 0) gets none. While a job routine
// (4, 6 with kind 3, 9, 11, 12, 33, 39) runs, the job sends replies with routine ids
// 1001-1008 (log text and callback progress) at any time, then the job routine's final
// reply (its own routine id, one int: the status); routine 6 (kind 3) then sends its
// 11-value derived-model reply and routine 12 its 9-value reply. During that time the node
// may pass on calls 30, 31, 62, 64, 76, 77 (a reader thread takes them at once); any other
// call is held until the job routine has ended.
// Routine 10 (write a file) answers in three parts: its reply (one int, the status); when
// that is 0, the file as bare argument records (no header record: type 6, or 106 deflated,
// at most 65536 text bytes each) ended by a record of type 6 with count 1 and the payload
// one NUL byte, which the node sends as the body of the client's GET ...?stream=true; then
// the reply of routine 10 again with one int, the final status.
// A batch (routine 67) runs its calls in order; with its flag 1 their replies are not
// sent and one reply of routine 67 with one int (0, or the first failing status) answers
// the batch; with flag 0 the calls' own replies go out (routine 8's, for an update block).
//
// The message socket (JobOptions::msg_fd), job -> node, counted texts as
// sock_send_counted writes them: the decimal byte length of the text, ",", the text.
// (Before job_main runs, the node sends one text the other way: the worker credentials
// of server/jobproc.h, which `quorix_server --role job` reads into its environment.)
//   "MSG,<log line>\n"          a log line of the environment outside job routines (inside
//                               them log lines go to the client as reply 1001 instead)
//   "JOB,ready\n"               the environment is up; calls may come
//   "JOB,begin,<routine>\n"     a job routine starts (sent before its first reply); a collect
//                               of this job should then long-poll briefly (0.5 s)
//   "JOB,end,<routine>,<status>\n"  its final reply (and trailing reply) has been written to
//                               the call socket (the node may read this line before it has
//                               read those bytes: it is a hint for the poll, not a fence)
// Secrets (passwords, keys, tokens) never appear on either socket, nor in any log line.
//
// Lifetime: job_main takes ownership of both descriptors and closes them. It returns when
// the client ends the session (routine 2, then the closing routine 30 without argument or
// end of stream), when the node closes the call socket, or when the call stream is broken
// (a malformed record gets an error reply first when the call can still be answered). The
// job's files (LogFile, result files and every other parameter naming a local file) are
// written only inside job_dir, under their base names. Settings that write files under
// names of their own (node files, debugging dumps) write them relative to the working
// directory: the job process runs with job_dir as its working directory (the node, or
// main() before calling job_main, changes to it). Standard output may carry diagnostic
// lines: the node should point it at a file in the job directory or /dev/null.
#include <cstdint>

struct JobOptions {
  int call_fd = -1;              // routine calls in, replies out (required)
  int msg_fd = -1;               // counted "MSG,"/"JOB," texts out; -1: none
  const char* job_dir = nullptr; // existing directory (0700) for the job's files (required)
  int threads_cap = 0;           // most `Threads` a job may use (--threads-per-job); 0: no cap
  const char* job_id = nullptr;  // the job's id, reported as the JobID parameter; may be NULL
};

// Exit status of the job process.
inline constexpr int kJobExitDone = 0;     // session ended by the client or the node
inline constexpr int kJobExitSetup = 1;    // bad options, or the environment could not start
inline constexpr int kJobExitBroken = 2;   // the call stream broke (malformed or cut short)

// Runs the job until its session ends. Never throws; thread-safe for distinct options
// (each call owns its own environment). Returns one of the kJobExit values.
int job_main(const JobOptions& options) noexcept;
