// Rendering frames for output layer by layer gives exactly the pixels of frame_image, and leaves
// the frame store as it was.

#include "core/layers/frame_render.h"
#include "core/layers/raster_project.h"
#include "support/pixel_compare.h"

#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

using namespace vq;

namespace {

// Soft, half-transparent shapes, so that every blend mode, opacity and filter shows.
void draw_shapes(RasterProject &project, int frame, const QString &layer_id, const QColor &color,
                 int offset)
{
    QImage &image = project.edit_image(frame, layer_id);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QRadialGradient gradient(QPointF(30 + offset, 28), 26);
    gradient.setColorAt(0, color);
    gradient.setColorAt(1, Qt::transparent);
    painter.setBrush(gradient);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(30 + offset, 28), 26, 22);
    painter.setBrush(QColor(color.red(), color.green(), color.blue(), 120));
    painter.drawRect(offset, 40, 40, 14);
    painter.end();
    project.mark_dirty(frame, layer_id);
}

} // namespace

class TestFrameRender : public QObject
{
    Q_OBJECT

private:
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
        const QString middle_id = middle.id;
        project.keys[middle_id] = {1, 3};
        draw_shapes(project, 1, middle_id, QColor(30, 200, 90, 230), 20);
        draw_shapes(project, 3, middle_id, QColor(250, 220, 10, 160), 35);
        project.add_layer();
        project.layers.back().visible = false;
        draw_shapes(project, 1, project.layers.back().id, Qt::black, 10);
        project.add_layer();
        const QString top = project.layers.back().id;
        project.keys[top] = {1, 2};
        draw_shapes(project, 1, top, QColor(90, 20, 240, 140), 50);
        const QString file = folder_.filePath(QStringLiteral("fixture.velloquin2d"));
        project.save(file);
        return RasterProject::load(file);
    }

private slots:
    void initTestCase() { QVERIFY(folder_.isValid()); }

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
        project->transparent_background = transparent;
        std::vector<QImage> rendered;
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
        image.fill(QColor(10, 10, 10, 255));
        project->mark_dirty(1, bottom);
        const std::size_t decoded = project->decoded().size();
        const QImage rendered = render_frame(*project, 1, 1.0, false);
        QCOMPARE(project->decoded().size(), decoded);
        VQ_COMPARE_IMAGES(rendered, project->frame_image(1, 1.0, false));
        QVERIFY(project->dirty().count({1, bottom}));
    }
};

QTEST_GUILESS_MAIN(TestFrameRender)
#include "test_frame_render.moc"
