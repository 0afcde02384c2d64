// A mutation fuzzer of the MPS and LP readers and writers, meant to run in a build
// with AddressSanitizer and UndefinedBehaviorSanitizer (see run).
//
// Each round takes a seed file (an MPS or LP model), applies a few random edits that
// model files meet in the wild or from a hostile hand (bytes, tokens, numbers that
// overflow, NUL bytes, tabs, long names and lines, lines doubled, dropped, swapped,
// spliced from another seed), and reads it. A model that reads is optimized under
// small limits, written as MPS and as LP, and each written file is read back. Findings
// besides what the sanitizers stop on:
//   - a written file that does not read back, or reads back with other counts of
//     variables, constraints or nonzeros;
//   - a read or write that leaves tracked memory behind ("Non-zero final memory usage");
//   - a call that returns a code outside 0 and 10001..10099.
// The case of every round is kept in <work>/case.<mps|lp> until the next round, so a
// sanitizer stop leaves the input that caused it; findings are copied to <work>/findings.
//
// With --structure, each round instead cuts the seed into sections (a keyword line and
// its data lines) and shuffles, drops, repeats or moves whole sections and lines, puts
// a data line into a foreign section, or gives a line a field more or less.
//
//   fuzz_readers --work DIR [--seconds N] [--seed S] [--structure] SEEDFILE...
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quorix_c.h"

namespace {

namespace fs = std::filesystem;

struct Seed {
  std::string text;
  bool lp;
};

// splitmix64: one generator for the whole run, so a seed repeats a run.
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
};

// Words the formats give meaning to, numbers at the edges of double, and bytes the
// line readers must handle.
const char* const kTokens[] = {
    "NAME", "ROWS", "COLUMNS", "RHS", "RANGES", "BOUNDS", "ENDATA", "OBJSENSE", "MAX", "MIN", "OBJNAME",
    "LAZYCONS", "LAZYCONS 2", "USERCUTS", "SOS", "QMATRIX", " N ", " L ", " G ", " E ", " UP ", " LO ", " FX ",
    " FR ", " MI ", " PL ", " BV ", " LI ", " UI ", " SC ", " SI ", "'MARKER'", "'INTORG'", "'INTEND'",
    "'SOSORG'", "'SOSEND'", " S1 SOS 'MARKER' 'SOSORG'", "Minimize", "Maximize", "Subject To", "st", "Bounds",
    "Binaries", "Generals", "Semi-continuous", "SOS", "End", "Lazy Constraints", "User Cuts", "PWLObj",
    "General Constraints", "Scenario", "free", "infinity", "-infinity", "inf", "-inf", "nan", "-nan", "1e400",
    "-1e400", "1e308", "-1.7976931348623157e308", "4.9e-324", "1e-400", "0x7FF0000000000000", "0xFFF8000000000000",
    "0x0000000000000001", "0x", "2147483648", "-2147483649", "1e30", "-1e30", "1e100", "0", "-0", "1", "-1", "+",
    "-", "<=", ">=", "=", "<", ">", "=<", "==", "->", "[", "]", "]/2", "/", "2", "^", "*", ":", "::", "S1 ::",
    "S2 ::", "c1:", "x", "y", "Constant", "multi-objectives", "Priority=1", "Weight=2", "AbsTol=0", "RelTol=0",
    "__pwl(x)", "(1, 2)", "\\ comment", "* comment", "\t", "\r", " ", "\n", "\n "};

std::string long_name(Rng& r) { return std::string(200 + r.below(400), static_cast<char>('a' + r.below(26))); }

std::string random_token(Rng& r) {
  const std::size_t n = std::size(kTokens);
  const std::size_t k = r.below(n + 3);
  if (k == n) return std::string(1, '\0');
  if (k == n + 1) return long_name(r);
  if (k == n + 2) return std::to_string(static_cast<long long>(r.next() >> r.below(64)));
  return kTokens[k];
}

std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t a = 0;
  while (a < s.size()) {
    std::size_t b = s.find('\n', a);
    if (b == std::string::npos) b = s.size();
    out.push_back(s.substr(a, b - a));
    a = b + 1;
  }
  return out;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

std::string mutate(Rng& r, std::string s, const std::vector<Seed>& seeds) {
  const int edits = 1 + static_cast<int>(r.below(4));
  static const char kBytes[] = " \t\r\n\0:^[]*+-=<>'.eE0123456789x";
  for (int e = 0; e < edits; ++e) {
    if (s.empty()) s = " ";
    const std::size_t at = r.below(s.size());
    switch (r.below(11)) {
      case 0:  // one byte, anything
        s[at] = static_cast<char>(r.below(256));
        break;
      case 1:  // one byte the readers treat specially
        s[at] = kBytes[r.below(sizeof kBytes - 1)];
        break;
      case 2:  // a token inserted
        s.insert(at, random_token(r));
        break;
      case 3: {  // a word replaced by a token
        std::size_t a = at;
        while (a > 0 && s[a - 1] != ' ' && s[a - 1] != '\n') --a;
        std::size_t b = at;
        while (b < s.size() && s[b] != ' ' && s[b] != '\n') ++b;
        s.replace(a, b - a, random_token(r));
        break;
      }
      case 4:  // a range removed
        s.erase(at, 1 + r.below(40));
        break;
      case 5: {  // a line doubled
        auto lines = split_lines(s);
        if (lines.empty()) break;
        const std::size_t k = r.below(lines.size());
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(r.below(lines.size() + 1)), lines[k]);
        s = join_lines(lines);
        break;
      }
      case 6: {  // a line dropped or two swapped
        auto lines = split_lines(s);
        if (lines.size() < 2) break;
        const std::size_t a = r.below(lines.size()), b = r.below(lines.size());
        if (r.chance(50))
          lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(a));
        else
          std::swap(lines[a], lines[b]);
        s = join_lines(lines);
        break;
      }
      case 7:  // cut short
        s.resize(at);
        break;
      case 8: {  // lines of another seed spliced in
        const Seed& o = seeds[r.below(seeds.size())];
        const auto other = split_lines(o.text);
        if (other.empty()) break;
        const std::size_t a = r.below(other.size()), n = 1 + r.below(8);
        std::string piece;
        for (std::size_t k = a; k < other.size() && k < a + n; ++k) piece += other[k] + "\n";
        const std::size_t nl = s.find('\n', at);
        s.insert(nl == std::string::npos ? s.size() : nl + 1, piece);
        break;
      }
      case 9:  // a long line
        s.insert(at, std::string(1990 + r.below(30), r.chance(50) ? ' ' : 'z'));
        break;
      case 10: {  // a number replaced by one at the edge
        std::size_t a = at;
        while (a < s.size() && !(s[a] >= '0' && s[a] <= '9')) ++a;
        if (a >= s.size()) break;
        std::size_t b = a;
        while (b < s.size() && s[b] != ' ' && s[b] != '\n' && s[b] != '\t') ++b;
        static const char* const kEdges[] = {"1e400", "-1e400", "inf", "nan", "1e-400", "4.9e-324",
                                             "1.7976931348623157e308", "1e30", "-1e30", "0x7FF0000000000000"};
        s.replace(a, b - a, kEdges[r.below(std::size(kEdges))]);
        break;
      }
    }
  }
  return s;
}

// ---- structure-aware edits ----
//
// A file is cut into sections: a keyword line with the data lines that follow it (the
// lines before the first keyword form a section of their own). The edits move whole
// sections and lines about, so the readers meet valid lines in the wrong place: a
// section before the one it depends on, twice, or missing; a data line in a foreign
// section; a line with a field more or a field less.

struct Section {
  std::vector<std::string> lines;  // lines[0] is the keyword line (except a leading block)
};

std::string lower_trimmed(const std::string& line) {
  std::size_t a = 0;
  while (a < line.size() && (line[a] == ' ' || line[a] == '\t')) ++a;
  std::string t = line.substr(a);
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

// LP section words, matched at the start of a line's text.
bool lp_keyword(const std::string& line) {
  static const char* const kWords[] = {"minimize", "maximize", "minimum", "maximum", "min", "max", "subject to",
                                       "such that", "st", "s.t.", "bounds", "bound", "binaries", "binary", "bin",
                                       "generals", "general", "gen", "semi-continuous", "semis", "semi", "sos",
                                       "end", "lazy constraints", "user cuts", "pwlobj", "general constraints",
                                       "scenario", "multi-objectives"};
  const std::string t = lower_trimmed(line);
  for (const char* w : kWords) {
    const std::size_t n = std::strlen(w);
    if (t.compare(0, n, w) == 0 && (t.size() == n || t[n] == ' ' || t[n] == '\t' || t[n] == ':')) return true;
  }
  return false;
}

std::vector<Section> split_sections(const std::string& text, bool lp) {
  std::vector<Section> out;
  for (const auto& l : split_lines(text)) {
    const bool keyword = lp ? lp_keyword(l) : (!l.empty() && l[0] != ' ' && l[0] != '*');
    if (out.empty() || keyword) out.emplace_back();
    out.back().lines.push_back(l);
  }
  return out;
}

std::string join_sections(const std::vector<Section>& sections) {
  std::string s;
  for (const auto& sec : sections)
    for (const auto& l : sec.lines) s += l + "\n";
  return s;
}

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> f;
  std::istringstream in(line);
  for (std::string w; in >> w;) f.push_back(w);
  return f;
}

// A data line with one field more (a copy of one of its own, or a token) or one less,
// written as a free line.
std::string reshaped(Rng& r, const std::string& line) {
  auto f = fields_of(line);
  if (f.empty()) return line;
  if (r.chance(50) && f.size() > 1) {
    f.erase(f.begin() + static_cast<std::ptrdiff_t>(r.below(f.size())));
  } else {
    const std::string extra = r.chance(60) ? f[r.below(f.size())] : random_token(r);
    f.insert(f.begin() + static_cast<std::ptrdiff_t>(r.below(f.size() + 1)), extra);
  }
  std::string s = " ";
  for (const auto& w : f) s += " " + w;
  return s;
}

std::string restructure(Rng& r, const std::string& text, bool lp, const std::vector<Seed>& seeds) {
  auto secs = split_sections(text, lp);
  const int edits = 1 + static_cast<int>(r.below(3));
  for (int e = 0; e < edits && !secs.empty(); ++e) {
    const std::size_t n = secs.size();
    const std::size_t a = r.below(n), b = r.below(n);
    Section& sa = secs[a];
    switch (r.below(9)) {
      case 0:  // two sections swapped
        std::swap(secs[a], secs[b]);
        break;
      case 1:  // a section dropped
        secs.erase(secs.begin() + static_cast<std::ptrdiff_t>(a));
        break;
      case 2: {  // a section repeated somewhere
        const Section copy = sa;
        secs.insert(secs.begin() + static_cast<std::ptrdiff_t>(r.below(n + 1)), copy);
        break;
      }
      case 3: {  // a section moved
        const Section moved = sa;
        secs.erase(secs.begin() + static_cast<std::ptrdiff_t>(a));
        secs.insert(secs.begin() + static_cast<std::ptrdiff_t>(r.below(secs.size() + 1)), moved);
        break;
      }
      case 4: {  // a data line copied or moved into another section
        if (sa.lines.size() < 2) break;
        const std::size_t k = 1 + r.below(sa.lines.size() - 1);
        const std::string line = sa.lines[k];
        if (r.chance(50)) sa.lines.erase(sa.lines.begin() + static_cast<std::ptrdiff_t>(k));
        Section& sb = secs[b];
        sb.lines.insert(sb.lines.begin() + static_cast<std::ptrdiff_t>(sb.lines.empty() ? 0 : 1 + r.below(sb.lines.size())),
                        line);
        break;
      }
      case 5: {  // a line of a section dropped or repeated
        if (sa.lines.empty()) break;
        const std::size_t k = r.below(sa.lines.size());
        if (r.chance(50))
          sa.lines.erase(sa.lines.begin() + static_cast<std::ptrdiff_t>(k));
        else
          sa.lines.insert(sa.lines.begin() + static_cast<std::ptrdiff_t>(r.below(sa.lines.size() + 1)), sa.lines[k]);
        break;
      }
      case 6: {  // the data lines of a section shuffled
        for (std::size_t k = sa.lines.size(); k > 2; --k) std::swap(sa.lines[k - 1], sa.lines[1 + r.below(k - 1)]);
        break;
      }
      case 7: {  // a data line with a field more or less
        if (sa.lines.size() < 2) break;
        const std::size_t k = 1 + r.below(sa.lines.size() - 1);
        sa.lines[k] = reshaped(r, sa.lines[k]);
        break;
      }
      case 8: {  // a section of another seed of the same format
        std::vector<const Seed*> same;
        for (const auto& sd : seeds)
          if (sd.lp == lp) same.push_back(&sd);
        if (same.empty()) break;
        const auto other = split_sections(same[r.below(same.size())]->text, lp);
        if (other.empty()) break;
        secs.insert(secs.begin() + static_cast<std::ptrdiff_t>(r.below(n + 1)), other[r.below(other.size())]);
        break;
      }
    }
  }
  return join_sections(secs);
}

struct Run {
  fs::path work;
  long rounds = 0, read_ok = 0, findings = 0;
  std::string log;  // the log of the current round
};

int log_to_string(char* msg, void* data) {
  static_cast<Run*>(data)->log += msg;
  return 0;
}

bool code_known(int rc) { return rc == 0 || (rc >= 10001 && rc <= 10099); }

void finding(Run& run, const fs::path& file, const std::string& what) {
  ++run.findings;
  const fs::path dir = run.work / "findings";
  fs::create_directories(dir);
  const fs::path keep = dir / ("finding" + std::to_string(run.findings) + file.extension().string());
  fs::copy_file(file, keep, fs::copy_options::overwrite_existing);
  std::printf("FINDING %ld (round %ld): %s\n  input kept as %s\n", run.findings, run.rounds, what.c_str(),
              keep.c_str());
  std::fflush(stdout);
}

struct Counts {
  int vars = -1, constrs = -1, nzs = -1;
  bool operator==(const Counts& o) const { return vars == o.vars && constrs == o.constrs && nzs == o.nzs; }
};

Counts counts_of(QRXmodel* m) {
  Counts c;
  QRXgetintattr(m, "NumVars", &c.vars);
  QRXgetintattr(m, "NumConstrs", &c.constrs);
  QRXgetintattr(m, "NumNZs", &c.nzs);
  return c;
}

std::string text_of(const Counts& c) {
  return std::to_string(c.vars) + " variables, " + std::to_string(c.constrs) + " constraints, " +
         std::to_string(c.nzs) + " nonzeros";
}

int int_attr(QRXmodel* m, const char* name) {
  int v = 0;
  QRXgetintattr(m, name, &v);
  return v;
}

// Parts of a model that the MPS reader of this build does not read back yet
// (general-constraint, scenario and multi-objective sections).
bool mps_reads_back(QRXmodel* m) {
  for (const char* a : {"NumGenConstrs", "NumScenarios"})
    if (int_attr(m, a) != 0) return false;
  return int_attr(m, "NumObj") <= 1;
}

// Writes m as MPS and LP and reads both back. when: "read" or "solved".
void write_and_read_back(Run& run, QRXenv* env, QRXmodel* m, const fs::path& file, const char* when,
                         bool ignore_names) {
  const Counts given = counts_of(m);
  for (const char* suffix : {".mps", ".lp"}) {
    const fs::path out = run.work / (std::string("written") + suffix);
    fs::remove(out);
    const std::string what = std::string("the ") + when + " model written as " + suffix;
    const int wrc = QRXwrite(m, out.c_str());
    if (wrc != 0) {
      if (!code_known(wrc)) finding(run, file, what + ": QRXwrite returned " + std::to_string(wrc));
      continue;
    }
    if (suffix[1] == 'm' && !mps_reads_back(m)) continue;
    QRXmodel* back = nullptr;
    const int brc = QRXreadmodel(env, out.c_str(), &back);
    if (brc != 0) {
      finding(run, file, what + " does not read back: " + QRXgeterrormsg(env));
      fs::copy_file(out, run.work / "findings" / ("finding" + std::to_string(run.findings) + "_written" + suffix),
                    fs::copy_options::overwrite_existing);
    } else {
      const Counts again = counts_of(back);
      // Without names an LP file's objective constant (the variable "Constant" fixed
      // at 1) is not known as such and reads back as a variable.
      const bool lp_constant = ignore_names && suffix[1] == 'l' && again.vars > given.vars;
      if (!(again == given) && !lp_constant) finding(run, file, what + " reads back with " + text_of(again) + " instead of " + text_of(given));
      QRXfreemodel(back);
    }
  }
}

// One round on one case file. Everything the round creates is freed before it returns.
void round(Run& run, Rng& rng, const fs::path& file) {
  QRXenv* env = nullptr;
  if (QRXemptyenv(&env) != 0) {
    std::printf("cannot create an environment\n");
    std::exit(2);
  }
  QRXsetlogcallbackfuncenv(env, log_to_string, &run);
  QRXsetintparam(env, "LogToConsole", 0);
  const bool ignore_names = rng.chance(10);
  if (ignore_names) QRXsetintparam(env, "IgnoreNames", 1);
  if (rng.chance(10)) QRXsetintparam(env, "QUOR_PAR_IOENFORCENUMERICINPUT", 1);
  if (rng.chance(10)) {
    QRXsetintparam(env, "QUOR_PAR_PERMUTATIONSEED", 1 + static_cast<int>(rng.below(1000)));
    QRXsetintparam(env, "QUOR_PAR_PERMUTEROWS", 1);
    QRXsetintparam(env, "QUOR_PAR_PERMUTECOLS", 1);
  }
  QRXstartenv(env);
  QRXmodel* m = nullptr;
  const int rc = QRXreadmodel(env, file.c_str(), &m);
  if (!code_known(rc)) finding(run, file, "QRXreadmodel returned " + std::to_string(rc));
  if (rc == 0 && m) {
    ++run.read_ok;
    write_and_read_back(run, env, m, file, "read", ignore_names);
    QRXsetdblparam(QRXgetenv(m), "TimeLimit", 0.5);
    QRXsetdblparam(QRXgetenv(m), "IterationLimit", 2000);
    const int orc = QRXoptimize(m);
    if (!code_known(orc)) finding(run, file, "QRXoptimize returned " + std::to_string(orc));
    write_and_read_back(run, env, m, file, "solved", ignore_names);
    QRXfreemodel(m);
  }
  QRXfreeenv(env);
  if (run.log.find("Non-zero final memory usage") != std::string::npos)
    finding(run, file, "tracked memory left behind");
  run.log.clear();
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  std::uint64_t seed = 1;
  bool structure = false;
  fs::path work;
  std::vector<Seed> seeds;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    if (a == "--seconds" && k + 1 < argc) {
      seconds = std::atof(argv[++k]);
    } else if (a == "--seed" && k + 1 < argc) {
      seed = std::strtoull(argv[++k], nullptr, 10);
    } else if (a == "--structure") {
      structure = true;
    } else if (a == "--work" && k + 1 < argc) {
      work = argv[++k];
    } else {
      std::ifstream in(a, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      const bool lp = a.size() > 3 && a.compare(a.size() - 3, 3, ".lp") == 0;
      if (!ss.str().empty()) seeds.push_back({ss.str(), lp});
    }
  }
  if (work.empty() || seeds.empty()) {
    std::fprintf(stderr, "usage: fuzz_readers --work DIR [--seconds N] [--seed S] [--structure] SEEDFILE...\n");
    return 2;
  }
  fs::create_directories(work);
  Run run;
  run.work = work;
  Rng rng{seed};
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  double next_report = 10;
  while (elapsed() < seconds) {
    const Seed& s = seeds[rng.below(seeds.size())];
    // Now and then a file goes to the other format's reader.
    const bool as_lp = rng.chance(5) ? !s.lp : s.lp;
    const fs::path file = work / (as_lp ? "case.lp" : "case.mps");
    fs::remove(work / (as_lp ? "case.mps" : "case.lp"));  // only this round's case is left
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      // Structure mode: sections and lines moved about, now and then a byte-level edit
      // on top.
      const std::string text = !structure             ? mutate(rng, s.text, seeds)
                               : rng.chance(25) ? mutate(rng, restructure(rng, s.text, s.lp, seeds), seeds)
                                                : restructure(rng, s.text, s.lp, seeds);
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    ++run.rounds;
    round(run, rng, file);
    if (elapsed() >= next_report) {
      std::printf("%.0f s: %ld rounds, %ld read, %ld findings\n", elapsed(), run.rounds, run.read_ok, run.findings);
      std::fflush(stdout);
      next_report += 10;
    }
  }
  std::printf("done: %ld rounds in %.0f s on %zu seed files (%s mode), %ld models read, %ld findings\n", run.rounds,
              elapsed(), seeds.size(), structure ? "structure" : "byte", run.read_ok, run.findings);
  return run.findings == 0 ? 0 : 1;
}
