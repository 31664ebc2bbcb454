// Feeds files through a fuzz harness's entry point without the fuzzer, so
// the ordinary builds (and their sanitizers) replay the seed corpus and
// every input that once failed. Arguments: files or directories.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// Runs the collected inputs in turn through the linked harness on the main thread, while a second
// thread watches for hangs. The main thread publishes the index of the running file in an atomic,
// and the watchdog aborts the process when that index stays unchanged too long. The harness's
// return value is ignored: an input fails by ending the process, so reaching exit status 0 means
// every one returned.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// An input that hangs fails the run instead of stalling it.
constexpr int kWatchdogSeconds = 120;

std::vector<std::filesystem::path> Inputs(int argc, char** argv) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p)) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(p))
                if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
        } else {
            // Kept even if it does not exist; main then fails to open it and returns 1.
            files.push_back(p);
        }
    }
    // Directory iteration order is unspecified, so sorting makes runs repeatable. A file named
    // twice runs twice.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

int main(int argc, char** argv) {
    const auto files = Inputs(argc, argv);
    if (files.empty()) {
        std::fprintf(stderr, "no inputs\n");
        return 1;
    }
    std::atomic<int> current{-1};
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        // Differs from the initial -1 of current, so the first poll starts the clock.
        int last = -2;
        auto since = std::chrono::steady_clock::now();
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int c = current.load();
            if (c != last) {
                last = c;
                since = std::chrono::steady_clock::now();
            } else if (c >= 0 && std::chrono::steady_clock::now() - since > std::chrono::seconds(kWatchdogSeconds)) {
                std::fprintf(stderr, "hang: %s still running after %d s\n", files[static_cast<size_t>(c)].c_str(),
                             kWatchdogSeconds);
                std::fflush(stderr);
                std::abort();
            }
        }
    });
    for (size_t i = 0; i < files.size(); ++i) {
        std::ifstream f(files[i], std::ios::binary);
        if (!f) {
            std::fprintf(stderr, "cannot read %s\n", files[i].c_str());
            done.store(true);
            // Destroying a joinable std::thread calls std::terminate, so both exits after its
            // start set done and join.
            watchdog.join();
            return 1;
        }
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // Printed before the call, so a crash leaves the culprit as the last name in the log.
        std::fprintf(stderr, "%s (%zu bytes)\n", files[i].c_str(), bytes.size());
        current.store(static_cast<int>(i));
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    done.store(true);
    watchdog.join();
    std::printf("%zu inputs replayed\n", files.size());
    return 0;
}
