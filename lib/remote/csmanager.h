#pragma once
// Requests to a cluster manager beyond routine calls: the login, batches and their
// stored objects. Each request goes to the session's manager URL, on its main handle,
// and leaves its error text in the session's message buffer. A batch or object id is
// sent as one percent-encoded path segment; an empty id or one holding a control
// character is refused (10003) and a server's id of that kind is not taken (10022).
#include <cstddef>

#include "remote/session.h"

// The manager's description of one batch. Status 1 to 5 for a batch the manager
// knows, 0 for one it does not; results exist only at 5.
struct BatchInfo {
  char batch_id[kSessionText];
  int status;
  int error_code;
  char error_msg[kSessionText];
  char job_id[kSessionText];    // of the last element of "jobs"
  char store_id[kSessionText];  // the result object of that job
  int discarded;
};

// libcurl-style stream functions of an upload (fill buffer) and a download (take data).
using CsReadFn = std::size_t (*)(char* buffer, std::size_t size, std::size_t count, void* stream);
using CsWriteFn = std::size_t (*)(char* data, std::size_t size, std::size_t count, void* context);

// Logs in with the session's user name and password; the token of the answer becomes
// the session's JWT.
[[nodiscard]] int csmanager_login(ClientSession* s) noexcept;
// Creates a batch; its id into batch_id (kSessionText bytes). apitype -1 sends none.
[[nodiscard]] int csmanager_create_batch(ClientSession* s, int priority, const char* host, const char* app, int pid,
                                         const char* group, int apitype, int nresults, const char* const* results,
                                         char* batch_id) noexcept;
// The batch's description; a batch the manager does not know gives status 0 and
// keeps the other fields. 0, an error code, or 1 when the description cannot be read.
[[nodiscard]] int csmanager_get_batch(ClientSession* s, const char* batch_id, BatchInfo* info) noexcept;
// Creates a stored object in container; its id into store_id (kSessionText bytes).
[[nodiscard]] int csmanager_create_object(ClientSession* s, const char* container, const char* name,
                                          char* store_id) noexcept;
// Uploads the object's content, chunked, from read(stream).
[[nodiscard]] int csmanager_upload_object(ClientSession* s, const char* store_id, void* stream,
                                          CsReadFn read) noexcept;
// Downloads the object's content into write(context).
[[nodiscard]] int csmanager_download_object(ClientSession* s, const char* store_id, void* context,
                                            CsWriteFn write) noexcept;
[[nodiscard]] int csmanager_attach_object(ClientSession* s, const char* batch_id, const char* name,
                                          const char* store_id) noexcept;
// Submits the batch, or submits it again (retry set) after an abort or a failure.
[[nodiscard]] int csmanager_submit_batch(ClientSession* s, const char* batch_id, int retry) noexcept;
[[nodiscard]] int csmanager_abort_batch(ClientSession* s, const char* batch_id) noexcept;
[[nodiscard]] int csmanager_discard_batch(ClientSession* s, const char* batch_id) noexcept;

// The JSON batch specification into out (cap bytes). 0, or 10003 "Batch specification
// too long (%d)" in msg.
[[nodiscard]] int csmanager_batch_spec(int priority, const char* host, const char* app, int pid, const char* group,
                                       int apitype, int nresults, const char* const* results, char* out, int cap,
                                       char* msg) noexcept;
// Reads a batch description into info (the batch id kept unless the text names one).
// 0, or 1 with "JSON parsing failed", "JSON is not an object" or "JSON read failed"
// in msg (kSessionText bytes).
int csmanager_read_batch_reply(SolverEnv* env, const char* reply, BatchInfo* info, char* msg) noexcept;
