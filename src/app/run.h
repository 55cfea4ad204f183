#pragma once
// The process entry: the self-test when the first argument is exactly
// "--selftest", otherwise the start-up repair and the window until it is
// closed. Main thread.

namespace corvalen::app {

// The process's exit status. A shell that cannot be built or started is
// fatal: "Corvalen 실행 실패: {the shell's error}" on standard error, status 1.
int run(int argc, char** argv);

}  // namespace corvalen::app
