#include "core/constants.h"
#include "ui/application_setup.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>
#include <QtTest>

using namespace vq;

namespace {

// The colour of a widget's top-left interior as it is really painted.
QColor painted_colour(QWidget &widget)
{
    const QImage image = widget.grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() - 3);
}

} // namespace

class TestApplication : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { configure_application(*qobject_cast<QApplication *>(qApp)); }

    void identity_and_style_are_set()
    {
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Velloquin 2D"));
        QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("3.4.197"));
        QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Velloquin"));
        QVERIFY(!QApplication::windowIcon().isNull());
    }

    void the_window_has_its_title_and_theme()
    {
        MainWindow window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Velloquin 2D 3.4.197"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The bottom edge of the window is its status bar.
        QCOMPARE(painted_colour(window).name().toUpper(), QStringLiteral("#17191C"));
    }

    void frames_labels_and_lists_take_their_own_backgrounds()
    {
        QWidget panel;
        auto *layout = new QVBoxLayout(&panel);
        auto *label = new QLabel(QStringLiteral(" "), &panel);
        auto *list = new QListWidget(&panel);
        label->setMinimumSize(40, 20);
        layout->addWidget(label);
        layout->addWidget(list);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QCOMPARE(painted_colour(*label).name().toUpper(), QStringLiteral("#2B2E33"));
        QCOMPARE(painted_colour(*list->viewport()).name().toUpper(), QStringLiteral("#1D2024"));
    }
};

QTEST_MAIN(TestApplication)
#include "test_application.moc"
