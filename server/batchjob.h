#pragma once
// The job process of a batch: reads model.mps, model.prm and model.attr from the job
// directory (its working directory), with the parameter rules of session jobs (file
// names kept inside the directory, Threads capped), optimizes, and writes the model's
// JSON solution gzip-compressed as solution.json.gz. On failure it writes error.txt,
// "<code>\n<message>", with the library's code and message, and exits non-zero.
#include "server/job.h"

// Exit status: kJobExitDone when solution.json.gz was written, else kJobExitSetup.
int batchjob_main(const JobOptions& options) noexcept;
