#pragma once
// Runs a program of the build with arguments through the system's command
// shell and collects what it writes to standard output and error.
#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include <cstdio>
#include <string>

namespace korvan::testsupport {

struct ProgramRun {
  int status = -1;  // the exit status; -1 when it could not run or was killed
  std::string output;
};

// One argument for the command line RunProgram hands to the system's shell.
inline std::string ShellQuoted(const std::string& word) {
#if defined(_WIN32)
  std::string out = "\"";
  for (char c : word) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
#else
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
#endif
}

inline ProgramRun RunProgram(std::string program, const std::string& arguments) {
  ProgramRun run;
#if defined(_WIN32)
  // The shell takes backslashes; the whole line is quoted once more for it.
  for (char& c : program)
    if (c == '/') c = '\\';
  const std::string command = "\"\"" + program + "\" " + arguments + " 2>&1\"";
  FILE* pipe = ::_popen(command.c_str(), "rb");
#else
  const std::string command = "'" + program + "' " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
#endif
  if (!pipe) return run;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
#if defined(_WIN32)
  run.status = ::_pclose(pipe);
  // Programs write their lines in text mode.
  for (size_t at; (at = run.output.find("\r\n")) != std::string::npos;) run.output.erase(at, 1);
#else
  const int raw = ::pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
  return run;
}

}  // namespace korvan::testsupport
