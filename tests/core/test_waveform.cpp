/*
 * Checks how extract_waveform turns a sound file into peaks, scaled so that the loudest is 1, and
 * a duration in milliseconds. It has two routes: a reader of its own for 16-bit PCM WAV, and
 * FFmpeg for other files. Tests write their input into one temporary folder, and a NoFfmpegScope
 * takes the second route away, so a result under it comes from the first and an empty one shows
 * that the first gave up. The last tests pass samples straight to _compress_peaks.
 */
#include "core/playback/waveform.h"
#include "support/media_fixtures.h"

#include <QtTest>

#include <algorithm>

using namespace vq;
using namespace vq::test;

using Samples = std::vector<std::int16_t>;
using Peaks = std::vector<double>;

class TestWaveform : public QObject
{
    Q_OBJECT

    QTemporaryDir folder_;

    // Gives the full path in the temporary folder. Rows share that folder, so each test uses file
    // names of its own or overwrites them.
    QString file(const QString &name) const { return folder_.filePath(name); }

private slots:
    void a_stereo_cd_wav_gives_2048_peaks_and_its_duration()
    {
        const QString path = file(QStringLiteral("tone.wav"));
        QVERIFY(make_tone(path, 1.0, 44100, 2, QStringLiteral("pcm_s16le")));
        // Declared after make_tone, so that only the reading below has to do without FFmpeg; it
        // lasts until the test function ends.
        NoFfmpegScope no_ffmpeg; // read by our own reader, not FFmpeg
        const Waveform waveform = extract_waveform(path);
        QCOMPARE(waveform.duration_ms, 1000);
        QCOMPARE(waveform.peaks.size(), 2048u);
        QCOMPARE(*std::max_element(waveform.peaks.begin(), waveform.peaks.end()), 1.0);
        // One peak covers about 21 of the 44,100 frames, so a value near zero would mean that part
        // of the steady tone was missed.
        QVERIFY(*std::min_element(waveform.peaks.begin(), waveform.peaks.end()) > 0.5);
    }

    void only_the_first_channel_counts()
    {
        // Left rises from 1 to 1000, right is always loud: the peaks must follow the left.
        Samples interleaved;
        for (int frame = 1; frame <= 1000; ++frame)
            interleaved.insert(interleaved.end(), {std::int16_t(frame), 30000});
        const QString path = file(QStringLiteral("channels.WAVE"));
        QVERIFY(write_file(path, wav16(2, 1000, interleaved)));
        const Waveform waveform = extract_waveform(path);
        // 1000 frames at 1000 Hz last one second, however many channels each frame has.
        QCOMPARE(waveform.duration_ms, 1000);
        QCOMPARE(waveform.peaks.size(), 1000u);
        // 1000 frames are fewer than 2048, so each keeps its own peak: frame 1 gives 1 / 1000 and
        // index 499 gives 500 / 1000. Had the right channel counted, 30000 would set the scale.
        QCOMPARE(waveform.peaks.front(), 0.001);
        QCOMPARE(waveform.peaks[499], 0.5);
        QCOMPARE(waveform.peaks.back(), 1.0);
    }

    void chunks_before_the_data_are_skipped_with_their_padding()
    {
        // Cuts off the 12 bytes of RIFF header, leaving the format and data chunks to be wrapped
        // again behind another chunk.
        const QByteArray data = wav16(1, 8000, {100, -200, 50}).mid(12);
        // The three bytes of "odd" need a padding byte that the chunk size does not count. A
        // reader that skips only three bytes would look for the next chunk one byte too early.
        const QByteArray bytes = riff(chunk("LIST", "odd") + data);
        const QString path = file(QStringLiteral("list.wav"));
        QVERIFY(write_file(path, bytes));
        NoFfmpegScope no_ffmpeg;
        const Waveform waveform = extract_waveform(path);
        // The loudest sample is -200, so the peaks are 100 / 200, 200 / 200 and 50 / 200; the sign
        // is dropped.
        QCOMPARE(waveform.peaks, (Peaks{0.5, 1.0, 0.25}));
        QCOMPARE(waveform.duration_ms, 0); // 3 / 8000 s
    }

    void damaged_wav_files_never_crash_and_fall_through_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // One second of sound with a single value throughout. Several rows damage one spot of it,
        // so whatever else they hold stays valid.
        const QByteArray good = wav16(1, 8000, Samples(8000, 1000));
        const QByteArray format = pcm_format_chunk(1, 8000, 16);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("riff only") << good.left(10);
        QTest::newRow("not wave") << QByteArray(good).replace(8, 4, "AVI ");
        QTest::newRow("header cut") << good.left(30);
        // The header still announces 16,000 bytes of samples while 15,900 are left.
        QTest::newRow("data cut short") << good.left(good.size() - 100);
        QTest::newRow("no format") << riff(chunk("data", QByteArray(100, '\1')));
        QTest::newRow("format too short") << riff(chunk("fmt ", "abc") + chunk("data", "xx"));
        QTest::newRow("zero channels")
            << riff(pcm_format_chunk(0, 8000, 16) + chunk("data", QByteArray(16, '\1')));
        QTest::newRow("zero rate")
            << riff(pcm_format_chunk(1, 0, 16) + chunk("data", QByteArray(16, '\1')));
        // Byte 20 is the low byte of the format tag, where 1 means PCM.
        QTest::newRow("not pcm") << QByteArray(good).replace(20, 1, "\x03");
        QByteArray huge = good;
        // Byte 40 holds the size of the data chunk, so the chunk now claims nearly 4 GiB.
        huge.replace(40, 4, "\xff\xff\xff\xff");
        QTest::newRow("chunk larger than file") << huge;
        QTest::newRow("no data chunk") << riff(format);
    }
    void damaged_wav_files_never_crash_and_fall_through()
    {
        QFETCH(QByteArray, bytes);
        const QString path = file(QStringLiteral("damaged.wav"));
        QVERIFY(write_file(path, bytes));
        // Without FFmpeg nothing can take over a file that the reader gives up on, so the empty
        // result shows that no partial peaks were returned.
        NoFfmpegScope no_ffmpeg;
        const Waveform waveform = extract_waveform(path);
        QVERIFY(waveform.peaks.empty());
        QCOMPARE(waveform.duration_ms, 0);
    }

    void other_files_are_decoded_through_ffmpeg_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("codec");
        // These two rows have the .wav ending but not 16-bit samples, so the choice of route has
        // to depend on the content and not on the name.
        QTest::newRow("8-bit wav") << QStringLiteral("eight.wav") << QStringLiteral("pcm_u8");
        QTest::newRow("24-bit wav") << QStringLiteral("deep.wav") << QStringLiteral("pcm_s24le");
        QTest::newRow("mp3") << QStringLiteral("tone.mp3") << QStringLiteral("libmp3lame");
        QTest::newRow("aac") << QStringLiteral("tone.m4a") << QStringLiteral("aac");
    }
    void other_files_are_decoded_through_ffmpeg()
    {
        QFETCH(QString, name);
        QFETCH(QString, codec);
        const QString path = file(name);
        QVERIFY(make_tone(path, 1.0, 44100, 2, codec));
        const Waveform waveform = extract_waveform(path, system_ffmpeg());
        QCOMPARE(waveform.peaks.size(), 2048u);
        // Lossy encoders pad the start and end with a few milliseconds.
        QVERIFY2(std::abs(waveform.duration_ms - 1000) <= 60,
                 qPrintable(QString::number(waveform.duration_ms)));

        // The same file read again without FFmpeg must give nothing, which shows that the peaks
        // above came through FFmpeg.
        NoFfmpegScope no_ffmpeg;
        const Waveform without = extract_waveform(path);
        QVERIFY(without.peaks.empty());
        QCOMPARE(without.duration_ms, 0);
    }

    // Names that a shell or FFmpeg's option parser would misread reach FFmpeg as one file.
    void awkward_file_names_are_decoded_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("like an option") << QStringLiteral("-x.wav");
        QTest::newRow("spaces") << QStringLiteral("a take with spaces.wav");
        QTest::newRow("quotes") << QStringLiteral("it's \"the\" take.wav");
        QTest::newRow("newline") << QStringLiteral("two\nlines.wav");
        QTest::newRow("colon") << QStringLiteral("file:take.wav");
    }
    void awkward_file_names_are_decoded()
    {
        QFETCH(QString, name);
        const QString path = file(name);
        QVERIFY(make_tone(path, 0.5, 22050, 1, QStringLiteral("pcm_s24le")));
        const QString working = QDir::currentPath();
        // The bare name is passed below, relative to this folder. A full path would start with the
        // folder and hide the leading dash of "-x.wav" or the "file:" at the front.
        QDir::setCurrent(folder_.path());
        const Waveform waveform = extract_waveform(name, system_ffmpeg());
        // Restored before the comparisons, because a failed one returns at once and would leave
        // later tests in the temporary folder.
        QDir::setCurrent(working);
        QCOMPARE(waveform.duration_ms, 500);
        QCOMPARE(waveform.peaks.size(), 2048u);
    }

    void files_without_audio_give_nothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << QStringLiteral("missing.mp3");
        QTest::newRow("folder") << QStringLiteral("folder.wav");
        QTest::newRow("not audio") << QStringLiteral("text.mp3");
    }
    void files_without_audio_give_nothing()
    {
        QFETCH(QString, name);
        // Runs for each row. From the second row on the folder exists and mkdir returns false,
        // which is ignored.
        QDir(folder_.path()).mkdir(QStringLiteral("folder.wav"));
        write_file(file(QStringLiteral("text.mp3")), "plain text, no sound");
        const Waveform waveform = extract_waveform(file(name), system_ffmpeg());
        QVERIFY(waveform.peaks.empty());
        QCOMPARE(waveform.duration_ms, 0);
    }

    void peaks_are_compressed_data()
    {
        QTest::addColumn<Samples>("samples");
        QTest::addColumn<int>("target");
        QTest::addColumn<Peaks>("expected");
        QTest::newRow("nothing") << Samples{} << 2048 << Peaks{};
        // The target is an upper bound: three samples stay three peaks and are not stretched to
        // 2048.
        QTest::newRow("one per sample") << Samples{0, 100, -50} << 2048 << Peaks{0, 1, 0.5};
        // The loudest value is 0 here, so scaling must not divide by it.
        QTest::newRow("silence") << Samples{0, 0} << 2048 << Peaks{0, 0};
        // The magnitude 32768 does not fit into 16 bits, so it has to be taken in a wider type;
        // 16384 then gives exactly one half.
        QTest::newRow("most negative is full scale")
            << Samples{-32768, 16384} << 2048 << Peaks{1.0, 0.5};
        // 130 samples at the floor target of 64: step 2, the last two samples left out.
        Samples ramp;
        Peaks every_second;
        for (int index = 0; index < 130; ++index)
            ramp.push_back(std::int16_t(index));
        // Chunk k covers samples 2k and 2k + 1, and the second is the larger. The divisor 129 is
        // the last sample, which lies in no chunk, so the scale is taken from all samples.
        for (int chunk = 0; chunk < 64; ++chunk)
            every_second.push_back((2 * chunk + 1) / 129.0);
        QTest::newRow("target raised to 64") << ramp << 10 << every_second;
    }
    void peaks_are_compressed()
    {
        QFETCH(Samples, samples);
        QFETCH(int, target);
        QFETCH(Peaks, expected);
        QCOMPARE(_compress_peaks(samples, target), expected);
    }

    void the_target_is_capped_at_4096()
    {
        const Samples samples(10000, 7);
        // With a target of 4096 the step is 10000 / 4096, rounded down to 2, which would yield
        // 5000 chunks, so the number of chunks must be limited as well.
        QCOMPARE(_compress_peaks(samples, 10000).size(), 4096u);
        QCOMPARE(_compress_peaks(samples, 1000).size(), 1000u);
    }
};

QTEST_GUILESS_MAIN(TestWaveform)
#include "test_waveform.moc"
