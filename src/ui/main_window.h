#pragma once

// The application's single window: it owns the project and every component, lays them out, makes
// every connection between them and carries the commands of the menus, the toolbar and the
// shortcuts. Components never talk to each other; they emit signals and the window decides.

#include "core/brushes/tile_undo.h"
#include "core/layers/raster_project_types.h"
#include "ui/undo_history.h"

#include <QList>
#include <QMainWindow>
#include <QSettings>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QLabel;
class QListWidgetItem;
class QMenu;
class QShortcut;
class QToolBar;

namespace vq {

class Autosave;
class ExportController;
class LeftTools;
class PlaybackController;
class PropertiesPanel;
class RasterCanvas;
class RasterProject;
class RecoveryCopies;
struct RecoveryCopy;
class TimelineEngine;
class TimelineWidget;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    RasterProject &project() const { return *project_; }
    TimelineEngine &timeline_engine() const { return *timeline_engine_; }
    PlaybackController &playback() const { return *playback_; }
    ExportController &exporter() const { return *exporter_; }
    const UndoHistory &history() const { return history_; }
    LeftTools &left_tools() const { return *left_tools_; }
    RasterCanvas &canvas() const { return *canvas_; }
    PropertiesPanel &properties() const { return *properties_; }
    TimelineWidget &timeline_widget() const { return *timeline_widget_; }
    QLabel &frame_label() const { return *frame_label_; }
    RecoveryCopies &recovery_copies() const { return *recovery_copies_; }

    // At start: offers the recovery copies that programs which did not end well left behind.
    void offer_recovery();

    // Reads the project file at `path` and makes it the window's project; a file that does not
    // load is reported in a message box and the current project stays as it was.
    void open_project_file(const QString &path);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // --- construction (main_window.cpp) --------------------------------------------------------
    void _build_layout();
    void _build_menus();
    void _build_toolbar();
    void _build_shortcuts();
    // `callback` as the window runs every command: after ending any stroke in progress.
    std::function<void()> _command(std::function<void()> callback);
    QAction *_menu_action(QMenu *menu, const QString &text, std::function<void()> callback,
                          const QKeySequence &shortcut = {}, bool checkable = false);
    QAction *_toolbar_action(QToolBar *toolbar, const QString &text, std::function<void()> callback,
                             const QKeySequence &shortcut = {});
    void _add_shortcut(const QKeySequence &sequence, std::function<void()> callback);
    bool _hotkeys_allowed() const;
    void _enable_tablet_tracking();
    void _adjust_brush_size(int direction);
    void _step_size_slider(int steps);

    // --- wiring, synchronisation, tools, colours and view (main_window_wiring.cpp) ------------
    void _connect_panels();
    void _connect_engine();
    void _status(const QString &text);
    // The playback controller's warning while frames drop; an empty text takes it away.
    void _playback_status(const QString &text);
    void _sync_all();
    void _sync_tools();
    void _sync_layers();
    void _sync_active_layer_controls();
    void _select_family(const QString &family);
    void _set_preset(const QString &name);
    void _shape_changed(const QString &name);
    void _selection_mode_changed(const QString &label);
    void _size_changed(int value);
    void _choose_color();
    void _set_color_display(const QColor &color);
    void _choose_shape_fill_color();
    void _choose_canvas_color();
    void _transparent_changed(bool transparent);
    void _onion_config_changed(int pre, int post, int pre_opacity, int post_opacity,
                               const QString &pre_tint, const QString &post_tint);
    void _apply_panel_onion();
    void _fill_options_changed(int tolerance, int gap_close, bool contiguous,
                               const QString &reference_mode, int expand, int feather,
                               bool preview);
    void _transform_mode_changed(const QString &label);
    void _transform_selection();
    void _flip_selection(bool horizontal);
    void _reset_view();
    void _toggle_view_flip();
    // A colour from the standard colour dialog, or an invalid colour when it is cancelled.
    QColor _ask_color(const QColor &initial, const QString &title);

    // --- undo history (main_window_wiring.cpp) -------------------------------------------------
    int _undo_limit() const;
    void _push_undo(const UndoRecord &record);
    void _undo();
    void _redo();
    void _after_undo_step(const std::optional<ImageKey> &painted);

    // --- timeline and layer commands (main_window_timeline.cpp) -------------------------------
    void _update_frame_label();
    void _canvas_content_changed(int frame);
    void _frame_changed(int frame);
    void _playback_frame(int frame);
    void _playback_state(bool playing);
    void _keys_changed();
    void _auto_onion_on_blank(int frame);
    void _go_to_frame(int frame);
    void _previous_frame();
    void _next_frame();
    void _previous_key();
    void _next_key();
    void _toggle_playback();
    void _add_exposure_frame();
    void _remove_exposure_frame();
    void _duplicate_key();
    void _copy_keys();
    void _paste_keys();
    void _move_timeline_keys(const QList<int> &frames, int delta);
    void _insert_blank_inbetween(std::optional<int> frame = std::nullopt);
    void _remove_inbetween(std::optional<int> frame = std::nullopt);
    void _toggle_onion();
    void _after_layer_command();
    void _add_layer();
    void _delete_layer();
    void _move_layer(int direction);
    void _reorder_layers(const QStringList &top_to_bottom_ids);
    void _layer_selected(int row);
    void _layer_changed(QListWidgetItem *item);
    void _touch_active_layer();
    void _layer_opacity_changed(int value);
    void _layer_lock_changed(bool locked);
    void _layer_blend_changed(const QString &name);
    void _layer_filter_changed(const QString &name);
    void _layer_filter_strength_changed(int value);
    void _choose_filter_color();
    void _refresh_canvas_caches();
    // Waits for drawings still being encoded in the background, behind a progress dialog when
    // that takes longer than half a second, so the window never freezes without a word.
    void _finish_encodes();

    // --- project lifecycle, imports and preferences (main_window_lifecycle.cpp) --------------
    void _replace_project(std::unique_ptr<RasterProject> incoming);
    bool _confirm_save();
    void _new_project();
    void _open_project();
    bool _save_project();
    bool _save_project_as();
    void _import_image();
    void _import_image_sequence();
    void _import_movie();
    void _after_frames_imported(int count, const QString &status);
    void _import_audio();
    void _preferences();
    void _cleanup_memory();
    void _recover(const RecoveryCopy &copy);

    QSettings settings_;
    std::unique_ptr<RasterProject> project_;
    std::unique_ptr<TimelineEngine> timeline_engine_;
    std::unique_ptr<PlaybackController> playback_;
    std::unique_ptr<ExportController> exporter_;
    RecoveryCopies *recovery_copies_ = nullptr;
    Autosave *autosave_ = nullptr;
    UndoHistory history_;
    std::map<QString, QString> last_preset_;
    LeftTools *left_tools_ = nullptr;
    RasterCanvas *canvas_ = nullptr;
    PropertiesPanel *properties_ = nullptr;
    TimelineWidget *timeline_widget_ = nullptr;
    QAction *flip_view_action_ = nullptr;
    QAction *onion_action_ = nullptr;
    QAction *play_action_ = nullptr;
    QLabel *frame_label_ = nullptr;
    std::vector<QShortcut *> shortcuts_;
};

} // namespace vq
