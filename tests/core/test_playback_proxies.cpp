// Playback proxies built on workers: the same pixels as the project's own frame image, never a
// stale one after an edit, and a cache that keeps to its bounds.

#include "core/layers/raster_project.h"
#include "core/playback/playback_proxies.h"
#include "core/playback/proxy_cache.h"
#include "core/playback/proxy_look.h"
#include "support/pixel_compare.h"

#include <QPainter>
#include <QtTest>

using namespace vq;

namespace {

constexpr int WIDTH = 160;
constexpr int HEIGHT = 90;

// A soft, half-transparent drawing that differs per frame and layer, so scaling, blending and
// filters all have edges and partial alpha to work on.
void draw(RasterProject &project, int frame, const QString &layer, int seed)
{
    QImage &image = project.edit_image(frame, layer);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromHsv((seed * 47) % 360, 200, 180, 190), 5));
    painter.setBrush(QColor::fromHsv((seed * 91) % 360, 120, 220, 120));
    // The remainders keep the ellipse inside the 160 by 90 image: the centre stays within x 30 to
    // 119 and y 20 to 69. Seed 99 gives 693 % 90 = 63 and 495 % 50 = 45, so the centre is (93,
    // 65).
    painter.drawEllipse(QPointF(30 + seed * 7 % 90, 20 + seed * 5 % 50), 23, 15);
    painter.drawLine(QPointF(5, 80), QPointF(150, 10 + seed % 60));
    // Painting ends before the image is reported as changed, so no painter is still active on it
    // when the project takes note.
    painter.end();
    project.mark_dirty(frame, layer);
}

// Two layers with keys on 1, 3 and 6 (the top one on 1 and 4): frames 2, 5 and 7 hold.
std::unique_ptr<RasterProject> scene()
{
    auto project = std::make_unique<RasterProject>(WIDTH, HEIGHT, 24);
    project->frame_end = 8;
    project->add_layer();
    const QString bottom = project->layers[0].id;
    const QString top = project->layers[1].id;
    for (const int frame : {1, 3, 6})
        draw(*project, frame, bottom, frame);
    // The offset gives this layer seeds 11 and 14, so its drawings differ from those of the bottom
    // layer, which use 1, 3 and 6.
    for (const int frame : {1, 4})
        draw(*project, frame, top, 10 + frame);
    project->commit_all();
    project->evict_around(1);
    return project;
}

// Builds a proxy in the calling thread with no cache or worker involved. render_proxy gets only
// the look, so the look must carry everything the pixels depend on.
QImage proxy_from_look(const RasterProject &project, int frame, double scale)
{
    return render_proxy(proxy_look(project, frame, scale));
}

} // namespace

// Checks playback proxies at three levels: the pixels rendered from a look, the key that tells
// looks apart, and the cache and workers that serve them. The project's own frame_image is the
// reference for the pixels. Most tests start from the same small scene, whose held frames show
// when two frames may share a proxy and when an edit must separate them.
class TestPlaybackProxies : public QObject
{
    Q_OBJECT

private slots:
    void proxy_is_the_frame_image_pixel_for_pixel_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("blend");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("transparent");
        QTest::newRow("plain, half") << "None"
                                     << "Normal" << 0.5 << false;
        // At this scale the height comes to 31.5 pixels, so both paths also have to agree on the
        // rounding.
        QTest::newRow("low-memory scale") << "None"
                                          << "Normal" << 0.35 << false;
        QTest::newRow("transparent background forced") << "None"
                                                       << "Normal" << 0.5 << true;
        QTest::newRow("multiply") << "None"
                                  << "Multiply" << 0.5 << false;
        QTest::newRow("overlay") << "None"
                                 << "Overlay" << 0.5 << false;
        // Each filter name doubles as the row name, and these rows blend with Screen so that
        // filter and blend mode are tested together.
        for (const char *filter :
             {"Blur", "Glow", "Shadow", "Opacity FX", "Color Tint", "Noise", "Line Sharpen"})
            QTest::newRow(filter) << filter << "Screen" << 0.5 << false;
    }
    void proxy_is_the_frame_image_pixel_for_pixel()
    {
        QFETCH(QString, filter);
        QFETCH(QString, blend);
        QFETCH(double, scale);
        QFETCH(bool, transparent);
        auto project = scene();
        Layer &top = project->layers[1];
        top.filter_name = filter;
        top.filter_strength = 0.7;
        top.blend_mode = blend;
        top.opacity = 0.8;
        project->transparent_background = transparent;
        project->background_color = QStringLiteral("#336699");
        // A stroke not yet encoded on frame 3 draws from the store's pixels, not its old bytes.
        draw(*project, 3, project->layers[0].id, 99);
        // The range covers key frames as well as held ones: frame 5, for example, shows the bottom
        // drawing of 3 and the top drawing of 4.
        for (int frame = 1; frame <= 8; ++frame) {
            const QImage proxy = proxy_from_look(*project, frame, scale);
            VQ_COMPARE_IMAGES(proxy, project->frame_image(frame, scale, true));
        }
    }

    // Equal keys mean that one proxy may serve both frames. Frames 1 and 2 both show bottom 1 and
    // top 1, while frame 3 switches to bottom 3. The scale is part of the key too. Each later step
    // takes a fresh key first, so every change is compared with the state just before it.
    void held_frames_share_a_look_and_an_edit_gives_a_new_one()
    {
        auto project = scene();
        const QString bottom = project->layers[0].id;
        QCOMPARE(proxy_key(*project, 2, 0.5), proxy_key(*project, 1, 0.5));
        QVERIFY(proxy_key(*project, 3, 0.5) != proxy_key(*project, 2, 0.5));
        QCOMPARE(proxy_key(*project, 5, 0.5), proxy_key(*project, 4, 0.5));
        QVERIFY(proxy_key(*project, 1, 0.5) != proxy_key(*project, 1, 0.35));

        const QByteArray before = proxy_key(*project, 7, 0.5);
        // The edit is made on frame 6 but looked for on frame 7, which holds that drawing.
        draw(*project, 6, bottom, 42);
        QVERIFY(proxy_key(*project, 7, 0.5) != before);
        const QByteArray drawn = proxy_key(*project, 7, 0.5);
        project->layers[1].opacity = 0.5;
        QVERIFY(proxy_key(*project, 7, 0.5) != drawn);
        const QByteArray faded = proxy_key(*project, 7, 0.5);
        project->move_keys({6}, 1, bottom); // frame 6 now holds key 3
        // The key in faded was taken on frame 7, but before the move frame 6 showed the same
        // drawings, bottom 6 and top 4, so it stands for the old look of frame 6.
        QVERIFY(proxy_key(*project, 6, 0.5) != faded);
        QCOMPARE(proxy_key(*project, 6, 0.5), proxy_key(*project, 5, 0.5));
    }

    void workers_build_ahead_without_touching_the_store()
    {
        auto project = scene();
        project->evict_around(1);
        const auto decoded_before = project->decoded().size();
        PlaybackProxies proxies(*project);
        proxies.prewarm({1, 2, 3, 4});
        // Frames 1 and 2 hold the same drawings and share one proxy.
        QTRY_VERIFY(proxies.contains(1) && proxies.contains(2) && proxies.contains(3) &&
                    proxies.contains(4));
        // This count is checked before the loop below, because frame_image there works on the
        // project itself and could change what is decoded.
        QCOMPARE(project->decoded().size(), decoded_before);
        // Frame 5 was not requested but shows the same drawings as frame 4. Frame 8 shows bottom 6
        // with top 4, which no prewarmed frame does, so image() has to supply it on demand.
        for (const int frame : {2, 5, 8})
            VQ_COMPARE_IMAGES(proxies.image(frame), project->frame_image(frame, 0.5, true));
    }

    void an_edit_during_playback_shows_on_the_next_pass()
    {
        auto project = scene();
        const QString bottom = project->layers[0].id;
        PlaybackProxies proxies(*project);
        proxies.prewarm({1, 2, 3, 4});
        QTRY_VERIFY(proxies.contains(4));
        // Fetching frame 7 now puts its old look into play, so a stale proxy is there to be
        // returned by mistake after the edit.
        const QImage old_pass = proxies.image(7);

        // A stroke on key 6 (as an undo during playback would make), then a layer change, while
        // the workers build the next pass.
        draw(*project, 6, bottom, 77);
        proxies.prewarm({5, 6, 7, 8});
        // There is no wait after prewarm, so the result must be right whether or not a worker has
        // finished this frame.
        QImage shown = proxies.image(7);
        QVERIFY(shown != old_pass);
        VQ_COMPARE_IMAGES(shown, project->frame_image(7, 0.5, true));
        // These settings are changed directly, with no mark_dirty call, so the new look has to be
        // noticed from the layer values when the image is requested.
        project->layers[0].blend_mode = QStringLiteral("Multiply");
        project->layers[1].visible = false;
        shown = proxies.image(6);
        VQ_COMPARE_IMAGES(shown, project->frame_image(6, 0.5, true));
        // The proxies of frames the edits did not touch stay.
        project->layers[0].blend_mode = QStringLiteral("Normal");
        // With both settings back, frames 1 and 3 have their earlier looks again and must be found
        // without a rebuild. A cache emptied on every edit would fail here.
        project->layers[1].visible = true;
        QVERIFY(proxies.contains(1) && proxies.contains(3));
    }

    void the_cache_keeps_to_its_budget()
    {
        const QImage proxy = test::filled_image(80, 45, Qt::red);
        const std::size_t one = std::size_t(proxy.sizeInBytes());
        // Room for three and a half proxies and no limit on entries: a fourth would exceed the
        // bytes, so ten inserts leave 8, 9 and 10.
        ProxyCache cache({3 * one + one / 2, std::nullopt});
        for (int frame = 1; frame <= 10; ++frame)
            cache.insert(QByteArray::number(frame), proxy.copy());
        QCOMPARE(cache.size(), std::size_t(3));
        QVERIFY(cache.bytes() <= cache.bounds().bytes);
        // The find call counts as a use and moves 8 behind 9 and 10 in the order of eviction.
        QVERIFY(cache.find("8") && cache.contains("10"));
        cache.insert("11", proxy.copy()); // 8 was used last: 9 goes
        QVERIFY(cache.contains("8") && !cache.contains("9"));
        // One image of 40000 pixels against a budget of about 12600 can never fit. It must be
        // refused without pushing out the three already held.
        cache.insert("huge", test::filled_image(200, 200, Qt::red));
        QVERIFY(!cache.contains("huge"));
        QCOMPARE(cache.size(), std::size_t(3));

        QVERIFY(ProxyCache::bounds_for(false).bytes > 64 * one);
        QVERIFY(!ProxyCache::bounds_for(false).entries);
        QCOMPARE(ProxyCache::bounds_for(true).entries, std::optional<std::size_t>(5));

        // A scene of more frames than low-memory mode keeps stays at its five proxies.
        auto project = scene();
        project->low_memory_mode = true;
        // A key on every frame of the top layer gives eight different looks; held frames would
        // share proxies and might never reach the limit.
        for (int frame = 1; frame <= 8; ++frame)
            draw(*project, frame, project->layers[1].id, 20 + frame);
        PlaybackProxies proxies(*project);
        for (int pass = 0; pass < 2; ++pass) {
            for (int frame = 1; frame <= 8; ++frame) {
                // Requests the current frame and the next two, wrapping at the end: frame 7 asks
                // for 7, 8 and 1, and frame 8 for 8, 1 and 2.
                proxies.prewarm({frame, frame % 8 + 1, (frame + 1) % 8 + 1});
                proxies.image(frame);
                // Checked after every step, since an overshoot in the middle of a pass could be
                // gone by the end.
                QVERIFY(proxies.size() <= 5);
            }
        }
        QCOMPARE(proxies.size(), std::size_t(5));
    }
};

QTEST_GUILESS_MAIN(TestPlaybackProxies)
#include "test_playback_proxies.moc"
