#pragma once
// The CPUs a bench may use, and runs kept to the first n of them: in this
// process, or in a child started under the mask, so that the library it
// loads sizes its workers to the mask.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace qz::bench {

inline std::vector<int> AllowedCpus() {
    cpu_set_t set;
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set)) cpus.push_back(i);
    return cpus;
}

// "1,2,8": the counts of 1 or more, in the order given.
inline std::vector<int> ParseCpuCounts(const char* text) {
    std::vector<int> counts;
    for (const char* p = text; *p;) {
        char* end = nullptr;
        const long n = std::strtol(p, &end, 10);
        if (end == p) break;
        if (n >= 1) counts.push_back(static_cast<int>(n));
        p = *end == ',' ? end + 1 : end;
    }
    return counts;
}

// Keeps the calling thread (and the threads it starts) to the first n CPUs.
inline bool KeepToCpus(const std::vector<int>& allowed, int n) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < n && i < static_cast<int>(allowed.size()); ++i) CPU_SET(allowed[static_cast<size_t>(i)], &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// This program again, as `self args...`, kept to the first n CPUs; what it
// printed on its standard output (at most a line or two) in `out`. False
// when it could not run or did not exit with 0.
inline bool RunChildOnCpus(const char* self, const std::vector<int>& allowed, int n, const std::vector<std::string>& args,
                           std::string* out) {
    int fd[2];
    if (pipe(fd) != 0) return false;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(self));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fd[0]);
        close(fd[1]);
        return false;
    }
    if (pid == 0) {
        close(fd[0]);
        dup2(fd[1], STDOUT_FILENO);
        if (!KeepToCpus(allowed, n)) _exit(2);
        execv("/proc/self/exe", argv.data());
        _exit(3);
    }
    close(fd[1]);
    char text[512] = {};
    size_t got = 0;
    for (ssize_t k; got + 1 < sizeof text && (k = read(fd[0], text + got, sizeof text - 1 - got)) > 0;)
        got += static_cast<size_t>(k);
    close(fd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    out->assign(text, got);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

} // namespace qz::bench
