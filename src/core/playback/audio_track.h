#pragma once

// The sound the playback controller keeps in step with the picture, as the controller sees it.
// The player behind it (Qt Multimedia) lives on the widget side, so the controller's logic stays
// in the model and runs without a sound system.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace vq {

class AudioTrack : public QObject
{
    Q_OBJECT

public:
    enum class Status
    {
        NoMedia,
        Loading,
        Loaded,
        Stalled,
        Buffering,
        Buffered,
        EndOfMedia,
        Invalid
    };

    using QObject::QObject;

    // Loading is asynchronous: status_changed tells when the sound is ready.
    virtual void set_source(const QString &path) = 0;
    virtual Status status() const = 0;
    virtual QString error_string() const = 0;
    virtual qint64 duration() const = 0;
    virtual qint64 position() const = 0;
    virtual void set_position(qint64 ms) = 0;
    virtual bool is_playing() const = 0;
    // False when there is no output device to play on; the track then stays silent.
    virtual bool play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;

signals:
    void status_changed(vq::AudioTrack::Status status);
    void error_occurred(const QString &message);
};

// Makes the track for one audio file, owned by `parent`.
using AudioTrackFactory = std::function<AudioTrack *(QObject *parent)>;

} // namespace vq
