// The HTTP layer's pieces that need no server: header lines, header values of an
// answer, proxy choice, URL userinfo kept out of texts, and the messages of failed
// transfers and refused routine calls.
#include <gtest/gtest.h>
#include <curl/curl.h>

#include <string>

#include "remote/cscurl.h"
#include "remote/csrest.h"
#include "remote/session.h"
#include "remote_fixture.h"

namespace {

using remotetest::EnvVar;

// Each line is closed by "|", so one string comparison checks the number, order and text of the
// lines; an empty list is a null pointer and gives "".
std::string lines(const curl_slist* l) {
  std::string s;
  for (; l; l = l->next) s += std::string(l->data) + "|";
  return s;
}

// A null or empty value adds no line yet counts as success, while a refusal returns an error and
// leaves the list as it was.
TEST(CsCurlHeaders, LinesAreRefusedWhenTooLongOrHoldingALineBreak) {
  struct Row {
    const char* value;
    int code;
    const char* added;  // the list afterwards
    const char* msg;
  } rows[] = {
      {"v", 0, "X-A: v|", ""},
      {"", 0, "", ""},
      {nullptr, 0, "", ""},
      {"a\r\nX-Evil: 1", QRX_ERROR_INVALID_ARGUMENT, "", "Header X-A holds a line break"},
      {"a\nb", QRX_ERROR_INVALID_ARGUMENT, "", "Header X-A holds a line break"},
  };
  for (const Row& r : rows) {
    curl_slist* list = nullptr;
    // Starts empty, so the accepted rows can be compared with "" whether or not the call writes
    // here.
    char msg[kSessionText] = "";
    EXPECT_EQ(cscurl_add_header(&list, "X-A", r.value, msg), r.code);
    EXPECT_EQ(lines(list), r.added);
    EXPECT_STREQ(msg, r.msg);
    curl_slist_free_all(list);
  }
  // "X-A: " and 994 characters make 999: the longest line; one more is refused.
  for (int n : {994, 995}) {
    curl_slist* list = nullptr;
    char msg[kSessionText] = "";
    const std::string v(static_cast<std::size_t>(n), 'v');
    // With 995 characters the line has 5 + 995 = 1000, and the refusal names that length.
    EXPECT_EQ(cscurl_add_header(&list, "X-A", v.c_str(), msg), n == 994 ? 0 : QRX_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(msg, n == 994 ? "" : "Header too long (1000)");
    curl_slist_free_all(list);
  }
}

// The name is matched without regard to letter case: the text has x-quorix-jwt, the lookup asks
// for X-Quorix-Jwt.
TEST(CsCurlHeaders, AnswerHeaderValuesKeepTheirLastCharacter) {
  char v[kSessionText];
  const char* text = "HTTP/1.1 200 OK\r\nx-quorix-jwt: abc\r\nX-Other: 12\nX-Empty: \r\n";
  cscurl_header_value(text, "X-Quorix-Jwt: ", v);
  EXPECT_STREQ(v, "abc");
  cscurl_header_value(text, "X-Other: ", v);  // no carriage return: nothing is cut
  EXPECT_STREQ(v, "12");
  // The buffer still holds "12" from the lookup before, so this also shows that an empty value
  // overwrites it.
  cscurl_header_value(text, "X-Empty: ", v);
  EXPECT_STREQ(v, "");
  cscurl_header_value(text, "X-Missing: ", v);
  EXPECT_STREQ(v, "");
  // Here the text ends without any line end, and the value runs up to the closing zero.
  cscurl_header_value("X-Last: z", "X-Last: ", v);
  EXPECT_STREQ(v, "z");
}

// For https the order is HTTPS_PROXY, https_proxy, then whatever serves plain http. For http it is
// HTTP_PROXY, then http_proxy. A set REQUEST_METHOD takes HTTP_PROXY out of both orders.
TEST(CsCurlProxies, EnvironmentVariablesChooseTheProxy) {
  struct Row {
    const char *https_upper, *https_lower, *http_upper, *http_lower, *request_method;
    const char *for_https, *for_http;
  } rows[] = {
      {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {"hs", "hl", "HU", "hu", nullptr, "hs", "HU"},
      {nullptr, "hl", "HU", "hu", nullptr, "hl", "HU"},
      {nullptr, nullptr, "HU", nullptr, nullptr, "HU", "HU"},
      // A CGI program never takes HTTP_PROXY, which a request can set.
      {nullptr, nullptr, "HU", "hu", "GET", "hu", "hu"},
      {nullptr, nullptr, "HU", nullptr, "GET", nullptr, nullptr},
  };
  for (const Row& r : rows) {
    // All five variables are given in each row, a nullptr for those without a value, and the
    // objects live until both lookups are done.
    EnvVar a("HTTPS_PROXY", r.https_upper), b("https_proxy", r.https_lower), c("HTTP_PROXY", r.http_upper),
        d("http_proxy", r.http_lower), e("REQUEST_METHOD", r.request_method);
    const char* https = cscurl_proxy_from_env(1);
    const char* http = cscurl_proxy_from_env(0);
    // Null becomes "" on both sides because the string comparison would tell a null pointer from
    // an empty text.
    EXPECT_STREQ(https ? https : "", r.for_https ? r.for_https : "");
    EXPECT_STREQ(http ? http : "", r.for_http ? r.for_http : "");
  }
}

TEST(CsCurlMessages, TextsNameTheCommandWithoutUserinfo) {
  char msg[kSessionText];
  // The same userinfo stands in the node and in the URL, and both must lose it.
  cscurl_network_error(msg, 7, "http://u:pw@srv:61000", "GET", "http://u:pw@srv:61000/api/v1/x?all=true",
                       "Couldn't connect");
  EXPECT_STREQ(msg, "Couldn't connect (code 7, node http://srv:61000, command GET http://srv:61000/api/v1/x?all=true)");
  // An empty node drops its part of the message, and an empty error text is replaced by "Network
  // error".
  cscurl_network_error(msg, 28, "", "PUT", "https://a@h/p", "");
  EXPECT_STREQ(msg, "Network error (code 28, command PUT https://h/p)");
  // The text is changed in place, so it must be a writable array. The @ in h2/b@c comes after the
  // first slash and belongs to the path, so it stays.
  char text[] = "see https://x:y@h1/a and http://h2/b@c and ftp://k@h3";
  cscurl_scrub(text);
  EXPECT_STREQ(text, "see https://h1/a and http://h2/b@c and ftp://h3");
}

using CheckResponse = remotetest::SessionTest;

// A member named message at the outer level wins; the word as a value does not count. A body that
// is not JSON is quoted, except with status 0, where the status alone is reported.
TEST_F(CheckResponse, RoutineCallAnswersGiveTheServersMessage) {
  struct Row {
    const char* body;
    long status;
    const char* msg;
  } rows[] = {
      {R"({"message": "first", "x": {"message": "last"}})", 500, "first"},
      {R"({"x": "message", "y": "not this"})", 500, "Unexpected response code (500)"},
      {R"({"code": 1})", 500, "Unexpected response code (500)"},
      {"<html>", 500, "Unrecognized response body '<html>'"},
      {"<html>", 0, "Unexpected response code (0)"},
      {"", 502, "Unexpected response code (502)"},
  };
  for (const Row& r : rows) {
    char msg[kSessionText];
    csrest_check_response(env_, r.body, r.status, msg);
    EXPECT_STREQ(msg, r.msg) << r.body;
  }
}

}  // namespace
