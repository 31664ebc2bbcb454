/*
 * Answers the library's questions about processor, affinity and time from Linux calls and the proc
 * and cgroup files. Callers reach the virtual methods through GetSystemProbe, which returns a
 * replacement if one is set and the built-in probe otherwise. The processor count starts from the
 * affinity mask and is then lowered by the tightest cgroup quota, found by walking from the
 * process's group up to the root. Failed reads count as "no limit", so missing cgroup files leave
 * the affinity count in force.
 */
#include "platform/System.h"

#include <atomic>
#include <charconv>
#include <cpuid.h>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

namespace qz {

bool SystemProbe::Cpuid(uint32_t leaf, uint32_t subleaf, CpuidRegs* out) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(leaf, subleaf, a, b, c, d);
    *out = {a, b, c, d};
    return true;
}

// Consumes the number from the front of the view, so successive calls read successive fields.
// from_chars neither skips blanks nor needs a terminator, hence the loop before it; on failure
// *out keeps its value.
static bool ParseI64(std::string_view& s, int64_t* out) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
    const auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
    if (r.ec != std::errc()) return false;
    s.remove_prefix(static_cast<size_t>(r.ptr - s.data()));
    return true;
}

// A null pointer reads as empty text and gives 0. "150000 100000" gives (150000 + 99999) / 100000
// = 2, so one and a half CPUs count as two.
int CpuQuotaFromCpuMax(const char* contents) {
    std::string_view s = contents ? contents : "";
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
    if (s.substr(0, 3) == "max") return 0;
    int64_t quota = 0, period = 0;
    if (!ParseI64(s, &quota) || !ParseI64(s, &period)) return 0;
    if (quota <= 0 || period <= 0) return 0;
    const int64_t cpus = (quota + period - 1) / period;
    // The cap keeps the narrowing to int in range for huge quotas.
    return cpus > 4096 ? 4096 : static_cast<int>(cpus);
}

static bool ReadFile(const std::string& path, std::string* out) {
    std::ifstream f(path);
    if (!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    *out = ss.str();
    return true;
}

// The tightest CPU limit on the way from this process's cgroup to the root
// (a parent's limit binds its children); 0 when none is set.
static int CgroupCpuLimit() {
    std::string cgroups;
    if (!ReadFile("/proc/self/cgroup", &cgroups)) return 0;
    std::string v2Path, v1Path;
    std::istringstream lines(cgroups);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("0::", 0) == 0) v2Path = line.substr(3);
        const size_t a = line.find(':'), b = line.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        // The added commas make the search match a whole controller name: "cpu,cpuacct" matches,
        // "cpuset" alone does not.
        const std::string controllers = "," + line.substr(a + 1, b - a - 1) + ",";
        if (controllers.find(",cpu,") != std::string::npos) v1Path = line.substr(b + 1);
    }
    int limit = 0;
    auto take = [&limit](int cpus) {
        if (cpus > 0 && (limit == 0 || cpus < limit)) limit = cpus;
    };
    // Visits the path and each parent: "/a/b", then "/a", then "/".
    auto walk = [](std::string path, auto&& visit) {
        while (true) {
            visit(path);
            if (path.empty() || path == "/") break;
            const size_t slash = path.find_last_of('/');
            path = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
        }
    };
    std::string text;
    if (!v2Path.empty())
        walk(v2Path, [&](const std::string& p) {
            if (ReadFile("/sys/fs/cgroup" + (p == "/" ? std::string() : p) + "/cpu.max", &text))
                take(CpuQuotaFromCpuMax(text.c_str()));
        });
    if (!v1Path.empty())
        walk(v1Path, [&](const std::string& p) {
            const std::string dir = "/sys/fs/cgroup/cpu" + (p == "/" ? std::string() : p);
            std::string period;
            // Version 1 splits the pair over two files; joined, they parse like cpu.max, the
            // newline after the quota being skipped as blank.
            if (ReadFile(dir + "/cpu.cfs_quota_us", &text) && ReadFile(dir + "/cpu.cfs_period_us", &period))
                take(CpuQuotaFromCpuMax((text + " " + period).c_str())); // a quota of -1 parses as no limit
        });
    return limit;
}

int SystemProbe::ProcessorCount() {
    int n = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) n = CPU_COUNT(&set);
    // Reached with 0 when the affinity call fails, for instance because the kernel's mask is
    // larger than cpu_set_t.
    if (n < 1) {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        n = online < 1 ? 1 : static_cast<int>(online);
    }
    const int quota = CgroupCpuLimit();
    if (quota > 0 && quota < n) n = quota;
    return n;
}

// Bit i stands for CPU i; CPUs from 64 up are dropped.
static uint64_t MaskOf(const cpu_set_t& set) {
    uint64_t m = 0;
    for (int i = 0; i < 64; ++i)
        if (CPU_ISSET(i, &set)) m |= uint64_t{1} << i;
    return m;
}

bool SystemProbe::GetAffinityMasks(uint64_t* process, uint64_t* system) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return false;
    *process = MaskOf(set);
    // Four processors give 0xF; 64 or more take the all-ones branch, since shifting a 64-bit value
    // by 64 is undefined.
    long n = sysconf(_SC_NPROCESSORS_CONF);
    if (n < 1) n = 1;
    *system = n >= 64 ? ~uint64_t{0} : ((uint64_t{1} << n) - 1);
    return true;
}

bool SystemProbe::GetThreadAffinity(uint64_t* mask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (pthread_getaffinity_np(pthread_self(), sizeof(set), &set) != 0) return false;
    *mask = MaskOf(set);
    return true;
}

bool SystemProbe::SetThreadAffinity(uint64_t mask) {
    if (mask == 0) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < 64; ++i)
        if (mask & (uint64_t{1} << i)) CPU_SET(i, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
}

void SystemProbe::Yield() { sched_yield(); }

static SystemProbe g_realProbe;
// Null selects g_realProbe. The pointer is not owned, so a replacement must outlive its use.
static std::atomic<SystemProbe*> g_probe{nullptr};

SystemProbe& GetSystemProbe() {
    SystemProbe* p = g_probe.load(std::memory_order_acquire);
    return p ? *p : g_realProbe;
}

void SetSystemProbe(SystemProbe* probe) { g_probe.store(probe, std::memory_order_release); }

// Monotonic time suits intervals, not dates; 2 s and 5 ns give 2000000005, matching
// CounterFrequency.
int64_t QueryCounter() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int64_t CounterFrequency() { return 1000000000LL; }

} // namespace qz
