// The system journal, where a standard stream of the program is its stream: the priority journald reads at the
// start of a line, and entries of named fields sent through libsystemd, which is loaded only when one is sent.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

namespace qx::platform {

// The levels of syslog(3) the program's lines carry.
enum class Priority { Error = 3, Warning = 4, Info = 6 };

// Whether fd is the stream systemd connected to the journal: JOURNAL_STREAM names its device and inode
// ("DEVICE:INODE"). The variable is inherited by whatever the service starts, so the stream itself is compared:
// a standard stream redirected elsewhere is not the journal.
bool isJournalStream(int fd);

// "<N>" for a line about to be written to fd when fd is the journal's stream, else nothing.
std::string priorityPrefix(Priority priority, int fd = STDERR_FILENO);

// One field of a journal entry: an upper-case name and its value.
struct JournalField {
  std::string name;
  std::string value;
};

// Sends one entry of these fields to the journal (sd_journal_sendv). libsystemd is loaded on the first call, and
// only then; false with the reason when it cannot be loaded or the journal refuses the entry.
bool sendToJournal(const std::vector<JournalField>& fields, std::string& reason);

}  // namespace qx::platform
