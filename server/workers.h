#pragma once
// Worker jobs: the jobs a session job's distributed solve starts on the cluster, and the
// per-job cluster token they authenticate with.
//
// A session job gets a fresh random token when its process starts; the node keeps only
// its digest in the job's record (field ctok) and hands the token itself to the process
// over its message socket. A job request naming that job as "parentID" and carrying the
// token as its password is admitted by a digest lookup, while the job runs; the token
// admits nothing else. A worker job's record names its parent (field parent), and a
// parent that is a running session job lists its workers in qrx:workers:<parent>: when the parent
// ends, however it ends, its workers' records are removed, and their nodes, which look
// at their records every second, end the processes.
#include <string>
#include <vector>

// A fresh cluster token for one job (64 hex characters).
std::string workers_new_token();

// True when the job named parent runs and its cluster token has this digest.
bool workers_token_live(const std::string& parent, const std::string& digest);

// What became of a worker job's record.
enum class WorkerCreate { kCreated, kParentGone, kAccountFull, kStoreError };

// Records a worker job, queued with the score given, and links it to its parent when the
// parent is a running session job. With token_digest non-empty the parent must still run with that
// token, else nothing is recorded (kParentGone). The job counts against account (empty:
// the parent's), which must hold fewer than limit sessions (else kAccountFull, with the
// number it holds in held; accounts.h). fields: the record's field/value pairs.
WorkerCreate workers_create(const std::string& id, const std::string& parent, const std::string& token_digest,
                            const std::string& account, int limit, const std::string& score,
                            const std::vector<std::string>& fields, long long* held);

// Ends the workers of a job: their records are removed (queued ones leave the queue) and
// the list goes. With attempt non-empty only while the parent's record is gone or still
// of that attempt (a node that lost the job leaves its next holder's workers alone).
// Returns the number of workers ended, -1 when the store did not answer.
int workers_end(const std::string& parent, const std::string& attempt);

// The job's process has ended: its token admits no worker any more (record of that
// attempt only), and its workers end. False when the store did not answer the latter (the
// caller tries workers_end again).
bool workers_parent_exited(const std::string& id, const std::string& attempt);
