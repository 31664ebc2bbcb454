#!/usr/bin/env python3
"""Slot table of IDPShell (operations 19..131). Generates the declaration
block of shell/IDPShell.h and the slot list checked by the tests.
Usage: tools/shell_slots.py decl | list"""
import sys

P = None  # placeholder marker
SLOTS = {
    20: ("uint32_t", "GetCompareMode", "uint32_t* out"),
    21: ("void", "SetCompareMode", "uint32_t mode"),
    22: ("int", "DeliverOutput", "VideoFrame* frame"),
    23: ("void", "SetStillMode", "uint32_t mode"),
    25: ("void", "SetInputLayout", "int32_t width, int32_t height, int32_t stride"),
    26: ("void", "ProcessFields", "VideoFrame* frame"),
    27: ("void", "DeliverFrame", "VideoFrame* frame"),
    28: ("void", "DeliverProgressiveFrame", "VideoFrame* frame, int flip"),
    30: ("void", "GetProcessingActive", "uint32_t* out"),
    31: ("void", "SetSourceMode", "uint32_t mode"),
    32: ("int32_t", "UpdateQualityLevel", "int32_t state[4]"),
    34: ("uint8_t", "SetReservedFlag", "uint32_t value"),
    37: ("void", "SetFrameRate", "int32_t fps"),
    38: ("void", "SetFilmMode", "uint32_t mode"),
    39: ("void", "SetCompareDivider", "uint32_t on"),
    40: ("void", "SetEnhanceEnabled", "uint8_t on"),
    41: ("void", "SetOutputSize", "int32_t width, int32_t height, bool fieldOutput"),
    42: ("uint32_t", "GetOutputSize", "uint32_t* width, uint32_t* height"),
    43: ("void", "SetEnhanceLevel", "int32_t level"),
    44: ("uint32_t", "GetSharpenLevel", "uint32_t* out"),
    45: ("uint32_t", "GetArtifactLevel", "uint32_t* out"),
    46: ("void", "SetDeinterlaceOptions", "uint8_t options"),
    47: ("bool", "IsFrameRateOn", ""),
    48: ("bool", "IsEnhanceOn", ""),
    49: ("uint8_t*", "ConvertRgbInput", "const uint8_t* source, uint32_t fourCC, uint8_t flip, uint8_t doubled"),
    50: ("VideoFrame*", "PrepareOutputFrame", "VideoFrame* frame, uint32_t value, bool field"),
    51: ("void", "SetOverlayRect", "const OverlayGeometry* geometry"),
    52: ("void", "AddOverlay", "const OverlayImageRecord* record"),
    53: ("void", "SetExPair", "uint32_t a, uint32_t b"),
    54: ("void", "SetExFlag2", "uint8_t v"),
    55: ("void", "SetExFlag3", "uint8_t v"),
    56: ("void", "SetExFlag4", "uint8_t v"),
    57: ("void", "SetExFlag5", "uint8_t v"),
    58: ("void", "SetSourceName", "const wchar_t* path"),
    61: ("void", "SetStabilizerLevel", "int32_t crop, float strength"),
    63: ("void", "SetStabilizerEnabled", "uint8_t on"),
    64: ("uint8_t", "GetStabilizerEnabled", "uint8_t* out"),
    65: ("void", "SetStabilizerSkipDrain", "uint8_t skip"),
    66: ("void", "Placeholder66", "uint16_t"),
    67: ("void", "ComputeStretchGeometry", "int32_t width, int32_t height"),
    68: ("void", "SetStretchParams", "int32_t a, int32_t b, int32_t c, int32_t d, int32_t e"),
    69: ("void", "GetStretchParams", "int32_t* a, int32_t* b, int32_t* c, int32_t* d, int32_t* e"),
    70: ("void", "SetStretchTargetSize", "int32_t width, int32_t height"),
    71: ("void", "SetStretchCrop", "int32_t left, int32_t top, int32_t right, int32_t bottom"),
    72: ("void", "StretchNeedsProcessing", "uint8_t* out"),
    73: ("uint8_t", "GetAutoLightEnabled", "uint8_t* out"),
    74: ("void", "SetAutoLightEnabled", "uint8_t on"),
    75: ("uint32_t", "GetAutoLightLevel", "uint32_t* out"),
    76: ("void", "SetAutoLightLevel", "int32_t level"),
    77: ("void", "SetSaturationEnabled", "uint8_t on"),
    78: ("void", "SetSaturationLevel", "uint32_t level"),
    90: ("void", "Placeholder90", "uint8_t* out"),
    93: ("void", "Placeholder93", "uint8_t* out"),
    94: ("void", "SetFileDenoiserEnabled", "uint8_t on"),
    95: ("void", "SetFileDenoiserStrength", "int32_t strength"),
    96: ("uint8_t", "GetFileDenoiserEnabled", "uint8_t* out"),
    98: ("void", "Placeholder98", "uint8_t* out"),
    104: ("void", "SetStabilizerSideBySide", "uint32_t on"),
    105: ("void", "EnableStereo", "uint8_t on"),
    106: ("void", "SetStereoStrength", "uint32_t strength"),
    107: ("void", "GetStereoStrength", "uint32_t* out"),
    108: ("void", "SetStereoMode", "uint32_t mode"),
    109: ("void", "SetExOption7", "uint32_t value"),
    110: ("void", "SetFlatOverlay", "uint8_t flat"),
    114: ("void", "SetStereoRendererFlagEx", "uint8_t flag, uint8_t reserved"),
    115: ("void", "SetStereoRendererFlag", "uint8_t flag"),
    118: ("void", "Placeholder118", "uint8_t* out"),
}

def slot(n):
    return SLOTS.get(n, ("void", "Placeholder%d" % n, ""))

def decl():
    for n in range(19, 132):
        r, name, args = slot(n)
        print("    virtual %s %s(%s) = 0; // slot %d" % (r, name, args, n))

def names():
    for n in range(19, 132):
        print("%d %s" % (n, slot(n)[1]))

if __name__ == "__main__":
    {"decl": decl, "list": names}[sys.argv[1]]()
