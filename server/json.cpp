// Bounded JSON reading and writing for the REST handlers.
#include "json.h"

#define JSMN_STATIC
#define JSMN_STRICT
#define JSMN_PARENT_LINKS
#include <jsmn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool JsonDoc::parse(const std::string& text, std::string* error) {
  // Emptied before any check, so that after a failed parse find() sees no tokens and both getters
  // return false.
  toks_.clear();
  if (text.size() > kJsonMaxBytes) {
    *error = "Request body too large";
    return false;
  }
  text_ = text;
  std::vector<jsmntok_t> t(kJsonMaxTokens);
  jsmn_parser p;
  jsmn_init(&p);
  // Tokens hold offsets into text_, not copies, so text_ must stay unchanged for as long as toks_
  // is used.
  int n = jsmn_parse(&p, text_.data(), text_.size(), t.data(), kJsonMaxTokens);
  if (n == JSMN_ERROR_NOMEM) {
    *error = "Too many JSON tokens";
    return false;
  }
  // Catches the remaining negative error codes as well as blank input, which yields 0 tokens.
  if (n < 1 || t[0].type != JSMN_OBJECT) {
    *error = "Malformed JSON body";
    return false;
  }
  // Nothing but blanks may follow the object.
  for (std::size_t i = static_cast<std::size_t>(t[0].end); i < text_.size(); ++i)
    if (!std::strchr(" \t\r\n", text_[i])) {
      *error = "Malformed JSON body";
      return false;
    }
  toks_.resize(n);
  std::vector<int> depth(n, 0);
  for (int i = 0; i < n; ++i) {
    toks_[i] = {t[i].type, t[i].start, t[i].end, t[i].size, t[i].parent};
    // Nesting counts containers only: a member's key and value sit at one level.
    int par = t[i].parent;
    // A parent is numbered before its children, so depth[par] is final here. In {"a":[1]} the
    // object is at 0, the key at 1, the array, whose parent is the key, also at 1, and the number
    // at 2.
    if (par >= 0) depth[i] = depth[par] + (t[par].type == JSMN_OBJECT || t[par].type == JSMN_ARRAY ? 1 : 0);
    if (depth[i] > kJsonMaxDepth) {
      *error = "JSON nested too deeply";
      toks_.clear();
      return false;
    }
  }
  return true;
}

int JsonDoc::find(const char* key) const {
  std::size_t klen = std::strlen(key);
  for (std::size_t i = 1; i + 1 < toks_.size(); ++i) {
    const Tok& k = toks_[i];
    // A top-level key has token 0 as its parent, while a value has its key, so nested keys and
    // string values do not match. The first of duplicate keys wins, and a key written with escapes
    // is compared in its raw spelling.
    if (k.parent != 0 || k.kind != JSMN_STRING) continue;
    if (static_cast<std::size_t>(k.end - k.start) == klen && text_.compare(k.start, klen, key) == 0)
      return static_cast<int>(i + 1);
  }
  return -1;
}

bool JsonDoc::get_string(const char* key, std::string* value) const {
  int v = find(key);
  if (v < 0 || toks_[v].kind != JSMN_STRING) return false;
  value->clear();
  for (int i = toks_[v].start; i < toks_[v].end; ++i) {
    char c = text_[i];
    if (c == '\\' && i + 1 < toks_[v].end) {
      char e = text_[++i];
      switch (e) {
        case 'n': c = '\n'; break;
        case 't': c = '\t'; break;
        case 'r': c = '\r'; break;
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case 'u': {
          // Only the code point's low byte for ASCII; others become '?'.
          unsigned cp = std::strtoul(text_.substr(i + 1, 4).c_str(), nullptr, 16);
          c = cp < 0x80 ? static_cast<char>(cp) : '?';
          i += 4;
          break;
        }
        default: c = e;
      }
    }
    value->push_back(c);
  }
  return true;
}

// On failure value keeps what the caller put there, so defaults such as the keep-alive of 60 in
// create_job survive a missing member.
bool JsonDoc::get_int(const char* key, std::int64_t* value) const {
  int v = find(key);
  if (v < 0 || toks_[v].kind != JSMN_PRIMITIVE) return false;
  std::string s = text_.substr(toks_[v].start, toks_[v].end - toks_[v].start);
  char* end = nullptr;
  errno = 0;
  long long x = std::strtoll(s.c_str(), &end, 10);
  // The whole primitive must be a decimal integer in range: 12.5 stops at the point, true converts
  // no digit, and an overflow sets errno.
  if (errno != 0 || end == s.c_str() || *end != '\0') return false;
  *value = x;
  return true;
}

namespace {

// Length of the well-formed UTF-8 sequence at s[i] (no overlong forms, no surrogates,
// nothing past U+10FFFF), 0 when it is none.
std::size_t utf8_length(const std::string& s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) n = 2;
  else if (c >= 0xe0 && c <= 0xef) n = 3, lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
  else if (c >= 0xf0 && c <= 0xf4) n = 4, lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
  else return 0;
  // The size test comes first so that a sequence cut off at the end is not read past. The second
  // byte has the narrowed range: ED A0 80, a surrogate, fails because A0 is above 9F.
  if (i + n > s.size() || b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xbf) return 0;
  return n;
}

}  // namespace

std::string json_quote(const std::string& s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // JSON is UTF-8: a byte that starts no well-formed sequence becomes U+FFFD.
      const std::size_t n = utf8_length(s, i);
      if (n == 0) {
        out += "\\ufffd";
        // Only one byte is skipped, so valid text right after a bad byte is kept; ED A0 80 becomes
        // three replacements.
        ++i;
      } else {
        out.append(s, i, n);
        i += n;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

// out_ holds the members without the braces, which done() adds, so an empty out_ means no
// separator is due.
void JsonWriter::key(const char* k) {
  if (!out_.empty()) out_ += ", ";
  out_ += json_quote(k) + ": ";
}

JsonWriter& JsonWriter::str(const char* k, const std::string& value) {
  key(k);
  out_ += json_quote(value);
  return *this;
}

JsonWriter& JsonWriter::num(const char* k, std::int64_t value) {
  key(k);
  out_ += std::to_string(value);
  return *this;
}

std::string json_message(const std::string& text) { return JsonWriter().str("message", text).done(); }
