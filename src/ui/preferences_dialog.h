#pragma once

// The application preferences: low-memory mode, frame-accurate playback, the autosave interval
// and the FFmpeg program.
// The dialog only edits its fields; the window applies and stores them when it is accepted.

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QSpinBox;

namespace vq {

class PreferencesDialog : public QDialog
{
    Q_OBJECT

public:
    PreferencesDialog(bool low_memory, bool frame_accurate, const QString &ffmpeg_path,
                      int autosave_minutes, QWidget *parent = nullptr);

    QCheckBox *low_memory = nullptr;
    QCheckBox *frame_accurate = nullptr;
    QLineEdit *ffmpeg_path = nullptr;
    QSpinBox *autosave_minutes = nullptr; // 0 turns autosave off

private:
    void _browse_ffmpeg();
};

} // namespace vq
