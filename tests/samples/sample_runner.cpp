// Starts a built sample program with fork and execve: the test process has few threads,
// and the child needs its own current directory and standard descriptors first.
#include "tests/samples/sample_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_root.h"

SampleOutcome RunSample(const SampleRun& run, const std::string& scratch) {
  const std::string inputPath = scratch + "/stdin", outputPath = scratch + "/stdout";
  if (!WriteWholeFile(inputPath, run.input)) return {};
  const std::string path = BuiltProgramDirectory() + "/" + run.program;
  std::vector<std::string> arguments = run.arguments, environment = run.environment;
  std::vector<char*> argv, envp;
  for (std::string& word : arguments) argv.push_back(word.data());
  argv.push_back(nullptr);
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // Everything the child uses is prepared here, so that it only calls what is safe
  // between fork and exec.
  const int input = open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
  const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  SampleOutcome outcome;
  if (input >= 0 && output >= 0) {
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(run.directory.c_str()) != 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0) _exit(126);
      execve(path.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
      outcome.exitCode = WEXITSTATUS(status);
    }
  }
  if (input >= 0) close(input);
  if (output >= 0) close(output);
  outcome.output = ReadWholeFile(outputPath);
  return outcome;
}
