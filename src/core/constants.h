#pragma once

// Program-wide constants. Every limit, preset list and name used across the program is written
// here once and referred to by name everywhere else.

#include <QString>

#include <array>
#include <cstddef>
#include <string_view>

namespace vq {

inline constexpr std::string_view APP_NAME = "Velloquin 2D";
// The project version of the build (CMakeLists.txt), written there once.
inline constexpr std::string_view APP_VERSION = VELLOQUIN_VERSION;
inline constexpr std::string_view PROJECT_EXTENSION = ".velloquin2d";
inline constexpr std::string_view LEGACY_PROJECT_EXTENSION = ".velloquin2dlite";

inline constexpr int MAX_LAYERS = 32;
inline constexpr int MAX_FRAMES = 2400;
inline constexpr int MAX_UNDO = 40;
inline constexpr int LOW_MEMORY_UNDO = 16;
inline constexpr int MAX_CANVAS_DIMENSION = 4096;
inline constexpr int MIN_CANVAS_DIMENSION = 64;
inline constexpr int TILE_SIZE = 128;
inline constexpr int FRAME_WINDOW_RADIUS = 1;
inline constexpr int LOW_MEMORY_FRAME_WINDOW_RADIUS = 0;
inline constexpr int ONION_MAX_PRE = 4;
inline constexpr int ONION_MAX_POST = 4;
inline constexpr double PROXY_SCALE = 0.5;
inline constexpr double LOW_MEMORY_PROXY_SCALE = 0.35;
inline constexpr double ONION_SCALE = 0.25;
inline constexpr std::size_t FILTER_CACHE_SIZE = 32;
inline constexpr std::size_t LOW_MEMORY_FILTER_CACHE_SIZE = 8;
inline constexpr std::size_t TEXTURE_BRUSH_CACHE_SIZE = 12;
// Drawings that left the memory window may wait for their PNG bytes in the background while they
// hold at most this share of the machine's memory; in low-memory mode none waits.
inline constexpr double PENDING_ENCODE_MEMORY_SHARE = 1.0 / 16.0;
// The nice value of the threads that encode and decode drawings in the background.
inline constexpr int BACKGROUND_JOB_NICENESS = 10;
inline constexpr double MIN_BRUSH_SIZE = 0.05;
inline constexpr double MAX_BRUSH_SIZE = 256.0;

struct ProjectPreset
{
    std::string_view label;
    int width;
    int height;
};

inline constexpr std::array<ProjectPreset, 12> PROJECT_PRESETS{{
    {"Half HD 960 x 540", 960, 540},
    {"HD 1280 x 720", 1280, 720},
    {"Full HD 1920 x 1080", 1920, 1080},
    {"2K 2560 x 1440", 2560, 1440},
    {"4K UHD 3840 x 2160", 3840, 2160},
    {"Instagram Square 1080 x 1080", 1080, 1080},
    {"Instagram Portrait 1080 x 1350", 1080, 1350},
    {"Instagram Story / Reels 1080 x 1920", 1080, 1920},
    {"Mobile Portrait HD 720 x 1280", 720, 1280},
    {"Mobile Portrait Full HD 1080 x 1920", 1080, 1920},
    {"Mobile Landscape 1920 x 1080", 1920, 1080},
    {"Custom", 1920, 1080},
}};

inline constexpr std::array<std::string_view, 4> BLEND_MODES{"Normal", "Multiply", "Screen",
                                                             "Overlay"};

inline constexpr std::array<std::string_view, 8> LAYER_FILTERS{
    "None", "Blur", "Glow", "Shadow", "Opacity FX", "Color Tint", "Noise", "Line Sharpen"};

struct ExportCodec
{
    std::string_view label;
    std::string_view encoder;
};

inline constexpr std::array<ExportCodec, 8> EXPORT_CODECS{{
    {"H.264 - CPU", "libx264"},
    {"H.264 - NVIDIA NVENC", "h264_nvenc"},
    {"H.264 - Intel Quick Sync", "h264_qsv"},
    {"H.264 - AMD AMF", "h264_amf"},
    {"H.265 - CPU", "libx265"},
    {"H.265 - NVIDIA NVENC", "hevc_nvenc"},
    {"H.265 - Intel Quick Sync", "hevc_qsv"},
    {"H.265 - AMD AMF", "hevc_amf"},
}};

// The texts above as QString, for the Qt interfaces that take them.
inline QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace vq
