#include "core/startup.h"
#include "core/tablet/tablet_ui_bridge.h"
#include "ui/application_setup.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QFileInfo>
#include <QStringList>
#include <QSurfaceFormat>
#include <QTimer>

int main(int argc, char **argv)
{
    vq::prepare_media_backend();
    if (vq::has_self_test_switch(argc, argv))
        return 0;

    QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
    QCoreApplication::setAttribute(Qt::AA_CompressTabletEvents, false);
    if (vq::software_opengl_requested(vq::environment_value("VELLOQUIN_FORCE_SOFTWARE_OPENGL")))
        QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL, true);

    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setSamples(vq::opengl_samples(vq::environment_value("VELLOQUIN_OPENGL_SAMPLES")));
    format.setSwapInterval(1);
    QSurfaceFormat::setDefaultFormat(format);

    QApplication application(argc, argv);
    vq::configure_application(application);
    application.installEventFilter(new vq::TabletUiBridge(application));

    vq::MainWindow window;
    window.show();
    // A project file given as the first argument opens at once, as the desktop entry's %f and
    // a double click in a file manager expect. Qt has taken its own options out of the list.
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1)
        window.open_project_file(QFileInfo(arguments.at(1)).absoluteFilePath());
    // Over the shown window, once the event loop runs.
    QTimer::singleShot(0, &window, &vq::MainWindow::offer_recovery);
    return application.exec();
}
