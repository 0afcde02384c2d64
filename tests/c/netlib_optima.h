// Published optima of the test models: tests/data/optima.tsv holds one tab-separated
// row per model (set, name, rows, columns, nonzeros, optimum) under a header line.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testdata {

struct Known {
  std::string set, name;
  int rows, cols;
  long nonzeros;
  double optimum;
};

// The models of one set ("netlib", "qp", ...) in file order; every model for an empty set.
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
    if (set.empty() || s == set)
      out.push_back({s, name, std::stoi(rows), std::stoi(cols), std::stol(nnz), std::stod(opt)});
  }
  return out;
}

inline std::vector<Known> netlib_optima() { return published_optima("netlib"); }

// The published optimum of one model of a set; a test failure when the file lacks it.
inline double published_optimum(const std::string& set, const std::string& name) {
  for (const Known& k : published_optima(set))
    if (k.name == name) return k.optimum;
  ADD_FAILURE() << "no published optimum for " << name;
  return 0;
}

// The published optimum of a MIPLIB model of tests/data.
inline double miplib_optimum(const std::string& name) { return published_optimum("miplib", name); }

}  // namespace testdata
