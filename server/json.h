#pragma once
// JSON of the server's REST requests: a bounded reader over the jsmn tokenizer (strict
// mode) and a small writer of flat objects.
#include <cstdint>
#include <string>
#include <vector>

// Limits of a JSON request body.
inline constexpr std::size_t kJsonMaxBytes = 64 * 1024;
inline constexpr int kJsonMaxTokens = 4096;
inline constexpr int kJsonMaxDepth = 16;

class JsonDoc {
 public:
  // Parses text. False with a reason when it is not one JSON object within the limits.
  bool parse(const std::string& text, std::string* error);
  // Members of the top-level object. False when absent or of another kind.
  bool get_string(const char* key, std::string* value) const;
  bool get_int(const char* key, std::int64_t* value) const;

 private:
  struct Tok {
    int kind, start, end, size, parent;
  };
  int find(const char* key) const;
  std::string text_;
  std::vector<Tok> toks_;
};

// Builds {"a": 1, "b": "x"} with escaped strings.
class JsonWriter {
 public:
  JsonWriter& str(const char* key, const std::string& value);
  JsonWriter& num(const char* key, std::int64_t value);
  std::string done() const { return out_.empty() ? "{}" : "{" + out_ + "}"; }

 private:
  void key(const char* k);
  std::string out_;
};

// The text of a JSON string literal (quotes included).
std::string json_quote(const std::string& s);
// {"message": "<text>"}: the body of every error status.
std::string json_message(const std::string& text);
