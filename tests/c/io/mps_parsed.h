#pragma once
// The MPS parser run on a file or a text in a fresh environment, with its log kept:
// what the parser stored and the queries the MPS tests ask of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "io/mpsrw.h"
#include "quorix_c.h"
#include "runtime/envtest.h"

namespace mpstest {

// The value the parser stores for an infinite bound.
constexpr double kParsedInf = 1e30;

struct Parsed {
  envtest::LogCapture log;
  SolverEnv* env = nullptr;
  MpsParsedModel pm{};
  int rc = -1;
  std::string error;
  ~Parsed() {
    mpsrw_free_parsed(env, &pm);
    QRXfreeenv(env);
  }
  int row(const std::string& name) const {
    for (int i = 0; i < pm.NumRows; ++i)
      if (pm.RowName[i] && name == pm.RowName[i]) return i;
    return -1;
  }
  int col(const std::string& name) const {
    for (int j = 0; j < pm.NumCols; ++j)
      if (name == pm.ColName[j]) return j;
    return -1;
  }
  // The value of column j in row i, 0 when there is no entry.
  double coef(int i, int j) const {
    for (std::int64_t p = pm.ColStart[j]; p < pm.ColStart[j + 1]; ++p)
      if (pm.RowIndex[p] == i) return pm.Value[p];
    return 0;
  }
  std::int64_t entries(int j) const { return pm.ColStart[j + 1] - pm.ColStart[j]; }
  bool logged(const std::string& line) const { return log.has(line); }
  int count_logged(const std::string& prefix) const {
    int n = 0;
    for (const auto& l : log.lines) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  // Quadratic terms as (first, second, value), in stored order.
  std::vector<std::tuple<int, int, double>> terms() const {
    std::vector<std::tuple<int, int, double>> t;
    for (int k = 0; k < pm.NumQTerms; ++k) t.emplace_back(pm.QFirst[k], pm.QSecond[k], pm.QValue[k]);
    return t;
  }
};

inline std::unique_ptr<Parsed> parse_file(const std::string& path,
                                          const std::function<void(SolverEnv*)>& setup = {}) {
  auto p = std::make_unique<Parsed>();
  p->env = envtest::started_env(&p->log);
  if (setup) setup(p->env);
  p->rc = mpsrw_parse_file(p->env, path.c_str(), kParsedInf, &p->pm);
  p->error = QRXgeterrormsg(p->env);
  return p;
}

// A line with texts placed at 1-based columns (fixed MPS).
inline std::string at(std::initializer_list<std::pair<int, std::string>> parts) {
  std::string s;
  for (const auto& [col, text] : parts) {
    if (s.size() < static_cast<std::size_t>(col - 1)) s.resize(static_cast<std::size_t>(col - 1), ' ');
    s += text;
  }
  return s + "\n";
}

inline std::unique_ptr<Parsed> parse(const std::string& text, const std::function<void(SolverEnv*)>& setup = {}) {
  envtest::ScratchDir dir;
  envtest::write_text("m.mps", text);
  return parse_file(dir.path("m.mps"), setup);
}

// A started environment that reads model files (MPS, LP, ...) and frees what it read.
struct ReadEnv {
  envtest::LogCapture log;
  SolverEnv* env = envtest::started_env(&log);
  std::vector<QRXmodel*> models;
  ~ReadEnv() {
    for (QRXmodel* m : models) QRXfreemodel(m);
    QRXfreeenv(env);
  }
  QRXmodel* read(const std::string& path) {
    QRXmodel* m = nullptr;
    EXPECT_EQ(QRXreadmodel(env, path.c_str(), &m), 0) << QRXgeterrormsg(env);
    if (m) models.push_back(m);
    return m;
  }
  // The same, for reads that may fail: their code goes to *rc.
  QRXmodel* read(const std::string& path, int* rc) {
    QRXmodel* m = nullptr;
    *rc = QRXreadmodel(env, path.c_str(), &m);
    if (m) models.push_back(m);
    return m;
  }
};

inline int int_attr(QRXmodel* m, const char* name) {
  int v = -1;
  EXPECT_EQ(QRXgetintattr(m, name, &v), 0) << name;
  return v;
}

}  // namespace mpstest
