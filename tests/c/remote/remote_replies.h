#pragma once
// Texts of scripted loopback answers for the remote-model tests: routine replies, their
// arguments, and the model a copy (routine 46) hands back.
#include <initializer_list>
#include <string>

#include "session_client.h"

namespace remotetest {

inline constexpr const char* kWorker = "/api/v1/jobs/j1/worker";

// A reply of routine id with the given argument texts (JSON).
inline std::string reply(int routine, const std::string& args) {
  return R"({"routine": )" + std::to_string(routine) + R"(, "args": [)" + args + "]}";
}
inline std::string answer(const std::string& replies) { return R"({"status": 200, "replies": [)" + replies + "]}"; }
inline std::string ints(std::initializer_list<int> v) {
  std::string s;
  for (int x : v) s += std::string(s.empty() ? "" : ", ") + R"({"type": 1, "values": [)" + std::to_string(x) + "]}";
  return s;
}
inline std::string dbl(double v) { return R"({"type": 2, "values": [)" + std::to_string(v) + "]}"; }
inline std::string arr(int type, const std::string& values) {
  return R"({"type": )" + std::to_string(type) + R"(, "values": [)" + values + "]}";
}
inline std::string hex(const std::string& h) { return R"({"type": 6, "hex": ")" + h + R"("})"; }

// The reply to an update block: status 0 and the 14 counts of the model.
inline std::string update_reply(int vars) {
  return answer(reply(8, ints({0, 0, vars, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0})));
}

// Routine 46 for the model min x + 2 y, x + y >= 1, 0 <= x, y <= 1 (x continuous, y
// integer): the answer to the call with its arrays, then the replies collected after
// it (no SOS, no general constraints, result 0).
inline std::string copy_reply() {
  return answer(reply(46, ints({0, 1, 2, 1}) + ", " + dbl(0.0) + ", " + arr(11, "0, 1") + ", " + arr(7, "1, 1") +
                              ", " + arr(7, "0, 0") + ", " + arr(8, "1, 1") + ", " + arr(8, "1, 2") + ", " +
                              arr(8, "0, 0") + ", " + arr(8, "1, 1") + ", " + hex("4349") + ", " + hex("3e") + ", " +
                              arr(8, "1") + ", " + arr(7, "") + ", " + arr(7, "") + ", " + arr(8, "")));
}
inline std::string copy_tail() {
  return answer(reply(46, ints({0}) + ", " + arr(7, "") + ", " + arr(7, "") + ", " + arr(7, "") + ", " + arr(8, ""))) +
         ", " + answer(reply(46, ints({0}))) + ", " + answer(reply(46, ints({0})));
}

}  // namespace remotetest
