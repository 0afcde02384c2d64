// Making and releasing the session record. Its compression streams allocate through
// the environment, so their memory counts against MemLimit like every other block.
#include "remote/session.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "quorix_c.h"
#include "remote/cscurl.h"
#include "remote/jobs.h"
#include "remote/rpccall.h"
#include "remote/socket.h"
#include "runtime/malloc.h"
#include "runtime/mutex.h"
#include "runtime/param.h"

namespace {

// Deflate at its fastest: payloads go out once and are rarely large.
constexpr int kDeflateLevel = 1;

voidpf zlib_alloc(voidpf env, uInt items, uInt size) {
  // Refuses a product that would overflow size_t; testing size first avoids a division by zero.
  // zlib reports Z_NULL as a failed initialisation, which session_create turns into an
  // out-of-memory error.
  if (size != 0 && items > SIZE_MAX / size) return Z_NULL;
  return malloc_alloc(static_cast<SolverEnv*>(env), static_cast<std::size_t>(items) * size);
}

void zlib_free(voidpf env, voidpf block) { malloc_free(static_cast<SolverEnv*>(env), block); }

}  // namespace

void session_message(ClientSession* s, const char* fmt, ...) noexcept {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(s->msg, sizeof s->msg, fmt, ap);
  va_end(ap);
}

int session_create(SolverEnv* env, ClientSession** out) noexcept {
  *out = nullptr;
  // The zeroed record lets session_release run after a failure at any later step, since pointers
  // and flags not yet set read as absent.
  auto* s = static_cast<ClientSession*>(malloc_calloc(env, 1, sizeof(ClientSession)));
  if (!s) return QRX_ERROR_OUT_OF_MEMORY;
  s->env = env;
  // These two point into the record itself, so a session must not be copied or moved in memory.
  s->job_id = s->job;
  s->server = s->server_url;
  s->first_failure = kNoFailure;
  s->server_timeout = param_int<param_row("ServerTimeout")>(env);
  s->tls_insecure = param_int<param_row("CSTLSInsecure")>(env) != 0 || cscurl_insecure_from_env();
  s->reply_count = kNoReply;
  s->deflater.zalloc = s->inflater.zalloc = zlib_alloc;
  s->deflater.zfree = s->inflater.zfree = zlib_free;
  s->deflater.opaque = s->inflater.opaque = env;
  s->deflater_on = deflateInit(&s->deflater, kDeflateLevel) == Z_OK;
  s->inflater_on = inflateInit(&s->inflater) == Z_OK;
  int rc = s->deflater_on && s->inflater_on ? 0 : QRX_ERROR_OUT_OF_MEMORY;
  if (rc == 0) rc = mutex_create(env, &s->mutex);
  if (rc == 0) {
    rc = cscurl_session_open(s);
    s->curl_on = rc == 0;
  }
  if (rc != 0) {
    session_release(&s);
    return rc;
  }
  s->compression = 1;
  *out = s;
  return 0;
}

void session_drop_body(ClientSession* s) noexcept {
  malloc_free(s->env, s->body);
  s->body = nullptr;
  s->body_len = s->body_cap = s->body_pos = 0;
}

void session_clear_replies(ClientSession* s) noexcept {
  // Goes through all slots rather than reply_count, because a read that failed midway can leave
  // data in some of them.
  for (int k = 0; k < kReplySlots; ++k) {
    malloc_free(s->env, s->reply_data[k]);
    s->reply_data[k] = nullptr;
    s->reply_type[k] = 0;
    s->reply_elems[k] = 0;
  }
  s->reply_count = kNoReply;
}

void session_release(ClientSession** session) noexcept {
  if (!session || !*session) return;
  ClientSession* s = *session;
  *session = nullptr;
  SolverEnv* env = s->env;
  // The keep-alive thread works with this record, so it is ended before anything is freed.
  client_end_keepalive(s);
  // Destroying a locked pthread mutex is undefined, so a lock still held is released first.
  if (s->lock_held && s->mutex) mutex_unlock(s->mutex);
  s->lock_held = 0;
  rpc_batch_free(s, &s->send_batch);
  rpc_batch_free(s, &s->recv_batch);
  if (s->mutex) mutex_destroy(env, s->mutex);
  s->mutex = nullptr;
  session_clear_replies(s);
  session_drop_body(s);
  malloc_free(env, s->kept_text);
  s->kept_text = nullptr;
  sock_close(&s->sock);
  sock_close(&s->log_conn);
  // The flags guard against ending a stream that was never initialised. Ending one frees its
  // memory through zlib_free, which needs the environment still alive.
  if (s->deflater_on) deflateEnd(&s->deflater);
  if (s->inflater_on) inflateEnd(&s->inflater);
  if (s->curl_on) cscurl_session_close(s);
  cscurl_client_log(env, kClientLogInfo, "Environment closed");
  malloc_free(env, s);
}
