// Damaged attribute, JSON, hint and basis files: seeded byte flips, truncations, over-long lines and
// tokens applied to files our writers produced. Every read ends in 0 or a clean error
// code with its message, and the model stays usable.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "file_test_support.h"
#include "quorix_c.h"

namespace {

using filetest::Env;
using filetest::read_text;
using filetest::Scratch;
using filetest::write_text;

// Feeds seeded damage to the attribute, JSON, hint and basis readers. One small solved model
// writes the good files, and their text is kept in memory; each round damages a copy, writes it
// under a bad name and reads it back, with all random draws taken from one generator. The round
// number modulo 5 picks the kind of damage, so 200 rounds apply each kind 40 times to each file.
// The text must not be empty, because its size is used as a divisor.
std::string mutate(std::mt19937& gen, std::string text, int round) {
  // The + 1 lets an insertion land after the last byte as well.
  const auto at = [&] { return gen() % (text.size() + 1); };
  switch (round % 5) {
    case 0:
      for (int k = 0; k < 4; ++k) text[gen() % text.size()] = static_cast<char>(gen() % 256);
      break;
    case 1:
      // The new length is below the old one, so at least one byte is lost and the result can be
      // empty.
      text.resize(gen() % text.size());
      break;
    case 2:  // a line longer than the line reader takes
      text.insert(at(), std::string(20700 + gen() % 200, static_cast<char>('a' + gen() % 26)));
      break;
    case 3: {  // many tokens on one line
      std::string many;
      for (int k = 0, n = 250 + static_cast<int>(gen() % 20); k < n; ++k) many += "t ";
      text.insert(at(), many);
      break;
    }
    default:  // a quote, a backslash or a section word where it does not belong
      static const char* const kBits[] = {"\"", "\\", "SECTION ", "\n", "SECTION BASIS\n", "0x", "1e400 "};
      text.insert(at(), kBits[gen() % 7]);
      break;
  }
  return text;
}

bool clean(int rc) { return rc == 0 || (rc >= 10001 && rc <= 10099); }

TEST(DataFileMutation, AttributeJsonHintAndBasisReaders) {
  Scratch dir;
  Env e;
  QRXmodel* m = nullptr;
  double obj[] = {1, 2, 1}, ub[] = {4, 4, 4};
  const char* vn[] = {"x", "y", "z"};
  ASSERT_EQ(QRXnewmodel(e.env, &m, "mut", 3, obj, nullptr, ub, nullptr, const_cast<char**>(vn)), 0);
  int ind[] = {0, 1, 2};
  double one[] = {1, 1, 1};
  ASSERT_EQ(QRXaddconstr(m, 3, ind, one, QRX_GREATER_EQUAL, 2.0, "c0"), 0);
  // The count of 2 takes only the first entries of the shared arrays, so c1 is x + y <= 3.
  ASSERT_EQ(QRXaddconstr(m, 2, ind, one, QRX_LESS_EQUAL, 3.0, "c1"), 0);
  ASSERT_EQ(QRXsetintattrelement(m, "Partition", 1, 2), 0);
  ASSERT_EQ(QRXsetintattrelement(m, "IISLBForce", 0, 1), 0);
  ASSERT_EQ(QRXsetstrattrelement(m, "VTag", 2, "t \"q\" \\"), 0);
  ASSERT_EQ(QRXsetdblattrelement(m, "VarHintVal", 0, 1.5), 0);
  ASSERT_EQ(QRXsetintattrelement(m, "VarHintPri", 0, 3), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "LogToConsole", 0), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "JSONSolDetail", 1), 0);
  // The solve comes before the writes, since the solution and the basis they store come from it.
  ASSERT_EQ(QRXoptimize(m), 0);
  ASSERT_EQ(QRXwrite(m, "good.attr"), 0) << e.error();
  ASSERT_EQ(QRXwrite(m, "good.json"), 0) << e.error();
  ASSERT_EQ(QRXwrite(m, "good.hnt"), 0) << e.error();
  ASSERT_EQ(QRXwrite(m, "good.bas"), 0) << e.error();
  const std::string attr = read_text("good.attr"), json = read_text("good.json");
  const std::string hints = read_text("good.hnt"), basis = read_text("good.bas");
  std::mt19937 gen(20261213);
  for (int round = 0; round < 200; ++round) {
    write_text("bad.attr", mutate(gen, attr, round));
    const int rc = QRXread(m, "bad.attr");
    EXPECT_TRUE(clean(rc)) << rc << " in round " << round;
    if (rc != 0) {
      EXPECT_NE(e.error(), "") << rc << " in round " << round;
    }
    write_text("bad.json", mutate(gen, json, round));
    char* text = nullptr;
    const int jrc = QRXloadjson(e.env, "bad.json", &text);
    EXPECT_TRUE(jrc == 0 || jrc == 10003 || jrc == 10012) << jrc << " in round " << round;
    // Text comes back exactly when the load succeeds; after a failure QRXfree below gets a null
    // pointer.
    EXPECT_EQ(jrc == 0, text != nullptr);
    QRXfree(text);
    for (const auto& [name, good] : {std::pair{"bad.hnt", &hints}, std::pair{"bad.bas", &basis}}) {
      write_text(name, mutate(gen, *good, round));
      const int frc = QRXread(m, name);
      EXPECT_TRUE(clean(frc)) << frc << " for " << name << " in round " << round;
    }
  }
  // The same model has been through 600 damaged reads by now (attributes, hints and basis in 200
  // rounds), and a good file must still load into it.
  EXPECT_EQ(QRXread(m, "good.attr"), 0) << e.error();
  QRXfreemodel(m);
}

}  // namespace
