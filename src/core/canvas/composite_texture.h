#pragma once

// The canvas's cached composite as an OpenGL texture: a partial refresh uploads only the changed
// rectangle, and a paint draws the texture instead of handing a whole-frame image to QPainter.
// Every call needs the widget's context to be current.

#include <QImage>
#include <QMatrix4x4>
#include <QOpenGLFunctions>
#include <QOpenGLTextureBlitter>
#include <QRect>
#include <QSize>

namespace vq {

class CompositeTexture : protected QOpenGLFunctions
{
public:
    CompositeTexture() = default;
    CompositeTexture(const CompositeTexture &) = delete;
    CompositeTexture &operator=(const CompositeTexture &) = delete;

    // False when the context cannot hold a texture of the image's size; the caller then paints
    // the image itself.
    bool upload(const QImage &image);
    // Brings `rect` of the texture up to date with the same rectangle of `image`, which must have
    // the size of the last full upload.
    void upload(const QImage &image, const QRect &rect);
    bool holds(QSize size) const { return texture_ != 0 && size_ == size; }

    // Draws the texture, premultiplied, over the quad that `raster_to_clip` makes of the raster
    // rectangle (0, 0, width, height), with bilinear filtering.
    void draw(const QMatrix4x4 &raster_to_clip);

    void release();

private:
    bool initialised_ = false;
    unsigned texture_ = 0;
    QSize size_;
    QOpenGLTextureBlitter blitter_;
};

} // namespace vq
