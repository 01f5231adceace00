#pragma once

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

} // namespace vq
