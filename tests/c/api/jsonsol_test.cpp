// JSON solution documents through QRXgetjsonsolution, QRXwrite and QRXloadjson: the
// members by detail level and model kind, tags, the refusals, and a large document
// that arrives in pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_test_support.h"
#include "quorix_c.h"

namespace {

using filetest::Env;
using filetest::read_text;
using filetest::Scratch;
using filetest::write_text;

// min x + y + z, x + y >= 1 (c0), z <= 3 (c1), x <= 0.25: optimum x 0.25, y 0.75, z 0.
QRXmodel* lp(QRXenv* env, char ztype = 'C') {
  // With a null lower-bound array the variables start at 0, which is what keeps this minimisation
  // bounded and puts z at 0 in the optimum.
  QRXmodel* m = nullptr;
  double obj[] = {1, 1, 1}, ub[] = {0.25, QRX_INFINITY, QRX_INFINITY};
  char vt[] = {'C', 'C', ztype};
  const char* vn[] = {"x", "y", "z"};
  EXPECT_EQ(QRXnewmodel(env, &m, "lp", 3, obj, nullptr, ub, vt, const_cast<char**>(vn)), 0);
  // Both rows share the coefficient array; c1 passes a count of 1 and reads just its first entry.
  int i01[] = {0, 1}, i2[] = {2};
  double one[] = {1, 1};
  EXPECT_EQ(QRXaddconstr(m, 2, i01, one, QRX_GREATER_EQUAL, 1.0, "c0"), 0);
  EXPECT_EQ(QRXaddconstr(m, 1, i2, one, QRX_LESS_EQUAL, 3.0, "c1"), 0);
  EXPECT_EQ(QRXsetintparam(QRXgetenv(m), "LogToConsole", 0), 0);
  // x in [0, 0.25] and y = 1 - x are optimal alike: the text is checked on the vertex
  // the simplex reaches without presolve.
  EXPECT_EQ(QRXsetintparam(QRXgetenv(m), "Presolve", 0), 0);
  return m;
}

// The call hands over a buffer that the caller releases with QRXfree, so the text is copied first.
// The pointer has to start as null, or the call is refused. A failed call is recorded as a test
// failure and yields an empty string.
std::string doc(QRXmodel* m) {
  char* text = nullptr;
  EXPECT_EQ(QRXgetjsonsolution(m, &text), 0) << QRXgeterrormsg(QRXgetenv(m));
  std::string s = text ? text : "";
  QRXfree(text);
  return s;
}

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

TEST(JsonSolution, SolvedLpByDetail) {
  Env e;
  QRXmodel* m = lp(e.env);
  ASSERT_EQ(QRXoptimize(m), 0);
  const std::string d0 = doc(m);
  // rfind with position 0 can match only at the very start, so this is a prefix test. It stops
  // before the runtime, which differs from run to run.
  EXPECT_EQ(d0.rfind("{ \"SolutionInfo\": { \"Status\": 2, \"Runtime\": ", 0), 0u) << d0;
  // Only the objective has a fixed value, 0.25 + 0.75 + 0 = 1; its trailing comma rules out longer
  // numbers such as 1.5.
  for (const char* member : {"\"Work\": ", "\"ObjVal\": 1,", "\"BoundVio\": ", "\"ConstrVio\": ", "\"IterCount\": ",
                             "\"BarIterCount\": "})
    EXPECT_TRUE(has(d0, member)) << member << " in " << d0;
  EXPECT_FALSE(has(d0, "ObjBound"));
  EXPECT_TRUE(has(d0, "}, \"Vars\": [ { \"VarName\": \"x\", \"X\": 0.25}, { \"VarName\": \"y\", \"X\": 0.75}]}")) << d0;
  EXPECT_FALSE(has(d0, "\"z\""));  // X 0 is left out at detail 0

  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "JSONSolDetail", 1), 0);
  const std::string d1 = doc(m);
  // Constraint c1 is slack and has a zero dual, so the reduced cost of z is its full cost of 1,
  // and -1 marks it nonbasic at its lower bound.
  EXPECT_TRUE(has(d1, "{ \"VarName\": \"z\", \"X\": 0, \"RC\": 1, \"VBasis\": -1}")) << d1;
  EXPECT_FALSE(has(d1, "Constrs"));  // no constraint carries a tag
  QRXfreemodel(m);
}

TEST(JsonSolution, TaggedModels) {
  Env e;
  QRXmodel* m = lp(e.env);
  // The quotes inside the tag make the document escape them.
  ASSERT_EQ(QRXsetstrattrelement(m, "CTag", 1, "cap \"z\""), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "JSONSolDetail", 1), 0);
  ASSERT_EQ(QRXoptimize(m), 0);
  std::string d = doc(m);
  EXPECT_FALSE(has(d, "Vars")) << d;  // tagged, and no variable tag
  // Only the tagged row is listed: with z = 0, c1 has slack 3 - 0 = 3, a zero dual and a basic
  // slack.
  EXPECT_TRUE(has(d, ", \"Constrs\": [ { \"CTag\": [\"cap \\\"z\\\"\"], \"Slack\": 3, \"Pi\": 0, \"CBasis\": 0}]}")) << d;
  // Changing an attribute outdates the solution, hence the new solve before the next document.
  ASSERT_EQ(QRXsetstrattrelement(m, "VTag", 1, "why"), 0);
  ASSERT_EQ(QRXoptimize(m), 0);
  d = doc(m);
  EXPECT_TRUE(has(d, ", \"Vars\": [ { \"VTag\": [\"why\"], \"X\": 0.75, \"RC\": 0, \"VBasis\": 0}]")) << d;
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "JSONSolDetail", 0), 0);
  EXPECT_FALSE(has(doc(m), "Constrs"));
  QRXfreemodel(m);
}

TEST(JsonSolution, NoSolutionAndRefusals) {
  Env e;
  QRXmodel* m = lp(e.env);
  char* text = nullptr;
  EXPECT_EQ(QRXgetjsonsolution(m, &text), 10003);
  EXPECT_EQ(e.error(), "Model not optimized or recently updated");
  EXPECT_EQ(text, nullptr);
  // The model is still unsolved here, yet the message concerns the pointer: that check comes
  // first, and the caller's buffer is left alone.
  char keep[] = "mine";
  char* held = keep;
  EXPECT_EQ(QRXgetjsonsolution(m, &held), 10003);
  EXPECT_EQ(e.error(), "Expected *buffP = NULL");
  EXPECT_EQ(held, keep);
  // Infeasible: the information block alone.
  ASSERT_EQ(QRXsetdblattrelement(m, "UB", 1, 0.5), 0);
  // With x at most 0.25 and y at most 0.5, c0 reaches only 0.75 of the required 1.
  ASSERT_EQ(QRXoptimize(m), 0);
  const std::string d = doc(m);
  EXPECT_EQ(d.rfind("{ \"SolutionInfo\": { \"Status\": 3,", 0), 0u) << d;
  EXPECT_EQ(d.substr(d.size() - 2), "}}");
  EXPECT_FALSE(has(d, "Vars"));
  QRXfreemodel(m);
}

// Many variables: the file (written in pieces) equals the text, and loading the file
// gives our own text back.
TEST(JsonSolution, LargeDocumentThroughFileAndText) {
  Scratch dir;
  Env e;
  QRXmodel* m = nullptr;
  const int n = 6000;
  std::vector<double> obj(n, -1.0), ub(n);
  // Upper bounds cycle through 1 to 7, and the cost of -1 drives each variable to its bound, so no
  // X is zero.
  for (int j = 0; j < n; ++j) ub[j] = 1 + j % 7;
  ASSERT_EQ(QRXnewmodel(e.env, &m, "big", n, obj.data(), nullptr, ub.data(), nullptr, nullptr), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "LogToConsole", 0), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "JSONSolDetail", 1), 0);
  ASSERT_EQ(QRXoptimize(m), 0);
  const std::string text = doc(m);
  // This floor of 49152 characters keeps the document long enough to need several pieces.
  EXPECT_GT(text.size(), 3u * 16384u);
  ASSERT_EQ(QRXwrite(m, "big.json"), 0) << e.error();
  EXPECT_EQ(read_text("big.json"), text);
  char* loaded = nullptr;
  ASSERT_EQ(QRXloadjson(e.env, "big.json", &loaded), 0) << e.error();
  EXPECT_EQ(std::string(loaded), text);
  QRXfree(loaded);
  QRXfreemodel(m);
}

struct LoadCase {
  const char* content;
  int rc;
  const char* message;
};

TEST(JsonLoad, Characters) {
  // Line breaks, tabs and carriage returns pass and come back unchanged. For the two-byte UTF-8
  // letter the message names the first offending byte, c3, not the code point.
  const LoadCase cases[] = {
      {"{ \"a\": 1 }\n\t\r\n", 0, ""},
      {"{ \"name\": \"caf\xc3\xa9\" }", 10003, "File contain invalid character `U+00c3`"},
      {"{}\x01", 10003, "File contain invalid character `U+0001`"},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.content);
    Scratch dir;
    Env e;
    write_text("f.json", c.content);
    char* text = nullptr;
    EXPECT_EQ(QRXloadjson(e.env, "f.json", &text), c.rc);
    if (c.rc == 0) {
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::string(text), c.content);
    } else {
      // A refused file leaves the pointer null, so no partial text reaches the caller.
      EXPECT_EQ(text, nullptr);
      EXPECT_EQ(e.error(), c.message);
    }
    QRXfree(text);
  }
  Env e;
  char* text = nullptr;
  // A file that cannot be opened has its own code, distinct from the 10003 for bad content.
  EXPECT_EQ(QRXloadjson(e.env, "/nonexistent/f.json", &text), 10012);
  EXPECT_EQ(text, nullptr);
}

}  // namespace
