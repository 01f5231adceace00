// Saving never costs the previous file: not when the saving process is killed at any moment, and
// not when the disk is full.

#include "core/layers/raster_project.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace vq;

namespace {

constexpr int REQUIRED_KILLS = 50;
constexpr int MAX_ATTEMPTS = 4 * REQUIRED_KILLS;

// Pixels that PNG cannot compress, so that a save takes long enough to be interrupted.
QImage noise_image(int width, int height, QRandomGenerator &random)
{
    QImage image(width, height, argb32());
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = random.generate() | 0xff000000u; // opaque, so premultiplied stays valid
    }
    return image;
}

// A project whose drawings are noise; `marker` tells it apart from another one of its kind.
void save_large_project(const QString &file, const QString &marker, int frames,
                        QRandomGenerator &random)
{
    RasterProject project(480, 360, 24);
    project.frame_end = frames;
    project.audio_path = marker;
    const QString id = project.layers.front().id;
    for (int frame = 1; frame <= frames; ++frame)
        project.set_frame_image(frame, id, noise_image(480, 360, random));
    project.save(file);
}

QByteArray file_bytes(const QString &file)
{
    QFile opened(file);
    return opened.open(QIODevice::ReadOnly) ? opened.readAll() : QByteArray();
}

// What a complete project file holds, to compare a loaded one with.
struct Content
{
    QString marker;
    std::map<QString, std::set<int>> keys;
    std::map<ImageKey, QByteArray> encoded;
    bool operator==(const Content &) const = default;
};

Content content_of(const RasterProject &project)
{
    return {project.audio_path, project.keys, project.encoded()};
}

// The temporary files that a killed save may leave beside the target.
QStringList leftovers(const QDir &folder, const QString &target_name)
{
    return folder.entryList({target_name + QStringLiteral(".tmp*")}, QDir::Files);
}

} // namespace

class TestSaveDurability : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir folder_;
    QString file(const QString &name) const { return folder_.filePath(name); }

private slots:
    void initTestCase() { QVERIFY(folder_.isValid()); }

    // The companion program's convert loads a project and saves it to the target; it is killed at
    // random moments of that work while it replaces one complete project with the other.
    void a_killed_save_leaves_the_old_or_the_new_project()
    {
        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        const QString seed_text = QStringLiteral("seed %1").arg(seed);
        const std::map<QString, QString> sources{{"A", file("a.velloquin2d")},
                                                 {"B", file("b.velloquin2d")}};
        std::map<QString, Content> expected;
        for (const auto &[marker, source] : sources) {
            save_large_project(source, marker, 12, random);
            expected[marker] = content_of(*RasterProject::load(source));
        }
        const QString target_name = QStringLiteral("target.velloquin2d");
        const QString target = file(target_name);
        const QString program = QCoreApplication::applicationDirPath() + "/velloquin2d-cli";
        const auto start_convert = [&](QProcess &process, const QString &marker) {
            process.start(program, {"convert", sources.at(marker), target});
            QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
        };

        // One complete run gives the old file and the time that a convert takes.
        QProcess first;
        QElapsedTimer clock;
        clock.start();
        start_convert(first, "A");
        QVERIFY(first.waitForFinished(60000));
        QCOMPARE(first.exitCode(), 0);
        const int full_run_ms = std::max(20, int(clock.elapsed()));

        QString current = QStringLiteral("A");
        int kills = 0;
        int kills_mid_write = 0;
        int attempts = 0;
        for (; kills < REQUIRED_KILLS && attempts < MAX_ATTEMPTS; ++attempts) {
            const QString next = current == "A" ? QStringLiteral("B") : QStringLiteral("A");
            QProcess convert;
            start_convert(convert, next);
            // Past the whole run now and then, so that the kill also meets the finished rename.
            const int delay = int(random.bounded(full_run_ms * 11 / 10 + 1));
            if (!convert.waitForFinished(delay)) {
                convert.kill(); // SIGKILL: no handler of the program runs
                QVERIFY(convert.waitForFinished(60000));
            }
            const bool killed = convert.exitStatus() == QProcess::CrashExit;
            if (!killed)
                QCOMPARE(convert.exitCode(), 0);

            std::unique_ptr<RasterProject> loaded;
            try {
                loaded = RasterProject::load(target);
            } catch (const ProjectError &error) {
                QFAIL(qPrintable(QStringLiteral("after %1 ms (%2): %3")
                                     .arg(delay)
                                     .arg(seed_text, error.message())));
            }
            const Content found = content_of(*loaded);
            const QString marker = found.marker;
            QVERIFY2(marker == current || marker == next, qPrintable(seed_text));
            QVERIFY2(
                found == expected[marker],
                qPrintable(
                    QStringLiteral("target holds an incomplete %1 (%2)").arg(marker, seed_text)));
            if (!killed)
                QCOMPARE(marker, next);
            current = marker;
            if (killed) {
                ++kills;
                const QStringList left = leftovers(QDir(folder_.path()), target_name);
                if (!left.isEmpty())
                    ++kills_mid_write;
                for (const QString &name : left)
                    QFile::remove(file(name));
            }
        }
        qInfo("%d saves killed (%d of them while writing) in %d attempts of %d ms each, %s", kills,
              kills_mid_write, attempts, full_run_ms, qPrintable(seed_text));
        QCOMPARE(kills, REQUIRED_KILLS);
        QVERIFY(kills_mid_write > 0);
    }

    // A full disk: the error is reported, the old file stays, and the
    // project still counts as unsaved.
    void a_save_onto_a_full_disk_keeps_the_old_file()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a small file system needs root");
        const QString mount_point = file("small_disk");
        QVERIFY(QDir().mkpath(mount_point));
        if (::mount("tmpfs", QFile::encodeName(mount_point).constData(), "tmpfs", 0, "size=1m") !=
            0)
            QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs here: %1")
                                 .arg(QString::fromLocal8Bit(std::strerror(errno)))));
        struct Unmount
        {
            QByteArray point;
            ~Unmount() { ::umount2(point.constData(), MNT_DETACH); }
        } unmount{QFile::encodeName(mount_point)};

        const QString target = mount_point + QStringLiteral("/scene.velloquin2d");
        RasterProject old_project(64, 64, 24);
        old_project.save(target);
        const QByteArray old_bytes = file_bytes(target);

        // Takes every block that is left.
        QFile filler(mount_point + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        for (qint64 size = 64 * 1024; size >= 1; size /= 2) {
            const QByteArray block(size, 'x');
            while (filler.write(block) == size) {
            }
        }
        filler.close();

        RasterProject project(64, 64, 24);
        const QString id = project.layers.front().id;
        project.edit_image(1, id).fill(Qt::red);
        project.mark_dirty(1, id);
        try {
            project.save(target);
            QFAIL("the save succeeded");
        } catch (const ProjectError &error) {
            // libzip names the step that failed (a write or a seek) before the cause.
            const QString message = error.message();
            QVERIFY2(message.startsWith(QStringLiteral("cannot write %1.tmp: ").arg(target)) &&
                         message.endsWith(QStringLiteral(": No space left on device")),
                     qPrintable(message));
        }
        QCOMPARE(file_bytes(target), old_bytes);
        QVERIFY(project.modified);
        QVERIFY(project.path.isEmpty());
        QCOMPARE(QDir(mount_point).entryList(QDir::Files),
                 (QStringList{"filler", "scene.velloquin2d"}));
    }
};

QTEST_GUILESS_MAIN(TestSaveDurability)
#include "test_save_durability.moc"
