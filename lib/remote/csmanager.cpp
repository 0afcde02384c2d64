// Cluster-manager requests: login, batches and stored objects. Every request has one
// expected status (the batch lookup also 404); anything else is an error. An id enters
// a URL only as one percent-encoded path segment.
#include "remote/csmanager.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quorix_c.h"
#include "remote/cscurl.h"
#include "remote/csrest.h"
#include "remote/jsmn.h"
#include "remote/rpcjson.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kBodyMax = 10240;
// A batch description is read with this many tokens at most.
constexpr int kBatchTokens = 512;

// How one request is sent and which answer it accepts.
struct Request {
  const char* method = "GET";
  const char* body = nullptr;  // POST body
  bool octet = false;          // octet-stream content (object upload and download)
  bool login = false;          // the login carries no credential header
  long expect = 200;
  long also = -1;  // a second accepted status
  void* stream = nullptr;
  CsReadFn read = nullptr;  // chunked PUT upload
  void* context = nullptr;
  CsWriteFn write = nullptr;  // download to the caller
};

// The request URL from the manager URL and a path built from fmt; 10003 when it has
// 512 characters or more.
int manager_url(ClientSession* s, char* url, const char* too_long, const char* fmt, const char* a = nullptr,
                const char* b = nullptr) {
  char path[kUrlMax + 2];
  const int p = std::snprintf(path, sizeof path, fmt, a, b);
  const char* base = s->manager_url;
  const int n = p < 0 ? -1
                      : std::snprintf(url, kUrlMax + 2, "%s%s%s", csrest_has_scheme(base) ? "" : "http://", base, path);
  if (p < 0 || p > kUrlMax || n < 0 || n > kUrlMax) {
    session_message(s, too_long, n > p ? n : p);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  return 0;
}

// Hands a download's body to the caller only when the status is the expected one;
// an error body is captured as text instead, so it never becomes the caller's data.
struct Forward {
  CURL* handle;
  const Request* q;
  TextCapture* text;
  int decided;  // 0 not yet, 1 to the caller, 2 captured
};

std::size_t forward_write(char* data, std::size_t size, std::size_t count, void* self) {
  auto* f = static_cast<Forward*>(self);
  if (f->decided == 0) {
    long code = 0;
    curl_easy_getinfo(f->handle, CURLINFO_RESPONSE_CODE, &code);
    f->decided = code == f->q->expect ? 1 : 2;
  }
  if (f->decided == 1) return f->q->write(data, size, count, f->q->context);
  return cscurl_text_capture(data, size, count, f->text);
}

int perform(ClientSession* s, const char* url, const Request& q, RestReply* reply, long* status) {
  SolverEnv* env = s->env;
  *status = 0;
  CURL* handle = s->http;
  curl_easy_reset(handle);
  cscurl_common_options(env, handle, url, s->tls_insecure);
  HeaderList h;
  int rc = cscurl_setup_handle(&h.list, q.octet ? 0 : 1, 1);
  if (rc == 0 && q.read) rc = cscurl_add_header(&h.list, "Transfer-Encoding", "chunked", s->msg);
  if (rc == 0 && !q.login) rc = cscurl_session_auth_headers(s, &h.list);
  if (rc != 0) return rc;
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, h.list);
  if (q.read) {
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, q.read);
    curl_easy_setopt(handle, CURLOPT_READDATA, q.stream);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
  } else if (q.body) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, q.body);
  } else if (std::strcmp(q.method, "DELETE") == 0) {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
  } else {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  }
  char errtext[kSessionText];
  int res;
  Forward forward{handle, &q, &reply->text, 0};
  if (q.write) {
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, forward_write);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &forward);
    res = cscurl_perform(env, handle, q.method, url, 0, errtext);
  } else {
    res = cscurl_perform_capture(env, handle, q.method, url, &reply->text, reply->head.data() ? &reply->header : nullptr,
                                 0, errtext);
  }
  if (res != CURLE_OK) {
    cscurl_network_error(s->msg, res, "", q.method, url, errtext);
    return QRX_ERROR_NETWORK;
  }
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, status);
  if (*status != q.expect && *status != q.also)
    return cscurl_http_error(env, reply->body.data(), *status, q.method, url, s->msg);
  return 0;
}

// One request with a captured reply (header lines too when asked).
int request(ClientSession* s, const char* url, const Request& q, RestReply* reply, long* status, bool header = false) {
  if (!reply->make(s->env, header)) return QRX_ERROR_OUT_OF_MEMORY;
  return perform(s, url, q, reply, status);
}

// An id with a control character (or none at all) names no batch or object.
bool id_usable(const char* id) {
  if (!id || !id[0]) return false;
  for (const char* p = id; *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) return false;
  return true;
}

// The id as one path segment: every byte outside the unreserved set percent-encoded,
// so no id ("../x?y=1", "a/b", "#", "%") addresses anything beyond its own paths.
int id_segment(ClientSession* s, const char* id, char* out, const char* what) {
  if (!id_usable(id)) {
    session_message(s, "Invalid %s id", what);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  static const char kHex[] = "0123456789ABCDEF";
  // "." and ".." would be dot segments of the path: their dots are encoded too.
  const bool dots = std::strspn(id, ".") == std::strlen(id);
  int n = 0;
  for (const char* p = id; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (n + 4 > kUrlMax + 1) {
      session_message(s, "URL too long (%d)", kUrlMax + 1);
      return QRX_ERROR_INVALID_ARGUMENT;
    }
    if (std::isalnum(c) || (c == '.' && !dots) || c == '_' || c == '~' || c == '-') {
      out[n++] = static_cast<char>(c);
    } else {
      out[n++] = '%';
      out[n++] = kHex[c >> 4];
      out[n++] = kHex[c & 15];
    }
  }
  out[n] = '\0';
  return 0;
}

// The "id" of a creation reply; one with a control character is not taken.
int take_id(ClientSession* s, const RestReply& r, char* out, const char* what) {
  char id[kJsonValueMax + 1];
  if (int rc = csrest_json_find_string(s->env, r.body.data(), "id", id); rc != 0) {
    session_message(s, "Unrecognized %s id", what);
    return rc;
  }
  rpc_json_unescape(id);  // the id itself, not its JSON form
  if (!id_usable(id)) {
    session_message(s, "Unrecognized %s id from server", what);
    return QRX_ERROR_NETWORK;
  }
  std::snprintf(out, kSessionText, "%s", id);
  return 0;
}

// A creation: POST of body answered 201 with the new "id" into out.
int create(ClientSession* s, const char* url, const char* body, char* out, const char* what) {
  Request q;
  q.method = "POST";
  q.body = body;
  q.expect = 201;
  RestReply r;
  long status = 0;
  if (int rc = request(s, url, q, &r, &status); rc != 0) return rc;
  return take_id(s, r, out, what);
}

// JSON-escapes text into out (cap bytes); false when it does not fit.
bool esc(const char* text, char* out, std::size_t cap) { return rpc_json_escape(text ? text : "", out, cap) < cap; }

// A request with no reply text to read: one path with an id, one expected status.
int simple(ClientSession* s, const char* fmt, const char* id, const char* what, const Request& q) {
  s->msg[0] = '\0';
  char seg[kUrlMax + 2];
  if (int rc = id_segment(s, id, seg, what); rc != 0) return rc;
  char url[kUrlMax + 2];
  if (int rc = manager_url(s, url, "URL too long (%d)", fmt, seg); rc != 0) return rc;
  RestReply r;
  long status = 0;
  return request(s, url, q, &r, &status);
}

// The text of a JSON string leaf, unescaped, into a field.
int copy_field(char* field, const char* text, int length) {
  if (length >= kSessionText - 1) return -1;
  std::memcpy(field, text, static_cast<std::size_t>(length));
  field[length] = '\0';
  rpc_json_unescape(field);
  return 0;
}

// The leaves of a batch description.
int csmanager_parse_reply(void* usr, const char* path, int kind, const char* text, int length) {
  auto* info = static_cast<BatchInfo*>(usr);
  if (kind == JSMN_ARRAY) {
    // Before each element of "jobs": the last element decides the job and its result.
    if (std::strcmp(path, "jobs") == 0) info->job_id[0] = info->store_id[0] = '\0';
    return 0;
  }
  if (kind == JSMN_PRIMITIVE) {
    if (std::strcmp(path, "status") == 0 || std::strcmp(path, "errorCode") == 0) {
      char num[32];
      if (length >= static_cast<int>(sizeof num)) return -1;
      std::memcpy(num, text, static_cast<std::size_t>(length));
      num[length] = '\0';
      const int v = static_cast<int>(std::strtol(num, nullptr, 10));
      (path[0] == 's' ? info->status : info->error_code) = v;
    } else if (std::strcmp(path, "discarded") == 0) {
      info->discarded = length > 0 && length <= 4 && std::strncmp(text, "true", static_cast<std::size_t>(length)) == 0;
    }
    return 0;
  }
  if (kind != JSMN_STRING) return 0;
  if (std::strcmp(path, "errorMsg") == 0) return copy_field(info->error_msg, text, length);
  if (std::strcmp(path, "jobs.jobId") == 0) return copy_field(info->job_id, text, length);
  if (std::strcmp(path, "jobs.output.storeId") == 0) return copy_field(info->store_id, text, length);
  if (std::strcmp(path, "id") == 0) return copy_field(info->batch_id, text, length);
  return 0;
}

}  // namespace

int csmanager_login(ClientSession* s) noexcept {
  s->msg[0] = '\0';
  char url[kUrlMax + 2];
  if (int rc = manager_url(s, url, "Manager login URL too long (%d)", "/api/v1/auth/login"); rc != 0) return rc;
  // The login data holds the password: every buffer that saw it is wiped on every path.
  struct Secret {
    char user[kBodyMax], password[kBodyMax], body[kBodyMax];
    ~Secret() {
      std::memset(password, 0, sizeof password);
      std::memset(body, 0, sizeof body);
    }
  };
  Secret secret_area;
  Secret* secret = &secret_area;
  int len = -1;
  if (esc(s->user, secret->user, kBodyMax) && esc(s->password, secret->password, kBodyMax))
    len = std::snprintf(secret->body, kBodyMax, "{\"username\": \"%s\", \"password\": \"%s\"}", secret->user,
                        secret->password);
  if (len < 0 || len >= kBodyMax) {
    session_message(s, "Manager login data too long (%d)", len < 0 ? kBodyMax : len);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  Request q;
  q.method = "POST";
  q.body = secret->body;
  q.login = true;
  RestReply r;
  long status = 0;
  if (int rc = request(s, url, q, &r, &status, true); rc != 0) return rc;
  cscurl_header_value(r.head.data(), "X-Quorix-Jwt: ", s->jwt);
  return 0;
}

int csmanager_batch_spec(int priority, const char* host, const char* app, int pid, const char* group, int apitype,
                         int nresults, const char* const* results, char* out, int cap, char* msg) noexcept {
  out[0] = '\0';
  int len = 0, need = 0;
  char text[kBodyMax], piece[kBodyMax + 64];
  auto put = [&](const char* fmt, auto... v) {
    const int n = std::snprintf(piece, sizeof piece, fmt, v...);
    if (n < 0 || n >= static_cast<int>(sizeof piece)) {
      need = n < 0 ? cap : n;
      return false;
    }
    return csrest_spec_append(out, &len, cap, piece, &need);
  };
  // A string too long to escape fails as a piece of that length.
  auto put_text = [&](const char* fmt, const char* value) {
    if (!esc(value, text, sizeof text)) {
      need = static_cast<int>(std::strlen(value));
      return false;
    }
    return put(fmt, text);
  };
  bool ok = put("{\"priority\": %d", priority) && put_text(", \"hostname\": \"%s\"", host) &&
            put(", \"pid\": %d, \"runtime\": \"%d.%d.%d\"", pid, QRX_VERSION_MAJOR, QRX_VERSION_MINOR,
                QRX_VERSION_TECHNICAL);
  if (ok && app && app[0]) ok = put_text(", \"appName\": \"%s\"", app);
  if (ok && group && group[0]) ok = put_text(", \"group\": \"%s\"", group);
  if (ok && apitype != -1) {
    char name[16];
    param_apitype_name(apitype, name);
    ok = put(", \"apitype\": \"%s\"", name);
  }
  for (int k = 0; ok && k < nresults; ++k) ok = put_text(k == 0 ? ", \"resultFiles\": [\"%s\"" : ", \"%s\"", results[k]);
  if (ok && nresults > 0) ok = put("]");
  if (ok) ok = put("}");
  if (!ok) {
    std::snprintf(msg, kSessionText, "Batch specification too long (%d)", need);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  return 0;
}

int csmanager_create_batch(ClientSession* s, int priority, const char* host, const char* app, int pid,
                           const char* group, int apitype, int nresults, const char* const* results,
                           char* batch_id) noexcept {
  s->msg[0] = '\0';
  batch_id[0] = '\0';
  char url[kUrlMax + 2];
  if (int rc = manager_url(s, url, "URL too long (%d)", "/api/v1/batches"); rc != 0) return rc;
  char body[kBodyMax];
  if (int rc = csmanager_batch_spec(priority, host, app, pid, group, apitype, nresults, results, body, kBodyMax,
                                    s->msg);
      rc != 0)
    return rc;
  cscurl_client_log(s->env, kClientLogInfo, "Batch spec %s", body);
  return create(s, url, body, batch_id, "batch");
}

int csmanager_read_batch_reply(SolverEnv* env, const char* reply, BatchInfo* info, char* msg) noexcept {
  msg[0] = '\0';
  info->status = info->error_code = 0;
  info->error_msg[0] = info->job_id[0] = info->store_id[0] = '\0';
  info->discarded = 0;
  EnvBuffer<jsmntok_t> tok;
  int n = 0;
  if (json_tokenize(env, reply, std::strlen(reply), &tok, &n) != 0) return QRX_ERROR_OUT_OF_MEMORY;
  if (n < 0 || n > kBatchTokens) {
    std::snprintf(msg, kSessionText, "JSON parsing failed");
    return 1;
  }
  if (n == 0 || tok.data()[0].type != JSMN_OBJECT) {
    std::snprintf(msg, kSessionText, "JSON is not an object");
    return 1;
  }
  if (json_walk(reply, tok.data(), n, "", csmanager_parse_reply, info) < 0) {
    std::snprintf(msg, kSessionText, "JSON read failed");
    return 1;
  }
  return 0;
}

int csmanager_get_batch(ClientSession* s, const char* batch_id, BatchInfo* info) noexcept {
  s->msg[0] = '\0';
  char seg[kUrlMax + 2];
  if (int rc = id_segment(s, batch_id, seg, "batch"); rc != 0) return rc;
  char url[kUrlMax + 2];
  if (int rc = manager_url(s, url, "URL too long (%d)", "/api/v1/batches/%s", seg); rc != 0) return rc;
  Request q;
  q.also = 404;
  RestReply r;
  long status = 0;
  if (int rc = request(s, url, q, &r, &status); rc != 0) return rc;
  // The requested id stays the batch's (the caller may pass the record's own id).
  char requested[kSessionText];
  std::snprintf(requested, sizeof requested, "%s", batch_id);
  if (status == 404) {
    std::memcpy(info->batch_id, requested, sizeof requested);
    info->status = 0;
    return 0;
  }
  const int rc = csmanager_read_batch_reply(s->env, r.body.data(), info, s->msg);
  // A reply naming another id does not redirect later requests of this batch.
  std::memcpy(info->batch_id, requested, sizeof requested);
  return rc;
}

int csmanager_create_object(ClientSession* s, const char* container, const char* name, char* store_id) noexcept {
  s->msg[0] = '\0';
  store_id[0] = '\0';
  char url[kUrlMax + 2];
  if (int rc = manager_url(s, url, "URL too long (%d)", "/api/v1/storage/objects"); rc != 0) return rc;
  char c[kBodyMax], nm[kBodyMax], body[kBodyMax];
  int len = -1;
  if (esc(container, c, kBodyMax) && esc(name, nm, kBodyMax))
    len = std::snprintf(body, kBodyMax, "{\"container\": \"%s\", \"name\": \"%s\", \"shared\": false, \"system\": true}",
                        c, nm);
  if (len < 0 || len >= kBodyMax) {
    session_message(s, "Object specification too long (%d)", len < 0 ? kBodyMax : len);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  return create(s, url, body, store_id, "object");
}

int csmanager_upload_object(ClientSession* s, const char* store_id, void* stream, CsReadFn read) noexcept {
  Request q;
  q.method = "PUT";
  q.octet = true;
  q.expect = 204;
  q.stream = stream;
  q.read = read;
  return simple(s, "/api/v1/storage/objects/%s/content", store_id, "object", q);
}

int csmanager_download_object(ClientSession* s, const char* store_id, void* context, CsWriteFn write) noexcept {
  s->msg[0] = '\0';
  char seg[kUrlMax + 2];
  if (int rc = id_segment(s, store_id, seg, "object"); rc != 0) return rc;
  char url[kUrlMax + 2];
  if (int rc = manager_url(s, url, "URL too long (%d)", "/api/v1/storage/objects/%s/content", seg); rc != 0)
    return rc;
  Request q;
  q.octet = true;
  q.context = context;
  q.write = write;
  RestReply r;  // an error body, if any
  long status = 0;
  return request(s, url, q, &r, &status);
}

int csmanager_attach_object(ClientSession* s, const char* batch_id, const char* name, const char* store_id) noexcept {
  s->msg[0] = '\0';
  if (!id_usable(store_id)) {
    session_message(s, "Invalid object id");
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  char sid[kBodyMax], nm[kBodyMax], body[kBodyMax];
  int len = -1;
  if (esc(store_id, sid, kBodyMax) && esc(name, nm, kBodyMax))
    len = std::snprintf(body, kBodyMax, "{\"storeId\": \"%s\", \"name\": \"%s\"}", sid, nm);
  if (len < 0 || len >= kBodyMax) {
    session_message(s, "Object specification too long (%d)", len < 0 ? kBodyMax : len);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  Request q;
  q.method = "POST";
  q.body = body;
  q.expect = 204;
  return simple(s, "/api/v1/batches/%s/objects", batch_id, "batch", q);
}

int csmanager_submit_batch(ClientSession* s, const char* batch_id, int retry) noexcept {
  Request q;
  q.method = "POST";
  q.body = "";
  q.expect = 204;
  return simple(s, retry ? "/api/v1/batches/%s/processing?retry=true" : "/api/v1/batches/%s/processing", batch_id,
                "batch", q);
}

int csmanager_abort_batch(ClientSession* s, const char* batch_id) noexcept {
  Request q;
  q.method = "DELETE";
  q.expect = 204;
  return simple(s, "/api/v1/batches/%s/processing", batch_id, "batch", q);
}

int csmanager_discard_batch(ClientSession* s, const char* batch_id) noexcept {
  Request q;
  q.method = "DELETE";
  q.expect = 204;
  return simple(s, "/api/v1/batches/%s/content", batch_id, "batch", q);
}
