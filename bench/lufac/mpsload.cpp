/*
 * Streams an MPS file into column-wise arrays and picks a starting basis from them. Text at the
 * start of a line switches the section; indented lines are read by the section in force. ROWS
 * numbers the row names that COLUMNS looks up, so it must come first. Entries gather per column
 * and are appended when the column name changes.
 */
#include "mpsload.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <unordered_map>

std::string mps_load(const std::string& path, MpsMatrix& out) {
  gzFile in = gzopen(path.c_str(), "rb");
  if (!in) return "cannot open " + path;
  std::unordered_map<std::string, int> rowOf;  // constraint rows; the objective is -1
  std::string section, objective, lastCol;
  std::vector<std::pair<int, double>> col;
  // start already holds a 0, so pushing the running entry count makes start[j + 1] the end of
  // column j; out must arrive empty for this.
  auto flush = [&]() {
    if (lastCol.empty()) return;
    for (auto [r, v] : col) {
      out.index.push_back(r);
      out.value.push_back(v);
    }
    out.len.push_back(static_cast<int>(col.size()));
    out.start.push_back(static_cast<std::int64_t>(out.index.size()));
    ++out.cols;
    col.clear();
  };
  char buf[4096];
  std::string err;
  int lineNo = 0;
  while (err.empty() && gzgets(in, buf, sizeof buf)) {
    ++lineNo;
    if (buf[0] == '*' || buf[0] == '\n' || buf[0] == '\r' || buf[0] == 0) continue;
    std::istringstream ls(buf);
    std::vector<std::string> tok;
    for (std::string t; ls >> t;) tok.push_back(t);
    if (tok.empty()) continue;
    if (buf[0] != ' ' && buf[0] != '\t') {
      section = tok[0];
      if (section == "NAME" && tok.size() > 1) out.name = tok[1];
      if (section == "ENDATA") break;
      continue;
    }
    if (section == "ROWS") {
      if (tok.size() < 2) err = "short ROWS line " + std::to_string(lineNo);
      else if (tok[0] == "N" || tok[0] == "n") {
        if (objective.empty()) objective = tok[1];
        // Further N rows get -1 too: their entries are dropped below instead of failing as unknown
        // rows.
        rowOf[tok[1]] = -1;
      } else {
        rowOf[tok[1]] = out.rows++;
      }
    } else if (section == "COLUMNS") {
      if (tok.size() >= 3 && tok[1] == "'MARKER'") continue;
      // A name plus row/value pairs gives an odd count: 3 or 5 tokens pass, 4 fail.
      if (tok.size() < 3 || tok.size() % 2 == 0) {
        err = "malformed COLUMNS line " + std::to_string(lineNo);
        break;
      }
      if (tok[0] != lastCol) {
        flush();
        lastCol = tok[0];
      }
      for (std::size_t t = 1; t + 1 < tok.size(); t += 2) {
        auto it = rowOf.find(tok[t]);
        if (it == rowOf.end()) {
          err = "unknown row " + tok[t] + " on line " + std::to_string(lineNo);
          break;
        }
        char* end = nullptr;
        const double v = std::strtod(tok[t + 1].c_str(), &end);
        if (!end || *end) {
          err = "bad number on line " + std::to_string(lineNo);
          break;
        }
        if (it->second >= 0 && v != 0.0) col.push_back({it->second, v});
      }
    }
  }
  // No later name flushes the last column. After an error this may store a partial one.
  flush();
  gzclose(in);
  return err;
}

std::vector<int> crash_basis(const MpsMatrix& a) {
  std::vector<int> head(a.rows);
  std::vector<char> taken(a.rows, 0);
  for (int i = 0; i < a.rows; ++i) head[i] = a.cols + i;
  for (int j = 0; j < a.cols; ++j) {
    double big = 0;
    for (std::int64_t e = a.start[j]; e < a.start[j] + a.len[j]; ++e) big = std::max(big, std::fabs(a.value[e]));
    int best = -1;
    double bestVal = 0;
    for (std::int64_t e = a.start[j]; e < a.start[j] + a.len[j]; ++e) {
      const int r = a.index[e];
      const double v = std::fabs(a.value[e]);
      // big counts taken rows too: with 10 in a taken row, a free 0.5 is refused and a free 2
      // accepted. Ties keep the earlier entry.
      if (!taken[r] && v >= 0.1 * big && v > bestVal) {
        best = r;
        bestVal = v;
      }
    }
    if (best < 0) continue;
    taken[best] = 1;
    head[best] = j;
  }
  return head;
}
