#pragma once
// Log lines of the server roles on standard error: time, role, text. Callers never pass
// a secret (passwords, keys, tokens, session ids) into a line.
#include <cstddef>
#include <string>

void log_set_role(const std::string& role);
// Starts a long-running role: names it in log lines, sends SIGTERM and SIGINT to
// on_stop and ignores SIGPIPE (a peer that hangs up is an error on the write, not a kill).
void srv_enter_role(const std::string& role, void (*on_stop)(int));
void srv_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Text from a request made safe for a log line: control bytes and backslashes escaped
// (\xNN), at most max_bytes of it kept.
std::string log_printable(const std::string& text, std::size_t max_bytes = 128);
// An id from a request as error texts quote it: at most its first 40 bytes, bytes outside
// printable ASCII escaped (\xNN), "..." when cut.
std::string quote_id(const std::string& id);
