/*
 * Checks the brush engine against fixed numbers: the preset table, the defaults of a new engine,
 * the ranges its setters clamp to, and the widths, spacings and slider positions it works out.
 * Each test builds an engine of its own, so no state passes between them and their order does not
 * matter. The tables of rows feed one test body each, which picks the call to make from a word in
 * the row.
 */
#include "core/brushes/brush_engine.h"
#include "core/brushes/brush_presets.h"
#include "core/constants.h"
#include "core/layers/image_functions.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace vq;

class TestBrushEngine : public QObject
{
    Q_OBJECT

private slots:
    void presets_keep_their_table_order()
    {
        // Count, names and order are all pinned, so adding, renaming or moving a preset has to be
        // matched here.
        QCOMPARE(BRUSH_PRESETS.size(), std::size_t(11));
        QStringList names;
        for (const BrushPreset &preset : BRUSH_PRESETS)
            names << qs(preset.name);
        QCOMPARE(names, QStringList({"Pencil Rough", "Pencil Clean", "Comics Pencil", "Ink Brush",
                                     "Rough Brush", "Paint Brush", "Texture Brush", "Dry Brush",
                                     "Marker Brush", "Hard Eraser", "Soft Eraser"}));
        const BrushPreset *dry = find_brush_preset(QStringLiteral("Dry Brush"));
        QVERIFY(dry);
        QCOMPARE(qs(dry->kind), QStringLiteral("dry_line"));
        QCOMPARE(dry->spacing, 0.14);
        // The lookup is case sensitive: a name that differs only in its capitals finds nothing and
        // gives null.
        QCOMPARE(find_brush_preset(QStringLiteral("dry brush")), nullptr);
    }

    void a_new_engine_holds_the_defaults()
    {
        const BrushEngine engine;
        QCOMPARE(engine.preset(), QStringLiteral("Pencil Rough"));
        QCOMPARE(qs(engine.preset_record().kind), QStringLiteral("textured_line"));
        QCOMPARE(engine.size(), 4.0);
        QCOMPARE(engine.color(), QColor(0x20, 0x20, 0x20));
        QCOMPARE(engine.pressure_curve(), 1.0);
        QCOMPARE(engine.pressure_smoothing(), 0.42);
        QVERIFY(engine.tilt_enabled());
        QCOMPARE(engine.texture_source().size(), QSize(64, 64));
        QCOMPARE(engine.texture_source().format(), argb32());
        QCOMPARE(engine.texture_cache().size(), std::size_t(0));
    }

    void a_missing_texture_leaves_a_null_source()
    {
        QTemporaryDir empty_root;
        // The root folder exists but is empty, so the texture cannot be found there. The engine
        // must still construct and show the failure only as a null image.
        const BrushEngine engine(empty_root.path());
        QVERIFY(engine.texture_source().isNull());
    }

    void an_unknown_preset_keeps_the_current_one()
    {
        BrushEngine engine;
        engine.set_preset(QStringLiteral("Marker Brush"));
        // No preset has this name. The call must leave both the name and the record of the last
        // good preset in place, so the test first moves away from the default, which a fallback
        // would otherwise resemble.
        engine.set_preset(QStringLiteral("Airbrush"));
        QCOMPARE(engine.preset(), QStringLiteral("Marker Brush"));
        QCOMPARE(qs(engine.preset_record().kind), QStringLiteral("marker"));
    }

    // Qt Test calls this function first and then runs the test of the same name once per row. The
    // rows give the ranges: size 0.05 to 256, pressure curve 0.35 to 2.5, smoothing 0 to 0.92. A
    // size of 12.5 lies within its range and comes back unchanged.
    void setters_clamp_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("stored");
        QTest::newRow("size above") << "size" << 1000.0 << 256.0;
        QTest::newRow("size zero") << "size" << 0.0 << 0.05;
        QTest::newRow("size within") << "size" << 12.5 << 12.5;
        QTest::newRow("curve above") << "curve" << 3.0 << 2.5;
        QTest::newRow("curve below") << "curve" << 0.1 << 0.35;
        QTest::newRow("smoothing above") << "smoothing" << 1.0 << 0.92;
        QTest::newRow("smoothing below") << "smoothing" << -0.5 << 0.0;
    }
    void setters_clamp()
    {
        QFETCH(QString, setting);
        QFETCH(double, value);
        QFETCH(double, stored);
        BrushEngine engine;
        if (setting == "size") {
            engine.set_size(value);
            QCOMPARE(engine.size(), stored);
        } else if (setting == "curve") {
            engine.set_pressure_curve(value);
            QCOMPARE(engine.pressure_curve(), stored);
        } else {
            engine.set_pressure_smoothing(value);
            QCOMPARE(engine.pressure_smoothing(), stored);
        }
    }

    // Widths take (pressure, tilt amount); spacings take (travel, seconds, width); "slider" maps a
    // size to a position and "size" a position to a size.
    void worked_numbers_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<double>("size");
        QTest::addColumn<double>("curve");
        QTest::addColumn<bool>("tilt_on");
        QTest::addColumn<QString>("measure");
        QTest::addColumn<double>("a");
        QTest::addColumn<double>("b");
        QTest::addColumn<double>("c");
        QTest::addColumn<double>("expected");
        QTest::addColumn<double>("tolerance");
        const QString rough = "Pencil Rough", ink = "Ink Brush";
        // With size 4, no pressure leaves 0.96, which is 0.24 of the size, and full pressure gives
        // 4. A straight line between them would give 2.48 at half pressure; the expected 2.7304
        // lies above it.
        QTest::newRow("rough half pressure")
            << rough << 4.0 << 1.0 << true << "width" << 0.5 << 0.0 << 0.0 << 2.7304 << 1e-4;
        QTest::newRow("rough zero pressure")
            << rough << 4.0 << 1.0 << true << "width" << 0.0 << 0.0 << 0.0 << 0.96 << 1e-12;
        // Full tilt widens the full-pressure line from 4 to 5.12, a factor of 1.28. The next row
        // repeats the sample with tilt switched off and must get the plain 4.
        QTest::newRow("rough laid over")
            << rough << 4.0 << 1.0 << true << "width" << 1.0 << 1.0 << 0.0 << 5.12 << 1e-12;
        QTest::newRow("rough tilt off")
            << rough << 4.0 << 1.0 << false << "width" << 1.0 << 1.0 << 0.0 << 4.0 << 1e-12;
        // A pressure of 3 counts as 1, so the width stays at the full size.
        QTest::newRow("pressure above one")
            << rough << 4.0 << 1.0 << false << "width" << 3.0 << 0.0 << 0.0 << 4.0 << 1e-12;
        QTest::newRow("marker") << "Marker Brush" << 10.0 << 1.0 << true << "width" << 0.5 << 0.0
                                << 0.0 << 8.5 << 1e-12;
        QTest::newRow("ink steep curve")
            << ink << 20.0 << 2.5 << true << "width" << 0.25 << 0.0 << 0.0 << 4.0651 << 1e-4;
        // The width does not fall below 0.05, even for the smallest size at zero pressure.
        QTest::newRow("ink floor")
            << ink << 0.05 << 1.0 << true << "width" << 0.0 << 0.0 << 0.0 << 0.05 << 1e-12;
        // Spacing follows the width passed in, not the brush size: 1.5 is 0.075 of the width 20,
        // while the size is 4 in all these rows.
        QTest::newRow("spacing at rest")
            << ink << 4.0 << 1.0 << true << "spacing" << 0.0 << 1.0 << 20.0 << 1.5 << 1e-12;
        // 10 pixels in 0.01 seconds are 1000 pixels per second, which stretches the resting 1.5 by
        // 1.3125.
        QTest::newRow("spacing 1000 px/s")
            << ink << 4.0 << 1.0 << true << "spacing" << 10.0 << 0.01 << 20.0 << 1.96875 << 1e-12;
        // No travel in no time must count as rest; a plain division would be 0 by 0.
        QTest::newRow("spacing no time")
            << ink << 4.0 << 1.0 << true << "spacing" << 0.0 << 0.0 << 20.0 << 1.5 << 1e-12;
        // 50000 pixels per second stretch the spacing only to 2.25 times its resting value.
        QTest::newRow("spacing capped")
            << ink << 4.0 << 1.0 << true << "spacing" << 500.0 << 0.01 << 20.0 << 3.375 << 1e-12;
        // 0.075 of a width of 1 would be 0.075, so the lower bound of 0.28 applies.
        QTest::newRow("spacing floor")
            << ink << 4.0 << 1.0 << true << "spacing" << 0.0 << 1.0 << 1.0 << 0.28 << 1e-12;
        // The slider is logarithmic: each doubling of the size moves it by about 81 of its 1000
        // positions, as from 1 (351) to 2 (432). Sizes outside 0.05 to 256 land on the ends. The
        // tolerance is 0 because positions are whole numbers.
        const std::pair<double, double> sizes[] = {{0.05, 0},    {0.5, 270}, {1, 351},  {2, 432},
                                                   {4, 513},     {16, 675},  {64, 838}, {256, 1000},
                                                   {1000, 1000}, {0.001, 0}};
        for (const auto &[value, position] : sizes) {
            QTest::addRow("size %g to slider", value)
                << ink << 4.0 << 1.0 << true << "slider" << value << 0.0 << 0.0 << position << 0.0;
        }
        // The middle position gives the geometric mean of the two ends, the square root of 0.05 *
        // 256 = 12.8, which is 3.5777. Positions outside 0 to 1000 give the end sizes.
        const std::pair<double, double> positions[] = {{0, 0.05},     {500, 3.5777}, {750, 30.2637},
                                                       {1000, 256.0}, {-5, 0.05},    {2000, 256.0}};
        for (const auto &[position, value] : positions) {
            QTest::addRow("slider %g to size", position)
                << ink << 4.0 << 1.0 << true << "size" << position << 0.0 << 0.0 << value << 1e-4;
        }
    }
    void worked_numbers()
    {
        QFETCH(QString, preset);
        QFETCH(double, size);
        QFETCH(double, curve);
        QFETCH(bool, tilt_on);
        QFETCH(QString, measure);
        QFETCH(double, a);
        QFETCH(double, b);
        QFETCH(double, c);
        QFETCH(double, expected);
        QFETCH(double, tolerance);
        BrushEngine engine;
        engine.set_preset(preset);
        engine.set_size(size);
        engine.set_pressure_curve(curve);
        engine.set_tilt_enabled(tilt_on);
        double actual = 0.0;
        if (measure == "width")
            actual = engine.pressure_width(TabletSample{a, b, 0.0, 0.0, QStringLiteral("tablet")});
        else if (measure == "spacing")
            actual = engine.adaptive_spacing(a, b, c);
        else if (measure == "slider")
            actual = brush_to_slider(a);
        else
            actual = slider_to_brush(int(a));
        // An absolute tolerance from the row instead of QCOMPARE: some expected values are rounded
        // to four places, and others are 0, where a relative comparison is of no use.
        if (std::abs(actual - expected) > tolerance)
            QFAIL(qPrintable(QStringLiteral("%1 gives %2, expected %3")
                                 .arg(measure)
                                 .arg(actual, 0, 'g', 12)
                                 .arg(expected, 0, 'g', 12)));
    }

    void the_lowest_slider_position_sets_the_smallest_size()
    {
        BrushEngine engine;
        // The slider's lowest size must survive the setter's clamp and map back to position 0, or
        // the slider would jump after being moved to its end.
        engine.set_size(slider_to_brush(0));
        QCOMPARE(engine.size(), 0.05);
        QCOMPARE(brush_to_slider(engine.size()), 0);
    }
};

QTEST_GUILESS_MAIN(TestBrushEngine)
#include "test_brush_engine.moc"
