// The response time of a compute server: a session started on it, then a thousand
// pings on the same connection.
#include <cstdio>
#include <cstring>

#include "quorix_c.h"
#include "remote/cscurl.h"
#include "remote/csrest.h"
#include "remote/session.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

bool non_empty(const char* s) { return s && s[0] != '\0'; }

}  // namespace

extern "C" QRX_EXPORT int QRXpingserver(const char* server, const char* password) {
  QRXenv* env = nullptr;
  // The priority 0 and idle timeout -1 are the loader's marks for not given, so these parameters
  // stay untouched.
  int rc = QRXloadenvadv(&env, "", -1, 1, 1, 1, server, nullptr, password, nullptr, 0, -1, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr);
  // The loader can return an environment together with an error, so it is freed here too.
  if (rc != 0) {
    if (rc == QRX_ERROR_NETWORK) std::printf("\nUnable to communicate with Compute Server\n");
    std::fflush(stdout);
    QRXfreeenv(env);
    return rc;
  }
  auto* s = static_cast<ClientSession*>(env->Remote);
  const char* list = param_str<param_row("ComputeServer")>(env);
  if (!non_empty(list) || !s) {
    std::printf("\nClient not configured to use Compute Server\n");
    std::fflush(stdout);
    QRXfreeenv(env);
    return 0;
  }
  char first[kSessionText];
  // Only the first entry of the list is pinged: "a,b" gives "a". A longer name is cut to fit the
  // buffer.
  std::snprintf(first, sizeof first, "%.*s", static_cast<int>(std::strcspn(list, ",")), list);
  EnvBuffer<char> body;
  if (!body.alloc_zeroed(env, kCaptureMax + 1)) rc = QRX_ERROR_OUT_OF_MEMORY;
  TextCapture reply{env, body.data(), 0};
  CsEndpoint to = csrest_endpoint(s);
  to.server_url = first;
  to.session_id = "";
  const double start = malloc_wallclock();
  // A failed allocation or request leaves rc non-zero, which ends the loop and suppresses the
  // timing line.
  for (int k = 0; k < 1000 && rc == 0; ++k) {
    long status = 0;
    rc = csrest_request(env, &to, "/api/v1/ping", nullptr, 0, s->http, &reply, nullptr, &status, s->msg, 0);
  }
  if (rc == 0) {
    // Dividing by the 1000 requests gives the mean: 2 seconds in total prints 2.0000e-03.
    std::printf("\nCompute Server responded in %.4e seconds\n", (malloc_wallclock() - start) / 1000.0);
    std::fflush(stdout);
  }
  // The buffer belongs to the environment, so it is released before the environment goes; its
  // destructor would run too late.
  body.reset();
  QRXfreeenv(env);
  return rc;
}
