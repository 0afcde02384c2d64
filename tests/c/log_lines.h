#pragma once
// Lines that reached an environment's log callback, each without its newline; shared by
// the test folders (it uses only the callback signature of the public header).
#include <string>
#include <vector>

namespace testlog {

struct LogLines {
  std::vector<std::string> lines;
  static int callback(char* msg, void* data) {
    std::string s(msg);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    static_cast<LogLines*>(data)->lines.push_back(s);
    return 0;
  }
  bool has(const std::string& line) const { return index_of(line) >= 0; }
  bool has_prefix(const std::string& p) const { return count_prefix(p) > 0; }
  int index_of(const std::string& line) const {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i] == line) return static_cast<int>(i);
    return -1;
  }
  int count(const std::string& line) const {
    int n = 0;
    for (const auto& l : lines) n += l == line;
    return n;
  }
  int count_prefix(const std::string& p) const {
    int n = 0;
    for (const auto& l : lines) n += l.rfind(p, 0) == 0;
    return n;
  }
};

}  // namespace testlog
