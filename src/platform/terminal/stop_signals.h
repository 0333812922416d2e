// Job control for the full-screen terminal: a stop from outside hands the terminal back first, a continue is noted.
#pragma once

#include <termios.h>

namespace qx::platform {

// Idempotent. SIGTSTP, SIGTTIN and SIGTTOU stop the process inside their handler, after putting the terminal
// back as armStopHandBack() says (only while the process is in the terminal's foreground); SIGCONT is noted
// for takeContinued(). A process continued in the background stops again at once rather than draw there.
void installStopHandlers();
// Back to the default actions (after the program has handed the terminal back for good).
void removeStopHandlers();

// What a stop puts back on fd: the modes `original`, then `bytes` (at most 95: the cursor move below the
// screen and the reset of colours and cursor). Until disarmed a stop also restores; disarmed, it only stops.
void armStopHandBack(int fd, const termios& original, const char* bytes);
void disarmStopHandBack();

// Stands (stopped as by SIGTTOU) until the process is in fd's foreground; at once when it is, or cannot stop.
void standUntilForeground(int fd);

// True once after the process was continued (by SIGCONT, whoever stopped it).
bool takeContinued();

// Sets the terminal modes with SIGTTOU blocked: in the background that neither fails nor loops in the handler.
int setModesQuietly(int fd, const termios& modes);

}  // namespace qx::platform
