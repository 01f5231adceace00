#pragma once

// Process start-up decisions that are made before the Qt application object exists, kept apart
// from main() so they can be checked on their own.

#include <QString>

#include <optional>
#include <string>

namespace vq {

// True when "--runtime-self-test" is one of the arguments, wherever it stands.
bool has_self_test_switch(int argc, char **argv);

// Sets QT_MEDIA_BACKEND to "ffmpeg" unless the user already chose a back end.
void prepare_media_backend();

// The value of VELLOQUIN_FORCE_SOFTWARE_OPENGL (none when unset) asks for software OpenGL.
bool software_opengl_requested(const std::optional<std::string> &value);

// The multisample count from VELLOQUIN_OPENGL_SAMPLES (none when unset): a whole decimal number
// clamped to 0..8; 4 when unset or not a whole number.
int opengl_samples(const std::optional<std::string> &value);

std::optional<std::string> environment_value(const char *name);

// The folder of the running program with symbolic links resolved; it holds "assets". Installed,
// the program lives in <prefix>/lib/velloquin2d beside its assets and <prefix>/bin links to it;
// in a build tree every program is in bin/ beside a link to the source assets.
QString application_root();

} // namespace vq
