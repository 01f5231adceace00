// Rendering frames for output, layer by layer or band by band, gives exactly the pixels of
// frame_image, and leaves the frame store as it was.

#include "core/layers/frame_render.h"
#include "core/layers/raster_project.h"
#include "support/pixel_compare.h"
#include "support/png_writer.h"

#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

using namespace vq;

namespace {

// Soft, half-transparent shapes, so that every blend mode, opacity and filter shows.
void draw_shapes(RasterProject &project, int frame, const QString &layer_id, const QColor &color,
                 int offset)
{
    // The reference points into the project's own store, so painting changes the stored drawing
    // directly. The painter has to end before mark_dirty, which tells the project that the pixels
    // have changed.
    QImage &image = project.edit_image(frame, layer_id);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The gradient shares its centre and its 26 pixel radius with the ellipse, so the colour fades
    // out towards the left and right edges. With offset 20 the shape spans x 24 to 76.
    QRadialGradient gradient(QPointF(30 + offset, 28), 26);
    gradient.setColorAt(0, color);
    gradient.setColorAt(1, Qt::transparent);
    painter.setBrush(gradient);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(30 + offset, 28), 26, 22);
    // The rectangle keeps the hue but replaces the colour's own alpha with 120, so it stays
    // translucent whatever alpha the caller passed.
    painter.setBrush(QColor(color.red(), color.green(), color.blue(), 120));
    painter.drawRect(offset, 40, 40, 14);
    painter.end();
    project.mark_dirty(frame, layer_id);
}

// Translucent diagonal strokes over the whole image, so that every band of rows has some.
QImage strokes_over(int width, int height, const QColor &color, int seed)
{
    QImage image = empty_image(width, height);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int stroke = 0; stroke < 7; ++stroke) {
        // Alpha climbs from 60 on the first stroke to 210 on the seventh, and the seed rotates the
        // widths through 3 to 7 pixels, so layers with different seeds differ in more than
        // position.
        painter.setPen(QPen(QColor(color.red(), color.green(), color.blue(), 60 + 25 * stroke),
                            3 + (stroke + seed) % 5, Qt::SolidLine, Qt::RoundCap));
        // Starting points move right by 17 a stroke while end points move left by 23, so the
        // strokes cross and their alphas add up. For width 101 and seed 0 the first runs from x
        // -10 to 101, the last from 92 to -37.
        painter.drawLine(QPointF(-10 + 17 * stroke + seed, -5),
                         QPointF(width - 23 * stroke, height + 5 - 9 * seed));
    }
    // A solid block joins the translucent strokes. For 101 x 203 and seed 4 it starts at x 4, y
    // 105 and is 33 wide.
    painter.fillRect(QRect(seed, height / 2 + seed, width / 3, 31), color);
    return image;
}

// The image is composited at the top left corner over what the drawing already holds, so a second
// call on the same key adds to the first instead of replacing it.
void paint_over(RasterProject &project, int frame, const QString &layer_id, const QImage &image)
{
    QImage &target = project.edit_image(frame, layer_id);
    QPainter painter(&target);
    painter.drawImage(0, 0, image);
    painter.end();
    project.mark_dirty(frame, layer_id);
}

} // namespace

// frame_image is the reference that the other two renderers are held to. The tests read the size
// of the decoded store before calling it, because a drawing decoded by the reference would hide
// whether the renderer under test had left the store alone.
class TestFrameRender : public QObject
{
    Q_OBJECT

private:
    // The project files live here and go with the test object. Rows reuse the same file names, so
    // each save replaces the file of the row before.
    QTemporaryDir folder_;

    // Frames 1 to 3 on a 97 x 61 canvas: a bottom layer drawn at 1, a middle layer with the row's
    // blend mode and filter drawn at 1 and 3 (held at 2), a hidden layer, and a top layer with a
    // blank key at 2. Saved and loaded again, as the companion program finds it.
    std::unique_ptr<RasterProject> fixture(const QString &blend_mode, const QString &filter)
    {
        RasterProject project(97, 61, 24);
        project.frame_end = 3;
        project.background_color = QStringLiteral("#3366AA");
        const QString bottom = project.layers.front().id;
        draw_shapes(project, 1, bottom, QColor(220, 40, 30, 200), 0);
        project.add_layer();
        Layer &middle = project.layers.back();
        middle.blend_mode = blend_mode;
        middle.filter_name = filter;
        middle.filter_strength = 0.6;
        middle.opacity = 0.7;
        // The id is copied out before the next add_layer, so that later steps do not depend on the
        // reference to the layer still being good.
        const QString middle_id = middle.id;
        project.keys[middle_id] = {1, 3};
        draw_shapes(project, 1, middle_id, QColor(30, 200, 90, 230), 20);
        draw_shapes(project, 3, middle_id, QColor(250, 220, 10, 160), 35);
        project.add_layer();
        // The hidden layer gets black shapes, which would stand out over the others if a renderer
        // ignored the visible flag.
        project.layers.back().visible = false;
        draw_shapes(project, 1, project.layers.back().id, Qt::black, 10);
        project.add_layer();
        const QString top = project.layers.back().id;
        // Only key 1 is drawn below, so key 2 ends the hold of that drawing: the top layer is
        // empty at frame 2 and, holding the blank key, at frame 3 too.
        project.keys[top] = {1, 2};
        draw_shapes(project, 1, top, QColor(90, 20, 240, 140), 50);
        const QString file = folder_.filePath(QStringLiteral("fixture.velloquin2d"));
        // The round trip through the file matters: the loaded project starts with bytes and no
        // decoded images, which the check for an empty decoded store relies on.
        project.save(file);
        return RasterProject::load(file);
    }

private slots:
    // Qt Test runs this slot before the others and skips them if it fails, so no test tries to
    // save into a folder that does not exist.
    void initTestCase() { QVERIFY(folder_.isValid()); }

    // The first rows vary one thing at a time: a blend mode without a filter, then a filter under
    // Normal. The later rows combine them with scaling and the background flags.
    void a_rendered_frame_has_the_pixels_of_frame_image_data()
    {
        QTest::addColumn<QString>("blend_mode");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("transparent");
        QTest::addColumn<bool>("force_background");
        for (const char *mode : {"Normal", "Multiply", "Screen", "Overlay"})
            QTest::addRow("%s", mode) << mode << "None" << 1.0 << false << false;
        for (const char *filter :
             {"Blur", "Glow", "Shadow", "Opacity FX", "Color Tint", "Noise", "Line Sharpen"})
            QTest::addRow("%s", filter) << "Normal" << filter << 1.0 << false << false;
        QTest::newRow("half size") << "Screen"
                                   << "Glow" << 0.5 << false << false;
        // At 0.37 the 97 x 61 canvas comes to 35.89 x 22.57, so both renderers must round the size
        // and sample the pixels in the same way.
        QTest::newRow("odd scale") << "Multiply"
                                   << "Shadow" << 0.37 << false << false;
        QTest::newRow("twice the size") << "Overlay"
                                        << "None" << 2.0 << false << false;
        QTest::newRow("transparent background") << "Normal"
                                                << "Color Tint" << 1.0 << true << false;
        QTest::newRow("background forced") << "Overlay"
                                           << "Noise" << 0.5 << true << true;
    }
    void a_rendered_frame_has_the_pixels_of_frame_image()
    {
        QFETCH(QString, blend_mode);
        QFETCH(QString, filter);
        QFETCH(double, scale);
        QFETCH(bool, transparent);
        QFETCH(bool, force_background);
        const auto project = fixture(blend_mode, filter);
        // The flag is set on the loaded project, as the fixture saves the file without it.
        project->transparent_background = transparent;
        std::vector<QImage> rendered;
        // The three frames are rendered before frame_image is called at all, so the empty decoded
        // store checked next speaks for render_frame alone.
        for (int frame = 1; frame <= 3; ++frame)
            rendered.push_back(render_frame(*project, frame, scale, force_background));
        QVERIFY(project->decoded().empty());
        for (int frame = 1; frame <= 3; ++frame) {
            const QImage expected = project->frame_image(frame, scale, force_background);
            VQ_COMPARE_IMAGES(rendered[frame - 1], expected);
            QVERIFY2(rendered[frame - 1] == expected, "premultiplied pixels differ");
        }
    }

    // A stroke not yet encoded is part of the frame: its decoded image is what shows.
    void a_drawing_with_pending_changes_is_rendered_as_painted()
    {
        const auto project = fixture(QStringLiteral("Normal"), QStringLiteral("None"));
        const QString bottom = project->layers.front().id;
        QImage &image = project->edit_image(1, bottom);
        // The opaque fill hides the shapes that came from the file. The encoded bytes still hold
        // those shapes, so a renderer that read the bytes instead of the decoded image would show
        // them.
        image.fill(QColor(10, 10, 10, 255));
        project->mark_dirty(1, bottom);
        // The count is taken after edit_image, which has just decoded the bottom drawing;
        // rendering may not add to it or drop from it.
        const std::size_t decoded = project->decoded().size();
        const QImage rendered = render_frame(*project, 1, 1.0, false);
        QCOMPARE(project->decoded().size(), decoded);
        VQ_COMPARE_IMAGES(rendered, project->frame_image(1, 1.0, false));
        // The stroke must still be waiting for its encode: rendering neither commits it nor clears
        // its mark.
        QVERIFY(project->dirty().count({1, bottom}));
    }

    // A canvas of many bands and an odd width: a drawing stored from a file of another size (taller
    // and narrower than the canvas), a layer with the row's blend mode, opacity and filter, a
    // blank key, a hidden layer, and a stroke not yet encoded.
    void a_frame_built_in_bands_has_the_pixels_of_frame_image_data()
    {
        // The in_bands column says whether render_frame_in_bands is expected to give an image. The
        // Blur row expects none, and then only render_frame is compared with the reference.
        QTest::addColumn<QString>("blend_mode");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("transparent");
        QTest::addColumn<bool>("in_bands");
        for (const char *mode : {"Normal", "Multiply", "Screen", "Overlay"})
            QTest::addRow("%s", mode) << mode << "None" << false << true;
        QTest::newRow("Opacity FX, transparent background") << "Normal"
                                                            << "Opacity FX" << true << true;
        QTest::newRow("Blur, for the layer-by-layer path") << "Screen"
                                                           << "Blur" << false << false;
    }
    void a_frame_built_in_bands_has_the_pixels_of_frame_image()
    {
        QFETCH(QString, blend_mode);
        QFETCH(QString, filter);
        QFETCH(bool, transparent);
        QFETCH(bool, in_bands);
        constexpr int WIDTH = 101;
        constexpr int HEIGHT = 203;
        std::unique_ptr<RasterProject> project;
        {
            RasterProject made(WIDTH, HEIGHT, 24);
            made.background_color = QStringLiteral("#20A040");
            made.transparent_background = transparent;
            const QString bottom = made.layers.front().id;
            paint_over(made, 1, bottom, strokes_over(WIDTH, HEIGHT, QColor(200, 30, 60), 0));
            made.add_layer();
            Layer &blended = made.layers.back();
            blended.blend_mode = blend_mode;
            blended.filter_name = filter;
            blended.filter_strength = 0.5;
            blended.opacity = 0.6;
            paint_over(made, 1, blended.id, strokes_over(WIDTH, HEIGHT, QColor(20, 90, 230), 4));
            made.add_layer();
            const QString other_size = made.layers.back().id;
            made.keys[other_size] = {1};
            // The PNG goes in as file bytes, without being fitted to the canvas. At 60 x 290 on a
            // 101 x 203 canvas it is 41 columns too narrow and 87 rows too tall.
            made.store_file_image(1, other_size,
                                  png_bytes(strokes_over(60, 290, QColor(250, 200, 0), 2)));
            made.add_layer();
            made.keys[made.layers.back().id] = {1}; // a blank key
            made.add_layer();
            made.layers.back().visible = false;
            paint_over(made, 1, made.layers.back().id, strokes_over(WIDTH, HEIGHT, Qt::black, 1));
            made.add_layer();
            paint_over(made, 1, made.layers.back().id, strokes_over(WIDTH, HEIGHT, Qt::white, 3));
            const QString file = folder_.filePath(QStringLiteral("bands.velloquin2d"));
            made.save(file);
            project = RasterProject::load(file);
        }
        const QString top = project->layers.back().id;
        // The top layer already has white strokes from the file. These new ones are painted over
        // them in memory only, so its encoded bytes are now out of date.
        paint_over(*project, 1, top, strokes_over(WIDTH, HEIGHT, QColor(120, 0, 200), 5));
        const std::size_t decoded = project->decoded().size();
        for (const bool force_background : {false, true}) {
            const std::optional<QImage> banded =
                render_frame_in_bands(*project, 1, force_background);
            // An empty result is the way the band renderer declines a frame. The optional is
            // dereferenced further down only when it holds an image.
            QCOMPARE(banded.has_value(), in_bands);
            QCOMPARE(project->decoded().size(), decoded);
            const QImage rendered = render_frame(*project, 1, 1.0, force_background);
            const QImage expected = project->frame_image(1, 1.0, force_background);
            if (banded)
                VQ_COMPARE_IMAGES(*banded, expected);
            VQ_COMPARE_IMAGES(rendered, expected);
            // frame_image may have decoded the other drawings. Dropping them brings the store back
            // to the recorded count, which the second pass compares against again.
            project->evict_around(1000); // only the stroke not yet encoded stays decoded
        }
    }

    // A drawing whose chunks are sound but whose stream is broken: the frame is left to the
    // layer-by-layer path, which shows what the store shows for it.
    void a_broken_stream_leaves_the_frame_to_the_layer_by_layer_path()
    {
        RasterProject project(40, 70, 24);
        const QString bottom = project.layers.front().id;
        paint_over(project, 1, bottom, strokes_over(40, 70, QColor(10, 200, 90), 1));
        project.add_layer();
        const QString broken = project.layers.back().id;
        project.keys[broken] = {1};
        vq::test::PngFixture fixture;
        fixture.width = 40;
        fixture.height = 70;
        fixture.pixels = QByteArray(40 * 70 * 4, '\x7f');
        QByteArray stream = vq::test::zlib_stream(vq::test::filtered_rows(fixture));
        // A zlib stream ends with its checksum, so flipping one bit of the last byte leaves the
        // compressed data as it was. This comes before png_file, which builds the file around the
        // altered stream.
        stream[stream.size() - 1] = char(stream.back() ^ 1); // the checksum
        project.store_file_image(1, broken, vq::test::png_file(fixture, &stream));
        project.evict_around(1000);
        // The band renderer has to notice the bad checksum and return nothing, rather than an
        // image made from the rows it could read.
        QVERIFY(!render_frame_in_bands(project, 1, true));
        VQ_COMPARE_IMAGES(render_frame(project, 1, 1.0, true), project.frame_image(1, 1.0, true));
    }
};

// A core application without a GUI is enough, as the tests paint on QImage and draw no text.
QTEST_GUILESS_MAIN(TestFrameRender)
#include "test_frame_render.moc"
