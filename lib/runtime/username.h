#pragma once
// Queries about the machine, the user and the build platform. Nothing is cached.
#include <cstddef>
#include <cwchar>

// The platform word of this build: "armlinux64" on 64-bit ARM, "linux64" on x86-64.
const char* username_platform();

// Logical processors online, and physical cores from /proc/cpuinfo ("siblings" over
// "cpu cores" hardware threads per core).
void username_cpu_counts(int* logical, int* physical);
// The same computation on a given cpuinfo text and online count (for tests and start).
void username_cpu_counts_from(const char* cpuinfo_path, int online, int* logical, int* physical);
// Distinct "physical id" values of a cpuinfo file (1 to 100; 1 when none or unreadable).
int username_sockets_from(const char* cpuinfo_path);
// The "model name" of a cpuinfo file into buf (513 bytes), "" when none.
void username_cpu_name_from(const char* cpuinfo_path, char* buf);

// The normalised login name (lower case, "_" for blanks, a-p for non-ASCII) as wide
// characters; buf holds 513. Empty when the lookup or conversion fails.
void username_login_name_wide(wchar_t* buf);
// Copy of the current locale name of all categories (C heap; caller frees). 0 or 10001.
int username_save_locale(char** out);

// Percent-encodes NUL-terminated code points as UTF-8 into out (512 bytes); with
// lower, ASCII letters are lower-cased. Returns the code points consumed.
int username_url_encode(char* out, const unsigned* codepoints, int lower);
void username_url_user(char* out);
void username_url_host(char* out);
void username_url_cpu(char* out);
