// Times QRXreadmodel on the largest MPS files of the shared data folder, plain and
// gzip-compressed, and on generated models of 10^5 and 10^6 nonzeros written by
// QRXwrite. Prints the fastest and the median of the timed reads.
//
//   bench_read_mps <data folder> [repeats]
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "io/fopen.h"
#include "quorix_c.h"

namespace {

namespace fs = std::filesystem;

// Checks and times the MPS reader. It first compares the sizes of the models it reads with a table
// of published counts, then times repeated reads of real files and of generated ones, each as
// plain text and as gzip. Plain copies and generated models go to a temporary directory that is
// removed at the end. The timing figures travel in one struct from the timing loop to the function
// that prints a table line.
struct Timing {
  double best_ms, median_ms;
  int rows, cols;
  long nonzeros;
};

// Reads the file repeat times, each time into a new model that is freed again, and sorts the
// times. repeat must be at least 1, since front() needs an element. For an even count the median
// is the upper of the two middle values: with 20 reads it is ms[10], the eleventh smallest.
Timing time_reads(QRXenv* env, const std::string& path, int repeat) {
  std::vector<double> ms;
  Timing t{};
  for (int r = 0; r < repeat; ++r) {
    QRXmodel* m = nullptr;
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = QRXreadmodel(env, path.c_str(), &m);
    const auto t1 = std::chrono::steady_clock::now();
    if (rc != 0) {
      std::fprintf(stderr, "%s: error %d: %s\n", path.c_str(), rc, QRXgeterrormsg(env));
      std::exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    QRXgetintattr(m, "NumConstrs", &t.rows);
    QRXgetintattr(m, "NumVars", &t.cols);
    // The attribute is queried into an int and then widened, as t.nonzeros is a long.
    int nz = 0;
    QRXgetintattr(m, "NumNZs", &nz);
    t.nonzeros = nz;
    QRXfreemodel(m);
  }
  std::sort(ms.begin(), ms.end());
  t.best_ms = ms.front();
  t.median_ms = ms[ms.size() / 2];
  return t;
}

// The uncompressed text of a compressed file, through the library's own opener.
bool unpack(const std::string& from, const std::string& to) {
  // The opener sets kind, and the closer needs the same value back to close the stream. The result
  // of that close decides whether the unpacking counts as successful.
  char kind, msg[512];
  std::FILE* in = fopen_open_file(from.c_str(), "r", &kind, msg);
  if (!in) return false;
  std::FILE* out = std::fopen(to.c_str(), "w");
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) std::fwrite(buf, 1, n, out);
  std::fclose(out);
  return fopen_close_file(in, kind) == 0;
}

// The last column is in millions of nonzeros per second, from the fastest read: 100000 nonzeros in
// 20 ms give 100000 / (20 * 1000) = 5.
void row(const std::string& name, const std::string& form, std::uintmax_t bytes, const Timing& t) {
  std::printf("%-14s %-5s %8d %8d %9ld %10.1f %9.2f %9.2f %9.1f\n", name.c_str(), form.c_str(), t.rows, t.cols,
              t.nonzeros, static_cast<double>(bytes) / 1024.0, t.best_ms, t.median_ms,
              static_cast<double>(t.nonzeros) / (t.best_ms * 1e3));
}

// A model of n columns with 5 entries each in n/2 rows, a third of the columns
// integer, written by the library as plain MPS and as MPS.gz.
void generate(QRXenv* env, int n, const std::string& path) {
  // Spacing the five entries of a column step rows apart keeps them distinct after the modulo,
  // because 4 * step is less than m. For n = 20000, m is 10000 and step is 2000, so column 1 gets
  // rows 7, 2007, 4007, 6007 and 8007.
  const int m = n / 2, step = m / 5;
  std::vector<int> beg(n), len(n, 5), ind(5 * static_cast<std::size_t>(n));
  std::vector<double> val(ind.size()), obj(n), ub(n), rhs(m);
  std::vector<char> sense(m, '<'), vtype(n, 'C');
  std::uint64_t s = 12345;
  // A linear congruential generator that relies on unsigned wraparound and returns the upper 31
  // bits. With the fixed start value each run generates the same model.
  auto next = [&] { return (s = s * 6364136223846793005ull + 1442695040888963407ull) >> 33; };
  for (int j = 0; j < n; ++j) {
    beg[j] = 5 * j;
    for (int k = 0; k < 5; ++k) {
      ind[5 * j + k] = static_cast<int>((static_cast<std::int64_t>(j) * 7 + k * step) % m);  // distinct rows
      val[5 * j + k] = 1.0 + static_cast<double>(next() % 1000) / 7.0;
    }
    // The modulo can wrap within a column: for n = 20000, column 1000 gets rows 7000, 9000, 1000,
    // 3000, 5000. Sorting the indices alone is fine, as the values are random and tied to no
    // particular row.
    std::sort(ind.begin() + 5 * j, ind.begin() + 5 * j + 5);
    obj[j] = static_cast<double>(next() % 100) - 50;
    ub[j] = static_cast<double>(next() % 20);
    if (j % 3 == 0) vtype[j] = 'I';
  }
  for (int i = 0; i < m; ++i) rhs[i] = static_cast<double>(next() % 1000);
  QRXmodel* model = nullptr;
  if (QRXloadmodel(env, &model, "generated", n, m, 1, 0, obj.data(), sense.data(), rhs.data(), beg.data(),
                   len.data(), ind.data(), val.data(), nullptr, ub.data(), vtype.data(), nullptr, nullptr) != 0 ||
      QRXwrite(model, path.c_str()) != 0 || QRXwrite(model, (path + ".gz").c_str()) != 0) {
    std::fprintf(stderr, "generating %s failed: %s\n", path.c_str(), QRXgeterrormsg(env));
    std::exit(1);
  }
  QRXfreemodel(model);
}

// Reads every MPS file of the netlib, miplib and qp folders and compares its rows,
// columns and nonzeros with optima.tsv (range columns, one per ranged row, are the
// store's form of ranges and are not counted there). Prints one line per mismatch
// and a summary.
void check_counts(QRXenv* env, const std::string& data) {
  std::FILE* f = std::fopen((data + "/optima.tsv").c_str(), "r");
  if (!f) {
    std::printf("(no optima.tsv under %s)\n", data.c_str());
    return;
  }
  char line[4096];
  int files = 0, matched = 0;
  std::fgets(line, sizeof line, f);  // header
  while (std::fgets(line, sizeof line, f)) {
    char set[64], name[256];
    int rows, cols;
    long nz;
    // The widths 63 and 255 leave room for the terminating zero in set and name. A line that
    // doesn't yield all five fields is skipped, and whatever follows the fifth is ignored.
    if (std::sscanf(line, "%63[^\t]\t%255[^\t]\t%d\t%d\t%ld", set, name, &rows, &cols, &nz) != 5) continue;
    if (std::string(set) != "netlib" && std::string(set) != "miplib" && std::string(set) != "qp") continue;
    // Counted before the read, so a file that cannot be read shows up in the summary as not
    // matched.
    ++files;
    const std::string path = data + "/" + set + "/" + name + ".mps.gz";
    QRXmodel* m = nullptr;
    if (QRXreadmodel(env, path.c_str(), &m) != 0) {
      std::printf("counts: %s: %s\n", name, QRXgeterrormsg(env));
      continue;
    }
    int r = 0, c = 0, z = 0, ranges = 0;
    QRXgetintattr(m, "NumConstrs", &r);
    QRXgetintattr(m, "NumVars", &c);
    QRXgetintattr(m, "NumNZs", &z);
    for (int j = 0; j < c; ++j) {
      char* v = nullptr;
      QRXgetstrattrelement(m, "VarName", j, &v);
      // rfind with position 0 tests for a prefix only, without searching the rest of the name.
      ranges += v && std::string(v).rfind("MPS_Rg", 0) == 0;
    }
    QRXfreemodel(m);
    // Each range column adds one column and one nonzero, so both counts are reduced: 50 columns
    // and 203 nonzeros with 3 ranges match a table entry of 47 and 200.
    if (r == rows && c - ranges == cols && z - ranges == nz) {
      ++matched;
    } else {
      std::printf("counts: %s: read %d rows, %d columns, %d nonzeros (%d ranges); published %d, %d, %ld\n", name,
                  r, c, z, ranges, rows, cols, nz);
    }
  }
  std::fclose(f);
  std::printf("counts: %d of %d netlib, miplib and qp files match optima.tsv\n\n", matched, files);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string data = argc > 1 ? argv[1] : "../shared/data";
  const int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  QRXenv* env = nullptr;
  if (QRXemptyenv(&env) != 0 || QRXsetintparam(env, "OutputFlag", 0) != 0 || QRXstartenv(env) != 0) return 1;
  // mkdtemp replaces the X characters in place, so this has to be a writable array, and tmp points
  // into it.
  char tmpl[] = "/tmp/qrx_read_mps_XXXXXX";
  const char* tmp = mkdtemp(tmpl);
  if (!tmp) return 1;

  check_counts(env, data);
  std::printf("%-14s %-5s %8s %8s %9s %10s %9s %9s %9s\n", "model", "form", "rows", "cols", "nonzeros", "file KiB",
              "best ms", "median ms", "Mnz/s");
  std::vector<fs::path> files;
  for (const char* set : {"netlib", "miplib"}) {
    const fs::path dir = fs::path(data) / set;
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().string().ends_with(".mps.gz")) files.push_back(e.path());
  }
  if (files.empty()) {
    std::printf("(no MPS files under %s: the shared data folder is not there)\n", data.c_str());
  } else {
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return fs::file_size(a) > fs::file_size(b); });
    // The min keeps resize from growing a shorter list with empty paths. The qp files are appended
    // after this cut, so the limit of four does not apply to them.
    files.resize(std::min<std::size_t>(files.size(), 4));
    // The QPS files, for their quadratic sections.
    const fs::path qp = fs::path(data) / "qp";
    if (fs::is_directory(qp))
      for (const auto& e : fs::directory_iterator(qp))
        if (e.path().string().ends_with(".mps.gz")) files.push_back(e.path());
    for (const fs::path& gz : files) {
      // Seven is the length of ".mps.gz", which the filters above guarantee as the ending.
      const std::string name = gz.filename().string().substr(0, gz.filename().string().size() - 7);
      const std::string plain = std::string(tmp) + "/" + name + ".mps";
      if (!unpack(gz.string(), plain)) {
        std::fprintf(stderr, "cannot unpack %s\n", gz.c_str());
        return 1;
      }
      row(name, "plain", fs::file_size(plain), time_reads(env, plain, repeat));
      row(name, "gz", fs::file_size(gz), time_reads(env, gz.string(), repeat));
    }
  }
  for (int n : {20000, 200000}) {
    const std::string path = std::string(tmp) + "/gen" + std::to_string(n) + ".mps";
    generate(env, n, path);
    // The larger model gets a quarter of the repeats, 5 instead of 20 by default. For repeat = 3
    // the division gives 0, which is raised to the 1 that time_reads needs.
    const int r = std::max(1, repeat / (n > 100000 ? 4 : 1));
    row("generated", "plain", fs::file_size(path), time_reads(env, path, r));
    row("generated", "gz", fs::file_size(path + ".gz"), time_reads(env, path + ".gz", r));
  }
  fs::remove_all(tmp);
  QRXfreeenv(env);
  return 0;
}
