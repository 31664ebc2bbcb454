// The record list and its file: every behaviour as one table of cases, the
// files built by hand (plain body, then the library's scramble), plus a
// fuzzed load that must never read outside the file's bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/RecordList.h"

namespace qz {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low byte first whatever the host's byte order: 24 becomes 18 00 00 00 in hex.
void Put(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A plain body: records, then the end mark and the UTF-16 marker.
Bytes Body(const std::vector<std::pair<uint32_t, Bytes>>& records, bool tail = true) {
    Bytes b;
    // Each record is an id word, a size word and the data, so it takes 8 bytes more than its data.
    // Without the tail the body stops right after the last record, which lets a case append its
    // own bytes there.
    for (const auto& [id, data] : records) {
        Put(b, id);
        Put(b, static_cast<uint32_t>(data.size()));
        b.insert(b.end(), data.begin(), data.end());
    }
    if (tail) {
        // The tail is 34 bytes: 4 for the mark, 14 characters of 2 bytes each, and 2 zero bytes.
        // The size sums in the cases below rely on this.
        Put(b, 24);
        for (char c : std::string("@_Zad50_File_@")) {
            b.push_back(static_cast<uint8_t>(c));
            b.push_back(0);
        }
        b.push_back(0);
        b.push_back(0);
    }
    return b;
}

// A file: length word, then the scrambled body.
Bytes FileOf(uint32_t length, Bytes body) {
    // The body is passed by value, so only this copy is scrambled and a caller can go on changing
    // its plain body and wrap it again. The length word stays plain and is taken as given, so it
    // may disagree with the real body size.
    ScrambleRecordBody(body.data(), body.size());
    Bytes f;
    Put(f, length);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// A directory of its own for each test. The destructor removes the files first, because rmdir
// fails on a directory that is not empty; a file has to get its name from Path to be cleaned up.
class TempDir {
public:
    TempDir() {
        std::string base = ::testing::TempDir() + "qz_records_XXXXXX";
        std::vector<char> buf(base.begin(), base.end());
        // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer that ends in a zero.
        // If it fails, dir_ stays empty and the destructor skips rmdir.
        buf.push_back(0);
        dir_ = mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
    }
    ~TempDir() {
        for (const auto& f : files_) std::remove(f.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    std::wstring Path(const char* name) {
        const std::string p = dir_ + "/" + name;
        // The name is noted even if no file is ever created; removing an absent file merely fails.
        // The widening is byte by byte, which is right for ASCII paths, and Narrow undoes it.
        files_.push_back(p);
        return std::wstring(p.begin(), p.end());
    }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// The file is truncated on open, so one path can be written again and again. A failed ASSERT
// leaves only this helper, and the calling case goes on.
void WriteFile(const std::wstring& path, const Bytes& bytes) {
    FILE* f = std::fopen(Narrow(path).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
}

Bytes ReadFile(const std::wstring& path) {
    // A file that can't be opened reads as empty, so the caller's size check fails instead.
    Bytes b;
    FILE* f = std::fopen(Narrow(path).c_str(), "rb");
    if (!f) return b;
    // An int, so that a byte of 0xFF stays distinct from EOF.
    int c;
    while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return b;
}

// The record with `id`, or "missing".
std::string Get(RecordList& list, uint32_t id) {
    // The first call has no buffer and only asks for the size; the second passes that size as the
    // room available. A record with no data gives "", which differs from "missing".
    uint32_t size = 0;
    if (list.GetRecord(id, &size, nullptr) != 0) return "missing";
    // One spare byte keeps the buffer pointer non-null for an empty record, so the second call is
    // a real read and not another size query.
    Bytes data(size + 1);
    uint32_t capacity = size;
    EXPECT_EQ(list.GetRecord(id, &capacity, data.data()), 0u);
    return std::string(data.begin(), data.begin() + size);
}

// Leaves out the terminating zero, so B("abc") is 3 bytes. The temporary dies at the end of its
// statement, so the later reads match only if the list took its own copy of the data.
Bytes B(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

// The records ids[0], ids[1], ... with the data each was set with below.
std::vector<std::pair<uint32_t, Bytes>> InOrder(const std::vector<uint32_t>& ids) {
    std::vector<std::pair<uint32_t, Bytes>> records;
    for (uint32_t id : ids) records.push_back({id, Bytes(id, static_cast<uint8_t>('a' + id))});
    return records;
}

// Sets ids 1 to n in turn: the list then runs n, ..., 2, 1 from its head.
void SetOneToN(RecordList& list, uint32_t n) {
    for (uint32_t id = 1; id <= n; ++id) {
        const Bytes data(id, static_cast<uint8_t>('a' + id));
        ASSERT_EQ(list.SetRecord(id, id, data.data()), 0u);
    }
}

// The whole file for records in this order: length word, scrambled body.
Bytes FileFor(const std::vector<uint32_t>& ids) {
    const Bytes body = Body(InOrder(ids));
    return FileOf(static_cast<uint32_t>(body.size()), body);
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct RecordCase {
    const char* name;
    std::function<void(RecordList&, TempDir&)> run;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

const RecordCase kCases[] = {
    {"RoundTripWithEmptyRecord",
     [](RecordList& list, TempDir& dir) {
         ASSERT_EQ(list.SetRecord(1, 3, B("abc").data()), 0u);
         ASSERT_EQ(list.SetRecord(2, 0, nullptr), 0u);
         ASSERT_EQ(list.SetRecord(7, 5, B("hello").data()), 0u);
         const std::wstring path = dir.Path("round.rec");
         ASSERT_EQ(list.SaveRecordFile(path.c_str()), 0u);
         // L = (8 + 3) + (8 + 0) + (8 + 5) + 4 + 30 = 66.
         const Bytes file = ReadFile(path);
         // The 66 bytes of the body plus the 4 of the length word, which is not counted in itself.
         ASSERT_EQ(file.size(), 70u);
         EXPECT_EQ(file[0] | file[1] << 8 | file[2] << 16 | file[3] << 24, 66);
         RecordList other;
         // Record 9 is there to be lost: a successful load replaces the list, it does not merge
         // into it.
         ASSERT_EQ(other.SetRecord(9, 1, B("x").data()), 0u);
         ASSERT_EQ(other.LoadRecordFile(path.c_str()), 0u);
         EXPECT_EQ(other.Count(), 3u);
         EXPECT_EQ(Get(other, 1), "abc");
         EXPECT_EQ(Get(other, 2), "");
         EXPECT_EQ(Get(other, 7), "hello");
         EXPECT_EQ(Get(other, 9), "missing");
         const std::vector<wchar_t> name = other.FileName();
         // The returned name includes its terminating zero.
         EXPECT_EQ(name.size(), path.size() + 1);
     }},
    {"BodyOfTheLimitOrMoreIsRefusedUntouched",
     [](RecordList& list, TempDir& dir) {
         // Record 5 is a witness: if it is still there after the refusal, the length was rejected
         // before the old records were dropped.
         ASSERT_EQ(list.SetRecord(5, 1, B("k").data()), 0u);
         const std::wstring path = dir.Path("big.rec");
         Bytes f;
         Put(f, 100000);
         WriteFile(path, f);
         EXPECT_EQ(list.LoadRecordFile(path.c_str()), 1006u);
         EXPECT_EQ(Get(list, 5), "k");
     }},
    {"LengthEndingInsideARecordKeepsTheEarlierOnes",
     [](RecordList& list, TempDir& dir) {
         ASSERT_EQ(list.SetRecord(5, 1, B("k").data()), 0u);
         // Records of 8 + 2 and 8 + 4 bytes; L = 16 ends two bytes into
         // the second record's data.
         const Bytes body = Body({{1, B("ab")}, {2, B("wxyz")}}, false);
         const std::wstring path = dir.Path("cut.rec");
         WriteFile(path, FileOf(16, Bytes(body.begin(), body.begin() + 16)));
         EXPECT_EQ(list.LoadRecordFile(path.c_str()), 1006u);
         // Here the old list is already gone when the error is found. Record 1 from the file stays
         // and record 5 does not, although the result is the same 1006 as for a file refused up
         // front.
         EXPECT_EQ(list.Count(), 1u);
         EXPECT_EQ(Get(list, 1), "ab");
         EXPECT_EQ(Get(list, 5), "missing");
     }},
    {"FileShorterThanItsLengthIsRefusedUntouched",
     [](RecordList& list, TempDir& dir) {
         ASSERT_EQ(list.SetRecord(5, 1, B("k").data()), 0u);
         const Bytes body = Body({{1, B("ab")}});
         const std::wstring path = dir.Path("short.rec");
         // The length word promises one byte more than the file has. This is noticed before
         // parsing starts, so the list keeps its old record.
         WriteFile(path, FileOf(static_cast<uint32_t>(body.size() + 1), body));
         EXPECT_EQ(list.LoadRecordFile(path.c_str()), 1006u);
         EXPECT_EQ(Get(list, 5), "k");
         EXPECT_EQ(list.Count(), 1u);
     }},
    {"FileShorterThanTheLengthWord",
     [](RecordList& list, TempDir& dir) {
         ASSERT_EQ(list.SetRecord(5, 1, B("k").data()), 0u);
         // All three sizes are below the 4 bytes of the length word, down to an empty file.
         for (size_t n : {0u, 1u, 3u}) {
             const std::wstring path = dir.Path(("tiny" + std::to_string(n)).c_str());
             WriteFile(path, Bytes(n, 0));
             EXPECT_EQ(list.LoadRecordFile(path.c_str()), 1006u) << n << " bytes";
         }
         EXPECT_EQ(Get(list, 5), "k");
     }},
    {"MissingIdGivesSizeZero",
     [](RecordList& list, TempDir&) {
         ASSERT_EQ(list.SetRecord(1, 2, B("ab").data()), 0u);
         // Starts at 77 so that the zero seen afterwards must have been written by the call.
         uint32_t size = 77;
         EXPECT_EQ(list.GetRecord(3, &size, nullptr), 0x8002802Bu);
         EXPECT_EQ(size, 0u);
     }},
    {"NullSizeIsInvalid",
     [](RecordList& list, TempDir&) {
         ASSERT_EQ(list.SetRecord(1, 2, B("ab").data()), 0u);
         uint8_t out[4];
         EXPECT_EQ(list.GetRecord(1, nullptr, out), 0x80070057u);
     }},
    {"RemoveFromEmptyListIsInvalid",
     [](RecordList& list, TempDir&) {
         // Removing from an empty list is an error, but an id that is absent from a list with
         // records, as 9 is below, gives 0.
         EXPECT_EQ(list.RemoveRecord(1), 0x80070057u);
         ASSERT_EQ(list.SetRecord(1, 1, B("a").data()), 0u);
         ASSERT_EQ(list.SetRecord(2, 1, B("b").data()), 0u);
         EXPECT_EQ(list.RemoveRecord(1), 0u);
         EXPECT_EQ(list.Count(), 1u);
         EXPECT_EQ(Get(list, 1), "missing");
         EXPECT_EQ(list.RemoveRecord(9), 0u);
     }},
    {"SameIdTwiceKeepsOneNodeWithTheSecondData",
     [](RecordList& list, TempDir&) {
         ASSERT_EQ(list.SetRecord(4, 3, B("one").data()), 0u);
         // The second data is longer than the first, so the stored size has to change along with
         // the bytes.
         ASSERT_EQ(list.SetRecord(4, 5, B("three").data()), 0u);
         EXPECT_EQ(list.Count(), 1u);
         EXPECT_EQ(Get(list, 4), "three");
     }},
    {"EndMarkIdIsRefused",
     [](RecordList& list, TempDir& dir) {
         // A record with id 24 would read as the end mark on loading and hide all that follows it.
         // The neighbours 23 and 25 are accepted, so only the exact value is refused.
         EXPECT_EQ(list.SetRecord(24, 1, B("z").data()), 0x80070057u);
         EXPECT_EQ(list.Count(), 0u);
         // So a saved file always loads whole.
         ASSERT_EQ(list.SetRecord(23, 1, B("a").data()), 0u);
         ASSERT_EQ(list.SetRecord(25, 1, B("b").data()), 0u);
         const std::wstring path = dir.Path("mark.rec");
         ASSERT_EQ(list.SaveRecordFile(path.c_str()), 0u);
         RecordList other;
         ASSERT_EQ(other.LoadRecordFile(path.c_str()), 0u);
         EXPECT_EQ(other.Count(), 2u);
     }},
    {"EndMarkInAFileEndsTheParse",
     [](RecordList& list, TempDir& dir) {
         Bytes body = Body({{1, B("a")}}, false);
         // The mark comes right after record 1, while the length word still covers record 2 and a
         // full tail. The load succeeds and ignores what follows the first mark.
         Put(body, 24);
         const Bytes rest = Body({{2, B("b")}});
         body.insert(body.end(), rest.begin(), rest.end());
         const std::wstring path = dir.Path("early.rec");
         WriteFile(path, FileOf(static_cast<uint32_t>(body.size()), body));
         EXPECT_EQ(list.LoadRecordFile(path.c_str()), 0u);
         EXPECT_EQ(list.Count(), 1u);
         EXPECT_EQ(Get(list, 2), "missing");
     }},
    {"SaveOfABodyTheReaderRefusesWritesNothing",
     [](RecordList& list, TempDir& dir) {
         // 8 + 99958 + 34 = 100000: one byte too many.
         const Bytes big(99958, 0x5A);
         ASSERT_EQ(list.SetRecord(1, static_cast<uint32_t>(big.size()), big.data()), 0u);
         const std::wstring path = dir.Path("never.rec");
         EXPECT_EQ(list.SaveRecordFile(path.c_str()), 1006u);
         struct stat st;
         // The size has to be checked before the file is opened, since opening it for writing
         // would already create it.
         EXPECT_NE(stat(Narrow(path).c_str(), &st), 0) << "the file was created";
         // One byte less is the largest body that loads.
         ASSERT_EQ(list.SetRecord(1, static_cast<uint32_t>(big.size() - 1), big.data()), 0u);
         ASSERT_EQ(list.SaveRecordFile(path.c_str()), 0u);
         RecordList other;
         ASSERT_EQ(other.LoadRecordFile(path.c_str()), 0u);
         uint32_t size = 0;
         EXPECT_EQ(other.GetRecord(1, &size, nullptr), 0u);
         EXPECT_EQ(size, 99957u);
     }},
    {"SaveReportsTheWriteError",
     [](RecordList& list, TempDir&) {
         struct stat st;
         // On Linux this device opens normally and fails each write for lack of space, so the
         // error comes from writing and not from opening.
         if (stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
         ASSERT_EQ(list.SetRecord(1, 1, B("a").data()), 0u);
         EXPECT_NE(list.SaveRecordFile(L"/dev/full"), 0u);
         // A failed save must not leave its name behind as the list's file name.
         EXPECT_TRUE(list.FileName().empty());
     }},
    {"OpenErrorsAreTheSystemCode",
     [](RecordList& list, TempDir& dir) {
         const std::wstring path = dir.Path("absent.rec");
         const uint32_t e = list.LoadRecordFile(path.c_str());
         // The system's code depends on the platform, so the case only requires that it is neither
         // success nor the 1006 used for a bad file.
         EXPECT_NE(e, 0u);
         EXPECT_NE(e, 1006u);
     }},
    {"BufferTooSmallGetsTheSizeAndNothingWritten",
     [](RecordList& list, TempDir&) {
         ASSERT_EQ(list.SetRecord(3, 5, B("hello").data()), 0u);
         // The nines show any stray write. Room for 4 is one short of the 5 bytes needed, so
         // nothing is copied, not even the first 4.
         uint8_t out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
         uint32_t size = 4;
         EXPECT_EQ(list.GetRecord(3, &size, out), 0x8007007Au);
         EXPECT_EQ(size, 5u);
         for (uint8_t v : out) EXPECT_EQ(v, 9);
         size = 5;
         EXPECT_EQ(list.GetRecord(3, &size, out), 0u);
         EXPECT_EQ(std::string(out, out + 5), "hello");
         EXPECT_EQ(out[5], 9);
     }},
    {"OverlongNameIsRefused",
     [](RecordList& list, TempDir&) {
         ASSERT_EQ(list.SetRecord(1, 1, B("a").data()), 0u);
         // The name is 305 characters long. Both calls refuse it with the same code, and neither
         // takes it as the list's file name.
         const std::wstring name = L"/tmp/" + std::wstring(300, L'n');
         EXPECT_EQ(list.SaveRecordFile(name.c_str()), 206u);
         EXPECT_EQ(list.LoadRecordFile(name.c_str()), 206u);
         EXPECT_TRUE(list.FileName().empty());
     }},
    {"HostileSizeDoesNotWrap",
     [](RecordList& list, TempDir& dir) {
         // offset 0 + 8 + 0xFFFFFFF8 wraps to 0 in 32 bits.
         Bytes body;
         Put(body, 1);
         Put(body, 0xFFFFFFF8u);
         // After the 8 header bytes only 32 are left, far fewer than the size word claims. A check
         // that adds in 32 bits would let it through; comparing the size with the bytes left does
         // not.
         body.resize(40, 0xEE);
         const std::wstring path = dir.Path("wrap.rec");
         WriteFile(path, FileOf(static_cast<uint32_t>(body.size()), body));
         EXPECT_EQ(list.LoadRecordFile(path.c_str()), 1006u);
         EXPECT_EQ(list.Count(), 0u);
     }},
    {"BodyEndingAfterAnIdOrASizeEndsTheParse",
     [](RecordList& list, TempDir& dir) {
         Bytes body = Body({{1, B("a")}}, false);
         // Record 1 takes 9 bytes and the lone id brings the body to 13. Ending there counts as a
         // normal end, not as an error.
         Put(body, 2);
         const std::wstring path = dir.Path("id.rec");
         WriteFile(path, FileOf(static_cast<uint32_t>(body.size()), body));
         EXPECT_EQ(list.LoadRecordFile(path.c_str()), 0u);
         EXPECT_EQ(list.Count(), 1u);
         // Now a size of 9 follows the id and the body ends at 17 bytes with no data at all. This
         // also ends the parse quietly and adds no record.
         Put(body, 9);
         WriteFile(path, FileOf(static_cast<uint32_t>(body.size()), body));
         EXPECT_EQ(list.LoadRecordFile(path.c_str()), 0u);
         EXPECT_EQ(list.Count(), 1u);
         // A cut inside a word is an error, unlike the two cuts at word ends above.
         body.resize(9 + 2); // the second id cut after 2 bytes
         WriteFile(path, FileOf(static_cast<uint32_t>(body.size()), body));
         EXPECT_EQ(list.LoadRecordFile(path.c_str()), 1006u);
     }},
    {"ShuffleSeedIsSecondsOfTheMinuteAndMilliseconds",
     [](RecordList&, TempDir&) {
         EXPECT_EQ(RecordShuffleSeed(0), 0u);
         EXPECT_EQ(RecordShuffleSeed(59999), 59999u);
         EXPECT_EQ(RecordShuffleSeed(60000), 0u);
         // 1798401234 s is 29973353 minutes and 54 s.
         EXPECT_EQ(RecordShuffleSeed(1798401234567), 54567u);
         EXPECT_EQ(RecordShuffleSeed(1798401239999), 59999u);
     }},
    // Seed 1 gives the generator's values 41, 18467, 6334, 26500, 19169;
    // count times, the node at position max(value mod count, 1) moves to
    // the head. From 5 4 3 2 1: positions 1, 2, 4, 1, 4 give
    // 4 5 3 2 1, 3 4 5 2 1, 1 3 4 5 2, 3 1 4 5 2, 2 3 1 4 5.
    {"SaveReordersTheListAsSeeded",
     [](RecordList& list, TempDir& dir) {
         SetOneToN(list, 5);
         const std::wstring path = dir.Path("order.rec");
         ASSERT_EQ(list.SaveRecordFile(path.c_str(), 1), 0u);
         EXPECT_EQ(ReadFile(path), FileFor({2, 3, 1, 4, 5}));
         // The list keeps that order: the same seed again moves positions
         // 1, 2, 4, 1, 4 of 2 3 1 4 5, giving 4 1 5 3 2.
         ASSERT_EQ(list.SaveRecordFile(path.c_str(), 1), 0u);
         EXPECT_EQ(ReadFile(path), FileFor({4, 1, 5, 3, 2}));
         RecordList loaded;
         ASSERT_EQ(loaded.LoadRecordFile(path.c_str()), 0u);
         EXPECT_EQ(loaded.Count(), 5u);
         for (uint32_t id = 1; id <= 5; ++id) EXPECT_EQ(Get(loaded, id), std::string(id, char('a' + id)));
     }},
    {"ShortListsReorderAsSeeded",
     [](RecordList&, TempDir& dir) {
         const std::wstring path = dir.Path("short.rec");
         // Three: 41, 18467, 6334 mod 3 are 2, 2, 1: 1 3 2, 2 1 3, 1 2 3.
         RecordList three;
         SetOneToN(three, 3);
         ASSERT_EQ(three.SaveRecordFile(path.c_str(), 1), 0u);
         EXPECT_EQ(ReadFile(path), FileFor({1, 2, 3}));
         // Two: position 1 twice, whatever the seed: back as it was.
         for (uint32_t seed : {1u, 2u, 54567u}) {
             RecordList two;
             SetOneToN(two, 2);
             std::remove(Narrow(path).c_str());
             ASSERT_EQ(two.SaveRecordFile(path.c_str(), seed), 0u);
             EXPECT_EQ(ReadFile(path), FileFor({2, 1})) << "seed " << seed;
         }
         RecordList one, none;
         SetOneToN(one, 1);
         std::remove(Narrow(path).c_str());
         ASSERT_EQ(one.SaveRecordFile(path.c_str(), 7), 0u);
         EXPECT_EQ(ReadFile(path), FileFor({1}));
         std::remove(Narrow(path).c_str());
         ASSERT_EQ(none.SaveRecordFile(path.c_str(), 7), 0u);
         EXPECT_EQ(ReadFile(path), FileFor({}));
         EXPECT_EQ(ReadFile(path).size(), 4u + 34u);
     }},
    {"SaveOverwritesFromTheStartWithoutShortening",
     [](RecordList& list, TempDir& dir) {
         const std::wstring path = dir.Path("long.rec");
         WriteFile(path, Bytes(200, 0xAA));
         ASSERT_EQ(list.SetRecord(3, 3, B("ddd").data()), 0u);
         ASSERT_EQ(list.SaveRecordFile(path.c_str(), 1), 0u);
         // L = 8 + 3 + 34 = 45: 49 bytes written over the first 49.
         Bytes want = FileFor({3});
         ASSERT_EQ(want.size(), 49u);
         want.resize(200, 0xAA);
         EXPECT_EQ(ReadFile(path), want);
         // The length word tells the reader where to stop.
         RecordList loaded;
         ASSERT_EQ(loaded.LoadRecordFile(path.c_str()), 0u);
         EXPECT_EQ(loaded.Count(), 1u);
         EXPECT_EQ(Get(loaded, 3), "ddd");
         // A shorter file grows to the new length.
         WriteFile(path, Bytes(10, 0xAA));
         ASSERT_EQ(list.SaveRecordFile(path.c_str(), 1), 0u);
         EXPECT_EQ(ReadFile(path), FileFor({3}));
     }},
    {"ClearRecordsForgetsTheFileName",
     [](RecordList& list, TempDir& dir) {
         const std::wstring path = dir.Path("named.rec");
         ASSERT_EQ(list.SetRecord(1, 1, B("b").data()), 0u);
         ASSERT_EQ(list.SaveRecordFile(path.c_str(), 1), 0u);
         const std::vector<wchar_t> name(path.c_str(), path.c_str() + path.size() + 1);
         EXPECT_EQ(list.FileName(), name);
         list.ClearRecords();
         EXPECT_EQ(list.Count(), 0u);
         EXPECT_TRUE(list.FileName().empty());
         EXPECT_EQ(Get(list, 1), "missing");
         // Loaded names go the same way.
         ASSERT_EQ(list.LoadRecordFile(path.c_str()), 0u);
         EXPECT_EQ(list.FileName(), name);
         EXPECT_EQ(Get(list, 1), "b");
         list.ClearRecords();
         EXPECT_TRUE(list.FileName().empty());
         EXPECT_EQ(list.Count(), 0u);
     }},
    {"LoadThatFailsAfterClearingForgetsTheOldName",
     [](RecordList& list, TempDir& dir) {
         const std::wstring good = dir.Path("good.rec"), cut = dir.Path("cut.rec"), big = dir.Path("big.rec");
         ASSERT_EQ(list.SetRecord(5, 1, B("k").data()), 0u);
         ASSERT_EQ(list.SaveRecordFile(good.c_str(), 1), 0u);
         // Refused before the list is touched: list and name stay.
         Bytes f;
         Put(f, 100000);
         WriteFile(big, f);
         EXPECT_EQ(list.LoadRecordFile(big.c_str()), 1006u);
         EXPECT_EQ(Get(list, 5), "k");
         EXPECT_EQ(list.FileName(), std::vector<wchar_t>(good.c_str(), good.c_str() + good.size() + 1));
         // Refused inside the body: the list holds part of cut.rec, so it
         // names neither file.
         const Bytes body = Body({{1, B("ab")}, {2, B("wxyz")}}, false);
         WriteFile(cut, FileOf(16, Bytes(body.begin(), body.begin() + 16)));
         EXPECT_EQ(list.LoadRecordFile(cut.c_str()), 1006u);
         EXPECT_EQ(Get(list, 1), "ab");
         EXPECT_EQ(Get(list, 5), "missing");
         EXPECT_TRUE(list.FileName().empty());
     }},
    {"ScrambleIsReversibleAndHidesTheBody",
     [](RecordList&, TempDir&) {
         Bytes body = Body({{1, B("plain text record")}});
         // The scramble works in place, so a copy is needed to compare with.
         const Bytes plain = body;
         ScrambleRecordBody(body.data(), body.size());
         EXPECT_NE(body, plain);
         UnscrambleRecordBody(body.data(), body.size());
         EXPECT_EQ(body, plain);
     }},
};

class RecordListCase : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordListCase, Behaves) {
    RecordList list;
    TempDir dir;
    GetParam().run(list, dir);
}

INSTANTIATE_TEST_SUITE_P(Records, RecordListCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

// Mangled files: random length words, sizes and cuts around the real
// bounds. Every load ends in 0 or 1006 and keeps no more data than the
// body held; ASan catches any read outside the file's bytes.
TEST(RecordListFuzz, MangledFilesNeverReadOutside) {
    TempDir dir;
    const std::wstring path = dir.Path("fuzz.rec");
    // A fixed seed makes each run draw the same sequence, so the round number in a failure message
    // is enough to repeat it.
    std::mt19937 rng(12345);
    for (int round = 0; round < 600; ++round) {
        std::vector<std::pair<uint32_t, Bytes>> records;
        const int n = static_cast<int>(rng() % 5);
        // Ids run from 0 to 29, so they can repeat and can also be 24, which puts an end mark in
        // the middle of the body.
        for (int i = 0; i < n; ++i) records.push_back({rng() % 30, Bytes(rng() % 20, static_cast<uint8_t>(i))});
        Bytes body = Body(records, rng() % 2 == 0);
        // Mangle the plain body: hostile sizes, cuts and stray bytes.
        switch (rng() % 4) {
        case 0:
            if (body.size() >= 8) {
                const uint32_t hostile[] = {0xFFFFFFFFu, 0xFFFFFFF8u, 0x80000000u, static_cast<uint32_t>(rng()),
                                            static_cast<uint32_t>(rng() % 64)};
                const uint32_t v = hostile[rng() % 5];
                // Picks an aligned word but never the first one, which is an id. A body of 19
                // bytes gives (19 - 4) / 4 = 3 choices: offsets 4, 8 and 12. The size check above
                // keeps the divisor from being zero.
                const size_t at = 4 + 4 * (rng() % ((body.size() - 4) / 4));
                for (int k = 0; k < 4 && at + k < body.size(); ++k) body[at + k] = static_cast<uint8_t>(v >> (8 * k));
            }
            break;
        // The + 1 allows the full size and avoids a modulo by zero when the body is empty.
        case 1: body.resize(rng() % (body.size() + 1)); break;
        case 2:
            for (int k = 0; k < 3 && !body.empty(); ++k) body[rng() % body.size()] = static_cast<uint8_t>(rng());
            break;
        default: break;
        }
        uint32_t length = static_cast<uint32_t>(body.size());
        switch (rng() % 3) {
        // Moves the length by up to 8 either way. For an empty body it can wrap to nearly 2^32,
        // which is well defined for unsigned values and a useful hostile length.
        case 0: length += rng() % 9; length -= rng() % 9; break;
        case 1: length = rng() % 200000; break;
        default: break;
        }
        Bytes file = FileOf(length, body);
        // A quarter of the files are cut after scrambling, possibly inside the length word.
        if (rng() % 4 == 0) file.resize(rng() % (file.size() + 1));
        WriteFile(path, file);

        RecordList list;
        const uint32_t r = list.LoadRecordFile(path.c_str());
        ASSERT_TRUE(r == 0u || r == 1006u) << "round " << round << " result " << r;
        uint64_t kept = 0;
        // Covers the ids that Body was given. A damaged id may lie outside this range and a
        // repeated one counts once, so the sum can only fall short; hence the test is for at most,
        // not for equal.
        for (uint32_t id = 0; id < 30; ++id) {
            uint32_t size = 0;
            if (list.GetRecord(id, &size, nullptr) == 0) kept += 8 + size;
        }
        EXPECT_LE(kept, body.size()) << "round " << round;
    }
}

} // namespace
} // namespace qz
