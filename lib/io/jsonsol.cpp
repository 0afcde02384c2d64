// JSON solution documents and JSON file loading.
#include "io/jsonsol.h"
#include "runtime/status.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "io/fopen.h"
#include "io/gfile.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/names.h"
#include "model/query.h"
#include "quorix_c.h"
#include "remote/rpcjson.h"
#include "runtime/errors.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/misc_locale.h"
#include "runtime/param.h"

namespace {

// Produces JSON text in pieces through one stream object, either by building a solution document
// from an optimized model or by reading a file. A stream is created, opened with kind 1 (path) or
// 2 (model), asked for pieces until State leaves 1, and freed. All pieces share one TextBuffer, so
// a piece is valid only until the next is requested. kPiece is the buffer's first size and the
// fill level at which a document piece is cut: building stops after the entry that brings Used to
// 16384 or more, so a piece can be longer than that.
constexpr std::uint64_t kPiece = 16384;
constexpr int kParSolutionNumber = param_row("SolutionNumber");
constexpr int kParObjNumber = param_row("ObjNumber");
constexpr int kParScenarioNumber = param_row("ScenarioNumber");
constexpr int kParDetail = param_row("JSONSolDetail");

// Empties the buffer but keeps its allocation. The rule the formatter relies on starts here: Pos
// is Text + Used, and Used + Room + 1 equals Cap, the one being the terminating NUL.
void text_clear(TextBuffer* b) {
  b->Used = 0;
  b->Pos = b->Text;
  b->Room = b->Cap - 1;
  b->Text[0] = '\0';
}

// A read that may fail without the failure showing: the message recorded by the
// getter is put back as it was.
class QuietRead {
 public:
  explicit QuietRead(SolverEnv* env) : env_(env) { code_ = errors_copy(env, text_, sizeof text_); }
  // Runs after the return expression of the getter has been evaluated, so the result survives
  // while the message of a failed query is replaced by the earlier one.
  ~QuietRead() { errors_restore(env_, code_, text_); }
 private:
  SolverEnv* env_;
  int code_;
  char text_[512];
};

// Reads a double attribute that the model may not have. False means it was not available, and the
// environment's error state is then as it was before the call.
bool opt_dbl(SolverModel* m, const char* name, double* v) {
  QuietRead q(m->Env);
  return query_get_attr(m, name, kAttrDbl, v) == 0;
}
bool opt_int(SolverModel* m, const char* name, int* v) {
  QuietRead q(m->Env);
  return query_get_attr(m, name, kAttrInt, v) == 0;
}
// The attribute type follows from T: int arrays are queried as kAttrInt, everything else as
// kAttrDbl. A length of 0 counts as read without asking the model, so a model without rows still
// gets true here.
template <class T>
bool opt_array(SolverModel* m, const char* name, int len, T* out) {
  if (len == 0) return true;
  QuietRead q(m->Env);
  return query_get_attr_array(m, name, std::is_same_v<T, int> ? kAttrInt : kAttrDbl, 0, len, nullptr, out) == 0;
}

// Turns a failed quiet read of a required attribute into a reported error. It has to run after the
// QuietRead has ended, or the restore would overwrite this message.
int missing(SolverEnv* env, const char* name) {
  errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Could not retrieve attribute `%s`", name);
  return QRX_ERROR_INVALID_ARGUMENT;
}

// Sets an int parameter without logging for the life of the object.
class ParamScope {
 public:
  // Takes the parameter's present value from the caller and changes nothing until set() is called.
  // The name pointer is kept, not copied, so it must outlive the object; the callers pass
  // literals.
  ParamScope(SolverEnv* env, const char* name, int row_value) : env_(env), name_(name), old_(row_value) {}
  // Puts the old value back on every way out of the scope, including the early error returns
  // inside the loops that step through solutions, objectives or scenarios.
  ~ParamScope() { param_set_int_core(env_, name_, old_, 1); }
  void set(int v) { param_set_int_core(env_, name_, v, 1); }
 private:
  SolverEnv* env_;
  const char* name_;
  int old_;
};

}  // namespace

// Values of one document, read when the stream enters the variables.
struct JsonDocCache {
  SolverEnv* Env;
  // N, M and Q are the numbers of variables, linear constraints and quadratic constraints when the
  // document was started. D is the JSONSolDetail setting at that time; Tagged is 1 if the model
  // has at least one tag.
  int D, Mip, SolCount, NumScen, Tagged, N, M, Q;
  double Sense;
  // ScenX and Xn hold one block of N values per scenario or solution, so variable j of block k is
  // at k * N + j. With N = 10, variable 3 of scenario 2 is element 23.
  EnvBuffer<double> X, RC, UnbdRay, ScenX, Xn, Slack, Pi, Farkas, QCSlack, QCPi;
  EnvBuffer<int> VBasis, CBasis;
  // One flag per scenario, telling whether its block in ScenX could be read.
  EnvBuffer<unsigned char> ScenOk;
  // Tell which optional arrays were read. Members whose flag is false are left out of the entries
  // instead of being written as zeros.
  bool HasRC, HasVBasis, HasUnbd, HasPi, HasCBasis, HasFarkas, HasQCPi;
};

// Allocates the header and the first kPiece bytes separately. If the second allocation fails the
// header is released again, and *out stays null on any failure.
int jsonsol_new_text(SolverEnv* env, TextBuffer** out) {
  if (!env || !out) return QRX_ERROR_INVALID_ARGUMENT;
  *out = nullptr;
  auto* b = static_cast<TextBuffer*>(malloc_calloc(env, 1, sizeof(TextBuffer)));
  if (!b) return QRX_ERROR_OUT_OF_MEMORY;
  b->Env = env;
  b->Cap = kPiece;
  b->Text = static_cast<char*>(malloc_calloc(env, kPiece, 1));
  if (!b->Text) {
    malloc_free(env, b);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  text_clear(b);
  *out = b;
  return 0;
}

// Accepts a null pointer or an already freed buffer as done. The text goes first because the
// header holds the environment both blocks are freed with.
int jsonsol_free_text(TextBuffer** buf) {
  if (!buf || !*buf) return 0;
  TextBuffer* b = *buf;
  if (!b->Env) return QRX_ERROR_INVALID_ARGUMENT;
  malloc_free(b->Env, b->Text);
  malloc_free(b->Env, b);
  *buf = nullptr;
  return 0;
}

// Appends formatted text, growing the buffer when it does not fit. The first vsnprintf doubles as
// the measurement: if its length exceeds Room, the buffer is enlarged and the loop formats once
// more.
int jsonsol_vprintf(TextBuffer* b, const char* fmt, std::va_list ap) {
  for (;;) {
    std::va_list again;
    // A va_list is used up by vsnprintf, so every attempt works on its own copy and ap stays
    // usable for the second round.
    va_copy(again, ap);
    const int len = std::vsnprintf(b->Pos, b->Room + 1, fmt, again);
    va_end(again);
    if (len < 0) return QRX_ERROR_INVALID_ARGUMENT;
    if (static_cast<std::uint64_t>(len) <= b->Room) {
      b->Pos += len;
      b->Used += static_cast<std::uint64_t>(len);
      b->Room -= static_cast<std::uint64_t>(len);
      return 0;
    }
    // Cuts off the truncated output, so that the text still ends at Used if the growth below
    // fails.
    b->Pos[0] = '\0';
    // Doubles until the whole text and its NUL fit. With Cap 16384, Used 16000 and a length of
    // 20000, 32768 leaves room for only 16767, so the result is 65536.
    std::uint64_t cap = b->Cap * 2;
    while (cap - b->Used - 1 < static_cast<std::uint64_t>(len)) cap *= 2;
    void* p = malloc_realloc(b->Env, b->Text, cap);
    if (!p) {
      errors_printf(b->Env, QRX_ERROR_OUT_OF_MEMORY, 1, "Out of memory");
      return QRX_ERROR_OUT_OF_MEMORY;
    }
    // The block may have moved, so Pos is derived again from Used and not kept.
    b->Text = static_cast<char*>(p);
    b->Cap = cap;
    b->Pos = b->Text + b->Used;
    b->Room = cap - b->Used - 1;
  }
}

int jsonsol_printf(TextBuffer* b, const char* fmt, ...) {
  std::va_list ap;
  va_start(ap, fmt);
  const int rc = jsonsol_vprintf(b, fmt, ap);
  va_end(ap);
  return rc;
}

// Appends text in JSON-escaped form without quotes around it; the callers write those. The first
// call of rpc_json_escape only measures, the second writes into the buffer.
int jsonsol_print_escaped(TextBuffer* b, const char* text) {
  const std::size_t need = rpc_json_escape(text, nullptr, 0);
  if (need > b->Room) {
    // Grow through the formatter, then escape into the room.
    if (int rc = jsonsol_printf(b, "%*s", static_cast<int>(need), ""); rc != 0) return rc;
    // Takes back the blanks that were printed only to make the buffer grow. Afterwards Room is at
    // least need and the escaped text overwrites them.
    b->Pos -= need;
    b->Used -= need;
    b->Room += need;
  }
  rpc_json_escape(text, b->Pos, b->Room + 1);
  b->Pos += need;
  b->Used += need;
  b->Room -= need;
  return 0;
}

// The stream starts zeroed, with no file, model or cache and State 0, so jsonsol_build_solution
// yields nothing until the stream has been opened.
int jsonsol_new_stream(SolverEnv* env, JsonStream** out) {
  if (!env || !out) return QRX_ERROR_INVALID_ARGUMENT;
  *out = nullptr;
  auto* s = static_cast<JsonStream*>(malloc_calloc(env, 1, sizeof(JsonStream)));
  if (!s) return QRX_ERROR_OUT_OF_MEMORY;
  s->Env = env;
  if (int rc = jsonsol_new_text(env, &s->Buf); rc != 0) {
    malloc_free(env, s);
    return rc;
  }
  *out = s;
  return 0;
}

namespace {

// The cache was built by placement new in memory from malloc_calloc, so its destructor is called
// by hand to run those of its EnvBuffer members before the block itself is freed.
void free_cache(JsonStream* s) {
  if (!s->Cache) return;
  s->Cache->~JsonDocCache();
  malloc_free(s->Env, s->Cache);
  s->Cache = nullptr;
}

}  // namespace

// Closes the file, if there is one, and drops the cached values; the stream object and its text
// buffer remain for another open. A stream on a model has no file, so closing it returns 0.
int jsonsol_close_stream(JsonStream* s) {
  if (!s) return QRX_ERROR_INVALID_ARGUMENT;
  int rc = 0;
  if (s->File) {
    const int closed = fopen_close_file(s->File, s->FileKind);
    s->File = nullptr;
    if (closed != 0) {
      errors_printf(s->Env, QRX_ERROR_FILE_READ, 1, "System error %d at file close", closed);
      rc = QRX_ERROR_FILE_READ;
    }
  }
  free_cache(s);
  return rc;
}

// Frees everything even when closing the file fails, and returns that close error afterwards. A
// null stream is accepted, which lets callers clean up after a failed jsonsol_new_stream.
int jsonsol_free_stream(JsonStream** sp) {
  if (!sp || !*sp) return 0;
  JsonStream* s = *sp;
  const int rc = jsonsol_close_stream(s);
  jsonsol_free_text(&s->Buf);
  malloc_free(s->Env, s);
  *sp = nullptr;
  return rc;
}

// Attaches a source, which is a path for kind 1 and a SolverModel for kind 2. The model is not
// copied, so it has to live as long as pieces are requested.
int jsonsol_open_stream(JsonStream* s, const void* source, int kind) {
  if (!s || !s->Env) return QRX_ERROR_INVALID_ARGUMENT;
  if (s->File) jsonsol_close_stream(s);
  // Cached values belong to the previous source. A remaining cache would make build_document skip
  // its first step, the info block and the reading of values.
  free_cache(s);
  if (kind > 2 || kind < 1) {
    errors_printf(s->Env, QRX_ERROR_INVALID_ARGUMENT, 1, "ftype = %d not a valid choice", kind);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  text_clear(s->Buf);
  // Section is 0 before the info block is written, 1 to 3 for the element sections, and -1 when
  // only the closing brace is left. Resume is the next element to visit; Entries counts those
  // written in the section.
  s->Section = 0;
  s->Resume = 0;
  s->Entries = 0;
  s->Kind = static_cast<unsigned char>(kind);
  if (kind == 1) {
    const char* path = static_cast<const char*>(source);
    char msg[512] = "";
    char fk = 'f';
    s->File = fopen_open_file(path, "r", &fk, msg);
    if (!s->File) {
      if (msg[0] != '\0')
        errors_printf(s->Env, QRX_ERROR_FILE_READ, 1, "%s", msg);
      else
        errors_printf(s->Env, QRX_ERROR_FILE_READ, 1, "Unable to open file %s", path);
      return QRX_ERROR_FILE_READ;
    }
    // Recorded for fopen_close_file, which needs the kind reported at opening.
    s->FileKind = fk;
  } else {
    s->Model = static_cast<SolverModel*>(const_cast<void*>(source));
  }
  // State 1 means that pieces are still to come; it is set only once the source is in place. The
  // piece that completes the text sets it to 2.
  s->State = 1;
  return 0;
}

namespace {

// Accepts printable ASCII and white space. Bytes from 128 on are not in the first range, so UTF-8
// sequences outside ASCII are refused in the C locale; such characters have to be written as JSON
// escapes.
bool is_plain(unsigned char c) { return (c >= 32 && c <= 126) || std::isspace(c); }

// Fills the buffer from the file, leaving one byte for the NUL: a fresh buffer takes 16383 bytes
// at a time. The contents are checked byte by byte, not parsed as JSON.
int read_piece(JsonStream* s, const char** piece) {
  TextBuffer* b = s->Buf;
  text_clear(b);
  const std::size_t want = b->Cap - 1;
  const std::size_t got = std::fread(b->Text, 1, want, s->File);
  b->Text[got] = '\0';
  b->Used = got;
  b->Pos = b->Text + got;
  b->Room = b->Cap - 1 - got;
  if (std::ferror(s->File)) {
    errors_printf(s->Env, QRX_ERROR_FILE_READ, 1, "Error while reading file");
    return QRX_ERROR_FILE_READ;
  }
  // A NUL byte would cut the text short: it is refused like any other control byte.
  for (std::size_t k = 0; k < got; ++k) {
    const auto c = static_cast<unsigned char>(b->Text[k]);
    if (!is_plain(c)) {
      errors_printf(s->Env, QRX_ERROR_INVALID_ARGUMENT, 1, "File contain invalid character `U+%04x`", c);
      return QRX_ERROR_INVALID_ARGUMENT;
    }
  }
  // A short read must mean end of file. If the file length is an exact multiple of the request,
  // State stays 1 here and the next call returns an empty piece and ends the stream.
  if (got < want) {
    if (!std::feof(s->File)) {
      errors_printf(s->Env, QRX_ERROR_FILE_READ, 1, "Error while reading file");
      return QRX_ERROR_FILE_READ;
    }
    s->State = 2;
  }
  *piece = b->Text;
  return 0;
}

// Writes a member with a comma in front, so it can't be the first one of an object. The callers
// open each object with a status, name or tag.
int member_dbl(TextBuffer* b, const char* name, double v) {
  char num[32];
  misc_format_number(num, v);
  return jsonsol_printf(b, "%s \"%s\": %s", ",", name, num);
}
int member_int(TextBuffer* b, const char* name, int v) { return jsonsol_printf(b, "%s \"%s\": %d", ",", name, v); }

}  // namespace

// An array element: a blank and the value, a comma before all but the first.
int jsonsol_append_number(TextBuffer* b, int first, double v) {
  char num[32];
  misc_format_number(num, v);
  return jsonsol_printf(b, "%s %s", first ? "" : ",", num);
}

namespace {

// Optional double member of the model.
int jsonsol_dbl_attr(SolverModel* m, TextBuffer* b, const char* name) {
  double v = 0;
  return opt_dbl(m, name, &v) ? member_dbl(b, name, v) : 0;
}

// Optional int member: when the attribute can't be read nothing is written and 0 is returned, so
// the document just lacks it.
int jsonsol_int_attr(SolverModel* m, TextBuffer* b, const char* name) {
  int v = 0;
  return opt_int(m, name, &v) ? member_int(b, name, v) : 0;
}

// The ObjNVal values of one solution.
int jsonsol_objn_values(SolverModel* m, TextBuffer* b, int solution) {
  SolverEnv* env = m->Env;
  ParamScope sol(env, "SolutionNumber", param_int<kParSolutionNumber>(env));
  ParamScope obj(env, "ObjNumber", param_int<kParObjNumber>(env));
  sol.set(solution);
  int nobj = 0;
  if (!opt_int(m, "NumObj", &nobj)) return missing(env, "NumObj");
  for (int k = 0; k < nobj; ++k) {
    obj.set(k);
    double v = 0;
    if (!opt_dbl(m, "ObjNVal", &v)) return missing(env, "ObjNVal");
    if (int rc = jsonsol_append_number(b, k == 0, v); rc != 0) return rc;
  }
  return 0;
}

// Scenario objective values or bounds, with the model's sense applied.
int scenario_values(SolverModel* m, TextBuffer* b, const char* name, int nscen, double sense) {
  SolverEnv* env = m->Env;
  ParamScope scen(env, "ScenarioNumber", param_int<kParScenarioNumber>(env));
  if (int rc = jsonsol_printf(b, ", \"%s\": [", name); rc != 0) return rc;
  for (int k = 0; k < nscen; ++k) {
    scen.set(k);
    double v = 0;
    // Unlike ScenNX, which has a substitute value, an unreadable scenario objective or bound ends
    // the document with an error.
    if (!opt_dbl(m, name, &v)) return missing(env, name);
    if (int rc = jsonsol_append_number(b, k == 0, v * sense); rc != 0) return rc;
  }
  return jsonsol_printf(b, "]");
}

// Starts the document and writes the whole SolutionInfo object, but leaves the outer brace open
// for the sections that follow. Status, Runtime and Work are required; most other members are left
// out when unavailable.
int info_block(SolverModel* m, TextBuffer* b, const JsonDocCache& c, int multi) {
  SolverEnv* env = m->Env;
  int status = 0;
  if (!opt_int(m, "Status", &status)) return missing(env, "Status");
  // The empty separator makes Status the one member without a leading comma, so the text begins
  // with { "SolutionInfo": { "Status": and its number.
  int rc = jsonsol_printf(b, "{ \"SolutionInfo\": {%s \"%s\": %d", "", "Status", status);
  for (const char* name : {"Runtime", "Work"}) {
    double v = 0;
    if (rc == 0 && !opt_dbl(m, name, &v)) return missing(env, name);
    if (rc == 0) rc = member_dbl(b, name, v);
  }
  // A single-objective model gets scalar objective, bound and violation members. A multi-objective
  // one gets the ObjNVal list of solution 0 instead, and only if a solution exists.
  if (rc == 0 && !multi) {
    rc = jsonsol_dbl_attr(m, b, "ObjVal");
    if (c.Mip)
      for (const char* name : {"ObjBound", "ObjBoundC", "MIPGap", "IntVio"})
        if (rc == 0) rc = jsonsol_dbl_attr(m, b, name);
    if (rc == 0) rc = jsonsol_dbl_attr(m, b, "BoundVio");
    if (rc == 0) rc = jsonsol_dbl_attr(m, b, "ConstrVio");
    if (rc == 0 && c.NumScen > 0) rc = scenario_values(m, b, "ScenNObjVal", c.NumScen, c.Sense);
    if (rc == 0 && c.NumScen > 0) rc = scenario_values(m, b, "ScenNObjBound", c.NumScen, c.Sense);
  } else if (rc == 0 && c.SolCount > 0) {
    rc = jsonsol_printf(b, ", \"ObjNVal\": [");
    if (rc == 0) rc = jsonsol_objn_values(m, b, 0);
    if (rc == 0) rc = jsonsol_printf(b, "]");
  }
  if (rc == 0) rc = jsonsol_dbl_attr(m, b, "IterCount");
  if (rc == 0) rc = jsonsol_int_attr(m, b, "BarIterCount");
  if (rc == 0 && c.Mip) rc = jsonsol_dbl_attr(m, b, "NodeCount");
  if (rc == 0) rc = jsonsol_dbl_attr(m, b, "FarkasProof");
  if (rc == 0 && c.Mip) {
    rc = member_int(b, "SolCount", c.SolCount);
    if (rc == 0 && c.SolCount > 0) {
      if (!multi) {
        rc = jsonsol_dbl_attr(m, b, "PoolObjBound");
        if (rc == 0) rc = jsonsol_printf(b, ", \"PoolObjVal\": [");
        ParamScope sol(env, "SolutionNumber", param_int<kParSolutionNumber>(env));
        for (int k = 0; rc == 0 && k < c.SolCount; ++k) {
          sol.set(k);
          double v = 0;
          if (!opt_dbl(m, "PoolObjVal", &v)) return missing(env, "PoolObjVal");
          rc = jsonsol_append_number(b, k == 0, v);
        }
      } else {
        // Multi-objective pools nest one list per solution. Two solutions with the objective
        // values 1, 2 and 3, 4 give [ [ 1, 2 ], [ 3, 4 ]].
        rc = jsonsol_printf(b, ", \"PoolObjVal\": [");
        for (int k = 0; rc == 0 && k < c.SolCount; ++k) {
          rc = jsonsol_printf(b, "%s [", k == 0 ? "" : ",");
          if (rc == 0) rc = jsonsol_objn_values(m, b, k);
          if (rc == 0) rc = jsonsol_printf(b, " ]");
        }
      }
      // Closes the list opened in either branch above.
      if (rc == 0) rc = jsonsol_printf(b, "]");
    }
  }
  if (rc == 0) rc = jsonsol_printf(b, "}");
  return rc;
}

// Whether at least one of the count tags is non-empty. The array itself and single entries may be
// null.
bool has_tags(char** tags, int count) {
  if (!tags) return false;
  for (int k = 0; k < count; ++k)
    if (tags[k] && tags[k][0] != '\0') return true;
  return false;
}

// Reads the per-element values of the document once.
int fill_cache(SolverModel* m, JsonDocCache* c) {
  SolverEnv* env = m->Env;
  const auto n = static_cast<std::size_t>(c->N), r = static_cast<std::size_t>(c->M), q = static_cast<std::size_t>(c->Q);
  const auto ns = static_cast<std::size_t>(c->NumScen), sc = static_cast<std::size_t>(c->SolCount);
  // The extra element keeps each request above zero when a model has no variables, rows or
  // scenarios. Xn gets its full size only for a detailed document of a MIP model, the one case
  // that reads it.
  if (!c->X.alloc_zeroed(env, n + 1) || !c->RC.alloc_zeroed(env, n + 1) || !c->UnbdRay.alloc_zeroed(env, n + 1) ||
      !c->VBasis.alloc_zeroed(env, n + 1) || !c->ScenX.alloc_zeroed(env, n * ns + 1) ||
      !c->ScenOk.alloc_zeroed(env, ns + 1) || !c->Xn.alloc_zeroed(env, (c->D && c->Mip ? n * sc : 0) + 1) ||
      !c->Slack.alloc_zeroed(env, r + 1) || !c->Pi.alloc_zeroed(env, r + 1) || !c->Farkas.alloc_zeroed(env, r + 1) ||
      !c->CBasis.alloc_zeroed(env, r + 1) || !c->QCSlack.alloc_zeroed(env, q + 1) || !c->QCPi.alloc_zeroed(env, q + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  if (c->N > 0) {
    // X is required, so a failure ends the document with the getter's error. The opt_array reads
    // below only clear a flag.
    if (int rc = query_get_attr_array(m, "X", kAttrDbl, 0, c->N, nullptr, c->X.data()); rc != 0) return rc;
  }
  if (c->NumScen > 0) {
    ParamScope scen(env, "ScenarioNumber", param_int<kParScenarioNumber>(env));
    for (int k = 0; k < c->NumScen; ++k) {
      scen.set(k);
      // A scenario without a readable solution is marked and not treated as an error; scen_value
      // then supplies the substitute.
      c->ScenOk[k] = opt_array(m, "ScenNX", c->N, c->ScenX.data() + static_cast<std::size_t>(k) * n);
    }
  }
  if (c->D && !c->Mip) {
    c->HasRC = opt_array(m, "RC", c->N, c->RC.data());
    c->HasVBasis = opt_array(m, "VBasis", c->N, c->VBasis.data());
    c->HasUnbd = opt_array(m, "UnbdRay", c->N, c->UnbdRay.data());
    if (c->M > 0) {
      if (int rc = query_get_attr_array(m, "Slack", kAttrDbl, 0, c->M, nullptr, c->Slack.data()); rc != 0) return rc;
    }
    c->HasPi = opt_array(m, "Pi", c->M, c->Pi.data());
    c->HasCBasis = opt_array(m, "CBasis", c->M, c->CBasis.data());
    c->HasFarkas = opt_array(m, "FarkasDual", c->M, c->Farkas.data());
    // The quadratic values are read under the same condition under which section_wanted admits
    // section 3, so qconstr_entry finds them filled.
    if (c->Q > 0 && has_tags(m->Data->QCTags, c->Q)) {
      if (int rc = query_get_attr_array(m, "QCSlack", kAttrDbl, 0, c->Q, nullptr, c->QCSlack.data()); rc != 0)
        return rc;
      c->HasQCPi = opt_array(m, "QCPi", c->Q, c->QCPi.data());
    }
  }
  if (c->D && c->Mip && c->SolCount > 0) {
    ParamScope sol(env, "SolutionNumber", param_int<kParSolutionNumber>(env));
    for (int k = 0; k < c->SolCount; ++k) {
      sol.set(k);
      if (int rc = query_get_attr_array(m, "Xn", kAttrDbl, 0, c->N, nullptr, c->Xn.data() + static_cast<std::size_t>(k) * n);
          rc != 0)
        return rc;
    }
  }
  return 0;
}

// Gives the value of variable j in scenario k and returns 1, or 1e101 and 0 if that scenario's
// values could not be read.
int scen_value(const JsonDocCache& c, int k, int j, double* v) {
  if (!c.ScenOk[k]) {
    *v = 1e101;
    return 0;
  }
  *v = c.ScenX[static_cast<std::size_t>(k) * static_cast<std::size_t>(c.N) + static_cast<std::size_t>(j)];
  return 1;
}

// Whether variable j has a nonzero (or unreadable) scenario value.
bool scen_nonzero(const JsonDocCache& c, int j) {
  for (int k = 0; k < c.NumScen; ++k) {
    double v = 0;
    if (!scen_value(c, k, j, &v) || v != 0.0) return true;
  }
  return false;
}

// Writes one variable, or nothing if it is filtered out. In a tagged document only variables with
// a tag appear. Without detail, a variable that is zero in X and in all scenarios is dropped, so a
// reader has to take absent ones as zero.
int var_entry(SolverModel* m, JsonStream* s, int j) {
  const JsonDocCache& c = *s->Cache;
  TextBuffer* b = s->Buf;
  const ModelData* d = m->Data;
  const double x = c.X[j];
  const bool scen_nz = c.NumScen > 0 && scen_nonzero(c, j);
  if (c.Tagged) {
    if (!d->VTags || !d->VTags[j] || d->VTags[j][0] == '\0') return 0;
  }
  if (!c.D && x == 0.0 && !scen_nz) return 0;
  // Depends on the entries written, not on j: if variables 0 and 1 are skipped, variable 2 is the
  // first entry and gets no comma.
  const char* sep = s->Entries == 0 ? "" : ",";
  int rc;
  if (c.Tagged) {
    rc = jsonsol_printf(b, "%s { \"VTag\": [\"", sep);
    if (rc == 0) rc = jsonsol_print_escaped(b, d->VTags[j]);
    if (rc == 0) rc = jsonsol_printf(b, "\"]");
  } else {
    // The stored name as it is; the writers' default for an unnamed variable.
    char dflt[256];
    const char* name = d->VarNames && d->VarNames[j] ? d->VarNames[j] : nullptr;
    if (!name) {
      if ((rc = names_col_name(m, j, dflt)) != 0) return rc;
      name = dflt;
    }
    rc = jsonsol_printf(b, "%s { \"VarName\": \"", sep);
    if (rc == 0) rc = jsonsol_print_escaped(b, name);
    if (rc == 0) rc = jsonsol_printf(b, "\"");
  }
  ++s->Entries;
  // Without detail an entry can exist just because of a scenario value; its X of zero is then
  // omitted.
  if (rc == 0 && (c.D || x != 0.0)) rc = member_dbl(b, "X", x);
  // Once one scenario value is nonzero or unreadable the full list is written, zeros included, so
  // positions keep matching scenario numbers.
  if (rc == 0 && c.NumScen > 0 && (c.D || scen_nz)) {
    rc = jsonsol_printf(b, ", \"ScenNX\": [");
    for (int k = 0; rc == 0 && k < c.NumScen; ++k) {
      double v = 0;
      scen_value(c, k, j, &v);
      rc = jsonsol_append_number(b, k == 0, v);
    }
    if (rc == 0) rc = jsonsol_printf(b, "]");
  }
  // Reduced costs, basis and ray belong to continuous models; fill_cache reads them under the same
  // condition. MIP models get the pool values Xn below instead.
  if (rc == 0 && c.D && !c.Mip) {
    if (c.HasRC) rc = member_dbl(b, "RC", c.RC[j]);
    if (rc == 0 && c.HasVBasis) rc = member_int(b, "VBasis", c.VBasis[j]);
    if (rc == 0 && c.HasUnbd) rc = member_dbl(b, "UnbdRay", c.UnbdRay[j]);
  }
  if (rc == 0 && c.D && c.Mip && c.SolCount > 0) {
    rc = jsonsol_printf(b, ", \"Xn\": [");
    for (int k = 0; rc == 0 && k < c.SolCount; ++k)
      rc = jsonsol_append_number(b, k == 0, c.Xn[static_cast<std::size_t>(k) * static_cast<std::size_t>(c.N) + static_cast<std::size_t>(j)]);
    if (rc == 0) rc = jsonsol_printf(b, "]");
  }
  if (rc == 0) rc = jsonsol_printf(b, "}");
  return rc;
}

// Opens the entry of a tagged element: `open` (its "%s" takes the separator), then
// the escaped tag and the end of its list.
int open_tagged_entry(JsonStream* s, const char* open, const char* tag) {
  // The text passed as open is itself the format string, so it must contain exactly one %s and no
  // other conversion.
  int rc = jsonsol_printf(s->Buf, open, s->Entries == 0 ? "" : ",");
  ++s->Entries;
  if (rc == 0) rc = jsonsol_print_escaped(s->Buf, tag);
  if (rc == 0) rc = jsonsol_printf(s->Buf, "\"]");
  return rc;
}

// Writes a tagged constraint and skips an untagged one. The tag array is used without a null test
// because section_wanted admits the section only if has_tags found a tag.
int constr_entry(SolverModel* m, JsonStream* s, int i) {
  const JsonDocCache& c = *s->Cache;
  TextBuffer* b = s->Buf;
  char** tags = m->Data->CTags;
  if (!tags[i] || tags[i][0] == '\0') return 0;
  int rc = open_tagged_entry(s, "%s { \"CTag\": [\"", tags[i]);
  if (rc == 0) rc = member_dbl(b, "Slack", c.Slack[i]);
  if (rc == 0 && c.HasPi) rc = member_dbl(b, "Pi", c.Pi[i]);
  if (rc == 0 && c.HasCBasis) rc = member_int(b, "CBasis", c.CBasis[i]);
  if (rc == 0 && c.HasFarkas) rc = member_dbl(b, "FarkasDual", c.Farkas[i]);
  if (rc == 0) rc = jsonsol_printf(b, "}");
  return rc;
}

int qconstr_entry(SolverModel* m, JsonStream* s, int i) {
  const JsonDocCache& c = *s->Cache;
  TextBuffer* b = s->Buf;
  char** tags = m->Data->QCTags;
  if (!tags[i] || tags[i][0] == '\0') return 0;
  int rc = open_tagged_entry(s, "%s {\"QCTag\": [\"", tags[i]);
  if (rc == 0) rc = member_dbl(b, "QCSlack", c.QCSlack[i]);
  if (rc == 0 && c.HasQCPi) rc = member_dbl(b, "QCPi", c.QCPi[i]);
  if (rc == 0) rc = jsonsol_printf(b, "}");
  return rc;
}

// Whether section k (1 variables, 2 constraints, 3 quadratic constraints) is written.
bool section_wanted(SolverModel* m, const JsonDocCache& c, int k) {
  const ModelData* d = m->Data;
  // An untagged document has a Vars section whenever it gets this far. If only constraints carry
  // tags, Vars is left out altogether.
  if (k == 1) return !c.Tagged || has_tags(d->VTags, c.N);
  // Both constraint sections need detail and a continuous model, and below also a tag of their own
  // kind.
  if (!c.D || c.Mip) return false;
  if (k == 2) return has_tags(d->CTags, c.M);
  return has_tags(d->QCTags, c.Q);
}

// Builds the next piece of the solution document. The first call writes the info block and reads
// all values into the cache; later calls go on from Section, Resume and Entries. When everything
// is written, State becomes 2.
int build_document(JsonStream* s, const char** piece) {
  SolverModel* m = s->Model;
  SolverEnv* env = m->Env;
  TextBuffer* b = s->Buf;
  text_clear(b);
  int status = 0;
  // Checked for every piece, not just the first, so a document also stops with an error if the
  // model loses its solution status between two calls.
  if (!opt_int(m, "Status", &status)) return missing(env, "Status");
  if (status == QRX_LOADED) {
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Model not optimized or recently updated");
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  if (status == kStatusInProgress) {
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Optimization in progress");
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  if (!s->Cache) {
    auto* c = static_cast<JsonDocCache*>(malloc_calloc(env, 1, sizeof(JsonDocCache)));
    if (!c) return QRX_ERROR_OUT_OF_MEMORY;
    // Attached to the stream before it is filled, so that closing the stream releases it if one of
    // the reads below fails.
    s->Cache = new (c) JsonDocCache{};
    c->Env = env;
    int multi = 0, sense = 1, tagged = 0;
    int rc = query_get_attr(m, "SolCount", kAttrInt, &c->SolCount);
    if (rc == 0) rc = query_get_attr(m, "NumScenarios", kAttrInt, &c->NumScen);
    if (rc == 0) rc = query_get_attr(m, "IsMIP", kAttrInt, &c->Mip);
    if (rc == 0) rc = query_get_attr(m, "IsMultiObj", kAttrInt, &multi);
    if (rc == 0) rc = query_get_attr(m, "ModelSense", kAttrInt, &sense);
    if (rc == 0) rc = query_get_attr(m, "NumTagged", kAttrInt, &tagged);
    if (rc != 0) return rc;
    c->Sense = sense;
    c->Tagged = tagged > 0;
    // Read once here; changing the parameter between two pieces does not affect a document already
    // begun.
    c->D = param_int<kParDetail>(env);
    c->N = m->Data->NumVars;
    c->M = m->Data->NumConstrs;
    c->Q = m->Data->NumQConstrs;
    if (int r = info_block(m, b, *c, multi); r != 0) return r;
    // Without a solution the document consists of SolutionInfo alone, and no element values are
    // read.
    if (c->SolCount == 0) {
      s->Section = -1;
    } else {
      if (int r = fill_cache(m, c); r != 0) return r;
      s->Section = 1;
    }
  }
  const JsonDocCache& c = *s->Cache;
  // Goes through the sections until the piece is full or all are done. Unwanted sections are
  // passed over without output.
  while (s->Section > 0) {
    const int k = s->Section;
    if (!section_wanted(m, c, k)) {
      s->Section = k == 3 ? -1 : k + 1;
      continue;
    }
    const int count = k == 1 ? c.N : k == 2 ? c.M : c.Q;
    // Holds only on first entry into a section. Resume advances for skipped elements too, so a
    // section continued in a later piece does not get its opening text twice.
    if (s->Resume == 0 && s->Entries == 0) {
      if (b->Used > kPiece - 1) break;  // enter the section with the next piece
      const char* open = k == 1 ? ", \"Vars\": [" : k == 2 ? ", \"Constrs\": [" : ", \"QConstrs\": [";
      if (int rc = jsonsol_printf(b, "%s", open); rc != 0) return rc;
    }
    bool full = false;
    while (s->Resume < count) {
      const int j = s->Resume++;
      const int rc = k == 1 ? var_entry(m, s, j) : k == 2 ? constr_entry(m, s, j) : qconstr_entry(m, s, j);
      if (rc != 0) return rc;
      // Cuts the piece only if elements remain. After the last one the closing bracket goes into
      // the same piece, even if that is already full.
      if (b->Used > kPiece - 1 && s->Resume < count) {
        full = true;
        break;
      }
    }
    if (full) break;
    if (int rc = jsonsol_printf(b, "]"); rc != 0) return rc;
    s->Section = k == 3 ? -1 : k + 1;
    s->Resume = 0;
    s->Entries = 0;
  }
  if (s->Section == -1) {
    if (int rc = jsonsol_printf(b, "}"); rc != 0) return rc;
    s->State = 2;
  }
  *piece = b->Text;
  return 0;
}

}  // namespace

// Returns a null piece with code 0 once the stream is finished or if it was never opened. That is
// how callers notice the end without an error.
int jsonsol_build_solution(JsonStream* s, const char** piece) {
  *piece = nullptr;
  if (!s || s->State != 1) return 0;
  return s->Kind == 1 ? read_piece(s, piece) : build_document(s, piece);
}

// Builds the document piece by piece straight into the output file, so the text is never held as a
// whole.
int jsonsol_write_file(SolverModel* model, const char* path, int* opened) {
  SolverEnv* env = model->Env;
  OutStream* out = gfile_open_write(nullptr, model, path);
  if (!out) {
    errors_printf(env, QRX_ERROR_FILE_WRITE, 0, "Unable to open file '%s'", path);
    return QRX_ERROR_FILE_WRITE;
  }
  *opened = 1;
  JsonStream* s = nullptr;
  int rc = jsonsol_new_stream(env, &s);
  if (rc == 0) rc = jsonsol_open_stream(s, model, 2);
  while (rc == 0) {
    const char* piece = nullptr;
    rc = jsonsol_build_solution(s, &piece);
    // A null piece marks the end of the document.
    if (rc != 0 || !piece || piece[0] == '\0') break;
    gfile_printf(out, "%s", piece);
  }
  jsonsol_free_stream(&s);
  // The file is closed after failures as well. A close error is reported only if nothing failed
  // before, so the first error is the one returned.
  const int closed = gfile_close(env, out);
  if (closed != 0 && rc == 0) {
    errors_printf(env, QRX_ERROR_FILE_WRITE, 1, "System error %d at file close", closed);
    rc = QRX_ERROR_FILE_WRITE;
  }
  return rc;
}

namespace {

// Reads the stream to its end and joins the pieces into one std::malloc'd text.
int join_stream(JsonStream* s, char** out) {
  char* text = static_cast<char*>(std::malloc(1));
  if (!text) return QRX_ERROR_OUT_OF_MEMORY;
  std::size_t len = 0;
  text[0] = '\0';
  for (;;) {
    const char* piece = nullptr;
    if (int rc = jsonsol_build_solution(s, &piece); rc != 0) {
      std::free(text);
      return rc;
    }
    if (!piece) break;
    const std::size_t add = s->Buf->Used;
    if (add > 0) {
      // Grows by exactly the piece plus the NUL. The old block stays valid when realloc fails, so
      // it is freed separately.
      char* grown = static_cast<char*>(std::realloc(text, len + add + 1));
      if (!grown) {
        std::free(text);
        errors_printf(s->Env, QRX_ERROR_OUT_OF_MEMORY, 1, "Out of memory");
        return QRX_ERROR_OUT_OF_MEMORY;
      }
      text = grown;
      std::memcpy(text + len, piece, add);
      len += add;
      text[len] = '\0';
    }
    // The last piece has already moved State on, which saves a further call.
    if (s->State != 1) break;
  }
  *out = text;
  return 0;
}

}  // namespace

// Returns the solution document as one text that the caller frees, or null in *out on failure.
int jsonsol_get_text(SolverModel* model, char** out) {
  *out = nullptr;
  JsonStream* s = nullptr;
  int rc = jsonsol_new_stream(model->Env, &s);
  if (rc == 0) rc = jsonsol_open_stream(s, model, 2);
  if (rc == 0) rc = join_stream(s, out);
  jsonsol_free_stream(&s);
  return rc;
}

// Loads a file as one text after the character check of read_piece. The text is handed over only
// when reading and closing have both succeeded.
int jsonsol_load_text(SolverEnv* env, const char* path, char** out) {
  *out = nullptr;
  if (!path) {
    errors_printf(env, QRX_ERROR_NULL_ARGUMENT, 1, "No 'filename' argument supplied");
    return QRX_ERROR_NULL_ARGUMENT;
  }
  JsonStream* s = nullptr;
  int rc = jsonsol_new_stream(env, &s);
  if (rc == 0) rc = jsonsol_open_stream(s, path, 1);
  char* text = nullptr;
  if (rc == 0) rc = join_stream(s, &text);
  // Closing happens inside the free, so its error arrives only after the text is complete; the
  // text is then discarded and the close error returned.
  const int closed = jsonsol_free_stream(&s);
  if (rc == 0 && closed != 0) rc = closed;
  if (rc != 0) {
    std::free(text);
    return rc;
  }
  *out = text;
  return 0;
}

extern "C" QRX_EXPORT int QRXgetjsonsolution(QRXmodel* model, char** buffP) {
  // The model is checked before its environment is taken from it, and only then is the old error
  // message cleared.
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  SolverEnv* env = model->Env;
  errors_clear(env);
  // The locale scope encloses the whole call, so that number formatting and the white space test
  // run under it.
  CLocaleScope locale;
  if (int rc = locale.enter(env); rc != 0) return errors_set_error(env, rc);
  return api_call(env, [&]() -> int {
    // The target must be null on entry. A pointer still holding an earlier text is refused, as
    // overwriting it would leak that text.
    if (!buffP || *buffP) {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Expected *buffP = NULL");
      return QRX_ERROR_INVALID_ARGUMENT;
    }
    return jsonsol_get_text(model, buffP);
  });
}

// Needs only an environment, not a model. The same rule as in QRXgetjsonsolution applies: *buffP
// has to be null on entry and receives the text on success.
extern "C" QRX_EXPORT int QRXloadjson(QRXenv* env, const char* filename, char** buffP) {
  if (int rc = misc_check_env(env); rc != 0) return rc;
  errors_clear(env);
  CLocaleScope locale;
  if (int rc = locale.enter(env); rc != 0) return errors_set_error(env, rc);
  return api_call(env, [&]() -> int {
    if (!buffP || *buffP) {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Expected *buffP = NULL");
      return QRX_ERROR_INVALID_ARGUMENT;
    }
    return jsonsol_load_text(env, filename, buffP);
  });
}
