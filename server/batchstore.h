#pragma once
// Batches in Redis, shared by the manager (routes, sweep) and the nodes (runs). Every
// change of a batch's state is one Lua script, fenced where a node is involved: only the
// holder of the batch job's current attempt may complete or fail it.
//
// Keys:
//   qrx:batch:<id>          hash: user (owner), status (1-5), errorCode, errorMsg,
//                           discarded (0/1), priority, job (id of the current or last batch
//                           job), attempt and node (of the completed run), result (store id
//                           of solution.json.gz), created, finished (unix seconds of the
//                           last end: abort, failure, completion, discard)
//   qrx:batch:<id>:objects  hash: attached name -> store id
//   qrx:batch:<id>:store    set: every store id made for the batch (inputs and result)
//   qrx:object:<sid>        hash: user, batch, name, size, state (new, ready, result),
//                           reserved (quota bytes an upload in progress holds)
//   qrx:usage:<user>        the quota's count: sizes of the user's stored inputs plus the
//                           reservations of their uploads in progress
//   qrx:job:<jid>           a batch job in the shared job queue: kind "batch", batch, state
//                           (queued, claimed, running), attempt, node, priority, score
// Object bytes live in the manager's data dir as objects/<sid>; ids are 128-bit random
// hex, checked before they name a file.
#include <string>
#include <vector>

inline constexpr int kBatchCreated = 1;
inline constexpr int kBatchSubmitted = 2;  // queued or running
inline constexpr int kBatchAborted = 3;
inline constexpr int kBatchFailed = 4;
inline constexpr int kBatchCompleted = 5;
// Runs of one submission: a node lost past this many claims fails the batch.
inline constexpr int kBatchMaxAttempts = 3;
inline constexpr int kBatchNodeLostCode = 10022;
inline constexpr const char* kBatchNodeLostText = "Compute Server node lost";
inline constexpr int kBatchInputTooLargeCode = 10012;
inline constexpr const char* kBatchInputTooLargeText = "Batch input exceeds the size limit";
inline constexpr const char* kBatchResultName = "solution.json.gz";

// True for an id the server made: 32 lower-case hex digits.
bool batch_id_valid(const std::string& id);
// Unix seconds now.
long long batch_now();

// Answers of the fenced changes below.
enum class StoreAnswer { Done, NotHeld, Unavailable };

// Ends the batch job as failed with code and text, while (attempt, node) still holds it.
StoreAnswer batchstore_fail(const std::string& job, const std::string& attempt, const std::string& node, int code,
                            const std::string& text);
// Moves a claimed batch job to running while (attempt, node) still holds it.
StoreAnswer batchstore_start(const std::string& job, const std::string& attempt, const std::string& node);
// True while the job record is still (attempt, node)'s; a store that does not answer
// counts as yes (a brief outage does not end a run).
bool batchstore_holds(const std::string& job, const std::string& attempt, const std::string& node);

// A job record of a node that is gone: when it is a batch job, requeues it (its attempt
// counter fences the lost node off) or, past kBatchMaxAttempts, fails the batch with
// 10022 "Compute Server node lost"; true then. False for any other job.
bool batchstore_job_lost(const std::string& job, const std::string& node);
// Requeues (or fails) every batch job that the node holds; the number handled, or -1 when
// the store did not answer for every job (the caller tries again). With fenced, only
// while the node stands fenced (the reaper, once its heartbeat lapsed): a node that has
// returned keeps what it claimed since.
int batch_requeue_node_jobs(const std::string& node, bool fenced = false);
