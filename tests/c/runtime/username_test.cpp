// Platform queries: processor counts and names from cpuinfo, user and host names,
// percent-encoding.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "envtest.h"
#include "runtime/username.h"

namespace {

// Runs the platform query functions against small cpuinfo texts with known answers, then against
// the machine itself. Each of the first two tests writes its files into a scratch directory and
// names them relatively, so the ScratchDir must exist before the first write. "missing" is never
// created and checks the fallback values. The encoding test feeds zero-terminated code points, and
// the last test checks only properties that hold on differing machines.
TEST(Username, PhysicalCoresFromSiblingsAndCpuCores) {
  envtest::ScratchDir dir;
  envtest::write_text("smt", "processor : 0\nsiblings : 8\ncpu cores : 4\nprocessor : 1\nsiblings\t: 8\ncpu cores\t: 4\n");
  envtest::write_text("odd", "siblings : 6\ncpu cores : 4\n");
  int logical = 0, physical = 0;
  username_cpu_counts_from("smt", 16, &logical, &physical);
  EXPECT_EQ(logical, 16);
  EXPECT_EQ(physical, 8);
  // With 8 siblings on 4 cores, 16 logical processors become 8 physical ones. Here 6 over 4 is no
  // whole ratio, and the expected count stays at 16.
  username_cpu_counts_from("odd", 16, &logical, &physical);
  EXPECT_EQ(physical, 16);
  username_cpu_counts_from("missing", 4, &logical, &physical);
  EXPECT_EQ(physical, 4);
}

TEST(Username, SocketsAndProcessorName) {
  envtest::ScratchDir dir;
  envtest::write_text("x86", "physical id : 0\nmodel name\t:   Fast Chip 3000\nphysical id : 1\nphysical id : 0\n"
                             "physical id : 1\n");
  envtest::write_text("arm", "processor : 0\nBogoMIPS : 50.00\n");
  // Four lines carry a physical id, but only 0 and 1 are distinct.
  EXPECT_EQ(username_sockets_from("x86"), 2);
  EXPECT_EQ(username_sockets_from("arm"), 1);
  EXPECT_EQ(username_sockets_from("missing"), 1);
  char name[513];
  username_cpu_name_from("x86", name);
  EXPECT_STREQ(name, "Fast Chip 3000");
  username_cpu_name_from("arm", name);
  EXPECT_STREQ(name, "");
}

TEST(Username, PercentEncodingOfCodePoints) {
  char out[512];
  const unsigned text[] = {'A', ' ', '/', 0xE9, 0x20AC, 0x1F600, 0x110000, 'z', 0};
  // The 8 counts the code points before the zero, including 0x110000, which lies past Unicode's
  // last one and leaves nothing in the output.
  EXPECT_EQ(username_url_encode(out, text, 1), 8);
  EXPECT_STREQ(out, "a_%2F%C3%A9%E2%82%AC%F0%9F%98%80z");
  username_url_encode(out, text, 0);
  EXPECT_EQ(std::string(out).substr(0, 2), "A_");
  // Encoding stops before the 512-byte limit.
  unsigned many[400];
  for (int k = 0; k < 399; ++k) many[k] = '/';
  many[399] = 0;
  const int used = username_url_encode(out, many, 0);
  // Each slash takes three bytes, so 170 of them fill 510; one more would need 513.
  EXPECT_EQ(used, 170);
  EXPECT_EQ(std::string(out).size(), 510u);
}

TEST(Username, MachineQueries) {
  char user[513];
  ASSERT_EQ(QRXgetusername(user), 0);
  for (const char* p = user; *p; ++p) {
    EXPECT_NE(*p, ' ');
    EXPECT_FALSE(std::isupper(static_cast<unsigned char>(*p)));
  }
  char host[512];
  ASSERT_EQ(QRXgethostname(host), 0);
  EXPECT_EQ(std::string(host).find(' '), std::string::npos);
  EXPECT_GE(QRXgetcores(), 1);
  EXPECT_GE(QRXgetsockets(), 1);
  EXPECT_LE(QRXgetsockets(), 100);
  char cpu[513];
  EXPECT_EQ(QRXgetcpu(cpu), 0);
  char encoded[512];
  username_url_user(encoded);
  username_url_host(encoded);
  username_url_cpu(encoded);
}

}  // namespace
