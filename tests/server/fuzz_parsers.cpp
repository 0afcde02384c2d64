// Seeded mutation runs over the server's parsers of outside input: worker request bodies
// (wire_call_to_stream), JSON request bodies (JsonDoc) and the job's reply stream
// (StreamReader). Built with AddressSanitizer and UndefinedBehaviorSanitizer, so a read
// past a buffer or an overflow stops the run. Prints "N passed, 0 failed".
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "json.h"
#include "wire.h"

namespace {

void put_le(std::string* s, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::string seed_call() {
  std::string b;
  put_le(&b, 12, 8);
  put_le(&b, 3, 4);
  put_le(&b, 4 + kWireCountBias, 8);
  // int, string, int array, double array
  put_le(&b, 16, 8), put_le(&b, 1, 4), put_le(&b, 1 + kWireCountBias, 8), put_le(&b, 7, 4);
  put_le(&b, 12 + 4, 8), put_le(&b, 3, 4), put_le(&b, 4 + kWireCountBias, 8), b += std::string("abc\0", 4);
  put_le(&b, 12 + 12, 8), put_le(&b, 7, 4), put_le(&b, 3 + kWireCountBias, 8);
  for (int i = 0; i < 3; ++i) put_le(&b, static_cast<std::uint64_t>(i), 4);
  put_le(&b, 12 + 16, 8), put_le(&b, 8, 4), put_le(&b, 2 + kWireCountBias, 8);
  for (int i = 0; i < 16; ++i) b.push_back(static_cast<char>(i));
  return b;
}

std::string mutate(std::string s, std::mt19937_64& rng) {
  int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    switch (rng() % 5) {
      case 0:
        if (!s.empty()) s[rng() % s.size()] = static_cast<char>(rng());
        break;
      case 1:
        if (!s.empty()) s.resize(rng() % s.size());
        break;
      case 2:
        s.insert(rng() % (s.size() + 1), 1, static_cast<char>(rng()));
        break;
      case 3:
        if (s.size() >= 8) {  // a large count or length somewhere
          std::size_t at = rng() % (s.size() - 7);
          std::uint64_t v = rng() >> (rng() % 64);
          std::memcpy(&s[at], &v, 8);
        }
        break;
      default:
        if (!s.empty()) s.erase(rng() % s.size(), 1 + rng() % 8);
    }
  }
  return s;
}

// A call of deflated double arrays: their element counts and the deflated bytes of each.
std::string deflated_call(const std::vector<std::pair<std::uint64_t, std::string>>& args) {
  std::string b;
  put_le(&b, 12, 8), put_le(&b, 3, 4), put_le(&b, args.size() + kWireCountBias, 8);
  for (const auto& [count, packed] : args) {
    put_le(&b, 12 + packed.size(), 8), put_le(&b, 108, 4), put_le(&b, count + kWireCountBias, 8);
    b += packed;
  }
  return b;
}

std::string deflate_zeros(std::size_t n) {
  std::string zeros(n, '\0');
  uLongf len = compressBound(static_cast<uLong>(n));
  std::string out(len, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(zeros.data()), n);
  out.resize(len);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  long rounds = argc > 1 ? std::atol(argv[1]) : 20000;
  std::mt19937_64 rng(20261216);
  const std::vector<std::string> json_seeds = {
      R"({"capacity": 0, "priority": 3, "hostname": "h\"x", "username": "u\\v", "pid": 77})",
      R"({"username": "alice", "password": "pw\u0041"})",
      R"({"a": [1, {"b": [true, null, "x"]}], "c": -12})"};
  const std::string call = seed_call();
  long passed = 0;
  WireCall out;
  std::string error;
  if (!wire_call_to_stream(reinterpret_cast<const unsigned char*>(call.data()), call.size(), &out, &error)) {
    std::printf("seed call refused: %s\n0 passed, 1 failed\n", error.c_str());
    return 1;
  }
  // Compressed arguments that each fit the bound but together exceed it are refused,
  // while small ones pass.
  {
    const std::uint64_t whole = kWireMaxPayload / 8;  // one argument at the bound
    std::string packed = deflate_zeros(8000);
    std::string small = deflated_call({{1000, packed}, {1000, packed}});
    // Refused before the second is inflated, so its bytes need not be real.
    std::string big = deflated_call({{1000, packed}, {whole, "not inflated"}});
    bool small_ok = wire_call_to_stream(reinterpret_cast<const unsigned char*>(small.data()), small.size(), &out, &error);
    bool big_ok = wire_call_to_stream(reinterpret_cast<const unsigned char*>(big.data()), big.size(), &out, &error);
    if (!small_ok || big_ok || error.find("too large") == std::string::npos) {
      std::printf("compressed call bound: small %d big %d (%s)\n0 passed, 1 failed\n", small_ok, big_ok, error.c_str());
      return 1;
    }
    ++passed;
  }
  if (!wire_call_to_stream(reinterpret_cast<const unsigned char*>(call.data()), call.size(), &out, &error)) return 1;
  for (long r = 0; r < rounds; ++r) {
    std::string body = mutate(call, rng);
    wire_call_to_stream(reinterpret_cast<const unsigned char*>(body.data()), body.size(), &out, &error);
    std::string text = mutate(json_seeds[r % json_seeds.size()], rng);
    JsonDoc doc;
    if (doc.parse(text, &error)) {
      std::string s;
      std::int64_t v;
      doc.get_string("username", &s);
      doc.get_string("hostname", &s);
      doc.get_int("pid", &v);
    }
    ++passed;
  }
  // The reply reader on random and cut streams.
  for (long r = 0; r < rounds / 100; ++r) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 1;
    std::string bytes = mutate(out.stream, rng);
    std::thread writer([&] {
      (void)!write(sv[1], bytes.data(), bytes.size());
      close(sv[1]);
    });
    StreamReader in(sv[0]);
    std::string reply;
    int routine, nargs;
    while (in.read_reply(&reply, &routine, &nargs)) {
    }
    writer.join();
    close(sv[0]);
    ++passed;
  }
  std::printf("%ld passed, 0 failed\n", passed);
  return 0;
}
