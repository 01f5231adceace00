/*
 * Builds the form that asks for the MP4 export settings and turns its state into an
 * ExportSettings. The constructor fills the widgets, sets the defaults and connects the buttons to
 * accept and reject. values() reads the widgets as they stand and does not look at whether the
 * dialog was accepted, so the caller has to check that first.
 */
#include "core/export/export_settings_dialog.h"

#include "core/constants.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>

namespace vq {

namespace {

constexpr int MAX_VIDEO_BITRATE_MBPS = 200;

} // namespace

ExportSettingsDialog::ExportSettingsDialog(const std::set<QString> &available_encoders,
                                           QWidget *parent)
    : QDialog(parent), codec_(new QComboBox(this)), quality_(new QComboBox(this)),
      bitrate_(new QSpinBox(this)), audio_bitrate_(new QComboBox(this)),
      fallback_(
          new QCheckBox(QStringLiteral("Fall back to CPU encoder if GPU encoding fails"), this))
{
    setWindowTitle(QStringLiteral("MP4 Export Settings"));

    // A copy, since the two CPU encoders are added to it; inserting a name already in the set
    // changes nothing. The loop walks EXPORT_CODECS rather than this set, so the list keeps the
    // table's order and its first entry starts out selected.
    std::set<QString> offered = available_encoders;
    offered.insert({QStringLiteral("libx264"), QStringLiteral("libx265")});
    for (const ExportCodec &codec : EXPORT_CODECS) {
        if (offered.count(qs(codec.encoder)))
            codec_->addItem(qs(codec.label), qs(codec.encoder));
    }
    codec_->setObjectName(QStringLiteral("codec"));

    // values() hands these texts on as they are, so rewording an entry also changes the setting
    // the export receives.
    quality_->addItems({QStringLiteral("Draft"), QStringLiteral("Standard"), QStringLiteral("High"),
                        QStringLiteral("Archive")});
    quality_->setCurrentText(QStringLiteral("High"));
    quality_->setObjectName(QStringLiteral("quality"));

    bitrate_->setRange(0, MAX_VIDEO_BITRATE_MBPS);
    bitrate_->setValue(0);
    bitrate_->setSuffix(QStringLiteral(" Mbps (0 = quality mode)"));
    bitrate_->setObjectName(QStringLiteral("bitrate"));

    audio_bitrate_->addItems({QStringLiteral("128k"), QStringLiteral("192k"),
                              QStringLiteral("256k"), QStringLiteral("320k")});
    audio_bitrate_->setCurrentText(QStringLiteral("192k"));
    audio_bitrate_->setObjectName(QStringLiteral("audioBitrate"));

    fallback_->setChecked(true);
    fallback_->setObjectName(QStringLiteral("fallback"));

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *form = new QFormLayout(this);
    form->addRow(QStringLiteral("Codec"), codec_);
    form->addRow(QStringLiteral("Quality"), quality_);
    form->addRow(QStringLiteral("Video bitrate"), bitrate_);
    form->addRow(QStringLiteral("Audio bitrate"), audio_bitrate_);
    form->addRow(fallback_);
    form->addRow(buttons);
}

ExportSettings ExportSettingsDialog::values() const
{
    ExportSettings settings;
    const QString codec = codec_->currentData().toString();
    // A combo box without entries has no current data, which reads as empty text; libx264 then
    // stands in.
    settings.codec = codec.isEmpty() ? QStringLiteral("libx264") : codec;
    settings.quality = quality_->currentText();
    settings.bitrate = bitrate_->value();
    settings.audio_bitrate = audio_bitrate_->currentText();
    settings.fallback = fallback_->isChecked();
    return settings;
}

} // namespace vq
