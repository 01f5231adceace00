/*
 * Builds the main window: the project and its components first, then the panels, menus, toolbar
 * and shortcuts that act on them. Menu, toolbar and shortcut commands are all wrapped by
 * _command(), which ends a stroke in progress before the requested method runs. Shortcuts from
 * _add_shortcut() are also dropped while a text or number field has the focus. The space bar is
 * handled apart, by an event filter on the whole application, because it needs both press and
 * release. Commands reach the project and the components through the window's members when they
 * run, so replacing the project needs no new connections.
 */
#include "ui/main_window.h"

#include "core/canvas/raster_canvas.h"
#include "core/constants.h"
#include "core/export/export_controller.h"
#include "core/layers/raster_project.h"
#include "core/layers/recovery_copies.h"
#include "core/playback/audio_player.h"
#include "core/playback/playback_controller.h"
#include "core/timeline/timeline_engine.h"
#include "ui/autosave.h"
#include "ui/timeline_ui.h"
#include "ui/toolbar.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QSlider>
#include <QStatusBar>
#include <QTextEdit>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace vq {

// C++ initialises members in the order of their declaration, not of this list. The timeline engine
// and the playback controller are given the project, so project_ must stay declared before both.
// The body then goes from components to widgets to the actions that use those widgets.
MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), settings_(QStringLiteral("Velloquin"), QStringLiteral("Velloquin2D")),
      project_(std::make_unique<RasterProject>()),
      timeline_engine_(std::make_unique<TimelineEngine>(*project_)),
      playback_(std::make_unique<PlaybackController>(project_.get())),
      last_preset_{{QStringLiteral("Pencil"), QStringLiteral("Pencil Rough")},
                   {QStringLiteral("Brush"), QStringLiteral("Ink Brush")},
                   {QStringLiteral("Eraser Hard"), QStringLiteral("Hard Eraser")},
                   {QStringLiteral("Eraser Soft"), QStringLiteral("Soft Eraser")}}
{
    // The flag lives in the project, not in the window, so _replace_project() has to apply the
    // saved setting again to each project that comes in.
    project_->low_memory_mode = settings_.value(QStringLiteral("lowMemory"), false).toBool();
    playback_->set_audio_factory(make_audio_player);
    playback_->set_frame_accurate(settings_.value(QStringLiteral("frameAccurate"), true).toBool());
    // Playback and export each keep their own path, so both must be told of a change. The stored
    // value is the one _preferences() resolved, and is empty when nothing was saved or found.
    const QString ffmpeg_path = settings_.value(QStringLiteral("ffmpegPath")).toString();
    playback_->set_ffmpeg_path(ffmpeg_path);
    exporter_ = std::make_unique<ExportController>(this, project_.get());
    exporter_->set_ffmpeg_path(ffmpeg_path);
    recovery_copies_ = new RecoveryCopies(RecoveryCopies::default_folder(), this);
    // The recovery copies are made first because the autosave is handed them by reference.
    autosave_ = new Autosave(*recovery_copies_, this);
    autosave_->set_project(*project_);
    autosave_->set_interval_minutes(
        settings_.value(QStringLiteral("autosaveMinutes"), Autosave::DEFAULT_MINUTES).toInt());
    connect(autosave_, &Autosave::status_requested, this, &MainWindow::_status);

    setWindowTitle(qs(APP_NAME) + QLatin1Char(' ') + qs(APP_VERSION));
    resize(1440, 900);

    _build_layout();
    _build_menus();
    _build_toolbar();
    _enable_tablet_tracking();
    _build_shortcuts();
    _connect_engine();
    // Installed on the application, the filter sees events of all its objects from here on. It
    // uses canvas_, so this has to come after _build_layout().
    qApp->installEventFilter(this);
    _sync_all();
}

MainWindow::~MainWindow()
{
    // The filter reads canvas_, and deleting the widgets below can still cause events. It has to
    // be off before the canvas is gone.
    qApp->removeEventFilter(this);
    // The views hold the project by reference: they go before it does.
    delete takeCentralWidget();
}

// Stacks the working row (tools, canvas, properties) above the timeline. The menus, the toolbar
// and the event filter use the widgets made here, so this runs before them.
void MainWindow::_build_layout()
{
    auto *central = new QWidget(this);
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // The four panels are made without a parent. They become children of the central widget when
    // their layouts are attached to it, so the single delete in the destructor frees them all.
    left_tools_ = new LeftTools;
    // The canvas and the timeline widget take the project by reference and do not follow project_
    // by themselves: _replace_project() points each of them at the new one.
    canvas_ = new RasterCanvas(*project_);
    properties_ = new PropertiesPanel;
    timeline_widget_ = new TimelineWidget(*project_);
    left_tools_->setFixedWidth(72);
    canvas_->setMinimumSize(640, 360);
    properties_->setMinimumWidth(300);
    properties_->setMaximumWidth(390);

    row->addWidget(left_tools_);
    // Only the canvas has a stretch factor, so it takes up the spare width when the window grows,
    // while the tools stay at 72 pixels and the properties between 300 and 390.
    row->addWidget(canvas_, 1);
    row->addWidget(properties_);
    column->addLayout(row, 1);
    column->addWidget(timeline_widget_);
    setCentralWidget(central);
    setStatusBar(new QStatusBar(this));

    // Wiring the panels waits until all four pointers are set.
    _connect_panels();
}

// The returned function owns the callback but only borrows the window. The connections that use it
// name the window as their context object, so Qt drops them when the window goes.
std::function<void()> MainWindow::_command(std::function<void()> callback)
{
    // A key pressed while the pen is down reaches its command in the middle of a stroke; the
    // stroke ends first, so that no command replaces or removes the drawing it paints into.
    return [this, callback = std::move(callback)] {
        canvas_->finish_stroke();
        callback();
    };
}

// The triggered signal carries the checked state, but the wrapped callback takes no argument. The
// command of a checkable action therefore has to find out the new state by itself, for example
// from the returned action.
QAction *MainWindow::_menu_action(QMenu *menu, const QString &text, std::function<void()> callback,
                                  const QKeySequence &shortcut, bool checkable)
{
    QAction *action = menu->addAction(text);
    action->setCheckable(checkable);
    connect(action, &QAction::triggered, this, _command(std::move(callback)));
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    return action;
}

QAction *MainWindow::_toolbar_action(QToolBar *toolbar, const QString &text,
                                     std::function<void()> callback, const QKeySequence &shortcut)
{
    QAction *action = toolbar->addAction(text);
    connect(action, &QAction::triggered, this, _command(std::move(callback)));
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    return action;
}

void MainWindow::_build_menus()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("File"));
    _menu_action(
        file, QStringLiteral("New Project"), [this] { _new_project(); },
        QKeySequence(QStringLiteral("Ctrl+N")));
    _menu_action(
        file, QStringLiteral("Open Project"), [this] { _open_project(); },
        QKeySequence(QStringLiteral("Ctrl+O")));
    _menu_action(
        file, QStringLiteral("Save"), [this] { _save_project(); },
        QKeySequence(QStringLiteral("Ctrl+S")));
    _menu_action(
        file, QStringLiteral("Save As"), [this] { _save_project_as(); },
        QKeySequence(QStringLiteral("Ctrl+Shift+S")));
    file->addSeparator();
    QMenu *import = file->addMenu(QStringLiteral("Import"));
    _menu_action(import, QStringLiteral("Image"), [this] { _import_image(); });
    _menu_action(import, QStringLiteral("Image Sequence"), [this] { _import_image_sequence(); });
    _menu_action(import, QStringLiteral("Movie Reference"), [this] { _import_movie(); });
    _menu_action(import, QStringLiteral("Audio"), [this] { _import_audio(); });
    file->addSeparator();
    // Exit only asks the window to close. It passes through closeEvent() like the window's own
    // close button, so unsaved changes are asked about there and need no check here.
    _menu_action(
        file, QStringLiteral("Exit"), [this] { close(); }, QKeySequence(QStringLiteral("Alt+F4")));

    QMenu *edit = menuBar()->addMenu(QStringLiteral("Edit"));
    _menu_action(
        edit, QStringLiteral("Undo"), [this] { _undo(); }, QKeySequence(QStringLiteral("Ctrl+Z")));
    _menu_action(
        edit, QStringLiteral("Redo"), [this] { _redo(); }, QKeySequence(QStringLiteral("Ctrl+Y")));
    edit->addSeparator();
    _menu_action(
        edit, QStringLiteral("Copy Selected Frames"), [this] { _copy_keys(); },
        QKeySequence(QStringLiteral("Ctrl+C")));
    _menu_action(
        edit, QStringLiteral("Paste Frames"), [this] { _paste_keys(); },
        QKeySequence(QStringLiteral("Ctrl+V")));
    _menu_action(
        edit, QStringLiteral("Delete Selected Frames"), [this] { timeline_engine_->delete_key(); },
        QKeySequence(Qt::Key_Delete));
    edit->addSeparator();
    _menu_action(edit, QStringLiteral("Insert Blank In-Between"),
                 [this] { _insert_blank_inbetween(); });
    _menu_action(edit, QStringLiteral("Remove In-Between Frame"), [this] { _remove_inbetween(); });
    edit->addSeparator();
    _menu_action(
        edit, QStringLiteral("Select All Drawing"), [this] { canvas_->select_all(); },
        QKeySequence(QStringLiteral("Ctrl+A")));
    _menu_action(
        edit, QStringLiteral("Clear Drawing Selection"), [this] { canvas_->clear_selection(); },
        QKeySequence(QStringLiteral("Ctrl+Shift+A")));

    QMenu *view = menuBar()->addMenu(QStringLiteral("View"));
    _menu_action(
        view, QStringLiteral("Reset View"), [this] { _reset_view(); }, QKeySequence(Qt::Key_Home));
    flip_view_action_ = _menu_action(
        view, QStringLiteral("Flip Canvas View"), [this] { _toggle_view_flip(); },
        QKeySequence(Qt::Key_F), true);
    onion_action_ = _menu_action(
        view, QStringLiteral("Onion Skin"), [this] { _toggle_onion(); }, QKeySequence(Qt::Key_O),
        true);
    // setChecked() emits toggled and not triggered, so the tick appears without running
    // _toggle_onion().
    onion_action_->setChecked(true);
    _menu_action(view, QStringLiteral("Cleanup Frame Cache"), [this] { _cleanup_memory(); });

    QMenu *playback_menu = menuBar()->addMenu(QStringLiteral("Playback"));
    _menu_action(
        playback_menu, QStringLiteral("Play / Stop"), [this] { _toggle_playback(); },
        QKeySequence(QStringLiteral("Shift+Space")));
    _menu_action(
        playback_menu, QStringLiteral("Previous Frame"), [this] { _previous_frame(); },
        QKeySequence(Qt::Key_Minus));
    _menu_action(
        playback_menu, QStringLiteral("Next Frame"), [this] { _next_frame(); },
        QKeySequence(Qt::Key_Plus));
    _menu_action(
        playback_menu, QStringLiteral("Previous Key"), [this] { _previous_key(); },
        QKeySequence(Qt::Key_Comma));
    _menu_action(
        playback_menu, QStringLiteral("Next Key"), [this] { _next_key(); },
        QKeySequence(Qt::Key_Period));

    QMenu *layers = menuBar()->addMenu(QStringLiteral("Layers"));
    _menu_action(
        layers, QStringLiteral("Add Raster Layer"), [this] { _add_layer(); },
        QKeySequence(QStringLiteral("Ctrl+Shift+N")));
    _menu_action(layers, QStringLiteral("Delete Layer"), [this] { _delete_layer(); });
    // The sign is the direction: 1 moves the layer up and -1 moves it down.
    _menu_action(layers, QStringLiteral("Move Layer Up"), [this] { _move_layer(1); });
    _menu_action(layers, QStringLiteral("Move Layer Down"), [this] { _move_layer(-1); });

    QMenu *export_menu = menuBar()->addMenu(QStringLiteral("Export"));
    _menu_action(export_menu, QStringLiteral("Current Frame PNG"),
                 [this] { exporter_->current_png(); });
    _menu_action(export_menu, QStringLiteral("PNG Sequence"),
                 [this] { exporter_->png_sequence(); });
    _menu_action(export_menu, QStringLiteral("MP4 Movie"), [this] { exporter_->mp4(); });
    _menu_action(export_menu, QStringLiteral("Animated GIF"), [this] { exporter_->gif(); });

    QMenu *preferences = menuBar()->addMenu(QStringLiteral("Preferences"));
    _menu_action(preferences, QStringLiteral("Application Preferences"),
                 [this] { _preferences(); });
}

void MainWindow::_build_toolbar()
{
    QToolBar *toolbar = addToolBar(QStringLiteral("Quick"));
    toolbar->setObjectName(QStringLiteral("Quick"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    addToolBar(Qt::TopToolBarArea, toolbar);

    // The buttons are given no shortcuts. Commands such as Save, Undo and Play already have their
    // keys on the menu actions, and Qt treats one key on two active actions as ambiguous and
    // triggers neither.
    _toolbar_action(toolbar, QStringLiteral("New"), [this] { _new_project(); });
    _toolbar_action(toolbar, QStringLiteral("Open"), [this] { _open_project(); });
    _toolbar_action(toolbar, QStringLiteral("Save"), [this] { _save_project(); });
    toolbar->addSeparator();
    _toolbar_action(toolbar, QStringLiteral("Undo"), [this] { _undo(); });
    _toolbar_action(toolbar, QStringLiteral("Redo"), [this] { _redo(); });
    toolbar->addSeparator();
    _toolbar_action(toolbar, QStringLiteral("Add Frame"), [this] { _add_exposure_frame(); })
        ->setToolTip(QStringLiteral("Add one held exposure frame after the current frame; "
                                    "repeated clicks add more timing"));
    _toolbar_action(toolbar, QStringLiteral("Remove Frame"), [this] { _remove_exposure_frame(); })
        ->setToolTip(QStringLiteral("Remove one held exposure frame without deleting drawing "
                                    "keys; repeated clicks remove more timing"));
    _toolbar_action(toolbar, QStringLiteral("Duplicate Frame"), [this] {
        _duplicate_key();
    })->setToolTip(QStringLiteral("Duplicate the current drawing key"));
    toolbar->addSeparator();
    _toolbar_action(toolbar, QStringLiteral("Prev"), [this] { _previous_frame(); });
    play_action_ = _toolbar_action(toolbar, QStringLiteral("Play"), [this] { _toggle_playback(); });
    _toolbar_action(toolbar, QStringLiteral("Next"), [this] { _next_frame(); });
    toolbar->addSeparator();
    frame_label_ = new QLabel(QStringLiteral("Frame 1 / 120"), toolbar);
    toolbar->addWidget(frame_label_);
}

// Adds the keys that have no menu entry: tool choice, brush size and the arrow keys. They go
// through _add_shortcut(), so typing a "b" into a text field does not switch to the brush.
void MainWindow::_build_shortcuts()
{
    // The first four names are also the keys under which the constructor fills last_preset_, so
    // the spelling has to match there. The other six have no entry in that initial map.
    const std::pair<const char *, const char *> families[] = {
        {"P", "Pencil"},     {"B", "Brush"},     {"E", "Eraser Hard"}, {"Shift+E", "Eraser Soft"},
        {"V", "Select"},     {"T", "Transform"}, {"S", "Shape"},       {"H", "Hand"},
        {"I", "Eyedropper"}, {"G", "Fill"},
    };
    for (const auto &[keys, family] : families) {
        // The string is copied into each callback, because the loop variables are gone by the time
        // the key is pressed.
        const QString name = QString::fromLatin1(family);
        _add_shortcut(QKeySequence(QString::fromLatin1(keys)),
                      [this, name] { _select_family(name); });
    }
    _add_shortcut(QKeySequence(Qt::Key_BracketLeft), [this] { _adjust_brush_size(-1); });
    _add_shortcut(QKeySequence(Qt::Key_BracketRight), [this] { _adjust_brush_size(1); });
    _add_shortcut(QKeySequence(Qt::Key_Left), [this] { _previous_frame(); });
    _add_shortcut(QKeySequence(Qt::Key_Right), [this] { _next_frame(); });
}

void MainWindow::_add_shortcut(const QKeySequence &sequence, std::function<void()> callback)
{
    auto *shortcut = new QShortcut(sequence, this);
    shortcut->setContext(Qt::WindowShortcut);
    // The focus is checked before the wrapped command runs, not inside it. A key that is turned
    // down therefore does not end a stroke in progress either.
    connect(shortcut, &QShortcut::activated, this, [this, command = _command(std::move(callback))] {
        if (_hotkeys_allowed())
            command();
    });
    shortcuts_.push_back(shortcut);
}

// Tells whether a plain key may act as a command, which it may not while the focus is in a field
// that takes typed input. With no focused widget each cast gives null and the answer is true. A
// spin box is tested by its own type because it holds the focus on behalf of the line edit inside
// it.
bool MainWindow::_hotkeys_allowed() const
{
    const QWidget *focus = QApplication::focusWidget();
    return !(qobject_cast<const QLineEdit *>(focus) || qobject_cast<const QTextEdit *>(focus) ||
             qobject_cast<const QPlainTextEdit *>(focus) ||
             qobject_cast<const QAbstractSpinBox *>(focus));
}

// Lets widgets receive pen movement while the pen hovers without touching. The attribute is not
// inherited, so it is set on each descendant in turn. The constructor calls this after the layout,
// menus and toolbar exist; widgets created later are not covered by this pass.
void MainWindow::_enable_tablet_tracking()
{
    setAttribute(Qt::WA_TabletTracking);
    for (QWidget *widget : findChildren<QWidget *>())
        widget->setAttribute(Qt::WA_TabletTracking);
}

// Moves the slider by a number of its own units, held within 0 to 1000. At 990 a step of 18 would
// give 1008 and stops at 1000; from there a further step up changes nothing, and the slider emits
// no valueChanged.
void MainWindow::_step_size_slider(int steps)
{
    QSlider *slider = properties_->size_slider;
    slider->setValue(std::clamp(slider->value() + steps, 0, 1000));
}

// Only the sign of the direction counts: any positive value adds 18 slider units, and zero or a
// negative value takes 18 away.
void MainWindow::_adjust_brush_size(int direction)
{
    _step_size_slider(direction > 0 ? 18 : -18);
}

// Makes the space bar pan the canvas for as long as it is held. A shortcut would only report the
// press, and the release is needed to stop.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // When a window loses activation, the release of the space bar may go to another program and
    // never arrive here, which would leave the canvas panning. So panning ends at once.
    if (event->type() == QEvent::WindowDeactivate) {
        canvas_->set_temporary_pan(false);
    } else if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Having the cursor over the canvas is enough, so panning also works while a button in a
        // panel still has the focus.
        const bool canvas_engaged =
            canvas_->hasFocus() || canvas_->rect().contains(canvas_->mapFromGlobal(QCursor::pos()));
        // Asking for no modifiers leaves Shift+Space to Play / Stop. Auto-repeat is excluded
        // because a held key can arrive as repeated release and press pairs, which would switch
        // panning off and on.
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier &&
            !key->isAutoRepeat() && canvas_engaged && _hotkeys_allowed()) {
            canvas_->set_temporary_pan(event->type() == QEvent::KeyPress);
            // Swallowing the event keeps a focused button from being clicked by the same space
            // bar.
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Minus:
    case Qt::Key_BracketLeft:
        _step_size_slider(-25);
        break;
    case Qt::Key_Equal:
    case Qt::Key_BracketRight:
        _step_size_slider(25);
        break;
    default:
        // Other keys are passed on so that the base class can still handle them.
        QMainWindow::keyPressEvent(event);
    }
}

} // namespace vq
