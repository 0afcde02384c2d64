// Update blocks of a client model: the sub-records between routine 7 and routine 8 are
// gathered in the recording's record form and handed to the block installer that
// replay uses, which checks each record against the model's element counts and queues
// it through the interface call that queues the same change; routine 8 applies them
// with one update. A block that fails leaves the model as it was before the block.
#include <cstdio>
#include <cstring>

#include "model/lifecycle.h"
#include "model/model.h"
#include "quorix_c.h"
#include "remote/record.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "server/jobint.h"
#include "solve/replay.h"
#include "solve/replaysrc.h"

namespace {

// The most bytes one block may gather: the largest call body a node passes on, and
// some room for the record headers.
constexpr std::int64_t kBlockMost = (std::int64_t{1} << 30) + (std::int64_t{1} << 26);

bool reserve(Job& j, std::int64_t more) {
  if (more > kBlockMost - j.block_len) return false;
  const std::int64_t need = j.block_len + more;
  if (need <= j.block_cap) return true;
  std::int64_t cap = j.block_cap < 4096 ? 4096 : j.block_cap * 2;
  if (cap < need) cap = need;
  if (cap > kBlockMost) cap = kBlockMost;
  void* p = malloc_realloc(j.env, j.block, static_cast<std::size_t>(cap));
  if (!p) return false;
  j.block = static_cast<unsigned char*>(p);
  j.block_cap = cap;
  return true;
}

void put_u32(Job& j, std::uint32_t v) {
  rpc_swap_u32(&v);
  std::memcpy(j.block + j.block_len, &v, 4);
  j.block_len += 4;
}

// Appends one call in the record form: routine, argument count, then per argument its
// type, count and payload, values big-endian. The size classes travel as the 64-bit
// classes on the wire; the records name them as the installer reads them.
int append(Job& j, const JobCall& c) {
  std::int64_t need = 8;
  for (int k = 0; k < c.n; ++k) {
    if (c.count[k] < 0 || c.count[k] > 0xffffffffLL) return QRX_ERROR_INVALID_ARGUMENT;
    need += 8 + record_payload_size(c.type[k], c.count[k]);
  }
  if (!reserve(j, need)) return QRX_ERROR_OUT_OF_MEMORY;
  put_u32(j, static_cast<std::uint32_t>(c.routine));
  put_u32(j, static_cast<std::uint32_t>(c.n));
  for (int k = 0; k < c.n; ++k) {
    const int type = c.type[k] == kRpcLong ? kRpcSize : c.type[k] == kRpcLongArray ? kRpcSizeArray : c.type[k];
    put_u32(j, static_cast<std::uint32_t>(type));
    put_u32(j, static_cast<std::uint32_t>(c.count[k]));
    const std::int64_t size = record_payload_size(type, c.count[k]);
    if (size > 0) {
      if (!c.data[k] || c.bytes[k] < size) return QRX_ERROR_INVALID_ARGUMENT;
      unsigned char* at = j.block + j.block_len;
      std::memcpy(at, c.data[k], static_cast<std::size_t>(size));
      record_swap_payload(type, at, size);
      j.block_len += size;
    }
  }
  return 0;
}

int model_arg(const JobCall& c, int* id) {
  if (c.n != 1 || c.type[0] != kRpcInt || c.count[0] != 1 || !c.data[0]) return QRX_ERROR_INVALID_ARGUMENT;
  std::memcpy(id, c.data[0], sizeof(int));
  return 0;
}

}  // namespace

void job_block_drop(Job& j) noexcept {
  malloc_free(j.env, j.block);
  j.block = nullptr;
  j.block_len = j.block_cap = 0;
  j.block_model = 0;
  j.block_error = 0;
}

int job_block_begin(Job& j, JobCall& c) noexcept {
  job_block_drop(j);
  int id = 0;
  if (model_arg(c, &id) != 0 || !job_model(j, id)) {
    // The block is still read to its end, so its reply keeps the order of replies.
    j.block_model = -1;
    j.block_error = QRX_ERROR_INVALID_ARGUMENT;
    errors_printf(j.env, QRX_ERROR_INVALID_ARGUMENT, 1, "Update block for an unknown model");
    return 0;
  }
  j.block_model = id;
  return 0;
}

int job_block_add(Job& j, JobCall& c) noexcept {
  if (j.block_error == 0) {
    const int rc = append(j, c);
    if (rc != 0) j.block_error = rc;
  }
  return 0;
}

int job_block_end(Job& j, JobCall& c) noexcept {
  int id = 0;
  SolverModel* m = nullptr;
  int rc = j.block_error;
  if (rc == 0 && (model_arg(c, &id) != 0 || id != j.block_model || !(m = job_model(j, id))))
    rc = QRX_ERROR_INVALID_ARGUMENT;
  // Routine 8 closes the records; the installer applies the block on reading it.
  if (rc == 0) {
    JobCall end;
    end.env = j.env;
    end.routine = kJobUpdateEnd;
    rc = append(j, end);
  }
  if (rc == 0) {
    std::FILE* f = fmemopen(j.block, static_cast<std::size_t>(j.block_len), "rb");
    if (!f) {
      rc = QRX_ERROR_OUT_OF_MEMORY;
    } else {
      ReplaySource src;
      src.file = f;
      src.sized = true;
      src.left = j.block_len;
      rc = replay_update_block(&src, m);
      std::fclose(f);
    }
    if (rc != 0) {
      // Nothing of a failed block stays queued for a later update.
      model_free_pending_changes(m->Env, &m->Pending);
      errors_printf(m->Env, rc, 0, "Invalid update block");
    }
  } else if (rc == QRX_ERROR_OUT_OF_MEMORY) {
    errors_printf(m ? m->Env : j.env, rc, 0, "Update block too large");
  } else {
    errors_printf(m ? m->Env : j.env, rc, 0, "Invalid update block");
  }
  job_block_drop(j);
  return job_reply_counts(j, kJobUpdateEnd, rc, m);
}
