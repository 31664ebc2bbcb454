#!/usr/bin/env python3
"""Writes the seed corpora: short YUV4MPEG2 streams, host sessions in
the byte encoding that HostInterfaceFuzzer.cpp decodes (keep the two in
step), record files in the plain form RecordFileFuzzer.cpp scrambles and
--overlay values, one per line. Run from anywhere; it rewrites corpus/y4m,
corpus/host_interface, corpus/record_file and corpus/overlay_option.
Inputs the fuzzers find are not written here: they go to regressions/."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# ---- YUV4MPEG2 ----

def frame(w, h, seed):
    n = w * h + 2 * ((w // 2) * (h // 2))
    return b"FRAME\n" + bytes((i * 7 + seed) & 255 for i in range(n))

def y4m_seeds():
    s = {}
    s["two_frames"] = b"YUV4MPEG2 W16 H16 F24:1 Ip A1:1 C420jpeg\n" + frame(16, 16, 1) + frame(16, 16, 2)
    s["tags_everywhere"] = (b"YUV4MPEG2 W32 H18 F30000:1001 It A10:11 C420mpeg2 XYSCSS=420MPEG2 XCOLORRANGE=FULL\n"
                            + frame(32, 18, 3))
    s["frame_params"] = b"YUV4MPEG2 W16 H16 F25:1\n" + frame(16, 16, 4).replace(b"FRAME\n", b"FRAME Ixyz\n")
    s["truncated_frame"] = b"YUV4MPEG2 W16 H16 F25:1\n" + frame(16, 16, 5)[:200]
    s["truncated_frame_line"] = b"YUV4MPEG2 W16 H16 F25:1\n" + frame(16, 16, 5) + b"FRA"
    s["header_only"] = b"YUV4MPEG2 W16 H16\n"
    s["no_newline"] = b"YUV4MPEG2 W16 H16 F25:1"
    s["bad_magic"] = b"YUV4MPEG3 W16 H16\n" + frame(16, 16, 6)
    s["odd_size"] = b"YUV4MPEG2 W17 H16\n" + frame(17, 16, 7)
    s["huge_size"] = b"YUV4MPEG2 W8192 H8192 F60:1\nFRAME\n" + bytes(64)
    s["too_big"] = b"YUV4MPEG2 W8194 H16\n"
    s["mixed_interlace"] = b"YUV4MPEG2 W16 H16 Im\n"
    s["bad_rate"] = b"YUV4MPEG2 W16 H16 F0:0\n"
    s["extreme_rate"] = b"YUV4MPEG2 W16 H16 F999999999999:1 A999999999999:1\n" + frame(16, 16, 8)
    s["colorspace_444"] = b"YUV4MPEG2 W16 H16 C444\n"
    s["empty_tags"] = b"YUV4MPEG2 W16 H16 C X A F I\n"
    s["no_width"] = b"YUV4MPEG2 H16\n"
    s["bad_frame_marker"] = b"YUV4MPEG2 W16 H16\nFRAMES\n" + bytes(384)
    s["rational_words"] = b"30000/1001 24:1 0/1 1/0 999999999999/999999999998 -5\n"
    s["long_header"] = b"YUV4MPEG2 W16 H16 X" + b"a" * 5000 + b"\n"
    return s

# ---- host sessions ----

SIDES = [16, 32, 48, 64, 2, 1, 17, 33, 95, 0, -1, 8192, 8193, 176, 320, 1920, 1080, 240, 120, 2**31 - 1,
         -2**31, 24, 18, 1088]
RATES = [0, 60, 24, 25, 30, 50, 59, 120, 240, 1, -1, 1000, 2**31 - 1, -2**31]
FOURCCS = ["IYUV", "IYUV2", "YV12", "NV12", "YUY2", "RG24", "RG32", "none", "YUV9"]

def side(v):
    return bytes([SIDES.index(v)])

class Session:
    def __init__(self, threads=4, release_before_delete=True, interval=0):
        self.b = bytearray([threads & 255, 1 if release_before_delete else 0, interval])

    def op(self, n, *args):
        self.b.append(n)
        for a in args:
            self.b += a if isinstance(a, (bytes, bytearray)) else bytes([a])
        return self

    def frame_info(self, w, h, out=None, stride_pick=0, height_pick=0, order=0):
        args = [side(w), side(h), stride_pick, height_pick, 1]  # pitch: padded width
        if out is None:
            args.append(0)
        else:
            args += [3, side(out[0]), side(out[1])]
        args += [1, order, 0]  # no field parity, field order, no side buffers
        return self.op(0, *args)

    def own_layout(self, padded=False):
        return self.op(1, 0, 0 if padded else 1)

    def layout(self, w, h, stride_pick):
        return self.op(1, 2, side(w), side(h), stride_pick)

    def progressive(self, fourcc="IYUV", times=4):
        return self.op(2, FOURCCS.index(fourcc), 9, 0, times, 0)

    def deliver_frame(self, order=0, times=4):
        return self.op(3, 1, 9, order, times)

    def process_fields(self, order=0, times=4):
        return self.op(4, 1, 9, order, times)

    def rate(self, fps):
        return self.op(5, RATES.index(fps))

    def output_size(self, w, h, field=False):
        return self.op(6, 1, side(w), 1, side(h), 1 if field else 0)

    def compare(self, mode):
        return self.op(7, 1, mode)

    def reset(self):
        return self.op(8)

    def drain(self):
        return self.op(9)

    def drain_and_stop(self):
        return self.op(10)

    def setter(self, which, value_pick, *extra):
        return self.op(11, 1, value_pick, which, *extra)

    def overlay(self, w=64, h=32, dw=64, dh=32, runs=((0, 64 * 8, 255, 235),), geometry=True, sticky=1):
        # a geometry (when asked), a picture of the filler 7 with opaque runs
        # (first pixel, length, alpha, luma), present, sticky, times from the clock
        args = [1, 1, side(w), 1, side(h), 1, side(dw), 1, side(dh), 1] if geometry else [0]
        args += [7, len(runs)]
        for at, n, alpha, y in runs:
            args += [struct.pack("<IH", at, n), alpha, y]
        args += [0, 1, sticky, 1, 1, 1]
        return self.op(12, *args)

    def keep(self, n):
        return self.op(13, n)

    def pause(self):
        return self.op(14, 1)

    def resume(self):
        return self.op(14, 0)

    def callback(self, how):
        return self.op(15, how)

    def chain(self, which):
        return self.op(16, which)

    def still(self, mode):
        return self.op(17, 1, mode, 1)

    def source(self, mode):
        return self.op(17, 1, mode, 0)

    def convert_rgb(self):
        return self.op(18, 1, 1, 0, 0)

    def prepare(self, w, h, field):
        return self.op(19, side(w), side(h), 0, 5, 3, 1 if field else 0)

    def stream(self, n, seed=0):
        return self.op(20, (n - 1) % 24, seed)

    def release_all(self):
        return self.op(21)

def host_seeds():
    s = {}
    s["stream_direct"] = Session().frame_info(64, 32).own_layout().stream(10).drain().b
    s["stream_24_to_60"] = Session().frame_info(64, 32).own_layout().rate(60).stream(24).drain().b
    s["stream_1080p_24_to_60"] = Session().frame_info(1920, 1080).own_layout().rate(60).stream(6).drain().b
    s["upscale_keep_two"] = (Session().frame_info(64, 32, out=(320, 240)).own_layout().keep(2).stream(20)
                             .drain().keep(1).stream(5).b)
    s["downscale"] = Session().frame_info(320, 240, out=(176, 120)).own_layout(True).stream(8).drain().b
    s["paused_reset"] = (Session().frame_info(64, 32).own_layout().rate(60).stream(12).pause().reset()
                         .stream(6).drain().b)
    s["paused_new_frame_info"] = (Session().frame_info(64, 32, out=(320, 240)).own_layout().stream(12).pause()
                                  .frame_info(48, 32).resume().own_layout().stream(6).drain().b)
    s["paused_output_size"] = (Session().frame_info(64, 32).own_layout().rate(60).stream(12).pause()
                               .output_size(320, 240).resume().stream(4).drain().b)
    s["delete_holding"] = (Session(release_before_delete=False).frame_info(64, 32).own_layout().rate(60)
                           .keep(2).stream(16).pause().b)
    s["delete_in_flight"] = Session(release_before_delete=False).frame_info(64, 32).own_layout().rate(60).stream(24).b
    s["resize_while_streaming"] = (Session().frame_info(64, 32).own_layout().rate(60).stream(8)
                                   .output_size(176, 120).stream(8).output_size(32, 16).stream(8).drain().b)
    s["interlaced_double_rate"] = (Session().frame_info(64, 32).own_layout().rate(60).deliver_frame(0)
                                   .deliver_frame(1).deliver_frame(0, times=0).drain().b)
    s["interlaced_single_rate"] = (Session().frame_info(64, 32).own_layout().still(1).deliver_frame(1)
                                   .source(3).deliver_frame(0).drain().b)
    s["process_fields"] = (Session().frame_info(64, 32).own_layout().process_fields(0).process_fields(1)
                           .rate(60).process_fields(0).drain().b)
    s["short_layout_interlaced"] = (Session().frame_info(320, 240).layout(320, 120, 0).deliver_frame(0)
                                    .process_fields(0).drain().b)
    s["every_format"] = (Session().frame_info(64, 32).own_layout().progressive("IYUV").progressive("YV12")
                         .progressive("NV12").progressive("YUY2").progressive("RG24").progressive("RG32")
                         .progressive("none").progressive("YUV9").drain().b)
    s["time_sentinels"] = (Session().frame_info(64, 32).own_layout().rate(60).progressive(times=0)
                           .progressive(times=0).progressive(times=1).progressive(times=1).progressive(times=3)
                           .progressive(times=2).process_fields(times=0).deliver_frame(times=1).drain().b)
    s["compare_modes"] = (Session().frame_info(64, 32).own_layout().compare(1).stream(4).compare(3).stream(4)
                          .compare(7).stream(4).compare(0).stream(4).drain().b)
    s["no_callback"] = (Session().frame_info(64, 32).own_layout().callback(0).rate(60).stream(10).callback(2)
                        .stream(4).drain().b)
    s["stereo"] = (Session().frame_info(64, 32).own_layout().setter(19, 1).stream(6).setter(21, 1, 1).stream(6)
                   .setter(19, 0).stream(4).drain().b)
    s["setters"] = bytes(Session().frame_info(64, 32).own_layout().b + b"".join(
        bytes([11, 1, v, k]) for k in range(26) for v in (0, 24, 25)) + Session(0).stream(4).drain().b[3:])
    s["overlay"] = Session().frame_info(64, 32).own_layout().overlay().stream(4).drain().b
    s["overlay_queued_enhanced"] = (Session().frame_info(64, 32).own_layout().setter(0, 1).rate(60)
                                    .overlay(runs=((70, 20, 255, 235), (64 * 20, 300, 128, 60))).stream(6)
                                    .overlay(geometry=False, sticky=0).stream(6).drain().b)
    s["overlay_larger_than_frame"] = (Session().frame_info(64, 32, out=(320, 240)).own_layout().setter(0, 1)
                                      .overlay(1920, 1080, 320, 240, runs=((1920 * 100, 40000, 255, 200),))
                                      .stream(4).compare(3).stream(4).drain().b)
    s["overlay_stereo_compare"] = (Session().frame_info(64, 32).own_layout().setter(19, 1).compare(1)
                                   .frame_info(64, 32).own_layout().overlay(dw=32).stream(6).drain().b)
    s["overlay_bad_geometry"] = (Session().frame_info(64, 32).own_layout().overlay(-1, -1, -1, -1)
                                 .overlay(8193, 2, 64, 32).overlay(2**31 - 1, 16, 16, 16).stream(2)
                                 .overlay(95, 16, 95, 16, runs=((0, 95 * 16, 255, 100),)).stream(2).drain().b)
    s["chain_and_getters"] = bytes(Session().frame_info(64, 32).own_layout().stream(2).b +
                                   b"".join(bytes([16, k]) for k in range(12)) + bytes([9]))
    s["convert_and_prepare"] = (Session().frame_info(64, 32).layout(64, 32, 6).convert_rgb().prepare(33, 17, False)
                                .prepare(64, 32, True).b)
    s["bad_sizes"] = (Session().frame_info(8193, 32).frame_info(2**31 - 1, 16).frame_info(1, 1)
                      .frame_info(64, 32, stride_pick=6).frame_info(64, 32, out=(176, 2**31 - 1))
                      .own_layout().stream(2).output_size(1, 32).stream(2).output_size(-1, 0).stream(2).drain().b)
    s["huge_stride_layout"] = (Session().frame_info(64, 32).layout(64, 32, 9).progressive().layout(-1, 32, 1)
                               .deliver_frame(0).layout(64, 32, 10).process_fields(0).drain().b)
    s["reset_drain_cycles"] = (Session().frame_info(64, 32).own_layout().rate(60).stream(3).reset().stream(3)
                               .drain().reset().drain_and_stop().stream(3).drain().b)
    return s

# ---- record files ----
# A leading 1 asks the harness to scramble the body; the length word and
# body follow in plain form.

def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)

MARKER = "@_Zad50_File_@".encode("utf-16-le") + b"\0\0"

def record_body(records, tail=True):
    b = b"".join(u32(i) + u32(len(d)) + d for i, d in records)
    return b + (u32(24) + MARKER if tail else b"")

def record_file(body, length=None):
    return b"\1" + u32(len(body) if length is None else length) + body

def record_seeds():
    s = {}
    s["empty_list"] = record_file(record_body([]))
    s["three_records"] = record_file(record_body([(1, b"one"), (2, b""), (0xFFFFFFFF, bytes(range(40)))]))
    s["same_id_twice"] = record_file(record_body([(7, b"first"), (7, b"second")]))
    s["no_tail"] = record_file(record_body([(5, b"abc"), (6, b"defg")], tail=False))
    s["cut_in_data"] = record_file(record_body([(5, b"abc"), (6, b"defghij")], tail=False)[:-3])
    s["cut_in_size"] = record_file(record_body([(5, b"abc")], tail=False) + u32(6) + b"\1\0")
    s["ends_after_id"] = record_file(record_body([(5, b"abc")], tail=False) + u32(6))
    s["ends_after_size"] = record_file(record_body([(5, b"abc")], tail=False) + u32(6) + u32(9))
    s["huge_size"] = record_file(u32(3) + u32(0xFFFFFFF8) + b"xyz")
    s["length_past_file"] = record_file(record_body([(1, b"x")]), length=200)
    s["length_at_limit"] = record_file(record_body([(1, b"x")]), length=100000)
    s["shorter_length"] = record_file(record_body([(1, b"abcdef"), (2, b"gh")]), length=12)
    s["big_record"] = record_file(record_body([(9, bytes(i & 255 for i in range(99000)))]))
    s["short_file"] = b"\1\7\0"
    s["raw_zero_length"] = b"\0" + u32(0)
    return s

# ---- --overlay values ----

def overlay_seeds():
    s = {}
    s["sticky"] = b"logo.png\n"
    s["timed"] = b"logo.png@1.5-4\n"
    s["at_in_name"] = b"x@2x.png@\nx@2x.png@0-1\n"
    s["rounding"] = b"a.png@1.23456789-2\na.png@1.99999995-2\na.png@.5-2.\n"
    s["overlapping"] = b"a.png@1-4\nb.png@2-3\nc.png@2-5\nd.png\ne.png@0-0\n"
    s["refused"] = b"@1-2\na.png@5-3\na.png@-1-2\na.png@1--3\na.png@1\na.png@1000000001-1000000002\n"
    s["limits"] = b"a.png@0-1000000000\nb.png@999999999.9999999-1000000000\n"
    return s

# Seeds that still fail on a known fault wait in pending/ (not replayed) as
# seed_<name> until the fault is mended.
PENDING = set()

def write(kind, seeds):
    d = os.path.join(HERE, "corpus", kind)
    os.makedirs(d, exist_ok=True)
    for f in os.listdir(d):
        os.remove(os.path.join(d, f))
    for name, data in seeds.items():
        if name in PENDING:
            path = os.path.join(HERE, "pending", kind, "seed_" + name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
        else:
            path = os.path.join(d, name)
        with open(path, "wb") as f:
            f.write(bytes(data))

write("y4m", y4m_seeds())
write("host_interface", host_seeds())
write("record_file", record_seeds())
write("overlay_option", overlay_seeds())
