#pragma once

#include <QString>

namespace vq {

// The application-wide style sheet. Rules are in cascade order: QLabel, QScrollArea and
// QListWidget are QFrames, so they take the QFrame background unless a later rule sets their own.
inline constexpr const char *STYLE =
    R"(QMainWindow, QWidget { background: #24272B; color: #E8E8E8; font-size: 11px; }
QMenuBar { background: #1B1D20; color: #E9E9E9; padding: 2px; }
QMenuBar::item:selected, QMenu::item:selected { background: #4A4F56; }
QMenu { background: #25282C; border: 1px solid #535860; padding: 4px; }
QToolBar { background: #1B1D20; border: 0; spacing: 3px; padding: 3px; }
QFrame { background: #2B2E33; }
QGroupBox { border: 1px solid #484D54; border-radius: 4px; margin-top: 7px; padding-top: 6px; }
QGroupBox::title { subcontrol-origin: margin; left: 7px; padding: 0px 3px 0px 3px; }
QTabWidget::pane { border: 1px solid #484D54; }
QTabBar::tab { background: #30343A; border: 1px solid #484D54; padding: 6px 12px; }
QTabBar::tab:selected { background: #C79B2F; color: #161616; }
QToolButton, QPushButton, QComboBox, QSpinBox, QDoubleSpinBox, QLineEdit { background: #383C42; color: #F0F0F0; border: 1px solid #50555C; border-radius: 4px; padding: 4px; }
QToolButton:hover, QPushButton:hover { background: #454A51; }
QToolButton:checked { background: #C79B2F; color: #161616; border-color: #E2BE60; }
QSlider::groove:horizontal { background: #17191C; border-radius: 2px; height: 5px; }
QSlider::handle:horizontal { background: #D7AA35; border-radius: 6px; width: 13px; margin: -4px 0px; }
QListWidget { background: #1D2024; border: 1px solid #4A4E54; }
QListWidget::item:selected { background: #C79B2F; color: #151515; border: 1px solid #F1D477; }
QStatusBar { background: #17191C; color: #C9CDD2; }
QCheckBox { spacing: 5px; }
)";

// Rules after STYLE that give back what its rules take from Fusion's own drawing. A bordered spin
// box is drawn by Qt's style-sheet style, which then draws the step buttons itself and shows arrows
// only from an image (":off" is a value at that end of its range). Fusion outlines an unchecked box
// in a colour close to our background; 12 px inside the border is the 14 px box Fusion draws when
// checked, so toggling moves nothing. Controls the sheet draws no longer grey out when disabled,
// a list item's rename editor is too low for a line edit's padding and border, and a tab bar in
// document mode would draw its base as a white line beside the tabs.
// "%1" stands for the absolute assets folder: a relative image URL would be read from the working
// folder, not the program's.
inline constexpr const char *STYLE_RESTORED =
    R"(QSpinBox::up-button, QDoubleSpinBox::up-button { subcontrol-origin: border; subcontrol-position: top right; width: 16px; border: 1px solid #50555C; border-bottom: 0px; border-top-right-radius: 4px; }
QSpinBox::down-button, QDoubleSpinBox::down-button { subcontrol-origin: border; subcontrol-position: bottom right; width: 16px; border: 1px solid #50555C; border-top: 0px; border-bottom-right-radius: 4px; }
QSpinBox::up-button:hover, QSpinBox::down-button:hover, QDoubleSpinBox::up-button:hover, QDoubleSpinBox::down-button:hover { background: #454A51; }
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { image: url("%1/theme/arrow_up.png"); }
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow { image: url("%1/theme/arrow_down.png"); }
QSpinBox::up-arrow:disabled, QSpinBox::up-arrow:off, QDoubleSpinBox::up-arrow:disabled, QDoubleSpinBox::up-arrow:off { image: url("%1/theme/arrow_up_disabled.png"); }
QSpinBox::down-arrow:disabled, QSpinBox::down-arrow:off, QDoubleSpinBox::down-arrow:disabled, QDoubleSpinBox::down-arrow:off { image: url("%1/theme/arrow_down_disabled.png"); }
QCheckBox::indicator:unchecked, QAbstractItemView::indicator:unchecked { width: 12px; height: 12px; background: #1D2024; border: 1px solid #9AA0A7; border-radius: 2px; }
QToolButton:disabled, QPushButton:disabled, QComboBox:disabled, QSpinBox:disabled, QDoubleSpinBox:disabled, QLineEdit:disabled { background: #2C2F34; color: #80868D; border-color: #3E4248; }
QSpinBox::up-button:disabled, QSpinBox::down-button:disabled, QDoubleSpinBox::up-button:disabled, QDoubleSpinBox::down-button:disabled { border-color: #3E4248; }
QCheckBox:disabled { color: #80868D; }
QCheckBox::indicator:unchecked:disabled { background: #2C2F34; border-color: #3E4248; }
QListWidget QLineEdit { padding: 0px; border-radius: 0px; }
QTabBar { qproperty-drawBase: 0; }
)";

// The whole application style sheet, its images taken from the assets folder given.
inline QString application_style(const QString &assets_folder)
{
    return QString::fromUtf8(STYLE) + QString::fromUtf8(STYLE_RESTORED).arg(assets_folder);
}

} // namespace vq
