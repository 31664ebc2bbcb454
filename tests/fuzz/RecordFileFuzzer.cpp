// The record file loader on arbitrary files. The first byte chooses how the
// rest becomes the file: odd, it is the length word and a plain body that
// the harness scrambles (so mutations work on the structure); even, it is
// the file as it stands. Its bit 1 gives the list a file name before the
// load. Besides the sanitizers' findings, every load must
// give what a separate reading of the format gives: the result code, the
// records (the later of two with one id), an untouched list and name when
// the file is refused before its body is read, and no name once a refused
// body has cleared the list. A loaded list must survive a
// save over the same, possibly longer, file and a second load.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/RecordList.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Records = std::map<uint32_t, Bytes>;

constexpr uint32_t kOldId = 0x51DE;
const Bytes kOldData = {'o', 'l', 'd'};

uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

struct Expected {
    uint32_t code = 0;
    bool cleared = false; // the body was read, so the old list is gone
    Records records;
};

// The format as documented: length word, then the records of the body
// until the end mark or the end of the body.
Expected Model(const Bytes& file) {
    Expected e;
    if (file.size() < 4) return {qz::kRecordFileInvalid, false, {}};
    const uint64_t length = U32(file.data());
    if (length >= qz::kRecordBodyLimit || file.size() - 4 < length) return {qz::kRecordFileInvalid, false, {}};
    Bytes body(file.begin() + 4, file.begin() + 4 + static_cast<ptrdiff_t>(length));
    qz::UnscrambleRecordBody(body.data(), body.size());
    e.cleared = true;
    uint64_t at = 0;
    while (at < length) {
        if (length - at < 4) {
            e.code = qz::kRecordFileInvalid;
            break;
        }
        const uint32_t id = U32(&body[at]);
        if (id == qz::kRecordEndMark || length - at == 4) break;
        if (length - at < 8) {
            e.code = qz::kRecordFileInvalid;
            break;
        }
        const uint64_t size = U32(&body[at + 4]);
        if (length - at == 8) break;
        if (length - at - 8 < size) {
            e.code = qz::kRecordFileInvalid;
            break;
        }
        e.records[id] = Bytes(body.begin() + static_cast<ptrdiff_t>(at + 8),
                              body.begin() + static_cast<ptrdiff_t>(at + 8 + size));
        at += 8 + size;
    }
    return e;
}

void CheckList(qz::RecordList& list, const Records& want, const char* when) {
    QZ_FUZZ_CHECK(list.Count() == want.size(), "%s: %u records, expected %zu", when, list.Count(), want.size());
    for (const auto& [id, data] : want) {
        uint32_t size = static_cast<uint32_t>(data.size());
        Bytes got(data.size() + 1, 0xA5);
        const uint32_t rc = list.GetRecord(id, &size, got.data());
        QZ_FUZZ_CHECK(rc == qz::kRecordOk && size == data.size(), "%s: record %u: result %#x, size %u of %zu", when,
                      id, rc, size, data.size());
        QZ_FUZZ_CHECK((data.empty() || std::memcmp(got.data(), data.data(), data.size()) == 0) &&
                          got[data.size()] == 0xA5,
                      "%s: record %u: other bytes", when, id);
    }
}

std::string g_dir;

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

bool WriteFile(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

off_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

void RemoveDir() {
    if (g_dir.empty()) return;
    std::remove((g_dir + "/records").c_str());
    std::remove((g_dir + "/old").c_str());
    ::rmdir(g_dir.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (g_dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/qz_record_fuzz_XXXXXX";
        if (!::mkdtemp(base.data())) return 0;
        g_dir = base;
        std::atexit(RemoveDir);
    }
    Bytes file(data + 1, data + size);
    if (data[0] & 1 && file.size() > 4) qz::ScrambleRecordBody(file.data() + 4, file.size() - 4);
    const std::string path = g_dir + "/records";
    const std::wstring wide = Wide(path);
    if (!WriteFile(path, file)) return 0;

    const Expected want = Model(file);
    qz::RecordList list;
    QZ_FUZZ_CHECK(list.SetRecord(kOldId, static_cast<uint32_t>(kOldData.size()), kOldData.data()) == qz::kRecordOk,
                  "cannot set a record");
    // On every other input a name of its own, which a load keeps only while
    // the list is untouched.
    const bool named = data[0] & 2;
    const std::wstring oldName = Wide(g_dir + "/old");
    if (named) QZ_FUZZ_CHECK(list.SaveRecordFile(oldName.c_str()) == qz::kRecordOk, "cannot save the old list");
    const uint32_t code = list.LoadRecordFile(wide.c_str());
    QZ_FUZZ_CHECK(code == want.code, "load gave %u, expected %u", code, want.code);
    CheckList(list, want.cleared ? want.records : Records{{kOldId, kOldData}}, "load");
    if (code == qz::kRecordOk) {
        const std::vector<wchar_t> name = list.FileName();
        QZ_FUZZ_CHECK(name == std::vector<wchar_t>(wide.c_str(), wide.c_str() + wide.size() + 1),
                      "the loaded file's name is not kept");
    } else {
        const std::vector<wchar_t> kept = want.cleared || !named
                                              ? std::vector<wchar_t>{}
                                              : std::vector<wchar_t>(oldName.c_str(), oldName.c_str() + oldName.size() + 1);
        QZ_FUZZ_CHECK(list.FileName() == kept, want.cleared ? "a list cleared by a failed load keeps a name"
                                                             : "a load refused before the body changes the name");
    }

    // Saved over the input itself, which may be longer than what is written.
    uint64_t bodySize = 34;
    for (const auto& [id, bytes] : want.records) bodySize += 8 + bytes.size();
    if (!want.cleared) return 0;
    const uint32_t saved = list.SaveRecordFile(wide.c_str());
    if (bodySize >= qz::kRecordBodyLimit) {
        QZ_FUZZ_CHECK(saved == qz::kRecordFileInvalid, "saving a %llu-byte body gave %u",
                      static_cast<unsigned long long>(bodySize), saved);
        return 0;
    }
    QZ_FUZZ_CHECK(saved == qz::kRecordOk, "save gave %u", saved);
    QZ_FUZZ_CHECK(FileSize(path) == static_cast<off_t>(std::max<uint64_t>(file.size(), 4 + bodySize)),
                  "saved file of %lld bytes", static_cast<long long>(FileSize(path)));
    qz::RecordList again;
    QZ_FUZZ_CHECK(again.LoadRecordFile(wide.c_str()) == qz::kRecordOk, "the saved file does not load");
    CheckList(again, want.records, "reload");
    return 0;
}
