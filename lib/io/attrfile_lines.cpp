// The line reader of the data files.
#include "io/attrfile_lines.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "quorix_c.h"
#include "runtime/errors.h"

namespace {

// isspace is undefined for negative values other than EOF, so bytes above 127 need the cast where
// char is signed.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

int attrfile_read_line(SolverEnv* env, LineTokens* lt, std::FILE* f, int max_tokens) {
  lt->Count = 0;
  lt->Scan = 0;
  if (!std::fgets(lt->Line, sizeof lt->Line, f)) {
    lt->Count = -1;
    lt->Line[0] = '\0';
    lt->Length = 0;
    return 0;
  }
  int len = static_cast<int>(std::strlen(lt->Line));
  lt->Length = len;
  // fgets stores at most kLineMax characters here, so this length means the buffer is full;
  // whatever follows on the line is still in the stream.
  if (len >= kLineMax) {
    errors_printf(env, QRX_ERROR_FILE_READ, 1, "Unable to parse long line (length %d > limit %d)", len, kLineMax);
    return QRX_ERROR_FILE_READ;
  }
  if (lt->Line[0] == '#' || lt->Line[0] == '\n' || lt->Line[0] == '\0') return 0;
  // The line feed goes first, since a carriage return is last only after that. A bare CR LF line
  // becomes empty and gets count 0. Length keeps the uncut value.
  if (len > 0 && lt->Line[len - 1] == '\n') lt->Line[--len] = '\0';
  if (len > 0 && lt->Line[len - 1] == '\r') lt->Line[--len] = '\0';
  return attrfile_split_tokens(env, lt, max_tokens);
}

// With limit 1, the line x1 "a b" gives one token, the whole line, and Scan 2. A call with limit 2
// then cuts at 2 and makes "a b" the second token, its inner blank kept.
int attrfile_split_tokens(SolverEnv* env, LineTokens* lt, int max_tokens) {
  if (lt->Count < 0) return 0;
  if (max_tokens > 0 && lt->Count >= max_tokens) return 0;
  char* s = lt->Line;
  int pos = lt->Scan, count = lt->Count;
  while (s[pos] != '\0') {
    if (is_space(s[pos])) {
      s[pos++] = '\0';
      continue;
    }
    // Tested only where a token starts, so blanks after the 256th token are accepted.
    if (count >= kLineTokenMax) {
      lt->Count = count;
      lt->Scan = pos;
      errors_printf(env, QRX_ERROR_FILE_READ, 1, "Unable to parse a line with more than %d tokens", kLineTokenMax);
      return QRX_ERROR_FILE_READ;
    }
    lt->Tokens[count++] = s + pos;
    while (s[pos] != '\0' && !is_space(s[pos])) ++pos;
    // The blanks after the last allowed token stay: it runs to the end of the line,
    // and a later call with a higher limit cuts it there.
    if (max_tokens > 0 && count == max_tokens) break;
  }
  lt->Count = count;
  lt->Scan = pos;
  return 0;
}

int attrfile_format_error(SolverEnv* env, int code, const LineTokens* lt, const char* expected) {
  char msg[512];
  const int n = std::snprintf(msg, sizeof msg, "Expected format '%s'", expected);
  // snprintf returns the length it wanted, possibly over 511; the clamp keeps rest inside msg and
  // room at least 1.
  const std::size_t used = n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof msg - 1);
  char* rest = msg + used;
  const std::size_t room = sizeof msg - used;
  char* const* t = lt->Tokens;
  switch (lt->Count) {
    case -1: std::snprintf(rest, room, ", found EOF"); break;
    case 0: std::snprintf(rest, room, ", found ''"); break;
    case 1: std::snprintf(rest, room, ", found '%s'", t[0]); break;
    case 2: std::snprintf(rest, room, ", found '%s %s'", t[0], t[1]); break;
    case 3: std::snprintf(rest, room, ", found '%s %s %s'", t[0], t[1], t[2]); break;
    default: std::snprintf(rest, room, ", found '%s %s %s ...'", t[0], t[1], t[2]); break;
  }
  // The message quotes file text, so it is passed as an argument: a % in it must not act as a
  // format.
  errors_printf(env, code, 1, "%s", msg);
  return code;
}
