// Writes the seed corpus of the fuzz target: small projects saved by the model itself, with
// several layers, drawn and blank keys, holds, sound-track fields and names outside ASCII.
//
// usage: make_fuzz_corpus FOLDER

#include "core/layers/raster_project.h"

#include <QDir>
#include <QPainter>

#include <iostream>

using namespace vq;

namespace {

// The ellipse moves one pixel right per frame, so a layer's pictures differ from frame to frame:
// on a 96 by 64 canvas, frame 4 starts at x = 8 and is 48 wide.
void draw(RasterProject &project, int frame, const QString &layer_id, const QColor &color)
{
    // A reference into the project: a QImage copied here would detach on the first stroke and
    // leave the project with its old picture.
    QImage &image = project.edit_image(frame, layer_id);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 3));
    painter.setBrush(color.lighter());
    painter.drawEllipse(QRectF(4 + frame, 6, image.width() / 2.0, image.height() / 3.0));
    // Painting ends before the project is told of the change, so mark_dirty never meets an image
    // with an active painter.
    painter.end();
    project.mark_dirty(frame, layer_id);
}

void save(RasterProject &project, const QDir &folder, const QString &name)
{
    project.save(folder.filePath(name));
    std::cout << folder.filePath(name).toStdString() << '\n';
}

} // namespace

// Each project is saved before the next is built, so a failure part way leaves the earlier seeds
// on disk.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: make_fuzz_corpus FOLDER\n";
        // 64 marks a wrong call, 1 a failure while writing.
        return 64;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral(".")))
        return 1;
    try {
        RasterProject empty(64, 64, 24);
        save(empty, folder, QStringLiteral("empty.velloquin2d"));

        RasterProject scene(96, 64, 12);
        scene.frame_end = 24;
        scene.layers.front().name = QString::fromUtf8("Hintergrund äöü");
        scene.add_layer();
        scene.layers.back().name = QString::fromUtf8("線画 ✏️");
        scene.layers.back().blend_mode = QStringLiteral("Multiply");
        scene.layers.back().opacity = 0.75;
        scene.add_layer();
        scene.layers.back().name = QString::fromUtf8("Ébauche");
        scene.layers.back().filter_name = QStringLiteral("Glow");
        scene.layers.back().filter_color = QStringLiteral("#3366CC");
        scene.layers.back().reference = true;
        scene.layers.back().locked = true;
        // Read once all three layers exist; keys and drawings are addressed by id, not by
        // position.
        const QString bottom = scene.layers[0].id;
        const QString middle = scene.layers[1].id;
        draw(scene, 1, bottom, Qt::darkGreen);
        draw(scene, 1, middle, Qt::black);
        draw(scene, 4, middle, Qt::black);
        draw(scene, 9, middle, Qt::red);
        scene.keys[middle].insert(7); // a blank key between two drawings
        // The third layer gets keys at 1 and 12 but no draw call.
        scene.keys[scene.layers[2].id] = {1, 12};
        scene.active_layer_id = middle;
        scene.current_frame = 4;
        scene.audio_path = QString::fromUtf8("/home/ami/Töne/szene 1.wav");
        // Four rising ramps of twelve values that reach both ends of the range: i = 0 gives 0, i =
        // 11 gives 1.0 and i = 12 falls back to 0.
        for (int i = 0; i < 48; ++i)
            scene.audio_waveform.push_back((i % 12) / 11.0);
        scene.audio_duration_ms = 2000;
        scene.background_color = QStringLiteral("#FFEECC");
        save(scene, folder, QStringLiteral("layers_keys_sound.velloquin2d"));

        RasterProject odd(64, 80, 60);
        odd.frame_start = 5;
        odd.frame_end = 9;
        odd.current_frame = 9;
        odd.transparent_background = true;
        odd.low_memory_mode = true;
        // Mixes a character that takes two UTF-16 units in a QString with quotes and a backslash,
        // which text formats commonly have to escape.
        odd.layers.front().name = QString::fromUtf8("😀 \"quoted\" \\ name");
        // Frame 6 is a key with a drawing, 5 and 8 are keys without one, and 7 below is a drawing
        // without a key.
        odd.keys[odd.layers.front().id] = {5, 6, 8};
        draw(odd, 6, odd.layers.front().id, Qt::blue);
        // A drawing at a frame that is no key is written back too.
        odd.store_file_image(7, odd.layers.front().id,
                             png_bytes(odd.decode(6, odd.layers.front().id)));
        save(odd, folder, QStringLiteral("range_flags.velloquin2d"));

        // One drawing in each pixel layout the PNG writer makes (RGBA, RGB, grey, palette), so
        // that mutations reach every conversion of the drawing decoders, and a canvas of several
        // bands of rows.
        RasterProject kinds(64, 100, 24);
        // Drawn in a scratch project, so `kinds` receives only stored PNG bytes. The lambda
        // returns by value, which keeps the picture alive after the scratch project is gone.
        const QImage pattern = [&] {
            RasterProject scratch(64, 100, 24);
            draw(scratch, 1, scratch.layers.front().id, QColor(200, 40, 90, 160));
            return scratch.decode(1, scratch.layers.front().id);
        }();
        const QImage::Format formats[] = {QImage::Format_ARGB32, QImage::Format_RGB32,
                                          QImage::Format_Grayscale8, QImage::Format_Indexed8};
        while (kinds.layers.size() < std::size(formats))
            kinds.add_layer();
        for (std::size_t index = 0; index < std::size(formats); ++index) {
            const QString id = kinds.layers[index].id;
            kinds.keys[id] = {1};
            kinds.store_file_image(1, id, png_bytes(pattern.convertToFormat(formats[index])));
        }
        kinds.layers.back().blend_mode = QStringLiteral("Screen");
        save(kinds, folder, QStringLiteral("drawing_pixel_layouts.velloquin2d"));
    } catch (const ProjectError &error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
