/*
 * Formats log lines stamped with UTC time and the process's role, and escapes request text for
 * them. srv_log escapes nothing itself, so callers pass foreign text through log_printable or
 * quote_id first. One mutex guards the role name and the write, which keeps lines of different
 * threads whole.
 */
#include "log.h"

#include <signal.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace {
std::mutex g_log_lock;
std::string g_role = "server";
}  // namespace

void log_set_role(const std::string& role) {
  std::lock_guard<std::mutex> g(g_log_lock);
  g_role = role;
}

void srv_enter_role(const std::string& role, void (*on_stop)(int)) {
  log_set_role(role);
  // Zeroed flags leave SA_RESTART off, so a stop signal can interrupt a blocking call.
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

std::string log_printable(const std::string& text, std::size_t max_bytes) {
  std::string out;
  std::size_t n = text.size() < max_bytes ? text.size() : max_bytes;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The backslash is escaped too, so a literal \x0a in the text cannot be mistaken for an
    // escaped newline.
    if (c < 0x20 || c == 0x7f || c == '\\') {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  if (n < text.size()) out += "...";
  return out;
}

std::string quote_id(const std::string& id) {
  std::string out;
  const std::size_t n = id.size() < 40 ? id.size() : 40;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(id[i]);
    if (c < 0x20 || c >= 0x7f || c == '\\' || c == '"') {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  if (n < id.size()) out += "...";
  return out;
}

void srv_log(const char* fmt, ...) {
  // vsnprintf cuts a longer message at 2047 bytes without any mark.
  char text[2048];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::lock_guard<std::mutex> g(g_log_lock);
  std::fprintf(stderr, "%s [%s] %s\n", stamp, g_role.c_str(), text);
  std::fflush(stderr);
}
