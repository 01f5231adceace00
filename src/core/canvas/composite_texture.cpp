/*
 * Keeps one raster image in a GL texture and blends it into the current framebuffer. A full upload
 * sets the texture's size, which partial uploads are clipped to and draw() builds its quad from.
 * After release(), partial uploads and draws do nothing until another full upload succeeds.
 */
#include "core/canvas/composite_texture.h"

#include <QOpenGLContext>

namespace vq {

namespace {

// GL_RGBA with bytes in memory order is the one upload format every OpenGL flavour takes.
QImage upload_pixels(const QImage &image)
{
    return image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

} // namespace

bool CompositeTexture::upload(const QImage &image)
{
    if (!initialised_) {
        initializeOpenGLFunctions();
        initialised_ = true;
    }
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    // A refused image also drops the old texture, so holds() cannot report stale content as
    // usable.
    if (image.isNull() || image.width() > largest || image.height() > largest) {
        release();
        return false;
    }
    if (texture_ == 0)
        glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Four-byte pixels make every row a multiple of four, so rows carry no padding.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const QImage pixels = upload_pixels(image);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, pixels.width(), pixels.height(), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, pixels.constBits());
    glBindTexture(GL_TEXTURE_2D, 0);
    size_ = image.size();
    return true;
}

void CompositeTexture::upload(const QImage &image, const QRect &rect)
{
    const QRect area = rect.intersected(QRect(QPoint(0, 0), size_));
    if (texture_ == 0 || area.isEmpty())
        return;
    // Copying the area first packs its rows tightly, so no row length has to be set, and converts
    // only the changed pixels.
    const QImage pixels = upload_pixels(image.copy(area));
    glBindTexture(GL_TEXTURE_2D, texture_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, area.x(), area.y(), area.width(), area.height(), GL_RGBA,
                    GL_UNSIGNED_BYTE, pixels.constBits());
    glBindTexture(GL_TEXTURE_2D, 0);
}

void CompositeTexture::draw(const QMatrix4x4 &raster_to_clip)
{
    if (texture_ == 0)
        return;
    if (!blitter_.isCreated() && !blitter_.create())
        return;
    // The blitter draws the quad (-1, -1)..(1, 1) with the image's first row at y = 1.
    QMatrix4x4 quad_to_raster;
    quad_to_raster.translate(size_.width() * 0.5f, size_.height() * 0.5f);
    // The negative y scale flips the quad: for 200 x 100, (-1, 1) maps to (0, 0) and (1, -1) to
    // (200, 100).
    quad_to_raster.scale(size_.width() * 0.5f, -size_.height() * 0.5f);
    glEnable(GL_BLEND);
    // Colours are already multiplied by alpha, so the source factor is one; using source alpha
    // would darken translucent edges.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    blitter_.bind();
    blitter_.blit(texture_, raster_to_clip * quad_to_raster, QOpenGLTextureBlitter::OriginTopLeft);
    blitter_.release();
}

void CompositeTexture::release()
{
    if (blitter_.isCreated())
        blitter_.destroy();
    if (texture_ != 0)
        glDeleteTextures(1, &texture_);
    texture_ = 0;
    size_ = {};
}

} // namespace vq
