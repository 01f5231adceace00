// Recovery copies in the model: a copy holds the project as it was when the write began, pending
// strokes included, and a copy let go while it is written leaves nothing behind.

#include "core/layers/raster_project.h"
#include "core/layers/recovery_copies.h"
#include "support/pixel_compare.h"

#include <QDir>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace vq;

namespace {

void paint(RasterProject &project, int frame, const QRect &area, const QColor &color)
{
    const QString id = project.active_layer_id;
    QImage &image = project.edit_image(frame, id);
    QPainter(&image).fillRect(area, color);
    project.mark_dirty(frame, id);
}

QStringList files_in(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files);
}

} // namespace

class TestRecoveryCopies : public QObject
{
    Q_OBJECT

private slots:
    void a_copy_holds_the_project_as_the_write_began()
    {
        QTemporaryDir folder;
        RasterProject project(320, 180);
        project.path = QStringLiteral("/films/scene.velloquin2d");
        project.keys[project.active_layer_id].insert(5);
        paint(project, 1, {10, 10, 100, 50}, Qt::red);
        project.commit_all(); // frame 1 as stored bytes, frame 5 as a pending stroke
        paint(project, 5, {0, 0, 320, 180}, Qt::blue);
        const QImage frame_5 = project.display_image(5, project.active_layer_id)->copy();

        auto copies = std::make_unique<RecoveryCopies>(folder.path());
        QSignalSpy written(copies.get(), &RecoveryCopies::write_finished);
        QVERIFY(copies->write(project));
        QVERIFY(!copies->write(project)); // one write at a time
        // Drawn while the copy is written: it stays in the store and out of this copy.
        paint(project, 5, {0, 0, 50, 50}, Qt::green);
        QVERIFY(written.wait(60000));
        QCOMPARE(written.front().front().toString(), QString());
        QCOMPARE(project.display_image(5, project.active_layer_id)->pixelColor(0, 0),
                 QColor(Qt::green));

        RecoveryCopies other(folder.path());
        std::vector<RecoveryCopy> left = other.leftovers();
        QCOMPARE(left.size(), std::size_t(0)); // the writer lives: its copy is not left over
        copies.reset();                        // as a program that ends without letting its copy go
        left = other.leftovers();
        QCOMPARE(left.size(), std::size_t(1));
        QCOMPARE(left.front().original_path, project.path);
        QCOMPARE(left.front().error, QString());
        const std::unique_ptr<RasterProject> recovered = RecoveryCopies::recover(left.front());
        QCOMPARE(recovered->path, project.path);
        QVERIFY(recovered->modified);
        QCOMPARE(recovered->keys, project.keys);
        VQ_COMPARE_IMAGES(*recovered->display_image(5, recovered->active_layer_id), frame_5);
        VQ_COMPARE_IMAGES(*recovered->display_image(1, recovered->active_layer_id),
                          *project.display_image(1, project.active_layer_id));
    }

    void a_copy_let_go_while_it_is_written_leaves_nothing()
    {
        QTemporaryDir folder;
        RasterProject project(640, 360);
        paint(project, 1, {0, 0, 640, 360}, Qt::red);
        {
            RecoveryCopies copies(folder.path());
            QSignalSpy written(&copies, &RecoveryCopies::write_finished);
            QVERIFY(copies.write(project));
            copies.remove();
            QVERIFY(written.wait(60000));
            QCOMPARE(files_in(folder.path()),
                     QStringList{QStringLiteral("%1.lock").arg(
                         QFileInfo(copies.copy_file()).completeBaseName())});
            // Gone also when the program ends before the write does.
            QVERIFY(copies.write(project));
            copies.remove();
        }
        QCOMPARE(files_in(folder.path()), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestRecoveryCopies)
#include "test_recovery_copies.moc"
