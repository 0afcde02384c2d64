// Benchmark of the basis factorization: seeded random sparse bases and the bases of the
// LP models in the shared netlib folder. For every basis it prints the factor time and
// the fill, (entries of L + entries of U with its diagonal) / entries of B, after
// replacing dependent columns by slacks until the basis is regular.
//
// bench_lufac [--netlib DIR] [--dump DIR] [--quad]
//   --netlib DIR  folder of *.mps.gz models (default: the shared data folder)
//   --dump DIR    also write every final basis as "i j value" triplets for comparisons
//   --quad        also time the quadruple-precision build
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "mpsload.h"
#include "runtime/malloc.h"
#include "simplex/lufac.h"
#include "simplex/work.h"

namespace {

struct Problem {
  std::string name;
  MpsMatrix a;            // structural columns
  std::vector<int> head;  // basis: column j, or cols + i for the slack of row i
};

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string phase_letters(int phases) {
  std::string s;
  const char* letters = "RSCPMIDQ";
  for (int b = 0; b < 8; ++b)
    if (phases & (1 << b)) s += letters[b];
  return s.empty() ? "-" : s;
}

template <class Real>
struct Run {
  SimplexWork* w = nullptr;
  explicit Run(const MpsMatrix& a) {
    w = ::new (malloc_calloc(nullptr, 1, sizeof(SimplexWork))) SimplexWork();
    w->Rows = a.rows;
    w->Cols = a.cols;
    w->ColStart = a.start.data();
    w->ColLen = a.len.data();
    w->RowIndex = a.index.data();
    w->ColValue = a.value.data();
    w->Nonzeros = static_cast<std::int64_t>(a.index.size());
    w->ZeroTol = 1e-13;
    w->MarkowitzTol = 0.0078125;
    w->WorkFactor = 1.3;
    w->LuInterval = 100;
    w->SimplexAllocs = 1;
    w->Lu2x2 = 0;
  }
  ~Run() { work_release(&w); }
  BasisFactor<Real>& f() { return *w->factor<Real>(); }
  // Factors, growing the space on request; a second "no acceptable pivot" is final.
  int factor(const std::vector<int>& head) {
    for (int p = 0; p < w->Rows; ++p) f().Header[p] = head[p];
    int noPivot = 0;
    for (;;) {
      const int rc = lufac_factor(*w, f(), nullptr);
      if (rc == -1) {
        if (lufac_grow_space(*w, f()) != 0) return 10001;
        continue;
      }
      if (rc == -10014 && ++noPivot < 2) continue;
      return rc;
    }
  }
};

struct Row {
  std::string name;
  int rows = 0;
  std::int64_t nnzB = 0, l = 0, u = 0;
  int firstDeps = 0, repairs = 0;
  double ms = 0, msQuad = -1;
  int phases = 0;
  bool failed = false;
};

std::int64_t basis_nnz(const MpsMatrix& a, const std::vector<int>& head) {
  std::int64_t nnz = 0;
  for (int v : head) nnz += v >= a.cols ? 1 : a.len[v];
  return nnz;
}

// Times the factorization of a basis that was repaired to regularity. A negative
// result -k says that this number type finds k dependent columns after all.
template <class Real>
double time_factor(const MpsMatrix& a, const std::vector<int>& head, int* phases, std::int64_t* l,
                   std::int64_t* u) {
  Run<Real> run(a);
  if (lufac_alloc<Real>(*run.w) != 0) return -1;
  if (const int rc = run.factor(head); rc != 0) return rc > 0 && rc < 10000 ? -rc : -1;  // also warms the space up
  int reps = 0;
  const double t0 = now();
  double t = t0;
  while (reps < 3 || (t - t0 < 0.3 && reps < 1000)) {
    if (run.factor(head) != 0) return -1;
    ++reps;
    t = now();
  }
  if (phases) *phases = run.f().Phases;
  if (l) *l = run.f().LColStart[a.rows];
  if (u) *u = run.f().URowStart[a.rows] + a.rows;
  return 1000.0 * (t - t0) / reps;
}

Row measure(const Problem& pb, bool quad, const char* dumpDir) {
  Row row;
  row.name = pb.name;
  row.rows = pb.a.rows;
  std::vector<int> head = pb.head;
  {
    Run<double> run(pb.a);
    if (lufac_alloc<double>(*run.w) != 0) {
      row.failed = true;
      return row;
    }
    for (;;) {
      const int rc = run.factor(head);
      if (rc < 0 || rc >= 10000) {
        row.failed = true;
        return row;
      }
      if (rc == 0) break;
      if (row.repairs == 20) {
        row.failed = true;
        return row;
      }
      if (row.repairs == 0) row.firstDeps = rc;
      ++row.repairs;
      for (int s = pb.a.rows - rc; s < pb.a.rows; ++s)
        head[run.f().PivotPos[s]] = pb.a.cols + run.f().RowOfPos[s];
    }
  }
  row.nnzB = basis_nnz(pb.a, head);
  row.ms = time_factor<double>(pb.a, head, &row.phases, &row.l, &row.u);
  if (quad) row.msQuad = time_factor<Quad>(pb.a, head, nullptr, nullptr, nullptr);
  if (row.ms < 0) row.failed = true;
  if (dumpDir) {
    const std::string path = std::string(dumpDir) + "/" + pb.name + ".txt";
    if (FILE* out = std::fopen(path.c_str(), "w")) {
      std::fprintf(out, "%d %lld\n", pb.a.rows, static_cast<long long>(row.nnzB));
      for (int p = 0; p < pb.a.rows; ++p) {
        const int v = head[p];
        if (v >= pb.a.cols) {
          std::fprintf(out, "%d %d 1\n", v - pb.a.cols, p);
          continue;
        }
        for (std::int64_t e = pb.a.start[v]; e < pb.a.start[v] + pb.a.len[v]; ++e)
          std::fprintf(out, "%d %d %.17g\n", pb.a.index[e], p, pb.a.value[e]);
      }
      std::fclose(out);
    }
  }
  return row;
}

// Seeded random basis over m rows: structural columns with a few entries; with
// dominant > 0 column j also holds a large entry in row j; band > 0 keeps the other
// entries near the diagonal; a share of the positions hold slacks.
Problem random_problem(const char* kind, int m, int perCol, double slacks, int band, double dominant,
                       unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Problem pb;
  pb.name = std::string(kind) + "-" + std::to_string(m);
  pb.a.rows = m;
  for (int j = 0; j < m; ++j) {
    std::vector<int> rows;
    if (dominant > 0) rows.push_back(j);
    const int k = 1 + static_cast<int>(g() % static_cast<unsigned>(perCol));
    for (int t = 0; t < k; ++t)
      rows.push_back(band > 0 ? (j + static_cast<int>(g() % (2u * band + 1)) - band + m) % m
                              : static_cast<int>(g() % static_cast<unsigned>(m)));
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int r : rows) {
      pb.a.index.push_back(r);
      pb.a.value.push_back((dominant > 0 && r == j) ? dominant + u(g) : u(g));
    }
    pb.a.len.push_back(static_cast<int>(rows.size()));
    pb.a.start.push_back(static_cast<std::int64_t>(pb.a.index.size()));
    ++pb.a.cols;
  }
  for (int p = 0; p < m; ++p) pb.head.push_back(static_cast<double>(g() % 1000) < slacks * 1000 ? m + p : p);
  return pb;
}

// As many structural columns as there are rows (seeded choice), slacks for the rest.
std::vector<int> structural_basis(const MpsMatrix& a, unsigned seed) {
  std::vector<int> cols(a.cols);
  for (int j = 0; j < a.cols; ++j) cols[j] = j;
  std::mt19937 g(seed);
  std::shuffle(cols.begin(), cols.end(), g);
  std::vector<int> head(a.rows);
  for (int i = 0; i < a.rows; ++i) head[i] = i < a.cols ? cols[i] : a.cols + i;
  return head;
}

void print_header(bool quad) {
  std::printf("%-24s %7s %9s %9s %9s %6s %6s %8s %10s", "basis", "rows", "nnz(B)", "nnz(L)", "nnz(U)", "fill",
              "deps", "repairs", "ms/factor");
  if (quad) std::printf(" %10s", "ms(quad)");
  std::printf("  phases\n");
}

void print_row(const Row& r, bool quad) {
  if (r.failed) {
    std::printf("%-24s %7d  failed\n", r.name.c_str(), r.rows);
    return;
  }
  std::printf("%-24s %7d %9lld %9lld %9lld %6.2f %6d %8d %10.3f", r.name.c_str(), r.rows,
              static_cast<long long>(r.nnzB), static_cast<long long>(r.l), static_cast<long long>(r.u),
              static_cast<double>(r.l + r.u) / static_cast<double>(r.nnzB), r.firstDeps, r.repairs, r.ms);
  if (quad) {
    if (r.msQuad >= 0)
      std::printf(" %10.3f", r.msQuad);
    else
      std::printf(" %10s", ("dep " + std::to_string(static_cast<int>(-r.msQuad))).c_str());
  }
  std::printf("  %s\n", phase_letters(r.phases).c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string netlib = QRX_SHARED_DATA_DIR "/netlib";
  const char* dump = nullptr;
  bool quad = false;
  for (int k = 1; k < argc; ++k) {
    if (!std::strcmp(argv[k], "--netlib") && k + 1 < argc)
      netlib = argv[++k];
    else if (!std::strcmp(argv[k], "--dump") && k + 1 < argc)
      dump = argv[++k];
    else if (!std::strcmp(argv[k], "--quad"))
      quad = true;
    else {
      std::fprintf(stderr, "usage: %s [--netlib DIR] [--dump DIR] [--quad]\n", argv[0]);
      return 2;
    }
  }
  std::printf("fill = (nnz(L) + nnz(U)) / nnz(B); U counts its diagonal, L's unit diagonal is not stored.\n");
  std::printf("deps: dependent columns of the first factorization; repairs: rounds of slack replacement.\n");
  std::printf("phases: R row singletons, S clear slacks, C column singletons, P 2x2 blocks, M Markowitz,\n");
  std::printf("        I indexed-dense, D dense. ms(quad): the quadruple-precision build; \"dep k\" when it\n");
  std::printf("        finds k columns dependent that double arithmetic accepted with a rounding-size pivot.\n\n");
  print_header(quad);
  const struct {
    const char* kind;
    int perCol;
    double slacks;
    int band;
    double dominant;
  } kinds[] = {{"rand-band", 4, 0.3, 10, 4.0}, {"rand-dominant", 3, 0.2, 0, 4.0}, {"rand-general", 4, 0.3, 0, 0.0}};
  for (const auto& k : kinds)
    for (int m : {1000, 3000, 10000}) {
      const Problem pb = random_problem(k.kind, m, k.perCol, k.slacks, k.band, k.dominant, 1000u + m);
      print_row(measure(pb, quad, dump), quad);
    }

  std::vector<std::string> files;
  if (DIR* d = opendir(netlib.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string f = e->d_name;
      if (f.size() > 7 && f.compare(f.size() - 7, 7, ".mps.gz") == 0) files.push_back(f);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  std::printf("\n");
  if (files.empty()) {
    std::printf("netlib models: no *.mps.gz files in %s (the shared data folder is absent); skipped\n",
                netlib.c_str());
    return 0;
  }
  for (const std::string& f : files) {
    Problem pb;
    const std::string err = mps_load(netlib + "/" + f, pb.a);
    const std::string base = f.substr(0, f.size() - 7);
    if (!err.empty()) {
      std::printf("%-24s  unreadable: %s\n", base.c_str(), err.c_str());
      continue;
    }
    pb.name = base + "-crash";
    pb.head = crash_basis(pb.a);
    print_row(measure(pb, quad, dump), quad);
    pb.name = base + "-struct";
    pb.head = structural_basis(pb.a, 7);
    print_row(measure(pb, quad, dump), quad);
  }
  return 0;
}
