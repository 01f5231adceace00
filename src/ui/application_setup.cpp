/*
 * Gives a new application object its names, style, style sheet and window icon, with the assets
 * folder under application_root() serving both the sheet and the icon.
 */
#include "ui/application_setup.h"

#include "core/constants.h"
#include "core/startup.h"
#include "core/theme.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QStyleFactory>

namespace vq {

void configure_application(QApplication &application)
{
    QCoreApplication::setApplicationName(qs(APP_NAME));
    QGuiApplication::setApplicationDisplayName(qs(APP_NAME));
    QCoreApplication::setApplicationVersion(qs(APP_VERSION));
    QCoreApplication::setOrganizationName(QStringLiteral("Velloquin"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QDir assets(QDir(application_root()).filePath(QStringLiteral("assets")));
    application.setStyleSheet(application_style(assets.absolutePath()));
    const QString icon = assets.filePath(QStringLiteral("icons/velloquin_logo.png"));
    // When the logo file is missing, the default window icon stays and start-up goes on.
    if (QFileInfo(icon).isFile())
        QApplication::setWindowIcon(QIcon(icon));
}

} // namespace vq
