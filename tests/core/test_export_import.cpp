/*
 * Checks how image files and extracted movie frames become keys of a RasterProject. The pictures
 * are generated with a hue equal to their 1-based number, so one pixel read back from a frame
 * tells which file landed there. The import tests pass a file list, a start frame and a progress
 * callback to store_images, then compare the returned count, the key set and frame_end. The 24
 * pictures written in initTestCase are shared by several tests and are not modified; the test that
 * damages a file makes a folder of its own. The movie test starts ffmpeg as an external process.
 */
#include "core/constants.h"
#include "core/export/media_import.h"
#include "core/layers/raster_project.h"
#include "support/media_fixtures.h"
#include "support/pixel_compare.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace vq;
using namespace vq::test;

namespace {

// `count` PNG files name_0001.png ... in `folder`, each 8 x 8 of one colour.
QStringList image_files(const QString &folder, int count, const QString &name = "shot")
{
    QStringList files;
    QImage image(8, 8, QImage::Format_ARGB32);
    for (int index = 1; index <= count; ++index) {
        // Hues repeat after 360 files: file 3 has hue 3 and so has file 363.
        image.fill(QColor::fromHsv(index % 360, 255, 255));
        // Four digits with leading zeros, so plain and natural order agree up to 9999 files.
        const QString path = QDir(folder).filePath(
            QStringLiteral("%1_%2.png").arg(name).arg(index, 4, 10, QLatin1Char('0')));
        image.save(path);
        files.append(path);
    }
    return files;
}

int store(RasterProject &project, const QStringList &files, int start_frame)
{
    // The callback returns true each time, so the import is not cancelled.
    return store_images(project, files, start_frame, [](int, int) { return true; });
}

// A project of 64 x 64 with a drawing at frame 1.
std::unique_ptr<RasterProject> drawn_project()
{
    auto project = std::make_unique<RasterProject>(64, 64, 24);
    project->edit_image(1, project->active_layer_id).fill(Qt::black);
    project->mark_dirty(1, project->active_layer_id);
    return project;
}

std::vector<int> keys_of(RasterProject &project)
{
    // A std::set iterates in ascending order, so the result can be compared with a sorted list
    // whatever order the keys were stored in.
    const std::set<int> &keys = project.keys[project.active_layer_id];
    return {keys.begin(), keys.end()};
}

// Both ends are included: span(5, 28) has 24 entries. A last below first gives an empty vector.
std::vector<int> span(int first, int last)
{
    std::vector<int> frames;
    for (int frame = first; frame <= last; ++frame)
        frames.push_back(frame);
    return frames;
}

} // namespace

class TestExportImport : public QObject
{
    Q_OBJECT

private:
    // The folder and its pictures are removed when the test object is destroyed, so the paths in
    // files24_ hold for the whole run.
    QTemporaryDir scratch_;
    QStringList files24_;

private slots:
    // Qt Test calls this once before the first test; if a check fails here, the other tests are
    // not run.
    void initTestCase()
    {
        QVERIFY(scratch_.isValid());
        files24_ = image_files(scratch_.path(), 24);
    }

    void names_sort_in_natural_order_data()
    {
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QStringList>("sorted");
        QTest::newRow("numbers by value, letters without case")
            << QStringList{"/a/shot10.png", "/b/Shot1.png", "/c/shot2.png"}
            << QStringList{"/b/Shot1.png", "/c/shot2.png", "/a/shot10.png"};
        // All three numbers are 1 by value, so the names tie and the sort has to be stable.
        QTest::newRow("equal names keep their order")
            << QStringList{"a_01.png", "a_1.png", "a_001.png"}
            << QStringList{"a_01.png", "a_1.png", "a_001.png"};
        QTest::newRow("a prefix sorts first") << QStringList{"take2b.png", "take2.png", "take"}
                                              << QStringList{"take", "take2.png", "take2b.png"};
        // The order comes from 1, 3 and 20 in the file names; the full paths are kept in the
        // result.
        QTest::newRow("folders do not count")
            << QStringList{"/z/1/f3.png", "/a/9/f20.png", "/m/f1.png"}
            << QStringList{"/m/f1.png", "/z/1/f3.png", "/a/9/f20.png"};
        // Neither digit run fits into 64 bits, so converting it to an integer would overflow. The
        // longer run is the larger number.
        QTest::newRow("numbers longer than any integer")
            << QStringList{"x123456789012345678901234567890.png",
                           "x99999999999999999999999999999.png"}
            << QStringList{"x99999999999999999999999999999.png",
                           "x123456789012345678901234567890.png"};
        QTest::newRow("a leading number")
            << QStringList{"10.png", "9.png", "a.png"} << QStringList{"9.png", "10.png", "a.png"};
    }
    void names_sort_in_natural_order()
    {
        QFETCH(QStringList, given);
        QFETCH(QStringList, sorted);
        QCOMPARE(natural_order(given), sorted);
    }

    void files_become_consecutive_keys_and_the_range_fits_them_data()
    {
        QTest::addColumn<bool>("blank");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("range_end");
        // The range of a blank project becomes 1 to 24. A drawn project keeps its end of 120 when
        // the 24 files fit (5 + 23 = 28) and grows when they do not (110 + 23 = 133).
        QTest::newRow("new project") << true << 1 << 24;
        QTest::newRow("inside a drawn range") << false << 5 << 120;
        QTest::newRow("past a drawn range") << false << 110 << 133;
    }
    void files_become_consecutive_keys_and_the_range_fits_them()
    {
        QFETCH(bool, blank);
        QFETCH(int, start);
        QFETCH(int, range_end);
        auto project = blank ? std::make_unique<RasterProject>(64, 64, 24) : drawn_project();
        // Frame 3 is not the start in any row, so the comparison further down proves that the
        // import moves the current frame.
        project->current_frame = 3;
        QCOMPARE(store(*project, files24_, start), 24);
        std::vector<int> expected = span(start, start + 23);
        // The drawing's key at frame 1 lies before the imported ones and survives. An import from
        // frame 1 would reuse that key, so nothing is added then.
        if (!blank && start > 1)
            expected.insert(expected.begin(), 1);
        QCOMPARE(keys_of(*project), expected);
        QCOMPARE(project->current_frame, start);
        QCOMPARE(project->frame_end, range_end);
        // Pictures smaller than the canvas are scaled to fit it.
        const QImage third = project->frame_image(start + 2);
        // Frame start + 2 holds the third file, whose hue is 3.
        QCOMPARE(third.pixelColor(32, 32).rgb(), QColor::fromHsv(3, 255, 255).rgb());
    }

    void no_frame_beyond_the_last_is_written_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("stored");
        // From frame s there is room for MAX_FRAMES - s + 1 files. This row needs at least
        // MAX_FRAMES pictures, so the 3000 made below must not fall short of that constant.
        QTest::newRow("from frame 1") << 1 << MAX_FRAMES;
        QTest::newRow("from the last frame") << MAX_FRAMES << 1;
        QTest::newRow("past the last frame") << MAX_FRAMES + 1 << 0;
    }
    void no_frame_beyond_the_last_is_written()
    {
        QFETCH(int, start);
        QFETCH(int, stored);
        // Static, so that the 3000 files are written once for the three rows. The folder comes
        // first because the list is built inside it.
        static QTemporaryDir folder;
        static const QStringList files = image_files(folder.path(), 3000, "many");
        RasterProject project(64, 64, 24);
        int reported_total = 0;
        QCOMPARE(store_images(project, files, start,
                              [&](int, int total) {
                                  reported_total = total;
                                  return true;
                              }),
                 stored);
        // The callback's total is the number of files that fit, not the length of the list. With
        // no room it stays 0, whether or not the callback runs.
        QCOMPARE(reported_total, stored);
        // An empty key set has no last element, so rbegin is read only after something was stored.
        if (stored > 0) {
            QCOMPARE(*project.keys[project.active_layer_id].rbegin(), MAX_FRAMES);
            // The first files in natural order are the ones kept.
            QCOMPARE(project.frame_image(start).pixelColor(32, 32).rgb(),
                     QColor::fromHsv(1, 255, 255).rgb());
        }
    }

    void a_file_that_does_not_load_leaves_its_frame_as_it_was()
    {
        QTemporaryDir folder;
        QStringList files = image_files(folder.path(), 5, "take");
        // The third picture keeps its .png name, so the failure comes from its contents. Frame 3
        // stays without a key, and files 4 and 5 are not moved up.
        QVERIFY(write_file(files[2], "not a picture at all"));
        RasterProject project(64, 64, 24);
        QCOMPARE(store(project, files, 1), 4);
        QCOMPARE(keys_of(project), (std::vector<int>{1, 2, 4, 5}));
        QCOMPARE(project.frame_end, 5);

        // Over a drawing, a text file in the list costs nothing of it.
        const auto drawn = drawn_project();
        const QImage before = drawn->frame_image(1);
        const QString text = QDir(folder.path()).filePath(QStringLiteral("notes.txt"));
        QVERIFY(write_file(text, "frame notes"));
        QCOMPARE(store(*drawn, {text}, 1), 0);
        QCOMPARE(keys_of(*drawn), (std::vector<int>{1}));
        VQ_COMPARE_IMAGES(drawn->frame_image(1), before);
        // With nothing stored, the range is not fitted to the import either.
        QCOMPARE(drawn->frame_end, 120);
    }

    void a_cancelled_import_keeps_the_frames_stored_so_far()
    {
        RasterProject project(64, 64, 24);
        // The callback returns false when done reaches 6. The six stored frames stay, and the
        // range ends at 6 rather than 24.
        const int stored =
            store_images(project, files24_, 1, [](int done, int) { return done < 6; });
        QCOMPARE(stored, 6);
        QCOMPARE(keys_of(project), span(1, 6));
        QCOMPARE(project.frame_end, 6);
    }

    // Ten seconds at 30 frames per second are 300 source frames; cut at 24 they give 240 files,
    // well under the limit of 2400.
    void a_movie_is_cut_at_the_project_rate_into_numbered_frames()
    {
        QTemporaryDir folder;
        const QString movie = QDir(folder.path()).filePath(QStringLiteral("clip.mp4"));
        QVERIFY(run_system_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30", "-t", "10",
                                   "-pix_fmt", "yuv420p", movie}));
        const QString frames = QDir(folder.path()).filePath(QStringLiteral("frames"));
        // ffmpeg does not create the folder for its output files.
        QVERIFY(QDir().mkpath(frames));
        const QStringList command = movie_frames_command(system_ffmpeg(), movie, 24, 2400, frames);
        // The first entry is the program, which QProcess takes apart from the arguments.
        QCOMPARE(command.mid(1),
                 (QStringList{"-y", "-loglevel", "error", "-i", movie, "-vf", "fps=24", "-frames:v",
                              "2400", frames + "/frame_%06d.png"}));
        QProcess process;
        process.start(command.front(), command.mid(1));
        // False when the process has not ended within a minute or did not start.
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        const QStringList cut = extracted_frames(frames);
        QCOMPARE(cut.size(), 240);
        QVERIFY(cut.first().endsWith(QStringLiteral("frame_000001.png")));
        QVERIFY(cut.last().endsWith(QStringLiteral("frame_000240.png")));
        // Entry 9 is the value after -frames:v, counting the program as entry 0. A limit of -5 is
        // raised to 1.
        QCOMPARE(movie_frames_command("ffmpeg", movie, 24, -5, frames).at(9), QStringLiteral("1"));
    }
};

// The Q_OBJECT class is defined in a .cpp, so the moc output has to be included after it.
QTEST_GUILESS_MAIN(TestExportImport)
#include "test_export_import.moc"
