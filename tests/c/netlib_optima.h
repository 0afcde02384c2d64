// Published optima of the test models: tests/data/optima.tsv holds one tab-separated
// row per model (set, name, rows, columns, nonzeros, optimum) under a header line.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testdata {

struct Known {
  std::string set, name;
  double optimum;
};

// The models of one set ("netlib", "qp", ...) in file order.
inline std::vector<Known> published_optima(const std::string& set) {
  std::ifstream in(std::string(QRX_TEST_DATA_DIR) + "/optima.tsv");
  std::vector<Known> out;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string s, name, rows, cols, nnz, opt;
    std::getline(f, s, '\t');
    std::getline(f, name, '\t');
    std::getline(f, rows, '\t');
    std::getline(f, cols, '\t');
    std::getline(f, nnz, '\t');
    std::getline(f, opt, '\t');
    if (s == set) out.push_back({s, name, std::stod(opt)});
  }
  return out;
}

inline std::vector<Known> netlib_optima() { return published_optima("netlib"); }

}  // namespace testdata
