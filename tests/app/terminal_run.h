// Runs a program on a pseudo-terminal of a given width, as a user at a terminal would, and
// keeps what it printed there (standard output and standard error alike; the terminal turns
// each "\n" into "\r\n").
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

struct TTerminalRun {
  QByteArray Output;
  int ExitCode = -1;  // -1: did not end by itself within the time allowed
};

inline TTerminalRun RunOnTerminal(const QString& AProgram, const QStringList& AArguments,
                                  const QProcessEnvironment& AEnvironment, int AColumns = 80,
                                  int ATimeoutMs = 240000) {
  // Everything the child needs is made before the fork: after it only exec.
  std::vector<QByteArray> strings;
  strings.push_back(AProgram.toLocal8Bit());
  for (const QString& a : AArguments)
    strings.push_back(a.toLocal8Bit());
  const size_t argCount = strings.size();
  for (const QString& name : AEnvironment.keys())
    strings.push_back((name + "=" + AEnvironment.value(name)).toLocal8Bit());
  std::vector<char*> argv, envp;
  for (size_t i = 0; i < strings.size(); ++i)
    (i < argCount ? argv : envp).push_back(strings[i].data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  TTerminalRun run;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(AColumns);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0)
    return run;
  if (pid == 0) {
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  bool timedOut = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd fd{master, POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      continue;
    char buffer[4096];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;  // EIO: the terminal's last writer has gone
    run.Output.append(buffer, n);
  }
  if (timedOut)
    ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  if (!timedOut && WIFEXITED(status))
    run.ExitCode = WEXITSTATUS(status);
  return run;
}
