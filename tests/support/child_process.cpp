/*
 * Runs a program with fork and execv, sends its standard output and error to two files in a
 * temporary directory, waits for it and returns both texts with the exit code or signal.
 */
#include "tests/support/child_process.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace marlix::test {

namespace {

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

ChildResult run_child(const ChildRun& run) {
    // Output goes to files, so a child that prints a lot can never block on a full pipe.
    char pattern[] = "/tmp/marlix-child-XXXXXX";
    // `mkdtemp` writes the final name into its argument, so the pattern has to be a modifiable
    // array.
    const std::filesystem::path dir = mkdtemp(pattern);
    const std::filesystem::path out = dir / "out", err = dir / "err";

    const pid_t pid = fork();
    if (pid == 0) {
        // These changes happen after the fork and leave the parent's environment alone. A name
        // given in both lists ends up unset.
        for (const auto& [name, value] : run.environment) setenv(name.c_str(), value.c_str(), 1);
        for (const auto& name : run.unset) unsetenv(name.c_str());
        if (!run.working_directory.empty() && chdir(run.working_directory.c_str()) != 0) _exit(127);
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        std::vector<char*> argv;
        for (const auto& a : run.arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // `execv` does not search PATH, and a relative program path is resolved against the new
        // working directory. It returns only on failure; `_exit` then ends the child without
        // running the parent's exit handlers or flushing its copied buffers.
        execv(argv[0], argv.data());
        _exit(127);
    }
    ChildResult result;
    int status = 0;
    waitpid(pid, &status, 0);
    // At most one of the two tests holds, so a child killed by a signal keeps the exit code -1.
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = slurp(out);
    result.err = slurp(err);
    std::error_code ignored;
    // The error code overload keeps a failed cleanup from throwing and losing the result.
    std::filesystem::remove_all(dir, ignored);
    return result;
}

} // namespace marlix::test
