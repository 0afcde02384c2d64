// The MPS files (plain or gzipped) of one folder whose names contain filter, sorted by
// path, for benches that run every model of a data folder.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

inline std::vector<std::filesystem::path> bench_model_files(const std::filesystem::path& folder,
                                                            std::string_view filter = {}) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && (name.ends_with(".mps") || name.ends_with(".mps.gz")) &&
        name.find(filter) != std::string::npos)
      files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}
