#pragma once
// Log lines of the server roles on standard error: time, role, text. Callers never pass
// a secret (passwords, keys, tokens, session ids) into a line.
#include <string>

void log_set_role(const std::string& role);
void srv_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
