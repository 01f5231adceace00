/*
 * Fills a form with the settings it is given and leaves the edited values in public widgets for
 * the caller. The constructor builds and wires every row; the one slot puts a picked file into the
 * FFmpeg box. OK and Cancel just close the dialog with a result, so the widgets must be read while
 * it still exists.
 */
#include "ui/preferences_dialog.h"

#include "core/modal_dialog.h"
#include "ui/autosave.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace vq {

PreferencesDialog::PreferencesDialog(bool low_memory_on, bool frame_accurate_on,
                                     const QString &path, int autosave, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Preferences"));
    setMinimumWidth(470);
    // Widgets and nested rows are created without a parent; adding them to this layout makes the
    // dialog own and delete them.
    auto *form = new QFormLayout(this);

    low_memory = new QCheckBox(QStringLiteral("Low-memory mode (smaller caches and undo history)"));
    low_memory->setChecked(low_memory_on);
    form->addRow(low_memory);

    frame_accurate =
        new QCheckBox(QStringLiteral("Frame-accurate playback (do not skip drawing frames)"));
    frame_accurate->setChecked(frame_accurate_on);
    form->addRow(frame_accurate);

    auto *autosave_row = new QHBoxLayout;
    autosave_minutes = new QSpinBox;
    // Set before the value, because setValue() clamps to the current range: a negative interval
    // shows as 0.
    autosave_minutes->setRange(0, Autosave::MAX_MINUTES);
    autosave_minutes->setValue(autosave);
    // Qt shows this text in place of the minimum, so it fits only while the range starts at 0;
    // with a minimum of 1, one minute would read "0 (off)".
    autosave_minutes->setSpecialValueText(QStringLiteral("0 (off)"));
    autosave_row->addWidget(new QLabel(QStringLiteral("Autosave every")));
    autosave_row->addWidget(autosave_minutes);
    autosave_row->addWidget(new QLabel(QStringLiteral("minutes")), 1);
    form->addRow(autosave_row);

    auto *ffmpeg_row = new QHBoxLayout;
    ffmpeg_path = new QLineEdit(path);
    auto *browse = new QPushButton(QStringLiteral("Browse"));
    ffmpeg_row->addWidget(ffmpeg_path, 1);
    ffmpeg_row->addWidget(browse);
    form->addRow(QStringLiteral("FFmpeg"), ffmpeg_row);
    connect(browse, &QPushButton::clicked, this, &PreferencesDialog::_browse_ffmpeg);

    auto *tablet = new QLabel(
        QStringLiteral("Tablet input uses Qt 6 native tablet events. Windows Ink/Wintab routing "
                       "is selected by the installed tablet driver and Qt platform backend."));
    tablet->setWordWrap(true);
    form->addRow(QStringLiteral("Tablet backend"), tablet);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

void PreferencesDialog::_browse_ffmpeg()
{
    const QString chosen =
        open_file_name(this, QStringLiteral("Locate FFmpeg"), ffmpeg_path->text(),
                       QStringLiteral("FFmpeg executable (ffmpeg.exe ffmpeg)"));
    // An empty result keeps the path already typed.
    if (!chosen.isEmpty())
        ffmpeg_path->setText(chosen);
}

} // namespace vq
