// Routine calls over HTTP and the JSON requests. Every request resets its handle,
// sets the common options, builds its header list (freed on every path) and
// performs; replies are gathered by csrest_write_callback, which accepts bodies only
// with status 200 or 204 and grows the session's body through the tracked allocator
// with overflow-checked sizes. Streamed files are read record by record through a
// fixed record buffer; every record header is checked before its payload is taken.
#include "remote/csrest.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "quorix_c.h"
#include "remote/jsmn.h"
#include "remote/session.h"
#include "runtime/env.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/param.h"

// Carries routine calls to a job's worker resource and brings their replies back, and also runs
// plain JSON requests and copies a streamed file to disk. A call is copied into an RpcBody, pulled
// out by libcurl through csrest_read_callback, and answered into the session's body or, when
// asynchronous, into a text buffer. A collect appends to that same body and then parses it, so
// calls and collects on one session share its handle, body and message and must not overlap. The
// handle keeps pointers to locals of the last request, which is why the next one has to reset it
// first. The two function pointers below stay null until filled, and streaming a file fails at the
// open until then.
RemoteFileOps remote_file_ops = {nullptr, nullptr};

namespace {

// Largest number of attempts a collect makes on 204, whatever the multiplier.
constexpr double kCollectMaxAttempts = 2000000000.0;
// Past this many seconds of a collect, failures are reported on the log.
constexpr double kCollectQuietSeconds = 39.0;
// Room for a label behind a worker URL, and the length a labelled URL is cut to.
constexpr int kLabelRoom = 508;
constexpr int kLabelledUrlMax = 510;

// Request bodies carry their values little-endian, whatever the host's order.
void to_little_endian(int type, void* data, std::int64_t size) {
  // On a little-endian host the values already lie as they must travel, so the loop below matters
  // only on big-endian ones.
  if constexpr (std::endian::native == std::endian::little) return;
  const int w = rpc_swap_width(type);
  if (w == 0) return;
  auto* b = static_cast<unsigned char*>(data);
  // Reverses whole values in place, so it must run on the private copy and never on the caller's
  // data. With a width of 8 and 24 bytes it turns three values; a tail shorter than the width
  // would be left alone.
  for (std::int64_t off = 0; off + w <= size; off += w) std::reverse(b + off, b + off + w);
}

// Context of csrest_write_callback.
struct CsRestWrite {
  // Reply bytes are appended to this session's body, and error text goes to its message.
  ClientSession* s;
  CURL* handle;
  const char* method;
  const char* url;
  // Failure found inside the callback, 0 while there is none. libcurl itself reports only a write
  // error, so this is how the caller learns the real cause.
  int code;
};

// Picks the address a request is sent to: the manager wins over the router, and the server is used
// only when both are empty. The flag via tells the caller that an intermediary receives the
// request and must be told which server is meant.
const char* base_url(const ClientSession* s, bool* via) {
  *via = true;
  if (s->manager_url[0]) return s->manager_url;
  if (s->router_url[0]) return s->router_url;
  *via = false;
  return s->server_url;
}

// Options, headers and the credential lines shared by every worker request.
int worker_request(ClientSession* s, const char* url, HeaderList* h) {
  cscurl_common_options(s->env, s->http, url, s->tls_insecure);
  int rc = cscurl_setup_handle(&h->list, 0, 0);
  if (rc == 0) rc = cscurl_session_auth_headers(s, &h->list);
  bool via = false;
  base_url(s, &via);
  if (rc == 0 && via) rc = cscurl_add_header(&h->list, "X-QUORIX-SERVER", s->server_url, s->msg);
  if (rc == 0) curl_easy_setopt(s->http, CURLOPT_HTTPHEADER, h->list);
  return rc;
}

// The worker URL of a request with its query; 10003 when it is too long.
int worker_url(ClientSession* s, const char* query, char* url) {
  bool via = false;
  const char* base = base_url(s, &via);
  // snprintf returns the length the full text would have had, so a result above kUrlMax means the
  // URL was cut and must not be used.
  const int n = std::snprintf(url, kUrlMax + 1, "%s/api/v1/jobs/%s/worker?%s", base, s->job, query);
  if (n < 0 || n > kUrlMax) {
    session_message(s, "URL too long (%d)", n);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  return 0;
}

// Header function of a collect: the number the server gave its replies, 0 when none.
std::size_t reply_seq_header(char* data, std::size_t size, std::size_t n, void* usr) {
  const std::size_t len = size * n;
  static constexpr char kName[] = "x-quorix-reply-seq:";
  constexpr std::size_t kNameLen = sizeof kName - 1;
  // Header names are compared without regard to case. The data is not NUL-terminated, so the
  // length is checked before the name is compared.
  if (len > kNameLen && strncasecmp(data, kName, kNameLen) == 0) {
    long long v = 0;
    for (std::size_t i = kNameLen; i < len; ++i) {
      const char c = data[i];
      // Skips whatever is not a digit, such as the blank after the colon and the line end, so "
      // 42\r\n" gives 42. The bound stops the number from growing before the multiplication could
      // overflow.
      if (c >= '0' && c <= '9' && v < INT64_MAX / 10 - 9) v = v * 10 + (c - '0');
    }
    *static_cast<long long*>(usr) = v;
  }
  // Anything but the full length would make libcurl abort the transfer, so lines of no interest
  // are also reported as taken.
  return len;
}

// Appends a chunk behind what the body already holds. Capacity starts at 4096 and doubles until
// the chunk fits: an empty body that needs 10000 bytes goes through 8192 to 16384. Near the top of
// the range the exact need is used instead of doubling.
int body_grow(ClientSession* s, const char* data, std::size_t n) {
  if (n > static_cast<std::size_t>(INT64_MAX) - static_cast<std::size_t>(s->body_len)) return QRX_ERROR_OUT_OF_MEMORY;
  const std::int64_t need = s->body_len + static_cast<std::int64_t>(n);
  if (need > s->body_cap) {
    std::int64_t cap = s->body_cap > 0 ? s->body_cap : 4096;
    while (cap < need) cap = cap > INT64_MAX / 2 ? need : cap * 2;
    // The session's pointer and capacity change only once the new block exists, so a failure
    // leaves the recorded body and its length as they were.
    void* p = malloc_realloc(s->env, s->body, static_cast<std::size_t>(cap));
    if (!p) return QRX_ERROR_OUT_OF_MEMORY;
    s->body = static_cast<unsigned char*>(p);
    s->body_cap = cap;
  }
  std::memcpy(s->body + s->body_len, data, n);
  s->body_len = need;
  return 0;
}

// A chunk of an unaccepted answer read as text for the error message.
int chunk_error(ClientSession* s, const char* data, std::size_t n, long status, const char* method, const char* url) {
  EnvBuffer<char> text;
  // One byte more than the chunk, zeroed, supplies the terminating NUL that the raw network data
  // lacks.
  if (!text.alloc_zeroed(s->env, n + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  std::memcpy(text.data(), data, n);
  return cscurl_http_error(s->env, text.data(), status, method, url, s->msg);
}

// The empty answer of a collect that found nothing to wait for.
int empty_reply(ClientSession* s, long* status) {
  // Marks the session as holding no reply, and the status becomes 200, so a collect that does not
  // block returns success and the caller has to look at last_routine to see that nothing came.
  s->last_routine = kRpcNoReply;
  s->reply_count = 0;
  *status = 200;
  return 0;
}

// Shared path of both kinds of call. Arguments are prepared before the URL and headers are built,
// and each later step runs only while rc is 0, so control always reaches the release of the
// copies. The sync flag decides the query, where the answer is gathered and whether a reply is
// parsed.
int send_common(ClientSession* s, int routine, const char* label, int nargs, int* types, const std::int64_t* counts,
                const void* const* data, TextCapture* reply, long* status, bool sync) {
  // An asynchronous answer is always read as text, into the caller's buffer or ours.
  EnvBuffer<char> own;
  TextCapture own_reply{s->env, nullptr, 0};
  // The caller may pass no reply buffer. An asynchronous answer still needs one, both for the
  // capture and for the text of an error message, so a temporary one is used.
  if (!sync && !reply) {
    if (!own.alloc_zeroed(s->env, kCaptureMax + 1)) return QRX_ERROR_OUT_OF_MEMORY;
    own_reply.buf = own.data();
    reply = &own_reply;
  }
  if (reply) {
    reply->held = 0;
    reply->buf[0] = '\0';
  }
  *status = 0;
  s->msg[0] = '\0';
  curl_easy_reset(s->http);
  RpcBody body{};
  int rc = csrest_body_prepare(s, routine, nargs, types, counts, data, &body);
  if (rc != 0) {
    // A failed preparation may already have copied some arguments, so the body is released here
    // too.
    csrest_body_free(&body);
    return rc;
  }
  char query[64], url[kUrlMax + 1];
  std::snprintf(query, sizeof query, sync ? "sync=true&cmd=%d" : "cmd=%d", routine);
  rc = worker_url(s, query, url);
  if (rc == 0 && label && label[0]) {
    const std::size_t n = std::strlen(url);
    if (n < kLabelRoom) {
      const int m = std::snprintf(url + n, sizeof url - n, "-%s", label);
      // The label extends the cmd value, as in "cmd=7-name". A URL of 500 characters with a label
      // of 20 would reach 521, so it is cut to 507 characters plus three dots, 510 in all. The
      // fourth byte copied is the NUL.
      if (m < 0 || n + static_cast<std::size_t>(m) > kLabelledUrlMax) std::memcpy(url + kLabelledUrlMax - 3, "...", 4);
    }
  }
  HeaderList h;
  if (rc == 0) rc = worker_request(s, url, &h);
  CsRestWrite ctx{s, s->http, "PUT", url, 0};
  if (rc == 0) {
    curl_easy_setopt(s->http, CURLOPT_UPLOAD, 1L);
    // libcurl must know the exact length in advance, so csrest_body_size has to agree byte for
    // byte with what csrest_read_callback hands out.
    curl_easy_setopt(s->http, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(csrest_body_size(&body)));
    curl_easy_setopt(s->http, CURLOPT_READFUNCTION, csrest_read_callback);
    curl_easy_setopt(s->http, CURLOPT_READDATA, &body);
    if (sync) {
      // A fresh answer: replies left from an earlier exchange would be taken for it.
      session_drop_body(s);
      curl_easy_setopt(s->http, CURLOPT_WRITEFUNCTION, csrest_write_callback);
      curl_easy_setopt(s->http, CURLOPT_WRITEDATA, &ctx);
    } else {
      curl_easy_setopt(s->http, CURLOPT_WRITEFUNCTION, cscurl_text_capture);
      curl_easy_setopt(s->http, CURLOPT_WRITEDATA, reply);
    }
    const int res = cscurl_perform(s->env, s->http, "PUT", url, 0, s->http_error);
    if (res != CURLE_OK) {
      // A code set by the write callback means the server did answer but the answer was refused or
      // could not be stored. That cause is kept instead of being reported as a network error.
      if (sync && ctx.code != 0) {
        rc = ctx.code;
      } else {
        cscurl_network_error(s->msg, res, s->server_url, "PUT", url, s->http_error);
        rc = QRX_ERROR_NETWORK;
      }
      // A partly received answer must not stay in the session, where a later collect would try to
      // parse it.
      if (sync) session_drop_body(s);
    } else {
      curl_easy_getinfo(s->http, CURLINFO_RESPONSE_CODE, status);
      if (*status >= 200 && *status <= 299) {
        if (sync) {
          int found = 0;
          rc = csrest_parse_reply(s, &found);
        }
      } else {
        // For a synchronous call the text is empty here: an answer with content and an unaccepted
        // status has already ended the transfer in the write callback.
        rc = cscurl_http_error(s->env, sync || !reply ? "" : reply->buf, *status, "PUT", url, s->msg);
      }
    }
  }
  csrest_body_free(&body);
  return rc;
}

// A streamed file's transfer: where its records go, and the transfer's status.
struct StreamWrite {
  StreamRecords records;
  CURL* handle;
  const char* url;
};

// Writes one complete record as text.
int stream_record(StreamRecords* w) {
  void* data = w->rec + kRpcHeaderBytes;
  std::int64_t size = w->head.payload;
  int type = w->head.type;
  // Works on local copies of type, size and pointer, so the record's header keeps describing the
  // bytes in the record buffer.
  if (int rc = rpc_inflate_argument(w->s, &type, w->head.count, &size, &data, 0); rc != 0) return rc;
  const auto* text = static_cast<const char*>(data);
  const std::size_t len = size > 0 ? strnlen(text, static_cast<std::size_t>(size)) : 0;
  int rc = 0;
  if (len > 0 && std::fwrite(text, 1, len, w->file) != len) {
    session_message(w->s, "Unable to write streamed file");
    rc = QRX_ERROR_FILE_WRITE;
  }
  // The pointer has moved only if inflating produced a separate block, and that block is ours to
  // free. The record buffer itself belongs to the caller.
  if (data != w->rec + kRpcHeaderBytes) malloc_free(w->s->env, data);
  return rc;
}

// Checks the status before the bytes are taken as records, since the body of an error answer is
// text and has no record headers. Returning 0 for a chunk with data makes libcurl stop with a
// write error, and the reason stays in records.code.
std::size_t stream_callback(char* data, std::size_t size, std::size_t count, void* context) {
  auto* w = static_cast<StreamWrite*>(context);
  if (count != 0 && size > SIZE_MAX / count) return 0;
  const std::size_t total = size * count;
  long status = 0;
  curl_easy_getinfo(w->handle, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200 && status != 204) {
    w->records.code = chunk_error(w->records.s, data, total, status, "GET", w->url);
    return 0;
  }
  return csrest_stream_feed(&w->records, data, total) == 0 ? total : 0;
}

}  // namespace

// Has to succeed before the captures are passed to a request, which writes to the start of the
// buffer straight away. The captures point into this object's own buffers, and the extra byte
// leaves room for a terminating NUL.
bool RestReply::make(SolverEnv* env, bool with_header) noexcept {
  if (!body.alloc_zeroed(env, kCaptureMax + 1)) return false;
  text = TextCapture{env, body.data(), 0};
  if (with_header) {
    if (!head.alloc_zeroed(env, kCaptureMax + 1)) return false;
    header = TextCapture{env, head.data(), 0};
  }
  return true;
}

bool csrest_spec_append(char* out, int* len, int cap, const char* piece, int* need) noexcept {
  const int n = static_cast<int>(std::strlen(piece));
  *need = n;
  // Equality fails as well, because the NUL needs a place. With a capacity of 10 and a length of
  // 6, a piece of 3 fits and a piece of 4 does not. The needed length is reported either way.
  if (*len + n >= cap) return false;
  std::memcpy(out + *len, piece, static_cast<std::size_t>(n) + 1);
  *len += n;
  return true;
}

bool csrest_has_scheme(const char* url) noexcept {
  return strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0;
}

// Gathers records across chunk borders: the fill count alone says whether header or payload bytes
// come next. A chunk may end inside a header, or hold several records, which the loop then handles
// in turn.
int csrest_stream_feed(StreamRecords* w, const char* data, std::size_t total) noexcept {
  if (w->code != 0) return w->code;
  std::size_t at = 0;
  while (at < total) {
    // Until 20 bytes are in, only the header is asked for, because the head field still describes
    // the previous record. After that the target is the header plus its payload.
    const std::int64_t need = w->fill < kRpcHeaderBytes ? kRpcHeaderBytes : kRpcHeaderBytes + w->head.payload;
    const std::size_t take = std::min<std::size_t>(total - at, static_cast<std::size_t>(need - w->fill));
    std::memcpy(w->rec + w->fill, data + at, take);
    w->fill += static_cast<std::int64_t>(take);
    at += take;
    if (w->fill == kRpcHeaderBytes && need == kRpcHeaderBytes) {
      if (int rc = rpc_read_header(w->s, w->rec, 1, &w->head); rc != 0) return w->code = rc;
      // Checked before any payload byte is copied, since the buffer holds header and payload
      // together: at most 65536 - 20 = 65516 bytes of payload fit.
      if (w->head.payload > kStreamRecordMax - kRpcHeaderBytes) {
        session_message(w->s, "Streamed record of %lld bytes is too long", static_cast<long long>(w->head.payload));
        return w->code = QRX_ERROR_NETWORK;
      }
    }
    // Tested right after the header is read as well, so a record without payload completes at once
    // and does not wait for more data.
    if (w->fill >= kRpcHeaderBytes && w->fill == kRpcHeaderBytes + w->head.payload) {
      if (int rc = stream_record(w); rc != 0) return w->code = rc;
      w->fill = 0;
    }
  }
  return 0;
}

// Copies each argument, so the caller's data is never altered by byte swapping or compression.
// Whatever the result, the caller has to pass the body to csrest_body_free. The body is cleared
// and gets its env first, so that release also works after an early return.
int csrest_body_prepare(ClientSession* s, int routine, int nargs, int* types, const std::int64_t* counts,
                        const void* const* data, RpcBody* body) noexcept {
  *body = RpcBody{};
  body->env = s->env;
  body->routine = routine;
  body->current = -1;
  if (nargs < 0 || nargs > kRpcMaxArgs) return 1;
  for (int k = 0; k < nargs; ++k) {
    int type = types[k];
    std::int64_t count = counts[k];
    const void* src = data ? data[k] : nullptr;
    // A scalar always carries its value.
    if (rpc_argument_count_invalid(type, count) || (!src && rpc_payload_size(type, 0) > 0)) return 1;
    if (type == kRpcSize) type = kRpcLong;
    if (type == kRpcSizeArray) type = kRpcLongArray;
    // The caller's array gets the uncompressed type. Only the body's own type may change further
    // when the payload is compressed.
    types[k] = type;
    if (!src) count = 0;
    std::int64_t size = src ? rpc_payload_size(type, count) : 0;
    body->types[k] = type;
    body->counts[k] = count;
    if (size > 0) {
      void* copy = malloc_alloc(s->env, static_cast<std::size_t>(size));
      if (!copy) return QRX_ERROR_OUT_OF_MEMORY;
      std::memcpy(copy, src, static_cast<std::size_t>(size));
      // Byte order is settled before compression, because afterwards the single values can no
      // longer be reached.
      to_little_endian(type, copy, size);
      body->copies[k] = copy;
      // Counted before the compression can fail, so that csrest_body_free also reaches this copy.
      body->nargs = k + 1;
      if (int rc = rpc_compress_argument(s, &body->types[k], &size, &body->copies[k], 1); rc != 0) return rc;
    }
    body->sizes[k] = size;
    body->nargs = k + 1;
  }
  body->nargs = nargs;
  return 0;
}

// Uses the sizes after compression, so it is valid only once the body is prepared. Two arguments
// with payloads of 8 and 80 bytes give 20 + 28 + 100 = 148.
std::int64_t csrest_body_size(const RpcBody* body) noexcept {
  std::int64_t n = kRpcHeaderBytes;
  for (int k = 0; k < body->nargs; ++k) n += kRpcHeaderBytes + body->sizes[k];
  return n;
}

void csrest_body_free(RpcBody* body) noexcept {
  for (int k = 0; k < body->nargs; ++k) {
    malloc_free(body->env, body->copies[k]);
    body->copies[k] = nullptr;
  }
}

// Walks the call header and then each argument's header and payload, stopping whenever the buffer
// is full. The position lives in current, header_sent and payload_sent, so the next call goes on
// at the exact byte.
std::size_t csrest_read_callback(char* buffer, std::size_t size, std::size_t count, void* state) noexcept {
  auto* b = static_cast<RpcBody*>(state);
  const std::size_t room = size * count;
  std::size_t out = 0;
  while (out < room && b->current < b->nargs) {
    unsigned char head[kRpcHeaderBytes];
    // The length field counts what follows it: 4 bytes of type, 8 of count and the payload. The
    // call header has no payload and thus holds 12; an argument with 8 bytes of payload holds 20.
    std::uint64_t length = 12, field = 0;
    std::uint32_t type = 0;
    if (b->current < 0) {
      type = static_cast<std::uint32_t>(b->routine);
      field = static_cast<std::uint64_t>(b->nargs) + kRpcCountBias;
    } else {
      length = static_cast<std::uint64_t>(b->sizes[b->current]) + 12;
      type = static_cast<std::uint32_t>(b->types[b->current]);
      field = static_cast<std::uint64_t>(b->counts[b->current]) + kRpcCountBias;
    }
    // The header is rebuilt on each pass instead of being stored, so a header split between two
    // buffers continues from the same bytes. Shifting writes it little-endian on any host.
    for (int k = 0; k < 8; ++k) head[k] = static_cast<unsigned char>(length >> (8 * k));
    for (int k = 0; k < 4; ++k) head[8 + k] = static_cast<unsigned char>(type >> (8 * k));
    for (int k = 0; k < 8; ++k) head[12 + k] = static_cast<unsigned char>(field >> (8 * k));
    if (b->header_sent < kRpcHeaderBytes) {
      const std::size_t take = std::min<std::size_t>(room - out, kRpcHeaderBytes - b->header_sent);
      std::memcpy(buffer + out, head + b->header_sent, take);
      b->header_sent += static_cast<int>(take);
      out += take;
      continue;
    }
    const std::int64_t psize = b->current < 0 ? 0 : b->sizes[b->current];
    if (b->payload_sent < psize) {
      const std::size_t take = std::min<std::size_t>(room - out, static_cast<std::size_t>(psize - b->payload_sent));
      std::memcpy(buffer + out, static_cast<const char*>(b->copies[b->current]) + b->payload_sent, take);
      b->payload_sent += static_cast<std::int64_t>(take);
      out += take;
      continue;
    }
    // Reached only when header and payload are both fully handed out. After the last argument
    // current equals nargs, and the next call returns 0, which ends the upload.
    ++b->current;
    b->header_sent = 0;
    b->payload_sent = 0;
  }
  return out;
}

std::size_t csrest_write_callback(char* data, std::size_t size, std::size_t count, void* context) noexcept {
  auto* w = static_cast<CsRestWrite*>(context);
  if (count != 0 && size > SIZE_MAX / count) return 0;
  const std::size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(w->handle, CURLINFO_RESPONSE_CODE, &status);
  if (status == 200 || status == 204) {
    if (body_grow(w->s, data, n) != 0) {
      w->code = QRX_ERROR_OUT_OF_MEMORY;
      return 0;
    }
    return n;
  }
  // Only the first chunk of an unaccepted answer is read for the message, as the return of 0 ends
  // the transfer.
  w->code = chunk_error(w->s, data, n, status, w->method, w->url);
  return 0;
}

// The answer goes into the session's body and not into reply, which is merely emptied when given
// and may be null.
int csrest_send_call(ClientSession* s, int routine, const char* label, int nargs, int* types,
                     const std::int64_t* counts, const void* const* data, TextCapture* reply, long* status) noexcept {
  return send_common(s, routine, label, nargs, types, counts, data, reply, status, true);
}

int csrest_send_async(ClientSession* s, int routine, const char* label, int nargs, int* types,
                      const std::int64_t* counts, const void* const* data, TextCapture* reply, long* status) noexcept {
  return send_common(s, routine, label, nargs, types, counts, data, reply, status, false);
}

int csrest_parse_reply(ClientSession* s, int* found) noexcept { return rpc_parse_reply(s, found); }

// Delivers one reply, from the bytes already held if there are any, otherwise by asking the
// server. Completed exchanges that bring 204 count as attempts; broken transfers do not and are
// limited by time instead.
int csrest_collect(ClientSession* s, long* status, int mode) noexcept {
  double attempts = 1;
  if (mode >= kCollectDefault) {
    const double mult = param_dbl<param_row("QUOR_PAR_CSGETRETRYMULT")>(s->env);
    attempts = static_cast<double>(mode == kCollectDefault ? kCollectDefaultAttempts : mode) * mult;
    // Capped before the conversion to an integer, which drops the fraction: 5 attempts with a
    // multiplier of 2.5 give 12. A result below 1 still allows one exchange, since the count is
    // tested after it.
    attempts = attempts > kCollectMaxAttempts ? kCollectMaxAttempts : static_cast<double>(static_cast<long long>(attempts));
  }
  const bool nonblock = mode == kCollectNoBlock;
  *status = 0;
  s->msg[0] = '\0';
  curl_easy_reset(s->http);
  s->last_routine = -1;
  s->reply_count = -1;
  // One answer can carry several replies, so those left over are handed out first and no request
  // is made.
  if (s->body && s->body_pos < s->body_len) {
    *status = 202;
    int found = 0;
    return csrest_parse_reply(s, &found);
  }
  char url[kUrlMax + 1];
  if (int rc = worker_url(s, "all=true", url); rc != 0) return rc;
  HeaderList h;
  if (int rc = worker_request(s, url, &h); rc != 0) return rc;
  char ack[24];
  std::snprintf(ack, sizeof ack, "%lld", s->reply_seq);
  if (int rc = cscurl_add_header(&h.list, "X-QUORIX-REPLY-ACK", ack, s->msg); rc != 0) return rc;
  // The list is installed again after the acknowledgement was added, since the handle must hold
  // the list's current head.
  curl_easy_setopt(s->http, CURLOPT_HTTPHEADER, h.list);
  long long seq = 0;
  curl_easy_setopt(s->http, CURLOPT_HEADERFUNCTION, reply_seq_header);
  curl_easy_setopt(s->http, CURLOPT_HEADERDATA, &seq);
  CsRestWrite ctx{s, s->http, "GET", url, 0};
  curl_easy_setopt(s->http, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(s->http, CURLOPT_WRITEFUNCTION, csrest_write_callback);
  curl_easy_setopt(s->http, CURLOPT_WRITEDATA, &ctx);
  curl_easy_setopt(s->http, CURLOPT_TIMEOUT, kCollectTimeout);
  const double start = malloc_wallclock();
  double last_message = start;
  double tries = 0;
  for (;;) {
    // Both are cleared for each attempt, so neither an error nor a sequence number from a broken
    // transfer carries over into the next.
    ctx.code = 0;
    seq = 0;
    // Remembers where the body ended before this attempt, so that a broken transfer can be undone
    // without touching earlier bytes.
    const std::int64_t kept = s->body_len;
    const int res = cscurl_perform(s->env, s->http, "GET", url, 0, s->http_error);
    // The server answered but the callback refused the data, so repeating the request as after a
    // lost connection is not attempted.
    if (res == CURLE_WRITE_ERROR && ctx.code != 0) {
      session_drop_body(s);
      return ctx.code;
    }
    if (res != CURLE_OK) {
      // A broken transfer leaves no half reply behind.
      if (s->body) s->body_len = kept;
      const double now = malloc_wallclock();
      // The time of the first failure is kept in the session, so an outage is measured across
      // several collects until one transfer succeeds. With a timeout of 60 and a first failure at
      // 100, a failure at 161 gives up.
      if (now < s->first_failure) s->first_failure = now;
      if (now - s->first_failure > s->server_timeout) {
        cscurl_client_log(s->env, kClientLogError, "Retry timeout reached");
        cscurl_network_error(s->msg, res, s->server_url, "GET", url, s->http_error);
        return QRX_ERROR_NETWORK;
      }
      if (now - start > kCollectQuietSeconds && now - last_message > kCollectQuietSeconds) {
        log_printf(s->env, "Network connection timed out (code %d) - retrying...\n", res);
        last_message = now;
      }
      // A collect that does not block treats a failure within the timeout as nothing received, and
      // leaves trying again to the caller.
      if (nonblock) return empty_reply(s, status);
      misc_sleep_us(kCollectRetryPause * 1e6);
      continue;
    }
    s->first_failure = kNoFailure;
    curl_easy_getinfo(s->http, CURLINFO_RESPONSE_CODE, status);
    const bool ok = *status >= 200 && *status <= 299;
    if (nonblock) {
      if (!ok) return cscurl_http_error(s->env, "", *status, "GET", url, s->msg);
      if (*status == 204) return empty_reply(s, status);
      break;
    }
    tries += 1;
    // Asks again at once, without the pause used after failures. When the attempts are used up,
    // 204 stays in the status and control goes on to the parser.
    if (*status == 204 && tries < attempts) continue;
    if (!ok) return cscurl_http_error(s->env, "", *status, "GET", url, s->msg);
    break;
  }
  if (ctx.code != 0) return ctx.code;
  // Received whole: the next collect acknowledges it.
  if (seq > 0) s->reply_seq = seq;
  int found = 0;
  return csrest_parse_reply(s, &found);
}

// Opens the local file first, and from then on every path runs through the single close at the
// end. The record buffer, URL and header list are locals that last until the transfer is over.
int csrest_stream_log(ClientSession* s, const char* path) noexcept {
  s->msg[0] = '\0';
  curl_easy_reset(s->http);
  char kind = 0;
  std::FILE* f = remote_file_ops.open ? remote_file_ops.open(path, "w", &kind, s->msg) : nullptr;
  if (!f) {
    if (!s->msg[0]) session_message(s, "Unable to open file %s", path);
    return QRX_ERROR_FILE_WRITE;
  }
  EnvBuffer<unsigned char> rec;
  StreamWrite w{{s, f, nullptr, 0, {}, 0}, s->http, nullptr};
  char url[kUrlMax + 1];
  HeaderList h;
  int rc = worker_url(s, "stream=true", url);
  if (rc == 0 && !rec.alloc_zeroed(s->env, kStreamRecordMax)) rc = QRX_ERROR_OUT_OF_MEMORY;
  if (rc == 0) rc = worker_request(s, url, &h);
  if (rc == 0) {
    w.url = url;
    w.records.rec = rec.data();
    curl_easy_setopt(s->http, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(s->http, CURLOPT_WRITEFUNCTION, stream_callback);
    curl_easy_setopt(s->http, CURLOPT_WRITEDATA, &w);
    const int res = cscurl_perform(s->env, s->http, "GET", url, 0, s->http_error);
    // The code kept by the record reader says what went wrong, for instance a failed file write,
    // where libcurl knows only that the callback stopped.
    if (res == CURLE_WRITE_ERROR && w.records.code != 0) {
      rc = w.records.code;
    } else if (res != CURLE_OK) {
      cscurl_network_error(s->msg, res, s->server_url, "GET", url, s->http_error);
      rc = QRX_ERROR_NETWORK;
    } else if (w.records.fill != 0) {
      session_message(s, "Streamed file ends inside a record");
      rc = QRX_ERROR_NETWORK;
    }
  }
  // Buffered text may reach the disk only on closing, so the result counts. An earlier error keeps
  // its own code and message.
  if (remote_file_ops.close(f, kind) != 0 && rc == 0) {
    session_message(s, "Unable to write file %s", path);
    rc = QRX_ERROR_FILE_WRITE;
  }
  return rc;
}

// Copies no text: the endpoint points at the session's own strings, so it must not outlive the
// session or be used after they change.
CsEndpoint csrest_endpoint(const ClientSession* s) noexcept {
  return CsEndpoint{s->server_url, s->router_url, s->manager_url, s->password, s->jwt,
                    s->tls_insecure, s->access_id, s->secret, s->session_id};
}

// Works without a session: credentials come from the endpoint, and the message goes to a buffer of
// at least kSessionText bytes. The reply's buffer must already exist, because it is emptied before
// anything else.
int csrest_request(SolverEnv* env, const CsEndpoint* to, const char* path, const char* body, int del, CURL* handle,
                   TextCapture* reply, TextCapture* header, long* status, char* msg, int quiet) noexcept {
  reply->held = 0;
  reply->buf[0] = '\0';
  *status = 0;
  msg[0] = '\0';
  curl_easy_reset(handle);
  const bool via = (to->manager_url && to->manager_url[0]) || (to->router_url && to->router_url[0]);
  const char* base = to->manager_url && to->manager_url[0]  ? to->manager_url
                     : to->router_url && to->router_url[0] ? to->router_url
                                                           : (to->server_url ? to->server_url : "");
  char url[kUrlMax + 2];
  const int n = std::snprintf(url, sizeof url, "%s%s%s", csrest_has_scheme(base) ? "" : "http://", base, path);
  if (n < 0 || n > kUrlMax) {
    std::snprintf(msg, kSessionText, "Command URL too long (%d)", n);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  cscurl_common_options(env, handle, url, to->insecure);
  HeaderList h;
  int rc = cscurl_setup_handle(&h.list, 1, 1);
  if (rc == 0 && via) rc = cscurl_add_header(&h.list, "X-QUORIX-SERVER", to->server_url, msg);
  if (rc == 0)
    rc = cscurl_auth_headers(&h.list, to->access_id, to->secret, to->jwt, to->password, to->session_id, msg);
  if (rc != 0) return rc;
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, h.list);
  const char* method = "GET";
  if (body) {
    // libcurl does not copy this text, so the body has to stay unchanged until the transfer ends.
    // Setting it also turns the request into a POST.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body);
    method = "POST";
  } else if (del) {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
    method = "DELETE";
  } else {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  }
  char errtext[kSessionText];
  const int res = cscurl_perform_capture(env, handle, method, url, reply, header, quiet, errtext);
  if (res != CURLE_OK) {
    // The server is named separately only when the request went through a manager or router, as
    // the URL then shows a different address.
    cscurl_network_error(msg, res, via ? to->server_url : "", method, url, errtext);
    return QRX_ERROR_NETWORK;
  }
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, status);
  if (*status < 200 || *status > 299) return cscurl_http_error(env, reply->buf, *status, method, url, msg);
  return 0;
}

void csrest_check_response(SolverEnv* env, const char* body, long status, char* msg) noexcept {
  msg[0] = '\0';
  EnvBuffer<jsmntok_t> tok;
  int n = 0;
  // When tokenizing itself fails the message stays empty, so an empty message does not prove that
  // the answer was good.
  if (json_tokenize(env, body, std::strlen(body), &tok, &n) != 0) return;
  if (n < 0) {
    if (status != 0)
      std::snprintf(msg, kSessionText, "Unrecognized response body '%.100s'", body);
    else
      std::snprintf(msg, kSessionText, "Unexpected response code (%ld)", status);
    return;
  }
  json_error_message(body, tok.data(), n, msg, kSessionText);
  // Valid JSON may carry no error text, and then the status code is all there is to report.
  if (!msg[0]) std::snprintf(msg, kSessionText, "Unexpected response code (%ld)", status);
}
