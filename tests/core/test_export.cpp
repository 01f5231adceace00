/*
 * Checks the export path from a project's frames to finished files: the encoder arguments and full
 * FFmpeg command as plain string lists, then the numbered PNG files, then MP4 and GIF files made
 * by the real FFmpeg. The video tests follow one route: build a small project, render its range
 * into a RenderedSequence, turn that folder into an Mp4Job with job_for, run the command and read
 * the result back with the probe helpers. The streaming tests skip the PNG files and hand frames
 * straight to FFmpeg. Rendered pictures are compared with what the project itself draws, so no
 * reference images are stored.
 */
#include "core/export/ffmpeg_process.h"
#include "core/export/light_png.h"
#include "core/export/range_render.h"
#include "core/export/video_export.h"
#include "core/layers/raster_project.h"
#include "support/export_fixtures.h"
#include "support/media_fixtures.h"
#include "support/pixel_compare.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace vq;
using namespace vq::test;

namespace {

// Three layers over frames 1 to 4 that show what a frame's picture is made of: a translucent
// stroke held over frames 1 to 3 under a glow filter, a half-opaque key in Screen mode from
// frame 2, a hidden layer, and a stroke on frame 3 that is still waiting to be encoded.
std::unique_ptr<RasterProject> layered_project()
{
    auto project = std::make_unique<RasterProject>(80, 48, 24);
    project->frame_end = 4;
    project->add_layer();
    project->add_layer();
    // Paints one antialiased ellipse on the given frame and layer and then marks that key dirty,
    // which is what makes the change a pending edit of the project.
    const auto paint = [&](int frame, int layer, const QRect &rect, const QColor &color) {
        const QString id = project->layers[std::size_t(layer)].id;
        // This has to stay a reference. QImage shares its data until written to, so painting on a
        // copy would detach it and leave the project's image untouched.
        QImage &image = project->edit_image(frame, id);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(rect);
        // Ended by hand, because the painter would otherwise still be active on the image when
        // mark_dirty is called in the next statement.
        painter.end();
        project->mark_dirty(frame, id);
    };
    // The second key on layer 0, at frame 4, ends the hold of the drawing from frame 1, so a
    // render of frames 1 to 4 meets both a repeated and a changed drawing on that layer.
    paint(1, 0, QRect(4, 4, 50, 30), QColor(200, 30, 90, 140));
    paint(4, 0, QRect(30, 10, 40, 30), QColor(20, 30, 200));
    paint(2, 1, QRect(20, 8, 40, 36), QColor(250, 220, 10));
    // Black and as wide and high as the frame, so a render that ignored the visible flag would
    // differ over most of the picture.
    paint(1, 2, QRect(0, 0, 80, 48), QColor(Qt::black));
    project->layers[0].filter_name = QStringLiteral("Glow");
    project->layers[0].filter_strength = 0.7;
    project->layers[1].opacity = 0.5;
    project->layers[1].blend_mode = QStringLiteral("Screen");
    project->layers[2].visible = false;
    project->set_background(QColor(0x33, 0x66, 0xCC), true);
    // The order of the last three calls matters. The strokes so far are committed and the store is
    // trimmed around frame 1 first; painted any earlier, the stroke on frame 3 would be committed
    // with the rest and no frame would depend on an edit that is still pending.
    project->commit_all();
    project->evict_around(1);
    paint(3, 1, QRect(50, 20, 20, 20), QColor(10, 200, 60, 180));
    return project;
}

// Splits a command line fragment at its spaces, so "-preset medium -crf 29" gives four arguments.
// It knows no quoting, so it does not suit an argument that contains a space.
QStringList words(const char *text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The numbered PNG files of a rendered range in a temporary folder, as the window hands them to
// FFmpeg.
struct RenderedSequence
{
    // The folder and its files are deleted together with this object, so it has to outlive the
    // FFmpeg run that reads them.
    QTemporaryDir folder;
    // Stays false when the write was cancelled or failed. The constructor does not stop the test
    // itself, so a test that wants an early and clear failure checks this flag.
    bool written = false;

    // Renders the project's whole range with the background forced in. ByIndex numbers the files
    // from 1 whatever frame the range starts at, and the callback returns true so that nothing
    // cancels the write.
    explicit RenderedSequence(RasterProject &project)
    {
        written = write_png_sequence(project,
                                     {folder.path(),
                                      {project.frame_start, project.frame_end, 1.0, true},
                                      SequenceNumbering::ByIndex,
                                      PngCompression::Light},
                                     [](int) { return true; })
                      .outcome == SequenceResult::Outcome::Written;
    }
};

// Builds a job with default export settings from what the project holds at the moment of the call:
// sound path, size, rate and background. Set those on the project first; codec, fallback, input
// and output can still be changed on the returned job.
Mp4Job job_for(RasterProject &project, const QString &folder, const QString &output)
{
    return {system_ffmpeg(),
            png_sequence_input(folder, project.fps),
            project.audio_path,
            ExportSettings{},
            QSize(project.width, project.height),
            project.background_color,
            output};
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// fills the table for the slot of the same name, which then runs once for each row.
class TestExport : public QObject
{
    Q_OBJECT

private:
    // One folder shared by all tests and removed with the test object. Tests that write into it
    // use file names of their own, so that no test can pass on the output of another.
    QTemporaryDir scratch_;

    // Builds a path and creates nothing, which is how tests get the name of a sound file that does
    // not exist.
    QString file(const QString &name) const { return scratch_.filePath(name); }

private slots:
    // Qt Test runs none of the other tests when this slot fails, so a machine without FFmpeg gives
    // one clear message instead of a failure in each video test.
    void initTestCase()
    {
        QVERIFY(scratch_.isValid());
        QVERIFY2(!system_ffmpeg().isEmpty(), "these tests run the real ffmpeg");
    }

    // A bitrate of 0 leaves the choice to the quality name, which each codec family spells in its
    // own way. Draft, for example, is -crf 29 for libx264, -cq 30 for hevc_nvenc and -quality
    // speed for h264_amf.
    void encoder_arguments_follow_the_codec_family_and_quality_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("quality");
        QTest::addColumn<int>("bitrate");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("x264 draft") << "libx264"
                                    << "Draft" << 0 << words("-preset medium -crf 29");
        QTest::newRow("x265 archive") << "libx265"
                                      << "Archive" << 0 << words("-preset medium -crf 14");
        // A name outside the known set is not an error at this level: it gets 18, the value the
        // High row shows for h264_qsv. The command line is stricter and refuses the same name.
        QTest::newRow("unknown quality is high") << "libx264"
                                                 << "Best" << 0 << words("-preset medium -crf 18");
        // For NVENC the -b:v 0 belongs to -cq: it takes away the target bitrate, so that the
        // quality value decides the size of the file.
        QTest::newRow("nvenc standard")
            << "h264_nvenc"
            << "Standard" << 0 << words("-preset p5 -rc vbr -cq 24 -b:v 0");
        QTest::newRow("hevc nvenc draft")
            << "hevc_nvenc"
            << "Draft" << 0 << words("-preset p5 -rc vbr -cq 30 -b:v 0");
        QTest::newRow("qsv high") << "h264_qsv"
                                  << "High" << 0 << words("-global_quality 18");
        QTest::newRow("hevc qsv archive") << "hevc_qsv"
                                          << "Archive" << 0 << words("-global_quality 14");
        // The AMF encoders get a named mode instead of a number, so the rows cover Draft as speed,
        // Standard as balanced and Archive as quality.
        QTest::newRow("amf draft") << "h264_amf"
                                   << "Draft" << 0 << words("-quality speed");
        QTest::newRow("amf standard") << "hevc_amf"
                                      << "Standard" << 0 << words("-quality balanced");
        QTest::newRow("amf archive") << "h264_amf"
                                     << "Archive" << 0 << words("-quality quality");
        // A codec from no known family gets an empty list, so the encoder runs with its own
        // defaults and the quality name has no effect.
        QTest::newRow("other codec") << "mpeg4"
                                     << "High" << 0 << QStringList();
        // Any bitrate above 0 in these rows replaces the quality arguments completely, preset
        // included, and gives the same three options to both families. The buffer is twice the
        // rate: 8 gives 8M, 8M and 16M.
        QTest::newRow("bitrate wins over quality")
            << "h264_nvenc"
            << "Draft" << 8 << words("-b:v 8M -maxrate 8M -bufsize 16M");
        QTest::newRow("bitrate for x265")
            << "libx265"
            << "High" << 200 << words("-b:v 200M -maxrate 200M -bufsize 400M");
    }
    void encoder_arguments_follow_the_codec_family_and_quality()
    {
        QFETCH(QString, codec);
        QFETCH(QString, quality);
        QFETCH(int, bitrate);
        QFETCH(QStringList, arguments);
        // Compares whole lists, so an extra argument or a changed order fails as well as a wrong
        // value.
        QCOMPARE(_quality_args(codec, quality, bitrate), arguments);
    }

    // The command is only built here and not run, so the program path need not exist. The order is
    // part of the check because FFmpeg applies an option to the input or output file that follows
    // it.
    void the_mp4_command_lists_frames_sound_encoder_and_output_in_order()
    {
        const QString audio = file(QStringLiteral("voice.wav"));
        // The sound file has to be really there: the second half of the test shows that a path
        // with no file behind it leaves the sound out of the command.
        QVERIFY(write_file(audio, wav16(1, 8000, std::vector<std::int16_t>(8000, 0))));
        const QString folder = file(QStringLiteral("frames"));
        const QString output = file(QStringLiteral("out.mp4"));
        const Mp4Job job{QStringLiteral("/usr/bin/ffmpeg"),
                         png_sequence_input(folder, 24),
                         audio,
                         ExportSettings{},
                         QSize(1920, 1080),
                         QStringLiteral("#FFFFFF"),
                         output};
        // -framerate stands before the first -i because it describes how the pictures are read.
        // The question mark in 1:a:0? makes the sound stream optional, so a file without one does
        // not stop the export. apad lengthens the sound with silence without end and -shortest
        // then stops at the last picture, so sound shorter than the video does not cut the video
        // off. The size of 1920 by 1080 is even on both sides, which is why no -vf appears.
        const QStringList expected{"/usr/bin/ffmpeg",
                                   "-y",
                                   "-framerate",
                                   "24",
                                   "-i",
                                   folder + "/frame_%06d.png",
                                   "-i",
                                   audio,
                                   "-map",
                                   "0:v:0",
                                   "-map",
                                   "1:a:0?",
                                   "-af",
                                   "apad",
                                   "-shortest",
                                   "-c:a",
                                   "aac",
                                   "-b:a",
                                   "192k",
                                   "-c:v",
                                   "libx264",
                                   "-preset",
                                   "medium",
                                   "-crf",
                                   "18",
                                   "-pix_fmt",
                                   "yuv420p",
                                   "-movflags",
                                   "+faststart",
                                   output};
        QCOMPARE(mp4_command(job, QStringLiteral("libx264")), expected);

        // The copy differs in the sound path alone, so what changes in the command comes from the
        // missing file.
        Mp4Job silent = job;
        silent.audio_path = file(QStringLiteral("deleted.wav"));
        const QStringList without_sound = mp4_command(silent, QStringLiteral("libx264"));
        QCOMPARE(without_sound.count(QStringLiteral("-i")), 1);
        // With one input left there is no padded sound to end, so -shortest has to go together
        // with the second -i.
        QVERIFY(!without_sound.contains(QStringLiteral("-shortest")));
    }

    // yuv420p stores colour at half the width and height, so both sides must be even. An odd side
    // grows by one and an even side stays: 101 by 77 becomes 102 by 78, and 100 by 77 becomes 100
    // by 78. With x=0 and y=0 the picture keeps its top left corner, and the new column and row
    // lie at the right and bottom.
    void an_odd_frame_size_is_padded_in_the_background_colour_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QStringList>("padding");
        QTest::newRow("both odd") << QSize(101, 77)
                                  << QStringList{"-vf",
                                                 "pad=width=102:height=78:x=0:y=0:color=0x3366CC"};
        QTest::newRow("height odd")
            << QSize(100, 77)
            << QStringList{"-vf", "pad=width=100:height=78:x=0:y=0:color=0x3366CC"};
        // Nothing to pad, so no filter at all is expected rather than a pad to the same size.
        QTest::newRow("even") << QSize(100, 78) << QStringList();
    }
    void an_odd_frame_size_is_padded_in_the_background_colour()
    {
        QFETCH(QSize, size);
        QFETCH(QStringList, padding);
        // The input and sound are left empty because the test looks no further than the arguments
        // between the quality value and the pixel format.
        Mp4Job job{"ffmpeg", {}, {}, {}, size, QStringLiteral("#3366CC"), file("o.mp4")};
        const QStringList command = mp4_command(job, QStringLiteral("libx264"));
        // Finds the place just after the quality arguments by their last word, the 18 of -crf 18.
        // This leans on the default settings: with another default quality the search gives -1 and
        // encoder_end becomes 0, so this line has to change along with that default.
        const qsizetype encoder_end = command.indexOf(QStringLiteral("18")) + 1;
        QCOMPARE(command.mid(encoder_end, padding.size()), padding);
        // The pixel format must follow at once. For the even size the expected padding is empty
        // and the comparison above is trivially true, so this is the check that shows no filter
        // was added.
        QCOMPARE(command.mid(encoder_end + padding.size(), 2),
                 (QStringList{"-pix_fmt", "yuv420p"}));
    }

    void sequences_are_numbered_by_frame_or_from_one_data()
    {
        QTest::addColumn<int>("numbering");
        QTest::addColumn<QStringList>("names");
        // Both rows render frames 10 to 12. ByFrame keeps those numbers in the file names, while
        // ByIndex starts at 1, as the pattern handed to FFmpeg needs.
        QTest::newRow("by frame") << int(SequenceNumbering::ByFrame)
                                  << QStringList{"frame_000010.png", "frame_000011.png",
                                                 "frame_000012.png"};
        QTest::newRow("by index") << int(SequenceNumbering::ByIndex)
                                  << QStringList{"frame_000001.png", "frame_000002.png",
                                                 "frame_000003.png"};
    }
    void sequences_are_numbered_by_frame_or_from_one()
    {
        QFETCH(int, numbering);
        QFETCH(QStringList, names);
        const auto project = numbered_project(64, 64, 12);
        project->frame_start = 10;
        QTemporaryDir folder;
        QList<int> reported;
        const SequenceResult result = write_png_sequence(*project,
                                                         {folder.path(),
                                                          {10, 12, 1.0, false},
                                                          SequenceNumbering(numbering),
                                                          PngCompression::WriterDefault},
                                                         [&](int frame) {
                                                             reported.append(frame);
                                                             return true;
                                                         });
        QCOMPARE(int(result.outcome), int(SequenceResult::Outcome::Written));
        // The callback is given the project's frame number and not the number in the file name, so
        // the expected list is the same for both rows.
        QCOMPARE(reported, (QList<int>{10, 11, 12}));
        // Lists the whole folder, so a leftover or temporary file would fail the test as well as a
        // wrong name.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files, QDir::Name), names);
        // Names alone could hide a shift by one, so the last file is also compared with the
        // project's own picture of frame 12.
        const QImage last(QDir(folder.path()).filePath(names.last()));
        QCOMPARE(last.pixelColor(0, 0), project->frame_image(12).pixelColor(0, 0));
    }

    void video_frames_have_the_background_and_png_frames_keep_transparency_data()
    {
        QTest::addColumn<bool>("force_background");
        QTest::addColumn<QColor>("corner");
        QTest::newRow("png export") << false << QColor(Qt::transparent);
        QTest::newRow("video frames") << true << QColor(0x33, 0x66, 0xCC);
    }
    void video_frames_have_the_background_and_png_frames_keep_transparency()
    {
        QFETCH(bool, force_background);
        QFETCH(QColor, corner);
        const auto project = numbered_project(64, 64, 2);
        // The project has a background colour but is set to be transparent, so the colour can
        // reach a file only through force_background.
        project->set_background(QColor(0x33, 0x66, 0xCC), true);
        QTemporaryDir folder;
        write_png_sequence(*project,
                           {folder.path(),
                            {1, 2, 1.0, force_background},
                            SequenceNumbering::ByIndex,
                            PngCompression::Light},
                           [](int) { return true; });
        const QImage written(QDir(folder.path()).filePath(QStringLiteral("frame_000002.png")));
        // The bottom right corner shows nothing but the background, so it is fully transparent in
        // one row and 0x3366CC in the other. The check below on the top left corner makes sure
        // that a drawn pixel survives in both.
        QCOMPARE(written.pixelColor(63, 63).rgba(), corner.rgba());
        QCOMPARE(written.pixelColor(0, 0), project->frame_image(2).pixelColor(0, 0));
    }

    void written_frames_are_the_pictures_of_the_frames_data()
    {
        QTest::addColumn<bool>("force_background");
        QTest::addColumn<bool>("transparent");
        QTest::addColumn<int>("compression");
        // The rows vary the forced background, the project's own transparency and the PNG writer
        // separately, since each of them can send a frame down a different path to its file.
        QTest::newRow("video frames") << true << true << int(PngCompression::Light);
        QTest::newRow("transparent sequence")
            << false << true << int(PngCompression::WriterDefault);
        QTest::newRow("opaque sequence") << false << false << int(PngCompression::WriterDefault);
        QTest::newRow("light and transparent") << false << true << int(PngCompression::Light);
    }
    void written_frames_are_the_pictures_of_the_frames()
    {
        QFETCH(bool, force_background);
        QFETCH(bool, transparent);
        QFETCH(int, compression);
        const auto project = layered_project();
        // Replaces the transparency that layered_project set, so the opaque row gets its
        // background from the project itself and not from force_background.
        project->transparent_background = transparent;
        // Keeps the keys alone, without holding on to the images, and has to run before the write
        // so that there is a state to compare with.
        const std::set<ImageKey> decoded_before = [&] {
            std::set<ImageKey> keys;
            for (const auto &[key, image] : project->decoded())
                keys.insert(key);
            return keys;
        }();
        QTemporaryDir folder;
        const SequenceResult result = write_png_sequence(*project,
                                                         {folder.path(),
                                                          {1, 4, 1.0, force_background},
                                                          SequenceNumbering::ByIndex,
                                                          PngCompression(compression)},
                                                         [](int) { return true; });
        QCOMPARE(int(result.outcome), int(SequenceResult::Outcome::Written));
        // The frames are drawn from what the store holds without decoding into it.
        std::set<ImageKey> decoded_after;
        for (const auto &[key, image] : project->decoded())
            decoded_after.insert(key);
        // The sets must be equal, so a render that dropped a decoded image fails here too. The
        // check comes before the loop below, where frame_image is free to use the store.
        QCOMPARE(decoded_after, decoded_before);
        for (int frame = 1; frame <= 4; ++frame) {
            // The range starts at 1, so the index in the file name and the frame number are the
            // same here.
            const QImage written(QDir(folder.path()).filePath(sequence_file_name(frame)));
            QVERIFY2(!written.isNull(), qPrintable(QString::number(frame)));
            // The expected picture gets the same force_background value as the write, so both
            // sides agree on what lies behind the layers.
            VQ_COMPARE_IMAGES(written, project->frame_image(frame, 1.0, force_background));
        }
    }

    void held_frames_are_written_to_each_of_their_files()
    {
        // Frames 1 to 3 hold the drawing of frame 1, 4 to 6 that of frame 4.
        auto project = std::make_unique<RasterProject>(48, 32, 24);
        project->frame_end = 6;
        const QString id = project->active_layer_id;
        for (const int key : {1, 4}) {
            // The temporary painter is gone at the end of this statement, before mark_dirty. The
            // bar is 8 pixels wide for key 1 and 32 for key 4, so the two drawings cannot be
            // mistaken for each other.
            QPainter(&project->edit_image(key, id)).fillRect(0, 0, 8 * key, 16, Qt::darkGreen);
            project->mark_dirty(key, id);
        }
        project->commit_all();
        QTemporaryDir folder;
        // Frame 2's file cannot be written: the failure names frame 2, after frame 1 was done.
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("frame_000002.png")));
        QList<int> reported;
        const auto report = [&](int frame) {
            reported.append(frame);
            return true;
        };
        // One description serves both runs, so the second run differs from the first only in that
        // the blocking folder is gone.
        const PngSequence frames{
            folder.path(), {1, 6, 1.0, true}, SequenceNumbering::ByIndex, PngCompression::Light};
        SequenceResult result = write_png_sequence(*project, frames, report);
        QCOMPARE(int(result.outcome), int(SequenceResult::Outcome::WriteFailed));
        QCOMPARE(result.failed_frame, 2);
        // Frame 3 shows the same drawing as frame 1 but lies after the failure, so it must not be
        // reported. Reports come in frame order and stop at the first frame that fails.
        QCOMPARE(reported, (QList<int>{1}));

        QVERIFY(QDir(folder.path()).rmdir(QStringLiteral("frame_000002.png")));
        reported.clear();
        // This run also writes over the file that the first run left for frame 1.
        result = write_png_sequence(*project, frames, report);
        QCOMPARE(int(result.outcome), int(SequenceResult::Outcome::Written));
        // Each held frame is reported on its own, even though three frames in a row share one
        // drawing.
        QCOMPARE(reported, (QList<int>{1, 2, 3, 4, 5, 6}));
        for (int frame = 1; frame <= 6; ++frame) {
            const QImage written(QDir(folder.path()).filePath(sequence_file_name(frame)));
            VQ_COMPARE_IMAGES(written, project->frame_image(frame, 1.0, true));
        }
    }

    void light_png_keeps_every_pixel_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<bool>("opaque");
        // The size and the factors belong together: at x = 36 red and alpha reach 252 and green
        // falls to 39, and at y = 4 blue reaches 200. A larger image would push these colours out
        // of the range 0 to 255.
        QImage translucent(37, 5, argb32());
        for (int y = 0; y < translucent.height(); ++y) {
            for (int x = 0; x < translucent.width(); ++x)
                translucent.setPixelColor(x, y, QColor(x * 7, 255 - x * 6, y * 50, x * 7 % 256));
        }
        QImage opaque = translucent.copy();
        QPainter(&opaque).fillRect(opaque.rect(), QColor(10, 20, 30, 200));
        // Painting with alpha 200 does not make the pixels fully opaque. Going through RGB32,
        // which has no alpha, does, and the second conversion returns to the usual format.
        opaque = opaque.convertToFormat(QImage::Format_RGB32).convertToFormat(argb32());
        QTest::newRow("translucent") << translucent << false;
        QTest::newRow("opaque, alpha dropped") << opaque << true;
        // A row of 37 pixels takes 111 bytes, but QImage pads rows to a multiple of four, here
        // 112. A writer that took the rows as one unbroken block would shift the picture from the
        // second row on.
        QTest::newRow("opaque, 24 bits a pixel")
            << opaque.convertToFormat(QImage::Format_RGB888) << true;
        QTest::newRow("one pixel") << translucent.copy(3, 2, 1, 1) << false;
    }
    void light_png_keeps_every_pixel()
    {
        QFETCH(QImage, image);
        QFETCH(bool, opaque);
        // The flag is the caller's word that alpha may be dropped. The writer's result is then
        // read by Qt's own PNG reader, so the file must be valid and not just readable by its own
        // code.
        const QByteArray bytes = light_png_bytes(image, opaque);
        QImage decoded;
        QVERIFY(decoded.loadFromData(bytes, "PNG"));
        // Comparing pixels would not reveal an alpha channel that is 255 throughout, so its
        // absence is checked separately.
        QCOMPARE(decoded.hasAlphaChannel(), !opaque);
        VQ_COMPARE_IMAGES(decoded, image);
    }

    void a_cancel_stops_the_sequence_and_leaves_no_write_running()
    {
        // Far more frames than a machine has cores, since twice as many frames as workers may
        // be under way when the cancel comes.
        const int frames = 400;
        const auto project = numbered_project(64, 64, frames);
        QTemporaryDir folder;
        // The callback accepts frames 1 to 4 and answers false for frame 5, which is the request
        // to cancel.
        const SequenceResult result = write_png_sequence(*project,
                                                         {folder.path(),
                                                          {1, frames, 1.0, true},
                                                          SequenceNumbering::ByIndex,
                                                          PngCompression::Light},
                                                         [](int frame) { return frame < 5; });
        QCOMPARE(int(result.outcome), int(SequenceResult::Outcome::Cancelled));
        const int written = int(QDir(folder.path()).entryList(QDir::Files).size());
        // The exact number depends on timing. Frame 5 is reported after its file is done, so at
        // least five files exist, and frames under way at that moment may add more, but far from
        // all 400.
        QVERIFY2(written >= 5 && written < frames, qPrintable(QString::number(written)));
        // Nothing is written after the call returns, so the folder can go at once.
        QVERIFY(QDir(folder.path()).removeRecursively());
        QVERIFY(!QDir(folder.path()).exists());
    }

    void an_unwritable_frame_stops_the_sequence_with_its_frame()
    {
        const auto project = numbered_project(64, 64, 6);
        QTemporaryDir folder;
        // A folder where frame 4's file would go cannot be written over.
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("frame_000004.png")));
        QList<int> reported;
        const SequenceResult result = write_png_sequence(*project,
                                                         {folder.path(),
                                                          {1, 6, 1.0, false},
                                                          SequenceNumbering::ByFrame,
                                                          PngCompression::WriterDefault},
                                                         [&](int frame) {
                                                             reported.append(frame);
                                                             return true;
                                                         });
        QCOMPARE(int(result.outcome), int(SequenceResult::Outcome::WriteFailed));
        // ByFrame makes the blocked name belong to frame 4. Later frames may already be in work
        // when it fails, yet the failure must name this frame and the reports must end at 3.
        QCOMPARE(result.failed_frame, 4);
        QVERIFY(!result.error.isEmpty());
        QCOMPARE(reported, (QList<int>{1, 2, 3}));
    }

    void rendering_a_range_keeps_only_the_window_decoded()
    {
        const auto project = numbered_project(64, 64, 30);
        // Fixes where the window of decoded images lies, which the loop at the end relies on.
        project->current_frame = 1;
        std::size_t most = 0;
        // Measures inside the callback, because a render that decoded all 30 frames and cleaned up
        // afterwards would pass a check made only at the end.
        render_frames(*project, {1, 30, 1.0, true}, [&](int, int, const QImage &) {
            most = std::max(most, project->decoded().size());
            return true;
        });
        QVERIFY2(most <= 3, qPrintable(QString::number(most)));
        // Afterwards nothing outside the window around the current frame (1 and 2) is decoded.
        for (const auto &[key, image] : project->decoded())
            QVERIFY2(key.first <= 2, qPrintable(QString::number(key.first)));
    }

    void an_mp4_has_the_frames_and_the_sound_of_the_project()
    {
        const auto project = numbered_project(96, 64, 24);
        const QString audio = file(QStringLiteral("tone.wav"));
        QVERIFY(make_tone(audio, 2.0, 44100, 1, QStringLiteral("pcm_s16le")));
        // Has to be set before job_for, which copies the path into the job.
        project->audio_path = audio;
        RenderedSequence frames(*project);
        QVERIFY(frames.written);
        const QString output = file(QStringLiteral("sound.mp4"));
        // export_mp4 builds the command and leaves running it to this callback, which also gets
        // the name of the task. Here the callback goes straight to the real FFmpeg and ignores the
        // name.
        const FfmpegRun run = export_mp4(job_for(*project, frames.folder.path(), output),
                                         [](const QStringList &command, const QString &) {
                                             return run_ffmpeg_command(command);
                                         });
        QVERIFY2(run.success, qPrintable(run.detail));
        const auto streams = probe_streams(output);
        const auto video = stream_of(streams, "video");
        // The second argument of value is what comes back for an absent field, so a missing stream
        // property shows up as a failed comparison.
        QCOMPARE(video.value("codec_name", ""), std::string("h264"));
        QCOMPARE(video.value("width", 0), 96);
        QCOMPARE(video.value("height", 0), 64);
        QCOMPARE(frame_count(video), 24);
        QCOMPARE(stream_of(streams, "audio").value("codec_name", ""), std::string("aac"));
    }

    void a_missing_sound_file_exports_a_silent_video()
    {
        const auto project = numbered_project(64, 64, 6);
        // No test creates this file. The project still names it, as happens when the sound is
        // deleted after it was chosen.
        project->audio_path = file(QStringLiteral("deleted.wav"));
        RenderedSequence frames(*project);
        const QString output = file(QStringLiteral("silent.mp4"));
        const FfmpegRun run = export_mp4(job_for(*project, frames.folder.path(), output),
                                         [](const QStringList &command, const QString &) {
                                             return run_ffmpeg_command(command);
                                         });
        QVERIFY2(run.success, qPrintable(run.detail));
        const auto streams = probe_streams(output);
        QCOMPARE(frame_count(stream_of(streams, "video")), 6);
        // There must be no sound stream at all, not one filled with silence.
        QVERIFY(stream_of(streams, "audio").is_null());
    }

    void an_odd_sized_project_exports_padded_to_even_sides()
    {
        const auto project = numbered_project(101, 77, 3);
        // Red is far from black, the colour FFmpeg pads with by default, so a lost background
        // colour is easy to tell.
        project->set_background(QColor(Qt::red));
        RenderedSequence frames(*project);
        const QString output = file(QStringLiteral("odd.mp4"));
        const FfmpegRun run = export_mp4(job_for(*project, frames.folder.path(), output),
                                         [](const QStringList &command, const QString &) {
                                             return run_ffmpeg_command(command);
                                         });
        QVERIFY2(run.success, qPrintable(run.detail));
        const auto video = stream_of(probe_streams(output), "video");
        QCOMPARE(video.value("width", 0), 102);
        QCOMPARE(video.value("height", 0), 78);
        QCOMPARE(frame_count(video), 3);
        // The added column and row carry the background, not black.
        const QString still = file(QStringLiteral("odd_still.png"));
        QVERIFY(run_system_ffmpeg({"-i", output, "-frames:v", "1", still}));
        // Counting from 0, this is the last pixel of the 102 by 78 picture, and it lies in both
        // the added column and the added row.
        const QColor corner = QImage(still).pixelColor(101, 77);
        // The limits are loose because the encoder is lossy and the colours pass through yuv420p,
        // so pure red does not come back exactly.
        QVERIFY2(corner.red() > 200 && corner.green() < 60 && corner.blue() < 60,
                 qPrintable(corner.name()));
    }

    void a_failed_hardware_encoder_falls_back_to_the_cpu_unless_switched_off_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<QStringList>("tasks");
        QTest::addColumn<bool>("success");
        QTest::newRow("nvenc, fallback on")
            << "h264_nvenc" << true << QStringList{"MP4 export", "MP4 CPU fallback"} << true;
        // The fallback does not keep the codec family: a failed HEVC encoder also ends in libx264,
        // which is H.264.
        QTest::newRow("hevc nvenc falls back to h264")
            << "hevc_nvenc" << true << QStringList{"MP4 export", "MP4 CPU fallback"} << true;
        QTest::newRow("nvenc, fallback off")
            << "h264_nvenc" << false << QStringList{"MP4 export"} << false;
    }
    // The rows expect the NVENC attempt to fail on the machine that runs them. The callback
    // records each attempt before running it, so the test sees the order of the tasks and the
    // encoder used in each.
    void a_failed_hardware_encoder_falls_back_to_the_cpu_unless_switched_off()
    {
        QFETCH(QString, codec);
        QFETCH(bool, fallback);
        QFETCH(QStringList, tasks);
        QFETCH(bool, success);
        const auto project = numbered_project(64, 64, 4);
        RenderedSequence frames(*project);
        // The row's name goes into the file name, so a video from one row cannot satisfy another.
        // The names contain spaces, so the path also has to reach FFmpeg as a single argument.
        const QString output = file(QStringLiteral("fallback_%1.mp4").arg(QTest::currentDataTag()));
        Mp4Job job = job_for(*project, frames.folder.path(), output);
        job.settings.codec = codec;
        job.settings.fallback = fallback;
        QStringList ran;
        QStringList encoders;
        const FfmpegRun run =
            export_mp4(job, [&](const QStringList &command, const QString &task_name) {
                ran.append(task_name);
                // The encoder is the argument after -c:v, wherever that stands in the command.
                encoders.append(command.at(command.indexOf(QStringLiteral("-c:v")) + 1));
                return run_ffmpeg_command(command);
            });
        QCOMPARE(ran, tasks);
        QCOMPARE(run.success, success);
        QCOMPARE(encoders.first(), codec);
        if (success) {
            QCOMPARE(encoders.last(), QStringLiteral("libx264"));
            QCOMPARE(frame_count(stream_of(probe_streams(output), "video")), 4);
        } else {
            // With the fallback off, the user has to see why the hardware encoder failed. FFmpeg
            // may stop at the encoder or at the CUDA library under it, so either word is accepted.
            QVERIFY2(run.detail.contains(QStringLiteral("nvenc"), Qt::CaseInsensitive) ||
                         run.detail.contains(QStringLiteral("cuda"), Qt::CaseInsensitive),
                     qPrintable(run.detail));
        }
    }

    void a_gif_loops_forever_with_every_frame()
    {
        const auto project = numbered_project(64, 64, 5);
        RenderedSequence frames(*project);
        const QString output = file(QStringLiteral("loop.gif"));
        const FfmpegRun run = run_ffmpeg_command(
            gif_command(system_ffmpeg(), png_sequence_input(frames.folder.path(), 24), output));
        QVERIFY2(run.success, qPrintable(run.detail));
        const auto video = stream_of(probe_streams(output), "video");
        QCOMPARE(video.value("codec_name", ""), std::string("gif"));
        QCOMPARE(frame_count(video), 5);
        QFile gif(output);
        QVERIFY(gif.open(QIODevice::ReadOnly));
        // The application extension that makes a GIF loop, with a loop count of 0 (forever).
        QVERIFY(gif.readAll().contains(QByteArray("NETSCAPE2.0\x03\x01\x00\x00", 15)));
    }

    void streamed_frames_decode_to_the_frames_of_the_png_sequence()
    {
        const auto project = numbered_project(96, 64, 8);
        RenderedSequence frames(*project);
        const QString from_files = file(QStringLiteral("from_files.mp4"));
        const QString streamed = file(QStringLiteral("streamed.mp4"));
        Mp4Job job = job_for(*project, frames.folder.path(), from_files);
        // The file made from the PNG sequence is the reference for the stream.
        QVERIFY(run_ffmpeg_command(mp4_command(job, QStringLiteral("libx264"))).success);

        // Raw frames carry no header, so FFmpeg has to be told their size and rate, and both must
        // match the project. All other settings stay as they were, so a difference in the result
        // can come only from the input.
        job.input = raw_frames_input(QSize(96, 64), 24);
        job.output = streamed;
        QList<int> handed;
        const FfmpegRun run =
            stream_frames(mp4_command(job, QStringLiteral("libx264")), *project, {1, 8, 1.0, true},
                          [&](int frame, int) { handed.append(frame); });
        QVERIFY2(run.success, qPrintable(run.detail));
        // Frames must be handed over in order and once each, because a raw stream has no numbers
        // by which FFmpeg could sort them.
        QCOMPARE(handed, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
        const QStringList expected = frame_checksums(from_files);
        // Without this check two empty lists would count as equal.
        QCOMPARE(expected.size(), 8);
        QCOMPARE(frame_checksums(streamed), expected);
    }

    // FFmpeg ends while there may still be frames to send. The call must then return a failed run
    // with FFmpeg's own message and not wait for a process that no longer reads.
    void a_stream_that_ffmpeg_refuses_reports_its_error()
    {
        const auto project = numbered_project(64, 64, 30);
        Mp4Job job = job_for(*project, {}, file(QStringLiteral("refused.mp4")));
        // Replaces the PNG input that job_for built from an empty folder name.
        job.input = raw_frames_input(QSize(64, 64), 24);
        const FfmpegRun run = stream_frames(mp4_command(job, QStringLiteral("h264_nvenc")),
                                            *project, {1, 30, 1.0, true}, [](int, int) {});
        QVERIFY(!run.success);
        QVERIFY(!run.detail.isEmpty());
    }
};

// Starts a QCoreApplication instead of a GUI application, so the tests need no display.
QTEST_GUILESS_MAIN(TestExport)
#include "test_export.moc"
