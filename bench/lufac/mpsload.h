#pragma once
// A small MPS reader for the benchmark only: the constraint matrix of a (possibly
// gzip-compressed) MPS file, column-wise, without the objective row. Free and fixed
// format files whose names hold no blanks are read; bounds and ranges are skipped.
#include <cstdint>
#include <string>
#include <vector>

struct MpsMatrix {
  std::string name;
  int rows = 0, cols = 0;
  std::vector<std::int64_t> start{0};
  std::vector<int> len, index;
  std::vector<double> value;
};

// Reads path into out. Returns an empty string, or a message saying what went wrong.
std::string mps_load(const std::string& path, MpsMatrix& out);

// A crash basis: in column order, a column enters when it has an entry of at least a
// tenth of its largest in a row whose slack is still basic; that row's slack leaves.
// Entry i of the result is the column basic in row i (cols + i for its slack).
std::vector<int> crash_basis(const MpsMatrix& a);
