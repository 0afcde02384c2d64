// A longer run of the damaged-file generator of the attribute, JSON, hint, basis and
// OPB readers (the test suite runs a few hundred rounds): byte flips, truncations,
// over-long lines, many tokens and stray quotes, backslashes and section words applied
// to files our writers produced. Meant for a sanitizer build. A finding is a code
// outside 0 and 10001..10099, or a failed read without a message; the case is kept in
// the working directory as case.attr, case.json, case.hnt, case.bas or case.opb.
//
//   fuzz_datafiles [ROUNDS] [SEED]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>

#include "quorix_c.h"

namespace {

// Solves a three-variable model, has the library write it in four formats, and reads those files
// back as the undamaged seed texts; the OPB seed is a literal in main. Every round passes each
// seed through mutate, writes the result as a case file and feeds it to the matching reader, then
// judges the return code. One generator serves all formats, so an added or removed draw changes
// every later case. The seeds stay untouched, since mutate works on its own copy.
std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_all(const char* path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The round number picks the kind of damage, so all five files of a round are damaged in the same
// way and five rounds cover every kind.
std::string mutate(std::mt19937& gen, std::string text, unsigned round) {
  // The added 1 lets an insertion fall at the very end of the text.
  const auto at = [&] { return gen() % (text.size() + 1); };
  // The remainders below divide by the size, which must not be zero.
  if (text.empty()) text = " ";
  switch (round % 5) {
    case 0:
      for (int k = 0; k < 4; ++k) text[gen() % text.size()] = static_cast<char>(gen() % 256);
      break;
    case 1:
      // The new length is at most size - 1, so at least one byte is always cut.
      text.resize(gen() % text.size());
      break;
    case 2:
      text.insert(at(), std::string(20700 + gen() % 200, static_cast<char>('a' + gen() % 26)));
      break;
    case 3: {
      std::string many;
      // Adds 250 to 269 short tokens, all on one line.
      for (int k = 0, n = 250 + static_cast<int>(gen() % 20); k < n; ++k) many += "t ";
      text.insert(at(), many);
      break;
    }
    default: {
      static const char* const kBits[] = {"\"", "\\", "SECTION ", "\n", "SECTION BASIS\n", "0x", "1e400 "};
      text.insert(at(), kBits[gen() % 7]);
      break;
    }
  }
  return text;
}

// Used for the readers that load into an existing model; JSON and OPB are held to shorter lists of
// codes in main.
bool clean(int rc) { return rc == 0 || (rc >= 10001 && rc <= 10099); }

}  // namespace

int main(int argc, char** argv) {
  // An argument that is not a number turns into 0, so no round runs and the exit status is 0.
  const unsigned rounds = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 20000;
  const unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 20261213;
  QRXenv* env = nullptr;
  if (QRXemptyenv(&env) || QRXsetintparam(env, "OutputFlag", 0) || QRXstartenv(env)) return 2;
  QRXmodel* m = nullptr;
  double obj[] = {1, 2, 1}, ub[] = {4, 4, 4};
  const char* vn[] = {"x", "y", "z"};
  int ind[] = {0, 1, 2};
  double one[] = {1, 1, 1};
  // The tag holds quotes and a backslash so that the seeds can contain escaped text. The solve
  // comes before the writes because the solution and the basis exist only after it.
  if (QRXnewmodel(env, &m, "fuzz", 3, obj, nullptr, ub, nullptr, const_cast<char**>(vn)) ||
      QRXaddconstr(m, 3, ind, one, QRX_GREATER_EQUAL, 2.0, "c0") || QRXaddconstr(m, 2, ind, one, QRX_LESS_EQUAL, 3.0, "c1") ||
      QRXsetintattrelement(m, "Partition", 1, 2) || QRXsetstrattrelement(m, "VTag", 2, "t \"q\" \\") ||
      QRXsetdblattrelement(m, "VarHintVal", 0, 1.5) || QRXsetintparam(QRXgetenv(m), "JSONSolDetail", 1) ||
      QRXoptimize(m) || QRXwrite(m, "seed.attr") || QRXwrite(m, "seed.json") || QRXwrite(m, "seed.hnt") ||
      QRXwrite(m, "seed.bas"))
    return 2;
  const std::string attr = read_all("seed.attr"), json = read_all("seed.json");
  const std::string hints = read_all("seed.hnt"), basis = read_all("seed.bas");
  // Covers a negated literal, a product of two variables and a coefficient without a sign.
  const std::string opb =
      "* #variable= 4 #constraint= 3\nmin: +2 x1 -3 ~x2 +1 x3 x4 ;\n+1 x1 +1 x2 >= 1 ;\n"
      "-1 x3 +2 ~x4 x1 = 1 ;\n3 x1 2 x4 <= 4 ;\n";
  std::mt19937 gen(seed);
  unsigned findings = 0;
  for (unsigned round = 0; round < rounds; ++round) {
    write_all("case.attr", mutate(gen, attr, round));
    // Reads go into the same model m in every round, so whatever a read changes there is still
    // present for the next one.
    const int rc = QRXread(m, "case.attr");
    if (!clean(rc) || (rc != 0 && QRXgeterrormsg(env)[0] == '\0')) {
      std::printf("round %u: attribute read gave %d\n", round, rc);
      ++findings;
    }
    write_all("case.json", mutate(gen, json, round));
    // Starts as null each round, because the check demands text exactly when the load succeeds; a
    // pointer left from an earlier round would hide a mistake.
    char* text = nullptr;
    const int jrc = QRXloadjson(env, "case.json", &text);
    if (!(jrc == 0 || jrc == 10003 || jrc == 10012) || (jrc == 0) != (text != nullptr)) {
      std::printf("round %u: JSON load gave %d\n", round, jrc);
      ++findings;
    }
    QRXfree(text);
    const std::pair<const char*, const std::string*> data[] = {{"case.hnt", &hints}, {"case.bas", &basis}};
    for (const auto& [name, good] : data) {
      write_all(name, mutate(gen, *good, round));
      const int rc2 = QRXread(m, name);
      if (!clean(rc2) || (rc2 != 0 && QRXgeterrormsg(env)[0] == '\0')) {
        std::printf("round %u: %s read gave %d\n", round, name, rc2);
        ++findings;
      }
    }
    write_all("case.opb", mutate(gen, opb, round));
    // This reader creates a new model, which must exist exactly when the code is 0 and is freed at
    // the end of the round.
    QRXmodel* read = nullptr;
    const int orc = QRXreadmodel(env, "case.opb", &read);
    if (!(orc == 0 || orc == 10001 || orc == 10012) || (orc == 0) != (read != nullptr)) {
      std::printf("round %u: OPB read gave %d\n", round, orc);
      ++findings;
    }
    QRXfreemodel(read);
  }
  std::printf("%u rounds, %u findings\n", rounds, findings);
  QRXfreemodel(m);
  QRXfreeenv(env);
  // Status 1 means findings; 2 is kept for a failed setup.
  return findings == 0 ? 0 : 1;
}
