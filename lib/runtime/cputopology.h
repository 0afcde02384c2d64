#pragma once
// The processor topology that the system exposes under /sys/devices/system/cpu: for
// every online logical processor, the smallest logical processor of its core.

// Fills table[0 .. b] for the online processors a..b (processors below a get -1) and
// sets *capacity to b + 1. 0; 10012 when a file cannot be read or is malformed;
// 10006 with *capacity 0 when the table holds fewer than b + 1 entries.
int cputopology_read(int* capacity, int* table) noexcept;
// The same below another root directory (its "online" and "cpu%d/topology/..." files).
int cputopology_read_at(const char* root, int* capacity, int* table) noexcept;
// Parses a sibling list: "a-b" (a <= b) or up to three numbers joined by ",". The
// numbers go to out (room for kMaxCpus entries); their count, or -1 when malformed.
int cputopology_parse_list(const char* text, int* out) noexcept;
