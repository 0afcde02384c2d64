#pragma once
// Queries about the machine, the user and the build platform.

// The platform word of this build: "armlinux64" on 64-bit ARM, "linux64" on x86-64.
const char* username_platform();
