#pragma once

class QApplication;

namespace vq {

// Identity, the "Fusion" style, the style sheet and the window icon of a new application object.
void configure_application(QApplication &application);

} // namespace vq
