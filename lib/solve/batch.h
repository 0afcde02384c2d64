#pragma once
// Batch optimization on a cluster manager: the submission of a model as a batch and
// the batch handle with its four attributes and its results.
#include <cstdint>

#include "remote/csmanager.h"

struct SolverEnv;
struct SolverModel;

inline constexpr std::uint32_t kBatchCheckWord = 0xbd37403;

struct SolverBatch {
  std::uint32_t check;  // kBatchCheckWord while valid, 0 once freed
  SolverEnv* env;       // the batch's own copy of the caller's environment
  BatchInfo info;
};

// Submits the model (its MPS, parameter and attribute files, gzip-compressed) as a
// batch of its environment's cluster manager; the new id into batch_id (513 bytes,
// kept after a failed submission, which discards the batch on the manager).
int batch_prepare_upload(SolverModel* model, char* batch_id) noexcept;
