// Batch optimization against the loopback server acting as a cluster manager: the
// submission of a model (three gzip uploads read back), the discard of a half-built
// batch, the batch handle's attributes and the download of its JSON result.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "quorix_c.h"
#include "remote_fixture.h"
#include "session_client.h"

namespace {

using remotetest::has;

// Window bits 31 is 15 for the largest window plus 16, which makes zlib write a gzip header and
// trailer in place of its own.
std::string gzip_of(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The output must have room for everything at once: a single deflate call with Z_FINISH returns
  // Z_STREAM_END only if it can finish. The surplus is cut off by total_out afterwards.
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Encodes three bytes as four characters and pads the rest with '='. For "Ma", v is 0x4D6100,
// whose first three groups of six bits are 19, 22 and 4, giving "TWE=". The casts to unsigned char
// keep bytes from 0x80 up from being sign-extended into the other groups.
std::string base64(const std::string& bytes) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
  }
  return out;
}

// The JSON text of a string field in a request log entry, unescaped enough for text files.
std::string field(const std::string& entry, const std::string& name) {
  // The match needs the log's compact form, with no space after the colon, and takes the first
  // occurrence. A field that is missing and one that is empty both come back as "".
  const std::string mark = "\"" + name + "\":\"";
  auto at = entry.find(mark);
  if (at == std::string::npos) return "";
  std::string out;
  for (at += mark.size(); at < entry.size() && entry[at] != '"'; ++at) {
    if (entry[at] == '\\' && at + 1 < entry.size()) {
      const char c = entry[++at];
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      out += entry[at];
    }
  }
  return out;
}

// Starts the inherited environment against the loopback server in batch mode. A test scripts the
// server's answers first, then makes the API calls, then looks at the requests the server has
// seen.
class Batches : public remotetest::ClientTest {
 protected:
  void SetUp() override {
    remotetest::ClientTest::SetUp();
    // Starting the environment logs in, so this answer has to be in place before QRXstartenv. The
    // login is therefore request 0 in the tests that count requests.
    server_->script("POST", "/api/v1/auth/login", "", R"([{"status": 200, "headers": {"X-Quorix-Jwt": "tok"}}])");
    set("CSManager", url());
    set("Username", std::string("u"));
    set("ServerPassword", std::string("p"));
    set("CSBatchMode", 1);
    ASSERT_EQ(QRXstartenv(env_), 0) << error();
  }
  void TearDown() override {
    // The model was made from env_, which belongs to the base fixture, so it goes before the base
    // teardown.
    if (model_) QRXfreemodel(model_);
    remotetest::ClientTest::TearDown();
  }
  // max x + 2y, x + y <= 1, binaries, named name, x tagged.
  void knap(const char* name) {
    const double obj[] = {1, 2}, ub[] = {1, 1};
    const char vt[] = {'B', 'B'};
    ASSERT_EQ(QRXnewmodel(env_, &model_, name, 2, const_cast<double*>(obj), nullptr, const_cast<double*>(ub),
                          const_cast<char*>(vt), nullptr),
              0);
    // The constraint, sense and tag are set without a QRXupdatemodel. The submission has to apply
    // them itself, and the row count read back from the upload shows that it does.
    int ind[] = {0, 1};
    double val[] = {1, 1};
    ASSERT_EQ(QRXaddconstr(model_, 2, ind, val, '<', 1.0, "c"), 0);
    ASSERT_EQ(QRXsetintattr(model_, "ModelSense", -1), 0);
    // A model without a tagged element is turned away before anything is sent, so this tag is what
    // lets the submission tests reach the server.
    ASSERT_EQ(QRXsetstrattrelement(model_, "VTag", 0, "x"), 0);
  }
  // Answers a whole submission; the caller chooses how the attach requests go. The DELETE is
  // scripted as well, so a discard gets a proper answer.
  void script_submission(const char* attach_answers) {
    server_->script("POST", "/api/v1/batches", "", R"([{"status": 201, "text": "{\"id\": \"b1\"}"}])");
    // Successive requests get successive answers, so the model goes to o1, the parameters to o2
    // and the attributes to o3.
    server_->script("POST", "/api/v1/storage/objects", "",
                    R"([{"status": 201, "text": "{\"id\": \"o1\"}"}, {"status": 201, "text": "{\"id\": \"o2\"}"},
                        {"status": 201, "text": "{\"id\": \"o3\"}"}])");
    for (const char* o : {"o1", "o2", "o3"})
      server_->script("PUT", std::string("/api/v1/storage/objects/") + o + "/content", "", R"([{"status": 204}])");
    server_->script("POST", "/api/v1/batches/b1/objects", "", attach_answers);
    server_->script("POST", "/api/v1/batches/b1/processing", "", R"([{"status": 204}])");
    server_->script("DELETE", "/api/v1/batches/b1/content", "", R"([{"status": 204}])");
  }
  QRXmodel* model_ = nullptr;
};

TEST_F(Batches, SubmissionUploadsTheModelItsParametersAndAttributes) {
  script_submission(R"([{"status": 204, "repeat": 3}])");
  knap("knap");
  // The old content shows that the call really fills in the id.
  char id[513] = "stale";
  ASSERT_EQ(QRXoptimizebatch(model_, id), 0) << QRXgetmerrormsg(model_);
  EXPECT_STREQ(id, "b1");
  const auto req = seen();
  ASSERT_EQ(req.size(), 12u);  // login, batch, 3 x (object, upload, attach), submit
  EXPECT_TRUE(has(req[1], R"("path":"/api/v1/batches")"));
  const std::string spec = field(req[1], "body");
  for (const char* key : {"\"priority\": 0", "\"hostname\": \"", "\"pid\": ", "\"runtime\": \"9.5.1\"",
                          "\"resultFiles\": [\"solution.json.gz\"]"})
    EXPECT_TRUE(has(spec, key)) << spec;
  const char* names[] = {"knap.mps.gz", "knap.prm.gz", "knap.attr.gz"};
  // Each file takes three requests starting at 2 + 3k: for k = 1 the object is request 5, the
  // upload 6 and the attach 7. The last attach is request 10, which puts the submit at 11.
  for (int k = 0; k < 3; ++k) {
    const std::string& object = req[2 + 3 * k];
    EXPECT_TRUE(has(field(object, "body"), std::string("\"container\": \"batches/b1\", \"name\": \"") + names[k]))
        << object;
    const std::string& upload = req[3 + 3 * k];
    EXPECT_TRUE(has(upload, R"("transfer-encoding":"chunked")")) << upload.substr(0, 300);
    // An upload that did not arrive as readable gzip would have no inflated text in the log.
    EXPECT_FALSE(field(upload, "gunzip").empty()) << upload.substr(0, 300);
    EXPECT_TRUE(has(field(req[4 + 3 * k], "body"), std::string("\"name\": \"") + names[k]));
  }
  EXPECT_TRUE(has(req[11], R"("method":"POST","path":"/api/v1/batches/b1/processing")"));
  // The uploaded MPS text is the model.
  char path[] = "/tmp/qrx-batch-XXXXXX.mps";
  // The 4 is the length of ".mps", which mkstemps keeps at the end while it replaces the X's in
  // path with the name it created.
  const int fd = mkstemps(path, 4);
  ASSERT_GE(fd, 0);
  const std::string mps = field(req[3], "gunzip");
  ASSERT_EQ(write(fd, mps.data(), mps.size()), static_cast<ssize_t>(mps.size()));
  close(fd);
  QRXmodel* back = nullptr;
  ASSERT_EQ(QRXreadmodel(env_, path, &back), 0) << error();
  int vars = 0, rows = 0;
  EXPECT_EQ(QRXgetintattr(back, "NumVars", &vars), 0);
  EXPECT_EQ(QRXgetintattr(back, "NumConstrs", &rows), 0);
  EXPECT_EQ(vars, 2);
  EXPECT_EQ(rows, 1);
  QRXfreemodel(back);
  std::remove(path);
  // Request 6 is the upload of the parameter file, which must carry the CSBatchMode set in SetUp.
  EXPECT_TRUE(has(field(req[6], "gunzip"), "CSBatchMode")) << field(req[6], "gunzip");
}

TEST_F(Batches, ARefusedAttachDiscardsTheBatch) {
  // The first attach succeeds and the second is refused, so the failure comes with the batch
  // partly filled.
  script_submission(R"([{"status": 204}, {"status": 403, "text": "{\"message\": \"quota\"}"}])");
  knap("my model/v2");
  char id[513];
  // A 403 becomes the security error, and the message in the answer's JSON becomes the model's
  // error text.
  EXPECT_EQ(QRXoptimizebatch(model_, id), QRX_ERROR_SECURITY);
  EXPECT_STREQ(QRXgetmerrormsg(model_), "quota");
  // The id stays filled in although the batch has been discarded.
  EXPECT_STREQ(id, "b1");
  const auto req = seen();
  ASSERT_GE(req.size(), 2u);
  EXPECT_TRUE(has(req.back(), R"("method":"DELETE","path":"/api/v1/batches/b1/content")")) << req.back();
  // The space and the slash of "my model/v2" are dropped to make the file name.
  EXPECT_TRUE(has(field(req[2], "body"), "\"name\": \"mymodelv2.mps.gz\""));
  for (const auto& r : req) EXPECT_FALSE(has(r, "/processing")) << r;
}

// The refusal comes one step earlier here, at the first upload. A 413 maps to the general worker
// error, unlike the 403 of a refused attach, but the server's own message is again what the caller
// reads.
TEST_F(Batches, ARefusedUploadReportsTheManagersAnswerAndDiscardsTheBatch) {
  server_->script("POST", "/api/v1/batches", "", R"([{"status": 201, "text": "{\"id\": \"b1\"}"}])");
  server_->script("POST", "/api/v1/storage/objects", "", R"([{"status": 201, "text": "{\"id\": \"o1\"}"}])");
  server_->script("PUT", "/api/v1/storage/objects/o1/content", "",
                  R"([{"status": 413, "text": "{\"message\": \"over quota\"}"}])");
  server_->script("DELETE", "/api/v1/batches/b1/content", "", R"([{"status": 204}])");
  knap("knap");
  char id[513];
  EXPECT_EQ(QRXoptimizebatch(model_, id), QRX_ERROR_CSWORKER);
  EXPECT_STREQ(QRXgetmerrormsg(model_), "over quota");
  const auto req = seen();
  EXPECT_TRUE(has(req.back(), R"("method":"DELETE","path":"/api/v1/batches/b1/content")")) << req.back();
  for (const auto& r : req) EXPECT_FALSE(has(r, "/api/v1/batches/b1/objects")) << r;  // nothing attached
}

// The calls remove one obstacle at a time, which shows the order of the checks: first the id
// pointer, then the tags, then the cluster manager.
TEST_F(Batches, TheDoorChecksComeFirstAndWithoutAManagerNothingIsSubmitted) {
  QRXenv* local = nullptr;
  ASSERT_EQ(QRXemptyenv(&local), 0);
  ASSERT_EQ(QRXsetintparam(local, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(local), 0);
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(local, &m, "m", 1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(QRXaddvar(m, 0, nullptr, nullptr, 1.0, 0.0, 1.0, 'C', "z"), 0);
  EXPECT_EQ(QRXoptimizebatch(m, nullptr), QRX_ERROR_NULL_ARGUMENT);
  EXPECT_STREQ(QRXgetmerrormsg(m), "Must provide a valid pointer to store the resulting batchID");
  int vars = 0;
  EXPECT_EQ(QRXgetintattr(m, "NumVars", &vars), 0);
  EXPECT_EQ(vars, 1);  // the pending variable was not applied
  // Once the pointer is valid the buffer is emptied, even if the submission then fails, so a stale
  // id cannot be mistaken for a new one.
  char id[513] = "stale";
  EXPECT_EQ(QRXoptimizebatch(m, id), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_STREQ(id, "");
  EXPECT_STREQ(QRXgetmerrormsg(m), "Cannot submit a batch-job optimization without tagging at least one model element");
  ASSERT_EQ(QRXsetstrattrelement(m, "VTag", 0, "x"), 0);
  EXPECT_EQ(QRXoptimizebatch(m, id), QRX_ERROR_NOT_SUPPORTED);
  EXPECT_STREQ(QRXgetmerrormsg(m), "Batch optimization needs an environment started against a cluster manager");
  QRXbatch* b = nullptr;
  EXPECT_EQ(QRXgetbatch(local, "b1", &b), QRX_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(b, nullptr);
  QRXfreemodel(m);
  QRXfreeenv(local);
}

class BatchHandle : public Batches {
 protected:
  // The description is pasted in as the value of "text", so it must itself be a quoted JSON string
  // with its inner quotes escaped, as kDone is.
  void open(const char* description) {
    server_->script("GET", "/api/v1/batches/b1", "",
                    std::string(R"([{"status": 200, "repeat": 10, "text": )") + description + "}]");
    ASSERT_EQ(QRXgetbatch(env_, "b1", &batch_), 0) << error();
  }
  void TearDown() override {
    // The batch is released before the inherited teardown takes down the environment it was opened
    // from.
    EXPECT_EQ(QRXfreebatch(batch_), 0);
    Batches::TearDown();
  }
  // Errors of calls on a batch are kept in the batch's own environment, so error(), used for calls
  // on env_, is not the place to look for them.
  std::string berror() { return QRXgeterrormsg(QRXgetbatchenv(batch_)); }
  QRXbatch* batch_ = nullptr;
};

// Status 5 is the completed state in which results can be fetched; the storeId s9 decides which
// storage object is downloaded.
constexpr const char* kDone =
    R"("{\"id\": \"b1\", \"status\": 5, \"discarded\": false, \"jobs\": [{\"jobId\": \"j1\", \"output\": {\"storeId\": \"s9\"}}]}")";

TEST_F(BatchHandle, AttributesTheirTypesAndTheirErrors) {
  open(kDone);
  int v = -1;
  // Attribute names match without regard to case or underscores: this finds BatchStatus.
  EXPECT_EQ(QRXgetbatchintattr(batch_, "batch_status", &v), 0);
  EXPECT_EQ(v, 5);
  char* text = nullptr;
  EXPECT_EQ(QRXgetbatchstrattr(batch_, "BatchID", &text), 0);
  EXPECT_STREQ(text, "b1");
  // A wrong type and an unknown name share one error code; the message tells them apart.
  EXPECT_EQ(QRXgetbatchintattr(batch_, "BatchID", &v), QRX_ERROR_UNKNOWN_ATTRIBUTE);
  EXPECT_EQ(berror(), "Requested INT attribute 'BatchID' is of type STRING");
  EXPECT_EQ(QRXgetbatchintattr(batch_, "Foo", &v), QRX_ERROR_UNKNOWN_ATTRIBUTE);
  EXPECT_EQ(berror(), "Unknown attribute 'Foo'");
  EXPECT_EQ(QRXgetbatchintattr(batch_, nullptr, &v), QRX_ERROR_NULL_ARGUMENT);
  int flags = 0, type = 0, bit = 0;
  EXPECT_EQ(QRXgetbatchattrflags(batch_, "BatchID", &flags), 0);
  EXPECT_EQ(flags, 0x13);
  EXPECT_EQ(QRXgetbatchattrinfo(batch_, "BatchErrorCode", &type, &bit), 0);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(bit, 1);
  EXPECT_EQ(QRXgetnumbatchattributes(env_), 4);
  const char* name = nullptr;
  // With four attributes the valid indices are 0 to 3. Index 4 is refused and sets name back to
  // null.
  EXPECT_EQ(QRXgetbatchattrname(env_, 3, &name), 0);
  EXPECT_STREQ(name, "BatchStatus");
  EXPECT_EQ(QRXgetbatchattrname(env_, 4, &name), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(name, nullptr);
}

TEST_F(BatchHandle, TheResultIsInflatedOrWrittenAsServed) {
  const std::string json = R"({"SolutionInfo": {"Status": 2, "ObjVal": 2}, "Vars": [{"VarName": "x", "X": 0}]})";
  const std::string gz = gzip_of(json);
  // The first two answers hold the whole stream, one for the inflated text and one for the file.
  // The third is cut in half for the last call.
  server_->script("GET", "/api/v1/storage/objects/s9/content", "",
                  R"([{"status": 200, "repeat": 2, "b64": ")" + base64(gz) + R"("},
                      {"status": 200, "b64": ")" + base64(gz.substr(0, gz.size() / 2)) + R"("}])");
  open(kDone);
  char* text = nullptr;
  ASSERT_EQ(QRXgetbatchjsonsolution(batch_, &text), 0) << berror();
  EXPECT_EQ(std::string(text), json);
  QRXfree(text);
  const std::string out = ::testing::TempDir() + "qrx-batch-out-" + std::to_string(getpid()) + ".json.gz";
  ASSERT_EQ(QRXwritebatchjsonsolution(batch_, out.c_str()), 0) << berror();
  std::ifstream f(out, std::ios::binary);
  // The file is compared with the compressed bytes, not the JSON: what was served is stored
  // without being inflated and compressed again.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), gz);
  std::remove(out.c_str());
  EXPECT_EQ(QRXwritebatchjsonsolution(batch_, (::testing::TempDir() + "x.json").c_str()), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(berror(), "Can only write into a gzip-compressed JSON file, with an extension \".json.gz\"");
  text = nullptr;
  // Part of the text could be inflated before the data runs out, but the caller gets an error and
  // no partial string.
  EXPECT_EQ(QRXgetbatchjsonsolution(batch_, &text), QRX_ERROR_CSWORKER);
  EXPECT_EQ(berror(), "gzip stream did not properly end");
  EXPECT_EQ(text, nullptr);
}

// A gzip file may hold several members; the text is all of them in order, whether a
// member ends inside a chunk or at its end.
TEST_F(BatchHandle, EveryGzipMemberOfTheResultIsInflated) {
  // Neither half is valid JSON alone, so stopping after the first member would lose the end of the
  // object.
  const std::string head = R"({"SolutionInfo": {"Status": 2, )", tail = R"("ObjVal": 2}})";
  const std::string gz = gzip_of(head) + gzip_of(tail);
  server_->script("GET", "/api/v1/storage/objects/s9/content", "",
                  R"([{"status": 200, "b64": ")" + base64(gz) + R"("},
                      {"status": 200, "b64": ")" + base64(gz + "garbage") + R"("}])");
  open(kDone);
  char* text = nullptr;
  ASSERT_EQ(QRXgetbatchjsonsolution(batch_, &text), 0) << berror();
  EXPECT_EQ(std::string(text), head + tail);
  QRXfree(text);
  text = nullptr;
  // The second answer has both members intact followed by stray bytes; these are an error and are
  // not quietly skipped.
  EXPECT_EQ(QRXgetbatchjsonsolution(batch_, &text), QRX_ERROR_CSWORKER);
  EXPECT_EQ(text, nullptr);
}

TEST_F(BatchHandle, AnErrorAnswerToADownloadIsNeverTakenAsTheResult) {
  // The answer repeats twice, once for the call that returns text and once for the call that
  // writes a file.
  server_->script("GET", "/api/v1/storage/objects/s9/content", "",
                  R"([{"status": 404, "repeat": 2, "text": "{\"message\": \"no such object\"}"}])");
  open(kDone);
  char* text = nullptr;
  EXPECT_EQ(QRXgetbatchjsonsolution(batch_, &text), QRX_ERROR_CSWORKER);
  EXPECT_EQ(berror(), "no such object");
  EXPECT_EQ(text, nullptr);
  const std::string out = ::testing::TempDir() + "qrx-batch-" + std::to_string(getpid()) + ".json.gz";
  EXPECT_EQ(QRXwritebatchjsonsolution(batch_, out.c_str()), QRX_ERROR_CSWORKER);
  EXPECT_EQ(berror(), "no such object");
  EXPECT_NE(access(out.c_str(), F_OK), 0);  // no file left behind
}

TEST_F(BatchHandle, ResultsOnlyForACompletedBatchAndUnknownIdsRefused) {
  open(R"("{\"id\": \"b1\", \"status\": 2}")");
  char* text = nullptr;
  EXPECT_EQ(QRXgetbatchjsonsolution(batch_, &text), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(berror(), "Batch optimization results unavailable");
  // An existing file is left as it was.
  const std::string keep = ::testing::TempDir() + "qrx-keep-" + std::to_string(getpid()) + ".json.gz";
  { std::ofstream(keep) << "old"; }
  // The status is checked before the file is opened for writing; opening it first would already
  // have emptied it.
  EXPECT_EQ(QRXwritebatchjsonsolution(batch_, keep.c_str()), QRX_ERROR_INVALID_ARGUMENT);
  std::ifstream kept(keep);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old");
  std::remove(keep.c_str());
  QRXbatch* other = nullptr;
  server_->script("GET", "/api/v1/batches/nope", "", R"([{"status": 404}])");
  // The server's 404 is reported as an invalid batch id, and no handle is returned.
  EXPECT_EQ(QRXgetbatch(env_, "nope", &other), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(error(), "batchID nope, not found in server, status 0");
  EXPECT_EQ(other, nullptr);
  // An id buffer of 513 characters holds 512 and the terminator, so an id of 513 is one too long.
  EXPECT_EQ(QRXgetbatch(env_, std::string(513, 'b').c_str(), &other), QRX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(QRXgetbatch(env_, "", &other), QRX_ERROR_INVALID_ARGUMENT);
}

}  // namespace
