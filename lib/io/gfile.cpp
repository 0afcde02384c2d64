// Output streams of the writers over files and compression pipes.
#include "io/gfile.h"

#include <curl/curl.h>
#include <zlib.h>

#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "io/fopen.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/systhread.h"

// The upload of one batch. The writer thread formats and compresses; the HTTP
// client's thread takes the compressed bytes. They share only the area of compressed
// bytes, the state and the error, under the mutex; each waits on the condition.
struct UploadStream {
  SolverEnv* env;
  SolverModel* model;
  GfileWriteFn write;
  char name[512];
  z_stream z;
  bool z_on;
  std::mutex mu;
  std::condition_variable cv;
  int state;  // UploadState
  int error;     // the code that ended the upload: the writer's, never a stop from outside
  bool closed;   // the writer's stream was closed with every byte compressed
  ThreadRecord* writer;
  unsigned char area[65536];  // compressed bytes not yet handed out
  std::size_t held;
  unsigned char zout[65536];  // the writer's own compressor output
  char text[65536];           // one formatted piece
};

namespace {

enum UploadState { kNamed = 0, kWriting = 2, kDone = 4, kFailed = 5 };
constexpr std::size_t kUploadText = 65536;

void upload_fail(UploadStream* u, int code) {
  std::lock_guard<std::mutex> lock(u->mu);
  if (u->state != kFailed) {
    u->state = kFailed;
    if (u->error == 0) u->error = code;
  }
  u->cv.notify_all();
}

// Hands n compressed bytes to the reader, waiting for room. False once failed.
bool upload_push(UploadStream* u, const unsigned char* data, std::size_t n) {
  std::unique_lock<std::mutex> lock(u->mu);
  while (n > 0) {
    u->cv.wait(lock, [&] { return u->state == kFailed || u->held < sizeof u->area; });
    if (u->state == kFailed) return false;
    const std::size_t k = std::min(n, sizeof u->area - u->held);
    std::memcpy(u->area + u->held, data, k);
    u->held += k;
    data += k;
    n -= k;
    u->cv.notify_all();
  }
  return true;
}

// Compresses the text (flush Z_NO_FLUSH or Z_FINISH) and pushes what comes out.
bool upload_deflate(UploadStream* u, const char* text, std::size_t n, int flush) {
  u->z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text));
  u->z.avail_in = static_cast<uInt>(n);
  for (;;) {
    u->z.next_out = u->zout;
    u->z.avail_out = sizeof u->zout;
    const int r = deflate(&u->z, flush);
    if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
      const int code = r == Z_MEM_ERROR ? QRX_ERROR_OUT_OF_MEMORY : QRX_ERROR_INVALID_ARGUMENT;
      errors_printf(u->env, code, 0, "Zlib error %d", r);
      upload_fail(u, code);
      return false;
    }
    const std::size_t made = sizeof u->zout - u->z.avail_out;
    if (made > 0 && !upload_push(u, u->zout, made)) return false;
    if (flush == Z_FINISH ? r == Z_STREAM_END : (u->z.avail_in == 0 && u->z.avail_out > 0)) return true;
  }
}

// The file is complete only when the writer succeeded and closed its stream: a writer
// that failed after closing, or wrote nothing, ends the upload instead.
void* upload_writer(void* arg) {
  auto* u = static_cast<UploadStream*>(arg);
  const int rc = u->write(u->model, u->name);
  std::lock_guard<std::mutex> lock(u->mu);
  if (u->state != kFailed) {
    if (rc == 0 && u->closed) {
      u->state = kDone;
    } else {
      u->state = kFailed;
      u->error = rc != 0 ? rc : QRX_ERROR_INVALID_ARGUMENT;
    }
  }
  u->cv.notify_all();
  return nullptr;
}

}  // namespace

int gfile_new_upload(SolverEnv* env, SolverModel* model, GfileWriteFn write, UploadStream** out) noexcept {
  *out = nullptr;
  void* mem = malloc_calloc(env, 1, sizeof(UploadStream));
  if (!mem) return QRX_ERROR_OUT_OF_MEMORY;
  auto* u = new (mem) UploadStream();
  u->env = env;
  u->model = model;
  u->write = write;
  const int r = deflateInit2(&u->z, 7, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
  if (r != Z_OK) {
    u->~UploadStream();
    malloc_free(env, u);
    return r == Z_MEM_ERROR ? QRX_ERROR_OUT_OF_MEMORY : QRX_ERROR_INVALID_ARGUMENT;
  }
  u->z_on = true;
  *out = u;
  return 0;
}

int gfile_set_upload_name(UploadStream* u, const char* name) noexcept {
  if (fopen_compression(name)) return QRX_ERROR_INVALID_ARGUMENT;
  const std::size_t n = std::strlen(name);
  if (n + 3 > 511) {
    errors_printf(u->env, QRX_ERROR_INVALID_ARGUMENT, 0, "filename too long (%llu > %d)",
                  static_cast<unsigned long long>(n), 512);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  // A fresh gzip member for this file.
  if (deflateReset(&u->z) != Z_OK) return QRX_ERROR_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> lock(u->mu);
  std::memcpy(u->name, name, n + 1);
  u->state = kNamed;
  u->error = 0;
  u->closed = false;
  u->held = 0;
  return 0;
}

std::size_t gfile_upload_reader(char* dest, std::size_t size, std::size_t count, void* upload) noexcept {
  auto* u = static_cast<UploadStream*>(upload);
  const std::size_t room = std::min(size * count, kUploadText);
  std::unique_lock<std::mutex> lock(u->mu);
  if (u->state == kNamed) {
    u->state = kWriting;
    lock.unlock();
    const int rc = systhread_create(u->env, upload_writer, u, &u->writer, 1);
    if (rc != 0) upload_fail(u, rc);
    lock.lock();
  }
  u->cv.wait(lock, [&] { return u->held > 0 || u->state == kDone || u->state == kFailed; });
  // A failed writer aborts the transfer, so no partial object is ever stored.
  if (u->state == kFailed) return CURL_READFUNC_ABORT;
  const std::size_t k = std::min(room, u->held);
  std::memcpy(dest, u->area, k);
  std::memmove(u->area, u->area + k, u->held - k);
  u->held -= k;
  u->cv.notify_all();
  return k;
}

int gfile_upload_end(UploadStream* u, int* complete) noexcept {
  {
    std::lock_guard<std::mutex> lock(u->mu);
    *complete = u->state == kDone && u->held == 0;
    // A transfer that ended early stops a writer still waiting for room; that stop
    // is not the writer's error.
    if (!*complete && u->state != kFailed) u->state = kFailed;
    u->cv.notify_all();
  }
  systhread_join(u->env, &u->writer, 1);
  std::lock_guard<std::mutex> lock(u->mu);
  return u->error;
}

void gfile_free_upload(SolverEnv* env, UploadStream** slot) noexcept {
  UploadStream* u = *slot;
  if (!u) return;
  int complete = 0;
  (void)gfile_upload_end(u, &complete);
  if (u->z_on) {
    const int r = deflateEnd(&u->z);
    if (r == Z_MEM_ERROR) errors_printf(env, QRX_ERROR_OUT_OF_MEMORY, 0, "Zlib error");
  }
  u->~UploadStream();
  malloc_free(env, u);
  *slot = nullptr;
}

OutStream* gfile_open_write(SolverEnv* env, SolverModel* model, const char* path) noexcept {
  if (!env && model) env = model->Env;
  if (env && env->Upload) {
    if (fopen_compression(path)) {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Cannot send compressed files to manager");
      return nullptr;
    }
    auto* s = static_cast<OutStream*>(malloc_calloc(env, 1, sizeof(OutStream)));
    if (!s) return nullptr;
    s->kind = 'm';
    s->upload = static_cast<UploadStream*>(env->Upload);
    return s;
  }
  char msg[512];
  char kind = 'f';
  std::FILE* f = fopen_open_file(path, "w", &kind, msg);
  if (!f) {
    if (model) {
      if (msg[0] != '\0')
        errors_printf(model->Env, QRX_ERROR_FILE_WRITE, 0, "'%s'", msg);
      else
        errors_printf(model->Env, QRX_ERROR_FILE_WRITE, 0, "Unable to write to file '%s'", path);
    }
    return nullptr;
  }
  auto* s = static_cast<OutStream*>(malloc_calloc(env, 1, sizeof(OutStream)));
  if (!s) {
    fopen_close_file(f, kind);
    if (model) errors_printf(model->Env, QRX_ERROR_OUT_OF_MEMORY, 0, "Out of memory");
    return nullptr;
  }
  s->kind = kind;
  s->file = f;
  return s;
}

void gfile_printf(OutStream* s, const char* fmt, ...) noexcept {
  va_list ap;
  va_start(ap, fmt);
  if (s->kind != 'm') {
    std::vfprintf(s->file, fmt, ap);
    va_end(ap);
    return;
  }
  UploadStream* u = s->upload;
  const int n = std::vsnprintf(u->text, sizeof u->text, fmt, ap);
  va_end(ap);
  {
    std::lock_guard<std::mutex> lock(u->mu);
    if (u->state == kFailed) return;
  }
  if (n < 0 || static_cast<std::size_t>(n) >= kUploadText) {
    errors_printf(u->env, QRX_ERROR_INVALID_ARGUMENT, 0, "Buffer L0 (%llu) too small for format (%d)",
                  static_cast<unsigned long long>(kUploadText), n);
    upload_fail(u, QRX_ERROR_INVALID_ARGUMENT);
    return;
  }
  (void)upload_deflate(u, u->text, static_cast<std::size_t>(n), Z_NO_FLUSH);
}

int gfile_close_after(SolverEnv* env, OutStream* s, const char* path, int rc) noexcept {
  if (gfile_close(env, s) != 0 && rc == 0) {
    errors_printf(env, QRX_ERROR_FILE_WRITE, 1, "Unable to write to file '%s'", path);
    rc = QRX_ERROR_FILE_WRITE;
  }
  return rc;
}

int gfile_close(SolverEnv* env, OutStream* s) noexcept {
  if (!s) return 0;
  if (s->kind == 'm') {
    UploadStream* u = s->upload;
    malloc_free(env, s);
    bool failed;
    {
      std::lock_guard<std::mutex> lock(u->mu);
      failed = u->state == kFailed;
    }
    if (failed || !upload_deflate(u, "", 0, Z_FINISH)) return 1;
    std::lock_guard<std::mutex> lock(u->mu);
    if (u->state == kFailed) return 1;
    u->closed = true;  // every compressed byte is in the area; the writer's result decides
    return 0;
  }
  const int rc = fopen_close_file(s->file, s->kind);
  malloc_free(env, s);
  return rc;
}

int gfile_write_file(SolverModel* model, const char* path, int* opened, const std::function<int(OutStream*)>& write) {
  SolverEnv* env = model->Env;
  OutStream* s = gfile_open_write(nullptr, model, path);
  if (!s) {
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 0, "Unable to open file '%s' for output", path);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  *opened = 1;
  return gfile_close_after(env, s, path, write(s));
}
