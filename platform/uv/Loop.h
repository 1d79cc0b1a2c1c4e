// How a host program drives the libuv platform: the process has one loop,
// run on the thread that made the platform objects.
#pragma once

#include <functional>
#include <vector>

namespace platform::uv {

// Runs the loop until Stop() is called; a Stop() made while the loop is not
// running ends the next Run() after one pass.
void Run();
void Stop();

// Calls the handler on the loop thread, from the loop, each time the signal
// arrives. The handler lives as long as the loop.
void OnSignal(int signum, std::function<void()> handler);

// The signals that ask a console program to stop: SIGINT and SIGTERM on POSIX
// systems, Ctrl-C (SIGINT) and Ctrl-Break (SIGBREAK) on Windows.
std::vector<int> StopSignals();
// The signals that reload the configuration and write a snapshot; 0 where
// the system has none.
int ReloadSignal();
int SnapshotSignal();

// For embedding in another event loop: wait until BackendFd() is readable or
// BackendTimeout() milliseconds have passed (-1: no limit), then call
// RunNoWait(). RunNoWait() tells whether the loop still has work.
int BackendFd();
int BackendTimeout();
bool RunNoWait();

} // namespace platform::uv
