#pragma once

// The MP4 settings asked for before a video export: encoder, quality, bitrates and the CPU
// fallback.

#include "core/export/video_export.h"

#include <QDialog>
#include <QString>

#include <set>

class QCheckBox;
class QComboBox;
class QSpinBox;

namespace vq {

class ExportSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    // Offers the codecs of EXPORT_CODECS that are in `available_encoders`, and the CPU ones always.
    explicit ExportSettingsDialog(const std::set<QString> &available_encoders,
                                  QWidget *parent = nullptr);

    ExportSettings values() const;

private:
    QComboBox *codec_;
    QComboBox *quality_;
    QSpinBox *bitrate_;
    QComboBox *audio_bitrate_;
    QCheckBox *fallback_;
};

} // namespace vq
