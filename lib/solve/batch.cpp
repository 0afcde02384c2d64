// Batch optimization: submitting a model to a cluster manager as a batch, and the
// batch handle through which any later program reads its status and its result.
#include "solve/batch.h"

#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/gfile.h"
#include "io/io.h"
#include "model/lpchg.h"
#include "model/model.h"
#include "model/query.h"
#include "quorix_c.h"
#include "remote/session.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/misc_locale.h"
#include "runtime/param.h"
#include "solve/optimize.h"
#include "solve/solvelog.h"

namespace {

struct BatchAttr {
  const char* name;
  int flags;  // low four bits: type (1 int, 3 string); bit 4: read-only
};
// The position in this table is the attribute index, and the switch in batch_get_attr is written
// against it: 0 error code, 1 message, 2 id, 3 status. Reordering or inserting an entry means
// changing that switch and kNumBatchAttrs as well.
constexpr BatchAttr kBatchAttrs[] = {
    {"BatchErrorCode", 0x11}, {"BatchErrorMessage", 0x13}, {"BatchID", 0x13}, {"BatchStatus", 0x11}};
constexpr int kNumBatchAttrs = 4;
// Indexed by the type code in the low four bits of the flags, so 1 gives INT and 3 gives STRING in
// the type mismatch message.
constexpr const char* kTypeNames[] = {"CHAR", "INT", "DOUBLE", "STRING", "INT64", "INDEX"};
constexpr int kBatchIdMax = 512;
// A downloaded result is inflated up to this size at most.
constexpr std::size_t kJsonCap = std::size_t{1} << 30;
constexpr int kJsonFileType = 16;
constexpr const char* kNoManager = "Batch optimization needs an environment started against a cluster manager";

// The cluster-manager session of env's master, or NULL.
ClientSession* manager_of(SolverEnv* env) {
  // An environment without a Master is its own master. The session hangs on the master alone, so
  // copies and children are led back to it here.
  SolverEnv* master = env->Master ? env->Master : env;
  auto* s = static_cast<ClientSession*>(master->Remote);
  // A session whose manager_url is empty counts as no manager, and callers then answer with
  // no_manager.
  return s && s->manager_url[0] ? s : nullptr;
}

int no_manager(SolverEnv* env) {
  errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1, "%s", kNoManager);
  return QRX_ERROR_NOT_SUPPORTED;
}

// Records a manager request's result with the session's message.
int batch_record_error(SolverEnv* env, int code, ClientSession* s) {
  // A zero code passes through with nothing recorded, which lets callers wrap a request directly
  // in this call. The request is an argument, so it has finished by the time s->msg is read here.
  if (code != 0) errors_printf(env, code, 1, "%s", s->msg);
  return code;
}

int batch_check_handle(const SolverBatch* b) {
  // The null test has to come first because the other two read the handle. A handle whose check
  // word is 0, as QRXfreebatch sets it, is refused with the same code as NULL.
  if (!b || !b->env || b->check != kBatchCheckWord) return QRX_ERROR_INVALID_ARGUMENT;
  return misc_check_env(b->env);
}

// The attribute index of a name (upper case, underscores dropped), or -1.
int batch_attr_index(const char* name) {
  char want[256], have[256];
  // Both buffers hold 255 characters and the terminator, so a longer name is answered as unknown
  // before it can be normalized into them.
  if (std::strlen(name) >= sizeof want) return -1;
  misc_normalize_name(name, want);
  // Both sides are normalized, so "batch_status" and "BatchStatus" both become BATCHSTATUS and
  // find index 3.
  for (int k = 0; k < kNumBatchAttrs; ++k) {
    misc_normalize_name(kBatchAttrs[k].name, have);
    if (std::strcmp(want, have) == 0) return k;
  }
  return -1;
}

// Looks the name up and checks the requested type (-1: any). 0, 10002 or 10004.
int batch_find_attr(SolverEnv* env, const char* name, int type, int* index) {
  if (!name) return errors_null_argument(env, "attrname");
  *index = batch_attr_index(name);
  if (*index < 0) {
    errors_printf(env, QRX_ERROR_UNKNOWN_ATTRIBUTE, 1, "Unknown attribute '%s'", name);
    return QRX_ERROR_UNKNOWN_ATTRIBUTE;
  }
  // The mask strips the read-only bit: 0x13 & 15 is 3, a string, and 0x11 & 15 is 1, an int.
  const int have = kBatchAttrs[*index].flags & 15;
  if (type >= 0 && have != type) {
    errors_printf(env, QRX_ERROR_UNKNOWN_ATTRIBUTE, 1, "Requested %s attribute '%s' is of type %s", kTypeNames[type],
                  name, kTypeNames[have]);
    return QRX_ERROR_UNKNOWN_ATTRIBUTE;
  }
  return 0;
}

// The batch's environment when the handle is valid (for recording), else NULL.
SolverEnv* env_of(SolverBatch* b) { return batch_check_handle(b) == 0 ? b->env : nullptr; }

// One manager request on a valid batch, recorded in the batch's environment.
template <class Request>
int batch_request(SolverBatch* b, Request&& request) {
  // The common path of update, retry, abort and discard: check the handle, find the manager, clear
  // the old error, run the request, record its outcome. A bad handle returns its code without
  // recording anything, as there is no environment to record it in.
  if (int rc = batch_check_handle(b); rc != 0) return rc;
  ClientSession* s = manager_of(b->env);
  if (!s) return no_manager(b->env);
  errors_clear(b->env);
  return errors_set_error(b->env, batch_record_error(b->env, request(s), s));
}

// The result must exist: status 5 and not discarded.
int results_available(SolverBatch* b) {
  if (b->info.status == 5 && !b->info.discarded) return 0;
  errors_printf(b->env, QRX_ERROR_INVALID_ARGUMENT, 1, "Batch optimization results unavailable");
  return QRX_ERROR_INVALID_ARGUMENT;
}

// Inflates a downloaded gzip result into a growing text in tracked memory.
struct Inflate {
  SolverEnv* env;
  // Zero-initialized because inflateInit2 reads the allocator fields, and null there selects
  // zlib's default allocator.
  z_stream z{};
  // Set once inflateInit2 has succeeded, so the destructor ends only a stream that was really
  // started.
  bool z_on = false;
  // True when a gzip member has ended and no input was left behind it. More input sets it back to
  // false, since another member then begins.
  bool ended = false;
  int failed = 0;  // the code that stopped the transfer
  // Output buffer for one inflate call, allocated at the first chunk. While it is null, no chunk
  // has reached the inflater, which QRXgetbatchjsonsolution uses to recognize an empty download.
  unsigned char* window = nullptr;
  std::size_t window_size = 0;
  char* text = nullptr;
  // length leaves out the terminating zero while capacity includes it, so capacity is at least
  // length + 1 once text exists.
  std::size_t length = 0, capacity = 0;

  ~Inflate() {
    if (z_on) inflateEnd(&z);
    if (window) malloc_free(env, window);
    if (text) malloc_free(env, text);
  }
  bool append(const unsigned char* data, std::size_t n) {
    // Subtracting from the cap avoids an overflow in length + n; length never exceeds kJsonCap, so
    // the difference cannot wrap.
    if (n > kJsonCap - length) return fail(QRX_ERROR_OUT_OF_MEMORY);
    if (length + n + 1 > capacity) {
      // Doubling keeps the number of reallocations low, and past half the cap the request goes
      // straight to kJsonCap + 1. With full 65536-byte windows the first append asks for 65537
      // bytes and the second for 131074, twice that, which covers the 131073 needed.
      std::size_t want = capacity > kJsonCap / 2 ? kJsonCap + 1 : 2 * capacity;
      if (want < 4096) want = 4096;
      if (want < length + n + 1) want = length + n + 1;
      // The result goes into a separate pointer, so text keeps its old value if the growth fails.
      void* grown = malloc_realloc(env, text, want);
      if (!grown) return fail(QRX_ERROR_OUT_OF_MEMORY);
      text = static_cast<char*>(grown);
      capacity = want;
    }
    std::memcpy(text + length, data, n);
    length += n;
    text[length] = '\0';
    return true;
  }
  bool fail(int code) {
    // The first failure is kept; later ones are usually consequences of it and would hide the
    // cause.
    if (failed == 0) failed = code;
    return false;
  }
  // Runs inflate over the pending input with the given flush; false stops.
  bool run(int flush) {
    for (;;) {
      z.next_out = window;
      z.avail_out = static_cast<uInt>(window_size);
      const int r = inflate(&z, flush);
      // The window is reused from its start on each turn, so what this call produced is the window
      // size less the room left.
      const std::size_t made = window_size - z.avail_out;
      if (made > 0 && !append(window, made)) return false;
      if (r == Z_STREAM_END) {
        // Concatenated members make one gzip file: input left starts the next member.
        if (z.avail_in == 0) {
          ended = true;
          return true;
        }
        // The reset prepares the decoder for a new gzip header but leaves next_in and avail_in
        // alone, so the loop goes on with the bytes behind the finished member.
        if (inflateReset(&z) != Z_OK) return fail(QRX_ERROR_CSWORKER);
        continue;
      }
      if (r == Z_BUF_ERROR && z.avail_in > 0 && made == 0) {
        // The window took nothing: twice the room.
        void* grown = malloc_realloc(env, window, 2 * window_size);
        if (!grown) return fail(QRX_ERROR_OUT_OF_MEMORY);
        window = static_cast<unsigned char*>(grown);
        window_size *= 2;
        continue;
      }
      // Z_BUF_ERROR only says that no progress was possible and is sorted out below. Other codes
      // end the transfer, with lack of memory kept apart from a damaged stream.
      if (r != Z_OK && r != Z_BUF_ERROR) return fail(r == Z_MEM_ERROR ? QRX_ERROR_OUT_OF_MEMORY : QRX_ERROR_CSWORKER);
      // Room left in the window with no input pending means zlib has handed out what it can. If
      // the output filled the window exactly, zlib may hold more, so the loop calls inflate again;
      // a Z_BUF_ERROR on that call means there was nothing left, and the next line returns.
      if (z.avail_in == 0 && z.avail_out > 0) return true;
      if (r == Z_BUF_ERROR) return true;
    }
  }
  // The download callback, with self pointing to the Inflate object. It returns the chunk's byte
  // count when all of it was taken and 0 to stop the transfer, leaving the reason in failed.
  static std::size_t write(char* data, std::size_t size, std::size_t count, void* self) {
    auto* in = static_cast<Inflate*>(self);
    const std::size_t n = size * count;
    if (in->failed) return 0;
    // The test on n keeps an empty chunk after the last member from clearing ended, which would
    // make a complete result look truncated.
    if (n > 0 && in->ended) {
      // A member ended exactly at a chunk's end and another member follows.
      if (inflateReset(&in->z) != Z_OK) {
        in->fail(QRX_ERROR_CSWORKER);
        return 0;
      }
      in->ended = false;
    }
    if (!in->window) {
      in->window = static_cast<unsigned char*>(malloc_alloc(in->env, 65536));
      if (!in->window) {
        in->fail(QRX_ERROR_OUT_OF_MEMORY);
        return 0;
      }
      in->window_size = 65536;
    }
    in->z.next_in = reinterpret_cast<Bytef*>(data);
    in->z.avail_in = static_cast<uInt>(n);
    // On success run has used up the whole chunk, so no pointer into data is needed after this
    // call returns.
    if (!in->run(Z_SYNC_FLUSH)) return 0;
    return n;
  }
};

std::size_t file_write(char* data, std::size_t size, std::size_t count, void* file) {
  // fwrite counts items, and multiplying by the item size turns that into bytes. A short write
  // therefore yields less than was offered.
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

// Uploads one file of the model and attaches it to the batch.
int batch_upload_model(ClientSession* s, UploadStream* up, SolverEnv* env, const char* base, const char* batch_id,
                       const char* suffix) {
  char container[kSessionText + 16];
  std::snprintf(container, sizeof container, "batches/%s", batch_id);
  // The base made by batch_prepare_upload has at most 492 characters and the longest suffix,
  // ".attr", has five, so its names reach 497 and pass.
  if (std::strlen(base) + std::strlen(suffix) >= 512) {
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "path name for upload file too long");
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  char file[1040], object[1044];
  std::snprintf(file, sizeof file, "%s%s", base, suffix);
  if (int rc = gfile_set_upload_name(up, file); rc != 0) return rc;
  // The stream is set up under the plain name while the stored object carries the compressed one:
  // "model.mps" is kept as "model.mps.gz".
  std::snprintf(object, sizeof object, "%s.gz", file);
  char store[kSessionText];
  // Fills store with the storage name of the new object, which the upload and the final attach
  // both refer to.
  if (int rc = csmanager_create_object(s, container, object, store); rc != 0) return batch_record_error(env, rc, s);
  const int sent = csmanager_upload_object(s, store, up, gfile_upload_reader);
  // The writer's own failure comes first: the transfer was aborted because of it.
  int complete = 0;
  if (int rc = gfile_upload_end(up, &complete); rc != 0) return rc;
  if (sent != 0) return batch_record_error(env, sent, s);
  if (!complete) {
    errors_printf(env, QRX_ERROR_NETWORK, 1, "Upload of '%s' ended before the file was sent", object);
    return QRX_ERROR_NETWORK;
  }
  // Attaching comes last, so an object that was only partly sent does not become part of the
  // batch.
  return batch_record_error(env, csmanager_attach_object(s, batch_id, object, store), s);
}

}  // namespace

int batch_prepare_upload(SolverModel* model, char* batch_id) noexcept {
  SolverEnv* env = model->Env;
  // An empty id marks that there is no batch yet. The cleanup at the end looks at it before asking
  // the manager to discard anything.
  batch_id[0] = '\0';
  ClientSession* s = manager_of(env);
  if (!s) return no_manager(env);
  char host[kSessionText] = "";
  QRXgethostname(host);
  const char* app = param_str<param_row("CSAppName")>(env);
  const char* group = param_str<param_row("CSGroup")>(env);
  const char* results[] = {"solution.json.gz"};
  // The 1 after the API type is the length of results and must follow it if more result files are
  // requested. Unset string parameters go out as empty strings.
  int rc = csmanager_create_batch(s, param_int<param_row("CSPriority")>(env), host, app ? app : "",
                                  static_cast<int>(getpid()), group ? group : "", env->ApiType, 1, results, batch_id);
  if (rc != 0) return batch_record_error(env, rc, s);

  // The base name: the model name's letters, digits, '_' and '-', at most 492.
  char base[493];
  std::size_t n = 0;
  // Characters outside the set are dropped, not replaced: "my model.v2" becomes "mymodelv2". Bytes
  // of 128 and above are refused before isalnum can judge them by locale.
  for (const char* p = model->Data->ModelName ? model->Data->ModelName : ""; *p && n < 492; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if ((c < 128 && std::isalnum(c)) || c == '_' || c == '-') base[n++] = static_cast<char>(c);
  }
  base[n] = '\0';
  if (n == 0) std::snprintf(base, sizeof base, "model");

  UploadStream* up = nullptr;
  rc = gfile_new_upload(env, model, QRXwrite, &up);
  if (rc == 0) {
    // The environment points to the stream only while the files are written. The pointer is
    // cleared on success and failure alike before the stream is freed.
    env->Upload = up;
    for (const char* suffix : {".mps", ".prm", ".attr"}) {
      if ((rc = batch_upload_model(s, up, env, base, batch_id, suffix)) != 0) break;
    }
    env->Upload = nullptr;
    // The batch is submitted only after all three files are attached. The final 0 marks a first
    // submission, where QRXretrybatch passes 1.
    if (rc == 0) rc = batch_record_error(env, csmanager_submit_batch(s, batch_id, 0), s);
  }
  gfile_free_upload(env, &up);
  // A half-built batch is not left on the manager.
  if (rc != 0 && batch_id[0]) (void)csmanager_discard_batch(s, batch_id);
  return rc;
}

extern "C" QRX_EXPORT int QRXoptimizebatch(QRXmodel* model, char* batchID) {
  if (int rc = solve_check_for_optimize(model); rc != 0) return rc;
  SolverEnv* env = model->Env;
  return api_call(env, [&]() -> int {
    CLocaleScope locale;
    if (int rc = locale.enter(env); rc != 0) return rc;
    if (!batchID) {
      errors_printf(env, QRX_ERROR_NULL_ARGUMENT, 1,
                    "Must provide a valid pointer to store the resulting batchID");
      return QRX_ERROR_NULL_ARGUMENT;
    }
    // From here on a failure before the batch is created leaves an empty string, while a failed
    // upload or submission leaves the id that was assigned.
    batchID[0] = '\0';
    // The update precedes the NumTagged query, so the count is taken from the updated model.
    if (int rc = lpchg_update_model(model); rc != 0) return rc;
    int tagged = 0;
    if (int rc = query_get_attr(model, "NumTagged", kAttrInt, &tagged); rc != 0) return rc;
    if (tagged == 0) {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1,
                    "Cannot submit a batch-job optimization without tagging at least one model element");
      return QRX_ERROR_INVALID_ARGUMENT;
    }
    solve_log_banner(env);
    if (model->RemoteId > 0) {
      errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1, "Not implemented for regular environments");
      return QRX_ERROR_NOT_SUPPORTED;
    }
    return batch_prepare_upload(model, batchID);
  });
}

extern "C" QRX_EXPORT int QRXgetbatch(QRXenv* env, const char* batchID, QRXbatch** batchP) {
  if (!batchP) return QRX_ERROR_INVALID_ARGUMENT;
  *batchP = nullptr;
  // These arguments are tested before the environment is, so a failure here returns a bare code
  // with no message recorded.
  if (!batchID || !batchID[0] || std::strlen(batchID) > kBatchIdMax) return QRX_ERROR_INVALID_ARGUMENT;
  if (int rc = misc_check_env(env); rc != 0) return rc;
  return api_call(env, [&]() -> int {
    ClientSession* s = manager_of(env);
    if (!s) return no_manager(env);
    BatchInfo info{};
    if (int rc = csmanager_get_batch(s, batchID, &info); rc != 0) return batch_record_error(env, rc, s);
    // A status outside 1 to 5 is taken as an unknown batch even though the request itself
    // succeeded.
    if (info.status < 1 || info.status > 5) {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "batchID %s, not found in server, status %d", batchID,
                    info.status);
      return QRX_ERROR_INVALID_ARGUMENT;
    }
    auto* b = static_cast<SolverBatch*>(malloc_calloc(env, 1, sizeof(SolverBatch)));
    if (!b) return QRX_ERROR_OUT_OF_MEMORY;
    b->info = info;
    // The id the caller asked for replaces whatever the reply put there, and later requests on the
    // handle use it.
    std::snprintf(b->info.batch_id, sizeof b->info.batch_id, "%s", batchID);
    if (int rc = param_env_copy(env, &b->env, 0); rc != 0) {
      malloc_free(env, b);
      return rc;
    }
    // Set last: calloc left the word at 0, so the handle does not pass batch_check_handle until
    // its environment copy exists.
    b->check = kBatchCheckWord;
    *batchP = b;
    return 0;
  });
}

extern "C" QRX_EXPORT int QRXupdatebatch(QRXbatch* batch) {
  return batch_request(batch, [&](ClientSession* s) { return csmanager_get_batch(s, batch->info.batch_id, &batch->info); });
}

// Changes the batch on the manager only. The status stored in the handle stays as it was until
// QRXupdatebatch fetches it again, which holds for abort and discard too.
extern "C" QRX_EXPORT int QRXretrybatch(QRXbatch* batch) {
  return batch_request(batch, [&](ClientSession* s) { return csmanager_submit_batch(s, batch->info.batch_id, 1); });
}

extern "C" QRX_EXPORT int QRXabortbatch(QRXbatch* batch) {
  return batch_request(batch, [&](ClientSession* s) { return csmanager_abort_batch(s, batch->info.batch_id); });
}

extern "C" QRX_EXPORT int QRXdiscardbatch(QRXbatch* batch) {
  return batch_request(batch, [&](ClientSession* s) { return csmanager_discard_batch(s, batch->info.batch_id); });
}

extern "C" QRX_EXPORT int QRXfreebatch(QRXbatch* batch) {
  if (!batch) return 0;
  if (int rc = batch_check_handle(batch); rc != 0) return rc;
  batch->check = 0;
  // The environment pointer is saved because the handle that holds it goes first, and freeing the
  // handle still needs the environment.
  SolverEnv* env = batch->env;
  malloc_free(env, batch);
  param_env_release(&env);
  return 0;
}

extern "C" QRX_EXPORT QRXenv* QRXgetbatchenv(QRXbatch* batch) { return env_of(batch); }

namespace {

// Answers from the info of the last fetch without contacting the manager. The type decides which
// of the two output pointers is used, and the other may be NULL.
int batch_get_attr(SolverBatch* b, const char* name, int type, int* ival, char** sval) {
  if (int rc = batch_check_handle(b); rc != 0) return rc;
  SolverEnv* env = b->env;
  errors_clear(env);
  int index = -1;
  if (int rc = batch_find_attr(env, name, type, &index); rc != 0) return errors_set_error(env, rc);
  if (type == 1 ? !ival : !sval) {
    errors_printf(env, QRX_ERROR_NULL_ARGUMENT, 1, "NULL 'value' argument suplied");
    return errors_set_error(env, QRX_ERROR_NULL_ARGUMENT);
  }
  switch (index) {
    case 0: *ival = b->info.error_code; break;
    case 1: *sval = b->info.error_msg; break;
    // The caller gets a pointer into the handle, not a copy: it ends with QRXfreebatch, and
    // QRXupdatebatch may rewrite the text behind it.
    case 2: *sval = b->info.batch_id; break;
    default: *ival = b->info.status; break;
  }
  return errors_set_error(env, 0);
}

}  // namespace

extern "C" QRX_EXPORT int QRXgetbatchintattr(QRXbatch* batch, const char* attrname, int* valueP) {
  return batch_get_attr(batch, attrname, 1, valueP, nullptr);
}

extern "C" QRX_EXPORT int QRXgetbatchstrattr(QRXbatch* batch, const char* attrname, char** valueP) {
  return batch_get_attr(batch, attrname, 3, nullptr, valueP);
}

extern "C" QRX_EXPORT int QRXgetbatchattrinfo(QRXbatch* batch, const char* attrname, int* datatypeP, int* settableP) {
  if (int rc = batch_check_handle(batch); rc != 0) return rc;
  int index = -1;
  if (int rc = batch_find_attr(batch->env, attrname, -1, &index); rc != 0) return errors_set_error(batch->env, rc);
  if (datatypeP) *datatypeP = kBatchAttrs[index].flags & 15;
  if (settableP) *settableP = (kBatchAttrs[index].flags >> 4) & 1;
  return errors_set_error(batch->env, 0);
}

extern "C" QRX_EXPORT int QRXgetbatchattrflags(QRXbatch* batch, const char* attrname, int* flagsP) {
  if (int rc = batch_check_handle(batch); rc != 0) return rc;
  // Unlike in QRXgetbatchattrinfo, the output pointer is mandatory here. It is zeroed before the
  // lookup, so an unknown name leaves 0 behind.
  if (!flagsP) return errors_set_error(batch->env, QRX_ERROR_INVALID_ARGUMENT);
  *flagsP = 0;
  int index = -1;
  if (int rc = batch_find_attr(batch->env, attrname, -1, &index); rc != 0) return errors_set_error(batch->env, rc);
  *flagsP = kBatchAttrs[index].flags;
  return errors_set_error(batch->env, 0);
}

extern "C" QRX_EXPORT int QRXgetnumbatchattributes(QRXenv* env) {
  // The count is returned directly, so a bad environment is reported as -1 and not by an error
  // code.
  return misc_check_env(env) == 0 ? kNumBatchAttrs : -1;
}

extern "C" QRX_EXPORT int QRXgetbatchattrname(QRXenv* env, int index, const char** nameP) {
  if (int rc = misc_check_env(env); rc != 0) return rc;
  if (!nameP) return errors_set_error(env, QRX_ERROR_NULL_ARGUMENT);
  *nameP = nullptr;
  // Valid indices are 0 to 3. The returned name is a string constant of the table and must not be
  // freed.
  if (index < 0 || index >= kNumBatchAttrs) return errors_set_error(env, QRX_ERROR_INVALID_ARGUMENT);
  *nameP = kBatchAttrs[index].name;
  return errors_set_error(env, 0);
}

extern "C" QRX_EXPORT int QRXgetbatchjsonsolution(QRXbatch* batch, char** jsonsolP) {
  if (int rc = batch_check_handle(batch); rc != 0) return rc;
  if (!jsonsolP) return errors_set_error(batch->env, QRX_ERROR_INVALID_ARGUMENT);
  *jsonsolP = nullptr;
  SolverEnv* env = batch->env;
  return api_call(env, [&]() -> int {
    Inflate in;
    in.env = env;
    // 31 is 15 + 16: the largest window, and a gzip header required instead of a zlib one.
    const int zr = inflateInit2(&in.z, 31);
    if (zr != Z_OK) return zr == Z_MEM_ERROR ? QRX_ERROR_OUT_OF_MEMORY : QRX_ERROR_INVALID_ARGUMENT;
    in.z_on = true;
    // Refreshes the status first, since the batch may have finished or been discarded since the
    // last fetch. It also fails when there is no manager, so the session used below is not null.
    if (int rc = QRXupdatebatch(batch); rc != 0) return rc;
    if (int rc = results_available(batch); rc != 0) return rc;
    ClientSession* s = manager_of(env);
    const int got = csmanager_download_object(s, batch->info.store_id, &in, Inflate::write);
    // A stop of our own (out of room, a bad stream) outranks the transfer's abort.
    if (in.failed) {
      if (in.failed == QRX_ERROR_CSWORKER) errors_printf(env, in.failed, 1, "gzip stream did not properly end");
      return in.failed;
    }
    if (got != 0) return batch_record_error(env, got, s);
    if (!in.ended) {
      if (!in.window) {
        errors_printf(env, QRX_ERROR_CSWORKER, 1, "gzip stream did not properly end");
        return QRX_ERROR_CSWORKER;
      }
      // The transfer closed without a stream end being seen. One more pass without input draws out
      // anything zlib still holds; if the end does not show up even then, the result is truncated.
      in.z.next_in = nullptr;
      in.z.avail_in = 0;
      (void)in.run(Z_FINISH);
      if (in.failed == QRX_ERROR_OUT_OF_MEMORY) return in.failed;
      if (!in.ended) {
        errors_printf(env, QRX_ERROR_CSWORKER, 1, "gzip stream did not properly end");
        return QRX_ERROR_CSWORKER;
      }
    }
    // The caller releases the text with QRXfree.
    char* out = static_cast<char*>(std::malloc(in.length + 1));
    if (!out) return QRX_ERROR_OUT_OF_MEMORY;
    // An empty result may leave in.text null, so the copy is skipped and the caller receives an
    // empty string.
    if (in.length) std::memcpy(out, in.text, in.length);
    out[in.length] = '\0';
    *jsonsolP = out;
    return 0;
  });
}

extern "C" QRX_EXPORT int QRXwritebatchjsonsolution(QRXbatch* batch, const char* filename) {
  if (int rc = batch_check_handle(batch); rc != 0) return rc;
  SolverEnv* env = batch->env;
  if (!filename || !filename[0]) return errors_set_error(env, QRX_ERROR_INVALID_ARGUMENT);
  return api_call(env, [&]() -> int {
    // The downloaded bytes go to disk still compressed, so the name must promise both gzip and
    // JSON.
    if (io_compression_suffix(filename) != 1 || QRXfiletype(filename) != kJsonFileType) {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1,
                    "Can only write into a gzip-compressed JSON file, with an extension \".json.gz\"");
      return QRX_ERROR_INVALID_ARGUMENT;
    }
    // The file is opened only once there is a result to put in it, so a refusal
    // leaves an existing file alone; a failed download leaves no file behind.
    if (int rc = QRXupdatebatch(batch); rc != 0) return rc;
    if (int rc = results_available(batch); rc != 0) return rc;
    std::FILE* f = std::fopen(filename, "w+b");
    if (!f) {
      errors_printf(env, QRX_ERROR_FILE_WRITE, 1, "Could not open '%s' file to write", filename);
      return QRX_ERROR_FILE_WRITE;
    }
    ClientSession* s = manager_of(env);
    int rc = batch_record_error(env, csmanager_download_object(s, batch->info.store_id, f, file_write), s);
    // Closing flushes the last buffered bytes and can fail by itself. The file is closed in either
    // case, but an earlier download error keeps precedence.
    if (std::fclose(f) != 0 && rc == 0) {
      errors_printf(env, QRX_ERROR_FILE_WRITE, 1, "Unable to write to file '%s'", filename);
      rc = QRX_ERROR_FILE_WRITE;
    }
    if (rc != 0) std::remove(filename);
    return rc;
  });
}
