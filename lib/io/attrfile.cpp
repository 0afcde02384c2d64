// Attribute files: reading sections into a model and writing them from it.
#include "io/attrfile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/attrfile_lines.h"
#include "io/basfile.h"
#include "io/fopen.h"
#include "io/gfile.h"
#include "io/hintfile.h"
#include "io/mstfile.h"
#include "io/solfile.h"
#include "io/writenames.h"
#include "lp/lpsol.h"
#include "model/classify.h"
#include "model/lpchg.h"
#include "model/model.h"
#include "model/names.h"
#include "model/query.h"
#include "model/warmstart.h"
#include "quorix_c.h"
#include "remote/rpcjson.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/param.h"

namespace {

// These are compile-time constants because param_int takes the row as a template argument. The
// same parameter is set by its name string through param_set_int_core.
constexpr int kParStartNumber = param_row("StartNumber");
constexpr int kParStrict = param_row("QUOR_PAR_STRICTATTRFILE");
constexpr const char* kVersionWord = "QRX_ATTR_FILE_VERSION";
// Both ends are accepted. The writer's header word 090501 is scanned with %d as decimal 90501,
// which lies inside the range.
constexpr int kVersionMin = 80909, kVersionMax = 99999;

// Adds the message with the name to a failed lookup. An unknown name is a different case: callers
// here recognise it by a negative index with return code 0, and they log and skip the line.
int lookup(SolverModel* model, int kind, const char* name, int* index) {
  const int rc = names_lookup(model, kind, name, index);
  if (rc != 0) errors_printf(model->Env, rc, 0, "Unable to look up name '%s'", name);
  return rc;
}
int lookup_var(SolverModel* m, const char* name, int* index) { return lookup(m, kNamesVars, name, index); }
int lookup_constr(SolverModel* m, const char* name, int* index) { return lookup(m, kNamesConstrs, name, index); }
int lookup_qconstr(SolverModel* m, const char* name, int* index) { return lookup(m, kNamesQConstrs, name, index); }

// The next line with something on it (or the end of the file) in lt.
int next_line(SolverEnv* env, LineTokens* lt, std::FILE* f, int max_tokens) {
  // Count is the hand-over signal between the parsers: 0 means the line is used up and another
  // must be read, positive means a line is waiting, negative means end of file. A waiting line is
  // returned again without reading, which lets a section parser leave the next SECTION line for
  // its caller. Whoever uses a line must therefore set Count to 0, or the same line comes back.
  while (lt->Count == 0)
    if (int rc = attrfile_read_line(env, lt, f, max_tokens); rc != 0) return rc;
  return 0;
}

// The Count test also keeps Tokens from being looked at when lt stands at the end of the file.
bool is_section_line(const LineTokens* lt) { return lt->Count > 0 && std::strcmp(lt->Tokens[0], "SECTION") == 0; }


}  // namespace

// Reads lines of two tokens until the next SECTION line, which stays in lt for the caller, or the
// end of the file. With a null lookup_fn the first token is itself the index. The caller must fill
// values with dflt beforehand, since entries not named in the file are left untouched.
int attrfile_read_int_section(SolverModel* model, AttrNameLookup lookup_fn, std::FILE* f, LineTokens* lt,
                              const char* expected, const char* object, int count, int* values, int dflt) {
  SolverEnv* env = model->Env;
  for (;;) {
    if (int rc = next_line(env, lt, f, 0); rc != 0) return rc;
    if (lt->Count < 0 || is_section_line(lt)) return 0;
    int value = 0, index = -1;
    if (lt->Count != 2 || std::sscanf(lt->Tokens[1], "%d", &value) != 1)
      return attrfile_format_error(env, QRX_ERROR_FILE_READ, lt, expected);
    // An index that is no number is reported with the line still showing.
    if (!lookup_fn && std::sscanf(lt->Tokens[0], "%d", &index) != 1)
      return attrfile_format_error(env, QRX_ERROR_FILE_READ, lt, expected);
    // The line is marked used before the lookup so that the continue below reads a new one. The
    // token text is still needed for the lookup and the log message, and nothing is read until
    // both are done.
    lt->Count = 0;
    if (lookup_fn)
      if (int rc = lookup_fn(model, lt->Tokens[0], &index); rc != 0) return rc;
    // Covers unknown names (negative index) and numeric indexes outside the model. With count 3,
    // index 2 is stored while 3 is logged and skipped, so a file from a larger model can still be
    // read.
    if (index < 0 || index >= count) {
      log_printf(env, "%s %s not found in model, ignoring\n", object, lt->Tokens[0]);
      continue;
    }
    // A line carrying the default changes nothing. With dflt 0, "x 5" followed by "x 0" leaves 5,
    // while "x 5" followed by "x 7" gives 7.
    if (value != dflt) values[index] = value;
  }
}

// Works like the integer reader, but by name only: lookup_fn is called without a null test. Of
// several lines for the same name the last one counts, and entries without a line keep what the
// caller put there.
int attrfile_read_dbl_section(SolverModel* model, AttrNameLookup lookup_fn, std::FILE* f, LineTokens* lt,
                              const char* expected, const char* object, double* values) {
  SolverEnv* env = model->Env;
  for (;;) {
    if (int rc = next_line(env, lt, f, 0); rc != 0) return rc;
    if (lt->Count < 0 || is_section_line(lt)) return 0;
    double value = 0.0;
    char* end = nullptr;
    if (lt->Count == 2) value = std::strtod(lt->Tokens[1], &end);
    // The token must be a number to its last character: "1.5" passes, "1.5x" stops at the x and is
    // an error, and "abc" leaves end at the start of the token. With a wrong token count end is
    // still null, so the Count test has to come first.
    if (lt->Count != 2 || end == lt->Tokens[1] || *end != '\0')
      return attrfile_format_error(env, QRX_ERROR_FILE_READ, lt, expected);
    lt->Count = 0;
    int index = -1;
    if (int rc = lookup_fn(model, lt->Tokens[0], &index); rc != 0) return rc;
    // No upper bound is tested because the index comes from the name lookup and not from the
    // file's text.
    if (index < 0) {
      log_printf(env, "%s %s not found in model, ignoring\n", object, lt->Tokens[0]);
      continue;
    }
    values[index] = value;
  }
}

// Reads a name and a quoted, escaped tag per line and sets the tags one element at a time, so
// variables or rows without a line keep the tag they have. Unlike the number readers it keeps
// Count set while it examines a line, so the paths that skip a line must clear it themselves.
int attrfile_read_tag_section(SolverModel* model, AttrNameLookup lookup_fn, std::FILE* f, LineTokens* lt,
                              const char* expected, const char* object, const char* attr) {
  SolverEnv* env = model->Env;
  for (;;) {
    // The limit of two tokens keeps the text after the name in one piece, so a tag may contain
    // blanks.
    if (int rc = next_line(env, lt, f, 2); rc != 0) return rc;
    if (lt->Count < 0) return 0;
    // The line was split with the limit of two, which would hide extra words in the second token.
    // Splitting it again without that limit lets read_sections apply its test for exactly two
    // tokens.
    if (is_section_line(lt)) return attrfile_split_tokens(env, lt, 0);
    int index = -1;
    if (int rc = lookup_fn(model, lt->Tokens[0], &index); rc != 0) return rc;
    if (index < 0) {
      log_printf(env, "%s %s not found in model, ignoring\n", object, lt->Tokens[0]);
      lt->Count = 0;
      continue;
    }
    if (lt->Count < 2) {
      log_printf(env, "%s %s no tag found, ignoring\n", object, lt->Tokens[0]);
      lt->Count = 0;
      continue;
    }
    char* text = lt->Tokens[1];
    if (text[0] != '"' || text[1] == '\0') return attrfile_format_error(env, QRX_ERROR_FILE_READ, lt, expected);
    char* p = text + 1;
    // Looks for the closing quote and steps over a backslash together with the character after it,
    // so an escaped quote does not end the tag. In "a\"b" the scan visits a, the pair \", then b,
    // and stops at the last quote. A backslash at the end of the text is an error, because a step
    // of two would jump past the terminator.
    while (*p != '"') {
      if (*p == '\0' || (*p == '\\' && p[1] == '\0'))
        return attrfile_format_error(env, QRX_ERROR_FILE_READ, lt, expected);
      p += *p == '\\' ? 2 : 1;
    }
    // Nothing may follow the tag: text there would be dropped unseen.
    for (const char* q = p + 1; *q; ++q)
      if (!std::isspace(static_cast<unsigned char>(*q))) return attrfile_format_error(env, QRX_ERROR_FILE_READ, lt, expected);
    *p = '\0';
    lt->Count = 0;
    ++text;
    // An empty tag is accepted but not set, so it does not clear a tag the model already has.
    if (text[0] == '\0') continue;
    // Unescaping has to wait until the closing quote is found and cut off: done earlier, an
    // escaped quote inside the tag would look like the closing one.
    rpc_json_unescape(text);
    if (int rc = QRXsetstrattrelement(model, attr, index, text); rc != 0) return rc;
  }
}

namespace {

// One row describes an integer section completely, so read_sections handles these sections with a
// single piece of code. Expected and Object only feed the messages.
struct IntSection {
  const char* Name;
  const char* Attr;
  const char* Expected;
  const char* Object;
  int Kind;  // 0 variables, 1 constraints, 2 SOS, 3 quadratic constraints, 4 general constraints
  // Fills the array before reading, and so becomes the value of entries the file does not name.
  int Default;
};

// The defaults must agree with the skip values that write_sections passes to write_int_lines. The
// writer leaves out a PARTITION entry of -1 or a LAZYCONSTRS entry of 0, and the reader restores
// it from this table.
constexpr IntSection kIntSections[] = {
    {"PARTITION", "Partition", "[var_name] [integer]", "Variable", 0, -1},
    {"BRANCHPRIORITY", "BranchPriority", "[var_name] [integer]", "Variable", 0, 0},
    {"POOLIGNORE", "PoolIgnore", "[var_name] [integer]", "Variable", 0, 0},
    {"IISLBFORCE", "IISLBForce", "[var_name] [integer]", "Variable", 0, -1},
    {"IISUBFORCE", "IISUBForce", "[var_name] [integer]", "Variable", 0, -1},
    {"IISCONSTRFORCE", "IISConstrForce", "[constr_name] [integer]", "Constraint", 1, -1},
    {"IISSOSFORCE", "IISSOSForce", "[sos_idx] [integer]", "SOS constraint", 2, -1},
    {"IISQCONSTRFORCE", "IISQConstrForce", "[qconstr_name] [integer]", "Quadratic constraint", 3, -1},
    {"IISGENCONSTRFORCE", "IISGenConstrForce", "[genconstr_idx] [integer]", "General constraint", 4, -1},
    {"LAZYCONSTRS", "Lazy", "[constr_name] [integer]", "Constraint", 1, 0},
};

int kind_count(const ModelData* d, int kind) {
  switch (kind) {
    case 0: return d->NumVars;
    case 1: return d->NumConstrs;
    case 2: return d->NumSOS;
    case 3: return d->NumQConstrs;
    default: return d->NumGenConstrs;
  }
}

// A null result for kinds 2 and 4 makes attrfile_read_int_section parse an index. write_int_lines
// must keep writing indexes for the same kinds.
AttrNameLookup kind_lookup(int kind) {
  switch (kind) {
    case 0: return lookup_var;
    case 1: return lookup_constr;
    case 3: return lookup_qconstr;
    default: return nullptr;  // by index
  }
}

// Carries the fingerprint from read_sections to check_fingerprint. The flag is separate because 0
// can be a value given in the file.
struct ReadState {
  bool HaveFingerprint = false;
  unsigned FileFingerprint = 0;
};

// Dispatches on SECTION lines until the end of the file. The parsers that take lt stop at the next
// SECTION line and leave it waiting there, so the loop goes on without reading. ivals and dvals
// are scratch space shared by the sections and are refilled before each use; they must hold the
// largest count of the model's objects.
int read_sections(SolverModel* model, std::FILE* f, LineTokens* lt, int* ivals, double* dvals, ReadState* st) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  for (;;) {
    if (int rc = next_line(env, lt, f, 0); rc != 0) return rc;
    if (lt->Count < 0) return 0;
    if (lt->Count != 2 || std::strcmp(lt->Tokens[0], "SECTION") != 0)
      return attrfile_format_error(env, QRX_ERROR_FILE_READ, lt, "SECTION [section_name]");
    // The header is used up here so that the section's parser starts with the line after it. This
    // matters most for BASIS, whose parser gets only the file and knows nothing of a line waiting
    // in lt.
    lt->Count = 0;
    const char* name = lt->Tokens[1];
    int rc = 0;
    const IntSection* is = nullptr;
    for (const IntSection& s : kIntSections)
      if (std::strcmp(s.Name, name) == 0) is = &s;
    if (is) {
      const int count = kind_count(d, is->Kind);
      for (int k = 0; k < count; ++k) ivals[k] = is->Default;
      rc = attrfile_read_int_section(model, kind_lookup(is->Kind), f, lt, is->Expected, is->Object, count, ivals,
                                     is->Default);
      // The whole array is set at once, so a section replaces the attribute for the entire model:
      // entries it does not name go to the default and do not keep their former value.
      if (rc == 0 && count > 0) rc = query_set_attr_array(model, is->Attr, kAttrInt, 0, count, nullptr, ivals);
    } else if (std::strcmp(name, "MIPSTART") == 0 ||
               (std::strcmp(name, "SOLUTION") == 0 && misc_model_is_mip(model))) {
      rc = mstfile_parse_lines(model, lt, f, 1);
    } else if (std::strcmp(name, "FINGERPRINT") == 0) {
      // The value stands on a line of its own. At the end of the file Count is negative, which the
      // test for one token turns into a format error.
      rc = next_line(env, lt, f, 0);
      unsigned fp = 0;
      if (rc == 0 && (lt->Count != 1 || std::sscanf(lt->Tokens[0], "0x%08x", &fp) != 1))
        rc = attrfile_format_error(env, QRX_ERROR_FILE_READ, lt, "hex_number");
      if (rc == 0) {
        lt->Count = 0;
        st->HaveFingerprint = true;
        st->FileFingerprint = fp;
      }
    } else if (std::strcmp(name, "VARHINTS") == 0) {
      rc = hintfile_parse_lines(model, lt, f, 1);
    } else if (std::strcmp(name, "PSTART") == 0 || std::strcmp(name, "SOLUTION") == 0) {
      // SOLUTION gets here only for a model that is not a MIP, since the MIPSTART branch above
      // takes it otherwise; the order of the two branches matters. The values become a primal
      // start, and PI below becomes a dual start in the same way.
      for (int j = 0; j < n; ++j) dvals[j] = kNotAvailable;
      rc = attrfile_read_dbl_section(model, lookup_var, f, lt, "[var_name] [double]", "Variable", dvals);
      if (rc == 0 && n > 0) rc = query_set_attr_array(model, "PStart", kAttrDbl, 0, n, nullptr, dvals);
    } else if (std::strcmp(name, "DSTART") == 0 || std::strcmp(name, "PI") == 0) {
      for (int i = 0; i < m; ++i) dvals[i] = kNotAvailable;
      rc = attrfile_read_dbl_section(model, lookup_constr, f, lt, "[constr_name] [double]", "Constraint", dvals);
      if (rc == 0 && m > 0) rc = query_set_attr_array(model, "DStart", kAttrDbl, 0, m, nullptr, dvals);
    } else if (std::strcmp(name, "BASIS") == 0) {
      rc = mpsrw_parse_basis(model, f);
    } else if (std::strcmp(name, "VTAG") == 0) {
      rc = attrfile_read_tag_section(model, lookup_var, f, lt, "[var_name] \"[VTag]\"", "Variable", "VTag");
    } else if (std::strcmp(name, "CTAG") == 0) {
      rc = attrfile_read_tag_section(model, lookup_constr, f, lt, "[constr_name] \"[CTag]\"", "Constraint", "CTag");
    } else if (std::strcmp(name, "QCTAG") == 0) {
      rc = attrfile_read_tag_section(model, lookup_qconstr, f, lt, "[qconstr_name] \"[QCTag]\"",
                                     "Quadratic constraint", "QCTag");
    } else {
      // An unknown section ends the read with an error, unlike an unknown name inside a section,
      // which is only logged.
      errors_printf(env, QRX_ERROR_FILE_READ, 1, "Unrecognized SECTION type `%s`", name);
      rc = QRX_ERROR_FILE_READ;
    }
    if (rc != 0) return rc;
  }
}

// Called after the last section, since the fingerprint section may stand anywhere in the file.
// Without the strict parameter a missing or different fingerprint is accepted silently.
int check_fingerprint(SolverModel* model, const ReadState& st) {
  SolverEnv* env = model->Env;
  if (!param_int<kParStrict>(env)) return 0;
  if (!st.HaveFingerprint) {
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Attribute file lacks fingerprint");
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  if (int rc = lpchg_update_model(model); rc != 0) return rc;
  int fp = 0;
  if (int rc = query_get_attr(model, "Fingerprint", kAttrInt, &fp); rc != 0) return rc;
  // The attribute is a signed int while the file holds unsigned hex, so the comparison is made
  // unsigned: an attribute of -1 matches 0xffffffff.
  if (static_cast<unsigned>(fp) == st.FileFingerprint) {
    log_printf(env, "Fingerprint check OK\n");
    return 0;
  }
  errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Attribute file fingerprint 0x%08x and model fingerprint 0x%08x mismatch",
                st.FileFingerprint, static_cast<unsigned>(fp));
  return QRX_ERROR_INVALID_ARGUMENT;
}

int read_open_file(SolverModel* model, const char* path, std::FILE* f) {
  SolverEnv* env = model->Env;
  EnvBuffer<LineTokens> lt;
  if (!lt.alloc_zeroed(env, 1)) return QRX_ERROR_OUT_OF_MEMORY;
  int rc = next_line(env, lt.data(), f, 0);
  if (rc != 0) return rc;
  LineTokens* l = lt.data();
  int version = 0;
  // The header is optional. If the first line is anything else, its Count stays set and
  // read_sections gets it as its first line. An empty file also passes through here: it draws the
  // warning and then ends without a section.
  if (l->Count == 2 && std::strcmp(l->Tokens[0], kVersionWord) == 0 && std::sscanf(l->Tokens[1], "%d", &version) == 1) {
    if (version < kVersionMin || version > kVersionMax) {
      errors_printf(env, QRX_ERROR_FILE_READ, 1, "Version %s of attribute file unsupported", l->Tokens[1]);
      return QRX_ERROR_FILE_READ;
    }
    l->Count = 0;
  } else {
    log_printf(env, "Warning: no %s header in file %s, assuming version %02d%02d%02d\n", kVersionWord, path, 9, 5, 1);
  }
  // One pair of buffers serves all sections, so the largest of the five counts decides. Counts of
  // 3, 7, 0, 2 and 1 give len 7 and 8 entries; the extra entry keeps the size above zero for an
  // empty model.
  const ModelData* d = model->Data;
  int len = d->NumVars;
  for (int c : {d->NumConstrs, d->NumSOS, d->NumQConstrs, d->NumGenConstrs})
    if (c > len) len = c;
  EnvBuffer<int> ivals;
  EnvBuffer<double> dvals;
  if (!ivals.alloc_zeroed(env, static_cast<std::size_t>(len) + 1) || !dvals.alloc_zeroed(env, static_cast<std::size_t>(len) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  ReadState st;
  rc = read_sections(model, f, l, ivals.data(), dvals.data(), &st);
  if (rc == 0) rc = check_fingerprint(model, st);
  return rc;
}

}  // namespace

// Wraps the parsing in the handling of the file and of the StartNumber parameter. Whatever way the
// read ends, the file is closed and the caller's StartNumber is put back.
int attrfile_read_file(SolverModel* model, const char* path) {
  SolverEnv* env = model->Env;
  // Each start section adds a start of its own while the file is read.
  const int start_number = param_int<kParStartNumber>(env);
  if (start_number != -1) param_set_int_core(env, "StartNumber", -1, 1);
  // Starts empty so that a reason supplied by the opener can be told from none, in which case a
  // general message with the path is used.
  char msg[512] = "";
  char kind = 'f';
  int rc = 0;
  std::FILE* f = fopen_open_file(path, "r", &kind, msg);
  if (!f) {
    if (msg[0] != '\0')
      errors_printf(env, QRX_ERROR_FILE_READ, 1, "'%s'", msg);
    else
      errors_printf(env, QRX_ERROR_FILE_READ, 1, "Unable to open file '%s' for input", path);
    rc = QRX_ERROR_FILE_READ;
  } else {
    try {
      rc = read_open_file(model, path, f);
    } catch (...) {
      // An exception would skip the ordinary clean-up below, so the file and the parameter are
      // dealt with here before it is passed on.
      fopen_close_file(f, kind);
      if (start_number != -1) param_set_int_core(env, "StartNumber", start_number, 1);
      throw;
    }
    const int closed = fopen_close_file(f, kind);
    // A failed close counts only after a successful read; otherwise the earlier error code is the
    // one to keep.
    if (rc == 0 && closed != 0) rc = QRX_ERROR_FILE_READ;
    if (rc != 0) errors_printf(env, rc, 0, "Problem reading problem attribute");
  }
  if (start_number != -1) {
    // Putting the parameter back must not lose the message of a failed read.
    char keep[512];
    const int code = errors_copy(env, keep, sizeof keep);
    const int back = param_set_int_core(env, "StartNumber", start_number, 1);
    // After a failed read the saved code and text are put back and rc stays as it was. After a
    // good read, a failure to reset the parameter becomes the result.
    if (rc != 0) errors_restore(env, code, keep);
    else rc = back;
  }
  return rc;
}

namespace {

// "SECTION name" and "name value" lines for the values of an int array other than skip.
void write_int_lines(OutStream* s, WriterNames* names, const char* section, const int* values, int count, int skip,
                     int kind) {
  // The header is held back until a value is worth writing, so an array holding nothing but skip
  // values leaves no empty section.
  bool header = false;
  for (int k = 0; k < count; ++k) {
    if (values[k] == skip) continue;
    if (!header) gfile_printf(s, "SECTION %s\n", section);
    header = true;
    if (kind == 0) gfile_printf(s, "%s %d\n", names->var(k), values[k]);
    else if (kind == 1) gfile_printf(s, "%s %d\n", names->constr(k), values[k]);
    else if (kind == 3) gfile_printf(s, "%s %d\n", names->qconstr(k), values[k]);
    else gfile_printf(s, "%d %d\n", k, values[k]);
  }
}

// With all false, entries equal to kNotAvailable are left out; the reader fills its array with
// that value first, so they come back unchanged. With all true every entry gets a line.
void write_dbl_lines(OutStream* s, WriterNames* names, const char* section, const double* values, int count,
                     bool constrs, bool all) {
  bool header = false;
  char num[32];
  for (int k = 0; k < count; ++k) {
    if (!all && values[k] == kNotAvailable) continue;
    if (!header) gfile_printf(s, "SECTION %s\n", section);
    header = true;
    misc_format_number(num, values[k]);
    gfile_printf(s, "%s %s\n", constrs ? names->constr(k) : names->var(k), num);
  }
}

int write_tag_lines(SolverEnv* env, OutStream* s, WriterNames* names, const char* section, char** tags, int count,
                    int kind) {
  if (!tags) return 0;
  bool header = false;
  EnvBuffer<char> esc;
  for (int k = 0; k < count; ++k) {
    if (!tags[k] || tags[k][0] == '\0') continue;
    // The first call has no buffer and only measures the escaped length; one more byte is added
    // for the terminator. The buffer is kept between tags and replaced only when a longer one
    // comes, so lengths 5, 3 and 9 need two allocations.
    const std::size_t need = rpc_json_escape(tags[k], nullptr, 0) + 1;
    if (esc.size() < need && !esc.alloc_zeroed(env, need)) return QRX_ERROR_OUT_OF_MEMORY;
    rpc_json_escape(tags[k], esc.data(), esc.size());
    if (!header) gfile_printf(s, "SECTION %s\n", section);
    header = true;
    const char* name = kind == 0 ? names->var(k) : kind == 1 ? names->constr(k) : names->qconstr(k);
    gfile_printf(s, "%s \"%s\"\n", name, esc.data());
  }
  return 0;
}

// Writes what the model holds in the form read_sections accepts. Optional data is written only
// when present, and most name errors are gathered in names and asked for later, because the line
// writers for numbers return nothing.
int write_sections(SolverModel* model, OutStream* s) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  WriterNames names(model);
  if (d->ModelName && d->ModelName[0] != '\0')
    gfile_printf(s, "# Attribute file for model %s\n", d->ModelName);
  else
    gfile_printf(s, "# Attribute file for model [noname]\n");
  gfile_printf(s, "%s %02d%02d%02d\n", kVersionWord, 9, 5, 1);
  int fp = 0;
  if (int rc = query_get_attr(model, "Fingerprint", kAttrInt, &fp); rc != 0) return rc;
  gfile_printf(s, "SECTION FINGERPRINT\n0x%08x\n", static_cast<unsigned>(fp));

  int solcount = 0;
  // A failed query counts as having no solution, so the other attributes are still written.
  if (query_get_attr(model, "SolCount", kAttrInt, &solcount) != 0) solcount = 0;
  if (solcount >= 1) {
    gfile_printf(s, "SECTION SOLUTION\n");
    if (int rc = solfile_write_pool(model, s, 0); rc != 0) return rc;
    if (!misc_model_is_mip(model) && !misc_model_is_qp(model) && m > 0) {
      EnvBuffer<double> pi;
      if (!pi.alloc_zeroed(env, static_cast<std::size_t>(m))) return QRX_ERROR_OUT_OF_MEMORY;
      // If the duals cannot be exported, the section is left out and the write goes on; its header
      // is printed only inside write_dbl_lines.
      if (lpsol_export_pi(model, 0, m, nullptr, pi.data()) == 0)
        write_dbl_lines(s, &names, "PI", pi.data(), m, true, true);
    }
  }
  if (model->NumStart > 0) {
    // Each start under its own StartNumber; the caller's comes back afterwards.
    const int saved = param_int<kParStartNumber>(env);
    int rc = 0;
    // An error ends the loop instead of returning at once, so the parameter is restored below
    // before rc is passed on.
    for (int k = 0; k < model->NumStart && rc == 0; ++k) {
      gfile_printf(s, "SECTION MIPSTART\n");
      param_set_int_core(env, "StartNumber", k, 1);
      rc = mstfile_write_lines(model, s, 0);
    }
    param_set_int_core(env, "StartNumber", saved, 1);
    if (rc != 0) return rc;
  }
  if (model->Partition) write_int_lines(s, &names, "PARTITION", model->Partition, n, -1, 0);
  if (model->VarHintVal && model->VarHintPri) {
    gfile_printf(s, "SECTION VARHINTS\n");
    if (int rc = hintfile_write_lines(model, s); rc != 0) return rc;
  }
  if (model->BranchPriority) write_int_lines(s, &names, "BRANCHPRIORITY", model->BranchPriority, n, 0, 0);
  if (model->PoolIgnore) write_int_lines(s, &names, "POOLIGNORE", model->PoolIgnore, n, 0, 0);
  if (model->IISLBForce) write_int_lines(s, &names, "IISLBFORCE", model->IISLBForce, n, -1, 0);
  if (model->IISUBForce) write_int_lines(s, &names, "IISUBFORCE", model->IISUBForce, n, -1, 0);
  if (model->IISConstrForce) write_int_lines(s, &names, "IISCONSTRFORCE", model->IISConstrForce, m, -1, 1);
  if (model->IISSOSForce) write_int_lines(s, &names, "IISSOSFORCE", model->IISSOSForce, d->NumSOS, -1, 2);
  if (model->IISQConstrForce)
    write_int_lines(s, &names, "IISQCONSTRFORCE", model->IISQConstrForce, d->NumQConstrs, -1, 3);
  if (model->IISGenConstrForce)
    write_int_lines(s, &names, "IISGENCONSTRFORCE", model->IISGenConstrForce, d->NumGenConstrs, -1, 4);
  if (model->Lazy) write_int_lines(s, &names, "LAZYCONSTRS", model->Lazy, m, 0, 1);
  // Picks up name failures from the integer sections and PI before the basis is written. The final
  // return asks again for the names used after this point.
  if (int rc = names.error(); rc != 0) return rc;

  if (n > 0 && m > 0 && lpsol_has_basis(model)) {
    EnvBuffer<int> vb, cb;
    if (!vb.alloc_zeroed(env, static_cast<std::size_t>(n)) || !cb.alloc_zeroed(env, static_cast<std::size_t>(m)))
      return QRX_ERROR_OUT_OF_MEMORY;
    // The header follows a successful fetch, so a basis that cannot be had leaves no SECTION BASIS
    // line without content.
    if (lpsol_get_basis(model, vb.data(), cb.data()) == 0) {
      gfile_printf(s, "SECTION BASIS\n");
      if (int rc = mpsrw_format_basis(model, s, vb.data(), cb.data()); rc != 0) return rc;
    }
  }
  if (model_has_lp_start(model)) {
    const double* primal = nullptr;
    const double* dual = nullptr;
    if (model_get_lp_starts(model, &primal, &dual) == 0) {
      // Either start may be missing on its own, so the two pointers are tested separately.
      if (primal) write_dbl_lines(s, &names, "PSTART", primal, n, false, false);
      if (dual) write_dbl_lines(s, &names, "DSTART", dual, m, true, false);
    }
  }
  int rc = write_tag_lines(env, s, &names, "VTAG", d->VTags, n, 0);
  if (rc == 0) rc = write_tag_lines(env, s, &names, "CTAG", d->CTags, m, 1);
  if (rc == 0) rc = write_tag_lines(env, s, &names, "QCTAG", d->QCTags, d->NumQConstrs, 3);
  return rc != 0 ? rc : names.error();
}

}  // namespace

// gfile_write_file supplies the stream and runs the lambda on it. The name check comes first, and
// its error stops the writing before a line is printed. Hidden names only cause a warning: the
// file is still written, with default names.
int attrfile_write_file(SolverModel* model, const char* path, int* opened) {
  SolverEnv* env = model->Env;
  return gfile_write_file(model, path, opened, [&](OutStream* s) {
    WriteNames hidden(model);
    int rc = hidden.check(1, 1, 0, 0, 0);
    if (rc == 0) {
      if (hidden.vars_hidden()) log_printf(env, "Warning: default variable names used to write attributes file\n");
      if (hidden.constrs_hidden())
        log_printf(env, "Warning: default constraint names used to write attributes file\n");
      rc = write_sections(model, s);
    }
    return rc;
  });
}
