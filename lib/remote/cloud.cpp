// The cloud launcher: asks the cloud service to launch (or find) the machines of a
// pool, waits until it lists a compute server, and points the environment at it
// before connecting. There is no built-in service host: one must be named.
#include <curl/curl.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quorix_c.h"
#include "remote/client.h"
#include "remote/clientconnect.h"
#include "remote/cscurl.h"
#include "remote/csrest.h"
#include "remote/jsmn.h"
#include "remote/session.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/param.h"

namespace {

// The limit applies to the whole host text, so a scheme or port written with the name counts
// towards it.
constexpr int kHostMax = 253;
// Size of one slot in Launch::names, the terminating NUL included; a longer name is cut to 511
// characters.
constexpr int kNameMax = 512;
// With the pause below this bounds the wait: 60 rounds with 10 seconds of sleep after each make
// 600 seconds, plus the time of the requests.
constexpr int kAttempts = 60;
constexpr double kAttemptPause = 10.0;

// The content of one launch reply. A fresh value is assigned before a reply is read, so nothing is
// carried over from an earlier attempt. With servers at 0 no machine is listed yet and launch goes
// on polling.
struct Launch {
  int servers = 0;
  EnvBuffer<char> names;  // servers x kNameMax
  int workers = 0;
  char router[kUrlMax + 1] = "";
};

// Compares text offsets, not token indexes. A start of -1 means the array has not been met, so
// nothing lies inside it.
bool inside(const jsmntok_t& t, int start, int end) { return start >= 0 && t.start > start && t.start < end; }

// Reads the launch reply: the compute servers' names, the workers of the last server
// that has any, and the router. 0, 10001, or 1 when the text is not JSON.
int read_launch(SolverEnv* env, const char* text, Launch* out) {
  EnvBuffer<jsmntok_t> tok;
  int n = 0;
  if (int rc = json_tokenize(env, text, std::strlen(text), &tok, &n); rc != 0) return rc;
  // Text that is not JSON comes back as a negative n with a zero return code, hence the separate
  // result 1, which launch turns into a cloud error with a message.
  if (n < 0) return 1;
  // The first pass counts, because the size of names is unknown until the walk ends; the second
  // makes the same walk, so index takes the same values, and copies the texts. With two servers
  // the first pass ends at index 1, servers becomes 2 and 1024 bytes are allocated.
  for (int pass = 0; pass < 2; ++pass) {
    int cs_start = -1, cs_end = -1, dw_start = -1, dw_end = -1, index = -1, cur = 0;
    // jsmn lists tokens in text order with a value right after its key, so neighbours are tested
    // as a pair and the last token is never taken as a key.
    for (int k = 0; k + 1 < n; ++k) {
      const jsmntok_t& t = tok[k];
      const jsmntok_t& v = tok[k + 1];
      if (jsmn_key_is(text, &t, "computeServers") && v.type == JSMN_ARRAY) {
        cs_start = v.start;
        cs_end = v.end;
      } else if (jsmn_key_is(text, &t, "distributedWorkers") && v.type == JSMN_ARRAY) {
        dw_start = v.start;
        dw_end = v.end;
      } else if (jsmn_key_is(text, &t, "machineId") && inside(t, cs_start, cs_end)) {
        // A machineId inside the worker array counts for the current server; any other one in
        // computeServers starts a new server. For server A with two workers followed by server B
        // with none, cur reaches 2 and workers is set to 2; B resets cur but leaves workers at 2.
        if (inside(t, dw_start, dw_end)) {
          if (index >= 0 && ++cur > 0 && pass == 0) out->workers = cur;
        } else {
          ++index;
          cur = 0;
        }
      } else if (pass == 1 && index >= 0 && jsmn_key_is(text, &t, "DNSName") && v.type == JSMN_STRING &&
                 inside(t, cs_start, cs_end) && !inside(t, dw_start, dw_end)) {
        // The token is not NUL-terminated in the text, so the copy is bounded by its length. JSON
        // escapes are copied as they stand.
        const int len = v.end - v.start;
        std::snprintf(out->names.data() + index * kNameMax, kNameMax, "%.*s", len, text + v.start);
      } else if (pass == 1 && index >= 0 && jsmn_key_is(text, &t, "router") && v.type == JSMN_STRING &&
                 !inside(t, cs_start, cs_end)) {
        const int len = v.end - v.start;
        std::snprintf(out->router, sizeof out->router, "%.*s", len, text + v.start);
      }
    }
    if (pass == 0) {
      out->servers = index + 1;
      if (out->servers > 0 && !out->names.alloc_zeroed(env, static_cast<std::size_t>(out->servers) * kNameMax))
        return QRX_ERROR_OUT_OF_MEMORY;
    }
  }
  return 0;
}

// Polls until the service lists at least one compute server. msg must hold kSessionText
// characters; it can stay empty on failure, for example when memory runs out, and cloud_start_env
// then records the bare code.
int launch(SolverEnv* env, const char* access_id, const char* secret, const char* pool, const char* host_param,
           Launch* out, char* msg) {
  msg[0] = '\0';
  if (!access_id || !access_id[0]) {
    std::snprintf(msg, kSessionText, "No accessID provided");
    return QRX_ERROR_CLOUD;
  }
  if (!secret || !secret[0]) {
    std::snprintf(msg, kSessionText, "No secretKey provided");
    return QRX_ERROR_CLOUD;
  }
  const char* host = host_param && host_param[0] ? host_param : std::getenv("QRX_CLOUD_HOST");
  if (!host || !host[0]) {
    std::snprintf(msg, kSessionText, "No cloud host specified");
    return QRX_ERROR_CLOUD;
  }
  if (std::strlen(host) > kHostMax) {
    std::snprintf(msg, kSessionText, "Cloud host name exceeds 253 characters");
    return QRX_ERROR_CLOUD;
  }
  char base[kUrlMax + 2];
  const bool scheme = strncasecmp(host, "http://", 7) == 0 || strncasecmp(host, "https://", 8) == 0;
  const int blen = std::snprintf(base, sizeof base, "%s%s", scheme ? "" : "https://", host);
  char path[kUrlMax + 2];
  const char* pool_name = pool && pool[0] ? pool : "default";
  const int plen = std::snprintf(path, sizeof path, "/api/v2/pools/%s/machines", pool_name);
  // snprintf returns the length it needed even when it cut the text, so this test catches
  // truncation of either part as well as a joined URL that is too long.
  if (blen > kUrlMax || blen + plen > kUrlMax) {
    std::snprintf(msg, kSessionText, "Base URL too long");
    return QRX_ERROR_CLOUD;
  }
  cscurl_warn_plain_secret(env, base);
  EnvBuffer<char> body;
  // One buffer serves all attempts; the extra byte is for the NUL that cscurl_text_capture writes
  // after each piece.
  if (!body.alloc_zeroed(env, kCaptureMax + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  // From here on the loop is left by break only, so that the release at the end balances this
  // call.
  cscurl_global_init(env);
  int rc = 0;
  for (int attempt = 1;; ++attempt) {
    CURL* handle = curl_easy_init();
    if (!handle) {
      rc = QRX_ERROR_OUT_OF_MEMORY;
      break;
    }
    CsEndpoint to{};
    to.server_url = base;
    to.access_id = access_id;
    to.secret = secret;
    TextCapture reply{env, body.data(), 0};
    long status = 0;
    rc = csrest_request(env, &to, path, "", 0, handle, &reply, nullptr, &status, msg, 0);
    curl_easy_cleanup(handle);
    // These gateway statuses are taken as "not ready yet": the request is repeated even when rc
    // reports an error, and that error and its message are cleared.
    const bool busy = status == 502 || status == 503 || status == 504;
    if (!busy && rc != 0) {
      if (rc == QRX_ERROR_NETWORK) rc = QRX_ERROR_CLOUD;
      break;
    }
    rc = 0;
    msg[0] = '\0';
    if (!busy && status == 200) {
      *out = Launch{};
      rc = read_launch(env, body.data(), out);
      if (rc == 1) {
        std::snprintf(msg, kSessionText, "Problem launching Nimbral Cloud machine: unrecognized response ('%.100s')",
                      body.data());
        rc = QRX_ERROR_CLOUD;
      }
      // A readable reply that lists no server is not an error; the loop waits and asks again.
      if (rc != 0 || out->servers > 0) break;
    }
    if (attempt == 1)
      log_printf(env, "Waiting for cloud server to start (pool %s)...\n", pool_name);
    else
      log_printf(env, "Starting...\n");
    misc_sleep_us(kAttemptPause * 1e6);
    if (attempt >= kAttempts) {
      std::snprintf(msg, kSessionText, "Nimbral Cloud server start timed out");
      rc = QRX_ERROR_CLOUD;
      break;
    }
  }
  cscurl_global_release();
  return rc;
}

}  // namespace

int cloud_start_env(SolverEnv* env) noexcept {
  if (int rc = client_check_userinfo(env); rc != 0) return rc;
  // Only a negative value is replaced; zero and positive settings stay.
  if (param_int<param_row("CSIdleTimeout")>(env) < 0) param_int<param_row("CSIdleTimeout")>(env) = 1800;
  const char* access_id = param_str<param_row("CloudAccessID")>(env);
  const char* secret = param_str<param_row("CloudSecretKey")>(env);
  Launch l;
  char msg[kSessionText];
  int rc = launch(env, access_id, secret, param_str<param_row("CloudPool")>(env),
                  param_str<param_row("CloudHost")>(env), &l, msg);
  if (rc != 0) {
    if (msg[0])
      errors_printf(env, rc, 1, "%s", msg);
    else
      errors_set_error(env, rc);
    return rc;
  }
  // The servers, comma-joined in the order of the reply.
  EnvBuffer<char> joined;
  // Room for each name with its comma, plus the final NUL. The zeroed start matters, as strcat
  // needs an empty string to append to.
  if (!joined.alloc_zeroed(env, static_cast<std::size_t>(l.servers) * (kNameMax + 1) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  for (int k = 0; k < l.servers; ++k) {
    if (k > 0) std::strcat(joined.data(), ",");
    std::strcat(joined.data(), l.names.data() + k * kNameMax);
  }
  // These must be stored before the connection step, which works from env's parameters. The chain
  // stops at the first failure, and values stored before it stay.
  rc = param_set_str_core(env, "ComputeServer", joined.data(), 1);
  if (rc == 0) rc = param_set_str_core(env, "CSRouter", l.router, 1);
  if (rc == 0) rc = param_set_str_core(env, "CSAPIAccessID", access_id, 1);
  if (rc == 0) rc = param_set_str_core(env, "CSAPISecret", secret, 1);
  if (rc == 0) rc = param_set_dbl_core(env, "CSQueueTimeout", -1.0, 1);
  if (rc != 0) return rc;
  return client_connect_workers(env, nullptr, l.workers);
}
