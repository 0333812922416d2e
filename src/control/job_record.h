// The record of the run's job, made at the program end from what the run noted as it went.
#pragma once

#include <string>

#include "platform/files/job_log.h"
#include "state/program.h"

namespace qx::control {

// The record of the run's job once the program end has settled it: the job file kept or removed, the exit status
// and the failure line known. failureLine: the line of the error screen shown, or empty.
platform::JobEntry jobEntryOf(const Program& program, int exitStatus, const std::string& failureLine);

// Writes that record (journal, job log) when the run had a job; what could not be written becomes a remark.
void recordJob(const Program& program, int exitStatus, const std::string& failureLine);

// Writes one record as recordJob does: what could not be written becomes a remark.
void writeRecord(const platform::JobEntry& entry);

}  // namespace qx::control
