// The key-drag threshold on a screen of two device pixels per pixel: it grows with the ratio, so
// a pen that trembles on a dense screen does not start a drag.

#include "ui/timeline_ui.h"

#include "support/temporary_settings.h"

#include <QApplication>
#include <QtTest>

#include <memory>

using namespace vq;

class TestTimelineUiHidpi : public QObject
{
    Q_OBJECT

private slots:
    void drag_threshold_data()
    {
        QTest::addColumn<int>("distance");
        QTest::addColumn<bool>("drags");
        // The rows sit on both sides of the limit at this ratio: a distance of 3 leaves the press
        // pending and 4 starts the drag. The negative rows show that the direction does not
        // matter.
        QTest::newRow("3 pixels") << 3 << false;
        QTest::newRow("-3 pixels") << -3 << false;
        QTest::newRow("4 pixels") << 4 << true;
        QTest::newRow("-4 pixels") << -4 << true;
    }
    void drag_threshold()
    {
        QFETCH(int, distance);
        QFETCH(bool, drags);
        test::TemporarySettings settings;
        RasterProject project(64, 64);
        project.keys[project.active_layer_id] = {1, 3};
        TimelineWidget timeline(project);
        timeline.resize(300, timeline.minimumHeight());
        timeline.show();
        QVERIFY(QTest::qWaitForWindowExposed(&timeline));
        // The expected distances hold for a ratio of 2, so a platform that ignores the scale
        // factor stops the test here.
        QCOMPARE(timeline.devicePixelRatioF(), 2.0);

        const TimelineBands bands = timeline.bands();
        const QPoint start(timeline.x_for_frame(3) + 14, (bands.ruler + bands.cells_bottom) / 2);
        QTest::mousePress(&timeline, Qt::LeftButton, Qt::NoModifier, start);
        QTest::mouseMove(&timeline, start + QPoint(distance, 0));
        // The mode has to be read while the button is still held, before the release ends the
        // gesture.
        QCOMPARE(timeline.mode(), drags ? TimelineWidget::PointerMode::KeyDrag
                                        : TimelineWidget::PointerMode::KeyPending);
        QTest::mouseRelease(&timeline, Qt::LeftButton, Qt::NoModifier, start + QPoint(distance, 0));
    }
};

int main(int argc, char **argv)
{
    // Qt reads the scale factor while the application object is built, so it must be set first;
    // QTEST_MAIN leaves no place for that.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication application(argc, argv);
    TestTimelineUiHidpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_timeline_ui_hidpi.moc"
