// One table of interface operations, each a row that builds its own small model, runs
// one kind of call on it and prints what came back: codes, counts, values, texts. Run
// once on a local environment and once on a compute server, the two outputs must agree
// row by row (tests/server/test_server_catalogue.py compares them).
//
//   server_catalogue DIR            local environment; files go to DIR
//   server_catalogue DIR URL        compute server at URL; its password on standard input
//   server_catalogue DIR URL ROW    only the rows whose name starts with ROW ("" URL: local)
//   server_catalogue --rows         the row names
//
// Output: one line per row, "<name>\t<result>". Numbers are printed to 6 significant
// digits, so last-digit noise of two solves does not show; files are printed as a hash.
// Only the C interface is used.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <iostream>
#include <string>
#include <vector>

#include "quorix_c.h"

namespace {

// Directory that path() puts in front of each file name; main sets it from the first argument
// before any row runs.
std::string g_dir;
// The server of the remote run and its password; empty for the local run.
std::string g_url, g_password;

// Collects the result of one row as a single line of space-separated "name=value" pieces. Each row
// gets a fresh one, and main prints it after the row returns. Failing calls are recorded here as
// codes like successful ones, so an expected error is part of the output compared.
struct Out {
  std::string s;
  // The format attribute counts the implicit object as argument 1, so the format string is
  // argument 2 and the values start at 3. One call adds at most 4095 characters; vsnprintf cuts
  // off the rest.
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    char buf[4096]{};
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (!s.empty()) s += ' ';
    s += buf;
  }
  void rc(const char* what, int code) { add("%s=%d", what, code); }
  void num(const char* what, double v) { add("%s=%.6g", what, v); }
  // Joins the values with commas, so {1, 2.5} under the name X becomes X=[1,2.5]. A count of zero
  // or below prints empty brackets and reads nothing from the array.
  void nums(const char* what, const double* v, int n) {
    std::string t;
    char b[64]{};
    for (int k = 0; k < n; ++k) {
      std::snprintf(b, sizeof b, "%s%.6g", k ? "," : "", v[k]);
      t += b;
    }
    add("%s=[%s]", what, t.c_str());
  }
  void ints(const char* what, const int* v, int n) {
    std::string t;
    char b[32]{};
    for (int k = 0; k < n; ++k) {
      std::snprintf(b, sizeof b, "%s%d", k ? "," : "", v[k]);
      t += b;
    }
    add("%s=[%s]", what, t.c_str());
  }
  // The error message of a model after a failing call, newlines folded.
  void msg(QRXmodel* m) {
    const char* p = QRXgetmerrormsg(m);
    std::string t = p ? p : "";
    for (char& c : t)
      if (c == '\n' || c == '\t') c = ' ';
    add("msg='%s'", t.c_str());
  }
};

// A fixture that cannot be built ends the run: every later row would mean nothing.
[[noreturn]] void fixture_failed(QRXenv* env, int line) {
  std::fprintf(stderr, "fixture at line %d: %s\n", line, QRXgeterrormsg(env));
  std::exit(3);
}
// Evaluates the call once and reports the line of the builder where the macro stands. The do/while
// wrapper makes it one statement, so it needs its own semicolon. It is for calls that must
// succeed; calls under test go through Out::rc instead.
#define FIXTURE(env, call) \
  do {                     \
    if ((call) != 0) fixture_failed(env, __LINE__); \
  } while (0)

std::string path(const char* name) { return g_dir + "/" + name; }

// Replaces any earlier content of the file. A failure ends the run, since the row would otherwise
// read a missing or stale file and print a misleading result.
void write_text(const char* name, const char* text) {
  std::FILE* f = std::fopen(path(name).c_str(), "w");
  if (!f) {
    std::perror(name);
    std::exit(3);
  }
  std::fputs(text, f);
  std::fclose(f);
}

// FNV-1a of a file's bytes, or -1 when it cannot be read.
long long file_hash(const std::string& p) {
  // Binary mode, so that the bytes hashed are exactly those on disk.
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return -1;
  unsigned long long h = 1469598103934665603ULL;
  int c;
  while ((c = std::fgetc(f)) != EOF) h = (h ^ static_cast<unsigned>(c)) * 1099511628211ULL;
  std::fclose(f);
  // Clearing the top bit keeps the result non-negative, so a real hash can never be mistaken for
  // the -1 of an unreadable file.
  return static_cast<long long>(h & 0x7fffffffffffffffULL);
}

// Turns a failed read into -999, which is then printed like any value. Rows that need to show the
// error code itself call QRXgetintattr directly.
int iattr(QRXmodel* m, const char* name) {
  int v = -999;
  if (QRXgetintattr(m, name, &v) != 0) return -999;
  return v;
}
// Same convention as iattr: an attribute that cannot be read, such as an objective value without a
// solution, appears in the output as -999.
double dattr(QRXmodel* m, const char* name) {
  double v = -999;
  if (QRXgetdblattr(m, name, &v) != 0) return -999;
  return v;
}

// Gives the size of a model in one piece. For the model built by mip() that is vars=4 constrs=2
// qconstrs=1 sos=1 gen=1 nz=5 ints=1, the five nonzeros being two each for x and y and one for z.
void counts(Out& o, QRXmodel* m) {
  o.add("vars=%d constrs=%d qconstrs=%d sos=%d gen=%d nz=%d ints=%d", iattr(m, "NumVars"), iattr(m, "NumConstrs"),
        iattr(m, "NumQConstrs"), iattr(m, "NumSOS"), iattr(m, "NumGenConstrs"), iattr(m, "NumNZs"),
        iattr(m, "NumIntVars"));
}

// Goes on to read status and objective even when the optimize call fails, so the row shows the
// code together with the state the model was left in.
void solve(Out& o, QRXmodel* m) {
  o.rc("optimize", QRXoptimize(m));
  o.add("status=%d", iattr(m, "Status"));
  o.num("obj", dattr(m, "ObjVal"));
}

// max 3x + 2y + 4z  s.t.  r0: x + y + z <= 8,  r1: x - y >= -2,  r2: x + 2z <= 10,
// 0 <= x, y, z <= 10.
QRXmodel* lp(QRXenv* env) {
  double obj[] = {3, 2, 4}, ub[] = {10, 10, 10}, rhs[] = {8, -2, 10};
  char sense[] = {'<', '>', '<'};
  // The matrix is stored by column: column k occupies vlen[k] entries of vind and vval from
  // vbeg[k]. Column y starts at 3 with length 2, so it has 1 in r0 and -1 in r1.
  int vbeg[] = {0, 3, 5}, vlen[] = {3, 2, 2}, vind[] = {0, 1, 2, 0, 1, 0, 2};
  double vval[] = {1, 1, 1, 1, -1, 1, 2};
  const char* vn[] = {"x", "y", "z"};
  const char* cn[] = {"r0", "r1", "r2"};
  QRXmodel* m = nullptr;
  FIXTURE(env, QRXloadmodel(env, &m, "lp", 3, 3, -1, 0.0, obj, sense, rhs, vbeg, vlen, vind, vval, nullptr, ub,
                            nullptr, const_cast<char**>(vn), const_cast<char**>(cn)));
  return m;
}

// A small MIP with a quadratic constraint, a SOS, a general constraint and a
// piecewise-linear objective: min -x - 2y + 0.1w, x + 2y + z <= 9, x - y >= -2,
// x^2 + z^2 <= 20, SOS1 {x, z}, w = max(x, z), y integer.
QRXmodel* mip(QRXenv* env) {
  double obj[] = {-1, -2, 0, 0.1}, ub[] = {4, 3, 5, 10}, rhs[] = {9, -2};
  char sense[] = {'<', '>'}, vtype[] = {'C', 'I', 'C', 'C'};
  // Column w has no entry in the linear rows, so its length is 0 and its start, 5, is one past the
  // last entry.
  int vbeg[] = {0, 2, 4, 5}, vlen[] = {2, 2, 1, 0}, vind[] = {0, 1, 0, 1, 0};
  double vval[] = {1, 1, 2, -1, 1};
  const char* vn[] = {"x", "y", "z", "w"};
  const char* cn[] = {"c0", "c1"};
  QRXmodel* m = nullptr;
  FIXTURE(env, QRXloadmodel(env, &m, "cat", 4, 2, 1, 0.0, obj, sense, rhs, vbeg, vlen, vind, vval, nullptr, ub,
                            vtype, const_cast<char**>(vn), const_cast<char**>(cn)));
  int qr[] = {0, 2}, qc[] = {0, 2};
  double qv[] = {1, 1};
  int types[] = {QRX_SOS_TYPE1}, beg[] = {0}, ind[] = {0, 2}, mx[] = {0, 2};
  // The points px, py give z a cost falling from 0 to -1 at z=2 and then more slowly to -1.5 at
  // z=5.
  double wt[] = {1, 2}, px[] = {0, 2, 5}, py[] = {0, -1, -1.5};
  FIXTURE(env, QRXaddqconstr(m, 0, nullptr, nullptr, 2, qr, qc, qv, '<', 20, "q0"));
  FIXTURE(env, QRXaddsos(m, 1, 2, types, beg, ind, wt));
  FIXTURE(env, QRXaddgenconstrMax(m, "g0", 3, 2, mx, -1e100));
  FIXTURE(env, QRXsetpwlobj(m, 2, 3, px, py));
  // The quadratic constraint, SOS, general constraint and piecewise objective are added after
  // loading; the update makes them part of the model before a row counts or queries them.
  FIXTURE(env, QRXupdatemodel(m));
  return m;
}

// a + b >= 5 with a <= 1 and b <= 1 as rows: infeasible, the IIS is r0, r1, r2.
QRXmodel* infeasible(QRXenv* env) {
  QRXmodel* m = nullptr;
  const char* vn[] = {"a", "b"};
  FIXTURE(env, QRXnewmodel(env, &m, "inf", 2, nullptr, nullptr, nullptr, nullptr, const_cast<char**>(vn)));
  int i01[] = {0, 1}, i0[] = {0}, i1[] = {1};
  double one1[] = {1, 1}, one[] = {1}, pm[] = {1, -1};
  FIXTURE(env, QRXaddconstr(m, 2, i01, one1, '>', 5, "r0"));
  FIXTURE(env, QRXaddconstr(m, 1, i0, one, '<', 1, "r1"));
  FIXTURE(env, QRXaddconstr(m, 1, i1, one, '<', 1, "r2"));
  FIXTURE(env, QRXaddconstr(m, 2, i01, pm, '<', 3, "r3"));
  FIXTURE(env, QRXupdatemodel(m));
  return m;
}

using Derive = int (*)(QRXmodel*, QRXmodel**);

// Runs fn on m, then reports and solves the model it produced. The new model is freed here, while
// m stays with the caller. When fn yields no model, only its code is printed.
void derived(Out& o, QRXmodel* m, Derive fn) {
  QRXmodel* d = nullptr;
  o.rc("rc", fn(m, &d));
  if (!d) return;
  o.add("vars=%d constrs=%d", iattr(d, "NumVars"), iattr(d, "NumConstrs"));
  solve(o, d);
  QRXfreemodel(d);
}

// ---- the rows ----

void r_new_model(QRXenv* env, Out& o) {
  QRXmodel* m = mip(env);
  counts(o, m);
  QRXfreemodel(m);
  QRXmodel* e = nullptr;
  // A model with no name and no variables is the smallest case; its code and its variable count
  // are printed.
  o.rc("empty", QRXnewmodel(env, &e, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr));
  if (e) o.add("vars=%d", iattr(e, "NumVars"));
  QRXfreemodel(e);
}

void r_reset(QRXenv* env, Out& o) {
  QRXmodel* m = lp(env);
  solve(o, m);
  // The first solve gives the reset something to discard. Status and ObjVal are then read before
  // solving again, ObjVal by a direct call so that its return code shows, and the last solve tells
  // whether the model itself survived.
  o.rc("reset", QRXreset(m, 0));
  o.add("status=%d", iattr(m, "Status"));
  double v = 0;
  o.rc("objval", QRXgetdblattr(m, "ObjVal", &v));
  solve(o, m);
  QRXfreemodel(m);
}

void r_free(QRXenv* env, Out& o) {
  QRXmodel* m = lp(env);
  o.rc("free", QRXfreemodel(m));
}

void r_copy(QRXenv* env, Out& o) {
  QRXmodel* m = mip(env);
  // QRXcopymodel returns the model itself instead of a code, so the lambda adapts it to the Derive
  // signature and reports a null result as -1. It captures nothing, which lets it convert to a
  // plain function pointer.
  derived(o, m, [](QRXmodel* from, QRXmodel** out) {
    *out = QRXcopymodel(from);
    return *out ? 0 : -1;
  });
  QRXfreemodel(m);
}
void r_fix(QRXenv* env, Out& o) {
  QRXmodel* m = mip(env);
  // This must come before the optimize call below, because it records what fixing a model without
  // a solution returns. Any model produced is freed inside the lambda and only the code leaves it.
  o.rc("unsolved", [&] { QRXmodel* d = nullptr; int rc = QRXfixmodel(m, &d); QRXfreemodel(d); return rc; }());
  QRXoptimize(m);
  derived(o, m, QRXfixmodel);
  QRXfreemodel(m);
}
void r_relax(QRXenv* env, Out& o) {
  QRXmodel* m = mip(env);
  derived(o, m, QRXrelaxmodel);
  QRXfreemodel(m);
}
void r_presolve(QRXenv* env, Out& o) {
  QRXmodel* m = lp(env);
  derived(o, m, QRXpresolvemodel);
  QRXfreemodel(m);
}
void r_feasibility(QRXenv* env, Out& o) {
  QRXmodel* m = lp(env);
  derived(o, m, QRXfeasibility);
  QRXfreemodel(m);
}
void r_linearize(QRXenv* env, Out& o) {
  QRXmodel* m = mip(env);
  derived(o, m, QRXlinearizemodel);
  QRXfreemodel(m);
}
void r_iismodel(QRXenv* env, Out& o) {
  QRXmodel* m = infeasible(env);
  // The IIS has to be computed first; the next call builds its model from that result.
  o.rc("iis", QRXcomputeIIS(m));
  derived(o, m, QRXiismodel);
  QRXfreemodel(m);
}
void r_single_scenario(QRXenv* env, Out& o) {
  QRXmodel* m = lp(env);
  derived(o, m, QRXsinglescenariomodel);
  QRXfreemodel(m);
}
void r_dual(QRXenv* env, Out& o) {
  QRXmodel* m = lp(env);
  derived(o, m, QRXdualmodel);
  QRXfreemodel(m);
}

// Queues several kinds of change and applies them with a single update, so later changes refer to
// items still pending. The result has 4 variables, 3 constraints and 8 nonzeros: 3 in r0, 3 in r1
// after its new entry, and 2 in r3.
void r_update_block(QRXenv* env, Out& o) {
  QRXmodel* m = lp(env);
  // Index 3 is the variable t added just below; lp() has only 0 to 2. The new row r3 is thus x + t
  // <= 6 and depends on the order of the two add calls.
  int ind[] = {0, 3};
  double val[] = {1, 1};
  // Sets the coefficient of z in r1 to 5. That entry does not exist in lp(), so the change adds a
  // nonzero.
  int c[] = {1}, v[] = {2};
  double cv[] = {5};
  // Index 2 is r2 in the numbering before the update.
  int del[] = {2};
  o.rc("addvar", QRXaddvar(m, 0, nullptr, nullptr, 1, 0, 3, 'C', "t"));
  o.rc("addconstr", QRXaddconstr(m, 2, ind, val, '<', 6, "r3"));
  o.rc("chgcoeffs", QRXchgcoeffs(m, 1, c, v, cv));
  o.rc("ub", QRXsetdblattrelement(m, "UB", 1, 4));
  o.rc("delconstrs", QRXdelconstrs(m, 1, del));
  o.rc("update", QRXupdatemodel(m));
  counts(o, m);
  solve(o, m);
  QRXfreemodel(m);
}

void r_optimize(QRXenv* env, Out& o) {
  // Both models are built before the first pass of the loop, and each is freed at the end of its
  // own pass.
  for (QRXmodel* m : {lp(env), mip(env)}) {
    solve(o, m);
    const int n = iattr(m, "NumVars");
    std::vector<double> x(static_cast<std::size_t>(n));
    o.rc("x", QRXgetdblattrarray(m, "X", 0, n, x.data()));
    o.nums("X", x.data(), n);
    QRXfreemodel(m);
  }
  QRXmodel* m = lp(env);
  // The comma operator guarantees that the solve finishes before IterCount is read. The attribute
  // is a double and is cast to match %d.
  o.add("iters=%d", (QRXoptimize(m), static_cast<int>(dattr(m, "IterCount"))));
  QRXfreemodel(m);
}

void r_write(QRXenv* env, Out& o) {
  QRXmodel* m = lp(env);
  QRXoptimize(m);
  // The suffix serves both as the end of the file name and as the label of the code. The hash
  // follows the code and is -1 if no file could be read.
  for (const char* suffix : {".lp", ".mps", ".sol", ".bas", ".mst"}) {
    std::string p = path((std::string("w") + suffix).c_str());
    o.rc(suffix, QRXwrite(m, p.c_str()));
    o.add("%lld", file_hash(p));
    // Without this, a later run whose write fails could hash the file left by an earlier one and
    // look successful.
    std::remove(p.c_str());
  }
  // No format goes with this suffix in the list above; the row records the code and the message
  // for it.
  o.rc("unknown", QRXwrite(m, path("w.xyz").c_str()));
  o.msg(m);
  QRXfreemodel(m);
}

void r_iis(QRXenv* env, Out& o) {
  QRXmodel* m = infeasible(env);
  o.rc("iis", QRXcomputeIIS(m));
  int v[4] = {};
  o.rc("get", QRXgetintattrarray(m, "IISConstr", 0, 4, v));
  o.ints("IISConstr", v, 4);
  QRXfreemodel(m);
  m = lp(env);
  // The opposite case: lp() has solutions, so there is no infeasible subset to find, and the code
  // shows how that is reported.
  o.rc("feasible", QRXcomputeIIS(m));
  QRXfreemodel(m);
}

void r_feasrelax(QRXenv* env, Out& o) {
  QRXmodel* m = lp(env);
  // With x at least 9, r0 (x + y + z <= 8) is violated by at least 1, while r1 and r2 can still
  // hold, for example at x=9, y=0, z=0. The relaxation therefore has exactly one row it must give
  // way on.
  o.rc("lb", QRXsetdblattrelement(m, "LB", 0, 9));
  double rhspen[] = {1, 1, 1};
  // Starts at a value that no sum of non-negative penalties can take, so an unwritten result
  // stands out.
  double feasobj = -1;
  o.rc("feasrelax", QRXfeasrelax(m, 0, 1, nullptr, nullptr, rhspen, &feasobj));
  o.num("feasobj", feasobj);
  o.add("vars=%d constrs=%d", iattr(m, "NumVars"), iattr(m, "NumConstrs"));
  solve(o, m);
  QRXfreemodel(m);
}

void r_attributes(QRXenv* env, Out& o) {
  QRXmodel* m = lp(env);
  char* name = nullptr;
  o.rc("name", QRXgetstrattr(m, "ModelName", &name));
  o.add("'%s'", name ? name : "");
  o.add("sense=%d", iattr(m, "ModelSense"));
  double v = 0;
  // Read before the solve on purpose, and by a direct call, so that the code for an unavailable
  // value is printed. After the optimize call the same attribute gives 26.
  o.rc("objval unsolved", QRXgetdblattr(m, "ObjVal", &v));
  QRXoptimize(m);
  o.num("objval", dattr(m, "ObjVal"));
  o.rc("set name", QRXsetstrattr(m, "ModelName", "renamed"));
  // The new name is read back only after this update.
  QRXupdatemodel(m);
  o.rc("name", QRXgetstrattr(m, "ModelName", &name));
  o.add("'%s'", name ? name : "");
  int i = 0;
  o.rc("unknown", QRXgetintattr(m, "NoSuchAttr", &i));
  o.msg(m);
  // ObjVal is read as a double elsewhere; asking for it through the integer getter records the
  // code for a type mismatch.
  o.rc("wrong type", QRXgetintattr(m, "ObjVal", &i));
  QRXfreemodel(m);
}

void r_attribute_arrays(QRXenv* env, Out& o) {
  QRXmodel* m = lp(env);
  QRXoptimize(m);
  // All buffers have length 3 because lp() has three variables and three constraints. A larger
  // fixture would need larger buffers here.
  double d[3]{};
  int b[3]{};
  char s[3]{};
  char* names[3] = {};
  for (const char* a : {"X", "RC", "UB"}) {
    o.rc(a, QRXgetdblattrarray(m, a, 0, 3, d));
    o.nums(a, d, 3);
  }
  o.rc("Pi", QRXgetdblattrarray(m, "Pi", 0, 3, d));
  o.nums("Pi", d, 3);
  o.rc("VBasis", QRXgetintattrarray(m, "VBasis", 0, 3, b));
  o.ints("VBasis", b, 3);
  o.rc("Sense", QRXgetcharattrarray(m, "Sense", 0, 3, s));
  // The precision is required: the three characters fill the array and leave no room for a
  // terminator.
  o.add("%.3s", s);
  o.rc("VarName", QRXgetstrattrarray(m, "VarName", 0, 3, names));
  for (char* n : names) o.add("%s", n ? n : "-");
  // The values come back in the order of the list, z first and then x, not in index order.
  int list[] = {2, 0};
  o.rc("list", QRXgetdblattrlist(m, "X", 2, list, d));
  o.nums("X[2,0]", d, 2);
  // Starting at 2, five entries would reach index 6, past the last variable, so only the code is
  // printed.
  o.rc("out of range", QRXgetdblattrarray(m, "X", 2, 5, d));
  o.rc("prefetch", QRXprefetchattr(m, "Slack"));
  o.rc("Slack", QRXgetdblattrarray(m, "Slack", 0, 3, d));
  o.nums("Slack", d, 3);
  QRXfreemodel(m);
}

void r_error_text(QRXenv* env, Out& o) {
  QRXmodel* m = lp(env);
  double v = 0;
  // Row 7 does not exist in a model with three rows. Each failing call is followed at once by msg,
  // before the next failure can replace the text.
  o.rc("coeff", QRXgetcoeff(m, 7, 0, &v));
  o.msg(m);
  o.rc("attr", QRXgetdblattr(m, "Pi", &v));
  o.msg(m);
  QRXfreemodel(m);
}

void r_parameters(QRXenv* env, Out& o) {
  QRXmodel* m = lp(env);
  // The parameters are set on the environment obtained from the model, not on the one passed in,
  // because the solve at the end is made on this model.
  QRXenv* e = QRXgetenv(m);
  int v = 0;
  o.rc("set", QRXsetintparam(e, "Method", 1));
  o.rc("get", QRXgetintparam(e, "Method", &v));
  o.add("Method=%d", v);
  // The rejected value comes after a valid one, and the error text is taken from the environment,
  // since parameter calls report there and not on the model.
  o.rc("too big", QRXsetintparam(e, "Method", 99));
  o.add("msg='%s'", QRXgeterrormsg(e));
  o.rc("unknown", QRXsetintparam(e, "NoSuchParam", 1));
  o.rc("dbl", QRXsetdblparam(e, "FeasibilityTol", 1e-7));
  o.rc("str", QRXsetstrparam(e, "LogFile", ""));
  solve(o, m);
  QRXfreemodel(m);
}

void r_reset_params(QRXenv* env, Out& o) {
  QRXmodel* m = lp(env);
  QRXenv* e = QRXgetenv(m);
  int v = 0;
  o.rc("set", QRXsetintparam(e, "Method", 1));
  o.rc("reset", QRXresetparams(e));
  o.rc("get", QRXgetintparam(e, "Method", &v));
  o.add("Method=%d", v);
  o.rc("get", QRXgetintparam(e, "OutputFlag", &v));
  o.add("OutputFlag=%d", v);
  // main sets OutputFlag to 0 before starting, and the reset may undo that. It is printed first
  // and then set to 0 again, so that solver log lines cannot mix with the rows on standard output.
  QRXsetintparam(e, "OutputFlag", 0);
  solve(o, m);
  QRXfreemodel(m);
}

void r_coeff(QRXenv* env, Out& o) {
  QRXmodel* m = lp(env);
  double v = -1;
  o.rc("coeff", QRXgetcoeff(m, 1, 1, &v));
  o.num("r1,y", v);
  // y has no entry in r2, so the answer should be 0. Because v still holds the -1 of r1,y, a call
  // that wrote nothing would be visible.
  o.rc("zero", QRXgetcoeff(m, 2, 1, &v));
  o.num("r2,y", v);
  o.rc("bad", QRXgetcoeff(m, 0, 9, &v));
  QRXfreemodel(m);
}

void r_constrs(QRXenv* env, Out& o) {
  QRXmodel* m = lp(env);
  // Seven is the number of nonzeros in lp(), the most a query over all three rows can return.
  int nz = 0, beg[3]{}, ind[7]{};
  double val[7]{};
  // Returns the matrix by row, although it was loaded by column. With 3, 2 and 2 entries in the
  // rows, they begin at 0, 3 and 5.
  o.rc("rows", QRXgetconstrs(m, &nz, beg, ind, val, 0, 3));
  o.ints("beg", beg, 3);
  o.ints("ind", ind, nz);
  o.nums("val", val, nz);
  // Null arrays ask only for the number of nonzeros. Rows 1 and 2 hold two each, which makes 4.
  o.rc("count only", QRXgetconstrs(m, &nz, nullptr, nullptr, nullptr, 1, 2));
  o.add("nz=%d", nz);
  // Four rows from row 2 on would run past the last one, so only the code is kept.
  o.rc("bad", QRXgetconstrs(m, &nz, beg, ind, val, 2, 4));
  QRXfreemodel(m);
}

void r_vars(QRXenv* env, Out& o) {
  QRXmodel* m = lp(env);
  int nz = 0, beg[3]{}, ind[7]{};
  double val[7]{};
  o.rc("cols", QRXgetvars(m, &nz, beg, ind, val, 0, 3));
  o.ints("beg", beg, 3);
  o.ints("ind", ind, nz);
  o.nums("val", val, nz);
  size_t xnz = 0;
  // The variant with a size_t count, here for the columns x and y: 3 + 2 = 5 nonzeros. The count
  // is cast to int to match %d.
  o.rc("count only", QRXXgetvars(m, &xnz, nullptr, nullptr, nullptr, 0, 2));
  o.add("nz=%d", static_cast<int>(xnz));
  QRXfreemodel(m);
}

void r_sos(QRXenv* env, Out& o) {
  QRXmodel* m = mip(env);
  int n = 0, type[1]{}, beg[1]{}, ind[2]{};
  double w[2]{};
  // Set 0 is the SOS1 over x and z, so the index and weight buffers need two places each.
  o.rc("sos", QRXgetsos(m, &n, type, beg, ind, w, 0, 1));
  o.add("members=%d type=%d", n, type[0]);
  o.ints("ind", ind, n);
  o.nums("w", w, n);
  o.rc("bad", QRXgetsos(m, &n, type, beg, ind, w, 1, 1));
  QRXfreemodel(m);
}

// Adds -x^2 + 0.5xy - 2z^2 to the linear objective, reads the three terms back into buffers with
// room for four, and then solves the changed model.
void r_q(QRXenv* env, Out& o) {
  QRXmodel* m = lp(env);
  int qr[] = {0, 0, 2}, qc[] = {0, 1, 2};
  double qv[] = {-1, 0.5, -2};
  o.rc("add", QRXaddqpterms(m, 3, qr, qc, qv));
  QRXupdatemodel(m);
  int n = 0, r[4]{}, c[4]{};
  double v[4]{};
  o.rc("q", QRXgetq(m, &n, r, c, v));
  o.ints("rows", r, n);
  o.ints("cols", c, n);
  o.nums("vals", v, n);
  solve(o, m);
  QRXfreemodel(m);
}

void r_qconstr(QRXenv* env, Out& o) {
  QRXmodel* m = mip(env);
  // The counts start at -1 so that an unwritten count differs from a true zero. q0 has no linear
  // part and two quadratic terms, x^2 and z^2.
  int nl = -1, nq = -1, qr[2]{}, qc[2]{};
  double qv[2]{};
  o.rc("linear only", QRXgetqconstr(m, 0, &nl, nullptr, nullptr, &nq, nullptr, nullptr, nullptr));
  o.add("nl=%d nq=%d", nl, nq);
  o.rc("all", QRXgetqconstr(m, 0, &nl, nullptr, nullptr, &nq, qr, qc, qv));
  o.ints("rows", qr, nq);
  o.ints("cols", qc, nq);
  o.nums("vals", qv, nq);
  o.rc("bad", QRXgetqconstr(m, 3, &nl, nullptr, nullptr, &nq, nullptr, nullptr, nullptr));
  QRXfreemodel(m);
}

void r_by_name(QRXenv* env, Out& o) {
  QRXmodel* m = mip(env);
  // The start value -5 is no valid index. i is not set again between lookups, so after a missing
  // name it prints whatever the call left or wrote there.
  int i = -5;
  o.rc("var", QRXgetvarbyname(m, "z", &i));
  o.add("z=%d", i);
  o.rc("constr", QRXgetconstrbyname(m, "c1", &i));
  o.add("c1=%d", i);
  o.rc("qconstr", QRXgetqconstrbyname(m, "q0", &i));
  o.add("q0=%d", i);
  o.rc("missing", QRXgetvarbyname(m, "nope", &i));
  o.add("nope=%d", i);
  o.rc("missing constr", QRXgetconstrbyname(m, "nope", &i));
  o.add("nope=%d", i);
  QRXfreemodel(m);
}

// Unlike QRXfixmodel, which hands back a second model, this conversion changes m itself. The
// unsolved attempt therefore has to come first, and the counts afterwards are read from the same
// model.
void r_convert_to_fixed(QRXenv* env, Out& o) {
  QRXmodel* m = mip(env);
  o.rc("unsolved", QRXconverttofixed(m));
  QRXoptimize(m);
  o.rc("convert", QRXconverttofixed(m));
  o.add("sos=%d gen=%d ints=%d vars=%d constrs=%d", iattr(m, "NumSOS"), iattr(m, "NumGenConstrs"),
        iattr(m, "NumIntVars"), iattr(m, "NumVars"), iattr(m, "NumConstrs"));
  solve(o, m);
  QRXfreemodel(m);
}

// What a conversion to fixed form leaves alone stays on the model, and a change queued
// before it is part of the model converted.
void r_convert_keeps_the_rest(QRXenv* env, Out& o) {
  QRXmodel* m = mip(env);
  QRXoptimize(m);
  // Deliberately not followed by an update, so the rename of z is still queued when the conversion
  // starts. Reading the name further down shows whether it was kept.
  o.rc("queue", QRXsetstrattrelement(m, "VarName", 2, "zz"));
  o.rc("convert", QRXconverttofixed(m));
  double lb[4]{}, ub[4]{}, slack = -999;
  o.rc("LB", QRXgetdblattrarray(m, "LB", 0, 4, lb));
  o.nums("LB", lb, 4);
  o.rc("UB", QRXgetdblattrarray(m, "UB", 0, 4, ub));
  o.nums("UB", ub, 4);
  counts(o, m);
  char* text = nullptr;
  o.rc("ModelName", QRXgetstrattr(m, "ModelName", &text));
  o.add("'%s'", text ? text : "");
  // Cleared before each read, so a failing call prints an empty text and not the previous one.
  text = nullptr;
  o.rc("VarName", QRXgetstrattrelement(m, "VarName", 2, &text));
  o.add("'%s'", text ? text : "");
  text = nullptr;
  o.rc("QCName", QRXgetstrattrelement(m, "QCName", 0, &text));
  o.add("'%s'", text ? text : "");
  solve(o, m);
  o.rc("QCSlack", QRXgetdblattrelement(m, "QCSlack", 0, &slack));
  o.num("QCSlack", slack);
  QRXfreemodel(m);
  // A continuous model with a quadratic constraint is left as it was.
  QRXmodel* q = lp(env);
  // The added constraint is x^2 <= 16, which still admits the optimum 26, for example at x=4, y=1,
  // z=3.
  int qr[] = {0}, qc[] = {0};
  double qv[] = {1};
  FIXTURE(env, QRXaddqconstr(q, 0, nullptr, nullptr, 1, qr, qc, qv, '<', 16, "qx"));
  QRXoptimize(q);
  o.rc("continuous", QRXconverttofixed(q));
  counts(o, q);
  slack = -999;
  // No solve lies between the conversion and this read, so the value can only come from the solve
  // before it.
  o.rc("QCSlack", QRXgetdblattrarray(q, "QCSlack", 0, 1, &slack));
  o.num("QCSlack", slack);
  QRXfreemodel(q);
}

void r_mip_start_file(QRXenv* env, Out& o) {
  QRXmodel* m = mip(env);
  // The file mixes a comment line, two variables of the model and a name it does not have; z and w
  // are not mentioned. The start x=1, y=2 is feasible but far from the optimum: with w=1 it gives
  // -4.9 against -8.7.
  write_text("s.mst", "# start\nx 1\ny 2\nnope 7\n");
  o.rc("read", QRXread(m, path("s.mst").c_str()));
  QRXupdatemodel(m);
  double s[4]{};
  o.rc("Start", QRXgetdblattrarray(m, "Start", 0, 4, s));
  o.nums("Start", s, 4);
  // The value is a word instead of a number. The solve that follows shows that the model is still
  // usable after the failed read.
  write_text("bad.mst", "x one\n");
  o.rc("bad", QRXread(m, path("bad.mst").c_str()));
  solve(o, m);
  QRXfreemodel(m);
}

void r_priority_file(QRXenv* env, Out& o) {
  QRXmodel* m = mip(env);
  // The names are listed against index order, so the output shows that priorities are matched by
  // name: 2 belongs to x and 5 to y.
  write_text("p.ord", "y 5\nx 2\n");
  o.rc("read", QRXread(m, path("p.ord").c_str()));
  QRXupdatemodel(m);
  int p[4]{};
  o.rc("BranchPriority", QRXgetintattrarray(m, "BranchPriority", 0, 4, p));
  o.ints("BranchPriority", p, 4);
  QRXfreemodel(m);
}

void r_hint_file(QRXenv* env, Out& o) {
  QRXmodel* m = mip(env);
  // Each line has a name, a value and a priority, and the last names an unknown variable. The
  // hints y=1 and z=2.5 disagree with the optimum y=3, z=0, so the solve also shows that they do
  // not bind the result.
  write_text("h.hnt", "y 1 3\nz 2.5 1\nnope 1 1\n");
  o.rc("read", QRXread(m, path("h.hnt").c_str()));
  QRXupdatemodel(m);
  double v[4]{};
  int p[4]{};
  o.rc("VarHintVal", QRXgetdblattrarray(m, "VarHintVal", 0, 4, v));
  o.nums("VarHintVal", v, 4);
  o.rc("VarHintPri", QRXgetintattrarray(m, "VarHintPri", 0, 4, p));
  o.ints("VarHintPri", p, 4);
  solve(o, m);
  QRXfreemodel(m);
}

void r_basis_file(QRXenv* env, Out& o) {
  {
    // The file's basis replaces one set before it and not yet sent.
    QRXmodel* q = lp(env);
    // Set without an update, so both arrays are still pending when the file is read.
    int slackv[3] = {-1, -1, -1}, slackc[3] = {0, 0, 0};
    o.rc("set VBasis", QRXsetintattrarray(q, "VBasis", 0, 3, slackv));
    o.rc("set CBasis", QRXsetintattrarray(q, "CBasis", 0, 3, slackc));
    write_text("w.bas", "NAME lp\n XL x  r0\n XU z  r2\n BS y\nENDATA\n");
    o.rc("read over", QRXread(q, path("w.bas").c_str()));
    solve(o, q);
    o.add("iters=%d", static_cast<int>(dattr(q, "IterCount")));
    QRXfreemodel(q);
  }
  QRXmodel* m = lp(env);
  // The optimal basis of lp: x, y, z basic with r0 and r2 nonbasic; y is basic at 3.
  write_text("b.bas", "NAME lp\n XL x  r0\n XU z  r2\n BS y\nENDATA\n LL x\n");
  o.rc("read", QRXread(m, path("b.bas").c_str()));
  QRXupdatemodel(m);
  // The value -7 marks entries that a failed or partial read did not fill.
  int vb[3] = {-7, -7, -7}, cb[3] = {-7, -7, -7};
  o.rc("VBasis", QRXgetintattrarray(m, "VBasis", 0, 3, vb));
  o.ints("VBasis", vb, 3);
  o.rc("CBasis", QRXgetintattrarray(m, "CBasis", 0, 3, cb));
  o.ints("CBasis", cb, 3);
  solve(o, m);
  o.add("iters=%d", static_cast<int>(dattr(m, "IterCount")));
  // Unknown names change nothing and say which name it was.
  write_text("bad.bas", "NAME lp\n UL y\n XL x  nosuchrow\nENDATA\n");
  o.rc("unknown row", QRXread(m, path("bad.bas").c_str()));
  o.msg(m);
  write_text("bad2.bas", " UL nosuchvar\n");
  o.rc("unknown var", QRXread(m, path("bad2.bas").c_str()));
  o.msg(m);
  QRXupdatemodel(m);
  o.rc("VBasis", QRXgetintattrarray(m, "VBasis", 0, 3, vb));
  o.ints("VBasis", vb, 3);
  // A basis that takes effect: y at its upper bound, x basic for r1 (an XU line), z at
  // its lower bound (LL).
  write_text("c.bas", " UL y\n XU x  r1\n LL z\n");
  o.rc("read", QRXread(m, path("c.bas").c_str()));
  QRXupdatemodel(m);
  o.rc("VBasis", QRXgetintattrarray(m, "VBasis", 0, 3, vb));
  o.ints("VBasis", vb, 3);
  o.rc("CBasis", QRXgetintattrarray(m, "CBasis", 0, 3, cb));
  o.ints("CBasis", cb, 3);
  solve(o, m);
  QRXfreemodel(m);
}

// All three requests are made while no solve is running. The solves after the first two show
// whether a request made beforehand affects the next one.
void r_terminate(QRXenv* env, Out& o) {
  QRXmodel* m = lp(env);
  QRXterminate(m);
  solve(o, m);
  QRXcbproceed(m);
  solve(o, m);
  o.rc("stop one objective", QRXcbstoponemultiobj(m, nullptr, 0));
  QRXfreemodel(m);
}

void r_live_param(QRXenv* env, Out& o) {
  QRXmodel* m = mip(env);
  QRXenv* e = QRXgetenv(m);
  o.rc("async", QRXoptimizeasync(m));
  // One of the limits a running solve takes; others wait for its end.
  o.rc("time limit", QRXsetdblparam(e, "TimeLimit", 100));
  // The asynchronous solve must be finished before its status and objective are read and before
  // the model is freed. The parameter is read back after this point as well, to show the value
  // that remained.
  o.rc("sync", QRXsync(m));
  o.add("status=%d", iattr(m, "Status"));
  o.num("obj", dattr(m, "ObjVal"));
  double t = 0;
  QRXgetdblparam(e, "TimeLimit", &t);
  o.num("TimeLimit", t);
  QRXfreemodel(m);
}

void r_available(QRXenv* env, Out& o) {
  QRXmodel* m = lp(env);
  // The same attribute is asked for before and after the solve, next to one that depends only on
  // the model and one that does not exist.
  o.add("X before=%d", QRXisattravailable(m, "X"));
  o.add("NumVars=%d", QRXisattravailable(m, "NumVars"));
  QRXoptimize(m);
  o.add("X after=%d", QRXisattravailable(m, "X"));
  o.add("unknown=%d", QRXisattravailable(m, "NoSuchAttr"));
  QRXfreemodel(m);
}

void r_solver_envs(QRXenv* env, Out& o) {
  QRXmodel* m = lp(env);
  QRXenv* c = QRXgetconcurrentenv(m, 0);
  o.add("concurrent=%d", c != nullptr);
  if (c) o.rc("set", QRXsetintparam(c, "Method", 1));
  // Only whether a pointer came back is printed, because addresses differ from run to run.
  o.add("bad=%d", QRXgetconcurrentenv(m, -1) != nullptr);
  solve(o, m);
  // Solving before and after the discard compares the model with and without the extra
  // environment. The pointer c is not used past this line.
  QRXdiscardconcurrentenvs(m);
  solve(o, m);
  QRXfreemodel(m);
}

void r_multiobj_envs(QRXenv* env, Out& o) {
  QRXmodel* m = lp(env);
  // The first objective is x + y and the second is z, so together they cover the variables of lp()
  // without overlap.
  int i0[] = {0, 1}, i1[] = {2};
  double v0[] = {1, 1}, v1[] = {1};
  o.rc("obj0", QRXsetobjectiven(m, 0, 2, 1, 0, 0, "first", 0, 2, i0, v0));
  o.rc("obj1", QRXsetobjectiven(m, 1, 1, 1, 0, 0, "second", 0, 1, i1, v1));
  QRXupdatemodel(m);
  QRXenv* e = QRXgetmultiobjenv(m, 0);
  o.add("env0=%d", e != nullptr);
  if (e) o.rc("set", QRXsetintparam(e, "Method", 0));
  // Only objectives 0 and 1 are defined, so index 5 asks for an environment that has no objective.
  o.add("env5=%d", QRXgetmultiobjenv(m, 5) != nullptr);
  solve(o, m);
  QRXdiscardmultiobjenvs(m);
  solve(o, m);
  QRXfreemodel(m);
}

void r_tuning(QRXenv* env, Out& o) {
  QRXmodel* m = lp(env);
  QRXenv* e = QRXgetenv(m);
  // A short time limit, a single trial and no output keep the row quick and its line free of
  // tuning messages.
  QRXsetdblparam(e, "TuneTimeLimit", 2);
  QRXsetintparam(e, "TuneTrials", 1);
  QRXsetintparam(e, "TuneOutput", 0);
  o.rc("tune log before", [&] { char* l = nullptr; return QRXgettunelog(m, 0, &l); }());
  o.rc("tune result before", QRXgettuneresult(m, 0));
  o.rc("tune", QRXtunemodel(m));
  const int n = iattr(m, "TuneResultCount");
  // How many results a time-limited tuning finds can vary, so the row prints only whether there
  // are any. The log is treated the same way.
  o.add("results=%d", n > 0);
  char* log = nullptr;
  o.rc("tune log", QRXgettunelog(m, 0, &log));
  o.add("log=%d", log != nullptr && log[0] != '\0');
  // Results are numbered from 0, so index n is the first one past the end.
  o.rc("tune log past", QRXgettunelog(m, n, &log));
  o.rc("fix", QRXfixtuneparam(e, "Method"));
  o.rc("fix unknown", QRXfixtuneparam(e, "NoSuchParam"));
  QRXenv* t = QRXgettuneenv(e, 0);
  o.add("tune env=%d", t != nullptr);
  if (t) o.rc("set", QRXsetintparam(t, "Method", 1));
  QRXdiscardtuneenvs(e);
  QRXmodel* two[] = {m, m};
  // Passes a count of 0 with a filled array, so the call is made with no models to work on.
  o.rc("tune models", QRXtunemodels(env, 0, two));
  QRXfreemodel(m);
}

void r_tune_result(QRXenv* env, Out& o) {
  QRXmodel* m = lp(env);
  QRXenv* e = QRXgetenv(m);
  QRXsetdblparam(e, "TuneTimeLimit", 2);
  QRXsetintparam(e, "TuneTrials", 1);
  QRXsetintparam(e, "TuneOutput", 0);
  QRXtunemodel(m);
  // Prints only the code, since the parameters that tuning settles on can differ between runs.
  o.rc("tune result", QRXgettuneresult(m, 0));
  QRXfreemodel(m);
}

void r_pwlobj(QRXenv* env, Out& o) {
  QRXmodel* m = mip(env);
  int n = 0;
  double x[3]{}, y[3]{};
  o.rc("pwl", QRXgetpwlobj(m, 2, &n, x, y));
  o.nums("x", x, n);
  o.nums("y", y, n);
  // x has an ordinary linear cost and no piecewise one; the count printed next shows what is
  // returned in that case.
  o.rc("none", QRXgetpwlobj(m, 0, &n, x, y));
  o.add("n=%d", n);
  QRXfreemodel(m);
}

void r_genconstr(QRXenv* env, Out& o) {
  QRXmodel* m = mip(env);
  int res = -1, n = -1, vars[2]{};
  double c = 0;
  // g0 is w = max(x, z): the result variable is 3, the operands are 0 and 2, and the constant is
  // the -1e100 given when it was built.
  o.rc("max", QRXgetgenconstrMax(m, 0, &res, &n, vars, &c));
  o.add("res=%d", res);
  o.ints("vars", vars, n);
  o.num("constant", c);
  int a = 0, b = 0;
  // Constraint 0 exists but is a maximum, so reading it as an absolute value records the code for
  // the wrong kind.
  o.rc("wrong type", QRXgetgenconstrAbs(m, 0, &a, &b));
  o.rc("bad", QRXgetgenconstrMax(m, 4, &res, &n, nullptr, &c));
  QRXfreemodel(m);
}

void r_json(QRXenv* env, Out& o) {
  QRXmodel* m = lp(env);
  char* j = nullptr;
  o.rc("unsolved", QRXgetjsonsolution(m, &j));
  QRXfree(j);
  // Cleared after the free, so that if the second call fails without writing it, the pointer just
  // released is neither searched nor freed again.
  j = nullptr;
  QRXoptimize(m);
  o.rc("json", QRXgetjsonsolution(m, &j));
  // The run time differs: only the solution's own fields are compared.
  for (const char* key : {"\"Status\"", "\"ObjVal\"", "\"Vars\""}) {
    const char* p = j ? std::strstr(j, key) : nullptr;
    // Prints from the key up to the next comma or closing brace, so for "Vars" only the start of
    // the list appears. A missing key prints a dash, for which the length is 1.
    const int n = p ? static_cast<int>(std::strcspn(p, ",}")) : 1;
    o.add("%.*s", n, p ? p : "-");
  }
  QRXfree(j);
  QRXfreemodel(m);
}

// A solve recorded: the recording asks a server for its core counts first.
void r_recording(QRXenv*, Out& o) {
  QRXenv* env = nullptr;
  // The row needs an environment of its own, because Record is set between creating and starting
  // it, and the shared one is already started. If none can be created, the row prints an empty
  // result.
  if (QRXemptyenv(&env) != 0) return;
  QRXsetintparam(env, "OutputFlag", 0);
  QRXsetintparam(env, "Threads", 1);
  QRXsetintparam(env, "Record", 1);
  // Repeats the server settings made in main, so that this solve runs in the same place as the
  // other rows.
  if (!g_url.empty()) {
    QRXsetstrparam(env, "ComputeServer", g_url.c_str());
    QRXsetstrparam(env, "ServerPassword", g_password.c_str());
  }
  o.rc("start", QRXstartenv(env));
  QRXmodel* m = lp(env);
  solve(o, m);
  QRXfreemodel(m);
  QRXfreeenv(env);
}

// Pairs a label with a function that receives the started environment and the line to fill. The
// label is printed in the output and is also what the ROW argument is matched against.
struct RowDef {
  const char* name;
  void (*run)(QRXenv*, Out&);
};

// Named by the routine that carries each operation to a server.
constexpr RowDef kRows[] = {
    {"03 new model", r_new_model},
    {"04 reset", r_reset},
    {"05 free model", r_free},
    {"06 copy", r_copy},
    {"06 fixed", r_fix},
    {"06 relaxed", r_relax},
    {"06 presolved", r_presolve},
    {"06 feasibility", r_feasibility},
    {"06 linearized", r_linearize},
    {"06 IIS model", r_iismodel},
    {"06 single scenario", r_single_scenario},
    {"06 dual", r_dual},
    {"07-08 update block", r_update_block},
    {"09 optimize", r_optimize},
    {"10 write", r_write},
    {"11 IIS", r_iis},
    {"12 feasibility relaxation", r_feasrelax},
    {"13 attributes", r_attributes},
    {"14-73 attribute arrays", r_attribute_arrays},
    {"15 error text", r_error_text},
    {"16 parameters", r_parameters},
    {"17 reset parameters", r_reset_params},
    {"18 coefficient", r_coeff},
    {"19 constraints", r_constrs},
    {"20 variables", r_vars},
    {"21 SOS", r_sos},
    {"22 quadratic objective", r_q},
    {"23 quadratic constraint", r_qconstr},
    {"24-25-70 by name", r_by_name},
    {"26 convert to fixed", r_convert_to_fixed},
    {"26 convert to fixed keeps the rest", r_convert_keeps_the_rest},
    {"27 MIP start file", r_mip_start_file},
    {"28 priority file", r_priority_file},
    {"30-62-77 requests outside a job", r_terminate},
    {"31 live parameter", r_live_param},
    {"32 attribute available", r_available},
    {"33-37-39-71-72-78 tuning", r_tuning},
    {"34-35 concurrent environments", r_solver_envs},
    {"36 tuning result", r_tune_result},
    {"38 basis file", r_basis_file},
    {"56 piecewise-linear objective", r_pwlobj},
    {"57 hint file", r_hint_file},
    {"58 recording a solve", r_recording},
    {"59 general constraint", r_genconstr},
    {"60-61 multi-objective environments", r_multiobj_envs},
    {"69 JSON solution", r_json},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [URL [ROW]]\n", argv[0]);
    return 2;
  }
  // Handled before any environment is created, so listing the names needs neither a directory nor
  // a server.
  if (std::strcmp(argv[1], "--rows") == 0) {
    for (const RowDef& r : kRows) std::printf("%s\n", r.name);
    return 0;
  }
  g_dir = argv[1];
  // An empty URL counts as local, which allows a row filter to be given without a server.
  const char* url = argc > 2 && argv[2][0] ? argv[2] : nullptr;
  const char* only = argc > 3 ? argv[3] : "";
  QRXenv* env = nullptr;
  // The environment is created empty so that the parameters below, including the server ones, are
  // in place before QRXstartenv uses them.
  if (QRXemptyenv(&env) != 0) return 1;
  QRXsetintparam(env, "OutputFlag", 0);
  QRXsetintparam(env, "Threads", 1);
  if (url) {
    g_url = url;
    // Reads one line without its newline. The global copy is kept because r_recording has to open
    // a second connection.
    std::getline(std::cin, g_password);
    QRXsetstrparam(env, "ComputeServer", url);
    QRXsetstrparam(env, "ServerPassword", g_password.c_str());
  }
  // Recordings are written to the working directory.
  if (chdir(g_dir.c_str()) != 0) {
    std::perror(g_dir.c_str());
    return 1;
  }
  if (int rc = QRXstartenv(env); rc != 0) {
    std::fprintf(stderr, "start: %d %s\n", rc, QRXgeterrormsg(env));
    return 1;
  }
  for (const RowDef& r : kRows) {
    // Matches by prefix: "26" selects both conversion rows and "06" the whole group of derived
    // models. An empty filter has length 0 and matches every row; one that matches nothing prints
    // nothing and still returns 0.
    if (std::strncmp(r.name, only, std::strlen(only)) != 0) continue;
    Out o;
    r.run(env, o);
    std::printf("%s\t%s\n", r.name, o.s.c_str());
    // Flushed row by row, so that the finished rows are not lost if a later one crashes.
    std::fflush(stdout);
  }
  QRXfreeenv(env);
  return 0;
}
