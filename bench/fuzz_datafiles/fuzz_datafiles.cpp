// A longer run of the damaged-file generator of the attribute and JSON readers (the
// test suite runs 200 rounds): byte flips, truncations, over-long lines, many tokens
// and stray quotes, backslashes and section words applied to files our writers
// produced. Meant for a sanitizer build. A finding is a code outside 0 and
// 10001..10099, or a failed read without a message; the case is kept in the working
// directory as case.attr / case.json.
//
//   fuzz_datafiles [ROUNDS] [SEED]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "quorix_c.h"

namespace {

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

std::string mutate(std::mt19937& gen, std::string text, unsigned round) {
  const auto at = [&] { return gen() % (text.size() + 1); };
  if (text.empty()) text = " ";
  switch (round % 5) {
    case 0:
      for (int k = 0; k < 4; ++k) text[gen() % text.size()] = static_cast<char>(gen() % 256);
      break;
    case 1:
      text.resize(gen() % text.size());
      break;
    case 2:
      text.insert(at(), std::string(20700 + gen() % 200, static_cast<char>('a' + gen() % 26)));
      break;
    case 3: {
      std::string many;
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

bool clean(int rc) { return rc == 0 || (rc >= 10001 && rc <= 10099); }

}  // namespace

int main(int argc, char** argv) {
  const unsigned rounds = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 20000;
  const unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 20261213;
  QRXenv* env = nullptr;
  if (QRXemptyenv(&env) || QRXsetintparam(env, "OutputFlag", 0) || QRXstartenv(env)) return 2;
  QRXmodel* m = nullptr;
  double obj[] = {1, 2, 1}, ub[] = {4, 4, 4};
  const char* vn[] = {"x", "y", "z"};
  int ind[] = {0, 1, 2};
  double one[] = {1, 1, 1};
  if (QRXnewmodel(env, &m, "fuzz", 3, obj, nullptr, ub, nullptr, const_cast<char**>(vn)) ||
      QRXaddconstr(m, 3, ind, one, QRX_GREATER_EQUAL, 2.0, "c0") || QRXaddconstr(m, 2, ind, one, QRX_LESS_EQUAL, 3.0, "c1") ||
      QRXsetintattrelement(m, "Partition", 1, 2) || QRXsetstrattrelement(m, "VTag", 2, "t \"q\" \\") ||
      QRXsetintparam(QRXgetenv(m), "JSONSolDetail", 1) || QRXoptimize(m) || QRXwrite(m, "seed.attr") ||
      QRXwrite(m, "seed.json"))
    return 2;
  const std::string attr = read_all("seed.attr"), json = read_all("seed.json");
  std::mt19937 gen(seed);
  unsigned findings = 0;
  for (unsigned round = 0; round < rounds; ++round) {
    write_all("case.attr", mutate(gen, attr, round));
    const int rc = QRXread(m, "case.attr");
    if (!clean(rc) || (rc != 0 && QRXgeterrormsg(env)[0] == '\0')) {
      std::printf("round %u: attribute read gave %d\n", round, rc);
      ++findings;
    }
    write_all("case.json", mutate(gen, json, round));
    char* text = nullptr;
    const int jrc = QRXloadjson(env, "case.json", &text);
    if (!(jrc == 0 || jrc == 10003 || jrc == 10012) || (jrc == 0) != (text != nullptr)) {
      std::printf("round %u: JSON load gave %d\n", round, jrc);
      ++findings;
    }
    QRXfree(text);
  }
  std::printf("%u rounds, %u findings\n", rounds, findings);
  QRXfreemodel(m);
  QRXfreeenv(env);
  return findings == 0 ? 0 : 1;
}
