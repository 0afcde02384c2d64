// One batch in a job process (see batchjob.h).
#include "server/batchjob.h"

#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "quorix_c.h"
#include "server/jobint.h"

namespace {

constexpr const char* kModelFile = "model.mps";
constexpr const char* kParamFile = "model.prm";
constexpr const char* kAttrFile = "model.attr";
constexpr const char* kResultFile = "solution.json.gz";
constexpr const char* kErrorFile = "error.txt";
// A parameter line longer than this is not one the library writes.
constexpr int kParamLineMax = 4096;

std::string in_dir(const JobOptions& o, const char* name) { return std::string(o.job_dir) + "/" + name; }

bool exists(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

// The first line of the error file is the numeric code and the text follows, so a reader can split
// them at the first newline. If the file can't be opened, the exit status alone tells of the
// failure.
int report(const JobOptions& o, int code, const char* text) {
  std::FILE* f = std::fopen(in_dir(o, kErrorFile).c_str(), "w");
  if (f) {
    std::fprintf(f, "%d\n%s\n", code, text ? text : "");
    std::fclose(f);
  }
  return kJobExitSetup;
}

// The parameter file, line by line through the job's setter: "Name value", '#' comments.
// A line that does not set (an unknown name, a bad value) is skipped, as the library's
// own reader skips it.
void read_params(Job& j, QRXenv* env, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  // A missing parameter file is no error: the job runs with nothing set from it.
  if (!f) return;
  char line[kParamLineMax];
  while (std::fgets(line, sizeof line, f)) {
    char* p = line;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '\0' || *p == '#') continue;
    char* name = p;
    while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
    // Ends the name in place and steps past it. For "Name 12\n", name becomes "Name" and value
    // "12"; a line with a name alone stays on the terminator and gives an empty value.
    if (*p) *p++ = '\0';
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    char* value = p;
    std::size_t n = std::strlen(value);
    while (n > 0 && std::isspace(static_cast<unsigned char>(value[n - 1]))) value[--n] = '\0';
    if (job_set_param(j, env, name, value) != 0)
      std::fprintf(stderr, "Parameter %s not applied: %s\n", name, QRXgeterrormsg(env));
  }
  std::fclose(f);
}

// Writes under a ".part" name and renames only after a complete write and close, so the final name
// never shows a half-written result.
bool write_gzip(const std::string& path, const char* text) {
  std::string part = path + ".part";
  gzFile g = gzopen(part.c_str(), "wb");
  if (!g) return false;
  std::size_t n = std::strlen(text);
  bool ok = true;
  while (ok && n > 0) {
    // gzwrite takes an unsigned length but returns an int, so pieces stop at 1 GiB, which fits
    // both. A text of 2.5 GiB goes out as 1, 1 and 0.5 GiB.
    unsigned chunk = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
    ok = gzwrite(g, text, chunk) == static_cast<int>(chunk);
    text += chunk;
    n -= chunk;
  }
  // gzclose stands first so that it runs even after a failed write; it also flushes, so a full
  // disk may show up only here.
  ok = gzclose(g) == Z_OK && ok;
  return ok && std::rename(part.c_str(), path.c_str()) == 0;
}

}  // namespace

// Returns kJobExitDone only once the result file is in place. Without a job directory there is
// nowhere to put an error file, so that case returns at once.
int batchjob_main(const JobOptions& o) noexcept {
  if (!o.job_dir) return kJobExitSetup;
  QRXenv* env = nullptr;
  QRXmodel* model = nullptr;
  int rc = QRXemptyenv(&env);
  if (rc == 0) rc = QRXstartenv(env);
  if (rc != 0) {
    int code = rc;
    report(o, code, env ? QRXgeterrormsg(env) : "Unable to start an environment");
    QRXfreeenv(env);
    return kJobExitSetup;
  }
  int exit_status = kJobExitSetup;
  rc = QRXreadmodel(env, in_dir(o, kModelFile).c_str(), &model);
  if (rc != 0) {
    report(o, rc, QRXgeterrormsg(env));
  } else {
    QRXenv* menv = QRXgetenv(model);
    Job j;
    j.opt = o;
    read_params(j, menv, in_dir(o, kParamFile));
    rc = job_apply_limits(j, menv);
    // The attribute file is optional. From here each step runs only while rc is 0, so the code
    // reported below is that of the first failure.
    if (rc == 0 && exists(in_dir(o, kAttrFile))) rc = QRXread(model, in_dir(o, kAttrFile).c_str());
    if (rc == 0) rc = QRXoptimize(model);
    char* json = nullptr;
    if (rc == 0) rc = QRXgetjsonsolution(model, &json);
    if (rc != 0) {
      report(o, rc, QRXgeterrormsg(menv));
    } else if (!write_gzip(in_dir(o, kResultFile), json)) {
      report(o, QRX_ERROR_FILE_WRITE, "Unable to write the batch result");
    } else {
      exit_status = kJobExitDone;
    }
    if (json) QRXfree(json);
    QRXfreemodel(model);
  }
  QRXfreeenv(env);
  return exit_status;
}
