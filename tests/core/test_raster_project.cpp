/*
 * Exercises RasterProject's frame keys, layer order, caches and background, then the layer JSON
 * conversion and the image helpers. Tests that need a project build their own, so no state passes
 * from one to the next. They often set public members such as keys, current_frame or
 * active_layer_id directly, call one method, and compare the resulting state. Slots ending in
 * _data supply rows to the slot of the same name, which Qt Test runs once per row.
 */
#include "core/constants.h"
#include "core/layers/layer_json.h"
#include "core/layers/raster_project.h"

#include <QRegularExpression>
#include <QtTest>

using namespace vq;

namespace {

// The layers vector runs from bottom to top, so walking it in reverse gives the top-first order
// that reorder_layers takes.
QStringList ids_top_first(const RasterProject &project)
{
    QStringList ids;
    for (auto layer = project.layers.rbegin(); layer != project.layers.rend(); ++layer)
        ids << layer->id;
    return ids;
}

} // namespace

class TestRasterProject : public QObject
{
    Q_OBJECT

private slots:
    void a_new_project_has_one_blank_layer()
    {
        RasterProject project;
        QCOMPARE(project.layers.size(), std::size_t(1));
        QCOMPARE(project.layers[0].name, QStringLiteral("Drawing 1"));
        QCOMPARE(project.active_layer_id, project.layers[0].id);
        QCOMPARE(project.keys.at(project.active_layer_id), std::set<int>{1});
        QCOMPARE(project.frame_start, 1);
        QCOMPARE(project.frame_end, 120);
        QCOMPARE(project.current_frame, 1);
        QCOMPARE(project.background_color, QStringLiteral("#FFFFFF"));
        QVERIFY(!project.transparent_background);
        QVERIFY(!project.modified);
        QVERIFY(project.path.isEmpty());
        // The blank layer has a key at frame 1 but no stored image, so a key may exist without any
        // bytes behind it.
        QVERIFY(project.encoded().empty());
        QVERIFY(QRegularExpression(QStringLiteral("^layer_[0-9a-f]{12}$"))
                    .match(project.layers[0].id)
                    .hasMatch());
    }

    void the_constructor_clamps_size_and_rate_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("fps");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("rate");
        // Sizes are held to 64..4096 and the rate to 1..60, so 10 rises to 64, 99999 drops to 4096
        // and a rate of 0 becomes 1.
        QTest::newRow("too small, too large, no rate")
            << 10.0 << 99999.0 << 0.0 << QSize(64, 4096) << 1;
        QTest::newRow("too fast") << 1920.0 << 1080.0 << 240.0 << QSize(1920, 1080) << 60;
        QTest::newRow("fractions truncate") << 100.9 << 200.9 << 23.9 << QSize(100, 200) << 23;
        // Converting a double that does not fit in an int is undefined in C++, so the limits must
        // be applied while the values are still doubles.
        QTest::newRow("beyond any int") << 1e12 << -1e12 << 1e10 << QSize(4096, 64) << 60;
    }
    void the_constructor_clamps_size_and_rate()
    {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(double, fps);
        QFETCH(QSize, size);
        QFETCH(int, rate);
        RasterProject project(width, height, fps);
        QCOMPARE(QSize(project.width, project.height), size);
        QCOMPARE(project.fps, rate);
    }

    void a_key_is_exposed_until_the_next_key()
    {
        RasterProject project;
        const QString id = project.active_layer_id;
        // With keys at 5 and 12, frames 1 to 4 show nothing, 5 to 11 show the drawing at 5, and
        // from 12 on the drawing at 12 is held.
        project.keys[id] = {5, 12};
        for (int frame = 1; frame <= 4; ++frame)
            QCOMPARE(project.source_frame(id, frame), std::nullopt);
        for (int frame = 5; frame <= 11; ++frame)
            QCOMPARE(project.source_frame(id, frame), std::optional(5));
        // The last key has no end: frame 500 still resolves to 12, although a new project's
        // frame_end is 120.
        for (int frame : {12, 13, 120, 500})
            QCOMPARE(project.source_frame(id, frame), std::optional(12));
        QVERIFY(project.exact(id, 5));
        QVERIFY(project.exact(id, 12));
        QVERIFY(!project.exact(id, 6));
        // An unknown layer id gives no frame, just like a frame before the first key.
        QCOMPARE(project.source_frame(QStringLiteral("layer_none"), 5), std::nullopt);
    }

    void union_keys_merges_all_layers()
    {
        RasterProject project;
        project.keys[project.active_layer_id] = {1, 8, 4};
        // add_layer makes the new layer active, so the next line replaces the keys of the second
        // layer, not the first. Frame 4 is then on both layers and must appear once in the merged,
        // ascending result.
        project.add_layer();
        project.keys[project.active_layer_id] = {4, 10};
        QCOMPARE(project.union_keys(), (std::vector<int>{1, 4, 8, 10}));
    }

    void layers_are_added_up_to_the_limit()
    {
        RasterProject project;
        // A new layer gets its single key at the current frame, which is why frame 39 has nothing
        // to show below.
        project.current_frame = 40;
        QVERIFY(project.add_layer());
        QCOMPARE(project.layers.back().name, QStringLiteral("Drawing 2"));
        QCOMPARE(project.active_layer_id, project.layers.back().id);
        QCOMPARE(project.keys.at(project.active_layer_id), std::set<int>{40});
        QCOMPARE(project.source_frame(project.active_layer_id, 39), std::nullopt);
        QVERIFY(project.modified);
        // QVERIFY returns from the test on failure, so an add_layer that refuses too early cannot
        // leave this loop spinning.
        while (int(project.layers.size()) < MAX_LAYERS)
            QVERIFY(project.add_layer());
        QVERIFY(!project.add_layer());
        QCOMPARE(int(project.layers.size()), MAX_LAYERS);
    }

    void deleting_a_layer_activates_the_one_below_data()
    {
        QTest::addColumn<int>("active");
        QTest::addColumn<int>("expected");
        // Indices count from the bottom. Nothing lies below index 0, so the layer above it takes
        // over; in the other rows the next lower layer does.
        QTest::newRow("bottom active") << 0 << 1;
        QTest::newRow("middle active") << 1 << 0;
        QTest::newRow("top active") << 2 << 1;
    }
    void deleting_a_layer_activates_the_one_below()
    {
        QFETCH(int, active);
        QFETCH(int, expected);
        RasterProject project;
        project.add_layer();
        project.add_layer();
        // Deleting shifts the indices in the live vector, so the expected index is looked up in
        // this copy.
        const std::vector<Layer> before = project.layers;
        const QString removed = before[std::size_t(active)].id;
        project.active_layer_id = removed;
        // Gives the layer stored bytes on frame 2, an edited and dirty image on frame 1, and a
        // cached filter result. Without them the emptiness checks after the deletion would pass
        // trivially.
        project.store_file_image(2, removed, QByteArray("png"));
        project.edit_image(1, removed).fill(Qt::red);
        project.mark_dirty(1, removed);
        project.filter_cache.push_back({FilterKey{1, removed, 0, 4, 4}, QImage()});
        QVERIFY(project.delete_layer());
        QCOMPARE(project.active_layer_id, before[std::size_t(expected)].id);
        QVERIFY(!project.layer(removed));
        QVERIFY(!project.keys.count(removed));
        QVERIFY(project.encoded().empty() && project.decoded().empty());
        QVERIFY(project.dirty().empty() && project.nonempty().empty() &&
                project.filter_cache.empty());
    }

    void the_only_layer_is_never_deleted()
    {
        RasterProject project;
        QVERIFY(!project.delete_layer());
        QCOMPARE(project.layers.size(), std::size_t(1));
        QVERIFY(!project.modified);
    }

    void move_layer_swaps_with_a_neighbour()
    {
        RasterProject project;
        project.add_layer();
        const QStringList before = ids_top_first(project);
        QVERIFY(!project.move_layer(+1)); // already on top
        // The added layer is active and on top of two, so one step down puts it at the bottom and
        // a second step must be refused.
        QVERIFY(project.move_layer(-1));
        QCOMPARE(ids_top_first(project), (QStringList{before[1], before[0]}));
        QVERIFY(!project.move_layer(-1));
    }

    void reorder_layers_needs_every_layer_once_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("missing id") << "missing";
        QTest::newRow("unknown id") << "unknown";
        QTest::newRow("repeated id") << "repeated";
    }
    void reorder_layers_needs_every_layer_once()
    {
        QFETCH(QString, change);
        RasterProject project;
        project.add_layer();
        project.add_layer();
        const QStringList order = ids_top_first(project);
        // With the order top, middle, bottom, this asks for bottom, top, middle. Each row then
        // spoils that list in one way.
        QStringList asked = {order[2], order[0], order[1]};
        if (change == QLatin1String("missing"))
            asked.removeLast();
        else if (change == QLatin1String("unknown"))
            asked[1] = QStringLiteral("layer_000000000000");
        else
            asked[1] = asked[0];
        // Adding layers sets the flag, so it is cleared here to show that a refused reorder leaves
        // it alone.
        project.modified = false;
        QVERIFY(!project.reorder_layers(asked));
        QCOMPARE(ids_top_first(project), order);
        QVERIFY(!project.modified);
        // The unspoiled list is accepted, which shows that the refusal came from the change and
        // not from the order itself.
        QVERIFY(project.reorder_layers({order[2], order[0], order[1]}));
        QCOMPARE(ids_top_first(project), (QStringList{order[2], order[0], order[1]}));
    }

    void an_unknown_active_layer_falls_back_to_the_top()
    {
        RasterProject project;
        project.add_layer();
        project.active_layer_id = QStringLiteral("layer_gone");
        // active_layer() also writes the fallback id back into active_layer_id, so this call has
        // to come before the next comparison.
        QCOMPARE(project.active_layer().id, project.layers.back().id);
        QCOMPARE(project.active_layer_id, project.layers.back().id);
    }

    void touch_layer_drops_its_filter_results()
    {
        RasterProject project;
        const QString id = project.active_layer_id;
        project.filter_cache.push_back({FilterKey{1, id, 0, 4, 4}, QImage()});
        project.filter_cache.push_back({FilterKey{1, QStringLiteral("other"), 0, 4, 4}, QImage()});
        // Raises the layer's revision from 0 to 1 and drops only the cached results whose key
        // carries this id.
        project.touch_layer(id);
        QCOMPARE(project.layers[0].revision, std::uint64_t(1));
        QCOMPARE(project.filter_cache.size(), std::size_t(1));
        QCOMPARE(project.filter_cache.front().key.layer_id, QStringLiteral("other"));
        project.touch_layer(QStringLiteral("other")); // no such layer: the cache still goes
        QVERIFY(project.filter_cache.empty());
    }

    void set_background_takes_valid_colours_only()
    {
        RasterProject project;
        project.set_background(QColor(QStringLiteral("#12ab3c")));
        QCOMPARE(project.background_color, QStringLiteral("#12AB3C"));
        QVERIFY(!project.transparent_background);
        project.modified = false;
        // An invalid colour keeps the old one, yet the transparency flag is still applied and the
        // project still counts as modified.
        project.set_background(QColor(), true);
        QCOMPARE(project.background_color, QStringLiteral("#12AB3C"));
        QVERIFY(project.transparent_background);
        QVERIFY(project.modified);
    }

    void colour_names_are_normalised_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("short form") << QVariant("#abc") << "#AABBCC";
        // Qt reads eight hex digits as #AARRGGBB, so 80 is the alpha and ff0000 the colour that
        // remains.
        QTest::newRow("alpha dropped") << QVariant("#80ff0000") << "#FF0000";
        QTest::newRow("named") << QVariant("white") << "#FFFFFF";
        QTest::newRow("not a colour") << QVariant("teal-ish") << "#F3B43F";
        QTest::newRow("empty") << QVariant("") << "#F3B43F";
        QTest::newRow("absent") << QVariant() << "#F3B43F";
    }
    void colour_names_are_normalised()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, expected);
        QCOMPARE(_valid_color(value, QStringLiteral("#F3B43F")), expected);
    }

    void a_layer_reads_back_from_json_with_defaults()
    {
        // Out-of-range numbers are clamped: opacity 3 becomes 1.0 and strength -1 becomes 0.0. The
        // empty name, the blend mode and the colour given here fall back to defaults, and the
        // string "yes" for visible still yields true.
        const auto layer = layer_from_json(nlohmann::json::parse(
            R"({"id":"layer_abc","name":"","opacity":3,"blendMode":"Darken","filterName":"Glow",)"
            R"("filterStrength":-1,"filterColor":"nope","locked":true,"visible":"yes"})"));
        QCOMPARE(layer.id, QStringLiteral("layer_abc"));
        QCOMPARE(layer.name, QStringLiteral("Drawing"));
        QCOMPARE(layer.opacity, 1.0);
        QCOMPARE(layer.blend_mode, QStringLiteral("Normal"));
        QCOMPARE(layer.filter_name, QStringLiteral("Glow"));
        QCOMPARE(layer.filter_strength, 0.0);
        QCOMPARE(layer.filter_color, QStringLiteral("#F3B43F"));
        QVERIFY(layer.locked);
        QVERIFY(layer.visible);
        QCOMPARE(layer.revision, std::uint64_t(0));
        QVERIFY(layer_from_json(nlohmann::json::object()).id.startsWith(QStringLiteral("layer_")));
        // A number field holding text raises ProjectError instead of falling back to a default.
        QVERIFY_THROWS_EXCEPTION(ProjectError,
                                 layer_from_json(nlohmann::json::parse(R"({"opacity":"half"})")));
    }

    void a_layer_writes_its_keys_in_order()
    {
        Layer layer;
        layer.id = QStringLiteral("layer_1");
        layer.name = QStringLiteral("Ink");
        // The dump is compared as exact text, so key order matters. A plain nlohmann::json object
        // sorts its keys by name and would put blendMode first. The revision is not written.
        QCOMPARE(
            QString::fromStdString(layer_to_json(layer).dump()),
            QStringLiteral(R"({"id":"layer_1","name":"Ink","visible":true,"opacity":1.0,)"
                           R"("locked":false,"reference":false,"blendMode":"Normal",)"
                           R"("filterName":"None","filterStrength":0.5,"filterColor":"#F3B43F"})"));
    }

    void image_helpers_agree_on_format_and_size()
    {
        // Sizes are truncated but never fall below 1 here: 0.9 becomes 1 and 3.7 becomes 3.
        const QImage blank = empty_image(0.9, 3.7);
        QCOMPARE(blank.size(), QSize(1, 3));
        QCOMPARE(blank.format(), argb32());
        QCOMPARE(qAlpha(blank.pixel(0, 0)), 0);
        QVERIFY(png_bytes(QImage()).isEmpty());
        // The source has no alpha channel, so the format check below proves a conversion took
        // place. qRgb gives alpha 255, so the pixel must also come back opaque.
        QImage drawn(5, 7, QImage::Format_RGB32);
        drawn.fill(QColor(10, 20, 30));
        const QImage back = image_from_png(png_bytes(drawn), 100, 100);
        QCOMPARE(back.size(), QSize(5, 7)); // the PNG's own size, not the asked one
        QCOMPARE(back.format(), argb32());
        QCOMPARE(back.pixel(4, 6), qRgb(10, 20, 30));
        // Bytes that cannot be decoded give an image of the requested size instead of a null one.
        QCOMPARE(image_from_png(QByteArray("not a png"), 8, 9).size(), QSize(8, 9));
        QVERIFY(new_id(QStringLiteral("x_")) != new_id(QStringLiteral("x_")));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc include that follows is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestRasterProject)
#include "test_raster_project.moc"
