/*
 * Checks the identity and the look that configure_application() gives the whole program. It runs
 * once on the QApplication before the tests, so each window and widget built later is painted with
 * the style it set. The tests show a widget, wait until it is exposed, grab it into an image and
 * compare exact pixel colours, so a change of the theme's colours has to be repeated here. The
 * helpers sample one pixel, count the pixels of one colour or measure the drawn part of a check
 * box.
 */
#include "core/constants.h"
#include "ui/application_setup.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QtTest>

using namespace vq;

namespace {

// The colour of a widget's top-left interior as it is really painted.
QColor painted_colour(QWidget &widget)
{
    const QImage image = widget.grab().toImage();
    // Takes the middle column, three rows up from the bottom: (100, 37) in an image of 200 by 40.
    // That keeps clear of a thin border along the edge.
    return image.pixelColor(image.width() / 2, image.height() - 3);
}

// How many pixels of the area are exactly the colour.
int pixels_of(const QImage &image, const QRect &area, const QColor &colour)
{
    int count = 0;
    // QRect's bottom() and right() are the last row and column inside the area, hence <= in both
    // loops.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += image.pixelColor(x, y) == colour;
    return count;
}

// The bounding box of what a check box paints left of its text, which starts past the indicator.
QRect indicator_drawn(QCheckBox &box)
{
    const QImage image = box.grab().toImage();
    // The top right corner stands for the background; anything different in the 17 leftmost
    // columns counts as drawn.
    const QColor background = image.pixelColor(image.width() - 1, 0);
    QRect drawn;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < 17; ++x)
            if (image.pixelColor(x, y) != background)
                drawn |= QRect(x, y, 1, 1);
    return drawn;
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
        // A lone space leaves the label without ink that the sampled pixel could hit.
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

    void spin_box_buttons_show_their_arrows_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("arrow");
        QTest::newRow("enabled") << true << QStringLiteral("#F0F0F0");
        QTest::newRow("disabled") << false << QStringLiteral("#80868D");
    }

    void spin_box_buttons_show_their_arrows()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, arrow);
        QSpinBox box;
        box.setRange(0, 10);
        box.setValue(5);
        box.setEnabled(enabled);
        box.resize(80, box.sizeHint().height());
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        const QImage image = box.grab().toImage();
        // The arrows are images the style sheet names; a missing one leaves its button blank.
        const int half = image.height() / 2;
        // The buttons are looked for in the 18 rightmost columns. With an odd height the lower
        // half takes the spare row: 25 splits into 12 and 13.
        const QRect up(image.width() - 18, 0, 18, half);
        const QRect down(image.width() - 18, half, 18, image.height() - half);
        QVERIFY(pixels_of(image, up, QColor(arrow)) > 0);
        QVERIFY(pixels_of(image, down, QColor(arrow)) > 0);
        // A disabled box must not show the enabled arrow colour in either button.
        if (!enabled)
            QCOMPARE(pixels_of(image, up.united(down), QColor(0xF0, 0xF0, 0xF0)), 0);
    }

    void a_check_box_keeps_its_box_when_toggled()
    {
        QCheckBox box(QStringLiteral("Fill"));
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        const QRect unchecked = indicator_drawn(box);
        box.setChecked(true);
        const QRect checked = indicator_drawn(box);
        QVERIFY(!unchecked.isEmpty());
        // Compares the extent of the drawing, not its colours, so the tick may change what lies
        // inside the box.
        QCOMPARE(checked, unchecked);
    }
};

QTEST_MAIN(TestApplication)
#include "test_application.moc"
