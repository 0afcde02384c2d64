#pragma once
// The manager's batch side: batches owned by the user of a login token or an API key,
// their stored objects (inputs uploaded by the client, the result delivered by a node),
// and the internal routes through which nodes fetch inputs and deliver results.
//
//   POST   /api/v1/batches                       201 {"id"}
//   GET    /api/v1/batches/<id>                  200 description | 404
//   POST   /api/v1/batches/<id>/objects          {"storeId", "name"} 204
//   POST   /api/v1/batches/<id>/processing       submit 204 (?retry=true: from 3 or 4)
//   DELETE /api/v1/batches/<id>/processing       abort 204
//   DELETE /api/v1/batches/<id>/content          discard 204
//   POST   /api/v1/storage/objects               {"container": "batches/<id>", "name"} 201 {"id"}
//   PUT    /api/v1/storage/objects/<sid>/content streamed to disk 204 (over cap or quota: 413)
//   GET    /api/v1/storage/objects/<sid>/content 200
//   GET    /internal/v1/objects/<sid>/content?job=&attempt=&node=          cluster token
//   PUT    /internal/v1/batches/<id>/result?job=&attempt=&node=            cluster token
// Another user's batch or object answers 404, as one that does not exist.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "http.h"

struct BatchManagerConfig {
  std::string data_dir;
  std::string cluster_token;
  std::uint64_t upload_cap = 0;    // bytes of one object
  std::uint64_t user_quota = 0;    // bytes of one user's inputs
};

// Before the listener starts: keeps the configuration, makes objects/ in the data dir.
bool batch_manager_init(const BatchManagerConfig& config, std::string* error);
// True for a path of the batch routes (the caller hands such requests to the functions below).
bool batch_manager_owns(const std::string& path);
// Admission of a batch route before its body: credentials of uploads and deliveries are
// checked here (failures counted as for logins), the body limit set, and the request
// marked for a sink.
bool batch_manager_admit(HttpRequest& req, std::uint64_t* limit, HttpResponse* refusal);
// The disk sink of an upload or a delivery that admission let through; null otherwise.
std::unique_ptr<HttpBodySink> batch_manager_sink(const HttpRequest& req);
HttpResponse batch_manager_handle(HttpRequest& req);
// Periodic upkeep: results past 7 days, records past 30 days, files without a record.
void batch_manager_sweep();
