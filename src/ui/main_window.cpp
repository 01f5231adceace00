#include "ui/main_window.h"

#include "core/constants.h"

namespace vq {

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(qs(APP_NAME) + QLatin1Char(' ') + qs(APP_VERSION));
    resize(1280, 800);
}

} // namespace vq
