// Attribute files through QRXread and QRXwrite: the version rules, each kind of
// section read into a model, the failures with their messages and the writer's
// minimal file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/file_test_support.h"
#include "model/warmstart.h"
#include "remote/rpcjson.h"
#include "model/model.h"
#include "quorix_c.h"

namespace {

using filetest::Env;
using filetest::int_attr;
using filetest::read_text;
using filetest::Scratch;
using filetest::write_text;

// x, y, z in [0,4]; rows c0, c1; a MIP when z is integer.
QRXmodel* small(QRXenv* env, bool mip = false) {
  // The checks here are EXPECT and not ASSERT because a fatal assertion can't be used in a
  // function that returns a value.
  QRXmodel* m = nullptr;
  double obj[] = {1, 2, 3}, ub[] = {4, 4, 4};
  char vt[] = {'C', 'C', mip ? 'I' : 'C'};
  const char* vn[] = {"x", "y", "z"};
  EXPECT_EQ(QRXnewmodel(env, &m, "small", 3, obj, nullptr, ub, vt, const_cast<char**>(vn)), 0);
  // Both rows use these arrays and differ in the count passed: c0 takes three entries, x + y + z
  // >= 1, and c1 the first two, x + y <= 5.
  int ind[] = {0, 1, 2};
  double one[] = {1, 1, 1};
  EXPECT_EQ(QRXaddconstr(m, 3, ind, one, QRX_GREATER_EQUAL, 1.0, "c0"), 0);
  EXPECT_EQ(QRXaddconstr(m, 2, ind, one, QRX_LESS_EQUAL, 5.0, "c1"), 0);
  EXPECT_EQ(QRXupdatemodel(m), 0);
  return m;
}

std::vector<int> ints(QRXmodel* m, const char* attr, int len) {
  // The -99 filler is a value no test here expects, so an element the query left unwritten shows
  // up in the comparison.
  std::vector<int> v(static_cast<std::size_t>(len), -99);
  EXPECT_EQ(QRXgetintattrarray(m, attr, 0, len, v.data()), 0) << attr;
  return v;
}

std::string tag(QRXmodel* m, const char* attr, int k) {
  char* t = nullptr;
  EXPECT_EQ(QRXgetstrattrelement(m, attr, k, &t), 0);
  // A null string and an empty tag both come back as "".
  return t ? t : "";
}

struct VersionCase {
  const char* first;  // first line of the file ("" for none)
  int rc;
  const char* message;  // error message, or "" when the read succeeds
};

// Walks both edges of the accepted range: 080908 and 100000 are refused, 080909 and 099999 are
// read. The section after the version line shows that an accepted file is really applied, with y
// set to 3 and the others at -1.
TEST(AttrFile, VersionLine) {
  const VersionCase cases[] = {
      {"", 0, ""},
      {"QRX_ATTR_FILE_VERSION 080908\n", 10012, "Version 080908 of attribute file unsupported"},
      {"QRX_ATTR_FILE_VERSION 080909\n", 0, ""},
      {"QRX_ATTR_FILE_VERSION 099999\n", 0, ""},
      {"QRX_ATTR_FILE_VERSION 100000\n", 10012, "Version 100000 of attribute file unsupported"},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.first);
    Scratch dir;
    Env e;
    QRXmodel* m = small(e.env);
    // The comment ahead of the version line checks that the header need not be the first line of
    // the file.
    write_text("a.attr", std::string("# made by hand\n") + c.first + "SECTION PARTITION\ny 3\n");
    EXPECT_EQ(QRXread(m, "a.attr"), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(ints(m, "Partition", 3), (std::vector<int>{-1, 3, -1}));
      // The warning must appear exactly when the case has no version line, so this one comparison
      // checks both its presence and its absence.
      EXPECT_EQ(e.log.has_prefix("Warning: no QRX_ATTR_FILE_VERSION header in file a.attr, assuming version 090501"),
                c.first[0] == '\0');
    } else {
      EXPECT_EQ(e.error(), c.message);
    }
    QRXfreemodel(m);
  }
}

// A section resets the whole attribute before its entries count. Partition starts as 5, 5, 5 and
// the file names only z, so x and y end at -1 and do not keep 5. Elements left out get the
// attribute's own default: -1 for Partition and IISConstrForce, 0 for PoolIgnore and Lazy.
TEST(AttrFile, IntSectionsReplaceEveryValue) {
  Scratch dir;
  Env e;
  QRXmodel* m = small(e.env);
  int five[] = {5, 5, 5};
  ASSERT_EQ(QRXsetintattrarray(m, "Partition", 0, 3, five), 0);
  write_text("a.attr",
             "SECTION PARTITION\nz 2\nnobody 4\n"
             "SECTION POOLIGNORE\ny 1\n"
             "SECTION IISCONSTRFORCE\nc1 0\n"
             "SECTION LAZYCONSTRS\nc0 2\n");
  ASSERT_EQ(QRXread(m, "a.attr"), 0) << e.error();
  EXPECT_EQ(ints(m, "Partition", 3), (std::vector<int>{-1, -1, 2}));
  EXPECT_EQ(ints(m, "PoolIgnore", 3), (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(ints(m, "IISConstrForce", 2), (std::vector<int>{-1, 0}));
  EXPECT_EQ(ints(m, "Lazy", 2), (std::vector<int>{2, 0}));
  // An unknown name is logged and skipped, and the sections after it are still read.
  EXPECT_TRUE(e.log.has("Variable nobody not found in model, ignoring"));
  QRXfreemodel(m);
}

TEST(AttrFile, SolutionIntoAnLpSetsThePrimalStart) {
  Scratch dir;
  Env e;
  QRXmodel* m = small(e.env);
  write_text("a.attr", "SECTION SOLUTION\n# Objective value = 7\nx 1.5\nz 2\n");
  ASSERT_EQ(QRXread(m, "a.attr"), 0) << e.error();
  // The start is looked up in the model's own data, so pending changes are applied first.
  ASSERT_EQ(QRXupdatemodel(m), 0);
  const WarmStart* w = m->Warm;
  ASSERT_TRUE(w && w->Values);
  EXPECT_EQ(w->Values[0], 1.5);
  // The section leaves y out, and its entry holds 1e101, not 0, so a missing value stays distinct
  // from a start at zero.
  EXPECT_EQ(w->Values[1], 1e101);
  EXPECT_EQ(w->Values[2], 2.0);
  QRXfreemodel(m);
}

// MIP starts have no reader in this build: a MIP's SOLUTION section is refused.
// A MIP model reads a solution section as one more MIP start.
TEST(AttrFile, SolutionIntoAMipIsAStart) {
  Scratch dir;
  Env e;
  // The integer z makes this a MIP, which sends the same kind of section to the MIP starts and not
  // to the LP's primal start.
  QRXmodel* m = small(e.env, true);
  write_text("a.attr", "SECTION SOLUTION\nx 1\n");
  ASSERT_EQ(QRXread(m, "a.attr"), 0) << e.error();
  ASSERT_EQ(QRXupdatemodel(m), 0);
  int starts = 0;
  ASSERT_EQ(QRXgetintattr(m, "NumStart", &starts), 0);
  // The model had no start before the read, so the section accounts for the one counted here.
  EXPECT_EQ(starts, 1);
  double v = 0;
  ASSERT_EQ(QRXgetdblattrelement(m, "Start", 0, &v), 0);
  EXPECT_EQ(v, 1.0);
  QRXfreemodel(m);
}

TEST(AttrFile, TagsWithEscapes) {
  Scratch dir;
  Env e;
  QRXmodel* m = small(e.env);
  write_text("a.attr",
             "SECTION VTAG\nx \"say \\\"hi\\\" \\\\ now\"\ny\nghost \"t\"\nz \"\"\n"
             "SECTION CTAG\nc1 \"a \\q b\"\n");
  ASSERT_EQ(QRXread(m, "a.attr"), 0) << e.error();
  EXPECT_EQ(tag(m, "VTag", 0), "say \"hi\" \\ now");
  EXPECT_EQ(tag(m, "CTag", 1), "a \\q b");  // an unknown escape stays
  EXPECT_TRUE(e.log.has("Variable y no tag found, ignoring"));
  EXPECT_TRUE(e.log.has("Variable ghost not found in model, ignoring"));
  QRXfreemodel(m);
}

struct ErrorCase {
  const char* text;
  int rc;
  const char* message;
};

// Each text breaks one rule: a tag needs both quotes and nothing after them, a number must use up
// its whole token (so 1.5e fails), an entry needs a section before it, and section names are
// case-sensitive. The expected format in the message depends on the section, and the found part
// quotes the offending line or says EOF.
TEST(AttrFile, Failures) {
  const ErrorCase cases[] = {
      {"SECTION VTAG\nx \"open\n", 10012, "Expected format '[var_name] \"[VTag]\"', found 'x \"open'"},
      {"SECTION VTAG\nx \"end\\\n", 10012, "Expected format '[var_name] \"[VTag]\"', found 'x \"end\\'"},
      {"SECTION VTAG\nx bare\n", 10012, "Expected format '[var_name] \"[VTag]\"', found 'x bare'"},
      {"SECTION VTAG\nx \"t\" more\n", 10012, "Expected format '[var_name] \"[VTag]\"', found 'x \"t\" more'"},
      {"SECTION PARTITION\nx\n", 10012, "Expected format '[var_name] [integer]', found 'x'"},
      {"SECTION PARTITION\nx one\n", 10012, "Expected format '[var_name] [integer]', found 'x one'"},
      {"SECTION PSTART\nx 1.5e\n", 10012, "Expected format '[var_name] [double]', found 'x 1.5e'"},
      {"SECTION IISSOSFORCE\nfirst 1\n", 10012, "Expected format '[sos_idx] [integer]', found 'first 1'"},
      {"SECTION FINGERPRINT\nabc\n", 10012, "Expected format 'hex_number', found 'abc'"},
      {"SECTION FINGERPRINT\n", 10012, "Expected format 'hex_number', found EOF"},
      {"x 1\n", 10012, "Expected format 'SECTION [section_name]', found 'x 1'"},
      {"SECTION NOTHING\n", 10012, "Unrecognized SECTION type `NOTHING`"},
      {"SECTION partition\n", 10012, "Unrecognized SECTION type `partition`"},
  };
  // Every case gets its own directory, environment and model, so no message or value can carry
  // over from the case before.
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    Scratch dir;
    Env e;
    QRXmodel* m = small(e.env);
    // The version line keeps the missing-header warning out of these cases, leaving the section
    // text as the only cause of the error.
    write_text("a.attr", std::string("QRX_ATTR_FILE_VERSION 090501\n") + c.text);
    EXPECT_EQ(QRXread(m, "a.attr"), c.rc);
    EXPECT_EQ(e.error(), c.message);
    QRXfreemodel(m);
  }
}

// The same mismatching file is read twice, first with the strict parameter unset, where it passes,
// and then with it set, where it fails with 10003. Strict mode also refuses a file that has no
// fingerprint at all.
TEST(AttrFile, FingerprintOnlyCheckedInStrictMode) {
  Scratch dir;
  Env e;
  QRXmodel* m = small(e.env);
  // The attribute is a signed int, and the cast gives the unsigned value that %08x expects.
  const unsigned fp = static_cast<unsigned>(int_attr(m, "Fingerprint"));
  char good[64], bad[64], want[160];
  std::snprintf(good, sizeof good, "SECTION FINGERPRINT\n0x%08x\n", fp);
  // Flipping the lowest bit always yields a different number: a fingerprint ending in 4 becomes
  // one ending in 5.
  std::snprintf(bad, sizeof bad, "SECTION FINGERPRINT\n0x%08x\n", fp ^ 1u);
  // The message names the file's value first and the model's second.
  std::snprintf(want, sizeof want, "Attribute file fingerprint 0x%08x and model fingerprint 0x%08x mismatch", fp ^ 1u, fp);
  write_text("bad.attr", bad);
  write_text("good.attr", good);
  write_text("none.attr", "# nothing\n");
  EXPECT_EQ(QRXread(m, "bad.attr"), 0);
  // The parameter is set on the environment obtained from the model, since that is the one whose
  // setting the read has to follow.
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "QUOR_PAR_STRICTATTRFILE", 1), 0);
  EXPECT_EQ(QRXread(m, "bad.attr"), 10003);
  EXPECT_EQ(e.error(), want);
  EXPECT_EQ(QRXread(m, "none.attr"), 10003);
  EXPECT_EQ(e.error(), "Attribute file lacks fingerprint");
  EXPECT_EQ(QRXread(m, "good.attr"), 0);
  EXPECT_TRUE(e.log.has("Fingerprint check OK"));
  QRXfreemodel(m);
}

// With no solution and no attributes set, the file ends after the fingerprint. The comparison
// covers the whole text, so any additional section would fail it.
TEST(AttrFile, UnsolvedModelWritesTheHeaderAndFingerprint) {
  Scratch dir;
  Env e;
  QRXmodel* m = small(e.env);
  char want[200];
  std::snprintf(want, sizeof want,
                "# Attribute file for model small\nQRX_ATTR_FILE_VERSION 090501\nSECTION FINGERPRINT\n0x%08x\n",
                static_cast<unsigned>(int_attr(m, "Fingerprint")));
  ASSERT_EQ(QRXwrite(m, "a.attr"), 0) << e.error();
  EXPECT_EQ(read_text("a.attr"), want);
  QRXfreemodel(m);
}

// Reading must leave the caller's StartNumber alone, both when it succeeds and when it stops at an
// unknown section. Three starts are created first so that number 2, counted from 0, refers to an
// existing one.
TEST(AttrFile, StartNumberKeptAcrossTheRead) {
  Scratch dir;
  Env e;
  QRXmodel* m = small(e.env, true);
  ASSERT_EQ(QRXsetintattr(m, "NumStart", 3), 0);
  ASSERT_EQ(QRXupdatemodel(m), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "StartNumber", 2), 0);
  write_text("a.attr", "SECTION POOLIGNORE\nx 1\n");
  ASSERT_EQ(QRXread(m, "a.attr"), 0) << e.error();
  int sn = 0;
  EXPECT_EQ(QRXgetintparam(QRXgetenv(m), "StartNumber", &sn), 0);
  EXPECT_EQ(sn, 2);
  write_text("b.attr", "SECTION NOTHING\n");
  EXPECT_EQ(QRXread(m, "b.attr"), 10012);
  EXPECT_EQ(e.error(), "Unrecognized SECTION type `NOTHING`");
  // Asked again after the failed read, because an early return must also leave the parameter at 2.
  EXPECT_EQ(QRXgetintparam(QRXgetenv(m), "StartNumber", &sn), 0);
  EXPECT_EQ(sn, 2);
  QRXfreemodel(m);
}

}  // namespace

namespace {

// The string escapes the tags and the JSON documents share: every escape reads back,
// an unknown one stays, and an escaped NUL never cuts a text short.
TEST(JsonEscape, RoundTripAndUnknownEscapes) {
  // The blank after \x1f matters: a hex escape in C++ takes every hex digit that follows, so an
  // 'e' directly behind it would become part of the number.
  const std::string texts[] = {"plain", "q\"b\\s/", "\b\f\n\r\t", "\x01\x1f end", ""};
  for (const std::string& t : texts) {
    char out[128];
    const std::size_t need = rpc_json_escape(t.c_str(), out, sizeof out);
    // The returned length excludes the closing NUL, so a value below the buffer size means nothing
    // was cut off.
    ASSERT_LT(need, sizeof out);
    // Control characters must not survive in the escaped text. The cast keeps bytes from 0x80 up
    // from comparing as negative where char is signed.
    for (std::size_t k = 0; k < need; ++k) EXPECT_GE(static_cast<unsigned char>(out[k]), 0x20) << t;
    rpc_json_unescape(out);
    EXPECT_EQ(std::string(out), t);
  }
  char odd[] = "a\\q\\u0000\\u00zz\\";
  rpc_json_unescape(odd);
  EXPECT_EQ(std::string(odd), "a\\q\\u0000\\u00zz\\");
  char small[4];
  EXPECT_EQ(rpc_json_escape("\x01xyz", small, sizeof small), 9u);
  EXPECT_EQ(std::string(small), "\\u0");
}

}  // namespace
