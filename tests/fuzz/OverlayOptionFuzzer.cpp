// qzvorn's --overlay values on arbitrary text, one per line, and the
// timeline cut from those it accepts. An accepted value must name a file,
// have ordered times in range and read back the same when its times are
// written out again; a refusal is one line and leaves the result alone.
// The segments must cover time from 0 on without gaps, change overlay at
// every boundary and, anywhere inside, show what the rule says for that
// instant.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/fuzz/FuzzCheck.h"
#include "tools/OverlaySchedule.h"
#include "tools/Options.h"

namespace {

using qz::cli::OverlaySegment;
using qz::cli::OverlaySpec;

constexpr size_t kMaxLines = 16;
constexpr int64_t kUnits = 10000000;

std::string Seconds(int64_t units) {
    char b[48];
    std::snprintf(b, sizeof b, "%" PRId64 ".%07" PRId64, units / kUnits, units % kUnits);
    return b;
}

// The overlay shown at `t`, straight from the rule.
int ShownAt(const std::vector<OverlaySpec>& specs, int64_t t) {
    int shown = -1, untimed = -1;
    for (size_t k = 0; k < specs.size(); ++k) {
        const OverlaySpec& s = specs[k];
        if (!s.timed) untimed = static_cast<int>(k);
        else if (s.start <= t && t < s.end && (shown < 0 || s.start >= specs[shown].start)) shown = static_cast<int>(k);
    }
    return shown >= 0 ? shown : untimed;
}

void CheckSpec(const std::string& text, const OverlaySpec& s) {
    QZ_FUZZ_CHECK(!s.path.empty(), "'%s' accepted without a file", text.c_str());
    const int64_t limit = qz::cli::kMaxOverlaySeconds * kUnits;
    if (!s.timed) {
        QZ_FUZZ_CHECK(s.path == text || s.path + "@" == text, "'%s' read as untimed '%s'", text.c_str(),
                      s.path.c_str());
        return;
    }
    QZ_FUZZ_CHECK(0 <= s.start && s.start <= s.end && s.end <= limit, "'%s' gave times %" PRId64 " to %" PRId64,
                  text.c_str(), s.start, s.end);
    QZ_FUZZ_CHECK(text.compare(0, s.path.size() + 1, s.path + "@") == 0, "'%s' read as file '%s'", text.c_str(),
                  s.path.c_str());
    const std::string again = s.path + "@" + Seconds(s.start) + "-" + Seconds(s.end);
    OverlaySpec t;
    QZ_FUZZ_CHECK(qz::cli::ParseOverlay(again, &t).empty(), "'%s' written back as '%s' is refused", text.c_str(),
                  again.c_str());
    QZ_FUZZ_CHECK(t.path == s.path && t.timed && t.start == s.start && t.end == s.end, "'%s' changes as '%s'",
                  text.c_str(), again.c_str());
}

void CheckSegments(const std::vector<OverlaySpec>& specs) {
    const std::vector<OverlaySegment> segments = qz::cli::OverlaySegments(specs);
    if (segments.empty()) {
        // Nothing is ever shown: no untimed overlay and no timed one that
        // lasts.
        for (const OverlaySpec& s : specs)
            QZ_FUZZ_CHECK(s.timed && s.start == s.end, "no segment for an overlay that shows");
        return;
    }
    QZ_FUZZ_CHECK(segments.front().start == 0, "the first segment starts at %" PRId64, segments.front().start);
    QZ_FUZZ_CHECK(segments.back().end == INT64_MAX, "the last segment ends at %" PRId64, segments.back().end);
    QZ_FUZZ_CHECK(segments.size() > 1 || segments[0].overlay >= 0, "one segment without overlay");
    for (size_t i = 0; i < segments.size(); ++i) {
        const OverlaySegment& g = segments[i];
        QZ_FUZZ_CHECK(g.start < g.end, "segment %zu is empty", i);
        QZ_FUZZ_CHECK(g.overlay >= -1 && g.overlay < static_cast<int>(specs.size()), "segment %zu shows %d", i,
                      g.overlay);
        if (i + 1 < segments.size()) {
            QZ_FUZZ_CHECK(g.end == segments[i + 1].start, "a gap after segment %zu", i);
            QZ_FUZZ_CHECK(g.overlay != segments[i + 1].overlay, "segments %zu and %zu show the same", i, i + 1);
        }
        const int64_t last = g.end == INT64_MAX ? g.start + 3 * kUnits : g.end - 1;
        for (int64_t t : {g.start, g.start + (last - g.start) / 2, last})
            QZ_FUZZ_CHECK(ShownAt(specs, t) == g.overlay, "at %" PRId64 " segment %zu shows %d, the rule %d", t, i,
                          g.overlay, ShownAt(specs, t));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<OverlaySpec> specs;
    std::string line;
    size_t lines = 0;
    for (size_t i = 0; i <= size && lines < kMaxLines; ++i) {
        if (i < size && data[i] != '\n') {
            line.push_back(static_cast<char>(data[i]));
            continue;
        }
        ++lines;
        OverlaySpec s;
        s.path = "untouched";
        const std::string why = qz::cli::ParseOverlay(line, &s);
        if (why.empty()) {
            CheckSpec(line, s);
            specs.push_back(s);
        } else {
            QZ_FUZZ_CHECK(why.find('\n') == std::string::npos, "reason '%s' spans lines", why.c_str());
            QZ_FUZZ_CHECK(s.path == "untouched", "'%s' refused but written", line.c_str());
        }
        line.clear();
    }
    CheckSegments(specs);
    return 0;
}
