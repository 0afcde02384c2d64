// The JSON readers: key lookups, exact token names, value lengths, and the walk over
// dotted paths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "remote/jsmn.h"
#include "remote_fixture.h"

namespace {

using JsonReaders = remotetest::SessionTest;

TEST_F(JsonReaders, KeysFindTheirValues) {
  char value[kJsonValueMax + 1];
  int n = 0;
  const char* job = R"({"jobId": "abc", "queueIndex": 3})";
  ASSERT_EQ(csrest_json_find_string(env_, job, "jobId", value), 0);
  EXPECT_STREQ(value, "abc");
  ASSERT_EQ(csrest_json_find_int(env_, job, "queueIndex", &n), 0);
  EXPECT_EQ(n, 3);
  // Only whole keys match: neither a value equal to the key nor a longer key does.
  // For a repeated key the int lookup takes the last match, the string lookup the first.
  ASSERT_EQ(csrest_json_find_string(env_, R"(["id", "7"])", "id", value), 0);
  EXPECT_STREQ(value, "");
  ASSERT_EQ(csrest_json_find_string(env_, R"({"x": "jobId", "jobIdX": "a", "jobId": "b"})", "jobId", value), 0);
  EXPECT_STREQ(value, "b");
  ASSERT_EQ(csrest_json_find_int(env_, R"({"queueIndex": 4, "queueIndexes": 9})", "queueIndex", &n), 0);
  EXPECT_EQ(n, 4);
  ASSERT_EQ(csrest_json_find_int(env_, R"({"a": 1, "a": 2})", "a", &n), 0);
  EXPECT_EQ(n, 2);
  ASSERT_EQ(csrest_json_find_string(env_, R"({"a": 1, "a": 2})", "a", value), 0);
  EXPECT_STREQ(value, "1");
  // Nothing to find: -1 and an empty value, never an error.
  for (const char* text : {"", "{\"a\": ", "not json", "{\"b\": 1}"}) {
    ASSERT_EQ(csrest_json_find_int(env_, text, "a", &n), 0) << text;
    EXPECT_EQ(n, -1) << text;
    ASSERT_EQ(csrest_json_find_string(env_, text, "a", value), 0) << text;
    EXPECT_STREQ(value, "") << text;
  }
}

TEST_F(JsonReaders, TokenNamesMatchExactly) {
  const char* text = R"({"messages": "x", "message": "y"})";
  EnvBuffer<jsmntok_t> tok;
  int n = 0;
  ASSERT_EQ(json_tokenize(env_, text, std::strlen(text), &tok, &n), 0);
  ASSERT_EQ(n, 5);
  EXPECT_EQ(jsmn_token_equals(text, &tok[1], "message"), -1);
  EXPECT_EQ(jsmn_token_equals(text, &tok[3], "message"), 0);
  EXPECT_EQ(jsmn_token_equals(text, &tok[4], "y"), 0);
}

TEST_F(JsonReaders, StringValuesFitUpTo511Characters) {
  char value[kJsonValueMax + 1];
  for (int len : {511, 512}) {
    const std::string text = "{\"k\": \"" + std::string(static_cast<std::size_t>(len), 'v') + "\"}";
    const int rc = csrest_json_find_string(env_, text.c_str(), "k", value);
    if (len == 511) {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(std::string(value), std::string(511, 'v'));
    } else {
      EXPECT_EQ(rc, QRX_ERROR_CSWORKER);
    }
  }
}

struct Leaves {
  std::vector<std::pair<std::string, std::string>> seen;
  int refuse_after = -1;
  int elements = 0;  // array elements announced
  static int add(void* usr, const char* path, int kind, const char* text, int length) {
    auto* l = static_cast<Leaves*>(usr);
    if (kind == JSMN_ARRAY) {
      ++l->elements;
      return 0;
    }
    if (l->refuse_after >= 0 && static_cast<int>(l->seen.size()) >= l->refuse_after) return -1;
    l->seen.emplace_back(path, std::string(text, static_cast<std::size_t>(length)));
    return 0;
  }
};

int walk(SolverEnv* env, const std::string& text, Leaves* leaves) {
  EnvBuffer<jsmntok_t> tok;
  int n = 0;
  EXPECT_EQ(json_tokenize(env, text.c_str(), text.size(), &tok, &n), 0);
  if (n <= 0) return n;
  return json_walk(text.c_str(), tok.data(), n, "", Leaves::add, leaves);
}

TEST_F(JsonReaders, TheWalkGivesDottedPathsInOrder) {
  Leaves l;
  EXPECT_EQ(walk(env_, R"({"jobs": [{"jobId": "j1"}, {"jobId": "j2"}]})", &l), 9);  // every token
  ASSERT_EQ(l.seen.size(), 2u);
  EXPECT_EQ(l.elements, 2);
  EXPECT_EQ(l.seen[0], std::make_pair(std::string("jobs.jobId"), std::string("j1")));
  EXPECT_EQ(l.seen[1], std::make_pair(std::string("jobs.jobId"), std::string("j2")));

  Leaves deep;
  EXPECT_GT(walk(env_, R"({"jobs": [{"output": {"storeId": "x"}, "n": 4}], "ok": true})", &deep), 0);
  ASSERT_EQ(deep.seen.size(), 3u);
  EXPECT_EQ(deep.seen[0].first, "jobs.output.storeId");
  EXPECT_EQ(deep.seen[1], std::make_pair(std::string("jobs.n"), std::string("4")));
  EXPECT_EQ(deep.seen[2].first, "ok");

  // A path of 512 characters fails the walk; so does a leaf the reader refuses.
  Leaves longpath;
  const std::string key(300, 'k');
  EXPECT_EQ(walk(env_, "{\"" + key + "\": {\"" + key + "\": 1}}", &longpath), -1);
  Leaves refusing;
  refusing.refuse_after = 1;
  EXPECT_EQ(walk(env_, R"({"a": 1, "b": 2})", &refusing), -1);
  // Arrays nested 64 deep walk; 65 deep are refused instead of recursed.
  for (int depth : {64, 65}) {
    Leaves nested;
    const std::string text = std::string(static_cast<std::size_t>(depth), '[') + "1" +
                             std::string(static_cast<std::size_t>(depth), ']');
    EXPECT_EQ(walk(env_, text, &nested), depth == 64 ? depth + 1 : -1) << depth;
  }
}

}  // namespace
